/*
 * Builds DICOM test images from pixel arrays and reads back what the DCMTK command line tools make
 * of them. Pixels go to a raw file, the attributes to a text dump that points at it, and dump2dcm
 * joins both into the .dcm; the disc and palette builders only prepare attributes and pixels and
 * then take this same path. In the other direction a file is rendered with dcm2pnm and its bytes
 * are parsed from the PNM output, while a palette fixture works out the expected colour by itself.
 * Failures of the tools are reported as non-fatal test failures, so callers still get a path or an
 * empty result.
 */
#include "view_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/process.h"
#include "platform/testing/enhanced_ct.h"
#include "platform/testing/tempdir.h"

namespace viewfix {

// Needs at least the program name in argv. A non-zero exit code marks the current test as failed
// but does not stop it, so the result tells the caller whether output files can be expected.
bool run(const std::vector<std::string>& argv, std::string* output) {
    auto r = varkon::platform::runProcess(argv, std::chrono::seconds(120));
    if (output) *output = r.out + r.err;
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.out << r.err;
    return r.exitCode == 0;
}

// Writes 16-bit values low byte first, whatever the host's byte order: 0x1234 becomes 34 12.
// Negative values keep their two's complement bits, so -2 becomes FE FF; bits above the 16th are
// dropped.
std::vector<uint8_t> words(const std::vector<int>& v) {
    std::vector<uint8_t> b;
    for (int x : v) {
        b.push_back(static_cast<uint8_t>(x & 0xFF));
        b.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
    }
    return b;
}

// A file that cannot be opened gives an empty vector and no test failure; the readers below turn
// that into false by their header check.
std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path make(const std::filesystem::path& dir, const std::string& name, const Spec& s,
                           const std::vector<uint8_t>& pixels) {
    const auto raw = dir / (name + ".raw");
    {
        // The inner scope closes the stream, which flushes it; dump2dcm would otherwise read a
        // file whose end is still in the buffer. The dump below is scoped for the same reason.
        std::ofstream o(raw, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    }
    const auto dump = dir / (name + ".dump");
    std::string photometric = s.Photometric;
    if (photometric.empty()) photometric = s.Samples == 3 ? "RGB" : "MONOCHROME2";
    {
        std::ofstream d(dump, std::ios::binary);
        d << "(0008,0016) UI =SecondaryCaptureImageStorage\n"
          << "(0008,0018) UI [1.2.826.0.1.3680043.9.7433.3." << s.Instance << "]\n"
          << "(0008,0060) CS [OT]\n"
          << "(0010,0010) PN [" << s.PatientName << "]\n"
          << "(0020,000d) UI [1.2.826.0.1.3680043.9.7433.1.1]\n"
          << "(0020,000e) UI [" << s.SeriesUID << "]\n"
          << "(0020,0013) IS [" << s.Instance << "]\n"
          << "(0028,0002) US " << s.Samples << "\n"
          << "(0028,0004) CS [" << photometric << "]\n";
        // Planar configuration 0 means colour samples are interleaved as RGBRGB, so callers pass
        // pixels in that order.
        if (s.Samples == 3) d << "(0028,0006) US 0\n";
        if (s.Frames > 1) d << "(0028,0008) IS [" << s.Frames << "]\n";
        // The high bit is BitsStored - 1, so values sit in the low bits of their cell: 12 stored
        // bits give high bit 11.
        d << "(0028,0010) US " << s.Rows << "\n"
          << "(0028,0011) US " << s.Columns << "\n"
          << "(0028,0100) US " << s.BitsAllocated << "\n"
          << "(0028,0101) US " << s.BitsStored << "\n"
          << "(0028,0102) US " << s.BitsStored - 1 << "\n"
          << "(0028,0103) US " << (s.Signed ? 1 : 0) << "\n";
        for (const auto& e : s.Extra) d << e << "\n";
        d << "(7fe0,0010) " << (s.BitsAllocated > 8 ? "OW" : "OB") << " =" << raw.string() << "\n";
    }
    const auto out = dir / (name + ".dcm");
    run({"dump2dcm", s.BigEndian ? "+tb" : "+te", dump.string(), out.string()});
    return out;
}

// Measures from the pixel's centre to the image's centre in millimetres, so the disc is round in
// reality even when pixels are not square. With 100 columns of 0.5 mm, column 49 lies at 49.5 *
// 0.5 - 25 = -0.25 mm. Squares are compared with Diameter² / 4, and a centre exactly on the edge
// counts as inside.
bool Disc::inside(int x, int y) const {
    const double dx = (x + 0.5) * ColumnMm - Columns * ColumnMm / 2, dy = (y + 0.5) * RowMm - Rows * RowMm / 2;
    return dx * dx + dy * dy <= Diameter * Diameter / 4;
}

// Size selects the attribute that carries the pixel size: Pixel Spacing, Imager Pixel Spacing or,
// for any other text, only a Pixel Aspect Ratio, which holds no millimetres. Values must fit 12
// bits, and words() gives two bytes for each, so the Spec's default BitsAllocated has to be 16.
std::filesystem::path makeDisc(const std::filesystem::path& dir, const std::string& name, const Disc& d) {
    Spec s;
    s.Rows = d.Rows;
    s.Columns = d.Columns;
    s.BitsStored = 12;
    s.Extra = {"(0028,1050) DS [500]", "(0028,1051) DS [200]"};
    auto ds = [](double v) {
        std::ostringstream o;
        o << v;
        return o.str();
    };
    // Row spacing comes before column spacing in all three attributes. The aspect ratio needs
    // integers, so it is written in rounded tenths: 0.5 mm by 0.25 mm becomes 5\3.
    if (d.Size == "spacing") s.Extra.push_back("(0028,0030) DS [" + ds(d.RowMm) + "\\" + ds(d.ColumnMm) + "]");
    else if (d.Size == "imager") s.Extra.push_back("(0018,1164) DS [" + ds(d.RowMm) + "\\" + ds(d.ColumnMm) + "]");
    else
        s.Extra.push_back("(0028,0034) IS [" + std::to_string(int(d.RowMm * 10 + 0.5)) + "\\" +
                          std::to_string(int(d.ColumnMm * 10 + 0.5)) + "]");
    std::vector<int> v;
    for (int y = 0; y < d.Rows; ++y)
        for (int x = 0; x < d.Columns; ++x) v.push_back(d.value(x, y));
    return make(dir, name, s, words(v));
}

bool readPgm(const std::filesystem::path& p, int& w, int& h, std::vector<uint8_t>& grey) {
    const auto b = readFile(p);
    // 64 bytes are enough for the short header and avoid copying the whole image into a string.
    std::string head(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(b.size(), 64)));
    std::istringstream in(head);
    std::string magic;
    int maxv = 0;
    in >> magic >> w >> h >> maxv;
    if (magic != "P5" || maxv != 255) return false;
    // Exactly one whitespace byte separates the header from the pixels, and it must be skipped by
    // count, because pixel bytes may themselves look like whitespace. For "P5\n3 2\n255\n" the
    // read stops at 10 and the pixels start at 11.
    const auto pos = static_cast<size_t>(in.tellg()) + 1;
    if (b.size() < pos + size_t(w) * size_t(h)) return false;
    grey.assign(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + size_t(w) * size_t(h)));
    return true;
}

