#pragma once
// The image description record: what the rest of the system knows about one image file (its
// matrix, pixel format and byte order, where the pixel data lies and how it is coded, windowing,
// rescale, geometry, the patient/study/series/image texts, overlays and the display shutter),
// and the caller-owned tables that a header read leaves behind for the image view.
#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "imageio/palette_lut.h"

namespace varkon::imageio {

// Overlay planes 0 to 15: six arrays of 16, in this order.
struct OverlayPlanes {
    std::array<int32_t, 16> Rows{};
    std::array<int32_t, 16> Columns{};
    std::array<int32_t, 16> BitsAllocated{};
    std::array<int32_t, 16> BitPosition{};
    std::array<int32_t, 16> Offset{};  // file offset of the overlay data
    std::array<int32_t, 16> Size{};    // bytes: Rows * Columns / 8
};

// The texts the reader keeps as the object spells them (DICOMdata::OwnTextPlaces), by tag
// (group shifted 16 bits left, or'd with the element), and whether each is a person name.
struct OwnTextTag {
    uint32_t tag;
    bool personName;
};
inline constexpr OwnTextTag kOwnTextTags[] = {
    {0x00080050u, false}, {0x00080080u, false}, {0x00080090u, true},  {0x00081030u, false},
    {0x0008103Eu, false}, {0x00081050u, true},  {0x00081080u, false}, {0x00100010u, true},
    {0x00100020u, false}, {0x00180015u, false}, {0x00181030u, false}, {0x00204000u, false},
};
inline constexpr size_t kOwnTextCount = std::size(kOwnTextTags);

namespace own_text_detail {
// Asked for every element a header holds: a multiplicative hash into 64 slots, each holding one
// tag's place at most (checked below), so a look-up is one multiplication and one comparison.
constexpr uint32_t slot(uint32_t tag) { return (tag * 0x212BDDu) >> 26; }
struct Slots {
    std::array<int8_t, 64> place{};
    bool distinct = true;
    constexpr Slots() {
        for (auto& p : place) p = -1;
        for (size_t i = 0; i < kOwnTextCount; ++i) {
            int8_t& p = place[slot(kOwnTextTags[i].tag)];
            if (p >= 0) distinct = false;
            p = static_cast<int8_t>(i);
        }
    }
};
inline constexpr Slots kSlots{};
static_assert(kSlots.distinct, "two kept texts share a slot: choose another multiplier");
}  // namespace own_text_detail

// The place of `tag` among kOwnTextTags, or -1 when the reader does not keep it.
constexpr int OwnTextIndex(uint32_t tag) {
    const int i = own_text_detail::kSlots.place[own_text_detail::slot(tag)];
    return i >= 0 && kOwnTextTags[i].tag == tag ? i : -1;
}

// Why a file or one of its frames cannot be shown, for a caller that words it in the person's
// language. The text the notifier gets (and a view's reason where no language lines are given)
// is the English sentence ReadCauseText makes; the record's CauseArgs holds the values the
// sentence names ("%1", "%2"). None for a file read and for refusals without a cause.
enum class ReadCause : int8_t {
    None,
    PixelsCut,           // the pixel data ends before the first image is complete
    BitsAllocated,       // %1 bits allocated, not 1, 8, 12 or 16
    Compression,         // %1 the compression's name, %2 its transfer syntax
    TransferSyntax,      // %1 a transfer syntax no decoder here reads
    JpegSyntaxUnknown,   // a JPEG transfer syntax too short to tell which
    NoPixels,            // %1 x %2 (Columns x Rows), one of them below 1
    BitsStoredZero,      // Bits Stored 0
    BitsStoredAbove,     // %1 bits stored in %2 allocated
    ForeignSize,         // %1 x %2 beyond 65535 in a foreign format
    PixelsBeyond2GB,     // the pixel data begins beyond 2 GB
    Elscint,             // Elscint compression
    FileMissing,         // %1 the file
    PictureUnread,       // %1 the picture file
    FrameMissing,        // %1 the frame number
    FileUnopened,        // the file cannot be opened
    SizeInvalid,         // the image size is not valid
    BitsUnsupported,     // %1 bits allocated the frame reader does not take
    ImageTooSmall,       // the image is too small to show
    ColourDepth,         // %1 bits per colour sample
    SizeBeyondFile,      // the image size does not fit the (compressed) file
    FileShort,           // the file is shorter than its pixel data
    ColourUndecodable,   // the colour pixel data cannot be decoded
    PixelsUndecodable,   // the pixel data cannot be decoded
    PixelsUnread,        // the pixel data cannot be read
    StackFileUnread,     // %1 a file of the stack
    MosaicTooLarge,      // the mosaic is too large
    MosaicMixed,         // the frames of the mosaic differ in format
    ColourMosaic,        // colour frames are shown one at a time
};
inline constexpr int kReadCauseCount = static_cast<int>(ReadCause::ColourMosaic) + 1;
// The English sentence of a cause, "%1" and "%2" standing for its values; "" for None.
const char* ReadCauseTemplate(ReadCause cause);
// The English sentence of a cause with its values.
std::string ReadCauseText(ReadCause cause, const std::vector<std::string>& args = {});

// A plain value type: copies share nothing. A default-constructed record has every field zero
// or empty; InitDICOMdata gives it its defaults.
struct DICOMdata {
    int32_t Columns = 0;
    int32_t Rows = 0;
    int32_t FrameCount = 0;
    int32_t Dim4 = 0;
    double PixelSpacingX = 0;  // column spacing (second value of Pixel Spacing), mm
    double PixelSpacingY = 0;  // row spacing (first value of Pixel Spacing), mm
    double SliceSpacing = 0;
    bool RawFlag = false;
    bool IsRLE = false;
    bool IsGECompressed = false;
    bool IsLosslessJPEG = false;
    bool IsLossyJPEG = false;
    bool IsElscintCompressed = false;
    bool IsDeltaRun16 = false;
    bool HasSmallestPixel = false;
    bool IsSigned = false;
    float RescaleSlope = 0;
    float RescaleIntercept = 0;
    float KVP = 0;
    float XRayTubeCurrent = 0;
    float RepetitionTime = 0;
    float EchoTime = 0;
    float SpacingBetweenSlices = 0;
    float SliceLocation = 0;
    float FocalSpot = 0;
    int32_t MosaicSliceOrder = 0;  // 2 unknown, 0 not interleaved, 1 interleaved
    int32_t MosaicSliceCount = 0;
    int32_t MosaicColumns = 0;
    int32_t MosaicRows = 0;
    int32_t CompressedLength = 0;
    int32_t CompressedOffset = 0;
    int32_t SeriesNumber = 0;
    int32_t AcquisitionNumber = 0;
    int32_t InstanceNumber = 0;
    int32_t Photometric = 0;  // 1 MONOCHROME1, 2 MONOCHROME2, 3 other colour, 4 YBR
    bool Ybr422 = false;      // YBR 4:2:2: uncompressed, a pair of pixels shares one Cb and Cr
    int32_t SamplesPerPixel = 0;
    int32_t PlanarConfiguration = 0;
    int32_t ImageStart = 0;    // file offset of the pixel data
    int32_t LittleEndian = 0;  // 1 little-endian, 0 big-endian
    int32_t BitsAllocated = 0;
    int32_t BitsStored = 0;
    int32_t PixelDataLength = 0;
    int32_t StudyNumber = 0;
    int32_t PatientIDNumber = 0;
    int32_t EchoNumber = 0;
    int32_t WindowWidth = 0;   // -666 after a read that found none, -1 out of range
    int32_t WindowCenter = 0;  // likewise
    int32_t GELineTableOffset = 0;
    int32_t PatientNameOffset = 0;
    int32_t StudyDateOffset = 0;
    int32_t MinPixelValue = 0;
    int32_t MaxPixelValue = 0;
    int32_t FrameTime = 0;
    std::array<int32_t, 3> PaletteOffsets{};  // red, green, blue segmented palette data
    std::array<int32_t, 3> PaletteLengths{};
    int32_t PixelPaddingValue = 0;
    int32_t CursorX = 0;
    int32_t CursorY = 0;
    int32_t RowsRead = 0;
    int32_t ColumnsRead = 0;
    std::array<int32_t, 2> PixelAspectRatio{};  // vertical, horizontal pixel size x 100
    std::string AcquisitionTime;
    std::string AcquisitionDate;
    std::string ContentTime;
    std::string NumberOfFramesText;
    std::string ImageType;  // last word of Image Type, upper case
    std::string ImageTypeValue;  // Image Type as the file holds it, without its padding (for the index)
    std::string ContentDate;
    std::string PatientName;
    // The texts a corner or a print shows (the name, ID, accession number, institution,
    // physicians, descriptions, comments, diagnoses) as the object spells them: each one's bytes
    // as the object holds them, with the character set declared before it. What a person reads of
    // one (ShownText) is made only when it is asked for: most reads show no text. The bytes of
    // all of them lie in one buffer, which a record read again reuses.
    struct OwnTextPlace {
        uint32_t Start = 0, Length = 0;                        // its bytes in OwnTextBytes
        uint32_t DeclarationStart = 0, DeclarationLength = 0;  // (0008,0005)'s value then, ditto
        bool Held = false;      // the object holds the element (the last one read counts)
        bool Declared = false;  // a Specific Character Set stood before it
    };
    std::string OwnTextBytes;
    std::array<OwnTextPlace, kOwnTextCount> OwnTextPlaces{};  // in the order of kOwnTextTags
    std::string PatientID;
    std::string AccessionNumber;
    std::string ManufacturerModelName;
    std::string ImageComments;
    std::string PatientBirthDate;
    std::string PatientSex;
    std::string PatientAge;
    std::string StudyDate;
    std::string SeriesDate;
    std::string StudyTime;
    std::string SeriesTime;
    std::string SeriesDescription;
    std::string Modality;
    std::string SeriesInstanceUID;
    std::string StudyInstanceUID;
    std::string SOPInstanceUID;
    std::string SOPClassUID;
    std::string BodyPartExamined;
    std::string PatientPosition;
    std::string ReferringPhysicianName;
    std::string PerformingPhysicianName;
    std::string OperatorsName;
    std::string SeriesNumberText;
    std::string InstanceNumberText;
    std::string StudyID;
    std::string StudyDescription;
    std::string ImagePosition;
    std::string ImagePositionPatient;
    std::string PatientOrientation;
    // The side imaged, as the source gave it: (0020,0060), and (0020,0062) for an image that
    // names only its own side.
    std::string Laterality;
    std::string ImageLaterality;
    std::string ImageOrientationPatient;
    std::string AdmittingDiagnosesDescription;
    std::string FrameOfReferenceUID;
    std::string InstitutionName;
    std::string SliceThicknessText;
    std::string ProtocolName;
    std::string SliceLocationText;
    std::string ImagerPixelSpacing;
    std::string TransferSyntaxUID;
    std::string FileName;
    // A file to read the geometry from when the record is handed to a view as its reference image.
    std::string SourceFile;
    std::string PlateType;
    std::string ViewPosition;
    std::string Manufacturer;
    std::string ContrastBolusAgent;
    std::string BodyPartThickness;
    std::string AreaDoseProduct;
    std::string ExposureTime;
    std::string LossyImageCompression;
    std::string PixelSpacingText;
    double Sensitivity = 0;
    bool HasPixelSpacing = false;
    bool IsStructuredReport = false;
    int32_t LastOverlayIndex = 0;  // -1 when there is no overlay
    OverlayPlanes Overlays;
    std::string ShutterShape;
    std::array<int32_t, 4> ShutterRect{};    // Left, Top, Right, Bottom
    std::array<int32_t, 2> ShutterCentre{};  // column, row
    int32_t ShutterRadius = 0;
    ReadCause Cause = ReadCause::None;
    std::vector<std::string> CauseArgs;  // the values the cause's sentence names
    // One frame's rescale and window (WindowCenter and WindowWidth -666 when it has none).
    struct FrameValues {
        float RescaleSlope = 1;
        float RescaleIntercept = 0;
        int32_t WindowCenter = -666;
        int32_t WindowWidth = -666;
        bool operator==(const FrameValues&) const = default;
    };
    // An enhanced object whose frames' own functional groups give them rescales or windows that
    // differ: the values of every frame (the first at 0), each the frame's own where it has
    // them, else the object's (its shared groups', else its top's). The record's own fields hold
    // the first frame's; UseFrameValues puts another frame's there. Empty for every other object.
    std::vector<FrameValues> PerFrameValues;
};

// The text of `tag` as the object spells it (UTF-8, every letter of its set), cleaned as the
// record's 8-bit texts are; nullopt when the object holds no such element among its own texts.
std::optional<std::string> ShownText(const DICOMdata& d, uint32_t tag);

// Puts the rescale and window of frame `frame` (from 1) in the record's own fields, for an
// object whose frames have values of their own; any other record, and a frame beyond those
// listed, keeps its fields.
void UseFrameValues(DICOMdata& d, int frame);

// Gives the record its defaults. Kept from what the record held: ImageType, SeriesNumberText,
// InstanceNumberText, ImagePosition, SliceThicknessText, PlateType, ViewPosition, IsSigned,
// PixelDataLength, EchoNumber and PixelAspectRatio. Everything that identifies an object
// (SOP Class UID, Accession Number, Series Instance UID, Image Position (Patient), Frame of
// Reference UID, Manufacturer) is reset, so a reused record never carries the previous file's
// identity into the next one.
void InitDICOMdata(DICOMdata& Info);

// A pixel size in millimetres that measurements can rest on: finite, positive and of a size
// an image can have (from a nanometre to a metre). Any other value is as good as
// none: lengths stay in pixels and pixels stay square.
bool SaneSpacing(double mm);
// The values of a spacing text "row\column" when each is sane (a text of one value gives the
// row only); false leaves Row and Column untouched.
bool ParseSaneSpacing(const std::string& text, double& Row, double& Column);

// Messages for the user (the GUI shows them, tests collect them). Library code shows none itself.
using Notifier = std::function<void(const std::string& message)>;

// The VOI LUT found in a VOI LUT Sequence.
struct VoiLutTable {
    static constexpr int kEntries = 64896;
    std::vector<int32_t> Entries;  // kEntries entries once a table was read, else empty
    int32_t EntryCount = 0;        // from the LUT descriptor
    int32_t FirstMapped = 0;       // first mapped value of the LUT descriptor
    int32_t BitsPerEntry = 0;      // 0: no usable LUT
    int32_t OutputBits = 0;        // 10, 12, 14, 15 or 16; 0 not yet set
    int32_t MaxEntry = 0;          // largest entry of the second half of the table

