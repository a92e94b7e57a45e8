// The exchange forms reached from the real main window: the Import button and a study dropped
// on it, the export menu's disc entry with a local and a remote study, "Bilder Drucken" and
// "Report" in the viewer (a film on dcmprscp), and an e-mail sent to an SMTP server and received
// back over POP3 through the e-mail tab into the index, with the mail options chosen in the form.
#include "browser/tests/workstation_fixture.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <map>

#include "browser/forms/exchange_wiring.h"
#include "browser/transfer/study_actions.h"
#include "browser/worklist/worklist_browser.h"
#include "core/helpers/dialog_hooks.h"
#include "core/scrambler/scrambler.h"
#include "core/zip/zip_archive.h"
#include "exchange/import/import_form.h"
#include "exchange/mail/forms/mail_forms.h"
#include "exchange/mail/tests/mail_servers.h"
#include "exchange/media/forms/burn_forms.h"
#include "exchange/print/print_forms.h"
#include "exchange/report/report_writer.h"
#include "platform/testing/dcmprscp_peer.h"
#include "platform/testing/person_names.h"

namespace {

// Questions and notices answered and kept by the test.
struct Dialogs {
    std::vector<std::string> asked, told;
    bool yes = true;
    Dialogs() {
        core::SetQuestionHook([this](const std::string&, const std::string& text) {
            asked.push_back(text);
            return yes;
        });
        core::SetInformationHook([this](const std::string& text) { told.push_back(text); });
    }
    ~Dialogs() {
        core::SetQuestionHook(nullptr);
        core::SetInformationHook(nullptr);
    }
};

// The picture library (and the codecs) sit in the program folder, as installed.
void InstallOutsideLibraries(Workstation& w) {
    for (const char* lib : {"libolvet.so", "libcodec.so", "libj2k.so"}) {
        const fs::path from = fs::path(VARKON_BINARY_DIR) / "dist" / lib;
        if (fs::exists(from)) fs::copy_file(from, w.pf.Root() / lib, fs::copy_options::overwrite_existing);
    }
}

std::string Picture(const fs::path& folder, const std::string& name, QRgb colour) {
    fs::create_directories(folder);
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(colour);
    const std::string f = (folder / name).string();
    EXPECT_TRUE(img.save(QString::fromStdString(f)));
    return f;
}

// Series numbers of a study in the index.
// The stored objects (".dcm") below a study's folder of the image box.
std::vector<std::string> StoredObjects(const fs::path& studyFolder) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(studyFolder))
        if (e.is_regular_file() && e.path().extension() == ".dcm") files.push_back(e.path().string());
    return files;
}

std::vector<std::string> SeriesNumbers(Workstation& w, const std::string& uid) {
    core::TpacsDatabaseClass db;
    db.OpenDatabaseFiles(w.pf.Database().string() + "/");
    std::vector<std::string> v;
    bool reloaded = false;
    if (!db.SetStudyInstanceUID(uid) || !db.LoadTable(2, reloaded)) return v;
    for (const std::string& line : db.SeriesLines) {
        std::string number;
        db.DecodeSeriesDir(line, 1, number);
        v.push_back(number);
    }
    return v;
}

void SelectStudy(Workstation& w, int row) {
    w.C().Model->SelectAll(false);
    w.C().Model->CheckStudy(size_t(row), core::kSelectStudy, false);
    w.form->StudyInfoTree->setCurrentIndex(w.C().Model->StudyIndex(size_t(row)));
}

QAction* ExportEntry(Workstation& w, const char* name) {
    QMenu* m = w.form->findChild<QMenu*>("Exportpopup");
    return m ? m->findChild<QAction*>(name) : nullptr;
}

// The e-mail tab as a person uses it: the receiver shows, connects, the first message is
// retrieved and "Show in Study Browser" lists what it brought. False when the receiver did not
// close within a minute.
// The workstation sends through the test's SMTP server and reads the "reader" box over POP3,
// with its own client, without encryption, anonymisation or compression.
void UseMailServers(TBrowserSettings& s, const varkon::exchange::mail::testing::Servers& srv) {
    s.UseInternalEmailClient = true;
    s.UseEncryption = s.UseAnonymization = s.UseJpegCompression = false;
    s.SMTPServerName = s.PopServerName = "127.0.0.1";
    s.SMTPServerPort = std::to_string(srv.smtp);
    s.SMTPAccount = "sender";
    s.SMTPPassword = s.PopServerPassword = "secret";
    s.PopMailAddress = "sender@127.0.0.1";
    s.PopServerPort = std::to_string(srv.pop3);
    s.PopServerAccount = "reader";
}

// The number of messages in the "reader" box, or -1 when it cannot be reached.
int MessagesOnServer(const varkon::exchange::mail::testing::Servers& srv) {
    exchange::mail::TMailReceiver check;
    check.AttachmentFolder = (srv.dir / "check").string() + "/";
    exchange::mail::Pop3Settings p;
    p.Host = "127.0.0.1";
    p.Port = srv.pop3;
    p.CaFile = srv.cert.string();
    p.User = "reader";
    p.Password = "secret";
    if (!check.Connect(p)) return -1;
    const int n = check.MessageCount();
    check.Disconnect();
    return n;
}

// keptOpen: the window stayed after "Show in Study Browser" (nothing could be imported); the
// person then closes it.
bool ReceiveFirstMessage(Workstation& w, int& headers, int& parts, bool* keptOpen = nullptr) {
    exchange::mail::TEMailInterface* rx = w.form->Exchange->EMailInterface;
    OnModal("EMailInterface", [&](QWidget*) {
        rx->CheckMailExecute();
        headers = rx->lvHeaders->topLevelItemCount();
        if (headers < 1) {
            rx->close();
            return;
        }
        rx->lvHeaders->setCurrentItem(rx->lvHeaders->topLevelItem(0));
        rx->RetrieveExecute();
        parts = rx->lvMessageParts->topLevelItemCount();
        QTest::mouseClick(rx->BitBtn1, Qt::LeftButton);  // "Show in Study Browser"
        if (keptOpen) *keptOpen = rx->isVisible();
        if (rx->isVisible()) rx->close();
    });
    w.form->PControl->setCurrentWidget(w.form->MailTab);
    return WaitUntil([&] { return headers >= 0 && !rx->isVisible(); }, 60s);
}

}  // namespace

