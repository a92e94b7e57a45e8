/*
 * Expands segmented colour tables and uses them to turn RLE-coded 16-bit indices into RGB bytes.
 * The stream version reads the blocks and hands them to the memory version, which expands the
 * three palettes one after another before it touches the pixels. Expander does the expansion by
 * walking 16-bit words and calling itself for indirect segments, with one output position shared
 * by all levels. The two byte planes of the indices are then unpacked through UnpackBits and
 * joined, and each index is looked up in the three tables.
 */
#include "imageio/palette.h"

#include <cmath>
#include <string>

#include "imageio/rle.h"

namespace varkon::imageio {
namespace {

// One entry for each value of a 16-bit index, which is why the pixel lookup needs no range check.
constexpr size_t kEntries = 65536;
// Indirect segments may refer to indirect segments; the chain and the total work are bounded
// so that a palette referring to itself cannot run without end.
constexpr int kMaxDepth = 8;
constexpr size_t kMaxSegments = 1u << 17;  // far above what 65536 entries need

// The counters belong to the object and not to a call of run, so a nested call appends where its
// caller stopped. The caller must size out to kEntries beforehand, since entries are stored by
// index.
struct Expander {
    const std::vector<uint16_t>& w;
    std::vector<uint16_t>& out;
    size_t count = 0;
    size_t segmentsDone = 0;
    std::string error;

