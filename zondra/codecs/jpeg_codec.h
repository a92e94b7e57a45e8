#ifndef ZONDRA_JPEG_CODEC_H
#define ZONDRA_JPEG_CODEC_H
/*
 * Memory-to-memory JPEG encoders and decoders over three builds of the IJG library, one per
 * sample size. 8-bit builds exchange bytes; the 12- and 16-bit builds exchange one 16-bit word
 * per sample (host order). Rows are interleaved (the components of a pixel side by side) and
 * follow each other without gaps.
 *
 * Encoders return 0 and a malloc'ed stream (SOI..EOI) that the caller frees with free(); a
 * library error throws JpegError. EncodeJpeg8 returns -1 for a mode other than 0 (baseline,
 * quality 75) and 4 (lossless, selection value 1).
 *
 * Decoders return 0 or -1 and never throw. Before writing anything they compare the frame of
 * the stream with the room the caller gives (outBytes): a frame that does not fit is refused.
 */
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace varkon::zondra {

struct JpegError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a decoder found in the stream's frame header (filled whenever the header was read).
struct JpegFrameInfo {
    int width = 0;
    int height = 0;
    int components = 0;
    int precision = 0;
    bool lossless = false;
};

constexpr int kJpegModeBaseline = 0;
constexpr int kJpegModeLossless = 4;

int EncodeJpeg8(int width, int height, int components, const uint8_t* samples, uint8_t** out,
                uint32_t* outLen, int mode);
int EncodeJpeg12(int width, int height, int components, const uint16_t* samples, uint8_t** out,
                 uint32_t* outLen);
int EncodeJpeg16(int width, int height, int components, const uint16_t* samples, uint8_t** out,
                 uint32_t* outLen);

int DecodeJpeg8(const uint8_t* in, uint8_t* out, uint32_t inLen, size_t outBytes,
                JpegFrameInfo* info = nullptr);
int DecodeJpeg12(const uint8_t* in, uint16_t* out, uint32_t inLen, size_t outBytes,
                 JpegFrameInfo* info = nullptr);
int DecodeJpeg16(const uint8_t* in, uint16_t* out, uint32_t inLen, size_t outBytes,
                 JpegFrameInfo* info = nullptr);

// Reads the sample precision from the first SOF marker of a stream; 0 when none is found.
int JpegStreamPrecision(const uint8_t* in, size_t len);

}  // namespace varkon::zondra
#endif
