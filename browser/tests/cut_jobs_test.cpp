// A close during work (the close button, or SIGTERM, which closes the same way) does not wait
// for running jobs; the next start names the jobs it cut in the process log and on the status
// line, and a study whose retrieve was cut is not passed off as whole: its row has no local mark
// and opening it fetches it whole, from the node search and from the local list alike. Each job
// is named with its own studies only, each with the patient and the study date. Against real
// peers: a dcmqrscp node to retrieve from and a storescp to send to. A disc burn cut with them is
// named too, and the pages a print left in the spool are cleared; so is a film print to a DICOM
// printer (dcmprscp) that stopped answering.
#include "browser/tests/workstation_fixture.h"

#include <QAction>
#include <QMenu>
#include <QProgressBar>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "browser/forms/exchange_wiring.h"
#include "browser/transfer/study_actions.h"
#include "core/localdb/local_search.h"
#include "core/netjobs/net_job.h"
#include "index/dates.h"
#include "controls/widgets/pubstrgrid.h"
#include "exchange/import/import_dialogs.h"
#include "exchange/import/import_form.h"
#include "exchange/print/print_forms.h"
#include "platform/process.h"
#include "platform/testing/dcmprscp_peer.h"

namespace {

using namespace b32test;
using viewer::testing::TSeriesSpec;
using varkon::testing::filesBelow;

// The program's end after its close: what its jobs' threads still do goes with the process.
void EndProcess(Workstation& w) {
    for (const auto& job : core::JobList().Jobs()) {
        job->Aborted = true;
        job->Resume();
        job->WaitFor();
    }
    // A store server this run's watch started goes with the test's run (the next start finds
    // the test's own, or starts one).
    w.form->ServerWatch.Stop(std::chrono::seconds(5));
    if (w.form->ViewerForm) w.form->ViewerForm->hide();
    QApplication::processEvents();
    w.form.reset();
    w.log.reset();
}

// The next start in the same program folder.
bool StartAgain(Workstation& w) {
    w.NewForm();
    return w.Start();
}

// A start whose import can make objects of pictures (the picture and codec libraries beside it),
// with its record of running jobs open.
bool StartToImport(Workstation& w) {
    for (const char* lib : {"libolvet.so", "libcodec.so", "libj2k.so"}) {
        const fs::path from = fs::path(VARKON_BINARY_DIR) / "dist" / lib;
        if (fs::exists(from)) fs::copy_file(from, w.pf.Root() / lib, fs::copy_options::overwrite_existing);
    }
    if (!w.Start()) return false;
    // The start has opened its record of running jobs (a close before this start had closed it).
    return WaitUntil([] { return !core::WorkCutByClose(); }, 30s);
}

// n JPEG pictures, each its own colour, beside the program folder.
std::vector<std::string> PicturesToImport(Workstation& w, const std::string& prefix, int n) {
    const fs::path pictures = w.pf.Root().parent_path() / "pictures";
    fs::create_directories(pictures);
    std::vector<std::string> files;
    for (int i = 0; i < n; ++i) {
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(qRgb(20 + 7 * i, 90, 160));
        files.push_back((pictures / (prefix + std::to_string(100 + i) + ".jpg")).string());
        EXPECT_TRUE(img.save(QString::fromStdString(files.back()), "JPG"));
    }
    return files;
}

// The lines of the process log that name work cut off by the end of the program.
std::vector<std::string> NamedAsCut(Workstation& w) {
    std::vector<std::string> named;
    for (const auto& l : w.log->Lines())
        if (l.find("Cut off by the end of the program") != std::string::npos) named.push_back(l);
    return named;
}

}  // namespace

