// holvane: switch texts, unit files, the usage text, the server command from ZelkServer.txt,
// and the real program as systemd would start it, starting a server that takes echoscu and
// storescu.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dorrit/tests/fixtures.h"
#include "holvane/holvane.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace varkon;
using namespace varkon::dorrit::testing;

namespace {

// The last sequence sets the default foreground colour again. These strings stand before kBanner
// because it is built from them, and constants of one file are initialised in the order they are
// written.
const std::string kGreen = "\x1b[92m", kBlue = "\x1b[94m", kRed = "\x1b[91m", kBack = "\x1b[39m";
const std::string kBanner = kGreen + "ZelkServer - service launcher of the Varkon DICOM Server" + kBack + "\n" + kGreen +
                            "" + kBack + "\n";

// What one run inside the test process left behind: the console text, how often it waited for a
// key, the exit code, and one entry per started command line with the program first.
struct Outcome {
    std::ostringstream out;
    int keys = 0;
    int code = 0;
    std::vector<std::vector<std::string>> started;
};

// Runs the command line in this process with a recording console and starter. The system unit
// folders and the account stay empty, so a unit gets its account from the owner of the folder of
// exe. The callbacks and the console refer to the local result, which holds because they are used
// only until ProcessCommandLine returns.
Outcome Holvane(const std::vector<std::string>& params, const std::string& unitFolder, const std::string& exe,
            bool bySystemd = false) {
    Outcome r;
    holvane::Console con{r.out, true, [&r] { ++r.keys; }};
    holvane::Setup s;
    s.ExePath = exe;
    s.UnitFolder = unitFolder;
    s.StartedBySystemd = bySystemd;
    // Records the command and reports success, so the launcher takes its normal path while no
    // process is created.
    s.Start = [&r](const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> v{program};
        v.insert(v.end(), args.begin(), args.end());
        r.started.push_back(v);
        return true;
    };
    r.code = holvane::ProcessCommandLine(params, s, con);
    return r;
}

}  // namespace

