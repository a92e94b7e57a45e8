/*
 * Turns stored pixel values into display bytes and colours, and reshapes pixel buffers. A display
 * window is first converted to stored units by a Rescale and condensed into a Window16, which
 * MapWindow16 then applies to a whole image or, through ResampleWindowed16, to just the rows a
 * scaled picture needs. Byte images take another route: a ColorTable becomes a 256-entry palette,
 * with or without a window. The remaining functions unpack, swap, mask, turn, mirror and overlay
 * pixels in caller-owned spans, and plan mosaics and zoom. Scratch tables kept between calls are
 * thread_local, so threads do not share them.
 */
#include "view/render/pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace varkon::view::render {

namespace {

// Round half to even (the rounding mode of the process is never changed).
inline int32_t rnd(double v) {
    // The comparisons are negated so that NaN fails the first one and gives the minimum.
    // Converting NaN or an out-of-range double to int32_t is undefined, so both ends are caught
    // before the cast. Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
    if (!(v > -2147483648.0)) return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483647.0)) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::nearbyint(v));
}
// Same limits as rnd, but the fraction is cut off: 99.9 gives 99.
inline int32_t trunc32(double v) {
    if (!(v > -2147483648.0)) return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483647.0)) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}
inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// True for values that can be cast to int32_t without loss; this is what permits the integer
// arithmetic in Rescale::value.
inline bool whole(double v) { return std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 2147483647.0; }

}  // namespace

// A slope of zero or one that is not finite becomes 1, because unrescale and MakeWindow16 divide
// by it.
Rescale TakeRescale(double slope, double intercept) {
    Rescale r;
    if (!std::isfinite(slope) || slope == 0) slope = 1;
    if (!std::isfinite(intercept)) intercept = 0;
    r.Slope = slope;
    r.Intercept = intercept;
    r.Whole = whole(slope) && whole(intercept);
    if (r.Whole) {
        r.ISlope = static_cast<int32_t>(slope);
        r.IIntercept = static_cast<int32_t>(intercept);
    }
    return r;
}

// With whole factors the sum is formed exactly in 64 bits and then limited to 32: stored 1000 with
// slope 2 and intercept -1024 gives 976.
int32_t Rescale::value(int32_t stored) const {
    if (Whole) {
        const int64_t v = int64_t{stored} * ISlope + IIntercept;
        return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    }
    return rnd(stored * Slope + Intercept);
}

// For results that may leave the 32-bit range. They are limited to 2^53 either way, beyond which a
// double can no longer tell neighbouring whole numbers apart.
int64_t Rescale::value64(int32_t stored) const {
    constexpr double kLimit = 9007199254740992.0;  // 2^53: every whole number below is exact
    const double v = double(stored) * Slope + Intercept;
    if (!(v > -kLimit)) return -int64_t(kLimit);
    if (!(v < kLimit)) return int64_t(kLimit);
    return static_cast<int64_t>(std::nearbyint(v));
}

// The inverse of value, with valueOffset counted as part of the intercept: display 40 with
// intercept -1024, slope 1 and offset 0 gives stored 1064.
int32_t Rescale::unrescale(double display, int32_t valueOffset) const {
    return rnd((display - (valueOffset + Intercept)) / Slope);
}

