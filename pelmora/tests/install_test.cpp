// The installer's work without its forms: the page checks, the desktop entries as real consumers
// read them, and installations from small setup folders that show how failures are handled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "pelmora/core/install.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/tempdir.h"
#include "holvane/holvane.h"
#include "platform/testing/full_disc.h"

namespace fs = std::filesystem;
using namespace varkon;
using namespace varkon::pelmora;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (executable) ::chmod(p.c_str(), 0755);
}

// Every file a setup folder holds, with small stand-ins for the programs.
void FillSetupFolder(const fs::path& s) {
    for (const char* name : {"varkon", "holvane", "libdorrit.so", "ZelkServer", "ZelkRegister", "libzondra.so",
                             "libcodec.so", "libj2k.so", "libolvet.so", "libcapture.so", "ZelkUninstaller", "Pelmora-ENG",
                             "Pelmora-GER"})
        WriteAll(s / name, std::string("#!/bin/sh\necho ") + name + "\n", true);
    for (const char* name : {"english.ini", "german.ini", "windowseng.txt", "windowsger.txt", "dicom.txt",
                             "ReadMe.txt", "Licence.txt", "wl.dcm", "notes.txt", "Lang/EN.ini", "Lang/DE.ini"})
        WriteAll(s / name, std::string("text of ") + name);
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = ReadAll(e.path());
    return out;
}

// HOME, XDG folders and the registry store in a temporary folder for one test.
struct Sandbox {
    varkon::testing::TempDir tmp{"pelmora"};
    fs::path home = tmp / "home";
    fs::path setup = tmp / "setup";
    Sandbox() {
        fs::create_directories(home);
        fs::create_directories(setup);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("VARKON_REGISTRY", (tmp / "registry.ini").c_str(), 1);
        ::setenv("VARKON_SYSTEMD_UNIT_DIR", (tmp / "units").c_str(), 1);
    }
    Places places() const {
        Places p = DefaultPlaces(setup.string());
        p.PathList = std::getenv("PATH");
        return p;
    }
};

}  // namespace

TEST(InstallerNames, LanguageAndUninstallerByName) {
    struct Case {
        const char* name;
        int language;
        bool uninstaller;
    } cases[] = {
        {"Pelmora-ENG", 0, false}, {"Pelmora-GER", 1, false},     {"PELMORA-GER.EXE", 1, false},
        {"pelmora-ger.exe", 1, false}, {"pelmora", 0, false},     {"Pelmora-GER.bin", 0, false},
        {"ZelkUninstaller", 0, true},  {"zelkuninstaller.EXE", 0, true}, {"ZelkUninstaller2", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageIndexForName(c.name), c.language) << c.name;
        EXPECT_EQ(IsUninstallerName(c.name), c.uninstaller) << c.name;
    }
}

// Page 2: the port table and AE titles with a blank.
TEST(InstallerPages, ServerSettings) {
    struct Case {
        const char* port;
        bool accepted;
    } ports[] = {{"0", false},     {"-1", false},  {"1", true},   {"104", true}, {"65535", true},
                 {"65536", false}, {"65537", false}, {"abc", false}, {"", false},   {"$68", false},
                 {" 104", false},  {"0x68", false}};
    for (const auto& p : ports) {
        std::string message;
        EXPECT_EQ(CheckServerSettings("A", "B", p.port, "C", message, true), p.accepted) << p.port;
        EXPECT_EQ(message, p.accepted ? "" : kMsgPort) << p.port;
    }
    // A server that does not run as root cannot listen below 1024.
    struct Low {
        const char* port;
        bool privileged;
        const char* message;
    } low[] = {{"104", false, kMsgPortPrivileged}, {"1023", false, kMsgPortPrivileged}, {"1024", false, ""},
               {"104", true, ""},  {"70000", false, kMsgPort}};
    for (const auto& l : low) {
        std::string message;
        EXPECT_EQ(CheckServerSettings("A", "B", l.port, "C", message, l.privileged), *l.message == 0) << l.port;
        EXPECT_EQ(message, l.message) << l.port;
    }
    for (int i = 0; i < 3; ++i) {
        std::string aet[3] = {"ZelkServer", "ZelkServer", "ZelkServer"};
        aet[i] = "Zelk Server";
        std::string message;
        EXPECT_FALSE(CheckServerSettings(aet[0], aet[1], "104", aet[2], message));
        EXPECT_EQ(message, kMsgAetBlank);
    }
}

// Page 1: blanks count only in a folder that does not exist yet; the program folder must be
// writable and must not be the setup folder, also when reached through a link.
TEST(InstallerPages, Folders) {
    varkon::testing::TempDir tmp("pages");
    const std::string t = tmp.str() + "/";
    fs::create_directories(t + "existing dir/");
    fs::create_directories(t + "setup/");
    fs::create_directory_symlink(t + "setup", t + "setuplink");
    WriteAll(t + "afile", "x");
    struct Case {
        std::string program, box;
        const char* message;  // empty: accepted
    } cases[] = {
        {t + "new dir", t + "box", kMsgBlankProgramFolder},
        {t + "newdir", t + "new box", kMsgBlankImageBox},
        {t + "existing dir", t + "new box", ""},  // an existing program folder skips the blank test
        {t + "afile/sub", t + "box", kMsgBadProgramFolder},
        {t + "afile", t + "box", kMsgBadProgramFolder},
        {t + "setup", t + "box", kMsgSetupFolder},
        {t + "setuplink/", t + "box", kMsgSetupFolder},
        {t + "prog", t + "afile/box", kMsgBadImageBox},
        {t + "a/b/c", t + "x/y/z", ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.program + " | " + c.box);
        std::string message;
        const bool ok = CheckFolders(c.program, c.box, t + "setup/", message);
        EXPECT_EQ(ok, std::string(c.message).empty());
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(c.program.back(), '/');
        EXPECT_EQ(c.box.back(), '/');
        if (ok) EXPECT_TRUE(fs::is_directory(c.program) && fs::is_directory(c.box));
    }
}

