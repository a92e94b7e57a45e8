#pragma once
// The study model across the network and file library's boundary. The library reads and
// writes only its own C records (zondra/query_records.h: malloc'ed records of malloc'ed
// texts); these functions build such records from ours and read ours back from them. No C++
// object ever crosses the boundary by its memory layout.
#include <array>
#include <string>

#include "core/records/study_records.h"
#include "zondra/query_records.h"

namespace varkon::core {

// The C records of the library's query levels and of the worklist, made with malloc (a study key
// carries the 14 key fields; the count of a study answer is never a key). The caller
// hands them to the library (which frees key records of finds and moves) or frees them with
// ZRecord_Free. nullptr when memory ran out.
StudyInfo* NewDllStudy(const TStudyInfo& s);
// The same as the key record of a study query: a text whose own text is set (letters the 8-bit
// text lacks) is given in UTF-8, marked by ZONDRA_UTF8_KEY.
StudyInfo* NewDllStudyKey(const TStudyInfo& s);
// A key text given in UTF-8 (letters the 8-bit text lacks), marked as such for the library, which
// then sends the request's keys in UTF-8, declared ISO_IR 192.
std::string Utf8Key(const std::string& utf8);
SeriesInfo* NewDllSeries(const TSeriesInfo& s);
ImageInfo* NewDllImage(const TImageInfo& i);

// Fields 1 to 14 of the study and the count a study answer carries (a record of the library's
// whole StudyInfo layout, as answers and NewDllStudy make them), 1 to 10 of the series, 1 to 14
// plus the geometry texts of the image; other fields of the target stay as they were. nullptr
// texts read as empty. A study's and a series' Own come from the answer's UTF-8 texts.
void FromDllStudy(const StudyInfo& d, TStudyInfo& s);
void FromDllSeries(const SeriesInfo& d, TSeriesInfo& s);
void FromDllImage(const ImageInfo& d, TImageInfo& i);

// The modality worklist record: 23 texts in the library's order.
struct WorklistItem {
    std::string PatientName, PatientID, PatientBirthDate, PatientSex, AccessionNumber,
        RequestingPhysician, Reserved, Allergies, StudyInstanceUID, RequestedProcedureDescription,
        SPSStartTime, SPSStartDate, Modality, ScheduledStationAETitle,
        ScheduledPerformingPhysicianName, RequestedContrastAgent, SPSID, SPSDescription,
        ScheduledStationName, SPSLocation, PreMedication, RequestedProcedureID,
        RequestedProcedurePriority;
    // An answer's fields as it wrote them, decoded into UTF-8, in the order above.
    std::array<std::string, ZONDRA_WORKLISTITEM_FIELDS> Utf8;
    bool operator==(const WorklistItem&) const = default;
};
TWorklistItem* NewDllWorklistItem(const WorklistItem& w);
void FromDllWorklistItem(const TWorklistItem& d, WorklistItem& w);

}  // namespace varkon::core
