// What the plate scanners' interface programs leave behind, from arbitrary bytes: the first
// byte picks the scanner, the next two give the length of its text file (scan-data INI or
// exposure lines), the rest is its image (raw samples or a TIFF file). Nothing may read outside
// the files or allocate by their stated sizes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "exchange/import/scanner_import.h"

using namespace varkon::exchange;
namespace fs = std::filesystem;

namespace {
// One scratch folder per process, removed when the process ends.
struct Scratch {
    std::string path;
    Scratch() {
        const fs::path p = fs::temp_directory_path() / ("fuzz-scanner-" + std::to_string(::getpid()));
        fs::create_directories(p);
        path = p.string() + "/";
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};
const std::string& folder() {
    static const Scratch s;
    return s.path;
}
void put(const std::string& file, const uint8_t* p, size_t n) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(p), std::streamsize(n));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool xcan = data[0] & 1;
    const size_t textSize = std::min<size_t>(size - 3, size_t(data[1]) | size_t(data[2]) << 8);
    const uint8_t* text = data + 3;
    const uint8_t* image = text + textSize;
    const size_t imageSize = size - 3 - textSize;
    const std::string dir = folder();
    const std::string target = dir + "Orex1.dcm";
    std::error_code ec;
    fs::remove(target, ec);
    if (xcan) {
        put(dir + "dx.ini", text, textSize);
        put(dir + "dx.tif", image, imageSize);
        MakeXcanObject(dir, dir + "Digident.ini", target);
    } else {
        // The INI names the raw file; the fuzzer's "Image Path=" values point anywhere, so the
        // raw file is always the one of this folder.
        std::string ini(reinterpret_cast<const char*>(text), textSize);
        ini = "[SCAN INIT]\r\nImage Path=" + dir + "scan.raw\r\n" + ini;
        put(dir + "Digident.ini", reinterpret_cast<const uint8_t*>(ini.data()), ini.size());
        put(dir + "scan.raw", image, imageSize);
        MakeOrexObject(dir + "Digident.ini", target);
    }
    fs::remove(target, ec);
    return 0;
}
