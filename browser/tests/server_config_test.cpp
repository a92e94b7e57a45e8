// What the workstation takes from the store server's configuration file, the server's command
// line built from it, and the lock by which a running server is seen.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dorrit/common/zelk_config.h"
#include "platform/testing/tempdir.h"

using namespace varkon::zelk;

TEST(WorkstationServerConfig, LinesAsTheReaderTakesThem) {
    struct Case {
        std::vector<std::string> lines;
        std::string setupCfg;
        WorkstationServerConfig want;
    };
    const std::vector<Case> cases = {
        // The installer's file.
        {{"#Server Settings", "", "-aet = STORE", "Port = 11112", "FIFOMax = 0", "RegNewOnView", "-od = /box/",
          "+x=    # unkomprimiert"},
         "",
         {"STORE", "11112", "/box/", "", "", "+x="}},
        // The value always starts two characters after "=".
        {{"-aet=STORE1", "Port=1234"}, "", {"TORE1", "234", "", "", "", ""}},
        // "parameter" values start one character after "=" and add up; "-dhl" drops what came
        // before it and is kept by what follows.
        {{"parameter=-xcr", "-dhl", "parameter= -su x"}, "", {"", "", "", "", "-dhl  -su x ", ""}},
        {{"-dhl", "parameter=-xcr"}, "", {"", "", "", "", "-dhl -xcr ", ""}},
        {{"parameter=-xcr", "parameter=+B"}, "", {"", "", "", "", "-xcr +B ", ""}},
        // The last syntax line wins; its key is the option, not its value; Setup.cfg beats all.
        {{"+xs = foo", "+xi"}, "", {"", "", "", "", "", "+xi"}},
        {{"+xs"}, "/p/Setup.cfg", {"", "", "", "", "", " -xf \"/p/Setup.cfg\" \"default\""}},
        // Keys count only at the start of the line, with their case; the database line.
        {{" -aet = X", "port = 1", "# -od = /x/", "-db = /db/"}, "", {"", "", "", "/db/", "", ""}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto got = ParseWorkstationServerConfig(cases[i].lines, cases[i].setupCfg);
        const auto& w = cases[i].want;
        EXPECT_EQ(got.StoreAET, w.StoreAET) << i;
        EXPECT_EQ(got.StorePort, w.StorePort) << i;
        EXPECT_EQ(got.ImageBoxFolder, w.ImageBoxFolder) << i;
        EXPECT_EQ(got.DatabaseFolder, w.DatabaseFolder) << i;
        EXPECT_EQ(got.ServerOptions, w.ServerOptions) << i;
        EXPECT_EQ(got.ServerSyntaxOption, w.ServerSyntaxOption) << i;
    }
}

TEST(WorkstationServerConfig, ArgumentVector) {
    using V = std::vector<std::string>;
    EXPECT_EQ(WorkstationServerArguments("", "+x=", "/data/Images/", "STORE", "11112"),
              (V{"+x=", "-dw", "-od", "/data/Images", "-aet", "STORE", "11112"}));
    EXPECT_EQ(WorkstationServerArguments("-dhl -xcr ", SetupCfgSyntaxOption("/a b/Setup.cfg"), "/box", "A", "1"),
              (V{"-dhl", "-xcr", "-xf", "/a b/Setup.cfg", "default", "-dw", "-od", "/box", "-aet", "A", "1"}));
    // An empty title or port stays an argument of its own: the server refuses it by itself.
    EXPECT_EQ(WorkstationServerArguments("", "", "/box/", "", ""), (V{"-dw", "-od", "/box", "-aet", "", ""}));
}

TEST(WorkstationServerConfig, ServerIniValuesLeaveMissingOnesAlone) {
    varkon::testing::TempDir dir("zelk");
    const std::string path = (dir / "ZelkServer.txt").string();
    std::string aet = "OLVETSERVER", port = "11112", box = "keep";
    EXPECT_FALSE(ReadServerIniValues(path, aet, port, box));
    EXPECT_EQ(aet, "OLVETSERVER");
    std::ofstream(path, std::ios::binary) << "#x\r\nPort = 2000\r\n-aet = ONE\r\n-aet = TWO\r\n";
    EXPECT_TRUE(ReadServerIniValues(path, aet, port, box));
    EXPECT_EQ(aet, "TWO");
    EXPECT_EQ(port, "2000");
    EXPECT_EQ(box, "keep");
}

// A lock counts only when this folder's server holds it: a process of another program that
// holds the file (here a child of the test) does not make a server seem to run, and a server
// starting then takes the name with a file of its own. (The real server holding it is shown by
// the store server road's tests.)
TEST(WorkstationServerConfig, LockHeldByAnotherProgramDoesNotCount) {
    varkon::testing::TempDir dir("zelk");
    EXPECT_FALSE(ServerLockHeld(dir.str()));  // no file
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = HoldServerLock(dir.str());
        char c = fd >= 0 ? 'y' : 'n';
        (void)!::write(fds[1], &c, 1);
        ::pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    struct stat st {};
    ASSERT_EQ(::stat((dir / kServerLockName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(ServerLockHeld(dir.str()));
    const int mine = HoldServerLock(dir.str());
    EXPECT_GE(mine, 0);
    std::ifstream in(dir / kServerLockName);
    int pid = 0;
    in >> pid;
    EXPECT_EQ(pid, ::getpid());
    ::close(mine);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
