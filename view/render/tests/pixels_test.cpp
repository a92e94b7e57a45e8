// The view's arithmetic on plain buffers: window maps, colour tables, YBR, resampling, turns,
// packing, overlays, VOI LUT, mosaic layout, names.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "view/render/names.h"
#include "view/render/pixels.h"
#include "view/render/raw_buffer.h"

using namespace varkon::view::render;

namespace {

uint8_t map1(const Window16& w, int v) {
    const int16_t s[1] = {static_cast<int16_t>(v)};
    uint8_t d[1] = {0};
    MapWindow16(s, d, w);
    return d[0];
}

}  // namespace

TEST(Window16, CtWindowMapsStoredValuesLikeTheIntegerFormula) {
    const Rescale r = TakeRescale(1, -1024);
    const Window16 w = MakeWindow16(400, 40, r, 0);
    ASSERT_EQ(w.Mode, Window16::Kind::Linear);
    EXPECT_EQ(w.Low, 864);
    EXPECT_EQ(w.High, 1264);
    struct Case {
        int stored;
        int grey;
    } cases[] = {{-5000, 0}, {863, 0}, {864, 0}, {1064, 127}, {1263, 254}, {1264, 254}, {1265, 255}, {30000, 255}};
    for (const auto& c : cases) EXPECT_EQ(map1(w, c.stored), c.grey) << c.stored;
}