Range16 FindRange(std::span<const int16_t> v) {
    if (v.empty()) return {};
    // Plain min and max (not minmax_element) so that the loop vectorises.
    int16_t lo = v[0], hi = v[0];
    for (const int16_t x : v) {
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    return {lo, hi};
}

Range16 FindRange(std::span<const uint8_t> v) {
    if (v.empty()) return {};
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return {*lo, *hi};
}

// Moves unsigned 16-bit values into signed order: 0 becomes -32768 and 65535 becomes 32767. A
// second call restores the input.
void FlipTopBit(std::span<int16_t> v) {
    for (auto& x : v) x = static_cast<int16_t>(static_cast<uint16_t>(x) ^ 0x8000u);
}

// Expects the bits above bitsStored to be clear. With 12 bits, 4095 becomes -1 and 2048 becomes
// -2048. Values already negative are below n / 2 and stay, so a second call changes nothing.
void SignExtend(std::span<int16_t> v, int bitsStored) {
    if (bitsStored <= 0 || bitsStored >= 16) return;
    const int32_t n = 1 << bitsStored;
    for (auto& x : v)
        if (x >= n / 2) x = static_cast<int16_t>(x - n);
}

void ExpandYbr422(std::span<const uint8_t> pairs, std::span<uint8_t> ybr) {
    const size_t n = std::min(pairs.size() / 2, ybr.size() / 3);
    for (size_t i = 0; i < n; ++i) {
        // Two pixels share a four-byte group. Pixel 5 has its group at byte 8, its Y at 9, Cb at
        // 10 and Cr at 11. The result is still YBR; YbrToRgb is a separate step.
        const size_t group = (i / 2) * 4;
        ybr[3 * i] = pairs[group + (i & 1)];
        // With an odd pixel count the last group is cut before its chroma, and 128 stands for no
        // colour.
        ybr[3 * i + 1] = group + 2 < pairs.size() ? pairs[group + 2] : 128;
        ybr[3 * i + 2] = group + 3 < pairs.size() ? pairs[group + 3] : 128;
    }
}

// Masking has to come before the sign extension, which compares whole values: with 12 bits 0xF801
// is first cut to 2049 and then becomes -2047.
void KeepBitsStored(std::span<int16_t> v, int bitsStored, bool isSigned) {
    if (bitsStored <= 0 || bitsStored >= 16) return;
    const uint16_t mask = static_cast<uint16_t>((1u << bitsStored) - 1);
    for (auto& x : v) x = static_cast<int16_t>(static_cast<uint16_t>(x) & mask);
    if (isSigned) SignExtend(v, bitsStored);
}

// The centre goes through the full inverse rescale, the width through the slope alone, since an
// offset does not change a distance. Width 400 at centre 40 with slope 1 and intercept -1024 gives
// c = 1064, h = 200, low 864, high 1264 and range 400.
Window16 MakeWindow16(double width, double center, const Rescale& r, int32_t valueOffset) {
    Window16 w;
    const int32_t c = r.unrescale(center, valueOffset);
    // The absolute value keeps low below high when the slope is negative. The cap on the next line
    // keeps the cast to an integer defined.
    const double halfD = std::fabs(width / r.Slope / 2);
    const int64_t h = std::isfinite(halfD) ? static_cast<int64_t>(std::min(halfD, 2147483647.0 / 4)) : 0;
    const int64_t low = int64_t{c} - h, high = int64_t{c} + h;
    const int64_t range = high - low;
    // The factor is kept in 2^-22 steps: with 1024ths (k = Trunc(1024 / range x 255)) a 16-bit
    // range of 65536 gets k = 3 instead of 3.98 and its brightest value shows as 191 instead of
    // 254. Windows wider than 261120 stored units still give the uniform grey.
    int64_t k = 0;
    if (range != 0 && range <= 261120) k = static_cast<int64_t>(double(1 << kWindowShift) / static_cast<double>(range) * 255);
    if (range != 0 && k != 0) {
        w.Mode = Window16::Kind::Linear;
        // Stored values are 16-bit: a window far outside them (a hostile rescale) keeps its
        // order but not its distance, so that the mapping's arithmetic stays within 32 bits.
        constexpr int64_t kFar = int64_t{1} << 24;
        w.Low = static_cast<int32_t>(std::clamp(low, -kFar, kFar));
        w.High = static_cast<int32_t>(std::clamp(high, -kFar, kFar));
        w.K = static_cast<int32_t>(k);
        // The 16-bit factor needs a range of at least 256: there it is 65280, while 255 would give
        // 65536, one too many for 16 bits. Both edges must also be 16-bit values, as MapWindow16
        // narrows them. Range 400 gives 41779.
        if (range >= 256 && range <= 65535 && low >= -32768 && high <= 32767)
            w.K16 = static_cast<int32_t>(65536.0 / static_cast<double>(range) * 255);
        return w;
    }
    // Reached when the range is zero or too wide for a factor. The width tested here is the
    // caller's, in display units.
    if (width > 1024) {
        w.Mode = Window16::Kind::Uniform;
        return w;
    }
    // A window of no width splits the values at its centre, taken in stored units like the
    // values it is compared with.
    w.Mode = Window16::Kind::Threshold;
    w.Threshold = c;
    return w;
}

// The window change maps every pixel again: the loop is vectorised, with a 256-bit version
// chosen at load time where the processor has it.
__attribute__((target_clones("avx2", "default"))) void MapWindow16(std::span<const int16_t> src,
                                                                   std::span<uint8_t> dst, const Window16& w) {
    // The shorter of the two spans sets the count, so neither is overrun.
    const size_t n = std::min(src.size(), dst.size());
    const int16_t* s = src.data();
    uint8_t* d = dst.data();
    switch (w.Mode) {
    case Window16::Kind::Uniform:
        std::memset(d, 128, n);
        return;
    case Window16::Kind::Threshold: {
        const int32_t t = w.Threshold;
        for (size_t i = 0; i < n; ++i) d[i] = s[i] >= t ? 255 : 0;
        return;
    }
    case Window16::Kind::Linear:
        break;
    }
    // The fast path, taken when MakeWindow16 set K16. It stays within 16-bit lanes, so one vector
    // holds twice as many pixels as in the 32-bit loop below.
    if (w.K16 > 0 && w.K16 <= 65535) {
        // Values as unsigned 16-bit numbers in the same order (top bit flipped).
        const auto lowU = static_cast<uint16_t>(w.Low + 32768), highU = static_cast<uint16_t>(w.High + 32768);
        const auto r16 = static_cast<uint16_t>(w.High - w.Low), k16 = static_cast<uint16_t>(w.K16);
        for (size_t i = 0; i < n; ++i) {
            const uint16_t u = static_cast<uint16_t>(s[i]) ^ 0x8000u;
            // A subtraction that stops at zero: unsigned values below the window would otherwise
            // wrap round to bright ones.
            uint16_t t = u > lowU ? static_cast<uint16_t>(u - lowU) : 0;
            t = t < r16 ? t : r16;
            // Keeps the upper half of the product. With range 400 and k16 = 41779, the centre has
            // t = 200 and gives 127, and the top edge has t = 400 and gives 254. Only values above
            // the window become 255.
            const auto g = static_cast<uint16_t>((uint32_t{t} * k16) >> 16);
            d[i] = u > highU ? 255 : static_cast<uint8_t>(g);
        }
        return;
    }
    // Windows narrower than 256 units, or with an edge outside the 16-bit values, are mapped here
    // with the finer factor.
    const int32_t low = w.Low, high = w.High, k = w.K, r = high - low;
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = s[i];
        int32_t t = v - low;
        t = t < 0 ? 0 : (t > r ? r : t);
        // For windows from MakeWindow16, k was cut down from 255 * 2^22 / range, so the product
        // stays at or below 1,069,547,520 and fits 32 bits.
        const int32_t o = (t * k) >> kWindowShift;
        d[i] = static_cast<uint8_t>(v > high ? 255 : o);
    }
}

