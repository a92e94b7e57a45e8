#pragma once
// What the network benchmarks do with the CT series of bench/common/ct_series.h besides making
// it: list a folder's objects and check after a round (outside the
// timing) that a receiver holds every object sent with the same pixel data. Reading and
// checking go through Zondra; the series itself is made by DCMTK, so that neither side of a
// comparison sends or receives files of its own making. Header-only.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

namespace zbench {

namespace fs = std::filesystem;
using namespace varkon::zondra;

inline constexpr const char* kCTImageStorage = "1.2.840.10008.5.1.4.1.1.2";

// SOP Instance UID and pixel data bytes of a file, read with Zondra's reader; empty when the
// file cannot be read.
inline std::pair<std::string, std::string> UidAndPixels(const fs::path& file) {
    TList ds{};
    std::string ts, uid, pixels;
    if (ReadFileWithSyntax(file.string(), &ds, ts)) {
        uid = TagText(&ds, 0x0008, 0x0018);
        if (const DataElement* p = FindTag(&ds, 0x7FE0, 0x0010); p && p->Value)
            pixels.assign(reinterpret_cast<const char*>(p->Value), p->Length);
    }
    ClearTags(&ds);
    std::free(ds.Items);
    return {uid, pixels};
}

// Every regular *.dcm file below dir, and every file storescp names by modality ("CT.<uid>").
inline std::vector<fs::path> DicomFilesBelow(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && name[0] != '.' &&
            (it->path().extension() == ".dcm" || name.rfind("CT.", 0) == 0))
            out.push_back(it->path());
    }
    return out;
}

// The received files match the sent series: as many, every SOP Instance UID once, and each
// file's pixel data the same bytes as the source slice with that UID.
inline bool ReceivedMatches(const fs::path& received, const fs::path& sent, std::string& why) {
    std::vector<fs::path> got = DicomFilesBelow(received), src = DicomFilesBelow(sent);
    if (got.size() != src.size()) {
        why = "received " + std::to_string(got.size()) + " of " + std::to_string(src.size());
        return false;
    }
    std::vector<std::pair<std::string, std::string>> a, b;
    for (auto& f : src) a.push_back(UidAndPixels(f));
    for (auto& f : got) b.push_back(UidAndPixels(f));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) {
        why = "received objects differ from the sent ones";
        return false;
    }
    return true;
}

inline void EmptyFolder(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
}

}  // namespace zbench
