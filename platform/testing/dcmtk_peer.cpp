#include "platform/testing/dcmtk_peer.h"

#include "platform/process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace varkon::testing {

namespace {
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
}  // namespace

uint16_t freePort() {
    // Ports handed out in this process are not handed out again, so that two peers started
    // one after the other cannot be given the same port before the first one binds it.
    static std::mutex m;
    static std::set<uint16_t> given;
    std::lock_guard<std::mutex> lock(m);
    for (int attempt = 0; attempt < 100; ++attempt) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return 0;
        sockaddr_in a = loopback(0);
        socklen_t len = sizeof a;
        uint16_t port = 0;
        if (::bind(s, (sockaddr*)&a, sizeof a) == 0 && ::getsockname(s, (sockaddr*)&a, &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        if (port && given.insert(port).second) return port;
    }
    return 0;
}

bool portAccepts(uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a = loopback(port);
    bool ok = ::connect(s, (sockaddr*)&a, sizeof a) == 0;
    ::close(s);
    return ok;
}

DcmtkPeer::DcmtkPeer(std::vector<std::string> argv, const std::string& workDir,
                     std::vector<std::string> extraEnv) {
    port_ = freePort();
    for (auto& a : argv) {
        for (size_t p; (p = a.find("{port}")) != std::string::npos;)
            a.replace(p, 6, std::to_string(port_));
    }
    char tmpl[] = "/tmp/varkon-peer-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    logFile_ = tmpl;
    extraEnv.push_back("TCP_NODELAY=1");
    pid_ = platform::spawnDetached(argv, logFile_, extraEnv, workDir);
    if (pid_ < 0) return;
    for (int i = 0; i < 1000; ++i) {
        if (portAccepts(port_)) return;
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

DcmtkPeer::~DcmtkPeer() {
    stop();
    if (!logFile_.empty()) ::unlink(logFile_.c_str());
}

bool DcmtkPeer::running() const {
    if (pid_ < 0) return false;
    return ::kill(pid_, 0) == 0;
}

std::string DcmtkPeer::output() const {
    std::ifstream in(logFile_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void DcmtkPeer::stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 200; ++i) {
        pid_t w = ::waitpid(pid_, &status, WNOHANG);
        if (w == pid_ || (w < 0 && errno == ECHILD)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace varkon::testing
