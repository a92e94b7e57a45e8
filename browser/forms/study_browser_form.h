#pragma once
// The workstation's main window: it starts the program (start-up checks, the forms, the first
// show and activation), reads and writes the settings, starts and watches the store server,
// answers other processes through the inter-process window and closes the program in order.
// Search and list behaviour belong to the browser's later parts; their controls are here.
#include <QAbstractNativeEventFilter>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/helpers/server_watch.h"
#include "browser/ipc/hisris_interface.h"
#include "core/settings/settings.h"

class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QComboBox;
class QTabWidget;
class QTimer;
class QTreeView;
class QFileSystemWatcher;
class QSocketNotifier;
class QWheelEvent;

namespace varkon::controls {
class TImageList;
class TFoldPanel;
class TOlvetToolButton;
}
namespace varkon::core {
class TProcessLogForm;
class TpacsDatabaseClass;
class THeaderClass;
class TdcmNetClass;
class TstudyInfoClass;
class TShortCuts;
class TdcmNetThrdClass;
}  // namespace varkon::core

namespace varkon::viewer {
class TViewerForm;
class TViewerEventFilter;
}

namespace varkon::browser {

class TStudySearchController;
class TStudyOpener;
class TStudyActions;
class TPatientBrowser;
class TPreviewIcons;
class TBrowserViewerHost;
class TFirstTime;
class TVarkonLogoForm;
class TAboutForm;
class TDisclaimForm;
class TLocaleSettingsForm;
class TComprSettingsForm;
class TEncrSettingsDialog;
class TDicomSettingsForm;
class TImportSelectDirDialog;
class TWorklistBrowserForm;
class TModifyDcmForm;
class TDBRegeneratorForm;
class TSelectDirDialog;
class TLoginForm;
class TExchangeForms;

// What the program knows before the main window exists.
struct TStartInfo {
    std::string ProgramFolder;   // with a trailing "/"
    std::string ExecutablePath;  // the running program
    bool LiteMode = false;
};

// True when the program's file name, upper-cased, is VARKON-LITE or VARKON_LITE (with or
// without ".EXE").
bool IsLiteModeName(const std::string& executablePath);

// The start-up refusal for a screen, empty when it is accepted.
int ScreenRefusal(int width, int height, int colourDepth, bool noColorDepthCheck);

// The disc picture of the watchdog: ilLed's index for the used percentage.
int DiscImageIndex(int usedPercent);
// 100 - (100 * free / total), rounded half to even.
int UsedPercent(int64_t freeBytes, int64_t totalBytes);

class TStudyBrowserForm : public QMainWindow, public THisRisHost {
    Q_OBJECT

public:
    explicit TStudyBrowserForm(const TStartInfo& start, QWidget* parent = nullptr);
    ~TStudyBrowserForm() override;

    // Start-up checks and the objects. False: the program must end (the message was shown).
    bool FormCreate();
    // The forms of the program, in their order; then the log line.
    void CreateDialogs(core::TProcessLogForm* processLog);
    void ApplyCustomCaptions();
    // When the start found the socket folder unusable: its cause in the process log (English,
    // for support) and a notice beside the window in the installed language.
    void TellSocketFolderProblem();
    bool ReadServConfig();
    void ReadServerIni(std::string& aet, std::string& port, std::string& imageBox);
    void StartServer(const std::string& syntaxOption);
    void tmServerTimer();
    // Pauses the filing of this folder's store server until ResumeServer (the database
    // regeneration rebuilds the index and the image box under it): the server keeps its port and
    // answers senders, and files what came meanwhile when the pause ends; the pause ends with
    // this process too. A server that cannot pause (an older version) is stopped instead, and
    // the process log says that the port is free meanwhile. The watchdog starts no server until
    // ResumeServer. False, with the reason, when the server may still file.
    bool SuspendServer(std::string* why = nullptr);
    void ResumeServer();
    // The servers this window started, reaped as they end, and the back-off of failed starts.
    TServerWatch ServerWatch;
    void LedImageClick();
    int ReadIniConfiguration();
    void WriteIniConfiguration();
    void ParamTimerTimer();
    // Carries out a command text (its result had no meaning and is gone).
    void RemoteOpenStudy(const std::string& text) override;
    void Timer1Timer();

