// The codec library's two entry points.
#include <cstring>
#include <exception>

#include "core/binding/outside_libraries.h"
#include "core/outside/file_codec.h"

// The version the file carries, as the workstation's version reader finds it in a library.
extern "C" __attribute__((used, visibility("hidden"))) const char kVarkonFileVersion[] = "VarkonFileVersion:" VARKON_VERSION;

using varkon::outside::PutCodecMessage;

// The outcome's code is dropped here, so the caller learns success or failure from the message
// text alone; a non-null buffer needs room for VARKON_CODEC_MESSAGE_SIZE bytes.
extern "C" void EncodeFile(const char* source, const char* dest, char* message, int32_t kind, int32_t quality) {
    try {
        // Both names become std::string in the call below, which must not be built from null.
        if (!source || !dest) {
            PutCodecMessage(message, "No file name");
            return;
        }
        PutCodecMessage(message, varkon::outside::EncodeDicomFile(source, dest, kind, quality).Message);
    } catch (...) {
        // EncodeDicomFile turns its own exceptions into outcomes; this stops those thrown outside
        // it, as while the name strings are built, from reaching a C caller.
        PutCodecMessage(message, "An unknown exception occoured");
    }
}

extern "C" int32_t DecodeFile(const char* source, const char* dest, char* message, int32_t flag) {
    try {
        if (!source || !dest) {
            PutCodecMessage(message, "No file name");
            return VARKON_DECODE_NOT_LOADED;
        }
        auto o = varkon::outside::DecodeDicomFile(source, dest);
        PutCodecMessage(message, o.Message);
        // 0 is success; a dest that cannot be written gives 3.
        return o.Code;
    } catch (...) {
        PutCodecMessage(message, "An unknown exception occoured");
        return VARKON_DECODE_EXCEPTION;
    }
}
