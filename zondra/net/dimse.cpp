/*
 * Builds, sends and reads DIMSE messages over a PDU_Service that the caller owns. A sender fills a
 * CommandSet, sendCommand checks and completes it, and a data set, where there is one, follows as
 * a second message for the same SOP class. A receiver reads one command into a Received, checks
 * its command field and then reads the data set that the command announces. Most normalized
 * messages pass through SendNRequest and ReceiveNResponse; N-CREATE builds its own request.
 * Nothing here matches a response to its request by message ID, so callers must read the answers
 * in the order they sent the requests.
 */
#include "zondra/net/dimse.h"

#include "zondra/files/elements.h"

namespace varkon::zondra {

namespace {

// A command list under construction; the group length is filled in at the end.
class CommandSet {
public:
    // The group length goes in first, with a placeholder value, because finish() expects it at
    // index 0.
    CommandSet() { AddUInt32Tag(&list_, 0x0000, 0x0000, "UL", 0); }
    ~CommandSet() {
        FreeElements(&list_);
        free(list_.Items);
    }
    // The destructor frees the elements and the item array, so a copy would free them a second
    // time.
    CommandSet(const CommandSet&) = delete;
    CommandSet& operator=(const CommandSet&) = delete;

    void text(uint16_t el, const char* vr, const std::string& t) {
        std::string v = PaddedCommandText(t);
        AddTag(&list_, 0x0000, el, static_cast<uint32_t>(v.size()), v.data(), vr);
    }
    void raw(uint16_t el, const char* vr, const uint8_t* bytes, uint32_t n) {
        AddTag(&list_, 0x0000, el, n, n ? bytes : nullptr, vr);
    }
    void us(uint16_t el, uint16_t v) { AddUInt16Tag(&list_, 0x0000, el, "US", v); }

