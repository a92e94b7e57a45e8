// Palette lookup tables made from the bytes of their descriptors and table data.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "imageio/palette_lut.h"

namespace varkon::imageio {
namespace {

TEST(PaletteLut, TablesFromTheirElements) {
    using Bytes = std::vector<uint8_t>;
    // Splits each word into low and high byte, so le({4, 0xFFFE, 16}) is the six bytes 04 00 FE FF
    // 10 00.
    auto le = [](std::initializer_list<int> words) {
        Bytes b;
        for (int w : words) b.push_back(uint8_t(w & 0xFF)), b.push_back(uint8_t((w >> 8) & 0xFF));
        return b;
    };
    // A descriptor holds the entry count, the first mapped index and the bits per entry. Taken as
    // signed, 0xFFFE is -2: index -1 finds the second entry, 0x2000, and its high byte 0x20 is the
    // colour, while -5 and 300 are clamped to the first and last entries. Taken as unsigned it is
    // 65534, so index 65535 finds that second entry. In the packed big endian row the bytes 2, 1,
    // 4, 3 are swapped within their words, giving colours 1, 2, 3, 4.
    const struct {
        const char* what;
        Bytes descriptor, data;
        bool signedIndex, bigEndian;
        std::vector<std::pair<int, int>> lookups;  // index -> colour
    } table[] = {
        {"signed first mapped", le({4, 0xFFFE, 16}), le({0x1000, 0x2000, 0x3000, 0x4000}), true, false,
         {{-5, 0x10}, {-2, 0x10}, {-1, 0x20}, {1, 0x40}, {300, 0x40}}},
        {"unsigned 0xFFFE", le({4, 0xFFFE, 16}), le({0x1000, 0x2000, 0x3000, 0x4000}), false, false,
         {{0, 0x10}, {65534, 0x10}, {65535, 0x20}}},
        {"count 0 is 65536, table cut short", le({0, 0, 16}), le({0x1100, 0x2200, 0x3300}), false, false,
         {{0, 0x11}, {2, 0x33}, {60000, 0x33}}},
        {"8 bits, one per word, low byte", le({3, 0, 8}), le({0x11, 0x22, 0x33}), false, false,
         {{0, 0x11}, {1, 0x22}, {2, 0x33}}},
        {"8 bits, one per word, high byte", le({3, 0, 8}), le({0x1100, 0x2200, 0x3300}), false, false,
         {{0, 0x11}, {2, 0x33}}},
        {"8 bits packed", le({4, 0, 8}), Bytes{1, 2, 3, 4}, false, false, {{0, 1}, {1, 2}, {3, 4}}},
        {"big endian words", Bytes{0, 2, 0, 1, 0, 16}, Bytes{0x12, 0x34, 0x56, 0x78}, false, true,
         {{0, 0x12}, {1, 0x12}, {2, 0x56}}},
        {"big endian packed", Bytes{0, 4, 0, 0, 0, 8}, Bytes{2, 1, 4, 3}, false, true, {{0, 1}, {1, 2}, {3, 4}}},
    };
    for (const auto& t : table) {
        PaletteLut lut;
        std::string error;
        ASSERT_TRUE(PaletteFromElements({t.descriptor, t.descriptor, t.descriptor}, {t.data, t.data, t.data},
                                                   t.signedIndex, t.bigEndian, lut, error))
            << t.what << ": " << error;
        // The same data feeds the three channels, so they must agree.
        for (const auto& [index, colour] : t.lookups)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(lut.Colour(c, index), colour) << t.what << " index " << index;
    }
    // A short descriptor or a table without entries is refused with its reason.
    PaletteLut lut;
    std::string error;
    const Bytes good = le({2, 0, 16}), data = le({1, 2});
    // Four bytes where a descriptor needs six; the error has to name the channel at fault.
    EXPECT_FALSE(PaletteFromElements({good, le({2, 0}), good}, {data, data, data}, false, false, lut, error));
    EXPECT_NE(error.find("green"), std::string::npos) << error;
    EXPECT_FALSE(PaletteFromElements({good, good, good}, {data, data, Bytes{}}, false, false, lut, error));
    EXPECT_NE(error.find("blue"), std::string::npos) << error;
}

}  // namespace
}  // namespace varkon::imageio
