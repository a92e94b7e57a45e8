#pragma once
// The disc viewer's first activation: where it caches what it reads from the disc, the
// listing of the disc, and the pages of the disc's structured reports.
#include <string>
#include <vector>

#include "core/records/study_records.h"

namespace varkon::browser {

class TStudyBrowserForm;

// The cache folders below the temporary folder. Both the start and the shutdown use them.
inline constexpr const char* kLiteImageBoxName = "Imagebox/";
inline constexpr const char* kLiteDatabaseName = "Database/";

// Caching on: makes <temp>Imagebox/ and <temp>Database/ and points the image box and the index
// there ("direct" for a folder that cannot be made). False when no temporary folder can be had:
// the program must end.
bool SetCacheDirectories(TStudyBrowserForm& form);

// The lite-mode steps of the first activation before the local index is opened: the cache
// choice, the disc listing (the medium import's accept) and the report pages.
void LiteModeActivation(TStudyBrowserForm& form);

// Renders every structured report of the listed studies (basic, enhanced and comprehensive SR)
// into outputFolder and adds "<study uid>\<page>" to reportMap for each page made. A series
// whose report fails is passed over.
void AddStructuredReportPages(const core::TarrStudyInfo& studies, const std::string& programFolder,
                              const std::string& outputFolder, std::vector<std::string>& reportMap);

}  // namespace varkon::browser
