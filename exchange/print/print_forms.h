#pragma once
// The print manager "Druck Manager": the images of the viewer laid out on pages (the page
// composer inside its preview area) and printed on a DICOM printer (one film per page), a
// desktop printer or the PDF file, or left as page bitmaps by the dummy printer.
#include <QDialog>
#include <QImage>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/netclient/net_client.h"
#include "core/netclient/node_wait.h"
#include "core/netjobs/net_job.h"
#include "exchange/print/print_math.h"
#include "platform/write_road.h"
#include "view/control/tdview.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPainter;
class QPlainTextEdit;
class QPrinter;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QSlider;
class QToolButton;
class QAction;

namespace varkon::core {
class TdcmNetClass;
}

namespace varkon::exchange {

class TPrintPreviewForm;

// One row of the DICOM printer table of the node settings.
struct TPrinterNode {
    std::string Alias, AETitle, Host, Port, Resolution, Magnification, Density;
};

// What the viewer hands over when the print manager is shown: the active view's place and
// state, the ordered files of every series of its study tab, and the selection.
struct TPrintSource {
    int StudyTab = 0, SeriesNumber = 0, ImageNumber = 0;
    double WinCenter = 0, WinWidth = 0;
    bool FlipRight = false, FlipDown = false;
    double RotationAngle = 0;
    int ColorScheme = 0;
    std::vector<std::vector<std::string>> SeriesFiles;  // index = series number of the tab
    std::vector<std::string> Selection;
    std::string StudyTabText;  // UTF-8: the tab's caption, the name as the study's objects spell it
    std::vector<QString> Measurements;
    std::vector<view::TdcmOverlay> OverlayTemplates;
};

struct TPrintSettings {
    // [PrintSettings]
    std::string SelectedPrinter;
    int PrintLayoutIndex = 1;
    int SelectedFilmFormat = -1;
    bool ShowOverlay = true;
    bool ShowPageHeader = false;
    int OrientationIndex = 0;
    std::string PageTitle;
    double PaperPrintMarginSize = 0;
    int OverlayTextScaling = 65, OverlayMaxTextSize = 14, OverlayMinTextSize = 4;
    bool ShowRuler = true;
    bool WindowsPrintBlackPaper = false;
    int WindowsPrintMode = 1;
    bool WindowsPrintUseExtendedModi = false;
    int PaperPrintContrastAdjust = 0, PaperPrintBrightnessAdjust = 0;
    // [CustomSettings]
    bool InverseMouseWindowing = false, ShowBitmapOverlays = true, ApplyEmbeddedVOILut = true;
    // [AdditionalSettings]
    bool DeleteSpooledPrintBitmaps = true;
    int MaxPrintBMPPixel = 2500;
    bool LogDICOMCommunication = false;
};

struct TPrintEnvironment {
    std::string ProgramFolder;  // ends with "/"
    std::string OwnAETitle = "OLVETSERVER";
    int LogLevel = 2;
    bool LiteMode = false;
    std::function<std::vector<TPrinterNode>()> PrinterNodes;
    std::function<TPrintSource()> CaptureViewer;
    // Plain lines of the process log.
    std::function<void(const std::string& line)> LogLine;
    std::function<bool(const std::string& text)> AskYesNo;  // default: a message box
    std::function<void(const std::string& text)> ShowInformation;
    // After every DICOM print attempt (the job history row of the browser).
    std::function<void(core::TdcmNetClass& client)> JobFinished;
    // The desktop printers by name; default: the system's (CUPS) list.
    std::function<QStringList()> SystemPrinters;
    // The name the PDF printer's save dialog suggests first (default "PrintOut.pdf" in the
    // person's documents folder); a name already taken is suggested with "-2", "-3" and so on.
    std::string PdfFileName;
    // The printer settings button for DICOM printers (the node settings on their printer page).
    std::function<void()> OpenPrinterNodeSettings;
    // How the window waits while a DICOM printer is asked on a thread of its own (the window's
    // wait dialog, which the person may leave); none: the print waits on the window's thread.
    core::TNodeWait NodeWait;
    // What the person is told of a printer whose answer they did not wait for (8-bit).
    std::function<std::string(const std::string& alias)> NodeNotAnswering;
};

// The page composer: one page of the page model as a grid of image views.
class TPrintBMPCreationForm : public QWidget {
    Q_OBJECT
public:
    explicit TPrintBMPCreationForm(TPrintPreviewForm& manager, QWidget* parent = nullptr);

