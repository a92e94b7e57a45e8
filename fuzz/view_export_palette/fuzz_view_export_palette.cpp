// Palette lookup tables taken from their elements' bytes. Header: flags (bit 0 signed indices,
// bit 1 big endian), then the byte lengths of the red, green and blue descriptors and tables
// (one byte each, the tables' in units of 4 bytes); then those bytes in that order. Every index
// of a small range is looked up in each table.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/palette_lut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const bool signedIndex = data[0] & 1, bigEndian = data[0] & 2;
    size_t at = 7;
    auto take = [&](size_t want) {
        const size_t n = std::min(want, size - at);
        std::vector<uint8_t> v(data + at, data + at + n);
        at += n;
        return v;
    };
    std::array<std::vector<uint8_t>, 3> descriptors, tables;
    for (size_t c = 0; c < 3; ++c) descriptors[c] = take(data[1 + c]);
    for (size_t c = 0; c < 3; ++c) tables[c] = take(size_t(data[4 + c]) * 4);
    varkon::imageio::PaletteLut lut;
    std::string error;
    if (varkon::imageio::PaletteFromElements(descriptors, tables, signedIndex, bigEndian, lut, error)) {
        unsigned sum = 0;
        for (int c = 0; c < 3; ++c)
            for (int32_t i : {-65536, -32769, -1, 0, 1, 255, 32767, 32768, 65535, 65536, INT32_MIN, INT32_MAX})
                sum += lut.Colour(c, i);
        if (sum == 0xFFFFFFFFu) return 1;
    }
    return 0;
}