TEST(CutJobs, CloseDuringASendAndARetrieveIsNamedAtTheNextStart) {
    TProgramFolder maker("b74cut");
    const std::string fetched = "1.2.826.0.1.3680043.2.1143.74.2.1";
    std::vector<TSeriesSpec> series;
    for (int s = 1; s <= 4; ++s) series.push_back({fetched + "." + std::to_string(s), std::to_string(s), "s", "1", 25});
    const auto nodeFiles = maker.MakeStudy(fetched, "CUT1", series, "Cut^Retrieve");
    ASSERT_EQ(nodeFiles.size(), 100u);
    // A study of the node listed beside it and not asked for.
    const std::string other = "1.2.826.0.1.3680043.2.1143.74.2.3";
    const auto otherFiles = maker.MakeStudy(other, "CUT3", {{other + ".1", "1", "s", "1", 3}}, "Cut^Other");
    Workstation w({nodeFiles, otherFiles});
    const std::string sent = "1.2.826.0.1.3680043.2.1143.74.2.2";
    std::vector<TSeriesSpec> sendSeries;
    for (int s = 1; s <= 4; ++s) sendSeries.push_back({sent + "." + std::to_string(s), std::to_string(s), "s", "1", 25});
    w.pf.Register(w.pf.MakeStudy(sent, "CUT2", sendSeries, "Cut^Send", {{"(0008,0020)", "20230907"}}));
    varkon::testing::TempDir out("b74scp");
    varkon::testing::DcmtkPeer scp({"storescp", "-aet", "SCP", "-od", out.str(), "{port}"});
    ASSERT_TRUE(scp.running()) << scp.output();
    w.WriteNodes({{"NODEA", "QRSCP", w.archive->port()}, {"ARCHIVE", "SCP", scp.port()}});
    ASSERT_TRUE(w.Start());
    w.form->Settings.DicomMoveOnSeriesLevel = true;
    w.SetMode(kRetrieveAndShow);  // the viewer opens at once while the retrieve goes on

    // The jobs are held part way (the job monitor's Suspend), so that the close meets them working.
    auto holdAll = [] {
        for (const auto& j : core::JobList().Jobs()) j->Suspend();
        return core::JobList().Count();
    };
    // The retrieve: the node's study by a double click.
    w.SearchNode("Cut*");
    const int row = w.Row(fetched);
    ASSERT_GE(row, 0);
    ASSERT_GE(w.Row(other), 0);
    w.DoubleClick(row);
    ASSERT_TRUE(WaitUntil([&] { return w.LocalCount(fetched) > 0; }, 30s)) << "nothing arrived before the close";
    ASSERT_EQ(holdAll(), 1u) << "the retrieve is not running";

    // The send: the local study to the storescp, through the Transfer menu.
    w.SearchLocal();
    const int local = w.Row(sent);
    ASSERT_GE(local, 0);
    ASSERT_GE(w.Row(fetched), 0) << "the part fetched is listed beside it, not checked";
    w.C().Model->CheckStudy(local, core::kSelectStudy, false);
    w.form->Actions->BindTransferPopup();
    QAction* entry = w.form->TransferPopup->findChild<QAction*>("ARCHIVE");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    ASSERT_TRUE(WaitUntil([&] { return filesBelow(out.path()) > 0; }, 30s)) << "nothing sent before the close";
    ASSERT_EQ(holdAll(), 2u) << "the send is not running";
    QTest::qWait(300);

    // A disc burn under way, as the burn form lists it, and a printed page left in the spool.
    core::JobList().AddMedia("MEDIA CREATOR", {"[IMAPI]", "04:05:06", 0, nullptr});
    const fs::path spooled = w.pf.Root() / "Spooler" / "PrintOut2.bmp";
    Spit(spooled, std::string(1 << 20, 'B'));

    // The close, as the close button or SIGTERM gives it: no question, the jobs are not waited for.
    w.form->close();
    EXPECT_TRUE(w.messages.empty());
    EndProcess(w);
    core::JobList().RemoveMedia("MEDIA CREATOR");  // the burn went with the process
    const size_t partly = w.LocalCount(fetched);
    ASSERT_LT(partly, 100u) << "the retrieve ended before the close";
    ASSERT_LT(filesBelow(out.path()), 100u) << "the send ended before the close";

    // The next start names both jobs, with the node and the study.
    ASSERT_TRUE(StartAgain(w));
    const std::vector<std::string> named = NamedAsCut(w);
    ASSERT_EQ(named.size(), 3u);
    auto names = [&](const std::string& what, const std::string& uid) {
        for (const auto& l : named)
            if (l.find(what) != std::string::npos && l.find(uid) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(names("send to SCP at 127.0.0.1:" + std::to_string(scp.port()), sent)) << named[0] << "\n" << named[1];
    EXPECT_TRUE(names("retrieve from QRSCP at 127.0.0.1:" + std::to_string(w.archive->port()), fetched))
        << named[0] << "\n" << named[1];
    EXPECT_TRUE(names("disc burn on [IMAPI] (started 04:05:06)", ""));
    EXPECT_FALSE(fs::exists(spooled)) << "the spool's leftovers stay";
    EXPECT_NE(w.Status().find("3 jobs were cut off when the program last ended"), std::string::npos) << w.Status();
    // Each line names exactly the studies of its job: the one sent, the one retrieved (not the
    // other study the lists held), with the patient and the study date.
    auto studiesOf = [&](const std::string& what) {
        for (const auto& l : named)
            if (const size_t at = l.find(what); at != std::string::npos) return l.substr(l.find("): ", at) + 3);
        return std::string();
    };
    EXPECT_EQ(studiesOf("send to SCP"),
              "1 study: " + sent + " (patient \"Cut, Send\", study date " + core::ConvertDate("20230907", 2) + ")");
    EXPECT_EQ(studiesOf("retrieve from QRSCP"),
              "1 study: " + fetched + " (patient \"Cut, Retrieve\", study date " + core::ConvertDate("20240312", 2) + ")");
    // The cut retrieve's study: listed without the local mark although the index holds part, in
    // the node search and on the local tab, where the whole study beside it keeps its mark.
    w.SearchNode("Cut*");
    const int again = w.Row(fetched);
    ASSERT_GE(again, 0);
    EXPECT_FALSE(w.C().StudyList[size_t(again)].Local);
    auto statusPicture = [&](const std::string& uid) {
        return w.C().Model->CellImageIndex(w.C().Model->index(w.Row(uid), 1));
    };
    w.SearchLocal();
    ASSERT_GE(w.Row(fetched), 0);
    ASSERT_GE(w.Row(sent), 0);
    EXPECT_EQ(statusPicture(fetched), -1) << "the cut study shows the local mark";
    EXPECT_EQ(statusPicture(sent), 3);
    // Opened, it is fetched whole (once the store server answers: the one the test started, or
    // the one the workstation's watch started in its stead).
    const uint16_t serverPort = w.server->port();
    auto answers = [&] {
        return platform::runProcess({"echoscu", "-aec", "ZELK", "127.0.0.1", std::to_string(serverPort)}, 5s)
                   .exitCode == 0;
    };
    if (!WaitUntil(answers, 10s)) {
        w.server = w.pf.StartServer(serverPort);
        ASSERT_EQ(w.server->port(), serverPort) << "the port was taken meanwhile";
    }
    // Opened on the local tab, its rest is fetched from the node it came from.
    w.SetMode(kRetrieveThenShow);
    w.DoubleClick(w.Row(fetched));
    if (!WaitUntil([&] { return w.LocalCount(fetched) == 100u; }, 60s)) {
        std::string lines;
        for (const auto& l : w.log->Lines()) lines += l + "\n";
        ADD_FAILURE() << "not fetched whole: " << w.LocalCount(fetched) << " of 100; history "
                      << w.LastHistoryRow()[1] << " " << w.LastHistoryRow()[5] << "; log:\n" << lines;
    }
    EXPECT_TRUE(WaitUntil([&] { return core::UnfinishedRetrieves(w.pf.Database().string() + "/").empty(); }, 20s));
    EXPECT_TRUE(w.messages.empty()) << w.messages.front();
    w.SearchLocal();
    EXPECT_EQ(statusPicture(fetched), 3);
    w.SearchNode("Cut*");
    EXPECT_TRUE(w.C().StudyList[size_t(w.Row(fetched))].Local);

    // The jobs of this run ended: the start after it names none.
    ASSERT_TRUE(WaitUntil([&] { return core::JobList().Count() == 0; }, 60s));
    w.form->close();
    EndProcess(w);
    ASSERT_TRUE(StartAgain(w));
    for (const auto& l : w.log->Lines()) EXPECT_EQ(l.find("Cut off by the end of the program"), std::string::npos) << l;
}

// A film print to a DICOM printer that stopped answering (dcmprscp held): the program ends while
// the run waits on it (the person closes the main window while the run asks whether to try the
// printer again). The next start names the print, and the spool holds none of the pages an
// earlier print left there (kept by the setting that keeps them).
TEST(CutJobs, ADicomPrintRunningAtTheEndIsNamedAtTheNextStartAndTheSpoolCleared) {
    ::setenv("VARKON_NET_TIMEOUT", "4", 1);
    const std::string uid = "1.2.826.0.1.3680043.2.1143.84.6.1";
    Workstation w({});
    w.pf.Register(w.pf.MakeStudy(uid, "PRN", {{uid + ".1", "1", "a", "1", 2}}, "Cut^Print"));
    varkon::testing::DcmPrintPeer printer;
    ASSERT_TRUE(printer.running());
    Spit(w.pf.Root() / "Printer.txt", "|\r\n2|8\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n1|1|Film\r\n2|1|PRINTSCP\r\n"
                                      "3|1|127.0.0.1\r\n4|1|" + std::to_string(printer.port()) +
                                          "\r\n5|1|600 dpi\r\n6|1|bilinear\r\n7|1|black\r\n\r\n");
    ASSERT_TRUE(w.Start());
    w.form->Settings.DeleteSpooledPrintBitmaps = false;
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    w.DoubleClick(0);
    viewer::TViewerForm& v = *w.form->ViewerForm;
    ASSERT_TRUE(WaitUntil([&] { return v.getActViewer() && !v.getActViewer()->DCMfilename().isEmpty(); }, 20s));

    const fs::path spool = w.pf.Root() / "Spooler";
    const fs::path journal = w.pf.Root() / "RunningJobs.txt";
    auto spooled = [&] {
        std::vector<std::string> pages;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(spool, ec)) pages.push_back(e.path().filename().string());
        return pages;
    };
    exchange::TPrintPreviewForm* p = w.form->Exchange->PrintPreviewForm;
    std::vector<std::string> kept, asked;
    std::string recorded;
    bool closedDuringTheRun = false;
    OnModal("PrintPreviewForm", [&](QWidget*) {
        p->PrinterCombo->setCurrentIndex(p->PrinterCombo->findText("Film"));
        p->PrinterComboChange();
        // A print that the printer takes: its pages stay in the spool, as the setting asks.
        QTest::mouseClick(p->BitBtn1, Qt::LeftButton);
        kept = spooled();
        // The printer stops answering; the next print waits on it until the network time-out and
        // then asks whether to try again. While it asks, the person closes the main window.
        printer.hold(true);
        core::SetQuestionHook([&](const std::string&, const std::string& text) {
            asked.push_back(text);
            recorded = Slurp(journal);
            if (!closedDuringTheRun) {
                closedDuringTheRun = true;
                w.form->close();
            }
            return false;
        });
        QTest::mouseClick(p->BitBtn1, Qt::LeftButton);
        core::SetQuestionHook(nullptr);
        p->reject();
    });
    v.Action("Druckvorschau1")->trigger();
    EXPECT_NE(printer.output().find("N-ACTION"), std::string::npos) << "the first print did not reach the printer";
    EXPECT_FALSE(kept.empty()) << "the first print left no page in the spool";
    ASSERT_TRUE(closedDuringTheRun) << "the second print did not wait on the printer";
    EXPECT_EQ(asked.front(), "Association with printer failed, retry?");
    EXPECT_NE(recorded.find("print to Film, started "), std::string::npos) << recorded;
    EndProcess(w);
    printer.hold(false);

    // The next start names the print and clears the spool.
    ASSERT_TRUE(StartAgain(w));
    const std::vector<std::string> named = NamedAsCut(w);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0].find("Cut off by the end of the program: print to Film, started "), std::string::npos) << named[0];
    EXPECT_NE(w.Status().find("1 job was cut off when the program last ended"), std::string::npos) << w.Status();
    EXPECT_TRUE(spooled().empty()) << spooled().front();
    // Named once: the start after it names nothing.
    w.form->close();
    EndProcess(w);
    ASSERT_TRUE(StartAgain(w));
    for (const auto& l : w.log->Lines()) EXPECT_EQ(l.find("Cut off by the end of the program"), std::string::npos) << l;
}

