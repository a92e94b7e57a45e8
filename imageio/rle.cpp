/*
 * Decodes RLE fragments into 8-bit, interleaved RGB or 16-bit pixels. The entry points take
 * segment offsets from the header, then pass them with the data to rle8 or rle16, which check the
 * buffer and run UnpackBits once per segment. The memory and stream versions share these two
 * decoders and differ in where the table and data come from.
 */
#include "imageio/rle.h"

#include <cstring>
#include <vector>

namespace varkon::imageio {

uint32_t RleSegmentOffset(std::span<const uint8_t> fragment, int k) {
    // The first four bytes of the header hold the segment count, so entry k starts at byte 4k:
    // segment 1 is read from bytes 4 to 7.
    const size_t at = 4 * static_cast<size_t>(k);
    if (k < 1 || k > 15 || fragment.size() < at + 4) return 0;
    return static_cast<uint32_t>(fragment[at]) | (static_cast<uint32_t>(fragment[at + 1]) << 8) |
           (static_cast<uint32_t>(fragment[at + 2]) << 16) | (static_cast<uint32_t>(fragment[at + 3]) << 24);
}

namespace {

bool rle8(std::span<const uint8_t> data, const uint32_t* offsets, std::span<uint8_t> buffer, int segmentCount,
          int64_t pixelCount) {
    if (pixelCount <= 0) return false;
    // A segment count other than 3 is decoded as a single plane from the first segment.
    const int planes = segmentCount == 3 ? 3 : 1;
    const size_t count = static_cast<size_t>(pixelCount);
    // Division keeps the size test from overflowing for a large pixel count.
    if (buffer.size() / static_cast<size_t>(planes) < count) return false;
    if (planes == 1) {
        UnpackBits(data, offsets[0], count, [&](size_t k, uint8_t b) { buffer[k] = b; });
        return true;
    }
    // Planes are decoded apart and interleaved afterwards; a short plane leaves what the
    // buffer held for its component.
    for (int p = 0; p < 3; ++p) {
        UnpackBits(data, offsets[p], count, [&](size_t k, uint8_t b) { buffer[3 * k + static_cast<size_t>(p)] = b; });
    }
    return true;
}

bool rle16(std::span<const uint8_t> data, const uint32_t* offsets, std::span<int16_t> buffer, int64_t count) {
    if (count <= 0 || buffer.size() < static_cast<size_t>(count)) return false;
    const size_t n = static_cast<size_t>(count);
    // The stored bits as they stand: signed data keeps its sign and no bit is lost.
    auto* out = reinterpret_cast<uint16_t*>(buffer.data());
    // Each pass replaces its own byte and keeps the other, so a short segment leaves that byte as
    // the buffer had it. High 0x12 and low 0x34 give 0x1234.
    UnpackBits(data, offsets[1], n, [&](size_t k, uint8_t b) { out[k] = static_cast<uint16_t>((out[k] & 0xFF00) | b); });
    UnpackBits(data, offsets[0], n,
               [&](size_t k, uint8_t b) { out[k] = static_cast<uint16_t>((out[k] & 0x00FF) | (b << 8)); });
    return true;
}

}  // namespace

bool DecodeRLE8Bytes(std::span<const uint8_t> fragment, std::span<uint8_t> buffer, int segmentCount,
                     int64_t pixelCount) {
    // Sixteen bytes cover the segment count and the first three offsets, all that is looked up
    // here.
    if (fragment.size() < 16) return false;
    uint32_t off[3] = {RleSegmentOffset(fragment, 1), RleSegmentOffset(fragment, 2), RleSegmentOffset(fragment, 3)};
    return rle8(fragment, off, buffer, segmentCount, pixelCount);
}

bool DecodeRLE16Bytes(std::span<const uint8_t> fragment, std::span<int16_t> buffer, int64_t count) {
    if (fragment.size() < 16) return false;
    uint32_t off[2] = {RleSegmentOffset(fragment, 1), RleSegmentOffset(fragment, 2)};
    return rle16(fragment, off, buffer, count);
}

void DecodeRLE8(std::istream& file, std::span<uint8_t> buffer, int segmentCount, int64_t pixelCount,
                int64_t offset, int64_t length) {
    // The table is read on its own from the start of the frame, before readFrame collects the data
    // that the offsets are applied to.
    std::vector<uint8_t> table = readBlock(file, offset, 16);
    uint32_t off[3] = {RleSegmentOffset(table, 1), RleSegmentOffset(table, 2), RleSegmentOffset(table, 3)};
    std::vector<uint8_t> data = readFrame(file, offset, length);
    // Without data the buffer stays untouched and the caller gets no signal.
    if (data.empty()) return;
    rle8(data, off, buffer, segmentCount, pixelCount);
}

void DecodeRLE16(std::istream& file, std::span<int16_t> buffer, int64_t count, int64_t offset, int64_t length) {
    std::vector<uint8_t> table = readBlock(file, offset, 16);
    uint32_t off[2] = {RleSegmentOffset(table, 1), RleSegmentOffset(table, 2)};
    std::vector<uint8_t> data = readFrame(file, offset, length);
    if (data.empty()) return;
    // The result is not passed on: a buffer too small for count is left unwritten.
    rle16(data, off, buffer, count);
}

}  // namespace varkon::imageio
