#pragma once
// The synchronous DICOM client of the workstation: Study Root queries on study, series and
// image level, the modality worklist query and the print of one image. Every query opens an
// association object of its own, so that a query of the GUI thread and a job's series query on
// another thread never share one. A request runs on the caller's thread and blocks it.
#include <functional>
#include <string>

#include "core/binding/dcm_base.h"
#include "core/processlog/log_text.h"
#include "core/records/study_records.h"
#include "core/records/zondra_records.h"
#include "zondra/net/pdu_service.h"
#include "zondra/services/print.h"

namespace varkon::core {

// What the print manager fills.
struct TPrintConfig {
    std::string ImageDisplayFormat, FilmOrientation, MagnificationType, FilmSizeID, BorderDensity;
};

// What a printer says to a film of these settings, asked on an association of its own that
// creates the film session and box and deletes them again (nothing is printed).
zondra::FilmSettingsAnswer AskPrinterAboutFilm(const std::string& host, const std::string& port,
                                               const std::string& callingAET, const std::string& calledAET,
                                               const TPrintConfig& config);

inline constexpr const char* kStudyRootFind = "1.2.840.10008.5.1.4.1.2.2.1";
inline constexpr const char* kWorklistFind = "1.2.840.10008.5.1.4.31";

// The local flags of FindStudies from the lines of the study index: each study's UID with
// ":locked", ":Read" (read wins over locked) or ":local", sorted without regard to letter case.
TextList LocalFlagList(const std::vector<std::string>& studyIndexLines);

class TdcmNetClass : public TdcmBaseClass {
public:
    TdcmNetClass();

    std::string Port;
    std::string Host;
    std::string CallingAET;
    std::string CalledAET;
    std::string ModalityFilter;     // study query: keep studies with one of these modalities
    // Study query: an answer is listed only when this keeps it (the search's description filter,
    // matched on the answer's own text); none keeps every answer.
    std::function<bool(const TStudyInfo& answer)> KeepStudy;
    std::string SourceName;         // stored as Source of each study found
    bool LogNetwork = false;        // switch the library's communication log on per request
    bool Success = false;
    // Why the last request's association failed (None when it was accepted), for the person's
    // words: refused, an AE title unknown there, no answer in time, nothing listening.
    zondra::AssocFault LastFault = zondra::AssocFault::None;
    TLogView* LogView = nullptr;    // none: no lines
    int32_t JobID = 0;
    int32_t JobKind = 0;            // 0 after creation, 6 during a query, 2 after a print
    std::string StartTime;          // date and time the last request started
    int32_t ResultCount = 0;
    int32_t ResponseCount = -1;

    // Blank-padded and cut to exactly 16 characters.
    void SetCallingAET(const std::string& aet);
    void SetCalledAET(const std::string& aet);

    // LocalFlags: sorted texts "<Study UID>:locked", ":read" or ":local", compared without
    // regard to letter case. A query that matches nothing succeeds with no results.
    bool FindStudies(const TStudyInfo& keys, TarrStudyInfo& results, const TextList& localFlags);
    bool FindSeries(const TSeriesInfo& keys, TStudyInfo& study);
    bool FindImages(const TImageInfo& keys, TSeriesInfo& series);
    bool FindWorklist(const WorklistItem& keys, TarrStudyInfo& results);
    bool PrintImage(const std::string& fileName, const TPrintConfig& config, bool deleteAfter);

    void Log(const std::string& msg);
    void LogBanner(const std::string& msg);

private:
    // Opens a new association object; logs the opening lines. nullptr (and the refusal line)
    // when the peer did not accept.
    void* Open(const char* abstractSyntax, const char* transferSyntax, bool logOpened,
               const std::string& refusedLine);
    void Close(void* assoc, bool result);
    void BeginQuery(const std::string& banner);
};

// The series of a study, for the retrieve job on its own thread: no filter, no log. Fills
// study.Series in the open-slot manner. True when the query ran to its end (also with no
// match); false when the association or the request failed.
bool QuerySeriesOfStudy(TdcmBaseClass& lib, const std::string& host, const std::string& port,
                        const std::string& callingAET, const std::string& calledAET,
                        const TSeriesInfo& keys, TStudyInfo& study);

}  // namespace varkon::core
