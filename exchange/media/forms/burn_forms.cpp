/*
 * Turns the selected studies into a disc project folder and has it written to a disc, an image
 * file or through an outside program. Showing the burn form estimates sizes, fills the back-end
 * list and starts a thread that reads the chosen drive; a timer on the form's thread draws what it
 * left. A burn builds the project first, with the method the project button uses, then starts the
 * writer, whose end is queued back to be verified and closed. BurnInProgress keeps watch, timers
 * and a second burn apart; ProjectFailed carries the build's outcome. User texts sit in hidden
 * line-indexed widgets.
 */
#include "exchange/media/forms/burn_forms.h"

#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

#include <QCoreApplication>

#include "controls/widgets/columns.h"
#include "core/binding/dcm_base.h"
#include "core/helpers/dialog_hooks.h"
#include "core/helpers/files.h"
#include "index/text_numbers.h"
#include "core/netjobs/net_job.h"
#include "core/settings/settings.h"
#include "exchange/media/web_pictures.h"
#include "platform/ipc.h"
#include "platform/text1252.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace varkon::exchange {

namespace {

// The program's 8-bit texts (Windows-1252, with letters at 0x80..0x9F) to and from the widgets.
QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
// The way back from Q. Widgets hold Unicode while settings, paths, job entries and log lines stay
// in 8-bit strings, so text read from a widget crosses here before it is stored or compared.
std::string S(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }
// Returns the pointer it was given, so creating, naming and storing a widget fit in one
// expression. It takes no ownership; the parent or the layout the widget goes into does that.
template <class T>
T* Named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}
// An empty string stays empty, since adding the slash would turn "no folder" into the root folder.
// "/data" becomes "/data/" and "/data/" is returned unchanged.
std::string withSlash(std::string s) {
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}
// Prints with two decimals first and then groups the integer part by the digits still to come. For
// 1234567.5 the integer part has seven digits, so commas go in at index 1 (six left) and index 4
// (three left), giving "1,234,567.50 mb".
std::string mb2(double v) {
    // "#,##0.00 mb" without the locale
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string t = buf;
    const size_t dot = t.find('.');
    std::string ip = t.substr(0, dot), out;
    for (size_t i = 0; i < ip.size(); ++i) {
        // The last test keeps a comma from following the sign: in "-123" three digits remain at
        // index 1, which would otherwise give "-,123".
        if (i && (ip.size() - i) % 3 == 0 && ip[i - 1] != '-') out += ',';
        out += ip[i];
    }
    return out + t.substr(dot) + " mb";
}
std::string nowText() { return S(QDateTime::currentDateTime().toString("dd.MM.yyyy hh:mm:ss")); }
// The base that message numbers are counted from. HandleMessage compares with base + 103 to base +
// 105, and the finalizing callback inside this process posts base + 104 through the same method.
constexpr uint32_t kWmUser = 0x0400;

}  // namespace

// ---------------------------------------------------------------- TCDSize

TCDSize::TCDSize(QWidget* parent) : QWidget(parent) {
    setObjectName("CDSize1");
    resize(90, 20);
    // Hidden: the banner painted while no medium is in the drive, where a language file reaches it.
    NoMedium = new QLabel("NO CD", this);
    NoMedium->setObjectName("NoMedium");
    NoMedium->hide();
}

// Stores the value cut to 0..maxMemory_, so the maximum has to be set before the amount: a value
// cut by a smaller maximum does not come back when the maximum grows. The inner max keeps the
// upper bound from falling below 0, for which clamp is undefined.
void TCDSize::setMemOccupied(int v) {
    memOccupied_ = std::clamp(v, 0, std::max(0, maxMemory_));
    update();
}
// Cut like the occupied amount. Timer1Timer sets the maximum to one above the capacity, so an 800
// MB project on a 650 MB disc is stored as 651, which still compares as more than the disc holds.
void TCDSize::setMemShaded(int v) {
    memShaded_ = std::clamp(v, 0, std::max(0, maxMemory_));
    update();
}

// A tick stands for 10 MB up to a maximum of 1000 and for 100 MB above it. A maximum of 651 gives
// 65.1, so 65 ticks; 4481 gives 44.81, so 45 ticks.
int TCDSize::Ticks() const {
    const int unit = maxMemory_ > 1000 ? 100 : 10;
    return static_cast<int>(std::nearbyint(double(maxMemory_) / unit));
}

// Must follow the same unit and every-tenth-tick rule as paintEvent, which builds its label texts
// itself. A maximum of 651 yields "100 mb" to "600 mb"; 4481 yields "1000 mb" to "4000 mb".
std::vector<std::string> TCDSize::ScaleLabels() const {
    std::vector<std::string> out;
    const int unit = maxMemory_ > 1000 ? 100 : 10;
    for (int i = 1; i <= Ticks(); ++i)
        if (i % 10 == 0) out.push_back(std::to_string(i * unit) + " mb");
    return out;
}

void TCDSize::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int W = width(), H = height(), H2 = H / 2;
    const bool horizontal = W >= H;
    const int unit = maxMemory_ > 1000 ? 100 : 10;
    // At least 1, because the tick distance and the bar lengths below divide by it.
    const double mm = std::max(1, maxMemory_);
    // Pixels between two ticks. A width of 400 with a maximum of 651 and a unit of 10 gives 400 /
    // 65.1, about 6.1 pixels. It stays fractional so that rounding happens per tick and does not
    // add up along the scale.
    const double step = W / (mm / unit);
    p.setPen(Qt::NoPen);
    p.fillRect(0, 0, W, H, Qt::white);
    p.fillRect(QRect(QPoint(0, 0), QPoint(int(std::nearbyint(maxCDSize_ / mm * W)), H2 - 1)), BarColour);
    // The end of the occupied part is also where the project's part starts. At width 400 and
    // maximum 651, 100 MB occupied end at pixel 61 and a 200 MB project adds 123 pixels, ending at
    // 184. The -1 in the rectangles is there because a QRect made from two points includes its
    // second corner.
    const int occ = int(std::nearbyint(memOccupied_ / mm * W));
    if (horizontal) p.fillRect(QRect(QPoint(2, ProgressGap), QPoint(occ, H2 - ProgressGap - 1)), OccupiedColour);
    else p.fillRect(QRect(QPoint(ProgressGap, ProgressGap), QPoint(W - 1, occ - ProgressGap - 1)), OccupiedColour);
    QColor shade = MemBarColour;
    if (memShaded_ + memOccupied_ > maxCDSize_) {
        shade = OverBurnColour;
        memShaded_ = std::max(0, maxCDSize_);
    }
    if (horizontal)
        p.fillRect(QRect(QPoint(occ, ProgressGap),
                         QPoint(int(std::nearbyint(memShaded_ / mm * W)) + occ, H2 - ProgressGap - 1)),
                   shade);
    else
        p.fillRect(QRect(QPoint(ProgressGap, ProgressGap),
                         QPoint(W - 1, int(std::nearbyint(memShaded_ / mm * H)) - ProgressGap - 1)),
                   shade);
    // Capacity 0 is how Timer1Timer passes on a drive without a medium. The banner covers the bars
    // already drawn, and the return leaves out the scale, which would mean nothing here.
    if (maxCDSize_ == 0) {
        p.fillRect(0, 0, W, H, Qt::red);
        QFont f("DejaVu Sans");
        f.setPointSize(18);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, NoMedium->text());
        return;
    }
    QFont f("DejaVu Sans");
    f.setPointSize(9);
    p.setFont(f);
    p.setPen(QPen(TickColour, 1));
    for (int i = 1; i <= Ticks(); ++i) {
        const int x = int(std::nearbyint(i * step));
        // Each tenth tick runs the full height and gets a label, other fifth ticks reach 3 pixels
        // into the lower half, and the rest stop at the middle. With a unit of 10, tick 20 is
        // therefore labelled "200 mb".
        const int y = i % 10 == 0 ? H : i % 5 == 0 ? H2 + 3 : H2;
        p.drawLine(x, 0, x, y);
        if (i % 10 == 0) p.drawText(x - 20, H2 + 2 + p.fontMetrics().ascent(), Q(std::to_string(i * unit) + " mb"));
    }
    if (memShaded_ > maxCDSize_ && OnOverBurn) OnOverBurn(nullptr);
}

// ---------------------------------------------------------------- TCDProcNameDialog

TCDProcNameDialog::TCDProcNameDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("CDProcNameDialog");
    setWindowTitle("Projekt Dialog");
    setWindowFlag(Qt::Tool);
    auto* l = new QVBoxLayout(this);
    l->addWidget(Named(new QLabel("Geben Sie dem Projekt einen Namen:"), "lbEdit1"));
    Edit1 = Named(new QLineEdit, "Edit1");
    l->addWidget(Edit1);
    auto* row = new QHBoxLayout;
    Button1 = Named(new QPushButton("Abbrechen"), "Button1");
    // The literal is split because a hex escape takes as many hex digits as follow: the "b" and
    // "e" of the next letters would be read as part of \x9C.
    Button2 = Named(new QPushButton("\xC3\x9C" "bernehmen"), "Button2");
    row->addWidget(Button1);
    row->addWidget(Button2);
    l->addLayout(row);
    // The dialog's answer, which BitBtn2Click looks at after exec: 1 when the name was accepted, 0
    // for cancel or for closing the window.
    setProperty("Tag", 0);
    connect(Button1, &QPushButton::clicked, this, [this] {
        setProperty("Tag", 0);
        reject();
    });
    connect(Button2, &QPushButton::clicked, this, [this] {
        setProperty("Tag", 1);
        accept();
    });
    // Invalid characters are replaced while typing. Setting the text fires this signal again, and
    // the comparison ends that as soon as a pass changes nothing. setText also moves the cursor to
    // the end, so it must not run for text that is already fine.
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString& t) {
        const std::string fixed = core::ReplaceInvalidFileNameChars(S(t));
        if (Q(fixed) != t) Edit1->setText(Q(fixed));
    });
}

