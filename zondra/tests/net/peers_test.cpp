// The association exports and the accept side against real DCMTK peers on 127.0.0.1, and the
// export table of the shared library.
#include <dlfcn.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <cctype>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "zondra/net/dimse.h"
#include "zondra/files/elements.h"
#include "zondra/files/netlog.h"
#include "zondra/ordinals.h"
#include "zondra/net/pdu_service.h"
#include "zondra/zondra_exports_assoc.h"

using namespace varkon::zondra;
using varkon::testing::DcmtkPeer;
using varkon::testing::TempDir;

namespace {

// The UID of the DICOM Verification SOP class, the abstract syntax a C-ECHO needs. Most tests here
// offer it because an echo carries no data set and needs no files.
const char* kVerification = "1.2.840.10008.1.1";

// Runs one whole echo through the exported functions: create, open, request, response, close,
// delete. It returns true only if opening, writing and reading each gave 1. The null argument
// leaves the choice of transfer syntax to OpenAssoc.
bool echoThroughExports(uint16_t port, const char* called, std::string* why = nullptr) {
    void* a = NewPDU();
    if (!a) return false;
    std::string p = std::to_string(port);
    bool ok = OpenAssoc(a, "127.0.0.1", p.c_str(), "VARKON", called, kVerification, nullptr) == 1;
    // The handle from NewPDU is a PDU_Service behind a void pointer, so the cast reaches the error
    // text. It has to be copied here, since the object is deleted before the function returns.
    // `why` stays untouched when opening worked and a later step failed.
    if (!ok && why) *why = static_cast<PDU_Service*>(a)->LastError();
    // The && chain stops at the first failure, so nothing is written or read on an association
    // that never opened.
    ok = ok && WriteEchoRQ(a, kVerification) == 1 && ReadEchoRSP(a) == 1;
    // CloseAssoc gives 1 for an object without a connection too, so this holds on the failing
    // paths as well.
    EXPECT_EQ(CloseAssoc(a), 1);
    DeletePDU(a);
    return ok;
}

// An accept-side server on our own association service: each connection is answered, C-ECHO
// and C-STORE requests are served until the peer releases.
class TestServer {
public:
    // The port is already listening when the constructor returns, so a client may connect before
    // the thread gets to its first poll. `connections` has to equal the number of associations the
    // test opens: with fewer, join() waits until the poll times out. If listening fails no thread
    // starts, and join() returns at once.
    explicit TestServer(int connections) : port_(varkon::testing::freePort()) {
        listening_ = listener_.Listen(std::to_string(port_));
        if (listening_) th_ = std::thread([this, connections] { run(connections); });
    }
    // A std::thread destroyed while still joinable ends the process, so a test that leaves early
    // through an ASSERT is covered here.
    ~TestServer() {
        if (th_.joinable()) th_.join();
    }
    // Waits until run() has served its connections. Afterwards the vectors can be read without the
    // lock, and the destructor finds nothing left to join.
    void join() {
        if (th_.joinable()) th_.join();
    }
    uint16_t port() const { return port_; }
    bool listening() const { return listening_; }
    // `accepted` counts negotiated associations and `releases` those that ended with a release
    // request rather than a lost connection. `echoes` and `stores` go up only after the response
    // was sent.
    std::atomic<int> echoes{0}, stores{0}, releases{0}, accepted{0};
    std::mutex m;
    std::vector<std::string> storedUIDs;
    std::vector<std::vector<std::string>> offeredTS;  // per association, first context
    std::vector<std::string> callingTitles;
    // Gets an entry only if the request held a presentation context, whereas callingTitles and
    // offeredTS get one for each connection. The indexes of the three therefore agree only as long
    // as each peer offers a context.
    std::vector<int> contextIds;

private:
    void run(int connections) {
        for (int i = 0; i < connections; ++i) {
            // Polling first puts a limit of 15000 ms on the wait for each connection, so a client
            // that never comes can't hang join().
            pollfd p{listener_.ListenSocket, POLLIN, 0};
            if (::poll(&p, 1, 15000) <= 0) return;  // nobody came: the test fails on its own
            if (!listener_.Accept()) return;
            PDU_Service a;
            // Release() hands the accepted connection to the association, while listener_ stays in
            // use for the next round.
            bool ok = a.AcceptAssociation(listener_.Release());
            {
                // What the peer asked for is recorded before `ok` is looked at, so a request that
                // wasn't accepted leaves its entry too.
                std::lock_guard<std::mutex> l(m);
                callingTitles.push_back(a.AssocRQ.CallingApTitle);
                std::vector<std::string> ts;
                if (!a.AssocRQ.PresentationContexts.empty()) {
                    for (auto& t : a.AssocRQ.PresentationContexts[0]->TransferSyntaxes) ts.push_back(t.Value);
                    contextIds.push_back(a.AssocRQ.PresentationContexts[0]->PresentationContextID);
                }
                offeredTS.push_back(ts);
            }
            // A failed negotiation still uses up one of the expected connections.
            if (!ok) continue;
            ++accepted;
            while (true) {
                TList cmd{};
                if (!a.ReadMessage(&cmd)) {
                    free(cmd.Items);
                    if (a.Connected()) ++releases;  // a release request, answered
                    break;
                }
                // Whatever is not an echo is handled as a store request, the only other kind this
                // server expects.
                if (IsEchoRequest(&cmd)) {
                    if (SendEchoResponse(&a, &cmd)) ++echoes;
                } else {
                    TList ds{};
                    // The data set follows its command on the same connection, so it is read
                    // before the response goes out. Status 0 tells the peer that the store
                    // succeeded.
                    if (ReceiveStoreRequest(&a, &cmd, &ds) && SendStoreResponse(&a, &cmd, 0)) {
                        ++stores;
                        std::lock_guard<std::mutex> l(m);
                        // The SOP instance UID (0008,0018) comes from the received data set, not
                        // from the command. It has to be copied before ClearTags below.
                        storedUIDs.push_back(TagText(&ds, 0x0008, 0x0018));
                    }
                    ClearTags(&ds);
                    free(ds.Items);
                }
                ClearTags(&cmd);
                free(cmd.Items);
            }
            a.ReleaseAssociation();
        }
    }
    Socket listener_;
    uint16_t port_;
    bool listening_ = false;
    std::thread th_;
};

// Reads the file as raw bytes. A file that can't be opened gives an empty string, so a search for
// a log line in it simply finds nothing.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(NetPeers, EchoAgainstStorescp) {
    TempDir dir("znet");
    DcmtkPeer peer({"storescp", "-od", dir.str(), "{port}"});
    ASSERT_TRUE(peer.running()) << peer.output();
    std::string why;
    EXPECT_TRUE(echoThroughExports(peer.port(), "STORESCP", &why)) << why << peer.output();
    // An association can carry several exchanges.
    void* a = NewPDU();
    std::string p = std::to_string(peer.port());
    // The calling title and the transfer syntax are empty strings here, whereas the helper passes
    // a title and a null pointer. Both forms have to open.
    ASSERT_EQ(OpenAssoc(a, "127.0.0.1", p.c_str(), "", "STORESCP", kVerification, ""), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(WriteEchoRQ(a, kVerification), 1);
        EXPECT_EQ(ReadEchoRSP(a), 1);
    }
    DeletePDU(a);  // releases the open association itself
}

