/*
 * Checks splitting text into lines, then writes a small file, compares its raw bytes and reads it
 * back through the same module. The byte 0xA7 has to pass through both ways unconverted.
 */
#include "platform/text_lines.h"

#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace varkon::platform;

TEST(TextLines, EveryLineEndAndAtomicWrite) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"\n", {""}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(splitTextLines(text), lines) << text;

    varkon::testing::TempDir dir;
    const std::string p = (dir / "page.htm").string();
    ASSERT_TRUE(writeTextLines(p, {"x", "\xA7"}, "\r\n"));
    std::ifstream in(p, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "x\r\n\xA7\r\n");
    std::vector<std::string> back;
    ASSERT_TRUE(readTextLines(p, back));
    EXPECT_EQ(back, (std::vector<std::string>{"x", "\xA7"}));
    EXPECT_FALSE(readTextLines((dir / "missing").string(), back));
    // The parent folder is absent, so the write has to report failure.
    EXPECT_FALSE(writeTextLines((dir / "no" / "dir" / "f").string(), {"x"}));
    // Only page.htm may remain: neither the successful write nor the failed one leaves a temporary
    // file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
