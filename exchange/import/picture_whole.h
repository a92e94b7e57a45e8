#pragma once
// Whether a JPEG, PNG or BMP file decodes whole. A cut-off or damaged picture is decoded by its library
// with the missing part filled in grey; such a picture is not to be passed off as the one chosen.
#include <string>

namespace varkon::exchange {

// Beyond these: the file could not be opened (NotOpened, the system's cause in PictureFacts), or
// its picture has no pixels (NoPixels: a width or height of 0).
enum class PictureRead { Whole, Part, Nothing, NotOpened, NoPixels };

// What a read learnt beside its answer.
struct PictureFacts {
    int openError = 0;  // the system's error number of NotOpened
    long long width = 0, height = 0;  // the size the header declares (BMP)
};

// Decodes the picture (Jpeg true: JPEG, else PNG) and says how much of it was there: every row
// and no damage (Whole), a header and only some of the image (Part), or no image at all (Nothing).
PictureRead ReadPictureWhole(const std::string& FileName, bool Jpeg, PictureFacts* facts = nullptr);

// The same for a BMP file from its header: an uncompressed bitmap whose file ends before its last
// row is Part (its reader would fill the missing rows), and so is a run-length (RLE8, RLE4)
// bitmap whose codes end before its last row or its end-of-bitmap code; a file without a bitmap
// header is Nothing, one declaring no pixels NoPixels.
PictureRead BitmapWhole(const std::string& FileName, PictureFacts* facts = nullptr);

// "GIF", or "animated GIF" for one of several pictures, when the file is a GIF file (by its
// signature, whatever its name); empty otherwise.
std::string GifKind(const std::string& FileName);

}  // namespace varkon::exchange
