#include "dorrit/common/zelk_config.h"
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/private_files.h"
#include "platform/text1252.h"
#include "platform/text_lines.h"
#include "platform/text_lines.h"

namespace varkon::zelk {

std::string ExecutablePath() { return platform::executablePath(); }

std::string ExecutableFolder() {
    const std::string f = platform::programFolder();
    return f.empty() ? "./" : f;
}

std::string WithTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::optional<std::string> ConfigValue(std::string_view line, size_t skip) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    size_t from = eq + skip;
    if (from >= line.size()) return std::string();
    return std::string(line.substr(from));
}

std::optional<std::vector<std::string>> ReadTextLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const std::string content = ss.str();
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < content.size(); ++i) {
        char c = content[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

std::string FindInFolder(const std::string& folder, std::string_view name) {
    const std::string dir = folder.empty() ? std::string("./") : WithTrailingSlash(folder);
    const std::string exact = dir + std::string(name);
    if (::access(exact.c_str(), F_OK) == 0) return exact;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (platform::sameTextAscii(e->d_name, name)) {
            found = dir + e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::string ServerConfigText(const ServerConfigRecord& r) {
    std::string t;
    auto line = [&t](std::string_view a, std::string_view b = {}) {
        t.append(a);
        t.append(b);
        t.append("\r\n");
    };
    line(r.Comment);
    line("");
    line("-aet = ", r.AET);
    line("Port = ", r.Port);
    line("FIFOMax = 0");
    line("FIFOMin = 0");
    line("RegNewOnView");
    if (r.MaxDaysLocal) line("MaxDaysLocal = ", std::to_string(*r.MaxDaysLocal));
    // Readers drop the folder's last character to get the folder without its separator.
    line("-od = ", r.ImageBox.empty() ? std::string() : WithTrailingSlash(r.ImageBox));
    line("+x=    # unkomprimiert");
    return t;
}

bool WriteServerConfig(const std::string& path, const ServerConfigRecord& record, std::string* error) {
    // Beside and renamed over: a failed write (a full disc) keeps the configuration there was.
    std::string why;
    if (!platform::replaceFile(path, ServerConfigText(record), -1, &why)) {
        if (error) *error = "cannot write " + path + ": " + why;
        return false;
    }
    return true;
}

std::vector<std::string> SplitOptionText(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    bool inQuotes = false, have = false;
    for (char c : text) {
        if (c == '"') {
            inQuotes = !inQuotes;
            have = true;
        } else if (!inQuotes && (c == ' ' || c == '\t')) {
            if (have) out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += c;
            have = true;
        }
    }
    if (have) out.push_back(cur);
    return out;
}

ServerStartConfig ParseServerStartConfig(const std::vector<std::string>& lines) {
    ServerStartConfig c;
    auto starts = [](const std::string& line, std::string_view key) { return line.rfind(key, 0) == 0; };
    for (const std::string& line : lines) {
        if (starts(line, "-aet")) c.AET = ConfigValue(line, 2).value_or(std::string());
        if (starts(line, "Port")) c.Port = ConfigValue(line, 2).value_or(std::string());
        if (starts(line, "-od")) c.Folder = ConfigValue(line, 2).value_or(std::string());
        for (std::string_view key : {"+x=", "+xs", "+xr"})
            if (starts(line, key)) c.TsOption = {std::string(key)};
        if (starts(line, "parameter")) {
            if (auto v = ConfigValue(line, 1))
                for (auto& a : SplitOptionText(*v)) c.Extra.push_back(a);
        }
        if (starts(line, "-dhl")) c.Extra.push_back("-dhl");
    }
    return c;
}

std::vector<std::string> ServerArguments(const ServerStartConfig& config, const std::string& setupCfg) {
    std::vector<std::string> args = config.Extra;
    if (!setupCfg.empty()) {
        args.insert(args.end(), {"-xf", setupCfg, "default"});
    } else {
        args.insert(args.end(), config.TsOption.begin(), config.TsOption.end());
    }
    args.insert(args.end(), {"-dw", "-od", config.Folder, "-aet", config.AET, config.Port});
    return args;
}

namespace {
bool StartsWith(const std::string& line, std::string_view key) { return line.rfind(key, 0) == 0; }
}  // namespace

std::string SetupCfgSyntaxOption(const std::string& setupCfg) {
    return " -xf \"" + setupCfg + "\" \"default\"";
}

WorkstationServerConfig ParseWorkstationServerConfig(const std::vector<std::string>& lines,
                                                     const std::string& setupCfg) {
    WorkstationServerConfig c;
    std::string syntax;
    for (const std::string& line : lines) {
        if (StartsWith(line, "-aet")) c.StoreAET = ConfigValue(line, 2).value_or(std::string());
        if (StartsWith(line, "Port")) c.StorePort = ConfigValue(line, 2).value_or(std::string());
        if (StartsWith(line, "-od")) c.ImageBoxFolder = ConfigValue(line, 2).value_or(std::string());
        for (std::string_view key : {"+x=", "+xs", "+xr", "+xi"})
            if (StartsWith(line, key)) syntax = std::string(key);
        if (StartsWith(line, "-dhl")) c.ServerOptions = "-dhl ";
        if (StartsWith(line, "-db")) c.DatabaseFolder = ConfigValue(line, 2).value_or(std::string());
        if (StartsWith(line, "parameter"))
            if (auto v = ConfigValue(line, 1)) c.ServerOptions += *v + " ";
    }
    if (!setupCfg.empty()) syntax = SetupCfgSyntaxOption(setupCfg);
    c.ServerSyntaxOption = syntax;
    return c;
}

bool ReadServerIniValues(const std::string& path, std::string& aet, std::string& port, std::string& imageBox) {
    auto lines = ReadTextLines(path);
    if (!lines) return false;
    for (const std::string& line : *lines) {
        if (StartsWith(line, "-aet")) aet = ConfigValue(line, 2).value_or(std::string());
        if (StartsWith(line, "Port")) port = ConfigValue(line, 2).value_or(std::string());
        if (StartsWith(line, "-od")) imageBox = ConfigValue(line, 2).value_or(std::string());
    }
    return true;
}

std::vector<std::string> WorkstationServerArguments(const std::string& serverOptions,
                                                    const std::string& syntaxOption,
                                                    const std::string& imageBoxFolder, const std::string& aet,
                                                    const std::string& port) {
    std::vector<std::string> args = SplitOptionText(serverOptions + " " + syntaxOption);
    std::string box = imageBoxFolder;
    // Only a trailing separator goes: a folder written without one keeps its last letter.
    if (box.size() > 1 && box.back() == '/') box.pop_back();
    args.insert(args.end(), {"-dw", "-od", box, "-aet", aet, port});
    return args;
}

namespace {

std::string LockPath(const std::string& serverFolder) { return WithTrailingSlash(serverFolder) + kServerLockName; }

// The process id written into the lock file; 0 when there is none.
int PidInFile(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    int pid = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9' && pid < 100000000; ++i) pid = pid * 10 + (buf[i] - '0');
    return pid;
}

// The holder of an exclusive flock on the file with this device and inode, from the kernel's
// list of locks (readable by everyone, where the file itself may not be); 0 when none.
int FlockHolder(const struct stat& st) {
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string no, kind, mode, access, pid, id;
        if (!(fields >> no >> kind >> mode >> access) || kind == "->") continue;  // "->": a waiter
        if (!(fields >> pid >> id) || kind != "FLOCK" || access != "WRITE") continue;
        const size_t a = id.find(':'), b = id.rfind(':');
        if (a == std::string::npos || b == a) continue;
        char* end = nullptr;
        const unsigned long ino = std::strtoul(id.c_str() + b + 1, &end, 10);
        if (ino != static_cast<unsigned long>(st.st_ino)) continue;
        const unsigned long maj = std::strtoul(id.substr(0, a).c_str(), nullptr, 16);
        const unsigned long min = std::strtoul(id.substr(a + 1, b - a - 1).c_str(), nullptr, 16);
        if (maj != major(st.st_dev) || min != minor(st.st_dev)) continue;
        return std::atoi(pid.c_str());
    }
    return 0;
}

std::string ReadLink(const std::string& path, int* err) {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink(path.c_str(), buf, PATH_MAX);
    if (n < 0) {
        if (err) *err = errno;
        return {};
    }
    return std::string(buf, size_t(n));
}

std::string CanonicalPath(const std::string& p) {
    char buf[PATH_MAX + 1];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

}  // namespace

namespace {
bool IsAssociationWorker(const std::string& proc) {
    std::ifstream in(proc + "/cmdline", std::ios::binary);
    std::string program, first;
    return std::getline(in, program, '\0') && std::getline(in, first, '\0') && first == kStoreWorkerOption;
}
}  // namespace

bool ProcessRunsProgram(int pid, const std::string& program) {
    if (pid <= 0) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    if (IsAssociationWorker(proc)) return false;
    int err = 0;
    std::string exe = ReadLink(proc + "/exe", &err);
    if (!exe.empty()) {
        // An executable replaced by an update while it runs still is this folder's server.
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            exe.resize(exe.size() - kDeleted.size());
        return exe == CanonicalPath(program);
    }
    if (err != EACCES && err != EPERM) return false;
    // Another account's process: its executable cannot be read, but its name can, and only the
    // owner of the program file (or the system) runs it as the service.
    struct stat procStat {}, progStat {};
    if (::stat(proc.c_str(), &procStat) != 0 || ::stat(program.c_str(), &progStat) != 0) return false;
    if (procStat.st_uid != progStat.st_uid && procStat.st_uid != 0) return false;
    std::ifstream comm(proc + "/comm");
    std::string name;
    std::getline(comm, name);
    const std::string base = program.substr(program.rfind('/') + 1);
    return !name.empty() && base.compare(0, name.size(), name) == 0;
}

int HoldServerLock(const std::string& serverFolder) {
    const std::string path = LockPath(serverFolder);
    const std::string self = WithTrailingSlash(serverFolder) + kServerProgramName;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // A file of that name that another account made (in a folder it could write) is not
        // this folder's lock: it gives way to one that only this account can open.
        if (fd < 0 && (errno == EACCES || errno == ELOOP) && ::unlink(path.c_str()) == 0) continue;
        if (fd < 0) return -1;
        struct stat st {};
        // A file an older version made readable for everyone is made private again.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
                ::close(fd);
                return -1;
            }
            return fd;
        }
        // A server that has just taken the lock writes its id a moment later.
        int holder = PidInFile(fd);
        if (holder == 0) {
            ::usleep(200 * 1000);
            holder = PidInFile(fd);
        }
        if (holder == 0 && ::fstat(fd, &st) == 0) holder = FlockHolder(st);
        ::close(fd);
        if (ProcessRunsProgram(holder, self)) return -1;
        // Held by something that is not this folder's server: that file is given up, and a new
        // one that only this account can open takes its name.
        if (::unlink(path.c_str()) != 0) return -1;
    }
    return -1;
}

bool ServerLockHeld(const std::string& serverFolder, int* holder) {
    const std::string path = LockPath(serverFolder);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int pid = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        bool held = false;
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) held = errno == EWOULDBLOCK;
        else ::flock(fd, LOCK_UN);
        if (held) pid = PidInFile(fd);
        ::close(fd);
        if (!held) return false;
    } else {
        // Made for the server's account alone: the kernel's lock list names the holder.
        pid = FlockHolder(st);
    }
    if (!ProcessRunsProgram(pid, WithTrailingSlash(serverFolder) + kServerProgramName)) return false;
    if (holder) *holder = pid;
    return true;
}