// Import: the button opens the import form for a new study, whose objects reach the index and
// the local list; a study dropped on the button opens it with that study's values as its objects
// hold them (a Greek patient, whom the list shows with "?"), and the run adds a series to that
// study whose object reads, in pydicom, the name and ID the study's objects read.
TEST(ExchangeWiring, ImportButtonAndDropRunTheImportForm) {
    const std::string uid = "1.2.826.0.1.3680043.2.1143.37.11";
    Workstation w({});
    const std::string greekName = "\xD0\xE1\xF0\xE1\xE4\xFC\xF0\xEF\xF5\xEB\xEF\xF2^\xC3\xE9\xFE\xF1\xE3\xEF\xF2";
    const std::string greekNameUtf8 =
        "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82^"
        "\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82";
    const auto dropped = w.pf.MakeStudy(uid, "I1", {{uid + ".1", "1", "a", "1", 1}}, "Import^Me");
    ASSERT_EQ(platform::runProcess({"dcmodify", "-nb", "-i", "(0008,0005)=ISO_IR 126", "-i", "(0010,0010)=" + greekName,
                                    "-i", "(0010,0020)=\xC4\xC9" "1234", dropped[0].string()},
                                   30s)
                  .exitCode,
              0);
    w.pf.Register(dropped);
    InstallOutsideLibraries(w);
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    ASSERT_NE(w.form->Exchange, nullptr);
    exchange::TImport2DcmForm* m = w.form->Exchange->Import2DcmForm;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->objectName(), "Import2DcmForm");
    const fs::path pictures = w.pf.Root().parent_path() / "pictures";
    const std::string red = Picture(pictures, "red.bmp", qRgb(200, 0, 0));
    const std::string green = Picture(pictures, "green.bmp", qRgb(0, 200, 0));
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);

    int shownTag = -1, thumbs = -1;
    OnModal("Import2DcmForm", [&](QWidget*) {
        shownTag = m->Tag;
        m->NameEdit->setText("Neu, Anna");
        m->PatIDEdit->setText("N-1");
        m->AddFiles({red, green});
        thumbs = m->ImportImageCount;
        QTest::mouseClick(m->RadioButton3, Qt::LeftButton);
        OnModal("ImportInfoDialog", [](QWidget* d) { QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton); });
        QTest::mouseClick(m->Imp2DCMBtn, Qt::LeftButton);
    });
    QTest::mouseClick(w.form->BitBtn4, Qt::LeftButton);
    EXPECT_FALSE(m->isVisible());
    EXPECT_EQ(shownTag, 0);
    EXPECT_EQ(thumbs, 2);
    // The local tab was searched again: the new study is listed and in the index.
    ASSERT_EQ(w.C().Model->rowCount(), 2);
    std::string fresh;
    for (const auto& s : w.C().StudyList)
        if (s.PatientID == "N-1") fresh = s.StudyInstanceUID;
    ASSERT_FALSE(fresh.empty());
    EXPECT_TRUE(w.InIndex(fresh));
    EXPECT_EQ(SeriesNumbers(w, fresh).size(), 1u);

    // The drop of the first study's row.
    const int row = w.Row(uid);
    ASSERT_GE(row, 0);
    w.form->StudyInfoTree->setCurrentIndex(w.C().Model->StudyIndex(size_t(row)));
    std::string name, id, target;
    OnModal("Import2DcmForm", [&](QWidget*) {
        shownTag = m->Tag;
        name = m->NameEdit->text().toStdString();
        id = m->PatIDEdit->text().toStdString();
        target = m->Run.LastImportStudyUID;
        m->AddFiles({red});
        OnModal("ImportInfoDialog", [](QWidget* d) { QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton); });
        QTest::mouseClick(m->Imp2DCMBtn, Qt::LeftButton);
    });
    ASSERT_TRUE(w.form->Actions->BitBtn4DragDrop());
    EXPECT_EQ(shownTag, 1);
    EXPECT_EQ(name, greekNameUtf8);
    EXPECT_EQ(id, "\xCE\x94\xCE\x99" "1234");
    EXPECT_EQ(target, uid);
    {
        const std::vector<std::string> files = StoredObjects(w.pf.Box() / uid);
        ASSERT_EQ(files.size(), 2u);
        const auto py = platform::runProcess(
            {"/usr/bin/python3", "-c",
             "import sys, pydicom\n"
             "out = sorted(str(pydicom.dcmread(f).PatientName) + '|' + str(pydicom.dcmread(f).PatientID)\n"
             "             for f in sys.argv[1:])\n"
             "sys.stdout.buffer.write('\\n'.join(out).encode('utf-8'))\n",
             files[0], files[1]},
            30s);
        ASSERT_EQ(py.exitCode, 0) << py.err;
        const std::string one = greekNameUtf8 + "|\xCE\x94\xCE\x99" "1234";
        EXPECT_EQ(py.out, one + "\n" + one);
    }
    // The picture became a series of that study, numbered after the drop's counter.
    const auto numbers = SeriesNumbers(w, uid);
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_TRUE(std::any_of(numbers.begin(), numbers.end(), [](const std::string& n) {
        return n.find("91") != std::string::npos;
    })) << numbers[0] << " " << numbers[1];
    EXPECT_TRUE(dialogs.told.empty()) << dialogs.told.front();

    // The form's worklist button: the list belongs to the form while it shows (the form stays
    // above the other windows, and a window manager stacks a window's own dialog above it), and
    // to the main window again once closed.
    QWidget* list = w.form->WorklistBrowserForm;
    ASSERT_NE(list, nullptr);
    const QWindow* listOwner = nullptr;
    bool listShown = false;
    OnModal("Import2DcmForm", [&](QWidget*) {
        OnModal("WorklistBrowserForm", [&](QWidget* d) {
            listShown = true;
            listOwner = d->windowHandle() ? d->windowHandle()->transientParent() : nullptr;
            d->close();
        });
        QTest::mouseClick(m->WlBtn, Qt::LeftButton);
        m->close();
    });
    QTest::mouseClick(w.form->BitBtn4, Qt::LeftButton);
    EXPECT_TRUE(listShown);
    EXPECT_NE(listOwner, nullptr);
    EXPECT_EQ(listOwner, m->windowHandle());
    EXPECT_EQ(list->parentWidget(), w.form.get());
}

// A study held only on a node (dcmqrscp), in Korean (UTF-8), Greek (ISO 8859-7) and Latin-1,
// dropped onto "Import" from the network tab: the form shows the node's texts, and the object the
// import writes holds the name, the referring physician and the description as the node gave
// them (read back with pydicom), the name's components as they were.
TEST(ExchangeWiring, NodeStudyDroppedOnImportWritesTheNodesTexts) {
    const std::string root = "1.2.826.0.1.3680043.2.1143.37.";
    const struct {
        std::string uid, charset, name, referring, description;
    } studies[] = {
        {root + "21", "ISO_IR 192", "\xEC\xA0\x95^\xED\x95\x98\xEB\x8A\x98", "\xEA\xB9\x80^\xEB\xAF\xBC\xEC\x88\x98",
         "\xED\x9D\x89\xEB\xB6\x80 \xEA\xB2\x80\xEC\x82\xAC"},  // 정^하늘, 김^민수, 흉부 검사
        {root + "22", "ISO_IR 126",
         "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82^"
         "\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82",  // Παπαδόπουλος^Γιώργος
         "\xCE\x9D\xCE\xB9\xCE\xBA\xCE\xBF\xCE\xBB\xCE\xAC\xCE\xBF\xCF\x85^\xCE\x95\xCE\xBB\xCE\xAD\xCE\xBD\xCE\xB7",  // Νικολάου^Ελένη
         "\xCE\x91\xCE\xBA\xCF\x84\xCE\xB9\xCE\xBD\xCE\xBF\xCE\xB3\xCF\x81\xCE\xB1\xCF\x86\xCE\xAF\xCE\xB1"},  // Ακτινογραφία
        {root + "23", "ISO_IR 100", "Gon\xC3\xA7" "alves^Ana", "M\xC3\xBCller^J\xC3\xBCrgen", "T\xC3\xB3rax"},
    };
    Workstation w({});
    w.archive.reset();
    std::vector<fs::path> files;
    for (const auto& s : studies) {
        const auto made = w.pf.MakeStudy(s.uid, "A" + s.uid.substr(root.size()), {{s.uid + ".1", "1", "a", "1", 1}}, "Plain^Name");
        ASSERT_EQ(SetTextsInSet(made[0], s.charset, s.name, s.referring, s.description), "");
        files.insert(files.end(), made.begin(), made.end());
    }
    w.archive = std::make_unique<TQrArchive>(w.server->port(), files);
    w.WriteNodes({{"NODEA", "QRSCP", w.archive->port()}});
    InstallOutsideLibraries(w);
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    exchange::TImport2DcmForm* m = w.form->Exchange ? w.form->Exchange->Import2DcmForm : nullptr;
    ASSERT_NE(m, nullptr);
    const std::string red = Picture(w.pf.Root().parent_path() / "pictures", "red.bmp", qRgb(200, 0, 0));
    for (const auto& s : studies) {
        SCOPED_TRACE(s.charset);
        w.SearchNode("*");  // every patient
        const int row = w.Row(s.uid);
        ASSERT_GE(row, 0);
        w.form->StudyInfoTree->setCurrentIndex(w.C().Model->StudyIndex(size_t(row)));
        std::string name, referring, description;
        OnModal("Import2DcmForm", [&](QWidget*) {
            name = m->NameEdit->text().toStdString();
            referring = m->RefPhysEdit->text().toStdString();
            description = m->Edit1->text().toStdString();
            m->AddFiles({red});
            OnModal("ImportInfoDialog", [](QWidget* d) { QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton); });
            QTest::mouseClick(m->Imp2DCMBtn, Qt::LeftButton);
        });
        ASSERT_TRUE(w.form->Actions->BitBtn4DragDrop());
        EXPECT_EQ(name, s.name);
        EXPECT_EQ(referring, s.referring);
        EXPECT_EQ(description, s.description);
        const std::vector<std::string> written = StoredObjects(w.pf.Box() / s.uid);
        ASSERT_EQ(written.size(), 1u);
        const auto py = platform::runProcess(
            {"/usr/bin/python3", "-c",
             "import sys, pydicom\n"
             "ds = pydicom.dcmread(sys.argv[1])\n"
             "out = [str(ds.PatientName), str(ds.ReferringPhysicianName), str(ds.StudyDescription)]\n"
             "sys.stdout.buffer.write('|'.join(out).encode('utf-8'))\n",
             written[0]},
            30s);
        ASSERT_EQ(py.exitCode, 0) << py.err;
        EXPECT_EQ(py.out, s.name + "|" + s.referring + "|" + s.description);
    }
    EXPECT_TRUE(dialogs.told.empty()) << dialogs.told.front();
}

