#include "imageio/palette_lut.h"

#include <algorithm>

namespace varkon::imageio {
namespace {

uint16_t word(const std::vector<uint8_t>& v, size_t k, bool bigEndian) {
    const uint8_t a = v[2 * k], b = v[2 * k + 1];
    return bigEndian ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
}

}  // namespace

uint8_t PaletteLut::Colour(int channel, int32_t index) const {
    const auto& t = Entries[size_t(channel)];
    if (t.empty()) return 0;
    const int64_t k = std::clamp<int64_t>(int64_t(index) - FirstMapped[size_t(channel)], 0, int64_t(t.size()) - 1);
    return t[size_t(k)];
}

bool PaletteFromElements(const std::array<std::vector<uint8_t>, 3>& descriptors,
                         const std::array<std::vector<uint8_t>, 3>& data, bool signedIndex, bool bigEndian,
                         PaletteLut& lut, std::string& error) {
    static const char* const kNames[3] = {"red", "green", "blue"};
    lut = PaletteLut{};
    for (size_t c = 0; c < 3; ++c) {
        const auto& d = descriptors[c];
        const auto& v = data[c];
        if (d.size() < 6) {
            error = std::string("The ") + kNames[c] + " palette has no descriptor";
            return false;
        }
        const uint16_t count = word(d, 0, bigEndian), first = word(d, 1, bigEndian), bits = word(d, 2, bigEndian);
        const size_t n = count == 0 ? 65536 : count;
        lut.FirstMapped[c] = signedIndex ? int32_t(int16_t(first)) : int32_t(first);
        auto& out = lut.Entries[c];
        const size_t words = v.size() / 2;
        if (bits <= 8 && v.size() < 2 * n) {
            // 8-bit entries packed two to a word; a table cut short keeps what it holds (whole
            // words only when the bytes of a word are swapped).
            const size_t have = std::min(n, bigEndian ? v.size() & ~size_t(1) : v.size());
            out.resize(have);
            for (size_t k = 0; k < have; ++k) out[k] = v[bigEndian ? (k ^ 1) : k];
        } else {
            // One entry per word: 16-bit entries give their high byte. 8-bit entries stored one
            // to a word sit in the low byte, unless a writer put them in the high one.
            const size_t have = std::min(n, words);
            bool high = bits > 8;
            if (!high)
                for (size_t k = 0; k < have && !high; ++k) high = word(v, k, bigEndian) > 0xFF;
            out.resize(have);
            for (size_t k = 0; k < have; ++k) {
                const uint16_t w = word(v, k, bigEndian);
                out[k] = uint8_t(high ? w >> 8 : w);
            }
        }
        if (out.empty()) {
            error = std::string("The ") + kNames[c] + " palette holds no entry";
            return false;
        }
    }
    return true;
}

}  // namespace varkon::imageio
