/*
 * Converts the program's records to the C records of the ZRecord interface and back. On the way
 * out, the NewDll functions list pointers to their texts in field order, and makeRecord writes
 * them by position, so the order of each list must match the C struct. On the way back, null
 * fields become empty texts; worklist items are again read by position, the other records by
 * member name. A record returned by a NewDll function belongs to the caller, who releases it with
 * ZRecord_Free.
 */
#include "core/records/zondra_records.h"

#include <array>

namespace varkon::core {
namespace {

// Fills the text fields of a C record (an array of char* in field order) from our texts; on a
// failed allocation frees what was made and gives nullptr.
template <class Rec, size_t N>
Rec* makeRecord(Rec* rec, const std::array<const std::string*, N>& texts, int fields) {
    // Callers pass the result of the New function straight in, so a failed creation is caught
    // here.
    if (!rec) return nullptr;
    // Relies on the struct beginning with at least N char* members and nothing between them: entry
    // k of texts goes to pointer k.
    char** f = reinterpret_cast<char**>(rec);
    for (size_t k = 0; k < N; ++k) {
        // A null entry keeps its place in the order but leaves the field as the New function made
        // it.
        if (!texts[k]) continue;
        // The text goes over as a C string, so it ends at its first zero byte.
        if (!ZRecord_SetText(&f[k], texts[k]->c_str())) {
            ZRecord_Free(rec, fields);
            return nullptr;
        }
    }
    return rec;
}

// Building a std::string from a null pointer is undefined behaviour, so unset fields are turned
// into empty texts here.
std::string text(const char* p) { return p ? std::string(p) : std::string(); }

}  // namespace

StudyInfo* NewDllStudy(const TStudyInfo& s) {
    // Entries missing at the end of the list would be null and skipped by makeRecord.
    // NumberOfStudyRelatedInstances is left out on purpose, since only answers carry it.
    std::array<const std::string*, ZONDRA_STUDYINFO_FIELDS> t{
        &s.PatientName, &s.PatientID, &s.PatientAge, &s.PatientSex, &s.PatientBirthDate,
        &s.StudyDate, &s.StudyTime, &s.StudyID, &s.StudyDescription, &s.StudyInstanceUID,
        &s.InstitutionName, &s.ReferringPhysicianName, &s.ModalitiesInStudy, &s.AccessionNumber};
    return makeRecord(StudyInfo_New(), t, ZONDRA_STUDYINFO_FIELDS);
}

StudyInfo* NewDllStudyKey(const TStudyInfo& s) {
    // A key's own text (set where the 8-bit text lost letters) goes in UTF-8, marked as such.
    auto key = [](const std::string& own, const std::string& eightBit) { return own.empty() ? eightBit : Utf8Key(own); };
    // Works on a copy, because the 8-bit fields are overwritten with the key texts before
    // NewDllStudy reads them.
    TStudyInfo k = s;
    k.PatientName = key(s.Own.PatientName, s.PatientName);
    k.PatientID = key(s.Own.PatientID, s.PatientID);
    k.StudyDescription = key(s.Own.StudyDescription, s.StudyDescription);
    k.ReferringPhysicianName = key(s.Own.ReferringPhysicianName, s.ReferringPhysicianName);
    k.AccessionNumber = key(s.Own.AccessionNumber, s.AccessionNumber);
    return NewDllStudy(k);
}

// An empty text would still give the bare mark, which is why NewDllStudyKey tests for an empty own
// text before calling this.
std::string Utf8Key(const std::string& utf8) { return ZONDRA_UTF8_KEY + utf8; }

SeriesInfo* NewDllSeries(const TSeriesInfo& s) {
    std::array<const std::string*, ZONDRA_SERIESINFO_FIELDS> t{
        &s.SeriesDate, &s.SeriesTime, &s.SeriesDescription, &s.BodyPartExamined, &s.SeriesInstanceUID,
        &s.SeriesNumber, &s.Modality, &s.StudyInstanceUID, &s.ProtocolName, &s.PatientPosition};
    return makeRecord(SeriesInfo_New(), t, ZONDRA_SERIESINFO_FIELDS);
}

// The null entries hold places 14 and 17, so orientation and position land in fields 15 and 16;
// dropping the first would shift both by one. FileName and Compressed have no place in the list
// and are not sent.
ImageInfo* NewDllImage(const TImageInfo& i) {
    // Image Position (0020,0030) and the frame of reference have no field of ours: sent empty.
    std::array<const std::string*, ZONDRA_IMAGEINFO_FIELDS> t{
        &i.ContentDate, &i.ContentTime, &i.InstanceNumber, &i.AcquisitionDate, &i.AcquisitionTime,
        &i.AcquisitionNumber, &i.SOPInstanceUID, &i.SOPClassUID, &i.SeriesNumber,
        &i.SeriesInstanceUID, &i.StudyInstanceUID, &i.SliceLocation, &i.ImageType,
        &i.NumberOfFrames, nullptr, &i.ImageOrientationPatient, &i.ImagePositionPatient, nullptr};
    return makeRecord(ImageInfo_New(), t, ZONDRA_IMAGEINFO_FIELDS);
}

// Overwrites only what the C record carries: Source, Selection, the flags and Series keep their
// values, while a null field empties its text. The Utf8 indexes 0, 1, 8, 11 and 13 are the places
// of name, ID, description, referring physician and accession number in NewDllStudy's list.
void FromDllStudy(const StudyInfo& d, TStudyInfo& s) {
    s.PatientName = text(d.PatientName);
    s.PatientID = text(d.PatientID);
    s.PatientAge = text(d.PatientAge);
    s.PatientSex = text(d.PatientSex);
    s.PatientBirthDate = text(d.PatientBirthDate);
    s.StudyDate = text(d.StudyDate);
    s.StudyTime = text(d.StudyTime);
    s.StudyID = text(d.StudyID);
    s.StudyDescription = text(d.StudyDescription);
    s.StudyInstanceUID = text(d.StudyInstanceUID);
    s.InstitutionName = text(d.InstitutionName);
    s.ReferringPhysicianName = text(d.ReferringPhysicianName);
    s.ModalitiesInStudy = text(d.ModalitiesInStudy);
    s.AccessionNumber = text(d.AccessionNumber);
    s.NumberOfStudyRelatedInstances = text(d.NumberOfStudyRelatedInstances);
    // The field numbers of the record's key fields, whose UTF-8 texts follow in that order.
    s.Own = {text(d.Utf8[0]), text(d.Utf8[1]), text(d.Utf8[8]), text(d.Utf8[11]), text(d.Utf8[13])};
}

void FromDllSeries(const SeriesInfo& d, TSeriesInfo& s) {
    s.SeriesDate = text(d.SeriesDate);
    s.SeriesTime = text(d.SeriesTime);
    s.SeriesDescription = text(d.SeriesDescription);
    s.BodyPartExamined = text(d.BodyPartExamined);
    s.SeriesInstanceUID = text(d.SeriesInstanceUID);
    s.SeriesNumber = text(d.SeriesNumber);
    s.Modality = text(d.Modality);
    s.StudyInstanceUID = text(d.StudyInstanceUID);
    s.ProtocolName = text(d.ProtocolName);
    s.PatientPosition = text(d.PatientPosition);
    // Places 2 and 8 are the description and the protocol name in NewDllSeries's list; the third
    // text, the body part, is set to empty.
    s.Own = {text(d.Utf8[2]), text(d.Utf8[8]), {}};
}

// FileName, Compressed and SpareInt keep the values they had in i.
void FromDllImage(const ImageInfo& d, TImageInfo& i) {
    i.ContentDate = text(d.ContentDate);
    i.ContentTime = text(d.ContentTime);
    i.InstanceNumber = text(d.InstanceNumber);
    i.AcquisitionDate = text(d.AcquisitionDate);
    i.AcquisitionTime = text(d.AcquisitionTime);
    i.AcquisitionNumber = text(d.AcquisitionNumber);
    i.SOPInstanceUID = text(d.SOPInstanceUID);
    i.SOPClassUID = text(d.SOPClassUID);
    i.SeriesNumber = text(d.SeriesNumber);
    i.SeriesInstanceUID = text(d.SeriesInstanceUID);
    i.StudyInstanceUID = text(d.StudyInstanceUID);
    i.SliceLocation = text(d.SliceLocation);
    i.ImageType = text(d.ImageType);
    i.NumberOfFrames = text(d.NumberOfFrames);
    i.ImageOrientationPatient = text(d.ImageOrientationPatient);
    i.ImagePositionPatient = text(d.ImagePositionPatient);
}

namespace {
// One list serves both directions, so reading and writing cannot disagree on the order. The
// pointers lead into w, so the array must not outlive it.
std::array<const std::string*, ZONDRA_WORKLISTITEM_FIELDS> worklistTexts(const WorklistItem& w) {
    return {&w.PatientName, &w.PatientID, &w.PatientBirthDate, &w.PatientSex, &w.AccessionNumber,
            &w.RequestingPhysician, &w.Reserved, &w.Allergies, &w.StudyInstanceUID,
            &w.RequestedProcedureDescription, &w.SPSStartTime, &w.SPSStartDate, &w.Modality,
            &w.ScheduledStationAETitle, &w.ScheduledPerformingPhysicianName,
            &w.RequestedContrastAgent, &w.SPSID, &w.SPSDescription, &w.ScheduledStationName,
            &w.SPSLocation, &w.PreMedication, &w.RequestedProcedureID, &w.RequestedProcedurePriority};
}
}  // namespace

TWorklistItem* NewDllWorklistItem(const WorklistItem& w) {
    return makeRecord(TWorklistItem_New(), worklistTexts(w), ZONDRA_WORKLISTITEM_FIELDS);
}

void FromDllWorklistItem(const TWorklistItem& d, WorklistItem& w) {
    const char* const* f = reinterpret_cast<const char* const*>(&d);
    auto t = worklistTexts(w);
    // The cast is allowed because w is not const here; worklistTexts takes it as const only so
    // that NewDllWorklistItem can use it too.
    for (size_t k = 0; k < t.size(); ++k) *const_cast<std::string*>(t[k]) = text(f[k]);
    // The bound is the size of w.Utf8, so the C record needs at least that many Utf8 entries.
    for (size_t k = 0; k < w.Utf8.size(); ++k) w.Utf8[k] = text(d.Utf8[k]);
}

}  // namespace varkon::core
