// Opening studies from the main window: a study found on a dcmqrscp node is retrieved into the
// image box of a real ZelkServer and shown by the viewer; the retrieve modes, AlwaysReload, an
// abort through the job monitor, appending to the viewer, the job reports and the tool buttons.
#include "browser/tests/workstation_fixture.h"
#include "browser/filesystem/import_dialogs.h"
#include "core/helpers/qt/close_heard.h"
#include "core/localdb/local_search.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/ocr.h"
#include "platform/testing/orthanc_peer.h"
#include "platform/testing/person_names.h"
#include "platform/testing/screen_reader.h"
#include "platform/testing/tempdir.h"
#include "browser/worklist/tests/worklist_entry.h"
#include "browser/worklist/worklist_browser.h"
#include "viewer/viewer_form.h"


TEST(OpenJobReports, StatusAndHistoryRows) {
    struct Case {
        int kind;
        bool success;
        int total, done;
        const char* status;
        std::vector<std::string> row;
    } cases[] = {
        {0, true, 4, 4, "12:00:00: Retrieve from QR finished successfully", {"12:00:00", "RETRIEVE", "QR", "4", "4", "Success"}},
        {4, false, 1, 1, "12:00:00: Retrieve from QR failed", {"12:00:00", "RETRIEVE", "QR", "1", "1", "Errors"}},
        {1, true, 10, 3, "12:00:00: Send job to AET QR aborted. Not all tasks could be processed.",
         {"12:00:00", "SEND", "QR", "10", "3", "Aborted"}},
        {5, true, 2, 2, "12:00:00: Move job from QR to DEST finished successfully", {"12:00:00", "MOVE", "QR", "2", "2", "Success"}},
        // Total differs from Done the other way: no "aborted" text, but the row says so.
        {1, true, 0, 1, "12:00:00: Send job to AET QR finished successfully", {"12:00:00", "SEND", "QR", "0", "1", "Aborted"}},
        // A kind the status line does not name leaves it as it is.
        {9, true, 1, 1, "", {"12:00:00", "", "QR", "1", "1", "Success"}},
    };
    for (const auto& c : cases) {
        const TJobReport r = BackgroundJobReport(c.kind, "QR", "DEST", c.success, c.total, c.done, "12:00:00");
        EXPECT_EQ(r.Status, c.status) << c.kind;
        EXPECT_EQ(r.Row, c.row) << c.kind;
    }
    EXPECT_EQ(ForegroundJobReport(6, "QR", true, 7, 8, "t").Row,
              (std::vector<std::string>{"t", "FIND", "QR", "7", "8", "Success"}));
    EXPECT_EQ(ForegroundJobReport(2, "PR", false, 0, -1, "t").Row,
              (std::vector<std::string>{"t", "PRINT", "PR", "0", "-1", "Errors"}));
}

// The whole road of a remote study: a double click retrieves it into the image box and the
// index, the busy panel shows while the job runs, and the viewer then shows the study.
TEST(OpenStudies, DoubleClickRetrievesIntoTheViewer) {
    TProgramFolder maker("b32mk");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.1";
    const auto files = maker.MakeStudy(uid, "ACC32", viewer::testing::CtThreeSeries(uid), "Open^Remote");
    Workstation w({files});
    ASSERT_TRUE(w.Start());
    w.SetMode(kRetrieveThenShow);
    w.SearchNode("Open*");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    ASSERT_FALSE(w.C().StudyList[0].Local);
    EXPECT_FALSE(w.InIndex(uid));

    bool panelSeen = false;
    // One object the store server is slow to file: written into the image box while the job
    // runs, but the server files only what has been closed, and it is closed only 800 ms after
    // the job has ended.
    const fs::path late = w.pf.Box() / "late.dcm";
    std::ofstream lateOut;
    QTimer closeLate;
    closeLate.setSingleShot(true);
    QObject::connect(&closeLate, &QTimer::timeout, [&] { lateOut.close(); });
    bool jobSeen = false, lateFiled = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (w.form->ProcessPanel->isVisible() && w.form->StaticText1->text() == "Loading...") panelSeen = true;
        if (!jobSeen && core::JobList().Count() > 0) {
            jobSeen = true;
            lateOut.open(late, std::ios::binary);
            std::ifstream in(files.back(), std::ios::binary);
            lateOut << in.rdbuf();
            lateOut.flush();
        } else if (jobSeen && core::JobList().Count() == 0 && !lateFiled) {
            lateFiled = true;
            closeLate.start(800);
        }
    });
    // Whether that object was still waiting when the viewer showed.
    struct ShowWatch : QObject {
        fs::path file;
        int shown = 0;
        bool waitingAtShow = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show && shown++ == 0) waitingAtShow = fs::exists(file);
            return false;
        }
    } showWatch;
    showWatch.file = late;
    w.form->ViewerForm->installEventFilter(&showWatch);
    watch.start(5);
    w.DoubleClick(0);  // returns once the job ended, its objects are filed and the viewer shows
    watch.stop();
    w.form->ViewerForm->removeEventFilter(&showWatch);
    EXPECT_TRUE(panelSeen);
    EXPECT_TRUE(jobSeen);
    EXPECT_TRUE(lateFiled);
    EXPECT_FALSE(lateOut.is_open());
    EXPECT_GE(showWatch.shown, 1);
    EXPECT_FALSE(showWatch.waitingAtShow);
    EXPECT_FALSE(w.form->ProcessPanel->isVisible());
    // The viewer opens once the store server has filed every fetched object: all of them are
    // in the index and none waits in the image box.
    {
        EXPECT_TRUE(w.InIndex(uid));
        core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles(w.pf.Database().string() + "/");
        ASSERT_TRUE(db.SetStudyInstanceUID(uid));
        ASSERT_TRUE(db.GetStudyImageFiles());
        EXPECT_EQ(db.StudyFiles.size(), files.size());
        for (const auto& e : fs::directory_iterator(w.pf.Box()))
            EXPECT_FALSE(e.is_regular_file() && e.path().extension() == ".dcm") << e.path();
    }
    EXPECT_EQ(core::JobList().Count(), 0u);
    EXPECT_FALSE(w.form->BtnTransDisabled->isVisible());
    EXPECT_TRUE(StatusIs(w.Status(), ": Retrieve from QRSCP finished successfully")) << w.Status();
    const auto row = w.LastHistoryRow();
    EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.end()),
              (std::vector<std::string>{"RETRIEVE", "QRSCP", "3", "3", "Success"}));  // one move per series
    // Its check is gone and, filed, the list marks it local.
    EXPECT_EQ(w.C().StudyList[0].Selection, core::kSelectNone);
    EXPECT_TRUE(w.C().StudyList[0].Local);

    viewer::TViewerForm& v = *w.form->ViewerForm;
    ASSERT_TRUE(v.isVisible());
    EXPECT_EQ(v.TabControl1->TabCount(), 1);
    EXPECT_EQ(w.form->ViewerHost()->ViewerTabs(), std::vector<std::string>{"0"});
    ASSERT_TRUE(WaitUntil([&] { return !v.dView(1)->DCMfilename().isEmpty(); }, 15s)) << "no first image";
    EXPECT_EQ(v.dView(1)->DCMfilename().toStdString().rfind(w.pf.Box().string() + "/" + uid + "/", 0), 0u);

    if (const char* shot = std::getenv("VARKON_SCREENSHOT")) {
        v.raise();
        QTest::qWait(500);
        QImage img = v.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_TRUE(img.save(shot));
        // The first view shows the CT: many grey levels inside its frame.
        const QRect r(v.dView(1)->mapTo(&v, QPoint(0, 0)), v.dView(1)->size());
        std::set<int> greys;
        for (int y = r.top() + r.height() / 4; y < r.bottom() - r.height() / 4; y += 3)
            for (int x = r.left() + r.width() / 4; x < r.right() - r.width() / 4; x += 3) greys.insert(qGray(img.pixel(x, y)));
        EXPECT_GT(greys.size(), 40u);
    }
}

