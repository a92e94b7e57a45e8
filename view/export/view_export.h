#pragma once
// Writing what an image view holds to files: the headerless raw dump of its pixel buffers, a
// secondary-capture DICOM file of the current pixels, and the shown picture as JPEG, BMP or
// TIFF. The view's control calls these with its engine and its displayed picture.
#include <QImage>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "view/render/view_engine.h"

namespace varkon::view::exporting {

enum class ExportKind { HtmlCopy, Jpeg, Bmp, Tiff, Raw };
// By the upper-cased extension: ".HTM"/".HTML" copy, ".JPG"/".JPEG", ".BMP", ".TIFF"; every
// other extension, ".TIF" included, is the raw dump.
ExportKind ExportKindOf(const std::string& fileName);

// The raw dump of the buffers: 8-bit bytes, or 16-bit values low byte first (CT images as
// CT number + 1024, never below 0; other signed images with 2^BitsStored added to negative
// values; unsigned values as the file held them), or RGB bytes. Empty without pixels.
std::vector<uint8_t> RawDump(const render::ViewEngine& e);

// The displayed picture as a 24-bit bitmap for the TIFF writer.
bool SavePictureAsTiff(const QImage& picture, const std::string& fileName);

// Writes fileName by its extension (see ExportKindOf). False with the reason in `error` when
// nothing could be written; a picture format without a shown picture writes nothing and is no
// error.
bool SaveToFile(const std::string& fileName, const render::ViewEngine& e, const QImage& shown, std::string& error);

// The colour lookup tables of a PALETTE COLOR image, each scaled to 8-bit entries: an index
// below FirstMapped takes the first entry, one past the last entry takes the last.
struct PaletteLut {
    std::array<std::vector<uint8_t>, 3> Entries;  // red, green, blue; none empty once read
    std::array<int32_t, 3> FirstMapped{};
    uint8_t Colour(int channel, int32_t index) const;
};

// Takes the lookup tables from the elements of a header: the three descriptors (0028,1101..1103)
// (entry count, 0 meaning 65536; first mapped value, signed when the pixels are; bits per entry)
// and the table data (0028,1201..1203), 16-bit entries or 8-bit ones either packed or one per
// word. Words are read in the given byte order. False, with the reason, when a table is missing
// or holds no entry.
bool PaletteFromElements(const std::array<std::vector<uint8_t>, 3>& descriptors,
                         const std::array<std::vector<uint8_t>, 3>& data, bool signedIndex, bool bigEndian,
                         PaletteLut& lut, std::string& error);

// Reads the lookup tables of a DICOM file with preamble (PaletteFromElements). isPalette tells
// whether its Photometric Interpretation is PALETTE COLOR. False when the file cannot be read
// (with the reason), is no palette image (no reason) or its tables are unusable (with the reason).
bool ReadPaletteLut(const std::string& fileName, bool signedIndex, PaletteLut& lut, bool& isPalette,
                    std::string& error);

// A secondary-capture file of the current frame as shown: the turned size, 16-bit grey, 8-bit
// grey or RGB pixels. Signed 16-bit values are written offset by 32768 as unsigned values with
// the rescale intercept moved by the same amount, so the file's values, its pixel
// representation and its window agree. The written file always reads as MONOCHROME2 or RGB, so
// a MONOCHROME1 image is written with its values inverted (and its window mirrored to match),
// and a PALETTE COLOR image as the RGB colours of its palette. False (and no file left) when
// there are no pixels, a palette image's tables cannot be found, or the file cannot be written.
bool SaveDicomFile(const std::string& fileName, const render::ViewEngine& e, std::string& error);

}  // namespace varkon::view::exporting
