#include "platform/ipc.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace varkon::platform;
using namespace varkon::platform::ipc;

namespace {
// Every test gets its own private socket folder.
struct IpcFolder {
    varkon::testing::TempDir dir{"ipc"};
    std::string folder = (dir.path() / "sock").string();
    IpcFolder() { setenv("VARKON_IPC_DIR", folder.c_str(), 1); }
    ~IpcFolder() { unsetenv("VARKON_IPC_DIR"); }
    std::vector<std::string> env() const { return {"VARKON_IPC_DIR=" + folder}; }
};
}  // namespace

TEST(Ipc, FolderIsCreatedPrivateAndRefusedWhenOpen) {
    IpcFolder f;
    std::string folder = socketFolder();
    ASSERT_EQ(folder, f.folder + "/");
    struct stat st {};
    ASSERT_EQ(stat(f.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    chmod(f.folder.c_str(), 0755);
    EXPECT_EQ(socketFolder(), "");
    Endpoint ep("OpenFolder", [](const Message&) { return 1; });
    EXPECT_FALSE(ep.listening());
}

// A folder that is not private comes with its cause and the facts that word it, and the log's
// English line names the folder and why.
TEST(Ipc, FolderThatIsNotPrivateIsNamedWithTheReason) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        FolderFault fault;
        unsigned owner, mode;
        std::string reason;
    } cases[] = {
        {"open", [](const std::string& d) { mkdir(d.c_str(), 0755); chmod(d.c_str(), 0755); }, FolderFault::OpenToOthers,
         0, 0755, "other accounts may use it (mode 0755)"},
        {"link", [](const std::string& d) { symlink("/tmp", d.c_str()); }, FolderFault::SymbolicLink, 0, 0,
         "it is a symbolic link"},
        {"file", [](const std::string& d) { close(open(d.c_str(), O_CREAT | O_WRONLY, 0600)); }, FolderFault::NotAFolder,
         0, 0, "it is not a folder"},
        {"foreign", [](const std::string& d) { mkdir(d.c_str(), 0700); (void)!chown(d.c_str(), 65534, 65534); },
         FolderFault::OtherOwner, 65534, 0, "it belongs to another account (user id 65534)"},
    };
    for (const auto& c : cases) {
        if (std::string(c.what) == "foreign" && geteuid() != 0) continue;  // chown needs root
        IpcFolder f;
        c.make(f.folder);
        const FolderCheck check = socketFolderCheck();
        EXPECT_EQ(check.folder, "") << c.what;
        EXPECT_EQ(check.fault, c.fault) << c.what;
        EXPECT_EQ(check.path, f.folder) << c.what;
        EXPECT_EQ(check.owner, c.owner) << c.what;
        EXPECT_EQ(check.mode, c.mode) << c.what;
        EXPECT_EQ(describe(check), "The folder " + f.folder + " is not private: " + c.reason) << c.what;
        NamedLock lock("OLVET-VIEW");
        EXPECT_FALSE(lock.acquired()) << c.what;
    }
    // A name below a file cannot be made a folder: the system's error comes along.
    IpcFolder f;
    close(open(f.folder.c_str(), O_CREAT | O_WRONLY, 0600));
    setenv("VARKON_IPC_DIR", (f.folder + "/below").c_str(), 1);
    const FolderCheck check = socketFolderCheck();
    EXPECT_EQ(check.fault, FolderFault::CannotMake);
    EXPECT_EQ(check.error, ENOTDIR);
    EXPECT_EQ(check.folder, "");
    EXPECT_EQ(describe(check), "The folder " + f.folder + "/below cannot be made: " + std::strerror(ENOTDIR));
}

TEST(Ipc, SameProcessCallsHandlerDirectly) {
    IpcFolder f;
    std::thread::id seen;
    Endpoint ep("TLocalWindow", [&](const Message& m) {
        seen = std::this_thread::get_id();
        return (int64_t)m.data.size() * 10 + (int64_t)m.code;
    });
    auto r = sendMessage("TLocalWindow", {WM_COPYDATA, 0, 50, "hello"}, 500ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 100);
    EXPECT_EQ(seen, std::this_thread::get_id());
}

TEST(Ipc, OtherProcessSendsFramedMessageAndGetsReply) {
    IpcFolder f;
    std::atomic<int> calls{0};
    Message got;
    Endpoint ep("TFenwarHisRisInterface", [&](const Message& m) {
        got = m;
        ++calls;
        return (int64_t)1;
    });
    ASSERT_TRUE(ep.listening());
    std::string data = "line with \xA7 and bytes";
    auto r = runProcess({VARKON_IPC_PROBE, "send", "TFenwarHisRisInterface", "74", "50", data, "500"},
                        10s, {}, f.env());
    EXPECT_EQ(r.out, "1\n") << r.err;
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(got.msg, WM_COPYDATA);
    EXPECT_EQ(got.code, 50u);
    EXPECT_EQ(got.data, data);
}

TEST(Ipc, NobodyListeningOrTooSlowGivesNoResult) {
    IpcFolder f;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sendMessage("TNobody", {1, 0, 0, "x"}, 500ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);  // refused at once, no waiting

    Endpoint slow("TSlow", [](const Message&) {
        std::this_thread::sleep_for(1500ms);
        return (int64_t)7;
    });
    auto r = runProcess({VARKON_IPC_PROBE, "send", "TSlow", "1", "0", "x", "200"}, 10s, {}, f.env());
    EXPECT_EQ(r.out, "none\n");
}