// A dcmqrscp configuration in dir with one archive, QRSCP, open to any caller.
static void writeArchiveConfig(const TempDir& dir) {
    // The configuration names this directory as the storage area of QRSCP, so it is created before
    // the server starts.
    std::filesystem::create_directories(dir / "db");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a server can read it. The port 104 in it has no effect, because the port given on the
    // command line takes its place.
    std::ofstream(dir / "dcmqrscp.cfg") << "NetworkTCPPort = 104\nMaxPDUSize = 16384\nMaxAssociations = 4\n"
                                        << "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                        << "AETable BEGIN\nQRSCP " << (dir / "db").string()
                                        << " RW (100, 64mb) ANY\nAETable END\n";
}

TEST(NetPeers, EchoAgainstDcmqrscp) {
    TempDir dir("znet");
    writeArchiveConfig(dir);
    DcmtkPeer peer({"dcmqrscp", "-c", (dir / "dcmqrscp.cfg").string(), "{port}"}, dir.str());
    ASSERT_TRUE(peer.running()) << peer.output();
    std::string why;
    EXPECT_TRUE(echoThroughExports(peer.port(), "QRSCP", &why)) << why << peer.output();
}

TEST(NetPeers, EchoAgainstWlmscpfs) {
    TempDir dir("znet");
    // wlmscpfs looks for a directory named after the called title with a file `lockfile` in it,
    // and turns the association down without them. The directory name and the title passed to the
    // helper must therefore stay the same.
    std::filesystem::create_directories(dir / "WLMSCP");
    std::ofstream(dir / "WLMSCP" / "lockfile") << "";
    DcmtkPeer peer({"wlmscpfs", "-dfp", dir.str(), "{port}"});
    ASSERT_TRUE(peer.running()) << peer.output();
    std::string why;
    EXPECT_TRUE(echoThroughExports(peer.port(), "WLMSCP", &why)) << why << peer.output();
}

