#pragma once
// The common base of the image-format kit: one image held as a device-independent bitmap (rows
// bottom-up, each padded to 32 bits) in one of seven pixel formats, with its palette, resolution,
// pixel access, drawing, clipboard exchange and optional multi-page loading with page cycling.
// The file formats derive from it (TIFF and JPEG graphics).
//
// Colours are exchanged as 24-bit numbers hex RRGGBB (red in bits 16 to 23).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "controls/imagekit/kit_stream.h"

class QImage;
class QPainter;
class QRect;
class QTimer;

namespace varkon::imageio {
struct DibBitmap;
}

namespace varkon::imagekit {

// The kit's own refusals.
class EPravaneError : public std::runtime_error {
public:
    explicit EPravaneError(const std::string& message = {}) : std::runtime_error(message) {}
};
// A TIFF file that cannot be read or written.
class ETiffError : public std::runtime_error {
public:
    explicit ETiffError(const std::string& message) : std::runtime_error(message) {}
};
// A JPEG file that cannot be read or written. detail holds the library's own message, if any.
class EJpegError : public std::runtime_error {
public:
    explicit EJpegError(const std::string& message, std::string detail = {})
        : std::runtime_error(message), Detail(std::move(detail)) {}
    std::string Detail;
};
// No room for the image.
class EOutOfResources : public std::runtime_error {
public:
    explicit EOutOfResources(const std::string& message = "Out of resources") : std::runtime_error(message) {}
};

// Image types.
enum : uint8_t {
    itBlackWhite = 0,  // 1 bit, 2 entries
    itGray16 = 1,      // 4 bits, 16 greys
    itGray256 = 2,     // 8 bits, 256 greys
    itColor16 = 3,     // 4 bits, 16 colours
    itColor256 = 4,    // 8 bits, 256 colours
    itTrueColor = 5,   // 24 bits stored blue, green, red
    itWord = 6,        // 16 bits, one word per pixel, no palette
};

// "Black and white", "16 shades of gray", ..., "" for type 6; throws EPravaneError for others.
std::string ImageTypeName(uint8_t imageType);
int BitsPerPixelOf(uint8_t imageType);  // throws EPravaneError for an unknown type

struct TPaletteEntry {
    uint8_t peRed = 0, peGreen = 0, peBlue = 0, peFlags = 0;
    bool operator==(const TPaletteEntry&) const = default;
};
// A logical palette: version hex 300 and up to 256 entries.
struct TLogPalette {
    uint16_t palVersion = 0x300;
    std::vector<TPaletteEntry> palPalEntry;
    bool operator==(const TLogPalette&) const = default;
};

// The default palette of types 0 to 4 (the kit makes them once); throws for other types.
const TLogPalette& DefaultPalette(uint8_t imageType);

// Finds the palette entry nearest to a colour, with a cache of the last answers.
class TRgbToPaletteConverter {
public:
    static constexpr int CacheSize = 1020;
    explicit TRgbToPaletteConverter(const TLogPalette& palette);
    // The index of the first entry at the smallest squared distance (dr² + dg² + db²).
    int NearestIndex(uint32_t colour);
    uint64_t Hits() const { return hits_; }
    uint64_t Misses() const { return misses_; }

private:
    struct Slot {
        uint32_t colour = 0;
        int index = -1;
    };
    const TLogPalette& palette_;
    std::vector<Slot> cache_;
    uint64_t hits_ = 0, misses_ = 0;
};

// Reports a percentage only when it changes: (current - start) x 100 / (end - start), limited
// to 0..100, and 0 when end does not exceed start.
class TProgressReporter {
public:
    explicit TProgressReporter(std::function<void(int)> sink) : sink_(std::move(sink)) {}
    void Report(int64_t start, int64_t current, int64_t end);
    void Percent(int percent);
    int Last() const { return last_; }
    void Reset() { last_ = -1; }

private:
    std::function<void(int)> sink_;
    int last_ = -1;
};

// Where the kit's libraries send their messages (warnings, the text of an error). The program
// shows them; unset, they are dropped.
using TKitMessageHook = std::function<void(const std::string& message)>;
void SetKitMessageHook(TKitMessageHook hook);
void KitMessage(const std::string& message);

class TDibGraphic;
using TProgressEvent = std::function<void(TDibGraphic* Sender, int Percent)>;
using TNotifyEvent = std::function<void(TDibGraphic* Sender)>;

class TDibGraphic {
public:
    TDibGraphic();
    virtual ~TDibGraphic();
    TDibGraphic(const TDibGraphic&) = delete;
    TDibGraphic& operator=(const TDibGraphic&) = delete;

    // A new object of the same class (used for the pages of a multi-page load).
    virtual std::unique_ptr<TDibGraphic> NewOfSameClass() const { return std::make_unique<TDibGraphic>(); }
    virtual std::string ClassName() const { return "TDibGraphic"; }

    // Signature test; the stream's position is kept. False here.
    virtual bool IsValidFormat(TStream& Stream);
    virtual int GetPageCount(TStream& Stream);
    virtual void LoadPage(TStream& Stream, int Page);
    // Refused here (EPravaneError naming the class).
    virtual void AppendToStream(TStream& Stream);
    // Discards the current image and makes a new one. Resolution 0 means the screen's.
    virtual void NewImage(int Width, int Height, uint8_t ImageType, const TLogPalette* Palette,
                          uint16_t XDotsPerInch, uint16_t YDotsPerInch);
    virtual void LoadFromStream(TStream& Stream);
    virtual void SaveToStream(TStream& Stream);  // writes nothing here
    void LoadFromFile(const std::string& FileName);
    void SaveToFile(const std::string& FileName);