TEST(Ipc, ListenerInAnotherProcessAndStaleSocketTakeover) {
    IpcFolder f;
    int pid = spawnDetached({VARKON_IPC_PROBE, "listen", "TRemote", "3"}, {}, f.env());
    ASSERT_GT(pid, 0);
    std::optional<int64_t> r;
    for (int i = 0; i < 200 && !r; ++i) {
        r = sendMessage("TRemote", {1, 0, 5, "abc"}, 500ms);
        if (!r) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 8);
    // While the other process serves the name, a second endpoint cannot take it.
    {
        Endpoint dup("TRemote", [](const Message&) { return 0; });
        EXPECT_FALSE(dup.listening());
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Its socket file is left behind; a new endpoint takes it over.
    Endpoint again("TRemote", [](const Message&) { return (int64_t)99; });
    EXPECT_TRUE(again.listening());
    auto q = runProcess({VARKON_IPC_PROBE, "send", "TRemote", "1", "0", "", "500"}, 10s, {}, f.env());
    EXPECT_EQ(q.out, "99\n");
}

namespace {
// A connection of this account to the endpoint's socket that sends `bytes` and then waits.
int connectAndSend(const std::string& className, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath(className).c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) return -1;
    return fd;
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}
// A frame header claiming the largest body: magic "VKN1", message, wParam, code, length.
std::string largestBodyClaim() {
    std::string claim(28, '\0');
    const uint32_t magic = 0x314E4B56, length = kMaxPayload;
    std::memcpy(claim.data(), &magic, 4);
    std::memcpy(claim.data() + 24, &length, 4);
    return claim;
}

}  // namespace

// Connections of the same account that never send their frame, or send only a header claiming
// the largest body, fill every place the endpoint has: an image notice from another process is
// still answered, and the claimed bodies take no memory before their bytes come.
TEST(Ipc, IdleConnectionsAndLargeClaimsKeepNoNoticeOut) {
    IpcFolder f;
    std::atomic<int> calls{0};
    Endpoint ep("TNoticeTarget", [&](const Message& m) {
        ++calls;
        return int64_t(m.data.size());
    });
    ASSERT_TRUE(ep.listening());
    const std::string claim = largestBodyClaim();
    for (const auto& [what, bytes] : {std::pair<const char*, std::string>{"idle", ""}, {"large claims", claim}}) {
        const long before = residentKiB();
        std::vector<int> held;
        for (int i = 0; i < 70; ++i) {
            const int fd = connectAndSend("TNoticeTarget", bytes);
            ASSERT_GE(fd, 0) << what;
            held.push_back(fd);
        }
        std::this_thread::sleep_for(300ms);  // the endpoint has taken them all
        auto r = runProcess({VARKON_IPC_PROBE, "send", "TNoticeTarget", "1", "0", "notice", "3000"}, 10s, {}, f.env());
        EXPECT_EQ(r.out, "6\n") << what << ": " << r.err;
        EXPECT_LT(residentKiB() - before, 128 * 1024) << what << ": the claimed bodies were allocated";
        for (int fd : held) ::close(fd);
    }
    EXPECT_EQ(calls.load(), 2);
}

// Sixty-four connections of the same account sending the largest bodies at once: the bodies the
// endpoint holds together are bounded (a frame that finds no room waits within its deadline, then
// is dropped), so memory stays far below what all of them would take, and a notice is still
// answered afterwards.
TEST(Ipc, ManyLargeBodiesAtOnceStayWithinABoundOfMemory) {
    IpcFolder f;
    std::atomic<int> calls{0};
    Endpoint ep("TBodyTarget", [&](const Message& m) {
        ++calls;
        return int64_t(m.data.size());
    });
    ASSERT_TRUE(ep.listening());
    const std::string claim = largestBodyClaim();
    const std::string body(kMaxPayload, 'x');
    const long before = residentKiB();
    std::atomic<long> peak{before};
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            peak = std::max(peak.load(), residentKiB());
            std::this_thread::sleep_for(5ms);
        }
    });
    std::vector<std::thread> senders;
    for (int i = 0; i < 64; ++i)
        senders.emplace_back([&] {
            const int fd = connectAndSend("TBodyTarget", claim);
            if (fd < 0) return;
            for (size_t at = 0; at < body.size();) {
                const ssize_t n = ::send(fd, body.data() + at, body.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += size_t(n);
            }
            int64_t answer = 0;
            (void)!::recv(fd, &answer, sizeof answer, MSG_WAITALL);
            ::close(fd);
        });
    for (auto& t : senders) t.join();
    done = true;
    watch.join();
    // All at once would be a gigabyte; the bound keeps two bodies (and what the allocator keeps
    // of freed ones).
    EXPECT_LT(peak - before, 400 * 1024) << "KiB";
    EXPECT_GE(calls.load(), 2);
    auto r = runProcess({VARKON_IPC_PROBE, "send", "TBodyTarget", "1", "0", "notice", "3000"}, 10s, {}, f.env());
    EXPECT_EQ(r.out, "6\n") << r.err;
}

TEST(Ipc, ClassNamesCannotLeaveTheFolder) {
    IpcFolder f;
    std::string p = socketPath("../../etc/x");
    EXPECT_EQ(p.rfind(f.folder + "/", 0), 0u);
    EXPECT_EQ(p.find('/', f.folder.size() + 1), std::string::npos);
}

TEST(Ipc, NamedLockIsExclusive) {
    IpcFolder f;
    NamedLock a("OLVET-VIEW");
    EXPECT_TRUE(a.acquired());
    {
        NamedLock b("OLVET-VIEW");
        EXPECT_FALSE(b.acquired());
    }
    NamedLock other("another");
    EXPECT_TRUE(other.acquired());
}
