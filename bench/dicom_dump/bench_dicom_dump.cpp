// Header dump: parses every file of a CT series and prints its elements as text, once with the
// header tree (load, then DumpToStrings) and once with DCMTK in the same process (loadFile, then
// DcmFileFormat::print). Each side prints all files of a round into one buffered in-memory
// stream of its own, so neither pays for system calls per line. The series (512 x 512 16-bit CT
// slices with a few dozen elements and a nested sequence each) is made at run time. Rounds
// alternate which side goes first; the medians and their ratio are printed, with how much text
// each side produced. Outside the timed part every output is checked to name every file's SOP
// Instance UID.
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
#include "dicom/header_tree.h"

namespace fs = std::filesystem;
using varkon::dicom::TdcmHdrObj;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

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

std::string dumpOurs(const std::vector<std::string>& files) {
    std::ostringstream out;
    TdcmHdrObj header;
    std::vector<std::string> lines;
    for (const auto& f : files) {
        header.LoadFromFile(f);
        lines.clear();
        header.DumpToStrings(lines, std::string());
        for (const auto& l : lines) out << l << '\n';
    }
    return std::move(out).str();
}

std::string dumpDcmtk(const std::vector<std::string>& files) {
    std::ostringstream out;
    for (const auto& f : files) {
        DcmFileFormat ff;
        if (ff.loadFile(f.c_str()).bad()) return {};
        ff.print(out);
    }
    return std::move(out).str();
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

    std::vector<double> ours, theirs;
    std::string textOurs, textDcmtk;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (r % 2 == 0);
            const auto t0 = Clock::now();
            std::string text = oursNow ? dumpOurs(files) : dumpDcmtk(files);
            const double t = seconds(t0, Clock::now());
            (oursNow ? ours : theirs).push_back(t);
            (oursNow ? textOurs : textDcmtk) = std::move(text);
        }
        std::printf("round %d (%s first): ours %.3f s, dcmtk %.3f s\n", r + 1, r % 2 == 0 ? "ours" : "dcmtk",
                    ours.back(), theirs.back());
    }
    const bool okOurs = namesEveryFile(textOurs, uids), okDcmtk = namesEveryFile(textDcmtk, uids);
    const double mo = bench::median(ours), md = bench::median(theirs);
    std::printf("text: ours %zu bytes in %zu lines, dcmtk %zu bytes in %zu lines (dcmtk/ours %.2f in bytes)\n",
                textOurs.size(), countLines(textOurs), textDcmtk.size(), countLines(textDcmtk),
                double(textDcmtk.size()) / double(std::max<size_t>(1, textOurs.size())));
    std::printf("median: ours %.3f s, dcmtk %.3f s, ratio ours/dcmtk %.2f\n", mo, md, mo / md);
    std::printf("check: ours %s, dcmtk %s\n", okOurs ? "every file printed" : "FILES MISSING",
                okDcmtk ? "every file printed" : "FILES MISSING");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return okOurs && okDcmtk ? 0 : 1;
}
