#pragma once
// The picture import form: pictures collected in a strip of thumbnails with a preview, patient
// and study fields (typed or taken from the worklist), and the run that turns every listed
// picture into an object of the local store (stored directly or sent to the own store server).
#include <QDialog>
#include <QImage>
#include <QLabel>

#include <array>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/netclient/node_wait.h"
#include "core/records/study_records.h"
#include "exchange/import/import_objects.h"
#include "exchange/import/preview_folder.h"
#include "exchange/import/scanner_import.h"
#include "exchange/import/tiff_bitmap.h"
#include "imageio/object_texts.h"
#include "view/control/tdview.h"

class QCheckBox;
class QComboBox;
class QMenu;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QPlainTextEdit;
class QTimer;
class QToolButton;

namespace varkon::core {
class TdcmBaseClass;
class TdcmImageClass;
}

namespace varkon::exchange {

class TImport2DcmForm;
class TProgressForm;
class SaneScanner;
class TImportInfoDialog;

// A picture file the import cannot read at all: ends the adding and its caller.
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the import form takes from the workstation around it.
struct TImportEnvironment {
    std::string ProgramFolder;  // ends with "/"
    std::string UIDSeed;
    std::string InstitutionName;  // [CustomSettings] "Institution Name"
    bool UseStoreInImportModule = false;
    std::string StoreAET = "OLVETSERVER";  // the local store server
    std::string StorePort = "11112";
    int LogLevel = 2;
    std::string ImageFolder2Scan;  // [TwainSettings]; ends with "/" when set
    // The switches of the worklist page, in the order of the worklist table (patient name, sex,
    // patient ID, birth date, study date, accession, modality, referring physician,
    // description, study UID).
    std::array<bool, 10> WorklistSwitches{true, true, true, true, true, true, true, true, true, true};
    std::function<void(const std::string& source, const std::string& text)> LogMessage;
    std::function<void(const std::string& text)> ShowInformation;
    // Files one object into the local index (the browser's ReimportModifiedFile).
    std::function<bool(const std::string& fileName)> ReimportModifiedFile;
    // Shows the worklist browser modally; true when an entry was picked into the selection.
    std::function<bool(core::TStudyInfo& selection)> PickWorklistEntry;
    // Pops up the browser's transfer menu (the information dialog's send button).
    std::function<void(QPoint globalPos)> PopupTransfer;
    // Runs after the form has closed (the browser searches its local tab again).
    std::function<void()> AfterClose;
    // ---- sources: scanners, SANE devices, video capture
    ScannerSettings Scanner;
    int CRScanner = 0;              // [AdditionalSettings] the interface chosen at start
    std::function<void(int)> StoreCRScanner;  // writes the choice back at close
    int TwainTransferMode = 1;      // [TwainSettings] TransferMode
    // A file dialog (the XCAN program); empty when cancelled. Unset: the system's dialog.
    std::function<std::string(const std::string& caption, const std::string& filter)> PickFile;
    // Gives a window made at its first use (the scanner and capture windows) the texts of the
    // installation's language.
    std::function<void(QWidget* window)> Translate;
    // How the window waits while the store server is asked on a thread of its own (the window's
    // wait dialog, which the person may leave); none: the import waits on the window's thread.
    core::TNodeWait NodeWait;
    // What the person is told of a server whose answer they did not wait for (8-bit).
    std::function<std::string(const std::string& aet)> NodeNotAnswering;
};

// One picture of the strip. Its position is in its name ("Thumb" + n); its Tag is the data
// index of the picture it shows.
class TImportThumb : public QLabel {
    Q_OBJECT
public:
    TImportThumb(TImport2DcmForm& form, int position, QWidget* parent);
    int Tag = 0;
    QImage Picture;
    void setPicture(const QImage& picture);
    int Position() const;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    TImport2DcmForm& form_;
    QPoint press_;
};

// The mime type a dragged thumbnail travels as; its data is the thumbnail's name.
inline constexpr const char* kThumbMime = "application/x-varkon-import-thumb";

class TImport2DcmForm : public QDialog {
    Q_OBJECT
public:
    explicit TImport2DcmForm(TImportEnvironment env, QWidget* parent = nullptr);
    ~TImport2DcmForm() override;

    TImportEnvironment Env;
    // 0 plain import, 1 opened by a study dropped on the browser's import button.
    int Tag = 0;
    int ImageSplitMode = kSplitOneSeries;

