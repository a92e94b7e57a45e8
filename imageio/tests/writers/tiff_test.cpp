// TIFF files read back with libtiff: tags, offsets and pixels.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "imageio/tiff_writer.h"
#include "platform/testing/tempdir.h"

using namespace varkon::imageio;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, so assert that the save
// succeeded before indexing into the result.
std::vector<uint8_t> readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened before its shift: as a promoted int, a value of 0x80 or more moved
    // up by 24 would not fit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// A DIB whose picture pixel (x, y) (top row first) is given by f; stored bottom row first.
DibBitmap dib(int w, int h, int bpp, const std::function<std::vector<uint8_t>(int, int)>& f) {
    DibBitmap d;
    d.width = w, d.height = h, d.bitsPerPixel = bpp;
    // stride() depends on width and bitsPerPixel, so both are set first. The zero fill matters
    // because the 4-bit and 1-bit branches OR their pixels in, and row padding stays zero.
    d.bits.assign(d.stride() * h, 0);
    for (int y = 0; y < h; ++y) {
        // With h = 2, picture row 0 lands in stored row 1 and picture row 1 in stored row 0.
        uint8_t* row = d.bits.data() + d.stride() * (h - 1 - y);
        for (int x = 0; x < w; ++x) {
            auto px = f(x, y);
            if (bpp >= 24) {
                // f must return exactly bpp / 8 bytes here; a longer vector would run into the
                // next pixel.
                std::copy(px.begin(), px.end(), row + x * (bpp / 8));
            } else if (bpp == 8) {
                row[x] = px[0];
            } else if (bpp == 4) {
                // The left pixel of a pair takes the high half: values 1 and 2 at x = 0 and 1 give
                // 0x12. Values must stay below 16 or they spill into the neighbour.
                row[x / 2] |= static_cast<uint8_t>(px[0] << (x % 2 ? 0 : 4));
            } else {
                // The leftmost pixel is the highest bit, so x = 1 sets 0x40 in byte 0 and x = 9
                // sets 0x40 in byte 1.
                row[x / 8] |= static_cast<uint8_t>((px[0] & 1) << (7 - x % 8));
            }
        }
    }
    return d;
}

// What libtiff warned of while it read the last file: a well-formed file gives nothing.
std::string tiffWarnings;
void keepWarning(const char* module, const char* fmt, va_list ap) {
    // vsnprintf cuts longer messages to fit and still terminates them.
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    tiffWarnings += std::string(module ? module : "") + ": " + text + "\n";
}

// Owns a libtiff handle for one scope. The warnings are cleared and the handler installed before
// TIFFOpen, because opening already reads the first directory and may warn. The handler is global
// to libtiff and stays installed afterwards. A failed open leaves t null, so tests assert it
// before asking for tags.
struct Tiff {
    TIFF* t = nullptr;
    explicit Tiff(const std::filesystem::path& p) {
        tiffWarnings.clear();
        TIFFSetWarningHandler(keepWarning);
        t = TIFFOpen(p.c_str(), "r");
    }
    std::string software() {
        const char* s = nullptr;
        // The string belongs to the handle, so it is copied out before the file can be closed.
        return TIFFGetField(t, TIFFTAG_SOFTWARE, &s) && s ? std::string(s) : std::string("(none)");
    }
    ~Tiff() {
        if (t) TIFFClose(t);
    }
    // TIFFGetField is variadic and writes through whatever pointer it gets, so the variable's
    // width must match the tag: width and length are 32 bits, while counts and enumerations such
    // as SamplesPerPixel go through tag16. A tag that is not found reads as 0.
    uint32_t tag32(ttag_t tag) {
        uint32_t v = 0;
        TIFFGetField(t, tag, &v);
        return v;
    }
    uint16_t tag16(ttag_t tag) {
        uint16_t v = 0;
        TIFFGetField(t, tag, &v);
        return v;
    }
};

}  // namespace

