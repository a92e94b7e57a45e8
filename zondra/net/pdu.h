#ifndef ZONDRA_PDU_H
#define ZONDRA_PDU_H
// Upper-layer protocol data units and their items: each knows its size, writes itself into a
// Buffer and reads itself back. Every length that arrives from a peer is checked against what
// its enclosing PDU or item still holds before anything is read or kept.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/uid_root.h"
#include "zondra/net/socket.h"

namespace varkon::zondra {

inline constexpr const char* kApplicationContextName = "1.2.840.10008.3.1.1.1";
// The largest P-DATA-TF PDU this side announces, and accepts, in its user information.
inline constexpr uint32_t kMaxReceivePDU = 16384;
// Data bytes in one outgoing PDV when the peer's maximum allows them. Measured on 512x512 CT
// series to a peer taking 128 KB PDUs: larger PDVs send faster (4 KB took 2.9 times as long as
// 128 KB, 16 KB 1.4 times, 64 KB about the same), so a PDV fills the peer's maximum up to this.
inline constexpr uint32_t kPreferredSendPDV = 131072;
// The data bytes one outgoing PDV may carry when the peer announced `peerMaxPDU` (the longest
// P-DATA-TF it takes, counted after the 6-byte PDU header; 0 means no limit): the preferred
// size, cut so that the PDU stays within the peer's maximum, and even. 0 when the peer's
// maximum is too small for a PDV with any data.
uint32_t SendPDVDataLength(uint32_t peerMaxPDU);
// Longest A-ASSOCIATE-RQ/-AC taken from a peer (hundreds of contexts fit easily).
inline constexpr uint32_t kMaxAssociatePDU = 1u << 20;
// Longest UID or name held in an item.
inline constexpr uint16_t kMaxUIDLength = 64;
// Longest command set or data set gathered from a peer before it is decoded. Well above any
// real object; a peer whose PDVs would make a message longer is aborted, so that it cannot
// make this side hold memory without end.
inline constexpr size_t kDefaultMaxMessageLength = size_t(1) << 30;
// The limit new associations take (process-wide; 0 restores the default).
void SetMaxMessageLength(size_t bytes);
size_t MaxMessageLength();

// The system's implementation class UID and version name, as the meta group of written files
// carries them; both follow the system's UID root setting.
using platform::ImplementationClassUID;
using platform::kImplementationVersionName;

// Why a PDU read failed: the connection broke (or timed out), or the peer sent bytes that do
// not make a valid PDU (the association is then aborted).
// TooLong: a message grew past the limit of MaxMessageLength.
enum class ReadError { None, Connection, Malformed, TooLong };

struct UIDitem {
    uint8_t ItemType = 0;
    uint8_t Reserved = 0;
    uint16_t Length = 0;
    std::string Value;

    UIDitem() = default;
    UIDitem(uint8_t type, const std::string& value) { Set(type, value); }
    void Set(uint8_t type, const std::string& value);
    size_t Size() const { return size_t(Length) + 4; }
    void Write(Buffer& b) const;
    // After the type byte; `limit` is what the enclosing item or PDU still holds after it.
    bool ReadDynamic(Buffer& b, size_t limit, ReadError& err);
};

struct PresentationContext {
    uint8_t ItemType = 0x20;
    uint8_t Reserved1 = 0;
    uint16_t Length = 0;
    uint8_t PresentationContextID = 0;
    uint8_t Reserved2[3] = {0, 0, 0};
    UIDitem AbstractSyntax{0x30, ""};
    std::vector<UIDitem> TransferSyntaxes;

    // A new context takes the next odd number of the message ID counter as identifier.
    PresentationContext();
    void SetAbstractSyntax(const std::string& uid) { AbstractSyntax.Set(0x30, uid); }
    void AddTransferSyntax(const std::string& uid) { TransferSyntaxes.emplace_back(0x40, uid); }
    size_t Size();
    void Write(Buffer& b);
    bool ReadDynamic(Buffer& b, size_t limit, ReadError& err);
};

struct PresentationContextAccept {
    uint8_t ItemType = 0x21;
    uint8_t Reserved1 = 0;
    uint16_t Length = 0;
    uint8_t PresentationContextID = 0;
    uint8_t Reserved2 = 0;
    uint8_t Result = 0;
    uint8_t Reserved4 = 0;
    UIDitem AbstractSyntax{0x30, ""};  // in memory only, never written
    UIDitem TransferSyntax{0x40, ""};

