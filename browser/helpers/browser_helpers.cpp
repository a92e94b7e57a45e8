/*
 * Converts dates between the short form and eight digits, and runs a program to its end while
 * collecting its output as lines. The two routines share no state.
 */
#include "browser/helpers/browser_helpers.h"

#include <chrono>
#include <cstdio>

#include "index/dates.h"
#include "dorrit/common/zelk_config.h"
#include "platform/numtext.h"
#include "platform/process.h"
#include "platform/text_lines.h"

namespace varkon::browser {

void ConvertDateString(const std::string& text, int mode, std::string& result) {
    // Cleared before text is read, so the caller must pass two different strings; every early
    // return below then leaves an empty result.
    result.clear();
    try {
        int y = 0, m = 0, d = 0;
        if (mode == 2) {
            // Characters after the eighth are ignored: "20240305" and "20240305101500" both give
            // 2024, 3, 5.
            if (text.size() < 8) return;
            const auto yy = platform::parseInt(text.substr(0, 4));
            const auto mm = platform::parseInt(text.substr(4, 2));
            const auto dd = platform::parseInt(text.substr(6, 2));
            if (!yy || !mm || !dd) return;
            if (!core::FormatShortDate(int(*yy), int(*mm), int(*dd), result)) result.clear();
            return;
        }
        // Modes 0 and 1 both start from a parsed short date; another mode number falls through
        // with the result empty.
        if (!core::ParseShortDate(text, y, m, d)) return;
        if (mode == 1) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
            result = buf;
        } else if (mode == 0) {
            if (!core::FormatShortDate(y, m, d, result)) result.clear();
        }
    } catch (...) {
        result.clear();
    }
}

bool RunAndCaptureOutput(const std::string& commandLine, std::vector<std::string>& stdOut,
                         std::vector<std::string>& stdErr) {
    const auto argv = zelk::SplitOptionText(commandLine);
    // Both false returns come before the assignments below, so the caller's vectors keep their
    // former lines.
    if (argv.empty()) return false;
    // No time-out: the caller waits for the program's end, as it always did.
    const auto r = platform::runProcess(argv, std::chrono::hours(24 * 365));
    // Could not start: runProcess says why in err and gives no exit code.
    if (r.exitCode == -1 && r.out.empty() && (r.err == "no program given" || r.err.rfind("cannot start ", 0) == 0))
        return false;
    stdOut = platform::splitTextLines(r.out);
    stdErr = platform::splitTextLines(r.err);
    // A program that ran but exited with an error still counts as true; its exit code is not
    // passed on.
    return true;
}

}  // namespace varkon::browser
