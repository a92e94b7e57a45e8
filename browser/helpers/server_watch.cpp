#include "browser/helpers/server_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <cstring>
#include <filesystem>
#include <thread>

#include "dorrit/common/launch_plan.h"
#include "dorrit/common/zelk_config.h"
#include "platform/process.h"

namespace varkon::browser {

namespace fs = std::filesystem;

std::string ServerEndReason(int status, const std::string& lastLine) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::strsignal(sig);
        return "the server was ended by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code != 0 && !lastLine.empty() && lastLine.rfind(zelk::kDroppedOptionNote, 0) != 0) return lastLine;
    return "the server ended (exit code " + std::to_string(code) + ")";
}

namespace {

// A listening socket on every address of the port, kept out of every program this process
// starts (close-on-exec), above the low descriptor numbers; -1 when the port cannot be bound.
int ListenOn(const std::string& port) {
    char* end = nullptr;
    const long n = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end || n < 1 || n > 65535) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(n));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 50) != 0) {
        ::close(fd);
        return -1;
    }
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

// Connections being turned away now (each on a thread of its own, for a few seconds at most).
std::atomic<int> gRefusing{0};
constexpr int kMostRefusing = 16;

// Reads what the sender sent (its association request) for a moment, answers A-ASSOCIATE-RJ
// (rejected-transient, service provider: presentation, temporary congestion), and closes the
// connection once the sender has closed its end or the moment has passed.
void Refuse(int conn) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Reads up to `most` bytes, or until the sender closes its end or the moment has passed. The
    // first six bytes are a PDU's header: its length says how much more belongs to the request.
    auto readSome = [&](size_t most, bool request) {
        size_t got = 0;
        unsigned char buf[4096];
        while (got < most) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{conn, POLLIN, 0};
            const int r = ::poll(&p, 1, int(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return;
            const ssize_t n = ::recv(conn, buf, std::min(sizeof buf, most - got), MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;
            if (request && got == 0 && n >= 6) {
                const size_t len = size_t(buf[2]) << 24 | size_t(buf[3]) << 16 | size_t(buf[4]) << 8 | size_t(buf[5]);
                most = std::min<size_t>(6 + len, 65536);
            }
            got += size_t(n);
        }
    };
    readSome(6, true);
    static const unsigned char kReject[] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x02, 0x03, 0x01};
    (void)!::send(conn, kReject, sizeof kReject, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(conn, SHUT_WR);
    readSome(65536, false);
    ::close(conn);
}

}  // namespace

void TServerWatch::ReleasePort() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    listenerPort_.clear();
}

