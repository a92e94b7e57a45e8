// The import form's sources besides picture files: the plate scanners' interface programs,
// SANE devices and the video capture library.
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QGroupBox>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "controls/widgets/flowlayout.h"
#include "core/helpers/mask_files.h"
#include "core/helpers/qt/bitmaps.h"
#include "platform/write_road.h"
#include "core/plugins/capture_module.h"
#include "exchange/import/import_dialogs.h"
#include "exchange/import/import_form.h"
#include "controls/widgets/flowlayout.h"
#include "exchange/import/sane_scanner.h"
#include "exchange/import/scanner_dialogs.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/text1252.h"

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {

// The application's strings are Windows-1252 and Qt's are Unicode, so q is used on the way into
// widgets and Qt calls, and s8 on the way back; both go through UTF-8.
QString q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string s8(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

// Keeps the dot and raises only a to z, independent of the locale: "scan.bmp" and "scan.Bmp" both
// give ".BMP", a name without extension gives "".
std::string upperExtension(const fs::path& p) {
    std::string e = p.extension().string();
    for (char& c : e)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return e;
}

// Moves a file, also across file systems; false when it is not there afterwards.
bool moveFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A missing source is found before the target is touched, so an older target survives that
    // case.
    if (!fs::exists(from, ec)) return false;
    fs::remove(to, ec);
    fs::rename(from, to, ec);
    // A rename cannot cross file systems, for example from the temporary folder to the spool
    // folder. The copy takes over after any rename error, and the source is deleted only once the
    // copy has succeeded.
    if (ec) {
        ec.clear();
        if (platform::CopyWhole(from.string(), to.string()) != 0) return false;
        fs::remove(from, ec);
    }
    return fs::exists(to, ec);
}

}  // namespace

// Adds the journal and plate scanner buttons, wires all source buttons and ends by running one of
// the two menu handlers, so that button text, OrexTag and the journal button agree from the start.
// ToolBarGroupBox, CaptureBtn and TwainBtn must exist before this is called.
void TImport2DcmForm::buildSourceButtons() {
    // The scan-data file of the OREX interface: the setting, else beside the program.
    if (Env.Scanner.OrexIni.empty()) Env.Scanner.OrexIni = Env.ProgramFolder + "Digident.ini";
    // The cast is unchecked: the group box must carry a TFlowLayout.
    auto* bar = static_cast<controls::TFlowLayout*>(ToolBarGroupBox->layout());
    // Each button is inserted directly behind CaptureBtn and so pushes earlier ones along: Journal
    // first and CR second gives the order Capture, CR, Journal.
    auto tool = [&](QToolButton*& b, const char* name, const char* text, const char* hint) {
        b = new QToolButton(ToolBarGroupBox);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(hint);
        bar->insertWidget(bar->indexOf(CaptureBtn) + 1, b);
    };
    tool(JournalBtn, "JournalBtn", "Journal", "Roentgen Journal");
    tool(OrexBtn, "OrexBtn", "CR", "Scanner Interface");
    CRPopup = new QMenu(this);
    CRPopup->setObjectName("CRPopup");
    QAction* orex = CRPopup->addAction("OREX");
    orex->setObjectName("Orex1");
    QAction* xcan = CRPopup->addAction("XCAN");
    xcan->setObjectName("XCAN1");
    OrexBtn->setMenu(CRPopup);
    // In this mode a click on the button itself scans, while its arrow opens the menu, whose
    // entries only switch the scanner.
    OrexBtn->setPopupMode(QToolButton::MenuButtonPopup);
    connect(orex, &QAction::triggered, this, [this] { Orex1Click(); });
    connect(xcan, &QAction::triggered, this, [this] { XCAN1Click(); });
    connect(OrexBtn, &QToolButton::clicked, this, [this] { OrexBtnClick(); });
    connect(JournalBtn, &QToolButton::clicked, this, [this] { JournalBtnClick(); });
    connect(TwainBtn, &QToolButton::clicked, this, [this] { TwainBtnClick(); });
    // The context menu request is used to choose the SANE source without starting a scan.
    TwainBtn->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TwainBtn, &QToolButton::customContextMenuRequested, this, [this] { TwainBtnMouseDown(); });
    connect(CaptureBtn, &QToolButton::clicked, this, [this] { CaptureBtnClick(); });
    // Only the value 1 selects XCAN; any other setting falls back to OREX.
    if (Env.CRScanner == 1) XCAN1Click();
    else Orex1Click();
}

