// A patient disc of one CT study (500 MB by default: 1000 slices of 512x512, --count to change):
// our project run (web pages and viewer off) plus the in-process burn onto a 4.7 GB image
// drive, against the same work by outside tools: the objects copied into the same
// DICOM/S00001/SER00001/I##### layout (copy_file, cp's own system calls, without one process
// per file), `dcmmkdir +F id -Nxc +r DICOM` in the folder, and `xorriso -outdev stdio:... -map`.
// Sides alternate; every round starts from empty folders. Before each side, outside the timing,
// the writes still pending from before are flushed (so that no side pays for the other's) and
// the inputs are dropped from the page cache (--cache cold, the default: both sides read them
// from the disc) or read once (--cache warm: both find them in memory). The outputs are
// compared outside the timing: the two folders file by file (the DICOMDIR, whose UIDs are made
// anew by each run, apart), the images' file lists, and objects read back from both images.
// Ratio = their time / our time. 2 GB: --count 4000.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "core/binding/dcm_base.h"
#include "core/localdb/pacs_database.h"
#include "exchange/media/burner.h"
#include "exchange/media/disc_project.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace varkon;
using Clock = std::chrono::steady_clock;

namespace {
// CPU seconds of this process and of its ended children (the outside tools).
double cpuSeconds() {
    double t = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        t += u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    }
    return t;
}
// Wall seconds of f; its CPU seconds are added to cpu.
double seconds(const std::function<void()>& f, std::vector<double>& cpu) {
    const double c0 = cpuSeconds();
    const auto t0 = Clock::now();
    f();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    cpu.push_back(cpuSeconds() - c0);
    return wall;
}
std::set<std::string> listing(const exchange::BurnDrive& d) {
    const auto v = exchange::TBurnLibrary::ListDiscFiles(d);
    return {v.begin(), v.end()};
}
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// The same start for each side: pending writes flushed, the inputs out of the page cache (cold)
// or read through once (warm).
void prepareInputs(const std::vector<std::string>& inputs, bool warm) {
    ::sync();
    std::vector<char> buf(1 << 20);
    for (const auto& f : inputs) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        if (fd < 0) bench::mismatch("%s cannot be read", f.c_str());
        if (warm) {
            while (::read(fd, buf.data(), buf.size()) > 0) {
            }
        } else {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        }
        ::close(fd);
    }
}
// Every file of the other folder is in ours with the same bytes (their DICOMDIR apart).
void compareFolders(const fs::path& ours, const fs::path& theirs) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(theirs)) {
        if (!e.is_regular_file() || e.path().filename() == "DICOMDIR") continue;
        const fs::path rel = fs::relative(e.path(), theirs);
        if (slurp(e.path()) != slurp(ours / rel)) bench::mismatch("%s differs between the folders", rel.c_str());
        ++n;
    }
    if (n == 0) bench::mismatch("the other folder holds no object");
}
}  // namespace

