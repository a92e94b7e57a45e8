#include "platform/ipc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <deque>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace varkon::platform::ipc {

namespace {

using Clock = std::chrono::steady_clock;

// In-process endpoints: a send from inside the same process calls the handler directly.
std::mutex gRegistryMutex;
std::map<std::string, std::shared_ptr<Handler>>& registry() {
    static std::map<std::string, std::shared_ptr<Handler>> r;
    return r;
}

#pragma pack(push, 1)
struct FrameHeader {
    uint32_t magic;
    uint32_t msg;
    uint64_t wParam;
    uint64_t code;
    uint32_t length;
};
#pragma pack(pop)
constexpr uint32_t kMagic = 0x314E4B56;  // "VKN1"

int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : (int)left;
}

bool ioAll(int fd, void* buf, size_t n, bool writing, Clock::time_point deadline) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        pollfd pfd{fd, short(writing ? POLLOUT : POLLIN), 0};
        int pr = ::poll(&pfd, 1, msLeft(deadline));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) return false;
        ssize_t got = writing ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        p += got;
        n -= (size_t)got;
    }
    return true;
}

bool peerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

// Leaves c.fault None when the folder is the user's own and closed to others.
void checkFolder(const std::string& dir, FolderCheck& c) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        c.fault = FolderFault::CannotOpen;
        c.error = errno;
    } else if (S_ISLNK(st.st_mode)) {
        c.fault = FolderFault::SymbolicLink;
    } else if (!S_ISDIR(st.st_mode)) {
        c.fault = FolderFault::NotAFolder;
    } else if (st.st_uid != ::getuid()) {
        c.fault = FolderFault::OtherOwner;
        c.owner = st.st_uid;
    } else if ((st.st_mode & 077) != 0) {
        c.fault = FolderFault::OpenToOthers;
        c.mode = unsigned(st.st_mode & 07777);
    }
}

std::string folderName() {
    std::string dir;
    if (const char* d = std::getenv("VARKON_IPC_DIR"); d && *d) dir = d;
    else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) dir = std::string(x) + "/varkon";
    else dir = "/tmp/varkon-" + std::to_string(::getuid());
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace

std::string socketFolder() { return socketFolderCheck().folder; }

FolderCheck socketFolderCheck() {
    FolderCheck c;
    const std::string dir = folderName();
    c.path = dir;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        c.fault = FolderFault::CannotMake;
        c.error = errno;
        return c;
    }
    checkFolder(dir, c);
    if (c.fault == FolderFault::None) c.folder = dir + "/";
    return c;
}

std::string describe(const FolderCheck& c) {
    const std::string folder = "The folder " + c.path;
    switch (c.fault) {
        case FolderFault::None: return {};
        case FolderFault::CannotMake: return folder + " cannot be made: " + std::strerror(c.error);
        case FolderFault::CannotOpen: return folder + " is not private: it cannot be opened: " + std::strerror(c.error);
        case FolderFault::SymbolicLink: return folder + " is not private: it is a symbolic link";
        case FolderFault::NotAFolder: return folder + " is not private: it is not a folder";
        case FolderFault::OtherOwner:
            return folder + " is not private: it belongs to another account (user id " + std::to_string(c.owner) + ")";
        case FolderFault::OpenToOthers: {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", c.mode);
            return folder + " is not private: other accounts may use it (mode " + mode + ")";
        }
    }
    return {};
}

namespace {

// socketFolder for a sender, which may send many messages (the store server one per object): a
// folder found private stays trusted while its name is the same. A sender needs no more: it
// takes only a listener of its own user (SO_PEERCRED), and a folder gone since has no socket.
std::string senderSocketFolder() {
    static std::mutex mutex;
    static std::string name, checked;
    const std::string dir = folderName();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!checked.empty() && name == dir) return checked;
    }
    std::string folder = socketFolder();
    if (folder.empty()) return folder;
    std::lock_guard<std::mutex> lock(mutex);
    name = dir;
    checked = folder;
    return folder;
}

std::string socketPathIn(const std::string& folder, const std::string& className) {
    if (folder.empty() || className.empty()) return {};
    std::string name;
    for (char c : className) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        name += ok ? c : '_';
    }
    if (name == "." || name == "..") name = "_";
    return folder + name + ".sock";
}

}  // namespace

std::string socketPath(const std::string& className) { return socketPathIn(socketFolder(), className); }

