/*
 * Writes pictures as JPEG files through the core picture helpers, at quality 100 or at the
 * helper's own default, refusing null pictures and empty names first.
 */
#include "exchange/common/save_jpeg.h"

#include "core/helpers/qt/bitmaps.h"

namespace varkon::exchange {

namespace {

bool writeJpeg(const QImage& bitmap, const std::string& fileName, int quality) {
    if (bitmap.isNull() || fileName.empty()) return false;
    // SavePicture reports success as 0, turned into true here.
    return core::SavePicture(bitmap, fileName, "JPEG", quality) == 0;
}

}  // namespace

bool SaveAsJpeg(const QImage& Bitmap, const std::string& FileName) {
    return writeJpeg(Bitmap, FileName, 100);
}

bool SaveJPGImage(const QImage& Bitmap, const std::string& FileName) {
    if (Bitmap.isNull() || FileName.empty()) return false;
    return core::SaveBitmapAsJpeg(Bitmap, FileName);
}

}  // namespace varkon::exchange
