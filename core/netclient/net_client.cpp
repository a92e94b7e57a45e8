/*
 * Runs the workstation's DICOM queries and single-image prints over an association made per
 * request, with everything blocking on the calling thread. A Find method goes through BeginQuery,
 * Open, the write of a key record, the reading of answers, Close and the clearing of the answer
 * list, in that order. Each answer is copied from the library's record into the program's own
 * type, trimmed, converted for display and put into the caller's list through FillOpenSlot. Host,
 * Port and the AE titles must be set beforehand, and the counters, LastFault and Success are
 * overwritten from request to request, so one object serves one request at a time. PrintImage
 * hands the whole exchange to PrintSCU instead, and QuerySeriesOfStudy repeats the series query
 * without touching a TdcmNetClass object.
 */
#include "core/netclient/net_client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "index/dates.h"
#include "core/helpers/files.h"
#include "index/text_numbers.h"
#include "index/index_files.h"
#include "core/localdb/local_search.h"
#include "zondra/zlist.h"

namespace varkon::core {

namespace {

// The two DICOM statuses that say an answer is attached and more may follow. Any other value,
// success or failure, is the final response and ends a reading loop.
constexpr int32_t kPending = 0xFF00;
// Pending as well, but the peer did not support one or more optional keys. The answer still counts
// like any other.
constexpr int32_t kPendingWarning = 0xFF01;

bool IsPending(int32_t status) { return status == kPending || status == kPendingWarning; }

// Changes ASCII letters only, so the bytes of multi-byte characters pass through untouched and the
// result does not depend on the locale.
std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// The mask keeps the low 16 bits, the width of a DICOM status: 0 gives "0000", and a status of -1
// gives "FFFF" rather than eight digits.
std::string Hex4(int32_t status) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(status) & 0xFFFFu);
    return buf;
}

// The local flags by study UID (upper case), read once per query instead of once per answer:
// a workstation with many local studies would otherwise compare every answer with every flag.
enum : uint8_t { kFlagLocked = 1, kFlagRead = 2, kFlagLocal = 4 };
// Turns texts such as "1.2.3:Read" into a map entry "1.2.3" with the read bit. Bits are combined
// with OR, so a UID listed twice, once locked and once read, ends up with both. A text without a
// colon or with an unknown word leaves no entry.
std::unordered_map<std::string, uint8_t> FlagsByUid(const TextList& flags) {
    std::unordered_map<std::string, uint8_t> byUid;
    byUid.reserve(flags.size());
    for (const auto& f : flags) {
        // The last colon is the separator, so whatever stands before it is taken whole as the UID.
        const size_t colon = f.rfind(':');
        if (colon == std::string::npos) continue;
        const std::string word = Upper(f.substr(colon + 1));
        const uint8_t bit = word == "LOCKED" ? kFlagLocked : word == "READ" ? kFlagRead : word == "LOCAL" ? kFlagLocal : 0;
        if (bit) byUid[Upper(f.substr(0, colon))] |= bit;
    }
    return byUid;
}