// "Auf CD brennen": a local study goes straight to the disc form; a remote one is fetched by one
// retrieve job first. The form lists what it will write; the selection is cleared afterwards.
TEST(ExchangeWiring, DiscEntryFetchesAndListsTheSelectedStudies) {
    const std::string local = "1.2.826.0.1.3680043.2.1143.38.21", remote = "1.2.826.0.1.3680043.2.1143.38.22",
                      remote2 = "1.2.826.0.1.3680043.2.1143.38.23";
    Workstation w({});
    // The remote studies live on NODEA only.
    w.archive.reset();
    auto remoteFiles = w.pf.MakeStudy(remote, "R1", {{remote + ".1", "1", "a", "1", 2}}, "Remote^Rita");
    const auto other = w.pf.MakeStudy(remote2, "R2", {{remote2 + ".1", "1", "a", "1", 1}}, "Remote^Rolf");
    remoteFiles.insert(remoteFiles.end(), other.begin(), other.end());
    w.archive = std::make_unique<TQrArchive>(w.server->port(), remoteFiles);
    w.WriteNodes({{"NODEA", "QRSCP", w.archive->port()}});
    w.pf.Register(w.pf.MakeStudy(local, "L1", {{local + ".1", "1", "a", "1", 3}}, "Local^Lea"));
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    exchange::TBurnCDForm* d = w.form->Exchange ? w.form->Exchange->BurnCDForm : nullptr;
    ASSERT_NE(d, nullptr);
    QAction* burn = ExportEntry(w, "aufCDBrennen1");
    ASSERT_NE(burn, nullptr);
    EXPECT_TRUE(burn->isEnabled());

    struct Listed {
        std::vector<std::vector<std::string>> rows;
        bool shown = false;
    };
    auto listRows = [d](Listed& l) {
        return [d, &l](QWidget*) {
            l.shown = true;
            for (int i = 0; i < d->ListView1->topLevelItemCount(); ++i) {
                std::vector<std::string> r;
                for (int c = 0; c < 6; ++c) r.push_back(d->ListView1->topLevelItem(i)->text(c).toStdString());
                l.rows.push_back(r);
            }
            if (const char* shot = std::getenv("VARKON_SCREENSHOT")) {
                QApplication::processEvents();
                const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                screen.save(shot);
                // The form's first row is on the screen: dark text inside the row's rectangle.
                if (auto* item = d->ListView1->topLevelItem(0)) {
                    const QRect r = d->ListView1->visualItemRect(item).translated(
                        d->ListView1->viewport()->mapToGlobal(QPoint(0, 0)));
                    int dark = 0;
                    for (int y = r.top(); y <= r.bottom(); ++y)
                        for (int x = r.left(); x <= std::min(r.right(), r.left() + 150); ++x)
                            dark += r.isValid() && screen.rect().contains(x, y) && qGray(screen.pixel(x, y)) < 100;
                    EXPECT_GT(dark, 20) << "no text of the first row on the screen";
                }
            }
            d->reject();
        };
    };
    // The local study.
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    SelectStudy(w, 0);
    Listed l1;
    OnModal("BurnCDForm", listRows(l1));
    burn->trigger();
    ASSERT_TRUE(l1.shown);
    ASSERT_EQ(l1.rows.size(), 1u);
    EXPECT_EQ(l1.rows[0][5], local);
    EXPECT_EQ(l1.rows[0][3], "3");  // images
    EXPECT_EQ(l1.rows[0][0], "Local, Lea") << "the name column";
    EXPECT_EQ(w.C().StudyList[0].Selection, core::kSelectNone);

    // The remote study: one retrieve job, then the form lists the fetched images.
    w.SearchNode("Remote^Rita");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    SelectStudy(w, 0);
    ASSERT_FALSE(w.InIndex(remote));
    Listed l2;
    OnModal("BurnCDForm", listRows(l2));
    burn->trigger();
    ASSERT_TRUE(l2.shown);
    EXPECT_TRUE(w.InIndex(remote));
    ASSERT_EQ(l2.rows.size(), 1u);
    EXPECT_EQ(l2.rows[0][5], remote);
    EXPECT_EQ(l2.rows[0][3], "2");
    EXPECT_EQ(w.LastHistoryRow()[1], "RETRIEVE");
    EXPECT_EQ(w.LastHistoryRow()[5], "Success");
    EXPECT_TRUE(w.C().StudyList[0].Local);  // the list shows it local now
    // The form worked on the list itself: the fetched study's row holds the index's series.
    EXPECT_EQ(d->Context.StudyList, &w.C().StudyList);
    ASSERT_FALSE(w.C().StudyList[0].Series.empty());
    EXPECT_EQ(w.C().StudyList[0].Series[0].SeriesInstanceUID, remote + ".1");
    // Nothing selected: nothing opens.
    w.C().Model->SelectAll(false);
    burn->trigger();
    QApplication::processEvents();
    EXPECT_FALSE(d->isVisible());

    // The list replaced while a study is fetched (the user picks the local tab, whose search
    // lists another study in that row): the disc form is not shown with the new row's study.
    w.SearchNode("Remote^Rolf");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    SelectStudy(w, 0);
    bool shownAnyway = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!d->isVisible()) return;
        shownAnyway = true;
        d->reject();
    });
    closer.start(20);
    QTimer::singleShot(0, [&] { w.form->PControl->setCurrentWidget(w.form->IBTab); });
    burn->trigger();
    closer.stop();
    EXPECT_FALSE(shownAnyway);
    // The fetch itself ran; the store server files what it received shortly after answering.
    EXPECT_TRUE(w.ArrivesInIndex(remote2));
    const auto lines = w.log->Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("The study list changed while the studies were fetched") != std::string::npos;
    }));
}

// The print manager's study line is the viewer tab's caption, the name as the study's objects
// spell it: a Thai (ISO_IR 166) and a Greek (ISO_IR 126) patient are printed with every letter,
// not with the "?" of the lists.
TEST(ExchangeWiring, PrintedStudyLineSpellsTheNameAsTheObjects) {
    const struct {
        const char* charset;
        std::string stored, shown;
    } names[] = {
        {"ISO_IR 166", "\xCA\xC1\xAA\xD2\xC2^\xE3\xA8\xB4\xD5",
         "\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2, \xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5"},
        {"ISO_IR 126", "\xD0\xE1\xF0\xE1\xE4\xFC\xF0\xEF\xF5\xEB\xEF\xF2^\xC3\xE9\xFE\xF1\xE3\xEF\xF2",
         "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82, "
         "\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82"},
    };
    int k = 0;
    for (const auto& n : names) {
        SCOPED_TRACE(n.charset);
        const std::string uid = "1.2.826.0.1.3680043.2.1143.37.4" + std::to_string(++k);
        Workstation w({});
        w.pf.Register(w.pf.MakeStudy(uid, "P1", {{uid + ".1", "1", "a", "1", 1}}, n.stored,
                                     {{"(0010,0020)", "PID-4"}, {"(0008,0005)", n.charset}}));
        ASSERT_TRUE(w.Start());
        Dialogs dialogs;
        w.SearchLocal();
        ASSERT_EQ(w.C().Model->rowCount(), 1);
        w.DoubleClick(0);
        viewer::TViewerForm& v = *w.form->ViewerForm;
        ASSERT_TRUE(WaitUntil([&] { return v.getActViewer() && v.getActViewer()->ImageLoaded(); }, 20s));
        exchange::TPrintPreviewForm* p = w.form->Exchange->PrintPreviewForm;
        std::string studyLine;
        OnModal("PrintPreviewForm", [&](QWidget*) {
            if (!p->ShowStudyInf->isChecked())
                QTest::mouseClick(p->ShowStudyInf, Qt::LeftButton, {}, QPoint(5, p->ShowStudyInf->height() / 2));
            studyLine = p->PrintBMPCreationForm->StudyHeaderLabel->text().toStdString();
            p->reject();
        });
        v.Action("Druckvorschau1")->trigger();
        EXPECT_EQ(studyLine.rfind(n.shown, 0), 0u) << studyLine;
        EXPECT_EQ(studyLine.find('?'), std::string::npos) << studyLine;
    }
}