// Schemes 2 and -2 give the colour ramp; other numbers give plain grey. The ramp's lines run
// outside 0 to 255 and rely on clampByte: v = 100 gives R 144, G -16 cut to 0 and B 85, while v =
// 255 gives 255, 255 and 200.
ColorTable BuildColorLut(int scheme) {
    ColorTable t;
    const bool hot = scheme == 2 || scheme == -2;
    for (int v = 0; v < 256; ++v) {
        const auto i = static_cast<size_t>(v);
        if (hot) {
            int b;
            if (v < 56) b = 4 * v;
            else if (v <= 125) b = 385 - 3 * v;
            else if (v <= 235) b = 0;
            else b = 10 * v - 2350;
            t.R[i] = clampByte(3 * v - 156);
            t.G[i] = clampByte(2 * v - 216);
            t.B[i] = clampByte(b);
        } else {
            t.R[i] = t.G[i] = t.B[i] = static_cast<uint8_t>(v);
        }
    }
    // A negative scheme is its positive one read backwards, so entry 0 receives the colour of 255.
    if (scheme < 0) {
        std::reverse(t.R.begin(), t.R.end());
        std::reverse(t.G.begin(), t.G.end());
        std::reverse(t.B.begin(), t.B.end());
    }
    return t;
}

static inline uint32_t rgbOf(const ColorTable& t, size_t i) {
    // Packed with full alpha in the top byte, then red, green and blue downwards.
    return 0xFF000000u | (uint32_t{t.R[i]} << 16) | (uint32_t{t.G[i]} << 8) | t.B[i];
}

Palette PlainPalette(const ColorTable& t) {
    Palette p{};
    for (size_t i = 0; i < 256; ++i) p[i] = rgbOf(t, i);
    return p;
}

Palette WindowedPalette(const ColorTable& t, double center, double width) {
    // Written as a negated test so that a NaN width also ends in the unwindowed palette.
    if (!(width > 0) || !std::isfinite(width) || !std::isfinite(center)) return PlainPalette(t);
    int32_t low = rnd(center - width / 2);
    // Counted from the rounded low, so rounding both ends separately cannot change the width.
    int32_t high = rnd(static_cast<double>(low) + width);
    if (low < 0 || low > 255) low = 0;
    if (high < 0 || high > 255) high = 255;
    Palette p{};
    // The ramp uses the given centre and width even when an end was replaced above. For centre 128
    // and width 100 the ends are 78 and 178, entry 128 takes colour 128, and entry 103 takes -64 +
    // 128 = 64.
    for (int i = 0; i < 256; ++i) {
        size_t e;
        if (i <= low) e = 0;
        else if (i >= high) e = 255;
        else e = static_cast<size_t>(clampByte(rnd((i - center) * 255 / width) + 128));
        p[static_cast<size_t>(i)] = rgbOf(t, e);
    }
    return p;
}

// Centre 127 with width 255 counts as the unchanged picture, and a width that rounds to zero is
// ignored; this also keeps the callers from dividing by zero.
bool ColorWindowApplies(double center, double width) {
    const int32_t c = rnd(center), w = rnd(width);
    return !(c == 127 && w == 255) && w != 0;
}

