// Round trips and hostile input for the JPEG bindings at 8, 12 and 16 bits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "zondra/codecs/jpeg_codec.h"

using namespace varkon::zondra;

namespace {

// Owns the buffer an encoder hands back through &data and &len. It is released with free, which
// accepts the null pointer left when no block was made.
struct Block {
    uint8_t* data = nullptr;
    uint32_t len = 0;
    ~Block() { std::free(data); }
};

// A picture with edges, gradients and noise, so that prediction errors of every size occur.
template <typename T>
std::vector<T> testPicture(int w, int h, int comps, unsigned maxValue, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<T> v(static_cast<size_t>(w) * h * comps);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c) {
                // The factor stretches the ramp over the range, 2 for 8 bits, 17 for 12 and 258
                // for 16: in 12 bits x = 1, y = 0, c = 0 gives 7 x 17 = 119.
                unsigned base = ((x * 7 + y * 3 + c * 50) * (maxValue / 255 + 1)) % (maxValue + 1);
                if ((x / 16 + y / 16) % 2) base = maxValue - base;
                if (x % 37 == 0) base = rng() % (maxValue + 1);
                v[(static_cast<size_t>(y) * w + x) * comps + c] = static_cast<T>(base);
            }
    // Both ends of the range stand side by side, so the largest step between neighbouring samples
    // is present whatever the seed. The picture needs at least two samples.
    v[0] = static_cast<T>(maxValue);
    v[1] = 0;
    return v;
}

// The first start-of-frame marker of a stream (0xC0..0xCF without DHT/JPG/DAC), or 0.
int sofMarker(const uint8_t* p, size_t n) {
    // Starts behind the two SOI bytes and hops from segment to segment. A segment's big-endian
    // length counts its own two bytes but not the marker, hence the extra 2: a length of 0x0043
    // moves i by 69. The bound keeps all four bytes read here inside the stream.
    for (size_t i = 2; i + 3 < n;) {
        if (p[i] != 0xFF) return 0;
        uint8_t m = p[i + 1];
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return m;
        i += 2 + ((p[i + 2] << 8) | p[i + 3]);
    }
    return 0;
}

}  // namespace

TEST(ZondraJpeg, Lossless8BitRoundTripIsExact) {
    for (int comps : {1, 3}) {
        auto pic = testPicture<uint8_t>(256, 256, comps, 255, 1);
        Block b;
        ASSERT_EQ(EncodeJpeg8(256, 256, comps, pic.data(), &b.data, &b.len, kJpegModeLossless), 0);
        EXPECT_EQ(sofMarker(b.data, b.len), 0xC3) << "lossless process expected";
        EXPECT_EQ(JpegStreamPrecision(b.data, b.len), 8);
        std::vector<uint8_t> out(pic.size());
        JpegFrameInfo info;
        ASSERT_EQ(DecodeJpeg8(b.data, out.data(), b.len, out.size(), &info), 0);
        EXPECT_EQ(info.width, 256);
        EXPECT_EQ(info.components, comps);
        EXPECT_TRUE(info.lossless);
        EXPECT_EQ(out, pic) << comps << " components";
    }
}

TEST(ZondraJpeg, Lossless12And16BitRoundTripsAreExact) {
    struct Case {
        int bits;
        int w, h, comps;
    } cases[] = {{12, 300, 200, 1}, {16, 512, 64, 1}, {16, 33, 17, 1}, {12, 64, 64, 3}};
    for (const auto& c : cases) {
        unsigned maxValue = (1u << c.bits) - 1;
        auto pic = testPicture<uint16_t>(c.w, c.h, c.comps, maxValue, 7);
        Block b;
        int rc = c.bits == 12 ? EncodeJpeg12(c.w, c.h, c.comps, pic.data(), &b.data, &b.len)
                              : EncodeJpeg16(c.w, c.h, c.comps, pic.data(), &b.data, &b.len);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(sofMarker(b.data, b.len), 0xC3);
        EXPECT_EQ(JpegStreamPrecision(b.data, b.len), c.bits);
        // In the 12-bit cases the fill value lies above 4095, so a sample the decoder left alone
        // cannot pass for a right one.
        std::vector<uint16_t> out(pic.size(), 0xABCD);
        // The room is counted in bytes, not samples: 33 x 17 gives 561 samples and 1122 bytes.
        size_t room = out.size() * 2;
        rc = c.bits == 12 ? DecodeJpeg12(b.data, out.data(), b.len, room)
                          : DecodeJpeg16(b.data, out.data(), b.len, room);
        ASSERT_EQ(rc, 0) << c.bits << " bits";
        EXPECT_EQ(out, pic) << c.bits << " bits " << c.w << "x" << c.h;
    }
}

