#include "zondra/net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "zondra/files/netlog.h"


namespace varkon::zondra {

namespace {
std::mutex g_countMutex;
int g_users = 0;
int g_startups = 0;
int g_cleanups = 0;

// Hex dump of socket traffic into the network log at its highest level.
void logTraffic(const uint8_t* bytes, size_t count, bool sent) {
    if (LogLevel() > 2) WriteTrafficRecord(bytes, count, sent);
}

// A TCP stream socket whose closing resets the connection at once (linger on, time 0); -1
// when the system refuses one.
int newStreamSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    return fd;
}

// A peer that stops reading must not block a sender for ever: sends give up after the same
// time-out as receives.
void applySendTimeout(int fd, int seconds) {
    if (fd <= 0 || seconds <= 0) return;
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void closeHandle(int& fd) {
    if (fd > 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    fd = 0;
}
}  // namespace

int socketUserCount() {
    std::lock_guard<std::mutex> l(g_countMutex);
    return g_users;
}
int socketLayerStartups() {
    std::lock_guard<std::mutex> l(g_countMutex);
    return g_startups;
}
int socketLayerCleanups() {
    std::lock_guard<std::mutex> l(g_countMutex);
    return g_cleanups;
}

namespace {
std::atomic<int> g_defaultTimeOut{0};  // 0: none set, the environment's or 300

// VARKON_NET_TIMEOUT (whole seconds, 1 to 3600) shortens or lengthens the wait for a silent peer
// for a whole process, its loaded network library included.
int EnvironmentTimeOut() {
    const char* v = std::getenv("VARKON_NET_TIMEOUT");
    if (!v || !*v) return 300;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return *end == '\0' && n >= 1 && n <= 3600 ? int(n) : 300;
}
}  // namespace

void SetDefaultTimeOut(int seconds) { g_defaultTimeOut = seconds > 0 ? seconds : 0; }
int DefaultTimeOut() {
    const int set = g_defaultTimeOut;
    return set > 0 ? set : EnvironmentTimeOut();
}

Socket::Socket() : TimeOut(DefaultTimeOut()) {
    std::lock_guard<std::mutex> l(g_countMutex);
    if (g_users == 0) ++g_startups;
    ++g_users;
    counted_ = true;
}

Socket::~Socket() {
    closeHandle(DataSocket);
    closeHandle(ListenSocket);
    if (counted_) {
        std::lock_guard<std::mutex> l(g_countMutex);
        if (--g_users == 0) ++g_cleanups;
    }
}

std::optional<uint32_t> Socket::ResolveHost(const std::string& host) {
    // A text that starts with a non-zero decimal number is a dotted address; no name look-up.
    if (!host.empty() && host[0] >= '1' && host[0] <= '9') {
        in_addr a{};
        if (::inet_aton(host.c_str(), &a) == 0) return std::nullopt;
        return a.s_addr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
        // A name that cannot be resolved gives no address at all, so the connect fails at once
        // instead of being tried on 255.255.255.255, the broadcast address.
        return std::nullopt;
    }
    uint32_t addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return addr;
}

std::optional<uint16_t> Socket::ResolvePort(const std::string& port) {
    long long v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (ec == std::errc() && p == port.data() + port.size() && (v & 0xFFFF) != 0)
        return static_cast<uint16_t>(v & 0xFFFF);
    if (port.empty()) return std::nullopt;
    servent se{};
    servent* out = nullptr;
    char buf[1024];
    if (::getservbyname_r(port.c_str(), nullptr, &se, buf, sizeof buf, &out) == 0 && out)
        return ntohs(static_cast<uint16_t>(out->s_port));
    return std::nullopt;
}

bool Socket::Open(const std::string& host, const std::string& port) {
    closeHandle(DataSocket);
    Connected = false;
    OpenError = EHOSTUNREACH;
    auto addr = ResolveHost(host);
    if (!addr) return false;
    auto p = ResolvePort(port);
    OpenError = EINVAL;
    if (!p) return false;
    int fd = newStreamSocket();
    OpenError = errno;
    if (fd < 0) return false;
    // Small writes leave at once.
    int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
        ::close(fd);
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(*p);
    sa.sin_addr.s_addr = *addr;
    Family = AF_INET;
    Port = sa.sin_port;
    Address = sa.sin_addr.s_addr;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        OpenError = errno;
        ::close(fd);
        DataSocket = 0;
        return false;
    }
    OpenError = 0;
    DataSocket = fd;
    forgetReceiveTimeOut();
    Connected = true;
    applySendTimeout(fd, TimeOut);
    return true;
}

bool Socket::Listen(const std::string& port) {
    Connected = false;
    Listening = false;
    closeHandle(DataSocket);
    auto p = ResolvePort(port);
    if (!p) return false;
    int fd = newStreamSocket();
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(*p);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    Family = AF_INET;
    Port = sa.sin_port;
    Address = sa.sin_addr.s_addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 10) != 0) {
        ::close(fd);
        return false;
    }
    ListenSocket = fd;
    DataSocket = 0;
    Listening = true;
    Connected = false;
    return true;
}

