// The store server road with real processes: DCMTK's storescu sends to our ZelkServer (DCMTK's
// storescp run by the launcher), whose registration program files each object through
// libdorrit.so, tells the workstation's endpoint (held by this test) and routes to a second
// storescp. Everything runs on 127.0.0.1 in a program folder made for the test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "index/index_files.h"
#include "dorrit/common/launch_plan.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/server_log.h"
#include "dorrit/tests/fixtures.h"
#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace varkon;
using namespace varkon::dorrit::testing;
using varkon::testing::DcmtkPeer;

namespace {

const std::string kCtStudy = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
const std::string kCtSeries = "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322";
const std::string kCtSop = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";
const std::string kMrStudy = "1.3.6.1.4.1.5962.1.2.4.20040826185059.5457";
const std::string kMrSop = "1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457";

// A program folder with the server programs in Varkon-Server/, an image box, and the
// workstation's endpoint (this test) in a private socket folder.
// A socket listening on a port the kernel picks (any local address), as the workstation or
// another program holds one; -1 when none could be made.
int ListenOnAFreePort(int backlog, uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

class ServerRoad : public ::testing::Test {
protected:
    varkon::testing::TempDir tmp{"road"};
    fs::path server = tmp / "prog" / "Varkon-Server";
    fs::path box = tmp / "prog" / "box";
    fs::path db = server / "Database";
    fs::path objects = tmp / "objects";
    std::mutex m;
    std::vector<std::string> notices;
    std::unique_ptr<platform::ipc::Endpoint> endpoint;
    std::vector<pid_t> started;  // servers started as plain children

    void SetUp() override {
        fs::create_directories(server);
        fs::create_directories(box);
        fs::create_directories(objects);
        for (const char* f : {ZELK_SERVER_EXE, ZELK_REGISTER_EXE, DORRIT_LIBRARY})
            fs::copy_file(f, server / fs::path(f).filename());
        fs::copy_file(ZONDRA_LIBRARY, server.parent_path() / "libzondra.so");
        setenv("VARKON_IPC_DIR", (tmp / "sock").c_str(), 1);
        endpoint = std::make_unique<platform::ipc::Endpoint>(
            dorrit::kNoticeClassName, [this](const platform::ipc::Message& msg) {
                std::lock_guard<std::mutex> l(m);
                if (msg.msg == dorrit::WM_IMAGENOTICE) notices.push_back(msg.data);
                return int64_t(1);
            });
        ASSERT_TRUE(endpoint->listening());
    }
    void TearDown() override {
        // A server a failed assertion left running.
        for (pid_t pid : started) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == 0) Kill(pid, SIGKILL);
        }
        endpoint.reset();
        unsetenv("VARKON_IPC_DIR");
    }

    std::unique_ptr<DcmtkPeer> StartServer(std::vector<std::string> extra = {"+x="}) {
        std::vector<std::string> argv{(server / "ZelkServer").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"-dw", "-od", box.string(), "-aet", "ZELK", "{port}"});
        auto peer = std::make_unique<DcmtkPeer>(argv);
        EXPECT_TRUE(peer->running()) << peer->output();
        return peer;
    }
    platform::ProcessResult Send(uint16_t port, const std::string& callingAE, const std::vector<fs::path>& files) {
        std::vector<std::string> argv{"storescu", "-aet", callingAE, "-aec", "ZELK", "127.0.0.1", std::to_string(port)};
        for (const auto& f : files) argv.push_back(f.string());
        return platform::runProcess(argv, 120s, {}, {"TCP_NODELAY=1"});
    }
    // The server as a plain child on a given port, for tests that kill it or time its end.
    pid_t StartOnPort(uint16_t port, const std::string& log = "server.out") {
        const pid_t pid = platform::spawnDetached({(server / "ZelkServer").string(), "+x=", "-dw", "-od", box.string(),
                                                   "-aet", "ZELK", std::to_string(port)},
                                                  (tmp / log).string());
        EXPECT_GT(pid, 0);
        if (pid > 0) started.push_back(pid);
        return pid;
    }
    bool Echo(uint16_t port, std::string* why = nullptr) {
        auto r = platform::runProcess({"echoscu", "-to", "5", "-aec", "ZELK", "127.0.0.1", std::to_string(port)}, 10s, {},
                                      {"TCP_NODELAY=1"});
        if (why) *why = r.out + r.err;
        return r.exitCode == 0;
    }
    // Waits at most `timeout` for the child to end; false when it still runs.
    static bool Reaped(pid_t pid, std::chrono::milliseconds timeout) {
        return WaitFor([&] {
            int st = 0;
            return ::waitpid(pid, &st, WNOHANG) == pid;
        }, timeout);
    }
    static void Kill(pid_t pid, int sig) {
        ::kill(pid, sig);
        if (!Reaped(pid, 10s)) {
            ::kill(pid, SIGKILL);
            Reaped(pid, 10s);
        }
    }
    std::vector<std::string> ImageLines(const std::string& study, const std::string& series) {
        return CrLines(ReadAll(db / study / series / "Image.dir"));
    }
    size_t NoticeCount() {
        std::lock_guard<std::mutex> l(m);
        return notices.size();
    }
    size_t SuccessCount() {
        std::lock_guard<std::mutex> l(m);
        return size_t(std::count_if(notices.begin(), notices.end(), [](const std::string& n) {
            return n.find(" successful (") != std::string::npos;
        }));
    }
    std::vector<std::string> Notices() {
        std::lock_guard<std::mutex> l(m);
        return notices;
    }
    std::string Log() { return ReadAll(server / dorrit::kServerLogName); }
    // A storescp that notes each of its runs before it runs DCMTK's; the PATH entry that finds
    // it first, for a server's environment.
    std::string CountingStorescp() {
        const fs::path bin = tmp / "bin";
        fs::create_directories(bin);
        WriteAll(bin / "storescp",
                 "#!/bin/sh\necho run >> '" + (tmp / "storescp.runs").string() + "'\nexec /usr/bin/storescp \"$@\"\n");
        fs::permissions(bin / "storescp", fs::perms::owner_all);
        return std::string("PATH=") + bin.string() + ":" + std::getenv("PATH");
    }
    long StorescpRuns() {
        const std::string t = fs::exists(tmp / "storescp.runs") ? ReadAll(tmp / "storescp.runs") : std::string();
        return long(std::count(t.begin(), t.end(), '\n'));
    }
    // Stops the server, runs it once more for a moment, stops it: that start logs nothing.
    void RestartQuietly(std::unique_ptr<DcmtkPeer>& srv) {
        srv->stop();
        const std::string before = Log();
        srv = StartServer();
        ASSERT_TRUE(srv->running());
        std::this_thread::sleep_for(1s);
        srv->stop();
        EXPECT_EQ(Log(), before);
    }
};

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Passes one association from a sender to the server on 127.0.0.1 and cuts both connections
// once `limit` bytes of the sender's have gone through: a store broken off part way, at a
// point the test chooses.
class CuttingRelay {
public:
    // hold: once `limit` bytes went through, keep both connections open without passing
    // anything more (a sender that stalls part way) instead of cutting them.
    CuttingRelay(uint16_t target, size_t limit, bool hold = false) : target_(target), limit_(limit), hold_(hold) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 1) == 0 &&
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~CuttingRelay() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    uint16_t port() const { return port_; }
    size_t forwarded() const { return forwarded_; }
    // A held relay passes the rest on, to the end of the association.
    void Release() { released_ = true; }

private:
    static int Connect(uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    void Run() {
        pollfd l{listen_, POLLIN, 0};
        while (!stop_ && ::poll(&l, 1, 100) == 0) {}
        if (stop_) return;
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = Connect(target_);
        std::vector<char> buf(64 * 1024);
        while (!stop_ && client >= 0 && server >= 0) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            if (p[0].revents) {
                const size_t want = std::min(buf.size(), limit_ - forwarded_);
                const ssize_t n = ::read(client, buf.data(), want);
                if (n <= 0 || ::send(server, buf.data(), size_t(n), MSG_NOSIGNAL) != n) break;
                forwarded_ += size_t(n);
                if (forwarded_ >= limit_) {
                    while (hold_ && !stop_ && !released_) std::this_thread::sleep_for(20ms);
                    if (!released_) break;  // cut here
                    limit_ = SIZE_MAX;
                }
            }
            if (p[1].revents) {
                const ssize_t n = ::read(server, buf.data(), buf.size());
                if (n <= 0 || ::send(client, buf.data(), size_t(n), MSG_NOSIGNAL) != n) break;
            }
        }
        for (int fd : {client, server}) {
            if (fd < 0) continue;
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }

    uint16_t target_;
    size_t limit_;
    bool hold_ = false;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false}, released_{false};
    std::atomic<size_t> forwarded_{0};
    std::thread thread_;
};

// An 8 MB CT image made with dump2dcm, so that a store of it can be cut inside its pixel data.
void MakeBigObject(const fs::path& folder, const fs::path& target, const std::string& sop) {
    WriteAll(folder / "pix.raw", std::string(8u << 20, '\x33'));
    WriteAll(folder / "big.dump",
             "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [" + sop + "]\n(0008,0060) CS [CT]\n"
             "(0010,0010) PN [BIG^OBJECT]\n(0010,0020) LO [BIG1]\n"
             "(0020,000d) UI [1.2.826.0.1.3680043.2.1125.99]\n(0020,000e) UI [1.2.826.0.1.3680043.2.1125.99.0]\n"
             "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2048\n(0028,0011) US 2048\n"
             "(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n(0028,0103) US 0\n"
             "(7fe0,0010) OW =" + (folder / "pix.raw").string() + "\n");
    auto made = platform::runProcess({"dump2dcm", "+te", (folder / "big.dump").string(), target.string()}, 60s);
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

}  // namespace

TEST_F(ServerRoad, OrdinaryObjectsAreFiledHostileOnesExecuteAndWriteNothing) {
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());

    MakeObject(SampleCT(), objects / "ct.dcm", {});
    MakeObject(SampleMR(), objects / "mr.dcm", {});
    MakeObject(SampleCT(), objects / "gsps.dcm",
               {{"(0008,0016)", "1.2.840.10008.5.1.4.1.1.11.1"}, {"(0008,0018)", "1.2.3.4.5.6"}});
    // Shell characters and path parts in UIDs (the sender's text, which storescu sends as is).
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"(0008,0018)", "1.2.3;touch${IFS}pwned1"},
        {"(0008,0018)", "$(touch${IFS}pwned2)"},
        {"(0008,0018)", "`touch${IFS}pwned3`"},
        {"(0008,0018)", "1.2.'\"4|touch${IFS}pwned4"},
        {"(0008,0018)", "../../../pwned5"},
        {"(0020,000D)", "../../pwned6"},
        {"(0020,000E)", "1.2/../../pwned7"},
    };
    std::vector<fs::path> files{objects / "ct.dcm", objects / "mr.dcm", objects / "gsps.dcm"};
    for (size_t i = 0; i < hostile.size(); ++i) {
        files.push_back(objects / ("h" + std::to_string(i) + ".dcm"));
        MakeObject(SampleCT(), files.back(), {hostile[i]});
    }
    auto sent = Send(srv->port(), "MODALITY1", files);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;

    // Two objects filed, seven refused (each with a notice); the presentation state is moved
    // into its folders but not listed.
    const fs::path gsps = box / kCtStudy / kCtSeries / "1.2.3.4.5.6.dcm";
    ASSERT_TRUE(WaitFor([&] { return NoticeCount() >= 3 + hostile.size() && fs::exists(gsps); }, 60s))
        << NoticeCount() << "\n" << Log() << srv->output();
    std::this_thread::sleep_for(300ms);  // nothing further may come

    const std::string today = core::ShortDateToday();
    const auto study = CrLines(ReadAll(db / "ZelkStudy.dir"));
    ASSERT_EQ(study.size(), 2u);
    EXPECT_TRUE(Contains(study, kCtStudy + ",20040119,072730,1CT1,,CompressedSamples^CT1,,,CT,e+1,\xA7" + today));
    EXPECT_TRUE(Contains(study, kMrStudy + ",20040826,185059,4MR1,,CompressedSamples^MR1,,,MR,,\xA7" + today));
    EXPECT_EQ(ReadAll(db / kCtStudy / kCtSeries / "Image.dir"),
              "0000000002,0000000001," + kCtSop + ",19970430,113008,,,-77.2040634155,1.2.840.10008.5.1.4.1.1.2,,"
              "1.000000\\0.000000\\0.000000\\0.000000\\1.000000\\0.000000,"
              "-158.135803\\-179.035797\\-75.699997,ORIGINAL\\PRIMARY\\AXIAL\r");
    EXPECT_TRUE(fs::exists(box / kCtStudy / kCtSeries / (kCtSop + ".dcm")));

    const auto got = Notices();
    // The presentation state's notice names it for the process log (it begins with ":", so it
    // is not counted as a received image).
    EXPECT_EQ(got.size(), 3 + hostile.size());
    EXPECT_TRUE(Contains(got, ": \"MODALITY1\" with UID 1.2.3.4.5.6 kept in its series folder, not listed in the "
                              "index (a presentation state)"));
    EXPECT_TRUE(Contains(got, "\"MODALITY1\" with UID " + kCtSop + " successful (CT01_OC0)"));
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [&](const std::string& n) {
                                return n.rfind("\"MODALITY1\" with UID " + kMrSop + " successful (", 0) == 0;
                            }),
              1);
    size_t refused = 0;
    for (const auto& n : got) refused += n.find(" failed (") != std::string::npos;
    EXPECT_EQ(refused, hostile.size());

    // Refused files are kept in the image box's refused folder under the server's own names,
    // each named in its line; the sender was answered Success, and the line and the notice say
    // the object was not filed. Nothing ran, and nothing was written outside the program
    // folder's image box and server folder.
    const std::string log = Log();
    size_t errors = 0;
    for (size_t at = log.find("Registration error"); at != std::string::npos; at = log.find("Registration error", at + 1))
        ++errors;
    EXPECT_EQ(errors, hostile.size());
    size_t answered = 0;
    for (size_t at = log.find("the sender was answered Success but the object is not filed; kept as \"" + (box / "refused").string());
         at != std::string::npos; at = log.find("the sender was answered Success", at + 1))
        ++answered;
    EXPECT_EQ(answered, hostile.size()) << log;
    for (const auto& n : got)
        if (n.find(" failed (") != std::string::npos) EXPECT_NE(n.find(" refused: the "), std::string::npos) << n;
    size_t keptInBox = 0;
    for (const auto& f : FilesBelow(tmp.path())) {
        EXPECT_EQ(f.find("pwned"), std::string::npos) << f;
        const bool ours = f.rfind("prog/box/", 0) == 0 || f.rfind("prog/Varkon-Server/", 0) == 0 ||
                          f.rfind("objects/", 0) == 0 || f.rfind("sock/", 0) == 0 || f == "prog/libzondra.so";
        EXPECT_TRUE(ours) << f;
        if (fs::path(f).parent_path() == "prog/box/refused") ++keptInBox;
    }
    EXPECT_EQ(keptInBox, hostile.size());
    for (const char* p : {"pwned1", "pwned2", "pwned3", "pwned4"}) {
        EXPECT_FALSE(fs::exists(box / p));
        EXPECT_FALSE(fs::exists(fs::current_path() / p));
    }
    EXPECT_FALSE(fs::exists(tmp / "pwned5"));
    EXPECT_FALSE(fs::exists(tmp / "pwned6"));
}