// Switches without scanning: OrexBtnClick later reads OrexTag, where 0 means OREX and any other
// value takes the XCAN path.
void TImport2DcmForm::Orex1Click() {
    OrexBtn->setText("OREX");
    OrexTag = 0;
    JournalBtn->hide();
}

void TImport2DcmForm::XCAN1Click() {
    OrexBtn->setText("XCAN");
    OrexTag = 1;
    JournalBtn->show();
}

void TImport2DcmForm::JournalBtnClick() {
    const std::string program = Env.ProgramFolder + "Journal";
    // A negative result counts as a failed start; it goes to the log only, without a message to
    // the user.
    if (platform::spawnDetached({program}, {}, {}, Env.ProgramFolder) < 0) log("ImportModule", "Cannot start " + program);
}

// Common end of both plate scanner paths: reports what went wrong, then adds the object if one was
// made.
void TImport2DcmForm::addScannerObject(const ScanOutcome& outcome) {
    if (outcome.Problem) {
        const std::string& detail = outcome.Problem.Detail;
        log("ImportModule", ImportProblemText(outcome.Problem) + (detail.empty() ? "" : " (" + detail + ")"));
        inform(ProblemText(outcome.Problem));
    }
    // The problem above does not end the method, so an outcome with both a problem and a file is
    // reported and still added.
    if (outcome.ObjectFile.empty()) return;
    try {
        AddImage(outcome.ObjectFile);
        // Reached only when AddImage did not throw; after a failure both buttons stay as they
        // were.
        Imp2DCMBtn->show();
        BitBtn13->hide();
    } catch (const std::exception& e) {
        log("ImportDialog", e.what());
        inform(e.what());
    }
}

// Runs the selected scanner's interface program, has its result made into a DICOM object and hands
// that to addScannerObject. Missing settings are asked for first, and a cancelled question ends
// the method quietly.
void TImport2DcmForm::OrexBtnClick() {
    // The number is one past the current count: with two pictures listed the object becomes
    // Orex3.dcm. SpoolerFolder() must end with a slash, as names are appended directly.
    const std::string target = SpoolerFolder() + "Orex" + std::to_string(ImportImageCount + 1) + ".dcm";
    std::error_code ec;
    varkon::platform::createPrivateFolders(fs::path(SpoolerFolder()).parent_path(), ec);
    ScannerSettings& s = Env.Scanner;
    if (OrexTag == 0) {
        // Asked before and after the setup dialog; s is captured by reference, so the second call
        // sees the new paths. The error_code overloads make an unreachable path count as not ready
        // instead of throwing.
        auto ready = [&s] {
            std::error_code e;
            return fs::is_regular_file(s.OrexIni, e) && fs::is_regular_file(s.OrexProgram, e) &&
                   fs::is_directory(s.OrexImagePath, e);
        };
        if (!ready()) {
            TOrexScannerSetup setup(this);
            setup.Edit1->setText(q(fs::path(s.OrexIni).parent_path().string() + "/"));
            setup.Edit2->setText(q(s.OrexProgram));
            setup.Edit3->setText(q(s.OrexImagePath));
            setup.Inform = [this](const std::string& m) { inform(m); };
            if (Env.Translate) Env.Translate(&setup);
            // Settings change only on acceptance; after a cancel the second check fails and
            // nothing is started.
            if (setup.exec() == QDialog::Accepted) {
                s.OrexIni = setup.IniFile;
                s.OrexProgram = setup.Program;
                s.OrexImagePath = setup.ImageFolder;
            }
        }
        if (!ready()) return;
        if (!RunInterfaceProgram(s.OrexProgram, {})) {
            log("ImportModule", "Cannot start " + s.OrexProgram);
            return;
        }
        addScannerObject(MakeOrexObject(s.OrexIni, target));
        return;
    }

    // Results of an earlier scan go first, otherwise a scan that delivers nothing would leave the
    // old picture to be imported again.
    for (const char* f : {"dx.ini", "dx.tif"}) fs::remove(SpoolerFolder() + f, ec);
    // The program is asked for only while the stored path is not a file. The choice stays in the
    // settings, and a cancelled dialog gives an empty path, which the second check turns away.
    if (!fs::is_regular_file(s.XcanProgram, ec)) {
        const std::string filter = "XR_Scan Software (XR_Scan*);;" + Message(kAllFilesType) + " (*)";
        s.XcanProgram = Env.PickFile ? Env.PickFile("", filter)
                                     : s8(QFileDialog::getOpenFileName(this, QString(), QString(), q(filter)));
        if (!fs::is_regular_file(s.XcanProgram, ec)) return;
    }
    // The program writes its files into a folder of this scan only.
    std::string pattern = (fs::temp_directory_path() / "varkon-xcan-XXXXXX").string();
    // mkdtemp creates the folder and writes its final name into pattern, so the path below may be
    // built only after this call.
    if (!::mkdtemp(pattern.data())) {
        log("ImportModule", "Cannot make a folder for the scan");
        return;
    }
    const fs::path scan(pattern);
    const bool ran = RunInterfaceProgram(s.XcanProgram, {(scan / "dx.tif").string()});
    // Both files must leave the folder before it is deleted. A file the program did not write is
    // simply not moved.
    moveFile(scan / "dx.tif", SpoolerFolder() + "dx.tif");
    moveFile(scan / "dx.ini", SpoolerFolder() + "dx.ini");
    fs::remove_all(scan, ec);
    // Checked only after the clean-up, so a failed start leaves no scan folder behind.
    if (!ran) {
        log("ImportModule", "Cannot start " + s.XcanProgram);
        return;
    }
    addScannerObject(MakeXcanObject(SpoolerFolder(), s.OrexIni, target));
}

