#pragma once
// The system's own decoder for lossless JPEG (Huffman coded, predictors 1 to 7, point
// transform, restart intervals, 2 to 16 bits, one or three components). No JPEG library.
#include <cstdint>
#include <istream>
#include <span>

#include "imageio/decoders.h"

namespace varkon::imageio {

// What the headers of a decoded stream said.
struct LosslessFrame {
    int precision = 0;        // P, bits per sample
    int rows = 1;             // Y
    int columns = 1;          // X
    int components = 0;       // Nf
    int predictor = 0;        // Ss
    int pointTransform = 0;   // Pt
    int restartInterval = 0;  // Ri, in pixels
};

// Decodes one frame held in memory. Precision 8 writes one byte a sample into buffer8 (grey,
// or R, G, B triplets); any other precision writes one 16-bit value a sample into buffer16
// (triplets for three components). Samples are scaled back by the point transform. Only the
// buffer that matches the precision is used, the other may be empty. Returns true when the
// whole frame was decoded; format problems go to the notifier with the system's texts.
bool DecodeLosslessJpegBytes(std::span<const uint8_t> data, std::span<int16_t> buffer16,
                             std::span<uint8_t> buffer8, const Notifier& notifier = {},
                             LosslessFrame* frame = nullptr);

// Reads the frame of `length` bytes at `offset` of the open file (its fragments joined, see
// readFrame) and decodes it as above.
// A fragment shorter than 32 bytes does nothing. File errors throw ImageIOError.
bool DecodeLosslessJpeg(std::istream& file, std::span<int16_t> buffer16, std::span<uint8_t> buffer8,
                        int64_t offset, int64_t length, const Notifier& notifier = {});

}  // namespace varkon::imageio