TEST(Window16, SixteenBitLanesAgreeWithTheWideArithmetic) {
    // The same window through both loops: every value of the 16-bit range within 1 grey level,
    // the ends of the window exact.
    std::vector<int16_t> v;
    for (int i = -32768; i <= 32767; ++i) v.push_back(static_cast<int16_t>(i));
    for (const auto& [width, centre] : std::vector<std::pair<double, double>>{{400, 40}, {256, -1000}, {65000, -1024}, {3000, 30000}}) {
        Window16 fast = MakeWindow16(width, centre, TakeRescale(1, -1024), 0);
        ASSERT_GT(fast.K16, 0) << width;
        Window16 wide = fast;
        wide.K16 = 0;
        std::vector<uint8_t> a(v.size()), b(v.size());
        MapWindow16(v, a, fast);
        MapWindow16(v, b, wide);
        int worst = 0;
        for (size_t i = 0; i < v.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        EXPECT_LE(worst, 1) << width;
        EXPECT_EQ(map1(fast, fast.Low), 0);
        EXPECT_EQ(map1(fast, fast.High), map1(wide, fast.High));
    }
    // Windows reaching outside the 16-bit values use the wide loop.
    EXPECT_EQ(MakeWindow16(400, 40000, TakeRescale(1, 0), 0).K16, 0);
    EXPECT_EQ(MakeWindow16(100, 40, TakeRescale(1, 0), 0).K16, 0);
}

TEST(Window16, DegenerateAndHugeWindowsNeverDivideByZero) {
    const Rescale r = TakeRescale(1, -1024);
    // Width 1: half width 0, a threshold at the stored centre 1064 (display 40).
    Window16 t = MakeWindow16(1, 40, r, 0);
    ASSERT_EQ(t.Mode, Window16::Kind::Threshold);
    EXPECT_EQ(map1(t, 1063), 0);
    EXPECT_EQ(map1(t, 1064), 255);
    EXPECT_EQ(map1(MakeWindow16(0, 40, r, 0), 2000), 255);
    // Width 2000 still maps linearly.
    const Window16 wide = MakeWindow16(2000, 40, r, 0);
    EXPECT_EQ(wide.Mode, Window16::Kind::Linear);
    EXPECT_EQ(map1(wide, 1064), 127);
    // A full 16-bit range keeps its contrast: the top value is 254, not 191.
    EXPECT_EQ(map1(MakeWindow16(65536, 0, TakeRescale(1, 0), 0), 32767), 254);
    // Wider than 261120 stored units: uniform grey.
    const Window16 u = MakeWindow16(300000, 40, r, 0);
    EXPECT_EQ(u.Mode, Window16::Kind::Uniform);
    EXPECT_EQ(map1(u, -30000), 128);
    EXPECT_EQ(map1(u, 30000), 128);
    // A fractional slope halves the stored half width; NaN and infinite widths stay defined.
    const Rescale half = TakeRescale(0.5, 0);
    EXPECT_EQ(MakeWindow16(100, 50, half, 0).Low, 0);
    EXPECT_EQ(MakeWindow16(100, 50, half, 0).High, 200);
    EXPECT_NO_FATAL_FAILURE(MakeWindow16(std::numeric_limits<double>::infinity(), 0, r, 0));
}

TEST(Rescale, WholeNumbersStayIntegersAndSlopeZeroCountsAsOne) {
    EXPECT_TRUE(TakeRescale(1, -1024).Whole);
    EXPECT_EQ(TakeRescale(1, -1024).value(1064), 40);
    EXPECT_EQ(TakeRescale(0, 5).value(10), 15);
    const Rescale f = TakeRescale(0.5, 0.25);
    EXPECT_FALSE(f.Whole);
    EXPECT_EQ(f.value(3), 2);   // 1.75 rounds to 2
    EXPECT_EQ(f.value(5), 3);   // 2.75
    EXPECT_EQ(TakeRescale(2, 0).value(3), 6);
    EXPECT_EQ(TakeRescale(1, -1024).unrescale(40, 0), 1064);
    EXPECT_EQ(TakeRescale(1, 0).unrescale(32767, 32767), 0);
}

TEST(ColorTable, GreyHotAndInvertedTables) {
    const ColorTable g = BuildColorLut(1), ig = BuildColorLut(-1), h = BuildColorLut(2), ih = BuildColorLut(-2);
    EXPECT_EQ(g.R[0], 0);
    EXPECT_EQ(g.B[255], 255);
    EXPECT_EQ(ig.G[0], 255);
    EXPECT_EQ(ig.G[255], 0);
    EXPECT_EQ(BuildColorLut(0).R[10], 10);
    EXPECT_EQ(h.R[0] + h.G[0] + h.B[0], 0);
    EXPECT_EQ(h.R[255], 255);
    EXPECT_EQ(h.G[255], 255);
    EXPECT_EQ(h.B[255], 200);
    // Blue rises, falls, vanishes and returns.
    EXPECT_EQ(h.B[55], 220);
    EXPECT_EQ(h.B[56], 217);
    EXPECT_EQ(h.B[130], 0);
    EXPECT_EQ(h.B[240], 50);
    EXPECT_EQ(ih.B[0], 200);
    EXPECT_EQ(ih.R[255], 0);
}

TEST(ColorTable, WindowedPaletteOfBytes) {
    const ColorTable g = BuildColorLut(1);
    const Palette p = WindowedPalette(g, 100, 50);  // low 75, high 125
    auto grey = [&](int i) { return int(p[size_t(i)] & 0xFF); };
    EXPECT_EQ(grey(0), 0);
    EXPECT_EQ(grey(75), 0);
    EXPECT_EQ(grey(100), 128);
    EXPECT_EQ(grey(125), 255);
    EXPECT_EQ(grey(255), 255);
    // Width 0 leaves the table as it is.
    EXPECT_EQ(WindowedPalette(g, 100, 0)[40] & 0xFF, 40u);
    // The identity colour window changes nothing.
    EXPECT_FALSE(ColorWindowApplies(127, 255));
    std::vector<uint8_t> rgb{0, 100, 255};
    WindowColorBytes(rgb, 127, 255);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0, 100, 255}));
    WindowColorBytes(rgb, 128, 128);  // doubles contrast around 128
    EXPECT_EQ(rgb, (std::vector<uint8_t>{0, 72, 255}));
}

TEST(Ybr, ConvertsFullRangeYbrToRgb) {
    std::vector<uint8_t> px{128, 128, 128, 76, 85, 255, 255, 128, 128, 0, 128, 128};
    YbrToRgb(px);
    EXPECT_EQ(px, (std::vector<uint8_t>{128, 128, 128, 254, 0, 0, 255, 255, 255, 0, 0, 0}));
}