    // Sums the group for implicit VR, where each element takes 8 header bytes (tag and length)
    // plus its value. The sum starts at index 1 because the group length doesn't count itself. An
    // echo request with a 17-character class UID gives 8+18 for the padded UID and three times 8+2
    // for the numbers: 56, stored low byte first. Call it after the last element is added, as a
    // later one would not be counted.
    TList* finish() {
        uint32_t total = 0;
        for (int i = 1; i < list_.Count; ++i)
            total += 8 + static_cast<DataElement*>(list_.Items[i])->Length;
        auto* gl = static_cast<DataElement*>(list_.Items[0]);
        gl->Value[0] = uint8_t(total);
        gl->Value[1] = uint8_t(total >> 8);
        gl->Value[2] = uint8_t(total >> 16);
        gl->Value[3] = uint8_t(total >> 24);
        return &list_;
    }
    // True when every element could be made.
    bool complete(int expected) const { return list_.Count == expected; }

private:
    TList list_{};
};

// The message ID element is 16 bits wide, so only the low half of the counter is used. The numbers
// repeat after it wraps.
uint16_t nextMessageID() { return static_cast<uint16_t>(NextOddMessageId() & 0xFFFF); }

// A received command set, freed on scope exit.
struct Received {
    // Starts zeroed, so the destructor also works when the read failed before anything was stored.
    TList list{};
    ~Received() {
        FreeElements(&list);
        free(list.Items);
    }
};

// The count includes the group length, so a caller adding four elements passes 5. A set that came
// out short is refused before any byte is sent. The true passed to WriteMessage marks a command;
// data sets are written with false. A contextID of 0 leaves the choice of presentation context to
// the class UID in sop.
bool sendCommand(PDU_Service* a, CommandSet& cs, int count, const std::string& sop,
                 uint8_t contextID = 0) {
    if (!cs.complete(count)) return false;
    return a->WriteMessage(cs.finish(), sop, true, contextID);
}

// The request's SOP class text (up to the first zero byte); "" when absent.
std::string requestText(const TList* request, uint16_t el) {
    return ValueText(FindTag(request, 0x0000, el));
}

}  // namespace

std::string PaddedCommandText(const std::string& text) {
    std::string v = text;
    // DICOM values have an even length: a 17-character UID becomes 18 bytes, while an empty text
    // stays empty.
    if (v.size() % 2) v.push_back('\0');
    return v;
}

// The Items array itself is not freed, which is why CommandSet and Received release it after this
// call. With Count back at 0, a second call does nothing.
void FreeElements(TList* list) {
    if (!list) return;
    for (int i = 0; i < list->Count; ++i) FreeTag(static_cast<DataElement*>(list->Items[i]));
    list->Count = 0;
}

// ---- client requests ------------------------------------------------------------------------

bool SendEchoRequest(PDU_Service* a, const std::string& sop) {
    if (!a) return false;
    CommandSet cs;
    cs.text(0x0002, "UI", sop);
    cs.us(0x0100, kCEchoRQ);
    cs.us(0x0110, nextMessageID());
    cs.us(0x0800, kNoDataSet);
    return sendCommand(a, cs, 5, sop);
}

// A find or move request announces a data set; without an identifier to send, the peer would
// wait for it until a time-out ends the association. Such a request is refused before anything
// is sent.
bool SendFindRequest(PDU_Service* a, TList* identifier, const std::string& sop) {
    if (!a || TList_Count(identifier) == 0) return false;
    CommandSet cs;
    cs.text(0x0002, "UI", sop);
    cs.us(0x0100, kCFindRQ);
    cs.us(0x0110, nextMessageID());
    cs.us(0x0700, 0);
    cs.us(0x0800, kDataSetFollows);
    // The identifier may only follow a command that went out whole; otherwise the peer would take
    // it for something else.
    if (!sendCommand(a, cs, 6, sop)) return false;
    return a->WriteMessage(identifier, sop, false);
}

bool SendMoveRequest(PDU_Service* a, TList* identifier, const std::string& sop,
                     const std::string& dest) {
    if (!a || TList_Count(identifier) == 0) return false;
    CommandSet cs;
    cs.text(0x0002, "UI", sop);
    cs.us(0x0100, kCMoveRQ);
    cs.us(0x0110, nextMessageID());
    // The destination is the AE title to which the peer is to send the instances; they don't come
    // back as part of this exchange.
    cs.text(0x0600, "AE", dest);
    cs.us(0x0700, 0);
    cs.us(0x0800, kDataSetFollows);
    if (!sendCommand(a, cs, 7, sop)) return false;
    return a->WriteMessage(identifier, sop, false);
}

bool SendStoreRequest(PDU_Service* a, TList* dataSet, const std::string& sop, uint8_t contextID) {
    if (!a) return false;
    CommandSet cs;
    cs.text(0x0002, "UI", sop);
    cs.us(0x0100, kCStoreRQ);
    cs.us(0x0110, nextMessageID());
    cs.us(0x0700, 0);
    cs.us(0x0800, kDataSetFollows);
    // Group length plus the five elements above. The instance UID below is added only when the
    // data set has one, and the count must rise with it or sendCommand refuses the set.
    int count = 6;
    if (const DataElement* inst = FindTag(dataSet, 0x0008, 0x0018)) {
        // The instance UID goes out byte for byte as the data set holds it.
        cs.raw(0x1000, "UI", inst->Value, HasValue(inst) ? inst->Length : 0);
        ++count;
    }
    if (!sendCommand(a, cs, count, sop, contextID)) return false;
    return a->WriteMessage(dataSet, sop, false, contextID);
}

// ---- client responses -------------------------------------------------------------------------

bool ReceiveEchoResponse(PDU_Service* a) {
    if (!a) return false;
    Received r;
    if (!a->ReadMessage(&r.list)) return false;
    return TagUInt16(&r.list, 0, 0x0100) == kCEchoRSP && TagUInt16(&r.list, 0, 0x0900) == 0;
}

// Reads one answer per call. The caller repeats the call while the status is 0xFF00 or 0xFF01
// (pending), and batching stays on between those calls. Any other status, such as 0 for the final
// answer or -1 for a failure, turns it off again.
int ReceiveFindResponse(PDU_Service* a, TList* identifier) {
    if (!a) return -1;
    // The answers to a query come as a stream of small messages: they are received in batches
    // while it lasts, and one at a time again after the last one (or a failure).
    Socket& socket = a->GetSocket();
    socket.Coalesce = true;
    int status = -1;
    Received r;
    // The order of the tests matters: the identifier is read only after a C-FIND-RSP that
    // announces one. If any step fails, status keeps its -1.
    if (a->ReadMessage(&r.list) && TagUInt16(&r.list, 0, 0x0100) == kCFindRSP &&
        (TagUInt16(&r.list, 0, 0x0800) == kNoDataSet || a->ReadMessage(identifier)))
        status = TagUInt16(&r.list, 0, 0x0900);
    if (status != 0xFF00 && status != 0xFF01) socket.Coalesce = false;
    return status;
}

int ReceiveMoveResponse(PDU_Service* a, TList* identifier, int* remaining) {
    if (!a) return -1;
    Received r;
    if (!a->ReadMessage(&r.list)) return -1;
    if (TagUInt16(&r.list, 0, 0x0100) != kCMoveRSP) {
        if (remaining) *remaining = -1;
        return -1;
    }
    // An announced identifier has to be taken off the association before returning, or the next
    // call would find it where it expects a command.
    if (TagUInt16(&r.list, 0, 0x0800) != kNoDataSet) {
        if (!a->ReadMessage(identifier)) {
            if (remaining) *remaining = -1;
            return -1;
        }
    }
    if (remaining) *remaining = TagUInt16(&r.list, 0, 0x1020);
    return TagUInt16(&r.list, 0, 0x0900);
}

int ReceiveStoreResponse(PDU_Service* a) {
    if (!a) return -1;
    Received r;
    if (!a->ReadMessage(&r.list)) return -1;
    if (TagUInt16(&r.list, 0, 0x0100) != kCStoreRSP) return -2;
    return TagUInt16(&r.list, 0, 0x0900);
}

// ---- storage server ---------------------------------------------------------------------------

bool IsEchoRequest(const TList* command) {
    return FindTag(command, 0, 0x0100) && TagUInt16(command, 0, 0x0100) == kCEchoRQ;
}

// The command has already been read by the caller. The checks run before any reading, so when they
// refuse it, nothing more has been taken from the association.
bool ReceiveStoreRequest(PDU_Service* a, const TList* command, TList* dataSet) {
    if (!a || TList_Count(command) == 0) return false;
    if (TagUInt16(command, 0, 0x0100) != kCStoreRQ) return false;
    if (TagUInt16(command, 0, 0x0800) == kNoDataSet) return false;
    return a->ReadMessage(dataSet);
}

bool SendEchoResponse(PDU_Service* a, const TList* request) {
    if (!a) return false;
    std::string sop = requestText(request, 0x0002);
    // The class UID selects the presentation context for the answer as well as filling the
    // command, so a request without one can't be answered.
    if (sop.empty()) return false;
    CommandSet cs;
    cs.text(0x0002, "UI", sop);
    cs.us(0x0100, kCEchoRSP);
    // The request's own message ID goes back as the ID being responded to, which lets the peer
    // pair the two.
    cs.us(0x0120, TagUInt16(request, 0, 0x0110));
    cs.us(0x0800, TagUInt16(request, 0, 0x0800));
    cs.us(0x0900, 0);
    return sendCommand(a, cs, 6, sop);
}

bool SendStoreResponse(PDU_Service* a, const TList* request, uint16_t status) {
    if (!a) return false;
    std::string sop = requestText(request, 0x0002);
    if (sop.empty()) return false;
    uint16_t id = TagUInt16(request, 0, 0x0110);
    CommandSet cs;
    cs.text(0x0002, "UI", sop);
    cs.us(0x0100, kCStoreRSP);
    cs.us(0x0110, id);
    cs.us(0x0120, id);
    cs.us(0x0800, kNoDataSet);
    cs.us(0x0900, status);
    return sendCommand(a, cs, 7, sop);
}

// ---- normalized messages ----------------------------------------------------------------------

bool SendNRequest(PDU_Service* a, const NMessageHeader& h, TList* dataSet,
                  const std::string& inst, const std::string& cls) {
    if (!a) return false;
    CommandSet cs;
    cs.text(0x0003, "UI", cls);
    cs.us(0x0100, h.CommandField);
    cs.us(0x0110, h.MessageID);
    cs.us(0x0800, h.DataSetType);
    cs.text(0x1001, "UI", inst);
    int count = 6;
    if (h.ActionTypeID != 0) {
        cs.us(0x1008, h.ActionTypeID);
        ++count;
    }
    if (!sendCommand(a, cs, count, cls)) return false;
    // Both conditions are needed: a data set passed along with a header that says kNoDataSet is
    // not sent.
    if (dataSet && h.DataSetType == kDataSetFollows) return a->WriteMessage(dataSet, cls, false);
    return true;
}

bool SendNGetRequest(PDU_Service* a, const std::string& inst, const std::string& cls) {
    if (!a) return false;
    NMessageHeader h{kNGetRQ, nextMessageID(), kNoDataSet, 0};
    return SendNRequest(a, h, nullptr, inst, cls);
}

bool SendNSetRequest(PDU_Service* a, TList* ds, const std::string& inst, const std::string& cls) {
    if (!a) return false;
    NMessageHeader h{kNSetRQ, nextMessageID(), kDataSetFollows, 0};
    return SendNRequest(a, h, ds, inst, cls);
}

bool SendNActionRequest(PDU_Service* a, TList* info, uint16_t actionTypeID,
                        const std::string& inst, const std::string& cls) {
    if (!a) return false;
    // The announcement follows the list: a null or empty info gives kNoDataSet, and SendNRequest
    // then sends the command alone.
    NMessageHeader h{kNActionRQ, nextMessageID(),
                     TList_Count(info) > 0 ? kDataSetFollows : kNoDataSet, actionTypeID};
    return SendNRequest(a, h, info, inst, cls);
}

bool SendNDeleteRequest(PDU_Service* a, const std::string& inst, const std::string& cls) {
    if (!a) return false;
    NMessageHeader h{kNDeleteRQ, nextMessageID(), kNoDataSet, 0};
    return SendNRequest(a, h, nullptr, inst, cls);
}

// Doesn't use SendNRequest because the object is yet to be made: class and instance go out as the
// Affected UIDs (0002 and 1000) instead of the Requested ones.
bool SendNCreateRequest(PDU_Service* a, TList* ds, const std::string& inst,
                        const std::string& cls) {
    if (!a) return false;
    CommandSet cs;
    cs.text(0x0002, "UI", cls);
    cs.us(0x0100, kNCreateRQ);
    cs.us(0x0110, nextMessageID());
    cs.us(0x0800, kDataSetFollows);
    cs.text(0x1000, "UI", inst);
    if (!sendCommand(a, cs, 6, cls)) return false;
    if (ds) return a->WriteMessage(ds, cls, false);
    return true;
}

bool ReceiveNResponse(PDU_Service* a, uint16_t expected, TList* ds, std::string* affected, DimseAnswer* answer) {
    if (!a) return false;
    Received r;
    if (!a->ReadMessage(&r.list)) return false;
    if (TagUInt16(&r.list, 0, 0x0100) != expected) return false;
    const uint16_t status = TagUInt16(&r.list, 0, 0x0900);
    // Filled before the status is judged, so that a caller whose request was refused can still see
    // why. When nothing came, or another command did, answer is left untouched; pass a fresh one
    // for each call.
    if (answer) {
        answer->Answered = true;
        answer->Status = status;
        // Bytes 10 00 20 00 become group 0x0010 and element 0x0020, stored as 0x00100020. Fewer
        // than four bytes left at the end are ignored, so a length of 10 yields two attributes.
        answer->Attributes.clear();
        // AT values in the command's implicit little endian: group, then element, two bytes each.
        if (const DataElement* e = FindTag(&r.list, 0, 0x1005); e && e->Value && e->Length != 0xFFFFFFFFu)
            for (uint32_t at = 0; at + 4 <= e->Length; at += 4)
                answer->Attributes.push_back(uint32_t(e->Value[at] | e->Value[at + 1] << 8) << 16 |
                                             uint32_t(e->Value[at + 2] | e->Value[at + 3] << 8));
        answer->Comment.clear();
        if (const DataElement* e = FindTag(&r.list, 0, 0x0902)) {
            answer->Comment = ValueText(e);
            while (!answer->Comment.empty() && (answer->Comment.back() == ' ' || answer->Comment.back() == '\0'))
                answer->Comment.pop_back();
        }
    }
    // Warning statuses end here too. From this point on, affected and ds have not been touched.
    if (status != 0) return false;
    if (affected) {
        // A response without the UID is no failure; *affected then keeps what the caller put in
        // it.
        if (const DataElement* e = FindTag(&r.list, 0, 0x1000)) {
            std::string uid = ValueText(e);
            while (!uid.empty() && uid.back() == ' ') uid.pop_back();
            if (uid.size() > 64) return false;  // no UID is that long
            *affected = uid;
        }
    }
    if (ds && TagUInt16(&r.list, 0, 0x0800) != kNoDataSet) return a->ReadMessage(ds);
    return true;
}

bool ReceiveNGetResponse(PDU_Service* a, TList* ds) { return ReceiveNResponse(a, kNGetRSP, ds, nullptr); }
// Passes the affected instance on because a peer asked to create an object without a UID assigns
// one itself, and later requests need it.
bool ReceiveNCreateResponse(PDU_Service* a, TList* ds, std::string* inst, DimseAnswer* answer) {
    return ReceiveNResponse(a, kNCreateRSP, ds, inst, answer);
}
bool ReceiveNSetResponse(PDU_Service* a, TList* ds) { return ReceiveNResponse(a, kNSetRSP, ds, nullptr); }
bool ReceiveNActionResponse(PDU_Service* a, TList* ds) {
    return ReceiveNResponse(a, kNActionRSP, ds, nullptr);
}
bool ReceiveNDeleteResponse(PDU_Service* a) { return ReceiveNResponse(a, kNDeleteRSP, nullptr, nullptr); }

}  // namespace varkon::zondra
