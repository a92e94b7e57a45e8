#pragma once
// The study model: a study carries its series, each series its images. Query results, the local
// index, DICOMDIR media, the browser, the viewer and the background jobs all exchange these
// records. Texts are 8-bit strings; dates are DICOM dates or local short-date texts, as each
// writer says.
//
// Records are plain values: copying a study copies its series and images. Code that must let
// another thread fill a caller's studies goes through SharedStudies (below), never through two
// holders of one array.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varkon::core {

struct TImageInfo {
    std::string ContentDate;        // (0008,0023)
    std::string ContentTime;        // (0008,0033)
    std::string InstanceNumber;     // (0020,0013)
    std::string AcquisitionDate;    // (0008,0022)
    std::string AcquisitionTime;    // (0008,0032)
    std::string AcquisitionNumber;  // (0020,0012)
    std::string SOPInstanceUID;     // (0008,0018)
    std::string SOPClassUID;        // (0008,0016)
    std::string SeriesNumber;       // (0020,0011)
    std::string SeriesInstanceUID;  // (0020,000E)
    std::string StudyInstanceUID;   // (0020,000D)
    std::string SliceLocation;      // (0020,1041)
    std::string ImageType;          // (0008,0008)
    std::string NumberOfFrames;     // (0028,0008)
    std::string FileName;           // full path; a frame is the name + "#FRM" + frame number
    bool Compressed = false;        // the pixel data are compressed
    std::string ImageOrientationPatient;  // (0020,0037)
    std::string ImagePositionPatient;     // (0020,0032)
    int32_t SpareInt = 0;

    bool operator==(const TImageInfo&) const = default;
};

// A series' texts as a node's answer or the series' own object spells them, decoded into UTF-8
// with every letter; the 8-bit fields of the series lose the letters that code page lacks. Empty
// where none came.
struct TSeriesOwnTexts {
    std::string SeriesDescription, ProtocolName, BodyPartExamined;
    bool operator==(const TSeriesOwnTexts&) const = default;
};

struct TSeriesInfo {
    std::string SeriesDate;         // (0008,0021)
    std::string SeriesTime;         // (0008,0031)
    std::string SeriesDescription;  // (0008,103E)
    std::string BodyPartExamined;   // (0018,0015)
    std::string SeriesInstanceUID;  // (0020,000E)
    std::string SeriesNumber;       // (0020,0011)
    std::string Modality;           // (0008,0060)
    std::string StudyInstanceUID;   // (0020,000D)
    std::string ProtocolName;       // (0018,1030)
    std::string PatientPosition;    // (0018,5100)
    bool Selected = false;          // takes part when its study has Selection 2
    std::string FrameOfReferenceUID;  // (0020,0052); filled by the local index only
    std::vector<TImageInfo> Images;
    TSeriesOwnTexts Own;  // filled by a node's answers, the local store's and a medium's objects

    bool operator==(const TSeriesInfo&) const = default;
};

// Selection of a study: none, the whole study, or only its series whose Selected is set.
enum : uint8_t { kSelectNone = 0, kSelectStudy = 1, kSelectSeries = 2 };

// A study's texts as its objects or a worklist answer spell them, decoded into UTF-8 with every
// letter (the name with its "^" and "="). The 8-bit fields of the study are for the lists and
// lose the letters that code page lacks; what is written, grouped or printed takes these. Each
// is empty where the study's source did not give it.
struct TOwnTexts {
    std::string PatientName, PatientID, StudyDescription, ReferringPhysicianName, AccessionNumber;
    bool operator==(const TOwnTexts&) const = default;
};

struct TStudyInfo {
    std::string PatientName;  // (0010,0010); writers usually store "^" already shown as ", "
    std::string PatientID;    // (0010,0020)
    std::string PatientAge;   // (0010,1010)
    std::string PatientSex;   // (0010,0040)
    std::string PatientBirthDate;  // (0010,0030)
    std::string StudyDate;    // (0008,0020)
    std::string StudyTime;    // (0008,0030)
    std::string StudyID;      // (0020,0010)
    std::string StudyDescription;  // (0008,1030)
    std::string StudyInstanceUID;  // (0020,000D)
    std::string InstitutionName;   // (0008,0080)
    std::string ReferringPhysicianName;  // (0008,0090)
    std::string ModalitiesInStudy;  // (0008,0061), values separated by "\"
    std::string AccessionNumber;    // (0008,0050)
    // (0020,1208) as the node's study answer gave it; empty when the node gave none (local and
    // media studies have none). Only answers fill it: a study key never carries it.
    std::string NumberOfStudyRelatedInstances;
    std::string Source;       // "Filesystem" for media, else the caller's node name
    uint8_t Selection = kSelectNone;
    int32_t SpareInt1 = 0;    // only carried along by copies
    bool Local = false;       // already in the local index
    int32_t SpareInt2 = 0;    // only carried along by copies
    std::string RemoteAET;
    std::string RemoteHost;
    std::string RemotePort;
    bool Locked = false;
    bool Read = false;
    std::vector<TSeriesInfo> Series;
    TOwnTexts Own;  // filled by a node's and a worklist's answers, the local index's own texts, and
                    // where the patient list groups patients

