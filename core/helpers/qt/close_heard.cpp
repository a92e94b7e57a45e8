#include "core/helpers/qt/close_heard.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace varkon::core {
namespace {

QPointer<QWidget>& ProgramWindow() {
    static QPointer<QWidget> window;
    return window;
}

class TPersonHeldOff : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            // A window's close by the window system reaches the widget, after its native window,
            // as a spontaneous close, as does the close of a shown window by the program: the
            // program's window alone may go. Refused, not only unseen: an unseen close would
            // still close the window.
            if (!watched->isWidgetType() || !e->spontaneous() || watched == ProgramWindow().data()) return false;
            e->ignore();
            return true;
        default:
            return false;
        }
    }
};

}  // namespace

void SetProgramWindow(QWidget* window) { ProgramWindow() = window; }

void HearCloseBetweenSteps() {
    if (!qApp) return;
    TPersonHeldOff held;
    qApp->installEventFilter(&held);
    QApplication::processEvents();
    qApp->removeEventFilter(&held);
}

}  // namespace varkon::core
