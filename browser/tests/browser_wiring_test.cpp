// The main window's start and end around its dialogs, offscreen: the login at the first show and
// the store-back at shutdown, the disc viewer's cache folders, medium listing and report pages,
// the viewer's edge panels through the application's event filter, and the single-instance
// hand-over to the running program (in this process and from a second real program).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>

#include <iostream>
#include <thread>

#include "browser/forms/lite_mode.h"
#include "browser/forms/settings_forms.h"
#include "browser/forms/viewer_host.h"
#include "browser/login_form.h"
#include "browser/open/study_opener.h"
#include "browser/search/search_controller.h"
#include "browser_session.h"
#include "core/ciphers/password_hash.h"
#include "core/helpers/dialog_hooks.h"
#include "core/localdb/pacs_database.h"
#include "platform/ini.h"
// The viewer window's header needs the view control declared first.
#include "view/control/tdview.h"
#include "viewer/viewer_form.h"

using namespace varkon;
using namespace varkon::browser;
using namespace browser_session;

namespace {

const char* const kPydicom = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

// Answers the login dialog once it is up: types the password and presses a button.
void AnswerLogin(TStudyBrowserForm& f, const QString& password, bool close) {
    Poll([&f, password, close] {
        if (!f.LoginForm || !f.LoginForm->isVisible()) return false;
        f.LoginForm->edPassword->setText(password);
        (close ? f.LoginForm->CloseBtn : f.LoginForm->btEnter)->click();
        return true;
    });
}

std::string IniValue(const fs::path& file, const char* section, const char* key) {
    return platform::IniFile(file.string()).readString(section, key);
}

}  // namespace

TEST(LoginAtFirstShow, DefaultUserLogsInAndTheShutdownStoresTheSetBack) {
    ProgramFolder pf;
    Spit(pf.dir / "Login.INI", "[SETTINGS]\r\nLoginRequired=1\r\nUserPath=" + pf.path() + "Users/\r\n");
    std::vector<std::string> notices;
    core::SetInformationHook([&](const std::string& t) { notices.push_back(t); });
    Session run(pf.path());
    ASSERT_TRUE(run.Start([&] {
        // A wrong password first: the dialog stays; then the empty one of "Default".
        auto step = std::make_shared<int>(0);
        Poll([&run, step] {
            TLoginForm* d = run.form->LoginForm;
            if (!d || !d->isVisible()) return false;
            d->edPassword->setText(*step == 0 ? "wrong" : "");
            d->btEnter->click();
            return ++*step == 2;
        });
    }));
    TStudyBrowserForm& f = *run.form;
    EXPECT_EQ(notices, std::vector<std::string>{"Password incorrect!"});
    EXPECT_EQ(f.CurrentUser, "Default");
    EXPECT_TRUE(core::IsPasswordHash(f.CurrentPasswordHash));
    // The user's name travels in the study records of the inter-process events.
    EXPECT_EQ(f.ViewerHost()->UserName(), "Default");
    EXPECT_TRUE(f.SettingsRead);
    EXPECT_EQ(f.StoreAET, "TESTAET");
    // A setting changed during the run goes back into the user's copy.
    f.StatusBox->setCurrentIndex(2);
    run.Close();
    core::SetInformationHook(nullptr);
    const fs::path user = pf.dir / "Users/Default";
    EXPECT_EQ(IniValue(user / "Varkon.INI", "CustomSettings", "StatusFilterIndex"), "2");
    EXPECT_TRUE(core::IsPasswordHash(IniValue(user / "Varkon.INI", "CustomSettings", "LoginPwd")));
    EXPECT_EQ(IniValue(pf.dir / "Login.INI", "SETTINGS", "LastUserLoggedIn"), "Default");
    // The set's files are found however the program folder spells them.
    EXPECT_EQ(Slurp(user / "DICOM.TXT"), Slurp(pf.dir / "DICOM.txt"));
}

