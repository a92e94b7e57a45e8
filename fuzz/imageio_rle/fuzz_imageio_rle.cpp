// RLE fragments: the first byte picks the decoder (8-bit one or three planes, 16-bit) and the
// second the pixel count; the rest is the fragment.
#include <cstdint>
#include <vector>

#include "imageio/rle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] % 3;
    const int64_t pixels = 1 + data[1] * 37;
    std::span<const uint8_t> fragment(data + 2, size - 2);
    if (mode == 2) {
        std::vector<int16_t> b(static_cast<size_t>(pixels));
        varkon::imageio::DecodeRLE16Bytes(fragment, b, pixels);
    } else {
        std::vector<uint8_t> b(static_cast<size_t>(pixels) * (mode == 1 ? 3 : 1));
        varkon::imageio::DecodeRLE8Bytes(fragment, b, mode == 1 ? 3 : 1, pixels);
    }
    return 0;
}