TEST(ZondraJpeg, BaselineIsSof0WithoutSubsamplingAndClose) {
    // Only the size of this picture is used, as the loops overwrite every sample. The largest new
    // value is 126 + 80 + 47 = 253, so no byte wraps round and makes a hard edge.
    auto pic = testPicture<uint8_t>(64, 48, 3, 255, 3);
    // Smooth picture so that quality 75 stays near the source.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) pic[(y * 64 + x) * 3 + c] = static_cast<uint8_t>(x * 2 + c * 40 + y);
    Block b;
    ASSERT_EQ(EncodeJpeg8(64, 48, 3, pic.data(), &b.data, &b.len, kJpegModeBaseline), 0);
    // Has to end the test on failure, because the search below stops only at an SOF0 marker.
    ASSERT_EQ(sofMarker(b.data, b.len), 0xC0);
    // SOF0 component table: every component sampled 1x1 (factor byte 0x11).
    size_t i = 2;
    while (!(b.data[i] == 0xFF && b.data[i + 1] == 0xC0)) i += 2 + ((b.data[i + 2] << 8) | b.data[i + 3]);
    // Marker, length, precision, height and width take 2 + 2 + 1 + 2 + 2 = 9 bytes before the
    // component count. Each entry after it holds id, sampling factors and quantisation table, so
    // the third factor byte is at i + 17.
    ASSERT_EQ(b.data[i + 9], 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(b.data[i + 10 + c * 3 + 1], 0x11);
    std::vector<uint8_t> out(pic.size());
    ASSERT_EQ(DecodeJpeg8(b.data, out.data(), b.len, out.size()), 0);
    int maxDiff = 0;
    for (size_t k = 0; k < pic.size(); ++k) maxDiff = std::max(maxDiff, std::abs(pic[k] - out[k]));
    EXPECT_LT(maxDiff, 24);
}

TEST(ZondraJpeg, UnknownModeMakesNoBlock) {
    uint8_t px[4] = {1, 2, 3, 4};
    uint8_t* out = nullptr;
    // A marker value, so the test can see that a refused mode leaves the length as it was.
    uint32_t len = 77;
    EXPECT_EQ(EncodeJpeg8(2, 2, 1, px, &out, &len, 1), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 77u);
}

TEST(ZondraJpeg, EncoderErrorThrows) {
    uint8_t px[4] = {};
    uint8_t* out = nullptr;
    uint32_t len = 0;
    // A zero-sized image is a library error, reported as an exception.
    EXPECT_THROW(EncodeJpeg8(0, 0, 1, px, &out, &len, kJpegModeLossless), JpegError);
    uint16_t wpx[4] = {};
    EXPECT_THROW(EncodeJpeg16(0, 2, 1, wpx, &out, &len), JpegError);
}

TEST(ZondraJpeg, DecoderRefusesFrameLargerThanBuffer) {
    auto pic = testPicture<uint16_t>(64, 64, 1, 65535, 5);
    Block b;
    ASSERT_EQ(EncodeJpeg16(64, 64, 1, pic.data(), &b.data, &b.len), 0);
    // One sample short: refused before anything is written.
    std::vector<uint16_t> small(64 * 64 - 1, 0x5A5A);
    // The frame needs 8192 bytes and the room is 8190. The fill value must survive in every
    // sample, which a check made only while rows are written would not give.
    EXPECT_EQ(DecodeJpeg16(b.data, small.data(), b.len, small.size() * 2), -1);
    for (uint16_t v : small) ASSERT_EQ(v, 0x5A5A);
    // 8-bit stream into a buffer for a smaller frame.
    auto pic8 = testPicture<uint8_t>(40, 30, 1, 255, 2);
    Block b8;
    ASSERT_EQ(EncodeJpeg8(40, 30, 1, pic8.data(), &b8.data, &b8.len, kJpegModeLossless), 0);
    // 1160 bytes for a frame of 1200, one row short.
    std::vector<uint8_t> out8(40 * 29, 0x11);
    EXPECT_EQ(DecodeJpeg8(b8.data, out8.data(), b8.len, out8.size()), -1);
    for (uint8_t v : out8) ASSERT_EQ(v, 0x11);
}

TEST(ZondraJpeg, CorruptAndTruncatedStreamsFailCleanly) {
    auto pic = testPicture<uint8_t>(64, 64, 1, 255, 9);
    Block b;
    ASSERT_EQ(EncodeJpeg8(64, 64, 1, pic.data(), &b.data, &b.len, kJpegModeLossless), 0);
    std::vector<uint8_t> out(64 * 64);
    // Truncated at several points: the header, inside the scan, before EOI.
    for (uint32_t cut : {0u, 1u, 2u, 10u, 100u, b.len / 2}) {
        std::vector<uint8_t> t(b.data, b.data + cut);
        EXPECT_EQ(DecodeJpeg8(t.data(), out.data(), cut, out.size()), -1) << "cut " << cut;
    }
    // Not a JPEG stream at all.
    const char junk[] = "This is not a JPEG stream at all, just text.";
    EXPECT_EQ(DecodeJpeg8(reinterpret_cast<const uint8_t*>(junk), out.data(), sizeof junk, out.size()), -1);
    uint16_t out16[64];
    EXPECT_EQ(DecodeJpeg16(reinterpret_cast<const uint8_t*>(junk), out16, sizeof junk, sizeof out16), -1);
    // A stream of the wrong precision for the build.
    EXPECT_EQ(DecodeJpeg16(b.data, reinterpret_cast<uint16_t*>(out.data()), b.len, out.size()), -1);
    // Random byte flips never crash; the result is 0 or -1.
    std::mt19937 rng(42);
    for (int k = 0; k < 200; ++k) {
        std::vector<uint8_t> m(b.data, b.data + b.len);
        // The XOR value runs from 1 to 255, never 0, so each step changes the byte it hits.
        for (int f = 0; f < 4; ++f) m[rng() % m.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        int rc = DecodeJpeg8(m.data(), out.data(), static_cast<uint32_t>(m.size()), out.size());
        // A flip may land where the stream still decodes, so the pixels are not compared; an
        // exception leaving the decoder would fail the test.
        EXPECT_TRUE(rc == 0 || rc == -1);
    }
}

TEST(ZondraJpeg, LargeOutputCrossesTheChunkBoundary) {
    // Noise compresses badly: the stream spans many 16384-byte chunks and must still be exact.
    std::mt19937 rng(11);
    std::vector<uint16_t> pic(256 * 256);
    for (auto& v : pic) v = static_cast<uint16_t>(rng());
    Block b;
    ASSERT_EQ(EncodeJpeg16(256, 256, 1, pic.data(), &b.data, &b.len), 0);
    // Guards the test's own premise: the picture is 131072 raw bytes, and only a stream above
    // 49152 is sure to have filled three chunks and gone on.
    EXPECT_GT(b.len, 3u * 16384u);
    std::vector<uint16_t> out(pic.size());
    ASSERT_EQ(DecodeJpeg16(b.data, out.data(), b.len, out.size() * 2), 0);
    EXPECT_EQ(out, pic);
}
