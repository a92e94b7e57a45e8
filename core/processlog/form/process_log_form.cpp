/*
 * Shows the running jobs, the finished jobs and the program's log in one window, and keeps the log
 * in a day file. Log lines and history rows may come from other threads; they are posted to the
 * form's own thread, where addLineOnGui writes to the view and also adds to logged_. One timer has
 * RefreshJobs rebuild the job table from JobList, another lets AutoSave rewrite the day file from
 * earlier_ and logged_. The job buttons work through selectedJob_, a key that is looked up again
 * at each click. cs_ guards this state and is recursive, because locked steps call one another.
 */
#include "core/processlog/form/process_log_form.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "controls/widgets/pubstrgrid.h"
#include "core/helpers/files.h"
#include "platform/text1252.h"
#include "platform/text_lines.h"

namespace varkon::core {

namespace fs = std::filesystem;
using namespace varkon::controls;

namespace {

// The form's texts in the order of TProcessLogForm::Text.
const char* const kTexts[] = {"listening", "receiving", "good", "suspended", "there are errors", "burning",
                              "unknown", "Resume Job", "Suspend Job", "Terminate job with ID [", "] ?",
                              "Success", "Errors", "Aborted", "Error",
                              "STORE SCP", "SEND", "MOVE", "RETRIEVE", "MEDIA CREATION", "MEDIA CREATOR",
                              "running", "Are you sure you want to delete this row?", "Textfiles", "All"};

// A count the job did not learn (-1) is unknown, not a number.
std::string CountText(int count, const std::string& unknown) { return count < 0 ? unknown : std::to_string(count); }

const QColor kBlack(0, 0, 0), kRed(255, 0, 0), kGreen(0, 128, 0), kBlue(0, 0, 255), kNavy(0, 0, 128),
    kYellow(255, 255, 0), kInactiveCaption(191, 205, 219);

// A colour without a case of its own is shown in black.
QColor ToQColor(LineColour c) {
    switch (c) {
        case LineColour::Red: return kRed;
        case LineColour::Green: return kGreen;
        case LineColour::Blue: return kBlue;
        case LineColour::Navy: return kNavy;
        default: return kBlack;
    }
}

// Taken from the steady clock, so a change of the system time does not bend the elapsed times. The
// value means something only as a difference, so the StartSeconds of a job must be counted on the
// same clock.
int64_t SteadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Widens each column to its longest text, caption included, so that no cell is cut; a column
// is never narrowed again, since one that jumps with every tick would be harder to read.
void FitColumnsToContent(TPubStrGrid* grid) {
    const QFontMetrics fm(grid->font());
    const int inset = 2 * 2 + 6;  // the text's inset on both sides, and some air
    for (int c = 0; c < grid->ColCount(); ++c) {
        int w = 0;
        for (int r = 0; r < grid->RowCount(); ++r)
            w = std::max(w, fm.horizontalAdvance(QString::fromStdString(platform::cp1252ToUtf8(grid->Cells(c, r)))));
        // With an inset of 10, a text 80 pixels wide needs a column of 90; a column that is
        // already 100 wide stays so.
        if (w + inset > grid->ColWidths(c)) grid->setColWidths(c, w + inset);
    }
}

// Hours are not cut at a day: 90061 seconds give "25:01:01". A negative time counts as zero.
std::string Elapsed(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buf;
}

std::string Today8() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    // tm counts years from 1900 and months from 0, so year 131, month 2, day 5 gives "20310305".
    // The fixed width makes the file names sort by date.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

// Takes the 8-bit text of the program. Text that is already UTF-8 must not go through here, or its
// accented letters would be converted twice.
QString Q(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }

// A day file written before its lines were kept in UTF-8 holds 8-bit ones.
bool IsUtf8(const std::string& text) {
    // The decoder works only when its result is turned into a QString, hence the cast whose value
    // is dropped; without it hasError would have nothing to report. Plain ASCII counts as UTF-8.
    QStringDecoder decode(QStringDecoder::Utf8);
    (void)QString(decode(QByteArrayView(text.data(), qsizetype(text.size()))));
    return !decode.hasError();
}

// The lines are held as 8-bit text (earlier ones already in UTF-8): the file is UTF-8, as the
// editors that open it read it. Written beside and renamed over, so a full disc keeps the old file.
bool WriteLinesAtomically(const std::string& file, const std::vector<std::string>& utf8,
                          const std::vector<std::string>& cp1252) {
    // The whole file is built anew on every save, the lines in UTF-8 first, and every line ends in
    // CR LF, the last one too.
    std::string text;
    for (const auto& l : utf8) text += l + "\r\n";
    for (const auto& l : cp1252) text += platform::cp1252ToUtf8(l) + "\r\n";
    return platform::replaceFile(file, text);
}

}  // namespace

GuiInvoker QtGuiInvoker() {
    GuiInvoker invoker;
    invoker.Run = [](std::function<void()> work, bool wait) {
        QCoreApplication* app = QCoreApplication::instance();
        // On the GUI thread the work must run directly: a blocking queued call to one's own thread
        // would wait for ever. Without an application there is no event loop to post to, so the
        // work runs on the caller's thread.
        if (!app || QThread::currentThread() == app->thread()) {
            work();
            return;
        }
        // With wait the caller sleeps until the GUI thread has run the work, so that thread must
        // go on handling events meanwhile, as WaitOnGui does. Without wait the call returns first,
        // and whatever the work refers to must live on until it has run.
        QMetaObject::invokeMethod(app, std::move(work), wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
    };
    // Gives false at once when called off the GUI thread or without an application: nothing was
    // waited for and the caller must wait in its own way. While it waits, user input and timers
    // are still handled, so other slots can run inside this call.
    invoker.WaitOnGui = [](const std::function<bool()>& done) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread()) return false;
        // The job's last act is an event posted to this thread, so waiting for events cannot
        // sleep past it; the timer wakes the wait now and then all the same.
        QTimer tick;
        // The wait sleeps until some event arrives; a tick every 100 ms means that done() is asked
        // again even when nothing else happens.
        tick.start(100);
        while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return true;
    };
    return invoker;
}