// An import of 30 pictures into a new study, cut by the close part way (the person closes the main
// window while the objects are made): the import stops there and asks nothing more; the next start
// names it with its study, the patient and how many objects it had made, and the study it left
// part-made is listed without the local mark, where a study imported whole has it.
TEST(CutJobs, AnImportCutByTheCloseIsNamedAndItsStudyNotPassedOffAsWhole) {
    Workstation w({});
    ASSERT_TRUE(StartToImport(w));
    exchange::TImport2DcmForm* m = w.form->Exchange ? w.form->Exchange->Import2DcmForm : nullptr;
    ASSERT_NE(m, nullptr);
    auto picturesOf = [&](const std::string& prefix, int n) { return PicturesToImport(w, prefix, n); };
    const fs::path journal = w.pf.Root() / "RunningJobs.txt";
    std::vector<std::string> told;
    core::SetInformationHook([&told](const std::string& text) { told.push_back(text); });
    // A whole import first: it keeps its mark.
    std::string whole, cut, recorded;
    OnModal("Import2DcmForm", [&](QWidget*) {
        m->NameEdit->setText(QString::fromUtf8("Ganz, Jürgen"));
        m->PatIDEdit->setText("W-1");
        m->AddFiles(picturesOf("w", 2));
        OnModal("ImportInfoDialog", [&](QWidget* d) {
            whole = m->Run.LastImportStudyUID;
            QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        });
        QTest::mouseClick(m->Imp2DCMBtn, Qt::LeftButton);
        if (m->isVisible()) m->reject();
    });
    QTest::mouseClick(w.form->BitBtn4, Qt::LeftButton);
    auto logged = [&] {
        std::string lines;
        for (const auto& l : w.log->Lines()) lines += l + "\n";
        return lines;
    };
    ASSERT_FALSE(whole.empty()) << (told.empty() ? std::string("nothing said") : told.front()) << "; log:\n" << logged();

    bool asked = false;
    OnModal("Import2DcmForm", [&](QWidget*) {
        m->NameEdit->setText(QString::fromUtf8("Schnitt, Jürgen"));
        m->PatIDEdit->setText("C-30");
        m->AddFiles(picturesOf("c", 30));
        // Looked for only while the cut run lasts: the question does not come, and a look that
        // outlived the case would answer the next case's question in its stead.
        auto running = std::make_shared<bool>(true);
        varkon::testing::WhenShown(
            [running]() -> QWidget* {
                QWidget* d = *running ? QApplication::activeModalWidget() : nullptr;
                return d && d->objectName() == "ImportInfoDialog" ? d : nullptr;
            },
            [&asked](QWidget* d) {
                asked = true;
                QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton);
            });
        // The close comes while the sixth object is made.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (m->ProgressForm->ProgressBar1->value() < 5 || !w.form->isVisible()) return;
            cut = m->Run.LastImportStudyUID;
            w.form->close();
            recorded = Slurp(journal);
        });
        closer.start(1);
        QTest::mouseClick(m->Imp2DCMBtn, Qt::LeftButton);
        closer.stop();
        *running = false;
        m->reject();
    });
    QTest::mouseClick(w.form->BitBtn4, Qt::LeftButton);
    core::SetInformationHook(nullptr);
    ASSERT_FALSE(cut.empty()) << "the import ended before the close";
    EXPECT_FALSE(asked) << "the cut import asked what to do next";
    const size_t made = w.LocalCount(cut);
    EXPECT_GE(made, 5u);
    EXPECT_LT(made, 30u) << "the import went on after the close";
    EXPECT_NE(recorded.find("import of 30 pictures into study " + cut), std::string::npos) << recorded;
    EndProcess(w);

    ASSERT_TRUE(StartAgain(w));
    const std::vector<std::string> named = NamedAsCut(w);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0].find("Cut off by the end of the program: import of 30 pictures into study " + cut +
                            " (patient \"Schnitt, J\xC3\xBCrgen\"), started "),
              std::string::npos)
        << named[0];
    EXPECT_NE(named[0].find(": " + std::to_string(made) + " of 30 objects made"), std::string::npos) << named[0];
    w.SearchLocal();
    ASSERT_GE(w.Row(cut), 0);
    ASSERT_GE(w.Row(whole), 0);
    auto statusPicture = [&](const std::string& uid) { return w.C().Model->CellImageIndex(w.C().Model->index(w.Row(uid), 1)); };
    EXPECT_EQ(statusPicture(cut), -1) << "the part-made study shows the local mark";
    EXPECT_EQ(statusPicture(whole), 3);
    w.form->close();
    EndProcess(w);
}

