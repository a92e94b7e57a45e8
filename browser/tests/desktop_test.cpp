// The workstation on a desktop with a window manager: an X server of the test's own with openbox
// or fluxbox on it (VARKON_DESKTOP_WM, VARKON_DESKTOP_SCREEN), which frames every window with a title
// bar and borders. The first start's main window lies with its frame inside the screen, also
// when the desktop frames it late and when the person reads the first start's questions a while; five studies opened one after another by double clicks (the
// viewer's close button raising the browser between them) and five handed over by second starts
// leave the viewer's whole frame on the screen each time, at the same place; the main window and
// the viewer moved by the person come back there at the next starts. The shipped program itself, started from a copy of the
// build's program folder, shows its main window and a handed-over study's viewer whole on the
// screen too. The worklist opened from the import form lies above that form as the X server
// stacks them, and stays with it. Pictures of the screen are kept in the build folder.
#include "platform/testing/desktop_display.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The screen the run is for; the runs are registered with it (the discovered tests without
// one skip: they would only repeat a registered run).
std::pair<int, int> ScreenSize() {
    int w = 0, h = 0;
    if (const char* s = std::getenv("VARKON_DESKTOP_SCREEN")) std::sscanf(s, "%dx%d", &w, &h);
    return {w, h};
}

// The window manager the run is for (VARKON_DESKTOP_WM, openbox unless told).
std::string WindowManager() {
    const char* wm = std::getenv("VARKON_DESKTOP_WM");
    return wm && *wm ? wm : "openbox";
}

// Before the application object: this process's display is the desktop's.
const std::unique_ptr<varkon::testing::DesktopDisplay> kDesktop = [] {
    const auto [w, h] = ScreenSize();
    return w > 0 && h > 0 ? std::make_unique<varkon::testing::DesktopDisplay>(w, h, WindowManager()) : nullptr;
}();

#define NEEDS_DESKTOP()                                                   \
    if (!kDesktop) GTEST_SKIP() << "runs with VARKON_DESKTOP_SCREEN set"; \
    ASSERT_TRUE(kDesktop->ok()) << kDesktop->why()

}  // namespace

#include "browser/tests/workstation_fixture.h"

#include <QProcess>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <signal.h>
#include <xcb/xcb.h>

#include <QClipboard>

#include "browser/forms/exchange_wiring.h"
#include "browser/regenerate/db_regenerator.h"
#include "core/localdb/local_search.h"
#include "dorrit/tests/fixtures.h"
#include "exchange/mail/tests/mail_servers.h"
#include "exchange/import/import_form.h"
#include "platform/process.h"
#include "platform/testing/dcmprscp_peer.h"
#include "platform/testing/ocr.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace b32test;

std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Where the window lies on the screen as the X server and the window manager have it: its client
// area's place on the root window and its size, and the frame around it by the extents the window
// manager gives it (_NET_FRAME_EXTENTS; none before it has framed the window). Qt keeps the
// borders it last read until the window next moves or is resized, so a frame the window manager
// changes after that (when it maximises the window) does not reach Qt's own frame geometry.
struct ShownPlace {
    QRect client, frame;
};

