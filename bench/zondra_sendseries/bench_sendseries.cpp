// Sending one realistic CT series (512x512 16-bit slices made at bench time) to DCMTK's
// storescp: our SendSeries against DCMTK's storescu, both as whole processes (this program
// runs SendSeries in a child of its own) paired one after the other, alternating which goes
// first, over at least five pairs (ten unless told); once into a storescp that writes the files
// and once into one that discards them. Medians and ranges of the times and of the per-pair
// ratios are reported. After every pair into the writing storescp, outside the timing, the
// received files are counted and their pixel data compared with the slices sent; a difference
// or a failed send stops the run.
//
// Then the PDV size: our association sends the series in-process to a storescp that takes
// PDUs of up to 128 KB, once per PDV size, alternating over the same rounds, so that the size
// the sender prefers is a measured one.
//
//   bench_zondra_sendseries [slices=200] [pairs=10]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/ct_series.h"
#include "bench/common/report.h"
#include "bench/zondra_common/series_files.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/net/dimse.h"
#include "zondra/net/pdu_service.h"
#include "zondra/services/services.h"

namespace fs = std::filesystem;
using namespace varkon::zondra;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One association, every file of the folder, each PDV carrying at most `pdv` data bytes.
bool sendWithPdv(const std::string& port, const std::vector<fs::path>& files, uint32_t pdv) {
    PDU_Service a;
    if (!OpenStoreAssoc(&a, "127.0.0.1", port, "BENCH", "STORESCP", zbench::kCTImageStorage,
                        kExplicitVRLittleEndian, nullptr))
        return false;
    a.PData.MaxSendPDV = pdv;
    bool ok = true;
    for (const auto& f : files) {
        TList ds{};
        std::string ts;
        ok = ReadFileWithSyntax(f.string(), &ds, ts) && WriteStore(&a, &ds, zbench::kCTImageStorage, ts, false, true) &&
             ReceiveStoreResponse(&a) == 0;
        ClearTags(&ds);
        std::free(ds.Items);
        if (!ok) break;
    }
    a.ReleaseAssociation();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // The child: SendSeries of one folder, its result as the exit code.
    if (argc == 4 && std::string(argv[1]) == "--send") {
        return SendSeriesFolder("127.0.0.1", argv[2], "BENCH", "STORESCP", argv[3], "", false, {}) ? 0 : 1;
    }
    const int slices = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 10;
    varkon::testing::TempDir work("zbench-send");
    const fs::path series = work / "series", got = work / "got";
    if (bench::makeCtSeries(series, slices).empty()) {
        std::fprintf(stderr, "cannot write the series\n");
        return 1;
    }
    fs::create_directories(got);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::printf("slices: %d (512x512, 16 bits), pairs: %d (first side alternating), load average %s\n", slices,
                rounds, bench::loadAverage().c_str());
    // Whole processes paired one after the other into a receiver; into storescp writing files
    // the received objects are checked after every pair.
    auto pairs = [&](const char* what, std::vector<std::string> receiver, bool check) {
        varkon::testing::DcmtkPeer peer(std::move(receiver));
        if (!peer.running()) bench::mismatch("%s did not start", what);
        const std::string port = std::to_string(peer.port());
        std::vector<double> ours, theirs, ratio;
        for (int r = 0; r < rounds; ++r) {
            for (int side : {r % 2, 1 - r % 2}) {
                std::vector<std::string> argvSend =
                    side == 0 ? std::vector<std::string>{self, "--send", port, series.string() + "/"}
                              : std::vector<std::string>{"storescu", "-aet", "BENCH", "-aec", "STORESCP", "+sd",
                                                         "127.0.0.1", port, series.string()};
                auto t0 = Clock::now();
                auto res = varkon::platform::runProcess(argvSend, std::chrono::minutes(10));
                const double t = since(t0);
                if (res.exitCode != 0)
                    bench::mismatch("%s, pair %d: %s failed: %s", what, r + 1, side == 0 ? "SendSeries" : "storescu",
                                    res.err.c_str());
                std::string why;
                if (check && !zbench::ReceivedMatches(got, series, why))
                    bench::mismatch("%s, pair %d, %s: %s", what, r + 1, side == 0 ? "SendSeries" : "storescu",
                                    why.c_str());
                zbench::EmptyFolder(got);
                (side == 0 ? ours : theirs).push_back(t);
            }
            ratio.push_back(theirs.back() / ours.back());
            std::printf("%s, pair %d: SendSeries %.3f s, storescu %.3f s\n", what, r + 1, ours.back(), theirs.back());
        }
        const bench::Spread o = bench::spread(ours), t = bench::spread(theirs), q = bench::spread(ratio);
        std::printf("into %s: SendSeries median %.3f s (%.1f images/s), storescu median %.3f s (%.1f images/s)\n", what,
                    o.median, slices / o.median, t.median, slices / t.median);
        std::printf("into %s: ratio SendSeries/storescu (images per second) median %.2f range %.2f-%.2f\n", what,
                    q.median, q.lo, q.hi);
    };
    pairs("storescp writing files", {"storescp", "-od", got.string(), "{port}"}, true);
    pairs("storescp discarding", {"storescp", "--ignore", "{port}"}, false);
    std::printf("load average at the end %s\n", bench::loadAverage().c_str());

    // PDV sizes within a peer maximum of 128 KB.
    const std::vector<uint32_t> sizes{4090, 16384, 65530, 131066};
    std::vector<std::vector<double>> times(sizes.size());
    const std::vector<fs::path> files = zbench::DicomFilesBelow(series);
    varkon::testing::DcmtkPeer sink({"storescp", "--max-pdu", "131072", "--ignore", "{port}"});
    if (!sink.running()) bench::mismatch("storescp did not start");
    const std::string port = std::to_string(sink.port());
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < sizes.size(); ++k) {
            const size_t i = (k + size_t(r)) % sizes.size();
            auto t0 = Clock::now();
            if (!sendWithPdv(port, files, sizes[i])) bench::mismatch("PDV %u: send failed", sizes[i]);
            times[i].push_back(since(t0));
        }
    }
    for (size_t i = 0; i < sizes.size(); ++i)
        std::printf("PDV of %6u data bytes: median %.3f s\n", sizes[i], bench::median(times[i]));
    return 0;
}
