/*
 * Holds a device-independent bitmap in memory and converts it to and from QImage, the clipboard
 * and the plain bitmap record. Pixels lie in one buffer, bottom row first, with each row padded to
 * four bytes; the image type fixes the bits per pixel and whether a palette applies. Buffers are
 * set up in NewImage, which the assign methods go through, and FreeImage returns to the empty
 * state. For palette types a converter finds the nearest entry for a colour and must be rebuilt
 * with the palette. Multi-page loading keeps one graphic per page and copies the chosen one into
 * this object; transforms work on a finished graphic.
 */
#include "controls/imagekit/dib_graphic.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <mutex>

#include "imageio/tiff_writer.h"
#include "platform/numtext.h"

namespace varkon::imagekit {

namespace {

// The largest image the kit makes: far beyond any picture a user imports or prints, and small
// enough that a damaged header cannot make the program reserve its whole memory.
constexpr uint64_t kMaxImageBytes = uint64_t(1) << 30;
constexpr double kInchesPerMetre = 39.370078740157480317;

// Guards g_hook, which may be set and called from different threads.
std::mutex g_hookMutex;
TKitMessageHook g_hook;

TLogPalette makePalette(const std::vector<std::array<uint8_t, 3>>& rgb) {
    TLogPalette p;
    for (const auto& c : rgb) p.palPalEntry.push_back({c[0], c[1], c[2], 0});
    return p;
}

std::vector<std::array<uint8_t, 3>> standard16() {
    return {{0, 0, 0},      {0, 0, 170},     {0, 170, 0},     {0, 170, 170},   {170, 0, 0},    {170, 0, 170},
            {170, 85, 0},   {170, 170, 170}, {85, 85, 85},    {85, 85, 255},   {85, 255, 85},  {85, 255, 255},
            {255, 85, 85},  {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};
}

// The fixed 256-colour table: the 16 standard colours, a grey ramp, nine runs of 24 colours
// round the colour circle, black; three entries differ from the rule.
std::vector<std::array<uint8_t, 3>> table256() {
    // The parts add up to 256: 16 standard colours, 16 greys, 9 runs of 24 steps (216) and 8 black
    // entries. The index is what pixels store, so the order must not change.
    std::vector<std::array<uint8_t, 3>> t = standard16();
    for (int g : {0, 20, 32, 44, 56, 69, 81, 97, 113, 130, 146, 162, 182, 203, 227, 255}) {
        const auto v = static_cast<uint8_t>(g);
        t.push_back({v, v, v});
    }
    static const uint8_t runs[9][5] = {{0, 65, 125, 190, 255},  {125, 158, 190, 223, 255}, {182, 199, 219, 235, 255},
                                       {0, 28, 56, 85, 113},    {56, 69, 85, 97, 113},     {81, 89, 97, 105, 113},
                                       {0, 16, 32, 48, 65},     {32, 40, 48, 56, 65},      {44, 48, 52, 60, 65}};
    // Each step names the levels (0 = a .. 4 = e) of red, green and blue.
    static const uint8_t steps[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3},
                                         {4, 0, 2}, {4, 0, 1}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
                                         {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 4, 1},
                                         {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
    // Run 0 with step {1, 0, 4} gives red 65, green 0, blue 255 and lands at index 33, right after
    // the 32 entries above and the run's first step.
    for (const auto& run : runs)
        for (const auto& s : steps) t.push_back({run[s[0]], run[s[1]], run[s[2]]});
    for (int i = 0; i < 8; ++i) t.push_back({0, 0, 0});
    // These overwrite computed entries and so have to come after the loops. Index 30 was the grey
    // 227, index 85 (run 2, step 5) was {255, 182, 235} and index 96 (run 2, step 16) was {182,
    // 255, 182}.
    t[30] = {227, 179, 179};
    t[85] = {223, 182, 235};
    t[96] = {182, 223, 182};
    return t;
}

const std::array<TLogPalette, 5>& defaultPalettes() {
    // Built once, on first use; the language makes the initialisation of a local static
    // thread-safe. The position in the array is the image type's number, which DefaultPalette
    // relies on.
    static const std::array<TLogPalette, 5> palettes = [] {
        std::array<TLogPalette, 5> p;
        p[0] = makePalette({{0, 0, 0}, {255, 255, 255}});
        std::vector<std::array<uint8_t, 3>> g16, g256;
        // Steps of 17 spread 16 greys over the full range, since 15 * 17 = 255.
        for (int i = 0; i < 16; ++i) g16.push_back({uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17)});
        for (int i = 0; i < 256; ++i) g256.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
        p[1] = makePalette(g16);
        p[2] = makePalette(g256);
        p[3] = makePalette(standard16());
        p[4] = makePalette(table256());
        return p;
    }();
    return palettes;
}

uint32_t entryColour(const TPaletteEntry& e) { return (uint32_t(e.peRed) << 16) | (uint32_t(e.peGreen) << 8) | e.peBlue; }

int screenDotsPerInch(bool horizontal) {
    // Without a GUI application there is no screen to ask, so command-line use gets 96.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (const QScreen* s = QGuiApplication::primaryScreen()) {
            const double d = horizontal ? s->logicalDotsPerInchX() : s->logicalDotsPerInchY();
            if (d > 0 && d < 65536) return static_cast<int>(platform::delphiRound(d));
        }
    }
    return 96;
}

}  // namespace

