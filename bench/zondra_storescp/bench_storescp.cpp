// The storage server against DCMTK's storescp, both receiving the same realistic CT series
// (512x512 16-bit slices made at bench time) from storescu with its default options, one
// association per round. Our server writes each object, files it into the study index and only
// then answers; storescp writes each object. Rounds alternate which receiver goes first; the
// median of each is reported. After every round, outside the timing, the received files are
// counted and their pixel data compared with the slices sent, and our index must list every
// object; a difference stops the run. The work folder follows TMPDIR (a tmpfs such as /dev/shm, or a disc).
//
//   bench_zondra_storescp [slices=200] [rounds=5] [size=512]   (size: rows and columns)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench/common/ct_series.h"
#include "bench/common/report.h"
#include "bench/zondra_common/series_files.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/server/storescp.h"

namespace fs = std::filesystem;
using namespace varkon::zondra;
using Clock = std::chrono::steady_clock;

namespace {

// storescu with its defaults: one association, the folder's files in name order.
bool send(uint16_t port, const std::string& aec, const fs::path& dir, double& seconds) {
    auto t0 = Clock::now();
    auto r = varkon::platform::runProcess({"storescu", "-aec", aec, "+sd", "127.0.0.1",
                                           std::to_string(port), dir.string()},
                                          std::chrono::minutes(10));
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (r.exitCode != 0) std::fprintf(stderr, "storescu failed: %s\n", r.err.c_str());
    return r.exitCode == 0;
}

// Calls `each` with the folder of every thread in `taskDir` (only those named `name` when one is
// given).
template <typename Each>
void forEachTask(const fs::path& taskDir, const std::string& name, Each each) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(taskDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!name.empty()) {
            std::ifstream comm(it->path() / "comm");
            std::string n;
            if (!std::getline(comm, n) || n != name) continue;
        }
        each(it->path());
    }
}

// Processor time in seconds from the scheduler's own nanosecond count (schedstat), summed over
// the threads. The tick counts of /proc/stat move in 10 ms steps, too coarse for a fraction of a
// millisecond per image.
double runSeconds(const fs::path& taskDir, const std::string& name = {}) {
    double ns = 0;
    forEachTask(taskDir, name, [&](const fs::path& task) {
        std::ifstream in(task / "schedstat");
        double run = 0;
        if (in >> run) ns += run;
    });
    return ns / 1e9;
}

// Times the threads went to sleep of their own accord: how often the receiving side waited for
// the sender, which the sender pays for with a wake-up each time.
double voluntarySwitches(const fs::path& taskDir, const std::string& name = {}) {
    double n = 0;
    forEachTask(taskDir, name, [&](const fs::path& task) {
        std::ifstream in(task / "status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::atof(line.c_str() + 24);
    });
    return n;
}

// Image lines in every image index below the index root: one per object filed.
size_t filedObjects(const fs::path& indexRoot) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(indexRoot, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() != "Image.dir") continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (char c : content) n += c == '\r';
    }
    return n;
}

// Processor time of the children waited for so far (user and system), in seconds: taken before
// and after a storescu run, the sender's own cost of that round.
double childrenSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Times the children waited for so far sent them to sleep of their own accord: taken around a
// storescu run, how often the sender blocked (on a full send window, or for an answer).
double childrenWaits() {
    rusage ru{};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_nvcsw);
}

}  // namespace

