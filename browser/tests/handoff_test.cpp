// A study handed over by its accession number against an index that holds it: by a second
// start of the program, by the program's own command line at its first start, by a second
// start while the login dialog still shows, and by one while a modal dialog is open. Each gives
// one row, one viewer tab and one viewer window. Two accession numbers on two dcmqrscp nodes are
// each fetched from their own node; a start on the local tab lists the index.
#include "browser/tests/workstation_fixture.h"

#include <atomic>
#include <thread>

#include "browser/login_form.h"

namespace {

const std::string kUid = "1.2.826.0.1.3680043.2.1143.48.21";
const char* const kAccession = "ACC4821";

// The program's per-user folder of its lock and endpoint, one per test.
struct IpcFolder {
    varkon::testing::TempDir dir{"b48ipc"};
    IpcFolder() { ::setenv("VARKON_IPC_DIR", (dir.str() + "/ipc").c_str(), 1); }
    ~IpcFolder() { ::unsetenv("VARKON_IPC_DIR"); }
};

void RegisterStudy(Workstation& w) {
    w.pf.Register(w.pf.MakeStudy(kUid, kAccession, {{kUid + ".1", "1", "hand", "1", 2}}, "Hand^Off"));
}

// This process as the program's first instance: it holds the lock from here on.
void BecomeFirstInstance() {
    char a0[] = "varkon";
    char* argv[] = {a0};
    ASSERT_TRUE(CheckSingleInstance(1, argv));
}

// A second start with "-<accession>": it hands its command line over and ends (gives false);
// done once it has been answered.
std::thread SecondStart(std::atomic<bool>& firstInstance, std::atomic<bool>& done) {
    return std::thread([&firstInstance, &done] {
        std::string a0 = "varkon", a1 = std::string("-") + kAccession;
        char* argv[] = {a0.data(), a1.data()};
        firstInstance = CheckSingleInstance(2, argv);
        done = true;
    });
}

int ViewerWindowsShown() {
    int n = 0;
    for (QWidget* t : QApplication::topLevelWidgets()) n += t->isVisible() && t->objectName() == "ViewerForm";
    return n;
}

// This process as the running program with the study in its index, and a started window.
struct RunningWithStudy {
    IpcFolder ipc;
    Workstation w{std::vector<std::vector<fs::path>>{}};
    bool Start() {
        RegisterStudy(w);
        if (!w.Start()) return false;
        BecomeFirstInstance();
        return true;
    }
};

// How many lines of the process log hold what.
int Logged(Workstation& w, const std::string& what) {
    int n = 0;
    for (const auto& l : w.log->Lines()) n += l.find(what) != std::string::npos;
    return n;
}

// What the person sees once the hand-off was carried out.
void ExpectOpenedOnce(Workstation& w) {
    ASSERT_TRUE(WaitUntil([&] { return w.form->ViewerForm->isVisible(); }, 60s)) << "the viewer did not open";
    // A second open would follow right away.
    QTest::qWait(500);
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    EXPECT_EQ(w.C().StudyList[0].StudyInstanceUID, kUid);
    EXPECT_EQ(w.form->PControl->currentWidget(), w.form->IBTab);
    EXPECT_EQ(w.form->ViewerHost()->ViewerTabs().size(), 1u);
    EXPECT_EQ(w.form->ViewerForm->TabControl1->TabCount(), 1);
    EXPECT_EQ(ViewerWindowsShown(), 1);
    EXPECT_TRUE(WaitUntil([&] { return !w.form->ViewerForm->dView(1)->DCMfilename().isEmpty(); }, 15s));
}

}  // namespace

TEST(HandOff, SecondStartOpensTheLocalStudyOnce) {
    RunningWithStudy run;
    ASSERT_TRUE(run.Start());
    Workstation& w = run.w;
    std::atomic<bool> first{true}, done{false};
    std::thread second = SecondStart(first, done);
    ExpectOpenedOnce(w);
    // The second start waits until the running program has taken its text, then ends.
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 10s));
    second.join();
    EXPECT_FALSE(first);
}

TEST(HandOff, OwnCommandLineAtTheFirstStartOpensOnce) {
    IpcFolder ipc;
    Workstation w({});
    RegisterStudy(w);
    w.form->Parameters = {std::string("-") + kAccession};
    ASSERT_TRUE(w.Start());
    ExpectOpenedOnce(w);
}

