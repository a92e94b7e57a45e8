/*
 * Unpacks two kinds of delta-coded 16-bit pixel data into buffers the caller supplies. For each
 * kind, a stream entry point loads the compressed bytes into memory and hands them to a "Bytes"
 * function that checks sizes and decodes. Both decoders carry one running 16-bit value that a code
 * either adjusts or replaces, so decoding must start at the first byte and go in order. A false
 * result can still leave partly decoded pixels in the buffer.
 */
#include "imageio/ge_decoders.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace varkon::imageio {

// Walks the output row by row while the input position runs straight on, since rows have no
// separators in the data. On early end of input it returns false; pixels already written stay, and
// the later ones keep what the buffer held.
bool DecodeGEGenesisBytes(std::span<const uint8_t> data, std::span<const uint8_t> lineTable,
                          std::span<int16_t> buffer, int columns, int rows, const Notifier& notifier) {
    // Must come before the casts below, where a negative size would turn into a huge one.
    if (columns <= 0 || rows <= 0) return false;
    const size_t capacity = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    if (buffer.size() < capacity) return false;
    const bool withTable = !lineTable.empty();
    if (withTable && lineTable.size() < 4 * static_cast<size_t>(rows)) return false;
    auto* out = reinterpret_cast<uint16_t*>(buffer.data());
    size_t in = 0;
    const size_t n = data.size();
    // Declared outside the row loop because the first code of a row is a delta from the last pixel
    // stored in the row before; resetting it per row would break the decoding.
    uint16_t value = 0;
    for (int row = 0; row < rows; ++row) {
        uint16_t* line = out + static_cast<size_t>(row) * static_cast<size_t>(columns);
        int first = 0, length = columns;
        if (withTable) {
            const uint8_t* e = lineTable.data() + 4 * static_cast<size_t>(row);
            // Big-endian pairs, first column then pixel count; the signed cast makes values from
            // 0x8000 up negative, and the clamp turns them into 0.
            first = static_cast<int16_t>((e[0] << 8) | e[1]);
            length = static_cast<int16_t>((e[2] << 8) | e[3]);
            // An entry that does not fit its row is cut to the row.
            first = std::clamp(first, 0, columns);
            length = std::clamp(length, 0, columns - first);
        }
        // Columns outside the stored span use no input and become 0, without touching the running
        // value.
        std::fill(line, line + first, 0);
        for (int x = first; x < first + length; ++x) {
            if (in >= n) {
                notify(notifier, "Error with GE Genesis compression.");
                return false;
            }
            const uint8_t b = data[in++];
            if (b < 0x40) {
                value = static_cast<uint16_t>(value + b);
            } else if (b < 0x80) {
                // 0x40 to 0x7F stand for -64 to -1: the sign is in bit 6, so 0x7F gives 127 - 128
                // = -1.
                value = static_cast<uint16_t>(value + (b - 128));
            } else if (b < 0xC0) {
                if (in >= n) {
                    notify(notifier, "Error with GE Genesis compression.");
                    return false;
                }
                int d = ((b & 0x3F) << 8) | data[in++];
                // Sign-extends the 14-bit delta: bytes 0xBF 0xFE give 0x3FFE = 16382, less 16384
                // is -2.
                if (b & 0x20) d -= 16384;
                value = static_cast<uint16_t>(value + d);
            } else {
                if (in + 2 > n) {
                    notify(notifier, "Error with GE Genesis compression.");
                    return false;
                }
                // The marker byte's low bits are ignored; the next two bytes replace the running
                // value outright.
                value = static_cast<uint16_t>((data[in] << 8) | data[in + 1]);
                in += 2;
            }
            line[x] = value;
        }
        std::fill(line + first + length, line + columns, 0);
    }
    return true;
}

bool DecodeGEGenesis(std::istream& file, std::span<int16_t> buffer, int64_t dataOffset, int columns, int rows,
                     int64_t lineTableOffset, const Notifier& notifier) {
    if (columns <= 0 || rows <= 0) return false;
    const int64_t size = streamSize(file);
    // A value takes at most three bytes.
    const int64_t most = 3 * static_cast<int64_t>(columns) * rows;
    std::vector<uint8_t> data = readBlockClamped(file, dataOffset, std::min(most, size - dataOffset));
    std::vector<uint8_t> table;
    // Offset 0 means no table; the empty vector then makes each row full width.
    if (lineTableOffset != 0) table = readBlock(file, lineTableOffset, 4 * static_cast<int64_t>(rows));
    return DecodeGEGenesisBytes(data, table, buffer, columns, rows, notifier);
}

