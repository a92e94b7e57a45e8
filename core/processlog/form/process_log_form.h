#pragma once
// The "Process Manager": the program-wide log and the monitor of background jobs. Two tabs: the
// job table with the history of finished jobs, and the log itself with its level, the network
// communication switch, saving and the day file's auto save. The writers may be called from
// any thread; their lines reach the view in the order each thread wrote them.
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/netjobs/net_job.h"
#include "core/processlog/log_text.h"
#include "platform/ipc.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTextEdit;
class QTimer;
namespace varkon::controls {
class TPubStrGrid;
}

namespace varkon::core {

using controls::TPubStrGrid;

// Runs work on the application's GUI thread (directly when already there); a job's WaitFor on
// the GUI thread handles events while it waits.
GuiInvoker QtGuiInvoker();

class TProcessLogForm : public QWidget, public TLogView {
    Q_OBJECT

public:
    // logFolder: where the day file lives (default: the program folder's "Logs/").
    explicit TProcessLogForm(QWidget* parent = nullptr, const std::string& logFolder = {});
    ~TProcessLogForm() override;

    void LogMessage(const std::string& source, const std::string& msg);
    void LogDebug(const std::string& source, const std::string& msg);
    void LogBanner(const std::string& threadText, const std::string& msg);
    void AddJobHistory(const std::string& processType, const std::string& device, const std::string& timeText,
                       int processed, int count, const std::string& status);
    void JobFinished(const std::string&) {}
    // The network client's and the jobs' view.
    void AddLine(const std::string& line, LineColour colour) override;

    // The day file's name and the lines loaded from it at start.
    std::string DayFileName() const { return dayFile_; }
    bool LiteMode = false;  // no auto save in the disc viewer
    // Asks before a job is ended; the default shows a warning box with Yes and No (No default).
    std::function<bool(const QString& question)> ConfirmTerminate;
    // The save dialog: start folder and file name in, chosen file out (empty: cancelled).
    std::function<QString(const QString& folder, const QString& name)> AskSaveFile;
    // Where "Save to file" starts ("Logs/" inside it is made when missing).
    std::string DataFolder;

    // Text and colour of each line of the view, for tests and the save.
    std::vector<std::string> Lines() const;
    QColor LineColourAt(int line) const;

    // One tick of each timer (the timers call them; tests may too).
    void RefreshJobs();
    void AutoSave();
    // Writes the day file now, whatever the auto save box says: the lines it held at start,
    // then every line logged since (the shutdown's save). False when it cannot be written.
    bool SaveDayFile();
    // The store server's row: the number of images received so far, and "receiving".
    void ShowReceiving(int count);
    // The texts the job tables and the terminate question show, one a line (a language file
    // replaces them): the statuses, the job button's two captions, the question around the
    // job's ID and the finished jobs' results.
    enum Text {
        kListening, kReceiving, kGood, kSuspended, kThereAreErrors, kBurning, kUnknown, kResumeJob, kSuspendJob,
        kTerminateBefore, kTerminateAfter, kSuccess, kErrors, kAborted, kError,
        // The kinds of jobs, as the tables show them.
        kStoreScp, kSend, kMove, kRetrieve, kMediaCreation, kMediaCreator,
        // A job that runs without errors so far.
        kRunning,
        // What Ctrl+Delete in a job table asks.
        kDeleteRowQuestion,
        // The file types of the log's save dialog.
        kTextFiles, kAllFiles
    };
    std::string Shown(Text t) const;
    // Makes the endpoint that receives the network library's forwarded lines ("DICOM SCU").
    bool ListenForLibraryLog();

private:
    void addLineOnGui(const std::string& line, const QColor& colour);
    void selectCell(int col, int row);
    void suspendClicked();
    void terminateClicked();
    void levelChanged();
    void saveClicked();
    void cellColour(TPubStrGrid* grid, int row, int col, QBrush& brush);

    QTabWidget* tabs_ = nullptr;
    TPubStrGrid* activeThreads_ = nullptr;
    TPubStrGrid* jobHistory_ = nullptr;
    QPushButton* suspThread_ = nullptr;
    QPushButton* terminateBtn_ = nullptr;
    QPushButton* clearBtn_ = nullptr;
    QTextEdit* serverLog_ = nullptr;
    QRadioButton* radio_[4] = {};
    QCheckBox* cbDCMNetComm_ = nullptr;
    QCheckBox* cbFileStream_ = nullptr;
    QPushButton* button1_ = nullptr;
    QPushButton* button2_ = nullptr;
    QPushButton* translateBtn_ = nullptr;
    QPlainTextEdit* texts_ = nullptr;
    QTimer* timer1_ = nullptr;
    QTimer* timer2_ = nullptr;
    QTimer* timer3_ = nullptr;

    std::recursive_mutex cs_;
    bool destroying_ = false;
    std::string selectedJob_;  // empty: none
    int64_t createdSeconds_ = 0;
    std::string logFolder_;
    std::string dayFile_;
    std::vector<std::string> earlier_;   // the day file's content at start, in UTF-8
    std::vector<std::string> logged_;    // every line logged since start, also after "Clear"
    size_t savedCount_ = 0;
    std::unique_ptr<platform::ipc::Endpoint> endpoint_;
};

}  // namespace varkon::core
