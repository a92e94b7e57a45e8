/*
 * Makes DICOM test data and network peers for service tests, mostly by driving the DCMTK command
 * line tools. Objects and worklist entries are composed as dump text, which dump2dcm turns into
 * files. QrArchive starts a dcmqrscp and fills it with such objects; findscu answers come back
 * through dcmdump as maps from tag to trimmed text. AcceptThenReset is a socket server on its own
 * thread that answers an association request and then resets the connection. Failed runs of
 * dump2dcm, storescu and findscu are recorded as non-fatal GoogleTest failures, so the test goes
 * on after them.
 */
#include "zondra/tests/services/fixtures.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace zsvc_test {

using varkon::platform::runProcess;
using namespace std::chrono_literals;

// The dump text goes into a file beside the target, named out plus ".dump", and is removed after
// the run whether or not it worked. The options in extra come before the two file names.
bool Dump2Dcm(const std::string& dumpText, const fs::path& out, const std::vector<std::string>& extra) {
    fs::path dump = out;
    dump += ".dump";
    {
        // The inner scope closes the stream, so the whole text is on disk before dump2dcm reads
        // it.
        std::ofstream f(dump, std::ios::binary);
        f << dumpText;
    }
    // +l: pixel data lines are long.
    std::vector<std::string> argv{"dump2dcm", "+l", "10000000"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(dump.string());
    argv.push_back(out.string());
    auto r = runProcess(argv, 30s);
    fs::remove(dump);
    if (r.exitCode != 0 || !fs::exists(out)) {
        ADD_FAILURE() << "dump2dcm failed: " << r.err << r.out;
        return false;
    }
    return true;
}

// Gives six objects: one study with series of three and one images, and a second study with one
// series of two. Tests can count on these numbers, since QrArchive stores exactly this list.
std::vector<TestObject> ArchiveObjects() {
    const std::string root = "1.2.826.0.1.3680043.9.7777.";
    std::vector<TestObject> v;
    auto add = [&](const std::string& pn, const std::string& pid, const std::string& study,
                   const std::string& sid, const std::string& date, const std::string& acc,
                   const std::string& desc, const std::string& series, const std::string& sno,
                   const std::string& mod, const std::string& sdesc, int images) {
        // Instance UIDs extend the series UID, so series 11.1 gets instances ending in 11.1.1,
        // 11.1.2 and 11.1.3.
        for (int i = 1; i <= images; ++i) {
            v.push_back({pn, pid, root + study, sid, date, acc, desc, root + series, sno, mod,
                         sdesc, root + series + "." + std::to_string(i), std::to_string(i)});
        }
    };
    // Study UID of odd length, Study ID of odd length ("STA").
    add("Doe^John", "PID001", "11", "STA", "20240102", "ACC001", "Head", "11.1", "1", "CT", "Axial", 3);
    add("Doe^John", "PID001", "11", "STA", "20240102", "ACC001", "Head", "11.2", "2", "CT", "Scout", 1);
    // Here both are even: the root has 27 characters, so the study UID has 28, and the Study ID
    // has 4. The archive thus holds padded and unpadded values.
    add("Roe^Jane", "PID002", "2", "STB2", "20240305", "ACC002", "Knee", "2.1", "1", "MR", "T1", 2);
    return v;
}

bool WriteObject(const TestObject& o, const fs::path& file, const std::string& xferOption, int rows,
                 int cols) {
    std::ostringstream d;
    const bool mr = o.modality == "MR";
    d << "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n";
    // The equals sign makes dump2dcm look the UID up by name. Any modality other than MR is
    // written as CT.
    d << "(0008,0016) UI " << (mr ? "=MRImageStorage" : "=CTImageStorage") << "\n";
    d << "(0008,0018) UI [" << o.sopUid << "]\n";
    d << "(0008,0020) DA [" << o.studyDate << "]\n";
    d << "(0008,0030) TM [101010]\n";
    d << "(0008,0050) SH [" << o.accession << "]\n";
    d << "(0008,0060) CS [" << o.modality << "]\n";
    d << "(0008,0090) PN [Ref^Doc]\n";
    d << "(0008,1030) LO [" << o.studyDesc << "]\n";
    d << "(0008,103e) LO [" << o.seriesDesc << "]\n";
    d << "(0010,0010) PN [" << o.patientName << "]\n";
    d << "(0010,0020) LO [" << o.patientId << "]\n";
    d << "(0010,0030) DA [19700101]\n";
    d << "(0010,0040) CS [M]\n";
    d << "(0020,000d) UI [" << o.studyUid << "]\n";
    d << "(0020,000e) UI [" << o.seriesUid << "]\n";
    d << "(0020,0010) SH [" << o.studyId << "]\n";
    d << "(0020,0011) IS [" << o.seriesNumber << "]\n";
    d << "(0020,0013) IS [" << o.instanceNumber << "]\n";
    d << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n";
    d << "(0028,0010) US " << rows << "\n(0028,0011) US " << cols << "\n";
    d << "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n";
    d << "(7fe0,0010) OW ";
    for (int i = 0; i < rows * cols; ++i) {
        char buf[8];
        // The mask keeps samples within the 12 stored bits declared above. The instance number
        // shifts the pattern so that images differ: pixel 3 of instance 2 is 3 * 37 + 2 * 101 =
        // 313, written as 0139.
        std::snprintf(buf, sizeof buf, "%04x", (i * 37 + std::stoi(o.instanceNumber) * 101) & 0x0fff);
        d << (i ? "\\" : "") << buf;
    }
    d << "\n";
    return Dump2Dcm(d.str(), file, {xferOption});
}

// Each step needs the one before: write the config, start the server, make the files, send them.
// Any failure returns early, and ok_ is set only after storescu has exited with 0.
QrArchive::QrArchive(uint16_t moveDestPort) {
    fs::path db = dir_ / "db";
    fs::create_directories(db);
    fs::path cfg = dir_ / "qr.cfg";
    {
        std::ofstream f(cfg);
        // The host table maps application titles to addresses. The movedest entry is how dcmqrscp
        // finds the port to which a C-MOVE for that title must connect.
        f << "NetworkTCPPort  = 104\nMaxPDUSize      = 16384\nMaxAssociations = 16\n\n"
          << "HostTable BEGIN\n"
          << "varkonscu = (" << kOurAE << ", 127.0.0.1, 104)\n"
          << "movedest  = (" << kMoveDestAE << ", 127.0.0.1, " << moveDestPort << ")\n"
          << "HostTable END\n\nVendorTable BEGIN\nVendorTable END\n\n"
          << "AETable BEGIN\n"
          << kArchiveAE << "  " << db.string() << "  RW  (200, 1024mb)  ANY\n"
          << "AETable END\n";
    }
    // One process per association: the single-process mode of this dcmqrscp build crashes
    // after the first release.
    peer_ = std::make_unique<varkon::testing::DcmtkPeer>(
        std::vector<std::string>{"dcmqrscp", "-c", cfg.string(), "{port}"}, dir_.str());
    if (!peer_->running()) {
        ADD_FAILURE() << "dcmqrscp did not start: " << peer_->output();
        return;
    }
    fs::path in = dir_ / "in";
    fs::create_directories(in);
    // The files go to the port the peer reports, not to the 104 written in the config.
    std::vector<std::string> argv{"storescu", "-aet", "FILLER", "-aec", kArchiveAE, "127.0.0.1",
                                  std::to_string(peer_->port())};
    int n = 0;
    for (const auto& o : ArchiveObjects()) {
        fs::path f = in / ("obj" + std::to_string(++n) + ".dcm");
        if (!WriteObject(o, f)) return;
        argv.push_back(f.string());
    }
    auto r = runProcess(argv, 60s);
    if (r.exitCode != 0) {
        ADD_FAILURE() << "storescu could not fill the archive: " << r.err;
        return;
    }
    ok_ = true;
}

// Strips DICOM padding, spaces and nulls, from both ends and leaves inner ones alone. A string of
// padding alone becomes empty.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
    return s.substr(b, e - b);
}

