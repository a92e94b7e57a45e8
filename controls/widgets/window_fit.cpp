#include "controls/widgets/window_fit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <optional>

namespace varkon::controls {

QRect FitOnScreen(const QRect& wanted, const QRect& available, const QMargins& frame, const QSize& minimum) {
    if (!available.isValid()) return wanted;
    const int roomW = available.width() - frame.left() - frame.right();
    const int roomH = available.height() - frame.top() - frame.bottom();
    // Smaller than the area where possible; never below what the window can be.
    const int w = std::max(std::min(wanted.width(), roomW), minimum.width());
    const int h = std::max(std::min(wanted.height(), roomH), minimum.height());
    const int minX = available.left(), minY = available.top();
    const int maxX = available.left() + available.width() - frame.left() - frame.right() - w;
    const int maxY = available.top() + available.height() - frame.top() - frame.bottom() - h;
    // Back inside from the far edge first, so that an oversized window keeps its top-left corner.
    const int x = std::max(std::min(wanted.x(), maxX), minX);
    const int y = std::max(std::min(wanted.y(), maxY), minY);
    return QRect(x, y, w, h);
}

namespace {

bool Framed(const QWidget& w) { return w.isVisible() && w.frameGeometry() != w.geometry(); }

QMargins OwnMargins(const QWidget& w) {
    const QRect f = w.frameGeometry(), g = w.geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

QScreen* ScreenFor(const QWidget& window, const QRect& wanted) {
    if (QScreen* s = QGuiApplication::screenAt(wanted.center())) return s;
    if (window.isVisible() && window.screen()) return window.screen();
    return QGuiApplication::primaryScreen();
}

}  // namespace

QMargins FrameMargins(const QWidget& window) {
    if (Framed(window)) return OwnMargins(window);
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != &window && other->windowType() == Qt::Window && Framed(*other)) return OwnMargins(*other);
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != &window && Framed(*other)) return OwnMargins(*other);
    return {};
}

namespace {

// The placement asked for before the window manager had framed the window.
constexpr const char* kPlaceBeforeFrame = "varkonPlaceBeforeFrame";

QRect PlaceFitted(QWidget& window, const QRect& wanted) {
    QScreen* screen = ScreenFor(window, wanted);
    const QRect fit = screen ? FitOnScreen(wanted, screen->availableGeometry(), FrameMargins(window),
                                           window.minimumSizeHint().expandedTo(window.minimumSize()))
                             : wanted;
    if (fit.size() != window.size()) window.resize(fit.size());
    // move() places the frame's corner (setGeometry would place the client area's).
    if (fit.topLeft() != window.pos()) window.move(fit.topLeft());
    return fit;
}

}  // namespace

void PlaceOnScreen(QWidget& window, const QRect& wanted) {
    const QRect placed = PlaceFitted(window, wanted);
    // Before its frame is known the window system may take the corner for the client area's (X
    // places a window created with static gravity so), and the frame then lies a title bar
    // higher: a placement kept from pos() would creep up at every start. A window manager that
    // frames the window late may also still be answering its earlier size. The window keeper
    // places the window so again once it is framed.
    if (window.isWindow() && !Framed(window)) window.setProperty(kPlaceBeforeFrame, placed);
    else window.setProperty(kPlaceBeforeFrame, QVariant());
}

bool PlacedWithFrame(const QWidget& window) { return Framed(window) && !window.property(kPlaceBeforeFrame).isValid(); }

namespace {

class TWindowKeeper : public QObject {
public:
    using QObject::QObject;
    static constexpr int kFramedTicks = 40;     // 1 s of 25 ms ticks once the frame is known
    static constexpr int kUnframedTicks = 400;  // 10 s waiting for a frame

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            const Qt::WindowType type = w->windowType();
            // Also a window that shows maximised: its own show may still make it a normal one
            // placed where it was left (the fit leaves maximised windows alone).
            if (w->isWindow() && (type == Qt::Window || type == Qt::Dialog)) Keep(w);
        }
        return false;
    }

private:
    static void Fit(QWidget& w) {
        if (!w.isVisible() || (w.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
            return;
        PlaceFitted(w, QRect(w.pos(), w.size()));
    }

    // The placement asked for before the frame was known, once it is, fitted with the frame;
    // the frame's corner it gave (none when nothing was asked).
    static std::optional<QPoint> PlaceAsAskedBeforeFrame(QWidget& w) {
        const QVariant place = w.property(kPlaceBeforeFrame);
        if (!place.isValid()) return std::nullopt;
        w.setProperty(kPlaceBeforeFrame, QVariant());
        if (w.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return std::nullopt;
        return PlaceFitted(w, place.toRect()).topLeft();
    }

    // The window system may report the frame before the window's own position: the window then
    // still stands where the corner was taken for the client area's, its frame a title bar
    // higher than asked, after it was placed again. Moved back while the watch lasts, but only
    // from exactly there, so that neither the window manager's other choices nor a person's drag
    // are undone.
    static void KeepAskedCorner(QWidget& w, const QPoint& corner) {
        if (w.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
        const QMargins m = OwnMargins(w);
        if (m.top() > 0 && w.pos() == corner - QPoint(m.left(), m.top())) w.move(corner);
    }

    // Now with the frame other windows have, and again while the window manager frames and
    // places it (it tells that without an event, and may still move the window by its border
    // after the frame is known): for a second after the frame is known, whenever the frame is
    // not whole on the screen. A busy desktop may frame a window seconds after the show, so the
    // watch waits for the frame (up to kUnframedTicks of the window on the screen); without a
    // window manager there is none, and the window is fitted by its own size after half a
    // second. Time before the window reaches the screen does not count: a window whose show
    // runs a modal dialog first (the first start's questions, the login) is mapped only once
    // the person has answered, however long that takes.
    void Keep(QWidget* w) {
        Fit(*w);
        auto* poll = new QTimer(w);
        poll->setInterval(25);
        QPointer<QWidget> guard(w);
        auto ticks = std::make_shared<int>(0);
        auto framedTicks = std::make_shared<int>(0);
        auto asked = std::make_shared<std::optional<QPoint>>();
        QObject::connect(poll, &QTimer::timeout, w, [guard, poll, ticks, framedTicks, asked] {
            if (!guard) return;
            const QWindow* handle = guard->windowHandle();
            const bool onScreen = handle && handle->isExposed();
            if (onScreen || *framedTicks > 0) ++*ticks;
            if (Framed(*guard)) {
                if (++*framedTicks == 1) *asked = PlaceAsAskedBeforeFrame(*guard);
                else if (*asked) KeepAskedCorner(*guard, **asked);
            }
            if (*framedTicks > kFramedTicks || *ticks > kUnframedTicks || !guard->isVisible()) {
                if (*framedTicks == 0) guard->setProperty(kPlaceBeforeFrame, QVariant());  // no frame came
                poll->stop();
                poll->deleteLater();
                return;
            }
            if (*framedTicks == 0 && *ticks < 20) return;
            QScreen* s = guard->screen();
            if (s && !s->availableGeometry().contains(guard->frameGeometry())) Fit(*guard);
        });
        poll->start();
    }
};

}  // namespace

void KeepWindowsOnScreen() {
    static QPointer<QObject> keeper;
    if (keeper || !qApp) return;
    keeper = new TWindowKeeper(qApp);
    qApp->installEventFilter(keeper);
}

}  // namespace varkon::controls