    // Copies another graphic (nullptr: becomes empty).
    virtual void Assign(const TDibGraphic* Source);
    // Takes the bits of a bitmap: 1, 4, 8 and 24 bits give types 0, 3, 4 and 5; 16 and 32 bits
    // become 24; any other depth is refused with "Unsupported bit count".
    void AssignBitmap(const imageio::DibBitmap& Bitmap, int XPixelsPerMetre = 0, int YPixelsPerMetre = 0);
    // A Qt image: its depth and colour table are taken the same way; other formats are drawn
    // into a true-colour image.
    void AssignImage(const QImage& Image);
    // A 24-bit bitmap of the same size painted by Draw.
    void AssignTo(imageio::DibBitmap& Destination) const;
    QImage ToImage() const;
    // Clipboard exchange: only a bitmap is taken; the copy is monochrome for type 0, otherwise
    // a true-colour bitmap.
    void LoadFromClipboard();
    void SaveToClipboard() const;

    // The image's canvas: paint runs on a true-colour copy and every pixel it changed is written
    // back (palette images through the nearest-colour matcher). Refused for 16-bit images.
    void Paint(const std::function<void(QPainter& Canvas)>& paint);

    // Stretches the whole image into the rectangle, then raises OnDraw.
    void Draw(QPainter& Canvas, const QRect& Rect);

    bool Empty() const { return bits_.empty(); }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetWidth(int);   // refused: sizes change only through NewImage
    void SetHeight(int);  // refused
    uint8_t ImageType() const { return imageType_; }
    int BitsPerPixel() const { return bitCount_; }
    size_t RowBytes() const { return rowBytes_; }
    const TLogPalette& Palette() const { return palette_; }
    uint16_t XDotsPerInch() const;
    uint16_t YDotsPerInch() const;
    int32_t XPelsPerMeter() const { return xPelsPerMeter_; }
    int32_t YPelsPerMeter() const { return yPelsPerMeter_; }
    // Row Row of the picture, row 0 being the top row.
    uint8_t* ScanLine(int Row);
    const uint8_t* ScanLine(int Row) const;
    // The stored bits, bottom row first.
    const std::vector<uint8_t>& Bits() const { return bits_; }

    uint32_t Pixel(int X, int Y) const;
    void SetPixel(int X, int Y, uint32_t Colour);
    int PixelIndex(int X, int Y) const;  // refused for true colour
    void SetPixelIndex(int X, int Y, int Index);
    TRgbToPaletteConverter* Converter() { return converter_.get(); }

    // Pages.
    bool LoadAllPages = false;
    int PageToLoad = 1;
    int PageIndex() const { return currentPage_; }
    void SetPageIndex(int Page);
    int PageCount() const { return static_cast<int>(pages_.size()); }
    bool Animate() const { return animate_; }
    void SetAnimate(bool On);
    int AnimationDelay = 200;

    TProgressEvent OnProgress;
    TNotifyEvent OnDraw;
    // The picture's change notice (a page shown, an image replaced).
    TNotifyEvent OnChange;

protected:
    void Progress(int64_t start, int64_t current, int64_t end);
    void ProgressPercent(int percent);
    void ResetProgress();
    // Rebuilds the image with another palette, keeping the bits (the negative of palette images).
    void ReplacePalette(const TLogPalette& Palette);
    friend class TNegativeTransform;
    std::vector<uint8_t>& MutableBits() { return bits_; }

private:
    void FreeImage();
    void CopyPixelsFrom(const TDibGraphic& Source);
    void NextPage();

    int width_ = 0, height_ = 0;
    uint8_t imageType_ = itTrueColor;
    int bitCount_ = 24;
    size_t rowBytes_ = 0;
    int32_t xPelsPerMeter_ = 0, yPelsPerMeter_ = 0;
    std::vector<uint8_t> bits_;
    TLogPalette palette_;
    std::unique_ptr<TRgbToPaletteConverter> converter_;
    std::vector<std::unique_ptr<TDibGraphic>> pages_;
    int currentPage_ = -1;
    bool animate_ = false;
    std::unique_ptr<QTimer> timer_;
    TProgressReporter progress_;
};

class TImageTransform {
public:
    virtual ~TImageTransform() = default;
    // Runs ApplyOnDest from the graphic into a temporary graphic and assigns the result back.
    virtual void Apply(TDibGraphic& Graphic);
    // Refused here.
    virtual void ApplyOnDest(const TDibGraphic& Source, TDibGraphic& Destination);
};

// Greys and black and white invert their bytes, true colour its colours, palette colours their
// palette; 16-bit images stay as they are.
class TNegativeTransform : public TImageTransform {
public:
    void Apply(TDibGraphic& Graphic) override;
    void ApplyOnDest(const TDibGraphic& Source, TDibGraphic& Destination) override;
    std::function<void(TNegativeTransform* Sender, int Percent)> OnProgress;
    int LastPercent() const { return last_; }

private:
    void Report(int64_t start, int64_t current, int64_t end);
    int last_ = -1;
};

// Pixels per metre from dots per inch and back, rounded half to even.
int32_t DotsPerInchToPelsPerMeter(int dpi);
int PelsPerMeterToDotsPerInch(int32_t ppm);

}  // namespace varkon::imagekit