ShownPlace Shown(QWidget& w) {
    static xcb_connection_t* const x = xcb_connect(nullptr, nullptr);
    static const xcb_atom_t extentsAtom = [] {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, 18, "_NET_FRAME_EXTENTS"), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        std::free(r);
        return a;
    }();
    ShownPlace p;
    if (!w.isVisible() || xcb_connection_has_error(x)) return p;
    const auto win = xcb_window_t(w.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(x, xcb_get_geometry(x, win), nullptr);
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, win, root, 0, 0), nullptr);
    xcb_get_property_reply_t* e =
        xcb_get_property_reply(x, xcb_get_property(x, 0, win, extentsAtom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    if (g && t) {
        p.client = QRect(t->dst_x, t->dst_y, g->width, g->height);
        p.frame = p.client;
        if (e && e->format == 32 && xcb_get_property_value_length(e) == 16) {
            const auto* m = static_cast<const uint32_t*>(xcb_get_property_value(e));  // left, right, top, bottom
            p.frame.adjust(-int(m[0]), -int(m[2]), int(m[1]), int(m[3]));
        }
    }
    std::free(g);
    std::free(t);
    std::free(e);
    return p;
}

// The window once the window manager has framed it and it has stopped moving, as it shows.
QRect SettledFrame(QWidget& w) {
    WaitUntil([&] {
        const ShownPlace p = Shown(w);
        return p.frame != p.client;
    }, 10s);
    QRect last;
    for (int i = 0; i < 40; ++i) {
        QTest::qWait(100);
        const QRect now = Shown(w).frame;
        if (now == last) break;
        last = now;
    }
    return last;
}

void KeepScreen(const std::string& name) {
    const auto [w, h] = ScreenSize();
    // The window manager in the name where it is not openbox: the desktops' runs go side by side.
    const std::string wm = WindowManager() == "openbox" ? std::string() : WindowManager() + "_";
    const QString file = QString("%1/desktop_%2_%3%4x%5.png")
                             .arg(VARKON_BINARY_DIR)
                             .arg(QString::fromStdString(name))
                             .arg(QString::fromStdString(wm))
                             .arg(w)
                             .arg(h);
    QGuiApplication::primaryScreen()->grabWindow(0).save(file);
}

// What the window manager holds of the window: its state and its frame's extents, as xprop
// shows them (for a failure's message).
std::string WindowManagerView(QWidget& w) {
    const auto r = platform::runProcess({"xprop", "-id", std::to_string(w.winId()), "_NET_WM_STATE", "_NET_FRAME_EXTENTS"},
                                        10s);
    return r.out + r.err;
}

// The framed window's title bar (the window manager's, above the client area) shows on the
// screen: its pixels are painted, not the screen's black.
bool TitleBarPainted(QWidget& w) {
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const ShownPlace p = Shown(w);
    const QRect f = p.frame, g = p.client;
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

// The first start's frame, framed at once or late (a busy desktop frames a new window seconds
// after it shows: the window manager is held that long), or after the person has read the first
// start's questions for a while (dialogRead: the questions come with no language chosen yet, and
// Accept is clicked after that long).
static void CheckFirstStartFrame(std::chrono::milliseconds framedAfter, std::chrono::milliseconds dialogRead = 0ms) {
    Workstation w({});
    QTimer reader;
    bool answered = false;
    if (dialogRead.count() > 0) {
        fs::remove(w.pf.Root() / "custom.ini");
        auto shownSince = std::make_shared<QElapsedTimer>();
        QObject::connect(&reader, &QTimer::timeout, [&, shownSince] {
            TFirstTime* d = w.form ? w.form->FirstTime : nullptr;
            if (answered || !d || !d->isVisible()) return;
            if (!shownSince->isValid()) shownSince->start();
            if (shownSince->elapsed() < dialogRead.count()) return;
            answered = true;
            QTest::mouseClick(d->Button1, Qt::LeftButton);
        });
        reader.start(50);
    }
    ASSERT_TRUE(w.form->FormCreate());
    w.log = std::make_unique<core::TProcessLogForm>(nullptr, w.form->ProgramFolder + "Logs/");
    w.form->CreateDialogs(w.log.get());
    if (w.form->VarkonLogoForm) w.form->VarkonLogoForm->Timer1->setInterval(20);
    if (framedAfter.count() > 0) {
        kDesktop->HoldWindowManager(true);
        QTimer::singleShot(framedAfter, [] { kDesktop->HoldWindowManager(false); });
    }
    // As the program shows it at its first start: no placement kept yet.
    w.form->show();
    ASSERT_TRUE(WaitUntil([&] { return !w.form->VarkonLogoForm; }, 60s + dialogRead));
    EXPECT_EQ(answered, dialogRead.count() > 0) << "the first start's questions did not show";
    const QRect frame = SettledFrame(*w.form);
    const QRect screen = w.form->screen()->availableGeometry();
    KeepScreen(dialogRead.count() > 0 ? "first_start_after_questions"
               : framedAfter.count() > 0 ? "first_start_framed_late" : "first_start");
    EXPECT_TRUE(screen.contains(frame)) << Text(frame) << " on " << Text(screen);
    EXPECT_GT(frame.top() - 0, -1);
    EXPECT_LT(frame.top(), Shown(*w.form).client.top()) << "no title bar above the window";
    // Screen-sized as before, with the frame counted.
    EXPECT_GE(frame.width(), screen.width() - 8);
    EXPECT_GE(frame.height(), screen.height() - 8);
    EXPECT_TRUE(TitleBarPainted(*w.form));
}

TEST(Desktop, FirstStartFrameLiesInsideTheScreen) {
    NEEDS_DESKTOP();
    CheckFirstStartFrame(0ms);
}

TEST(Desktop, FirstStartFrameLiesInsideTheScreenWhenTheDesktopFramesItLate) {
    NEEDS_DESKTOP();
    CheckFirstStartFrame(2500ms);
}

// The person reads the first start's questions for 15 s before Accept: the main window reaches
// the screen only then, and is fitted when the desktop frames it.
TEST(Desktop, FirstStartFrameLiesInsideTheScreenAfterTheQuestionsWereRead) {
    NEEDS_DESKTOP();
    CheckFirstStartFrame(0ms, 15s);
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
                                            << " (client " << Text(Shown(v).client) << ", state " << int(v.windowState()) << ")";
        EXPECT_LT(frame.top(), Shown(v).client.top()) << what << ": no title bar";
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

// Placed by the person, the main window and the viewer come back where they were left, start
// after start, also when the program was closed with the viewer open.
TEST(Desktop, MainWindowAndViewerComeBackWhereTheyWereLeft) {
    NEEDS_DESKTOP();
    // The main window is hardly smaller than the small screen: there is room to move it on the large one.
    if (ScreenSize().first < 1280) GTEST_SKIP() << "runs on the 1280x1024 screen";
    Workstation w({});
    const std::string uid = "1.2.826.0.1.3680043.2.1143.84.2.1";
    w.pf.Register(w.pf.MakeStudy(uid, "PLACE1", {{uid + ".1", "1", "place", "1", 2}}, "Place^Kept"));
    ASSERT_TRUE(w.Start());
    auto openStudy = [&]() -> viewer::TViewerForm* {
        w.SearchLocal();
        const int row = w.Row(uid);
        if (row < 0) return nullptr;
        w.DoubleClick(row);
        viewer::TViewerForm* v = w.form->ViewerForm;
        return v && WaitUntil([&] { return v->isVisible(); }, 60s) ? v : nullptr;
    };
    const QPoint mainAt(99, 60);
    SettledFrame(*w.form);
    w.form->resize(1000, 760);
    w.form->move(mainAt);
    ASSERT_EQ(SettledFrame(*w.form).topLeft(), mainAt);
    viewer::TViewerForm* v = openStudy();
    ASSERT_NE(v, nullptr) << "the viewer did not open";
    SettledFrame(*v);
    v->resize(900, 700);
    v->move(140, 110);
    const QRect viewerFrame = SettledFrame(*v);
    ASSERT_EQ(viewerFrame.topLeft(), QPoint(140, 110)) << Text(viewerFrame);
    for (int start = 2; start <= 4; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        // Closed as the person closes it, with the viewer still open.
        w.form->close();
        QApplication::processEvents();
        w.form->ServerWatch.Stop(std::chrono::seconds(5));
        if (w.form->ViewerForm) w.form->ViewerForm->hide();
        QApplication::processEvents();
        w.form.reset();
        w.log.reset();
        w.NewForm();
        ASSERT_TRUE(w.Start());
        const QRect mainFrame = SettledFrame(*w.form);
        EXPECT_EQ(mainFrame.topLeft(), mainAt) << Text(mainFrame);
        v = openStudy();
        ASSERT_NE(v, nullptr) << "the viewer did not open";
        const QRect frame = SettledFrame(*v);
        KeepScreen("placement_start_" + std::to_string(start));
        EXPECT_FALSE(v->isMaximized());
        EXPECT_EQ(frame, viewerFrame) << Text(frame) << " instead of " << Text(viewerFrame);
    }
}

// The main window moved and resized by the person comes back start after start at that size and
// place, as the window manager frames it; left maximised (a double click on its title bar), it
// comes back maximised, and the window manager's restore brings it back to where it stood before;
// under openbox and fluxbox (the desktops of the build's table).
TEST(Desktop, MainWindowComesBackAtTheSizeAndPlaceItWasLeftAndMaximised) {
    NEEDS_DESKTOP();
    const auto [sw, sh] = ScreenSize();
    Workstation w({});
    ASSERT_TRUE(w.Start());
    SettledFrame(*w.form);
    // Smaller than the screen by a margin on every side, no smaller than the window can be.
    const QSize smallest = w.form->minimumSizeHint().expandedTo(w.form->minimumSize());
    const QSize wanted = QSize(sw * 88 / 100, sh * 86 / 100).expandedTo(smallest);
    const QPoint at(std::max(0, (sw - wanted.width()) / 2 - 13), 40);
    w.form->resize(wanted);
    w.form->move(at);
    const QRect left = SettledFrame(*w.form);
    ASSERT_EQ(left.topLeft(), at) << Text(left);
    auto restart = [&] {
        w.form->close();
        QApplication::processEvents();
        w.form->ServerWatch.Stop(std::chrono::seconds(5));
        QApplication::processEvents();
        w.form.reset();
        w.log.reset();
        w.NewForm();
        return w.Start();
    };
    for (int start = 2; start <= 4; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_TRUE(restart());
        const QRect frame = SettledFrame(*w.form);
        EXPECT_FALSE(w.form->isMaximized());
        EXPECT_EQ(frame, left) << Text(frame) << " instead of " << Text(left);
    }
    // Maximised as a person does it from the title bar: openbox maximises on a double click there;
    // fluxbox shades on it, and maximises by its maximise button, the middle one of the three at
    // the title bar's right end. The same again restores the window.
    // The title bar lies above the client area, as high as the frame of the window left showed it
    // (the frame of a window a start maximised may be unknown to the program for a while).
    const int title = Shown(*w.form).client.top() - Shown(*w.form).frame.top();
    ASSERT_GT(title, 4) << "no title bar";
    auto maximiseOrRestore = [&] {
        const QRect g = Shown(*w.form).client;
        const int y = g.top() - title / 2;
        if (WindowManager() == "fluxbox")
            platform::runProcess({"xdotool", "mousemove", std::to_string(g.right() - title * 4 / 3), std::to_string(y),
                                  "click", "1"},
                                 10s);
        else
            platform::runProcess({"xdotool", "mousemove", std::to_string(g.center().x()), std::to_string(y), "click",
                                  "--repeat", "2", "--delay", "80", "1"},
                                 10s);
    };
    maximiseOrRestore();
    ASSERT_TRUE(WaitUntil([&] { return w.form->isMaximized(); }, 10s)) << "the title bar did not maximise it";
    const QRect maximised = SettledFrame(*w.form);
    for (int start = 5; start <= 6; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_TRUE(restart());
        ASSERT_TRUE(WaitUntil([&] { return w.form->isMaximized(); }, 10s)) << "not maximised";
        // The state is the program's at once; the window manager's frame follows when it gets to
        // it, on a loaded machine a while later.
        WaitUntil([&] { return Shown(*w.form).frame == maximised; }, 10s);
        const QRect frame = SettledFrame(*w.form);
        EXPECT_EQ(frame, maximised) << Text(frame) << " instead of " << Text(maximised) << "\n"
                                    << WindowManagerView(*w.form);
        KeepScreen("main_window_maximised");
    }
    // Restored by the window manager (the title bar again): the place it was left at.
    maximiseOrRestore();
    ASSERT_TRUE(WaitUntil([&] { return !w.form->isMaximized(); }, 10s));
    const QRect restored = SettledFrame(*w.form);
    EXPECT_EQ(restored, left) << Text(restored) << " instead of " << Text(left);
    // Left so, it comes back so.
    ASSERT_TRUE(restart());
    const QRect again = SettledFrame(*w.form);
    EXPECT_FALSE(w.form->isMaximized());
    EXPECT_EQ(again, left) << Text(again) << " instead of " << Text(left);
}

namespace {

// The X window ids in the parts of a property xprop shows ("... window id # 0x40000a, 0x40001c").
std::vector<unsigned long> WindowIds(const std::vector<std::string>& args) {
    const auto r = platform::runProcess(args, 10s);
    std::vector<unsigned long> ids;
    const size_t hash = r.out.find('#');
    if (hash == std::string::npos) return ids;
    std::istringstream in(r.out.substr(hash + 1));
    std::string id;
    while (std::getline(in, id, ',')) ids.push_back(std::stoul(id, nullptr, 16));
    return ids;
}

// Where the X server stacks a client window among the managed ones, bottom first (-1: not there).
int StackPlace(unsigned long window) {
    const auto ids = WindowIds({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    const auto at = std::find(ids.begin(), ids.end(), window);
    return at == ids.end() ? -1 : int(at - ids.begin());
}

}  // namespace

// The worklist opened from the import form (which stays above the other windows) lies above the
// form on the screen, as the X server stacks them, and belongs to it there (the form is its
// owner for the desktop): a click on the form's title bar raises the form and the list with it,
// the list still above.
TEST(Desktop, TheWorklistFromTheImportFormStacksAboveTheFormAndStaysWithIt) {
    NEEDS_DESKTOP();
    Workstation w({});
    const std::string uid = "1.2.826.0.1.3680043.2.1143.84.7.1";
    w.pf.Register(w.pf.MakeStudy(uid, "WLST1", {{uid + ".1", "1", "wl", "1", 1}}, "Stack^Ed"));
    ASSERT_TRUE(w.Start());
    SettledFrame(*w.form);
    w.SearchLocal();
    ASSERT_EQ(w.C().Model->rowCount(), 1);
    ASSERT_NE(w.form->Exchange, nullptr);
    exchange::TImport2DcmForm* m = w.form->Exchange->Import2DcmForm;
    ASSERT_NE(m, nullptr);
    struct Seen {
        int form = -1, list = -1, main = -1;
    } opened, afterClick;
    std::vector<unsigned long> owner;
    unsigned long formId = 0;
    bool listShown = false;
    OnModal("Import2DcmForm", [&](QWidget*) {
        SettledFrame(*m);
        formId = m->winId();
        OnModal("WorklistBrowserForm", [&](QWidget* d) {
            listShown = true;
            const QRect list = SettledFrame(*d);
            const unsigned long listId = d->winId();
            auto seen = [&] { return Seen{StackPlace(formId), StackPlace(listId), StackPlace(w.form->winId())}; };
            opened = seen();
            owner = WindowIds({"xprop", "-id", std::to_string(listId), "WM_TRANSIENT_FOR"});
            KeepScreen("worklist_over_import");
            // The person clicks the form's title bar where the list does not cover it.
            const QRect form = Shown(*m).frame;
            const int barY = form.top() + (Shown(*m).client.top() - form.top()) / 2;
            for (int x = form.left() + 20; x < form.right() - 20; x += 10)
                if (!list.contains(QPoint(x, barY))) {
                    platform::runProcess({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(barY),
                                          "click", "1"},
                                         10s);
                    break;
                }
            QTest::qWait(500);
            afterClick = seen();
            KeepScreen("worklist_over_import_after_click");
            d->close();
        });
        QTest::mouseClick(m->WlBtn, Qt::LeftButton);
        m->close();
    });
    QTest::mouseClick(w.form->BitBtn4, Qt::LeftButton);
    ASSERT_TRUE(listShown) << "the worklist did not show";
    for (const auto& [what, s] : {std::pair<const char*, Seen>{"opened", opened}, {"after the click", afterClick}}) {
        SCOPED_TRACE(what);
        ASSERT_GE(s.form, 0) << "the import form is not among the desktop's windows";
        ASSERT_GE(s.list, 0) << "the worklist is not among the desktop's windows";
        EXPECT_GT(s.list, s.form) << "the worklist lies behind the import form";
        EXPECT_GT(s.form, s.main) << "the import form lies behind the main window";
    }
    ASSERT_EQ(owner.size(), 1u) << "the worklist has no owner on the desktop";
    EXPECT_EQ(owner[0], formId);
}

namespace {

// A window's client area as the X server places it on the screen (xwininfo); empty when the window
// is unknown or not mapped (the splash closing meanwhile).
QRect ClientOf(const std::string& id) {
    const auto info = platform::runProcess({"xwininfo", "-id", id}, 10s);
    auto number = [&](const std::string& key) {
        const size_t at = info.out.find(key);
        return at == std::string::npos ? -1 : std::atoi(info.out.c_str() + at + key.size());
    };
    const int x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:"), w = number("Width:"),
              h = number("Height:");
    if (w <= 0 || h <= 0 || info.out.find("IsViewable") == std::string::npos) return {};
    return QRect(x, y, w, h);
}

// A window's frame as the window manager drew it: its client area widened by the frame the window
// manager announces (_NET_FRAME_EXTENTS); empty when the window is not on the screen.
QRect FrameOf(const std::string& id) {
    const QRect client = ClientOf(id);
    if (client.isEmpty()) return {};
    const auto extents = platform::runProcess({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}, 10s);
    int l = 0, r = 0, t = 0, b = 0;
    const size_t eq = extents.out.find('=');
    if (eq != std::string::npos) std::sscanf(extents.out.c_str() + eq + 1, " %d, %d, %d, %d", &l, &r, &t, &b);
    return client.adjusted(-l, -t, r, b);
}

// The shown windows of the process.
std::vector<std::string> ShownWindows(qint64 pid) {
    const auto r = platform::runProcess({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, 10s);
    std::vector<std::string> ids;
    std::istringstream in(r.out);
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
}

// Asks the window manager to close the window `id` as its title bar's close button does
// (_NET_CLOSE_WINDOW, from a person's tool): the program is sent WM_DELETE_WINDOW, as by Alt+F4.
void CloseByWindowManager(const std::string& id) {
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(x)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        if (xcb_intern_atom_reply_t* r =
                xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, 17, "_NET_CLOSE_WINDOW"), nullptr)) {
            xcb_client_message_event_t ev{};
            ev.response_type = XCB_CLIENT_MESSAGE;
            ev.format = 32;
            ev.window = xcb_window_t(std::stoul(id));
            ev.type = r->atom;
            ev.data.data32[0] = XCB_CURRENT_TIME;
            ev.data.data32[1] = 2;
            xcb_send_event(x, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&ev));
            // A request the X server has not yet read when its client disconnects is dropped
            // with the connection (the server reads none while another client holds it grabbed):
            // the close is sent only once a reply shows the server took it.
            std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
            std::free(r);
        }
    }
    xcb_disconnect(x);
}

// The program's day logs as they stand.
std::string Logs(const fs::path& prog) {
    std::string text;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(prog / "Logs", ec)) text += Slurp(e.path());
    return text;
}

}  // namespace

namespace {

// A copy of the build's program folder (the installer's custom.ini), its store server on a free
// port filing into the image box the installer makes, a runtime folder of its own, and the
// environment the program starts in on this desktop.
struct ShippedProgram {
    varkon::testing::TempDir tmp;
    fs::path prog, run;
    uint16_t port = 0;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bool ok = false;
    explicit ShippedProgram(const std::string& tag) : tmp(tag), prog(tmp.path() / "prog"), run(tmp.path() / "run") {
        if (platform::runProcess({"cp", "-a", std::string(VARKON_DIST) + "/.", prog.string()}, 60s).exitCode != 0) return;
        port = varkon::testing::freePort();
        Spit(prog / "Varkon-Server" / "ZelkServer.txt", "#Server Settings\r\n\r\n-aet = ZELK\r\nPort = " +
                                                            std::to_string(port) + "\r\n-od = " + prog.string() +
                                                            "/Imagebox/\r\n");
        fs::create_directories(prog / "Imagebox");
        fs::permissions(prog / "Imagebox", fs::perms::owner_all);
        fs::create_directories(run);
        fs::permissions(run, fs::perms::owner_all);
        env.remove("VARKON_IPC_DIR");
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(run.string()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", QString::fromStdString(kDesktop->display()));
        ok = true;
    }
    // The store server the program started ends with the test.
    ~ShippedProgram() { dorrit::testing::FolderServer(prog / "Varkon-Server").Stop(); }
    // The program's node list: one node.
    void OneNode(const std::string& name, const std::string& aet, uint16_t nodePort) const {
        Spit(prog / "DICOM.txt", "|\r\n2|5\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n1|1|" + name + "\r\n2|1|" + aet +
                                     "\r\n3|1|127.0.0.1\r\n4|1|" + std::to_string(nodePort) + "\r\n\r\n");
    }
};

}  // namespace

// The shipped program as the build lays it out (the installer's custom.ini), started as a person
// starts it on this desktop: its main window's frame, and the viewer a second start with an
// accession opens, lie whole on the screen.
TEST(Desktop, TheShippedProgramsWindowsLieWholeOnTheScreen) {
    NEEDS_DESKTOP();
    ShippedProgram shipped("desktopprogram");
    ASSERT_TRUE(shipped.ok);
    const fs::path& prog = shipped.prog;
    const fs::path tmp = shipped.tmp.path();
    const uint16_t port = shipped.port;
    const QProcessEnvironment& env = shipped.env;
    ASSERT_TRUE(fs::exists(prog / "custom.ini"));
    const QString exe = QString::fromStdString((prog / "varkon").string());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(exe, {});
    ASSERT_TRUE(p.waitForStarted(10000));
    struct Ends {
        QProcess& p;
        fs::path server;
        ~Ends() {
            if (p.state() == QProcess::Running) {
                ::kill(pid_t(p.processId()), SIGTERM);
                if (!p.waitForFinished(30000)) p.kill();
            }
            dorrit::testing::FolderServer(server).Stop();
        }
    } ends{p, prog / "Varkon-Server"};
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    auto whole = [&](const std::string& what, size_t windows) {
        // A window that shows for a moment (the splash, a busy panel before the viewer) comes and
        // goes: measure once as many windows, the same ones, have stood framed for a second and a
        // half, so the window manager has placed them.
        std::vector<std::string> ids;
        std::vector<QRect> frames;
        auto framed = [&] {
            ids.clear();
            frames.clear();
            for (const std::string& id : ShownWindows(p.processId())) {
                const QRect frame = FrameOf(id);
                if (frame.isEmpty()) continue;
                ids.push_back(id);
                frames.push_back(frame);
            }
            return ids.size() >= windows;
        };
        const bool stood = WaitUntil(
            [&] {
                if (!framed()) return false;
                const std::vector<std::string> before = ids;
                QTest::qWait(1500);
                return framed() && ids == before;
            },
            90s);
        ASSERT_TRUE(stood) << what << ": " << ids.size() << " framed windows; " << p.readAllStandardError().toStdString();
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_TRUE(screen.contains(frames[i]))
                << what << ": window " << ids[i] << " " << Text(frames[i]) << " on " << Text(screen);
        KeepScreen("program_" + what);
    };
    whole("start", 1);

    // A study sent to the program's store server, then handed over by accession.
    const fs::path object = tmp / "ct.dcm";
    fs::copy_file("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm", object);
    ASSERT_EQ(platform::runProcess({"dcmodify", "-nb", "-i", "(0008,0050)=DESKPROG1", object.string()}, 30s).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return varkon::testing::portAccepts(port); }, 60s))
        << "the store server did not start; the program's log:\n" << Logs(prog);
    const auto sent = platform::runProcess({"storescu", "-aec", "ZELK", "127.0.0.1", std::to_string(port), object.string()}, 60s);
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(exe, {"-DESKPROG1"});
    ASSERT_TRUE(second.waitForFinished(60000));
    whole("viewer", 2);
}

