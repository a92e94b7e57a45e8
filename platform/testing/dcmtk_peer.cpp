#include "platform/testing/dcmtk_peer.h"

#include "platform/process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

namespace {

// Inodes of the sockets in LISTEN state on the port, from the kernel's socket tables.
std::set<unsigned long> listeningInodes(uint16_t port) {
    std::set<unsigned long> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            const size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

int parentOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

bool descendantOf(int pid, int ancestor) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth, pid = parentOf(pid))
        if (pid == ancestor) return true;
    return false;
}

}  // namespace

bool listenerOwnedBy(int pid, uint16_t port) {
    const std::set<unsigned long> inodes = listeningInodes(port);
    if (inodes.empty() || pid <= 0) return false;
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int owner = std::stoi(name);
        if (!descendantOf(owner, pid)) continue;
        std::error_code fdEc;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fdEc)) {
            std::error_code linkEc;
            const std::string target = std::filesystem::read_symlink(fd.path(), linkEc).string();
            unsigned long inode = 0;
            if (!linkEc && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1 && inodes.count(inode)) return true;
        }
    }
    return false;
}

DcmtkPeer::DcmtkPeer(std::vector<std::string> argv, const std::string& workDir,
                     std::vector<std::string> extraEnv, uint16_t firstPort) {
    char tmpl[] = "/tmp/varkon-peer-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    logFile_ = tmpl;
    bool placeholder = false;
    for (const auto& a : argv) placeholder |= a.find("{port}") != std::string::npos;
    // A port that somebody else took between being handed out and the tool's bind: the tool
    // ends (or, when the other program listens, the port accepts without being the tool's),
    // so it is started again on another port.
    for (int attempt = 0; attempt < (placeholder ? 5 : 1); ++attempt) {
        port_ = attempt == 0 && firstPort ? firstPort : freePort();
        if (start(argv, workDir, extraEnv)) return;
        stop();
    }
}

bool DcmtkPeer::start(std::vector<std::string> argv, const std::string& workDir, const std::vector<std::string>& env) {
    for (auto& a : argv) {
        for (size_t p; (p = a.find("{port}")) != std::string::npos;)
            a.replace(p, 6, std::to_string(port_));
    }
    pid_ = platform::spawnDetached(argv, logFile_, env, workDir);
    if (pid_ < 0) return false;
    for (int i = 0; i < 1000; ++i) {
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (portAccepts(port_)) return listenerOwnedBy(pid_, port_);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;  // still starting after 10 s: running() and the caller's first use tell
}

DcmtkPeer::~DcmtkPeer() {
    stop();
    if (!logFile_.empty()) ::unlink(logFile_.c_str());
}

bool DcmtkPeer::running() const {
    if (pid_ < 0) return false;
    // An ended tool is a zombie until it is waited for, and signals still reach a zombie.
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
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
    // The tool leads its own process group: what it forked (dcmqrscp's association handlers,
    // the store server's helpers) ends with it and does not keep the port after the test.
    const int group = pid_;
    ::kill(-group, SIGTERM);
    int status;
    for (int i = 0; i < 200; ++i) {
        pid_t w = ::waitpid(pid_, &status, WNOHANG);
        if (w == pid_ || (w < 0 && errno == ECHILD)) {
            pid_ = -1;
            ::kill(-group, SIGKILL);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-group, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace varkon::testing