TEST_F(ServerRoad, FilesLeftInTheBoxAreRegisteredAtStartAndUnreadableOnesPassedOver) {
    // Left by a run that ended before registering them: a complete object, a file that is no
    // DICOM, one cut off inside its header; beside them what the server must not touch.
    MakeObject(SampleCT(), box / "CT.left.dcm", {});
    WriteAll(box / "junk.dcm", "not a DICOM file\n");
    const std::string ct = ReadAll(SampleCT());
    WriteAll(box / "cut.dcm", ct.substr(0, 300));
    fs::create_directories(box / "sub");
    MakeObject(SampleMR(), box / "sub" / "MR.inside.dcm", {});
    MakeObject(SampleMR(), box / "MR.other.tmp", {});

    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    ASSERT_TRUE(WaitFor([&] { return NoticeCount() >= 1 && Log().find("cut.dcm") != std::string::npos &&
                                     Log().find("junk.dcm") != std::string::npos; },
                        60s))
        << Log() << srv->output();
    std::this_thread::sleep_for(300ms);  // nothing further may come

    ASSERT_EQ(NoticeCount(), 1u);
    EXPECT_NE(Notices()[0].find(kCtSop + " successful ("), std::string::npos) << Notices()[0];
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / kCtSeries / "Image.dir")).size(), 1u);
    EXPECT_EQ(CrLines(ReadAll(db / "ZelkStudy.dir")).size(), 1u);
    // What can never be filed goes to the refused folder, named in its one line; nothing was
    // filed twice, and what is not the server's is left alone.
    for (const char* name : {"junk.dcm", "cut.dcm"})
        EXPECT_NE(Log().find("Registration skipped file \"" + (box / name).string() + "\": it " ),
                  std::string::npos) << Log();
    for (const char* name : {"junk.dcm", "cut.dcm"})
        EXPECT_NE(Log().find("; moved to \"" + (box / "refused" / name).string() + "\"\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Registration error"), std::string::npos) << Log();
    EXPECT_EQ(FilesBelow(box), (std::vector<std::string>{kCtStudy + "/" + kCtSeries + "/" + kCtSop + ".dcm", "MR.other.tmp",
                                                         "refused/cut.dcm", "refused/junk.dcm", "sub/MR.inside.dcm"}));

    // The next start finds nothing more to say about them.
    RestartQuietly(srv);
    EXPECT_EQ(NoticeCount(), 1u);
}

TEST_F(ServerRoad, WhatArrivedBeforeTheServerIsStoppedIsStillRegistered) {
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    std::vector<fs::path> files;
    for (int i = 1; i <= 8; ++i) {
        files.push_back(objects / ("ct" + std::to_string(i) + ".dcm"));
        MakeObject(SampleCT(), files.back(), {{"(0008,0018)", "1.2.826.0.1.3680043.2.1125.7." + std::to_string(i)}});
    }
    ASSERT_EQ(Send(srv->port(), "MODALITY1", files).exitCode, 0);
    srv->stop();  // SIGTERM right after the last object was acknowledged
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / kCtSeries / "Image.dir")).size(), files.size()) << Log();
    EXPECT_EQ(NoticeCount(), files.size());
    for (const auto& f : FilesBelow(box)) EXPECT_EQ(f.find('/'), kCtStudy.size()) << f;  // nothing left in the root
}

// The workstation pauses the filing while it rebuilds the index: the server files nothing while
// any pause lasts (two holders here), answers senders all the while, and files what came
// meanwhile once the last pause ends. From a program folder deeper than a socket address can
// name, and closed to other accounts.
TEST_F(ServerRoad, FilingPausesWhileAnyHolderKeepsItsPause) {
    fs::path deep = tmp.path();
    for (int i = 0; i < 3; ++i) deep /= "a-program-folder-deeper-than-a-socket-address-can-name";
    const fs::path deepServer = deep / "Varkon-Server", deepDb = deepServer / "Database";
    fs::create_directories(deepServer);
    for (const char* f : {ZELK_SERVER_EXE, ZELK_REGISTER_EXE, DORRIT_LIBRARY})
        fs::copy_file(f, deepServer / fs::path(f).filename());
    fs::copy_file(ZONDRA_LIBRARY, deep / "libzondra.so");
    ASSERT_GT((deepServer / zelk::kServerControlName).string().size(), 108u);
    DcmtkPeer srv({(deepServer / "ZelkServer").string(), "+x=", "-dw", "-od", box.string(), "-aet", "ZELK", "{port}"});
    ASSERT_TRUE(srv.running()) << srv.output();
    const auto listed = [&] { return CrLines(ReadAll(deepDb / kCtStudy / kCtSeries / "Image.dir")).size(); };

    // Other accounts cannot connect: the socket is the owner's alone.
    struct stat st {};
    ASSERT_EQ(::lstat((deepServer / zelk::kServerControlName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    int first = -1, second = -1;
    std::string why;
    ASSERT_EQ(zelk::PauseServerFiling(deepServer.string(), &first, &why), zelk::PauseAnswer::Paused) << why;
    ASSERT_EQ(zelk::PauseServerFiling(deepServer.string(), &second, &why), zelk::PauseAnswer::Paused) << why;
    std::vector<fs::path> files;
    for (int i = 1; i <= 3; ++i) {
        files.push_back(objects / ("ct" + std::to_string(i) + ".dcm"));
        MakeObject(SampleCT(), files.back(), {{"(0008,0018)", "1.2.826.0.1.3680043.2.1125.8." + std::to_string(i)}});
    }
    ASSERT_EQ(Send(srv.port(), "MODALITY1", {files[0], files[1]}).exitCode, 0);
    EXPECT_TRUE(zelk::ResumeServerFiling(first, &why)) << why;
    ASSERT_EQ(Send(srv.port(), "MODALITY1", {files[2]}).exitCode, 0);
    // Answered, and still in the box root: the second holder's pause lasts.
    EXPECT_EQ(listed(), 0u);
    size_t inRoot = 0;
    for (const auto& e : fs::directory_iterator(box)) inRoot += e.is_regular_file() && e.path().extension() == ".dcm";
    EXPECT_EQ(inRoot, 3u);
    EXPECT_TRUE(zelk::ResumeServerFiling(second, &why)) << why;
    EXPECT_TRUE(WaitFor([&] { return listed() == 3; }, 30s)) << ReadAll(deepServer / dorrit::kServerLogName);
    const std::string log = ReadAll(deepServer / dorrit::kServerLogName);
    EXPECT_NE(log.find("Filing paused at the workstation's request"), std::string::npos) << log;
    EXPECT_NE(log.find("Filing resumed (the workstation ended it)"), std::string::npos) << log;
}

// A study's series index emptied by damage, then a new series of that study arrives: the study
// keeps its one line in the study index, and with the old series' next object both are listed.
TEST_F(ServerRoad, NewSeriesAfterAnEmptiedSeriesIndexKeepsTheStudysOneLine) {
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    MakeObject(SampleCT(), objects / "first.dcm", {});
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {objects / "first.dcm"}).exitCode, 0);
    // (The image line is written first, the study line last.)
    ASSERT_TRUE(WaitFor([&] {
        return ImageLines(kCtStudy, kCtSeries).size() == 1 && CrLines(ReadAll(db / "ZelkStudy.dir")).size() == 1;
    }, 30s)) << Log();
    const auto studyLines = CrLines(ReadAll(db / "ZelkStudy.dir"));
    ASSERT_EQ(studyLines.size(), 1u);
    fs::resize_file(db / kCtStudy / "Series.dir", 0);

    const std::string newSeries = "1.2.826.0.1.3680043.2.1125.62.2";
    MakeObject(SampleCT(), objects / "new.dcm", {{"(0020,000E)", newSeries}, {"(0008,0018)", newSeries + ".1"}});
    MakeObject(SampleCT(), objects / "old.dcm", {{"(0008,0018)", "1.2.826.0.1.3680043.2.1125.62.1.2"}});
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {objects / "new.dcm"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return ImageLines(kCtStudy, newSeries).size() == 1; }, 30s)) << Log();
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {objects / "old.dcm"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return ImageLines(kCtStudy, kCtSeries).size() == 2; }, 30s)) << Log();
    srv->stop();

    EXPECT_EQ(CrLines(ReadAll(db / "ZelkStudy.dir")), studyLines);
    std::multiset<std::string> series;
    for (const auto& line : CrLines(ReadAll(db / kCtStudy / "Series.dir")))
        series.emplace(core::IndexField(line, 2).value_or(""));
    EXPECT_EQ(series, (std::multiset<std::string>{kCtSeries, newSeries}));
}

TEST_F(ServerRoad, EightSendersAtOnceWhileTheWorkstationRewritesTheStudyIndex) {
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    constexpr int kSenders = 8, kPerSender = 10;
    std::vector<std::vector<fs::path>> batches(kSenders);
    for (int s = 0; s < kSenders; ++s) {
        for (int i = 0; i < kPerSender; ++i) {
            const std::string n = std::to_string(s) + "." + std::to_string(i + 1);
            batches[s].push_back(objects / ("o" + n + ".dcm"));
            MakeObject(SampleCT(), batches[s].back(),
                       {{"(0020,000D)", "1.2.826.0.1.777." + std::to_string(s)},
                        {"(0020,000E)", "1.2.826.0.1.777." + std::to_string(s) + ".1"},
                        {"(0008,0018)", "1.2.826.0.1.777." + n},
                        {"(0020,0013)", std::to_string(i + 1)}});
        }
    }
    // A study filed before, whose line the workstation keeps rewriting (read flag on and off)
    // under the index lock while the objects arrive.
    fs::create_directories(db);
    WriteAll(db / "ZelkStudy.dir", "1.2.3,20200101,,P0,,OLD^STUDY,,,CT,,\xA7" "01.01.2020\r");
    std::atomic<bool> stop{false};
    std::atomic<int> rewrites{0};
    std::thread workstation([&] {
        bool read = false;
        while (!stop) {
            read = !read;
            core::RewriteIndexFile(db / "ZelkStudy.dir", [&](std::vector<std::string>& lines) {
                for (auto& l : lines) {
                    if (!core::IndexFieldEquals(l, 1, "1.2.3")) continue;
                    if (read) l += std::string(core::kReadFlag);
                    else l = l.substr(0, l.find(core::kReadFlag));
                }
                return true;
            });
            ++rewrites;
            std::this_thread::sleep_for(2ms);
        }
    });

    std::vector<std::thread> senders;
    std::vector<platform::ProcessResult> results(kSenders);
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] { results[s] = Send(srv->port(), "SENDER" + std::to_string(s), batches[s]); });
    for (auto& t : senders) t.join();
    for (const auto& r : results) EXPECT_EQ(r.exitCode, 0) << r.err;
    const bool all = WaitFor([&] { return SuccessCount() >= size_t(kSenders * kPerSender); }, 180s);
    stop = true;
    workstation.join();
    ASSERT_TRUE(all) << NoticeCount() << "\n" << Log();
    EXPECT_GT(rewrites.load(), 0);

    std::vector<std::string> lines;
    ASSERT_EQ(core::ReadIndexFile(db / "ZelkStudy.dir", lines), core::ReadResult::Ok);
    EXPECT_EQ(lines.size(), size_t(kSenders + 1));
    std::map<std::string, int> studies;
    for (const auto& l : lines) {
        EXPECT_GE(core::SplitIndexFields(l).size(), 11u) << l;
        ++studies[std::string(core::IndexField(l, 1).value_or(""))];
    }
    EXPECT_EQ(studies["1.2.3"], 1);
    for (int s = 0; s < kSenders; ++s) {
        const std::string st = "1.2.826.0.1.777." + std::to_string(s);
        EXPECT_EQ(studies[st], 1) << st;
        EXPECT_EQ(CrLines(ReadAll(db / st / "Series.dir")).size(), 1u);
        const std::string images = ReadAll(db / st / (st + ".1") / "Image.dir");
        const auto il = CrLines(images);
        ASSERT_EQ(il.size(), size_t(kPerSender)) << images;
        EXPECT_EQ(images.back(), '\r');
        std::set<std::string> sops;
        for (const auto& l : il) {
            EXPECT_EQ(core::SplitIndexFields(l).size(), 13u) << l;
            sops.insert(std::string(core::IndexField(l, 3).value_or("")));
        }
        EXPECT_EQ(sops.size(), size_t(kPerSender));
    }
    for (const auto& n : Notices()) EXPECT_NE(n.find(" successful ("), std::string::npos) << n;
    EXPECT_FALSE(fs::exists(server / dorrit::kServerLogName)) << Log();
}