namespace {

// The program that ended after a close: with exit code 0 and no sanitizer report.
void JudgeTheEnd(QProcess& p) {
    const std::string err = p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(p.exitCode(), 0) << err;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(err.find(report), std::string::npos) << err;
}

// The program closed as a person closes it on this desktop (Alt+F4 on its main window, given by the
// window manager) or as the system ends it (SIGTERM): it ends, with exit code 0 and no sanitizer
// report.
void CloseAndJudge(QProcess& p, bool byWindowManager) {
    // Only while it runs: the id of a process that has ended is 0, and a signal to 0 would go to
    // this test's own process group.
    auto signal = [&p](int sig) {
        if (p.state() != QProcess::NotRunning && p.processId() > 0) ::kill(pid_t(p.processId()), sig);
    };
    if (byWindowManager) {
        const auto found = platform::runProcess(
            {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(p.processId()), "--name", "^Varkon"}, 10s);
        std::istringstream ids(found.out);
        std::string id;
        ASSERT_TRUE(bool(ids >> id)) << "the main window is not shown";
        // The key goes to the active window: the main window is made active first. The viewer a
        // retrieve that just ended opens may take the focus in between and get the key: the
        // person then presses it again on the main window, as a person would.
        auto active = [&] {
            const auto r = platform::runProcess({"xdotool", "getactivewindow"}, 10s);
            return std::strtoul(r.out.c_str(), nullptr, 10) == std::strtoul(id.c_str(), nullptr, 10);
        };
        for (int attempt = 0; attempt < 4 && p.state() == QProcess::Running; ++attempt) {
            for (int tries = 0; tries < 20 && !active(); ++tries) {
                platform::runProcess({"xdotool", "windowactivate", "--sync", id}, 10s);
                QTest::qWait(100);
            }
            if (!active() && attempt < 3) {
                // Another window of the program holds the focus (the viewer a retrieve opened
                // just then): a person closes the window in front first, then the main window.
                platform::runProcess({"xdotool", "key", "--clearmodifiers", "alt+F4"}, 10s);
                QTest::qWait(300);
                continue;
            }
            if (!active()) {
                // The window manager would not give the main window the focus (on a loaded
                // machine, while another window of the program opened): the person closes it by
                // its title bar's close button instead, the same close for the program. What held
                // the focus is printed for the record.
                const std::string focused =
                    platform::runProcess({"xdotool", "getactivewindow", "getwindowname"}, 10s).out;
                std::printf("the main window could not be made active (the focus: %s); closed by its close button\n",
                            focused.empty() ? "none" : focused.substr(0, focused.find('\n')).c_str());
                CloseByWindowManager(id);
                p.waitForFinished(15000);
                break;
            }
            platform::runProcess({"xdotool", "key", "--clearmodifiers", "alt+F4"}, 10s);
            p.waitForFinished(15000);
        }
    } else {
        signal(SIGTERM);
    }
    const bool gone = p.state() == QProcess::NotRunning || p.waitForFinished(60000);
    if (!gone) {
        signal(SIGKILL);
        p.waitForFinished(10000);
    }
    ASSERT_TRUE(gone) << "the program did not end after the close; stderr:\n"
                      << p.readAllStandardError().toStdString();
    JudgeTheEnd(p);
}

}  // namespace

// The shipped program (the test build's, with its sanitizers) closed while it retrieves a study
// from a dcmqrscp node (its own command line hands the accession over), by SIGTERM and by the
// window manager's close (Alt+F4 on the main window), from the moment the job starts to after it
// ended: it ends with exit code 0 and no sanitizer report each time, and a job it cut stays in
// its record of running jobs for the next start.
TEST(Desktop, ClosesDuringRetrievesEndCleanlyAndKeepTheCutJobsRecord) {
    NEEDS_DESKTOP();
    ShippedProgram shipped("desktopclose");
    ASSERT_TRUE(shipped.ok);
    const fs::path& prog = shipped.prog;
    const uint16_t port = shipped.port;
    const QProcessEnvironment& env = shipped.env;
    // One study per close, each with its own accession number; every third one small, so that
    // its retrieve ends about when the close comes.
    constexpr int kCloses = 12;
    TProgramFolder maker("desktopclosestudies");
    std::vector<fs::path> all;
    std::vector<std::string> uids;
    for (int i = 0; i < kCloses; ++i) {
        const std::string uid = "1.2.826.0.1.3680043.2.1143.99.2." + std::to_string(i + 1);
        std::vector<viewer::testing::TSeriesSpec> series;
        if (i % 3 == 2) series.push_back({uid + ".1", "1", "s", "1", 3});
        else
            for (int s = 1; s <= 3; ++s) series.push_back({uid + "." + std::to_string(s), std::to_string(s), "s", "1", 25});
        const auto files = maker.MakeStudy(uid, "CLOSE" + std::to_string(i + 1), series, "Close^Retrieve");
        all.insert(all.end(), files.begin(), files.end());
        uids.push_back(uid);
    }
    TQrArchive pacs(port, all);
    ASSERT_TRUE(pacs.ok());
    shipped.OneNode("NODEA", "QRSCP", pacs.port());
    Spit(prog / "Varkon.INI", "[CustomSettings]\r\nLastQueryTab=0\r\nArchiveIndexes=0\\\r\n");
    const fs::path journal = prog / "RunningJobs.txt";
    int cut = 0, ended = 0;
    for (int i = 0; i < kCloses; ++i) {
        const bool byWindowManager = i % 2 == 1;
        const auto after = std::chrono::milliseconds(250 * (i / 2));
        SCOPED_TRACE("close " + std::to_string(i + 1) + (byWindowManager ? " by Alt+F4" : " by SIGTERM") + " " +
                     std::to_string(after.count()) + " ms after the retrieve started");
        QProcess p;
        p.setProcessEnvironment(env);
        // Only while it runs: the id of a process that has ended is 0, and a signal to 0 would go
        // to this test's own process group.
        auto signal = [&p](int sig) {
            if (p.state() != QProcess::NotRunning && p.processId() > 0) ::kill(pid_t(p.processId()), sig);
        };
        p.start(QString::fromStdString((prog / "varkon").string()), {QString::fromStdString("-CLOSE" + std::to_string(i + 1))});
        ASSERT_TRUE(p.waitForStarted(10000));
        const bool started = WaitUntil([&] { return Slurp(journal).find(uids[size_t(i)]) != std::string::npos; }, 120s);
        if (!started) {
            signal(SIGKILL);
            p.waitForFinished(10000);
            FAIL() << "the retrieve did not start: " << p.readAllStandardError().toStdString();
        }
        QTest::qWait(int(after.count()));
        CloseAndJudge(p, byWindowManager);
        if (HasFatalFailure()) return;
        // The record names the job when the close cut it; one that ended before is not in it.
        const std::string record = Slurp(journal);
        if (record.empty()) {
            ++ended;
        } else {
            ++cut;
            EXPECT_NE(record.find("retrieve from QRSCP at 127.0.0.1:" + std::to_string(pacs.port())), std::string::npos)
                << record;
            EXPECT_NE(record.find(uids[size_t(i)]), std::string::npos) << record;
        }
    }
    std::printf("%d closes: %d cut a running retrieve, %d came after it ended\n", kCloses, cut, ended);
    EXPECT_GT(cut, 0) << "no close met a running retrieve";
}

namespace {

// The main window's place the send test lays out in the settings file, and where in its client
// area the person clicks: the check box of the local list's first row, and the Transfer button;
// and a place in that row's status cell, painted once the row is listed. The window, at its
// smallest height, fits the smaller screen.
const QRect kSendWindow(40, 40, 900, 682);
const QPoint kStudyBox(369, 69), kTransferButton(449, 560), kStudyRow(499, 69);

// The main window laid out in the settings file at that place, on the local tab, with the
// settings file's further sections `more`.
void LayOutWorkWindow(const fs::path& prog, const std::string& more = {}) {
    Spit(prog / "Varkon.INI", "[CustomSettings]\r\nLastQueryTab=1\r\nArchiveIndexes=0\\\r\n" + more +
                                  "[LocalVariables]\r\nBrowserFormLeft=" + std::to_string(kSendWindow.x()) +
                                  "\r\nBrowserFormTop=" + std::to_string(kSendWindow.y()) + "\r\nBrowserFormWidth=" +
                                  std::to_string(kSendWindow.width()) + "\r\nBrowserFormHeight=" +
                                  std::to_string(kSendWindow.height()) + "\r\nBrowserFormMaximized=0\r\n");
}

// A study's row painted at that point of the screen: a row of the local store is green.
bool RowPainted(QPoint at) {
    const QRgb c = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixel(0, 0);
    return qGreen(c) > qRed(c) + 20;
}

// The lines of the text that hold both.
size_t CountLines(const std::string& text, const std::string& what, const std::string& too) {
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos && line.find(too) != std::string::npos;
    return n;
}

}  // namespace

