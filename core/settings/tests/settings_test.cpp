// The settings file: every key read and written back, the rules for passwords, radio groups,
// sizes and the keys that are only read or only written, and what is kept untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/scrambler/scrambler.h"
#include "core/settings/settings.h"
#include "platform/ini.h"
#include "platform/testing/tempdir.h"

using namespace varkon;
using namespace varkon::browser;

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
void Spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
const std::string kData = VARKON_SOURCE_DIR "/browser/tests/data/";

TSettingsContext Context() {
    TSettingsContext c;
    c.ScreenWidth = 1280;
    c.ScreenHeight = 1024;
    c.PatientPanelWidthDefault = 330;
    c.PreviewPanelHeightDefault = 150;
    c.NeroCmdExists = [](const std::string&) { return false; };
    return c;
}

}  // namespace

// A hand-edited file goes through reading and writing into the golden file: comments, unknown
// keys and sections, and read-only keys stay; the edge values are mended as the reader takes
// them; every written key appears in the writer's order. The golden file read again writes
// itself unchanged.
TEST(BrowserSettings, GoldenRoundTripOverTheEdgeTable) {
    varkon::testing::TempDir dir("settings");
    const std::string path = (dir / "Varkon.INI").string();
    std::filesystem::copy_file(kData + "edge_settings.ini", path);

    TBrowserSettings s;
    std::vector<std::string> logged;
    TSettingsContext ctx = Context();
    ctx.Log = [&](const std::string& src, const std::string& text) { logged.push_back(src + "/" + text); };
    ASSERT_TRUE(ReadBrowserSettings(path, s, ctx));

    EXPECT_EQ(s.CompressionType, 1);                 // 7 checks the first button
    EXPECT_EQ(s.ArchiveIndexes, std::vector<int>{1});  // 1\3: no backslash after 3
    EXPECT_EQ(s.BrowserFormWidth, 800);              // as left; the window keeps its own smallest size
    EXPECT_EQ(s.BrowserFormHeight, 650);
    EXPECT_FALSE(s.BrowserFormMaximized);
    EXPECT_EQ(s.ViewerFormWidth, 1280);              // screen size defaults
    EXPECT_EQ(s.PatientPanelWidth, 330);
    EXPECT_EQ(s.PopServerPassword, "plainpw");       // unmarked: plain text
    EXPECT_EQ(s.EncryptionPassword, "exportpw");
    EXPECT_FALSE(s.UseDCMTKStore);                   // one association wins
    EXPECT_FALSE(s.UseNeroCMD);                      // no NeroCMD there
    EXPECT_EQ(s.ImageRetrieveType, 2);
    EXPECT_EQ(s.ImageSplitMode, 0);                  // 9 checks nothing
    EXPECT_EQ(s.BrowserTableSortDirection, 1);
    EXPECT_EQ(s.InstitutionInformation, "Clinic A");  // defaults to the institution
    EXPECT_TRUE(s.NoColorDepthCheck);
    EXPECT_TRUE(s.DebugInfo);
    EXPECT_EQ(s.AdminPassword, "admin");
    EXPECT_EQ(s.OrexImagePath, "/scans");
    EXPECT_EQ(s.DICOMLogLevel, 3);
    EXPECT_EQ(s.TableColumnWidth[2], 250);
    EXPECT_EQ(logged.front(), "INI Process/Export settings read successfully ");
    EXPECT_EQ(logged.size(), 7u);

    // The program writes from its globals: the install path it runs from.
    s.InstallPath = "/opt/varkon/";
    s.StoreAET = "OLVETSERVER";
    s.StorePort = "11112";
    ASSERT_TRUE(SaveBrowserSettings(path, s));
    const std::string written = Slurp(path);
    EXPECT_EQ(written, Slurp(kData + "edge_settings.golden.ini"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Stored passwords carry the marker and decode to what was read.
    const platform::IniFile back(path);
    const std::string stored = back.readString("MailSettings", "PopServerPassword");
    ASSERT_EQ(stored.rfind("<ENC>", 0), 0u);
    EXPECT_EQ(core::DecodeStoredPassword(stored, 0xB47E), "plainpw");

    // The golden file reads and writes itself unchanged (the written-only keys come from the
    // program's globals again).
    TBrowserSettings again;
    ASSERT_TRUE(ReadBrowserSettings(path, again, Context()));
    EXPECT_EQ(again.StoreAET, "");
    again.InstallPath = s.InstallPath;
    again.StoreAET = s.StoreAET;
    again.StorePort = s.StorePort;
    ASSERT_TRUE(SaveBrowserSettings(path, again));
    EXPECT_EQ(Slurp(path), written);
}

// A missing file gives every default; written out, each written key carries its default.
TEST(BrowserSettings, MissingFileGivesDefaultsAndEveryWrittenKey) {
    varkon::testing::TempDir dir("settings");
    const std::string path = (dir / "Varkon.INI").string();
    TBrowserSettings s;
    s.BrowserMaxStudies = 1;
    ASSERT_TRUE(ReadBrowserSettings(path, s, Context()));
    EXPECT_EQ(s.BrowserMaxStudies, 10000);
    EXPECT_EQ(s.PopServerPassword, "MintyLantern");
    EXPECT_EQ(s.HeaderSummaryGroup[1], 50);
    EXPECT_EQ(s.HeaderSummaryElement[1], 16384);
    EXPECT_EQ(s.ImageSplitMode, 3);
    ASSERT_TRUE(SaveBrowserSettings(path, s));
    const platform::IniFile ini(path);
    // Read-only keys are never written, written-only keys always.
    for (const char* key : {"NoColorDepthCheck", "AdminPassword", "OlvetNucPath", "LoginPwd"})
        EXPECT_FALSE(ini.valueExists("CustomSettings", key)) << key;
    EXPECT_FALSE(ini.valueExists("AdditionalSettings", "DebugInfo"));
    EXPECT_FALSE(ini.sectionExists("OrexScannerInterface"));
    EXPECT_TRUE(ini.valueExists("CustomSettings", "AutoTileViews"));
    EXPECT_TRUE(ini.valueExists("LocalVariables", "InstallPath"));
    EXPECT_EQ(ini.readString("AdditionalSettings", "ImageSplitMode"), "3");
    EXPECT_EQ(ini.readString("CDBurnSettings", "ShowMediaContent"), "0");
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"LocalVariables", "ExportSettings", "CustomSettings",
                                                         "PrintSettings", "CDBurnSettings", "TwainSettings",
                                                         "MailSettings", "AdditionalSettings"}));
}

