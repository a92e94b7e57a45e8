// The main window's watch over its store server, with the real ZelkServer: a start that fails
// (a port another program holds) is reaped at once, the next start waits longer each time, and
// the server light and the process log say why; the database regeneration stops the server
// before the image box moves and starts it again in the new one, so a store afterwards is filed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <QTabWidget>
#include <QPushButton>
#include <QTimer>
#include <QComboBox>
#include <QMessageBox>
#include <QTabBar>
#include <QTreeView>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "browser/forms/study_browser_form.h"
#include "browser/regenerate/db_regenerator.h"
#include "browser/search/search_controller.h"
#include "browser/search/study_tree_model.h"
#include "core/helpers/dialog_hooks.h"
#include "core/localdb/pacs_database.h"
#include "core/processlog/form/process_log_form.h"
#include "dorrit/common/zelk_config.h"
#include "pelmora/core/install.h"
#include "index/index_files.h"
#include "dorrit/tests/fixtures.h"
#include "platform/process.h"
#include "platform/testing/offscreen_screen.h"
#include "viewer/viewer_form.h"
#include "viewer/tests/viewer_fixture.h"

using namespace varkon;
using namespace varkon::browser;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const bool kScreenSet = [] {
    ::setenv("QT_QPA_PLATFORM", varkon::testing::OffscreenScreenPlatform(1280, 1024).c_str(), 1);
    return true;
}();

// The zombie children of this process.
int Zombies() {
    int n = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos || close + 4 >= line.size()) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (state == 'Z' && ppid == ::getpid()) ++n;
    }
    return n;
}

// A workstation whose store server configuration names `port`; the window is made as the
// program makes it, with its process log, but not shown (the watchdog runs all the same).
struct Watched {
    viewer::testing::TProgramFolder pf{"watch"};
    std::unique_ptr<TStudyBrowserForm> form;
    std::unique_ptr<core::TProcessLogForm> log;
    std::vector<std::string> messages;

    // messageBoxes: the window's own message boxes show (a test reads and closes them, ShownBoxes)
    // instead of going to `messages`.
    explicit Watched(uint16_t port, bool messageBoxes = false) {
        dorrit::testing::WriteAll(pf.Server() / "ZelkServer.txt",
                                  "#Server Settings\r\n\r\n-aet = ZELK\r\nPort = " + std::to_string(port) +
                                      "\r\n-od = " + pf.Box().string() + "/\r\n+x=    # unkomprimiert\r\n");
        dorrit::testing::WriteAll(pf.Root() / "custom.ini", "[StudyBrowserForm]\r\nStudyBrowserForm.Caption=Varkon\r\n");
        Station first = OpenWorkstation(messageBoxes);
        form = std::move(first.form);
        log = std::move(first.log);
    }
    // A run of the workstation on these folders, as the program opens it (the watchdog runs).
    struct Station {
        std::unique_ptr<TStudyBrowserForm> form;
        std::unique_ptr<core::TProcessLogForm> log;
    };
    Station OpenWorkstation(bool messageBoxes = false) {
        Station s;
        TStartInfo start;
        start.ProgramFolder = pf.Root().string() + "/";
        start.ExecutablePath = start.ProgramFolder + "varkon";
        s.form = std::make_unique<TStudyBrowserForm>(start);
        if (!messageBoxes) s.form->ShowMessage = [this](const std::string& m) { messages.push_back(m); };
        core::SetInformationHook([this](const std::string& m) { messages.push_back(m); });
        EXPECT_TRUE(s.form->FormCreate());
        s.log = std::make_unique<core::TProcessLogForm>(nullptr, s.form->ProgramFolder + "Logs/");
        s.form->CreateDialogs(s.log.get());
        EXPECT_TRUE(s.form->ReadServConfig());
        // As the first show sets it.
        s.form->DatabaseFolder = s.form->ProgramFolder + "Varkon-Server/Database/";
        s.form->BrowserDatabase()->OpenDatabaseFiles(s.form->DatabaseFolder);
        s.form->BrowserDatabase()->SetImageRoot(s.form->ImageBoxFolder);
        return s;
    }
    ~Watched() {
        form->tmServer->stop();
        form->ServerWatch.Stop(20s);
        form.reset();
        log.reset();
        core::SetInformationHook(nullptr);
    }
    // As the first show: the panels as the settings leave them, and the store server started;
    // true once it takes connections.
    bool Serve(uint16_t port) {
        form->ReadIniConfiguration();
        form->tmServerTimer();
        return viewer::testing::WaitUntil([&] { return varkon::testing::portAccepts(port); }, 20s);
    }
    std::string Hint() const { return form->LedImage->toolTip().toStdString(); }
    size_t LogLinesWith(const std::string& text) const {
        size_t n = 0;
        for (const auto& l : log->Lines()) n += l.find(text) != std::string::npos;
        return n;
    }
};

// A port held by another program: a listening socket of this test.
struct HeldPort {
    int fd = -1;
    uint16_t port = 0;
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    void Release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~HeldPort() { Release(); }
};

}  // namespace

// A taken port: every failed start is reaped (no zombie stays), the starts come further apart
// (the wait doubles after each, where a start per tick came every two seconds), and the light's hint and
// the process log give storescp's own reason. Once the port is free the server starts and the
// light turns green; a kill -9 of it leaves no zombie either.
TEST(ServerWatch, TakenPortLeavesNoZombieAndTheLightSaysWhy) {
    HeldPort held;
    ASSERT_NE(held.port, 0);
    Watched w(held.port);
    TStudyBrowserForm& f = *w.form;
    ASSERT_TRUE(f.tmServer->isActive());
    int mostZombies = 0;
    std::chrono::steady_clock::time_point firstFailed{};
    ASSERT_TRUE(viewer::testing::WaitUntil([&] {
        mostZombies = std::max(mostZombies, Zombies());
        if (f.ServerWatch.FailedStarts() == 1 && firstFailed == std::chrono::steady_clock::time_point{})
            firstFailed = std::chrono::steady_clock::now();
        return f.ServerWatch.FailedStarts() >= 2;
    }, 60s));
    // The second start waited the first wait (a start per tick came every two seconds).
    EXPECT_GE(std::chrono::steady_clock::now() - firstFailed, TServerWatch::kFirstWait - 500ms)
        << ::testing::PrintToString(w.log->Lines());
    viewer::testing::WaitUntil([&] {
        mostZombies = std::max(mostZombies, Zombies());
        return false;
    }, 3s);
    // A failed start lives for a moment; it is never left behind.
    EXPECT_LE(mostZombies, 1);
    viewer::testing::WaitUntil([] { return false; }, 500ms);
    EXPECT_EQ(Zombies(), 0);
    EXPECT_LE(f.ServerWatch.FailedStarts(), 3);
    EXPECT_EQ(w.LogLinesWith("Trying to re-start dead server"), size_t(f.ServerWatch.FailedStarts()) +
                                                                         (f.ServerWatch.HasChildren() ? 1 : 0));
    EXPECT_EQ(f.LedIndex, 0);
    EXPECT_NE(w.Hint().find("The store server is not running: "), std::string::npos) << w.Hint();
    EXPECT_NE(w.Hint().find("Address already in use"), std::string::npos) << w.Hint();
    EXPECT_NE(w.Hint().find("Next start in "), std::string::npos) << w.Hint();
    EXPECT_GE(w.LogLinesWith("Address already in use"), 1u);

    held.Release();
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return f.LedIndex == 1; }, 45s)) << w.Hint();
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return varkon::testing::portAccepts(held.port); }, 15s));
    EXPECT_EQ(w.Hint(), "");
    const auto servers = f.ServerWatch.ServerProcesses();
    ASSERT_EQ(servers.size(), 1u);
    ::kill(servers[0], SIGKILL);
    // The process log says why it ended, not the note the server wrote at its start.
    EXPECT_TRUE(viewer::testing::WaitUntil(
        [&] { return w.LogLinesWith(": the server was ended by signal 9 (Killed)") == 1; }, 15s))
        << ::testing::PrintToString(w.log->Lines());
    EXPECT_EQ(w.LogLinesWith("option left out"), 0u);
    viewer::testing::WaitUntil([] { return false; }, 2500ms);
    EXPECT_EQ(Zombies(), 0);
}