// The form uses one dialog object again and again, so the answer of the previous run is cleared
// here. Otherwise closing the window by its frame after an earlier accept would still count as
// accepted.
void TCDProcNameDialog::showEvent(QShowEvent* e) {
    setProperty("Tag", 0);
    Edit1->setFocus();
    QDialog::showEvent(e);
}

// ---------------------------------------------------------------- TMediumContentForm

TMediumContentForm::TMediumContentForm(QWidget* parent) : QDialog(parent) {
    setObjectName("MediumContentForm");
    setWindowTitle("Medium Content");
    auto* l = new QVBoxLayout(this);
    RichEdit1 = Named(new QTextEdit, "RichEdit1");
    RichEdit1->setLineWrapMode(QTextEdit::NoWrap);
    l->addWidget(RichEdit1);
    auto* row = new QHBoxLayout;
    Button1 = Named(new QPushButton("Print"), "Button1");
    Button2 = Named(new QPushButton("Close"), "Button2");
    row->addStretch();
    row->addWidget(Button1);
    row->addWidget(Button2);
    l->addLayout(row);
    // Holds the sheet's words one per line, and SheetWord picks them by number, so the order must
    // follow SheetLine. The first four go into FillContent's heading; the others label the studies
    // and reach the project run through its Text hook.
    SheetTexts = Named(new QPlainTextEdit(this), "SheetTexts");
    SheetTexts->setPlainText("Medium with DICOM and Web Content\nDisc with DICOM only\nDate of last update:\nCreated by:\n"
                             "STUDY from\nID =\nName =\nDate Of Birth =\nStudy Description =\nStudy Modality =\n"
                             "Number of Images =");
    SheetTexts->hide();
    connect(Button2, &QPushButton::clicked, this, &QDialog::close);
    connect(Button1, &QPushButton::clicked, this, [this] {
        QPrinter printer;
        printer.setDocName("Disc Content");
        QPrintDialog d(&printer, this);
        if (d.exec() == QDialog::Accepted) RichEdit1->print(&printer);
    });
    resize(700, 500);
}

// Rewrites the sheet through a cursor whose format applies to text inserted after it is set: the
// large heading first, then the study lines in a fixed-width font. InstitutionName has to be set
// before the call, as BitBtn2Click does.
void TMediumContentForm::FillContent(const std::vector<std::string>& lines, bool withWebContent) {
    RichEdit1->clear();
    QTextCharFormat big;
    big.setFontPointSize(18);
    QTextCursor c(RichEdit1->document());
    c.setCharFormat(big);
    c.insertText(SheetWord(withWebContent ? kWithWebContent : kDicomOnly));
    c.insertText("\n\n\n" + SheetWord(kLastUpdate) + " " + Q(nowText()));
    c.insertText("\n" + SheetWord(kCreatedBy) + " " + Q(InstitutionName) + "\n\n");
    QTextCharFormat normal;
    normal.setFontPointSize(12);
    normal.setFontFamilies({"DejaVu Sans Mono"});
    c.setCharFormat(normal);
    // These lines are already UTF-8, unlike the institution name, so they do not go through Q.
    // Converting them a second time would spoil letters outside ASCII.
    for (const auto& l : lines) c.insertText("\n" + QString::fromStdString(l));
    // Shown from its heading, not from its last line.
    RichEdit1->moveCursor(QTextCursor::Start);
}

// A line beyond the end gives an empty string, so a language text with too few lines leaves a
// blank label instead of reading past the list.
QString TMediumContentForm::SheetWord(SheetLine line) const {
    return SheetTexts->toPlainText().split('\n').value(line);
}

bool TMediumContentForm::PrintTo(const std::string& pdfFile) {
    // Printed beside the file and named only when whole: an earlier sheet survives a full disc.
    platform::BesideFile beside(pdfFile);
    if (beside.Error()) return false;
    {
        // The inner block ends the printer's life before Commit, so the PDF is finished and closed
        // when it is checked for being whole.
        QPrinter printer(QPrinter::HighResolution);
        printer.setDocName("Disc Content");
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromLocal8Bit(beside.Name().c_str()));
        RichEdit1->print(&printer);
    }
    // Commit's 0 is the success value, turned into true here. A false result covers both a file
    // that could not be started and one that could not be completed.
    return beside.Commit(true, core::PdfIsWhole) == 0;
}

// ---------------------------------------------------------------- TBurnCDForm

