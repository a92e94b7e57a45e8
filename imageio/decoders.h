#pragma once
// Shared pieces of the pixel decoders: the message callback, the input/output error and
// block reading from the file the image view holds open.
#include <cstdint>
#include <functional>
#include <istream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "imageio/dicomdata.h"

namespace varkon::imageio {

// Format messages go to the Notifier callback of the record's header (GUI shows, tests collect).

// A seek or read on the image file failed.
class ImageIOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Size of the stream in bytes (its position is kept). Throws ImageIOError when it cannot be told.
int64_t streamSize(std::istream& file);

// Reads exactly `length` bytes at `offset`; throws ImageIOError when the seek or the read fails.
std::vector<uint8_t> readBlock(std::istream& file, int64_t offset, int64_t length);

// Reads min(length, file size - offset) bytes at `offset` (nothing when that is 0 or less).
std::vector<uint8_t> readBlockClamped(std::istream& file, int64_t offset, int64_t length);

// A frame of encapsulated pixel data that spans several fragments is recorded in the frame
// fragment table from its first fragment's data to the end of its last one, the item headers
// between the fragments included. JoinFrameFragments gives such a frame's data without those
// headers: `recorded` holds the bytes as recorded and `firstLength` the length of the first
// fragment. A frame of one fragment (firstLength not below the recorded size) comes back as it is;
// the joining stops at anything that is not an item header.
std::vector<uint8_t> JoinFrameFragments(std::span<const uint8_t> recorded, int64_t firstLength);

// The data of the frame recorded at offset/length of the open file, its fragments joined; the
// first fragment's length comes from the item header in front of `offset`. Reads like
// readBlockClamped, or like readBlock when `exact` is set.
std::vector<uint8_t> readFrame(std::istream& file, int64_t offset, int64_t length, bool exact = false);

// Calls the notifier when there is one.
inline void notify(const Notifier& n, const std::string& text) {
    if (n) n(text);
}

// Baseline (DCT) JPEG, decoded with the JPEG library from the bytes of the file from `offset`
// to its end (a frame split over several fragments is joined first). The picture must hold exactly pixelCount pixels, else the buffer is left as it
// was and false is returned. An undecodable stream also gives false (the reason goes to the
// notifier). Grey pictures give their grey levels; colour ones their red channel (grey) or
// R, G, B triplets (RGB).
bool DecodeJpegToGray8(const std::string& fileName, std::span<uint8_t> buffer, int64_t pixelCount,
                       int64_t offset, const Notifier& notifier = {});
bool DecodeJpegToRGB(const std::string& fileName, std::span<uint8_t> buffer, int64_t pixelCount,
                     int64_t offset, const Notifier& notifier = {});

// The whole picture as R, G, B rows, top row first, whatever its size (for showing it).
// False, with the library's reason to the notifier, when the stream cannot be decoded.
bool DecodeJpegPicture(std::span<const uint8_t> data, std::vector<uint8_t>& rgb, int& width, int& height,
                       const Notifier& notifier = {});

// The same from bytes in memory. `components` is 1 for grey output, 3 for RGB output.
// width/height (when not null) receive the picture's size even when it does not fit.
bool DecodeJpegBytes(std::span<const uint8_t> data, std::span<uint8_t> buffer, int64_t pixelCount,
                     int components, const Notifier& notifier = {}, int* width = nullptr,
                     int* height = nullptr);

}  // namespace varkon::imageio
