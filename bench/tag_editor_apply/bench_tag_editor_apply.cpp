// The tag editor's apply at study level on a stored study of 512 x 512 CT slices (made here):
// the files move into the work folder, dcmodify rewrites them, the study leaves the index and
// every file is registered again; against one dcmodify process with the same insert options
// over copies of the same files. Each round prepares both sides outside the timing (a fresh
// store, fresh copies) and runs them in alternating order; median and range of each time and of
// the ratio are printed with the load average. Outside the timing both sides' files must hold
// the new values (read back with DCMTK) and ours must be filed again, else the run stops.
//   bench_tag_editor_apply [--count N] [--rounds R] [--keep]
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "browser/filesystem/reimport.h"
#include "browser/tag_editor/tag_editor_core.h"
#include "core/helpers/files.h"
#include "core/localdb/pacs_database.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace varkon;

namespace {

std::string Value(const std::string& file, const DcmTagKey& key) {
    DcmFileFormat ff;
    if (ff.loadFileUntilTag(file.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect, DCM_PixelData)
            .bad())
        bench::mismatch("DCMTK could not read %s", file.c_str());
    OFString v;
    ff.getDataset()->findAndGetOFString(key, v);
    return v.c_str();
}

void CheckRewritten(const std::vector<std::string>& files, size_t count, const char* side) {
    if (files.size() != count) bench::mismatch("%s: %zu files instead of %zu", side, files.size(), count);
    for (const std::string& f : {files.front(), files[files.size() / 2], files.back()}) {
        if (Value(f, DCM_PatientName) != "Bench^Renamed" || Value(f, DCM_PatientID) != "NEW-ID" ||
            Value(f, DCM_AccessionNumber) != "ACC-NEW" || Value(f, DCM_StudyDate) != "20240131")
            bench::mismatch("%s: %s does not hold the new values", side, f.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    const bench::SeriesOptions opt = bench::seriesOptions(argc, argv, 500);
    const fs::path root = fs::temp_directory_path() / ("varkon-bench-tagedit-" + std::to_string(::getpid()));
    bench::CtSeriesIds ids;
    std::printf("making %d files of 512 x 512 in %s ...\n", opt.count, root.c_str());
    const std::vector<std::string> pristine = bench::makeCtSeries(root / "pristine", opt.count, 512, 7,
                                                                  EXS_LittleEndianExplicit, &ids);
    if (pristine.empty()) return 1;

    browser::TModifyRows rows;
    const std::pair<const char*, const char*> values[10] = {
        {"Patients Name (0010,0010)", "Bench^Renamed"}, {"Patient ID (0010,0020)", "NEW-ID"},
        {"Patients Birth Date (0010,0030)", "02.03.1971"}, {"Patients Sex (0010,0040)", "F"},
        {"Study Date (0008,0020)", "31.01.2024"}, {"Study Description (0008,1030)", "Renamed study"},
        {"Physicians Name (0008,0090)", "Ref^Doc"}, {"Accession Number (0008,0050)", "ACC-NEW"},
        {"Institution Name (0008,0080)", "Clinic"}, {"Study Instance UID (0020,000D)", ""}};
    for (int i = 0; i < 10; ++i) rows[size_t(i)] = {values[i].first, values[i].second};
    rows[9].Value = ids.study;
    if (const std::string wrong = browser::CheckRows(browser::kStudyLevel, rows); !wrong.empty()) {
        std::fprintf(stderr, "%s\n", wrong.c_str());
        return 1;
    }
    const std::vector<std::string> inserts = browser::DcmodifyInsertArguments(browser::kStudyLevel, rows);

    std::vector<double> tOurs, tTool, ratio;
    const std::string loadStart = bench::loadAverage();
    for (int r = 0; r < opt.rounds; ++r) {
        // Ours: a store holding the study.
        const std::string db = (root / "db").string() + "/", box = (root / "box").string() + "/";
        fs::remove_all(root / "db");
        fs::remove_all(root / "box");
        fs::remove_all(root / "Mod");
        fs::create_directories(db);
        fs::create_directories(box);
        core::TpacsDatabaseClass database(db, box);
        database.DatabaseRoot = db;
        database.ImageRoot = box;
        for (const std::string& f : pristine)
            if (!browser::ReimportModifiedFile(database, f, false, {})) bench::mismatch("cannot store %s", f.c_str());
        browser::TModifyJob job;
        job.Rows = rows;
        job.Path = box + ids.study + "/*.dcm";
        job.WorkFolder = (root / "Mod").string() + "/";
        job.StagingFolder = box;
        job.RemoveFromIndex = [&] { database.DeleteStudy(ids.study); };
        job.Register = [&](const std::string& f) { return browser::ReimportModifiedFile(database, f, false, {}); };
        // The tool: copies of the same files.
        fs::remove_all(root / "copies");
        fs::create_directories(root / "copies");
        std::vector<std::string> argv{"dcmodify", "-ie"};
        argv.insert(argv.end(), inserts.begin(), inserts.end());
        for (const std::string& f : pristine) {
            const fs::path to = root / "copies" / fs::path(f).filename();
            fs::copy_file(f, to);
            argv.push_back(to.string());
        }
        for (int k = 0; k < 2; ++k) {
            const bool oursNow = (k + r) % 2 == 0;
            const auto t0 = Clock::now();
            if (oursNow) {
                const browser::TModifyResult res = browser::ApplyModification(job);
                if (res.Registered != pristine.size()) bench::mismatch("ours registered %zu", res.Registered);
            } else {
                const auto res = platform::runProcess(argv, std::chrono::minutes(30));
                if (res.exitCode != 0) bench::mismatch("dcmodify: %s", res.err.c_str());
            }
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            (oursNow ? tOurs : tTool).push_back(ms);
        }
        ratio.push_back(tOurs.back() / tTool.back());
        CheckRewritten(core::FindFilesRecursive(box + ids.study + "/*.dcm").value_or(std::vector<std::string>{}),
                       pristine.size(), "ours");
        std::vector<std::string> copies(argv.begin() + static_cast<std::ptrdiff_t>(2 + inserts.size()), argv.end());
        CheckRewritten(copies, pristine.size(), "dcmodify");
        std::vector<std::string> uids;
        database.GetAllSUIDSInDB(uids);
        if (uids != std::vector<std::string>{ids.study}) bench::mismatch("the index does not list the study again");
    }
    const bench::Spread so = bench::spread(tOurs), st = bench::spread(tTool), sr = bench::spread(ratio);
    std::printf("%zu files of 512 x 512, %d rounds, load %s -> %s\n", pristine.size(), opt.rounds, loadStart.c_str(),
                bench::loadAverage().c_str());
    std::printf("ours (move, rewrite, unregister, register): median %.1f ms  range %.1f-%.1f\n", so.median, so.lo, so.hi);
    std::printf("one dcmodify process                      : median %.1f ms  range %.1f-%.1f\n", st.median, st.lo, st.hi);
    std::printf("ratio ours/dcmodify                       : median %.2f  range %.2f-%.2f\n", sr.median, sr.lo, sr.hi);
    if (!opt.keep) fs::remove_all(root);
    return 0;
}