// A second start while the login dialog shows: the text is kept, and carried out once the user
// has logged in and the window has read its settings, node list and index.
TEST(HandOff, ArrivingDuringTheLoginIsKeptUntilTheWindowIsReady) {
    IpcFolder ipc;
    Workstation w({});
    RegisterStudy(w);
    Spit(w.pf.Root() / "Login.INI", "[SETTINGS]\r\nLoginRequired=1\r\nUserPath=" + (w.pf.Root() / "Users").string() +
                                        "/\r\n");
    BecomeFirstInstance();
    std::atomic<bool> first{true}, done{false};
    bool loggedIn = false;
    std::thread second;
    QTimer login;
    QObject::connect(&login, &QTimer::timeout, [&] {
        TLoginForm* d = w.form->LoginForm;
        if (!d || !d->isVisible() || loggedIn) return;
        if (!second.joinable()) {
            second = SecondStart(first, done);
        } else if (done) {
            // The hand-off was answered while the dialog still shows; now the user logs in.
            loggedIn = true;
            d->edPassword->clear();
            QTest::mouseClick(d->btEnter, Qt::LeftButton);
        }
    });
    login.start(20);
    ASSERT_TRUE(w.Start());
    login.stop();
    if (second.joinable()) second.join();
    EXPECT_TRUE(loggedIn);
    EXPECT_FALSE(first);
    ExpectOpenedOnce(w);
    EXPECT_EQ(w.form->CurrentUser, "Default");
}

// A second start while the DICOM settings dialog is open: the viewer does not come up over the
// modal dialog (where it would take no clicks); once the person closes the dialog with Escape,
// the study opens in one viewer window and the dialog is gone.
TEST(HandOff, ArrivingWhileADialogIsOpenWaitsUntilItIsClosed) {
    RunningWithStudy run;
    ASSERT_TRUE(run.Start());
    Workstation& w = run.w;
    std::atomic<bool> first{true}, done{false};
    std::thread second;
    bool answered = false, viewerOverDialog = true;
    ModalScript script;
    script.Then("DicomSettingsForm", [&](QWidget* dialog) {
        second = SecondStart(first, done);
        answered = WaitUntil([&] { return done.load(); }, 10s);
        QTest::qWait(1500);  // time enough for a viewer to come up
        viewerOverDialog = w.form->ViewerForm->isVisible() || ViewerWindowsShown() > 0;
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    QTest::mouseClick(w.form->BitBtn6, Qt::LeftButton);  // returns when the dialog has closed
    EXPECT_TRUE(script.Done());
    if (second.joinable()) second.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(first);
    EXPECT_FALSE(viewerOverDialog);
    EXPECT_FALSE(w.form->DicomSettingsForm->isVisible());
    ExpectOpenedOnce(w);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Logged(w, "command text kept until the open dialog is closed"), 1);
}

// "-ACCA6 -ACCB1" with one study on PACSA and the other on PACSB (two dcmqrscp archives under the
// same AE title, told apart only by their ports): both studies are fetched, each from the node
// whose answer listed it, and the viewer shows both.
TEST(HandOff, TwoAccessionNumbersOnTwoNodesAreEachFetchedFromTheirNode) {
    IpcFolder ipc;
    Workstation w({});
    const std::string uidA = "1.2.826.0.1.3680043.2.1143.66.1", uidB = "1.2.826.0.1.3680043.2.1143.66.2";
    const auto filesA = w.pf.MakeStudy(uidA, "ACCA6", {{uidA + ".1", "1", "a", "1", 2}}, "Node^Anna");
    const auto filesB = w.pf.MakeStudy(uidB, "ACCB1", {{uidB + ".1", "1", "b", "1", 3}}, "Node^Bert");
    TQrArchive pacsA(w.server->port(), filesA, true), pacsB(w.server->port(), filesB, true);
    ASSERT_TRUE(pacsA.ok() && pacsB.ok());
    w.WriteNodes({{"PACSA", "QRSCP", pacsA.port()}, {"PACSB", "QRSCP", pacsB.port()}});
    Spit(w.pf.Root() / "Varkon.INI", "[CustomSettings]\r\nLastQueryTab=0\r\nArchiveIndexes=0\\1\\\r\n");
    w.form->Parameters = {"-ACCA6", "-ACCB1"};
    ASSERT_TRUE(w.Start());
    ASSERT_EQ(w.form->CheckListBox1->count(), 2);
    ASSERT_TRUE(WaitUntil([&] { return w.form->ViewerForm->isVisible(); }, 90s)) << "the viewer did not open";
    EXPECT_TRUE(w.ArrivesInIndex(uidA));
    EXPECT_TRUE(w.ArrivesInIndex(uidB));
    EXPECT_EQ(Logged(w, "Find request without result"), 0);
    EXPECT_EQ(Logged(w, "Task processed with errors"), 0);
    // Each archive was asked to move, and each only for its own study: the other's UID never
    // reached it.
    for (auto [peer, own, other] : {std::tuple{&pacsA, uidA, uidB}, std::tuple{&pacsB, uidB, uidA}}) {
        const std::string out = peer->output();
        EXPECT_NE(out.find("Received Move SCP"), std::string::npos) << out;
        EXPECT_EQ(out.find(other), std::string::npos) << out;
    }
    EXPECT_EQ(w.form->ViewerForm->TabControl1->TabCount(), 2);
    EXPECT_TRUE(WaitUntil([&] { return !w.form->ViewerForm->dView(1)->DCMfilename().isEmpty(); }, 15s));
}

// One study held by both nodes: the hand-off lists it twice, fetches it from one node only and
// opens it in one tab.
TEST(HandOff, AStudyOnTwoNodesIsFetchedOnceAndOpenedOnce) {
    IpcFolder ipc;
    Workstation w({});
    const std::string uid = "1.2.826.0.1.3680043.2.1143.74.3.1";
    const auto files = w.pf.MakeStudy(uid, "ACCBOTH", {{uid + ".1", "1", "both", "1", 2}}, "Two^Nodes");
    TQrArchive pacsA(w.server->port(), files, true), pacsB(w.server->port(), files, true);
    ASSERT_TRUE(pacsA.ok() && pacsB.ok());
    w.WriteNodes({{"PACSA", "QRSCP", pacsA.port()}, {"PACSB", "QRSCP", pacsB.port()}});
    Spit(w.pf.Root() / "Varkon.INI", "[CustomSettings]\r\nLastQueryTab=0\r\nArchiveIndexes=0\\1\\\r\n");
    w.form->Parameters = {"-ACCBOTH"};
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitUntil([&] { return w.form->ViewerForm->isVisible(); }, 90s)) << "the viewer did not open";
    EXPECT_TRUE(w.ArrivesInIndex(uid));
    QTest::qWait(500);
    ASSERT_EQ(w.C().Model->rowCount(), 2) << "both nodes list the study";
    const int moves = int(pacsA.output().find("Received Move SCP") != std::string::npos) +
                      int(pacsB.output().find("Received Move SCP") != std::string::npos);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(w.form->ViewerHost()->ViewerTabs().size(), 1u);
    EXPECT_EQ(w.form->ViewerForm->TabControl1->TabCount(), 1);
}

