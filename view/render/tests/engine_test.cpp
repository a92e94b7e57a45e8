// The view's load-and-render engine on files made at test time by the DICOM toolkit's tools and
// on pydicom's sample files: window numbers, colour tables, every decoder against its
// uncompressed source, agreement with dcm2pnm, frames and stacks, and failed loads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/tempdir.h"
#include "view/render/view_engine.h"
#include "view_fixtures.h"

using namespace varkon::view::render;
using viewfix::Spec;
namespace fs = std::filesystem;

namespace {

struct Engine {
    ViewEngine e;
    std::vector<std::string> messages;
    Engine() {
        e.BestFitZoom = false;
        e.ZoomPct = 100;
        e.Message = [this](const std::string& m) { messages.push_back(m); };
    }
    void load(const fs::path& p) { e.SetFileName(p.string()); }
    void load(const std::string& s) { e.SetFileName(s); }
    // The grey level shown at a pixel (index through the colour table, or the red byte).
    int grey(int x, int y) const {
        const Picture& p = e.Shown();
        const size_t i = size_t(y) * size_t(p.Width) + size_t(x);
        if (p.Bits == 8) return int(p.Colors[p.Data[i]] & 0xFF);
        return p.Data[i * 3];
    }
    std::vector<int> greys() const {
        std::vector<int> g;
        for (int y = 0; y < e.Shown().Height; ++y)
            for (int x = 0; x < e.Shown().Width; ++x) g.push_back(grey(x, y));
        return g;
    }
};

}  // namespace

TEST(EngineWindow, CtWindowOnAFile) {
    varkon::testing::TempDir dir("vc-ct");
    Spec s;
    s.Rows = 1;
    s.Columns = 8;
    s.BitsStored = 12;
    s.Extra = {"(0028,1050) DS [40]", "(0028,1051) DS [400]", "(0028,1052) DS [-1024]", "(0028,1053) DS [1]"};
    const auto f = viewfix::make(dir.path(), "ct", s, viewfix::words({0, 863, 864, 1064, 1264, 1265, 2000, 4095}));
    Engine en;
    en.load(f);
    ASSERT_FALSE(en.e.Failed());
    EXPECT_EQ(en.e.WinCenter, 40);
    EXPECT_EQ(en.e.WinWidth, 400);
    EXPECT_EQ(en.greys(), (std::vector<int>{0, 0, 0, 127, 254, 255, 255, 255}));
    EXPECT_EQ(en.e.PixelValueAt(4, 0), 240);
    EXPECT_EQ(en.e.PixelValueAt(8, 0), 0);
    // Width 1: threshold at the centre.
    en.e.SetWinWidth(1);
    EXPECT_EQ(en.greys(), (std::vector<int>{0, 0, 0, 255, 255, 255, 255, 255}));
    // A huge width: uniform grey.
    en.e.SetWinWidth(400000);
    EXPECT_EQ(en.greys(), std::vector<int>(8, 128));
}

TEST(EngineWindow, NoHeaderWindowTakesTheRangeAndUnsignedDataIsShifted) {
    varkon::testing::TempDir dir("vc-range");
    Spec s;
    s.Rows = 1;
    s.Columns = 8;
    const auto f = viewfix::make(dir.path(), "r", s, viewfix::words({100, 101, 102, 103, 104, 105, 106, 107}));
    Engine en;
    en.load(f);
    EXPECT_EQ(en.e.WinWidth, 8);
    EXPECT_EQ(en.e.WinCenter, 104);
    EXPECT_EQ(en.grey(0, 0), 0);
    EXPECT_GE(en.grey(7, 0), 220);
    const auto g = viewfix::make(dir.path(), "u", s, viewfix::words({0, 65535, 32768, 32767, 1, 2, 3, 4}));
    en.load(g);
    EXPECT_EQ(en.e.ValueOffset(), 32767);
    EXPECT_EQ(en.e.RangeMin(), -1);
    EXPECT_EQ(en.e.RangeMax(), 65535);
    EXPECT_EQ(en.e.PixelValueAt(1, 0), 65535);
    EXPECT_EQ(en.e.PixelValueAt(2, 0), 32768);
    EXPECT_EQ(en.grey(0, 0), 0);
    EXPECT_EQ(en.grey(1, 0), 254);
}

TEST(EngineWindow, LastWindowFollowsTheSeriesAndANewSeriesTakesItsHeader) {
    varkon::testing::TempDir dir("vc-last");
    Spec s;
    s.Rows = 1;
    s.Columns = 8;
    s.Extra = {"(0028,1050) DS [50]", "(0028,1051) DS [100]"};
    const auto a1 = viewfix::make(dir.path(), "a1", s, viewfix::words(std::vector<int>(8, 10)));
    const auto a2 = viewfix::make(dir.path(), "a2", s, viewfix::words(std::vector<int>(8, 10)));
    s.SeriesUID = "1.2.826.0.1.3680043.9.7433.2.2";
    s.Extra = {"(0028,1050) DS [300]", "(0028,1051) DS [600]"};
    const auto b1 = viewfix::make(dir.path(), "b1", s, viewfix::words(std::vector<int>(8, 10)));
    Engine en;
    en.e.SetUseLastWindow(true);
    en.load(a1);
    EXPECT_EQ(en.e.WinCenter, 50);
    en.e.SetWinCenter(150);
    en.load(a2);
    EXPECT_EQ(en.e.WinCenter, 150);
    EXPECT_EQ(en.e.WinWidth, 100);
    en.load(b1);
    EXPECT_EQ(en.e.WinCenter, 300);
    EXPECT_EQ(en.e.WindowOffsets()[1], 0);
    // Without the recommended contrast the first image of a series still takes its header.
    Engine plain;
    plain.e.UseRecommendedContrast = false;
    plain.load(b1);
    EXPECT_EQ(plain.e.WinCenter, 300);
}

