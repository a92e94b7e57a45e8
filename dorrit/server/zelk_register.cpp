// ZelkRegister: registers one received file by hand or for outside callers (the store server
// does the same in-process): reads the index texts from the file's own header, moves the file
// into the image box's study and series folders and hands it to libdorrit.so's regimage.
// --bit-preserving: the file was written exactly as received and is filed by its header.
#include <cstdio>
#include <cstring>
#include <string>

#include "dorrit/common/zelk_config.h"
#include "dorrit/server/register_received.h"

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
        const auto r = varkon::dorrit::RegisterReceivedFile(file, bitPreserving, varkon::zelk::ExecutableFolder());
        return r == varkon::dorrit::ReceivedResult::Registered ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZelkRegister: %s\n", e.what());
        return 1;
    }
}