// The reason for each way a server ends.
TEST(ServerWatch, EndReasonSaysHowTheServerEnded) {
    struct Case {
        int status;
        std::string last, reason;
    };
    const std::string note = std::string(zelk::kDroppedOptionNote) + "-dw";
    const Case cases[] = {
        {SIGKILL, note, "the server was ended by signal 9 (Killed)"},
        {SIGTERM, "", "the server was ended by signal 15 (Terminated)"},
        {1 << 8, note, "the server ended (exit code 1)"},
        {1 << 8, "bind: Address already in use", "bind: Address already in use"},
        {0, "a warning of the run", "the server ended (exit code 0)"},
        {2 << 8, "", "the server ended (exit code 2)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ServerEndReason(c.status, c.last), c.reason) << c.last;
}

// The regeneration pauses the server's filing while it rebuilds the box (the same server keeps
// the port all through) and resumes it: a store afterwards is filed. A server that cannot pause
// (an older one, without its control socket) is stopped and started again instead, and the
// process log says that the port was free meanwhile.
TEST(ServerWatch, StoreAfterARegenerationIsFiled) {
    const uint16_t port = varkon::testing::freePort();
    Watched w(port);
    TStudyBrowserForm& f = *w.form;
    f.tmServerTimer();
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return varkon::testing::portAccepts(port); }, 20s));
    const std::string study = "1.2.826.0.1.3680043.2.1125.50.1";
    const auto first = w.pf.MakeStudy(study, "ACC1", {{study + ".1", "1", "Axial", "5", 2}});
    ASSERT_TRUE(w.pf.Send(port, first));
    const fs::path index = w.pf.Database() / study / (study + ".1") / "Image.dir";
    ASSERT_TRUE(viewer::testing::WaitUntil(
        [&] { return dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size() == 2; }, 20s));

    ASSERT_NE(f.DBRegeneratorForm, nullptr);
    auto* r = static_cast<TDBRegeneratorForm*>(f.DBRegeneratorForm);
    const auto regenerate = [&] {
        r->RadioButton1->setChecked(true);
        r->Button2Click();
        ASSERT_EQ(r->LastOutcome, TDbRegenerator::Outcome::Finished) << [&] {
            std::string all;
            for (const auto& l : w.log->Lines()) all += l + "\n";
            return all;
        }();
        EXPECT_EQ(dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size(), 2u);
    };
    const auto serverBefore = f.ServerWatch.ServerProcesses();
    ASSERT_EQ(serverBefore.size(), 1u);
    regenerate();
    EXPECT_EQ(f.ServerWatch.ServerProcesses(), serverBefore) << "the server was stopped for the regeneration";
    EXPECT_EQ(w.LogLinesWith("store server filing paused: the server keeps the store port " + std::to_string(port) +
                             " and answers senders; what it receives is filed when the database regeneration ends"),
              1u);
    EXPECT_EQ(w.LogLinesWith("store server files again"), 1u);
    EXPECT_EQ(w.LogLinesWith("store server stopped"), 0u);

    // The server files on, in the image box as it is now.
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return varkon::testing::portAccepts(port); }, 20s));
    const auto servers = f.ServerWatch.ServerProcesses();
    ASSERT_EQ(servers.size(), 1u);
    const auto second = w.pf.MakeStudy(study, "ACC1", {{study + ".2", "2", "Coronal", "5", 1}});
    ASSERT_TRUE(w.pf.Send(port, second));
    const fs::path index2 = w.pf.Database() / study / (study + ".2") / "Image.dir";
    EXPECT_TRUE(viewer::testing::WaitUntil(
        [&] { return dorrit::testing::CrLines(dorrit::testing::ReadAll(index2)).size() == 1; }, 20s))
        << dorrit::testing::ReadAll(w.pf.Server() / "ServerLog.log");
    // Listed first, then moved into its series folder.
    EXPECT_TRUE(viewer::testing::WaitUntil(
        [&] { return fs::exists(w.pf.Box() / study / (study + ".2") / (study + ".2.1.dcm")); }, 10s));
}

// The message boxes that come up, as a person reads them: each text kept, each box closed with
// its OK button.
struct ShownBoxes {
    std::vector<std::string> texts;
    QTimer poll;
    ShownBoxes() {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || !box->button(QMessageBox::Ok)) return;
            texts.push_back(box->text().toStdString());
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        poll.start(20);
    }
};

// The local search button clicked as a person clicks it; the list's rows as they show (the
// patient name column, sorted), once the list is filled and a message box had time to come up.
std::vector<std::string> SearchLocalAsShown(TStudyBrowserForm& f) {
    bool filled = false;
    QMetaObject::Connection c =
        QObject::connect(f.SearchController, &TStudySearchController::SearchFilled, [&] { filled = true; });
    QTest::mouseClick(f.SearchAllBtn, Qt::LeftButton);
    EXPECT_TRUE(viewer::testing::WaitUntil([&] { return filled; }, 20s)) << "the list was not filled";
    QObject::disconnect(c);
    viewer::testing::WaitUntil([] { return false; }, 200ms);  // a message box comes up and is read
    std::vector<std::string> names;
    const QAbstractItemModel* m = f.StudyInfoTree->model();
    for (int r = 0; r < m->rowCount(); ++r) names.push_back(m->index(r, 2).data().toString().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// A damaged study index (garbage, a study line cut short): the main window's local search lists
// only the studies whose lines are whole, and a message box says once how many lines were left
// out and what mends them; a new object of the cut study, filed by the running server, brings
// its line back.
TEST(ServerWatch, DamagedIndexListsOnlyWholeStudiesAndANewObjectBringsTheCutOneBack) {
    const uint16_t port = varkon::testing::freePort();
    Watched w(port, true);
    TStudyBrowserForm& f = *w.form;
    f.ReadIniConfiguration();  // as the first show: the panels as the settings leave them
    f.tmServerTimer();
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return varkon::testing::portAccepts(port); }, 20s));
    const std::string cut = "1.2.826.0.1.3680043.2.1125.50.2", whole = "1.2.826.0.1.3680043.2.1125.50.3";
    ASSERT_TRUE(w.pf.Send(port, w.pf.MakeStudy(cut, "ACC2", {{cut + ".1", "1", "Axial", "5", 1}}, "Cut^Study")));
    ASSERT_TRUE(w.pf.Send(port, w.pf.MakeStudy(whole, "ACC3", {{whole + ".1", "1", "Axial", "5", 1}}, "Whole^Study")));
    const fs::path index = w.pf.Database() / "ZelkStudy.dir";
    ASSERT_TRUE(viewer::testing::WaitUntil(
        [&] { return dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size() == 2; }, 20s));
    std::string wholeLine;
    for (const auto& l : dorrit::testing::CrLines(dorrit::testing::ReadAll(index)))
        if (l.rfind(whole + ",", 0) == 0) wholeLine = l;
    ASSERT_FALSE(wholeLine.empty());
    dorrit::testing::WriteAll(index, "\x01\x02 garbage line\r" + wholeLine + "\r" + cut + ",20240312,\r");

    // The local tab and its search button, clicked as a person clicks them.
    ShownBoxes boxes;
    QTabBar* tabs = f.PControl->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    ASSERT_EQ(f.PControl->currentIndex(), 1);
    auto search = [&] { return SearchLocalAsShown(f); };
    const std::string told = "2 damaged lines in the study index; run the database regenerator";
    EXPECT_EQ(search(), std::vector<std::string>{"Whole, Study"});
    EXPECT_EQ(boxes.texts, std::vector<std::string>{told});

    ASSERT_TRUE(w.pf.Send(port, w.pf.MakeStudy(cut, "ACC2", {{cut + ".2", "2", "Coronal", "5", 1}}, "Cut^Study")));
    ASSERT_TRUE(viewer::testing::WaitUntil(
        [&] { return dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size() == 4; }, 20s))
        << dorrit::testing::ReadAll(index);
    EXPECT_EQ(dorrit::testing::CrLines(dorrit::testing::ReadAll(index))[3].rfind(cut + ",20240312,", 0), 0u);
    EXPECT_EQ(search(), (std::vector<std::string>{"Cut, Study", "Whole, Study"}));
    // The same damage is not told twice.
    EXPECT_EQ(boxes.texts, std::vector<std::string>{told});
}

