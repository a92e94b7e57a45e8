// Memory per 512 x 512 16-bit CT slice held by the viewer's 16 views at 4x4 (the growth of the
// resident set from the shown, empty 4x4 viewer with its strip drawn to the 16 slices shown),
// against DCMTK's DicomImage holding the same 16 slices rendered to 8 bits (from a process that
// has read and rendered a slice once, so that its dictionary and code are resident).
// Each side measures in a process of its own (started from this program); alternating order over
// the rounds, medians with range, the load. The 16 files shown and rendered are checked.
//   bench_viewer_memory [--rounds R]
#include <QApplication>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/oflog/oflog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "core/localdb/pacs_database.h"
#include "platform/process.h"
#include "platform/testing/tempdir.h"
#include "view/control/tdview.h"
#include "viewer/series_slot.h"
#include "viewer/standalone_host.h"
#include "viewer/viewer_form.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Equals the 4 x 4 split set in ours(). The series has one slice more, which DCMTK's side uses to
// warm up.
constexpr int kViews = 16;

// The first two fields of statm are the total and the resident size, counted in pages. With pages
// of 4096 bytes, 1000 resident pages give 4000 kB.
long residentKb() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the Qt event loop by hand until the condition holds, and returns false once the limit has
// passed. The condition is tested first, so one that already holds returns without handling an
// event. The short sleep keeps the wait from using a whole core.
template <class F>
bool spin(F&& pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Keeps handling events for 300 ms, so that paints and timers still pending are done before the
// memory is read. The result of spin is not needed, as its limit of 60 seconds is far longer.
void settle() {
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    spin([&] { return Clock::now() > until; });
}

// The viewer's side: prints the growth in kB and the 16 files shown.
int ours(int argc, char** argv, const std::string& prog, const std::string& study) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    varkon::viewer::TStandaloneHost host(prog);
    host.Settings().ViewerFormWidth = 1280;
    host.Settings().ViewerFormHeight = 1024;
    host.Settings().Monitor1SplitX = 4;
    host.Settings().Monitor1SplitY = 4;
    // The baseline has to be taken with the views empty. An image loaded at opening would already
    // be in it and would be missing from the growth.
    host.Settings().AutoLoadSeries = false;
    // Exit code 3 marks a failed step on both sides; run() in the parent stops on any code other
    // than 0.
    if (host.OpenLocalStudies({study}) != 1) return 3;
    auto& v = host.Viewer();
    if (!spin([&] { return v.SeriesSlot(0)->Used(); })) return 3;
    settle();
    const long before = residentKb();
    // Views count from 1 and images from 0: view 1 gets image 0 and view 16 gets image 15. The
    // 17th slice is not shown.
    for (int i = 1; i <= kViews; ++i) v.LoadSeriesIntoView(i, 0, 0, i - 1);
    // Waits through the event loop until every view reports its image as loaded, so that no slice
    // is still on its way when the memory is read.
    if (!spin([&] {
            for (int i = 1; i <= kViews; ++i)
                if (!v.dView(i)->ImageLoaded()) return false;
            return true;
        }))
        return 3;
    // repaint() draws at once instead of queueing, so whatever the views allocate for drawing is
    // part of the second reading.
    for (int i = 1; i <= kViews; ++i) v.dView(i)->repaint();
    settle();
    const long after = residentKb();
    // The output is read by run(): the growth on the first line, then one file name for each view
    // in view order. Anything else printed to stdout before or between these would shift the
    // lines.
    std::printf("%ld\n", after - before);
    for (int i = 1; i <= kViews; ++i) std::printf("%s\n", v.dView(i)->DCMfilename().toStdString().c_str());
    return 0;
}

// DCMTK's side: the warm-up slice first, then the 16 slices held rendered.
int theirs(const std::vector<std::string>& files) {
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    {
        // The last file is the 17th slice, not one of the 16 measured. The image is destroyed at
        // the end of the block, while the dictionary and code it brought in stay resident for the
        // baseline.
        DicomImage warm(files.back().c_str());
        warm.setWindow(0);
        if (!warm.getOutputData(8)) return 3;
    }
    const long before = residentKb();
    // All 16 images stay alive until the second reading. If each were dropped after rendering, the
    // growth would not show what 16 slices need.
    std::vector<std::unique_ptr<DicomImage>> held;
    for (int i = 0; i < kViews; ++i) {
        held.push_back(std::make_unique<DicomImage>(files[size_t(i)].c_str()));
        if (held.back()->getStatus() != EIS_Normal) return 3;
        held.back()->setWindow(0);
        // The rendered 8-bit buffer belongs to the DicomImage and lives as long as it does, so it
        // counts towards the held memory.
        if (!held.back()->getOutputData(8)) return 3;
    }
    const long after = residentKb();
    std::printf("%ld\n", after - before);
    for (int i = 0; i < kViews; ++i) std::printf("%s\n", files[size_t(i)].c_str());
    return 0;
}

