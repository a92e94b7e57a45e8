// The storage server against DCMTK's tools: echo, storage under every proposal, title checks,
// unsupported services and classes, C-MOVE through dcmqrscp, many senders at once, hostile UIDs.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include "platform/testing/dcmtk_peer.h"
#include "zondra/server/filing.h"
#include "zondra/net/dimse.h"
#include "zondra/net/pdu_service.h"
#include "zondra/server/storescp.h"
#include "zondra/server/storethread.h"
#include "zondra/tests/server/test_dataset.h"
#include "zondra/zondra_exports_server.h"
#include "zondra/tests/server/server_testutil.h"

using namespace varkon::zondra;
using namespace varkon::zondra::testing;
using varkon::testing::DcmtkPeer;
using varkon::testing::TempDir;
using varkon::testing::freePort;

namespace {

struct Server {
    TempDir dir{"zsrv"};
    fs::path storage = dir / "store";
    fs::path index = dir / "db";
    std::string port;
    std::shared_ptr<ServerThread> server;

    explicit Server(StoreServerSettings s = {}, fs::path indexRoot = {}) {
        if (s.aeTitle.empty()) s.aeTitle = "ZSRV";
        if (!indexRoot.empty()) index = indexRoot;
        s.indexRoot = index.string();
        fs::create_directories(storage);
        for (int attempt = 0; attempt < 5 && !server; ++attempt) {
            port = std::to_string(freePort());
            server = StartStoreServer(storage.string(), port, s);
        }
    }
    ~Server() {
        if (server) server->Stop();
    }
    std::vector<std::string> storescu(std::vector<std::string> opts, const std::vector<std::string>& files,
                                      const std::string& aec = "ZSRV") {
        std::vector<std::string> a = {"storescu", "-aet", "TESTSCU", "-aec", aec};
        a.insert(a.end(), opts.begin(), opts.end());
        a.push_back("127.0.0.1");
        a.push_back(port);
        a.insert(a.end(), files.begin(), files.end());
        return a;
    }
    fs::path objectFile(const FileLists& src) const {
        return storage / src.get(0x0020, 0x000D) / src.get(0x0020, 0x000E) / (src.get(0x0008, 0x0018) + ".dcm");
    }
    size_t storedCount() const {
        size_t n = 0;
        if (!fs::exists(storage)) return 0;
        for (auto& e : fs::recursive_directory_iterator(storage))
            n += e.is_regular_file() && e.path().extension() == ".dcm";
        return n;
    }
};

// The mixed folder: CT, MR, ultrasound multi-frame, secondary capture, basic text report.
// `jpeg` "lossless" compresses every image first (JPEG lossless, first-order prediction),
// "baseline" the 8-bit ones (JPEG baseline), so that compressed objects travel as they are.
std::vector<fs::path> mixedFolder(const fs::path& dir, const std::string& jpeg = {}) {
    fs::path raw = dir.parent_path() / "raw";
    fs::create_directories(dir);
    fs::create_directories(raw);
    std::vector<fs::path> sources;
    for (const char* name : {"CT_small.dcm", "MR_small.dcm", "SC_rgb_small_odd.dcm", "reportsi.dcm"}) {
        fs::copy_file(pydicomFile(name), raw / name);
        sources.push_back(raw / name);
    }
    EXPECT_TRUE(makeUltrasoundMultiframe(raw / "us_multiframe.dcm"));
    sources.push_back(raw / "us_multiframe.dcm");
    std::vector<fs::path> files;
    for (const auto& src : sources) {
        fs::path out = dir / src.filename();
        const std::string name = src.filename().string();
        const bool image = name != "reportsi.dcm";
        const bool eightBit = name == "SC_rgb_small_odd.dcm" || name == "us_multiframe.dcm";
        if (jpeg == "lossless" && image) {
            EXPECT_EQ(run({"dcmcjpeg", src.string(), out.string()}).exitCode, 0) << name;
        } else if (jpeg == "baseline" && eightBit) {
            EXPECT_EQ(run({"dcmcjpeg", "+eb", src.string(), out.string()}).exitCode, 0) << name;
        } else {
            fs::copy_file(src, out);
        }
        files.push_back(out);
    }
    return files;
}

}  // namespace

