// JPEG lossless bindings for 12-bit samples (16-bit words in memory) over the 12-bit IJG build.
#include <cstdio>
extern "C" {
#include <gdcm-3.0/gdcmjpeg/12/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/12/jerror.h>
}
#define ZJ_SAMPLE JSAMPLE
#include "zondra/jpeg_impl.h"

namespace varkon::zondra {

// The casts below hand 16-bit buffers to the codec as JSAMPLE arrays, which works only while both
// types have the same size. Samples of 0 to 4095 fit whether JSAMPLE is signed or not.
static_assert(sizeof(JSAMPLE) == sizeof(uint16_t));

int EncodeJpeg12(int width, int height, int components, const uint16_t* samples, uint8_t** out,
                 uint32_t* outLen) {
    char message[JMSG_LENGTH_MAX] = {};
    // A non-zero result becomes a JpegError carrying the text left in message.
    if (encodeFrame(width, height, components, reinterpret_cast<const JSAMPLE*>(samples),
                    kJpegModeLossless, out, outLen, message) != 0)
        throw JpegError(message);
    return 0;
}

int DecodeJpeg12(const uint8_t* in, uint16_t* out, uint32_t inLen, size_t outBytes,
                 JpegFrameInfo* info) {
    // The decoder's result goes back unchanged, so the caller has to check it.
    return decodeFrame(in, reinterpret_cast<JSAMPLE*>(out), inLen, outBytes, info);
}

}  // namespace varkon::zondra
