/*
 * Converts dates between DICOM digits and a configurable short format, and also rewrites person
 * names and gives the clock time. The format is one process-wide string behind a mutex, and
 * setting it raises a counter that tells each thread to split the format again. Formatting works
 * from that per-thread split, while parsing takes a locked copy of the string. ConvertDate builds
 * on both and hands its input back when a conversion fails.
 */
#include "index/dates.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "index/text_numbers.h"

namespace varkon::core {
namespace {

std::mutex g_formatMutex;
std::string g_shortDateFormat = "dd.MM.yyyy";
// Counts the format's changes: each thread keeps the format it last saw, split into its runs,
// and takes the lock again only when the format has changed since (lists convert a date per row).
std::atomic<uint64_t> g_formatChanges{1};

// A stretch of one repeated character: "dd.MM.yyyy" becomes d x 2, . x 1, M x 2, . x 1, y x 4.
struct FormatRun {
    char c;
    unsigned n;
};
struct SeenFormat {
    // The global counter starts at 1, so 0 makes a thread's first call build its runs.
    uint64_t change = 0;
    std::vector<FormatRun> runs;
    size_t longest = 0;  // the longest date the runs can give
};

// The result refers to the calling thread's own copy, which a later call on that thread may
// rebuild after a format change.
const SeenFormat& seenFormat() {
    thread_local SeenFormat seen;
    const uint64_t now = g_formatChanges.load(std::memory_order_acquire);
    if (seen.change != now) {
        std::lock_guard<std::mutex> g(g_formatMutex);
        seen.runs.clear();
        seen.longest = 0;
        const std::string& f = g_shortDateFormat;
        for (size_t i = 0; i < f.size();) {
            size_t n = 1;
            while (i + n < f.size() && f[i + n] == f[i]) ++n;
            seen.runs.push_back({f[i], unsigned(n)});
            // An upper bound: a year counts 4 and a day or month 2 whatever the run's length, so
            // the default format gives 10.
            seen.longest += f[i] == 'y' ? 4 : (f[i] == 'd' || f[i] == 'M') ? 2 : n;
            i += n;
        }
        // Read again under the lock, where the setter also counts, so the number belongs to the
        // string just split. The mutex already gives the ordering, hence relaxed.
        seen.change = g_formatChanges.load(std::memory_order_relaxed);
    }
    return seen;
}

// Writes v (below 10000) in decimal, at least `width` digits.
char* putNumber(char* p, unsigned v, int width) {
    const int digits = v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1;
    for (int k = digits; k < width; ++k) *p++ = '0';
    // Digits are filled from the last to the first; 7 with width 2 comes out as "07".
    for (int k = digits - 1; k >= 0; --k) {
        p[k] = char('0' + v % 10);
        v /= 10;
    }
    return p + digits;
}

bool isDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int dim = days[m - 1];
    // Gregorian leap years: 2000 has a 29 February, 1900 has none.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) dim = 29;
    return d <= dim;
}

std::string two(int v) {
    std::string s(v < 10 ? "0" : "");
    return s.append(std::to_string(v));
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement is not replaced again. `from`
    // must not be empty, or the loop would not end.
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
    // Counted after the string is stored and still under the lock, so a thread that sees the new
    // count finds the new format.
    g_formatChanges.fetch_add(1, std::memory_order_release);
}

bool FormatShortDate(int year, int month, int day, std::string& out) {
    if (!isDate(year, month, day)) return false;
    const SeenFormat& f = seenFormat();
    // Written in place: a list converts two dates for each of its rows.
    out.resize(f.longest);
    char* p = out.data();
    for (const FormatRun& r : f.runs) {
        // A single d or M prints without a leading zero; longer runs print two digits.
        if (r.c == 'd') p = putNumber(p, unsigned(day), r.n >= 2 ? 2 : 1);
        else if (r.c == 'M') p = putNumber(p, unsigned(month), r.n >= 2 ? 2 : 1);
        else if (r.c == 'y') p = r.n >= 3 ? putNumber(p, unsigned(year), 4) : putNumber(p, unsigned(year % 100), 2);
        else p = std::fill_n(p, r.n, r.c);
    }
    // Cuts off what the upper bound left over: 5 March 2024 as "d.M.yyyy" fills 8 of 10
    // characters.
    out.resize(size_t(p - out.data()));
    return true;
}

bool ParseShortDate(std::string_view text, int& year, int& month, int& day) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    const std::string f = ShortDateFormat();
    size_t t = 0;
    // A part the format does not contain stays -1, which isDate refuses. The caller's variables
    // are set only on success.
    int y = -1, m = -1, d = -1;
    bool twoDigitYear = false;
    for (size_t i = 0; i < f.size();) {
        size_t n = 1;
        while (i + n < f.size() && f[i + n] == f[i]) ++n;
        const char c = f[i];
        if (c == 'd' || c == 'M' || c == 'y') {
            size_t start = t;
            while (t < text.size() && text[t] >= '0' && text[t] <= '9' && t - start < 4) ++t;
            if (t == start) return false;
            // At most four digits are taken, so stoi cannot overflow.
            const int v = std::stoi(std::string(text.substr(start, t - start)));
            if (c == 'd') d = v;
            else if (c == 'M') m = v;
            else {
                y = v;
                // Decided by the digits typed, not by the format: "24" is a short year even under
                // yyyy.
                twoDigitYear = t - start <= 2;
            }
        } else {
            for (size_t k = 0; k < n; ++k, ++t)
                if (t >= text.size() || text[t] != c) return false;
        }
        i += n;
    }
    if (t != text.size()) return false;
    // 0 to 49 become 2000 to 2049, and 50 to 99 become 1950 to 1999.
    if (twoDigitYear) y += y < 50 ? 2000 : 1900;
    if (!isDate(y, m, d)) return false;
    year = y, month = m, day = d;
    return true;
}

