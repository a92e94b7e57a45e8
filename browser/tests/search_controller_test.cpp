// The search panel driven as a user drives it: "Datenbank" lists the local index, "Suchen" on
// the network tab lists the checked node's studies from dcmqrscp, the unfiltered warning both
// ways, Ctrl appends, header clicks sort, the status filter and the counter line follow, and an
// expanded local study shows its series.
#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <QApplication>
#include <QKeyEvent>
#include <fstream>

#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "index/dates.h"
#include "index/index_files.h"
#include "core/localdb/local_search.h"
#include "core/localdb/pacs_database.h"
#include "core/netclient/net_client.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/person_names.h"
#include "platform/testing/screen_reader.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/services/fixtures.h"

using namespace varkon::browser;
using namespace varkon::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Window {
    QWidget top;
    QTabWidget* tabs = new QTabWidget(&top);
    QWidget* net = new QWidget;
    QWidget* ib = new QWidget;
    QLineEdit *e1 = new QLineEdit(&top), *e2 = new QLineEdit(&top), *e3 = new QLineEdit(&top), *e4 = new QLineEdit(&top),
              *e5 = new QLineEdit(&top), *uid = new QLineEdit(&top);
    QDateEdit *d1 = new QDateEdit(&top), *d2 = new QDateEdit(&top);
    QComboBox* status = new QComboBox(&top);
    QListWidget* nodes = new QListWidget(&top);
    QLabel* counter = new QLabel(&top);
    QPushButton *all = new QPushButton(&top), *today = new QPushButton(&top), *yesterday = new QPushButton(&top);
    QTreeView* tree = new QTreeView(&top);
    QVBoxLayout* extra = new QVBoxLayout(&top);
    std::unique_ptr<TStudySearchController> c;
    Window() {
        tabs->addTab(net, "Netzwerk");
        tabs->addTab(ib, "Datenbank");
        TSearchWidgets w{tabs, net, e1, e2, e3, e4, e5, uid, d1, d2, status, nodes, counter, all, today, yesterday, tree, extra};
        c = std::make_unique<TStudySearchController>(w);
        c->GridLines.assign(13, "");
        c->GridLines[10] = "Untersuchungen gefunden";
        c->GridLines[11] = "Eine Untersuchung gefunden";
        c->GridLines[12] = "Keine Untersuchung gefunden";
        c->OwnAETitle = zsvc_test::kOurAE;
        top.resize(1000, 600);
        top.show();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        for (int r = 0; r < c->Model->rowCount(); ++r) v.push_back(c->Model->CellText(c->Model->index(r, 2)));
        return v;
    }
};

void AddStudy(const fs::path& db, const std::string& uid, const std::string& name, const std::string& modality) {
    IndexTexts t;
    Text(t, kTextStudyInstanceUid) = uid;
    Text(t, kTextSeriesInstanceUid) = uid + ".1";
    Text(t, kTextSopInstanceUid) = uid + ".1.1";
    Text(t, kTextInstanceNumber) = "1";
    Text(t, kTextSeriesNumber) = "1";
    Text(t, kTextModality) = modality;
    Text(t, kTextModalitiesInStudy) = modality;
    Text(t, kTextPatientName) = name;
    Text(t, kTextStudyDate) = "20260101";
    WriteIndexOptions opt;
    opt.registrationDate = "01.01.2026";
    ASSERT_EQ(WriteIndexRecordsEx(db, t, opt), WriteIndexResult::Written);
}