    // Shows a message box; tests and scripted runs replace it.
    std::function<void(const std::string& text)> ShowMessage;
    // The command-line parameters handed over by ParamTimer (the program's own, without its name).
    std::vector<std::string> Parameters;
    // Where the start-up measurement is told of the splash and of ParamTimer being armed.
    std::function<void(const char* event)> StartupMark;
    // Refill of the local index (open the index files and load the study lines).
    void ReloadLocalIndex();
    // Names the jobs the last end of the program cut off, and records the running ones from now on.
    void StartJobJournal();
    void RefreshNodeLists();
    // Node lookups in the node grid (exact, last match wins, value unchanged when not found).
    void GetDicomNodeAETitle(const std::string& node, std::string& value) const;
    void GetDicomNodeHost(const std::string& node, std::string& value) const;
    void GetDicomNodePort(const std::string& node, std::string& value) const;

    // The values kept for the whole run.
    TBrowserSettings Settings;
    bool SettingsRead = false;
    bool LiteMode = false;
    std::string ProgramFolder, ImageBoxFolder, DatabaseFolder;
    std::string StoreAET, StorePort, ServerOptions, ServerSyntaxOption;
    // The logged-in user and the salted hash of the password (the password itself is not kept).
    std::string UIDSeed, CurrentUser, CurrentPasswordHash;
    bool LoginRequired = false;
    std::string MarqueeText;
    std::vector<std::string> ReportMap, LocalIndexLines;
    int LanguageIndexFromFirstRun = -1;
    const std::string ProductName = "Varkon";
    const std::string ServerFolderName = "Varkon-Server/";
    const std::string ServerProgramName = "ZelkServer";
    const std::string ServerConfigName = "ZelkServer.txt";
    const std::string ServerAdminName = "ZelkServerAdmin";
    std::string SettingsFile() const;
    std::string VersionText() const;  // " V x.y.z"
    // Line `line` of StatusLines (8-bit) with %1, %2, ... replaced by `args` in turn.
    std::string StatusLineText(int line, const std::vector<std::string>& args = {}) const;