// Builds the widgets first, then fills them, then connects the buttons and timers. texts_ must
// exist before the first call of Shown, which reads it, and the day file is read before the timer
// that may rewrite it is started.
TProcessLogForm::TProcessLogForm(QWidget* parent, const std::string& logFolder) : QWidget(parent) {
    setObjectName("ProcessLogForm");
    setWindowTitle("Process Manager");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* top = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    top->addWidget(tabs_);

    auto* jobsTab = new QWidget;
    jobsTab->setObjectName("TabSheet1");
    auto* jl = new QVBoxLayout(jobsTab);
    activeThreads_ = new TPubStrGrid(jobsTab);
    activeThreads_->setObjectName("ActiveThreads");
    activeThreads_->setColCount(6);
    // Row 0 holds the captions and row 1 is kept for the server itself; jobs start at row 2.
    activeThreads_->setRowCount(2);
    activeThreads_->setFixedCols(0);
    activeThreads_->setFixedRows(1);
    activeThreads_->setHCol({"ThreadID", "Process type", "Running since", "Time elapsed", "Items processed", "Status"});
    jl->addWidget(activeThreads_);
    auto* jb = new QHBoxLayout;
    suspThread_ = new QPushButton("Suspend Job");
    suspThread_->setObjectName("SuspThread");
    terminateBtn_ = new QPushButton("Terminate Job");
    terminateBtn_->setObjectName("TerminateBtn");
    jb->addWidget(suspThread_);
    jb->addWidget(terminateBtn_);
    jb->addStretch();
    jl->addLayout(jb);
    jobHistory_ = new TPubStrGrid(jobsTab);
    jobHistory_->setObjectName("JobHistory");
    jobHistory_->setColCount(6);
    jobHistory_->setRowCount(1);
    jobHistory_->setFixedCols(0);
    jobHistory_->setHCol({"Time finished", "Process type", "Remote AET", "Items count", "Items processed", "Status"});
    jl->addWidget(jobHistory_);
    clearBtn_ = new QPushButton("Clear");
    clearBtn_->setObjectName("ClearBtn");
    jl->addWidget(clearBtn_, 0, Qt::AlignLeft);
    tabs_->addTab(jobsTab, "Jobs table");

    auto* logTab = new QWidget;
    logTab->setObjectName("TabSheet2");
    auto* ll = new QVBoxLayout(logTab);
    serverLog_ = new QTextEdit(logTab);
    serverLog_->setObjectName("ServerLog");
    serverLog_->setReadOnly(true);
    serverLog_->setLineWrapMode(QTextEdit::NoWrap);
    // The log's lines are the program's own as it runs: a language file holds none of them (a
    // line it held would be put over the first logged one).
    serverLog_->setProperty("ItemsFilledAtRunTime", true);
    ll->addWidget(serverLog_);
    auto* row = new QHBoxLayout;
    auto* group = new QGroupBox("Log Level");
    group->setObjectName("GroupBox1");
    auto* gl = new QHBoxLayout(group);
    const char* levels[] = {"Basic", "Advanced", "Detail", "Debug"};
    for (int i = 0; i < 4; ++i) {
        radio_[i] = new QRadioButton(levels[i], group);
        radio_[i]->setObjectName(QString("RadioButton%1").arg(i + 1));
        gl->addWidget(radio_[i]);
        // A change of level toggles two buttons, and the one that goes off is ignored.
        // levelChanged reads all four buttons and the checkbox made further down, so no button may
        // be checked before they all exist.
        connect(radio_[i], &QRadioButton::toggled, this, [this](bool on) {
            if (on) levelChanged();
        });
    }
    row->addWidget(group);
    cbDCMNetComm_ = new QCheckBox("Log DICOM network communication");
    cbDCMNetComm_->setObjectName("cbDCMNetComm");
    row->addWidget(cbDCMNetComm_);
    button1_ = new QPushButton("Clear");
    button1_->setObjectName("Button1");
    button2_ = new QPushButton("Save to file");
    button2_->setObjectName("Button2");
    cbFileStream_ = new QCheckBox("Auto save");
    cbFileStream_->setObjectName("cbFileStream");
    translateBtn_ = new QPushButton("Find Debug Info");
    translateBtn_->setObjectName("TranslateBtn");
    translateBtn_->setVisible(false);
    // The level and the actions on two rows: on one the German texts made the window wider than
    // the smallest screen.
    row->addStretch();
    ll->addLayout(row);
    auto* actions = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(button1_), static_cast<QWidget*>(button2_),
                       static_cast<QWidget*>(cbFileStream_), static_cast<QWidget*>(translateBtn_)})
        actions->addWidget(w);
    actions->addStretch();
    ll->addLayout(actions);
    tabs_->addTab(logTab, "Process Log");
    // This hidden editor holds the form's words, one to a line, and Shown picks them by line
    // number. A text with a line break in it would shift every text after it.
    texts_ = new QPlainTextEdit(this);
    texts_->setObjectName("Messages");
    QStringList texts;
    for (const char* t : kTexts) texts << t;
    texts_->setPlainText(texts.join('\n'));
    texts_->hide();
    for (TPubStrGrid* grid : {activeThreads_, jobHistory_}) controls::TakeDeleteQuestion(*grid, *texts_, kDeleteRowQuestion);

    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(500);
    timer2_ = new QTimer(this);
    timer2_->setObjectName("Timer2");
    timer3_ = new QTimer(this);
    timer3_->setObjectName("Timer3");
    timer3_->setInterval(1000);

    // FormCreate.
    createdSeconds_ = SteadySeconds();
    activeThreads_->setCells(0, 1, "[SERVER]");
    activeThreads_->setCells(1, 1, Shown(kStoreScp));
    activeThreads_->setCells(2, 1, LogTime());
    // Upper-cased as a QString, so that accented letters change too, and then turned back into the
    // 8-bit text that the grid holds.
    activeThreads_->setCells(5, 1, platform::utf8ToCp1252(Q(Shown(kListening)).toUpper().toStdString()));
    FitColumnsToContent(activeThreads_);
    FitColumnsToContent(jobHistory_);
    logFolder_ = logFolder.empty() ? ProgramFolder() + "Logs/" : logFolder;
    if (!logFolder_.empty() && logFolder_.back() != '/') logFolder_ += '/';
    // The name is settled once, here: a run that goes past midnight stays in the file of the day
    // on which it began.
    dayFile_ = logFolder_ + "uProcessLog_" + Today8() + ".txt";
    {
        std::ifstream f(dayFile_, std::ios::binary);
        std::string line;
        // The day file is replaced as a whole on each save, so lines from an earlier run today
        // must be kept or the first save would lose them. Each line is judged by itself, so a file
        // with both encodings comes out in UTF-8. A missing file gives no lines.
        while (f && std::getline(f, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            earlier_.push_back(IsUtf8(line) ? line : platform::cp1252ToUtf8(line));
        }
    }
    radio_[0]->setChecked(true);
    levelChanged();
    suspThread_->setEnabled(false);
    terminateBtn_->setEnabled(false);

    activeThreads_->OnGetCellColor = [this](TPubStrGrid* g, int r, int c, TGridDrawState, QBrush& b, TCellFont&) {
        cellColour(g, r, c, b);
    };
    jobHistory_->OnGetCellColor = [this](TPubStrGrid* g, int r, int c, TGridDrawState, QBrush& b, TCellFont&) {
        cellColour(g, r, c, b);
    };
    // This callback passes the column before the row, the colour callbacks above the row before
    // the column.
    activeThreads_->OnSelectCell = [this](TPubStrGrid*, int c, int r, bool&) { selectCell(c, r); };
    connect(suspThread_, &QPushButton::clicked, this, [this] { suspendClicked(); });
    connect(terminateBtn_, &QPushButton::clicked, this, [this] { terminateClicked(); });
    connect(clearBtn_, &QPushButton::clicked, this, [this] {
        std::lock_guard<std::recursive_mutex> g(cs_);
        // One row is left, because row 0 holds the captions.
        jobHistory_->setRowCount(1);
    });
    connect(button1_, &QPushButton::clicked, this, [this] {
        std::lock_guard<std::recursive_mutex> g(cs_);
        serverLog_->clear();
    });
    connect(button2_, &QPushButton::clicked, this, [this] { saveClicked(); });
    connect(cbDCMNetComm_, &QCheckBox::toggled, this, [](bool on) { LogDicomCommunication = on; });
    connect(timer1_, &QTimer::timeout, this, [this] { RefreshJobs(); });
    connect(timer3_, &QTimer::timeout, this, [this] { AutoSave(); });
    timer1_->start();
    timer3_->start();

    ConfirmTerminate = [this](const QString& question) {
        QMessageBox box(QMessageBox::Warning, QString(), question, QMessageBox::Yes | QMessageBox::No, this);
        // No is the default button, so a hasty Enter does not end a job.
        box.setDefaultButton(QMessageBox::No);
        box.setWindowModality(Qt::ApplicationModal);
        return box.exec() == QMessageBox::Yes;
    };
    AskSaveFile = [this](const QString& folder, const QString& name) {
        return QFileDialog::getSaveFileName(this, QString(), folder + name,
                                            Q(Shown(kTextFiles)) + " (*.txt);;" + Q(Shown(kAllFiles)) + " (*)");
    };
}