// The user's set replaces the program folder's before the settings and the node list are read.
TEST(LoginAtFirstShow, TheUsersSetIsWhatTheWindowReads) {
    ProgramFolder pf;
    const fs::path anna = pf.dir / "Users/Anna";
    Spit(pf.dir / "Login.INI", "[SETTINGS]\r\nLoginRequired=1\r\nUserPath=" + pf.path() +
                                   "Users/\r\nLastUserLoggedIn=Anna\r\n");
    Spit(anna / "Varkon.INI", "[CustomSettings]\r\nStatusFilterIndex=3\r\nLoginPwd=" +
                                  core::HashPassword("pw", 1000) + "\r\n");
    Spit(anna / "DICOM.TXT", "|\r\n4|5\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n1|1|ANNASPACS\r\n2|1|A\r\n"
                             "3|1|127.0.0.1\r\n4|1|104\r\n\r\n");
    // A stray program in the user's folder stays there.
    Spit(anna / "tool.so", "ELF");
    Session run(pf.path());
    ASSERT_TRUE(run.Start([&] { AnswerLogin(*run.form, "pw", false); }));
    TStudyBrowserForm& f = *run.form;
    EXPECT_EQ(f.CurrentUser, "Anna");
    EXPECT_EQ(f.StatusBox->currentIndex(), 3);
    ASSERT_EQ(f.CheckListBox1->count(), 1);
    EXPECT_EQ(f.CheckListBox1->item(0)->text(), "ANNASPACS");
    EXPECT_FALSE(fs::exists(pf.dir / "tool.so"));
    run.Close();
}

TEST(LoginAtFirstShow, CloseEndsTheProgramWithoutSplashServerOrSettings) {
    ProgramFolder pf;
    Spit(pf.dir / "Login.INI", "[SETTINGS]\r\nLoginRequired=1\r\nUserPath=" + pf.path() + "Users/\r\n");
    // A server program that would leave a mark when started.
    Script(pf.dir / "Varkon-Server/ZelkServer", "touch '" + (pf.dir / "server-started").string() + "'\n");
    Session run(pf.path());
    ASSERT_TRUE(run.Start([&] { AnswerLogin(*run.form, "", true); }));
    EXPECT_TRUE(WaitUntil([&] { return !run.form->isVisible(); }, 5000));
    QApplication::processEvents();
    EXPECT_FALSE(run.form->SettingsRead);
    EXPECT_TRUE(run.form->CurrentUser.empty() || run.form->CurrentUser == "Default");
    EXPECT_NE(run.form->VarkonLogoForm, nullptr);  // the splash never ran
    run.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(pf.dir / "server-started"));
    EXPECT_FALSE(fs::exists(pf.dir / "varkon.INI"));
}