TEST(EngineColour, Monochrome1HotPaletteAndYbr) {
    varkon::testing::TempDir dir("vc-colour");
    Spec s;
    s.Rows = 2;
    s.Columns = 4;
    s.BitsAllocated = s.BitsStored = 8;
    s.Photometric = "MONOCHROME1";
    s.Extra = {"(0028,1050) DS [128]", "(0028,1051) DS [256]"};
    const auto m1 = viewfix::make(dir.path(), "m1", s, {0, 255, 0, 255, 0, 255, 0, 255});
    Engine en;
    en.load(m1);
    EXPECT_EQ(en.e.ColorScheme(), -1);
    EXPECT_EQ(en.grey(0, 0), 255);
    EXPECT_EQ(en.grey(1, 0), 0);
    en.e.SetColorScheme(0);
    EXPECT_EQ(en.grey(0, 0), 0);
    en.e.SetColorScheme(2);
    const Picture& hot = en.e.Shown();
    EXPECT_EQ(hot.Colors[hot.Data[1]], 0xFFFFFFC8u);  // (255, 255, 200)
    EXPECT_EQ(hot.Colors[hot.Data[0]], 0xFF000000u);

    // 8-bit PALETTE COLOR through a 256-entry table: index i shows (i, 255 - i, 0).
    Spec p;
    p.Rows = 2;
    p.Columns = 4;
    p.BitsAllocated = p.BitsStored = 8;
    p.Photometric = "PALETTE COLOR";
    std::string r = "(0028,1201) OW ", g = "(0028,1202) OW ", b = "(0028,1203) OW ";
    // dump2dcm reads OW values as hexadecimal words.
    auto hex = [](int v) {
        char t[8];
        std::snprintf(t, sizeof t, "%04x", v);
        return std::string(t);
    };
    for (int i = 0; i < 256; ++i) {
        r += (i ? "\\" : "") + hex(i * 257);
        g += (i ? "\\" : "") + hex((255 - i) * 257);
        b += (i ? "\\" : "") + std::string("0000");
    }
    p.Extra = {"(0028,1101) US 256\\0\\16", "(0028,1102) US 256\\0\\16", "(0028,1103) US 256\\0\\16", r, g, b};
    const auto pal = viewfix::make(dir.path(), "pal", p, {0, 10, 100, 200, 255, 1, 2, 3});
    Engine pe;
    pe.load(pal);
    ASSERT_FALSE(pe.e.Failed());
    const Picture& pp = pe.e.Shown();
    ASSERT_EQ(pp.Bits, 8);
    EXPECT_EQ(pp.Colors[pp.Data[2]], 0xFF649B00u);  // (100, 155, 0)
    EXPECT_EQ(pp.Colors[pp.Data[4]], 0xFFFF0000u);

    Spec y;
    y.Rows = 2;
    y.Columns = 4;
    y.BitsAllocated = y.BitsStored = 8;
    y.Samples = 3;
    y.Photometric = "YBR_FULL";
    std::vector<uint8_t> ybrPixels{128, 128, 128, 76, 85, 255, 255, 128, 128, 0, 128, 128};
    ybrPixels.insert(ybrPixels.end(), ybrPixels.begin(), ybrPixels.end());
    const auto ybr = viewfix::make(dir.path(), "ybr", y, ybrPixels);
    Engine ye;
    ye.load(ybr);
    ASSERT_EQ(ye.e.Shown().Bits, 24);
    const std::vector<uint8_t> firstRow(ye.e.Shown().Data.begin(), ye.e.Shown().Data.begin() + 12);
    EXPECT_EQ(firstRow, (std::vector<uint8_t>{128, 128, 128, 254, 0, 0, 255, 255, 255, 0, 0, 0}));
}

// The colours a picture shows, three bytes a pixel, whether it holds indices with a colour
// table or RGB bytes.
static std::vector<uint8_t> shownColours(const Picture& p) {
    std::vector<uint8_t> rgb;
    const size_t n = size_t(p.Width) * size_t(p.Height);
    for (size_t i = 0; i < n; ++i) {
        if (p.Bits == 8) {
            const uint32_t c = p.Colors[p.Data[i]];
            rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        } else {
            rgb.insert(rgb.end(), p.Data.begin() + std::ptrdiff_t(3 * i), p.Data.begin() + std::ptrdiff_t(3 * i + 3));
        }
    }
    return rgb;
}

// PALETTE COLOR files show the colour each index stands for: the first mapped value and the
// entry count place the table, indices outside it take its first or last entry, 8-bit entries
// come from the byte that holds them and 16-bit indices go through the whole table.
TEST(EnginePalette, IndicesShowTheirPaletteColours) {
    varkon::testing::TempDir dir;
    Spec s8;
    s8.Rows = s8.Columns = 16;
    s8.BitsAllocated = s8.BitsStored = 8;
    std::vector<uint8_t> all8;
    for (int i = 0; i < 256; ++i) all8.push_back(uint8_t(i));
    // A part of the byte range only, so a window over the frame's own range would show.
    Spec part8 = s8;
    part8.Rows = part8.Columns = 8;
    std::vector<uint8_t> some8;
    for (int i = 0; i < 64; ++i) some8.push_back(uint8_t(20 + i));
    // 200 16-bit entries from index 10: both ends of 0..255 are clamped.
    const auto from10 = viewfix::palette200From10();
    // 8-bit entries one to a word, in the low byte (the high byte is 0).
    viewfix::PaletteFixture low;
    low.count = 256;
    low.bits = 8;
    for (size_t c = 0; c < 3; ++c)
        for (int k = 0; k < 256; ++k) {
            low.entries[c].push_back(uint8_t(c == 0 ? k : c == 1 ? 255 - k : (k * 37) & 0xFF));
            low.words[c].push_back(low.entries[c].back());
        }
    // 8-bit entries packed two to a word.
    const auto packed = viewfix::packedBytePalette();
    // 16-bit indices on both sides of a first mapped value of 40000, held offset by the view.
    Spec s16;
    s16.Rows = 16;
    s16.Columns = 20;
    const std::vector<int> idx16 = viewfix::indicesAround40000();
    const auto high = viewfix::palette700From40000();
    // 16-bit indices below 32768 through a palette from index 100.
    std::vector<int> low16;
    for (int i = 0; i < 320; ++i) low16.push_back(i * 3);
    const auto from100 = viewfix::wordPalette(600, 100, {[](int k) { return uint16_t(k * 100); },
                                                         [](int k) { return uint16_t(k * 50 + 0x100); },
                                                         [](int k) { return uint16_t(65535 - k * 100); }});
    // Signed 16-bit indices through a palette whose first mapped value is -100.
    Spec signed16 = s16;
    signed16.Signed = true;
    std::vector<int> idxSigned;
    for (int i = 0; i < 320; ++i) idxSigned.push_back(-400 + 3 * i);
    const auto fromMinus100 = viewfix::wordPalette(500, -100, {[](int k) { return uint16_t(k * 130); },
                                                               [](int k) { return uint16_t(65535 - k * 130); },
                                                               [](int k) { return uint16_t(0x4000 + k * 64); }});
    Spec s16be = s16;
    s16be.BigEndian = true;
    auto values = [](const std::vector<uint8_t>& v) { return std::vector<int>(v.begin(), v.end()); };
    const struct {
        fs::path file;
        const viewfix::PaletteFixture& palette;
        std::vector<int> indices;
        bool dcmtkAgrees;  // dcm2pnm reads packed 8-bit entries another way
    } table[] = {
        {viewfix::makePaletteFile(dir.path(), "first10", s8, all8, from10), from10, values(all8), true},
        {viewfix::makePaletteFile(dir.path(), "low_byte", part8, some8, low), low, values(some8), true},
        {viewfix::makePaletteFile(dir.path(), "packed", part8, some8, packed), packed, values(some8), false},
        {viewfix::makePaletteFile(dir.path(), "first40000", s16, viewfix::words(idx16), high), high, idx16, true},
        {viewfix::makePaletteFile(dir.path(), "first100", s16, viewfix::words(low16), from100), from100, low16, true},
        {viewfix::makePaletteFile(dir.path(), "signed", signed16, viewfix::words(idxSigned), fromMinus100), fromMinus100,
         idxSigned, true},
        {viewfix::makePaletteFile(dir.path(), "first40000_be", s16be, viewfix::words(idx16), high), high, idx16, true},
    };
    for (const auto& t : table) {
        const std::string what = t.file.filename().string();
        Engine en;
        en.load(t.file);
        ASSERT_FALSE(en.e.Failed()) << what;
        std::vector<uint8_t> expected;
        for (int i : t.indices)
            for (int c = 0; c < 3; ++c) expected.push_back(t.palette.colour(c, i));
        const auto shown = shownColours(en.e.Shown());
        EXPECT_EQ(shown, expected) << what;
        if (t.dcmtkAgrees) {
            int samples = 0;
            EXPECT_EQ(viewfix::rendered(t.file, {}, samples), shown) << what;
            EXPECT_EQ(samples, 3) << what;
        }
        ASSERT_NE(en.e.PaletteColours(), nullptr) << what;
        // The frame read again keeps its colours: the tables were taken once for the file.
        en.e.DisplayFrame(true, false, 1);
        EXPECT_EQ(shownColours(en.e.Shown()), expected) << what;
    }
}

