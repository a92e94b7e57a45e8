// GE Genesis and delta-run streams. First byte: decoder and shape; then the stream (for GE with
// a line table: the table of 4 bytes a row first).
#include <cstdint>
#include <vector>

#include "imageio/ge_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int mode = data[0] % 3;
    const int columns = 1 + data[1] % 64, rows = 1 + data[2] % 64;
    std::span<const uint8_t> rest(data + 3, size - 3);
    std::vector<int16_t> b(static_cast<size_t>(columns) * rows);
    if (mode == 0) {
        varkon::imageio::DecodeGEGenesisBytes(rest, {}, b, columns, rows);
    } else if (mode == 1) {
        const size_t table = 4 * static_cast<size_t>(rows);
        if (rest.size() < table) return 0;
        varkon::imageio::DecodeGEGenesisBytes(rest.subspan(table), rest.first(table), b, columns, rows);
    } else {
        std::vector<uint8_t> frame(static_cast<size_t>(columns) * rows * 2);
        varkon::imageio::DecodeDeltaRun16Bytes(rest, frame, data[2] % 4, static_cast<int64_t>(frame.size()));
    }
    return 0;
}