// The lines at "I: " of a log, file paths cut to their names and numbers and UIDs to "#", sorted:
// what two servers said of the same work, whatever the order and the names they made.
std::vector<std::string> InfoLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    static const std::regex kFolder("file: .*/"), kNumbers("[0-9][0-9.]*");
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("I: ");
        if (at == std::string::npos) continue;
        line = std::regex_replace(line.substr(at), kFolder, "file: ");
        out.push_back(std::regex_replace(line, kNumbers, "#"));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each association is served without a storescp of its own (only the start's option check runs
// one), and what it files is what DCMTK's own storescp writes for the same senders, byte for
// byte: the transfer syntax accepted for each proposal, the file meta header with the sender's
// title; it says the same of each association. Eight senders at once, each with other transfer
// syntaxes proposed, one association per object.
TEST_F(ServerRoad, AssociationsServedWithoutAStorescpEachFileWhatStorescpWrites) {
    const std::string path = CountingStorescp();

    struct Proposal {
        std::vector<std::string> options;  // storescu's
        std::string filedAs;               // the transfer syntax as dcmdump names it
    };
    const Proposal proposals[] = {{{}, "=LittleEndianExplicit"},
                                  {{"-xi"}, "=LittleEndianImplicit"},
                                  // The server's preference goes first.
                                  {{"-xb"}, "=LittleEndianExplicit"},
                                  {{"-xe"}, "=LittleEndianExplicit"}};
    constexpr int kSenders = 8, kPerSender = 3;
    std::vector<std::vector<fs::path>> batches(kSenders);
    std::map<std::string, int> senderOf;  // by SOP instance UID
    for (int s = 0; s < kSenders; ++s) {
        const std::string study = "1.2.826.0.1.779." + std::to_string(s);
        for (int i = 0; i < kPerSender; ++i) {
            const std::string sop = study + "." + std::to_string(i + 1);
            batches[s].push_back(objects / ("w" + std::to_string(s) + "." + std::to_string(i) + ".dcm"));
            MakeObject(s % 2 ? SampleMR() : SampleCT(), batches[s].back(),
                       {{"(0020,000D)", study}, {"(0020,000E)", study + ".1"}, {"(0008,0018)", sop},
                        {"(0020,0013)", std::to_string(i + 1)}});
            senderOf[sop] = s;
        }
    }
    // Every sender at once, each object in an association of its own; the failures said.
    auto sendAll = [&](uint16_t port) {
        std::vector<std::string> failed(kSenders);
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&, s] {
                for (const fs::path& f : batches[s]) {
                    std::vector<std::string> argv{"storescu", "-v", "-aet", "SENDER" + std::to_string(s), "-aec", "ZELK"};
                    const auto& o = proposals[s % std::size(proposals)].options;
                    argv.insert(argv.end(), o.begin(), o.end());
                    argv.insert(argv.end(), {"127.0.0.1", std::to_string(port), f.string()});
                    const auto r = platform::runProcess(argv, 60s, {}, {"TCP_NODELAY=1"});
                    if (r.exitCode != 0 || r.err.find("I: Received Store Response (Success)") == std::string::npos)
                        failed[s] += f.filename().string() + ": " + r.out + r.err + "\n";
                }
            });
        for (auto& t : senders) t.join();
        std::string all;
        for (const auto& f : failed) all += f;
        return all;
    };

    {
        DcmtkPeer srv({(server / "ZelkServer").string(), "+x=", "-v", "-dw", "-od", box.string(), "-aet", "ZELK",
                       "{port}"},
                      {}, {path});
        ASSERT_TRUE(srv.running()) << srv.output();
        EXPECT_EQ(sendAll(srv.port()), "");
        ASSERT_TRUE(WaitFor([&] { return SuccessCount() >= size_t(kSenders * kPerSender); }, 120s))
            << NoticeCount() << "\n" << Log();
        EXPECT_EQ(StorescpRuns(), 1) << "each association ran a storescp";
        srv.stop();
    }
    const fs::path plainBox = tmp / "plain";
    fs::create_directories(plainBox);
    DcmtkPeer plain({"storescp", "+x=", "-v", "+uf", "-fe", ".dcm", "-od", plainBox.string(), "-aet", "ZELK", "{port}"});
    ASSERT_TRUE(plain.running()) << plain.output();
    EXPECT_EQ(sendAll(plain.port()), "");
    plain.stop();

    // The SOP instance UID and the transfer syntax of a written file, as dcmdump reads them.
    // ("(0008,0018) UI [1.2.3]  # ..." or "(0002,0010) UI =LittleEndianExplicit  # ...")
    auto read = [](const fs::path& f, const char* tag) {
        const auto r = platform::runProcess({"dcmdump", "-M", "+P", tag, f.string()}, 30s);
        std::istringstream fields(r.out);
        std::string t, vr, value;
        fields >> t >> vr >> value;
        if (value.size() > 1 && value.front() == '[') value = value.substr(1, value.size() - 2);
        return value;
    };
    size_t compared = 0;
    for (const auto& e : fs::directory_iterator(plainBox)) {
        const std::string name = e.path().filename().string();
        const std::string sop = read(e.path(), "0008,0018");
        ASSERT_TRUE(senderOf.count(sop)) << name << " holds " << sop;
        const int s = senderOf[sop];
        EXPECT_EQ(name.rfind(s % 2 ? "MR.X." : "CT.X.", 0), 0u) << name;
        const fs::path ours = box / ("1.2.826.0.1.779." + std::to_string(s)) /
                              ("1.2.826.0.1.779." + std::to_string(s) + ".1") / (sop + ".dcm");
        ASSERT_TRUE(fs::exists(ours)) << ours;
        EXPECT_EQ(read(ours, "0002,0010"), proposals[s % std::size(proposals)].filedAs) << ours;
        EXPECT_TRUE(ReadAll(ours) == ReadAll(e.path())) << ours << " differs from storescp's " << name;
        ++compared;
    }
    EXPECT_EQ(compared, size_t(kSenders * kPerSender));
    // Said as storescp says it: each association received, acknowledged, each store request,
    // each file stored (under a name of storescp's making), each release.
    const auto ourLines = InfoLines(ReadAll(server / zelk::kServerOutputName));
    EXPECT_EQ(ourLines, InfoLines(plain.output()));
    EXPECT_EQ(std::count(ourLines.begin(), ourLines.end(), "I: Association Release"), kSenders * kPerSender);
    EXPECT_FALSE(fs::exists(server / dorrit::kServerLogName)) << Log();
}

// Options the worker does not serve leave each association to a storescp of its own, which
// files as before.
TEST_F(ServerRoad, AnOptionTheWorkerDoesNotServeRunsAStorescpForEachAssociation) {
    const std::string path = CountingStorescp();
    for (const auto& options : std::vector<std::vector<std::string>>{{"+xa"}, {"+x=", "--single-process"}}) {
        SCOPED_TRACE(options.front());
        fs::remove(tmp / "storescp.runs");
        std::vector<std::string> argv{(server / "ZelkServer").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-dw", "-od", box.string(), "-aet", "ZELK", "{port}"});
        DcmtkPeer srv(argv, {}, {path});
        ASSERT_TRUE(srv.running()) << srv.output();
        const size_t before = SuccessCount();
        for (const fs::path& f : {SampleCT(), SampleMR()}) {
            const auto r = Send(srv.port(), "SENDER", {f});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
        EXPECT_TRUE(WaitFor([&] { return SuccessCount() >= before + 2; }, 60s)) << Log();
        srv.stop();
        EXPECT_EQ(StorescpRuns(), 4)
            << "the option check, the starter's look whether the port listens and one per association";
    }
}

// An association worker that ends (killed, out of memory) leaves the server serving: each later
// association runs a storescp of its own and is filed.
TEST_F(ServerRoad, AServerWhoseAssociationWorkerEndedServesWithAStorescpPerAssociation) {
    DcmtkPeer srv({(server / "ZelkServer").string(), "+x=", "-dw", "-od", box.string(), "-aet", "ZELK", "{port}"}, {},
                  {CountingStorescp()});
    ASSERT_TRUE(srv.running()) << srv.output();
    std::vector<pid_t> workers;
    ASSERT_TRUE(WaitFor([&] { return (workers = ChildrenRunning(srv.pid(), "ZelkServer")).size() == 1; }, 10s));
    // The option check's storescp runs while the worker loads; an echo answered (by the worker)
    // says the server has started, so that every storescp counted from here served an association.
    ASSERT_TRUE(WaitFor([&] { return Echo(srv.port()); }, 20s));
    const long before = StorescpRuns();
    ::kill(workers[0], SIGKILL);
    // (A connection handed over in the moment the worker dies ends with it: its sender is told
    // the association was aborted.)
    ASSERT_TRUE(WaitFor([&] {
        return ReadAll(server / zelk::kServerOutputName).find("the association worker ended") != std::string::npos;
    }, 10s));
    for (const fs::path& f : {SampleCT(), SampleMR()}) {
        const auto r = Send(srv.port(), "SENDER", {f});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    EXPECT_TRUE(WaitFor([&] { return SuccessCount() >= 2; }, 60s)) << Log();
    EXPECT_EQ(StorescpRuns(), before + 2);
    srv.stop();
}

TEST_F(ServerRoad, RoutesForwardWithTheRouteTitleAndADownNodeGivesErrorLines) {
    const fs::path dest = tmp / "dest";
    fs::create_directories(dest);
    DcmtkPeer node({"storescp", "-od", dest.string(), "-aet", "DEST", "+uf", "{port}"});
    ASSERT_TRUE(node.running()) << node.output();
    const uint16_t down = varkon::testing::freePort();
    WriteAll(server / "AutoRoute.ini",
             "ExportAET1=DEST\r\nExportIP1=127.0.0.1\r\nExportPort1=" + std::to_string(node.port()) +
                 "\r\nExportFilterAET1=MODALITY1\r\n"
                 "ExportAET2=DEST\r\nExportIP2=127.0.0.1\r\nExportPort2=" + std::to_string(node.port()) +
                 "\r\nExportFilterTag2=0008,0060\r\nExportFilterValue2=mr\r\n"
                 "ExportAET3=DOWN\r\nExportIP3=127.0.0.1\r\nExportPort3=" + std::to_string(down) +
                 "\r\nExportFilterAET3=MODALITY1\r\n");
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    MakeObject(SampleCT(), objects / "ct.dcm", {});
    MakeObject(SampleMR(), objects / "mr.dcm", {});
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {objects / "ct.dcm"}).exitCode, 0);
    ASSERT_EQ(Send(srv->port(), "OTHER", {objects / "mr.dcm"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return NoticeCount() >= 2; }, 60s)) << Log();

    // The CT goes by the title rule (routes 1 and 3), the MR by the header rule (route 2).
    ASSERT_TRUE(WaitFor([&] { return FilesBelow(dest).size() >= 2; }, 30s));
    const auto arrived = FilesBelow(dest);
    ASSERT_EQ(arrived.size(), 2u);
    for (const auto& f : arrived) {
        auto dump = platform::runProcess({"dcmdump", "-s", "+P", "0002,0016", (dest / f).string()}, 30s);
        EXPECT_NE(dump.out.find("[OlvetRoute]"), std::string::npos) << dump.out;
    }
    const std::string ctStored = (box / kCtStudy / kCtSeries / (kCtSop + ".dcm")).string();
    EXPECT_NE(Log().find(":  AutoRoute error to DOWN with file \"" + ctStored + "\"\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("AutoRoute error to DEST"), std::string::npos);
}

TEST_F(ServerRoad, BitPreservingServerFilesByTheHeader) {
    auto srv = StartServer({"+x=", "+B"});
    ASSERT_TRUE(srv->running());
    MakeObject(SampleCT(), objects / "ct.dcm", {});
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {objects / "ct.dcm"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return NoticeCount() >= 1; }, 60s)) << Log();
    const auto got = Notices();
    EXPECT_EQ(got[0].rfind("\"MODALITY1\"with UID ", 0), 0u) << got[0];
    EXPECT_NE(got[0].find(" bit preserving mode successful"), std::string::npos) << got[0];
    const fs::path stored = box / kCtStudy / kCtSeries / (kCtSop + ".dcm");
    ASSERT_TRUE(fs::exists(stored));
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / kCtSeries / "Image.dir")).size(), 1u);
    for (const auto& f : FilesBelow(box)) EXPECT_EQ(f.find('/'), kCtStudy.size()) << f;  // nothing left in the box root
}

TEST_F(ServerRoad, StoreCutPartWayIsNeverRegisteredAndWholeOnesAreOnce) {
    // Bit-preserving: storescp writes the object as it arrives, closes the file when the
    // association breaks and only then removes it. The close reaches the worker while the cut
    // file, UIDs and all, may still be there (a short moment: the test of a file written in
    // pieces below holds that moment open).
    auto srv = StartServer({"+x=", "+B"});
    ASSERT_TRUE(srv->running());
    const std::string cutSop = "1.2.826.0.1.3680043.2.1125.99.1";
    MakeBigObject(objects, objects / "big.dcm", cutSop);
    MakeObject(SampleCT(), objects / "ct.dcm", {});
    MakeObject(SampleMR(), objects / "mr.dcm", {});

    for (size_t limit : {size_t(3) << 20, size_t(6) << 20}) {  // at two places in the pixel data
        CuttingRelay relay(srv->port(), limit);
        ASSERT_NE(relay.port(), 0);
        const auto sent = Send(relay.port(), "MODALITY1", {objects / "big.dcm"});
        EXPECT_NE(sent.exitCode, 0) << sent.out;
        EXPECT_EQ(relay.forwarded(), limit);
    }
    // Storescp removes the cut file; whichever way the worker met it (cut or gone), it
    // registered nothing.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& f : FilesBelow(box))
            if (f.find('/') == std::string::npos) return false;
        return true;
    }, 30s)) << Log();
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {objects / "ct.dcm", objects / "mr.dcm"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return NoticeCount() >= 2; }, 60s)) << Log();
    std::this_thread::sleep_for(300ms);  // nothing further may come

    const auto got = Notices();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& n : got) {
        EXPECT_NE(n.find(" bit preserving mode successful"), std::string::npos) << n;
        EXPECT_EQ(n.find(cutSop), std::string::npos) << n;
    }
    EXPECT_FALSE(fs::exists(db / "1.2.826.0.1.3680043.2.1125.99")) << Log();
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / kCtSeries / "Image.dir")).size(), 1u);
    EXPECT_EQ(CrLines(ReadAll(db / "ZelkStudy.dir")).size(), 2u);
    for (const auto& f : FilesBelow(box)) EXPECT_EQ(f.find(cutSop), std::string::npos) << f;
    EXPECT_EQ(Log().find("Registration error"), std::string::npos) << Log();
}

