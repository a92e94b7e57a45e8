// Drives the header service on arbitrary bytes taken as a file: the in-process DICOM check, the
// DICOMDIR walk into studies, the series and image header readers and the file header reader.
// The network library's readers are linked in and bound by hand instead of loaded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/header/header_class.h"
#include "zondra/zondra_exports.h"

using namespace varkon::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static THeaderClass* header = [] {
        SetLibraryFolder("/nonexistent/");
        auto* h = new THeaderClass();
        h->ReadDCMDIR = &::ReadDCMDIR;
        h->DICOMHeader = &::DICOMHeader;
        h->ClearTags = &::ClearTags;
        return h;
    }();
    const std::string file = "/tmp/varkon-fuzz-header-" + std::to_string(getpid()) + ".dcm";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    THeaderClass::IsDicomFile(file);
    TarrStudyInfo studies;
    header->ReadDicomDir(file, studies);
    TSeriesInfo series;
    header->ReadSeriesHeader(file, series);
    TImageInfo image;
    header->ReadImageHeader(file, image);
    TStudyInfo study;
    header->ReadFileHeader(file, study, false);
    std::remove(file.c_str());
    return 0;
}
