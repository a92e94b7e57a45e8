#pragma once
// Reading the pixels of one frame of an image file into the view's buffers, through the
// decoder that the image description names. Sizes from the file are checked against the file
// before any buffer is made.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imageio/dicomdata.h"
#include "view/render/raw_buffer.h"

namespace varkon::view::render {

// Per-frame places of encapsulated pixel data (offsets and lengths, one entry per frame).
struct FrameTable {
    std::vector<int32_t> Offsets;
    std::vector<int32_t> Lengths;
    int32_t count() const { return static_cast<int32_t>(Offsets.size()); }
    void clear() { Offsets.clear(); Lengths.clear(); }
};

struct FrameBuffers {
    enum class Kind { None, Grey16, Grey8, Rgb };
    Kind Type = Kind::None;
    RawVector<int16_t> B16;  // sized without clearing: a plain read fills it whole
    std::vector<uint8_t> B8;
    std::vector<uint8_t> Rgb;
    std::vector<uint8_t> Overlay;  // bits of overlay plane 0, when the file has overlays
    void clear() {
        Type = Kind::None;
        B16.clear();
        B8.clear();
        Rgb.clear();
        Overlay.clear();
    }
};

// Decodes one lossy JPEG stream of more than 8 bits (the frame's fragments joined) into 16-bit
// values; false when it cannot. The view's owner supplies it (the JPEG library builds of more
// than 8 bits live in the codec library).
using ExtendedJpegDecoder = std::function<bool(const std::vector<uint8_t>& stream, std::span<int16_t> out)>;

// The most pixels one frame may have (a 16k x 16k picture).
constexpr int64_t kMaxFramePixels = int64_t{16384} * 16384;

// Reads frame `frame` (1-based) of `fileName`, described by `info`, at `offset`/`length` for
// uncompressed data in a stack slot (pass -1 to take the description's own). Gives true when a
// frame was read; false with the reason in `error` otherwise (missing or short file, sizes the
// file cannot hold, bits allocated other than 1, 8, 12 and 16, a decoder that failed). On
// success `info.BitsAllocated` is 8 after 1-bit data was expanded.
bool ReadFramePixels(const std::string& fileName, imageio::DICOMdata& info, int frame, const FrameTable& table,
                     FrameBuffers& out, std::string& error, const imageio::Notifier& notify = {},
                     const ExtendedJpegDecoder& extendedJpeg = {});

}  // namespace varkon::view::render
