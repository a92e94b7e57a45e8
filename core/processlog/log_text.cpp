/*
 * Builds the log's finished lines from a source, a text and a moment, and holds the two
 * program-wide switches, atomic so that threads can use them without a lock.
 */
#include "core/processlog/log_text.h"

#include <ctime>

#include "index/dates.h"

namespace varkon::core {

std::atomic<int> LogLevel{0};
std::atomic<bool> LogDicomCommunication{false};

std::string MessageLine(const std::string& source, const std::string& msg) {
    return "[" + source + "]        >> : " + msg;
}

LineColour MessageColour(const std::string& source, const std::string& msg) {
    LineColour c = LineColour::Black;
    // Each match overwrites the one before: "Error on receive" from "DICOM SCP" turns red here and
    // ends blue.
    if (msg.find("Error") != std::string::npos) c = LineColour::Red;
    if (msg.find("successful") != std::string::npos) c = LineColour::Green;
    if (source == "DICOM SCP") c = LineColour::Blue;
    if (source == "DICOM SCU") c = LineColour::Navy;
    return c;
}

std::vector<LogLine> BannerLines(const std::string& threadText, const std::string& msg) {
    const std::string stars(55, '*');
    // Case matters: this looks for lower-case "error", MessageColour for "Error".
    const LineColour middle = msg.find("error") != std::string::npos ? LineColour::Red : LineColour::Green;
    return {{stars, LineColour::Black},
            {LogDateTime() + " ThreadID[" + threadText + "] : " + msg, middle},
            {stars, LineColour::Black}};
}

void WriteBanner(TLogView* view, const std::string& threadText, const std::string& msg) {
    if (!view) return;
    // Each line is a separate call, so another thread's line can land inside the banner.
    for (const auto& l : BannerLines(threadText, msg)) view->AddLine(l.text, l.colour);
}

namespace {
std::tm LocalAt(std::time_t t) {
    std::tm tm{};
    // Fills the caller's own struct; localtime's shared buffer could be overwritten by another
    // thread.
    localtime_r(&t, &tm);
    return tm;
}
std::string TimeOf(const std::tm& tm) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}
}  // namespace

std::string LogTime() { return TimeOf(LocalAt(std::time(nullptr))); }

std::string LogDateTime() { return LogDateTime(std::time(nullptr)); }

std::string LogDateTime(std::time_t at) {
    // One conversion serves date and time, so they cannot straddle midnight.
    const std::tm tm = LocalAt(at);
    std::string date;
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    FormatShortDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, date);
    return date + " " + TimeOf(tm);
}

}  // namespace varkon::core
