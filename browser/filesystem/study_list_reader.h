#pragma once
// The file-system study reader: each DICOM object found on a medium or in a folder becomes a
// study, series and image record merged into the browser's study list, so that objects of one
// study share one study entry and objects of one series one series entry.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/records/study_records.h"

namespace varkon::core {
class THeaderClass;
}

namespace varkon::browser {

inline constexpr int kAddFile = 5;          // the object is a file to read
inline constexpr int kAddDicomDirEntry = 6;  // the caller appended the object as the last study

struct TStudyListReader {
    core::TarrStudyInfo* StudyList = nullptr;  // keeps its open slot at the end
    // Fills the study, its first series and image from one file (dates in the local form, the
    // image's file name and compressed flag set). False when the file is not readable DICOM.
    std::function<bool(const std::string& fileName, core::TStudyInfo& study)> ReadFileHeader;
    const std::vector<std::string>* LocalIndexLines = nullptr;  // marks studies already local
    int MaxStudies = -1;                                        // negative: no limit
    // Receives one entry per object kept: file, "/", study UID, "/", series UID and, for
    // compressed objects, "/compressed" (the medium file list). Unset: nothing.
    std::vector<std::string>* MediumFileList = nullptr;

    // Reads the object (mode 5) or takes the appended entry (mode 6) and merges it.
    // False when the file holds no object that could be read (a list full to its cap is no such case).
    bool AddObjectToStudyList(const std::string& fileName, const std::string& sourceName, int mode);

    // The number of studies in the list (the open slot not counted).
    size_t StudyCount() const;
};

// The header reader of the header service with both of its flags set.
std::function<bool(const std::string&, core::TStudyInfo&)> HeaderFileReader(core::THeaderClass& header);

}  // namespace varkon::browser
