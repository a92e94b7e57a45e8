// Reads the headers of every file in a folder of 2000 CT images (made here, in /tmp) with our
// header reader and with DCMTK's parser (pixel data left out), in the same run, and prints the
// times and their ratio.
//   bench_imageio_header [count] [folder]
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
#include "imageio/dicom_header.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Our reader with the flags of registering a file in the local database.
static long ours(const std::vector<std::string>& files, bool headerText) {
    long sum = 0;
    varkon::imageio::DICOMdata d;
    varkon::imageio::ReaderTables t;
    std::string ht;
    for (const auto& f : files) {
        bool rec = false, ok = false;
        std::string name = f;
        varkon::imageio::ReadDicomHeader(false, headerText, true, false, true, true, false, d, rec, ok, ht, name, t);
        if (!rec || !ok) {
            std::fprintf(stderr, "not read: %s\n", f.c_str());
            std::exit(1);
        }
        sum += d.Rows + d.InstanceNumber + static_cast<long>(d.PatientName.size()) + static_cast<long>(ht.size() & 1);
    }
    return sum;
}

// DCMTK: the file parsed without its pixel data, then the same values taken out.
static long dcmtkRead(const std::vector<std::string>& files, bool untilPixelData) {
    long sum = 0;
    for (const auto& f : files) {
        DcmFileFormat ff;
        const OFCondition c = untilPixelData
                                  ? ff.loadFileUntilTag(f.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                                                        ERM_autoDetect, DCM_PixelData)
                                  : ff.loadFile(f.c_str(), EXS_Unknown, EGL_noChange, 1024);
        if (c.bad()) {
            std::fprintf(stderr, "DCMTK could not read %s\n", f.c_str());
            std::exit(1);
        }
        DcmDataset* ds = ff.getDataset();
        Uint16 rows = 0;
        OFString name, inst, uid;
        ds->findAndGetUint16(DCM_Rows, rows);
        ds->findAndGetOFString(DCM_PatientName, name);
        ds->findAndGetOFString(DCM_InstanceNumber, inst);
        ds->findAndGetOFString(DCM_StudyInstanceUID, uid);
        sum += rows + std::atol(inst.c_str()) + static_cast<long>(name.size());
    }
    return sum;
}

template <class F>
static double best(int rounds, F&& f, long& sink) {
    double b = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        sink += f();
        b = std::min(b, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return b;
}

int main(int argc, char** argv) {
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);  // no per-file warning about the skipped pixel data
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / ("varkon-bench-header-" + std::to_string(::getpid()));
    std::printf("making %d files in %s ...\n", count, dir.c_str());
    // 256 x 256 slices: the readers stop before the pixel data, and 2000 full-size slices would
    // only fill the disk.
    if (bench::makeCtSeries(dir, count, 256).empty()) {
        std::fprintf(stderr, "cannot write the series in %s\n", dir.c_str());
        return 1;
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());

    long sink = 0;
    sink += ours(files, true) + dcmtkRead(files, false);  // warm the page cache
    const int rounds = 5;
    const double tOursText = best(rounds, [&] { return ours(files, true); }, sink);
    const double tOursQuick = best(rounds, [&] { return ours(files, false); }, sink);
    const double tDcmtk = best(rounds, [&] { return dcmtkRead(files, false); }, sink);
    const double tDcmtkUntil = best(rounds, [&] { return dcmtkRead(files, true); }, sink);
    std::printf("files: %zu (best of %d rounds)\n", files.size(), rounds);
    std::printf("ours, header text on : %8.1f ms  (%.1f us/file)\n", tOursText, 1000 * tOursText / files.size());
    std::printf("ours, header text off: %8.1f ms  (%.1f us/file)\n", tOursQuick, 1000 * tOursQuick / files.size());
    std::printf("DCMTK loadFile(max read length 1024): %8.1f ms  (%.1f us/file)\n", tDcmtk, 1000 * tDcmtk / files.size());
    std::printf("DCMTK loadFileUntilTag(PixelData)    : %8.1f ms  (%.1f us/file)\n", tDcmtkUntil, 1000 * tDcmtkUntil / files.size());
    std::printf("ratio ours(text on) / DCMTK loadFile : %.2f\n", tOursText / tDcmtk);
    std::printf("ratio ours(text off) / DCMTK loadFile: %.2f\n", tOursQuick / tDcmtk);
    std::printf("ratio ours(text on) / DCMTK untilTag : %.2f\n", tOursText / tDcmtkUntil);
    std::printf("(checksum %ld)\n", sink);
    if (argc <= 2) fs::remove_all(dir);
    return 0;
}