// The viewer's "Bilder Drucken" opens the print manager with the viewer's images, and a film
// goes to a DICOM printer of the node settings; "Report" opens the report writer with the
// study's head.
TEST(ExchangeWiring, ViewerPrintsOnFilmAndWritesTheReportHead) {
    const std::string uid = "1.2.826.0.1.3680043.2.1143.37.31";
    Workstation w({});
    // A name beyond ASCII (ISO_IR 100), which the report head must show as the person reads it.
    const auto files = w.pf.MakeStudy(uid, "P1", {{uid + ".1", "1", "a", "1", 3}}, "Pr\xE9vost^Paul",
                                      {{"(0010,0020)", "PID-31"}, {"(0008,0005)", "ISO_IR 100"}});
    w.pf.Register(files);
    varkon::testing::DcmPrintPeer printer;
    ASSERT_TRUE(printer.running());
    Spit(w.pf.Root() / "Printer.txt", "|\r\n2|8\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n1|1|Film\r\n2|1|PRINTSCP\r\n"
                                      "3|1|127.0.0.1\r\n4|1|" + std::to_string(printer.port()) +
                                          "\r\n5|1|600 dpi\r\n6|1|bilinear\r\n7|1|black\r\n\r\n");
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    ASSERT_NE(w.form->ViewerHost()->PrintManager(), nullptr);
    ASSERT_NE(w.form->ViewerHost()->ReportWriter(), nullptr);
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    w.DoubleClick(0);
    viewer::TViewerForm& v = *w.form->ViewerForm;
    ASSERT_TRUE(v.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return v.getActViewer() && !v.getActViewer()->DCMfilename().isEmpty(); }, 20s));
    const std::string shown = v.getActViewer()->DCMfilename().toStdString();

    exchange::TPrintPreviewForm* p = w.form->Exchange->PrintPreviewForm;
    std::vector<std::string> printers, firstSeries;
    std::string waitShown;
    int printed = -1;
    OnModal("PrintPreviewForm", [&](QWidget*) {
        for (int i = 0; i < p->PrinterCombo->count(); ++i) printers.push_back(p->PrinterCombo->itemText(i).toStdString());
        if (!p->Captured.SeriesFiles.empty())
            for (const auto& s : p->Captured.SeriesFiles)
                if (!s.empty()) {
                    firstSeries = s;
                    break;
                }
        p->PrinterCombo->setCurrentIndex(p->PrinterCombo->findText("Film"));
        p->PrinterComboChange();
        p->FormatBox->setCurrentText("14INX17IN");
        p->FormatBoxChange(p->FormatBox);
        QTest::mouseClick(p->LayoutSelect[0], Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(p->BitBtn1, Qt::LeftButton);
        printed = p->PagesPrinted;
        // The printer held: the window's wait names it, Esc leaves it, and the person is told.
        printer.hold(true);
        OnModal("SearchWaitDialog", [&](QWidget* d) {
            waitShown = d->findChild<QLabel*>("WaitLine")->text().toStdString();
            QTest::keyClick(d, Qt::Key_Escape);
        });
        QTest::mouseClick(p->BitBtn1, Qt::LeftButton);
        printer.hold(false);
        p->reject();
    });
    v.Action("Druckvorschau1")->trigger();
    EXPECT_EQ(waitShown, "Waiting for the answer of Film ...");
    EXPECT_EQ(dialogs.told, std::vector<std::string>{"Film is not answering."});
    EXPECT_NE(std::find(printers.begin(), printers.end(), "Film"), printers.end());
    ASSERT_EQ(firstSeries.size(), 3u);
    EXPECT_NE(std::find(firstSeries.begin(), firstSeries.end(), shown), firstSeries.end()) << shown;
    EXPECT_GE(printed, 1);
    EXPECT_NE(printer.output().find("14INX17IN"), std::string::npos);
    EXPECT_EQ(w.LastHistoryRow()[1], "PRINT");
    EXPECT_EQ(QString::fromStdString(w.LastHistoryRow()[2]).trimmed(), "PRINTSCP");

    // The report head: the viewer's Report menu item empties the writer, turns it to its first tab
    // and writes the head's lines, the headers grey, in the writer's fonts and sizes.
    exchange::TReportWriterForm* r = w.form->Exchange->ReportWriterForm;
    ASSERT_FALSE(r->isVisible());
    r->StructReport->setPlainText("old text");
    r->TabControl1->setCurrentIndex(r->TabControl1->count() - 1);
    v.Action("Report1")->trigger();
    ASSERT_TRUE(r->isVisible());
    EXPECT_EQ(r->TabControl1->currentIndex(), 0);
    const std::string text = r->StructReport->toPlainText().toStdString();
    EXPECT_EQ(text.rfind("SHORT REPORT", 0), 0u) << text;
    EXPECT_NE(text.find("Patient ID: PID-31"), std::string::npos) << text;
    QTextDocument* doc = r->StructReport->document();
    std::vector<std::string> lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) lines.push_back(b.text().toStdString());
    const std::vector<std::string> want = {"SHORT REPORT", "", "STUDY", v.TabControl1->TabCaption(0).toStdString(),
                                           "Patient ID: PID-31", "", "", "FINDINGS", ""};
    EXPECT_EQ(lines, want);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3].rfind("Pr\xC3\xA9vost, Paul", 0), 0u) << lines[3];
    auto formatOf = [&](int block) { return doc->findBlockByNumber(block).begin().fragment().charFormat(); };
    const QColor grey(153, 153, 153);
    EXPECT_EQ(formatOf(0).foreground().color(), grey);
    EXPECT_EQ(formatOf(0).fontPointSize(), 14);
    EXPECT_EQ(formatOf(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(formatOf(0).fontFamilies().toStringList().value(0), "Liberation Serif");  // for Times New Roman
    EXPECT_EQ(formatOf(2).foreground().color(), grey);
    EXPECT_EQ(formatOf(2).fontPointSize(), 12);
    EXPECT_NE(formatOf(2).fontWeight(), QFont::Bold);
    EXPECT_EQ(formatOf(4).foreground().color(), QColor(Qt::black));
    EXPECT_EQ(formatOf(7).foreground().color(), grey);

    // The person clicks into the empty body below the head and types the findings: they stand on
    // a line of their own below "FINDINGS", in the report's plain black text, and the heading's
    // line stays as it was.
    QWidget* page = r->StructReport->viewport();
    const int textBottom = int(doc->documentLayout()->documentSize().height());
    ASSERT_LT(textBottom + 40, page->height());
    QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(60, textBottom + 30));
    QTest::keyClicks(r->StructReport, "No fracture.");
    lines.clear();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) lines.push_back(b.text().toStdString());
    std::vector<std::string> typed = want;
    typed.back() = "No fracture.";
    ASSERT_EQ(lines, typed);
    EXPECT_EQ(formatOf(7).foreground().color(), grey);
    const QTextCharFormat body = formatOf(8);
    EXPECT_EQ(body.foreground().color(), QColor(Qt::black));
    EXPECT_EQ(body.fontPointSize(), 11);
    EXPECT_NE(body.fontWeight(), QFont::Bold);
    EXPECT_EQ(body.fontFamilies().toStringList().value(0), "Liberation Serif");
    // As painted: the findings' darkest pixels are black, not the headings' grey.
    QApplication::processEvents();
    const QImage shot = page->grab().toImage();
    QRect line = doc->documentLayout()->blockBoundingRect(doc->findBlockByNumber(8)).toRect();
    line.translate(-r->StructReport->horizontalScrollBar()->value(), -r->StructReport->verticalScrollBar()->value());
    line &= shot.rect();
    ASSERT_FALSE(line.isEmpty());
    int darkest = 255;
    for (int y = line.top(); y <= line.bottom(); ++y)
        for (int x = line.left(); x <= line.right(); ++x) darkest = std::min(darkest, qGray(shot.pixel(x, y)));
    EXPECT_LT(darkest, 80);
    r->close();
    EXPECT_FALSE(r->isVisible());
    ASSERT_FALSE(dialogs.asked.empty());  // not saved or printed: asked before closing
    v.hide();
}

