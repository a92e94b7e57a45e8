#include "browser/forms/study_browser_form.h"
#include "browser/open/study_opener.h"
#include "browser/transfer/study_actions.h"
#include "browser/upkeep/own_texts_fill.h"
#include "browser/upkeep/purge.h"
#include "browser/upkeep/index_watch.h"
#include "browser/search/filter_drop.h"
#include "browser/search/search_controller.h"
#include "browser/previews/preview_icons.h"
#include "browser/patients/patient_browser.h"
#include "browser/nodes/dicom_settings_pages.h"
#include "browser/forms/program_life.h"
#include "controls/widgets/flowlayout.h"

#include <sys/stat.h>

#include <QAbstractEventDispatcher>
#include <QScreen>
#include <QTimer>
#include <xcb/xcb.h>
#include <QCheckBox>
#include <pwd.h>
#include <sstream>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <optional>
#include <thread>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>

#include "browser/forms/settings_forms.h"
#include "browser/forms/startup_forms.h"
#include "browser/forms/viewer_host.h"
#include "browser/forms/exchange_wiring.h"
#include "browser/forms/local_settings.h"
#include "browser/forms/lite_mode.h"
#include "browser/forms/login_wiring.h"
#include "browser/forms/post_processing.h"
#include "controls/widgets/window_fit.h"
#include "exchange/media/forms/burn_forms.h"
#include "controls/widgets/columns.h"
#include "controls/widgets/toolbutton.h"
// The viewer window's header needs the view control declared first.
#include "view/control/tdview.h"
#include "viewer/viewer_event_filter.h"
#include "viewer/viewer_form.h"
#include "viewer/viewer_event_filter.h"
#include "browser/helpers/browser_helpers.h"
#include "browser/helpers/command_line.h"
#include "controls/widgets/foldpanel.h"
#include "pelmora/core/modes.h"
#include "controls/widgets/imagelist.h"
#include "controls/widgets/pubstrgrid.h"
#include "core/header/header_class.h"
#include "core/helpers/mask_files.h"
#include "core/helpers/dialog_hooks.h"
#include "core/helpers/files.h"
#include "core/helpers/processes.h"
#include "core/helpers/qt/dialogs.h"
#include "core/helpers/system_info.h"
#include "core/localdb/pacs_database.h"
#include "core/netclient/net_client.h"
#include "core/localdb/local_search.h"
#include "core/netjobs/net_job.h"
#include "core/processlog/form/process_log_form.h"
#include "core/records/study_info_class.h"
#include "core/shortcuts/shortcuts.h"
#include "core/translate/translation.h"
#include "dorrit/common/zelk_config.h"
#include "platform/ini.h"
#include "platform/ipc.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/text1252.h"
#include "platform/text_lines.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace varkon::browser {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string S(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(name);
    return w;
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// Lines of the hidden text memos; a language file may replace them line by line.
const char* const kStudyTableHeaders[] = {
    "Modalit\xE4t", "Status", "Name des Patienten", "Patientennummer", "Geburtsdatum", "Studiendatum",
    ("\xDC" "berweiser"), "Beschreibung", "Aufnahmenummer", "Studienzeitpunkt", "Geschlecht", "", "", "",
    "Nummer der Serie", "Beschreibung", "K\xF6rperregion", "Position", "Modalit\xE4t", "Datum", "Zeitpunkt",
    "Protokollname", "", "", "Bildnummer", "Bildtyp", "Schnittebene", "Anzahl der Frames", "", "", "", "", "from"};
const char* const kStudyGrid[] = {"", "", "", "", "", "", "", "", "", "", "Untersuchungen gefunden",
                                  "Eine Untersuchung gefunden", "Keine Untersuchung gefunden",
                                  "Option nur im lokalen Modus verf\xFCgbar", "", "",
                                  "Wollen Sie ausgew\xE4hlten Studien wirklich l\xF6schen?",
                                  "Wollen Sie ausgew\xE4hlten Serien wirklich l\xF6schen?",
                                  "Wollen Sie ausgew\xE4hlten Bilder wirklich l\xF6schen?",
                                  "Nachricht vom Server l\xF6schen?", "Please select only one study or series.",
                                  "Please select only one series.",
                                  "Regeneration finished.", "Regeneration aborted.",
                                  "Regeneration failed, see process log for more information",
                                  "No study or series is selected.",
                                  ("Die Suchbegriffe k\xF6nnen diese Zeichen nicht tragen: %s. Geben Sie den Begriff "
                                   "ohne sie ein (\"*\" steht f\xFCr beliebige Zeichen)."),
                                  "%d damaged lines in the study index", "%d damaged series or image indexes",
                                  "%s; run the database regenerator",
                                  ("Only part of the study of %s is here: its retrieve was cut off. Search it on its "
                                   "node to fetch the rest."),
                                  "%s could not be reached: its studies are missing from the list.",
                                  ("A database regeneration was cut off: %s holds %d received files that the study "
                                   "list does not show. Finish the regeneration now?"),
                                  ("Regeneration stopped: the disc of %s is full. The database and the image box are "
                                   "as they were; make room, then start the regeneration again."),
                                  "Nothing on this system could open %s.",
                                  ("The studies of the patient %s cannot be searched for by the ID: it holds letters "
                                   "the list cannot show."),
                                  ("The store server has not filed %d of the fetched objects in time; nothing was "
                                   "handed to the program."),
                                  ("The backup folder %s holds %d files of an earlier regeneration that differ from "
                                   "the image box's files of the same name (see Process Logs). Move them out of %s "
                                   "or delete them, then start the regeneration again."),
                                  ("Not all files could be reimported. See Process Logs for more information. The "
                                   "backup folder %s was not deleted completely."),
                                  "The study index %s cannot be read: %s", "it is not a file",
                                  ("The regeneration was not started: the store server cannot pause its filing (see "
                                   "Process Logs), and stopping it would leave the store port to other programs. "
                                   "Restart the store server, then start the regeneration again."),
                                  "%d damaged lines in the study texts",
                                  "%d files could not be read as DICOM objects; the process log names them.",
                                  "One file could not be read as a DICOM object; the process log names it.",
                                  "Not read as a DICOM object: %s"};

const char* const kStatusHints[] = {"Free disc size = %d MB", "Total disc size = %d MB",
                                    "The store server is stopped for the database regeneration",
                                    "The store server is not running: %s", "Next start in %d s",
                                    ("the store port %1 is held by a program of another account (%2): objects sent "
                                     "to it reach that account"),
                                    "Filing paused since %1: %2 received objects wait until the pause ends",
                                    ("it cannot watch its image box %1 for what it receives (%2), so nothing it "
                                     "received could be filed"),
                                    ("no inotify instance is left for this account (the system's limit "
                                     "fs.inotify.max_user_instances), or the server has used up its open files"),
                                    ("no inotify watch is left for this account (the system's limit "
                                     "fs.inotify.max_user_watches)")};

QPlainTextEdit* HiddenMemo(QWidget* parent, const char* name, const char* const* lines, size_t n) {
    auto* m = Named(new QPlainTextEdit(parent), name);
    QStringList l;
    for (size_t i = 0; i < n; ++i) l << Q(lines[i]);
    m->setPlainText(l.join('\n'));
    m->hide();
    return m;
}

QImage Led(const QColor& c) {
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(c);
    p.setPen(QColor(40, 40, 40));
    p.drawEllipse(2, 2, 12, 12);
    return img;
}

QImage Disc(int level) {
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(QColor(40, 40, 40));
    p.setBrush(QColor(230, 230, 230));
    p.drawRect(1, 3, 13, 10);
    const QColor fill = level >= 4 ? QColor(220, 0, 0) : level >= 3 ? QColor(230, 160, 0) : QColor(0, 170, 0);
    p.fillRect(2, 4, 3 * (level + 1) - 2 > 12 ? 12 : 3 * (level + 1) - 2 + 2, 9, fill);
    return img;
}

QImage Glyph(const QColor& c, const QString& letter, int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(1, 1, size - 2, size - 2, 3, 3);
    p.setPen(Qt::white);
    QFont f("DejaVu Sans", size / 2, QFont::Bold);
    p.setFont(f);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, letter);
    return img;
}

// Delphi's Round: halves to the even neighbour.
int64_t RoundHalfEven(double v) { return int64_t(std::nearbyint(v)); }

// The compression and encryption dialogs' values into the settings record: at shutdown, and
// whenever either dialog closes, so that a mail or disc made next uses what was just chosen.
void TakeExportDialogSettings(TStudyBrowserForm& f) {
    TBrowserSettings& s = f.Settings;
    if (f.ComprSettingsForm) {
        s.UseJpegCompression = f.ComprSettingsForm->CheckBox1->isChecked();
        s.CompressionType = f.ComprSettingsForm->CheckedType();
    }
    if (f.EncrSettingsDialog) {
        s.UseEncryption = f.EncrSettingsDialog->CheckBox1->isChecked();
        s.EncryptionPassword = S(f.EncrSettingsDialog->Edit1->text());
        s.UseAnonymization = f.EncrSettingsDialog->CheckBox2->isChecked();
    }
}
}  // namespace

bool IsLiteModeName(const std::string& executablePath) {
    std::string name = Upper(fs::path(executablePath).filename().string());
    if (name.size() > 4 && name.substr(name.size() - 4) == ".EXE") name.resize(name.size() - 4);
    return name == "VARKON-LITE" || name == "VARKON_LITE";
}

int ScreenRefusal(int width, int height, int colourDepth, bool noColorDepthCheck) {
    if (width < 1000 || height < 740) return kScreenTooSmall;
    if ((colourDepth == 16 || colourDepth == 15 || colourDepth <= 8) && !noColorDepthCheck) return kTooFewColours;
    return -1;
}

int UsedPercent(int64_t freeBytes, int64_t totalBytes) {
    if (totalBytes <= 0) return 100;
    return int(100 - RoundHalfEven(100.0 * double(freeBytes) / double(totalBytes)));
}

int DiscImageIndex(int used) {
    if (used < 25) return 2;
    if (used < 50) return 3;
    if (used < 75) return 4;
    if (used < 87) return 5;
    return 6;
}

namespace {

// A window manager may restore a maximised window by removing the window's state property
// altogether (fluxbox does) instead of emptying it. Qt takes no notice of a removed state, so the
// window would still say maximised while it stands at its old place, and be left maximised for the
// next start. A removed property of the window, while it says maximised, has its state looked at:
// a window that no longer covers the work area is maximised no more.
class TRemovedStateWatch : public QAbstractNativeEventFilter {
public:
    explicit TRemovedStateWatch(QWidget& window) : window_(&window) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !window_ || !window_->isMaximized() || !window_->testAttribute(Qt::WA_WState_Created))
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (p->state != XCB_PROPERTY_DELETE || p->window != xcb_window_t(window_->winId())) return false;
        // The window manager may move and size the window a moment after.
        QTimer::singleShot(300, window_, [w = window_] {
            const QScreen* screen = w ? w->screen() : nullptr;
            if (!w || !screen || !w->isMaximized() || !w->isVisible()) return;
            const QSize area = screen->availableGeometry().size(), frame = w->frameGeometry().size();
            // A maximised frame may fall short of the work area by the window manager's borders.
            constexpr int kBorders = 16;
            if (frame.width() + kBorders < area.width() || frame.height() + kBorders < area.height())
                w->setWindowState(w->windowState() & ~Qt::WindowMaximized);
        });
        return false;
    }

private:
    QPointer<QWidget> window_;
};

}  // namespace

TStudyBrowserForm::TStudyBrowserForm(const TStartInfo& start, QWidget* parent) : QMainWindow(parent), start_(start) {
    setObjectName("StudyBrowserForm");
    setWindowTitle("Varkon");
    controls::KeepWindowsOnScreen();
    ProgramFolder = start.ProgramFolder;
    LiteMode = start.LiteMode;
    ShowMessage = [this](const std::string& text) { QMessageBox::information(this, "Varkon", Q(text)); };
    BuildImageLists();
    BuildControls();
    AttachStudySearch(*this);
    AttachStudyOpener(*this);
    AttachStudyActions(*this);
    AttachPatientBrowser(*this);
    AttachFilterDrops(*this);
    AttachPreviewIcons(*this);
    stateWatch_ = std::make_unique<TRemovedStateWatch>(*this);
    QCoreApplication::instance()->installNativeEventFilter(stateWatch_.get());
}

TStudyBrowserForm::~TStudyBrowserForm() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(stateWatch_.get());
    // The inter-process window goes first, while this window (the host its frames and its
    // sending thread call, some from their own threads) is whole: it stops handling, closes its
    // endpoint, which waits for every frame still being handled, and sends the events still
    // queued. As a child it would go only after this window's own parts.
    delete FenwarHisRisInterface;
    FenwarHisRisInterface = nullptr;
    // The viewer has no parent (it is a window of its own) but lives on this window's host.
    delete ViewerForm;
    ViewerForm = nullptr;
}

std::string TStudyBrowserForm::SettingsFile() const { return SettingsFilePath(ProgramFolder, start_.ExecutablePath); }