// A file that cannot be read is reported, and the caller then leaves it as it is.
TEST(BrowserSettings, UnreadableFileFailsTheRead) {
    varkon::testing::TempDir dir("settings");
    const std::string path = (dir / "Varkon.INI").string();
    std::filesystem::create_directory(path);
    TBrowserSettings s;
    EXPECT_FALSE(ReadBrowserSettings(path, s, Context()));
}

// Lite mode has no export dialogs: their keys keep the record's values; the first-run choice
// of language wins over the file's.
TEST(BrowserSettings, DialogsAndFirstRunLanguage) {
    platform::IniFile ini;
    ini.loadFromText("[ExportSettings]\nUseJpegCompression=1\nBurnLibrary=2\n[CustomSettings]\nLanguageIndex=4\n");
    TBrowserSettings s;
    TSettingsContext ctx = Context();
    ctx.DialogsExist = false;
    ctx.LanguageIndexFromFirstRun = 1;
    ReadBrowserSettings(ini, s, ctx);
    EXPECT_FALSE(s.UseJpegCompression);
    EXPECT_EQ(s.BurnLibrary, 2);
    EXPECT_EQ(s.LanguageIndex, 1);
    ctx.DialogsExist = true;
    ctx.LanguageIndexFromFirstRun = -1;
    ReadBrowserSettings(ini, s, ctx);
    EXPECT_TRUE(s.UseJpegCompression);
    EXPECT_EQ(s.LanguageIndex, 4);
}

TEST(BrowserSettings, ArchiveIndexesAndFileName) {
    EXPECT_EQ(ParseArchiveIndexes("0\\2\\"), (std::vector<int>{0, 2}));
    EXPECT_EQ(ParseArchiveIndexes("1\\3"), (std::vector<int>{1}));
    EXPECT_EQ(ParseArchiveIndexes("x\\\\5\\"), (std::vector<int>{5}));
    EXPECT_EQ(FormatArchiveIndexes({0, 2}), "0\\2\\");
    varkon::testing::TempDir dir("settings");
    EXPECT_EQ(SettingsFilePath(dir.str(), "/opt/x/varkon"), dir.str() + "/Varkon.INI");
    Spit((dir / "VARKON.ini").string(), "");
    EXPECT_EQ(SettingsFilePath(dir.str(), "/opt/x/varkon"), dir.str() + "/VARKON.ini");
}

TEST(BrowserSettings, LoginFileWrittenOnceThenRead) {
    varkon::testing::TempDir dir("settings");
    const std::string folder = dir.str() + "/";
    TLoginSettings l = ReadLoginSettings(folder);
    EXPECT_EQ(l.UserPath, folder + "Users/");
    const std::string first = Slurp(folder + "Login.INI");
    EXPECT_EQ(first, "[SETTINGS]\r\nLoginRequired=0\r\nUserPath=" + folder + "Users/\r\nLastUserLoggedIn=Default\r\n");
    ASSERT_TRUE(WriteLastUserLoggedIn(folder, "Anna"));
    EXPECT_EQ(ReadLoginSettings(folder).LastUserLoggedIn, "Anna");
}
