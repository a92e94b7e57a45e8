// The workstation on the smallest screen its start accepts (1000 x 740), in English and in
// German (the shipped language files as the installer lays them, custom.ini): the main window,
// the import form (opened by the Import button) and the worklist window (opened by the import
// form's worklist button) each lie whole on the screen, and every push button, tool button,
// check box, field and light in them is inside its window, not covered by the window's edge or
// by a panel it sits in, and wide enough for its text by the font's metrics. A picture of each
// window is kept (VARKON_SCREENSHOT_DIR, else the build folder) and checked for the painted
// Import button (under xvfb-run, taken from the X server's screen).
#include "browser_session.h"
#include "viewer/viewer_form.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QCheckBox>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QMenu>

#include <set>

#include <string>
#include <vector>

using namespace varkon;
using namespace varkon::browser;
using namespace browser_session;

namespace {

// After the header's 1280 x 1024: this test's own screen, before the application object exists.
const bool kSmallScreen = [] {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform).rfind("offscreen", 0) != 0) return false;
    ::setenv("QT_QPA_PLATFORM", varkon::testing::OffscreenScreenPlatform(1000, 740).c_str(), 1);
    return true;
}();

std::string NameOf(const QWidget* w) {
    return w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString();
}

QString TextOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    return {};
}

// Every control a person uses or reads in the window that is not whole where the person sees it:
// outside the screen, cut by the window or by a panel it sits in, or narrower than its text.
// Controls inside a scrolling list's content (thumbnails, rows) are the list's business.
std::vector<std::string> Faults(QWidget& window) {
    std::vector<std::string> faults;
    const QRect screen = window.screen()->availableGeometry();
    if (!screen.contains(window.frameGeometry()))
        faults.push_back("the window " + std::to_string(window.frameGeometry().width()) + "x" +
                         std::to_string(window.frameGeometry().height()) + " is not inside the screen");
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != &window) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QDateEdit*>(w) ||
                             (qobject_cast<QLabel*>(w) && (!TextOf(w).isEmpty() || w->objectName() == "LedImage"));
        if (!control) continue;
        // A line edit inside a combo box or a date field is that control's own part.
        if (qobject_cast<QLineEdit*>(w) && (qobject_cast<QComboBox*>(w->parentWidget()) ||
                                            qobject_cast<QAbstractSpinBox*>(w->parentWidget())))
            continue;
        const std::string name = NameOf(w) + (TextOf(w).isEmpty() ? "" : " \"" + TextOf(w).toStdString() + "\"");
        const QRect whole(w->mapTo(&window, QPoint(0, 0)), w->size());
        QRect seen = whole;
        for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget())
            seen &= QRect(p->mapTo(&window, QPoint(0, 0)), p->size());
        seen &= QRect(QPoint(0, 0), window.size());
        if (seen != whole) {
            faults.push_back(name + ": cut, " + std::to_string(seen.width()) + "x" + std::to_string(seen.height()) +
                             " of " + std::to_string(whole.width()) + "x" + std::to_string(whole.height()) + " shown");
            continue;
        }
        const QString text = TextOf(w);
        // A date field shows its whole date beside its arrow.
        if (auto* d = qobject_cast<QDateEdit*>(w);
            d && d->fontMetrics().horizontalAdvance(d->text()) + 4 > d->findChild<QLineEdit*>()->contentsRect().width())
            faults.push_back(name + ": date " + d->text().toStdString() + " cut");
        // A button is wide enough when its text (and picture) fits with a little room; the
        // style's wish for a minimum width of push buttons (a "+" of 80 pixels) is no fault.
        if (auto* b = qobject_cast<QAbstractButton*>(w); b && !text.isEmpty()) {
            const int room = b->fontMetrics().horizontalAdvance(text) + 10 +
                             (b->icon().isNull() ? 0 : b->iconSize().width() + 4) +
                             (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b) ? 20 : 0);
            const int wanted = std::min(b->sizeHint().width(), room);
            if (wanted > b->width())
                faults.push_back(name + ": wants " + std::to_string(wanted) + " > " + std::to_string(b->width()));
        }
        if (auto* l = qobject_cast<QLabel*>(w); l && !text.isEmpty() && !l->wordWrap() &&
                                                  l->fontMetrics().horizontalAdvance(text.split('\n').first()) >
                                                      l->contentsRect().width() + 1)
            faults.push_back(name + ": text " +
                             std::to_string(l->fontMetrics().horizontalAdvance(text.split('\n').first())) + " > " +
                             std::to_string(l->contentsRect().width()));
    }
    return faults;
}

