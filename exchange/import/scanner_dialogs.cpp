/*
 * Builds the dialogs in code and turns what the user enters into values the import can use.
 * Program texts are Windows-1252 and Qt's are Unicode, so strings cross over through q and s8.
 * Messages worded at run time sit in a hidden text widget and are found by line number, so the
 * order of the lines in the constructors has to agree with the numbers that Button2Click,
 * ScanBtnClick and SaneProblemLine use.
 */
#include "exchange/import/scanner_dialogs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sane/saneopts.h>

#include "platform/numtext.h"
#include "platform/text1252.h"

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {
QString q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string s8(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }
// An empty string stays empty, so a blank folder field does not turn into the root folder.
std::string withSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}
// A hidden list of the texts a dialog shows at run time, one a line.
QPlainTextEdit* HiddenLines(QWidget* dialog, const QStringList& lines) {
    auto* memo = new QPlainTextEdit(dialog);
    memo->setObjectName("Messages");
    memo->setReadOnly(true);
    memo->setPlainText(lines.join('\n'));
    memo->hide();
    return memo;
}
}  // namespace

// Fills the first "%s" and leaves a line without one as it is. A line number past the end of the
// list gives an empty text, since value() falls back on a default.
std::string MessageLine(const QPlainTextEdit* messages, int line, const std::string& value) {
    std::string m = s8(messages->toPlainText().split('\n').value(line));
    if (const size_t at = m.find("%s"); at != std::string::npos) m.replace(at, 2, value);
    return m;
}

std::string MessageLine(const QPlainTextEdit* messages, int line, const std::vector<std::string>& values) {
    std::string m = s8(messages->toPlainText().split('\n').value(line));
    size_t from = 0;
    for (const std::string& v : values) {
        const size_t at = m.find("%s", from);
        if (at == std::string::npos) break;
        m.replace(at, 2, v);
        // The search goes on behind the inserted text, so a value that itself holds "%s" is not
        // filled by the next one: "%s (%s)" with "a%s" and "b" gives "a%s (b)".
        from = at + v.size();
    }
    return m;
}

std::string SaneProblemLine(const QPlainTextEdit* lines, int first, const SaneProblem& problem) {
    if (!problem) return {};
    return MessageLine(lines, first + int(problem.Fault) - int(SaneFault::NoLibrary), SaneProblemFacts(problem));
}

TOrexScannerSetup::TOrexScannerSetup(QWidget* parent) : QDialog(parent) {
    setObjectName("OrexScannerSetup");
    setWindowTitle("OREX Scanner Setup");
    auto* g = new QGridLayout(this);
    // Places one entry: the label on grid row 2r, the field and its button on row 2r + 1. Three
    // entries take rows 0 to 5, so the closing buttons go on row 6. The pointers come by reference
    // because the members are set here.
    auto row = [&](int r, QLineEdit*& e, const char* name, const char* label, QPushButton*& b, const char* bname) {
        auto* l = new QLabel(label, this);
        l->setObjectName("Label" + QString::number(r + 1));
        g->addWidget(l, r * 2, 0, 1, 2);
        e = new QLineEdit(this);
        e->setObjectName(name);
        // Room for a whole path of a usual depth.
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48);
        g->addWidget(e, r * 2 + 1, 0);
        b = new QPushButton("...", this);
        b->setObjectName(bname);
        g->addWidget(b, r * 2 + 1, 1);
    };
    row(0, Edit2, "Edit2", "Orex Interface Application Executable", Button3, "Button3");
    row(1, Edit3, "Edit3", "Path of Orex  image folder", Button5, "Button5");
    row(2, Edit1, "Edit1", "Path of Digindent.ini", Button4, "Button4");
    auto* buttons = new QHBoxLayout;
    Button2 = new QPushButton("Accept", this);
    Button2->setObjectName("Button2");
    Button1 = new QPushButton("Cancel", this);
    Button1->setObjectName("Button1");
    buttons->addStretch();
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    g->addLayout(buttons, 6, 0, 1, 2);
    Messages = HiddenLines(this, {"The file %s does not exist. Please enter a valid path and filename.",
                                  "The directory %s does not exist. Please enter a valid directory path."});
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, QString(), Edit2->text());
        if (!f.isEmpty()) Edit2->setText(f);
    });
    auto folder = [this](QLineEdit* e) {
        const QString d = QFileDialog::getExistingDirectory(this, QString(), e->text());
        if (!d.isEmpty()) e->setText(q(withSlash(s8(d))));
    };
    // folder is copied into the handlers, because the local is gone once the constructor returns
    // and a click comes later.
    connect(Button4, &QPushButton::clicked, this, [this, folder] { folder(Edit1); });
    connect(Button5, &QPushButton::clicked, this, [this, folder] { folder(Edit3); });
}