// A dcmqrscp holding one study per name, each object in UTF-8 (ISO_IR 192).
struct Utf8Archive {
    // The archive as the checked node "NODE A" of the window's network tab.
    void checkIn(Window& w) {
        auto* node = new QListWidgetItem("NODE A", w.nodes);
        node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
        node->setCheckState(Qt::Checked);
        w.c->LookUpNode = [this](const std::string& name) {
            return TNodeAddress{name, "127.0.0.1", std::to_string(peer->port()), zsvc_test::kArchiveAE};
        };
        w.c->ConfirmNoFilter = [] { return true; };
    }
    // The same, the messages the window shows collected into `told`, and every study of the node
    // listed on the network tab.
    void listAllIn(Window& w, std::vector<std::string>& told) {
        checkIn(w);
        w.c->ShowMessage = [&told](const std::string& t) { told.push_back(t); };
        w.tabs->setCurrentIndex(0);
        w.all->click();
    }
    varkon::testing::TempDir dir{"b51qr"};
    std::unique_ptr<varkon::testing::DcmtkPeer> peer;
    void start(const std::vector<std::string>& names) {
        std::vector<std::string> dumps;
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string uid = "1.2.826.0.1.3680043.9.5151." + std::to_string(i + 1);
            dumps.push_back("(0008,0005) CS [ISO_IR 192]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [" +
                            uid + ".1.1]\n(0008,0020) DA [20260105]\n(0008,0060) CS [OT]\n(0010,0010) PN [" + names[i] +
                            "]\n(0010,0020) LO [P" + std::to_string(i) + "]\n(0020,000d) UI [" + uid +
                            "]\n(0020,000e) UI [" + uid + ".1]\n");
        }
        startWith(dumps);
    }
    // The archive holding one object per dump (dump2dcm's text form, the values as stored).
    void startWith(const std::vector<std::string>& dumps) {
        fs::create_directories(dir / "db");
        std::ofstream(dir / "qr.cfg") << "NetworkTCPPort  = 104\nMaxPDUSize      = 16384\nMaxAssociations = 16\n\n"
                                      << "HostTable BEGIN\nHostTable END\n\nVendorTable BEGIN\nVendorTable END\n\n"
                                      << "AETable BEGIN\n" << zsvc_test::kArchiveAE << "  " << (dir / "db").string()
                                      << "  RW  (200, 1024mb)  ANY\nAETable END\n";
        peer = std::make_unique<varkon::testing::DcmtkPeer>(
            std::vector<std::string>{"dcmqrscp", "-v", "-c", (dir / "qr.cfg").string(), "{port}"}, dir.str());
        ASSERT_TRUE(peer->running()) << peer->output();
        std::vector<std::string> argv{"storescu", "-aec", zsvc_test::kArchiveAE, "127.0.0.1", std::to_string(peer->port())};
        for (size_t i = 0; i < dumps.size(); ++i) {
            const fs::path f = dir / ("o" + std::to_string(i) + ".dcm");
            std::ofstream(f.string() + ".dump", std::ios::binary) << dumps[i];
            const auto r = varkon::platform::runProcess({"dump2dcm", "+te", f.string() + ".dump", f.string()}, 30s);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            argv.push_back(f.string());
        }
        const auto r = varkon::platform::runProcess(argv, 60s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
};

}  // namespace

