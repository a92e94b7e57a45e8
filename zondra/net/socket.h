#ifndef ZONDRA_SOCKET_H
#define ZONDRA_SOCKET_H
// TCP endpoint and the chunked byte buffer beneath the upper-layer protocol.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct iovec;

namespace varkon::zondra {

// Number of live Socket objects in the process (the first one made "starts" the socket layer,
// the last one destroyed "cleans it up"; on POSIX there is nothing to start, the count stays for
// diagnostics).
int socketUserCount();
// How many times the socket layer was started and cleaned up since the process began.
int socketLayerStartups();
int socketLayerCleanups();

// The receive time-out new sockets take, in seconds: 300 unless a setting changes it
// (process-wide; 0 or less restores 300, or the environment's VARKON_NET_TIMEOUT when that holds
// 1 to 3600). A peer silent for that long is taken as gone.
void SetDefaultTimeOut(int seconds);
int DefaultTimeOut();

class Socket {
public:
    Socket();
    virtual ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    virtual bool Send(const uint8_t* bytes, size_t count);
    // Sends two pieces as one block (a PDU header and its data) without joining them first.
    bool SendBlocks(const uint8_t* first, size_t firstCount, const uint8_t* second,
                    size_t secondCount);
    // Sends several such pairs in as few system calls as possible; the bytes and their order
    // are exactly those of one SendBlocks per pair, and each pair is one record in the traffic
    // log. iov holds 2 * pairs entries.
    bool SendPairs(const struct iovec* iov, size_t pairs);
    // Bytes received (1..size), or -1 (time-out or peer closed: the socket is closed).
    virtual int Receive(uint8_t* block, size_t size);
    // The same into two blocks with one call, the first filled first: the rest of a message
    // straight into its place, whatever follows it into a spare block.
    int ReceiveInto(uint8_t* first, size_t firstSize, uint8_t* second, size_t secondSize);
    // The peer has promised `bytes` more bytes beyond those received so far (the rest of a PDU
    // whose header came): a receive that has to wait wakes only once that many (at most
    // kMaxWaitFor) have come, instead of for every piece the peer writes. Each receive counts
    // down what is still owed; once it is all in, a receive wakes for the first byte again, as
    // the peer may then be waiting for this side's answer. The time-out applies as ever.
    void Expect(size_t bytes) { owed_ = bytes; }
    size_t Owed() const { return owed_; }
    static constexpr size_t kMaxWaitFor = 65536;
    // How long a receive that finds nothing keeps asking before it sleeps, in microseconds: the
    // gap between the pieces of a message a busy peer writes, not the pause before its next one
    // (waits for a reply learn whether asking pays; see askAgain).
    static constexpr int kAskAgainMicros = 50;
    virtual bool Open(const std::string& host, const std::string& port);

    bool Listen(const std::string& port);
    bool Accept();
    bool Close();

    // Takes over a connected handle (an accepted connection, or one end of a socket pair);
    // closes a data socket that is still open first.
    void Adopt(int fd);
    // Gives the connected handle away: this object forgets it without closing it.
    int Release();

    static std::optional<uint32_t> ResolveHost(const std::string& host);  // network byte order
    static std::optional<uint16_t> ResolvePort(const std::string& port);  // host byte order