TEST_F(ServerRoad, FileWrittenInPiecesIsRegisteredOnceWhenWhole) {
    // Another program writes an object into the box in three sittings, closing it after each:
    // up to its pixel data, into the middle of them, and the rest. Only the last close
    // registers it.
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    const std::string ct = ReadAll(SampleCT());
    const size_t pixels = ct.rfind(std::string("\xE0\x7F\x10\x00", 4));
    ASSERT_NE(pixels, std::string::npos);
    const fs::path file = box / "slow.dcm";
    const std::string skipped = "Registration skipped file \"" + file.string() + "\": it is incomplete";
    auto skippedLines = [&] {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(skipped); at != std::string::npos; at = log.find(skipped, at + 1)) ++count;
        return count;
    };
    auto append = [&](size_t from, size_t to) {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << ct.substr(from, to - from);
    };

    append(0, pixels);
    ASSERT_TRUE(WaitFor([&] { return skippedLines() == 1; }, 30s)) << Log();
    append(pixels, pixels + (ct.size() - pixels) / 2);
    // A close seen late (the server busy) may have its file looked at once more: each look at
    // a cut file says so, and none files it.
    ASSERT_TRUE(WaitFor([&] { return skippedLines() >= 2; }, 30s)) << Log();
    EXPECT_EQ(NoticeCount(), 0u);
    EXPECT_FALSE(fs::exists(db / "ZelkStudy.dir"));
    EXPECT_TRUE(fs::exists(file));  // left where it was

    append(pixels + (ct.size() - pixels) / 2, ct.size());
    ASSERT_TRUE(WaitFor([&] { return NoticeCount() >= 1; }, 30s)) << Log();
    std::this_thread::sleep_for(300ms);  // nothing further may come
    ASSERT_EQ(NoticeCount(), 1u);
    EXPECT_NE(Notices()[0].find(kCtSop + " successful ("), std::string::npos) << Notices()[0];
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / kCtSeries / "Image.dir")).size(), 1u);
    EXPECT_EQ(ReadAll(box / kCtStudy / kCtSeries / (kCtSop + ".dcm")), ct);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ServerRoad, ImagesWithoutPixelDataAreListedAsUnfiledOnceAndLeftWhereTheyLie) {
    // Images the store answers with Success but that hold no pixel data (Rows, no (7FE0,0010)):
    // registration never files them. Each is named once in the database folder's unfiled list,
    // with one log line, and stays where it was received; a whole object beside them is filed.
    const fs::path charsets = varkon::testing::pydicomTestFiles().parent_path() / "charset_files";
    const std::vector<fs::path> imageless{charsets / "chrJapMulti.dcm", charsets / "chrKoreanMulti.dcm"};
    const fs::path list = db / zelk::kUnfiledListName;
    // The list's lines as a person reads them; a line without its end is no whole entry.
    auto Entries = [&] {
        const std::string text = ReadAll(list);
        std::vector<std::string> entries;
        for (size_t from = 0, end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
            entries.push_back(text.substr(from, end - from));
        return entries;
    };
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    const auto sent = Send(srv->port(), "MODALITY1", {imageless[0], imageless[1], SampleCT()});
    ASSERT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    ASSERT_TRUE(WaitFor([&] { return NoticeCount() >= 1 && Entries().size() >= 2; }, 60s))
        << Log() << ReadAll(list);

    // Each entry is a file in the box root that holds one of the two objects, in the order
    // they came.
    auto listed = Entries();
    ASSERT_EQ(listed.size(), 2u) << ReadAll(list);
    const std::string sops[] = {"1.3.51.0.7.11267079384.54094.16836.47802.41082.29308.17462",
                                "1.3.51.0.7.11267079384.54094.16836.47802.41082.29308.17461"};
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(fs::path(listed[i]).parent_path(), box) << listed[i];
        EXPECT_NE(ReadAll(listed[i]).find(sops[i]), std::string::npos) << listed[i];
        EXPECT_EQ(ReadAll(listed[i]).find(std::string("\xE0\x7F\x10\x00", 4)), std::string::npos) << listed[i];
        EXPECT_NE(Log().find("Registration skipped file \"" + listed[i] +
                             "\": it is incomplete: an image without pixel data; listed in \"" + list.string() + "\"\r\n"),
                  std::string::npos)
            << Log();
    }
    EXPECT_EQ(fs::status(list).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(NoticeCount(), 1u);
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / kCtSeries / "Image.dir")).size(), 1u);
    // A restart finds both in the box root again: no second entry, no second line.
    RestartQuietly(srv);
    EXPECT_EQ(Entries(), listed);
    for (const auto& f : listed) EXPECT_TRUE(fs::exists(f)) << f;

    // The same object sent again is kept once and listed once.
    srv = StartServer();
    ASSERT_TRUE(srv->running());
    const std::string logBefore = Log();
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {imageless[0]}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return Log().find("the same object is listed already as \"" + listed[0] + "\"; removed") !=
                                     std::string::npos; }, 30s))
        << Log().substr(logBefore.size());
    EXPECT_EQ(Entries(), listed);
    size_t copies = 0;
    for (const auto& e : fs::directory_iterator(box))
        if (e.is_regular_file()) copies += ReadAll(e.path()).find(sops[0]) != std::string::npos;
    EXPECT_EQ(copies, 1u);
}

// An image without pixel data that arrives while the index disc is full cannot be listed: it
// waits as an image does (the server's record counts it, with the reason) and is listed once
// there is room, without a restart.
TEST_F(ServerRoad, FullIndexDiscKeepsAnObjectWithoutPixelDataWaitingUntilItIsListed) {
    FullDisc full(tmp / "fullfs");
    if (!full.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << full.why();
    WriteAll(server / "ZelkServer.txt", "-db = " + full.Index().string() + "/\r\n");
    const fs::path imageless = varkon::testing::pydicomTestFiles().parent_path() / "charset_files" / "chrJapMulti.dcm";
    const fs::path list = full.Index() / zelk::kUnfiledListName;

    const uint16_t port = varkon::testing::freePort();
    const pid_t pid = StartOnPort(port);
    ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port); }, 15s));
    ASSERT_EQ(Send(port, "MODALITY1", {imageless}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return Log().find("No space left on device") != std::string::npos; }, 30s)) << Log();
    EXPECT_NE(Log().find("; not listed in \"" + list.string() + "\": No space left on device"), std::string::npos) << Log();
    ASSERT_TRUE(WaitFor([&] { return zelk::ReadWaitingObjects(server.string()).Count == 1; }, 10s));
    EXPECT_NE(zelk::ReadWaitingObjects(server.string()).Reason.find("No space left on device"), std::string::npos);
    std::this_thread::sleep_for(3s);
    // Tried again meanwhile, but said once.
    size_t said = 0;
    for (size_t at = 0; (at = Log().find("No space left on device", at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(said, 1u) << Log();

    full.Free();
    ASSERT_TRUE(WaitFor([&] { return zelk::ReadUnfiledObjects(full.Index().string()).size() == 1; }, 10s)) << Log();
    const auto entries = zelk::ReadUnfiledObjects(full.Index().string());
    EXPECT_EQ(fs::path(entries[0]).parent_path(), box);
    EXPECT_TRUE(fs::exists(entries[0]));
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(server / zelk::kWaitingRecordName); }, 5s));
    Kill(pid, SIGTERM);
}

// Series and image indexes damaged in place while the server runs: the series' next object
// mends the index (its whole lines kept, each once) and the server files again the objects of
// the study whose lines were lost, so every object on disc is listed exactly once.
TEST_F(ServerRoad, DamagedIndexesAreMendedByTheSeriesNextObjectSoEveryObjectIsListedOnce) {
    struct Case {
        const char* what;
        bool series;
        std::function<std::string(const std::string&)> damage;
    };
    const Case cases[] = {
        {"image index zeroed", false, [](const std::string& s) { return std::string(s.size(), '\0'); }},
        {"image index garbage line", false, [](const std::string& s) { return "\x01garbage\r" + s.substr(s.find('\r') + 1); }},
        {"image index cut mid-line", false, [](const std::string& s) { return s.substr(0, s.size() - 20); }},
        {"image line twice", false, [](const std::string& s) { return s + s.substr(0, s.find('\r') + 1); }},
        {"series index zeroed", true, [](const std::string& s) { return std::string(s.size(), '\0'); }},
        {"series line twice", true, [](const std::string& s) { return s + s; }},
    };
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const std::string study = "1.2.826.0.1.3680043.2.1125.71." + std::to_string(n);
        const std::string series = study + ".1";
        std::vector<fs::path> first;
        for (int i = 1; i <= 3; ++i) {
            first.push_back(objects / (std::to_string(n) + "_" + std::to_string(i) + ".dcm"));
            MakeObject(SampleCT(), first.back(), {{"(0020,000D)", study}, {"(0020,000E)", series},
                                                  {"(0008,0018)", series + "." + std::to_string(i)}});
        }
        ASSERT_EQ(Send(srv->port(), "MODALITY1", first).exitCode, 0);
        ASSERT_TRUE(WaitFor([&] { return ImageLines(study, series).size() == 3; }, 30s)) << Log();
        const fs::path damaged = c.series ? db / study / "Series.dir" : db / study / series / "Image.dir";
        // Damage comes after the last write, not within the same tick of the file clock (a file
        // rewritten in place at the same size and time would look unchanged).
        std::this_thread::sleep_for(50ms);
        const std::string before = ReadAll(damaged);
        {
            std::fstream out(damaged, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
            out << c.damage(before);
        }
        const fs::path next = objects / (std::to_string(n) + "_4.dcm");
        MakeObject(SampleCT(), next, {{"(0020,000D)", study}, {"(0020,000E)", series}, {"(0008,0018)", series + ".4"}});
        ASSERT_EQ(Send(srv->port(), "MODALITY1", {next}).exitCode, 0);
        // Every object on disc once in its series' image index, the series once in the study's.
        ASSERT_TRUE(WaitFor([&] {
            auto lines = core::SplitIndexLines(ReadAll(db / study / series / "Image.dir"));
            std::vector<std::string> sops;
            for (const auto& l : lines) sops.push_back(std::string(core::IndexField(l, 3).value_or("")));
            std::sort(sops.begin(), sops.end());
            return sops == std::vector<std::string>{series + ".1", series + ".2", series + ".3", series + ".4"} &&
                   core::SplitIndexLines(ReadAll(db / study / "Series.dir")).size() == 1 &&
                   Log().find(":  Index \"" + damaged.string() + "\" was damaged") != std::string::npos;
        }, 30s)) << ::testing::PrintToString(ReadAll(db / study / series / "Image.dir")) << "\n"
                 << ::testing::PrintToString(ReadAll(db / study / "Series.dir")) << "\n" << Log();
        EXPECT_FALSE(core::IndexContentDamaged(ReadAll(damaged), c.series ? core::IndexLevel::Series : core::IndexLevel::Image))
            << ::testing::PrintToString(ReadAll(damaged));
        EXPECT_NE(Log().find(":  Index \"" + damaged.string() + "\" was damaged"), std::string::npos) << Log();
    }
    // One study line each.
    EXPECT_EQ(core::SplitIndexLines(ReadAll(db / "ZelkStudy.dir")).size(), std::size(cases));
}