    // ---- controls
    QGroupBox* GroupBox2 = nullptr;
    QLineEdit* NameEdit = nullptr;
    QLineEdit* PatIDEdit = nullptr;
    QComboBox* ComboBox2 = nullptr;  // sex
    QDateEdit* DateTimePicker1 = nullptr;  // birth date
    QLineEdit* AccessionEdit = nullptr;
    QDateEdit* DateTimePicker2 = nullptr;  // study date
    QLineEdit* RefPhysEdit = nullptr;
    QComboBox* ComboBox1 = nullptr;  // modality
    QLineEdit* Edit1 = nullptr;      // study description
    QComboBox* PerfPhysBox = nullptr;
    QComboBox* PerfRadBox = nullptr;
    QComboBox* InstNameBox = nullptr;
    QToolButton *PlusBtn1 = nullptr, *MinusBtn1 = nullptr, *PlusBtn2 = nullptr, *MinusBtn2 = nullptr,
                *PlusBtn3 = nullptr, *MinusBtn3 = nullptr;
    QRadioButton* RadioButton1 = nullptr;  // "verschiedenen Studien"
    QRadioButton* RadioButton2 = nullptr;  // "einer Studie aber unterschiedlichen Serien"
    QRadioButton* RadioButton3 = nullptr;  // "einer Serie"
    QWidget* pnToolBar = nullptr;
    QGroupBox* ToolBarGroupBox = nullptr;
    QToolButton* LoadFromFileBtn = nullptr;
    QToolButton* TwainBtn = nullptr;
    QToolButton* CaptureBtn = nullptr;
    QToolButton* WlBtn = nullptr;
    QToolButton* OrexBtn = nullptr;  // Tag: 0 OREX, 1 XCAN
    int OrexTag = 0;
    QMenu* CRPopup = nullptr;
    QToolButton* JournalBtn = nullptr;
    QPushButton* BitBtn1 = nullptr;  // Clear
    view::TdView* PreviewImage = nullptr;
    QWidget* Panel2 = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QWidget* ThumbHost = nullptr;  // the strip's content, parent of the thumbnails
    QLabel* DeleteImage = nullptr;
    QPushButton* Imp2DCMBtn = nullptr;
    QPushButton* BitBtn13 = nullptr;
    QTimer* ScanFolder = nullptr;
    // Hidden list of the form's messages (translatable): 0 the run that made no object, 1 no
    // scanner interface, 2 a scanned page that could not be saved ("%s" for its file), 3 and 4 a
    // scanner that did not open (its name; 4 also the library's own message).
    QPlainTextEdit* Messages = nullptr;
    // The refusals of a file that cannot be read, one a line ("%s" the file).
    QPlainTextEdit* FileNotices = nullptr;
    // Message line `line`, with `file` in place of its "%s".
    std::string Message(int line, const std::string& file = {}) const;
    // Lines of Messages past the notices: the names of the picture file types the open dialogs offer.
    enum { kSupportedType = 6, kJpegType, kBitmapType, kTiffType, kPngType, kAllFilesType };
    // Hidden list of the causes an import made no object for, one a line in the order of
    // ImportFault from InputTooSmall ("%s" the file).
    QPlainTextEdit* ImportProblems = nullptr;
    // The cause in the installed language.
    std::string ProblemText(const ImportProblem& problem) const;
    // Edits of the current picture and the orientation markers.
    QToolButton *MirrorHorBtn = nullptr, *MirrorVertBtn = nullptr, *RotateRight = nullptr, *RotateLeftBtn = nullptr,
                *FilterBtn = nullptr, *MarkerBtn = nullptr;
    QMenu* FilterPopup = nullptr;
    QCheckBox *LBox = nullptr, *RBox = nullptr, *HBox = nullptr, *FBox = nullptr;
    int MarkerTag = 0;  // MarkerBtn's Tag: 1 markers on
    TProgressForm* ProgressForm = nullptr;
    TImportInfoDialog* ImportInfoDialog = nullptr;

    // ---- state of the open form
    int ImportImageCount = 0;
    std::vector<view::TProperties> ImportViewStates;
    ImportRunState Run;  // series counter, ImportStudyUID, LastImportStudyUID
    core::TStudyInfo WorklistSelection;
    // The answer of the information dialog of the last run (tests read it).
    int LastInfoAnswer = 0;