TEST(Resample, FixedPointBilinearAndItsEdges) {
    // 2 x 2 up to 3 x 3: corners stay, the centre is the mean.
    const std::vector<uint8_t> s{0, 100, 100, 200};
    std::vector<uint8_t> d(9);
    ResampleBilinear(s, 2, 2, 1, d, 3, 3);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[4], 100);
    // The last pixel takes the source's last pixel, not black.
    EXPECT_EQ(d[8], 200);
    EXPECT_EQ(d[2], 100);
    // A destination of width or height 1 has no step to divide by.
    std::vector<uint8_t> one(2);
    ResampleBilinear(s, 2, 2, 1, one, 1, 2);
    EXPECT_EQ(one, (std::vector<uint8_t>{0, 100}));
    // Three channels are interpolated per byte.
    const std::vector<uint8_t> rgb{0, 0, 0, 200, 100, 50};
    std::vector<uint8_t> d3(9);
    ResampleBilinear(rgb, 2, 1, 3, d3, 3, 1);
    EXPECT_EQ(d3, (std::vector<uint8_t>{0, 0, 0, 100, 50, 25, 200, 100, 50}));
    std::vector<uint8_t> n(4);
    ResampleNearest(s, 2, 2, 1, n, 2, 2);
    EXPECT_EQ(n, s);
}

TEST(Resample, WindowedWhileResampledEqualsWindowedThenResampled) {
    // The rows mapped as the resampling reads them give the bytes of the whole frame mapped
    // first: down and up, to one row or column, from one row, through a window that clips both
    // ends, the wide arithmetic, a uniform grey and a threshold.
    const struct {
        int sw, sh, dw, dh;
    } sizes[] = {{512, 512, 451, 451}, {512, 512, 200, 200}, {7, 5, 23, 17}, {9, 9, 1, 4}, {9, 9, 4, 1}, {6, 1, 11, 3},
                 {300, 40, 37, 290}};
    const Window16 windows[] = {MakeWindow16(400, 40, TakeRescale(1, -1024), 0), MakeWindow16(100, 40, TakeRescale(1, 0), 0),
                                MakeWindow16(1e9, 0, TakeRescale(1, 0), 0), MakeWindow16(0, 1000, TakeRescale(1, 0), 0)};
    for (const auto& z : sizes) {
        std::vector<int16_t> frame(size_t(z.sw) * size_t(z.sh));
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<int16_t>((i * 7919 + (i / size_t(z.sw)) * 131) % 2600);
        for (const auto& w : windows) {
            std::vector<uint8_t> mapped(frame.size()), want(size_t(z.dw) * size_t(z.dh)), got(want.size(), 7);
            MapWindow16(frame, mapped, w);
            ResampleBilinear(mapped, z.sw, z.sh, 1, want, z.dw, z.dh);
            ResampleWindowed16(frame, z.sw, z.sh, w, got, z.dw, z.dh);
            EXPECT_EQ(got, want) << z.sw << "x" << z.sh << " to " << z.dw << "x" << z.dh << " mode " << int(w.Mode);
        }
    }
}

TEST(PixelMemory, ABufferGivenBackIsTheNextOneOfItsSize) {
    // A frame's memory goes to the next frame of its size; a buffer of another size, and a
    // small one, get their own; what is kept stays within its bound, the oldest going first.
    const int16_t* first = nullptr;
    {
        RawVector<int16_t> frame(512 * 512);
        first = frame.data();
    }
    RawVector<int16_t> next(512 * 512);
    EXPECT_EQ(next.data(), first);
    RawVector<int16_t> another(512 * 512);
    EXPECT_NE(another.data(), first);
    const size_t kept = KeptPixelMemory();
    { RawVector<uint8_t> small(1000); }
    EXPECT_EQ(KeptPixelMemory(), kept);
    {
        std::vector<RawVector<uint8_t>> many;
        for (int i = 0; i < 80; ++i) many.emplace_back(size_t(1) << 20);
    }
    EXPECT_GT(KeptPixelMemory(), size_t(40) << 20);
    EXPECT_LE(KeptPixelMemory(), size_t(48) << 20);
    // A buffer of a kept size takes one of them.
    RawVector<uint8_t> again(size_t(1) << 20);
    EXPECT_LE(KeptPixelMemory(), (size_t(48) << 20) - (size_t(1) << 20));
}

TEST(Turns, QuarterTurnsAndMirrorsOfALabelledThreeByTwoImage) {
    // a b c / d e f
    const std::vector<uint8_t> img{'a', 'b', 'c', 'd', 'e', 'f'};
    struct Case {
        int angle;
        std::string want;
    } cases[] = {{90, "daebfc"}, {180, "fedcba"}, {270, "cfbead"}, {45, "abcdef"}};
    for (const auto& c : cases) {
        auto v = img;
        RotatePixels(v, 3, 2, 1, c.angle);
        EXPECT_EQ(std::string(v.begin(), v.end()), c.want) << c.angle;
    }
    auto lr = img, tb = img;
    MirrorPixels(lr, 3, 2, 1, true);
    MirrorPixels(tb, 3, 2, 1, false);
    EXPECT_EQ(std::string(lr.begin(), lr.end()), "cbafed");
    EXPECT_EQ(std::string(tb.begin(), tb.end()), "defabc");
    // RGB pixels keep their byte order when mirrored.
    std::vector<uint8_t> rgb{1, 2, 3, 4, 5, 6};
    MirrorPixels(rgb, 2, 1, 3, true);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{4, 5, 6, 1, 2, 3}));
}