std::string TStudyBrowserForm::StatusLineText(int line, const std::vector<std::string>& args) const {
    QString text = StatusLines ? StatusLines->toPlainText().split('\n').value(line) : QString();
    if (text.isEmpty() && line >= 0 && line < int(kJobStatusLineCount)) text = Q(kJobStatusLines[line]);
    for (size_t i = 0; i < args.size(); ++i) text.replace("%" + QString::number(i + 1), Q(args[i]));
    return S(text);
}

std::string TStudyBrowserForm::VersionText() const {
    int a = 0, b = 0, c = 0;
    std::sscanf(VARKON_VERSION, "%d.%d.%d", &a, &b, &c);
    return " V " + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

void TStudyBrowserForm::BuildImageLists() {
    ilLed = new controls::TImageList(16, 16, this);
    ilLed->setObjectName("ilLed");
    ilLed->Add(Led(QColor(210, 0, 0)));  // 0 server down
    ilLed->Add(Led(QColor(0, 200, 0)));  // 1 server runs
    for (int level = 0; level < 5; ++level) ilLed->Add(Disc(level));  // 2..6 disc use
    ilLed->Add(Led(QColor(255, 170, 0)));  // 7 server runs, received objects wait for the index
    SmallImages = new controls::TImageList(24, 24, this);
    SmallImages->setObjectName("SmallImages");
    // 30 and 36: the read and read-and-locked marks of the status column.
    static const char* letters = "PSIMRSRAIXCUDMLKNOPQRTUVWXYZ12R34567L";
    for (int i = 0; i < 37; ++i)
        SmallImages->Add(Glyph(QColor::fromHsv((i * 37) % 360, 160, 170), QString(QChar(letters[i])), 24));
    LargeIcons = new controls::TImageList(32, 32, this);
    LargeIcons->setObjectName("LargeIcons");
    LargeIcons->Add(Glyph(QColor(0, 110, 180), "R", 32));  // retrieve
    LargeIcons->Add(Glyph(QColor(0, 140, 90), "V", 32));   // view
}

void TStudyBrowserForm::BuildControls() {
    auto* central = Named(new QWidget(this), "Panel1");
    setCentralWidget(central);
    auto* main = new QHBoxLayout(central);

    // Search side.
    GroupBox1 = Named(new QGroupBox("Search", central), "GroupBox1");
    auto* gl = new QVBoxLayout(GroupBox1);
    PControl = Named(new QTabWidget(GroupBox1), "PControl");
    NetTab = Named(new QWidget, "NetTab");
    IBTab = Named(new QWidget, "IBTab");
    FSTab = Named(new QWidget, "FSTab");
    MailTab = Named(new QWidget, "MailTab");
    PControl->addTab(NetTab, "Network");
    PControl->addTab(IBTab, "Local");
    PControl->addTab(FSTab, "Filesystem");
    PControl->addTab(MailTab, "Mail");
    CheckListBox1 = Named(new QListWidget(NetTab), "CheckListBox1");
    auto* netBox = new QVBoxLayout(NetTab);
    netBox->addWidget(CheckListBox1);
    // The node settings under the node list, where a person adding a node looks (the tool row
    // has no room left on the narrowest screen).
    BitBtn6 = Named(new QPushButton("DICOM", NetTab), "BitBtn6");
    BitBtn6->setProperty("Tag", 0);
    BitBtn6->setToolTip("Dicom Einstellungen");
    netBox->addWidget(BitBtn6, 0, Qt::AlignRight);
    CheckListBox2 = Named(new QListWidget(IBTab), "CheckListBox2");
    (new QVBoxLayout(IBTab))->addWidget(CheckListBox2);
    auto* ib = new QListWidgetItem("Imagebox", CheckListBox2);
    ib->setFlags(ib->flags() | Qt::ItemIsUserCheckable);
    ib->setCheckState(Qt::Checked);
    CheckListBox3 = Named(new QListWidget(FSTab), "CheckListBox3");
    (new QVBoxLayout(FSTab))->addWidget(CheckListBox3);
    gl->addWidget(PControl);
    auto* fields = new QVBoxLayout;
    fields->setSpacing(3);
    auto addField = [&](QLineEdit*& e, const char* name, const char* label) {
        // Each label close over its field: the search column has to fit the height of the
        // smallest screen accepted.
        auto* pair = new QVBoxLayout;
        pair->setSpacing(1);
        auto* l = new QLabel(label, GroupBox1);
        l->setObjectName(QStringLiteral("lb") + name);  // so that a language file reaches it
        // A label is one line high, and the dots of a capital umlaut ("Überweiser") rise above
        // the font's ascent in many fonts: room above the line keeps them whole.
        const QFontMetrics fm(l->font());
        const int rise = -fm.boundingRect(QStringLiteral("\u00C4\u00D6\u00DC")).top() - fm.ascent();
        if (rise > 0) l->setContentsMargins(0, rise + 1, 0, 0);
        pair->addWidget(l);
        e = Named(new QLineEdit(GroupBox1), name);
        l->setBuddy(e);  // a screen reader names the field by its label
        pair->addWidget(e);
        fields->addLayout(pair);
    };
    addField(Edit1, "Edit1", "Patient ID");
    addField(Edit2, "Edit2", "Patient name");
    addField(Edit3, "Edit3", "Referring physician");
    addField(Edit4, "Edit4", "Accession number");
    addField(Edit5, "Edit5", "Description");
    edStudyUID = Named(new QLineEdit(GroupBox1), "edStudyUID");
    edStudyUID->hide();
    DateTimePicker1 = Named(new QDateEdit(GroupBox1), "DateTimePicker1");
    DateTimePicker2 = Named(new QDateEdit(GroupBox1), "DateTimePicker2");
    // The date fields stand beside their "From" and "To" boxes, which the search part lays out.
    for (QDateEdit* d : {DateTimePicker1, DateTimePicker2}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat("dd.MM.yyyy");
    }
    StatusBox = Named(new QComboBox(GroupBox1), "StatusBox");
    StatusBox->addItems({"All", "Unread", "Read", "Locked"});
    fields->addWidget(StatusBox);
    // Two by two: four in a row leave no room for their captions in the search column.
    auto* sb = new QGridLayout;
    ClearFieldsBtn = Named(new QPushButton("Clear", GroupBox1), "ClearFieldsBtn");
    SearchAllBtn = Named(new QPushButton("Search", GroupBox1), "SearchAllBtn");
    SearchTodayBtn = Named(new QPushButton("Today", GroupBox1), "SearchTodayBtn");
    SearchYesterdayBtn = Named(new QPushButton("Yesterday", GroupBox1), "SearchYesterdayBtn");
    sb->addWidget(ClearFieldsBtn, 0, 0);
    sb->addWidget(SearchAllBtn, 0, 1);
    sb->addWidget(SearchTodayBtn, 1, 0);
    sb->addWidget(SearchYesterdayBtn, 1, 1);
    fields->addLayout(sb);
    Label11 = Named(new QLabel("", GroupBox1), "Label11");
    // The counter line also names the nodes that did not answer: it wraps within the panel's
    // width instead of losing its end.
    Label11->setWordWrap(true);
    fields->addWidget(Label11);
    gl->addLayout(fields);
    // Room for the four source tabs side by side.
    GroupBox1->setFixedWidth(300);
    main->addWidget(GroupBox1);
    connect(ClearFieldsBtn, &QPushButton::clicked, this, [this] { ClearFields(); });
    // The searches come with the browser's search part.
    for (QPushButton* b : {SearchAllBtn, SearchTodayBtn, SearchYesterdayBtn}) b->setEnabled(false);

    // Lists.
    Panel2 = Named(new QWidget(central), "Panel2");
    auto* pl = new QVBoxLayout(Panel2);
    // The table area: the patient list on the left, the study list in the rest, the preview
    // strip along the bottom. Each fold panel asks the layout for its unfolded size or its
    // folded strip; the study list takes what is left.
    TablePanel = Named(new QWidget(Panel2), "TablePanel");
    auto* tl = new QVBoxLayout(TablePanel);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->setSpacing(0);
    auto* lists = new QHBoxLayout;
    lists->setSpacing(0);
    fpPatientList = Named(new controls::TFoldPanel(TablePanel), "fpPatientList");
    fpPatientList->setOrientation(controls::foHorizontal);
    fpPatientList->setCaption("Patient list");
    fpPatientList->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    lists->addWidget(fpPatientList);
    fpStudies = Named(new controls::TFoldPanel(TablePanel), "fpStudies");
    fpStudies->setOrientation(controls::foHorizontal);
    fpStudies->setCaption("Study List");
    fpStudies->setToolTip("Study Level Table");
    fpStudies->setLastDim(615);
    fpStudies->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    StudyInfoTree = Named(new QTreeView(fpStudies->Client()), "StudyInfoTree");
    auto* sl = new QVBoxLayout(fpStudies->Client());
    sl->setContentsMargins(0, 0, 0, 0);
    sl->addWidget(StudyInfoTree);
    lists->addWidget(fpStudies, 1);
    tl->addLayout(lists, 1);
    fpPreviews = Named(new controls::TFoldPanel(TablePanel), "fpPreviews");
    fpPreviews->setCaption("Preview Icons");
    fpPreviews->setToolTip("Preview Images as Thumbnails");
    fpPreviews->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tl->addWidget(fpPreviews);
    pl->addWidget(TablePanel, 1);

    // Buttons and state.
    // The tools in their order, on a second line where the narrowest screen or long captions
    // leave no room for one.
    auto* bar = new controls::TFlowLayout;
    auto button = [&](QPushButton*& b, const char* name, const char* text) {
        b = Named(new QPushButton(text, Panel2), name);
        b->setProperty("Tag", 0);
        bar->addWidget(b);
    };
    button(BitBtn1, "BitBtn1", "Viewer");
    Label7 = Named(new QLabel("Viewer", Panel2), "Label7");
    Label7->hide();
    QtTranslation = Named(new QLabel("qtbase_en", Panel2), "QtTranslation");
    QtTranslation->hide();
    button(BitBtn2, "BitBtn2", "Transfer");
    button(BitBtn3, "BitBtn3", "Export");
    button(BitBtn4, "BitBtn4", "Import");
    button(BitBtn10, "BitBtn10", "Modify");
    button(BitBtn5, "BitBtn5", "Settings");
    BitBtn5->setToolTip("Allgemeine Einstellungen");
    BuildPostProcButton(*this, Panel2);
    bar->addWidget(PostProcBtn);
    // The 3D button's caption, beside it in the row (a label without a place would lie over the
    // study list's corner).
    ProcLabel = Named(new QLabel("Post-processing", Panel2), "ProcLabel");
    ProcLabel->hide();
    bar->addWidget(ProcLabel);
    button(BitBtn7, "BitBtn7", "Help");
    button(BitBtn8, "BitBtn8", "Info");
    button(BitBtn9, "BitBtn9", "Jobs");
    button(BtnTransDisabled, "BtnTransDisabled", "Abort");
    BtnTransDisabled->hide();
    // Their work comes with the browser's later parts; Info and Jobs work now.
    for (QPushButton* b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4, BitBtn10, BitBtn7}) b->setEnabled(false);
    PostProcBtn->hide();
    JobsLabel = Named(new QLabel("Jobs", Panel2), "JobsLabel");
    Label2 = Named(new QLabel("", Panel2), "Label2");
    Label8 = Named(new QLabel("", Panel2), "Label8");
    Label9 = Named(new QLabel("", Panel2), "Label9");
    Label10 = Named(new QLabel("", Panel2), "Label10");
    for (QLabel* l : {JobsLabel, Label2, Label8, Label9, Label10}) l->hide();
    GroupBox2 = Named(new QGroupBox("Server", Panel2), "GroupBox2");
    auto* g2 = new QHBoxLayout(GroupBox2);
    LedImage = Named(new QLabel(GroupBox2), "LedImage");
    LedImage->setFixedSize(16, 16);
    lbServer = Named(new QLabel("DICOM server", GroupBox2), "lbServer");
    g2->addWidget(LedImage);
    g2->addWidget(lbServer);
    // The server and disc states sit in the status row under the tools, so that the tool row
    // keeps to the width of the smallest screen the program accepts.
    auto* state = new QHBoxLayout;
    state->addWidget(GroupBox2);
    GroupBox3 = Named(new QGroupBox("Disc", Panel2), "GroupBox3");
    auto* g3 = new QHBoxLayout(GroupBox3);
    SizeImage = Named(new QLabel(GroupBox3), "SizeImage");
    SizeImage->setFixedSize(16, 16);
    lbDiscStatus = Named(new QLabel("Disc status", GroupBox3), "lbDiscStatus");
    g3->addWidget(SizeImage);
    g3->addWidget(lbDiscStatus);
    state->addWidget(GroupBox3);
    pl->addLayout(bar);
    StatusText = Named(new QLabel("", Panel2), "StatusText");
    // A long job text is cut at the window's edge rather than widening the window.
    StatusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    state->insertWidget(0, StatusText, 1);
    pl->addLayout(state);
    main->addWidget(Panel2, 1);
    LedImage->installEventFilter(this);
    SizeImage->installEventFilter(this);
    connect(BitBtn8, &QPushButton::clicked, this, [this] {
        if (AboutForm) AboutForm->exec();
    });
    connect(BitBtn9, &QPushButton::clicked, this, [this] {
        if (ProcessLogForm) {
            ProcessLogForm->show();
            ProcessLogForm->raise();
        }
    });

    ProcessPanel = Named(new QWidget(this), "ProcessPanel");
    ProcessPanel->setFixedSize(300, 60);
    ProcessGauge = Named(new QProgressBar(ProcessPanel), "ProcessGauge");
    (new QVBoxLayout(ProcessPanel))->addWidget(ProcessGauge);
    ProcessPanel->hide();
    LiteModePanel = Named(new QWidget(central), "LiteModePanel");
    Image2 = Named(new QLabel(LiteModePanel), "Image2");
    (new QVBoxLayout(LiteModePanel))->addWidget(Image2);
    LiteModePanel->hide();

    StudyGrid = HiddenMemo(this, "StudyGrid", kStudyGrid, std::size(kStudyGrid));
    StudyTableHeaders = HiddenMemo(this, "StudyTableHeaders", kStudyTableHeaders, std::size(kStudyTableHeaders));
    NodeFaults = HiddenMemo(this, "NodeFaults", kNodeFaultTexts, std::size(kNodeFaultTexts));
    static const char* const kModeCaptions[] = {"Retrieve", "Load In"};
    ModeCaptions = HiddenMemo(this, "ModeCaptions", kModeCaptions, std::size(kModeCaptions));
    StatusHints = HiddenMemo(this, "StatusHints", kStatusHints, std::size(kStatusHints));
    StatusLines = HiddenMemo(this, "StatusLines", kJobStatusLines, kJobStatusLineCount);
    std::vector<const char*> startNotices;
    for (int i = 0; i < kStartNoticeCount; ++i) startNotices.push_back(StartNotice(i));
    StartNotices = HiddenMemo(this, "StartNotices", startNotices.data(), startNotices.size());

    CheckNodesPopup = Named(new QMenu(this), "CheckNodesPopup");
    for (auto [name, text] : {std::pair{"Checkall1", "Check all"}, {"Uncheckall1", "Uncheck all"},
                              {"Editnodes1", "Edit nodes"}, {"Echo1", "Echo"}})
        CheckNodesPopup->addAction(text)->setObjectName(name);
    // The node list's own menu: a right click on a node makes it the current one (the echo
    // entry tests that node).
    CheckListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(CheckListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        if (QListWidgetItem* item = CheckListBox1->itemAt(p)) CheckListBox1->setCurrentItem(item);
        CheckNodesPopup->popup(CheckListBox1->viewport()->mapToGlobal(p));
    });
    TransferPopup = Named(new QMenu(this), "TransferPopup");
    DatabasePopup = Named(new QMenu(this), "DatabasePopup");
    StudyPopup = Named(new QMenu(this), "StudyPopup");
    StudyInfoTree->setContextMenuPolicy(Qt::CustomContextMenu);

    tmServer = Named(new QTimer(this), "tmServer");
    tmServer->setInterval(2000);
    connect(tmServer, &QTimer::timeout, this, [this] {
        try {
            tmServerTimer();
        } catch (...) {
        }
    });
    ServerReaper = Named(new QTimer(this), "ServerReaper");
    ServerReaper->setInterval(200);
    connect(ServerReaper, &QTimer::timeout, this, [this] {
        try {
            for (const auto& line : ServerWatch.Reap()) LogMessage("SERVER Control", line);
            // A start that failed leaves the held port to be answered here until the next one.
            const std::string folder = ProgramFolder + ServerFolderName;
            UpdatePortRefusal(core::IsProgramRunning(folder + ServerProgramName, true) || zelk::ServerLockHeld(folder));
            // After the short while in which a start can fail, the watchdog's tick reaps.
            if (!ServerWatch.HasYoungChildren()) ServerReaper->stop();
        } catch (...) {
        }
    });
    PauseRenewal = Named(new QTimer(this), "PauseRenewal");
    PauseRenewal->setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(zelk::kServerPauseLease / 6));
    connect(PauseRenewal, &QTimer::timeout, this, [this] {
        if (serverPause_ >= 0 && !zelk::RenewServerPause(serverPause_))
            LogMessage("SERVER Control", "the store server's pause could not be asked for again: the connection broke");
    });
    ParamTimer = Named(new QTimer(this), "ParamTimer");
    ParamTimer->setInterval(1000);
    ParamTimer->setSingleShot(true);
    connect(ParamTimer, &QTimer::timeout, this, [this] {
        try {
            ParamTimerTimer();
        } catch (...) {
        }
    });
    Timer1 = Named(new QTimer(this), "Timer1");
    Timer1->setInterval(200);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    RefreshDBNotifier = new QFileSystemWatcher(this);
    RefreshDBNotifier->setObjectName("RefreshDBNotifier");
    resize(1024, 740);
}