TEST(TiffWriter, Rgb24LayoutTagsAndPixels) {
    varkon::testing::TempDir dir("tiff");
    // Picture pixel (x, y) = R x*80+1, G y*100+2, B 200 (DIB order B, G, R).
    auto colour = [](int x, int y) {
        return std::vector<uint8_t>{200, static_cast<uint8_t>(y * 100 + 2), static_cast<uint8_t>(x * 80 + 1)};
    };
    // Three pixels take 9 bytes but the stride is 12, so the test also shows that the 3 padding
    // bytes of each row stay out of the file.
    DibBitmap bm = dib(3, 2, 24, colour);
    auto file = dir / "rgb.tiff";
    ASSERT_TRUE(SaveBitmapAsTiff(file.string(), bm));
    auto b = readAll(file);
    EXPECT_EQ(u32(b, 4), 60u);       // directory right after 42 + 18 bytes
    EXPECT_EQ(u16(b, 60), 15u);      // 15 entries
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte offset of the next one: 246
    // bytes in all here.
    EXPECT_EQ(b.size(), 60u + 2 + 15 * 12 + 4);
    // The software text with its terminating zero, and one more to keep the pixels on a word.
    EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 42), std::string("TESSALY SY\0\0", 12));
    // Three 16-bit sample depths do not fit in an entry's 4-byte value field, so they stand at
    // offset 24, after the 8-byte header and two 8-byte resolutions.
    EXPECT_EQ(u16(b, 24), 8u);
    // The resolution is a fraction, 877 / 10, read back below as 87.7.
    EXPECT_EQ(u32(b, 8), 877u);
    EXPECT_EQ(u32(b, 12), 10u);
    // Pixels at 42, top row first, R G B.
    EXPECT_EQ((std::vector<uint8_t>(b.begin() + 42, b.begin() + 48)), (std::vector<uint8_t>{1, 2, 200, 81, 2, 200}));

    Tiff t(file);
    ASSERT_TRUE(t.t);
    EXPECT_EQ(t.software(), "TESSALY SY");
    EXPECT_EQ(tiffWarnings, "");
    EXPECT_EQ(t.tag32(TIFFTAG_IMAGEWIDTH), 3u);
    EXPECT_EQ(t.tag32(TIFFTAG_IMAGELENGTH), 2u);
    EXPECT_EQ(t.tag16(TIFFTAG_SAMPLESPERPIXEL), 3u);
    EXPECT_EQ(t.tag16(TIFFTAG_BITSPERSAMPLE), 8u);
    EXPECT_EQ(t.tag16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
    EXPECT_EQ(t.tag16(TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
    EXPECT_EQ(t.tag16(TIFFTAG_RESOLUTIONUNIT), RESUNIT_INCH);
    float xres = 0;
    TIFFGetField(t.t, TIFFTAG_XRESOLUTION, &xres);
    EXPECT_FLOAT_EQ(xres, 87.7f);
    uint64_t* counts = nullptr;
    uint64_t* offsets = nullptr;
    // For strip arrays libtiff hands out pointers to its own 64-bit values; they are valid while
    // the handle is open and must not be freed.
    ASSERT_TRUE(TIFFGetField(t.t, TIFFTAG_STRIPBYTECOUNTS, &counts));
    ASSERT_TRUE(TIFFGetField(t.t, TIFFTAG_STRIPOFFSETS, &offsets));
    EXPECT_EQ(counts[0], 18u);
    EXPECT_EQ(offsets[0], 42u);
    std::vector<uint8_t> line(9);
    for (uint32_t y = 0; y < 2; ++y) {
        ASSERT_EQ(TIFFReadScanline(t.t, line.data(), y, 0), 1);
        for (int x = 0; x < 3; ++x) {
            auto c = colour(x, static_cast<int>(y));
            // colour() answers in DIB order, so its index 2 is the red that comes first in the
            // file.
            EXPECT_EQ(line[3 * x], c[2]);
            EXPECT_EQ(line[3 * x + 1], c[1]);
            EXPECT_EQ(line[3 * x + 2], c[0]);
        }
    }

    // A 32-bit bitmap of the same colours gives the same file.
    DibBitmap bm32 = dib(3, 2, 32, [&](int x, int y) {
        auto c = colour(x, y);
        // The fourth byte is nonzero so that the comparison below fails if it ever reaches the
        // file.
        c.push_back(0x99);
        return c;
    });
    ASSERT_TRUE(SaveBitmapAsTiff((dir / "rgb32.tiff").string(), bm32));
    EXPECT_EQ(readAll(dir / "rgb32.tiff"), b);
}

TEST(TiffWriter, PaletteAndBilevelBitmaps) {
    varkon::testing::TempDir dir("tiff");
    // 8 bits: colour table entry 1 pure red.
    DibBitmap p8 = dib(5, 3, 8, [](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>((x + y) % 3)}; });
    // The pixels use indices 0 to 2 only; the rest of the table is black.
    p8.colorTable.assign(256, {0, 0, 0, 0});
    p8.colorTable[1] = {0, 0, 255, 0};
    p8.colorTable[2] = {10, 20, 30, 0};
    ASSERT_TRUE(SaveBitmapAsTiff((dir / "p8.tiff").string(), p8));
    {
        Tiff t(dir / "p8.tiff");
        ASSERT_TRUE(t.t);
        EXPECT_EQ(t.software(), "TESSALY SY");
        EXPECT_EQ(tiffWarnings, "");
        EXPECT_EQ(t.tag16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_PALETTE);
        uint16_t *r, *g, *b;
        ASSERT_TRUE(TIFFGetField(t.t, TIFFTAG_COLORMAP, &r, &g, &b));
        // TIFF colour maps hold 16-bit values and the writer multiplies by 256, so 255 becomes
        // 0xFF00 and not 0xFFFF.
        EXPECT_EQ(r[1], 0xFF00);
        EXPECT_EQ(g[1], 0);
        EXPECT_EQ(b[1], 0);
        EXPECT_EQ(r[2], 30 * 256);
        EXPECT_EQ(b[2], 10 * 256);
        std::vector<uint8_t> line(5);
        ASSERT_EQ(TIFFReadScanline(t.t, line.data(), 2, 0), 1);
        // Picture row 2 holds (x + 2) % 3 for x = 0 to 4. It is the first row stored in the DIB,
        // so a missing flip would show here.
        EXPECT_EQ(line, (std::vector<uint8_t>{2, 0, 1, 2, 0}));
    }
    // 1 bit, 10 wide: 2 bytes a row.
    DibBitmap p1 = dib(10, 2, 1, [](int x, int y) { return std::vector<uint8_t>{static_cast<uint8_t>(x == y || x == 9)}; });
    ASSERT_TRUE(SaveBitmapAsTiff((dir / "p1.tiff").string(), p1));
    {
        Tiff t(dir / "p1.tiff");
        ASSERT_TRUE(t.t);
        EXPECT_EQ(t.software(), "TESSALY SY");
        EXPECT_EQ(tiffWarnings, "");
        EXPECT_EQ(t.tag32(TIFFTAG_IMAGEWIDTH), 10u);
        EXPECT_EQ(TIFFScanlineSize(t.t), 2);
        EXPECT_EQ(t.tag16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
        std::vector<uint8_t> line(2);
        ASSERT_EQ(TIFFReadScanline(t.t, line.data(), 1, 0), 1);
        // In row 1 the pixels x = 1 and x = 9 are set, each the second highest bit of its byte.
        EXPECT_EQ(line, (std::vector<uint8_t>{0x40, 0x40}));
    }
    // 4 bits, 6 wide: written 4 wide, 2 bytes a row.
    DibBitmap p4 = dib(6, 2, 4, [](int x, int) { return std::vector<uint8_t>{static_cast<uint8_t>(x + 1)}; });
    p4.colorTable.assign(16, {1, 2, 3, 0});
    ASSERT_TRUE(SaveBitmapAsTiff((dir / "p4.tiff").string(), p4));
    {
        Tiff t(dir / "p4.tiff");
        ASSERT_TRUE(t.t);
        // The writer rounds a 4-bit width down to a multiple of 4: 6 / 4 * 4 = 4.
        EXPECT_EQ(t.tag32(TIFFTAG_IMAGEWIDTH), 4u);
        EXPECT_EQ(TIFFScanlineSize(t.t), 2);
        std::vector<uint8_t> line(2);
        ASSERT_EQ(TIFFReadScanline(t.t, line.data(), 0, 0), 1);
        // Indices 1 to 4 are packed two to a byte; the pixels with 5 and 6 are cut off.
        EXPECT_EQ(line, (std::vector<uint8_t>{0x12, 0x34}));
    }
}

// Nothing to write leaves no file: an empty one would pass for a picture that cannot be opened.
TEST(TiffWriter, NoImageLeavesNoFile) {
    varkon::testing::TempDir dir("tiff");
    DibBitmap none;
    // The picture is built in memory first, and the file is touched only once that has succeeded.
    EXPECT_FALSE(SaveBitmapAsTiff((dir / "none.tiff").string(), none));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.tiff"));
    DibBitmap shortBits = dib(4, 4, 24, [](int, int) { return std::vector<uint8_t>{1, 2, 3}; });
    // A 4 by 4 picture at 24 bits needs 4 rows of 12 bytes, 48 in all, so 10 bytes must be refused
    // before any row is read.
    shortBits.bits.resize(10);
    EXPECT_FALSE(SaveBitmapAsTiff((dir / "short.tiff").string(), shortBits));
    // This bitmap is valid; the save fails because the directory "no" was never created.
    EXPECT_FALSE(SaveBitmapAsTiff((dir / "no" / "dir.tiff").string(), dib(1, 1, 24, [](int, int) {
        return std::vector<uint8_t>{1, 2, 3};
    })));
}
