// The main window's small routines: command texts, dates, files by mask, captured output and
// the mail handed to the mail program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "browser/helpers/browser_helpers.h"
#include "browser/helpers/command_line.h"
#include "index/dates.h"
#include "platform/testing/tempdir.h"

using namespace varkon::browser;
namespace fs = std::filesystem;

namespace {
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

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
    std::ofstream(f, std::ios::binary | std::ios::trunc) << "0083000A\n0084000X\n0083000B";
    EXPECT_EQ(PatientIdFromFieldFile(f), "B");  // the last one counts
    std::ofstream(f, std::ios::binary | std::ios::trunc) << "0084000X\n";
    EXPECT_FALSE(PatientIdFromFieldFile(f));
    EXPECT_FALSE(PatientIdFromFieldFile((dir / "missing").string()));
}

TEST(BrowserHelpers, ConvertDateString) {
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
        std::string got = "old";
        ConvertDateString(c.text, c.mode, got);
        EXPECT_EQ(got, c.want) << c.text << " mode " << c.mode;
    }
}

TEST(BrowserHelpers, CopyAndDeleteByMask) {
    varkon::testing::TempDir dir("mask");
    const fs::path src = dir / "src", dst = dir / "dst";
    fs::create_directories(src / "rsp_folder.dcm");
    fs::create_directories(dst);
    for (const char* n : {"rsp1.dcm", "rsp2.dcm", "other.dcm", "rsp3.txt"}) std::ofstream(src / n) << n;
    std::ofstream(dst / "rsp1.dcm") << "old";
    CopyMatchingFiles(src.string() + "/", "rsp*.dcm", dst.string() + "/");
    EXPECT_EQ(Slurp((dst / "rsp1.dcm").string()), "rsp1.dcm");  // overwritten
    EXPECT_TRUE(fs::exists(dst / "rsp2.dcm"));
    EXPECT_FALSE(fs::exists(dst / "other.dcm"));
    EXPECT_FALSE(fs::exists(dst / "rsp_folder.dcm"));
    DeleteMatchingFiles(src.string() + "/", "rsp*.dcm");
    EXPECT_FALSE(fs::exists(src / "rsp1.dcm"));
    EXPECT_TRUE(fs::exists(src / "other.dcm"));
    EXPECT_TRUE(fs::exists(src / "rsp_folder.dcm"));  // folders stay
    EXPECT_TRUE(fs::exists(src / "rsp3.txt"));
}

// Three lines out, one line err; and a program that fills the error pipe before it writes its
// output does not hang.
TEST(BrowserHelpers, RunAndCaptureOutput) {
    std::vector<std::string> out, err;
    ASSERT_TRUE(RunAndCaptureOutput("sh -c \"echo a; echo b; echo c; echo e >&2\"", out, err));
    EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(err, (std::vector<std::string>{"e"}));
    ASSERT_TRUE(RunAndCaptureOutput(
        "sh -c \"yes 0123456789 | head -n 100000 >&2; echo done\"", out, err));  // 1.1 MB on stderr first
    EXPECT_EQ(out, (std::vector<std::string>{"done"}));
    ASSERT_EQ(err.size(), 100000u);
    EXPECT_EQ(err.back(), "0123456789");
    EXPECT_FALSE(RunAndCaptureOutput("/nonexistent/program -x", out, err));
    EXPECT_FALSE(RunAndCaptureOutput("", out, err));
}

// The mail program gets subject, body, attachments and address; the .eml holds the message.
TEST(BrowserHelpers, MailGoesToTheMailCommand) {
    varkon::testing::TempDir dir("mail");
    const std::string record = (dir / "argv.txt").string();
    const std::string fake = (dir / "fake-mail").string();
    std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record
                        << ".part\ncp \"$VARKON_MAIL_FILE\" " << record << ".eml\nmv " << record << ".part " << record
                        << "\n";
    ::chmod(fake.c_str(), 0755);
    const std::string att = (dir / "a.txt").string();
    std::ofstream(att) << "attached";

    // Fields 0 and 2 without 1: one attachment.
    MailFields f{{"to", "support@example.org"}, {"subject", "Support Request:Varkon"}, {"attachment0", att},
                 {"attachment2", "/x"}};
    EXPECT_EQ(MailAttachments(f), std::vector<std::string>{att});
    const std::vector<std::string> body{"line 1", "line 2"};
    EXPECT_EQ(MailFieldsOf("a", "s", &body, nullptr).at("body"), " line 1 line 2");

    std::string eml;
    ASSERT_EQ(MapiSendMailList(f, fake, &eml), 0);
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(Slurp(record), "--subject\nSupport Request:Varkon\n--attach\n" + att + "\nsupport@example.org\n");
    const std::string message = Slurp(record + ".eml");
    // The message file lasts as long as the command, and no longer.
    for (int i = 0; i < 200 && fs::exists(eml); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_FALSE(fs::exists(eml)) << eml;
    EXPECT_NE(message.find("To: support@example.org\r\n"), std::string::npos);
    EXPECT_NE(message.find("filename=\"a.txt\""), std::string::npos);
    EXPECT_NE(message.find("YXR0YWNoZWQ="), std::string::npos);  // "attached"
    // A command that cannot start leaves no message file either.
    EXPECT_EQ(MapiSendMailList(f, (dir / "no-such-program").string(), &eml), 2);
    EXPECT_FALSE(fs::exists(eml));
}
