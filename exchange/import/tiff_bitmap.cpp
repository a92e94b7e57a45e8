#include "exchange/import/tiff_bitmap.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>

namespace varkon::exchange {

namespace {

// The TIFF library's warnings would go to the console; the caller reports what matters.
void quiet(const char*, const char*, va_list) {}

}  // namespace

bool ReadTiffRgba(const std::string& fileName, QImage& picture, std::string& error, int page, int* pages) {
    TIFFSetWarningHandler(quiet);
    TIFFSetErrorHandler(quiet);
    TIFF* tif = TIFFOpen(fileName.c_str(), "r");
    if (!tif) {
        error = "Unable to open file '" + fileName + "'";
        return false;
    }
    // The library counts the directory chain once and stops at a chain that points back.
    if (pages) *pages = std::max(1, int(TIFFNumberOfDirectories(tif)));
    if (page < 0 || page > 65535 || (page > 0 && !TIFFSetDirectory(tif, uint16_t(page)))) {
        TIFFClose(tif);
        error = "Unable to read image '" + fileName + "'";
        return false;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // A picture of more than 2^28 pixels (1 GB) is more than a picture for the import.
    QImage img;
    if (w > 0 && h > 0 && w <= 65535 && h <= 65535 && uint64_t(w) * h <= (uint64_t(1) << 28))
        img = QImage(int(w), int(h), QImage::Format_RGBA8888);
    if (img.isNull()) {
        TIFFClose(tif);
        error = "Unable to create TBitmap buffer";
        return false;
    }
    img.fill(Qt::black);
    // The raster's bytes are red, green, blue, alpha per pixel: the layout of RGBA8888. Rows
    // top to bottom, read on past errors.
    TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t*>(img.bits()), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    picture = img.convertToFormat(QImage::Format_RGB32);
    return true;
}

}  // namespace varkon::exchange