// Splits a multi-valued DICOM text at its backslashes: CT\MR gives "CT" and "MR". The result is
// never empty, because an empty text gives one empty part and a trailing backslash adds one.
// Callers have to skip empty parts themselves.
TextList SplitModalities(const std::string& text) {
    TextList parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find('\\', start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// Worklist answers keep the blank that pads a value to even length; the studies shown do not.
void TrimWorklistItem(WorklistItem& w) {
    for (std::string* t : {&w.PatientName, &w.PatientID, &w.PatientBirthDate, &w.PatientSex, &w.AccessionNumber,
                           &w.RequestingPhysician, &w.StudyInstanceUID, &w.SPSStartTime, &w.SPSStartDate,
                           &w.Modality, &w.SPSDescription, &w.RequestedProcedureID}) {
        while (!t->empty() && (t->back() == ' ' || t->back() == '\0')) t->pop_back();
    }
}

// Strips from the end only, and repeatedly, so blanks and zero bytes in any mixture go while
// leading and inner blanks stay. A text of nothing but padding becomes empty, which the later
// empty() tests rely on.
void TrimText(std::string& t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
}

// Answers keep the blank or zero byte that pads a value to even length; the records do not.
void TrimRecord(TStudyInfo& s) {
    // The texts under Own are separate copies and carry padding of their own, so they are listed
    // beside the plain fields. A text field added to the record has to be added here too, or its
    // padding reaches comparisons and the display.
    for (std::string* t : {&s.PatientName, &s.PatientID, &s.PatientAge, &s.PatientSex, &s.PatientBirthDate,
                           &s.StudyDate, &s.StudyTime, &s.StudyID, &s.StudyDescription, &s.StudyInstanceUID,
                           &s.InstitutionName, &s.ReferringPhysicianName, &s.ModalitiesInStudy, &s.AccessionNumber,
                           &s.NumberOfStudyRelatedInstances, &s.Own.PatientName, &s.Own.PatientID,
                           &s.Own.StudyDescription, &s.Own.ReferringPhysicianName, &s.Own.AccessionNumber})
        TrimText(*t);
}
void TrimRecord(TSeriesInfo& s) {
    for (std::string* t : {&s.SeriesDate, &s.SeriesTime, &s.SeriesDescription, &s.BodyPartExamined,
                           &s.SeriesInstanceUID, &s.SeriesNumber, &s.Modality, &s.StudyInstanceUID, &s.ProtocolName,
                           &s.PatientPosition, &s.Own.SeriesDescription, &s.Own.ProtocolName})
        TrimText(*t);
}
void TrimRecord(TImageInfo& s) {
    for (std::string* t : {&s.ContentDate, &s.ContentTime, &s.InstanceNumber, &s.AcquisitionDate, &s.AcquisitionTime,
                           &s.AcquisitionNumber, &s.SOPInstanceUID, &s.SOPClassUID, &s.SeriesNumber,
                           &s.SeriesInstanceUID, &s.StudyInstanceUID, &s.SliceLocation, &s.ImageType,
                           &s.NumberOfFrames})
        TrimText(*t);
}

// Owns a TList for the span of a query.
struct ListHolder {
    TList* list = TList_New();
    // Frees the list on every way out of a scope. The query methods pass the answer list to
    // ClearQuery or ClearWL first, since the list is gone after this.
    ~ListHolder() { TList_Free(list); }
    ListHolder() = default;
    // A copy would hold the same pointer and free the list a second time.
    ListHolder(const ListHolder&) = delete;
    ListHolder& operator=(const ListHolder&) = delete;
};

// Reads the answers of a C-FIND while they are pending and hands each answer's record to each().
// True when an answer came, or when the last status is success: a query that matches nothing is
// a success with no results.
template <typename Rec, typename Each>
bool ReadFindAnswers(TdcmNetClass& c, void* assoc, TList* list, const char* level, Each each) {
    bool result = false;
    int32_t status = kPending;
    // The list keeps growing while answers are read, so the n-th pending response belongs to item
    // n-1. This index follows along instead of searching the list.
    int taken = 0;
    while (IsPending(status)) {
        status = c.ReadFindRSP(assoc, list, level);
        if (LogLevel > 2) c.Log("STATUS: $" + Hex4(status));
        // The final response is counted too, which is why BeginQuery starts at -1: three answers
        // and a closing success make four steps, from -1 to 3.
        ++c.ResponseCount;
        if (!IsPending(status)) break;
        result = true;
        // The index advances even when the item is null, which keeps it in step with the
        // responses. The record belongs to the list, so the callback has to copy what it wants to
        // keep.
        if (auto* rec = static_cast<Rec*>(TList_Get(list, taken++))) each(*rec);
    }
    return result || status == 0;
}

}  // namespace

TextList LocalFlagList(const std::vector<std::string>& lines) {
    TextList flags;
    flags.reserve(lines.size());
    for (const auto& line : lines) {
        // Without a comma find gives npos, and the whole line is taken as the UID.
        const std::string uid = line.substr(0, line.find(','));
        std::string word = "local";
        if (LineHasFlag(line, kLockedFlag)) word = "locked";
        // Tested after the locked flag so that it replaces that word. Only one word leaves here
        // per line, so FlagsByUid sees such a study as read and local, not as locked.
        if (LineHasFlag(line, kReadFlag)) word = "Read";
        flags.push_back(uid + ":" + word);
    }
    // Case is ignored in the flag word as well: "1.2:local" sorts before "1.2:Read", where a plain
    // byte comparison would put the capital R first. The cast to unsigned char is needed because
    // std::tolower is undefined for negative char values.
    std::stable_sort(flags.begin(), flags.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    });
    return flags;
}

