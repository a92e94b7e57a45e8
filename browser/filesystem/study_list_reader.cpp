/*
 * Merges single objects into a study list whose last record is kept empty as the open slot. An
 * object first becomes a one-image study just before that slot, either read from a file here or
 * placed there by the caller. It then stays as a new study, or its image moves into the study with
 * the same UID and the temporary record is removed.
 */
#include "browser/filesystem/study_list_reader.h"

#include <exception>

#include "core/header/header_class.h"

namespace varkon::browser {
namespace {

void JoinModality(core::TStudyInfo& study, const std::string& modality) {
    // Values are joined with a backslash: "CT" followed by "PT" gives "CT\PT", and a second "CT"
    // changes nothing.
    if (study.ModalitiesInStudy.empty()) {
        study.ModalitiesInStudy = modality;
        return;
    }
    if (!modality.empty() && study.ModalitiesInStudy.find(modality) == std::string::npos)
        study.ModalitiesInStudy += "\\" + modality;
}

}  // namespace

size_t TStudyListReader::StudyCount() const {
    if (!StudyList || StudyList->empty()) return 0;
    // The open slot is no study: three studies and the slot count as 3.
    return StudyList->size() - (core::IsEmptyRecord(StudyList->back()) ? 1 : 0);
}

bool TStudyListReader::AddObjectToStudyList(const std::string& fileName, const std::string& sourceName, int mode) {
    if (!StudyList) return true;
    core::TarrStudyInfo& list = *StudyList;
    core::EnsureOpenSlot(list);
    // The new entry sits at index n, before the open slot; n studies were there before it.
    size_t n = list.size() - 1;
    // The caller has already added the entry, so it is second to last: three studies, the entry
    // and the slot make five records, and n is 3. Fewer than two records mean there is no entry.
    if (mode == kAddDicomDirEntry) {
        if (list.size() < 2) return true;
        n = list.size() - 2;
    }
    auto dropEntry = [&] {
        // Erases only when a record follows index n, so the open slot itself survives when no
        // entry was added.
        if (list.size() > n + 1) list.erase(list.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // A negative MaxStudies means no cap. With a cap of 2 and two studies listed, n is 2 and the
    // object is passed over; true keeps it from being counted as unread.
    if (MaxStudies >= 0 && n >= static_cast<size_t>(MaxStudies)) {
        if (mode == kAddDicomDirEntry) dropEntry();
        return true;
    }
    try {
        if (mode != kAddDicomDirEntry) {
            list[n] = core::TStudyInfo{};
            // This can move the records in memory, so the reference to the entry is taken
            // afterwards.
            list.emplace_back();
            core::TStudyInfo& entry = list[n];
            if (!ReadFileHeader || !ReadFileHeader(fileName, entry)) {
                // Not readable DICOM: no study UID, dropped below; the caller counts it.
                entry = core::TStudyInfo{};
            }
        }
        core::TStudyInfo& entry = list[n];
        // Guarantees that Series[0] and Images[0] exist for the accesses below.
        if (entry.Series.empty()) entry.Series.emplace_back();
        if (entry.Series[0].Images.empty()) entry.Series[0].Images.emplace_back();
        JoinModality(entry, entry.Series[0].Modality);
        if (entry.StudyInstanceUID.empty()) {
            dropEntry();
            return false;
        }
        if (MediumFileList) {
            const core::TImageInfo& im = entry.Series[0].Images[0];
            // Written before the merge, so an image joined to a listed study gets its line too.
            MediumFileList->push_back(im.FileName + "/" + entry.StudyInstanceUID + "/" +
                                      entry.Series[0].SeriesInstanceUID + (im.Compressed ? "/compressed" : ""));
        }
        size_t found = n;
        // Stops before n, since the entry would otherwise match itself; found still equal to n
        // means a new study.
        for (size_t i = 0; i < n; ++i)
            if (list[i].StudyInstanceUID == entry.StudyInstanceUID) found = i;
        if (found == n) {
            entry.Local = false;
            if (LocalIndexLines)
                for (const std::string& line : *LocalIndexLines)
                    if (line.find(entry.StudyInstanceUID) != std::string::npos) {
                        entry.Local = true;
                        break;
                    }
            entry.Source = sourceName;
            return true;
        }
        core::TStudyInfo& s = list[found];
        const core::TSeriesInfo& newSeries = entry.Series[0];
        size_t seriesAt = s.Series.size();
        for (size_t i = 0; i < s.Series.size(); ++i)
            if (s.Series[i].SeriesInstanceUID == newSeries.SeriesInstanceUID) seriesAt = i;
        if (seriesAt == s.Series.size()) {
            core::TSeriesInfo copy = newSeries;
            // Just the first image is taken over, one object per call.
            copy.Images.resize(1);
            s.Series.push_back(std::move(copy));
            JoinModality(s, newSeries.Modality);
        } else {
            s.Series[seriesAt].Images.push_back(newSeries.Images[0]);
        }
        // newSeries refers into this record, so it can be removed only after its last use.
        dropEntry();
        return true;
    } catch (const std::exception&) {
        // A broken object leaves the list as it was.
        dropEntry();
        return false;
    }
}

// The header is captured by reference and must outlive the returned function.
std::function<bool(const std::string&, core::TStudyInfo&)> HeaderFileReader(core::THeaderClass& header) {
    return [&header](const std::string& file, core::TStudyInfo& study) {
        return header.ReadFileHeader(file, study, true, false);
    };
}

}  // namespace varkon::browser
