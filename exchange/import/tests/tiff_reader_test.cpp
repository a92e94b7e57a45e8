/*
 * Runs the TIFF reader on two kinds of file: small ones laid out byte by byte by makeTiff, for
 * directories that ordinary tools would not write, and real pictures made by running convert and
 * the libtiff tools as child processes. The fixture reads a file with the raw file, the scanner
 * INI and the message callback directed into a temporary folder, and hands back what came of it in
 * a ReadRun. The tests then compare size, pixels, raw bytes and the exact messages. For planar and
 * alpha pictures the reference is the output of tiff2rgba. The last test goes through
 * MakeXcanObject instead and checks that a colour scan leaves no object file behind.
 */
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

#include "exchange/import/scanner_import.h"
#include "exchange/import/tiff_reader.h"
#include "platform/ini.h"
#include "platform/testing/tempdir.h"
#include "zondra/tests/codecs/fixtures.h"

using namespace varkon::exchange;
namespace fs = std::filesystem;

namespace {

// An Intel-order TIFF with one directory at offset 8 and the given pixel bytes behind it; the
// strip offset entry (273) gets the pixels' offset unless its value is given.
struct Entry {
    // The fields stand in the order a directory stores them, 2 + 2 + 4 + 4 = 12 bytes. In the
    // tests type 3 is a 16-bit number and type 4 a 32-bit one.
    uint16_t tag, type;
    uint32_t count, value;
};
// Entries are written in the order given, without sorting, and next is the offset of the following
// directory, where 0 ends the chain.
std::vector<uint8_t> makeTiff(std::vector<Entry> entries, const std::vector<uint8_t>& pixels, uint32_t next = 0) {
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    // Header, entry count, entries and next offset come before the pixels: with 8 entries that is
    // 8 + 2 + 96 + 4 = 110.
    const uint32_t pixelsAt = 8 + 2 + uint32_t(entries.size()) * 12 + 4;
    u16(uint32_t(entries.size()));
    for (Entry e : entries) {
        // Zero stands for "fill in", so a strip offset that is really 0 cannot be written this
        // way. The loop works on a copy, and the caller's entries keep their 0.
        if (e.tag == 273 && e.value == 0) e.value = pixelsAt;
        // Writing the value as 32 bits with the low byte first also puts a 16-bit value into the
        // first two bytes of the field, where Intel order expects it.
        u16(e.tag), u16(e.type), u32(e.count), u32(e.value);
    }
    u32(next);
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

struct ReadRun {
    bool ok = false;
    QImage image;
    std::vector<std::string> messages;
    std::string raw;
};

}  // namespace

class TiffReader : public ::testing::Test {
protected:
    varkon::testing::TempDir t{"tiff"};
    ReadRun read(const std::string& file) {
        ReadRun r;
        TiffReadOptions o;
        o.RawFile = (t / "raw.bin").string();
        o.ScannerIni = (t / "Digident.ini").string();
        // The callback refers to the local r, which is enough because it is called only while
        // ReadTiffToBitmap runs.
        o.Message = [&](const std::string& m) { r.messages.push_back(m); };
        // A picture that is refused early writes no raw file, so one left from the previous read
        // of the same test would pass for this one's.
        fs::remove(o.RawFile);
        r.ok = ReadTiffToBitmap(file, r.image, o);
        r.raw = zfix::readAll(o.RawFile);
        return r;
    }
    // Reuses one file name for all hand-made files, so a later call replaces the earlier file. The
    // stream is a temporary and is closed at the end of its statement, before read opens the file.
    ReadRun readBytes(const std::vector<uint8_t>& bytes) {
        const std::string f = (t / "made.tif").string();
        std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return read(f);
    }
};

TEST_F(TiffReader, GreyImagesOfTheScannerInBothOrders) {
    for (const char* endian : {"LSB", "MSB"}) {
        SCOPED_TRACE(endian);
        const std::string f = (t / (std::string("grey-") + endian + ".tif")).string();
        // Uncompressed, because the grey branch refuses a compression other than 1. Sixteen bits
        // make the byte order matter.
        auto r0 = zfix::run({"convert", "-size", "30x20", "gradient:", "-depth", "16", "-compress", "none", "-endian",
                             endian, "-colorspace", "Gray", f});
        ASSERT_EQ(r0.exitCode, 0) << r0.err;
        const ReadRun r = read(f);
        ASSERT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
        EXPECT_EQ(r.image.size(), QSize(30, 20));
        // The grey branch hands the samples over only in the raw file: 600 pixels of two bytes are
        // 1200 bytes.
        EXPECT_EQ(r.raw.size(), 30u * 20u * 2u);
        varkon::platform::IniFile ini((t / "Digident.ini").string());
        // The text is read back from the disk, so the two checks below see what the reader saved
        // there.
        ini.loadFromText(zfix::readAll((t / "Digident.ini").string()));
        EXPECT_EQ(ini.readInteger("SCANNER STATUS", "Image Width", 0), 30);
        EXPECT_EQ(ini.readInteger("SCANNER STATUS", "Image Height", 0), 20);
    }
}

TEST_F(TiffReader, StripTablesPalettesAndRgb) {
    // No StripByteCounts: one strip of the file size less 1024 with all rows.
    std::vector<uint8_t> grey(1100, 7);
    // Tags 1000 and 1001 are there to be lost: without tag 279 the reader overwrites the last two
    // entries with a byte count and a rows-per-strip entry.
    ReadRun r = readBytes(makeTiff({{256, 3, 1, 10}, {257, 3, 1, 10}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                {273, 4, 1, 0}, {1000, 3, 1, 0}, {1001, 3, 1, 0}},
                               grey));
    ASSERT_TRUE(r.ok);
    // The file has 110 bytes before the pixels and 1100 of them, 1210 in all, so the assumed strip
    // is 1210 - 1024 = 186 bytes.
    EXPECT_EQ(r.raw.size(), 8u + 2 + 8 * 12 + 4 + 1100 - 1024);
    // Differing counts: no strips, an empty image.
    r = readBytes(makeTiff({{256, 3, 1, 4}, {257, 3, 1, 4}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                            {273, 4, 2, 0}, {279, 4, 1, 16}},
                           std::vector<uint8_t>(16, 1)));
    // Two offsets against one byte count give no strip list, yet the read succeeds, since the grey
    // branch needs only the size and depth for its picture.
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.raw.empty());
    // RGB 8,8,8 of 5 pixels a row (15 bytes, padded in the picture).
    std::vector<uint8_t> rgb;
    // Red tells the column and green the row, so a pixel taken from the wrong place shows in its
    // colour.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) rgb.insert(rgb.end(), {uint8_t(10 * x), uint8_t(100 + y), 200});
    r = readBytes(makeTiff({{256, 3, 1, 5}, {257, 3, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 2},
                            {273, 4, 1, 0}, {278, 3, 1, 2}, {279, 4, 1, 30}},
                           rgb));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image.format(), QImage::Format_RGB888);
    // A strip of 30 bytes with 2 rows gives 15 bytes a row, so pixel (4, 1) lies at 15 + 4 * 3 =
    // 27.
    EXPECT_EQ(r.image.pixel(4, 1), qRgb(40, 101, 200));
    // QImage pads its lines to four bytes, here from 15 to 16, so rows have to be copied one by
    // one and not as a block.
    EXPECT_EQ(r.image.bytesPerLine() % 4, 0);
    // A 4-bit palette: the colour map's high bytes.
    std::vector<uint8_t> px = {0x01, 0x20, 0x10, 0x02};  // 4 x 2 pixels: 0 1 2 0 / 1 0 0 2
    // The colour map follows the four pixel bytes: 8 + 2 + 108 + 4 + 4 = 126.
    const uint32_t mapAt = 8 + 2 + 9 * 12 + 4 + uint32_t(px.size());
    std::vector<uint8_t> map(16 * 3 * 2, 0);
    // A TIFF colour map holds all reds, then all greens, then all blues, as 16-bit numbers. Plane
    // 1, index 2 is number 18 and lies at bytes 36 and 37.
    auto set = [&](int plane, int i, uint16_t v) {
        map[size_t(plane * 16 + i) * 2] = uint8_t(v), map[size_t(plane * 16 + i) * 2 + 1] = uint8_t(v >> 8);
    };
    set(0, 1, 0xFF00), set(1, 2, 0x8000), set(2, 2, 0x4000);
    px.insert(px.end(), map.begin(), map.end());
    r = readBytes(makeTiff({{256, 3, 1, 4}, {257, 3, 1, 2}, {258, 3, 1, 4}, {259, 3, 1, 1}, {262, 3, 1, 3},
                            {273, 4, 1, 0}, {278, 3, 1, 2}, {279, 4, 1, 4}, {320, 3, 48, mapAt}},
                           px));
    ASSERT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
    EXPECT_EQ(r.image.pixel(1, 0), qRgb(255, 0, 0));
    // Index 2 has green 0x8000 and blue 0x4000, whose high bytes are 128 and 64.
    EXPECT_EQ(r.image.pixel(2, 0), qRgb(0, 128, 64));
    EXPECT_EQ(r.image.pixel(0, 1), qRgb(255, 0, 0));
    // The last pixel of the second row is the low half of the byte 0x02, which is index 2.
    EXPECT_EQ(r.image.pixel(3, 1), qRgb(0, 128, 64));
}

