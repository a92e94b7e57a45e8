// JPEG lossless bindings for 16-bit samples (16-bit words in memory) over the 16-bit IJG build.
#include <cstdio>
extern "C" {
#include <gdcm-3.0/gdcmjpeg/16/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/16/jerror.h>
}
#define ZJ_SAMPLE JSAMPLE
#define ZJ_ENCODE_NAME EncodeJpeg16
#define ZJ_DECODE_NAME DecodeJpeg16
#include "zondra/codecs/jpeg_impl.h"
