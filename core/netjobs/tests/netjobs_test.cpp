// Network jobs against real DCMTK peers on 127.0.0.1: dcmqrscp as the archive, storescp as the
// move destination and as the send target; storescu as the outside store tool.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/netclient/tests/log_collector.h"
#include "core/netjobs/net_job.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/services/fixtures.h"

using namespace varkon::core;
using namespace zsvc_test;
using varkon::core::testing::LogCollector;
using varkon::core::testing::ScopedLogLevel;
using varkon::testing::DcmtkPeer;
using varkon::testing::TempDir;

namespace {

const std::string kRoot = "1.2.826.0.1.3680043.9.7777.";

// A log view that can act on a line as it arrives (on the job's thread).
class HookedLog : public LogCollector {
public:
    std::function<void(const std::string&)> onLine;
    void AddLine(const std::string& line, LineColour colour) override {
        LogCollector::AddLine(line, colour);
        if (onLine) onLine(line);
    }
};

// storescp writing what it receives into a folder of its own.
struct Receiver {
    TempDir dir{"c3-recv"};
    std::unique_ptr<DcmtkPeer> peer;
    Receiver() { peer = std::make_unique<DcmtkPeer>(std::vector<std::string>{"storescp", "-od", dir.str(), "{port}"}); }
    uint16_t port() const { return peer->port(); }
    std::set<std::string> sops() const {
        std::set<std::string> s;
        for (const auto& f : FilesIn(dir.path())) s.insert(ReadAttributes(f)["0008,0018"]);
        return s;
    }
};

std::set<std::string> SopsOfStudy(const std::string& studySuffix, const std::string& seriesSuffix = {}) {
    std::set<std::string> s;
    for (const auto& o : ArchiveObjects())
        if (o.studyUid == kRoot + studySuffix && (seriesSuffix.empty() || o.seriesUid == kRoot + seriesSuffix))
            s.insert(o.sopUid);
    return s;
}

class NetJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
        ASSERT_TRUE(recv.peer->running()) << recv.peer->output();
        archive = std::make_unique<QrArchive>(recv.port());
        ASSERT_TRUE(archive->ok()) << archive->output();
    }

    TStudyInfo Remote(const std::string& suffix, uint8_t selection = kSelectStudy) {
        TStudyInfo s;
        s.StudyInstanceUID = kRoot + suffix;
        s.PatientName = "Doe, John";
        s.StudyDescription = "Head";
        s.RemoteAET = kArchiveAE;
        s.RemoteHost = "127.0.0.1";
        s.RemotePort = std::to_string(archive->port());
        s.Selection = selection;
        return s;
    }
    TdcmNetThrdPtr Job(int kind, TarrStudyInfo studies, TLogView* view) {
        auto j = std::make_shared<TdcmNetThrdClass>();
        EXPECT_EQ(j->BoundZondraEntries(), TdcmBaseClass::kZondraEntryCount);
        j->JobKind = kind;
        j->CallingAET = kOurAE;
        j->CalledAET = kArchiveAE;
        j->MoveDestinationAET = kMoveDestAE;
        j->Host = "127.0.0.1";
        j->Port = std::to_string(archive->port());
        j->Studies->assign(std::move(studies));
        j->LogView = view;
        return j;
    }
    static void Run(const TdcmNetThrdPtr& j) {
        StartJob(j);
        j->WaitFor();
        EXPECT_EQ(JobList().Find(j->Key()), nullptr);  // the completion removed it
    }

    Receiver recv;
    std::unique_ptr<QrArchive> archive;
};

}  // namespace