    QLabel* PageHeaderLabel = nullptr;
    QLabel* StudyHeaderLabel = nullptr;
    // The patients of the page by name and ID, in the header whenever it is shown, and the
    // header itself when a cell is too small to show them whole.
    QLabel* PatientHeaderLabel = nullptr;
    QMenu* PrintPreviewPopup = nullptr;
    QAction* SingleSelection1 = nullptr;
    QAction* SelectSeries1 = nullptr;
    QAction* Selectallimages1 = nullptr;
    int SelectionMode = 1;
    int LastClicked = 0;
    // Pixels per millimetre of the paper or film the page is composed for.
    double PaperPixelsPerMm = 0;
    int SelectedSeries = 0;

    void ComposePage(int Columns, int Rows, int PageIndex, bool ShowOverlay);
    int GetColumns() const { return columns_; }
    int GetRows() const { return rows_; }
    bool GetShowOverlay() const { return showOverlay_; }
    void SetToolForAll(int Tool);
    void SetPageSize(int Width, int Height);
    // The page as a picture, drawn by the widgets themselves.
    QImage PageImage();
    view::TdView* View(int n) const;
    bool Black() const { return black_; }

private:
    void dViewMouseDown(view::TdView* v, Qt::MouseButton button);
    void dViewMouseUp(view::TdView* v);
    void ViewEndDrag(view::TdView* source, QObject* target);
    void setSelected(view::TdView* v, bool on);
    bool entrySelected(int index, int clickedSeries) const;
    void composePage(int Columns, int Rows, int PageIndex, bool ShowOverlay, bool patientHeader);
    void placePatientHeader(const PageGrid& g, bool studyInfo);

    TPrintPreviewForm& m_;
    int columns_ = 1, rows_ = 1;
    bool showOverlay_ = false;
    bool black_ = true;
};

class TPrintPreviewForm : public QDialog {
    Q_OBJECT
public:
    TPrintPreviewForm(TPrintEnvironment env, TPrintSettings* settings, QWidget* parent = nullptr);
    ~TPrintPreviewForm() override;

    TPrintEnvironment Env;
    TPrintSettings* Settings;
    int Tag = 2;

    QWidget* Panel3 = nullptr;
    QComboBox* PrinterCombo = nullptr;
    QComboBox* FormatBox = nullptr;
    QComboBox* QualBox = nullptr;
    QWidget* Panel1 = nullptr;
    std::array<QRadioButton*, 4> ImSelect{};
    std::array<QRadioButton*, 10> LayoutSelect{};
    QCheckBox* ShowOverlay = nullptr;
    QCheckBox* ShowStudyInf = nullptr;
    QCheckBox* cbBackgrnd = nullptr;
    QCheckBox* cbPrintJobCompr = nullptr;
    QSlider* PageTrack = nullptr;
    QLabel* ImNbLabel = nullptr;
    QLabel* PageNbLabel = nullptr;
    // Hidden labels holding the words of the two counts, so that a language file reaches them.
    QLabel *Imageslb = nullptr, *PagesLb = nullptr, *OneImagelb = nullptr, *OnePagelb = nullptr;
    QToolButton* ZoomButton = nullptr;
    QToolButton* WindowButton = nullptr;
    QToolButton* DragDropBtn = nullptr;
    QToolButton* BitBtn10 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* Button2 = nullptr;
    QWidget* PrintPreview1 = nullptr;
    QLabel* ProcessPanel = nullptr;
    // The texts the print run shows, one a line, so that a language file reaches them.
    QPlainTextEdit* Messages = nullptr;
    enum MessageLine {
        kRetryQuestion, kProgress, kAborted, kBitmapLoadError, kPrintingTitle, kCancelButton, kPdfSaveTitle,
        kRefusedQuestion, kPdfNotWritten
    };
    // A line of Messages as the dialogs take it (8-bit).
    std::string Message(MessageLine line) const;
    std::vector<std::string> MessageLines() const;
    QString progressFormat() const;
    TPrintBMPCreationForm* PrintBMPCreationForm = nullptr;

    std::vector<view::TProperties> ViewArray;
    TPrintSource Captured;
    int PageCount = 1, CurrentPage = 1;
    int PageTool = 7;
    bool Landscape = false;
    bool SettingUp = false;