namespace {

// The control socket's address. A folder path too long for a socket address is reached through
// a descriptor of the folder (/proc/self/fd/N/name), which `dirFd` keeps open until the call.
bool ControlAddress(const std::string& serverFolder, sockaddr_un& addr, int& dirFd, std::string* error) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    dirFd = -1;
    std::string path = WithTrailingSlash(serverFolder) + kServerControlName;
    if (path.size() >= sizeof addr.sun_path) {
        dirFd = ::open(WithTrailingSlash(serverFolder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            if (error) *error = std::strerror(errno);
            return false;
        }
        path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + kServerControlName;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void CloseIf(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads one line (without its end) within the time left; false on a timeout or a broken
// connection.
bool ReadAnswer(int fd, std::string& line, int timeoutMs) {
    line.clear();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        if (line.size() < 256) line += c;
    }
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

int ListenServerControl(const std::string& serverFolder, std::string* error) {
    sockaddr_un addr{};
    int dirFd = -1;
    if (!ControlAddress(serverFolder, addr, dirFd, error)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        CloseIf(dirFd);
        return -1;
    }
    // What an earlier run left is a socket nobody listens on any more (this folder's lock, which
    // the caller holds, says no other server of this folder runs); anything else stays.
    // Another account's file of that name (made while the folder was open to it) goes too.
    struct stat st {};
    if (::lstat(addr.sun_path, &st) == 0 && (S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()))
        ::unlink(addr.sun_path);
    // Made under the owner-only mask: other accounts cannot connect.
    const mode_t old = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int bindErrno = errno;
    ::umask(old);
    if (!bound || ::listen(fd, 8) != 0) {
        if (error) *error = std::strerror(bound ? errno : bindErrno);
        ::close(fd);
        CloseIf(dirFd);
        return -1;
    }
    CloseIf(dirFd);
    return fd;
}

namespace {

// A connection to this folder's server's control socket, whose listener is the holder of the
// folder's lock; -1 with the answer that says why not.
int ConnectServerControl(const std::string& serverFolder, PauseAnswer* answer, std::string* why) {
    sockaddr_un addr{};
    int dirFd = -1;
    if (!ControlAddress(serverFolder, addr, dirFd, why)) {
        *answer = PauseAnswer::NoControl;
        return -1;
    }
    // Not inherited: a program the workstation starts must not keep a pause alive after it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        CloseIf(dirFd);
        *answer = PauseAnswer::Failed;
        return -1;
    }
    int r;
    do r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (r != 0 && errno == EINTR);
    const int connectErrno = errno;
    CloseIf(dirFd);
    if (r != 0) {
        ::close(fd);
        if (connectErrno == ENOENT || connectErrno == ECONNREFUSED) {
            if (why) *why = std::strerror(connectErrno);
            *answer = PauseAnswer::NoControl;
        } else if (connectErrno == EACCES || connectErrno == EPERM) {
            if (why) *why = "the store server runs under another account";
            *answer = PauseAnswer::Refused;
        } else {
            if (why) *why = std::strerror(connectErrno);
            *answer = PauseAnswer::Failed;
        }
        return -1;
    }
    // Only the holder of the folder's lock listens on the socket: anything else listening there
    // (a socket another account put in its place) is not asked, and never taken for the server.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    int holder = 0;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || !ServerLockHeld(serverFolder, &holder) ||
        peer.pid != holder) {
        ::close(fd);
        if (why)
            *why = "the control socket " + WithTrailingSlash(serverFolder) + kServerControlName +
                   " is not the store server's (process " + std::to_string(peer.pid) + " listens on it)";
        *answer = PauseAnswer::Refused;
        return -1;
    }
    *answer = PauseAnswer::Paused;
    return fd;
}

}  // namespace

PauseAnswer PauseServerFiling(const std::string& serverFolder, int* connection, std::string* why, int timeoutMs) {
    *connection = -1;
    PauseAnswer refused = PauseAnswer::Failed;
    const int fd = ConnectServerControl(serverFolder, &refused, why);
    if (fd < 0) return refused;
    std::string answer;
    if (!WriteAll(fd, "PAUSE\n") || !ReadAnswer(fd, answer, timeoutMs)) {
        ::close(fd);
        if (why) *why = "the store server did not answer the pause in time";
        return PauseAnswer::Failed;
    }
    if (answer != "PAUSED") {
        ::close(fd);
        if (why)
            *why = answer == "REFUSED" ? "the store server runs under another account"
                                       : "the store server refused the pause (" + answer + ")";
        return answer == "REFUSED" ? PauseAnswer::Refused : PauseAnswer::Failed;
    }
    *connection = fd;
    return PauseAnswer::Paused;
}

bool ListensOnPort(int fd, const std::string& port) {
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_in a{};
    socklen_t alen = sizeof a;
    char* end = nullptr;
    const long want = std::strtol(port.c_str(), &end, 10);
    return !port.empty() && *end == '\0' && fd >= 0 &&
           ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening &&
           ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &alen) == 0 && a.sin_family == AF_INET &&
           long(ntohs(a.sin_port)) == want;
}

int TakeServerPort(const std::string& serverFolder, const std::string& port, std::string* why, int timeoutMs) {
    PauseAnswer refused = PauseAnswer::Failed;
    const int fd = ConnectServerControl(serverFolder, &refused, why);
    if (fd < 0) return -1;
    int got = -1;
    std::string answer;
    if (WriteAll(fd, std::string(kHoldPortCommand) + "\n")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, int(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            char buf[64];
            iovec io{buf, sizeof buf};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
            msghdr m{};
            m.msg_iov = &io;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
                    int passed = -1;
                    std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
                    if (got >= 0) ::close(got);
                    got = passed;
                }
            answer.append(buf, size_t(n));
            if (answer.find('\n') != std::string::npos || answer.size() > 256) break;
        }
    }
    ::close(fd);
    if (const size_t nl = answer.find('\n'); nl != std::string::npos) answer.resize(nl);
    // Only a socket listening on the configured port is kept: whatever else came is no hold.
    if (got >= 0 && (answer != kHoldPortAnswer || !ListensOnPort(got, port))) {
        ::close(got);
        got = -1;
        if (why) *why = "the store server handed over no socket listening on port " + port;
        return -1;
    }
    if (got < 0 && why)
        *why = answer.empty() ? std::string("the store server did not answer in time")
               : answer == "UNKNOWN" ? std::string("the store server cannot hand over its socket (an older server)")
                                     : "the store server holds no socket of the port (" + answer + ")";
    return got;
}

