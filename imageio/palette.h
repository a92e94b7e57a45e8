#pragma once
// PALETTE COLOR images with segmented lookup tables and RLE-coded 16-bit indices.
#include <array>
#include <cstdint>
#include <istream>
#include <span>
#include <vector>

#include "imageio/decoders.h"

namespace varkon::imageio {

// Expands segmented palette data (16-bit little-endian words; a trailing odd byte is ignored)
// into 65536 entries (unreached ones 0). False, with the system's message, on an unknown opcode
// or an indirect segment chain that is too deep or too long.
bool ExpandSegmentedPalette(std::span<const uint8_t> paletteBytes, std::vector<uint16_t>& entries,
                            const Notifier& notifier = {});

// Everything from memory: the three palettes and the RLE fragment of the indices; writes
// pixelCount R, G, B triplets. Nothing is written when a palette is corrupt.
bool DecodeSegmentedPaletteBytes(std::span<const uint8_t> red, std::span<const uint8_t> green,
                                 std::span<const uint8_t> blue, std::span<const uint8_t> fragment,
                                 std::span<uint8_t> buffer, int64_t pixelCount, const Notifier& notifier = {});

// The same from the open file. File errors throw ImageIOError.
bool DecodeSegmentedPalette(std::istream& file, std::span<uint8_t> buffer, int64_t pixelCount, int64_t dataOffset,
                            int64_t dataLength, int64_t redOffset, int64_t greenOffset, int64_t blueOffset,
                            int64_t redLength, int64_t greenLength, int64_t blueLength,
                            const Notifier& notifier = {});

}  // namespace varkon::imageio
