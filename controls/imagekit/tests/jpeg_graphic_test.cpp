// The JPEG graphic against files made by cjpeg (grey and colour, baseline, progressive,
// optimised, densities patched into the JFIF marker), its own files decoded by djpeg, damaged
// files and streams that fail.
#include <gtest/gtest.h>

#include <mutex>

#include "controls/imagekit/jpeg_graphic.h"
#include "controls/imagekit/tiff_graphic.h"
#include "kit_fixtures.h"
#include "platform/testing/tempdir.h"

using namespace varkon::imagekit;
using kitfix::tool;

namespace {

// Neither side is a multiple of 8, so the last block column and block row of each picture are only
// partly filled: 45 = 5 * 8 + 5 and 19 = 2 * 8 + 3. A decoder that mishandles the cut-off blocks
// fails the pixel comparison.
constexpr int W = 45, H = 19;

// A PNM file as djpeg writes it: the pixels as RRGGBB.
std::vector<uint32_t> readPnm(const std::filesystem::path& p, int& w, int& h) {
    const auto b = kitfix::readFile(p);
    std::vector<uint32_t> out;
    if (b.size() < 3) return out;
    // P6 is colour with three bytes a pixel; anything else is taken as grey with one byte.
    const bool colour = b[1] == '6';
    size_t i = 2;
    // Width, height and the maximum value. The third is parsed only to get past it.
    int fields[3] = {};
    for (int& f : fields) {
        while (i < b.size() && std::isspace(b[i])) ++i;
        while (i < b.size() && std::isdigit(b[i])) f = f * 10 + (b[i++] - '0');
    }
    // Exactly one whitespace byte ends the header. Skipping more would eat pixels, since a sample
    // such as 0x20 or 0x0A counts as whitespace too.
    ++i;
    w = fields[0], h = fields[1];
    for (int n = 0; n < w * h; ++n) {
        if (colour) {
            out.push_back((uint32_t(b[i]) << 16) | (uint32_t(b[i + 1]) << 8) | b[i + 2]);
            i += 3;
        } else {
            // Spreads a grey sample over the three channels, 0x7F becoming 0x7F7F7F, so grey files
            // compare with Pixel() like colour ones.
            out.push_back(uint32_t(b[i++]) * 0x010101u);
        }
    }
    return out;
}

// Decodes the same file with djpeg and wants equal pixels, with no tolerance. The size assertions
// come first because they end the helper before want is indexed with a wrong width or height; they
// do not end the calling test.
void expectSameAsDjpeg(const TDibGraphic& g, const std::string& jpg, const std::filesystem::path& dir) {
    const auto pnm = dir / "djpeg.pnm";
    tool({"djpeg", "-pnm", "-outfile", pnm.string(), jpg});
    int w = 0, h = 0;
    const auto want = readPnm(pnm, w, h);
    ASSERT_EQ(g.Width(), w);
    ASSERT_EQ(g.Height(), h);
    // bad++ is reached only for a pixel that differs, so bad counts each difference while only the
    // first three are printed.
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (g.Pixel(x, y) != want[size_t(y * w + x)] && bad++ < 3)
                ADD_FAILURE() << jpg << " pixel " << x << "," << y << std::hex << ": " << g.Pixel(x, y) << " djpeg "
                              << want[size_t(y * w + x)];
    EXPECT_EQ(bad, 0);
}

// Collects the kit's library messages for one test.
struct Messages {
    // Guards list in both the hook and has(), so a message coming from another thread cannot
    // change the vector while it is searched.
    std::mutex m;
    std::vector<std::string> list;
    Messages() {
        // The hook keeps a pointer to this object, so the destructor has to take it out again; a
        // later message would otherwise be pushed into a dead list.
        SetKitMessageHook([this](const std::string& s) {
            std::lock_guard l(m);
            list.push_back(s);
        });
    }
    ~Messages() { SetKitMessageHook(nullptr); }
    bool has(const std::string& part) {
        std::lock_guard l(m);
        for (const auto& s : list)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
};

// A stream whose reads or writes fail after a number of bytes.
class FailingStream : public TMemoryStream {
public:
    FailingStream(std::vector<uint8_t> b, uint64_t failAt) : TMemoryStream(std::move(b)), failAt_(failAt) {}
    size_t Read(void* buffer, size_t count) override {
        // The test is made before a byte moves, so a request that crosses the limit fails as a
        // whole. With a limit of 100, ten bytes at position 90 pass and eleven throw with nothing
        // stored. The exception is a plain runtime_error, which lets the tests see whether the kit
        // turns it into its own type.
        if (Position() + count > failAt_) throw std::runtime_error("device gone");
        return TMemoryStream::Read(buffer, count);
    }
    void Write(const void* buffer, size_t count) override {
        if (Position() + count > failAt_) throw std::runtime_error("disc full");
        TMemoryStream::Write(buffer, count);
    }

private:
    // An absolute stream position, not a total of bytes moved.
    uint64_t failAt_;
};

// GoogleTest builds a new fixture for each test, so each one has its own directory and freshly
// written sources, and equal file names in two tests do not meet.
class JpegFiles : public ::testing::Test {
protected:
    varkon::testing::TempDir dir{"kit-jpeg"};
    std::string p(const std::string& n) const { return (dir / n).string(); }
    void SetUp() override {
        kitfix::writePpm(dir / "c.ppm", W, H);
        kitfix::writePgm(dir / "g.pgm", W, H);
    }
    // Switches go before the input name, which cjpeg expects last. The result is the full path,
    // ready for LoadFromFile or readFile.
    std::string cjpeg(const std::string& out, const std::string& src, std::vector<std::string> opts) {
        std::vector<std::string> a = {"cjpeg", "-quality", "85"};
        a.insert(a.end(), opts.begin(), opts.end());
        a.insert(a.end(), {"-outfile", p(out), p(src)});
        tool(a);
        return p(out);
    }
};

}  // namespace

TEST_F(JpegFiles, ReadsWhatCjpegWrites) {
    struct Row {
        const char* name;
        const char* src;
        std::vector<std::string> opts;
        uint8_t type;
    };
    // The type follows the components in the file, not the source picture: c_grey.jpg comes from
    // the colour source and still has to load as itGray256. The 1x1 sampling row keeps chroma at
    // full size, and the restart row puts a restart marker after each row of blocks.
    const Row rows[] = {
        {"g.jpg", "g.pgm", {}, itGray256},
        {"g_prog.jpg", "g.pgm", {"-progressive"}, itGray256},
        {"g_opt.jpg", "g.pgm", {"-optimize"}, itGray256},
        {"c.jpg", "c.ppm", {}, itTrueColor},
        {"c_prog.jpg", "c.ppm", {"-progressive", "-optimize"}, itTrueColor},
        {"c_opt.jpg", "c.ppm", {"-optimize"}, itTrueColor},
        {"c_444.jpg", "c.ppm", {"-sample", "1x1"}, itTrueColor},
        {"c_grey.jpg", "c.ppm", {"-grayscale"}, itGray256},
        {"c_restart.jpg", "c.ppm", {"-restart", "1"}, itTrueColor},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string f = cjpeg(r.name, r.src, r.opts);
        TJpegGraphic g;
        g.LoadFromFile(f);
        EXPECT_EQ(g.ImageType(), r.type);
        expectSameAsDjpeg(g, f, dir.path());
        TFileStream s(f, TFileStream::fmOpenRead);
        EXPECT_TRUE(g.IsValidFormat(s));
        // The format check only peeks. A caller that goes on to load from the same stream needs
        // the position back where it was.
        EXPECT_EQ(s.Position(), 0u);
    }
}

TEST_F(JpegFiles, DensityFromTheJfifMarker) {
    const auto base = kitfix::readFile(cjpeg("d.jpg", "c.ppm", {}));
    // The patches below write up to byte 17.
    ASSERT_GE(base.size(), 20u);
    // Asking for 0 dpi gives the kit's default density, which is what a file without a usable unit
    // is expected to report.
    TDibGraphic screen;
    screen.NewImage(1, 1, itTrueColor, nullptr, 0, 0);
    struct Row {
        uint8_t unit;
        uint16_t x, y;
        int dpiX, dpiY;
    };
    // Unit 2 is dots per centimetre: 118 * 2.54 = 299.7 gives 300, and 1 * 2.54 = 2.54 gives 3, so
    // the result is rounded and not cut. Unit 0 states only an aspect ratio and 3 is not a defined
    // unit; both fall back to the default.
    for (const Row& r : {Row{1, 300, 150, 300, 150}, Row{2, 118, 59, 300, 150}, Row{2, 40, 1, 102, 3},
                         Row{0, 1, 1, screen.XDotsPerInch(), screen.YDotsPerInch()},
                         Row{3, 300, 300, screen.XDotsPerInch(), screen.YDotsPerInch()}}) {
        auto b = base;
        // In a JFIF file the unit follows SOI, the APP0 marker, the length, the five identifier
        // bytes and the two version bytes, which puts it at 13. The two densities come after it,
        // high byte first.
        b[13] = r.unit;
        b[14] = uint8_t(r.x >> 8), b[15] = uint8_t(r.x), b[16] = uint8_t(r.y >> 8), b[17] = uint8_t(r.y);
        TMemoryStream s(b);
        TJpegGraphic g;
        g.LoadFromStream(s);
        EXPECT_EQ(g.XDotsPerInch(), r.dpiX) << int(r.unit) << " " << r.x;
        EXPECT_EQ(g.YDotsPerInch(), r.dpiY) << int(r.unit) << " " << r.y;
    }
}

TEST_F(JpegFiles, WithoutJfifMarkerAndNotAtTheStreamStart) {
    const auto b = kitfix::readFile(cjpeg("j.jpg", "c.ppm", {}));
    ASSERT_EQ(b[3], 0xE0);
    // The segment length counts its own two bytes but not the marker. With the usual length of 16
    // the sum is 20, the first byte after APP0.
    const size_t app0 = 2 + 2 + (size_t(b[4]) << 8 | b[5]);
    std::vector<uint8_t> bare = {0xFF, 0xD8};
    bare.insert(bare.end(), b.begin() + long(app0), b.end());  // SOI, then the tables: no JFIF
    TMemoryStream s(bare);
    TJpegGraphic g;
    // The format check wants the JFIF marker, while decoding does without it, as the load below
    // shows.
    EXPECT_FALSE(g.IsValidFormat(s));
    g.LoadPage(s, 1);
    TJpegGraphic ref;
    ref.LoadFromFile(p("j.jpg"));
    // Without the marker libjpeg has to infer the colour space from the component ids, so equal
    // bits also show that the colours were still read as YCbCr.
    EXPECT_EQ(g.Bits(), ref.Bits());

    std::vector<uint8_t> prefixed = {'x', 'y', 'z'};
    prefixed.insert(prefixed.end(), b.begin(), b.end());
    TMemoryStream ps(prefixed);
    ps.SetPosition(3);
    EXPECT_TRUE(g.IsValidFormat(ps));
    EXPECT_EQ(ps.Position(), 3u);
    // Decoding has to begin at position 3; the three letters before it are not JPEG data.
    g.LoadFromStream(ps);
    EXPECT_EQ(g.Bits(), ref.Bits());
}

TEST_F(JpegFiles, WrittenFilesDecodedByDjpeg) {
    // Colour that changes slowly (chroma is subsampled), different in every channel.
    auto smooth = [](int x, int y) { return uint32_t(x * 5) << 16 | uint32_t(y * 12) << 8 | uint32_t(220 - x * 3); };
    struct Row {
        uint8_t type;
        uint8_t quality;
        bool progressive, optimize;
    };
    for (const Row& r : {Row{itGray256, 90, false, false}, Row{itGray256, 75, true, false},
                         Row{itTrueColor, 80, false, false}, Row{itTrueColor, 95, true, true},
                         Row{itTrueColor, 80, false, true}}) {
        SCOPED_TRACE(std::to_string(r.type) + " q" + std::to_string(r.quality) + (r.progressive ? " prog" : "") +
                     (r.optimize ? " opt" : ""));
        TJpegGraphic g;
        g.NewImage(W, H, r.type, nullptr, 240, 120);
        // The colour ramp stays inside a byte in each channel: at the far corner (44, 18) it gives
        // red 220, green 216 and blue 88, so no channel spills into the next.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                g.SetPixel(x, y, r.type == itGray256 ? kitfix::patternGrey(x, y) * 0x010101u : smooth(x, y));
        g.Quality = r.quality;
        g.Progressive = r.progressive;
        g.OptimizeCoding = r.optimize;
        std::vector<int> seen;
        g.OnProgress = [&](TDibGraphic*, int pc) { seen.push_back(pc); };
        const std::string f = p("w.jpg");
        g.SaveToFile(f);
        EXPECT_EQ(seen.back(), 100);
        const std::string info = tool({"rdjpgcom", "-verbose", f});
        EXPECT_NE(info.find(r.type == itGray256 ? "1 color components" : "3 color components"), std::string::npos)
            << info;
        EXPECT_NE(info.find(r.progressive ? "JPEG process: Progressive" : "JPEG process: Baseline"), std::string::npos)
            << info;
        const auto bytes = kitfix::readFile(f);
        EXPECT_EQ(bytes[13], 1) << "density in dots per inch";
        // The two densities differ, so writing them in the wrong order would show.
        EXPECT_EQ((bytes[14] << 8) | bytes[15], 240);
        EXPECT_EQ((bytes[16] << 8) | bytes[17], 120);

        TJpegGraphic back;
        back.LoadFromFile(f);
        EXPECT_EQ(back.ImageType(), r.type);
        EXPECT_EQ(back.XDotsPerInch(), 240);
        expectSameAsDjpeg(back, f, dir.path());
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int s = 0; s < 24; s += 8)
                    worst = std::max(worst, std::abs(int((back.Pixel(x, y) >> s) & 0xFF) - int((g.Pixel(x, y) >> s) & 0xFF)));
        // The ramp makes a red and blue swap obvious: at x = 0 red is 0 and blue is 220, far
        // beyond the limit of 16. The grey pattern jumps from pixel to pixel and loses more in the
        // coding, hence 60.
        EXPECT_LT(worst, r.type == itGray256 ? 60 : 16) << "the picture survives the coding, red stays red";
    }
    // Optimised coding makes the same picture smaller; the decoded pixels do not change.
    TJpegGraphic g;
    g.LoadFromFile(cjpeg("src.jpg", "c.ppm", {}));
    TMemoryStream plain, optimised;
    g.SaveToStream(plain);
    g.OptimizeCoding = true;
    g.SaveToStream(optimised);
    EXPECT_LT(optimised.Size(), plain.Size());
    TJpegGraphic a, b;
    // Saving leaves both streams behind their last byte, so they are rewound before loading.
    plain.SetPosition(0), optimised.SetPosition(0);
    a.LoadFromStream(plain);
    b.LoadFromStream(optimised);
    // Both files hold the same coefficients and differ only in their Huffman tables, which lose
    // nothing.
    EXPECT_EQ(a.Bits(), b.Bits());
}