// An import whose objects are all made, closed while it asks what to do next (the person closes
// the main window then): the import is whole, so the next start names nothing and lists its
// study with the local mark.
TEST(CutJobs, AnImportClosedWhileItAsksWhatNextIsWholeAndNotNamed) {
    Workstation w({});
    ASSERT_TRUE(StartToImport(w));
    exchange::TImport2DcmForm* m = w.form->Exchange ? w.form->Exchange->Import2DcmForm : nullptr;
    ASSERT_NE(m, nullptr);
    const fs::path journal = w.pf.Root() / "RunningJobs.txt";
    std::string uid, recorded;
    OnModal("Import2DcmForm", [&](QWidget*) {
        m->NameEdit->setText(QString::fromUtf8("Frage, J\xC3\xBCrgen"));
        m->PatIDEdit->setText("Q-3");
        m->AddFiles(PicturesToImport(w, "q", 3));
        OnModal("ImportInfoDialog", [&](QWidget* d) {
            uid = m->Run.LastImportStudyUID;
            w.form->close();
            recorded = Slurp(journal);
            QTest::mouseClick(d->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        });
        QTest::mouseClick(m->Imp2DCMBtn, Qt::LeftButton);
        if (m->isVisible()) m->reject();
    });
    QTest::mouseClick(w.form->BitBtn4, Qt::LeftButton);
    ASSERT_FALSE(uid.empty()) << "the import did not ask what next";
    EXPECT_EQ(recorded.find("import of 3 pictures"), std::string::npos) << "still running while it asked: " << recorded;
    EXPECT_EQ(w.LocalCount(uid), 3u);
    EndProcess(w);

    ASSERT_TRUE(StartAgain(w));
    const std::vector<std::string> named = NamedAsCut(w);
    EXPECT_TRUE(named.empty()) << named.front();
    w.SearchLocal();
    ASSERT_GE(w.Row(uid), 0);
    EXPECT_EQ(w.C().Model->CellImageIndex(w.C().Model->index(w.Row(uid), 1)), 3) << "the whole study lacks the local mark";
    w.form->close();
    EndProcess(w);
}

namespace {

// A peer that accepts every association it is asked for (each presentation context with its
// first transfer syntax) and then answers nothing: a C-STORE sent to it waits for an answer that
// never comes. Stops with the object.
class SilentStoreScp {
public:
    SilentStoreScp() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_, 8) != 0) return;
        socklen_t len = sizeof sa;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~SilentStoreScp() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : clients_) ::close(fd);
        if (listen_ >= 0) ::close(listen_);
    }
    uint16_t port() const { return port_; }
    // The bytes received after the associations were accepted (the requests left unanswered).
    size_t unanswered() const { return unanswered_; }
    int associations() const { return associations_; }

