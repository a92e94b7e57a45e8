#pragma once
// JPEG files written from a picture: the disc project's pages and banner want the best quality,
// the report writer's attachment the usual one.
#include <QImage>

#include <string>

namespace varkon::exchange {

// Writes the picture as a JPEG file of quality 100, creating or replacing the file. 8-bit grey
// pictures (Grayscale8, or Indexed8 with a grey palette) become one-channel files, everything
// else colour. False when the picture is empty or the file cannot be written.
bool SaveAsJpeg(const QImage& Bitmap, const std::string& FileName);

// The same with the default quality of the JPEG writer.
bool SaveJPGImage(const QImage& Bitmap, const std::string& FileName);

}  // namespace varkon::exchange