// Parses dcmdump output by column: in "(0010,0020) LO [PID001]" the tag is the nine characters
// from column 1 and the value starts at column 15. Output without a data set header gives an empty
// map.
Attributes ReadAttributes(const fs::path& file) {
    Attributes a;
    // +L: long values in full; -Un: UIDs as numbers; +E would leave the meta header in: skip it.
    auto r = runProcess({"dcmdump", "-q", "+L", "-Un", file.string()}, 30s);
    std::istringstream in(r.out);
    std::string line;
    bool inDataSet = false;
    while (std::getline(in, line)) {
        if (line.rfind("# Dicom-Data-Set", 0) == 0) inDataSet = true;
        // Elements inside sequence items are indented, so the test for a leading parenthesis keeps
        // them out and they cannot overwrite a top-level tag.
        if (!inDataSet || line.size() < 15 || line[0] != '(') continue;
        std::string tag = line.substr(1, 9);
        std::string rest = line.substr(15);
        std::string value;
        if (!rest.empty() && rest[0] == '[') {
            // Searching from the right keeps a closing bracket that is part of the value. For
            // "[PID001]" end is 7, so 6 characters are taken.
            size_t end = rest.rfind(']');
            value = rest.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        } else if (rest.rfind("(no value", 0) == 0) {
            value.clear();
        } else {
            // Values without brackets, such as numbers, end at the first space, before the padding
            // and the trailing comment.
            value = rest.substr(0, rest.find(' '));
        }
        a[tag] = Trim(value);
    }
    return a;
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> v;
    std::error_code ec;
    // With the error code overload a missing directory gives an empty result instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.is_regular_file()) v.push_back(e.path());
    }
    // Directory order is unspecified; sorting makes results repeatable. The order is textual, so
    // obj10 comes before obj2.
    std::sort(v.begin(), v.end());
    return v;
}