    // Controls named as the forms know them.
    QGroupBox *GroupBox1 = nullptr, *GroupBox2 = nullptr, *GroupBox3 = nullptr;
    QTabWidget* PControl = nullptr;
    QWidget *NetTab = nullptr, *IBTab = nullptr, *FSTab = nullptr, *MailTab = nullptr;
    QLineEdit *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit4 = nullptr, *Edit5 = nullptr,
              *edStudyUID = nullptr;
    QDateEdit *DateTimePicker1 = nullptr, *DateTimePicker2 = nullptr;
    QListWidget *CheckListBox1 = nullptr, *CheckListBox2 = nullptr, *CheckListBox3 = nullptr;
    QPushButton *ClearFieldsBtn = nullptr, *SearchAllBtn = nullptr, *SearchTodayBtn = nullptr,
                *SearchYesterdayBtn = nullptr;
    QComboBox* StatusBox = nullptr;
    QTreeView* StudyInfoTree = nullptr;
    controls::TFoldPanel *fpPatientList = nullptr, *fpPreviews = nullptr, *fpStudies = nullptr;
    QWidget *Panel2 = nullptr, *ProcessPanel = nullptr, *LiteModePanel = nullptr, *TablePanel = nullptr;
    QProgressBar* ProcessGauge = nullptr;
    QLabel *LedImage = nullptr, *SizeImage = nullptr, *lbServer = nullptr, *lbDiscStatus = nullptr, *Image2 = nullptr,
           *JobsLabel = nullptr, *Label2 = nullptr, *Label7 = nullptr, *Label8 = nullptr, *Label9 = nullptr,
           *Label10 = nullptr, *Label11 = nullptr, *ProcLabel = nullptr, *StatusText = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr, *BitBtn3 = nullptr, *BitBtn4 = nullptr, *BitBtn7 = nullptr,
                *BitBtn8 = nullptr, *BitBtn9 = nullptr, *BitBtn10 = nullptr, *BtnTransDisabled = nullptr;
    QPushButton* BitBtn5 = nullptr;  // the local settings
    // Hidden: the stem of Qt's translation file that the language file names ("qtbase_de"), so
    // that Qt's own buttons and dialogs speak the installation's language.
    QLabel* QtTranslation = nullptr;
    QPushButton* BitBtn6 = nullptr;  // the DICOM node settings
    controls::TOlvetToolButton* PostProcBtn = nullptr;
    controls::TImageList* PostProcImgList = nullptr;
    QMenu* PostProcPopup = nullptr;
    QPlainTextEdit *StudyGrid = nullptr, *StudyTableHeaders = nullptr;
    QPlainTextEdit* NodeFaults = nullptr;  // why a node gave no studies, a line for each cause
    QPlainTextEdit* ModeCaptions = nullptr;  // the viewer button's caption when it only retrieves
    // The status lights' hints, one a line ("%s" and "%d" stand for what each names).
    QPlainTextEdit* StatusHints = nullptr;
    // The status line's texts of jobs, one a line (see kStatusLines).
    QPlainTextEdit* StatusLines = nullptr;
    // The start's notices, one a line (see StartNoticeLine in program_life.h).
    QPlainTextEdit* StartNotices = nullptr;
    controls::TImageList *SmallImages = nullptr, *LargeIcons = nullptr, *ilLed = nullptr;
    QMenu *CheckNodesPopup = nullptr, *TransferPopup = nullptr, *DatabasePopup = nullptr, *StudyPopup = nullptr;
    QTimer *tmServer = nullptr, *ParamTimer = nullptr, *Timer1 = nullptr;
    // Reaps a started server soon after it ends (a failed start ends within a moment).
    QTimer* ServerReaper = nullptr;
    // Asks the store server again for the pause this window holds, within the pause's lease.
    QTimer* PauseRenewal = nullptr;
    QFileSystemWatcher* RefreshDBNotifier = nullptr;
    int LedIndex = -1, SizeIndex = -1;
    // The server light's picture while received objects wait for the index.
    static constexpr int kLedObjectsWait = 7;

    // The forms made once at start (null: lite mode, or not part of the program yet).
    core::TProcessLogForm* ProcessLogForm = nullptr;
    TDicomSettingsForm* DicomSettingsForm = nullptr;
    TLocaleSettingsForm* LocaleSettingsForm = nullptr;
    TVarkonLogoForm* VarkonLogoForm = nullptr;
    TAboutForm* AboutForm = nullptr;
    TFirstTime* FirstTime = nullptr;
    TDisclaimForm* DisclaimForm = nullptr;
    TFenwarHisRisInterface* FenwarHisRisInterface = nullptr;
    TEncrSettingsDialog* EncrSettingsDialog = nullptr;
    TComprSettingsForm* ComprSettingsForm = nullptr;
    TImportSelectDirDialog* ImportSelectDirDialog = nullptr;
    TWorklistBrowserForm* WorklistBrowserForm = nullptr;
    TModifyDcmForm* ModifyDcmForm = nullptr;
    TDBRegeneratorForm* DBRegeneratorForm = nullptr;
    TSelectDirDialog* SelectDirDialog = nullptr;
    TLoginForm* LoginForm = nullptr;
    TExchangeForms* Exchange = nullptr;  // import, print, report, disc and mail forms
    std::vector<std::string> CreatedForms;  // names, in creation order

    core::TpacsDatabaseClass* BrowserDatabase() const { return browserDatabase_.get(); }
    core::TpacsDatabaseClass* ViewerDatabase() const { return viewerDatabase_.get(); }
    core::TShortCuts* ShortCuts() const { return shortCuts_.get(); }
    // The viewer window and the host it sees (made by CreateDialogs, in lite mode too).
    viewer::TViewerForm* ViewerForm = nullptr;
    TBrowserViewerHost* ViewerHost() const { return viewerHost_.get(); }