// Lets the user choose a device and keeps its list position in TwainSourceIndex for later scans.
// The dialog's own result is not used: a negative Picked() means no choice.
bool TImport2DcmForm::pickSaneSource(SaneScanner& sane) {
    const std::vector<SaneDeviceInfo> devices = sane.Devices();
    TSaneSourceDialog dialog(devices, TwainSourceIndex, this);
    if (Env.Translate) Env.Translate(&dialog);
    dialog.exec();
    TwainSourceIndex = dialog.Picked();
    return TwainSourceIndex >= 0;
}

// Scans one picture from a SANE device: find devices, settle the source, open it, let the dialog
// acquire, save as BMP and add that file. Each failed step ends the method, and the local
// SaneScanner then closes the device.
void TImport2DcmForm::TwainBtnClick() {
    // The library is started afresh for every acquisition, so devices plugged in since are seen.
    SaneScanner sane;
    // A library that did not start yields an empty list, so it gets the same message as having no
    // device.
    const std::vector<SaneDeviceInfo> devices = sane.Available() ? sane.Devices() : std::vector<SaneDeviceInfo>{};
    TwainAvailable = !devices.empty();
    if (!TwainAvailable) {
        inform(Message(1));
        return;
    }
    // The remembered position may no longer exist: position 2 with two devices left becomes -1,
    // and the user is asked again.
    if (TwainSourceIndex >= int(devices.size())) TwainSourceIndex = -1;
    if (TwainSourceIndex == -1 && !pickSaneSource(sane)) return;
    const SaneDeviceInfo& device = devices[size_t(TwainSourceIndex)];
    SaneProblem error;
    if (!sane.Open(device.Name, error)) {
        log("ImportModule", device.Name + ": " + SaneProblemText(error));
        inform(MessageLine(Messages, error.Fault == SaneFault::NoLibrary ? 3 : 4, {device.Name, error.Status}));
        return;
    }
    TSaneDeviceDialog dialog(sane, device.Caption(), this);
    if (Env.Translate) Env.Translate(&dialog);
    // An accepted dialog without a picture is treated like a cancelled one.
    if (dialog.exec() != QDialog::Accepted || dialog.Picture.isNull()) return;
    // Modes 1 to 3 write a numbered file, Image3.BMP when two pictures are listed; any other mode
    // overwrites the same picture.bmp each time.
    const int mode = Env.TwainTransferMode;
    const std::string file = mode >= 1 && mode <= 3
                                 ? ConverterFolder() + "Image" + std::to_string(ImportImageCount + 1) + ".BMP"
                                 : Env.ProgramFolder + "picture.bmp";
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    // A nonzero result is the error number, shown with its cause. Grey scans are converted too, so
    // the file always holds RGB pixels.
    if (const int error = core::SavePicture(dialog.Picture.convertToFormat(QImage::Format_RGB888), q(file).toStdString(), "BMP")) {
        inform(MessageLine(Messages, 5, std::vector<std::string>{file, platform::utf8ToCp1252(platform::CauseText(error))}));
        return;
    }
    try {
        AddImage(file);
        Imp2DCMBtn->show();
        BitBtn13->hide();
    } catch (const std::exception& e) {
        log("ImportDialog", e.what());
        inform(e.what());
    }
}