// Connections are served side by side, each on its own thread with its own deadline: a sender
// that stalls mid-frame, or a frame whose handler waits for a busy GUI, holds only itself, and an
// image notice or a log line behind it is answered at once.
struct Endpoint::Impl {
    // Connections served at once. When all are taken, the one that has waited longest without
    // delivering its frame is dropped for the newcomer: idle connections of a stuck or hostile
    // sender cannot keep an image notice out. Only when every one is busy with its handler is
    // the newcomer closed unanswered.
    static constexpr int kMaxConnections = 64;
    // A frame's body is taken as it arrives, in pieces of this size: a header that claims a large
    // body costs nothing until the bytes are there.
    static constexpr size_t kBodyPiece = 64 * 1024;
    // The time a sender has to deliver its frame, and the handler's answer to be taken.
    static constexpr std::chrono::seconds kFrameDeadline{5};
    // What the large bodies of frames being read or handled may hold together: a frame whose
    // body does not fit waits (within its deadline) until others are done, so many connections
    // sending large bodies at once cannot make the program's memory grow without bound.
    static constexpr size_t kPendingBodyLimit = 32u * 1024u * 1024u;
    size_t pendingBodies = 0;  // under `mutex`
    std::condition_variable bodyRoom;

    // Reserves room for a body of `bytes` until the deadline; false when there was none.
    bool takeBodyRoom(size_t bytes, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        return bodyRoom.wait_until(lock, deadline, [&] {
            return stopping || pendingBodies + bytes <= kPendingBodyLimit;
        }) && !stopping && (pendingBodies += bytes, true);
    }
    void giveBodyRoom(size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            pendingBodies -= bytes;
        }
        bodyRoom.notify_all();
    }

    std::string className;
    std::string path;
    std::shared_ptr<Handler> handler;
    int listenFd = -1;
    int wakeFd[2] = {-1, -1};
    std::thread thread;

    std::mutex mutex;
    std::condition_variable idle;
    // The connections being served, in the order they came, and whether each still waits for
    // its frame (reading) or was dropped for a newcomer.
    enum class State { Reading, Handling, Dropped };
    std::map<int, State> open;
    std::deque<int> arrival;
    bool stopping = false;

    void setState(int fd, State s) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = open.find(fd);
        if (it != open.end() && it->second != State::Dropped) it->second = s;
    }

    // Under the lock: the oldest connection still waiting for its frame is ended (its thread
    // sees the end and closes it). False when every connection is busy with its handler.
    bool dropOldestReading() {
        for (int fd : arrival) {
            auto it = open.find(fd);
            if (it == open.end() || it->second != State::Reading) continue;
            it->second = State::Dropped;
            ::shutdown(fd, SHUT_RDWR);
            return true;
        }
        return false;
    }

    int serving() const {
        int n = 0;
        for (const auto& [fd, s] : open) n += s != State::Dropped;
        return n;
    }

    void serveOne(int fd) {
        if (!peerIsSameUser(fd)) return;
        FrameHeader h{};
        const auto deadline = Clock::now() + kFrameDeadline;
        if (!ioAll(fd, &h, sizeof h, false, deadline)) return;
        if (h.magic != kMagic || h.length > kMaxPayload) return;
        Message m;
        m.msg = h.msg;
        m.wParam = h.wParam;
        m.code = h.code;
        // Small bodies (notices, log lines) need no room: the connections bound what they hold.
        const size_t large = h.length > kBodyPiece ? h.length : 0;
        if (large > 0 && !takeBodyRoom(large, deadline)) return;
        struct Room {
            Impl* impl;
            size_t bytes;
            ~Room() {
                if (bytes > 0) impl->giveBodyRoom(bytes);
            }
        } room{this, large};
        // Taken in pieces; the body's memory is made (once, at its size) only when its bytes come.
        char piece[kBodyPiece];
        for (size_t got = 0; got < h.length;) {
            const size_t n = std::min<size_t>(kBodyPiece, h.length - got);
            if (!ioAll(fd, piece, n, false, deadline)) return;
            if (got == 0) m.data.reserve(h.length);
            m.data.append(piece, n);
            got += n;
        }
        setState(fd, State::Handling);
        int64_t result = 0;
        try {
            result = (*handler)(m);
        } catch (...) {
            result = 0;
        }
        ioAll(fd, &result, sizeof result, true, Clock::now() + kFrameDeadline);
    }

    void serve(int fd) {
        try {
            serveOne(fd);
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(mutex);
        open.erase(fd);
        arrival.erase(std::find(arrival.begin(), arrival.end(), fd));
        ::close(fd);
        idle.notify_all();
    }

    void run() {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd[0], POLLIN, 0}};
            int pr = ::poll(fds, 2, -1);
            if (pr < 0 && errno == EINTR) continue;
            if (pr < 0 || (fds[1].revents & POLLIN)) return;
            if (!(fds[0].revents & POLLIN)) continue;
            int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                // Out of descriptors: give the connections being served time to end.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping || (serving() >= kMaxConnections && !dropOldestReading())) {
                ::close(c);
                continue;
            }
            try {
                std::thread([this, c] { serve(c); }).detach();
                open.emplace(c, State::Reading);
                arrival.push_back(c);
            } catch (...) {
                ::close(c);
            }
        }
    }

    // Wakes every connection still being served and waits until each has ended; the handlers
    // were told to let go by their owner before.
    void stopServing() {
        std::unique_lock<std::mutex> lock(mutex);
        stopping = true;
        bodyRoom.notify_all();
        for (const auto& [fd, s] : open) ::shutdown(fd, SHUT_RDWR);
        idle.wait(lock, [this] { return open.empty(); });
    }
};

