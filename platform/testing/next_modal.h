#pragma once
// Answering the windows that code under test shows modally: the code runs its own event loop
// there, so the test looks for the window from a timer of that loop and acts as a person would.

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace varkon::testing {

// Looks every 10 ms of the event loop for the widget `find` gives and runs fn on it once it is
// visible; gives up once `within` has passed, running gaveUp if given. Measured in time, not in
// looks: a loaded machine runs fewer timer ticks, and a window that needs longer to come must not
// be taken for one that never came.
inline void WhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> fn,
                      std::chrono::milliseconds within = std::chrono::seconds(60),
                      std::function<void()> gaveUp = {},
                      std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now()) {
    QTimer::singleShot(10, [find = std::move(find), fn = std::move(fn), within, gaveUp = std::move(gaveUp), since]() mutable {
        if (QWidget* w = find(); w && w->isVisible()) fn(w);
        else if (std::chrono::steady_clock::now() - since < within)
            WhenShown(std::move(find), std::move(fn), within, std::move(gaveUp), since);
        else if (gaveUp) gaveUp();
    });
}

// The modal window that shows next, named `name` (any when empty).
inline void OnNextModal(std::function<void(QWidget*)> fn, std::string name = {},
                        std::chrono::milliseconds within = std::chrono::seconds(60),
                        std::function<void()> gaveUp = {}) {
    WhenShown(
        [name = std::move(name)]() -> QWidget* {
            QWidget* w = QApplication::activeModalWidget();
            return w && (name.empty() || w->objectName().toStdString() == name) ? w : nullptr;
        },
        std::move(fn), within, std::move(gaveUp));
}

// The popup menu that shows next.
inline void OnNextPopup(std::function<void(QMenu*)> fn, std::chrono::milliseconds within = std::chrono::seconds(60),
                        std::function<void()> gaveUp = {}) {
    WhenShown([] { return static_cast<QWidget*>(qobject_cast<QMenu*>(QApplication::activePopupWidget())); },
              [fn = std::move(fn)](QWidget* w) { fn(static_cast<QMenu*>(w)); }, within, std::move(gaveUp));
}

}  // namespace varkon::testing