// Goes through install, repeated install and uninstall for each spelling of the switch, then the
// cases where the uninstaller must refuse. The cases share one folder, so each has to leave it
// without unit and link for the next one.
TEST(Holvane, InstallAndRemoveTheUnit) {
    varkon::testing::TempDir tmp("units");
    const std::string exe = "/opt/varkon/Varkon-Server/holvane";
    const fs::path unit = tmp / "ZelkServer.service";
    const fs::path wants = tmp / "multi-user.target.wants" / "ZelkServer.service";
    struct Case {
        std::string sw;
        bool autoStart;
    } cases[] = {{"/IA", true}, {"/ia", true}, {"/iA", true}, {"/I", false}, {"/IM", false}, {"/Ix", false}, {"/i", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sw);
        Outcome in = Holvane({c.sw}, tmp.str(), exe);
        EXPECT_EQ(in.code, 0);
        EXPECT_EQ(in.out.str(), kBanner + kGreen + "Attempting to install \"ZelkServer\" as " +
                                    (c.autoStart ? "an autostart service" : "a manual start service") + kBack +
                                    "\n\"ZelkServer\" was successfully installed\n");
        // The expected text names no account. That fits because the program's folder is not
        // expected to exist on the test machine, so no owner can be read; if it did exist, User=
        // and Group= lines would make the texts differ.
        EXPECT_EQ(ReadAll(unit), holvane::UnitFileText(exe, c.autoStart));
        // The link in multi-user.target.wants is what makes the service start at boot; a manual
        // install must not create it.
        EXPECT_EQ(fs::is_symlink(wants), c.autoStart);
        if (c.autoStart) EXPECT_EQ(fs::read_symlink(wants), unit);

        // Installed already: the system's text for the error.
        Outcome again = Holvane({c.sw}, tmp.str(), exe);
        // A second install must fail without replacing the unit, and the text shown is the
        // system's own for EEXIST.
        EXPECT_EQ(again.code, 1);
        EXPECT_NE(again.out.str().find(kRed + "Error!" + kBack + "\nFile exists\n"), std::string::npos);

        Outcome un = Holvane({"/U"}, tmp.str(), exe);
        EXPECT_EQ(un.code, 0);
        EXPECT_EQ(un.out.str(), kBanner + kBlue + "Attempting to uninstall \"ZelkServer\"" + kBack +
                                    "\n\"ZelkServer\" was successfully uninstalled\n");
        EXPECT_FALSE(fs::exists(unit));
        // Asks about the link itself: fs::exists would follow it to the removed unit and give
        // false even if a dangling link had been left behind.
        EXPECT_FALSE(fs::is_symlink(wants));
    }
    // With the unit already gone the uninstaller passes on the system's text for ENOENT and exits
    // with 1, so a repeated removal is not reported as a success.
    Outcome twice = Holvane({"/u"}, tmp.str(), exe);
    EXPECT_EQ(twice.code, 1);
    EXPECT_EQ(twice.out.str(), kBanner + kBlue + "Attempting to uninstall \"ZelkServer\"" + kBack + "\n" + kRed +
                                   "Error!" + kBack + "\nNo such file or directory\n");
    // A unit of that name that starts another program, or another installation's launcher,
    // stays as it is.
    for (const std::string other : {std::string("/usr/lib/other/zelk-daemon --serve"),
                                    std::string("/srv/Varkon B/Varkon-Server/holvane")}) {
        SCOPED_TRACE(other);
        // Character 5 tells the two apart: it is the V of "/srv/Varkon B" but the l of "/usr/lib".
        // The path with a blank needs quotes to be one word; the other must stay bare so that
        // --serve remains an argument.
        const std::string foreign = "[Service]\nExecStart=" + (other[5] == 'V' ? "\"" + other + "\"" : other) + "\n";
        WriteAll(unit, foreign);
        fs::create_directories(wants.parent_path());
        fs::create_symlink(unit, wants);
        Outcome kept = Holvane({"/U"}, tmp.str(), exe);
        EXPECT_EQ(kept.code, 1);
        // Cuts the arguments off: "/usr/lib/other/zelk-daemon --serve" gives
        // "/usr/lib/other/zelk-daemon". The second path has no " --", so find gives npos and
        // substr keeps the whole text.
        const std::string program = other.substr(0, other.find(" --"));
        EXPECT_NE(kept.out.str().find("Error!" + kBack + "\nThe unit " + unit.string() + " starts " + program +
                                      ", not " + exe + "; it was left in place.\n"),
                  std::string::npos) << kept.out.str();
        EXPECT_EQ(ReadAll(unit), foreign);
        // The refusal has to come before anything is removed, so the enable link is still there
        // along with the unit.
        EXPECT_TRUE(fs::is_symlink(wants));
        // Cleared by hand because the launcher rightly left both; create_symlink would throw in
        // the next round if the link were still there.
        fs::remove(unit);
        fs::remove(wants);
    }
    // A unit folder that does not exist is an error for the installer, not something it creates.
    Outcome noFolder = Holvane({"/I"}, (tmp / "missing").string(), exe);
    EXPECT_EQ(noFolder.code, 1);
    EXPECT_NE(noFolder.out.str().find("Error!"), std::string::npos);
}