// A node that answers in UTF-8: the list shows the names as the patient spells them, every
// letter (also one the 8-bit list text lacks), and a name key with an accent finds its study.
TEST(SearchPanel, NamesFromANodeAnsweringInUtf8) {
    SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    Utf8Archive archive;
    archive.start({"M\xC3\xBCller^J\xC3\xBCrgen", "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois", "\xC5\x81ukasz^Ola"});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Window w;
    archive.checkIn(w);
    w.tabs->setCurrentIndex(0);
    w.c->HeaderClick(2);
    w.all->click();
    auto shown = [&] {
        std::vector<QString> v;
        for (int r = 0; r < w.c->Model->rowCount(); ++r) v.push_back(w.c->Model->index(r, 2).data().toString());
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(shown(), (std::vector<QString>{QString::fromUtf8("Gon\xC3\xA7" "alves, Fran\xC3\xA7ois"),
                                             QString::fromUtf8("M\xC3\xBC" "ller, J\xC3\xBCrgen"),
                                             QString::fromUtf8("\xC5\x81ukasz, Ola")}));
    // The accented key reaches the node in a declared set and matches there.
    QTest::keyClicks(w.e2, "M");
    QKeyEvent u(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\xC3\xBC"));
    QApplication::sendEvent(w.e2, &u);
    QTest::keyClicks(w.e2, "ll");
    QTest::keyClick(w.e2, Qt::Key_Return);
    EXPECT_EQ(shown(), std::vector<QString>{QString::fromUtf8("M\xC3\xBC" "ller, J\xC3\xBCrgen")});
    EXPECT_EQ(w.names(), std::vector<std::string>{"M\xFCller, J\xFCrgen"});
    // What a person sees: the rows painted in the list (saved for a look when asked for).
    w.all->click();
    w.tree->setGeometry(0, 0, 900, 160);
    w.tree->setColumnWidth(2, 260);
    w.tree->raise();
    const QImage shot = w.tree->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    if (const char* dir = std::getenv("VARKON_SHOT_DIR")) shot.save(QString(dir) + "/utf8_names.png");
}

// A key the 8-bit code page cannot hold would go out with "?" for each letter, a wildcard that
// matches other patients: the name goes to the node in UTF-8, declared as ISO_IR 192, and finds
// that patient alone. A UID in such letters is refused with the characters named, nothing is
// sent, and the list is emptied (what it held answered another search).
TEST(SearchPanel, AKeyBeyondTheCodePageGoesInUtf8OrIsRefused) {
    SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    const std::string ivanov = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80";
    const std::string petrov = "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2^\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";
    Utf8Archive archive;
    archive.start({ivanov, petrov, "M\xC3\xBCller^J\xC3\xBCrgen"});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Window w;
    std::vector<std::string> told;
    archive.listAllIn(w, told);
    ASSERT_EQ(w.c->Model->rowCount(), 3);
    const auto finds = [&] {
        const std::string log = archive.peer->output();
        size_t n = 0;
        for (size_t at = log.find("Find SCP"); at != std::string::npos; at = log.find("Find SCP", at + 1)) ++n;
        return n;
    };
    const size_t findsBefore = finds();
    EXPECT_GE(findsBefore, 1u) << archive.peer->output();
    // The person types the Cyrillic name and presses Return: only Ivanov is found (a "?" key of
    // six letters would have found Petrov too).
    const QString typed = QString::fromUtf8("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2");
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, typed);
    QApplication::sendEvent(w.e2, &key);
    EXPECT_EQ(w.e2->text(), typed);
    QTest::keyClick(w.e2, Qt::Key_Return);
    EXPECT_TRUE(told.empty());
    const size_t findsAfter = finds();
    EXPECT_GT(findsAfter, findsBefore) << archive.peer->output();
    ASSERT_EQ(w.c->Model->rowCount(), 1);
    EXPECT_EQ(w.c->StudyList[0].StudyInstanceUID, "1.2.826.0.1.3680043.9.5151.1");
    EXPECT_NE(archive.peer->output().find("ISO_IR 192"), std::string::npos) << archive.peer->output();

    // A UID in such letters (no UID holds letters): refused, the list emptied, the node not asked.
    w.e2->clear();
    w.uid->setText(typed);
    QTest::keyClick(w.uid, Qt::Key_Return);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("\xD0\x98 \xD0\xB2 \xD0\xB0 \xD0\xBD \xD0\xBE"), std::string::npos) << told[0];
    EXPECT_EQ(w.c->Model->rowCount(), 0);
    EXPECT_EQ(finds(), findsAfter) << archive.peer->output();
    // With the key in letters the code page holds, the node is asked and finds only that patient.
    w.uid->clear();
    w.e2->setText(QString::fromUtf8("M\xC3\xBCller"));
    QTest::keyClick(w.e2, Qt::Key_Return);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(w.names(), std::vector<std::string>{"M\xFCller, J\xFCrgen"});
}