private:
    static bool ReadAll(int fd, uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    static void Put16(std::string& s, size_t v) { s += char(v >> 8), s += char(v & 0xFF); }
    static void Put32(std::string& s, size_t v) { Put16(s, v >> 16), Put16(s, v & 0xFFFF); }
    // The A-ASSOCIATE-AC for the request's variable items.
    static std::string Accept(const uint8_t* rq, size_t n) {
        std::string items;
        for (size_t at = 68; at + 4 <= n;) {
            const uint8_t type = rq[at];
            const size_t len = size_t(rq[at + 2]) << 8 | rq[at + 3];
            const uint8_t* v = rq + at + 4;
            if (at + 4 + len > n) break;
            if (type == 0x10) {
                items += std::string(reinterpret_cast<const char*>(rq + at), 4 + len);
            } else if (type == 0x20 && len >= 4) {
                std::string ts;
                for (size_t sub = 4; sub + 4 <= len;) {
                    const size_t sl = size_t(v[sub + 2]) << 8 | v[sub + 3];
                    if (v[sub] == 0x40 && ts.empty()) ts = std::string(reinterpret_cast<const char*>(v + sub + 4), sl);
                    sub += 4 + sl;
                }
                std::string pc;
                pc += char(v[0]), pc += '\0', pc += '\0', pc += '\0';  // ID, reserved, acceptance, reserved
                pc += char(0x40), pc += '\0';
                Put16(pc, ts.size());
                pc += ts;
                items += char(0x21), items += '\0';
                Put16(items, pc.size());
                items += pc;
            }
            at += 4 + len;
        }
        const std::string uid = "1.2.826.0.1.3680043.2.1143.84.9";
        std::string user;
        user += char(0x51), user += '\0';
        Put16(user, 4);
        Put32(user, 16384);
        user += char(0x52), user += '\0';
        Put16(user, uid.size());
        user += uid;
        items += char(0x50), items += '\0';
        Put16(items, user.size());
        items += user;
        std::string body(reinterpret_cast<const char*>(rq), 68);  // version, called and calling AE
        body += items;
        std::string pdu;
        pdu += char(0x02), pdu += '\0';
        Put32(pdu, body.size());
        return pdu + body;
    }
    void Serve() {
        std::vector<pollfd> fds;
        while (!stop_) {
            fds.assign(1, pollfd{listen_, POLLIN, 0});
            for (int fd : clients_) fds.push_back(pollfd{fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(listen_, nullptr, nullptr);
                if (fd < 0) continue;
                uint8_t head[6];
                std::vector<uint8_t> rq;
                if (ReadAll(fd, head, 6) && head[0] == 0x01) {
                    const size_t len = size_t(head[2]) << 24 | size_t(head[3]) << 16 | size_t(head[4]) << 8 | head[5];
                    rq.resize(len);
                    if (len < 1 << 20 && ReadAll(fd, rq.data(), len)) {
                        const std::string ac = Accept(rq.data(), len);
                        if (::send(fd, ac.data(), ac.size(), MSG_NOSIGNAL) == ssize_t(ac.size())) {
                            ++associations_;
                            clients_.push_back(fd);
                            continue;
                        }
                    }
                }
                ::close(fd);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                uint8_t buf[65536];
                const ssize_t got = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (got > 0) unanswered_ += size_t(got);
                else {
                    ::close(fds[i].fd);
                    clients_.erase(std::find(clients_.begin(), clients_.end(), fds[i].fd));
                }
            }
        }
    }
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> unanswered_{0};
    std::atomic<int> associations_{0};
    std::vector<int> clients_;
};

}  // namespace