// A report written while the active view shows no image (its file turned unreadable after it was
// filed) belongs to no study the person can see: the writer's attach tab is off, and neither a
// made-up patient nor a made-up study reaches the index.
TEST(ExchangeWiring, ReportOfAViewWithoutAnImageIsNotAttached) {
    const std::string uid = "1.2.826.0.1.3680043.2.1143.64.31";
    Workstation w({});
    const auto files = w.pf.MakeStudy(uid, "R1", {{uid + ".1", "1", "a", "1", 1}}, "Report^Rita");
    w.pf.Register(files);
    // Every stored copy of the image is damaged beyond reading.
    int damaged = 0;
    for (const auto& e : fs::recursive_directory_iterator(w.pf.Box()))
        if (e.is_regular_file() && e.path().filename() == files[0].filename()) {
            std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << "not a DICOM file at all";
            ++damaged;
        }
    ASSERT_GE(damaged, 1);
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    w.DoubleClick(0);
    viewer::TViewerForm& v = *w.form->ViewerForm;
    ASSERT_TRUE(WaitUntil([&] { return v.isVisible() && v.getActViewer(); }, 20s));
    QTest::qWait(500);
    ASSERT_FALSE(v.getActViewer()->ImageLoaded());
    exchange::TReportWriterForm* r = w.form->Exchange->ReportWriterForm;
    // The person is told there is nothing to report on (read before it is answered), and no
    // writer opens.
    std::string shown;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->buttons().isEmpty()) return;
        shown = box->text().toStdString();
        QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    });
    answer.start(30);
    v.Action("Report1")->trigger();
    answer.stop();
    EXPECT_EQ(shown, "No image is shown: there is nothing to report on.");
    EXPECT_FALSE(r->isVisible());
    EXPECT_FALSE(w.InIndex("666"));
    w.SearchLocal();
    EXPECT_EQ(w.C().Model->rowCount(), 1);
    v.hide();
}

// A Korean study (ISO 2022 IR 149, a name of three groups): the list holds "?" for what its code
// page lacks, but the viewer's tab and the report head show the name as its objects spell it,
// Hanja and Hangul, with no escape sequence and no "?".
TEST(ExchangeWiring, KoreanNameShowsInTheTabAndTheReportHeadAsItsObjectsSpellIt) {
    const auto& korean = varkon::testing::kPersonNames[std::size(varkon::testing::kPersonNames) - 1];
    ASSERT_EQ(std::string(korean.charset), "\\ISO 2022 IR 149");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.37.149";
    Workstation w({});
    w.pf.Register(w.pf.MakeStudy(uid, "K1", {{uid + ".1", "1", "a", "1", 2}}, korean.stored,
                                 {{"(0010,0020)", "PID-149"}, {"(0008,0005)", korean.charset}}));
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    w.DoubleClick(0);
    viewer::TViewerForm& v = *w.form->ViewerForm;
    ASSERT_TRUE(v.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return v.getActViewer() && v.getActViewer()->ImageLoaded(); }, 20s));
    // "Family, Given" in each group, as the lists write a name; written out by hand.
    const std::string name = "Hong, Gildong=\xE6\xB4\xAA, \xE5\x90\x89\xE6\xB4\x9E=\xED\x99\x8D, \xEA\xB8\xB8\xEB\x8F\x99";
    ASSERT_EQ(v.TabControl1->TabCount(), 1);
    const std::string caption = v.TabControl1->TabCaption(0).toStdString();
    EXPECT_EQ(caption, name + ", 01.01.1960: CT from 12.03.2024");
    // A picture of the strip for a person to look at.
    const QImage tabs = v.TabControl1->grab().toImage();
    ASSERT_FALSE(tabs.isNull());
    if (const char* dir = std::getenv("VARKON_SHOTS")) tabs.save(QString::fromLocal8Bit(dir) + "/korean_tab.png");

    exchange::TReportWriterForm* r = w.form->Exchange->ReportWriterForm;
    v.Action("Report1")->trigger();
    ASSERT_TRUE(r->isVisible());
    std::vector<std::string> lines;
    for (QTextBlock b = r->StructReport->document()->begin(); b.isValid(); b = b.next())
        lines.push_back(b.text().toStdString());
    ASSERT_GE(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[3], name + ", 01.01.1960: CT from 12.03.2024");
    EXPECT_EQ(lines[4], "Patient ID: PID-149");
    const std::string all = r->StructReport->toPlainText().toStdString();
    EXPECT_EQ(all.find('?'), std::string::npos) << all;
    EXPECT_EQ(all.find("$)C"), std::string::npos) << all;
    dialogs.yes = true;
    r->close();
    v.hide();
}

