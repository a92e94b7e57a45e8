// A retrieve job of a 500-image CT study from dcmqrscp into storescp against DCMTK's movescu
// doing the same study-level move: the same archive, the same destination, one move per round,
// alternating which side goes first, at least 5 rounds, medians and the ratio reported. Our side
// includes the job's series query and the thread; movescu is a whole process (the form in which
// a workstation would run it). What arrived is checked outside the timed part.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>

#include "bench/common/ct_series.h"
#include "core/netjobs/net_job.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon::core;
using Clock = std::chrono::steady_clock;

namespace {

size_t CountAndClear(const fs::path& dir) {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) ++n;
    for (auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int images = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    SetLibraryFolder(varkon::testing::binaryDir().string() + "/dist/");
    varkon::testing::TempDir work("bench-netjob");
    auto files = bench::makeCtSeries(work / "src", images);
    if (files.empty()) return std::fprintf(stderr, "could not make the series\n"), 1;
    std::string studyUid;
    {
        DcmFileFormat ff;
        OFString v;
        if (ff.loadFile(files[0].c_str()).bad() || ff.getDataset()->findAndGetOFString(DCM_StudyInstanceUID, v).bad())
            return 1;
        studyUid = v.c_str();
    }

    fs::path got = work / "got";
    fs::create_directories(got);
    varkon::testing::DcmtkPeer dest({"storescp", "-od", got.string(), "{port}"}, {}, {"TCP_NODELAY=1"});
    fs::path db = work / "db";
    fs::create_directories(db);
    {
        std::ofstream f(work / "qr.cfg");
        f << "NetworkTCPPort  = 104\nMaxPDUSize      = 131072\nMaxAssociations = 16\n\nHostTable BEGIN\n"
          << "us = (BENCHSCU, 127.0.0.1, 104)\nmovedest = (MOVEDEST, 127.0.0.1, " << dest.port() << ")\n"
          << "HostTable END\n\nVendorTable BEGIN\nVendorTable END\n\nAETable BEGIN\n"
          << "QRSCP " << db.string() << " RW (1000, 2048mb) ANY\nAETable END\n";
    }
    varkon::testing::DcmtkPeer qr({"dcmqrscp", "-c", (work / "qr.cfg").string(), "{port}"}, work.str(), {"TCP_NODELAY=1"});
    if (!dest.running() || !qr.running()) return std::fprintf(stderr, "peers did not start\n"), 1;
    std::vector<std::string> fill{"storescu", "-aet", "BENCHSCU", "-aec", "QRSCP", "127.0.0.1", std::to_string(qr.port())};
    fill.insert(fill.end(), files.begin(), files.end());
    if (varkon::platform::runProcess(fill, std::chrono::minutes(10), {}, {"TCP_NODELAY=1"}).exitCode != 0)
        return std::fprintf(stderr, "could not fill the archive\n"), 1;

    auto ours = [&]() -> double {
        auto job = std::make_shared<TdcmNetThrdClass>();
        job->JobKind = kJobRetrieve;
        job->CallingAET = "BENCHSCU";
        job->CalledAET = "QRSCP";
        job->MoveDestinationAET = "MOVEDEST";
        job->Host = "127.0.0.1";
        job->Port = std::to_string(qr.port());
        TStudyInfo st;
        st.StudyInstanceUID = studyUid;
        st.Selection = kSelectStudy;
        st.RemoteAET = "QRSCP";
        st.RemoteHost = "127.0.0.1";
        st.RemotePort = job->Port;
        job->Studies->assign({st});
        auto t0 = Clock::now();
        job->Start();
        job->WaitFor();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        return job->Success ? s : -1;
    };
    auto theirs = [&]() -> double {
        std::vector<std::string> mv{"movescu", "-S", "-aet", "BENCHSCU", "-aec", "QRSCP", "-aem", "MOVEDEST",
                                    "-k", "0008,0052=STUDY", "-k", "0020,000D=" + studyUid, "127.0.0.1",
                                    std::to_string(qr.port())};
        auto t0 = Clock::now();
        auto r = varkon::platform::runProcess(mv, std::chrono::minutes(10), {}, {"TCP_NODELAY=1"});
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        return r.exitCode == 0 ? s : -1;
    };

    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 2; ++k) {
            const bool oursNow = (r + k) % 2 == 0;
            double s = oursNow ? ours() : theirs();
            // storescp writes each file before it answers; the count is checked untimed.
            size_t n = CountAndClear(got);
            if (s < 0 || n != static_cast<size_t>(images))
                return std::fprintf(stderr, "%s: failed or incomplete (%zu of %d)\n", oursNow ? "job" : "movescu", n,
                                    images), 1;
            (oursNow ? a : b).push_back(s);
        }
    }
    const double ma = bench::median(a), mb = bench::median(b);
    std::printf("retrieve of %d CT images (512x512x16) dcmqrscp -> storescp, %d rounds, alternating\n", images, rounds);
    std::printf("retrieve job (series query + study move): median %.3f s\n", ma);
    std::printf("movescu (study move, whole process):      median %.3f s\n", mb);
    std::printf("ratio movescu / job: %.2f (above 1: the job is faster)\n", mb / ma);
    return 0;
}
