// A study handed over by its accession number against an index that holds it: by a second
// start of the program, by the program's own command line at its first start, and by a second
// start while the login dialog still shows. Each gives one row, one viewer tab and one viewer
// window.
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
    IpcFolder ipc;
    Workstation w({});
    RegisterStudy(w);
    ASSERT_TRUE(w.Start());
    BecomeFirstInstance();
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
