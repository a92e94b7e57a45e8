// Stand-ins for the binding tests: a network library with only some of its names, and a codec
// whose decode result is told by the source file's name ("..._<code>.dcm").
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {

#ifdef VARKON_FAKE_ZONDRA
void* NewPDU(void) { return nullptr; }
void DeletePDU(void*) {}
void SetLOG(const char*, int32_t) {}
#endif

#ifdef VARKON_FAKE_CODEC
int32_t DecodeFile(const char* source, const char* dest, char* message, int32_t) {
    std::string s(source);
    const size_t us = s.rfind('_');
    const int code = us == std::string::npos ? 0 : std::atoi(s.c_str() + us + 1);
    std::snprintf(message, 256, "fake codec says %d", code);
    if (code == 0) {
        if (FILE* f = std::fopen(dest, "wb")) {
            std::fputs("decoded", f);
            std::fclose(f);
        }
    }
    return code;
}
// Writes nothing: every compression fails.
void EncodeFile(const char*, const char*, char* message, int32_t, int32_t) {
    std::snprintf(message, 256, "fake encoder wrote nothing");
}
#endif
}
