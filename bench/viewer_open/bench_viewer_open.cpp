// Opening a study of 4 series x 250 slices of 512 x 512 16-bit CT in the viewer, against DCMTK,
// in two parts that are reported apart:
//  lists:  ours reads the study's series and image lists from the local index (the same index
//          calls the open makes); DCMTK has no index and reads every one of the 1000 headers (up
//          to the pixel data), groups them by series and orders them by instance number. Not the
//          same work, and said so: the index is what a store keeps so that an open needs no headers.
//  render: with the lists given to both sides, DCMTK renders each series' first image to 8 bits;
//          ours opens the study (the series strip with the four series' thumbnails, the tab, the
//          first tick of the update timer putting the first image into dView1), with the thumbnail
//          cache cold (no ".bmp" files) and warm. Our open reads its lists itself, so the lists
//          part is inside our render time as well.
// The whole open (both parts) is reported too. The lists and first files must agree, else the
// run stops. Alternating order, medians over the rounds with the range, the load average.
//   bench_viewer_open [--rounds R] [--count N per series] [--only cold|warm|dcmtk]
#include <QApplication>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/oflog/oflog.h>

#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <map>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "core/localdb/pacs_database.h"
#include "view/control/tdview.h"
#include "viewer/standalone_host.h"
#include "viewer/viewer_form.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// CPU time of the process (all threads, user and system) in ms: steadier than the wall clock on
// a machine that others load.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
std::vector<double> gCpu[3];  // cold, warm, DCMTK render

// Page faults of the process so far: a first touch of a new page costs a fault, and how many an
// open takes swings with the state the heap was left in.
double pageFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_minflt + u.ru_majflt);
}
std::vector<double> gFaults[3];  // cold, warm, DCMTK render

struct DcmtkResult {
    std::map<std::string, std::vector<std::pair<long, std::string>>> series;  // uid -> (instance, file)
    size_t rendered = 0;
};

// Every header read, the files grouped by series and ordered by instance number.
DcmtkResult dcmtkLists(const std::vector<std::string>& files) {
    DcmtkResult r;
    for (const auto& f : files) {
        DcmFileFormat ff;
        if (ff.loadFileUntilTag(f.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect,
                                DCM_PixelData).bad())
            bench::mismatch("DCMTK could not read %s", f.c_str());
        OFString series;
        long instance = 0;
        ff.getDataset()->findAndGetOFString(DCM_SeriesInstanceUID, series);
        ff.getDataset()->findAndGetLongInt(DCM_InstanceNumber, instance);
        r.series[series.c_str()].push_back({instance, f});
    }
    for (auto& [uid, list] : r.series) std::sort(list.begin(), list.end());
    return r;
}

