// RLE against the source pixels of the toolkit's RLE encoder, baseline JPEG against the
// toolkit's own decoding of its baseline files, and the hand-made PackBits cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "fixtures.h"
#include "imageio/decoders.h"
#include "imageio/ge_decoders.h"
#include "imageio/lossless_jpeg.h"
#include "imageio/palette.h"
#include "imageio/rle.h"
#include "platform/testing/tempdir.h"

using namespace varkon::imageio;

TEST(Rle, ToolkitFilesDecodeToTheSourcePixels) {
    varkon::testing::TempDir dir("rle");
    const int rows = 41, cols = 67;
    struct Case {
        const char* name;
        int bits, samples;
    };
    for (Case c : {Case{"grey8", 8, 1}, Case{"rgb8", 8, 3}, Case{"grey16", 16, 1}}) {
        SCOPED_TRACE(c.name);
        auto src = fixtures::picture(rows, cols, c.samples, c.bits, 11);
        ASSERT_TRUE(fixtures::makeDicom(dir.path(), c.name, rows, cols, c.bits, c.bits, c.samples,
                                        c.bits == 8 ? fixtures::toBytes8(src) : fixtures::toBytes16(src)));
        auto rle = dir / (std::string(c.name) + "_rle.dcm");
        ASSERT_TRUE(fixtures::run({"dcmcrle", (dir / (std::string(c.name) + ".dcm")).string(), rle.string()}));
        fixtures::Fragment frag;
        ASSERT_TRUE(fixtures::firstFragment(rle, frag));
        auto fileBytes = fixtures::readFile(rle);
        std::istringstream file(std::string(fileBytes.begin(), fileBytes.end()));
        const int64_t pixels = static_cast<int64_t>(rows) * cols;
        if (c.bits == 8) {
            std::vector<uint8_t> b(src.size());
            DecodeRLE8(file, b, c.samples, pixels, frag.offset, static_cast<int64_t>(frag.bytes.size()));
            for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(b[i], src[i]) << i;
        } else {
            std::vector<int16_t> b(src.size());
            DecodeRLE16(file, b, pixels, frag.offset, static_cast<int64_t>(frag.bytes.size()));
            // The 16-bit decoder gives the stored values bit for bit.
            for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(static_cast<uint16_t>(b[i]), src[i]) << i;
        }
    }
}

// pydicom's CT_small (signed 16-bit) through the toolkit's RLE encoder: every value as in the
// uncompressed source, so rescale and window apply to the values the scanner stored.
TEST(Rle, SignedSixteenBitIsBitExact) {
    varkon::testing::TempDir dir("rle");
    const auto src = varkon::testing::pydicomTestFiles() / "CT_small.dcm";
    std::vector<uint8_t> native;
    ASSERT_TRUE(fixtures::nativePixels(src, native));
    ASSERT_EQ(native.size(), 128u * 128u * 2u);
    const auto rle = dir / "ct_rle.dcm";
    ASSERT_TRUE(fixtures::run({"dcmcrle", src.string(), rle.string()}));
    fixtures::Fragment frag;
    ASSERT_TRUE(fixtures::firstFragment(rle, frag));
    std::vector<int16_t> b(128 * 128, 0x5555);
    ASSERT_TRUE(DecodeRLE16Bytes(frag.bytes, b, 128 * 128));
    for (size_t i = 0; i < b.size(); ++i)
        ASSERT_EQ(b[i], static_cast<int16_t>(native[2 * i] | (native[2 * i + 1] << 8))) << i;
    EXPECT_EQ(b[0], 175);  // halving gave 87
}

namespace {

std::vector<uint8_t> fragment(const std::vector<std::vector<uint8_t>>& segments) {
    std::vector<uint8_t> f(64, 0);
    f[0] = static_cast<uint8_t>(segments.size());
    for (size_t k = 0; k < segments.size(); ++k) {
        uint32_t off = static_cast<uint32_t>(f.size());
        for (int b = 0; b < 4; ++b) f[4 + 4 * k + b] = static_cast<uint8_t>(off >> (8 * b));
        f.insert(f.end(), segments[k].begin(), segments[k].end());
    }
    return f;
}

}  // namespace

