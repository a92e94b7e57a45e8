// Files chosen by a mask, copied and deleted; the mail handed to the desktop's mail program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/helpers/desktop_mail.h"
#include "core/helpers/mask_files.h"
#include "platform/testing/tempdir.h"

using namespace varkon::browser;
namespace fs = std::filesystem;

namespace {
// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison rather than an exception.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

TEST(MaskFiles, CopyAndDeleteByMask) {
    varkon::testing::TempDir dir("mask");
    const fs::path src = dir / "src", dst = dir / "dst";
    // This folder's name matches the mask on purpose: both copying and deleting must pass over it.
    fs::create_directories(src / "rsp_folder.dcm");
    fs::create_directories(dst);
    // Each file holds its own name, so a copy that replaced the "old" content below can be told
    // from one that was skipped.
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

// The mail program gets subject, body, attachments and address; the .eml holds the message.
TEST(DesktopMail, MailGoesToTheMailCommand) {
    varkon::testing::TempDir dir("mail");
    const std::string record = (dir / "argv.txt").string();
    const std::string fake = (dir / "fake-mail").string();
    // The fake mail program writes its arguments one per line and copies the message file. It
    // renames the argument list to its final name last, so once that name exists, both results are
    // complete.
    std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record
                        << ".part\ncp \"$VARKON_MAIL_FILE\" " << record << ".eml\nmv " << record << ".part " << record
                        << "\n";
    ::chmod(fake.c_str(), 0755);
    const std::string att = (dir / "a.txt").string();
    std::ofstream(att) << "attached";

    // Fields 0 and 2 without 1: one attachment.
    MailFields f{{"to", "support@example.org"}, {"subject", "Support Request:Varkon"}, {"attachment0", att},
                 {"attachment2", "/x"}};
    // Attachments are counted up from 0 and the first gap ends the list, so "/x" in field 2 is not
    // taken.
    EXPECT_EQ(MailAttachments(f), std::vector<std::string>{att});
    const std::vector<std::string> body{"line 1", "line 2"};
    // Each body line is preceded by a blank and no line break is added, which explains the blank
    // at the start.
    EXPECT_EQ(MailFieldsOf("a", "s", &body, nullptr).at("body"), " line 1 line 2");

    std::string eml;
    ASSERT_EQ(MapiSendMailList(f, fake, &eml), 0);
    // The send returns while the command may still be running, so the test polls for up to 200 *
    // 25 ms = 5 seconds.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(Slurp(record), "--subject\nSupport Request:Varkon\n--attach\n" + att + "\nsupport@example.org\n");
    // The fake's copy is read here, because the original message file disappears when the command
    // ends.
    const std::string message = Slurp(record + ".eml");
    // The message file lasts as long as the command, and no longer.
    for (int i = 0; i < 200 && fs::exists(eml); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_FALSE(fs::exists(eml)) << eml;
    EXPECT_NE(message.find("To: support@example.org\r\n"), std::string::npos);
    EXPECT_NE(message.find("filename=\"a.txt\""), std::string::npos);
    EXPECT_NE(message.find("YXR0YWNoZWQ="), std::string::npos);  // "attached"
    // A command that cannot start leaves no message file either.
    EXPECT_EQ(MapiSendMailList(f, (dir / "no-such-program").string(), &eml), 2);
    // The failed call wrote its path to eml as well, so this checks that second file.
    EXPECT_FALSE(fs::exists(eml));
}
