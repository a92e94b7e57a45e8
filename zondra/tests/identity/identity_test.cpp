// The system names itself the same way everywhere: the meta group of every file the library
// writes and the association request a peer receives carry the implementation class UID under
// the one UID root setting, and the one implementation version name; both follow the setting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/testing/dcmtk_peer.h"
#include "platform/testing/tempdir.h"
#include "platform/uid_root.h"
#include "zondra/zondra_exports.h"
#include "zondra/zondra_exports_services.h"

namespace fs = std::filesystem;
using varkon::testing::DcmtkPeer;
using varkon::testing::TempDir;

namespace {

varkon::platform::ProcessResult run(const std::vector<std::string>& argv) {
    return varkon::platform::runProcess(argv, std::chrono::seconds(60));
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Restores the default root when a test ends, whatever it set.
struct RootGuard {
    ~RootGuard() { varkon::platform::SetUidRoot(varkon::platform::kDefaultUidRoot); }
};

// Waits until the peer's log holds `what` (the log is written as the peer goes).
bool logShows(const DcmtkPeer& peer, const std::string& what) {
    for (int i = 0; i < 100; ++i) {
        if (has(peer.output(), what)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

TEST(ZondraIdentity, WrittenFilesCarryTheSystemIdentity) {
    RootGuard guard;
    TempDir dir("zident");
    const std::string dump = (dir / "a.dump").string(), raw = (dir / "raw.dcm").string(),
                      part10 = (dir / "part10.dcm").string();
    std::ofstream(dump) << "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.3.4.5]\n"
                           "(0010,0010) PN [Doe^Jane]\n";
    ASSERT_EQ(run({"dump2dcm", "-F", "+ti", dump, raw}).exitCode, 0);  // a bare data set
    ASSERT_EQ(run({"dump2dcm", "+ti", dump, part10}).exitCode, 0);

    struct Case {
        const char* root;
        const char* classUid;
    } cases[] = {{nullptr, "1.2.826.0.1.3680043.9.7433.999"}, {"1.2.3.4", "1.2.3.4.999"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classUid);
        if (c.root) ASSERT_TRUE(varkon::platform::SetUidRoot(c.root));
        // Both writers of the library: a converted copy and a bare data set made a Part 10 file.
        const std::string converted = (dir / "conv.dcm").string(), appended = (dir / "app.dcm").string();
        ASSERT_EQ(ConvertFileTS(converted.c_str(), part10.c_str(), "1.2.840.10008.1.2.1"), 1);
        fs::copy_file(raw, appended, fs::copy_options::overwrite_existing);
        ASSERT_EQ(AppendMetaHeader(appended.c_str(), "1.2.840.10008.1.2"), 1);
        for (const std::string& f : {converted, appended}) {
            auto r = run({"dcmdump", "-M", f});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(has(r.out, std::string("(0002,0012) UI [") + c.classUid + "]")) << r.out;
            EXPECT_TRUE(has(r.out, "(0002,0013) SH [QuillonVista]")) << r.out;
        }
    }
}

TEST(ZondraIdentity, AssociationRequestCarriesTheSystemIdentity) {
    RootGuard guard;
    TempDir dir("zident");
    DcmtkPeer peer({"storescp", "-d", "--output-directory", dir.str(), "{port}"});
    ASSERT_TRUE(peer.running()) << peer.output();
    const std::string port = std::to_string(peer.port());
    struct Case {
        const char* root;
        const char* classUid;
    } cases[] = {{nullptr, "1.2.826.0.1.3680043.9.7433.999"}, {"1.2.3.4.5", "1.2.3.4.5.999"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.classUid);
        if (c.root) ASSERT_TRUE(varkon::platform::SetUidRoot(c.root));
        ASSERT_EQ(EchoSCU("127.0.0.1", port.c_str(), "ZIDENT", "STORESCP"), 1) << peer.output();
        EXPECT_TRUE(logShows(peer, std::string("Their Implementation Class UID:    ") + c.classUid)) << peer.output();
    }
    EXPECT_TRUE(logShows(peer, "Their Implementation Version Name: QuillonVista")) << peer.output();
}
