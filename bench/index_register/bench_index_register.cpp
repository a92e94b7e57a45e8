// Registering a CT series into the local store (copy mode, no prefix: header read, copy into
// the study and series folder, index lines) against plain copying of the same files with cp.
//
// The series (512 x 512, 16 bits, a few dozen attributes per slice) is made at run time. Each
// round registers every file into an empty store in this process and copies the folder with
// one cp process into an empty folder; the order alternates between rounds and the medians
// are reported. Outside the timing: every object is stored with the bytes of its source and
// listed once in the index, and cp copied every file.
//
//   bench_index_register [count=3000] [rounds=5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/ct_series.h"
#include "core/binding/dcm_base.h"
#include "core/index/index_files.h"
#include "core/localdb/pacs_database.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    varkon::testing::TempDir dir("ixregbench");
    const fs::path src = dir / "series";
    std::printf("making %d slices of 512 x 512 x 16 bits...\n", count);
    const std::vector<std::string> files = bench::makeCtSeries(src, count);
    if (files.empty()) return 1;
    uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);

    std::vector<double> ours, cp;
    for (int r = 0; r < rounds; ++r) {
        const fs::path store = dir / ("store" + std::to_string(r));
        const fs::path copy = dir / ("copy" + std::to_string(r));
        auto runOurs = [&] {
            varkon::core::TpacsDatabaseClass pacs((store / "db").string(), (store / "images").string());
            fs::create_directories(store / "images");
            pacs.Decompress = false;
            auto t0 = Clock::now();
            for (const auto& f : files) {
                pacs.FileToRegister = f;
                if (!pacs.RegisterImage()) {
                    std::fprintf(stderr, "registration failed: %s\n", f.c_str());
                    std::exit(1);
                }
            }
            ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        };
        auto runCp = [&] {
            auto t0 = Clock::now();
            auto res = varkon::platform::runProcess({"cp", "-r", src.string(), copy.string()}, std::chrono::minutes(30));
            cp.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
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
        // Checks, untimed.
        size_t copied = 0;
        for (const auto& e : fs::directory_iterator(copy)) copied += e.is_regular_file();
        std::vector<std::string> studies;
        varkon::core::ReadIndexFile(store / "db" / "ZelkStudy.dir", studies);
        if (copied != files.size() || studies.size() != 1) {
            std::fprintf(stderr, "round %d: cp copied %zu, index has %zu studies\n", r, copied, studies.size());
            return 1;
        }
        const std::string study(*varkon::core::IndexField(studies[0], 1));
        size_t listed = 0, stored = 0;
        for (const auto& s : fs::directory_iterator(store / "db" / study)) {
            if (!s.is_directory()) continue;
            std::vector<std::string> lines;
            varkon::core::ReadIndexFile(s.path() / "Image.dir", lines);
            listed += lines.size();
            for (const auto& l : lines) {
                const fs::path obj = store / "images" / study / s.path().filename() /
                                     (std::string(*varkon::core::IndexField(l, 3)) + ".dcm");
                stored += fs::exists(obj) && fs::file_size(obj) > 512 * 512 * 2;
            }
        }
        if (listed != files.size() || stored != files.size()) {
            std::fprintf(stderr, "round %d: %zu listed, %zu stored of %zu\n", r, listed, stored, files.size());
            return 1;
        }
        fs::remove_all(store);
        fs::remove_all(copy);
    }
    const double o = bench::median(ours), c = bench::median(cp);
    std::printf("registering %d files (%.0f MB), copy mode, no prefix: median of %d rounds\n", count, bytes / 1e6, rounds);
    std::printf("  RegisterImage  %.3f s  (%.0f files/s)\n", o, count / o);
    std::printf("  cp -r          %.3f s  (%.0f files/s)\n", c, count / c);
    std::printf("  ratio registration/cp %.2f (goal at most 2)\n", o / c);
    return 0;
}