bool TStudyBrowserForm::FormCreate() {
    // 1-3: the screen and the system.
    try {
        const platform::IniFile ini(SettingsFile());
        const bool noDepthCheck = ini.readBool("CustomSettings", "NoColorDepthCheck", false);
        const bool noVersionCheck = ini.readBool("CustomSettings", "NoWindowsVersionCheck", false);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QSize size = screen ? screen->size() : QSize(0, 0);
        // Before the forms are translated: the words come from the language file itself.
        const int refusal = ScreenRefusal(size.width(), size.height(), core::GetScreenColorDepth(), noDepthCheck);
        if (refusal >= 0) {
            tmServer->stop();
            Timer1->stop();
            if (ShowMessage) ShowMessage(S(QString::fromStdString(StartNoticeText(ProgramFolder, refusal))));
            return false;
        }
        if (!noVersionCheck) {
            std::string name;
            core::GetWindowsVersionName(name);
            scratch_.push_back("system: " + name);  // logged once the process log exists
        }
    } catch (...) {
        if (ShowMessage) ShowMessage(S(QString::fromStdString(StartNoticeText(ProgramFolder, kHardwareRequirements))));
    }
    // 5-6: lite mode and the objects of the run.
    LiteMode = start_.LiteMode;
    browserDatabase_ = std::make_unique<core::TpacsDatabaseClass>();
    viewerDatabase_ = std::make_unique<core::TpacsDatabaseClass>();
    viewerDatabase_->SetImageSortMode(1);
    headerClass_ = std::make_unique<core::THeaderClass>();
    netClass_ = std::make_unique<core::TdcmNetClass>();
    studyInfoClass_ = std::make_unique<core::TstudyInfoClass>();
    (void)core::JobList();
    if (ProgramFolder.empty()) ProgramFolder = platform::programFolder();
    std::error_code ec;
    fs::current_path(ProgramFolder, ec);
    // 7-8: the report map of a disc.
    const std::string studyMap = zelk::FindInFolder(ProgramFolder, "StudyMap.txt");
    if (!studyMap.empty() && !zelk::FindInFolder(ProgramFolder, "REPORTS").empty()) {
        std::vector<std::string> lines;
        if (platform::readTextLines(studyMap, lines))
            for (std::string l : lines) {
                const size_t bs = l.find('\\');
                if (bs != std::string::npos) l.replace(bs, 1, "\\REPORTS\\");
                ReportMap.push_back(l + ".htm");
            }
    }
    const std::string docs = zelk::FindInFolder(ProgramFolder, "docs.xml");
    if (!docs.empty()) {
        std::vector<std::string> lines;
        platform::readTextLines(docs, lines);
        auto between = [](const std::string& l) {
            const size_t a = l.find('>'), b = l.find("</");
            return a != std::string::npos && b != std::string::npos && b > a ? l.substr(a + 1, b - a - 1) : std::string();
        };
        for (const auto& l : lines) {
            if (l.find("Tag ID") != std::string::npos) ReportMap.push_back(between(l));
            else if (l.find("RelativeFileName") != std::string::npos && !ReportMap.empty())
                ReportMap.back() += "\\" + between(l);
        }
    }
    if (!LiteMode) {
        pelmora::MakeFolders(ProgramFolder + pelmora::kSpoolFolder, pelmora::Kind::PrivateFolder);
        // What a print or an import cut by the last end left there (page bitmaps of patients
        // some tens of MB each): no run of this program reads it again.
        DeleteMatchingFiles(ProgramFolder + pelmora::kSpoolFolder, "*");
        tmServer->start();
        return true;
    }
    // 10: the disc viewer.
    GroupBox1->setTitle("");
    for (QWidget* w : std::initializer_list<QWidget*>{GroupBox2, GroupBox3, LedImage, SizeImage, lbServer, lbDiscStatus,
                                                      BitBtn2, BitBtn3, BitBtn4, BitBtn9, BitBtn10, BtnTransDisabled,
                                                      JobsLabel, Label2, Label8, Label9, Label10})
        w->hide();
    tmServer->stop();
    MarqueeText = ProductName + VersionText() + "   ";
    setWindowTitle(Q(MarqueeText));
    LiteModePanel->show();
    const auto acts = CheckNodesPopup->actions();
    if (acts.size() > 3) {
        acts[2]->setVisible(false);
        acts[3]->setVisible(false);
    }
    StudyInfoTree->setContextMenuPolicy(Qt::NoContextMenu);
    Timer1->start();
    return true;
}

void TStudyBrowserForm::CreateDialogs(core::TProcessLogForm* processLog) {
    ProcessLogForm = processLog;
    if (ProcessLogForm) {
        ProcessLogForm->LiteMode = LiteMode;
        ProcessLogForm->DataFolder = ProgramFolder;
        for (const auto& l : scratch_) ProcessLogForm->LogMessage("WINDOWS CHECK", l);
    }
    // Every form in its place; forms that are not part of the program yet keep their slot.
    struct Slot {
        const char* name;
        std::function<QWidget*()> make;
    };
    const std::vector<Slot> always = {
        {"DicomSettingsForm", [this] {
             DicomSettingsForm = new TDicomSettingsForm(this);
             DicomSettingsForm->DicomNodeGrid->setAutoSave(false);
             try {
                 const std::string file = zelk::FindInFolder(ProgramFolder, "DICOM.txt");
                 DicomSettingsForm->DicomNodeGrid->setFileName(file.empty() ? ProgramFolder + "DICOM.txt" : file);
             } catch (...) {
             }
             AttachDicomSettings(*this);
             return DicomSettingsForm;
         }},
        {"LocaleSettingsForm", [this] {
             LocaleSettingsForm = new TLocaleSettingsForm(this);
             if (Opener) Opener->WatchRetrieveMode();
             WatchLiteCacheRadios(*this);
             return LocaleSettingsForm;
         }},
        {"SelectDirDialog", [this] { return SelectDirDialog = new TSelectDirDialog(this); }}, {"QueryAlertDialog", [this] { return MakeQueryAlertDialog(*this); }}, {"SearchWaitDialog", [this] { return MakeSearchWaitDialog(*this); }}, {"ImportSelectDirDialog", [this] { return MakeImportSelectDirDialog(*this); }},
        {"ViewerForm", [this] {
             viewerHost_ = std::make_unique<TBrowserViewerHost>(*this);
             ViewerForm = new viewer::TViewerForm(*viewerHost_);
             viewerFilter_ = std::make_unique<viewer::TViewerEventFilter>(*ViewerForm);
             return ViewerForm;
         }},
        {"VarkonLogoForm", [this] {
             VarkonLogoForm = new TVarkonLogoForm(this);
             VarkonLogoForm->PurgeOldLocalStudies = [this](TVarkonLogoForm* s) { browser::PurgeOldLocalStudies(*this, s); };
             return VarkonLogoForm;
         }},
        {"ModifyDcmForm", [this] { return MakeModifyDcmForm(*this); }}, {"WinSettingsDialog", nullptr},
        {"AboutForm", [this] {
             AboutForm = new TAboutForm(this);
             AboutForm->LiteMode = LiteMode;
             AboutForm->VersionText = [this] { return VersionText(); };
             AboutForm->MainCaption = [this] { return S(windowTitle()); };
             AboutForm->OpenTarget = [this](const std::string& t) { OpenBeside(*this, *AboutForm, t); };
             return AboutForm;
         }},
        {"KeyboardForm", nullptr}, {"EnterPwdDialog", nullptr}, {"PrintPreviewForm", [this] { return MakePrintPreviewForm(*this); }},
        {"PrintInProgressDialog", nullptr}, {"SelectRotationDialog", nullptr}, {"DcmDirFoundDialog", nullptr},
        {"ImportInfoDialog", nullptr}, {"DcmHeaderDumpForm", nullptr}, {"ScreenShotForm", nullptr},
        {"PreviewImageForm", nullptr}, {"PrintBMPCreationForm", [this] { return PrintBMPCreationFormOf(*this); }},
        {"ReportReaderForm", [this] { return MakeReportReaderForm(*this); }},
        {"FirstTime", [this] {
             FirstTime = new TFirstTime(ProgramFolder, this);
             FirstTime->ApplyCustomCaptions = [this] { ApplyCustomCaptions(); };
             FirstTime->ReadServerIni = [this](std::string& aet, std::string& port) {
                 std::string box;
                 ReadServerIni(aet, port, box);
             };
             return FirstTime;
         }},
        {"HistoDialog", [this] { return MakeHistoDialog(*this); }},
        {"DisclaimForm", [this] { return DisclaimForm = new TDisclaimForm(this); }},
        {"AviWriterForm", nullptr},
        {"FenwarHisRisInterface", [this] {
             FenwarHisRisInterface = new TFenwarHisRisInterface(*this, this);
             if (!FenwarHisRisInterface->Listen())
                 LogMessage("HIS/RIS Interface", "Error: the inter-process endpoint could not be opened");
             return FenwarHisRisInterface;
         }},
    };
    const std::vector<Slot> full = {
        {"AddrManagerForm", [this] { return MakeAddrManagerForm(*this); }},
        {"SendMailForm", [this] { return MakeSendMailForm(*this); }}, {"HangingProtocolForm", nullptr},
        {"Import2DcmForm", [this] { return MakeImport2DcmForm(*this); }}, {"BurnCDForm", [this] { return MakeBurnCDForm(*this); }},
        {"EncrSettingsDialog", [this] {
             EncrSettingsDialog = new TEncrSettingsDialog(this);
             connect(EncrSettingsDialog, &QDialog::finished, this, [this] { TakeExportDialogSettings(*this); });
             return EncrSettingsDialog;
         }},
        {"ComprSettingsForm", [this] {
             ComprSettingsForm = new TComprSettingsForm(this);
             connect(ComprSettingsForm, &QDialog::finished, this, [this] { TakeExportDialogSettings(*this); });
             return ComprSettingsForm;
         }},
        {"WorklistBrowserForm", [this] { return MakeWorklistBrowserForm(*this); }}, {"LoginForm", [this] { return CreateLoginForm(*this); }}, {"MailServerDialog", [this] { return MakeMailServerDialog(*this); }},
        {"EMailInterface", [this] { return MakeEMailInterface(*this); }}, {"ProgressForm", [this] { return ImportProgressFormOf(*this); }},
        {"MediumContentForm", [this] { return MediumContentFormOf(*this); }},
        {"CDProcNameDialog", nullptr}, {"ReportWriterForm", [this] { return MakeReportWriterForm(*this); }}, {"OrexScannerSetup", nullptr},
        {"ReportPresetsForm", [this] { return ReportPresetsFormOf(*this); }}, {"DBRegeneratorForm", [this] { return MakeDBRegeneratorForm(*this); }},
    };
    auto run = [this](const std::vector<Slot>& table) {
        for (const auto& s : table)
            if (s.make && s.make()) CreatedForms.push_back(s.name);
    };
    run(always);
    if (!LiteMode) run(full);
    AttachLocalSettings(*this);
    LogMessage("APPLICATION", "All dialogs created successfully");
}

