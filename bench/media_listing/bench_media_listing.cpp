// Lists a folder of 512 x 512 CT slices (made here) through the media import's accept: the
// folder scan, the DICOM check of every file, the header read and the merge into the study
// list; against DCMTK parsing the same files in-process up to the pixel data
// (loadFileUntilTag), over the same file list. The sides alternate in order from round to
// round; median and range of each time and of the ratio are printed with the load average.
// Outside the timing both sides must have found the same SOP Instance UIDs, and ours one study
// with one series holding every slice, else the run stops.
//   bench_media_listing [--count N] [--rounds R] [--keep]
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "browser/filesystem/media_import.h"
#include "core/binding/dcm_base.h"
#include "core/header/header_class.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::set<std::string> ours(varkon::browser::TMediaImport& import, const std::string& dir, size_t count) {
    import.List(varkon::browser::TMediumSource::Folder, dir);
    std::set<std::string> sops;
    size_t studies = 0;
    for (const auto& s : import.StudyList) {
        if (varkon::core::IsEmptyRecord(s)) continue;
        ++studies;
        if (s.Series.size() != 1) bench::mismatch("%zu series in the listed study", s.Series.size());
        for (const auto& i : s.Series[0].Images) sops.insert(i.SOPInstanceUID);
    }
    if (studies != 1 || sops.size() != count) bench::mismatch("listed %zu studies, %zu objects", studies, sops.size());
    return sops;
}

std::set<std::string> dcmtkListing(const std::vector<std::string>& files) {
    std::set<std::string> sops;
    for (const std::string& f : files) {
        DcmFileFormat ff;
        if (ff.loadFileUntilTag(f.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect, DCM_PixelData)
                .bad())
            bench::mismatch("DCMTK could not read %s", f.c_str());
        OFString sop;
        ff.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, sop);
        sops.insert(sop.c_str());
    }
    return sops;
}

}  // namespace

int main(int argc, char** argv) {
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    const bench::SeriesOptions opt = bench::seriesOptions(argc, argv, 5000);
    const fs::path dir = fs::temp_directory_path() / ("varkon-bench-listing-" + std::to_string(::getpid()));
    std::printf("making %d files of 512 x 512 in %s ...\n", opt.count, dir.c_str());
    if (bench::makeCtSeries(dir, opt.count, 512).empty()) {
        std::fprintf(stderr, "cannot write the series in %s\n", dir.c_str());
        return 1;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());

    varkon::core::THeaderClass header;
    varkon::browser::TMediaImport import;
    import.Header = &header;
    import.CheckEachFile = true;  // the DICOM check of every file
    import.MaxStudies = -1;
    const size_t n = files.size();
    std::set<std::string> a = ours(import, dir.string(), n), b = dcmtkListing(files);  // warms the page cache
    if (a != b) bench::mismatch("the two sides found different objects");
    std::vector<double> tOurs, tDcmtk, ratio;
    const std::string loadStart = bench::loadAverage();
    for (int r = 0; r < opt.rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            const bool oursNow = (k + r) % 2 == 0;
            const auto t0 = Clock::now();
            if (oursNow) a = ours(import, dir.string(), n);
            else b = dcmtkListing(files);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            (oursNow ? tOurs : tDcmtk).push_back(ms);
        }
        if (a != b) bench::mismatch("round %d: the two sides found different objects", r + 1);
        ratio.push_back(tOurs.back() / tDcmtk.back());
    }
    const bench::Spread so = bench::spread(tOurs), sd = bench::spread(tDcmtk), sr = bench::spread(ratio);
    std::printf("%zu files of 512 x 512, %d rounds, load %s -> %s\n", n, opt.rounds, loadStart.c_str(),
                bench::loadAverage().c_str());
    std::printf("ours  (scan, check, header, merge): median %.1f ms  range %.1f-%.1f\n", so.median, so.lo, so.hi);
    std::printf("DCMTK loadFileUntilTag(PixelData) : median %.1f ms  range %.1f-%.1f\n", sd.median, sd.lo, sd.hi);
    std::printf("ratio ours/DCMTK                  : median %.2f  range %.2f-%.2f\n", sr.median, sr.lo, sr.hi);
    if (!opt.keep) fs::remove_all(dir);
    return 0;
}
