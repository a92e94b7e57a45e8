// The store server with registration (ZelkServer running a storescp per association and filing
// every received object into the index) against a plain storescp receiving the same files, in
// alternating rounds of the same run, for these loads:
//
//   ct512     one series of 500 CT images 512 x 512 x 16, one sender
//   small500, small4000, small16000
//             one series of that many small CT images (64 x 64), one sender: the cost of
//             filing must not grow with the size of the series
//   eight     800 small images, eight storescu processes at once (plain: storescp --fork)
//   short200, short200x8
//             200 small images, each in an association of its own, as a modality that opens an
//             association per image sends them: one after another, and eight senders at once
//             (25 associations each). Sent by DCMTK's SCU class inside this program, so that no
//             sender process start is timed; plain side: storescp --fork
//   route     the same with one route to a second storescp. Plain side: storescp --fork, then
//             one storescu forwarding what it received to the node in one association (the
//             route's cost reported on its own). storescp's --exec-on-reception running a
//             storescu per object is no fair plain side: under eight senders at once a third of
//             those sends fail at the node ("Connection refused", "Peer aborted").
//
//   unfiled250, unfiled1000, unfiled4000
//             objects without pixel data (the small CT images less their pixel data), which
//             the server never files but names in the database folder's unfiled list after a
//             same-object check, against the same number of small images through the same
//             server, in alternating order: listing must cost no more than filing, however
//             long the list grows. The time runs until the last object is listed.
//
// Each side is timed from the moment it answered an echo: the store server takes connections
// while it starts (and serves them once started), storescp only once it has started, so neither
// start is part of a time.
// Our time runs from the start of sending until the last object is listed in the index (and,
// with a route, until the last one has arrived at the route's node); the plain time until the
// senders have ended (with a route, plus the forwarding until the last object has arrived at
// the node). Every
// round's output is checked outside the timed part; a round that falls short aborts the run.
//
//   bench_store_road [rounds=5] [load ...]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dcmtk/dcmnet/scu.h>
#include <dcmtk/oflog/oflog.h>

#include "bench/common/cpu_time.h"
#include "bench/common/ct_series.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/server_log.h"
#include "index/index_files.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using varkon::testing::DcmtkPeer;
using varkon::testing::filesBelow;

namespace {

struct Load {
    std::string name;
    int count;
    int size;
    int senders;
    bool route;
    bool onePerAssociation = false;
};

const std::vector<Load> kLoads = {
    {"ct512", 500, 512, 1, false},        {"small500", 500, 64, 1, false},
    {"small4000", 4000, 64, 1, false},    {"small16000", 16000, 64, 1, false},
    {"eight", 800, 64, 8, false},         {"route", 800, 64, 8, true},
    {"short200", 200, 64, 1, false, true}, {"short200x8", 200, 64, 8, false, true},
};

// The sender's SCU aimed at the receiver on the port, offering one SOP class in one syntax.
void AimAt(DcmSCU& scu, uint16_t port, const std::string& aec, const char* sopClass, const char* syntax) {
    scu.setAETitle("SENDER");
    scu.setPeerHostName("127.0.0.1");
    scu.setPeerPort(port);
    scu.setPeerAETitle(aec.c_str());
    OFList<OFString> syntaxes;
    syntaxes.push_back(syntax);
    scu.addPresentationContext(sopClass, syntaxes);
}

// Sends every file of each folder in an association of its own, the folders at once (a thread
// each); false when a store failed.
bool sendEachAlone(uint16_t port, const std::string& aec, const std::vector<fs::path>& dirs) {
    std::vector<std::thread> t;
    std::vector<int> failed(dirs.size(), 0);
    for (size_t i = 0; i < dirs.size(); ++i)
        t.emplace_back([&, i] {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(dirs[i])) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) {
                DcmSCU scu;
                AimAt(scu, port, aec, UID_CTImageStorage, UID_LittleEndianExplicitTransferSyntax);
                Uint16 status = 0xFFFF;
                const bool ok = scu.initNetwork().good() && scu.negotiateAssociation().good() &&
                                scu.sendSTORERequest(0, f.c_str(), nullptr, status).good() && status == 0;
                if (!ok) {
                    std::fprintf(stderr, "the store of %s failed (status 0x%04x)\n", f.c_str(), status);
                    ++failed[i];
                }
                if (scu.isConnected()) scu.releaseAssociation();
            }
        });
    for (auto& th : t) th.join();
    return std::all_of(failed.begin(), failed.end(), [](int n) { return n == 0; });
}

