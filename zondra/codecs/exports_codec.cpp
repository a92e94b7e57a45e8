// Exported functions for transfer syntaxes, thumbnails and ECG sheets. Each catches every
// exception at the boundary and reports it as a failure result.
#include <QImage>

#include "zondra/codecs/convert.h"
#include "zondra/codecs/ecg.h"
#include "zondra/codecs/thumbnail.h"
#include "zondra/zondra_exports.h"

using namespace varkon::zondra;

// C-callable entry points that reject null pointers, hand the arguments to the library function
// that does the work and turn its bool into 1 or 0. A 0 therefore covers a null argument, a
// refused input and a thrown exception alike, and no state is kept between calls.
extern "C" uint8_t ConvertTS(TList* dataSet, const char* targetSyntax, const char* sourceSyntax) {
    try {
        if (!dataSet || !targetSyntax || !sourceSyntax) return 0;
        return ConvertListTS(dataSet, targetSyntax, sourceSyntax) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" uint8_t ConvertFileTS(const char* newFileName, const char* fileName, const char* targetSyntax) {
    try {
        if (!newFileName || !fileName || !targetSyntax) return 0;
        return ConvertFile(newFileName, fileName, targetSyntax) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" uint8_t CreateThumbnail(const char* outputFileName, const char* fileName, int32_t width) {
    try {
        if (!outputFileName || !fileName) return 0;
        // The width is passed on unchecked: RenderThumbnail refuses values below 1 or above 16384,
        // after the file has been read.
        return CreateThumbnailFile(outputFileName, fileName, width) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

extern "C" uint8_t ECG2Bitmap(QImage* image, const TList* dataSet) {
    try {
        if (!image || !dataSet) return 0;
        return DrawEcgSheet(*image, dataSet) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
