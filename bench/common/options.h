#pragma once
// The command line the series benchmarks share: --count N (slices, at least 1), --rounds R (at
// least 5), --keep (leave the made series in place), --only SIDE (time one side alone, for a
// profiler). Header-only.
#include <algorithm>
#include <cstdlib>
#include <string>

namespace bench {

struct SeriesOptions {
    int count = 0;
    int rounds = 7;
    bool keep = false;
    std::string only;
};

inline SeriesOptions seriesOptions(int argc, char** argv, int defaultCount) {
    SeriesOptions o;
    o.count = defaultCount;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--count" && i + 1 < argc) o.count = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc) o.rounds = std::max(5, std::atoi(argv[++i]));
        else if (a == "--keep") o.keep = true;
        else if (a == "--only" && i + 1 < argc) o.only = argv[++i];
    }
    return o;
}

}  // namespace bench
