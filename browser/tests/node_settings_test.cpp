// The node list of the DICOM settings dialog: rows added, changed and deleted with the empty
// last row kept, empty fields refused, the file round trip, the echo against storescp and a
// closed port, lookups by name; and the administrator password gate with plain and hashed
// values.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "browser/nodes/admin_password.h"
#include "browser/nodes/node_settings.h"
#include "controls/widgets/pubstrgrid.h"
#include "core/netclient/net_client.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"

using namespace varkon::browser;
using varkon::controls::TPubStrGrid;
using varkon::testing::DcmtkPeer;
using varkon::testing::TempDir;

namespace {

void MakeGrid(TPubStrGrid& g) {
    g.setColCount(5);
    g.setRowCount(2);
    PrepareNodeGrid(g, {"Logischer Name", "DICOM AE-Titel", "IP-Adresse", "Port-Nummer"});
}

std::vector<std::string> Row(const TPubStrGrid& g, int r) {
    std::vector<std::string> v;
    for (int c = 0; c < 5; ++c) v.push_back(g.Cells(c, r));
    return v;
}

}  // namespace

TEST(NodeSettings, RowsKeepTheEmptyLastRow) {
    TPubStrGrid g;
    MakeGrid(g);
    EXPECT_EQ(Row(g, 0), (std::vector<std::string>{"", "Logischer Name", "DICOM AE-Titel", "IP-Adresse", "Port-Nummer"}));
    // Any empty field refuses the row.
    for (size_t i = 0; i < 4; ++i) {
        TNodeFields f{"PACS", "QRSCP", "127.0.0.1", "104"};
        f[i].clear();
        EXPECT_FALSE(AddNodeRow(g, f)) << i;
        EXPECT_EQ(g.RowCount(), 2);
    }
    ASSERT_TRUE(AddNodeRow(g, {"PACS", "QRSCP", "127.0.0.1", "104"}));
    ASSERT_TRUE(AddNodeRow(g, {"ARCHIV", "ARCH", "10.0.0.2", "11112"}));
    EXPECT_EQ(g.RowCount(), 4);
    EXPECT_EQ(Row(g, 1), (std::vector<std::string>{"ECHO", "PACS", "QRSCP", "127.0.0.1", "104"}));
    EXPECT_EQ(Row(g, 3), (std::vector<std::string>(5)));
    // "löschen" on the empty last row deletes nothing; on a node row it deletes that row.
    g.setRow(3);
    EXPECT_FALSE(DeleteNodeRow(g));
    EXPECT_EQ(g.RowCount(), 4);
    // "verändern" on the empty last row fills it and opens a new one.
    EXPECT_TRUE(ChangeNodeRow(g, {"DRITTE", "D3", "h", "1"}));
    EXPECT_EQ(g.RowCount(), 5);
    EXPECT_EQ(Row(g, 3)[1], "DRITTE");
    g.setRow(1);
    EXPECT_FALSE(ChangeNodeRow(g, {"X", "", "h", "1"}));
    EXPECT_EQ(Row(g, 1)[1], "PACS");
    EXPECT_TRUE(DeleteNodeRow(g));
    EXPECT_EQ(Row(g, 1)[1], "ARCHIV");
    EXPECT_EQ(g.RowCount(), 4);
    EXPECT_TRUE(IsEchoCell(g, 0, 1));
    EXPECT_FALSE(IsEchoCell(g, 1, 1));  // a name cell sends no echo
    EXPECT_FALSE(IsEchoCell(g, 0, 3));
    EXPECT_FALSE(IsEchoCell(g, 0, 0));

    // Duplicate names: the last row wins; an unknown name leaves the value.
    ASSERT_TRUE(AddNodeRow(g, {"ARCHIV", "ARCH2", "10.0.0.3", "104"}));
    std::string v = "kept";
    LookUpNode(g, "ARCHIV", 2, v);
    EXPECT_EQ(v, "ARCH2");
    v = "kept";
    LookUpNode(g, "NOPE", 2, v);
    EXPECT_EQ(v, "kept");

    // The file round trip: after loading, every node row shows ECHO again.
    TempDir dir("b32nodes");
    const std::string file = (dir / "DICOM.txt").string();
    g.SaveToFile(file);
    TPubStrGrid back;
    back.setColCount(5);
    back.LoadFromFile(file);
    PrepareNodeGrid(back, {"Logischer Name", "DICOM AE-Titel", "IP-Adresse", "Port-Nummer"});
    ASSERT_EQ(back.RowCount(), g.RowCount());
    for (int r = 0; r < g.RowCount(); ++r) EXPECT_EQ(Row(back, r), Row(g, r)) << r;
}

// A peer that rejects every association as a node does that does not know the AE title calling
// it (service user, reason 3), which no DCMTK server answers: it reads the request and answers
// with the rejection.
class CallerUnknownPeer {
public:
    CallerUnknownPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                unsigned char head[6];
                if (::recv(c, head, 6, MSG_WAITALL) == 6) {
                    std::vector<unsigned char> rest((head[2] << 24) | (head[3] << 16) | (head[4] << 8) | head[5]);
                    ::recv(c, rest.data(), rest.size(), MSG_WAITALL);
                    const unsigned char rj[] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x01, 0x03};
                    ::send(c, rj, sizeof rj, MSG_NOSIGNAL);
                }
                ::close(c);
            }
        });
    }
    ~CallerUnknownPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// The echo cell's answer names its cause: a good node, a port nobody listens on, a node that
