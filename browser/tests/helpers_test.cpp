// The main window's small routines: command texts, dates and captured output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/helpers/browser_helpers.h"
#include "browser/helpers/command_line.h"
#include "index/dates.h"
#include "platform/testing/tempdir.h"

using namespace varkon::browser;
namespace fs = std::filesystem;

// Checks three groups of helpers behind the main window: reading command texts and patient files,
// converting dates between two notations, and running a program while collecting its output. Each
// group is driven by example inputs with their exact results, including inputs that must yield
// nothing. The tests share no objects, but the date test sets a process-wide date format, on which
// its expected values rest. The file and process cases touch the real system, through a temporary
// folder and a shell.
TEST(CommandText, AccessionAndFileForms) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        bool command, file;
        V items;
    };
    const std::vector<Case> cases = {
        {" -A1 -A2", true, false, V{"A1", "A2"}},
        {" -A100 -B200", true, false, V{"A100", "B200"}},
        {" file.txt", false, false, V{}},            // no " -": ignored
        {" x -\"A 1\" -B", true, false, V{"A 1", "B"}},  // quoted part whole, item 0 dropped
        {" -g /tmp/pat.txt", true, true, V{"g", "/tmp/pat.txt"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCommandText(c.text), c.command) << c.text;
        EXPECT_EQ(IsFileForm(c.text), c.file) << c.text;
        if (c.command) EXPECT_EQ(AccessionItems(c.text), c.items) << c.text;
    }
    EXPECT_EQ(FileFormName(" -g /tmp/pat.txt"), "/tmp/pat.txt");

    varkon::testing::TempDir dir("cmd");
    const std::string f = (dir / "pat.txt").string();
    std::ofstream(f, std::ios::binary) << "0083000P24680\r\n0084000X\r\n";
    EXPECT_EQ(PatientIdFromFieldFile(f), "P24680");
    // The result is what follows 0083000 on its line. This second file also has bare line feeds
    // and no line end after the last entry, so neither may be required.
    std::ofstream(f, std::ios::binary | std::ios::trunc) << "0083000A\n0084000X\n0083000B";
    EXPECT_EQ(PatientIdFromFieldFile(f), "B");  // the last one counts
    std::ofstream(f, std::ios::binary | std::ios::trunc) << "0084000X\n";
    EXPECT_FALSE(PatientIdFromFieldFile(f));
    EXPECT_FALSE(PatientIdFromFieldFile((dir / "missing").string()));
}

TEST(BrowserHelpers, ConvertDateString) {
    // Modes 1 and 2 read or write this format, so it has to be set before the loop.
    varkon::core::SetShortDateFormat("dd.MM.yyyy");
    struct Case {
        std::string text;
        int mode;
        std::string want;
    };
    for (const auto& c : std::vector<Case>{{"20071201", 2, "01.12.2007"},
                                           {"20071301", 2, ""},      // month 13
                                           {"2007-12-01", 2, ""},    // separators: no date
                                           {"2007", 2, ""},
                                           {"01.12.2007", 1, "20071201"},
                                           {"1.2.2007", 1, "20070201"},
                                           {"31.02.2007", 1, ""},
                                           {"1.2.2007", 0, "01.02.2007"},
                                           {"", 0, ""}}) {
        // A non-empty start value shows that a failed conversion clears the output instead of
        // leaving the old text.
        std::string got = "old";
        ConvertDateString(c.text, c.mode, got);
        EXPECT_EQ(got, c.want) << c.text << " mode " << c.mode;
    }
}

// Three lines out, one line err; and a program that fills the error pipe before it writes its
// output does not hang.
TEST(BrowserHelpers, RunAndCaptureOutput) {
    std::vector<std::string> out, err;
    ASSERT_TRUE(RunAndCaptureOutput("sh -c \"echo a; echo b; echo c; echo e >&2\"", out, err));
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(err, (std::vector<std::string>{"e"}));
    // 100000 lines of 11 bytes are far more than a pipe holds, so reading stdout to its end before
    // stderr would block both sides.
    ASSERT_TRUE(RunAndCaptureOutput(
        "sh -c \"yes 0123456789 | head -n 100000 >&2; echo done\"", out, err));  // 1.1 MB on stderr first
    // The vectors still held a, b, c and e from the first run, so this also shows that a run
    // replaces their contents.
    EXPECT_EQ(out, (std::vector<std::string>{"done"}));
    ASSERT_EQ(err.size(), 100000u);
    EXPECT_EQ(err.back(), "0123456789");
    EXPECT_FALSE(RunAndCaptureOutput("/nonexistent/program -x", out, err));
    EXPECT_FALSE(RunAndCaptureOutput("", out, err));
}