// An image index that lists an object whose file is not in its series folder: the file removed
// from the box, or a line naming another patient's object (its file lies in that patient's
// folder); or one whose file there is another patient's object, hard-linked or copied in beside
// the line. The study would show four images with three of its own. The series' next object says
// it in the process log, naming the objects, and mends the index: it lists exactly its own
// objects on disc, the other patient's object goes back to its own place (the link removed, the
// copy taken as that object), and the other patient's files and lines stay as they were.
// Damaged while the server runs (the series known to it) and while it was stopped.
TEST_F(ServerRoad, ImageIndexLinesWhoseFileIsNotInTheSeriesFolderAreSaidAndRemoved) {
    enum Damage { Gone, OtherNamed, OtherLinked, OtherCopied };
    struct Case {
        const char* what;
        Damage damage;
        bool stopped;  // damaged while the server was stopped
    };
    const Case cases[] = {{"file gone", Gone, false},
                          {"another patient's object named", OtherNamed, false},
                          {"file gone while stopped", Gone, true},
                          {"another patient's object named while stopped", OtherNamed, true},
                          {"another patient's object linked in with its line", OtherLinked, false},
                          {"another patient's object copied in with its line", OtherCopied, false},
                          {"another patient's object linked in with its line while stopped", OtherLinked, true},
                          {"another patient's object copied in with its line while stopped", OtherCopied, true}};
    // The other patient's study.
    const std::string otherStudy = "1.2.826.0.1.3680043.2.1125.74.9", otherSeries = otherStudy + ".1";
    const fs::path otherFile = objects / "other.dcm";
    MakeObject(SampleCT(), otherFile, {{"(0020,000D)", otherStudy}, {"(0020,000E)", otherSeries},
                                       {"(0008,0018)", otherSeries + ".1"}, {"(0010,0010)", "Another^Patient"},
                                       {"(0010,0020)", "OTHER-ID"}});
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {otherFile}).exitCode, 0);
    const fs::path otherStored = box / otherStudy / otherSeries / (otherSeries + ".1.dcm");
    // (Listed first, then moved in.)
    ASSERT_TRUE(WaitFor([&] { return ImageLines(otherStudy, otherSeries).size() == 1 && fs::is_regular_file(otherStored); },
                        30s)) << Log();
    const std::string otherIndex = ReadAll(db / otherStudy / otherSeries / "Image.dir");
    fs::copy_file(otherStored, objects / "other.stored");  // its bytes as filed

    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const std::string study = "1.2.826.0.1.3680043.2.1125.74." + std::to_string(n), series = study + ".1";
        auto object = [&](int i) {
            const fs::path f = objects / (std::to_string(n) + "_" + std::to_string(i) + ".dcm");
            MakeObject(SampleCT(), f, {{"(0020,000D)", study}, {"(0020,000E)", series},
                                       {"(0008,0018)", series + "." + std::to_string(i)}, {"(0010,0010)", "First^Patient"}});
            return f;
        };
        const bool gone = c.damage == Gone;
        const int listedFirst = gone ? 4 : 3;
        std::vector<fs::path> first;
        for (int i = 1; i <= listedFirst; ++i) first.push_back(object(i));
        ASSERT_EQ(Send(srv->port(), "MODALITY1", first).exitCode, 0);
        const fs::path index = db / study / series / "Image.dir";
        ASSERT_TRUE(WaitFor([&] {
            return ImageLines(study, series).size() == size_t(listedFirst) &&
                   fs::exists(box / study / series / (series + "." + std::to_string(listedFirst) + ".dcm"));
        }, 30s)) << Log();
        if (c.stopped) srv->stop();
        // Not within the tick of the file clock of the last write.
        std::this_thread::sleep_for(50ms);
        std::string without;
        const fs::path intruder = box / study / series / (otherSeries + ".1.dcm");
        if (gone) {
            without = series + ".4";
            ASSERT_TRUE(fs::remove(box / study / series / (without + ".dcm")));
        } else {
            without = otherSeries + ".1";
            if (c.damage == OtherLinked) fs::create_hard_link(otherStored, intruder);
            if (c.damage == OtherCopied) fs::copy_file(otherStored, intruder);
            std::ofstream(index, std::ios::binary | std::ios::app) << otherIndex;
        }
        // Four listed, three on disc.
        ASSERT_EQ(ImageLines(study, series).size(), 4u);
        if (c.stopped) {
            srv = StartServer();
            ASSERT_TRUE(srv->running());
        }
        ASSERT_EQ(Send(srv->port(), "MODALITY1", {object(5)}).exitCode, 0);
        auto sops = [&] {
            std::vector<std::string> v;
            for (const auto& l : ImageLines(study, series)) v.push_back(std::string(core::IndexField(l, 3).value_or("")));
            std::sort(v.begin(), v.end());
            return v;
        };
        const bool inFolder = c.damage == OtherLinked || c.damage == OtherCopied;
        const std::string said =
            inFolder ? ":  Index \"" + index.string() +
                           "\" was damaged: it listed objects whose files in its series folder hold another study's or "
                           "series' object (another patient's, linked or copied there): " + without + " (study " +
                           otherStudy + ", series " + otherSeries + ", object " + without +
                           ", patient ID OTHER-ID); their lines are removed and the files are filed as the objects "
                           "they hold"
                     : ":  Index \"" + index.string() +
                           "\" was damaged: it listed objects that are not in its series folder (gone, or "
                           "another patient's): " + without + "; their lines are removed";
        // (The intruder is filed as the object it holds once its line is gone.)
        ASSERT_TRUE(WaitFor([&] {
            return sops() == std::vector<std::string>{series + ".1", series + ".2", series + ".3", series + ".5"} &&
                   Log().find(said) != std::string::npos && !fs::exists(fs::symlink_status(intruder));
        }, 30s)) << ::testing::PrintToString(sops()) << "\n" << Log();
        // Every line names a file of this series on disc; the other patient's object and line
        // are untouched.
        for (const auto& sop : sops()) EXPECT_TRUE(fs::is_regular_file(box / study / series / (sop + ".dcm"))) << sop;
        EXPECT_FALSE(core::IndexContentDamaged(ReadAll(index), core::IndexLevel::Image));
        EXPECT_EQ(ReadAll(db / otherStudy / otherSeries / "Image.dir"), otherIndex);
        EXPECT_TRUE(fs::is_regular_file(otherStored));
        EXPECT_EQ(fs::hard_link_count(otherStored), 1u);
        EXPECT_EQ(ReadAll(otherStored), ReadAll(otherFile.parent_path() / "other.stored"));
        EXPECT_FALSE(fs::exists(intruder));
    }
    // Filing many objects of one series on, the folder changes only by the server's own moves: no
    // further damage is said.
    const std::string before = Log();
    std::vector<fs::path> more;
    const std::string study = "1.2.826.0.1.3680043.2.1125.74.1", series = study + ".1";
    for (int i = 6; i <= 25; ++i) {
        more.push_back(objects / ("more_" + std::to_string(i) + ".dcm"));
        MakeObject(SampleCT(), more.back(), {{"(0020,000D)", study}, {"(0020,000E)", series},
                                             {"(0008,0018)", series + "." + std::to_string(i)}});
    }
    ASSERT_EQ(Send(srv->port(), "MODALITY1", more).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return ImageLines(study, series).size() == 24; }, 30s)) << Log();
    EXPECT_EQ(Log(), before);
    EXPECT_EQ(core::SplitIndexLines(ReadAll(db / "ZelkStudy.dir")).size(), std::size(cases) + 1);
}

// A study whose key object selection is sent first, then its report, then its CT images, as a
// modality and a reporting station may send them: the study's line (the list's modality
// column) says CT, the modality of its images, not that of its first object.
TEST_F(ServerRoad, StudyOfImagesWithAReportAndKeyObjectsFirstShowsTheImagesModality) {
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    const std::string study = "1.2.826.0.1.3680043.2.1125.75.1";
    const struct {
        const char* modality;
        const char* sopClass;
    } sent[] = {{"KO", "1.2.840.10008.5.1.4.1.1.88.59"}, {"SR", "1.2.840.10008.5.1.4.1.1.88.11"},
                {"CT", "1.2.840.10008.5.1.4.1.1.2"}};
    int n = 0;
    for (const auto& o : sent) {
        const std::string series = study + "." + std::to_string(++n);
        const fs::path f = objects / (std::string(o.modality) + ".dcm");
        MakeObject(SampleCT(), f, {{"(0020,000D)", study}, {"(0020,000E)", series}, {"(0008,0018)", series + ".1"},
                                   {"(0008,0060)", o.modality}, {"(0008,0016)", o.sopClass}});
        ASSERT_EQ(Send(srv->port(), "MODALITY1", {f}).exitCode, 0) << o.modality;
        // Filed once its study line says the study's modality (the image line is written first).
        const std::string shown = n < 3 ? "KO" : "CT";
        ASSERT_TRUE(WaitFor([&] {
            const auto lines = core::SplitIndexLines(ReadAll(db / "ZelkStudy.dir"));
            return ImageLines(study, series).size() == 1 && fs::exists(box / study / series / (series + ".1.dcm")) &&
                   lines.size() == 1 && core::IndexField(lines[0], 9).value_or("?") == shown;
        }, 30s)) << o.modality << ReadAll(db / "ZelkStudy.dir") << Log();
    }
    EXPECT_EQ(Log(), "");
}

TEST_F(ServerRoad, IndexFilesThatAreNoFilesNeverHoldFilingUpAndAreSetAsideAsDamage) {
    // An image or series index replaced by a FIFO (whose open or read would wait for ever) or by
    // a link to a file elsewhere, then a start: the start's scan and the next object of the
    // series go on, the thing in the index file's place is set aside and logged as damage, and
    // every object answered is listed once. What a link points to is never written.
    struct Case {
        const char* what;
        bool series, link;
    };
    const Case cases[] = {{"image index a FIFO", false, false},
                          {"series index a FIFO", true, false},
                          {"image index a link", false, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++n;
        const std::string study = "1.2.826.0.1.3680043.2.1125.72." + std::to_string(n);
        const std::string series = study + ".1";
        // With a series index in the way, the next object begins a second series of the study
        // (the one that needs the series index).
        const std::string nextSeries = c.series ? study + ".2" : series;
        auto object = [&](int i, const std::string& in) {
            const fs::path f = objects / (std::to_string(n) + "_" + std::to_string(i) + ".dcm");
            MakeObject(SampleCT(), f, {{"(0020,000D)", study}, {"(0020,000E)", in},
                                       {"(0008,0018)", in + "." + std::to_string(i)}});
            return f;
        };
        auto srv = StartServer();
        ASSERT_TRUE(srv->running());
        ASSERT_EQ(Send(srv->port(), "MODALITY1", {object(1, series), object(2, series)}).exitCode, 0);
        ASSERT_TRUE(WaitFor([&] { return ImageLines(study, series).size() == 2; }, 30s)) << Log();
        srv->stop();
        const fs::path damaged = c.series ? db / study / "Series.dir" : db / study / series / "Image.dir";
        const fs::path elsewhere = tmp / ("elsewhere" + std::to_string(n) + ".dir");
        fs::copy_file(damaged, elsewhere);
        const std::string elsewhereBefore = ReadAll(elsewhere);
        fs::remove(damaged);
        if (c.link)
            fs::create_symlink(elsewhere, damaged);
        else
            ASSERT_EQ(::mkfifo(damaged.c_str(), 0600), 0);

        srv = StartServer();
        ASSERT_TRUE(srv->running());
        ASSERT_EQ(Send(srv->port(), "MODALITY1", {object(3, nextSeries)}).exitCode, 0);
        auto sopsOf = [&](const std::string& in) {
            std::vector<std::string> sops;
            for (const auto& l : core::SplitIndexLines(ReadAll(db / study / in / "Image.dir")))
                sops.push_back(std::string(core::IndexField(l, 3).value_or("")));
            std::sort(sops.begin(), sops.end());
            return sops;
        };
        ASSERT_TRUE(WaitFor([&] {
            if (!fs::is_regular_file(fs::symlink_status(damaged))) return false;
            const size_t seriesLines = core::SplitIndexLines(ReadAll(db / study / "Series.dir")).size();
            return c.series ? sopsOf(series) == std::vector<std::string>{series + ".1", series + ".2"} &&
                                  sopsOf(nextSeries) == std::vector<std::string>{nextSeries + ".3"} && seriesLines == 2
                            : sopsOf(series) == std::vector<std::string>{series + ".1", series + ".2", series + ".3"} &&
                                  seriesLines == 1;
        }, 30s)) << Log();
        srv->stop();
        // The person's record of it, and the thing itself kept aside for whoever looks.
        EXPECT_NE(Log().find(":  Index \"" + damaged.string() + "\" was damaged"), std::string::npos) << Log();
        const auto aside = fs::symlink_status(damaged.string() + ".damaged");
        EXPECT_TRUE(c.link ? fs::is_symlink(aside) : fs::is_fifo(aside));
        EXPECT_EQ(ReadAll(elsewhere), elsewhereBefore);
        // Nothing waits in the box root.
        for (const auto& e : fs::directory_iterator(box)) EXPECT_FALSE(e.is_regular_file()) << e.path();
    }
    EXPECT_EQ(core::SplitIndexLines(ReadAll(db / "ZelkStudy.dir")).size(), std::size(cases));
}

TEST_F(ServerRoad, ObjectsSentAgainAndLinkedFoldersNeverReplaceOrReachAnotherPatientsObjects) {
    // The same SOP Instance UID received again: with other content it never replaces the object
    // answered first (it is set aside and logged); the same object from another sender takes its
    // place without a word; an empty stored file is replaced and logged. A study or series folder
    // that is a link to another patient's folder (in the image box or the index) is never filed
    // through: it is set aside and logged, and the other patient's files and lines stay as they
    // were.
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    const std::string study = "1.2.826.0.1.3680043.2.1125.73.1", series = study + ".1";
    auto object = [&](const std::string& name, const std::string& in, int i, const std::string& patient) {
        const fs::path f = objects / (name + ".dcm");
        MakeObject(SampleCT(), f, {{"(0020,000D)", study}, {"(0020,000E)", in},
                                   {"(0008,0018)", in + "." + std::to_string(i)}, {"(0010,0010)", patient}});
        return f;
    };
    const fs::path stored = box / study / series / (series + ".1.dcm");
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {object("first", series, 1, "First^Patient")}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return ImageLines(study, series).size() == 1 && fs::exists(stored); }, 30s)) << Log();
    const std::string first = ReadAll(stored);

    // Other content under the same UID.
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {object("other", series, 1, "Other^Patient")}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return Log().find("Registration kept the stored object \"" + stored.string() + "\"") !=
                                     std::string::npos; }, 30s)) << Log();
    EXPECT_EQ(ReadAll(stored), first);
    EXPECT_NE(Log().find("under its SOP Instance UID holds other content; set aside as \"" + (box / "refused").string()),
              std::string::npos)
        << Log();
    size_t aside = 0;
    for (const auto& e : fs::directory_iterator(box / "refused"))
        aside += ReadAll(e.path()).find("Other^Patient") != std::string::npos;
    EXPECT_EQ(aside, 1u);

    // The same object from another sender: taken without a line; an emptied file is replaced.
    const std::string logBefore = Log();
    ASSERT_EQ(Send(srv->port(), "MODALITY2", {object("same", series, 1, "First^Patient")}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return SuccessCount() >= 3; }, 30s)) << Log();
    EXPECT_EQ(Log(), logBefore);
    WriteAll(stored, "");
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {object("again", series, 1, "First^Patient")}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return fs::file_size(stored) > 0; }, 30s)) << Log();
    EXPECT_NE(Log().find("Registration replaced the empty file \"" + stored.string() + "\""), std::string::npos) << Log();
    EXPECT_EQ(ImageLines(study, series).size(), 1u);

    // Another patient's study, and links to its series folder where this study's next series
    // belongs, in the image box and in the index.
    const std::string otherStudy = "1.2.826.0.1.3680043.2.1125.73.2", otherSeries = otherStudy + ".1";
    const fs::path otherFile = objects / "otherpatient.dcm";
    MakeObject(SampleCT(), otherFile, {{"(0020,000D)", otherStudy}, {"(0020,000E)", otherSeries},
                                       {"(0008,0018)", otherSeries + ".1"}, {"(0010,0010)", "Another^Patient"},
                                       {"(0010,0020)", "OTHER-ID"}});
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {otherFile}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return ImageLines(otherStudy, otherSeries).size() == 1; }, 30s)) << Log();
    const std::string otherIndex = ReadAll(db / otherStudy / otherSeries / "Image.dir");
    const std::string linked = study + ".2";
    fs::create_directory_symlink(box / otherStudy / otherSeries, box / study / linked);
    fs::create_directory_symlink(db / otherStudy / otherSeries, db / study / linked);
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {object("linked", linked, 1, "First^Patient")}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] {
        return fs::is_regular_file(box / study / linked / (linked + ".1.dcm")) &&
               !fs::is_symlink(box / study / linked) && !fs::is_symlink(db / study / linked) &&
               ImageLines(study, linked).size() == 1;
    }, 30s)) << Log();
    EXPECT_NE(Log().find(":  Folder \"" + (box / study / linked).string() + "\" was a link to \"" +
                         (box / otherStudy / otherSeries).string() + "\": set aside as \""),
              std::string::npos)
        << Log();
    EXPECT_TRUE(fs::is_symlink(box / study / (linked + ".damaged")));
    EXPECT_TRUE(fs::is_symlink(db / study / (linked + ".damaged")));
    // The other patient's folder and index hold only their own.
    std::vector<std::string> others;
    for (const auto& e : fs::directory_iterator(box / otherStudy / otherSeries)) others.push_back(e.path().filename());
    EXPECT_EQ(others, std::vector<std::string>{otherSeries + ".1.dcm"});
    EXPECT_EQ(ReadAll(db / otherStudy / otherSeries / "Image.dir"), otherIndex);
    for (const auto& e : fs::directory_iterator(box)) EXPECT_FALSE(e.is_regular_file()) << e.path();

    // A plain file where a series folder belongs (in the image box and in the index): set aside
    // and said as the links are, and the object is filed instead of waiting in the box for ever.
    const std::string filed = study + ".3";
    WriteAll(box / study / filed, "not a folder");
    WriteAll(db / study / filed, "not a folder either");
    ASSERT_EQ(Send(srv->port(), "MODALITY1", {object("plainfile", filed, 1, "First^Patient")}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] {
        return fs::is_regular_file(box / study / filed / (filed + ".1.dcm")) && ImageLines(study, filed).size() == 1;
    }, 30s)) << Log();
    EXPECT_NE(Log().find(":  Folder \"" + (box / study / filed).string() + "\" was a file, no folder: set aside as \""),
              std::string::npos)
        << Log();
    EXPECT_EQ(ReadAll(box / study / (filed + ".damaged")), "not a folder");
    EXPECT_EQ(ReadAll(db / study / (filed + ".damaged")), "not a folder either");
    for (const auto& e : fs::directory_iterator(box)) EXPECT_FALSE(e.is_regular_file()) << e.path();
}

