#pragma once
// The header reading service: DICOM files and DICOMDIR media turned into the study model, the
// conformance check of a file, and the shared date and name conversions.
#include <string>

#include "core/binding/dcm_base.h"
#include "index/dates.h"
#include "core/records/study_records.h"

namespace varkon::core {

class THeaderClass : public TdcmBaseClass {
public:
    // Binds the network library by name (the file and DICOMDIR readers go through it).
    THeaderClass();

    // Fills the study, its first series and that series' first image from one file through the
    // image header reader (header only). RawValues keeps the dates in DICOM form; otherwise the
    // birth and study dates become local short dates. False, records unchanged, when the file
    // is not recognised.
    bool ReadFileHeader(const std::string& fileName, TStudyInfo& study, bool rawValues);
    bool ReadFileHeader(const std::string& fileName, TStudyInfo& study, bool useImageReader, bool rawValues) {
        (void)useImageReader;
        return ReadFileHeader(fileName, study, rawValues);
    }
    // Series and image fields from the file's element list; nothing changes when it cannot be
    // read (or the library is not bound). True when the list was read.
    bool ReadSeriesHeader(const std::string& fileName, TSeriesInfo& series);
    bool ReadImageHeader(const std::string& fileName, TImageInfo& image);
    // Replaces studies with the media's studies, series and images (open slot kept). Nothing
    // changes when the DICOMDIR cannot be read. True when it was read.
    bool ReadDicomDir(const std::string& fileName, TarrStudyInfo& studies);

    // Checked in this process: a 128-byte preamble, "DICM", and a meta group that reads to its
    // end in explicit VR little endian and names the transfer syntax.
    static bool IsDicomFile(const std::string& fileName);

    static std::string FormatPersonName(const std::string& text) { return core::FormatPersonName(text); }
    static std::string ConvertDate(const std::string& text, int mode) { return core::ConvertDate(text, mode); }
    static void SetSeriesSelection(TStudyInfo& study) { core::SetSeriesSelection(study); }
};

}  // namespace varkon::core
