// JPEG lossless bindings for 12-bit samples (16-bit words in memory) over the 12-bit IJG build.
#include <cstdio>
extern "C" {
#include <gdcm-3.0/gdcmjpeg/12/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/12/jerror.h>
}
#define ZJ_SAMPLE JSAMPLE
#define ZJ_ENCODE_NAME EncodeJpeg12
#define ZJ_DECODE_NAME DecodeJpeg12
#include "zondra/codecs/jpeg_impl.h"