TEST(DiscViewer, CacheFoldersOrDirectReadingAndTheMediumListingWithReportPages) {
    for (const bool cache : {true, false}) {
        ProgramFolder pf;
        varkon::testing::TempDir temp("litetemp");
        const std::string oldTemp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", temp.str().c_str(), 1);
        Spit(pf.dir / "varkon-lite.INI",
             std::string("[CustomSettings]\r\nLiteViewerCacheOnHarddisc=") + (cache ? "1" : "0") + "\r\n");
        Session run(pf.path(), "varkon-lite");
        QObject* sender = nullptr;
        ASSERT_TRUE(run.Start([&] {
            // The medium import lists the disc: one structured report and one image.
            run.form->ImportMedium = [&](QObject* s) {
                sender = s;
                core::TarrStudyInfo& list = run.form->SearchController->StudyList;
                list.assign(2, core::TStudyInfo{});
                list[0].StudyInstanceUID = "1.2.3";
                list[0].Series.resize(2);
                list[0].Series[0].Images.resize(1);
                list[0].Series[0].Images[0].SOPClassUID = "1.2.840.10008.5.1.4.1.1.88.33";
                list[0].Series[0].Images[0].FileName = std::string(kPydicom) + "test-SR.dcm";
                list[0].Series[1].Images.resize(1);
                list[0].Series[1].Images[0].SOPClassUID = "1.2.840.10008.5.1.4.1.1.2";
                list[0].Series[1].Images[0].FileName = std::string(kPydicom) + "CT_small.dcm";
            };
        }));
        TStudyBrowserForm& f = *run.form;
        EXPECT_EQ(sender, &f);
        TLocaleSettingsForm& l = *f.LocaleSettingsForm;
        EXPECT_FALSE(l.CDAccessRadioGroup->isHidden());
        EXPECT_TRUE(l.Label12->isHidden());
        if (cache) {
            EXPECT_EQ(f.DatabaseFolder, temp.str() + "/" + kLiteDatabaseName);
            EXPECT_EQ(f.ImageBoxFolder, temp.str() + "/" + kLiteImageBoxName);
            EXPECT_TRUE(fs::is_directory(f.ImageBoxFolder));
            EXPECT_EQ(l.Edit4->text().toStdString(), f.ImageBoxFolder);
            EXPECT_EQ(l.Edit1->text().toStdString(), temp.str() + "/");
            EXPECT_TRUE(l.RetrieveAndShow->isChecked());
        } else {
            EXPECT_EQ(f.DatabaseFolder, "direct");
        }
        // The report's page; the image gets none.
        ASSERT_EQ(f.ReportMap.size(), 1u);
        EXPECT_EQ(f.ReportMap[0].rfind("1.2.3\\", 0), 0u) << f.ReportMap[0];
        const std::string page = f.ReportMap[0].substr(6);
        EXPECT_EQ(fs::path(page).parent_path().string() + "/", temp.str() + "/");
        EXPECT_NE(Slurp(page).find("<html"), std::string::npos);
        run.Close();
        // The cache goes with the program.
        EXPECT_FALSE(fs::exists(temp.path() / kLiteImageBoxName));
        EXPECT_FALSE(fs::exists(temp.path() / kLiteDatabaseName));
        if (oldTemp.empty()) ::unsetenv("TMPDIR");
        else ::setenv("TMPDIR", oldTemp.c_str(), 1);
    }
}

TEST(DiscViewer, ReportPagesPassOverBrokenReports) {
    varkon::testing::TempDir temp("srpages");
    const std::string broken = temp.str() + "/broken.dcm";
    Spit(broken, Slurp(std::string(kPydicom) + "test-SR.dcm").substr(0, 400));
    core::TarrStudyInfo list(2);
    list[0].StudyInstanceUID = "1.2.9";
    list[0].Series.resize(1);
    list[0].Series[0].Images.resize(2);
    list[0].Series[0].Images[0].SOPClassUID = "1.2.840.10008.5.1.4.1.1.88.22";
    list[0].Series[0].Images[0].FileName = broken;
    list[0].Series[0].Images[1].SOPClassUID = "1.2.840.10008.5.1.4.1.1.88.11";
    list[0].Series[0].Images[1].FileName = temp.str() + "/missing.dcm";
    std::vector<std::string> map{"KEPT\\x.htm"};
    AddStructuredReportPages(list, temp.str() + "/", temp.str() + "/", map);
    EXPECT_EQ(map, std::vector<std::string>{"KEPT\\x.htm"});
}

