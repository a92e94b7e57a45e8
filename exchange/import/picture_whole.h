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
// row is Part (its reader would fill the missing rows), and so is a run-length (RLE8, RLE4)
// bitmap whose codes end before its last row or its end-of-bitmap code; a file without a bitmap
// header is Nothing.
PictureRead BitmapWhole(const std::string& FileName);

// "GIF", or "animated GIF" for one of several pictures, when the file is a GIF file (by its
// signature, whatever its name); empty otherwise.
std::string GifKind(const std::string& FileName);

}  // namespace varkon::exchange
