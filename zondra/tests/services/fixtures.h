#pragma once
// Test fixtures for the client services: objects made with dump2dcm at test time, a query/
// retrieve archive (dcmqrscp) filled by storescu, a worklist folder for wlmscpfs, and the
// reading of what DCMTK tools wrote (through dcmdump, so that our own reader is not the judge).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

namespace zsvc_test {

namespace fs = std::filesystem;

// Our calling AE title in every test, and the archive's and the move destination's.
inline constexpr const char* kOurAE = "VARKONSCU";
inline constexpr const char* kArchiveAE = "QRSCP";
inline constexpr const char* kMoveDestAE = "MOVEDEST";
inline constexpr const char* kWorklistAE = "WLSCP";

// Runs dump2dcm on the dump text; extra options go before the file names. Fails the test
// (ADD_FAILURE) and gives false when the tool fails.
bool Dump2Dcm(const std::string& dumpText, const fs::path& out,
              const std::vector<std::string>& extra = {});

// One image of the archive's content.
struct TestObject {
    std::string patientName, patientId, studyUid, studyId, studyDate, accession, studyDesc;
    std::string seriesUid, seriesNumber, modality, seriesDesc;
    std::string sopUid, instanceNumber;
};
// Two patients, two studies, three series, six images (UIDs of odd and even length).
std::vector<TestObject> ArchiveObjects();
// Writes one object as a small 16-bit image (explicit VR little endian unless told).
bool WriteObject(const TestObject& o, const fs::path& file, const std::string& xferOption = "+te",
                 int rows = 4, int cols = 4);

// A dcmqrscp archive whose configuration lists our AE title and the move destination (at
// moveDestPort), filled with ArchiveObjects() by storescu.
class QrArchive {
public:
    explicit QrArchive(uint16_t moveDestPort = 1);
    bool ok() const { return ok_; }
    uint16_t port() const { return peer_ ? peer_->port() : 0; }
    std::string output() const { return peer_ ? peer_->output() : std::string(); }

private:
    varkon::testing::TempDir dir_{"zsvc-qr"};
    std::unique_ptr<varkon::testing::DcmtkPeer> peer_;
    bool ok_ = false;
};

// One response identifier as findscu -X wrote it, or one object as storescp received it:
// tag "gggg,eeee" (lower-case hex) -> value text with padding removed.
using Attributes = std::map<std::string, std::string>;
// Every element of the top level of a DICOM file, read through dcmdump.
Attributes ReadAttributes(const fs::path& file);
// The files of a folder, sorted by name.
std::vector<fs::path> FilesIn(const fs::path& dir);

// Runs findscu -S with the keys ("tag=value", e.g. "0010,0020=PID001") and gives its responses.
std::vector<Attributes> FindscuStudyRoot(uint16_t port, const std::vector<std::string>& keys);

// Text trimmed of blanks and zero bytes at both ends.
std::string Trim(const std::string& s);

// A worklist folder for wlmscpfs (-dfp): <root>/WLSCP/ with a lockfile and .wl files.
struct WorklistEntry {
    std::string patientName, patientId, accession, studyUid, modality, spsStartDate, spsStartTime,
        spsId, spsDescription, stationName, performingPhysician;
    std::string charset = "ISO_IR 100";  // the texts above are bytes in this set
};
// Writes one worklist file; undefinedLength selects the sequence form in the file.
bool WriteWorklistFile(const WorklistEntry& w, const fs::path& file, bool undefinedLength);

// A peer that accepts any association with implicit VR little endian on presentation context 1
// and then resets the connection at once: every request sent on it fails.
class AcceptThenReset {
public:
    AcceptThenReset();
    ~AcceptThenReset();
    AcceptThenReset(const AcceptThenReset&) = delete;
    AcceptThenReset& operator=(const AcceptThenReset&) = delete;
    uint16_t port() const { return port_; }

private:
    void Serve();
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zsvc_test
