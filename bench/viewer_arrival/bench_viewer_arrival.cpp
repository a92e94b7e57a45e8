// Arrival to shown: while the viewer shows a study of 512 x 512 16-bit CT (one series of 4
// slices, split 2x1 so that view 2 waits empty), storescu sends one object of a new series to
// ZelkServer (storescp filing every object into the index); the time runs from the start of
// storescu until the object is drawn in view 2. Against the same storescu sending the same
// object to DCMTK's storescp, which runs dcmj2pnm on reception (--exec-on-reception); the time
// runs until the whole 8-bit picture is written.
// A fresh viewer per round (its opening is not timed); alternating order; the object shown and
// the picture written are checked outside the timed part; medians with range and the load.
//   bench_viewer_arrival [--rounds R]
#include <QApplication>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "index/index_files.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "view/control/tdview.h"
#include "viewer/standalone_host.h"
#include "viewer/viewer_form.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using varkon::testing::DcmtkPeer;

namespace {

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

bool send(uint16_t port, const std::string& aec, const std::vector<std::string>& files) {
    std::vector<std::string> argv{"storescu", "-aec", aec, "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), files.begin(), files.end());
    auto r = varkon::platform::runProcess(argv, std::chrono::minutes(5));
    if (r.exitCode != 0) std::fprintf(stderr, "storescu failed: %s\n", r.err.c_str());
    return r.exitCode == 0;
}

size_t indexLines(const fs::path& file) {
    std::vector<std::string> lines;
    return varkon::core::ReadIndexFile(file, lines) == varkon::core::ReadResult::Ok ? lines.size() : 0;
}

// Runs the event loop until pred holds; false after a minute.
template <class F>
bool spin(F&& pred) {
    const auto end = Clock::now() + std::chrono::minutes(1);
    while (!pred()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    const auto opt = bench::seriesOptions(argc, argv, 4);
    QApplication app(argc, argv);
    varkon::testing::TempDir tmp("bench-arrival");
    const fs::path prog = tmp / "prog", server = prog / "Varkon-Server", box = prog / "box";
    const fs::path dest = tmp / "dest", made = tmp / "made";
    for (const fs::path& d : {server / "Database", box, dest, made}) fs::create_directories(d);
    for (const char* f : {ZELK_SERVER_EXE, ZELK_REGISTER_EXE, DORRIT_LIBRARY})
        fs::copy_file(f, server / fs::path(f).filename());
    fs::copy_file(ZONDRA_LIBRARY, prog / "libzondra.so");
    std::ofstream(server / "ZelkServer.txt") << "-aet = ZELK\r\nPort = 104\r\n-od = " << box.string() << "/\r\n";
    setenv("VARKON_IPC_DIR", (tmp / "sock").c_str(), 1);

    DcmtkPeer zelk({(server / "ZelkServer").string(), "+x=", "-dw", "-od", box.string(), "-aet", "ZELK", "{port}"});
    DcmtkPeer plain({"storescp", "-od", dest.string(), "-aet", "PLAIN", "--exec-on-reception",
                     "dcmj2pnm --write-raw-pnm #p/#f #p/#f.pgm", "{port}"});
    if (!zelk.running() || !plain.running()) bench::mismatch("a server did not start");
    // A study of one series of opt.count slices on the server, one per round (the object that
    // arrives adds a series to it).
    bench::CtSeriesIds ids;
    auto newStudy = [&](int r) {
        const auto first = bench::makeCtSeries(made / ("study" + std::to_string(r)), opt.count, 512, 7,
                                               EXS_LittleEndianExplicit, &ids);
        if (first.empty()) bench::mismatch("could not make the series");
        if (!send(zelk.port(), "ZELK", first)) bench::mismatch("could not send the study");
        const fs::path index = server / "Database" / ids.study / ids.series / "Image.dir";
        const auto t00 = Clock::now();
        while (indexLines(index) < size_t(opt.count))
            if (Clock::now() - t00 > std::chrono::minutes(1)) bench::mismatch("the study was not filed");
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };

    // One object of a new series per round (and per side), made before the timing.
    auto newObject = [&](const std::string& tag) {
        const fs::path f = made / (tag + ".dcm");
        char series[100], frame[100];
        dcmGenerateUniqueIdentifier(series, SITE_SERIES_UID_ROOT);
        dcmGenerateUniqueIdentifier(frame, SITE_INSTANCE_UID_ROOT);
        std::mt19937 rng(11);
        if (!bench::writeCtSlice(f.string(), 0, 512, ids.study, series, frame, rng))
            bench::mismatch("could not write %s", f.c_str());
        return std::pair<std::string, std::string>{f.string(), series};
    };

    std::vector<double> ours, theirs;
    auto runOurs = [&](int r) {
        newStudy(r);
        const auto [file, series] = newObject("ours" + std::to_string(r));
        auto host = std::make_unique<varkon::viewer::TStandaloneHost>(prog.string() + "/");
        host->Settings().ViewerFormWidth = 1280;
        host->Settings().ViewerFormHeight = 1024;
        host->Settings().Monitor1SplitX = 2;
        if (host->OpenLocalStudies({ids.study}) != 1) bench::mismatch("the study did not open");
        auto& v = host->Viewer();
        if (!spin([&] { return v.dView(1)->ImageLoaded(); })) bench::mismatch("dView1 shows nothing");
        // Past the change watch's rate limit of the opening.
        const auto quiet = Clock::now() + std::chrono::milliseconds(300);
        spin([&] { return Clock::now() > quiet; });
        if (!v.dView(2)->DCMfilename().isEmpty()) bench::mismatch("view 2 is not empty");
        const auto t0 = Clock::now();
        bool sent = false;
        std::thread sender([&] { sent = send(zelk.port(), "ZELK", {file}); });
        const bool shown = spin([&] { return v.dView(2)->ImageLoaded(); });
        const auto t1 = Clock::now();
        sender.join();
        if (!sent || !shown) bench::mismatch("round %d: the object did not show", r);
        // The object shown is the one sent.
        if (v.dView(2)->DCMfilename().toStdString().find(series) == std::string::npos)
            bench::mismatch("view 2 shows %s", v.dView(2)->DCMfilename().toStdString().c_str());
        v.close();
        host.reset();
        ours.push_back(ms(t0, t1));
    };
    auto runTheirs = [&](int r) {
        const auto [file, series] = newObject("theirs" + std::to_string(r));
        (void)series;
        std::string sop;
        {
            DcmFileFormat ff;
            OFString s;
            if (ff.loadFile(file.c_str()).good()) ff.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, s);
            sop = s.c_str();
        }
        // storescp names a received CT object "CT." + its SOP Instance UID.
        const fs::path pgm = dest / ("CT." + sop + ".pgm");
        const uintmax_t whole = 512 * 512 + 15;  // "P5\n512 512\n255\n" and the pixels
        const auto t0 = Clock::now();
        bool sent = false;
        std::thread sender([&] { sent = send(plain.port(), "PLAIN", {file}); });
        std::error_code ec;
        const auto end = t0 + std::chrono::minutes(1);
        while (fs::file_size(pgm, ec) < whole || ec) {
            if (Clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        const auto t1 = Clock::now();
        sender.join();
        if (!sent || fs::file_size(pgm, ec) != whole) bench::mismatch("round %d: no picture %s", r, pgm.c_str());
        theirs.push_back(ms(t0, t1));
    };
    for (int r = 0; r < opt.rounds; ++r) {
        if (r % 2 == 0) {
            runOurs(r);
            runTheirs(r);
        } else {
            runTheirs(r);
            runOurs(r);
        }
    }
    const auto o = bench::spread(ours), t = bench::spread(theirs);
    std::printf("arrival to shown, one 512x512 16-bit CT object of a new series, %d rounds, load %s\n", opt.rounds,
                bench::loadAverage().c_str());
    std::printf("  ours (storescu -> ZelkServer -> index -> viewer view 2): median %.1f ms (%.1f..%.1f)\n", o.median,
                o.lo, o.hi);
    std::printf("  DCMTK (storescu -> storescp -> dcmj2pnm):               median %.1f ms (%.1f..%.1f)\n", t.median,
                t.lo, t.hi);
    std::printf("  ratio ours/DCMTK: %.2fx (at most 2 wanted)\n", o.median / t.median);
    return 0;
}
