// The import's judge of bitmap files over arbitrary bytes: headers, run-length codes (deltas,
// absolute runs, missing end codes) and the GIF signature. Nothing may read outside the file or
// loop.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "exchange/import/picture_whole.h"

using namespace varkon::exchange;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = "/tmp/fuzz-bitmap-whole-" + std::to_string(::getpid()) + ".bmp";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    BitmapWhole(file);
    GifKind(file);
    std::remove(file.c_str());
    return 0;
}