namespace {

// The status cell of a row as the list paints it, and the local mark it shows for a local study.
QImage StatusPicture(Workstation& w, int row) {
    return w.C().Model->index(row, 1).data(Qt::DecorationRole).value<QPixmap>().toImage().convertToFormat(
        QImage::Format_ARGB32);
}
QImage LocalMark(Workstation& w) { return w.form->SmallImages->GetBitmap(3).convertToFormat(QImage::Format_ARGB32); }

// A new search lists the study local, and a double click opens it without a job.
void ExpectWholeAndLocal(Workstation& w, const std::string& name) {
    w.SearchNode(name);
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    EXPECT_EQ(StatusPicture(w, 0), LocalMark(w));
    const int rowsBefore = w.History()->RowCount();  // with the search's own row
    w.DoubleClick(0);
    ASSERT_TRUE(w.form->ViewerForm);
    EXPECT_TRUE(w.form->ViewerForm->isVisible());
    EXPECT_EQ(w.History()->RowCount(), rowsBefore) << "a job was made for a whole local study";
    w.form->ViewerForm->hide();
    QApplication::processEvents();
}

}  // namespace

// A node's series answers under each study the person opens, read by a screen reader: every
// letter of each series description, whatever set its object was stored in (Cyrillic, Greek with a
// letter beyond the BMP, Korean with code extensions, Latin-1). Orthanc answers series descriptions,
// which dcmqrscp leaves out, and writes its answers in UTF-8.
TEST(OpenStudies, ANodesSeriesRowsShowTheirOwnLetters) {
    struct Stored {
        std::string charset, name, series, shown;
    };
    const Stored objects[] = {
        {"ISO_IR 144", "\xBA\xE3\xD7\xDD\xD5\xE6\xDE\xD2\xD0^\xB0\xDD\xDD\xD0", "\xB3\xE0\xE3\xD4\xEC \xBC\xC0\xC2",
         "Грудь МРТ"},
        {"ISO_IR 192", "Παπαδοπούλου^Ελένη", "Θώρακας 𠮷", "Θώρακας 𠮷"},
        {"\\ISO 2022 IR 149", varkon::testing::kKoreanPerson.stored, "\x1B$)C\xB8\xD3\xB8\xAE", "머리"},
        {"ISO_IR 100", "M\xFCller^J\xFCrgen", "Kn\xE9" "e", "Knée"},
    };
    varkon::testing::TempDir dir("b95series");
    std::vector<std::string> files;
    int n = 0;
    for (const Stored& o : objects) {
        const std::string uid = "1.2.826.0.1.3680043.9.5153." + std::to_string(++n);
        const fs::path f = dir / ("o" + std::to_string(n) + ".dcm");
        std::ofstream(f.string() + ".dump", std::ios::binary)
            << "(0008,0005) CS [" << o.charset << "]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI ["
            << uid << ".1.1]\n(0008,0020) DA [20260105]\n(0008,0060) CS [OT]\n(0008,103e) LO [" << o.series
            << "]\n(0010,0010) PN [" << o.name << "]\n(0010,0020) LO [S" << n << "]\n(0020,000d) UI [" << uid
            << "]\n(0020,000e) UI [" << uid << ".1]\n(0020,0011) IS [1]\n";
        const auto r = varkon::platform::runProcess({"dump2dcm", "+te", f.string() + ".dump", f.string()}, 30s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        files.push_back(f.string());
    }
    Workstation w({});
    varkon::testing::OrthancPeer node("QRSCP", {{"ZELK", w.server->port()}}, files, "Utf8");
    ASSERT_TRUE(node.ok()) << node.error();
    w.WriteNodes({{"NODEA", "QRSCP", node.port()}});
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->NetTab);
    w.form->CheckListBox1->item(0)->setCheckState(Qt::Checked);
    w.form->Edit1->setText("S*");
    w.form->RunSearch();
    ASSERT_EQ(w.C().Model->rowCount(), 4) << node.output();
    // Each study opened as a person does: a click on the arrow at the start of its row, from the
    // last row up (an opened row pushes the rows below it down).
    QTreeView* tree = w.form->StudyInfoTree;
    for (int r = 3; r >= 0; --r) {
        const QModelIndex row = w.C().Model->index(r, 0);
        const QRect cell = tree->visualRect(row);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(cell.left() - tree->indentation() / 2, cell.center().y()));
        ASSERT_TRUE(WaitUntil([&] { return tree->isExpanded(row); }, 10s)) << "study " << r;
    }
    const auto read = varkon::testing::ReadColumn(tree, 2);
    std::string all;
    for (const auto& t : read) all += t + "|";
    for (const Stored& o : objects)
        EXPECT_NE(std::find(read.begin(), read.end(), o.shown), read.end()) << o.shown << " not read in: " << all;
    EXPECT_EQ(all.find('?'), std::string::npos) << all;
}

