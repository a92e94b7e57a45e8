// Images per second that storescu reaches sending one series of 512 x 512 16-bit CT images
// (one association) to the store server with registration (ZelkServer running storescp and
// filing every received object into the index through libdorrit.so) and to a plain
// storescp writing the same files, in alternating rounds of the same run. The time with
// registration runs until the last object is listed in the index; the plain time until
// storescu ends. Results are checked outside the timed part.
//
//   bench_store_road [count=500] [rounds=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ct_series.h"
#include "core/index/index_files.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool send(uint16_t port, const std::string& aec, const fs::path& dir) {
    auto r = varkon::platform::runProcess({"storescu", "-aec", aec, "+sd", "127.0.0.1", std::to_string(port), dir.string()},
                                          std::chrono::minutes(10), {}, {"TCP_NODELAY=1"});
    if (r.exitCode != 0) std::fprintf(stderr, "storescu failed: %s\n", r.err.c_str());
    return r.exitCode == 0;
}

size_t countFiles(const fs::path& dir) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        n += it->is_regular_file();
    return n;
}

size_t indexLines(const fs::path& imageDir) {
    std::vector<std::string> lines;
    return varkon::core::ReadIndexFile(imageDir, lines) == varkon::core::ReadResult::Ok ? lines.size() : 0;
}


}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    varkon::testing::TempDir tmp("bench-road");
    const fs::path series = tmp / "series";
    bench::CtSeriesIds ids;
    if (bench::makeCtSeries(series, count, 512, 7, EXS_LittleEndianExplicit, &ids).empty()) {
        std::fprintf(stderr, "could not make the series\n");
        return 1;
    }
    const fs::path server = tmp / "prog" / "Varkon-Server";
    fs::create_directories(server);
    for (const char* f : {ZELK_SERVER_EXE, ZELK_REGISTER_EXE, DORRIT_LIBRARY}) fs::copy_file(f, server / fs::path(f).filename());
    fs::copy_file(ZONDRA_LIBRARY, server.parent_path() / "libzondra.so");
    // No workstation listens: the notices find no endpoint.
    setenv("VARKON_IPC_DIR", (tmp / "sock").c_str(), 1);
    const fs::path imageDir = server / "Database" / ids.study / ids.series / "Image.dir";

    std::vector<double> ours, oursSend, plain;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
        for (int step = 0; step < 2 && ok; ++step) {
            const int side = (step + r) % 2;  // each round starts with another side
            const bool registration = side == 0;
            const fs::path box = tmp / "box";
            fs::remove_all(box);
            fs::remove_all(server / "Database");
            fs::create_directories(box);
            if (registration) {
                varkon::testing::DcmtkPeer srv(
                    {(server / "ZelkServer").string(), "+x=", "-dw", "-od", box.string(), "-aet", "ZELK", "{port}"});
                if (!srv.running()) return 1;
                auto t0 = Clock::now();
                ok = send(srv.port(), "ZELK", series);
                oursSend.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                while (ok && indexLines(imageDir) < size_t(count)) {
                    if (Clock::now() - t0 > std::chrono::minutes(5)) ok = false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                srv.stop();
                ok = ok && countFiles(box / ids.study / ids.series) == size_t(count) && indexLines(imageDir) == size_t(count);
            } else {
                varkon::testing::DcmtkPeer srv({"storescp", "-od", box.string(), "-aet", "PLAIN", "{port}"});
                if (!srv.running()) return 1;
                auto t0 = Clock::now();
                ok = send(srv.port(), "PLAIN", series);
                plain.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                srv.stop();
                ok = ok && countFiles(box) == size_t(count);
            }
        }
    }
    if (!ok) {
        std::fprintf(stderr, "a round failed or its output was incomplete\n");
        return 1;
    }
    const double ipsOurs = count / bench::median(ours), ipsPlain = count / bench::median(plain);
    std::printf("store road, %d CT images 512x512x16, %d rounds (median):\n", count, rounds);
    std::printf("  storescu -> ZelkServer with registration: %.1f images/s (%.2f s; storescu itself ended after %.2f s)\n",
                ipsOurs, bench::median(ours), bench::median(oursSend));
    std::printf("  storescu -> plain storescp:               %.1f images/s (%.2f s)\n", ipsPlain, bench::median(plain));
    std::printf("  ratio (with registration / plain): %.2f\n", ipsOurs / ipsPlain);
    return 0;
}
