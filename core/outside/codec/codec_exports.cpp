// The codec library's two entry points.
#include <cstring>
#include <exception>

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

extern "C" void EncodeFile(const char* source, const char* dest, char* message, int32_t kind, int32_t quality) {
    try {
        if (!source || !dest) {
            putMessage(message, "No file name");
            return;
        }
        putMessage(message, varkon::outside::EncodeDicomFile(source, dest, kind, quality).Message);
    } catch (...) {
        putMessage(message, "An unknown exception occoured");
    }
}

extern "C" int32_t DecodeFile(const char* source, const char* dest, char* message, int32_t flag) {
    try {
        if (!source || !dest) {
            putMessage(message, "No file name");
            return VARKON_DECODE_NOT_LOADED;
        }
        auto o = varkon::outside::DecodeDicomFile(source, dest);
        putMessage(message, o.Message);
        return o.Code;
    } catch (...) {
        putMessage(message, "An unknown exception occoured");
        return VARKON_DECODE_EXCEPTION;
    }
}