// ---- small helpers ----

std::string ImageTypeName(uint8_t t) {
    static const char* const names[] = {"Black and white", "16 shades of gray", "256 shades of gray",
                                        "16 color",        "256 color",         "True color", ""};
    // The type number is the index into the table, here and in BitsPerPixelOf. A new type needs an
    // entry in both, and itWord has to stay the highest value or this check moves with it.
    if (t > itWord) throw EPravaneError("Unknown image type");
    return names[t];
}

int BitsPerPixelOf(uint8_t t) {
    static const int bits[] = {1, 4, 8, 4, 8, 24, 16};
    if (t > itWord) throw EPravaneError("Unknown image type");
    return bits[t];
}

const TLogPalette& DefaultPalette(uint8_t t) {
    if (t > itColor256) throw EPravaneError("Image type has no palette");
    return defaultPalettes()[t];
}

// Rounding both ways brings common values back unchanged: 96 dpi is 3779.5 pixels per metre,
// stored as 3780, and 3780 converts back to 96.01, so 96.
int32_t DotsPerInchToPelsPerMeter(int dpi) { return static_cast<int32_t>(platform::delphiRound(dpi * kInchesPerMetre)); }
int PelsPerMeterToDotsPerInch(int32_t ppm) { return static_cast<int>(platform::delphiRound(ppm / kInchesPerMetre)); }

