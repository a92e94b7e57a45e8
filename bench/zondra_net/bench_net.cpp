// The network core measured against DCMTK on one realistic CT series (512x512 16-bit slices
// made at bench time, implicit VR):
//  1. receiving: storescu sends the folder to our accept side (an association object in a
//     thread, reading and answering every C-STORE, keeping nothing) and to storescp --ignore;
//  2. sending: our association (in a child process of this program) sends the folder to
//     storescp writing files, and so does storescu (a process too).
// Each pair alternates which goes first over at least five rounds; medians are reported, and
// every round checks that all objects arrived. Usage: bench_zondra_net [images=200] [rounds=5]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ct_series.h"
#include "bench/zondra_common/series_files.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/files/dicomfile.h"
#include "zondra/net/dimse.h"
#include "zondra/files/elements.h"
#include "zondra/net/pdu_service.h"
#include "zondra/net/socket.h"
#include "zondra/services/services.h"

using namespace varkon::zondra;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kCT = "1.2.840.10008.5.1.4.1.1.2";

struct List {
    TList l{};
    ~List() {
        FreeElements(&l);
        std::free(l.Items);
    }
};

// Our accept side for one association: every C-STORE is read whole, dropped and answered.
int serveOne(Socket& listener) {
    if (!listener.Accept()) return -1;
    PDU_Service a;
    if (!a.AcceptAssociation(listener.Release())) return -1;
    int stored = 0;
    while (true) {
        List cmd;
        if (!a.ReadMessage(&cmd.l)) break;
        if (IsEchoRequest(&cmd.l)) {
            SendEchoResponse(&a, &cmd.l);
            continue;
        }
        List ds;
        bool ok = ReceiveStoreRequest(&a, &cmd.l, &ds.l);
        if (!SendStoreResponse(&a, &cmd.l, ok ? 0 : 0xA700) || !ok) break;
        ++stored;
    }
    a.ReleaseAssociation();
    return stored;
}

// Our requester: one association, one C-STORE per file.
bool sendFolder(const std::string& port, const std::vector<std::string>& files) {
    PDU_Service a;
    if (!OpenStoreAssoc(&a, "127.0.0.1", port, "BENCH", "STORESCP", kCT, kImplicitVRLittleEndian,
                        nullptr))
        return false;
    bool ok = true;
    for (const auto& f : files) {
        List ds;
        std::string ts;
        if (!ReadFileWithSyntax(f, &ds.l, ts) || !WriteStore(&a, &ds.l, kCT, ts, false, true) ||
            ReceiveStoreResponse(&a) != 0) {
            ok = false;
            break;
        }
    }
    a.ReleaseAssociation();
    return ok;
}

double seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// extra: more storescu options (a smaller send PDU, to compare like with like).
bool storescu(uint16_t port, const std::string& folder, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"storescu", "-xi", "-aet", "BENCH", "-aec", "STORESCP", "+sd"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (std::string a : {std::string("127.0.0.1"), std::to_string(port), folder}) argv.push_back(a);
    auto res = varkon::platform::runProcess(argv,
        std::chrono::minutes(10));
    if (res.exitCode != 0) std::fprintf(stderr, "storescu: %s\n", res.err.c_str());
    return res.exitCode == 0;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    // The child: our requester sends the folder, its result as the exit code.
    if (argc == 4 && std::string(argv[1]) == "--send") {
        std::vector<std::string> files;
        for (const auto& f : zbench::DicomFilesBelow(argv[3])) files.push_back(f.string());
        std::sort(files.begin(), files.end());
        return sendFolder(argv[2], files) ? 0 : 1;
    }
    const int images = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    varkon::testing::TempDir dir("znet-bench");
    const std::filesystem::path folder = dir / "series";
    // Implicit VR little endian: neither side has to convert on the implicit-only contexts.
    if (bench::makeCtSeries(folder, images, 512, 7, EXS_LittleEndianImplicit).empty()) {
        std::fprintf(stderr, "cannot write the series\n");
        return 1;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    varkon::testing::DcmtkPeer scp({"storescp", "-v", "--ignore", "{port}"});
    if (!scp.running()) {
        std::fprintf(stderr, "storescp did not start\n");
        return 1;
    }
    auto received = [&] { return count(scp.output(), "Received Store Request"); };
    // The senders' peer writes what it receives, so that each round's delivery is counted and
    // compared with the slices sent.
    const std::filesystem::path got = dir / "got";
    std::filesystem::create_directories(got);
    varkon::testing::DcmtkPeer sink({"storescp", "-od", got.string(), "{port}"});
    if (!sink.running()) {
        std::fprintf(stderr, "storescp did not start\n");
        return 1;
    }
    const std::string sinkPort = std::to_string(sink.port());

    std::vector<double> accept, toStorescp, send, byStorescu;
    for (int r = 0; r < rounds; ++r) {
        // Receiving: storescu to our accept side (a thread of this process, every object read
        // whole, dropped and answered) and to storescp --ignore (the same work), in turn.
        for (int side : {r % 2, 1 - r % 2}) {
            if (side == 0) {
                uint16_t port = varkon::testing::freePort();
                Socket listener;
                if (!listener.Listen(std::to_string(port))) {
                    std::fprintf(stderr, "cannot listen on %u\n", port);
                    return 1;
                }
                std::atomic<int> stored{-1};
                auto t0 = Clock::now();
                std::thread server([&] { stored = serveOne(listener); });
                bool okScu = storescu(port, folder.string());
                server.join();
                accept.push_back(seconds(t0));
                listener.Close();
                if (!okScu || stored != images) {
                    std::fprintf(stderr, "round %d: our accept side took %d of %d\n", r + 1, stored.load(), images);
                    return 1;
                }
            } else {
                const size_t before = received();
                auto t0 = Clock::now();
                if (!storescu(scp.port(), folder.string())) return 1;
                toStorescp.push_back(seconds(t0));
                if (received() - before != size_t(images)) {
                    std::fprintf(stderr, "round %d: storescp took %zu of %d\n", r + 1, received() - before, images);
                    return 1;
                }
            }
        }
        // Sending to storescp: our requester in a child process, and storescu.
        for (int side : {r % 2, 1 - r % 2}) {
            auto t0 = Clock::now();
            bool ok;
            if (side == 0) {
                auto res = varkon::platform::runProcess({self, "--send", sinkPort, folder.string()},
                                                        std::chrono::minutes(10));
                ok = res.exitCode == 0;
            } else {
                ok = storescu(sink.port(), folder.string());
            }
            (side == 0 ? send : byStorescu).push_back(seconds(t0));
            std::string why;
            if (!ok || !zbench::ReceivedMatches(got, folder, why)) {
                std::fprintf(stderr, "round %d: %s: %s\n", r + 1, side == 0 ? "ours" : "storescu",
                             ok ? why.c_str() : "failed");
                return 1;
            }
            zbench::EmptyFolder(got);
        }
        std::printf("round %d: receive ours %.3f s, storescp %.3f s | send ours %.3f s, storescu %.3f s\n", r + 1,
                    accept.back(), toStorescp.back(), send.back(), byStorescu.back());
    }
    const double ma = bench::median(accept), ms = bench::median(toStorescp), md = bench::median(send),
                 mu = bench::median(byStorescu);
    std::printf("images: %d (512x512, 16 bits, implicit VR), rounds: %d, medians\n", images, rounds);
    std::printf("receive: ours %.1f images/s, storescp --ignore %.1f images/s, ratio (ours/storescp) %.2f\n",
                images / ma, images / ms, ms / ma);
    std::printf("send (to storescp writing files): ours %.1f images/s, storescu %.1f images/s, ratio (ours/storescu) %.2f\n",
                images / md, images / mu, mu / md);
    return 0;
}
