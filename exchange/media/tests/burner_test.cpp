/*
 * Burns small generated projects onto image files instead of real discs and reads them back to
 * compare paths and bytes. Helpers write a project into a temporary folder; it then goes either
 * straight through TLibraryBurn or through TCDBurner, which stages the files and runs a burn
 * program. TBurnLibrary lists and copies out what reached the image. Both burners report their
 * result through a callback, which must be set before the start, and the tests wait for it before
 * looking at the result. The environment and the signal handlers belong to the whole process, so
 * the tests that change them put them back to unset or default.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <fstream>
#include <set>

#include "exchange/media/burner.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

using namespace varkon::exchange;
namespace fs = std::filesystem;

namespace {

// The bytes follow from seed and position, so files with different seeds differ even at equal
// length, and a mix-up shows when they are compared. The temporary stream closes at the end of its
// statement, so the file is complete on return.
void writeFile(const fs::path& p, size_t bytes, char seed) {
    fs::create_directories(p.parent_path());
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>(seed + i * 31 + i / 7);
    std::ofstream(p, std::ios::binary) << s;
}
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Paths are relative, with forward slashes and no leading slash, the form ListDiscFiles returns.
// Directories are left out, so an empty folder would not show up as a difference.
std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
    return out;
}
// A small disc project: two series whose objects have the same names.
void makeProject(const fs::path& root, int study) {
    const std::string s = "DICOM/S0000" + std::to_string(study);
    writeFile(root / s / "SER00001/I00001", 5000, 'a');
    writeFile(root / s / "SER00002/I00001", 7000, 'b');
    // The seed depends on the study: 'd' for study 1, 'e' for study 2. Both files are 900 bytes,
    // so only their content tells which burn a DICOMDIR on the disc came from.
    writeFile(root / "DICOMDIR", 900, static_cast<char>('c' + study));
    writeFile(root / ("IHE_PDI/S0000" + std::to_string(study) + ".HTM"), 300, 'd');
}

TEST(BurnNumbers, SpeedsProgressAndFit) {
    struct Case {
        std::string text;
        int type, value;
    };
    // The type picks the factor: 8 x 177 = 1416 for type 1, but 4.0 x 1385 = 5540 for type 5. Text
    // without a number, such as "Max", "" or "X", gives 0.
    for (const Case& c : std::vector<Case>{{"8X ", 1, 1416}, {"4.0X ", 5, 5540}, {"Max", 1, 0}, {"48X ", 3, 8496},
                                           {"2.4X ", 4, 3324}, {"", 1, 0}, {"X", 5, 0}})
        EXPECT_EQ(GetWriteSpeedValue(c.text, c.type), c.value) << c.text;
    // The way back rounds to the nearest step: 7056 / 177 is 39.9 and becomes "40X ", 1411 / 177
    // is 7.97 and becomes "8X ". The repeated 7056 is listed once, the 0 is dropped, and "Max"
    // leads the list.
    EXPECT_EQ(SpeedList({7056, 7056, 1411, 0}, 1), (std::vector<std::string>{"Max", "40X ", "8X "}));
    EXPECT_EQ(SpeedList({5540, 2770}, 5), (std::vector<std::string>{"Max", "4.0X ", "2.0X "}));

    int m = -1, p = -1;
    EXPECT_TRUE(ParseProgressText("2000:500", m, p));
    EXPECT_EQ(m, 2000);
    EXPECT_EQ(p, 500);
    // Both halves must be present, made of digits and within int range; the last text overflows an
    // int.
    for (const char* bad : {"", ":", "2000", "2000:", ":5", "a:b", "-1:5", "99999999999:1"})
        EXPECT_FALSE(ParseProgressText(bad, m, p)) << bad;

    // The project against the medium itself: capacity, what it holds, what is added.
    EXPECT_TRUE(ProjectFits(550, 100, 650));
    EXPECT_FALSE(ProjectFits(551, 100, 650));
    EXPECT_FALSE(ProjectFits(700, 0, 650));  // what a never-painted size bar would have let through
    EXPECT_FALSE(ProjectFits(1, 0, 0));      // no medium

    varkon::platform::IniFile ini;
    // Entries are split at semicolons. A plain absolute path gains the "stdio:" prefix and 650
    // MiB; a numeric suffix such as ":4700" sets the capacity in MiB. The relative path is
    // skipped, which leaves three drives, and the non-numeric ":x" stays part of the path.
    ini.loadFromText("[CDBurnSettings]\nImageDrives=/tmp/a.iso;stdio:/tmp/b.iso:4700; relative.iso ;/tmp/c.iso:x\n");
    const auto d = ImageDrivesFromSettings(ini);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].Address, "stdio:/tmp/a.iso");
    EXPECT_EQ(d[0].CapacityBytes, 650ll * 1024 * 1024);
    EXPECT_EQ(d[1].CapacityBytes, 4700ll * 1024 * 1024);
    EXPECT_EQ(d[2].Address, "stdio:/tmp/c.iso:x");
}

// One burn of a folder through the burn library: the error it ended with ("" when good).
std::string burnFolder(const BurnDrive& drive, const fs::path& folder, const std::string& volumeId,
                       int* percent = nullptr) {
    TLibraryBurn b;
    b.Drive = drive;
    b.SourceFolder = folder.string();
    if (!volumeId.empty()) b.VolumeId = volumeId;
    // Stays "unset" if the callback never runs, so a burn that ends without reporting cannot pass
    // for a good one, which gives "".
    std::string error = "unset";
    b.OnWriteDone = [&](const BurnProblem& e) { error = BurnProblemText(e); };
    if (!b.Prepare()) return "not prepared";
    b.Start();
    // The callback writes to a local variable, so the burn has to be over before this function
    // reads it or returns.
    b.Wait();
    if (percent) *percent = b.Percent();
    return error;
}

TEST(BurnLibrary, TwoSessionsOnAnImageDriveKeepEveryFileAndVerify) {
    varkon::testing::TempDir dir{"burnlib"};
    ASSERT_TRUE(TBurnLibrary::Initialise());
    BurnDrive drive{"stdio:" + (dir.path() / "disc.iso").string(), 650ll * 1024 * 1024};
    // The image file does not exist yet, and still the drive reports a blank medium: 650 MiB /
    // 2048 = 332800 blocks, all free.
    const auto blank = TBurnLibrary::ReadDisc(drive);
    EXPECT_TRUE(blank.Present);
    EXPECT_EQ(blank.Sessions, 0);
    EXPECT_EQ(blank.CapacityBlocks, 650ll * 1024 * 1024 / 2048);
    EXPECT_EQ(blank.FreeBlocks, blank.CapacityBlocks);

    const fs::path one = dir.path() / "one", two = dir.path() / "two";
    makeProject(one, 1);
    int percent = 0;
    EXPECT_EQ(burnFolder(drive, one, "DCM_1", &percent), "");
    EXPECT_EQ(percent, 100);

    std::vector<std::string> files = TBurnLibrary::ListDiscFiles(drive);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), tree(one));
    EXPECT_EQ(TBurnLibrary::CountDiscStudyFolders(drive), 1);
    // SER00002 is the telling choice: its I00001 has 7000 bytes from seed 'b', while the one in
    // SER00001 has 5000 from 'a'. Paths given to CopyOut start with a slash, unlike the listed
    // ones.
    ASSERT_TRUE(TBurnLibrary::CopyOut(drive, "/DICOM/S00001/SER00002/I00001", (dir.path() / "out").string()));
    EXPECT_EQ(readFile(dir.path() / "out"), readFile(one / "DICOM/S00001/SER00002/I00001"));
    // The outside program reads the same image.
    auto x = varkon::platform::runProcess({"xorriso", "-indev", drive.Address, "-find", "/", "-type", "f"},
                                          std::chrono::seconds(60));
    EXPECT_NE(x.out.find("/DICOM/S00001/SER00002/I00001"), std::string::npos) << x.out << x.err;

    // A second burn adds a session; the first session's files stay, DICOMDIR is replaced.
    makeProject(two, 2);
    EXPECT_EQ(burnFolder(drive, two, ""), "");
    const auto used = TBurnLibrary::ReadDisc(drive);
    EXPECT_EQ(used.Sessions, 2);
    EXPECT_LT(used.FreeBlocks, used.CapacityBlocks);
    EXPECT_EQ(TBurnLibrary::CountDiscStudyFolders(drive), 2);
    files = TBurnLibrary::ListDiscFiles(drive);
    // Each project has four files and both have a DICOMDIR, so the union holds seven paths.
    std::set<std::string> want = tree(one);
    for (auto& f : tree(two)) want.insert(f);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), want);
    ASSERT_TRUE(TBurnLibrary::CopyOut(drive, "/DICOMDIR", (dir.path() / "dd").string()));
    EXPECT_EQ(readFile(dir.path() / "dd"), readFile(two / "DICOMDIR"));
}

TEST(BurnLibrary, EmptyProjectAndOversizeAreRefused) {
    varkon::testing::TempDir dir{"burnlib2"};
    fs::create_directories(dir.path() / "empty");
    TLibraryBurn empty;
    empty.SourceFolder = (dir.path() / "empty").string();
    EXPECT_FALSE(empty.Prepare());  // "NOTHING TO BURN"

    writeFile(dir.path() / "big/DICOM/S00001/SER00001/I00001", 3 * 1024 * 1024, 'x');
    TLibraryBurn b;
    b.Drive = BurnDrive{"stdio:" + (dir.path() / "small.iso").string(), 2 * 1024 * 1024};
    b.SourceFolder = (dir.path() / "big").string();
    BurnProblem problem;
    b.OnWriteDone = [&](const BurnProblem& e) { problem = e; };
    // Prepare accepts the 3 MiB project although the drive holds 2 MiB. The refusal comes from the
    // started burn through OnWriteDone, before an image file is created.
    ASSERT_TRUE(b.Prepare());
    b.Start();
    b.Wait();
    EXPECT_EQ(problem.Fault, BurnFault::WillNotFit);
    EXPECT_FALSE(fs::exists(dir.path() / "small.iso"));
}

class ShellBurner : public ::testing::Test {
protected:
    varkon::testing::TempDir dir{"shellburn"};
    // Moves the default burn area under the temporary folder. It has to be in place before a
    // TCDBurner is made, or staging would use the real user's cache.
    void SetUp() override { setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1); }
    void TearDown() override { unsetenv("XDG_CACHE_HOME"); }
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path p = dir.path() / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
};

TEST_F(ShellBurner, NotEquippedAnswersMinusOneAndStagingKeepsPaths) {
    TCDBurner none({});
    EXPECT_FALSE(none.Equipped());
    EXPECT_EQ(none.LastProblem().Fault, BurnFault::NoBurner);
    EXPECT_EQ(none.BurnerDrive(), "");
    int code = 7;
    none.OnBurnDone = [&](int c) { code = c; };
    // With no drive the callback has already run when StartBurn returns, so the code is checked
    // without waiting. The starting 7 shows that -1 really came from the callback.
    none.StartBurn();
    EXPECT_EQ(code, -1);
    EXPECT_FALSE(none.AddFolder((dir.path() / "missing").string()));
    EXPECT_EQ(none.BurnSize(), 0);
    EXPECT_EQ(TCDBurner::DefaultBurnArea(), (dir.path() / "cache").string() + "/varkon/burn/");

    // Two series with an I00001 each: both reach the disc under their own paths.
    const fs::path proj = dir.path() / "proj";
    makeProject(proj, 1);
    BurnDrive drive{"stdio:" + (dir.path() / "shell.iso").string(), 650ll * 1024 * 1024};
    TCDBurner b({drive});
    ASSERT_TRUE(b.Equipped()) << BurnProblemText(b.LastProblem());
    // Put there behind the burner's back: BurnSize counts what lies in the burn area, not only
    // what AddFolder brought. Without ClearFiles this file would be burnt too and spoil the
    // comparison below.
    writeFile(fs::path(b.BurnArea()) / "left-over", 100, 'z');
    EXPECT_EQ(b.BurnSize(), 100);
    ASSERT_TRUE(b.ClearFiles());
    ASSERT_TRUE(b.AddFolder(proj.string()));
    EXPECT_EQ(b.BurnSize(), 5000 + 7000 + 900 + 300);
    // The future blocks until the callback delivers the exit code. A second set_value would throw,
    // so the callback may run only once per burn.
    std::promise<int> done;
    b.OnBurnDone = [&](int c) { done.set_value(c); };
    b.StartBurn();
    EXPECT_TRUE(b.IsBurning());
    // Staged files cannot be cleared while the burn still needs them; the call is refused and the
    // burn goes on to end with 0.
    EXPECT_FALSE(b.ClearFiles());
    EXPECT_EQ(b.LastProblem().Fault, BurnFault::StagingBusy);
    EXPECT_EQ(done.get_future().get(), 0) << b.ProgramOutput;
    b.Wait();
    const auto files = TBurnLibrary::ListDiscFiles(drive);
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), tree(proj));
}

TEST_F(ShellBurner, AFailingBurnProgramIsReportedNotCountedAsDone) {
    const fs::path failing = script("fails", "echo 'drive gone' >&2\nexit 3");
    // The script touches no drive, so the unusable address does not matter. Its exit code 3 must
    // arrive unchanged, and its stderr must appear in ProgramOutput.
    TCDBurner b({BurnDrive{"stdio:/nonexistent/x.iso", 1}}, failing.string());
    ASSERT_TRUE(b.Equipped());
    writeFile(dir.path() / "p/a", 10, 'a');
    ASSERT_TRUE(b.AddFolder((dir.path() / "p").string()));
    std::promise<int> done;
    b.OnBurnDone = [&](int c) { done.set_value(c); };
    b.StartBurn();
    EXPECT_EQ(done.get_future().get(), 3);
    b.Wait();
    EXPECT_NE(b.ProgramOutput.find("drive gone"), std::string::npos);

    TCDBurner missing({BurnDrive{"stdio:/tmp/x.iso", 1}}, (dir.path() / "no-such-program").string());
    EXPECT_FALSE(missing.Equipped());
    EXPECT_EQ(missing.LastProblem().Fault, BurnFault::NoBurnProgram);
    EXPECT_EQ(missing.LastProblem().Detail, (dir.path() / "no-such-program").string());
}

TEST_F(ShellBurner, NeroCmdGetsTheExactArgumentsAndAMissingProgramIsReported) {
    // Writes each argument on its own line to "args" beside the script, then the working
    // directory. The space in "my project" would split the path in two if it were passed unquoted,
    // and the last expected line shows that the program runs in its own folder.
    const fs::path rec = script("NeroCMD", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\npwd >> \"$(dirname \"$0\")/args\"");
    const fs::path folder = dir.path() / "my project";
    fs::create_directories(folder);
    // The folder is passed with a trailing slash, yet a single slash is expected before "*.*", and
    // the pattern must arrive unexpanded.
    const auto r = RunNeroCmd(rec.string(), "E", folder.string() + "/");
    EXPECT_TRUE(r.Started);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(readFile(dir.path() / "args"), "--write\n--real\n--tao\n--drivename\nE\n--iso\nPatient_CD\n" +
                                                 folder.string() + "/*.*\n--recursive\n" + dir.path().string() + "\n");
    const auto m = RunNeroCmd((dir.path() / "gone/NeroCMD").string(), "E", folder.string());
    EXPECT_FALSE(m.Started);
    EXPECT_NE(m.Output.find("was not found"), std::string::npos);
}

}  // namespace

// The burn library leaves the program's signal handlers as they are: the workstation closes
// through its window on SIGTERM, before and after a disc was read and burnt in this process.
namespace {
// Does nothing; only its address matters, for comparison with what is installed later.
void ownHandler(int) {}
}  // namespace

TEST(BurnLibrary, TheProgramKeepsItsOwnSignalHandlers) {
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    struct sigaction own {};
    own.sa_handler = ownHandler;
    sigemptyset(&own.sa_mask);
    for (int s : signals) ASSERT_EQ(::sigaction(s, &own, nullptr), 0);
    auto handlers = [&] {
        std::vector<void (*)(int)> out;
        for (int s : signals) {
            // A null new action makes sigaction only report the current handler and change
            // nothing.
            struct sigaction now {};
            ::sigaction(s, nullptr, &now);
            out.push_back(now.sa_handler);
        }
        return out;
    };
    const std::vector<void (*)(int)> ours(std::size(signals), ownHandler);

    varkon::testing::TempDir dir{"burnsig"};
    // Runs after the handlers are installed, so a library that replaced them during start-up would
    // be caught by the next check. Another test initialises too, so a repeated call in one process
    // must also succeed.
    ASSERT_TRUE(TBurnLibrary::Initialise());
    EXPECT_EQ(handlers(), ours);
    BurnDrive drive{"stdio:" + (dir.path() / "disc.iso").string(), 650ll * 1024 * 1024};
    EXPECT_TRUE(TBurnLibrary::ReadDisc(drive).Present);
    makeProject(dir.path() / "p", 1);
    EXPECT_EQ(burnFolder(drive, dir.path() / "p", ""), "");
    EXPECT_EQ(handlers(), ours);
    // Back to the default actions; otherwise the empty handler would swallow Ctrl-C and SIGTERM
    // for the rest of the test run.
    for (int s : signals) ::signal(s, SIG_DFL);
}