TEST_F(TiffReader, CompressedTwoDirectoriesAndMessages) {
    const std::string plain = (t / "plain.tif").string(), lzw = (t / "lzw.tif").string(), two = (t / "two.tif").string();
    ASSERT_EQ(zfix::run({"convert", "-size", "8x4", "xc:#102030", "-depth", "8", "-compress", "none", plain}).exitCode, 0);
    ASSERT_EQ(zfix::run({"tiffcp", "-c", "lzw", plain, lzw}).exitCode, 0);
    ReadRun r = read(lzw);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.messages.size(), 1u);
    // Only the beginning is compared, because the reader appends a sentence shared by its refusals
    // of compressed pictures.
    EXPECT_EQ(r.messages[0].rfind("Cant read compressed RGB Full Color Image", 0), 0u);
    // Two directories: the second image's strips are the raw file's.
    const std::string second = (t / "second.tif").string();
    ASSERT_EQ(zfix::run({"convert", "-size", "8x4", "xc:#A0B0C0", "-depth", "8", "-compress", "none", second}).exitCode, 0);
    // Given two inputs, tiffcp writes them as two directories of one file, in this order.
    ASSERT_EQ(zfix::run({"tiffcp", plain, second, two}).exitCode, 0);
    r = read(two);
    ASSERT_TRUE(r.ok);
    // The raw file is written anew for the second directory, so it holds one picture of 96 bytes
    // and not 192.
    ASSERT_EQ(r.raw.size(), 8u * 4u * 3u);
    EXPECT_EQ(uint8_t(r.raw[0]), 0xA0);
    EXPECT_EQ(r.image.pixel(0, 0), qRgb(0xA0, 0xB0, 0xC0));
    // Not a TIFF; no photometric tag; an unknown photometric.
    std::ofstream((t / "no.tif").string()) << "GIF89a....";
    // The ten bytes are long enough for a header, so it is the missing II or MM that makes the
    // file invalid.
    r = read((t / "no.tif").string());
    EXPECT_EQ(r.messages, std::vector<std::string>{"<" + (t / "no.tif").string() + "> is not a valid TIFF file"});
    // Without byte counts both entries are overwritten by the fallback strip entries, but the
    // photometric tag is looked up before width and height and is the one reported.
    r = readBytes(makeTiff({{256, 3, 1, 1}, {257, 3, 1, 1}}, {0, 0}));
    EXPECT_EQ(r.messages, std::vector<std::string>{"Error reading tag Photometric interpretation"});
    r = readBytes(makeTiff({{256, 3, 1, 1}, {257, 3, 1, 1}, {262, 3, 1, 5}, {273, 4, 1, 0}, {279, 4, 1, 2}}, {0, 0}));
    EXPECT_EQ(r.messages, std::vector<std::string>{"Error evaluating Photometric interpretation: 5"});
    // Compression is missing as well; the width is asked for first, and the first missing tag ends
    // the attempt.
    r = readBytes(makeTiff({{257, 3, 1, 1}, {262, 3, 1, 2}, {273, 4, 1, 0}, {279, 4, 1, 2}}, {0, 0}));
    EXPECT_EQ(r.messages, std::vector<std::string>{"Error reading tag Image Width"});
    // A missing file is created as an empty header and gives no image.
    const std::string missing = (t / "missing.tif").string();
    r = read(missing);
    // The new header has 0 as its first directory offset, so the file counts as valid but holds no
    // directory and no picture.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(fs::file_size(missing), 8u);
}

