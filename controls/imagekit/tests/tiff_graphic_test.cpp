// The TIFF graphic against files made by libtiff's own tools (ppm2tiff, tiffcp, tiffset,
// tiffmedian) for every row of the reading table, and files it writes read back by libtiff
// (library and tiffinfo/tiffdump) and by itself.
#include <gtest/gtest.h>

#include <functional>

#include "controls/imagekit/picture.h"
#include "controls/imagekit/tiff_graphic.h"
#include "imageio/tiff_writer.h"
#include "kit_fixtures.h"
#include "platform/testing/tempdir.h"

using namespace varkon::imagekit;
using kitfix::tool;

namespace {

constexpr int W = 37, H = 11;  // odd sizes: padding in every depth

// Each test gets its own directory with the four base files, so changing a copy with tiffset
// cannot affect another test.
class TiffFiles : public ::testing::Test {
protected:
    varkon::testing::TempDir dir{"kit-tiff"};
    std::string p(const std::string& n) const { return (dir / n).string(); }

    // Base files: ppm2tiff from PNM sources, uncompressed, 150 dpi.
    void SetUp() override {
        kitfix::writePpm(dir / "c.ppm", W, H);
        kitfix::writePgm(dir / "g.pgm", W, H);
        kitfix::writePgm(dir / "g16.pgm", W, H, true);
        kitfix::writePbm(dir / "b.pbm", W, H);
        // The first letter picks the source's extension, so g and g16 both take .pgm.
        for (const char* n : {"c", "g", "g16", "b"})
            tool({"ppm2tiff", "-c", "none", "-R", "150", p(std::string(n) + (n[0] == 'c' ? ".ppm" : n[0] == 'b' ? ".pbm" : ".pgm")),
                  p(std::string(n) + ".tif")});
    }

    // A 4- or 8-bit file made by hand, then rewritten by tiffcp (photometric 1 grey or 3 palette).
    std::string handMade(uint16_t bits, uint16_t photometric, const std::string& name) {
        kitfix::TiffBuilder b;
        std::vector<uint8_t> data;
        if (bits == 4) {
            // Two pixels share a byte, the left one in the high half. 37 pixels need 19 bytes, and
            // the low half of the last byte is padding.
            const int rowBytes = (W + 1) / 2;
            // The pixel at x holds (x + y) & 15, with 2 * i as the even x. The expected values g4
            // and g4inv in ReadingTable repeat this formula, so the two have to change together.
            for (int y = 0; y < H; ++y)
                for (int i = 0; i < rowBytes; ++i)
                    data.push_back(uint8_t(((2 * i + y) & 15) << 4 | ((2 * i + 1 + y) & 15)));
        } else {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) data.push_back(uint8_t(x * 7 + y * 13));
        }
        b.image(W, H, bits, 1, photometric, data);
        if (photometric == 3) {
            // A TIFF colour map lists all reds, then all greens, then all blues, in 16 bits.
            // Multiplying by 257 stretches a byte over the range, 0xFF becoming 0xFFFF. Entry 1 is
            // red 51, green 68 and blue 85.
            std::vector<uint32_t> map;
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < (1 << bits); ++i) map.push_back(uint32_t(((i * (c + 3) * 17) & 0xFF) * 257));
            b.shorts(320, map);
        }
        kitfix::writeFile(dir / (name + ".raw.tif"), b.build());
        // Passing the hand-made file through tiffcp means the kit reads libtiff's output, not this
        // builder's.
        tool({"tiffcp", "-c", "none", p(name + ".raw.tif"), p(name + ".tif")});
        return p(name + ".tif");
    }
};

uint32_t grey(uint8_t v) { return uint32_t(v) * 0x010101u; }

// The largest difference in any one channel, not a sum: 0x102030 against 0x0E2533 differs by 2, 5
// and 3, so the result is 5.
int channelDiff(uint32_t a, uint32_t b) {
    int d = 0;
    for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return d;
}

// Works only for W by H pictures. Prints the first three pixels outside the tolerance and counts
// them all; a wrong size ends this helper but not the test that called it.
void expectPixels(const TDibGraphic& g, const std::function<uint32_t(int, int)>& want, int tolerance = 0,
                  const std::string& what = {}) {
    ASSERT_EQ(g.Width(), W) << what;
    ASSERT_EQ(g.Height(), H) << what;
    int bad = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (channelDiff(g.Pixel(x, y), want(x, y)) > tolerance && bad++ < 3)
                ADD_FAILURE() << what << " pixel " << x << "," << y << ": " << std::hex << g.Pixel(x, y) << " want "
                              << want(x, y);
    EXPECT_EQ(bad, 0) << what;
}

}  // namespace