// The window as painted, kept for a person to look at, with the painted pixels of the button
// given checked: it shows its own face (not the window's background everywhere).
void KeepPicture(QWidget& window, const std::string& file, QWidget* button) {
    const char* dir = std::getenv("VARKON_SCREENSHOT_DIR");
    const std::string path = std::string(dir ? dir : VARKON_BINARY_DIR) + "/" + file;
    // Under an X server the pixels come from the screen; offscreen the window paints itself.
    QImage shot;
    if (QGuiApplication::platformName() == "xcb") {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(300);
        shot = window.screen()->grabWindow(window.winId()).toImage();
    } else {
        shot = window.grab().toImage();
    }
    shot = shot.convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromStdString(path))) << path;
    if (!button) return;
    const QRect r(button->mapTo(&window, QPoint(0, 0)), button->size());
    ASSERT_TRUE(QRect(QPoint(0, 0), shot.size()).contains(r)) << file;
    const QRgb background = shot.pixel(r.left() > 0 ? r.left() - 1 : r.right() + 1, r.center().y());
    int differ = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) differ += shot.pixel(x, y) != background;
    EXPECT_GT(differ, r.width() * r.height() / 20) << file << ": the button " << NameOf(button) << " is not painted";
}

// Starts the workstation in English, then in German (the shipped language file laid as the
// installer lays it, the fullest tool row) and hands each shown main window to `measure`; a fatal
// failure in one language ends the test there.
void InEnglishAndGerman(const std::function<void(const char* language, TStudyBrowserForm& f)>& measure) {
    for (const char* language : {"EN", "DE"}) {
        SCOPED_TRACE(language);
        ProgramFolder pf;
        LayLanguageAndFullToolRow(pf, std::string(VARKON_SOURCE_DIR "/Lang/") + language + ".ini");
        Session run(pf.path());
        ASSERT_TRUE(run.StartShown());
        QApplication::processEvents();
        measure(language, *run.form);
        if (::testing::Test::HasFatalFailure()) return;
        run.Close();
    }
}

}  // namespace

TEST(SmallScreen, EveryWindowFitsWholeInEnglishAndGerman) {
    InEnglishAndGerman([](const char* language, TStudyBrowserForm& f) {
        ASSERT_EQ(f.screen()->availableGeometry().size(), QSize(1000, 740));
        for (const auto& fault : Faults(f)) ADD_FAILURE() << "main window: " << fault;
        // The lights and the job line a person reads at the bottom are there.
        for (const char* name : {"LedImage", "lbServer", "lbDiscStatus", "StatusText", "CheckBox17"}) {
            auto* w = f.findChild<QWidget*>(name);
            ASSERT_NE(w, nullptr) << name;
            EXPECT_TRUE(w->isVisible()) << name;
        }
        KeepPicture(f, std::string("small_screen_main_") + language + ".png", f.BitBtn4);

        // The Import button opens the import form; its worklist button the worklist window.
        bool importSeen = false, worklistSeen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* m = QApplication::activeModalWidget();
            if (!m || !m->isVisible()) return;
            if (m->objectName() == "Import2DcmForm" && !importSeen) {
                importSeen = true;
                QApplication::processEvents();
                for (const auto& fault : Faults(*m)) ADD_FAILURE() << "import form: " << fault;
                KeepPicture(*m, std::string("small_screen_import_") + language + ".png",
                            m->findChild<QWidget*>("WlBtn"));
                auto* wl = m->findChild<QAbstractButton*>("WlBtn");
                ASSERT_NE(wl, nullptr);
                QTimer::singleShot(0, m, [wl] { QTest::mouseClick(wl, Qt::LeftButton); });
            } else if (m->objectName() == "WorklistBrowserForm" && !worklistSeen) {
                worklistSeen = true;
                QApplication::processEvents();
                for (const auto& fault : Faults(*m)) ADD_FAILURE() << "worklist: " << fault;
                QWidget* cancel = nullptr;
                for (auto* b : m->findChildren<QPushButton*>())
                    if (b->isVisible() && !cancel) cancel = b;
                KeepPicture(*m, std::string("small_screen_worklist_") + language + ".png", cancel);
                QTest::keyClick(m, Qt::Key_Escape);
            } else if (m->objectName() == "Import2DcmForm" && worklistSeen) {
                QTest::keyClick(m, Qt::Key_Escape);
            }
        });
        poll.start(50);
        QTest::mouseClick(f.BitBtn4, Qt::LeftButton);  // returns once the import form has closed
        poll.stop();
        EXPECT_TRUE(importSeen);
        EXPECT_TRUE(worklistSeen);
    });
}