TEST_F(TiffReader, HostileOffsetsAndChains) {
    // A 2 x 2 picture of three 8-bit samples needs 12 bytes, the number of pixel bytes the cases
    // supply.
    const std::vector<Entry> rgb1 = {{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 2}};
    struct Case {
        const char* what;
        std::vector<Entry> extra;
        // The offset written behind the directory; 8 is the place of the directory itself.
        uint32_t next;
    };
    const Case cases[] = {
        {"strip past the end", {{273, 4, 1, 100000}, {279, 4, 1, 12}}, 0},
        {"byte count beyond the file", {{273, 4, 1, 0}, {279, 4, 1, 0x7FFFFFFF}}, 0},
        {"strip table past the end", {{273, 4, 3, 90000}, {279, 4, 3, 90012}}, 0},
        {"huge strip count", {{273, 4, 0x40000000, 0}, {279, 4, 0x40000000, 8}}, 0},
        {"chain back to itself", {{273, 4, 1, 0}, {279, 4, 1, 12}}, 8},
        {"chain past the end", {{273, 4, 1, 0}, {279, 4, 1, 12}}, 0xFFFFFFF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Entry> e = rgb1;
        e.insert(e.end(), c.extra.begin(), c.extra.end());
        const ReadRun r = readBytes(makeTiff(e, std::vector<uint8_t>(12, 9), c.next));
        // Either result is accepted. A strip outside the file gives the message, while a strip
        // table that cannot be read leaves no strips and the picture comes out black.
        if (!r.ok) EXPECT_EQ(r.messages, std::vector<std::string>{"Error reading image data"});
    }
    // A picture larger than the file could fill is refused before anything is allocated.
    const ReadRun big = readBytes(makeTiff({{256, 4, 1, 60000}, {257, 4, 1, 60000}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                        {262, 3, 1, 2}, {273, 4, 1, 0}, {279, 4, 1, 12}},
                                       std::vector<uint8_t>(12, 1)));
    // The picture would need 60000 x 60000 x 3 bytes, over ten thousand million, and the file has
    // 110.
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.messages, std::vector<std::string>{"Error reading image data"});
    TFileTiff loop;
    loop.SetBytes(makeTiff(rgb1, {}, 8));
    // The directory names itself as the next one, so it is read once and the chain ends.
    EXPECT_EQ(loop.Count(), 1u);
}