TEST_F(ServerRoad, RouteChangedWhileTheServerRunsTakesTheNextObject) {
    const fs::path destA = tmp / "destA", destB = tmp / "destB";
    fs::create_directories(destA);
    fs::create_directories(destB);
    DcmtkPeer nodeA({"storescp", "-od", destA.string(), "-aet", "NODEA", "+uf", "{port}"});
    DcmtkPeer nodeB({"storescp", "-od", destB.string(), "-aet", "NODEB", "+uf", "{port}"});
    ASSERT_TRUE(nodeA.running()) << nodeA.output();
    ASSERT_TRUE(nodeB.running()) << nodeB.output();
    auto route = [](const std::string& aet, uint16_t port) {
        return "ExportAET1=" + aet + "\r\nExportIP1=127.0.0.1\r\nExportPort1=" + std::to_string(port) +
               "\r\nExportFilterAET1=MODALITY1\r\n";
    };
    WriteAll(server / "AutoRoute.ini", route("NODEA", nodeA.port()));
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    std::vector<fs::path> files;
    for (int i = 1; i <= 3; ++i) {
        files.push_back(objects / ("ct" + std::to_string(i) + ".dcm"));
        MakeObject(SampleCT(), files.back(), {{"(0008,0018)", "1.2.826.0.1.3680043.2.1125.8." + std::to_string(i)}});
    }
    // Routes are sent after the notice, in a queue of their own: each object's send is waited
    // for at the node (or, without a route, given a moment).
    auto sendOne = [&](size_t i) {
        const size_t a = FilesBelow(destA).size(), b = FilesBelow(destB).size();
        ASSERT_EQ(Send(srv->port(), "MODALITY1", {files[i]}).exitCode, 0);
        ASSERT_TRUE(WaitFor([&] { return NoticeCount() >= i + 1; }, 60s)) << Log();
        WaitFor([&] { return FilesBelow(destA).size() + FilesBelow(destB).size() > a + b; }, i == 2 ? 1s : 30s);
    };

    sendOne(0);
    EXPECT_EQ(FilesBelow(destA).size(), 1u);
    // Rewritten in place by the administrator, pointing at the second node.
    WriteAll(server / "AutoRoute.ini", route("NODEB", nodeB.port()));
    sendOne(1);
    EXPECT_EQ(FilesBelow(destA).size(), 1u);
    EXPECT_EQ(FilesBelow(destB).size(), 1u);
    // Removed: no routes any more.
    fs::remove(server / "AutoRoute.ini");
    sendOne(2);
    EXPECT_EQ(FilesBelow(destA).size(), 1u);
    EXPECT_EQ(FilesBelow(destB).size(), 1u);
    EXPECT_EQ(SuccessCount(), 3u);
    EXPECT_EQ(Log().find("AutoRoute error"), std::string::npos) << Log();
}

// An object acknowledged to the sender and then lost: the index write is held up (the test holds
// the lock of the series' Image.dir) and the server is killed outright at that moment. The next
// start must file it; and a file that lies in its series folder without an index line (left so
// by an earlier version) is filed at start where it is.
TEST_F(ServerRoad, ServerKilledBeforeTheIndexLinesAreWrittenFilesTheObjectAtTheNextStart) {
    fs::create_directories(db / kCtStudy / kCtSeries);
    const int held = ::open((db / kCtStudy / kCtSeries / "Image.dir").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string unlistedSeries = "1.2.826.0.1.3680043.2.1125.5";
    const fs::path unlisted = box / kCtStudy / unlistedSeries / (unlistedSeries + ".1.dcm");
    fs::create_directories(unlisted.parent_path());
    MakeObject(SampleCT(), unlisted, {{"(0020,000E)", unlistedSeries}, {"(0008,0018)", unlistedSeries + ".1"}});

    const uint16_t port = varkon::testing::freePort();
    pid_t pid = StartOnPort(port);
    ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port); }, 15s));
    // The file in the series folder is filed, the sent object waits for the lock.
    ASSERT_TRUE(WaitFor([&] { return ImageLines(kCtStudy, unlistedSeries).size() == 1; }, 30s)) << Log();
    MakeObject(SampleCT(), objects / "ct.dcm", {});
    ASSERT_EQ(Send(port, "MODALITY1", {objects / "ct.dcm"}).exitCode, 0);
    std::this_thread::sleep_for(1s);
    Kill(pid, SIGKILL);
    ::close(held);
    EXPECT_EQ(SuccessCount(), 1u);  // only the unlisted file so far

    pid = StartOnPort(port, "server2.out");
    ASSERT_TRUE(WaitFor([&] { return ImageLines(kCtStudy, kCtSeries).size() == 1; }, 30s)) << Log() << FilesBelow(box).size();
    EXPECT_TRUE(WaitFor([&] { return fs::exists(box / kCtStudy / kCtSeries / (kCtSop + ".dcm")); }, 10s));
    Kill(pid, SIGTERM);
    EXPECT_EQ(ImageLines(kCtStudy, unlistedSeries).size(), 1u);
    EXPECT_TRUE(fs::exists(unlisted));  // filed where it is
    // Every file below the study and series folders is listed exactly once.
    for (const auto& f : FilesBelow(box)) EXPECT_EQ(f.find('/'), kCtStudy.size()) << f;
    EXPECT_EQ(CrLines(ReadAll(db / "ZelkStudy.dir")).size(), 1u);
    EXPECT_EQ(CrLines(ReadAll(db / kCtStudy / "Series.dir")).size(), 2u);
}

// The index folder on a file system that is full: every failed write is logged with its
// reason, nothing is moved into a series folder unlisted, and once there is room the next start
// files the object.
TEST_F(ServerRoad, FullIndexDiscIsLoggedAndTheObjectFiledOnceThereIsRoom) {
    FullDisc full(tmp / "fullfs");
    if (!full.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << full.why();
    WriteAll(server / "ZelkServer.txt", "-db = " + full.Index().string() + "/\r\n");

    const uint16_t port = varkon::testing::freePort();
    pid_t pid = StartOnPort(port);
    ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port); }, 15s));
    MakeObject(SampleCT(), objects / "ct.dcm", {});
    ASSERT_EQ(Send(port, "MODALITY1", {objects / "ct.dcm"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return Log().find("No space left on device") != std::string::npos; }, 30s)) << Log();
    Kill(pid, SIGTERM);
    EXPECT_EQ(SuccessCount(), 0u);
    EXPECT_NE(Log().find(":  Registration error with file \"" + box.string() + "/"), std::string::npos) << Log();
    EXPECT_NE(Log().find(": the index lines cannot be written: "), std::string::npos) << Log();
    EXPECT_FALSE(fs::exists(box / kCtStudy / kCtSeries / (kCtSop + ".dcm")));

    full.Free();
    pid = StartOnPort(port, "server2.out");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(box / kCtStudy / kCtSeries / (kCtSop + ".dcm")); }, 30s)) << Log();
    Kill(pid, SIGTERM);
    EXPECT_EQ(CrLines(ReadAll(full.Index() / kCtStudy / kCtSeries / "Image.dir")).size(), 1u);
    EXPECT_EQ(CrLines(ReadAll(full.Index() / "ZelkStudy.dir")).size(), 1u);
    EXPECT_EQ(SuccessCount(), 1u);
}

// The index disc full while objects arrive: each failed object costs one try and stays queued,
// so the filing of those behind it is not held up; once there is room, every queued object is
// filed within a few seconds, without a restart, and the log names the real reason once per
// object rather than once per try.
TEST_F(ServerRoad, FullIndexDiscQueuesObjectsAndFilesThemOnceThereIsRoomWithoutARestart) {
    FullDisc full(tmp / "fullfs");
    if (!full.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << full.why();
    WriteAll(server / "ZelkServer.txt", "-db = " + full.Index().string() + "/\r\n");
    std::vector<fs::path> studyA;
    for (int i = 1; i <= 3; ++i) {
        studyA.push_back(objects / ("a" + std::to_string(i) + ".dcm"));
        MakeObject(SampleCT(), studyA.back(), {{"(0008,0018)", kCtSop + "." + std::to_string(i)}});
    }
    MakeObject(SampleMR(), objects / "b.dcm", {});

    const uint16_t port = varkon::testing::freePort();
    const pid_t pid = StartOnPort(port);
    ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port); }, 15s));
    ASSERT_EQ(Send(port, "MODALITY1", studyA).exitCode, 0);
    // The first failure of each says why; the retries of a full disc add no line.
    ASSERT_TRUE(WaitFor([&] {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = 0; (at = log.find("No space left on device", at)) != std::string::npos; ++at) ++n;
        return n >= 3;
    }, 10s)) << Log();
    // Another study sent meanwhile is tried at once (and fails the same way), not after the
    // tries of those before it.
    const auto sentB = std::chrono::steady_clock::now();
    ASSERT_EQ(Send(port, "MODALITY2", {objects / "b.dcm"}).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return Log().find(box.string() + "/MR.") != std::string::npos; }, 10s)) << Log();
    // (Behind three objects of ten tries a second each it waited half a minute.)
    EXPECT_LT(std::chrono::steady_clock::now() - sentB, 10s);
    std::this_thread::sleep_for(3s);
    size_t spaceLines = 0;
    {
        const std::string log = Log();
        for (size_t at = 0; (at = log.find("No space left on device", at)) != std::string::npos; ++at) ++spaceLines;
    }
    EXPECT_EQ(spaceLines, 4u) << Log();
    EXPECT_EQ(SuccessCount(), 0u);
    // The workstation's light reads what waits, and why, from the server's record.
    const zelk::WaitingObjects waiting = zelk::ReadWaitingObjects(server.string());
    EXPECT_EQ(waiting.Count, 4u);
    EXPECT_NE(waiting.Reason.find("No space left on device"), std::string::npos) << waiting.Reason;

    full.Free();
    const auto freed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] {
        return CrLines(ReadAll(full.Index() / kCtStudy / kCtSeries / "Image.dir")).size() == 3 && SuccessCount() == 4;
    }, 10s)) << Log() << ReadAll(server / zelk::kServerOutputName);
    EXPECT_LT(std::chrono::steady_clock::now() - freed, 5s);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(fs::exists(box / kCtStudy / kCtSeries / (kCtSop + "." + std::to_string(i) + ".dcm"))) << i;
    EXPECT_EQ(CrLines(ReadAll(full.Index() / "ZelkStudy.dir")).size(), 2u);
    EXPECT_NE(Log().find("succeeded at try"), std::string::npos) << Log();
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(server / zelk::kWaitingRecordName); }, 5s));
    Kill(pid, SIGTERM);
}

// A port another program holds: the server ends at once, and its output file in the server
// folder says why, the last line naming storescp's own reason.
TEST_F(ServerRoad, TakenPortEndsTheServerWithTheReasonInItsOutputFile) {
    uint16_t port = 0;
    const int holder = ListenOnAFreePort(1, &port);
    ASSERT_GE(holder, 0);
    const pid_t pid = StartOnPort(port);
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s));
    ::close(holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    const std::string out = ReadAll(server / zelk::kServerOutputName);
    EXPECT_NE(out.find("Address already in use"), std::string::npos) << out;
    const std::string last = zelk::LastServerOutputLine(server.string(), 0);
    EXPECT_EQ(last.rfind("ZelkServer: the server ended (exit code 1): ", 0), 0u) << last;
    EXPECT_NE(last.find("Address already in use"), std::string::npos) << last;
}

