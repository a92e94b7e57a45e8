/*
 * Draws test pictures from formulas in x and y, so a test can work out the colour it expects at a
 * pixel instead of keeping reference images. The PNM writers store those pictures for command-line
 * tools run through tool(), and a TIFF can also be assembled tag by tag, with its layout left
 * until build(). libtiffPixels() decodes a TIFF without the kit and returns colours in the same
 * RRGGBB form the patterns use. The functions keep no state between calls and are inline, so
 * several test sources can include them.
 */
#pragma once
// Fixtures of the image-format kit's tests: small pictures written as PNM files for libtiff's
// and libjpeg's own tools, a hand-made TIFF directory for files those tools will not make (and
// for damaged ones), the tools themselves, and libtiff's own reading of a file for comparison.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kitfix {

inline std::vector<uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened gives an empty vector and no failure here.
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
    // The stream closes when the function returns, so the whole file is on disc before a tool is
    // started on it.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs a tool; the test fails with its output when it does not end with 0.
inline std::string tool(const std::vector<std::string>& argv) {
    auto r = varkon::platform::runProcess(argv, std::chrono::seconds(60));
    // An ASSERT cannot be used in a function that returns a value, so a failing tool marks the
    // test as failed and the test runs on.
    EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err << r.out;
    // Both outputs are joined, so a caller can search the text without knowing which one a tool
    // prints to.
    return r.out + r.err;
}

// A colour pattern: every pixel differs from its neighbours in all three channels.
inline uint32_t patternColour(int x, int y) {
    // Each channel wraps at 256 separately. Pixel (1, 0) has red 37, green 105 and blue 78, which
    // is 0x25694E.
    return (uint32_t((x * 37 + y * 11) & 0xFF) << 16) | (uint32_t((x * 5 + y * 53 + 100) & 0xFF) << 8) |
           uint32_t((x * 71 + y * 29 + 7) & 0xFF);
}
// Wraps as well: (10, 0) is 233 and (11, 0) is 256, stored as 0.
inline uint8_t patternGrey(int x, int y) { return uint8_t((x * 23 + y * 41 + 3) & 0xFF); }
// Two of any five neighbours in a row are black; in row 0 these are x = 0 and x = 2, then 5 and 7.
inline bool patternBit(int x, int y) { return ((x * 3 + y * 7) % 5) < 2; }  // true: black

inline void writePpm(const std::filesystem::path& p, int w, int h) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> b(s.begin(), s.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = patternColour(x, y);
            b.push_back(uint8_t(c >> 16)), b.push_back(uint8_t(c >> 8)), b.push_back(uint8_t(c));
        }
    writeFile(p, b);
}

inline void writePgm(const std::filesystem::path& p, int w, int h, bool sixteen = false) {
    std::string s = "P5\n" + std::to_string(w) + " " + std::to_string(h) + (sixteen ? "\n65535\n" : "\n255\n");
    std::vector<uint8_t> b(s.begin(), s.end());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With a maximum of 65535 a PNM sample is two bytes, high byte first. The pattern is
            // the high byte, so the 8-bit and 16-bit pictures share their expected values.
            b.push_back(patternGrey(x, y));
            if (sixteen) b.push_back(uint8_t(x * 13 + y));  // low byte: must not matter
        }
    writeFile(p, b);
}

// PBM: a 1 bit is black.
inline void writePbm(const std::filesystem::path& p, int w, int h) {
    std::string s = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    std::vector<uint8_t> b(s.begin(), s.end());
    const int rowBytes = (w + 7) / 8;
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> row(size_t(rowBytes), 0);
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. The unused bits at
        // the end of a row stay 0.
        for (int x = 0; x < w; ++x)
            if (patternBit(x, y)) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    writeFile(p, b);
}

// A little-endian TIFF with one directory, its image data in one strip at offset 8.
class TiffBuilder {
public:
    enum Type : uint16_t { ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5 };
    // Values arrive as 32 bits and only the low two bytes are stored.
    void shorts(uint16_t tag, std::vector<uint32_t> v) { add(tag, SHORT, v.size(), v, 2); }
    void longs(uint16_t tag, std::vector<uint32_t> v) { add(tag, LONG, v.size(), v, 4); }
    void text(uint16_t tag, const std::string& s) {
        // An ASCII count includes the closing zero byte, so "host" counts 5.
        Entry e{tag, ASCII, uint32_t(s.size() + 1), {s.begin(), s.end()}};
        e.payload.push_back(0);
        replace(e);
    }
    // One value made of two LONGs: the count is 1 although the payload has 8 bytes.
    void rational(uint16_t tag, uint32_t num, uint32_t den) { add(tag, RATIONAL, 1, {num, den}, 4); }
    // A basic image: size, bits, samples, photometric, one strip holding data; more tags may be
    // added before build(). stripOffset/stripBytes override the true values when not 0.
    void image(uint32_t w, uint32_t h, uint16_t bits, uint16_t spp, uint16_t photometric, std::vector<uint8_t> bytes) {
        longs(256, {w});
        longs(257, {h});
        // BitsPerSample holds one value for each sample. Three samples of 8 bits give {8, 8, 8},
        // six bytes that no longer fit into the directory entry.
        std::vector<uint32_t> b(spp, bits);
        shorts(258, b);
        shorts(259, {1});
        shorts(262, {photometric});
        shorts(277, {spp});
        longs(278, {h});
        data = std::move(bytes);
    }
    uint32_t stripOffset = 0, stripBytes = 0;