int main(int argc, char** argv) {
    const auto o = bench::seriesOptions(argc, argv, 1000);
    bool warm = false;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--cache") warm = std::string(argv[i + 1]) == "warm";
    const fs::path root = fs::temp_directory_path() / "bench_exchange_disc";
    fs::remove_all(root);
    core::SetLibraryFolder(platform::programFolder().empty() ? std::string() : platform::programFolder() + "../dist/");
    bench::CtSeriesIds ids;
    const auto made = bench::makeCtSeries(root / "in", o.count, 512, 7, EXS_LittleEndianExplicit, &ids);
    if (made.empty()) bench::mismatch("the series could not be made");
    const std::string box = (root / "box").string() + "/", db = (root / "db").string() + "/";
    fs::create_directories(box);
    fs::create_directories(db);
    core::TpacsDatabaseClass pacs(db, box);
    pacs.UseImageReader = true;
    for (const auto& f : made) {
        pacs.FileToRegister = f;
        if (!pacs.RegisterImage()) bench::mismatch("registration of %s failed", f.c_str());
    }
    if (!o.keep) fs::remove_all(root / "in");  // the index's copies are the inputs
    core::TarrStudyInfo studies(1);
    studies[0].StudyInstanceUID = ids.study;
    studies[0].Selection = core::kSelectStudy;
    std::vector<std::string> stored;  // in the order the project numbers them
    pacs.SetStudyInstanceUID(ids.study);
    pacs.SetSeriesInstanceUID(ids.series);
    for (const auto& e : pacs.SeriesFiles) stored.push_back(box + ids.study + "/" + ids.series + "/" + e);
    int64_t bytes = 0;
    for (const auto& f : stored) bytes += static_cast<int64_t>(fs::file_size(f));
    std::printf("exchange disc: %zu CT slices, %.1f MB, %d rounds, inputs %s, load %s\n", stored.size(),
                bytes / 1048576.0, o.rounds, warm ? "warm" : "cold", bench::loadAverage().c_str());
    if (!exchange::TBurnLibrary::Initialise()) bench::mismatch("the burn library does not start");

    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    for (int r = 0; r < o.rounds; ++r) {
        const fs::path a = root / ("ours" + std::to_string(r)), b = root / ("theirs" + std::to_string(r));
        const exchange::BurnDrive da{"stdio:" + (root / ("ours" + std::to_string(r) + ".iso")).string(),
                                     4700ll * 1048576};
        const std::string isoB = (root / ("theirs" + std::to_string(r) + ".iso")).string();
        auto runOurs = [&] {
            exchange::TDiscProject p;
            p.Settings.WebContent = false;
            p.Settings.Viewer = false;
            p.Settings.ImageBoxFolder = box;
            p.FileSetID = "DCM_BENCH";
            const auto res = p.Run(studies, {"0"}, pacs, a.string() + "/", 0);
            if (!res.DicomdirMade) bench::mismatch("our project has no DICOMDIR");
            exchange::TLibraryBurn burn;
            burn.Drive = da;
            burn.SourceFolder = a.string();
            burn.VolumeId = "DCM_BENCH";
            std::string err = "unset";
            burn.OnWriteDone = [&](const exchange::BurnProblem& e) { err = exchange::BurnProblemText(e); };
            if (!burn.Prepare()) bench::mismatch("nothing to burn");
            burn.Start();
            burn.Wait();
            if (!err.empty()) bench::mismatch("our burn failed: %s", err.c_str());
        };
        auto runTheirs = [&] {
            const fs::path ser = b / "DICOM/S00001/SER00001";
            fs::create_directories(ser);
            fs::create_directories(b / "IHE_PDI");
            fs::create_directories(b / "REPORTS");
            for (size_t i = 0; i < stored.size(); ++i)
                fs::copy_file(stored[i], ser / ("I" + exchange::ZeroPad5(int64_t(i) + 1)));
            if (platform::runProcess({"dcmmkdir", "+F", "DCM_BENCH", "-Nxc", "+r", "DICOM"}, std::chrono::minutes(30), {},
                                     {}, b.string())
                    .exitCode != 0)
                bench::mismatch("dcmmkdir failed");
            if (platform::runProcess({"xorriso", "-outdev", "stdio:" + isoB, "-volid", "DCM_BENCH", "-map", b.string(), "/",
                                      "-commit"},
                                     std::chrono::minutes(30))
                    .exitCode != 0)
                bench::mismatch("xorriso failed");
        };
        auto timeOurs = [&] {
            prepareInputs(stored, warm);
            ours.push_back(seconds(runOurs, oursCpu));
        };
        auto timeTheirs = [&] {
            prepareInputs(stored, warm);
            theirs.push_back(seconds(runTheirs, theirsCpu));
        };
        if (r % 2 == 0) {
            timeOurs();
            timeTheirs();
        } else {
            timeTheirs();
            timeOurs();
        }
        compareFolders(a, b);
        const exchange::BurnDrive db2{"stdio:" + isoB, 0};
        const auto la = listing(da), lb = listing(db2);
        if (la != lb) bench::mismatch("the images list different files (%zu / %zu)", la.size(), lb.size());
        // Objects read back from both images: the first, one in the middle, the last.
        for (const size_t i : {size_t(1), stored.size() / 2 + 1, stored.size()}) {
            const std::string probe = "DICOM/S00001/SER00001/I" + exchange::ZeroPad5(int64_t(i));
            const fs::path xa = root / "xa", xb = root / "xb";
            exchange::TBurnLibrary::CopyOut(da, "/" + probe, xa.string());
            exchange::TBurnLibrary::CopyOut(db2, "/" + probe, xb.string());
            const std::string sa = slurp(xa), sb = slurp(xb);
            if (sa.empty() || sa != sb || sa != slurp(stored[i - 1]))
                bench::mismatch("%s differs between the images", probe.c_str());
            fs::remove(xa);
            fs::remove(xb);
        }
        std::printf("  round %d: ours %.3f s (CPU %.3f s), theirs %.3f s (CPU %.3f s)\n", r + 1, ours.back(),
                    oursCpu.back(), theirs.back(), theirsCpu.back());
        std::fflush(stdout);
        fs::remove_all(a);
        fs::remove_all(b);
        fs::remove(da.ImagePath());
        fs::remove(isoB);
    }
    std::vector<double> ratio;
    for (size_t i = 0; i < ours.size(); ++i) ratio.push_back(theirs[i] / ours[i]);
    const auto s = bench::spread(ratio);
    std::printf("project+burn (copy + dcmmkdir + xorriso) / ours: median %.2f [%.2f-%.2f]; ours %.3f s, theirs %.3f s\n",
                s.median, s.lo, s.hi, bench::spread(ours).median, bench::spread(theirs).median);
    std::vector<double> cpuRatio;
    for (size_t i = 0; i < oursCpu.size(); ++i) cpuRatio.push_back(theirsCpu[i] / oursCpu[i]);
    const auto c = bench::spread(cpuRatio);
    std::printf("CPU time, theirs / ours: median %.2f [%.2f-%.2f]; ours %.3f s, theirs %.3f s; load %s\n", c.median,
                c.lo, c.hi, bench::spread(oursCpu).median, bench::spread(theirsCpu).median,
                bench::loadAverage().c_str());
    if (!o.keep) fs::remove_all(root);
    return 0;
}