TdcmNetClass::TdcmNetClass() { LoadDicomLibrary(kZondraLibrary); }

void TdcmNetClass::SetCallingAET(const std::string& aet) { CallingAET = PadAETitle(aet); }
void TdcmNetClass::SetCalledAET(const std::string& aet) { CalledAET = PadAETitle(aet); }

void TdcmNetClass::Log(const std::string& msg) {
    if (LogView) LogView->AddLine(MessageLine(std::to_string(JobID), msg), MessageColour("", msg));
}

void TdcmNetClass::LogBanner(const std::string& msg) { WriteBanner(LogView, std::to_string(JobID), msg); }

// Resets what the request reports and must come before Open, whose refusal line would otherwise
// precede the opening banner. ResponseCount stays -1 when no response is read, which tells a
// refused association from a query that ended with 0 answers.
void TdcmNetClass::BeginQuery(const std::string& banner) {
    ResponseCount = -1;
    JobKind = 6;
    StartTime = LogDateTime();
    if (LogNetwork && SetLOG) SetLOG((ProgramFolder() + "Communication.log").c_str(), LogLevel.load());
    LogBanner(banner);
}

namespace {
// The association object comes from the network library loaded at run time; the cause is a plain
// member read through the class's own inline accessor.
zondra::AssocFault FaultOf(const void* assoc) { return static_cast<const zondra::PDU_Service*>(assoc)->Fault(); }
}  // namespace

// Gives an association object the caller must pass to Close, or nullptr when nothing was opened.
// In the second case the object has already been released here, and the caller still calls Close
// with nullptr to finish the request.
void* TdcmNetClass::Open(const char* abstractSyntax, const char* transferSyntax, bool logOpened,
                         const std::string& refusedLine) {
    // Set before anything can fail, so that a missing library function or a null object reports
    // Other and not the cause of an earlier request.
    LastFault = zondra::AssocFault::Other;
    if (!NewPDU || !OpenAssoc) {
        if (LogLevel > 0) Log(refusedLine);
        return nullptr;
    }
    void* assoc = NewPDU();
    if (assoc && OpenAssoc(assoc, Host.c_str(), Port.c_str(), CallingAET.c_str(), CalledAET.c_str(),
                           abstractSyntax, transferSyntax)) {
        LastFault = zondra::AssocFault::None;
        if (logOpened) Log("c-Find association with " + CalledAET + " opened");
        return assoc;
    }
    if (LogLevel > 0) Log(refusedLine);
    // The association object is the network library's own; its cause is read before it goes.
    if (assoc) LastFault = FaultOf(assoc);
    if (assoc) {
        CloseAssoc(assoc);
        DeletePDU(assoc);
    }
    return nullptr;
}

// Ends a request whether or not an association was opened: with nullptr it skips the release but
// still writes the closing banner and sets Success and ResultCount. ResultCount takes the number
// of answers received, including those a filter dropped, so it can exceed the number of entries
// listed.
void TdcmNetClass::Close(void* assoc, bool result) {
    if (assoc) {
        CloseAssoc(assoc);
        DeletePDU(assoc);
        if (LogLevel == 2) Log("c-Find association with " + CalledAET + " closed");
    }
    LogBanner(result ? "Closed.\rTask processed successfully" : "Closed.\rTask processed with errors");
    Success = result;
    ResultCount = ResponseCount;
}

