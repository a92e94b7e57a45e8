#pragma once
// The purge of old local studies at start: studies registered more than MaxDaysLocal days ago
// leave the local index and the image box, with the progress on the splash's gauge.
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varkon::browser {

class TStudyBrowserForm;
class TVarkonLogoForm;

// MaxDaysLocal of the server configuration's lines (the last line with that key; the value
// with its blanks removed). 0 when there is none or the file has fewer than two lines;
// nullopt when the value is not a whole number.
std::optional<int> MaxDaysLocalOf(const std::vector<std::string>& configLines);

// The study UIDs of index lines whose registration date ("§" date in the short date format,
// flags removed) lies more than maxDays days before now. Lines without such a date, and lines
// rewritten since ("$" date), count as registered now. progress is called once per line.
std::vector<std::string> StudiesToPurge(const std::vector<std::string>& indexLines, int maxDays, std::time_t now,
                                        const std::function<void()>& progress = {});

// The splash form's purge (outside lite mode): reads ZelkServer.txt and ZelkStudy.dir, deletes
// the old studies through the browser's index object, reloads the index cache.
void PurgeOldLocalStudies(TStudyBrowserForm& form, TVarkonLogoForm* splash);

}  // namespace varkon::browser