// The shipped program closed while it sends a study of its own store to a storescp node, the send
// started as a person starts it: on the local tab the person checks the study's box and picks the
// node from the Transfer button's menu. Closed by SIGTERM and by the window manager (Alt+F4), from
// the moment the send starts to after it ended (the node answers each object a second late): it ends
// with exit code 0 and no sanitizer report each time, a send it cut stays in its record of running
// jobs, and the next start names it in its log.
TEST(Desktop, ClosesDuringSendsEndCleanlyAndKeepTheCutJobsRecord) {
    NEEDS_DESKTOP();
    ShippedProgram shipped("desktopsend");
    ASSERT_TRUE(shipped.ok);
    const fs::path& prog = shipped.prog;
    const QProcessEnvironment& env = shipped.env;
    const QString exe = QString::fromStdString((prog / "varkon").string());
    const fs::path journal = prog / "RunningJobs.txt";
    varkon::testing::TempDir received("desktopsendscp");
    varkon::testing::DcmtkPeer scp({"storescp", "-aet", "SCP", "--sleep-after", "1", "-od", received.str(), "{port}"});
    ASSERT_TRUE(scp.running()) << scp.output();
    shipped.OneNode("ARCHIVE", "SCP", scp.port());
    // The main window where the person's clicks are aimed, on the local tab, at every start.
    auto layOut = [&] { LayOutWorkWindow(prog); };

    // The study, filed into the program's store by its own store server at a first start.
    const std::string uid = "1.2.826.0.1.3680043.2.1143.99.3.1";
    constexpr size_t kObjects = 3;
    TProgramFolder maker("desktopsendstudy");
    const auto files = maker.MakeStudy(uid, "SENDCLOSE", {{uid + ".1", "1", "s", "1", int(kObjects)}}, "Close^Send");
    layOut();
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(exe, {});
        ASSERT_TRUE(p.waitForStarted(10000));
        const bool listening = WaitUntil([&] { return varkon::testing::portAccepts(shipped.port); }, 60s);
        const bool filed = listening && maker.Send(shipped.port, files) && WaitUntil([&] {
            core::TpacsDatabaseClass db;
            db.OpenDatabaseFiles((prog / "Varkon-Server" / "Database").string() + "/");
            return db.StudyInstanceCount(uid) == kObjects;
        }, 30s);
        CloseAndJudge(p, false);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(filed) << (listening ? "the study was not filed" : "the store server did not start") << "; log:\n"
                           << Logs(prog);
    }

    constexpr int kCloses = 10;
    const std::string sendTo = "send to SCP at 127.0.0.1:" + std::to_string(scp.port());
    int cut = 0, ended = 0, endedDuringClose = 0;
    size_t cutBefore = 0;  // the sends the closes before this start cut
    for (int i = 0; i <= kCloses; ++i) {
        const bool last = i == kCloses;  // the start after the last close only shows its record
        const bool byWindowManager = i % 2 == 1;
        const auto after = std::chrono::milliseconds(450 * i);
        SCOPED_TRACE(last ? std::string("the start after the last close")
                          : "close " + std::to_string(i + 1) + (byWindowManager ? " by Alt+F4" : " by SIGTERM") + " " +
                                std::to_string(after.count()) + " ms after the send started");
        fs::remove_all(received.path());
        fs::create_directories(received.path());
        layOut();
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(exe, {});
        ASSERT_TRUE(p.waitForStarted(10000));
        auto giveUp = [&](const std::string& what) {
            KeepScreen("send_close_failed");
            std::string shown;
            for (const std::string& w : ShownWindows(p.processId()))
                shown += " \"" + platform::runProcess({"xdotool", "getwindowname", w}, 10s).out + "\"";
            if (p.state() != QProcess::NotRunning && p.processId() > 0) ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished(10000);
            return what + "; shown:" + shown + "; stderr:\n" + p.readAllStandardError().toStdString();
        };
        // The main window alone on the screen (the splash gone) and standing still, the record of
        // the last run taken, and the study's row painted on the local tab.
        QRect client;
        const bool shown = WaitUntil(
            [&] {
                const auto ids = ShownWindows(p.processId());
                if (ids.size() != 1) return false;
                const QRect before = ClientOf(ids[0]);
                QTest::qWait(700);
                client = ClientOf(ids[0]);
                if (client != before || client.isEmpty() || fs::exists(journal)) return false;
                return RowPainted(client.topLeft() + kStudyRow);
            },
            90s);
        if (!shown) FAIL() << giveUp("the main window with the study listed did not show, or the last run's record stayed");
        // The start names the send the last close cut in its day log, which is written out at its
        // own end.
        auto namesTheCutSends = [&] {
            EXPECT_EQ(CountLines(Logs(prog), "Cut off by the end of the program: ", sendTo), cutBefore)
                << "the sends cut are not each named at the next start:\n" << Logs(prog);
        };
        if (last) {
            CloseAndJudge(p, false);
            namesTheCutSends();
            break;
        }

        // The person checks the study's box on the local tab, then sends it through the node menu.
        auto click = [&](QPoint at) {
            at += client.topLeft();
            platform::runProcess({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()),
                                  "click", "1"},
                                 10s);
        };
        click(kStudyBox);
        QTest::qWait(300);
        click(kTransferButton);
        if (!WaitUntil([&] { return ShownWindows(p.processId()).size() == 2; }, 10s))
            FAIL() << giveUp("the Transfer button's node menu did not show");
        platform::runProcess({"xdotool", "key", "Down", "Return"}, 10s);
        if (!WaitUntil([&] { return Slurp(journal).find(sendTo) != std::string::npos; }, 20s))
            FAIL() << giveUp("the send did not start");
        QTest::qWait(int(after.count()));
        CloseAndJudge(p, byWindowManager);
        if (HasFatalFailure()) return;
        namesTheCutSends();
        // The record names the send when the close cut it; one that ended before is not in it. A
        // cut send whose objects the node all had was ending when the program ended.
        const std::string record = Slurp(journal);
        if (record.empty()) {
            ++ended;
        } else {
            ++cut;
            EXPECT_NE(record.find(sendTo), std::string::npos) << record;
            EXPECT_NE(record.find(uid), std::string::npos) << record;
            endedDuringClose += varkon::testing::filesBelow(received.path()) == kObjects;
        }
        cutBefore += record.empty() ? 0 : 1;
    }
    std::printf("%d closes: %d cut a running send (%d of them with every object sent), %d came after it ended\n",
                kCloses, cut, endedDuringClose, ended);
    EXPECT_GT(cut, 0) << "no close met a running send";
}

namespace {

// Where in the main window's client area (laid out as for the sends) the person clicks: the
// Import button.
const QPoint kImportButton(621, 560);
// In the import form's client area: the file button and the import button.
const QPoint kImportFileButton(341, 50), kImportRunButton(899, 603);
// In the viewer's client area (it fills the screen): its File menu. In the print manager's (it
// fills the screen too): the Print button.
const QPoint kViewerFileMenu(21, 9), kPrintButton(902, 617);

// The shown windows of the process whose title begins with `title` (every condition at once).
std::vector<std::string> ShownWindowsNamed(qint64 pid, const std::string& title) {
    const auto r = platform::runProcess(
        {"xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", title}, 10s);
    std::vector<std::string> ids;
    std::istringstream in(r.out);
    for (std::string id; in >> id;) ids.push_back(id);
    return ids;
}

// The window the window manager has made active (its X id), 0 when none.
unsigned long ActiveWindow() {
    return std::strtoul(platform::runProcess({"xdotool", "getactivewindow"}, 10s).out.c_str(), nullptr, 10);
}

// The lines of a record of running jobs.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Chooses by the keys in the viewer's File menu (opened by a click, as a person opens it).
void ChooseInViewerFileMenu(const std::string& viewerId, const std::vector<std::string>& keys) {
    platform::runProcess({"xdotool", "windowactivate", "--sync", viewerId}, 10s);
    platform::runProcess({"xdotool", "mousemove", "--sync", std::to_string(ClientOf(viewerId).x() + kViewerFileMenu.x()),
                          std::to_string(ClientOf(viewerId).y() + kViewerFileMenu.y()), "click", "1"},
                         10s);
    QTest::qWait(500);
    std::vector<std::string> command{"xdotool", "key", "--delay", "150"};
    command.insert(command.end(), keys.begin(), keys.end());
    platform::runProcess(command, 10s);
}

// Starts of the shipped program, each closed while it works, the work started as a person starts
// it: the one road of the closes during work. A start waits for its main window alone on the
// screen (answering what a person answers beside it), the work is started, and the program is
// closed by SIGTERM or by the window manager's close of its main window (its title bar's close
// button). Each close ends the program within seconds (the time is printed) with exit code 0 and
// no sanitizer report; the record of running jobs then holds at most the one piece of work the
// close cut, and the next start names it in its log.
class TWorkCloses {
public:
    TWorkCloses(const ShippedProgram& shipped, std::function<void()> layOut)
        : prog_(shipped.prog), env_(shipped.env), exe_(QString::fromStdString((shipped.prog / "varkon").string())),
          journal_(shipped.prog / "RunningJobs.txt"), layOut_(std::move(layOut)) {}
    ~TWorkCloses() {
        for (QProcess* p : {p_.get(), early_.get()})
            if (p && p->state() != QProcess::NotRunning) {
                ::kill(pid_t(p->processId()), SIGKILL);
                p->waitForFinished(10000);
            }
    }

    struct TStart {
        std::string name;  // the work's kind, as the output names it
        int number = 0;    // the close's number, from 1
        QStringList args;  // the command line: work handed over, whose windows and record may show at once
        bool byWindowManager = false;
        std::chrono::milliseconds after{0};  // from the work's start to the close
        // Starts the work as a person does (FAIL() with GiveUp() where it cannot). None: the start
        // shows what it names and is closed by SIGTERM.
        std::function<void()> work;
        // The next start is made this long after the close, whether or not this run has ended by
        // then, as a person starts the program again.
        std::optional<std::chrono::milliseconds> nextStartAfterClose;
        // Work the close waits for (a disc being written): called once right after the first
        // close, it judges what the program shows meanwhile and lets the work go on; the end is
        // timed from its return.
        std::function<void()> held;
    };
    // The peers holding the work (a node stopped, a printer held) let go: after every close, and
    // when the test gives up.
    std::function<void()> Release = [] {};
    // A window the start shows beside its main window that a person answers (a question): true
    // once answered.
    std::function<bool(const std::string& window)> Answer;
    // True when the next start asks a question before the work (Answer answers it).
    std::function<bool()> QuestionDue;

    // One start and its close; the line of the record the close cut (empty when none) into `cut`.
    void Run(const TStart& s, std::string& cut);

    QProcess& Process() { return *p_; }
    QRect Client() const { return client_; }
    const std::string& MainWindow() const { return mainId_; }
    std::string Record() const { return Slurp(journal_); }
    // The program's shown window whose title begins with `title` (and that has the focus, when
    // `active`), waited for; empty when it did not show.
    std::string Window(const std::string& title, bool active, std::chrono::milliseconds within = 30s) {
        std::string id;
        WaitUntil(
            [&] {
                const auto ids = ShownWindowsNamed(p_->processId(), title);
                id = ids.empty() || ClientOf(ids[0]).isEmpty() ? std::string() : ids[0];
                return !id.empty() && (!active || ActiveWindow() == std::stoul(id));
            },
            within);
        return !id.empty() && (!active || ActiveWindow() == std::stoul(id)) ? id : std::string();
    }
    // A click at a point of the screen.
    static void Click(QPoint at) {
        platform::runProcess({"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", "1"},
                             10s);
    }
    // What the screen showed when the work could not go on, the program killed.
    std::string GiveUp(const std::string& why) {
        KeepScreen("work_close_failed");
        std::string shown;
        for (const std::string& w : ShownWindows(p_->processId()))
            shown += " \"" + platform::runProcess({"xdotool", "getwindowname", w}, 10s).out + "\"";
        signal(SIGKILL);
        p_->waitForFinished(10000);
        Release();
        return why + "; shown:" + shown + "; the record of running jobs: \"" + Record() + "\"; stderr:\n" +
               p_->readAllStandardError().toStdString();
    }

private:
    void signal(int sig) {
        // Only while it runs: the id of a process that has ended is 0, and a signal to 0 would go
        // to this test's own process group.
        if (p_->state() != QProcess::NotRunning && p_->processId() > 0) ::kill(pid_t(p_->processId()), sig);
    }
    std::unique_ptr<QProcess> started(const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env_);
        p->start(exe_, args);
        return p;
    }
    bool mainWindowAlone(bool handedOver);
    void noticeOfTheEndingRun();