// A retrieve cut off part way leaves 12 of the study's 30 objects in the store. The node's answer
// says 30 (dcmqrscp reports no count, so the node is an Orthanc archive): the row does not mark
// the study local, and a double click fetches it whole before the viewer shows it. Once the
// store holds all 30, the row is local and the study opens at once without a retrieve.
TEST(OpenStudies, PartialStudyIsFetchedWholeOnOpen) {
    TProgramFolder maker("b50mk");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.50.1";
    const auto files = maker.MakeStudy(uid, "ACC50", {{uid + ".1", "1", "axial", "1", 18}, {uid + ".2", "2", "coronal", "1", 12}},
                                       "Partial^Study");
    ASSERT_EQ(files.size(), 30u);
    Workstation w({});
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.string());
    varkon::testing::OrthancPeer node("QRSCP", {{"ZELK", w.server->port()}}, paths);
    ASSERT_TRUE(node.ok()) << node.error();
    w.WriteNodes({{"NODEA", "QRSCP", node.port()}});
    ASSERT_TRUE(w.Start());
    w.SetMode(kRetrieveThenShow);
    auto localCount = [&] { return w.LocalCount(uid); };
    // What an interrupted retrieve leaves: the first 12 objects received and filed.
    ASSERT_TRUE(w.pf.Send(w.server->port(), std::vector<fs::path>(files.begin(), files.begin() + 12)));
    ASSERT_TRUE(WaitUntil([&] { return localCount() == 12; }, 20s)) << localCount();

    // The status cell as the list paints it: no local mark.
    const QImage localMark = LocalMark(w);
    auto statusPicture = [&](int row) { return StatusPicture(w, row); };
    w.SearchNode("Partial*");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    EXPECT_EQ(w.C().StudyList[0].NumberOfStudyRelatedInstances, "30");
    EXPECT_NE(statusPicture(0), localMark) << "a study with 12 of its 30 objects is shown as local";

    const int rows = w.History()->RowCount();
    w.DoubleClick(0);  // returns once the job ended, its objects are filed and the viewer shows
    EXPECT_EQ(localCount(), 30u);
    size_t stored = 0;
    for (const auto& e : fs::recursive_directory_iterator(w.pf.Box() / uid))
        stored += e.is_regular_file() && e.path().extension() == ".dcm";
    EXPECT_EQ(stored, 30u);
    ASSERT_EQ(w.History()->RowCount(), rows + 1) << "no retrieve for the partial study";
    const auto row = w.LastHistoryRow();
    EXPECT_EQ(row[1], "RETRIEVE");
    EXPECT_EQ(row[5], "Success");
    EXPECT_TRUE(StatusIs(w.Status(), ": Retrieve from QRSCP finished successfully")) << w.Status();
    viewer::TViewerForm& v = *w.form->ViewerForm;
    ASSERT_TRUE(v.isVisible());
    EXPECT_EQ(v.TabControl1->TabCount(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !v.dView(1)->DCMfilename().isEmpty(); }, 15s)) << "no first image";
    EXPECT_EQ(v.dView(1)->DCMfilename().toStdString().rfind(w.pf.Box().string() + "/" + uid + "/", 0), 0u);
    // Whole now: the row shows the local mark.
    EXPECT_EQ(statusPicture(0), localMark);
    v.hide();
    QApplication::processEvents();

    // A new search finds it whole: local, and it opens without a job.
    ExpectWholeAndLocal(w, "Partial*");
}

// A node that gives no count of a study's objects (dcmqrscp): a retrieve cut off when the store
// server ends part way leaves the study unfinished; its row is not shown local, and the next
// open, with the server back, fetches it whole.
TEST(OpenStudies, RetrieveCutOffByTheServerIsCompletedByTheNextOpen) {
    TProgramFolder maker("b50cut");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.50.2";
    const auto files = maker.MakeStudy(uid, "ACC51", {{uid + ".1", "1", "axial", "1", 40}, {uid + ".2", "2", "coronal", "1", 40}},
                                       "Cut^Off");
    ASSERT_EQ(files.size(), 80u);
    Workstation w({files});
    ASSERT_TRUE(w.Start());
    w.SetMode(kRetrieveThenShow);
    auto localCount = [&] { return w.LocalCount(uid); };
    auto received = [&] {
        size_t n = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(w.pf.Box(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            n += it->path().extension() == ".dcm";
        return n;
    };
    const QImage localMark = LocalMark(w);
    auto statusPicture = [&](int row) { return StatusPicture(w, row); };
    w.SearchNode("Cut*");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    EXPECT_TRUE(w.C().StudyList[0].NumberOfStudyRelatedInstances.empty()) << "dcmqrscp gives no count";

    // The store server ends as soon as the first objects are in.
    const uint16_t serverPort = w.server->port();
    QTimer cutter;
    QObject::connect(&cutter, &QTimer::timeout, [&] {
        if (received() == 0) return;
        cutter.stop();
        w.server->stop();
    });
    cutter.start(2);
    w.DoubleClick(0);
    cutter.stop();
    if (w.form->ViewerForm) w.form->ViewerForm->hide();
    QApplication::processEvents();
    const size_t first = localCount();
    ASSERT_LT(first, 80u) << "the retrieve was done before the server ended";
    EXPECT_EQ(w.LastHistoryRow()[1], "RETRIEVE");
    EXPECT_NE(w.LastHistoryRow()[5], "Success");
    const std::string unfinished = Slurp(w.pf.Database() / core::kUnfinishedRetrievesName);
    EXPECT_EQ(unfinished, uid + "\tNODEA\n");  // with the node it is fetched from

    // Searched again, the study is not passed off as local although the index holds part of it.
    w.SearchNode("Cut*");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    EXPECT_FALSE(w.C().StudyList[0].Local);
    EXPECT_NE(statusPicture(0), localMark);

    // The server back on its port (the workstation's watch starts it again from its settings, or
    // else the test does): the next open fetches the study whole.
    auto answers = [&] {
        return platform::runProcess({"echoscu", "-aec", "ZELK", "127.0.0.1", std::to_string(serverPort)}, 5s).exitCode == 0;
    };
    if (!WaitUntil(answers, 10s)) {
        w.server = w.pf.StartServer(serverPort);
        ASSERT_EQ(w.server->port(), serverPort) << "the port was taken meanwhile";
    }
    const int rows = w.History()->RowCount();
    w.DoubleClick(0);
    ASSERT_EQ(w.History()->RowCount(), rows + 1) << "no retrieve for the cut-off study";
    EXPECT_EQ(w.LastHistoryRow()[5], "Success");
    EXPECT_TRUE(WaitUntil([&] { return localCount() == 80u; }, 20s)) << localCount();
    EXPECT_FALSE(fs::exists(w.pf.Database() / core::kUnfinishedRetrievesName));
    EXPECT_EQ(statusPicture(0), localMark);
    viewer::TViewerForm& v = *w.form->ViewerForm;
    EXPECT_TRUE(v.isVisible());
    v.hide();
    QApplication::processEvents();

    // Whole now: a new search lists it local and it opens without a job.
    ExpectWholeAndLocal(w, "Cut*");
}

// The three retrieve modes and AlwaysReload, each from the network tab of one workstation.
TEST(OpenStudies, RetrieveModesAndAlwaysReload) {
    TProgramFolder maker("b32mk");
    const std::string a = "1.2.826.0.1.3680043.2.1143.32.11", b = "1.2.826.0.1.3680043.2.1143.32.12";
    const auto fa = maker.MakeStudy(a, "A1", {{a + ".1", "1", "s", "1", 2}}, "Mode^Ann");
    const auto fb = maker.MakeStudy(b, "B1", {{b + ".1", "1", "s", "1", 2}, {b + ".2", "2", "t", "1", 1}}, "Mode^Bob");
    Workstation w({fa, fb});
    ASSERT_TRUE(w.Start());
    viewer::TViewerForm& v = *w.form->ViewerForm;

    // JustRetrieve on the network tab: the job runs, the viewer stays closed, the button says so.
    w.SetMode(kJustRetrieve);
    w.SearchNode("Mode^Ann");
    EXPECT_EQ(w.form->BitBtn1->text(), "Retrieve");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    w.DoubleClick(0);
    EXPECT_TRUE(w.ArrivesInIndex(a));
    EXPECT_FALSE(v.isVisible());
    // ... on the local tab it opens.
    w.SearchLocal();
    EXPECT_NE(w.form->BitBtn1->text(), "Retrieve");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    w.DoubleClick(0);
    EXPECT_TRUE(v.isVisible());
    v.hide();
    QApplication::processEvents();

    // RetrieveAndShow: the viewer shows at once, no busy panel, and the job goes on behind it.
    w.SetMode(kRetrieveAndShow);
    w.SearchNode("Mode^Bob");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    bool panelSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { panelSeen |= w.form->ProcessPanel->isVisible(); });
    watch.start(2);
    w.DoubleClick(0);
    EXPECT_TRUE(v.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return core::JobList().Count() == 0; }, 30s));
    watch.stop();
    EXPECT_FALSE(panelSeen);
    EXPECT_TRUE(w.ArrivesInIndex(b));
    EXPECT_TRUE(WaitUntil([&] { return !v.dView(1)->DCMfilename().isEmpty(); }, 15s));
    v.hide();
    QApplication::processEvents();

    // A local study is not fetched again: no job at all, the viewer opens it ... unless
    // AlwaysReload is set.
    w.SetMode(kRetrieveThenShow);
    for (bool reload : {false, true}) {
        w.form->Settings.AlwaysReload = reload;
        w.SearchNode("Mode^Bob");
        ASSERT_EQ(w.C().Model->rowCount(), 1);
        ASSERT_TRUE(w.C().StudyList[0].Local);
        const int rows = w.History()->RowCount();
        w.DoubleClick(0);
        EXPECT_TRUE(v.isVisible()) << reload;
        const auto row = w.LastHistoryRow();
        if (reload) {
            EXPECT_EQ(w.History()->RowCount(), rows + 1);
            EXPECT_EQ(row[1], "RETRIEVE");
            EXPECT_EQ(row[3], "2");  // moves counted
            EXPECT_EQ(row[5], "Success");
        } else {
            EXPECT_EQ(w.History()->RowCount(), rows) << "a job was made for a local study";
        }
        v.hide();
        QApplication::processEvents();
    }
}

