// Drives the codec library's file decoder and encoder, and the JPEG 2000 frame decoder, on
// arbitrary bytes. The first four bytes also choose a frame layout for the frame decoder:
// width and height (1..64), bit 0 of the third byte colour, bit 1 16-bit samples.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/outside/file_codec.h"

using namespace varkon::outside;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 4) {
        const int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
        const int comps = (data[2] & 1) ? 3 : 1, bits = (data[2] & 2) ? 16 : 8;
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * comps * (bits / 8));
        std::string err;
        DecodeJ2KFrame(data + 4, size - 4, w, h, comps, bits, out.data(), err);
    }
    const std::string base = "/tmp/varkon-fuzz-codec-" + std::to_string(getpid());
    if (FILE* f = std::fopen((base + ".dcm").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        DecodeDicomFile(base + ".dcm", base + "-dec.dcm");
        EncodeDicomFile(base + ".dcm", base + "-enc.dcm", 3, 0);
        EncodeDicomFile(base + ".dcm", base + "-enc.dcm", 1, 80);
        for (const char* s : {".dcm", "-dec.dcm", "-enc.dcm"}) std::remove((base + s).c_str());
    }
    return 0;
}
