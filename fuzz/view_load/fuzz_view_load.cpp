// The image view loading a file of arbitrary bytes and stepping through it: no crash, no read
// or write outside a buffer, no exception; a failure ends in the error drawing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "view/render/view_engine.h"

using varkon::view::render::ViewEngine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/varkon_fuzz_view_" + std::to_string(getpid()) + ".dcm";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ViewEngine e;
    e.Message = [](const std::string&) {};
    e.ClientWidth = 64;
    e.ClientHeight = 64;
    e.SetFileName(path);
    e.SetSlice(2);
    e.SetRotationAngle(90);
    e.SetFlipRight(true);
    e.SetRotationAngle(30);
    e.SetMosaic(2, 2);
    e.SetColorScheme(2);
    e.SetWinWidth(1);
    e.SetFileName(path + "#FRM3");
    (void)e.PixelValueAt(1, 1);
    e.SetFileName(path + "*" + path);
    e.SetSlice(2);
    e.SetFileName({});
    std::remove(path.c_str());
    return 0;
}