void SetKitMessageHook(TKitMessageHook hook) {
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

void KitMessage(const std::string& message) {
    TKitMessageHook hook;
    {
        // The hook is copied under the lock and called after its release. A hook that itself calls
        // SetKitMessageHook or KitMessage would otherwise block on the mutex.
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook) hook(message);
}

void TProgressReporter::Report(int64_t start, int64_t current, int64_t end) {
    int p = 0;
    // An empty or reversed range reports 0 and avoids a division by zero. Otherwise start 100,
    // current 150, end 300 gives 50 * 100 / 200 = 25, and positions outside the range are clamped
    // to 0 or 100.
    if (end > start) {
        const int64_t v = (current - start) * 100 / (end - start);
        p = static_cast<int>(std::clamp<int64_t>(v, 0, 100));
    }
    Percent(p);
}

void TProgressReporter::Percent(int percent) {
    // Repeated values are dropped, so a loop may report on every row while the sink hears of
    // whole-percent changes alone.
    if (percent == last_) return;
    last_ = percent;
    if (sink_) sink_(percent);
}

// ---- palette matcher ----

TRgbToPaletteConverter::TRgbToPaletteConverter(const TLogPalette& palette) : palette_(palette), cache_(CacheSize) {}

// Searches the palette for the smallest squared distance in red, green and blue, behind a cache
// with one slot per remainder. Two colours with the same remainder push each other out, which
// costs time but does not change the result. An empty palette yields index 0.
int TRgbToPaletteConverter::NearestIndex(uint32_t colour) {
    colour &= 0xFFFFFF;
    Slot& slot = cache_[colour % CacheSize];
    // A negative index marks an unused slot. Without that test, a slot whose stored colour
    // happened to equal the one sought would return its unset index.
    if (slot.index >= 0 && slot.colour == colour) {
        ++hits_;
        return slot.index;
    }
    ++misses_;
    const int r = int(colour >> 16), g = int((colour >> 8) & 0xFF), b = int(colour & 0xFF);
    int best = 0;
    int bestDistance = -1;
    for (size_t i = 0; i < palette_.palPalEntry.size(); ++i) {
        const TPaletteEntry& e = palette_.palPalEntry[i];
        const int dr = r - e.peRed, dg = g - e.peGreen, db = b - e.peBlue;
        const int d = dr * dr + dg * dg + db * db;
        // The strict comparison lets the lowest index win when a palette holds the same colour
        // twice, so the eight black entries at the end of the 256-colour table lose to index 0.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    slot.colour = colour;
    slot.index = best;
    return best;
}

// ---- the graphic ----

TDibGraphic::TDibGraphic() : progress_([this](int p) {
    if (OnProgress) OnProgress(this, p);
}) {}

TDibGraphic::~TDibGraphic() {
    // The timer goes first, so that no page turn can be triggered while the pages are being
    // released.
    if (timer_) timer_->stop();
    pages_.clear();
    FreeImage();
}

// Leaves the graphic empty but usable. The image type and bit count keep their last values, so
// they say nothing about whether there is an image.
void TDibGraphic::FreeImage() {
    converter_.reset();
    bits_.clear();
    bits_.shrink_to_fit();
    palette_ = {};
    width_ = height_ = 0;
    rowBytes_ = 0;
    xPelsPerMeter_ = yPelsPerMeter_ = 0;
}

// Defaults for a graphic without a file format: it recognises no stream, counts one page, and
// loads and saves nothing. Appending throws instead, so the caller learns that the page was not
// written.
bool TDibGraphic::IsValidFormat(TStream&) { return false; }
int TDibGraphic::GetPageCount(TStream&) { return 1; }
void TDibGraphic::LoadPage(TStream&, int) {}
void TDibGraphic::SaveToStream(TStream&) {}

void TDibGraphic::AppendToStream(TStream&) {
    throw EPravaneError(ClassName() + " does not support appending pages");
}

// The old image is dropped first, so after a failure the graphic is empty rather than unchanged.
// For the same reason Palette must not point at this object's own palette, which is already
// cleared by the time it is read.
void TDibGraphic::NewImage(int Width, int Height, uint8_t ImageType, const TLogPalette* Palette,
                           uint16_t XDotsPerInch, uint16_t YDotsPerInch) {
    FreeImage();
    try {
        const int bits = BitsPerPixelOf(ImageType);
        if (Width < 1 || Height < 1) throw EOutOfResources();
        // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) /
        // 32 = 4 words, so 16 bytes. In 64 bits neither this nor the product with the height can
        // overflow for int sizes.
        const uint64_t rowBytes = ((uint64_t(Width) * bits + 31) / 32) * 4;
        if (rowBytes * uint64_t(Height) > kMaxImageBytes) throw EOutOfResources();
        TLogPalette palette;
        if (ImageType <= itColor256) {
            palette = Palette ? *Palette : DefaultPalette(ImageType);
            // Longer palettes are cut, as an 8-bit index cannot reach further. Shorter ones are
            // kept as they are, so a stored index may lie beyond the last entry; Pixel allows for
            // that.
            if (palette.palPalEntry.size() > 256) palette.palPalEntry.resize(256);
            palette.palVersion = 0x300;
        }
        try {
            bits_.assign(static_cast<size_t>(rowBytes * uint64_t(Height)), 0);
        } catch (const std::bad_alloc&) {
            throw EOutOfResources();
        }
        // The size is set after the buffer exists, so width and height do not describe memory that
        // could not be allocated.
        width_ = Width;
        height_ = Height;
        imageType_ = ImageType;
        bitCount_ = bits;
        rowBytes_ = static_cast<size_t>(rowBytes);
        // A resolution of 0 stands for "not known" and takes the screen's.
        xPelsPerMeter_ = DotsPerInchToPelsPerMeter(XDotsPerInch ? XDotsPerInch : screenDotsPerInch(true));
        yPelsPerMeter_ = DotsPerInchToPelsPerMeter(YDotsPerInch ? YDotsPerInch : screenDotsPerInch(false));
        palette_ = std::move(palette);
        // Made from the member and not from the local palette, which was moved from on the line
        // before.
        if (ImageType <= itColor256) converter_ = std::make_unique<TRgbToPaletteConverter>(palette_);
    } catch (...) {
        // Covers an unknown type, a bad size and failed memory alike: the graphic is left empty
        // and the caller still gets the exception.
        FreeImage();
        throw;
    }
}

uint16_t TDibGraphic::XDotsPerInch() const { return static_cast<uint16_t>(PelsPerMeterToDotsPerInch(xPelsPerMeter_)); }
uint16_t TDibGraphic::YDotsPerInch() const { return static_cast<uint16_t>(PelsPerMeterToDotsPerInch(yPelsPerMeter_)); }

void TDibGraphic::SetWidth(int) { throw EPravaneError("The size of the image changes only with a new image"); }
void TDibGraphic::SetHeight(int) { throw EPravaneError("The size of the image changes only with a new image"); }

uint8_t* TDibGraphic::ScanLine(int Row) {
    if (Row < 0 || Row >= height_) throw EPravaneError("Scan line out of range");
    // Row 0 is the top of the picture but the last row in memory: with a height of 3 it starts at
    // 2 * rowBytes_. An empty graphic has height 0, so the check above throws for every row.
    return bits_.data() + size_t(height_ - 1 - Row) * rowBytes_;
}

const uint8_t* TDibGraphic::ScanLine(int Row) const { return const_cast<TDibGraphic*>(this)->ScanLine(Row); }

int TDibGraphic::PixelIndex(int X, int Y) const {
    if (imageType_ == itTrueColor) throw EPravaneError("A true-colour image has no pixel indexes");
    if (X < 0 || X >= width_) throw EPravaneError("Pixel out of range");
    const uint8_t* row = ScanLine(Y);
    switch (bitCount_) {
        // The leftmost pixel sits in the highest bit: X = 10 is byte 1, bit 7 - 2 = 5. Four-bit
        // images likewise keep the even pixel in the upper half of the byte, and 16-bit values are
        // stored low byte first.
        case 1: return (row[X >> 3] >> (7 - (X & 7))) & 1;
        case 4: return (X & 1) ? (row[X >> 1] & 0x0F) : (row[X >> 1] >> 4);
        case 8: return row[X];
        default: return row[2 * X] | (row[2 * X + 1] << 8);
    }
}

// Writes the index without comparing it to the palette's length and keeps just the bits that fit:
// 300 in an 8-bit image is stored as 44. In the packed formats the mask preserves the neighbouring
// pixels of the byte.
void TDibGraphic::SetPixelIndex(int X, int Y, int Index) {
    if (imageType_ == itTrueColor) throw EPravaneError("A true-colour image has no pixel indexes");
    if (X < 0 || X >= width_) throw EPravaneError("Pixel out of range");
    uint8_t* row = ScanLine(Y);
    switch (bitCount_) {
        case 1: {
            const uint8_t mask = uint8_t(0x80 >> (X & 7));
            row[X >> 3] = (Index & 1) ? (row[X >> 3] | mask) : (row[X >> 3] & ~mask);
            break;
        }
        case 4: {
            uint8_t& b = row[X >> 1];
            b = (X & 1) ? uint8_t((b & 0xF0) | (Index & 0x0F)) : uint8_t((b & 0x0F) | ((Index & 0x0F) << 4));
            break;
        }
        case 8: row[X] = uint8_t(Index); break;
        default:
            row[2 * X] = uint8_t(Index);
            row[2 * X + 1] = uint8_t(Index >> 8);
    }
}

uint32_t TDibGraphic::Pixel(int X, int Y) const {
    if (imageType_ == itTrueColor) {
        if (X < 0 || X >= width_) throw EPravaneError("Pixel out of range");
        const uint8_t* p = ScanLine(Y) + 3 * X;
        // Stored as blue, green, red; returned as 0xRRGGBB.
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    const int index = PixelIndex(X, Y);
    // A 16-bit image returns its raw value here, not a colour. AssignTo therefore scales such
    // pixels itself.
    if (imageType_ == itWord) return uint32_t(index);
    if (size_t(index) >= palette_.palPalEntry.size()) return 0;
    return entryColour(palette_.palPalEntry[size_t(index)]);
}

void TDibGraphic::SetPixel(int X, int Y, uint32_t Colour) {
    if (imageType_ == itTrueColor) {
        if (X < 0 || X >= width_) throw EPravaneError("Pixel out of range");
        uint8_t* p = ScanLine(Y) + 3 * X;
        p[0] = uint8_t(Colour), p[1] = uint8_t(Colour >> 8), p[2] = uint8_t(Colour >> 16);
        return;
    }
    if (imageType_ == itWord) return SetPixelIndex(X, Y, int(Colour & 0xFFFF));
    // Checked before the nearest-colour search, because an empty graphic has no converter to call.
    // There the width is 0, so every position is refused at this line.
    if (X < 0 || X >= width_ || Y < 0 || Y >= height_) throw EPravaneError("Pixel out of range");
    SetPixelIndex(X, Y, converter_->NearestIndex(Colour));
}

// Copies the buffer alone and needs both graphics to agree in size and type. Assign sees to that
// by calling NewImage with the source's values first.
void TDibGraphic::CopyPixelsFrom(const TDibGraphic& s) { bits_ = s.bits_; }

void TDibGraphic::Assign(const TDibGraphic* Source) {
    // FreeImage below would wipe the source if it were this same object.
    if (Source == this) return;
    FreeImage();
    // Assigning null or an empty graphic is a way to clear this one.
    if (!Source || Source->Empty()) return;
    // The resolution of 1 is a placeholder that keeps NewImage from asking the screen. The exact
    // pixels per metre are copied next, without a rounding trip through dots per inch.
    NewImage(Source->width_, Source->height_, Source->imageType_,
             Source->imageType_ <= itColor256 ? &Source->palette_ : nullptr, 1, 1);
    xPelsPerMeter_ = Source->xPelsPerMeter_;
    yPelsPerMeter_ = Source->yPelsPerMeter_;
    CopyPixelsFrom(*Source);
    // The page list and the callbacks are not copied, which lets SetPageIndex assign one of this
    // object's own pages while the list stays intact.
    AnimationDelay = Source->AnimationDelay;
}

// The pixels keep their indexes, so the picture changes colour at once. The converter is made anew
// because its cached matches belong to the old palette.
void TDibGraphic::ReplacePalette(const TLogPalette& Palette) {
    palette_ = Palette;
    palette_.palVersion = 0x300;
    converter_ = std::make_unique<TRgbToPaletteConverter>(palette_);
}

void TDibGraphic::AssignBitmap(const imageio::DibBitmap& bm, int xppm, int yppm) {
    uint8_t type;
    switch (bm.bitsPerPixel) {
        case 1: type = itBlackWhite; break;
        case 4: type = itColor16; break;
        case 8: type = itColor256; break;
        case 16:
        case 24:
        case 32: type = itTrueColor; break;
        default: throw EPravaneError("Unsupported bit count");
    }
    // The copy loop below reads height rows of stride bytes without further checks, so a buffer
    // that is too short has to be refused here.
    if (bm.width <= 0 || bm.height <= 0 || bm.bits.size() < bm.stride() * size_t(bm.height))
        throw EPravaneError("GetDIB failed");
    auto dpi = [](int ppm) -> uint16_t {
        // Values that do not fit in 16 bits, or are negative, become 0, and NewImage then uses the
        // screen's resolution.
        const int d = PelsPerMeterToDotsPerInch(ppm);
        return (d > 65535 || d < 0) ? 0 : uint16_t(d);
    };
    TLogPalette palette;
    // The colour table is ordered blue, green, red, the palette red, green, blue, hence the
    // swapped indexes. If the table is empty, the default palette of the type is used.
    for (size_t i = 0; i < bm.colorTable.size() && i < 256; ++i)
        palette.palPalEntry.push_back({bm.colorTable[i][2], bm.colorTable[i][1], bm.colorTable[i][0], 0});
    const bool hasPalette = type <= itColor256 && !palette.palPalEntry.empty();
    NewImage(bm.width, bm.height, type, hasPalette ? &palette : nullptr, dpi(xppm), dpi(yppm));
    const size_t srcStride = bm.stride();
    for (int y = 0; y < bm.height; ++y) {
        const uint8_t* src = bm.bits.data() + size_t(y) * srcStride;  // both bottom-up
        uint8_t* dst = bits_.data() + size_t(y) * rowBytes_;
        if (bm.bitsPerPixel == 32) {
            // Drops the fourth byte of each pixel; the first three are already in the order stored
            // here.
            for (int x = 0; x < bm.width; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
        } else if (bm.bitsPerPixel == 16) {  // five bits each of red, green and blue
            for (int x = 0; x < bm.width; ++x) {
                const unsigned w = src[2 * x] | (src[2 * x + 1] << 8);
                // Scales 0..31 to 0..255 in whole numbers: 31 becomes 255 and 16 becomes 131.
                dst[3 * x] = uint8_t((w & 31) * 255 / 31);
                dst[3 * x + 1] = uint8_t(((w >> 5) & 31) * 255 / 31);
                dst[3 * x + 2] = uint8_t(((w >> 10) & 31) * 255 / 31);
            }
        } else {
            std::memcpy(dst, src, std::min(rowBytes_, srcStride));
        }
    }
}

void TDibGraphic::AssignImage(const QImage& image) {
    if (image.isNull()) throw EPravaneError("Invalid graphic format");
    imageio::DibBitmap bm;
    bm.width = image.width();
    bm.height = image.height();
    QImage src;
    if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
        bm.bitsPerPixel = 1;
        // Format_MonoLSB has the leftmost pixel in the lowest bit; converting it gives the bit
        // order that PixelIndex expects.
        src = image.convertToFormat(QImage::Format_Mono);
    } else if (image.format() == QImage::Format_Indexed8) {
        bm.bitsPerPixel = 8;
        src = image;
    } else {
        bm.bitsPerPixel = 24;
        // Whatever is neither mono nor indexed, greyscale images included, becomes 24-bit colour,
        // and an alpha channel is lost.
        src = image.convertToFormat(QImage::Format_RGB888);
    }
    for (QRgb c : src.colorTable())
        bm.colorTable.push_back({uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c)), 0});
    const size_t stride = bm.stride();
    const size_t copy = std::min(stride, size_t(src.bytesPerLine()));
    bm.bits.assign(stride * size_t(bm.height), 0);
    for (int y = 0; y < bm.height; ++y) {
        // QImage rows run from the top down, so they are written in reverse to fit the bottom-up
        // buffer.
        uint8_t* dst = bm.bits.data() + size_t(bm.height - 1 - y) * stride;
        std::memcpy(dst, src.constScanLine(y), copy);
        // RGB888 holds red first, this buffer blue first.
        if (bm.bitsPerPixel == 24)
            for (int x = 0; x < bm.width; ++x) std::swap(dst[3 * x], dst[3 * x + 2]);
    }
    // The resolution is taken from the caller's image, not from the converted copy.
    AssignBitmap(bm, image.dotsPerMeterX(), image.dotsPerMeterY());
}

void TDibGraphic::AssignTo(imageio::DibBitmap& d) const {
    d = {};
    if (Empty()) return;
    d.width = width_;
    d.height = height_;
    d.bitsPerPixel = 24;
    const size_t stride = d.stride();
    d.bits.assign(stride * size_t(height_), 0);
    for (int y = 0; y < height_; ++y) {
        uint8_t* dst = d.bits.data() + size_t(height_ - 1 - y) * stride;
        for (int x = 0; x < width_; ++x) {
            // Keeps the high byte of a 16-bit value as grey: 0x1234 gives 0x12, and multiplying by
            // 0x010101 repeats it in all three channels as 0x121212.
            const uint32_t c = imageType_ == itWord ? uint32_t(PixelIndex(x, y) >> 8) * 0x010101u : Pixel(x, y);
            dst[3 * x] = uint8_t(c), dst[3 * x + 1] = uint8_t(c >> 8), dst[3 * x + 2] = uint8_t(c >> 16);
        }
    }
}

QImage TDibGraphic::ToImage() const {
    if (Empty()) return {};
    QImage img;
    if (imageType_ == itTrueColor) {
        img = QImage(width_, height_, QImage::Format_RGB888);
        for (int y = 0; y < height_; ++y) {
            const uint8_t* s = ScanLine(y);
            uint8_t* d = img.scanLine(y);
            for (int x = 0; x < width_; ++x) d[3 * x] = s[3 * x + 2], d[3 * x + 1] = s[3 * x + 1], d[3 * x + 2] = s[3 * x];
        }
    } else if (imageType_ == itWord) {
        img = QImage(width_, height_, QImage::Format_Grayscale16);
        for (int y = 0; y < height_; ++y) std::memcpy(img.scanLine(y), ScanLine(y), size_t(width_) * 2);
    } else {
        img = QImage(width_, height_, QImage::Format_Indexed8);
        QList<QRgb> table;
        // Filled up to 256 with black, so an index beyond a short palette is drawn in the same
        // colour that Pixel returns for it.
        for (const auto& e : palette_.palPalEntry) table.push_back(qRgb(e.peRed, e.peGreen, e.peBlue));
        while (table.size() < 256) table.push_back(qRgb(0, 0, 0));
        img.setColorTable(table);
        for (int y = 0; y < height_; ++y) {
            uint8_t* d = img.scanLine(y);
            for (int x = 0; x < width_; ++x) d[x] = uint8_t(PixelIndex(x, y));
        }
    }
    img.setDotsPerMeterX(xPelsPerMeter_);
    img.setDotsPerMeterY(yPelsPerMeter_);
    return img;
}

void TDibGraphic::Draw(QPainter& canvas, const QRect& rect) {
    if (!Empty()) {
        const bool smooth = canvas.testRenderHint(QPainter::SmoothPixmapTransform);
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, false);  // colour on colour: rows are dropped, not mixed
        canvas.drawImage(rect, ToImage());
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    }
    // Called for an empty graphic too, after any drawing, so the handler can add to what is on the
    // canvas.
    if (OnDraw) OnDraw(this);
}