TEST(Turns, FortyFiveDegreesKeepsTheCentreAndBlackensTheCorners) {
    const int w = 21, h = 21;
    std::vector<uint8_t> src(size_t(w * h * 3), 200), dst(src.size(), 7);
    RotateBitmap(src, w, h, 45, dst);
    EXPECT_EQ(dst[size_t((10 * w + 10) * 3)], 200);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[size_t((w - 1) * 3)], 0);
    EXPECT_EQ(dst[size_t((10 * w + 0) * 3)], 200);  // the middle of the left edge stays inside
}

TEST(Packing, TwelveBitAndOneBitData) {
    std::vector<int16_t> v(2);
    Unpack12(std::vector<uint8_t>{0x23, 0x41, 0x56}, v, true);
    EXPECT_EQ(v[0], 0x123);
    EXPECT_EQ(v[1], 0x564);
    // An odd count leaves the second value of the last triple out.
    std::vector<int16_t> odd(3, -1);
    Unpack12(std::vector<uint8_t>{1, 0, 0, 2, 0, 0}, odd, true);
    EXPECT_EQ(odd, (std::vector<int16_t>{1, 0, 2}));
    // 10 x 10 one-bit pixels: 13 bytes, 104 values, lowest bit first.
    std::vector<uint8_t> bits(13, 0);
    bits[0] = 0x81;
    std::vector<uint8_t> out(104, 9);
    Expand1Bit(bits, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[7], 255);
    EXPECT_EQ(out[103], 0);
    std::vector<uint8_t> pairs{1, 2, 3, 4, 5};
    SwapBytePairs(pairs);
    EXPECT_EQ(pairs, (std::vector<uint8_t>{2, 1, 4, 3, 5}));
}

TEST(Values, SignTopBitOverlaysAndVoiLut) {
    std::vector<int16_t> s{0, 2047, 2048, 4095};
    SignExtend(s, 12);
    EXPECT_EQ(s, (std::vector<int16_t>{0, 2047, -2048, -1}));
    std::vector<int16_t> u{0, -32768, -1, 32767};  // unsigned 0, 32768, 65535, 32767
    FlipTopBit(u);
    EXPECT_EQ(u, (std::vector<int16_t>{-32768, 0, 32767, -1}));
    // Burn-in: bit BitsStored of each marked pixel; 16 pixels use 2 overlay bytes at most.
    std::vector<int16_t> p(16, 5);
    BurnOverlay16(p, std::vector<uint8_t>{0x01, 0x80, 0xFF}, 12);
    EXPECT_EQ(p[0], 5 + 4096);
    EXPECT_EQ(p[1], 5);
    EXPECT_EQ(p[15], 5 + 4096);
    std::vector<int16_t> full(8, 5);
    BurnOverlay16(full, std::vector<uint8_t>{0xFF}, 16);  // no room above 16 bits: unchanged
    EXPECT_EQ(full[0], 5);
    std::vector<uint8_t> rgb(2 * 3, 0);
    BurnOverlayRgb(rgb, std::vector<uint8_t>{0xFF, 0xFF});  // larger than the image: stops at its end
    EXPECT_EQ(rgb, std::vector<uint8_t>(6, 255));
    // Masking clears the overlay bit, or every bit above BitsStored.
    std::vector<int16_t> m{static_cast<int16_t>(0x1FFF)};
    MaskOverlayBits(m, 12, 12, 16);
    EXPECT_EQ(m[0], 0x0FFF);
    m = {static_cast<int16_t>(0x0FFF)};
    MaskOverlayBits(m, 3, 12, 16);
    EXPECT_EQ(m[0], 0x0FF7);
    // VOI LUT: same bits take the output, other bits are scaled.
    std::vector<int32_t> table(4096);
    std::iota(table.begin(), table.end(), 0);
    for (auto& t : table) t = 4095 - t;
    std::vector<int16_t> v{0, 4095};
    ApplyVoiLut(v, table, 12, 12);
    EXPECT_EQ(v, (std::vector<int16_t>{4095, 0}));
    std::vector<int16_t> w{0};
    ApplyVoiLut(w, table, 12, 10);
    EXPECT_EQ(w[0], 1024);  // 4095 / 4 rounds to 1024
}