TEST_F(TiffFiles, ReadingTable) {
    auto colour = [](int x, int y) { return kitfix::patternColour(x, y); };
    auto greyP = [](int x, int y) { return grey(kitfix::patternGrey(x, y)); };
    // White-is-zero files hold the same bytes as the base file with the opposite meaning, so each
    // expected value is 255 minus the pattern.
    auto greyInv = [](int x, int y) { return grey(uint8_t(255 - kitfix::patternGrey(x, y))); };
    auto bw = [](int x, int y) { return kitfix::patternBit(x, y) ? 0u : 0xFFFFFFu; };
    auto bwInv = [](int x, int y) { return kitfix::patternBit(x, y) ? 0xFFFFFFu : 0u; };
    // Multiplying by 17 spreads the 16 levels over the full range: 5 gives 85 and 15 gives 255.
    auto g4 = [](int x, int y) { return grey(uint8_t((((x + y) & 15)) * 17)); };
    auto g4inv = [](int x, int y) { return grey(uint8_t(255 - ((x + y) & 15) * 17)); };

    // Variants made from the base files by tiffcp / tiffset.
    auto cp = [&](const std::string& from, const std::string& to, std::vector<std::string> opts) {
        // Returns the new file's name so that a call can be nested inside set().
        std::vector<std::string> a = {"tiffcp"};
        a.insert(a.end(), opts.begin(), opts.end());
        a.push_back(p(from));
        a.push_back(p(to));
        tool(a);
        return to;
    };
    auto set = [&](const std::string& f, const std::string& tag, const std::string& v) {
        // tiffset changes the tag in place and leaves the image data alone. Setting tag 262
        // therefore turns the meaning of the stored bits round without touching them.
        tool({"tiffset", "-s", tag, v, p(f)});
        return f;
    };
    // PBM through ppm2tiff is white-is-zero; the copies below keep that unless set otherwise.
    cp("b.tif", "b_pb.tif", {"-c", "packbits"});
    cp("b.tif", "b_g3.tif", {"-c", "g3:1d"});
    cp("b.tif", "b_g32d.tif", {"-c", "g3:2d"});
    cp("b.tif", "b_g4.tif", {"-c", "g4"});
    set(cp("b.tif", "b_g4_p1.tif", {"-c", "g4"}), "262", "1");
    set(cp("b.tif", "b_none_p1.tif", {"-c", "none"}), "262", "1");
    cp("g.tif", "g_zip.tif", {"-c", "zip"});
    set(cp("g.tif", "g_p0.tif", {"-c", "none"}), "262", "0");
    cp("g.tif", "g_jpeg.tif", {"-c", "jpeg:95"});
    // Has to come after g_p0.tif has been made and changed, because it compresses that file.
    cp("g_p0.tif", "g_p0_jpeg.tif", {"-c", "jpeg:95"});
    set(cp("g16.tif", "g16_p0.tif", {"-c", "none"}), "262", "0");
    cp("c.tif", "c_pb.tif", {"-c", "packbits"});
    cp("c.tif", "c_zip.tif", {"-c", "zip"});
    // With the r option the JPEG data stays RGB; the next copy leaves it out and gets YCbCr.
    cp("c.tif", "c_jpeg.tif", {"-c", "jpeg:r:95"});
    cp("c.tif", "c_ycc.tif", {"-c", "jpeg:95"});
    cp("c.tif", "c_tiled.tif", {"-t", "-w", "16", "-l", "16"});
    cp("c.tif", "c_sep.tif", {"-p", "separate"});
    cp("c.tif", "c_strips.tif", {"-r", "4", "-c", "zip"});
    handMade(8, 3, "pal8");
    cp("pal8.tif", "pal8_zip.tif", {"-c", "zip"});
    handMade(4, 1, "g4bit");
    set(cp("g4bit.tif", "g4bit_p0.tif", {"-c", "none"}), "262", "0");
    handMade(4, 3, "pal4");
    cp("pal4.tif", "pal4_pb.tif", {"-c", "packbits"});

    struct Row {
        std::string file;
        uint8_t type;
        // The value Compression() has to report after the load.
        uint8_t setting;
        // Empty where the expected colours are not computed here but taken from libtiff's own
        // reading.
        std::function<uint32_t(int, int)> want;
        // Largest difference allowed in a channel; above 0 only in JPEG rows.
        int tolerance;
    };
    const std::vector<Row> rows = {
        {"b.tif", 0, tcNone, bw, 0},
        {"b_pb.tif", 0, tcPackBits, bw, 0},
        {"b_g3.tif", 0, tcCcittG3_1D, bw, 0},
        {"b_g32d.tif", 0, tcCcittG3_2D, bw, 0},
        {"b_g4.tif", 0, tcCcittG4, bw, 0},
        {"b_g4_p1.tif", 0, tcCcittG4, bw, 0},        // fax: 0 bits white whatever Photometric says
        {"b_none_p1.tif", 0, tcNone, bwInv, 0},      // black-is-zero: the same bits, the other way
        {"g4bit.tif", 1, tcNone, g4, 0},
        {"g4bit_p0.tif", 1, tcNone, g4inv, 0},
        {"g.tif", 2, tcNone, greyP, 0},
        {"g_zip.tif", 2, tcZLib, greyP, 0},
        {"g_p0.tif", 2, tcNone, greyInv, 0},
        {"g_jpeg.tif", 2, tcJpeg, greyP, 12},
        {"g_p0_jpeg.tif", 2, tcJpeg, greyInv, 12},  // white-is-zero JPEG: shown once inverted, not twice
        {"g16.tif", 2, tcNone, greyP, 0},            // the high byte of each sample
        {"g16_p0.tif", 2, tcNone, greyInv, 0},
        {"pal4.tif", 3, tcNone, nullptr, 0},
        {"pal4_pb.tif", 3, tcPackBits, nullptr, 0},
        {"pal8.tif", 4, tcNone, nullptr, 0},
        {"pal8_zip.tif", 4, tcZLib, nullptr, 0},
        {"c.tif", 5, tcNone, colour, 0},
        {"c_pb.tif", 5, tcPackBits, colour, 0},
        {"c_zip.tif", 5, tcZLib, colour, 0},
        {"c_strips.tif", 5, tcZLib, colour, 0},
        {"c_jpeg.tif", 5, tcJpeg, colour, 40},
        {"c_ycc.tif", 5, tcJpeg, nullptr, 0},  // subsampled colour: as libtiff itself shows it
        {"c_tiled.tif", 5, tcNone, colour, 0},
        {"c_sep.tif", 5, tcNone, colour, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        TTiffGraphic g;
        // A load that throws is recorded for its row and the remaining rows still run.
        try {
            g.LoadFromFile(p(r.file));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "load failed: " << e.what();
            continue;
        }
        EXPECT_EQ(g.ImageType(), r.type);
        EXPECT_EQ(g.Compression(), r.setting);
        // The hand-made files carry no resolution tags, so only files that came from ppm2tiff have
        // the 150 dpi set there.
        if (r.file.rfind("pal", 0) != 0 && r.file.rfind("g4bit", 0) != 0)
            EXPECT_EQ(g.XDotsPerInch(), 150);
        int lw = 0, lh = 0;
        const auto lib = kitfix::libtiffPixels(p(r.file), 1, lw, lh);
        if (r.want) {
            expectPixels(g, r.want, r.tolerance, r.file);
        } else {  // palette files: the same colours as libtiff's own reading
            // An empty result would otherwise be indexed below; a full one has 37 * 11 = 407
            // pixels.
            ASSERT_EQ(lib.size(), size_t(W * H));
            expectPixels(g, [&](int x, int y) { return lib[size_t(y * W + x)]; }, 0, r.file);
        }
    }
}

TEST_F(TiffFiles, LzwRefusedAndDeflateSavedAgainAsZLib) {
    tool({"tiffcp", "-c", "lzw", p("c.tif"), p("c_lzw.tif")});
    TTiffGraphic g;
    EXPECT_THROW(g.LoadFromFile(p("c_lzw.tif")), EPravaneError);
    // The refused file must leave nothing behind, and the same object has to load the next file
    // normally.
    EXPECT_TRUE(g.Empty());

    tool({"tiffcp", "-c", "zip", p("g.tif"), p("g_zip.tif")});
    g.LoadFromFile(p("g_zip.tif"));
    g.SaveToFile(p("again.tif"));
    const std::string info = tool({"tiffinfo", p("again.tif")});
    // tiffinfo prints Deflate for compression code 32946 and AdobeDeflate for code 8, so this text
    // holds the re-save to the first of the two.
    EXPECT_NE(info.find("Compression Scheme: Deflate"), std::string::npos) << info;
    TTiffGraphic back;
    back.LoadFromFile(p("again.tif"));
    EXPECT_EQ(back.Compression(), tcZLib);
    // Deflate loses nothing, so the pixel buffers have to be equal byte for byte.
    EXPECT_EQ(back.Bits(), g.Bits());
}

TEST_F(TiffFiles, ResolutionUnitsAndTextTags) {
    tool({"tiffcp", "-c", "none", p("g.tif"), p("cm.tif")});
    // Unit 3 is centimetres. 59.055 * 2.54 = 149.9997 and 23.622 * 2.54 = 59.9999, so 150 and 60
    // come out only if the kit rounds; cutting the fraction would give 149 and 59.
    tool({"tiffset", "-s", "296", "3", p("cm.tif")});
    tool({"tiffset", "-s", "282", "59.055", p("cm.tif")});
    tool({"tiffset", "-s", "283", "23.622", p("cm.tif")});
    tool({"tiffset", "-s", "270", "chest, lateral", p("cm.tif")});
    tool({"tiffset", "-s", "315", "Dr. Who", p("cm.tif")});
    TTiffGraphic g;
    // Set before the load, to show that a text from earlier use does not survive in a reused
    // object.
    g.Make = "left over";
    g.LoadFromFile(p("cm.tif"));
    EXPECT_EQ(g.XDotsPerInch(), 150);
    EXPECT_EQ(g.YDotsPerInch(), 60);
    EXPECT_EQ(g.ImageDescription, "chest, lateral");
    EXPECT_EQ(g.Artist, "Dr. Who");
    EXPECT_EQ(g.Make, "") << "a text the file does not have becomes empty";
    EXPECT_EQ(g.RowsPerStrip, H);
}

// One uncompressed strip far larger than the library's own strip size (which it would chop
// into strips of a few rows): the value in the file is what the kit reports and what a
// re-save writes.
TEST_F(TiffFiles, RowsPerStripOfLargeUncompressedStripsIsTheFilesOwn) {
    // A colour row takes 900 bytes, so libtiff's 8 KB default strip would hold 9 rows where the
    // file has one strip of 129. The grey picture repeats the check with 300 bytes a row.
    kitfix::writePpm(dir / "big.ppm", 300, 129);
    kitfix::writePgm(dir / "big.pgm", 300, 129);
    for (const char* n : {"big.ppm", "big.pgm"}) {
        SCOPED_TRACE(n);
        tool({"ppm2tiff", "-c", "none", "-r", "129", p(n), p("big.tif")});
        TTiffGraphic g;
        g.LoadFromFile(p("big.tif"));
        EXPECT_EQ(g.RowsPerStrip, 129);
        g.SaveToFile(p("again.tif"));
        const std::string info = tool({"tiffinfo", p("again.tif")});
        EXPECT_NE(info.find("Rows/Strip: 129"), std::string::npos) << info;
        // The original is loaded again into a fresh object, so the comparison is between two files
        // and not with the object that did the saving.
        TTiffGraphic orig, back;
        orig.LoadFromFile(p("big.tif"));
        back.LoadFromFile(p("again.tif"));
        ASSERT_EQ(back.Width(), 300);
        ASSERT_EQ(back.Height(), 129);
        int bad = 0;
        for (int y = 0; y < 129; ++y)
            for (int x = 0; x < 300; ++x) bad += back.Pixel(x, y) != orig.Pixel(x, y);
        EXPECT_EQ(bad, 0);
    }
}

TEST_F(TiffFiles, MultiPageFromTiffcp) {
    // The pages follow the argument order: colour, grey, black and white. The types checked below,
    // 5, 2 and 0, depend on it.
    tool({"tiffcp", p("c.tif"), p("g.tif"), p("b.tif"), p("three.tif")});
    TTiffGraphic g;
    TFileStream s(p("three.tif"), TFileStream::fmOpenRead);
    EXPECT_TRUE(g.IsValidFormat(s));
    EXPECT_EQ(g.GetPageCount(s), 3);
    // Counting pages walks through the file, yet the position has to come back, because the load
    // below starts from it without a rewind.
    EXPECT_EQ(s.Position(), 0u);
    // Has to be set before the load, which then keeps all three pages and not just one.
    g.LoadAllPages = true;
    g.LoadFromStream(s);
    ASSERT_EQ(g.PageCount(), 3);
    EXPECT_EQ(g.PageIndex(), 1);
    EXPECT_EQ(g.ImageType(), 5);
    // Goes to the last page first and then back, so pages have to be reachable in any order, not
    // only forwards.
    g.SetPageIndex(3);
    EXPECT_EQ(g.ImageType(), 0);
    g.SetPageIndex(2);
    EXPECT_EQ(g.ImageType(), 2);
    TTiffGraphic one;
    // Pages count from 1 and the file has three, so 4 is the first number that has to be refused.
    one.PageToLoad = 4;
    s.SetPosition(0);
    EXPECT_THROW(one.LoadFromStream(s), ETiffError);
}

TEST_F(TiffFiles, WrittenFilesReadBackByLibtiffAndKit) {
    // Every image type with every setting its row allows.
    for (uint8_t type = 0; type <= 5; ++type)
        for (uint8_t setting = 0; setting <= 6; ++setting) {
            if (!CompressionAllowed(type, setting)) continue;
            SCOPED_TRACE(ImageTypeName(type) + " / " + CompressionName(setting));
            TTiffGraphic g;
            g.NewImage(W, H, type, nullptr, 200, 100);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    g.SetPixel(x, y, type == 0 ? (kitfix::patternBit(x, y) ? 0 : 0xFFFFFF)
                                     : type == 2 ? grey(kitfix::patternGrey(x, y))
                                                 : kitfix::patternColour(x, y));
            g.SetCompression(setting);
            g.Artist = "Artist text";
            const std::string f = p("w" + std::to_string(type) + std::to_string(setting) + ".tif");
            g.SaveToFile(f);

            int lw = 0, lh = 0;
            const auto lib = kitfix::libtiffPixels(f, 1, lw, lh);
            // Stops before the comparison, which would index an empty vector if libtiff had
            // refused the file.
            ASSERT_EQ(lib.size(), size_t(W * H)) << "libtiff cannot read it";
            const int tolerance = setting == tcJpeg ? 40 : 0;
            expectPixels(g, [&](int x, int y) { return lib[size_t(y * W + x)]; }, tolerance, "libtiff");

            TTiffGraphic back;
            back.LoadFromFile(f);
            EXPECT_EQ(back.ImageType(), type);
            EXPECT_EQ(back.Compression(), setting);
            EXPECT_EQ(back.XDotsPerInch(), 200);
            EXPECT_EQ(back.YDotsPerInch(), 100);
            EXPECT_EQ(back.Artist, "Artist text");
            EXPECT_EQ(back.Software, "Pravane Library");
            // A TIFF date has the form YYYY:MM:DD HH:MM:SS, which is 19 characters without the
            // closing zero.
            EXPECT_EQ(back.DateTime.size(), 19u);
            // Without compression, with PackBits and with ZLib the bits and the palette must come
            // back identical. Fax and JPEG files are compared by colour instead, the fax ones
            // still with tolerance 0 and only JPEG with 40.
            if (setting < tcCcittG3_1D || setting == tcZLib) {
                EXPECT_EQ(back.Bits(), g.Bits());
                EXPECT_EQ(back.Palette(), g.Palette());
            } else {
                expectPixels(back, [&](int x, int y) { return g.Pixel(x, y); }, tolerance, "kit");
            }
        }
}

TEST_F(TiffFiles, DefaultsOfNewImagesAsTiffinfoSeesThem) {
    TTiffGraphic bw;
    bw.NewImage(W, H, 0, nullptr, 300, 300);
    // Black and white starts with Group 4; the loop at the end of this test finds PackBits for
    // types 1 to 5.
    EXPECT_EQ(bw.Compression(), tcCcittG4);
    bw.SaveToFile(p("bw.tif"));
    std::string info = tool({"tiffinfo", p("bw.tif")});
    EXPECT_NE(info.find("Compression Scheme: CCITT Group 4"), std::string::npos) << info;
    EXPECT_NE(info.find("Photometric Interpretation: min-is-white"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
    EXPECT_NE(info.find("Software: Pravane Library"), std::string::npos) << info;
    // An all-black new image: every 0 bit of the file reads back white, none here.
    int lw = 0, lh = 0;
    const auto lib = kitfix::libtiffPixels(p("bw.tif"), 1, lw, lh);
    ASSERT_EQ(lib.size(), size_t(W * H));
    // NewImage fills with black, so the first pixel has to be 0 although the file is min-is-white.
    EXPECT_EQ(lib[0], 0u);

    TTiffGraphic c256;
    c256.NewImage(W, H, 4, nullptr, 72, 72);
    EXPECT_EQ(c256.Compression(), tcPackBits);
    // A text set by the caller takes the place of the library name written by default.
    c256.Software = "Own software";
    c256.SaveToFile(p("c256.tif"));
    info = tool({"tiffinfo", p("c256.tif")});
    EXPECT_NE(info.find("Compression Scheme: PackBits"), std::string::npos) << info;
    EXPECT_NE(info.find("Photometric Interpretation: palette color"), std::string::npos) << info;
    EXPECT_NE(info.find("Color Map: (present)"), std::string::npos) << info;
    EXPECT_NE(info.find("Software: Own software"), std::string::npos) << info;
    const std::string dump = tool({"tiffdump", p("c256.tif")});
    // 768 is 3 * 256: a full colour map has one SHORT for each channel of each entry.
    EXPECT_NE(dump.find("Colormap (320) SHORT (3) 768"), std::string::npos) << dump;

    for (uint8_t t = 1; t <= 5; ++t) {
        TTiffGraphic g;
        g.NewImage(2, 2, t, nullptr, 72, 72);
        EXPECT_EQ(g.Compression(), tcPackBits);
    }
}

TEST(TiffSettings, AllowedTable) {
    // One string for each image type, the position in it being the setting: '1' means allowed, and
    // a setting beyond the end of the string is not. Type 1, "110001", allows 0, 1 and 5; type 5
    // also allows 6.
    const char* allowed[] = {"111111", "110001", "1100011", "110001", "110001", "1100011"};
    for (uint8_t type = 0; type <= 6; ++type)
        for (uint8_t s = 0; s <= 7; ++s) {
            TTiffGraphic g;
            g.NewImage(2, 2, type, nullptr, 72, 72);
            // The order of the tests matters. Setting 7 is refused for each type, and type 6 is
            // accepted before allowed is indexed, because the table has rows only for types 0 to
            // 5. The length check keeps setting 6 out of the six-character strings.
            const bool want = s <= 6 && (type == 6 || (s < strlen(allowed[type]) && allowed[type][s] == '1'));
            EXPECT_EQ(CompressionAllowed(type, s), want) << int(type) << "/" << int(s);
            if (want) EXPECT_NO_THROW(g.SetCompression(s));
            else EXPECT_THROW(g.SetCompression(s), EPravaneError) << int(type) << "/" << int(s);
        }
    EXPECT_EQ(CompressionName(2), "CCITT Group 3, 1D");
    EXPECT_EQ(CompressionName(5), "ZLib");
    TTiffGraphic c16;
    c16.NewImage(2, 2, 3, nullptr, 72, 72);
    EXPECT_THROW(c16.SetCompression(tcJpeg), EPravaneError);
    // A refused setting leaves the previous one in force.
    EXPECT_EQ(c16.Compression(), tcPackBits);
}

TEST_F(TiffFiles, UserTagsAppendAndStreamsNotAtTheirStart) {
    TTiffGraphic g;
    g.NewImage(W, H, 2, nullptr, 72, 72);
    // Slot i stands for tag 40000 + i. Slot 0 is written without being asked to, slot 19 only
    // because Writable is set, and slot 5 shows that a value alone is not enough.
    g.UserTags[0].Value = "first private";
    g.UserTags[19].Writable = true;
    g.UserTags[19].Value = "last private";
    g.UserTags[5].Value = "not writable";
    g.DocumentName = "doc";
    g.HostComputer = "host";
    TMemoryStream s;
    const std::string prefix = "0123456789";
    // With ten bytes in front, offsets inside the TIFF have to count from where the TIFF begins
    // and not from the start of the stream.
    s.Write(prefix.data(), prefix.size());
    g.SaveToStream(s);  // made aside and copied in behind the prefix
    // Cuts off the prefix. tiffdump can follow the offsets in the remaining bytes only if they
    // were counted from position 10.
    std::vector<uint8_t> file(s.Bytes().begin() + 10, s.Bytes().end());
    kitfix::writeFile(dir / "tags.tif", file);
    const std::string dump = tool({"tiffdump", p("tags.tif")});
    // The count includes the closing zero: 13 characters give 14.
    EXPECT_NE(dump.find("40000 (0x9c40) ASCII (2) 14<first private\\0>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("40019 (0x9c53) ASCII (2) 13<last private\\0>"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("40005"), std::string::npos) << dump;

    TTiffGraphic r;
    s.SetPosition(10);
    r.LoadFromStream(s);  // the rest of the stream is read as a file of its own
    EXPECT_EQ(r.UserTags[0].Value, "first private");
    EXPECT_EQ(r.UserTags[19].Value, "") << "not readable unless asked";
    EXPECT_EQ(r.DocumentName, "doc");
    EXPECT_EQ(r.HostComputer, "host");
    // Reading has its own switch, separate from Writable, and it has to be set before the load.
    r.UserTags[19].Readable = true;
    s.SetPosition(10);
    r.LoadFromStream(s);
    EXPECT_EQ(r.UserTags[19].Value, "last private");

    // Appending: an empty stream gets the first page; then pages are added behind.
    TFileStream f(p("pages.tif"), TFileStream::fmCreate);
    g.AppendToStream(f);
    TTiffGraphic colour;
    // A different size and type from the first page, so each appended page has to bring its own
    // directory values.
    colour.NewImage(5, 4, 5, nullptr, 72, 72);
    colour.AppendToStream(f);
    colour.AppendToStream(f);
    const std::string info = tool({"tiffinfo", p("pages.tif")});
    EXPECT_NE(info.find("TIFF Directory at offset"), std::string::npos);
    size_t dirs = 0;
    // tiffinfo prints one such heading for each page; the search goes on one character behind each
    // hit so that it does not find the same one again.
    for (size_t at = info.find("TIFF Directory"); at != std::string::npos; at = info.find("TIFF Directory", at + 1))
        ++dirs;
    EXPECT_EQ(dirs, 3u) << info;
    f.SetPosition(0);
    EXPECT_EQ(r.GetPageCount(f), 3);

    // The base graphic has no format of its own, so appending has to be refused.
    TDibGraphic plain;
    plain.NewImage(1, 1, 5, nullptr, 72, 72);
    EXPECT_THROW(plain.AppendToStream(f), EPravaneError);
}

TEST_F(TiffFiles, ProgressRunsFromZeroToHundred) {
    TTiffGraphic g;
    std::vector<int> seen;
    g.OnProgress = [&](TDibGraphic*, int pc) { seen.push_back(pc); };
    // Two rows a strip split the 11 rows into 6 strips, enough for several steps between 0 and
    // 100.
    tool({"tiffcp", "-r", "2", p("c.tif"), p("strips.tif")});
    g.LoadFromFile(p("strips.tif"));
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Together with the sort check this means the percentages rise strictly.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "no percentage twice";
    // Without this the first value checked below would still be the one from the load.
    seen.clear();
    g.SaveToFile(p("out.tif"));
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
}

TEST_F(TiffFiles, SecondaryWriterOutputReads) {
    // The plain writer of the import path and the kit agree on the same bitmap.
    varkon::imageio::DibBitmap bm;
    bm.width = 8, bm.height = 3, bm.bitsPerPixel = 24;
    // Eight pixels of three bytes make 24 bytes a row, already a multiple of four, so the values
    // below fill pixels only and no row padding.
    bm.bits.assign(bm.stride() * 3, 0);
    for (size_t i = 0; i < bm.bits.size(); ++i) bm.bits[i] = uint8_t(i * 7);
    ASSERT_TRUE(varkon::imageio::SaveBitmapAsTiff(p("plain.tif"), bm));
    TTiffGraphic g;
    g.LoadFromFile(p("plain.tif"));
    TDibGraphic direct;
    // The reference goes through the kit as well, so the test compares pixels without assuming
    // which row of the bitmap is stored first.
    direct.AssignBitmap(bm);
    ASSERT_EQ(g.Width(), 8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(g.Pixel(x, y), direct.Pixel(x, y));
}

TEST(TiffDamaged, HeaderPromisesCheckedAgainstTheFile) {
    // Returns a fresh builder on each call, so one case's change does not reach the next.
    auto base = [] {
        kitfix::TiffBuilder b;
        b.image(4, 2, 8, 1, 1, std::vector<uint8_t>(8, 0x40));
        return b;
    };
    struct Case {
        const char* what;
        std::function<void(kitfix::TiffBuilder&)> change;
    };
    const Case cases[] = {
        {"strip beyond the end", [](kitfix::TiffBuilder& b) { b.stripOffset = 1u << 30; }},
        {"huge size, tiny strip",
         [](kitfix::TiffBuilder& b) {
             b = {};
             // Promises 3.6 billion bytes of pixels with 8 in the file.
             b.image(60000, 60000, 8, 1, 1, std::vector<uint8_t>(8, 0));
         }},
        {"huge packbits size",
         [](kitfix::TiffBuilder& b) {
             b = {};
             b.image(30000, 30000, 8, 1, 1, std::vector<uint8_t>(8, 0));
             // Packed data may be shorter than the image, so a plain size comparison does not
             // settle this case. PackBits makes at most 128 bytes out of 2, so 8 bytes give 512 at
             // best, against the 900 million claimed.
             b.shorts(259, {32773});
         }},
        {"unknown compression", [](kitfix::TiffBuilder& b) { b.shorts(259, {34676}); }},
        {"no bits per sample", [](kitfix::TiffBuilder& b) {
             // Starts from an empty builder because image() would add the bits tag that has to be
             // absent. build() still adds the strip offset and length.
             b = {};
             b.longs(256, {4});
             b.longs(257, {2});
             b.shorts(262, {1});
             b.data.assign(8, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kitfix::TiffBuilder b = base();
        c.change(b);
        TMemoryStream s(b.build());
        TTiffGraphic g;
        EXPECT_THROW(g.LoadFromStream(s), ETiffError);
        EXPECT_TRUE(g.Empty());
    }
    // The untouched file loads; so does one whose only strip claims more bytes than the file
    // has (libtiff takes the size from the image instead).
    TMemoryStream ok(base().build());
    TTiffGraphic g;
    g.LoadFromStream(ok);
    // The last of the eight bytes: row 1, column 3. Grey 0x40 shows as 0x404040.
    EXPECT_EQ(g.Pixel(3, 1), 0x404040u);
    kitfix::TiffBuilder longCount = base();
    longCount.stripBytes = 0x7FFFFFF0;
    TMemoryStream lc(longCount.build());
    g.LoadFromStream(lc);
    EXPECT_EQ(g.Pixel(3, 1), 0x404040u);

    // Every cut of a real file ends in one of the kit's errors or a (partly black) image.
    kitfix::TiffBuilder full;
    full.image(4, 2, 8, 1, 1, std::vector<uint8_t>(8, 0x40));
    // Nine bytes with the closing zero, too long for the entry, so the file also has a value
    // stored outside its directory.
    full.text(305, "software");
    const auto bytes = full.build();
    // build() puts the directory last, so each cut loses at least part of the directory or of the
    // offset that closes it. Any exception other than the two caught here fails the test.
    for (size_t n = 0; n < bytes.size(); ++n) {
        TMemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
        TTiffGraphic t;
        try {
            t.LoadFromStream(s);
        } catch (const ETiffError&) {
        } catch (const EPravaneError&) {
        }
    }
    // Three bytes are fewer than the eight of a TIFF header, so the check has to answer false and
    // not throw.
    EXPECT_FALSE(TTiffGraphic().IsValidFormat(*std::make_unique<TMemoryStream>(std::vector<uint8_t>{'I', 'I', 42})));
}

TEST_F(TiffFiles, PictureChoosesTheGraphicByExtension) {
    RegisterKitFormats();
    // The upper-case extension shows that the lookup ignores case.
    tool({"tiffcp", p("c.tif"), p("upper.TIFF")});
    TPicture pic;
    pic.LoadFromFile(p("upper.TIFF"));
    ASSERT_NE(pic.Graphic(), nullptr);
    EXPECT_EQ(pic.Graphic()->ClassName(), "TTiffGraphic");
    // The new extension chooses the format, so a picture loaded as TIFF is converted on the way
    // out.
    pic.SaveToFile(p("copy.jpg"));  // true colour can go to JPEG
    TPicture j;
    j.LoadFromFile(p("copy.jpg"));
    EXPECT_EQ(j.Graphic()->ClassName(), "TJpegGraphic");
    EXPECT_THROW(j.LoadFromFile(p("c.bmp")), EPravaneError);
    EXPECT_EQ(j.Graphic(), nullptr) << "a failed load keeps no picture";

    // The most recent registration of an extension wins.
    bool mine = false;
    // The factory refers to the local variable mine, so this registration has to be gone before
    // the test ends.
    RegisterFileFormat("tif", "Mine", [&] {
        mine = true;
        return std::make_unique<TTiffGraphic>();
    });
    j.LoadFromFile(p("c.tif"));
    EXPECT_TRUE(mine);
    // The newest registration stands first in the list.
    EXPECT_EQ(RegisteredFormats().front().Description, "Mine");
    // Removes the "Mine" entry too, not just the kit's own: the load that follows finds nothing
    // for tif.
    UnregisterKitFormats();
    EXPECT_THROW(j.LoadFromFile(p("c.tif")), EPravaneError);
}