// A node's answers, each in the set its object declares (Latin-1, Cyrillic, UTF-8 and Korean with
// code extensions), read by a screen reader as a person reads them: every letter of the name, ID
// and description, sorted by those letters. A description typed in Cyrillic keeps the studies it names (letter case aside),
// and an ID that differs from another only in a letter beyond the 8-bit code page ("Ж123",
// "Щ123") finds its own patient alone.
TEST(SearchPanel, ANodesAnswersShowTheirOwnLetters) {
    SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    // Stored bytes written by hand: ISO 8859-5 for the Cyrillic objects.
    struct Stored {
        std::string charset, name, id, description;
    };
    const Stored objects[] = {
        {"ISO_IR 100", "M\xFCller^J\xFCrgen", "P100", "Kn\xE9" "e"},
        {"ISO_IR 144", "\xBA\xE3\xD7\xDD\xD5\xE6\xDE\xD2\xD0^\xB0\xDD\xDD\xD0", "\xB6" "123",
         "\xB3\xDE\xDB\xDE\xD2\xD0 \xBC\xC0\xC2"},
        {"ISO_IR 144", "\xBF\xD5\xE2\xE0\xDE\xD2\xD0^\xB2\xD5\xE0\xD0", "\xC9" "123", "\xB3\xE0\xE3\xD4\xEC"},
        {"ISO_IR 192", "Παπαδοπούλου^Ελένη", "ΔΙ1234", "Θώρακας"},
        {"\\ISO 2022 IR 149", varkon::testing::kKoreanPerson.stored, "K1", "\x1B$)C\xB8\xD3\xB8\xAE"},
    };
    std::vector<std::string> dumps;
    int n = 0;
    for (const Stored& o : objects) {
        const std::string uid = "1.2.826.0.1.3680043.9.5152." + std::to_string(++n);
        dumps.push_back("(0008,0005) CS [" + o.charset + "]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [" +
                        uid + ".1.1]\n(0008,0020) DA [20260105]\n(0008,0060) CS [OT]\n(0008,1030) LO [" + o.description +
                        "]\n(0010,0010) PN [" + o.name +
                        "]\n(0010,0020) LO [" + o.id + "]\n(0020,000d) UI [" + uid + "]\n(0020,000e) UI [" + uid +
                        ".1]\n(0020,0011) IS [1]\n");
    }
    Utf8Archive archive;
    archive.startWith(dumps);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Window w;
    std::vector<std::string> told;
    archive.listAllIn(w, told);
    ASSERT_EQ(w.c->Model->rowCount(), 5) << archive.peer->output();
    // Sorted by name, the letters as they are: Latin, then Greek, then Cyrillic.
    w.c->HeaderClick(2);
    using varkon::testing::ReadColumn;
    EXPECT_EQ(ReadColumn(w.tree, 2),
              (std::vector<std::string>{"Hong, Gildong=洪, 吉洞=홍, 길동", "Müller, Jürgen", "Παπαδοπούλου, Ελένη",
                                        "Кузнецова, Анна", "Петрова, Вера"}));
    EXPECT_EQ(ReadColumn(w.tree, 3), (std::vector<std::string>{"K1", "P100", "ΔΙ1234", "Ж123", "Щ123"}));
    EXPECT_EQ(ReadColumn(w.tree, 7), (std::vector<std::string>{"머리", "Knée", "Θώρακας", "Голова МРТ", "Грудь"}));
    // The description by its Cyrillic letters, typed in small letters: the node is asked, its
    // answers kept by the description they show.
    const QString head = QString::fromUtf8("голова");
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, head);
    QApplication::sendEvent(w.e5, &key);
    QTest::keyClick(w.e5, Qt::Key_Return);
    EXPECT_TRUE(told.empty()) << (told.empty() ? "" : told[0]);
    ASSERT_EQ(ReadColumn(w.tree, 2), std::vector<std::string>{"Кузнецова, Анна"});
    // "Ж123" finds Kuznetsova; as 8-bit text ("?123") it would have found Petrova too.
    w.e5->clear();
    QKeyEvent id(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("Ж123"));
    QApplication::sendEvent(w.e1, &id);
    QTest::keyClick(w.e1, Qt::Key_Return);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(ReadColumn(w.tree, 3), std::vector<std::string>{"Ж123"});
    EXPECT_EQ(ReadColumn(w.tree, 7), std::vector<std::string>{"Голова МРТ"});
}

