// The mail archive of a CT series (about 100 MB at the default 200 slices of 512x512): our ZIP
// writer plus the cut into 10 MB parts against `zip -1` (our writer's deflate level) plus
// `split`; then our join and unpack against `cat` and `unzip`. Sides alternate, each round on
// fresh folders; outputs are compared outside the timing. Ratio = their time / our time.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bench/common/ct_series.h"
#include "bench/common/options.h"
#include "bench/common/report.h"
#include "core/helpers/files.h"
#include "core/zip/zip_archive.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// 10 * 1048576 = 10485760 bytes. SplitFile, `split -b` and the part size check all take this one
// value, so both sides cut at the same offsets.
constexpr int64_t kPart = 10 * 1048576;

// Reads in binary so that bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error, so a slice missing after unpacking shows up as a difference.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// True only when the command ends normally with exit code 0. With outFile set, the command is
// started with that file as its output and waited for here without a time limit; otherwise
// runProcess waits, for at most ten minutes.
bool run(const std::vector<std::string>& argv, const std::string& outFile = {}, const std::string& dir = {}) {
    if (!outFile.empty()) {
        fs::remove(outFile);
        const int pid = varkon::platform::spawnDetached(argv, outFile, {}, dir);
        int status = 0;
        // The pid is tested first because waitpid takes 0 or a negative number as a request for
        // other children. WEXITSTATUS has a meaning only once WIFEXITED holds.
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return varkon::platform::runProcess(argv, std::chrono::minutes(10), {}, {}, dir).exitCode == 0;
}

double seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A directory iterator has no fixed order, but the suffixes `split` adds (aa, ab, ...) sort in the
// order of the cut, so the sorted list can go straight to `cat`.
std::vector<std::string> sortedParts(const fs::path& dir, const std::string& prefix) {
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const auto o = bench::seriesOptions(argc, argv, 200);
    const fs::path root = fs::temp_directory_path() / "bench_exchange_archive";
    fs::remove_all(root);
    const auto files = bench::makeCtSeries(root / "in", o.count);
    if (files.empty()) bench::mismatch("the series could not be made");
    int64_t bytes = 0;
    for (const auto& f : files) bytes += static_cast<int64_t>(fs::file_size(f));
    std::printf("exchange archive: %zu CT slices, %.1f MB, parts of 10 MB, %d rounds, load %s\n", files.size(),
                bytes / 1048576.0, o.rounds, bench::loadAverage().c_str());

    std::vector<double> packOurs, packTheirs, unpackOurs, unpackTheirs;
    for (int r = 0; r < o.rounds; ++r) {
        const fs::path ours = root / ("ours" + std::to_string(r)), theirs = root / ("theirs" + std::to_string(r));
        fs::create_directories(ours / "out");
        fs::create_directories(theirs / "out");
        // Filled by packA and read by unpackA and the size check below, so packing has to come
        // before unpacking within a round.
        varkon::core::TextList ourParts;
        auto packA = [&] {
            varkon::browser::TZipArchive zip;
            if (!varkon::browser::CreateZipArchive(zip, (ours / "DICOM-MAIL.ZIP").string())) bench::mismatch("create");
            // Entries are stored under the bare file name, as `zip -j` does, so both sides unpack
            // to the same flat names.
            for (const auto& f : files) zip.addFile(fs::path(f).filename().string(), f);
            // The archive must be closed before SplitFile reads it from disk.
            if (!zip.close()) bench::mismatch("our archive was not written");
            if (!varkon::core::SplitFile((ours / "DICOM-MAIL.ZIP").string(), kPart, ourParts)) bench::mismatch("split");
        };
        auto packB = [&] {
            std::vector<std::string> a{"zip", "-q", "-1", "-j", (theirs / "DICOM-MAIL.ZIP").string()};
            a.insert(a.end(), files.begin(), files.end());
            if (!run(a)) bench::mismatch("zip failed");
            if (!run({"split", "-b", std::to_string(kPart), (theirs / "DICOM-MAIL.ZIP").string(),
                      (theirs / "DICOM-MAIL.").string()}))
                bench::mismatch("split failed");
        };
        auto unpackA = [&] {
            if (!varkon::core::JoinSplitFile(ourParts.front(), (ours / "joined.zip").string(), int(ourParts.size())))
                bench::mismatch("join");
            varkon::browser::TZipArchive zip;
            if (!zip.open((ours / "joined.zip").string(), true)) bench::mismatch("open joined");
            for (const auto& e : zip.entryNames())
                if (!zip.extract(e, (ours / "out" / e).string())) bench::mismatch("extract %s", e.c_str());
        };
        auto unpackB = [&] {
            std::vector<std::string> a{"cat"};
            for (const auto& p : sortedParts(theirs, "DICOM-MAIL.")) {
                // The whole archive shares the parts' prefix and sorts before them ('Z' < 'a');
                // left in, it would stand in front of its own parts in the joined file. The length
                // test keeps size() - 4 from wrapping.
                if (p.size() >= 4 && p.compare(p.size() - 4, 4, ".ZIP") == 0) continue;
                a.push_back(p);
            }
            if (!run(a, (theirs / "joined.zip").string())) bench::mismatch("cat failed");
            if (!run({"unzip", "-q", "-o", (theirs / "joined.zip").string(), "-d", (theirs / "out").string()}))
                bench::mismatch("unzip failed");
        };
        fs::remove((ours / "DICOM-MAIL.ZIP"));
        // Both branches pack before they unpack and add one time to each vector, so index r means
        // the same round in all four.
        if (r % 2 == 0) {
            packOurs.push_back(seconds(packA));
            packTheirs.push_back(seconds(packB));
            unpackOurs.push_back(seconds(unpackA));
            unpackTheirs.push_back(seconds(unpackB));
        } else {
            packTheirs.push_back(seconds(packB));
            packOurs.push_back(seconds(packA));
            unpackTheirs.push_back(seconds(unpackB));
            unpackOurs.push_back(seconds(unpackA));
        }
        // Outside the timing: both sides unpack to the series, byte for byte, and our parts
        // are 10 MB each but the last.
        for (const auto& f : files) {
            const std::string name = fs::path(f).filename().string(), want = readAll(f);
            if (readAll(ours / "out" / name) != want) bench::mismatch("our copy of %s differs", name.c_str());
            if (readAll(theirs / "out" / name) != want) bench::mismatch("their copy of %s differs", name.c_str());
        }
        // Writing i + 1 < size() leaves out the last part, which may be shorter, and does not wrap
        // on an empty list. An archive of 25 MiB gives parts of 10, 10 and 5, and indexes 0 and 1
        // are checked.
        for (size_t i = 0; i + 1 < ourParts.size(); ++i)
            if (int64_t(fs::file_size(ourParts[i])) != kPart) bench::mismatch("part %zu has the wrong size", i + 1);
        // Has an outside tool test our archive, which so far only our own code has read. It needs
        // the unsplit file, so it runs before the folders are removed.
        if (!run({"unzip", "-tq", (ours / "DICOM-MAIL.ZIP").string()})) bench::mismatch("unzip rejects our archive");
        std::printf("  round %d: zip+split ours %.3f s theirs %.3f s (archive %.1f / %.1f MB); join+unzip ours %.3f s "
                    "theirs %.3f s\n",
                    r + 1, packOurs.back(), packTheirs.back(), fs::file_size(ours / "DICOM-MAIL.ZIP") / 1048576.0,
                    fs::file_size(theirs / "DICOM-MAIL.ZIP") / 1048576.0, unpackOurs.back(), unpackTheirs.back());
        fs::remove_all(ours);
        fs::remove_all(theirs);
    }
    // Divides round by round before taking the median, so load that slows a whole round largely
    // cancels out. Ours 1, 2, 4 and theirs 3, 2, 8 give ratios 3, 1, 2 with median 2, while the
    // medians themselves (2 and 3) would give 1.5.
    auto ratio = [](const std::vector<double>& theirs, const std::vector<double>& ours) {
        std::vector<double> v;
        for (size_t i = 0; i < ours.size(); ++i) v.push_back(theirs[i] / ours[i]);
        return bench::spread(v);
    };
    const auto p = ratio(packTheirs, packOurs), u = ratio(unpackTheirs, unpackOurs);
    std::printf("zip+split   (zip -1 + split) / ours: median %.2f [%.2f-%.2f]; ours %.3f s, theirs %.3f s\n", p.median,
                p.lo, p.hi, bench::spread(packOurs).median, bench::spread(packTheirs).median);
    std::printf("join+unzip  (cat + unzip) / ours:    median %.2f [%.2f-%.2f]; ours %.3f s, theirs %.3f s\n", u.median,
                u.lo, u.hi, bench::spread(unpackOurs).median, bench::spread(unpackTheirs).median);
    // The round folders are already gone here, so keeping the root leaves just the input series.
    if (!o.keep) fs::remove_all(root);
    return 0;
}