// The job monitor ends a running retrieve: the status line and the history row say so.
TEST(OpenStudies, AbortThroughTheJobMonitor) {
    TProgramFolder maker("b32mk");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.21";
    const auto files = maker.MakeStudy(uid, "AB", viewer::testing::CtThreeSeries(uid), "Abort^Me");
    Workstation w({files});
    ASSERT_TRUE(w.Start());
    w.SetMode(kRetrieveThenShow);
    w.SearchNode("Abort*");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    // When the job has counted its requests and sets the gauge, the user ends it in the monitor.
    auto* grid = w.log->findChild<controls::TPubStrGrid*>("ActiveThreads");
    auto* term = w.log->findChild<QPushButton*>("TerminateBtn");
    w.log->ConfirmTerminate = [](const QString&) { return true; };
    bool aborted = false;
    QObject::connect(w.form->ProcessGauge, &QProgressBar::valueChanged, [&](int value) {
        if (value != 0 || w.form->ProcessGauge->maximum() <= 0 || aborted) return;
        w.log->RefreshJobs();
        for (int r = 1; r < grid->RowCount(); ++r)
            if (grid->Cells(1, r) == "RETRIEVE") {
                bool can = true;
                grid->OnSelectCell(grid, 0, r, can);
            }
        w.log->RefreshJobs();
        QTest::mouseClick(term, Qt::LeftButton);
        aborted = true;
    });
    w.DoubleClick(0);
    ASSERT_TRUE(aborted);
    EXPECT_TRUE(StatusIs(w.Status(), ": Retrieve from QRSCP aborted. Not all tasks could be processed.")) << w.Status();
    const auto row = w.LastHistoryRow();
    EXPECT_EQ(row[1], "RETRIEVE");
    EXPECT_EQ(row[3], "3");
    EXPECT_EQ(row[4], "0");
    EXPECT_EQ(row[5], "Aborted");
    EXPECT_FALSE(w.InIndex(uid));
}

// Two studies in the viewer, two more opened with append: four tabs, the new ones after.
TEST(OpenStudies, AppendTwoToTwoGivesFourTabs) {
    TProgramFolder maker("b32mk");
    std::vector<std::vector<fs::path>> studies;
    std::vector<std::string> uids;
    for (int i = 1; i <= 4; ++i) {
        const std::string uid = "1.2.826.0.1.3680043.2.1143.32.3" + std::to_string(i);
        uids.push_back(uid);
        studies.push_back(maker.MakeStudy(uid, "AP" + std::to_string(i), {{uid + ".1", "1", "s", "1", 1}},
                                          "Append^P" + std::to_string(i)));
    }
    Workstation w({});
    ASSERT_TRUE(w.Start());
    for (const auto& s : studies) maker.Send(w.server->port(), s);
    ASSERT_TRUE(WaitUntil([&] { return w.InIndex(uids[3]); }, 20s));
    viewer::TViewerForm& v = *w.form->ViewerForm;
    TBrowserViewerHost& host = *w.form->ViewerHost();

    auto openNames = [&](const std::string& a, const std::string& b, bool append) {
        w.SearchLocal();
        w.form->AddToList = append;  // the append byte of an open request
        ASSERT_EQ(w.C().Model->rowCount(), 4);
        for (size_t i = 0; i + 1 < w.C().StudyList.size(); ++i) {
            const auto& n = w.C().StudyList[i].PatientName;
            if (n.find(a) != std::string::npos || n.find(b) != std::string::npos)
                w.C().Model->CheckStudy(i, core::kSelectStudy, false);
        }
        QTest::mouseClick(w.form->BitBtn1, Qt::LeftButton);
    };
    openNames("P1", "P2", false);
    EXPECT_EQ(v.TabControl1->TabCount(), 2);
    ASSERT_EQ(host.ViewerTabs().size(), 2u);
    openNames("P3", "P4", true);
    EXPECT_FALSE(w.form->AddToList);
    const auto tabs = host.ViewerTabs();
    ASSERT_EQ(tabs.size(), 4u);
    const auto studiesNow = host.ViewerStudies()->snapshot();
    std::vector<std::string> names;
    for (const auto& t : tabs) names.push_back(studiesNow[std::stoul(t)].PatientName);
    EXPECT_NE(names[0].find("P1"), std::string::npos);
    EXPECT_NE(names[1].find("P2"), std::string::npos);
    EXPECT_NE(names[2].find("P3"), std::string::npos);
    EXPECT_NE(names[3].find("P4"), std::string::npos);
    EXPECT_TRUE(studiesNow.back().StudyInstanceUID.empty());  // the spare entry stays last
    EXPECT_EQ(v.TabControl1->TabCount(), 4);
}

