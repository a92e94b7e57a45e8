// The store server as it is started outside the tests: by the workstation (its server light) and
// by the service's start command, each from an environment without TCP_NODELAY. DCMTK's storescp
// keeps Nagle's algorithm on unless that variable is set, and then every object of a sender that
// sends without delay (as most archives do) waits for a delayed acknowledgement, about 40 ms an
// object. The program folder is the built one (every deliverable), the server is sent 100 small
// objects by storescu.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "dorrit/tests/fixtures.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace varkon;
using namespace varkon::dorrit::testing;

namespace {

const std::string kCtStudy = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
const std::string kCtSeries = "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322";
constexpr int kObjects = 100;

// The environment a running process was started with, one "NAME=value" a string.
std::vector<std::string> EnvironmentOf(pid_t pid) {
    const std::string all = ReadAll("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> out;
    for (size_t from = 0; from < all.size();) {
        const size_t end = all.find('\0', from);
        out.push_back(all.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return out;
}

bool HasNoDelay(const std::vector<std::string>& environment) {
    for (const auto& e : environment)
        if (e == "TCP_NODELAY=1") return true;
    return false;
}

// A connection to 127.0.0.1:port that says nothing until it is closed.
class SilentConnection {
public:
    explicit SilentConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SilentConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentConnection(const SilentConnection&) = delete;
    SilentConnection& operator=(const SilentConnection&) = delete;
    bool connected() const { return fd_ >= 0; }

private:
    int fd_;
};

class ShippedStart : public ::testing::Test {
protected:
    varkon::testing::TempDir tmp{"shipped"};
    fs::path prog = tmp / "Varkon";
    fs::path server = prog / "Varkon-Server";
    // The store server outlives the workstation by design: found by the lock it holds in its
    // folder (never one of its association processes, which run its program too) and ended when
    // the test ends, however it ends.
    FolderServer zelk{server};
    fs::path box = tmp / "Imagebox";
    fs::path objects = tmp / "objects";
    uint16_t port = varkon::testing::freePort();
    std::vector<std::string> files;
    pid_t workstation = -1;

    void SetUp() override {
        // The built program folder, linked rather than copied (the sanitizer build's programs are
        // large); the programs find their folder through /proc/self/exe, which names the link.
        const fs::path dist = fs::path(VARKON_BINARY_DIR) / "dist";
        ASSERT_TRUE(fs::exists(dist / "varkon")) << dist;
        std::error_code ec;
        fs::copy(dist, prog, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
        if (ec) {
            fs::remove_all(prog);
            fs::copy(dist, prog, fs::copy_options::recursive);
        }
        fs::create_directories(box);
        WriteAll(server / "ZelkServer.txt", "#Server Settings\r\n\r\n-aet = SHIPPED\r\nPort = " + std::to_string(port) +
                                                "\r\n-od = " + box.string() + "/\r\n+x=    # unkomprimiert\r\n");
        // An installed, set-up workstation: no first-run dialog.
        fs::copy_file(prog / "Lang" / "EN.ini", prog / "custom.ini", fs::copy_options::overwrite_existing);
        fs::create_directories(objects);
        for (int i = 1; i <= kObjects; ++i) {
            const fs::path f = objects / ("ct" + std::to_string(i) + ".dcm");
            MakeObject(SampleCT(), f, {{"(0008,0018)", "1.2.826.0.1.3680043.8.498.55." + std::to_string(i)}});
            files.push_back(f.string());
        }
    }
    void TearDown() override {
        if (workstation > 0) {
            ::kill(-workstation, SIGTERM);
            ::kill(workstation, SIGTERM);
            WaitFor([&] { return ::waitpid(workstation, nullptr, WNOHANG) != 0; }, 10s);
        }
        zelk.Stop();
    }

    // The environment of a start from outside the tests: none of the variable.
    std::vector<std::string> Clean(std::vector<std::string> argv) const {
        std::vector<std::string> out{"env", "-u", "TCP_NODELAY", "-u", "QT_QPA_PLATFORM",
                                     "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
                                     "VARKON_IPC_DIR=" + (tmp / "ipc").string(),
                                     "VARKON_REGISTRY=" + (tmp / "registry.ini").string()};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }

    // The process serving an association got the variable, the server did not, and 100 objects from a sender without Nagle's delay are all filed. (The time they
    // take is reported, not judged: on a quiet machine well under 2 s, with the delay about 4.4 s,
    // but a loaded machine adds more than that difference; the bench measures it.)
    void ExpectQuickStores() {
        ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port); }, 90s)) << "the server did not start";
        // The workstation listens on the port itself a moment before its server runs.
        pid_t serverPid = -1;
        ASSERT_TRUE(WaitFor([&] { return (serverPid = zelk.Pid()) > 0; }, 20s)) << "no server holds its folder's lock";
        EXPECT_FALSE(HasNoDelay(EnvironmentOf(serverPid))) << "the launcher was started with TCP_NODELAY: this tests nothing";

        // The process that serves a connection (forked by the server's association worker, or a
        // storescp the server runs) waits for its association request as long as the connection
        // says nothing: its environment is read while it surely runs (a process in its exec or
        // its exit shows an empty one, which tells nothing).
        {
            SilentConnection waiting(port);
            ASSERT_TRUE(waiting.connected());
            std::vector<std::string> seen;
            EXPECT_TRUE(WaitFor([&] {
                seen.clear();
                std::vector<pid_t> serving = ChildrenRunning(serverPid, "storescp");
                for (pid_t worker : ChildrenRunning(serverPid, "ZelkServer"))
                    for (pid_t p : ChildrenRunning(worker, "ZelkServer")) serving.push_back(p);
                for (pid_t p : serving)
                    if (const auto env = EnvironmentOf(p); !env.empty())
                        seen.push_back(std::to_string(p) + (HasNoDelay(env) ? " with" : " without") + " TCP_NODELAY=1");
                return !seen.empty();
            }, 30s)) << "no process of the server was seen for a connection it took";
            for (const auto& s : seen) EXPECT_NE(s.find(" with "), std::string::npos) << s;
        }

        std::vector<std::string> argv{"storescu", "-aec", "SHIPPED", "127.0.0.1", std::to_string(port)};
        argv.insert(argv.end(), files.begin(), files.end());
        const auto t0 = std::chrono::steady_clock::now();
        const auto sent = platform::runProcess(argv, 120s);
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        ::testing::Test::RecordProperty(
            "store_ms_for_100_objects", int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        const fs::path images = server / "Database" / kCtStudy / kCtSeries / "Image.dir";
        EXPECT_TRUE(WaitFor([&] { return CrLines(ReadAll(images)).size() == size_t(kObjects); }, 60s))
            << CrLines(ReadAll(images)).size() << " of " << kObjects << " filed";
    }
};

}  // namespace

TEST_F(ShippedStart, TheWorkstationStartsItsServerForSendersWithoutDelay) {
    const auto xvfb = platform::runProcess({"sh", "-c", "command -v xvfb-run"}, 10s);
    if (xvfb.exitCode != 0) GTEST_SKIP() << "xvfb-run is not installed";
    workstation = platform::spawnDetached(
        Clean({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", (prog / "varkon").string()}),
        (tmp / "varkon.out").string());
    ASSERT_GT(workstation, 0);
    ExpectQuickStores();
    if (HasFailure()) ADD_FAILURE() << ReadAll(tmp / "varkon.out");
}

TEST_F(ShippedStart, TheServicesStartCommandStartsTheServerTheSameWay) {
    // As systemd runs the unit's start command: holvane launches the server and ends.
    const auto started = platform::runProcess(
        Clean({"INVOCATION_ID=0123456789abcdef0123456789abcdef", (server / "holvane").string()}), 60s);
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    ExpectQuickStores();
}
