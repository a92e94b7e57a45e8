#pragma once
// The arithmetic of the image view without any widget: rescale, window maps from stored values
// to 8-bit grey, colour tables, YBR conversion, bilinear resampling, turns and mirrors of pixel
// buffers, overlay burn-in, VOI LUT and mosaic tiling. Everything here works on plain buffers so
// that it can be tested, and benchmarked, without a display.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace varkon::view::render {

// The value that marks "no window" in headers and in the custom window.
constexpr double kNoWindow = -666;

// Rescale of stored values to display values. A slope of 0 counts as 1. When slope and
// intercept are both whole numbers the arithmetic stays in integers.
struct Rescale {
    double Slope = 1;
    double Intercept = 0;
    bool Whole = true;
    int32_t ISlope = 1;
    int32_t IIntercept = 0;

    int32_t value(int32_t stored) const;
    // The same without the 32-bit limit, for ranges: rounded, within +-2^53.
    int64_t value64(int32_t stored) const;
    // The stored value of a display value (valueOffset is the unsigned shift, 0 or 32767).
    int32_t unrescale(double display, int32_t valueOffset) const;
};
Rescale TakeRescale(double slope, double intercept);

struct Range16 {
    int32_t Min = 0;
    int32_t Max = 0;
};
// Smallest and largest value; an empty buffer gives 0..0.
Range16 FindRange(std::span<const int16_t> v);
Range16 FindRange(std::span<const uint8_t> v);

// Unsigned 16-bit data arrives in signed buffers: values of 32768 and more read as negative.
// Flipping the top bit moves every value down by 32768 so that the order is kept.
void FlipTopBit(std::span<int16_t> v);
// Two's complement of BitsStored bits: values of 2^(bits-1) and more lose 2^bits.
void SignExtend(std::span<int16_t> v, int bitsStored);
// Keeps only the low BitsStored bits of each value (whatever the writer left above them is no
// part of the pixel), sign-extending them when the data are signed. 16 bits or more: unchanged.
void KeepBitsStored(std::span<int16_t> v, int bitsStored, bool isSigned);

// The 16-bit window in stored units: Low..High with the integer factor K (grey levels per stored
// unit in steps of 2^-kWindowShift): grey = ((value - Low) x K) >> kWindowShift. A zero or too wide window gives a uniform or a threshold image
// instead of a division by zero.
constexpr int kWindowShift = 22;
struct Window16 {
    enum class Kind { Linear, Uniform, Threshold };
    Kind Mode = Kind::Linear;
    int32_t Low = 0;
    int32_t High = 0;
    int32_t K = 0;
    // Windows of 256 to 65535 stored units inside the 16-bit range are mapped in 16-bit lanes:
    // grey = ((value - Low) x K16) >> 16 (twice the values per vector step). 0: not usable.
    int32_t K16 = 0;
    int32_t Threshold = 0;  // stored value from which the threshold image is white
};
Window16 MakeWindow16(double width, double center, const Rescale& r, int32_t valueOffset);
void MapWindow16(std::span<const int16_t> src, std::span<uint8_t> dst, const Window16& w);

// 256-entry colour table of one channel each.
struct ColorTable {
    std::array<uint8_t, 256> R{};
    std::array<uint8_t, 256> G{};
    std::array<uint8_t, 256> B{};
};
// 1 grey, -1 inverted grey, 2 hot, -2 inverted hot, 0 grey; anything else grey.
ColorTable BuildColorLut(int scheme);

// Packed 0xAARRGGBB entries as a display colour table takes them.
using Palette = std::array<uint32_t, 256>;
Palette PlainPalette(const ColorTable& t);
// The colour table of an 8-bit grey frame shown through a window on its bytes (width above 0):
// entries up to the window's low end take table entry 0, from the high end entry 255, the
// rest the linear ramp around the centre.
Palette WindowedPalette(const ColorTable& t, double center, double width);
// The colour table of an 8-bit palette frame under a window other than (127, 255).
Palette WindowedLookupPalette(const ColorTable& t, double center, double width);
// A window on the bytes of colour pixels (in place). (127, 255) and width 0 leave them as they are.
void WindowColorBytes(std::span<uint8_t> rgb, double center, double width);
bool ColorWindowApplies(double center, double width);

// YBR 4:2:2 (Y1 Y2 Cb Cr for each pair of pixels) to YBR_FULL, three bytes a pixel; a last
// pixel without its pair's colour bytes takes neutral colour (128).
void ExpandYbr422(std::span<const uint8_t> pairs, std::span<uint8_t> ybr);
// YBR_FULL to RGB, in place, three bytes a pixel.
void YbrToRgb(std::span<uint8_t> pixels);

// Bilinear resampling in 15-bit fixed point (channels 1 or 3). A destination width or height
// of 1 takes the first source column or row (no step to divide by).
void ResampleBilinear(std::span<const uint8_t> src, int srcW, int srcH, int channels, std::span<uint8_t> dst,
                      int dstW, int dstH);