// Damaged series and image indexes (a study's series index emptied, a folder where a series'
// image index belongs): the local search counts them in the message box, as it counts damaged
// study lines; the next object of each series, answered Success by the running server, is
// listed and brings its series back, and the next search says nothing more.
TEST(ServerWatch, DamagedSeriesAndImageIndexesAreToldAndTheSeriesNextObjectMendsThem) {
    const uint16_t port = varkon::testing::freePort();
    Watched w(port, true);
    TStudyBrowserForm& f = *w.form;
    ASSERT_TRUE(w.Serve(port));
    const std::string emptied = "1.2.826.0.1.3680043.2.1125.62.1", folder = "1.2.826.0.1.3680043.2.1125.62.2";
    ASSERT_TRUE(w.pf.Send(port, w.pf.MakeStudy(emptied, "ACC1", {{emptied + ".1", "1", "Axial", "5", 1}}, "Emptied^Series")));
    ASSERT_TRUE(w.pf.Send(port, w.pf.MakeStudy(folder, "ACC2", {{folder + ".1", "1", "Axial", "5", 1}}, "Folder^Image")));
    const fs::path db = w.pf.Database();
    ASSERT_TRUE(viewer::testing::WaitUntil(
        [&] { return dorrit::testing::CrLines(dorrit::testing::ReadAll(db / "ZelkStudy.dir")).size() == 2; }, 20s));
    const fs::path seriesIndex = db / emptied / "Series.dir", imageIndex = db / folder / (folder + ".1") / "Image.dir";
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return fs::exists(seriesIndex) && fs::exists(imageIndex); }, 20s));
    const std::string seriesLine = dorrit::testing::CrLines(dorrit::testing::ReadAll(seriesIndex)).at(0);
    dorrit::testing::WriteAll(seriesIndex, "");
    fs::remove(imageIndex);
    fs::create_directories(imageIndex);

    // On screen: the person double-clicks a row of the list below.
    f.resize(1200, 800);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    ShownBoxes boxes;
    QTabBar* tabs = f.PControl->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    ASSERT_EQ(f.PControl->currentIndex(), 1);
    auto search = [&] { SearchLocalAsShown(f); };
    const std::string told = "2 damaged series or image indexes; run the database regenerator";
    search();
    EXPECT_EQ(boxes.texts, std::vector<std::string>{told});

    // A double click on a damaged study's row tells the same of that study and leaves no viewer
    // open (it would show nothing).
    ASSERT_TRUE(f.ViewerForm);
    for (const std::string& study : {emptied, folder}) {
        const TStudySearchController& c = *f.SearchController;
        int row = -1;
        for (size_t i = 0; i + 1 < c.StudyList.size(); ++i)
            if (c.StudyList[i].StudyInstanceUID == study) row = int(i);
        ASSERT_GE(row, 0) << study;
        const QRect r = f.StudyInfoTree->visualRect(c.Model->index(row, 2));
        ASSERT_TRUE(f.StudyInfoTree->viewport()->rect().contains(r.center())) << study;
        QTest::mouseClick(f.StudyInfoTree->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(f.StudyInfoTree->viewport(), Qt::LeftButton, {}, r.center());
        viewer::testing::WaitUntil([&] { return boxes.texts.size() > 1; }, 5s);
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{told, "1 damaged series or image indexes; run the database regenerator"}))
            << study;
        EXPECT_FALSE(f.ViewerForm->isVisible()) << study;
        boxes.texts.resize(1);
    }

    // The next object of each damaged series, as the modality sends it.
    for (const auto& [study, acc, name] : {std::tuple{emptied, "ACC1", "Emptied^Series"}, {folder, "ACC2", "Folder^Image"}}) {
        const auto files = w.pf.MakeStudy(study, acc, {{study + ".1", "1", "Axial", "5", 1}}, name,
                                          {{"(0008,0018)", study + ".1.99"}});
        ASSERT_TRUE(w.pf.Send(port, files)) << study;
    }
    ASSERT_TRUE(viewer::testing::WaitUntil([&] {
        return dorrit::testing::CrLines(dorrit::testing::ReadAll(seriesIndex)) == std::vector<std::string>{seriesLine} &&
               fs::is_regular_file(imageIndex) &&
               dorrit::testing::ReadAll(imageIndex).find(folder + ".1.99") != std::string::npos;
    }, 20s)) << dorrit::testing::ReadAll(w.pf.Server() / "ServerLog.log");
    EXPECT_EQ(dorrit::testing::CrLines(dorrit::testing::ReadAll(seriesIndex)), std::vector<std::string>{seriesLine});
    EXPECT_NE(dorrit::testing::ReadAll(db / emptied / (emptied + ".1") / "Image.dir").find(emptied + ".1.99"),
              std::string::npos);
    // Nothing waits unlisted in the image box's root (once the server has moved what it listed).
    EXPECT_TRUE(viewer::testing::WaitUntil([&] {
        for (const auto& e : fs::directory_iterator(w.pf.Box()))
            if (!e.is_directory()) return false;
        return true;
    }, 20s)) << dorrit::testing::ReadAll(w.pf.Server() / "ServerLog.log");
    // (The list refreshes itself as the objects arrive; a refresh between the two may have told
    // the one left.) Once both are mended a search tells nothing.
    viewer::testing::WaitUntil([] { return false; }, 500ms);
    const size_t toldBefore = boxes.texts.size();
    search();
    EXPECT_EQ(boxes.texts.size(), toldBefore) << ::testing::PrintToString(boxes.texts);
    EXPECT_EQ(boxes.texts.front(), told);
    EXPECT_EQ(f.BrowserDatabase()->DamagedSeriesIndexes({emptied, folder}), 0u);
    EXPECT_EQ(dorrit::testing::CrLines(dorrit::testing::ReadAll(db / "ZelkStudy.dir")).size(), 2u);
}

// Whether every object on disc of a study is listed exactly once in its series' image index,
// every series once in the study's series index and the study once in the study index.
std::string ListedOnce(const fs::path& box, const fs::path& db, const std::string& study) {
    std::map<std::string, int> seriesLines, studyLines;
    for (const auto& l : core::SplitIndexLines(dorrit::testing::ReadAll(db / study / "Series.dir")))
        ++seriesLines[std::string(core::IndexField(l, 2).value_or(""))];
    for (const auto& l : core::SplitIndexLines(dorrit::testing::ReadAll(db / "ZelkStudy.dir")))
        ++studyLines[std::string(core::IndexField(l, 1).value_or(""))];
    if (studyLines[study] != 1) return "study listed " + std::to_string(studyLines[study]) + " times";
    for (const auto& se : fs::directory_iterator(box / study)) {
        const std::string series = se.path().filename().string();
        if (seriesLines[series] != 1) return series + " listed " + std::to_string(seriesLines[series]) + " times";
        std::map<std::string, int> imageLines;
        for (const auto& l : core::SplitIndexLines(dorrit::testing::ReadAll(db / study / series / "Image.dir")))
            ++imageLines[std::string(core::IndexField(l, 3).value_or(""))];
        for (const auto& f : fs::directory_iterator(se.path()))
            if (imageLines[f.path().stem().string()] != 1)
                return f.path().string() + " listed " + std::to_string(imageLines[f.path().stem().string()]) + " times";
        if (imageLines.size() != size_t(std::distance(fs::directory_iterator(se.path()), fs::directory_iterator())))
            return series + ": lines of objects not on disc";
    }
    return {};
}