TEST(NetPeers, ClosedPortAndRefusingPeerFailCleanly) {
    TempDir dir("znet");
    SetLog((dir / "Communication.log").string(), 0);
    {
        uint16_t closed = varkon::testing::freePort();
        void* a = NewPDU();
        std::string p = std::to_string(closed);
        // After the failed open, the write and the read have to return 0 at once instead of
        // waiting on a connection that isn't there, and closing still reports 1.
        EXPECT_EQ(OpenAssoc(a, "127.0.0.1", p.c_str(), "VARKON", "NOBODY", kVerification, nullptr), 0);
        EXPECT_EQ(WriteEchoRQ(a, kVerification), 0);
        EXPECT_EQ(ReadEchoRSP(a), 0);
        EXPECT_EQ(CloseAssoc(a), 1);
        DeletePDU(a);
    }
    {
        DcmtkPeer peer({"storescp", "--refuse", "-od", dir.str(), "{port}"});
        ASSERT_TRUE(peer.running()) << peer.output();
        EXPECT_FALSE(echoThroughExports(peer.port(), "STORESCP"));
    }
    // The refusal is logged even at level 0.
    EXPECT_NE(readFile(dir / "Communication.log").find("Association Rejected..."), std::string::npos);
    {
        // A UID longer than 64 characters never reaches the peer as a malformed request.
        DcmtkPeer peer({"storescp", "-v", "-od", dir.str(), "{port}"});
        // The peer runs with -v because the checks below search its output for the line it prints
        // on accepting an association.
        ASSERT_TRUE(peer.running()) << peer.output();
        const std::string p = std::to_string(peer.port());
        // 4 + 70000 = 70004 characters, which is over the 64 allowed and also over 65535, the
        // largest length that the 16-bit length field of a PDU item can hold.
        const std::string longUid = "1.2." + std::string(70000, '3');
        void* a = NewPDU();
        // The long UID is tried first as the SOP class and then as the transfer syntax, since the
        // two go into different items of the request.
        EXPECT_EQ(OpenAssoc(a, "127.0.0.1", p.c_str(), "VARKON", "STORESCP", longUid.c_str(), nullptr), 0);
        EXPECT_EQ(OpenAssoc(a, "127.0.0.1", p.c_str(), "VARKON", "STORESCP", kVerification, longUid.c_str()), 0);
        DeletePDU(a);
        EXPECT_NE(readFile(dir / "Communication.log").find("UID longer than 64 characters"), std::string::npos);
        EXPECT_EQ(peer.output().find("Association Acknowledged"), std::string::npos) << peer.output();
        // The counter-check: a proper echo to the same peer does produce the line, so its absence
        // just before means that no association was made.
        EXPECT_TRUE(echoThroughExports(peer.port(), "STORESCP"));
        EXPECT_NE(peer.output().find("Association Acknowledged"), std::string::npos) << peer.output();
    }
    // The log settings belong to the process, not to the test, so the path inside `dir` is dropped
    // before `dir` goes out of scope.
    SetLog("", 0);
}