Palette WindowedLookupPalette(const ColorTable& t, double center, double width) {
    if (!ColorWindowApplies(center, width)) return PlainPalette(t);
    const int32_t c = rnd(center), w = rnd(width);
    // The factor 256 / w in 65536ths: width 128 gives 131072. With centre 100, entry 90 then takes
    // -10 * 2 + 128 = 108.
    const int64_t s = rnd(256.0 / w * 65536);
    Palette p{};
    for (int i = 0; i < 256; ++i) {
        const int64_t m = (int64_t{i} - c) * s / 65536;  // division cuts toward zero
        p[static_cast<size_t>(i)] = rgbOf(t, static_cast<size_t>(std::clamp<int64_t>(m + 128, 0, 255)));
    }
    return p;
}

// Works in place through a 256-entry map, so the rounding is done once per possible byte and not
// per sample. It rounds where WindowedLookupPalette cuts toward zero: for centre 100 and width
// 200, byte 102 gives 131 here and 130 there.
void WindowColorBytes(std::span<uint8_t> rgb, double center, double width) {
    if (!ColorWindowApplies(center, width)) return;
    const int32_t c = rnd(center), w = rnd(width);
    const double s = rnd(256.0 / w * 65536);
    std::array<uint8_t, 256> map{};
    for (int b = 0; b < 256; ++b) map[static_cast<size_t>(b)] = clampByte(rnd((b - c) * s / 65536) + 128);
    for (auto& b : rgb) b = map[b];
}

void YbrToRgb(std::span<uint8_t> px) {
    for (size_t i = 0; i + 2 < px.size(); i += 3) {
        // All three samples are read before any is overwritten, as the conversion is done in
        // place. Y 100, Cb 128 and Cr 138 give 114, 93 and 100; one or two bytes left at the end
        // are not touched.
        const double y = px[i], cb = px[i + 1] - 128.0, cr = px[i + 2] - 128.0;
        px[i] = clampByte(rnd(y + 1.4022 * cr));
        px[i + 1] = clampByte(rnd(y - 0.3456 * cb - 0.7145 * cr));
        px[i + 2] = clampByte(rnd(y + 1.771 * cb));
    }
}

namespace {

// One destination row per call; the channel count is a constant so that the per-pixel work is a
// straight sequence (a cine page resamples sixteen frames). rowAt(i) gives source row i; rows are
// asked for in rising order, and the row asked for first of each destination row stays valid
// while the second is asked for.
template <int Ch, class RowAt>
void bilinearRows(RowAt&& rowAt, int srcH, int64_t stepY, const int32_t* ix, const int32_t* ix1, const int32_t* fx,
                  uint8_t* dst, int dstW, int dstH, int ch) {
    const int c0 = Ch > 0 ? Ch : ch;
    for (int y = 0; y < dstH; ++y) {
        // Positions are fixed-point with 15 fraction bits. Going from 3 rows to 5 the step is
        // 16384: row 1 lies halfway between source rows 0 and 1, and row 4 lands on source row 2,
        // whose lower neighbour is held at 2.
        const int64_t sy = y * stepY;
        const int32_t iy = std::min<int32_t>(static_cast<int32_t>(sy >> 15), srcH - 1);
        const int32_t iy1 = std::min(iy + 1, srcH - 1);
        const int32_t fy = static_cast<int32_t>(sy & 32767);
        // The upper row must be asked for first: ResampleWindowed16 keeps two rows and relies on
        // this order.
        const uint8_t* r0 = rowAt(iy);
        const uint8_t* r1 = rowAt(iy1);
        uint8_t* out = dst + size_t(y) * size_t(dstW) * size_t(c0);
        for (int x = 0; x < dstW; ++x) {
            const int32_t a = ix[x], b = ix1[x], f = fx[x];
            for (int c = 0; c < c0; ++c) {
                // The two weights add up to 32768, so a blend of bytes stays within 0 to 255 and
                // the products fit 32 bits.
                const int32_t top = (r0[a + c] * (32768 - f) + r0[b + c] * f) >> 15;
                const int32_t bot = (r1[a + c] * (32768 - f) + r1[b + c] * f) >> 15;
                *out++ = static_cast<uint8_t>((top * (32768 - fy) + bot * fy) >> 15);
            }
        }
    }
}

// The bilinear resampling of ResampleBilinear from rows that rowAt gives (see bilinearRows).
template <class RowAt>
void resampleRows(RowAt&& rowAt, int srcW, int srcH, int ch, std::span<uint8_t> dst, int dstW, int dstH) {
    // The steps are chosen so that first maps to first and last to last, or a fraction before it
    // because the division cuts. A single target column has no step and shows column 0.
    const int64_t stepX = dstW > 1 ? (int64_t{srcW - 1} * 32768) / (dstW - 1) : 0;
    const int64_t stepY = dstH > 1 ? (int64_t{srcH - 1} * 32768) / (dstH - 1) : 0;
    // Column positions and weights once per row of the destination.
    thread_local std::vector<int32_t> table;
    // One allocation holds three arrays of dstW entries: left index, right index and weight. It is
    // reused by later calls on the same thread.
    table.resize(size_t(dstW) * 3);
    int32_t* ix = table.data();
    int32_t* ix1 = ix + dstW;
    int32_t* fx = ix1 + dstW;
    for (int x = 0; x < dstW; ++x) {
        const int64_t sx = x * stepX;
        const int32_t i = std::min<int32_t>(static_cast<int32_t>(sx >> 15), srcW - 1);
        // Already multiplied by the channel count, so the inner loop only adds the channel.
        ix[x] = i * ch;
        ix1[x] = std::min(i + 1, srcW - 1) * ch;
        fx[x] = static_cast<int32_t>(sx & 32767);
    }
    // One and three channels get their own instance with a constant count; other counts read ch at
    // run time.
    if (ch == 1) bilinearRows<1>(rowAt, srcH, stepY, ix, ix1, fx, dst.data(), dstW, dstH, ch);
    else if (ch == 3) bilinearRows<3>(rowAt, srcH, stepY, ix, ix1, fx, dst.data(), dstW, dstH, ch);
    else bilinearRows<0>(rowAt, srcH, stepY, ix, ix1, fx, dst.data(), dstW, dstH, ch);
}

}  // namespace

