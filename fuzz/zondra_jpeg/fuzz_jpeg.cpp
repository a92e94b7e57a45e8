// Drives the 8-, 12- and 16-bit JPEG decoders with arbitrary bytes. The first byte chooses the
// decoder (low two bits: 8, 12, 16, or all three) and the room in the output buffer (next two
// bits), so that the check of the frame against the buffer is exercised as well.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zondra/codecs/jpeg_codec.h"

using namespace varkon::zondra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t sel = data[0];
    const uint8_t* in = data + 1;
    const uint32_t len = static_cast<uint32_t>(size - 1);
    static const size_t rooms[] = {1u << 20, 4096, 300, 2};
    const size_t room = rooms[(sel >> 2) & 3];
    std::vector<uint8_t> out(room);
    const int which = sel & 3;
    if (which == 0 || which == 3) (void)DecodeJpeg8(in, out.data(), len, room);
    if (which == 1 || which == 3) (void)DecodeJpeg12(in, reinterpret_cast<uint16_t*>(out.data()), len, room & ~size_t(1));
    if (which == 2 || which == 3) (void)DecodeJpeg16(in, reinterpret_cast<uint16_t*>(out.data()), len, room & ~size_t(1));
    (void)JpegStreamPrecision(in, len);
    return 0;
}
