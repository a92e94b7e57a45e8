// GE Genesis, delta-run and segmented palette decoding on small hand-made streams.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "fixtures.h"
#include "imageio/ge_decoders.h"
#include "imageio/palette.h"

using namespace varkon::imageio;

using fixtures::Messages;

TEST(GEGenesis, CodesAndLineTable) {
    // 5, then -2 -> 3, absolute 0x1234, then a 14-bit delta of -8191, then +0x3F.
    std::vector<uint8_t> codes = {0x05, 0x7E, 0xC1, 0x12, 0x34, 0xA0, 0x01, 0x3F};
    std::vector<int16_t> b(6, -1);
    ASSERT_TRUE(DecodeGEGenesisBytes(codes, {}, b, 5, 1));
    EXPECT_EQ(b, (std::vector<int16_t>{5, 3, 0x1234, 0x1234 - 8191, 0x1234 - 8191 + 0x3F, -1}));

    // Line table entry (2, 3) in a row of 8: two zeros, three values, three zeros. The running
    // value carries over into the next row (entry (0, 8) there).
    std::vector<uint8_t> table = {0, 2, 0, 3, 0, 0, 0, 8};
    std::vector<uint8_t> data = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<int16_t> two(16, -1);
    ASSERT_TRUE(DecodeGEGenesisBytes(data, table, two, 8, 2));
    EXPECT_EQ(two, (std::vector<int16_t>{0, 0, 1, 2, 3, 0, 0, 0, 4, 5, 6, 7, 8, 9, 10, 11}));

    // A line-table entry larger than its row is cut to the row.
    std::vector<uint8_t> wide = {0, 6, 0, 9};
    std::vector<int16_t> one(8, -1);
    ASSERT_TRUE(DecodeGEGenesisBytes(data, wide, one, 8, 1));
    EXPECT_EQ(one, (std::vector<int16_t>{0, 0, 0, 0, 0, 0, 1, 2}));
}

TEST(GEGenesis, DataEndingEarlyStopsWithItsMessage) {
    Messages m;
    std::vector<int16_t> b(4, -1);
    EXPECT_FALSE(DecodeGEGenesisBytes(std::vector<uint8_t>{0x01, 0x02, 0xC0, 0x12}, {}, b, 4, 1, m.fn()));
    EXPECT_EQ(m.list, std::vector<std::string>{"Error with GE Genesis compression."});
    EXPECT_EQ(b, (std::vector<int16_t>{1, 3, -1, -1}));

    // From a file: data at 2, line table (1, 2) at 4; a line table outside the file is an
    // input/output error.
    std::string file = std::string("zz\x05\x7E\x00\x01\x00\x02", 8);
    std::istringstream in(file);
    std::vector<int16_t> row(3, -1);
    EXPECT_TRUE(DecodeGEGenesis(in, row, 2, 3, 1, 4));
    EXPECT_EQ(row, (std::vector<int16_t>{0, 5, 3}));
    EXPECT_THROW(DecodeGEGenesis(in, row, 4, 3, 1, 400), ImageIOError);
}

namespace {
std::vector<uint8_t> deltaStream(uint32_t n, uint32_t type, uint16_t first, const std::vector<uint8_t>& codes) {
    std::vector<uint8_t> s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(type >> (8 * i)));
    if (type == 2 || type == 4) s.insert(s.end(), 12, 0xAA);
    s.push_back(static_cast<uint8_t>(first)), s.push_back(static_cast<uint8_t>(first >> 8));
    s.insert(s.end(), codes.begin(), codes.end());
    return s;
}
std::vector<uint16_t> values(const std::vector<uint8_t>& b) {
    std::vector<uint16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}
}  // namespace