void TStudyBrowserForm::LogMessage(const std::string& source, const std::string& msg) {
    if (ProcessLogForm) ProcessLogForm->LogMessage(source, msg);
}
void TStudyBrowserForm::LogDebug(const std::string& source, const std::string& msg) {
    if (ProcessLogForm) ProcessLogForm->LogDebug(source, msg);
}
void TStudyBrowserForm::LogBanner(const std::string& thread, const std::string& msg) {
    if (ProcessLogForm) ProcessLogForm->LogBanner(thread, msg);
}
void TStudyBrowserForm::AddServerLogLine(const std::string& line) {
    if (ProcessLogForm) ProcessLogForm->AddLine(line, core::LineColour::Black);
}
void TStudyBrowserForm::SetReceivingCount(int count) {
    receiving_ = count;
    if (ProcessLogForm) ProcessLogForm->ShowReceiving(count);
}

void TStudyBrowserForm::ApplyCustomCaptions() {
    try {
        if (auto ini = core::OpenIniInFolder(ProgramFolder, "custom.ini")) {
            // The program's own forms only: the application's other top-level widgets (popups,
            // tool tips) come and go while the texts change.
            std::vector<QWidget*> roots{this};
            if (ProcessLogForm) roots.push_back(ProcessLogForm);
            if (ViewerForm) roots.push_back(ViewerForm);
            // Every form and dialog below them too, each from its own section.
            core::TranslateComponents(core::FormsBelow(roots), *ini);
            if (ViewerForm) ViewerForm->TakeReaderCauseTexts();
            label7Caption_ = S(Label7->text());
            // Qt's Yes and No, Cancel and the file dialogs: Qt's own translation where Debian
            // installs it; without it they stay English and nothing else changes.
            core::UseQtTranslation(S(QtTranslation->text()));
        }
    } catch (...) {
    }
    setWindowTitle(windowTitle() + Q(VersionText()));
}

void TStudyBrowserForm::TellSocketFolderProblem() {
    const platform::ipc::FolderCheck& problem = SocketFolderProblem();
    if (problem.fault == platform::ipc::FolderFault::None) return;
    LogMessage("APPLICATION", platform::ipc::describe(problem));
    // Read as shown: the language file has replaced the lines by then.
    ShowSocketFolderNotice(*this, StartNotices->toPlainText().split('\n'));
}

void TStudyBrowserForm::Timer1Timer() {
    try {
        if (MarqueeText.empty()) return;
        setWindowTitle(Q(MarqueeText));
        QApplication::setApplicationDisplayName(Q(MarqueeText));
        std::rotate(MarqueeText.begin(), MarqueeText.begin() + 1, MarqueeText.end());
    } catch (...) {
    }
}

void TStudyBrowserForm::ReadServerIni(std::string& aet, std::string& port, std::string& imageBox) {
    if (LiteMode) return;
    const std::string folder = ProgramFolder + ServerFolderName;
    const std::string file = zelk::FindInFolder(folder, ServerConfigName);
    if (!file.empty()) zelk::ReadServerIniValues(file, aet, port, imageBox);
}

bool TStudyBrowserForm::ReadServConfig() {
    if (LiteMode) return true;
    if (ProgramFolder.empty()) ProgramFolder = platform::programFolder();
    const std::string folder = ProgramFolder + ServerFolderName;
    const std::string file = zelk::FindInFolder(folder, ServerConfigName);
    const auto lines = file.empty() ? std::nullopt : zelk::ReadTextLines(file);
    if (!lines) {
        core::ShowInformation(S(QString::fromStdString(StartNoticeText(ProgramFolder, kServerIniMissing))));
        QTimer::singleShot(0, this, [this] { close(); });
        return false;
    }
    LogMessage("Start Process", "reading server configuration");
    const std::string setup = zelk::FindInFolder(folder, zelk::kSetupConfigName);
    // Read afresh each time: a second read (after a login) must not add the options again.
    const auto c = zelk::ParseWorkstationServerConfig(*lines, setup);
    StoreAET = c.StoreAET;
    StorePort = c.StorePort;
    ImageBoxFolder = c.ImageBoxFolder;
    if (!c.DatabaseFolder.empty()) DatabaseFolder = c.DatabaseFolder;
    ServerOptions = c.ServerOptions;
    ServerSyntaxOption = c.ServerSyntaxOption;
    if (!setup.empty())
        LogMessage("SERVER", "STORESCP setup controlled by configuration file \"setup.cfg\"");
    // What an earlier version (or a looser umask) left open to other accounts is closed now: the
    // folders of patients' data; the program and server folders, where the programs, the store
    // server's socket and its lock lie; the installation's own files: a program, a library, a
    // language file or this very configuration (whose "-od" says where received studies go).
    pelmora::CloseAtStart(ProgramFolder, ImageBoxFolder, DatabaseFolder);
    return true;
}

void TStudyBrowserForm::StartServer(const std::string& syntaxOption) {
    const std::string folder = ProgramFolder + ServerFolderName;
    // This installation's server: its full path, or its lock (held also when it runs under
    // another account). A server of the same name from another folder serves another image box
    // and must not keep this one from starting.
    if (core::IsProgramRunning(folder + ServerProgramName, true) || zelk::ServerLockHeld(folder) ||
        ServerWatch.HasChildren()) {
        LogBanner("SERVER", "server already running with AET \"" + StoreAET + "\" listening on port " + StorePort);
        HoldRunningServersPort(folder);
        return;
    }
    std::vector<std::string> argv{folder + ServerProgramName};
    const auto args = zelk::WorkstationServerArguments(ServerOptions, syntaxOption, ImageBoxFolder, StoreAET, StorePort);
    argv.insert(argv.end(), args.begin(), args.end());
    ServerWatch.SetFolder(folder);
    // The workstation keeps the port's socket while it runs: a server killed outright leaves the
    // port held until the watchdog has started the next one, which is handed the same socket.
    if (ServerWatch.Start(argv, StorePort) < 0) {
        LogMessage("SERVER Control", ServerWatch.Reason());
        return;
    }
    // A start that fails ends within a moment: it is reaped then, not at the next tick.
    if (ServerReaper && !ServerReaper->isActive()) ServerReaper->start();
    LogBanner("SERVER", "server with AET \"" + StoreAET + "\" started listening on port " + StorePort);
    LogMessage("SERVER", "imagebox directory is " + ImageBoxFolder);
}

void TStudyBrowserForm::HoldRunningServersPort(const std::string& serverFolder) {
    // The servers this window started have the socket it holds already.
    if (StorePort.empty() || ServerWatch.HasChildren()) return;
    int holder = 0;
    if (!zelk::ServerLockHeld(serverFolder, &holder)) return;
    const bool held = ServerWatch.HeldPort() >= 0;
    ServerWatch.SetFolder(serverFolder);
    std::string why;
    const bool holds = ServerWatch.TakeHold(StorePort, &why);
    if (holder == holdToldOf_ || (holds && held)) return;
    // A server that has only just started makes its control socket a moment later: asked again
    // at the next tick, and told once it answers.
    if (!holds && (why == std::strerror(ENOENT) || why == std::strerror(ECONNREFUSED))) return;
    holdToldOf_ = holder;
    if (holds)
        LogMessage("SERVER Control", "the workstation holds the store port " + StorePort +
                                         " beside the running store server (process " + std::to_string(holder) +
                                         "): killed, it leaves the port to nobody while the workstation runs");
    else
        LogMessage("SERVER Control", "the workstation cannot hold the store port " + StorePort +
                                         " beside the running store server (process " + std::to_string(holder) +
                                         "): " + why + "; killed, the server leaves the port free until the "
                                         "workstation starts the next one");
}

void TStudyBrowserForm::UpdatePortRefusal(bool running) {
    const int fd = ServerWatch.HeldPort();
    // Senders wait for a server that is starting or starts within a few seconds (after a kill);
    // while none can serve (its starts fail, the regeneration or the server administration
    // program keeps it stopped), they are turned away at once.
    const std::string folder = ProgramFolder + ServerFolderName;
    const bool refuse = fd >= 0 && !running && !ServerWatch.HasChildren() &&
                        (serverSuspended_ || !ServerWatch.StartsSoon() ||
                         core::IsProgramRunning(folder + ServerAdminName, true));
    if (PortRefusal && (PortRefusal->socket() != fd || !refuse)) {
        delete PortRefusal;
        PortRefusal = nullptr;
    }
    if (!refuse || PortRefusal) return;
    PortRefusal = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    PortRefusal->setObjectName("PortRefusal");
    connect(PortRefusal, &QSocketNotifier::activated, this, [this] {
        try {
            // A server another workstation of the folder started since the last tick serves them.
            if (zelk::ServerLockHeld(ProgramFolder + ServerFolderName)) {
                QTimer::singleShot(0, this, [this] { UpdatePortRefusal(true); });
                PortRefusal->setEnabled(false);
                return;
            }
            ServerWatch.RefuseWaiting();
        } catch (...) {
        }
    });
    // Those that waited since the server ended are answered now.
    ServerWatch.RefuseWaiting();
}

namespace {

// The account whose program listens on the TCP port, from the kernel's socket tables; -1 when
// none does (or the port is no number).
long ListeningAccount(const std::string& port) {
    char* end = nullptr;
    const long want = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end || want <= 0 || want > 65535) return -1;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            long uid = -1;
            if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
            const size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // listening sockets only
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == want) return uid;
        }
    }
    return -1;
}

std::string AccountName(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name) return pw->pw_name;
    return "user " + std::to_string(uid);
}

}  // namespace