TEST(JpegRefusals, OnlyGreyAndTrueColour) {
    for (uint8_t t : {itBlackWhite, itGray16, itColor16, itColor256, itWord}) {
        TJpegGraphic g;
        g.NewImage(4, 4, t, nullptr, 72, 72);
        TMemoryStream s;
        EXPECT_THROW(g.SaveToStream(s), EJpegError) << int(t);
        // The refusal has to come before the first byte, so that a caller's stream is not left
        // with half a header.
        EXPECT_EQ(s.Size(), 0u);
    }
    TJpegGraphic empty;
    TMemoryStream s;
    EXPECT_THROW(empty.SaveToStream(s), EJpegError);
}

TEST(JpegDamaged, LibraryErrorsComeBackAsExceptions) {
    TJpegGraphic src;
    src.NewImage(64, 48, itTrueColor, nullptr, 72, 72);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) src.SetPixel(x, y, kitfix::patternColour(x, y));
    TMemoryStream good;
    src.SaveToStream(good);
    const auto bytes = good.Bytes();

    Messages messages;
    // Cut inside the headers: the library's error exit ends the load with the kit's text.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(20), size_t(100), size_t(200)}) {
        TMemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)));
        TJpegGraphic g;
        // Gives the graphic an image first, so that Empty() below proves the failed load dropped
        // it.
        g.NewImage(2, 2, itTrueColor, nullptr, 72, 72);
        try {
            g.LoadFromStream(s);
            ADD_FAILURE() << "cut at " << n << " loaded";
        } catch (const EJpegError& e) {
            // The exception's text is the kit's fixed one; what differs from case to case goes
            // into Detail.
            EXPECT_STREQ(e.what(), kJpegLibraryError);
            EXPECT_FALSE(e.Detail.empty());
        }
        EXPECT_TRUE(g.Empty()) << "a failed load keeps no image";
    }
    EXPECT_TRUE(messages.has("JPEG"));
    // Cut inside the scan: the library warns and fills the rest; the size stays right.
    TMemoryStream half(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() * 2 / 3)));
    // Used again for the two loads further down, so those start with a picture that a failure has
    // to remove.
    TJpegGraphic g;
    g.LoadFromStream(half);
    EXPECT_EQ(g.Width(), 64);
    EXPECT_TRUE(messages.has("Premature end of JPEG file"));

    // A frame header claiming a huge image on a few hundred bytes is refused before allocation.
    auto huge = bytes;
    // FF C0 starts the baseline frame header. Two length bytes and one precision byte follow, then
    // height at i + 5 and width at i + 7, high byte first. 0xEA60 is 60000, so the pixels alone
    // would take 60000 * 60000 * 3 bytes, over 10 GB.
    for (size_t i = 2; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60;  // height 60000
            huge[i + 7] = 0xEA, huge[i + 8] = 0x60;  // width 60000
            break;
        }
    TMemoryStream hs(huge);
    EXPECT_THROW(g.LoadFromStream(hs), EJpegError);
    EXPECT_TRUE(g.Empty());

    // A stream that fails under the library: reading and writing end in EJpegError.
    FailingStream reading(bytes, 300);
    // The runtime_error thrown by the stream must not reach the caller as it is; only EJpegError
    // satisfies the check.
    EXPECT_THROW(g.LoadFromStream(reading), EJpegError);
    FailingStream writing({}, 100);
    EXPECT_THROW(src.SaveToStream(writing), EJpegError);
    // The kit's other format on a failing stream.
    TTiffGraphic t;
    t.NewImage(64, 48, itTrueColor, nullptr, 72, 72);
    FailingStream tiffOut({}, 100);
    EXPECT_THROW(t.SaveToStream(tiffOut), ETiffError);
}
