// The "Process Manager" form offscreen: line texts and colours, the debug rule, lines from other
// threads, the day file's auto save, the library's forwarded lines, and the job table with
// suspend and terminate (the answer to the question injected).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "controls/widgets/pubstrgrid.h"
#include "core/processlog/form/process_log_form.h"
#include "core/translate/translation.h"
#include "platform/ini.h"
#include "platform/text1252.h"
#include "platform/testing/tempdir.h"

using namespace varkon::core;
using varkon::controls::TPubStrGrid;
using varkon::testing::TempDir;

namespace {

template <class T>
T* Child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

std::string ReadFile(const std::string& name) {
    std::ifstream f(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs the event loop until the condition holds (true) or 10 s have passed (false).
bool Eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 1000; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (cond()) return true;
        QTest::qWait(10);
    }
    return cond();
}

QColor Brush(TPubStrGrid* g, int row, int col) {
    QBrush b(Qt::white);
    varkon::controls::TCellFont f;
    g->OnGetCellColor(g, row, col, 0, b, f);
    return b.color();
}

}  // namespace

TEST(ProcessLogForm, LineTextsAndColours) {
    TempDir dir("c3-plog");
    TProcessLogForm form(nullptr, dir.str());
    EXPECT_EQ(form.windowTitle(), "Process Manager");
    struct Case {
        const char* source;
        const char* msg;
        QColor colour;
    } cases[] = {{"TViewerForm Class", "plain text", QColor(0, 0, 0)},
                 {"DATABASE CLASS", "Error: could not read", QColor(255, 0, 0)},
                 {"DATABASE CLASS", "registration successful", QColor(0, 128, 0)},
                 {"DICOM SCP", "Error on receive", QColor(0, 0, 255)},  // the source wins
                 {"DICOM SCU", "association successful", QColor(0, 0, 128)}};
    for (const auto& c : cases) form.LogMessage(c.source, c.msg);
    auto lines = form.Lines();
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i], std::string("[") + cases[i].source + "]        >> : " + cases[i].msg);
        EXPECT_EQ(form.LineColourAt(i), cases[i].colour) << lines[i];
    }

    form.LogBanner("42", "Closed.\rTask processed with errors");
    lines = form.Lines();
    ASSERT_EQ(lines.size(), 9u);  // the banner's middle text breaks at its CR
    EXPECT_EQ(lines[5], std::string(55, '*'));
    EXPECT_NE(lines[6].find(" ThreadID[42] : Closed."), std::string::npos);
    EXPECT_EQ(lines[7], "Task processed with errors");
    EXPECT_EQ(form.LineColourAt(6), QColor(255, 0, 0));
    EXPECT_EQ(form.LineColourAt(8), QColor(0, 0, 0));

    // Debug lines: only at level 3 with "Debug" checked.
    auto* debug = Child<QRadioButton>(&form, "RadioButton4");
    auto* net = Child<QCheckBox>(&form, "cbDCMNetComm");
    EXPECT_FALSE(net->isEnabled());
    form.LogDebug("X", "hidden at basic");
    debug->setChecked(true);
    EXPECT_EQ(LogLevel.load(), 3);
    EXPECT_TRUE(net->isEnabled());
    form.LogDebug("X", "shown");
    LogLevel = 2;  // set elsewhere (the settings) while "Debug" stays checked
    form.LogDebug("X", "hidden below 3");
    lines = form.Lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[9], "[X]        >> : shown");
    EXPECT_EQ(form.LineColourAt(9), QColor(255, 0, 0));
    Child<QRadioButton>(&form, "RadioButton1")->setChecked(true);
    EXPECT_EQ(LogLevel.load(), 0);

    // Writers on other threads: every line arrives, each thread's in its order.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&form, t] {
            for (int i = 0; i < 50; ++i) form.LogMessage("T" + std::to_string(t), std::to_string(i));
        });
    for (auto& w : writers) w.join();
    ASSERT_TRUE(Eventually([&] { return form.Lines().size() == 210u; })) << form.Lines().size();
    int next[4] = {};
    for (const auto& l : form.Lines()) {
        if (l.size() < 4 || l[0] != '[' || l[1] != 'T' || l[3] != ']') continue;
        const int t = l[2] - '0';
        EXPECT_EQ(l.substr(l.rfind(' ') + 1), std::to_string(next[t]++));
    }
}

