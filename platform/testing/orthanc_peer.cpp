/*
 * Writes a configuration into a temporary folder, starts Orthanc on it as a child process and
 * sends it the given files with storescu. The constructor does all of this in order and returns at
 * the first failure with `error_` set, leaving `ok_` false.
 */
#include "platform/testing/orthanc_peer.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "platform/process.h"

namespace varkon::testing {

namespace {

bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    for (size_t start = 0;;) {
        const size_t colon = p.find(':', start);
        // For "/usr/bin::/bin" the pieces are "/usr/bin", "" and "/bin"; the empty one is skipped
        // below, and the last runs to the end of the string.
        const std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) return false;
        start = colon + 1;
    }
}

}  // namespace

OrthancPeer::OrthancPeer(const std::string& aeTitle, const std::vector<std::tuple<std::string, uint16_t>>& destinations,
                         const std::vector<std::string>& files, const std::string& encoding) {
    if (!onPath("Orthanc")) {
        error_ = "Orthanc is not installed (Debian package orthanc)";
        return;
    }
    const std::filesystem::path storage = dir_.path() / "storage";
    std::filesystem::create_directories(storage);
    // The port goes into the configuration: the peer is started on that one port.
    const uint16_t port = freePort();
    const std::filesystem::path config = dir_.path() / "orthanc.json";
    {
        // The enclosing block closes the stream, so the whole configuration is written out before
        // Orthanc starts and reads it.
        std::ofstream f(config);
        f << "{\n  \"Name\": \"" << aeTitle << "\",\n  \"StorageDirectory\": \"" << storage.string()
          << "\",\n  \"IndexDirectory\": \"" << storage.string() << "\",\n"
          << "  \"HttpServerEnabled\": false,\n  \"DicomServerEnabled\": true,\n"
          << "  \"DicomAet\": \"" << aeTitle << "\",\n  \"DicomPort\": " << port << ",\n"
          << "  \"DicomCheckCalledAet\": true,\n  \"Plugins\": [],\n";
        if (!encoding.empty()) f << "  \"DefaultEncoding\": \"" << encoding << "\",\n";
        f << "  \"DicomModalities\": {";
        for (size_t i = 0; i < destinations.size(); ++i) {
            const auto& [ae, destPort] = destinations[i];
            f << (i ? ",\n" : "\n") << "    \"m" << i << "\": [\"" << ae << "\", \"127.0.0.1\", " << destPort << "]";
        }
        f << "\n  }\n}\n";
    }
    // `peer_` is declared after `dir_`, so it is destroyed first and the folder outlives it.
    peer_ = std::make_unique<DcmtkPeer>(std::vector<std::string>{"Orthanc", config.string()}, dir_.str(),
                                        std::vector<std::string>{}, port);
    if (!peer_->running()) {
        error_ = "Orthanc did not start: " + peer_->output();
        return;
    }
    if (!files.empty()) {
        std::vector<std::string> argv{"storescu", "-aet", "FILLER", "-aec", aeTitle, "127.0.0.1", std::to_string(port)};
        argv.insert(argv.end(), files.begin(), files.end());
        // Waits for storescu to end, so the files have been sent before a test asks for them.
        const auto r = platform::runProcess(argv, std::chrono::seconds(120), {}, {"TCP_NODELAY=1"});
        if (r.exitCode != 0) {
            error_ = "storescu could not fill Orthanc: " + r.err;
            return;
        }
    }
    ok_ = true;
}

}  // namespace varkon::testing
