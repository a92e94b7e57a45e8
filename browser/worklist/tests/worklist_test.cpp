// The worklist browser against DCMTK's wlmscpfs serving worklist files made with dump2dcm: the
// keys the server sees, the rows, picking, grey rows and the sort.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTest>
#include <QTreeView>

#include <chrono>
#include <fstream>
#include <thread>

#include "browser/worklist/worklist_browser.h"
#include "core/binding/dcm_base.h"
#include "core/netclient/net_client.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon;
using namespace varkon::browser;
using namespace std::chrono_literals;
namespace vt = varkon::testing;

namespace {

struct Entry {
    std::string name, id, birth, sex, accession, uid, modality, station, date, time, description;
};

void WriteWorklistFile(const fs::path& file, const Entry& e, const std::string& charset = "ISO_IR 100") {
    const std::string dump = "(0008,0005) CS [" + charset + "]\n(0008,0050) SH [" + e.accession + "]\n(0010,0010) PN [" +
                             e.name + "]\n(0010,0020) LO [" + e.id + "]\n(0010,0030) DA [" + e.birth +
                             "]\n(0010,0040) CS [" + e.sex + "]\n(0020,000d) UI [" + e.uid +
                             "]\n(0032,1032) PN [REF^DOC]\n(0032,1060) LO [EXAM]\n(0040,0100) SQ\n(fffe,e000) -\n"
                             "(0008,0060) CS [" + e.modality + "]\n(0040,0001) AE [" + e.station +
                             "]\n(0040,0002) DA [" + e.date + "]\n(0040,0003) TM [" + e.time +
                             "]\n(0040,0006) PN [JOHNSON]\n(0040,0007) LO [" + e.description +
                             "]\n(0040,0009) SH [SPS1]\n(0040,0010) SH [" + e.station +
                             "]\n(0040,0011) SH [ROOM]\n(fffe,e00d) -\n(fffe,e0dd) -\n(0040,1001) SH [RP1]\n";
    const fs::path d = file.string() + ".dump";
    std::ofstream(d) << dump;
    const auto r = platform::runProcess({"dump2dcm", d.string(), file.string()}, 30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::string Today() { return QDate::currentDate().toString("yyyyMMdd").toStdString(); }

class WorklistBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        core::SetLibraryFolder((vt::binaryDir() / "dist").string() + "/");
        fs::create_directories(tmp / "db" / "WLAE");
        std::ofstream(tmp / "db" / "WLAE" / "lockfile") << "";
        const std::vector<Entry> entries = {
            {"Zeta^Anna", "P1", "19700101", "F", "ACC1", "1.2.35.1", "CT", "STATION1", Today(), "0900", "Head"},
            {"alpha^Bert", "P2", "19650203", "M", "ACC2", "1.2.35.2", "MR", "STATION1", "20240105", "1000", "Knee"},
            {"Mueller^Carl", "P3", "", "M", "ACC3", "1.2.35.3", "CT", "STATION2", Today(), "1100", "Chest"},
        };
        for (size_t i = 0; i < entries.size(); ++i)
            WriteWorklistFile(tmp / "db" / "WLAE" / ("e" + std::to_string(i) + ".wl"), entries[i]);
        peer = std::make_unique<vt::DcmtkPeer>(
            std::vector<std::string>{"wlmscpfs", "-v", "-dfp", (tmp / "db").string(), "{port}"});
        ASSERT_TRUE(peer->running());
        form.Server = [this] {
            TWorklistServer s{"127.0.0.1", std::to_string(peer->port()), "WLAE", "VARKON", station};
            return s;
        };
        form.SearchFinished = [this](core::TdcmNetClass& c) { finished.push_back(c.Success); };
    }
    // The search masks the server logged since the last call.
    std::string ServerKeys() {
        std::this_thread::sleep_for(300ms);
        const std::string all = peer->output();
        const std::string fresh = all.substr(seen);
        seen = all.size();
        return fresh;
    }
    std::vector<std::string> Column(int column) {
        std::vector<std::string> out;
        for (int r = 0; r < form.Model->rowCount(); ++r)
            out.push_back(form.Model->index(r, column).data().toString().toStdString());
        return out;
    }
    vt::TempDir tmp{"worklist"};
    std::unique_ptr<vt::DcmtkPeer> peer;
    TWorklistBrowserForm form;
    std::string station;
    std::vector<bool> finished;
    size_t seen = 0;
};

TEST_F(WorklistBrowser, OpeningWithEmptyFieldsAsksNothing) {
    form.show();
    QApplication::processEvents();
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(ServerKeys().find("Find SCP Request"), std::string::npos);
    EXPECT_EQ(form.Model->rowCount(), 0);
}

TEST_F(WorklistBrowser, KeysReachTheServer) {
    form.show();
    // "Heute": today's range on both sides.
    QTest::mouseClick(form.TodayBtn, Qt::LeftButton);
    std::string keys = ServerKeys();
    EXPECT_NE(keys.find("[" + Today() + "-" + Today()), std::string::npos) << keys;
    EXPECT_EQ(form.Model->rowCount(), 2);
    ASSERT_EQ(finished, std::vector<bool>{true});

    // Only "Bis:": a range open at its start.
    form.CheckBox1->setChecked(false);
    form.ToDatePicker->setDate(QDate(2024, 1, 31));
    QTest::mouseClick(form.SearchBtn, Qt::LeftButton);
    keys = ServerKeys();
    EXPECT_NE(keys.find("[-20240131"), std::string::npos) << keys;
    EXPECT_EQ(form.Model->rowCount(), 1);

    // Station name from the settings, the modality as typed (wlmscpfs matches the modality but
    // takes the station name as a return key only).
    QTest::mouseClick(form.ClearFieldsBtn, Qt::LeftButton);
    EXPECT_FALSE(form.FromDatePicker->isEnabled());
    station = "STATION2";
    form.ModalityBox->setEditText("CT");
    QTest::mouseClick(form.SearchBtn, Qt::LeftButton);
    keys = ServerKeys();
    EXPECT_NE(keys.find("[STATION2]"), std::string::npos) << keys;
    EXPECT_NE(keys.find("CS [CT]"), std::string::npos) << keys;
    EXPECT_EQ(Column(0), (std::vector<std::string>{"CT", "CT"}));
}

// A typed key with letters the 8-bit text lacks would go out with "?" for each, a wildcard
// matching other patients: it goes in UTF-8, declared as ISO_IR 192, so that "Ж123" finds
// Kuznetsova alone and not Petrova ("Щ123"), and a Cyrillic name finds its patient. A key in
// Latin-1 letters goes declared as ISO_IR 100.
TEST_F(WorklistBrowser, KeysBeyondTheCodePageGoInUtf8) {
    WriteWorklistFile(tmp / "db" / "WLAE" / "e8.wl",
                      {"Кузнецова^Анна", "Ж123", "19800101", "F", "AK1", "1.2.35.8", "MR", "STATION1", Today(), "1200",
                       "Голова МРТ"},
                      "ISO_IR 192");
    WriteWorklistFile(tmp / "db" / "WLAE" / "e9.wl",
                      {"Петрова^Вера", "Щ123", "19810101", "F", "AK2", "1.2.35.9", "MR", "STATION1", Today(), "1300",
                       "Грудь"},
                      "ISO_IR 192");
    vt::DcmtkPeer declaring({"wlmscpfs", "-v", "-csk", "-dfp", (tmp / "db").string(), "{port}"});
    ASSERT_TRUE(declaring.running());
    form.Server = [&] { return TWorklistServer{"127.0.0.1", std::to_string(declaring.port()), "WLAE", "VARKON", station}; };
    form.show();
    QApplication::processEvents();
    // Typed as a keyboard with Cyrillic letters sends them.
    auto type = [&](QLineEdit* edit, const QString& text) {
        edit->clear();
        edit->setFocus();
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(edit, &key);
    };
    type(form.PatIDEdit, QString::fromUtf8("Ж123"));
    QTest::mouseClick(form.SearchBtn, Qt::LeftButton);
    EXPECT_NE(declaring.output().find("ISO_IR 192"), std::string::npos) << declaring.output();
    EXPECT_EQ(Column(1), std::vector<std::string>{"Ж123"});
    EXPECT_EQ(Column(2), std::vector<std::string>{"Кузнецова, Анна"});
    ASSERT_EQ(finished, std::vector<bool>{true});

    form.PatIDEdit->clear();
    type(form.PatNameEdit, QString::fromUtf8("Петр*"));
    QTest::mouseClick(form.SearchBtn, Qt::LeftButton);
    EXPECT_EQ(Column(1), std::vector<std::string>{"Щ123"});
    EXPECT_EQ(Column(8), std::vector<std::string>{"Грудь"});

    // Latin-1 letters: the request declares that set, and the fixture's Müller is not matched by it.
    type(form.PatNameEdit, QString::fromUtf8("M\xC3\xBC" "ller*"));
    const size_t before = declaring.output().size();
    QTest::mouseClick(form.SearchBtn, Qt::LeftButton);
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(declaring.output().find("ISO_IR 100", before), std::string::npos) << declaring.output();
    EXPECT_EQ(finished, (std::vector<bool>{true, true, true}));
}

// Answers in a set beyond the 8-bit code page show their own letters (a technologist reads the
// name, ID, accession number and description before picking an entry).
TEST_F(WorklistBrowser, AnswersShowTheirOwnLetters) {
    WriteWorklistFile(tmp / "db" / "WLAE" / "e9.wl",
                      {"Кузнецова^Анна", "Ж123", "19800101", "F", "АК1", "1.2.35.9", "MR", "STATION1", Today(), "1200",
                       "Голова МРТ"},
                      "ISO_IR 192");
    // A server that declares each entry's set in its answers (as the worklist file has it).
    vt::DcmtkPeer declaring({"wlmscpfs", "-csk", "-dfp", (tmp / "db").string(), "{port}"});
    ASSERT_TRUE(declaring.running());
    form.Server = [&] { return TWorklistServer{"127.0.0.1", std::to_string(declaring.port()), "WLAE", "VARKON", station}; };
    form.show();
    QTest::mouseClick(form.TodayBtn, Qt::LeftButton);
    ASSERT_EQ(form.Model->rowCount(), 3) << declaring.output();
    auto has = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    const auto names = Column(2);
    EXPECT_TRUE(has(names, "Кузнецова, Анна")) << ::testing::PrintToString(names);
    EXPECT_TRUE(has(Column(1), "Ж123"));
    EXPECT_TRUE(has(Column(6), "АК1"));
    EXPECT_TRUE(has(Column(8), "Голова МРТ"));
    EXPECT_TRUE(has(Column(2), "Zeta, Anna"));
}

TEST_F(WorklistBrowser, PickedEntriesFillTheSelectionAndTurnGrey) {
    std::vector<int> pictures;
    form.SmallImage = [&](int i) {
        pictures.push_back(i);
        QPixmap p(16, 16);
        p.fill(Qt::red);
        return QIcon(p);
    };
    form.PatNameEdit->setText("*");
    form.show();  // a field holds text: the search runs at once
    ASSERT_EQ(form.Model->rowCount(), 3);
    ASSERT_EQ(finished.size(), 1u);
    const std::vector<std::string> ids = Column(1);
    const int row = static_cast<int>(std::find(ids.begin(), ids.end(), "P2") - ids.begin());
    ASSERT_LT(row, 3);
    const QModelIndex name = form.Model->index(row, 2);
    EXPECT_TRUE(name.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(name.data().toString(), "alpha, Bert");
    EXPECT_TRUE(form.Model->index(row, 0).data(Qt::DecorationRole).isValid());
    EXPECT_EQ(pictures.back(), 13);  // MR
    form.WorklistTree->setCurrentIndex(name);
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.WorklistSelection.PatientID, "P2");
    EXPECT_EQ(form.WorklistSelection.StudyInstanceUID, "1.2.35.2");
    EXPECT_EQ(form.WorklistSelection.StudyDate, "05.01.2024");
    EXPECT_EQ(form.WorklistSelection.StudyDescription, "Knee");

    // Opened again: the last pick is emptied, all nine values, and the row is grey.
    form.show();
    EXPECT_TRUE(form.WorklistSelection.PatientID.empty());
    EXPECT_TRUE(form.WorklistSelection.StudyDescription.empty());
    EXPECT_TRUE(form.WorklistSelection.ReferringPhysicianName.empty());
    for (int r = 0; r < form.Model->rowCount(); ++r) {
        const QColor c = form.Model->index(r, 2).data(Qt::ForegroundRole).value<QBrush>().color();
        EXPECT_EQ(c != QColor(Qt::black), form.Model->index(r, 1).data().toString() == "P2") << r;
    }
    // "Abbrechen" picks nothing; no focused row picks nothing.
    form.WorklistTree->setCurrentIndex({});
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    EXPECT_TRUE(form.isVisible());
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(form.WorklistSelection.PatientID.empty());
}

// A server that refuses the query (wlmscpfs answers "out of resources" for a worklist folder
// it cannot lock) or the association (an AE title it does not serve): the tree has no row and
// says "No Data", the job history hears of errors; the date pickers show the workstation's
// short date.
TEST_F(WorklistBrowser, RefusedQueryLeavesNoDataAndDatesAreShort) {
    fs::create_directories(tmp / "db" / "REFAE");
    WriteWorklistFile(tmp / "db" / "REFAE" / "e.wl", {"Zeta^Anna", "P1", "19700101", "F", "ACC1", "1.2.35.1", "CT",
                                                      "STATION1", Today(), "0900", "Head"});
    std::string called = "REFAE";
    form.Server = [this, &called] {
        TWorklistServer s{"127.0.0.1", std::to_string(peer->port()), called, "VARKON", ""};
        return s;
    };
    form.resize(900, 400);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.FromDatePicker->text(), QDate::currentDate().toString("dd.MM.yyyy"));
    form.PatNameEdit->setText("*");
    QTest::mouseClick(form.SearchBtn, Qt::LeftButton);
    ASSERT_EQ(finished, std::vector<bool>{false});
    EXPECT_EQ(form.Model->rowCount(), 0);
    QApplication::processEvents();
    QWidget* area = form.WorklistTree->viewport();
    const QImage shot = area->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("VARKON_SCREENSHOT_DIR")) shot.save(QString::fromLocal8Bit(dir) + "/worklist_nodata.png");
    // The words stand in the first row's place, centred: dark pixels as wide as "No Data".
    int first = -1, last = -1;
    for (int y = 0; y < 34; ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (qGray(shot.pixel(x, y)) < 100) {
                if (first < 0 || x < first) first = x;
                last = std::max(last, x);
            }
    ASSERT_GE(first, 0) << "nothing painted";
    const int wide = QFontMetrics(form.WorklistTree->font()).horizontalAdvance("No Data");
    EXPECT_NEAR(last - first + 1, wide, 4);
    EXPECT_NEAR((first + last) / 2, shot.width() / 2, 4);
    // Nothing is painted below it (no empty row with a picture).
    for (int y = 34; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) ASSERT_GT(qGray(shot.pixel(x, y)), 100) << x << "," << y;

    called = "NOSUCHAE";
    QTest::mouseClick(form.SearchBtn, Qt::LeftButton);
    EXPECT_EQ(finished, (std::vector<bool>{false, false}));
    EXPECT_EQ(form.Model->rowCount(), 0);
}