TBurnCDForm::TBurnCDForm(TBurnCDContext ctx, QWidget* parent) : QDialog(parent), Context(std::move(ctx)) {
    setObjectName("BurnCDForm");
    setWindowTitle("CD Creator");
    auto* grid = new QGridLayout(this);
    ListView1 = Named(new QTreeWidget, "ListView1");
    ListView1->setRootIsDecorated(false);
    ListView1->setColumnCount(6);
    ListView1->setHeaderLabels({"Name", "ID", "Study date", "Images", "Size / mb", "Study UID"});
    // Column 3, the image count, is not in the list and keeps Qt's default width until FormShow
    // fits the columns.
    for (auto [c, w] : {std::pair{0, 150}, {1, 80}, {2, 70}, {4, 60}, {5, 120}}) ListView1->setColumnWidth(c, w);
    grid->addWidget(ListView1, 0, 0, 1, 4);
    TableHeaders = Named(new QPlainTextEdit("Name\nID\nStudy date\nImages\nSize / mb\nStudy UID", this), "TableHeaders");
    TableHeaders->hide();
    Messages = Named(new QPlainTextEdit(this), "Messages");
    {
        QStringList l;
        // Msg finds a text by its line number, so entry n has to stay on line n. A line break
        // inside one of the texts would move every later message by one.
        for (const char* m : kBurnMessages) l << Q(m);
        Messages->setPlainText(l.join("\n"));
    }
    Messages->hide();
    BurnNotices = Named(new QPlainTextEdit(this), "BurnNotices");
    // Notice looks these up by BurnNotice value, so lines may be reworded or translated but not
    // moved. A line with %s has to keep it, because the exit code, count, program or path is put
    // in there.
    BurnNotices->setPlainText("NOTHING TO BURN, ABORTING ...\nThe disc was not written: %s\nCD creation aborted\n"
                              "No CD Burner was found\nthe burn program ended with code %s\n"
                              "Preparing project data..\nBurning disc ...\nAborting operation..\n"
                              "Verifying medium..\nVerifying done\nBurn job finished\nFinalizing track\n"
                              "Burn process aborted by user\n"
                              "No XP Compatible CDR API present: the %s program was not found\n"
                              "Cannot delete staging files while burning!\n"
                              "Could not delete %s files/folders in burn area\n"
                              "Disc image: %s\nDisc image file\nDisc images\nAll files\n"
                              "could not be created!\n"
                              "DICOMDIR - CD-Content missmatch! Some files could not be included into the DICOMDIR.\n"
                              "DICOMDIR - CD-Content missmatch! Some files could not be copied to CD.\n"
                              "Affect objects are:");
    BurnNotices->hide();
    CheckBox2 = Named(new QCheckBox("JPeg Bilder "), "CheckBox2");
    CheckBox1 = Named(new QCheckBox("VARKON Lite Viewer"), "CheckBox1");
    CheckAfterBurn = Named(new QCheckBox("Check Disc after burn"), "CheckAfterBurn");
    cbFinalize = Named(new QCheckBox("Finalize Disc"), "cbFinalize");
    grid->addWidget(CheckBox2, 1, 0);
    grid->addWidget(CheckBox1, 1, 1);
    grid->addWidget(CheckAfterBurn, 1, 2);
    grid->addWidget(cbFinalize, 1, 3);
    Projectfolder = Named(new QLineEdit, "Projectfolder");
    BitBtn3 = Named(new QPushButton("..."), "BitBtn3");
    grid->addWidget(Projectfolder, 2, 0, 1, 3);
    grid->addWidget(BitBtn3, 2, 3);
    StaticText1 = Named(new QLabel("Project size:"), "StaticText1");
    SizeLabel = Named(new QLabel, "SizeLabel");
    grid->addWidget(StaticText1, 3, 0);
    grid->addWidget(SizeLabel, 3, 1);
    CDSize1 = new TCDSize;
    CDSize1->setMinimumSize(400, 36);
    CDSize1->MemBarColour = Qt::green;
    CDSize1->TickColour = QColor(0, 0, 128);
    // One more than the 650 MB of an ordinary CD, the same margin Timer1Timer uses, so that a
    // project too large for the disc can still be told from one that just fills it.
    CDSize1->setMaxMemory(651);
    grid->addWidget(CDSize1, 4, 0, 1, 4);
    DriveLabel = Named(new QLabel("CD writer:  "), "DriveLabel");
    LibCombo = Named(new QComboBox(this), "LibCombo");
    LibCombo->hide();
    DriveCombo = Named(new QComboBox, "DriveCombo");
    DriveLetter = Named(new QLabel("D:"), "DriveLetter");
    // A drive's address may be long (an image file deep in a folder): it takes the width its
    // column has, and does not widen that column over the check boxes above it, whose words
    // would be cut. Its end, the file's name, stays in view; the drive list holds it whole.
    DriveLetter->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    DriveLetter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cbSpeed = Named(new QComboBox, "cbSpeed");
    // Each speed carries its value; the shown text is the language's.
    for (const char* speed : {"x2", "x4", "Max"}) cbSpeed->addItem(speed, QString::fromLatin1(speed));
    // Entry 2 is "Max", the choice a newly made form starts with.
    cbSpeed->setCurrentIndex(2);
    SpeedButton1 = Named(new QToolButton, "SpeedButton1");
    // A picture, not a sign: the language files are 8-bit and hold no arrow.
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    SpeedButton1->setToolTip("Look for the drives again");
    grid->addWidget(DriveLabel, 5, 0);
    grid->addWidget(DriveCombo, 5, 1);
    grid->addWidget(SpeedButton1, 5, 3);
    ImageFileBtn = Named(new QPushButton("Image file..."), "ImageFileBtn");
    ImageFileBtn->setToolTip("Write a disc image file (ISO) instead of a disc");
    // Beside the speed, on the writer's row: the row below holds the disc's sizes.
    auto* writerRow = new QHBoxLayout;
    writerRow->setContentsMargins(0, 0, 0, 0);
    writerRow->addWidget(cbSpeed, 1);
    writerRow->addWidget(ImageFileBtn);
    grid->addLayout(writerRow, 5, 2);
    Mtype = Named(new QLabel, "Mtype");
    SZLabel = Named(new QLabel, "SZLabel");
    eSZLabel = Named(new QLabel, "eSZLabel");
    grid->addWidget(Mtype, 6, 0);
    grid->addWidget(SZLabel, 6, 1);
    grid->addWidget(eSZLabel, 6, 2);
    grid->addWidget(DriveLetter, 6, 3);
    ProgressBar1 = Named(new QProgressBar, "ProgressBar1");
    CurrentJobLabel = Named(new QLabel, "CurrentJobLabel");
    grid->addWidget(ProgressBar1, 7, 0, 1, 4);
    grid->addWidget(CurrentJobLabel, 8, 0, 1, 4);
    BitBtn2 = Named(new QPushButton("CD-Projekt erzeugen"), "BitBtn2");
    BitBtn1 = Named(new QPushButton("Brennen"), "BitBtn1");
    Button1 = Named(new QPushButton("Abbrechen"), "Button1");
    // Stays off until a burn of the burn library has started, as that is the burn Button1Click can
    // abort. The ends of the burns switch it off again.
    Button1->setEnabled(false);
    grid->addWidget(BitBtn2, 9, 0);
    grid->addWidget(BitBtn1, 9, 1);
    grid->addWidget(Button1, 9, 3);
    NeroPanel = Named(new QLabel("Start CD Burning using NeroCMD\nPlease wait..."), "NeroPanel");
    NeroPanel->setStyleSheet("background: white");
    NeroPanel->hide();
    grid->addWidget(NeroPanel, 10, 0, 1, 4);
    Timer1 = Named(new QTimer(this), "Timer1");
    // Every two seconds the form's thread takes over what the watch thread read. Timer2, at half a
    // second, moves the progress bar and runs from the start of a library burn until WriteDone.
    Timer1->setInterval(2000);
    Timer2 = Named(new QTimer(this), "Timer2");
    Timer2->setInterval(500);
    MediumContent = new TMediumContentForm(this);
    CDProcNameDialog = new TCDProcNameDialog(this);

    // An exception must not leave a slot and pass through Qt's event loop, so it ends here and the
    // click simply stops. The function is captured by value because the connection lives longer
    // than this constructor.
    auto guard = [](auto f) {
        return [f] {
            try {
                f();
            } catch (...) {
            }
        };
    };
    connect(CheckBox1, &QCheckBox::clicked, this, guard([this] { CheckBox1Click(); }));
    connect(CheckBox2, &QCheckBox::clicked, this, guard([this] { CheckBox2Click(); }));
    connect(BitBtn3, &QPushButton::clicked, this, guard([this] { BitBtn3Click(); }));
    connect(BitBtn2, &QPushButton::clicked, this, guard([this] { BitBtn2Click(BitBtn2); }));
    connect(BitBtn1, &QPushButton::clicked, this, guard([this] { BitBtn1Click(); }));
    connect(Button1, &QPushButton::clicked, this, guard([this] { Button1Click(); }));
    connect(SpeedButton1, &QToolButton::clicked, this, guard([this] { SpeedButton1Click(); }));
    connect(Timer1, &QTimer::timeout, this, guard([this] { Timer1Timer(); }));
    connect(Timer2, &QTimer::timeout, this, guard([this] { Timer2Timer(); }));
    // The activated signal comes from a choice made by the person, not from setCurrentIndex. That
    // is why FormShow and UseImageFile call LibComboChange or DriveComboChange themselves after
    // setting an index.
    connect(LibCombo, &QComboBox::activated, this, guard([this] { LibComboChange(); }));
    connect(DriveCombo, &QComboBox::activated, this, guard([this] { DriveComboChange(); }));
    connect(ImageFileBtn, &QPushButton::clicked, this, guard([this] { ImageFileBtnClick(); }));

    // Settings may be null, here as elsewhere in the form; the check boxes then stay unticked.
    if (Context.Settings) {
        CheckBox1->setChecked(Context.Settings->IncludeViewer);
        CheckBox2->setChecked(Context.Settings->IncludeHTML);
        CheckAfterBurn->setChecked(Context.Settings->CheckCD);
        cbFinalize->setChecked(Context.Settings->FinalizeDisc);
    }
    // An outside burn process reports through the form's endpoint.
    endpoint_ = std::make_unique<platform::ipc::Endpoint>("TBurnCDForm", [this](const platform::ipc::Message& m) {
        // The message is copied and queued, so the sender gets its 0 before HandleMessage has run,
        // and the widgets are touched on the form's thread alone.
        QMetaObject::invokeMethod(this, [this, m] { HandleMessage(m.msg, m.data); }, Qt::QueuedConnection);
        return int64_t(0);
    });
    resize(620, 560);
}

TBurnCDForm::~TBurnCDForm() {
    // The watch thread works on this form's members, so it is joined before they go. Destroying a
    // std::thread that is still joinable would also end the program.
    stopWatch();
    // A burn cut off spoils the disc: the end of the program waits for it, and a burn written to
    // its end is not one the next start names as cut off.
    const bool burning = BurnInProgress;
    if (libBurn_) libBurn_->Wait();
    if (shell_) shell_->Wait();
    core::JobList().RemoveMedia("MEDIA CREATOR", burning);
}

// Reads the widget on each call, so a text replaced by a language file is used from then on. A
// number outside the list gives an empty string.
std::string TBurnCDForm::Msg(int line) const {
    const QStringList l = Messages->toPlainText().split('\n');
    return line >= 0 && line < l.size() ? S(l[line]) : std::string();
}

// Puts the value in place of %s and returns the 8-bit form: kBurnProgramEnded with "3" gives "the
// burn program ended with code 3". A line missing from the widget gives an empty text.
std::string TBurnCDForm::Notice(BurnNotice line, const std::string& value) const {
    return S(BurnNotices->toPlainText().split('\n').value(line).replace("%s", Q(value)));
}

// The person's wording of a problem, in the form's language; the log gets BurnProblemText instead.
// Count changes its meaning with the fault: entries left in the burn area for StagingLeft, the
// program's exit code for WriteFailed.
std::string TBurnCDForm::ProblemText(const BurnProblem& p) const {
    switch (p.Fault) {
        case BurnFault::None: return {};
        case BurnFault::WillNotFit: return Msg(9);
        case BurnFault::AbortedByUser: return Notice(kAbortedByUser);
        case BurnFault::NoBurnProgram: return Notice(kNoBurnProgram, p.Detail);
        case BurnFault::NoBurner: return Notice(kNoBurner);
        case BurnFault::StagingBusy: return Notice(kStagingBusy);
        case BurnFault::StagingLeft: return Notice(kStagingLeft, std::to_string(p.Count));
        case BurnFault::WriteFailed: {
            // An outside writer that reports in words of its own gives no code.
            if (p.Count == 0 && !p.Detail.empty()) return p.Detail;
            // With code 5 and a detail the text reads "the burn program ended with code 5: "
            // followed by the detail; without a detail it stops after the code.
            const std::string ended = Notice(kBurnProgramEnded, std::to_string(p.Count));
            return p.Detail.empty() ? ended : ended + ": " + p.Detail;
        }
    }
    return {};
}

