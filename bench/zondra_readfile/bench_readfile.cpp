// Reading a CT series file by file into memory, once with Zondra's ReadFileWithSyntax and once
// with DCMTK's DcmFileFormat::loadFile, both in this process. DCMTK is called with a maximum
// read length above any value's size, so that it reads every value (the pixel data too) into
// memory while parsing, as Zondra's reader does; a plain loadFile would leave values above 4 KB
// in the file until they are asked for. Each side frees what it read before the next file, as a
// sender reading one object after another does.
//
// The series (512 x 512 slices, 16 bits allocated, 12 stored, a few dozen elements each) is made
// by DCMTK at run time and read once before the rounds, so that both sides read from the page
// cache. Rounds alternate which side goes first; medians, their ratio and the minor page faults
// per file are printed. Outside the timed part every file is read by both sides again and the
// pixel data compared byte for byte; the timed rounds' pixel byte totals must match too.
//
//   bench_zondra_readfile [--count N] [--rounds R] [--keep]
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/ct_series.h"
#include "bench/common/report.h"
#include "bench/common/options.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

namespace fs = std::filesystem;
namespace z = varkon::zondra;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long minorFaults() {
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

// Pixel data of one file as Zondra reads it; -1 when the file could not be read.
long long zondraRead(const std::string& file, std::string* pixels = nullptr) {
    TList ds{};
    std::string ts;
    long long n = -1;
    if (z::ReadFileWithSyntax(file, &ds, ts)) {
        const DataElement* p = z::FindTag(&ds, 0x7FE0, 0x0010);
        n = p && z::HasValue(p) ? p->Length : 0;
        if (pixels && p && p->Value) pixels->assign(reinterpret_cast<const char*>(p->Value), p->Length);
    }
    ClearTags(&ds);
    std::free(ds.Items);
    return n;
}

long long dcmtkRead(const std::string& file, std::string* pixels = nullptr) {
    DcmFileFormat ff;
    if (ff.loadFile(file.c_str(), EXS_Unknown, EGL_noChange, 0xFFFFFFFEu).bad()) return -1;
    DcmElement* e = nullptr;
    if (ff.getDataset()->findAndGetElement(DCM_PixelData, e).bad() || !e) return 0;
    if (pixels) {
        Uint8* b = nullptr;
        if (e->getUint8Array(b).good() && b) pixels->assign(reinterpret_cast<const char*>(b), e->getLength());
    }
    return e->getLength();
}

}  // namespace

int main(int argc, char** argv) {
    const bench::SeriesOptions opt = bench::seriesOptions(argc, argv, 200);
    const int count = opt.count, rounds = opt.rounds;
    const bool keep = opt.keep;
    const fs::path dir = fs::temp_directory_path() / ("zondra_bench_readfile_" + std::to_string(::getpid()));
    // The series is made in a child process: making it allocates and frees blocks of every size
    // in this heap, and whether a reader then faults its memory in again for every file depends
    // on that history. Both sides start from the heap of a process that has only read files.
    const pid_t maker = ::fork();
    if (maker < 0) return std::fprintf(stderr, "fork failed\n"), 1;
    if (maker == 0) ::_exit(bench::makeCtSeries(dir, count).empty() ? 1 : 0);
    int status = 0;
    if (::waitpid(maker, &status, 0) != maker || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::fprintf(stderr, "could not make the series\n"), 1;
    std::vector<std::string> files;
    for (int z = 0; z < count; ++z) {
        char name[32];
        std::snprintf(name, sizeof name, "ct%04d.dcm", z + 1);
        files.push_back((dir / name).string());
    }
    uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    std::printf("series: %d CT slices 512x512, 16 bits allocated, 12 stored, %.1f MB; %d rounds\n", count,
                double(bytes) / 1e6, rounds);
    std::printf("dcmtk: DcmFileFormat::loadFile with maxReadLength 0xFFFFFFFE (every value read while parsing)\n");

    // One untimed pass over the files so that both sides start from the page cache.
    for (const auto& f : files) (void)zondraRead(f);

    std::vector<double> zt, dt;
    std::vector<long> zf, df;
    long long zPixels = -1, dPixels = -1;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            const bool zondraNow = (side == 0) == (r % 2 == 0);
            long long total = 0;
            const long f0 = minorFaults();
            const auto t0 = Clock::now();
            for (const auto& f : files) {
                const long long n = zondraNow ? zondraRead(f) : dcmtkRead(f);
                if (n < 0) return std::fprintf(stderr, "%s could not read %s\n", zondraNow ? "zondra" : "dcmtk", f.c_str()), 1;
                total += n;
            }
            const auto t1 = Clock::now();
            const long faults = minorFaults() - f0;
            (zondraNow ? zt : dt).push_back(seconds(t0, t1));
            (zondraNow ? zf : df).push_back(faults);
            long long& seen = zondraNow ? zPixels : dPixels;
            if (seen >= 0 && seen != total) return std::fprintf(stderr, "pixel bytes changed between rounds\n"), 1;
            seen = total;
        }
        std::printf("round %d (%s first): zondra %.3f s (%ld faults)  dcmtk %.3f s (%ld faults)\n", r + 1,
                    r % 2 == 0 ? "zondra" : "dcmtk", zt.back(), zf.back(), dt.back(), df.back());
    }

    // Checks, outside the timed part.
    int mismatches = 0;
    for (const auto& f : files) {
        std::string a, b;
        if (zondraRead(f, &a) <= 0 || dcmtkRead(f, &b) <= 0 || a != b) ++mismatches;
    }
    if (zPixels != dPixels) ++mismatches;
    // Figures of a run whose readers disagree mean nothing.
    if (mismatches) {
        if (!keep) fs::remove_all(dir);
        bench::mismatch("the two readers read different pixel data (%d differences)", mismatches);
    }

    auto medianFaults = [](std::vector<long> v) {
        std::vector<double> d(v.begin(), v.end());
        return bench::median(d);
    };
    const double mz = bench::median(zt), md = bench::median(dt);
    std::printf("median zondra %.3f s  dcmtk %.3f s  ratio zondra/dcmtk %.2f\n", mz, md, mz / md);
    auto mean = [](const auto& v) {
        double sum = 0;
        for (auto x : v) sum += double(x);
        return v.empty() ? 0 : sum / double(v.size());
    };
    auto worst = [](const auto& v) { return v.empty() ? 0 : double(*std::max_element(v.begin(), v.end())); };
    // Whether a round pays for faulting its memory in again depends on the heap's state, so a
    // reader can be fast in most rounds and several times slower in others: the mean and the
    // worst round show what the median may hide.
    std::printf("mean   zondra %.3f s  dcmtk %.3f s  ratio zondra/dcmtk %.2f\n", mean(zt), mean(dt), mean(zt) / mean(dt));
    std::printf("worst  zondra %.3f s  dcmtk %.3f s\n", worst(zt), worst(dt));
    std::printf("minor page faults per file: median round zondra %.1f  dcmtk %.1f; mean zondra %.1f  dcmtk %.1f\n",
                medianFaults(zf) / count, medianFaults(df) / count, mean(zf) / count, mean(df) / count);
    std::printf("pixel bytes per round: zondra %lld  dcmtk %lld\n", zPixels, dPixels);
    std::printf("pixel check: %s\n", mismatches ? "MISMATCH" : "both read the same pixel data from every file");
    if (!keep) fs::remove_all(dir);
    return mismatches ? 1 : 0;
}
