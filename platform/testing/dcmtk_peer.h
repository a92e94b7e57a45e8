#pragma once
// A DCMTK tool run as a real network peer for a test: on 127.0.0.1, on a free port, stopped when
// the object goes. DCMTK's tools get TCP_NODELAY=1 from the platform's start, as every DCMTK tool
// the system starts does; a program of ours started this way gets nothing extra.
#include <cstdint>
#include <string>
#include <vector>

namespace varkon::testing {

// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t freePort();

// True when something accepts connections on 127.0.0.1:port.
bool portAccepts(uint16_t port);

// True when the socket listening on TCP port `port` (any local address) belongs to process pid
// or to one of its descendants. A port that "accepts" may be another program's: a free port
// handed out here is free only until somebody binds it, and tests of other processes pick
// theirs at the same time.
bool listenerOwnedBy(int pid, uint16_t port);

class DcmtkPeer {
public:
    // argv[0] is the tool (looked up in PATH); every "{port}" in argv is replaced by a free port
    // (firstPort, when given, is tried first). Waits (up to 10 s) until the tool itself listens
    // there; when the tool ends at once or another program holds the port, the tool is started
    // again on another free port (up to five times). running() tells whether it listens.
    explicit DcmtkPeer(std::vector<std::string> argv, const std::string& workDir = {},
                       std::vector<std::string> extraEnv = {}, uint16_t firstPort = 0);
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
    bool start(std::vector<std::string> argv, const std::string& workDir, const std::vector<std::string>& env);
    mutable int pid_ = -1;
    uint16_t port_ = 0;
    std::string logFile_;
};

}  // namespace varkon::testing