// The flag makes a line or history row that still arrives return without touching the widgets. The
// endpoint is closed here, while everything its handler logs to still exists.
TProcessLogForm::~TProcessLogForm() {
    std::lock_guard<std::recursive_mutex> g(cs_);
    destroying_ = true;
    endpoint_.reset();
}

std::string TProcessLogForm::Shown(Text t) const {
    // A language file of an older installation may lack a later line: the English text stands in.
    const std::string shown = platform::utf8ToCp1252(texts_->toPlainText().split('\n').value(int(t)).toStdString());
    return shown.empty() && size_t(t) < std::size(kTexts) ? std::string(kTexts[t]) : shown;
}

// The state stands in the server row until the next RefreshJobs writes the listening text over it;
// the count stays. A count of -1 shows the word for unknown. The grid is changed directly and not
// by a posted call, so this belongs on the GUI thread.
void TProcessLogForm::ShowReceiving(int count) {
    std::lock_guard<std::recursive_mutex> g(cs_);
    if (activeThreads_->RowCount() < 2) activeThreads_->setRowCount(2);
    activeThreads_->setCells(4, 1, CountText(count, Shown(kUnknown)));
    activeThreads_->setCells(5, 1, Shown(kReceiving));
}

void TProcessLogForm::AddLine(const std::string& line, LineColour colour) {
    const QColor c = ToQColor(colour);
    if (QThread::currentThread() == thread()) {
        addLineOnGui(line, c);
    } else {
        // The line is copied into the posted call, as the caller's string may be gone when it
        // runs. Lines from one thread keep their order, but a line logged on the GUI thread can
        // get ahead of one still waiting.
        QMetaObject::invokeMethod(this, [this, line, c] { addLineOnGui(line, c); }, Qt::QueuedConnection);
    }
}

