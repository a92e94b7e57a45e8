#pragma once
// The modality worklist query file "wl.dcm" that the worklist browser hands to findscu: every
// key of the query empty, except the scheduled start date when a date range is given.
#include <cstdint>
#include <string>
#include <vector>

namespace varkon::core {

// The file's bytes. dateFrom and dateTo are DICOM dates; when either is given, Scheduled
// Procedure Step Start Date holds dateFrom + "-" + dateTo (padded to even length). Characters
// other than digits are dropped from the dates.
std::vector<uint8_t> WorklistQueryBytes(const std::string& dateFrom, const std::string& dateTo);
// Writes folder + "wl.dcm" (replacing it). Throws std::runtime_error on I/O errors.
void WriteWorklistQueryFile(const std::string& dateFrom, const std::string& dateTo, const std::string& folder);

}  // namespace varkon::core