TEST(Rle, PackBitsEdgeCases) {
    // -128 (0x80) outputs nothing and the next byte is a control byte again; a run that would
    // overshoot the plane stores only up to its end; the next plane starts at its own start.
    auto f = fragment({{0x80, 0x01, 10, 11, 0xFD, 12},  // 10, 11, then 12 x 4 (only 2 fit)
                       {0xFC, 20},                      // 20 x 5 (4 fit)
                       {0x03, 30, 31, 32, 33, 34}});    // literal of 4, the 5th byte unused
    std::vector<uint8_t> rgb(12, 0xEE);
    ASSERT_TRUE(DecodeRLE8Bytes(f, rgb, 3, 4));
    EXPECT_EQ(rgb, (std::vector<uint8_t>{10, 20, 30, 11, 20, 31, 12, 20, 32, 12, 20, 33}));

    // 16 bit: segment 1 the high bytes, segment 2 the low bytes, nothing dropped: 0xFFFF, 0x0001,
    // 0x8000 and 0x7FFF come back as they were stored.
    auto g = fragment({{0x03, 0xFF, 0x00, 0x80, 0x7F}, {0x03, 0xFF, 0x01, 0x00, 0xFF}});
    std::vector<int16_t> v(4);
    ASSERT_TRUE(DecodeRLE16Bytes(g, v, 4));
    EXPECT_EQ(v, (std::vector<int16_t>{-1, 1, -32768, 32767}));

    // A segment that ends early leaves the rest of the plane as it was.
    auto h = fragment({{0x00, 5}});
    std::vector<uint8_t> grey(3, 9);
    ASSERT_TRUE(DecodeRLE8Bytes(h, grey, 1, 3));
    EXPECT_EQ(grey, (std::vector<uint8_t>{5, 9, 9}));
}

TEST(Rle, BadFragmentsStayInsideTheirBuffers) {
    // Segment offsets beyond the data, a short header, a buffer too small.
    std::vector<uint8_t> f(64, 0);
    f[4] = 0xFF, f[5] = 0xFF, f[6] = 0xFF, f[7] = 0x7F;
    std::vector<uint8_t> b(10, 1);
    EXPECT_TRUE(DecodeRLE8Bytes(f, b, 1, 10));
    EXPECT_EQ(b, std::vector<uint8_t>(10, 1));
    EXPECT_FALSE(DecodeRLE8Bytes(std::vector<uint8_t>(12, 0), b, 1, 10));
    EXPECT_FALSE(DecodeRLE8Bytes(fragment({{0x00, 1}}), b, 3, 10));  // 3 planes need 30 bytes
    std::vector<int16_t> s(4);
    EXPECT_FALSE(DecodeRLE16Bytes(fragment({{0x00, 1}}), s, 5));
    // A file that ends inside the offset table is an input/output error; a fragment longer
    // than the file is cut to the file.
    std::istringstream shortFile(std::string(10, '\0'));
    EXPECT_THROW(DecodeRLE8(shortFile, b, 1, 10, 0, 100), ImageIOError);
    auto ok = fragment({{0x01, 7, 8}});
    std::istringstream file(std::string(ok.begin(), ok.end()));
    std::vector<uint8_t> two(2);
    DecodeRLE8(file, two, 1, 2, 0, 100000);
    EXPECT_EQ(two, (std::vector<uint8_t>{7, 8}));
}