void TProcessLogForm::addLineOnGui(const std::string& line, const QColor& colour) {
    std::lock_guard<std::recursive_mutex> g(cs_);
    if (destroying_) return;
    // A text may hold CR line breaks (the closing banner); each part becomes a line.
    size_t start = 0;
    // CR LF counts as one break and a lone CR or LF as one each: "a\r\nb\rc" gives a, b and c. A
    // break at the very end gives one more, empty line.
    for (;;) {
        size_t at = line.find_first_of("\r\n", start);
        std::string part = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
        QTextCursor cur(serverLog_->document());
        cur.movePosition(QTextCursor::End);
        // An empty document already has one block, so the first line goes into it and only later
        // ones open a new block.
        if (!serverLog_->document()->isEmpty()) cur.insertBlock();
        QTextCharFormat f;
        f.setForeground(colour);
        cur.insertText(Q(part), f);
        logged_.push_back(part);
        if (at == std::string::npos) break;
        start = at + 1;
        if (line[at] == '\r' && start < line.size() && line[start] == '\n') ++start;
    }
}

void TProcessLogForm::LogMessage(const std::string& source, const std::string& msg) {
    AddLine(MessageLine(source, msg), MessageColour(source, msg));
}

void TProcessLogForm::LogDebug(const std::string& source, const std::string& msg) {
    // Levels run from 0 to 3, so only the last one, Debug, lets these lines through.
    if (LogLevel <= 2) return;
    bool debugChecked = true;
    // A widget may be read only on its own thread; calls from elsewhere go by LogLevel alone.
    if (QThread::currentThread() == thread()) debugChecked = radio_[3]->isChecked();
    if (debugChecked) AddLine(MessageLine(source, msg), LineColour::Red);
}

