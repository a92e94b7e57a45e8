#pragma once
// What a person sees of a window on a small screen: controls outside the screen, cut by the
// window or a panel, narrower than their text; actions behind a tool bar's overflow button and
// tab titles cut; and a picture of the window kept for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include "platform/testing/offscreen_screen.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace window_measure {

// The smallest screen the start accepts (1000 x 740), set before the application object exists;
// included after the header that sets the tests' usual screen, so this one holds. A run under a
// real X server keeps its screen.
inline const bool kSmallScreen = [] {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform).rfind("offscreen", 0) != 0) return false;
    ::setenv("QT_QPA_PLATFORM", varkon::testing::OffscreenScreenPlatform(1000, 740).c_str(), 1);
    return true;
}();

inline std::string NameOf(const QWidget* w) {
    return w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName().toStdString();
}

inline QString TextOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    return {};
}

// Every control a person uses or reads in the window that is not whole where the person sees it:
// outside the screen, cut by the window or by a panel it sits in, or narrower than its text.
// Controls inside a scrolling list's content (thumbnails, rows) are the list's business.
inline std::vector<std::string> Faults(QWidget& window) {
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
inline void KeepPicture(QWidget& window, const std::string& file, QWidget* button) {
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


// What a person cannot reach in a window although it is there: a tool bar's actions behind its
// overflow button, a tab whose title is cut or scrolled out of its bar.
inline std::vector<std::string> HiddenActions(QWidget& window) {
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

// A window manager writes the title in a bold face between the window's icon and its minimise,
// maximise and close buttons (about 20 pixels each, with some room at the ends), and cuts what
// does not fit: the title's fault when the window is narrower than that, else empty.
inline std::string TitleCut(const QWidget& window) {
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int wanted = QFontMetrics(bold).horizontalAdvance(window.windowTitle()) + 4 * 20 + 20;
    if (window.width() >= wanted) return {};
    return "title \"" + window.windowTitle().toStdString() + "\" cut: wants " + std::to_string(wanted) + " > " +
           std::to_string(window.width());
}

// The window measured as a person meets it, on every page of its tabs as a person clicks through
// them; its picture is kept as small_screen_<name>_<language>.png.
inline void MeasureWhole(QWidget& w, const std::string& name, const std::string& language) {
    for (const auto& fault : Faults(w)) ADD_FAILURE() << name << ": " << fault;
    for (const auto& fault : HiddenActions(w)) ADD_FAILURE() << name << ": " << fault;
    for (QTabWidget* tabs : w.findChildren<QTabWidget*>()) {
        if (!tabs->isVisible()) continue;
        const int was = tabs->currentIndex();
        for (int i = 0; i < tabs->count(); ++i) {
            if (i == was || !tabs->isTabEnabled(i) || !tabs->isTabVisible(i)) continue;
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            const std::string page = name + " (" + tabs->tabText(i).toStdString() + ")";
            for (const auto& fault : Faults(w)) ADD_FAILURE() << page << ": " << fault;
            for (const auto& fault : HiddenActions(w)) ADD_FAILURE() << page << ": " << fault;
        }
        tabs->setCurrentIndex(was);
    }
    KeepPicture(w, "small_screen_" + name + "_" + language + ".png", nullptr);
}

}  // namespace window_measure
