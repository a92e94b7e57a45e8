/*
 * Builds DICOM files for the decoder tests and takes their pixel bytes apart again. Sample values
 * from picture become bytes through toBytes8 or toBytes16, and makeDicom stores them beside a text
 * dump that dump2dcm turns into a file. On the way back, firstFragment and nativePixels load a
 * whole file, find its pixel element by a byte scan and copy out the value, the one for
 * encapsulated data and the other for native.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/process.h"

namespace fixtures {

// A non-zero exit is a non-fatal failure: the test goes on, so the caller has to look at the
// result before using what the tool should have made.
bool run(const std::vector<std::string>& argv, std::string* output) {
    auto r = varkon::platform::runProcess(argv, std::chrono::seconds(60));
    if (output) *output = r.out + r.err;
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.out << r.err;
    return r.exitCode == 0;
}

void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool makeDicom(const std::filesystem::path& dir, const std::string& name, int rows, int columns, int bitsAllocated,
               int bitsStored, int samples, const std::vector<uint8_t>& pixels) {
    const auto raw = dir / (name + ".raw");
    writeFile(raw, pixels);
    const auto dump = dir / (name + ".dump");
    {
        // The inner scope closes the dump before dump2dcm opens it; otherwise its last lines could
        // still sit in the stream's buffer.
        std::ofstream d(dump);
        d << "(0008,0016) UI =SecondaryCaptureImageStorage\n"
          << "(0008,0018) UI [1.2.826.0.1.3680043.9.7433.3.1]\n"
          << "(0008,0060) CS [OT]\n"
          << "(0010,0010) PN [Test^Pixels]\n"
          << "(0020,000d) UI [1.2.826.0.1.3680043.9.7433.1.1]\n"
          << "(0020,000e) UI [1.2.826.0.1.3680043.9.7433.2.1]\n"
          << "(0028,0002) US " << samples << "\n"
          << "(0028,0004) CS [" << (samples == 3 ? "RGB" : "MONOCHROME2") << "]\n";
        // Planar Configuration 0 means colour by pixel, the order in which picture lays out its
        // samples.
        if (samples == 3) d << "(0028,0006) US 0\n";
        d << "(0028,0010) US " << rows << "\n"
          << "(0028,0011) US " << columns << "\n"
          << "(0028,0100) US " << bitsAllocated << "\n"
          << "(0028,0101) US " << bitsStored << "\n"
          << "(0028,0102) US " << bitsStored - 1 << "\n"
          << "(0028,0103) US 0\n"
          << "(7fe0,0010) " << (bitsAllocated > 8 ? "OW" : "OB") << " =" << raw.string() << "\n";
    }
    return run({"dump2dcm", "+te", dump.string(), (dir / (name + ".dcm")).string()});
}

// The top byte is widened to unsigned first, as shifting 0x80 or more by 24 would reach the sign
// bit of an int.
static uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The first (7FE0,0010) element header after the meta group.
static size_t findPixelTag(const std::vector<uint8_t>& b) {
    // The scan starts behind the 128-byte preamble and "DICM", so no hit can be at 0 and 0 is free
    // to mean "not found". Adding 12 to i, not taking it from the size, keeps a short file from
    // wrapping around.
    for (size_t i = 132; i + 12 <= b.size(); ++i)
        if (b[i] == 0xE0 && b[i + 1] == 0x7F && b[i + 2] == 0x10 && b[i + 3] == 0x00 && b[i + 4] == 'O' &&
            (b[i + 5] == 'B' || b[i + 5] == 'W') && b[i + 6] == 0 && b[i + 7] == 0)
            return i;
    return 0;
}

bool firstFragment(const std::filesystem::path& file, Fragment& f) {
    auto b = readFile(file);
    size_t i = findPixelTag(b);
    if (!i || le32(&b[i + 8]) != 0xFFFFFFFFu) return false;
    size_t p = i + 12;
    // basic offset table item
    if (p + 8 > b.size()) return false;
    // Skips the offset table, empty or not: with the tag at 1000 and an empty table, p goes from
    // 1012 to 1020 and the fragment's bytes start at 1028.
    p += 8 + le32(&b[p + 4]);
    if (p + 8 > b.size() || b[p] != 0xFE || b[p + 1] != 0xFF || b[p + 2] != 0x00 || b[p + 3] != 0xE0) return false;
    uint32_t len = le32(&b[p + 4]);
    if (p + 8 + len > b.size()) return false;
    f.offset = static_cast<int64_t>(p + 8);
    f.bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(p + 8), b.begin() + static_cast<std::ptrdiff_t>(p + 8 + len));
    return true;
}

bool nativePixels(const std::filesystem::path& file, std::vector<uint8_t>& pixels) {
    auto b = readFile(file);
    size_t i = findPixelTag(b);
    if (!i) return false;
    uint32_t len = le32(&b[i + 8]);
    // An undefined length marks encapsulated data, which has no single value to copy; pixels then
    // stays as it was.
    if (len == 0xFFFFFFFFu || i + 12 + len > b.size()) return false;
    pixels.assign(b.begin() + static_cast<std::ptrdiff_t>(i + 12), b.begin() + static_cast<std::ptrdiff_t>(i + 12 + len));
    return true;
}

std::vector<uint16_t> picture(int rows, int columns, int samples, int bits, uint32_t seed) {
    std::vector<uint16_t> v(static_cast<size_t>(rows) * columns * samples);
    const uint32_t top = (1u << bits) - 1;
    uint32_t s = seed * 2654435761u + 1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x)
            for (int c = 0; c < samples; ++c) {
                s = s * 1664525u + 1013904223u;
                // With 8 bits, top is 255 and the factor is 255 / 97 + 1 = 3, so one column adds
                // 21, wrapping at 256; the noise then adds 0 to 15.
                uint32_t base = (static_cast<uint32_t>(x * 7 + y * 3 + c * 50) * (top / 97 + 1)) % (top + 1);
                uint32_t noise = (s >> 16) % ((top >> 4) + 1);
                uint32_t val = (base + noise) % (top + 1);
                // hard edges with both extremes
                if ((x / 5 + y / 3) % 11 == 0) val = (x + y) % 2 ? top : 0;
                v[(static_cast<size_t>(y) * columns + x) * samples + c] = static_cast<uint16_t>(val);
            }
    return v;
}

std::vector<uint8_t> toBytes8(const std::vector<uint16_t>& v) {
    // Keeps the low byte of each sample, so it suits pictures of up to 8 bits.
    std::vector<uint8_t> b(v.size());
    for (size_t i = 0; i < v.size(); ++i) b[i] = static_cast<uint8_t>(v[i]);
    return b;
}

std::vector<uint8_t> toBytes16(const std::vector<uint16_t>& v) {
    std::vector<uint8_t> b(v.size() * 2);
    for (size_t i = 0; i < v.size(); ++i) b[2 * i] = v[i] & 0xFF, b[2 * i + 1] = v[i] >> 8;
    return b;
}

}  // namespace fixtures
