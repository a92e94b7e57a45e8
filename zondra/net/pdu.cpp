#include "zondra/net/pdu.h"

#include <atomic>
#include <cstring>
#include <sys/uio.h>

#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

namespace varkon::zondra {

namespace {
// Reads one field; a field that cannot be completed is a broken connection.
template <typename F>
bool field(F&& f, ReadError& err) {
    if (f()) return true;
    err = ReadError::Connection;
    return false;
}
bool malformed(ReadError& err) {
    err = ReadError::Malformed;
    return false;
}
}  // namespace

namespace {
std::atomic<size_t> g_maxMessage{kDefaultMaxMessageLength};
}

void SetMaxMessageLength(size_t bytes) {
    g_maxMessage = bytes ? bytes : kDefaultMaxMessageLength;
}
size_t MaxMessageLength() { return g_maxMessage; }


uint32_t SendPDVDataLength(uint32_t peerMaxPDU) {
    if (peerMaxPDU == 0) return kPreferredSendPDV;
    // The PDU length counts the PDV item: its 4-byte length, context and control bytes, data.
    if (peerMaxPDU < 8) return 0;
    uint32_t room = (peerMaxPDU - 6) & ~1u;
    return room < kPreferredSendPDV ? room : kPreferredSendPDV;
}

namespace {
// Skips an item (or sub-item) of a type this side does not use, after its type byte: its
// reserved byte and 16-bit length, then as many bytes as the length says, which must lie within
// what the enclosing PDU or item still holds (`limit`, after the type byte). The item's whole
// size goes to `size`.
bool skipItem(Buffer& b, size_t limit, size_t& size, ReadError& err) {
    if (limit < 3) return malformed(err);
    uint8_t reserved = 0;
    uint16_t length = 0;
    if (!field([&] { return b.ReadByte(reserved) && b.ReadWord(length); }, err)) return false;
    if (length > limit - 3) return malformed(err);
    if (!field([&] { return b.Skip(length); }, err)) return false;
    size = size_t(length) + 4;
    return true;
}
}  // namespace

// ---- UIDitem ----------------------------------------------------------------------------------

void UIDitem::Set(uint8_t type, const std::string& value) {
    ItemType = type;
    Reserved = 0;
    Value = value.size() > 0xFFFF ? value.substr(0, 0xFFFF) : value;
    Length = static_cast<uint16_t>(Value.size());
}

void UIDitem::Write(Buffer& b) const {
    b.WriteByte(ItemType);
    b.WriteByte(Reserved);
    b.WriteWord(Length);
    b.WriteBytes(Value.data(), Length);
}

bool UIDitem::ReadDynamic(Buffer& b, size_t limit, ReadError& err) {
    // reserved (1) and length (2) must fit in what the enclosing item holds, and so must the
    // value; a UID or name is never longer than 64 characters.
    if (limit < 3) return malformed(err);
    if (!field([&] { return b.ReadByte(Reserved) && b.ReadWord(Length); }, err)) return false;
    if (Length > limit - 3 || Length > kMaxUIDLength) return malformed(err);
    char v[kMaxUIDLength];
    if (!field([&] { return b.ReadBytes(v, Length); }, err)) return false;
    Value.assign(v, Length);
    return true;
}

// ---- PresentationContext ------------------------------------------------------------------------

PresentationContext::PresentationContext()
    : PresentationContextID(static_cast<uint8_t>(NextOddMessageId())) {}

size_t PresentationContext::Size() {
    size_t len = 4 + AbstractSyntax.Size();
    for (auto& t : TransferSyntaxes) len += t.Size();
    Length = static_cast<uint16_t>(len);
    return len + 4;
}

void PresentationContext::Write(Buffer& b) {
    Size();
    b.WriteByte(ItemType);
    b.WriteByte(Reserved1);
    b.WriteWord(Length);
    b.WriteByte(PresentationContextID);
    b.WriteBytes(Reserved2, 3);
    AbstractSyntax.Write(b);
    for (auto& t : TransferSyntaxes) {
        t.Write(b);
    }
}

bool PresentationContext::ReadDynamic(Buffer& b, size_t limit, ReadError& err) {
    if (limit < 3) return malformed(err);
    if (!field([&] { return b.ReadByte(Reserved1) && b.ReadWord(Length); }, err)) return false;
    if (Length > limit - 3 || Length < 4) return malformed(err);
    if (!field([&] { return b.ReadByte(PresentationContextID) && b.ReadBytes(Reserved2, 3); }, err))
        return false;
    size_t left = Length - 4;
    TransferSyntaxes.clear();
    bool first = true;
    while (left > 0) {
        uint8_t type = 0;
        if (!field([&] { return b.ReadByte(type); }, err)) return false;
        UIDitem item;
        item.ItemType = type;
        if (!item.ReadDynamic(b, left - 1, err)) return false;
        left -= item.Size();
        if (first)
            AbstractSyntax = item;
        else
            TransferSyntaxes.push_back(item);
        first = false;
    }
    if (first) return malformed(err);  // not even an abstract syntax
    return true;
}

// ---- PresentationContextAccept --------------------------------------------------------------

PresentationContextAccept::PresentationContextAccept()
    : PresentationContextID(static_cast<uint8_t>(NextMessageId())) {}

size_t PresentationContextAccept::Size() {
    size_t len = 4 + TransferSyntax.Size();
    Length = static_cast<uint16_t>(len);
    return len + 4;
}

void PresentationContextAccept::Write(Buffer& b) {
    Size();
    b.WriteByte(ItemType);
    b.WriteByte(Reserved1);
    b.WriteWord(Length);
    b.WriteByte(PresentationContextID);
    b.WriteByte(Reserved2);
    b.WriteByte(Result);
    b.WriteByte(Reserved4);
    TransferSyntax.Write(b);
}

bool PresentationContextAccept::ReadDynamic(Buffer& b, size_t limit, ReadError& err) {
    if (limit < 3) return malformed(err);
    if (!field([&] { return b.ReadByte(Reserved1) && b.ReadWord(Length); }, err)) return false;
    if (Length > limit - 3 || Length < 4) return malformed(err);
    if (!field([&] {
            return b.ReadByte(PresentationContextID) && b.ReadByte(Reserved2) &&
                   b.ReadByte(Result) && b.ReadByte(Reserved4);
        }, err))
        return false;
    size_t left = Length - 4;
    if (left == 0) {
        // A refused context may come without its transfer syntax sub-item.
        TransferSyntax.Set(0x40, "");
        return true;
    }
    uint8_t type = 0;
    if (!field([&] { return b.ReadByte(type); }, err)) return false;
    TransferSyntax.ItemType = type;
    if (!TransferSyntax.ReadDynamic(b, left - 1, err)) return false;
    if (TransferSyntax.Size() != left) return malformed(err);
    return true;
}

// ---- UserInformation --------------------------------------------------------------------------

void UserInformation::SetOwn() {
    MaxLength.MaximumLength = kMaxReceivePDU;
    SetImplementationClass(ImplementationClassUID());
    SetImplementationVersion(kImplementationVersionName);
    SkippedTail = 0;
}

size_t UserInformation::Size() {
    size_t len = 8 + ImplementationClass.Size();
    if (!ImplementationVersion.Value.empty()) len += ImplementationVersion.Size();
    Length = static_cast<uint16_t>(len);
    return len + SkippedTail + 4;
}

void UserInformation::Write(Buffer& b) {
    Size();
    b.WriteByte(ItemType);
    b.WriteByte(Reserved);
    b.WriteWord(Length);
    b.WriteByte(MaxLength.ItemType);
    b.WriteByte(MaxLength.Reserved);
    b.WriteWord(4);
    b.WriteLong(MaxLength.MaximumLength);
    ImplementationClass.Write(b);
    if (!ImplementationVersion.Value.empty()) {
        ImplementationVersion.Write(b);
    }
}

bool UserInformation::ReadDynamic(Buffer& b, size_t limit, ReadError& err) {
    SkippedTail = 0;
    if (limit < 3) return malformed(err);
    uint16_t itemLength = 0;
    if (!field([&] { return b.ReadByte(Reserved) && b.ReadWord(itemLength); }, err)) return false;
    if (itemLength > limit - 3) return malformed(err);
    ReceivedLength = itemLength;
    size_t left = itemLength;
    ImplementationVersion.Set(0x55, "");
    // A peer that announces no maximum takes PDUs of any length.
    MaxLength.MaximumLength = 0;
    while (left > 0) {
        uint8_t type = 0;
        if (!field([&] { return b.ReadByte(type); }, err)) return false;
        if (type == 0x51) {
            if (left < 8) return malformed(err);
            uint16_t l = 0;
            if (!field([&] {
                    return b.ReadByte(MaxLength.Reserved) && b.ReadWord(l) &&
                           b.ReadLong(MaxLength.MaximumLength);
                }, err))
                return false;
            if (l != 4) return malformed(err);
            left -= 8;
        } else if (type == 0x52 || type == 0x55) {
            UIDitem& item = type == 0x52 ? ImplementationClass : ImplementationVersion;
            item.ItemType = type;
            if (!item.ReadDynamic(b, left - 1, err)) return false;
            left -= item.Size();
        } else {
            // Sub-items this side does not use (asynchronous window, role selection, extended
            // negotiation, identity): each is skipped by its own length and still counted, and
            // the sub-items after it are read.
            size_t size = 0;
            if (!skipItem(b, left - 1, size, err)) return false;
            left -= size;
        }
    }
    // Length stays what this side would write; the skipped tail makes up the rest.
    size_t own = 8 + ImplementationClass.Size() +
                 (ImplementationVersion.Value.empty() ? 0 : ImplementationVersion.Size());
    Length = static_cast<uint16_t>(own);
    SkippedTail = static_cast<uint32_t>(itemLength >= own ? itemLength - own : 0);
    return true;
}

// ---- A-ASSOCIATE-RQ / -AC ---------------------------------------------------------------------

namespace {
void setTitle(char* field16, const std::string& t) {
    std::memset(field16, 0, 17);
    std::memcpy(field16, t.data(), t.size() < 16 ? t.size() : 16);
}
}  // namespace

void AAssociateBase::SetCalledApTitle(const std::string& t) { setTitle(CalledApTitle, t); }
void AAssociateBase::SetCallingApTitle(const std::string& t) { setTitle(CallingApTitle, t); }

size_t AAssociateBase::Size() {
    size_t len = 68 + ApplicationContext.Size() + ContextsSize() + UserInfo.Size();
    Length = static_cast<uint32_t>(len);
    return len + 6;
}

bool AAssociateBase::Write(Buffer& b) {
    Size();
    b.WriteByte(PDUType);
    b.WriteByte(Reserved1);
    b.WriteLong(Length);
    b.WriteWord(ProtocolVersion);
    b.WriteWord(Reserved2);
    b.WriteBytes(CalledApTitle, 16);
    b.WriteBytes(CallingApTitle, 16);
    b.WriteBytes(Reserved3, 32);
    ApplicationContext.Write(b);
    WriteContexts(b);
    UserInfo.Write(b);
    // The whole PDU is assembled first and leaves in as few sends as the chunks allow: sent item
    // by item, an association with many contexts took a few hundred sends.
    return b.Flush();
}

bool AAssociateBase::Read(Buffer& b, ReadError& err) {
    if (!field([&] { return b.ReadByte(PDUType); }, err)) return false;
    return ReadDynamic(b, err);
}

bool AAssociateBase::ReadDynamic(Buffer& b, ReadError& err) {
    err = ReadError::None;
    if (!field([&] {
            return b.ReadByte(Reserved1) && b.ReadLong(Length) && b.ReadWord(ProtocolVersion) &&
                   b.ReadWord(Reserved2) && b.ReadBytes(CalledApTitle, 16) &&
                   b.ReadBytes(CallingApTitle, 16) && b.ReadBytes(Reserved3, 32);
        }, err))
        return false;
    CalledApTitle[16] = 0;
    CallingApTitle[16] = 0;
    if (Length < 68 || Length > kMaxAssociatePDU) return malformed(err);
    ClearContexts();
    size_t left = Length - 68;
    bool haveContext = false, haveUser = false;
    while (left > 0) {
        uint8_t type = 0;
        if (!field([&] { return b.ReadByte(type); }, err)) return false;
        if (type == 0x10) {
            ApplicationContext.ItemType = type;
            if (!ApplicationContext.ReadDynamic(b, left - 1, err)) return false;
            left -= ApplicationContext.Size();
            haveContext = true;
        } else if (type == ContextItemType()) {
            size_t used = 0;
            if (!ReadContext(b, left - 1, used, err)) return false;
            left -= used;
        } else if (type == 0x50) {
            if (!UserInfo.ReadDynamic(b, left - 1, err)) return false;
            left -= size_t(UserInfo.ReceivedLength) + 4;
            haveUser = true;
        } else {
            // A well-formed item of a type this side does not know (or a context item of the
            // other PDU's kind) is skipped by its length; only one that runs past the PDU is
            // an error.
            size_t size = 0;
            if (!skipItem(b, left - 1, size, err)) return false;
            left -= size;
        }
    }
    if (!haveContext || !haveUser) return malformed(err);
    return true;
}

size_t AAssociateRQ::ContextsSize() {
    size_t n = 0;
    for (auto& pc : PresentationContexts) n += pc->Size();
    return n;
}
void AAssociateRQ::WriteContexts(Buffer& b) {
    for (auto& pc : PresentationContexts) pc->Write(b);
}
bool AAssociateRQ::ReadContext(Buffer& b, size_t limit, size_t& used, ReadError& err) {
    auto pc = std::make_unique<PresentationContext>();
    if (!pc->ReadDynamic(b, limit, err)) return false;
    used = size_t(pc->Length) + 4;
    PresentationContexts.push_back(std::move(pc));
    return true;
}

size_t AAssociateAC::ContextsSize() {
    size_t n = 0;
    for (auto& pc : PresentationContextAccepts) n += pc->Size();
    return n;
}
void AAssociateAC::WriteContexts(Buffer& b) {
    for (auto& pc : PresentationContextAccepts) pc->Write(b);
}
bool AAssociateAC::ReadContext(Buffer& b, size_t limit, size_t& used, ReadError& err) {
    auto pc = std::make_unique<PresentationContextAccept>();
    if (!pc->ReadDynamic(b, limit, err)) return false;
    used = size_t(pc->Length) + 4;
    PresentationContextAccepts.push_back(std::move(pc));
    return true;
}

// ---- A-ASSOCIATE-RJ, release, abort ---------------------------------------------------------

bool AAssociateRJ::ReadDynamic(Buffer& b, ReadError& err) {
    err = ReadError::None;
    if (!field([&] {
            return b.ReadByte(Reserved1) && b.ReadLong(Length) && b.ReadByte(Reserved2) &&
                   b.ReadByte(Result) && b.ReadByte(Source) && b.ReadByte(Reason);
        }, err))
        return false;
    if (Length != 4) return malformed(err);
    return true;
}

bool AReleasePDU::Write(Buffer& b) {
    Size();
    b.WriteByte(PDUType);
    b.WriteByte(Reserved1);
    b.WriteLong(Length);
    b.WriteLong(Reserved2);
    return b.Flush();
}

bool AReleasePDU::Read(Buffer& b, ReadError& err) {
    if (!field([&] { return b.ReadByte(PDUType); }, err)) return false;
    return ReadDynamic(b, err);
}

bool AReleasePDU::ReadDynamic(Buffer& b, ReadError& err) {
    err = ReadError::None;
    if (!field([&] { return b.ReadByte(Reserved1) && b.ReadLong(Length) && b.ReadLong(Reserved2); }, err))
        return false;
    if (Length != 4) return malformed(err);
    return true;
}

bool AAbortRQ::Write(Buffer& b) {
    Size();
    b.WriteByte(PDUType);
    b.WriteByte(Reserved1);
    b.WriteLong(Length);
    b.WriteByte(Reserved2);
    b.WriteByte(Reserved3);
    b.WriteByte(Source);
    b.WriteByte(Reason);
    return b.Flush();
}

bool AAbortRQ::ReadDynamic(Buffer& b, ReadError& err) {
    err = ReadError::None;
    if (!field([&] {
            return b.ReadByte(Reserved1) && b.ReadLong(Length) && b.ReadByte(Reserved2) &&
                   b.ReadByte(Reserved3) && b.ReadByte(Source) && b.ReadByte(Reason);
        }, err))
        return false;
    if (Length != 4) return malformed(err);
    return true;
}

// ---- P-DATA-TF --------------------------------------------------------------------------------

PDataTF::PDataTF() {
    MessageBuffer.SetIncomingOrder(1);
    MessageBuffer.SetOutgoingOrder(1);
}

void PDataTF::Reset() {
    Length = 0;
    Ready = false;
    MessageBuffer.Reset();
    // A message given up half-way may have grown large: its block is not kept.
    std::vector<uint8_t>().swap(Received);
}

bool PDataTF::Write(Buffer& conn) {
    std::vector<uint8_t> message = MessageBuffer.TakePending();
    return Write(conn, message.data(), message.size());
}

bool PDataTF::Write(Buffer& conn, const uint8_t* message, size_t total) {
    // Whatever still waits in the connection buffer leaves first, in order.
    if (conn.Pending() > 0 && !conn.Flush()) return false;
    // Each PDU carries at most MaxSendPDV bytes, so that it stays within the peer's maximum;
    // several PDUs leave per system call, which changes nothing on the wire but saves most of
    // the kernel's cost per PDU.
    if (total > 0 && MaxSendPDV == 0) return false;
    constexpr size_t kPDUsPerSend = 16;
    uint8_t headers[kPDUsPerSend][12];
    iovec iov[2 * kPDUsPerSend];
    size_t sent = 0;
    while (sent < total) {
        size_t pairs = 0;
        while (pairs < kPDUsPerSend && sent < total) {
            size_t n = total - sent < MaxSendPDV ? total - sent : MaxSendPDV;
            uint8_t control = static_cast<uint8_t>(MessageControl & 1);
            if (sent + n == total) control |= 2;
            PDVContextID = MessageContextID;
            PDVControl = control;
            PDVLength = static_cast<uint32_t>(n + 2);
            uint32_t pduLength = static_cast<uint32_t>(n + 6);
            const uint8_t header[12] = {0x04, 0,
                                        uint8_t(pduLength >> 24), uint8_t(pduLength >> 16),
                                        uint8_t(pduLength >> 8), uint8_t(pduLength),
                                        uint8_t(PDVLength >> 24), uint8_t(PDVLength >> 16),
                                        uint8_t(PDVLength >> 8), uint8_t(PDVLength),
                                        PDVContextID, PDVControl};
            std::memcpy(headers[pairs], header, sizeof header);
            iov[2 * pairs] = {headers[pairs], sizeof header};
            iov[2 * pairs + 1] = {const_cast<uint8_t*>(message + sent), n};
            ++pairs;
            sent += n;
        }
        if (!conn.GetSocket().SendPairs(iov, pairs)) return false;
    }
    return true;
}

bool PDataTF::ReadDynamic(Buffer& conn, ReadError& err) {
    err = ReadError::None;
    if (Length == 0) {
        uint32_t len = 0;
        if (!field([&] { return conn.ReadByte(Reserved1) && conn.ReadLong(len); }, err)) return false;
        // The peer was told the largest P-DATA-TF this side takes; a PDU without a PDV, or
        // longer than announced, is not one to act on.
        if (len < 6 || len > kMaxReceivePDU) return malformed(err);
        Length = len;
        conn.Expect(len);
    }
    Ready = false;
    while (Length > 0) {
        if (Length < 6) return malformed(err);
        if (!field([&] {
                return conn.ReadLong(PDVLength) && conn.ReadByte(PDVContextID) &&
                       conn.ReadByte(PDVControl);
            }, err))
            return false;
        // A PDV holds at least its context and control bytes and no more than its PDU.
        if (PDVLength < 2 || PDVLength > Length - 4) return malformed(err);
        size_t have = Received.size(), n = PDVLength - 2;
        if (n > MaxMessage || have > MaxMessage - n) {
            err = ReadError::TooLong;
            return false;
        }
        if (!field([&] { return conn.ReadAppend(Received, n); }, err)) return false;
        if (Sink && !(PDVControl & 1)) Sink->Received(Received.data(), Received.size());
        Length -= PDVLength + 4;
        MessageContextID = PDVContextID;
        if (PDVControl & 2) {
            Ready = true;
            MessageControl = PDVControl & 1;
            return true;
        }
    }
    return true;
}

}  // namespace varkon::zondra