// Every compressed form shows what its uncompressed source shows.
TEST(EngineDecoders, CompressedFixturesRenderLikeTheirSource) {
    varkon::testing::TempDir dir("vc-codec");
    struct Src {
        std::string name;
        Spec s;
    };
    std::vector<Src> srcs;
    Spec a;
    a.Rows = 64;
    a.Columns = 48;
    a.BitsStored = 12;
    a.Frames = 3;
    srcs.push_back({"g16", a});
    Spec b = a;
    b.BitsAllocated = b.BitsStored = 8;
    srcs.push_back({"g8", b});
    Spec c = b;
    c.Samples = 3;
    c.Frames = 2;
    srcs.push_back({"rgb", c});
    for (const auto& src : srcs) {
        const int px = src.s.Rows * src.s.Columns * src.s.Samples * src.s.Frames;
        std::vector<uint8_t> raw;
        if (src.s.BitsAllocated == 16) {
            std::vector<int> v;
            for (int i = 0; i < px; ++i) v.push_back((i * 37 + (i / 48) * 11) % 4096);
            raw = viewfix::words(v);
        } else {
            for (int i = 0; i < px; ++i) raw.push_back(static_cast<uint8_t>((i / 3 + (i / 48) * 5) & 0xFF));
        }
        const auto plain = viewfix::make(dir.path(), src.name, src.s, raw);
        std::vector<std::pair<std::string, std::vector<std::string>>> forms = {
            {"rle", {"dcmcrle", plain.string()}}, {"jll", {"dcmcjpeg", "+e1", plain.string()}}};
        for (auto& [tag, argv] : forms) {
            const auto out = dir.path() / (src.name + "_" + tag + ".dcm");
            argv.push_back(out.string());
            ASSERT_TRUE(viewfix::run(argv));
            for (int frame = 1; frame <= src.s.Frames; ++frame) {
                Engine u, k;
                u.load(plain.string() + "#FRM" + std::to_string(frame));
                k.load(out.string() + "#FRM" + std::to_string(frame));
                ASSERT_FALSE(k.e.Failed()) << tag << " " << src.name << " " << (k.messages.empty() ? "" : k.messages[0]);
                EXPECT_EQ(k.e.Shown().Data, u.e.Shown().Data) << tag << " " << src.name << " frame " << frame;
                EXPECT_EQ(k.e.WinWidth, u.e.WinWidth) << tag << " " << src.name;
            }
        }
        if (src.s.BitsAllocated == 8) {
            // Baseline JPEG is lossy: it must show what DCMTK decodes from the same stream.
            const auto jb = dir.path() / (src.name + "_jb.dcm");
            const auto jd = dir.path() / (src.name + "_jb_dec.dcm");
            ASSERT_TRUE(viewfix::run({"dcmcjpeg", "+eb", "+un", plain.string(), jb.string()}));
            ASSERT_TRUE(viewfix::run({"dcmdjpeg", jb.string(), jd.string()}));
            Engine u, k;
            u.load(jd.string() + "#FRM2");
            k.load(jb.string() + "#FRM2");
            ASSERT_FALSE(k.e.Failed()) << (k.messages.empty() ? "" : k.messages[0]);
            ASSERT_EQ(k.e.Shown().Data.size(), u.e.Shown().Data.size());
            int worst = 0;
            for (size_t i = 0; i < k.e.Shown().Data.size(); ++i)
                worst = std::max(worst, std::abs(int(k.e.Shown().Data[i]) - int(u.e.Shown().Data[i])));
            EXPECT_LE(worst, 2) << src.name;
        }
    }
}

TEST(EngineDecoders, BigEndianAndRleSamplesShowLikeLittleEndian) {
    Engine le, be, rle;
    le.load(viewfix::pydicom("MR_small.dcm"));
    be.load(viewfix::pydicom("MR_small_bigendian.dcm"));
    rle.load(viewfix::pydicom("MR_small_RLE.dcm"));
    ASSERT_FALSE(le.e.Failed());
    EXPECT_EQ(be.e.Shown().Data, le.e.Shown().Data);
    EXPECT_EQ(rle.e.Shown().Data, le.e.Shown().Data);
}

// The 8-bit picture agrees with dcm2pnm under the same window within 2 grey levels everywhere.
TEST(EngineDcm2pnm, WindowedPicturesAgreeWithTheToolkit) {
    varkon::testing::TempDir dir("vc-pnm");
    Spec ct;
    ct.Rows = 64;
    ct.Columns = 64;
    ct.Signed = true;
    ct.Extra = {"(0028,1052) DS [-1024]", "(0028,1053) DS [1]"};
    std::vector<int> v;
    for (int i = 0; i < 64 * 64; ++i) v.push_back(((i * 97) % 3000) - 200);
    const auto ctf = viewfix::make(dir.path(), "ct", ct, viewfix::words(v));
    struct Case {
        fs::path file;
        double c, w;
    } cases[] = {{ctf, 40, 400},           {ctf, -600, 1500},      {ctf, 1000, 300},
                 {viewfix::pydicom("CT_small.dcm"), 100, 600}, {viewfix::pydicom("MR_small.dcm"), 600, 1200},
                 {viewfix::pydicom("MR_small_bigendian.dcm"), 800, 400}};
    int n = 0;
    for (const auto& c : cases) {
        const auto out = dir.path() / ("ref" + std::to_string(n++) + ".pgm");
        ASSERT_TRUE(viewfix::run({"dcm2pnm", "+Ww", std::to_string(c.c), std::to_string(c.w), c.file.string(), out.string()}));
        int w = 0, h = 0;
        std::vector<uint8_t> ref;
        ASSERT_TRUE(viewfix::readPgm(out, w, h, ref));
        Engine en;
        en.e.SetCustomWidth(c.w);
        en.e.SetCustomCenter(c.c);
        en.load(c.file);
        ASSERT_EQ(en.e.Shown().Width, w);
        ASSERT_EQ(en.e.Shown().Height, h);
        int worst = 0;
        const auto g = en.greys();
        for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(g[i] - int(ref[i])));
        EXPECT_LE(worst, 2) << c.file << " " << c.c << "/" << c.w;
    }
}