TEST(WorklistSort, ColumnsCompareAsTheirValues) {
    auto entry = [](std::string name, std::string birth, std::string uid) {
        core::TStudyInfo s;
        s.PatientName = std::move(name);
        s.PatientBirthDate = std::move(birth);
        s.StudyInstanceUID = std::move(uid);
        return s;
    };
    const core::TarrStudyInfo start = {entry("beta", "01.02.2000", "3"), entry("Alpha", "not a date", "1"),
                                       entry("gamma", "31.12.1999", "2"), entry("ALPHA", "", "4"), core::TStudyInfo{}};
    struct Case {
        int column;
        bool descending;
        std::vector<std::string> uids;
    };
    for (const Case& c : {Case{2, false, {"1", "4", "3", "2"}}, Case{2, true, {"2", "3", "1", "4"}},
                          Case{3, false, {"2", "3", "1", "4"}}, Case{7, false, {"3", "1", "2", "4"}},
                          Case{7, true, {"3", "1", "2", "4"}}}) {
        core::TarrStudyInfo r = start;
        SortWorklist(r, c.column, c.descending);
        std::vector<std::string> uids;
        for (size_t i = 0; i + 1 < r.size(); ++i) uids.push_back(r[i].StudyInstanceUID);
        EXPECT_EQ(uids, c.uids) << "column " << c.column << (c.descending ? " descending" : "");
        EXPECT_TRUE(core::IsEmptyRecord(r.back()));
    }
}

