#ifndef ZONDRA_EXPORTS_CODEC_H
#define ZONDRA_EXPORTS_CODEC_H
/*
 * Exported C functions of libzondra.so for transfer syntaxes, thumbnails and ECG sheets.
 * Texts are 8-bit zero-terminated strings the library only reads; Boolean results are one byte
 * (1 true, 0 false); no exception leaves these functions.
 */
#include <stdint.h>

#include "zondra/data_element.h"
#include "zondra/zlist.h"

#ifdef __cplusplus
class QImage;
extern "C" {
#else
typedef struct QImage QImage;
#endif

/* Converts a data set in place from sourceSyntax to targetSyntax; on failure the list is left
 * as it was. */
uint8_t ConvertTS(TList* dataSet, const char* targetSyntax, const char* sourceSyntax);
/* Writes a copy of a Part 10 file in targetSyntax (a plain copy when it already is in that
 * syntax). True only when the new file was written completely; the existing file is never
 * changed, and no partial new file is left behind. */
uint8_t ConvertFileTS(const char* newFileName, const char* fileName, const char* targetSyntax);
/* Writes a JPEG thumbnail (quality 60, the output name's extension becomes ".jpg") of an
 * uncompressed single-frame image file, width pixels wide. */
uint8_t CreateThumbnail(const char* outputFileName, const char* fileName, int32_t width);
/* Draws a waveform data set (modality ECG, HD or AU) as an ECG sheet into the image at its
 * present size; false, image untouched, for other modalities. */
uint8_t ECG2Bitmap(QImage* image, const TList* dataSet);

#ifdef __cplusplus
}
#endif
#endif