    std::vector<uint8_t> build() const {
        // Byte order, the number 42 and four bytes for the directory offset, which are filled in
        // once the directory's place is known.
        std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
        out.insert(out.end(), data.begin(), data.end());
        // TIFF wants values and directories at even offsets.
        if (out.size() & 1) out.push_back(0);
        // Works on a copy, so build() can be called again and picks up tags or data changed in
        // between.
        auto all = entries;
        all.push_back({273, LONG, 1, le(stripOffset ? stripOffset : 8, 4)});
        all.push_back({279, LONG, 1, le(stripBytes ? stripBytes : uint32_t(data.size()), 4)});
        // A TIFF directory has to be in ascending tag order, whatever order the tags were added
        // in.
        std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        std::vector<uint32_t> where(all.size(), 0);
        // A payload of more than four bytes goes in front of the directory, and where keeps its
        // offset for the entry written later.
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].payload.size() > 4) {
                where[i] = uint32_t(out.size());
                out.insert(out.end(), all[i].payload.begin(), all[i].payload.end());
                if (out.size() & 1) out.push_back(0);
            }
        const uint32_t ifd = uint32_t(out.size());
        put(out, 4, ifd, 4);
        auto push = [&](uint32_t v, int n) {
            for (int k = 0; k < n; ++k) out.push_back(uint8_t(v >> (8 * k)));
        };
        push(uint32_t(all.size()), 2);
        for (size_t i = 0; i < all.size(); ++i) {
            push(all[i].tag, 2), push(all[i].type, 2), push(all[i].count, 4);
            if (all[i].payload.size() > 4) {
                push(where[i], 4);
            } else {
                // A short payload sits in the offset field itself, left-aligned: SHORT 8 becomes
                // 08 00 00 00.
                auto p = all[i].payload;
                p.resize(4, 0);
                out.insert(out.end(), p.begin(), p.end());
            }
        }
        // A next-directory offset of 0 ends the chain after one page.
        push(0, 4);
        return out;
    }
    std::vector<uint8_t> data;

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> payload;
    };
    static std::vector<uint8_t> le(uint32_t v, int n) {
        std::vector<uint8_t> b;
        for (int k = 0; k < n; ++k) b.push_back(uint8_t(v >> (8 * k)));
        return b;
    }
    static void put(std::vector<uint8_t>& b, size_t at, uint32_t v, int n) {
        for (int k = 0; k < n; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
    }
    void add(uint16_t tag, uint16_t type, size_t count, const std::vector<uint32_t>& v, int size) {
        Entry e{tag, type, uint32_t(count), {}};
        for (uint32_t x : v) {
            auto b = le(x, size);
            e.payload.insert(e.payload.end(), b.begin(), b.end());
        }
        replace(e);
    }
    void replace(const Entry& e) {
        // One entry for each tag: adding a tag again replaces it, which is how a test overrides
        // what image() set.
        std::erase_if(entries, [&](const Entry& x) { return x.tag == e.tag; });
        entries.push_back(e);
    }
    std::vector<Entry> entries;
};

// libtiff's own reading of a page, as RRGGBB colours, top row first.
inline std::vector<uint32_t> libtiffPixels(const std::string& file, int page, int& w, int& h) {
    std::vector<uint32_t> out;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return out;
    // Pages count from 1 here and from 0 in libtiff.
    if (TIFFSetDirectory(t, tdir_t(page - 1))) {
        uint32_t W = 0, H = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &W);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &H);
        std::vector<uint32_t> r(size_t(W) * H);
        if (TIFFReadRGBAImageOriented(t, W, H, r.data(), ORIENTATION_TOPLEFT, 0)) {
            // The size is set only after a successful read; otherwise the caller gets an empty
            // vector and its own w and h unchanged.
            w = int(W), h = int(H);
            for (uint32_t p : r) out.push_back((TIFFGetR(p) << 16) | (TIFFGetG(p) << 8) | TIFFGetB(p));
        }
    }
    TIFFClose(t);
    return out;
}

}  // namespace kitfix
