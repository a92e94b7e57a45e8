// The 3 x 3 filters on small buffers whose results can be worked out by hand, and the 16-bit
// histogram.
#include <gtest/gtest.h>

#include <numeric>

#include "view/filters/filters.h"

namespace varkon::view::filters {
namespace {

using F = ImageFilter;
const F allFilters[] = {F::DCMSlightlySoftenImage, F::DCMSoftenImage, F::DCMSharpenImage,
                        F::DCMEdgeEnhance,         F::DCMLaplaceFilter, F::DCMBlurImage};

TEST(Filters, KernelTable) {
    const struct {
        F f;
        std::array<int, 9> w;
        int divisor;
    } table[] = {
        {F::DCMSlightlySoftenImage, {0, 1, 0, 1, 2, 1, 0, 1, 0}, 6},
        {F::DCMSoftenImage, {2, 2, 2, 2, 0, 2, 2, 2, 2}, 16},
        {F::DCMSharpenImage, {-1, -1, -1, -1, 16, -1, -1, -1, -1}, 8},
        {F::DCMEdgeEnhance, {0, -1, 0, -1, 5, -1, 0, -1, 0}, 1},
        {F::DCMLaplaceFilter, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1},
        {F::DCMBlurImage, {3, 3, 3, 3, 8, 3, 3, 3, 3}, 32},
    };
    for (const auto& t : table) {
        const Kernel3x3& k = KernelOf(t.f);
        EXPECT_EQ(k.Weights, t.w) << static_cast<int>(t.f);
        EXPECT_EQ(k.Divisor, t.divisor) << static_cast<int>(t.f);
        const int sum = std::accumulate(k.Weights.begin(), k.Weights.end(), 0);
        EXPECT_EQ(sum, t.f == F::DCMLaplaceFilter ? 0 : t.divisor) << "gain of " << static_cast<int>(t.f);
    }
}

TEST(Filters, FlatImagesKeepTheirValueExceptUnderLaplace) {
    for (F f : allFilters) {
        std::vector<uint8_t> b8(6 * 5, 100), none8, rgb;
        std::vector<int16_t> none16;
        ASSERT_TRUE(ApplyImageFilter(f, 1, b8, none16, rgb, 6, 5));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                const bool border = x == 0 || y == 0 || x == 5 || y == 4;
                const int want = f == F::DCMLaplaceFilter && !border ? 0 : 100;
                EXPECT_EQ(b8[y * 6 + x], want) << static_cast<int>(f) << " at " << x << "," << y;
            }
    }
}

// A 5 x 5 16-bit image, zero but for one pixel of `v` in the middle.
std::vector<int16_t> impulse16(int16_t v) {
    std::vector<int16_t> b(25, 0);
    b[12] = v;
    return b;
}

TEST(Filters, ImpulseResponseTruncatesTowardZero) {
    // Sharpen of 1001: the middle 1001 * 16 / 8 = 2002, each neighbour -1001 / 8 = -125.125,
    // which is -125 (toward zero), not -126.
    std::vector<int16_t> b = impulse16(1001);
    ASSERT_TRUE(ApplyKernel3x3(std::span<int16_t>(b), 5, 5, KernelOf(F::DCMSharpenImage)));
    EXPECT_EQ(b[12], 2002);
    for (int i : {6, 7, 8, 11, 13, 16, 17, 18}) EXPECT_EQ(b[i], -125) << i;
    for (int i : {0, 4, 10, 20, 24}) EXPECT_EQ(b[i], 0) << i;

    // Slightly soften of 1000: middle 2000 / 6 = 333, the four edge neighbours 166, corners 0.
    b = impulse16(1000);
    ApplyKernel3x3(std::span<int16_t>(b), 5, 5, KernelOf(F::DCMSlightlySoftenImage));
    EXPECT_EQ(b[12], 333);
    EXPECT_EQ(b[7], 166);
    EXPECT_EQ(b[11], 166);
    EXPECT_EQ(b[6], 0);

    // The same on 8 bits: the negative neighbours of a sharpened bright pixel are cut at 0 and
    // the middle at 255.
    std::vector<uint8_t> g(25, 0);
    g[12] = 200;
    ApplyKernel3x3(std::span<uint8_t>(g), 5, 5, KernelOf(F::DCMSharpenImage));
    EXPECT_EQ(g[12], 255);
    EXPECT_EQ(g[7], 0);
}

TEST(Filters, SixteenBitLimitsAreSymmetric) {
    // Edge enhance of 30000 on zeros: 150000 is stored as 32767; of -30000 as -32767 (not -32768).
    std::vector<int16_t> b = impulse16(30000);
    ApplyKernel3x3(std::span<int16_t>(b), 5, 5, KernelOf(F::DCMEdgeEnhance));
    EXPECT_EQ(b[12], 32767);
    EXPECT_EQ(b[7], -30000);
    b = impulse16(-30000);
    ApplyKernel3x3(std::span<int16_t>(b), 5, 5, KernelOf(F::DCMEdgeEnhance));
    EXPECT_EQ(b[12], -32767);
    EXPECT_EQ(b[7], 30000);
    // The filter reads only the unfiltered copy: a neighbour sees the original 30000, not 32767.
    b = impulse16(30000);
    b[13] = 1000;
    ApplyKernel3x3(std::span<int16_t>(b), 5, 5, KernelOf(F::DCMEdgeEnhance));
    EXPECT_EQ(b[13], 5000 - 30000);
}

TEST(Filters, ColourChannelsAreFilteredApart) {
    // 3 x 3 RGB, the middle pixel red only: blur spreads nothing into green and blue, and only
    // the middle pixel changes.
    std::vector<uint8_t> rgb(27, 0);
    for (int i = 0; i < 9; ++i) rgb[i * 3 + 1] = 50;  // green 50 everywhere
    rgb[4 * 3] = 255;
    std::vector<uint8_t> b8;
    std::vector<int16_t> b16;
    ASSERT_TRUE(ApplyImageFilter(F::DCMBlurImage, 1, b8, b16, rgb, 3, 3));
    EXPECT_EQ(rgb[12], 255 * 8 / 32);
    EXPECT_EQ(rgb[13], 50);
    EXPECT_EQ(rgb[14], 0);
    EXPECT_EQ(rgb[0], 0);  // the border keeps its values
    EXPECT_EQ(rgb[1], 50);
}

TEST(Filters, SmallImagesAndBadBuffersAreLeftAlone) {
    for (auto [c, r] : {std::pair{2, 2}, {3, 2}, {2, 3}, {1, 9}, {0, 0}}) {
        std::vector<uint8_t> b8(static_cast<size_t>(c) * r, 7);
        if (!b8.empty()) b8[0] = 200;
        const std::vector<uint8_t> before = b8;
        std::vector<int16_t> b16;
        std::vector<uint8_t> rgb;
        ApplyImageFilter(F::DCMBlurImage, 1, b8, b16, rgb, c, r);
        EXPECT_EQ(b8, before) << c << "x" << r;
    }
    // A buffer shorter than its stated size, or a divisor of 0: refused, nothing changed.
    std::vector<uint8_t> shortBuf(24, 9);
    shortBuf[5] = 100;
    const std::vector<uint8_t> before = shortBuf;
    EXPECT_FALSE(ApplyKernel3x3(std::span<uint8_t>(shortBuf), 5, 5, KernelOf(F::DCMLaplaceFilter)));
    EXPECT_FALSE(ApplyKernel3x3Rgb(std::span<uint8_t>(shortBuf), 3, 3, KernelOf(F::DCMLaplaceFilter)));
    EXPECT_FALSE(ApplyKernel3x3(std::span<uint8_t>(shortBuf), 4, 4, Kernel3x3{{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0}));
    EXPECT_FALSE(ApplyKernel3x3(std::span<uint8_t>(shortBuf), -4, -4, KernelOf(F::DCMLaplaceFilter)));
    EXPECT_EQ(shortBuf, before);
}

TEST(Filters, BufferChoiceAndPasses) {
    std::vector<uint8_t> b8(9, 10), rgb(27, 10);
    std::vector<int16_t> b16(9, 10);
    // The 8-bit buffer first; the others stay as they are.
    ASSERT_TRUE(ApplyImageFilter(F::DCMLaplaceFilter, 1, b8, b16, rgb, 3, 3));
    EXPECT_EQ(b8[4], 0);
    EXPECT_EQ(b16[4], 10);
    EXPECT_EQ(rgb[12], 10);
    b8.clear();
    ASSERT_TRUE(ApplyImageFilter(F::DCMLaplaceFilter, 1, b8, b16, rgb, 3, 3));
    EXPECT_EQ(b16[4], 0);
    EXPECT_EQ(rgb[12], 10);
    b16.clear();
    ASSERT_TRUE(ApplyImageFilter(F::DCMLaplaceFilter, 1, b8, b16, rgb, 3, 3));
    EXPECT_EQ(rgb[12], 0);
    rgb.clear();
    EXPECT_FALSE(ApplyImageFilter(F::DCMLaplaceFilter, 1, b8, b16, rgb, 3, 3));

    // Passes above 1 filter once; 0 or fewer not at all; two calls filter twice.
    auto blurred = [](int passes, int calls) {
        std::vector<int16_t> b = impulse16(3200);
        std::vector<uint8_t> e8, eRgb;
        for (int i = 0; i < calls; ++i) ApplyImageFilter(F::DCMBlurImage, passes, e8, b, eRgb, 5, 5);
        return b[12];
    };
    EXPECT_EQ(blurred(1, 1), 800);
    EXPECT_EQ(blurred(5, 1), 800);
    EXPECT_EQ(blurred(0, 1), 3200);
    EXPECT_EQ(blurred(-3, 1), 3200);
    EXPECT_EQ(blurred(1, 2), (800 * 8 + 8 * 300 * 3) / 32);  // 3200 * 3 / 32 = 300 around it after the first
}

TEST(Histogram, CountsValuesZeroTo4096Only) {
    std::vector<int16_t> b16{0, 0, 4096, 4097, 5000, -1, -32768, 17, 17, 17, 99, 99};
    Histogram4097 h;
    h.fill(1234);
    get16bitHistogramm(b16, 5, 2, h);  // the first ten values only
    EXPECT_EQ(h[0], 2);
    EXPECT_EQ(h[4096], 1);
    EXPECT_EQ(h[17], 3);
    EXPECT_EQ(h[99], 0);
    EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0), 6);

    // An 8-bit or colour image has no 16-bit pixels: all zeros.
    get16bitHistogramm({}, 512, 512, h);
    EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0), 0);
    // More pixels than the stated size only count up to it; a negative size counts nothing.
    get16bitHistogramm(b16, -5, 2, h);
    EXPECT_EQ(std::accumulate(h.begin(), h.end(), 0), 0);
}

TEST(Histogram, CountsWrapAfter65535) {
    std::vector<int16_t> b16(65537, 7);
    Histogram4097 h;
    get16bitHistogramm(b16, 65537, 1, h);
    EXPECT_EQ(h[7], 1);
}

}  // namespace
}  // namespace varkon::view::filters