    fs::path prog_;
    QProcessEnvironment env_;
    QString exe_;
    fs::path journal_;
    std::function<void()> layOut_;
    std::unique_ptr<QProcess> p_, early_;
    bool earlyBeforeTheEnd_ = false;  // the early start was made while the run before still ran
    QRect client_;
    std::string mainId_;
    std::vector<std::string> toBeNamed_;  // the lines the close before this start cut
    std::string lastLog_;                 // the logs as the start before left them
};

bool TWorkCloses::mainWindowAlone(bool handedOver) {
    // A question due at this start is waited for and answered before the work.
    bool answered = false;
    const bool due = QuestionDue && QuestionDue();
    return WaitUntil(
        [&] {
            // The main window is the largest of the program's; a question beside it is answered as
            // a person answers it. A retrieve handed over at the start may show its own windows
            // meanwhile, and be in the record already.
            const auto ids = ShownWindowsNamed(p_->processId(), "^Varkon");
            std::string main;
            int area = 0;
            for (const std::string& id : ids)
                if (const QRect c = ClientOf(id); c.width() * c.height() > area) {
                    area = c.width() * c.height();
                    main = id;
                }
            if (main.empty()) return false;
            const auto all = ShownWindows(p_->processId());
            bool answering = false;
            for (const std::string& id : all)
                if (id != main && Answer && Answer(id)) answering = answered = true;
            if (answering || (due && !answered)) return false;
            if (handedOver ? ids.size() != 1 : all.size() != 1) return false;
            const QRect before = ClientOf(main);
            QTest::qWait(500);
            client_ = ClientOf(main);
            mainId_ = main;
            return client_ == before && !client_.isEmpty() && (handedOver || Record().empty());
        },
        90s);
}

void TWorkCloses::noticeOfTheEndingRun() {
    // The run before had not ended when this start was made: this start runs once it has, or,
    // after a while, says that it is still ending and ends. The person reads the notice (its
    // text copied as a person copies it, Ctrl+C), closes it, and starts the program again.
    std::string notice;
    WaitUntil(
        [&] {
            if (p_->state() == QProcess::NotRunning) return true;
            // The main window stands at its laid-out size; the notice is a small framed box, alone
            // (the splash before the main window is small too, but has no frame).
            const auto ids = ShownWindowsNamed(p_->processId(), "^Varkon");
            for (const std::string& id : ids)
                if (ClientOf(id).width() >= client_.width() / 2) return true;
            if (ids.size() != 1 || ShownWindows(p_->processId()).size() != 1) return false;
            const QRect box = ClientOf(ids[0]);
            if (box.isEmpty() || FrameOf(ids[0]) == box) return false;
            notice = ids[0];
            return true;
        },
        60s);
    // The main window, or nothing: the wait for the main window names what it showed.
    if (notice.empty()) return;
    platform::runProcess({"xdotool", "windowactivate", "--sync", notice}, 10s);
    QGuiApplication::clipboard()->clear();
    platform::runProcess({"xdotool", "key", "ctrl+c"}, 10s);
    WaitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }, 5s);
    const std::string text = QGuiApplication::clipboard()->text().toStdString();
    std::printf("a start made while the run before still ended said: %s\n", text.c_str());
    EXPECT_NE(text.find("is still ending its last run"), std::string::npos) << text;
    platform::runProcess({"xdotool", "key", "Return"}, 10s);
    EXPECT_TRUE(p_->waitForFinished(30000)) << "the notice did not end its start";
    EXPECT_EQ(p_->exitCode(), 0);
    layOut_();
    p_ = started({});
}

void TWorkCloses::Run(const TStart& s, std::string& cut) {
    cut.clear();
    const bool early = bool(early_);
    if (early) {
        p_ = std::move(early_);
    } else {
        layOut_();
        p_ = started(s.args);
    }
    ASSERT_TRUE(p_->waitForStarted(10000));
    if (earlyBeforeTheEnd_) {
        earlyBeforeTheEnd_ = false;
        noticeOfTheEndingRun();
        ASSERT_TRUE(p_->waitForStarted(10000));
    }
    // The main window alone on the screen and standing still, the record of the last run taken.
    if (!mainWindowAlone(!s.args.isEmpty())) FAIL() << GiveUp("the main window did not show alone, or the last run's record stayed");
    if (early) std::printf("the start made after the close shows its main window\n");
    if (!s.work) {
        CloseAndJudge(*p_, false);
        if (::testing::Test::HasFatalFailure()) return;
    } else {
        s.work();
        if (::testing::Test::HasFatalFailure()) return;
        QTest::qWait(int(s.after.count()));
        QElapsedTimer closing;
        closing.start();
        // The next start, when it is due while this run ends.
        auto startWhenDue = [&] {
            if (s.nextStartAfterClose && !early_ && closing.elapsed() >= s.nextStartAfterClose->count()) {
                earlyBeforeTheEnd_ = p_->state() != QProcess::NotRunning;
                early_ = started({});
            }
        };
        auto ends = [&](std::chrono::milliseconds within) {
            return WaitUntil(
                [&] {
                    startWhenDue();
                    return p_->state() == QProcess::NotRunning || p_->waitForFinished(50);
                },
                within);
        };
        bool ended = false;
        if (s.byWindowManager) {
            // A close that did not take the main window off the screen within 10 s is given
            // again, as a person clicks the close button again; said in the output.
            for (int attempt = 0; attempt < 3 && !ended; ++attempt) {
                if (attempt > 0) std::printf("close %d: the main window stayed; its close was given again\n", s.number);
                CloseByWindowManager(mainId_);
                if (attempt == 0 && s.held) {
                    s.held();
                    if (::testing::Test::HasFatalFailure()) FAIL() << GiveUp("the held work was judged");
                    closing.restart();
                }
                const bool gone = WaitUntil(
                    [&] {
                        startWhenDue();
                        return p_->state() == QProcess::NotRunning || ClientOf(mainId_).isEmpty();
                    },
                    10s);
                if (gone) ended = ends(30s);
            }
        } else {
            signal(SIGTERM);
            if (s.held) {
                s.held();
                if (::testing::Test::HasFatalFailure()) FAIL() << GiveUp("the held work was judged");
                closing.restart();
            }
            ended = ends(30s);
        }
        const qint64 took = closing.elapsed();
        Release();
        if (!ended) FAIL() << GiveUp("the program did not end after the close");
        std::printf("close %d (%s, %s): ended %lld ms after the %s\n", s.number, s.name.c_str(),
                    s.byWindowManager ? "window manager" : "SIGTERM", static_cast<long long>(took),
                    s.held ? "held work was let go" : "close");
        if (s.nextStartAfterClose && !early_) {
            QTest::qWait(int(std::max<qint64>(0, s.nextStartAfterClose->count() - closing.elapsed())));
            early_ = started({});
        }
        if (s.nextStartAfterClose)
            std::printf("close %d: the next start made %lld ms after it, %s\n", s.number,
                        static_cast<long long>(s.nextStartAfterClose->count()),
                        earlyBeforeTheEnd_ ? "before the run had ended" : "the run had ended");
        JudgeTheEnd(*p_);
    }
    // This start named, in its log written at its end, every line the close before cut.
    const std::string log = Logs(prog_);
    const std::string added =
        log.size() >= lastLog_.size() && log.compare(0, lastLog_.size(), lastLog_) == 0 ? log.substr(lastLog_.size()) : log;
    for (const std::string& line : toBeNamed_)
        EXPECT_NE(added.find("Cut off by the end of the program: " + line), std::string::npos)
            << "not named at the next start: " << line << "\nlog:\n" << added;
    lastLog_ = log;
    // The record names the work the close cut, with what it had done.
    toBeNamed_ = Lines(Record());
    ASSERT_LE(toBeNamed_.size(), 1u) << Record();
    if (!toBeNamed_.empty()) cut = toBeNamed_[0];
    if (s.work) std::printf("close %d cut: %s\n", s.number, cut.empty() ? "nothing" : cut.c_str());
}

// The viewer of the program's current start showing the study handed over at it, its retrieve
// ended; empty when it did not show.
std::string ViewerShowingTheStudy(TWorkCloses& run) {
    std::string viewerId;
    const bool shown = WaitUntil(
        [&] {
            const auto ids = ShownWindowsNamed(run.Process().processId(), "^Workstation");
            viewerId = ids.empty() ? std::string() : ids[0];
            return !viewerId.empty() && !ClientOf(viewerId).isEmpty() && run.Record().empty();
        },
        90s);
    return shown ? viewerId : std::string();
}

}  // namespace