// E-mail: the export menu's entry sends the selected local study through the SMTP server; the
// e-mail tab receives it over POP3, the attachment is listed, and opening it files it into the
// index again (it was deleted after sending).
TEST(ExchangeWiring, MailOutAndBackIntoTheIndex) {
    varkon::testing::TempDir mail("b38mail");
    varkon::exchange::mail::testing::Servers srv(mail.path());
    ASSERT_GT(srv.pop3, 0);
    const std::string uid = "1.2.826.0.1.3680043.2.1143.38.41";
    Workstation w({}, "[MailSettings]\r\nMailCAFile=" + srv.cert.string() + "\r\n");
    w.pf.Register(w.pf.MakeStudy(uid, "M1", {{uid + ".1", "1", "a", "1", 2}}, "Mail^Mia"));
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    UseMailServers(w.form->Settings, srv);

    // The address book from the export settings menu.
    QMenu* settings = w.form->findChild<QMenu*>("Exportsettings");
    ASSERT_NE(settings, nullptr);
    QAction* book = settings->findChild<QAction*>("EmailAdressenverwalten1");
    ASSERT_TRUE(book && book->isEnabled());
    bool bookShown = false;
    OnModal("AddrManagerForm", [&](QWidget* d) {
        bookShown = true;
        d->close();
    });
    book->trigger();
    EXPECT_TRUE(bookShown);

    // Out.
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    SelectStudy(w, 0);
    exchange::mail::TSendMailForm* send = w.form->Exchange->SendMailForm;
    OnModal("SendMailForm", [&](QWidget*) {
        send->ComboBox1->setCurrentText("reader@127.0.0.1");
        send->Edit1->setText("wiring");
        QTest::mouseClick(send->Button1, Qt::LeftButton);
    });
    QAction* email = ExportEntry(w, "Email");
    ASSERT_TRUE(email && email->isEnabled());
    email->trigger();
    ASSERT_TRUE(send->LastResult.Ok) << send->LastError;
    EXPECT_FALSE(fs::exists(w.pf.Box() / "Mail"));
    // A sent study is unchecked in the list.
    EXPECT_EQ(w.C().Model->StudyIndex(0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // The mail form worked on a copy of its own: the viewer's tabs are as they were.
    EXPECT_TRUE(w.form->ViewerHost()->ViewerTabs().empty());
    // The study leaves the index, so that only the mail can bring it back.
    SelectStudy(w, 0);
    w.form->Actions->Auswahllschen1Click();
    ASSERT_FALSE(w.InIndex(uid));

    // In: the e-mail tab shows the receiver.
    exchange::mail::TEMailInterface* rx = w.form->Exchange->EMailInterface;
    dialogs.yes = false;  // the messages stay on the server
    int headers = -1, parts = -1;
    ASSERT_TRUE(ReceiveFirstMessage(w, headers, parts));
    EXPECT_EQ(headers, 1) << rx->StatusBar1Panel1->text().toStdString();
    EXPECT_EQ(parts, 1);
    ASSERT_FALSE(dialogs.asked.empty());
    EXPECT_EQ(dialogs.asked.back(), "Nachricht vom Server l\xF6schen?");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    EXPECT_EQ(w.C().StudyList[0].StudyInstanceUID, uid);
    // Opening the mail's study files it and shows it.
    SelectStudy(w, 0);
    QTest::mouseClick(w.form->BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(w.InIndex(uid));
    EXPECT_TRUE(w.form->ViewerForm->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return w.form->ViewerForm->getActViewer() &&
                                       !w.form->ViewerForm->getActViewer()->DCMfilename().isEmpty(); }, 20s));
    w.form->ViewerForm->hide();

    // "Als E-mail senden" on a study listed from the mail that is not in the index (deleted
    // again; listed, it is not local): its files are filed, and the mail form sends them without
    // a retrieve. The viewer does not show, and its tabs stay those of the open.
    ASSERT_TRUE(w.form->BrowserDatabase()->DeleteStudy(uid));
    ASSERT_FALSE(w.InIndex(uid));
    w.C().StudyList[0].Local = false;
    const std::vector<std::string> tabs = w.form->ViewerHost()->ViewerTabs();
    const int historyRows = w.History()->RowCount();
    SelectStudy(w, 0);
    bool mailShown = false;
    OnModal("SendMailForm", [&](QWidget*) {
        mailShown = true;
        send->ComboBox1->setCurrentText("reader@127.0.0.1");
        send->Edit1->setText("from the mail tab");
        QTest::mouseClick(send->Button1, Qt::LeftButton);
    });
    email->trigger();
    EXPECT_TRUE(mailShown);
    EXPECT_TRUE(send->LastResult.Ok) << send->LastError;
    EXPECT_TRUE(w.InIndex(uid));
    EXPECT_EQ(w.History()->RowCount(), historyRows) << "a retrieve was tried: " << w.LastHistoryRow()[1];
    EXPECT_FALSE(w.form->ViewerForm->isVisible());
    EXPECT_EQ(w.form->ViewerHost()->ViewerTabs(), tabs);
    EXPECT_FALSE(fs::exists(w.pf.Box() / "Mail"));
}

// Encrypted mail: an empty password is refused before anything leaves; a mail sent under a
// password and opened with a wrong one lists nothing, and the receiver then does not offer to
// delete the message on the server, which keeps it.
TEST(ExchangeWiring, EncryptedMailNeedsAPasswordAndALockedOneStaysOnTheServer) {
    varkon::testing::TempDir mail("b64mail");
    varkon::exchange::mail::testing::Servers srv(mail.path());
    ASSERT_GT(srv.pop3, 0);
    const std::string uid = "1.2.826.0.1.3680043.2.1143.64.21";
    Workstation w({}, "[MailSettings]\r\nMailCAFile=" + srv.cert.string() + "\r\n");
    w.pf.Register(w.pf.MakeStudy(uid, "E1", {{uid + ".1", "1", "a", "1", 1}}, "Crypt^Carl"));
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    TBrowserSettings& s = w.form->Settings;
    UseMailServers(s, srv);
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    exchange::mail::TSendMailForm* send = w.form->Exchange->SendMailForm;
    QAction* email = ExportEntry(w, "Email");
    ASSERT_TRUE(email && email->isEnabled());
    auto sendOnce = [&] {
        SelectStudy(w, 0);
        OnModal("SendMailForm", [&](QWidget* form) {
            send->ComboBox1->setCurrentText("reader@127.0.0.1");
            QTest::mouseClick(send->Button1, Qt::LeftButton);
            if (form->isVisible()) QTest::mouseClick(send->Button2, Qt::LeftButton);  // "abbrechen"
        });
        email->trigger();
    };
    s.UseEncryption = true;
    s.EncryptionPassword.clear();
    sendOnce();
    EXPECT_FALSE(send->LastResult.Ok);
    ASSERT_FALSE(dialogs.told.empty());
    EXPECT_NE(dialogs.told.back().find("password is empty"), std::string::npos) << dialogs.told.back();
    EXPECT_EQ(MessagesOnServer(srv), 0);

    s.EncryptionPassword = "Gel\xF6st 7";
    sendOnce();
    ASSERT_TRUE(send->LastResult.Ok) << send->LastError;
    // In, with a wrong password typed into the password dialog.
    bool asked = false;
    OnModal("EnterPwdDialog", [&](QWidget* d) {
        asked = true;
        QTest::keyClicks(d->findChild<QLineEdit*>("Edit1"), "falsch");
        QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    });
    dialogs.told.clear();
    dialogs.asked.clear();
    int headers = -1, parts = -1;
    bool keptOpen = false;
    ASSERT_TRUE(ReceiveFirstMessage(w, headers, parts, &keptOpen));
    EXPECT_EQ(headers, 1);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(keptOpen) << "the mail window closed although nothing was imported";
    EXPECT_EQ(dialogs.told, (std::vector<std::string>{"Passwort falsch!", "Failed to decrypt data"}));
    EXPECT_TRUE(std::find(dialogs.asked.begin(), dialogs.asked.end(), "Nachricht vom Server l\xF6schen?") ==
                dialogs.asked.end());
    EXPECT_EQ(w.C().Model->rowCount(), 0);
    EXPECT_EQ(MessagesOnServer(srv), 1);
}

namespace {
void ClickCheckBox(QCheckBox* box) {
    QStyleOptionButton opt;
    opt.initFrom(box);
    const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, r.center());
}
}  // namespace