void TProcessLogForm::LogBanner(const std::string& threadText, const std::string& msg) {
    auto lines = BannerLines(threadText, msg);
    // One call: the three lines are never interleaved with another writer's.
    auto work = [this, lines] {
        // addLineOnGui takes the same lock again for each line, which works because the mutex is
        // recursive.
        std::lock_guard<std::recursive_mutex> g(cs_);
        for (const auto& l : lines) addLineOnGui(l.text, ToQColor(l.colour));
    };
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, work, Qt::QueuedConnection);
}

void TProcessLogForm::AddJobHistory(const std::string& processType, const std::string& device,
                                    const std::string& timeText, int processed, int count, const std::string& status) {
    // Everything is captured by value, since the work may run after the caller has returned.
    auto work = [=, this] {
        std::lock_guard<std::recursive_mutex> g(cs_);
        if (destroying_) return;
        // The old row count is the index of the new row: with only the captions there it is 1.
        const int r = jobHistory_->RowCount();
        jobHistory_->setRowCount(r + 1);
        jobHistory_->setCells(0, r, timeText);
        // The kinds the workstation's jobs report, in the form's language; others as given.
        std::string kind = processType;
        for (Text t : {kStoreScp, kSend, kMove, kRetrieve, kMediaCreation, kMediaCreator})
            if (processType == kTexts[t]) kind = Shown(t);
        jobHistory_->setCells(1, r, kind);
        jobHistory_->setCells(2, r, device);
        // The total goes into the column before the processed count, while the parameters come the
        // other way round.
        jobHistory_->setCells(3, r, CountText(count, Shown(kUnknown)));
        jobHistory_->setCells(4, r, CountText(processed, Shown(kUnknown)));
        // The results the workstation's jobs report, in the form's language; others as given.
        std::string shown = status;
        for (Text t : {kSuccess, kErrors, kAborted, kError})
            if (status == kTexts[t]) shown = Shown(t);
        jobHistory_->setCells(5, r, shown);
        FitColumnsToContent(jobHistory_);
    };
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, work, Qt::QueuedConnection);
}