void ResampleBilinear(std::span<const uint8_t> src, int srcW, int srcH, int ch, std::span<uint8_t> dst, int dstW,
                      int dstH) {
    if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return;
    // Spans that are too small leave dst as it was, with no sign to the caller.
    if (src.size() < size_t(srcW) * size_t(srcH) * size_t(ch) || dst.size() < size_t(dstW) * size_t(dstH) * size_t(ch))
        return;
    const size_t stride = size_t(srcW) * size_t(ch);
    resampleRows([&](int32_t i) { return src.data() + size_t(i) * stride; }, srcW, srcH, ch, dst, dstW, dstH);
}

// The window is applied before the blending, so the result equals MapWindow16 over the whole image
// followed by ResampleBilinear. Source rows that a reduced picture skips are not mapped.
void ResampleWindowed16(std::span<const int16_t> src, int srcW, int srcH, const Window16& w, std::span<uint8_t> dst,
                        int dstW, int dstH) {
    if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return;
    if (src.size() < size_t(srcW) * size_t(srcH) || dst.size() < size_t(dstW) * size_t(dstH)) return;
    // Two mapped rows: the resampling asks for rows in rising order, so the lower of the two
    // held is the one it has left behind.
    const size_t width = size_t(srcW);
    thread_local std::vector<uint8_t> mapped;
    mapped.resize(2 * width);
    // -1 marks an empty slot; being lower than any row number, it is also the first to be
    // replaced.
    int32_t held[2] = {-1, -1};
    auto rowAt = [&](int32_t i) -> const uint8_t* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == i) return mapped.data() + size_t(k) * width;
        // Holding rows 0 and 1, a request for 1 and 2 finds 1 and puts 2 over 0. After a jump to 5
        // and 6, row 5 replaces 0 and row 6 replaces 1, so the first row of the pair survives.
        const int k = held[0] < held[1] ? 0 : 1;
        MapWindow16(src.subspan(size_t(i) * width, width), std::span<uint8_t>(mapped.data() + size_t(k) * width, width), w);
        held[k] = i;
        return mapped.data() + size_t(k) * width;
    };
    resampleRows(rowAt, srcW, srcH, 1, dst, dstW, dstH);
}

void ResampleNearest(std::span<const uint8_t> src, int srcW, int srcH, int ch, std::span<uint8_t> dst, int dstW,
                     int dstH) {
    if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return;
    if (src.size() < size_t(srcW) * size_t(srcH) * size_t(ch) || dst.size() < size_t(dstW) * size_t(dstH) * size_t(ch))
        return;
    for (int y = 0; y < dstH; ++y) {
        // Cuts down to the source row that covers the target: from 4 rows to 8, target row 5 takes
        // source row 2. The product is formed in 64 bits.
        const int sy = static_cast<int>(int64_t{y} * srcH / dstH);
        for (int x = 0; x < dstW; ++x) {
            const int sx = static_cast<int>(int64_t{x} * srcW / dstW);
            std::memcpy(dst.data() + (size_t(y) * size_t(dstW) + size_t(x)) * size_t(ch),
                        src.data() + (size_t(sy) * size_t(srcW) + size_t(sx)) * size_t(ch), size_t(ch));
        }
    }
}

