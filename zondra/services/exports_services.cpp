// The exported client services. Every export catches everything: no exception crosses the
// library boundary; a failure becomes the export's failure result.
#include "zondra/zondra_exports_services.h"

#include <string>

#include "zondra/net/dimse.h"
#include "zondra/files/netlog.h"
#include "zondra/net/pdu_service.h"
#include "zondra/services/query.h"
#include "zondra/services/services.h"
#include "zondra/services/worklist.h"

using namespace varkon::zondra;

namespace {

// A null pointer becomes an empty text, since building a std::string from null is undefined
// behaviour. The copy can throw, so the exports call this inside the function they hand to Guard.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }
// The cast checks nothing: the handle must be the address of a PDU_Service, passed through void*
// unchanged. Null stays null.
PDU_Service* Assoc(void* p) { return static_cast<PDU_Service*>(p); }
// Only the low byte decides: 1 and -1 count as true, while 256 (0x100) counts as false.
bool Flag(int32_t v) { return (v & 0xFF) != 0; }

// Runs f and returns its result, or onFailure when anything is thrown. R is named by each caller
// so that onFailure and the result of f are converted to the export's own return type.
template <typename R, typename F>
R Guard(R onFailure, const char* what, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        // Building the log line allocates and writing it may fail too. An exception leaving a
        // handler would pass straight through the library boundary, so the logging has a try of
        // its own and a lost log line is accepted.
        try {
            WriteLogLine(std::string(what) + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            WriteLogLine(std::string(what) + ": unexpected failure");
        } catch (...) {
        }
    }
    // Reached only after an exception, whether or not it could be logged.
    return onFailure;
}

}  // namespace

extern "C" {

uint8_t EchoSCU(const char* host, const char* port, const char* callingAE, const char* calledAE) {
    // The texts are converted inside the lambda, not before it, so that running out of memory
    // there also gives 0 instead of an exception in the caller.
    return Guard<uint8_t>(0, "EchoSCU", [&] {
        return uint8_t(Echo(Text(host), Text(port), Text(callingAE), Text(calledAE)));
    });
}

uint8_t WriteFindRQ(void* assoc, TList* keys, const char* sopClassUID, const char* level) {
    return Guard<uint8_t>(0, "WriteFindRQ", [&] {
        return uint8_t(WriteFind(Assoc(assoc), keys, Text(sopClassUID), ParseQueryLevel(level)));
    });
}

int32_t ReadFindRSP(void* assoc, TList* results, const char* level) {
    // An exception gives -1 here, not 0 as in the exports that return uint8_t.
    return Guard<int32_t>(-1, "ReadFindRSP", [&] {
        return int32_t(ReadFind(Assoc(assoc), results, ParseQueryLevel(level)));
    });
}

uint8_t FindSCU(const char* host, const char* port, const char* callingAE, const char* calledAE,
                const char* level, TList* list) {
    return Guard<uint8_t>(0, "FindSCU", [&] {
        return uint8_t(Find(Text(host), Text(port), Text(callingAE), Text(calledAE),
                            ParseQueryLevel(level), list));
    });
}

void ClearQuery(TList* list, const char* level) {
    // Guard has to return something, so the lambda gives a 0 that nobody reads. An exception
    // leaves a log line as its only trace.
    Guard<int>(0, "ClearQuery", [&] {
        ClearQueryList(list, ParseQueryLevel(level));
        return 0;
    });
}

uint8_t WriteMoveRQ(void* assoc, TList* keys, const char* sopClassUID, const char* level,
                    const char* moveDestination) {
    return Guard<uint8_t>(0, "WriteMoveRQ", [&] {
        return uint8_t(WriteMove(Assoc(assoc), keys, Text(sopClassUID), ParseQueryLevel(level),
                                 Text(moveDestination)));
    });
}

int32_t ReadMoveRSP(void* assoc, int32_t* remaining) {
    return Guard<int32_t>(-1, "ReadMoveRSP", [&] {
        // The caller's count goes in as the starting value and is copied back only after ReadMove
        // has returned, so an exception leaves *remaining as it was. A null pointer is allowed:
        // the count then starts at 0 and is dropped.
        int rem = remaining ? *remaining : 0;
        int status = ReadMove(Assoc(assoc), rem);
        if (remaining) *remaining = rem;
        return int32_t(status);
    });
}

uint8_t MoveSCU(const char* host, const char* port, const char* callingAE, const char* calledAE,
                const char* moveDestination, const char* level, TList* keys) {
    return Guard<uint8_t>(0, "MoveSCU", [&] {
        return uint8_t(Move(Text(host), Text(port), Text(callingAE), Text(calledAE),
                            Text(moveDestination), ParseQueryLevel(level), keys));
    });
}

uint8_t WriteStoreRQ(void* assoc, TList* dataSet, const char* sopClassUID,
                     const char* transferSyntaxUID, int32_t convert) {
    return Guard<uint8_t>(0, "WriteStoreRQ", [&] {
        return uint8_t(WriteStore(Assoc(assoc), dataSet, Text(sopClassUID), Text(transferSyntaxUID),
                                  Flag(convert)));
    });
}

int32_t ReadStoreRSP(void* assoc) {
    return Guard<int32_t>(-1, "ReadStoreRSP", [&] {
        // Without an association the answer is -1 straight away, the same value an exception
        // gives, and nothing is logged.
        return assoc ? int32_t(ReceiveStoreResponse(Assoc(assoc))) : int32_t(-1);
    });
}

uint8_t StoreSCU(const char* host, const char* port, const char* callingAE, const char* calledAE,
                 const char* fileName, const char* proposedTransferSyntax, int32_t convert) {
    return Guard<uint8_t>(0, "StoreSCU", [&] {
        return uint8_t(StoreFile(Text(host), Text(port), Text(callingAE), Text(calledAE),
                                 Text(fileName), Text(proposedTransferSyntax), Flag(convert)));
    });
}

uint8_t SendSeries(const char* host, const char* port, const char* callingAE, const char* calledAE,
                   const char* seriesFolder, const char* proposedTransferSyntax, int32_t convert) {
    return Guard<uint8_t>(0, "SendSeries", [&] {
        // The idle callback is no parameter of this export: the one that is current at the moment
        // of the call is fetched and handed on.
        return uint8_t(SendSeriesFolder(Text(host), Text(port), Text(callingAE), Text(calledAE),
                                        Text(seriesFolder), Text(proposedTransferSyntax),
                                        Flag(convert), CurrentSendSeriesIdleCallback()));
    });
}

uint8_t WriteWLFindRQ(void* assoc, TList* keys, const char* sopClassUID) {
    return Guard<uint8_t>(0, "WriteWLFindRQ", [&] {
        return uint8_t(WriteWorklistFind(Assoc(assoc), keys, Text(sopClassUID)));
    });
}

int32_t ReadWLFindRSP(void* assoc, TList* results) {
    return Guard<int32_t>(-1, "ReadWLFindRSP", [&] {
        return int32_t(ReadWorklistFind(Assoc(assoc), results));
    });
}

void ClearWL(TList* list) {
    Guard<int>(0, "ClearWL", [&] {
        ClearWorklistList(list);
        return 0;
    });
}

}  // extern "C"