void TStudyBrowserForm::tmServerTimer() {
    if (ProgramFolder.empty() || ImageBoxFolder.empty()) return;
    const std::string folder = ProgramFolder + ServerFolderName;
    ServerWatch.SetFolder(folder);
    for (const auto& line : ServerWatch.Reap()) LogMessage("SERVER Control", line);
    const bool running = core::IsProgramRunning(folder + ServerProgramName, true) || zelk::ServerLockHeld(folder);
    // A running server that cannot file what it received (a full or failing index disc) is no
    // green light: the objects are answered, but nobody sees them until the index takes them.
    const zelk::WaitingObjects waiting = running ? zelk::ReadWaitingObjects(folder) : zelk::WaitingObjects{};
    // A pause holds back everything received, however few objects came so far.
    const bool paused = waiting.PausedSince > 0;
    LedIndex = !running ? 0 : waiting.Count > 0 || paused ? kLedObjectsWait : 1;
    LedImage->setPixmap(QPixmap::fromImage(ilLed->GetBitmap(LedIndex)));
    const std::string pausedAt =
        paused ? core::LogDateTime(std::time_t(waiting.PausedSince)) : std::string();
    const std::string waitText =
        paused ? "the store server's filing is paused since " + pausedAt + ": " + std::to_string(waiting.Count) +
                     " received objects wait until the pause ends"
        : waiting.Count > 0 ? std::to_string(waiting.Count) + " objects wait: " + waiting.Reason
                            : std::string();
    // The process log is told when objects begin to wait, when the reason changes, when a pause
    // begins and when they are filed (not at every tick).
    const std::string waitState = paused ? "paused: " + pausedAt
                                  : waiting.Count > 0 ? "waiting: " + waiting.Reason
                                                      : std::string();
    if (waitState != waitingLogged_) {
        LogMessage("SERVER Control", !waitState.empty() ? waitText : std::string("the waiting objects are filed"));
        waitingLogged_ = waitState;
    }
    TellUnfiledObjects();
    // Asked once the window has opened the index (a tick may come while a start-up dialog waits):
    // the regeneration registers into it.
    if (!leftoverTold_ && !DatabaseFolder.empty() && BrowserDatabase() && !BrowserDatabase()->DatabaseRoot.empty()) {
        leftoverTold_ = true;
        OfferCutRegeneration();
    }
    // The light tells why a server that should run does not, or what waits.
    // Read as shown: the language file has replaced them by then.
    const QStringList hints = StatusHints->toPlainText().split('\n');
    QString hint = Q(waitText);
    if (running && paused)
        hint = QString(hints.value(6)).replace("%1", Q(pausedAt)).replace("%2", QString::number(waiting.Count));
    if (!running && serverSuspended_) {
        hint = hints.value(2);
    } else if (!running && !ServerWatch.Reason().empty()) {
        hint = QString(hints.value(3)).replace("%s", Q(ServerWatch.Reason()));
        // A port another account's program holds is answered by that program: senders' objects
        // reach that account, which the person must know (the server's own reason says only that
        // the address is in use).
        const long holder = ListeningAccount(StorePort);
        const bool heldByOther = holder >= 0 && uid_t(holder) != ::getuid();
        const std::string held = heldByOther ? "the store port " + StorePort + " is held by a program of another account (" +
                                                   AccountName(uid_t(holder)) + "): objects sent to it reach that account"
                                             : std::string();
        if (heldByOther)
            hint = QString(hints.value(3)).replace("%s", QString(hints.value(5))
                                                             .replace("%1", Q(StorePort))
                                                             .replace("%2", Q(AccountName(uid_t(holder)))));
        // A server that cannot watch its box (no inotify instance or watch left) is said in the
        // person's words, with the cause, in the light and once in the process log.
        std::string unwatched;
        if (const auto w = zelk::ParseCannotWatchLine(ServerWatch.Reason())) {
            const QString cause = w->Errno == EMFILE ? hints.value(8) : w->Errno == ENOSPC ? hints.value(9) : Q(w->Cause);
            const QString words = QString(hints.value(7)).replace("%1", Q(w->ImageBox)).replace("%2", cause);
            hint = QString(hints.value(3)).replace("%s", words);
            unwatched = S(hint);
        }
        if (const std::string said = held.empty() ? unwatched : held; said != reasonLogged_) {
            if (!said.empty()) LogMessage("SERVER Control", said);
            reasonLogged_ = said;
        }
        if (const int s = ServerWatch.SecondsToNextStart(); s > 0)
            hint += "\n" + QString(hints.value(4)).replace("%d", QString::number(s));
    }
    LedImage->setToolTip(hint);
    int64_t freeBytes = -1, total = -1;
    if (core::GetDiskFreeSpaceOfDrive(ImageBoxFolder, freeBytes, total) && total > 0) {
        SizeIndex = DiscImageIndex(UsedPercent(freeBytes, total));
        SizeImage->setPixmap(QPixmap::fromImage(ilLed->GetBitmap(SizeIndex)));
        SizeImage->setToolTip(QString(hints.value(0)).replace("%d", QString::number(freeBytes / 1024 / 1024)) + "\n" +
                              QString(hints.value(1)).replace("%d", QString::number(total / 1024 / 1024)));
    }
    // A server this window started and that has not ended yet is still starting (a slow start
    // has neither taken its lock nor failed): a second one would only fail on the port.
    if (!running && !serverSuspended_ && ServerWatch.MayStart() && !ServerWatch.HasChildren() &&
        !core::IsProgramRunning(folder + ServerAdminName, true)) {
        LogMessage("SERVER Control", folder + ServerProgramName);
        LogMessage("SERVER Control", core::LogDateTime() + ": Trying to re-start dead server");
        StartServer(ServerSyntaxOption);
    }
    // A server of the folder started elsewhere (another workstation's, the service's) is asked
    // for the port's socket: this window holds the port while it runs.
    if (running) HoldRunningServersPort(folder);
    UpdatePortRefusal(running);
}

void TStudyBrowserForm::TellUnfiledObjects() {
    if (DatabaseFolder.empty()) return;
    const std::string list = zelk::WithTrailingSlash(DatabaseFolder) + zelk::kUnfiledListName;
    // Read only when the list changed: it is looked at every tick.
    struct stat st {};
    const long long size = ::stat(list.c_str(), &st) == 0 ? (long long)st.st_size : 0;
    if (size == unfiledSize_) return;
    const auto unfiled = zelk::ReadUnfiledObjects(DatabaseFolder);
    if (unfiledSize_ < 0 || size < unfiledSize_) {
        // At start (or after a person shortened the list) what is listed is told once, as a count.
        if (unfiledSize_ < 0 && !unfiled.empty())
            LogMessage("SERVER Control", std::to_string(unfiled.size()) +
                                             " received objects are not filed; they are listed in \"" + list + "\"");
        unfiledTold_ = unfiled.size();
    }
    for (size_t i = unfiledTold_; i < unfiled.size(); ++i)
        LogMessage("SERVER Control", "received object not filed (an image without pixel data): \"" + unfiled[i] +
                                         "\"; listed in \"" + list + "\"");
    unfiledTold_ = unfiled.size();
    unfiledSize_ = size;
}

bool TStudyBrowserForm::SuspendServer(std::string* why) {
    if (LiteMode || ProgramFolder.empty()) return true;
    serverSuspended_ = true;
    const std::string folder = ProgramFolder + ServerFolderName;
    ServerWatch.SetFolder(folder);
    std::string reason;
    if (serverPause_ < 0) {
        // No moment with the port free: another account's program could take it and be answered
        // by the senders. The server keeps listening and only its filing waits.
        zelk::PauseAnswer answer = zelk::PauseServerFiling(folder, &serverPause_, &reason);
        // A server that is starting (the watchdog's restart a moment ago) runs a while before it
        // listens on its control socket: asked too early, it would be taken for an older server
        // and stopped. Asked again while a server of the folder runs, for a few seconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (answer == zelk::PauseAnswer::NoControl &&
               (zelk::ServerLockHeld(folder) || core::IsProgramRunning(folder + ServerProgramName, true)) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            answer = zelk::PauseServerFiling(folder, &serverPause_, &reason);
        }
        switch (answer) {
            case zelk::PauseAnswer::Paused:
                PauseRenewal->start();
                LogMessage("SERVER Control", "store server filing paused: the server keeps the store port " + StorePort +
                                                 " and answers senders; what it receives is filed when the "
                                                 "database regeneration ends");
                return true;
            case zelk::PauseAnswer::NoControl: {
                // A server of this folder holds its lock but takes no pause (its socket removed
                // or unmade): stopped, it would leave the store port free for any program to
                // take and be answered in its place. It keeps running, and nothing is rebuilt.
                int holder = 0;
                if (!zelk::ServerLockHeld(folder, &holder)) break;  // none runs, or an older one: stopped below
                serverSuspended_ = false;
                reason = "the store server (process " + std::to_string(holder) + ") runs without its control socket " +
                         folder + zelk::kServerControlName + " (" + reason +
                         "); it is not stopped, so that the store port " + StorePort + " stays with it";
                LogMessage("SERVER Control", "the store server's filing cannot be paused: " + reason);
                if (why) *why = reason;
                return false;
            }
            case zelk::PauseAnswer::Refused:
            case zelk::PauseAnswer::Failed:
                serverSuspended_ = false;
                LogMessage("SERVER Control", "the store server's filing cannot be paused: " + reason);
                if (why) *why = reason;
                return false;
        }
    }
    const bool wasRunning = core::IsProgramRunning(folder + ServerProgramName, true) || zelk::ServerLockHeld(folder);
    if (!ServerWatch.Stop(std::chrono::seconds(20), &reason)) {
        serverSuspended_ = false;
        LogMessage("SERVER Control", "the store server cannot be stopped: " + reason);
        if (why) *why = reason;
        return false;
    }
    // The workstation's own hold on the port outlives the server: senders then wait for the
    // server started after the regeneration instead of being refused.
    if (wasRunning && ServerWatch.HeldPort() >= 0)
        LogMessage("SERVER Control", "store server stopped: it cannot pause its filing (an older server); the "
                                     "workstation keeps the store port " + StorePort +
                                     " and turns senders away, to try again later, until the database "
                                     "regeneration ends");
    else if (wasRunning)
        LogMessage("SERVER Control", "store server stopped: it cannot pause its filing (an older server), so the store "
                                     "port " + StorePort + " is free until the database regeneration ends");
    else
        LogMessage("SERVER Control", "store server stopped");
    return true;
}

void TStudyBrowserForm::ResumeServer() {
    if (!serverSuspended_) return;
    serverSuspended_ = false;
    if (serverPause_ >= 0) {
        PauseRenewal->stop();
        std::string why;
        const int connection = serverPause_;
        serverPause_ = -1;
        if (zelk::ResumeServerFiling(connection, &why)) LogMessage("SERVER Control", "store server files again");
        else LogMessage("SERVER Control", why);
        return;
    }
    if (LiteMode || ProgramFolder.empty() || ImageBoxFolder.empty()) return;
    StartServer(ServerSyntaxOption);
}

void TStudyBrowserForm::LedImageClick() {
    // The server administration button of the local settings dialog comes with that dialog.
    if (LocaleSettingsForm && LocaleSettingsForm->Button5->isEnabled()) LocaleSettingsForm->Button5->click();
}

int TStudyBrowserForm::ReadIniConfiguration() {
    LogMessage("Start Process", "Start reading configuration from INI file. ");
    if (LocaleSettingsForm) {
        LocaleSettingsForm->Edit1->setText(Q(ProgramFolder));
        LocaleSettingsForm->Edit5->setText(Q(StoreAET));
        LocaleSettingsForm->Edit4->setText(Q(ImageBoxFolder));
        LocaleSettingsForm->Edit6->setText(Q(StorePort));
    }
    if (!LiteMode) AttachIndexWatch(*this);
    TSettingsContext ctx;
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        ctx.ScreenWidth = s->size().width();
        ctx.ScreenHeight = s->size().height();
    }
    // The patient list's three columns (200, 150, 100) and 30 pixels of room; a third of the
    // table area for the previews, but never less than the panel's own size (the window may not
    // be laid out yet).
    ctx.PatientPanelWidthDefault = 200 + 150 + 100 + 30;
    ctx.PreviewPanelHeightDefault = std::max(Panel2->height() / 3, 161);
    ctx.DialogsExist = !LiteMode;
    ctx.LanguageIndexFromFirstRun = LanguageIndexFromFirstRun;
    ctx.Log = [this](const std::string& s, const std::string& t) { LogMessage(s, t); };
    if (!ReadBrowserSettings(SettingsFile(), Settings, ctx)) {
        LogMessage("Start Process", "Error: the configuration file could not be read; it is left as it is");
        return 0;
    }
    ApplySettingsToForms();
    if (viewerHost_) FillViewerSettings(Settings, viewerHost_->Settings());
    LogMessage("Start Process", "reading configuration from INI file finished successfully");
    SettingsRead = true;
    shortCuts_ = std::make_unique<core::TShortCuts>(ProgramFolder + "ShortCuts.ini");
    return Settings.LastQueryTab;
}

