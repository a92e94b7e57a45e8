// The workstation on a desktop with a window manager: an X server of the test's own with openbox
// on it (VARKON_DESKTOP_SCREEN, 1024x768 unless told), which frames every window with a title
// bar and borders. The first start's main window lies with its frame inside the screen; five
// studies opened one after another by double clicks (the viewer's close button raising the
// browser between them) and five handed over by second starts leave the viewer's whole frame on
// the screen each time, at the same place. Pictures of the screen are kept in the build folder.
#include "platform/testing/desktop_display.h"

#include <cstdio>
#include <memory>

namespace {

// The screen the run is for; the runs are registered with it (the discovered tests without
// one skip: they would only repeat a registered run).
std::pair<int, int> ScreenSize() {
    int w = 0, h = 0;
    if (const char* s = std::getenv("VARKON_DESKTOP_SCREEN")) std::sscanf(s, "%dx%d", &w, &h);
    return {w, h};
}

// Before the application object: this process's display is the desktop's.
const std::unique_ptr<varkon::testing::DesktopDisplay> kDesktop = [] {
    const auto [w, h] = ScreenSize();
    return w > 0 && h > 0 ? std::make_unique<varkon::testing::DesktopDisplay>(w, h) : nullptr;
}();

#define NEEDS_DESKTOP()                                                   \
    if (!kDesktop) GTEST_SKIP() << "runs with VARKON_DESKTOP_SCREEN set"; \
    ASSERT_TRUE(kDesktop->ok()) << kDesktop->why()

}  // namespace

#include "browser/tests/workstation_fixture.h"

#include <atomic>
#include <thread>

namespace {

using namespace b32test;

std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// The window once the window manager has framed it and it has stopped moving.
QRect SettledFrame(QWidget& w) {
    WaitUntil([&] { return w.isVisible() && w.frameGeometry() != w.geometry(); }, 10s);
    QRect last;
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(100);
        const QRect now = w.frameGeometry();
        if (now == last) break;
        last = now;
    }
    return last;
}

void KeepScreen(const std::string& name) {
    const auto [w, h] = ScreenSize();
    const QString file = QString("%1/desktop_%2_%3x%4.png").arg(VARKON_BINARY_DIR).arg(QString::fromStdString(name)).arg(w).arg(h);
    QGuiApplication::primaryScreen()->grabWindow(0).save(file);
}

// The framed window's title bar (the window manager's, above the client area) shows on the
// screen: its pixels are painted, not the screen's black.
bool TitleBarPainted(QWidget& w) {
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRect f = w.frameGeometry(), g = w.geometry();
    if (g.top() - f.top() < 4) return false;
    int lit = 0;
    for (int x = f.left() + 10; x < f.right() - 10; x += 7) {
        const QRgb c = screen.pixel(x, f.top() + (g.top() - f.top()) / 2);
        lit += qRed(c) + qGreen(c) + qBlue(c) > 60;
    }
    return lit > (f.width() - 20) / 7 / 2;
}

struct IpcFolder {
    varkon::testing::TempDir dir{"desktopipc"};
    IpcFolder() { ::setenv("VARKON_IPC_DIR", (dir.str() + "/ipc").c_str(), 1); }
    ~IpcFolder() { ::unsetenv("VARKON_IPC_DIR"); }
};

}  // namespace

TEST(Desktop, FirstStartFrameLiesInsideTheScreen) {
    NEEDS_DESKTOP();
    Workstation w({});
    ASSERT_TRUE(w.form->FormCreate());
    w.log = std::make_unique<core::TProcessLogForm>(nullptr, w.form->ProgramFolder + "Logs/");
    w.form->CreateDialogs(w.log.get());
    if (w.form->VarkonLogoForm) w.form->VarkonLogoForm->Timer1->setInterval(20);
    // As the program shows it at its first start: no placement kept yet.
    w.form->show();
    ASSERT_TRUE(WaitUntil([&] { return !w.form->VarkonLogoForm; }, 60s));
    const QRect frame = SettledFrame(*w.form);
    const QRect screen = w.form->screen()->availableGeometry();
    KeepScreen("first_start");
    EXPECT_TRUE(screen.contains(frame)) << Text(frame) << " on " << Text(screen);
    EXPECT_GT(frame.top() - 0, -1);
    EXPECT_LT(frame.top(), w.form->geometry().top()) << "no title bar above the window";
    // Screen-sized as before, with the frame counted.
    EXPECT_GE(frame.width(), screen.width() - 8);
    EXPECT_GE(frame.height(), screen.height() - 8);
    EXPECT_TRUE(TitleBarPainted(*w.form));
}

TEST(Desktop, ViewerStaysWholeOnTheScreenThroughOpensAndHandOffs) {
    NEEDS_DESKTOP();
    IpcFolder ipc;
    Workstation w({});
    std::vector<std::string> accessions;
    for (int i = 0; i < 5; ++i) {
        const std::string uid = "1.2.826.0.1.3680043.2.1143.74.1." + std::to_string(i + 1);
        accessions.push_back("DESK" + std::to_string(i + 1));
        w.pf.Register(w.pf.MakeStudy(uid, accessions.back(), {{uid + ".1", "1", "desk", "1", 2}},
                                     "Desk^Top" + std::to_string(i + 1)));
    }
    ASSERT_TRUE(w.Start());
    {
        char a0[] = "varkon";
        char* argv[] = {a0};
        ASSERT_TRUE(CheckSingleInstance(1, argv));
    }
    viewer::TViewerForm& v = *w.form->ViewerForm;
    std::vector<QRect> frames;
    auto check = [&](const std::string& what) {
        ASSERT_TRUE(WaitUntil([&] { return v.isVisible(); }, 60s)) << what << ": the viewer did not open";
        const QRect frame = SettledFrame(v);
        const QRect screen = v.screen()->availableGeometry();
        KeepScreen(what);
        EXPECT_TRUE(screen.contains(frame)) << what << ": the viewer's frame " << Text(frame) << " on " << Text(screen)
                                            << " (client " << Text(v.geometry()) << ", state " << int(v.windowState()) << ")";
        EXPECT_LT(frame.top(), v.geometry().top()) << what << ": no title bar";
        EXPECT_TRUE(TitleBarPainted(v)) << what << ": the title bar is not on the screen";
        if (!frames.empty()) EXPECT_EQ(frame.topLeft(), frames.front().topLeft()) << what << ": the viewer moved";
        frames.push_back(frame);
    };
    // Back to the browser as the person does it: the viewer's close button.
    auto toBrowser = [&] {
        v.showMenuePanel();
        QTest::mouseClick(v.CloseBtn, Qt::LeftButton);
        QTest::qWait(300);
    };
    for (int i = 0; i < 5; ++i) {
        w.SearchLocal();
        const int row = w.Row("1.2.826.0.1.3680043.2.1143.74.1." + std::to_string(i + 1));
        ASSERT_GE(row, 0);
        w.DoubleClick(row);
        check("open_" + std::to_string(i + 1));
        toBrowser();
    }
    for (int i = 0; i < 5; ++i) {
        std::atomic<bool> done{false};
        std::thread second([&] {
            std::string a0 = "varkon", a1 = "-" + accessions[size_t(i)];
            char* argv[] = {a0.data(), a1.data()};
            CheckSingleInstance(2, argv);
            done = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 30s));
        second.join();
        QTest::qWait(500);
        check("handoff_" + std::to_string(i + 1));
        toBrowser();
    }
}