// The shipped program closed while it works, the work started as a person starts it, closed in
// turn by SIGTERM and by the window manager's close of its main window (its title bar's close
// button), twenty closes in all (the retrieves' and sends' own tests above close it 22 times
// more): an import of 200 pictures (the import button, the file button and
// the picture folder's files chosen in the file dialog), a retrieve handed over on the command
// line from a dcmqrscp node held by SIGSTOP half way, and a film print from the viewer (its File
// menu's Print images, the print manager's Print button) to a dcmprscp printer held by SIGSTOP,
// so that the print waits on it. Each close ends the program within
// seconds with exit code 0 and no sanitizer report, the cut work stays in the record of running
// jobs with what it had done, the next start names each line of it in its log, and a study a cut
// import left part-made is among those not listed as whole.
TEST(Desktop, ClosesDuringWorkEndCleanlyAndTheNextStartNamesTheCutWork) {
    NEEDS_DESKTOP();
    ShippedProgram shipped("desktopwork");
    ASSERT_TRUE(shipped.ok);
    const fs::path& prog = shipped.prog;
    const std::string database = (prog / "Varkon-Server" / "Database").string() + "/";

    // The pictures of the import.
    constexpr int kPictures = 200;
    const fs::path pictures = shipped.tmp.path() / "pictures";
    fs::create_directories(pictures);
    // Camera-sized and full of detail, so that an import takes some seconds and the closes meet it
    // under way.
    uint32_t noise = 12345;
    for (int i = 0; i < kPictures; ++i) {
        QImage img(640, 480, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) line[x] = (noise = noise * 1664525u + 1013904223u) >> 8;
        }
        ASSERT_TRUE(img.save(QString::fromStdString((pictures / ("p" + std::to_string(1000 + i) + ".jpg")).string()), "JPG"));
    }
    // The closes, in turn by SIGTERM and by the window manager, each kind twice in a row, each
    // round later after the work started than the one before.
    enum class Kind { Import, Retrieve, Print };
    constexpr int kCloses = 20;
    auto kindOf = [](int i) { return i % 6 < 2 ? Kind::Import : i % 6 < 4 ? Kind::Retrieve : Kind::Print; };
    // The retrieves' node: one study per retrieve, each with its own accession number, and the
    // study the prints print (handed over by its accession number, retrieved by the first start).
    TProgramFolder maker("desktopworkstudies");
    std::vector<fs::path> all;
    for (int i = 0; i < kCloses; ++i) {
        if (kindOf(i) != Kind::Retrieve) continue;
        const std::string uid = "1.2.826.0.1.3680043.2.1143.99.5." + std::to_string(i + 1);
        std::vector<viewer::testing::TSeriesSpec> series;
        for (int s = 1; s <= 3; ++s) series.push_back({uid + "." + std::to_string(s), std::to_string(s), "s", "1", 20});
        const auto files = maker.MakeStudy(uid, "WORK" + std::to_string(i + 1), series, "Close^Work");
        all.insert(all.end(), files.begin(), files.end());
    }
    {
        const std::string uid = "1.2.826.0.1.3680043.2.1143.99.6.1";
        const auto files = maker.MakeStudy(uid, "PRINTS1", {{uid + ".1", "1", "s", "1", 2}}, "Close^Print");
        all.insert(all.end(), files.begin(), files.end());
    }
    TQrArchive pacs(shipped.port, all);
    ASSERT_TRUE(pacs.ok());
    shipped.OneNode("NODEA", "QRSCP", pacs.port());
    // The film printer the prints go to, held while a print waits on it.
    varkon::testing::DcmPrintPeer printer;
    ASSERT_TRUE(printer.running());
    Spit(prog / "Printer.txt", "|\r\n2|8\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n1|1|Film\r\n2|1|PRINTSCP\r\n"
                               "3|1|127.0.0.1\r\n4|1|" + std::to_string(printer.port()) +
                                   "\r\n5|1|600 dpi\r\n6|1|bilinear\r\n7|1|black\r\n\r\n");
    TWorkCloses run(shipped, [&] { LayOutWorkWindow(prog, "[PrintSettings]\r\nSelectedPrinter=Film\r\n"); });
    run.Release = [&] {
        ::kill(-pacs.pid(), SIGCONT);
        printer.hold(false);
    };

    std::map<std::string, int> cutBy;  // the closes that cut a job, by kind
    for (int i = 0; i <= kCloses; ++i) {
        const bool last = i == kCloses;  // the start after the last close only shows its record
        const Kind what = kindOf(i);
        TWorkCloses::TStart s;
        s.number = i + 1;
        s.byWindowManager = i % 2 == 1;
        s.after = std::chrono::milliseconds(400 * (i / 6));
        s.name = what == Kind::Import ? "import" : what == Kind::Retrieve ? "retrieve" : "print";
        SCOPED_TRACE(last ? std::string("the start after the last close")
                          : "close " + std::to_string(i + 1) + " of " + s.name + (s.byWindowManager ? " by the window manager" : " by SIGTERM") +
                                " " + std::to_string(s.after.count()) + " ms after it started");
        if (!last && what == Kind::Retrieve) s.args << QString::fromStdString("-WORK" + std::to_string(i + 1));
        if (!last && what == Kind::Print) s.args << "-PRINTS1";
        if (last) {
        } else if (what == Kind::Import) {
            s.work = [&] {
                const qint64 pid = run.Process().processId();
                const std::string mainId = run.MainWindow();
                // The form, the name typed, and its file dialog, mapped and given the focus before
                // anything is typed into it. Where the form went before its file dialog showed (seen
                // once on a heavily loaded desktop, the click on the form's File button not taken),
                // the person opens the form again.
                std::string formId, dialogId;
                QRect form;
                for (int attempt = 0; attempt < 3 && dialogId.empty(); ++attempt) {
                    TWorkCloses::Click(run.Client().topLeft() + kImportButton);
                    formId.clear();
                    if (!WaitUntil([&] {
                            const auto ids = ShownWindows(pid);
                            for (const auto& id : ids)
                                if (id != mainId) formId = id;
                            form = formId.empty() ? QRect() : ClientOf(formId);
                            return ids.size() == 2 && !form.isEmpty() && ActiveWindow() == std::stoul(formId);
                        }, 30s))
                        FAIL() << run.GiveUp("the import form did not show");
                    // The name field has the focus when the form opens.
                    platform::runProcess({"xdotool", "type", "--delay", "20", "Schnitt, Bild"}, 30s);
                    TWorkCloses::Click(form.topLeft() + kImportFileButton);
                    std::string shown;
                    if (WaitUntil([&] {
                            const auto ids = ShownWindows(pid);
                            shown.clear();
                            for (const auto& id : ids) {
                                shown += " " + id;
                                if (id != mainId && id != formId) dialogId = id;
                            }
                            return ids.size() == 3 && !ClientOf(dialogId).isEmpty() && ActiveWindow() == std::stoul(dialogId);
                        }, 30s))
                        break;
                    dialogId.clear();
                    if (ShownWindows(pid).size() != 1) FAIL() << run.GiveUp("the file dialog did not show");
                    KeepScreen("work_close_form_went");
                    std::printf("the import form %s (at %d,%d) went before its file dialog showed; shown:%s\n", formId.c_str(),
                                form.x(), form.y(), shown.c_str());
                }
                if (dialogId.empty()) FAIL() << run.GiveUp("the file dialog did not show");
                QTest::qWait(300);
                // The folder typed into the name field and opened there, then every file of its list
                // chosen. The name field's completion list opens as the file system answers (late on a
                // loaded machine, also on the emptied field of the folder just opened), and while it is
                // open it takes Return and Shift+Tab only to close itself. So Return is given twice:
                // the second opens the folder where the first only closed the list, and does nothing
                // on the emptied field of a folder already opened. Where the dialog stays all the
                // same, the person goes back to the name field (Alt+N) and types the folder again.
                bool chosen = false;
                for (int attempt = 0; attempt < 4 && !chosen; ++attempt) {
                    if (attempt > 0) platform::runProcess({"xdotool", "key", "alt+n", "ctrl+a"}, 10s);
                    platform::runProcess({"xdotool", "type", "--delay", "20", pictures.string()}, 30s);
                    platform::runProcess({"xdotool", "key", "Return"}, 10s);
                    QTest::qWait(500);
                    platform::runProcess({"xdotool", "key", "Return"}, 10s);
                    // The list is filled a moment after the folder opened: the person waits for it,
                    // goes to it, and chooses and opens every file in it, again while the dialog
                    // stays (the first Alt+O after the choice is not taken, and the dialog goes only
                    // once the form has listed the files, some seconds on a loaded machine).
                    QTest::qWait(2000 * (attempt + 1));
                    platform::runProcess({"xdotool", "key", "shift+Tab"}, 10s);
                    for (int choice = 0; choice < 4 && !chosen; ++choice) {
                        platform::runProcess({"xdotool", "key", "ctrl+a", "alt+o"}, 10s);
                        chosen = WaitUntil([&] { return ShownWindows(pid).size() == 2; }, 4s);
                        if (chosen && attempt + choice > 0)
                            std::printf("the file dialog closed after %d typings and %d choices\n", attempt + 1, choice + 1);
                    }
                }
                if (!chosen && !WaitUntil([&] { return ShownWindows(pid).size() == 2; }, 30s))
                    FAIL() << run.GiveUp("the file dialog did not close");
                QTest::qWait(500);
                // The import button; clicked again, as a person does, where a loaded desktop let the
                // click land before the form took it (the form alone beside the main window still).
                // An import seen started stays started: its record ends once the objects are made.
                // The record is watched beside this thread, which a loaded machine may hold in
                // the click's tool for as long as a quick import lasts.
                std::atomic<bool> seen{false}, watching{true};
                std::string begun;  // the record's line of the import, once seen
                std::thread watch([&] {
                    while (watching && !seen) {
                        const std::string record = run.Record();
                        if (const size_t at = record.find("import of "); at != std::string::npos) {
                            begun = record.substr(at, record.find('\n', at) - at);
                            seen = true;
                        }
                        std::this_thread::sleep_for(5ms);
                    }
                });
                auto started = [&] { return seen.load(); };
                for (int attempt = 0; attempt < 6 && !started(); ++attempt) {
                    if (attempt > 0 && ShownWindows(pid).size() != 2) break;
                    TWorkCloses::Click(form.topLeft() + kImportRunButton);
                    WaitUntil(started, 15s);
                }
                watching = false;
                watch.join();
                if (!started()) FAIL() << run.GiveUp("the import of the pictures did not start");
                // Every file of the folder, not those the dialog had listed when they were chosen.
                if (begun.rfind("import of " + std::to_string(kPictures) + " pictures", 0) != 0)
                    FAIL() << run.GiveUp("the import took other pictures than the folder's " + std::to_string(kPictures) +
                                         ": " + begun);
            };
        } else if (what == Kind::Retrieve) {
            s.work = [&, i] {
                if (!WaitUntil([&] { return run.Record().find("1.2.826.0.1.3680043.2.1143.99.5." + std::to_string(i + 1)) != std::string::npos; }, 90s))
                    FAIL() << run.GiveUp("the retrieve did not start");
                ::kill(-pacs.pid(), SIGSTOP);
            };
        } else {
            s.work = [&] {
                // The handed-over study in the viewer, its retrieve (the first start's) ended.
                const std::string viewerId = ViewerShowingTheStudy(run);
                if (viewerId.empty()) FAIL() << run.GiveUp("the viewer did not show the handed-over study");
                // The viewer's File menu, its last entry (Print images) chosen by the keys; once more
                // where the menu opened before the viewer took the clicks.
                std::string managerId;
                for (int attempt = 0; attempt < 5 && managerId.empty(); ++attempt) {
                    ChooseInViewerFileMenu(viewerId, {"Up", "Return"});
                    managerId = run.Window("^Print manager", false, 10s);
                }
                if (managerId.empty()) FAIL() << run.GiveUp("the print manager did not show");
                QTest::qWait(500);
                printer.hold(true);
                TWorkCloses::Click(ClientOf(managerId).topLeft() + kPrintButton);
                if (!WaitUntil([&] { return run.Record().find("print to Film") != std::string::npos; }, 30s))
                    FAIL() << run.GiveUp("the print did not start");
            };
        }
        std::string line;
        run.Run(s, line);
        if (HasFatalFailure()) return;
        if (line.empty()) continue;
        ++cutBy[s.name];
        if (what == Kind::Import) {
            const std::string head = "import of " + std::to_string(kPictures) + " pictures into study ";
            ASSERT_EQ(line.rfind(head, 0), 0u) << line;
            const std::string study = line.substr(head.size(), line.find_first_of(" ,", head.size()) - head.size());
            EXPECT_NE(line.find(" of " + std::to_string(kPictures) + " objects made"), std::string::npos) << line;
            const auto unfinished = core::UnfinishedRetrieves(database);
            EXPECT_NE(std::find(unfinished.begin(), unfinished.end(), study), unfinished.end())
                << "the part-made study " << study << " is listed as whole";
        } else if (what == Kind::Retrieve) {
            EXPECT_NE(line.find("retrieve from QRSCP at 127.0.0.1:" + std::to_string(pacs.port())), std::string::npos) << line;
            EXPECT_NE(line.find("1.2.826.0.1.3680043.2.1143.99.5." + std::to_string(i + 1)), std::string::npos) << line;
        } else {
            EXPECT_EQ(line.rfind("print to Film, started ", 0), 0u) << line;
        }
    }
    for (const auto& [name, n] : cutBy) std::printf("%s: %d closes cut it\n", name.c_str(), n);
    EXPECT_GT(cutBy["import"], 0);
    EXPECT_GT(cutBy["retrieve"], 0);
    EXPECT_GT(cutBy["print"], 0);
}

