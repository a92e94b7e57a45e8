// A patient disc of one CT study (500 MB by default: 1000 slices of 512x512, --count to change):
// our project run (web pages and viewer off) plus the in-process burn onto a 4.7 GB image
// drive, against the same work by outside tools: the objects copied into the same
// DICOM/S00001/SER00001/I##### layout (copy_file, cp's own system calls, without one process
// per file), `dcmmkdir +F id -Nxc +r DICOM` in the folder, and `xorriso -outdev stdio:... -map`.
// Sides alternate; every round starts from empty folders; the two images are compared outside
// the timing (same file list, same object bytes). Ratio = their time / our time.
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
double seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}
std::set<std::string> listing(const exchange::BurnDrive& d) {
    const auto v = exchange::TBurnLibrary::ListDiscFiles(d);
    return {v.begin(), v.end()};
}
}  // namespace

int main(int argc, char** argv) {
    const auto o = bench::seriesOptions(argc, argv, 1000);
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
    core::TarrStudyInfo studies(1);
    studies[0].StudyInstanceUID = ids.study;
    studies[0].Selection = core::kSelectStudy;
    std::vector<std::string> stored;  // in the order the project numbers them
    pacs.SetStudyInstanceUID(ids.study);
    pacs.SetSeriesInstanceUID(ids.series);
    for (const auto& e : pacs.SeriesFiles) stored.push_back(box + ids.study + "/" + ids.series + "/" + e);
    int64_t bytes = 0;
    for (const auto& f : stored) bytes += static_cast<int64_t>(fs::file_size(f));
    std::printf("exchange disc: %zu CT slices, %.1f MB, %d rounds, load %s\n", stored.size(), bytes / 1048576.0,
                o.rounds, bench::loadAverage().c_str());
    if (!exchange::TBurnLibrary::Initialise()) bench::mismatch("the burn library does not start");

    std::vector<double> ours, theirs;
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
            burn.OnWriteDone = [&](const std::string& e) { err = e; };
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
        if (r % 2 == 0) {
            ours.push_back(seconds(runOurs));
            theirs.push_back(seconds(runTheirs));
        } else {
            theirs.push_back(seconds(runTheirs));
            ours.push_back(seconds(runOurs));
        }
        const exchange::BurnDrive db2{"stdio:" + isoB, 0};
        const auto la = listing(da), lb = listing(db2);
        if (la != lb) bench::mismatch("the images list different files (%zu / %zu)", la.size(), lb.size());
        for (const char* probe : {"DICOM/S00001/SER00001/I00001", "DICOM/S00001/SER00001/I00002"}) {
            const fs::path xa = root / "xa", xb = root / "xb";
            exchange::TBurnLibrary::CopyOut(da, std::string("/") + probe, xa.string());
            exchange::TBurnLibrary::CopyOut(db2, std::string("/") + probe, xb.string());
            std::ifstream ia(xa, std::ios::binary), ib(xb, std::ios::binary);
            const std::string sa{std::istreambuf_iterator<char>(ia), {}}, sb{std::istreambuf_iterator<char>(ib), {}};
            if (sa.empty() || sa != sb) bench::mismatch("%s differs between the images", probe);
        }
        std::printf("  round %d: ours %.3f s, theirs %.3f s\n", r + 1, ours.back(), theirs.back());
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
    if (!o.keep) fs::remove_all(root);
    return 0;
}
