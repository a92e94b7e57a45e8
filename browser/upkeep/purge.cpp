/*
 * Decides from the server configuration and the study index which local studies have passed their
 * age limit and deletes them one by one. The entry point at the end reads both files first and
 * gives up without deleting when either can't be read or the limit is zero. The two public helpers
 * work only on lines handed to them, so the whole list of UIDs is settled before the first
 * deletion changes the index.
 */
#include "browser/upkeep/purge.h"

#include <QApplication>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cctype>

#include "browser/forms/startup_forms.h"
#include "browser/forms/study_browser_form.h"
#include "index/dates.h"
#include "index/index_files.h"
#include "core/localdb/pacs_database.h"
#include "dorrit/common/zelk_config.h"

namespace varkon::browser {

namespace {

// The cast keeps bytes above 127 from reaching isspace as negative values, which is undefined
// behaviour.
std::string Trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Removes every occurrence of what (any letter case).
void RemoveAll(std::string& text, const std::string& what) {
    // Upper changes bytes one for one, so a position found in the upper-case copy also fits the
    // original text. The search restarts after each removal; what must not be empty, or the loop
    // would never end.
    const std::string up = Upper(what);
    for (size_t at; (at = Upper(text).find(up)) != std::string::npos;) text.erase(at, what.size());
}

}  // namespace

std::optional<int> MaxDaysLocalOf(const std::vector<std::string>& lines) {
    if (lines.size() < 2) return 0;
    std::optional<std::string> value;
    for (const std::string& l : lines) {
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        // Later lines overwrite earlier ones, and the key matches in any case with blanks around
        // it, as in " maxdayslocal = 30".
        if (Upper(Trimmed(l.substr(0, eq))) == "MAXDAYSLOCAL") value = l.substr(eq + 1);
    }
    if (!value) return 0;
    // Only spaces are dropped, inner ones too: "1 80" reads as 180, while a tab makes the value
    // invalid.
    std::string digits;
    for (char c : *value)
        if (c != ' ') digits += c;
    // A key with nothing after "=" is an error, unlike a missing key, which gives 0.
    if (digits.empty()) return std::nullopt;
    size_t i = digits[0] == '-' || digits[0] == '+' ? 1 : 0;
    if (i == digits.size() || digits.size() > 10) return std::nullopt;
    for (size_t k = i; k < digits.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(digits[k]))) return std::nullopt;
    return std::stoi(digits);
}

std::vector<std::string> StudiesToPurge(const std::vector<std::string>& lines, int maxDays, std::time_t now,
                                        const std::function<void()>& progress) {
    std::vector<std::string> uids;
    for (const std::string& line : lines) {
        if (progress) progress();
        const size_t mark = line.find('\xA7');
        if (mark == std::string::npos) continue;
        std::string date = line.substr(mark + 1);
        RemoveAll(date, std::string(core::kLockedFlag));
        RemoveAll(date, ",%StudyMarkedAsRead%");
        int y = 0, m = 0, d = 0;
        if (!core::ParseShortDate(date, y, m, d)) continue;
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        // Lets mktime work out whether daylight saving time applies at that local midnight.
        tm.tm_isdst = -1;
        const std::time_t registered = std::mktime(&tm);
        if (registered == std::time_t(-1)) continue;
        // Age counts from midnight of the registration day and must exceed the limit: with 30
        // days, a study of 1 January stays at 00:00:00 on 31 January and goes one second later.
        if (std::difftime(now, registered) > double(maxDays) * 86400.0) {
            const std::string uid = line.substr(0, line.find(','));
            if (!uid.empty()) uids.push_back(uid);
        }
    }
    return uids;
}

void PurgeOldLocalStudies(TStudyBrowserForm& f, TVarkonLogoForm* splash) {
    std::optional<std::vector<std::string>> config;
    try {
        config = zelk::ReadTextLines(zelk::FindInFolder(f.ProgramFolder + f.ServerFolderName, f.ServerConfigName));
    } catch (...) {
    }
    if (!config || f.DatabaseFolder.empty() || f.DatabaseFolder == "direct") return;
    const auto index = core::FindIndexFile(f.DatabaseFolder, core::kStudyIndexName);
    std::vector<std::string> lines;
    if (!index || core::ReadIndexFile(*index, lines) != core::ReadResult::Ok) return;
    const std::optional<int> days = MaxDaysLocalOf(*config);
    if (!days) {
        f.LogMessage("DATABASE MANAGER", "Error: MaxDaysLocal of " + f.ServerConfigName +
                                             " is not a whole number; no study was purged.");
        return;
    }
    if (*days == 0) return;
    if (splash) {
        // The gauge starts at 0, so five lines give a maximum of 4; step holds it there on the
        // fifth call.
        splash->Gauge1->setMaximum(lines.empty() ? 1 : int(lines.size()) - 1);
        splash->Gauge1->setValue(0);
        splash->Timer1->stop();
        splash->Gauge1->show();
        splash->repaint();
    }
    auto step = [splash] {
        if (splash) splash->Gauge1->setValue(std::min(splash->Gauge1->value() + 1, splash->Gauge1->maximum()));
    };
    const auto uids = StudiesToPurge(lines, *days, std::time(nullptr), step);
    if (core::TpacsDatabaseClass* db = f.BrowserDatabase()) {
        db->OpenDatabaseFiles(f.DatabaseFolder);
        db->SetImageRoot(f.ImageBoxFolder);  // the splash runs before the window sets it
        for (const std::string& uid : uids) {
            // Caught per study, so one failed deletion doesn't keep the remaining ones from being
            // tried.
            try {
                db->DeleteStudy(uid);
            } catch (...) {
            }
        }
    }
    f.LocalIndexLines.clear();
    f.ReloadLocalIndex();
}

}  // namespace varkon::browser