// Each series' first image rendered to 8 bits.
size_t dcmtkRender(const DcmtkResult& lists) {
    size_t rendered = 0;
    for (const auto& [uid, list] : lists.series) {
        DicomImage img(list.front().second.c_str());
        if (img.getStatus() != EIS_Normal) bench::mismatch("DCMTK could not render %s", list.front().second.c_str());
        img.setWindow(0);
        if (img.getOutputData(8)) ++rendered;
    }
    return rendered;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    const auto opt = bench::seriesOptions(argc, argv, 250);
    QApplication app(argc, argv);
    const fs::path work = fs::temp_directory_path() / ("bench_viewer_open_" + std::to_string(::getpid()));
    const fs::path prog = work / "prog", made = work / "made";
    fs::create_directories(prog / "Varkon-Server" / "Database");
    fs::create_directories(prog / "box");
    {
        std::ofstream(prog / "Varkon-Server" / "ZelkServer.txt") << "-aet = ZELK\r\nPort = 104\r\n-od = " << (prog / "box").string() << "/\r\n";
    }
    // The study: 4 series of opt.count slices, made by DCMTK, filed through the index object.
    char study[100];
    dcmGenerateUniqueIdentifier(study, SITE_STUDY_UID_ROOT);
    std::vector<std::string> made_files;
    std::mt19937 rng(7);
    for (int s = 0; s < 4; ++s) {
        char series[100], frame[100];
        dcmGenerateUniqueIdentifier(series, SITE_SERIES_UID_ROOT);
        dcmGenerateUniqueIdentifier(frame, SITE_INSTANCE_UID_ROOT);
        fs::create_directories(made / std::to_string(s));
        for (int z = 0; z < opt.count; ++z) {
            const std::string f = (made / std::to_string(s) / ("ct" + std::to_string(z + 1) + ".dcm")).string();
            if (!bench::writeCtSlice(f, z, 512, study, series, frame, rng)) bench::mismatch("could not write %s", f.c_str());
            made_files.push_back(f);
        }
    }
    {
        varkon::core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles((prog / "Varkon-Server" / "Database").string() + "/");
        db.SetImageRoot((prog / "box").string() + "/");
        db.Decompress = false;
        for (const auto& f : made_files) {
            db.FileToRegister = f;
            if (!db.RegisterImage()) bench::mismatch("could not register %s", f.c_str());
        }
    }
    std::vector<std::string> stored;
    for (const auto& e : fs::recursive_directory_iterator(prog / "box"))
        if (e.is_regular_file() && e.path().extension() == ".dcm") stored.push_back(e.path().string());
    if (stored.size() != size_t(4 * opt.count)) bench::mismatch("%zu objects stored", stored.size());

    auto dropCache = [&] {
        for (const auto& e : fs::recursive_directory_iterator(prog / "box"))
            if (e.path().extension() == ".bmp") fs::remove(e.path());
    };
    std::vector<std::vector<std::string>> shownLists;
    auto ours = [&](bool cold) {
        if (cold) dropCache();
        auto host = std::make_unique<varkon::viewer::TStandaloneHost>(prog.string() + "/");
        host->Settings().ViewerFormWidth = 1280;
        host->Settings().ViewerFormHeight = 1024;
        auto& v = host->Viewer();  // made once at program start, not part of opening
        // The program's event loop has run since then: what the making posted is handled.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const double f0 = pageFaults();
        const double c0 = cpuMs();
        const auto t0 = Clock::now();
        host->OpenLocalStudies({study});
        const auto tShown = Clock::now();
        const double fShown = pageFaults();
        v.UpdateTimerTimer();  // the first tick, 100 ms after the show
        const auto t1 = Clock::now();
        gCpu[cold ? 0 : 1].push_back(cpuMs() - c0);
        gFaults[cold ? 0 : 1].push_back(pageFaults() - f0);
        if (!opt.only.empty()) std::fprintf(stderr, "  show %.1f ms (%.0f page faults), first tick %.1f ms (%.0f)\n",
                                          ms(t0, tShown), fShown - f0, ms(tShown, t1), pageFaults() - fShown);
        if (v.dView(1)->DCMfilename().isEmpty()) bench::mismatch("dView1 shows nothing");
        shownLists.clear();
        for (int s = 0; s < 4; ++s) shownLists.push_back(v.ViewerSeriesTable().Files(0, s));
        v.close();
        return ms(t0, t1);
    };
    // The lists DCMTK's render part is given: read once, outside the timing.
    const DcmtkResult given = dcmtkLists(stored);
    DcmtkResult last;
    auto theirLists = [&] {
        const auto t0 = Clock::now();
        last = dcmtkLists(stored);
        return ms(t0, Clock::now());
    };
    size_t rendered = 0;
    auto theirs = [&] {
        const double f0 = pageFaults();
        const double c0 = cpuMs();
        const auto t0 = Clock::now();
        rendered = dcmtkRender(given);
        const auto t1 = Clock::now();
        gCpu[2].push_back(cpuMs() - c0);
        gFaults[2].push_back(pageFaults() - f0);
        return ms(t0, t1);
    };
    // Our lists part: the index calls the open makes for the study's series and images.
    size_t listedImages = 0;
    auto ourLists = [&] {
        const auto t0 = Clock::now();
        varkon::core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles((prog / "Varkon-Server" / "Database").string() + "/");
        if (!db.SetStudyInstanceUID(study)) bench::mismatch("the index does not hold the study");
        varkon::core::TarrStudyInfo studies{db.CurrentStudy};
        studies[0].Series.clear();
        if (!varkon::core::ReadStudySeriesFromIndex({}, db.DatabaseRoot, db.ImageRoot, studies, 0))
            bench::mismatch("the study's series could not be read");
        const double t = ms(t0, Clock::now());
        listedImages = 0;
        // Image lists count from 1: their first slot is empty.
        for (const auto& se : studies[0].Series) listedImages += se.Images.empty() ? 0 : se.Images.size() - 1;
        return t;
    };
    std::vector<double> cold, warm, dcmtk, oursL, dcmtkL;
    if (!opt.only.empty()) {
        // One side alone, for a profiler: no comparison.
        for (int r = 0; r < opt.rounds; ++r) {
            if (opt.only == "dcmtk") {
                const double t = theirs();
                std::fprintf(stderr, "  DCMTK renders %.1f ms (%.0f page faults)\n", t, gFaults[2].back());
            }
            else if (opt.only == "warm") warm.push_back(ours(false));
            else cold.push_back(ours(true));
        }
        if (!opt.keep) fs::remove_all(work);
        return 0;
    }
    for (int r = 0; r < opt.rounds; ++r) {
        if (r % 2 == 0) {
            oursL.push_back(ourLists());
            cold.push_back(ours(true));
            warm.push_back(ours(false));
            dcmtkL.push_back(theirLists());
            dcmtk.push_back(theirs());
        } else {
            dcmtk.push_back(theirs());
            dcmtkL.push_back(theirLists());
            warm.push_back(ours(false));
            cold.push_back(ours(true));
            oursL.push_back(ourLists());
        }
    }
    if (listedImages != stored.size()) bench::mismatch("the index listed %zu images", listedImages);
    if (rendered != 4) bench::mismatch("DCMTK rendered %zu series", rendered);
    // Outputs agree: four series of the same files in the same order.
    if (last.series.size() != 4) bench::mismatch("DCMTK found %zu series", last.series.size());
    std::vector<std::vector<std::string>> theirFiles;
    for (auto& [uid, list] : last.series) {
        std::vector<std::string> l;
        for (auto& [n, f] : list) l.push_back(f);
        theirFiles.push_back(l);
    }
    std::sort(theirFiles.begin(), theirFiles.end());
    auto sortedOurs = shownLists;
    std::sort(sortedOurs.begin(), sortedOurs.end());
    if (sortedOurs != theirFiles) bench::mismatch("the series lists differ");
    const auto c = bench::spread(cold), w = bench::spread(warm), d = bench::spread(dcmtk);
    const auto ol = bench::spread(oursL), dl = bench::spread(dcmtkL);
    std::printf("viewer open, %d images (4 x %d, 512x512 16-bit), %d rounds, load %s\n", 4 * opt.count, opt.count,
                opt.rounds, bench::loadAverage().c_str());
    std::printf(" lists part (not the same work: ours reads the index, DCMTK every header):\n");
    std::printf("  ours, series and image lists from the index: median %.1f ms (%.1f..%.1f)\n", ol.median, ol.lo, ol.hi);
    std::printf("  DCMTK, 1000 headers read and grouped:       median %.1f ms (%.1f..%.1f)\n", dl.median, dl.lo, dl.hi);
    std::printf(" render part (lists given to DCMTK; ours reads its own inside the open):\n");
    std::printf("  ours open, thumbnail cache cold: median %.1f ms (%.1f..%.1f)\n", c.median, c.lo, c.hi);
    std::printf("  ours open, thumbnail cache warm: median %.1f ms (%.1f..%.1f)\n", w.median, w.lo, w.hi);
    std::printf("  DCMTK 4 first renders:           median %.1f ms (%.1f..%.1f)\n", d.median, d.lo, d.hi);
    std::printf("  ratio DCMTK/ours: cold %.2fx, warm %.2fx (above 1: ours faster)\n", d.median / c.median,
                d.median / w.median);
    std::printf(" whole open from nothing but the files (DCMTK lists + renders) against ours from the index:\n");
    std::printf("  ratio DCMTK/ours: cold %.2fx, warm %.2fx\n", (dl.median + d.median) / c.median,
                (dl.median + d.median) / w.median);
    const auto cc = bench::spread(gCpu[0]), cw = bench::spread(gCpu[1]), cd = bench::spread(gCpu[2]);
    std::printf("  CPU time of the render part (process, user+system): cold %.1f ms (%.1f..%.1f), warm %.1f ms "
                "(%.1f..%.1f), DCMTK %.1f ms (%.1f..%.1f)\n",
                cc.median, cc.lo, cc.hi, cw.median, cw.lo, cw.hi, cd.median, cd.lo, cd.hi);
    const auto fc = bench::spread(gFaults[0]), fw = bench::spread(gFaults[1]), fd = bench::spread(gFaults[2]);
    std::printf("  page faults of the render part: cold %.0f (%.0f..%.0f), warm %.0f (%.0f..%.0f), DCMTK %.0f "
                "(%.0f..%.0f)\n",
                fc.median, fc.lo, fc.hi, fw.median, fw.lo, fw.hi, fd.median, fd.lo, fd.hi);
    if (!opt.keep) fs::remove_all(work);
    return 0;
}
