// The JPEG 2000 library's two entry points: DICOM files to and from JPEG 2000.
#include <cstring>

#include "core/binding/outside_libraries.h"
#include "core/outside/file_codec.h"

// The version the file carries, as the workstation's version reader finds it in a library.
extern "C" __attribute__((used, visibility("hidden"))) const char kVarkonFileVersion[] = "VarkonFileVersion:" VARKON_VERSION;

using varkon::outside::PutCodecMessage;

extern "C" int32_t J2KEncodeFile(const char* source, const char* dest, char* message, int32_t rate) {
    try {
        if (!source || !dest) return 1;
        auto o = varkon::outside::EncodeDicomFile(source, dest, rate > 1 ? VARKON_CODEC_J2K_LOSSY : VARKON_CODEC_J2K_LOSSLESS,
                                                  rate);
        PutCodecMessage(message, o.Message);
        return o.Code == 0 ? 0 : 1;
    } catch (...) {
        PutCodecMessage(message, "An unknown exception occoured");
        return 1;
    }
}

extern "C" int32_t J2KDecodeFile(const char* source, const char* dest, char* message) {
    try {
        if (!source || !dest) return VARKON_DECODE_NOT_LOADED;
        auto o = varkon::outside::DecodeDicomFile(source, dest);
        PutCodecMessage(message, o.Message);
        return o.Code;
    } catch (...) {
        PutCodecMessage(message, "An unknown exception occoured");
        return VARKON_DECODE_EXCEPTION;
    }
}