// A request that fails names why, as the person has to act on it: a port nobody listens on, a
// peer that refuses (storescp --refuse), one that does not know the title it was called by
// (dcmqrscp), one that takes the connection but never answers (a stopped storescp), and a host
// without an address.
TEST(NetPeers, AFailedAssociationNamesItsCause) {
    TempDir dir("znet");
    writeArchiveConfig(dir);
    DcmtkPeer archive({"dcmqrscp", "-c", (dir / "dcmqrscp.cfg").string(), "{port}"}, dir.str());
    ASSERT_TRUE(archive.running()) << archive.output();
    DcmtkPeer refusing({"storescp", "--refuse", "-od", dir.str(), "{port}"});
    ASSERT_TRUE(refusing.running()) << refusing.output();
    DcmtkPeer silent({"storescp", "-od", dir.str(), "{port}"});
    ASSERT_TRUE(silent.running()) << silent.output();
    ::kill(silent.pid(), SIGSTOP);  // the connection is taken by the system, the request never answered
    // Set before the rows run, so that the row with the stopped peer ends soon. It is a
    // process-wide default and is put back to 0 after the loop.
    SetDefaultTimeOut(2);
    // One row for each outcome. The first shows that the archive accepts this caller, so the row
    // with NOSUCHAE can fail only because of the called title, and the last row differs from the
    // first only in its host. Names under .invalid are reserved and never resolve.
    const struct {
        const char* name;
        std::string host;
        uint16_t port;
        const char *calling, *called;
        AssocFault fault;
    } cases[] = {
        {"accepted", "127.0.0.1", archive.port(), "ZELK", "QRSCP", AssocFault::None},
        {"nothing listening", "127.0.0.1", varkon::testing::freePort(), "ZELK", "QRSCP", AssocFault::NothingListening},
        {"refused", "127.0.0.1", refusing.port(), "ZELK", "STORESCP", AssocFault::Refused},
        {"called title unknown", "127.0.0.1", archive.port(), "ZELK", "NOSUCHAE", AssocFault::CalledTitleUnknown},
        {"no answer", "127.0.0.1", silent.port(), "ZELK", "STORESCP", AssocFault::NoAnswer},
        {"no address", "no-such-host.invalid", archive.port(), "ZELK", "QRSCP", AssocFault::Unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        void* a = NewPDU();
        const std::string p = std::to_string(c.port);
        EXPECT_EQ(OpenAssoc(a, c.host.c_str(), p.c_str(), c.calling, c.called, kVerification, nullptr),
                  c.fault == AssocFault::None ? 1 : 0);
        // The fault is read from the object before it is closed and deleted.
        EXPECT_EQ(static_cast<PDU_Service*>(a)->Fault(), c.fault) << static_cast<PDU_Service*>(a)->LastError();
        EXPECT_EQ(CloseAssoc(a), 1);
        DeletePDU(a);
    }
    SetDefaultTimeOut(0);
    ::kill(silent.pid(), SIGCONT);
}

TEST(NetPeers, OpenAssocOffersAndReleases) {
    // `given` is the transfer syntax handed to OpenAssoc, and `offered` is the list the server
    // must then see in the first context, in that order.
    struct Case {
        const char* given;
        std::vector<std::string> offered;
    };
    // Null and empty both offer Implicit VR Little Endian alone. Another syntax goes first with
    // the implicit one behind it as a fallback, and the implicit one given explicitly is not
    // offered twice.
    const std::vector<Case> cases = {
        {nullptr, {"1.2.840.10008.1.2"}},
        {"", {"1.2.840.10008.1.2"}},
        {"1.2.840.10008.1.2.4.70", {"1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2"}},
        {"1.2.840.10008.1.2", {"1.2.840.10008.1.2"}},
    };
    // Four cases and the two blocks after the loop make 4 + 2 = 6 connections. A new case adjusts
    // the number itself, but a new block needs the 2 raised here and in the checks below.
    TestServer server(int(cases.size()) + 2);
    ASSERT_TRUE(server.listening());
    std::string p = std::to_string(server.port());
    for (const auto& c : cases) {
        void* a = NewPDU();
        std::string calling = "";
        EXPECT_EQ(OpenAssoc(a, "127.0.0.1", p.c_str(), calling.c_str(), "US", kVerification, c.given), 1);
        // The title is handed over through c_str(), so this shows that the default title isn't
        // written back into the caller's buffer.
        EXPECT_EQ(calling, "");
        EXPECT_EQ(CloseAssoc(a), 1);
        EXPECT_EQ(CloseAssoc(a), 1);  // once more: nothing left to release
        DeletePDU(a);
    }
    {
        void* a = NewPDU();  // a connected object that is only deleted still releases
        EXPECT_EQ(OpenAssoc(a, "127.0.0.1", p.c_str(), "ME", "US", kVerification, nullptr), 1);
        DeletePDU(a);
    }
    {
        void* a = NewPDU();  // titles longer than 16 characters are cut to 16
        EXPECT_EQ(OpenAssoc(a, "127.0.0.1", p.c_str(), "ABCDEFGHIJKLMNOPQRST", "US", kVerification, nullptr), 1);
        DeletePDU(a);
    }
    server.join();
    // All six associations must end in a proper release, including the two whose objects were only
    // deleted.
    EXPECT_EQ(server.releases.load(), int(cases.size()) + 2);
    ASSERT_EQ(server.offeredTS.size(), cases.size() + 2);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(server.offeredTS[i], cases[i].offered) << i;
        // An empty calling title reaches the peer as this default, with its padding spaces still
        // there, while "ME" below arrives without padding.
        EXPECT_EQ(server.callingTitles[i], "ZUZADAVED       ");
        EXPECT_EQ(server.contextIds[i], 1);
    }
    // The entries follow the order of connection: 0 to 3 are the cases, 4 is "ME", and the last is
    // the 20-letter title cut after its 16th letter, P.
    EXPECT_EQ(server.callingTitles[cases.size()], "ME");
    EXPECT_EQ(server.callingTitles.back(), "ABCDEFGHIJKLMNOP");
    // Never connected: closing is true and sends nothing; no object: nothing at all.
    void* idle = NewPDU();
    EXPECT_EQ(CloseAssoc(idle), 1);
    DeletePDU(idle);
    DeletePDU(nullptr);
}

