#pragma once
// What every benchmark reports besides its times: the machine's load average, and a median with
// its range over the rounds; and how a benchmark stops when the two sides' outputs differ (the
// figures of a run whose outputs differ mean nothing, so none is printed). Header only.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// "1-minute 5-minute 15-minute" from /proc/loadavg.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Spread {
    double median = 0, lo = 0, hi = 0;
};

// Median (the upper middle for an even count) and range of the values.
inline Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.lo = v.front();
    s.hi = v.back();
    return s;
}

// Prints "MISMATCH: ..." and ends the run with exit code 2.
[[noreturn]] inline void mismatch(const char* fmt, ...) {
    std::fflush(stdout);
    std::fputs("MISMATCH: ", stderr);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::exit(2);
}

}  // namespace bench
