#pragma once
// TIFF pictures of any layout that the TIFF library's RGBA reader takes (strips or tiles, LZW,
// palettes, 16 bits), as a 32-bit picture.
#include <QImage>

#include <string>

namespace varkon::exchange {

// Why a page was not read. The form words it in the installed language.
enum class TiffRefusal {
    None,
    Open,        // no TIFF at all
    Unreadable,  // a page the file does not hold
    Part,        // cut off or damaged: a strip or tile that cannot be read, a directory beyond the end
    NotAKind,    // a kind of picture the reader does not take; detail: the library's reason
    TooLarge     // detail: "<width> x <height>"
};

// Page `page` (from 0) of the file, read whole or not at all. False with the cause in why (and
// what the person needs to know of it in detail). pages, when given, receives the number of pages
// of the file.
bool ReadTiffRgba(const std::string& fileName, QImage& picture, TiffRefusal& why, std::string& detail, int page = 0,
                  int* pages = nullptr);

}  // namespace varkon::exchange
