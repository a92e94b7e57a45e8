// The chunked buffer, the PDUs on the wire, the association's reading and answering, and the
// DIMSE command sets, against a peer played by the test through a socket pair.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "net_helpers.h"
#include "zondra/net/dimse.h"
#include "zondra/files/elements.h"
#include "zondra/net/pdu.h"
#include "zondra/net/pdu_service.h"

using namespace varkon::zondra;
using namespace nettest;

namespace {

const Bytes kAbortStart{0x07, 0, 0, 0, 0, 0x04, 0, 0};
const std::string kCT = "1.2.840.10008.5.1.4.1.1.2";

bool startsWith(const Bytes& b, const Bytes& prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

// An A-ASSOCIATE-AC as a peer would send it, built by hand so that a test can spoil it.
struct AcBuilder {
    std::vector<std::tuple<uint8_t, uint8_t, std::string>> contexts{{1, 0, "1.2.840.10008.1.2"}};
    std::string implClass = "1.2.3.4";
    std::string version = "PEER";
    Bytes extraUserSubItems;   // inserted after the implementation class UID
    Bytes extraItems;          // appended after the user information

    static Bytes item(uint8_t type, const Bytes& body) {
        Bytes b{type, 0};
        put16(b, uint16_t(body.size()));
        b.insert(b.end(), body.begin(), body.end());
        return b;
    }
    static Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

    Bytes build() const {
        Bytes items = item(0x10, str(kApplicationContextName));
        for (auto& [id, result, ts] : contexts) {
            Bytes body{id, 0, result, 0};
            Bytes t = item(0x40, str(ts));
            body.insert(body.end(), t.begin(), t.end());
            Bytes pc = item(0x21, body);
            items.insert(items.end(), pc.begin(), pc.end());
        }
        Bytes ui{0x51, 0, 0, 4};
        put32(ui, 16384);
        Bytes ic = item(0x52, str(implClass));
        ui.insert(ui.end(), ic.begin(), ic.end());
        ui.insert(ui.end(), extraUserSubItems.begin(), extraUserSubItems.end());
        Bytes vn = item(0x55, str(version));
        ui.insert(ui.end(), vn.begin(), vn.end());
        Bytes uii = item(0x50, ui);
        items.insert(items.end(), uii.begin(), uii.end());
        items.insert(items.end(), extraItems.begin(), extraItems.end());
        Bytes pdu{0x02, 0};
        put32(pdu, uint32_t(68 + items.size()));
        put16(pdu, 1);
        put16(pdu, 0);
        std::string called = "ME              ", calling = "PEER            ";
        pdu.insert(pdu.end(), called.begin(), called.end());
        pdu.insert(pdu.end(), calling.begin(), calling.end());
        pdu.insert(pdu.end(), 32, 0);
        pdu.insert(pdu.end(), items.begin(), items.end());
        return pdu;
    }
};

// A requester whose connection is one end of a socket pair.
struct Requester {
    PDU_Service a;  // destroyed after the peer's end, so its release meets a closed peer
    Pair pair;
    bool open(const Bytes& answer, const std::string& abstract = kVerificationSOPClass,
              std::vector<std::string> ts = {"1.2.840.10008.1.2"}) {
        pair.send(answer);
        a.PrepareRequest("", "PEER", abstract, ts);
        a.GetSocket().Adopt(pair.ours);
        return a.Negotiate();
    }
};

// Parses what a requester sent as an A-ASSOCIATE-RQ.
bool parseRQ(const Bytes& b, AAssociateRQ& rq) {
    Buffer buf;
    buf.SetIncomingOrder(2);
    buf.AppendIncoming(b.data(), b.size());
    ReadError err;
    return rq.Read(buf, err);
}

}  // namespace

// ---- buffer ---------------------------------------------------------------------------------

TEST(NetBuffer, ByteOrdersOfNumbers) {
    Buffer be, le;
    be.SetIncomingOrder(2);
    le.SetIncomingOrder(1);
    const uint8_t in[] = {0x12, 0x34, 0x01, 0x02, 0x03, 0x04};
    be.AppendIncoming(in, sizeof in);
    le.AppendIncoming(in, sizeof in);
    uint16_t w = 0;
    uint32_t l = 0;
    ASSERT_TRUE(be.ReadWord(w));
    EXPECT_EQ(w, 0x1234);
    ASSERT_TRUE(be.ReadLong(l));
    EXPECT_EQ(l, 0x01020304u);
    ASSERT_TRUE(le.ReadWord(w));
    EXPECT_EQ(w, 0x3412);
    ASSERT_TRUE(le.ReadLong(l));
    EXPECT_EQ(l, 0x04030201u);
    // Nothing more: the read fails and consumes nothing.
    EXPECT_FALSE(le.ReadWord(w));
    EXPECT_EQ(bytesOf([](Buffer& b) { b.WriteLong(4); }), (Bytes{0, 0, 0, 4}));
    EXPECT_EQ(bytesOf([](Buffer& b) { b.WriteLong(4); }, 1), (Bytes{4, 0, 0, 0}));
}

TEST(NetBuffer, ChunksLeaveAsBlocksInOrder) {
    {
        Pair p(SOCK_SEQPACKET);
        Buffer b;
        b.GetSocket().Adopt(p.ours);
        std::vector<uint8_t> data(32600, 7);
        b.WriteBytes(data.data(), data.size());
        EXPECT_EQ(b.OutgoingChunks(), 2u);  // one full, one empty
        ASSERT_TRUE(b.Flush());
        EXPECT_EQ(p.recordSizes(), (std::vector<size_t>{32600}));
        EXPECT_EQ(b.Pending(), 0u);
    }
    {
        Pair p(SOCK_SEQPACKET);
        Buffer b;
        b.GetSocket().Adopt(p.ours);
        std::vector<uint8_t> data(70000);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
        b.WriteBytes(data.data(), data.size());
        ASSERT_TRUE(b.Flush());
        EXPECT_EQ(p.recordSizes(), (std::vector<size_t>{32600, 32600, 4800}));
    }
    {
        Buffer from, to;
        std::vector<uint8_t> data(4000, 1);
        from.WriteBytes(data.data(), data.size());
        EXPECT_FALSE(from.WriteBlock(to, 5000));
        EXPECT_EQ(from.Pending(), 4000u);
        EXPECT_EQ(to.Pending(), 0u);
        EXPECT_TRUE(from.WriteBlock(to, 1500));
        EXPECT_EQ(from.Pending(), 2500u);
        EXPECT_EQ(to.Pending(), 1500u);
    }
}

TEST(NetBuffer, SendToAPeerThatStopsReadingGivesUp) {
    Pair p;
    Buffer b;
    b.GetSocket().TimeOut = 1;
    b.GetSocket().Adopt(p.ours);
    Bytes big(64 << 20, 0x11);  // far more than the socket buffers hold
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(b.GetSocket().Send(big.data(), big.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(NetBuffer, FillTakesWhatIsWaitingUpToOneChunk) {
    Pair p;
    Buffer b;
    b.GetSocket().Adopt(p.ours);
    p.send(Bytes(5000, 0x55));
    ASSERT_TRUE(b.Fill());
    EXPECT_EQ(b.Available(), 5000u);  // one receive, one chunk
    EXPECT_EQ(b.IncomingChunks(), 1u);
    uint8_t out[3000];
    ASSERT_TRUE(b.ReadBytes(out, sizeof out));
    EXPECT_EQ(b.Available(), 2000u);
    p.send(Bytes(70000, 0x66));
    uint8_t more[40000];
    ASSERT_TRUE(b.ReadBytes(more, sizeof more));  // fills as often as needed
    EXPECT_EQ(more[1999], 0x55);
    EXPECT_EQ(more[2000], 0x66);
    while (b.Available() < 32000) {
        size_t before = b.Available();
        ASSERT_TRUE(b.Fill());
        EXPECT_LE(b.Available() - before, size_t(Buffer::DefaultChunkSize));  // one chunk at most
    }
    EXPECT_EQ(b.Available(), 32000u);
    p.closePeer();
    uint8_t rest[40000];
    EXPECT_FALSE(b.ReadBytes(rest, sizeof rest));  // only 32000 left, then the peer is gone
    EXPECT_EQ(b.Available(), 32000u);               // nothing consumed by the failed read
    EXPECT_FALSE(b.GetSocket().Connected);
}

// ReadAppend takes the held bytes, then receives the rest in place: a block arriving in pieces
// comes out whole after what `out` held, and the bytes sent behind it stay for the next read.
// A peer gone before the count leaves `out` as it was.
TEST(NetBuffer, ReadAppendReceivesInPlaceAndKeepsWhatFollows) {
    Pair p;
    Buffer b;
    b.GetSocket().Adopt(p.ours);
    b.GetSocket().TimeOut = 5;  // a fault shows as a failed read, not a long wait
    Bytes block(200000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7 + i / 251);
    p.send(Bytes(block.begin(), block.begin() + 1000));
    ASSERT_TRUE(b.Fill());
    std::thread sender([&] {
        for (size_t at = 1000; at < block.size(); at += 30000) {
            const size_t n = std::min<size_t>(30000, block.size() - at);
            Bytes piece(block.begin() + at, block.begin() + at + n);
            if (at + n == block.size()) piece.insert(piece.end(), {'N', 'E', 'X', 'T'});
            p.send(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<uint8_t> out = {'x', 'y'};
    const bool ok = b.ReadAppend(out, block.size());
    sender.join();
    ASSERT_TRUE(ok);
    ASSERT_EQ(out.size(), block.size() + 2);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + 2));
    uint8_t next[4];
    ASSERT_TRUE(b.ReadBytes(next, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(next), 4), "NEXT");

    p.send(Bytes(500, 0x42));
    p.closePeer();
    EXPECT_FALSE(b.ReadAppend(out, 5000));
    EXPECT_EQ(out.size(), block.size() + 2);
    EXPECT_FALSE(b.GetSocket().Connected);
}

namespace {
// Seconds a read that must fail took. A read still waiting after 20 s is ended by shutting the
// socket, so a lost time-out fails the test instead of hanging it.
template <typename Read>
double failedReadSeconds(Buffer& b, Read read) {
    const int fd = b.GetSocket().DataSocket;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) ::shutdown(fd, SHUT_RDWR);
    });
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = read();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    done = true;
    watchdog.join();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(b.GetSocket().Connected);
    return seconds;
}
}  // namespace

// A peer that falls silent is given up on when the socket's time-out has passed, neither before
// nor much later: waiting for the next PDU, in the middle of a message's data, after the
// time-out was shortened on a socket that had already waited with a longer one, and on a new
// connection the same buffer takes over (whose handle number the system gives out again).
TEST(NetBuffer, SilentPeerTimesOutAfterTheSocketsTimeOut) {
    Buffer b;
    {
        Pair p;
        b.GetSocket().TimeOut = 1;
        b.GetSocket().Adopt(p.ours);
        const double s = failedReadSeconds(b, [&] { return b.Fill(); });
        EXPECT_GE(s, 0.9);
        EXPECT_LT(s, 10.0);
    }
    {
        Pair p;
        b.Reset();
        b.GetSocket().TimeOut = 30;
        b.GetSocket().Adopt(p.ours);
        p.send(Bytes(10, 0x21));
        ASSERT_TRUE(b.Fill());
        b.GetSocket().TimeOut = 1;
        p.send(Bytes(100, 0x22));  // a message's data stops after 100 of 5000 bytes
        std::vector<uint8_t> out = {1, 2, 3};
        const double s = failedReadSeconds(b, [&] { return b.ReadAppend(out, 5000); });
        EXPECT_GE(s, 0.9);
        EXPECT_LT(s, 10.0);
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    }
    {
        Pair p;
        b.Reset();
        b.GetSocket().Adopt(p.ours);
        p.send(Bytes(3, 0x23));
        uint8_t got[3];
        ASSERT_TRUE(b.ReadBytes(got, 3));
        EXPECT_EQ(got[2], 0x23);
        const double s = failedReadSeconds(b, [&] {
            uint8_t more[1];
            return b.ReadBytes(more, 1);
        });
        EXPECT_GE(s, 0.9);
        EXPECT_LT(s, 10.0);
    }
    {
        // A PDU whose body stops short: the receive waits for the promised bytes, yet no longer
        // than the time-out allows.
        Pair p;
        b.Reset();
        b.GetSocket().TimeOut = 1;
        b.GetSocket().Adopt(p.ours);
        p.send(Bytes(106, 0x24));
        uint8_t header[6];
        ASSERT_TRUE(b.ReadBytes(header, 6));
        b.Expect(5000);
        EXPECT_EQ(b.GetSocket().Owed(), 4900u);
        std::vector<uint8_t> out;
        const double s = failedReadSeconds(b, [&] { return b.ReadAppend(out, 5000); });
        EXPECT_GE(s, 0.9);
        EXPECT_LT(s, 10.0);
        EXPECT_TRUE(out.empty());
    }
}

// Bytes a peer promised (a PDU body) are waited for together, and no more: once they are in, a
// receive wakes for the first byte again, since the peer may then send a lone header and wait for
// this side's answer. Bytes already held count as received.
TEST(NetBuffer, PromisedBytesAreWaitedForTogetherAndNoMore) {
    const auto lowWater = [](int fd) {
        int v = 0;
        socklen_t len = sizeof v;
        ::getsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &v, &len);
        return v;
    };
    Pair p;
    Buffer b;
    b.GetSocket().TimeOut = 30;  // a mark left too high shows as a read waiting this long
    b.GetSocket().Adopt(p.ours);
    const int fd = b.GetSocket().DataSocket;
    Bytes body(100000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 13 + i / 509);
    Bytes first = {4, 0, 0, 1, 0x86, 0xA0};
    first.insert(first.end(), body.begin(), body.begin() + 1000);
    p.send(first);
    uint8_t header[6];
    ASSERT_TRUE(b.ReadBytes(header, 6));
    b.Expect(body.size());
    EXPECT_EQ(b.GetSocket().Owed(), body.size() - 1000);
    std::thread sender([&] {
        for (size_t at = 1000; at < body.size(); at += 7000) {
            p.send(Bytes(body.begin() + at, body.begin() + std::min(body.size(), at + 7000)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        p.send({0x05, 0, 0, 0, 0, 4});  // the next header alone; then the peer waits
    });
    std::vector<uint8_t> out;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = b.ReadAppend(out, body.size());
    sender.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, body);
    EXPECT_EQ(b.GetSocket().Owed(), 0u);
    ASSERT_TRUE(b.ReadBytes(header, 6));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
    EXPECT_EQ(header[0], 0x05);
    // Nothing owed any more: a wait wakes for a single byte.
    std::thread one([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        p.send({0x06});
    });
    const auto t1 = std::chrono::steady_clock::now();
    uint8_t single = 0;
    ASSERT_TRUE(b.ReadByte(single));
    one.join();
    EXPECT_EQ(single, 0x06);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count(), 10.0);
    EXPECT_EQ(lowWater(fd), 1);

    // A short PDU that came whole with the next header behind it: nothing is owed.
    p.send({4, 0, 0, 0, 0, 50});
    p.send(Bytes(50, 0x33));
    p.send({0x05, 0, 0, 0, 0, 4});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(b.ReadBytes(header, 6));
    b.Expect(50);
    EXPECT_EQ(b.GetSocket().Owed(), 0u);
    ASSERT_TRUE(b.Skip(50));
    ASSERT_TRUE(b.ReadBytes(header, 6));
    EXPECT_EQ(header[0], 0x05);

    // A receive that has to wait for owed bytes gives the system the mark; a handle given away
    // carries the default to its next owner.
    p.send({4, 0, 0, 0, 0x40, 0});
    ASSERT_TRUE(b.ReadBytes(header, 6));
    b.Expect(0x4000);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        p.send(Bytes(0x4000, 0x44));
    });
    ASSERT_TRUE(b.Skip(0x4000));
    late.join();
    EXPECT_EQ(lowWater(fd), 0x4000);
    const int released = b.GetSocket().Release();
    EXPECT_EQ(lowWater(released), 1);
    ::close(released);
}

namespace {
// Both ends of a TCP connection on 127.0.0.1 (the low-water mark that coalescing raises is a
// TCP matter; a local socket pair would not show it).
struct TcpPair {
    int ours = -1, peer = -1;
    TcpPair() {
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(server, 1) == 0 &&
            ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
            ours = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(ours, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) peer = ::accept(server, nullptr, nullptr);
            const int one = 1;
            if (peer >= 0) ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        ::close(server);
    }
    ~TcpPair() {
        if (peer >= 0) ::close(peer);
    }
    void send(const Bytes& b) const { (void)!::write(peer, b.data(), b.size()); }
    // Gives our end to b, whose receives then give up after `seconds`.
    void handTo(Buffer& b, int seconds) const {
        b.GetSocket().Adopt(ours);
        b.GetSocket().TimeOut = seconds;
    }
};
}  // namespace

// A stream of small pieces received in coalescing mode comes out whole and in order; a last
// piece below the low-water mark is taken without waiting for the time-out, also once the mode
// is off again (the mark lowered); a peer that falls silent is still given up on in time.
TEST(NetBuffer, CoalescedReceivesKeepEveryByteAndEndOnTime) {
    TcpPair p;
    ASSERT_GE(p.peer, 0);
    Buffer b;
    p.handTo(b, 30);
    b.GetSocket().Coalesce = true;
    std::vector<Bytes> pieces;
    Bytes all;
    for (int i = 0; i < 400; ++i) {
        Bytes piece(size_t(12 + i % 250));
        for (size_t k = 0; k < piece.size(); ++k) piece[k] = uint8_t(i + k);
        all.insert(all.end(), piece.begin(), piece.end());
        pieces.push_back(std::move(piece));
    }
    std::thread sender([&] {
        for (size_t i = 0; i < pieces.size(); ++i) {
            p.send(pieces[i]);
            if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    Bytes got(all.size());
    const bool whole = b.ReadBytes(got.data(), got.size());  // read while the pieces come
    sender.join();
    ASSERT_TRUE(whole);
    EXPECT_EQ(got, all);
    auto t0 = std::chrono::steady_clock::now();

    p.send(Bytes(10, 0x31));  // far below the mark, and nothing follows
    uint8_t small[10];
    ASSERT_TRUE(b.ReadBytes(small, sizeof small));
    EXPECT_EQ(small[9], 0x31);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    b.GetSocket().Coalesce = false;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.send(Bytes(3, 0x32));
    });
    uint8_t three[3];
    t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(b.ReadBytes(three, sizeof three));  // a blocking receive, woken by 3 bytes
    late.join();
    EXPECT_EQ(three[2], 0x32);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    b.GetSocket().Coalesce = true;
    b.GetSocket().TimeOut = 1;
    const double s = failedReadSeconds(b, [&] { return b.Fill(); });
    EXPECT_GE(s, 0.9);
    EXPECT_LT(s, 10.0);
}

// Part of a PDU body is already waiting in the system when the receive for the rest starts, the
// remainder comes a little later and then the peer waits for an answer. The receive must end as
// soon as the body is in: waiting for a whole mark beyond the bytes that were already there would
// hold it until the time-out. Checked over TCP, whose marks behave so.
TEST(NetBuffer, BytesWaitingBeforeTheWaitCountTowardsThePromise) {
    TcpPair p;
    ASSERT_GE(p.peer, 0);
    Buffer b;
    p.handTo(b, 30);
    for (const size_t size : {size_t(20000), size_t(60000)}) {
        Bytes body(size);
        for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 7 + i / 251 + size);
        Bytes first = {4, 0, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
        first.insert(first.end(), body.begin(), body.begin() + 1000);
        p.send(first);
        uint8_t header[6];
        ASSERT_TRUE(b.ReadBytes(header, 6));
        b.Expect(size);
        p.send(Bytes(body.begin() + 1000, body.begin() + 3000));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // in the system, not yet taken
        std::thread rest([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            p.send(Bytes(body.begin() + 3000, body.end()));
        });
        std::vector<uint8_t> out;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = b.ReadAppend(out, size);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rest.join();
        ASSERT_TRUE(ok) << size;
        EXPECT_EQ(out, body) << size;
        EXPECT_LT(s, 5.0) << size;
        EXPECT_EQ(b.GetSocket().Owed(), 0u);
    }
}

// A peer that replies to each request only after a pause, the way a store client loads its next
// file before sending it: the waits for its replies soon stop asking again and sleep at once, and
// now and then ask once more. Every reply still comes out whole (a lone header, then a body that
// is promised, late or split, some larger than one wait's mark), and a peer that then falls
// silent is given up on after the socket's time-out.
TEST(NetBuffer, RepliesAfterAPauseArriveWholeAndSilenceStillTimesOut) {
    TcpPair p;
    ASSERT_GE(p.peer, 0);
    Buffer b;
    p.handTo(b, 30);
    const std::vector<size_t> sizes = {10, 5000, 70000, 16372};
    const int requests = 40;
    auto bodyOf = [](int i, size_t size) {
        Bytes body(size);
        for (size_t k = 0; k < size; ++k) body[k] = uint8_t(k * 11 + k / 307 + i);
        return body;
    };
    std::thread peer([&] {
        for (int i = 0; i < requests; ++i) {
            uint8_t request[4];
            size_t got = 0;
            while (got < sizeof request) {
                const ssize_t n = ::recv(p.peer, request + got, sizeof request - got, 0);
                if (n <= 0) return;
                got += size_t(n);
            }
            const size_t size = sizes[size_t(i) % sizes.size()];
            const Bytes body = bodyOf(i, size);
            if (i % 4 != 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            p.send({4, 0, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
            if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const size_t half = size / 2;
            p.send(Bytes(body.begin(), body.begin() + half));
            if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            p.send(Bytes(body.begin() + half, body.end()));
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < requests; ++i) {
        const uint8_t request[4] = {uint8_t(i), 1, 2, 3};
        ASSERT_TRUE(b.WriteBytes(request, sizeof request));
        ASSERT_TRUE(b.Flush());
        uint8_t header[6];
        ASSERT_TRUE(b.ReadBytes(header, sizeof header)) << i;
        const size_t size = (size_t(header[2]) << 24) | (size_t(header[3]) << 16) | (size_t(header[4]) << 8) | header[5];
        ASSERT_EQ(size, sizes[size_t(i) % sizes.size()]) << i;
        b.Expect(size);
        std::vector<uint8_t> out;
        ASSERT_TRUE(b.ReadAppend(out, size)) << i;
        EXPECT_EQ(out, bodyOf(i, size)) << i;
        EXPECT_EQ(b.GetSocket().Owed(), 0u);
    }
    peer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(b.Available(), 0u);

    b.GetSocket().TimeOut = 1;
    const uint8_t last[4] = {0xFF, 1, 2, 3};
    ASSERT_TRUE(b.WriteBytes(last, sizeof last));
    ASSERT_TRUE(b.Flush());
    const double s = failedReadSeconds(b, [&] { return b.Fill(); });
    EXPECT_GE(s, 0.9);
    EXPECT_LT(s, 10.0);
}

TEST(NetSocket, PortsAndHostsResolve) {
    EXPECT_EQ(Socket::ResolvePort("104"), std::optional<uint16_t>(104));
    EXPECT_EQ(Socket::ResolvePort("65536"), std::nullopt);  // low 16 bits are 0: a service name
    EXPECT_EQ(Socket::ResolvePort("no-such-service-here"), std::nullopt);
    EXPECT_EQ(Socket::ResolveHost("127.0.0.1"), std::optional<uint32_t>(htonl(0x7F000001)));
    EXPECT_EQ(Socket::ResolveHost("no-such-host.invalid"), std::nullopt);
    Socket s;
    EXPECT_FALSE(s.Open("no-such-host.invalid", "104"));
    EXPECT_FALSE(s.Open("127.0.0.1", "65536"));
    EXPECT_FALSE(s.Connected);
    int before = socketUserCount();
    int startups = socketLayerStartups(), cleanups = socketLayerCleanups();
    {
        Socket a, b2;
        EXPECT_EQ(socketUserCount(), before + 2);
        EXPECT_EQ(socketLayerStartups(), startups + (before == 0 ? 1 : 0));
    }
    EXPECT_EQ(socketUserCount(), before);
    EXPECT_EQ(socketLayerCleanups(), cleanups + (before == 0 ? 1 : 0));
}

// ---- PDUs on the wire --------------------------------------------------------------------------

TEST(NetPdu, ReleaseAndAbortBytes) {
    EXPECT_EQ(bytesOf([](Buffer& b) { AReleaseRQ().Write(b); }),
              (Bytes{0x05, 0, 0, 0, 0, 0x04, 0, 0, 0, 0}));
    EXPECT_EQ(bytesOf([](Buffer& b) { AReleaseRP().Write(b); }),
              (Bytes{0x06, 0, 0, 0, 0, 0x04, 0, 0, 0, 0}));
    Bytes abort = bytesOf([](Buffer& b) { AAbortRQ().Write(b); });
    EXPECT_EQ(abort.size(), 10u);
    EXPECT_TRUE(startsWith(abort, kAbortStart));
}

TEST(NetPdu, AssociateRequestSizesAndFields) {
    AAssociateRQ rq;
    rq.SetCallingApTitle(kDefaultCallingAETitle);
    rq.SetCalledApTitle("STORESCP");
    auto pc = std::make_unique<PresentationContext>();
    pc->SetAbstractSyntax("1.2.840.10008.1.1");
    pc->AddTransferSyntax("1.2.840.10008.1.2");
    EXPECT_EQ(pc->Size(), 50u);
    rq.AddPresentationContext(std::move(pc));
    rq.UserInfo.SetOwn();
    EXPECT_EQ(rq.ApplicationContext.Size(), 25u);
    size_t ui = rq.UserInfo.Size();
    EXPECT_EQ(ui, 4 + 8 + (ImplementationClassUID().size() + 4) + 16);
    size_t total = rq.Size();
    EXPECT_EQ(rq.Length, 68 + 25 + 50 + ui);
    Bytes wire = bytesOf([&](Buffer& b) { rq.Write(b); });
    ASSERT_EQ(wire.size(), total);
    EXPECT_EQ(wire[0], 0x01);
    EXPECT_EQ((uint32_t(wire[2]) << 24 | wire[3] << 16 | wire[4] << 8 | wire[5]), rq.Length);
    EXPECT_EQ(std::string(wire.begin() + 10, wire.begin() + 26), std::string("STORESCP") + std::string(8, '\0'));
    EXPECT_EQ(std::string(wire.begin() + 26, wire.begin() + 42), "ZUZADAVED       ");
    // Read back, it is the same request.
    AAssociateRQ back;
    ASSERT_TRUE(parseRQ(wire, back));
    ASSERT_EQ(back.PresentationContexts.size(), 1u);
    EXPECT_EQ(back.PresentationContexts[0]->AbstractSyntax.Value, "1.2.840.10008.1.1");
    EXPECT_EQ(back.UserInfo.MaxLength.MaximumLength, 16384u);
    EXPECT_EQ(back.UserInfo.ImplementationVersion.Value, "QuillonVista");
}

namespace {
// The PDUs that PDataTF::Write sends for a message: their lengths and control bytes, and the
// data they carry joined.
struct SentPDUs {
    std::vector<size_t> lengths;
    std::vector<uint8_t> controls;
    Bytes data;
};
SentPDUs writePDUs(const std::vector<uint8_t>& msg, uint32_t maxPDV, uint8_t control) {
    Pair p;
    Buffer conn;
    conn.SetOutgoingOrder(2);
    conn.GetSocket().Adopt(p.ours);
    PDataTF pd;
    pd.MaxSendPDV = maxPDV;
    pd.MessageBuffer.WriteBytes(msg.data(), msg.size());
    pd.MessageContextID = 3;
    pd.MessageControl = control;
    SentPDUs out;
    // The peer reads while the message leaves (it may be larger than the socket's buffer).
    std::vector<uint8_t> wire;
    std::thread reader([&] {
        std::vector<uint8_t> rec(1 << 16);
        ssize_t n;
        while ((n = ::recv(p.peer, rec.data(), rec.size(), 0)) > 0)
            wire.insert(wire.end(), rec.begin(), rec.begin() + n);
    });
    const bool written = pd.Write(conn);
    conn.GetSocket().Close();  // the reader sees the end
    reader.join();
    if (!written) return out;
    // Several PDUs may leave in one send; the stream must still be whole PDUs.
    for (size_t at = 0; at + 12 <= wire.size();) {
        const uint8_t* pdu = wire.data() + at;
        EXPECT_EQ(pdu[0], 0x04);
        uint32_t pduLen = uint32_t(pdu[2]) << 24 | pdu[3] << 16 | pdu[4] << 8 | pdu[5];
        uint32_t pdvLen = uint32_t(pdu[6]) << 24 | pdu[7] << 16 | pdu[8] << 8 | pdu[9];
        EXPECT_EQ(pdvLen + 4, pduLen);  // one PDV per PDU
        out.lengths.push_back(pduLen);
        if (at + 6 + pduLen > wire.size()) break;
        EXPECT_EQ(pdu[10], 3);
        out.controls.push_back(pdu[11]);
        out.data.insert(out.data.end(), pdu + 12, pdu + 6 + pduLen);
        at += 6 + pduLen;
    }
    return out;
}
}  // namespace

// No PDU may be longer than the peer announced (its PDU length, after the 6-byte header, within
// the peer's maximum; 0 announces no limit); within that, PDVs carry up to the preferred size,
// an even number of data bytes.
// An association request or answer leaves as one block, however many contexts it holds: sent
// item by item, each item was a segment of its own on the wire.
TEST(NetPdu, AssociatePdusLeaveInOneSend) {
    for (int contexts : {1, 40, 120}) {
        SCOPED_TRACE(contexts);
        AAssociateRQ rq;
        rq.SetCallingApTitle(kDefaultCallingAETitle);
        rq.SetCalledApTitle("STORESCP");
        AAssociateAC ac;
        ac.SetCallingApTitle(kDefaultCallingAETitle);
        ac.SetCalledApTitle("STORESCP");
        for (int i = 0; i < contexts; ++i) {
            auto pc = std::make_unique<PresentationContext>();
            pc->PresentationContextID = uint8_t(2 * i + 1);
            pc->SetAbstractSyntax("1.2.840.10008.5.1.4.1.1." + std::to_string(i));
            pc->AddTransferSyntax("1.2.840.10008.1.2.1");
            pc->AddTransferSyntax("1.2.840.10008.1.2");
            rq.AddPresentationContext(std::move(pc));
            auto pa = std::make_unique<PresentationContextAccept>();
            pa->PresentationContextID = uint8_t(2 * i + 1);
            pa->SetTransferSyntax("1.2.840.10008.1.2.1");
            ac.PresentationContextAccepts.push_back(std::move(pa));
        }
        rq.UserInfo.SetOwn();
        ac.UserInfo.SetOwn();
        for (AAssociateBase* pdu : {static_cast<AAssociateBase*>(&rq), static_cast<AAssociateBase*>(&ac)}) {
            Pair p(SOCK_SEQPACKET);
            Buffer b;
            b.GetSocket().Adopt(p.ours);
            const size_t total = pdu->Size();
            ASSERT_LT(total, size_t(Buffer::DefaultChunkSize));
            ASSERT_TRUE(pdu->Write(b));
            EXPECT_EQ(p.recordSizes(), (std::vector<size_t>{total}));
        }
    }
}

TEST(NetPdu, PDataLengthsFollowThePeersMaximum) {
    struct Case {
        uint32_t peerMax;
        size_t message;
        std::vector<size_t> lengths;
    };
    const std::vector<Case> cases = {
        {0, 10000, {10006}},                    // no limit: the whole message in one PDU
        {16384, 10000, {10006}},                // the common announcement
        {4096, 10000, {4096, 4096, 1826}},      // 4090 data bytes fill a 4096-byte PDU
        {4097, 10000, {4096, 4096, 1826}},      // an odd maximum: the data stays even
        {10006, 10000, {10006}},                // exactly the peer's maximum
        {10005, 10000, {10004, 8}},
        {16384, 40000, {16384, 16384, 7250}},   // 16378 data bytes per PDU
        {0, 40000, {40006}},
        {0, 300000, {131078, 131078, 37862}},   // the preferred 128 KB of data per PDU
        {1u << 20, 300000, {131078, 131078, 37862}},
        {131072, 300000, {131072, 131072, 37874}},
        {8, 5, {8, 8, 7}},                      // the smallest PDU that carries data
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.peerMax) + " / " + std::to_string(c.message));
        std::vector<uint8_t> msg(c.message);
        for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i * 7);
        for (uint8_t command : {0, 1}) {
            SentPDUs got = writePDUs(msg, SendPDVDataLength(c.peerMax), command);
            EXPECT_EQ(got.lengths, c.lengths);
            for (size_t len : got.lengths) {
                if (c.peerMax) EXPECT_LE(len, c.peerMax);
            }
            std::vector<uint8_t> controls(c.lengths.size(), command);
            controls.back() |= 2;
            EXPECT_EQ(got.controls, controls);
            EXPECT_EQ(got.data, msg);
        }
    }
    // A maximum that leaves no room for data bytes: nothing is sent.
    for (uint32_t tiny : {1u, 6u, 7u}) {
        EXPECT_EQ(SendPDVDataLength(tiny), 0u);
        EXPECT_TRUE(writePDUs({1, 2}, 0, 0).lengths.empty());
    }
}

// ---- requester ---------------------------------------------------------------------------------

TEST(NetRequester, AcceptedAnswerAndMessageIds) {
    Requester r;
    AcBuilder ac;
    ac.extraUserSubItems = {0x53, 0, 0, 4, 0, 1, 0, 1};  // asynchronous window: skipped
    ASSERT_TRUE(r.open(ac.build())) << r.a.LastError();
    ASSERT_EQ(r.a.AcceptedContexts.size(), 1u);
    EXPECT_EQ(r.a.AssocAC.UserInfo.ImplementationClass.Value, "1.2.3.4");
    // The unknown sub-item was skipped by its own length, and counted; the one after it read.
    EXPECT_EQ(r.a.AssocAC.UserInfo.ImplementationVersion.Value, "PEER");
    EXPECT_EQ(r.a.AssocAC.UserInfo.Size(), size_t(r.a.AssocAC.UserInfo.ReceivedLength) + 4);
    // The offered context took 1, the answer's item 2: the first message ID is 3.
    ASSERT_TRUE(SendEchoRequest(&r.a, kVerificationSOPClass));
    ASSERT_TRUE(SendEchoRequest(&r.a, kVerificationSOPClass));
    Bytes sent = r.pair.received();
    AAssociateRQ rq;
    {
        Buffer buf;
        buf.SetIncomingOrder(2);
        buf.AppendIncoming(sent.data(), sent.size());
        ReadError err;
        ASSERT_TRUE(rq.Read(buf, err));
        ASSERT_EQ(rq.PresentationContexts.size(), 1u);
        EXPECT_EQ(rq.PresentationContexts[0]->PresentationContextID, 1);
        EXPECT_EQ(std::string(rq.CallingApTitle), "ZUZADAVED       ");
        // Two P-DATA-TF with one command each.
        PDU_Service reader;  // decodes with the same rules
        for (uint16_t expectId : {3, 5}) {
            uint8_t type = 0;
            ASSERT_TRUE(buf.ReadByte(type));
            ASSERT_EQ(type, 0x04);
            PDataTF pd;
            ASSERT_TRUE(pd.ReadDynamic(buf, err));
            ASSERT_TRUE(pd.Ready);
            EXPECT_EQ(pd.MessageContextID, 1);
            std::vector<uint8_t> cmd = pd.Received;
            pd.Received.clear();
            BufData in(false, cmd.data(), cmd.size());
            OwnedList l;
            while (in.Remaining()) {
                DataElement* e = NewTag(0, 0, 0, nullptr, nullptr);
                ASSERT_TRUE(ReadTag(in, e, false));
                TList_Add(l, e);
            }
            EXPECT_EQ(TagUInt16(l, 0, 0x0110), expectId);
            const DataElement* sop = find(l, 0, 0x0002);
            ASSERT_NE(sop, nullptr);
            EXPECT_EQ(sop->Length, 18u);
            EXPECT_EQ(sop->Value[17], 0);
            const DataElement* gl = find(l, 0, 0x0000);
            EXPECT_EQ(gl->Value[0], 56);
            EXPECT_EQ(TagUInt16(l, 0, 0x0100), 0x0030);
            EXPECT_EQ(TagUInt16(l, 0, 0x0800), 0x0101);
        }
    }
}

TEST(NetRequester, RefusedRejectedOrCorruptAnswersFail) {
    {
        Requester r;  // context answered with result 3: not accepted
        AcBuilder ac;
        std::get<1>(ac.contexts[0]) = 3;
        EXPECT_FALSE(r.open(ac.build()));
        EXPECT_FALSE(r.a.Connected());
    }
    {
        Requester r;
        EXPECT_FALSE(r.open(Bytes{0x03, 0, 0, 0, 0, 4, 0, 1, 1, 1}));
        EXPECT_FALSE(r.a.Connected());
        EXPECT_NE(r.a.LastError().find("rejected"), std::string::npos);
    }
    // A release answer where an association answer belongs is out of turn; a type byte that
    // names no PDU (0 included) is not recognised. Both are aborted by the service provider.
    for (auto [type, reason] : {std::pair<uint8_t, uint8_t>{0x06, 2}, {0x00, 1}, {0x09, 1}}) {
        SCOPED_TRACE(int(type));
        Requester r;
        EXPECT_FALSE(r.open(Bytes{type, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
        EXPECT_FALSE(r.a.Connected());
        Bytes sent = r.pair.received();
        ASSERT_GE(sent.size(), 10u);
        Bytes abort(sent.end() - 10, sent.end());
        EXPECT_TRUE(startsWith(abort, kAbortStart));
        EXPECT_EQ(abort[8], 2);
        EXPECT_EQ(abort[9], reason);
    }
    {
        Requester r;  // the peer aborts instead of answering: closed, nothing more sent
        EXPECT_FALSE(r.open(Bytes{0x07, 0, 0, 0, 0, 4, 0, 0, 2, 0}));
        EXPECT_FALSE(r.a.Connected());
        Bytes sent = r.pair.received();
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(sent[0], 0x01);  // only the request itself
        EXPECT_EQ(std::search(sent.begin(), sent.end(), kAbortStart.begin(), kAbortStart.end()), sent.end());
    }
    {
        Requester r;  // the peer hangs up: the request cannot be sent; the owner closes
        r.pair.closePeer();
        EXPECT_FALSE(r.open({}));
        EXPECT_TRUE(r.a.ReleaseAssociation());
        EXPECT_FALSE(r.a.Connected());
    }
}

TEST(NetRequester, MalformedAnswersAbort) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
    };
    const std::vector<Case> cases = {
        {"transfer syntax UID of 65 characters",
         [] { AcBuilder a; std::get<2>(a.contexts[0]) = std::string(65, '1'); return a.build(); }},
        {"implementation class UID of 200 characters",
         [] { AcBuilder a; a.implClass = std::string(200, '2'); return a.build(); }},
        {"context item longer than the PDU",
         [] { Bytes b = AcBuilder().build(); b[74 + 25 + 2] = 0x7F; return b; }},
        {"unknown item longer than the PDU",
         [] { AcBuilder a; a.extraItems = {0x99, 0, 0, 9, 1, 2, 3}; return a.build(); }},
        {"unknown user information sub-item longer than its item",
         [] { AcBuilder a; a.extraUserSubItems = {0x58, 0, 0x10, 0, 1, 2}; return a.build(); }},
        {"PDU length below the fixed fields",
         [] { Bytes b = AcBuilder().build(); b[2] = b[3] = b[4] = 0; b[5] = 10; return b; }},
        {"PDU length of 4 GB",
         [] { Bytes b = AcBuilder().build(); b[2] = b[3] = b[4] = b[5] = 0xFF; return b; }},
        {"user information sub-item past its item",
         [] { AcBuilder a; a.extraUserSubItems = {0x52, 0, 0x40, 0}; return a.build(); }},
        {"maximum length sub-item with a wrong length",
         [] { Bytes b = AcBuilder().build();
              // 0x51 sub-item: find it and spoil its length
              for (size_t i = 74; i + 3 < b.size(); ++i)
                  if (b[i] == 0x51 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 4) { b[i + 3] = 9; break; }
              return b; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Requester r;
        EXPECT_FALSE(r.open(c.make()));
        EXPECT_FALSE(r.a.Connected());
        EXPECT_NE(r.a.LastError().find("malformed"), std::string::npos) << r.a.LastError();
        Bytes sent = r.pair.received();
        ASSERT_GE(sent.size(), 10u);
        EXPECT_TRUE(startsWith(Bytes(sent.end() - 10, sent.end()), kAbortStart));
    }
}

// ---- reading messages --------------------------------------------------------------------------

namespace {
Bytes echoResponse(uint16_t status, bool withStatus = true) {
    std::vector<std::pair<uint16_t, Bytes>> els{{0x0002, txt("1.2.840.10008.1.1")},
                                                {0x0100, us(0x8030)},
                                                {0x0120, us(3)},
                                                {0x0800, us(0x0101)}};
    if (withStatus) els.push_back({0x0900, us(status)});
    return command(els);
}
}  // namespace

TEST(NetMessages, PdvsSplitAcrossPdusDeliverCommandThenData) {
    Requester r;
    ASSERT_TRUE(r.open(AcBuilder().build()));
    Bytes cmd = command({{0x0100, us(0x8020)}, {0x0800, us(0x0000)}, {0x0900, us(0xFF00)}});
    Bytes data;
    elem(data, 0x0010, 0x0010, txt("DOE^JOHN"));
    elem(data, 0x0020, 0x000D, txt("1.2.3.4.5"));
    Bytes firstPart(data.begin(), data.begin() + 10), rest(data.begin() + 10, data.end());
    // PDU 1: the whole command (last) and the start of the data set; PDU 2: the rest.
    Bytes pdv1;
    put32(pdv1, uint32_t(cmd.size() + 2));
    pdv1.push_back(1);
    pdv1.push_back(3);
    pdv1.insert(pdv1.end(), cmd.begin(), cmd.end());
    put32(pdv1, uint32_t(firstPart.size() + 2));
    pdv1.push_back(1);
    pdv1.push_back(0);
    pdv1.insert(pdv1.end(), firstPart.begin(), firstPart.end());
    Bytes pdu1{0x04, 0};
    put32(pdu1, uint32_t(pdv1.size()));
    pdu1.insert(pdu1.end(), pdv1.begin(), pdv1.end());
    r.pair.send(pdu1);
    r.pair.send(pdata(1, 2, rest));
    OwnedList c, d;
    ASSERT_TRUE(r.a.ReadMessage(c));
    EXPECT_EQ(TagUInt16(c, 0, 0x0100), 0x8020);
    EXPECT_EQ(TList_Count(c), 4);
    ASSERT_TRUE(r.a.ReadMessage(d));
    ASSERT_EQ(TList_Count(d), 2);
    EXPECT_EQ(TagText(d, 0x0010, 0x0010), "DOE^JOHN");
    EXPECT_EQ(TagText(d, 0x0020, 0x000D), "1.2.3.4.5");
}

TEST(NetMessages, EchoResponsesAndStatus) {
    struct Case { Bytes rsp; bool ok; };
    const std::vector<Case> cases = {
        {echoResponse(0), true},
        {echoResponse(0x0110), false},
        {echoResponse(0, false), true},  // no status element reads as success
        {command({{0x0100, us(0x8001)}, {0x0800, us(0x0101)}, {0x0900, us(0)}}), false},
    };
    for (const auto& c : cases) {
        Requester r;
        ASSERT_TRUE(r.open(AcBuilder().build()));
        r.pair.send(pdata(1, 3, c.rsp));
        EXPECT_EQ(ReceiveEchoResponse(&r.a), c.ok);
    }
}

// The client readers' results: the status, -1 when nothing came or the answer was of another
// kind (C-FIND, C-MOVE), -2 for another kind of answer to a C-STORE; and the C-MOVE remaining
// count, which is left alone only when nothing arrived.
TEST(NetMessages, ResponseReadersResultsAndRemainingCount) {
    enum Reader { Find, Move, Store };
    const Bytes abort{0x07, 0, 0, 0, 0, 4, 0, 0, 2, 0};
    auto rsp = [](uint16_t field, uint16_t dataSetType, std::vector<std::pair<uint16_t, Bytes>> more = {}) {
        std::vector<std::pair<uint16_t, Bytes>> els{{0x0100, us(field)}, {0x0800, us(dataSetType)}};
        els.insert(els.end(), more.begin(), more.end());
        std::sort(els.begin(), els.end(), [](auto& a, auto& b) { return a.first < b.first; });
        return pdata(1, 3, command(els));
    };
    auto plus = [](Bytes a, const Bytes& b) { a.insert(a.end(), b.begin(), b.end()); return a; };
    Bytes identifier;
    elem(identifier, 0x0010, 0x0010, txt("DOE^JOHN"));
    const Bytes identifierPdv = pdata(1, 2, identifier);
    struct Case { const char* name; Reader reader; Bytes wire; int result; int remaining; bool withIdentifier; };
    const std::vector<Case> cases = {
        {"find: success, no identifier", Find, rsp(0x8020, 0x0101, {{0x0900, us(0)}}), 0, 42, false},
        {"find: pending with identifier", Find,
         plus(rsp(0x8020, 0x0000, {{0x0900, us(0xFF00)}}), identifierPdv), 0xFF00, 42, true},
        {"find: no status element", Find, rsp(0x8020, 0x0101), 0, 42, false},
        {"find: answer of another kind", Find, rsp(0x8001, 0x0101, {{0x0900, us(0)}}), -1, 42, false},
        {"find: identifier announced, then abort", Find,
         plus(rsp(0x8020, 0x0000, {{0x0900, us(0xFF00)}}), abort), -1, 42, false},
        {"find: nothing", Find, abort, -1, 42, false},
        {"move: pending with remaining count", Move,
         rsp(0x8021, 0x0101, {{0x0900, us(0xFF00)}, {0x1020, us(5)}}), 0xFF00, 5, false},
        {"move: no remaining count", Move, rsp(0x8021, 0x0101, {{0x0900, us(0)}}), 0, 0, false},
        {"move: answer of another kind", Move, rsp(0x8020, 0x0101, {{0x0900, us(0)}}), -1, -1, false},
        {"move: identifier announced, then abort", Move,
         plus(rsp(0x8021, 0x0000, {{0x0900, us(0xA701)}}), abort), -1, -1, false},
        {"move: nothing", Move, abort, -1, 42, false},
        {"store: warning status", Store, rsp(0x8001, 0x0101, {{0x0900, us(0xB000)}}), 0xB000, 42, false},
        {"store: answer of another kind", Store, rsp(0x8030, 0x0101, {{0x0900, us(0)}}), -2, 42, false},
        {"store: nothing", Store, abort, -1, 42, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Requester r;
        ASSERT_TRUE(r.open(AcBuilder().build()));
        r.pair.send(c.wire);
        OwnedList id;
        int remaining = 42;
        int got = c.reader == Find   ? ReceiveFindResponse(&r.a, id)
                  : c.reader == Move ? ReceiveMoveResponse(&r.a, id, &remaining)
                                     : ReceiveStoreResponse(&r.a);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(remaining, c.remaining);
        EXPECT_EQ(find(id, 0x0010, 0x0010) != nullptr, c.withIdentifier);
    }
}

TEST(NetMessages, ReleaseRequestIsAnsweredWithoutClosing) {
    Requester r;
    ASSERT_TRUE(r.open(AcBuilder().build()));
    r.pair.received();
    r.pair.send(Bytes{0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0});
    OwnedList l;
    EXPECT_FALSE(r.a.ReadMessage(l));
    EXPECT_EQ(r.pair.received(), (Bytes{0x06, 0, 0, 0, 0, 0x04, 0, 0, 0, 0}));
    EXPECT_TRUE(r.a.Connected());
    // The owner then closes; no second release is asked of a peer that has released already.
    EXPECT_TRUE(r.a.ReleaseAssociation());
    EXPECT_FALSE(r.a.Connected());
    EXPECT_TRUE(r.pair.received(50).empty());
}

TEST(NetMessages, UnexpectedOrMalformedPdusAbort) {
    auto pduWithPdv = [](uint32_t pduLen, uint32_t pdvLen, const Bytes& tail) {
        Bytes b{0x04, 0};
        put32(b, pduLen);
        put32(b, pdvLen);
        b.push_back(1);
        b.push_back(3);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    Bytes goodCmd = echoResponse(0);
    Bytes longElement;  // an element whose length runs past the message
    put16le(longElement, 0x0000); put16le(longElement, 0x0100); put32le(longElement, 0x7FFFFFF0);
    longElement.push_back(0x30);
    struct Case { const char* name; Bytes bytes; uint8_t reason; };
    const std::vector<Case> cases = {
        {"association answer in the middle", AcBuilder().build(), 2},
        {"unknown PDU type", Bytes{0x09, 0, 0, 0, 0, 4, 0, 0, 0, 0}, 1},
        {"PDV length 0", pduWithPdv(6, 0, {}), 6},
        {"PDV length 1", pduWithPdv(7, 1, {0}), 6},
        {"PDV longer than its PDU", pduWithPdv(uint32_t(goodCmd.size() + 6), uint32_t(goodCmd.size() + 40), goodCmd), 6},
        {"PDU beyond the announced maximum", pduWithPdv(20000, 19994, Bytes(19992, 0)), 6},
        {"P-DATA-TF without room for a PDV", Bytes{0x04, 0, 0, 0, 0, 3, 0, 0, 0}, 6},
        {"element longer than the message", pdata(1, 3, longElement), 6},
        {"message on a context never accepted", pdata(7, 3, goodCmd), 6},
        {"release request of a wrong length", Bytes{0x05, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Requester r;
        ASSERT_TRUE(r.open(AcBuilder().build()));
        r.pair.received();
        r.pair.send(c.bytes);
        OwnedList l;
        EXPECT_FALSE(r.a.ReadMessage(l));
        EXPECT_EQ(TList_Count(l), 0);
        EXPECT_FALSE(r.a.Connected());
        Bytes sent = r.pair.received();
        ASSERT_EQ(sent.size(), 10u);
        EXPECT_TRUE(startsWith(sent, kAbortStart));
        EXPECT_EQ(sent[8], 2);  // service provider
        EXPECT_EQ(sent[9], c.reason);
    }
}

// A peer that keeps sending PDVs of a message that never ends must not make this side hold
// memory without end: past the limit the association is aborted.
TEST(NetMessages, MessagesLongerThanTheLimitAbort) {
    auto message = [](size_t total) {  // one element filling exactly `total` bytes
        Bytes m;
        elem(m, 0x0010, 0x0010, Bytes(total - 8, 'A'));
        return m;
    };
    auto asPdvs = [](const Bytes& m, bool last) {  // PDVs of at most 4000 bytes, one per PDU
        Bytes wire;
        for (size_t at = 0; at < m.size(); at += 4000) {
            size_t n = std::min<size_t>(4000, m.size() - at);
            bool end = last && at + n == m.size();
            Bytes p = pdata(1, end ? 2 : 0, Bytes(m.begin() + long(at), m.begin() + long(at + n)));
            wire.insert(wire.end(), p.begin(), p.end());
        }
        return wire;
    };
    struct Case { const char* name; size_t length; bool last; bool delivered; };
    const std::vector<Case> cases = {
        {"exactly the limit", 10000, true, true},
        {"one byte over the limit", 10001, true, false},
        {"never-ending message", 30000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Requester r;
        ASSERT_TRUE(r.open(AcBuilder().build()));
        r.a.PData.MaxMessage = 10000;
        r.pair.received();
        r.pair.send(asPdvs(message(c.length), c.last));
        OwnedList l;
        EXPECT_EQ(r.a.ReadMessage(l), c.delivered);
        EXPECT_EQ(r.a.Connected(), c.delivered);
        if (c.delivered) {
            const DataElement* e = find(l, 0x0010, 0x0010);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->Length, c.length - 8);
            continue;
        }
        EXPECT_EQ(TList_Count(l), 0);
        EXPECT_EQ(r.a.PData.Received.capacity(), 0u);  // the gathered bytes are let go
        Bytes sent = r.pair.received();
        ASSERT_EQ(sent.size(), 10u);
        EXPECT_TRUE(startsWith(sent, kAbortStart));
        EXPECT_EQ(sent[8], 2);  // service provider
        EXPECT_EQ(sent[9], 0);  // reason not specified
    }
    // The process-wide limit is what a new association starts with; 0 restores the default.
    SetMaxMessageLength(5000);
    EXPECT_EQ(PDU_Service().PData.MaxMessage, 5000u);
    SetMaxMessageLength(0);
    EXPECT_EQ(PDU_Service().PData.MaxMessage, kDefaultMaxMessageLength);
}

TEST(NetMessages, PeerAbortOrHangUpClosesQuietly) {
    for (int hangUp : {0, 1}) {
        Requester r;
        ASSERT_TRUE(r.open(AcBuilder().build()));
        r.pair.received();
        if (hangUp)
            r.pair.closePeer();
        else
            r.pair.send(Bytes{0x07, 0, 0, 0, 0, 4, 0, 0, 2, 0});
        OwnedList l;
        EXPECT_FALSE(r.a.ReadMessage(l));
        EXPECT_FALSE(r.a.Connected());
        if (!hangUp) EXPECT_TRUE(r.pair.received(50).empty());  // no abort answers an abort
    }
}

// ---- command sets --------------------------------------------------------------------------------

namespace {
// Reads the messages a requester sent after its association request: each as a list.
std::vector<std::unique_ptr<OwnedList>> sentMessages(const Bytes& wire, bool skipRQ,
                                                    bool explicitData = false) {
    std::vector<std::unique_ptr<OwnedList>> out;
    Buffer buf;
    buf.SetIncomingOrder(2);
    buf.AppendIncoming(wire.data(), wire.size());
    ReadError err;
    if (skipRQ) {
        AAssociateRQ rq;
        if (!rq.Read(buf, err)) return out;
    }
    PDataTF pd;
    while (buf.Available() > 0) {
        uint8_t type = 0;
        if (!buf.ReadByte(type) || type != 0x04) break;
        if (!pd.ReadDynamic(buf, err)) break;
        if (!pd.Ready) continue;
        std::vector<uint8_t> m = pd.Received;
        pd.Received.clear();
        BufData in(false, m.data(), m.size());
        auto l = std::make_unique<OwnedList>();
        bool isData = !(pd.PDVControl & 1);
        while (in.Remaining()) {
            DataElement* e = NewTag(0, 0, 0, nullptr, nullptr);
            if (!ReadTag(in, e, isData && explicitData)) { FreeTag(e); break; }
            TList_Add(*l, e);
        }
        out.push_back(std::move(l));
    }
    return out;
}
uint32_t groupLength(const TList* l) {
    const DataElement* e = varkon::zondra::FindTag(l, 0, 0);
    return e ? uint32_t(e->Value[0] | e->Value[1] << 8 | e->Value[2] << 16 | e->Value[3] << 24) : 0;
}
uint32_t sumAfterGroupLength(const TList* l) {
    uint32_t s = 0;
    for (int i = 1; i < l->Count; ++i) s += 8 + static_cast<DataElement*>(l->Items[i])->Length;
    return s;
}
}  // namespace

// One message ID counter serves the whole process: an association requested later restarts
// the numbering for the associations already open as well.
TEST(NetDimse, MessageIdsRestartWithEachNewAssociation) {
    auto lastId = [](Requester& r) {
        auto msgs = sentMessages(r.pair.received(), false);
        return msgs.empty() ? -1 : int(TagUInt16(*msgs.back(), 0, 0x0110));
    };
    Requester first, second;
    ASSERT_TRUE(first.open(AcBuilder().build()));
    first.pair.received();  // the association request
    ASSERT_TRUE(SendEchoRequest(&first.a, kVerificationSOPClass));
    EXPECT_EQ(lastId(first), 3);
    ASSERT_TRUE(SendEchoRequest(&first.a, kVerificationSOPClass));
    EXPECT_EQ(lastId(first), 5);
    ASSERT_TRUE(second.open(AcBuilder().build()));
    second.pair.received();
    ASSERT_TRUE(SendEchoRequest(&first.a, kVerificationSOPClass));
    EXPECT_EQ(lastId(first), 3);
    ASSERT_TRUE(SendEchoRequest(&second.a, kVerificationSOPClass));
    EXPECT_EQ(lastId(second), 5);
}

TEST(NetDimse, RequestCommandSets) {
    Requester r;
    AcBuilder ac;
    std::get<2>(ac.contexts[0]) = "1.2.840.10008.1.2.1";  // explicit VR little endian
    ASSERT_TRUE(r.open(ac.build(), kCT, {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"}));
    OwnedList ds;
    AddTextTag(ds, 0x0010, 0x0010, "PN", "DOE^JOHN");
    uint8_t priv[3] = {1, 2, 3};
    AddTag(ds, 0x0011, 0x1010, 3, priv, "LO");
    ASSERT_TRUE(SendStoreRequest(&r.a, ds, kCT));
    OwnedList key;
    AddTextTag(key, 0x0008, 0x0052, "CS", "STUDY");
    ASSERT_TRUE(SendMoveRequest(&r.a, key, kCT, "DESTINATN"));
    // Without an identifier a find or move would announce a data set that never comes, and the
    // peer would wait for it: refused before anything is sent, and no message ID is used.
    OwnedList empty;
    EXPECT_FALSE(SendMoveRequest(&r.a, nullptr, kCT, "DESTINATN"));
    EXPECT_FALSE(SendFindRequest(&r.a, empty, kCT));
    EXPECT_FALSE(SendFindRequest(&r.a, nullptr, kCT));
    ASSERT_TRUE(SendFindRequest(&r.a, key, kCT));
    ASSERT_TRUE(SendNCreateRequest(&r.a, nullptr, "", kCT));
    Bytes wire = r.pair.received();
    // The data set went out in explicit VR, the private element as UN with a 32-bit length.
    const Bytes privUN{0x11, 0x00, 0x10, 0x10, 'U', 'N', 0, 0, 3, 0, 0, 0, 1, 2, 3};
    EXPECT_NE(std::search(wire.begin(), wire.end(), privUN.begin(), privUN.end()), wire.end());
    auto msgs = sentMessages(wire, true, true);
    ASSERT_EQ(msgs.size(), 7u);
    const TList* store = *msgs[0];
    EXPECT_EQ(TagUInt16(store, 0, 0x0100), 0x0001);
    EXPECT_EQ(find(store, 0, 0x1000), nullptr);  // no (0008,0018) in the data set
    EXPECT_EQ(groupLength(store), 26u + 48u);    // L + 48
    EXPECT_EQ(TagText(*msgs[1], 0x0010, 0x0010), "DOE^JOHN");
    const TList* move = *msgs[2];
    const DataElement* dest = find(move, 0, 0x0600);
    ASSERT_NE(dest, nullptr);
    ASSERT_EQ(dest->Length, 10u);
    EXPECT_EQ(dest->Value[9], 0);
    EXPECT_EQ(groupLength(move), 26u + 10u + 56u);
    EXPECT_EQ(TagText(*msgs[3], 0x0008, 0x0052), "STUDY");
    const TList* findRq = *msgs[4];
    EXPECT_EQ(TagUInt16(findRq, 0, 0x0800), 0x0102);
    EXPECT_EQ(TagText(*msgs[5], 0x0008, 0x0052), "STUDY");
    const TList* create = *msgs[6];
    const DataElement* inst = find(create, 0, 0x1000);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->Length, 0u);
    for (auto* l : {store, move, findRq, create}) EXPECT_EQ(groupLength(l), sumAfterGroupLength(l));
    // Message IDs go on 3, 5, 7, 9.
    EXPECT_EQ(TagUInt16(store, 0, 0x0110), 3);
    EXPECT_EQ(TagUInt16(create, 0, 0x0110), 9);
}

TEST(NetDimse, NormalizedResponses) {
    struct Case {
        const char* name;
        uint16_t status;
        std::string uid;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"success with instance", 0, "1.2.3.44", true},
        {"warning counts as failure", 0xB600, "1.2.3", false},
        {"instance UID too long", 0, std::string(70, '9'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Requester r;
        ASSERT_TRUE(r.open(AcBuilder().build()));
        r.pair.send(pdata(1, 3, command({{0x0002, txt("1.2.840.10008.5.1.1.1")},
                                         {0x0100, us(0x8140)},
                                         {0x0120, us(3)},
                                         {0x0800, us(0x0101)},
                                         {0x0900, us(c.status)},
                                         {0x1000, txt(c.uid)}})));
        std::string got;
        EXPECT_EQ(ReceiveNCreateResponse(&r.a, nullptr, &got), c.ok);
        if (c.ok) EXPECT_EQ(got, c.uid);
    }
}

TEST(NetDimse, FindContextMapsPrintClassesToTheMetaContext) {
    PDU_Service a;
    a.PrepareRequest("", "PRINTER", kGrayscalePrintMetaSOPClass, {"1.2.840.10008.1.2"});
    EXPECT_EQ(a.FindContextID("1.2.840.10008.5.1.1.1"), 1);   // film session
    EXPECT_EQ(a.FindContextID("1.2.840.10008.5.1.1.4"), 1);   // grayscale image box
    EXPECT_EQ(a.FindContextID("1.2.840.10008.5.1.1.4.1"), 0); // colour image box
    EXPECT_EQ(a.FindContextID(kCT), 0);
}

// ---- acceptor ------------------------------------------------------------------------------------

namespace {
struct Acceptor {
    PDU_Service a;
    Pair pair;
    bool accept(const std::vector<std::pair<std::string, std::vector<std::string>>>& offers) {
        AAssociateRQ rq;
        rq.SetCalledApTitle("US");
        rq.SetCallingApTitle("THEM");
        uint8_t id = 1;
        for (auto& [as, tss] : offers) {
            auto pc = std::make_unique<PresentationContext>();
            pc->PresentationContextID = id;
            id += 2;
            pc->SetAbstractSyntax(as);
            for (auto& t : tss) pc->AddTransferSyntax(t);
            rq.AddPresentationContext(std::move(pc));
        }
        rq.UserInfo.MaxLength.MaximumLength = 32768;
        rq.UserInfo.SetImplementationClass("9.8.7");
        pair.send(bytesOf([&](Buffer& b) { rq.Write(b); }));
        return a.AcceptAssociation(pair.ours);
    }
    bool answer(AAssociateAC& ac) {
        Bytes got = pair.received();
        Buffer buf;
        buf.SetIncomingOrder(2);
        buf.AppendIncoming(got.data(), got.size());
        ReadError err;
        return ac.Read(buf, err) && ac.PDUType == 0x02;
    }
};
}  // namespace

TEST(NetAcceptor, TransferSyntaxPreference) {
    const std::string us = "1.2.840.10008.5.1.4.1.1.3.1", mr = "1.2.840.10008.5.1.4.1.1.4";
    Acceptor t;
    ASSERT_TRUE(t.accept({
        {kCT, {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2"}},
        {us, {"1.2.840.10008.1.2", "1.2.840.10008.1.2.4.50"}},
        {mr, {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.1"}},
        {kCT, {"1.2.840.10008.1.2.2"}},              // big endian only
        {"1.2.3.999", {"1.2.840.10008.1.2"}},          // not a class taken here
    })) << t.a.LastError();
    AAssociateAC ac;
    ASSERT_TRUE(t.answer(ac));
    ASSERT_EQ(ac.PresentationContextAccepts.size(), 5u);
    const std::vector<std::pair<int, std::string>> want = {
        {0, "1.2.840.10008.1.2.4.70"}, {0, "1.2.840.10008.1.2.4.50"}, {0, "1.2.840.10008.1.2.1"},
        {4, ""}, {4, ""}};
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ac.PresentationContextAccepts[i]->Result, want[i].first);
        EXPECT_EQ(ac.PresentationContextAccepts[i]->TransferSyntax.Value, want[i].second);
        EXPECT_EQ(ac.PresentationContextAccepts[i]->PresentationContextID, 1 + 2 * i);
    }
    EXPECT_EQ(ac.UserInfo.MaxLength.MaximumLength, 16384u);
    EXPECT_EQ(ac.UserInfo.ImplementationVersion.Value, "QuillonVista");
    EXPECT_EQ(std::string(ac.CallingApTitle, 4), "THEM");
    EXPECT_EQ(t.a.AcceptedContexts.size(), 3u);
}

TEST(NetAcceptor, NothingAcceptedStillAnswersThenCloses) {
    Acceptor t;
    EXPECT_FALSE(t.accept({{"1.2.3.999", {"1.2.840.10008.1.2"}}}));
    EXPECT_FALSE(t.a.Connected());
    AAssociateAC ac;
    ASSERT_TRUE(t.answer(ac));
    ASSERT_EQ(ac.PresentationContextAccepts.size(), 1u);
    EXPECT_EQ(ac.PresentationContextAccepts[0]->Result, 4);
    // The requester's own user information comes back.
    EXPECT_EQ(ac.UserInfo.ImplementationClass.Value, "9.8.7");
    EXPECT_EQ(ac.UserInfo.MaxLength.MaximumLength, 32768u);
}

TEST(NetAcceptor, MalformedOrWrongFirstPduAborts) {
    auto rqBytes = [] {
        AAssociateRQ rq;
        auto pc = std::make_unique<PresentationContext>();
        pc->SetAbstractSyntax(kVerificationSOPClass);
        pc->AddTransferSyntax("1.2.840.10008.1.2");
        rq.AddPresentationContext(std::move(pc));
        rq.UserInfo.SetOwn();
        return bytesOf([&](Buffer& b) { rq.Write(b); });
    };
    struct Case { const char* name; std::function<Bytes()> make; };
    const std::vector<Case> cases = {
        {"release request first", [] { return Bytes{0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0}; }},
        {"abstract syntax of 300 characters", [&] {
             AAssociateRQ rq;
             auto pc = std::make_unique<PresentationContext>();
             pc->SetAbstractSyntax(std::string(300, '1'));
             pc->AddTransferSyntax("1.2.840.10008.1.2");
             rq.AddPresentationContext(std::move(pc));
             rq.UserInfo.SetOwn();
             return bytesOf([&](Buffer& b) { rq.Write(b); }); }},
        {"context item without its fixed fields", [&] {
             Bytes b = rqBytes(); b[74 + 25 + 2] = 0; b[74 + 25 + 3] = 2; return b; }},
        {"transfer syntax sub-item past its item", [&] {
             Bytes b = rqBytes(); b[74 + 25 + 8 + 21 + 3] = 60; return b; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        PDU_Service a;
        p.send(c.make());
        EXPECT_FALSE(a.AcceptAssociation(p.ours));
        EXPECT_FALSE(a.Connected());
        Bytes sent = p.received();
        ASSERT_EQ(sent.size(), 10u);
        EXPECT_TRUE(startsWith(sent, kAbortStart));
    }
}

// Items and sub-items of types this side does not use are skipped by their own lengths, on
// both sides, and whatever follows them is still read; the peer's maximum length sets the size
// of the PDUs sent to it.
TEST(NetAssociate, WellFormedUnknownItemsAreSkipped) {
    {
        Requester r;
        AcBuilder ac;
        ac.extraItems = {0x99, 0, 0, 3, 7, 7, 7, 0x20, 0, 0, 0};  // unknown, then an RQ-only type
        ac.extraUserSubItems = {0x58, 0, 0, 2, 0, 0, 0x54, 0, 0, 0};
        ASSERT_TRUE(r.open(ac.build())) << r.a.LastError();
        EXPECT_EQ(r.a.AcceptedContexts.size(), 1u);
        EXPECT_EQ(r.a.AssocAC.UserInfo.ImplementationVersion.Value, "PEER");
        EXPECT_EQ(r.a.PData.MaxSendPDV, 16378u);
    }
    {
        // An A-ASSOCIATE-RQ with an unknown item between its contexts and its user information,
        // announcing a maximum of 4096.
        AAssociateRQ rq;
        rq.SetCalledApTitle("US");
        rq.SetCallingApTitle("THEM");
        auto pc = std::make_unique<PresentationContext>();
        pc->PresentationContextID = 1;
        pc->SetAbstractSyntax(kVerificationSOPClass);
        pc->AddTransferSyntax("1.2.840.10008.1.2");
        rq.AddPresentationContext(std::move(pc));
        rq.UserInfo.SetOwn();
        rq.UserInfo.MaxLength.MaximumLength = 4096;
        Bytes b = bytesOf([&](Buffer& buf) { rq.Write(buf); });
        const Bytes unknown{0x77, 0, 0, 5, 1, 2, 3, 4, 5};
        b.insert(b.begin() + 74 + 25 + 50, unknown.begin(), unknown.end());
        uint32_t len = uint32_t(b.size() - 6);
        b[2] = uint8_t(len >> 24); b[3] = uint8_t(len >> 16); b[4] = uint8_t(len >> 8); b[5] = uint8_t(len);
        PDU_Service a;  // goes after the peer's end, so its release meets a closed peer
        Pair p;
        p.send(b);
        ASSERT_TRUE(a.AcceptAssociation(p.ours)) << a.LastError();
        EXPECT_EQ(a.AcceptedContexts.size(), 1u);
        EXPECT_EQ(a.PData.MaxSendPDV, 4090u);
        p.received();
        // A message longer than one PDU leaves in PDUs of at most 4096 bytes.
        OwnedList ds;
        std::string big(9000, 'A');
        TList_Add(ds, NewTag(0x0010, 0x0010, uint32_t(big.size()), big.data(), "LO"));
        ASSERT_TRUE(a.WriteMessage(ds, kVerificationSOPClass, false));
        Bytes wire = p.received();
        std::vector<size_t> lengths;
        for (size_t at = 0; at + 6 <= wire.size();) {
            uint32_t l = uint32_t(wire[at + 2]) << 24 | wire[at + 3] << 16 | wire[at + 4] << 8 | wire[at + 5];
            lengths.push_back(l);
            at += 6 + l;
        }
        EXPECT_EQ(lengths, (std::vector<size_t>{4096, 4096, 9008 - 2 * 4090 + 6}));
    }
}

TEST(NetAcceptor, ServerResponsesRepeatTheRequest) {
    Acceptor t;
    ASSERT_TRUE(t.accept({{kCT, {"1.2.840.10008.1.2"}}, {kVerificationSOPClass, {"1.2.840.10008.1.2"}}}));
    t.pair.received();
    // A C-STORE-RQ with message ID 77 and its data set, then a C-ECHO-RQ.
    t.pair.send(pdata(1, 3, command({{0x0002, txt(kCT)}, {0x0100, us(0x0001)}, {0x0110, us(77)},
                                     {0x0700, us(0)}, {0x0800, us(0x0102)}, {0x1000, txt("1.2.3")}})));
    Bytes ds;
    elem(ds, 0x0008, 0x0018, txt("1.2.3"));
    t.pair.send(pdata(1, 2, ds));
    t.pair.send(pdata(3, 3, command({{0x0002, txt(kVerificationSOPClass)}, {0x0100, us(0x0030)},
                                     {0x0110, us(79)}, {0x0800, us(0x0101)}})));
    OwnedList cmd, data, echo;
    ASSERT_TRUE(t.a.ReadMessage(cmd));
    EXPECT_FALSE(IsEchoRequest(cmd));
    ASSERT_TRUE(ReceiveStoreRequest(&t.a, cmd, data));
    EXPECT_EQ(TagText(data, 0x0008, 0x0018), "1.2.3");
    ASSERT_TRUE(SendStoreResponse(&t.a, cmd, 0));
    ASSERT_TRUE(t.a.ReadMessage(echo));
    EXPECT_TRUE(IsEchoRequest(echo));
    ASSERT_TRUE(SendEchoResponse(&t.a, echo));
    auto msgs = sentMessages(t.pair.received(), false);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(TagUInt16(*msgs[0], 0, 0x0110), 77);
    EXPECT_EQ(TagUInt16(*msgs[0], 0, 0x0120), 77);
    EXPECT_EQ(TagUInt16(*msgs[0], 0, 0x0100), 0x8001);
    EXPECT_EQ(groupLength(*msgs[0]), 26u + 58u);
    EXPECT_EQ(TagUInt16(*msgs[1], 0, 0x0120), 79);
    EXPECT_EQ(TagUInt16(*msgs[1], 0, 0x0100), 0x8030);
    EXPECT_EQ(groupLength(*msgs[1]), 18u + 48u);
    // A request without its SOP class is not answered.
    OwnedList empty;
    EXPECT_FALSE(SendEchoResponse(&t.a, empty));
}

// ---- network log -----------------------------------------------------------------------------

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/tempdir.h"
#include "zondra/files/netlog.h"

TEST(NetLog, StepLinesElementDumpsAndTrafficByLevel) {
    varkon::testing::TempDir dir("znetlog");
    const std::string file = (dir / "Communication.log").string();
    auto logText = [&] {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    {
        SetLog(file, 3);
        Requester r;
        ASSERT_TRUE(r.open(AcBuilder().build()));
        r.a.DumpMessages = true;
        ASSERT_TRUE(SendEchoRequest(&r.a, kVerificationSOPClass));
        std::string log = logText();
        EXPECT_NE(log.find("Item Type: 2"), std::string::npos);
        EXPECT_NE(log.find("Association Accept::ReadDynamic"), std::string::npos);
        EXPECT_NE(log.find("Presentation Context Accept, Transfer Syntax: 1.2.840.10008.1.2"), std::string::npos);
        EXPECT_NE(log.find("PEER >> ME"), std::string::npos);         // titles of the answer, trimmed
        // The request leaves as one send, so it is one traffic record from its first byte.
        const size_t rec = log.find(" >> 01 00 00 00");
        ASSERT_NE(rec, std::string::npos) << log;
        const size_t lineStart = log.rfind('\n', rec) + 1;
        EXPECT_GT(std::stoul(log.substr(lineStart, rec - lineStart)), 74u);  // more than the fixed part
    }
    std::filesystem::remove(file);
    {
        SetLog(file, 0);
        Requester r;
        ASSERT_TRUE(r.open(AcBuilder().build()));
        r.a.DumpMessages = false;
        ASSERT_TRUE(SendEchoRequest(&r.a, kVerificationSOPClass));
        // Level 0: nothing but failures.
        EXPECT_EQ(logText(), "");
        r.pair.send(Bytes{0x04, 0, 0, 0, 0, 6, 0, 0, 0, 0, 1, 3});  // a PDV of length 0
        OwnedList l;
        EXPECT_FALSE(r.a.ReadMessage(l));
        EXPECT_NE(logText().find("Malformed PDU received"), std::string::npos);
    }
    SetLog("", 0);
}

TEST(NetDimse, NormalizedRequestCommandSets) {
    const std::string session = "1.2.840.10008.5.1.1.1", box = "1.2.840.10008.5.1.1.2";
    const std::string printer = "1.2.840.10008.5.1.1.16";
    Requester r;
    AcBuilder ac;
    ASSERT_TRUE(r.open(ac.build(), kGrayscalePrintMetaSOPClass, {"1.2.840.10008.1.2"}));
    OwnedList attrs, noInfo;
    AddTextTag(attrs, 0x2000, 0x0010, "IS", "1");
    ASSERT_TRUE(SendNGetRequest(&r.a, "1.2.840.10008.5.1.1.17", printer));
    ASSERT_TRUE(SendNSetRequest(&r.a, attrs, "1.2.3.4.5", session));
    ASSERT_TRUE(SendNActionRequest(&r.a, noInfo, 1, "1.2.3.4.6", box));
    ASSERT_TRUE(SendNDeleteRequest(&r.a, "1.2.3.4.6", box));
    ASSERT_TRUE(SendNCreateRequest(&r.a, attrs, "1.2.3.4.7", session));
    auto msgs = sentMessages(r.pair.received(), true);
    // N-GET, N-SET + data, N-ACTION (no information: no data set), N-DELETE, N-CREATE + data.
    ASSERT_EQ(msgs.size(), 7u);
    struct Want { size_t msg; uint16_t field; uint16_t dataSetType; uint16_t action; const std::string* cls; };
    const std::vector<Want> want = {
        {0, 0x0110, 0x0101, 0, &printer}, {1, 0x0120, 0x0102, 0, &session},
        {3, 0x0130, 0x0101, 1, &box},     {4, 0x0150, 0x0101, 0, &box},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(w.msg);
        const TList* l = *msgs[w.msg];
        EXPECT_EQ(TagUInt16(l, 0, 0x0100), w.field);
        EXPECT_EQ(TagUInt16(l, 0, 0x0800), w.dataSetType);
        EXPECT_EQ(find(l, 0, 0x1008) != nullptr, w.action != 0);
        if (w.action) EXPECT_EQ(TagUInt16(l, 0, 0x1008), w.action);
        EXPECT_EQ(ValueText(find(l, 0, 0x0003)), *w.cls);
        EXPECT_NE(find(l, 0, 0x1001), nullptr);
        EXPECT_EQ(groupLength(l), sumAfterGroupLength(l));
    }
    EXPECT_EQ(TagText(*msgs[2], 0x2000, 0x0010), "1");
    const TList* create = *msgs[5];
    EXPECT_EQ(TagUInt16(create, 0, 0x0100), 0x0140);
    EXPECT_EQ(ValueText(find(create, 0, 0x0002)), session);
    EXPECT_EQ(ValueText(find(create, 0, 0x1000)), "1.2.3.4.7");
    EXPECT_EQ(groupLength(create), 22u + 10u + 46u);  // C + I + 46
    // All of them travelled on the print meta context.
    EXPECT_EQ(r.a.FindContextID(printer), 1);
}