    int DataSocket = 0;
    int ListenSocket = 0;
    // Why the last Open failed: the connect's errno, EHOSTUNREACH for a host without an address;
    // 0 after a connect.
    int OpenError = 0;
    bool Connected = false;
    bool Listening = false;
    int TimeOut = 300;  // receive (and send) time-out in seconds; DefaultTimeOut() when made
    // While a stream of many small messages comes in (the answers to a query): a receive that
    // finds nothing waiting wakes once kCoalesceBytes have come or kCoalesceMs have passed, and
    // takes whatever came, instead of waking for every small piece the peer writes. Bytes already
    // waiting are taken at once as always; the time-out is that of TimeOut.
    bool Coalesce = false;
    static constexpr int kCoalesceBytes = 16384;
    static constexpr int kCoalesceMs = 1;
    // Address of the last connect, bind or accept.
    uint16_t Family = 2;
    uint16_t Port = 0;        // network byte order
    uint32_t Address = 0;     // network byte order

private:
    // The receive time-out is given to the system with the socket (SO_RCVTIMEO), so a wait is
    // one blocking call instead of a try, a poll and a second try. Which handle and which
    // value the system holds, so it is set again only when either changes.
    bool armReceiveTimeOut();
    // A new handle: its time-out and low-water mark are the system's defaults, nothing is owed.
    void forgetReceiveTimeOut() {
        armedFd_ = lowWaterFd_ = -1;
        owed_ = 0;
        sentSinceReceive_ = false;
        replyGapMisses_ = replyGapSkips_ = 0;
    }
    int armedFd_ = -1;
    int armedTimeOut_ = 0;
    // The socket's receive low-water mark (SO_RCVLOWAT), given to the system only when it
    // differs from what the handle holds: lowWaterFd_ is the handle whose mark was set to
    // lowWater_ (-1: the handle has the default, 1).
    void applyLowWater(int bytes);
    // One receive: what is waiting is taken at once; an empty socket is waited on until the
    // bytes the peer still owes (at most kMaxWaitFor) have come, else for the first byte, or
    // while coalescing as described there. recvOnce(flags) makes the call. The count, 0 when
    // the time-out passed or the peer closed, below 0 on an error.
    template <typename Recv>
    ssize_t receiveSome(Recv recvOnce);
    void received(size_t n) {
        owed_ -= std::min(n, owed_);
        sentSinceReceive_ = false;
    }
    // Whether a receive that found nothing asks again before it sleeps, and what the asking
    // found. A wait that follows a send of this side is for the peer's reply, which needs the
    // peer to act first (a store client loads its next file): far longer than the window, and
    // asking then only burns a processor. Such waits are judged by how the last ones went: after
    // kReplyGapMisses in a row whose asking found nothing they sleep at once, and every
    // kReplyGapRetry-th still asks, so a peer that has become quick is noticed.
    bool askAgain();
    void askedAgain(bool gotBytes);
    static constexpr int kReplyGapMisses = 2;
    static constexpr int kReplyGapRetry = 16;
    bool sentSinceReceive_ = false;
    uint8_t replyGapMisses_ = 0;  // waits for a reply in a row whose asking found nothing
    uint8_t replyGapSkips_ = 0;   // waits for a reply that slept at once since the last that asked
    int lowWaterFd_ = -1;
    int lowWater_ = 1;
    size_t owed_ = 0;
    bool counted_ = false;
};

// One chunk of bytes in a Buffer's incoming or outgoing list.
struct BufferSpace {
    uint32_t Capacity = 0;
    uint32_t Position = 0;
    uint32_t Start = 0;  // outgoing: bytes at the front already moved away by WriteBlock
    std::unique_ptr<uint8_t[]> Data;
    explicit BufferSpace(uint32_t cap) : Capacity(cap), Data(new uint8_t[cap ? cap : 1]) {}
};

class Buffer {
public:
    static constexpr uint32_t DefaultChunkSize = 32600;
    // The most one receive asks for. Large enough that a whole P-DATA-TF of the size this side
    // announces arrives in one call; what travels on the wire does not depend on it.
    static constexpr size_t ReceiveBlock = 65536;

    Buffer();
    virtual ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    void SetIncomingOrder(int order) { inOrder_ = order; }
    void SetOutgoingOrder(int order) { outOrder_ = order; }
    int IncomingOrder() const { return inOrder_; }
    int OutgoingOrder() const { return outOrder_; }

    bool ReadBytes(void* dest, size_t count);
    // Reads count bytes onto the end of `out` (nothing appended when they cannot all be had).
    // Bytes not yet received go from the socket straight into `out`, not through a chunk.
    bool ReadAppend(std::vector<uint8_t>& out, size_t count);
    bool ReadByte(uint8_t& v);
    bool ReadWord(uint16_t& v);
    bool ReadLong(uint32_t& v);
    bool Skip(size_t count);

    bool WriteBytes(const void* src, size_t count);
    bool WriteByte(uint8_t v);
    bool WriteWord(uint16_t v);
    bool WriteLong(uint32_t v);

    bool Flush();
    bool Fill();
    bool ReadBlock(Buffer& source, size_t count);
    bool WriteBlock(Buffer& target, size_t count);

    // The next `count` bytes to be read were promised by the peer (the body of a PDU whose
    // header was just read): receives wait for those not yet held together, not piece by piece.
    void Expect(size_t count) { socket_->Expect(count > available_ ? count - available_ : 0); }
    // Keeps the given bytes as one incoming chunk, as if they had been received.
    void AppendIncoming(const uint8_t* bytes, size_t count);
    // Takes every pending outgoing byte away (used where a message is assembled in memory).
    std::vector<uint8_t> TakePending();
    // Drops everything received and not yet read, and everything not yet sent.
    void Reset();

    size_t Available() const { return available_; }
    size_t Pending() const { return pending_; }
    size_t IncomingChunks() const { return incoming_.size(); }
    size_t OutgoingChunks() const { return outgoing_.size(); }

    Socket& GetSocket() { return *socket_; }

    uint32_t ChunkSize = DefaultChunkSize;

private:
    // Waits until count bytes are held, then hands them to sink(bytes, n) piece by piece,
    // oldest first, freeing each chunk that is used up.
    template <typename Sink>
    bool take(size_t count, Sink&& sink);

    int inOrder_ = 1;
    int outOrder_ = 1;
    std::deque<BufferSpace> incoming_;
    std::deque<BufferSpace> outgoing_;
    std::unique_ptr<Socket> socket_;
    size_t available_ = 0;
    size_t pending_ = 0;
};

}  // namespace varkon::zondra
#endif