// Lets the callback draw on a 32-bit copy and writes back the pixels that differ. In palette
// images each changed pixel takes the nearest palette entry, so smoothed edges end up in the
// colours that exist there.
void TDibGraphic::Paint(const std::function<void(QPainter&)>& paint) {
    if (Empty()) throw EPravaneError("There is no image to paint on");
    if (imageType_ == itWord) throw EPravaneError("A 16-bit image has no canvas");
    const QImage before = ToImage().convertToFormat(QImage::Format_RGB32);
    QImage after = before;
    {
        // The inner scope ends the painter before the result is read; drawing has to be finished
        // by then.
        QPainter p(&after);
        paint(p);
    }
    for (int y = 0; y < height_; ++y) {
        const auto* b = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* a = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < width_; ++x)
            if (a[x] != b[x]) SetPixel(x, y, a[x] & 0xFFFFFF);  // untouched pixels keep their index
    }
}

void TDibGraphic::LoadFromClipboard() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) throw EPravaneError("No clipboard");
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) throw EPravaneError("Invalid graphic format");
    AssignImage(image);
}

void TDibGraphic::SaveToClipboard() const {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) throw EPravaneError("No clipboard");
    if (Empty()) throw EPravaneError("CopyBitmap: CreateBitmap failed");
    const QImage image = ToImage();
    QGuiApplication::clipboard()->setImage(
        image.convertToFormat(imageType_ == itBlackWhite ? QImage::Format_Mono : QImage::Format_RGB32));
}