bool SendWithDescriptor(int socket, std::string_view bytes, int fd, int flags) {
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n;
    do n = ::sendmsg(socket, &m, MSG_NOSIGNAL | flags);
    while (n < 0 && errno == EINTR);
    return n == ssize_t(bytes.size());
}

bool HandOverPort(int connection, int listener) {
    return SendWithDescriptor(connection, std::string(kHoldPortAnswer) + "\n", listener, MSG_DONTWAIT);
}

bool RenewServerPause(int connection) { return connection >= 0 && WriteAll(connection, "PAUSE\n"); }

bool ResumeServerFiling(int connection, std::string* why, int timeoutMs) {
    if (connection < 0) return true;
    std::string answer;
    bool ok = WriteAll(connection, "RESUME\n");
    // The answers to the renewals come first.
    while (ok && (ok = ReadAnswer(connection, answer, timeoutMs)) && answer == "PAUSED") {
    }
    ok = ok && answer == "RESUMED";
    ::close(connection);
    if (!ok && why) *why = "the store server did not confirm that it files again";
    return ok;
}

namespace {
std::string OutputPath(const std::string& serverFolder) { return WithTrailingSlash(serverFolder) + kServerOutputName; }
}  // namespace

std::string CannotWatchLine(const std::string& imageBox, int error) {
    return std::string(kCannotWatchNote) + imageBox + ": " + std::strerror(error) + " (errno " + std::to_string(error) +
           "); nothing received could be filed, so the server does not start";
}