// storescp runs once per association, so what it refuses or says must still reach the server's
// output: an option it refuses or a setup file it cannot read ends the start with its own
// reason as the last line; with -v, each association's lines are in the output file.
TEST_F(ServerRoad, StorescpsOwnWordsReachTheServerOutputFile) {
    struct Case {
        std::vector<std::string> options;
        std::string said;
    } refused[] = {
        {{"--no-such-option"}, "Unknown option --no-such-option"},
        {{"-xf", (tmp / "missing.cfg").string(), "Default"}, "cannot read config file"},
        // Values and combinations storescp judges after it has taken its connection (and
        // pointed its own output elsewhere).
        {{"-pdu", "12"}, "Invalid value for option --max-pdu (underflow: 12)"},
        {{"-ta", "soon"}, "Invalid value for option --acse-timeout (soon)"},
        {{"-lc", (tmp / "own.log.cfg").string(), "-v"}, "--log-config not allowed with --verbose, --debug or --quiet"},
    };
    WriteAll(tmp / "own.log.cfg", "log4cplus.rootLogger = INFO, out\nlog4cplus.appender.out = log4cplus::NullAppender\n");
    for (const Case& c : refused) {
        fs::remove(server / zelk::kServerOutputName);
        std::vector<std::string> argv{(server / "ZelkServer").string()};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), {"-dw", "-od", box.string(), "-aet", "ZELK", std::to_string(varkon::testing::freePort())});
        const pid_t pid = platform::spawnDetached(argv);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(Reaped(pid, 20s)) << c.said;
        const std::string last = zelk::LastServerOutputLine(server.string(), 0);
        EXPECT_EQ(last.rfind("ZelkServer: the server ended (exit code 1): ", 0), 0u) << last;
        EXPECT_NE(last.find(c.said), std::string::npos) << last;
    }

    fs::remove(server / zelk::kServerOutputName);
    const uint16_t port = varkon::testing::freePort();
    const pid_t pid = platform::spawnDetached({(server / "ZelkServer").string(), "-v", "-dw", "-od", box.string(), "-aet",
                                               "ZELK", std::to_string(port)});
    ASSERT_GT(pid, 0);
    started.push_back(pid);
    ASSERT_TRUE(WaitFor([&] { return Echo(port); }, 20s));
    EXPECT_TRUE(WaitFor([&] {
        const std::string out = ReadAll(server / zelk::kServerOutputName);
        return out.find("I: Association Received") != std::string::npos &&
               out.find("I: Received Echo Request") != std::string::npos;
    }, 10s)) << ReadAll(server / zelk::kServerOutputName);
    EXPECT_EQ(ReadAll(server / zelk::kServerOutputName).find("E: "), std::string::npos)
        << ReadAll(server / zelk::kServerOutputName);
    Kill(pid, SIGTERM);
}

// The output file stays bounded: past its limit it moves to ".1" and a new one begins.
TEST_F(ServerRoad, ServerOutputFileIsKeptBelowItsLimit) {
    WriteAll(server / zelk::kServerOutputName, std::string(size_t(zelk::kServerOutputLimit) - 10, 'x') + "\n");
    // An option storescp refuses: one more line, past the limit.
    const pid_t pid = platform::spawnDetached({(server / "ZelkServer").string(), "-dw", "-od", box.string(), "-aet",
                                               "ZELK", "abc"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Reaped(pid, 20s));
    EXPECT_LE(fs::file_size(server / zelk::kServerOutputName), 4096u);
    EXPECT_EQ(fs::file_size(server / (std::string(zelk::kServerOutputName) + ".1")), size_t(zelk::kServerOutputLimit) - 9);
    EXPECT_NE(zelk::LastServerOutputLine(server.string(), 0).find("abc"), std::string::npos)
        << ReadAll(server / zelk::kServerOutputName);
}

// The server's lock: private to its account, carrying its process id, and counted only when
// this folder's server holds it. Another account cannot open it; a lock another account holds
// on a file an older version left readable does not make a server seem to run, and the next
// server takes the name with a file of its own.
TEST_F(ServerRoad, ServerLockIsPrivateAndCountsOnlyForThisFoldersServer) {
    const std::string folder = server.string() + "/";
    const fs::path lock = server / zelk::kServerLockName;
    // Another account, run as a child that reports what it could do.
    auto asOtherAccount = [&](bool hold, int* reply) -> pid_t {
        int fds[2];
        if (::pipe(fds) != 0) return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            char c = 'u';
            if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
                const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                c = fd < 0 ? 'n' : (::flock(fd, LOCK_SH | LOCK_NB) == 0 ? 'y' : 'b');
            }
            (void)!::write(fds[1], &c, 1);
            if (hold) ::pause();
            _exit(0);
        }
        ::close(fds[1]);
        char c = 0;
        (void)!::read(fds[0], &c, 1);
        ::close(fds[0]);
        *reply = c;
        return child;
    };
    if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root to be taken on";
    // The folders must be passable for that account.
    for (fs::path p = server; p != tmp.path().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);

    // An older version's file, readable for all, locked by the other account: no server runs.
    WriteAll(lock, "");
    fs::permissions(lock, fs::perms(0644));
    int reply = 0;
    const pid_t other = asOtherAccount(true, &reply);
    ASSERT_GT(other, 0);
    ASSERT_EQ(reply, 'y');
    EXPECT_FALSE(zelk::ServerLockHeld(folder));

    const uint16_t port = varkon::testing::freePort();
    const pid_t pid = StartOnPort(port);
    ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port); }, 15s));
    int holder = 0;
    EXPECT_TRUE(WaitFor([&] { return zelk::ServerLockHeld(folder, &holder); }, 5s));
    EXPECT_EQ(holder, pid);
    EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::stoi(ReadAll(lock)), pid);
    // A new try of the other account cannot open the server's file.
    int again = 0;
    const pid_t second = asOtherAccount(false, &again);
    ::waitpid(second, nullptr, 0);
    EXPECT_EQ(again, 'n');
    // A second server of this folder does not take the lock from the first.
    EXPECT_EQ(zelk::HoldServerLock(folder), -1);
    Kill(pid, SIGTERM);
    EXPECT_FALSE(zelk::ServerLockHeld(folder));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

// Received images, the index and the logs name the patients. Started under Debian's umask 022,
// with an image box and a log an earlier version left open to all, the server (and the
// registration it runs, and ZelkRegister by hand) leaves every folder of the image box and the
// database 0700 and every file there and every log 0600; another account reads none of them.
TEST_F(ServerRoad, ReceivedObjectsIndexAndLogsAreTheOwnersAloneWhateverTheUmask) {
    const varkon::testing::ScopedUmask debianMask(022);
    fs::permissions(box, fs::perms(0755));
    WriteAll(server / dorrit::kServerLogName, "an older line\r\n");
    fs::permissions(server / dorrit::kServerLogName, fs::perms(0644));
    WriteAll(server / "ZelkServer.txt", "-aet = ZELK\r\nPort = 104\r\n-od = " + box.string() + "/\r\n");

    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    std::vector<fs::path> files;
    for (int i = 1; i <= 3; ++i) {
        files.push_back(objects / ("ct" + std::to_string(i) + ".dcm"));
        MakeObject(SampleCT(), files.back(), {{"(0008,0018)", "1.2.826.0.1.3680043.2.1125.62." + std::to_string(i)}});
    }
    ASSERT_EQ(Send(srv->port(), "MODALITY1", files).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return SuccessCount() == files.size(); }, 30s)) << Log();
    srv->stop();
    MakeObject(SampleMR(), objects / "mr.dcm", {});
    const auto reg = platform::runProcess({(server / "ZelkRegister").string(), (objects / "mr.dcm").string()}, 60s);
    ASSERT_EQ(reg.exitCode, 0) << reg.err << Log();
    ASSERT_EQ(CrLines(ReadAll(db / "ZelkStudy.dir")).size(), 2u);

    std::vector<fs::path> patientData{box, db};
    for (const fs::path& top : {box, db})
        for (const auto& e : fs::recursive_directory_iterator(top)) patientData.push_back(e.path());
    for (const auto& e : fs::directory_iterator(server))
        if (e.path().extension() == ".log") patientData.push_back(e.path());
    ASSERT_GT(patientData.size(), 10u);
    for (const fs::path& p : patientData) {
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 077, 0u) << p << " is open to other accounts: " << std::oct << (st.st_mode & 0777);
        EXPECT_EQ(st.st_mode & 0700, S_ISDIR(st.st_mode) ? 0700u : 0600u) << p;
    }

    if (::geteuid() != 0) return;  // a second account needs root to be taken on
    for (fs::path p = server; p != tmp.path().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    const pid_t child = ::fork();
    if (child == 0) {
        int opened = 0;
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        for (const fs::path& p : patientData) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ++opened;
                ::close(fd);
            }
        }
        _exit(opened == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another account read patient data: " << status;
}

// A route node that takes the connection and never answers: filing goes on at full speed,
// and SIGTERM ends the server within a few seconds; the sends it could not make are logged.
TEST_F(ServerRoad, RouteNodeThatNeverAnswersStallsNeitherFilingNorTheStop) {
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(silent, 16), 0);  // the kernel accepts; nobody reads or answers
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len), 0);
    WriteAll(server / "AutoRoute.ini", "ExportAET1=SILENT\r\nExportIP1=127.0.0.1\r\nExportPort1=" +
                                           std::to_string(ntohs(a.sin_port)) + "\r\nExportFilterAET1=MODALITY1\r\n");
    std::vector<fs::path> files;
    for (int i = 1; i <= 6; ++i) {
        files.push_back(objects / ("ct" + std::to_string(i) + ".dcm"));
        MakeObject(SampleCT(), files.back(), {{"(0008,0018)", "1.2.826.0.1.3680043.2.1125.6." + std::to_string(i)}});
    }
    const uint16_t port = varkon::testing::freePort();
    const pid_t pid = StartOnPort(port);
    ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port); }, 15s));
    ASSERT_EQ(Send(port, "MODALITY1", files).exitCode, 0);
    EXPECT_TRUE(WaitFor([&] { return ImageLines(kCtStudy, kCtSeries).size() == files.size() && SuccessCount() == files.size(); }, 20s))
        << Log();

    const auto t0 = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    const bool ended = Reaped(pid, 8s);
    const auto took = std::chrono::steady_clock::now() - t0;
    if (!ended) Kill(pid, SIGKILL);
    ::close(silent);
    EXPECT_TRUE(ended);
    EXPECT_LT(took, 6s);
    // Each object's route is accounted for: not sent, and said so.
    const std::string log = Log();
    for (int i = 1; i <= 6; ++i) {
        const std::string stored =
            (box / kCtStudy / kCtSeries / ("1.2.826.0.1.3680043.2.1125.6." + std::to_string(i) + ".dcm")).string();
        EXPECT_NE(log.find(":  AutoRoute error to SILENT with file \"" + stored + "\""), std::string::npos) << log;
    }
}

// Routes still pending when the server is stopped are sent by its next start. The route node
// is a storescp held stopped (SIGSTOP): the kernel takes connections for it and nobody answers,
// so the sends are pending at SIGTERM; continued, it is an ordinary node for the next start. A
// routed file deleted from the box in between is logged and dropped.
TEST_F(ServerRoad, RoutesPendingAtTheStopAreSentByTheNextStart) {
    const fs::path dest = tmp / "dest";
    fs::create_directories(dest);
    DcmtkPeer node({"storescp", "-od", dest.string(), "-aet", "DEST", "+uf", "{port}"});
    ASSERT_TRUE(node.running()) << node.output();
    ASSERT_EQ(::kill(node.pid(), SIGSTOP), 0);
    struct Continue {
        int pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } resume{node.pid()};
    WriteAll(server / "AutoRoute.ini", "ExportAET1=DEST\r\nExportIP1=127.0.0.1\r\nExportPort1=" +
                                           std::to_string(node.port()) + "\r\nExportFilterAET1=MODALITY1\r\n");
    std::vector<fs::path> files;
    std::vector<std::string> stored;
    for (int i = 1; i <= 3; ++i) {
        const std::string sop = "1.2.826.0.1.3680043.2.1125.7." + std::to_string(i);
        files.push_back(objects / (sop + ".dcm"));
        MakeObject(SampleCT(), files.back(), {{"(0008,0018)", sop}});
        stored.push_back((box / kCtStudy / kCtSeries / (sop + ".dcm")).string());
    }
    const uint16_t port = varkon::testing::freePort();
    const fs::path record = server / (".ZelkServer.routes." + std::to_string(port));
    pid_t pid = StartOnPort(port);
    ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port); }, 15s));
    ASSERT_EQ(Send(port, "MODALITY1", files).exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return SuccessCount() == files.size(); }, 20s)) << Log();

    const auto t0 = std::chrono::steady_clock::now();
    ::kill(pid, SIGTERM);
    const bool ended = Reaped(pid, 8s);
    const auto took = std::chrono::steady_clock::now() - t0;
    if (!ended) Kill(pid, SIGKILL);
    EXPECT_TRUE(ended);
    EXPECT_LT(took, 6s);
    std::string expected;
    for (const auto& f : stored) expected += "DEST\t127.0.0.1\t" + std::to_string(node.port()) + "\t" + f + "\n";
    EXPECT_EQ(ReadAll(record), expected);
    for (const auto& f : stored)
        EXPECT_NE(Log().find(":  AutoRoute error to DEST with file \"" + f +
                             "\": not sent, the server stopped first; sent at the next start"),
                  std::string::npos)
            << Log();
    EXPECT_TRUE(FilesBelow(dest).empty());

    // The workstation deleted the third object meanwhile; the node answers again.
    fs::remove(stored[2]);
    ASSERT_EQ(::kill(node.pid(), SIGCONT), 0);
    pid = StartOnPort(port, "server2.out");
    EXPECT_TRUE(WaitFor([&] { return FilesBelow(dest).size() >= 2; }, 60s)) << Log() << node.output();
    EXPECT_FALSE(fs::exists(record));
    EXPECT_NE(Log().find(":  AutoRoute error to DEST with file \"" + stored[2] + "\": not sent, the file no longer exists"),
              std::string::npos)
        << Log();
    std::this_thread::sleep_for(500ms);  // nothing further may come
    Kill(pid, SIGTERM);
    EXPECT_FALSE(fs::exists(record));  // nothing was pending at this stop

    std::vector<std::string> argv{"dcmdump", "-s", "+P", "0008,0018"};
    for (const auto& f : FilesBelow(dest)) argv.push_back((dest / f).string());
    const auto dump = platform::runProcess(argv, 60s);
    EXPECT_NE(dump.out.find("[1.2.826.0.1.3680043.2.1125.7.1]"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("[1.2.826.0.1.3680043.2.1125.7.2]"), std::string::npos) << dump.out;
    EXPECT_EQ(FilesBelow(dest).size(), 2u);
}