// The tool column follows the tab: off on the file-system tab, on elsewhere; a button whose
// Tag is 1 does nothing.
TEST(OpenStudies, ToolButtonsFollowTheTab) {
    Workstation w({});
    ASSERT_TRUE(w.Start());
    QPushButton* tools[] = {w.form->BitBtn10, w.form->BitBtn2, w.form->BitBtn3, w.form->BitBtn4};
    w.form->PControl->setCurrentWidget(w.form->FSTab);
    for (QPushButton* b : tools) EXPECT_EQ(b->property("Tag").toInt(), 1) << b->objectName().toStdString();
    w.form->PControl->setCurrentWidget(w.form->IBTab);
    for (QPushButton* b : tools) EXPECT_EQ(b->property("Tag").toInt(), 0) << b->objectName().toStdString();
    w.SetMode(kJustRetrieve);
    w.form->PControl->setCurrentWidget(w.form->FSTab);
    EXPECT_EQ(w.form->BitBtn1->text(), "Load In");
    w.form->PControl->setCurrentWidget(w.form->NetTab);
    EXPECT_EQ(w.form->BitBtn1->text(), "Retrieve");
    // Nothing selected: the open does nothing.
    QTest::mouseClick(w.form->BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(w.form->ViewerForm->isVisible());
    EXPECT_EQ(core::JobList().Count(), 0u);
}

// The file-system tab listing one study of a folder (series uid.1, checked) made of the files.
static void ListFolderStudy(Workstation& w, const std::string& uid, const std::string& patient,
                            const std::vector<fs::path>& files) {
    w.form->PControl->setCurrentWidget(w.form->FSTab);
    core::TStudyInfo st;
    st.StudyInstanceUID = uid;
    st.PatientName = patient;
    st.Source = "Filesystem";
    st.Selection = core::kSelectStudy;
    core::TSeriesInfo se;
    se.SeriesInstanceUID = uid + ".1";
    se.Selected = true;
    for (const auto& f : files) {
        core::TImageInfo im;
        im.FileName = f.string();
        se.Images.push_back(im);
    }
    se.Images.emplace_back();
    st.Series = {se, core::TSeriesInfo{}};
    w.C().Model->BeginListChange();
    w.C().StudyList = {st, core::TStudyInfo{}};
    w.C().Model->EndListChange();
}

// Studies of a folder, in a German installation: the open registers their files into the index
// while the busy panel says so in German; with "delete after import" a file goes only when its
// registration succeeded (a cut file stays where it was).
TEST(OpenStudies, FolderStudiesAreRegisteredAndOnlyRegisteredFilesDeleted) {
    TProgramFolder maker("b32mk");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.41";
    auto files = maker.MakeStudy(uid, "FS", {{uid + ".1", "1", "s", "1", 3}}, "Folder^Files");
    // The second file is cut in its pixel data: it cannot be registered.
    fs::resize_file(files[1], 300);
    Workstation w({});
    Spit(w.pf.Root() / "custom.ini", Slurp(VARKON_SOURCE_DIR "/Lang/DE.ini"));  // a German installation
    ASSERT_TRUE(w.Start());
    w.SetMode(kJustRetrieve);
    ListFolderStudy(w, uid, "Folder, Files", files);
    w.O().DeleteAfterRegistration = [] { return true; };
    PaintedTexts panel(w.form->StaticText1);
    QTest::mouseClick(w.form->BitBtn1, Qt::LeftButton);
    EXPECT_EQ(panel.Seen(), "Wird geladen...");  // the busy panel, in German
    EXPECT_FALSE(w.form->ViewerForm->isVisible());  // JustRetrieve: registered only
    EXPECT_TRUE(w.ArrivesInIndex(uid));
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(files[1]));  // not registered: kept
    EXPECT_FALSE(fs::exists(files[2]));
    EXPECT_EQ(w.O().MediumFileList.size(), 3u);
    EXPECT_TRUE(fs::exists(w.pf.Box() / uid / (uid + ".1") / (uid + ".1.1.dcm")));
    const auto lines = w.log->Lines();
    int ok = 0, failed = 0;
    for (const auto& l : lines) {
        ok += l.find("Re-import modified file") != std::string::npos && l.find("successful.") != std::string::npos;
        failed += l.find("Re-import modified file " + files[1].string() + " into database failed.") != std::string::npos;
    }
    EXPECT_EQ(ok, 2);
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(w.form->ProcessPanel->isVisible());
}

// The program's close while a folder's study of 300 objects is imported (the main window's close,
// handed over from a timer as the window manager's and the signal's watches hand it over): the
// import stops between two runs of objects, the viewer is not shown, and the record names the
// folder and as many objects filed as the index holds.
TEST(OpenStudies, ACloseDuringAFolderImportCutsItBetweenRunsOfObjects) {
    constexpr int kObjects = 300;
    TProgramFolder maker("b32mk");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.42";
    const auto files = maker.MakeStudy(uid, "FC", {{uid + ".1", "1", "s", "1", kObjects}}, "Folder^Cut");
    Workstation w({});
    ASSERT_TRUE(w.Start());
    w.SetMode(kRetrieveThenShow);
    ListFolderStudy(w, uid, "Folder, Cut", files);
    const fs::path journal = w.pf.Root() / "RunningJobs.txt";
    const std::string of = " of " + std::to_string(kObjects) + " objects filed";
    // The objects the record says were filed (-1: no such record).
    auto filed = [&] {
        const std::string text = Slurp(journal);
        const size_t at = text.find(of);
        size_t from = at;
        while (at != std::string::npos && from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
        return at == std::string::npos || from == at ? -1 : std::stoi(text.substr(from, at - from));
    };
    // The program's main window: its close ends the record's run, as the program's does.
    struct MainWindow : QWidget {
        void closeEvent(QCloseEvent* e) override {
            core::CloseJobJournal();
            e->accept();
        }
    } main;
    core::SetProgramWindow(&main);
    main.show();
    bool closing = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (closing || filed() < 1) return;
        closing = true;
        QTimer::singleShot(0, &main, [&main] { main.close(); });
    });
    watch.start(0);
    QTest::mouseClick(w.form->BitBtn1, Qt::LeftButton);
    watch.stop();

    ASSERT_TRUE(closing) << "the close was not heard while the objects were filed";
    EXPECT_FALSE(w.form->ViewerForm->isVisible()) << "the viewer showed a cut import";
    const int done = filed();
    EXPECT_GE(done, 1);
    EXPECT_LT(done, kObjects) << "the import went on after the close";
    core::TpacsDatabaseClass db;
    db.OpenDatabaseFiles(w.pf.Database().string() + "/");
    ASSERT_TRUE(db.SetStudyInstanceUID(uid));
    ASSERT_TRUE(db.GetStudyImageFiles());
    EXPECT_EQ(int(db.StudyFiles.size()), done);
    const auto cut = core::TakeCutJobs(journal.string());
    ASSERT_EQ(cut.size(), 1u);
    const std::string head = "import of " + std::to_string(kObjects) + " objects from " + files[0].parent_path().string() +
                             " into study " + uid + " (patient \"Folder, Cut\"), started ";
    EXPECT_EQ(cut[0].rfind(head, 0), 0u) << cut[0];
    const std::string tail = ": " + std::to_string(done) + of;
    EXPECT_EQ(cut[0].substr(cut[0].size() - std::min(cut[0].size(), tail.size())), tail) << cut[0];
    core::SetProgramWindow(nullptr);
}