// refuses, one that does not know the AE title it was called by (dcmqrscp), one that does not know
// ours; and the log lines of each level.
TEST(NodeSettings, EchoNamesItsCause) {
    varkon::core::SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    TempDir dir("b32echo");
    DcmtkPeer scp({"storescp", "-aet", "STORE", "-od", dir.str(), "{port}"});
    ASSERT_TRUE(scp.running()) << scp.output();
    DcmtkPeer refusing({"storescp", "--refuse", "-od", dir.str(), "{port}"});
    ASSERT_TRUE(refusing.running()) << refusing.output();
    std::filesystem::create_directories(dir / "db");
    std::ofstream(dir / "dcmqrscp.cfg") << "NetworkTCPPort = 104\nMaxPDUSize = 16384\nMaxAssociations = 4\n"
                                        << "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                        << "AETable BEGIN\nQRSCP " << (dir / "db").string() << " RW (100, 64mb) ANY\nAETable END\n";
    DcmtkPeer archive({"dcmqrscp", "-c", (dir / "dcmqrscp.cfg").string(), "{port}"}, dir.str());
    ASSERT_TRUE(archive.running()) << archive.output();
    CallerUnknownPeer strict;
    TPubStrGrid g;
    MakeGrid(g);
    const struct {
        const char* name;
        std::string called;
        uint16_t port;
        EchoOutcome outcome;
    } cases[] = {
        {"STORE", "STORE", scp.port(), EchoOutcome::Success},
        {"CLOSED", "NOBODY", varkon::testing::freePort(), EchoOutcome::NothingListening},
        {"REFUSING", "STORESCP", refusing.port(), EchoOutcome::Refused},
        {"ARCHIVE", "NOSUCHAE", archive.port(), EchoOutcome::CalledTitleUnknown},
        {"STRICT", "STRICT", strict.port(), EchoOutcome::CallingTitleUnknown},
    };
    for (const auto& c : cases) ASSERT_TRUE(AddNodeRow(g, {c.name, c.called, "127.0.0.1", std::to_string(c.port)}));
    varkon::core::TdcmNetClass lib;
    std::vector<std::string> lines;
    auto log = [&](const std::string& l) { lines.push_back(l); };
    for (int r = 1; r <= int(std::size(cases)); ++r)
        EXPECT_EQ(EchoNodeRow(lib, g, r, "VARKON", 0, log), cases[r - 1].outcome) << cases[r - 1].name;
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(EchoNodeRow(lib, g, 1, "VARKON", 2, log), EchoOutcome::Success);
    EXPECT_EQ(lines, (std::vector<std::string>{"[CONNECTION VERIFY]  >> C-ECHO request to STORE initiated.",
                                               "[CONNECTION VERIFY]  >> C-ECHO successful."}));
    lines.clear();
    EXPECT_EQ(EchoNodeRow(lib, g, 2, "VARKON", 1, log), EchoOutcome::NothingListening);
    EXPECT_EQ(lines, std::vector<std::string>{"[CONNECTION VERIFY]  >> C-ECHO failed, connection refused."});
    // The words: the node's name, and the AE title concerned.
    EXPECT_EQ(EchoAnswerText(EchoOutcome::CalledTitleUnknown, "ARCHIVE", "NOSUCHAE", "VARKON", {}),
              "ARCHIVE does not know the AE title it was called by (NOSUCHAE). Check the node's AE title.");
    EXPECT_EQ(EchoAnswerText(EchoOutcome::CallingTitleUnknown, "STRICT", "STRICT", "VARKON", {"", "", "", "", "", "%s: %s?"}),
              "STRICT: VARKON?");
}

// Plain values keep working; hashed values match only their password; a damaged hashed value
// never matches; each hash has its own salt.
TEST(AdminPassword, PlainAndHashedValues) {
    EXPECT_TRUE(AdminPasswordMatches("", "anything"));
    EXPECT_TRUE(AdminPasswordMatches("geheim", "geheim"));
    EXPECT_FALSE(AdminPasswordMatches("geheim", "Geheim"));
    EXPECT_FALSE(AdminPasswordMatches("geheim", "geheim "));
    EXPECT_FALSE(AdminPasswordMatches("geheim", ""));
    const std::string h = HashAdminPassword("s\xe4ure$1", 1000);
    ASSERT_EQ(h.rfind(varkon::core::kPasswordHashMark, 0), 0u) << h;
    EXPECT_TRUE(AdminPasswordMatches(h, "s\xe4ure$1"));
    EXPECT_FALSE(AdminPasswordMatches(h, "s\xe4ure$2"));
    EXPECT_FALSE(AdminPasswordMatches(h, h));
    EXPECT_NE(HashAdminPassword("s\xe4ure$1", 1000), h);
    // Known answer (RFC 7914's PBKDF2-HMAC-SHA256 vector: "passwd", salt "salt", 1 iteration).
    EXPECT_TRUE(AdminPasswordMatches("pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc",
                                     "passwd"));
    for (const std::string bad : {"pbkdf2-sha256$", "pbkdf2-sha256$0$00$00", "pbkdf2-sha256$x$73616c74$55ac",
                                  "pbkdf2-sha256$1$7361zz74$55ac046e56e3089fec1691c22544b605",
                                  "pbkdf2-sha256$1$73616c74$55ac04", "pbkdf2-sha256$99999999999$73$55"})
        EXPECT_FALSE(AdminPasswordMatches(bad, "passwd")) << bad;
    EXPECT_TRUE(HashAdminPassword("x", 0).empty());
}