Endpoint::Endpoint(const std::string& className, Handler h) : impl_(std::make_unique<Impl>()) {
    impl_->className = className;
    impl_->handler = std::make_shared<Handler>(std::move(h));
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        registry()[className] = impl_->handler;
    }
    impl_->path = socketPath(className);
    if (impl_->path.empty() || impl_->path.size() >= sizeof(sockaddr_un{}.sun_path)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, impl_->path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, (sockaddr*)&addr, sizeof addr) != 0 && errno == EADDRINUSE) {
        // A socket file is there: take it over only when nobody answers on it any more.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool alive = probe >= 0 && ::connect(probe, (sockaddr*)&addr, sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        struct stat st {};
        if (!alive && ::lstat(impl_->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            ::unlink(impl_->path.c_str());
            if (::bind(fd, (sockaddr*)&addr, sizeof addr) != 0) { ::close(fd); return; }
        } else {
            ::close(fd);
            return;
        }
    }
    ::chmod(impl_->path.c_str(), 0600);
    if (::listen(fd, SOMAXCONN) != 0 || ::pipe2(impl_->wakeFd, O_CLOEXEC) != 0) {
        ::close(fd);
        ::unlink(impl_->path.c_str());
        return;
    }
    impl_->listenFd = fd;
    impl_->thread = std::thread([this] { impl_->run(); });
}

Endpoint::~Endpoint() {
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto it = registry().find(impl_->className);
        if (it != registry().end() && it->second == impl_->handler) registry().erase(it);
    }
    if (impl_->listenFd >= 0) {
        char b = 1;
        (void)!::write(impl_->wakeFd[1], &b, 1);
        impl_->thread.join();
        impl_->stopServing();
        ::close(impl_->listenFd);
        ::unlink(impl_->path.c_str());
    }
    for (int fd : impl_->wakeFd)
        if (fd >= 0) ::close(fd);
}

bool Endpoint::listening() const { return impl_->listenFd >= 0; }

std::optional<int64_t> sendMessage(const std::string& className, const Message& m,
                                   std::chrono::milliseconds timeout) {
    std::shared_ptr<Handler> local;
    {
        std::lock_guard<std::mutex> lock(gRegistryMutex);
        auto it = registry().find(className);
        if (it != registry().end()) local = it->second;
    }
    if (local) {
        try {
            return (*local)(m);
        } catch (...) {
            return std::nullopt;
        }
    }
    if (m.data.size() > kMaxPayload) return std::nullopt;
    std::string path = socketPathIn(senderSocketFolder(), className);
    if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
    auto deadline = Clock::now() + timeout;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    std::optional<int64_t> result;
    if (::connect(fd, (sockaddr*)&addr, sizeof addr) == 0 || errno == EINPROGRESS || errno == EAGAIN) {
        // The listener must be our own user too.
        pollfd pfd{fd, POLLOUT, 0};
        if (::poll(&pfd, 1, msLeft(deadline)) == 1 && peerIsSameUser(fd)) {
            FrameHeader h{kMagic, m.msg, m.wParam, m.code, (uint32_t)m.data.size()};
            int64_t r = 0;
            if (ioAll(fd, &h, sizeof h, true, deadline) &&
                (m.data.empty() || ioAll(fd, const_cast<char*>(m.data.data()), m.data.size(), true, deadline)) &&
                ioAll(fd, &r, sizeof r, false, deadline))
                result = r;
        }
    }
    ::close(fd);
    return result;
}

namespace {
// The lock file's name without its ".lock"; empty when the folder cannot be used.
std::string lockStem(const std::string& name) {
    std::string folder = socketFolder();
    if (folder.empty()) return {};
    std::string safe;
    for (char c : name) safe += (std::isalnum((unsigned char)c) || c == '-' || c == '_') ? c : '_';
    return folder + safe;
}
}  // namespace

NamedLock::NamedLock(const std::string& name) {
    const std::string path = lockStem(name);
    if (path.empty()) return;
    int fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

NamedLock::~NamedLock() {
    if (fd_ >= 0) {
        (void)!::ftruncate(fd_, 0);  // the next holder starts without the last one's word
        ::close(fd_);
    }
}

void NamedLock::Note(const std::string& word) {
    if (fd_ < 0) return;
    // Longer first, then cut to it: a reader sees the old word, or the new one with at most a
    // tail of the old, never nothing at all.
    (void)!::pwrite(fd_, word.data(), word.size(), 0);
    (void)!::ftruncate(fd_, off_t(word.size()));
}

std::string namedLockNote(const std::string& name) {
    const std::string path = lockStem(name);
    if (path.empty()) return {};
    const int fd = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace varkon::platform::ipc