// RGB in three planes and RGB with an alpha sample (unassociated, associated, both layouts):
// the pixels are those of libtiff's tiff2rgba with the alpha dropped.
TEST_F(TiffReader, PlanarAndAlphaRgbAsTiff2rgbaGivesThem) {
    // The files share sources: rgba.tif and assoc.tif are read as they are and also copied into
    // planes below.
    const std::string rgb = (t / "rgb.tif").string(), rgba = (t / "rgba.tif").string(),
                      assoc = (t / "assoc.tif").string();
    ASSERT_EQ(zfix::run({"convert", "-size", "13x7", "gradient:red-blue", "-depth", "8", "-compress", "none", rgb})
                  .exitCode,
              0);
    // The alpha grows along the diagonal from 0 at the top left to 18/19 at the bottom right, so
    // many different products of colour and alpha are rounded.
    ASSERT_EQ(zfix::run({"convert", "-size", "13x7", "gradient:yellow-blue", "-alpha", "set", "-channel", "A", "-fx",
                         "(i+j)/19", "+channel", "-depth", "8", "-compress", "none", rgba})
                  .exitCode,
              0);
    // Here the stored colours are already multiplied by the alpha, and the reader must not
    // multiply them again.
    ASSERT_EQ(zfix::run({"convert", rgba, "-define", "tiff:alpha=associated", "-compress", "none", assoc}).exitCode, 0);
    struct Variant {
        std::string name;
        // The output name is added in the loop; an empty command means that the file already
        // exists under this name.
        std::vector<std::string> make;  // from one of the files above
    };
    // With three rows to a strip the seven rows of planar.tif make three strips per plane, so a
    // plane does not begin at the next strip.
    const std::vector<Variant> variants = {
        {"planar.tif", {"tiffcp", "-p", "separate", "-r", "3", rgb}},
        {"rgba.tif", {}},
        {"rgba-planar.tif", {"tiffcp", "-p", "separate", rgba}},
        {"assoc.tif", {}},
        {"assoc-planar.tif", {"tiffcp", "-p", "separate", assoc}},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const std::string file = (t / v.name).string();
        if (!v.make.empty()) {
            std::vector<std::string> argv = v.make;
            argv.push_back(file);
            ASSERT_EQ(zfix::run(argv).exitCode, 0);
        }
        const std::string want = (t / ("want-" + v.name)).string();
        // The option -n drops the alpha from the output, leaving colours that compare directly
        // with the reader's.
        ASSERT_EQ(zfix::run({"tiff2rgba", "-c", "none", "-n", file, want}).exitCode, 0);
        QImage expected(QString::fromStdString(want));
        // Qt loads the reference through its TIFF plugin; where that is not installed the test
        // stops here.
        ASSERT_FALSE(expected.isNull());
        const ReadRun r = read(file);
        ASSERT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
        ASSERT_EQ(r.image.size(), expected.size());
        // Holds the largest difference of a colour channel over the whole picture, which gives one
        // check per file instead of one per pixel.
        int worst = 0;
        for (int y = 0; y < expected.height(); ++y)
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = r.image.pixel(x, y), b = expected.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        EXPECT_EQ(worst, 0);
    }
    // Layouts the reader does not take are refused with a message, not read as noise.
    const ReadRun two = readBytes(makeTiff({{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {259, 3, 1, 1},
                                            {262, 3, 1, 2}, {273, 4, 1, 0}, {277, 3, 1, 2}, {279, 4, 1, 8}},
                                           std::vector<uint8_t>(8, 1)));
    EXPECT_FALSE(two.ok);
    ASSERT_EQ(two.messages.size(), 1u);
    EXPECT_EQ(two.messages[0].rfind("RGB image with 2 samples per pixel", 0), 0u) << two.messages[0];
    // The strip is complete for 16-bit samples, 2 x 2 x 3 x 2 = 24 bytes, so the depth alone
    // causes the refusal.
    const ReadRun sixteen = readBytes(makeTiff({{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 16}, {259, 3, 1, 1},
                                                {262, 3, 1, 2}, {273, 4, 1, 0}, {279, 4, 1, 24}},
                                               std::vector<uint8_t>(24, 1)));
    EXPECT_FALSE(sixteen.ok);
    EXPECT_EQ(sixteen.messages, std::vector<std::string>{"Error: Bits Per Sample (RGB) not 8"});
}

// The scanner's program handing over a colour picture as dx.tif: no object of noise is made.
TEST_F(TiffReader, ColourScannerPictureMakesNoObject) {
    // The trailing slash is needed because the file names are simply appended to this string.
    const std::string spool = (t / "spool").string() + "/";
    fs::create_directories(spool);
    ASSERT_EQ(zfix::run({"convert", "-size", "30x20", "gradient:red-blue", "-depth", "8", "-compress", "none",
                         spool + "dx.tif"})
                  .exitCode,
              0);
    std::ofstream(spool + "dx.ini") << "[Body Part Examined]\r\nHAND\r\n";
    const ScanOutcome o = MakeXcanObject(spool, (t / "Digident.ini").string(), spool + "Orex1.dcm");
    EXPECT_EQ(o.ObjectFile, "");
    EXPECT_FALSE(fs::exists(spool + "Orex1.dcm"));
    // The outcome names the picture itself as the cause, so the caller can tell a colour scan from
    // other faults.
    EXPECT_EQ(o.Problem.Fault, ImportFault::ScanNotGrey);
    EXPECT_EQ(o.Problem.Path, spool + "dx.tif");
}