TEST(NetPeers, AcceptSideServesEchoscuAndStorescu) {
    // Two connections are enough for three requests, because storescu sends both files over one
    // association.
    TestServer server(2);
    ASSERT_TRUE(server.listening());
    std::string p = std::to_string(server.port());
    // DCMTK's tools take the value of this socket option from the environment; 1 turns Nagle's
    // algorithm off, so small messages go out without delay.
    const std::vector<std::string> env{"TCP_NODELAY=1"};
    auto echo = varkon::platform::runProcess({"echoscu", "-aec", "VARKON", "127.0.0.1", p},
                                             std::chrono::seconds(20), {}, env);
    EXPECT_EQ(echo.exitCode, 0) << echo.out << echo.err;
    auto files = varkon::testing::pydicomTestFiles();
    auto store = varkon::platform::runProcess(
        {"storescu", "-aec", "VARKON", "127.0.0.1", p, (files / "CT_small.dcm").string(),
         (files / "MR_small.dcm").string()},
        std::chrono::seconds(20), {}, env);
    EXPECT_EQ(store.exitCode, 0) << store.out << store.err;
    server.join();
    EXPECT_EQ(server.echoes.load(), 1);
    EXPECT_EQ(server.stores.load(), 2);
    std::lock_guard<std::mutex> l(server.m);
    ASSERT_EQ(server.storedUIDs.size(), 2u);
    EXPECT_FALSE(server.storedUIDs[0].empty());
}