// The day file: the first save writes what it held at start and the new lines; "Clear" empties
// the view but the next save keeps every line logged today; lite mode writes nothing.
TEST(ProcessLogForm, DayFileKeepsEveryLine) {
    TempDir dir("c3-day");
    std::string day;
    {
        TProcessLogForm probe(nullptr, dir.str());
        day = probe.DayFileName();
    }
    EXPECT_EQ(day.substr(0, dir.str().size() + 13), dir.str() + "/uProcessLog_");
    std::ofstream(day, std::ios::binary) << "from this morning\r\n";

    TProcessLogForm form(nullptr, dir.str());
    form.LogMessage("A", "one");
    form.AutoSave();
    EXPECT_EQ(ReadFile(day), "from this morning\r\n");  // "Auto save" not checked
    Child<QCheckBox>(&form, "cbFileStream")->setChecked(true);
    form.AutoSave();
    EXPECT_EQ(ReadFile(day), "from this morning\r\n[A]        >> : one\r\n");
    QTest::mouseClick(Child<QPushButton>(&form, "Button1"), Qt::LeftButton);
    EXPECT_TRUE(form.Lines().empty());
    form.LogMessage("A", "two");
    form.AutoSave();
    EXPECT_EQ(ReadFile(day), "from this morning\r\n[A]        >> : one\r\n[A]        >> : two\r\n");

    form.LiteMode = true;
    form.LogMessage("A", "three");
    form.AutoSave();
    EXPECT_EQ(ReadFile(day).find("three"), std::string::npos);
}

// The day file is UTF-8, as the editors that open it read it: the lines logged (held as 8-bit
// text) and those an earlier release left in the file in 8 bits alike; lines already in UTF-8 stay.
TEST(ProcessLogForm, DayFileIsWrittenInUtf8) {
    TempDir dir("c3-utf8");
    std::string day;
    {
        TProcessLogForm probe(nullptr, dir.str());
        day = probe.DayFileName();
    }
    std::ofstream(day, std::ios::binary) << "earlier M\xfcller\r\nalready \xc5\xa0imek\r\n";
    TProcessLogForm form(nullptr, dir.str());
    form.LogMessage("A", "Gon\xe7" "alves");
    ASSERT_TRUE(form.SaveDayFile());
    EXPECT_EQ(ReadFile(day), "earlier M\xc3\xbcller\r\nalready \xc5\xa0imek\r\n[A]        >> : Gon\xc3\xa7\x61lves\r\n");
}

// Lines the network library forwards arrive as navy "DICOM SCU" lines.
TEST(ProcessLogForm, LibraryLogLinesAreForwarded) {
    TempDir ipcDir("c3-ipc");
    setenv("VARKON_IPC_DIR", ipcDir.str().c_str(), 1);
    TempDir dir("c3-fwd");
    TProcessLogForm form(nullptr, dir.str());
    ASSERT_TRUE(form.ListenForLibraryLog());
    namespace ipc = varkon::platform::ipc;
    // The frame the network library's log sends: copy-data code 50, a zero-terminated text.
    std::optional<int64_t> answer, other;
    std::thread t([&] {
        ipc::Message m{ipc::WM_COPYDATA, 0, 50, std::string("12:00:01 c-echo association rejected\0", 37)};
        answer = ipc::sendMessage("TFenwarHisRisInterface", m, std::chrono::milliseconds(2000));
        ipc::Message o{ipc::WM_COPYDATA, 0, 7, std::string("not a log line\0", 15)};
        other = ipc::sendMessage("TFenwarHisRisInterface", o, std::chrono::milliseconds(2000));
    });
    t.join();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 1);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(*other, 0);
    ASSERT_TRUE(Eventually([&] { return !form.Lines().empty(); }));
    auto lines = form.Lines();
    EXPECT_EQ(lines, (std::vector<std::string>{"[DICOM SCU]        >> : 12:00:01 c-echo association rejected"}));
    EXPECT_EQ(form.LineColourAt(0), QColor(0, 0, 128));
}

