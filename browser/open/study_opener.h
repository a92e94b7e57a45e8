#pragma once
// Opening the selected studies: local studies go straight to the viewer, remote ones are first
// fetched into the image box by a background retrieve job, files of a folder or medium are
// registered into the index first. Also the one completion handler of the workstation's
// network jobs (status line, job list, job history) and the switching of the tool buttons.
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/netjobs/net_job.h"
#include "core/records/study_records.h"

class QEventLoop;

namespace varkon::core {
class TdcmNetClass;
class TpacsDatabaseClass;
}

namespace varkon::browser {

class TStudyBrowserForm;

// Who asks for the open: the Viewer button (and every caller outside the form), or the
// export menu's mail entry, which prepares the viewer list and runs the mail form instead.
enum class TOpenSender { BitBtn1, Email };

// Retrieve modes of the local settings.
enum TRetrieveMode : int { kRetrieveThenShow = 1, kRetrieveAndShow = 2, kJustRetrieve = 3 };

// What a person is told who asks a job of an empty selection.
inline constexpr const char* kNothingSelected = "No study or series is selected.";
// Its line in the main window's hidden list of texts (StudyGrid), which a language file replaces.
inline constexpr size_t kNothingSelectedLine = 25;
// A study of the local list of which the index holds only part, with no node to fetch the rest
// from ("%s": the patients).
inline constexpr const char* kPartialStudy =
    "Only part of the study of %s is here: its retrieve was cut off. Search it on its node to fetch the rest.";
inline constexpr size_t kPartialStudyLine = 30;

// The status text of a finished job and its job-history row.
struct TJobReport {
    std::string Status;             // empty: the status line stays
    std::vector<std::string> Row;   // six cells; empty: no row
};
// The status line's texts of jobs as the program has them (English), in the order of the
// browser's hidden list StatusLines, which a language file translates: three lines (finished,
// failed, cut short) for a send, a move and a retrieve, with %1 the time, %2 the node and %3 a
// move's destination; then the lines below.
extern const char* const kJobStatusLines[];
extern const size_t kJobStatusLineCount;
enum TJobStatusLine {
    kSendingInProgress = 9,  // %1 the node
    kMovingInProgress,       // %1 the source, %2 the node
    kOneJobCutOff,
    kJobsCutOff,             // %1 the count
    kSendFailed,
    kSendFinished,
    kReadingEarlierTexts,  // %1 studies read, %2 of these many
    kEarlierTextsRead,     // %1 studies
};
// kind/aet/destination/success/total/done of a background job, time as "hh:mm:ss"; `lines` the
// status line's texts as kJobStatusLines orders them (8-bit; none: the English ones).
TJobReport BackgroundJobReport(int jobKind, const std::string& calledAET, const std::string& moveDestination,
                               bool success, int total, int done, const std::string& time,
                               const std::vector<std::string>& lines = {});
// A finished foreground query or print.
TJobReport ForegroundJobReport(int jobKind, const std::string& calledAET, bool success, int resultCount,
                               int responseCount, const std::string& time);

class TStudyOpener : public QObject {
    Q_OBJECT

public:
    explicit TStudyOpener(TStudyBrowserForm& form);
    ~TStudyOpener() override;

    // ---- state of the open (shared with the viewer through the window's viewer host)
    std::vector<std::string> SelectedStudyIndexes;
    // The files of the last registration of medium studies.
    std::vector<std::string> MediumFileList;

    // ---- hooks (tests and the later parts replace them)
    // Shows the viewer modally (ViewerShowModal, lite mode); default: a window-modal loop.
    std::function<void()> ShowViewerModal;
    // The mail form of the export menu; true when the mail was sent (false when the person
    // cancelled). Unset: nothing is sent.
    std::function<bool()> RunMailForm;
    // Whether a registered file of the medium is deleted after its registration (the import
    // dialog's "delete after import" with a decrypted medium).
    std::function<bool()> DeleteAfterRegistration;
    // Whether the files are decompressed when registered (the import dialog's box).
    std::function<bool()> DecompressOnRegistration;

    // The open operation.
    void BitBtn1Click(TOpenSender sender = TOpenSender::BitBtn1);
    // The mail form on the selection, then its folder removed and the selection cleared.
    void RunMailAndClear();
    // The retrieve job of the Viewer button over ViewerStudyList (started, in the job list).
    core::TdcmNetThrdPtr StartRetrieveJob(int mode);
    // Registers the files of the selected studies of the file-system tab; false when the
    // program's close cut it.
    bool RegisterSelectedFiles();
    // Registers one file into the browser's index (with the ID prefixes on the file-system tab).
    bool ReimportModifiedFile(const std::string& fileName, const std::string& unused = {});
    // The same for many files at once (see browser::ReimportModifiedFiles).
    size_t ReimportModifiedFiles(const std::vector<std::string>& files,
                                 const std::function<void(size_t index, bool registered)>& done = {});

    // The completion handlers.
    void BtnTransDisabledExit(core::TdcmNetThrdClass& job);
    void BtnTransDisabledExit(core::TdcmNetClass& client);

    // Tool column on and off (the tab change: tabs 0 and 1 on, tab 2 off).
    void EnableButtons();
    void DisableButtons();
    // The Viewer button's glyph and caption after the retrieve mode and the tab.
    void UpdateViewerButton();
    int RetrieveMode() const;
    // Follows the local settings' retrieve-mode buttons once that dialog exists.
    void WatchRetrieveMode();

    // The list's upkeep that the viewer and the actions call.
    void XPTreeUpdateLocalFlag();
    void XPTreeUpdateCheckState();
    void ClearSelection();
    // The studies list of the window (the search controller's).
    core::TarrStudyInfo& StudyList();

    // Fills SelectedStudyIndexes from the study list.
    void GetSelectedStudyIndexes();
    // One study listed by two nodes (or by a node and the index) and checked on both rows is
    // fetched and opened once: the other rows are unchecked. True when one was.
    bool DropSecondCopies();
    // Fills SelectedStudyIndexes and tells whether they hold anything to work on: a whole study,
    // or a study with at least one of its series checked. A study set to "some series" with none
    // of them checked is nothing. With tell, a person is told so (kNothingSelected).
    bool SelectionHasObjects(bool tell);
    // The selected studies of the image box tab whose series or image indexes are damaged: the
    // viewer would find no image of theirs. When there are any the person is told, as the local
    // search tells it, and true comes back (nothing is to be opened).
    bool TellDamagedIndexes();
    // The window's job list wait: true once the job left the list.
    bool WaitForJob(const std::string& key);
    // After a retrieve: waits until the store server has filed every object of the job's
    // studies that it received, or until nothing more was filed for FilingStall. Gives the
    // number still waiting.
    size_t WaitForFetchedStudies(const core::TdcmNetThrdClass& job);
    std::chrono::milliseconds FilingStall{30000};

private:
    // The browser's index with the ID prefixes of the file-system tab set; keepCompressed from the
    // import dialog's box. nullptr when there is none.
    core::TpacsDatabaseClass* RegistrationDatabase(bool& keepCompressed);
    void showViewer(bool forceModal);
    class Gauge;
    TStudyBrowserForm& f_;
    std::unique_ptr<Gauge> gauge_;
    QEventLoop* waitLoop_ = nullptr;
    QObject* watchedModes_ = nullptr;
    std::string waitKey_;
};

// Makes the window's opener and binds its buttons, the tab change, the double click and the
// viewer host's calls to it.
void AttachStudyOpener(TStudyBrowserForm& form);

}  // namespace varkon::browser