std::optional<WatchFailure> ParseCannotWatchLine(std::string_view line) {
    const std::string_view note = kCannotWatchNote;
    if (line.substr(0, note.size()) != note) return std::nullopt;
    const size_t no = line.rfind(" (errno ");
    if (no == std::string_view::npos || no < note.size()) return std::nullopt;
    const size_t colon = line.rfind(": ", no);
    if (colon == std::string_view::npos || colon < note.size()) return std::nullopt;
    WatchFailure w;
    w.ImageBox = std::string(line.substr(note.size(), colon - note.size()));
    w.Cause = std::string(line.substr(colon + 2, no - colon - 2));
    w.Errno = std::atoi(std::string(line.substr(no + 8)).c_str());
    return w;
}

long ServerOutputSize(const std::string& serverFolder) {
    struct stat st {};
    return ::stat(OutputPath(serverFolder).c_str(), &st) == 0 ? long(st.st_size) : 0;
}

std::string LastServerOutputLine(const std::string& serverFolder, long from) {
    std::ifstream in(OutputPath(serverFolder), std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const long size = long(in.tellg());
    if (from > size || from < 0) from = 0;
    // The tail is enough for the last line.
    if (size - from > 65536) from = size - 65536;
    in.seekg(from);
    std::string text(size_t(size - from), '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    std::string last;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) last = line;
    }
    // Lines begin with the date and time and two blanks.
    const size_t mark = last.find("  ");
    if (mark != std::string::npos && mark < 24) last = last.substr(mark + 2);
    return last;
}

bool WriteWaitingObjects(const std::string& serverFolder, const WaitingObjects& w) {
    const std::string path = WithTrailingSlash(serverFolder) + kWaitingRecordName;
    if (w.Count == 0 && w.PausedSince <= 0) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    std::string reason = w.Reason;
    for (char& c : reason)
        if (c == '\r' || c == '\n') c = ' ';
    std::string text = std::to_string(w.Count) + "\n" + reason + "\n";
    if (w.PausedSince > 0) text += "paused " + std::to_string(w.PausedSince) + "\n";
    return platform::replaceFile(path, text, 0600);
}

WaitingObjects ReadWaitingObjects(const std::string& serverFolder) {
    WaitingObjects w;
    std::vector<std::string> lines;
    if (!platform::readTextLines(WithTrailingSlash(serverFolder) + kWaitingRecordName, lines) || lines.empty()) return w;
    const std::string& count = lines[0];
    if (count.empty() || count.size() > 12 || count.find_first_not_of("0123456789") != std::string::npos) return w;
    w.Count = size_t(std::stoull(count));
    if (lines.size() > 1) w.Reason = lines[1];
    constexpr std::string_view kPaused = "paused ";
    if (lines.size() > 2 && lines[2].rfind(kPaused, 0) == 0) {
        const std::string since = lines[2].substr(kPaused.size());
        if (!since.empty() && since.size() <= 12 && since.find_first_not_of("0123456789") == std::string::npos)
            w.PausedSince = std::stoll(since);
    }
    return w;
}

}  // namespace varkon::zelk