    // A new item draws a number from the message ID counter (overwritten before use).
    PresentationContextAccept();
    void SetAbstractSyntax(const std::string& uid) { AbstractSyntax.Set(0x30, uid); }
    void SetTransferSyntax(const std::string& uid) { TransferSyntax.Set(0x40, uid); }
    size_t Size();
    void Write(Buffer& b);
    bool ReadDynamic(Buffer& b, size_t limit, ReadError& err);
};

struct MaximumSubLength {
    uint8_t ItemType = 0x51;
    uint8_t Reserved = 0;
    uint16_t Length = 4;
    uint32_t MaximumLength = 0;
    size_t Size() { Length = 4; return 8; }
};

struct UserInformation {
    uint8_t ItemType = 0x50;
    uint8_t Reserved = 0;
    uint16_t Length = 0;
    uint32_t SkippedTail = 0;
    uint16_t ReceivedLength = 0;  // the item length as the peer sent it
    MaximumSubLength MaxLength;
    UIDitem ImplementationClass{0x52, ""};
    UIDitem ImplementationVersion{0x55, ""};

    void SetImplementationClass(const std::string& uid) { ImplementationClass.Set(0x52, uid); }
    void SetImplementationVersion(const std::string& name) { ImplementationVersion.Set(0x55, name); }
    // This side's own: maximum length 16384, the implementation class UID and version name.
    void SetOwn();
    size_t Size();
    void Write(Buffer& b);
    bool ReadDynamic(Buffer& b, size_t limit, ReadError& err);
};

// A-ASSOCIATE-RQ (type 1) and A-ASSOCIATE-AC (type 2) share their layout.
struct AAssociateBase {
    uint8_t PDUType;
    uint8_t Reserved1 = 0;
    uint32_t Length = 0;
    uint16_t ProtocolVersion = 1;
    uint16_t Reserved2 = 0;
    char CalledApTitle[17] = {};
    char CallingApTitle[17] = {};
    uint8_t Reserved3[32] = {};
    UIDitem ApplicationContext{0x10, kApplicationContextName};
    UserInformation UserInfo;