bool TServerWatch::TakeHold(const std::string& port, std::string* why) {
    if (listener_ >= 0 && listenerPort_ == port) return true;
    const int fd = zelk::TakeServerPort(folder_, port, why);
    if (fd < 0) return false;
    ReleasePort();
    // Above the low numbers, as a socket bound here: a start hands it on as descriptor 3.
    listener_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    if (listener_ < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    listenerPort_ = port;
    return true;
}

int TServerWatch::RefuseWaiting() {
    if (listener_ < 0) return 0;
    // Another holder (a second workstation, a server starting) may take a connection first: the
    // accept must not wait. The servers' accepting loops take a would-block as nothing waiting.
    const int flags = ::fcntl(listener_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(listener_, F_SETFL, flags | O_NONBLOCK);
    int refused = 0;
    for (;;) {
        const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        ++refused;
        // A flood is cut off without an answer: the threads stay few.
        if (gRefusing.fetch_add(1) >= kMostRefusing) {
            --gRefusing;
            ::close(conn);
            continue;
        }
        try {
            std::thread([conn] {
                Refuse(conn);
                --gRefusing;
            }).detach();
        } catch (...) {
            --gRefusing;
            ::close(conn);
        }
    }
    return refused;
}

pid_t TServerWatch::Start(const std::vector<std::string>& argv, const std::string& port) {
    const long mark = zelk::ServerOutputSize(folder_);
    if (!port.empty() && (listener_ < 0 || listenerPort_ != port)) {
        ReleasePort();
        listener_ = ListenOn(port);
        if (listener_ >= 0) listenerPort_ = port;
    }
    std::vector<std::string> args = argv;
    if (listener_ >= 0 && !args.empty())
        args.insert(args.begin() + 1, {zelk::kListenFdOption, "3"});
    const pid_t pid = platform::spawnDetached(args, {}, {}, folder_, listener_);
    const auto now = Clock::now();
    if (pid <= 0) {
        ++failures_;
        reason_ = "the server program " + (argv.empty() ? std::string() : argv[0]) + " cannot be started";
        nextStart_ = now + std::min<std::chrono::seconds>(kLongestWait, kFirstWait * (1 << std::min(failures_ - 1, 5)));
        return -1;
    }
    children_.push_back({pid, now, mark});
    return pid;
}

std::vector<std::string> TServerWatch::Reap() {
    std::vector<std::string> lines;
    for (auto it = children_.begin(); it != children_.end();) {
        int status = 0;
        const pid_t r = ::waitpid(it->pid, &status, WNOHANG);
        if (r == 0) {
            ++it;
            continue;
        }
        const auto now = Clock::now();
        const std::string last = r < 0 ? std::string("the server ended (it is gone)")
                                       : ServerEndReason(status, zelk::LastServerOutputLine(folder_, it->outputMark));
        if (now - it->started < kShortRun) {
            ++failures_;
            reason_ = last;
            const auto wait =
                std::min<std::chrono::seconds>(kLongestWait, kFirstWait * (1 << std::min(failures_ - 1, 5)));
            nextStart_ = now + wait;
            lines.push_back("server start failed: " + last + "; next start in " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) + " s");
        } else {
            // It ran a good while: a new start is made at once.
            failures_ = 0;
            reason_ = last;
            nextStart_ = now;
            lines.push_back("server ended: " + last);
        }
        it = children_.erase(it);
    }
    return lines;
}

int TServerWatch::SecondsToNextStart(Clock::time_point now) const {
    if (now >= nextStart_) return 0;
    return int(std::chrono::duration_cast<std::chrono::seconds>(nextStart_ - now + std::chrono::milliseconds(999)).count());
}

std::vector<pid_t> TServerWatch::ServerProcesses() const {
    std::vector<pid_t> out;
    const std::string program = folder_ + "ZelkServer";
    int holder = 0;
    if (zelk::ServerLockHeld(folder_, &holder) && holder > 0) out.push_back(pid_t(holder));
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = pid_t(std::stol(name));
        if (std::find(out.begin(), out.end(), pid) != out.end()) continue;
        // Only processes whose executable this account can read: its own.
        std::error_code rc;
        if (fs::read_symlink(it->path() / "exe", rc).empty()) continue;
        if (zelk::ProcessRunsProgram(int(pid), program)) out.push_back(pid);
    }
    // A server forks a process for each association, which runs the server's program only until
    // it starts storescp a moment later: one of those is the server's, not another server.
    auto parentOf = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return pid_t(0);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) return pid_t(0);
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        return pid_t(parent);
    };
    std::vector<pid_t> servers;
    for (pid_t pid : out)
        if (std::find(out.begin(), out.end(), parentOf(pid)) == out.end()) servers.push_back(pid);
    return servers;
}

bool TServerWatch::Stop(std::chrono::milliseconds timeout, std::string* why) {
    std::vector<pid_t> pids = ServerProcesses();
    for (const Child& c : children_)
        if (std::find(pids.begin(), pids.end(), c.pid) == pids.end()) pids.push_back(c.pid);
    std::vector<pid_t> refused;
    for (pid_t pid : pids)
        if (::kill(pid, SIGTERM) != 0 && errno == EPERM) refused.push_back(pid);
    const auto until = Clock::now() + timeout;
    for (;;) {
        // Children are reaped here (a stop is no failed start); the others are gone when their
        // process is.
        for (auto it = children_.begin(); it != children_.end();) {
            int status = 0;
            if (::waitpid(it->pid, &status, WNOHANG) != 0) it = children_.erase(it);
            else ++it;
        }
        bool left = !children_.empty();
        for (pid_t pid : pids)
            if (::kill(pid, 0) == 0 || errno == EPERM) {
                // A reaped child's number may be reused by now: only a server counts.
                if (zelk::ProcessRunsProgram(int(pid), folder_ + "ZelkServer")) left = true;
            }
        if (!left && !zelk::ServerLockHeld(folder_)) break;
        if (Clock::now() >= until) {
            if (why)
                *why = refused.empty() ? "the store server did not end in time"
                                       : "the store server runs under another account and cannot be stopped";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failures_ = 0;
    reason_.clear();
    nextStart_ = Clock::now();
    return true;
}

}  // namespace varkon::browser