namespace varkon::zelk {

namespace {

// Reads from `fd` what was added to the list after `state.End` (the whole list when it is another
// file than the one read, or shorter): complete lines become entries, a last line without its end
// is kept aside until its end comes.
void CatchUpUnfiled(int fd, const std::string& path, UnfiledListState& state) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (state.Path != path || state.Dev != st.st_dev || state.Ino != st.st_ino || st.st_size < state.End) {
        state.Path = path;
        state.Dev = st.st_dev;
        state.Ino = st.st_ino;
        state.End = 0;
        state.Tail.clear();
        state.Files.clear();
        state.Added.clear();
        state.Restarted = true;
    }
    std::string text;
    char buf[65536];
    for (off_t at = state.End;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
        at += n;
    }
    const size_t lineEnd = text.rfind('\n');
    const size_t whole = lineEnd == std::string::npos ? 0 : lineEnd + 1;
    for (auto& line : platform::splitTextLines(std::string_view(text).substr(0, whole)))
        if (!line.empty() && state.Files.insert(line).second) state.Added.push_back(std::move(line));
    state.End += off_t(whole);
    state.Tail = text.substr(whole);
    while (!state.Tail.empty() && state.Tail.back() == '\r') state.Tail.pop_back();
}

}  // namespace

bool RefreshUnfiledList(const std::string& databaseFolder, UnfiledListState& state) {
    const std::string path = WithTrailingSlash(databaseFolder) + kUnfiledListName;
    // Never a link, and nothing that could keep the read waiting (a FIFO in its place).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        CatchUpUnfiled(fd, path, state);
    } else if (state.Path != path || !state.Files.empty() || !state.Tail.empty()) {
        // No list (removed, or something else in its place): nothing is listed.
        state = UnfiledListState{};
        state.Path = path;
        state.Restarted = true;
    }
    if (fd >= 0) ::close(fd);
    return regular;
}

