/*
 * Builds the print manager dialog and keeps its page preview in step with the chosen printer, film
 * size, orientation, image set and layout. When the dialog is shown, FormShow fills the printer
 * list, takes the viewer's state into Captured and drops entries that have no picture to print;
 * LoadImages then turns what is left into ViewArray. The handlers change the widgets or ViewArray
 * and end in TileImages, which has the nested PrintBMPCreationForm compose the page the slider
 * stands on. FormatBoxChange scales that nested form to the paper's proportions. Closing by way of
 * done() writes the choices back through Settings for the next showing.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/text1252.h"
#include "exchange/print/print_forms.h"
#include "platform/numtext.h"
#include "imageio/dicom_header.h"

namespace varkon::exchange {

namespace {

int round(double v) { return static_cast<int>(platform::delphiRound(v)); }
// Both texts hold the word WindowsPrint, so tests that look for that word match them too.
// DummyPrinter and PdfPrinter tell them apart by comparing the whole text.
const char* const kDummy = "WindowsPrint: Printer Dummy";
const char* const kPdf = "WindowsPrint: PDF";

}  // namespace

// Settings is kept as a bare pointer, read in FormShow and written in FormClose, so it must not be
// null and must outlive the dialog's closing. The constructor only builds and connects the
// widgets; printers and images arrive when the dialog is shown.
TPrintPreviewForm::TPrintPreviewForm(TPrintEnvironment env, TPrintSettings* settings, QWidget* parent)
    : QDialog(parent), Env(std::move(env)), Settings(settings) {
    setObjectName("PrintPreviewForm");
    setWindowTitle("Druck Manager");
    auto* top = new QVBoxLayout(this);
    Panel3 = new QWidget(this);
    Panel3->setObjectName("Panel3");
    auto* p3 = new QHBoxLayout(Panel3);
    auto combo = [&](QComboBox*& c, const char* name, const char* label) {
        auto* caption = new QLabel(label, Panel3);
        p3->addWidget(caption);
        c = new QComboBox(Panel3);
        c->setObjectName(name);
        caption->setBuddy(c);
        p3->addWidget(c, 1);
    };
    combo(PrinterCombo, "PrinterCombo", "Drucker");
    combo(FormatBox, "FormatBox", "Seitengröße");
    FormatBox->setEditable(true);
    combo(QualBox, "QualBox", "Orientation");
    QualBox->addItems({"Portrait", "Landscape"});
    top->addWidget(Panel3);

    auto* body = new QHBoxLayout;
    PrintPreview1 = new QWidget(this);
    PrintPreview1->setObjectName("PrintPreview1");
    PrintPreview1->setMinimumSize(400, 400);
    body->addWidget(PrintPreview1, 1);
    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedWidth(220);
    auto* p1 = new QVBoxLayout(Panel1);
    auto* images = new QGroupBox("Bilder", Panel1);
    images->setObjectName("gbImages");
    auto* il = new QVBoxLayout(images);
    // The order is fixed: CheckedImageSet returns the position plus one, and the switches in
    // CountImagesAndPages and LoadImages go by that number.
    const char* sets[4] = {"Aktuelles Bild", "Aktuelle Serie", "Aktuelle Studie", "Auswahl"};
    for (int i = 0; i < 4; ++i) {
        ImSelect[i] = new QRadioButton(sets[i], images);
        ImSelect[i]->setObjectName(QStringLiteral("ImSelect%1").arg(i + 1));
        il->addWidget(ImSelect[i]);
    }
    // This is the start value for the first showing. FormShow does not touch these buttons, so a
    // dialog shown again keeps the image set picked before.
    ImSelect[0]->setChecked(true);
    p1->addWidget(images);
    auto* layouts = new QGroupBox("Layout", Panel1);
    auto* ll = new QGridLayout(layouts);
    for (int i = 0; i < 10; ++i) {
        LayoutSelect[i] = new QRadioButton(kPrintLayouts[i].Caption, layouts);
        LayoutSelect[i]->setObjectName(QStringLiteral("LayoutSelect%1").arg(i + 1));
        // Two columns filled row by row: button 5 goes to row 2, column 1.
        ll->addWidget(LayoutSelect[i], i / 2, i % 2);
    }
    p1->addWidget(layouts);
    // These labels are never shown. They hold the words that CountImagesAndPages and TileImages
    // put into the visible count labels.
    auto hiddenWord = [&](const char* name, const QString& text) {
        auto* l = new QLabel(text, Panel1);
        l->setObjectName(name);
        l->hide();
        return l;
    };
    Imageslb = hiddenWord("Imageslb", "Bilder");
    PagesLb = hiddenWord("PagesLb", "Seiten");
    OneImagelb = hiddenWord("OneImagelb", "Ein Bild");
    OnePagelb = hiddenWord("OnePagelb", "Eine Seite");
    ImNbLabel = new QLabel(Panel1);
    ImNbLabel->setObjectName("ImNbLabel");
    PageNbLabel = new QLabel(Panel1);
    PageNbLabel->setObjectName("PageNbLabel");
    p1->addWidget(ImNbLabel);
    p1->addWidget(PageNbLabel);
    PageTrack = new QSlider(Qt::Horizontal, Panel1);
    PageTrack->setObjectName("PageTrack");
    PageTrack->setTickPosition(QSlider::TicksBelow);
    p1->addWidget(PageTrack);
    auto check = [&](QCheckBox*& c, const char* name, const char* text) {
        c = new QCheckBox(text, Panel1);
        c->setObjectName(name);
        p1->addWidget(c);
    };
    check(ShowOverlay, "ShowOverlay", "Overlay drucken");
    check(ShowStudyInf, "ShowStudyInf", "Studieninformationen");
    check(cbBackgrnd, "cbBackgrnd", "Black Text Backgrnd.");
    check(cbPrintJobCompr, "cbPrintJobCompr", "Reduce print job size");
    auto* tools = new QHBoxLayout;
    auto tool = [&](QToolButton*& b, const char* name, const char* text, const char* hint) {
        b = new QToolButton(Panel1);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(hint);
        tools->addWidget(b);
    };
    tool(ZoomButton, "ZoomButton", "Z", "Move&Zoom");
    tool(WindowButton, "WindowButton", "W", "Fenster");
    tool(DragDropBtn, "DragDropBtn", "D", "Spiegeln/Rotieren");
    tool(BitBtn10, "BitBtn10", "X", "Spiegeln/Rotieren");
    p1->addLayout(tools);
    Button2 = new QPushButton("Drucker Einstellungen", Panel1);
    Button2->setObjectName("Button2");
    BitBtn1 = new QPushButton("Drucken", Panel1);
    BitBtn1->setObjectName("BitBtn1");
    p1->addWidget(Button2);
    p1->addWidget(BitBtn1);
    p1->addStretch();
    body->addWidget(Panel1);
    top->addLayout(body, 1);

    ProcessPanel = new QLabel("Printing...", PrintPreview1);
    ProcessPanel->setObjectName("ProcessPanel");
    ProcessPanel->setAlignment(Qt::AlignCenter);
    ProcessPanel->setStyleSheet("background: #E0E0E0; border: 1px solid gray;");
    ProcessPanel->resize(200, 60);
    ProcessPanel->hide();
    PrintBMPCreationForm = new TPrintBMPCreationForm(*this, PrintPreview1);
    PrintBMPCreationForm->hide();
    // A hidden store of texts, addressed by line number through Message and progressFormat. A line
    // added, removed or broken in the middle shifts the ones after it, so the order has to match
    // the MessageLine values. The long film message is one line, although it is written as two
    // literals.
    Messages = new QPlainTextEdit(this);
    Messages->setObjectName("Messages");
    Messages->setPlainText("Association with printer failed, retry?\n"
                           "Printing Page %1 - %2%\n"
                           "Print job aborted or an error occurred.\n"
                           "Bitmap load error\n"
                           "Printing\n"
                           "&Cancel\n"
                           "Save the print as PDF\n"
                           "The printer %s did not take the film: it refuses one of its values (magnification %s, "
                           "border density %s, film size %s, orientation %s). %s Print it again?\n"
                           "The PDF file %1 cannot be written: %2\n"
                           "The printer's answer: DIMSE status %s, %s.\n"
                           "a value it does not take\n"
                           "an attribute it does not know\n"
                           "an attribute it misses\n"
                           "not enough resources\n"
                           "a failure\n"
                           "it refuses the %s %s\n"
                           "magnification\n"
                           "border density\n"
                           "film size\n"
                           "orientation\n"
                           "image display format");
    Messages->hide();

    // The signal is clicked, not toggled, so the setChecked calls in FormShow do not start a
    // reload or a compose for each button they set.
    for (QRadioButton* r : ImSelect) connect(r, &QRadioButton::clicked, this, [this, r] { ImSelect2Click(r); });
    for (QRadioButton* r : LayoutSelect) connect(r, &QRadioButton::clicked, this, [this, r] { ImSelect2Click(r); });
    connect(ShowOverlay, &QCheckBox::clicked, this, [this] {
        if (!SettingUp) TileImages(false);
    });
    for (QCheckBox* c : {ShowStudyInf, cbPrintJobCompr, cbBackgrnd})
        connect(c, &QCheckBox::clicked, this, [this] { TileImages(false); });
    // A combo box sends activated when the user picks an entry, not when code sets the index. That
    // is why FormShow calls PrinterComboChange and FormatBoxChange itself.
    connect(PrinterCombo, &QComboBox::activated, this, [this] { PrinterComboChange(); });
    connect(FormatBox, &QComboBox::activated, this, [this] { FormatBoxChange(FormatBox); });
    connect(QualBox, &QComboBox::activated, this, [this] { QualBoxChange(); });
    connect(PageTrack, &QSlider::sliderReleased, this, [this] { PageTrackMouseUp(); });
    // A change by key or by a click beside the handle comes through here. While the handle is
    // dragged the value is ignored, so pages passed on the way are not composed; sliderReleased
    // handles the one it stops at.
    connect(PageTrack, &QSlider::valueChanged, this, [this] {
        if (!PageTrack->isSliderDown()) PageTrackMouseUp();
    });
    // The lambda is copied into each connection below, so it may outlive the constructor; it
    // captures nothing but this.
    auto pageTool = [this](int tool, bool show) {
        PageTool = tool;
        PrintBMPCreationForm->SetToolForAll(tool);
        if (show) PrintBMPCreationForm->show();
    };
    connect(ZoomButton, &QToolButton::clicked, this, [pageTool] { pageTool(7, true); });
    connect(WindowButton, &QToolButton::clicked, this, [pageTool] { pageTool(1, true); });
    connect(DragDropBtn, &QToolButton::clicked, this, [pageTool] { pageTool(0, false); });
    connect(BitBtn10, &QToolButton::clicked, this, [this] { BitBtn10Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Button1Click(); });
    resize(1100, 800);
}

TPrintPreviewForm::~TPrintPreviewForm() = default;

void TPrintPreviewForm::log(const std::string& text) const {
    if (Env.LogLine) Env.LogLine("[PRINT MANAGER]  >> " + text);
}

// Counts from 1, with 0 for no layout checked. Callers handle the 0 themselves: GetImagesPerPage
// takes one image, TileImages the first layout, and FormClose leaves the saved layout as it was.
int TPrintPreviewForm::CheckedLayout() const {
    for (int i = 0; i < 10; ++i)
        if (LayoutSelect[i]->isChecked()) return i + 1;
    return 0;
}

int TPrintPreviewForm::CheckedImageSet() const {
    for (int i = 0; i < 4; ++i)
        if (ImSelect[i]->isChecked()) return i + 1;
    return 1;
}

// The cells of one page: a layout of 2 columns and 3 rows gives 6.
int TPrintPreviewForm::GetImagesPerPage() const {
    const int l = CheckedLayout();
    return l ? kPrintLayouts[l - 1].Columns * kPrintLayouts[l - 1].Rows : 1;
}

// The widget's text is Unicode, while the result is in code page 1252. A line number past the end
// yields an empty string, because QStringList::value does not fail on a bad index.
std::string TPrintPreviewForm::Message(MessageLine line) const {
    return platform::utf8ToCp1252(Messages->toPlainText().split('\n').value(line).toStdString());
}

std::vector<std::string> TPrintPreviewForm::MessageLines() const {
    std::vector<std::string> lines;
    for (const QString& l : Messages->toPlainText().split('\n')) lines.push_back(platform::utf8ToCp1252(l.toStdString()));
    return lines;
}

// Stays a QString, unlike Message, so the %1 and %2 in the line can be filled with QString::arg.
QString TPrintPreviewForm::progressFormat() const { return Messages->toPlainText().split('\n').value(kProgress); }

bool TPrintPreviewForm::DummyPrinter() const { return PrinterCombo->currentText() == kDummy; }
bool TPrintPreviewForm::PdfPrinter() const { return PrinterCombo->currentText() == kPdf; }

// True for the system's printers and for the PDF entry, which both have a page of their own. The
// dummy is left out because it is sized like a film.
bool TPrintPreviewForm::WindowsPrinter() const {
    return PrinterCombo->currentText().contains("WindowsPrint") && !DummyPrinter();
}

// The pointer leads into a list that belongs to the thread and is filled anew by each call. It is
// good until the next call on the same thread, so copy what is needed and do not store it. Null
// means that no row has the alias.
const TPrinterNode* TPrintPreviewForm::PrinterNode(const std::string& alias) const {
    static thread_local std::vector<TPrinterNode> rows;
    rows = Env.PrinterNodes ? Env.PrinterNodes() : std::vector<TPrinterNode>{};
    const TPrinterNode* found = nullptr;
    for (const TPrinterNode& r : rows)
        if (r.Alias == alias) found = &r;  // the last row of that alias wins
    return found;
}

void TPrintPreviewForm::showEvent(QShowEvent* e) {
    // The design size is larger than the smallest screen the workstation accepts (1000 x 740):
    // there the window is cut to the screen, so the print button and the options stay in reach.
    if (!e->spontaneous())
        if (const QScreen* s = screen()) {
            const QRect room = s->availableGeometry();
            // size() and resize() leave out the window frame while the screen's room has to hold
            // it, so it is taken off first. With 1000 x 740 of room and a frame of 16 x 39, the
            // window may be 984 x 701, and the design size of 1100 x 800 is cut to that.
            const QSize frame = frameGeometry().size() - size();  // what the window system adds
            const QSize fit = room.size() - frame;
            if (width() > fit.width() || height() > fit.height()) {
                resize(size().boundedTo(fit));
                // Placed for the design size (centred on the viewer): back inside the screen.
                move(std::clamp(x(), room.left(), room.left() + fit.width() - width()),
                     std::clamp(y(), room.top(), room.top() + fit.height() - height()));
            }
        }
    QDialog::showEvent(e);
    // A spontaneous show comes from the window system, as when a minimized window is restored.
    // Running FormShow then would capture the viewer again and throw away the user's choices.
    if (!e->spontaneous()) FormShow();
}

// Runs at each opening, and its order matters: the capture comes before the counting and loading
// that read it, and the option boxes are set before TileImages reads them.
void TPrintPreviewForm::FormShow() {
    ProcessPanel->hide();
    ViewArray.clear();
    PageTool = 7;
    // Qt hides a widget that setParent moves to another parent, so show() has to follow.
    PrintBMPCreationForm->setParent(PrintPreview1);
    PrintBMPCreationForm->show();
    // While this is set, the overlay box and ImSelect2Click do not compose a page from a
    // half-filled form.
    SettingUp = true;
    PrinterCombo->clear();
    const QStringList system = Env.SystemPrinters ? Env.SystemPrinters() : QPrinterInfo::availablePrinterNames();
    for (const QString& p : system) PrinterCombo->addItem("WindowsPrint: " + p);
    PrinterCombo->addItem(kPdf);
    PrinterCombo->addItem(kDummy);
    if (Env.PrinterNodes)
        for (const TPrinterNode& n : Env.PrinterNodes())
            if (!n.Alias.empty()) PrinterCombo->addItem(QString::fromStdString(platform::cp1252ToUtf8(n.Alias)));
    Captured = Env.CaptureViewer ? Env.CaptureViewer() : TPrintSource{};
    // Must come before CountImagesAndPages and LoadImages, or the page count would include entries
    // that are left out.
    DropFramesNotHeld();
    // The combo holds Unicode and Settings code page 1252, so the saved name is converted before
    // the search. A printer that is gone falls back to entry 0, which is the first system printer,
    // or the PDF entry when there is none.
    const int selected = PrinterCombo->findText(QString::fromStdString(platform::cp1252ToUtf8(Settings->SelectedPrinter)), Qt::MatchExactly);
    PrinterCombo->setCurrentIndex(selected >= 0 ? selected : 0);
    FormatBox->clear();
    for (const char* f : kFilmSizes) FormatBox->addItem(f);
    QualBox->setCurrentIndex(Settings->OrientationIndex == 1 ? 1 : 0);
    Landscape = QualBox->currentIndex() == 1;
    if (WindowsPrinter()) {
        FormatBox->setEnabled(false);
    } else {
        FormatBox->setEnabled(true);
        // FormClose saves -1 after a WindowsPrint entry, and -1 clears the field here.
        // PrinterComboChange below then finds no film of that name and picks the first one.
        FormatBox->setCurrentIndex(Settings->SelectedFilmFormat >= 0 && Settings->SelectedFilmFormat < FormatBox->count()
                                       ? Settings->SelectedFilmFormat
                                       : -1);
    }
    // Saved layouts count from 1: a 3 checks LayoutSelect[2]. Anything outside 1 to 10 checks the
    // first.
    const int layout = Settings->PrintLayoutIndex;
    (layout >= 1 && layout <= 10 ? LayoutSelect[layout - 1] : LayoutSelect[0])->setChecked(true);
    CountImagesAndPages();
    LoadImages();
    ShowOverlay->setChecked(Settings->ShowOverlay);
    ShowStudyInf->setChecked(Settings->ShowPageHeader);
    TileImages(false);
    PrinterComboChange();
    // With the form itself as sender, zoom and position of the entries are reset and no page is
    // composed. PrinterComboChange has just composed one by passing FormatBox.
    FormatBoxChange(this);
    SettingUp = false;
}

// QDialog ends accept, reject and closing the window here, so this one override saves the settings
// for them all. An exception while saving is swallowed, as otherwise the dialog would not close.
void TPrintPreviewForm::done(int r) {
    try {
        FormClose();
    } catch (...) {
    }
    QDialog::done(r);
}

void TPrintPreviewForm::FormClose() {
    Settings->SelectedPrinter = platform::utf8ToCp1252(PrinterCombo->currentText().toStdString());
    Settings->OrientationIndex = QualBox->currentIndex();
    Settings->ShowOverlay = ShowOverlay->isChecked();
    Settings->ShowPageHeader = ShowStudyInf->isChecked();
    if (const int l = CheckedLayout()) Settings->PrintLayoutIndex = l;
    // A film index means something only for an entry that prints on film. The test is on the word
    // alone, so the dummy's film size is not kept either.
    Settings->SelectedFilmFormat = PrinterCombo->currentText().contains("WindowsPrint") ? -1 : FormatBox->currentIndex();
}

void TPrintPreviewForm::DropFramesNotHeld() {
    // A multi-frame object whose pixel data ends before the frames it names: the frames it does
    // not hold would be printed as cells reading an error. They are left out, said once a file.
    std::map<std::string, int> held;
    // An entry may name one frame as file#FRMn. For a.dcm#FRM12 with 10 frames held, the name is
    // cut at the mark, 12 is read after its four characters, and 12 > 10 drops the entry. The
    // count is cached by file name, so a file with hundreds of frames is read once.
    auto notHeld = [&](const std::string& entry) {
        const size_t at = entry.rfind("#FRM");
        if (at == std::string::npos) return false;
        const std::string file = entry.substr(0, at);
        auto [it, fresh] = held.try_emplace(file, 0);
        if (fresh) it->second = imageio::FramesHeld(file);
        const int frame = int(platform::parseInt(entry.substr(at + 4)).value_or(0));
        // A count of 0 drops nothing here, and neither does a frame number that cannot be read,
        // since it becomes 0.
        return it->second > 0 && frame > it->second;
    };
    std::set<std::string> told;
    auto drop = [&](std::vector<std::string>& files) {
        std::erase_if(files, [&](const std::string& entry) {
            if (!notHeld(entry)) return false;
            const std::string file = entry.substr(0, entry.rfind("#FRM"));
            // insert reports true only the first time, which limits the line to one for each file
            // however many frames are dropped.
            if (told.insert(file).second && Env.LogLine)
                Env.LogLine("[PRINT MANAGER]  >> " + file + " holds " + std::to_string(held[file]) +
                            " frames, fewer than it names; only those are printed.");
            return true;
        });
    };
    for (auto& files : Captured.SeriesFiles) drop(files);
    drop(Captured.Selection);

    // An object that holds no image (a key object selection, a PDF, a report kept as an object)
    // would take a cell of its own reading so: it is left out, said once a file. Such objects
    // stand in series of their own, so a series is looked into only when its first file holds
    // no image, and the print of a long study reads no other header.
    auto holdsNoImage = [&](const std::string& entry) {
        // Entries that name a frame were settled by the first pass. For the others the entry is
        // the file name itself, so they can share the same cache.
        if (entry.find("#FRM") != std::string::npos) return false;
        std::string ext = std::filesystem::path(entry).extension().string();
        // The cast matters for letters beyond ASCII: tolower is undefined for a negative char.
        for (char& c : ext) c = char(std::tolower(uint8_t(c)));
        if (ext == ".htm" || ext == ".html") return false;  // a report's page prints as a page
        auto [it, fresh] = held.try_emplace(entry, 0);
        if (fresh) it->second = imageio::FramesHeld(entry);
        if (it->second > 0) return false;
        if (told.insert(entry).second && Env.LogLine)
            Env.LogLine("[PRINT MANAGER]  >> " + entry + " holds no image; it is not printed.");
        return true;
    };
    for (size_t series = 0; series < Captured.SeriesFiles.size(); ++series) {
        auto& files = Captured.SeriesFiles[series];
        if (files.empty() || !holdsNoImage(files.front())) continue;
        // The current image keeps its place among the entries that stay.
        if (int(series) == Captured.SeriesNumber && Captured.ImageNumber > 0) {
            // ImageNumber counts from 0. If it is 3 and two of the entries 0 to 2 are dropped, it
            // becomes 1. This has to be worked out before erase_if, while the old positions still
            // hold.
            int before = 0;
            for (int i = 0; i < Captured.ImageNumber && i < int(files.size()); ++i) before += holdsNoImage(files[size_t(i)]);
            Captured.ImageNumber = std::max(0, Captured.ImageNumber - before);
        }
        std::erase_if(files, holdsNoImage);
    }
    // A selection may mix series, so the shortcut by first file does not apply and each entry is
    // looked at.
    std::erase_if(Captured.Selection, holdsNoImage);
}

// Counts from Captured, not from ViewArray, and goes back to the first page. A series number out
// of range counts as no images, which still makes one page.
void TPrintPreviewForm::CountImagesAndPages() {
    const int per = std::max(1, GetImagesPerPage());
    auto countLabels = [&](int n) {
        ImNbLabel->setText(QString::number(n) + " " + Imageslb->text());
        // Division rounded up: 13 images at 6 a page give 18 / 6 = 3 pages, and 12 give 17 / 6 =
        // 2.
        PageCount = std::max(1, (n + per - 1) / per);
        PageNbLabel->setText(QString::number(PageCount) + " " + PagesLb->text());
    };
    switch (CheckedImageSet()) {
    case 2: {
        const auto& s = Captured.SeriesFiles;
        countLabels(Captured.SeriesNumber >= 0 && Captured.SeriesNumber < int(s.size()) ? int(s[Captured.SeriesNumber].size()) : 0);
        break;
    }
    case 3: {
        int n = 0;
        for (const auto& files : Captured.SeriesFiles) n += int(files.size());
        countLabels(n);
        break;
    }
    case 4:
        countLabels(int(Captured.Selection.size()));
        break;
    default:
        ImNbLabel->setText(OneImagelb->text());
        PageNbLabel->setText(OnePagelb->text());
        PageCount = 1;
    }
    CurrentPage = 1;
    // Without the block, moving the range and the value would send valueChanged, and
    // PageTrackMouseUp could compose a page before the new images are loaded. The slider counts
    // pages from 0, CurrentPage from 1.
    const QSignalBlocker block(PageTrack);
    PageTrack->setRange(0, PageCount - 1);
    PageTrack->setTickInterval(1);
    PageTrack->setValue(0);
}

// Rebuilds ViewArray from Captured, so entries taken out by BitBtn10Click come back when an image
// set is chosen again. Index 0 is a placeholder and images start at 1. Three images give 1 + 3 +
// 49 = 53 entries, of which 4 to 52 are cleared spares.
void TPrintPreviewForm::LoadImages(bool) {
    auto add = [this](const std::string& file, int series, bool state) {
        view::TProperties p;
        p.FileName = QString::fromStdString(file);
        p.SeriesIndex = series;
        ClearViewArrayValue(p);
        // The viewer's flips, rotation, colours and window go to the current image or its series,
        // not to a whole study or a selection. They are set after ClearViewArrayValue so that
        // clearing cannot undo them.
        if (state) {
            p.FlipRight = Captured.FlipRight;
            p.FlipDown = Captured.FlipDown;
            p.RotationAngle = Captured.RotationAngle;
            p.ColorScheme = Captured.ColorScheme;
            p.WindowCenter = Captured.WinCenter;
            p.WindowWidth = Captured.WinWidth;
        }
        ViewArray.push_back(p);
    };
    ViewArray.assign(1, view::TProperties{});
    const auto& s = Captured.SeriesFiles;
    const bool seriesKnown = Captured.SeriesNumber >= 0 && Captured.SeriesNumber < int(s.size());
    switch (CheckedImageSet()) {
    case 1:
        if (seriesKnown && Captured.ImageNumber >= 0 && Captured.ImageNumber < int(s[Captured.SeriesNumber].size()))
            add(s[Captured.SeriesNumber][Captured.ImageNumber], Captured.SeriesNumber, true);
        break;
    case 2:
        if (seriesKnown)
            for (const std::string& f : s[Captured.SeriesNumber]) add(f, Captured.SeriesNumber, true);
        break;
    case 3:
        for (size_t series = 0; series < s.size(); ++series)
            for (const std::string& f : s[series]) add(f, int(series), false);
        break;
    case 4:
        // Selected entries all get series index 0, so they count as one series when BitBtn10Click
        // removes by series.
        for (const std::string& f : Captured.Selection) add(f, 0, false);
        break;
    }
    // Spare entries beyond the last image: more than the empty cells a last page can need.
    const size_t images = ViewArray.size() - 1;
    ViewArray.resize(images + 1 + 49);
    for (size_t i = images + 1; i < ViewArray.size(); ++i) ClearViewArrayValue(ViewArray[i]);
}

// The page count is taken from the slider's range, so the range must be up to date before the
// call. NoCompose refreshes the label and leaves the preview as it is.
void TPrintPreviewForm::TileImages(bool NoCompose) {
    const int pages = PageTrack->maximum() + 1;
    PageNbLabel->setText(pages > 1 ? QString::number(pages) + " " + PagesLb->text() : OnePagelb->text());
    PageNbLabel->show();
    if (NoCompose) return;
    const int l = std::max(1, CheckedLayout());
    PrintBMPCreationForm->ComposePage(kPrintLayouts[l - 1].Columns, kPrintLayouts[l - 1].Rows, PageTrack->value(),
                                      ShowOverlay->isChecked());
    PrintBMPCreationForm->show();
}

void TPrintPreviewForm::configurePrinter(QPrinter& printer) const {
    const QString entry = PrinterCombo->currentText();
    // Tested first because the PDF entry starts with the same prefix as the system printers and
    // would otherwise be taken for a printer's name.
    if (entry == kPdf) {
        // The file it goes to is set by the run (jobPage), beside the chosen one.
        printer.setOutputFormat(QPrinter::PdfFormat);
    } else if (entry.startsWith("WindowsPrint: ")) {
        // The prefix "WindowsPrint: " is 14 characters long; what follows is the name the system
        // knows.
        printer.setPrinterName(entry.mid(14));
    }
    printer.setPageOrientation(QualBox->currentIndex() == 1 ? QPageLayout::Landscape : QPageLayout::Portrait);
}

// Gives 0 for a film size that cannot be read, which FormatBoxChange passes on as a scale of 0.
double TPrintPreviewForm::PaperWidthMm() const {
    if (!WindowsPrinter()) {
        // A film (and the dummy) is as wide as its size says, the longer side when lying.
        const auto film = ParseFilmSize(FormatBox->currentText().toStdString());
        if (!film) return 0;
        double inches = film->Width;
        // A film of 14 x 17 inches is 14 x 25.4 = 355.6 mm wide when upright and 17 x 25.4 = 431.8
        // mm when lying.
        if (QualBox->currentIndex() == 1 && inches < film->Height) inches = film->Height;
        return inches * 25.4;
    }
    QPrinter printer(QPrinter::HighResolution);
    configurePrinter(printer);
    return printer.pageLayout().fullRect(QPageLayout::Millimeter).width();
}

QString TPrintPreviewForm::PaperName() const {
    QPrinter printer(QPrinter::HighResolution);
    configurePrinter(printer);
    return printer.pageLayout().pageSize().name().toUpper();
}

bool TPrintPreviewForm::GetPaperFormat(int& W, int& H, bool UseResolution) const {
    PaperRequest r;
    r.Landscape = QualBox->currentIndex() == 1;
    if (WindowsPrinter()) {
        QPrinter printer(QPrinter::HighResolution);
        configurePrinter(printer);
        // configurePrinter has just set the chosen orientation. The page is measured upright all
        // the same, and the orientation travels separately in r.Landscape.
        printer.setPageOrientation(QPageLayout::Portrait);
        const QRect page = printer.pageLayout().fullRectPixels(printer.resolution());
        r.WindowsPrinter = true;
        r.PageWidth = page.width();
        r.PageHeight = page.height();
    } else {
        r.FilmSize = FormatBox->currentText().toStdString();
        r.UseResolution = UseResolution;
        // The node is looked up only when its resolution is asked for. Without a matching node,
        // Dpi keeps the default of PaperRequest.
        if (UseResolution)
            if (const TPrinterNode* n = PrinterNode(platform::utf8ToCp1252(PrinterCombo->currentText().toStdString())))
                r.Dpi = ResolutionDpi(n->Resolution);
    }
    // The namespace is needed: inside the class, the plain name finds this method and not the free
    // function.
    return exchange::GetPaperFormat(r, W, H);
}

// Sender chooses the extra work: the form itself resets the entries' zoom and position, FormatBox
// composes the page at the end. The scaling in between is done for either.
void TPrintPreviewForm::FormatBoxChange(QObject* Sender) {
    if (Sender == this) {
        PrintBMPCreationForm->SelectionMode = 1;
        PrintBMPCreationForm->SingleSelection1->setChecked(true);
        for (view::TProperties& p : ViewArray) {
            p.ZoomPct = 666;
            p.ViewWidth = p.ViewHeight = p.ImageLeft = p.ImageTop = 0;
        }
    }
    if (FormatBox->currentText().isEmpty()) FormatBox->setCurrentIndex(0);
    int W = 0, H = 0;
    // A film size that cannot be read keeps the composer's size.
    if (!GetPaperFormat(W, H, false) || W <= 0 || H <= 0) return;
    const bool landscape = QualBox->currentIndex() == 1;
    // The size may come in either orientation, so the sides are swapped until the longer one lies
    // the way the user chose.
    if ((landscape && W < H) || (!landscape && W > H)) std::swap(W, H);
    const int pw = PrintPreview1->width(), ph = PrintPreview1->height();
    QWidget* c = PrintBMPCreationForm;
    // Fits the page into the preview at its own proportions, first by height. For 14 : 17 in a
    // preview 800 x 700, the width is 576, which fits, so the page stands 576 x 700 at left 112.
    // In a preview 500 wide it would not fit, so the width becomes 500 and the height 607.
    if (round(double(W) / H * ph) < pw) {
        const int h = ph;
        const int w = round(double(W) / H * h);
        c->setGeometry(round(pw / 2.0 - w / 2.0), 0, w, h);
    } else {
        const int w = pw;
        const int h = round(double(H) / W * w);
        c->setGeometry(0, round(ph / 2.0 - h / 2.0), w, h);
    }
    const double paperMm = PaperWidthMm();
    // Screen pixels to a millimetre of paper: 576 pixels for 355.6 mm make about 1.62.
    PrintBMPCreationForm->PaperPixelsPerMm = paperMm > 0 ? c->width() / paperMm : 0;
    if (Sender == FormatBox) TileImages(false);
}

void TPrintPreviewForm::PrinterComboChange() {
    const bool windows = PrinterCombo->currentText().contains("WindowsPrint") && !DummyPrinter();
    FormatBox->setEnabled(!windows);
    // A paper printer prints on its own page: the field names that page, not a film size.
    if (windows) {
        // Changes the text and not the current index, so the film chosen before is still known
        // when the user goes back to a film printer.
        FormatBox->setEditText(PaperName());
    } else if (FormatBox->findText(FormatBox->currentText(), Qt::MatchExactly) < 0) {
        // Reached when the field still shows a paper's name or a size typed by hand. The film at
        // the current index is put back, or the first one if there is none.
        const int film = std::max(0, FormatBox->currentIndex());
        FormatBox->setCurrentIndex(film);
        FormatBox->setEditText(FormatBox->itemText(film));
    }
    cbPrintJobCompr->setEnabled(windows);
    FormatBoxChange(FormatBox);
}

void TPrintPreviewForm::QualBoxChange() {
    Landscape = QualBox->currentIndex() == 1;
    FormatBoxChange(FormatBox);
    // FormatBoxChange returns before composing when the film size cannot be read, so the page is
    // composed here in any case.
    TileImages(false);
}

// Serves both groups of radio buttons. A new layout recounts the pages and resets zoom and
// position, since the cells change size; a new image set also reloads ViewArray.
void TPrintPreviewForm::ImSelect2Click(QObject* Sender) {
    CountImagesAndPages();
    PrintBMPCreationForm->SelectionMode = 1;
    PrintBMPCreationForm->SingleSelection1->setChecked(true);
    for (view::TProperties& p : ViewArray) {
        p.ZoomPct = 666;
        p.ViewWidth = p.ViewHeight = p.ImageLeft = p.ImageTop = 0;
    }
    for (QRadioButton* r : ImSelect)
        if (Sender == r) LoadImages();
    if (!SettingUp) TileImages(false);
}

void TPrintPreviewForm::PageTrackMouseUp() {
    // Releasing the handle can arrive by two signals, and a release on the same page by one. The
    // comparison lets a page be composed once, and not at all if it did not change.
    if (PageTrack->value() + 1 != CurrentPage) {
        CurrentPage = PageTrack->value() + 1;
        TileImages(false);
    }
}

// Takes the last clicked image, or its whole series in selection mode 2, out of ViewArray.
// Captured is left alone. In another mode nothing is removed and the page is composed again.
void TPrintPreviewForm::BitBtn10Click() {
    const int mode = PrintBMPCreationForm->SelectionMode;
    if (mode == 1) {
        RemoveViewArrayEntry(ViewArray, PrintBMPCreationForm->LastClicked);
    } else if (mode == 2) {
        const int clicked = PrintBMPCreationForm->LastClicked;
        // Index 0 is the placeholder, so a click has to be above it and inside the array before
        // its series index is read.
        if (clicked > 0 && clicked < int(ViewArray.size())) RemoveViewArraySeries(ViewArray, ViewArray[clicked].SeriesIndex);
    }
    const int n = LastViewArrayImage(ViewArray);
    const int per = std::max(1, GetImagesPerPage());
    {
        const QSignalBlocker block(PageTrack);
        // The slider's last page, counted from 0: 13 images left at 6 a page make 3 pages, so the
        // maximum is 2.
        PageTrack->setMaximum(n == 0 ? 1 : (n + per - 1) / per - 1);
        if (PageTrack->value() > PageTrack->maximum()) PageTrack->setValue(PageTrack->maximum());
    }
    // Set before TileImages and with the slider's signals blocked, so that a page number lowered
    // by the new maximum leads to one compose, not two.
    CurrentPage = PageTrack->value() + 1;
    ImNbLabel->setText(QString::number(n) + " " + Imageslb->text());
    TileImages(false);
}

// Entries with the word WindowsPrint open the system's print dialog, preset by configurePrinter.
// The rest are printer nodes, whose settings belong to the host: they open through its callback,
// and nothing happens in lite mode or without one.
void TPrintPreviewForm::Button2Click() {
    if (PrinterCombo->currentText().contains("WindowsPrint")) {
        QPrinter printer;
        configurePrinter(printer);
        QPrintDialog dialog(&printer, this);
        dialog.exec();
        FormatBoxChange(FormatBox);
    } else if (!Env.LiteMode && Env.OpenPrinterNodeSettings) {
        Env.OpenPrinterNodeSettings();
    }
}

}  // namespace varkon::exchange