// Every text of a grid fits its column as painted, captions included.
static void ExpectEveryCellFits(TPubStrGrid* grid) {
    const QFontMetrics fm(grid->font());
    for (int r = 0; r < grid->RowCount(); ++r)
        for (int c = 0; c < grid->ColCount(); ++c) {
            const QString text = QString::fromStdString(grid->Cells(c, r));
            // The cell draws its text 2 pixels in from each side.
            EXPECT_LE(fm.horizontalAdvance(text) + 4, grid->ColWidths(c))
                << grid->objectName().toStdString() << " row " << r << " column " << c << ": " << text.toStdString();
        }
}

// The job table: a running job's row, its colours, the selection, suspend and resume, and
// terminate that asks first ("No" leaves the job running).
TEST(ProcessLogForm, JobTableSuspendAndTerminate) {
    TempDir dir("c3-jobs");
    TProcessLogForm form(nullptr, dir.str());
    auto* grid = Child<TPubStrGrid>(&form, "ActiveThreads");
    auto* history = Child<TPubStrGrid>(&form, "JobHistory");
    auto* susp = Child<QPushButton>(&form, "SuspThread");
    auto* term = Child<QPushButton>(&form, "TerminateBtn");

    SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    auto job = std::make_shared<TdcmNetThrdClass>();
    job->JobKind = kJobRetrieve;
    job->Invoker = QtGuiInvoker();
    job->LogView = &form;
    TStudyInfo st;
    st.StudyInstanceUID = "1.2.3";
    st.Selection = kSelectStudy;
    st.RemoteHost = "127.0.0.1";
    st.RemotePort = "1";
    job->Studies->assign({st});
    job->Host = "127.0.0.1";
    job->Port = "1";
    job->OnTerminate = [&form](TdcmNetThrdClass& j) {
        form.AddJobHistory("RETRIEVE", j.CalledAET, LogTime(), j.Done, j.Total,
                           j.Done < j.Total || j.Aborted ? "Aborted" : j.Success ? "Success" : "Errors");
    };
    job->Suspend();  // waits at its first loop test
    StartJob(job);
    form.RefreshJobs();
    ASSERT_EQ(grid->RowCount(), 3);
    EXPECT_EQ(grid->Cells(0, 1), "[SERVER]");
    EXPECT_EQ(grid->Cells(5, 1), "listening");
    EXPECT_EQ(grid->Cells(0, 2), job->Key());
    EXPECT_EQ(grid->Cells(1, 2), "RETRIEVE");
    EXPECT_EQ(grid->Cells(4, 2), "");  // no steps counted yet
    EXPECT_EQ(grid->Cells(5, 2), "suspended");
    EXPECT_EQ(Brush(grid, 2, 5), QColor(255, 255, 0));
    EXPECT_EQ(Brush(grid, 1, 0), QColor(191, 205, 219));
    // The columns take what their texts need ("[SERVER]", the job's number, "suspended").
    form.resize(780, 500);
    form.show();
    QApplication::processEvents();
    ExpectEveryCellFits(grid);
    ExpectEveryCellFits(history);
    EXPECT_FALSE(term->isEnabled());

    bool can = true;
    grid->OnSelectCell(grid, 0, 1, can);  // the server row: no job selected
    form.RefreshJobs();
    EXPECT_FALSE(term->isEnabled());
    grid->OnSelectCell(grid, 0, 2, can);
    form.RefreshJobs();
    EXPECT_TRUE(term->isEnabled());
    EXPECT_EQ(susp->text(), "Resume Job");

    QString asked;
    form.ConfirmTerminate = [&](const QString& q) {
        asked = q;
        return false;
    };
    QTest::mouseClick(term, Qt::LeftButton);
    EXPECT_EQ(asked, QString("Terminate job with ID [%1] ?").arg(QString::fromStdString(job->Key())));
    EXPECT_FALSE(job->Aborted);
    EXPECT_FALSE(job->Finished());

    QTest::mouseClick(susp, Qt::LeftButton);  // resume: the series query fails against port 1
    ASSERT_TRUE(Eventually([&] { return job->Finished(); }));
    EXPECT_FALSE(job->Success);
    form.RefreshJobs();
    EXPECT_EQ(grid->RowCount(), 2);
    EXPECT_FALSE(term->isEnabled());
    ASSERT_EQ(history->RowCount(), 2);
    EXPECT_EQ(history->Cells(1, 1), "RETRIEVE");
    EXPECT_EQ(history->Cells(5, 1), "Errors");
    EXPECT_EQ(Brush(history, 1, 5), QColor(255, 0, 0));
    ExpectEveryCellFits(history);
    auto lines = form.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Task processed with errors"), lines.end());

    // Answer "Yes": the job ends at its next loop test as aborted.
    auto second = std::make_shared<TdcmNetThrdClass>();
    second->Invoker = QtGuiInvoker();
    second->LogView = &form;
    second->Studies->assign({st});
    second->Suspend();
    StartJob(second);
    form.RefreshJobs();
    grid->OnSelectCell(grid, 0, 2, can);
    form.RefreshJobs();
    form.ConfirmTerminate = [](const QString&) { return true; };
    QTest::mouseClick(term, Qt::LeftButton);
    EXPECT_TRUE(second->Aborted);
    ASSERT_TRUE(Eventually([&] { return second->Finished(); }));
    lines = form.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Task aborted."), lines.end());
    QTest::mouseClick(Child<QPushButton>(&form, "ClearBtn"), Qt::LeftButton);
    EXPECT_EQ(history->RowCount(), 1);
}