bool TdcmNetClass::FindStudies(const TStudyInfo& keys, TarrStudyInfo& results, const TextList& localFlags) {
    BeginQuery("C-Find request on STUDY level with " + CalledAET + " initiated.");
    EnsureOpenSlot(results);
    bool result = false;
    void* assoc = Open(kStudyRootFind, "", LogLevel > 1, "c-Find association with " + CalledAET + " rejected");
    // Declared outside the block because the answers must last until ClearQuery, which runs after
    // Close.
    ListHolder res;
    if (assoc) {
        ListHolder keyList;
        TList_Add(keyList.list, NewDllStudyKey(keys));
        if (WriteFindRQ(assoc, keyList.list, kStudyRootFind, "STUDY")) {
            if (LogLevel > 1) Log("c-Find request processed");
            const auto flags = FlagsByUid(localFlags);
            // The callback works through one answer at a time, and the order matters: trim, filter
            // on the peer's own text, convert for display, then mark and store. A return inside it
            // drops that answer only; reading goes on.
            result = ReadFindAnswers<StudyInfo>(*this, assoc, res.list, "STUDY", [&](StudyInfo& rec) {
                TStudyInfo s;
                FromDllStudy(rec, s);
                TrimRecord(s);
                if (!ModalityFilter.empty()) {
                    const TextList parts = SplitModalities(s.ModalitiesInStudy);
                    bool keep = std::any_of(parts.begin(), parts.end(), [&](const std::string& p) {
                        // Each modality of the study is looked up as a piece of the filter text.
                        // With the filter CT\MR, a study of MR\SR is kept for its MR and one of SR
                        // alone is dropped. The empty test is needed because find gives 0 for an
                        // empty text, which would let a study without modalities through.
                        return !p.empty() && ModalityFilter.find(p) != std::string::npos;
                    });
                    if (!keep) return;
                }
                // Asked before the name and dates are converted, so the function sees them as the
                // peer sent them, less the padding.
                if (KeepStudy && !KeepStudy(s)) return;
                // Kept for the log line below: by then the name has been reformatted and s has
                // been moved from.
                const std::string rawName = s.PatientName;
                s.PatientName = FormatPersonName(s.PatientName);
                s.PatientBirthDate = ConvertDate(s.PatientBirthDate, 2);
                s.StudyDate = ConvertDate(s.StudyDate, 2);
                s.InstitutionName.clear();
                s.Source = SourceName;
                s.RemoteAET = CalledAET;
                s.RemoteHost = Host;
                s.RemotePort = Port;
                s.Selection = kSelectNone;
                s.Local = s.Locked = false;
                if (!flags.empty()) {
                    // The map's keys are upper case, so the UID must be put in the same form.
                    // Locked and read each imply local, because a flag can only come from a study
                    // in the local index.
                    const auto f = flags.find(Upper(s.StudyInstanceUID));
                    const uint8_t bits = f == flags.end() ? 0 : f->second;
                    if (bits & kFlagLocked) s.Locked = s.Local = true;
                    if (bits & kFlagRead) s.Read = s.Local = true;
                    if (bits & kFlagLocal) s.Local = true;
                }
                size_t at = FillOpenSlot(results, std::move(s));
                if (LogLevel > 2) Log("Result " + std::to_string(at) + " :" + rawName);
            });
        } else if (LogLevel > 0) {
            Log("c-Find request rejected");
        }
    }
    Close(assoc, result);
    if (ClearQuery) ClearQuery(res.list, "STUDY");
    return result;
}