// The target keeps the size of the source, so corners turned outside are lost and uncovered areas
// become black. Positive angles turn clockwise on screen. The spans must not overlap, because
// source pixels are still read after target pixels are written.
void RotateBitmap(std::span<const uint8_t> src, int w, int h, double angle, std::span<uint8_t> dst) {
    const size_t n = size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 3;
    if (w < 1 || h < 1 || src.size() < n || dst.size() < n) return;
    const double a = angle * M_PI / 180.0, cs = std::cos(a), sn = std::sin(a);
    const double cx = w / 2.0, cy = h / 2.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Measured from pixel centres, hence the half added here and taken off again from the
            // source point.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            // The inverse turn gives the source point of this target pixel.
            const double sx = cs * dx + sn * dy + cx - 0.5, sy = -sn * dx + cs * dy + cy - 0.5;
            uint8_t* o = dst.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
            // A pixel reaches half a unit around its centre, so points up to that far outside
            // still count as image and take the edge colour.
            if (sx < -0.5 || sy < -0.5 || sx > w - 0.5 || sy > h - 0.5) {
                o[0] = o[1] = o[2] = 0;
                continue;
            }
            const int x0 = std::clamp(static_cast<int>(std::floor(sx)), 0, w - 1);
            const int y0 = std::clamp(static_cast<int>(std::floor(sy)), 0, h - 1);
            const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
            // For sx = -0.3 the column was clamped to 0 and the raw weight would be -0.3; limiting
            // it to 0 repeats the edge.
            const double fx = std::clamp(sx - x0, 0.0, 1.0), fy = std::clamp(sy - y0, 0.0, 1.0);
            for (int c = 0; c < 3; ++c) {
                auto p = [&](int xx, int yy) { return double(src[(size_t(yy) * size_t(w) + size_t(xx)) * 3 + size_t(c)]); };
                const double top = p(x0, y0) * (1 - fx) + p(x1, y0) * fx;
                const double bot = p(x0, y1) * (1 - fx) + p(x1, y1) * fx;
                o[c] = clampByte(rnd(top * (1 - fy) + bot * fy));
            }
        }
    }
}

// Turns in place by quarter turns, clockwise. After 90 or 270 the buffer holds h columns and w
// rows, so the caller has to exchange its dimensions. False means the buffer was not touched.
bool RotatePixels(std::span<uint8_t> buf, int w, int h, int elem, int angle) {
    if (w < 1 || h < 1 || elem < 1) return false;
    const size_t n = size_t(w) * size_t(h);
    if (buf.size() < n * size_t(elem)) return false;
    if (angle != 90 && angle != 180 && angle != 270) return false;
    // The turn reads from a copy, since writing in place would overwrite elements still to be
    // moved.
    const std::vector<uint8_t> copy(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n * size_t(elem)));
    const size_t e = size_t(elem);
    if (angle == 180) {
        // Half a turn is the element order reversed.
        for (size_t i = 0; i < n; ++i) std::memcpy(buf.data() + i * e, copy.data() + (n - 1 - i) * e, e);
        return true;
    }
    // The result has h columns and w rows.
    for (int yn = 0; yn < w; ++yn)
        for (int xn = 0; xn < h; ++xn) {
            size_t old;
            // With w = 3 and h = 2, the first target element comes from index 3, the bottom left,
            // for 90, and from index 2, the top right, for 270.
            if (angle == 90) old = size_t(h - 1 - xn) * size_t(w) + size_t(yn);
            else old = size_t(xn) * size_t(w) + size_t(w - 1 - yn);
            std::memcpy(buf.data() + (size_t(yn) * size_t(h) + size_t(xn)) * e, copy.data() + old * e, e);
        }
    return true;
}

// Exchanges elements or whole rows from the outside in; the middle column or row of an odd size
// stays. Bytes within an element keep their order.
void MirrorPixels(std::span<uint8_t> buf, int w, int h, int elem, bool leftRight) {
    if (w < 1 || h < 1 || elem < 1) return;
    const size_t e = size_t(elem), stride = size_t(w) * e;
    if (buf.size() < stride * size_t(h)) return;
    std::vector<uint8_t> tmp(std::max(stride, e));
    if (leftRight) {
        for (int y = 0; y < h; ++y) {
            uint8_t* row = buf.data() + size_t(y) * stride;
            for (int x = 0; x < w / 2; ++x) {
                uint8_t* a = row + size_t(x) * e;
                uint8_t* b = row + size_t(w - 1 - x) * e;
                std::memcpy(tmp.data(), a, e);
                std::memcpy(a, b, e);
                std::memcpy(b, tmp.data(), e);
            }
        }
    } else {
        for (int y = 0; y < h / 2; ++y) {
            uint8_t* a = buf.data() + size_t(y) * stride;
            uint8_t* b = buf.data() + size_t(h - 1 - y) * stride;
            std::memcpy(tmp.data(), a, stride);
            std::memcpy(a, b, stride);
            std::memcpy(b, tmp.data(), stride);
        }
    }
}

// Three bytes hold two pixels, and only whole groups are read. Bytes 0x34 0x12 0xAB give 0x234 and
// 0xAB1 in little-endian order, and 0x342 and 0xB1A in the other.
void Unpack12(std::span<const uint8_t> src, std::span<int16_t> dst, bool le) {
    size_t o = 0;
    for (size_t i = 0; i + 2 < src.size() && o < dst.size(); i += 3) {
        const int32_t b0 = src[i], b1 = src[i + 1], b2 = src[i + 2];
        int32_t p0, p1;
        if (le) {
            p0 = (b1 & 15) * 256 + b0;
            p1 = (b1 >> 4) + b2 * 16;
        } else {
            p0 = b0 * 16 + (b1 & 15);
            p1 = (b1 & 240) + (b2 >> 4) + (b2 & 15) * 256;
        }
        dst[o++] = static_cast<int16_t>(p0);
        // With an odd number of pixels the second value of the last group has no place and is
        // dropped.
        if (o < dst.size()) dst[o++] = static_cast<int16_t>(p1);
    }
}