    // THisRisHost
    void CloseOtherForms() override;
    void CloseTopDialog() override;
    void OpenRequest(const TOpenRequest& request) override;
    void CloseMainWindow() override;
    void ShowViewer() override;
    void BringMainWindowToFront() override;
    void RestoreMainWindow() override;
    bool ViewerShowing() override;
    std::vector<std::string> ViewerSelectedImages() override;
    void SaveImageAs(const std::string& dicomFile, const std::string& targetFile) override;
    void LogMessage(const std::string& source, const std::string& msg) override;
    void LogDebug(const std::string& source, const std::string& msg) override;
    void AddServerLogLine(const std::string& line) override;
    void SetReceivingCount(int count) override;

    // Hooks of the browser's later parts (search, selection, opening).
    std::function<void()> RunSearch;
    std::function<void()> SelectAllStudies;
    std::function<void()> OpenSelectedStudies;  // the view button
    // The database regenerator, shown modally.
    std::function<void()> ShowRegenerator;
    // The medium import's accept, with the sender deciding the source (this window: the disc of
    // the lite viewer).
    std::function<void(QObject* sender)> ImportMedium;
    // The completion handler of the browser's background jobs (the opener's, bound with the
    // dialogs).
    std::function<void(core::TdcmNetThrdClass& job)> JobFinished;
    const std::string& Label7Caption() const { return label7Caption_; }
    void MarkFirstActivationDone() { firstActivateDone_ = true; }
    // The search panel and the study list at work (made with the window).
    TStudySearchController* SearchController = nullptr;
    // Opening, retrieving and the jobs' completion (made with the window).
    TStudyOpener* Opener = nullptr;
    TStudyActions* Actions = nullptr;  // send, delete, lock, export, import
    TPatientBrowser* Patients = nullptr;  // the patient list and the panels' fold rules
    TPreviewIcons* Previews = nullptr;    // the preview icons of the focused row
    // The busy panel's text: it always reads its caption ("Loading..." or what the language
    // file makes of it), so nothing sets it as the panel shows.
    QLabel* StaticText1 = nullptr;
    size_t StudyCount = 0;
    bool AddToList = false;

    // The application's event filter and idle hook (installed by RunProgramMain).
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ApplicationIdle();
    // Process id of the templating program when this run started it (ended at close).
    int TemplatingProgramPid = -1;

protected:
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    void BuildControls();
    void KeepNormalPlace();
    void BuildImageLists();
    void FormShow();
    void FormActivate();
    bool FormCloseQuery();
    void FormClose();
    void ApplySettingsToForms();
    void TakeSettingsFromForms();
    void LogBanner(const std::string& thread, const std::string& msg);
    void ClearFields();
    void SelectQueryTab(int tab);
    // True when the window is not ready for a hand-off yet: it is then kept and run once the
    // first activation is complete and no modal dialog is open.
    bool KeepUntilReady(std::function<void()> handOff);
    // Runs the kept hand-offs in their order, or looks again shortly while a modal dialog is open.
    void RunKeptHandOffs();

    // A server of this folder that this window did not start hands it the store port's socket, so
    // that this window holds the port too (said once in the process log for each server).
    void HoldRunningServersPort(const std::string& serverFolder);
    // Turns the held port's waiting senders away while no server serves it (see
    // TServerWatch::RefuseWaiting); `running`: a server of this folder runs.
    void UpdatePortRefusal(bool running);
    // Watches the held port while no server serves it (null: none made yet).
    QSocketNotifier* PortRefusal = nullptr;
    int holdToldOf_ = 0;  // the server whose hold (or why none) the process log has told