// The program's close while a folder of 600 objects is listed on the file-system tab (the main
// window's close handed over from a timer, as the watches hand it over): the listing stops at the
// next step of its gauge instead of reading every file first, so the close is not kept waiting.
TEST(OpenStudies, ACloseWhileAFolderIsListedStopsTheListing) {
    constexpr int kObjects = 600;
    TProgramFolder maker("b32ls");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.32.43";
    maker.MakeStudy(uid, "FL", {{uid + ".1", "1", "s", "1", kObjects}}, "Folder^List");
    Workstation w({});
    ASSERT_TRUE(w.Start());
    w.folderDialogCloser.stop();
    struct MainWindow : QWidget {
        void closeEvent(QCloseEvent* e) override {
            core::CloseJobJournal();
            e->accept();
        }
    } main;
    core::TJobJournal journal;
    journal.File = (w.pf.Root() / "RunningJobs.txt").string();
    core::SetJobJournal(journal);
    core::SetProgramWindow(&main);
    main.show();
    bool closing = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (closing || w.form->ProcessGauge->value() < 100) return;
        closing = true;
        QTimer::singleShot(0, &main, [&main] { main.close(); });
    });
    watch.start(0);
    OnModal("ImportSelectDirDialog", [&](QWidget* shown) {
        auto* d = static_cast<TImportSelectDirDialog*>(shown);
        d->SelectFolder(maker.Objects().string());
        QTest::mouseClick(d->Button1, Qt::LeftButton);
    });
    w.form->PControl->setCurrentWidget(w.form->FSTab);
    size_t listed = 0;
    const bool ended = WaitUntil([&] {
        const auto& list = w.C().StudyList;
        listed = 0;
        for (const auto& st : list)
            for (const auto& se : st.Series)
                for (const auto& im : se.Images) listed += !im.FileName.empty();
        return closing && listed > 0 && !w.form->ProcessPanel->isVisible();
    }, 60s);
    watch.stop();
    core::SetProgramWindow(nullptr);
    core::SetJobJournal({});
    ASSERT_TRUE(closing) << "the close did not come while the folder was listed";
    ASSERT_TRUE(ended) << "the listing did not end";
    EXPECT_LT(listed, size_t(kObjects)) << "the listing read every file after the close";
    EXPECT_GE(listed, 100u);
}

// As a person does it: one click on a study's check box checks the whole study (a second one
// unchecks it); the mixed state comes only from its series; the Viewer button then retrieves the
// study from the node and shows it. With nothing checked the button says so and starts nothing.
TEST(OpenStudies, OneClickOnTheCheckBoxThenTheViewerButton) {
    TProgramFolder maker("b48mk");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.48.1";
    const auto files = maker.MakeStudy(uid, "ACC481", viewer::testing::CtThreeSeries(uid), "Click^Once");
    Workstation w({files});
    ASSERT_TRUE(w.Start());
    QtDialogs dialogs;
    w.SetMode(kRetrieveThenShow);
    w.SearchNode("Click*");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    QTreeView* t = w.form->StudyInfoTree;
    const QModelIndex study = w.C().Model->index(0, 0);
    auto shown = [&](const QModelIndex& i) { return Qt::CheckState(i.data(Qt::CheckStateRole).toInt()); };
    auto click = [&](const QModelIndex& i) {
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, CheckIndicatorRect(t, i).center());
    };
    click(study);
    EXPECT_EQ(shown(study), Qt::Checked);
    click(study);
    EXPECT_EQ(shown(study), Qt::Unchecked);
    // The series (asked from the node on expanding): one of three checked is the mixed state; a
    // click on the study's box then checks it whole.
    t->expand(study);
    ASSERT_TRUE(WaitUntil([&] { return w.C().Model->rowCount(study) == 4; }, 10s));  // caption + 3 series
    const QModelIndex series = w.C().Model->index(1, 0, study);
    click(series);
    EXPECT_EQ(shown(series), Qt::Checked);
    EXPECT_EQ(shown(study), Qt::PartiallyChecked);
    click(study);
    EXPECT_EQ(shown(study), Qt::Checked);
    for (int r = 1; r < 4; ++r) EXPECT_EQ(shown(w.C().Model->index(r, 0, study)), Qt::Checked) << r;

    ModalScript script;
    QTest::mouseClick(w.form->BitBtn1, Qt::LeftButton);  // returns with the study fetched and shown
    EXPECT_TRUE(script.Shown.empty());
    EXPECT_TRUE(w.InIndex(uid));
    EXPECT_TRUE(StatusIs(w.Status(), ": Retrieve from QRSCP finished successfully")) << w.Status();
    const auto row = w.LastHistoryRow();
    EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.end()),
              (std::vector<std::string>{"RETRIEVE", "QRSCP", "3", "3", "Success"}));
    viewer::TViewerForm& v = *w.form->ViewerForm;
    ASSERT_TRUE(v.isVisible());
    EXPECT_EQ(v.TabControl1->TabCount(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !v.dView(1)->DCMfilename().isEmpty(); }, 15s)) << "no first image";
    EXPECT_EQ(v.dView(1)->DCMfilename().toStdString().rfind(w.pf.Box().string() + "/" + uid + "/", 0), 0u);
    // The viewer is in front and has the keys, also when opened again behind the browser.
    EXPECT_EQ(QApplication::activeWindow(), &v);
    w.form->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == w.form.get(); }, 5s));
    click(w.C().Model->index(0, 0));
    QTest::mouseClick(w.form->BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &v; }, 5s));

    // Nothing checked: the button says so; no job, no new history row.
    const int rows = w.History()->RowCount();
    script.ThenInformation();
    QTest::mouseClick(w.form->BitBtn1, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 10s));
    EXPECT_EQ(script.Shown, std::vector<std::string>{kNothingSelected});
    EXPECT_EQ(w.History()->RowCount(), rows);
    EXPECT_EQ(core::JobList().Count(), 0u);
}