TEST(DeltaRun, CodeTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        std::vector<uint16_t> want;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"delta and run", deltaStream(4, 1, 100, {0x05, 0x80, 0x02}), {100, 105, 105, 105}, true},
        {"nibbles", deltaStream(3, 3, 10, {0xC0, 0x02, 0x1F}), {10, 11, 10}, true},
        {"absolute", deltaStream(2, 2, 7, {0x7F, 0x12, 0x34}), {7, 0x1234}, true},
        {"14-bit deltas", deltaStream(3, 1, 1000, {0x41, 0x00, 0x81, 0x00}),
         {1000, 1256, static_cast<uint16_t>(1256 - 16128)}, true},
        {"-64 is a delta in type 1", deltaStream(2, 1, 100, {0xC0}), {100, 36}, true},
        {"run past the count stops first", deltaStream(3, 1, 9, {0x80, 0x05}), {9, 0xEEEE, 0xEEEE}, false},
        {"stream ends early", deltaStream(3, 4, 9, {0x01}), {9, 10, 0xEEEE}, false},
        {"bad type", deltaStream(2, 5, 9, {0x01}), {0xEEEE, 0xEEEE}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> buf(c.want.size() * 2, 0xEE);
        EXPECT_EQ(DecodeDeltaRun16Bytes(c.stream, buf, 0, static_cast<int64_t>(buf.size())), c.complete);
        EXPECT_EQ(values(buf), c.want);
    }
}

TEST(DeltaRun, FramesOfAMultiFrameStream) {
    // Six values, frames of 3: frame 1 is the second half.
    auto s = deltaStream(6, 1, 1, {0x01, 0x01, 0x01, 0x01, 0x01});
    std::vector<uint8_t> buf(6, 0);
    EXPECT_TRUE(DecodeDeltaRun16Bytes(s, buf, 1, 6));
    EXPECT_EQ(values(buf), (std::vector<uint16_t>{4, 5, 6}));
    // A frame past the stream copies nothing; a declared count far beyond what the bytes can
    // hold does not make the decoder allocate it.
    std::vector<uint8_t> untouched(6, 0x11);
    EXPECT_FALSE(DecodeDeltaRun16Bytes(s, untouched, 5, 6));
    EXPECT_EQ(untouched, std::vector<uint8_t>(6, 0x11));
    auto huge = deltaStream(0x7FFFFFFF, 1, 1, {0x01});
    EXPECT_FALSE(DecodeDeltaRun16Bytes(huge, untouched, 0, 6));
    // From the file's current position.
    std::string file = "xx" + std::string(s.begin(), s.end());
    std::istringstream in(file);
    in.seekg(2);
    std::vector<uint8_t> first(6, 0);
    EXPECT_TRUE(DecodeDeltaRun16(in, first, static_cast<int64_t>(s.size()), 0, 6));
    EXPECT_EQ(values(first), (std::vector<uint16_t>{1, 2, 3}));
}

namespace {
std::vector<uint8_t> words(const std::vector<uint16_t>& w) {
    std::vector<uint8_t> b;
    for (uint16_t v : w) b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
    return b;
}
// RLE fragment of 16-bit indices: segment 1 the high bytes, segment 2 the low bytes (literals).
std::vector<uint8_t> indexFragment(const std::vector<uint16_t>& idx) {
    std::vector<uint8_t> hi = {static_cast<uint8_t>(idx.size() - 1)}, lo = hi;
    for (uint16_t v : idx) hi.push_back(static_cast<uint8_t>(v >> 8)), lo.push_back(static_cast<uint8_t>(v));
    std::vector<uint8_t> f(64, 0);
    f[0] = 2;
    f[4] = 64;
    f[8] = static_cast<uint8_t>(64 + hi.size());
    f.insert(f.end(), hi.begin(), hi.end());
    f.insert(f.end(), lo.begin(), lo.end());
    return f;
}
}  // namespace

