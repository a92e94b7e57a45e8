#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using varkon::platform::runProcess;

TEST(Process, PassesArgumentsVerbatimWithoutShell) {
    // Shell metacharacters stay plain text: there is no shell in between.
    auto r = runProcess({"printf", "%s|", "a b", "$(rm -rf /)", ";", "'q'"}, 5s);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "a b|$(rm -rf /)|;|'q'|");
}

TEST(Process, FeedsStdinAndCollectsBothStreams) {
    std::string big(300000, 'x');  // more than a pipe holds, both ways
    auto r = runProcess({"cat"}, 10s, big);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.size(), big.size());
    auto e = runProcess({"sh", "-c", "echo out; echo err >&2; exit 3"}, 5s);
    EXPECT_EQ(e.exitCode, 3);
    EXPECT_EQ(e.out, "out\n");
    EXPECT_EQ(e.err, "err\n");
}

TEST(Process, AChildThatReadsNoInputDoesNotEndTheCaller) {
    // More input than a pipe holds, to programs that end without reading it or close it first:
    // the caller lives on and gets their exit codes.
    const std::string big(1 << 20, 'x');
    for (const std::vector<std::string>& argv : {std::vector<std::string>{"true"},
                                                 {"sh", "-c", "exec 0<&-; sleep 0.2; exit 4"},
                                                 {"head", "-c", "10"}}) {
        auto r = runProcess(argv, 10s, big);
        EXPECT_FALSE(r.timedOut) << argv[0];
        EXPECT_EQ(r.exitCode, argv[0] == "sh" ? 4 : 0) << argv[0];
    }
    EXPECT_EQ(runProcess({"head", "-c", "10"}, 10s, big).out, std::string(10, 'x'));
}

TEST(Process, TimeOutKillsTheProgram) {
    auto start = std::chrono::steady_clock::now();
    auto r = runProcess({"sleep", "30"}, 300ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Process, MissingProgramAndEnvironmentAndFolder) {
    auto r = runProcess({"/nonexistent/program"}, 2s);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_FALSE(r.err.empty());
    varkon::testing::TempDir dir;
    auto e = runProcess({"sh", "-c", "echo $VARKON_X; pwd"}, 5s, {}, {"VARKON_X=42"}, dir.str());
    EXPECT_EQ(e.out, "42\n" + std::filesystem::canonical(dir.path()).string() + "\n");
}

// DCMTK's network tools get TCP_NODELAY=1 from every start, by name or by path, unless the caller
// names the variable; other programs get the environment as it is.
TEST(Process, DcmtkNetworkToolsGetNoDelayOthersNothing) {
    auto value = [](const std::string& program, const std::vector<std::string>& extra = {}) {
        std::string found = "(unset)";
        for (const auto& e : varkon::platform::environmentFor(program, extra))
            if (e.rfind("TCP_NODELAY=", 0) == 0) found = e.substr(12);
        return found;
    };
    ::unsetenv("TCP_NODELAY");
    for (const std::string tool : {"storescp", "/usr/bin/storescu", "findscu", "movescu", "echoscu", "dcmqrscp"})
        EXPECT_EQ(value(tool), "1") << tool;
    for (const std::string other : {"dcmdump", "dcmodify", "/opt/Varkon/Varkon-Server/ZelkServer", "varkon", "storescp.sh"})
        EXPECT_EQ(value(other), "(unset)") << other;
    EXPECT_EQ(value("storescu", {"TCP_NODELAY=0"}), "0");
}

// A program of this user is found by its full path, also after its file was removed (as an
// update or uninstallation does while it runs); one that has ended is not listed.
TEST(Process, OwnProcessesByPathAlsoWhenTheFileWasRemoved) {
    varkon::testing::TempDir tmp("procs");
    const std::string exe = (tmp / "sleeper").string();
    std::filesystem::copy_file("/bin/sleep", exe);
    const int pid = varkon::platform::spawnDetached({exe, "60"});
    ASSERT_GT(pid, 0);
    auto find = [&] {
        const auto all = varkon::platform::ownProcesses();
        auto it = std::find_if(all.begin(), all.end(), [&](const auto& p) { return p.Pid == pid; });
        return it == all.end() ? varkon::platform::OwnProcess{} : *it;
    };
    EXPECT_EQ(find().Exe, exe);
    EXPECT_FALSE(find().Replaced);
    std::filesystem::remove(exe);
    EXPECT_EQ(find().Exe, exe);
    EXPECT_TRUE(find().Replaced);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(find().Pid, 0);
}

TEST(DcmtkPeer, StorescpListensAndStops) {
    varkon::testing::TempDir dir;
    uint16_t port;
    {
        varkon::testing::DcmtkPeer peer({"storescp", "--aetitle", "PEER", "-od", dir.str(), "{port}"});
        ASSERT_TRUE(peer.running()) << peer.output();
        port = peer.port();
        EXPECT_TRUE(varkon::testing::portAccepts(port));
        auto echo = runProcess({"echoscu", "-aec", "PEER", "127.0.0.1", std::to_string(port)}, 10s);
        EXPECT_EQ(echo.exitCode, 0) << echo.err;
    }
    EXPECT_FALSE(varkon::testing::portAccepts(port));
}

// A port somebody else listens on is not taken for the peer's: its own tool must listen there.
// (Tests in other processes pick free ports at the same time, so a handed-out port can be
// taken before the tool binds it; the tool then fails to bind, and the port still accepts.)
TEST(DcmtkPeer, APortHeldByAnotherProgramIsLeftForAnotherOne) {
    varkon::testing::TempDir dir;
    varkon::testing::DcmtkPeer other({"storescp", "--aetitle", "OTHER", "-od", dir.str(), "{port}"});
    ASSERT_TRUE(other.running()) << other.output();
    EXPECT_TRUE(varkon::testing::listenerOwnedBy(other.pid(), other.port()));

    varkon::testing::DcmtkPeer peer({"storescp", "--aetitle", "PEER", "-od", dir.str(), "{port}"}, {}, {}, other.port());
    ASSERT_TRUE(peer.running()) << peer.output();
    EXPECT_NE(peer.port(), other.port());
    EXPECT_TRUE(varkon::testing::listenerOwnedBy(peer.pid(), peer.port()));
    EXPECT_FALSE(varkon::testing::listenerOwnedBy(peer.pid(), other.port()));
    auto echo = runProcess({"echoscu", "-aec", "PEER", "127.0.0.1", std::to_string(peer.port())}, 10s);
    EXPECT_EQ(echo.exitCode, 0) << echo.err;
    // What the tool forked goes with it.
    const std::string pidFile = dir.str() + "/child.pid";
    int child = 0;
    {
        varkon::testing::DcmtkPeer forking(
            {"sh", "-c", "sleep 600 & echo $! > " + pidFile + "; exec storescp --aetitle F -od " + dir.str() + " {port}"});
        ASSERT_TRUE(forking.running()) << forking.output();
        std::ifstream(pidFile) >> child;
        ASSERT_GT(child, 0);
        EXPECT_EQ(::kill(child, 0), 0);
    }
    for (int i = 0; i < 200 && std::filesystem::exists("/proc/" + std::to_string(child)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(child)));
    // A tool that ends at once is not running, however long it was waited for.
    varkon::testing::DcmtkPeer gone({"sh", "-c", "exit 3", "{port}"});
    EXPECT_FALSE(gone.running());
}
