// The network core measured against DCMTK, same run, same series folder:
//  1. receiving: storescu sends the folder to our accept side (an association object reading
//     and answering every C-STORE, keeping nothing) and to storescp --ignore;
//  2. sending: our association sends the folder to storescp --ignore, and so does storescu.
// Each pair alternates for a few rounds; the best round of each counts. Reports images per
// second and the ratios. Usage: bench_zondra_net [images=500] [rounds=3]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/files/dicomfile.h"
#include "zondra/net/dimse.h"
#include "zondra/files/elements.h"
#include "zondra/net/pdu_service.h"
#include "zondra/net/socket.h"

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

bool writeImage(const std::string& file, int index, const std::vector<uint16_t>& pixels) {
    const std::string root = "1.2.826.0.1.3680043.9.7777.600";
    const std::string sop = root + ".1.1." + std::to_string(index + 1);
    List ds, meta;
    AddTextTag(&ds.l, 0x0008, 0x0016, "UI", kCT);
    AddTextTag(&ds.l, 0x0008, 0x0018, "UI", sop);
    AddTextTag(&ds.l, 0x0008, 0x0060, "CS", "CT");
    AddTextTag(&ds.l, 0x0010, 0x0010, "PN", "Bench^Net");
    AddTextTag(&ds.l, 0x0010, 0x0020, "LO", "BENCHNET");
    AddTextTag(&ds.l, 0x0020, 0x000D, "UI", root);
    AddTextTag(&ds.l, 0x0020, 0x000E, "UI", root + ".1");
    AddTextTag(&ds.l, 0x0020, 0x0013, "IS", std::to_string(index + 1));
    AddUInt16Tag(&ds.l, 0x0028, 0x0002, "US", 1);
    AddTextTag(&ds.l, 0x0028, 0x0004, "CS", "MONOCHROME2");
    AddUInt16Tag(&ds.l, 0x0028, 0x0010, "US", 512);
    AddUInt16Tag(&ds.l, 0x0028, 0x0011, "US", 512);
    AddUInt16Tag(&ds.l, 0x0028, 0x0100, "US", 16);
    AddUInt16Tag(&ds.l, 0x0028, 0x0101, "US", 16);
    AddUInt16Tag(&ds.l, 0x0028, 0x0102, "US", 15);
    AddUInt16Tag(&ds.l, 0x0028, 0x0103, "US", 0);
    AddTag(&ds.l, 0x7FE0, 0x0010, uint32_t(pixels.size() * 2), pixels.data(), "OW");
    // Implicit VR little endian: neither sender has to convert on the implicit-only contexts.
    BuildMetaHeader(&meta.l, kCT, sop, kImplicitVRLittleEndian, true);
    return WriteDicomFile(file, &meta.l, &ds.l, false);
}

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
        if (!ReadFileWithSyntax(f, &ds.l, ts) || !SendStoreRequest(&a, &ds.l, kCT) ||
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
        std::chrono::minutes(10), {}, {"TCP_NODELAY=1"});
    if (res.exitCode != 0) std::fprintf(stderr, "storescu: %s\n", res.err.c_str());
    return res.exitCode == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int images = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    varkon::testing::TempDir dir("znet-bench");
    const std::string folder = (dir / "series").string() + "/";
    std::filesystem::create_directories(folder);
    std::vector<uint16_t> pixels(512 * 512);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t((i * 2654435761u) >> 20);
    std::vector<std::string> files;
    for (int i = 0; i < images; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img%04d.dcm", i);
        files.push_back(folder + name);
        if (!writeImage(files.back(), i, pixels)) {
            std::fprintf(stderr, "cannot write the series\n");
            return 1;
        }
    }

    varkon::testing::DcmtkPeer scp({"storescp", "--ignore", "{port}"});
    if (!scp.running()) {
        std::fprintf(stderr, "storescp did not start\n");
        return 1;
    }
    const std::string scpPort = std::to_string(scp.port());

    double bestAccept = 1e99, bestStorescp = 1e99, bestSend = 1e99, bestStorescu = 1e99,
           bestStorescu4k = 1e99;
    for (int r = 0; r < rounds; ++r) {
        // Receiving: storescu to our accept side, then to storescp.
        uint16_t port = varkon::testing::freePort();
        Socket listener;
        if (!listener.Listen(std::to_string(port))) {
            std::fprintf(stderr, "cannot listen on %u\n", port);
            return 1;
        }
        std::atomic<int> stored{-1};
        auto t0 = Clock::now();
        std::thread server([&] { stored = serveOne(listener); });
        bool okScu = storescu(port, folder);
        server.join();
        double accept = seconds(t0);
        listener.Close();
        if (!okScu || stored != images) {
            std::fprintf(stderr, "round %d: our accept side took %d of %d\n", r + 1, stored.load(), images);
            return 1;
        }
        t0 = Clock::now();
        if (!storescu(scp.port(), folder)) return 1;
        double toStorescp = seconds(t0);

        // Sending: ours to storescp, then storescu to storescp.
        t0 = Clock::now();
        if (!sendFolder(scpPort, files)) {
            std::fprintf(stderr, "round %d: our send failed\n", r + 1);
            return 1;
        }
        double send = seconds(t0);
        t0 = Clock::now();
        if (!storescu(scp.port(), folder)) return 1;
        double byStorescu = seconds(t0);
        // Our side sends PDVs of 4096 data bytes whatever the peer takes; storescu held to
        // PDUs of that size shows what the PDU size alone costs.
        t0 = Clock::now();
        if (!storescu(scp.port(), folder, {"--max-send-pdu", "4096"})) return 1;
        double byStorescu4k = seconds(t0);

        std::printf("round %d: receive ours %.3f s, storescp %.3f s | send ours %.3f s, storescu %.3f s"
                    " (4 KB PDUs %.3f s)\n",
                    r + 1, accept, toStorescp, send, byStorescu, byStorescu4k);
        bestAccept = std::min(bestAccept, accept);
        bestStorescp = std::min(bestStorescp, toStorescp);
        bestSend = std::min(bestSend, send);
        bestStorescu = std::min(bestStorescu, byStorescu);
        bestStorescu4k = std::min(bestStorescu4k, byStorescu4k);
    }
    auto rate = [&](double s) { return images / s; };
    std::printf("receive: ours %.1f images/s, storescp --ignore %.1f images/s, ratio (ours/storescp) %.2f\n",
                rate(bestAccept), rate(bestStorescp), bestStorescp / bestAccept);
    std::printf("send:    ours %.1f images/s, storescu %.1f images/s, ratio (ours/storescu) %.2f\n",
                rate(bestSend), rate(bestStorescu), bestStorescu / bestSend);
    std::printf("         storescu with 4 KB PDUs %.1f images/s, ratio (ours/that) %.2f\n",
                rate(bestStorescu4k), bestStorescu4k / bestSend);
    return 0;
}
