/*
 * Smooths, sharpens or edge-filters a pixel buffer in place and counts 16-bit values into a
 * histogram. ApplyImageFilter takes its weights from a fixed table through KernelOf, picks one
 * buffer and hands it to the overload for that pixel type. The overloads add only a channel count
 * and value limits; the shared template apply does the arithmetic.
 */
#include "view/filters/filters.h"

#include <algorithm>

namespace varkon::view::filters {
namespace {

// KernelOf uses the enum value as the index, so the rows must keep the order of ImageFilter.
const Kernel3x3 kernels[] = {
    {{0, 1, 0, 1, 2, 1, 0, 1, 0}, 6},             // slightly soften
    {{2, 2, 2, 2, 0, 2, 2, 2, 2}, 16},            // soften
    {{-1, -1, -1, -1, 16, -1, -1, -1, -1}, 8},    // sharpen
    {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1},         // edge enhance
    {{-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1},     // Laplace (sums to 0)
    {{3, 3, 3, 3, 8, 3, 3, 3, 3}, 32},            // blur
};

// The interior of a channels-per-pixel image of columns x rows, filtered channel by channel.
template <class T>
bool apply(std::span<T> buf, int columns, int rows, int channels, const Kernel3x3& k, int lo, int hi) {
    if (k.Divisor == 0 || columns < 0 || rows < 0) return false;
    const int64_t need = int64_t{columns} * rows * channels;
    if (static_cast<int64_t>(buf.size()) < need) return false;
    if (columns < 3 || rows < 3) return true;
    // Neighbours are read from this copy, since buf already holds filtered values for the rows
    // above and the pixels to the left.
    const std::vector<T> src(buf.begin(), buf.begin() + need);
    const int64_t stride = int64_t{columns} * channels;
    for (int y = 1; y < rows - 1; ++y)
        for (int x = 1; x < columns - 1; ++x)
            for (int c = 0; c < channels; ++c) {
                int64_t s = 0;
                int w = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    const T* row = src.data() + (y + dy) * stride;
                    for (int dx = -1; dx <= 1; ++dx) s += int64_t{k.Weights[w++]} * row[(x + dx) * channels + c];
                }
                const int64_t v = s / k.Divisor;  // truncates toward zero
                // Limited before the narrowing cast: sharpening a lone 255 among zeros gives 4080
                // / 8 = 510, stored as 255, where the cast alone would leave 254.
                buf[y * stride + int64_t{x} * channels + c] = static_cast<T>(std::clamp<int64_t>(v, lo, hi));
            }
    return true;
}

}  // namespace

const Kernel3x3& KernelOf(ImageFilter f) { return kernels[static_cast<int>(f)]; }

bool ApplyKernel3x3(std::span<uint8_t> grey8, int columns, int rows, const Kernel3x3& k) {
    return apply(grey8, columns, rows, 1, k, 0, 255);
}

bool ApplyKernel3x3(std::span<int16_t> grey16, int columns, int rows, const Kernel3x3& k) {
    return apply(grey16, columns, rows, 1, k, -32767, 32767);
}

bool ApplyKernel3x3Rgb(std::span<uint8_t> rgb, int columns, int rows, const Kernel3x3& k) {
    return apply(rgb, columns, rows, 3, k, 0, 255);
}

bool ApplyImageFilter(ImageFilter f, int Passes, std::span<uint8_t> b8, std::span<int16_t> b16, std::span<uint8_t> rgb,
                      int columns, int rows) {
    if (Passes < 1) return false;
    const Kernel3x3& k = KernelOf(f);
    // The first buffer that is not empty decides alone: if it is refused as too short, the next
    // one is not tried.
    if (!b8.empty()) return ApplyKernel3x3(b8, columns, rows, k);
    if (!b16.empty()) return ApplyKernel3x3(b16, columns, rows, k);
    if (!rgb.empty()) return ApplyKernel3x3Rgb(rgb, columns, rows, k);
    return false;
}

void get16bitHistogramm(std::span<const int16_t> b16, int columns, int rows, Histogram4097& Hist) {
    Hist.fill(0);
    if (columns <= 0 || rows <= 0) return;
    const size_t n = std::min<size_t>(b16.size(), static_cast<size_t>(columns) * static_cast<size_t>(rows));
    for (size_t i = 0; i < n; ++i) {
        const int v = b16[i];
        // The test also guards the index, as Hist ends at 4096.
        if (v >= 0 && v <= 4096) ++Hist[v];
    }
}

}  // namespace varkon::view::filters
