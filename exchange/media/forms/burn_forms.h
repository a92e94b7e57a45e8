#pragma once
// The disc form "CD Creator" with its size bar, the project name dialog and the content sheet.
// The form takes the browser's selection and index through TBurnCDContext; questions and
// notices go through the core dialog hooks, log lines and history rows through the context.
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QWidget>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exchange/media/burner.h"
#include "exchange/media/disc_project.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace varkon::browser {
struct TBrowserSettings;
}
namespace varkon::platform::ipc {
class Endpoint;
}

namespace varkon::exchange {

// The size bar: medium size, occupied part, project part, with a scale in MB.
class TCDSize : public QWidget {
public:
    explicit TCDSize(QWidget* parent = nullptr);
    int MaxCDSize() const { return maxCDSize_; }
    void setMaxCDSize(int v) { maxCDSize_ = v; update(); }
    int MaxMemory() const { return maxMemory_; }
    void setMaxMemory(int v) { maxMemory_ = v; update(); }
    int MemOccupied() const { return memOccupied_; }
    void setMemOccupied(int v);
    int MemShaded() const { return memShaded_; }
    void setMemShaded(int v);
    QColor BarColour = Qt::lightGray, MemBarColour = Qt::black, OccupiedColour = Qt::black,
           OverBurnColour = Qt::red, TickColour = Qt::black;
    int ProgressGap = 0;
    std::function<void(QObject*)> OnOverBurn;
    QLabel* NoMedium = nullptr;  // hidden; its text is the "NO CD" banner
    int Ticks() const;
    // The scale labels that a paint writes (for a look without a screen).
    std::vector<std::string> ScaleLabels() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int maxCDSize_ = 650, maxMemory_ = 750, memOccupied_ = 0, memShaded_ = 0;
};

// "Projekt Dialog": the project's name; Tag 1 accepted, 0 cancelled.
class TCDProcNameDialog : public QDialog {
public:
    explicit TCDProcNameDialog(QWidget* parent = nullptr);
    QLineEdit* Edit1;
    QPushButton *Button1, *Button2;
    int Tag() const { return property("Tag").toInt(); }

protected:
    void showEvent(QShowEvent*) override;
};

// "Medium Content": the content sheet, printable as the job "Disc Content".
class TMediumContentForm : public QDialog {
public:
    explicit TMediumContentForm(QWidget* parent = nullptr);
    QTextEdit* RichEdit1;
    QPushButton *Button1, *Button2;
    // Hidden; its lines are the sheet's headings and each study's labels (SheetWord).
    QPlainTextEdit* SheetTexts;
    std::string InstitutionName;
    enum SheetLine {
        kWithWebContent, kDicomOnly, kLastUpdate, kCreatedBy,
        kStudyFrom, kId, kName, kBirthDate, kDescription, kModality, kImages
    };
    QString SheetWord(SheetLine line) const;
    void FillContent(const std::vector<std::string>& lines, bool withWebContent);
    // Prints to a PDF file instead of a printer chosen in a dialog (tests, "Print to file").
    bool PrintTo(const std::string& pdfFile);
};

struct TBurnCDContext {
    browser::TBrowserSettings* Settings = nullptr;
    const core::TarrStudyInfo* StudyList = nullptr;
    std::vector<std::string> SelectedStudyIndexes;
    core::TpacsDatabaseClass* Database = nullptr;
    std::string ImageBoxFolder, ProgramFolder;  // with "/"
    std::vector<BurnDrive> ImageDrives;         // [CDBurnSettings] ImageDrives
    int LogLevel = 0;
    std::function<void(const std::string& source, const std::string& text)> Log;
    std::function<void(const std::string& source, const std::string& text)> LogBanner;
    // job, device, result, count1, count2, time
    std::function<void(const std::string&, const std::string&, const std::string&, int, int, const std::string&)>
        AddJobHistory;
    // The folder chooser with Tag 5; gives the chosen folder ("" when cancelled).
    std::function<std::string()> SelectDir;
    // The project name dialog; unset: TCDProcNameDialog shown modally.
    std::function<std::optional<std::string>()> AskProjectName;
    std::string CdProjectsDefault;  // the local settings' installation folder + "CD-Projects/"
};

class TBurnCDForm : public QDialog {
public:
    explicit TBurnCDForm(TBurnCDContext ctx, QWidget* parent = nullptr);
    ~TBurnCDForm() override;

    // ---- components
    QTreeWidget* ListView1;
    QPlainTextEdit *TableHeaders, *Messages;
    QCheckBox *CheckBox1, *CheckBox2, *CheckAfterBurn, *cbFinalize;
    QLineEdit* Projectfolder;
    QPushButton *BitBtn1, *BitBtn2, *BitBtn3, *Button1;
    QLabel *StaticText1, *SizeLabel, *CurrentJobLabel, *DriveLabel, *DriveLetter, *Mtype, *SZLabel, *eSZLabel;
    QProgressBar* ProgressBar1;
    QComboBox *LibCombo, *DriveCombo, *cbSpeed;
    TCDSize* CDSize1;
    QToolButton* SpeedButton1;
    // An image file as the writer, for a station without a drive (or a disc image to hand on).
    QPushButton* ImageFileBtn;
    QWidget* NeroPanel;
    QTimer *Timer1, *Timer2;
    TMediumContentForm* MediumContent;
    // Made with the form, so that the start translates it with the others.
    TCDProcNameDialog* CDProcNameDialog;

