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
    std::string text = "unchanged";
    EXPECT_FALSE(readLocalMachineString("\\software\\radev-azodu\\mendrel\\local", "ImageBox", text));
    EXPECT_EQ(text, "unchanged");
    ASSERT_TRUE(writeLocalMachineString("\\software\\radev-azodu\\mendrel\\local", "ImageBox", "/srv/box/"));
    EXPECT_TRUE(readLocalMachineString("SOFTWARE/Radev-Azodu/mendrel/local", "imagebox", text));
    EXPECT_EQ(text, "/srv/box/");
    EXPECT_FALSE(readLocalMachineString("\\software\\radev-azodu\\mendrel\\viewer", "ImageBox", text));
    EXPECT_FALSE(readLocalMachineString("\\software\\radev-azodu\\mendrel\\local", "Missing", text));
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "[HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\local]\r\nImageBox=/srv/box/\r\n");
    ::unsetenv("VARKON_REGISTRY");
}