    int GetImagesPerPage() const;
    int CheckedLayout() const;  // 1..10, 0 none
    int CheckedImageSet() const;  // 1..4
    bool WindowsPrinter() const;
    bool DummyPrinter() const;
    bool PdfPrinter() const;  // the PDF file printer, which stands in for a desktop printer
    void CountImagesAndPages();
    // Leaves out of the captured lists the frames their files do not hold and the objects that
    // hold no image.
    void DropFramesNotHeld();
    void LoadImages(bool unused = false);
    void TileImages(bool NoCompose);
    bool GetPaperFormat(int& W, int& H, bool UseResolution) const;
    // The sheet printed on: its width in millimetres (a film's from its size) and its name.
    double PaperWidthMm() const;
    // Sets the composer's paper scale for a page of that many pixels across; gives the one before.
    double layOutInPaperUnits(int pageWidth);
    QString PaperName() const;
    void FormatBoxChange(QObject* Sender);
    void PrinterComboChange();
    void QualBoxChange();
    void ImSelect2Click(QObject* Sender);
    void PageTrackMouseUp();
    void BitBtn10Click();
    void Button2Click();
    void Button1Click();
    const TPrinterNode* PrinterNode(const std::string& alias) const;

    // Printing of one page bitmap on a desktop printer; false when aborted or failed.
    bool DoPrintBitmap(const std::string& FileName);
    // Text of the plain path's progress dialog for a share of a page.
    // `format` holds %1 for the page and %2 for the percent.
    static QString ProgressText(int page, int done, int total, const QString& format = QStringLiteral("Printing Page %1 - %2%"));
    // What the run left for the tests: the spool files it wrote and the pages it printed.
    std::vector<std::string> SpoolFiles;
    int PagesPrinted = 0;

protected:
    void showEvent(QShowEvent* e) override;

public:
    void done(int r) override;

private:
    void FormShow();
    void FormClose();
    void printDicom();
    void setUpAbortDialog(QProgressDialog& abort);
    void printWindows();
    void restore();
    void log(const std::string& text) const;
    void configurePrinter(QPrinter& printer) const;
    std::string spoolFile(int page) const;
    bool printFitted(const QImage& bitmap, int mode);
    // One run is one print job: the first page opens the document, every later one adds a page.
    // Null when the document could not be opened.
    QPainter* jobPage(bool fullPage);
    // Closes the run's document; an aborted one is dropped (a PDF file is not left half made).
    bool endJob(bool abort);
    // What a run that failed says: why its PDF could not be written, else that it was aborted.
    std::string jobFailure() const;
    std::string choosePdfFile();
    std::unique_ptr<QPrinter> job_;
    std::unique_ptr<QPainter> jobPainter_;
    std::string pdfFile_;  // the run's PDF file
    // The run's PDF is printed beside pdfFile_ and takes its name only when whole.
    std::unique_ptr<platform::BesideFile> pdfBeside_;
    int pdfCause_ = 0;  // why the run's PDF could not be written
    // The run's abort dialog ("Printing", "&Cancel"): one for the whole run, so that a Cancel
    // made while a page is composed counts; the run stops before its next page.
    QProgressDialog* abortDialog_ = nullptr;
    // Lets the waiting events in; true when the run is to stop: a Cancel, or the program's close.
    bool cancelled();
    // The run's record: from its start (after the person chose where a PDF goes) to its end, or
    // to the first word of its outcome.
    std::unique_ptr<core::TWorkRecord> work_;
    void startRecord();
    bool cutByClose() const { return work_ && work_->Cut(); }
    // The run has ended: its record goes before anything is told, and a run the close cut tells
    // nothing (the windows are going).
    void tellOutcome(const std::string& text);
};

// The first of "name.pdf", "name-2.pdf", "name-3.pdf" ... that does not exist yet.
std::string FreeFileName(const std::string& wanted);

// The question after a printer refused a film (line 7 of the print's message lines), its "%s"
// filled in turn with the printer's name, the magnification, border density, film size and
// orientation the film was sent with, and the printer's answer: its DIMSE status worded, and the
// setting with its value where the answer names the attribute (lines 9 to 20).
std::string RefusedFilmText(const std::vector<std::string>& lines, const std::string& printer,
                            const core::TPrintConfig& config, const zondra::DimseAnswer& answer);

}  // namespace varkon::exchange