// A start whose saved tab is the local one: the index is open before the tab lists it, so the
// count shows the studies it holds (English texts from the shipped language file).
TEST(StartOnTheLocalTab, ListsTheIndexAndCountsItsStudies) {
    Workstation w({});
    for (const char* n : {"1", "2"}) {
        const std::string uid = std::string("1.2.826.0.1.3680043.2.1143.66.1") + n;
        w.pf.Register(w.pf.MakeStudy(uid, std::string("LOC") + n, {{uid + ".1", "1", "l", "1", 1}}, "Local^Two"));
    }
    Spit(w.pf.Root() / "custom.ini", Slurp(VARKON_SOURCE_DIR "/Lang/EN.ini"));
    Spit(w.pf.Root() / "Varkon.INI", "[CustomSettings]\r\nLastQueryTab=1\r\n");
    // While the splash shows, the index is not searched yet: the count says nothing.
    std::set<std::string> duringSplash;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (w.form->VarkonLogoForm && w.form->VarkonLogoForm->isVisible())
            duringSplash.insert(w.form->Label11->text().toStdString());
    });
    watch.start(5);
    ASSERT_TRUE(w.Start());
    watch.stop();
    EXPECT_EQ(duringSplash, std::set<std::string>{""});
    EXPECT_EQ(w.form->PControl->currentWidget(), w.form->IBTab);
    EXPECT_TRUE(WaitUntil([&] { return w.form->Label11->text() == "2 studies found"; }, 10s))
        << w.form->Label11->text().toStdString();
    EXPECT_EQ(w.C().Model->rowCount(), 2);
}
