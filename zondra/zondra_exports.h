#ifndef ZONDRA_EXPORTS_H
#define ZONDRA_EXPORTS_H
/*
 * The exported C functions of libzondra.so, by area. Texts are 8-bit zero-terminated strings
 * that the library only reads; lists are caller-owned TLists filled with malloc'ed records;
 * Boolean results are one byte (1 true, 0 false). No exception leaves an exported function.
 * Each area keeps its own section; areas may also declare theirs in a header of their own.
 */
#include <stdint.h>

#include "zondra/data_element.h"
#include "zondra/zlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ==== Elements, network log, DICOM files, DICOMDIR ======================================== */

/* A new element (group and element are 16-bit numbers passed in 32 bits); the value is copied
 * when length is neither 0 nor 0xFFFFFFFF, the VR (two characters) when vr is given, else two
 * zero bytes. NULL only when memory ran out. */
DataElement* GenerateTag(uint32_t group, uint32_t element, uint32_t length, const void* value,
                         const char* vr);
/* Frees every element of the list (value first), then empties the list; the list stays. */
void ClearTags(TList* list);
/* Sets the network log: its level always, its file only when fileName is not empty. */
void SetLOG(const char* fileName, int32_t level);
/* Every element of a Part 10 file before the first element of group 7FE0, meta group
 * included, in file order. */
uint8_t DICOMHeader(const char* fileName, TList* list);
/* A whole Part 10 file: group 0002 into meta, the rest into dataSet; *explicitVR is set (1 or 0)
 * only on success. Elements read before a failure stay in the lists. */
uint8_t DICOMFile(const char* fileName, TList* meta, TList* dataSet, uint8_t* explicitVR);
/* Gives a file that holds a bare data set in transferSyntax a file meta header, replacing the
 * file only after the new one was written completely. */
uint8_t AppendMetaHeader(const char* fileName, const char* transferSyntax);
/* The directory records of a DICOMDIR as one flat list (appended to, never cleared). */
uint8_t ReadDCMDIR(const char* fileName, TList* list);

/* ==== Association and DIMSE ================================================================ */

/* ==== Query, echo, move, store, worklist ==================================================== */

/* ==== Storage server, filing, print ========================================================= */

/* ==== Transfer syntaxes, JPEG, thumbnails, ECG ============================================== */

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
/* Draws a waveform data set (modality ECG, HD or AU) as an ECG sheet into the image (a QImage,
 * the drawing surface) at its present size; false, image untouched, for other modalities. */
#ifdef __cplusplus
class QImage;
#else
typedef struct QImage QImage;
#endif
uint8_t ECG2Bitmap(QImage* image, const TList* dataSet);

#ifdef __cplusplus
}
#endif
#endif