    bool operator==(const TStudyInfo&) const = default;
};

using TarrStudyInfo = std::vector<TStudyInfo>;
using TextList = std::vector<std::string>;

// ---- the open slot ------------------------------------------------------------------------
// Every array that a query or a file reader fills ends with one empty record, the open slot.
// A new result is written into the slot and the array grows by one, so after n results it
// holds n records and one empty one. Consumers skip records whose identifying text (study or
// series UID, file name) is empty.

// Gives an empty array its open slot; an array that has records is left alone.
template <class T>
void EnsureOpenSlot(std::vector<T>& a) {
    if (a.empty()) a.emplace_back();
}

// Writes the record into the open slot (making one when the array is empty) and opens a new
// slot after it. Gives the index the record went to.
template <class T>
size_t FillOpenSlot(std::vector<T>& a, T record) {
    EnsureOpenSlot(a);
    const size_t at = a.size() - 1;
    a[at] = std::move(record);
    a.emplace_back();
    return at;
}

// Cuts a trailing open slot off (what the retrieve job does after its series query).
void RemoveOpenSlot(std::vector<TStudyInfo>& a);
void RemoveOpenSlot(std::vector<TSeriesInfo>& a);
void RemoveOpenSlot(std::vector<TImageInfo>& a);

// The records that consumers skip.
// The texts a list row's study stands for, in UTF-8, as its objects or its node's answer spell
// them: its own texts where it has them; otherwise its 8-bit texts read as Windows-1252, the name
// with "^" again between its components where the list shows ", ". Whatever fills a form or
// writes an object from a row takes these, never the 8-bit texts (which hold "?" for the letters
// that code page lacks).
TOwnTexts RowTexts(const TStudyInfo& study);

inline bool IsEmptyRecord(const TStudyInfo& s) { return s.StudyInstanceUID.empty(); }
inline bool IsEmptyRecord(const TSeriesInfo& s) { return s.SeriesInstanceUID.empty(); }
inline bool IsEmptyRecord(const TImageInfo& i) { return i.FileName.empty(); }

// Whether a study takes part in a job or a listing, and whether one of its series does.
inline bool StudyTakesPart(const TStudyInfo& s) { return s.Selection == kSelectStudy || s.Selection == kSelectSeries; }
inline bool SeriesTakesPart(const TStudyInfo& s, const TSeriesInfo& se) {
    return s.Selection == kSelectStudy || (s.Selection == kSelectSeries && se.Selected);
}

// Copies the study's Selection into its series: 1 selects every series, 0 clears them, 2
// leaves them as they are.
void SetSeriesSelection(TStudyInfo& study);

// ---- studies shared between threads -------------------------------------------------------
// A background job that fills the caller's studies (a retrieve job adding the series it found)
// and the window that shows them hold one SharedStudies; every access takes its lock, so the
// window never sees an array half-grown.
class SharedStudies {
public:
    SharedStudies() = default;
    explicit SharedStudies(TarrStudyInfo studies) : studies_(std::move(studies)) {}

    // Runs fn with the array while holding the lock; fn must not call back into this object.
    template <class Fn>
    decltype(auto) with(Fn&& fn) {
        std::lock_guard<std::mutex> g(m_);
        return fn(studies_);
    }
    // A copy of the array as it is now.
    TarrStudyInfo snapshot() const {
        std::lock_guard<std::mutex> g(m_);
        return studies_;
    }
    void assign(TarrStudyInfo studies) {
        std::lock_guard<std::mutex> g(m_);
        studies_ = std::move(studies);
    }

private:
    mutable std::mutex m_;
    TarrStudyInfo studies_;
};

using SharedStudiesPtr = std::shared_ptr<SharedStudies>;

}  // namespace varkon::core
