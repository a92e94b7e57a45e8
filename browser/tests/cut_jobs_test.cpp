// A close during work (the close button, or SIGTERM, which closes the same way) does not wait
// for running jobs; the next start names the jobs it cut in the process log and on the status
// line, and a study whose retrieve was cut is not passed off as whole: its row has no local mark
// and opening it fetches it whole. Against real peers: a dcmqrscp node to retrieve from and a
// storescp to send to.
#include "browser/tests/workstation_fixture.h"

#include <QAction>
#include <QMenu>

#include "browser/transfer/study_actions.h"
#include "core/localdb/local_search.h"
#include "core/netjobs/net_job.h"
#include "platform/process.h"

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

}  // namespace

TEST(CutJobs, CloseDuringASendAndARetrieveIsNamedAtTheNextStart) {
    TProgramFolder maker("b74cut");
    const std::string fetched = "1.2.826.0.1.3680043.2.1143.74.2.1";
    std::vector<TSeriesSpec> series;
    for (int s = 1; s <= 4; ++s) series.push_back({fetched + "." + std::to_string(s), std::to_string(s), "s", "1", 25});
    const auto nodeFiles = maker.MakeStudy(fetched, "CUT1", series, "Cut^Retrieve");
    ASSERT_EQ(nodeFiles.size(), 100u);
    Workstation w({nodeFiles});
    const std::string sent = "1.2.826.0.1.3680043.2.1143.74.2.2";
    std::vector<TSeriesSpec> sendSeries;
    for (int s = 1; s <= 4; ++s) sendSeries.push_back({sent + "." + std::to_string(s), std::to_string(s), "s", "1", 25});
    w.pf.Register(w.pf.MakeStudy(sent, "CUT2", sendSeries, "Cut^Send"));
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
    w.DoubleClick(row);
    ASSERT_TRUE(WaitUntil([&] { return w.LocalCount(fetched) > 0; }, 30s)) << "nothing arrived before the close";
    ASSERT_EQ(holdAll(), 1u) << "the retrieve is not running";

    // The send: the local study to the storescp, through the Transfer menu.
    w.SearchLocal();
    const int local = w.Row(sent);
    ASSERT_GE(local, 0);
    w.C().Model->CheckStudy(local, core::kSelectStudy, false);
    w.form->Actions->BindTransferPopup();
    QAction* entry = w.form->TransferPopup->findChild<QAction*>("ARCHIVE");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    ASSERT_TRUE(WaitUntil([&] { return filesBelow(out.path()) > 0; }, 30s)) << "nothing sent before the close";
    ASSERT_EQ(holdAll(), 2u) << "the send is not running";
    QTest::qWait(300);

    // The close, as the close button or SIGTERM gives it: no question, the jobs are not waited for.
    w.form->close();
    EXPECT_TRUE(w.messages.empty());
    EndProcess(w);
    const size_t partly = w.LocalCount(fetched);
    ASSERT_LT(partly, 100u) << "the retrieve ended before the close";
    ASSERT_LT(filesBelow(out.path()), 100u) << "the send ended before the close";

    // The next start names both jobs, with the node and the study.
    ASSERT_TRUE(StartAgain(w));
    std::vector<std::string> named;
    for (const auto& l : w.log->Lines())
        if (l.find("Cut off by the end of the program") != std::string::npos) named.push_back(l);
    ASSERT_EQ(named.size(), 2u);
    auto names = [&](const std::string& what, const std::string& uid) {
        for (const auto& l : named)
            if (l.find(what) != std::string::npos && l.find(uid) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(names("send to SCP at 127.0.0.1:" + std::to_string(scp.port()), sent)) << named[0] << "\n" << named[1];
    EXPECT_TRUE(names("retrieve from QRSCP at 127.0.0.1:" + std::to_string(w.archive->port()), fetched))
        << named[0] << "\n" << named[1];
    EXPECT_NE(w.Status().find("2 jobs were cut off when the program last ended"), std::string::npos) << w.Status();
    // The cut retrieve's study: listed without the local mark although the index holds part.
    w.SearchNode("Cut*");
    const int again = w.Row(fetched);
    ASSERT_GE(again, 0);
    EXPECT_FALSE(w.C().StudyList[size_t(again)].Local);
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
    w.SetMode(kRetrieveThenShow);
    w.DoubleClick(again);
    if (!WaitUntil([&] { return w.LocalCount(fetched) == 100u; }, 60s)) {
        std::string lines;
        for (const auto& l : w.log->Lines()) lines += l + "\n";
        ADD_FAILURE() << "not fetched whole: " << w.LocalCount(fetched) << " of 100; history "
                      << w.LastHistoryRow()[1] << " " << w.LastHistoryRow()[5] << "; log:\n" << lines;
    }
    EXPECT_TRUE(WaitUntil([&] { return core::UnfinishedRetrieves(w.pf.Database().string() + "/").empty(); }, 20s));
    w.SearchNode("Cut*");
    EXPECT_TRUE(w.C().StudyList[size_t(w.Row(fetched))].Local);

    // The jobs of this run ended: the start after it names none.
    ASSERT_TRUE(WaitUntil([&] { return core::JobList().Count() == 0; }, 60s));
    w.form->close();
    EndProcess(w);
    ASSERT_TRUE(StartAgain(w));
    for (const auto& l : w.log->Lines()) EXPECT_EQ(l.find("Cut off by the end of the program"), std::string::npos) << l;
}