// The watch thread writes this string, so it is copied under the lock and the caller works on its
// own copy.
std::string TBurnCDForm::DiscTypeText() const {
    std::lock_guard g(discMutex_);
    return discTypeText_;
}

// The comparison is strict: a message with minLevel 0 needs a log level of at least 1, one with
// minLevel 1 needs 2, and -1 gets through at level 0.
void TBurnCDForm::log(int minLevel, const std::string& source, const std::string& text) {
    if (Context.LogLevel > minLevel && Context.Log) Context.Log(source, text);
}

void TBurnCDForm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Set before FormShow, because FormShow starts the watch thread, and that thread gives up
    // after its first round when the form is not visible.
    visible_ = true;
    try {
        FormShow();
    } catch (...) {
    }
}

// The watch thread sees the flag during its pause, at the latest 100 ms later, and ends by itself.
// Nothing waits for it here; the next start joins it.
void TBurnCDForm::hideEvent(QHideEvent* e) {
    visible_ = false;
    QDialog::hideEvent(e);
}

void TBurnCDForm::closeEvent(QCloseEvent* e) {
    Timer1->stop();
    // The folder is kept for the next FormShow, which prefers this setting to the text left in the
    // field.
    if (Context.Settings) Context.Settings->CD_Project_Path = S(Projectfolder->text());
    visible_ = false;
    QDialog::closeEvent(e);
}

// Adds up the parts FormShow estimated, so ticking a box needs no new look at the files. With 300
// MB of DICOM, 20 MB of web pages and 5 MB for the viewer the size is 325; without the web pages
// it is 305.
void TBurnCDForm::setProjectSize() {
    ProjectSizeMB = DicomSizeMB + (CheckBox2->isChecked() ? WebSizeMB : 0) + (CheckBox1->isChecked() ? ViewerSizeMB : 0);
    SizeLabel->setText(Q(std::to_string(ProjectSizeMB) + " mb"));
}

void TBurnCDForm::CheckBox1Click() { setProjectSize(); }
void TBurnCDForm::CheckBox2Click() { setProjectSize(); }

void TBurnCDForm::BitBtn3Click() {
    if (!Context.SelectDir) return;
    const std::string folder = Context.SelectDir();
    // An empty answer means no folder was chosen and leaves the field as it was. The slash matters
    // because BitBtn2Click appends the project's name directly.
    if (!folder.empty()) Projectfolder->setText(Q(withSlash(folder)));
}

// Runs at each showing of the form, also when it is opened again during a burn. The sizes are
// computed first, since the list does not touch a drive; the part that sets up back ends and
// drives is left out while the burn library is at work.
void TBurnCDForm::FormShow() {
    TotalImageCount = 0;
    // A burn still running keeps its progress and job text when the form is opened again.
    if (!BurnInProgress) {
        ProgressBar1->setValue(0);
        CurrentJobLabel->clear();
    }
    // The stored path wins over the text in the field, and the default is used when both are
    // empty.
    if (Context.Settings && !Context.Settings->CD_Project_Path.empty())
        Projectfolder->setText(Q(Context.Settings->CD_Project_Path));
    else if (Projectfolder->text().isEmpty())
        Projectfolder->setText(Q(Context.CdProjectsDefault.empty() ? Context.ProgramFolder + "CD-Projects/"
                                                                   : Context.CdProjectsDefault));
    const QStringList heads = TableHeaders->toPlainText().split('\n');
    // With fewer than six lines the headings in place are kept, so that a short language text does
    // not leave columns without a name.
    if (heads.size() >= 6) ListView1->setHeaderLabels(heads.mid(0, 6));
    controls::WidenColumnsToFit(ListView1);
    ListView1->clear();
    if (Context.StudyList && Context.Database) {
        const auto e = EstimateProject(*Context.StudyList, Context.SelectedStudyIndexes, *Context.Database,
                                       Context.ImageBoxFolder);
        for (const auto& r : e.Rows)
            new QTreeWidgetItem(ListView1, {QString::fromStdString(r.Name), QString::fromStdString(r.ID), Q(r.StudyDate),
                                            QString::number(r.Images),
                                            QString::number(r.SizeMB), Q(r.StudyUID)});
        controls::WidenColumnsToFit(ListView1, true);
        TotalImageCount = e.TotalImageCount;
        WebSizeMB = e.WebSizeMB;
        ViewerSizeMB = e.ViewerSizeMB;
        DicomSizeMB = e.DicomSizeMB;
    }
    setProjectSize();

    // A burn of the burn library may still run (the form was closed and opened again during it):
    // the library is taken by it to its end, and asking it for its drives here would hold the
    // whole program until then. The back ends, drives and disabled buttons stay as the burn left them.
    if (libBurn_ && libBurn_->Running()) return;

    // Back ends: the burn library, else the outside burner; NeroCMD when configured. A burn of the
    // outside burner may still run (the form was closed and opened again during it): its burner
    // stays, since replacing it would wait here for the whole burn and leave the burn's end,
    // already on its way to this form, to a burner that is gone.
    if (!shell_ || !shell_->IsBurning()) {
        shell_ = std::make_unique<TCDBurner>(Context.ImageDrives);
        // Work the burner hands over is posted to the form's thread. BurnDone changes widgets and
        // asks questions, so it depends on running there.
        shell_->Deliver = [this](std::function<void()> f) { QMetaObject::invokeMethod(this, f, Qt::QueuedConnection); };
        shell_->OnBurnDone = [this](int code) { BurnDone(code); };
    }
    std::string why;
    libraryUp_ = TBurnLibrary::Initialise(&why);
    if (!libraryUp_) log(-1, "Burn Library", "ASPII layer could not be initialized");
    LibCombo->clear();
    // The item's data is what GetBurnLibrary returns: 1 for the burn library, 0 for the outside
    // burner, 2 for the command-line program. The outside burner is offered when the library did
    // not start and the burner is equipped.
    if (libraryUp_) LibCombo->addItem(Q(Msg(6)), 1);
    else if (shell_->Equipped()) LibCombo->addItem(Q(Msg(5)), 0);
    if (Context.Settings && Context.Settings->UseNeroCMD) LibCombo->addItem("Nero-Burning-Rom API", 2);
    // The last entry is chosen, so the command-line program wins when it is configured. An empty
    // list gives index -1, which means nothing is chosen, and the burn controls below are then
    // switched off.
    LibCombo->setCurrentIndex(LibCombo->count() - 1);
    LibComboChange();
    const bool any = GetBurnLibrary() >= 0;
    StaticText1->setEnabled(any);
    DriveLabel->setEnabled(any);
    // With the burn library at least one drive is needed as well; the other back ends do not
    // depend on the drive list for this.
    BitBtn1->setEnabled(any && (GetBurnLibrary() != 1 || DriveCombo->count() > 0));
    SpeedButton1Click();
}

// Returns 0, 1 or 2 as stored by FormShow, and -1 when nothing is chosen or the entry carries no
// number.
int TBurnCDForm::GetBurnLibrary() const {
    // Each entry carries its back end: its text is the language file's.
    if (LibCombo->currentIndex() < 0) return -1;
    bool ok = false;
    const int backEnd = LibCombo->currentData().toInt(&ok);
    return ok ? backEnd : -1;
}

void TBurnCDForm::LibComboChange() {
    const int b = GetBurnLibrary();
    if (b == 0) {
        DriveCombo->clear();
        DriveCombo->addItem("CD-R/RW writer");
        DriveCombo->setCurrentIndex(0);
        DriveLetter->setText(Q(shell_ ? shell_->BurnerDrive() : std::string()));
    } else if (b == 1) {
        // The combo's entries are added in the order of drives_, and SelectedDrive uses the
        // combo's index on the vector. The two have to be filled together.
        drives_ = TBurnLibrary::ScanDrives(Context.ImageDrives);
        DriveCombo->clear();
        for (const auto& d : drives_) DriveCombo->addItem(Q(d.Address));
        if (!drives_.empty()) {
            // A remembered index that no longer fits falls back to the first drive: 3 with two
            // drives found gives 0, and so does the -1 used when there are no settings.
            const int a = Context.Settings ? Context.Settings->ActiveBurner : -1;
            DriveCombo->setCurrentIndex(a > 0 && a < DriveCombo->count() ? a : 0);
            DriveComboChange();
        }
    }
    watchChosenDrive();
}

void TBurnCDForm::EnableDriveChoice(bool on) {
    // While a burn runs, its back end and drive stay: its end ejects, names and verifies the
    // drive chosen here, and the burn library is taken by the burn to its end.
    LibCombo->setEnabled(on);
    DriveCombo->setEnabled(on);
    ImageFileBtn->setEnabled(on);
}

void TBurnCDForm::DriveComboChange() {
    const int b = GetBurnLibrary();
    if (b == 0) {
        DriveLetter->setText(Q(shell_ ? shell_->BurnerDrive() : std::string()));
    } else if (b == 1) {
        DriveCombo->setToolTip(DriveCombo->currentText());
        DriveLetter->setText(DriveCombo->currentText());
        BitBtn1->setEnabled(DriveCombo->currentIndex() >= 0);
    }
    // The index is stored for choices made by the program too, so a fallback to the first drive
    // made in LibComboChange becomes the remembered one.
    if (Context.Settings) Context.Settings->ActiveBurner = DriveCombo->currentIndex();
    // A running disc watch reads the drive chosen now from its next round.
    watchChosenDrive();
}