int main(int argc, char** argv) {
    const int slices = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    const int size = argc > 3 ? std::clamp(std::atoi(argv[3]), 16, 2048) : 512;
    varkon::testing::TempDir work("zbench-scp");
    const fs::path series = work / "series";
    if (bench::makeCtSeries(series, slices, size).empty()) {
        std::fprintf(stderr, "could not make the series\n");
        return 1;
    }

    // Our server, in this process, started once; its storage and index are emptied between
    // rounds (outside the timing).
    const fs::path ours = work / "zondra", oursIndex = work / "zondra-db", theirs = work / "dcmtk";
    fs::create_directories(ours);
    fs::create_directories(theirs);
    StoreServerSettings set;
    set.aeTitle = "ZSRV";
    set.indexRoot = oursIndex.string();
    std::shared_ptr<ServerThread> server;
    uint16_t zport = 0;
    for (int i = 0; i < 5 && !server; ++i) {
        zport = varkon::testing::freePort();
        server = StartStoreServer(ours.string(), std::to_string(zport), set);
    }
    if (!server) return 1;
    varkon::testing::DcmtkPeer storescp({"storescp", "+B", "-od", theirs.string(), "{port}"});
    if (!storescp.running()) return 1;

    const std::string loadStart = bench::loadAverage();
    std::vector<double> tz, td, cz, cd, sz, sd, wz, wd, vz, vd;
    for (int r = 0; r < rounds; ++r) {
        for (int side : {r % 2, 1 - r % 2}) {
            double t = 0;
            const bool zondra = side == 0;
            // Processor time of the receiving side only: our server's thread, storescp's process.
            auto cpu = [&] {
                return zondra ? runSeconds("/proc/self/task", "zondra-scp")
                              : runSeconds("/proc/" + std::to_string(storescp.pid()) + "/task");
            };
            auto waits = [&] {
                return zondra ? voluntarySwitches("/proc/self/task", "zondra-scp")
                              : voluntarySwitches("/proc/" + std::to_string(storescp.pid()) + "/task");
            };
            const double c0 = cpu(), s0 = childrenSeconds(), v0 = childrenWaits(), w0 = waits();
            if (!send(zondra ? zport : storescp.port(), zondra ? "ZSRV" : "STORESCP", series, t))
                bench::mismatch("round %d: storescu could not send to %s", r + 1, zondra ? "zondra" : "storescp");
            const double s1 = childrenSeconds(), v1 = childrenWaits(), w1 = waits();
            const fs::path got = zondra ? ours : theirs;
            std::string why;
            if (!zbench::ReceivedMatches(got, series, why))
                bench::mismatch("round %d, %s: %s", r + 1, zondra ? "zondra" : "storescp", why.c_str());
            if (zondra && filedObjects(oursIndex) != size_t(slices))
                bench::mismatch("round %d: %zu of %d objects filed into the index", r + 1, filedObjects(oursIndex),
                                slices);
            (zondra ? tz : td).push_back(t);
            (zondra ? cz : cd).push_back(cpu() - c0);
            (zondra ? sz : sd).push_back(s1 - s0);
            (zondra ? wz : wd).push_back(w1 - w0);
            (zondra ? vz : vd).push_back(v1 - v0);
            zbench::EmptyFolder(got);
            if (zondra) zbench::EmptyFolder(oursIndex);
        }
        std::printf("round %d: zondra %.3f s, storescp %.3f s\n", r + 1, tz.back(), td.back());
    }
    server->Stop();
    const double mz = bench::median(tz), md = bench::median(td);
    std::vector<double> ratios;
    for (size_t i = 0; i < tz.size(); ++i) ratios.push_back(td[i] / tz[i]);
    const bench::Spread rs = bench::spread(ratios);
    std::printf("slices: %d (%dx%d, 16 bits), rounds: %d, sender: storescu with its defaults\n", slices, size, size,
                rounds);
    std::printf("work folder: %s, load average at the start: %s, at the end: %s\n", work.path().c_str(),
                loadStart.c_str(), bench::loadAverage().c_str());
    std::printf("zondra server (write + index): median %.3f s, %.1f images/s\n", mz, slices / mz);
    std::printf("dcmtk storescp +B (write)    : median %.3f s, %.1f images/s\n", md, slices / md);
    const double mcz = bench::median(cz), mcd = bench::median(cd);
    std::printf("receiving CPU per image: zondra %.3f ms, storescp +B %.3f ms, storescp/zondra %.2f\n",
                1000 * mcz / slices, 1000 * mcd / slices, mcz > 0 ? mcd / mcz : 0);
    // The sender does the same work toward both; what differs is how often the receiver makes
    // it wait or wake, which shows here.
    const double msz = bench::median(sz), msd = bench::median(sd);
    std::printf("sender (storescu) CPU per image: toward zondra %.3f ms, toward storescp +B %.3f ms\n",
                1000 * msz / slices, 1000 * msd / slices);
    std::printf("receiving side's waits for data per image: zondra %.1f, storescp +B %.1f\n",
                bench::median(wz) / slices, bench::median(wd) / slices);
    std::printf("sender's waits per image: toward zondra %.1f, toward storescp +B %.1f\n",
                bench::median(vz) / slices, bench::median(vd) / slices);
    std::printf("ratio zondra/storescp +B (images per second): medians %.2f; per round median %.2f range %.2f-%.2f\n",
                md / mz, rs.median, rs.lo, rs.hi);
    return 0;
}