// A send to a peer that accepts the association and never answers the C-STORE: while it hangs
// the job monitor shows it running with nothing processed yet; the network time-out (short
// here) ends it, and the status line, the history and the log say that it failed.
TEST(CutJobs, ASendThatIsNeverAnsweredRunsUntilTheTimeOutAndFails) {
    ::setenv("VARKON_NET_TIMEOUT", "4", 1);
    SilentStoreScp silent;
    ASSERT_NE(silent.port(), 0);
    Workstation w({});
    const std::string uid = "1.2.826.0.1.3680043.2.1143.84.5.1";
    w.pf.Register(w.pf.MakeStudy(uid, "SIL", {{uid + ".1", "1", "s", "1", 1}}, "Silent^Peer"));
    w.WriteNodes({{"QUIET", "QUIET", silent.port()}});
    ASSERT_TRUE(w.Start());
    w.SearchLocal();
    const int row = w.Row(uid);
    ASSERT_GE(row, 0);
    w.C().Model->CheckStudy(row, core::kSelectStudy, false);
    w.form->Actions->BindTransferPopup();
    QAction* entry = w.form->TransferPopup->findChild<QAction*>("QUIET");
    ASSERT_NE(entry, nullptr);
    const int rows = w.History()->RowCount();
    entry->trigger();
    ASSERT_TRUE(WaitUntil([&] { return silent.unanswered() > 0; }, 30s)) << "nothing was sent";
    ASSERT_EQ(core::JobList().Count(), 1u);

    // The monitor while the store waits: running, none of its one object processed. The count
    // shows from the job's second pass on (the first one counts what there is to do), and the
    // monitor refreshes on its own clock: the row is read once it shows both.
    auto* grid = w.log->findChild<controls::TPubStrGrid*>("ActiveThreads");
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] { return grid->RowCount() > 2 && !grid->Cells(4, 2).empty() && !grid->Cells(5, 2).empty(); }, 5s))
        << "processed: \"" << grid->Cells(4, 2) << "\", state: \"" << grid->Cells(5, 2) << "\"";
    EXPECT_EQ(grid->Cells(1, 2), "SEND");
    EXPECT_EQ(grid->Cells(4, 2), "0 (0%)");
    EXPECT_EQ(grid->Cells(5, 2), "running");

    // The time-out ends it as failed.
    ASSERT_TRUE(WaitUntil([&] { return core::JobList().Count() == 0; }, 60s)) << "the send still hangs";
    ASSERT_EQ(w.History()->RowCount(), rows + 1);
    const auto history = w.LastHistoryRow();
    EXPECT_EQ(history[1], "SEND");
    EXPECT_EQ(history[5], "Errors");
    EXPECT_NE(w.Status().find("Send job to AET QUIET failed"), std::string::npos) << w.Status();
    bool said = false;
    for (const auto& l : w.log->Lines()) said |= l.find("Task processed with errors") != std::string::npos;
    EXPECT_TRUE(said);
}