TEST(SegmentedPalette, Expansion) {
    struct Case {
        const char* name;
        std::vector<uint16_t> data;
        std::vector<uint16_t> first;  // the first entries expected
    };
    const std::vector<Case> cases = {
        {"discrete then linear, 2.5 rounds to 2", {0, 1, 0, 1, 2, 5}, {0, 2, 5, 0}},
        {"linear at the start runs from 0", {1, 4, 8}, {2, 4, 6, 8, 0}},
        {"indirect repeats the first segment, then goes on", {0, 2, 10, 20, 2, 1, 0, 0, 0, 1, 30}, {10, 20, 10, 20, 30, 0}},
        {"indirect offset counts bytes", {0, 1, 7, 0, 1, 9, 2, 1, 6, 0}, {7, 9, 9, 0}},
        {"discrete running past the data", {0, 9, 1, 2}, {1, 2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> e;
        ASSERT_TRUE(ExpandSegmentedPalette(words(c.data), e));
        ASSERT_EQ(e.size(), 65536u);
        EXPECT_EQ(std::vector<uint16_t>(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(c.first.size())), c.first);
    }
}

TEST(SegmentedPalette, CorruptPalettesGiveAMessageAndNoOutput) {
    struct Case {
        const char* name;
        std::vector<uint16_t> data;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"opcode 3", {0, 1, 5, 3, 0}, "File corrupted: Invalid segemented palette color opcode: 3"},
        {"indirect to itself", {2, 1, 0, 0, 0}, "File corrupted: segmented palette color data refer to themselves."},
        {"two indirects to each other", {0, 1, 5, 2, 1, 14, 0, 2, 1, 6, 0, 0},
         "File corrupted: segmented palette color data refer to themselves."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Messages m;
        std::vector<uint8_t> rgb(6, 0x33);
        EXPECT_FALSE(DecodeSegmentedPaletteBytes(words(c.data), words({0, 1, 0}), words({0, 1, 0}), indexFragment({0, 1}),
                                                 rgb, 2, m.fn()));
        EXPECT_EQ(m.list, std::vector<std::string>{c.message});
        EXPECT_EQ(rgb, std::vector<uint8_t>(6, 0x33));
    }
}

TEST(SegmentedPalette, PixelsThroughTheTables) {
    // Red 0x0000, 0xFFFF; green 0x1200, 0x3400, 0x5600; blue a ramp to 0xFF00 over 256 entries.
    auto red = words({0, 2, 0x0000, 0xFFFF});
    auto green = words({0, 3, 0x1200, 0x3400, 0x5600});
    auto blue = words({0, 1, 0, 1, 255, 0xFF00});
    std::vector<uint8_t> rgb(4 * 3, 0);
    ASSERT_TRUE(DecodeSegmentedPaletteBytes(red, green, blue, indexFragment({0, 1, 2, 300}), rgb, 4));
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0x00, 0x12, 0x00,    // index 0
                                         0xFF, 0x34, 0x01,    // index 1
                                         0x00, 0x56, 0x02,    // index 2: no red entry -> 0
                                         0x00, 0x00, 0x00})); // index 300: past every table

    // From the file: an odd palette length is read one byte shorter.
    std::string file;
    auto put = [&](const std::vector<uint8_t>& b) {
        int64_t at = static_cast<int64_t>(file.size());
        file.append(b.begin(), b.end());
        return at;
    };
    const int64_t r = put(red), g = put(green), b = put(blue);
    const int64_t odd = put(words({0, 1, 0x4400}));
    file.push_back('\x7F');  // the ninth byte that the odd length takes in
    auto frag = indexFragment({0, 1, 2, 300});
    const int64_t f = put(frag);
    std::istringstream in(file);
    std::vector<uint8_t> out(12, 0);
    ASSERT_TRUE(DecodeSegmentedPalette(in, out, 4, f, static_cast<int64_t>(frag.size()), r, g, odd,
                                       static_cast<int64_t>(red.size()), static_cast<int64_t>(green.size()), 7));
    EXPECT_EQ(out[2], 0x44);
    EXPECT_EQ(out[5], 0x00);
    (void)b;
    EXPECT_THROW(DecodeSegmentedPalette(in, out, 4, f, 10, r, g, 100000, 8, 8, 8), ImageIOError);
}