TEST(SearchPanel, LocalListSortFilterAndExpansion) {
    SetShortDateFormat("dd.MM.yyyy");
    varkon::testing::TempDir dir("b32panel");
    AddStudy(dir / "db", "4.1", "Mayer^Hans", "CT");
    AddStudy(dir / "db", "4.2", "Adams^Eva", "MR");
    AddStudy(dir / "db", "4.3", "Zorn^Udo", "CT");
    TpacsDatabaseClass db((dir / "db").string(), (dir / "img").string());
    ASSERT_TRUE(LockStudy(db, "4.3", true));
    ASSERT_TRUE(MarkStudyRead(db, "4.3", true));
    Window w;
    w.c->Database = [&] { return &db; };
    w.tabs->setCurrentIndex(1);  // "Datenbank" searches at once
    EXPECT_EQ(w.names(), (std::vector<std::string>{"Mayer, Hans", "Adams, Eva", "Zorn, Udo"}));
    EXPECT_EQ(w.counter->text(), "3 Untersuchungen gefunden");
    // Header clicks: ascending, then the exact reverse.
    w.c->HeaderClick(2);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"Adams, Eva", "Mayer, Hans", "Zorn, Udo"}));
    w.c->HeaderClick(2);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"Zorn, Udo", "Mayer, Hans", "Adams, Eva"}));
    // A locked-and-read study is shown read; the "Read" filter keeps only it.
    EXPECT_EQ(w.c->Model->CellImageIndex(w.c->Model->index(0, 1)), 36);
    w.status->setCurrentIndex(2);
    emit w.status->activated(2);
    EXPECT_EQ(w.names(), std::vector<std::string>{"Zorn, Udo"});
    EXPECT_EQ(w.counter->text(), "Eine Untersuchung gefunden");
    w.status->setCurrentIndex(0);
    // The name filter with Enter, then Ctrl (append) adds fresh entries below.
    w.e2->setText("mayer");
    QTest::keyClick(w.e2, Qt::Key_Return);
    EXPECT_EQ(w.names(), std::vector<std::string>{"Mayer, Hans"});
    w.e2->setText("adams");
    w.c->suchenClick(true);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"Mayer, Hans", "Adams, Eva"}));
    // The modality filter reaches the index.
    w.e2->clear();
    w.c->CheckBox16->setChecked(true);
    w.c->ModalityBoxes[3]->setChecked(true);  // CT
    w.all->click();
    EXPECT_EQ(w.names().size(), 2u);
    // Expanding a local study shows its series from the index under the caption row.
    const QModelIndex first = w.c->Model->index(0, 0);
    w.tree->expand(first);
    ASSERT_EQ(w.c->Model->rowCount(first), 2);
    EXPECT_EQ(w.c->StudyList[0].Series[0].SeriesInstanceUID, w.c->StudyList[0].StudyInstanceUID + ".1");
    EXPECT_EQ(w.c->Model->CellText(w.c->Model->index(1, 5, first)), "CT");
}

TEST(SearchPanel, RemoteSearchOnTheNetworkTab) {
    SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    zsvc_test::QrArchive archive;
    ASSERT_TRUE(archive.ok()) << archive.output();
    Window w;
    auto* node = new QListWidgetItem("NODE A", w.nodes);
    node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
    node->setCheckState(Qt::Checked);
    w.c->LookUpNode = [&](const std::string& name) {
        return name == "NODE A" ? TNodeAddress{name, "127.0.0.1", std::to_string(archive.port()), zsvc_test::kArchiveAE}
                                : TNodeAddress{};
    };
    int asked = 0, finished = 0;
    bool goOn = false;
    w.c->ConfirmNoFilter = [&] { ++asked; return goOn; };
    w.c->SearchFinished = [&](TdcmNetClass& client) { ++finished; EXPECT_TRUE(client.Success); };
    w.tabs->setCurrentIndex(0);
    w.all->click();  // no filter, "abbrechen"
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(w.c->Model->rowCount(), 0);
    goOn = true;  // "trotzdem"
    w.all->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(w.c->Model->rowCount(), 2);
    w.e2->setText("Roe");
    w.all->click();
    EXPECT_EQ(asked, 2);  // a filter: no warning
    EXPECT_EQ(w.names(), std::vector<std::string>{"Roe, Jane"});
    // Expanding the remote study sends a series query each time.
    const QModelIndex study = w.c->Model->index(0, 0);
    w.tree->expand(study);
    EXPECT_EQ(w.c->Model->rowCount(study), 2);
    const QModelIndex series = w.c->Model->index(1, 0, study);
    w.tree->expand(series);
    EXPECT_EQ(w.c->Model->rowCount(series), 3);
    EXPECT_FALSE(w.c->Model->data(w.c->Model->index(1, 0, series), TStudyTreeModel::ButtonRole).toBool());
}