bool TdcmNetClass::FindSeries(const TSeriesInfo& keys, TStudyInfo& study) {
    BeginQuery("C-Find request on SERIES level with " + CalledAET + " initiated.");
    // Drops the series of an earlier query before the association is tried, so a refused or failed
    // query leaves one blank entry and not old results.
    study.Series.assign(1, TSeriesInfo{});
    bool result = false;
    void* assoc = Open(kStudyRootFind, "", LogLevel == 2, "c-Find association with " + CalledAET + " rejected");
    ListHolder res;
    if (assoc) {
        ListHolder keyList;
        TList_Add(keyList.list, NewDllSeries(keys));
        if (WriteFindRQ(assoc, keyList.list, kStudyRootFind, "SERIES")) {
            Log("c-Find request processed");
            result = ReadFindAnswers<SeriesInfo>(*this, assoc, res.list, "SERIES", [&](SeriesInfo& rec) {
                TSeriesInfo se;
                FromDllSeries(rec, se);
                TrimRecord(se);
                se.SeriesDate = ConvertDate(se.SeriesDate, 2);
                // A series is compared by its whole Modality text, without the splitting that
                // studies need. With a filter set, a series that names no modality is left out.
                if (ModalityFilter.empty() || (!se.Modality.empty() && ModalityFilter.find(se.Modality) != std::string::npos))
                    FillOpenSlot(study.Series, std::move(se));
            });
        } else if (LogLevel > 0) {
            Log("c-Find request rejected");
        }
    }
    Close(assoc, result);
    if (ClearQuery) ClearQuery(res.list, "SERIES");
    return result;
}

bool TdcmNetClass::FindImages(const TImageInfo& keys, TSeriesInfo& series) {
    BeginQuery("C-Find request on IMAGE level with " + CalledAET + " initiated.");
    series.Images.assign(1, TImageInfo{});
    bool result = false;
    void* assoc = Open(kStudyRootFind, nullptr, LogLevel > 1, "c-Find association with " + CalledAET + " rejected");
    ListHolder res;
    if (assoc) {
        TImageInfo k;
        // Only the two UIDs go into the request. Other fields the caller filled in keys have no
        // effect on what is found.
        k.SeriesInstanceUID = keys.SeriesInstanceUID;
        k.StudyInstanceUID = keys.StudyInstanceUID;
        ListHolder keyList;
        TList_Add(keyList.list, NewDllImage(k));
        if (WriteFindRQ(assoc, keyList.list, kStudyRootFind, "IMAGE")) {
            if (LogLevel == 2) Log("c-Find request processed");
            result = ReadFindAnswers<ImageInfo>(*this, assoc, res.list, "IMAGE", [&](ImageInfo& rec) {
                TImageInfo im;
                FromDllImage(rec, im);
                TrimRecord(im);
                im.ContentDate = ConvertDate(im.ContentDate, 2);
                im.AcquisitionDate = ConvertDate(im.AcquisitionDate, 2);
                FillOpenSlot(series.Images, std::move(im));
            });
        } else if (LogLevel > 0) {
            Log("c-Find request rejected");
        }
    }
    Close(assoc, result);
    if (ClearQuery) ClearQuery(res.list, "IMAGE");
    return result;
}