void TStudyBrowserForm::ApplySettingsToForms() {
    const TBrowserSettings& s = Settings;
    core::LogLevel = s.DICOMLogLevel;
    core::LogDicomCommunication = s.LogDICOMCommunication;
    if (ComprSettingsForm) {
        ComprSettingsForm->CheckBox1->setChecked(s.UseJpegCompression);
        ComprSettingsForm->SetCheckedType(s.CompressionType);
    }
    if (EncrSettingsDialog) {
        EncrSettingsDialog->CheckBox1->setChecked(s.UseEncryption);
        EncrSettingsDialog->Edit1->setText(Q(s.EncryptionPassword));
        EncrSettingsDialog->CheckBox2->setChecked(s.UseAnonymization);
    }
    for (int i : s.ArchiveIndexes)
        if (i < CheckListBox1->count()) CheckListBox1->item(i)->setCheckState(Qt::Checked);
    if (LocaleSettingsForm) {
        LocaleSettingsForm->SetRetrieveType(s.ImageRetrieveType);
        const int inUse = FirstTime ? FirstTime->LanguageInUse() : -1;
        const int language = inUse >= 0 ? inUse : s.LanguageIndex;
        if (language < LocaleSettingsForm->cbLang->count()) LocaleSettingsForm->cbLang->setCurrentIndex(language);
        if (s.LiteViewerCacheOnHarddisc) LocaleSettingsForm->CDAccessType1->setChecked(true);
    }
    if (s.StatusFilterIndex >= 0 && s.StatusFilterIndex < StatusBox->count()) StatusBox->setCurrentIndex(s.StatusFilterIndex);
    // The study list comes back in the order the person last chose by its header.
    if (SearchController) {
        const bool known = s.BrowserTableSortOrder >= 0 && s.BrowserTableSortOrder < StudyInfoTree->header()->count();
        SearchController->SortColumn = known ? s.BrowserTableSortOrder : -1;
        SearchController->SortAscending = !known || s.BrowserTableSortDirection == 0;
    }
    PostProcBtn->setVisible(s.ShowPostProcBtnInBrowser);
    ProcLabel->setVisible(s.ShowPostProcBtnInBrowser);
    for (int c = 0; c < 11; ++c) StudyInfoTree->setColumnWidth(c, s.TableColumnWidth[size_t(c)]);
    FitStudyListColumns(*this);  // a title or caption of the language in use is never cut
    if (ProcessLogForm) {
        if (auto* b = ProcessLogForm->findChild<QCheckBox*>("cbFileStream")) b->setChecked(s.AutoSaveLogFiles && !LiteMode);
        if (auto* b = ProcessLogForm->findChild<QCheckBox*>("cbDCMNetComm")) {
            b->setChecked(s.LogDICOMCommunication);
            b->setEnabled(s.DICOMLogLevel > 2);
        }
        const int level = s.DICOMLogLevel <= 0 ? 1 : s.DICOMLogLevel >= 3 ? 4 : s.DICOMLogLevel + 1;
        if (auto* r = ProcessLogForm->findChild<QRadioButton*>(QString("RadioButton%1").arg(level))) r->setChecked(true);
        if (auto* t = ProcessLogForm->findChild<QPushButton*>("TranslateBtn")) t->setVisible(s.DebugInfo);
    }
    // A panel opens at its last unfolded size; one too small to show anything opens at its
    // design size.
    fpPatientList->setLastDim(s.PatientPanelWidth > 30 ? s.PatientPanelWidth : 440);
    fpPreviews->setLastDim(s.PreviewPanelHeight > 30 ? s.PreviewPanelHeight : 161);
    if (s.PatientPanelExpanded) fpPatientList->Expand();
    else fpPatientList->Collapse();
    if (s.PreviewPanelExpanded) fpPreviews->Expand();
    else fpPreviews->Collapse();
    if (LiteMode) {
        fpPatientList->hide();
        if (zelk::FindInFolder(ProgramFolder, "IHE_PDI").empty()) fpPreviews->hide();
    }
}

void TStudyBrowserForm::TakeSettingsFromForms() {
    TBrowserSettings& s = Settings;
    // The viewer keeps its place when it closes; one still open as the program closes keeps it too.
    if (viewerHost_ && ViewerForm && ViewerForm->isVisible() && !ViewerForm->isMaximized() && !ViewerForm->isMinimized()) {
        viewer::TViewerSettings& v = viewerHost_->Settings();
        v.ViewerFormLeft = ViewerForm->x();
        v.ViewerFormTop = ViewerForm->y();
        v.ViewerFormWidth = ViewerForm->width();
        v.ViewerFormHeight = ViewerForm->height();
    }
    if (viewerHost_) TakeViewerSettings(viewerHost_->Settings(), s);
    if (ViewerForm && ViewerForm->LeftBar) s.LeftToolBarIndex = ViewerForm->LeftBar->ItemIndex();
    s.InstallPath = ProgramFolder;
    s.StoreAET = StoreAET;
    s.StorePort = StorePort;
    s.ImageboxPath = ImageBoxFolder;
    s.DatabasePath = DatabaseFolder;
    if (!isMinimized()) {
        KeepNormalPlace();
        s.BrowserFormMaximized = isMaximized();
        if (normalPlace_.isValid()) {
            s.BrowserFormLeft = normalPlace_.x();
            s.BrowserFormTop = normalPlace_.y();
            s.BrowserFormWidth = normalPlace_.width();
            s.BrowserFormHeight = normalPlace_.height();
        }
    }
    TakeExportDialogSettings(*this);
    s.ArchiveIndexes.clear();
    for (int i = 0; i < CheckListBox1->count(); ++i)
        if (CheckListBox1->item(i)->checkState() == Qt::Checked) s.ArchiveIndexes.push_back(i);
    s.LastQueryTab = PControl->currentIndex();
    if (LocaleSettingsForm) {
        s.ImageRetrieveType = LocaleSettingsForm->RetrieveType();
        if (LocaleSettingsForm->cbLang->count() > 0) s.LanguageIndex = LocaleSettingsForm->cbLang->currentIndex();
    }
    s.StatusFilterIndex = StatusBox->currentIndex();
    if (SearchController) {
        s.BrowserTableSortOrder = SearchController->SortColumn;
        s.BrowserTableSortDirection = SearchController->SortAscending ? 0 : 1;
    }
    for (int c = 0; c < 11; ++c) s.TableColumnWidth[size_t(c)] = StudyInfoTree->columnWidth(c);
    for (int c = 0; c < 11; ++c) s.TableColumnPosition[size_t(c)] = StudyInfoTree->header()->visualIndex(c);
    s.PatientPanelExpanded = fpPatientList->IsExpanded();
    s.PatientPanelWidth = fpPatientList->LastDim();
    s.PreviewPanelExpanded = fpPreviews->IsExpanded();
    s.PreviewPanelHeight = fpPreviews->LastDim();
    if (ProcessLogForm) {
        if (auto* b = ProcessLogForm->findChild<QCheckBox*>("cbFileStream")) s.AutoSaveLogFiles = b->isChecked();
        if (auto* b = ProcessLogForm->findChild<QCheckBox*>("cbDCMNetComm")) s.LogDICOMCommunication = b->isChecked();
    }
    s.DICOMLogLevel = core::LogLevel;
}

namespace {
// The viewer's presentation mode and the layout of monitor 1 from an outside request.
void SetViewerMode(viewer::TViewerForm* v, viewer::TViewerSettings* vs, int mode) {
    if (vs) vs->LeftToolBarIndex = mode;
    if (v && v->LeftBar) v->LeftBar->setItemIndex(mode);
}
}  // namespace

void TStudyBrowserForm::WriteIniConfiguration() {
    TakeSettingsFromForms();
    LogMessage("Stop Process", "writing configurations to " + SettingsFile());
    SaveBrowserSettings(SettingsFile(), Settings);
}

void TStudyBrowserForm::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    try {
        FormShow();
    } catch (...) {
    }
}

void TStudyBrowserForm::FormShow() {
    if (FenwarHisRisInterface) FenwarHisRisInterface->SendEvent(7);
    if (firstShowDone_) return;
    firstShowDone_ = true;
    UIDSeed = core::GetProcessorSignature();
    ProcessPanel->move((width() - ProcessPanel->width()) / 2, (height() - ProcessPanel->height()) / 2);
    if (!LiteMode) {
        LogBanner("APPLICATION", "session started");
        const TLoginSettings login = ReadLoginSettings(ProgramFolder);
        CurrentUser = login.LastUserLoggedIn;
        if (!ShowLoginIfRequired(*this, login)) return;
        const auto version = [this](const std::string& label, const std::string& file) {
            LogMessage("VERSION CHECK", label + " version is " + core::GetFileVersionText(file, "%d.%d.%d.%d"));
        };
        version("Zondra.dll", ProgramFolder + "libzondra.so");
        if (!zelk::FindInFolder(ProgramFolder, "libcodec.so").empty()) version("Codec.dll", ProgramFolder + "libcodec.so");
        version("Dorrit.dll", ProgramFolder + ServerFolderName + "libdorrit.so");
        version("Olvet.dll", ProgramFolder + "libolvet.so");
        LogMessage("VERSION CHECK", fs::path(start_.ExecutablePath).filename().string() + " version is " +
                                        std::string(VARKON_VERSION) + ".0");
        const std::string serverConfig = zelk::FindInFolder(ProgramFolder + ServerFolderName, ServerConfigName);
        const bool custom = !zelk::FindInFolder(ProgramFolder, "custom.ini").empty();
        if (!serverConfig.empty() && custom) {
            ApplyCustomCaptions();
        } else {
            if (FirstTime) {
                FirstTime->exec();
                LanguageIndexFromFirstRun = FirstTime->LanguageIndex;
            }
            if (zelk::FindInFolder(ProgramFolder + ServerFolderName, ServerConfigName).empty()) {
                // The image box the server writes into: the program's own, made here, so that the
                // server can start with the file it is given.
                const std::string box = ProgramFolder + "Imagebox/";
                pelmora::MakeFolders(box, pelmora::Kind::PrivateFolder);
                pelmora::MakeFolders(ProgramFolder + ServerFolderName, pelmora::Kind::Folder);
                zelk::ServerConfigRecord r;
                r.Comment = zelk::kFirstRunComment;
                r.AET = FirstTime ? S(FirstTime->Edit1->text()) : "OLVETSERVER";
                r.Port = FirstTime ? S(FirstTime->Edit2->text()) : "11112";
                r.ImageBox = box;
                // The person's only: its "-od" line says where received studies go.
                const std::string config = ProgramFolder + ServerFolderName + ServerConfigName;
                std::string why;
                if (!platform::replaceFile(config, zelk::ServerConfigText(r), int(pelmora::ModeOf(pelmora::Kind::Private)), &why))
                    LogMessage("Start Process",
                               "Error: the server configuration could not be written: cannot write " + config + ": " + why);
            }
        }
        if (!ReadServConfig()) return;
    } else {
        ApplyCustomCaptions();
    }
    AttachStudySearchTexts(*this);
    RefreshNodeLists();
    const int tab = ReadIniConfiguration();
    if (LocaleSettingsForm && LocaleSettingsForm->JustRetrieve->isChecked()) {
        BitBtn1->setIcon(QIcon(QPixmap::fromImage(LargeIcons->GetBitmap(0))));
        Label7->setText(ModeCaptions->toPlainText().section('\n', 0, 0));
    }
    // Without the local tab's search: the index is opened by the first activation, which
    // searches then.
    SelectQueryTab(tab == 0 || tab == 1 ? tab : 1);
    if (ProcessLogForm && BrowserDatabase()) {
        QPointer<core::TProcessLogForm> log(ProcessLogForm);
        BrowserDatabase()->LogControl = [log](const std::string& line, core::LogColour) {
            if (log) log->AddLine(line, core::LineColour::Black);
        };
    }
    QTimer::singleShot(0, this, [this] { FormActivate(); });
}

void TStudyBrowserForm::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
}

