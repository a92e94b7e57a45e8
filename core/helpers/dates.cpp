/*
 * Converts dates between the eight-digit DICOM form and a local short form, and turns DICOM person
 * names into readable ones. ConvertDate picks the direction by mode and leans on ParseShortDate
 * and FormatShortDate, which both walk one process-wide format string run by run. That format sits
 * behind a mutex and is read as a copy, so a change affects later calls but not a walk under way.
 * ConvertDate hands back text it cannot convert as it came.
 */
#include "core/helpers/dates.h"

#include <ctime>
#include <mutex>

#include "core/helpers/text_numbers.h"

namespace varkon::core {
namespace {

std::mutex g_formatMutex;
std::string g_shortDateFormat = "dd.MM.yyyy";

// The month is checked before it indexes the table. Century years are leap only when divisible by
// 400: 29 February exists in 2000, not in 1900.
bool isDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int dim = days[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) dim = 29;
    return d <= dim;
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The search resumes behind the inserted text, so a replacement is never itself searched.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

}  // namespace

std::string ShortDateFormat() {
    std::lock_guard<std::mutex> g(g_formatMutex);
    return g_shortDateFormat;
}

void SetShortDateFormat(const std::string& format) {
    std::lock_guard<std::mutex> g(g_formatMutex);
    g_shortDateFormat = format.empty() ? "dd.MM.yyyy" : format;
}

// False for an impossible date, with out left untouched.
bool FormatShortDate(int year, int month, int day, std::string& out) {
    if (!isDate(year, month, day)) return false;
    const std::string f = ShortDateFormat();
    out.clear();
    for (size_t i = 0; i < f.size();) {
        // A run of one repeated character is one field: for day 5, "d" gives "5" and "dd" gives
        // "05".
        size_t n = 1;
        while (i + n < f.size() && f[i + n] == f[i]) ++n;
        const char c = f[i];
        if (c == 'd') out += n >= 2 ? two(day) : std::to_string(day);
        else if (c == 'M') out += n >= 2 ? two(month) : std::to_string(month);
        else if (c == 'y') {
            if (n >= 3) {
                std::string y = std::to_string(year);
                out += std::string(y.size() < 4 ? 4 - y.size() : 0, '0') + y;
            } else {
                out += two(year % 100);
            }
        } else {
            out.append(n, c);
        }
        i += n;
    }
    return true;
}

bool ParseShortDate(std::string_view text, int& year, int& month, int& day) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const std::string f = ShortDateFormat();
    size_t t = 0;
    int y = -1, m = -1, d = -1;
    bool twoDigitYear = false;
    for (size_t i = 0; i < f.size();) {
        size_t n = 1;
        while (i + n < f.size() && f[i + n] == f[i]) ++n;
        const char c = f[i];
        if (c == 'd' || c == 'M' || c == 'y') {
            // At most four digits are taken, which keeps stoi in range; a single digit is accepted
            // for "dd" too.
            size_t start = t;
            while (t < text.size() && text[t] >= '0' && text[t] <= '9' && t - start < 4) ++t;
            if (t == start) return false;
            const int v = std::stoi(std::string(text.substr(start, t - start)));
            if (c == 'd') d = v;
            else if (c == 'M') m = v;
            else {
                y = v;
                twoDigitYear = t - start <= 2;
            }
        } else {
            for (size_t k = 0; k < n; ++k, ++t)
                if (t >= text.size() || text[t] != c) return false;
        }
        i += n;
    }
    if (t != text.size()) return false;
    // Years of one or two digits pivot at 50: 49 becomes 2049, 50 becomes 1950.
    if (twoDigitYear) y += y < 50 ? 2000 : 1900;
    // A field the format lacks is still -1 and is refused here; the outputs are written only after
    // this check.
    if (!isDate(y, m, d)) return false;
    year = y, month = m, day = d;
    return true;
}

std::string ConvertDate(std::string_view text, int mode) {
    if (text.empty()) return {};
    const std::string unchanged(text);
    try {
        if (mode == 2) {
            // "20040119" splits into 2004, 1 and 19 and gives "19.01.2004" under the default
            // format. A missing month or day counts as 0 and fails the range test below.
            const int y = ExtractDigitsToInt(text.substr(0, 4));
            const int m = text.size() > 4 ? ExtractDigitsToInt(text.substr(4, 2)) : 0;
            const int d = text.size() > 6 ? ExtractDigitsToInt(text.substr(6)) : 0;
            std::string out;
            if (y > 1000 && y < 3000 && m >= 1 && m <= 12 && d >= 1 && d <= 31 && FormatShortDate(y, m, d, out))
                return out;
            return unchanged;
        }
        int y, m, d;
        if (!ParseShortDate(text, y, m, d)) return unchanged;
        // The reverse direction: "19.01.2004" becomes "20040119".
        if (mode == 1) {
            std::string ys = std::to_string(y);
            return ys + two(m) + two(d);
        }
        // Short form to short form evens out the spelling: "1.2.04" becomes "01.02.2004".
        if (mode == 0) {
            std::string out;
            return FormatShortDate(y, m, d, out) ? out : unchanged;
        }
    } catch (...) {
    }
    return unchanged;
}

std::string FormatPersonName(std::string_view text) {
    std::string s(text);
    // The forms with a trailing blank go first; otherwise "Doe^ Jane" would end up with two blanks
    // after the comma.
    for (std::string_view from : {"^ ", "^", "; ", ";", "/ ", "/"}) replaceAll(s, from, ", ");
    return s;
}

std::string DicomTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return two(tm.tm_hour) + two(tm.tm_min) + two(tm.tm_sec) + ".000000";
}

}  // namespace varkon::core