TEST(Mosaic, LayoutGapsAndDegenerateTiles) {
    MosaicLayout one = PlanMosaic(1, 1, 1, 1, 5, 4, 3);
    EXPECT_EQ(one.Tiles, 1);
    EXPECT_EQ(one.Frames, (std::vector<int>{1}));
    const MosaicLayout m = PlanMosaic(2, 2, 1, 4, 10, 4, 3);
    EXPECT_EQ(m.Width, 2 * (4 + 7) + 7);
    EXPECT_EQ(m.Height, 2 * (3 + 7) + 7);
    EXPECT_EQ(m.Frames, (std::vector<int>{1, 2, 3, 4}));
    // More tiles than frames: limited; a first frame beyond the count starts again at 1.
    EXPECT_EQ(PlanMosaic(3, 3, 99, 99, 4, 4, 3).Frames, (std::vector<int>{1, 2, 3, 4}));
    std::vector<uint8_t> buf(size_t(m.Width * m.Height), 9);
    std::vector<uint8_t> tile(12, 1);
    PlaceTile(buf, m, 3, tile, 4, 3, 1);
    EXPECT_EQ(buf[size_t((7 + 10) * m.Width + 7 + 11)], 1);  // tile 3: second row, second column
    EXPECT_EQ(buf[size_t((7 + 10) * m.Width + 7 + 10)], 9);  // the gap left of it
}

TEST(Zoom, BestFitAspectAndByteWindow) {
    EXPECT_EQ(BestFitZoom(300, 200, 512, 512), 39);
    EXPECT_EQ(BestFitZoom(10, 10, 512, 512), 5);
    EXPECT_EQ(BestFitZoom(5000, 5000, 4, 4), 500);
    EXPECT_EQ(BestFitZoom(100, 100, 0, 0), 100);
    const Rect r = AspectRect(100, 100, 200, 100);  // tall pixels: narrower picture
    EXPECT_EQ(r.W, 50);
    EXPECT_EQ(r.X, 25);
    EXPECT_EQ(AspectRect(100, 100, 100, 100).W, 100);
    EXPECT_EQ(AspectRect(100, 100, 0, 100).H, 100);
    const ByteWindow a = ByteWindowFromAngle(128, 128);
    EXPECT_EQ(a.Low, 0);
    EXPECT_EQ(a.High, 256);
    const ByteWindow b = ByteWindowFromWidth(100, 128);
    EXPECT_EQ(b.Low, 78);
    EXPECT_EQ(b.High, 178);
    EXPECT_EQ(ByteWindowFromAngle(0, 128).High, 0);
}

TEST(Names, StacksAndFrameSuffixes) {
    struct Case {
        std::string text;
        std::vector<std::string> parts;
    } split[] = {{"a*b*c", {"a", "b", "c"}}, {"a*", {"a"}}, {"*b", {"", "b"}}, {"", {}}, {"a**b", {"a", "", "b"}}};
    for (const auto& c : split) {
        std::vector<std::string> l;
        SplitToList(l, c.text, '*');
        EXPECT_EQ(l, c.parts) << c.text;
    }
    struct F {
        std::string in, name;
        int frame;
    } frames[] = {{"a.dcm#FRM3", "a.dcm", 3}, {"a.dcm#FRM", "a.dcm", 1}, {"a.dcm#FRMx", "a.dcm", 1},
                  {"a.dcm#FRM-2", "a.dcm", 1}, {"a.dcm#FRM99999999999", "a.dcm", 1}, {"a.dcm", "a.dcm", 7}};
    for (const auto& f : frames) {
        std::string n = f.in;
        int fr = 7;
        CutFrameSuffix(n, fr);
        EXPECT_EQ(n, f.name);
        EXPECT_EQ(fr, f.frame) << f.in;
    }
    EXPECT_EQ(UpperExtension("/x.y/page.html"), ".HTML");
    EXPECT_EQ(UpperExtension("/x.y/noext"), "");
}
