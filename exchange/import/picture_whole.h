#pragma once
// Whether a JPEG, PNG or BMP file decodes whole. A cut-off or damaged picture is decoded by its library
// with the missing part filled in grey; such a picture is not to be passed off as the one chosen.
#include <string>

namespace varkon::exchange {

enum class PictureRead { Whole, Part, Nothing };

// Decodes the picture (Jpeg true: JPEG, else PNG) and says how much of it was there: every row
// and no damage (Whole), a header and only some of the image (Part), or no image at all (Nothing).
PictureRead ReadPictureWhole(const std::string& FileName, bool Jpeg);

// The same for a BMP file from its header: an uncompressed bitmap whose file ends before its last
// row is Part (its reader would fill the missing rows); a file without a bitmap header is Nothing.
// Run-length bitmaps are left to their reader (Whole).
PictureRead BitmapWhole(const std::string& FileName);

}  // namespace varkon::exchange
