/*
 * Checks that a TempDir deletes its folder, including files and nested folders, when it goes out
 * of scope.
 */
#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(TempDir, RemovesItselfWithContent) {
    // Outlives the inner block, so the path can still be tested afterwards.
    std::filesystem::path kept;
    {
        varkon::testing::TempDir dir("tempdir-test");
        kept = dir.path();
        std::ofstream(dir / "a.txt") << "x";
        std::filesystem::create_directories(dir / "sub/deeper");
        EXPECT_TRUE(std::filesystem::exists(dir / "a.txt"));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}