TEST(EngineFrames, FrameSuffixExplicitStackAndFolderStack) {
    varkon::testing::TempDir dir("vc-frames");
    Spec m;
    m.Rows = 2;
    m.Columns = 4;
    m.Frames = 4;
    std::vector<int> v;
    for (int f = 1; f <= 4; ++f)
        for (int i = 0; i < 8; ++i) v.push_back(f * 100);
    const auto mf = viewfix::make(dir.path(), "mf", m, viewfix::words(v));
    Engine en;
    int changes = 0;
    en.e.FilenameChanged = [&] { ++changes; };
    en.load(mf.string() + "#FRM3");
    EXPECT_EQ(en.e.Slice(), 3);
    EXPECT_EQ(en.e.PixelValueAt(0, 0), 300);
    EXPECT_EQ(en.e.FilenameWithFrameSuffix(), mf.string() + "#FRM3");
    EXPECT_EQ(en.e.LoadedFileName(), mf.string());
    en.e.SetSlice(4);
    EXPECT_EQ(en.e.PixelValueAt(0, 0), 400);
    en.e.SetSlice(9);  // beyond the frames: ignored
    EXPECT_EQ(en.e.Slice(), 4);
    en.load(mf.string() + "#FRM9");  // a frame the file does not have
    EXPECT_TRUE(en.e.Failed());
    EXPECT_TRUE(en.e.Buffers().B16.empty());

    // a*b*c: one file a frame, each with its own header.
    Spec s;
    s.Rows = 2;
    s.Columns = 4;
    std::vector<fs::path> files;
    for (int i = 1; i <= 3; ++i) {
        s.Instance = i;
        files.push_back(viewfix::make(dir.path(), "s" + std::to_string(i), s, viewfix::words(std::vector<int>(8, i * 10))));
    }
    Engine st;
    st.load(files[0].string() + "*" + files[1].string() + "*" + files[2].string());
    EXPECT_EQ(st.e.ZDim(), 3);
    st.e.SetSlice(2);
    EXPECT_EQ(st.e.DicomInfo().InstanceNumber, 2);
    EXPECT_EQ(st.e.PixelValueAt(0, 0), 20);
    EXPECT_EQ(st.e.LoadedFileName(), files[0].string());
    // A single file after an explicit stack leaves stack mode.
    st.load(files[2]);
    EXPECT_FALSE(st.e.LoadMultipleFiles);
    EXPECT_EQ(st.e.ZDim(), 1);
    Engine empty;
    empty.load("*" + files[0].string());
    EXPECT_TRUE(empty.e.LoadedFileName().empty());
    EXPECT_EQ(empty.e.Shown().Bits, 0);

    // Folder stack: names in one order, Instance Numbers in the other. Files above 1024 bytes.
    fs::create_directories(dir.path() / "folder");
    Spec big;
    big.Rows = 32;
    big.Columns = 32;
    for (int i = 1; i <= 4; ++i) {
        big.Instance = 5 - i;
        viewfix::make(dir.path() / "folder", "f" + std::to_string(i), big,
                      viewfix::words(std::vector<int>(32 * 32, (5 - i) * 10)));
        fs::remove(dir.path() / "folder" / ("f" + std::to_string(i) + ".raw"));
        fs::remove(dir.path() / "folder" / ("f" + std::to_string(i) + ".dump"));
    }
    Engine fo;
    fo.e.SetLoadMultipleFiles(true);
    fo.load(dir.path() / "folder" / "f4.dcm");  // instance 1
    EXPECT_EQ(fo.e.UsableCount(), 4);
    EXPECT_EQ(fo.e.StackFiles(), (std::vector<std::string>{"f4.dcm", "f3.dcm", "f2.dcm", "f1.dcm"}));
    EXPECT_EQ(fo.e.Slice(), 1);
    EXPECT_EQ(fo.e.PixelValueAt(0, 0), 10);
    fo.e.SetSlice(3);
    EXPECT_EQ(fo.e.PixelValueAt(0, 0), 30);
    // A file of another size makes the folder unusable: the single file is shown.
    Spec other = big;
    other.Rows = 16;
    other.Instance = 9;
    viewfix::make(dir.path() / "folder", "g", other, viewfix::words(std::vector<int>(16 * 32 * 2, 1)));
    Engine mixed;
    mixed.e.SetLoadMultipleFiles(true);
    mixed.load(dir.path() / "folder" / "f4.dcm");
    EXPECT_EQ(mixed.e.ListedCount(), 1);
    EXPECT_EQ(mixed.e.UsableCount(), 0);
    EXPECT_EQ(mixed.e.PixelValueAt(0, 0), 10);
}

TEST(EngineFailures, AFailedLoadLeavesNoStalePixelsOrHeader) {
    varkon::testing::TempDir dir("vc-fail");
    Spec s;
    s.Rows = 16;
    s.Columns = 16;
    const auto good = viewfix::make(dir.path(), "good", s, viewfix::words(std::vector<int>(256, 77)));
    // Shorter than its frame: the pixel data cut off.
    const auto bytes = viewfix::readFile(good);
    const auto shortFile = dir.path() / "short.dcm";
    {
        std::ofstream o(shortFile, std::ios::binary);
        o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size() - 100));
    }
    Spec b32 = s;
    b32.BitsAllocated = 32;
    b32.BitsStored = 32;
    std::vector<uint8_t> raw32(256 * 4, 1);
    const auto bits32 = viewfix::make(dir.path(), "b32", b32, raw32);
    struct Case {
        std::string name;
        bool existing;
    } cases[] = {{(dir.path() / "missing.dcm").string(), false}, {shortFile.string(), true}, {bits32.string(), true}};
    for (const auto& c : cases) {
        Engine en;
        en.load(good);
        ASSERT_FALSE(en.e.Failed());
        const std::string name = en.e.DicomInfo().PatientName;
        ASSERT_NE(name, "NO NAME");
        en.load(c.name);
        EXPECT_TRUE(en.e.Failed()) << c.name;
        EXPECT_EQ(en.e.Shown().ErrorText, "Error reading image.");
        EXPECT_TRUE(en.e.Shown().Data.empty());
        EXPECT_EQ(en.e.Buffers().Type, FrameBuffers::Kind::None);
        EXPECT_EQ(en.e.PixelValueAt(0, 0), 0);
        if (!c.existing) {
            EXPECT_EQ(en.e.DicomInfo().PatientName, "NO NAME");
            EXPECT_TRUE(en.e.HeaderString().empty());
        }
        EXPECT_FALSE(en.messages.empty()) << c.name;
        // The next good load shows again.
        en.load(good);
        EXPECT_FALSE(en.e.Failed());
        EXPECT_EQ(en.e.PixelValueAt(3, 3), 77);
    }
}

TEST(EnginePixels, OneBitEightBitBigEndianOverlayAndMosaic) {
    varkon::testing::TempDir dir("vc-px");
    // 1-bit, 8 x 8: the first row alternates.
    Spec one;
    one.Rows = 8;
    one.Columns = 8;
    one.BitsAllocated = one.BitsStored = 1;
    std::vector<uint8_t> bits(8, 0);
    bits[0] = 0x55;
    const auto f1 = viewfix::make(dir.path(), "one", one, bits);
    Engine e1;
    e1.load(f1);
    ASSERT_FALSE(e1.e.Failed());
    EXPECT_EQ(e1.e.PixelValueAt(0, 0), 255);
    EXPECT_EQ(e1.e.PixelValueAt(1, 0), 0);
    EXPECT_EQ(e1.e.DicomInfo().BitsAllocated, 8);

    // Overlay plane 0 burnt into a 12-bit image: the marked pixel shows white.
    Spec ov;
    ov.Rows = 4;
    ov.Columns = 4;
    ov.BitsStored = 12;
    ov.Extra = {"(6000,0010) US 4", "(6000,0011) US 4", "(6000,0040) CS [G]", "(6000,0050) SS 1\\1",
                "(6000,0100) US 1", "(6000,0102) US 0", "(6000,3000) OW 0x0001"};
    std::vector<int> pv(16);
    for (int i = 0; i < 16; ++i) pv[size_t(i)] = i * 10;
    const auto fo = viewfix::make(dir.path(), "ov", ov, viewfix::words(pv));
    Engine eo;
    eo.load(fo);
    ASSERT_FALSE(eo.e.Failed());
    EXPECT_EQ(eo.grey(0, 0), 255);  // pixel 0 (the darkest) carries the overlay bit
    EXPECT_LT(eo.grey(1, 0), 255);
    Engine off;
    off.e.ShowBitmapOverlay = false;
    off.load(fo);
    EXPECT_EQ(off.grey(0, 0), 0);
    // An overlay in bit 15 of 12-bit pixels: shown it lifts its pixels above the window; left out,
    // it is masked away and the pixel shows its own value.
    Spec emb;
    emb.Rows = 4;
    emb.Columns = 4;
    emb.BitsStored = 12;
    emb.Extra = {"(0028,1050) DS [2048]", "(0028,1051) DS [4096]", "(6000,0010) US 4", "(6000,0011) US 4",
                 "(6000,0040) CS [G]", "(6000,0050) SS 1\\1", "(6000,0100) US 16", "(6000,0102) US 15"};
    std::vector<int> ev(16, 1000);
    ev[5] = 1000 | 0x8000;
    const auto fe = viewfix::make(dir.path(), "emb", emb, viewfix::words(ev));
    Engine masked;
    masked.e.ShowBitmapOverlay = false;
    masked.load(fe);
    ASSERT_FALSE(masked.e.Failed());
    EXPECT_EQ(masked.e.PixelValueAt(1, 1), 1000);
    EXPECT_EQ(masked.grey(1, 1), masked.grey(0, 0));

    // Mosaic of a 4-frame object, 2 x 2 tiles with 7-pixel gaps filled with the first tile's largest value.
    Spec m;
    m.Rows = 2;
    m.Columns = 4;
    m.Frames = 4;
    std::vector<int> v;
    for (int f = 1; f <= 4; ++f)
        for (int i = 0; i < 8; ++i) v.push_back(f * 100 + i);
    const auto mf = viewfix::make(dir.path(), "mos", m, viewfix::words(v));
    Engine em;
    em.load(mf);
    em.e.SetMosaic(2, 2);
    EXPECT_EQ(em.e.DisplayColumns(), 2 * (4 + 7) + 7);
    EXPECT_EQ(em.e.DisplayRows(), 2 * (2 + 7) + 7);
    EXPECT_EQ(em.e.PixelValueAt(7, 7), 100);
    EXPECT_EQ(em.e.PixelValueAt(7 + 11, 7 + 9), 400);
    EXPECT_EQ(em.e.PixelValueAt(0, 0), 107);
}

