// Sends one generated series folder to a storescp (--ignore: received, not stored) with our
// SendSeries and with DCMTK's storescu, alternating, and reports images per second of each and
// their ratio. Usage: bench_zondra_sendseries [images=500] [rounds=3]
#include <chrono>
#include <sys/resource.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"
#include "zondra/services/services.h"

using namespace varkon::zondra;
using Clock = std::chrono::steady_clock;

namespace {

bool WriteImage(const std::string& file, int index, const std::vector<uint16_t>& pixels) {
    const std::string root = "1.2.826.0.1.3680043.9.7777.500";
    const std::string sop = root + ".1.1." + std::to_string(index + 1);
    TList ds{}, meta{};
    AddTextTag(&ds, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
    AddTextTag(&ds, 0x0008, 0x0018, "UI", sop);
    AddTextTag(&ds, 0x0008, 0x0060, "CS", "CT");
    AddTextTag(&ds, 0x0010, 0x0010, "PN", "Bench^Series");
    AddTextTag(&ds, 0x0010, 0x0020, "LO", "BENCH1");
    AddTextTag(&ds, 0x0020, 0x000D, "UI", root);
    AddTextTag(&ds, 0x0020, 0x000E, "UI", root + ".1");
    AddTextTag(&ds, 0x0020, 0x0013, "IS", std::to_string(index + 1));
    AddUInt16Tag(&ds, 0x0028, 0x0002, "US", 1);
    AddTextTag(&ds, 0x0028, 0x0004, "CS", "MONOCHROME2");
    AddUInt16Tag(&ds, 0x0028, 0x0010, "US", 512);
    AddUInt16Tag(&ds, 0x0028, 0x0011, "US", 512);
    AddUInt16Tag(&ds, 0x0028, 0x0100, "US", 16);
    AddUInt16Tag(&ds, 0x0028, 0x0101, "US", 16);
    AddUInt16Tag(&ds, 0x0028, 0x0102, "US", 15);
    AddUInt16Tag(&ds, 0x0028, 0x0103, "US", 0);
    AddTag(&ds, 0x7FE0, 0x0010, uint32_t(pixels.size() * 2), pixels.data(), "OW");
    BuildMetaHeader(&meta, "1.2.840.10008.5.1.4.1.1.2", sop, kExplicitVRLittleEndian, true);
    bool ok = WriteDicomFile(file, &meta, &ds, true);
    ClearTags(&ds);
    ClearTags(&meta);
    std::free(ds.Items);
    std::free(meta.Items);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int images = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    varkon::testing::TempDir dir("zsvc-bench");
    const std::string folder = (dir / "series").string() + "/";
    std::filesystem::create_directories(folder);
    std::vector<uint16_t> pixels(512 * 512);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t((i * 2654435761u) >> 20);
    for (int i = 0; i < images; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img%04d.dcm", i);
        if (!WriteImage(folder + name, i, pixels)) {
            std::fprintf(stderr, "cannot write the series\n");
            return 1;
        }
    }

    varkon::testing::DcmtkPeer peer({"storescp", "--ignore", "{port}"});
    if (!peer.running()) {
        std::fprintf(stderr, "storescp did not start\n");
        return 1;
    }
    const std::string port = std::to_string(peer.port());
    double bestOurs = 1e99, bestDcmtk = 1e99;
    for (int r = 0; r < rounds; ++r) {
        rusage u0{}, u1{};
        getrusage(RUSAGE_SELF, &u0);
        auto t0 = Clock::now();
        bool ok = SendSeriesFolder("127.0.0.1", port, "BENCH", "STORESCP", folder, "", false, {});
        double ours = std::chrono::duration<double>(Clock::now() - t0).count();
        getrusage(RUSAGE_SELF, &u1);
        auto cpu = [](const timeval& a, const timeval& b) { return (b.tv_sec - a.tv_sec) + (b.tv_usec - a.tv_usec) / 1e6; };
        std::printf("  SendSeries cpu: user %.3f s, system %.3f s, page faults %ld\n",
                    cpu(u0.ru_utime, u1.ru_utime), cpu(u0.ru_stime, u1.ru_stime),
                    u1.ru_minflt - u0.ru_minflt);
        t0 = Clock::now();
        auto res = varkon::platform::runProcess(
            {"storescu", "-aet", "BENCH", "-aec", "STORESCP", "+sd", "127.0.0.1", port, folder},
            std::chrono::minutes(10), {}, {"TCP_NODELAY=1"});
        double dcmtk = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!ok || res.exitCode != 0) {
            std::fprintf(stderr, "round %d failed: SendSeries %d, storescu %d %s\n", r, ok,
                         res.exitCode, res.err.c_str());
            return 1;
        }
        std::printf("round %d: SendSeries %.3f s, storescu %.3f s\n", r + 1, ours, dcmtk);
        bestOurs = std::min(bestOurs, ours);
        bestDcmtk = std::min(bestDcmtk, dcmtk);
    }
    const double oursRate = images / bestOurs, dcmtkRate = images / bestDcmtk;
    std::printf("SendSeries: %.1f images/s\nstorescu:   %.1f images/s\nratio (ours/storescu): %.2f\n",
                oursRate, dcmtkRate, oursRate / dcmtkRate);
    return 0;
}
