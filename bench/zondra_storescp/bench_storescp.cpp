// Images per second that storescu reaches sending one series of CT images (one association)
// to Zondra's storage server (write, file into the study index, then answer) and to DCMTK's
// storescp (write only), in the same run on the same files.
//
//   bench_zondra_storescp [count=500] [proposal=-xi]
#include <sys/wait.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"
#include "zondra/server/storescp.h"

namespace fs = std::filesystem;
using namespace varkon::zondra;
using Clock = std::chrono::steady_clock;

namespace {

void setUid(TList* ds, uint16_t g, uint16_t e, const std::string& uid) {
    if (DataElement* d = FindTag(ds, g, e)) {
        std::string v = uid;
        if (v.size() % 2) v.push_back('\0');
        std::free(d->Value);
        d->Value = static_cast<uint8_t*>(std::malloc(v.size()));
        std::memcpy(d->Value, v.data(), v.size());
        d->Length = uint32_t(v.size());
    }
}

// count copies of one CT image: one study, one series, new SOP instance UIDs.
bool makeSeries(const fs::path& dir, int count) {
    fs::create_directories(dir);
    const fs::path src = varkon::testing::pydicomTestFiles() / "CT_small.dcm";
    TList* meta = TList_New();
    TList* ds = TList_New();
    ReaderState st;
    bool ok = ReadDicomFile(st, src.string(), meta, ds);
    for (int i = 0; ok && i < count; ++i) {
        const std::string sop = "1.2.826.0.1.3680043.2.1143.500.1.1." + std::to_string(i + 1);
        setUid(ds, 0x0020, 0x000D, "1.2.826.0.1.3680043.2.1143.500");
        setUid(ds, 0x0020, 0x000E, "1.2.826.0.1.3680043.2.1143.500.1");
        setUid(ds, 0x0008, 0x0018, sop);
        TList* m = TList_New();
        BuildMetaHeader(m, "1.2.840.10008.5.1.4.1.1.2", sop, kExplicitVRLittleEndian, true);
        ok = WriteDicomFile((dir / (std::to_string(i) + ".dcm")).string(), m, ds, true);
        ClearTags(m);
        TList_Free(m);
    }
    ClearTags(meta);
    ClearTags(ds);
    TList_Free(meta);
    TList_Free(ds);
    return ok;
}

double sendSeconds(uint16_t port, const std::string& aec, const std::string& proposal, const fs::path& dir, bool& ok) {
    auto t0 = Clock::now();
    auto r = varkon::platform::runProcess({"storescu", proposal, "-aec", aec, "+sd", "127.0.0.1", std::to_string(port), dir.string()},
                                          std::chrono::minutes(10), {}, {"TCP_NODELAY=1"});
    ok = r.exitCode == 0;
    if (!ok) std::fprintf(stderr, "storescu failed: %s\n", r.err.c_str());
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

size_t countFiles(const fs::path& dir) {
    size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() && e.path().filename().string()[0] != '.' && e.path().extension() != ".dir";
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    const std::string proposal = argc > 2 ? argv[2] : "-xi";
    varkon::testing::TempDir work("zbench");
    if (!makeSeries(work / "series", count)) {
        std::fprintf(stderr, "could not make the series\n");
        return 1;
    }

    // Zondra's server, in this process.
    fs::create_directories(work / "zondra");
    StoreServerSettings set;
    set.aeTitle = "ZSRV";
    set.indexRoot = (work / "zondra-db").string();
    std::shared_ptr<ServerThread> server;
    uint16_t zport = 0;
    for (int i = 0; i < 5 && !server; ++i) {
        zport = varkon::testing::freePort();
        server = StartStoreServer((work / "zondra").string(), std::to_string(zport), set);
    }
    if (!server) return 1;
    bool okZ = false;
    double tz = sendSeconds(zport, "ZSRV", proposal, work / "series", okZ);
    server->Stop();

    // DCMTK's storescp.
    fs::create_directories(work / "dcmtk");
    double td = 0;
    bool okD = false;
    {
        varkon::testing::DcmtkPeer storescp({"storescp", "-od", (work / "dcmtk").string(), "{port}"});
        if (!storescp.running()) return 1;
        td = sendSeconds(storescp.port(), "STORESCP", proposal, work / "series", okD);
    }
    const size_t nz = countFiles(work / "zondra"), nd = countFiles(work / "dcmtk");
    std::printf("images: %d, proposal %s\n", count, proposal.c_str());
    std::printf("zondra  StartStoreSCP: %6.2f s, %8.1f images/s, stored %zu%s\n", tz, count / tz, nz, okZ ? "" : " (storescu failed)");
    std::printf("dcmtk   storescp     : %6.2f s, %8.1f images/s, stored %zu%s\n", td, count / td, nd, okD ? "" : " (storescu failed)");
    std::printf("ratio zondra/dcmtk (images per second): %.2f\n", (count / tz) / (count / td));
    return okZ && okD && nz == size_t(count) && nd == size_t(count) ? 0 : 1;
}