    // What the view does when it loads a file: count, bits per entry and output bits to 0.
    void Reset() { EntryCount = 0; BitsPerEntry = 0; OutputBits = 0; }
};

// What one header read leaves for its caller besides the record: the frame fragment table of
// encapsulated pixel data, the three palette tables and the VOI LUT. The caller owns it and
// passes it to every read; a read starts with empty fragment and palette tables. The VOI LUT
// keeps its output bits until the caller resets it (Reset above), as a view does per file.
struct ReaderTables {
    // Frame fragment table of encapsulated pixel data: one entry per frame (FrameCount entries,
    // fewer when the file holds fewer frames), the file offset and length of each frame's data
    // in file order, whatever its size. A frame of several fragments runs from its first
    // fragment's data to the end of its last one (readFrame joins them).
    int32_t FragmentCount = 0;
    std::vector<int32_t> FragmentOffsets;
    std::vector<int32_t> FragmentLengths;

    // Red, green and blue palette tables as the file holds them: the bytes of the descriptors
    // (0028,1101..1103) and of the table data (0028,1201..1203), and the byte order of their
    // words. PaletteFromElements makes the colours of them.
    std::array<std::vector<uint8_t>, 3> PaletteDescriptor;
    std::array<std::vector<uint8_t>, 3> PaletteData;
    bool PaletteBigEndian = false;

