// The lossless JPEG decoder, bit-exact against the source pixels of streams made by the DICOM
// toolkit's encoder and by the IJG 16-bit encoder (restart intervals), and its failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "fixtures.h"
#include "ijg16_codec.h"
#include "imageio/lossless_jpeg.h"
#include "platform/testing/tempdir.h"

using namespace varkon::imageio;
using fixtures::Messages;

namespace {

// Source through the toolkit's lossless encoder (every selection value, point transforms 0
// and 2), our decoder against source >> pt << pt.
void roundTripWithToolkit(int bits, int samples) {
    varkon::testing::TempDir dir("lossless");
    const int rows = 37, cols = 53;
    auto src = fixtures::picture(rows, cols, samples, bits, static_cast<uint32_t>(bits * 10 + samples));
    const int alloc = bits > 8 ? 16 : 8;
    ASSERT_TRUE(fixtures::makeDicom(dir.path(), "src", rows, cols, alloc, bits, samples,
                                    alloc == 8 ? fixtures::toBytes8(src) : fixtures::toBytes16(src)));
    for (int sv = 1; sv <= 7; ++sv) {
        for (int pt : {0, 2}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + " samples " + std::to_string(samples) + " sv " +
                         std::to_string(sv) + " pt " + std::to_string(pt));
            auto out = dir / ("sv" + std::to_string(sv) + "pt" + std::to_string(pt) + ".dcm");
            ASSERT_TRUE(fixtures::run({"dcmcjpeg", "+el", "+sv", std::to_string(sv), "+pt", std::to_string(pt),
                                       (dir / "src.dcm").string(), out.string()}));
            fixtures::Fragment frag;
            ASSERT_TRUE(fixtures::firstFragment(out, frag));
            std::vector<int16_t> b16(src.size(), 0x5555);
            std::vector<uint8_t> b8(src.size(), 0x55);
            Messages msgs;
            LosslessFrame frame;
            ASSERT_TRUE(DecodeLosslessJpegBytes(frag.bytes, b16, b8, msgs.fn(), &frame));
            EXPECT_TRUE(msgs.list.empty());
            EXPECT_EQ(frame.predictor, sv);
            EXPECT_EQ(frame.pointTransform, pt);
            EXPECT_GE(frame.precision, bits);  // the toolkit codes 12 stored bits at precision 16
            size_t bad = 0;
            for (size_t i = 0; i < src.size(); ++i) {
                uint16_t want = static_cast<uint16_t>((src[i] >> pt) << pt);
                uint16_t got = bits == 8 ? b8[i] : static_cast<uint16_t>(b16[i]);
                if (got != want && bad++ < 5) ADD_FAILURE() << "sample " << i << " got " << got << " want " << want;
            }
            EXPECT_EQ(bad, 0u);
            // Only the buffer of the precision is touched.
            if (bits == 8) EXPECT_EQ(b16[0], 0x5555);
            else EXPECT_EQ(b8[0], 0x55);
        }
    }
}

}  // namespace

TEST(LosslessJpeg, Grey8AllPredictorsMatchSource) { roundTripWithToolkit(8, 1); }
TEST(LosslessJpeg, Grey12AllPredictorsMatchSource) { roundTripWithToolkit(12, 1); }
TEST(LosslessJpeg, Grey16AllPredictorsMatchSource) { roundTripWithToolkit(16, 1); }
TEST(LosslessJpeg, Rgb8AllPredictorsMatchSource) { roundTripWithToolkit(8, 3); }

