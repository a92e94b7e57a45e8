#pragma once
// The database regenerator: the local index rebuilt from the stored image files. The database
// and image folders move aside as backups and are made anew; every backed-up object is then
// registered directly or sent to the workstation's own store server, checked, and the image
// backup deleted when every object arrived. An abort (and a start that finds nothing to do)
// puts both folders back.
#include <QDialog>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class QProgressBar;
class QPushButton;
class QRadioButton;

namespace varkon::browser {

class TDbRegenerator {
public:
    std::string DatabaseFolder, ImageBoxFolder;  // with "/"
    // ---- what the caller provides
    std::function<bool(const std::string& file)> Register;               // ReimportModifiedFile
    std::function<void(const std::string& studyUid, const std::string& imageFolder)> SendStudy;  // waits
    std::function<void(const std::string& line)> LogLine;                // the process log's lines
    std::function<void(const std::string& text)> Inform;
    std::function<void(int maximum)> GaugeMaximum;
    std::function<void(int position)> GaugePosition;
    std::function<void()> ProcessMessages;
    std::function<void(bool start, bool cancel)> Buttons;
    std::function<void()> CloseDialog;
    // The workstation's store server receives into the image box and files into the index: its
    // filing is paused before the folders move and resumed once they are in place (for the
    // resend, before the first send; wait: until it takes connections). The server keeps its port
    // and answers senders meanwhile; what it receives stays in the image box root, which never
    // moves, and is filed when the pause ends. False from PauseFiling (with the reason): the
    // server may still file.
    std::function<bool(std::string* why)> PauseFiling;
    std::function<void(bool wait)> ResumeFiling;
    std::string TextFinished = "Regeneration finished.";
    std::string TextAborted = "Regeneration aborted.";
    std::string TextFailed = "Regeneration failed, see process log for more information";
    // %s: the folder whose disc is full.
    std::string TextNoSpace =
        "Regeneration stopped: the disc of %s is full. The database and the image box are as they were; make room, "
        "then start the regeneration again.";
    // %s: the backup folder; %d: how many of its files differ from the image box's.
    std::string TextBackupDiffers =
        "The backup folder %s holds %d files of an earlier regeneration that differ from the image box's files of the "
        "same name (see Process Logs). Move them out of %s or delete them, then start the regeneration again.";
    // The store server's filing cannot be paused: nothing was moved.
    std::string TextNotPaused =
        "The regeneration was not started: the store server cannot pause its filing (see Process Logs), and stopping "
        "it would leave the store port to other programs. Restart the store server, then start the regeneration "
        "again.";
    // %s: the backup folder, left in part.
    std::string TextNotAllReimported =
        "Not all files could be reimported. See Process Logs for more information. The backup folder %s was not "
        "deleted completely.";

    // How the store server takes a stored object, which the regeneration follows: filed and
    // listed; an image without pixel data kept where it lies, unfiled and named in the database
    // folder's unfiled list; an object the index leaves out by design (presentation states,
    // waveforms, doses) kept in its series folder without a line; a file the server cannot file
    // (cut, no DICOM, UIDs that cannot name a folder) kept where it lies.
    enum class Filing { Listed, Unfiled, Unlisted, LeftAsIs };
    struct Classified {
        Filing filing = Filing::Listed;
        std::string place;  // Unlisted: where below the image box it is kept (study/series/sop.dcm)
        std::string what;   // what it is, for the process log
        // Its own place below the image box (study/series/sop.dcm) and patient ID, when read:
        // an object found elsewhere (another patient's object put into a series folder) is said,
        // and filed at its own place.
        std::string own, patientId;
    };
    // Default: ClassifyStoredObject.
    std::function<Classified(const std::string& file)> Classify;
    static Classified ClassifyStoredObject(const std::string& file);

    bool Abort = false;  // set by "Cancel" while the work processes messages
    // True once the program's close came: the run stops where it is and leaves the backups as a
    // kill would (the next start offers to finish it), instead of working on without windows.
    std::function<bool()> CutByClose;
    // The run has ended, before its outcome is told: a close while the person reads it finds the
    // run ended. A run the close cut tells nothing.
    std::function<void()> Ended;
    // Cut: stopped by the program's close, the backups left for the next start.
    enum class Outcome { Finished, Incomplete, Aborted, Failed, Cut };

    // The image box's backup folder (a regeneration's, with "/"), and how many files lie below
    // a folder (0 when it is missing): what a regeneration cut off left there is shown nowhere.
    static std::string BackupOf(const std::string& imageBoxFolder);
    static size_t FilesBelow(const std::string& folder);
    // The objects below a regeneration's image backup that the index in `databaseFolder` does not
    // list: what the study list lacks after a regeneration was cut off.
    static size_t UnlistedBelow(const std::string& backupFolder, const std::string& databaseFolder);
    std::string DatabaseBackup() const;
    std::string ImageBackup() const;
    // The regeneration; resend: through the store server instead of direct registration.
    Outcome Run(bool resend);
    void ResetAfterFailure();
    void Cancel();

private:
    void Log(const std::string& text);
    void Tell(const std::string& text);
    void RestoreBackups(bool databaseMoved);
    bool PauseServer(std::string* why);
    void ResumeServer(bool wait);
    bool serverPaused_ = false;  // paused by this run, to be resumed
    // The image box's content to the backup, and back (see the .cpp).
    bool MoveBoxAside();
    void PutBoxBack();
    void KeepReceivedMeanwhile();
    Outcome Finish(size_t items);
    Outcome Aborted(size_t done, size_t total, bool databaseMoved);
    Outcome CutOff(size_t done, size_t total);
    bool FinishLeftovers();
    // Other: a different object, or a backup file that is no whole object itself.
    enum class BoxCopy { Cut, Whole, Other };
    static BoxCopy CompareWithBoxCopy(const std::string& backupFile, const std::string& boxFile);
    // The folder (of the database and the image box) whose disc has no room left; empty when
    // both have room.
    std::string FullFolder() const;
    Outcome StoppedByFullDisc(const std::string& file, const std::string& folder, bool databaseMoved);
    void KeepUnfiledObjects(const std::vector<std::string>& files, const std::vector<std::string>& unfiledBefore);
    void PutKeptObjectsBack();
    bool sameFolder_ = false;
    std::vector<std::string> backedUp_;
    // Objects moved from the image backup straight into the new box (not filed): from, to.
    std::vector<std::pair<std::string, std::string>> kept_;
    int gauge_ = 0;
};

class TDBRegeneratorForm : public QDialog {
    Q_OBJECT
public:
    explicit TDBRegeneratorForm(QWidget* parent = nullptr);
    QProgressBar* Gauge1 = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr;
    QRadioButton *RadioButton1 = nullptr, *RadioButton2 = nullptr;
    TDbRegenerator Regenerator;
    TDbRegenerator::Outcome LastOutcome = TDbRegenerator::Outcome::Failed;
    // Sets the folders (and anything else the settings give) before each start.
    std::function<void(TDbRegenerator&)> Prepare;
    void Button2Click();
    void Button1Click();

protected:
    void showEvent(QShowEvent* e) override;
};

}  // namespace varkon::browser
