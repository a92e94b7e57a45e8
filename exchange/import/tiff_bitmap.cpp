#include "exchange/import/tiff_bitmap.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace varkon::exchange {

namespace {

// The TIFF library's warnings would go to the console; the caller reports what matters. Its
// errors are counted: a read that went on past one did not read the picture whole.
thread_local int tiffErrors = 0;
void quiet(const char*, const char*, va_list) {}
void counted(const char*, const char*, va_list) { ++tiffErrors; }

// Whether the file begins as a TIFF file does (classic or big): one the library then cannot open
// is damaged or cut off, not another kind of file.
bool tiffHeader(const std::string& fileName) {
    char h[4] = {};
    std::ifstream in(fileName, std::ios::binary);
    if (!in.read(h, 4)) return false;
    return (h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
           (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43));
}

}  // namespace

bool ReadTiffRgba(const std::string& fileName, QImage& picture, TiffRefusal& error, std::string& detail, int page,
                  int* pages) {
    error = TiffRefusal::None;
    detail.clear();
    TIFFSetWarningHandler(quiet);
    TIFFSetErrorHandler(counted);
    tiffErrors = 0;
    TIFF* tif = TIFFOpen(fileName.c_str(), "r");
    if (!tif) {
        error = tiffHeader(fileName) ? TiffRefusal::Part : TiffRefusal::Open;
        return false;
    }
    // The library counts the directory chain once and stops at a chain that points back.
    if (pages) *pages = std::max(1, int(TIFFNumberOfDirectories(tif)));
    if (page < 0 || page > 65535 || (page > 0 && !TIFFSetDirectory(tif, uint16_t(page)))) {
        TIFFClose(tif);
        error = TiffRefusal::Unreadable;
        return false;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    char why[1024] = {};
    if (!TIFFRGBAImageOK(tif, why)) {
        TIFFClose(tif);
        error = TiffRefusal::NotAKind;
        detail = why;
        return false;
    }
    // A picture of more than 2^28 pixels (1 GB) is more than a picture for the import.
    QImage img;
    if (w > 0 && h > 0 && w <= 65535 && h <= 65535 && uint64_t(w) * h <= (uint64_t(1) << 28))
        img = QImage(int(w), int(h), QImage::Format_RGBA8888);
    if (img.isNull()) {
        TIFFClose(tif);
        error = TiffRefusal::TooLarge;
        detail = std::to_string(w) + " x " + std::to_string(h);
        return false;
    }
    img.fill(Qt::black);
    // The raster's bytes are red, green, blue, alpha per pixel: the layout of RGBA8888. Rows top
    // to bottom. The first strip or tile that cannot be read ends the reading: a picture with
    // missing rows (left black, or repeating the rows before) is not the one chosen.
    tiffErrors = 0;
    const int read = TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t*>(img.bits()), ORIENTATION_TOPLEFT, 1);
    TIFFClose(tif);
    if (!read || tiffErrors > 0) {
        error = TiffRefusal::Part;
        return false;
    }
    picture = img.convertToFormat(QImage::Format_RGB32);
    return true;
}

}  // namespace varkon::exchange