// Restart intervals (one, two and three whole rows: the encoder takes only whole rows), every
// predictor, from the IJG encoder.
TEST(LosslessJpeg, RestartIntervalsMatchSource) {
    // This build of the IJG codec works at precision 16 only; 12-bit values travel in it.
    struct Case {
        int bits, samples, predictor;
        unsigned interval;
    };
    std::vector<Case> cases;
    const int cols = 40, rows = 23;
    for (int p = 1; p <= 7; ++p) {
        cases.push_back({16, 1, p, cols});
        cases.push_back({12, 1, p, 3 * cols});
        cases.push_back({16, 3, p, 2 * cols});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " samples " + std::to_string(c.samples) + " predictor " +
                     std::to_string(c.predictor) + " interval " + std::to_string(c.interval));
        auto src = fixtures::picture(rows, cols, c.samples, c.bits, static_cast<uint32_t>(c.predictor));
        std::vector<uint8_t> stream;
        std::string err;
        ASSERT_TRUE(varkon::ijg16::encodeLossless(src.data(), cols, rows, c.samples, 16, c.predictor, 0,
                                                  c.interval, stream, &err))
            << err;
        // The stream really has restart markers.
        int markers = 0;
        for (size_t i = 0; i + 1 < stream.size(); ++i)
            if (stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7) ++markers;
        EXPECT_GT(markers, 2);
        std::vector<int16_t> b16(src.size());
        std::vector<uint8_t> b8(src.size());
        LosslessFrame frame;
        ASSERT_TRUE(DecodeLosslessJpegBytes(stream, b16, b8, {}, &frame));
        EXPECT_EQ(frame.restartInterval, static_cast<int>(c.interval));
        for (size_t i = 0; i < src.size(); ++i) {
            ASSERT_EQ(static_cast<uint16_t>(b16[i]), src[i]) << "sample " << i;
        }
    }
}

// Pictures like a CT slice (air of a few grey levels round a body of smooth values with little
// noise): most differences are small, so most pixels come two to a table look-up. Odd widths and
// restart intervals end spans on either pixel of such a pair. Ours against the IJG decoder and
// the source, every predictor, at 16 and 12 bits.
TEST(LosslessJpeg, SmallDifferencesAgreeWithIjg) {
    const int cols = 61, rows = 29;
    for (int bits : {16, 12}) {
        for (int p = 1; p <= 7; ++p) {
            for (unsigned interval : {0u, static_cast<unsigned>(2 * cols)}) {
                SCOPED_TRACE("bits " + std::to_string(bits) + " predictor " + std::to_string(p) + " interval " +
                             std::to_string(interval));
                std::vector<uint16_t> src(static_cast<size_t>(rows) * cols);
                uint32_t seed = static_cast<uint32_t>(p * 977 + bits);
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < cols; ++x) {
                        seed = seed * 1664525u + 1013904223u;
                        const int dx = x - cols / 2, dy = y - rows / 2;
                        const bool body = dx * dx * 4 + dy * dy * 16 < cols * cols;
                        const int top = (1 << bits) - 1;
                        int v = body ? 1000 + x * 3 + y + static_cast<int>((seed >> 24) % 7)
                                     : static_cast<int>((seed >> 25) % 4);
                        if (body && x % 17 == 0) v = top;  // a hard edge: a long code among the short ones
                        src[static_cast<size_t>(y) * cols + x] = static_cast<uint16_t>(std::min(v, top));
                    }
                std::vector<uint8_t> stream;
                std::string err;
                ASSERT_TRUE(varkon::ijg16::encodeLossless(src.data(), cols, rows, 1, 16, p, 0, interval, stream, &err))
                    << err;
                std::vector<uint16_t> theirs;
                int w = 0, h = 0, c = 0;
                ASSERT_TRUE(varkon::ijg16::decode(stream.data(), stream.size(), theirs, w, h, c, &err)) << err;
                ASSERT_EQ(theirs, src);
                std::vector<int16_t> ours(src.size(), 0x5555);
                ASSERT_TRUE(DecodeLosslessJpegBytes(stream, ours, {}));
                for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(static_cast<uint16_t>(ours[i]), theirs[i]) << "sample " << i;
            }
        }
    }
}

