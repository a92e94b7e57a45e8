#pragma once
// Uncompressed little-endian single-strip baseline TIFF from a device-independent bitmap.
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace varkon::imageio {

// A device-independent bitmap: rows stored bottom row first, each padded to a multiple of 4
// bytes; pixels of 24 bits stored blue, green, red (32 bits: blue, green, red, unused); 1, 4 and
// 8 bits index the colour table of blue, green, red, reserved quadruples.
struct DibBitmap {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 24;  // 1, 4, 8, 24 or 32
    std::vector<uint8_t> bits;
    std::vector<std::array<uint8_t, 4>> colorTable;

    size_t stride() const { return ((static_cast<size_t>(width) * bitsPerPixel + 31) / 32) * 4; }
};

// Writes the bitmap at the stream's start. False (nothing written) for a bitmap without an
// image or of an unsupported depth; stream errors throw std::ios_base::failure.
bool WriteTiff(std::ostream& stream, const DibBitmap& bitmap);

// Creates (replaces) fileName and writes the bitmap into it; a bitmap without an image leaves an
// empty file. False when the file cannot be written or nothing was written.
bool SaveBitmapAsTiff(const std::string& fileName, const DibBitmap& bitmap);

}  // namespace varkon::imageio