// Changes the remembered source only; it does nothing while TwainAvailable is false, a flag
// TwainBtnClick refreshes on each click.
void TImport2DcmForm::TwainBtnMouseDown() {
    if (!TwainAvailable) return;
    SaneScanner sane;
    if (!sane.Available()) return;
    pickSaneSource(sane);
}

namespace {
// The capture library makes its window itself: it takes the installation's texts as it is first
// laid out, before it shows.
class TranslateCaptureForm : public QObject {
public:
    explicit TranslateCaptureForm(std::function<void(QWidget*)> translate) : translate_(std::move(translate)) {
        // Without a translation function the filter is not installed, which is why eventFilter may
        // call translate_ unchecked.
        if (translate_) qApp->installEventFilter(this);
    }
    ~TranslateCaptureForm() override { qApp->removeEventFilter(this); }
    // As an application filter this sees the events of all objects, hence the narrow test.
    // Returning false lets each event continue to its receiver.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Polish && o->isWidgetType() && o->objectName() == "CaptureForm")
            translate_(static_cast<QWidget*>(o));
        return false;
    }

private:
    std::function<void(QWidget*)> translate_;
};
}  // namespace

// Opens the capture library, then imports the BMP files found in the converter folder in name
// order, with a progress window that can stop the loop.
void TImport2DcmForm::CaptureBtnClick() {
    // The folder is emptied first, so that files left from earlier work are not taken for new
    // captures.
    browser::DeleteMatchingFiles(ConverterFolder(), "*");
    void* module = nullptr;
    {
        // The inner block removes the event filter as soon as the library call returns.
        TranslateCaptureForm translate(Env.Translate);
        module = browser::OpenCaptureModule(Env.ProgramFolder);
    }
    if (!module) return;
    std::vector<fs::path> pictures;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ConverterFolder(), ec))
        if (e.is_regular_file() && upperExtension(e.path()) == ".BMP") pictures.push_back(e.path());
    // Directory order is unspecified. Sorting compares text, so Image10.BMP comes before
    // Image2.BMP.
    std::sort(pictures.begin(), pictures.end());
    ScrollBox1->hide();
    ProgressForm->Tag = 0;
    ProgressForm->ProgressBar1->setRange(0, int(pictures.size()));
    ProgressForm->ProgressBar1->setValue(0);
    ProgressForm->show();
    for (const fs::path& p : pictures) {
        // Tag was reset to 0 above; a 1 set while events are processed stops the import before the
        // next picture.
        if (ProgressForm->Tag == 1) break;
        try {
            AddImage(p.string());
        } catch (const std::exception& e) {
            log("ImportDialog", e.what());
        }
        // The file is removed whether or not it could be added; a failed one is only logged and
        // the loop goes on.
        fs::remove(p, ec);
        ProgressForm->ProgressBar1->setValue(ProgressForm->ProgressBar1->value() + 1);
        // Lets the progress window repaint and receive clicks during the loop.
        QApplication::processEvents();
    }
    ProgressForm->hide();
    ScrollBox1->show();
    // Tests the form's total, so pictures added earlier from another source count too.
    if (ImportImageCount > 0) {
        Imp2DCMBtn->show();
        BitBtn13->hide();
    }
    browser::CloseCaptureModule(module);
}

}  // namespace varkon::exchange
