// Reads the headers of every file of a CT series (made here, in /tmp) with our header reader,
// with and without the header text, and with DCMTK's parser (loadFile with a 1 KB read limit,
// and loadFileUntilTag before the pixel data), in the same run. Each round runs the four sides
// in an order that rotates from round to round; the median and range of each side's time and
// of each ratio over the rounds are printed with the load average. Every side keeps the same
// values of every file (rows, instance number, patient name, study and SOP instance UIDs); outside
// the timing they must be the same on all sides, and our header text must name each file's
// values, else the run stops.
//   bench_imageio_header [--count N] [--rounds R] [--keep]
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <unistd.h>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "imageio/dicom_header.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The values every side takes out of a file.
struct Values {
    long rows = 0, instance = 0;
    std::string patient, study, sop;
    // Our record shows a person name with its component separators as blanks.
    static bool samePerson(const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i] && !((a[i] == '^' || a[i] == ' ') && (b[i] == '^' || b[i] == ' '))) return false;
        return true;
    }
    bool operator==(const Values& o) const { return sameWithoutText(o) && study == o.study && sop == o.sop; }
    std::string text() const {
        return std::to_string(rows) + " rows, instance " + std::to_string(instance) + ", patient \"" + patient +
               "\", study " + study + ", SOP instance " + sop;
    }
    // What the reader gives without the header text.
    bool sameWithoutText(const Values& o) const { return rows == o.rows && instance == o.instance && samePerson(patient, o.patient); }
};

// Our reader with the flags of registering a file in the local database.
void ours(const std::vector<std::string>& files, bool headerText, std::vector<Values>& out) {
    varkon::imageio::DICOMdata d;
    varkon::imageio::ReaderTables t;
    std::string ht;
    for (size_t i = 0; i < files.size(); ++i) {
        bool rec = false, ok = false;
        std::string name = files[i];
        varkon::imageio::ReadDicomHeader(false, headerText, true, false, true, true, false, d, rec, ok, ht, name, t);
        if (!rec || !ok) bench::mismatch("our reader did not read %s", files[i].c_str());
        if (headerText == ht.empty()) bench::mismatch("header text %s for %s", headerText ? "missing" : "made", files[i].c_str());
        Values& v = out[i];
        v.rows = d.Rows;
        v.instance = d.InstanceNumber;
        v.patient = d.PatientName;
        v.study = d.StudyInstanceUID;
        v.sop = d.SOPInstanceUID;
    }
}

// DCMTK: the file parsed without its pixel data, then the same values taken out.
void dcmtkRead(const std::vector<std::string>& files, bool untilPixelData, std::vector<Values>& out) {
    for (size_t i = 0; i < files.size(); ++i) {
        DcmFileFormat ff;
        const char* f = files[i].c_str();
        const OFCondition c = untilPixelData ? ff.loadFileUntilTag(f, EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                                                   ERM_autoDetect, DCM_PixelData)
                                             : ff.loadFile(f, EXS_Unknown, EGL_noChange, 1024);
        if (c.bad()) bench::mismatch("DCMTK could not read %s", f);
        DcmDataset* ds = ff.getDataset();
        Uint16 rows = 0;
        OFString name, inst, study, sop;
        ds->findAndGetUint16(DCM_Rows, rows);
        ds->findAndGetOFString(DCM_PatientName, name);
        ds->findAndGetOFString(DCM_InstanceNumber, inst);
        ds->findAndGetOFString(DCM_StudyInstanceUID, study);
        ds->findAndGetOFString(DCM_SOPInstanceUID, sop);
        Values& v = out[i];
        v.rows = rows;
        v.instance = std::atol(inst.c_str());
        v.patient.assign(name.c_str(), name.size());
        v.study.assign(study.c_str(), study.size());
        v.sop.assign(sop.c_str(), sop.size());
    }
}

const char* const kSide[] = {"ours, header text on", "ours, header text off", "DCMTK loadFile(1 KB limit)",
                             "DCMTK loadFileUntilTag"};

