#pragma once
// DICOM RLE (PackBits segments behind a 64-byte offset table) into 8-bit, RGB and 16-bit buffers.
#include <cstdint>
#include <istream>
#include <span>

#include "imageio/decoders.h"

namespace varkon::imageio {

// Unpacks one PackBits segment of `data` from byte `start`, handing output byte k to
// store(k, byte) for k < count; bytes past count are counted but not stored. Stops when count
// bytes are produced or the input ends. Returns the number of bytes produced (may exceed count).
template <class Store>
size_t UnpackBits(std::span<const uint8_t> data, size_t start, size_t count, Store&& store) {
    size_t i = start, o = 0;
    const size_t n = data.size();
    while (o < count && i < n) {
        const int c = static_cast<int8_t>(data[i++]);
        if (c >= 0) {
            for (int k = 0; k <= c && i < n; ++k, ++i, ++o)
                if (o < count) store(o, data[i]);
        } else if (c != -128) {
            if (i >= n) break;
            const uint8_t b = data[i++];
            const size_t run = static_cast<size_t>(1 - c);
            for (size_t k = 0; k < run; ++k, ++o)
                if (o < count) store(o, b);
        }
    }
    return o;
}

// Offset of segment k (1 based, 1..15) from the fragment's header, 0 when the header is short.
uint32_t RleSegmentOffset(std::span<const uint8_t> fragment, int k);

// One plane (segmentCount 1) or three planes interleaved as R, G, B (segmentCount 3) of
// pixelCount pixels. False when the fragment has no complete offset table or the buffer is too
// small (nothing written then). Unreached pixels keep their values.
bool DecodeRLE8Bytes(std::span<const uint8_t> fragment, std::span<uint8_t> buffer, int segmentCount,
                     int64_t pixelCount);
// count 16-bit values: most significant byte * 256 + least significant byte, the stored bits
// unchanged (a signed sample reads as its signed value). A segment that ends early leaves the
// other byte of the values it did not reach as it was.
bool DecodeRLE16Bytes(std::span<const uint8_t> fragment, std::span<int16_t> buffer, int64_t count);

// The same on the open file: the offset table at `offset` must be in the file (else
// ImageIOError); the data read is min(length, file size - offset) bytes, a frame recorded over
// several fragments joined (readFrame).
void DecodeRLE8(std::istream& file, std::span<uint8_t> buffer, int segmentCount, int64_t pixelCount,
                int64_t offset, int64_t length);
void DecodeRLE16(std::istream& file, std::span<int16_t> buffer, int64_t count, int64_t offset, int64_t length);

}  // namespace varkon::imageio
