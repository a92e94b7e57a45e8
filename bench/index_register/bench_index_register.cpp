// Registering a CT series into the local store (copy mode, no prefix: header read, copy into
// the study and series folder, index lines) against plain copying of the same files with cp.
// The files go through RegisterImages, as the browser registers a folder or medium.
//
// The series are made at run time: 512 x 512 slices (16 bits, a few dozen attributes each) and
// 64 x 64 slices in series of 1,000, 4,000 and 8,000, where the index work per file shows and a
// cost that grows with the series would. Each round registers every file into an empty store in
// this process and copies the folder with one cp process into an empty folder; the order
// alternates between rounds and the medians are reported. Outside the timing: every object is
// stored with the bytes of its source and listed once in the index, and cp copied every file
// byte for byte.
// Besides the wall times, the CPU time (user and system) of each side is reported: on a
// machine others load, it shows the work done rather than the waiting.
//
//   bench_index_register [count512=1000] [rounds=5] [small series sizes, default 1000 4000 8000]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/common/ct_series.h"
#include "bench/common/report.h"
#include "core/binding/dcm_base.h"
#include "index/index_files.h"
#include "core/localdb/pacs_database.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Result {
    double ours = 0, cp = 0, low = 0, high = 0;
};

double cpuSeconds(int who, bool systemOnly = false) {
    rusage u{};
    ::getrusage(who, &u);
    const double sys = double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_stime.tv_usec);
    return systemOnly ? sys : sys + double(u.ru_utime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec);
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t fnv1a(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The sources by the hash of their bytes, to find which source a stored object came from.
std::multimap<uint64_t, fs::path> sourcesByHash(const std::vector<std::string>& files) {
    std::multimap<uint64_t, fs::path> out;
    for (const auto& f : files) out.emplace(fnv1a(readAll(f)), f);
    return out;
}

// True when `stored` holds the bytes of a source not matched before; that source is then taken.
bool matchesAnUnmatchedSource(const fs::path& stored, std::multimap<uint64_t, fs::path>& unmatched) {
    const std::string bytes = readAll(stored);
    auto [from, to] = unmatched.equal_range(fnv1a(bytes));
    for (auto it = from; it != to; ++it) {
        if (readAll(it->second) != bytes) continue;
        unmatched.erase(it);
        return true;
    }
    return false;
}

// One series of `count` slices of size x size through both sides, `rounds` times.
Result runSet(const fs::path& dir, int size, int count, int rounds) {
    const fs::path src = dir / ("series" + std::to_string(size) + "_" + std::to_string(count));
    std::printf("making %d slices of %d x %d x 16 bits...\n", count, size, size);
    const std::vector<std::string> files = bench::makeCtSeries(src, count, size);
    if (files.empty()) std::exit(1);
    const auto sources = sourcesByHash(files);
    std::vector<double> ours, cp, ratios, oursCpu, cpCpu, cpuRatios, oursSys, cpSys;
    for (int r = 0; r < rounds; ++r) {
        const fs::path store = dir / ("store" + std::to_string(r));
        const fs::path copy = dir / ("copy" + std::to_string(r));
        auto runOurs = [&] {
            varkon::core::TpacsDatabaseClass pacs((store / "db").string(), (store / "images").string());
            fs::create_directories(store / "images");
            pacs.Decompress = false;
            const double c0 = cpuSeconds(RUSAGE_SELF), s0 = cpuSeconds(RUSAGE_SELF, true);
            auto t0 = Clock::now();
            // As the browser registers the files of a folder or medium: one call for all.
            const size_t registered = pacs.RegisterImages(files, [&](size_t i, bool ok) {
                if (!ok) {
                    std::fprintf(stderr, "registration failed: %s\n", files[i].c_str());
                    std::exit(1);
                }
            });
            if (registered != files.size()) std::exit(1);
            ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            oursCpu.push_back(cpuSeconds(RUSAGE_SELF) - c0);
            oursSys.push_back(cpuSeconds(RUSAGE_SELF, true) - s0);
        };
        auto runCp = [&] {
            const double c0 = cpuSeconds(RUSAGE_CHILDREN), s0 = cpuSeconds(RUSAGE_CHILDREN, true);
            auto t0 = Clock::now();
            auto res = varkon::platform::runProcess({"cp", "-r", src.string(), copy.string()}, std::chrono::minutes(30));
            cp.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            cpCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - c0);
            cpSys.push_back(cpuSeconds(RUSAGE_CHILDREN, true) - s0);
            if (res.exitCode != 0) {
                std::fprintf(stderr, "cp failed: %s\n", res.err.c_str());
                std::exit(1);
            }
        };
        if (r % 2) {
            runOurs();
            runCp();
        } else {
            runCp();
            runOurs();
        }
        // Checks, untimed: every stored object and every copy holds the bytes of its own source.
        size_t copied = 0;
        auto uncopied = sources;
        for (const auto& e : fs::directory_iterator(copy))
            copied += e.is_regular_file() && matchesAnUnmatchedSource(e.path(), uncopied);
        std::vector<std::string> studies;
        varkon::core::ReadIndexFile(store / "db" / "ZelkStudy.dir", studies);
        if (copied != files.size() || studies.size() != 1) {
            std::fprintf(stderr, "round %d: cp copied %zu, index has %zu studies\n", r, copied, studies.size());
            std::exit(1);
        }
        const std::string study(*varkon::core::IndexField(studies[0], 1));
        size_t listed = 0, stored = 0;
        auto unstored = sources;
        for (const auto& s : fs::directory_iterator(store / "db" / study)) {
            if (!s.is_directory()) continue;
            std::vector<std::string> lines;
            varkon::core::ReadIndexFile(s.path() / "Image.dir", lines);
            listed += lines.size();
            for (const auto& l : lines) {
                const fs::path obj = store / "images" / study / s.path().filename() /
                                     (std::string(*varkon::core::IndexField(l, 3)) + ".dcm");
                stored += fs::exists(obj) && matchesAnUnmatchedSource(obj, unstored);
            }
        }
        if (listed != files.size() || stored != files.size()) {
            std::fprintf(stderr, "round %d: %zu listed, %zu stored of %zu\n", r, listed, stored, files.size());
            std::exit(1);
        }
        fs::remove_all(store);
        fs::remove_all(copy);
        ratios.push_back(ours.back() / cp.back());
        cpuRatios.push_back(oursCpu.back() / std::max(1e-6, cpCpu.back()));
    }
    fs::remove_all(src);
    Result res;
    res.ours = bench::median(ours);
    res.cp = bench::median(cp);
    res.low = *std::min_element(ratios.begin(), ratios.end());
    res.high = *std::max_element(ratios.begin(), ratios.end());
    std::printf("  %dx%d, %d files: RegisterImage %.3f s (%.1f us/file), cp -r %.3f s (%.1f us/file), "
                "ratio %.2f (rounds %.2f..%.2f; goal at most 1.5)\n",
                size, size, count, res.ours, 1e6 * res.ours / count, res.cp, 1e6 * res.cp / count,
                res.ours / res.cp, res.low, res.high);
    const bench::Spread cr = bench::spread(cpuRatios);
    std::printf("    CPU time (user + system): RegisterImage %.3f s (system %.3f), cp %.3f s (system %.3f), ratio %.2f "
                "(rounds %.2f..%.2f); load %s\n",
                bench::median(oursCpu), bench::median(oursSys), bench::median(cpCpu), bench::median(cpSys), cr.median,
                cr.lo, cr.hi, bench::loadAverage().c_str());
    std::fflush(stdout);
    return res;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    std::vector<int> small;
    for (int i = 3; i < argc; ++i) small.push_back(std::max(1, std::atoi(argv[i])));
    if (small.empty()) small = {1000, 4000, 8000};
    varkon::testing::TempDir dir("ixregbench");
    std::printf("registering series, copy mode, no prefix: medians of %d rounds\n", rounds);
    runSet(dir.path(), 512, count, rounds);
    for (int n : small) runSet(dir.path(), 64, n, rounds);
    return 0;
}