// The lowest bit is the first pixel: 0x05 gives 255, 0, 255 and then five zeros. Output stops at
// the end of dst, which drops padding bits.
void Expand1Bit(std::span<const uint8_t> src, std::span<uint8_t> dst) {
    size_t o = 0;
    for (size_t i = 0; i < src.size() && o < dst.size(); ++i)
        for (int b = 0; b < 8 && o < dst.size(); ++b) dst[o++] = (src[i] >> b) & 1 ? 255 : 0;
}

void SwapBytePairs(std::span<uint8_t> v) {
    // The last byte of an odd length has no partner and stays.
    for (size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[i + 1]);
}

void Swap16(std::span<int16_t> v) {
    for (auto& x : v) {
        const auto u = static_cast<uint16_t>(x);
        x = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
    }
}

template <class F>
static void forOverlayBits(size_t pixels, std::span<const uint8_t> bits, F&& f) {
    // Rounding down keeps each index passed to f below pixels, so a callback may index its buffer
    // without a check.
    const size_t bytes = std::min(bits.size(), pixels / 8);
    for (size_t i = 0; i < bytes; ++i)
        if (bits[i])
            for (int b = 0; b < 8; ++b)
                if ((bits[i] >> b) & 1) f(i * 8 + size_t(b));
}

void BurnOverlay16(std::span<int16_t> v, std::span<const uint8_t> bits, int bitsStored) {
    if (bitsStored < 0 || bitsStored >= 16) return;  // the bit falls outside the value
    // Sets the first bit above the stored ones: 12 stored bits give 4096, just over the largest
    // stored 4095, and the value beneath is kept. Functions that clear the upper bits, such as
    // KeepBitsStored, have to run before this one.
    const auto mask = static_cast<uint16_t>(1u << bitsStored);
    forOverlayBits(v.size(), bits, [&](size_t p) { v[p] = static_cast<int16_t>(static_cast<uint16_t>(v[p]) | mask); });
}

void BurnOverlay8(std::span<uint8_t> v, std::span<const uint8_t> bits) {
    forOverlayBits(v.size(), bits, [&](size_t p) { v[p] = 255; });
}

void BurnOverlayRgb(std::span<uint8_t> rgb, std::span<const uint8_t> bits) {
    // Limited to the image: an overlay larger than the image stops at its last pixel.
    forOverlayBits(rgb.size() / 3 + 7, bits, [&](size_t p) {
        // The 7 added above rounds up to include a last partial byte: 100 pixels visit 13 bytes,
        // or 104 bits, so indices past the image can occur and are skipped here.
        if (p * 3 + 2 < rgb.size()) rgb[p * 3] = rgb[p * 3 + 1] = rgb[p * 3 + 2] = 255;
    });
}

void MaskOverlayBits(std::span<int16_t> v, int bitPosition, int bitsStored, int bitsAllocated) {
    uint16_t clear = 0;
    // An overlay inside the stored bits costs just its own bit: position 5 clears 0x20. One
    // outside them clears the whole unused part: 12 stored of 16 allocated clears 0xF000.
    if (bitPosition < bitsStored) {
        if (bitPosition >= 0 && bitPosition < 16) clear = static_cast<uint16_t>(1u << bitPosition);
    } else {
        for (int b = std::max(bitsStored, 0); b < std::min(bitsAllocated, 16); ++b) clear |= static_cast<uint16_t>(1u << b);
    }
    if (!clear) return;
    for (auto& x : v) x = static_cast<int16_t>(static_cast<uint16_t>(x) & static_cast<uint16_t>(~clear));
}

void ApplyVoiLut(std::span<int16_t> v, std::span<const int32_t> table, int outputBits, int bitsStored) {
    if (table.empty() || outputBits <= 0 || outputBits > 16 || bitsStored <= 0 || bitsStored > 16) return;
    const bool same = outputBits == bitsStored;
    if (same && outputBits != 12 && outputBits != 15 && outputBits != 16) return;
    // Brings table outputs back to the stored depth: from 16 to 12 bits the divisor is 16, so
    // 32768 becomes 2048.
    const double div = std::ldexp(1.0, outputBits) / std::ldexp(1.0, bitsStored);
    const auto last = static_cast<int64_t>(table.size()) - 1;
    for (auto& x : v) {
        // Values below zero take the first entry and values past the table take the last.
        const int32_t out = table[static_cast<size_t>(std::clamp<int64_t>(x, 0, last))];
        x = static_cast<int16_t>(same ? out : rnd(out / div));
    }
}