// Checks the lines that tie the server's life to the unit. The launcher ends soon after starting
// the server, so oneshot with RemainAfterExit=yes keeps the unit active afterwards, and
// KillMode=control-group lets a stop of the unit reach the server left running in its control
// group.
TEST(Holvane, UnitFileStartsTheLauncherOnceAndKeepsTheServerWithTheUnit) {
    const std::string t = holvane::UnitFileText("/opt/varkon/holvane", true, {"varkon", "staff"});
    EXPECT_NE(t.find("Description=Varkon DICOM Server\n"), std::string::npos);
    // The umask takes all rights from group and others: a file created with mode 0666 ends up as
    // 0600. User= and Group= hold the names as they were passed in.
    EXPECT_NE(t.find("Type=oneshot\nRemainAfterExit=yes\nUser=varkon\nGroup=staff\nUMask=0077\n"), std::string::npos);
    EXPECT_NE(t.find("ExecStart=/opt/varkon/holvane\n"), std::string::npos);
    EXPECT_NE(t.find("KillMode=control-group\n"), std::string::npos);
    EXPECT_NE(t.find("[Install]\nWantedBy=multi-user.target\n"), std::string::npos);
}

// systemd expands specifiers ("%") in the executable name but not variables ("$"), and refuses
// an executable name with quotes or backslashes; such a path goes to env as an argument, where
// "$" must be doubled as well.
TEST(Holvane, ExecStartQuotesEachPathAsSystemdReadsIt) {
    // Pairs of a program path and the exact ExecStart= value. In the fourth the quote mark forces
    // the way through env, where the path becomes a quoted argument: the quote gets a backslash,
    // "$x" becomes "$$x" and "%" becomes "%%". In the third the path is the executable name
    // itself, so "$x" stays and only "%" is doubled. The byte E9 followed by "/" is not valid
    // UTF-8 and is written as the four characters \xe9, whereas C3 A9 is valid and stays.
    struct Case {
        std::string path, exec;
    } cases[] = {
        {"/opt/varkon/holvane", "/opt/varkon/holvane"},
        {"/opt/var kon/holvane", "\"/opt/var kon/holvane\""},
        {"/opt/$x/50%/holvane", "/opt/$x/50%%/holvane"},
        {"/opt/a\"b/$x%/holvane", "/usr/bin/env \"/opt/a\\\"b/$$x%%/holvane\""},
        {"/opt/it's/a\\b/holvane", "/usr/bin/env \"/opt/it's/a\\\\b/holvane\""},
        {"/opt/a\"=b/holvane", ""},  // env would take it for a setting
        {"/opt/Programm\xC3\xA9 \xC3\x9F/holvane", "\"/opt/Programm\xC3\xA9 \xC3\x9F/holvane\""},  // UTF-8 as it is
        // Bytes that are not UTF-8 (systemd refuses such a line) go escaped.
        {"/opt/Programm\xE9/holvane", "/usr/bin/env \"/opt/Programm\\xe9/holvane\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(holvane::ExecStartValue(c.path), c.exec);
    }
    // When no ExecStart= value is possible the whole text is empty, so the caller can tell this
    // from a usable unit by one check.
    EXPECT_EQ(holvane::UnitFileText("/opt/a\"=b/holvane", true), "");
}

// The uninstaller reads back which launcher a unit runs, to leave another installation's unit
// alone: every path a unit can be written for comes back as it was, and the forms an
// administrator may write by hand name the program they run.
TEST(Holvane, UnitProgramReadsBackTheLauncher) {
    // A round trip through UnitFileText and UnitProgram, covering bare, quoted and env forms. The
    // path with a quote and "=" is left out because no unit can be written for it. A difference
    // here would make the uninstaller take its own unit for another installation's.
    for (const std::string path : {"/opt/varkon/Varkon-Server/holvane", "/opt/var kon/holvane", "/opt/$x/50%/holvane",
                                   "/opt/a\"b/$x%/holvane", "/opt/it's/a\\b/holvane", "/opt/tab\there/holvane",
                                   "/opt/Programm\xE9/holvane", "/opt/Programm\xC3\xA9/holvane"}) {
        SCOPED_TRACE(path);
        const std::string unit = holvane::UnitFileText(path, true, {"varkon", "staff"});
        // Keeps a path that could not be written apart from one that was written but read back
        // wrongly.
        ASSERT_NE(unit, "");
        EXPECT_EQ(holvane::UnitProgram(unit), path);
    }
    // Units written by hand. The leading "-" is systemd's mark for ignoring a failure and is no
    // part of the path. After env, "-u" takes the next word as its value and "A=1" is a setting,
    // so the third word after "-u" is the program; "--" ends env's options. The result is empty
    // when env is left without a program, when the name is not a full path, when a quote is not
    // closed and when there is no ExecStart= line.
    struct Case {
        std::string unit, program;
    } cases[] = {
        {"[Service]\nExecStart=-/opt/v/holvane /x\n", "/opt/v/holvane"},
        {"[Service]\r\nExecStart=/usr/bin/env -u TCP_NODELAY A=1 /opt/v/holvane\r\n", "/opt/v/holvane"},
        {"[Service]\nExecStart=/usr/bin/env -- \"/opt/v w/holvane\"\n", "/opt/v w/holvane"},
        {"[Service]\nExecStart=/usr/bin/env -u\n", ""},
        {"[Service]\nExecStart=holvane\n", ""},
        {"[Service]\nExecStart=\"/opt/v/holvane\n", ""},
        {"[Service]\nType=oneshot\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(holvane::UnitProgram(c.unit), c.program) << c.unit;
}

// Separates two kinds of input that do nothing to the system: a parameter with a slash but no
// known command gets the usage text, while one without a slash, or none at all, gets silence. The
// unit folder does not exist, as neither kind needs it.
TEST(Holvane, UsageTextForOtherSwitchesAndSilenceWithoutOne) {
    const std::string exe = "/opt/varkon/Varkon-Server/holvane";
    const std::string usage = "Syntax : " + exe +
                              " [/command+parameter]\r\nCommands are single characters:\r\n"
                              "I\tInstalls \"ZelkServer\" as a service\r\n\tParameter:\r\n"
                              "\t\tA = Auto start, M = Manual start\r\nU\tUninstalls \"ZelkServer\"\r\n\r\n"
                              "Press any key to continue.";
    EXPECT_EQ(holvane::UsageText(exe), usage);
    for (const std::string sw : {"/?", "/", "/x", "/Q"}) {
        Outcome r = Holvane({sw}, "/nonexistent", exe);
        EXPECT_EQ(r.out.str(), kBanner + usage);
        // One wait for a key per usage text, so that a window opened just for the program stays
        // readable.
        EXPECT_EQ(r.keys, 1);
    }
    // "-I" is not taken for "/I": the slash is what marks a command. With no sign of systemd, an
    // empty command line must not start a server either.
    for (const std::vector<std::string>& params : {std::vector<std::string>{}, {"install"}, {"-I"}}) {
        Outcome r = Holvane(params, "/nonexistent", exe);
        EXPECT_EQ(r.out.str(), "");
        EXPECT_EQ(r.code, 0);
        EXPECT_TRUE(r.started.empty());
    }
}

// Feeds settings files to a run that believes systemd started it and compares the recorded command
// line. The order of the arguments is fixed and does not follow the file: passed-through options,
// then -dw, -od, -aet, and the port last as a bare number.
TEST(Holvane, ServerCommandFromZelkServerTxt) {
    varkon::testing::TempDir tmp("svc");
    const std::string d = tmp.str() + "/";
    // What each file shows: in the first, comments, FIFOMax, FIFOMin and RegNewOnView add no
    // argument, and "+x=    # unkomprimiert" is cut to "+x=". In the second, a later line replaces
    // an earlier one, so TWO wins over ONE and "+x=" over "+xs". In the third, an existing
    // setup.cfg puts "-xf", its path and "default" in place of "+xs". In the last, "parameter =
    // -xcr x" is split at the blank into two arguments, and "+xr" comes after the other options
    // although it is the last line of the file.
    struct Case {
        std::string config;
        bool setupCfg;
        std::vector<std::string> args;
    } cases[] = {
        {"#Hier k\xF6nnen weitere Optionen gesetzt werden\r\n\r\n-aet = ZelkServer\r\nPort = 104\r\nFIFOMax = 0\r\n"
         "FIFOMin = 0\r\nRegNewOnView\r\n-od = /var/box/\r\n+x=    # unkomprimiert\r\n",
         false,
         {"+x=", "-dw", "-od", "/var/box/", "-aet", "ZelkServer", "104"}},
        {"-aet = ONE\n-aet = TWO\n+xs\n+x=\nPort = 11112\n-od = /b\n", false,
         {"+x=", "-dw", "-od", "/b", "-aet", "TWO", "11112"}},
        {"+xs\n-aet = A\nPort = 1\n-od = /b\n", true, {"-xf", d + "setup.cfg", "default", "-dw", "-od", "/b", "-aet", "A", "1"}},
        {" -aet = X\naet = Y\n-aet = Z\nPort = 1\n-od = /b\n", false, {"-dw", "-od", "/b", "-aet", "Z", "1"}},
        {"parameter = -xcr x\n-dhl\nparameter=+B\n-aet = A\nPort = 1\n-od = /b\n+xr\n", false,
         {"-xcr", "x", "-dhl", "+B", "+xr", "-dw", "-od", "/b", "-aet", "A", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        WriteAll(tmp / "ZelkServer.txt", c.config);
        // A setup.cfg left by the case before would bring "-xf" into this one. Removing a file
        // that is not there is no error.
        fs::remove(tmp / "setup.cfg");
        if (c.setupCfg) WriteAll(tmp / "setup.cfg", "[default]\n");
        // The folder of the given program path is where ZelkServer.txt and setup.cfg are looked
        // for, and where the server program is expected.
        Outcome r = Holvane({}, "/nonexistent", d + "holvane", true);
        EXPECT_EQ(r.out.str(), "");
        // Must stop the test on failure, because the first entry is read below.
        ASSERT_EQ(r.started.size(), 1u);
        std::vector<std::string> expected{d + "ZelkServer"};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(r.started[0], expected);
    }
    fs::remove(tmp / "ZelkServer.txt");
    // Without the settings file there is no command to run, so nothing is started even in service
    // mode.
    EXPECT_TRUE(Holvane({}, "/nonexistent", d + "holvane", true).started.empty());
}

// The real program: the unit it writes passes systemd's own check, and started with the
// environment systemd gives a service it starts a store server that accepts echoscu and
// storescu and keeps running after holvane has ended.
TEST(HolvaneProgram, UnitVerifiesAndServiceModeStartsARealServer) {
    varkon::testing::TempDir tmp("holvane");
    const fs::path server = tmp / "Varkon-Server";
    const fs::path box = tmp / "box";
    fs::create_directories(server);
    fs::create_directories(box);
    // The launcher derives the server's path from its own folder, so the programs and the library
    // are copied side by side; this also keeps the files the server writes out of the build
    // folder.
    for (const char* f : {HOLVANE_EXE, ZELK_SERVER_EXE, ZELK_REGISTER_EXE, DORRIT_LIBRARY})
        fs::copy_file(f, server / fs::path(f).filename());
    const std::string holvane = (server / "holvane").string();
    // Sends the unit to a temporary folder. The setting for the system unit folders is not given
    // here.
    const std::string units = "VARKON_SYSTEMD_UNIT_DIR=" + (tmp / "units").string();
    fs::create_directories(tmp / "units");

    auto in = platform::runProcess({holvane, "/IA"}, 30s, {}, {units});
    EXPECT_EQ(in.exitCode, 0) << in.out;
    EXPECT_EQ(in.out.find('\x1b'), std::string::npos);  // no colours into a pipe
    // The unit runs the server as the program folder's owner and group.
    const holvane::ServiceAccount owner = holvane::FolderOwner(server.string());
    // With an empty name the unit would have no User= line, and the comparison below would look
    // for a text that cannot be there.
    ASSERT_FALSE(owner.User.empty());
    const std::string unitText = ReadAll(tmp / "units" / "ZelkServer.service");
    // The leading line end makes User= match from the start of a line, and the three lines must
    // follow one another.
    EXPECT_NE(unitText.find("\nUser=" + owner.User + "\nGroup=" + owner.Group + "\nUMask=0077\n"), std::string::npos)
        << unitText;
    // A missing tool fails the test rather than skipping it, so the check of the units cannot drop
    // out unnoticed.
    ASSERT_EQ(::access("/usr/bin/systemd-analyze", X_OK), 0) << "systemd-analyze (package systemd) is missing";
    // Looks at the error output as well as the exit code, since systemd-analyze can warn about a
    // line it ignores. Only messages that name this unit count, because it may also complain about
    // other units of the machine.
    auto verify = [&](const fs::path& unit) {
        auto v = platform::runProcess({"systemd-analyze", "verify", unit.string()}, 60s);
        EXPECT_EQ(v.exitCode, 0) << ReadAll(unit) << v.out << v.err;
        EXPECT_EQ(v.err.find("ZelkServer.service"), std::string::npos) << v.err;  // no complaint about it
    };
    verify(tmp / "units" / "ZelkServer.service");
    EXPECT_EQ(platform::runProcess({holvane, "/U"}, 30s, {}, {units}).exitCode, 0);
    // Program folders with "$", "%", blanks and quotes give units that systemd takes, with
    // the account named by the switches.
    for (const std::string name : {"cost $HOME", "50% off", "it's \"quoted\"", "back\\slash ${x}",
                                   "Programm\xC3\xA9 Stra\xC3\x9F" "e"}) {
        SCOPED_TRACE(name);
        const fs::path odd = tmp / name / "Varkon-Server";
        fs::create_directories(odd);
        fs::copy_file(HOLVANE_EXE, odd / "holvane");
        const fs::path units2 = tmp / "units2";
        fs::create_directories(units2);
        // root exists on the machine whatever account runs the test, so the check of the unit
        // finds the user and group it names.
        auto r = platform::runProcess({(odd / "holvane").string(), "/IA", "--user=root", "--group=root"}, 30s, {},
                                      {"VARKON_SYSTEMD_UNIT_DIR=" + units2.string()});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        verify(units2 / "ZelkServer.service");
        // The next name installs from another path into the same folder, and a unit left there
        // would make that install fail. It also shows that the real uninstaller recognises its own
        // path in its escaped form.
        EXPECT_EQ(platform::runProcess({(odd / "holvane").string(), "/U"}, 30s, {},
                                       {"VARKON_SYSTEMD_UNIT_DIR=" + units2.string()}).exitCode, 0);
    }
    // The unit was already removed above, before the loop. The text has no colour sequences
    // because the output is a pipe.
    auto twice = platform::runProcess({holvane, "/U"}, 30s, {}, {units});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.out.find("Error!\nNo such file or directory\n"), std::string::npos) << twice.out;
    // The "k" on standard input is the key the usage text waits for. The comparison starts at
    // "Syntax", past the banner, and runs to the end of the output.
    auto usage = platform::runProcess({holvane, "/?"}, 30s, "k", {units});
    EXPECT_EQ(usage.out.substr(usage.out.find("Syntax")), holvane::UsageText(holvane));

    const uint16_t port = varkon::testing::freePort();
    WriteAll(server / "ZelkServer.txt", "#Server Settings\r\n\r\n-aet = HOLVANE\r\nPort = " + std::to_string(port) +
                                            "\r\nFIFOMax = 0\r\nFIFOMin = 0\r\nRegNewOnView\r\n-od = " + box.string() +
                                            "/\r\n+x=    # unkomprimiert\r\n");
    // Not started by systemd: nothing is said and nothing is started.
    auto plain = platform::runProcess({holvane}, 30s, {}, {"INVOCATION_ID="});
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.out + plain.err, "");
    // A server started in the background would need a moment to open its port, so checking at once
    // could miss it.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(varkon::testing::portAccepts(port));

    // The server outlives holvane: it is ended when the test ends, however it ends.
    FolderServer zelk(server);
    // The value has the 32 hex digits by which the launcher recognises a start by systemd. Apart
    // from that the command is the same as the silent one above.
    auto svc = platform::runProcess({holvane}, 30s, {},
                                    {"INVOCATION_ID=0123456789abcdef0123456789abcdef",
                                     "VARKON_IPC_DIR=" + (tmp / "sock").string()});
    EXPECT_EQ(svc.exitCode, 0);
    EXPECT_EQ(svc.out + svc.err, "");
    // The launcher does not wait for the server to be ready, so the port is polled. Without an
    // open port the steps below would only add follow-on errors, so the test stops here.
    ASSERT_TRUE(WaitFor([&] { return varkon::testing::portAccepts(port); }, 15s));
    ASSERT_GT(zelk.Pid(), 0) << "no server holds the lock of " << server;
    // The called title given with -aec is the -aet value from the settings file, which shows that
    // the settings reached the server.
    auto echo = platform::runProcess({"echoscu", "-aec", "HOLVANE", "127.0.0.1", std::to_string(port)}, 30s, {},
                                     {"TCP_NODELAY=1"});
    EXPECT_EQ(echo.exitCode, 0) << echo.err;
    auto store = platform::runProcess({"storescu", "-aec", "HOLVANE", "127.0.0.1", std::to_string(port), SampleCT().string()},
                                      30s, {}, {"TCP_NODELAY=1"});
    EXPECT_EQ(store.exitCode, 0) << store.err;
    // Listed first, then moved into its folders.
    EXPECT_TRUE(WaitFor([&] { return fs::exists(server / "Database" / "ZelkStudy.dir"); }, 30s));
    EXPECT_TRUE(WaitFor([&] { return fs::exists(box / "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322"); }, 30s));

    EXPECT_TRUE(zelk.Stop());
    // Stopping must also free the port, which shows that no other process still listens on it.
    EXPECT_TRUE(WaitFor([&] { return !varkon::testing::portAccepts(port); }, 5s));
}

// Another program's unit of the service's name in a system unit folder (standing for
// /lib/systemd/system) and its enable link in the unit folder: /IA says whose they are and
// installs nothing, /I (no link) installs beside the link, /U removes only this launcher's unit
// and says the link stays; the other program's files are unchanged throughout. A unit in a
// system folder that starts this very launcher is no other program's.
TEST(HolvaneProgram, AnotherProgramsUnitAndEnableLinkStay) {
    varkon::testing::TempDir tmp("holvane");
    // The first folder stands for the administrator's unit folder and the second for a package
    // folder. systemd prefers a unit in the first over one of the same name in the second, which
    // is why the launcher has to look at both.
    const fs::path units = tmp / "etc", system = tmp / "lib", server = tmp / "Varkon/Varkon-Server";
    fs::create_directories(units / "multi-user.target.wants");
    fs::create_directories(system);
    fs::create_directories(server);
    fs::copy_file(HOLVANE_EXE, server / "holvane");
    const std::string holvane = (server / "holvane").string();
    const std::string foreign = "[Unit]\nDescription=Another program\n[Service]\nExecStart=/usr/sbin/zelkd\n";
    WriteAll(system / "ZelkServer.service", foreign);
    const fs::path link = units / "multi-user.target.wants/ZelkServer.service";
    fs::create_symlink(system / "ZelkServer.service", link);
    // The first of the two system folders does not exist, so the search has to pass over it and
    // still find the unit in the second.
    const std::vector<std::string> env{"VARKON_SYSTEMD_UNIT_DIR=" + units.string(),
                                       "VARKON_SYSTEMD_SYSTEM_UNIT_DIRS=" + (tmp / "none").string() + ":" + system.string()};
    // Compares the link's own text, not the file it leads to, so a link that was rewritten to
    // another path would be noticed.
    auto unchanged = [&] {
        EXPECT_EQ(ReadAll(system / "ZelkServer.service"), foreign);
        EXPECT_EQ(fs::read_symlink(link), system / "ZelkServer.service");
    };

    // Without a link of its own, "/I" is refused just as "/IA" is: the unit file alone would
    // already take the other program's place.
    for (const char* sw : {"/IA", "/I"}) {
        SCOPED_TRACE(sw);
        auto in = platform::runProcess({holvane, sw}, 30s, {}, env);
        EXPECT_EQ(in.exitCode, 1);
        EXPECT_NE(in.out.find("Error!\nThe unit " + (system / "ZelkServer.service").string() +
                              " of another program has the name ZelkServer.service; a unit of that name in " +
                              units.string() + "/ would take its place. Nothing was installed.\n"),
                  std::string::npos) << in.out;
        EXPECT_FALSE(fs::exists(units / "ZelkServer.service"));
        unchanged();
    }

    // Without the other unit in a system folder: only the link stands in the way of /IA.
    const std::vector<std::string> noSystem{env[0], "VARKON_SYSTEMD_SYSTEM_UNIT_DIRS=" + (tmp / "none").string()};
    auto autoStart = platform::runProcess({holvane, "/IA"}, 30s, {}, noSystem);
    EXPECT_EQ(autoStart.exitCode, 1);
    EXPECT_NE(autoStart.out.find("Error!\nThe link " + link.string() + " enables another unit (" +
                                 (system / "ZelkServer.service").string() + "); it was left in place. Nothing was installed.\n"),
              std::string::npos) << autoStart.out;
    // The link has to be checked before the unit is written, or the refusal would leave half an
    // install behind.
    EXPECT_FALSE(fs::exists(units / "ZelkServer.service"));
    unchanged();
    // A manual install needs no link, so another program's link is no reason to refuse it.
    auto manual = platform::runProcess({holvane, "/I"}, 30s, {}, noSystem);
    EXPECT_EQ(manual.exitCode, 0) << manual.out;
    EXPECT_EQ(holvane::UnitProgram(ReadAll(units / "ZelkServer.service")), holvane);
    unchanged();
    // Leaving the link is a notice, not an error: the launcher's own unit is removed and the exit
    // code is 0. The system folder is named again here and does not hinder the removal.
    auto un = platform::runProcess({holvane, "/U"}, 30s, {}, env);
    EXPECT_EQ(un.exitCode, 0) << un.out;
    EXPECT_NE(un.out.find("The link " + link.string() + " enables another unit (" +
                          (system / "ZelkServer.service").string() + "); it was left in place.\n\"ZelkServer\" was "
                          "successfully uninstalled\n"),
              std::string::npos) << un.out;
    EXPECT_FALSE(fs::exists(units / "ZelkServer.service"));
    unchanged();

    // The same link and a unit that starts this launcher: the link is this unit's to remove.
    fs::remove(link);
    // A relative link is resolved from its own folder, so "../ZelkServer.service" in
    // multi-user.target.wants means the unit folder's file. That file does not exist until the
    // install below.
    fs::create_symlink("../ZelkServer.service", link);
    WriteAll(system / "ZelkServer.service", holvane::UnitFileText(holvane, true));
    // The unit in the system folder now starts this launcher, so it does not block the install,
    // although the name is the same as before.
    auto own = platform::runProcess({holvane, "/I"}, 30s, {}, env);
    EXPECT_EQ(own.exitCode, 0) << own.out;
    auto ownUn = platform::runProcess({holvane, "/U"}, 30s, {}, env);
    EXPECT_EQ(ownUn.exitCode, 0) << ownUn.out;
    EXPECT_EQ(ownUn.out.find("left in place"), std::string::npos) << ownUn.out;
    // symlink_status does not follow the link. A plain exists would give false for a link whose
    // unit has just been removed, and would hide one that was left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}