void TBurnCDForm::ImageFileBtnClick() {
    const QString home = QDir::homePath();
    const QString suggested = home + "/varkon-" + QDate::currentDate().toString("yyyyMMdd") + ".iso";
    QFileDialog d(this, Q(Notice(kImageFileTitle)), suggested,
                  Q(Notice(kImageFileType)) + " (*.iso);;" + Q(Notice(kAllFiles)) + " (*)");
    d.setObjectName("ImageFileDialog");
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setDefaultSuffix("iso");
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.selectFile(suggested);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return;
    // Made absolute because UseImageFile ignores a path that does not begin with "/".
    const std::string path = S(QFileInfo(d.selectedFiles().first()).absoluteFilePath());
    // The dialog asked before an existing file is replaced: the image starts empty.
    std::error_code ec;
    // Removes a regular file and nothing else; a folder or device node of that name stays.
    if (fs::is_regular_file(path, ec)) fs::remove(path, ec);
    UseImageFile(path);
}

// Adds the file as a drive of the burn library and goes through the same steps as a choice in the
// lists. Without a started library the drive stays in Context.ImageDrives but nothing is selected.
void TBurnCDForm::UseImageFile(const std::string& path) {
    if (path.empty() || path.front() != '/') return;
    // A DVD's room: an image file has no disc size of its own.
    const BurnDrive image{"stdio:" + path, 4480ll * 1024 * 1024};
    auto known = [&](const std::vector<BurnDrive>& list) {
        return std::find_if(list.begin(), list.end(), [&](const BurnDrive& d) { return d.Address == image.Address; }) !=
               list.end();
    };
    // Compared by address, so choosing the same file twice does not list it twice.
    if (!known(Context.ImageDrives)) Context.ImageDrives.push_back(image);
    if (GetBurnLibrary() != 1) {
        const int i = LibCombo->findData(1);
        if (i < 0) return;  // the burn library did not start: nothing writes image files
        LibCombo->setCurrentIndex(i);
    }
    // Scanning again is what brings the new image into drives_ and the combo. It also puts the
    // choice back to the remembered drive, so the image is looked up by its address and selected
    // afterwards.
    LibComboChange();
    const int at = DriveCombo->findText(Q(image.Address));
    if (at < 0) return;
    DriveCombo->setCurrentIndex(at);
    DriveComboChange();
    // FormShow may have switched these off when it found no drive; now there is one to write to.
    StaticText1->setEnabled(true);
    DriveLabel->setEnabled(true);
    BitBtn1->setEnabled(true);
    SpeedButton1Click();
}

// For the burn library this is the drive at the combo's index, checked against drives_. For the
// outside burner the first image drive stands for its medium. Otherwise the result is empty, and
// callers have to test it before use.
std::optional<BurnDrive> TBurnCDForm::SelectedDrive() const {
    const int b = GetBurnLibrary();
    if (b == 1) {
        const int i = DriveCombo->currentIndex();
        if (i >= 0 && i < static_cast<int>(drives_.size())) return drives_[static_cast<size_t>(i)];
    } else if (b == 0 && !Context.ImageDrives.empty()) {
        return Context.ImageDrives.front();
    }
    return std::nullopt;
}

void TBurnCDForm::cbSpeedDropDown() {
    const int keep = cbSpeed->currentIndex();
    cbSpeed->clear();
    // Image drives report no speeds of their own; a real drive's come from the library.
    const auto list = SpeedList({}, DiscType.load());
    for (const auto& s : list) cbSpeed->addItem(Q(s), Q(s));
    // The position is kept, not the text. When the new list is too short for it, or nothing was
    // chosen, the first speed is taken.
    cbSpeed->setCurrentIndex(keep < 0 || keep >= cbSpeed->count() ? 0 : keep);
}

// Waits for the thread, which notices the flag between the steps of its pause or after the drive
// reading it is in. The flag is cleared after the join: cleared earlier, the thread could miss it,
// and left set, the next watch would end at once.
void TBurnCDForm::stopWatch() {
    watchStop_ = true;
    if (watch_.joinable()) watch_.join();
    watchStop_ = false;
}

// Hands the choice to the watch thread as a copy, since the thread must not read widgets itself.
// Call it on the form's thread after each change of back end or drive.
void TBurnCDForm::watchChosenDrive() {
    std::lock_guard g(discMutex_);
    watched_ = {SelectedDrive(), libraryUp_ && GetBurnLibrary() == 1, S(DriveLetter->text())};
    // A reading belongs to the number it began with. Counting up makes the thread drop a reading
    // in progress and cut its pause short, even when the same drive was chosen again.
    ++watchedChoice_;
}