void TDibGraphic::LoadFromFile(const std::string& FileName) {
    TFileStream s(FileName, TFileStream::fmOpenRead);
    LoadFromStream(s);
}

void TDibGraphic::SaveToFile(const std::string& FileName) {
    TFileStream s(FileName, TFileStream::fmCreate);
    SaveToStream(s);
}

void TDibGraphic::LoadFromStream(TStream& Stream) {
    const bool wasAnimating = animate_;
    SetAnimate(false);
    struct Restore {
        TDibGraphic* g;
        bool on;
        // Runs on every way out, exceptions included. On success the new pages are in place by
        // then, so a graphic that was animating carries on with them.
        ~Restore() { g->SetAnimate(on); }
    } restore{this, wasAnimating};
    pages_.clear();
    // No page is current now. Otherwise SetPageIndex(1) below would return early when page 1 had
    // been showing before, and the old picture would remain.
    currentPage_ = -1;
    const uint64_t start = Stream.Position();
    int count = 1;
    if (LoadAllPages) {
        count = GetPageCount(Stream);
        if (count == 1) LoadAllPages = false;
        // Counting the pages moves the stream, so it is put back to where the image begins. That
        // need not be 0: an image may lie inside a larger stream, and each page below starts from
        // the same place.
        Stream.SetPosition(start);
    }
    if (LoadAllPages) {
        // Collected in a local list, so an error on a later page leaves pages_ empty instead of
        // half filled.
        std::vector<std::unique_ptr<TDibGraphic>> pages;
        for (int page = 1; page <= count; ++page) {
            auto g = NewOfSameClass();
            Stream.SetPosition(start);
            g->LoadPage(Stream, page);
            pages.push_back(std::move(g));
        }
        pages_ = std::move(pages);
        SetPageIndex(1);
    } else {
        LoadPage(Stream, PageToLoad);
    }
}