// Every shape of damage of a study's series or image index (zeroed, a garbage line, a line cut,
// a line twice, 0 bytes, a folder) and a study line twice: the local search tells each in its
// message box, as the person reads it; the series' next object (answered Success by the
// running server) or, for the study index, a regeneration mends it, so that every object on
// disc is listed exactly once and the next search tells nothing.
TEST(ServerWatch, EveryShapeOfIndexDamageIsToldAndMended) {
    const uint16_t port = varkon::testing::freePort();
    Watched w(port, true);
    TStudyBrowserForm& f = *w.form;
    ASSERT_TRUE(w.Serve(port));
    ShownBoxes boxes;
    QTabBar* tabs = f.PControl->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    ASSERT_EQ(f.PControl->currentIndex(), 1);
    const fs::path db = w.pf.Database(), box = w.pf.Box();
    auto overwrite = [](const fs::path& p, const std::string& content) {
        std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        out << content;
    };
    struct Case {
        const char* what;
        bool series;  // the series index, else the image index
        std::function<void(const fs::path&)> damage;
    };
    const std::string one = "1 damaged series or image indexes; run the database regenerator";
    const Case cases[] = {
        {"series index zeroed", true, [&](const fs::path& p) { overwrite(p, std::string(fs::file_size(p), '\0')); }},
        {"image index garbage line", false,
         [&](const fs::path& p) { overwrite(p, "\x01\x02 garbage\r" + dorrit::testing::ReadAll(p)); }},
        {"image index cut mid-line", false, [&](const fs::path& p) {
             const std::string c = dorrit::testing::ReadAll(p);
             overwrite(p, c.substr(0, c.size() - 15));
         }},
        {"image line twice", false, [&](const fs::path& p) {
             const std::string c = dorrit::testing::ReadAll(p);
             overwrite(p, c + c.substr(0, c.find('\r') + 1));
         }},
        {"series line twice", true, [&](const fs::path& p) { overwrite(p, dorrit::testing::ReadAll(p) + dorrit::testing::ReadAll(p)); }},
        {"series index 0 bytes", true, [&](const fs::path& p) { overwrite(p, ""); }},
        {"image index a folder", false, [&](const fs::path& p) {
             fs::remove(p);
             fs::create_directories(p);
         }},
    };
    int n = 0;
    std::vector<std::string> studies;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string study = "1.2.826.0.1.3680043.2.1125.71." + std::to_string(++n), series = study + ".1";
        studies.push_back(study);
        ASSERT_TRUE(w.pf.Send(port, w.pf.MakeStudy(study, "ACC" + std::to_string(n), {{series, "1", "Axial", "5", 3}},
                                                   "Damage^Case" + std::to_string(n))));
        const fs::path index = c.series ? db / study / "Series.dir" : db / study / series / "Image.dir";
        ASSERT_TRUE(viewer::testing::WaitUntil([&] {
            return core::SplitIndexLines(dorrit::testing::ReadAll(db / study / series / "Image.dir")).size() == 3 &&
                   fs::exists(db / study / "Series.dir") && ListedOnce(box, db, study).empty();
        }, 20s));
        viewer::testing::WaitUntil([] { return false; }, 50ms);  // damage comes after the last write
        c.damage(index);
        boxes.texts.clear();
        SearchLocalAsShown(f);
        EXPECT_EQ(boxes.texts, std::vector<std::string>{one});

        const auto next = w.pf.MakeStudy(study, "ACC" + std::to_string(n), {{series, "1", "Axial", "5", 1}},
                                         "Damage^Case" + std::to_string(n), {{"(0008,0018)", series + ".99"}});
        ASSERT_TRUE(w.pf.Send(port, next));
        EXPECT_TRUE(viewer::testing::WaitUntil([&] {
            return fs::exists(box / study / series / (series + ".99.dcm")) && ListedOnce(box, db, study).empty();
        }, 20s)) << ListedOnce(box, db, study) << "\n" << dorrit::testing::ReadAll(w.pf.Server() / "ServerLog.log");
        viewer::testing::WaitUntil([] { return false; }, 300ms);  // the list refreshes itself meanwhile
        boxes.texts.clear();
        SearchLocalAsShown(f);
        EXPECT_TRUE(boxes.texts.empty()) << ::testing::PrintToString(boxes.texts);
    }

    // A study line twice: the study is listed once and the damage told; the regeneration mends it.
    const fs::path studyIndex = db / "ZelkStudy.dir";
    const std::string first = core::SplitIndexLines(dorrit::testing::ReadAll(studyIndex)).at(0);
    viewer::testing::WaitUntil([] { return false; }, 50ms);
    overwrite(studyIndex, dorrit::testing::ReadAll(studyIndex) + first + "\r");
    boxes.texts.clear();
    EXPECT_EQ(SearchLocalAsShown(f).size(), studies.size());
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"1 damaged lines in the study index; run the database regenerator"});
    auto* r = static_cast<TDBRegeneratorForm*>(f.DBRegeneratorForm);
    r->RadioButton1->setChecked(true);
    r->Button2Click();
    ASSERT_EQ(r->LastOutcome, TDbRegenerator::Outcome::Finished);
    for (const std::string& study : studies) EXPECT_EQ(ListedOnce(box, db, study), "") << study;
    boxes.texts.clear();
    EXPECT_EQ(SearchLocalAsShown(f).size(), studies.size());
    EXPECT_TRUE(boxes.texts.empty()) << ::testing::PrintToString(boxes.texts);
}

// A full index disc under a running server: the objects are answered but cannot be filed. The
// server light turns amber and its hint says how many wait and why, and the process log tells
// it once; once there is room they are filed and the light is green again.
TEST(ServerWatch, ObjectsWaitingForAFullIndexDiscShowInTheServerLight) {
    const uint16_t port = varkon::testing::freePort();
    Watched w(port);
    TStudyBrowserForm& f = *w.form;
    dorrit::testing::FullDisc full(w.pf.Root() / "fullfs");
    if (!full.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << full.why();
    dorrit::testing::WriteAll(w.pf.Server() / "ZelkServer.txt",
                              "#Server Settings\r\n\r\n-aet = ZELK\r\nPort = " + std::to_string(port) + "\r\n-od = " +
                                  w.pf.Box().string() + "/\r\n+x=    # unkomprimiert\r\n-db = " +
                                  full.Index().string() + "/\r\n");
    f.tmServerTimer();
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return varkon::testing::portAccepts(port); }, 20s));
    const std::string study = "1.2.826.0.1.3680043.2.1125.62.5";
    ASSERT_TRUE(w.pf.Send(port, w.pf.MakeStudy(study, "ACC5", {{study + ".1", "1", "Axial", "5", 2}}, "Full^Disc")));
    ASSERT_TRUE(viewer::testing::WaitUntil([&] {
        return f.LedIndex == TStudyBrowserForm::kLedObjectsWait && w.Hint().rfind("2 objects wait: ", 0) == 0;
    }, 30s)) << w.Hint();
    EXPECT_NE(w.Hint().find("No space left on device"), std::string::npos) << w.Hint();
    // The light as the person sees it: amber, neither green nor red.
    const QImage light = f.LedImage->grab().toImage();
    const QColor middle = light.pixelColor(light.width() / 2, light.height() / 2);
    EXPECT_GT(middle.red(), 200) << middle.name().toStdString();
    EXPECT_GT(middle.green(), 120) << middle.name().toStdString();
    EXPECT_LT(middle.green(), 200) << middle.name().toStdString();
    EXPECT_LT(middle.blue(), 60) << middle.name().toStdString();
    viewer::testing::WaitUntil([] { return false; }, 4500ms);  // two more ticks tell nothing new
    EXPECT_EQ(w.LogLinesWith("objects wait: "), 1u);

    full.Free();
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return f.LedIndex == 1; }, 30s)) << w.Hint();
    EXPECT_EQ(w.Hint(), "");
    EXPECT_EQ(w.LogLinesWith("the waiting objects are filed"), 1u);
    EXPECT_EQ(dorrit::testing::CrLines(dorrit::testing::ReadAll(full.Index() / study / (study + ".1") / "Image.dir")).size(),
              2u);
    f.tmServer->stop();
    f.ServerWatch.Stop(20s);
}

TEST(ServerWatch, ImagesTheServerCannotFileAreNamedInTheProcessLog) {
    // An image sent without pixel data is answered by the store but never filed: the process
    // log names the file the server listed, once, and the next ticks add nothing. What an
    // earlier run listed is told once at start, as a count.
    const uint16_t port = varkon::testing::freePort();
    Watched w(port);
    TStudyBrowserForm& f = *w.form;
    const fs::path list = w.pf.Database() / "Unfiled.lst";
    const std::string earlier = (w.pf.Box() / "CR.earlier.dcm").string();
    fs::create_directories(list.parent_path());
    dorrit::testing::WriteAll(list, earlier + "\r\n");
    f.tmServerTimer();
    EXPECT_EQ(w.LogLinesWith("1 received objects are not filed; they are listed in \"" + list.string() + "\""), 1u);
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return varkon::testing::portAccepts(port); }, 20s));
    const fs::path sample = varkon::testing::pydicomTestFiles().parent_path() / "charset_files" / "chrJapMulti.dcm";
    ASSERT_TRUE(w.pf.Send(port, {sample}));
    ASSERT_TRUE(viewer::testing::WaitUntil([&] {
        return w.LogLinesWith("received object not filed (an image without pixel data): ") == 1;
    }, 30s)) << dorrit::testing::ReadAll(w.pf.Server() / "ServerLog.log");
    // The line names the received file in the box root and the list, which names it too.
    const std::string text = dorrit::testing::ReadAll(list);
    ASSERT_EQ(text.rfind(earlier + "\r\n", 0), 0u) << text;
    ASSERT_EQ(text.rfind("\r\n"), text.size() - 2) << text;
    const std::string file = text.substr(earlier.size() + 2, text.size() - earlier.size() - 4);
    EXPECT_EQ(fs::path(file).parent_path(), w.pf.Box()) << file;
    EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(w.LogLinesWith("received object not filed (an image without pixel data): \"" + file + "\"; listed in \"" +
                             list.string() + "\""),
              1u);
    viewer::testing::WaitUntil([] { return false; }, 3500ms);  // further ticks tell nothing new
    EXPECT_EQ(w.LogLinesWith("not filed"), 2u);
    EXPECT_EQ(w.LogLinesWith(earlier), 0u);  // counted at start, never told as new
    f.tmServer->stop();
    f.ServerWatch.Stop(20s);
}