namespace {

inline uint32_t u32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Decodes into out[0 .. count); returns false when the stream ends or a run overshoots first.
bool deltaRun(std::span<const uint8_t> s, int type, uint16_t* out, size_t count) {
    const size_t n = s.size();
    // Types 2 and 4 have a longer header, so their codes start at byte 20 instead of 8.
    size_t in = (type == 2 || type == 4) ? 20 : 8;
    if (in + 2 > n) return false;
    uint16_t prev = static_cast<uint16_t>(s[in] | (s[in + 1] << 8));
    in += 2;
    size_t k = 0;
    // Written without a check: count must be at least 1, which the caller ensures by refusing a
    // declared count of 0 or less.
    out[k++] = prev;
    const bool nibbles = (type == 3 || type == 4);
    // For types 3 and 4 the byte -64 introduces packed nibbles, so it must not be taken as a delta
    // here.
    const int lowest = nibbles ? -63 : -64;
    while (k < count) {
        if (in >= n) return false;
        const int c = static_cast<int8_t>(s[in]);
        if (c >= lowest && c <= 63) {
            prev = static_cast<uint16_t>(prev + c);
            out[k++] = prev;
            in += 1;
        } else if (c == 127) {
            if (in + 3 > n) return false;
            // High byte first, unlike the little-endian starting value.
            prev = static_cast<uint16_t>((s[in + 1] << 8) | s[in + 2]);
            out[k++] = prev;
            in += 3;
        } else if (c == -128) {
            if (in + 2 > n) return false;
            const size_t run = s[in + 1];
            // Checked before the fill, so a run that is too long writes nothing.
            if (k + run > count) return false;
            std::fill(out + k, out + k + run, prev);
            k += run;
            in += 2;
        } else if (c == -64) {  // nibble deltas, types 3 and 4 only
            if (in + 2 > n) return false;
            const size_t m = s[in + 1];
            const size_t bytes = m / 2;
            if (in + 2 + bytes > n) return false;
            if (k + m > count) return false;
            size_t w = k;
            for (size_t b = 0; b < bytes; ++b) {
                const uint8_t v = s[in + 2 + b];
                int hi = v >> 4, lo = v & 0x0F;
                // Each nibble is a signed 4-bit delta, high one first: 0xF2 means -1, then +2.
                if (hi > 7) hi -= 16;
                if (lo > 7) lo -= 16;
                prev = static_cast<uint16_t>(prev + hi);
                out[w++] = prev;
                prev = static_cast<uint16_t>(prev + lo);
                out[w++] = prev;
            }
            k += m;  // an odd count is counted in full
            in += 2 + bytes;
        } else {
            if (in + 2 > n) return false;
            // Flipping bit 6 leaves the signed high byte of the delta: 0x41 0x2C gives 1 * 256 +
            // 44 = 300, and 0xBF 0xFF gives -1 * 256 + 255 = -1.
            const int d = (c ^ 0x40) * 256 + s[in + 1];
            prev = static_cast<uint16_t>(prev + d);
            out[k++] = prev;
            in += 2;
        }
    }
    return true;
}

}  // namespace

bool DecodeDeltaRun16Bytes(std::span<const uint8_t> stream, std::span<uint8_t> buffer, int frameIndex,
                           int64_t byteCount) {
    if (stream.size() < 8 || byteCount <= 0 || frameIndex < 0) return false;
    // Read as signed, so a count with the top bit set is negative and refused below.
    const int64_t declared = static_cast<int32_t>(u32le(stream.data()));
    const uint32_t type = u32le(stream.data() + 4);
    if (declared <= 0 || type < 1 || type > 4) return false;
    const size_t bytes = static_cast<size_t>(std::min<int64_t>(byteCount, static_cast<int64_t>(buffer.size())));
    // The stream holds exactly one frame here, so frameIndex plays no part.
    if (declared * 2 == byteCount) {
        if (buffer.size() < static_cast<size_t>(byteCount)) return false;
        std::vector<uint16_t> values(static_cast<size_t>(declared));
        // Decode in place of the buffer's own values so that unreached ones keep them.
        std::memcpy(values.data(), buffer.data(), values.size() * 2);
        bool ok = deltaRun(stream, static_cast<int>(type), values.data(), values.size());
        std::memcpy(buffer.data(), values.data(), values.size() * 2);
        return ok;
    }
    // No stream can give more than 255 values for every two of its bytes.
    const int64_t possible = 128 * static_cast<int64_t>(stream.size()) + 2;
    // Ties the allocation to the bytes really present, whatever count the header declares.
    const size_t count = static_cast<size_t>(std::min(declared, possible));
    std::vector<uint16_t> all(count, 0);
    bool ok = deltaRun(stream, static_cast<int>(type), all.data(), count);
    // All frames share one stream, so it is decoded from the start and one frame cut out: with
    // byteCount 8 and 8 values declared, frame 1 is bytes 8 to 15 of 16.
    const uint64_t from = static_cast<uint64_t>(frameIndex) * static_cast<uint64_t>(byteCount);
    const uint64_t have = static_cast<uint64_t>(count) * 2;
    if (from >= have) return false;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(bytes, have - from));
    std::memcpy(buffer.data(), reinterpret_cast<const uint8_t*>(all.data()) + from, take);
    // True needs both the whole stream decoded and a full frame copied; a short buffer or last
    // frame is filled as far as it goes.
    return ok && take == static_cast<size_t>(byteCount);
}

bool DecodeDeltaRun16(std::istream& file, std::span<uint8_t> buffer, int64_t dataSize, int frameIndex,
                      int64_t byteCount) {
    // tellg gives -1 on a stream left in a failed state by an earlier read, so the state is reset
    // first.
    file.clear();
    const auto here = file.tellg();
    if (here == std::streampos(-1)) throw ImageIOError("cannot tell the position in the image file");
    std::vector<uint8_t> stream = readBlock(file, static_cast<int64_t>(here), dataSize);
    return DecodeDeltaRun16Bytes(stream, buffer, frameIndex, byteCount);
}

}  // namespace varkon::imageio
