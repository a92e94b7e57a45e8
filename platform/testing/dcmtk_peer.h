#pragma once
// A DCMTK tool run as a real network peer for a test: on 127.0.0.1, on a free port, with
// TCP_NODELAY=1 (without it DCMTK waits 40 ms per message), stopped when the object goes.
#include <cstdint>
#include <string>
#include <vector>

namespace varkon::testing {

// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t freePort();

// True when something accepts connections on 127.0.0.1:port.
bool portAccepts(uint16_t port);

class DcmtkPeer {
public:
    // argv[0] is the tool (looked up in PATH); every "{port}" in argv is replaced by a free port.
    // Waits (up to 10 s) until the port accepts connections; running() tells whether it did.
    explicit DcmtkPeer(std::vector<std::string> argv, const std::string& workDir = {},
                       std::vector<std::string> extraEnv = {});
    ~DcmtkPeer();
    DcmtkPeer(const DcmtkPeer&) = delete;
    DcmtkPeer& operator=(const DcmtkPeer&) = delete;

    uint16_t port() const { return port_; }
    // The tool's process (-1 when it did not start), for a test that stops and continues it.
    int pid() const { return pid_; }
    bool running() const;
    // What the tool wrote to standard output and error so far.
    std::string output() const;
    // Ends the tool (SIGTERM, then SIGKILL after 2 s) and waits for it.
    void stop();

private:
    int pid_ = -1;
    uint16_t port_ = 0;
    std::string logFile_;
};

}  // namespace varkon::testing
