// Cine in Tile mode: the viewer tiled 4 x 4 over one series of 512 x 512 16-bit CT slices plays
// the series at an interval of 1 ms; every step shows the next 16 images (each view a new file).
//  ours:  the standalone host opens the study from the local index; Tile mode, cine started, the
//         time until the active view has made `pages` steps;
//  DCMTK: for each of the same steps, the same 16 files loaded and rendered to 8 bits with
//         DicomImage at the window the viewer shows.
// After the timed part the viewer's 16 views must show the 16 files of the last step, and every
// DCMTK rendering must have succeeded, else the run stops. Alternating order, medians over the
// rounds with the range, the load average.
//   bench_viewer_cine [--rounds R] [--count N slices (300)] [--pages P (100)] [--only ours|dcmtk]
#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/oflog/oflog.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>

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

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// CPU seconds of the whole process (every thread), to set beside the wall time: our side may
// spread a page over several cores, DCMTK's works on one.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of the calling thread alone: the part of our page that is not spread.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    const auto opt = bench::seriesOptions(argc, argv, 300);
    int pages = 100;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--pages") pages = std::max(1, std::atoi(argv[i + 1]));
    if (opt.count < pages + 16) bench::mismatch("--count must be at least pages + 16");
    QApplication app(argc, argv);
    const fs::path work = fs::temp_directory_path() / ("bench_viewer_cine_" + std::to_string(::getpid()));
    const fs::path prog = work / "prog", made = work / "made";
    fs::create_directories(prog / "Varkon-Server" / "Database");
    fs::create_directories(prog / "box");
    fs::create_directories(made);
    std::ofstream(prog / "Varkon-Server" / "ZelkServer.txt")
        << "-aet = ZELK\r\nPort = 104\r\n-od = " << (prog / "box").string() << "/\r\n";
    char study[100], series[100], frame[100];
    dcmGenerateUniqueIdentifier(study, SITE_STUDY_UID_ROOT);
    dcmGenerateUniqueIdentifier(series, SITE_SERIES_UID_ROOT);
    dcmGenerateUniqueIdentifier(frame, SITE_INSTANCE_UID_ROOT);
    {
        std::mt19937 rng(11);
        varkon::core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles((prog / "Varkon-Server" / "Database").string() + "/");
        db.SetImageRoot((prog / "box").string() + "/");
        db.Decompress = false;
        for (int z = 0; z < opt.count; ++z) {
            const std::string f = (made / ("ct" + std::to_string(z + 1) + ".dcm")).string();
            if (!bench::writeCtSlice(f, z, 512, study, series, frame, rng)) bench::mismatch("could not write %s", f.c_str());
            db.FileToRegister = f;
            if (!db.RegisterImage()) bench::mismatch("could not register %s", f.c_str());
        }
    }

    varkon::viewer::TStandaloneHost host(prog.string() + "/");
    host.Settings().ViewerFormWidth = 1280;
    host.Settings().ViewerFormHeight = 1024;
    if (host.OpenLocalStudies({study}) != 1) bench::mismatch("the study did not open");
    auto& v = host.Viewer();
    v.UpdateTimerTimer();
    v.UpdateTimer->stop();
    v.Refreshtimer->stop();
    auto* act = v.dView(1);
    if (act->DCMfilename().isEmpty()) bench::mismatch("dView1 shows nothing");
    const auto files = v.ViewerSeriesTable().Files(0, 0);
    if (int(files.size()) != opt.count) bench::mismatch("%zu files listed", files.size());
    v.dViewTileScreen(4, 4, 1);
    v.ActivateViewer(act);
    v.LeftBar->Item(2)->click();  // Tile
    act = v.dView(1);
    v.ActivateViewer(act);
    v.SetCineInterval(1);
    const double centre = act->DCMwinCenter(), width = act->DCMwinWidth();
    double cpu = 0;      // CPU seconds per page of the side just timed
    double mainCpu = 0;  // of those, on the window's thread (ours)
    auto ours = [&] {
        act->ScrollBar->setValue(0);
        v.StackImages();
        QEventLoop loop;
        auto c = QObject::connect(act->ScrollBar, &QScrollBar::valueChanged, &loop, [&](int value) {
            if (value >= pages) {
                v.StopAutoplay();
                loop.quit();
            }
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, [&] { loop.quit(); });
        guard.start(120000);
        const double c0 = cpuSeconds(), m0 = threadCpuSeconds();
        const auto t0 = Clock::now();
        v.StartAutoplay();
        loop.exec();
        const auto t1 = Clock::now();
        cpu = (cpuSeconds() - c0) / pages;
        mainCpu = (threadCpuSeconds() - m0) / pages;
        QObject::disconnect(c);
        if (act->ScrollBar->value() != pages) bench::mismatch("the cine stopped at %d", act->ScrollBar->value());
        // Every view shows its file of the last step.
        for (int k = 0; k < 16; ++k)
            if (v.dView(k + 1)->DCMfilename().toStdString() != files[size_t(pages + k)])
                bench::mismatch("view %d shows %s", k + 1, v.dView(k + 1)->DCMfilename().toStdString().c_str());
        return pages / seconds(t0, t1);
    };
    size_t rendered = 0;
    auto theirs = [&] {
        rendered = 0;
        const double c0 = cpuSeconds();
        const auto t0 = Clock::now();
        for (int step = 1; step <= pages; ++step)
            for (int k = 0; k < 16; ++k) {
                DicomImage img(files[size_t(step + k)].c_str());
                if (img.getStatus() != EIS_Normal) continue;
                img.setWindow(centre, width);
                if (img.getOutputData(8)) ++rendered;
            }
        const auto t1 = Clock::now();
        cpu = (cpuSeconds() - c0) / pages;
        if (rendered != size_t(pages) * 16) bench::mismatch("DCMTK rendered %zu of %d images", rendered, pages * 16);
        return pages / seconds(t0, t1);
    };
    std::vector<double> a, b, ca, cb;
    if (opt.only == "ours" || opt.only == "dcmtk") {  // one side alone, for a profiler
        for (int r = 0; r < opt.rounds; ++r)
        {
            const double rate = opt.only == "ours" ? ours() : theirs();
            std::printf("%s %.1f pages/s, %.2f ms CPU a page", opt.only.c_str(), rate, cpu * 1e3);
            if (opt.only == "ours") std::printf(" (%.2f ms on the window's thread)", mainCpu * 1e3);
            std::printf("\n");
        }
        if (!opt.keep) fs::remove_all(work);
        return 0;
    }
    for (int r = 0; r < opt.rounds; ++r) {
        if (r % 2 == 0) {
            a.push_back(ours());
            ca.push_back(cpu);
            b.push_back(theirs());
            cb.push_back(cpu);
        } else {
            b.push_back(theirs());
            cb.push_back(cpu);
            a.push_back(ours());
            ca.push_back(cpu);
        }
    }
    const auto o = bench::spread(a), d = bench::spread(b);
    const auto oc = bench::spread(ca), dc = bench::spread(cb);
    std::vector<double> ratios, cpuRatios;
    for (size_t i = 0; i < a.size(); ++i) {
        ratios.push_back(a[i] / b[i]);
        cpuRatios.push_back(cb[i] / ca[i]);
    }
    const auto q = bench::spread(ratios), qc = bench::spread(cpuRatios);
    std::printf("viewer cine, Tile 4x4, %d steps of 16 images over %d slices 512x512 16-bit, interval 1 ms, "
                "%d rounds, load %s\n",
                pages, opt.count, opt.rounds, bench::loadAverage().c_str());
    // Wall time beside processor time (every thread): ours spreads a page over a pool of threads,
    // DCMTK's side renders on one, so the wall ratio alone overstates the work saved.
    std::printf("  ours:  median %.1f pages/s (%.1f..%.1f), %.2f ms a page; CPU %.2f ms a page (%.2f..%.2f)\n",
                o.median, o.lo, o.hi, 1e3 / o.median, oc.median * 1e3, oc.lo * 1e3, oc.hi * 1e3);
    std::printf("  DCMTK: median %.1f pages/s (%.1f..%.1f), %.2f ms a page; CPU %.2f ms a page (%.2f..%.2f)\n",
                d.median, d.lo, d.hi, 1e3 / d.median, dc.median * 1e3, dc.lo * 1e3, dc.hi * 1e3);
    std::printf("  wall ratio ours/DCMTK: %.2fx (rounds %.2f..%.2f; above 1: ours faster)\n", o.median / d.median, q.lo,
                q.hi);
    std::printf("  CPU ratio DCMTK/ours:  %.2fx (rounds %.2f..%.2f; above 1: ours uses less processor time)\n",
                dc.median / oc.median, qc.lo, qc.hi);
    v.close();
    if (!opt.keep) fs::remove_all(work);
    return 0;
}