    // ---- operations
    bool AddImage(const std::string& FileName);
    // Adds files in the file dialog's manner: names 2..n first, then the first.
    void AddFiles(const std::vector<std::string>& names);
    TImportThumb* Thumb(int position) const;
    void ClickThumbnail(TImportThumb* thumb);
    // A thumbnail dropped onto another (reordering), the waste bin or the preview.
    void ThumbDragDrop(TImportThumb* source, TImportThumb* target);
    void DeleteThumb(TImportThumb* source);
    void ClearThumbnails();
    void WlBtnClick();
    void BitBtn1Click();
    void Button2Click();
    void Button3Click();
    void ScanFolderTimer();
    // ---- sources (import_sources.cpp)
    void OrexBtnClick();
    void Orex1Click();
    void XCAN1Click();
    void JournalBtnClick();
    void TwainBtnClick();
    void TwainBtnMouseDown();
    void CaptureBtnClick();
    bool TwainAvailable = false;
    int TwainSourceIndex = -1;
    // The object of one listed position (1-based); its file name or empty.
    // A picture whose object reached the store lets go of its preview object and edit files.
    void ForgetPreviewObject(int position);
    std::string CreateDCMFile(const std::string& baseName, const std::string& seriesNumber,
                              const std::string& instanceNumber, const std::string& studyUID,
                              const std::string& seriesUID, int position);
    ImportFields FieldsOfForm() const;
    // The texts of a made object as the form shows them (UTF-8); fromDicom: made from a DICOM
    // object, which also takes the performing physician, the operator and the form's institution.
    std::vector<imageio::ObjectText> TextsOfForm(bool fromDicom) const;
    std::string SpoolerFolder() const { return Env.ProgramFolder + "Spooler/"; }
    std::string ConverterFolder() const { return Env.ProgramFolder + "Converter/"; }
    // Where the preview objects of added pictures are kept (a private RAM-backed folder, or the
    // spool folder when there is none or it lacks room).
    PreviewFolder Previews;

    // The first page of the file; pages, when given, receives the file's number of pages.
    QImage LoadTiffBitmap(const std::string& FileName, int* pages = nullptr) const;
    // The refusal of a TIFF page, in the installed language, naming the file and the cause.
    std::string TiffRefusalText(TiffRefusal why, const std::string& FileName, const std::string& detail) const;
    // A picture that could not be opened, with the system's cause; one that holds no picture of
    // the kind its name ends in.
    std::string notOpened(const std::string& FileName, int error) const;
    std::string noPictureOfItsKind(const std::string& FileName, const std::string& ext) const;

    // Mirrors a 24-bit picture (rows, columns or both); false for other formats.
    static bool FlipBitmap(bool FlipRows, bool FlipColumns, QImage& Dest, const QImage& Source);
    // Turns a picture by 90 degrees; throws ImportError "Pixelformat nicht unterstützt" for a
    // format of another depth than 8, 16, 24 or 32 bits.
    static bool RotateBitmap(const QImage& Source, QImage& Dest, bool Clockwise);
    // Mirror (kind 0 top-bottom, 1 left-right) or rotation (2 clockwise, 3 anticlockwise) of
    // the preview's picture.
    void EditPreview(int kind);
    // One of the six filters (0 Sharpen .. 5 Laplace) on the preview, kept in its file.
    void FilterPreview(int filter);
    void Setbacktoorigin1Click();
    void StoreFilteredPreview();
    void MarkerButtonClick();
    std::string PatientOrientationText() const;

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    void done(int r) override;

private:
    void FormShow();
    void FormClose();
    void loadListFile(QComboBox* box, const char* file);
    void saveListFile(QComboBox* box, const char* file);
    void placeThumb(TImportThumb* t);
    void clearPreview();
    void log(const std::string& source, const std::string& text) const;
    void inform(const std::string& text) const;
    std::string spoolCopy(const std::string& file, int n);
    void buildSourceButtons();
    void addScannerObject(const ScanOutcome& outcome);
    bool pickSaneSource(SaneScanner& sane);

    std::unique_ptr<core::TdcmImageClass> pictures_;
    // Size and time of each watched file at the last tick: a file is taken only once both stay.
    std::map<std::string, std::pair<uintmax_t, int64_t>> watched_;
    // Watched files that could not be added, with their size and time then: each is told once and
    // tried again only when it changed, so that it holds up none of the others.
    std::map<std::string, std::pair<uintmax_t, int64_t>> refused_;
    // Preview objects converted from pictures: their edits work on a bitmap beside them, made
    // from the object when the first edit needs it.
    std::set<std::string> convertedPictures_;
    // The state at adding is kept (".bak") just before the preview file first changes; false
    // (and said) when it cannot be kept.
    bool keepOrigin(const std::string& file);
    // Says that an edit's file cannot be written and why; false, for the caller to give back.
    bool cannotWrite(const std::string& file, const std::string& why) const;
    // Converts the bitmap into the preview object beside it and renames it over; false (and
    // said) when that cannot be written, the object then as it was.
    bool convertOver(const std::string& bmp, const std::string& file);
    // The bitmap beside a preview file for an edit: the one there, or, for a converted picture,
    // one made from its object. Empty when the file has none (a DICOM file added directly).
    std::string bitmapForEdit(const std::string& file);
};

}  // namespace varkon::exchange
