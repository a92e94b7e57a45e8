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

// The picture as a file of the kind (JPEG of quality 75, 24-bit BMP, 24-bit TIFF) in memory;
// false for another kind or a picture without an image.
bool EncodePicture(const QImage& picture, ExportKind kind, std::string& bytes);
// Writes the picture as fileName through a file beside it renamed over: false, with the
// reason in `error` and nothing left under the name, when it cannot be written whole.
bool WritePicture(const QImage& picture, ExportKind kind, const std::string& fileName, std::string& error);
// The displayed picture as a 24-bit TIFF file.
bool SavePictureAsTiff(const QImage& picture, const std::string& fileName);

// Writes fileName by its extension (see ExportKindOf). False with the reason in `error` when
// nothing could be written; a picture format without a shown picture writes nothing and is no
// error.
bool SaveToFile(const std::string& fileName, const render::ViewEngine& e, const QImage& shown, std::string& error);

// A secondary-capture file of the current frame as shown: the turned size, 16-bit grey, 8-bit
// grey or RGB pixels. Signed 16-bit values are written offset by 32768 as unsigned values with
// the rescale intercept moved by the same amount, so the file's values, its pixel
// representation and its window agree. The written file always reads as MONOCHROME2 or RGB, so
// a MONOCHROME1 image is written with its values inverted (and its window mirrored to match),
// and a PALETTE COLOR image as the RGB colours of its palette. False (and no file left) when
// there are no pixels, a palette image's tables cannot be found, or the file cannot be written.
bool SaveDicomFile(const std::string& fileName, const render::ViewEngine& e, std::string& error);

}  // namespace varkon::view::exporting