std::string ConvertDate(std::string_view text, int mode) {
    if (text.empty()) return {};
    try {
        if (mode == 2) {
            int y, m, d;
            // As unsigned, characters below '0' wrap to large numbers, so one comparison checks
            // both ends.
            const auto digit = [&](size_t i) { return unsigned(text[i] - '0') <= 9; };
            if (text.size() == 8 && digit(0) && digit(1) && digit(2) && digit(3) && digit(4) && digit(5) && digit(6) &&
                digit(7)) {
                // The usual form: eight digits.
                y = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
                m = (text[4] - '0') * 10 + (text[5] - '0');
                d = (text[6] - '0') * 10 + (text[7] - '0');
            } else {
                y = ExtractDigitsToInt(text.substr(0, 4));
                m = text.size() > 4 ? ExtractDigitsToInt(text.substr(4, 2)) : 0;
                d = text.size() > 6 ? ExtractDigitsToInt(text.substr(6)) : 0;
            }
            std::string out;
            // The day test allows 31 in any month; FormatShortDate then refuses dates such as 31
            // February, and the text goes back as it came.
            if (y > 1000 && y < 3000 && m >= 1 && m <= 12 && d >= 1 && d <= 31 && FormatShortDate(y, m, d, out))
                return out;
            return std::string(text);
        }
        int y, m, d;
        if (!ParseShortDate(text, y, m, d)) return std::string(text);
        if (mode == 1) {
            // Under the default format "5.3.2024" gives "20240305".
            std::string ys = std::to_string(y);
            return ys + two(m) + two(d);
        }
        if (mode == 0) {
            std::string out;
            // Evens out loosely typed dates: "5.3.24" becomes "05.03.2024" under the default
            // format.
            return FormatShortDate(y, m, d, out) ? out : std::string(text);
        }
    } catch (...) {
    }
    // Reached for an unknown mode and after an exception.
    return std::string(text);
}

std::string FormatPersonName(std::string_view text) {
    std::string s(text);
    // Each form with a blank comes before the bare one; otherwise "^ " would leave two blanks
    // behind the comma.
    for (std::string_view from : {"^ ", "^", "; ", ";", "/ ", "/"}) replaceAll(s, from, ", ");
    return s;
}

std::string DicomTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's tm, so threads do not share a result buffer.
    localtime_r(&now, &tm);
    return two(tm.tm_hour) + two(tm.tm_min) + two(tm.tm_sec) + ".000000";
}

}  // namespace varkon::core
