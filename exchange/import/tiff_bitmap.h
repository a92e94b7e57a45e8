#pragma once
// TIFF pictures of any layout that the TIFF library's RGBA reader takes (strips or tiles, LZW,
// palettes, 16 bits), as a 32-bit picture.
#include <QImage>

#include <string>

namespace varkon::exchange {

// Page `page` (from 0) of the file. False with the user's text in error ("Unable to open file
// '<name>'", "Unable to create TBitmap buffer", "Unable to read image '<name>'" for a page the
// file does not hold) when the file cannot be opened or the picture cannot be made. Read errors
// inside the picture do not stop the reading: what was read is kept. pages, when given, receives
// the number of pages of the file.
bool ReadTiffRgba(const std::string& fileName, QImage& picture, std::string& error, int page = 0,
                  int* pages = nullptr);

}  // namespace varkon::exchange
