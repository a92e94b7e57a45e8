// A received object from arbitrary bytes (a bare implicit VR little-endian data set) written
// and filed by the storage server's store step: whatever its UIDs hold, the object either lands
// below the storage folder as <study>/<series>/<sop>.dcm or is refused, and every index line
// written has the fields of its file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text_lines.h"
#include "zondra/files/dicomfile.h"
#include "zondra/server/filing.h"
#include "zondra/server/storethread.h"

using namespace varkon::zondra;
namespace fs = std::filesystem;

namespace {

// One folder for the whole run, removed at exit (kept alive until then on purpose).
const fs::path& root() {
    static const fs::path* r = [] {
        char tmpl[] = "/tmp/zondra-fuzz-store-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d) std::abort();
        auto* p = new fs::path(d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(root(), ec);
        });
        return p;
    }();
    return *r;
}

// Fields of the file's last line; 0 when the file is empty or its last line has no line end.
size_t fieldsOfLastLine(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (all.empty() || (all.back() != '\r' && all.back() != '\n')) return 0;
    const auto lines = varkon::platform::splitTextLines(all);
    if (lines.empty()) return 0;
    size_t n = 1;
    for (char c : lines.back()) n += c == ',';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path storage = root() / "store", index = root() / "db";
    std::error_code ec;
    fs::remove_all(storage, ec);
    fs::remove_all(index, ec);
    TList* ds = TList_New();
    ReadRawBuffer(data, size, ds, kImplicitVRLittleEndian);
    StoreThread store(storage.string() + "/", index.string(), ds, kImplicitVRLittleEndian, "1.2.3");
    const uint16_t status = store.Execute();
    if (status == kStoreSuccess) {
        const std::string study = IndexValueText(ds, 0x0020, 0x000D), series = IndexValueText(ds, 0x0020, 0x000E),
                          sop = IndexValueText(ds, 0x0008, 0x0018);
        if (!IsSafeUid(study) || !IsSafeUid(series) || !IsSafeUid(sop)) __builtin_trap();
        if (fs::path(store.ObjectFile()) != storage / study / series / (sop + ".dcm")) __builtin_trap();
        if (!fs::exists(store.ObjectFile())) __builtin_trap();
        if (fieldsOfLastLine(index / study / series / "Image.dir") != 13) __builtin_trap();
        if (fieldsOfLastLine(index / study / "Series.dir") != 10) __builtin_trap();
        if (fieldsOfLastLine(index / "ZelkStudy.dir") != 11) __builtin_trap();
    } else if (fs::exists(storage, ec) && !fs::is_empty(storage, ec)) {
        // a refused object leaves no file behind (empty folders may stay)
        for (auto& e : fs::recursive_directory_iterator(storage, ec))
            if (e.is_regular_file()) __builtin_trap();
    }
    ClearTags(ds);
    TList_Free(ds);
    return 0;
}