TEST(EngineOrientation, TurnsAndFlipsOfALabelledImage) {
    varkon::testing::TempDir dir("vc-turn");
    Spec s;
    s.Rows = 2;
    s.Columns = 3;
    const auto f = viewfix::make(dir.path(), "abc", s, viewfix::words({10, 20, 30, 40, 50, 60}));
    Engine en;
    en.load(f);
    auto values = [&] {
        std::vector<int> v;
        for (int y = 0; y < en.e.DisplayRows(); ++y)
            for (int x = 0; x < en.e.DisplayColumns(); ++x) v.push_back(en.e.PixelValueAt(x, y));
        return v;
    };
    en.e.SetRotationAngle(90);
    en.e.SetRotationAngle(90);  // re-rendered from the file: still one quarter turn
    EXPECT_EQ(en.e.DicomInfo().Columns, 2);
    EXPECT_EQ(en.e.DicomInfo().Rows, 3);
    EXPECT_EQ(values(), (std::vector<int>{40, 10, 50, 20, 60, 30}));
    en.e.SetRotationAngle(0);
    EXPECT_EQ(en.e.DicomInfo().Columns, 3);
    EXPECT_EQ(values(), (std::vector<int>{10, 20, 30, 40, 50, 60}));
    en.e.SetFlipRight(true);
    EXPECT_EQ(values(), (std::vector<int>{30, 20, 10, 60, 50, 40}));
    en.e.SetFlipDown(true);
    EXPECT_EQ(values(), (std::vector<int>{60, 50, 40, 30, 20, 10}));
    en.e.SetFlipRight(false);
    en.e.SetFlipDown(false);
    en.e.SetRotationAngle(45);  // buffers stay, the picture is turned
    EXPECT_EQ(values(), (std::vector<int>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(en.e.RotationAngle, 45);
    EXPECT_EQ(en.e.Shown().Bits, 24);

    // Pixels twice as tall as wide, zoomed: the picture is letterboxed left and right.
    Spec a;
    a.Rows = 8;
    a.Columns = 8;
    a.BitsAllocated = a.BitsStored = 8;
    a.Extra = {"(0028,0034) IS [2\\1]"};
    const auto af = viewfix::make(dir.path(), "aspect", a, std::vector<uint8_t>(64, 200));
    Engine ea;
    ea.e.ZoomPct = 200;
    ea.load(af);
    ASSERT_EQ(ea.e.Shown().Width, 16);
    EXPECT_EQ(ea.grey(0, 8), 0);
    EXPECT_EQ(ea.grey(8, 8), 200);
    EXPECT_EQ(ea.grey(15, 8), 0);
}

TEST(EngineDecoders, TwelveBitPackedBigEndianBytesAndVoiLut) {
    varkon::testing::TempDir dir("vc-more");
    // 12 bits allocated: two values in three bytes.
    Spec p;
    p.Rows = 4;
    p.Columns = 4;
    p.BitsAllocated = 12;
    p.BitsStored = 12;
    std::vector<int> values(16);
    std::vector<uint8_t> packed;
    for (int i = 0; i < 16; i += 2) {
        values[size_t(i)] = i * 250;
        values[size_t(i + 1)] = 4095 - i * 100;
        const int a = values[size_t(i)], b = values[size_t(i + 1)];
        packed.push_back(static_cast<uint8_t>(a & 0xFF));
        packed.push_back(static_cast<uint8_t>(((a >> 8) & 0x0F) | ((b & 0x0F) << 4)));
        packed.push_back(static_cast<uint8_t>(b >> 4));
    }
    const auto f12 = viewfix::make(dir.path(), "p12", p, packed);
    Engine e12;
    e12.load(f12);
    ASSERT_FALSE(e12.e.Failed()) << (e12.messages.empty() ? "" : e12.messages[0]);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(e12.e.PixelValueAt(i % 4, i / 4), values[size_t(i)]) << i;

    // 8-bit pixels of a big-endian file are bytes in order (OB): the same picture as little-endian.
    Spec b8;
    b8.Rows = 4;
    b8.Columns = 4;
    b8.BitsAllocated = b8.BitsStored = 8;
    std::vector<uint8_t> ramp(16);
    for (int i = 0; i < 16; ++i) ramp[size_t(i)] = static_cast<uint8_t>(i * 16);
    const auto le = viewfix::make(dir.path(), "le8", b8, ramp);
    b8.BigEndian = true;
    const auto be = viewfix::make(dir.path(), "be8", b8, ramp);
    Engine l, b;
    l.load(le);
    b.load(be);
    ASSERT_FALSE(b.e.Failed());
    EXPECT_EQ(b.e.PixelValueAt(1, 0), 16);
    EXPECT_EQ(b.e.Shown().Data, l.e.Shown().Data);

    // A VOI LUT made by dcmmklut, shown as dcm2pnm shows it with its first VOI LUT.
    Spec v;
    v.Rows = 32;
    v.Columns = 32;
    v.BitsStored = 12;
    std::vector<int> px;
    for (int i = 0; i < 32 * 32; ++i) px.push_back((i * 4) % 4096);
    const auto plainVoi = viewfix::make(dir.path(), "novoi", v, viewfix::words(px));
    const auto vf = dir.path() / "voi.dcm";
    ASSERT_TRUE(viewfix::run({"dcmmklut", "+Tv", "+Cg", "2.2", "-b", "12", "-e", "4096", "+Fi", plainVoi.string(),
                              vf.string()}));
    const auto ref = dir.path() / "voi.pgm";
    ASSERT_TRUE(viewfix::run({"dcm2pnm", "+Wl", "1", vf.string(), ref.string()}));
    int w = 0, h = 0;
    std::vector<uint8_t> grey;
    ASSERT_TRUE(viewfix::readPgm(ref, w, h, grey));
    Engine ev;
    ev.e.UseVoiLut = true;
    ev.load(vf);
    ASSERT_FALSE(ev.e.Failed());
    const auto g = ev.greys();
    ASSERT_EQ(g.size(), grey.size());
    int worst = 0;
    for (size_t i = 0; i < g.size(); ++i) worst = std::max(worst, std::abs(g[i] - int(grey[i])));
    EXPECT_LE(worst, 2);
    // Without the option the LUT is not applied: the picture differs.
    Engine plain;
    plain.load(vf);
    EXPECT_NE(plain.greys(), ev.greys());
}

TEST(EngineDecoders, Img2dcmPictureAndFolderEdges) {
    varkon::testing::TempDir dir("vc-img2dcm");
    // A 24-bit BMP of 8 x 4 pixels: left half red, right half blue; img2dcm makes it a DICOM picture.
    const int w = 8, h = 4;
    std::vector<uint8_t> bmp = {'B', 'M'};
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto le16 = [&](uint16_t v) {
        bmp.push_back(static_cast<uint8_t>(v));
        bmp.push_back(static_cast<uint8_t>(v >> 8));
    };
    le32(54 + w * h * 3);
    le32(0);
    le32(54);
    le32(40);
    le32(w);
    le32(h);
    le16(1);
    le16(24);
    le32(0);
    le32(w * h * 3);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool red = x < w / 2;
            bmp.push_back(red ? 0 : 255);  // B
            bmp.push_back(0);              // G
            bmp.push_back(red ? 255 : 0);  // R
        }
    const auto bmpFile = dir.path() / "pic.bmp";
    {
        std::ofstream o(bmpFile, std::ios::binary);
        o.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    }
    const auto dcm = dir.path() / "pic.dcm";
    ASSERT_TRUE(viewfix::run({"img2dcm", "-i", "BMP", bmpFile.string(), dcm.string()}));
    Engine e;
    e.load(dcm);
    ASSERT_FALSE(e.e.Failed()) << (e.messages.empty() ? "" : e.messages[0]);
    const Picture& p = e.e.Shown();
    ASSERT_EQ(p.Bits, 24);
    ASSERT_EQ(p.Width, w);
    EXPECT_EQ(std::vector<uint8_t>(p.Data.begin(), p.Data.begin() + 3), (std::vector<uint8_t>{255, 0, 0}));
    const size_t last = (size_t(w) * size_t(h) - 1) * 3;
    EXPECT_EQ(std::vector<uint8_t>(p.Data.begin() + long(last), p.Data.begin() + long(last) + 3),
              (std::vector<uint8_t>{0, 0, 255}));

    // Folder edges: one file is no stack; two files of the same Instance Number stay in name order.
    Spec s;
    s.Rows = 32;
    s.Columns = 32;
    fs::create_directories(dir.path() / "one");
    const auto only = viewfix::make(dir.path() / "one", "only", s, viewfix::words(std::vector<int>(1024, 5)));
    Engine e1;
    e1.e.SetLoadMultipleFiles(true);
    e1.load(only);
    EXPECT_EQ(e1.e.ListedCount(), 1);
    EXPECT_EQ(e1.e.UsableCount(), 0);
    EXPECT_EQ(e1.e.PixelValueAt(0, 0), 5);
    fs::create_directories(dir.path() / "same");
    s.Instance = 7;
    viewfix::make(dir.path() / "same", "b", s, viewfix::words(std::vector<int>(1024, 1)));
    viewfix::make(dir.path() / "same", "a", s, viewfix::words(std::vector<int>(1024, 2)));
    for (const char* junk : {"a.raw", "a.dump", "b.raw", "b.dump"}) fs::remove(dir.path() / "same" / junk);
    Engine e2;
    e2.e.SetLoadMultipleFiles(true);
    e2.load(dir.path() / "same" / "b.dcm");
    EXPECT_EQ(e2.e.StackFiles(), (std::vector<std::string>{"a.dcm", "b.dcm"}));
    EXPECT_EQ(e2.e.Slice(), 2);  // the opened file stays the shown one
    EXPECT_EQ(e2.e.PixelValueAt(0, 0), 1);
}

// Bits above Bits Stored are no part of the pixel: a writer's leftovers there must not show as
// speckle. Unsigned and signed 12-bit data with noise in bits 12-15 render as dcm2pnm renders them.
TEST(EngineValues, BitsAboveBitsStoredAreMaskedAsDcm2pnmDoes) {
    varkon::testing::TempDir dir("vc-highbits");
    for (const bool isSigned : {false, true}) {
        SCOPED_TRACE(isSigned ? "signed" : "unsigned");
        Spec s;
        s.Rows = 32;
        s.Columns = 48;
        s.BitsStored = 12;
        s.Signed = isSigned;
        s.Extra = {isSigned ? "(0028,1050) DS [0]" : "(0028,1050) DS [2048]", "(0028,1051) DS [4096]"};
        std::vector<int> v;
        for (int y = 0; y < s.Rows; ++y)
            for (int x = 0; x < s.Columns; ++x) {
                const int value = (x * 85 + y * 3) % 4096;                 // 12 bits, two's complement when signed
                const int noise = ((x * 7 + y * 13) % 16) << 12;           // bits 12-15
                v.push_back(value | noise);
            }
        const auto file = viewfix::make(dir.path(), isSigned ? "s12" : "u12", s, viewfix::words(v));
        Engine en;
        en.load(file);
        ASSERT_TRUE(en.e.ImageLoaded());
        int samples = 0;
        const auto reference = viewfix::rendered(file, {"+Wi", "1"}, samples);
        const auto shown = en.greys();
        ASSERT_EQ(reference.size(), shown.size());
        int worst = 0;
        for (size_t i = 0; i < shown.size(); ++i) worst = std::max(worst, std::abs(shown[i] - int(reference[i])));
        EXPECT_LE(worst, 2);
    }
}

// Uncompressed YBR_FULL_422 keeps two bytes a pixel; it renders as dcm2pnm renders it, one
// frame and the second frame of a two-frame copy (whose frame size is two bytes a pixel too).
TEST(EngineDecoders, UncompressedYbrFull422AsDcm2pnm) {
    const auto file = viewfix::pydicom("SC_ybr_full_422_uncompressed.dcm");
    Engine en;
    en.load(file);
    ASSERT_TRUE(en.e.ImageLoaded());
    ASSERT_FALSE(en.e.Failed()) << (en.messages.empty() ? "" : en.messages.front());
    const Picture& p = en.e.Shown();
    ASSERT_EQ(p.Bits, 24);
    int samples = 0;
    const auto reference = viewfix::rendered(file, {}, samples);
    ASSERT_EQ(samples, 3);
    ASSERT_EQ(reference.size(), p.Data.size());
    int worst = 0;
    for (size_t i = 0; i < p.Data.size(); ++i) worst = std::max(worst, std::abs(int(p.Data[i]) - int(reference[i])));
    EXPECT_LE(worst, 2);
    // The picture is no uniform field: its colours differ, as the file's do.
    const auto [lo, hi] = std::minmax_element(p.Data.begin(), p.Data.end());
    EXPECT_GT(int(*hi) - int(*lo), 100);

    // Two frames: the second starts two bytes a pixel after the first.
    varkon::testing::TempDir dir("vc-ybr422");
    const auto two = dir.path() / "two.dcm";
    Spec s;
    s.Rows = 2;
    s.Columns = 4;
    s.BitsAllocated = s.BitsStored = 8;
    s.Samples = 3;
    s.Frames = 2;
    s.Photometric = "YBR_FULL_422";
    // Frame 1 grey (Y 40, 200), frame 2 the same luminance with strong red.
    std::vector<uint8_t> bytes;
    for (int f = 0; f < 2; ++f)
        for (int pair = 0; pair < 4; ++pair) {
            bytes.insert(bytes.end(), {40, 200});
            bytes.insert(bytes.end(), {128, uint8_t(f == 0 ? 128 : 220)});
        }
    const auto made = viewfix::make(dir.path(), "two", s, bytes);
    Engine en2;
    en2.load(made.string() + "#FRM2");
    ASSERT_FALSE(en2.e.Failed()) << (en2.messages.empty() ? "" : en2.messages.front());
    const auto ref2 = viewfix::rendered(made, {"+F", "2"}, samples);
    ASSERT_EQ(ref2.size(), en2.e.Shown().Data.size());
    for (size_t i = 0; i < ref2.size(); ++i) EXPECT_NEAR(en2.e.Shown().Data[i], ref2[i], 2) << i;
    EXPECT_GT(en2.e.Shown().Data[0], en2.e.Shown().Data[1] + 60);  // red over green
}

// An overlay plane kept in a bit above Bits Stored is no part of the value: it is burnt in while
// overlays are shown (as a separate plane is) and gone when they are not.
TEST(EngineValues, OverlayInAnUnusedBitIsBurntInOrMasked) {
    varkon::testing::TempDir dir("vc-embedded-overlay");
    Spec s;
    s.Rows = s.Columns = 16;
    s.BitsStored = 12;
    s.Extra = {"(0028,1050) DS [2048]", "(0028,1051) DS [4096]", "(6000,0010) US 16", "(6000,0011) US 16",
               "(6000,0040) CS [G]", "(6000,0050) SS 1\\1", "(6000,0100) US 16", "(6000,0102) US 12"};
    std::vector<int> v;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) v.push_back(1000 | (x < 8 ? 1 << 12 : 0));
    const auto file = viewfix::make(dir.path(), "embedded", s, viewfix::words(v));
    for (const bool show : {true, false}) {
        SCOPED_TRACE(show ? "shown" : "hidden");
        Engine en;
        en.e.ShowBitmapOverlay = show;
        en.load(file);
        ASSERT_TRUE(en.e.ImageLoaded());
        const int plain = en.grey(12, 8);
        EXPECT_NEAR(plain, 1000 * 255 / 4096, 2);
        EXPECT_EQ(en.grey(3, 8), show ? 255 : plain);
    }
}

