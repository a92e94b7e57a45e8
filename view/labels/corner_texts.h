#pragma once
// The texts around an image: the nineteen corner and middle slots with their default texts, the
// template records that rewrite them, the small template language (alternatives, conditions,
// macros and tag references), the orientation letters and the label layout. Widget-free: the
// view hands in what it holds and places the labels with the numbers given back.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imageio/dicomdata.h"

namespace varkon::dicom {
class TdcmHdrObj;
}

namespace varkon::view::labels {

constexpr int kSlotCount = 19;

// Slot order: left top 1-4, right top 1-4, left bottom 1-4, right bottom 1-4, middle top,
// middle bottom 1-2 (the order of the template record's strings and of the view's labels).
enum Slot {
    LeftTopLabel1, LeftTopLabel2, LeftTopLabel3, LeftTopLabel4,
    RightTopLabel1, RightTopLabel2, RightTopLabel3, RightTopLabel4,
    LeftBottomLabel1, LeftBottomLabel2, LeftBottomLabel3, LeftBottomLabel4,
    RightBottomLabel1, RightBottomLabel2, RightBottomLabel3, RightBottomLabel4,
    MiddleTopLabel, MiddleBottomLabel1, MiddleBottomLabel2,
};
extern const std::array<const char*, kSlotCount> kSlotNames;

using SlotTexts = std::array<std::string, kSlotCount>;

// One template record: the SOP Class UID it applies to ("{ALL}" for every image, empty for
// images without one), one template per slot and a colour the view carries but does not use.
struct TdcmOverlay {
    std::string SOPClassUID;
    SlotTexts Labels;
    uint32_t Color = 0xC0C0C0;  // 0xRRGGBB
};

// Longest template and longest tag value taken; longer ones are cut, never overrun anything.
constexpr size_t kMaxTemplateLength = 1024;
constexpr size_t kMaxValueLength = 256;
// At most this many tag references are replaced in one alternative.
constexpr int kMaxReferences = 6;

// The words the default texts put before their values (UTF-8), each shown with ": " after it:
// the program's own English unless the viewer hands in the installed language's words.
struct CornerWords {
    std::string PatientID = "ID";
    std::string Accession = "Acc";
    std::string Referring = "Ref";
    std::string Performing = "Perf";
    std::string StudyDate = "Study date";
    std::string StudyTime = "Study time";
    std::string SlicePosition = "Slice pos";
    std::string ZoomFactor = "Zoom factor";  // followed by ": x" and the factor
    std::string PatientPosition = "Position";
};

// What the view holds that the texts read.
struct TextSource {
    const imageio::DICOMdata* Info = nullptr;
    const dicom::TdcmHdrObj* Header = nullptr;  // may be null or empty
    const std::string* HeaderText = nullptr;     // "GGGG,EEEE,Name=value\r" lines; may be null
    double WinWidth = 0;
    double WinCenter = 0;
    int ZoomPct = 100;  // 0: no zoom line (a page, whose zoom is the printer's, not the person's)
    int Frame = 1;  // current frame, from 1
    const CornerWords* Words = nullptr;  // null: the English words
};

// ---- number, date and time texts
// The general number form (up to 15 significant digits, no trailing zeros, "." as decimal
// point); single-precision values from the record by their shortest exact text.
std::string GeneralNumber(double v);
std::string GeneralNumber(float v);
// Fixed number of decimals, "." as decimal point.
std::string FixedNumber(double v, int decimals);
// Keeps the digits of a text and reads them; 0 when there are none or they do not fit.
int DigitsToInt(std::string_view text);
// YYYYMMDD in the shared short date format; the text as it is when it is no date.
std::string FormatDicomDate(std::string_view text);
// HHMMSS[.frac] as HH:MM:SS (an empty time gives "::").
std::string FormatDicomTime(std::string_view text);

// ---- tags and templates
// Value of a key "GGGG,EEEE": from the image record for the keys it serves, else from the
// header object, else from the header text. "EMPTY" and unknown keys give "". Cut to
// kMaxValueLength.
std::string LookupTag(std::string_view key, const TextSource& src);

// The slot's new text after one template ("[EMPTY]" keeps `current`).
std::string ApplyCornerTemplate(const std::string& current, std::string_view tmpl, const TextSource& src);

// The slots' texts are UTF-8: the patient name as the object spells it (every letter of its
// set), the record's other values and the templates turned from 8-bit text.
// The built-in texts of the slots.
SlotTexts DefaultCornerTexts(const TextSource& src);

// Defaults, then every record whose class matches the image's (or "{ALL}") in order.
SlotTexts FillCornerTexts(const TextSource& src, const std::vector<TdcmOverlay>& templates);

// ---- orientation
// Row and column direction letters of a Patient Orientation ("L\P") or Image Orientation
// (six direction cosines) text. Other texts leave both as they are; false when a cosine is no
// number (both then unchanged too).
bool PatOrientation(std::string_view text, std::string& rowLetters, std::string& colLetters);
// "P"<->"A", "H"<->"F", "R"<->"L"; every other character dropped.
std::string MirrorOrientation(std::string_view letters);

struct OrientationTexts {
    std::string Left;
    std::string Top;
};
// The letters shown at the left and top edges after flips and turns, with the flip notes.
OrientationTexts OrientationLabel(std::string_view rowLetters, std::string_view colLetters, bool flipRight,
                                  bool flipDown, double angle);
// The same, straight from the record (Patient Orientation first, else Image Orientation).
OrientationTexts OrientationLabels(const imageio::DICOMdata& info, bool flipRight, bool flipDown, double angle);

// ---- layout
// Font size of the labels: max(width, height) div divider, raised to minSize, then lowered to
// maxSize.
int LabelFontSize(int viewWidth, int viewHeight, int divider, int minSize, int maxSize);

struct LabelBox {
    int Width = 0;
    int Height = 0;
};
struct LabelPlaces {
    std::array<std::array<int, 2>, kSlotCount> Slots{};  // left, top
    std::array<int, 2> CursorPosition{};
    std::array<int, 2> LeftMiddle{};
    std::array<int, 2> TopOrientation{};
    std::array<int, 2> LeftOrientation{};
    std::array<int, 2> SelectBox{};
};
struct LabelSizes {
    std::array<LabelBox, kSlotCount> Slots{};
    LabelBox CursorPosition, LeftMiddle, TopOrientation, LeftOrientation;
};
// Places of the labels on a panel of W x H with font size s, `margin` from its edges, the lines
// of a corner s + gap apart (a label's height at least, so tall labels never cover the line
// below). An output on paper or film gives both in its own pixels for the same millimetres.
LabelPlaces LayoutLabels(int W, int H, int s, const LabelSizes& sizes, bool selectBoxVisible, int margin = 8,
                         int gap = 6);

// ---- outputs read away from the screen (a printed page, a film, an exported picture)
// The smallest font size of their texts: on paper and film kReadableTextMm (capitals of about
// 2.2 mm), in a picture kReadableTextPixels.
constexpr double kReadableTextMm = 3.2;
constexpr int kReadableTextPixels = 12;
int ReadableTextSize(double paperPixelsPerMm);

// The labels that are shown (a text, and for the bottom corners a single image).
struct LabelsShown {
    std::array<bool, kSlotCount> Slots{};
    bool TopOrientation = false, LeftOrientation = false;
};
// Which shown labels give way so that none covers another: the patient's name, ID, sex and
// birth date first, then the orientation letters, image number, window, series and the rest;
// a label that would cover one kept, or leave the panel, is left out. PatientWhole is false
// when the name or the ID does not fit on the panel whole.
struct Crowding {
    LabelsShown Kept;
    bool PatientWhole = true;
};
Crowding ClearCrowding(int W, int H, const LabelPlaces& places, const LabelSizes& sizes, const LabelsShown& shown);

// Where a picture of cols x rows is fitted on an output's panel of W x H so that no kept corner
// text lies over it: below the top texts and above the bottom ones, or between the left and the
// right corners' texts, whichever leaves the larger picture (Room: left, top, width, height).
// Where that leaves the picture less than `least` of the scale the whole panel gives it, texts
// give way to it, the least needed first (the patient's name and ID never): Kept are those
// left. The whole panel when no text is kept or no room is left.
struct PictureSpace {
    std::array<int, 4> Room{};
    LabelsShown Kept;
};
PictureSpace PictureRoom(int W, int H, const LabelPlaces& places, const LabelSizes& sizes, const LabelsShown& kept,
                         int cols, int rows, double least = 0.6);

// ---- mosaic
struct MosaicText {
    int X = 0;
    int Y = 0;
    std::string Text;
};
// Font size of the frame numbers for a tile of the given width.
int MosaicFontSize(int tileWidth);
// The frame numbers of a mosaic page: "n:total" per tile while n <= total, placed from the
// bottom right corner of each tile. firstTextWidth is the width of the first tile's text.
std::vector<MosaicText> MosaicNumbers(int across, int down, int currentFrame, int total, int columns, int rows,
                                      int zoomPct, int fontSize, int firstTextWidth);
// The five lines shown instead when across or down is 0 or less.
std::vector<MosaicText> MosaicSummary(const imageio::DICOMdata& info, double winCenter, double winWidth,
                                      int fontSize);

}  // namespace varkon::view::labels