TEST(BaselineJpeg, WithinOneGreyLevelOfTheToolkitDecoder) {
    varkon::testing::TempDir dir("jpeg");
    const int rows = 48, cols = 64;
    for (int samples : {1, 3}) {
        SCOPED_TRACE(samples);
        const std::string name = samples == 1 ? "grey" : "rgb";
        auto src = fixtures::picture(rows, cols, samples, 8, 5);
        ASSERT_TRUE(fixtures::makeDicom(dir.path(), name, rows, cols, 8, 8, samples, fixtures::toBytes8(src)));
        auto jpg = dir / (name + "_jpg.dcm");
        auto back = dir / (name + "_back.dcm");
        ASSERT_TRUE(fixtures::run({"dcmcjpeg", "+eb", (dir / (name + ".dcm")).string(), jpg.string()}));
        ASSERT_TRUE(fixtures::run({"dcmdjpeg", "+te", jpg.string(), back.string()}));
        std::vector<uint8_t> want;
        ASSERT_TRUE(fixtures::nativePixels(back, want));
        ASSERT_EQ(want.size(), src.size());
        fixtures::Fragment frag;
        ASSERT_TRUE(fixtures::firstFragment(jpg, frag));
        std::vector<uint8_t> got(src.size(), 0);
        bool ok = samples == 1 ? DecodeJpegToGray8(jpg.string(), got, rows * cols, frag.offset)
                               : DecodeJpegToRGB(jpg.string(), got, rows * cols, frag.offset);
        ASSERT_TRUE(ok);
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
        EXPECT_LE(worst, 1);

        // A record that says another size leaves the buffer as it was.
        std::vector<uint8_t> other(src.size(), 77);
        EXPECT_FALSE(DecodeJpegToRGB(jpg.string(), other, rows * cols / 4, frag.offset));
        EXPECT_EQ(other, std::vector<uint8_t>(src.size(), 77));
        // The picture itself is still there for showing.
        std::vector<uint8_t> picture;
        int w = 0, h = 0;
        ASSERT_TRUE(DecodeJpegPicture(frag.bytes, picture, w, h));
        EXPECT_EQ(w, cols);
        EXPECT_EQ(h, rows);
        EXPECT_EQ(picture.size(), static_cast<size_t>(rows * cols * 3));

        // A stream cut in its headers is refused with the library's reason.
        std::vector<std::string> msgs;
        std::vector<uint8_t> cut(frag.bytes.begin(), frag.bytes.begin() + 30);
        EXPECT_FALSE(
            DecodeJpegBytes(cut, other, rows * cols, samples, [&](const std::string& m) { msgs.push_back(m); }));
        EXPECT_EQ(msgs.size(), 1u);
        EXPECT_EQ(other, std::vector<uint8_t>(src.size(), 77));
    }
}

// Fragment and table lengths come from the file's header: lengths far beyond the file are
// input/output errors, found before any memory is taken for them.
TEST(PixelDecoders, LengthsBeyondTheFileAreInputOutputErrors) {
    const std::string bytes(4096, '\0');
    const int64_t huge = (int64_t{1} << 41) + 3;
    std::vector<int16_t> b16(16);
    std::vector<uint8_t> b8(48);
    auto expectError = [&](const char* what, auto&& call) {
        SCOPED_TRACE(what);
        std::istringstream file(bytes);
        EXPECT_THROW(call(file), ImageIOError);
    };
    expectError("lossless fragment", [&](std::istream& f) { DecodeLosslessJpeg(f, b16, b8, 10, huge); });
    expectError("delta-run stream", [&](std::istream& f) { DecodeDeltaRun16(f, b8, huge, 0, 32); });
    expectError("palette", [&](std::istream& f) {
        DecodeSegmentedPalette(f, b8, 16, 0, 100, 0, 0, 0, huge, 8, 8);
    });
    expectError("GE line table", [&](std::istream& f) {
        DecodeGEGenesis(f, b16, 0, 4, 1 << 30, 8);
    });
    expectError("RLE table past the end", [&](std::istream& f) { DecodeRLE8(f, b8, 1, 16, huge, 64); });
}