std::vector<std::string> TProcessLogForm::Lines() const {
    std::vector<std::string> v;
    for (QTextBlock b = serverLog_->document()->begin(); b.isValid(); b = b.next()) v.push_back(b.text().toStdString());
    // A cleared document still has one empty block, which must not count as a line.
    if (v.size() == 1 && v[0].empty()) v.clear();
    return v;
}

QColor TProcessLogForm::LineColourAt(int line) const {
    QTextBlock b = serverLog_->document()->findBlockByNumber(line);
    if (!b.isValid()) return {};
    QTextCursor c(b);
    // charFormat describes the character before the cursor, so the cursor has to move one step
    // into the line to see the colour of its text.
    c.movePosition(QTextCursor::NextCharacter);
    return c.charFormat().foreground().color();
}

void TProcessLogForm::RefreshJobs() {
    // This runs from a timer, and Qt does not support an exception leaving a slot for the event
    // loop. A failed pass is dropped and the next tick tries again.
    try {
        std::lock_guard<std::recursive_mutex> g(cs_);
        activeThreads_->setCells(3, 1, Elapsed(SteadySeconds() - createdSeconds_));
        activeThreads_->setCells(1, 1, Shown(kStoreScp));  // read as shown: the language file came later
        activeThreads_->setCells(5, 1, Shown(kListening));
        // Both lists are copied once, so the row count and the rows filled below agree even if a
        // job ends meanwhile. Network jobs come first, then media jobs: two and one make five
        // rows, with the media job in row 4.
        auto jobs = JobList().Jobs();
        const auto media = JobList().MediaJobs();
        activeThreads_->setRowCount(static_cast<int>(jobs.size() + media.size()) + 2);
        for (size_t i = 0; i < media.size(); ++i) {
            const auto& m = media[i].second;
            const int r = static_cast<int>(jobs.size() + i) + 2;
            // A media job without a progress function is treated like one whose progress is
            // unknown.
            const int pc = m.Percent ? m.Percent() : -1;
            activeThreads_->setCells(0, r, m.Device);
            activeThreads_->setCells(1, r, Shown(kMediaCreation));
            activeThreads_->setCells(2, r, m.StartTime);
            activeThreads_->setCells(3, r, Elapsed(SteadySeconds() - m.StartSeconds));
            activeThreads_->setCells(4, r, pc < 0 ? Shown(kUnknown) : std::to_string(pc) + "%");
            activeThreads_->setCells(5, r, Shown(kBurning));
        }
        bool found = false;
        TdcmNetThrdPtr captionJob;
        for (size_t i = 0; i < jobs.size(); ++i) {
            const auto& j = jobs[i];
            const int r = static_cast<int>(i) + 2;
            activeThreads_->setCells(0, r, j->Key());
            const int kind = j->JobKind == kJobSend ? kSend : j->JobKind == kJobMove ? kMove
                             : j->JobKind == kJobRetrieve ? kRetrieve : -1;
            if (kind >= 0) activeThreads_->setCells(1, r, Shown(Text(kind)));
            activeThreads_->setCells(2, r, j->StartTime);
            activeThreads_->setCells(3, r, Elapsed(SteadySeconds() - j->StartSeconds));
            // Each number is read once, so the count and the percentage belong together while the
            // job goes on: 30 of 120 shows "30 (25%)". A total of 0 leaves the cell empty and
            // avoids dividing by zero.
            const int total = j->Total, done = j->Done;
            activeThreads_->setCells(4, r, total > 0 ? std::to_string(done) + " (" + std::to_string(done * 100 / total) + "%)"
                                                     : std::string());
            // A job in this list has not ended: without errors so far it is running, not "good".
            activeThreads_->setCells(5, r, Shown(j->Suspended() ? kSuspended : j->Success ? kRunning : kThereAreErrors));
            if (j->Key() == selectedJob_) {
                found = true;
                captionJob = j;
            }
        }
        // With nothing selected the button's caption follows the first job, though the button
        // itself stays disabled.
        if (!captionJob && !jobs.empty()) captionJob = jobs.front();
        if (captionJob) suspThread_->setText(Q(Shown(captionJob->Suspended() ? kResumeJob : kSuspendJob)));
        // Both buttons depend on the selected job still being in the list, so they go grey at the
        // first refresh after it has ended.
        suspThread_->setEnabled(found);
        terminateBtn_->setEnabled(found);
        FitColumnsToContent(activeThreads_);
        activeThreads_->viewport()->update();
    } catch (...) {
    }
}