// Rescale values that take the display range past 32 bits: the range is kept in 64 bits, so the
// window still spans the stored values and the row shows its ramp instead of one flat colour
// (and the sanitizer build sees no overflow).
TEST(EngineWindow, HostileRescaleKeepsTheRangeAndTheRamp) {
    varkon::testing::TempDir dir("vc-hostile");
    Spec s;
    s.Rows = 1;
    s.Columns = 8;
    s.BitsStored = 12;
    struct Case {
        const char* intercept;
        const char* slope;
        bool ramp;  // the values stay apart after the rescale
        double center, width;
    } cases[] = {
        {"3e9", "1", true, 3e9 + 4, 8},
        {"2147483647", "1", true, 2147483647.0 + 4, 8},
        {"-2147483648", "1", true, -2147483648.0 + 4, 8},
        {"0", "1e9", true, 3.5e9 + 0.5, 7e9 + 1},
        {"1e308", "1", false, 0, 0},
        {"0", "1e308", false, 0, 0},
    };
    for (const auto& c : cases) {
        Spec t = s;
        t.Extra = {std::string("(0028,1052) DS [") + c.intercept + "]", std::string("(0028,1053) DS [") + c.slope + "]"};
        const auto f = viewfix::make(dir.path(), "h", t, viewfix::words({0, 1, 2, 3, 4, 5, 6, 7}));
        Engine en;
        en.load(f);
        ASSERT_FALSE(en.e.Failed()) << c.intercept << " " << c.slope;
        const auto g = en.greys();
        for (size_t i = 1; i < g.size(); ++i) EXPECT_LE(g[i - 1], g[i]) << c.intercept << " " << c.slope;
        EXPECT_LE(en.e.RangeMin(), en.e.RangeMax());
        if (!c.ramp) continue;
        // (The header's decimal strings are read with single precision: 2147483647 arrives as 2^31.)
        EXPECT_NEAR(en.e.WinCenter, c.center, 2) << c.intercept << " " << c.slope;
        EXPECT_DOUBLE_EQ(en.e.WinWidth, c.width) << c.intercept << " " << c.slope;
        EXPECT_LT(g.front(), 40) << c.intercept << " " << c.slope;
        EXPECT_GT(g.back(), 200) << c.intercept << " " << c.slope;
    }
}