    VoiLutTable VoiLut;

    void ClearFragments() { FragmentCount = 0; FragmentOffsets.clear(); FragmentLengths.clear(); }
    bool HasPalette() const { return !PaletteData[0].empty(); }
    void ClearPalettes() {
        for (auto& t : PaletteDescriptor) t.clear();
        for (auto& t : PaletteData) t.clear();
        PaletteBigEndian = false;
    }
};

// The most frames a view keeps in its per-frame tables.
constexpr int32_t kMaxViewFrames = 5120;

// Hands the fragment table over to a view's per-frame tables: copies the entries when there are
// at most kMaxViewFrames of them, else copies none and tells the user
// "This ECAT file has too many slices (<count>)."; in both cases the table is emptied afterwards.
// Gives the number of entries copied.
int32_t HandOverFragmentTable(ReaderTables& tables, std::vector<int32_t>& frameOffsets,
                              std::vector<int32_t>& frameLengths, const Notifier& notify);

// Hands the palette tables over to a view: makes the colours of the kept descriptors and table
// data (PaletteFromElements, first mapped values signed when signedIndex) and empties the
// tables. False, with the reason, when there are none or they are unusable.
bool HandOverPaletteTables(ReaderTables& tables, bool signedIndex, PaletteLut& lut, std::string& error);

}  // namespace varkon::imageio