// Lists worklist answers as studies. It has a loop of its own because all responses are read first
// and the records converted afterwards. ModalityFilter, KeepStudy and the local flags are not
// applied here.
bool TdcmNetClass::FindWorklist(const WorklistItem& keys, TarrStudyInfo& results) {
    BeginQuery("worklist C-Find with " + CalledAET + " initiated.");
    EnsureOpenSlot(results);
    bool result = false;
    void* assoc = Open(kWorklistFind, "", LogLevel == 2, "worklist c-Find association request rejected");
    ListHolder res;
    if (assoc) {
        TWorklistItem* key = NewDllWorklistItem(keys);
        ListHolder keyList;
        TList_Add(keyList.list, key);
        const bool sent = WriteWLFindRQ(assoc, keyList.list, kWorklistFind);
        // Released as soon as the request is written, whether or not that succeeded. keyList still
        // holds the pointer, so no item may be read from it after this line.
        ZRecord_Free(key, ZONDRA_WORKLISTITEM_FIELDS);
        if (sent) {
            if (LogLevel == 2) Log("c-Find request processed");
            int32_t status = kPending;
            while (IsPending(status)) {
                status = ReadWLFindRSP(assoc, res.list);
                if (LogLevel > 2) Log("STATUS: $" + Hex4(status));
            }
            // Stricter than ReadFindAnswers: answers followed by a failure status give false here.
            // The answers received until then are still added to results below.
            result = status == 0;
            for (int i = 0; i < TList_Count(res.list); ++i) {
                auto* rec = static_cast<TWorklistItem*>(TList_Get(res.list, i));
                if (!rec) continue;
                WorklistItem w;
                FromDllWorklistItem(*rec, w);
                TrimWorklistItem(w);
                TStudyInfo s;
                s.PatientName = FormatPersonName(w.PatientName);
                s.PatientID = w.PatientID;
                s.PatientSex = w.PatientSex;
                s.PatientBirthDate = ConvertDate(w.PatientBirthDate, 2);
                // A worklist entry describes a planned examination, so the scheduled start date
                // and time stand in for the study's, and below the requested procedure's ID for
                // the study ID.
                s.StudyDate = ConvertDate(w.SPSStartDate, 2);
                s.StudyTime = w.SPSStartTime;
                s.StudyDescription = w.SPSDescription;
                s.StudyInstanceUID = w.StudyInstanceUID;
                s.ReferringPhysicianName = w.RequestingPhysician;
                s.ModalitiesInStudy = w.Modality;
                s.AccessionNumber = w.AccessionNumber;
                s.StudyID = w.RequestedProcedureID;
                // The field numbers of the library's worklist record.
                auto own = [&w](size_t field) {
                    // TrimWorklistItem does not reach the Utf8 texts, so each is copied and
                    // trimmed here.
                    std::string t = w.Utf8[field];
                    TrimText(t);
                    return t;
                };
                // The values are assigned by position, so their order has to follow the members of
                // Own.
                s.Own = {own(0), own(1), own(17), own(5), own(4)};
                FillOpenSlot(results, std::move(s));
            }
        } else if (LogLevel > 0) {
            Log("c-Find request rejected");
        }
    }
    Close(assoc, result);
    if (ClearWL) ClearWL(res.list);
    // Nothing in this method raises ResponseCount, so after a worklist query ResultCount is -1
    // whatever was found. The list itself and the return value tell the outcome.
    ResultCount = -1;
    return result;
}

namespace {

// The film session and film box a print sends for the print manager's settings.
struct FilmSettings {
    // Holds the upper-case border density that box points to, so "Black" goes out as "BLACK". It
    // has to live as long as box does.
    std::string border;
    FilmSessioncfg session{"1", "MED", "BLUE FILM", "PROCESSOR"};
    FilmBoxcfg box{};
    // box stores bare pointers into config's strings and into border. The config passed in must
    // therefore outlive this object and stay unchanged while it is used.
    explicit FilmSettings(const TPrintConfig& config) : border(Upper(config.BorderDensity)) {
        // The print manager's record has the magnification before the film size; the film box
        // the other way round.
        box = {config.ImageDisplayFormat.c_str(), config.FilmOrientation.c_str(), config.FilmSizeID.c_str(),
               config.MagnificationType.c_str(), border.c_str(), "", "", ""};
    }
    // A copied box would still point into the first object's border and dangle once that object is
    // gone.
    FilmSettings(const FilmSettings&) = delete;
};

}  // namespace

zondra::FilmSettingsAnswer AskPrinterAboutFilm(const std::string& host, const std::string& port,
                                               const std::string& callingAET, const std::string& calledAET,
                                               const TPrintConfig& config) {
    const FilmSettings film(config);
    return zondra::AskPrinterAboutFilm(host, port, callingAET, calledAET, &film.session, &film.box);
}