// Waits until the receiver on the port answers an echo; false after a minute.
bool Answers(uint16_t port, const std::string& aec) {
    const auto until = Clock::now() + std::chrono::minutes(1);
    while (Clock::now() < until) {
        DcmSCU scu;
        AimAt(scu, port, aec, UID_VerificationSOPClass, UID_LittleEndianImplicitTransferSyntax);
        const bool ok = scu.initNetwork().good() && scu.negotiateAssociation().good() && scu.sendECHORequest(0).good();
        if (scu.isConnected()) scu.releaseAssociation();
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Sends every folder with a storescu of its own, all at once; false when one failed.
bool sendAll(uint16_t port, const std::string& aec, const std::vector<fs::path>& dirs) {
    std::vector<std::thread> t;
    std::vector<int> rc(dirs.size(), -1);
    for (size_t i = 0; i < dirs.size(); ++i)
        t.emplace_back([&, i] {
            auto r = varkon::platform::runProcess(
                {"storescu", "-aec", aec, "+sd", "127.0.0.1", std::to_string(port), dirs[i].string()},
                std::chrono::minutes(30));
            if (r.exitCode != 0) std::fprintf(stderr, "storescu failed: %s\n", r.err.c_str());
            rc[i] = r.exitCode;
        });
    for (auto& th : t) th.join();
    return std::all_of(rc.begin(), rc.end(), [](int c) { return c == 0; });
}

bool send(const Load& load, uint16_t port, const std::string& aec, const std::vector<fs::path>& dirs) {
    return load.onePerAssociation ? sendEachAlone(port, aec, dirs) : sendAll(port, aec, dirs);
}

size_t indexLines(const fs::path& imageDir) {
    std::vector<std::string> lines;
    return varkon::core::ReadIndexFile(imageDir, lines) == varkon::core::ReadResult::Ok ? lines.size() : 0;
}

// Waits until pred holds (polled every 5 ms); false after five minutes.
template <class F>
bool waitUntil(const Clock::time_point& t0, F&& pred) {
    while (!pred()) {
        if (Clock::now() - t0 > std::chrono::minutes(5)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

const std::vector<std::pair<std::string, int>> kUnfiledLoads = {
    {"unfiled250", 250}, {"unfiled1000", 1000}, {"unfiled4000", 4000}};

// Copies of the images without their pixel data (Rows stays: images the store answered whose
// pixels never came), under the same names; false when DCMTK failed.
bool withoutPixelData(const std::vector<std::string>& files, const fs::path& dir) {
    fs::create_directories(dir);
    for (const std::string& f : files) {
        DcmFileFormat ff;
        if (ff.loadFile(f.c_str()).bad()) return false;
        ff.getDataset()->findAndDeleteElement(DCM_PixelData);
        if (ff.saveFile((dir / fs::path(f).filename()).c_str(), EXS_LittleEndianExplicit).bad()) return false;
    }
    return true;
}

struct Figures {
    std::vector<double> ours, oursSend, plain, forward;
    // Processor seconds of the receiving side (server with every process and thread it runs)
    // and of the senders, per round.
    std::vector<double> oursCpu, plainCpu;
};

// A peer that did not come up: what it wrote, and for the store server its output and its own
// log (where it says why it ended: a port taken, a box it cannot watch), are said before they go
// with the peer and the next round.
int NotStarted(const char* what, const DcmtkPeer& peer, const fs::path& serverFolder = {}) {
    std::fprintf(stderr, "%s did not start:\n%s\n", what, peer.output().c_str());
    if (!serverFolder.empty()) {
        for (const char* name : {varkon::zelk::kServerOutputName, varkon::dorrit::kServerLogName}) {
            std::ifstream log(serverFolder / name, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            std::fprintf(stderr, "%s:\n%s\n", (serverFolder / name).c_str(), text.empty() ? "(nothing)" : text.c_str());
        }
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<Load> loads;
    for (int i = 2; i < argc; ++i)
        for (const Load& l : kLoads)
            if (l.name == argv[i]) loads.push_back(l);
    bool named = false;
    for (int i = 2; i < argc; ++i)
        for (const auto& u : kUnfiledLoads) named = named || u.first == argv[i];
    if (loads.empty() && !named) loads = kLoads;

    varkon::testing::TempDir tmp("bench-road");
    const fs::path server = tmp / "prog" / "Varkon-Server";
    fs::create_directories(server);
    for (const char* f : {ZELK_SERVER_EXE, ZELK_REGISTER_EXE, DORRIT_LIBRARY})
        fs::copy_file(f, server / fs::path(f).filename());
    fs::copy_file(ZONDRA_LIBRARY, server.parent_path() / "libzondra.so");
    // No workstation listens: the notices find no endpoint.
    setenv("VARKON_IPC_DIR", (tmp / "sock").c_str(), 1);
    // The senders in this program, as the programs started for sending: without it DCMTK keeps
    // Nagle's algorithm on.
    setenv("TCP_NODELAY", "1", 1);
    // Their notes of each association are no result.
    OFLog::configure(OFLogger::WARN_LOG_LEVEL);

    std::map<std::string, Figures> results;
    for (const Load& load : loads) {
        // The series, split into one folder per sender.
        const fs::path series = tmp / ("series-" + load.name);
        bench::CtSeriesIds ids;
        const auto files = bench::makeCtSeries(series / "all", load.count, load.size, 7, EXS_LittleEndianExplicit, &ids);
        if (files.empty()) {
            std::fprintf(stderr, "could not make the series\n");
            return 1;
        }
        std::vector<fs::path> dirs;
        for (int s = 0; s < load.senders; ++s) dirs.push_back(series / ("part" + std::to_string(s)));
        for (const auto& d : dirs) fs::create_directories(d);
        for (size_t i = 0; i < files.size(); ++i)
            fs::rename(files[i], dirs[i % dirs.size()] / fs::path(files[i]).filename());
        fs::remove(series / "all");

        const fs::path imageDir = server / "Database" / ids.study / ids.series / "Image.dir";
        const fs::path box = tmp / "box", dest = tmp / "dest";
        Figures& fig = results[load.name];
        for (int r = 0; r < rounds; ++r) {
            for (int step = 0; step < 2; ++step) {
                const bool ours = (step + r) % 2 == 0;  // each round starts with another side
                for (const fs::path& d : {box, dest}) {
                    fs::remove_all(d);
                    fs::create_directories(d);
                }
                fs::remove_all(server / "Database");
                fs::remove(server / "AutoRoute.ini");
                fs::remove(server / "ServerLog.log");
                std::unique_ptr<DcmtkPeer> node;
                if (load.route) {
                    node = std::make_unique<DcmtkPeer>(
                        std::vector<std::string>{"storescp", "-od", dest.string(), "-aet", "DEST", "{port}"});
                    if (!node->running()) return NotStarted("storescp (the node routed to)", *node);
                }
                const size_t want = size_t(load.count);
                bool ok = false;
                if (ours) {
                    if (load.route) {
                        std::ofstream ini(server / "AutoRoute.ini", std::ios::binary);
                        ini << "ExportAET1=DEST\r\nExportIP1=127.0.0.1\r\nExportPort1=" << node->port()
                            << "\r\nExportFilterTag1=0008,0060\r\nExportFilterValue1=CT\r\n";
                    }
                    DcmtkPeer srv({(server / "ZelkServer").string(), "+x=", "-dw", "-od", box.string(), "-aet", "ZELK",
                                   "{port}"});
                    if (!srv.running() || !Answers(srv.port(), "ZELK")) return NotStarted("ZelkServer", srv, server);
                    const auto t0 = Clock::now();
                    ok = send(load, srv.port(), "ZELK", dirs);
                    fig.oursSend.push_back(seconds(Clock::now() - t0));
                    ok = ok && waitUntil(t0, [&] { return indexLines(imageDir) >= want; }) &&
                         (!load.route || waitUntil(t0, [&] { return filesBelow(dest) >= want; }));
                    fig.ours.push_back(seconds(Clock::now() - t0));
                    fig.oursCpu.push_back(bench::processTreeCpuSeconds(srv.pid()));
                    srv.stop();
                    ok = ok && filesBelow(box / ids.study / ids.series) == want && indexLines(imageDir) == want &&
                         (!load.route || filesBelow(dest) == want) && !fs::exists(server / "ServerLog.log");
                } else {
                    std::vector<std::string> argv{"storescp"};
                    if (load.senders > 1 || load.onePerAssociation) argv.push_back("--fork");
                    argv.insert(argv.end(), {"-od", box.string(), "-aet", "PLAIN", "{port}"});
                    DcmtkPeer srv(argv);
                    if (!srv.running() || !Answers(srv.port(), "PLAIN")) return NotStarted("storescp", srv);
                    const auto t0 = Clock::now();
                    ok = send(load, srv.port(), "PLAIN", dirs);
                    if (ok && load.route) {
                        const auto t1 = Clock::now();
                        ok = sendAll(node->port(), "DEST", {box}) && waitUntil(t0, [&] { return filesBelow(dest) >= want; });
                        fig.forward.push_back(seconds(Clock::now() - t1));
                    }
                    fig.plain.push_back(seconds(Clock::now() - t0));
                    fig.plainCpu.push_back(bench::processTreeCpuSeconds(srv.pid()));
                    srv.stop();
                    ok = ok && filesBelow(box) == want && (!load.route || filesBelow(dest) == want);
                }
                if (!ok) {
                    std::fprintf(stderr,
                                 "%s: a round of the %s side failed or its output was incomplete (%zu files received, "
                                 "%zu listed, %zu routed)\n",
                                 load.name.c_str(), ours ? "registration" : "plain", filesBelow(box), indexLines(imageDir),
                                 filesBelow(dest));
                    return 1;
                }
            }
        }
        fs::remove_all(series);
        const double o = bench::median(fig.ours), p = bench::median(fig.plain);
        std::printf("%-11s %5d images %3dx%-3d %d sender(s)%s, %d rounds: ours %.2f s (%.2f-%.2f), plain %.2f s "
                    "(%.2f-%.2f), %.0f vs %.0f images/s, ratio %.2f\n",
                    load.name.c_str(), load.count, load.size, load.size, load.senders, load.route ? " + route" : "",
                    rounds, o, *std::min_element(fig.ours.begin(), fig.ours.end()),
                    *std::max_element(fig.ours.begin(), fig.ours.end()), p,
                    *std::min_element(fig.plain.begin(), fig.plain.end()),
                    *std::max_element(fig.plain.begin(), fig.plain.end()), load.count / o, load.count / p, p / o);
        std::printf("            of our time, until the senders ended: %.2f s (%.2f-%.2f)\n", bench::median(fig.oursSend),
                    *std::min_element(fig.oursSend.begin(), fig.oursSend.end()),
                    *std::max_element(fig.oursSend.begin(), fig.oursSend.end()));
        // The receiving server's processor time (the plain side without the forwarding): steadier
        // than wall time on a loaded machine.
        const double oc = bench::median(fig.oursCpu), pc = bench::median(fig.plainCpu);
        std::printf("            receiving server CPU: ours %.2f s (%.3f ms per object), plain %.2f s (%.3f ms), "
                    "plain/ours %.2f\n",
                    oc, 1000 * oc / load.count, pc, 1000 * pc / load.count, oc > 0 ? pc / oc : 0);
        if (!fig.forward.empty())
            std::printf("            of the plain time, forwarding to the node in one association: %.2f s (%.2f-%.2f)\n",
                        bench::median(fig.forward), *std::min_element(fig.forward.begin(), fig.forward.end()),
                        *std::max_element(fig.forward.begin(), fig.forward.end()));
        std::fflush(stdout);
    }
    for (const auto& [name, count] : kUnfiledLoads) {
        if (argc > 2 && std::find(argv + 2, argv + argc, name) == argv + argc) continue;
        const fs::path made = tmp / ("unfiled-" + name);
        bench::CtSeriesIds ids;
        const auto files = bench::makeCtSeries(made / "images", count, 64, 11, EXS_LittleEndianExplicit, &ids);
        if (files.empty() || !withoutPixelData(files, made / "nopixels")) {
            std::fprintf(stderr, "could not make the objects\n");
            return 1;
        }
        const fs::path imageDir = server / "Database" / ids.study / ids.series / "Image.dir";
        const fs::path box = tmp / "box", db = server / "Database";
        const size_t want = size_t(count);
        std::vector<double> images, unfiled, imagesCpu, unfiledCpu;
        for (int r = 0; r < rounds; ++r) {
            for (int step = 0; step < 2; ++step) {
                const bool nopix = (step + r) % 2 == 0;  // each round starts with another side
                fs::remove_all(box);
                fs::create_directories(box);
                fs::remove_all(db);
                fs::remove(server / "ServerLog.log");
                DcmtkPeer srv({(server / "ZelkServer").string(), "+x=", "-dw", "-od", box.string(), "-aet", "ZELK",
                               "{port}"});
                if (!srv.running()) return NotStarted("ZelkServer", srv, server);
                const auto t0 = Clock::now();
                bool ok = sendAll(srv.port(), "ZELK", {made / (nopix ? "nopixels" : "images")});
                ok = ok && waitUntil(t0, [&] {
                         return (nopix ? varkon::zelk::ReadUnfiledObjects(db.string()).size() : indexLines(imageDir)) >=
                                want;
                     });
                (nopix ? unfiled : images).push_back(seconds(Clock::now() - t0));
                (nopix ? unfiledCpu : imagesCpu).push_back(bench::processTreeCpuSeconds(srv.pid()));
                srv.stop();
                // Every object once: each listed file is one of the box root's, none filed.
                if (nopix) {
                    const auto listed = varkon::zelk::ReadUnfiledObjects(db.string());
                    std::set<std::string> distinct(listed.begin(), listed.end());
                    ok = ok && listed.size() == want && distinct.size() == want && filesBelow(box) == want &&
                         !fs::exists(imageDir);
                    for (const auto& f : listed) ok = ok && fs::path(f).parent_path() == box;
                } else {
                    ok = ok && filesBelow(box / ids.study / ids.series) == want && indexLines(imageDir) == want;
                }
                if (!ok) {
                    std::fprintf(stderr, "%s: a round of the %s side failed or its output was incomplete\n",
                                 name.c_str(), nopix ? "unfiled" : "image");
                    return 1;
                }
            }
        }
        fs::remove_all(made);
        const double u = bench::median(unfiled), i = bench::median(images);
        std::printf("%-11s %5d objects without pixel data vs %d small images, %d rounds: unfiled %.2f s (%.2f-%.2f), "
                    "images %.2f s (%.2f-%.2f), %.3f vs %.3f ms per object, ratio %.2f\n",
                    name.c_str(), count, count, rounds, u, *std::min_element(unfiled.begin(), unfiled.end()),
                    *std::max_element(unfiled.begin(), unfiled.end()), i,
                    *std::min_element(images.begin(), images.end()), *std::max_element(images.begin(), images.end()),
                    1000 * u / count, 1000 * i / count, i / u);
        std::printf("            receiving server CPU: unfiled %.2f s, images %.2f s\n", bench::median(unfiledCpu),
                    bench::median(imagesCpu));
        std::fflush(stdout);
    }
    double load1 = 0, load5 = 0, load15 = 0;
    if (std::ifstream la("/proc/loadavg"); la >> load1 >> load5 >> load15)
        std::printf("load average at the end: %.2f %.2f %.2f; %u processors\n", load1, load5, load15,
                    std::thread::hardware_concurrency());
    std::printf("ratio = plain time / our time (our throughput as a share of plain storescp's); for the unfiled "
                "loads, image time / unfiled time\n");
    return 0;
}
