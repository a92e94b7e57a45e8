// The network client against real DCMTK peers on 127.0.0.1: dcmqrscp for the Study Root
// queries (cross-checked with findscu), wlmscpfs for the worklist, dcmprscp for the print.
#include <gtest/gtest.h>


#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <signal.h>

#include "index/dates.h"
#include "core/netclient/net_client.h"
#include "core/netclient/node_wait.h"
#include "core/netclient/tests/log_collector.h"
#include "platform/process.h"
#include "platform/testing/dcmprscp_peer.h"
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

class NetClientTest : public ::testing::Test {
protected:
    void SetUp() override { SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/"); }

    void Point(TdcmNetClass& c, uint16_t port, const std::string& calledAE) {
        ASSERT_EQ(c.BoundZondraEntries(), TdcmBaseClass::kZondraEntryCount);
        c.Host = "127.0.0.1";
        c.Port = std::to_string(port);
        c.SetCallingAET(kOurAE);
        c.SetCalledAET(calledAE);
        c.LogView = &log;
        c.JobID = 7;
    }
    LogCollector log;
};

std::set<std::string> Uids(const TarrStudyInfo& a) {
    std::set<std::string> s;
    for (const auto& x : a)
        if (!IsEmptyRecord(x)) s.insert(x.StudyInstanceUID);
    return s;
}

}  // namespace

// Study, series and image level give what findscu gives for the same keys; the log lines and
// the banner follow the level; the result counters are set.
TEST_F(NetClientTest, QueriesOnEveryLevelMatchFindscu) {
    QrArchive archive;
    ASSERT_TRUE(archive.ok()) << archive.output();
    ScopedLogLevel level(2);
    TdcmNetClass c;
    Point(c, archive.port(), kArchiveAE);
    c.SourceName = "ARCHIVE";

    TarrStudyInfo studies;
    ASSERT_TRUE(c.FindStudies(TStudyInfo{}, studies, {}));
    std::set<std::string> want;
    for (const auto& a : FindscuStudyRoot(archive.port(), {"0008,0052=STUDY", "0020,000D"}))
        want.insert(a.at("0020,000d"));
    EXPECT_EQ(Uids(studies), want);
    ASSERT_EQ(studies.size(), 3u);  // two studies and the open slot
    EXPECT_TRUE(IsEmptyRecord(studies.back()));
    EXPECT_TRUE(c.Success);
    EXPECT_EQ(c.JobKind, 6);
    EXPECT_EQ(c.ResultCount, 2);  // responses counted from -1: two pending and the final one
    for (const auto& s : studies) {
        if (s.StudyInstanceUID != kRoot + "11") continue;
        EXPECT_EQ(s.PatientName, "Doe, John");
        EXPECT_EQ(s.PatientID, "PID001");
        EXPECT_EQ(s.StudyDate, ConvertDate("20240102", 2));
        EXPECT_EQ(s.Source, "ARCHIVE");
        EXPECT_EQ(s.RemoteAET, c.CalledAET);
        EXPECT_EQ(s.RemotePort, c.Port);
    }
    EXPECT_TRUE(log.has("[7]        >> : c-Find association with " + c.CalledAET + " opened"));
    EXPECT_TRUE(log.has("C-Find request on STUDY level with " + c.CalledAET + " initiated."));
    EXPECT_TRUE(log.has("Closed.\rTask processed successfully"));
    EXPECT_FALSE(log.has("STATUS: $"));  // response dumps only above level 2

    TStudyInfo study;
    TSeriesInfo sk;
    sk.StudyInstanceUID = kRoot + "11";
    ASSERT_TRUE(c.FindSeries(sk, study));
    std::set<std::string> gotSeries, wantSeries;
    for (const auto& s : study.Series)
        if (!IsEmptyRecord(s)) gotSeries.insert(s.SeriesInstanceUID);
    for (const auto& a : FindscuStudyRoot(archive.port(), {"0008,0052=SERIES", "0020,000D=" + kRoot + "11", "0020,000E"}))
        wantSeries.insert(a.at("0020,000e"));
    EXPECT_EQ(gotSeries, wantSeries);
    EXPECT_EQ(gotSeries.size(), 2u);

    TSeriesInfo series;
    TImageInfo ik;
    ik.StudyInstanceUID = kRoot + "11";
    ik.SeriesInstanceUID = kRoot + "11.1";
    ik.SOPInstanceUID = "ignored";  // only the two UIDs travel as keys
    ASSERT_TRUE(c.FindImages(ik, series));
    std::set<std::string> gotImages;
    for (const auto& i : series.Images)
        if (!i.SOPInstanceUID.empty()) gotImages.insert(i.SOPInstanceUID);
    EXPECT_EQ(gotImages, (std::set<std::string>{kRoot + "11.1.1", kRoot + "11.1.2", kRoot + "11.1.3"}));
}