// A regeneration cut off (the workstation killed) at several moments leaves answered objects
// only in the image backup, which nothing shows. The next start names the backup in the process
// log and asks whether to finish; finished, every answered object is listed again and the backup
// is gone.
TEST(ServerWatch, RegenerationCutOffIsNamedAtTheNextStartAndFinishedWithEveryObjectListed) {
    struct Moment {
        const char* what;
        int filedAgain;  // objects the cut regeneration had put into the new box
        bool boxMade;    // whether it had made the new box
    };
    const Moment moments[] = {{"just after the box moved aside", 0, true},
                              {"half way through the objects", 2, true},
                              {"before the new box was made", 0, false}};
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        const uint16_t port = varkon::testing::freePort();
        Watched w(port);
        TStudyBrowserForm& f = *w.form;
        // The program's first tick comes below, once the cut regeneration's state is made.
        f.tmServer->stop();
        // Answered and filed by the folder's store server before the regeneration.
        const std::string study = "1.2.826.0.1.3680043.2.1125.81.1", series = study + ".1";
        const fs::path index = w.pf.Database() / study / series / "Image.dir";
        {
            auto srv = w.pf.StartServer();
            ASSERT_TRUE(srv && srv->running());
            ASSERT_TRUE(
                w.pf.Send(srv->port(), w.pf.MakeStudy(study, "ACC81", {{series, "1", "Axial", "5", 4}}, "M\xFCller^Cut")));
            ASSERT_TRUE(viewer::testing::WaitUntil(
                [&] { return dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size() == 4; }, 20s));
        }

        // What the cut regeneration left: the box and the index moved aside, and some objects of
        // the backup already in the new box (unlisted).
        const fs::path box = w.pf.Box(), backup = box.string() + "~bak";
        fs::rename(box, backup);
        fs::rename(w.pf.Database(), w.pf.Database().string() + "~bak");
        if (m.boxMade) fs::create_directories(box);
        std::vector<fs::path> answered;
        for (const auto& e : fs::recursive_directory_iterator(backup))
            if (e.is_regular_file()) answered.push_back(e.path());
        ASSERT_EQ(answered.size(), 4u);
        std::sort(answered.begin(), answered.end());
        for (int i = 0; i < m.filedAgain; ++i) {
            const fs::path to = box / fs::relative(answered[size_t(i)], backup);
            fs::create_directories(to.parent_path());
            fs::copy_file(answered[size_t(i)], to);
        }

        // The next start: told in the process log, and asked.
        std::vector<std::string> asked;
        core::SetQuestionHook([&](const std::string&, const std::string& text) {
            asked.push_back(text);
            return true;
        });
        // (Without its box the server cannot start before the regeneration made it again.)
        w.Serve(port);
        const std::string held = backup.string() + "/";
        EXPECT_EQ(w.LogLinesWith("a database regeneration was cut off: " + held +
                                 " holds 4 received files that the index does not list"),
                  1u);
        ASSERT_TRUE(viewer::testing::WaitUntil([&] { return !asked.empty(); }, 10s));
        EXPECT_EQ(asked, std::vector<std::string>{"A database regeneration was cut off: " + held +
                                                  " holds 4 received files that the study list does not show. "
                                                  "Finish the regeneration now?"});
        // Finished: every answered object listed once, in its series folder, the backup gone.
        ASSERT_TRUE(viewer::testing::WaitUntil([&] {
            return dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size() == 4 && !fs::exists(backup);
        }, 60s)) << [&] {
            std::string all;
            for (const auto& l : w.log->Lines()) all += l + "\n";
            return all;
        }();
        for (const fs::path& a : answered) EXPECT_TRUE(fs::exists(box / fs::relative(a, backup))) << a;
        EXPECT_NE(std::find(w.messages.begin(), w.messages.end(), "Regeneration finished."), w.messages.end());
        core::SetQuestionHook(nullptr);
    }
}

// The store port held by a program of another account (a second local account's storescp, say):
// the light and the process log name that account, once, where the server's own reason says
// only that the address is in use.
TEST(ServerWatch, PortHeldByAnotherAccountIsNamedInTheLightAndTheProcessLog) {
    if (::getuid() != 0) GTEST_SKIP() << "a listener of another account needs a change of account";
    const uid_t other = 65534;
    const passwd* pw = ::getpwuid(other);
    const std::string name = pw ? pw->pw_name : "user 65534";
    const uint16_t port = varkon::testing::freePort();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: the test process has threads.
        if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(1);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) ::_exit(2);
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    {
        Watched w(port);
        const std::string told = "the store port " + std::to_string(port) + " is held by a program of another account (" +
                                 name + "): objects sent to it reach that account";
        EXPECT_TRUE(viewer::testing::WaitUntil([&] { return w.Hint() == "The store server is not running: " + told; }, 60s))
            << w.Hint();
        EXPECT_EQ(w.form->LedIndex, 0);
        viewer::testing::WaitUntil([] { return false; }, 3s);  // further ticks tell nothing new
        EXPECT_EQ(w.LogLinesWith(told), 1u) << ::testing::PrintToString(w.log->Lines());
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

namespace {

// What an account in the folder's group gets when it tries, in a process of its own: the
// removal of the store server's control socket and a bind() of the store port. errno each
// (0: it could).
struct MemberTries {
    int removeSocket = -1, takePort = -1;
};
MemberTries TryAsGroupMember(const fs::path& socket, uint16_t port, gid_t group) {
    int result[2];
    if (::pipe(result) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls here: the test process has threads.
        const gid_t groups[] = {group};
        if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        int out[2];
        out[0] = ::unlink(socket.c_str()) == 0 ? 0 : errno;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        out[1] = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
        (void)!::write(result[1], out, sizeof out);
        ::_exit(0);
    }
    ::close(result[1]);
    int got[2] = {-1, -1};
    if (child > 0) {
        (void)!::read(result[0], got, sizeof got);
        ::waitpid(child, nullptr, 0);
    }
    ::close(result[0]);
    return {got[0], got[1]};
}

std::string AllLines(const Watched& w) {
    std::string all;
    for (const auto& l : w.log->Lines()) all += l + "\n";
    return all;
}

}  // namespace

// The owner's group in these tests (an account of it tries what another person could).
constexpr gid_t kOwnersGroup = 65534;

// The program and server folders as an installation made under umask 002 leaves them, open to
// the owner's group; the settings read and the store server serving on port. The path of its
// control socket, once it is there.
fs::path ServeFromFoldersOpenToTheGroup(Watched& w, uint16_t port) {
    for (const fs::path& folder : {w.pf.Root(), w.pf.Server()}) {
        EXPECT_EQ(::chown(folder.c_str(), ::getuid(), kOwnersGroup), 0);
        EXPECT_EQ(::chmod(folder.c_str(), 0775), 0);
    }
    EXPECT_TRUE(w.form->ReadServConfig());
    EXPECT_TRUE(w.Serve(port));
    const fs::path control = w.pf.Server() / zelk::kServerControlName;
    viewer::testing::WaitUntil([&] { return fs::exists(control); }, 20s);
    return control;
}

// An installation made under umask 002: its folders are open to the owner's group. Once the
// workstation has read its settings and the store server runs, neither the program folder nor the
// server folder can be written by anyone but their owner: an account of the group can neither
// remove the control socket nor take the store port.
TEST(ServerWatch, AGroupMemberCanNeitherRemoveTheControlSocketNorTakeThePort) {
    const uint16_t port = varkon::testing::freePort();
    Watched w(port);
    const gid_t group = kOwnersGroup;
    const fs::path socket = ServeFromFoldersOpenToTheGroup(w, port);
    ASSERT_TRUE(fs::exists(socket)) << "the store server's control socket did not come";
    for (const fs::path& folder : {w.pf.Root(), w.pf.Server()}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 022, 0u) << folder << " is writable by others";
    }
    if (::getuid() != 0) GTEST_SKIP() << "another account needs a change of account";
    const MemberTries tries = TryAsGroupMember(socket, port, group);
    EXPECT_EQ(tries.removeSocket, EACCES);
    EXPECT_EQ(tries.takePort, EADDRINUSE);
    EXPECT_TRUE(fs::exists(socket));
}