namespace {

// In the main window's client area (laid out as above): the Export and Settings buttons. In the
// local settings' client area: Regenerate database. In the mail form's: Apply.
const QPoint kExportButton(535, 560), kSettingsButton(793, 560), kRegenerateButton(383, 286), kMailApply(286, 489);
// In the main window's: the local tab's accession number field and its Search button.
const QPoint kAccessionField(159, 347), kSearchButton(229, 440);

// The study found on the local tab by its accession number, its box checked, and the Export
// button's menu open (FAIL() with GiveUp() where any of it does not come).
void OpenTheExportMenuOfTheStudy(TWorkCloses& run, const std::string& accession) {
    const qint64 pid = run.Process().processId();
    // Where the main window stands now: the window manager may have placed it again since the
    // start was seen (said in the output).
    QPoint at;
    WaitUntil(
        [&] {
            const QRect before = ClientOf(run.MainWindow());
            QTest::qWait(300);
            at = ClientOf(run.MainWindow()).topLeft();
            return !before.isEmpty() && before.topLeft() == at;
        },
        10s);
    if (at != run.Client().topLeft())
        std::printf("the main window moved from %s to %d,%d after the start\n", Text(run.Client()).c_str(), at.x(), at.y());
    // The search given again where its list did not come, as a person searches again.
    bool listed = false;
    for (int attempt = 0; attempt < 2 && !listed; ++attempt) {
        TWorkCloses::Click(at + kAccessionField);
        platform::runProcess({"xdotool", "key", "ctrl+a"}, 10s);
        platform::runProcess({"xdotool", "type", "--delay", "20", accession}, 30s);
        TWorkCloses::Click(at + kSearchButton);
        QTest::qWait(1000);
        listed = WaitUntil([&] { return RowPainted(at + kStudyRow); }, 30s);
        if (!listed && attempt == 0) std::printf("the study %s was not listed; searched again\n", accession.c_str());
    }
    if (!listed) FAIL() << run.GiveUp("the study " + accession + " was not listed");
    TWorkCloses::Click(at + kStudyBox);
    QTest::qWait(300);
    // Clicked again where the menu did not come, as a person does on a loaded desktop.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        TWorkCloses::Click(at + kExportButton);
        shown = WaitUntil([&] { return ShownWindows(pid).size() == 2; }, 10s);
    }
    if (!shown) FAIL() << run.GiveUp("the Export button's menu did not show");
}

}  // namespace

// The shipped program closed while it does three more kinds of work, each started as a person
// starts it, twelve closes in turn by SIGTERM and by the window manager's close, each kind later
// after its start than the time before: an e-mail of a study of the local store (its box checked,
// Export's "Send as e-mail", the address typed into the mail form, Apply) through the program's
// own mail client to an SMTP server that answers each part two seconds late, the next start made
// five seconds after the close whether or not the run has ended by then; a database regeneration
// (Settings, Regenerate database, Start); and an export of a handed-over study's 120 images from
// the viewer (its File menu's Export images, whole study, a name typed into the save dialog).
// Each close ends the program within seconds with exit code 0 and no sanitizer report; the cut
// work stays in the record of running jobs with what it had done (the parts sent, the images
// written) and the next start names it in its log; the start after a mail's close shows its main
// window or says that the run before is still ending.
TEST(Desktop, ClosesDuringMoreWorkEndCleanlyAndTheNextStartNamesTheCutWork) {
    NEEDS_DESKTOP();
    ShippedProgram shipped("desktopmorework");
    ASSERT_TRUE(shipped.ok);
    const fs::path& prog = shipped.prog;
    varkon::exchange::mail::testing::Servers mail(shipped.tmp.path() / "mail", 2.0);
    ASSERT_GT(mail.plainSmtp, 0);
    // The study the mails send (filed by the first start) and the one the exports write (on the
    // node, handed over by its accession number).
    TProgramFolder maker("desktopmoreworkstudies");
    const std::string mailed = "1.2.826.0.1.3680043.2.1143.99.7.1", exported = "1.2.826.0.1.3680043.2.1143.99.8.1";
    constexpr int kMailObjects = 120, kExportImages = 120;
    const auto mailFiles = maker.MakeStudy(mailed, "MAILS1", {{mailed + ".1", "1", "s", "1", kMailObjects}}, "Close^Mail");
    std::vector<viewer::testing::TSeriesSpec> series;
    for (int s = 1; s <= 3; ++s) series.push_back({exported + "." + std::to_string(s), std::to_string(s), "s", "1", kExportImages / 3});
    const auto exportFiles = maker.MakeStudy(exported, "EXPORTS1", series, "Close^Export");
    TQrArchive pacs(shipped.port, exportFiles);
    ASSERT_TRUE(pacs.ok());
    shipped.OneNode("NODEA", "QRSCP", pacs.port());
    const fs::path exports = shipped.tmp.path() / "exports";
    fs::create_directories(exports);
    // The program's own mail client, sending to the late server in parts of at most a megabyte.
    const std::string mailSettings = "[MailSettings]\r\nUseInternalEmailClient=1\r\nSMTPServerName=127.0.0.1\r\nSMTPServerPort=" +
                                     std::to_string(mail.plainSmtp) +
                                     "\r\nSMTPType=None\r\nPopMailAddress=sender@127.0.0.1\r\nMailSizeLimit=1\r\n";
    TWorkCloses run(shipped, [&] { LayOutWorkWindow(prog, mailSettings); });
    // A cut regeneration leaves received files the index does not list: the next start asks
    // whether to finish it (a framed box of no title of its own; the splash has no frame), the
    // person says yes and, once it has finished, reads that it has.
    const std::string box = (prog / "Imagebox").string() + "/", database = (prog / "Varkon-Server" / "Database").string() + "/";
    run.QuestionDue = [&] { return varkon::browser::TDbRegenerator::UnlistedBelow(varkon::browser::TDbRegenerator::BackupOf(box), database) > 0; };
    run.Answer = [&](const std::string& window) {
        std::string name = platform::runProcess({"xdotool", "getwindowname", window}, 10s).out;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        const QRect box = ClientOf(window);
        const bool question = name == "Varkon" && !box.isEmpty() && FrameOf(window) != box;
        if (!question && name.rfind("Information", 0) != 0) return false;
        platform::runProcess({"xdotool", "windowactivate", "--sync", window}, 10s);
        platform::runProcess({"xdotool", "key", question ? "y" : "Return"}, 10s);
        return true;
    };

    // The mailed study filed into the program's store by its own store server at a first start.
    {
        TWorkCloses::TStart first;
        first.name = "filing";
        std::string line;
        bool filed = false;
        first.work = [&] {
            filed = WaitUntil([&] { return varkon::testing::portAccepts(shipped.port); }, 60s) &&
                    maker.Send(shipped.port, mailFiles) && WaitUntil([&] {
                        core::TpacsDatabaseClass db;
                        db.OpenDatabaseFiles((prog / "Varkon-Server" / "Database").string() + "/");
                        return db.StudyInstanceCount(mailed) == size_t(kMailObjects);
                    }, 60s);
        };
        run.Run(first, line);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(filed) << "the mailed study was not filed; log:\n" << Logs(prog);
    }

    enum class Kind { Mail, Export, Regeneration };
    constexpr int kCloses = 12;
    std::map<std::string, int> cutBy;
    for (int i = 0; i <= kCloses; ++i) {
        const bool last = i == kCloses;
        const Kind what = Kind(i % 3);
        TWorkCloses::TStart s;
        s.number = i + 1;
        s.byWindowManager = i % 2 == 1;
        // A mail's parts go every two seconds and more: its later closes come after some went.
        s.after = std::chrono::milliseconds((what == Kind::Mail ? 2500 : 700) * (i / 3));
        s.name = what == Kind::Mail ? "mail" : what == Kind::Regeneration ? "regeneration" : "export";
        SCOPED_TRACE(last ? std::string("the start after the last close")
                          : "close " + std::to_string(i + 1) + " of " + s.name +
                                (s.byWindowManager ? " by the window manager" : " by SIGTERM") + " " +
                                std::to_string(s.after.count()) + " ms after it started");
        if (last) {
        } else if (what == Kind::Mail) {
            s.nextStartAfterClose = 5s;
            s.work = [&] {
                // The study found on the local tab by its accession number, its box checked,
                // Export's first entry.
                OpenTheExportMenuOfTheStudy(run, "MAILS1");
                if (HasFatalFailure()) return;
                platform::runProcess({"xdotool", "key", "Down", "Return"}, 10s);
                const std::string formId = run.Window("^Send e-mail", true);
                if (formId.empty())
                    FAIL() << run.GiveUp("the mail form did not show");
                // The address field has the focus when the form opens.
                platform::runProcess({"xdotool", "type", "--delay", "20", "reader@127.0.0.1"}, 30s);
                TWorkCloses::Click(ClientOf(formId).topLeft() + kMailApply);
                // Packed, the sending under way.
                if (!WaitUntil([&] { return run.Record().find("mail to reader@127.0.0.1") != std::string::npos; }, 120s))
                    FAIL() << run.GiveUp("the mail was not sent");
            };
        } else if (what == Kind::Regeneration) {
            s.work = [&] {
                TWorkCloses::Click(run.Client().topLeft() + kSettingsButton);
                const std::string settingsId = run.Window("^Local Settings", false);
                if (settingsId.empty())
                    FAIL() << run.GiveUp("the local settings did not show");
                TWorkCloses::Click(ClientOf(settingsId).topLeft() + kRegenerateButton);
                if (run.Window("^Database Regeneration", true).empty())
                    FAIL() << run.GiveUp("the regeneration did not show");
                // Start is the default button; a direct rebuild is chosen.
                platform::runProcess({"xdotool", "key", "Return"}, 10s);
                if (!WaitUntil([&] { return run.Record().find("regeneration of ") != std::string::npos; }, 30s))
                    FAIL() << run.GiveUp("the regeneration did not start");
            };
        } else {
            s.args << "-EXPORTS1";
            s.work = [&, i] {
                const std::string viewerId = ViewerShowingTheStudy(run);
                if (viewerId.empty()) FAIL() << run.GiveUp("the viewer did not show the handed-over study");
                // File, Export images, whole study; the save dialog.
                std::string dialogId;
                for (int attempt = 0; attempt < 5 && dialogId.empty(); ++attempt) {
                    ChooseInViewerFileMenu(viewerId, {"Down", "Right", "Down", "Down", "Return"});
                    dialogId = run.Window("^Save As", true, 10s);
                }
                if (dialogId.empty()) FAIL() << run.GiveUp("the save dialog did not show");
                QTest::qWait(300);
                // The proposed name is chosen in its field: the one typed replaces it.
                const std::string name = (exports / ("close" + std::to_string(i + 1) + ".jpg")).string();
                platform::runProcess({"xdotool", "type", "--delay", "20", name}, 30s);
                platform::runProcess({"xdotool", "key", "Return"}, 10s);
                if (!WaitUntil([&] { return run.Record().find("export of ") != std::string::npos; }, 30s))
                    FAIL() << run.GiveUp("the export did not start");
            };
        }
        std::string line;
        run.Run(s, line);
        if (HasFatalFailure()) return;
        if (what == Kind::Mail && !last) {
            // The start made five seconds after the mail's close: its main window, or the notice
            // that the run before is still ending; it names the cut mail.
            std::string none;
            TWorkCloses::TStart next;
            next.name = "the start after a mail's close";
            SCOPED_TRACE(next.name);
            run.Run(next, none);
            if (HasFatalFailure()) return;
        }
        if (line.empty()) continue;
        ++cutBy[s.name];
        if (what == Kind::Mail) {
            // Cut while its parts were packed, or while they went out.
            EXPECT_TRUE(std::regex_match(line, std::regex("mail to reader@127\\.0\\.0\\.1(, started [0-9:]+: being packed, nothing sent|"
                                                          " \\([0-9]+ parts?\\), started [0-9:]+: [0-9]+ of [0-9]+ sent)")))
                << "what went is not named: " << line;
        } else if (what == Kind::Regeneration) {
            EXPECT_EQ(line.rfind("regeneration of " + (prog / "Imagebox").string(), 0), 0u) << line;
        } else {
            EXPECT_EQ(line.rfind("export of " + std::to_string(kExportImages) + " images to " + exports.string(), 0), 0u) << line;
            EXPECT_NE(line.find(" of " + std::to_string(kExportImages) + " written"), std::string::npos) << line;
        }
    }
    for (const auto& [name, n] : cutBy) std::printf("%s: %d closes cut it\n", name.c_str(), n);
    EXPECT_GT(cutBy["mail"], 0);
    EXPECT_GT(cutBy["regeneration"], 0);
    EXPECT_GT(cutBy["export"], 0);
}