// A local list larger than its first piece: the first rows are there when the click returns,
// the rest follows from the event loop, and the complete list is the one the search gives in
// one go, for every sort (ties included, which the unstable sort leaves in its own order), both
// directions and the status filters. Whatever replaces or sorts the list meanwhile wins.
TEST(SearchPanel, LargeLocalListFillsInPieces) {
    SetShortDateFormat("dd.MM.yyyy");
    varkon::testing::TempDir dir("b32pieces");
    const char* names[] = {"Mayer^Hans", "Adams^Eva", "Zorn^Udo", "mayer^hans", "Becker^Ina", "Adams^Eva"};
    const char* mods[] = {"CT", "MR", "US", "CT\\SR"};
    for (int i = 0; i < 40; ++i) AddStudy(dir / "db", "7." + std::to_string(i + 1), names[i % 6], mods[i % 4]);
    TpacsDatabaseClass db((dir / "db").string(), (dir / "img").string());
    for (int i = 0; i < 40; i += 3) ASSERT_TRUE(MarkStudyRead(db, "7." + std::to_string(i + 1), true));
    for (int i = 0; i < 40; i += 5) ASSERT_TRUE(LockStudy(db, "7." + std::to_string(i + 1), true));
    Window w;
    w.c->Database = [&] { return &db; };
    w.c->MaxStudies = -1;
    w.tabs->setCurrentIndex(1);
    ASSERT_EQ(w.c->Model->rowCount(), 40);  // not more than the first piece yet: all at once
    w.c->FillAtOnceRows = 5;
    w.c->FirstPieceRows = 5;
    w.c->PieceRows = 7;
    int afterSearch = 0;
    w.c->AfterSearch = [&] { ++afterSearch; };
    auto waitFilled = [&] { return QTest::qWaitFor([&] { return !w.c->Filling(); }, 5000); };

    struct Case {
        int column;
        bool ascending;
        int status;
    } cases[] = {{-1, true, kStatusAll}, {2, true, kStatusAll},  {2, false, kStatusAll}, {0, true, kStatusRead},
                 {5, false, kStatusLocked}, {3, true, kStatusUnread}, {1, false, kStatusAll}, {2, true, kStatusLocal}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.column) + (k.ascending ? " up " : " down ") + std::to_string(k.status));
        w.status->setCurrentIndex(k.status);
        w.c->SortColumn = k.column;
        w.c->SortAscending = k.ascending;
        w.c->suchenClick();
        const TarrStudyInfo whole = w.c->StudyList;
        const QString counter = w.counter->text();
        ASSERT_GT(whole.size(), 6u);
        w.counter->clear();
        afterSearch = 0;
        w.c->StartSearch();
        EXPECT_TRUE(w.c->Filling());
        EXPECT_EQ(w.c->Model->rowCount(), 5);
        EXPECT_EQ(afterSearch, 0);
        EXPECT_TRUE(w.counter->text().isEmpty());
        ASSERT_TRUE(waitFilled());
        EXPECT_EQ(w.c->StudyList, whole);
        EXPECT_EQ(w.c->Model->rowCount(), int(whole.size()) - 1);
        EXPECT_EQ(w.counter->text(), counter);
        EXPECT_EQ(afterSearch, 1);
    }
    w.status->setCurrentIndex(kStatusAll);

    // A header click during the fill sorts the whole list.
    w.c->SortColumn = -1;
    w.c->StartSearch();
    ASSERT_TRUE(w.c->Filling());
    w.c->HeaderClick(2);
    EXPECT_FALSE(w.c->Filling());
    const std::vector<std::string> sorted = w.names();
    ASSERT_EQ(sorted.size(), 40u);
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).toUpper() < QString::fromStdString(b).toUpper();
    }));
    // A new search during the fill: only its own rows.
    w.c->SortColumn = -1;
    w.c->StartSearch();
    w.e2->setText("zorn");
    w.c->suchenClick();
    ASSERT_TRUE(waitFilled());
    QTest::qWait(100);
    EXPECT_EQ(w.names(), std::vector<std::string>(7, "Zorn, Udo"));
    // The list replaced by other code during the fill (the patient panel, the media tab) is
    // left alone.
    w.e2->clear();
    w.c->StartSearch();
    w.c->Model->BeginListChange();
    w.c->StudyList.assign(1, TStudyInfo{});
    w.c->Model->EndListChange();
    ASSERT_TRUE(waitFilled());
    QTest::qWait(100);
    EXPECT_EQ(w.c->Model->rowCount(), 0);
}
