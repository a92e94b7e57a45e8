#pragma once
// The header of a secondary-capture Part 10 file made from an image description record; the
// caller appends the pixel data at the returned header size.
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/dicomdata.h"

namespace varkon::imageio {

// Whether the pixels a record describes went through a lossy compression (its transfer syntax or
// its own Lossy Image Compression "01" say so), and by which method as DICOM names it ("" where
// only the flag tells). Every object made from such pixels says so again: a copy is never less
// lossy than its source.
struct LossyPixels {
    bool Lossy = false;
    std::string Method;
};
LossyPixels LossyPixelsOf(const DICOMdata& info);

// The header bytes the writer would put into the file. False (bytes empty) when the header would
// not fit the writer's 4096-byte buffer.
bool BuildSecondaryCaptureHeader(const DICOMdata& info, std::vector<uint8_t>& header, bool withFileMeta = true);

// Writes the header to a new file fileName (replacing one) and gives its size in headerSize.
// False, with headerSize 0 and no file written, when the header would not fit its buffer.
// File errors throw ImageIOError (headerSize stays 0). An empty fileName writes nothing but still
// gives the size.
bool WriteSecondaryCapture(const std::string& fileName, const DICOMdata& info, int32_t& headerSize,
                           bool withFileMeta = true);

}  // namespace varkon::imageio