namespace {

// In the disc form's client area: its Lite viewer box and its Burn button, in English and in
// German (the German form is wider, for its longer words).
const QPoint kViewerBoxEnglish(140, 324), kBurnButtonEnglish(204, 537);
const QPoint kViewerBoxGerman(156, 324), kBurnButtonGerman(221, 537);

// The drive of the burns: an image drive of the settings on a pipe that this test reads. The burn
// library writes to it as to a drive that takes nothing until it is let go: the burn, its
// staging done, stays under way until LetGo() reads the pipe into the image file.
class TPipeDrive {
public:
    explicit TPipeDrive(const fs::path& folder) : pipe_(folder / "drive"), image_(folder / "disc.iso") {
        fs::create_directories(folder);
        ok_ = ::mkfifo(pipe_.c_str(), 0600) == 0;
    }
    ~TPipeDrive() {
        if (!reader_.joinable()) return;
        // A reader still waiting for a burn that never wrote is woken by a writer that goes at once;
        // such a writer is refused until the reader has opened its end, so it comes again.
        for (int tries = 0; !done_ && tries < 1000; ++tries) {
            const int fd = ::open(pipe_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        reader_.join();
    }
    bool ok() const { return ok_; }
    const fs::path& Pipe() const { return pipe_; }
    const fs::path& Image() const { return image_; }
    void LetGo() {
        if (reader_.joinable()) return;
        reader_ = std::thread([this] {
            std::ifstream in(pipe_, std::ios::binary);
            std::ofstream out(image_, std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
            done_ = true;
        });
    }
    // The image read whole: the burn closed the pipe.
    bool Written(std::chrono::milliseconds within) { return WaitUntil([&] { return done_.load(); }, within); }

private:
    fs::path pipe_, image_;
    bool ok_ = false;
    std::thread reader_;
    std::atomic<bool> done_{false};
};

// A value of a DICOM file as dcmdump prints it ("(0008,0018) UI [1.2.3]  # ...").
std::string DicomValue(const fs::path& file, const std::string& tag) {
    const std::string out = platform::runProcess({"dcmdump", "+P", tag, file.string()}, 30s).out;
    const size_t open = out.find('['), close = out.find(']', open);
    return open == std::string::npos || close == std::string::npos ? std::string() : out.substr(open + 1, close - open - 1);
}

// The objects a disc image holds in its DICOM folder (their SOP instance UIDs), read by the
// xorriso program and DCMTK: the image's DICOM folder copied out, each file read.
std::set<std::string> ObjectsOnTheDisc(const fs::path& image, const fs::path& scratch, std::string& listing) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    std::error_code size;
    // As a file ("stdio:"), wherever it lies (xorriso takes a bare path below /dev for a drive).
    const std::string disc = "stdio:" + image.string();
    const auto listed = platform::runProcess({"xorriso", "-indev", disc, "-find", "/", "-type", "f"}, 60s);
    listing = listed.out + "\n(the image: " + std::to_string(fs::file_size(image, size)) + " bytes; xorriso: " + listed.err + ")";
    platform::runProcess({"xorriso", "-osirrox", "on", "-indev", disc, "-extract", "/DICOM",
                          (scratch / "DICOM").string()},
                         60s);
    std::set<std::string> sops;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(scratch, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) sops.insert(DicomValue(it->path(), "0008,0018"));
    return sops;
}

// The text of a window as it shows on the screen, read by OCR (the window's client area, grabbed
// from the screen and doubled in size, kept beside the screen's pictures), its lines joined.
std::string TextShown(const std::string& window, const std::string& name) {
    const QRect r = ClientOf(window);
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    const auto [w, h] = ScreenSize();
    const std::string stem = "desktop_ocr_" + name + "_" + std::to_string(w) + "x" + std::to_string(h);
    const auto lines = varkon::testing::OcrLines(shown.scaled(r.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                                                 fs::path(VARKON_BINARY_DIR) / stem, "eng");
    std::string text;
    for (const auto& l : lines) text += (text.empty() ? "" : " ") + varkon::testing::Utf8(l);
    return text;
}

}  // namespace

// The shipped program closed while it writes a disc, the burn started as a person starts it: the
// study of the local store found on the local tab by its accession number, its box checked,
// Export's "Burn to CD", the disc form's Lite viewer box cleared and its Burn button, the form
// left open over the main window.
// The drive (the settings' image drive, on a pipe) takes nothing until the test lets it go, so
// the burn stays under way. Closed by SIGTERM and then by the window manager's close of the main
// window in an English installation, the other way round in a German one (the installer's
// german.ini as its custom.ini): the main window stays, the notice that the burn is awaited shows
// once, in the installation's language (read off the screen), whole on the screen and above every
// window of the program (the disc form too); let go, the disc is written, the program ends by
// itself with exit code 0 and no sanitizer report, the disc image holds the study, and the next
// start names nothing as cut. Pictures of the notice are kept.
TEST(Desktop, ClosesDuringABurnKeepTheMainWindowSayWhatTheyWaitForAndEndOnceTheDiscIsWritten) {
    NEEDS_DESKTOP();
    ShippedProgram shipped("desktopburn");
    ASSERT_TRUE(shipped.ok);
    const fs::path& prog = shipped.prog;
    varkon::testing::ExpectOcrLanguages({"eng"});
    if (HasFatalFailure()) return;
    const std::string uid = "1.2.826.0.1.3680043.2.1143.99.9.1";
    constexpr int kObjects = 2;
    TProgramFolder maker("desktopburnstudy");
    const auto files = maker.MakeStudy(uid, "BURNS1", {{uid + ".1", "1", "s", "1", kObjects}}, "Close^Burn");
    std::set<std::string> sent;
    for (const auto& f : files) sent.insert(DicomValue(f, "0008,0018"));
    ASSERT_EQ(sent.size(), size_t(kObjects));

    struct Language {
        const char* name;
        bool german;
        const char* notice;  // written here, not taken from the shipped language file
        const char* form;    // the disc form's title
        QPoint viewer, burn;
        bool byWindowManagerFirst;
    };
    const Language languages[] = {
        {"en", false, "Please wait until the burn process finished.", "^CD Creator", kViewerBoxEnglish, kBurnButtonEnglish, false},
        {"de", true, "Bitte warten, bis das Brennen beendet ist.", "^CD erstellen", kViewerBoxGerman, kBurnButtonGerman, true},
    };
    std::unique_ptr<TPipeDrive> drive;
    bool german = false;
    TWorkCloses run(shipped, [&] {
        // A German installation: the installer lays its German language file as custom.ini.
        if (german) fs::copy_file(prog / "german.ini", prog / "custom.ini", fs::copy_options::overwrite_existing);
        LayOutWorkWindow(prog, "[CDBurnSettings]\r\nImageDrives=" + (drive ? drive->Pipe().string() : std::string()) + "\r\n");
    });
    run.Release = [&] {
        if (drive) drive->LetGo();
    };
    int number = 0;
    for (const Language& l : languages) {
        SCOPED_TRACE(std::string(l.german ? "German" : "English") + ", the first close by " +
                     (l.byWindowManagerFirst ? "the window manager" : "SIGTERM"));
        german = l.german;
        drive = std::make_unique<TPipeDrive>(shipped.tmp.path() / ("drive_" + std::string(l.name)));
        ASSERT_TRUE(drive->ok());
        TWorkCloses::TStart s;
        s.name = std::string("burn, ") + l.name;
        s.number = ++number;
        s.byWindowManager = l.byWindowManagerFirst;
        s.work = [&] {
            if (!l.german) {
                // The study filed into the program's store by its own store server.
                const bool filed = WaitUntil([&] { return varkon::testing::portAccepts(shipped.port); }, 60s) &&
                                   maker.Send(shipped.port, files) && WaitUntil([&] {
                                       core::TpacsDatabaseClass db;
                                       db.OpenDatabaseFiles((prog / "Varkon-Server" / "Database").string() + "/");
                                       return db.StudyInstanceCount(uid) == size_t(kObjects);
                                   }, 60s);
                if (!filed) FAIL() << run.GiveUp("the study was not filed");
            }
            OpenTheExportMenuOfTheStudy(run, "BURNS1");
            if (HasFatalFailure()) return;
            // Its third entry: Burn to CD.
            platform::runProcess({"xdotool", "key", "--delay", "100", "Down", "Down", "Down", "Return"}, 10s);
            const std::string formId = run.Window(l.form, true);
            if (formId.empty()) FAIL() << run.GiveUp("the disc form did not show");
            QTest::qWait(500);
            // The disc without the Lite viewer (the program itself, a large file), then burnt.
            TWorkCloses::Click(ClientOf(formId).topLeft() + l.viewer);
            QTest::qWait(300);
            TWorkCloses::Click(ClientOf(formId).topLeft() + l.burn);
            if (!WaitUntil([&] { return run.Record().find("disc burn on [MCD]") != std::string::npos; }, 60s))
                FAIL() << run.GiveUp("the burn did not start");
        };
        s.held = [&] {
            const qint64 pid = run.Process().processId();
            const std::string mainId = run.MainWindow();
            // The notice: a framed box titled by the program's name alone.
            std::string notice;
            const bool told = WaitUntil(
                [&] {
                    const auto ids = ShownWindowsNamed(pid, "^Varkon$");
                    notice = ids.size() == 1 && !ClientOf(ids[0]).isEmpty() && FrameOf(ids[0]) != ClientOf(ids[0]) ? ids[0]
                                                                                                                  : "";
                    return !notice.empty();
                },
                20s);
            KeepScreen(std::string("burn_close_notice_") + l.name);
            ASSERT_TRUE(told) << "no notice showed after the close";
            QTest::qWait(500);
            EXPECT_FALSE(ClientOf(mainId).isEmpty()) << "the main window went while the disc was written";
            const QRect frame = FrameOf(notice), screen = QGuiApplication::primaryScreen()->geometry();
            EXPECT_TRUE(screen.contains(frame)) << "the notice " << Text(frame) << " on " << Text(screen);
            // Above every window of the program it touches: none hides it.
            for (const std::string& id : ShownWindows(pid))
                if (id != notice && StackPlace(std::stoul(id)) >= 0 && FrameOf(id).intersects(frame))
                    EXPECT_GT(StackPlace(std::stoul(notice)), StackPlace(std::stoul(id)))
                        << "the notice lies behind \"" << platform::runProcess({"xdotool", "getwindowname", id}, 10s).out
                        << "\"";
            // Its words as they show, whole (a letter or two misread at most).
            const std::string seen = TextShown(notice, std::string("burn_close_notice_") + l.name);
            std::printf("the notice reads: %s\n", seen.c_str());
            const std::u32string expected = QString(l.notice).toStdU32String();
            const int letters = int(std::count_if(expected.begin(), expected.end(), [](char32_t c) { return c != U' ' && c != U','; }));
            EXPECT_GE(varkon::testing::LettersInOrder(expected, QString::fromStdString(seen).toStdU32String()), letters - 2)
                << "the notice shows \"" << seen << "\" for \"" << l.notice << "\"";
            // The other close says nothing more, and the window stays.
            if (l.byWindowManagerFirst) ::kill(pid_t(pid), SIGTERM);
            else CloseByWindowManager(mainId);
            QTest::qWait(2000);
            EXPECT_EQ(ShownWindowsNamed(pid, "^Varkon$").size(), 1u) << "the second close showed a second notice";
            EXPECT_FALSE(ClientOf(mainId).isEmpty()) << "the main window went at the second close";
            ASSERT_EQ(run.Process().state(), QProcess::Running) << "the program ended during the burn";
            drive->LetGo();
        };
        std::string cut;
        run.Run(s, cut);
        if (HasFatalFailure()) return;
        EXPECT_EQ(cut, "") << "the burn was cut";
        ASSERT_TRUE(drive->Written(30s)) << "the disc was not written to its end";
        std::string listing;
        const auto onDisc = ObjectsOnTheDisc(drive->Image(), shipped.tmp.path() / ("disc_" + std::string(l.name)), listing);
        EXPECT_EQ(onDisc, sent) << listing;
        EXPECT_NE(listing.find("'/DICOMDIR'"), std::string::npos) << listing;
        EXPECT_EQ(listing.find("'/Varkon-Lite'"), std::string::npos) << "the viewer left off is on the disc";
        fs::remove(drive->Image());
    }
    // The next start names nothing as cut.
    TWorkCloses::TStart next;
    next.name = "the start after the burns";
    std::string none;
    run.Run(next, none);
    if (HasFatalFailure()) return;
    EXPECT_EQ(Logs(prog).find("Cut off by the end of the program"), std::string::npos) << Logs(prog);
}