// The mail form's "Change" dialog: encryption and anonymisation ticked and applied count for the
// very next send (the mailed archive holds scrambled, anonymised objects and the key file); the
// size limit of the settings file is the one the form shows.
TEST(ExchangeWiring, MailOptionsChosenInTheFormCountForTheNextSend) {
    varkon::testing::TempDir mail("b53mail");
    varkon::exchange::mail::testing::Servers srv(mail.path());
    ASSERT_GT(srv.smtp, 0);
    const std::string uid = "1.2.826.0.1.3680043.2.1143.53.1";
    Workstation w({}, "[MailSettings]\r\nMailCAFile=" + srv.cert.string() + "\r\nMailSizeLimit=1\r\n");
    w.pf.Register(w.pf.MakeStudy(uid, "M1", {{uid + ".1", "1", "a", "1", 1}}, "Mail^Mia"));
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    TBrowserSettings& s = w.form->Settings;
    EXPECT_FALSE(s.UseEncryption);
    EXPECT_FALSE(s.UseAnonymization);
    s.UseInternalEmailClient = true;
    s.SMTPServerName = "127.0.0.1";
    s.SMTPServerPort = std::to_string(srv.smtp);
    s.SMTPAccount = "sender";
    s.SMTPPassword = "secret";
    s.PopMailAddress = "sender@127.0.0.1";
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    SelectStudy(w, 0);

    exchange::mail::TSendMailForm* send = w.form->Exchange->SendMailForm;
    int limitShown = -1;
    QString encShown, anonShown, hint;
    bool dialogShown = false;
    OnModal("SendMailForm", [&](QWidget*) {
        limitShown = send->SpinEdit1->value();
        hint = send->Button3->toolTip();
        OnModal("EncrSettingsDialog", [&](QWidget* d) {
            dialogShown = true;
            auto* enc = d->findChild<QCheckBox*>("CheckBox1");
            auto* anon = d->findChild<QCheckBox*>("CheckBox2");
            auto* pwd = d->findChild<QLineEdit*>("Edit1");
            auto* apply = d->findChild<QPushButton*>("Button1");
            ClickCheckBox(enc);
            ClickCheckBox(anon);
            QTest::keyClicks(pwd, "mia");
            QTest::mouseClick(apply, Qt::LeftButton);
        });
        QTest::mouseClick(send->Button3, Qt::LeftButton);  // "Change" beside Encryption
        encShown = send->Label7->text();
        anonShown = send->Label9->text();
        send->ComboBox1->setCurrentText("reader@127.0.0.1");
        send->Edit1->setText("options");
        QTest::mouseClick(send->Button1, Qt::LeftButton);
    });
    ExportEntry(w, "Email")->trigger();
    EXPECT_TRUE(dialogShown);
    EXPECT_EQ(limitShown, 1);
    EXPECT_TRUE(hint.contains("not encryption")) << hint.toStdString();
    EXPECT_EQ(encShown, "Ja");
    EXPECT_EQ(anonShown, "Ja");
    ASSERT_TRUE(send->LastResult.Ok) << send->LastError;

    // The archive as the server received it.
    const fs::path out = mail.path() / "got";
    fs::create_directories(out);
    const auto py = platform::runProcess(
        {"python3", "-c",
         "import email,glob,sys\n"
         "m=email.message_from_bytes(open(sorted(glob.glob(sys.argv[1]+'/*'))[0],'rb').read())\n"
         "p=[x for x in m.walk() if x.get_filename()][0]\n"
         "open(sys.argv[2],'wb').write(p.get_payload(decode=True))\n",
         (srv.dir / "Maildir" / "new").string(), (out / "mail.zip").string()},
        std::chrono::seconds(60));
    ASSERT_EQ(py.exitCode, 0) << py.err;
    TZipArchive zip;
    ASSERT_TRUE(zip.open((out / "mail.zip").string(), true));
    const auto names = zip.entryNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "key.enc");
    ASSERT_TRUE(names[0].ends_with(".enc")) << names[0];
    ASSERT_TRUE(zip.extract(names[0], (out / "obj.enc").string()));
    const std::string scrambled = varkon::exchange::mail::testing::ReadAll(out / "obj.enc");
    EXPECT_EQ(scrambled.find("DICM"), std::string::npos);
    EXPECT_EQ(scrambled.find("Mail^Mia"), std::string::npos);
    ASSERT_TRUE(core::UnscrambleFile((out / "obj.enc").string(), (out / "obj.dcm").string(),
                                     core::CurrentScramblerSettings().FileKey));
    const auto dump = platform::runProcess({"dcmdump", (out / "obj.dcm").string()}, std::chrono::seconds(60)).out;
    EXPECT_NE(dump.find("(0010,0010) PN [anonymous]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0010,0020) LO [anonymous]"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Mail^Mia"), std::string::npos) << dump;
}

// A disc folder mailed as one archive (five studies, each with files I00001 and I00002 in a
// folder of its own): the e-mail tab receives it and the browser lists every study with both
// of its objects.
TEST(ExchangeWiring, MailedDiscFolderArrivesWhole) {
    varkon::testing::TempDir mail("b53disc");
    varkon::exchange::mail::testing::Servers srv(mail.path());
    ASSERT_GT(srv.pop3, 0);
    Workstation w({}, "[MailSettings]\r\nMailCAFile=" + srv.cert.string() + "\r\n");
    const fs::path disc = mail.path() / "disc";
    const fs::path zipFile = mail.path() / "DICOM-MAIL.ZIP";
    {
        TZipArchive zip;
        ASSERT_TRUE(CreateZipArchive(zip, zipFile.string()));
        for (int s = 1; s <= 5; ++s) {
            const std::string uid = "1.2.826.0.1.3680043.2.1143.53.2" + std::to_string(s);
            const auto files = w.pf.MakeStudy(uid, "D" + std::to_string(s), {{uid + ".1", "1", "a", "1", 2}},
                                              "Disc^P" + std::to_string(s));
            ASSERT_EQ(files.size(), 2u);
            for (size_t i = 0; i < files.size(); ++i) {
                const std::string rel = "DICOM/S0000" + std::to_string(s) + "/SER00001/I0000" + std::to_string(i + 1);
                fs::create_directories((disc / rel).parent_path());
                fs::copy_file(files[i], disc / rel);
                ASSERT_TRUE(zip.addFile(rel, (disc / rel).string()));
            }
        }
        ASSERT_TRUE(zip.close());
    }
    std::string eml = "From: x@127.0.0.1\nTo: reader@127.0.0.1\nSubject: disc\nMIME-Version: 1.0\n"
                      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nhi\n"
                      "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n"
                      "Content-Disposition: attachment; filename=\"DICOM-MAIL.ZIP\"\n\n";
    for (char c : exchange::mail::Base64Encode(varkon::exchange::mail::testing::ReadAll(zipFile)))
        if (c != '\r') eml += c;
    eml += "--b--\n";
    fs::create_directories(srv.dir / "Maildir" / "new");
    std::ofstream(srv.dir / "Maildir" / "new" / "000001.eml", std::ios::binary) << eml;
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    dialogs.yes = false;  // the message stays on the server
    TBrowserSettings& s = w.form->Settings;
    s.PopServerName = "127.0.0.1";
    s.PopServerPort = std::to_string(srv.pop3);
    s.PopServerAccount = "reader";
    s.PopServerPassword = "secret";
    int headers = -1, parts = -1;
    ASSERT_TRUE(ReceiveFirstMessage(w, headers, parts));
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(parts, 1);
    for (const auto& t : dialogs.told) EXPECT_EQ(t.find("could not be kept"), std::string::npos) << t;
    ASSERT_EQ(w.C().Model->rowCount(), 5);
    std::set<std::string> studies, objects;
    for (const auto& st : w.C().StudyList) {
        if (st.StudyInstanceUID.empty()) continue;
        studies.insert(st.StudyInstanceUID);
        for (const auto& se : st.Series)
            for (const auto& im : se.Images)
                if (!im.FileName.empty()) objects.insert(im.FileName);
    }
    EXPECT_EQ(studies.size(), 5u);
    EXPECT_EQ(objects.size(), 10u);
}

// Patients whose names need different sets, mailed out and received back: the objects that
// arrive hold the very bytes that left, and the list shows each name as the local list did.
TEST(ExchangeWiring, NamesOfEveryCharacterSetComeBackByMailUnchanged) {
    const auto& rows = varkon::testing::kPersonNames;
    varkon::testing::TempDir mail("names-mail");
    varkon::exchange::mail::testing::Servers srv(mail.path());
    ASSERT_GT(srv.pop3, 0);
    Workstation w({}, "[MailSettings]\r\nMailCAFile=" + srv.cert.string() + "\r\n");
    const std::string root = "1.2.826.0.1.3680043.2.1143.61.";
    std::vector<std::string> uids;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string uid = root + std::to_string(i + 1);
        uids.push_back(uid);
        w.pf.Register(w.pf.MakeStudy(uid, "N" + std::to_string(i + 1), {{uid + ".1", "1", "a", "1", 1}}, rows[i].stored,
                                     {{"(0010,0020)", "PN" + std::to_string(i + 1)}, {"(0008,0005)", rows[i].charset}}));
    }
    ASSERT_TRUE(w.Start());
    Dialogs dialogs;
    UseMailServers(w.form->Settings, srv);

    // The local list, and all its studies mailed in one message.
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), int(std::size(rows)));
    std::map<std::string, std::string> local;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const int row = w.Row(uids[i]);
        ASSERT_GE(row, 0);
        local[uids[i]] = w.C().StudyList[size_t(row)].PatientName;
        EXPECT_EQ(local[uids[i]], rows[i].listed) << rows[i].charset;
    }
    w.C().Model->SelectAll(false);
    for (size_t i = 0; i < std::size(rows); ++i) w.C().Model->CheckStudy(size_t(i), core::kSelectStudy, false);
    w.form->StudyInfoTree->setCurrentIndex(w.C().Model->StudyIndex(0));
    exchange::mail::TSendMailForm* send = w.form->Exchange->SendMailForm;
    OnModal("SendMailForm", [&](QWidget*) {
        send->ComboBox1->setCurrentText("reader@127.0.0.1");
        send->Edit1->setText("names");
        QTest::mouseClick(send->Button1, Qt::LeftButton);
    });
    QAction* email = ExportEntry(w, "Email");
    ASSERT_TRUE(email && email->isEnabled());
    email->trigger();
    ASSERT_TRUE(send->LastResult.Ok) << send->LastError;
    // The studies leave the index, so that only the mail can bring them back.
    for (const auto& uid : uids) ASSERT_TRUE(w.form->BrowserDatabase()->DeleteStudy(uid));

    dialogs.yes = false;  // the message stays on the server
    int headers = -1, parts = -1;
    ASSERT_TRUE(ReceiveFirstMessage(w, headers, parts));
    EXPECT_EQ(headers, 1);
    ASSERT_EQ(w.C().Model->rowCount(), int(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].listed);
        const int row = w.Row(uids[i]);
        ASSERT_GE(row, 0);
        const core::TStudyInfo& st = w.C().StudyList[size_t(row)];
        EXPECT_EQ(st.PatientName, local[uids[i]]);
        int objects = 0;
        for (const auto& se : st.Series)
            for (const auto& im : se.Images) {
                if (im.FileName.empty()) continue;
                ++objects;
                const auto d = platform::runProcess({"dcmdump", "+P", "0010,0010", "+P", "0008,0005", im.FileName},
                                                    std::chrono::seconds(30));
                EXPECT_NE(d.out.find("[" + rows[i].stored + "]"), std::string::npos) << d.out;
                EXPECT_NE(d.out.find(std::string("[") + rows[i].charset + "]"), std::string::npos) << d.out;
            }
        EXPECT_EQ(objects, 1);
    }
}