// Colours are chosen by comparing the cell's text with the words now in use, so a cell must hold
// exactly what Shown gives. A cell that matches nothing keeps the brush it came with.
void TProcessLogForm::cellColour(TPubStrGrid* grid, int row, int col, QBrush& brush) {
    const std::string& t = grid->Cells(col, row);
    // A status names errors in the form's language, or in English as a caller wrote it.
    auto errors = [&](Text shown, const char* english) {
        const std::string s = Shown(shown);
        // An empty word would be found in every text and make every status look like an error,
        // hence the test before the search.
        return (!s.empty() && t.find(s) != std::string::npos) || t.find(english) != std::string::npos;
    };
    if (grid == activeThreads_) {
        if (row == 1) {
            if (col < 5 || t == Shown(kListening)) brush = kInactiveCaption;
            if (col == 5 && t == Shown(kReceiving)) brush = kGreen;
        } else if (row >= 2 && col == 5) {
            if (t == Shown(kGood) || t == Shown(kRunning)) brush = kGreen;
            else if (errors(kThereAreErrors, "errors")) brush = kRed;
            else if (t == Shown(kSuspended)) brush = kYellow;
        }
    } else if (grid == jobHistory_ && row >= 1 && col == 5) {
        if (t == Shown(kSuccess)) brush = kGreen;
        else if (errors(kErrors, "Errors") || t == Shown(kAborted)) brush = kRed;
    }
}

void TProcessLogForm::selectCell(int col, int row) {
    if (row < 1) {
        suspThread_->setEnabled(false);
        selectedJob_.clear();
        return;
    }
    const std::string& t = activeThreads_->Cells(0, row);
    // Job keys consist of digits only. A click on "[SERVER]" therefore returns here and leaves the
    // earlier selection as it was.
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return;  // the server row
    selectedJob_ = t;
    // Only this button is enabled at once; the terminate button follows at the next RefreshJobs,
    // which finds the job in the list.
    suspThread_->setEnabled(true);
}

