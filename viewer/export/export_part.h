#pragma once
// The viewer's way out: pictures of what the user sees, secondary capture into the study, the
// print manager and the short report, the header dump, the movie, and the hand-offs to the
// outside post-processing programs (3D volume, surface rendering, templating, nuclear medicine).
// It lives as a child of the viewer form, binds the form's menu items and adds its own.
#include <QObject>

class QDialog;
class QImage;

#include <functional>
#include <string>
#include <vector>

namespace varkon::view {
class TdView;
}

namespace varkon::viewer {

class TViewerForm;
class TScreenShotForm;
class TDcmHeaderDumpForm;
class TAviWriterForm;

class TViewerExportPart : public QObject {
    Q_OBJECT
public:
    explicit TViewerExportPart(TViewerForm& form);
    ~TViewerExportPart() override;

    // ---- dialogs (tests replace them; the defaults are message boxes and file dialogs)
    std::function<bool(const std::string& text)> AskYesNo;
    // Input box: false when cancelled.
    std::function<bool(const std::string& caption, const std::string& prompt, std::string& value)> InputBox;
    std::function<void(const std::string& text)> ShowInformation;
    std::function<void(const std::string& title, const std::string& text)> ShowError;
    // Line `line` of the viewer's ExportNotices, as the dialogs above take texts.
    std::string Notice(int line) const;
    // A save dialog: the chosen name, empty when cancelled.
    std::function<std::string(const std::string& proposed, const std::string& filter, const std::string& defaultExt)>
        AskSaveName;
    // Shows a dialog modally (tests answer it themselves).
    std::function<int(QDialog& dialog)> ExecModal;
    // Lines logged (source, text), also sent to the process log when there is one.
    std::vector<std::pair<std::string, std::string>> LogLines;
    void Log(int level, const std::string& source, const std::string& text);

    // ---- picture export
    void aktuellesBild1Click();
    void aktuelleSerie1Click();
    void ganzeStudie1Click();
    void allegeladenenStudien1Click();
    void AktuelleAuswahl1Click();
    bool SaveImageAs(const std::string& sourceFile, const std::string& targetFile, bool likeActiveView);
    // The report page a view shows, whole, at the view's width (or the width given).
    static QImage ReportPagePicture(const view::TdView& v, int width = 0);
    TScreenShotForm* ScreenShotForm();

    // ---- secondary capture, series numbers
    // True when the new object was made and registered.
    bool SecondaryCapture(bool newSeries);
    int GetNextSeriesNumber(int studyTab);
    // The capture series state is the form's (SCSeries.SeriesNumber, SCNextInstance, SCSeriesUID,
    // SCSeries.SeriesDescription as the last description), reset by its show and tab change.

    // ---- print, report, help
    void Druckvorschau1Click();
    void BitBtn9Click();
    void keep1Click();

    // ---- header dump and movie
    TDcmHeaderDumpForm* HeaderDumpForm();
    void DICOMHeaderDump1Click();
    // The H key: the active view's header text in the dump window, modally.
    void ShowHeaderText();
    TAviWriterForm* AviWriterForm();
    void ExportasAVI1Click();

    // ---- post-processing
    void PostProcBtnClick();
    void PostProcItemClick(int glyph);
    // Volume export and the start of the 3D program; false when it stopped before writing info.ini.
    bool ExportTo3D();
    // Ends running 3D programs: only processes whose executable is the program folder's 3D.
    void EndRunning3D();
    // The 3D program: "3D/3D" (or "3D/3D.exe") in the program folder.
    std::string Program3D() const;
    void RunTlaGenerator();
    void RunTlaViewer();
    void RunOrthoView();
    void RunNucProgram();
    // Where the outside programs are started (tests record them): program, arguments, folder;
    // wait: blocking run (gives the exit status), else detached (gives a pid or -1).
    std::function<int(const std::string& program, const std::vector<std::string>& args, const std::string& folder,
                      bool wait)>
        RunProgram;
    // The DCMTK DICOMDIR maker ("dcmmkdir" from PATH unless set).
    std::string DcmmkdirProgram = "dcmmkdir";
    // The DICOM editing tool ("dcmodify" from PATH unless set).
    std::string DcmodifyProgram = "dcmodify";

    // The save dialog behind AskSaveName: filters in Qt's form ("Bitmap (*.bmp);;TIFF (*.tif)"),
    // the default extension without a dot; empty when cancelled.
    std::string RunSaveDialog(const std::string& proposed, const std::string& filters, const std::string& defaultExt);
    static const char* const kExportFilters;

private:
    // What one export wrote and what it left out and why, told to the person at its end.
    struct Outcome {
        std::vector<std::string> Written;
        std::vector<std::pair<std::string, std::string>> LeftOut;  // what, why
        bool WriteFailed = false;
    };
    enum class Result { Written, LeftOut, WriteFailed, OtherKind };
    void createMenus();
    // Renders and writes one file; a source the work view cannot show as an image (a report page
    // as raw data, a key object, an unreadable file) is left out with the reason in `why`.
    Result exportOne(const std::string& sourceFile, const std::string& targetFile, bool likeActiveView, std::string& why);
    // Loads an image file into the screenshot window's view and gives the file's bytes of what
    // it renders; false (why) when the view shows no image of it.
    bool renderImage(const std::string& sourceFile, const std::string& targetFile, bool likeActiveView,
                     std::string& bytes, std::string& why);
    void exportFiles(const std::vector<std::pair<std::string, std::string>>& jobs, bool likeActiveView,
                     const std::vector<std::string>& studyFolders = {});
    // The objects of the studies' folders that no series lists (presentation states and other
    // objects without an image): left out, with what they are.
    void leaveOutUnlisted(const std::vector<std::string>& studyFolders,
                          const std::vector<std::pair<std::string, std::string>>& jobs, Outcome& outcome);
    // "cannot be written: " and the system's reason, in the person's language.
    std::string cannotWrite(const std::string& why) const;
    // Line `line` of the viewer's Messages (what a view shows in place of an image).
    std::string viewerMessage(int line) const;
    // Why the work view shows no image of the file it was given; empty when it shows one.
    std::string noImageReason(view::TdView& v) const;
    void tellOutcome(const Outcome& outcome, const std::string& movie = {}, int frames = 0);
    // The folder of each study tab's objects, when they lie in the image box.
    std::string studyFolderOf(int tab) const;
    Outcome movieOutcome_;
    std::string askExportName(const std::string& proposed);
    // Makes a work view paint the study's measurements on what it renders: a view paints them
    // only with the mouse tools attached. shared: the view reads the form's list itself, else a copy.
    void takeMeasurements(view::TdView* w, bool shared);
    void showPanel(int maximum);
    void hidePanel();
    // One step on the gauge; the program's close is heard there (ask the work's record then).
    void stepPanel();

    TViewerForm& f_;
    TScreenShotForm* screenShot_ = nullptr;
    TDcmHeaderDumpForm* headerDump_ = nullptr;
    TAviWriterForm* aviWriter_ = nullptr;
};

}  // namespace varkon::viewer