namespace {
// Every message box that shows while it lives, as a person meets it: its text read, then its OK
// button clicked.
struct MessageBoxReader {
    std::vector<std::string> shown;
    QTimer timer;
    bool answering = false;
    MessageBoxReader() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || answering) return;
            answering = true;
            shown.push_back(box->text().toStdString());
            QPointer<QMessageBox> at(box);
            QTimer::singleShot(0, [this, at] {
                if (at) QTest::mouseClick(at->button(QMessageBox::Ok), Qt::LeftButton);
                answering = false;
            });
        });
        timer.start(20);
    }
};

// Dark pixels inside a painted check box (its frame left out): the check mark.
int MarkPixels(QTreeView* tree, const QModelIndex& index) {
    const QRect r = CheckIndicatorRect(tree, index);
    const QImage img = tree->viewport()->grab(r.adjusted(3, 3, -3, -3)).toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) < 128;
    return n;
}
}  // namespace

// A German installation: the person checks the second of two studies at its box, and leaves the
// form of "Als E-mail senden" (Export button) without a send. "Übernehmen" with "An:" empty
// sends nothing and keeps the form with what was typed; "Abbrechen", Escape, and "Abbrechen"
// after a send the server refused each leave the list as it was: that study checked, the other
// not, as their boxes are painted. The refused send says so, and what it was doing, in German.
TEST(ExchangeWiring, MailLeftUnsentLeavesTheListAsItWas) {
    const std::string uid1 = "1.2.826.0.1.3680043.2.1143.71.11", uid2 = "1.2.826.0.1.3680043.2.1143.71.12";
    const auto& latin1 = varkon::testing::kPersonNames[0];
    Workstation w({});
    w.pf.Register(w.pf.MakeStudy(uid1, "A71", {{uid1 + ".1", "1", "a", "1", 1}}, "Smith^John"));
    w.pf.Register(w.pf.MakeStudy(uid2, "B71", {{uid2 + ".1", "1", "a", "1", 1}}, latin1.stored,
                                 {{"(0008,0005)", latin1.charset}}));
    Spit(w.pf.Root() / "custom.ini", Slurp(VARKON_SOURCE_DIR "/Lang/DE.ini"));
    ASSERT_TRUE(w.Start());
    QtDialogs qtDialogs;
    MessageBoxReader boxes;
    TBrowserSettings& s = w.form->Settings;
    s.UseInternalEmailClient = true;
    s.UseEncryption = s.UseAnonymization = s.UseJpegCompression = false;
    s.PopMailAddress = "sender@127.0.0.1";
    s.SMTPServerName = "127.0.0.1";
    const std::string closedPort = std::to_string(varkon::testing::freePort());  // nobody listens there
    s.SMTPServerPort = closedPort;
    s.SMTPType = "None";

    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 2);
    QTreeView* t = w.form->StudyInfoTree;
    const QModelIndex picked = w.C().Model->StudyIndex(size_t(w.Row(uid2)));
    const QModelIndex other = w.C().Model->StudyIndex(size_t(w.Row(uid1)));
    auto state = [](const QModelIndex& i) { return i.data(Qt::CheckStateRole).toInt(); };
    ASSERT_EQ(MarkPixels(t, picked), 0);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, CheckIndicatorRect(t, picked).center());
    ASSERT_EQ(state(picked), int(Qt::Checked));
    ASSERT_GT(MarkPixels(t, picked), 0) << "the click painted no check mark";

    exchange::mail::TSendMailForm* send = w.form->Exchange->SendMailForm;
    QMenu* exportPopup = w.form->findChild<QMenu*>("Exportpopup");
    ASSERT_NE(exportPopup, nullptr);
    const QString accept = QString::fromUtf8("\xC3\x9C" "bernehmen"), cancel = "Abbrechen";
    struct Way {
        const char* name;
        std::function<void(QWidget*)> leave;
        size_t boxes;  // message boxes the person meets on the way
    } ways[] = {
        {"empty recipient, then Abbrechen",
         [&](QWidget* form) {
             QTest::keyClicks(send->Edit1, "Befund");
             QTest::keyClicks(send->Memo1, "Bitte ansehen");
             ASSERT_EQ(send->Button1->text(), accept);
             QTest::mouseClick(send->Button1, Qt::LeftButton);
             QTest::qWait(300);
             EXPECT_EQ(QApplication::activeModalWidget(), form) << "the form did not stay";
             EXPECT_EQ(send->Edit1->text(), "Befund");
             EXPECT_EQ(send->Memo1->toPlainText(), "Bitte ansehen");
             ASSERT_EQ(send->Button2->text(), cancel);
             QTest::mouseClick(send->Button2, Qt::LeftButton);
         },
         0},
        {"Escape", [&](QWidget* form) { QTest::keyClick(form, Qt::Key_Escape); }, 0},
        {"refused send, then Abbrechen",
         [&](QWidget* form) {
             QTest::keyClicks(send->ComboBox1->lineEdit(), "reader@127.0.0.1");
             PaintedTexts panel(send->StaticText1);
             QTest::mouseClick(send->Button1, Qt::LeftButton);
             EXPECT_EQ(panel.Seen(), "Wird gesendet...");
             EXPECT_TRUE(form->isVisible());
             QTest::mouseClick(send->Button2, Qt::LeftButton);
         },
         1},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        boxes.shown.clear();
        ModalScript script;
        script.Then("SendMailForm", way.leave);
        QTest::mouseClick(w.form->BitBtn3, Qt::LeftButton);
        ASSERT_TRUE(ClickMenuEntry(exportPopup, "Email"));
        ASSERT_TRUE(WaitUntil([&] { return script.Done() && !send->isVisible(); }, 60s));
        ASSERT_EQ(boxes.shown.size(), way.boxes);
        if (way.boxes) {
            EXPECT_EQ(boxes.shown[0].rfind("Die E-Mail konnte nicht gesendet werden: ", 0), 0u) << boxes.shown[0];
            EXPECT_NE(boxes.shown[0].find(closedPort), std::string::npos) << boxes.shown[0];
        }
        QApplication::processEvents();
        EXPECT_EQ(state(picked), int(Qt::Checked));
        EXPECT_EQ(state(other), int(Qt::Unchecked));
        EXPECT_GT(MarkPixels(t, picked), 0) << "the study's box is painted empty";
        EXPECT_EQ(MarkPixels(t, other), 0);
        EXPECT_FALSE(fs::exists(w.pf.Box() / "Mail"));
    }
}
