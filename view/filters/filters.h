#pragma once
// The image view's 3 x 3 filters and the 16-bit histogram. They work on the view's source pixel
// buffers (8-bit grey, signed 16-bit grey, or RGB with three bytes per pixel), so the window,
// zoom and colour table apply to the filtered values afterwards.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace varkon::view::filters {

// Nine weights in row order (the row above left to right, the pixel's own row, the row below)
// and the divisor of their sum.
struct Kernel3x3 {
    std::array<int, 9> Weights{};
    uint16_t Divisor = 1;
};

enum class ImageFilter {
    DCMSlightlySoftenImage,
    DCMSoftenImage,
    DCMSharpenImage,
    DCMEdgeEnhance,
    DCMLaplaceFilter,
    DCMBlurImage,
};

const Kernel3x3& KernelOf(ImageFilter f);

// One buffer, filtered in place from a copy of itself: every interior pixel becomes the
// weighted sum of its neighbourhood divided by the divisor (truncated toward zero), limited to
// 0..255 for bytes and -32767..32767 for 16-bit values; RGB channels are filtered one by one.
// The first and last row and column keep their values; an image under 3 x 3 is unchanged.
// Returns false, changing nothing, when the buffer is smaller than columns x rows pixels or
// the divisor is 0.
bool ApplyKernel3x3(std::span<uint8_t> grey8, int columns, int rows, const Kernel3x3& k);
bool ApplyKernel3x3(std::span<int16_t> grey16, int columns, int rows, const Kernel3x3& k);
bool ApplyKernel3x3Rgb(std::span<uint8_t> rgb, int columns, int rows, const Kernel3x3& k);

// The view's choice of buffer: the 8-bit one when it holds pixels, else the 16-bit one, else
// the RGB one; nothing happens when all are empty. Passes above 1 count as 1; 0 or fewer
// filter nothing. Returns whether a buffer was filtered.
bool ApplyImageFilter(ImageFilter f, int Passes, std::span<uint8_t> b8, std::span<int16_t> b16, std::span<uint8_t> rgb,
                      int columns, int rows);

// Counts of the 16-bit values 0..4096 among the first columns x rows pixels; other values are
// not counted and each count wraps after 65535. All zeros for an empty buffer.
using Histogram4097 = std::array<uint16_t, 4097>;
void get16bitHistogramm(std::span<const int16_t> b16, int columns, int rows, Histogram4097& Hist);

}  // namespace varkon::view::filters
