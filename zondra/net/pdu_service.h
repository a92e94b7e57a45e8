#ifndef ZONDRA_PDU_SERVICE_H
#define ZONDRA_PDU_SERVICE_H
// One DICOM association, as requester or as acceptor: negotiation, sending and receiving
// command sets and data sets as P-DATA-TF PDUs, release and abort.
//
// A malformed PDU from the peer (a length that runs past what was received or past the
// announced maximum, a PDV without its header bytes, an oversized UID, an unknown item) makes
// the call fail; the association is aborted (A-ABORT) and the connection closed.
#include <cstdint>
#include <string>
#include <vector>

#include "zondra/files/bufdata.h"
#include "zondra/net/pdu.h"
#include "zondra/net/socket.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

inline constexpr const char* kVerificationSOPClass = "1.2.840.10008.1.1";
inline constexpr const char* kDefaultCallingAETitle = "ZUZADAVED       ";  // 16 characters
inline constexpr const char* kGrayscalePrintMetaSOPClass = "1.2.840.10008.5.1.1.9";
inline constexpr const char* kColorPrintMetaSOPClass = "1.2.840.10008.5.1.1.18";

// Why the last association request failed, as the person has to act on it.
enum class AssocFault : uint8_t {
    None,
    Unreachable,          // the host has no address, or no way leads to it
    NothingListening,     // the host answered, but nothing listens on the port
    NoAnswer,             // nothing answered in time (the connection or the request)
    Refused,              // the peer rejected the association
    CalledTitleUnknown,   // rejected: the peer does not know the AE title it was called by
    CallingTitleUnknown,  // rejected: the peer does not know the AE title that called it
    Other,                // the request failed otherwise
};

class PDU_Service {
public:
    PDU_Service();
    virtual ~PDU_Service();
    PDU_Service(const PDU_Service&) = delete;
    PDU_Service& operator=(const PDU_Service&) = delete;

    // ---- requester ----
    // Sets titles (an empty calling title stands for the default), the application context,
    // restarts the message ID counter and offers one presentation context with the given
    // transfer syntaxes, in order.
    void PrepareRequest(const std::string& callingAE, const std::string& calledAE,
                        const std::string& abstractSyntax,
                        const std::vector<std::string>& transferSyntaxes);
    // Offers one more presentation context (after PrepareRequest).
    void AddRequestContext(const std::string& abstractSyntax,
                           const std::vector<std::string>& transferSyntaxes);
    // Connects and negotiates. True when the A-ASSOCIATE-AC accepted at least one context.
    bool RequestAssociation(const std::string& host, const std::string& port);
    // The negotiation on a connection that is already up (RequestAssociation after its connect).
    bool Negotiate();

    // ---- acceptor ----
    // Takes over an accepted connection, reads the peer's A-ASSOCIATE-RQ and answers it.
    bool AcceptAssociation(int socketHandle);
    // The first half of AcceptAssociation: takes the connection and reads the association
    // request (aborting on anything else), so that a server can check it before answering.
    bool ReadAssociationRequest(int socketHandle);
    bool AnswerAssociation();
    static bool IsSupportedSOPClass(const std::string& uid);
    // The transfer syntax this side takes among those offered for the abstract syntax, or "".
    static std::string PickTransferSyntax(const std::string& abstractSyntax,
                                          const std::vector<UIDitem>& offered);

