// The association family of exports. Nothing thrown inside leaves through them: a failure
// becomes the function's failure result.
#include <cstring>
#include <new>
#include <string>

#include "zondra/net/dimse.h"
#include "zondra/files/netlog.h"
#include "zondra/net/pdu_service.h"
#include "zondra/zondra_exports_assoc.h"

using varkon::zondra::PDU_Service;

namespace {
// Lets callers pass null for a text; it counts as empty.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }
// The handle's type is not checked, so it must come from NewPDU.
PDU_Service* assocOf(void* p) { return static_cast<PDU_Service*>(p); }
}  // namespace

extern "C" {

void* NewPDU(void) {
    try {
        // A failed allocation gives null through nothrow; an exception from the constructor
        // reaches the handler and gives null too.
        return new (std::nothrow) PDU_Service();
    } catch (...) {
        return nullptr;
    }
}

void DeletePDU(void* assoc) {
    if (!assoc) return;
    try {
        delete assocOf(assoc);  // the destructor releases an open connection first
    } catch (...) {
    }
}

uint8_t OpenAssoc(void* assoc, const char* host, const char* port, const char* callingAE,
                  const char* calledAE, const char* abstractSyntax, const char* transferSyntax) {
    if (!assoc) return 0;
    try {
        // The caller's syntax is proposed first and implicit little endian is added as the
        // fallback, without repeating it. An empty text or "1.2.840.10008.1.2" gives one entry,
        // "1.2.840.10008.1.2.1" gives two.
        std::vector<std::string> ts;
        std::string given = text(transferSyntax);
        const std::string implicitLE = "1.2.840.10008.1.2";
        if (!given.empty()) ts.push_back(given);
        if (given != implicitLE) ts.push_back(implicitLE);
        PDU_Service* a = assocOf(assoc);
        a->PrepareRequest(text(callingAE), text(calledAE), text(abstractSyntax), ts);
        return a->RequestAssociation(text(host), text(port)) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

uint8_t WriteEchoRQ(void* assoc, const char* sopClassUID) {
    if (!assoc) return 0;
    try {
        PDU_Service* a = assocOf(assoc);
        // Without an open association the call fails before anything is written.
        if (!a->Connected()) return 0;
        return varkon::zondra::SendEchoRequest(a, text(sopClassUID)) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

uint8_t ReadEchoRSP(void* assoc) {
    if (!assoc) return 0;
    try {
        PDU_Service* a = assocOf(assoc);
        if (!a->Connected()) return 0;
        return varkon::zondra::ReceiveEchoResponse(a) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The result is 1 even for null or after an exception, so it says nothing about the release. The
// object remains and still needs DeletePDU.
uint8_t CloseAssoc(void* assoc) {
    if (!assoc) return 1;
    try {
        assocOf(assoc)->ReleaseAssociation();
    } catch (...) {
    }
    return 1;
}

void Version(char* buffer) {
    // Copies four characters and the closing zero, so the buffer must hold at least 5 bytes.
    if (buffer) std::memcpy(buffer, "2.55", 5);
}

}  // extern "C"
