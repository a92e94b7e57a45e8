#pragma once
// The entry points of the three outside libraries of the workstation as they are bound at run
// time: the codec library (DICOM file compression and decompression), the JPEG 2000 library and
// the picture library (a picture file made into a secondary-capture object). Each is a small
// shared library of this project laid into the program folder; callers find them by these file
// and entry-point names only.
#include <stdint.h>

#include "zondra/zlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* File names in the program folder. */
#define VARKON_CODEC_LIBRARY "libcodec.so"
#define VARKON_J2K_LIBRARY "libj2k.so"
#define VARKON_PICTURE_LIBRARY "libolvet.so"

/* Size of the message buffer every codec entry point fills with a zero-terminated text. */
#define VARKON_CODEC_MESSAGE_SIZE 256

/* Compression kinds of EncodeFile. */
#define VARKON_CODEC_JPEG_LOSSLESS 0
#define VARKON_CODEC_JPEG_LOSSY 1
#define VARKON_CODEC_J2K_LOSSLESS 3
#define VARKON_CODEC_J2K_LOSSY 4

/* Result codes of DecodeFile and J2KDecodeFile. */
#define VARKON_DECODE_OK 0
#define VARKON_DECODE_NOT_LOADED 1   /* the source could not be read as a DICOM file */
#define VARKON_DECODE_NO_CODEC 2     /* no decoder for its transfer syntax */
#define VARKON_DECODE_NOT_SAVED 3    /* the destination could not be written */
#define VARKON_DECODE_EXCEPTION 5    /* anything unexpected */

/* Writes dest as a compressed copy of the DICOM file source: kind 0 JPEG lossless (first-order
 * prediction), 1 JPEG baseline with quality (1..100), 3 JPEG 2000 lossless, 4 JPEG 2000 lossy at
 * the given compression rate (ratio to the uncompressed size; 0 or 1 mean lossless). dest is
 * written completely or not at all. */
typedef void (*EncodeFileFn)(const char* source, const char* dest, char* message, int32_t kind,
                             int32_t quality);
/* Writes dest as an uncompressed (explicit VR little endian) copy of source; flag is reserved
 * (callers pass 1). Gives one of the result codes above. */
typedef int32_t (*DecodeFileFn)(const char* source, const char* dest, char* message, int32_t flag);

/* The JPEG 2000 library: rate as EncodeFile kind 4 (0 or 1 lossless); 0 on success, else 1. */
typedef int32_t (*J2KEncodeFileFn)(const char* source, const char* dest, char* message, int32_t rate);
/* Decodes a JPEG 2000 DICOM file; result codes as DecodeFile. */
typedef int32_t (*J2KDecodeFileFn)(const char* source, const char* dest, char* message);

/* The picture library's entry point: a secondary-capture DICOM file from a BMP, JPEG or PNG
 * picture. study is a list whose first entry is a StudyInfo record (zondra/query_records.h),
 * the caller's; any text may be NULL or empty. 1 when the file was written, else 0. */
#define VARKON_PICTURE_ENTRY "ConvertPictureToDicom"
typedef uint8_t (*ConvertPictureToDicomFn)(const char* pictureFile, const char* dicomFile,
                                           const TList* study, const char* seriesInstanceUID,
                                           const char* seriesNumber, const char* seriesDescription,
                                           const char* sopInstanceUID, const char* instanceNumber);

#ifdef __cplusplus
}
#endif
