#pragma once
// TIFF pictures of any layout that the TIFF library's RGBA reader takes (strips or tiles, LZW,
// palettes, 16 bits), as a 32-bit picture.
#include <QImage>

#include <string>

namespace varkon::exchange {

// False with the user's text in error ("Unable to open file '<name>'", "Unable to create
// TBitmap buffer") when the file cannot be opened or the picture cannot be made. Read errors
// inside the picture do not stop the reading: what was read is kept.
bool ReadTiffRgba(const std::string& fileName, QImage& picture, std::string& error);

}  // namespace varkon::exchange