// An installation whose files an earlier release (or a setup folder made under umask 002) left
// open to the owner's group: once the workstation has read its settings at its start, its
// programs, libraries and language files that its list of installed files names and the server's
// configuration are closed to the group, and the configuration to everyone but its owner; so are
// the settings store and the folder made for it; a file of the person's that the list does not
// name keeps its mode.
TEST(ServerWatch, TheStartClosesTheInstallationsFiles) {
    Watched w(varkon::testing::freePort());
    const fs::path root = w.pf.Root();
    dorrit::testing::WriteAll(root / "InstalledFiles.txt",
                              std::string(pelmora::kInstalledListMark) + "\nlibzondra.so\nLang/\nLang/EN.ini\ncustom.ini\n");
    fs::create_directories(root / "Lang");
    // A new file, not the library the folder holds: that one may be mapped into this process, and
    // cutting it in place would pull its pages away from under the next test.
    fs::remove(root / "libzondra.so");
    dorrit::testing::WriteAll(root / "libzondra.so", "\x7f" "ELF");
    dorrit::testing::WriteAll(root / "Lang/EN.ini", "[StudyBrowserForm]\r\n");
    dorrit::testing::WriteAll(root / "notes.txt", "mine");
    const std::map<std::string, std::pair<mode_t, mode_t>> modes{
        // left open, then closed
        {"libzondra.so", {0775, 0755}}, {"Lang", {0775, 0755}},      {"Lang/EN.ini", {0664, 0644}},
        {"custom.ini", {0666, 0644}},   {"InstalledFiles.txt", {0664, 0644}},
        {"Varkon-Server/ZelkServer.txt", {0664, 0600}}, {"notes.txt", {0664, 0664}}};
    for (const auto& [name, mode] : modes) ASSERT_EQ(::chmod((root / name).c_str(), mode.first), 0) << name;
    // The settings store in the folder made for it, as an earlier release left both.
    const varkon::testing::TempDir config("config");
    const fs::path store = config.path() / "varkon/registry.ini";
    fs::create_directories(store.parent_path());
    dorrit::testing::WriteAll(store, "[HKEY_LOCAL_MACHINE\\software\\radev-azodu\\mendrel\\crypt]\npw=geheim\n");
    ASSERT_EQ(::chmod(store.parent_path().c_str(), 0775), 0);
    ASSERT_EQ(::chmod(store.c_str(), 0664), 0);
    const char* given = std::getenv("VARKON_REGISTRY");
    const std::string registryWas = given ? given : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string xdgWas = xdg ? xdg : "";
    ::unsetenv("VARKON_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    EXPECT_TRUE(w.form->ReadServConfig());
    if (given) ::setenv("VARKON_REGISTRY", registryWas.c_str(), 1);
    if (xdg) ::setenv("XDG_CONFIG_HOME", xdgWas.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, mode] : modes) {
        struct stat st {};
        ASSERT_EQ(::stat((root / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, mode.second) << name << std::oct << " mode " << (st.st_mode & 07777);
    }
    for (const auto& [path, mode] : {std::pair{store.parent_path(), 0700u}, std::pair{store, 0600u}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, mode) << path << std::oct << " mode " << (st.st_mode & 07777);
    }
}

namespace {

// Another account of the owner's group trying, in a process of its own, to take the store port
// over and over (a bind every few milliseconds) until Stop; what it got: how many tries, how
// many binds held, how many connections it was given.
struct PortTaker {
    struct Got {
        long tries = 0, bound = 0, accepted = 0;
    };
    pid_t child = -1;
    int stop[2] = {-1, -1}, result[2] = {-1, -1};
    PortTaker(uint16_t port, gid_t group) {
        if (::pipe2(stop, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0) return;
        child = ::fork();
        if (child == 0) {
            // Only system calls here: the test process has threads.
            const gid_t groups[] = {group};
            if (::setgroups(1, groups) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
            ::close(stop[1]);
            Got got;
            for (;;) {
                pollfd p{stop[0], POLLIN, 0};
                if (::poll(&p, 1, 3) != 0) break;
                ++got.tries;
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_ANY);
                a.sin_port = htons(port);
                if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0) {
                    ++got.bound;
                    pollfd q{fd, POLLIN, 0};
                    while (::poll(&q, 1, 200) > 0) {
                        const int c = ::accept(fd, nullptr, nullptr);
                        if (c < 0) break;
                        ++got.accepted;
                        ::close(c);
                    }
                }
                ::close(fd);
            }
            (void)!::write(result[1], &got, sizeof got);
            ::_exit(0);
        }
        ::close(stop[0]);
        ::close(result[1]);
    }
    Got Stop() {
        Got got;
        if (child <= 0) return got;
        ::close(stop[1]);
        (void)!::read(result[0], &got, sizeof got);
        ::close(result[0]);
        ::waitpid(child, nullptr, 0);
        child = -1;
        return got;
    }
    ~PortTaker() { Stop(); }
};

}  // namespace

// A store server killed outright (alone, then with its association processes' group): the
// workstation keeps the store port's socket, so the port is never free until the watchdog's
// restart. Another account of the owner's group trying to bind it every few milliseconds never
// can, nor can its storescp started right after the kill; objects sent meanwhile wait and are
// filed by the restarted server, and none reaches the other account.
TEST(ServerWatch, AServerKilledOutrightLeavesThePortToNobodyAndWhatWasSentMeanwhileIsFiled) {
    if (::getuid() != 0) GTEST_SKIP() << "another account needs a change of account";
    const uint16_t port = varkon::testing::freePort();
    Watched w(port);
    TStudyBrowserForm& f = *w.form;
    const gid_t group = kOwnersGroup;
    const fs::path control = ServeFromFoldersOpenToTheGroup(w, port);
    ASSERT_TRUE(fs::exists(control)) << "the store server's control socket did not come";
    // The other account's storescp writes here.
    varkon::testing::TempDir intruderBox("intruder");
    ASSERT_EQ(::chown(intruderBox.path().c_str(), 65534, group), 0);

    const std::string study = "1.2.826.0.1.3680043.2.1125.51.1";
    const fs::path groupRecord = w.pf.Server() / (".ZelkServer.group." + std::to_string(port));
    for (const bool wholeGroup : {false, true}) {
        SCOPED_TRACE(wholeGroup ? "the server and its group killed" : "the server killed");
        const std::string series = study + (wholeGroup ? ".2" : ".1");
        const auto objects = w.pf.MakeStudy(study, "ACC1", {{series, wholeGroup ? "2" : "1", "Axial", "5", 3}});
        const auto before = f.ServerWatch.ServerProcesses();
        ASSERT_EQ(before.size(), 1u);
        // The association processes' group, as the server recorded it.
        long associations = 0;
        std::ifstream(groupRecord) >> associations;

        PortTaker taker(port, group);
        if (wholeGroup) {
            ASSERT_GT(associations, 1) << "no process group recorded";
            ::kill(-before[0], SIGKILL);
            ::kill(-pid_t(associations), SIGKILL);
        } else {
            ::kill(before[0], SIGKILL);
        }
        const auto killedAt = std::chrono::steady_clock::now();
        // The other account's storescp, started as soon as the server is gone.
        ASSERT_TRUE(viewer::testing::WaitUntil([&] { return f.ServerWatch.ServerProcesses().empty(); }, 5s));
        auto intruder = std::async(std::launch::async, [&] {
            return platform::runProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "storescp",
                                         "-od", intruderBox.path().string(), std::to_string(port)},
                                        std::chrono::seconds(15));
        });
        // Sent while no server runs: the connection waits for the next one.
        auto sent = std::async(std::launch::async, [&] {
            std::vector<std::string> argv{"storescu", "-aet", "SENDER", "-aec", "ZELK", "127.0.0.1", std::to_string(port)};
            for (const auto& o : objects) argv.push_back(o.string());
            return platform::runProcess(argv, std::chrono::seconds(120), {}, {"TCP_NODELAY=1"});
        });
        bool gapSeen = false;
        ASSERT_TRUE(viewer::testing::WaitUntil([&] {
            const auto now = f.ServerWatch.ServerProcesses();
            gapSeen = gapSeen || now.empty();
            return now.size() == 1 && now[0] != before[0] && fs::exists(control);
        }, 60s)) << AllLines(w);
        EXPECT_TRUE(gapSeen);
        EXPECT_GT(std::chrono::steady_clock::now() - killedAt, 1s) << "no gap before the restart";
        const auto got = taker.Stop();
        EXPECT_GT(got.tries, 100);
        EXPECT_EQ(got.bound, 0) << "the other account took the port";
        EXPECT_EQ(got.accepted, 0);
        const auto in = intruder.get();
        EXPECT_NE(in.exitCode, 0);
        EXPECT_NE((in.out + in.err).find("Address already in use"), std::string::npos) << in.out << in.err;
        const auto s = sent.get();
        EXPECT_EQ(s.exitCode, 0) << s.err;
        const fs::path index = w.pf.Database() / study / series / "Image.dir";
        EXPECT_TRUE(viewer::testing::WaitUntil(
            [&] { return dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size() == 3; }, 20s))
            << dorrit::testing::ReadAll(w.pf.Server() / "ServerLog.log");
        EXPECT_TRUE(fs::is_empty(intruderBox.path()));
    }
    // The workstation lets go of the port when it ends; the running server keeps it.
    const auto server = f.ServerWatch.ServerProcesses();
    ASSERT_EQ(server.size(), 1u);
    f.tmServer->stop();
    f.ServerWatch.ReleasePort();
    EXPECT_EQ(f.ServerWatch.HeldPort(), -1);
    EXPECT_TRUE(varkon::testing::portAccepts(port));
    ::kill(server[0], SIGTERM);
    EXPECT_TRUE(viewer::testing::WaitUntil([&] { return !varkon::testing::portAccepts(port); }, 20s));
}

