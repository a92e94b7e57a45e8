#pragma once
// Thumbnails: an uncompressed single-frame image reduced to a given width and saved as a JPEG
// picture (quality 60). Greyscale images are windowed and sampled bilinearly; RGB images are
// sampled by nearest neighbour. The first and last rows and columns stay black.
#include <cstdint>
#include <string>
#include <vector>

#include "zondra/data_element.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

struct TImages {
    std::string Photometric;
    uint16_t PlanarConfiguration = 0;
    uint16_t Rows = 0;
    uint16_t Columns = 0;
    uint16_t BitsAllocated = 0;
    int32_t WindowCenter = 0;
    int32_t WindowWidth = 0;
    float RescaleIntercept = 0;
    float RescaleSlope = 0;
    std::vector<uint8_t> Pixels;
    bool HasPixels = false;
    float Scale = 0;
    bool Inverted = false;
};

// A rendered thumbnail: one byte per pixel (grey) or three (R, G, B), rows without gaps.
struct ThumbPicture {
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> pixels;
};

void LoadImageAttributes(TImages& img, const TList* dataSet);
// The pixel bytes the renderers read for the record's size (RGB: three samples a pixel). The
// renderers leave the picture black when fewer were taken.
uint64_t RenderedBytes(const TImages& img, bool rgb);
void ApplyRescale(TImages& img);
void RenderGray(const TImages& img, ThumbPicture& pic);
void RenderRGB(const TImages& img, ThumbPicture& pic);

// Loads, scales and renders; false when the data set gives no picture.
bool RenderThumbnail(const TList* dataSet, int width, ThumbPicture& pic);
// The JPEG file name for an output name: its extension replaced by ".jpg" (or appended).
std::string ThumbnailFileName(const std::string& outputName);
// Renders and writes the JPEG file (quality 60); true when it was written.
bool MakeThumbnail(const std::string& outputName, const TList* dataSet, int width);
// Reads an uncompressed Part 10 file (implicit or explicit VR little endian) and makes its
// thumbnail.
bool CreateThumbnailFile(const std::string& outputName, const std::string& fileName, int width);

// Writes 8-bit grey (1 component) or RGB (3) pixels as a baseline JPEG file of that quality,
// through a temporary file renamed into place.
bool WriteJpegFile(const std::string& fileName, const ThumbPicture& pic, int quality);

}  // namespace varkon::zondra