MosaicLayout PlanMosaic(int across, int down, int first, int last, int frameCount, int columns, int rows) {
    MosaicLayout m;
    m.Across = std::max(across, 1);
    m.Down = std::max(down, 1);
    frameCount = std::max(frameCount, 1);
    m.Tiles = std::min(m.Across * m.Down, frameCount);
    // A gap stands before, between and after the tiles, hence one more gap than there are columns.
    m.Width = m.Across * (columns + kMosaicGap) + kMosaicGap;
    m.Height = m.Down * (rows + kMosaicGap) + kMosaicGap;
    // A first frame outside the series becomes 1. A last frame outside it, or before the first,
    // becomes the final frame.
    m.First = first > frameCount || first < 1 ? 1 : first;
    m.Last = last > frameCount || last < m.First ? frameCount : last;
    // One tile has no step between tiles.
    m.Step = m.Tiles > 1 ? std::max(1.0, double(m.Last - m.First) / double(m.Tiles - 1)) : 1.0;
    for (int t = 1; t <= m.Tiles; ++t) {
        const int f = m.First + rnd((t - 1) * m.Step);
        // With fewer frames in the range than tiles the list ends early: frames 1 to 3 on 8 tiles
        // give three entries, so Frames can be shorter than Tiles.
        if (f > m.Last) break;
        m.Frames.push_back(f);
    }
    return m;
}

void PlaceTile(std::span<uint8_t> mosaic, const MosaicLayout& m, int t, std::span<const uint8_t> tile, int columns,
               int rows, int elem) {
    if (t < 0 || columns < 1 || rows < 1 || elem < 1) return;
    // Tiles count from 0, left to right and then down: with 4 across, tile 5 goes to column 1 of
    // row 1. Columns and rows must be those given to PlanMosaic, or the tiles miss their places.
    const int col = t % m.Across, row = t / m.Across;
    const size_t x0 = size_t(kMosaicGap + col * (columns + kMosaicGap));
    const size_t y0 = size_t(kMosaicGap + row * (rows + kMosaicGap));
    const size_t e = size_t(elem), rowBytes = size_t(columns) * e;
    for (int y = 0; y < rows; ++y) {
        const size_t from = size_t(y) * rowBytes;
        const size_t to = ((y0 + size_t(y)) * size_t(m.Width) + x0) * e;
        // Stops at the first row that does not fit; rows copied before it remain.
        if (from + rowBytes > tile.size() || to + rowBytes > mosaic.size()) return;
        std::memcpy(mosaic.data() + to, tile.data() + from, rowBytes);
    }
}

Rect AspectRect(int w, int h, int vertical, int horizontal) {
    Rect r{0, 0, w, h};
    if (vertical <= 0 || horizontal <= 0 || vertical == horizontal) return r;
    if (vertical > horizontal) {
        // Halved and then doubled so that the result is even and centred. For 100 x 100 with
        // vertical 2 and horizontal 1, half is 25, giving X 25 and W 50. The rectangle only
        // shrinks, on one axis.
        const int half = rnd(w * double(horizontal) / vertical) / 2;
        r.X = w / 2 - half;
        r.W = 2 * half;
    } else {
        const int half = rnd(h * double(vertical) / horizontal) / 2;
        r.Y = h / 2 - half;
        r.H = 2 * half;
    }
    return r;
}

int BestFitZoom(int clientW, int clientH, int columns, int rows, int maxPct) {
    if (columns <= 0 || rows <= 0) return 100;
    const double f = std::min(double(clientW) / columns, double(clientH) / rows);
    // Cut down and not rounded, so the image does not outgrow the client area: 1000 x 800 around
    // 512 x 512 gives 156. The upper limit is raised to 5 at least, because std::clamp needs its
    // bounds in order.
    return std::clamp(trunc32(f * 100), 5, std::max(5, maxPct));
}

ByteWindow ByteWindowFromAngle(int angle, int level) {
    ByteWindow b;
    b.Angle = angle;
    // The angle counts in steps of 0.352059 degrees, so 128 is about 45 degrees and gives half =
    // 128. Angle 0 has no slope to divide by and returns with Low and High at their defaults.
    const double t = std::tan(angle * 0.352059 * M_PI / 180.0);
    if (t == 0) return b;
    const int32_t half = rnd(128 / t);
    b.Low = level - half;
    b.High = level + half;
    return b;
}

ByteWindow ByteWindowFromWidth(int width, int level) {
    ByteWindow b;
    b.Low = level - width / 2;
    // Counted from Low so that an odd width is kept: width 5 at level 10 runs from 8 to 13.
    b.High = b.Low + width;
    // The inverse step count: width 255 is 45 degrees and gives 128. Width 0 is upright and gets
    // 256 directly, which avoids the division.
    b.Angle = width != 0 ? rnd(std::atan(255.0 / width) * 180.0 / M_PI / 0.352059) : 256;
    return b;
}

}  // namespace varkon::view::render