// The fragment is read from the open file at its offset; a short fragment does nothing.
TEST(LosslessJpeg, ReadsFragmentFromOpenFile) {
    const int rows = 9, cols = 11;
    auto src = fixtures::picture(rows, cols, 1, 16, 7);
    std::vector<uint8_t> stream;
    ASSERT_TRUE(varkon::ijg16::encodeLossless(src.data(), cols, rows, 1, 16, 1, 0, 0, stream));
    std::string file(100, 'x');
    file.append(reinterpret_cast<const char*>(stream.data()), stream.size());
    std::istringstream in(file);
    std::vector<int16_t> b16(src.size());
    EXPECT_TRUE(DecodeLosslessJpeg(in, b16, {}, 100, static_cast<int64_t>(stream.size())));
    for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(static_cast<uint16_t>(b16[i]), src[i]);
    std::vector<int16_t> untouched(src.size(), 9);
    EXPECT_FALSE(DecodeLosslessJpeg(in, untouched, {}, 100, 31));
    EXPECT_EQ(untouched[0], 9);
    // A fragment running past the end of the file is an input/output error.
    EXPECT_THROW(DecodeLosslessJpeg(in, b16, {}, 100, static_cast<int64_t>(stream.size()) + 10), ImageIOError);
}

namespace {

// A hand-made stream: SOF3 8x2 (or given), one DHT, SOS with the given predictor, scan bytes.
std::vector<uint8_t> handStream(int precision, int rows, int cols, int nf, const std::vector<uint8_t>& dht,
                                int predictor, int pt, const std::vector<uint8_t>& scan, int sofMarker = 0xC3) {
    std::vector<uint8_t> s = {0xFF, 0xD8};
    s.insert(s.end(), {0xFF, static_cast<uint8_t>(sofMarker), 0, static_cast<uint8_t>(8 + 3 * nf),
                       static_cast<uint8_t>(precision), static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(rows),
                       static_cast<uint8_t>(cols >> 8), static_cast<uint8_t>(cols), static_cast<uint8_t>(nf)});
    for (int c = 0; c < nf; ++c) s.insert(s.end(), {static_cast<uint8_t>(c + 1), 0x11, 0});
    s.insert(s.end(), dht.begin(), dht.end());
    s.insert(s.end(), {0xFF, 0xDA, 0, static_cast<uint8_t>(6 + 2 * nf), static_cast<uint8_t>(nf)});
    for (int c = 0; c < nf; ++c) s.insert(s.end(), {static_cast<uint8_t>(c + 1), 0x00});
    s.insert(s.end(), {static_cast<uint8_t>(predictor), 0, static_cast<uint8_t>(pt)});
    s.insert(s.end(), scan.begin(), scan.end());
    s.insert(s.end(), {0xFF, 0xD9});
    while (s.size() < 40) s.insert(s.end() - 2, 0x00);  // keep above the 32-byte minimum
    return s;
}

// DHT with codes: value 0 -> "0", value 16 -> "10", value 2 -> "110" (counts 1, 1, 1).
std::vector<uint8_t> smallDht(std::vector<uint8_t> counts = {1, 1, 1}, std::vector<uint8_t> values = {0, 16, 2}) {
    std::vector<uint8_t> d = {0xFF, 0xC4, 0, 0, 0x00};
    for (int l = 0; l < 16; ++l) d.push_back(l < static_cast<int>(counts.size()) ? counts[l] : 0);
    d.insert(d.end(), values.begin(), values.end());
    size_t len = d.size() - 2;
    d[2] = static_cast<uint8_t>(len >> 8), d[3] = static_cast<uint8_t>(len);
    return d;
}

}  // namespace

