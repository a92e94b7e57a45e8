/*
 * Checks a registry kept in a text file whose path comes from the environment variable
 * VARKON_REGISTRY. Each test points that variable at a file in its own TempDir before the first
 * registry call and unsets it at the end, since the setting is shared by the whole process. Two of
 * the tests also compare the file's raw bytes, which pins the stored format as well as the round
 * trip.
 */
#include "platform/registry.h"

#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace varkon::platform;

TEST(Registry, LocalMachineStringsInTheStoreFile) {
    varkon::testing::TempDir dir;
    const std::string file = (dir / "sub" / "registry.ini").string();
    ::setenv("VARKON_REGISTRY", file.c_str(), 1);
    EXPECT_EQ(registryFilePath(), file);
    // Preset so that a failed read which cleared or changed its output would show.
    std::string text = "unchanged";
    EXPECT_FALSE(readLocalMachineString("\\software\\radev-azodu\\mendrel\\local", "ImageBox", text));
    EXPECT_EQ(text, "unchanged");
    ASSERT_TRUE(writeLocalMachineString("\\software\\radev-azodu\\mendrel\\local", "ImageBox", "/srv/box/"));
    // Other letter case, forward slashes and no leading separator still reach the same key, and
    // the value name ignores case too.
    EXPECT_TRUE(readLocalMachineString("SOFTWARE/Radev-Azodu/mendrel/local", "imagebox", text));
    EXPECT_EQ(text, "/srv/box/");
    EXPECT_FALSE(readLocalMachineString("\\software\\radev-azodu\\mendrel\\viewer", "ImageBox", text));
    EXPECT_FALSE(readLocalMachineString("\\software\\radev-azodu\\mendrel\\local", "Missing", text));
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "[HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\local]\r\nImageBox=/srv/box/\r\n");
    ::unsetenv("VARKON_REGISTRY");
}

TEST(Registry, SubKeysInFileOrder) {
    varkon::testing::TempDir dir;
    const std::string file = (dir / "registry.ini").string();
    ::setenv("VARKON_REGISTRY", file.c_str(), 1);
    // The file does not exist yet: the key counts as absent and the list is empty.
    EXPECT_FALSE(localMachineKeyExists("Software\\TLA"));
    EXPECT_TRUE(listLocalMachineSubKeys("Software\\TLA").empty());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the calls below read it.
    std::ofstream(file, std::ios::binary) << "[HKEY_LOCAL_MACHINE\\Software\\TLA\\Viewer B\\2.0]\r\nFolder=/b\r\n"
                                             "[HKEY_LOCAL_MACHINE\\Software\\TLAX\\Other]\r\n"
                                             "[HKEY_LOCAL_MACHINE\\Software\\TLA\\Generator]\r\n"
                                             "[hkey_local_machine\\software\\tla\\VIEWER b\\1.0]\r\n"
                                             "[HKEY_LOCAL_MACHINE\\Software\\TLA\\Viewer A]\r\n"
                                             "[HKEY_LOCAL_MACHINE\\Software\\TLA]\r\nx=1\r\n";
    // Subkeys that exist only through keys below them count; each is listed once, as first
    // spelled; a key whose name merely begins the same is no subkey.
    EXPECT_EQ(listLocalMachineSubKeys("\\Software\\TLA"), (std::vector<std::string>{"Viewer B", "Generator", "Viewer A"}));
    // Both spellings of the parent feed one list, and 2.0 stays ahead of 1.0 because nothing is
    // sorted.
    EXPECT_EQ(listLocalMachineSubKeys("software/tla/viewer b/"), (std::vector<std::string>{"2.0", "1.0"}));
    EXPECT_TRUE(listLocalMachineSubKeys("Software\\TLA\\Viewer A").empty());
    EXPECT_TRUE(localMachineKeyExists("Software\\TLA\\viewer b"));
    // Software has no section of its own and exists only through the keys below it, while TL is
    // just the beginning of a name.
    EXPECT_TRUE(localMachineKeyExists("Software"));
    EXPECT_FALSE(localMachineKeyExists("Software\\TL"));
    ::unsetenv("VARKON_REGISTRY");
}

// Values the one-line store cannot hold as they are (a folder named with a line break, blanks at
// the ends, a leading quote) come back byte for byte; ordinary values are stored as they are, so
// that a reader of the plain file reads them unchanged.
TEST(Registry, EveryValueComesBackAsWritten) {
    varkon::testing::TempDir dir;
    const std::string file = (dir / "registry.ini").string();
    ::setenv("VARKON_REGISTRY", file.c_str(), 1);
    const std::string key = "\\software\\radev-azodu\\mendrel\\local";
    // One entry is a backslash followed by the letter n, which must not come back as a line break.
    const std::string values[] = {"/home/a\nb/Varkon/", "/srv/x\r\n/", " lead", "trail\t", "\"quoted\"",
                                  "C:\\Varkon\\", "0\\", "a \"b\" c", "\\n", "", "\xC4rzte/\xE9"};
    for (const std::string& v : values) {
        ASSERT_TRUE(writeLocalMachineString(key, "path", v));
        std::string back;
        EXPECT_TRUE(readLocalMachineString(key, "path", back));
        EXPECT_EQ(back, v);
    }
    ASSERT_TRUE(writeLocalMachineString(key, "path", "/home/a b/Varkon/"));
    ASSERT_TRUE(writeLocalMachineString(key, "box", "/home/a\nb/"));
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Twelve writes to path leave a single line, and only the value with the line break is quoted
    // and escaped.
    EXPECT_EQ(all, "[HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\local]\r\npath=/home/a b/Varkon/\r\n"
                   "box=\"/home/a\\nb/\"\r\n");
    ::unsetenv("VARKON_REGISTRY");
}