// Killed outright while a sender is part way through a large object: the association's storescp
// holds no socket of the port, so the next start takes echoes at once, and leaves that
// association to finish: the sender is answered Success and the next server files the object.
TEST_F(ServerRoad, AnAssociationAKilledServerLeftFinishesAndTheNextStartFilesItsObject) {
    MakeBigObject(objects, objects / "big.dcm", "1.2.826.0.1.3680043.2.1125.99.3");
    const uint16_t port = varkon::testing::freePort();
    pid_t pid = StartOnPort(port);
    ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port); }, 15s));
    auto relay = std::make_unique<CuttingRelay>(port, size_t(2) << 20, true);
    platform::ProcessResult sent;
    std::thread sender([&, relayPort = relay->port()] { sent = Send(relayPort, "MODALITY1", {objects / "big.dcm"}); });
    ASSERT_TRUE(WaitFor([&] { return relay->forwarded() >= (size_t(2) << 20); }, 30s));
    Kill(pid, SIGKILL);

    // Answering an echo within 2 s of the start.
    pid = StartOnPort(port, "server2.out");
    std::string why;
    const bool echoed = WaitFor([&] { return Echo(port, &why); }, 2s);
    EXPECT_TRUE(echoed) << why << ReadAll(tmp / "server2.out") << Log();
    relay->Release();
    sender.join();
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_TRUE(WaitFor([&] {
        return ImageLines("1.2.826.0.1.3680043.2.1125.99", "1.2.826.0.1.3680043.2.1125.99.0").size() == 1;
    }, 30s)) << Log() << ReadAll(tmp / "server2.out");
    relay.reset();

    // A second start on that port while this one runs fails, and leaves the running one alone.
    const pid_t second = StartOnPort(port, "server3.out");
    EXPECT_TRUE(Reaped(second, 15s));
    EXPECT_TRUE(Echo(port));
    Kill(pid, SIGTERM);
}

// A process of the server's account asks for the port over the control socket and is handed
// the server's own listening socket: it keeps the port held after the server was killed
// outright. A socket on another port than the one asked for is not taken.
TEST_F(ServerRoad, TheListeningSocketIsHandedToTheOwnersProcessThatAsksAndHoldsThePortAfterAKill) {
    const uint16_t port = varkon::testing::freePort();
    const pid_t pid = StartOnPort(port);
    ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port) && fs::exists(server / zelk::kServerControlName); },
                        15s));
    std::string why;
    EXPECT_EQ(zelk::TakeServerPort(server.string(), std::to_string(port == 65535 ? 1 : port + 1), &why), -1);
    EXPECT_NE(why.find("no socket listening on port"), std::string::npos) << why;
    const int held = zelk::TakeServerPort(server.string(), std::to_string(port), &why);
    ASSERT_GE(held, 0) << why;
    EXPECT_TRUE(zelk::ListensOnPort(held, std::to_string(port)));
    EXPECT_NE(::fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
    Kill(pid, SIGKILL);
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the port was free after the kill";
    ::close(other);
    // Handed to the next server, it serves the same port.
    const pid_t next = platform::spawnDetached({(server / "ZelkServer").string(), "--listen-fd", "3", "+x=", "-dw", "-od",
                                                box.string(), "-aet", "ZELK", std::to_string(port)},
                                               (tmp / "server2.out").string(), {}, {}, held);
    ASSERT_GT(next, 0);
    started.push_back(next);
    ::close(held);
    EXPECT_TRUE(WaitFor([&] { return Echo(port); }, 15s)) << ReadAll(tmp / "server2.out");
    Kill(next, SIGTERM);
}

// ZelkRegister by hand: --help is no file name; an object already in its series folder is
// filed where it is (not nested below itself), again without a second line; a file elsewhere
// goes to the image box that ZelkServer.txt names.
TEST_F(ServerRoad, ZelkRegisterFilesAnObjectAtItsPlaceWhereItIs) {
    const std::string reg = (server / "ZelkRegister").string();
    auto help = platform::runProcess({reg, "--help"}, 30s);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: ZelkRegister", 0), 0u) << help.out;
    EXPECT_FALSE(fs::exists(server / dorrit::kServerLogName));

    WriteAll(server / "ZelkServer.txt", "-aet = ZELK\r\nPort = 104\r\n-od = " + box.string() + "/\r\n");
    const fs::path filed = box / kCtStudy / kCtSeries / (kCtSop + ".dcm");
    fs::create_directories(filed.parent_path());
    fs::copy_file(SampleCT(), filed);
    for (int run = 0; run < 2; ++run) {
        auto r = platform::runProcess({reg, filed.string()}, 60s);
        EXPECT_EQ(r.exitCode, 0) << r.err << Log();
    }
    MakeObject(SampleMR(), objects / "mr.dcm", {});
    auto r = platform::runProcess({reg, (objects / "mr.dcm").string()}, 60s);
    EXPECT_EQ(r.exitCode, 0) << r.err << Log();

    EXPECT_EQ(ImageLines(kCtStudy, kCtSeries).size(), 1u);
    const auto files = FilesBelow(box);
    ASSERT_EQ(files.size(), 2u) << files[0];
    EXPECT_EQ(files[0], kCtStudy + "/" + kCtSeries + "/" + kCtSop + ".dcm");
    EXPECT_EQ(files[1].rfind(kMrStudy + "/", 0), 0u) << files[1];
    EXPECT_FALSE(fs::exists(objects / "mr.dcm"));
    EXPECT_EQ(CrLines(ReadAll(db / "ZelkStudy.dir")).size(), 2u);
}

// Eight senders at once, 400 objects, with a route to a second storescp: every object is
// listed once and arrives at the route's node once; nothing fails, so nothing is logged.
TEST_F(ServerRoad, EightSendersWithARouteListAndForwardEveryObjectOnce) {
    const fs::path dest = tmp / "dest";
    fs::create_directories(dest);
    DcmtkPeer node({"storescp", "-od", dest.string(), "-aet", "DEST", "+uf", "{port}"}, {}, {"TCP_NODELAY=1"});
    ASSERT_TRUE(node.running()) << node.output();
    WriteAll(server / "AutoRoute.ini", "ExportAET1=DEST\r\nExportIP1=127.0.0.1\r\nExportPort1=" +
                                           std::to_string(node.port()) + "\r\nExportFilterTag1=0008,0060\r\n"
                                           "ExportFilterValue1=CT\r\n");
    auto srv = StartServer();
    ASSERT_TRUE(srv->running());
    constexpr int kSenders = 8, kPerSender = 50;
    std::vector<std::vector<fs::path>> batches(kSenders);
    std::set<std::string> sent;
    for (int s = 0; s < kSenders; ++s) {
        for (int i = 0; i < kPerSender; ++i) {
            const std::string sop = "1.2.826.0.1.888." + std::to_string(s) + "." + std::to_string(i + 1);
            batches[s].push_back(objects / (sop + ".dcm"));
            sent.insert(sop);
            MakeObject(SampleCT(), batches[s].back(),
                       {{"(0020,000D)", "1.2.826.0.1.888." + std::to_string(s)},
                        {"(0020,000E)", "1.2.826.0.1.888." + std::to_string(s) + ".0"},
                        {"(0008,0018)", sop}});
        }
    }
    std::vector<std::thread> senders;
    std::vector<platform::ProcessResult> results(kSenders);
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] { results[s] = Send(srv->port(), "SENDER" + std::to_string(s), batches[s]); });
    for (auto& t : senders) t.join();
    for (const auto& r : results) EXPECT_EQ(r.exitCode, 0) << r.err;
    const size_t total = size_t(kSenders * kPerSender);
    ASSERT_TRUE(WaitFor([&] { return SuccessCount() >= total && FilesBelow(dest).size() >= total; }, 300s))
        << SuccessCount() << " " << FilesBelow(dest).size() << "\n" << Log();
    std::this_thread::sleep_for(500ms);  // nothing further may come
    srv->stop();

    std::multiset<std::string> listed;
    for (int s = 0; s < kSenders; ++s) {
        const std::string st = "1.2.826.0.1.888." + std::to_string(s);
        for (const auto& l : ImageLines(st, st + ".0")) listed.insert(std::string(core::IndexField(l, 3).value_or("")));
    }
    EXPECT_EQ(listed.size(), total);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), sent);

    std::vector<std::string> argv{"dcmdump", "-s", "+P", "0008,0018"};
    for (const auto& f : FilesBelow(dest)) argv.push_back((dest / f).string());
    const auto dump = platform::runProcess(argv, 120s);
    std::multiset<std::string> arrived;
    for (size_t at = dump.out.find('['); at != std::string::npos; at = dump.out.find('[', at + 1)) {
        const size_t end = dump.out.find(']', at);
        arrived.insert(dump.out.substr(at + 1, end - at - 1));
    }
    EXPECT_EQ(arrived.size(), total);
    EXPECT_EQ(std::set<std::string>(arrived.begin(), arrived.end()), sent);
    EXPECT_EQ(SuccessCount(), total);
    EXPECT_FALSE(fs::exists(server / dorrit::kServerLogName)) << Log();
}

// A server that cannot watch its image box (no inotify instance left for the account: run in a
// user namespace whose limit of instances is 0, where inotify_init1 fails with EMFILE as when
// other programs have used them all) does not start: nothing it received could be filed. Its
// log and its output's last line (which the workstation's light words) name the box and the
// cause, and nothing listens on the port.
TEST_F(ServerRoad, AServerThatCannotWatchItsBoxSaysWhyAndDoesNotStart) {
    if (platform::runProcess({"unshare", "-Ur", "true"}, 10s).exitCode != 0)
        GTEST_SKIP() << "no user namespace can be made here";
    const uint16_t port = varkon::testing::freePort();
    const auto r = platform::runProcess(
        {"unshare", "-Ur", "sh", "-c", "echo 0 > /proc/sys/user/max_inotify_instances && exec \"$0\" \"$@\"",
         (server / "ZelkServer").string(), "+x=", "-dw", "-od", box.string(), "-aet", "ZELK", std::to_string(port)},
        60s);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const std::string why = "cannot watch the image box " + box.string() +
                            ": Too many open files (errno 24); nothing received could be filed, so the server does "
                            "not start";
    EXPECT_NE(Log().find(":  " + why), std::string::npos) << Log();
    EXPECT_EQ(zelk::LastServerOutputLine(server.string() + "/", 0), "ZelkServer: " + why);
    const auto parsed = zelk::ParseCannotWatchLine("ZelkServer: " + why);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->ImageBox, box.string());
    EXPECT_EQ(parsed->Cause, "Too many open files");
    EXPECT_EQ(parsed->Errno, EMFILE);
    EXPECT_FALSE(zelk::ParseCannotWatchLine("E: cannot listen on port 104"));
    EXPECT_FALSE(Echo(port));
}

namespace {

// What each descriptor of the process names ("socket:[...]", a path, "pipe:[...]").
std::map<int, std::string> Descriptors(pid_t pid) {
    std::map<int, std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code e;
        out[std::stoi(it->path().filename().string())] = fs::read_symlink(it->path(), e).string();
    }
    return out;
}

}  // namespace

// An association's process holds its connection, its output and nothing else of the server's:
// neither a descriptor the server was started with (a shell's, a supervisor's) nor one the
// server's threads had open at the fork (a route's connection, a file being filed), which would
// stay open, and held, for as long as that association lasts. The association worker it was
// forked from holds no socket of the port either: only the one it is handed the connections on.
TEST_F(ServerRoad, AssociationProcessesInheritNoOtherDescriptorOfTheServer) {
    const fs::path marker = tmp / "held-by-the-starter";
    const int held = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);  // no close-on-exec
    ASSERT_GE(held, 0);
    const uint16_t port = varkon::testing::freePort();
    const std::string exe = (server / "ZelkServer").string();
    const std::string out = (tmp / "server.out").string();
    const std::string boxArg = box.string();
    const std::string portArg = std::to_string(port);
    // Started as a shell starts a program: whatever the starter has open goes along.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(o, 1);
        ::dup2(o, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::setpgid(0, 0);
        ::execl(exe.c_str(), exe.c_str(), "-dw", "-od", boxArg.c_str(), "-aet", "ZELK", portArg.c_str(),
                static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(held);
    ASSERT_GT(pid, 0);
    started.push_back(pid);
    ASSERT_TRUE(WaitFor([&] { return Echo(port); }, 20s)) << ReadAll(out);

    // A peer that connects and says nothing keeps its association's process waiting.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::vector<pid_t> workers, children;
    ASSERT_TRUE(WaitFor([&] {
        workers = ChildrenRunning(pid, "ZelkServer");
        return workers.size() == 1 && !(children = ChildrenRunning(workers[0], "ZelkServer")).empty();
    }, 10s));
    children.insert(children.begin(), workers[0]);
    for (pid_t process : children) {
        const auto fds = Descriptors(process);
        int sockets = 0;
        for (const auto& [fd, what] : fds) {
            EXPECT_NE(what, marker.string()) << "descriptor " << fd;
            sockets += what.rfind("socket:", 0) == 0;
        }
        EXPECT_EQ(sockets, 1) << (process == workers[0] ? "the worker's channel only" : "its connection only");
    }
    ::close(peer);
    Kill(pid, SIGTERM);
}

// Started as the workstation starts it, with the port's socket handed on: the server gets that
// socket as its descriptor 3 and nothing else the starter had open (a query's connection, a file
// being read), which it would otherwise keep for as long as it runs.
TEST_F(ServerRoad, AServerStartedWithAHandedOnSocketGetsNothingElseOfItsStarter) {
    const fs::path marker = tmp / "held-by-the-workstation";
    const int held = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);  // no close-on-exec
    ASSERT_GE(held, 0);
    uint16_t port = 0;
    const int listener = ListenOnAFreePort(50, &port);
    ASSERT_GE(listener, 0);
    const pid_t pid = platform::spawnDetached({(server / "ZelkServer").string(), zelk::kListenFdOption, "3", "-dw",
                                               "-od", box.string(), "-aet", "ZELK", std::to_string(port)},
                                              (tmp / "server.out").string(), {}, {}, listener);
    ::close(held);
    ASSERT_GT(pid, 0);
    started.push_back(pid);
    ASSERT_TRUE(WaitFor([&] { return Echo(port); }, 20s)) << ReadAll(tmp / "server.out");
    const auto fds = Descriptors(pid);
    for (const auto& [fd, what] : fds) EXPECT_NE(what, marker.string()) << "descriptor " << fd;
    struct stat mine {}, its {};
    ASSERT_EQ(::fstat(listener, &mine), 0);
    ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/fd/3").c_str(), &its), 0);
    EXPECT_EQ(its.st_ino, mine.st_ino) << "descriptor 3 is the handed-on socket";
    Kill(pid, SIGTERM);
    ::close(listener);
}