// Retrieve by study and by series, move of one study by UID and the move job: the SOP Instance
// UIDs received are those of the study; the series query fills the caller's study, sorted.
TEST_F(NetJobTest, RetrieveAndMoveDeliverTheStudy) {
    ScopedLogLevel level(2);
    struct Case {
        const char* what;
        int kind;
        bool bySeries;
    } cases[] = {{"retrieve", kJobRetrieve, false}, {"retrieve by series", kJobRetrieve, true},
                 {"move", kJobMove, false}, {"move by UID", kJobMoveByUid, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : FilesIn(recv.dir.path())) fs::remove(f);
        LogCollector log;
        auto j = Job(c.kind, {Remote("11"), TStudyInfo{}}, &log);
        j->MoveBySeries = c.bySeries;
        j->StudyInstanceUID = kRoot + "11";
        Run(j);
        EXPECT_TRUE(j->Success) << log.text();
        EXPECT_EQ(recv.sops(), SopsOfStudy("11"));
        EXPECT_EQ(j->Done.load(), j->Total.load());
        EXPECT_EQ(JobStudyCounter.load(), -1);
        if (c.kind == kJobMoveByUid) {
            EXPECT_EQ(j->Total.load(), 1);
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        EXPECT_EQ(log.colourOf("Task processed successfully"), LineColour::Green);
        if (c.kind == kJobRetrieve) {
            EXPECT_TRUE(log.has("Retrieving images from " + std::string(kArchiveAE) + " started"));
            EXPECT_TRUE(log.has("c-find result: 2 sequences in study with UID " + kRoot + "11"));
            auto st = j->Studies->snapshot()[0];
            ASSERT_EQ(st.Series.size(), 2u);
            EXPECT_EQ(st.Series[0].SeriesNumber, "1");
            EXPECT_EQ(st.Series[1].SeriesNumber, "2");
            EXPECT_EQ(j->Total.load(), c.bySeries ? 2 : 1);
        } else {
            EXPECT_TRUE(log.has("Moving images from " + std::string(kArchiveAE) + " to " + kMoveDestAE + " started"));
        }
    }
}

// Series selection moves only the selected series; a local study and a study without selection
// are left alone and the job still succeeds.
TEST_F(NetJobTest, SelectionLocalAndNothingSelected) {
    TStudyInfo partial = Remote("11", kSelectSeries);
    TSeriesInfo a, b;
    a.SeriesInstanceUID = kRoot + "11.1";
    b.SeriesInstanceUID = kRoot + "11.2";
    b.Selected = true;
    partial.Series = {a, b};
    TStudyInfo local = Remote("2");
    local.Local = true;
    TStudyInfo off = Remote("2", kSelectNone);
    LogCollector log;
    auto j = Job(kJobRetrieve, {partial, local, off}, &log);
    Run(j);
    EXPECT_TRUE(j->Success) << log.text();
    EXPECT_EQ(recv.sops(), SopsOfStudy("11", "11.2"));
    EXPECT_EQ(j->Total.load(), 1);
}

// Failures: a move destination the archive does not know, a study without series, and a move by
// UID that fails; each fails the job with its error line.
TEST_F(NetJobTest, FailuresFailTheJob) {
    ScopedLogLevel level(2);
    {
        LogCollector log;
        auto j = Job(kJobRetrieve, {Remote("11")}, &log);
        j->MoveDestinationAET = "NOWHERE";
        Run(j);
        EXPECT_FALSE(j->Success);
        EXPECT_EQ(log.colourOf("Error: move failed for Doe, John, Study: Head"), LineColour::Red);
        EXPECT_EQ(log.colourOf("Task processed with errors"), LineColour::Red);
    }
    {
        LogCollector log;
        auto j = Job(kJobRetrieve, {Remote("99"), Remote("2")}, &log);
        Run(j);
        EXPECT_FALSE(j->Success);
        EXPECT_TRUE(log.has("Error: Find request without result for StudyInstanceUID " + kRoot + "99"));
        EXPECT_EQ(recv.sops(), SopsOfStudy("2"));  // the other study still came
        EXPECT_EQ(j->Total.load(), 1);
    }
    {
        LogCollector log;
        auto j = Job(kJobMoveByUid, {}, &log);
        j->StudyInstanceUID = kRoot + "11";
        j->MoveDestinationAET = "NOWHERE";
        Run(j);
        EXPECT_FALSE(j->Success);
    }
}

// Abort during the counting pass moves nothing; a paused job goes on after resume and delivers
// every object.
TEST_F(NetJobTest, AbortSuspendAndResume) {
    ScopedLogLevel level(2);
    {
        HookedLog log;
        auto j = Job(kJobRetrieve, {Remote("11"), Remote("2")}, &log);
        log.onLine = [&](const std::string& line) {
            if (line.find("c-find request for StudyInstanceUID") != std::string::npos) j->Aborted = true;
        };
        Run(j);
        EXPECT_TRUE(recv.sops().empty());
        EXPECT_TRUE(log.has("Closed.\rTask aborted."));
        EXPECT_EQ(j->Done.load(), 0);
        log.onLine = nullptr;
    }
    {
        HookedLog log;
        auto j = Job(kJobRetrieve, {Remote("11"), Remote("2")}, &log);
        j->MoveBySeries = true;
        std::atomic<bool> paused{false};
        log.onLine = [&](const std::string& line) {
            if (!paused && line.find("c-move request for sequence") != std::string::npos) {
                paused = true;
                j->Suspend();
            }
        };
        StartJob(j);
        for (int i = 0; i < 500 && !paused; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(paused);
        // The request under way runs to its end (counted once it has), then the job waits.
        for (int i = 0; i < 3000 && j->Done.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_FALSE(j->Finished());
        EXPECT_TRUE(j->Suspended());
        EXPECT_EQ(j->Done.load(), 1);
        j->Resume();
        j->WaitFor();
        log.onLine = nullptr;
        EXPECT_TRUE(j->Success) << log.text();
        auto want = SopsOfStudy("11");
        want.merge(SopsOfStudy("2"));
        EXPECT_EQ(recv.sops(), want);
    }
}

// Two jobs at once: each job's lines carry its own key and name only its own study.
TEST_F(NetJobTest, TwoJobsKeepTheirLinesApart) {
    ScopedLogLevel level(2);
    LogCollector log;
    auto j1 = Job(kJobRetrieve, {Remote("11")}, &log);
    auto j2 = Job(kJobRetrieve, {Remote("2")}, &log);
    j1->MoveBySeries = j2->MoveBySeries = true;
    StartJob(j1);
    StartJob(j2);
    j1->WaitFor();
    j2->WaitFor();
    EXPECT_TRUE(j1->Success && j2->Success) << log.text();
    int own1 = 0, own2 = 0;
    for (const auto& l : log.lines()) {
        const bool in1 = l.text.find("[" + j1->Key() + "]") != std::string::npos;
        const bool in2 = l.text.find("[" + j2->Key() + "]") != std::string::npos;
        if (in1) {
            ++own1;
            EXPECT_EQ(l.text.find(kRoot + "2"), std::string::npos) << l.text;
        }
        if (in2) {
            ++own2;
            EXPECT_EQ(l.text.find(kRoot + "11"), std::string::npos) << l.text;
        }
    }
    EXPECT_GE(own1, 5);
    EXPECT_GE(own2, 4);
    auto want = SopsOfStudy("11");
    want.merge(SopsOfStudy("2"));
    EXPECT_EQ(recv.sops(), want);
}

// Sending a local study: file by file, by series folder and through storescu; every object
// arrives. A target that is not there fails the job on every path, storescu's included.
TEST_F(NetJobTest, SendDeliversEveryObject) {
    ScopedLogLevel level(2);
    TempDir images("c3-images");
    for (const auto& o : ArchiveObjects()) {
        if (o.studyUid != kRoot + "11") continue;
        fs::path folder = images / (o.studyUid + "/" + o.seriesUid);
        fs::create_directories(folder);
        ASSERT_TRUE(WriteObject(o, folder / (o.sopUid + ".dcm")));
    }
    Receiver target;
    ASSERT_TRUE(target.peer->running());
    struct Case {
        const char* what;
        bool tool, bySeries;
    } cases[] = {{"per file", false, false}, {"by series", false, true}, {"store tool", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : FilesIn(target.dir.path())) fs::remove(f);
        for (uint16_t port : {target.port(), varkon::testing::freePort()}) {
            const bool reachable = port == target.port();
            LogCollector log;
            auto j = Job(kJobSend, {Remote("11")}, &log);
            j->ImageFolder = images.str() + "/";
            j->CalledAET = "ANY-SCP";
            j->Port = std::to_string(port);
            j->UseStoreTool = c.tool;
            j->SendBySeries = c.bySeries;
            Run(j);
            EXPECT_EQ(j->Success.load(), reachable) << log.text();
            if (reachable) {
                EXPECT_EQ(target.sops(), SopsOfStudy("11"));
                EXPECT_EQ(j->Total.load(), c.tool || c.bySeries ? 2 : 4);
                EXPECT_TRUE(log.has("Sending images to ANY-SCP started"));
            } else {
                EXPECT_TRUE(log.has("Error: store failed for Doe, John, Study: Head"));
                EXPECT_TRUE(log.has("Task processed with errors"));
            }
        }
    }
    // Series selection: only the selected series' folder is sent, by file and by series.
    for (bool bySeries : {false, true}) {
        SCOPED_TRACE(bySeries ? "selected series by series" : "selected series per file");
        for (const auto& f : FilesIn(target.dir.path())) fs::remove(f);
        TStudyInfo partial = Remote("11", kSelectSeries);
        TSeriesInfo a, b;
        a.SeriesInstanceUID = kRoot + "11.1";
        b.SeriesInstanceUID = kRoot + "11.2";
        b.Selected = true;
        partial.Series = {a, b};
        LogCollector log;
        auto j = Job(kJobSend, {partial}, &log);
        j->ImageFolder = images.str() + "/";
        j->CalledAET = "ANY-SCP";
        j->Port = std::to_string(target.port());
        j->SendBySeries = bySeries;
        Run(j);
        EXPECT_TRUE(j->Success) << log.text();
        EXPECT_EQ(target.sops(), SopsOfStudy("11", "11.2"));
        EXPECT_EQ(j->Done.load(), j->Total.load());
    }

    // A study UID that would leave the image folder is refused.
    LogCollector log;
    TStudyInfo hostile = Remote("11");
    hostile.StudyInstanceUID = "../" + kRoot + "11";
    auto j = Job(kJobSend, {hostile}, &log);
    j->ImageFolder = images.str() + "/x/";
    j->Port = std::to_string(target.port());
    Run(j);
    EXPECT_FALSE(j->Success);
    EXPECT_TRUE(log.has("Error: invalid StudyInstanceUID"));
}