// Filters and local flags on the study level, a query without a match (a success with no
// results), and a node that does not answer.
TEST_F(NetClientTest, FiltersFlagsNoMatchAndRefusal) {
    QrArchive archive;
    ASSERT_TRUE(archive.ok()) << archive.output();
    ScopedLogLevel level(3);
    TdcmNetClass c;
    Point(c, archive.port(), kArchiveAE);

    // Only the answers the search keeps are listed, numbered as listed.
    c.KeepStudy = [](const TStudyInfo& s) { return s.StudyDescription.starts_with("Kn"); };
    TarrStudyInfo studies;
    ASSERT_TRUE(c.FindStudies(TStudyInfo{}, studies, {kRoot + "2:LOCKED", kRoot + "11:read"}));
    ASSERT_EQ(studies.size(), 2u);
    EXPECT_EQ(studies[0].StudyInstanceUID, kRoot + "2");
    EXPECT_TRUE(studies[0].Locked);
    EXPECT_TRUE(studies[0].Local);
    EXPECT_FALSE(studies[0].Read);
    EXPECT_TRUE(log.has("STATUS: $FF00"));
    EXPECT_TRUE(log.has("STATUS: $0000"));
    EXPECT_TRUE(log.has("Result 0 :Roe^Jane"));

    // Series modality filter.
    c.KeepStudy = nullptr;
    c.ModalityFilter = "MR\\US";
    TStudyInfo study;
    TSeriesInfo sk;
    sk.StudyInstanceUID = kRoot + "11";
    EXPECT_TRUE(c.FindSeries(sk, study));
    EXPECT_EQ(study.Series.size(), 1u);  // both series are CT: only the open slot

    c.ModalityFilter.clear();
    TStudyInfo none;
    none.PatientID = "NOBODY";
    TarrStudyInfo empty;
    log.clear();
    EXPECT_TRUE(c.FindStudies(none, empty, {}));
    EXPECT_EQ(empty.size(), 1u);
    EXPECT_EQ(c.ResultCount, 0);
    EXPECT_TRUE(log.has("Task processed successfully"));
    EXPECT_FALSE(log.has("with errors"));

    TdcmNetClass dead;
    Point(dead, varkon::testing::freePort(), kArchiveAE);
    LogCollector deadLog;
    dead.LogView = &deadLog;
    TarrStudyInfo r;
    EXPECT_FALSE(dead.FindStudies(TStudyInfo{}, r, {}));
    EXPECT_FALSE(dead.Success);
    EXPECT_TRUE(deadLog.has("c-Find association with " + dead.CalledAET + " rejected"));
    EXPECT_EQ(deadLog.colourOf("Task processed with errors"), LineColour::Red);
}

// Queries of two threads at once each talk on their own association.
TEST_F(NetClientTest, QueriesOnTwoThreadsAtOnce) {
    QrArchive archive;
    ASSERT_TRUE(archive.ok()) << archive.output();
    TdcmNetClass gui;
    Point(gui, archive.port(), kArchiveAE);
    TdcmBaseClass lib;
    ASSERT_TRUE(lib.LoadDicomLibrary(kZondraLibrary));
    std::atomic<int> bad{0};
    std::thread job([&] {
        for (int i = 0; i < 10; ++i) {
            TStudyInfo s;
            TSeriesInfo k;
            k.StudyInstanceUID = kRoot + "11";
            if (!QuerySeriesOfStudy(lib, "127.0.0.1", std::to_string(archive.port()), kOurAE, kArchiveAE, k, s) ||
                s.Series.size() != 3)
                ++bad;
        }
    });
    for (int i = 0; i < 10; ++i) {
        TarrStudyInfo r;
        if (!gui.FindStudies(TStudyInfo{}, r, {}) || r.size() != 3) ++bad;
    }
    job.join();
    EXPECT_EQ(bad, 0);
}

// The worklist query gives what wlmscpfs holds, as studies; an empty worklist is a success.
TEST_F(NetClientTest, WorklistFromWlmscpfs) {
    TempDir root("c3-wl");
    fs::path ae = root / kWorklistAE;
    fs::create_directories(ae);
    std::ofstream(ae / "lockfile").put('\n');
    DcmtkPeer wlm({"wlmscpfs", "-dfp", root.str(), "{port}"});
    ASSERT_TRUE(wlm.running()) << wlm.output();
    TdcmNetClass c;
    Point(c, wlm.port(), kWorklistAE);

    TarrStudyInfo empty;
    EXPECT_TRUE(c.FindWorklist(WorklistItem{}, empty));
    EXPECT_EQ(empty.size(), 1u);
    EXPECT_EQ(c.ResultCount, -1);

    WorklistEntry a{"Wl^Anna", "WL01", "ACCW1", kRoot + "900", "CT", "20250110", "083000", "SPS1",
                    "CT head", "CTSTATION", "Perf^One"};
    ASSERT_TRUE(WriteWorklistFile(a, ae / "a.wl", false));
    TarrStudyInfo studies;
    ASSERT_TRUE(c.FindWorklist(WorklistItem{}, studies));
    ASSERT_EQ(studies.size(), 2u);
    const TStudyInfo& s = studies[0];
    EXPECT_EQ(s.PatientName, "Wl, Anna");
    EXPECT_EQ(s.PatientID, "WL01");
    EXPECT_EQ(s.StudyDate, ConvertDate("20250110", 2));
    EXPECT_EQ(s.StudyTime, "083000");
    EXPECT_EQ(s.StudyDescription, "CT head");
    EXPECT_EQ(s.ModalitiesInStudy, "CT");
    EXPECT_EQ(s.AccessionNumber, "ACCW1");
    EXPECT_EQ(s.StudyID, "RPSPS1");
    EXPECT_EQ(s.ReferringPhysicianName, "Req^Phys");
    EXPECT_EQ(s.StudyInstanceUID, kRoot + "900");
}

