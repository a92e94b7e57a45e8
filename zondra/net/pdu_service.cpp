/*
 * Runs one DICOM association over a single connection, as requester or acceptor. Negotiation fills
 * AssocRQ and AssocAC and leaves AcceptedContexts pointing at the accepted items inside AssocAC;
 * data sets are later encoded and decoded in the transfer syntax found there by context ID, so
 * messages can only follow a finished negotiation. WriteMessage turns an element list into bytes
 * in sendBuffer_ and hands them to PData, while ReadMessage gathers PDVs in PData and decodes them
 * into a list. Failed PDU reads mostly end in failRead, which aborts or closes, and lastError_
 * keeps the text for the caller.
 */
#include "zondra/net/pdu_service.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "zondra/files/bufdata.h"
#include "zondra/files/elements.h"
#include "zondra/files/netlog.h"

namespace varkon::zondra {

namespace {

// Of these, only implicit little endian is coded without VRs; EncodeElements and DecodeElements
// treat every other accepted syntax as explicit VR.
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";
constexpr const char* kJpegLossless70 = "1.2.840.10008.1.2.4.70";
constexpr const char* kUltrasoundMultiframe = "1.2.840.10008.5.1.4.1.1.3.1";

// The abstract syntaxes AnswerAssociation can accept. UIDs are compared as whole strings, so a
// longer UID that starts with a listed one does not match.
const char* const kSupportedSOPClasses[] = {
    "1.2.840.10008.1.1",
    "1.2.840.10008.5.1.4.1.1.1",
    "1.2.840.10008.5.1.4.1.1.1.1",
    "1.2.840.10008.5.1.4.1.1.1.1.1",
    "1.2.840.10008.5.1.4.1.1.1.2",
    "1.2.840.10008.5.1.4.1.1.1.2.1",
    "1.2.840.10008.5.1.4.1.1.2",
    "1.2.840.10008.5.1.4.1.1.3.1",
    "1.2.840.10008.5.1.4.1.1.4",
    "1.2.840.10008.5.1.4.1.1.6.1",
    "1.2.840.10008.5.1.4.1.1.12.1",
    "1.2.840.10008.5.1.4.1.1.12.2",
    "1.2.840.10008.5.1.4.1.1.20",
    "1.2.840.10008.5.1.4.1.1.128",
    "1.2.840.10008.5.1.4.1.1.88.11",
    "1.2.840.10008.5.1.4.1.1.88.22",
    "1.2.840.10008.5.1.4.1.1.104.1",
    "1.2.840.10008.5.1.4.1.2.2.1",
    "1.2.840.10008.5.1.4.1.2.2.2",
    "1.2.840.10008.5.1.4.1.1.7",
};

constexpr const char* kPrinterSOPClass = "1.2.840.10008.5.1.1.16";
constexpr const char* kFilmSessionSOPClass = "1.2.840.10008.5.1.1.1";
constexpr const char* kFilmBoxSOPClass = "1.2.840.10008.5.1.1.2";
constexpr const char* kGrayscaleImageBoxSOPClass = "1.2.840.10008.5.1.1.4";
constexpr const char* kColorImageBoxSOPClass = "1.2.840.10008.5.1.1.4.1";

// Tells whether an object of class `sop` travels on a context negotiated for the print meta class
// `meta`. Printer, film session and film box belong to both metas; the image box differs. Any
// `meta` other than grayscale counts as colour, so the caller must first make sure that it is a
// print meta class, as FindContextID does.
bool sentOnPrintMeta(const std::string& meta, const std::string& sop) {
    if (sop == kPrinterSOPClass || sop == kFilmSessionSOPClass || sop == kFilmBoxSOPClass)
        return true;
    if (meta == kGrayscalePrintMetaSOPClass) return sop == kGrayscaleImageBoxSOPClass;
    return sop == kColorImageBoxSOPClass;
}

// The reason an abort gives for a PDU that has no place where it came: one of the protocol's
// seven PDU types out of turn, or a type byte that names no PDU at all.
uint8_t abortReasonFor(uint8_t pduType) {
    // For example, type 0x05 in place of an association answer is an unexpected PDU, while 0x00 or
    // 0x08 is an unrecognized one.
    return pduType >= 0x01 && pduType <= 0x07 ? PDU_Service::kAbortUnexpectedPDU
                                              : PDU_Service::kAbortUnrecognizedPDU;
}

// Strips the spaces that pad an AE title on both sides: "  AB " gives b = 2 and e = 3, hence "AB".
// A title of spaces only gives an empty string.
std::string trimmed(const char* s) {
    std::string t(s);
    size_t b = t.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    size_t e = t.find_last_not_of(' ');
    return t.substr(b, e - b + 1);
}

}  // namespace

// PDU fields on the connection use order 2 both ways, whereas the buffer overloads of
// EncodeElements and DecodeElements set order 1 for data-set bytes. The two must not be mixed on
// one Buffer.
PDU_Service::PDU_Service() {
    Conn.SetIncomingOrder(2);
    Conn.SetOutgoingOrder(2);
    AssocRQ.SetApplicationContext(kApplicationContextName);
}

// Destroying a connected service sends a release request and may therefore block while
// awaitReleaseAnswer waits for the peer.
PDU_Service::~PDU_Service() {
    if (Connected()) ReleaseAssociation();
}

// ---- requester ----------------------------------------------------------------------------------

void PDU_Service::PrepareRequest(const std::string& callingAE, const std::string& calledAE,
                                 const std::string& abstractSyntax,
                                 const std::vector<std::string>& transferSyntaxes) {
    // An empty calling title is replaced by the default; the called title goes out as given. Both
    // are cut to 16 characters by the setters.
    AssocRQ.SetCallingApTitle(callingAE.empty() ? std::string(kDefaultCallingAETitle) : callingAE);
    AssocRQ.SetCalledApTitle(calledAE);
    AssocRQ.SetApplicationContext(kApplicationContextName);
    // A new PresentationContext draws its identifier from the message ID counter, so the counter
    // is reset before the first context is made. Contexts added afterwards carry on from there.
    ResetMessageIds();
    AddRequestContext(abstractSyntax, transferSyntaxes);
}

// The peer picks one transfer syntax per accepted context. A syntax that must stay available
// beside another one therefore needs a context of its own, with the same abstract syntax.
void PDU_Service::AddRequestContext(const std::string& abstractSyntax,
                                    const std::vector<std::string>& transferSyntaxes) {
    auto pc = std::make_unique<PresentationContext>();
    pc->SetAbstractSyntax(abstractSyntax);
    for (auto& ts : transferSyntaxes) pc->AddTransferSyntax(ts);
    AssocRQ.AddPresentationContext(std::move(pc));
}

// Must follow the reading of the peer's user information. A peer maximum of 0 means no limit and
// gives the preferred 131072 data bytes. A maximum too small for any data does not end the
// association: messages can still be received, but WriteMessage refuses to send.
void PDU_Service::TakePeerMaximum(uint32_t peerMaxPDU) {
    PData.MaxSendPDV = SendPDVDataLength(peerMaxPDU);
    if (PData.MaxSendPDV == 0)
        WriteLogLine("The peer's maximum PDU length " + std::to_string(peerMaxPDU) +
                     " leaves no room for data");
}

// Needs the contexts set up by PrepareRequest. What an earlier association left in PData,
// peerReleased_ and lastError_ is cleared first, and the fault starts as Other so that an early
// return already reports a failure.
bool PDU_Service::RequestAssociation(const std::string& host, const std::string& port) {
    PData.Reset();
    peerReleased_ = false;
    lastError_.clear();
    fault_ = AssocFault::Other;
    AssocRQ.UserInfo.SetOwn();
    // A UID longer than DICOM allows would make a request the peer cannot parse (item lengths
    // are 16 bits); refuse it before connecting.
    for (auto& pc : AssocRQ.PresentationContexts) {
        bool bad = pc->AbstractSyntax.Value.size() > 64;
        for (auto& t : pc->TransferSyntaxes) bad = bad || t.Value.size() > 64;
        if (bad) {
            lastError_ = "a UID of the request is longer than 64 characters";
            WriteLogLine("Association RQ failed: UID longer than 64 characters");
            return false;
        }
    }
    if (!Conn.GetSocket().Open(host, port)) {
        lastError_ = "cannot connect to " + host + ":" + port;
        const int e = Conn.GetSocket().OpenError;
        // A refused connection means that the host was reached but nothing takes the port; a
        // time-out means that nothing answered at all. Errors outside these four stay Other.
        fault_ = e == ECONNREFUSED                          ? AssocFault::NothingListening
                 : e == ETIMEDOUT                           ? AssocFault::NoAnswer
                 : e == EHOSTUNREACH || e == ENETUNREACH ? AssocFault::Unreachable
                                                            : AssocFault::Other;
        return false;
    }
    if (LogLevel() > 0) WriteLogLine("Connected to: " + host + ":" + port);
    return Negotiate();
}

// Sends the request and acts on the one PDU that answers it: accept (2), reject (3), abort (7) or
// anything else. Only an accept with at least one usable context returns true, and only then does
// the fault become None.
bool PDU_Service::Negotiate() {
    fault_ = AssocFault::Other;
    AssocRQ.UserInfo.SetOwn();
    if (!AssocRQ.Write(Conn)) {
        WriteLogLine("Association RQ failed!");
        lastError_ = "the association request could not be sent";
        return false;
    }
    uint8_t type = 0;
    bool gotType = Conn.ReadByte(type);
    if (gotType && LogLevel() > 0) WriteLogLine("Item Type: " + std::to_string(type));
    ReadError err = ReadError::None;
    if (gotType && type == 0x02) {
        if (LogLevel() > 0) WriteLogLine("Association Accept::ReadDynamic");
        if (!AssocAC.ReadDynamic(Conn, err)) return failRead(err, "A-ASSOCIATE-AC");
        // A peer can accept the association and still refuse every context in it. Nothing could be
        // sent then, so the connection is closed.
        if (!CollectAcceptedContexts()) {
            lastError_ = "the peer accepted no presentation context";
            Conn.GetSocket().Close();
            return false;
        }
        TakePeerMaximum(AssocAC.UserInfo.MaxLength.MaximumLength);
        fault_ = AssocFault::None;
        return true;
    }
    if (gotType && type == 0x03) {
        WriteLogLine("Association Rejected...");
        // Starts from fresh defaults so that a rejection read only in part cannot show fields of
        // an earlier one. The fault below also requires the read to have succeeded; otherwise it
        // is plain Refused.
        AssocRJ = AAssociateRJ{};
        const bool read = AssocRJ.ReadDynamic(Conn, err);
        lastError_ = "the peer rejected the association";
        // The service user's reasons 7 and 3: the called or the calling AE title not recognised.
        fault_ = read && AssocRJ.Source == 1 && AssocRJ.Reason == 7   ? AssocFault::CalledTitleUnknown
                 : read && AssocRJ.Source == 1 && AssocRJ.Reason == 3 ? AssocFault::CallingTitleUnknown
                                                                      : AssocFault::Refused;
        Conn.GetSocket().Close();
        return false;
    }
    WriteLogLine("Corrupt Transmission...");
    lastError_ = gotType ? "unexpected answer to the association request"
                         : "no answer to the association request";
    // Only a missing answer changes the fault; an abort or an unexpected PDU leaves it at Other.
    if (!gotType) fault_ = AssocFault::NoAnswer;
    if (gotType && type != 0x07)  // an abort is not answered
        Abort(abortReasonFor(type));
    else
        Conn.GetSocket().Close();
    return false;
}

// Rebuilds the list of contexts with result 0, which means accepted. The pointers belong to
// AssocAC's items and hold only until PresentationContextAccepts is cleared or read again, so this
// must run after each accept that is read.
bool PDU_Service::CollectAcceptedContexts() {
    AcceptedContexts.clear();
    for (auto& pc : AssocAC.PresentationContextAccepts) {
        if (pc->Result != 0) continue;
        AcceptedContexts.push_back(pc.get());
        if (LogLevel() > 0)
            WriteLogLine("Presentation Context Accept, Transfer Syntax: " + pc->TransferSyntax.Value);
    }
    return !AcceptedContexts.empty();
}

// Tells whether a data set held in `from` can go out in `to` without recoding its pixel data. The
// two native little endian syntaxes differ only in how element headers are written, so explicit to
// implicit is true, while JPEG baseline to implicit is false.
bool SyntaxCarries(const std::string& to, const std::string& from) {
    if (to == from) return true;
    auto nativeLE = [](const std::string& ts) { return ts == kImplicitLE || ts == kExplicitLE; };
    return nativeLE(to) && nativeLE(from);
}

// Returns one list of transfer syntaxes per context to propose. With an explicit little endian
// file, proposed JPEG lossless and conversion allowed, the result is a single context {lossless,
// explicit, implicit}. Without conversion the proposal is dropped, which leaves {explicit,
// implicit}.
std::vector<std::vector<std::string>> StoreContextSyntaxes(const std::string& file,
                                                           const std::string& proposedIn,
                                                           bool convert) {
    std::string proposed = proposedIn;
    // Without conversion the data set goes as it is: a syntax it cannot go in would only
    // tempt the peer into accepting something this side cannot send.
    if (!convert && !file.empty() && !SyntaxCarries(proposed, file)) proposed.clear();
    std::vector<std::string> first;
    // Implicit little endian, DICOM's default syntax, is held back here because it is appended
    // last in every case. Together with the comparison of file and proposed this keeps duplicates
    // out of the list.
    if (!proposed.empty() && proposed != kImplicitLE) first.push_back(proposed);
    if (!file.empty() && file != kImplicitLE && file != proposed) first.push_back(file);
    first.push_back(kImplicitLE);
    std::vector<std::vector<std::string>> contexts{first};
    // A compressed file gets a second context with its own syntax alone. If the peer picks
    // implicit for the first, it can still take the file unchanged on this one: a JPEG baseline
    // file without a proposal gives {baseline, implicit} and {baseline}.
    if (!file.empty() && !SyntaxCarries(kImplicitLE, file)) contexts.push_back({file});
    return contexts;
}

// A null syntax pointer counts as not given. All contexts carry the same SOP class, so after
// success AcceptedContextsFor tells which of them the peer took and in which syntax.
bool OpenStoreAssoc(PDU_Service* assoc, const std::string& host, const std::string& port,
                    const std::string& callingAE, const std::string& calledAE,
                    const std::string& sopClassUID, const char* fileTransferSyntax,
                    const char* proposedTransferSyntax, bool convert) {
    if (!assoc) return false;
    auto contexts = StoreContextSyntaxes(fileTransferSyntax ? fileTransferSyntax : "",
                                         proposedTransferSyntax ? proposedTransferSyntax : "",
                                         convert);
    assoc->PrepareRequest(callingAE, calledAE, sopClassUID, contexts[0]);
    for (size_t i = 1; i < contexts.size(); ++i) assoc->AddRequestContext(sopClassUID, contexts[i]);
    return assoc->RequestAssociation(host, port);
}

// ---- acceptor -----------------------------------------------------------------------------------

bool PDU_Service::IsSupportedSOPClass(const std::string& uid) {
    for (const char* s : kSupportedSOPClasses)
        if (uid == s) return true;
    return false;
}

// Chooses by this side's order of preference, not by the order of the offer: {explicit, implicit}
// gives implicit. Ultrasound multiframe prefers JPEG baseline, which otherwise comes last. An
// empty result means that no offered syntax is usable.
std::string PDU_Service::PickTransferSyntax(const std::string& abstractSyntax,
                                            const std::vector<UIDitem>& offered) {
    auto has = [&](const char* ts) {
        for (auto& o : offered)
            if (o.Value == ts) return true;
        return false;
    };
    if (abstractSyntax == kUltrasoundMultiframe && has(kJpegBaseline)) return kJpegBaseline;
    for (const char* ts : {kJpegLossless70, kImplicitLE, kExplicitLE, kJpegBaseline})
        if (has(ts)) return ts;
    return {};
}

// Takes over the socket and reads the request without answering it, so on true the caller can look
// at AssocRQ before it calls AnswerAssociation. Old state is dropped before the new socket is
// adopted.
bool PDU_Service::ReadAssociationRequest(int socketHandle) {
    lastError_.clear();
    peerReleased_ = false;
    PData.Reset();
    Conn.Reset();
    Conn.GetSocket().Adopt(socketHandle);
    ReadError err = ReadError::None;
    uint8_t type = 0;
    if (!Conn.ReadByte(type)) return failRead(ReadError::Connection, "A-ASSOCIATE-RQ");
    // Only an association request opens an association.
    if (type != 0x01) return failRead(ReadError::Malformed, "A-ASSOCIATE-RQ");
    // ReadDynamic starts after the type byte, which was consumed above, so the type is stored
    // here.
    AssocRQ.PDUType = type;
    if (!AssocRQ.ReadDynamic(Conn, err)) return failRead(err, "A-ASSOCIATE-RQ");
    return true;
}

// When no context is accepted, the socket is closed only after AnswerAssociation has written its
// reply with the result of each context.
bool PDU_Service::AcceptAssociation(int socketHandle) {
    if (!ReadAssociationRequest(socketHandle)) return false;
    if (!AnswerAssociation()) {
        if (lastError_.empty()) lastError_ = "no presentation context could be accepted";
        Conn.GetSocket().Close();
        return false;
    }
    return true;
}

// Answers each offered context with one item, in the order offered, and returns whether at least
// one was accepted. The reply is written in either case.
bool PDU_Service::AnswerAssociation() {
    // The 17 bytes are the 16 characters of the title and its terminator, so the copies can be
    // logged as C strings.
    std::memcpy(AssocAC.CalledApTitle, AssocRQ.CalledApTitle, 17);
    std::memcpy(AssocAC.CallingApTitle, AssocRQ.CallingApTitle, 17);
    if (LogLevel() > 0) {
        WriteLogLine(std::string("Called Ap. Title: ") + AssocAC.CalledApTitle);
        WriteLogLine(std::string("Calling Ap. Title: ") + AssocAC.CallingApTitle);
    }
    AssocAC.ApplicationContext = AssocRQ.ApplicationContext;
    AssocAC.UserInfo = AssocRQ.UserInfo;
    // Sub-items skipped on reading are not written back; the answer must not count them.
    AssocAC.UserInfo.SkippedTail = 0;
    AssocAC.PresentationContextAccepts.clear();
    AcceptedContexts.clear();
    int accepted = 0;
    for (auto& offered : AssocRQ.PresentationContexts) {
        auto pca = std::make_unique<PresentationContextAccept>();
        // The requester matches answers to its offers by this identifier, so it must replace the
        // number the constructor drew.
        pca->PresentationContextID = offered->PresentationContextID;
        // Each context starts out refused and turns to 0 only once both its abstract syntax and
        // one of its transfer syntaxes are usable.
        pca->Result = 4;
        pca->SetTransferSyntax("");
        pca->SetAbstractSyntax("");
        const std::string& as = offered->AbstractSyntax.Value;
        if (IsSupportedSOPClass(as)) {
            pca->SetAbstractSyntax(as);
            std::string ts = PickTransferSyntax(as, offered->TransferSyntaxes);
            if (!ts.empty()) {
                if (LogLevel() > 0) {
                    WriteLogLine("Offered Presentation Context, Abstract Syntax: " + as);
                    WriteLogLine("Offered Presentation Context, Transfer Syntax: " + ts);
                }
                pca->Result = 0;
                pca->SetTransferSyntax(ts);
                // The raw pointer is taken before the item moves into AssocAC. Moving a unique_ptr
                // leaves the object where it is, so the pointer stays good until the accept list
                // is cleared.
                AcceptedContexts.push_back(pca.get());
                ++accepted;
            }
        }
        AssocAC.AddPresentationContextAccept(std::move(pca));
    }
    if (accepted > 0) AssocAC.UserInfo.SetOwn();
    // The limit for sending comes from the request. AssocAC's user information may by now hold
    // this side's own maximum, which governs only what the peer sends.
    TakePeerMaximum(AssocRQ.UserInfo.MaxLength.MaximumLength);
    AssocAC.Write(Conn);
    return accepted > 0;
}

// ---- both sides ---------------------------------------------------------------------------------

bool PDU_Service::failRead(ReadError err, const char* what) {
    PData.Reset();
    if (err == ReadError::Malformed) {
        lastError_ = std::string("malformed ") + what + " from the peer";
        WriteLogLine("Malformed PDU received, association aborted");
        Abort(kAbortInvalidParameter);
    } else if (err == ReadError::TooLong) {
        lastError_ = "a message longer than " + std::to_string(PData.MaxMessage) +
                     " bytes from the peer";
        WriteLogLine("Message too long, association aborted");
        Abort(kAbortNotSpecified);
    } else {
        lastError_ = std::string("connection lost while reading ") + what;
        Conn.GetSocket().Close();
    }
    return false;
}

// May be called without a connection; it then only resets and closes. lastError_ is left alone, so
// callers can set it before or after.
void PDU_Service::Abort(uint8_t reason) {
    if (Connected()) {
        Conn.Reset();
        // This side speaks as the service provider: source 2 and the reason of the failure.
        AbortRQ.Source = 2;
        AbortRQ.Reason = reason;
        AbortRQ.Write(Conn);
    }
    Conn.Reset();
    Conn.GetSocket().Close();
}

// Returns true however the release went, because the socket is closed in the end either way.
bool PDU_Service::ReleaseAssociation() {
    // The rest of a P-DATA-TF whose first PDVs were read: it is still on its way.
    const size_t unread = PData.Length;
    // Reset forgets the unread length, so it had to be saved first. Without it, awaitReleaseAnswer
    // would take leftover data bytes for a PDU header.
    PData.Reset();
    // After the peer's own release was answered, the association is over: asking for a second
    // release could only wait for an answer that never comes.
    if (Connected() && !peerReleased_ && ReleaseRQ.Write(Conn)) awaitReleaseAnswer(unread);
    Conn.Reset();
    Conn.GetSocket().Close();
    return true;
}

void PDU_Service::awaitReleaseAnswer(size_t unread) {
    // A peer may still be sending when this side asks for the release (the data set that
    // follows a command this side will not serve). What it sends is taken in and dropped until
    // the answer comes: closing on unread bytes would reset the connection under the peer
    // before it has seen the request. Bounded by the receive time-out, however the peer goes
    // on sending.
    using Clock = std::chrono::steady_clock;
    // The deadline is checked between PDUs only. With a time-out of 30 seconds, a peer that keeps
    // sending is dropped at the first PDU boundary after those 30 seconds; the steady clock keeps
    // changes of the system time out of it.
    const auto deadline = Clock::now() + std::chrono::seconds(Conn.GetSocket().TimeOut);
    // Brings the stream to the next PDU boundary, where the loop expects a type byte.
    if (unread > 0 && !Conn.Skip(unread)) return;
    while (Clock::now() < deadline) {
        uint8_t type = 0, reserved = 0;
        uint32_t length = 0;
        // Every PDU starts with these six bytes, so the bodies can be dropped without being
        // decoded.
        if (!Conn.ReadByte(type) || !Conn.ReadByte(reserved) || !Conn.ReadLong(length)) return;
        if (type == 0x04) {
            // A length above the announced 16384 bytes ends the wait, and the caller then closes
            // the socket.
            if (length > kMaxReceivePDU || !Conn.Skip(length)) return;
        } else if (type == 0x05 && length == 4) {
            // Both sides asked at once: the peer's request is answered, this side's awaited.
            if (!Conn.Skip(4) || !ReleaseRP.Write(Conn)) return;
        } else {
            // The answer (A-RELEASE-RP), an abort, or something that ends the association all
            // the same.
            if (length <= 4) Conn.Skip(length);
            return;
        }
    }
}

// Finds the context for a SOP class among those requested, without looking at whether it was
// accepted; 0 means none, as DICOM identifiers are odd. A context of the class itself wins over a
// print meta context that can carry it: with grayscale meta on 1 and film session on 3, a film
// session gets 3 and a printer gets 1.
uint8_t PDU_Service::FindContextID(const std::string& sop) const {
    uint8_t remembered = 0;
    for (auto& pc : AssocRQ.PresentationContexts) {
        const std::string& as = pc->AbstractSyntax.Value;
        if (as == kGrayscalePrintMetaSOPClass || as == kColorPrintMetaSOPClass) {
            if (sentOnPrintMeta(as, sop)) remembered = pc->PresentationContextID;
            if (as == kColorPrintMetaSOPClass) continue;
        }
        if (as == sop) return pc->PresentationContextID;
    }
    return remembered;
}

// Returns null for a context that was not accepted. The pointer leads into AssocAC and lasts no
// longer than the current negotiation's items.
const std::string* PDU_Service::GetTransferSyntax(uint8_t id) const {
    for (auto* pc : AcceptedContexts)
        if (pc->PresentationContextID == id) return &pc->TransferSyntax.Value;
    return nullptr;
}

// Goes through the request because an accept item on the wire carries no abstract syntax; the
// identifier links the two. The result keeps the order of the request.
std::vector<std::pair<uint8_t, std::string>> PDU_Service::AcceptedContextsFor(
    const std::string& sop) const {
    std::vector<std::pair<uint8_t, std::string>> out;
    for (auto& pc : AssocRQ.PresentationContexts) {
        if (pc->AbstractSyntax.Value != sop) continue;
        if (const std::string* ts = GetTransferSyntax(pc->PresentationContextID))
            out.emplace_back(pc->PresentationContextID, *ts);
    }
    return out;
}

std::string PDU_Service::titles(const char* arrow) const {
    return trimmed(AssocAC.CallingApTitle) + arrow + trimmed(AssocAC.CalledApTitle);
}

// Encodes into a block of its own first, so a failure leaves `buf` untouched.
bool PDU_Service::EncodeElements(TList* list, Buffer& buf, uint8_t id) {
    BufData out(false);
    if (!EncodeElements(list, out, id)) return false;
    if (id != 0) buf.SetOutgoingOrder(1);
    buf.WriteBytes(out.Data(), out.Size());
    return true;
}

// An `id` of 0 marks a command set, which DICOM always codes in implicit little endian; any other
// must be an accepted context. The bytes are appended to what `out` already holds.
bool PDU_Service::EncodeElements(TList* list, BufData& out, uint8_t id) {
    bool explicitVR = false;
    if (id != 0) {
        const std::string* ts = GetTransferSyntax(id);
        if (!ts) return false;
        explicitVR = *ts != kImplicitLE;
    }
    if (DumpMessages) WriteLogLine(titles(" >> "));
    int n = TList_Count(list);
    uint64_t need = out.Size();
    for (int i = 0; i < n; ++i) {
        auto* e = static_cast<DataElement*>(TList_Get(list, i));
        // 12 bytes is the longest element header: tag 4, VR 2, reserved 2, length 4. Two elements
        // with values of 10 and 0 bytes reserve 34. This only spares reallocation; the sum is 64
        // bits wide so that large values do not wrap it.
        if (e) need += 12 + (HasValue(e) ? e->Length : 0);
    }
    out.Bytes().reserve(need);
    for (int i = 0; i < n; ++i) {
        auto* e = static_cast<DataElement*>(TList_Get(list, i));
        if (!e) continue;
        // Command elements and the item delimiters of group FFFE carry no VR even in an explicit
        // syntax.
        if (explicitVR && e->Group != 0x0000 && e->Group != 0xFFFE) {
            LookupVR(e);
            // A value too long for a 16-bit length field can only travel with a long VR.
            if (!IsLongLengthVR(e->VR) && e->Length != kUndefinedLength && e->Length > 0xFFFF) {
                // This changes the caller's element, not just the bytes written. A DS value of
                // 70000 bytes, for instance, goes out as UN with a 32-bit length.
                e->VR[0] = 'U';
                e->VR[1] = 'N';
            }
        }
        WriteTag(out, e, explicitVR);
        if (DumpMessages) DumpTag(e, explicitVR, 1);
    }
    if (DumpMessages) WriteLogLine("");
    return true;
}

// Takes everything available in `buf`, which must therefore hold exactly one message.
bool PDU_Service::DecodeElements(Buffer& buf, TList* list, uint8_t id) {
    buf.SetIncomingOrder(1);
    BufData in(false);
    in.Bytes().resize(buf.Available());
    if (!buf.ReadBytes(in.Bytes().data(), in.Bytes().size())) return false;
    return DecodeElements(in, list, id);
}

// Appends the decoded elements to `list`, which then owns them. The context must be an accepted
// one for command sets too, although their elements carry no VR.
bool PDU_Service::DecodeElements(BufData& in, TList* list, uint8_t id) {
    const std::string* ts = GetTransferSyntax(id);
    if (!ts) return false;
    bool explicitVR = *ts != kImplicitLE;
    if (DumpMessages) WriteLogLine(titles(" << "));
    // Decoded into a list of its own first: a message that fails half-way leaves nothing behind.
    TList got{};
    bool ok = true;
    while (ok && in.Remaining() > 0) {
        DataElement* e = NewTag(0, 0, 0, nullptr, nullptr);
        if (!e) {
            ok = false;
            break;
        }
        // In an explicit syntax, an element outside groups 0000 and FFFE that comes without a VR
        // fails the whole message.
        if (!ReadTag(in, e, explicitVR, DecodedValueLimit) ||
            (explicitVR && e->Group != 0x0000 && e->Group != 0xFFFE && e->VR[0] == 0)) {
            FreeTag(e);
            ok = false;
            break;
        }
        if (!explicitVR || e->Group == 0x0000 || e->Group == 0xFFFE) LookupVR(e);
        if (DumpMessages) DumpTag(e, explicitVR, 1);
        // An element that could not be added is not in `got`, so the cleanup below would miss it;
        // it is freed here.
        if (TList_Add(&got, e) < 0) {
            FreeTag(e);
            ok = false;
        }
    }
    if (ok) {
        for (int i = 0; i < got.Count; ++i) {
            // Ownership passes one element at a time. If adding fails at i, those before it
            // already belong to `list`, and only i and later ones are freed.
            if (TList_Add(list, got.Items[i]) < 0) {
                for (int j = i; j < got.Count; ++j) FreeTag(static_cast<DataElement*>(got.Items[j]));
                ok = false;
                break;
            }
        }
    } else {
        for (int i = 0; i < got.Count; ++i) FreeTag(static_cast<DataElement*>(got.Items[i]));
    }
    // Frees just the pointer array; the elements have been handed over or freed by now.
    free(got.Items);
    if (DumpMessages) WriteLogLine("");
    return ok;
}

// Sends one command set or one data set, so a DIMSE message with data takes two calls, the command
// first. A `contextID` of 0 has the context looked up by SOP class; a caller with several contexts
// for one class should name the accepted one.
bool PDU_Service::WriteMessage(TList* list, const std::string& sopClassUID, bool command,
                               uint8_t contextID) {
    lastError_.clear();
    if (!Connected()) {
        lastError_ = "not connected";
        return false;
    }
    if (PData.MaxSendPDV == 0) {
        lastError_ = "the peer's maximum PDU length leaves no room for data";
        return false;
    }
    uint8_t id = contextID ? contextID : FindContextID(sopClassUID);
    if (id == 0) {
        lastError_ = "no presentation context for " + sopClassUID;
        return false;
    }
    // EncodeElements appends, so leftover bytes would go out in front of this message.
    sendBuffer_.Clear();
    // A command is encoded with 0 to force implicit VR, yet its PDVs still carry the real context
    // identifier set below.
    if (!EncodeElements(list, sendBuffer_, command ? 0 : id)) {
        sendBuffer_.Clear();
        lastError_ = "no accepted transfer syntax for the data set";
        return false;
    }
    PData.MessageContextID = id;
    PData.MessageControl = command ? 1 : 0;
    bool sent = PData.Write(Conn, sendBuffer_.Data(), sendBuffer_.Size());
    sendBuffer_.Clear();
    // Keep the block for the next message, unless an unusually large one made it huge.
    if (sendBuffer_.Bytes().capacity() > (64u << 20)) std::vector<uint8_t>().swap(sendBuffer_.Bytes());
    if (!sent) {
        lastError_ = "the message could not be sent";
        return false;
    }
    return true;
}

// Blocks until one whole command set or data set has arrived and been decoded. When the peer
// releases, this returns false with the socket still open; ReleaseAssociation then only closes it.
bool PDU_Service::ReadMessage(TList* list) {
    lastError_.clear();
    if (!Connected()) {
        lastError_ = "not connected";
        return false;
    }
    PData.Ready = false;
    ReadError err = ReadError::None;
    // One P-DATA-TF can hold the end of one message and the start of the next. A length left over
    // means that the stream stands inside such a PDU, where no type byte follows.
    if (PData.Length != 0) {
        if (!PData.ReadDynamic(Conn, err)) return failRead(err, "P-DATA-TF");
    }
    // A message may span several PDUs; ReadDynamic returns true with Ready clear when one ends
    // early, and the loop then reads the next type byte.
    while (!PData.Ready) {
        uint8_t type = 0;
        if (!Conn.ReadByte(type)) return failRead(ReadError::Connection, "a PDU");
        switch (type) {
        case 0x04:
            if (!PData.ReadDynamic(Conn, err)) return failRead(err, "P-DATA-TF");
            break;
        case 0x05:
            // The peer wants to end: answer, and leave the closing to the owner.
            if (!ReleaseRQ.ReadDynamic(Conn, err)) return failRead(err, "A-RELEASE-RQ");
            PData.Reset();
            ReleaseRP.Write(Conn);
            peerReleased_ = true;
            lastError_ = "the peer released the association";
            return false;
        case 0x06:
        case 0x07:
            PData.Reset();
            Conn.Reset();
            Conn.GetSocket().Close();
            lastError_ = type == 0x07 ? "the peer aborted the association"
                                      : "the peer answered a release that was not asked for";
            return false;
        default:
            // An association PDU, or one of no known type, in the middle of an association.
            PData.Reset();
            Abort(abortReasonFor(type));
            lastError_ = "unexpected PDU of type " + std::to_string(type);
            return false;
        }
    }
    // Three blocks change places. With the message in A, the last message in B and the idle
    // receive block in C, lastMessage_ ends up with A, PData.Received with the emptied B, and
    // receiveBuffer_ with C again.
    receiveBuffer_.Bytes().swap(PData.Received);
    // The position still stands where the previous message's decoding left it.
    receiveBuffer_.SetPosition(0);
    bool ok = DecodeElements(receiveBuffer_, list, PData.MessageContextID);
    // The message's bytes stay as the last message; the block that held the one before serves
    // the next read. No bytes are copied.
    lastMessage_.swap(receiveBuffer_.Bytes());
    receiveBuffer_.Bytes().clear();
    receiveBuffer_.Bytes().swap(PData.Received);
    PData.Received.clear();
    // Above 64 << 20 = 67108864 bytes the block is given back. Swapping with an empty vector does
    // that, whereas clear would keep the capacity.
    if (PData.Received.capacity() > (64u << 20)) std::vector<uint8_t>().swap(PData.Received);
    PData.Ready = false;
    // By now lastMessage_ already holds the bytes, so a message that failed to decode can still be
    // looked at after the abort.
    if (!ok) {
        PData.Reset();
        Abort(kAbortInvalidParameter);
        lastError_ = "a message that cannot be decoded";
        return false;
    }
    return true;
}

}  // namespace varkon::zondra
