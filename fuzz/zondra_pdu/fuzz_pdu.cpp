// Received bytes through the association's PDU and P-DATA parsers. The first byte picks the
// side: 0 the accept side (an association request, then messages), 1 the request side (an
// association answer, then messages), anything else the bare PDU readers on a buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "zondra/net/pdu.h"
#include "zondra/net/pdu_service.h"
#include "zondra/zondra_exports.h"

using namespace varkon::zondra;

namespace {

void readMessages(PDU_Service& a) {
    for (int i = 0; i < 16 && a.Connected(); ++i) {
        TList l{};
        bool ok = a.ReadMessage(&l);
        ClearTags(&l);
        free(l.Items);
        if (!ok) break;
    }
}

void overSocket(int side, const uint8_t* data, size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    size_t off = 0;
    while (off < size) {
        ssize_t n = ::write(fds[1], data + off, size - off);
        if (n <= 0) break;
        off += size_t(n);
    }
    ::shutdown(fds[1], SHUT_WR);  // the peer has said all it will say
    {
        PDU_Service a;
        if (side == 0) {
            if (a.AcceptAssociation(fds[0])) readMessages(a);
        } else {
            a.PrepareRequest("", "PEER", "1.2.840.10008.5.1.4.1.1.2",
                             {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"});
            a.GetSocket().Adopt(fds[0]);
            if (a.Negotiate()) readMessages(a);
        }
    }
    ::close(fds[1]);
}

void onBuffer(const uint8_t* data, size_t size) {
    ReadError err;
    {
        Buffer b;
        b.SetIncomingOrder(2);
        b.AppendIncoming(data, size);
        AAssociateRQ rq;
        rq.Read(b, err);
    }
    {
        Buffer b;
        b.SetIncomingOrder(2);
        b.AppendIncoming(data, size);
        AAssociateAC ac;
        ac.Read(b, err);
    }
    {
        Buffer b;
        b.SetIncomingOrder(2);
        b.AppendIncoming(data, size);
        PDataTF pd;
        uint8_t type = 0;
        for (int i = 0; i < 64 && b.ReadByte(type); ++i) {
            if (!pd.ReadDynamic(b, err)) break;
            if (pd.Ready) pd.Received.clear();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 100000) return 0;
    uint8_t mode = data[0];
    if (mode == 0 || mode == 1)
        overSocket(mode, data + 1, size - 1);
    else
        onBuffer(data + 1, size - 1);
    return 0;
}