// The print reaches dcmprscp with the film session and film box values (the film size and the
// magnification each in its own attribute, the border density upper-cased); the file is deleted
// only after a print that succeeded.
TEST_F(NetClientTest, PrintReachesDcmprscp) {
    varkon::testing::DcmPrintPeer printer;
    ASSERT_TRUE(printer.running());
    TempDir dir("c3-print");
    fs::path file = dir / "img.dcm";
    ASSERT_TRUE(WriteObject(ArchiveObjects()[0], file, "+te", 16, 16));
    ScopedLogLevel level(2);
    TdcmNetClass c;
    Point(c, printer.port(), "PRINTSCP");
    TPrintConfig cfg{"STANDARD\\1,1", "PORTRAIT", "REPLICATE", "14INX17IN", "black"};
    ASSERT_TRUE(c.PrintImage(file.string(), cfg, true)) << log.text();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(c.JobKind, 2);
    EXPECT_TRUE(log.has("DICOM print association successful"));

    // dcmprscp dumps every request it received (-v +d).
    std::string received;
    for (int i = 0; i < 100 && received.find("(2010,0050)") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        received = printer.output();
    }
    for (const char* want : {"(2000,0010) IS [1]", "(2000,0020) CS [MED]", "(2000,0030) CS [BLUE FILM]",
                             "(2000,0040) CS [PROCESSOR]", "(2010,0010) ST [STANDARD\\1,1]",
                             "(2010,0040) CS [PORTRAIT]", "(2010,0050) CS [14INX17IN]",
                             "(2010,0060) CS [REPLICATE]", "(2010,0100) CS [BLACK]"})
        EXPECT_NE(received.find(want), std::string::npos) << want << "\n" << received;

    // A printer that is not there: false, the error line, the file stays.
    fs::path kept = dir / "kept.dcm";
    ASSERT_TRUE(WriteObject(ArchiveObjects()[0], kept));
    TdcmNetClass dead;
    Point(dead, varkon::testing::freePort(), "PRINTSCP");
    LogCollector deadLog;
    dead.LogView = &deadLog;
    EXPECT_FALSE(dead.PrintImage(kept.string(), cfg, true));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(deadLog.colourOf("Error: DICOM print association failed"), LineColour::Red);
}

// A request the person left while its node did not answer (held): the wait is over at once, the
// request's thread stays inside the network library, and the program's end is told that one
// still runs, so it does not tear the process down under it. Once the node answers the thread
// ends and is joined.
TEST_F(NetClientTest, ARequestLeftWaitingKeepsTheProgramsEndFromItsTeardown) {
    ASSERT_TRUE(varkon::core::EndNodeRequestThreads(std::chrono::milliseconds(0)));
    TempDir received("left-request");
    DcmtkPeer node({"storescp", "-aet", "HELD", "-od", received.str(), "{port}"});
    ASSERT_TRUE(node.running()) << node.output();
    ASSERT_EQ(::kill(node.pid(), SIGSTOP), 0);
    struct Continue {
        int pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } goOn{node.pid()};
    const std::string port = std::to_string(node.port());
    // Shared with the request, which may outlive this test when its thread never ends.
    const auto asked = std::make_shared<std::atomic<bool>>(false);
    const varkon::core::TNodeWait leftAtOnce = [&](const std::function<bool()>& answered,
                                                   const std::function<std::string()>& awaited) {
        EXPECT_EQ(awaited(), "HELD");
        // The person leaves once the request is on its way.
        for (int i = 0; i < 500 && !*asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return answered();
    };
    bool out = true;
    const bool waited = varkon::core::AskNode<bool>(leftAtOnce, "HELD", [port, asked] {
        TdcmBaseClass lib;
        if (!lib.LoadDicomLibrary(kZondraLibrary)) return false;
        TStudyInfo s;
        TSeriesInfo k;
        k.StudyInstanceUID = kRoot + "11";
        *asked = true;
        return QuerySeriesOfStudy(lib, "127.0.0.1", port, kOurAE, "HELD", k, s);
    }, out);
    EXPECT_FALSE(waited);
    EXPECT_TRUE(out) << "a left request's result reached the caller";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(varkon::core::EndNodeRequestThreads(std::chrono::milliseconds(0)))
        << "the request still asking its node was not seen running";
    ::kill(node.pid(), SIGCONT);
    EXPECT_TRUE(varkon::core::EndNodeRequestThreads(std::chrono::seconds(60)))
        << "the request's thread did not end once its node answered";
}