// Success here is only what PrintSCU returns; when the library does not offer that function, the
// print counts as failed and is logged so. The counts are set to 1 in either case, so Success or
// the return value must be used to tell the outcome.
bool TdcmNetClass::PrintImage(const std::string& fileName, const TPrintConfig& config, bool deleteAfter) {
    if (LogNetwork && SetLOG) SetLOG((ProgramFolder() + "Communication.log").c_str(), LogLevel.load());
    LogBanner("DICOM Print request to " + CalledAET + " initiated.");
    StartTime = LogDateTime();
    JobKind = 2;
    const FilmSettings film(config);
    if (LogLevel == 2) Log("creating session and filmbox");
    const bool result = PrintSCU && PrintSCU(fileName.c_str(), Host.c_str(), Port.c_str(), CallingAET.c_str(),
                                             CalledAET.c_str(), &film.session, &film.box);
    if (!result) {
        if (LogLevel > 0) Log("Error: DICOM print association failed");
    } else {
        if (LogLevel == 2) Log("DICOM print association successful");
        // The file goes only after a successful print, so a failed one can be sent again. With the
        // error code overload a file that cannot be removed does not throw, and the print still
        // counts as successful.
        if (deleteAfter) {
            std::error_code ec;
            std::filesystem::remove(fileName, ec);
        }
    }
    Success = result;
    LogBanner(result ? "Closed.\rTask processed successfully" : "Closed.\rTask processed with errors");
    ResponseCount = 1;
    ResultCount = 1;
    return result;
}

// Uses only its arguments, so the caller supplies the library binding and no counter, log or
// LastFault of a TdcmNetClass changes. The reading loop matches ReadFindAnswers apart from that,
// and the clean-up at the end runs for a refused association too.
bool QuerySeriesOfStudy(TdcmBaseClass& lib, const std::string& host, const std::string& port,
                        const std::string& callingAET, const std::string& calledAET,
                        const TSeriesInfo& keys, TStudyInfo& study) {
    study.Series.assign(1, TSeriesInfo{});
    // study.Series has already been reset, so even these early returns leave the caller with one
    // blank entry.
    if (!lib.NewPDU || !lib.OpenAssoc || !lib.WriteFindRQ || !lib.ReadFindRSP) return false;
    void* assoc = lib.NewPDU();
    if (!assoc) return false;
    bool result = false;
    ListHolder res;
    if (lib.OpenAssoc(assoc, host.c_str(), port.c_str(), callingAET.c_str(), calledAET.c_str(),
                      kStudyRootFind, "")) {
        ListHolder keyList;
        TList_Add(keyList.list, NewDllSeries(keys));
        if (lib.WriteFindRQ(assoc, keyList.list, kStudyRootFind, "SERIES")) {
            int32_t status = kPending;
            int taken = 0;
            while (IsPending(status)) {
                status = lib.ReadFindRSP(assoc, res.list, "SERIES");
                if (!IsPending(status)) break;
                result = true;
                auto* rec = static_cast<SeriesInfo*>(TList_Get(res.list, taken++));
                if (!rec) continue;
                TSeriesInfo se;
                FromDllSeries(*rec, se);
                TrimRecord(se);
                se.SeriesDate = ConvertDate(se.SeriesDate, 2);
                // Stands in for a missing UID so that no stored series has an empty one. Several
                // such series in one study share this text, so it does not identify a series.
                if (se.SeriesInstanceUID.empty()) se.SeriesInstanceUID = "666";
                if (se.SeriesNumber.empty()) se.SeriesNumber = "0";
                se.ProtocolName.clear();
                se.Own.ProtocolName.clear();
                se.PatientPosition.clear();
                FillOpenSlot(study.Series, std::move(se));
            }
            // Covers the query that matched nothing: no pending response came, and the first
            // status was already success.
            if (status == 0) result = true;
        }
    }
    lib.CloseAssoc(assoc);
    lib.DeletePDU(assoc);
    if (lib.ClearQuery) lib.ClearQuery(res.list, "SERIES");
    return result;
}

}  // namespace varkon::core