TEST(ZondraStoreServer, EchoSucceeds) {
    Server s;
    ASSERT_TRUE(s.server);
    auto r = run({"echoscu", "-aet", "TESTSCU", "-aec", "ZSRV", "127.0.0.1", s.port});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // several associations one after another on the same server
    r = run({"echoscu", "--repeat", "3", "-aec", "ZSRV", "127.0.0.1", s.port});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(ZondraStoreServer, TitlesAreChecked) {
    StoreServerSettings set;
    set.aeTitle = "ZSRV";
    set.allowedCallingAETitles = {"GOODSCU", "OTHER"};
    Server s(set);
    ASSERT_TRUE(s.server);
    struct Case {
        const char* calling;
        const char* called;
        bool ok;
        const char* reason;
    } cases[] = {
        {"GOODSCU", "ZSRV", true, ""},
        {"OTHER", "ZSRV", true, ""},
        {"GOODSCU", "NOTZSRV", false, "Called AE Title Not Recognized"},
        {"GOODSCU", "zsrv", false, "Called AE Title Not Recognized"},
        {"BADSCU", "ZSRV", false, "Calling AE Title Not Recognized"},
    };
    for (const auto& c : cases) {
        auto r = run({"echoscu", "-aet", c.calling, "-aec", c.called, "127.0.0.1", s.port});
        EXPECT_EQ(r.exitCode == 0, c.ok) << c.calling << " -> " << c.called << ": " << r.err;
        if (!c.ok) {
            EXPECT_NE((r.out + r.err).find("Association Rejected"), std::string::npos) << r.err;
            EXPECT_NE((r.out + r.err).find(c.reason), std::string::npos) << r.err;
        }
    }
}

TEST(ZondraStoreServer, WithoutOwnTitleAnyCalledTitleIsAnswered) {
    StoreServerSettings set;
    Server s(set);  // the fixture gives "ZSRV"; clear it again
    s.server->Stop();
    s.server = StartStoreServer(s.storage.string(), s.port, StoreServerSettings{"", {}, s.index.string()});
    ASSERT_TRUE(s.server);
    auto r = run({"echoscu", "-aec", "WHATEVER", "127.0.0.1", s.port});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

class ZondraStoreProposal : public ::testing::TestWithParam<const char*> {};

TEST_P(ZondraStoreProposal, MixedFolderIsStoredTruthfullyAndFiled) {
    const std::string proposal = GetParam();
    Server s;
    ASSERT_TRUE(s.server);
    TempDir work("zsrcv");
    const std::string jpeg = proposal == "-xs" ? "lossless" : proposal == "-xy" ? "baseline" : "";
    auto files = mixedFolder(work / "in", jpeg);
    std::vector<std::string> args;
    std::vector<std::string> opts;
    if (proposal == "+sd") {
        opts = {"+sd"};
        args = {(work / "in").string()};
    } else {
        opts = {proposal};
        for (auto& f : files) args.push_back(f.string());
    }
    auto r = run(s.storescu(opts, args), 120);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(s.storedCount(), files.size());

    for (const auto& f : files) {
        SCOPED_TRACE(f.filename().string() + " " + proposal);
        FileLists src(f);
        ASSERT_TRUE(src.ok);
        fs::path stored = s.objectFile(src);
        ASSERT_TRUE(fs::exists(stored)) << stored;
        FileLists dst(stored);
        ASSERT_TRUE(dst.ok);
        // The meta group names the encoding of the data set it precedes; dcmdump reads the
        // whole file by it.
        auto dump = run({"dcmdump", "-q", "+E", stored.string()});
        EXPECT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_TRUE(dump.err.empty()) << dump.err;
        const std::string ts = dst.transferSyntax();
        EXPECT_EQ(FileLists::value(dst.meta, 0x0002, 0x0003), src.get(0x0008, 0x0018));
        if (proposal == "-xi") {
            EXPECT_EQ(ts, "1.2.840.10008.1.2");
        }
        if (proposal == "-xe" || proposal == "+sd") {
            EXPECT_TRUE(ts == "1.2.840.10008.1.2.1" || ts == "1.2.840.10008.1.2") << ts;
        }
        // A compressed object keeps its own transfer syntax, and the meta group says so.
        if (src.transferSyntax().rfind("1.2.840.10008.1.2.4.", 0) == 0) {
            EXPECT_EQ(ts, src.transferSyntax());
        }
        if (proposal == "-xs" && src.has(0x7FE0, 0x0010)) {
            EXPECT_EQ(ts, "1.2.840.10008.1.2.4.70");
        }
        if (proposal == "-xy" && f.filename() == "us_multiframe.dcm") {
            EXPECT_EQ(ts, "1.2.840.10008.1.2.4.50");
        }
        // No error dciodvfy finds in the stored object that it did not find in the source.
        auto srcErrors = dciodvfyErrors(f);
        for (const auto& e : dciodvfyErrors(stored)) EXPECT_TRUE(srcErrors.count(e)) << "new: " << e;
        // The pixels are the sender's, bit for bit once both are decompressed.
        if (src.has(0x7FE0, 0x0010)) {
            std::string sent = decompressedPixels(f, work.path());
            EXPECT_FALSE(sent.empty() || sent[0] == '<') << sent;
            EXPECT_EQ(decompressedPixels(stored, work.path()), sent);
        }
        // its image line
        auto image = indexLines(s.index / src.get(0x0020, 0x000D) / src.get(0x0020, 0x000E) / "Image.dir");
        ASSERT_EQ(image.size(), 1u);
        auto fields = splitFields(image[0]);
        ASSERT_EQ(fields.size(), 13u) << image[0];
        EXPECT_EQ(fields[2], src.get(0x0008, 0x0018));
        EXPECT_EQ(fields[8], src.get(0x0008, 0x0016));
    }
    // The CT's lines, field by field.
    auto study = indexLines(s.index / "ZelkStudy.dir");
    EXPECT_EQ(study.size(), 5u);
    bool ctSeen = false;
    for (auto& l : study) {
        if (l.rfind("1.3.6.1.4.1.5962.1.2.1.20040119072730.12322,", 0) == 0) {
            ctSeen = true;
            EXPECT_EQ(l, "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322,20040119,072730,1CT1,,CompressedSamples^CT1,,,CT,e+1,\xA7" +
                             ShortDateToday());
        }
    }
    EXPECT_TRUE(ctSeen);
    auto ctSeries = indexLines(s.index / "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322" / "Series.dir");
    ASSERT_EQ(ctSeries.size(), 1u);
    EXPECT_EQ(ctSeries[0], "0000000001,1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322,CT,19970430,112749,,FFS,,GE MEDICAL SYSTEMS,1.3.6.1.4.1.5962.1.4.1.1.20040119072730.12322");
    auto ctImage = indexLines(s.index / "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322" /
                              "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322" / "Image.dir");
    ASSERT_EQ(ctImage.size(), 1u);
    EXPECT_EQ(ctImage[0], "0000000002,0000000001,1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322,19970430,113008,,,"
                          "-77.2040634155,1.2.840.10008.5.1.4.1.1.2,,1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000,"
                          "-158.135803\\-179.035797\\-75.699997,ORIGINAL\\PRIMARY\\AXIAL");
}

INSTANTIATE_TEST_SUITE_P(Proposals, ZondraStoreProposal, ::testing::Values("-xs", "-xy", "-xe", "-xi", "+sd"),
                         [](const auto& info) {
                             std::string n = info.param;
                             return n == "+sd" ? std::string("scan") : n.substr(1);
                         });

TEST(ZondraStoreServer, FindIsAnsweredWithReleaseAndServerGoesOn) {
    Server s;
    ASSERT_TRUE(s.server);
    auto r = run({"findscu", "-v", "-S", "-aec", "ZSRV", "-k", "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID",
                  "127.0.0.1", s.port},
                 30);
    // The association is accepted, the C-FIND gets no response: the server releases.
    EXPECT_EQ((r.out + r.err).find("Association Rejected"), std::string::npos) << r.err;
    EXPECT_NE((r.out + r.err).find("Find Failed"), std::string::npos) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Peer Requested Release"), std::string::npos) << r.out << r.err;
    // and the next association is served
    EXPECT_EQ(run({"echoscu", "-aec", "ZSRV", "127.0.0.1", s.port}).exitCode, 0);
}

TEST(ZondraStoreServer, ClassOutsideTheListIsRefused) {
    Server s;
    ASSERT_TRUE(s.server);
    // RT Plan and Comprehensive SR are not among the classes the server stores.
    for (const char* name : {"rtplan.dcm", "test-SR.dcm"}) {
        auto r = run(s.storescu({}, {pydicomFile(name)}));
        EXPECT_NE(r.exitCode, 0) << name;
        EXPECT_NE((r.out + r.err).find("No presentation context"), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(s.storedCount(), 0u);
    EXPECT_FALSE(fs::exists(s.index / "ZelkStudy.dir"));
}

namespace {

// A copy of CT_small with other UIDs (dcmodify), for studies of several objects.
fs::path ctCopy(const fs::path& dir, const std::string& study, const std::string& series, const std::string& sop) {
    fs::create_directories(dir);
    fs::path out = dir / (sop + ".dcm");
    fs::copy_file(pydicomFile("CT_small.dcm"), out, fs::copy_options::overwrite_existing);
    auto r = run({"dcmodify", "-nb", "-m", "(0020,000D)=" + study, "-m", "(0020,000E)=" + series, "-m",
                  "(0008,0018)=" + sop, out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return out;
}

}  // namespace

TEST(ZondraStoreServer, HostileUidsAreRefusedAndNothingLeavesTheStorageFolder) {
    Server s;
    ASSERT_TRUE(s.server);
    // The shared temporary folder may hold an "x" of someone else's; only a new one counts.
    const bool xBefore = fs::exists(s.dir.path().parent_path() / "x");
    TempDir work("zhost");
    struct Case {
        std::string study, series, sop;
    } cases[] = {
        {"../x", "1.2.3.1", "1.2.3.1.1"},
        {"1.2.3", "1.2.3/..", "1.2.3.1.2"},
        {"1.2.3", "1.2.3.1", std::string(65, '9')},
        {"1.2.3", "../../../../tmp", "1.2.3.1.3"},
    };
    int n = 0;
    for (const auto& c : cases) {
        fs::path f = ctCopy(work / std::to_string(n++), c.study, c.series, "1.2.3.9.9");
        // dcmodify cannot write the long SOP instance UID into the file name above: set it now
        auto m = run({"dcmodify", "-nb", "-m", "(0008,0018)=" + c.sop, f.string()});
        ASSERT_EQ(m.exitCode, 0) << m.err;
        auto r = run(s.storescu({"-v"}, {f.string()}));
        EXPECT_NE((r.out + r.err).find("Error: CannotUnderstand"), std::string::npos) << c.study << " " << c.series << " " << c.sop << "\n" << r.out << r.err;
    }
    // Nothing stored, nothing filed, nothing beside the storage folder.
    EXPECT_EQ(s.storedCount(), 0u);
    std::set<std::string> beside;
    for (auto& e : fs::recursive_directory_iterator(s.dir.path())) {
        auto rel = fs::relative(e.path(), s.dir.path()).string();
        if (rel.rfind("store", 0) != 0) beside.insert(rel);
    }
    EXPECT_TRUE(beside.empty() || (beside.size() == 2 && beside.count("db") && beside.count("db/.filing.lock")))
        << *beside.begin();
    EXPECT_FALSE(fs::exists(s.index / "ZelkStudy.dir"));
    if (!xBefore) EXPECT_FALSE(fs::exists(s.dir.path().parent_path() / "x"));
    // a sound object on the same association type afterwards is stored
    auto ok = run(s.storescu({}, {ctCopy(work / "ok", "1.2.3", "1.2.3.1", "1.2.3.1.7").string()}));
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(s.storedCount(), 1u);
}

TEST(ZondraStoreServer, FailureToFileIsReportedToTheSender) {
    TempDir blocker("zblock");
    std::ofstream(blocker / "file") << "x";
    // The index root lies below a plain file: no index file can be written.
    Server s({}, blocker / "file" / "db");
    ASSERT_TRUE(s.server);
    auto r = run(s.storescu({"-v"}, {pydicomFile("CT_small.dcm")}));
    EXPECT_NE((r.out + r.err).find("Refused: OutOfResources"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(s.storedCount(), 0u);  // no object stays that the index does not know
}

TEST(ZondraStoreServer, EightSendersAtOnceStoreEveryObjectOnce) {
    // Two servers on one storage folder and one index, four senders each, every sender sending
    // every object: the filing of both servers' objects runs side by side.
    Server a;
    ASSERT_TRUE(a.server);
    StoreServerSettings set;
    set.aeTitle = "ZSRV";
    set.indexRoot = a.index.string();
    std::string portB;
    std::shared_ptr<ServerThread> b;
    for (int i = 0; i < 5 && !b; ++i) {
        portB = std::to_string(freePort());
        b = StartStoreServer(a.storage.string(), portB, set);
    }
    ASSERT_TRUE(b);
    TempDir work("zeight");
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        std::string series = "1.2.8.1." + std::to_string(i % 3);
        files.push_back(ctCopy(work.path(), "1.2.8", series, series + "." + std::to_string(i)).string());
    }
    std::vector<std::thread> senders;
    std::vector<varkon::platform::ProcessResult> results(8);
    for (int i = 0; i < 8; ++i) {
        senders.emplace_back([&, i] {
            auto argv = a.storescu({"-xi"}, files);
            if (i % 2) argv[argv.size() - files.size() - 1] = portB;
            results[i] = run(argv, 120);
        });
    }
    for (auto& t : senders) t.join();
    for (auto& r : results) EXPECT_EQ(r.exitCode, 0) << r.err;
    b->Stop();
    EXPECT_EQ(a.storedCount(), files.size());
    auto study = indexLines(a.index / "ZelkStudy.dir");
    ASSERT_EQ(study.size(), 1u);
    EXPECT_EQ(splitFields(study[0]).size(), 11u);
    auto series = indexLines(a.index / "1.2.8" / "Series.dir");
    EXPECT_EQ(series.size(), 3u);
    std::multiset<std::string> sops;
    for (int i = 0; i < 3; ++i) {
        for (auto& l : indexLines(a.index / "1.2.8" / ("1.2.8.1." + std::to_string(i)) / "Image.dir")) {
            auto f = splitFields(l);
            ASSERT_EQ(f.size(), 13u) << l;
            sops.insert(f[2]);
        }
    }
    EXPECT_EQ(sops.size(), files.size());
    EXPECT_EQ(std::set<std::string>(sops.begin(), sops.end()).size(), files.size());
}

TEST(ZondraStoreServer, MoveFromArchiveStoresTheWholeStudy) {
    Server s;
    ASSERT_TRUE(s.server);
    TempDir qr("zqr");
    fs::create_directories(qr / "db");
    // dcmqrscp's configuration: its own storage area and our server as a move destination.
    auto writeConfig = [&](uint16_t port) {
        std::ofstream(qr / "dcmqrscp.cfg") << "NetworkTCPPort = " << port << "\n"
                                           << "MaxPDUSize = 16384\nMaxAssociations = 4\n"
                                           << "HostTable BEGIN\n"
                                           << "zsrv = (ZSRV, 127.0.0.1, " << s.port << ")\n"
                                           << "scu = (TESTSCU, 127.0.0.1, 1)\n"
                                           << "HostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                           << "AETable BEGIN\n"
                                           << "ARCHIVE " << (qr / "db").string() << " RW (100, 1024mb) ANY\n"
                                           << "AETable END\n";
    };
    // dcmqrscp takes its port from the configuration; DcmtkPeer picks it and we write it there.
    uint16_t port = freePort();
    writeConfig(port);
    auto child = varkon::platform::spawnDetached({"dcmqrscp", "-c", (qr / "dcmqrscp.cfg").string(), std::to_string(port)},
                                                 (qr / "log.txt").string());
    ASSERT_GT(child, 0);
    struct Reap {
        int pid;
        ~Reap() {
            ::kill(pid, SIGTERM);
            int st;
            ::waitpid(pid, &st, 0);
        }
    } reap{child};
    for (int i = 0; i < 500 && !varkon::testing::portAccepts(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(varkon::testing::portAccepts(port));

    TempDir work("zmove");
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i)
        files.push_back(ctCopy(work.path(), "1.2.9", "1.2.9.1." + std::to_string(i % 2), "1.2.9.7." + std::to_string(i)).string());
    std::vector<std::string> send = {"storescu", "-aet", "TESTSCU", "-aec", "ARCHIVE", "127.0.0.1", std::to_string(port)};
    send.insert(send.end(), files.begin(), files.end());
    auto sr = run(send);
    ASSERT_EQ(sr.exitCode, 0) << sr.err;

    auto mv = run({"movescu", "-S", "-aet", "TESTSCU", "-aec", "ARCHIVE", "-aem", "ZSRV", "-k", "QueryRetrieveLevel=STUDY",
                   "-k", "StudyInstanceUID=1.2.9", "127.0.0.1", std::to_string(port)},
                  120);
    EXPECT_EQ(mv.exitCode, 0) << mv.out << mv.err << readAll(qr / "log.txt");
    EXPECT_EQ(s.storedCount(), files.size());
    EXPECT_EQ(indexLines(s.index / "ZelkStudy.dir").size(), 1u);
    EXPECT_EQ(indexLines(s.index / "1.2.9" / "Series.dir").size(), 2u);
    EXPECT_EQ(indexLines(s.index / "1.2.9" / "1.2.9.1.0" / "Image.dir").size() +
                  indexLines(s.index / "1.2.9" / "1.2.9.1.1" / "Image.dir").size(),
              files.size());
}

namespace {

// A client association of our own with a verification and a CT storage context.
struct Client {
    PDU_Service a;
    bool open(const std::string& port) {
        a.PrepareRequest("ZCLIENT", "ZSRV", "1.2.840.10008.5.1.4.1.1.2", {"1.2.840.10008.1.2"});
        auto pc = std::make_unique<PresentationContext>();
        pc->SetAbstractSyntax("1.2.840.10008.1.1");
        pc->AddTransferSyntax("1.2.840.10008.1.2");
        a.AssocRQ.AddPresentationContext(std::move(pc));
        return a.RequestAssociation("127.0.0.1", port);
    }
};

void smallCt(DataSet& ds, const std::string& sop) {
    ds.text(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
    ds.text(0x0008, 0x0018, "UI", sop);
    ds.text(0x0010, 0x0010, "PN", "Echo^Then Store");
    ds.text(0x0020, 0x000D, "UI", "1.2.5");
    ds.text(0x0020, 0x000E, "UI", "1.2.5.1");
    ds.us(0x0028, 0x0010, 2);
    ds.us(0x0028, 0x0011, 2);
    ds.set(0x7FE0, 0x0010, "OW", std::string(8, '\x05'));
}

}  // namespace

TEST(ZondraStoreServer, EchoThenStoresOnOneAssociation) {
    Server s;
    ASSERT_TRUE(s.server);
    Client c;
    ASSERT_TRUE(c.open(s.port));
    ASSERT_TRUE(SendEchoRequest(&c.a, "1.2.840.10008.1.1"));
    EXPECT_TRUE(ReceiveEchoResponse(&c.a));
    for (const char* sop : {"1.2.5.1.1", "1.2.5.1.2"}) {
        DataSet ds;
        smallCt(ds, sop);
        ASSERT_TRUE(SendStoreRequest(&c.a, ds.list(), "1.2.840.10008.5.1.4.1.1.2"));
        // the answer comes once the object is on disc and in the index
        EXPECT_EQ(ReceiveStoreResponse(&c.a), 0);
        EXPECT_TRUE(fs::exists(s.storage / "1.2.5" / "1.2.5.1" / (std::string(sop) + ".dcm")));
    }
    EXPECT_EQ(indexLines(s.index / "1.2.5" / "1.2.5.1" / "Image.dir").size(), 2u);
    c.a.ReleaseAssociation();
    FileLists stored(s.storage / "1.2.5" / "1.2.5.1" / "1.2.5.1.1.dcm");
    ASSERT_TRUE(stored.ok);
    EXPECT_EQ(stored.transferSyntax(), "1.2.840.10008.1.2");
    EXPECT_EQ(stored.get(0x0010, 0x0010), "Echo^Then Store");
}

TEST(ZondraStoreServer, StoreRequestWithoutDataSetEndsTheAssociation) {
    Server s;
    ASSERT_TRUE(s.server);
    Client c;
    ASSERT_TRUE(c.open(s.port));
    DataSet cmd;
    std::string cls = std::string("1.2.840.10008.5.1.4.1.1.2", 25) + '\0';
    cmd.set(0x0000, 0x0000, "UL", std::string("\x00\x00\x00\x00", 4));
    cmd.set(0x0000, 0x0002, "UI", cls);
    cmd.us(0x0000, 0x0100, 0x0001);
    cmd.us(0x0000, 0x0110, 7);
    cmd.us(0x0000, 0x0700, 0);
    cmd.us(0x0000, 0x0800, 0x0101);
    ASSERT_TRUE(c.a.WriteMessage(cmd.list(), "1.2.840.10008.5.1.4.1.1.2", true));
    // no response: the server releases the association
    EXPECT_EQ(ReceiveStoreResponse(&c.a), -1);
    EXPECT_EQ(s.storedCount(), 0u);
    EXPECT_EQ(run({"echoscu", "-aec", "ZSRV", "127.0.0.1", s.port}).exitCode, 0);
}

TEST(ZondraStoreServer, ExportStartsServersUntilStopped) {
    TempDir t("zexp");
    StoreServerSettings set;
    set.indexRoot = (t / "db").string();
    SetStoreServerSettings(set);
    // the folder with and without its trailing separator, in either spelling: one storage folder
    const std::string port1 = std::to_string(freePort());
    StartStoreSCP((t / "store").c_str(), port1.c_str());
    const std::string port2 = std::to_string(freePort());
    StartStoreSCP(((t / "store").string() + "\\").c_str(), port2.c_str());
    StartStoreSCP("", port2.c_str());  // no folder: no server
    for (const auto& port : {port1, port2}) {
        auto r = run({"storescu", "-aec", "ANY", "127.0.0.1", port, pydicomFile(port == port1 ? "CT_small.dcm" : "MR_small.dcm")});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_TRUE(fs::exists(t / "store" / "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322"));
    EXPECT_TRUE(fs::exists(t / "store" / "1.3.6.1.4.1.5962.1.2.4.20040826185059.5457"));
    EXPECT_EQ(indexLines(t / "db" / "ZelkStudy.dir").size(), 2u);
    StopAllStoreServers();
    EXPECT_FALSE(varkon::testing::portAccepts(uint16_t(std::stoi(port1))));
    SetStoreServerSettings({});
}

TEST(ZondraStoreServer, ExportedServerTakesItsTitlesFromTheSettings) {
    TempDir t("zexpae");
    StoreServerSettings set;
    set.aeTitle = "ZEXPORT";
    set.allowedCallingAETitles = {"WARD1"};
    set.indexRoot = (t / "db").string();
    SetStoreServerSettings(set);
    const std::string port = std::to_string(freePort());
    StartStoreSCP((t / "store").c_str(), port.c_str());
    SetStoreServerSettings({});  // servers keep the settings they were started with
    struct Case {
        const char *calling, *called;
        bool ok;
    } cases[] = {{"WARD1", "ZEXPORT", true}, {"WARD1", "ANY", false}, {"WARD2", "ZEXPORT", false}};
    for (const auto& c : cases) {
        auto r = run({"echoscu", "-aet", c.calling, "-aec", c.called, "127.0.0.1", port});
        EXPECT_EQ(r.exitCode == 0, c.ok) << c.calling << " -> " << c.called << ": " << r.err;
        if (!c.ok) {
            EXPECT_NE((r.out + r.err).find("Association Rejected"), std::string::npos) << r.err;
        }
    }
    StopAllStoreServers();
}

TEST(ZondraStoreServer, AssociationsAreServedOneAfterAnother) {
    Server s;
    ASSERT_TRUE(s.server);
    Client first;
    ASSERT_TRUE(first.open(s.port));
    std::atomic<bool> done{false};
    varkon::platform::ProcessResult second;
    std::thread t([&] {
        second = run({"echoscu", "-aec", "ZSRV", "127.0.0.1", s.port}, 60);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(done) << "the second association was served while the first was open";
    first.a.ReleaseAssociation();
    t.join();
    EXPECT_EQ(second.exitCode, 0) << second.err;
}

TEST(ZondraStoreServer, GarbageOnTheConnectionIsDropped) {
    Server s;
    ASSERT_TRUE(s.server);
    for (std::string junk : {std::string("GET / HTTP/1.0\r\n\r\n"), std::string("\x01\x00\xff\xff\xff\xff", 6),
                             std::string("\x01\x00\x00\x00\x00\x10", 6) + std::string(16, 'A')}) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(std::stoi(s.port)));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), ssize_t(junk.size()));
        ::shutdown(fd, SHUT_WR);
        char buf[64];
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }
    EXPECT_EQ(run({"echoscu", "-aec", "ZSRV", "127.0.0.1", s.port}).exitCode, 0);
    EXPECT_EQ(s.storedCount(), 0u);
}

namespace {
// A short receive time-out for the associations made while it lives.
struct ShortTimeOut {
    explicit ShortTimeOut(int seconds) { SetDefaultTimeOut(seconds); }
    ~ShortTimeOut() { SetDefaultTimeOut(0); }
};

// Waits (at most `seconds`) until the connection is closed or reset by the other end.
bool closedByPeer(int fd, int seconds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, seconds * 1000) <= 0) return false;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    }
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}
}  // namespace

// A peer that falls silent, before or after its association request, is dropped once the
// receive time-out has passed, and the server goes on with the next association.
TEST(ZondraStoreServer, SilentPeerIsDroppedAfterTheTimeOut) {
    ShortTimeOut shortWait(1);
    Server s;
    ASSERT_TRUE(s.server);
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(uint16_t(std::stoi(s.port)));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_TRUE(closedByPeer(fd, 30));
        ::close(fd);
    }
    {
        Client c;
        ASSERT_TRUE(c.open(s.port)) << c.a.LastError();
        // This side waits far longer than the server: the end comes from the server.
        c.a.GetSocket().TimeOut = 60;
        TList* msg = TList_New();
        EXPECT_FALSE(c.a.ReadMessage(msg));
        ClearTags(msg);
        TList_Free(msg);
        EXPECT_NE(c.a.LastError().find("connection lost"), std::string::npos) << c.a.LastError();
    }
    EXPECT_EQ(run({"echoscu", "-aec", "ZSRV", "127.0.0.1", s.port}).exitCode, 0);
}

namespace {
// A C-STORE request command naming `sop` as the affected instance, whatever the data set says.
void storeCommand(DataSet& cmd, const std::string& sop, uint16_t messageId) {
    cmd.set(0x0000, 0x0000, "UL", std::string("\x00\x00\x00\x00", 4));
    cmd.text(0x0000, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.2");
    cmd.us(0x0000, 0x0100, 0x0001);
    cmd.us(0x0000, 0x0110, messageId);
    cmd.us(0x0000, 0x0700, 0);
    cmd.us(0x0000, 0x0800, 0x0000);
    cmd.text(0x0000, 0x1000, "UI", sop);
}

// Regular or hidden files left directly in the storage folder (objects live in subfolders).
std::vector<std::string> looseFiles(const fs::path& storage) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(storage))
        if (!e.is_directory()) out.push_back(e.path().filename().string());
    return out;
}
}  // namespace

// The object is written while its data set arrives, under the header the command announces.
// Whether that header holds (the command names the data set's own instance) or not (another
// instance, of the same or another length), the file is exactly the header for the data set's
// own UIDs followed by the data set's bytes as they were sent, and nothing else stays behind.
TEST(ZondraStoreServer, ObjectWrittenWhileArrivingHoldsExactlyTheSentBytes) {
    Server s;
    ASSERT_TRUE(s.server);
    Client c;
    ASSERT_TRUE(c.open(s.port)) << c.a.LastError();
    const uint8_t ctx = c.a.FindContextID("1.2.840.10008.5.1.4.1.1.2");
    ASSERT_NE(ctx, 0);
    struct Case {
        const char* commandSop;
        const char* dataSop;
        size_t pixelBytes;
    };
    const Case cases[] = {
        {"1.2.5.1.7", "1.2.5.1.7", 700000},      // large: written part by part as it comes
        {"1.2.5.1.8", "1.2.5.1.8", 8},           // small: written at the end
        {"1.2.5.1.99", "1.2.5.1.90", 700000},    // command names another instance, same length
        {"1.2.5.1.1000", "1.2.5.1.10", 700000},  // another instance of another length
        {"1.2.5.1.11", "1.2.5.1.11", 1 << 20},   // a whole number of write blocks
    };
    uint16_t id = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.dataSop);
        DataSet ds;
        smallCt(ds, k.dataSop);
        std::string pixels(k.pixelBytes, '\0');
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char((i * 131 + i / 977) & 0xFF);
        ds.set(0x7FE0, 0x0010, "OW", pixels);
        BufData sent(false);
        ASSERT_TRUE(c.a.EncodeElements(ds.list(), sent, ctx));
        DataSet cmd;
        storeCommand(cmd, k.commandSop, id++);
        ASSERT_TRUE(c.a.WriteMessage(cmd.list(), "1.2.840.10008.5.1.4.1.1.2", true));
        ASSERT_TRUE(c.a.WriteMessage(ds.list(), "1.2.840.10008.5.1.4.1.1.2", false));
        EXPECT_EQ(ReceiveStoreResponse(&c.a), 0);
        const std::vector<uint8_t> head =
            ObjectFileHeader("1.2.840.10008.5.1.4.1.1.2", k.dataSop, "1.2.840.10008.1.2");
        std::string expected(head.begin(), head.end());
        expected.append(reinterpret_cast<const char*>(sent.Data()), sent.Size());
        const fs::path stored = s.storage / "1.2.5" / "1.2.5.1" / (std::string(k.dataSop) + ".dcm");
        EXPECT_TRUE(readAll(stored) == expected) << stored << " differs from the sent object";
        EXPECT_EQ(run({"dcmdump", "-q", stored.string()}).exitCode, 0);
        EXPECT_FALSE(fs::exists(s.storage / "1.2.5" / "1.2.5.1" / (std::string(k.commandSop) + ".dcm")) &&
                     std::string(k.commandSop) != k.dataSop);
        EXPECT_TRUE(looseFiles(s.storage).empty());
    }
    c.a.ReleaseAssociation();
    EXPECT_EQ(indexLines(s.index / "1.2.5" / "1.2.5.1" / "Image.dir").size(), std::size(cases));
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(s.storage)) files += e.is_regular_file();
    EXPECT_EQ(files, std::size(cases));
}

