#pragma once
// The state and the work of one image view without its widget: loading files, frames and
// stacks, choosing the window, normalising the pixel values and rendering them into a picture
// (8-bit indices with a colour table, or RGB bytes). The widget holds one engine, hands it its
// client size and shows the picture it makes.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dicom/header_tree.h"
#include "imageio/dicomdata.h"
#include "view/render/frame_reader.h"
#include "view/render/pixels.h"

namespace varkon::view::render {

// What the view shows: indices with a 256-entry colour table (Bits 8) or R, G, B bytes
// (Bits 24); Bits 0 when there is no picture. Error: the load failed and the error drawing
// stands in for the picture.
struct Picture {
    int Width = 0;
    int Height = 0;
    int Bits = 0;
    RawVector<uint8_t> Data;  // sized without clearing: whoever sizes it fills it
    Palette Colors{};
    // Changes whenever Data changes; a change of the colour table alone keeps it, so the widget
    // can swap the table of the picture it already holds.
    uint64_t DataVersion = 0;
    bool Error = false;
    std::string ErrorText;
    // Why the load failed, when known (shown under ErrorText), and whether it failed because the
    // file's form (its compression, its colour depth) is one this program does not show.
    std::string ErrorReason;
    // The reader's cause behind ErrorReason, for a widget that words it in the person's language.
    imageio::ReadCause Cause = imageio::ReadCause::None;
    std::vector<std::string> CauseArgs;  // the values the cause's sentence names
    // What an object without pixels is (NoImage), said in ErrorText in its place, for a widget
    // that words it in the person's language; None for a picture that could not be read.
    enum class NoImage { None, KeyObjectSelection, StructuredReport, PresentationState, Pdf, Waveform };
    NoImage NoImageKind = NoImage::None;
    bool Unsupported = false;
    // Where the frame lies in a picture corrected for non-square pixels (the rest is black);
    // empty (W 0) when the frame fills the picture.
    Rect Placed{0, 0, 0, 0};
};

struct StackSlot {
    int32_t ImageStart = 0;
    int32_t WindowCenter = 0;
    int32_t WindowWidth = 0;
    int32_t PixelDataLength = 0;
};

class ViewEngine {
public:
    ViewEngine();
    ~ViewEngine();
    ViewEngine(const ViewEngine&) = delete;
    ViewEngine& operator=(const ViewEngine&) = delete;

    // ---- hooks filled by the widget (or a test)
    imageio::Notifier Message;                  // texts for the user
    std::function<void()> FilenameChanged;       // fires once per load whose frame name changed
    // Reads an ordinary picture (".JPG", ".BMP") into 24-bit RGB; false when it cannot.
    std::function<bool(const std::string&, Picture&)> LoadPicture;
    // Lossy JPEG of more than 8 bits (empty: such frames fail to decode).
    ExtendedJpegDecoder DecodeExtendedJpeg;
    // The opened file of a folder stack is shown; the folder is scanned next.
    std::function<void()> FrameShown;

    // ---- the client area the best fit works on
    int ClientWidth = 200;
    int ClientHeight = 200;

    // ---- loading
    // Writing DCMfilename: an empty name empties the view; "a*b*c" loads a stack; "name#FRMn"
    // loads frame n. Names of HTML pages are the widget's business and never reach here.
    void SetFileName(const std::string& value);
    // Reads one file; false only when the file does not exist.
    bool LoadImageFile(const std::string& fileName);
    // Shows frame 1 of a headerless pixel file laid out as `layout` says (size, frames, start,
    // byte order, bits, samples, planar configuration, raw flag); the rest of the record takes
    // its defaults and the window its full range. False when the layout has no size.
    bool LoadRawFile(const std::string& fileName, const imageio::DICOMdata& layout);
    void DisplayFrame(bool reload, bool rawOnly, int frame);
    void Rerender();
    // Reads and renders the current frame again even when nothing that selects it changed (the
    // frame is marked as none first, so the render cannot be skipped).
    void RedisplayFrame();
    void Unload(int value);
    void FreePixelBuffers();

    // ---- read back
    const std::string& LoadedFileName() const { return loadedFileName_; }
    std::string FilenameWithFrameSuffix() const;
    int ZDim() const;
    bool ImageLoaded() const { return imageLoaded_; }
    bool Failed() const { return picture_.Error; }
    const imageio::DICOMdata& DicomInfo() const { return info_; }
    imageio::DICOMdata& DicomInfoRef() { return info_; }
    const std::string& HeaderString() const { return headerText_; }
    dicom::TdcmHdrObj& HeaderObject() { return *header_; }
    const Picture& Shown() const { return picture_; }
    const std::vector<std::string>& StackFiles() const { return stackFiles_; }
    int ListedCount() const { return listedCount_; }
    int UsableCount() const { return usableCount_; }
    bool ExplicitStack() const { return explicitStack_; }
    int DisplayColumns() const { return displayCols_; }
    int DisplayRows() const { return displayRows_; }
    int ValueOffset() const { return valueOffset_; }
    const Rescale& CurrentRescale() const { return rescale_; }
    int PaletteCount() const { return paletteCount_; }
    const ColorTable& Colors() const { return lut_; }
    // The colours of a palette image's indices as its file gives them, once its first frame is
    // shown; null for any other image.
    const imageio::PaletteLut* PaletteColours() const { return hasPaletteLut_ ? &paletteLut_ : nullptr; }
    std::array<double, 2> WindowOffsets() const { return {widthOffset_, centerOffset_}; }
    // The value range in display units (a rescale may take it far beyond 32 bits).
    int64_t RangeMin() const { return rangeMin_; }
    int64_t RangeMax() const { return rangeMax_; }
    const FrameBuffers& Buffers() const { return buf_; }
    // The current frame's pixels, for filters that work on them before the next Rerender.
    FrameBuffers& MutableBuffers() { return buf_; }
    // The value under a pixel of what is shown: 16-bit data in display units, 8-bit data its
    // byte, colour data the green byte; outside the picture 0.
    int PixelValueAt(int column, int row) const;

