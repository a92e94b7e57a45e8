#pragma once
// Socket pairs standing in for a peer: the test writes the peer's bytes into one end and reads
// back what the association sent, without any network.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zondra/files/elements.h"
#include "zondra/net/socket.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;

struct Pair {
    int ours = -1;
    int peer = -1;
    explicit Pair(int type = SOCK_STREAM) {
        int fds[2];
        if (::socketpair(AF_UNIX, type, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
        }
    }
    ~Pair() {
        if (peer >= 0) ::close(peer);
    }
    void send(const Bytes& b) const { (void)!::write(peer, b.data(), b.size()); }
    // Everything the association sent so far (waits up to 200 ms for the first byte).
    Bytes received(int waitMs = 200) const {
        Bytes out;
        uint8_t buf[65536];
        pollfd p{peer, POLLIN, 0};
        while (::poll(&p, 1, out.empty() ? waitMs : 0) > 0) {
            ssize_t n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    // One record per send (for SOCK_SEQPACKET pairs): the sizes of the blocks sent.
    std::vector<size_t> recordSizes() const {
        std::vector<size_t> out;
        std::vector<uint8_t> buf(1 << 20);
        while (true) {
            ssize_t n = ::recv(peer, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n <= 0) break;
            out.push_back(size_t(n));
        }
        return out;
    }
    void closePeer() {
        ::close(peer);
        peer = -1;
    }
};

// The bytes that a write into a Buffer sends.
inline Bytes bytesOf(const std::function<void(varkon::zondra::Buffer&)>& write, int order = 2) {
    Pair p;
    varkon::zondra::Buffer b;
    b.SetOutgoingOrder(order);
    b.GetSocket().Adopt(p.ours);
    write(b);
    b.Flush();
    return p.received();
}

inline void put16(Bytes& b, uint16_t v) { b.push_back(v >> 8); b.push_back(v & 0xFF); }
inline void put32(Bytes& b, uint32_t v) { put16(b, v >> 16); put16(b, v & 0xFFFF); }
inline void put16le(Bytes& b, uint16_t v) { b.push_back(v & 0xFF); b.push_back(v >> 8); }
inline void put32le(Bytes& b, uint32_t v) { put16le(b, v & 0xFFFF); put16le(b, v >> 16); }

// One implicit-VR little-endian element.
inline void elem(Bytes& b, uint16_t g, uint16_t e, const Bytes& value) {
    put16le(b, g); put16le(b, e); put32le(b, uint32_t(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}
inline Bytes us(uint16_t v) { Bytes b; put16le(b, v); return b; }
inline Bytes txt(const std::string& s) {
    Bytes b(s.begin(), s.end());
    if (b.size() % 2) b.push_back(0);
    return b;
}

// A P-DATA-TF with one PDV.
inline Bytes pdata(uint8_t ctx, uint8_t control, const Bytes& data) {
    Bytes b{0x04, 0};
    put32(b, uint32_t(data.size() + 6));
    put32(b, uint32_t(data.size() + 2));
    b.push_back(ctx);
    b.push_back(control);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A command set with its group length in front.
inline Bytes command(const std::vector<std::pair<uint16_t, Bytes>>& els) {
    Bytes body;
    for (auto& [e, v] : els) elem(body, 0, e, v);
    Bytes out;
    Bytes gl;
    put32le(gl, uint32_t(body.size()));
    elem(out, 0, 0, gl);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline const DataElement* find(const TList* l, uint16_t g, uint16_t e) {
    return varkon::zondra::FindTag(l, g, e);
}

struct OwnedList {
    TList* l = TList_New();
    ~OwnedList() {
        ClearTags(l);
        TList_Free(l);
    }
    operator TList*() const { return l; }
};

}  // namespace nettest
