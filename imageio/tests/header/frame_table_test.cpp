// The frame fragment table of encapsulated pixel data: one entry per frame whatever the size of
// its fragments, laid out by the offset table, by one fragment per frame, or by the start of each
// JPEG image; every entry decodes to its own frame of the source.
#include <fstream>

#include "header_test_util.h"
#include "imageio/decoders.h"
#include "imageio/lossless_jpeg.h"
#include "imageio/rle.h"

namespace varkon::imageio::test {
namespace {

namespace fs = std::filesystem;

constexpr int kSide = 64;
constexpr size_t kFramePixels = kSide * kSide;

// Three frames of 12-bit values: noise, a flat frame that compresses to a few hundred bytes,
// and noise again.
std::vector<uint16_t> threeFrames() {
    const std::string n1 = noise(kFramePixels * 2, 21), n3 = noise(kFramePixels * 2, 23);
    std::vector<uint16_t> v(3 * kFramePixels, 0);
    for (size_t i = 0; i < kFramePixels; ++i) {
        v[i] = static_cast<uint16_t>((static_cast<uint8_t>(n1[2 * i]) | static_cast<uint8_t>(n1[2 * i + 1]) << 8) & 0x0FFF);
        v[kFramePixels + i] = 1000;
        v[2 * kFramePixels + i] =
            static_cast<uint16_t>((static_cast<uint8_t>(n3[2 * i]) | static_cast<uint8_t>(n3[2 * i + 1]) << 8) & 0x0FFF);
    }
    return v;
}

fs::path source(const fs::path& dir, const std::vector<uint16_t>& v) {
    std::string raw;
    for (uint16_t x : v) raw += std::string{static_cast<char>(x & 0xFF), static_cast<char>(x >> 8)};
    writeFile(dir / "px.raw", raw);
    return makeDicom(dir, "multi.dcm", imageDump(kSide, kSide, (dir / "px.raw").string(), "(0028,0008) IS [3]\n"));
}

TEST(FrameTable, EveryFrameDecodesToItsSourceWhateverItsSize) {
    testing::TempDir tmp("imageio-frames");
    const auto want = threeFrames();
    const fs::path multi = source(tmp.path(), want);
    struct Case {
        const char* name;
        std::vector<std::string> tool;  // the encoder with its options
        bool rle;
    };
    const std::vector<Case> cases = {
        {"jpeg offset table", {"dcmcjpeg", "-q", "+e1"}, false},
        {"jpeg empty offset table", {"dcmcjpeg", "-q", "+e1", "-ot"}, false},
        // Fragments of at most 1 KB: frames of several fragments, found through the offset table,
        {"jpeg split, offset table", {"dcmcjpeg", "-q", "+e1", "+fs", "1"}, false},
        // or, with the table empty, by the start-of-image marker of each frame.
        {"jpeg split, empty offset table", {"dcmcjpeg", "-q", "+e1", "+fs", "1", "-ot"}, false},
        {"rle offset table", {"dcmcrle", "-q"}, true},
        {"rle empty offset table", {"dcmcrle", "-q", "-ot"}, true},
        {"rle split, offset table", {"dcmcrle", "-q", "+fs", "1"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = tmp / (std::string(c.name) + ".dcm");
        std::vector<std::string> argv = c.tool;
        argv.push_back(multi.string());
        argv.push_back(out.string());
        tool(argv);
        const ReadResult r = readHeader(out);
        ASSERT_TRUE(r.ok && r.recognised);
        EXPECT_EQ(r.info.FrameCount, 3);
        ASSERT_EQ(r.tables.FragmentCount, 3);
        ASSERT_EQ(r.tables.FragmentOffsets.size(), 3u);
        // The chosen fragment lies in the first or a later frame, never before the pixel data.
        EXPECT_GE(r.info.CompressedOffset, r.tables.FragmentOffsets[0]);
        std::ifstream file(out, std::ios::binary);
        for (size_t f = 0; f < 3; ++f) {
            SCOPED_TRACE(f);
            std::vector<int16_t> got(kFramePixels, -7);
            const int64_t off = r.tables.FragmentOffsets[f], len = r.tables.FragmentLengths[f];
            if (c.rle) {
                DecodeRLE16(file, got, static_cast<int64_t>(kFramePixels), off, len);
            } else {
                ASSERT_TRUE(DecodeLosslessJpeg(file, got, {}, off, len));
            }
            for (size_t i = 0; i < kFramePixels; ++i)
                ASSERT_EQ(static_cast<uint16_t>(got[i]), want[f * kFramePixels + i]) << i;
        }
    }
}

// Baseline JPEG frames split into fragments of at most 1 KB decode exactly as the same frames
// kept in one fragment each.
TEST(FrameTable, SplitBaselineFramesDecodeAsWhole) {
    testing::TempDir tmp("imageio-frames");
    std::string px;
    for (int f = 0; f < 3; ++f) px += f == 1 ? std::string(kFramePixels, '\x40') : noise(kFramePixels, 31 + f);
    writeFile(tmp / "px8.raw", px);
    const std::string dump = "(0008,0016) UI =SecondaryCaptureImageStorage\n"
                             "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.4]\n"
                             "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0008) IS [3]\n"
                             "(0028,0010) US 64\n(0028,0011) US 64\n(0028,0100) US 8\n(0028,0101) US 8\n"
                             "(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB =" + (tmp / "px8.raw").string() + "\n";
    const fs::path src = makeDicom(tmp.path(), "grey8.dcm", dump);
    const fs::path whole = tmp / "whole.dcm", split = tmp / "split.dcm";
    tool({"dcmcjpeg", "-q", "+eb", src.string(), whole.string()});
    tool({"dcmcjpeg", "-q", "+eb", "+fs", "1", "-ot", src.string(), split.string()});
    const ReadResult a = readHeader(whole), b = readHeader(split);
    ASSERT_EQ(a.tables.FragmentCount, 3);
    ASSERT_EQ(b.tables.FragmentCount, 3);
    for (size_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        // The split file's noisy frames really are in several fragments.
        if (f != 1) EXPECT_GT(b.tables.FragmentLengths[f], 1024);
        std::vector<uint8_t> one(kFramePixels, 0), two(kFramePixels, 1);
        ASSERT_TRUE(DecodeJpegToGray8(whole.string(), one, kFramePixels, a.tables.FragmentOffsets[f]));
        ASSERT_TRUE(DecodeJpegToGray8(split.string(), two, kFramePixels, b.tables.FragmentOffsets[f]));
        EXPECT_EQ(one, two);
        if (f == 1) EXPECT_EQ(one, std::vector<uint8_t>(kFramePixels, 0x40));
    }
}

// pydicom's two-frame RGB RLE sample, whose fragments are 664 bytes each: both frames decode to
// what the toolkit's RLE decoder makes of them.
TEST(FrameTable, SmallRleFramesOfASampleFile) {
    testing::TempDir tmp("imageio-frames");
    const fs::path rle = testing::pydicomTestFiles() / "SC_rgb_rle_2frame.dcm";
    const fs::path plain = tmp / "plain.dcm";
    tool({"dcmdrle", "-q", rle.string(), plain.string()});
    const auto dump = dcmdump(plain);
    ASSERT_EQ(dump.at("0028,0006").value, "0");  // decoded frames come interleaved
    const ReadResult r = readHeader(rle);
    ASSERT_TRUE(r.ok && r.recognised);
    ASSERT_EQ(r.tables.FragmentCount, 2);
    // The native pixels are the last 2 x 100 x 100 x 3 bytes of the decompressed file.
    const std::string all = readFile(plain);
    const size_t frameBytes = 100 * 100 * 3;
    ASSERT_GE(all.size(), 2 * frameBytes);
    const std::string native = all.substr(all.size() - 2 * frameBytes);
    std::ifstream file(rle, std::ios::binary);
    for (size_t f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        std::vector<uint8_t> rgb(frameBytes, 0);
        DecodeRLE8(file, rgb, 3, 100 * 100, r.tables.FragmentOffsets[f], r.tables.FragmentLengths[f]);
        EXPECT_EQ(std::string(rgb.begin(), rgb.end()), native.substr(f * frameBytes, frameBytes));
    }
    EXPECT_EQ(r.info.CompressedOffset, r.tables.FragmentOffsets[0]);
    EXPECT_EQ(r.info.CompressedLength, r.tables.FragmentLengths[0]);
}

// pydicom's 3 x 3 colour JPEG, a fragment of 318 bytes: its one frame decodes to what the
// toolkit's decoder gives, within the rounding of two JPEG libraries.
TEST(FrameTable, SmallJpegSampleFile) {
    testing::TempDir tmp("imageio-frames");
    const fs::path jpeg = testing::pydicomTestFiles() / "SC_rgb_small_odd_jpeg.dcm";
    const fs::path plain = tmp / "plain.dcm";
    tool({"dcmdjpeg", "-q", jpeg.string(), plain.string()});
    const ReadResult r = readHeader(jpeg);
    ASSERT_TRUE(r.ok && r.recognised);
    ASSERT_EQ(r.tables.FragmentCount, 1);
    EXPECT_EQ(r.info.CompressedOffset, r.tables.FragmentOffsets[0]);
    std::vector<uint8_t> rgb(27, 0);
    ASSERT_TRUE(DecodeJpegToRGB(jpeg.string(), rgb, 9, r.tables.FragmentOffsets[0]));
    const std::string all = readFile(plain);
    // The decoded file's pixel data: 27 bytes and one pad byte at its end.
    const std::string native = all.substr(all.size() - 28, 27);
    for (size_t i = 0; i < 27; ++i)
        EXPECT_NEAR(rgb[i], static_cast<unsigned char>(native[i]), 2) << i;
}

// The middle frame of a one-fragment-per-frame file is small; with an empty offset table the
// entries are still the three fragments in file order.
TEST(FrameTable, SmallMiddleFrameKeepsItsPlace) {
    testing::TempDir tmp("imageio-frames");
    const fs::path multi = source(tmp.path(), threeFrames());
    const fs::path jpeg = tmp / "jpeg.dcm";
    tool({"dcmcjpeg", "-q", "+e1", "-ot", multi.string(), jpeg.string()});
    const ReadResult r = readHeader(jpeg);
    ASSERT_EQ(r.tables.FragmentCount, 3);
    const std::string bytes = readFile(jpeg);
    auto itemLength = [&](int32_t off) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= uint32_t(static_cast<unsigned char>(bytes[static_cast<size_t>(off - 4 + k)])) << (8 * k);
        return v;
    };
    EXPECT_LE(r.tables.FragmentLengths[1], 1024);
    for (size_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_EQ(itemLength(r.tables.FragmentOffsets[f]), static_cast<uint32_t>(r.tables.FragmentLengths[f]));
        if (f) EXPECT_EQ(r.tables.FragmentOffsets[f], r.tables.FragmentOffsets[f - 1] + r.tables.FragmentLengths[f - 1] + 8);
    }
}

// Joining a frame's fragments drops the item headers between them and stops at anything that is
// not an item; a frame of one fragment comes back unchanged.
TEST(FrameTable, JoiningFragments) {
    auto item = [](const std::string& data) {
        const auto n = static_cast<uint32_t>(data.size());
        return std::string("\xFE\xFF\x00\xE0", 4) + std::string{static_cast<char>(n), static_cast<char>(n >> 8), 0, 0} + data;
    };
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    auto text = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    const std::string recorded = "abcd" + item("ef") + item("ghi");
    EXPECT_EQ(text(JoinFrameFragments(bytes(recorded), 4)), "abcdefghi");
    EXPECT_EQ(text(JoinFrameFragments(bytes(recorded), static_cast<int64_t>(recorded.size()))), recorded);
    // A last item cut by the end of the data gives what there is.
    EXPECT_EQ(text(JoinFrameFragments(bytes(recorded.substr(0, recorded.size() - 1)), 4)), "abcdefgh");
    // Something other than an item after the first fragment ends the frame there.
    EXPECT_EQ(text(JoinFrameFragments(bytes("abcdXXXXXXXXXX"), 4)), "abcd");
}

}  // namespace
}  // namespace varkon::imageio::test