// The browser waits for a job on the GUI thread, while the job hands its log lines (blocking)
// and its completion handler to that very thread: the wait handles events and returns.
TEST(ProcessLogForm, WaitForOnTheGuiThread) {
    TempDir dir("c3-wait");
    TProcessLogForm form(nullptr, dir.str());
    SetLibraryFolder(std::string(VARKON_BINARY_DIR) + "/dist/");
    auto job = std::make_shared<TdcmNetThrdClass>();
    job->JobKind = kJobRetrieve;
    job->Invoker = QtGuiInvoker();
    job->LogView = &form;
    TStudyInfo st;
    st.StudyInstanceUID = "1.2.3";
    st.Selection = kSelectStudy;
    st.RemoteHost = "127.0.0.1";
    st.RemotePort = "1";
    job->Studies->assign({st});
    job->Host = "127.0.0.1";
    job->Port = "1";
    bool terminated = false;
    job->OnTerminate = [&](TdcmNetThrdClass&) { terminated = true; };
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!returned) {
            std::fprintf(stderr, "WaitFor on the GUI thread did not return within 60 s\n");
            std::abort();
        }
    });
    StartJob(job);
    job->WaitFor();
    returned = true;
    watchdog.join();
    EXPECT_TRUE(job->Finished());
    EXPECT_TRUE(terminated);
    EXPECT_FALSE(job->Success);
    const auto lines = form.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Task processed with errors"), lines.end());
}

