/*
 * Copies studies and derives file lists, index lists and patient rows from study arrays.
 * CopyStudies hands each study to CopyStudy, which goes down through series and images and ends
 * each child array that has records with an empty one. The list methods clear their output first,
 * while GetPatients adds to the rows it is given. CopyStudies and GetSelectedFiles judge selection
 * through the shared StudyTakesPart and SeriesTakesPart, so both follow one rule.
 */
#include "core/records/study_info_class.h"

#include <exception>

namespace varkon::core {
namespace {

TImageInfo copyImage(const TImageInfo& s) {
    TImageInfo d;
    d.ContentDate = s.ContentDate;
    d.ContentTime = s.ContentTime;
    d.InstanceNumber = s.InstanceNumber;
    d.AcquisitionDate = s.AcquisitionDate;
    d.AcquisitionTime = s.AcquisitionTime;
    d.AcquisitionNumber = s.AcquisitionNumber;
    d.SOPInstanceUID = s.SOPInstanceUID;
    d.SOPClassUID = s.SOPClassUID;
    d.SeriesNumber = s.SeriesNumber;
    d.SeriesInstanceUID = s.SeriesInstanceUID;
    d.StudyInstanceUID = s.StudyInstanceUID;
    d.SliceLocation = s.SliceLocation;
    d.ImageType = s.ImageType;
    d.NumberOfFrames = s.NumberOfFrames;
    d.FileName = s.FileName;
    d.Compressed = s.Compressed;
    return d;
}

TSeriesInfo copySeries(const TSeriesInfo& s) {
    TSeriesInfo d;
    d.SeriesDate = s.SeriesDate;
    d.SeriesTime = s.SeriesTime;
    d.SeriesDescription = s.SeriesDescription;
    d.BodyPartExamined = s.BodyPartExamined;
    d.SeriesInstanceUID = s.SeriesInstanceUID;
    d.SeriesNumber = s.SeriesNumber;
    d.Modality = s.Modality;
    d.StudyInstanceUID = s.StudyInstanceUID;
    d.ProtocolName = s.ProtocolName;
    d.PatientPosition = s.PatientPosition;
    d.Selected = s.Selected;
    if (!s.Images.empty()) {
        // The extra place is for the empty record added after the loop, so the array is allocated
        // once: two images give three records. An empty source array stays empty, without a slot.
        d.Images.reserve(s.Images.size() + 1);
        for (const auto& i : s.Images) d.Images.push_back(copyImage(i));
        d.Images.emplace_back();
    }
    return d;
}

bool seriesListed(const TStudyInfo& study, const TSeriesInfo& series) {
    return SeriesTakesPart(study, series);
}

}  // namespace

TStudyInfo CopyStudy(const TStudyInfo& s) {
    TStudyInfo d;
    d.PatientName = s.PatientName;
    d.PatientID = s.PatientID;
    d.PatientAge = s.PatientAge;
    d.PatientSex = s.PatientSex;
    d.PatientBirthDate = s.PatientBirthDate;
    d.StudyDate = s.StudyDate;
    d.StudyTime = s.StudyTime;
    d.StudyID = s.StudyID;
    d.StudyDescription = s.StudyDescription;
    d.StudyInstanceUID = s.StudyInstanceUID;
    d.InstitutionName = s.InstitutionName;
    d.ReferringPhysicianName = s.ReferringPhysicianName;
    d.ModalitiesInStudy = s.ModalitiesInStudy;
    d.AccessionNumber = s.AccessionNumber;
    d.NumberOfStudyRelatedInstances = s.NumberOfStudyRelatedInstances;
    d.Source = s.Source;
    d.Selection = s.Selection;
    d.SpareInt1 = s.SpareInt1;
    d.Local = s.Local;
    d.SpareInt2 = s.SpareInt2;
    d.RemoteAET = s.RemoteAET;
    d.RemoteHost = s.RemoteHost;
    d.RemotePort = s.RemotePort;
    d.Locked = s.Locked;
    d.Read = s.Read;
    if (!s.Series.empty()) {
        d.Series.reserve(s.Series.size() + 1);
        for (const auto& se : s.Series) d.Series.push_back(copySeries(se));
        d.Series.emplace_back();
    }
    return d;
}

void TstudyInfoClass::GetSeriesFiles(const TSeriesInfo& series, TextList& list) const {
    list.clear();
    // Adds one entry per image record, so a position in the list is also the position in
    // series.Images.
    for (const auto& i : series.Images) list.push_back(i.FileName);
}

void TstudyInfoClass::GetFirstFiles(const TStudyInfo& study, TextList& list) const {
    list.clear();
    for (const auto& s : study.Series)
        if (!s.Images.empty()) list.push_back(s.Images.front().FileName);
}

void TstudyInfoClass::GetSelectedFiles(const TarrStudyInfo& studies, TextList& list) const {
    list.clear();
    for (const auto& st : studies)
        for (const auto& se : st.Series)
            if (seriesListed(st, se))
                for (const auto& i : se.Images) list.push_back(i.FileName);
}

void TstudyInfoClass::GetSelectedSeriesIndexes(const TStudyInfo& study, TextList& list) const {
    list.clear();
    // The index counts unselected series too, so it can be used on study.Series directly: with
    // only the second of two selected, the list holds "1". The study's own Selection is not
    // consulted.
    for (size_t k = 0; k < study.Series.size(); ++k)
        if (study.Series[k].Selected) list.push_back(std::to_string(k));
}

void TstudyInfoClass::GetAllSeriesIndexes(const TStudyInfo& study, TextList& list) const {
    list.clear();
    for (size_t k = 0; k < study.Series.size(); ++k) list.push_back(std::to_string(k));
}

void TstudyInfoClass::ClearSelection(TarrStudyInfo& studies) const {
    for (auto& st : studies) {
        // Both levels are reset, because a Selected flag left set would count again as soon as its
        // study got Selection 2.
        st.Selection = kSelectNone;
        for (auto& se : st.Series) se.Selected = false;
    }
}

void TstudyInfoClass::GetPatients(const TarrStudyInfo& studies, TarrStudyInfo& patients) const {
    // Searches the rows already in patients, including those the caller passed in and those added
    // by the loop below. An empty PatientID matches nothing, so studies without an ID each get
    // their own row.
    auto known = [&](const TStudyInfo& st) {
        for (const auto& p : patients)
            if (!p.PatientID.empty() && p.PatientID == st.PatientID && p.Own.PatientID == st.Own.PatientID) return true;
        return false;
    };
    for (const auto& st : studies) {
        if (st.StudyInstanceUID.empty() || known(st)) continue;
        // Only patient fields are filled. StudyInstanceUID stays empty, so IsEmptyRecord is true
        // for a filled patient row as well.
        TStudyInfo p;
        p.PatientName = st.PatientName;
        p.PatientID = st.PatientID;
        p.PatientBirthDate = st.PatientBirthDate;
        p.PatientSex = st.PatientSex;
        p.Own.PatientID = st.Own.PatientID;
        p.Own.PatientName = st.Own.PatientName;
        FillOpenSlot(patients, std::move(p));
    }
    // Matters when no study qualified and patients came in empty: the caller still gets one empty
    // record.
    EnsureOpenSlot(patients);
}

void TstudyInfoClass::CopyStudies(const TarrStudyInfo& source, TarrStudyInfo& dest, bool append) const {
    if (&source == &dest) {
        const TarrStudyInfo own = source;  // dest is about to be resized under the source
        // The copy has another address, so the nested call passes the test above. Without it,
        // appending 8 records to themselves would resize to 18, source.size() would then read 18
        // too, and the loop would write past the end.
        CopyStudies(own, dest, append);
        return;
    }
    // A copy that fails (memory) leaves that study's place empty and goes on with the next.
    auto copyInto = [](const TStudyInfo& s, TStudyInfo& d) {
        try {
            d = CopyStudy(s);
        } catch (const std::exception&) {
            d = TStudyInfo{};
        }
    };
    // Tested before append, so append has no effect while SelectedOnly is set.
    if (SelectedOnly) {
        size_t count = 0;
        for (const auto& s : source)
            if (StudyTakesPart(s)) ++count;
        if (count == 0) return;
        TarrStudyInfo out(count + 2);
        size_t k = 0;
        for (const auto& s : source)
            if (StudyTakesPart(s)) copyInto(s, out[k++]);
        dest = std::move(out);
        return;
    }
    if (!append) {
        // Built aside and moved in at the end, so dest keeps its records if this allocation
        // throws.
        TarrStudyInfo out(source.size() + 1);
        for (size_t k = 0; k < source.size(); ++k) copyInto(source[k], out[k]);
        dest = std::move(out);
        return;
    }
    const size_t old = dest.size();
    // New records start after everything dest held, an open slot included. With 1 record in dest
    // and 5 in source, the size becomes 8: the copies go to 1 to 5, and 6 and 7 stay empty.
    dest.resize(old + source.size() + 2);
    for (size_t k = 0; k < source.size(); ++k) copyInto(source[k], dest[old + k]);
}

}  // namespace varkon::core
