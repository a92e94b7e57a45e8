/*
 * Trims trailing empty records, carries a study's selection down to its series and works out a
 * row's UTF-8 texts.
 */
#include "core/records/study_records.h"

#include "platform/text1252.h"

namespace varkon::core {
namespace {

template <class T>
void cutSlot(std::vector<T>& a) {
    // Looks at the last record only and cuts at most one, so an array ending in two empty records
    // keeps one.
    if (!a.empty() && IsEmptyRecord(a.back())) a.pop_back();
}

}  // namespace

void RemoveOpenSlot(std::vector<TStudyInfo>& a) { cutSlot(a); }
void RemoveOpenSlot(std::vector<TSeriesInfo>& a) { cutSlot(a); }
void RemoveOpenSlot(std::vector<TImageInfo>& a) { cutSlot(a); }

void SetSeriesSelection(TStudyInfo& study) {
    // With kSelectSeries the flags of the series are themselves the selection, so they must not be
    // overwritten.
    if (study.Selection != kSelectStudy && study.Selection != kSelectNone) return;
    for (auto& s : study.Series) s.Selected = study.Selection == kSelectStudy;
}

TOwnTexts RowTexts(const TStudyInfo& s) {
    auto own = [](const std::string& ownText, const std::string& eightBit) {
        return ownText.empty() ? platform::cp1252ToUtf8(eightBit) : ownText;
    };
    auto name = [&](const std::string& ownText, std::string listed) {
        if (!ownText.empty()) return ownText;
        // Turns "Doe, J" into "Doe^J". The text is taken by value because it is edited here.
        for (size_t p; (p = listed.find(", ")) != std::string::npos;) listed.replace(p, 2, 1, '^');
        return platform::cp1252ToUtf8(listed);
    };
    TOwnTexts t;
    t.PatientName = name(s.Own.PatientName, s.PatientName);
    t.PatientID = own(s.Own.PatientID, s.PatientID);
    t.StudyDescription = own(s.Own.StudyDescription, s.StudyDescription);
    t.ReferringPhysicianName = name(s.Own.ReferringPhysicianName, s.ReferringPhysicianName);
    t.AccessionNumber = own(s.Own.AccessionNumber, s.AccessionNumber);
    return t;
}

}  // namespace varkon::core
