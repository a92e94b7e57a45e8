// Drives the media import on arbitrary bytes: taken as a medium's DICOMDIR (listed through the
// DICOMDIR path with its sorting and merging, then file by file) and as a medium's key file
// (unlocked with a typed password). The network library's DICOMDIR reader is linked in and
// bound by hand instead of loaded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "browser/filesystem/media_import.h"
#include "core/header/header_class.h"
#include "zondra/zondra_exports.h"

using namespace varkon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static core::THeaderClass* header = [] {
        core::SetLibraryFolder("/nonexistent/");
        auto* h = new core::THeaderClass();
        h->ReadDCMDIR = &::ReadDCMDIR;
        h->DICOMHeader = &::DICOMHeader;
        h->ClearTags = &::ClearTags;
        return h;
    }();
    const std::string folder = "/tmp/varkon-fuzz-media-" + std::to_string(getpid()) + "/";
    std::filesystem::create_directories(folder);
    for (const char* name : {"DICOMDIR", "key.enc", "IM1.ENC"}) {
        FILE* f = std::fopen((folder + name).c_str(), "wb");
        if (!f) return 0;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    for (bool useDicomDir : {true, false}) {
        browser::TMediaImport import;
        import.Header = header;
        import.ProgramFolder = folder;
        import.MaxStudies = 3;
        import.CheckEachFile = !useDicomDir;
        import.AskUseDicomDir = [useDicomDir] { return useDicomDir; };
        import.AskPassword = [](std::string& p) {
            p = "filler1";
            return true;
        };
        import.List(browser::TMediumSource::Folder, folder);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