// Colour samples wider than a byte, and compressions nothing here decodes, are refused with a
// message that says what they are (the picture keeps the reason for the view and the strip);
// the 8-bit colour image beside them still shows.
TEST(EngineFailures, UnsupportedFormsAreRefusedWithTheirReason) {
    // The cause and the values it names go with the reason, for words in the person's language.
    using varkon::imageio::ReadCause;
    const struct {
        const char* file;
        const char* reason;
        ReadCause cause;
        std::vector<std::string> values;
    } cases[] = {
        {"SC_rgb_rle_16bit.dcm", "Colour images of 16 bits per sample are not shown.", ReadCause::ColourDepth, {"16"}},
        {"SC_rgb_rle_32bit.dcm",
         "This software only reads 1, 8, 12 and 16 bit DICOM files. This file allocates 32 bits per voxel.",
         ReadCause::BitsAllocated, {"32"}},
        {"MR_small_jpeg_ls_lossless.dcm",
         "This software cannot decode JPEG-LS compressed pixel data (transfer syntax 1.2.840.10008.1.2.4.80).",
         ReadCause::Compression, {"JPEG-LS", "1.2.840.10008.1.2.4.80"}},
        {"MR_small_jp2klossless.dcm",
         "This software cannot decode JPEG 2000 compressed pixel data (transfer syntax 1.2.840.10008.1.2.4.90).",
         ReadCause::Compression, {"JPEG 2000", "1.2.840.10008.1.2.4.90"}},
    };
    for (const auto& c : cases) {
        Engine en;
        en.load(viewfix::pydicom(c.file));
        EXPECT_TRUE(en.e.Failed()) << c.file;
        EXPECT_TRUE(en.e.Shown().Unsupported) << c.file;
        EXPECT_EQ(en.e.Shown().ErrorReason, c.reason) << c.file;
        EXPECT_EQ(en.e.Shown().Cause, c.cause) << c.file;
        EXPECT_EQ(en.e.Shown().CauseArgs, c.values) << c.file;
        ASSERT_FALSE(en.messages.empty()) << c.file;
        EXPECT_EQ(en.messages.back(), c.reason) << c.file;
    }
    Engine en;
    en.load(viewfix::pydicom("SC_rgb_rle.dcm"));
    EXPECT_FALSE(en.e.Failed());
    EXPECT_FALSE(en.e.Shown().Unsupported);
    // A file that is missing is a failure of another kind.
    en.load(std::string("/nonexistent/x.dcm"));
    EXPECT_TRUE(en.e.Failed());
    EXPECT_FALSE(en.e.Shown().Unsupported);
    EXPECT_EQ(en.e.Shown().Cause, ReadCause::FileMissing);
    EXPECT_EQ(en.e.Shown().CauseArgs, std::vector<std::string>{"/nonexistent/x.dcm"});
    EXPECT_EQ(en.e.Shown().ErrorReason, "The file /nonexistent/x.dcm does not exist.");
}

