// ZelkRegister: the store server's registration step. storescp runs it once per completely
// received file with the file's path (and --bit-preserving when it writes files exactly as
// received). It reads the index texts from the file's own header, moves the file into the
// image box's study and series folders and hands it to libdorrit.so's regimage. Nothing else
// from the peer reaches it: the calling AE title comes from the file's meta information.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "dorrit/lib/received_object.h"
#include "dorrit/lib/registration.h"
#include "dorrit/main/dorrit.h"

namespace fs = std::filesystem;
using namespace varkon;

int main(int argc, char** argv) {
    try {
        bool bitPreserving = false;
        std::string file;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--version") == 0) {
                std::printf("ZelkRegister %s\n", VARKON_VERSION);
                return 0;
            }
            if (std::strcmp(argv[i], "--bit-preserving") == 0) bitPreserving = true;
            else file = argv[i];
        }
        if (file.empty()) {
            std::fprintf(stderr, "usage: ZelkRegister [--bit-preserving] FILE\n");
            return 2;
        }
        std::error_code ec;
        file = fs::absolute(file, ec).lexically_normal().string();

        core::IndexTexts texts;
        if (auto read = dorrit::ReadIndexTexts(file, {})) texts = *read;
        core::Text(texts, core::kTextFileName) = file;
        if (bitPreserving) {
            // The library reads the header again itself in this branch.
            const std::string calling = core::Text(texts, core::kTextCallingAeTitle);
            const std::string further = core::Text(texts, core::kTextFurther);
            texts = core::IndexTexts{};
            core::Text(texts, core::kTextFileName) = file;
            core::Text(texts, core::kTextSopInstanceUid) = dorrit::kBitPreservingMarker;
            core::Text(texts, core::kTextCallingAeTitle) = calling.empty() ? "\"\"" : calling;
            core::Text(texts, core::kTextFurther) = further;
        } else if (dorrit::UnusableUid(texts).empty()) {
            // What the server's folder-layout option did: the object goes to
            // <image box>/<study>/<series>/<sop>.dcm. A file whose UIDs cannot name folders
            // stays where it is; regimage refuses it and logs why.
            std::string error;
            if (auto stored = dorrit::MoveIntoImageBox(file, texts, &error))
                core::Text(texts, core::kTextFileName) = *stored;
            else
                std::fprintf(stderr, "ZelkRegister: %s\n", error.c_str());
        }
        const char* a[36];
        for (size_t i = 0; i < 36; ++i) a[i] = texts[i].c_str();
        const uint8_t ok = regimage(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                                    a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22],
                                    a[23], a[24], a[25], a[26], a[27], a[28], a[29], a[30], a[31], a[32], a[33],
                                    a[34], a[35]);
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZelkRegister: %s\n", e.what());
        return 1;
    }
}