// A running server of the folder that holds its lock but has no control socket (removed) is
// never stopped for a regeneration: stopped, it would leave its port to any program. The
// regeneration is refused with a message, nothing is moved, and the same server keeps the port.
TEST(ServerWatch, AServerWithoutItsControlSocketIsNotStoppedAndTheRegenerationIsRefused) {
    const uint16_t port = varkon::testing::freePort();
    Watched w(port);
    TStudyBrowserForm& f = *w.form;
    ASSERT_TRUE(w.Serve(port));
    const fs::path socket = w.pf.Server() / zelk::kServerControlName;
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return fs::exists(socket); }, 20s));
    int holder = 0;
    ASSERT_TRUE(zelk::ServerLockHeld(w.pf.Server().string() + "/", &holder));
    const std::string study = "1.2.826.0.1.3680043.2.1125.95.1";
    ASSERT_TRUE(w.pf.Send(port, w.pf.MakeStudy(study, "ACC95", {{study + ".1", "1", "Axial", "5", 2}}, "S\xF8rensen^Kai")));
    const fs::path index = w.pf.Database() / study / (study + ".1") / "Image.dir";
    ASSERT_TRUE(viewer::testing::WaitUntil(
        [&] { return dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size() == 2; }, 20s));
    fs::remove(socket);

    auto* r = static_cast<TDBRegeneratorForm*>(f.DBRegeneratorForm);
    ASSERT_NE(r, nullptr);
    r->show();
    QTest::mouseClick(r->Button2, Qt::LeftButton);
    EXPECT_EQ(r->LastOutcome, TDbRegenerator::Outcome::Failed);
    EXPECT_EQ(w.messages, std::vector<std::string>{
                              "The regeneration was not started: the store server cannot pause its filing (see "
                              "Process Logs), and stopping it would leave the store port to other programs. Restart "
                              "the store server, then start the regeneration again."});
    EXPECT_GE(w.LogLinesWith("runs without its control socket"), 1u) << AllLines(w);
    EXPECT_TRUE(r->Button2->isEnabled());
    r->hide();
    int still = 0;
    EXPECT_TRUE(zelk::ServerLockHeld(w.pf.Server().string() + "/", &still));
    EXPECT_EQ(still, holder);
    EXPECT_TRUE(varkon::testing::portAccepts(port));
    EXPECT_FALSE(fs::exists(w.pf.Box().string() + "~bak"));
    EXPECT_EQ(dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size(), 2u);
    // The watchdog's next tick leaves it running too.
    f.tmServerTimer();
    EXPECT_TRUE(zelk::ServerLockHeld(w.pf.Server().string() + "/", &still));
    EXPECT_EQ(still, holder);
}

// A program of the owner that asks the store server for a pause and then stays connected without
// a word: the light turns amber and its hint says since when the filing is paused and how many
// objects wait, the process log says it once; the pause ends when nobody asks for it again within
// its lease, and what waited is filed.
TEST(ServerWatch, AStrayPauseIsShownAndEndsWhenNobodyAsksForItAgain) {
    ::setenv("VARKON_PAUSE_LEASE_MS", "10000", 1);
    const uint16_t port = varkon::testing::freePort();
    Watched w(port);
    TStudyBrowserForm& f = *w.form;
    ASSERT_TRUE(w.Serve(port));
    ::unsetenv("VARKON_PAUSE_LEASE_MS");
    const fs::path socket = w.pf.Server() / zelk::kServerControlName;
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return fs::exists(socket); }, 20s));
    dorrit::testing::PauseHolder stray(socket, w.pf.Root());
    ASSERT_TRUE(stray.Paused(20s));
    const auto pausedAt = std::chrono::steady_clock::now();
    const std::string study = "1.2.826.0.1.3680043.2.1125.96.1";
    ASSERT_TRUE(w.pf.Send(port, w.pf.MakeStudy(study, "ACC96", {{study + ".1", "1", "Axial", "5", 3}}, "Pause^Paula")));
    const fs::path index = w.pf.Database() / study / (study + ".1") / "Image.dir";
    ASSERT_TRUE(viewer::testing::WaitUntil([&] {
        f.tmServerTimer();
        return f.LedIndex == TStudyBrowserForm::kLedObjectsWait &&
               w.Hint().find(": 3 received objects wait until the pause ends") != std::string::npos;
    }, 20s)) << w.Hint();
    EXPECT_EQ(w.Hint().rfind("Filing paused since ", 0), 0u) << w.Hint();
    EXPECT_LT(std::chrono::steady_clock::now() - pausedAt, 10s) << "the pause ended before it was seen";
    EXPECT_FALSE(fs::exists(index)) << "filed while paused";
    EXPECT_EQ(w.LogLinesWith("the store server's filing is paused since "), 1u) << AllLines(w);

    // Nobody asks again: it ends, and the three objects are filed.
    ASSERT_TRUE(viewer::testing::WaitUntil([&] {
        return dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size() == 3;
    }, 40s)) << dorrit::testing::ReadAll(w.pf.Server() / "ServerLog.log");
    EXPECT_NE(dorrit::testing::ReadAll(w.pf.Server() / "ServerLog.log")
                  .find("Filing resumed (nobody asked for it again within 10 s: no regeneration uses it)"),
              std::string::npos);
    ASSERT_TRUE(viewer::testing::WaitUntil([&] {
        f.tmServerTimer();
        return f.LedIndex == 1;
    }, 20s)) << w.Hint();
    EXPECT_EQ(w.Hint(), "");
    EXPECT_EQ(w.LogLinesWith("the waiting objects are filed"), 1u);
}