// An object without pixels is named for what it is, not called an image that could not be read.
TEST(EngineFailures, AnObjectWithoutPixelsSaysWhatItIs) {
    varkon::testing::TempDir dir("vc-ko");
    const auto ko = dir.path() / "ko.dcm";
    std::filesystem::copy_file(viewfix::pydicom("test-SR.dcm"), ko);
    ASSERT_TRUE(viewfix::run({"dcmodify", "-nb", "-m", "(0008,0016)=1.2.840.10008.5.1.4.1.1.88.59", ko.string()}));
    const struct {
        std::filesystem::path file;
        const char* reason;
    } cases[] = {
        {ko, "This object holds no image: it is a key object selection (a list of images chosen in a study)."},
        {viewfix::pydicom("test-SR.dcm"), "This object holds no image: it is a structured report."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        Engine en;
        en.load(c.file);
        EXPECT_TRUE(en.e.Failed());
        // Said as the whole text, not under "Error reading image.".
        EXPECT_EQ(en.e.Shown().ErrorText, c.reason);
        EXPECT_EQ(en.e.Shown().ErrorReason, "");
        ASSERT_FALSE(en.messages.empty());
        EXPECT_EQ(en.messages.back(), c.reason);
    }
}

// An enhanced CT made by pydicom whose rescale and window lie in its functional groups: the
// shared groups (defined or undefined lengths), each frame's own, or the shared groups beside a
// top that has others. Every frame's window and shown values are what pydicom computes from the
// frame's own groups, else the shared groups, else the top; frames with values of their own that
// differ each show theirs, stepped through in both directions.
TEST(EngineValues, EnhancedCtTakesEachFramesRescaleAndWindowFromItsFunctionalGroups) {
    varkon::testing::TempDir dir("vc-enh");
    const struct {
        const char* name;
        const char* where;
        bool undefined;
    } cases[] = {
        {"shared", "shared", false},
        {"shared, undefined lengths", "shared", true},
        {"each frame's own", "frame", true},
        {"the groups' beside a top", "top", false},
        {"frames that differ", "differ", false},
        {"frames that differ, undefined lengths", "differ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / (std::string(c.where) + (c.undefined ? "1" : "0") + ".dcm");
        const auto want = viewfix::makeEnhancedCt(file, c.where, c.undefined);
        ASSERT_FALSE(want.empty());
        Engine en;
        en.load(file);
        ASSERT_FALSE(en.e.Failed());
        const int count = int(want.size());
        std::vector<int> order;
        for (int k = 1; k <= count; ++k) order.push_back(k);
        for (int k = count - 1; k >= 1; --k) order.push_back(k);
        for (const int k : order) {
            SCOPED_TRACE("frame " + std::to_string(k));
            en.e.SetSlice(k);
            const auto& f = want[size_t(k - 1)];
            EXPECT_EQ(en.e.WinCenter, f.Centre);
            EXPECT_EQ(en.e.WinWidth, f.Width);
            for (int i = 0; i < 32; ++i) EXPECT_EQ(en.e.PixelValueAt(i % 8, i / 8), f.Values[size_t(i)]) << i;
        }
    }
}

// Size fields that contradict each other or the pixel data are refused with the field at fault.
TEST(EngineFailures, InconsistentBitDepthsAndSizesAreRefusedWithTheirCause) {
    varkon::testing::TempDir dir("vc-depth");
    const struct {
        const char* name;
        int bitsAllocated;
        std::vector<std::string> change;  // dcmodify assignments after dump2dcm
        const char* reason;               // empty: shown
    } cases[] = {
        {"stored_above_allocated", 8, {"(0028,0101)=16", "(0028,0102)=15"},
         "This file stores 16 bits per pixel (Bits Stored) in 8 allocated bits (Bits Allocated)."},
        {"twelve_in_eight", 8, {"(0028,0101)=12", "(0028,0102)=11"},
         "This file stores 12 bits per pixel (Bits Stored) in 8 allocated bits (Bits Allocated)."},
        {"seventeen_in_sixteen", 16, {"(0028,0101)=17", "(0028,0102)=16"},
         "This file stores 17 bits per pixel (Bits Stored) in 16 allocated bits (Bits Allocated)."},
        {"thirty_two_in_sixteen", 16, {"(0028,0101)=32", "(0028,0102)=31"},
         "This file stores 32 bits per pixel (Bits Stored) in 16 allocated bits (Bits Allocated)."},
        {"stored_zero", 16, {"(0028,0101)=0", "(0028,0102)=0"},
         "This file stores 0 bits per pixel (Bits Stored); an image needs at least 1."},
        {"rows_zero", 16, {"(0028,0010)=0"},
         "This file gives an image of 4 x 0 pixels (Columns x Rows); an image needs at least one of each."},
        {"columns_zero", 16, {"(0028,0011)=0"},
         "This file gives an image of 0 x 4 pixels (Columns x Rows); an image needs at least one of each."},
        {"consistent", 16, {"(0028,0101)=12", "(0028,0102)=11"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spec s;
        s.BitsAllocated = s.BitsStored = c.bitsAllocated;
        const auto f = viewfix::make(dir.path(), c.name, s,
                                     c.bitsAllocated == 8 ? std::vector<uint8_t>(16, 9) : viewfix::words(std::vector<int>(16, 9)));
        std::vector<std::string> argv = {"dcmodify", "-nb", "-ie"};
        for (const auto& m : c.change) {
            argv.push_back("-i");
            argv.push_back(m);
        }
        argv.push_back(f.string());
        ASSERT_TRUE(viewfix::run(argv));
        Engine en;
        en.load(f);
        if (*c.reason == 0) {
            EXPECT_FALSE(en.e.Failed());
            EXPECT_TRUE(en.messages.empty());
            continue;
        }
        EXPECT_TRUE(en.e.Failed());
        EXPECT_EQ(en.e.Shown().ErrorReason, c.reason);
        ASSERT_FALSE(en.messages.empty());
        EXPECT_EQ(en.messages.back(), c.reason);
        // The patient's header stays readable beside the refusal.
        EXPECT_EQ(en.e.DicomInfo().PatientName, "Test View ");
    }
    // A Number of Frames beyond the pixel data shows the frames held and says so, once. With
    // compressed pixel data the frames are the fragments there, and scrolling stops at the last.
    Spec s;
    s.Frames = 3;
    const auto rle = dir.path() / "rle.dcm";
    std::filesystem::copy_file(viewfix::pydicom("SC_rgb_rle_2frame.dcm"), rle);
    const struct {
        std::filesystem::path file;
        const char* named;  // the Number of Frames the file is given
        int held;
        const char* message;
    } frameCases[] = {
        {viewfix::make(dir.path(), "frames", s, viewfix::words(std::vector<int>(16 * 3, 9))), "10", 3,
         "This file names 10 frames (Number of Frames), but its pixel data holds 3; only those are shown."},
        {rle, "5", 2, "This file names 5 frames (Number of Frames), but its pixel data holds 2; only those are shown."},
    };
    for (const auto& c : frameCases) {
        SCOPED_TRACE(c.file.filename().string());
        ASSERT_TRUE(viewfix::run({"dcmodify", "-nb", "-m", std::string("(0028,0008)=") + c.named, c.file.string()}));
        Engine en;
        en.load(c.file);
        EXPECT_FALSE(en.e.Failed());
        EXPECT_EQ(en.e.ZDim(), c.held);
        EXPECT_EQ(en.messages, std::vector<std::string>{c.message});
    }
}