// Tells what is missing, then accepts on a separate test. One click can give up to three messages,
// and the one about the INI file does not by itself hold back acceptance. Without acceptance the
// dialog stays open and the result members keep what they had.
void TOrexScannerSetup::Button2Click() {
    const std::string ini = s8(Edit1->text()), images = s8(Edit3->text()), program = s8(Edit2->text());
    auto say = [this](int line, const std::string& path) {
        if (Inform) Inform(MessageLine(Messages, line, path));
    };
    std::error_code ec;
    if (!fs::is_regular_file(ini + "Digident.ini", ec)) say(0, ini + "Digident.ini");
    if (!fs::is_directory(images, ec)) say(1, images);
    if (!fs::is_regular_file(program, ec)) say(0, program);
    // The folder of the INI file need not hold it yet: the interface program writes it.
    if (!ini.empty() && fs::is_directory(ini, ec) && fs::is_directory(images, ec) && fs::is_regular_file(program, ec)) {
        IniFile = withSlash(ini) + "Digident.ini";
        Program = program;
        ImageFolder = images;
        accept();
    }
}

TSaneSourceDialog::TSaneSourceDialog(const std::vector<SaneDeviceInfo>& devices, int current, QWidget* parent)
    : QDialog(parent) {
    setObjectName("SaneSourceDialog");
    setWindowTitle("Select Source");
    auto* v = new QVBoxLayout(this);
    SourceList = new QListWidget(this);
    SourceList->setObjectName("SourceList");
    // The items keep the order of devices, so the row Picked returns is an index into that vector.
    for (const SaneDeviceInfo& d : devices) SourceList->addItem(q(d.Caption()));
    SourceList->setCurrentRow(current >= 0 && current < int(devices.size()) ? current : 0);
    v->addWidget(SourceList);
    auto* b = new QHBoxLayout;
    OKBtn = new QPushButton("Select", this);
    OKBtn->setObjectName("OKBtn");
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    b->addStretch();
    b->addWidget(OKBtn);
    b->addWidget(CancelBtn);
    v->addLayout(b);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(SourceList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

// A cancelled dialog gives -1 even though a row is still selected. An accepted one gives -1 too
// when the list is empty, as there is no current row.
int TSaneSourceDialog::Picked() const { return result() == QDialog::Accepted ? SourceList->currentRow() : -1; }

// Rounds the device's text to whole dpi and moves it to an offered value when it lies outside
// their range. With 75, 150, 300 and 600 offered, "299.7" shows 300 and "1200" shows 600.
int TSaneDeviceDialog::ShownResolution(const std::string& current, const std::vector<int>& offered) {
    const std::optional<double> v = platform::parseFloat(current);
    // Text that is no number, and values outside 0 to 1e6, count as 0; the upper bound also keeps
    // the rounded value within int.
    int shown = v && *v > 0 && *v < 1e6 ? int(std::lround(*v)) : 0;
    if (offered.empty()) return shown;
    // A device may report a value outside what it offers (a fraction of a dpi, say): the
    // nearest offered one is shown, and set by Scan.
    const auto [lo, hi] = std::minmax_element(offered.begin(), offered.end());
    // The test is against the two ends, so a value between them stays even if it is not listed:
    // 200 among 75, 150 and 300 is shown as 200.
    if (shown < *lo || shown > *hi) {
        int best = offered.front();
        for (int r : offered)
            if (std::abs(r - shown) < std::abs(best - shown)) best = r;
        shown = best;
    }
    return shown;
}

// Fills the boxes from the scanner's choices and current values. The reference is kept for
// ScanBtnClick, so the scanner has to outlive the dialog.
TSaneDeviceDialog::TSaneDeviceDialog(SaneScanner& scanner, const std::string& title, QWidget* parent)
    : QDialog(parent), scanner_(scanner) {
    setObjectName("SaneDeviceDialog");
    setWindowTitle(q(title));
    auto* g = new QGridLayout(this);
    auto* modeLabel = new QLabel("Mode", this);
    modeLabel->setObjectName("Label1");
    g->addWidget(modeLabel, 0, 0);
    ModeBox = new QComboBox(this);
    ModeBox->setObjectName("ModeBox");
    for (const std::string& m : scanner.Choices(SANE_NAME_SCAN_MODE)) ModeBox->addItem(q(m));
    ModeBox->setCurrentText(q(scanner.Value(SANE_NAME_SCAN_MODE)));
    g->addWidget(ModeBox, 0, 1);
    auto* resolutionLabel = new QLabel("Resolution (dpi)", this);
    resolutionLabel->setObjectName("Label2");
    g->addWidget(resolutionLabel, 1, 0);
    ResolutionBox = new QComboBox(this);
    ResolutionBox->setObjectName("ResolutionBox");
    ResolutionBox->setEditable(true);
    const std::vector<int> offered = scanner.Resolutions();
    for (int r : offered) ResolutionBox->addItem(QString::number(r));
    ResolutionBox->setCurrentText(QString::number(ShownResolution(scanner.Value(SANE_NAME_SCAN_RESOLUTION), offered)));
    g->addWidget(ResolutionBox, 1, 1);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    g->addWidget(StatusLabel, 2, 0, 1, 2);
    auto* b = new QHBoxLayout;
    ScanBtn = new QPushButton("Scan", this);
    ScanBtn->setObjectName("ScanBtn");
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    b->addStretch();
    b->addWidget(ScanBtn);
    b->addWidget(CancelBtn);
    g->addLayout(b, 3, 0, 1, 2);
    // From line 2 the scanner's causes, in the order of SaneFault.
    Messages = HiddenLines(this, {"Scanning...", "Not a number for resolution: %s", "No scanner library", "No option %s",
                                  "Option %s cannot be set", "Value too long for %s", "Not a number for %s: %s",
                                  "%s (%s)", "No scanner open", "%s", "Unsupported scan format", "Page too large",
                                  "The scanner delivered no image"});
    connect(ScanBtn, &QPushButton::clicked, this, [this] { ScanBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// Sets mode and resolution on the device, acquires a page and accepts. A failure on the way shows
// its cause and leaves the dialog open for another try.
void TSaneDeviceDialog::ScanBtnClick() {
    SaneProblem error;
    // Holds the text for a resolution that is no number. SetValue is not called then and error
    // carries no fault, so this text is shown in its place.
    std::string refusal;
    const std::string resolution = s8(ResolutionBox->currentText());
    // A resolution typed that is no number is told in the window's own words.
    auto setResolution = [&] {
        if (platform::parseFloat(resolution)) return scanner_.SetValue(SANE_NAME_SCAN_RESOLUTION, resolution, error);
        refusal = MessageLine(Messages, 1, resolution);
        return false;
    };
    // The mode goes first, and when it is refused the resolution is not sent. A device without
    // modes, or an empty resolution, skips that setting.
    const bool set = (ModeBox->count() == 0 || scanner_.SetValue(SANE_NAME_SCAN_MODE, s8(ModeBox->currentText()), error)) &&
                     (resolution.empty() || setResolution());
    StatusLabel->setText(q(MessageLine(Messages, 0)));
    // Acquire keeps the event loop waiting until it returns, so the label has to be painted at
    // once to be seen.
    StatusLabel->repaint();
    if (!set || !scanner_.Acquire(Picture, error)) {
        Picture = QImage();
        StatusLabel->setText(q(refusal.empty() ? SaneProblemLine(Messages, 2, error) : refusal));
        return;
    }
    accept();
}

}  // namespace varkon::exchange
