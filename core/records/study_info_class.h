#pragma once
// Selecting, copying and listing files from arrays of studies. The class keeps no state but
// the SelectedOnly flag that CopyStudies reads.
#include "core/records/study_records.h"

namespace varkon::core {

class TstudyInfoClass {
public:
    bool SelectedOnly = false;

    // Each empties List first.
    void GetSeriesFiles(const TSeriesInfo& series, TextList& list) const;
    // The first image's file of every series; a series without images adds nothing.
    void GetFirstFiles(const TStudyInfo& study, TextList& list) const;
    // The files of every image of studies with Selection 1 and of the selected series of
    // studies with Selection 2.
    void GetSelectedFiles(const TarrStudyInfo& studies, TextList& list) const;
    void GetSelectedSeriesIndexes(const TStudyInfo& study, TextList& list) const;
    void GetAllSeriesIndexes(const TStudyInfo& study, TextList& list) const;

    void ClearSelection(TarrStudyInfo& studies) const;
    // One record per distinct Patient ID (first occurrence wins) among the studies that have
    // a Study Instance UID, written into the open slot of patients. Where a study carries its
    // objects' own ID (Own.PatientID), that tells patients apart: two IDs that differ only in
    // letters the 8-bit text lacks list the same, and are still two patients.
    void GetPatients(const TarrStudyInfo& studies, TarrStudyInfo& patients) const;
    // Deep copy of studies, series and images:
    //  - SelectedOnly: the studies with Selection 1 or 2, then two empty records; dest is left
    //    unchanged when none is selected;
    //  - Append: the source after dest's records, then two empty records;
    //  - else: the source, then one empty record.
    // The series and image arrays of each copy get their open slot; the frame of reference,
    // the two geometry texts and the image's spare number are not copied.
    void CopyStudies(const TarrStudyInfo& source, TarrStudyInfo& dest, bool append) const;
};

// One study as CopyStudies copies it.
TStudyInfo CopyStudy(const TStudyInfo& source);

}  // namespace varkon::core