bool Socket::Accept() {
    if (!Listening || ListenSocket <= 0) return false;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd;
    do {
        fd = ::accept4(ListenSocket, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd > 0) {
        closeHandle(DataSocket);
        DataSocket = fd;
        forgetReceiveTimeOut();
        Connected = true;
        Port = sa.sin_port;
        Address = sa.sin_addr.s_addr;
        return true;
    }
    closeHandle(ListenSocket);
    closeHandle(DataSocket);
    Listening = false;
    Connected = false;
    return false;
}

bool Socket::Close() {
    closeHandle(ListenSocket);
    closeHandle(DataSocket);
    forgetReceiveTimeOut();
    Listening = false;
    Connected = false;
    return true;
}

void Socket::Adopt(int fd) {
    closeHandle(DataSocket);
    DataSocket = fd;
    forgetReceiveTimeOut();
    Connected = fd > 0;
    applySendTimeout(fd, TimeOut);
    // An accepted connection answers as promptly as one this side opened: an answer is never
    // held back until the peer acknowledges what went before. (Not a TCP socket: nothing to set.)
    if (fd > 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

int Socket::Release() {
    int fd = DataSocket;
    // The next owner of the handle finds the system's default mark.
    applyLowWater(1);
    DataSocket = 0;
    forgetReceiveTimeOut();
    Connected = false;
    return fd;
}

bool Socket::Send(const uint8_t* bytes, size_t count) {
    if (!Connected || DataSocket <= 0) return false;
    sentSinceReceive_ = true;
    size_t done = 0;
    // A blocking send may still hand over less than asked (signals); keep going until all left.
    // MSG_NOSIGNAL: a peer that went away gives an error, not a process-ending SIGPIPE.
    while (done < count) {
        ssize_t n = ::send(DataSocket, bytes + done, count - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    logTraffic(bytes, count, true);
    return true;
}

bool Socket::SendBlocks(const uint8_t* first, size_t n1, const uint8_t* second, size_t n2) {
    iovec iov[2] = {{const_cast<uint8_t*>(first), n1}, {const_cast<uint8_t*>(second), n2}};
    return SendPairs(iov, 1);
}

bool Socket::SendPairs(const iovec* iov, size_t pairs) {
    if (!Connected || DataSocket <= 0) return false;
    sentSinceReceive_ = true;
    const size_t count = pairs * 2;
    std::vector<iovec> cur(iov, iov + count);
    size_t first = 0;  // the first entry that still has bytes to go
    while (first < count) {
        msghdr msg{};
        msg.msg_iov = cur.data() + first;
        msg.msg_iovlen = std::min<size_t>(count - first, IOV_MAX);
        ssize_t n = ::sendmsg(DataSocket, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Skip what already left.
        size_t done = static_cast<size_t>(n);
        while (first < count && done >= cur[first].iov_len) {
            done -= cur[first].iov_len;
            ++first;
        }
        if (first < count && done > 0) {
            cur[first].iov_base = static_cast<uint8_t*>(cur[first].iov_base) + done;
            cur[first].iov_len -= done;
        }
    }
    if (LogLevel() > 2) {
        for (size_t p = 0; p < pairs; ++p) {
            const auto* a = static_cast<const uint8_t*>(iov[2 * p].iov_base);
            const auto* b = static_cast<const uint8_t*>(iov[2 * p + 1].iov_base);
            std::vector<uint8_t> all(a, a + iov[2 * p].iov_len);
            all.insert(all.end(), b, b + iov[2 * p + 1].iov_len);
            WriteTrafficRecord(all.data(), all.size(), true);
        }
    }
    return true;
}

namespace {

// Takes what is waiting without waiting for more: the count, 0 when the peer closed, below 0
// with EAGAIN when nothing is there (or with another error).
template <typename Recv>
ssize_t takeWaiting(Recv recvOnce) {
    ssize_t n;
    do {
        n = recvOnce(MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool nothingWaiting(ssize_t n) { return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

// Asking again while a peer writes pays only where the peer can run on another processor: not
// when this process may use only one (as the first receive finds it).
bool askingAgainPays() {
    static const bool pays = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 1;
        return std::thread::hardware_concurrency() > 1;
    }();
    return pays;
}

// The coalescing receive: what is waiting is taken at once; otherwise the wait is a poll of at
// most kCoalesceMs at a time, which the raised low-water mark lets end early only once enough
// bytes have come; then whatever came is taken. Gives up after `seconds` (at once for 0, never
// when below 0); 0 then, as for a closed peer.
template <typename Recv>
ssize_t receiveCoalesced(int fd, int seconds, Recv recvOnce) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
    for (;;) {
        const ssize_t n = takeWaiting(recvOnce);
        if (!nothingWaiting(n)) return n;
        if (seconds >= 0 && std::chrono::steady_clock::now() >= deadline) return 0;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, Socket::kCoalesceMs) < 0 && errno != EINTR) return -1;
    }
}

}  // namespace

void Socket::applyLowWater(int bytes) {
    const int held = lowWaterFd_ == DataSocket ? lowWater_ : 1;
    if (bytes == held || DataSocket <= 0) return;
    if (::setsockopt(DataSocket, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0) {
        // Not taken (not a stream socket): it holds the default; receives wake for any byte.
        lowWaterFd_ = -1;
        return;
    }
    lowWaterFd_ = DataSocket;
    lowWater_ = bytes;
}

template <typename Recv>
ssize_t Socket::receiveSome(Recv recvOnce) {
    if (Coalesce) {
        applyLowWater(kCoalesceBytes);
        // A mark the system refused leaves the plain wait.
        if (lowWaterFd_ == DataSocket && lowWater_ == kCoalesceBytes)
            return receiveCoalesced(DataSocket, TimeOut, recvOnce);
    }
    // Bytes already there are taken at once, whatever mark the socket holds: the mark is changed
    // only before a wait, which spares a system call on most receives of a busy connection.
    ssize_t n = takeWaiting(recvOnce);
    if (!nothingWaiting(n)) {
        if (sentSinceReceive_) replyGapMisses_ = 0;  // the peer's reply was already there
        return n;
    }
    // Nothing there yet. A peer in the middle of a message sends its next piece within
    // microseconds; asking again for a short while spares a sleep here and a wake-up, which the
    // sender pays for.
    if (askAgain()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kAskAgainMicros);
        do {
            n = takeWaiting(recvOnce);
            if (!nothingWaiting(n)) {
                askedAgain(true);
                return n;
            }
        } while (std::chrono::steady_clock::now() < until);
        askedAgain(false);
    }
    applyLowWater(owed_ ? int(std::min(owed_, kMaxWaitFor)) : 1);
    const bool raised = lowWaterFd_ == DataSocket && lowWater_ > 1;
    if (!raised && armReceiveTimeOut()) {
        // Waiting for the first byte: one blocking call both waits and takes, the time-out
        // being the socket's own.
        do {
            n = recvOnce(0);
        } while (n < 0 && errno == EINTR);
        return nothingWaiting(n) ? 0 : n;
    }
    // Waiting for a raised mark is done by poll, which takes nothing: a blocking receive would
    // take the bytes that come before it starts to wait and then still wait for a whole mark
    // beyond them, more than the peer owes, until the time-out. Only a poll that found nothing
    // within the time-out gives up (0, as for a closed peer); the mark is met, or the peer
    // closed or failed, when it reports the socket readable.
    for (;;) {
        pollfd pfd{DataSocket, POLLIN, 0};
        int rc;
        do {
            rc = ::poll(&pfd, 1, TimeOut * 1000);
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return 0;
        n = takeWaiting(recvOnce);
        if (!nothingWaiting(n)) return n;
    }
}

bool Socket::askAgain() {
    // Not on a single processor, where asking would only keep the sender from running, and not
    // when the time-out says not to wait at all.
    if (TimeOut == 0 || !askingAgainPays()) return false;
    if (!sentSinceReceive_ || replyGapMisses_ < kReplyGapMisses) return true;
    if (++replyGapSkips_ < kReplyGapRetry) return false;
    replyGapSkips_ = 0;
    return true;
}

void Socket::askedAgain(bool gotBytes) {
    if (!sentSinceReceive_) return;
    if (gotBytes)
        replyGapMisses_ = 0;
    else if (replyGapMisses_ < 255)
        ++replyGapMisses_;
}

bool Socket::armReceiveTimeOut() {
    // Only a positive time-out of a size the system takes is handed over; anything else keeps
    // the poll, which treats it as before.
    if (TimeOut <= 0 || TimeOut > 24 * 3600) return false;
    if (armedFd_ == DataSocket && armedTimeOut_ == TimeOut) return true;
    timeval tv{TimeOut, 0};
    if (::setsockopt(DataSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        armedFd_ = -1;
        return false;
    }
    armedFd_ = DataSocket;
    armedTimeOut_ = TimeOut;
    return true;
}

int Socket::Receive(uint8_t* block, size_t size) {
    if (!Connected || DataSocket <= 0) return -1;
    const ssize_t n = receiveSome([&](int flags) { return ::recv(DataSocket, block, size, flags); });
    if (n == 0) {
        Close();
        return -1;
    }
    if (n < 0) return -1;
    received(size_t(n));
    logTraffic(block, static_cast<size_t>(n), false);
    return static_cast<int>(n);
}

int Socket::ReceiveInto(uint8_t* first, size_t firstSize, uint8_t* second, size_t secondSize) {
    if (!Connected || DataSocket <= 0) return -1;
    iovec iov[2] = {{first, firstSize}, {second, secondSize}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    const ssize_t n = receiveSome([&](int flags) { return ::recvmsg(DataSocket, &msg, flags); });
    if (n == 0) {
        Close();
        return -1;
    }
    if (n < 0) return -1;
    received(size_t(n));
    if (LogLevel() > 2) {
        // One record of the bytes in the order they came.
        const size_t inFirst = std::min(size_t(n), firstSize);
        std::vector<uint8_t> all(first, first + inFirst);
        all.insert(all.end(), second, second + (size_t(n) - inFirst));
        WriteTrafficRecord(all.data(), all.size(), false);
    }
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------

Buffer::Buffer() : socket_(std::make_unique<Socket>()) {}

Buffer::~Buffer() = default;

bool Buffer::Fill() {
    size_t n = ChunkSize < ReceiveBlock ? ChunkSize : ReceiveBlock;
    BufferSpace s(static_cast<uint32_t>(n));
    int got = socket_->Receive(s.Data.get(), n);
    if (got <= 0) return false;
    s.Capacity = static_cast<uint32_t>(got);  // the chunk holds exactly what came
    incoming_.push_back(std::move(s));
    available_ += static_cast<size_t>(got);
    return true;
}

void Buffer::AppendIncoming(const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    BufferSpace s(static_cast<uint32_t>(count));
    std::memcpy(s.Data.get(), bytes, count);
    incoming_.push_back(std::move(s));
    available_ += count;
}

template <typename Sink>
bool Buffer::take(size_t count, Sink&& sink) {
    while (available_ < count) {
        if (!Fill()) return false;
    }
    size_t left = count;
    while (left > 0) {
        BufferSpace& c = incoming_.front();
        size_t n = c.Capacity - c.Position;
        if (n > left) n = left;
        sink(c.Data.get() + c.Position, n);
        c.Position += static_cast<uint32_t>(n);
        left -= n;
        if (c.Position == c.Capacity) incoming_.pop_front();
    }
    available_ -= count;
    return true;
}

bool Buffer::ReadBytes(void* dest, size_t count) {
    auto* out = static_cast<uint8_t*>(dest);
    return take(count, [&](const uint8_t* bytes, size_t n) {
        if (!out) return;  // skipping
        std::memcpy(out, bytes, n);
        out += n;
    });
}

bool Buffer::ReadAppend(std::vector<uint8_t>& out, size_t count) {
    if (available_ >= count)
        return take(count, [&](const uint8_t* bytes, size_t n) { out.insert(out.end(), bytes, bytes + n); });
    // The held bytes first, then the rest received in place; what comes after the count lands
    // in a new incoming chunk, as Fill would have kept it. Large PDVs are copied once less.
    const size_t start = out.size();
    out.resize(start + count);
    size_t filled = available_;
    uint8_t* dest = out.data() + start;
    take(filled, [&](const uint8_t* bytes, size_t n) {
        std::memcpy(dest, bytes, n);
        dest += n;
    });
    const size_t spareSize = ChunkSize < ReceiveBlock ? ChunkSize : ReceiveBlock;
    while (filled < count) {
        BufferSpace spare(static_cast<uint32_t>(spareSize));
        const size_t want = count - filled;
        int got = socket_->ReceiveInto(out.data() + start + filled, want, spare.Data.get(), spareSize);
        if (got <= 0) {
            // The connection failed: what was taken from it is of no use any more.
            out.resize(start);
            return false;
        }
        const size_t intoOut = std::min(size_t(got), want);
        filled += intoOut;
        if (size_t(got) > intoOut) {
            spare.Capacity = static_cast<uint32_t>(size_t(got) - intoOut);
            available_ += spare.Capacity;
            incoming_.push_back(std::move(spare));
        }
    }
    return true;
}

bool Buffer::ReadByte(uint8_t& v) { return ReadBytes(&v, 1); }

bool Buffer::ReadWord(uint16_t& v) {
    uint8_t b[2];
    if (!ReadBytes(b, 2)) return false;
    v = inOrder_ == 1 ? static_cast<uint16_t>(b[0] | (b[1] << 8))
                      : static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool Buffer::ReadLong(uint32_t& v) {
    uint16_t a, b;
    if (!ReadWord(a) || !ReadWord(b)) return false;
    v = inOrder_ == 1 ? (static_cast<uint32_t>(b) << 16) | a : (static_cast<uint32_t>(a) << 16) | b;
    return true;
}

bool Buffer::Skip(size_t count) { return ReadBytes(nullptr, count); }

bool Buffer::WriteBytes(const void* src, size_t count) {
    const auto* in = static_cast<const uint8_t*>(src);
    if (outgoing_.empty()) outgoing_.emplace_back(ChunkSize);
    while (count > 0) {
        BufferSpace& c = outgoing_.back();
        size_t room = c.Capacity - c.Position;
        size_t n = room < count ? room : count;
        std::memcpy(c.Data.get() + c.Position, in, n);
        c.Position += static_cast<uint32_t>(n);
        in += n;
        count -= n;
        pending_ += n;
        if (c.Position == c.Capacity) outgoing_.emplace_back(ChunkSize);
    }
    return true;
}

bool Buffer::WriteByte(uint8_t v) { return WriteBytes(&v, 1); }

bool Buffer::WriteWord(uint16_t v) {
    uint8_t b[2];
    if (outOrder_ == 1) {
        b[0] = static_cast<uint8_t>(v);
        b[1] = static_cast<uint8_t>(v >> 8);
    } else {
        b[0] = static_cast<uint8_t>(v >> 8);
        b[1] = static_cast<uint8_t>(v);
    }
    return WriteBytes(b, 2);
}

bool Buffer::WriteLong(uint32_t v) {
    if (outOrder_ == 1) return WriteWord(static_cast<uint16_t>(v)) && WriteWord(static_cast<uint16_t>(v >> 16));
    return WriteWord(static_cast<uint16_t>(v >> 16)) && WriteWord(static_cast<uint16_t>(v));
}

bool Buffer::Flush() {
    while (!outgoing_.empty()) {
        BufferSpace& c = outgoing_.front();
        if (c.Position > c.Start) {
            if (!socket_->Send(c.Data.get() + c.Start, c.Position - c.Start)) return false;
        }
        outgoing_.pop_front();
    }
    pending_ = 0;
    return true;
}

bool Buffer::ReadBlock(Buffer& source, size_t count) {
    if (count == 0) return true;
    BufferSpace s(static_cast<uint32_t>(count));
    if (!source.ReadBytes(s.Data.get(), count)) return false;
    incoming_.push_back(std::move(s));
    available_ += count;
    return true;
}

bool Buffer::WriteBlock(Buffer& target, size_t count) {
    if (pending_ < count) return false;
    pending_ -= count;
    while (count > 0) {
        BufferSpace& c = outgoing_.front();
        size_t held = c.Position - c.Start;
        size_t n = held < count ? held : count;
        target.WriteBytes(c.Data.get() + c.Start, n);
        count -= n;
        if (n == held) {
            outgoing_.pop_front();
        } else {
            // The chunk's remaining bytes stay where they are; its start moves past those taken.
            c.Start += static_cast<uint32_t>(n);
        }
    }
    return true;
}

std::vector<uint8_t> Buffer::TakePending() {
    std::vector<uint8_t> out;
    out.reserve(pending_);
    for (auto& c : outgoing_) out.insert(out.end(), c.Data.get() + c.Start, c.Data.get() + c.Position);
    outgoing_.clear();
    pending_ = 0;
    return out;
}

void Buffer::Reset() {
    socket_->Expect(0);
    incoming_.clear();
    outgoing_.clear();
    available_ = 0;
    pending_ = 0;
}

}  // namespace varkon::zondra