// The cache radios act at once: "Cache images on harddisc" points the folders and the index at
// the temporary cache, so a disc study opened then is registered there; "No caching" reads the
// next one from the disc and registers nothing; back to the cache, what it holds is still there.
TEST(DiscViewer, CacheRadiosSwitchBetweenTheCacheAndTheDisc) {
    ProgramFolder pf;
    varkon::testing::TempDir temp("litetemp"), disc("litedisc");
    const std::string oldTemp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", temp.str().c_str(), 1);
    for (const char* f : {"CT_small.dcm", "MR_small.dcm"}) fs::copy_file(std::string(kPydicom) + f, disc.path() / f);
    Spit(pf.dir / "varkon-lite.INI", "[CustomSettings]\r\nLiteViewerCacheOnHarddisc=0\r\n");
    Session run(pf.path(), "varkon-lite");
    ASSERT_TRUE(run.Start([&] { run.form->ImportMedium = [](QObject*) {}; }));
    TStudyBrowserForm& f = *run.form;
    TLocaleSettingsForm& l = *f.LocaleSettingsForm;
    int shown = 0;
    f.Opener->ShowViewerModal = [&] { ++shown; };
    // A disc study of one file, checked, as the medium listing gives it.
    auto open = [&](const char* file) {
        core::TarrStudyInfo& list = f.SearchController->StudyList;
        list.assign(2, core::TStudyInfo{});
        list[0].StudyInstanceUID = std::string("9.9.") + file[0];
        list[0].Source = "Filesystem";
        list[0].Selection = core::kSelectStudy;
        list[0].Series.resize(1);
        list[0].Series[0].Selected = true;
        list[0].Series[0].Images.resize(1);
        list[0].Series[0].Images[0].FileName = (disc.path() / file).string();
        f.Opener->BitBtn1Click();
    };
    auto cached = [&] {
        core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles(temp.str() + "/" + kLiteDatabaseName);
        std::vector<std::string> uids;
        db.GetAllSUIDSInDB(uids);
        return uids.size();
    };
    EXPECT_EQ(f.DatabaseFolder, "direct");

    l.CDAccessType1->click();
    EXPECT_TRUE(f.Settings.LiteViewerCacheOnHarddisc);
    EXPECT_EQ(f.DatabaseFolder, temp.str() + "/" + kLiteDatabaseName);
    EXPECT_EQ(f.ImageBoxFolder, temp.str() + "/" + kLiteImageBoxName);
    EXPECT_EQ(l.Edit4->text().toStdString(), f.ImageBoxFolder);
    EXPECT_TRUE(l.RetrieveAndShow->isChecked());
    ASSERT_NE(f.BrowserDatabase(), nullptr);
    EXPECT_EQ(f.BrowserDatabase()->DatabaseRoot, f.DatabaseFolder);
    open("CT_small.dcm");
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(cached(), 1u);

    l.CDAccessType2->click();
    EXPECT_FALSE(f.Settings.LiteViewerCacheOnHarddisc);
    EXPECT_EQ(f.DatabaseFolder, "direct");
    open("MR_small.dcm");
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(cached(), 1u);  // read from the disc, not registered
    EXPECT_TRUE(fs::exists(disc.path() / "MR_small.dcm"));

    l.CDAccessType1->click();
    EXPECT_EQ(f.DatabaseFolder, temp.str() + "/" + kLiteDatabaseName);
    EXPECT_EQ(cached(), 1u);
    run.Close();
    if (oldTemp.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", oldTemp.c_str(), 1);
}

// The viewer's bottom menu and left panel follow the mouse near the window's edges.
TEST(ViewerEdgePanels, FollowTheMouseThroughTheApplicationFilter) {
    ProgramFolder pf;
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    viewer::TViewerForm& v = *f.ViewerForm;
    qApp->installEventFilter(&f);
    v.setGeometry(100, 100, 1000, 700);
    v.show();
    ASSERT_TRUE(WaitUntil([&] { return v.isVisible(); }));
    QApplication::processEvents();
    auto& vs = f.ViewerHost()->Settings();
    vs.FixedBottomToolBar = false;
    vs.FixedSideBar = false;
    const QRect g = v.frameGeometry();
    const int strip = v.SeriesScrollBox->height();
    auto moveTo = [&](int x, int y) {
        QCursor::setPos(g.left() + x, g.top() + y);
        QMouseEvent e(QEvent::MouseMove, QPointF(10, 10), QPointF(g.left() + x, g.top() + y), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&v, &e);
    };
    struct Step {
        int x, y;
        bool menu, left;
    };
    v.HideMenuePanel();
    v.LeftPanel->hide();
    const int h = g.height(), mh = v.MenuePanel->height();
    for (const auto& s : std::vector<Step>{{500, h / 2, false, false},
                                           {500, h - 30, true, false},         // bottom edge: the menu
                                           {500, h - mh - 5, true, false},     // still over the menu
                                           {500, h - mh - 20, false, false},   // above it: hidden
                                           {10, strip + 120, false, true},     // left edge: the panel
                                           {60, strip + 120, false, true},     // still near
                                           {120, strip + 120, false, false},   // away: hidden
                                           {10, strip + 40, false, false}}) {  // beside the strip: nothing
        moveTo(s.x, s.y);
        EXPECT_EQ(v.MenuePanel->isVisible(), s.menu) << s.x << "," << s.y;
        EXPECT_EQ(v.LeftPanel->isVisible(), s.left) << s.x << "," << s.y;
    }
    // Fixed bars stay.
    vs.FixedBottomToolBar = true;
    vs.FixedSideBar = true;
    moveTo(500, h - 30);
    moveTo(10, strip + 120);
    moveTo(500, h / 2);
    moveTo(200, strip + 120);
    EXPECT_TRUE(v.MenuePanel->isVisible());
    EXPECT_TRUE(v.LeftPanel->isVisible());
    if (std::getenv("VARKON_SHOT_DIR")) {
        const QImage shot = v.grab().toImage();
        shot.save(QString(std::getenv("VARKON_SHOT_DIR")) + "/viewer_edge_panels.png");
    }
    qApp->removeEventFilter(&f);
    v.Closing = true;
    v.close();
    run.Close();
}

namespace {
// The real program started beside this process's first instance: a runtime folder of its own, the
// socket folder the first instance's.
QProcessEnvironment SecondStartEnvironment(const ProgramFolder& pf) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    fs::create_directories(pf.dir / "run");
    fs::permissions(pf.dir / "run", fs::perms::owner_all);
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(pf.dir.str() + "/run"));
    env.insert("VARKON_IPC_DIR", QString::fromStdString(pf.dir.str() + "/ipc"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}
}  // namespace

// A second start hands its command line to the running program and ends.
TEST(SingleInstance, SecondStartHandsItsParametersOverAndEnds) {
    ProgramFolder pf;
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    std::vector<std::string> searched;
    f.RunSearch = [&] { searched.push_back(f.Edit4->text().toStdString()); };
    f.showMinimized();
    QApplication::processEvents();
    // This process is the first instance; the lock is held from here on.
    char a0[] = "varkon", a1[] = "-A1", a2[] = "-A2";
    char* argv[] = {a0, a1, a2};
    ASSERT_TRUE(CheckSingleInstance(3, argv));
    // The same check again is a second start: it waits for the first to take the text, so it
    // runs beside the window's event loop.
    bool first = true;
    std::thread second([&] { first = CheckSingleInstance(3, argv); });
    ASSERT_TRUE(WaitUntil([&] { return searched.size() >= 2; }));
    second.join();
    EXPECT_FALSE(first);
    EXPECT_FALSE(f.isMinimized());
    EXPECT_EQ(searched[0], "A1");
    EXPECT_EQ(searched[1], "A2");
    EXPECT_GE(run.Count("command text received: -A1 -A2"), 1);

    // The real program as a second start: no window, exit code 0, and the text arrives.
    searched.clear();
    QProcess p;
    p.setProcessEnvironment(SecondStartEnvironment(pf));
    p.start(VARKON_PROGRAM, {"-A7"});
    ASSERT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    ASSERT_TRUE(WaitUntil([&] { return !searched.empty(); }));
    EXPECT_EQ(searched[0], "A7");
    run.Close();
}

// A second start (the real program) while the first has taken its lock but has no windows yet,
// for longer than a run that is ending is waited for: it neither starts beside it nor says that
// the last run is ending; it waits, and once the first answers it hands its command line over and
// ends without a word.
TEST(SingleInstance, SecondStartWhileTheFirstStillStartsHandsOverOnceItAnswers) {
    ProgramFolder pf;
    Session run(pf.path());
    char a0[] = "varkon";
    char* argv[] = {a0};
    ASSERT_TRUE(CheckSingleInstance(1, argv));  // the first start's lock, taken before its windows
    QProcess p;
    p.setProcessEnvironment(SecondStartEnvironment(pf));
    p.start(VARKON_PROGRAM, {"-S9"});
    ASSERT_TRUE(p.waitForStarted(10000));
    struct Ends {
        QProcess& p;
        ~Ends() {
            if (p.state() != QProcess::NotRunning) p.kill();
            p.waitForFinished(10000);
        }
    } ends{p};
    // Twenty seconds without an answer: the second start still waits.
    EXPECT_FALSE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000))
        << "the second start ended while the first was starting: " << p.readAllStandardError().toStdString();
    // The first one's windows come.
    std::vector<std::string> searched;
    ASSERT_TRUE(run.Start([&] { run.form->RunSearch = [&] { searched.push_back(run.form->Edit4->text().toStdString()); }; }));
    ASSERT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000)) << "the second start did not hand over";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    ASSERT_TRUE(WaitUntil([&] { return !searched.empty(); }));
    EXPECT_EQ(searched[0], "S9");
    run.Close();
}

