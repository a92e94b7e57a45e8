#pragma once
// TIFF pictures of any layout that the TIFF library's RGBA reader takes (strips or tiles, LZW,
// palettes, 16 bits), as a 32-bit picture.
#include <QImage>

#include <string>

namespace varkon::exchange {

// Page `page` (from 0) of the file, read whole or not at all. False with the user's text in
// error, which names the file and the cause: "Unable to open file '<name>'" for a file that is
// no TIFF, and "Unable to read image '<name>': ..." for a picture cut off or damaged (a strip or
// tile that cannot be read, a directory beyond the end of the file), one too large to import,
// one of a kind the reader does not take, or a page the file does not hold. pages, when given,
// receives the number of pages of the file.
bool ReadTiffRgba(const std::string& fileName, QImage& picture, std::string& error, int page = 0,
                  int* pages = nullptr);

}  // namespace varkon::exchange
