/*
 * Gives an image record its defaults, puts one frame's rescale and window in it, decodes its kept
 * text bytes, words the causes of a failed read, and checks pixel spacings. It also moves the
 * fragment and palette tables of a header read over to a view. Nothing here keeps state of its
 * own: it all lives in the record or tables the caller passes. A record is initialised before a
 * header fills it, and only then do the frame and text functions find anything. The tables are
 * emptied once handed over, so a second hand-over of the same read yields nothing.
 */
#include "imageio/dicomdata.h"

#include "platform/text1252.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/dicom_charset.h"
#include "platform/dicom_text.h"
#include "platform/numtext.h"

namespace varkon::imageio {

void UseFrameValues(DICOMdata& d, int frame) {
    // Frames count from 1, so frame 3 takes entry 2, and the test for frame < 1 keeps 0 from
    // indexing before the start. An empty list refuses any frame, which leaves the record's single
    // set of values in place.
    if (frame < 1 || size_t(frame) > d.PerFrameValues.size()) return;
    const DICOMdata::FrameValues& v = d.PerFrameValues[size_t(frame - 1)];
    // The old values are overwritten, not saved; going back to the first frame means calling again
    // with 1. A frame without a window brings its -666 along instead of keeping the previous
    // frame's window.
    d.RescaleSlope = v.RescaleSlope;
    d.RescaleIntercept = v.RescaleIntercept;
    d.WindowCenter = v.WindowCenter;
    d.WindowWidth = v.WindowWidth;
}

std::optional<std::string> ShownText(const DICOMdata& d, uint32_t tag) {
    // One index serves both OwnTextPlaces and kOwnTextTags, so the two must stay in the same
    // order.
    const int i = OwnTextIndex(tag);
    if (i < 0) return std::nullopt;
    const DICOMdata::OwnTextPlace& t = d.OwnTextPlaces[size_t(i)];
    const std::string_view all = d.OwnTextBytes;
    // Widening to size_t before adding matters where it has 64 bits: in 32 bits, a Start of
    // 4294967295 plus a Length of 2 would wrap to 1 and pass. The check also keeps substr from
    // throwing or silently shortening a text. A text ending exactly at the buffer's end passes.
    if (!t.Held || size_t{t.Start} + t.Length > all.size() ||
        (t.Declared && size_t{t.DeclarationStart} + t.DeclarationLength > all.size()))
        return std::nullopt;
    // Each text is decoded with the declaration recorded for it, so texts of one record may use
    // different character sets. Without a declaration the default set applies.
    const platform::DicomCharset set = t.Declared
                                           ? platform::ParseSpecificCharacterSet(all.substr(t.DeclarationStart, t.DeclarationLength))
                                           : platform::DicomCharset{};
    return platform::CleanDicomTextShown(
        platform::DicomTextToUtf8(all.substr(t.Start, t.Length), set, kOwnTextTags[i].personName));
}

// Fields are set one by one because a plain assignment of DICOMdata{} would also wipe those that
// must survive. A newly added field needs its own line here, or a reused record carries the
// previous file's value into the next.
void InitDICOMdata(DICOMdata& Info) {
    Info.Columns = 1;
    Info.ImageTypeValue.clear();
    Info.Rows = 1;
    Info.FrameCount = 1;
    Info.Dim4 = 1;
    Info.PixelSpacingX = 1.0;
    Info.PixelSpacingY = 1.0;
    Info.SliceSpacing = 1.0;
    Info.RawFlag = false;
    Info.IsRLE = false;
    Info.IsGECompressed = false;
    Info.IsLosslessJPEG = false;
    Info.IsLossyJPEG = false;
    Info.IsElscintCompressed = false;
    Info.IsDeltaRun16 = false;
    Info.HasSmallestPixel = false;
    // Slope 1 and intercept 0 change nothing: a stored 100 stays 100.
    Info.RescaleSlope = 1.0f;
    Info.RescaleIntercept = 0;
    Info.PerFrameValues.clear();
    Info.KVP = 0;
    Info.XRayTubeCurrent = 0;
    Info.RepetitionTime = 0;
    Info.EchoTime = 0;
    Info.SpacingBetweenSlices = 0;
    Info.SliceLocation = 0;
    Info.FocalSpot = 0;
    Info.MosaicSliceOrder = 2;
    Info.MosaicSliceCount = 0;
    Info.MosaicColumns = 1;
    Info.MosaicRows = 1;
    Info.CompressedLength = 0;
    Info.CompressedOffset = 0;
    Info.SeriesNumber = 1;
    Info.AcquisitionNumber = 0;
    Info.InstanceNumber = 1;
    Info.Photometric = 2;
    Info.Ybr422 = false;
    Info.SamplesPerPixel = 1;
    Info.PlanarConfiguration = 0;
    Info.ImageStart = 0;
    Info.LittleEndian = 0;
    Info.BitsAllocated = 16;
    Info.BitsStored = 16;
    Info.StudyNumber = 1;
    Info.PatientIDNumber = 0;
    // Zero is the state before a read; -666 marks a read that found no window.
    Info.WindowWidth = 0;
    Info.WindowCenter = 0;
    Info.GELineTableOffset = 0;
    Info.PatientNameOffset = 0;
    Info.StudyDateOffset = 0;
    Info.MinPixelValue = 0;
    Info.MaxPixelValue = 0;
    Info.FrameTime = 0;
    Info.PaletteOffsets = {0, 0, 0};
    Info.PaletteLengths = {0, 0, 0};
    Info.PixelPaddingValue = 0;
    Info.CursorX = -1;
    Info.CursorY = -1;
    Info.RowsRead = 0;
    Info.ColumnsRead = 0;
    Info.AcquisitionTime.clear();
    Info.AcquisitionDate.clear();
    Info.ContentTime.clear();
    Info.NumberOfFramesText.clear();
    Info.ContentDate.clear();
    // Some identifying texts start as placeholders ("NO NAME", "NO ID", "666", "0001"), so testing
    // them for emptiness does not show that the file lacked them.
    Info.PatientName = "NO NAME";
    // Bytes and places are reset together, since a place left over from an earlier file would
    // point into the new file's bytes.
    Info.OwnTextBytes.clear();
    Info.OwnTextPlaces = {};
    Info.PatientID = "NO ID";
    Info.AccessionNumber.clear();
    Info.ManufacturerModelName.clear();
    Info.ImageComments.clear();
    Info.PatientBirthDate.clear();
    // The count comes first in assign: swapped, '0' in the similar lines below would mean 48
    // characters of value 1.
    Info.PatientSex.assign(1, 'O');
    Info.PatientAge.clear();
    Info.StudyDate.clear();
    Info.SeriesDate.clear();
    Info.StudyTime.clear();
    Info.SeriesTime.clear();
    Info.SeriesDescription.clear();
    Info.Modality.clear();
    Info.SeriesInstanceUID.clear();
    Info.StudyInstanceUID = "666";
    Info.SOPInstanceUID = "666";
    Info.SOPClassUID.clear();
    Info.BodyPartExamined.clear();
    Info.PatientPosition.clear();
    Info.ReferringPhysicianName.clear();
    Info.PerformingPhysicianName.clear();
    Info.OperatorsName.clear();
    Info.StudyID = "0001";
    Info.StudyDescription.clear();
    Info.ImagePositionPatient.clear();
    Info.PatientOrientation.clear();
    Info.Laterality.clear();
    Info.ImageLaterality.clear();
    Info.ImageOrientationPatient.clear();
    Info.AdmittingDiagnosesDescription.clear();
    Info.FrameOfReferenceUID.clear();
    Info.InstitutionName.clear();
    Info.ProtocolName.clear();
    Info.SliceLocationText.assign(1, '0');
    Info.ImagerPixelSpacing.clear();
    Info.TransferSyntaxUID = "unknown";
    Info.FileName.clear();
    Info.SourceFile.clear();
    Info.Manufacturer.clear();
    Info.ContrastBolusAgent.clear();
    Info.BodyPartThickness.assign(1, '0');
    Info.AreaDoseProduct.assign(1, '0');
    Info.ExposureTime.assign(1, '0');
    Info.LossyImageCompression.clear();
    Info.PixelSpacingText.clear();
    Info.Sensitivity = 0;
    Info.HasPixelSpacing = false;
    Info.IsStructuredReport = false;
    // Plane 0 is a real overlay, so "none" has to be -1.
    Info.LastOverlayIndex = -1;
    Info.Overlays = OverlayPlanes{};
    Info.ShutterShape.clear();
    Info.ShutterRect = {0, 0, 0, 0};
    Info.ShutterCentre = {0, 0};
    Info.ShutterRadius = 0;
    Info.Cause = ReadCause::None;
    Info.CauseArgs.clear();
}

// The returned pointers are string literals: never null, valid throughout, not to be freed. The
// places follow the order of CauseArgs, so BitsStoredAbove with "12" and "8" speaks of 12 bits
// stored in 8 allocated.
const char* ReadCauseTemplate(ReadCause cause) {
    switch (cause) {
        case ReadCause::None: return "";
        case ReadCause::PixelsCut: return "The pixel data of this file ends before its first image is complete.";
        case ReadCause::BitsAllocated:
            return "This software only reads 1, 8, 12 and 16 bit DICOM files. This file allocates %1 bits per voxel.";
        case ReadCause::Compression:
            return "This software cannot decode %1 compressed pixel data (transfer syntax %2).";
        case ReadCause::TransferSyntax:
            return "This software cannot decode pixel data with the transfer syntax %1.";
        case ReadCause::JpegSyntaxUnknown: return "Unknown Transfer Syntax: JPEG?";
        case ReadCause::NoPixels:
            return "This file gives an image of %1 x %2 pixels (Columns x Rows); an image needs at least one of each.";
        case ReadCause::BitsStoredZero: return "This file stores 0 bits per pixel (Bits Stored); an image needs at least 1.";
        case ReadCause::BitsStoredAbove:
            return "This file stores %1 bits per pixel (Bits Stored) in %2 allocated bits (Bits Allocated).";
        case ReadCause::ForeignSize:
            return "This file gives an image of %1 x %2 pixels; at most 65535 are read in either direction.";
        case ReadCause::PixelsBeyond2GB: return "The pixel data of this file begins beyond 2 GB.";
        case ReadCause::Elscint:
            return "Unable to decode Elscint compressed images. You may want to convert these images with DAVizu.";
        case ReadCause::FileMissing: return "The file %1 does not exist.";
        case ReadCause::PictureUnread: return "The picture %1 cannot be read.";
        case ReadCause::FrameMissing: return "Frame %1 is not in the file.";
        case ReadCause::FileUnopened: return "The file cannot be opened.";
        case ReadCause::SizeInvalid: return "The image size is not valid.";
        case ReadCause::BitsUnsupported: return "Unsupported bits allocated (%1).";
        case ReadCause::ImageTooSmall: return "The image is too small to show.";
        case ReadCause::ColourDepth: return "Colour images of %1 bits per sample are not shown.";
        case ReadCause::SizeBeyondFile: return "The image size does not fit the file.";
        case ReadCause::FileShort: return "The file is shorter than its pixel data.";
        case ReadCause::ColourUndecodable: return "The colour pixel data cannot be decoded.";
        case ReadCause::PixelsUndecodable: return "The pixel data cannot be decoded.";
        case ReadCause::PixelsUnread: return "The pixel data cannot be read.";
        case ReadCause::StackFileUnread: return "The stack file %1 cannot be read.";
        case ReadCause::MosaicTooLarge: return "The mosaic is too large.";
        case ReadCause::MosaicMixed: return "The frames of the mosaic differ in format.";
        case ReadCause::ColourMosaic: return "Colour frames are shown one at a time.";
    }
    // Reached only by a value outside the enumeration. With no default case above, a compiler can
    // warn about an enumerator that lacks a sentence.
    return "";
}

std::string ReadCauseText(ReadCause cause, const std::vector<std::string>& args) {
    return platform::fillNumberedPlaces(ReadCauseTemplate(cause), args);
}

int32_t HandOverFragmentTable(ReaderTables& tables, std::vector<int32_t>& frameOffsets,
                              std::vector<int32_t>& frameLengths, const Notifier& notify) {
    int32_t copied = 0;
    const int32_t count = tables.FragmentCount;
    // 5120 entries are still copied, 5121 are refused. On refusal, or with a count of zero, the
    // output vectors keep their old contents, so callers must go by the returned number.
    if (count > kMaxViewFrames) {
        // Calling an empty std::function throws, hence the test.
        if (notify) notify("This ECAT file has too many slices (" + std::to_string(count) + ").");
    } else if (count > 0) {
        frameOffsets.assign(static_cast<size_t>(count), 0);
        frameLengths.assign(static_cast<size_t>(count), 0);
        for (int32_t i = 0; i < count; ++i) {
            const auto k = static_cast<size_t>(i);
            // The count may exceed either vector's size: with a count of 3 and two offsets, the
            // third offset stays at the 0 assigned above.
            if (k < tables.FragmentOffsets.size()) frameOffsets[k] = tables.FragmentOffsets[k];
            if (k < tables.FragmentLengths.size()) frameLengths[k] = tables.FragmentLengths[k];
        }
        copied = count;
    }
    tables.ClearFragments();
    return copied;
}

bool HandOverPaletteTables(ReaderTables& tables, bool signedIndex, PaletteLut& lut, std::string& error) {
    // Only the red table's data decides whether there is a palette. This exit resets lut, so no
    // earlier file's colours remain in it.
    if (!tables.HasPalette()) {
        error = "The file holds no palette";
        lut = PaletteLut{};
        return false;
    }
    const bool ok = PaletteFromElements(tables.PaletteDescriptor, tables.PaletteData, signedIndex,
                                        tables.PaletteBigEndian, lut, error);
    // Clearing has to follow the conversion, which reads these tables, and it happens on failure
    // too: a retry needs a new header read.
    tables.ClearPalettes();
    return ok;
}

}  // namespace varkon::imageio

namespace varkon::imageio {

// Both limits are themselves accepted; zero and negative sizes fail the lower one.
bool SaneSpacing(double mm) { return std::isfinite(mm) && mm >= 1e-6 && mm <= 1000.0; }

bool ParseSaneSpacing(const std::string& text, double& Row, double& Column) {
    // A spacing is two sizes, row and column: one value alone is no spacing, or a 142-pixel line
    // would be measured in one scale and the scale bar drawn in another.
    const auto bs = text.find('\\');
    // Exactly one backslash is required: "0.2\0.3" goes on, while "0.2" and "0.2\0.3\0.4" are
    // refused.
    if (bs == std::string::npos || text.find('\\', bs + 1) != std::string::npos) return false;
    const auto row = platform::parseFloat(text.substr(0, bs));
    const auto column = platform::parseFloat(text.substr(bs + 1));
    // Both values are checked before either output is written, so a good row beside a bad column
    // changes nothing.
    if (!row || !column || !SaneSpacing(*row) || !SaneSpacing(*column)) return false;
    Row = *row;
    Column = *column;
    return true;
}

}  // namespace varkon::imageio