// Under a real X server (xvfb-run): the viewer's bottom menu and left panel come onto the screen
// when the pointer reaches the window's lower left corner. Checked at pixels of the screen.
TEST(ViewerEdgePanels, ScreenshotUnderX) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    ProgramFolder pf;
    Session run(pf.path());
    ASSERT_TRUE(run.Start());
    TStudyBrowserForm& f = *run.form;
    viewer::TViewerForm& v = *f.ViewerForm;
    qApp->installEventFilter(&f);
    v.setGeometry(0, 0, 1000, 700);
    v.show();
    v.raise();
    ASSERT_TRUE(WaitUntil([&] { return v.isVisible(); }));
    WaitUntil([] { return false; }, 500);
    v.HideMenuePanel();
    v.LeftPanel->hide();
    WaitUntil([] { return false; }, 300);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage before = screen->grabWindow(0).toImage();
    const QRect g = v.frameGeometry();
    const QPoint corner(g.left() + 10, g.bottom() - 30);
    QCursor::setPos(corner);
    QMouseEvent e(QEvent::MouseMove, QPointF(10, 10), QPointF(corner), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&v, &e);
    ASSERT_TRUE(WaitUntil([&] { return v.MenuePanel->isVisible() && v.LeftPanel->isVisible(); }));
    WaitUntil([] { return false; }, 500);
    const QImage after = screen->grabWindow(0).toImage();
    before.save(QString(VARKON_BINARY_DIR) + "/browser_edge_panels_before.png");
    after.save(QString(VARKON_BINARY_DIR) + "/browser_edge_panels_after.png");
    // The close button of the menu and the mode bar of the left panel, in screen pixels.
    // Beside the button's "X", and inside the view area's blue frame.
    const QPoint close = v.CloseBtn->mapToGlobal(v.CloseBtn->rect().center() + QPoint(0, 15));
    const QRect bar = QRect(v.LeftBar->mapToGlobal(QPoint(0, 0)), v.LeftBar->size()).adjusted(4, 2, -4, -2);
    auto dark = [](QRgb c) { return qRed(c) < 16 && qGreen(c) < 16 && qBlue(c) < 16; };
    auto lit = [&](const QImage& img, const QRect& r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2) n += !dark(img.pixel(x, y));
        return n;
    };
    EXPECT_TRUE(dark(before.pixel(close))) << std::hex << before.pixel(close);
    EXPECT_FALSE(dark(after.pixel(close))) << std::hex << after.pixel(close);
    EXPECT_EQ(lit(before, bar), 0);
    EXPECT_GT(lit(after, bar), 50);
    // The middle of the picture area stays as it was.
    const QPoint middle(g.left() + 500, g.top() + 350);
    EXPECT_EQ(before.pixel(middle), after.pixel(middle));
    qApp->removeEventFilter(&f);
    v.Closing = true;
    v.close();
    run.Close();
}