// The entries pass desktop-file-validate, and a real launcher runs P/varkon in P from them, also
// when P holds a blank and characters the Exec key reserves. (GLib does not undo "%%" before it
// looks for the program, so a folder with "%" is only validated.)
TEST(DesktopEntries, ValidAndLaunchable) {
    varkon::testing::TempDir tmp("entries");
    for (const std::string sub : {"Varkon/", "My Programs/Varkon $1 (a;b)/", "Varkon 100%/"}) {
        SCOPED_TRACE(sub);
        const fs::path p = tmp / sub;
        const fs::path marker = tmp / "ran.txt";
        fs::remove(marker);
        WriteAll(p / "varkon", "#!/bin/sh\npwd > '" + marker.string() + "'\necho \"$0\" >> '" + marker.string() + "'\n",
                 true);
        const fs::path entry = tmp / "varkon.desktop";
        WriteAll(entry, DesktopEntryText(p.string()));
        auto v = platform::runProcess({"desktop-file-validate", entry.string()}, std::chrono::seconds(20));
        EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
        EXPECT_EQ(v.out + v.err, "");
        if (sub.find('%') != std::string::npos) continue;
        auto run = platform::runProcess({"gio", "launch", entry.string()}, std::chrono::seconds(20));
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        for (int i = 0; i < 100 && ReadAll(marker).find('\n', ReadAll(marker).find('\n') + 1) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string folder = p.string();
        folder.pop_back();
        EXPECT_EQ(ReadAll(marker), folder + "\n" + (p / "varkon").string() + "\n");
    }
    EXPECT_EQ(DesktopExecArgument("/opt/Varkon/varkon"), "/opt/Varkon/varkon");
    EXPECT_EQ(DesktopExecArgument("/a b/varkon"), "\"/a b/varkon\"");
    EXPECT_EQ(DesktopExecArgument("/a\\b/v"), "\"/a\\\\\\\\b/v\"");
}

// A directory standing where a file must go, and a required source missing: each failure is
// listed, the setup folder stays whole for another try, and the rest still installs.
TEST(InstallSteps, FailuresAreListedAndSetupFilesKept) {
    Sandbox box;
    FillSetupFolder(box.setup);
    fs::remove(box.setup / "libolvet.so");
    const fs::path p = box.tmp / "Varkon";
    fs::create_directories(p / "varkon");  // a folder where the workstation's file must go
    Choices c;
    c.ProgramFolder = p.string() + "/";
    c.ImageBox = (box.tmp / "Imagebox/").string();
    int steps = 0;
    const Report r = Install(c, Mode::Fresh, box.places(), [&] { ++steps; });
    EXPECT_EQ(steps, 30);
    ASSERT_EQ(r.Failures.size(), 2u);
    EXPECT_NE(r.Failures[0].find("copy varkon to " + p.string() + "/varkon"), std::string::npos) << r.Failures[0];
    EXPECT_EQ(r.Failures[1], "missing in the setup folder: libolvet.so");
    EXPECT_TRUE(fs::exists(box.setup / "varkon"));  // its copy failed: kept
    EXPECT_TRUE(fs::exists(box.setup / "holvane"));  // copied, but the run failed: kept
    EXPECT_TRUE(fs::exists(box.setup / "Pelmora-ENG") && fs::exists(box.setup / "notes.txt"));
    EXPECT_TRUE(fs::exists(p / "Varkon-Server/holvane") && fs::exists(p / "QueryResultCache/wl.dcm"));
    EXPECT_EQ(fs::status(p / "Varkon-Server/holvane").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_FALSE(fs::exists(p / "varkon.pelmora-new"));
    EXPECT_TRUE(fs::is_regular_file(p / "Varkon-Server/ZelkServer.txt"));
    // No entry starts a workstation that is not there.
    EXPECT_FALSE(fs::exists(box.home / "Desktop/varkon.desktop") ||
                 fs::exists(box.home / ".local/share/applications/varkon.desktop"));

    // A registry store that cannot be written and a server folder file that is a folder.
    Sandbox box2;
    FillSetupFolder(box2.setup);
    fs::create_directories(box2.tmp / "registry.ini");
    const fs::path p2 = box2.tmp / "Varkon2";
    fs::create_directories(p2 / "Varkon-Server/ZelkServer.txt");
    c.ProgramFolder = p2.string() + "/";
    const Report r2 = Install(c, Mode::Fresh, box2.places());
    EXPECT_EQ(r2.Failures.size(), 15u);  // 14 registry values and ZelkServer.txt
    EXPECT_NE(r2.Failures.back().find("ZelkServer.txt"), std::string::npos);
}

// An update copies the program files and writes none of the settings.
TEST(InstallSteps, UpdateLeavesSettings) {
    Sandbox box;
    FillSetupFolder(box.setup);
    const fs::path p = box.tmp / "Varkon";
    fs::create_directories(p);
    Choices c;
    c.ProgramFolder = p.string() + "/";
    int steps = 0;
    const Report r = Install(c, Mode::Update, box.places(), [&] { ++steps; });
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(steps, 28);
    EXPECT_TRUE(fs::exists(p / "varkon"));
    EXPECT_FALSE(fs::exists(p / "windows.txt") || fs::exists(p / "dicom.txt"));
    EXPECT_FALSE(fs::exists(p / "Varkon-Server/ZelkServer.txt"));
    EXPECT_FALSE(fs::exists(box.tmp / "registry.ini"));
    EXPECT_FALSE(fs::exists(box.home / "Desktop/varkon.desktop"));
    EXPECT_TRUE(fs::exists(box.setup / "windowseng.txt"));  // not copied in an update: kept
}

// The user's own files in an existing folder, among them names the copy table also uses (tools
// found on the PATH are not copied, "english.ini" is not written by an English installation,
// "Lang/FR.ini" is not shipped): an installation, an update from a setup folder with fewer
// files and the uninstallation leave them byte for byte and remove every file installed.
TEST(Uninstall, RemovesOnlyWhatTheInstallationWrote) {
    Sandbox box;
    const fs::path p = box.home / "bin";
    const std::map<std::string, std::string> own{
        {"dcmdump", "my dcmdump"},   {"storescu", "my storescu"}, {"findscu", "my findscu"},
        {"english.ini", "my texts"}, {"Lang/FR.ini", "mes textes"}, {"notes.txt", "mine"}};
    for (const auto& [name, text] : own) WriteAll(p / name, text, true);
    ASSERT_FALSE(FindOnPath("dcmdump", box.places().PathList).empty()) << "the DCMTK tools are not on the PATH";

    FillSetupFolder(box.setup);
    Choices c;
    c.ProgramFolder = p.string() + "/";
    c.ImageBox = (box.tmp / "Imagebox/").string();
    ASSERT_TRUE(Install(c, Mode::Fresh, box.places()).ok());
    EXPECT_EQ(ReadAll(p / "custom.ini"), "text of english.ini");
    const std::vector<std::string> first = InstalledList(p.string());
    for (const char* name : {"varkon", "libcapture.so", "QueryResultCache/wl.dcm", "Lang/EN.ini", "ZelkUninstaller",
                             "Varkon-Server/holvane", "QueryResultCache/"})
        EXPECT_NE(std::find(first.begin(), first.end(), name), first.end()) << name;
    for (const char* name : {"dcmdump", "english.ini", "Lang/FR.ini", "Lang/", "dicom.txt", "windows.txt",
                             "Varkon-Server/ZelkServer.txt", "notes.txt"})
        EXPECT_EQ(std::find(first.begin(), first.end(), name), first.end()) << name;

    // An update from a setup folder without the worklist template: what the first run wrote
    // stays listed.
    FillSetupFolder(box.setup);
    fs::remove(box.setup / "wl.dcm");
    ASSERT_TRUE(Install(c, Mode::Update, box.places()).ok());
    EXPECT_EQ(InstalledList(p.string()), first);

    std::ofstream(p / "dicom.txt") << "NODE|1\r\n";
    const Report r = Uninstall(p.string(), box.places(), (p / "ZelkUninstaller").string());
    EXPECT_TRUE(r.ok()) << r.Refused << (r.Failures.empty() ? "" : r.Failures[0]);
    std::map<std::string, std::string> kept = own;
    kept["dicom.txt"] = "NODE|1\r\n";
    kept["windows.txt"] = "text of windowseng.txt";
    kept["windowsger.ini"] = "text of windowsger.txt";
    kept["Varkon-Server/ZelkServer.txt"] = ReadAll(p / "Varkon-Server/ZelkServer.txt");
    EXPECT_EQ(Files(p), kept);
    EXPECT_FALSE(fs::exists(p / "QueryResultCache") || fs::exists(p / "Converter"));

    // Without a list nothing is removed.
    FillSetupFolder(box.setup);
    Install(c, Mode::Fresh, box.places());
    fs::remove(p / kInstalledListName);
    const auto before = Files(p);
    const Report none = Uninstall(p.string(), box.places(), (p / "ZelkUninstaller").string());
    EXPECT_NE(none.Refused.find("no list of the installed files"), std::string::npos) << none.Refused;
    EXPECT_EQ(Files(p), before);
}

// A list that names paths outside the program folder, directly or through a link, removes
// nothing there; the entries that remain are listed for another try.
TEST(Uninstall, ListEntriesOutsideTheFolderStay) {
    Sandbox box;
    const fs::path p = box.tmp / "Varkon", outside = box.tmp / "outside";
    WriteAll(outside / "victim", "keep");
    fs::create_directories(p);
    fs::create_directory_symlink(outside, p / "link");
    WriteAll(p / "varkon", "ours");
    WriteAll(p / kInstalledListName, std::string(kInstalledListMark) + "\nvarkon\n../outside/victim\n" +
                                          (outside / "victim").string() + "\nlink/victim\n");
    const Report r = Uninstall(p.string(), box.places(), "");
    EXPECT_EQ(r.Failures.size(), 3u);
    EXPECT_EQ(ReadAll(outside / "victim"), "keep");
    EXPECT_FALSE(fs::exists(p / "varkon"));
}

namespace {

// Runs fn in a child process as a user who may not write the unit folder: as "nobody" when
// this test runs as root (the folders it must write are handed to that user), else with the
// unit folder made read-only. Gives fn's exit code.
int AsUserWithoutUnitRights(const Sandbox& box, const fs::path& units, const std::function<int()>& fn) {
    const bool root = ::geteuid() == 0;
    if (root) {
        ::chmod(box.tmp.str().c_str(), 0755);
        for (const auto& e : fs::recursive_directory_iterator(box.tmp.path()))
            if (!e.path().string().starts_with(units.string()) && !e.is_symlink())
                EXPECT_EQ(::chown(e.path().c_str(), 65534, 65534), 0) << e.path();
        EXPECT_EQ(::chown(box.tmp.str().c_str(), 65534, 65534), 0);
    } else {
        ::chmod(units.c_str(), 0555);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(fn());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (root) {
        for (const auto& e : fs::recursive_directory_iterator(box.tmp.path()))
            if (!e.is_symlink()) (void)::chown(e.path().c_str(), 0, 0);
        (void)::chown(box.tmp.str().c_str(), 0, 0);
    } else {
        ::chmod(units.c_str(), 0755);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh installation into the box's folder Varkon from a setup folder of stand-ins.
Choices FreshlyInstalled(const Sandbox& box) {
    FillSetupFolder(box.setup);
    Choices c;
    c.ProgramFolder = (box.tmp / "Varkon").string() + "/";
    c.ImageBox = (box.tmp / "Imagebox/").string();
    fs::create_directories(c.ProgramFolder);
    const Report r = Install(c, Mode::Fresh, box.places());
    EXPECT_TRUE(r.ok()) << r.Refused << (r.Failures.empty() ? "" : r.Failures[0]);
    return c;
}

}  // namespace

// A list of installed files that cannot be read (mode 000, and read by another account than
// root): the update and the uninstaller say that permission is denied and what to do, and change
// nothing; the list is not set aside as a file of the person's, and every file stays. A list an
// earlier run did set aside goes with the installation.
TEST(Uninstall, AnUnreadableListIsSaidAndNothingChanges) {
    Sandbox box;
    const Choices c = FreshlyInstalled(box);
    const fs::path p = fs::path(c.ProgramFolder).parent_path();
    ASSERT_TRUE(fs::exists(p / "ZelkUninstaller"));
    FillSetupFolder(box.setup);
    const auto before = Files(p);
    const std::string P = c.ProgramFolder, list = P + kInstalledListName;
    ASSERT_EQ(::chmod(list.c_str(), 0), 0);
    const int code = AsUserWithoutUnitRights(box, box.tmp / "units", [&] {
        const std::string said = "The list of the installed files " + list + " cannot be read: Permission denied.\n"
                                 "Make it readable for you, for example with\n    chmod u+r " + list + "\nthen ";
        const Report update = Install(c, Mode::Update, box.places());
        if (update.Refused != std::string(kMsgInstallCancelled) + "\n" + said + "start the installer again.") {
            std::fprintf(stderr, "update: %s\n", update.Refused.c_str());
            return 1;
        }
        const Report un = Uninstall(P, box.places(), P + "ZelkUninstaller");
        if (un.Refused != said + "start " + P + "ZelkUninstaller again.\nNothing has been removed.") {
            std::fprintf(stderr, "uninstall: %s\n", un.Refused.c_str());
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
    ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
    EXPECT_EQ(Files(p), before);

    // An earlier run that could not read the list set it aside as a file of the person's: the
    // update takes it for the installation's, and the uninstallation removes it with the rest.
    fs::rename(list, list + ".own");
    const Report update = Install(c, Mode::Update, box.places());
    EXPECT_TRUE(update.ok()) << update.Refused << (update.Failures.empty() ? "" : update.Failures[0]);
    EXPECT_TRUE(update.SetAside.empty());
    const Report un = Uninstall(P, box.places(), P + "ZelkUninstaller");
    EXPECT_TRUE(un.ok()) << un.Refused << (un.Failures.empty() ? "" : un.Failures[0]);
    EXPECT_TRUE(un.PutBack.empty() && un.LeftAside.empty());
    EXPECT_FALSE(fs::exists(list + ".own") || fs::exists(list));
}

// A program of the workstation that the list of installed files does not name (an ELF of ours,
// here the service launcher under the workstation's name) keeps the installation: the
// uninstallation fails and names it, never reports the installation removed, and keeps its
// list and the program.
TEST(Uninstall, NeverRemovedWhileAProgramOfOursStays) {
    Sandbox box;
    const Choices c = FreshlyInstalled(box);
    const fs::path p = fs::path(c.ProgramFolder).parent_path();
    ASSERT_TRUE(fs::exists(p / "ZelkUninstaller"));
    fs::copy_file(HOLVANE_EXE, p / "varkon", fs::copy_options::overwrite_existing);
    std::string list;
    std::istringstream lines(ReadAll(p / kInstalledListName));
    for (std::string line; std::getline(lines, line);)
        if (line != "varkon") list += line + "\n";
    WriteAll(p / kInstalledListName, list);

    const Report un = Uninstall(c.ProgramFolder, box.places(), c.ProgramFolder + "ZelkUninstaller");
    EXPECT_FALSE(un.ok());
    EXPECT_EQ(un.Refused, "");
    EXPECT_EQ(un.Failures, std::vector<std::string>{"not removed, a program of Varkon Workstation that the list of "
                                                    "the installed files does not name: " + c.ProgramFolder + "varkon"});
    EXPECT_TRUE(fs::exists(p / "varkon") && fs::exists(p / kInstalledListName));
}

// Two installations and the unit of one: uninstalling the other leaves the unit alone; the
// unit's own installation removes it, and when the unit folder may not be written it stops
// before removing anything and says how to remove the unit, keeping holvane and the programs.
TEST(Uninstall, TheServiceUnitOfThisInstallationOnly) {
    Sandbox box;
    const fs::path units = box.tmp / "units", a = box.tmp / "A", b = box.tmp / "B";
    fs::create_directories(units);
    Choices c;
    c.ImageBox = (box.tmp / "Imagebox/").string();
    for (const fs::path& p : {a, b}) {
        FillSetupFolder(box.setup);
        fs::copy_file(HOLVANE_EXE, box.setup / "holvane", fs::copy_options::overwrite_existing);
        fs::create_directories(p);
        c.ProgramFolder = p.string() + "/";
        const Report r = Install(c, Mode::Fresh, box.places());
        ASSERT_TRUE(r.ok()) << r.Refused << (r.Failures.empty() ? "" : r.Failures[0]);
    }
    const std::string holvaneB = (b / "Varkon-Server/holvane").string();
    auto installed = platform::runProcess({holvaneB, "/IA"}, std::chrono::seconds(30));
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    const std::string unit = ReadAll(units / "ZelkServer.service");
    ASSERT_EQ(holvane::UnitProgram(unit), holvaneB);

    const Report ra = Uninstall(a.string(), box.places(), (a / "ZelkUninstaller").string());
    EXPECT_TRUE(ra.ok()) << ra.Refused;
    EXPECT_FALSE(fs::exists(a / "varkon"));
    EXPECT_EQ(ReadAll(units / "ZelkServer.service"), unit);
    EXPECT_TRUE(fs::is_symlink(units / "multi-user.target.wants/ZelkServer.service"));

    const fs::path refusal = box.tmp / "refusal.txt";
    const int code = AsUserWithoutUnitRights(box, units, [&] {
        const Report r = Uninstall(b.string(), box.places(), (b / "ZelkUninstaller").string());
        std::ofstream(refusal) << r.Refused;
        return r.ok() ? 0 : 1;
    });
    EXPECT_EQ(code, 1);
    const std::string said = ReadAll(refusal);
    EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
    EXPECT_NE(said.find("sudo VARKON_SYSTEMD_UNIT_DIR=" + units.string() + " " + holvaneB + " /U"), std::string::npos)
        << said;
    EXPECT_NE(said.find("Nothing has been removed."), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(holvaneB) && fs::exists(b / "varkon") && fs::exists(b / "Varkon-Server/ZelkServer"));
    EXPECT_EQ(ReadAll(units / "ZelkServer.service"), unit);

    const Report rb = Uninstall(b.string(), box.places(), (b / "ZelkUninstaller").string());
    EXPECT_TRUE(rb.ok()) << rb.Refused;
    EXPECT_FALSE(fs::exists(units / "ZelkServer.service") || fs::exists(holvaneB));
    EXPECT_FALSE(fs::is_symlink(units / "multi-user.target.wants/ZelkServer.service"));
}

// A folder that holds the person's own files of the installation's names: each makes room
// under a new name the report gives (byte for byte), the settings files stay as they are, the
// list names none of them, a second run sets nothing more aside but names them again, and the
// uninstallation puts every one back under its own name.
TEST(InstallSteps, ThePersonsFilesOfTheInstallationsNamesAreKept) {
    Sandbox box;
    FillSetupFolder(box.setup);
    const fs::path p = box.tmp / "Programs";
    const std::string P = p.string() + "/";
    std::map<std::string, std::string> own;
    for (const char* name : {"german.ini", "ReadMe.txt", "ReadMe.txt.own", "custom.ini", "Lang/EN.ini", "Licence.txt",
                             "varkon", "ZelkUninstaller", "Varkon-Server/holvane", "libzondra.so",
                             "QueryResultCache/wl.dcm", "dicom.txt", "windows.txt"}) {
        own[name] = std::string("mine: ") + name;
        WriteAll(p / name, own[name]);
    }
    Choices c;
    c.ProgramFolder = P;
    c.ImageBox = (box.tmp / "Imagebox/").string();
    const Report r = Install(c, Mode::Fresh, box.places());
    ASSERT_TRUE(r.ok()) << r.Refused << (r.Failures.empty() ? "" : r.Failures[0]);
    const std::map<std::string, std::string> moved(r.SetAside.begin(), r.SetAside.end());
    const std::map<std::string, std::string> expectedMoves{
        {"german.ini", "german.ini.own"},       {"ReadMe.txt", "ReadMe.txt.own-2"},
        {"custom.ini", "custom.ini.own"},       {"Lang/EN.ini", "Lang/EN.ini.own"},
        {"Licence.txt", "Licence.txt.own"},     {"varkon", "varkon.own"},
        {"ZelkUninstaller", "ZelkUninstaller.own"}, {"Varkon-Server/holvane", "Varkon-Server/holvane.own"},
        {"libzondra.so", "libzondra.so.own"},   {"QueryResultCache/wl.dcm", "QueryResultCache/wl.dcm.own"}};
    EXPECT_EQ(moved, expectedMoves);
    EXPECT_EQ(r.KeptSettings, (std::vector<std::string>{"windows.txt", "dicom.txt"}));
    std::map<std::string, std::string> person;  // where each of the person's files is now
    for (const auto& [name, text] : own) {
        const std::string now = moved.count(name) ? moved.at(name) : name;
        person[now] = text;
        EXPECT_EQ(ReadAll(p / now), text) << name;
    }
    EXPECT_EQ(ReadAll(p / "custom.ini"), "text of english.ini");
    EXPECT_EQ(ReadAll(p / "german.ini"), "text of german.ini");
    const std::string said = KeptFilesText(r, P);
    EXPECT_NE(said.find(P + "ReadMe.txt -> " + P + "ReadMe.txt.own-2"), std::string::npos) << said;
    EXPECT_NE(said.find(P + "dicom.txt"), std::string::npos) << said;
    const std::vector<std::string> listed = InstalledList(P);
    for (const auto& [name, text] : person)
        EXPECT_EQ(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    for (const char* name : {"custom.ini", "german.ini", "varkon", "Lang/EN.ini", "ReadMe.txt"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    // The folders were there before: not the installation's.
    for (const char* name : {"Lang/", "QueryResultCache/", "Varkon-Server/"})
        EXPECT_EQ(std::find(listed.begin(), listed.end(), name), listed.end()) << name;

    // Installing again replaces only the installation's own files.
    FillSetupFolder(box.setup);
    const Report again = Install(c, Mode::Fresh, box.places());
    EXPECT_TRUE(again.ok());
    EXPECT_EQ((std::map<std::string, std::string>(again.SetAside.begin(), again.SetAside.end())), expectedMoves);
    for (const auto& [now, text] : person) EXPECT_EQ(ReadAll(p / now), text) << now;

    const Report un = Uninstall(P, box.places(), P + "ZelkUninstaller");
    EXPECT_TRUE(un.ok()) << un.Refused << (un.Failures.empty() ? "" : un.Failures[0]);
    std::map<std::string, std::string> back;
    for (const auto& [now, was] : un.PutBack) back[was] = now;
    EXPECT_EQ(back, expectedMoves);
    EXPECT_TRUE(un.LeftAside.empty());
    std::map<std::string, std::string> left = own;
    left["windowsger.ini"] = "text of windowsger.txt";  // a settings file written where there was none
    left["Varkon-Server/ZelkServer.txt"] = ReadAll(p / "Varkon-Server/ZelkServer.txt");
    EXPECT_EQ(Files(p), left);
    EXPECT_NE(PutBackText(un, P).find("\n    " + P + "custom.ini.own -> " + P + "custom.ini"), std::string::npos);
}

// An update keeps the interface language the person chose (custom.ini), like the other settings.
TEST(InstallSteps, UpdateKeepsTheChosenLanguage) {
    Sandbox box;
    FillSetupFolder(box.setup);
    WriteAll(box.setup / "adminenglish.ini", "text of adminenglish.ini");
    WriteAll(box.setup / "admingerman.ini", "text of admingerman.ini");
    const fs::path p = box.tmp / "Varkon";
    Choices c;
    c.ProgramFolder = p.string() + "/";
    c.ImageBox = (box.tmp / "Imagebox/").string();
    c.Language = "Deutsch";
    fs::create_directories(p);
    ASSERT_TRUE(Install(c, Mode::Fresh, box.places()).ok());
    FillSetupFolder(box.setup);
    WriteAll(box.setup / "adminenglish.ini", "new adminenglish.ini");
    WriteAll(box.setup / "admingerman.ini", "new admingerman.ini");
    WriteAll(box.setup / "english.ini", "new english.ini");
    Choices update;  // an update keeps the fields' first values: English
    update.ProgramFolder = c.ProgramFolder;
    const Report r = Install(update, Mode::Update, box.places());
    EXPECT_TRUE(r.ok()) << (r.Failures.empty() ? r.Refused : r.Failures[0]);
    EXPECT_EQ(ReadAll(p / "custom.ini"), "text of german.ini");
    EXPECT_EQ(ReadAll(p / "Varkon-Server/custom.ini"), "text of admingerman.ini");
    EXPECT_EQ(ReadAll(p / "english.ini"), "new english.ini");  // the other language's file is new
    EXPECT_EQ(ReadAll(p / "Varkon-Server/english.ini"), "new adminenglish.ini");
    EXPECT_FALSE(fs::exists(p / "custom.ini.own") || fs::exists(p / "german.ini"));
}

using varkon::testing::FullDisc;

// A disc that fills during the copy: the failure names the system's error and says what to do,
// not one file of the installation is in place, the setup folder stays whole, and a second try
// after space was freed succeeds. An update of a larger release onto that disc, filled again,
// leaves every file of the installation as it was; with room it lays the new release, and the
// uninstallation then removes exactly what was written.
TEST(InstallSteps, FullDiscThenRetry) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    Sandbox box;
    FillSetupFolder(box.setup);
    for (const char* big : {"varkon", "libzondra.so", "libdorrit.so"})
        WriteAll(box.setup / big, std::string(400 * 1024, 'x'), true);
    const auto setupBefore = Files(box.setup);
    FullDisc disc(box.tmp / "disc", "size=700k");
    ASSERT_TRUE(disc.ok());
    const fs::path p = disc.path() / "Varkon";
    WriteAll(disc.path() / "Varkon/mine.txt", "mine");
    Choices c;
    c.ProgramFolder = p.string() + "/";
    c.ImageBox = (box.tmp / "Imagebox/").string();
    const Report full = Install(c, Mode::Fresh, box.places());
    ASSERT_FALSE(full.ok());
    bool named = false;
    for (const std::string& f : full.Failures) named = named || f.find("No space left on device") != std::string::npos;
    EXPECT_TRUE(named) << full.Failures.front();
    for (const std::string& f : full.Failures) EXPECT_EQ(f.find("Input/output error"), std::string::npos) << f;
    EXPECT_EQ(Files(box.setup), setupBefore);
    std::set<std::string> written;
    for (const auto& [name, bytes] : Files(p)) written.insert(name);
    EXPECT_EQ(written, (std::set<std::string>{"mine.txt", kInstalledListName}));
    const std::string advice = "No file of the installation in " + c.ProgramFolder + " was replaced: it is as it "
                               "was before.\nThe disc of " + c.ProgramFolder + " has not enough room for the new files";
    EXPECT_EQ(full.Advice.rfind(advice, 0), 0u) << full.Advice;
    EXPECT_NE(full.Advice.find("Make room on that disc, then start the installer again."), std::string::npos) << full.Advice;

    ASSERT_TRUE(disc.Resize("8m"));
    const Report retry = Install(c, Mode::Fresh, box.places());
    EXPECT_TRUE(retry.ok()) << (retry.Failures.empty() ? retry.Refused : retry.Failures[0]);
    EXPECT_TRUE(retry.SetAside.empty());
    EXPECT_EQ(ReadAll(p / "varkon"), setupBefore.at("varkon"));
    EXPECT_FALSE(fs::exists(box.setup / "varkon"));  // now the setup files go

    // A larger release, and a disc with less room than its files take.
    FillSetupFolder(box.setup);
    for (const char* big : {"varkon", "libzondra.so", "libdorrit.so"})
        WriteAll(box.setup / big, std::string(1536 * 1024, 'y'), true);
    const auto installed = Files(p);
    ASSERT_TRUE(disc.Resize(std::to_string(disc.Used() + (2 << 20))));
    const Report filled = Install(c, Mode::Update, box.places());
    ASSERT_FALSE(filled.ok());
    ASSERT_FALSE(filled.Failures.empty());
    EXPECT_NE(filled.Failures.back().find("No space left on device"), std::string::npos) << filled.Failures.back();
    EXPECT_EQ(filled.Advice.rfind(advice, 0), 0u) << filled.Advice;
    EXPECT_EQ(Files(p), installed);
    EXPECT_TRUE(fs::exists(box.setup / "varkon"));
    ASSERT_TRUE(disc.Resize("16m"));
    const Report roomy = Install(c, Mode::Update, box.places());
    EXPECT_TRUE(roomy.ok()) << (roomy.Failures.empty() ? roomy.Refused : roomy.Failures[0]);
    EXPECT_EQ(ReadAll(p / "varkon"), std::string(1536 * 1024, 'y'));
    EXPECT_EQ(ReadAll(p / "Varkon-Server/libdorrit.so"), std::string(1536 * 1024, 'y'));

    const Report un = Uninstall(p.string(), box.places(), (p / "ZelkUninstaller").string());
    EXPECT_TRUE(un.ok()) << un.Refused << (un.Failures.empty() ? "" : un.Failures[0]);
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(p)) left.insert(fs::relative(e.path(), p).string());
    EXPECT_EQ(left, (std::set<std::string>{"mine.txt", "dicom.txt", "windows.txt", "windowsger.ini", "Varkon-Server",
                                           "Varkon-Server/ZelkServer.txt"}));
}

// An image box the store server could not write into is refused on page 1 (a file system mounted
// read-only stops root as well).
TEST(InstallerPages, ImageBoxMustBeWritable) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a read-only file system needs root";
    varkon::testing::TempDir tmp("pages");
    FullDisc ro(tmp / "readonly", "size=1m,ro");
    ASSERT_TRUE(ro.ok());
    std::string program = (tmp / "prog").string(), imageBox = ro.path().string(), message;
    EXPECT_FALSE(CheckFolders(program, imageBox, (tmp / "setup/").string(), message));
    EXPECT_EQ(message, kMsgBadImageBox);
    imageBox = (ro.path() / "sub").string();
    EXPECT_FALSE(CheckFolders(program, imageBox, (tmp / "setup/").string(), message));
    EXPECT_EQ(message, kMsgBadImageBox);
}

// An installer killed at any step, among the person's files of the installation's names (their
// own InstalledFiles.txt among them): the setup folder is whole; the uninstaller removes what was
// written and puts each of the person's files back under its name; a run after the kill names
// every file set aside so far, its own and the killed run's, and its uninstallation puts them
// back as well. No kill leaves a new file half written beside the installation's. The run after a
// kill that came once new files had begun to take their places, and the uninstaller after it, say
// that the earlier run was ended.
TEST(InstallSteps, KilledAtEachStepThenRunAgainOrRemoved) {
    const std::map<std::string, std::string> own{
        {"mine.txt", "mine"},          {"Lang/FR.ini", "mes textes"},  {"german.ini", "mein Deutsch"},
        {"ReadMe.txt", "my readme"},   {"custom.ini", "my settings"},  {"varkon", "my varkon"},
        {"Lang/EN.ini", "my English"}, {"myplugin.so", "my plugin"},   {"InstalledFiles.txt", "custom.ini\nmyplugin.so\n"}};
    const std::set<std::string> installerNames{"german.ini", "ReadMe.txt", "custom.ini", "varkon", "Lang/EN.ini",
                                               "InstalledFiles.txt"};
    int unfinishedRuns = 0;  // kills after new files had begun to take their places
    for (int killAt = 1; killAt <= 30; ++killAt) {
        for (const bool again : {false, true}) {
            SCOPED_TRACE(std::to_string(killAt) + (again ? ", run again" : ", removed"));
            Sandbox box;
            FillSetupFolder(box.setup);
            const auto setupBefore = Files(box.setup);
            const fs::path p = box.tmp / "Varkon";
            for (const auto& [name, text] : own) WriteAll(p / name, text);
            Choices c;
            c.ProgramFolder = p.string() + "/";
            c.ImageBox = (box.tmp / "Imagebox/").string();
            const pid_t child = ::fork();
            if (child == 0) {
                int steps = 0;
                Install(c, Mode::Fresh, box.places(), [&] {
                    if (++steps == killAt) ::kill(::getpid(), SIGKILL);
                });
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_EQ(Files(box.setup), setupBefore);
            for (const auto& e : fs::recursive_directory_iterator(p))
                EXPECT_FALSE(e.path().filename().string().ends_with(".pelmora-new")) << e.path();
            // The workstation is the first file the installation lays: the next run says the kill.
            const bool unfinished = ReadAll(p / "varkon") == ReadAll(box.setup / "varkon");
            unfinishedRuns += unfinished;
            std::set<std::string> settings;  // written where there were none, kept by the uninstallation
            if (killAt >= 28) settings.insert("windows.txt");
            if (killAt >= 29) settings.insert("windowsger.ini");
            if (again) {
                const Report r = Install(c, Mode::Fresh, box.places());
                ASSERT_TRUE(r.ok()) << r.Refused << (r.Failures.empty() ? "" : r.Failures[0]);
                const std::map<std::string, std::string> moved(r.SetAside.begin(), r.SetAside.end());
                for (const std::string& name : installerNames) {
                    ASSERT_TRUE(moved.count(name)) << name;
                    EXPECT_EQ(ReadAll(p / moved.at(name)), own.at(name)) << name;
                }
                EXPECT_EQ(ReadAll(p / "custom.ini"), "text of english.ini");
                settings.insert({"windows.txt", "windowsger.ini", "dicom.txt", "Varkon-Server/ZelkServer.txt"});
                EXPECT_EQ(r.Unfinished, unfinished);
                EXPECT_EQ(KeptFilesText(r, c.ProgramFolder).find("\nAn earlier run of the installer in " + c.ProgramFolder +
                                                                 " was ended before it had finished"),
                          unfinished ? 0u : std::string::npos);
            }
            const Report un = Uninstall(p.string(), box.places(), (p / "ZelkUninstaller").string());
            if (!again) {
                EXPECT_EQ(un.Unfinished, unfinished);
                EXPECT_EQ(PutBackText(un, c.ProgramFolder).find(" was ended before it had finished"), 
                          unfinished ? std::string("\nAn earlier run of the installer in " + c.ProgramFolder).size() : std::string::npos);
            }
            EXPECT_TRUE(un.ok()) << un.Refused << (un.Failures.empty() ? "" : un.Failures[0]);
            EXPECT_TRUE(un.LeftAside.empty());
            std::map<std::string, std::string> left = Files(p);
            for (const std::string& s : settings) EXPECT_EQ(left.erase(s), 1u) << s;
            EXPECT_EQ(left, own);
            EXPECT_FALSE(fs::exists(p / "QueryResultCache"));
        }
    }
    EXPECT_GT(unfinishedRuns, 0);
}

namespace {

// Every file, folder and link below a folder: its bytes (a large file's size and hash, a folder's
// "/", a link's target after "->") and its mode.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        const std::string mode = " mode " + std::to_string(st.st_mode & 07777);
        const std::string rel = fs::relative(e.path(), root).string();
        if (S_ISLNK(st.st_mode)) out[rel] = "->" + fs::read_symlink(e.path()).string();
        else if (S_ISDIR(st.st_mode)) out[rel] = "/" + mode;
        else if (const std::string bytes = ReadAll(e.path()); bytes.size() <= 4096) out[rel] = bytes + mode;
        else out[rel] = std::to_string(bytes.size()) + " bytes hashed " + std::to_string(std::hash<std::string>{}(bytes)) + mode;
    }
    return out;
}

// The bytes of the regular files on the disc of `near` that the process holds open for writing.
uintmax_t BytesOpenForWriting(pid_t pid, const fs::path& near) {
    struct stat disc {};
    ::stat(near.c_str(), &disc);
    uintmax_t bytes = 0;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : fs::directory_iterator(fds)) {
        struct stat st {};
        if (::stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != disc.st_dev) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + e.path().filename().string());
        for (std::string line; std::getline(info, line);)
            if (line.rfind("flags:", 0) == 0 && (std::stoi(line.substr(6), nullptr, 8) & O_ACCMODE) != O_RDONLY)
                bytes += uintmax_t(st.st_size);
    }
    return bytes;
}

}  // namespace

// An update killed while it copies the new release's files, about 10 MB of them written and the
// uninstaller still to come: the installation is as it was, name for name, byte for byte and mode
// for mode, with its list of installed files or without one (the first release wrote none). So the
// uninstaller the installation holds, an earlier release's that knows only its own names, leaves
// nothing of the update behind. The next run lays the new release and leaves nothing beside it.
TEST(InstallSteps, AnUpdateKilledDuringTheCopyLeavesTheInstallationAsItWas) {
    for (const bool withList : {true, false}) {
        SCOPED_TRACE(withList ? "with its list" : "without a list");
        Sandbox box;
        FillSetupFolder(box.setup);
        const fs::path p = box.tmp / "Varkon";
        fs::create_directories(p);
        Choices c;
        c.ProgramFolder = p.string() + "/";
        c.ImageBox = (box.tmp / "Imagebox/").string();
        const Report first = Install(c, Mode::Fresh, box.places());
        ASSERT_TRUE(first.ok()) << first.Refused << (first.Failures.empty() ? "" : first.Failures[0]);
        if (!withList) ASSERT_TRUE(fs::remove(p / kInstalledListName));
        // The new release: larger programs; the uninstaller, copied late, of a size no installed file has.
        FillSetupFolder(box.setup);
        for (const char* big : {"varkon", "libzondra.so", "libdorrit.so"})
            WriteAll(box.setup / big, std::string(3 << 20, 'n'), true);
        const std::string uninstaller((1 << 20) + 7, 'u');
        WriteAll(box.setup / "ZelkUninstaller", uninstaller, true);
        const auto before = Tree(p);

        // The copy of the uninstaller waits on a lease this test holds: the run is killed there.
        // The lease's notice (SIGIO) is not needed: the lease's state is watched.
        struct sigaction quiet {}, was {};
        quiet.sa_handler = SIG_IGN;
        ::sigaction(SIGIO, &quiet, &was);
        const int held = ::open((box.setup / "ZelkUninstaller").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::fcntl(held, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
        const pid_t child = ::fork();
        if (child == 0) {
            Install(c, Mode::Update, box.places());
            ::_exit(0);
        }
        bool waiting = false;
        for (int i = 0; i < 60000 && !waiting; ++i) {
            if (::waitpid(child, nullptr, WNOHANG) == child) break;
            waiting = ::fcntl(held, F_GETLEASE) != F_WRLCK;
            if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const uintmax_t written = waiting ? BytesOpenForWriting(child, p) : 0;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(held);
        ::sigaction(SIGIO, &was, nullptr);
        ASSERT_TRUE(waiting) << "the update never opened the uninstaller";
        EXPECT_GE(written, uintmax_t(9) << 20);

        EXPECT_EQ(Tree(p), before);
        const Report next = Install(c, Mode::Update, box.places());
        EXPECT_TRUE(next.ok()) << next.Refused << (next.Failures.empty() ? "" : next.Failures[0]);
        EXPECT_FALSE(next.Unfinished);
        EXPECT_EQ(ReadAll(p / "varkon"), std::string(3 << 20, 'n'));
        EXPECT_EQ(ReadAll(p / "ZelkUninstaller"), uninstaller);
        for (const auto& [name, bytes] : Tree(p)) EXPECT_FALSE(name.ends_with(".pelmora-new")) << name;
    }
}

// The settings store in its own folder, which an earlier release or a looser umask left open to
// the group (the store holds the encryption's password): an installation and an update close the
// folder to its owner and the store to its owner's reading and writing.
TEST(InstallerModes, TheSettingsStoreAndItsFolderAreTheOwnersOnly) {
    Sandbox box;
    FillSetupFolder(box.setup);
    ::unsetenv("VARKON_REGISTRY");
    const fs::path folder = box.home / ".config/varkon", store = folder / "registry.ini";
    WriteAll(store, "[HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\crypt]\npw=geheim\n");
    const fs::path p = box.tmp / "Varkon";
    fs::create_directories(p);
    Choices c;
    c.ProgramFolder = p.string() + "/";
    c.ImageBox = (box.tmp / "Imagebox/").string();
    for (const Mode mode : {Mode::Fresh, Mode::Update}) {
        SCOPED_TRACE(mode == Mode::Fresh ? "installation" : "update");
        ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
        ASSERT_EQ(::chmod(store.c_str(), 0664), 0);
        if (mode == Mode::Update) FillSetupFolder(box.setup);
        const Report r = Install(c, mode, box.places());
        EXPECT_TRUE(r.ok()) << r.Refused << (r.Failures.empty() ? "" : r.Failures[0]);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << (st.st_mode & 07777);
        ASSERT_EQ(::stat(store.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << std::oct << (st.st_mode & 07777);
    }
    std::string pw;
    EXPECT_TRUE(platform::readLocalMachineString("\\software\\radev-azodu\\mendrel\\crypt", "pw", pw));
    EXPECT_EQ(pw, "geheim");
}

// ZelkServer.txt that is there already (a re-installation, or a first installation into a folder
// that holds one): the pages' values are written into it and every other line stays where it is.
TEST(InstallSteps, ServerConfigurationKeepsThePersonsLines) {
    const std::string theirs = "#Server Settings\r\n\r\n-aet = OLDAET\r\nPort = 104\r\nFIFOMax = 0\r\n"
                               "RegNewOnView\r\nMaxDaysLocal = 30\r\n-od = /old/box/\r\n+xs\r\n"
                               "-db = /srv/varkon/MyDatabase/\r\nparameter = -xcr \"true\"\r\n-dhl\r\n";
    struct Case {
        const char* name;
        std::string before;
        bool days;
        std::string after;
    } cases[] = {
        {"every key there, days on", theirs, true,
         "#Server Settings\r\n\r\n-aet = NEWAET\r\nPort = 11112\r\nFIFOMax = 0\r\nRegNewOnView\r\nMaxDaysLocal = 7\r\n"
         "-od = BOX\r\n+xs\r\n-db = /srv/varkon/MyDatabase/\r\nparameter = -xcr \"true\"\r\n-dhl\r\n"},
        {"every key there, days off", theirs, false,
         "#Server Settings\r\n\r\n-aet = NEWAET\r\nPort = 11112\r\nFIFOMax = 0\r\nRegNewOnView\r\n"
         "-od = BOX\r\n+xs\r\n-db = /srv/varkon/MyDatabase/\r\nparameter = -xcr \"true\"\r\n-dhl\r\n"},
        {"keys missing, LF ends", "-db = /db/\n-od = /x/\n-dhl", true,
         "-db = /db/\r\nMaxDaysLocal = 7\r\n-od = BOX\r\n-dhl\r\n-aet = NEWAET\r\nPort = 11112\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Sandbox box;
        FillSetupFolder(box.setup);
        const fs::path p = box.tmp / "Varkon";
        WriteAll(p / "Varkon-Server/ZelkServer.txt", k.before);
        Choices c;
        c.ProgramFolder = p.string() + "/";
        c.ImageBox = (box.tmp / "Imagebox/").string();
        c.ImageBoxAet = "NEWAET";
        c.Port = "11112";
        c.AutoFileManagement = k.days;
        const Report r = Install(c, Mode::Fresh, box.places());
        ASSERT_TRUE(r.ok()) << r.Refused << (r.Failures.empty() ? "" : r.Failures[0]);
        std::string after = k.after;
        after.replace(after.find("BOX"), 3, c.ImageBox);
        EXPECT_EQ(ReadAll(p / "Varkon-Server/ZelkServer.txt"), after);
        EXPECT_EQ(r.UpdatedSettings, std::vector<std::string>{"Varkon-Server/ZelkServer.txt"});
        EXPECT_NE(KeptFilesText(r, c.ProgramFolder).find("\n    " + c.ProgramFolder + "Varkon-Server/ZelkServer.txt"),
                  std::string::npos);
    }
}

// Folders of the installation that are links leading out of P: a language folder is set aside
// like a file and nothing is written through it; the server's folder (which holds the person's
// settings and database) gets nothing and the failure says why; the database folder may be a
// link (to another disc). The uninstallation puts the language link back.
TEST(InstallSteps, LinksOutOfTheProgramFolder) {
    Sandbox box;
    FillSetupFolder(box.setup);
    const fs::path p = box.tmp / "Varkon", elsewhere = box.tmp / "elsewhere", db = box.tmp / "bigdisc";
    WriteAll(elsewhere / "lang/XX.ini", "theirs");
    WriteAll(db / "ZelkStudy.dir", "index");
    fs::create_directories(p / "Varkon-Server");
    fs::create_directory_symlink(elsewhere / "lang", p / "Lang");
    fs::create_directory_symlink(db, p / "Varkon-Server/Database");
    Choices c;
    c.ProgramFolder = p.string() + "/";
    c.ImageBox = (box.tmp / "Imagebox/").string();
    const Report r = Install(c, Mode::Fresh, box.places());
    EXPECT_TRUE(r.ok()) << r.Refused << (r.Failures.empty() ? "" : r.Failures[0]);
    EXPECT_EQ(Files(elsewhere), (std::map<std::string, std::string>{{"lang/XX.ini", "theirs"}}));
    EXPECT_EQ(Files(db), (std::map<std::string, std::string>{{"ZelkStudy.dir", "index"}}));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(p / "Lang")));
    EXPECT_EQ(ReadAll(p / "Lang/EN.ini"), "text of Lang/EN.ini");
    EXPECT_EQ(fs::read_symlink(p / "Lang.own"), elsewhere / "lang");
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"Lang", "Lang.own"}}), r.SetAside);
    const Report un = Uninstall(p.string(), box.places(), (p / "ZelkUninstaller").string());
    EXPECT_TRUE(un.ok()) << un.Refused << (un.Failures.empty() ? "" : un.Failures[0]);
    EXPECT_EQ(fs::read_symlink(p / "Lang"), elsewhere / "lang");
    EXPECT_FALSE(fs::exists(fs::symlink_status(p / "Lang.own")));
    EXPECT_TRUE(fs::is_symlink(p / "Varkon-Server/Database"));

    // The server's folder.
    Sandbox box2;
    FillSetupFolder(box2.setup);
    const fs::path p2 = box2.tmp / "Varkon", server = box2.tmp / "server";
    WriteAll(server / "ZelkServer.txt", "-aet = MINE\r\n");
    fs::create_directories(p2);
    fs::create_directory_symlink(server, p2 / "Varkon-Server");
    c.ProgramFolder = p2.string() + "/";
    const Report r2 = Install(c, Mode::Fresh, box2.places());
    ASSERT_EQ(r2.Failures.size(), 1u);
    EXPECT_NE(r2.Failures[0].find(p2.string() + "/Varkon-Server is a link to " + server.string() + ", outside"),
              std::string::npos) << r2.Failures[0];
    EXPECT_EQ(Files(server), (std::map<std::string, std::string>{{"ZelkServer.txt", "-aet = MINE\r\n"}}));
    EXPECT_TRUE(fs::exists(p2 / "varkon"));
}

// The language of an installation is that of its custom.ini, whatever other language files the
// person keeps beside it; an update into a folder that is gone writes nothing.
TEST(InstallSteps, TheInstallationsLanguageAndAFolderThatIsGone) {
    Sandbox box;
    const fs::path s = box.setup, p = box.tmp / "Varkon";
    WriteAll(s / "english.ini", "[A]\nx=Open\ny=Close\nz=OK\n");
    WriteAll(s / "german.ini", "[A]\nx=\xD6" "ffnen\ny=Schlie\xDF" "en\nz=OK\n");
    struct Case {
        std::string custom, english, german;  // the files in P ("" for none)
        const char* language;
    } cases[] = {
        {"[A]\nx=\xD6" "ffnen\ny=Schlie\xDF" "en\nz=OK\n", "[A]\nx=Open\n", "mine", "Deutsch"},
        {"[A]\nx=\xD6" "ffnen\ny=Schlie\xDF" "en\nz=OK\n", "", "", "Deutsch"},
        {"[A]\nx=Open\ny=Close\nz=OK\n", "mine", "[A]\nx=\xD6" "ffnen\n", "English"},
        {"[A]\r\nx=\xD6" "ffnen\r\ny=Zu\r\nz=OK\r\n", "", "", "Deutsch"},  // changed by the workstation
        {"[A]\nz=OK\n", "", "", "-"},                                  // tells nothing
        {"", "", "[A]\nx=\xD6" "ffnen\n", "-"},                            // no custom.ini
    };
    for (const Case& k : cases) {
        fs::remove_all(p);
        fs::create_directories(p);
        if (!k.custom.empty()) WriteAll(p / "custom.ini", k.custom);
        if (!k.english.empty()) WriteAll(p / "english.ini", k.english);
        if (!k.german.empty()) WriteAll(p / "german.ini", k.german);
        EXPECT_EQ(InstalledLanguage(p.string(), "-", s.string()), k.language) << k.custom;
    }
    FillSetupFolder(box.setup);
    Choices c;
    c.ProgramFolder = (box.tmp / "Gone/").string();
    const Report r = Install(c, Mode::Update, box.places());
    EXPECT_EQ(r.Refused, std::string(kMsgInstallCancelled) + "\nThe folder " + c.ProgramFolder + " does not exist.");
    EXPECT_FALSE(fs::exists(box.tmp / "Gone"));
}

// Two installations side by side: uninstalling one leaves the other's update offer, uninstall
// entry and desktop entries; while an installer works on a folder, no second one starts there.
TEST(Uninstall, AnotherInstallationsEntriesStayAndOneInstallerAtATime) {
    Sandbox box;
    const fs::path a = box.tmp / "A", b = box.tmp / "B";
    Choices c;
    c.ImageBox = (box.tmp / "Imagebox/").string();
    for (const fs::path& p : {a, b}) {
        FillSetupFolder(box.setup);
        c.ProgramFolder = p.string() + "/";
        fs::create_directories(p);
        ASSERT_TRUE(Install(c, Mode::Fresh, box.places()).ok());
        ASSERT_TRUE(RegisterProgram(c.ProgramFolder));
    }
    const fs::path desk = box.home / "Desktop";
    EXPECT_EQ(ReadAll(desk / "varkon.desktop"), DesktopEntryText(a.string()));
    EXPECT_EQ(ReadAll(desk / "varkon-2.desktop"), DesktopEntryText(b.string()));

    // An installer at work on B holds it.
    {
        const int fd = ::open(b.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        const auto before = Files(b);
        FillSetupFolder(box.setup);
        c.ProgramFolder = b.string() + "/";
        const Report busy = Install(c, Mode::Update, box.places());
        EXPECT_NE(busy.Refused.find("Another installer or uninstaller is working on " + b.string() + "/"),
                  std::string::npos) << busy.Refused;
        const Report busyUn = Uninstall(b.string(), box.places(), (b / "ZelkUninstaller").string());
        EXPECT_NE(busyUn.Refused.find("Nothing has been removed."), std::string::npos) << busyUn.Refused;
        EXPECT_EQ(Files(b), before);
        ::close(fd);
    }

    const Report ra = Uninstall(a.string(), box.places(), (a / "ZelkUninstaller").string());
    EXPECT_TRUE(ra.ok()) << ra.Refused;
    std::string value;
    EXPECT_TRUE(platform::readLocalMachineString(kKeyLocal, "path", value));
    EXPECT_EQ(value, b.string() + "/");
    EXPECT_TRUE(platform::readLocalMachineString(kKeyUninstall, "UninstallString", value));
    EXPECT_EQ(value, b.string() + "/ZelkUninstaller");
    EXPECT_FALSE(fs::exists(desk / "varkon.desktop"));
    EXPECT_EQ(ReadAll(desk / "varkon-2.desktop"), DesktopEntryText(b.string()));

    const Report rb = Uninstall(b.string(), box.places(), (b / "ZelkUninstaller").string());
    EXPECT_TRUE(rb.ok()) << rb.Refused;
    EXPECT_FALSE(platform::readLocalMachineString(kKeyLocal, "path", value));
    EXPECT_FALSE(platform::readLocalMachineString(kKeyUninstall, "UninstallString", value));
    EXPECT_FALSE(fs::exists(desk / "varkon-2.desktop"));

    // Without a list the message says how to go on.
    const Report none = Uninstall(b.string(), box.places(), (b / "ZelkUninstaller").string());
    EXPECT_NE(none.Refused.find("again (Re-install the software"), std::string::npos) << none.Refused;
}

namespace {

// A source file without its comments and the texts of its string and character literals.
std::string CodeOnly(const std::string& source) {
    std::string out;
    for (size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            i = source.find('\n', i);
            if (i == std::string::npos) break;
            out += '\n';
        } else if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            i = source.find("*/", i + 2);
            if (i == std::string::npos) break;
            ++i;
        } else if (c == '"' || c == '\'') {
            for (++i; i < source.size() && source[i] != c; ++i)
                if (source[i] == '\\') ++i;
            out += c;
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Every file and folder the installer, and the workstation at its start, makes or replaces gets its
// mode from one place, by its kind: no other code of the installer or of the start creates a file
// or folder, sets a mode or writes through a writer that takes the mode from the umask or from the
// file it replaces.
TEST(InstallerModes, OnlyTheModesOfTheKindsMakeFiles) {
    const fs::path pelmora = varkon::testing::sourceDir() / "pelmora";
    const char* const makers[] = {"O_CREAT", "mkdir(", "chmod(", "ofstream", "fopen(", "creat(", "copy_file(",
                                  "create_director", "replaceFile(", "WriteServerConfig(", "writeTextLines(",
                                  "fs::copy(", "rename_file"};
    int scanned = 0;
    for (const char* folder : {"core", "forms", "main"}) {
        for (const auto& e : fs::directory_iterator(pelmora / folder)) {
            if (e.path().extension() != ".cpp" || e.path().filename() == "modes.cpp") continue;
            ++scanned;
            const std::string code = CodeOnly(ReadAll(e.path()));
            for (const char* maker : makers)
                EXPECT_EQ(code.find(maker), std::string::npos) << e.path() << " makes files around the modes: " << maker;
        }
    }
    EXPECT_GE(scanned, 3);
    const std::string modes = CodeOnly(ReadAll(pelmora / "core/modes.cpp"));
    EXPECT_NE(modes.find("O_CREAT"), std::string::npos);
    EXPECT_NE(modes.find("mkdir("), std::string::npos);

    // The workstation's start: the folders and files it makes, and what it closes, by their kinds
    // too. A write or copy there gives the mode of its kind; none takes the umask's.
    const std::string form = CodeOnly(ReadAll(varkon::testing::sourceDir() / "browser/forms/study_browser_form.cpp"));
    const char* const startMakers[] = {"O_CREAT", "mkdir(", "chmod(", "permissions(", "create_director",
                                       "createPrivateFolders(", "makePrivate(", "makeUnwritableByOthers(",
                                       "copyPrivate(", "WriteServerConfig(", "fs::copy(", "copy_file("};
    for (const char* start : {"FormCreate", "FormShow", "ReadServConfig"}) {
        const size_t at = form.find(std::string("TStudyBrowserForm::") + start + "(");
        ASSERT_NE(at, std::string::npos) << start;
        size_t end = form.find('{', at), depth = 0;
        ASSERT_NE(end, std::string::npos) << start;
        const size_t from = end;
        for (; end < form.size(); ++end) {
            if (form[end] == '{') ++depth;
            if (form[end] == '}' && --depth == 0) break;
        }
        const std::string body = form.substr(from, end - from);
        for (const char* maker : startMakers)
            EXPECT_EQ(body.find(maker), std::string::npos) << start << " makes or closes files around the modes: " << maker;
        for (const char* writer : {"replaceFile(", "WriteWhole(", "CopyWhole("})
            for (size_t w = body.find(writer); w != std::string::npos; w = body.find(writer, w + 1)) {
                const size_t stop = body.find(';', w);
                EXPECT_NE(body.substr(w, stop - w).find("ModeOf("), std::string::npos)
                    << start << " writes without the mode of its kind: " << body.substr(w, stop - w);
            }
    }
}
