// The retrieve job against DCMTK doing the same retrieve: DcmSCU in this process (a series query,
// Study Root C-FIND at series level, and a study-level C-MOVE with the same keys) and the movescu
// tool (the study-level C-MOVE alone), from dcmqrscp into the project's store server
// (ZelkServer, registering every object into the index), timed until the last object is listed
// in the index. The job is set up as the study browser's open of a remote study sets it up with
// the default settings (series query first, one move per series), so this is also the open of a
// remote study up to the point where every object is in the index. Two sets: CT images of
// 512 x 512 16-bit, and many small objects where the client's own cost per object shows. Each
// arm gets a freshly started store server and dcmqrscp (untimed); the order of the three arms
// rotates by round, at least 5 rounds, medians reported; what arrived is checked outside the
// timed part.
//
//   bench_netjob_retrieve [ct_images=500] [small_objects=2000] [rounds=5]
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/scu.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "bench/common/ct_series.h"
#include "bench/common/report.h"
#include "index/index_files.h"
#include "core/netjobs/net_job.h"
#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace fs = std::filesystem;
using namespace varkon::core;
using Clock = std::chrono::steady_clock;
using varkon::testing::filesBelow;

namespace {

struct Set {
    const char* what;
    int count;
    bench::CtSeriesIds ids;
};

size_t indexLines(const fs::path& imageDir) {
    std::vector<std::string> lines;
    return ReadIndexFile(imageDir, lines) == ReadResult::Ok ? lines.size() : 0;
}

// Waits until the index lists `count` objects; false after 5 minutes.
bool waitFiled(const fs::path& imageDir, size_t count, Clock::time_point t0) {
    while (indexLines(imageDir) < count) {
        if (Clock::now() - t0 > std::chrono::minutes(5)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool ourRetrieve(uint16_t qrPort, const std::string& studyUid) {
    auto job = std::make_shared<TdcmNetThrdClass>();
    job->JobKind = kJobRetrieve;
    job->CallingAET = "BENCHSCU";
    job->CalledAET = "QRSCP";
    job->MoveDestinationAET = "ZELK";
    job->Host = "127.0.0.1";
    job->Port = std::to_string(qrPort);
    job->MoveBySeries = true;  // the browser's default (DicomMoveOnSeriesLevel)
    TStudyInfo st;
    st.StudyInstanceUID = studyUid;
    st.Selection = kSelectStudy;
    st.RemoteAET = "QRSCP";
    st.RemoteHost = "127.0.0.1";
    st.RemotePort = job->Port;
    job->Studies->assign({st});
    job->Start();
    job->WaitFor();
    return job->Success;
}

// An identifier holding the level and the keys of a Study Root query or move at that level, all
// empty but the study (the same keys the job's library sends).
void levelKeys(DcmDataset& ds, const char* level, const std::string& studyUid) {
    ds.putAndInsertString(DCM_QueryRetrieveLevel, level);
    if (std::string(level) == "SERIES") {
        for (const DcmTagKey& k : {DCM_SeriesDate, DCM_SeriesTime, DCM_Modality, DCM_SeriesDescription,
                                   DCM_BodyPartExamined, DCM_ProtocolName, DCM_PatientPosition, DCM_SeriesInstanceUID,
                                   DCM_SeriesNumber})
            ds.insertEmptyElement(k);
    } else {
        for (const DcmTagKey& k : {DCM_StudyDate, DCM_StudyTime, DCM_AccessionNumber, DCM_ModalitiesInStudy,
                                   DCM_InstitutionName, DCM_ReferringPhysicianName, DCM_StudyDescription,
                                   DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex,
                                   DCM_PatientAge, DCM_StudyID})
            ds.insertEmptyElement(k);
    }
    ds.putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
}

// One association per request, as the job's library opens them.
bool dcmtkRequest(uint16_t qrPort, const char* sopClass, const std::function<bool(DcmSCU&, T_ASC_PresentationContextID)>& run) {
    DcmSCU scu;
    scu.setAETitle("BENCHSCU");
    scu.setPeerAETitle("QRSCP");
    scu.setPeerHostName("127.0.0.1");
    scu.setPeerPort(qrPort);
    scu.setVerbosePCMode(OFFalse);
    OFList<OFString> ts;
    ts.push_back(UID_LittleEndianExplicitTransferSyntax);
    ts.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(sopClass, ts);
    if (scu.initNetwork().bad() || scu.negotiateAssociation().bad()) return false;
    const T_ASC_PresentationContextID id = scu.findPresentationContextID(sopClass, "");
    const bool ok = id != 0 && run(scu, id);
    scu.releaseAssociation();
    return ok;
}

bool dcmtkRetrieve(uint16_t qrPort, const std::string& studyUid) {
    const bool found = dcmtkRequest(qrPort, UID_FINDStudyRootQueryRetrieveInformationModel, [&](DcmSCU& scu, T_ASC_PresentationContextID id) {
        DcmDataset req;
        levelKeys(req, "SERIES", studyUid);
        OFList<QRResponse*> responses;
        const bool ok = scu.sendFINDRequest(id, &req, &responses).good();
        size_t series = 0;
        for (QRResponse* r : responses) {
            series += r->m_dataset != nullptr;
            delete r;
        }
        return ok && series > 0;
    });
    if (!found) return false;
    return dcmtkRequest(qrPort, UID_MOVEStudyRootQueryRetrieveInformationModel, [&](DcmSCU& scu, T_ASC_PresentationContextID id) {
        DcmDataset req;
        levelKeys(req, "STUDY", studyUid);
        OFList<RetrieveResponse*> responses;
        const OFCondition c = scu.sendMOVERequest(id, "ZELK", &req, &responses);
        bool ok = c.good() && !responses.empty();
        for (RetrieveResponse* r : responses) {
            if (r == responses.back()) ok = ok && r->m_status == 0;
            delete r;
        }
        return ok;
    });
}

// The movescu tool: the same study-level C-MOVE to the store server, Study Root.
bool movescuRetrieve(uint16_t qrPort, const std::string& studyUid) {
    const auto r = varkon::platform::runProcess(
        {"movescu", "-S", "-aet", "BENCHSCU", "-aec", "QRSCP", "-aem", "ZELK", "-k", "0008,0052=STUDY", "-k",
         "0020,000D=" + studyUid, "127.0.0.1", std::to_string(qrPort)},
        std::chrono::minutes(10));
    return r.exitCode == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int ctImages = argc > 1 ? std::atoi(argv[1]) : 500;
    const int smallObjects = argc > 2 ? std::atoi(argv[2]) : 2000;
    const int rounds = argc > 3 ? std::max(5, std::atoi(argv[3])) : 5;
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    SetLibraryFolder(varkon::testing::binaryDir().string() + "/dist/");
    varkon::testing::TempDir work("bench-netjob");
    std::vector<Set> sets{{"CT images 512x512x16", ctImages, {}}, {"small objects 64x64x16", smallObjects, {}}};
    std::vector<std::string> files;
    for (size_t i = 0; i < sets.size(); ++i) {
        auto made = bench::makeCtSeries(work / ("src" + std::to_string(i)), sets[i].count, i == 0 ? 512 : 64,
                                        static_cast<unsigned>(7 + i), EXS_LittleEndianExplicit, &sets[i].ids);
        if (made.empty()) return std::fprintf(stderr, "could not make the objects\n"), 1;
        files.insert(files.end(), made.begin(), made.end());
    }

    // The store server in its program folder, as the installer lays it out.
    const fs::path server = work / "prog" / "Varkon-Server";
    fs::create_directories(server);
    for (const char* f : {ZELK_SERVER_EXE, ZELK_REGISTER_EXE, DORRIT_LIBRARY}) fs::copy_file(f, server / fs::path(f).filename());
    fs::copy_file(ZONDRA_LIBRARY, server.parent_path() / "libzondra.so");
    setenv("VARKON_IPC_DIR", (work / "sock").c_str(), 1);  // no workstation listens for notices

    const fs::path db = work / "db";
    fs::create_directories(db);
    auto startArchive = [&](uint16_t destPort) {
        std::ofstream f(work / "qr.cfg");
        f << "NetworkTCPPort  = 104\nMaxPDUSize      = 131072\nMaxAssociations = 16\n\nHostTable BEGIN\n"
          << "us = (BENCHSCU, 127.0.0.1, 104)\nzelk = (ZELK, 127.0.0.1, " << destPort << ")\n"
          << "HostTable END\n\nVendorTable BEGIN\nVendorTable END\n\nAETable BEGIN\n"
          << "QRSCP " << db.string() << " RW (10000, 4096mb) ANY\nAETable END\n";
        f.close();
        return std::make_unique<varkon::testing::DcmtkPeer>(
            std::vector<std::string>{"dcmqrscp", "-c", (work / "qr.cfg").string(), "{port}"}, work.str());
    };
    {
        auto qr = startArchive(1);
        if (!qr->running()) return std::fprintf(stderr, "dcmqrscp did not start\n"), 1;
        std::vector<std::string> fill{"storescu", "-aet", "BENCHSCU", "-aec", "QRSCP", "127.0.0.1", std::to_string(qr->port())};
        fill.insert(fill.end(), files.begin(), files.end());
        if (varkon::platform::runProcess(fill, std::chrono::minutes(20)).exitCode != 0)
            return std::fprintf(stderr, "could not fill the archive\n"), 1;
    }

    for (const Set& set : sets) {
        const fs::path imageDir = server / "Database" / set.ids.study / set.ids.series / "Image.dir";
        const fs::path box = work / "box";
        // Arms: 0 the job, 1 DcmSCU, 2 movescu; per arm the time until filed and until the client returned.
        static const char* const kArm[] = {"job", "DcmSCU", "movescu"};
        std::vector<double> filedS[3], clientS[3];
        for (int r = 0; r < rounds; ++r) {
            for (int k = 0; k < 3; ++k) {
                const int arm = (r + k) % 3;
                fs::remove_all(box);
                fs::remove_all(server / "Database");
                fs::create_directories(box);
                varkon::testing::DcmtkPeer zelk(
                    {(server / "ZelkServer").string(), "+x=", "-dw", "-od", box.string(), "-aet", "ZELK", "{port}"});
                auto qr = startArchive(zelk.port());
                if (!zelk.running() || !qr->running()) return std::fprintf(stderr, "peers did not start\n"), 1;
                const auto t0 = Clock::now();
                bool ok = arm == 0   ? ourRetrieve(qr->port(), set.ids.study)
                          : arm == 1 ? dcmtkRetrieve(qr->port(), set.ids.study)
                                     : movescuRetrieve(qr->port(), set.ids.study);
                clientS[arm].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                ok = ok && waitFiled(imageDir, static_cast<size_t>(set.count), t0);
                const double s = std::chrono::duration<double>(Clock::now() - t0).count();
                qr->stop();
                zelk.stop();
                const size_t filed = indexLines(imageDir), received = filesBelow(box / set.ids.study / set.ids.series);
                if (!ok || filed != static_cast<size_t>(set.count) || received != static_cast<size_t>(set.count))
                    return std::fprintf(stderr, "%s, %s: failed or incomplete (%zu filed, %zu received of %d)\n",
                                        set.what, kArm[arm], filed, received, set.count), 1;
                filedS[arm].push_back(s);
            }
        }
        std::printf("retrieve of %d %s, dcmqrscp -> ZelkServer (filed into the index), %d rounds, rotating; load %s\n",
                    set.count, set.what, rounds, bench::loadAverage().c_str());
        const char* const kWhat[] = {"retrieve job (series query + series moves)", "DcmSCU (C-FIND series + C-MOVE study)",
                                     "movescu (C-MOVE study)"};
        for (int a = 0; a < 3; ++a) {
            const bench::Spread sp = bench::spread(filedS[a]);
            std::printf("  %-44s median %.3f s (%.3f .. %.3f); client returned %.3f s\n", kWhat[a], sp.median, sp.lo,
                        sp.hi, bench::median(clientS[a]));
        }
        const double job = bench::median(filedS[0]);
        std::printf("  job / DcmSCU %.2f, job / movescu %.2f (below 1: the job is faster)\n", job / bench::median(filedS[1]),
                    job / bench::median(filedS[2]));
        std::vector<double> per;
        for (int r = 0; r < rounds; ++r) per.push_back(filedS[0][size_t(r)] / filedS[2][size_t(r)]);
        const bench::Spread pr = bench::spread(per);
        std::printf("  job / movescu per round: %.2f .. %.2f\n", pr.lo, pr.hi);
    }
    return 0;
}