    TBurnCDContext Context;

    // ---- fields
    int TotalImageCount = 0, DicomSizeMB = 0, WebSizeMB = 0, ViewerSizeMB = 5, ProjectSizeMB = 0;
    std::string FileSetID;
    bool ProjectFailed = false;
    std::string BurnSourceFolder, VerifyFolder;
    std::atomic<bool> BurnInProgress{false};
    QDateTime BurnStartTime;
    std::vector<std::string> BurnFileList;
    // The disc watch writes these; the display timer reads them.
    std::atomic<bool> DiscPresent{false}, DiscCheckRunning{false};
    std::atomic<int64_t> DiscCapacity{0}, DiscFree{0};
    std::atomic<int> DiscType{0};
    std::string DiscTypeText() const;
    int LastBurnExit = 0;  // the outside program's code of the last burn
    std::string LastResult;  // "Success" / "Error" of the last history row

    std::string Msg(int line) const;
    // The burn's notices and stages, one a line, so that a language file reaches them.
    QPlainTextEdit* BurnNotices = nullptr;
    enum BurnNotice {
        kNothingToBurn, kDiscNotWritten, kCreationAborted, kNoBurner, kBurnProgramEnded, kPreparing, kBurning,
        kAborting, kVerifying, kVerified, kBurnFinished, kFinalizing, kAbortedByUser, kNoBurnProgram, kStagingBusy,
        kStagingLeft, kDiscImage,
        // The image file dialog: its title and file types.
        kImageFileTitle, kImageFileType, kAllFiles,
        // What a project run says (see DiscText).
        kFolderNotMade, kNotInDicomdir, kNotCopied, kAffectedObjects
    };
    // A line of BurnNotices (8-bit) with %s replaced by `value`.
    std::string Notice(BurnNotice line, const std::string& value = {}) const;
    // The burner's cause in the installed language (8-bit); what the writer itself said stays
    // as it said it.
    std::string ProblemText(const BurnProblem& problem) const;
    void FormShow();  // also run by showEvent
    int GetBurnLibrary() const;
    void LibComboChange();
    void DriveComboChange();
    void EnableDriveChoice(bool on);
    // Asks for the image file (a save dialog) and makes it the selected writer.
    void ImageFileBtnClick();
    // Makes the image file at path (absolute) the selected writer of the burn library.
    void UseImageFile(const std::string& path);
    void CheckBox1Click();
    void CheckBox2Click();
    void BitBtn3Click();
    void SpeedButton1Click();
    void Timer1Timer();
    void Timer2Timer();
    void cbSpeedDropDown();
    // sender: BitBtn2 (a named project, or NeroCMD's folder) or BitBtn1 (the staging folder)
    void BitBtn2Click(QObject* sender);
    void BitBtn1Click();
    void Button1Click();
    bool VerifyMedium();
    void BurnDone(int code);
    void WriteDone(const BurnProblem& problem);
    // The progress, finalize and done messages of an outside burn process.
    int64_t HandleMessage(uint32_t msg, const std::string& text);
    std::optional<BurnDrive> SelectedDrive() const;
    void WaitForBurn();  // tests: until the running burn has completed
    // The program's close while a disc is written: a burn cut off spoils the disc, so the close
    // waits for it with its window kept. True while a burn runs: `tell` is given the notice that
    // says so (once per burn, in the language file's 8-bit text), and `closeAgain` is called once the burn has ended.
    bool HoldsTheClose(const std::function<void(const std::string& notice)>& tell, std::function<void()> closeAgain);

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void setProjectSize();
    void log(int minLevel, const std::string& source, const std::string& text);
    void abortRun(const std::string& text, QObject* sender);
    std::string stagingFolder(int backEnd, bool& ok);
    void finishBurn(const std::string& device, bool good, int c1, int c2);
    void checkDisc();
    void stopWatch();
    std::vector<BurnDrive> drives_;
    std::unique_ptr<TCDBurner> shell_;
    std::unique_ptr<TLibraryBurn> libBurn_;
    std::unique_ptr<platform::ipc::Endpoint> endpoint_;
    std::thread watch_;
    std::atomic<bool> visible_{false}, watchStop_{false};
    bool closeHeld_ = false;  // the program's close waits for the running burn
    std::string discTypeText_ = "--";
    mutable std::mutex discMutex_;
    // The drive the disc watch reads, set on the window's thread whenever the choice changes and
    // read by the watch at each round; watchedChoice_ counts the changes, so that what the watch
    // read of a drive no longer chosen is dropped.
    struct WatchedDrive {
        std::optional<BurnDrive> Drive;
        bool Library = false;
        std::string Letter;
    };
    WatchedDrive watched_;
    std::atomic<uint64_t> watchedChoice_{0};
    void watchChosenDrive();
    bool libraryUp_ = false;
    int projectSizeShown_ = 0;
};

}  // namespace varkon::exchange
