#include "platform/ini.h"
#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using varkon::platform::IniFile;

static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(IniFile, ReadsAnyLineEndCaseInsensitivelyAndKeepsOrder) {
    IniFile ini;
    ini.loadFromText("; head\r\n[LocalVariables]\r\nAETitle = VARKON \nPort=104\r[Other]\nx=\xA7y\n");
    EXPECT_EQ(ini.readString("localvariables", "aetitle"), "VARKON");
    EXPECT_EQ(ini.readInteger("LOCALVARIABLES", "PORT", 0), 104);
    EXPECT_EQ(ini.readString("other", "X"), "\xA7y");
    EXPECT_EQ(ini.readString("other", "missing", "def"), "def");
    EXPECT_EQ(ini.sections(), (std::vector<std::string>{"LocalVariables", "Other"}));
    ini.writeString("Other", "a", "1");
    ini.writeString("LocalVariables", "port", "105");
    ini.writeString("New", "k", "v");
    EXPECT_EQ(ini.toText(),
              "; head\r\n[LocalVariables]\r\nAETitle=VARKON\r\nPort=105\r\n[Other]\r\nx=\xA7y\r\na=1\r\n[New]\r\nk=v\r\n");
}

TEST(IniFile, TypedValuesAndDeletion) {
    IniFile ini;
    ini.writeBool("S", "on", true);
    ini.writeFloat("S", "f", 0.25);
    ini.writeString("S", "multi", "a\r\nb");
    EXPECT_EQ(ini.readString("S", "on"), "1");
    EXPECT_TRUE(ini.readBool("S", "on", false));
    EXPECT_FALSE(ini.readBool("S", "f", false));  // not an integer: default
    EXPECT_DOUBLE_EQ(ini.readFloat("S", "f", 0), 0.25);
    EXPECT_EQ(ini.readString("S", "multi"), "a  b");
    EXPECT_TRUE(ini.deleteKey("s", "ON"));
    EXPECT_FALSE(ini.valueExists("S", "on"));
    EXPECT_TRUE(ini.eraseSection("S"));
    EXPECT_FALSE(ini.sectionExists("S"));
}

TEST(IniFile, SavesWholeOrNotAtAll) {
    varkon::testing::TempDir dir;
    auto path = dir / "Varkon.INI";
    {
        IniFile ini(path.string(), /*autoSave=*/true);
        EXPECT_TRUE(ini.writeString("A", "k", "v"));
    }
    EXPECT_EQ(slurp(path), "[A]\r\nk=v\r\n");
    IniFile again(path.string());
    EXPECT_EQ(again.readString("a", "K"), "v");
    // An unwritable folder: the save fails and the old file stays as it was.
    chmod(dir.path().c_str(), 0500);
    if (geteuid() != 0) {
        again.writeString("A", "k", "changed");
        EXPECT_FALSE(again.save());
        EXPECT_EQ(slurp(path), "[A]\r\nk=v\r\n");
    }
    chmod(dir.path().c_str(), 0700);
    IniFile nowhere((dir / "missing/sub/x.ini").string());
    nowhere.writeString("A", "k", "v");
    EXPECT_FALSE(nowhere.save());
}

// Editors put a UTF-8 byte-order mark before the first section; it is no part of the section
// name, and writing the file back keeps one section of that name.
TEST(IniFile, ByteOrderMarkBeforeTheFirstSection) {
    varkon::testing::TempDir dir;
    const auto path = dir / "Login.INI";
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF[SETTINGS]\r\nLoginRequired=1\r\nUserPath=/u/\r\n";
    IniFile ini(path.string());
    EXPECT_TRUE(ini.readBool("SETTINGS", "LoginRequired", false));
    EXPECT_EQ(ini.readString("settings", "UserPath"), "/u/");
    ini.writeString("SETTINGS", "LastUserLoggedIn", "anna");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(slurp(path), "[SETTINGS]\r\nLoginRequired=1\r\nUserPath=/u/\r\nLastUserLoggedIn=anna\r\n");
    // Only a mark at the very start is passed over.
    IniFile later;
    later.loadFromText("[A]\r\n\xEF\xBB\xBFk=v\r\n");
    EXPECT_FALSE(later.valueExists("A", "k"));
}

// A save replaces the file: the new one keeps the old one's mode, and a private store is owner-only
// whatever mode it had before.
TEST(IniFile, SaveKeepsTheModeAndPrivateStoresAreOwnerOnly) {
    varkon::testing::TempDir dir;
    const auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    const auto kept = dir / "kept.ini";
    std::ofstream(kept) << "[A]\r\n";
    chmod(kept.c_str(), 0640);
    IniFile a(kept.string());
    a.writeString("A", "k", "v");
    ASSERT_TRUE(a.save());
    EXPECT_EQ(mode(kept), 0640u);

    for (const bool existed : {false, true}) {
        const auto priv = dir / (existed ? "old.ini" : "new.ini");
        if (existed) {
            std::ofstream(priv) << "[A]\r\n";
            chmod(priv.c_str(), 0666);
        }
        IniFile p(priv.string());
        p.setPrivate(true);
        p.writeString("A", "k", "v");
        ASSERT_TRUE(p.save());
        EXPECT_EQ(mode(priv), 0600u) << priv;
    }
}
