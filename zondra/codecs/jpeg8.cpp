// JPEG bindings for 8-bit samples (baseline and lossless) over the 8-bit IJG build.
#include <cstdio>
extern "C" {
#include <gdcm-3.0/gdcmjpeg/8/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/8/jerror.h>
}
// Builds the shared encoder and decoder for byte samples and wraps them by hand, because the
// encoder here takes a mode, which the macro-generated wrappers fix to lossless. A separate marker
// scan finds a stream's precision without the library.
#define ZJ_SAMPLE JSAMPLE
#include "zondra/codecs/jpeg_impl.h"

namespace varkon::zondra {

int EncodeJpeg8(int width, int height, int components, const uint8_t* samples, uint8_t** out,
                uint32_t* outLen, int mode) {
    if (mode != kJpegModeBaseline && mode != kJpegModeLossless) return -1;
    char message[JMSG_LENGTH_MAX] = {};
    if (encodeFrame(width, height, components, samples, mode, out, outLen, message) != 0)
        throw JpegError(message);
    return 0;
}

int DecodeJpeg8(const uint8_t* in, uint8_t* out, uint32_t inLen, size_t outBytes,
                JpegFrameInfo* info) {
    return decodeFrame(in, out, inLen, outBytes, info);
}

// Scans the markers up to the first start-of-frame and returns its precision byte.
int JpegStreamPrecision(const uint8_t* in, size_t len) {
    size_t i = 0;
    if (!in || len < 4 || in[0] != 0xFF || in[1] != 0xD8) return 0;
    i = 2;
    while (i + 4 < len) {
        if (in[i] != 0xFF) return 0;
        uint8_t m = in[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        // C4, C8 and CC lie in the same range but are not frame headers. In a frame header the
        // precision follows the two length bytes, hence offset 4.
        if ((m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            return i + 4 < len ? in[i + 4] : 0;
        }
        if (m == 0xD8 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
            i += 2;
            continue;
        }
        size_t segLen = (static_cast<size_t>(in[i + 2]) << 8) | in[i + 3];
        if (segLen < 2) return 0;
        // The length counts its own two bytes but not the marker: at i = 2, a segLen of 16 leads
        // to 20.
        i += 2 + segLen;
    }
    return 0;
}

}  // namespace varkon::zondra
