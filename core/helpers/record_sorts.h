#pragma once
// Orderings of study records, each in place.
#include <string>
#include <variant>
#include <vector>

#include "core/records/study_records.h"

namespace varkon::core {

// A study's series by the digits of their series numbers, ascending; series with equal
// numbers keep their order. A trailing open slot stays last.
void SortSeriesByNumber(TStudyInfo& study);
// A series' images by the digits of their instance numbers, the same way.
void SortImagesByNumber(TSeriesInfo& series);

// A sort key: numbers compare numerically, texts as texts; a text against a number compares
// numerically when the text is a number, else as texts.
using SortKey = std::variant<double, std::string>;
struct TSISortRecord {
    SortKey Key;
    TStudyInfo Study;
};
bool SortKeyGreater(const SortKey& a, const SortKey& b);
// Records[0..high] ascending by key (a Shell sort with halving gaps).
void SortStudyInfoRecords(std::vector<TSISortRecord>& records, int high);

}  // namespace varkon::core