// With -X findscu writes each response to a file, so it runs with a fresh temporary directory and
// every file found there becomes one result. No match gives an empty vector.
std::vector<Attributes> FindscuStudyRoot(uint16_t port, const std::vector<std::string>& keys) {
    varkon::testing::TempDir out("zsvc-findscu");
    std::vector<std::string> argv{"findscu", "-S", "-X", "-aet", kOurAE, "-aec", kArchiveAE};
    for (const auto& k : keys) {
        argv.push_back("-k");
        argv.push_back(k);
    }
    argv.push_back("127.0.0.1");
    argv.push_back(std::to_string(port));
    auto r = runProcess(argv, 60s, {}, {}, out.str());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Attributes> v;
    for (const auto& f : FilesIn(out.path())) v.push_back(ReadAttributes(f));
    return v;
}

bool WriteWorklistFile(const WorklistEntry& w, const fs::path& file, bool undefinedLength) {
    std::ostringstream d;
    d << "(0008,0005) CS [" << w.charset << "]\n";
    d << "(0008,0050) SH [" << w.accession << "]\n";
    d << "(0010,0010) PN [" << w.patientName << "]\n";
    d << "(0010,0020) LO [" << w.patientId << "]\n";
    d << "(0010,0030) DA [19800214]\n";
    d << "(0010,0040) CS [F]\n";
    d << "(0020,000d) UI [" << w.studyUid << "]\n";
    d << "(0032,1032) PN [Req^Phys]\n";
    d << "(0032,1060) LO [Requested Proc]\n";
    // The sequence holds a single item with the scheduled step; the two delimiters below close
    // first the item, then the sequence.
    d << "(0040,0100) SQ\n";
    d << "  (fffe,e000) na\n";
    d << "    (0008,0060) CS [" << w.modality << "]\n";
    d << "    (0040,0001) AE [STATION1]\n";
    d << "    (0040,0002) DA [" << w.spsStartDate << "]\n";
    d << "    (0040,0003) TM [" << w.spsStartTime << "]\n";
    d << "    (0040,0006) PN [" << w.performingPhysician << "]\n";
    d << "    (0040,0007) LO [" << w.spsDescription << "]\n";
    d << "    (0040,0009) SH [" << w.spsId << "]\n";
    d << "    (0040,0010) SH [" << w.stationName << "]\n";
    d << "    (0040,0011) SH [Room 1]\n";
    d << "  (fffe,e00d)\n";
    d << "(fffe,e0dd)\n";
    d << "(0040,1001) SH [RP" << w.spsId << "]\n";
    d << "(0040,1003) SH [HIGH]\n";
    // "-e" writes sequences and items with undefined length, "+e" with explicit lengths, so a
    // reader can be tested on both encodings.
    return Dump2Dcm(d.str(), file, {undefinedLength ? "-e" : "+e", "+te"});
}

}  // namespace zsvc_test