// Ticked nodes that give no studies beside one that answers (dcmqrscp): a closed port, a peer
// that refuses every association (storescp --refuse) and the archive called by a title it does
// not know. The list shows what the answering node found, and beside the count the person reads
// for each node why it gave nothing, in the installation's language: what to check follows from it.
TEST(OpenStudies, ANodeThatGivesNoStudiesIsNamedWithItsCauseBesideWhatTheOthersFound) {
    TProgramFolder maker("b84dn");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.84.3.1";
    const auto files = maker.MakeStudy(uid, "DN", {{uid + ".1", "1", "s", "1", 2}}, "Down^Beside");
    varkon::testing::TempDir spool("b84rf");
    varkon::testing::DcmtkPeer refusing({"storescp", "--refuse", "-od", spool.str(), "{port}"});
    ASSERT_TRUE(refusing.running()) << refusing.output();
    const struct {
        const char* language;
        const char* shown;
        const char* end;  // what the last lines the person reads end with
    } cases[] = {
        {"EN.ini",
         "One study found. Nothing listens on the port of G\xC3\xB6rz: its studies are missing from the list. Check the "
         "port and whether its DICOM service runs. Refuser refused the association: its studies are missing from the "
         "list. Titled does not know the AE title it was called by: its studies are missing from the list. Check the "
         "node's AE title.",
         "the node's AE title."},
        {"DE.ini",
         "Eine Untersuchung gefunden. Am Port von G\xC3\xB6rz antwortet kein Dienst: seine Untersuchungen fehlen in der "
         "Liste. Pr\xC3\xBC" "fen Sie den Port und ob sein DICOM-Dienst l\xC3\xA4uft. Refuser hat die Verbindung abgelehnt: "
         "seine Untersuchungen fehlen in der Liste. Titled kennt den AE-Titel nicht, mit dem es gerufen wurde: seine "
         "Untersuchungen fehlen in der Liste. Pr\xC3\xBC" "fen Sie den AE-Titel des Knotens.",
         "den AE-Titel des Knotens."},
    };
    varkon::testing::ExpectOcrLanguages({"eng"});
    varkon::testing::TempDir shots("b84shot");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Workstation w({files});
        Spit(w.pf.Root() / "custom.ini", Slurp(fs::path(VARKON_SOURCE_DIR) / "Lang" / c.language));
        w.WriteNodes({{"G\xF6rz", "DOWN", varkon::testing::freePort()},
                      {"Titled", "NOSUCHAE", w.archive->port()},
                      {"Refuser", "STORESCP", refusing.port()},
                      {"NODEA", "QRSCP", w.archive->port()}});
        ASSERT_TRUE(w.Start());
        w.SearchNode("Down*");
        ASSERT_EQ(w.C().Model->rowCount(), 1);
        EXPECT_EQ(w.C().StudyList[0].StudyInstanceUID, uid);
        EXPECT_EQ(w.form->Label11->text(), QString::fromUtf8(c.shown));
        // What the person reads: the line wraps within the search panel, its end as shown too
        // (it was cut at the panel's edge after the first node's name).
        {
            QTest::qWait(100);  // the panel laid out anew, as it is before the person reads it
            const QImage shown = w.form->Label11->grab().toImage();
            const auto lines = varkon::testing::OcrLines(shown.scaled(shown.size() * 2, Qt::IgnoreAspectRatio,
                                                                      Qt::SmoothTransformation),
                                                         shots.path() / c.language, "eng");
            ASSERT_GE(lines.size(), 2u) << "the counter line does not wrap";
            const std::u32string last = lines[lines.size() - 2] + U" " + lines.back();
            const std::u32string end = QString::fromUtf8(c.end).toStdU32String();
            int letters = 0;
            for (char32_t ch : end) letters += ch != U' ' && ch != U',';
            EXPECT_GE(varkon::testing::LettersInOrder(end, last), letters - 2)
                << "read: " << QString::fromStdU32String(last).toStdString();
        }
        // Only the node that answers ticked: nothing more is said.
        for (int i = 0; i < 3; ++i) w.form->CheckListBox1->item(i)->setCheckState(Qt::Unchecked);
        w.form->RunSearch();
        ASSERT_EQ(w.C().Model->rowCount(), 1);
        EXPECT_EQ(w.form->Label11->text().toStdString(), std::string(c.shown).substr(0, std::string(c.shown).find('.')));
    }
}

// A node that stops answering (its dcmqrscp held) while it is searched beside one that answers:
// the window shows which node it waits for, Esc (and another time Cancel) leaves the wait, the
// list shows what the answering node found and the counter names the other as not answering.
// Once the node answers again, both are listed in the order of the node list.
TEST(OpenStudies, ASearchWaitingForANodeThatDoesNotAnswerCanBeLeft) {
    ::setenv("VARKON_NET_TIMEOUT", "8", 1);
    TProgramFolder maker("b99wait");
    const std::string here = "1.2.826.0.1.3680043.2.1143.99.3.1", held = "1.2.826.0.1.3680043.2.1143.99.3.2";
    const auto hereFiles = maker.MakeStudy(here, "W1", {{here + ".1", "1", "s", "1", 1}}, "Wait^Answering");
    const auto heldFiles = maker.MakeStudy(held, "W2", {{held + ".1", "1", "s", "1", 1}}, "Wait^Held");
    Workstation w({hereFiles});
    TQrArchive still(w.server->port(), heldFiles);
    ASSERT_TRUE(still.ok());
    Spit(w.pf.Root() / "custom.ini", Slurp(fs::path(VARKON_SOURCE_DIR) / "Lang" / "EN.ini"));
    w.WriteNodes({{"NODEA", "QRSCP", w.archive->port()}, {"STILL", "QRSCP", still.port()}});
    ASSERT_TRUE(w.Start());
    w.form->PControl->setCurrentWidget(w.form->NetTab);
    for (int i = 0; i < w.form->CheckListBox1->count(); ++i) w.form->CheckListBox1->item(i)->setCheckState(Qt::Checked);
    w.form->Edit2->setText("Wait*");
    struct Continue {
        int pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } goOn{still.pid()};
    for (const bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape ? "Esc" : "Cancel");
        ASSERT_EQ(::kill(still.pid(), SIGSTOP), 0);
        std::string shown, title;
        bool left = false;
        OnModal("SearchWaitDialog", [&](QWidget* d) {
            shown = d->findChild<QLabel*>("WaitLine")->text().toStdString();
            title = d->windowTitle().toStdString();
            if (byEscape) QTest::keyClick(d, Qt::Key_Escape);
            else QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton);
            left = true;
        });
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(w.form->SearchAllBtn, Qt::LeftButton);
        EXPECT_TRUE(left) << "the wait was not shown";
        EXPECT_LT(t.elapsed(), 6000) << "the search held the window until the node timed out";
        EXPECT_EQ(shown, "Waiting for the answer of STILL ...");
        EXPECT_EQ(title, "Waiting");
        ASSERT_EQ(w.C().Model->rowCount(), 1);
        EXPECT_EQ(w.C().StudyList[0].StudyInstanceUID, here);
        EXPECT_EQ(w.form->Label11->text().toStdString(),
                  "One study found. STILL is not answering: its studies are missing from the list.");
        ::kill(still.pid(), SIGCONT);
        // The node left behind answers its association or times out on its own thread.
        QTest::qWait(500);
    }
    // Answering again: both studies, in the order of the node list, and nothing more said.
    w.form->RunSearch();
    ASSERT_EQ(w.C().Model->rowCount(), 2);
    EXPECT_EQ(w.C().StudyList[0].StudyInstanceUID, here);
    EXPECT_EQ(w.C().StudyList[1].StudyInstanceUID, held);
    EXPECT_EQ(w.form->Label11->text().toStdString().find("answer"), std::string::npos);
    ::unsetenv("VARKON_NET_TIMEOUT");
}

namespace {
// The next message box shown (within about 3 s): its text read as shown, then closed.
void ReadNextMessageBox(std::string* text, int triesLeft = 300) {
    QTimer::singleShot(10, [text, triesLeft] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            *text = box->text().toStdString();
            box->accept();
        } else if (triesLeft > 0) {
            ReadNextMessageBox(text, triesLeft - 1);
        }
    });
}
}  // namespace