namespace {

// What a person cannot reach in a window although it is there: a tool bar's actions behind its
// overflow button, a tab whose title is cut or scrolled out of its bar.
std::vector<std::string> HiddenActions(QWidget& window) {
    std::vector<std::string> faults;
    for (auto* bar : window.findChildren<QToolBar*>()) {
        if (!bar->isVisible()) continue;
        for (auto* b : bar->findChildren<QToolButton*>())
            if (b->objectName() == "qt_toolbar_ext_button" && b->isVisible())
                faults.push_back(NameOf(bar) + ": actions behind the \"\xC2\xBB\" button");
    }
    for (auto* tabs : window.findChildren<QTabBar*>()) {
        if (!tabs->isVisible()) continue;
        for (int i = 0; i < tabs->count(); ++i) {
            if (!tabs->isTabVisible(i)) continue;
            const QRect r = tabs->tabRect(i);
            const int wanted = tabs->fontMetrics().horizontalAdvance(tabs->tabText(i));
            if (!tabs->rect().contains(r) || r.width() < wanted)
                faults.push_back(NameOf(tabs) + ": tab \"" + tabs->tabText(i).toStdString() + "\" cut (" +
                                 std::to_string(r.width()) + " for " + std::to_string(wanted) + ")");
        }
    }
    return faults;
}

}  // namespace

// Every other window and dialog the main window and the viewer hold (settings, job monitor,
// e-mail and mail server, disc, print, reports, tag editor, the viewer itself and its dialogs),
// each as it shows: whole on the screen, every control whole, no action behind an overflow button
// and no tab title cut.
TEST(SmallScreen, EveryOtherWindowAndDialogFitsInEnglishAndGerman) {
    InEnglishAndGerman([](const char* language, TStudyBrowserForm& f) {
        std::set<QWidget*> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows.insert(w);
        for (QWidget* w : f.findChildren<QWidget*>())
            if (w->isWindow()) windows.insert(w);
        if (f.ViewerForm)
            for (QWidget* w : f.ViewerForm->findChildren<QWidget*>())
                if (w->isWindow()) windows.insert(w);
        int seen = 0;
        for (QWidget* w : windows) {
            const Qt::WindowType type = w->windowType();
            if (w == &f || (type != Qt::Window && type != Qt::Dialog) || w->objectName().isEmpty()) continue;
            if (w->objectName().startsWith("qt_") || qobject_cast<QMenu*>(w)) continue;
            const bool wasShown = w->isVisible();
            if (!wasShown) w->show();
            // Measured as a person sees it: once it is on the screen and laid out at its size (on a
            // real display the size a window is given arrives after the show).
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w)) << w->objectName().toStdString();
            QTest::qWaitFor([w] { return w->size().expandedTo(w->minimumSizeHint()) == w->size(); }, 2000);
            QApplication::processEvents();
            ++seen;
            const std::string name = w->objectName().toStdString();
            for (const auto& fault : Faults(*w)) ADD_FAILURE() << name << ": " << fault;
            for (const auto& fault : HiddenActions(*w)) ADD_FAILURE() << name << ": " << fault;
            // Every page of its tabs, as a person clicks through them.
            for (QTabWidget* tabs : w->findChildren<QTabWidget*>()) {
                if (!tabs->isVisible()) continue;
                const int was = tabs->currentIndex();
                for (int i = 0; i < tabs->count(); ++i) {
                    if (i == was || !tabs->isTabEnabled(i) || !tabs->isTabVisible(i)) continue;
                    tabs->setCurrentIndex(i);
                    QApplication::processEvents();
                    const std::string page = name + " (" + tabs->tabText(i).toStdString() + ")";
                    for (const auto& fault : Faults(*w)) ADD_FAILURE() << page << ": " << fault;
                    for (const auto& fault : HiddenActions(*w)) ADD_FAILURE() << page << ": " << fault;
                }
                tabs->setCurrentIndex(was);
            }
            KeepPicture(*w, "small_screen_" + name + "_" + language + ".png", nullptr);
            if (!wasShown) w->hide();
            QApplication::processEvents();
        }
        std::printf("%s: %d windows measured\n", language, seen);
        EXPECT_GT(seen, 10);
    });
}