void TStudyBrowserForm::FormActivate() {
    if (firstActivateDone_ || closed_) return;
    firstActivateDone_ = true;
    try {
        if (LiteMode) {
            showMaximized();
        } else {
            showNormal();
            controls::PlaceOnScreen(*this, QRect(Settings.BrowserFormLeft, Settings.BrowserFormTop, Settings.BrowserFormWidth,
                                       Settings.BrowserFormHeight));
            // Maximised over that place, so that the window manager's restore brings it back there:
            // once the window manager has framed it and it stands there (a moment), else at once.
            if (Settings.BrowserFormMaximized) {
                auto* wait = new QTimer(this);
                auto ticks = std::make_shared<int>(0), still = std::make_shared<int>(0);
                auto last = std::make_shared<QPoint>(pos());
                connect(wait, &QTimer::timeout, this, [this, wait, ticks, still, last] {
                    *still = controls::PlacedWithFrame(*this) && pos() == *last ? *still + 1 : 0;
                    *last = pos();
                    if (*still < 4 && ++*ticks < 60 && !closed_) return;
                    wait->stop();
                    wait->deleteLater();
                    if (!closed_) showMaximized();
                });
                wait->start(50);
            }
        }
        DateTimePicker1->setDate(QDate::currentDate());
        DateTimePicker2->setDate(QDate::currentDate());
        try {
            if (DatabaseFolder.empty()) DatabaseFolder = ProgramFolder + "Varkon-Server/Database/";
            if (!LiteMode) {
                std::error_code ec;
                platform::CopyWhole(DatabaseFolder + "ZelkStudy.dir", DatabaseFolder + "ZelkStudy.dir.bak",
                                    int(pelmora::ModeOf(pelmora::Kind::Private)));
            }
            if (VarkonLogoForm) {
                VarkonLogoForm->Image1->setPixmap(VarkonLogoForm->ZelkImage->pixmap());
                VarkonLogoForm->LiteMode = LiteMode;
                VarkonLogoForm->OnShown = [this] {
                    if (StartupMark) StartupMark("splash shown");
                };
                VarkonLogoForm->exec();
                if (StartupMark) StartupMark("splash closed");
                VarkonLogoForm->deleteLater();
                VarkonLogoForm = nullptr;
            }
        } catch (...) {
        }
        if (LiteMode) LiteModeActivation(*this);
        if (!LiteMode) {
            ReloadLocalIndex();
            StartServer(ServerSyntaxOption);
            ParamTimer->start();
            if (StartupMark) StartupMark("ParamTimer armed");
        }
        if (BrowserDatabase()) {
            if (fs::exists(DatabaseFolder)) BrowserDatabase()->OpenDatabaseFiles(DatabaseFolder);
            BrowserDatabase()->SetImageRoot(ImageBoxFolder);
        }
        if (!LiteMode) AttachIndexWatch(*this);  // the database folder is known now
        if (!LiteMode) StartOwnTextsFill(*this);
        if (!LiteMode) StartJobJournal();
        ReloadLocalIndex();
        // A start on the local tab lists the index, now that it is open.
        if (!LiteMode && PControl->currentWidget() == IBTab && SearchController) SearchController->StartSearch();
    } catch (...) {
    }
    ready_ = true;
    // Hand-offs that arrived while the start-up dialogs showed, in their order.
    if (!pendingHandOffs_.empty()) QTimer::singleShot(0, this, [this] { RunKeptHandOffs(); });
}

void TStudyBrowserForm::StartJobJournal() {
    const std::string file = ProgramFolder + "RunningJobs.txt";
    // The close does not wait for running jobs: those it cut are named now. A cut retrieve's
    // studies are still in the unfinished-retrieve list, so their rows are not passed off as whole
    // and opening one fetches it again.
    const auto cut = core::TakeCutJobs(file);
    for (const auto& line : cut) LogMessage("APPLICATION", "Cut off by the end of the program: " + line);
    if (!cut.empty() && StatusText)
        StatusText->setText(Q(cut.size() == 1 ? StatusLineText(kOneJobCutOff)
                                              : StatusLineText(kJobsCutOff, {std::to_string(cut.size())})));
    auto retrieve = [this](core::TdcmNetThrdClass& j) {
        std::string dest = j.MoveDestinationAET, own = StoreAET;
        while (!dest.empty() && dest.back() == ' ') dest.pop_back();
        while (!own.empty() && own.back() == ' ') own.pop_back();
        return j.JobKind == core::kJobRetrieve || (j.JobKind != core::kJobSend && !own.empty() && dest == own);
    };
    auto uids = [](core::TdcmNetThrdClass& j) {
        std::vector<std::string> v;
        for (const auto& st : core::JobStudies(j)) v.push_back(st.StudyInstanceUID);
        return v;
    };
    core::TJobJournal journal;
    journal.File = file;
    journal.Started = [this, retrieve, uids](core::TdcmNetThrdClass& j) {
        if (!retrieve(j)) return;
        // The node it is fetched from, so that a study it leaves cut can be fetched whole from
        // wherever it is listed.
        const auto studies = core::JobStudies(j);
        core::NoteRetrieveStarted(DatabaseFolder, uids(j), studies.empty() ? std::string() : studies.front().Source);
    };
    // Every study it was given to fetch is done with, also one the list marks local by now.
    journal.Ended = [this, retrieve](core::TdcmNetThrdClass& j) {
        if (!retrieve(j) || !j.Success || j.Aborted) return;
        std::vector<std::string> done;
        if (j.JobKind == core::kJobMoveByUid) done.push_back(j.StudyInstanceUID);
        else if (j.Studies)
            j.Studies->with([&](core::TarrStudyInfo& a) {
                for (const auto& st : a)
                    if (core::StudyTakesPart(st)) done.push_back(st.StudyInstanceUID);
            });
        core::NoteRetrieveFinished(DatabaseFolder, done);
    };
    // A study an import fills stands with the cut retrieves until the import ended: one a close
    // cut is listed as not whole, and opening it says so.
    journal.Filling = [this](const std::vector<std::string>& studies) { core::NoteRetrieveStarted(DatabaseFolder, studies); };
    journal.Filled = [this](const std::vector<std::string>& studies) { core::NoteRetrieveFinished(DatabaseFolder, studies); };
    core::SetJobJournal(std::move(journal));
}

void TStudyBrowserForm::KeepNormalPlace() {
    if (!isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) return;
    // The window manager may move and size a window it maximises before it says so, and the frame
    // it reports meanwhile may still carry the borders of the window before: a window or frame
    // that covers the whole work area is taken for that, not for a place to come back to.
    if (const QScreen* screen = this->screen()) {
        const QSize area = screen->availableGeometry().size(), frame = frameGeometry().size(), client = size();
        if ((frame.width() >= area.width() && frame.height() >= area.height()) ||
            (client.width() >= area.width() && client.height() >= area.height()))
            return;
    }
    normalPlace_ = QRect(pos(), size());
}

void TStudyBrowserForm::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    KeepNormalPlace();
}

void TStudyBrowserForm::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    KeepNormalPlace();
    if (ProcessPanel)
        ProcessPanel->move(width() / 2 - ProcessPanel->width() / 2, height() / 2 - ProcessPanel->height() / 2);
}

void TStudyBrowserForm::ReloadLocalIndex() {
    std::error_code ec;
    if (DatabaseFolder.empty() || !fs::exists(DatabaseFolder, ec) || !BrowserDatabase()) return;
    BrowserDatabase()->OpenDatabaseFiles(DatabaseFolder);
    BrowserDatabase()->GetStudyIndexLines(LocalIndexLines);
}

void TStudyBrowserForm::RefreshNodeLists() {
    if (!DicomSettingsForm) return;
    auto* grid = DicomSettingsForm->DicomNodeGrid;
    try {
        grid->Load();
    } catch (...) {
    }
    // The nodes a person checked stay checked where they are still in the list.
    QSet<QString> checked;
    for (int i = 0; i < CheckListBox1->count(); ++i)
        if (CheckListBox1->item(i)->checkState() == Qt::Checked) checked.insert(CheckListBox1->item(i)->text());
    TransferPopup->clear();
    CheckListBox1->clear();
    for (int row = 1; row < grid->RowCount(); ++row) {
        const std::string name = grid->Cells(1, row);
        if (name.empty()) continue;
        TransferPopup->addAction(Q(name));
        auto* item = new QListWidgetItem(Q(name), CheckListBox1);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(checked.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
    }
}

namespace {
void LookUp(const TDicomSettingsForm* f, const std::string& node, int col, std::string& value) {
    if (!f) return;
    const auto* grid = f->DicomNodeGrid;
    for (int row = 1; row < grid->RowCount(); ++row)
        if (grid->Cells(1, row) == node) value = grid->Cells(col, row);
}
}  // namespace

void TStudyBrowserForm::GetDicomNodeAETitle(const std::string& n, std::string& v) const { LookUp(DicomSettingsForm, n, 2, v); }
void TStudyBrowserForm::GetDicomNodeHost(const std::string& n, std::string& v) const { LookUp(DicomSettingsForm, n, 3, v); }
void TStudyBrowserForm::GetDicomNodePort(const std::string& n, std::string& v) const { LookUp(DicomSettingsForm, n, 4, v); }

void TStudyBrowserForm::ClearFields() {
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5, edStudyUID}) e->clear();
    // The date and modality boxes are filters too: a search from code starts without them.
    if (SearchController) SearchController->ClearFields();
}

void TStudyBrowserForm::SelectQueryTab(int tab) {
    // Without the switch's own search: the callers search once themselves, and a second search
    // with add-to-list on would list (and open) each study twice.
    if (SearchController) SearchController->SelectQueryTab(tab);
    else PControl->setCurrentIndex(tab);
}

void TStudyBrowserForm::ParamTimerTimer() {
    ParamTimer->stop();
    if (Parameters.empty()) return;
    const std::string text = CommandTextOf(Parameters);
    LogMessage("Start Process", "start parameter is " + text);
    LogMessage("Start Process", "Sending message to autotask manager");
    platform::ipc::Message m;
    m.msg = WM_ACTIVATEOLVET;
    m.data = CommandTextForFrame(text);
    m.wParam = m.data.size();
    platform::ipc::sendMessage(kHisRisWindowClass, m, std::chrono::hours(1));
}

namespace {
// A modal dialog other than the viewer (which may itself be shown modally and takes the next
// study as it is): a window opened now would lie over it and take no input until it is closed.
bool ModalDialogOpen(const QWidget* viewer) {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != viewer;
}
}  // namespace

bool TStudyBrowserForm::KeepUntilReady(std::function<void()> handOff) {
    // The login, the first-run dialog or the splash shows: the node list, the settings and the
    // index are not read yet, so the hand-off waits for the end of the first activation. Later,
    // an open dialog (the settings, a question) is closed by the person first; earlier kept
    // hand-offs go first.
    if (ready_ && pendingHandOffs_.empty() && !ModalDialogOpen(ViewerForm)) return false;
    pendingHandOffs_.push_back(std::move(handOff));
    if (ready_) RunKeptHandOffs();
    return true;
}

void TStudyBrowserForm::RunKeptHandOffs() {
    if (pendingHandOffs_.empty()) return;
    if (ModalDialogOpen(ViewerForm)) {
        if (!handOffWait_) {
            handOffWait_ = new QTimer(this);
            handOffWait_->setSingleShot(true);
            handOffWait_->setInterval(200);
            connect(handOffWait_, &QTimer::timeout, this, [this] { RunKeptHandOffs(); });
        }
        handOffWait_->start();
        return;
    }
    auto waiting = std::move(pendingHandOffs_);
    pendingHandOffs_.clear();
    for (auto& handOff : waiting) handOff();
}

void TStudyBrowserForm::RemoteOpenStudy(const std::string& text) {
    if (KeepUntilReady([this, text] { RemoteOpenStudy(text); })) {
        LogMessage("HIS/RIS Interface", std::string(ready_ ? "command text kept until the open dialog is closed:"
                                                           : "command text kept until the start is complete:") +
                                            text);
        return;
    }
    try {
        LogMessage("HIS/RIS Interface", "command text received:" + text);
        if (fpPatientList->IsExpanded()) fpPatientList->Collapse();
        auto search = [this] {
            if (RunSearch) RunSearch();
        };
        auto selectAll = [this] {
            if (SelectAllStudies) SelectAllStudies();
        };
        if (!IsFileForm(text)) {
            const auto items = AccessionItems(text);
            for (int tab : {0, 1}) {
                if (tab == 1) {
                    if (StudyCount != 0) break;
                    CheckListBox2->item(0)->setCheckState(Qt::Checked);
                }
                SelectQueryTab(tab);
                for (const auto& item : items) {
                    ClearFields();
                    Edit4->setText(Q(item));
                    search();
                    selectAll();
                    AddToList = true;
                }
            }
        } else {
            const std::string file = FileFormName(text);
            if (!fs::exists(file)) return;
            if (const auto id = PatientIdFromFieldFile(file)) {
                SelectQueryTab(0);
                ClearFields();
                Edit1->setText(Q(*id));
                search();
                if (StudyCount == 0) {
                    SelectQueryTab(1);
                    CheckListBox2->item(0)->setCheckState(Qt::Checked);
                    search();
                }
                // Two or more studies of the patient: the person chooses; the viewer of an earlier
                // patient does not stay open meanwhile.
                if (StudyCount < 2) selectAll();
                else if (ViewerForm && ViewerForm->isVisible()) ViewerForm->close();
            }
        }
        AddToList = false;
        if (OpenSelectedStudies) OpenSelectedStudies();
    } catch (const std::exception& e) {
        if (core::LogLevel == 3) {
            LogDebug("HIS/RIS Interface", "EXCEPTION caught in RemoteOpenStudy method");
            LogDebug("HIS/RIS Interface", std::string("Class name: exception message: ") + e.what());
        }
    }
}

void TStudyBrowserForm::CloseOtherForms() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && w->objectName() != "ViewerForm") w->close();
}

void TStudyBrowserForm::CloseTopDialog() {
    QWidget* top = QApplication::activeModalWidget();
    if (!top) top = QApplication::activeWindow();
    if (top && top != this && top->isVisible()) top->close();
}

