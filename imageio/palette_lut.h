#pragma once
// The colour lookup tables of a PALETTE COLOR image, taken from the bytes of their elements.
// The header reader keeps those bytes; the image view and the export both look colours up here.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varkon::imageio {

// The three tables, each scaled to 8-bit entries: an index below FirstMapped takes the first
// entry, one past the last entry takes the last.
struct PaletteLut {
    std::array<std::vector<uint8_t>, 3> Entries;  // red, green, blue; none empty once read
    std::array<int32_t, 3> FirstMapped{};
    uint8_t Colour(int channel, int32_t index) const;
};

// Takes the lookup tables from the elements of a header: the three descriptors (0028,1101..1103)
// (entry count, 0 meaning 65536; first mapped value, signed when the pixels are; bits per entry)
// and the table data (0028,1201..1203), 16-bit entries or 8-bit ones either packed or one per
// word. Words are read in the given byte order. False, with the reason, when a table is missing
// or holds no entry.
bool PaletteFromElements(const std::array<std::vector<uint8_t>, 3>& descriptors,
                         const std::array<std::vector<uint8_t>, 3>& data, bool signedIndex, bool bigEndian,
                         PaletteLut& lut, std::string& error);

}  // namespace varkon::imageio
