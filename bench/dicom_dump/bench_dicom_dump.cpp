// Parses and text-dumps every file of a folder of at least 2000 DICOM files in one process,
// then runs one dcmdump over the same files, and prints both times and their ratio.
//
// The folder is made in a temporary directory from a few sample files (pydicom's, or the files
// given on the command line), each copy with its own SOP Instance UID.
//
//   bench_dicom_dump [--count N] [--rounds R] [sample files...]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dicom/header_tree.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using varkon::dicom::TdcmHdrObj;
using Clock = std::chrono::steady_clock;

namespace {

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A copy of `bytes` whose SOP Instance UID gets the copy number as the last digits of its
// last component (same length, so nothing else in the file moves).
std::string withNewUid(const std::string& bytes, const std::string& uid, int n) {
    std::string fresh = uid;
    size_t end = fresh.size();
    while (end > 0 && fresh[end - 1] == '\0') --end;
    const std::string digits = std::to_string(n);
    const size_t lastDot = fresh.rfind('.', end);
    // Room for the digits after the last dot, leaving its first digit (no leading zero).
    if (lastDot == std::string::npos || end - lastDot < digits.size() + 2) return bytes;
    fresh.replace(end - digits.size(), digits.size(), digits);
    std::string out = bytes;
    for (size_t at = out.find(uid); at != std::string::npos; at = out.find(uid, at + uid.size()))
        out.replace(at, uid.size(), fresh);
    return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    int count = 2400;
    int rounds = 3;
    std::vector<fs::path> samples;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--count" && i + 1 < argc) count = std::max(1, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else samples.emplace_back(a);
    }
    if (samples.empty()) {
        const fs::path py = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
        for (const char* n : {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm", "rtstruct.dcm", "test-SR.dcm",
                              "JPEG2000.dcm", "SC_rgb_rle.dcm", "rtdose_1frame.dcm", "reportsi.dcm",
                              "ExplVR_BigEndNoMeta.dcm"})
            if (fs::exists(py / n)) samples.push_back(py / n);
    }
    if (samples.empty()) {
        std::fprintf(stderr, "no sample files\n");
        return 1;
    }

    // The folder of copies, each with its own UID.
    char tmpl[] = "/tmp/bench_dicom_dump-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    std::vector<std::string> sources;
    std::vector<std::string> uids;
    for (const auto& s : samples) {
        sources.push_back(readFile(s));
        TdcmHdrObj h;
        h.LoadFromMemory(sources.back());
        std::string uid;
        h.GetValue(0x0008, 0x0018, uid);
        uids.push_back(uid);
    }
    std::vector<std::string> files;
    size_t totalBytes = 0;
    for (int i = 0; i < count; ++i) {
        const size_t k = size_t(i) % sources.size();
        const std::string bytes = withNewUid(sources[k], uids[k], i);
        const fs::path p = dir / ("img" + std::to_string(i) + ".dcm");
        std::ofstream(p, std::ios::binary) << bytes;
        files.push_back(p.string());
        totalBytes += bytes.size();
    }
    std::printf("%d files (%zu samples, %.1f MB) in %s\n", count, samples.size(), double(totalBytes) / 1e6, tmpl);

    double bestOurs = 1e9, bestTheirs = 1e9;
    size_t lines = 0;
    for (int r = 0; r < rounds; ++r) {
        // Ours: parse and text-dump each file; the lines go to /dev/null like dcmdump's output.
        std::FILE* sink = std::fopen("/dev/null", "w");
        lines = 0;
        auto t0 = Clock::now();
        TdcmHdrObj header;
        std::vector<std::string> out;
        for (const auto& f : files) {
            header.LoadFromFile(f);
            out.clear();
            header.DumpToStrings(out, std::string());
            for (const auto& l : out) {
                std::fwrite(l.data(), 1, l.size(), sink);
                std::fputc('\n', sink);
            }
            lines += out.size();
        }
        std::fflush(sink);
        const double ours = seconds(Clock::now() - t0);
        std::fclose(sink);

        // dcmdump: one call over the same files, output to /dev/null.
        std::vector<std::string> args = {"dcmdump", "-q"};
        args.insert(args.end(), files.begin(), files.end());
        auto t1 = Clock::now();
        const int pid = varkon::platform::spawnDetached(args, "/dev/null");
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid) {
            std::fprintf(stderr, "dcmdump did not run\n");
            return 1;
        }
        const double theirs = seconds(Clock::now() - t1);
        std::printf("round %d: ours %.3f s (%zu lines), dcmdump %.3f s (exit %d)\n", r + 1, ours, lines, theirs,
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        bestOurs = std::min(bestOurs, ours);
        bestTheirs = std::min(bestTheirs, theirs);
    }
    std::printf("best: ours %.3f s, dcmdump %.3f s, ratio dcmdump/ours %.2f\n", bestOurs, bestTheirs,
                bestTheirs / bestOurs);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