// A 16-bit frame through the window, resampled as ResampleBilinear resamples it after
// MapWindow16: the same bytes, with no 8-bit copy of the whole frame (two mapped rows at a time).
void ResampleWindowed16(std::span<const int16_t> src, int srcW, int srcH, const Window16& w, std::span<uint8_t> dst,
                        int dstW, int dstH);
// Nearest neighbour, for renders with smoothing off.
void ResampleNearest(std::span<const uint8_t> src, int srcW, int srcH, int channels, std::span<uint8_t> dst,
                     int dstW, int dstH);

// Turns an RGB picture by angle degrees clockwise on the screen about its centre into a
// picture of the same size; target pixels whose source lies outside are black.
void RotateBitmap(std::span<const uint8_t> src, int w, int h, double angle, std::span<uint8_t> dst);

// Quarter turns (90, 180, 270; other angles leave the buffer) and mirrors of a buffer of
// `elem`-byte pixels. After 90 and 270 the caller swaps rows and columns.
bool RotatePixels(std::span<uint8_t> buf, int w, int h, int elem, int angle);
void MirrorPixels(std::span<uint8_t> buf, int w, int h, int elem, bool leftRight);
template <class T, class A>
bool RotatePixelsT(std::vector<T, A>& v, int w, int h, int elemPerPixel, int angle) {
    return RotatePixels(std::span<uint8_t>(reinterpret_cast<uint8_t*>(v.data()), v.size() * sizeof(T)), w, h,
                        static_cast<int>(sizeof(T)) * elemPerPixel, angle);
}
template <class T, class A>
void MirrorPixelsT(std::vector<T, A>& v, int w, int h, int elemPerPixel, bool leftRight) {
    MirrorPixels(std::span<uint8_t>(reinterpret_cast<uint8_t*>(v.data()), v.size() * sizeof(T)), w, h,
                 static_cast<int>(sizeof(T)) * elemPerPixel, leftRight);
}

// 12-bit packed data: three bytes give two values. An odd count leaves the last second value out.
void Unpack12(std::span<const uint8_t> src, std::span<int16_t> dst, bool littleEndian);
// 1-bit data, lowest bit first: 255 for a set bit, 0 otherwise (8 values per byte).
void Expand1Bit(std::span<const uint8_t> src, std::span<uint8_t> dst);
void SwapBytePairs(std::span<uint8_t> v);
void Swap16(std::span<int16_t> v);

// Overlay plane bits (lowest bit first, pixel order): burn-in sets bit `bitsStored` of 16-bit
// values, or makes 8-bit values 255; at most pixel count / 8 overlay bytes are used.
void BurnOverlay16(std::span<int16_t> v, std::span<const uint8_t> bits, int bitsStored);
void BurnOverlay8(std::span<uint8_t> v, std::span<const uint8_t> bits);
void BurnOverlayRgb(std::span<uint8_t> rgb, std::span<const uint8_t> bits);
// Clears the overlay bit (bit position below BitsStored) or all bits from BitsStored to
// BitsAllocated from every value.
void MaskOverlayBits(std::span<int16_t> v, int bitPosition, int bitsStored, int bitsAllocated);

// VOI LUT of 16-bit entries: every value v becomes the table's output, scaled from the LUT's
// output bits to BitsStored when they differ. Values outside the table keep their place in it
// limited to its ends.
void ApplyVoiLut(std::span<int16_t> v, std::span<const int32_t> table, int outputBits, int bitsStored);

// Mosaic layout: a 7-pixel gap around and between the tiles.
constexpr int kMosaicGap = 7;
struct MosaicLayout {
    int Across = 1;
    int Down = 1;
    int Tiles = 1;
    int Width = 0;
    int Height = 0;
    int First = 1;
    int Last = 1;
    double Step = 1;
    std::vector<int> Frames;  // the frame of each tile (1-based), in tile order
};
// Tiles across x down, limited to frameCount; first and last brought into 1..frameCount.
MosaicLayout PlanMosaic(int across, int down, int first, int last, int frameCount, int columns, int rows);
// Copies one tile (columns x rows values of elem bytes) into the mosaic buffer at tile t (0-based).
void PlaceTile(std::span<uint8_t> mosaic, const MosaicLayout& m, int t, std::span<const uint8_t> tile, int columns,
               int rows, int elem);

// The placing of a picture whose pixels are not square: the centred rectangle that keeps the
// aspect ratio (vertical, horizontal as in Pixel Aspect Ratio x 100) inside w x h.
struct Rect {
    int X = 0, Y = 0, W = 0, H = 0;
};
Rect AspectRect(int w, int h, int vertical, int horizontal);

// Best fit zoom in percent: min(client / image) x 100 cut, limited to 5..500.
int BestFitZoom(int clientW, int clientH, int columns, int rows, int maxPct = 500);

// Mouse windowing of 8-bit images: bounds from the contrast angle and level, or from a width.
struct ByteWindow {
    int32_t Low = 0;
    int32_t High = 0;
    int32_t Angle = 128;
};
ByteWindow ByteWindowFromAngle(int angle, int level);
ByteWindow ByteWindowFromWidth(int width, int level);

}  // namespace varkon::view::render
