/*
 * Places a top-level window inside the usable area of its screen. PlaceOnScreen gathers the screen
 * area, the frame margins and the smallest possible size, lets FitOnScreen do the arithmetic, and
 * applies the result to the window.
 */
#include "browser/forms/window_fit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace varkon::browser {

QRect FitOnScreen(const QRect& wanted, const QRect& available, const QMargins& frame, const QSize& minimum) {
    if (!available.isValid()) return wanted;
    // Sizes exclude the frame while positions include it, so the margins come off the room: 1920
    // wide with 4 + 4 of frame leaves 1912.
    const int roomW = available.width() - frame.left() - frame.right();
    const int roomH = available.height() - frame.top() - frame.bottom();
    // Smaller than the area where possible; never below what the window can be.
    const int w = std::max(std::min(wanted.width(), roomW), minimum.width());
    const int h = std::max(std::min(wanted.height(), roomH), minimum.height());
    const int minX = available.left(), minY = available.top();
    // Built from width() because QRect::right() is left + width - 1 and would lose a pixel.
    const int maxX = available.left() + available.width() - frame.left() - frame.right() - w;
    const int maxY = available.top() + available.height() - frame.top() - frame.bottom() - h;
    // Back inside from the far edge first, so that an oversized window keeps its top-left corner.
    const int x = std::max(std::min(wanted.x(), maxX), minX);
    const int y = std::max(std::min(wanted.y(), maxY), minY);
    return QRect(x, y, w, h);
}

void PlaceOnScreen(QWidget& window, const QRect& wanted) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    // minimumSizeHint may be invalid (-1, -1); expandedTo takes the larger value per dimension, so
    // minimumSize fills in.
    const QRect fit = screen ? FitOnScreen(wanted, screen->availableGeometry(), FrameMargins(window),
                                           window.minimumSizeHint().expandedTo(window.minimumSize()))
                             : wanted;
    window.resize(fit.size());
    window.move(fit.topLeft());
}

QMargins FrameMargins(const QWidget& window) {
    // A hidden window gets zero margins, so fitting it then ignores the frame.
    if (!window.isVisible()) return {};
    const QRect f = window.frameGeometry(), g = window.geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

}  // namespace varkon::browser