// Every other wait of the windows for a node that stops answering (its DCMTK server held after
// it listens): expanding a found study's row, the node list's echo, the viewer's other studies of
// the patient and the worklist. Each shows the node awaited in the search's wait, Esc leaves it
// at once, and the person then reads the node named as not answering where that road speaks.
TEST(OpenStudies, EveryWaitForANodeThatDoesNotAnswerCanBeLeft) {
    ::setenv("VARKON_NET_TIMEOUT", "8", 1);
    TProgramFolder maker("b99rd");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.99.4.1";
    const auto files = maker.MakeStudy(uid, "R1", {{uid + ".1", "1", "s", "1", 1}}, "Wait^Rows",
                                       {{"(0010,0020)", "P99R"}});
    QtDialogs boxes;
    Workstation w({files});
    w.pf.Register(files);
    TQrArchive still(w.server->port(), files);
    ASSERT_TRUE(still.ok());
    varkon::testing::TempDir wl("b99wl");
    fs::create_directories(wl / "db" / "WLAE");
    std::ofstream(wl / "db" / "WLAE" / "lockfile") << "";
    varkon::testing::WriteWorklistEntry(wl / "db" / "WLAE" / "a.wl", {"ISO_IR 100", "Wait^Rows", "P99R", "19610703",
                                                                      "M", "ACC-99", uid, "Hand"});
    varkon::testing::DcmtkPeer wlm({"wlmscpfs", "-dfp", (wl / "db").string(), "{port}"});
    ASSERT_TRUE(wlm.running()) << wlm.output();
    Spit(w.pf.Root() / "custom.ini", Slurp(fs::path(VARKON_SOURCE_DIR) / "Lang" / "EN.ini"));
    w.WriteNodes({{"G\xF6rz", "QRSCP", still.port()}});  // the node list is 8-bit text
    ASSERT_TRUE(w.Start());
    w.form->Settings.WorklistServerIP = "127.0.0.1";
    w.form->Settings.WorklistServerPort = std::to_string(wlm.port());
    w.form->Settings.WorklistServerAET = "WLAE";
    struct Continue {
        std::vector<int> pids;
        ~Continue() {
            for (const int p : pids) ::kill(p, SIGCONT);
        }
    } goOn{{still.pid(), wlm.pid()}};

    // The study as the node lists it while it answers.
    w.SearchNode("Wait*");
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    // The viewer holds the local study, for its other studies.
    viewer::TViewerForm* v = nullptr;
    const std::string node = "G\xC3\xB6rz";  // as the person reads it
    const struct Road {
        const char* name;
        int pid;
        std::string awaited;
        std::function<void()> wait;           // what the person does
        std::function<std::string()> said;    // where the person reads, after leaving it, ...
        std::string expected;                  // ... this
    } roads[] = {
        {"expanding a study's row", still.pid(), node,
         [&] {
             QTreeView* tree = w.form->StudyInfoTree;
             tree->setFocus();
             QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(w.C().Model->index(0, 2)).center());
             QTest::keyClick(tree, Qt::Key_Right);
         },
         [&] { return w.form->Label11->text().toStdString(); }, "One study found. " + node + " is not answering."},
        {"the node list's echo", still.pid(), node,
         [&] {
             w.form->CheckListBox1->setCurrentRow(0);
             w.form->CheckNodesPopup->actions()[3]->trigger();
         },
         nullptr, node + " is not answering."},
        {"the viewer's other studies", still.pid(), node,
         [&] {
             w.SearchLocal();
             ASSERT_GE(w.Row(uid), 0);
             w.DoubleClick(w.Row(uid));
             v = w.form->ViewerForm;
             ASSERT_TRUE(WaitUntil([&] { return v && v->isVisible() && !v->dView(1)->DCMfilename().isEmpty(); }, 15s));
             const QRect tab = v->TabControl1->TabRect(0);
             v->TabControl1MouseMove(tab.left() + 20, tab.center().y());
             v->TabControl1MouseDown(Qt::LeftButton, tab.left() + 20, tab.center().y());
             ASSERT_TRUE(v->OtherStudiesRequest);
             QAction* entry = nullptr;
             for (QAction* a : w.form->TransferPopup->actions())
                 if (a->text() == QString::fromStdString(node)) entry = a;
             ASSERT_NE(entry, nullptr);
             entry->trigger();
             w.form->TransferPopup->hide();
         },
         [&] {
             auto* noData = v ? v->findChild<QLabel*>("NoDataLabel") : nullptr;
             return noData && noData->isVisible() ? noData->text().toStdString() : std::string("(no empty list shown)");
         },
         node + " is not answering."},
        {"the worklist", wlm.pid(), "WLAE",
         [&] {
             TWorklistBrowserForm* list = w.form->WorklistBrowserForm;
             ASSERT_NE(list, nullptr);
             list->show();
             list->PatIDEdit->setText("P99R");
             QTest::mouseClick(list->SearchBtn, Qt::LeftButton);
         },
         nullptr, "WLAE is not answering."},
    };
    std::string boxed;  // outlives the look for a box
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        ASSERT_EQ(::kill(road.pid, SIGSTOP), 0);
        std::string shown;
        boxed.clear();
        bool left = false;
        OnModal("SearchWaitDialog", [&](QWidget* d) {
            shown = d->findChild<QLabel*>("WaitLine")->text().toStdString();
            QTest::keyClick(d, Qt::Key_Escape);
            left = true;
            if (!road.said) ReadNextMessageBox(&boxed);
        });
        QElapsedTimer t;
        t.start();
        road.wait();
        EXPECT_TRUE(left) << "the wait was not shown";
        EXPECT_LT(t.elapsed(), 6000) << "the road held the window until the node timed out";
        EXPECT_EQ(shown, "Waiting for the answer of " + road.awaited + " ...");
        if (!road.said) WaitUntil([&] { return !boxed.empty(); }, 5s);  // the box said after the wait
        EXPECT_EQ(road.said ? road.said() : boxed, road.expected);
        ::kill(road.pid, SIGCONT);
        QTest::qWait(500);
    }
    if (v) v->hide();
    if (w.form->WorklistBrowserForm) w.form->WorklistBrowserForm->hide();
    ::unsetenv("VARKON_NET_TIMEOUT");
}

// A study whose retrieve was cut and whose node is not known any more (it left the node list):
// the local tab lists it without the local mark, and opening it shows what is there and says
// that only part of it is.
TEST(OpenStudies, APartialStudyWithoutItsNodeOpensAndIsSaidToBePartial) {
    TProgramFolder maker("b84pt");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.84.4.1";
    Workstation w({});
    w.pf.Register(maker.MakeStudy(uid, "PT", {{uid + ".1", "1", "s", "1", 3}}, "M\xFCller^Part",
                                             {{"(0008,0005)", "ISO_IR 100"}}));
    Spit(w.pf.Database() / core::kUnfinishedRetrievesName, uid + "\tGONE\n");
    ASSERT_TRUE(w.Start());
    w.SetMode(kRetrieveThenShow);
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    EXPECT_EQ(w.C().Model->CellImageIndex(w.C().Model->index(0, 1)), -1) << "shown as a whole local study";
    const size_t jobs = core::JobList().Count();
    w.DoubleClick(0);
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0], "Only part of the study of M\xC3\xBCller, Part is here: its retrieve was cut off. Search it on "
                             "its node to fetch the rest.");
    EXPECT_EQ(core::JobList().Count(), jobs) << "a retrieve from no node";
    EXPECT_TRUE(w.form->ViewerForm->isVisible());
}