bool AddUnfiledObject(const std::string& databaseFolder, const std::string& file, std::string* error,
                      UnfiledListState* given) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // A line break in the name would make two entries of one.
    if (file.empty() || file.find_first_of("\r\n") != std::string::npos) return fail("no name for one line");
    const std::string path = WithTrailingSlash(databaseFolder) + kUnfiledListName;
    // The first object may come before the first index line made the folder.
    if (std::error_code ec; !platform::createPrivateFolders(databaseFolder, ec)) return fail(ec.message());
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return fail(std::strerror(errno));
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("it is not a regular file");
    }
    // The lock spans the look for the entry and its append, so two hosts never add it twice.
    while (::flock(fd, LOCK_EX) < 0 && errno == EINTR) {
    }
    (void)!::fchmod(fd, 0600);  // a list an earlier version left open to others
    UnfiledListState local;
    UnfiledListState& state = given ? *given : local;
    CatchUpUnfiled(fd, path, state);
    const bool listed = state.Files.count(file) || state.Tail == file;
    bool ok = true;
    std::string why;
    if (!listed) {
        // A list whose last line was cut by a full disc gets its line of its own.
        // Lines end as the index files' lines do.
        const std::string entry = (state.Tail.empty() ? "" : "\r\n") + file + "\r\n";
        size_t done = 0;
        while (done < entry.size()) {
            const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                why = n < 0 ? std::strerror(errno) : "nothing written";
                break;
            }
            done += size_t(n);
        }
        // What was written is read as any other host's lines at the next look, except the entry
        // itself when it is whole: the caller knows it.
        if (ok) {
            state.Files.insert(file);
            if (struct stat st {}; ::fstat(fd, &st) == 0) state.End = st.st_size;
            state.Tail.clear();
        }
    }
    ::close(fd);
    if (!ok) return fail(why);
    if (listed && error) error->clear();
    return !listed;
}

std::vector<std::string> ReadUnfiledObjects(const std::string& databaseFolder) {
    UnfiledListState state;
    if (!RefreshUnfiledList(databaseFolder, state)) return {};
    if (!state.Tail.empty() && !state.Files.count(state.Tail)) state.Added.push_back(state.Tail);
    return std::move(state.Added);
}

}  // namespace varkon::zelk