TEST(LosslessJpeg, HandMadeStreamsAndStartValues) {
    // 16 bit, 1 x 4: first sample start value 32768 + 0; then "10" (category 16: +32768, no
    // extra bits) gives 0; then "110" with bits "11" (+3) gives 3; then "0" gives 3.
    // Bits: 0 10 110 11 0 -> 0101 1011 0(111 1111 pad)
    {
        auto s = handStream(16, 1, 4, 1, smallDht(), 1, 0, {0x5B, 0x7F});
        std::vector<int16_t> b(4);
        ASSERT_TRUE(DecodeLosslessJpegBytes(s, b, {}));
        EXPECT_EQ(static_cast<uint16_t>(b[0]), 32768);
        EXPECT_EQ(b[1], 0);
        EXPECT_EQ(b[2], 3);
        EXPECT_EQ(b[3], 3);
    }
    // 12 bit goes to the 16-bit buffer with start value 2048.
    {
        auto s = handStream(12, 1, 2, 1, smallDht(), 1, 0, {0x00});
        std::vector<int16_t> b(2, -1);
        ASSERT_TRUE(DecodeLosslessJpegBytes(s, b, {}));
        EXPECT_EQ(b[0], 2048);
        EXPECT_EQ(b[1], 2048);
    }
    // 4 bit: start value 8, into the 16-bit buffer.
    {
        auto s = handStream(4, 1, 2, 1, smallDht(), 1, 0, {0x00});
        std::vector<int16_t> b(2, -1);
        ASSERT_TRUE(DecodeLosslessJpegBytes(s, b, {}));
        EXPECT_EQ(b[0], 8);
        EXPECT_EQ(b[1], 8);
    }
    // 8 bit with point transform 1: first prediction 64, scaled back to 128.
    {
        auto s = handStream(8, 1, 2, 1, smallDht(), 1, 1, {0x00});
        std::vector<uint8_t> b(2);
        ASSERT_TRUE(DecodeLosslessJpegBytes(s, {}, b));
        EXPECT_EQ(b[0], 128);
    }
    // Predictor 7, 2 x 2: 131 (+3), 128 (-3); the second row opens with the sample above
    // (131) + 3 = 134, then (134 + 128) / 2 + 0 = 131.
    // Bits: 110 11, 110 00, 110 11, 0 -> 11011110 00110110
    {
        auto s = handStream(8, 2, 2, 1, smallDht(), 7, 0, {0xDE, 0x36, 0x7F});
        std::vector<uint8_t> b(4);
        ASSERT_TRUE(DecodeLosslessJpegBytes(s, {}, b));
        EXPECT_EQ(b[0], 131);
        EXPECT_EQ(b[1], 128);
        EXPECT_EQ(b[2], 134);
        EXPECT_EQ(b[3], 131);
    }
}

// Each component uses the table that the scan header names, whatever segment defined it: here
// two DHT segments, red with table 0, green and blue with table 1.
TEST(LosslessJpeg, ComponentsUseTheTablesTheScanNames) {
    auto t0 = smallDht();  // "0" -> 0, "10" -> 16, "110" -> 2
    auto t1 = smallDht({1}, {3});
    t1[4] = 0x01;  // destination 1; "0" -> 3 difference bits
    std::vector<uint8_t> dht = t0;
    dht.insert(dht.end(), t1.begin(), t1.end());
    auto s = handStream(8, 1, 1, 3, dht, 1, 0, {0x38, 0x7F});
    // Set the table selectors of components 2 and 3 to 1 in the scan header.
    for (size_t i = 0; i + 10 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0xDA) {
            s[i + 8] = 0x10;
            s[i + 10] = 0x10;
            break;
        }
    std::vector<uint8_t> rgb(3);
    ASSERT_TRUE(DecodeLosslessJpegBytes(s, {}, rgb));
    // Bits 0 | 0 111 | 0 000: 128, 128 + 7, 128 - 7.
    EXPECT_EQ(rgb, (std::vector<uint8_t>{128, 135, 121}));

    // A later DHT segment for the same destination replaces the earlier table: the scan is
    // decoded with the second table ("0" -> 0, ...), not the first ("0" -> 3 bits).
    auto first = smallDht({1}, {3});
    std::vector<uint8_t> twice = first;
    auto second = smallDht();
    twice.insert(twice.end(), second.begin(), second.end());
    auto g = handStream(16, 1, 4, 1, twice, 1, 0, {0x5B, 0x7F});
    std::vector<int16_t> b(4);
    ASSERT_TRUE(DecodeLosslessJpegBytes(g, b, {}));
    EXPECT_EQ(b, (std::vector<int16_t>{-32768, 0, 3, 3}));
}