namespace zsvc_test {

namespace {

// A TCP read may return fewer bytes than asked for, so this loops until n bytes are in. End of
// stream or an error before that gives false.
bool ReadAllFrom(int c, uint8_t* p, size_t n) {
    while (n) {
        ssize_t r = ::read(c, p, n);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// High byte first, as DICOM PDUs want: 300 becomes 01 2c.
void Put16(std::vector<uint8_t>& v, size_t n) {
    v.push_back(uint8_t(n >> 8));
    v.push_back(uint8_t(n));
}

// An A-ASSOCIATE-AC for the request: its titles, context 1 accepted with implicit VR little endian.
std::vector<uint8_t> AcceptPdu(const std::vector<uint8_t>& rq) {
    // The caller must pass at least 68 bytes; Serve() checks this.
    std::vector<uint8_t> body(rq.begin(), rq.begin() + 68);  // version, titles, reserved
    const std::string app = "1.2.840.10008.3.1.1.1", ts = "1.2.840.10008.1.2";
    body.push_back(0x10), body.push_back(0), Put16(body, app.size());
    body.insert(body.end(), app.begin(), app.end());
    // The length covers four bytes of context id, result and reserved fields, the four-byte header
    // of the sub-item and its 17 characters: 25.
    body.push_back(0x21), body.push_back(0), Put16(body, 8 + ts.size());
    body.push_back(1), body.push_back(0), body.push_back(0), body.push_back(0);
    body.push_back(0x40), body.push_back(0), Put16(body, ts.size());
    body.insert(body.end(), ts.begin(), ts.end());
    body.push_back(0x50), body.push_back(0), Put16(body, 8);
    body.push_back(0x51), body.push_back(0), Put16(body, 4);
    // Maximum PDU length 0x4000, that is 16384 bytes.
    body.push_back(0), body.push_back(0), body.push_back(0x40), body.push_back(0);
    std::vector<uint8_t> pdu{0x02, 0};
    // Four bytes, high first, counting only what follows the six-byte header: 68 + 25 + 29 + 12 =
    // 134 gives 00 00 00 86.
    for (int s = 24; s >= 0; s -= 8) pdu.push_back(uint8_t(body.size() >> s));
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

}  // namespace

// Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
// back. Listening starts before the thread does, so a client may connect as soon as the
// constructor returns.
AcceptThenReset::AcceptThenReset() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] { Serve(); });
}

AcceptThenReset::~AcceptThenReset() {
    // Set before the socket goes down, so that Serve() leaves its loop; the join comes last
    // because the thread uses this object's members.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
}

// Handles one client at a time. Anything other than a complete association request is reset
// without an answer.
void AcceptThenReset::Serve() {
    while (!stop_) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        uint8_t head[6];
        if (ReadAllFrom(c, head, 6) && head[0] == 0x01) {
            uint32_t len = (uint32_t(head[2]) << 24) | (uint32_t(head[3]) << 16) | (uint32_t(head[4]) << 8) | head[5];
            std::vector<uint8_t> rq(len);
            if (ReadAllFrom(c, rq.data(), len) && len >= 68) {
                std::vector<uint8_t> ac = AcceptPdu(rq);
                (void)!::write(c, ac.data(), ac.size());
            }
        }
        linger l{1, 0};  // reset, not an orderly close
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(c);
    }
}

}  // namespace zsvc_test
