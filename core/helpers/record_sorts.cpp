/*
 * Orders study records in place by two methods. Series and images go through a stable sort on the
 * digits of their numbers, which leaves a trailing empty record out of the range. Keyed study
 * records go through a Shell sort driven by SortKeyGreater, and there records with equal keys may
 * change places.
 */
#include "core/helpers/record_sorts.h"

#include <algorithm>

#include "index/text_numbers.h"
#include "platform/numtext.h"

namespace varkon::core {
namespace {

// A trailing empty record (the open slot) is left where it is.
template <class T, class Number>
void sortKeepingSlot(std::vector<T>& a, Number number) {
    // An empty number would count as 0 and bring the open slot to the front, so the range ends
    // before it.
    auto end = a.end();
    if (!a.empty() && IsEmptyRecord(a.back())) --end;
    std::stable_sort(a.begin(), end, [&](const T& x, const T& y) { return number(x) < number(y); });
}

std::string numberText(double v) { return platform::floatToStr(v); }

}  // namespace

void SortSeriesByNumber(TStudyInfo& study) {
    sortKeepingSlot(study.Series, [](const TSeriesInfo& s) { return ExtractDigitsToInt(s.SeriesNumber); });
}

void SortImagesByNumber(TSeriesInfo& series) {
    sortKeepingSlot(series.Images, [](const TImageInfo& i) { return ExtractDigitsToInt(i.InstanceNumber); });
}

bool SortKeyGreater(const SortKey& a, const SortKey& b) {
    const double* na = std::get_if<double>(&a);
    const double* nb = std::get_if<double>(&b);
    if (na && nb) return *na > *nb;
    if (!na && !nb) return std::get<std::string>(a) > std::get<std::string>(b);
    const std::string& text = na ? std::get<std::string>(b) : std::get<std::string>(a);
    const double number = na ? *na : *nb;
    // The text "10" against 9.0 compares as 10 > 9. "Doe" does not parse, so the number is turned
    // into text instead.
    if (auto parsed = platform::parseFloat(text)) return na ? number > *parsed : *parsed > number;
    return na ? numberText(number) > text : text > numberText(number);
}

void SortStudyInfoRecords(std::vector<TSISortRecord>& r, int high) {
    if (high >= static_cast<int>(r.size())) high = static_cast<int>(r.size()) - 1;
    if (high < 1) return;
    if (high == 1) {
        if (SortKeyGreater(r[0].Key, r[1].Key)) std::swap(r[0], r[1]);
        return;
    }
    for (int gap = high / 2; gap >= 1; gap /= 2) {
        for (int i = 0; i <= high - gap; ++i) {
            int j = i;
            while (j >= 0 && SortKeyGreater(r[j].Key, r[j + gap].Key)) {
                std::swap(r[j], r[j + gap]);
                // A step that would pass the start lands on index 0 first, and -1 then ends the
                // loop. With gap 3, j runs 4, 1, 0, -1 as long as each comparison swaps.
                j = gap < j ? j - gap : (j == 0 ? -1 : 0);
            }
        }
    }
}

}  // namespace varkon::core