    // Decodes segments from word position `pos`; at most `limit` of them (0: no limit).
    bool run(size_t pos, size_t limit, int depth) {
        const size_t W = w.size();
        size_t done = 0;
        // An opcode and its length word must both be present. W > 0 comes first because W - 1
        // would wrap around for an empty palette.
        while (count < kEntries && W > 0 && pos < W - 1 && (limit == 0 || done < limit)) {
            if (++segmentsDone > kMaxSegments) {
                error = "File corrupted: segmented palette color data refer to themselves.";
                return false;
            }
            const uint16_t op = w[pos];
            if (op == 0) {
                const size_t n = w[pos + 1];
                // Stops at the declared length, the end of the words or a full table, whichever
                // comes first. The position still moves by the declared length, so a cut segment
                // ends the loop.
                for (size_t j = 0; j < n && pos + 2 + j < W && count < kEntries; ++j) out[count++] = w[pos + 2 + j];
                pos += 2 + n;
            } else if (op == 1) {
                // A segment cut off by the end of the data ends the run without an error; entries
                // not reached stay 0.
                if (pos + 2 >= W) break;
                const size_t n = w[pos + 1];
                const double y1 = w[pos + 2];
                const double y0 = count > 0 ? out[count - 1] : 0;
                // Steps from the last entry written to y1, which the final step hits exactly: from
                // 0 to 100 with n = 4 gives 25, 50, 75, 100. With n = 0 the loop is not entered,
                // so nothing is divided by zero.
                for (size_t j = 1; j <= n && count < kEntries; ++j)
                    out[count++] = static_cast<uint16_t>(y0 + std::nearbyint(static_cast<double>(j) * (y1 - y0) / static_cast<double>(n)));
                pos += 3;
            } else if (op == 2) {
                if (pos + 3 >= W) break;
                const size_t n = w[pos + 1];
                // The offset is a byte offset from the start of the palette data, low word first.
                const size_t target = (static_cast<size_t>(w[pos + 2]) | (static_cast<size_t>(w[pos + 3]) << 16)) / 2;
                if (depth >= kMaxDepth) {
                    error = "File corrupted: segmented palette color data refer to themselves.";
                    return false;
                }
                // Here n counts segments, not entries. Zero must be skipped because run takes a
                // limit of 0 as no limit.
                if (n > 0 && !run(target, n, depth + 1)) return false;
                pos += 4;
            } else {
                error = "File corrupted: Invalid segemented palette color opcode: " + std::to_string(op);
                return false;
            }
            // An indirect segment counts as one towards its caller's limit, however many it ran.
            ++done;
        }
        return true;
    }
};

std::vector<uint16_t> toWords(std::span<const uint8_t> bytes) {
    std::vector<uint16_t> w(bytes.size() / 2);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return w;
}

}  // namespace

bool ExpandSegmentedPalette(std::span<const uint8_t> paletteBytes, std::vector<uint16_t>& entries,
                            const Notifier& notifier) {
    std::vector<uint16_t> words = toWords(paletteBytes);
    // Gives the table its full size before Expander writes into it, and clears what the previous
    // channel left when the vector is reused.
    entries.assign(kEntries, 0);
    Expander e{words, entries, 0, 0, {}};
    if (!e.run(0, 0, 0)) {
        notify(notifier, e.error);
        return false;
    }
    return true;
}

bool DecodeSegmentedPaletteBytes(std::span<const uint8_t> red, std::span<const uint8_t> green,
                                 std::span<const uint8_t> blue, std::span<const uint8_t> fragment,
                                 std::span<uint8_t> buffer, int64_t pixelCount, const Notifier& notifier) {
    // Dividing the buffer size avoids the overflow that 3 * pixelCount could cause.
    if (pixelCount <= 0 || buffer.size() / 3 < static_cast<size_t>(pixelCount)) return false;
    std::array<std::vector<uint8_t>, 3> colour;
    std::span<const uint8_t> palettes[3] = {red, green, blue};
    std::vector<uint16_t> entries;
    for (int c = 0; c < 3; ++c) {
        if (!ExpandSegmentedPalette(palettes[c], entries, notifier)) return false;
        colour[c].resize(kEntries);
        for (size_t i = 0; i < kEntries; ++i) colour[c][i] = static_cast<uint8_t>(entries[i] >> 8);
    }
    if (fragment.size() < 16) return false;
    const size_t n = static_cast<size_t>(pixelCount);
    std::vector<uint16_t> index(n, 0);
    // Segment 2 holds the low bytes and must come first: it assigns the whole index, and the next
    // pass adds the high byte. High 0x01 and low 0x2C give 300.
    UnpackBits(fragment, RleSegmentOffset(fragment, 2), n, [&](size_t k, uint8_t b) { index[k] = b; });
    UnpackBits(fragment, RleSegmentOffset(fragment, 1), n,
               [&](size_t k, uint8_t b) { index[k] = static_cast<uint16_t>(index[k] + b * 256); });
    for (size_t k = 0; k < n; ++k) {
        buffer[3 * k] = colour[0][index[k]];
        buffer[3 * k + 1] = colour[1][index[k]];
        buffer[3 * k + 2] = colour[2][index[k]];
    }
    return true;
}

bool DecodeSegmentedPalette(std::istream& file, std::span<uint8_t> buffer, int64_t pixelCount, int64_t dataOffset,
                            int64_t dataLength, int64_t redOffset, int64_t greenOffset, int64_t blueOffset,
                            int64_t redLength, int64_t greenLength, int64_t blueLength, const Notifier& notifier) {
    // Rounds an odd length down to whole words, 7 to 6, and turns zero or a negative length into
    // 0.
    auto even = [](int64_t l) { return l > 0 ? l & ~int64_t{1} : 0; };
    std::vector<uint8_t> r = readBlock(file, redOffset, even(redLength));
    std::vector<uint8_t> g = readBlock(file, greenOffset, even(greenLength));
    std::vector<uint8_t> b = readBlock(file, blueOffset, even(blueLength));
    std::vector<uint8_t> table = readBlock(file, dataOffset, 16);
    std::vector<uint8_t> fragment = readBlockClamped(file, dataOffset, dataLength);
    // When the recorded length yields fewer than 16 bytes, the separately read offset table stands
    // in for the fragment, so the size check in the next call passes.
    if (fragment.size() < 16) fragment = table;
    return DecodeSegmentedPaletteBytes(r, g, b, fragment, buffer, pixelCount, notifier);
}

}  // namespace varkon::imageio
