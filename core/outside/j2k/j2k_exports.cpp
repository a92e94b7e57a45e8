// The JPEG 2000 library's two entry points: DICOM files to and from JPEG 2000.
#include <cstring>

#include "core/binding/outside_libraries.h"
#include "core/outside/file_codec.h"

// The version the file carries, as the workstation's version reader finds it in a library.
extern "C" __attribute__((used, visibility("hidden"))) const char kVarkonFileVersion[] = "VarkonFileVersion:" VARKON_VERSION;

namespace {

void putMessage(char* buffer, const std::string& text) {
    if (!buffer) return;
    const size_t n = std::min<size_t>(text.size(), VARKON_CODEC_MESSAGE_SIZE - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

}  // namespace

extern "C" int32_t J2KEncodeFile(const char* source, const char* dest, char* message, int32_t rate) {
    try {
        if (!source || !dest) return 1;
        auto o = varkon::outside::EncodeDicomFile(source, dest, rate > 1 ? VARKON_CODEC_J2K_LOSSY : VARKON_CODEC_J2K_LOSSLESS,
                                                  rate);
        putMessage(message, o.Message);
        return o.Code == 0 ? 0 : 1;
    } catch (...) {
        putMessage(message, "An unknown exception occoured");
        return 1;
    }
}

extern "C" int32_t J2KDecodeFile(const char* source, const char* dest, char* message) {
    try {
        if (!source || !dest) return VARKON_DECODE_NOT_LOADED;
        auto o = varkon::outside::DecodeDicomFile(source, dest);
        putMessage(message, o.Message);
        return o.Code;
    } catch (...) {
        putMessage(message, "An unknown exception occoured");
        return VARKON_DECODE_EXCEPTION;
    }
}