// The program's end after a close while a retrieve (dcmqrscp) and a send (storescp) run: the
// retrieve, held part way, ends during the end; the send is in a request its peer (held) answers
// only once the main window and the process log are deleted, and then ends with its log lines and
// completion due. Neither reaches a deleted window (the sanitizer of the test build would stop the
// run), neither changes the record of cut jobs after the close, and the next start names both.
TEST(CutJobs, JobsGoingOnThroughTheEndReachNoWindowAndStayNamed) {
    TProgramFolder maker("b99end");
    const std::string fetched = "1.2.826.0.1.3680043.2.1143.99.1.1";
    std::vector<TSeriesSpec> series;
    for (int s = 1; s <= 4; ++s) series.push_back({fetched + "." + std::to_string(s), std::to_string(s), "s", "1", 25});
    Workstation w({maker.MakeStudy(fetched, "END1", series, "End^Retrieve")});
    const std::string sent = "1.2.826.0.1.3680043.2.1143.99.1.2";
    std::vector<TSeriesSpec> sendSeries;
    for (int s = 1; s <= 4; ++s) sendSeries.push_back({sent + "." + std::to_string(s), std::to_string(s), "s", "1", 25});
    w.pf.Register(w.pf.MakeStudy(sent, "END2", sendSeries, "End^Send"));
    varkon::testing::TempDir out("b99scp");
    varkon::testing::DcmtkPeer scp({"storescp", "-aet", "SCP", "-od", out.str(), "{port}"});
    ASSERT_TRUE(scp.running()) << scp.output();
    w.WriteNodes({{"NODEA", "QRSCP", w.archive->port()}, {"ARCHIVE", "SCP", scp.port()}});
    ASSERT_TRUE(w.Start());
    w.form->Settings.DicomMoveOnSeriesLevel = true;
    w.SetMode(kRetrieveAndShow);
    // Each job held part way (the job monitor's Suspend) as soon as it has begun its work.
    auto holdOnce = [](bool begun) {
        if (begun)
            for (const auto& j : core::JobList().Jobs()) j->Suspend();
        return begun;
    };

    w.SearchNode("End*");
    ASSERT_GE(w.Row(fetched), 0);
    w.DoubleClick(w.Row(fetched));
    ASSERT_TRUE(WaitUntil([&] { return holdOnce(w.LocalCount(fetched) > 0); }, 30s)) << "nothing arrived before the close";
    w.SearchLocal();
    ASSERT_GE(w.Row(sent), 0);
    w.C().Model->CheckStudy(w.Row(sent), core::kSelectStudy, false);
    w.form->Actions->BindTransferPopup();
    QAction* entry = w.form->TransferPopup->findChild<QAction*>("ARCHIVE");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    // The send is kept in the middle of a request: the storescp stops answering (held) once the
    // first objects arrived, and goes on only after the program's end.
    struct Continue {
        int pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } goOn{scp.pid()};
    ASSERT_TRUE(WaitUntil([&] { return filesBelow(out.path()) > 0 && ::kill(scp.pid(), SIGSTOP) == 0; }, 30s))
        << "nothing sent before the close";
    auto jobs = core::JobList().Jobs();
    ASSERT_EQ(jobs.size(), 2u);
    QTest::qWait(300);
    const std::string journal = Slurp(w.pf.Root() / "RunningJobs.txt");

    w.form->ServerWatch.Stop(std::chrono::seconds(5));
    w.form->close();
    // The retrieve is let go as the close comes: it ends during the program's end. The send is
    // still in its request when the windows go; its peer answers after that, and the send logs its
    // end and posts its completion with events served, as a program still running does.
    std::shared_ptr<core::TdcmNetThrdClass> retrieve, send;
    for (const auto& j : jobs) (j->JobKind == core::kJobSend ? send : retrieve) = j;
    ASSERT_TRUE(retrieve && send);
    retrieve->Resume();
    EXPECT_FALSE(EndWindows(w.form.release(), w.log.release())) << "the send in its request was not seen running";
    EXPECT_TRUE(retrieve->Finished());
    ::kill(scp.pid(), SIGCONT);
    EXPECT_TRUE(WaitUntil([] { return core::WaitForJobThreads(std::chrono::milliseconds(0)); }, 60s)) << "a job still runs";
    QTest::qWait(200);
    for (const auto& j : jobs) EXPECT_TRUE(j->Finished());
    retrieve.reset();
    send.reset();
    jobs.clear();
    EXPECT_EQ(core::JobList().Count(), 0u);
    EXPECT_TRUE(w.messages.empty()) << w.messages.front();
    // The record of the cut jobs is as the close left it.
    EXPECT_EQ(Slurp(w.pf.Root() / "RunningJobs.txt"), journal);

    ASSERT_TRUE(StartAgain(w));
    size_t named = 0;
    for (const auto& l : w.log->Lines())
        if (l.find("Cut off by the end of the program") != std::string::npos)
            named += l.find(fetched) != std::string::npos || l.find(sent) != std::string::npos;
    EXPECT_EQ(named, 2u);
    // The cut retrieve's study is not passed off as whole.
    w.SearchLocal();
    ASSERT_GE(w.Row(fetched), 0);
    EXPECT_EQ(w.C().Model->CellImageIndex(w.C().Model->index(w.Row(fetched), 1)), -1);
}