    // ---- published state (the widget's properties forward to these)
    int Slice() const { return currentFrame_; }
    void SetSlice(int value);
    double WinCenter = 0;
    double WinWidth = 0;
    double CustomCenter = kNoWindow;
    double CustomWidth = kNoWindow;
    bool UseRecommendedContrast = true;
    bool UseLastWindow = false;
    bool LoadWithCustomWindow = false;
    bool Autcontrast = false;
    bool UseVoiLut = false;
    bool ShowBitmapOverlay = true;
    int ZoomPct = 50;
    // The highest zoom. A page for paper is laid out in the printer's pixels, many times the
    // screen's: there a small image must still fill its cell as the preview shows it.
    int MaxZoomPct = 500;
    bool BestFitZoom = true;
    bool SmoothOn = true;
    bool FlipRight = false;
    bool FlipDown = false;
    double RotationAngle = 0;
    bool LoadMultipleFiles = false;

    void SetWinCenter(double c);
    void SetWinWidth(double w);
    void SetCustomCenter(double c);
    void SetCustomWidth(double w);
    void SetUseLastWindow(bool v);
    void SetUseRecommendedContrast(bool v);
    int ColorScheme() const { return colorScheme_; }
    void SetColorScheme(int scheme);
    void SetZoomPct(int pct);
    void SetBestFitZoom(bool v);
    void SetSmoothOn(bool v);
    void SetFlipRight(bool v);
    void SetFlipDown(bool v);
    void SetRotationAngle(double a);
    void SetLoadMultipleFiles(bool v);
    void SetMosaic(int tilesDown, int tilesAcross);
    int MosaicAcross() const { return mosaicAcross_; }
    int MosaicDown() const { return mosaicDown_; }
    // Mouse windowing of 8-bit and colour images.
    void ApplyByteWindow(bool rerender, int width);
    int ByteLevel = 128;
    int ByteContrastAngle = 128;

private:
    bool readHeader(std::string& fileName, imageio::DICOMdata& info, std::string* headerText, bool& recognised);
    void takeFrameTable();
    void buildFolderStack();
    // text: a message of its own (given to Message); unsupported: see Picture::Unsupported.
    void failLoad(const std::string& text, bool unsupported = false);
    // The same for a refusal of a known cause: its English sentence, and the cause kept for words.
    void failFor(imageio::ReadCause cause, std::vector<std::string> args = {}, bool unsupported = false);
    bool readOneFrame(const std::string& file, imageio::DICOMdata& info, int frame, FrameBuffers& out, bool slot,
                      const StackSlot& s, std::string& error);
    void process16(FrameBuffers& b, double W);
    void process8(FrameBuffers& b, double W);
    bool takePalette();
    void processColor(FrameBuffers& b);
    void normalise16(RawVector<int16_t>& v, imageio::DICOMdata& info);
    bool assembleMosaic(double& W, double& C);
    void orient();
    void render();
    void orientationChange(int which, double angle);
    void restoreReadSize();

    std::unique_ptr<dicom::TdcmHdrObj> header_;
    imageio::DICOMdata info_;
    imageio::ReaderTables tables_;
    std::string headerText_;
    std::string headerNotice_;  // the header reader's last message of the current load
    imageio::ReadCause headerCause_ = imageio::ReadCause::None;  // and the cause the reader gave
    std::vector<std::string> headerCauseArgs_;
    std::string loadedFileName_;
    std::string folderPath_;
    bool imageLoaded_ = false;
    bool loading_ = false;
    bool isPicture_ = false;
    int currentFrame_ = 0;

    std::vector<std::string> stackFiles_;
    std::vector<StackSlot> slots_;
    bool explicitStack_ = false;
    int listedCount_ = 0;
    int usableCount_ = 0;
    int folderIndex_ = -1;
    FrameTable frameTable_;

    FrameBuffers buf_;
    ColorTable lut_;
    int paletteCount_ = 0;
    imageio::PaletteLut paletteLut_;
    bool hasPaletteLut_ = false;
    bool palette16_ = false;  // the 16-bit frame is shown through paletteLut_
    int colorScheme_ = 1;
    int userColorScheme_ = 1;
    int displayCols_ = 0;
    int displayRows_ = 0;
    int readCols_ = 0;
    int readRows_ = 0;
    int64_t rangeMin_ = 0, rangeMax_ = 0, rangeWidth_ = 0, rangeMiddle_ = 0;
    int64_t winLow_ = 0, winHigh_ = 0;
    Rescale rescale_;
    int valueOffset_ = 0;
    double widthOffset_ = 0, centerOffset_ = 0;
    std::string lastSeriesUID_;
    int lastSamples_ = 0;
    int mosaicDown_ = 1, mosaicAcross_ = 1, mosaicFirst_ = 1, mosaicLast_ = 1;
    bool windowed8_ = false;
    Picture picture_;
    Picture pictureSource_;
    RawVector<uint8_t> spare_;       // the memory of the picture before last, reused
    RawVector<uint8_t> full_;        // the frame at its own size before it is resampled
    RawVector<int16_t> spare16_;     // the 16-bit buffer of the file before, reused by the next
    std::vector<uint8_t> mapLut_;    // the window's table of the values the buffer holds
    int bufMin_ = 0, bufMax_ = 0;    // smallest and largest value of the 16-bit buffer  // a loaded ordinary picture, kept for zoom changes
    uint64_t version_ = 0;
};

}  // namespace varkon::view::render
