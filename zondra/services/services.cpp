#include "zondra/services/services.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>

#include "zondra/codecs/convert.h"
#include "zondra/net/dimse.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"
#include "zondra/server/filing.h"
#include "zondra/files/netlog.h"
#include "zondra/net/pdu_service.h"
#include "zondra/services/worklist.h"

namespace varkon::zondra {

namespace {

std::mutex g_idleMutex;
IdleCallback g_idle;

// A list that frees its elements when it goes.
struct OwnedList {
    TList list{};
    OwnedList() = default;
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
    ~OwnedList() {
        ClearTags(&list);
        std::free(list.Items);
    }
};

// An association of a whole service: released and destroyed when it goes.
struct OwnAssoc {
    std::unique_ptr<PDU_Service> pdu = std::make_unique<PDU_Service>();
    OwnAssoc() { pdu->DumpMessages = LogLevel() > 1; }
    ~OwnAssoc() { pdu->ReleaseAssociation(); }
    bool Open(const std::string& host, const std::string& port, const std::string& callingAE,
              const std::string& calledAE, const std::string& abstractSyntax) {
        pdu->PrepareRequest(callingAE, calledAE, abstractSyntax, {kImplicitVRLittleEndian});
        return pdu->RequestAssociation(host, port);
    }
};

// Takes the key record at position 0 off the list: the list keeps a NULL entry, so that the
// record, which the caller handed over, cannot be released twice.
void* TakeKeyRecord(TList* keys) {
    if (!keys || keys->Count < 1) return nullptr;
    void* rec = keys->Items[0];
    keys->Items[0] = nullptr;
    return rec;
}

bool BuildFromKeys(TList* keys, QueryLevel level, TList* identifier, bool find) {
    if (level == QueryLevel::None) return true;  // no identifier, nothing released
    void* rec = TakeKeyRecord(keys);
    bool ok = BuildQueryIdentifier(level, rec, identifier, find);
    ReleaseQueryRecord(rec, level);
    return ok;
}

constexpr int kPending = 0xFF00;
constexpr int kPendingWarning = 0xFF01;

std::string FolderWithSlash(std::string folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder + "/";
}

bool HasDicmPrefix(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    char buf[132];
    if (!f.read(buf, sizeof buf)) return false;
    return std::memcmp(buf + 128, "DICM", 4) == 0;
}

std::string Field(const std::string& line, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        size_t c = line.find(',', start);
        if (c == std::string::npos) return {};
        start = c + 1;
    }
    size_t end = line.find(',', start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The SOP class and transfer syntax of a file travel as UIDs in the association request; a
// file whose values are longer than a UID can be is refused before any association is asked
// for.
bool UidsFitRequest(const std::string& sopClass, const std::string& fileSyntax) {
    return sopClass.size() <= kMaxUIDLength && fileSyntax.size() <= kMaxUIDLength;
}

// How a data set goes out on a store association: on which accepted context, and whether it
// must first be converted into that context's transfer syntax. An empty `refusal` means it can
// go; otherwise it says why not.
struct StoreRoute {
    uint8_t context = 0;
    std::string syntax;
    bool convert = false;
    std::string refusal;
};

// Whether the data set's pixel data is encapsulated (undefined length): such a data set can
// only travel in the compressed syntax it was made in.
bool HasEncapsulatedPixels(const TList* dataSet) {
    const DataElement* px = FindTag(dataSet, 0x7FE0, 0x0010);
    return px && px->Length == kUndefinedLength;
}

// A data set never goes out in a transfer syntax that cannot carry it: first a context accepted
// in the data set's own syntax, then one whose syntax differs only in the element encoding
// (implicit and explicit VR little endian), then, when the caller allows conversion, the first
// accepted context with the data set converted into its syntax.
StoreRoute ChooseStoreRoute(const PDU_Service& assoc, const TList* dataSet,
                            const std::string& sopClass, const std::string& dataSetSyntax,
                            bool convert) {
    StoreRoute r;
    const auto accepted = assoc.AcceptedContextsFor(sopClass);
    if (accepted.empty()) {
        r.refusal = "no presentation context accepted for " + sopClass;
        return r;
    }
    // A data set handed over without its syntax is taken as implicit VR little endian, the
    // default, unless its pixel data shows that it was compressed.
    std::string from = dataSetSyntax;
    if (from.empty() && !HasEncapsulatedPixels(dataSet)) from = kImplicitVRLittleEndian;
    if (from.empty()) {
        r.refusal = "compressed data set without its transfer syntax";
        return r;
    }
    for (const auto& [id, ts] : accepted) {
        if (ts == from) return {id, ts, false, {}};
    }
    for (const auto& [id, ts] : accepted) {
        if (SyntaxCarries(ts, from)) return {id, ts, false, {}};
    }
    if (convert) return {accepted[0].first, accepted[0].second, true, {}};
    std::string offered;
    for (const auto& [id, ts] : accepted) offered += (offered.empty() ? "" : ", ") + ts;
    r.refusal = "the peer accepted " + sopClass + " only in " + offered + ", which cannot carry " +
                from + " without conversion, and conversion is off";
    return r;
}

std::string StatusText(int status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(status) & 0xFFFFu);
    return status < 0 ? std::to_string(status) : std::string(buf);
}

}  // namespace

void SetSendSeriesIdleCallback(IdleCallback cb) {
    std::lock_guard<std::mutex> lock(g_idleMutex);
    g_idle = std::move(cb);
}

IdleCallback CurrentSendSeriesIdleCallback() {
    std::lock_guard<std::mutex> lock(g_idleMutex);
    return g_idle;
}

// ---- halves ---------------------------------------------------------------------------------

bool WriteFind(PDU_Service* assoc, TList* keys, const std::string& sopClass, QueryLevel level) {
    OwnedList identifier;
    bool built = BuildFromKeys(keys, level, &identifier.list, true);
    if (!assoc || !built) return false;
    return SendFindRequest(assoc, &identifier.list, sopClass);
}

int ReadFind(PDU_Service* assoc, TList* results, QueryLevel level) {
    if (!assoc) return -1;
    OwnedList identifier;
    int status = ReceiveFindResponse(assoc, &identifier.list);
    if (status != -1 && status != 0 && level != QueryLevel::None && results) {
        void* rec = NewQueryRecord(level);
        if (rec) {
            ReadQueryIdentifier(level, &identifier.list, rec);
            if (TList_Add(results, rec) < 0) ReleaseQueryRecord(rec, level);
        }
    }
    return status;
}

bool WriteMove(PDU_Service* assoc, TList* keys, const std::string& sopClass, QueryLevel level,
               const std::string& moveDestination) {
    OwnedList identifier;
    bool built = BuildFromKeys(keys, level, &identifier.list, false);
    if (!assoc || !built) return false;
    return SendMoveRequest(assoc, &identifier.list, sopClass, moveDestination);
}

int ReadMove(PDU_Service* assoc, int& remaining) {
    if (!assoc) return -1;
    OwnedList identifier;  // received and dropped
    return ReceiveMoveResponse(assoc, &identifier.list, &remaining);
}

bool WriteWorklistFind(PDU_Service* assoc, const TList* keys, const std::string& sopClass) {
    if (!assoc) return false;
    const TWorklistItem* k =
        keys && keys->Count > 0 ? static_cast<const TWorklistItem*>(keys->Items[0]) : nullptr;
    OwnedList identifier;
    if (!BuildWorklistIdentifier(k, &identifier.list)) return false;
    return SendFindRequest(assoc, &identifier.list, sopClass);
}

int ReadWorklistFind(PDU_Service* assoc, TList* results) {
    if (!assoc) return -1;
    OwnedList identifier;
    int status = ReceiveFindResponse(assoc, &identifier.list);
    if (status != -1 && status != 0 && results) {
        auto* rec = static_cast<TWorklistItem*>(NewAnswerRecord(RecordKind::Worklist));
        if (rec) {
            // A defined-length sequence is parsed in the encoding the association accepted.
            bool explicitVR = false;
            if (!assoc->AcceptedContexts.empty()) {
                const std::string* ts = assoc->GetTransferSyntax(assoc->AcceptedContexts.front()->PresentationContextID);
                explicitVR = ts && *ts != kImplicitVRLittleEndian;
            }
            ReadWorklistIdentifier(&identifier.list, rec, explicitVR);
            if (TList_Add(results, rec) < 0) ReleaseRecord(rec, RecordKind::Worklist);
        }
    }
    return status;
}

bool WriteStore(PDU_Service* assoc, TList* dataSet, const std::string& sopClass,
                const std::string& dataSetTransferSyntax, bool convert, bool mayConsume) {
    if (!assoc || !dataSet) return false;
    const StoreRoute route = ChooseStoreRoute(*assoc, dataSet, sopClass, dataSetTransferSyntax, convert);
    if (!route.refusal.empty()) {
        WriteLogLine("C-STORE not sent: " + route.refusal);
        return false;
    }
    if (!route.convert) {
        if (mayConsume) return SendStoreRequest(assoc, dataSet, sopClass, route.context);
        OwnedList copy;
        CopyTags(&copy.list, dataSet);
        return SendStoreRequest(assoc, &copy.list, sopClass, route.context);
    }
    OwnedList converted;
    if (!ConvertDataSet(&converted.list, dataSet, route.syntax.c_str(), dataSetTransferSyntax.c_str())) {
        WriteLogLine("Conversion from " + dataSetTransferSyntax + " to " + route.syntax + " failed");
        return false;
    }
    return SendStoreRequest(assoc, &converted.list, sopClass, route.context);
}

// ---- whole services ---------------------------------------------------------------------------

bool Echo(const std::string& host, const std::string& port, const std::string& callingAE,
          const std::string& calledAE) {
    OwnAssoc a;
    if (!a.Open(host, port, callingAE, calledAE, kVerificationSOPClass)) return false;
    if (!SendEchoRequest(a.pdu.get(), kVerificationSOPClass)) return false;
    return ReceiveEchoResponse(a.pdu.get());
}

bool Find(const std::string& host, const std::string& port, const std::string& callingAE,
          const std::string& calledAE, QueryLevel level, TList* list) {
    OwnAssoc a;
    // Refused: the key record stays in the list, still the caller's.
    if (!a.Open(host, port, callingAE, calledAE, kStudyRootFind)) return false;
    bool sent = WriteFind(a.pdu.get(), list, kStudyRootFind, level);
    // The key record is released whether or not the request left: its entry goes with it.
    TList_Clear(list);
    if (!sent) return false;
    int status;
    do {
        status = ReadFind(a.pdu.get(), list, level);
    } while (status == kPending || status == kPendingWarning);
    return status == 0;
}

bool Move(const std::string& host, const std::string& port, const std::string& callingAE,
          const std::string& calledAE, const std::string& moveDestination, QueryLevel level,
          TList* keys) {
    OwnAssoc a;
    if (!a.Open(host, port, callingAE, calledAE, kStudyRootMove)) return false;
    if (!WriteMove(a.pdu.get(), keys, kStudyRootMove, level, moveDestination)) return false;
    int status;
    int remaining = 0;
    do {
        status = ReadMove(a.pdu.get(), remaining);
    } while (status == kPending);
    return status == 0;
}

bool StoreFile(const std::string& host, const std::string& port, const std::string& callingAE,
               const std::string& calledAE, const std::string& fileName,
               const std::string& proposedTransferSyntax, bool convert) {
    OwnedList dataSet;
    std::string fileSyntax;
    if (!ReadFileWithSyntax(fileName, &dataSet.list, fileSyntax)) return false;
    std::string sopClass = TagText(&dataSet.list, 0x0008, 0x0016);
    if (sopClass.empty()) return false;
    if (!UidsFitRequest(sopClass, fileSyntax)) {
        WriteLogLine("StoreSCU: SOP Class UID or transfer syntax longer than a UID in " + fileName);
        return false;
    }
    OwnAssoc a;
    if (!OpenStoreAssoc(a.pdu.get(), host, port, callingAE, calledAE, sopClass, fileSyntax.c_str(),
                        proposedTransferSyntax.c_str(), convert)) {
        return false;
    }
    if (!WriteStore(a.pdu.get(), &dataSet.list, sopClass, fileSyntax, convert, true)) return false;
    return ReceiveStoreResponse(a.pdu.get()) == 0;
}

std::vector<std::string> SeriesFiles(const std::string& folderIn, const IdleCallback& idle,
                                     std::vector<std::string>* invalid) {
    namespace fs = std::filesystem;
    const std::string folder = FolderWithSlash(folderIn);
    std::vector<std::string> files;
    std::ifstream index(folder + "Image.dir", std::ios::binary);
    if (index) {
        std::string text((std::istreambuf_iterator<char>(index)), std::istreambuf_iterator<char>());
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find_first_of("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
            if (line.empty()) continue;
            std::string uid = Field(line, 2);
            if (IsSafeUid(uid)) {
                files.push_back(folder + uid + ".dcm");
            } else if (invalid) {
                invalid->push_back(line);
            }
        }
        return files;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec) && HasDicmPrefix(it->path())) files.push_back(it->path().string());
        if (idle) idle();
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool SendSeriesFolder(const std::string& host, const std::string& port,
                      const std::string& callingAE, const std::string& calledAE,
                      const std::string& folder, const std::string& proposedTransferSyntax,
                      bool convert, const IdleCallback& idle) {
    std::vector<std::string> invalid;
    std::vector<std::string> files = SeriesFiles(folder, idle, &invalid);
    for (const auto& line : invalid) {
        WriteLogLine("SendSeries: refused Image.dir line without a valid SOP Instance UID: " + line);
    }
    if (files.empty()) return false;
    bool allStored = invalid.empty();

    std::unique_ptr<OwnAssoc> assoc;
    std::string assocClass, assocSyntax;  // what the open association was negotiated for
    bool assocRefused = false;
    // A file read into its data set (read: whether that worked).
    struct Prepared {
        OwnedList dataSet;
        std::string syntax;
        bool read = false;
    };
    auto prepare = [](const std::string& file) {
        auto p = std::make_unique<Prepared>();
        p->read = ReadFileWithSyntax(file, &p->dataSet.list, p->syntax);
        return p;
    };
    std::unique_ptr<Prepared> ahead;  // the next file, read while the receiver stored the last
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const std::unique_ptr<Prepared> prepared = ahead ? std::move(ahead) : prepare(file);
        OwnedList& dataSet = prepared->dataSet;
        const std::string& fileSyntax = prepared->syntax;
        if (!prepared->read) {
            WriteLogLine("SendSeries: cannot read " + file);
            allStored = false;
            continue;
        }
        std::string sopClass = TagText(&dataSet.list, 0x0008, 0x0016);
        if (sopClass.empty()) {
            WriteLogLine("SendSeries: no SOP Class UID in " + file);
            allStored = false;
            continue;
        }
        if (!UidsFitRequest(sopClass, fileSyntax)) {
            WriteLogLine("SendSeries: SOP Class UID or transfer syntax longer than a UID in " + file);
            allStored = false;
            continue;
        }
        // One association serves the series while the class stays the same and the object can
        // go on it: an accepted context carries its syntax, or it may be converted. Another
        // class gets an association of its own, and so does an object in a syntax that none of
        // the accepted contexts carries and that may not be converted (sent in the accepted
        // encoding it would arrive damaged: compressed pixel data in an uncompressed encoding).
        const bool reuse =
            assoc && !assocRefused && sopClass == assocClass &&
            ChooseStoreRoute(*assoc->pdu, &dataSet.list, sopClass, fileSyntax, convert).refusal.empty();
        // An association asked for this very class and syntax is not asked for again: what it
        // refused, a new one would refuse too.
        const bool sameRequest = assoc && sopClass == assocClass && fileSyntax == assocSyntax;
        if (!reuse && !sameRequest) {
            assoc = std::make_unique<OwnAssoc>();
            assocClass = sopClass;
            assocSyntax = fileSyntax;
            assocRefused = !OpenStoreAssoc(assoc->pdu.get(), host, port, callingAE, calledAE,
                                           sopClass, fileSyntax.c_str(),
                                           proposedTransferSyntax.c_str(), convert);
        }
        if (assocRefused) {
            WriteLogLine("SendSeries: association for " + sopClass + " refused; not sent: " + file);
            allStored = false;
            continue;
        }
        if (!WriteStore(assoc->pdu.get(), &dataSet.list, sopClass, fileSyntax, convert, true)) {
            WriteLogLine("SendSeries: cannot send " + file);
            allStored = false;
            // The association may be gone; the next object asks for a new one.
            if (!assoc->pdu->Connected()) assoc.reset();
            continue;
        }
        // The next file is read while the receiver stores this one and answers: the sender
        // would only wait meanwhile. What the reading finds is told in its own turn.
        if (i + 1 < files.size()) ahead = prepare(files[i + 1]);
        int status = ReceiveStoreResponse(assoc->pdu.get());
        if (status != 0) {
            WriteLogLine("SendSeries: store of " + file + " answered " + StatusText(status));
            allStored = false;
            if (!assoc->pdu->Connected()) assoc.reset();
        }
    }
    return allStored;
}

}  // namespace varkon::zondra