// A store server that cannot watch its image box for what storescp completes (no inotify instance
// left for the account: here the server runs in a user namespace whose limit of instances is 0,
// where inotify_init1 fails with EMFILE as when other programs have used them all) does not run.
// The light's hint says so with the cause in the person's words, and the process log says it
// once besides each failed start's own line.
TEST(ServerWatch, AServerThatCannotWatchItsBoxIsNamedWithItsCauseInTheLightAndTheProcessLog) {
    if (platform::runProcess({"unshare", "-Ur", "true"}, 10s).exitCode != 0)
        GTEST_SKIP() << "no user namespace can be made here";
    const uint16_t port = varkon::testing::freePort();
    Watched w(port);
    TStudyBrowserForm& f = *w.form;
    // The program the workstation starts runs the server in such a namespace.
    const fs::path program = w.pf.Server() / "ZelkServer";
    fs::rename(program, w.pf.Server() / "ZelkServer.bin");
    dorrit::testing::WriteAll(program, "#!/bin/sh\nexec unshare -Ur sh -c "
                                       "'echo 0 > /proc/sys/user/max_inotify_instances && exec \"$0\" \"$@\"' "
                                       "\"$(dirname \"$0\")/ZelkServer.bin\" \"$@\"\n");
    fs::permissions(program, fs::perms::owner_all);
    const std::string told = "The store server is not running: it cannot watch its image box " +
                             w.pf.Box().string() +
                             " for what it receives (no inotify instance is left for this account (the system's "
                             "limit fs.inotify.max_user_instances), or the server has used up its open files), so "
                             "nothing it received could be filed";
    ASSERT_TRUE(viewer::testing::WaitUntil([&] {
        f.tmServerTimer();
        return f.ServerWatch.FailedStarts() >= 1 && w.Hint().rfind(told, 0) == 0;
    }, 60s)) << w.Hint() << "\n" << AllLines(w);
    EXPECT_EQ(f.LedIndex, 0);
    EXPECT_NE(w.Hint().find("\nNext start in "), std::string::npos) << w.Hint();
    // Said once in the person's words; each failed start names the server's own line.
    viewer::testing::WaitUntil([&] { f.tmServerTimer(); return false; }, 2s);
    EXPECT_EQ(w.LogLinesWith(told), 1u) << AllLines(w);
    EXPECT_GE(w.LogLinesWith("server start failed: ZelkServer: cannot watch the image box "), 1u) << AllLines(w);
    EXPECT_GE(w.LogLinesWith("Too many open files (errno 24)"), 1u) << AllLines(w);
    // Nothing answers on the port (which the workstation keeps for the next start).
    EXPECT_NE(platform::runProcess({"echoscu", "-ta", "2", "127.0.0.1", std::to_string(port)}, 15s).exitCode, 0);
}

namespace {

std::string StationLines(const core::TProcessLogForm& log) {
    std::string all;
    for (const auto& l : log.Lines()) all += l + "\n";
    return all;
}

}  // namespace

// The workstation that started the store server is closed (the server keeps running) and opened
// again, and a second one beside it: each finds the server running and takes a hold of the port
// from it. The one opened first is closed too; the server is killed outright while the other runs
// and another account of the owner's group tries to bind the port every few milliseconds: it
// never can, and what is sent meanwhile is filed by the server the watchdog starts next. While
// no server can serve (the server administration program keeps the watchdog from starting one),
// a sender is turned away at once, and served again once a server runs.
TEST(ServerWatch, EveryWorkstationOfTheFolderHoldsThePortOfARunningServerAndTurnsSendersAwayWhileNoneServes) {
    if (::getuid() != 0) GTEST_SKIP() << "another account needs a change of account";
    const uint16_t port = varkon::testing::freePort();
    Watched w(port);
    const fs::path control = ServeFromFoldersOpenToTheGroup(w, port);
    ASSERT_TRUE(fs::exists(control)) << "the store server's control socket did not come";
    const auto first = w.form->ServerWatch.ServerProcesses();
    ASSERT_EQ(first.size(), 1u);

    w.form->tmServer->stop();
    w.form.reset();
    w.log.reset();
    ASSERT_TRUE(varkon::testing::portAccepts(port));
    auto again = w.OpenWorkstation();
    auto beside = w.OpenWorkstation();
    for (auto* st : {&again, &beside}) {
        st->form->ReadIniConfiguration();
        st->form->StartServer(st->form->ServerSyntaxOption);
        EXPECT_GE(st->form->ServerWatch.HeldPort(), 0) << StationLines(*st->log);
        EXPECT_NE(StationLines(*st->log).find("the workstation holds the store port " + std::to_string(port) +
                                              " beside the running store server (process " +
                                              std::to_string(first[0]) + ")"),
                  std::string::npos)
            << StationLines(*st->log);
    }
    again.form->tmServer->stop();
    again.form.reset();
    again.log.reset();
    // The one beside outlives it; the test's end stops what it runs.
    w.form = std::move(beside.form);
    w.log = std::move(beside.log);
    TStudyBrowserForm& f = *w.form;

    const std::string study = "1.2.826.0.1.3680043.2.1125.52.1";
    const auto objects = w.pf.MakeStudy(study, "ACC2", {{study + ".1", "1", "Axial", "5", 3}});
    {
        PortTaker taker(port, kOwnersGroup);
        ASSERT_EQ(::kill(first[0], SIGKILL), 0);
        ::waitpid(first[0], nullptr, 0);  // started by this process's first workstation
        ASSERT_TRUE(viewer::testing::WaitUntil([&] { return f.ServerWatch.ServerProcesses().empty(); }, 5s));
        auto sent = std::async(std::launch::async, [&] {
            std::vector<std::string> argv{"storescu", "-aet", "SENDER", "-aec", "ZELK", "127.0.0.1", std::to_string(port)};
            for (const auto& o : objects) argv.push_back(o.string());
            return platform::runProcess(argv, std::chrono::seconds(120), {}, {"TCP_NODELAY=1"});
        });
        ASSERT_TRUE(viewer::testing::WaitUntil([&] {
            const auto now = f.ServerWatch.ServerProcesses();
            return now.size() == 1 && now[0] != first[0] && fs::exists(control);
        }, 60s)) << AllLines(w);
        const auto s = sent.get();
        EXPECT_EQ(s.exitCode, 0) << s.out << s.err;
        const fs::path index = w.pf.Database() / study / (study + ".1") / "Image.dir";
        EXPECT_TRUE(viewer::testing::WaitUntil(
            [&] { return dorrit::testing::CrLines(dorrit::testing::ReadAll(index)).size() == 3; }, 20s))
            << dorrit::testing::ReadAll(w.pf.Server() / "ServerLog.log");
        const auto got = taker.Stop();
        EXPECT_GT(got.tries, 100);
        EXPECT_EQ(got.bound, 0) << "the other account took the port";
        EXPECT_EQ(got.accepted, 0);
    }

    // The server administration program runs: the watchdog starts no server meanwhile.
    const fs::path admin = w.pf.Server() / f.ServerAdminName;
    fs::copy_file("/bin/sleep", admin);
    struct Running {
        pid_t pid;
        ~Running() { End(); }
        void End() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    } adminRun{platform::spawnDetached({admin.string(), "120"})};
    ASSERT_GT(adminRun.pid, 0);
    PortTaker taker(port, kOwnersGroup);
    const auto second = f.ServerWatch.ServerProcesses();
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(::kill(second[0], SIGKILL), 0);
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return f.ServerWatch.ServerProcesses().empty(); }, 5s));
    auto echo = [&] {
        return std::async(std::launch::async, [&] {
            const auto t0 = std::chrono::steady_clock::now();
            auto r = platform::runProcess({"echoscu", "-aec", "ZELK", "127.0.0.1", std::to_string(port)}, 60s);
            return std::make_pair(r, std::chrono::steady_clock::now() - t0);
        });
    };
    for (int i = 0; i < 2; ++i) {
        auto refused = echo();
        // The window's event loop answers: it runs while the echo waits.
        viewer::testing::WaitUntil([&] { return refused.wait_for(0s) == std::future_status::ready; }, 30s);
        const auto [r, took] = refused.get();
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE((r.out + r.err).find("Association Rejected"), std::string::npos) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("Transient"), std::string::npos) << r.out << r.err;
        EXPECT_LT(took, 10s) << "the sender was not turned away at once";
    }
    adminRun.End();
    ASSERT_TRUE(viewer::testing::WaitUntil([&] { return f.ServerWatch.ServerProcesses().size() == 1; }, 60s))
        << AllLines(w);
    auto served = echo();
    viewer::testing::WaitUntil([&] { return served.wait_for(0s) == std::future_status::ready; }, 30s);
    const auto [ok, tookOk] = served.get();
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    const auto got = taker.Stop();
    EXPECT_EQ(got.bound, 0) << "the other account took the port";
    EXPECT_EQ(got.accepted, 0);
}