TEST(LosslessJpeg, FormatErrorsGiveTheirMessagesAndNoOutput) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        const char* message;  // nullptr: none
    };
    std::vector<Case> cases = {
        {"DCT frame", handStream(12, 1, 4, 1, smallDht(), 1, 0, {0x00}, 0xC1), "Unable to extract this file format."},
        {"two components", handStream(8, 1, 4, 2, smallDht(), 1, 0, {0x00}), "Unable to extract this file format."},
        {"counts add up to 18", handStream(8, 1, 4, 1, smallDht({2, 4, 8, 4}, std::vector<uint8_t>(18, 1)), 1, 0, {0}),
         "Huffman table corrupted."},
        {"value 17", handStream(8, 1, 4, 1, smallDht({1, 1, 1}, {0, 17, 2}), 1, 0, {0}), "Huffman size array corrupted."},
        {"no tables", handStream(8, 1, 4, 1, {}, 1, 0, {0}), "Lossless JPEG decoding error: no Huffman tables."},
        {"too big for the buffer", handStream(8, 100, 100, 1, smallDht(), 1, 0, {0}),
         "Lossless JPEG frame is larger than the image buffer."},
        {"overfull code", handStream(8, 1, 4, 1, smallDht({3}, {0, 1, 2}), 1, 0, {0}), "Huffman table corrupted."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b8(16, 7);
        std::vector<int16_t> b16(16, 7);
        Messages m;
        EXPECT_FALSE(DecodeLosslessJpegBytes(c.stream, b16, b8, m.fn()));
        ASSERT_EQ(m.list.size(), 1u);
        EXPECT_EQ(m.list[0], c.message);
        EXPECT_EQ(b8[0], 7);
        EXPECT_EQ(b16[0], 7);
    }
    // A segment running past the data ends parsing quietly.
    auto s = handStream(8, 1, 4, 1, smallDht(), 1, 0, {0});
    s[5] = 0x7F;
    std::vector<uint8_t> b8(16, 7);
    Messages m;
    EXPECT_FALSE(DecodeLosslessJpegBytes(s, {}, b8, m.fn()));
    EXPECT_TRUE(m.list.empty());
    EXPECT_EQ(b8[0], 7);
}

TEST(LosslessJpeg, TruncatedAndCorruptStreamsFailCleanly) {
    const int rows = 64, cols = 64;
    auto src = fixtures::picture(rows, cols, 1, 16, 3);
    std::vector<uint8_t> stream;
    ASSERT_TRUE(varkon::ijg16::encodeLossless(src.data(), cols, rows, 1, 16, 6, 0, cols * 4, stream));
    std::vector<int16_t> b(src.size());
    for (size_t cut : {stream.size() / 2, stream.size() - 40, size_t{200}}) {
        std::vector<uint8_t> t(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        Messages m;
        EXPECT_FALSE(DecodeLosslessJpegBytes(t, b, {}, m.fn()));
        ASSERT_EQ(m.list.size(), 1u);
        EXPECT_EQ(m.list[0], "Lossless JPEG data ended before the frame was complete.");
    }
    // Flipped bytes inside the scan: no crash, whatever the result.
    for (size_t k = 0; k < 50; ++k) {
        auto t = stream;
        t[t.size() / 3 + k * 37 % (t.size() / 2)] ^= static_cast<uint8_t>(0x5A + k);
        DecodeLosslessJpegBytes(t, b, {});
    }
}
