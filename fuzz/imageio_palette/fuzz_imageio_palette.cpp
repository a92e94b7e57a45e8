// Segmented palettes and the RLE indices behind them. Header: three palette byte lengths
// (one byte each) and the pixel count; then red, green, blue palette data and the fragment.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "imageio/palette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    size_t len[3] = {data[0] * 2u, data[1] * 2u, data[2] * 2u};
    const int64_t pixels = 1 + data[3] * 5;
    size_t at = 4;
    std::span<const uint8_t> pal[3];
    for (int c = 0; c < 3; ++c) {
        const size_t n = std::min(len[c], size - at);
        pal[c] = {data + at, n};
        at += n;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * 3);
    varkon::imageio::DecodeSegmentedPaletteBytes(pal[0], pal[1], pal[2], {data + at, size - at}, rgb, pixels,
                                                 [](const std::string&) {});
    return 0;
}