void runSide(int side, const std::vector<std::string>& files, std::vector<Values>& out) {
    switch (side) {
        case 0: ours(files, true, out); break;
        case 1: ours(files, false, out); break;
        case 2: dcmtkRead(files, false, out); break;
        default: dcmtkRead(files, true, out); break;
    }
}

void printRatio(const char* what, const std::vector<double>& num, const std::vector<double>& den) {
    std::vector<double> r;
    for (size_t i = 0; i < num.size(); ++i) r.push_back(num[i] / den[i]);
    const bench::Spread s = bench::spread(r);
    std::printf("ratio %-38s: median %.2f  range %.2f-%.2f\n", what, s.median, s.lo, s.hi);
}

}  // namespace

int main(int argc, char** argv) {
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);  // no per-file warning about the skipped pixel data
    const bench::SeriesOptions opt = bench::seriesOptions(argc, argv, 1000);
    const fs::path dir = fs::temp_directory_path() / ("varkon-bench-header-" + std::to_string(::getpid()));
    std::printf("making %d files in %s ...\n", opt.count, dir.c_str());
    // 256 x 256 slices: the readers stop before the pixel data, and thousands of full-size
    // slices would only fill the disk.
    if (bench::makeCtSeries(dir, opt.count, 256).empty()) {
        std::fprintf(stderr, "cannot write the series in %s\n", dir.c_str());
        return 1;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());

    std::vector<std::vector<Values>> got(4, std::vector<Values>(files.size()));
    for (int side = 0; side < 4; ++side) runSide(side, files, got[side]);  // warms the page cache
    std::vector<double> times[4];
    const std::string loadStart = bench::loadAverage();
    for (int r = 0; r < opt.rounds; ++r) {
        for (int k = 0; k < 4; ++k) {
            const int side = (k + r) % 4;
            const auto t0 = Clock::now();
            runSide(side, files, got[side]);
            times[side].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        for (int side = 1; side < 4; ++side)
            for (size_t i = 0; i < files.size(); ++i)
                if (side == 1 ? !got[1][i].sameWithoutText(got[0][i]) : !(got[side][i] == got[0][i]))
                    bench::mismatch("round %d: from %s %s read %s, %s read %s", r + 1, files[i].c_str(), kSide[0],
                                    got[0][i].text().c_str(), kSide[side], got[side][i].text().c_str());
    }
    // Our header text shows the values the record holds.
    {
        varkon::imageio::DICOMdata d;
        varkon::imageio::ReaderTables t;
        std::string ht;
        for (size_t i = 0; i < files.size(); ++i) {
            bool rec = false, ok = false;
            std::string name = files[i];
            varkon::imageio::ReadDicomHeader(false, true, true, false, true, true, false, d, rec, ok, ht, name, t);
            if (ht.find("0020,000D,Study Instance UID=" + got[0][i].study) == std::string::npos ||
                ht.find("0008,0018,SOP Instance UID=" + got[0][i].sop) == std::string::npos ||
                ht.find("0010,0010,Patient's Name=" + got[2][i].patient) == std::string::npos)
                bench::mismatch("the header text of %s lacks its values", files[i].c_str());
        }
    }
    std::printf("files: %zu, rounds: %d (order rotating), load average at the start %s, at the end %s\n",
                files.size(), opt.rounds, loadStart.c_str(), bench::loadAverage().c_str());
    for (int side = 0; side < 4; ++side) {
        const bench::Spread s = bench::spread(times[side]);
        std::printf("%-28s: median %8.1f ms (%.1f us/file), range %.1f-%.1f ms\n", kSide[side], s.median,
                    1000 * s.median / files.size(), s.lo, s.hi);
    }
    printRatio("DCMTK loadFile / ours (text on)", times[2], times[0]);
    printRatio("DCMTK loadFile / ours (text off)", times[2], times[1]);
    printRatio("DCMTK untilTag / ours (text on)", times[3], times[0]);
    if (!opt.keep) fs::remove_all(dir);
    return 0;
}
