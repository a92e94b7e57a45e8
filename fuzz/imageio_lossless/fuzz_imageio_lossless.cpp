// Lossless JPEG fragments: the decoder must stay inside its input and both buffers.
#include <cstdint>
#include <vector>

#include "imageio/lossless_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Buffers of a fixed size: frames larger than them are refused, smaller ones fit.
    static std::vector<int16_t> b16(1 << 18);
    static std::vector<uint8_t> b8(3 << 18);
    varkon::imageio::DecodeLosslessJpegBytes({data, size}, b16, b8, [](const std::string&) {});
    return 0;
}