    TStartInfo start_;
    bool serverSuspended_ = false;
    // The connection that holds the store server's pause (-1: none; the server was stopped or
    // none ran).
    int serverPause_ = -1;
    // The waiting objects' state last told in the process log (empty: none waited).
    std::string waitingLogged_;
    // Why the server does not run, as last told in the process log in the person's words beside
    // the server's own (another account's hold of the store port, a box it cannot watch; empty:
    // none).
    std::string reasonLogged_;
    // The unfiled list as last read: its size and how many entries the process log has told
    // (-1: not read yet).
    long long unfiledSize_ = -1;
    size_t unfiledTold_ = 0;
    // Tells the process log of objects the server answered but will never file.
    void TellUnfiledObjects();
    // A regeneration cut off (the program killed) leaves answered objects only in the image
    // backup: named in the process log at the first tick, and its finishing offered.
    bool leftoverTold_ = false;
    void OfferCutRegeneration();
    bool firstShowDone_ = false, firstActivateDone_ = false, closed_ = false;
    // Where the window stood, framed, the last time it was neither maximised nor minimised: kept
    // for the next start also when it is left maximised.
    QRect normalPlace_;
    // Sees the window manager remove the window's state (see the .cpp); removed with the window.
    std::unique_ptr<QAbstractNativeEventFilter> stateWatch_;
    bool ready_ = false;  // the first activation is complete
    std::vector<std::function<void()>> pendingHandOffs_;
    QTimer* handOffWait_ = nullptr;  // looks for the end of the modal dialog a hand-off waits for
    int receiving_ = 0;
    std::string label7Caption_ = "Viewer";
    std::unique_ptr<core::TpacsDatabaseClass> browserDatabase_, viewerDatabase_;
    std::unique_ptr<core::THeaderClass> headerClass_;
    std::unique_ptr<core::TdcmNetClass> netClass_;
    std::unique_ptr<core::TstudyInfoClass> studyInfoClass_;
    std::unique_ptr<core::TShortCuts> shortCuts_;
    std::unique_ptr<TBrowserViewerHost> viewerHost_;
    std::unique_ptr<viewer::TViewerEventFilter> viewerFilter_;
    std::vector<std::string> scratch_;
};

// Makes the search panel's controller on the window's controls and binds the window's search
// hooks to it; the texts of the list (headers, counter lines) once they are known.
void AttachStudySearch(TStudyBrowserForm& form);
void AttachStudySearchTexts(TStudyBrowserForm& form);
// Widens the study list's columns that are narrower than their title or than the texts of the
// series' and images' caption rows in the language in use; none is made narrower.
void FitStudyListColumns(TStudyBrowserForm& form);
// The media import, worklist browser, tag editor and database regenerator, made in the order
// of the window's forms and bound to it.
QWidget* MakeImportSelectDirDialog(TStudyBrowserForm& form);
QWidget* MakeWorklistBrowserForm(TStudyBrowserForm& form);
QWidget* MakeModifyDcmForm(TStudyBrowserForm& form);
QWidget* MakeDBRegeneratorForm(TStudyBrowserForm& form);
// The warning before a search without any filter (accepted: search anyway).
QWidget* MakeQueryAlertDialog(TStudyBrowserForm& form);
// The wait of a remote search for a node that has not answered yet, which the person can leave.
QWidget* MakeSearchWaitDialog(TStudyBrowserForm& form);
// Every wait for a node goes through that dialog: after a moment without the answer it names the
// node awaited, and false is given when the person left it (Esc or Cancel). What is then said of
// the node ("%s is not answering.", UTF-8).
bool WaitForNodeAnswer(TStudyBrowserForm& form, const std::function<bool()>& answered,
                       const std::function<std::string()>& awaited);
std::string NodeNotAnsweringText(TStudyBrowserForm& form, const std::string& node);

// The program's main block: the application object, the main window, the process log, the
// dialogs and the message loop. Returns the process's exit code.
int RunProgramMain(int argc, char** argv, const TStartInfo& start);
// The end after the event loop: every job is cut off from the windows and given a moment to stop
// (its queued reports dropped meanwhile), then the main window and the process log are deleted.
// False when a job still runs, in the middle of a request, or a search's thread still asks its
// node.
bool EndWindows(TStudyBrowserForm* form, core::TProcessLogForm* log);

// Before anything else: true for the first instance (the lock is then held for the process's
// life); a second instance hands its command line to the first and must end with 0.
bool CheckSingleInstance(int argc, char** argv);
// The running copy's windows close: later starts wait for its end instead of its answer.
void NoteInstanceEnding();

}  // namespace varkon::browser
