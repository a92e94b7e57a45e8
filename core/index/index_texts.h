#pragma once
// The raw header values of one DICOM file that its index lines are made of. Every writer of the
// index that starts from a file (the workstation's registration, the registration library)
// reads them here; the line building of index_files.h cleans them. No reader defaults: an
// attribute the file lacks gives an empty text.
#include <optional>
#include <string>

#include "core/index/index_files.h"

namespace varkon::dicom {
class TdcmHdrObj;
}

namespace varkon::core {

struct HeaderIndexTexts {
    IndexTexts texts;            // 2..34 as the header holds them (padding removed); 1 the path
    std::string transferSyntax;  // (0002,0010)
    std::string callingAeTitle;  // (0002,0016)
    std::string stationName;     // (0008,1010)
    std::string institutionName; // (0008,0080)
    std::string studyId;         // (0020,0010)
    bool hasPatientId = false, hasAccessionNumber = false, hasStudyId = false;
};

// The texts of the data set's own elements (not those inside sequences), each without the
// blanks and zero bytes that pad it. False when the file cannot be read.
bool ReadHeaderIndexTexts(const std::string& path, HeaderIndexTexts& out, std::string* error = nullptr);
void HeaderIndexTextsOf(const dicom::TdcmHdrObj& header, HeaderIndexTexts& out);

}  // namespace varkon::core
