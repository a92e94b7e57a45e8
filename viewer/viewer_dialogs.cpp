/*
 * Lets the user edit a grid of window presets, pick a rotation angle, and render an image view off
 * screen into a picture. The preset dialog keeps its rows in WindowGrid, which is bound to a file
 * in the program folder: selecting a cell copies its row into the three edits, the buttons carry
 * the edits back, and Button2Click saves. The rotation dialog hands its angle to the caller
 * through Tag. The screenshot form is sized through SetClientSize, which clamps to the current
 * limits and fits the view, before getScreenShot paints the children into an image of that size.
 */
#include "viewer/viewer_dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <filesystem>

#include "controls/widgets/pubstrgrid.h"
#include "core/helpers/dialog_hooks.h"
#include "platform/numtext.h"
#include "platform/text1252.h"
#include "view/control/tdview.h"

namespace varkon::viewer {

namespace fs = std::filesystem;

namespace {

// Grid cells hold one-byte strings, so edit text goes in as Latin-1; WindowGridSelectCell reads it
// back with fromLatin1. The two must stay a pair or umlauts change on the way.
std::string text(const QLineEdit* e) { return e->text().toLatin1().toStdString(); }

// Centre and width are strings because they go into grid cells unchanged.
struct Preset {
    const char *name, *centre, *width;
};
// FormCreate copies exactly six entries and sizes the grid for them; a longer or shorter table
// needs both numbers there changed.
constexpr Preset kBuiltIn[] = {{"Brain", "50", "80"},          {"Skull", "1000", "3500"}, {"Lung", "-400", "1400"},
                               {"Mediastinum", "50", "300"}, {"Abdomen", "50", "350"},  {"Bones", "800", "1800"}};

}  // namespace

// ---- window presets ----------------------------------------------------------------------------

TWinSettingsDialog::TWinSettingsDialog(const std::string& programFolder, QWidget* parent) : QDialog(parent) {
    setObjectName("WinSettingsDialog");
    setWindowTitle("Fenster Einstellungen");
    // The lines are picked by position: 0 for blank fields in Button1Click, 1 for the delete
    // question, 2 for the failed save in Button2Click. Inserting or reordering lines changes which
    // message appears.
    Messages = new QPlainTextEdit("No blank fields allowed.\nAre you sure you want to delete this row?\n"
                                  "The window presets could not be written to %1.",
                                  this);
    Messages->setObjectName("Messages");
    Messages->hide();
    auto* col = new QVBoxLayout(this);
    WindowGrid = new controls::TPubStrGrid(this);
    WindowGrid->setObjectName("WindowGrid");
    controls::TakeDeleteQuestion(*WindowGrid, *Messages, 1);
    // Edits stay in the grid until Button2Click calls Save.
    WindowGrid->setAutoSave(false);
    WindowGrid->setAutoBackup(false);
    WindowGrid->setColCount(4);
    WindowGrid->setFixedRows(1);
    // Column 0 is the narrow fixed margin; columns 1 to 3 hold name, centre and width, which is
    // why the loops and cell accesses below start at 1.
    WindowGrid->setFixedCols(1);
    WindowGrid->setColWidths(0, 12);
    WindowGrid->setColWidths(1, 198);
    WindowGrid->setColWidths(2, 204);
    WindowGrid->setColWidths(3, 204);
    WindowGrid->setMinimumSize(640, 220);
    col->addWidget(WindowGrid, 1);
    auto* edits = new QGridLayout;
    auto labeled = [&](int c, const char* name, const char* caption, const char* editName, QLabel*& label,
                       QLineEdit*& edit) {
        label = new QLabel(caption, this);
        label->setObjectName(name);
        edit = new QLineEdit(this);
        edit->setObjectName(editName);
        edits->addWidget(label, 0, c);
        edits->addWidget(edit, 1, c);
    };
    labeled(0, "Label1", "Window name", "LabeledEdit1", Label1, LabeledEdit1);
    labeled(1, "Label2", "WinCenter", "LabeledEdit2", Label2, LabeledEdit2);
    labeled(2, "Label3", "WinWidth", "LabeledEdit3", Label3, LabeledEdit3);
    col->addLayout(edits);
    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* name, const char* caption) {
        auto* b = new QPushButton(QString::fromUtf8(caption), this);
        b->setObjectName(name);
        // In a QDialog, Enter in a line edit clicks an auto-default button; switching this off
        // keeps typing in the edits from adding a row.
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    Button1 = button("Button1", "Hinzufügen");
    Button3 = button("Button3", "Löschen");
    Button4 = button("Button4", "Verändern");
    Button2 = button("Button2", "Speichern");
    col->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    WindowGrid->OnSelectCell = [this](controls::TPubStrGrid*, int c, int r, bool&) { WindowGridSelectCell(c, r); };
    // Comes last because filling the grid needs it built, and a selection reported meanwhile would
    // reach WindowGridSelectCell, which uses the edits.
    FormCreate(programFolder);
}

// Finds the file whatever its case, so "WINDOWS.TXT" also matches on a case-sensitive file system.
// With no match or a folder that can't be read, the default name is appended directly, so
// programFolder has to end with a separator.
std::string TWinSettingsDialog::PresetsFile(const std::string& programFolder) {
    std::error_code ec;
    for (fs::directory_iterator it(programFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (QString::fromLatin1(n.c_str()).compare("Windows.txt", Qt::CaseInsensitive) == 0 && it->is_regular_file(ec))
            return it->path().string();
    }
    return programFolder + "Windows.txt";
}

void TWinSettingsDialog::FormCreate(const std::string& programFolder) {
    WindowGrid->setRowCount(2);
    const std::string file = PresetsFile(programFolder);
    std::error_code ec;
    // Taken before the grid is bound, so the choice of built-ins rests on the state found at the
    // start. An error in the check also counts as no file.
    const bool exists = fs::exists(file, ec);
    try {
        // Bound either way: without the file the user's presets would be lost at the next start.
        WindowGrid->setFileName(file);
    } catch (const std::exception&) {
        // A damaged file: what could be read stays; the built-ins are not mixed into it.
    }
    if (!exists) {
        // Eight rows are the heading, six presets and one blank row, which Button1Click fills
        // next.
        WindowGrid->setRowCount(8);
        for (int r = 0; r < 6; ++r) {
            WindowGrid->setCells(1, r + 1, kBuiltIn[r].name);
            WindowGrid->setCells(2, r + 1, kBuiltIn[r].centre);
            WindowGrid->setCells(3, r + 1, kBuiltIn[r].width);
        }
    }
    WindowGrid->setCells(1, 0, "Fenstername");
    WindowGrid->setCells(2, 0, "WinCenter");
    WindowGrid->setCells(3, 0, "WinWidth");
}

void TWinSettingsDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormShow();
}

void TWinSettingsDialog::FormShow() {
    // The label captions replace the headings from FormCreate at each show, so "Fenstername" gives
    // way to the text of Label1.
    WindowGrid->setCells(1, 0, Label1->text().toLatin1().toStdString());
    WindowGrid->setCells(2, 0, Label2->text().toLatin1().toStdString());
    WindowGrid->setCells(3, 0, Label3->text().toLatin1().toStdString());
}

void TWinSettingsDialog::WindowGridSelectCell(int col, int row) {
    // The clicked cell decides, not the row: an empty cell clears all three edits even if its
    // neighbours are filled.
    if (!WindowGrid->Cells(col, row).empty()) {
        LabeledEdit1->setText(QString::fromLatin1(WindowGrid->Cells(1, row).c_str()));
        LabeledEdit2->setText(QString::fromLatin1(WindowGrid->Cells(2, row).c_str()));
        LabeledEdit3->setText(QString::fromLatin1(WindowGrid->Cells(3, row).c_str()));
    } else {
        LabeledEdit1->clear();
        LabeledEdit2->clear();
        LabeledEdit3->clear();
    }
}

void TWinSettingsDialog::Button1Click() {
    if (LabeledEdit1->text().isEmpty() || LabeledEdit2->text().isEmpty() || LabeledEdit3->text().isEmpty()) {
        core::ShowInformation(platform::utf8ToCp1252(Messages->toPlainText().split('\n').value(0).toStdString()));
        return;
    }
    const std::string values[3] = {text(LabeledEdit1), text(LabeledEdit2), text(LabeledEdit3)};
    // Each column looks for its own first empty cell below the heading. The three values share a
    // row as long as the rows above have no blank cells: with presets in rows 1 to 6, all land in
    // row 7.
    for (int c = 1; c <= 3; ++c)
        for (int r = 1; r < WindowGrid->RowCount(); ++r)
            if (WindowGrid->Cells(c, r).empty()) {
                WindowGrid->setCells(c, r, values[c - 1]);
                break;
            }
    // Adds the blank row for the next entry; in the example the count goes from 8 to 9.
    WindowGrid->setRowCount(WindowGrid->RowCount() + 1);
    LabeledEdit1->clear();
    LabeledEdit2->clear();
    LabeledEdit3->clear();
}

void TWinSettingsDialog::Button4Click() {
    if (LabeledEdit1->text().isEmpty() || LabeledEdit2->text().isEmpty() || LabeledEdit3->text().isEmpty()) return;
    const int r = WindowGrid->Row();
    // Keeps the heading row from being overwritten.
    if (r < WindowGrid->FixedRows()) return;
    WindowGrid->setCells(1, r, text(LabeledEdit1));
    WindowGrid->setCells(2, r, text(LabeledEdit2));
    WindowGrid->setCells(3, r, text(LabeledEdit3));
}

void TWinSettingsDialog::Button3Click() {
    const int r = WindowGrid->Row();
    // The heading and the last row can't be deleted, since the last is normally the blank one for
    // new entries. With 8 rows, 1 to 6 can go.
    if (r < WindowGrid->FixedRows() || r >= WindowGrid->RowCount() - 1) return;
    WindowGrid->DeleteRow(r);
}

void TWinSettingsDialog::Button2Click() {
    try {
        WindowGrid->Save();
    } catch (const std::exception&) {
        const QString line = Messages->toPlainText().split('\n').value(2);
        // The template is converted to Windows-1252 before %1 is filled, so the file name itself
        // does not pass through that conversion.
        core::ShowInformation(platform::fillNumberedPlaces(platform::utf8ToCp1252(line.toStdString()),
                                                           {WindowGrid->FileName()}));
    }
    // Reached after a failed save too: the user sees the message, then the dialog closes as
    // accepted.
    accept();
}

// ---- rotation ------------------------------------------------------------------------------------

TSelectRotationDialog::TSelectRotationDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("SelectRotationDialog");
    setWindowTitle("SelectRotationDialog");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    auto* col = new QVBoxLayout(this);
    Label1 = new QLabel(QString::fromUtf8("Geben Sie den Winkel in Grad für die Rotation an:"), this);
    Label1->setObjectName("Label1");
    col->addWidget(Label1);
    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setObjectName("SpinEdit1");
    SpinEdit1->setRange(-360, 360);
    SpinEdit1->setValue(0);
    col->addWidget(SpinEdit1);
    auto* row = new QHBoxLayout;
    Button1 = new QPushButton("Abbrechen", this);
    Button1->setObjectName("Button1");
    Button2 = new QPushButton(QString::fromUtf8("Übernehmen"), this);
    Button2->setObjectName("Button2");
    row->addWidget(Button1);
    row->addWidget(Button2);
    col->addLayout(row);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TSelectRotationDialog::Button1Click() {
    Tag = 0;
    reject();
}

void TSelectRotationDialog::Button2Click() {
    // The typed text, as the box shows it; a text that is no number counts as 0.
    const auto n = platform::parseInt(SpinEdit1->cleanText().trimmed().toStdString());
    // A number outside -360 to 360 counts as 0 as well.
    const int v = n && *n >= -360 && *n <= 360 ? int(*n) : 0;
    if (v > 0) Tag = v;
    else if (v < 0) Tag = v + 360;
    accept();
}

// ---- screenshot ----------------------------------------------------------------------------------

QSize ScreenShotMaxTrackSize(int widthLimit, int heightLimit, int m) {
    // A limit of zero or less means none is set, and 518 takes its place; this also keeps the
    // division below from meeting a zero height.
    const int w = widthLimit > 0 ? widthLimit : 518;
    const int h = heightLimit > 0 ? heightLimit : 518;
    const double a = double(w) / double(h);
    // The limits' aspect ratio is kept while m caps the width: limits 1000 x 500 with m = 600 give
    // 600 x 300.
    if (m < w) return {m, int(platform::delphiRound(m / a))};
    // Reached when the width limit already fits in m: limits 500 x 1000 with m = 600 give 300 x
    // 600. If both fit, the limits are returned as they are.
    if (m < h) return {int(platform::delphiRound(a * m)), m};
    return {w, h};
}

TScreenShotForm::TScreenShotForm(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("ScreenShotForm");
    setWindowTitle("Preview");
    // Qt treats the form as shown, with layout and events, but no window appears on the screen.
    setAttribute(Qt::WA_DontShowOnScreen);
    dView = new view::TdView(this);
    dView->setObjectName("dView");
    dView->ScrollBar->hide();
    dView->setDCMsmoothOn(true);
    dView->setDCMcolorScheme(1);
    dView->setDCMuseRecommendedContrast(true);
    dView->setDCMloadWithCustomWindow(false);
    dView->dcmOverlayTextColor = QColor(0xDF, 0xDF, 0xFF);  // $FFDFDF in blue-green-red order
    dView->TextOverlayDivider = 65;
    dView->TextOverlayMaxSize = 14;
    dView->TextOverlayMinSize = 4;
    dView->ShowSpacingRuler = true;
    // Its picture is an export a person reads outside the viewer.
    dView->OutputTexts = true;
    dView->setSelectBoxVisible(false);
    dView->setDCMoverlayOn(true);
    // Best fit is turned off so that the fixed zoom of 50 percent set next is not tied to the
    // view's size.
    dView->setDCMbestFitZoom(false);
    dView->setDCMzoomPct(50);
    SetClientSize(512, 512);
}

void TScreenShotForm::applyLimits() {
    const QSize m = MaxTrackSize();
    // At least one pixel each way, even when the limits round down to 0. Qt also shrinks a widget
    // that is larger than its new maximum.
    setMaximumSize(std::max(m.width(), 1), std::max(m.height(), 1));
}

void TScreenShotForm::SetClientSize(int width, int height) {
    // The limits may have changed since the last sizing; resize keeps within them.
    applyLimits();
    resize(std::max(width, 1), std::max(height, 1));
    // Qt holds back the resize event of a hidden widget until it is shown, so the view is fitted
    // here directly. rect() is the size after clamping, which may be smaller than the one asked
    // for.
    dView->setGeometry(rect());
}

void TScreenShotForm::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The view is created in the constructor's body, so a resize before that has nothing to fit.
    if (dView) dView->setGeometry(rect());
}

QImage TScreenShotForm::getScreenShot() {
    QImage out(size(), QImage::Format_RGB32);
    // A new QImage has undefined pixels, and DrawChildren leaves out the form's own background, so
    // this black is what remains wherever the view does not paint.
    out.fill(Qt::black);
    QPainter p(&out);
    render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return out;
}

}  // namespace varkon::viewer