// What one association remembers from object to object (the folder its last object went into,
// the open filing lock file) does not outlive the files: with the storage folder's study folder
// and the whole index removed between two objects of one series, the next object is stored,
// listed and answered with success, and the lock file is there again for other processes.
TEST(ZondraStoreServer, FoldersRemovedBetweenObjectsOfOneAssociation) {
    Server s;
    ASSERT_TRUE(s.server);
    Client c;
    ASSERT_TRUE(c.open(s.port)) << c.a.LastError();
    const fs::path series = s.storage / "1.2.5" / "1.2.5.1";
    struct Step {
        const char* sop;
        bool removeStorage, removeIndex;
        size_t linesAfter;
    };
    const Step steps[] = {
        {"1.2.5.1.21", false, false, 1},
        {"1.2.5.1.22", true, false, 2},  // its series folder made again
        {"1.2.5.1.23", false, true, 1},  // the index begun again, lock file and all
        {"1.2.5.1.24", true, true, 1},
        {"1.2.5.1.25", false, false, 2},
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.sop);
        if (k.removeStorage) fs::remove_all(s.storage / "1.2.5");
        if (k.removeIndex) fs::remove_all(s.index);
        DataSet ds;
        smallCt(ds, k.sop);
        ds.set(0x7FE0, 0x0010, "OW", std::string(100000, '\x07'));
        ASSERT_TRUE(SendStoreRequest(&c.a, ds.list(), "1.2.840.10008.5.1.4.1.1.2"));
        EXPECT_EQ(ReceiveStoreResponse(&c.a), 0);
        EXPECT_TRUE(fs::exists(series / (std::string(k.sop) + ".dcm")));
        EXPECT_EQ(indexLines(s.index / "1.2.5" / "1.2.5.1" / "Image.dir").size(), k.linesAfter);
        EXPECT_TRUE(fs::exists(s.index / ".filing.lock"));
        EXPECT_TRUE(looseFiles(s.storage).empty());
    }
    c.a.ReleaseAssociation();
}