void TProcessLogForm::suspendClicked() {
    // The job may have ended since it was selected; then nothing is found and only the table is
    // refreshed.
    if (auto j = JobList().Find(selectedJob_)) {
        if (j->Suspended())
            j->Resume();
        else
            j->Suspend();
    }
    // Done at once so that the caption changes between suspend and resume without waiting for the
    // timer.
    RefreshJobs();
}

void TProcessLogForm::terminateClicked() {
    if (selectedJob_.empty()) return;
    const QString q = Q(Shown(kTerminateBefore) + selectedJob_ + Shown(kTerminateAfter));
    if (!ConfirmTerminate || !ConfirmTerminate(q)) return;
    // The job is looked up only after the answer, because it may have ended while the question was
    // open. This just sets a mark; the job's thread is not stopped from here.
    if (auto j = JobList().Find(selectedJob_)) j->Aborted = true;
}

void TProcessLogForm::levelChanged() {
    // The place of the button is the level: Basic is 0 and Debug is 3. The choice to log network
    // communication is open only at Debug.
    for (int i = 0; i < 4; ++i)
        if (radio_[i]->isChecked()) LogLevel = i;
    cbDCMNetComm_->setEnabled(radio_[3]->isChecked());
}

void TProcessLogForm::saveClicked() {
    std::error_code ec;
    // The data folder is preferred and the program folder stands in when none is set. A failure to
    // create the folder is ignored and the dialog opens all the same; if the user cancels it, the
    // name is empty and nothing is written.
    const std::string folder = (DataFolder.empty() ? ProgramFolder() : DataFolder) + "Logs/";
    fs::create_directories(folder, ec);
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    const QString file = AskSaveFile ? AskSaveFile(Q(folder), Q("uProcessLog_" + Today8())) : QString();
    if (!file.isEmpty()) WriteLinesAtomically(file.toStdString(), {}, Lines());
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void TProcessLogForm::AutoSave() {
    try {
        std::lock_guard<std::recursive_mutex> g(cs_);
        // Counted over every line logged since start, so that "Clear" neither hides new lines
        // nor drops earlier ones from the day file.
        if (logged_.size() == savedCount_ || !cbFileStream_->isChecked() || LiteMode) return;
        // Noted before the write, so a file that cannot be written is tried again only after
        // another line has been logged. That later save holds the missed lines too, as it writes
        // the whole list.
        savedCount_ = logged_.size();
        std::error_code ec;
        fs::create_directories(logFolder_, ec);
        WriteLinesAtomically(dayFile_, earlier_, logged_);
    } catch (...) {
    }
}

// Writes the day file whether or not automatic saving is ticked and whether or not there are new
// lines, and tells the caller if it worked. The count moves only after a successful write, so
// after a failure AutoSave still sees unsaved lines.
bool TProcessLogForm::SaveDayFile() {
    try {
        std::lock_guard<std::recursive_mutex> g(cs_);
        std::error_code ec;
        fs::create_directories(logFolder_, ec);
        if (!WriteLinesAtomically(dayFile_, earlier_, logged_)) return false;
        savedCount_ = logged_.size();
        return true;
    } catch (...) {
        return false;
    }
}

bool TProcessLogForm::ListenForLibraryLog() {
    namespace ipc = platform::ipc;
    // The handler answers 1 for a message it has logged and 0 for one it does not take. It holds a
    // pointer to the form, so the endpoint must not outlive it.
    endpoint_ = std::make_unique<ipc::Endpoint>("TFenwarHisRisInterface", [this](const ipc::Message& m) -> int64_t {
        if (m.msg != ipc::WM_COPYDATA || m.code != 50) return 0;
        // The text ends at the first zero byte; without one the whole data is taken.
        std::string text = m.data.substr(0, m.data.find('\0'));
        LogMessage("DICOM SCU", text);
        return 1;
    });
    return endpoint_->listening();
}

}  // namespace varkon::core