TEST(NetExports, SharedLibraryExportsOnlyTheInterface) {
    // Each line of this listing holds an address, a type letter and a name, which the loop below
    // splits at the blanks.
    auto nm = varkon::platform::runProcess({"nm", "-D", "--defined-only", ZONDRA_SO_PATH},
                                           std::chrono::seconds(30));
    ASSERT_EQ(nm.exitCode, 0) << nm.err;
    std::set<std::string> known;
    for (const auto& e : kExportOrdinals) known.insert(std::string(e.Name));
    std::set<std::string> exported;
    std::istringstream lines(nm.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string a, type, name;
        if (!(f >> a >> type >> name)) continue;
        // A local entry of the dynamic table (lower-case type) binds nothing outside the
        // library; only global and weak definitions are exports.
        if (type.size() == 1 && std::islower(static_cast<unsigned char>(type[0]))) continue;
        exported.insert(name);
    }
    // The two loops compare in both directions, so a failure names the symbol that is surplus or
    // absent, which the count alone couldn't do.
    for (const auto& n : exported) EXPECT_TRUE(known.count(n)) << "exported but not in the interface: " << n;
    for (const auto& n : known) EXPECT_TRUE(exported.count(n)) << "in the interface but not exported: " << n;
    EXPECT_EQ(exported.size(), 35u);
    // The names the workstation looks up at run time are all found; the table runs 1 to 35.
    void* h = ::dlopen(ZONDRA_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    int found = 0;
    for (size_t i = 0; i < kExportOrdinals.size(); ++i) {
        const auto& e = kExportOrdinals[i];
        // Ordinals start at 1 and the table has no gaps, so ordinal 16 sits at index 15.
        EXPECT_EQ(e.Ordinal, i + 1);
        if (!IsBoundAtRunTime(e.Name)) continue;
        bool there = ::dlsym(h, std::string(e.Name).c_str()) != nullptr;
        EXPECT_TRUE(there) << e.Name;
        found += there;
    }
    // 31 of the 35 names are bound at run time. The other four are exported as well, but are
    // skipped by this lookup.
    EXPECT_EQ(found, 31);
    auto version = reinterpret_cast<void (*)(char*)>(::dlsym(h, "Version"));
    ASSERT_NE(version, nullptr);
    char buf[8];
    // The filler makes visible how far Version writes.
    std::memset(buf, 'x', sizeof buf);
    version(buf);
    // Compares six bytes: the four characters of 2.55, the terminating zero, and an 'x' that has
    // to be untouched, so Version writes exactly five bytes. The explicit length is needed because
    // the literal has a zero inside.
    EXPECT_EQ(std::string(buf, 6), std::string("2.55\0x", 6));
    ::dlclose(h);
    EXPECT_EQ(kExportOrdinals.size(), 35u);
    EXPECT_EQ(ExportName(16), "StoreSCU");
    EXPECT_EQ(ExportName(25), "Version");
    int runTime = 0;
    for (const auto& e : kExportOrdinals) runTime += IsBoundAtRunTime(e.Name);
    EXPECT_EQ(runTime, 31);
}

// A data set read from a file goes out on an explicit-VR context and storescp keeps every
// element of it, as dcmdump shows.
TEST(NetPeers, StoreOnExplicitContextArrivesWhole) {
    TempDir dir("znet");
    std::filesystem::create_directories(dir / "in");
    DcmtkPeer peer({"storescp", "-od", (dir / "in").string(), "{port}"});
    ASSERT_TRUE(peer.running()) << peer.output();
    for (const char* name : {"CT_small.dcm", "MR_small_implicit.dcm", "MR_small.dcm"}) {
        SCOPED_TRACE(name);
        const std::string src = (varkon::testing::pydicomTestFiles() / name).string();
        TList meta{}, ds{};
        uint8_t explicitVR = 0;
        ASSERT_EQ(DICOMFile(src.c_str(), &meta, &ds, &explicitVR), 1);
        // From the meta group come the SOP class (0002,0002) and the file's own transfer syntax
        // (0002,0010); both are needed to open the association.
        std::string sop = TagText(&meta, 0x0002, 0x0002), ts = TagText(&meta, 0x0002, 0x0010);
        PDU_Service a;
        ASSERT_TRUE(OpenStoreAssoc(&a, "127.0.0.1", std::to_string(peer.port()), "", "STORESCP", sop,
                                   ts.c_str(), "1.2.840.10008.1.2.1"))
            << a.LastError();
        // The command and a data set's last P-DATA are small: with Nagle's algorithm on they
        // would wait for the peer's delayed acknowledgement, about 40 ms per store.
        int nodelay = 0;
        socklen_t optlen = sizeof nodelay;
        ASSERT_EQ(getsockopt(a.GetSocket().DataSocket, IPPROTO_TCP, TCP_NODELAY, &nodelay, &optlen), 0);
        EXPECT_NE(nodelay, 0);
        EXPECT_TRUE(SendStoreRequest(&a, &ds, sop));
        EXPECT_EQ(ReceiveStoreResponse(&a), 0);
        EXPECT_TRUE(a.ReleaseAssociation());
        // The instance UID is copied out before the lists are cleared, because it is needed to
        // find the stored file.
        std::string inst = TagText(&ds, 0x0008, 0x0018);
        ClearTags(&meta);
        ClearTags(&ds);
        free(meta.Items);
        free(ds.Items);
        // storescp names the file by modality and instance UID.
        std::filesystem::path got;
        // The directory keeps the files of earlier rounds, so the file is picked by its instance
        // UID rather than by being the only one.
        for (auto& e : std::filesystem::directory_iterator(dir / "in"))
            if (e.path().filename().string().find(inst) != std::string::npos) got = e.path();
        ASSERT_FALSE(got.empty()) << peer.output();
        // Turns a file into comparable text, one line for each element that is kept. With +L
        // dcmdump prints long values in full, so a difference deep in the pixel data isn't hidden
        // by shortening.
        auto dump = [](const std::string& f) {
            auto r = varkon::platform::runProcess({"dcmdump", "-q", "+L", f}, std::chrono::seconds(20));
            std::string out;
            std::istringstream in(r.out);
            std::string line;
            // The meta group differs by design, private elements travel as UN (their bytes are
            // kept, their VR is not) and storescp drops trailing padding (FFFC,FFFC); every
            // other element must match with its VR.
            static const std::regex tag(R"(^\s*\(([0-9a-f]{4}),[0-9a-f]{4}\))");
            while (std::getline(in, line)) {
                std::smatch m;
                // Drops headings and other lines without a tag. Leading blanks are allowed, so
                // elements nested in sequences are compared too.
                if (!std::regex_search(line, m, tag)) continue;
                unsigned group = std::stoul(m[1].str(), nullptr, 16);
                // Private groups have odd numbers: 0x0009 & 1 is 1 and is skipped, 0x0010 & 1 is 0
                // and is kept.
                if (group == 0x0002 || (group & 1) || group == 0xFFFC) continue;
                if (line.size() > 120)  // long values (pixels) compared by their hash
                    line = line.substr(0, 100) + " ~" + std::to_string(std::hash<std::string>{}(line));
                out += line + "\n";
            }
            return out;
        };
        EXPECT_EQ(dump(got.string()), dump(src));
    }
}