    // ---- both ----
    // A-RELEASE-RQ and its answer when connected, then the connection is closed. Always true.
    bool ReleaseAssociation();
    // Sends an A-ABORT as service provider (when connected) and closes.
    static constexpr uint8_t kAbortNotSpecified = 0;
    static constexpr uint8_t kAbortUnrecognizedPDU = 1;
    static constexpr uint8_t kAbortUnexpectedPDU = 2;
    static constexpr uint8_t kAbortInvalidParameter = 6;
    void Abort(uint8_t reason = 0);
    // Sends on the context FindContextID gives for the SOP class, or on `contextID` when it is
    // not 0 (a store picks the accepted context whose syntax carries its data set).
    bool WriteMessage(TList* list, const std::string& sopClassUID, bool command,
                      uint8_t contextID = 0);
    bool ReadMessage(TList* list);
    uint8_t FindContextID(const std::string& sopClassUID) const;
    // Transfer syntax of the accepted context with that identifier, or nullptr.
    const std::string* GetTransferSyntax(uint8_t id) const;
    // The accepted contexts offered for the SOP class, in offer order: identifier and the
    // transfer syntax the acceptor chose.
    std::vector<std::pair<uint8_t, std::string>> AcceptedContextsFor(const std::string& sopClassUID) const;
    bool EncodeElements(TList* list, Buffer& buf, uint8_t id);
    bool EncodeElements(TList* list, BufData& out, uint8_t id);
    bool DecodeElements(Buffer& buf, TList* list, uint8_t id);
    // Decodes the whole of `in` from its position.
    bool DecodeElements(BufData& in, TList* list, uint8_t id);
    bool CollectAcceptedContexts();
    // The data bytes each outgoing PDV carries, from the maximum length the peer announced.
    void TakePeerMaximum(uint32_t peerMaxPDU);

    // The encoded bytes of the message ReadMessage delivered last, exactly as they arrived
    // (valid until the next ReadMessage): a server can store a data set as it was sent.
    const std::vector<uint8_t>& LastMessageBytes() const { return lastMessage_; }

    bool Connected() const { return Conn.GetSocket().Connected; }
    Socket& GetSocket() { return Conn.GetSocket(); }
    // Why the last call failed, for logs and tests ("" after success).
    const std::string& LastError() const { return lastError_; }
    // Why the last RequestAssociation failed (None after success). Inline: a caller that holds the
    // association of the exported functions reads it without an export of its own.
    AssocFault Fault() const { return fault_; }

    bool DumpMessages = false;
    // Values longer than this are passed over when a received message is decoded: the element
    // stays in the list, without value. A server that stores a data set from the bytes as they
    // arrived (LastMessageBytes) needs no copy of its pixel data.
    uint32_t DecodedValueLimit = 0xFFFFFFFFu;
    std::vector<PresentationContextAccept*> AcceptedContexts;
    mutable Buffer Conn;
    AAssociateRQ AssocRQ;
    AAssociateAC AssocAC;
    AAssociateRJ AssocRJ;
    AReleaseRQ ReleaseRQ;
    AReleaseRP ReleaseRP;
    AAbortRQ AbortRQ;
    PDataTF PData;

private:
    bool failRead(ReadError err, const char* what);
    void awaitReleaseAnswer(size_t unread);
    std::string titles(const char* arrow) const;
    std::string lastError_;
    AssocFault fault_ = AssocFault::None;
    // Outgoing messages are encoded here; the block is kept between messages.
    BufData sendBuffer_{false};
    // Received messages are decoded from here (the block trades places with PData.Received).
    BufData receiveBuffer_{false};
    // The last message delivered, kept encoded (its block rotates with the two above).
    std::vector<uint8_t> lastMessage_;
    bool peerReleased_ = false;  // the peer asked for the release and was answered
};

// Whether a data set read in `from` may travel in `to` with its values unchanged (only the
// element encoding differs): the same syntax, or implicit and explicit VR little endian.
bool SyntaxCarries(const std::string& to, const std::string& from);

// The presentation contexts of a store association, each a list of transfer syntaxes in offer
// order. The first holds the proposed transfer syntax, the file's, then implicit VR little
// endian (each once). A file whose own syntax cannot travel in an uncompressed one (compressed,
// big endian, deflated) gets a second context offering that syntax alone, so that the peer can
// take it as it is while still choosing an uncompressed syntax for the first. Without
// conversion, a proposed syntax the file cannot go in is not offered.
std::vector<std::vector<std::string>> StoreContextSyntaxes(const std::string& fileTransferSyntax,
                                                           const std::string& proposedTransferSyntax,
                                                           bool convert);

// Prepares and requests the association of a store: the SOP class as abstract syntax of the
// contexts StoreContextSyntaxes gives.
bool OpenStoreAssoc(PDU_Service* assoc, const std::string& host, const std::string& port,
                    const std::string& callingAE, const std::string& calledAE,
                    const std::string& sopClassUID, const char* fileTransferSyntax,
                    const char* proposedTransferSyntax, bool convert = true);

}  // namespace varkon::zondra
#endif