void TDibGraphic::SetPageIndex(int Page) {
    if (Page == currentPage_) return;
    if (Page < 1 || Page > PageCount()) throw EPravaneError("Page index out of range");
    // The page is copied into this object, so painting on it or transforming it does not alter the
    // stored page.
    Assign(pages_[size_t(Page - 1)].get());
    if (OnChange) OnChange(this);
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    currentPage_ = Page;
}

void TDibGraphic::NextPage() {
    if (pages_.empty()) return;
    // Pages count from 1. After the last page, or when none is current, it starts again at page 1.
    SetPageIndex(currentPage_ >= PageCount() || currentPage_ < 1 ? 1 : currentPage_ + 1);
}

void TDibGraphic::SetAnimate(bool On) {
    // The wish is remembered even when there are no pages to turn yet; LoadFromStream reads it and
    // applies it again after loading.
    animate_ = On;
    if (!On) {
        if (timer_) timer_->stop();
        return;
    }
    if (pages_.empty() || !QCoreApplication::instance()) return;
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        QObject::connect(timer_.get(), &QTimer::timeout, [this] {
            try {
                NextPage();
            } catch (const std::exception& e) {
                KitMessage(e.what());  // nothing may leave through the event loop
            }
        });
    }
    // At least 1 ms, since an interval of 0 would fire on every pass of the event loop.
    timer_->start(std::max(1, AnimationDelay));
}