// A disc burn in the job list has a row of its own: device, "MEDIA CREATION", start, elapsed,
// percentage (or "unknown") and "burning"; it cannot be selected for suspend or terminate.
TEST(ProcessLogForm, MediaCreationRow) {
    TempDir dir("c3-media");
    TProcessLogForm form(nullptr, dir.str());
    auto* grid = Child<TPubStrGrid>(&form, "ActiveThreads");
    TMediaJob m;
    m.Device = "[MCD]";
    m.StartTime = "12:00:00";
    int percent = -1;
    m.Percent = [&percent] { return percent; };
    JobList().AddMedia("MEDIA CREATOR", m);
    form.RefreshJobs();
    ASSERT_EQ(grid->RowCount(), 3);
    EXPECT_EQ(grid->Cells(0, 2), "[MCD]");
    EXPECT_EQ(grid->Cells(1, 2), "MEDIA CREATION");
    EXPECT_EQ(grid->Cells(2, 2), "12:00:00");
    EXPECT_EQ(grid->Cells(4, 2), "unknown");
    EXPECT_EQ(grid->Cells(5, 2), "burning");
    percent = 42;
    form.RefreshJobs();
    EXPECT_EQ(grid->Cells(4, 2), "42%");
    JobList().RemoveMedia("MEDIA CREATOR");
    form.RefreshJobs();
    EXPECT_EQ(grid->RowCount(), 2);
}

// In a German installation the job tables' titles, statuses and results are German, keep their
// colours, and every title fits its column.
TEST(ProcessLogForm, JobTablesInTheInstalledLanguage) {
    TempDir dir("c3-lang");
    TProcessLogForm form(nullptr, dir.str());
    const varkon::platform::IniFile german(std::string(VARKON_SOURCE_DIR) + "/Lang/DE.ini");
    TranslateComponents({&form}, german);
    auto* grid = Child<TPubStrGrid>(&form, "ActiveThreads");
    auto* history = Child<TPubStrGrid>(&form, "JobHistory");
    TMediaJob m;
    m.Device = "[MCD]";
    m.StartTime = "12:00:00";
    m.Percent = [] { return -1; };
    JobList().AddMedia("MEDIA CREATOR", m);
    form.RefreshJobs();
    JobList().RemoveMedia("MEDIA CREATOR");
    form.AddJobHistory("SEND", "PEER", "12:00:00", 1, 1, "Success");
    form.AddJobHistory("SEND", "PEER", "12:01:00", 0, 1, "Errors");
    form.AddJobHistory("MEDIA CREATOR", "[MCD]", "12:02:00", 0, 1, "Aborted");

    struct Cell {
        TPubStrGrid* grid;
        int col, row;
        const char* text;  // 8-bit
        QColor colour;     // invalid: not checked
    };
    const QColor inactive(191, 205, 219), green(0, 128, 0), red(255, 0, 0);
    const Cell cells[] = {
        {grid, 0, 0, "Auftrags-ID", {}},           {grid, 2, 0, "L\xE4uft seit", {}},
        {grid, 5, 1, "empfangsbereit", inactive},  {grid, 4, 2, "unbekannt", {}},
        {grid, 5, 2, "brennt", {}},                {history, 0, 0, "Beendet um", {}},
        {history, 2, 0, "Gegenstelle (AET)", {}},  {history, 5, 1, "Erfolgreich", green},
        {history, 5, 2, "Mit Fehlern", red},       {history, 5, 3, "Abgebrochen", red},
    };
    for (const Cell& c : cells) {
        EXPECT_EQ(c.grid->Cells(c.col, c.row), c.text) << c.grid->objectName().toStdString() << " " << c.col << "," << c.row;
        if (c.colour.isValid()) EXPECT_EQ(Brush(c.grid, c.row, c.col), c.colour) << c.text;
    }
    // The store server's row while images arrive.
    form.ShowReceiving(3);
    EXPECT_EQ(grid->Cells(5, 1), "empf\xE4ngt");
    EXPECT_EQ(Brush(grid, 1, 5), green);
    const QFontMetrics fm(grid->font());
    for (TPubStrGrid* g : {grid, history})
        for (int c = 0; c < g->ColCount(); ++c) {
            const QString title = QString::fromStdString(varkon::platform::cp1252ToUtf8(g->Cells(c, 0)));
            EXPECT_LE(fm.horizontalAdvance(title) + 4, g->ColWidths(c)) << title.toStdString();
        }
}
