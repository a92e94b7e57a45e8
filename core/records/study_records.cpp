#include "core/records/study_records.h"

namespace varkon::core {
namespace {

template <class T>
void cutSlot(std::vector<T>& a) {
    if (!a.empty() && IsEmptyRecord(a.back())) a.pop_back();
}

}  // namespace

void RemoveOpenSlot(std::vector<TStudyInfo>& a) { cutSlot(a); }
void RemoveOpenSlot(std::vector<TSeriesInfo>& a) { cutSlot(a); }
void RemoveOpenSlot(std::vector<TImageInfo>& a) { cutSlot(a); }

void SetSeriesSelection(TStudyInfo& study) {
    if (study.Selection != kSelectStudy && study.Selection != kSelectNone) return;
    for (auto& s : study.Series) s.Selected = study.Selection == kSelectStudy;
}

}  // namespace varkon::core