void TDibGraphic::Progress(int64_t start, int64_t current, int64_t end) { progress_.Report(start, current, end); }
void TDibGraphic::ProgressPercent(int percent) { progress_.Percent(percent); }
void TDibGraphic::ResetProgress() { progress_.Reset(); }

// ---- transforms ----

void TImageTransform::Apply(TDibGraphic& Graphic) {
    TDibGraphic result;
    ApplyOnDest(Graphic, result);
    Graphic.Assign(&result);
}

void TImageTransform::ApplyOnDest(const TDibGraphic&, TDibGraphic&) {
    throw EPravaneError("The transform does not support this image");
}

void TNegativeTransform::Report(int64_t start, int64_t current, int64_t end) {
    int p = 0;
    if (end > start) p = int(std::clamp<int64_t>((current - start) * 100 / (end - start), 0, 100));
    if (p == last_) return;
    last_ = p;
    if (OnProgress) OnProgress(this, p);
}

void TNegativeTransform::Apply(TDibGraphic& g) {
    // Forgets the last run's value, so a second use of the same transform reports 0 again.
    last_ = -1;
    Report(0, 0, 1);
    const int h = g.Height();
    switch (g.ImageType()) {
        case itBlackWhite:
        case itGray16:
        case itGray256:
            for (int y = 0; y < h; ++y) {
                uint8_t* row = g.ScanLine(y);
                // In a grey ramp the inverted index is the mirrored grey: in 16 shades index 3
                // (51) becomes 12 (204). Whole bytes are flipped, so packed pixels need no
                // unpacking; the padding at the row's end flips with them but holds no pixels.
                for (size_t i = 0; i < g.RowBytes(); ++i) row[i] = uint8_t(~row[i]);
                Report(0, y + 1, h);
            }
            break;
        case itTrueColor:
            for (int y = 0; y < h; ++y) {
                uint8_t* row = g.ScanLine(y);
                for (int i = 0; i < 3 * g.Width(); ++i) row[i] = uint8_t(~row[i]);  // c xor FFFFFF
                Report(0, y + 1, h);
            }
            break;
        case itColor16:
        case itColor256: {
            if (g.Empty()) break;
            // Works on a copy and changes the colours, not the pixels. ReplacePalette then also
            // renews the converter, which would otherwise go on matching against the old colours.
            TLogPalette p = g.Palette();
            for (auto& e : p.palPalEntry) e.peRed = uint8_t(~e.peRed), e.peGreen = uint8_t(~e.peGreen), e.peBlue = uint8_t(~e.peBlue);
            g.ReplacePalette(p);
            break;
        }
        default: break;
    }
    Report(0, 1, 1);
}

void TNegativeTransform::ApplyOnDest(const TDibGraphic& Source, TDibGraphic& Destination) {
    // Copies first and then inverts in place, the reverse of the base class, where Apply is built
    // on ApplyOnDest. The source stays as it was.
    Destination.Assign(&Source);
    Apply(Destination);
}

}  // namespace varkon::imagekit