TEST_F(WorklistBrowser, HeaderClicksSortAndReverse) {
    form.show();
    form.PatNameEdit->setText("*");
    QTest::mouseClick(form.SearchBtn, Qt::LeftButton);
    ASSERT_EQ(form.Model->rowCount(), 3);
    form.WorklistTreeHeaderClick(2);
    EXPECT_EQ(Column(2), (std::vector<std::string>{"alpha, Bert", "Mueller, Carl", "Zeta, Anna"}));
    form.WorklistTreeHeaderClick(2);
    EXPECT_EQ(Column(2), (std::vector<std::string>{"Zeta, Anna", "Mueller, Carl", "alpha, Bert"}));
    EXPECT_TRUE(form.WorklistSortDescending);
    form.WorklistTreeHeaderClick(3);  // the empty birth date sorts after every date
    EXPECT_EQ(Column(1), (std::vector<std::string>{"P2", "P1", "P3"}));
    // Row n shows entry n.
    EXPECT_EQ(form.WorklistResults[0].PatientID, "P2");
}

TEST(WorklistKeys, DateRangesAndIcons) {
    TWorklistFields f;
    f.FromDate = "20240101";
    f.ToDate = "20240131";
    EXPECT_EQ(WorklistKeys(f, "").SPSStartDate, "");
    f.FromOn = true;
    EXPECT_EQ(WorklistKeys(f, "").SPSStartDate, "20240101-");
    f.ToOn = true;
    EXPECT_EQ(WorklistKeys(f, "").SPSStartDate, "20240101-20240131");
    f.FromOn = false;
    EXPECT_EQ(WorklistKeys(f, "S1").SPSStartDate, "-20240131");
    EXPECT_EQ(WorklistKeys(f, "S1").ScheduledStationName, "S1");
    for (const auto& [m, i] : std::vector<std::pair<std::string, int>>{
             {"CT", 10}, {"NM", 10}, {"IVUS", 11}, {"DX", 12}, {"MR", 13}, {"", 9}, {"SR", 6}, {"MG", -1}})
        EXPECT_EQ(WorklistImageIndex(m), i) << m;
}

}  // namespace