    explicit AAssociateBase(uint8_t type) : PDUType(type) {}
    virtual ~AAssociateBase() = default;
    // Copies at most 16 characters; the rest of the field is zero.
    void SetCalledApTitle(const std::string& t);
    void SetCallingApTitle(const std::string& t);
    void SetApplicationContext(const std::string& uid) { ApplicationContext.Set(0x10, uid); }
    void SetUserInformation(const UserInformation& u) { UserInfo = u; }
    size_t Size();
    // Sends the PDU, flushing after the header and after each item.
    bool Write(Buffer& b);
    // Reads the type byte, then the rest.
    bool Read(Buffer& b, ReadError& err);
    // Reads the rest after the type byte. True when every length added up exactly.
    bool ReadDynamic(Buffer& b, ReadError& err);

protected:
    virtual size_t ContextsSize() = 0;
    virtual void WriteContexts(Buffer& b) = 0;
    virtual uint8_t ContextItemType() const = 0;
    virtual bool ReadContext(Buffer& b, size_t limit, size_t& used, ReadError& err) = 0;
    virtual void ClearContexts() = 0;
};

struct AAssociateRQ : AAssociateBase {
    std::vector<std::unique_ptr<PresentationContext>> PresentationContexts;
    AAssociateRQ() : AAssociateBase(0x01) {}
    void AddPresentationContext(std::unique_ptr<PresentationContext> pc) {
        PresentationContexts.push_back(std::move(pc));
    }

protected:
    size_t ContextsSize() override;
    void WriteContexts(Buffer& b) override;
    uint8_t ContextItemType() const override { return 0x20; }
    bool ReadContext(Buffer& b, size_t limit, size_t& used, ReadError& err) override;
    void ClearContexts() override { PresentationContexts.clear(); }
};

struct AAssociateAC : AAssociateBase {
    std::vector<std::unique_ptr<PresentationContextAccept>> PresentationContextAccepts;
    AAssociateAC() : AAssociateBase(0x02) {}
    void AddPresentationContextAccept(std::unique_ptr<PresentationContextAccept> pc) {
        PresentationContextAccepts.push_back(std::move(pc));
    }

protected:
    size_t ContextsSize() override;
    void WriteContexts(Buffer& b) override;
    uint8_t ContextItemType() const override { return 0x21; }
    bool ReadContext(Buffer& b, size_t limit, size_t& used, ReadError& err) override;
    void ClearContexts() override { PresentationContextAccepts.clear(); }
};

struct AAssociateRJ {
    uint8_t PDUType = 0x03;
    uint8_t Reserved1 = 0;
    uint32_t Length = 4;
    uint8_t Reserved2 = 0;
    uint8_t Result = 1;
    uint8_t Source = 3;
    uint8_t Reason = 1;
    bool ReadDynamic(Buffer& b, ReadError& err);
};

// A-RELEASE-RQ (5), A-RELEASE-RP (6): type, reserved, length 4, four reserved bytes.
struct AReleasePDU {
    uint8_t PDUType;
    uint8_t Reserved1 = 0;
    uint32_t Length = 4;
    uint32_t Reserved2 = 0;
    explicit AReleasePDU(uint8_t type) : PDUType(type) {}
    virtual ~AReleasePDU() = default;
    size_t Size() { Length = 4; return 10; }
    bool Write(Buffer& b);
    bool Read(Buffer& b, ReadError& err);
    bool ReadDynamic(Buffer& b, ReadError& err);
};
struct AReleaseRQ : AReleasePDU { AReleaseRQ() : AReleasePDU(0x05) {} };
struct AReleaseRP : AReleasePDU { AReleaseRP() : AReleasePDU(0x06) {} };

struct AAbortRQ {
    uint8_t PDUType = 0x07;
    uint8_t Reserved1 = 0;
    uint32_t Length = 4;
    uint8_t Reserved2 = 0;
    uint8_t Reserved3 = 0;
    uint8_t Source = 3;
    uint8_t Reason = 1;
    virtual ~AAbortRQ() = default;
    size_t Size() { Length = 4; return 10; }
    bool Write(Buffer& b);
    bool ReadDynamic(Buffer& b, ReadError& err);
};

// Follows a data-set message as its PDVs arrive, before the message is complete: a server can
// write an object to disc while the rest of it is still on its way. After each PDV it is given
// the message's bytes gathered so far (from the message's start; the block may move between
// calls). Received must not throw.
class DataSetSink {
public:
    virtual ~DataSetSink() = default;
    virtual void Received(const uint8_t* gathered, size_t size) = 0;
};

struct PDataTF {
    uint8_t PDUType = 0x04;
    uint8_t Reserved1 = 0;
    // Bytes of the current incoming P-DATA-TF not yet read (0: the next read starts a PDU).
    uint32_t Length = 0;
    Buffer MessageBuffer;  // a message to send; never connected; little endian
    // The bytes of the message being received, gathered PDV by PDV; the block is kept from one
    // message to the next.
    std::vector<uint8_t> Received;
    bool Ready = false;
    uint32_t PDVLength = 0;
    uint8_t PDVContextID = 0;
    uint8_t PDVControl = 0;
    uint8_t MessageContextID = 0;
    uint8_t MessageControl = 0;  // 1 command set, 0 data set
    // The most bytes one received message may gather.
    size_t MaxMessage = MaxMessageLength();
    // The most data bytes one outgoing PDV carries (set from the peer's maximum length once
    // the association is negotiated; 0: the peer takes no PDV at all).
    uint32_t MaxSendPDV = kPreferredSendPDV;
    // When set, shown Received after every data-set PDV read.
    DataSetSink* Sink = nullptr;

    PDataTF();
    virtual ~PDataTF() = default;
    // Sends the message waiting in MessageBuffer as PDVs of at most MaxSendPDV data bytes, one
    // per P-DATA-TF, the last one flagged.
    bool Write(Buffer& conn);
    // The same for a message held in one block: each PDU leaves in one send, its data taken
    // straight from the block.
    bool Write(Buffer& conn, const uint8_t* message, size_t total);
    // After the type byte of a P-DATA-TF, or to go on with one whose PDVs are not all read.
    // True with Ready set when a complete message waits in Received; true with Ready clear
    // when the PDU ended before the message did.
    bool ReadDynamic(Buffer& conn, ReadError& err);
    // Forgets a half-read PDU and message.
    void Reset();
};

}  // namespace varkon::zondra
#endif