std::filesystem::path pydicom(const std::string& name) { return varkon::testing::pydicomTestFiles() / name; }

// Any value of where other than "differ" and "frame" puts the base values in Shared, and "top"
// adds a different set at the top. "differ" lists three entries in Own, the other cases two. On
// failure the test is marked failed and the result is empty, so check the size before indexing.
std::vector<EnhancedFrame> makeEnhancedCt(const std::filesystem::path& out, const std::string& where, bool undefined) {
    varkon::testing::EnhancedCtSpec spec;
    spec.UndefinedLengths = undefined;
    const std::string base = "-1024,2,40,400";
    if (where == "differ") {
        spec.Shared = "-2000,4,300,1500";
        spec.Own = {"-1024,1,40,400", "-500,2,-200,1000", "-"};
    } else if (where == "frame") {
        spec.Own = {base, base};
    } else {
        spec.Shared = base;
        spec.Own = {"-", "-"};
        if (where == "top") spec.Top = "-1000,1,300,1500";
    }
    std::vector<std::string> lines;
    std::string error;
    if (!varkon::testing::makeEnhancedCt(out, spec, &lines, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    std::vector<EnhancedFrame> frames;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        EnhancedFrame f;
        in >> f.Centre >> f.Width;
        // Each line holds centre, width and then the values; reading ends at the first token that
        // is not an integer, and the count of 32 exposes a line cut short that way.
        for (int v = 0; in >> v;) f.Values.push_back(v);
        EXPECT_EQ(f.Values.size(), 32u) << line;
        frames.push_back(std::move(f));
    }
    return frames;
}

namespace {

// A binary PGM or PPM as dcm2pnm writes it: width, height, samples per pixel and the bytes.
bool readPnm(const std::filesystem::path& p, int& w, int& h, int& samples, std::vector<uint8_t>& bytes) {
    const auto b = readFile(p);
    std::istringstream in(std::string(b.begin(), b.begin() + std::ptrdiff_t(std::min<size_t>(b.size(), 64))));
    std::string magic;
    int maxv = 0;
    in >> magic >> w >> h >> maxv;
    if ((magic != "P5" && magic != "P6") || maxv != 255 || !in) return false;
    samples = magic == "P6" ? 3 : 1;
    const size_t at = size_t(in.tellg()) + 1, n = size_t(w) * size_t(h) * size_t(samples);
    if (b.size() < at + n) return false;
    bytes.assign(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
    return true;
}

// Joins the words as four hex digits with the backslash that separates DICOM values: 1 and 0xABCD
// give 0001\abcd. The longest piece is a backslash, four digits and the terminator, 6 of the 8
// bytes.
std::string hexWords(const std::vector<uint16_t>& words) {
    std::string s;
    char buf[8];
    for (size_t k = 0; k < words.size(); ++k) {
        std::snprintf(buf, sizeof buf, "%s%04x", k ? "\\" : "", unsigned(words[k]));
        s += buf;
    }
    return s;
}

}  // namespace

std::vector<uint8_t> rendered(const std::filesystem::path& file, const std::vector<std::string>& options,
                              int& samples) {
    const std::filesystem::path out = file.string() + ".pnm";
    std::vector<std::string> argv{"dcm2pnm"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file.string());
    argv.push_back(out.string());
    std::vector<uint8_t> bytes;
    int w = 0, h = 0;
    samples = 0;
    if (run(argv)) EXPECT_TRUE(readPnm(out, w, h, samples, bytes)) << out;
    return bytes;
}

// Indices outside the table take its nearest end, as DICOM prescribes for palettes. With first 10
// and 200 entries, index 5 gives entry 0, and 209 and 300 both give entry 199. An empty table has
// no valid entry to clamp to.
uint8_t PaletteFixture::colour(int c, int index) const {
    const auto& t = entries[size_t(c)];
    return t[size_t(std::clamp(index - first, 0, int(t.size()) - 1))];
}

// The file gets the full 16-bit words, while entries keeps the high byte as the expected 8-bit
// colour: 0xABCD is expected as 0xAB.
PaletteFixture wordPalette(int count, int first, const std::array<std::function<uint16_t(int)>, 3>& rule) {
    PaletteFixture p;
    p.count = count;
    p.first = first;
    for (size_t c = 0; c < 3; ++c)
        for (int k = 0; k < count; ++k) {
            p.words[c].push_back(rule[c](k));
            p.entries[c].push_back(uint8_t(p.words[c].back() >> 8));
        }
    return p;
}

// The third channel wraps at 16 bits from k = 97, where 97 * 97 * 7 = 65863 is stored as 327, so
// it is not monotonic; the other two stay in range up to 199 * 300 = 59700.
PaletteFixture palette200From10() {
    return wordPalette(200, 10, {[](int k) { return uint16_t(k * 300); }, [](int k) { return uint16_t(65535 - k * 300); },
                                 [](int k) { return uint16_t(k * k * 7); }});
}

// Packs two 8-bit entries into each word, the even index in the low byte: the second channel
// starts 255, 254 and gives 0xFEFF. count therefore stays 256 although only 128 words are stored.
PaletteFixture packedBytePalette() {
    PaletteFixture p;
    p.count = 256;
    p.bits = 8;
    for (size_t c = 0; c < 3; ++c) {
        for (int k = 0; k < 256; ++k) p.entries[c].push_back(uint8_t(c == 0 ? k : c == 1 ? 255 - k : k * 37));
        for (int k = 0; k < 256; k += 2)
            p.words[c].push_back(uint16_t(p.entries[c][size_t(k)] | p.entries[c][size_t(k + 1)] << 8));
    }
    return p;
}

// Covers indices 40000 to 40699, beyond the signed 16-bit range, so they must be treated as
// unsigned. The third channel's high byte only moves from 0x80 to 0x82.
PaletteFixture palette700From40000() {
    return wordPalette(700, 40000, {[](int k) { return uint16_t(k * 90); }, [](int k) { return uint16_t(65535 - k * 90); },
                                    [](int k) { return uint16_t(0x8000 + k); }});
}

// Runs from 39500 to 41095 in steps of 5: 100 indices below the 700-entry table, 140 inside it and
// 80 above, so both clamped ends are exercised.
std::vector<int> indicesAround40000() {
    std::vector<int> idx;
    for (int i = 0; i < 320; ++i) idx.push_back(39500 + 5 * i);
    return idx;
}

// The Spec is taken by value, so the palette attributes added here do not reach the caller's copy.
// Each channel gets a descriptor (entry count, first index, bits) and its data.
std::filesystem::path makePaletteFile(const std::filesystem::path& dir, const std::string& name, Spec s,
                                      const std::vector<uint8_t>& pixels, const PaletteFixture& p) {
    s.Photometric = "PALETTE COLOR";
    for (int c = 0; c < 3; ++c) {
        // A first mapped value below 0 (signed indices) is written as its 16 bits.
        const std::string d = std::to_string(p.count) + "\\" + std::to_string(p.first & 0xFFFF) + "\\" + std::to_string(p.bits);
        s.Extra.push_back("(0028,110" + std::to_string(c + 1) + ") US " + d);
        s.Extra.push_back("(0028,120" + std::to_string(c + 1) + ") OW " + hexWords(p.words[size_t(c)]));
    }
    return make(dir, name, s, pixels);
}

}  // namespace viewfix
