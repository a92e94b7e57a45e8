#pragma once
// Picture helpers of the core services on QImage: JPEG files in and out, and the box
// resampling that makes import thumbnails.
#include <QImage>

#include <cstdint>
#include <string>

namespace varkon::core {

// Reads a JPEG file into the picture; false (picture unchanged) when it cannot be read.
bool LoadJpegToBitmap(const std::string& fileName, QImage& bitmap);
// Writes the picture as a JPEG file with the default quality, replacing the file.
bool SaveBitmapAsJpeg(const QImage& bitmap, const std::string& fileName);
// Every picture file the program writes: encoded in memory as format ("BMP", "PNG", "JPEG"),
// then written beside the file and renamed over it (platform/write_road.h). 0 when written,
// else the cause; the earlier file is untouched then. A picture that cannot be encoded (an
// empty one) is EINVAL.
int SavePicture(const QImage& picture, const std::string& fileName, const char* format, int quality = -1);

// The weighted block colour as red * 65536 + green * 256 + blue: the block of rows y..y+bh and
// columns x..x+bw (both inclusive, clipped to one less than the picture's edge), summed and
// divided by bh * bw plus the pixels summed, times 1.4, rounded, at most 255. This brightens
// single pixels by 1.4 and dims large blocks to about 0.7 of their mean, as the thumbnails
// have always looked.
uint32_t AverageBlockColor(const QImage& bitmap, int x, int y, int bh, int bw);
// Scales the picture in place to width by height (32 bits per pixel) with AverageBlockColor
// over blocks of the truncated height ratio. Always true.
bool ResampleBitmap(QImage& bitmap, int width, int height);

}  // namespace varkon::core
