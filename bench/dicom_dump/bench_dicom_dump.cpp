// Header dump: parses every file of a CT series and prints its elements as text, once with the
// header tree (load, then DumpToStrings) and once with DCMTK in the same process (loadFile, then
// DcmFileFormat::print). Each side prints all files of a round into one buffered in-memory
// stream of its own, so neither pays for system calls per line. The series (512 x 512 16-bit CT
// slices with a few dozen elements and a nested sequence each) is made at run time. Parsing and
// printing are timed apart, file by file, and reported apart: DCMTK prints about twice the bytes
// we do, so only the parse-only figure compares equal work. Rounds alternate which side goes
// first; the medians, the ranges of the per-round ratios and the load average are printed, with
// how much text each side produced. After every round, outside the timed part, both outputs must
// name every file's SOP Instance UID in order, else the run stops.
//
//   bench_dicom_dump [--count N] [--rounds R]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "dicom/header_tree.h"

namespace fs = std::filesystem;
using varkon::dicom::TdcmHdrObj;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The seconds a side spent parsing and printing in one round.
struct Times {
    double parse = 0, print = 0;
};

size_t countLines(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// Every file's SOP Instance UID appears in the text, in file order.
bool namesEveryFile(const std::string& text, const std::vector<std::string>& uids) {
    size_t at = 0;
    for (const auto& u : uids) {
        at = text.find(u, at);
        if (at == std::string::npos) return false;
        at += u.size();
    }
    return true;
}

std::string dumpOurs(const std::vector<std::string>& files, Times& t) {
    std::ostringstream out;
    TdcmHdrObj header;
    std::vector<std::string> lines;
    for (const auto& f : files) {
        const auto t0 = Clock::now();
        header.LoadFromFile(f);
        const auto t1 = Clock::now();
        lines.clear();
        header.DumpToStrings(lines, std::string());
        for (const auto& l : lines) out << l << '\n';
        const auto t2 = Clock::now();
        t.parse += seconds(t0, t1);
        t.print += seconds(t1, t2);
    }
    return std::move(out).str();
}

std::string dumpDcmtk(const std::vector<std::string>& files, Times& t) {
    std::ostringstream out;
    for (const auto& f : files) {
        const auto t0 = Clock::now();
        DcmFileFormat ff;
        if (ff.loadFile(f.c_str()).bad()) bench::mismatch("DCMTK could not read %s", f.c_str());
        const auto t1 = Clock::now();
        ff.print(out);
        const auto t2 = Clock::now();
        t.parse += seconds(t0, t1);
        t.print += seconds(t1, t2);
    }
    return std::move(out).str();
}

void reportPart(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> ratio;
    for (size_t i = 0; i < ours.size(); ++i) ratio.push_back(theirs[i] / ours[i]);
    const bench::Spread a = bench::spread(ours), b = bench::spread(theirs), q = bench::spread(ratio);
    std::printf("%-16s: ours median %.2f ms (%.2f-%.2f), dcmtk median %.2f ms (%.2f-%.2f), "
                "ratio dcmtk/ours median %.2f range %.2f-%.2f\n",
                what, 1e3 * a.median, 1e3 * a.lo, 1e3 * a.hi, 1e3 * b.median, 1e3 * b.lo, 1e3 * b.hi, q.median, q.lo,
                q.hi);
}

}  // namespace

int main(int argc, char** argv) {
    const bench::SeriesOptions opt = bench::seriesOptions(argc, argv, 400);
    const int count = opt.count, rounds = opt.rounds;
    const fs::path dir = fs::temp_directory_path() / ("bench_dicom_dump_" + std::to_string(::getpid()));
    const auto files = bench::makeCtSeries(dir, count);
    if (files.empty()) {
        std::fprintf(stderr, "could not make the series\n");
        return 1;
    }
    std::vector<std::string> uids;
    uintmax_t bytes = 0;
    for (const auto& f : files) {
        DcmFileFormat ff;
        OFString uid;
        ff.loadFile(f.c_str());
        ff.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
        uids.emplace_back(uid.c_str());
        bytes += fs::file_size(f);
    }
    std::printf("series: %d CT slices 512x512, 16 bits, %.1f MB, %d rounds\n", count, double(bytes) / 1e6, rounds);

    std::printf("load average at the start %s\n", bench::loadAverage().c_str());
    std::vector<double> parseOurs, parseTheirs, printOurs, printTheirs, allOurs, allTheirs;
    std::string textOurs, textDcmtk;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (r % 2 == 0);
            Times t;
            std::string text = oursNow ? dumpOurs(files, t) : dumpDcmtk(files, t);
            (oursNow ? parseOurs : parseTheirs).push_back(t.parse);
            (oursNow ? printOurs : printTheirs).push_back(t.print);
            (oursNow ? allOurs : allTheirs).push_back(t.parse + t.print);
            (oursNow ? textOurs : textDcmtk) = std::move(text);
        }
        if (!namesEveryFile(textOurs, uids)) bench::mismatch("round %d: our dump lacks files", r + 1);
        if (!namesEveryFile(textDcmtk, uids)) bench::mismatch("round %d: DCMTK's dump lacks files", r + 1);
        std::printf("round %d (%s first): ours parse %.2f ms print %.2f ms, dcmtk parse %.2f ms print %.2f ms\n",
                    r + 1, r % 2 == 0 ? "ours" : "dcmtk", 1e3 * parseOurs.back(), 1e3 * printOurs.back(),
                    1e3 * parseTheirs.back(), 1e3 * printTheirs.back());
    }
    std::printf("text: ours %zu bytes in %zu lines, dcmtk %zu bytes in %zu lines (dcmtk/ours %.2f in bytes)\n",
                textOurs.size(), countLines(textOurs), textDcmtk.size(), countLines(textDcmtk),
                double(textDcmtk.size()) / double(std::max<size_t>(1, textOurs.size())));
    reportPart("parse only", parseOurs, parseTheirs);
    reportPart("print to buffer", printOurs, printTheirs);
    reportPart("parse and print", allOurs, allTheirs);
    std::printf("load average at the end %s\n", bench::loadAverage().c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