// A sender that goes away in the middle of a data set leaves no partly written file anywhere,
// and the server goes on.
TEST(ZondraStoreServer, SenderGoneHalfWayThroughAnObjectLeavesNothing) {
    Server s;
    ASSERT_TRUE(s.server);
    {
        Client c;
        ASSERT_TRUE(c.open(s.port)) << c.a.LastError();
        const uint8_t ctx = c.a.FindContextID("1.2.840.10008.5.1.4.1.1.2");
        DataSet cmd;
        storeCommand(cmd, "1.2.5.1.5", 1);
        ASSERT_TRUE(c.a.WriteMessage(cmd.list(), "1.2.840.10008.5.1.4.1.1.2", true));
        // 400 KB of a data set in P-DATA-TFs of 16 KB, none of them flagged last.
        std::vector<uint8_t> pdu(6 + 6 + 16000, 0x11);
        const uint32_t pduLength = 6 + 16000, pdvLength = 2 + 16000;
        const uint8_t head[12] = {0x04, 0, uint8_t(pduLength >> 24), uint8_t(pduLength >> 16), uint8_t(pduLength >> 8),
                                  uint8_t(pduLength), uint8_t(pdvLength >> 24), uint8_t(pdvLength >> 16),
                                  uint8_t(pdvLength >> 8), uint8_t(pdvLength), ctx, 0x00};
        std::memcpy(pdu.data(), head, sizeof head);
        for (int i = 0; i < 25; ++i) ASSERT_TRUE(c.a.GetSocket().Send(pdu.data(), pdu.size()));
        // Until the server has written part of it.
        for (int i = 0; i < 200 && looseFiles(s.storage).empty(); ++i) usleep(10000);
        c.a.GetSocket().Close();
    }
    bool clean = false;
    for (int i = 0; i < 500 && !clean; ++i) {
        clean = looseFiles(s.storage).empty();
        if (!clean) usleep(10000);
    }
    EXPECT_TRUE(clean);
    EXPECT_EQ(run({"echoscu", "-aec", "ZSRV", "127.0.0.1", s.port}).exitCode, 0);
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(s.storage)) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
}

// A server starting up removes the incoming files of processes that are gone (one that ended in
// the middle of an object) and leaves those of running processes alone.
TEST(ZondraStoreServer, IncomingFilesOfEndedProcessesAreRemovedAtStart) {
    TempDir t("zinc");
    const fs::path storage = t / "store";
    fs::create_directories(storage);
    pid_t child = ::fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string gone = ".incoming" + std::to_string(child) + "-3";
    const std::string running = ".incoming" + std::to_string(::getpid()) + "-4";
    for (const std::string& name : {gone, running, std::string(".incomingX-1"), std::string("keep.dcm")})
        std::ofstream(storage / name) << "part";
    StoreServerSettings set;
    set.indexRoot = (t / "db").string();
    std::shared_ptr<ServerThread> server;
    for (int attempt = 0; attempt < 5 && !server; ++attempt)
        server = StartStoreServer(storage.string(), std::to_string(freePort()), set);
    ASSERT_TRUE(server);
    server->Stop();
    EXPECT_FALSE(fs::exists(storage / gone));
    EXPECT_TRUE(fs::exists(storage / running));
    EXPECT_TRUE(fs::exists(storage / ".incomingX-1"));
    EXPECT_TRUE(fs::exists(storage / "keep.dcm"));
}