// A closing newline adds no empty entry, and a last line without one is kept: "a\nb\n" and "a\nb"
// both give two lines. Empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> l;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        l.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    // The child modes are handled before any option is read or folder made, since a child works on
    // what the parent has prepared. Passing argc as 1 hides the mode arguments from QApplication.
    if (argc >= 4 && std::string(argv[1]) == "--ours") return ours(1, argv, argv[2], argv[3]);
    if (argc >= 3 && std::string(argv[1]) == "--theirs")
        return theirs(std::vector<std::string>(argv + 2, argv + argc));
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    const auto opt = bench::seriesOptions(argc, argv, kViews + 1);
    varkon::testing::TempDir tmp("bench-viewer-memory");
    const fs::path prog = tmp / "prog";
    fs::create_directories(prog / "Varkon-Server" / "Database");
    fs::create_directories(prog / "box");
    std::ofstream(prog / "Varkon-Server" / "ZelkServer.txt")
        << "-aet = ZELK\r\nPort = 104\r\n-od = " << (prog / "box").string() << "/\r\n";
    bench::CtSeriesIds ids;
    const auto made = bench::makeCtSeries(tmp / "made", kViews + 1, 512, 7, EXS_LittleEndianExplicit, &ids);
    if (made.empty()) bench::mismatch("could not make the series");
    {
        // The block ends the index object's life before the child processes open the same index.
        varkon::core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles((prog / "Varkon-Server" / "Database").string() + "/");
        db.SetImageRoot((prog / "box").string() + "/");
        db.Decompress = false;
        for (const auto& f : made) {
            db.FileToRegister = f;
            if (!db.RegisterImage()) bench::mismatch("could not register %s", f.c_str());
        }
    }
    // The filed slices in instance order: the viewer's series list (checked against the viewer's
    // output below) and DCMTK's input.
    std::vector<std::string> stored;
    // A directory walk has no fixed order, so the box is walked once for each instance number from
    // 1 to 17 and the matching file appended. That reads 17 x 17 files, but outside anything
    // measured. A missing or doubled number changes the total and is caught below.
    for (int z = 1; z <= kViews + 1; ++z) {
        for (const auto& e : fs::recursive_directory_iterator(prog / "box")) {
            if (!e.is_regular_file() || e.path().extension() != ".dcm") continue;
            DcmFileFormat ff;
            long n = 0;
            if (ff.loadFile(e.path().c_str()).good() && ff.getDataset()->findAndGetLongInt(DCM_InstanceNumber, n).good() &&
                n == z)
                stored.push_back(e.path().string());
        }
    }
    if (stored.size() != size_t(kViews + 1)) bench::mismatch("%zu slices filed", stored.size());

    // The link names the running program itself, so the child is the same binary whatever the
    // working directory or argv[0].
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<double> our, their;
    auto run = [&](bool mine) {
        std::vector<std::string> args{self};
        if (mine) {
            args.insert(args.end(), {"--ours", prog.string() + "/", ids.study});
        } else {
            args.push_back("--theirs");
            args.insert(args.end(), stored.begin(), stored.end());
        }
        auto r = varkon::platform::runProcess(args, std::chrono::minutes(5));
        const auto l = lines(r.out);
        if (r.exitCode != 0 || l.size() < size_t(kViews + 1))
            bench::mismatch("the %s side failed (%d): %s", mine ? "viewer's" : "DCMTK", r.exitCode, r.err.c_str());
        for (int i = 0; i < kViews; ++i)
            if (l[size_t(i + 1)] != stored[size_t(i)])
                bench::mismatch("%s side, slice %d: %s", mine ? "viewer's" : "DCMTK", i, l[size_t(i + 1)].c_str());
        (mine ? our : their).push_back(std::atof(l[0].c_str()) / kViews);
    };
    // Even rounds measure the viewer first and odd rounds DCMTK. Each call starts a new process,
    // so no memory is carried over from one measurement to the next.
    for (int r = 0; r < opt.rounds; ++r) {
        run(r % 2 == 0);
        run(r % 2 != 0);
    }
    const auto o = bench::spread(our), t = bench::spread(their);
    std::printf("memory per 512x512 16-bit CT slice, 16 views at 4x4 (resident set growth), %d rounds, load %s\n",
                opt.rounds, bench::loadAverage().c_str());
    // For scale, the bare 16-bit pixels of one 512 x 512 slice take 512 kB, and an 8-bit rendering
    // of the same size another 256 kB.
    std::printf("  ours, viewer 1280x1024:        median %.0f kB (%.0f..%.0f)\n", o.median, o.lo, o.hi);
    std::printf("  DCMTK DicomImage, rendered:    median %.0f kB (%.0f..%.0f)\n", t.median, t.lo, t.hi);
    std::printf("  ratio ours/DCMTK: %.2fx (at most 1 wanted)\n", o.median / t.median);
    return 0;
}
