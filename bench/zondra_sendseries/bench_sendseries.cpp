// Sending one realistic CT series (512x512 16-bit slices made at bench time) to DCMTK's
// storescp: our SendSeries against DCMTK's storescu, both as whole processes (this program
// runs SendSeries in a child of its own), alternating which goes first over at least five
// rounds; medians reported. After every round, outside the timing, the received files are
// counted and their pixel data compared with the slices sent.
//
// Then the PDV size: our association sends the series in-process to a storescp that takes
// PDUs of up to 128 KB, once per PDV size, alternating over the same rounds, so that the size
// the sender prefers is a measured one.
//
//   bench_zondra_sendseries [slices=200] [rounds=5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/ct_series.h"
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
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    varkon::testing::TempDir work("zbench-send");
    const fs::path series = work / "series", got = work / "got";
    if (bench::makeCtSeries(series, slices).empty()) {
        std::fprintf(stderr, "cannot write the series\n");
        return 1;
    }
    fs::create_directories(got);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<double> ours, theirs;
    {
        varkon::testing::DcmtkPeer peer({"storescp", "-od", got.string(), "{port}"});
        if (!peer.running()) {
            std::fprintf(stderr, "storescp did not start\n");
            return 1;
        }
        const std::string port = std::to_string(peer.port());
        for (int r = 0; r < rounds; ++r) {
            for (int side : {r % 2, 1 - r % 2}) {
                std::vector<std::string> argvSend =
                    side == 0 ? std::vector<std::string>{self, "--send", port, series.string() + "/"}
                              : std::vector<std::string>{"storescu", "-aet", "BENCH", "-aec", "STORESCP", "+sd",
                                                         "127.0.0.1", port, series.string()};
                auto t0 = Clock::now();
                auto res = varkon::platform::runProcess(argvSend, std::chrono::minutes(10), {}, {"TCP_NODELAY=1"});
                const double t = since(t0);
                if (res.exitCode != 0) {
                    std::fprintf(stderr, "round %d: %s failed: %s\n", r + 1, side == 0 ? "SendSeries" : "storescu",
                                 res.err.c_str());
                    return 1;
                }
                std::string why;
                if (!zbench::ReceivedMatches(got, series, why)) {
                    std::fprintf(stderr, "round %d, %s: %s\n", r + 1, side == 0 ? "SendSeries" : "storescu", why.c_str());
                    return 1;
                }
                zbench::EmptyFolder(got);
                (side == 0 ? ours : theirs).push_back(t);
            }
            std::printf("round %d: SendSeries %.3f s, storescu %.3f s\n", r + 1, ours.back(), theirs.back());
        }
    }
    const double mo = bench::median(ours), mt = bench::median(theirs);
    std::printf("slices: %d (512x512, 16 bits), rounds: %d, receiver: storescp writing files\n", slices, rounds);
    std::printf("SendSeries (process): median %.3f s, %.1f images/s\n", mo, slices / mo);
    std::printf("storescu   (process): median %.3f s, %.1f images/s\n", mt, slices / mt);
    std::printf("ratio SendSeries/storescu (images per second): %.2f\n", mt / mo);

    // PDV sizes within a peer maximum of 128 KB.
    const std::vector<uint32_t> sizes{4090, 16384, 65530, 131066};
    std::vector<std::vector<double>> times(sizes.size());
    const std::vector<fs::path> files = zbench::DicomFilesBelow(series);
    varkon::testing::DcmtkPeer sink({"storescp", "--max-pdu", "131072", "--ignore", "{port}"});
    if (!sink.running()) return 1;
    const std::string port = std::to_string(sink.port());
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < sizes.size(); ++k) {
            const size_t i = (k + size_t(r)) % sizes.size();
            auto t0 = Clock::now();
            if (!sendWithPdv(port, files, sizes[i])) {
                std::fprintf(stderr, "PDV %u: send failed\n", sizes[i]);
                return 1;
            }
            times[i].push_back(since(t0));
        }
    }
    for (size_t i = 0; i < sizes.size(); ++i)
        std::printf("PDV of %6u data bytes: median %.3f s\n", sizes[i], bench::median(times[i]));
    return 0;
}