void TBurnCDForm::SpeedButton1Click() {
    Timer1->start();
    watchChosenDrive();
    // A watch that is already running picks up the new choice by itself, so it is not started
    // twice.
    if (DiscCheckRunning) return;
    // A thread that has finished still has to be joined: assigning a new one to a joinable
    // std::thread ends the program.
    if (watch_.joinable()) watch_.join();
    DiscCheckRunning = true;
    watch_ = std::thread([this] {
        try {
            // The loop also ends when a burn begins, which leaves the drive to the burn.
            while (!watchStop_ && !BurnInProgress) {
                DiscCheckRunning = true;
                WatchedDrive w;
                uint64_t choice = 0;
                {
                    std::lock_guard g(discMutex_);
                    w = watched_;
                    choice = watchedChoice_;
                }
                bool present = true;
                int type = DiscType;
                int64_t held = 0, free = 0;  // the library's blocks; else bytes on the medium
                std::string typeText = "CD-R/RW";
                if (w.Library && w.Drive) {
                    const DiscState d = TBurnLibrary::ReadDisc(*w.Drive);
                    present = d.Present;
                    type = d.Type;
                    held = d.Present ? d.CapacityBlocks : 0;
                    free = d.Present ? d.FreeBlocks : 0;
                    typeText = d.Present ? d.TypeText : "--";
                } else if (w.Drive && w.Drive->IsImage()) {
                    // An image file is the medium itself: what it holds is its own length, not
                    // the size of the file system it lies on.
                    std::error_code ec;
                    const auto bytes = fs::file_size(w.Drive->ImagePath(), ec);
                    held = ec ? 0 : static_cast<int64_t>(bytes);
                } else {
                    bool ok = false;
                    core::GetDriveSpace(w.Letter, ok, held, free);
                    // When the space cannot be read, both figures count as 0, as for a medium that
                    // holds nothing.
                    if (!ok) held = free = 0;
                }
                {
                    // A drive chosen while this one was read is read at once instead.
                    std::lock_guard g(discMutex_);
                    if (choice == watchedChoice_) {
                        DiscPresent = present;
                        DiscType = type;
                        DiscCapacity = held;
                        DiscFree = free;
                        discTypeText_ = typeText;
                    }
                }
                // Up to 30 steps of 100 ms, about three seconds between readings. The short steps
                // let a stop, a burn, a hidden form or a new choice take effect without waiting
                // for the whole pause.
                for (int i = 0; i < 30 && !watchStop_ && !BurnInProgress && visible_ && choice == watchedChoice_; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (!visible_) break;
            }
        } catch (...) {
        }
        // Cleared after the catch, so that a reading that threw does not keep SpeedButton1Click
        // from starting a new watch.
        DiscCheckRunning = false;
    });
}

void TBurnCDForm::Timer1Timer() {
    // During a burn the figures on screen stay, as the watch thread no longer refreshes them.
    if (BurnInProgress) return;
    if (libraryUp_ && GetBurnLibrary() == 1) {
        // The library counts blocks of 2048 bytes, so the blocks are divided by 512 in effect:
        // 332800 blocks are 650 MB.
        const double cap = double(DiscCapacity.load()) / 1024.0 / 1024.0 * 2048.0;
        const double fre = double(DiscFree.load()) / 1024.0 / 1024.0 * 2048.0;
        const int capMB = static_cast<int>(std::nearbyint(cap));
        if (CDSize1->MaxCDSize() != capMB) CDSize1->setMaxCDSize(capMB);
        // The maximum goes in before the two amounts, because they are cut to it when stored. The
        // extra 1 lets a project that is too large stay above the capacity after that cut.
        CDSize1->setMaxMemory(CDSize1->MaxCDSize() + 1);
        CDSize1->OccupiedColour = Qt::blue;
        CDSize1->setMemOccupied(static_cast<int>(std::nearbyint(cap - fre)));
        CDSize1->setMemShaded(ProjectSizeMB);
        Mtype->setText(Q(DiscTypeText()));
        SZLabel->setText(Q(mb2(cap)));
        eSZLabel->setText(Q(mb2(fre)));
    } else {
        Mtype->setText("CD-R/RW");
        SZLabel->setText("650 mb");
        if (DiscPresent) {
            // For this back end DiscCapacity holds the bytes already on the medium, not its size.
            // The bar shows what is left of 650 MB and no occupied part: 100 MB on the medium give
            // a capacity of 550 and a maximum of 551.
            const int64_t used = DiscCapacity.load() / 1024 / 1024;
            eSZLabel->setText(Q(std::to_string(650 - used) + " mb"));
            CDSize1->setMemOccupied(0);
            CDSize1->setMaxCDSize(static_cast<int>(650 - used));
            CDSize1->setMaxMemory(static_cast<int>(651 - used));
        } else {
            eSZLabel->setText("0");
            CDSize1->setMaxCDSize(650);
            CDSize1->setMaxMemory(651);
        }
        CDSize1->setMemShaded(ProjectSizeMB);
    }
    CDSize1->update();
}

void TBurnCDForm::Timer2Timer() {
    if (!BurnInProgress || !libBurn_) return;
    // The bar takes an int, so block counts are capped at INT32_MAX. The bytes written are divided
    // by the block size to give both numbers the same unit.
    ProgressBar1->setMaximum(static_cast<int>(std::min<int64_t>(libBurn_->TotalBlocks(), INT32_MAX)));
    ProgressBar1->setValue(static_cast<int>(std::min<int64_t>(libBurn_->BytesWritten() / kBlockSize, INT32_MAX)));
}

// The common way out of a build that does not finish. An empty text says nothing to the person,
// for cases where they cancelled or were already told. Timer1 is started again because
// BitBtn2Click stopped it.
void TBurnCDForm::abortRun(const std::string& text, QObject* sender) {
    if (!text.empty()) core::ShowInformation(text);
    ProjectFailed = true;
    Timer1->start();
    if (sender == BitBtn1) BurnInProgress = false;
}

// Returns an emptied folder and sets ok, or sets ok to false and returns an empty string. The
// outside burner's area may hold other files, so a question comes before it is emptied; the
// program's own temporary folder is cleared without one.
std::string TBurnCDForm::stagingFolder(int backEnd, bool& ok) {
    ok = false;
    std::string folder;
    if (backEnd == 0 && shell_) {
        folder = shell_->BurnArea();
        std::error_code ec;
        if (fs::exists(folder, ec) && !fs::is_empty(folder, ec)) {
            if (!core::AskQuestion("", Msg(0))) return {};
        }
    } else {
        folder = Context.ProgramFolder + "CD-Projects/~tmp/";
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Errors are not reported one by one: whatever could not be removed shows in the is_empty test
    // after the loop.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        fs::remove_all(it->path(), e2);
    }
    // is_empty with an error code returns false on failure, so a folder that could not be made or
    // read also ends the run here.
    if (!fs::is_empty(folder, ec)) {
        abortRun(Msg(8), BitBtn1);
        return {};
    }
    fs::create_directories(folder + "REPORTS", ec);
    ok = true;
    return folder;
}

// Builds the project for both buttons. BitBtn2 as sender means a named project folder, or the
// emptied folder for the command-line program; BitBtn1 means the staging folder of a burn. There
// is no return value: callers look at ProjectFailed and take the folder from BurnSourceFolder.
void TBurnCDForm::BitBtn2Click(QObject* sender) {
    try {
        Timer1->stop();
        FileSetID = MakeFileSetID(std::time(nullptr));
        // Counts as failed until the last steps, so that an early return or an exception leaves
        // the right answer for BitBtn1Click.
        ProjectFailed = true;
        CurrentJobLabel->setText(Q(Notice(kPreparing)));
        Projectfolder->setText(Q(withSlash(S(Projectfolder->text()))));
        const bool nero = Context.Settings && Context.Settings->UseNeroCMD;
        std::string target, existingIndex;
        int offset = 0;
        if (sender == BitBtn2 && !nero) {
            std::optional<std::string> name;
            if (Context.AskProjectName) {
                name = Context.AskProjectName();
            } else {
                CDProcNameDialog->Edit1->clear();
                CDProcNameDialog->exec();
                // Without an accepted dialog the name stays unset, which differs from an empty
                // name: the first ends quietly, the second is refused with a message.
                if (CDProcNameDialog->Tag() == 1) name = S(CDProcNameDialog->Edit1->text());
            }
            if (!name) return abortRun({}, sender);
            const std::string folder = core::ReplaceInvalidFileNameChars(*name);
            // One plain folder below the projects folder: ".." would put the project above it
            // (the program folder), "." or nothing into the projects folder itself.
            const bool plain = std::any_of(folder.begin(), folder.end(), [](char c) { return c != '.' && c != ' '; }) &&
                               std::none_of(folder.begin(), folder.end(),
                                            [](char c) { return static_cast<unsigned char>(c) < 0x20; });
            if (!plain) return abortRun("\"" + *name + "\" cannot name a project folder: enter a folder name.", sender);
            target = S(Projectfolder->text()) + folder + "/";
            std::error_code ec;
            for (const char* sub : {"DICOM", "IHE_PDI", "REPORTS"}) fs::create_directories(target + sub, ec);
            // Errors while making the folders are not looked at singly; whether the project folder
            // exists afterwards decides.
            if (!fs::is_directory(target, ec)) return abortRun(Msg(15), sender);
        } else if (sender == BitBtn2 && nero) {
            // NeroCMD mode burns a folder of its own, emptied first, and deletes it afterwards.
            target = Context.ProgramFolder + "CD-Projects/~nero/";
            core::DeleteDirectoryTree(target);
            std::error_code ec;
            fs::create_directories(target, ec);
            if (!fs::is_directory(target, ec)) return abortRun(Msg(15), sender);
        } else {
            bool ok = false;
            target = stagingFolder(GetBurnLibrary(), ok);
            if (!ok) return abortRun({}, sender);
        }
        if (sender == BitBtn2) {
            // A project folder may be filled in several runs. With 3 studies there and the
            // person's consent, the offset is 3 and the new study folders are numbered from 4.
            const int n = CountProjectStudies(target);
            if (n > 0) {
                if (!core::AskQuestion("", Msg(1))) return abortRun(Msg(16), sender);
                offset = n;
            }
        } else if (auto drive = SelectedDrive(); drive && libraryUp_) {
            const DiscState d = TBurnLibrary::ReadDisc(*drive);
            const int n = d.Sessions > 0 ? TBurnLibrary::CountDiscStudyFolders(*drive) : 0;
            if (n > 0) {
                if (!core::AskQuestion("", Msg(2))) return abortRun(Notice(kCreationAborted), sender);
                offset = n;
                // The disc's own DICOMDIR is put into the staging folder so that the run appends
                // to it and the earlier studies stay listed. The old index page is continued only
                // when it could be copied as well.
                TBurnLibrary::CopyOut(*drive, "/DICOMDIR", target + "DICOMDIR");
                if (TBurnLibrary::CopyOut(*drive, "/INDEX.HTM", target + "INDEX.HTM")) existingIndex = target + "INDEX.HTM";
            }
        }
        TDiscProject p;
        p.FileSetID = FileSetID;
        auto& st = p.Settings;
        st.WebContent = CheckBox2->isChecked();
        st.Viewer = CheckBox1->isChecked();
        st.ProgramFolder = Context.ProgramFolder;
        st.ImageBoxFolder = Context.ImageBoxFolder;
        st.LogLevel = Context.LogLevel;
        if (Context.Settings) {
            st.Autorun = Context.Settings->EnableCDAutostart;
            st.ExplicitLittleEndian = Context.Settings->ExportAlwaysLittleEndianExplicit;
            st.InstitutionInformation = Context.Settings->InstitutionInformation;
        }
        UseWebPictureHooks(p.Hooks);
        p.Hooks.Log = Context.Log;
        // One more than the number of images, so the bar does not look finished while the steps
        // after the last image run; it is filled further down.
        const int maximum = TotalImageCount + 1;
        ProgressBar1->setMaximum(maximum);
        ProgressBar1->setValue(0);
        // The hook's own maximum is ignored, and the position is capped at the one set here.
        p.Hooks.Progress = [this, maximum](int pos, int) { ProgressBar1->setValue(std::min(pos, maximum)); };
        p.Hooks.Step = [this](const std::string& t) { CurrentJobLabel->setText(Q(t)); };
        p.Hooks.Text = [this](DiscText t) {
            switch (t) {
                case DiscText::Preparing: return Notice(kPreparing);
                case DiscText::CdFolderFailed: return Msg(15);
                case DiscText::FolderNotMade: return Notice(kFolderNotMade);
                case DiscText::NotInDicomdir: return Notice(kNotInDicomdir);
                case DiscText::NotCopied: return Notice(kNotCopied);
                case DiscText::AffectedObjects: return Notice(kAffectedObjects);
                case DiscText::DicomdirFailed: return Msg(17);
                case DiscText::SheetStudyFrom: return S(MediumContent->SheetWord(TMediumContentForm::kStudyFrom));
                case DiscText::SheetId: return S(MediumContent->SheetWord(TMediumContentForm::kId));
                case DiscText::SheetName: return S(MediumContent->SheetWord(TMediumContentForm::kName));
                case DiscText::SheetBirthDate: return S(MediumContent->SheetWord(TMediumContentForm::kBirthDate));
                case DiscText::SheetDescription: return S(MediumContent->SheetWord(TMediumContentForm::kDescription));
                case DiscText::SheetModality: return S(MediumContent->SheetWord(TMediumContentForm::kModality));
                case DiscText::SheetImages: return S(MediumContent->SheetWord(TMediumContentForm::kImages));
            }
            return std::string();
        };
        auto lib = std::make_shared<core::TdcmBaseClass>();
        lib->LoadDicomLibrary(core::kZondraLibrary);
        // The lambda holds a shared pointer to the library object, which keeps it alive as long as
        // the hook exists. ConvertFileTS is tested first, and without it the hook answers false,
        // "cannot convert". A result other than 0 means success.
        p.Hooks.ConvertSyntax = [lib](const std::string& d, const std::string& s, const std::string& ts) {
            return lib->ConvertFileTS && lib->ConvertFileTS(d.c_str(), s.c_str(), ts.c_str()) != 0;
        };
        const auto r = p.Run(*Context.StudyList, Context.SelectedStudyIndexes, *Context.Database, target, offset,
                             existingIndex);
        if (!r.Completed) return abortRun({}, sender);
        MediumContent->InstitutionName = Context.Settings ? Context.Settings->InstitutionInformation : std::string();
        // The sheet's lines come from the DICOMDIR read back, so there is no sheet to fill when
        // none was made.
        if (r.DicomdirMade) {
            MediumContent->FillContent(r.SheetLines, st.WebContent);
            if (Context.Settings && Context.Settings->ShowMediaContent) MediumContent->exec();
        }
        BurnSourceFolder = target;
        ProgressBar1->setValue(ProgressBar1->maximum());
        ProjectFailed = false;
        // fillVerifyList takes the file list from this folder, which is why it has to run after
        // the build.
        VerifyFolder = target;
        if (sender == BitBtn2) {
            Timer1->start();
            // The question comes for a named project alone; a burn asks its own when the writing
            // has ended.
            if (!nero && core::AskQuestion("", nowText() + " " + Msg(3) + "\r" + Msg(4))) close();
        }
    } catch (...) {
        abortRun({}, sender);
    }
}

void TBurnCDForm::BitBtn1Click() {
    // One burn at a time: a second would replace the burner of the one that runs (the form,
    // opened again during a burn, offers the button again).
    if (BurnInProgress) return;
    Timer1->stop();
    // The project against the medium itself (capacity and what it holds), not the bar's paint.
    int64_t capacityMB = 650, occupiedMB = 0;
    if (libraryUp_ && GetBurnLibrary() == 1) {
        // Read now: the watch may not have looked at this medium yet.
        const auto d = SelectedDrive();
        const DiscState ds = d ? TBurnLibrary::ReadDisc(*d) : DiscState{};
        capacityMB = ds.Present ? ds.CapacityBlocks * kBlockSize / 1048576 : 0;
        occupiedMB = ds.Present ? (ds.CapacityBlocks - ds.FreeBlocks) * kBlockSize / 1048576 : 0;
        // The type just read replaces the watch's, because the write speed is worked out from it
        // further down.
        DiscType = ds.Type;
    } else if (DiscPresent) {
        // For the other back ends DiscCapacity means bytes held by the medium, so it counts as
        // occupied space against the assumed 650 MB.
        occupiedMB = DiscCapacity.load() / 1024 / 1024;
    }
    if (!ProjectFits(ProjectSizeMB, occupiedMB, capacityMB)) {
        core::ShowInformation(Msg(9) + "\r" + Msg(10));
        return;
    }
    ProjectFailed = true;
    BurnFileList.clear();
    auto fillVerifyList = [this] {
        // Paths are stored relative to the project folder with forward slashes, the form in which
        // VerifyMedium looks them up among the disc's files. With the box unticked the list stays
        // empty.
        if (!CheckAfterBurn->isChecked()) return;
        if (auto files = core::FindFilesRecursive(VerifyFolder + "*"))
            for (const auto& f : *files)
                if (fs::is_regular_file(f)) BurnFileList.push_back(fs::relative(f, VerifyFolder).generic_string());
    };
    auto startJob = [this](const std::string& device, std::function<int()> percent) {
        core::TMediaJob j;
        j.Device = device;
        j.StartTime = S(QTime::currentTime().toString("hh:mm:ss"));
        j.StartSeconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        // The job list asks this function for the progress; the outside burner's entry answers -1,
        // as it has no percentage to give.
        j.Percent = std::move(percent);
        core::JobList().AddMedia("MEDIA CREATOR", j);
        BurnStartTime = QDateTime::currentDateTime();
    };
    const int backEnd = GetBurnLibrary();
    if (backEnd == 0) {
        if (Context.LogBanner) Context.LogBanner("IMAPI", "Burning CD using the Windows XP IMAPI interface");
        // A new burner for each burn, with the image drives as they are now, since UseImageFile
        // may have added one after the form was shown. No burn is running at this point, so
        // replacing it does not wait for one.
        shell_ = std::make_unique<TCDBurner>(Context.ImageDrives);
        shell_->Deliver = [this](std::function<void()> f) { QMetaObject::invokeMethod(this, f, Qt::QueuedConnection); };
        shell_->OnBurnDone = [this](int code) { BurnDone(code); };
        log(1, "IMAPI", "copying data to burn area started");
        BitBtn2Click(BitBtn1);
        if (ProjectFailed) {
            BurnInProgress = false;
            return;
        }
        fillVerifyList();
        EnableDriveChoice(false);
        log(1, "IMAPI", "copying data to burn area finished");
        // Set before the burn starts, so the watch thread leaves the drive and a second click
        // returns at once.
        BurnInProgress = true;
        BitBtn1->setEnabled(false);
        log(0, "IMAPI", "Invoking the Windows XP CD burn interface");
        startJob("[IMAPI]", [] { return -1; });
        shell_->StartBurn();
    } else if (backEnd == 1) {
        if (Context.LogBanner) Context.LogBanner("MCD", "Burning CD using the internal burn library");
        log(1, "MCD", "start preparing data for burn process");
        BitBtn2Click(BitBtn1);
        EnableDriveChoice(false);
        if (ProjectFailed) {
            BurnInProgress = false;
            EnableDriveChoice(true);
            return;
        }
        fillVerifyList();
        log(1, "MCD", "preparing data for burn process finished");
        // The speed is read from the current entry's data, so an entry has to be chosen.
        if (cbSpeed->currentIndex() < 0) cbSpeed->setCurrentIndex(0);
        const std::string speed = S(cbSpeed->currentData().toString());
        log(1, "MCD", "Selected burn speed is " + speed);
        const auto drive = SelectedDrive();
        libBurn_ = std::make_unique<TLibraryBurn>();
        if (drive) libBurn_->Drive = *drive;
        libBurn_->SourceFolder = BurnSourceFolder;
        libBurn_->VolumeId = FileSetID;
        libBurn_->Finalize = cbFinalize->isChecked();
        libBurn_->SpeedKBs = GetWriteSpeedValue(speed, DiscType.load());
        if (drive && TBurnLibrary::ReadDisc(*drive).Sessions > 0) {
            log(1, "MCD", "Multisession CD detected. Importing last session started.");
            log(1, "MCD", "Last session imported.");
        }
        BurnInProgress = true;
        BitBtn1->setEnabled(false);
        // Prepare has to succeed before the job is listed and the thread started. On failure the
        // flag and the drive choice are set back, because no WriteDone will follow to do it.
        if (!drive || !libBurn_->Prepare()) {
            core::ShowInformation(Notice(kNothingToBurn));
            BurnInProgress = false;
            EnableDriveChoice(true);
            return;
        }
        ProgressBar1->setMaximum(static_cast<int>(std::min<int64_t>(libBurn_->TotalBlocks(), INT32_MAX)));
        ProgressBar1->setValue(0);
        Timer2->start();
        // The job list's function keeps this plain pointer. WriteDone removes the job entry, and
        // libBurn_ may be replaced after that but not before.
        TLibraryBurn* b = libBurn_.get();
        startJob("[MCD]", [b] { return b->Percent(); });
        log(0, "MCD", "Starting the actual burn process..");
        Button1->setEnabled(true);
        // Both callbacks are set before Start, so an early end is not missed. They queue their
        // work to the form's thread, and the problem is captured by value because it is used after
        // the callback has returned.
        libBurn_->OnWriteDone = [this](const BurnProblem& e) {
            QMetaObject::invokeMethod(this, [this, e] { WriteDone(e); }, Qt::QueuedConnection);
        };
        libBurn_->OnFinalizingTrack = [this] {
            QMetaObject::invokeMethod(this, [this] { HandleMessage(kWmUser + 104, {}); }, Qt::QueuedConnection);
        };
        libBurn_->Start();
        CurrentJobLabel->setText(Q(Notice(kBurning)));
    } else if (backEnd == 2) {
        // Passing BitBtn2 with the command-line program configured selects the folder made for it,
        // not the staging folder and not the question for a project name.
        BitBtn2Click(BitBtn2);
        if (ProjectFailed) return;
        NeroPanel->show();
        // Drawn at once, because the call below occupies the form's thread until the program has
        // ended and no paint event would be handled in between.
        NeroPanel->repaint();
        std::string folder = Context.Settings ? Context.Settings->NeroCMD_Path : std::string();
        // The setting may name the program instead of its folder: anything that is not a folder is
        // replaced by its parent.
        if (!folder.empty() && !fs::is_directory(folder)) folder = fs::path(folder).parent_path().string();
        const std::string program = withSlash(folder) + "NeroCMD";
        const auto r = RunNeroCmd(program, Context.Settings ? Context.Settings->NeroDriveLetter : "D", BurnSourceFolder);
        NeroPanel->hide();
        LastBurnExit = r.ExitCode;
        const bool good = r.Started && r.ExitCode == 0;
        if (!good) {
            // A program that did not start has no exit code, so its output text gives the reason
            // instead.
            const std::string why = !r.Started ? r.Output : Notice(kBurnProgramEnded, std::to_string(r.ExitCode));
            if (Context.Log) Context.Log("NeroCMD", "Error: " + why);
            core::ShowInformation(Notice(kDiscNotWritten, why));
        }
        LastResult = good ? "Success" : "Error";
        if (Context.AddJobHistory)
            Context.AddJobHistory("MEDIA CREATOR", "NeroCMD", LastResult, 1, good ? 1 : 0, nowText());
        // The folder was made for this burn alone and goes after a failure too. The next run
        // empties it again before use.
        core::DeleteDirectoryTree(BurnSourceFolder);
        if (good && core::AskQuestion("", nowText() + " " + Msg(3) + "\r" + Msg(4))) close();
    }
}

// Nothing is finished here: the burn's end still arrives through WriteDone, which switches the
// button off and, through finishBurn, clears BurnInProgress.
void TBurnCDForm::Button1Click() {
    if (!BurnInProgress || !libBurn_) return;
    libBurn_->Abort();
    CurrentJobLabel->setText(Q(Notice(kAborting)));
    if (Context.Log) Context.Log("MCD", "Burn process aborted by user");
}

// Checks that each file of the list is present on the medium under its name; contents are not
// compared. With the box unticked the answer is true, so an unchecked burn counts as good. It runs
// on the form's thread.
bool TBurnCDForm::VerifyMedium() {
    if (!CheckAfterBurn->isChecked()) return true;
    CurrentJobLabel->setText(Q(Notice(kVerifying)));
    CurrentJobLabel->repaint();
    if (Context.LogBanner) Context.LogBanner("MEDIUM VALIDATION", "Start medium validation.");
    std::vector<std::string> onDisc;
    const auto drive = SelectedDrive();
    if (drive && drive->IsImage()) {
        onDisc = TBurnLibrary::ListDiscFiles(*drive);
    } else if (drive) {
        onDisc = TBurnLibrary::ListDiscFiles(*drive);
    }
    // Names are compared exactly. When no drive is chosen the set is empty, and each file of the
    // list is reported as missing.
    const std::set<std::string> have(onDisc.begin(), onDisc.end());
    bool ok = true;
    for (const auto& f : BurnFileList) {
        if (!have.count(f)) {
            if (Context.Log) Context.Log("MEDIUM VALIDATION", "ERROR: file " + f + " could not be found on CD.");
            ok = false;
        } else {
            log(1, "MEDIUM VALIDATION", "SUCCESS: file " + f + " verified.");
        }
    }
    if (!ok) {
        if (Context.LogBanner)
            Context.LogBanner("MEDIUM VALIDATION", "End medium validation. Errors found. Not all files could be verified");
        core::ShowInformation(Msg(7));
    } else if (Context.LogBanner) {
        Context.LogBanner("MEDIUM VALIDATION", "End medium validation. Medium successfully veryfied.");
    }
    CurrentJobLabel->setText(Q(Notice(kVerified)));
    return ok;
}

// The common end of a burn: history, eject, flag, question. The two counts go into the history as
// they are given.
void TBurnCDForm::finishBurn(const std::string& device, bool good, int c1, int c2) {
    LastResult = good ? "Success" : "Error";
    if (Context.AddJobHistory) Context.AddJobHistory("MEDIA CREATOR", device, LastResult, c1, c2, nowText());
    if (auto d = SelectedDrive()) TBurnLibrary::Eject(*d);
    // From here on a new burn can start, and HoldsTheClose's timer and WaitForBurn stop waiting.
    // The question below comes later because it waits for the person.
    BurnInProgress = false;
    // Where an image file was written, the message says which file it is.
    const auto drive = SelectedDrive();
    const std::string made = good && drive && drive->IsImage() ? "\r" + Notice(kDiscImage, drive->ImagePath()) : std::string();
    // A hidden form asks nothing, so a burn can end while the form is closed.
    if (isVisible() && core::AskQuestion("", nowText() + " " + Msg(3) + made + "\r" + Msg(4))) close();
}

// The end of a library burn, and also of an outside writer that reports by message; in the second
// case libBurn_ may be null, hence the tests.
void TBurnCDForm::WriteDone(const BurnProblem& problem) {
    const std::string error = ProblemText(problem);
    Timer2->stop();
    // The end is reported from the burn itself, so its thread may still be closing down; it is
    // waited for before the drive is read again.
    if (libBurn_) libBurn_->Wait();
    CurrentJobLabel->setText(Q(Notice(kBurnFinished)));
    core::JobList().RemoveMedia("MEDIA CREATOR");
    Button1->setEnabled(false);
    EnableDriveChoice(true);
    const bool good = !problem;
    // A disc that was not written is not verified, which spares the person a second message about
    // missing files.
    const bool verified = good ? VerifyMedium() : false;
    if (Context.LogBanner)
        Context.LogBanner("MCD", good ? "Burn Process finished"
                                      : "Burn Process failed with error message: " + BurnProblemText(problem));
    if (!good) CurrentJobLabel->setText(Q(error));
    // A good burn fills the bar. After a failure it stays where writing stopped, and that position
    // goes into the history as the count reached.
    if (libBurn_ && good) ProgressBar1->setValue(ProgressBar1->maximum());
    finishBurn("MCD", good && verified, ProgressBar1->maximum(), ProgressBar1->value());
}

void TBurnCDForm::BurnDone(int code) {
    if (shell_) shell_->Wait();
    if (Context.LogBanner) Context.LogBanner("IMAPI", "Burn Process finished");
    core::JobList().RemoveMedia("MEDIA CREATOR");
    EnableDriveChoice(true);
    Button1->setEnabled(false);
    LastBurnExit = code;
    // 0 is success. For -1, a burner that did not start, the burner's own problem is used if it
    // has one, else "no burner"; another number is passed on as the program's exit code.
    bool good = code == 0;
    if (!good) {
        // A burner that could not start, or a program that failed, wrote nothing.
        const BurnProblem problem = code == -1 ? (shell_ && shell_->LastProblem() ? shell_->LastProblem()
                                                                                 : BurnProblem{BurnFault::NoBurner})
                                              : BurnProblem{BurnFault::WriteFailed, code, {}};
        const std::string why = ProblemText(problem);
        if (Context.Log) Context.Log("IMAPI", "Error: " + BurnProblemText(problem));
        core::ShowInformation(Notice(kDiscNotWritten, why));
    } else {
        // The verification decides the final result, so a written disc with missing files enters
        // the history as "Error".
        good = VerifyMedium();
    }
    finishBurn("IMAPI", good, 1, 1);
}

int64_t TBurnCDForm::HandleMessage(uint32_t msg, const std::string& text) {
    if (msg == kWmUser + 103) {
        int m = 0, p = 0;
        // A text that cannot be read as progress leaves the bar as it is.
        if (ParseProgressText(text, m, p)) {
            ProgressBar1->setMaximum(m);
            ProgressBar1->setValue(p);
        }
    } else if (msg == kWmUser + 104) {
        CurrentJobLabel->setText(Q(Notice(kFinalizing)));
        log(1, "MCD", "Finalizing track");
    } else if (msg == kWmUser + 105) {
        // An outside writer's own words, or "NO" when it wrote.
        WriteDone(text == "NO" ? BurnProblem{} : BurnProblem{BurnFault::WriteFailed, 0, text});
    }
    return 0;
}

bool TBurnCDForm::HoldsTheClose(const std::function<void(const std::string& notice)>& tell,
                                std::function<void()> closeAgain) {
    // False lets the close go on. True means the caller has to drop this close, and closeAgain
    // will be called when the burn is over.
    if (!BurnInProgress) return false;
    // Repeated attempts to close during the burn are held too, without a second notice or a second
    // timer.
    if (closeHeld_) return true;
    closeHeld_ = true;
    if (tell) tell(Msg(12));
    auto* poll = new QTimer(this);
    poll->setInterval(250);
    QObject::connect(poll, &QTimer::timeout, this, [this, poll, closeAgain = std::move(closeAgain)] {
        if (BurnInProgress) return;
        // The timer cannot be deleted directly, as this code runs inside its own signal;
        // deleteLater leaves that to the event loop. The held flag is cleared before closeAgain,
        // whose new attempt then starts from a clear state.
        poll->deleteLater();
        closeHeld_ = false;
        if (closeAgain) closeAgain();
    });
    poll->start();
    return true;
}

// Handles events while waiting, because the end of the burn is queued to this very thread and a
// plain sleep would keep it from arriving. 6000 rounds with 10 ms of sleep make at least a minute;
// after that it returns even if the burn still runs, so callers should look at BurnInProgress.
void TBurnCDForm::WaitForBurn() {
    for (int i = 0; i < 6000 && BurnInProgress; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace varkon::exchange