void TStudyBrowserForm::OpenRequest(const TOpenRequest& r) {
    if (KeepUntilReady([this, r] { OpenRequest(r); })) return;
    fpPatientList->Collapse();
    Settings.LeftToolBarIndex = r.ViewerMode;
    SetViewerMode(ViewerForm, viewerHost_ ? &viewerHost_->Settings() : nullptr, r.ViewerMode);
    AddToList = r.Append;
    SelectQueryTab(0);
    ClearFields();
    Edit1->setText(Q(r.PatientID));
    Edit4->setText(Q(r.AccessionNumber));
    edStudyUID->setText(Q(r.StudyInstanceUID));
    if (!r.QueryNode.empty())
        for (int i = 0; i < CheckListBox1->count(); ++i)
            CheckListBox1->item(i)->setCheckState(S(CheckListBox1->item(i)->text()) == r.QueryNode ? Qt::Checked
                                                                                                   : Qt::Unchecked);
    if (r.Search && RunSearch) RunSearch();
    else StudyCount = 0;
    if (RequestLayoutApplies(r)) {
        Settings.AutoTileViews = false;
        Settings.Monitor1SplitX = r.LayoutX;
        Settings.Monitor1SplitY = r.LayoutY;
        if (viewerHost_) {
            viewerHost_->Settings().AutoTileViews = false;
            viewerHost_->Settings().Monitor1SplitX = r.LayoutX;
            viewerHost_->Settings().Monitor1SplitY = r.LayoutY;
        }
    }
    if (StudyCount == 0) {
        SelectQueryTab(1);
        if (RunSearch) RunSearch();
    }
    if (StudyCount != 0 && SelectAllStudies) SelectAllStudies();
    if (OpenSelectedStudies) OpenSelectedStudies();
}

void TStudyBrowserForm::CloseMainWindow() { QTimer::singleShot(0, this, [this] { close(); }); }
void TStudyBrowserForm::ShowViewer() {
    if (!ViewerForm) return;
    ViewerForm->show();
    core::ForceForegroundWindow(ViewerForm);
}
void TStudyBrowserForm::BringMainWindowToFront() { core::ForceForegroundWindow(this); }
void TStudyBrowserForm::RestoreMainWindow() {
    showNormal();
    core::ForceForegroundWindow(this);
}
bool TStudyBrowserForm::ViewerShowing() { return ViewerForm && ViewerForm->isVisible(); }
std::vector<std::string> TStudyBrowserForm::ViewerSelectedImages() {
    return ViewerForm ? ViewerForm->SelectionList : std::vector<std::string>{};
}
void TStudyBrowserForm::SaveImageAs(const std::string& dicomFile, const std::string& targetFile) {
    if (ViewerForm) ViewerForm->SaveImageAs(dicomFile, targetFile, false);
}

bool TStudyBrowserForm::eventFilter(QObject* watched, QEvent* event) {
    try {
        if (event->type() == QEvent::MouseButtonPress && (watched == LedImage || watched == SizeImage)) {
            LedImageClick();
            return false;
        }
        const bool viewerShows = ViewerForm && ViewerForm->isVisible();
        if (event->type() == QEvent::KeyPress) {
            auto* k = static_cast<QKeyEvent*>(event);
            if (k->key() == Qt::Key_J && (k->modifiers() & Qt::ControlModifier) && ProcessLogForm) {
                ProcessLogForm->show();
                ProcessLogForm->raise();
                return true;
            }
        }
        // The viewer's own filter: the wheel over its image views, its keys before the focused
        // control and the bars that follow the mouse.
        if (viewerShows && viewerFilter_ && viewerFilter_->Handle(watched, event)) return true;
    } catch (...) {
    }
    return QMainWindow::eventFilter(watched, event);
}

void TStudyBrowserForm::ApplicationIdle() {
    if (ViewerForm && ViewerForm->isVisible() && ViewerForm->UpdateTimer && !ViewerForm->UpdateTimer->isActive())
        ViewerForm->UpdateTimer->start();
}

bool TStudyBrowserForm::FormCloseQuery() {
    // The templating program is closed only when this run started it and it still runs.
    if (TemplatingProgramPid > 0 && ::kill(TemplatingProgramPid, 0) == 0) ::kill(TemplatingProgramPid, SIGTERM);
    return true;
}

void TStudyBrowserForm::closeEvent(QCloseEvent* e) {
    // A disc being written is not cut (that spoils it): the window stays and says so, and closes
    // once the burn has ended.
    if (Exchange && Exchange->BurnCDForm &&
        Exchange->BurnCDForm->HoldsTheClose([this](const std::string& notice) {
                                                // The language file's text, 8-bit.
                                                ShowNoticeBeside(*this, platform::cp1252ToUtf8(notice), "BurnCloseNotice");
                                            },
                                            [w = QPointer<TStudyBrowserForm>(this)] {
                                                if (w) w->close();
                                            })) {
        e->ignore();
        return;
    }
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    // A search waiting for a node is left: the close does not wait for the node either.
    if (auto* wait = findChild<QDialog*>("SearchWaitDialog", Qt::FindDirectChildrenOnly); wait && wait->isVisible())
        wait->reject();
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    e->accept();
    QApplication::quit();
}

void TStudyBrowserForm::FormClose() {
    // Jobs still running are not waited for: they stay in the journal as cut off, and from here on
    // none of them reaches a window (the windows go once the event loop has ended).
    core::CloseJobJournal();
    core::DetachJobsFromWindows();
    NoteInstanceEnding();
    try {
        if (FenwarHisRisInterface) {
            FenwarHisRisInterface->SendEvent(5);
            FenwarHisRisInterface->StopHandling();
        }
        Timer1->stop();
        tmServer->stop();
        if (ViewerForm)
            for (QTimer* t : {ViewerForm->TabIconTimer, ViewerForm->UpdateTimer, ViewerForm->Refreshtimer})
                if (t) t->stop();
        browserDatabase_.reset();
        if (!LiteMode && SettingsRead) {
            if (shortCuts_) shortCuts_->Save(ProgramFolder + "ShortCuts.ini");
            WriteIniConfiguration();
            StoreBackLogin(*this);
        }
        // The day's log is kept whether or not the settings were read: a run that failed to
        // read them is the one whose log matters most.
        if (!LiteMode && ProcessLogForm) {
            auto* box = ProcessLogForm->findChild<QCheckBox*>("cbFileStream");
            if (!box || !box->isChecked()) ProcessLogForm->SaveDayFile();
        }
        try {
            StudyInfoTree->setModel(nullptr);
            headerClass_.reset();
            netClass_.reset();
        } catch (...) {
        }
        std::error_code ec;
        if (LiteMode) {
            try {
                const std::string temp = core::GetTempDirectory();
                core::DeleteDirectoryTree(temp + kLiteDatabaseName);
                core::DeleteDirectoryTree(temp + kLiteImageBoxName);
            } catch (...) {
            }
        } else {
            // Mod/ may hold the only copies of edited files: it goes only when empty.
            const std::string mod = ProgramFolder + "Mod/";
            if (fs::is_directory(mod, ec)) {
                if (fs::is_empty(mod, ec)) fs::remove(mod, ec);
                else
                    for (fs::directory_iterator it(mod, ec), end; !ec && it != end; it.increment(ec))
                        LogMessage("Stop Process", "kept in Mod/: " + it->path().filename().string());
            }
        }
        if (LocaleSettingsForm) {
            std::string folder = zelk::WithTrailingSlash(S(LocaleSettingsForm->Edit1->text()));
            if (!folder.empty()) {
                DeleteMatchingFiles(folder, "rsp*.dcm");
                if (fs::is_directory(folder + "Filesystem", ec)) core::DeleteDirectoryTree(folder + "Filesystem");
            }
        }
        scratch_.clear();
    } catch (...) {
    }
    try {
        if (ViewerForm && !ViewerForm->ShownOnce()) {
            ViewerForm->Closing = true;
            ViewerForm->close();
        }
    } catch (...) {
    }
}

int RunProgramMain(int argc, char** argv, const TStartInfo& start) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Varkon");
    QApplication::setApplicationDisplayName("Varkon");
    try {
        core::InstallQtDialogHooks();
        auto* form = new TStudyBrowserForm(start);
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        for (int i = 1; i < argc; ++i) form->Parameters.push_back(argv[i]);
        // The start-up measurement's time marks (bench/browser_startup).
        if (const char* marks = std::getenv("VARKON_STARTUP_MARKS"); marks && *marks) {
            const std::string file = marks;
            form->StartupMark = [file](const char* event) {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                std::ofstream(file, std::ios::app) << event << " " << (int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec) << "\n";
            };
        }
        if (!form->FormCreate()) {
            delete form;
            return 1;
        }
        auto* log = new core::TProcessLogForm(nullptr, start.ProgramFolder + "Logs/");
        form->CreateDialogs(log);
        app.installEventFilter(form);
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, form,
                         [form] { form->ApplicationIdle(); });
        form->show();
        CloseOnTerminationSignal(*form);
        form->TellSocketFolderProblem();
        const int rc = app.exec();
        app.removeEventFilter(form);
        // A job still in the middle of a request (a peer that sends on or does not answer), or a
        // search or request left waiting for its node, is not waited for: the process ends without the
        // teardown its thread could still run into.
        if (!EndWindows(form, log)) {
            std::fflush(nullptr);
            std::_Exit(rc);
        }
        return rc;
    } catch (...) {
        ShowStartFailure(start.ProgramFolder);
        return 1;
    }
}

bool EndWindows(TStudyBrowserForm* form, core::TProcessLogForm* log) {
    // However the loop ended, no job reaches a window from here on. Jobs between two requests
    // stop at once; they are given a moment, with their queued reports dropped meanwhile.
    core::DetachJobsFromWindows();
    for (int i = 0; i < 30 && !core::WaitForJobThreads(std::chrono::milliseconds(0)); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        core::WaitForJobThreads(std::chrono::milliseconds(50));
    }
    delete form;
    delete log;
    if (!core::WaitForJobThreads(std::chrono::milliseconds(0))) return false;
    // A search or a request the person left (or the close left) is still inside the network
    // library until its node answers or the time-out comes: the same holds for its threads.
    if (!core::EndNodeRequestThreads(std::chrono::milliseconds(0))) return false;
    // A job that ended during the close may still be leaving its thread: the process does not
    // exit under it.
    core::JoinEndedJobThreads(std::chrono::seconds(2));
    return true;
}

namespace {
// Held from the first instance's start to its end, with its state noted in it for later starts.
platform::ipc::NamedLock* gInstanceLock = nullptr;
constexpr const char* kInstanceLock = "OLVET-VIEW";
constexpr const char* kEndingNote = "ending";

bool TakeInstanceLock() {
    auto lock = std::make_unique<platform::ipc::NamedLock>(kInstanceLock);
    if (!lock->acquired()) return false;
    lock->Note("starting");
    delete gInstanceLock;
    gInstanceLock = lock.release();
    return true;
}
}  // namespace

void NoteInstanceEnding() {
    if (gInstanceLock) gInstanceLock->Note(kEndingNote);
}

bool CheckSingleInstance(int argc, char** argv) {
    // A folder that another account made or can use must not be trusted: no lock and no
    // endpoint there. The program then starts without the check and says why.
    if (auto check = platform::ipc::socketFolderCheck(); check.fault != platform::ipc::FolderFault::None) {
        std::fprintf(stderr, "varkon: %s\n", platform::ipc::describe(check).c_str());
        SetSocketFolderProblem(std::move(check));
        return true;
    }
    SetSocketFolderProblem({});
    if (TakeInstanceLock()) return true;
    // The running copy is asked to show itself. One that does not answer is still starting (its
    // windows not made yet, or its first questions open) or already ending (its windows closed).
    // A starting one is waited for, and the start is handed to it once it answers; an ending one
    // a while, and this start runs as the first once it has ended. A copy that does neither in
    // that time is named, so that the start does not end without a word.
    platform::ipc::Message restore;
    restore.msg = WM_RESTOREMAINWINDOW;
    using Clock = std::chrono::steady_clock;
    const auto since = Clock::now();
    std::optional<Clock::time_point> endingSince;
    int notice = -1;
    for (;;) {
        const auto answer = platform::ipc::sendMessage(kHisRisWindowClass, restore, std::chrono::milliseconds(2000));
        if (answer && *answer != 0) break;
        if (TakeInstanceLock()) return true;
        // An answer of nothing comes from a copy whose windows are closing.
        const bool ending = answer.has_value() || platform::ipc::namedLockNote(kInstanceLock).rfind(kEndingNote, 0) == 0;
        if (!ending) endingSince.reset();
        else if (!endingSince) endingSince = Clock::now();
        if (endingSince && Clock::now() - *endingSince > std::chrono::seconds(15)) {
            notice = kEarlierRunEnding;
            break;
        }
        if (!endingSince && Clock::now() - since > std::chrono::minutes(2)) {
            notice = kEarlierRunStarting;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (notice >= 0) {
        int n = 1;
        QApplication app(n, argv);
        QMessageBox::information(nullptr, "Varkon", QString::fromStdString(StartNoticeText(platform::programFolder(), notice)));
        return false;
    }
    std::vector<std::string> params(argv + 1, argv + argc);
    platform::ipc::Message m;
    m.msg = WM_ACTIVATEOLVET;
    m.data = CommandTextForFrame(CommandTextOf(params));
    m.wParam = m.data.size();
    platform::ipc::sendMessage(kHisRisWindowClass, m, std::chrono::hours(1));
    return false;
}

}  // namespace varkon::browser