// The program's end after a close that left a network search waiting for its node (held, as a
// node that does not answer): the search's thread is still inside the network library when the
// windows go, so the end is told that something still runs, and the process ends without the
// teardown that thread could run into. Once the node answers, the thread ends and is joined.
TEST(CutJobs, ASearchLeftByTheCloseKeepsTheProcessFromItsTeardown) {
    TProgramFolder maker("b99left");
    const std::string uid = "1.2.826.0.1.3680043.2.1143.99.3.1";
    Workstation w({maker.MakeStudy(uid, "LEFT1", {{uid + ".1", "1", "s", "1", 1}}, "Left^Search")});
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(varkon::core::EndNodeRequestThreads(std::chrono::milliseconds(0))) << "a search of an earlier case still asks its node";
    const int node = w.archive->pid();
    ASSERT_EQ(::kill(node, SIGSTOP), 0);
    struct Continue {
        int pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } goOn{node};
    // The person closes the program while the wait names the node: the close leaves the wait.
    bool waited = false;
    OnModal("SearchWaitDialog", [&](QWidget*) {
        waited = true;
        w.form->ServerWatch.Stop(std::chrono::seconds(5));
        w.form->close();
    });
    w.form->PControl->setCurrentWidget(w.form->NetTab);
    for (int i = 0; i < w.form->CheckListBox1->count(); ++i) w.form->CheckListBox1->item(i)->setCheckState(Qt::Checked);
    w.form->Edit2->setText("Left*");
    w.form->RunSearch();
    ASSERT_TRUE(waited) << "the wait for the node did not show";
    EXPECT_FALSE(w.form->isVisible());
    EXPECT_FALSE(EndWindows(w.form.release(), w.log.release())) << "the search asking its node was not seen running";
    ::kill(node, SIGCONT);
    EXPECT_TRUE(WaitUntil([] { return varkon::core::EndNodeRequestThreads(std::chrono::milliseconds(0)); }, 60s))
        << "the search's thread did not end once its node answered";
}
