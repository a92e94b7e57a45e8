/*
 * Follows the pointer and the Shift, Ctrl and F12 keys through an event filter on the application.
 * The mouse hook finds the control under the pointer in the active window, stores it in gHook and
 * reports a change through OnChange; the key hook switches the move and size modes, which later
 * mouse moves apply to the stored control. gHook is shared by all instances. The key hook needs a
 * mouse event first, because only the mouse hook sets activeForm.
 */
#include "controls/widgets/compctrl.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVariant>

namespace varkon::controls {

namespace {
// One watch for the program, as there is one pointer.
struct HookState {
    TCompCtrl* receiver = nullptr;
    int instances = 0;
    QPointer<QWidget> activeForm;
    QPointer<QWidget> current;
    QPoint lastPos, anchor;
    bool moveMode = false, sizeMode = false, cursorSaved = false, busy = false;
};
HookState gHook;

// Override cursors form a stack in Qt; the flag pairs one restore with the one set at the start of
// a mode, so a second call pops nothing.
void endMode() {
    if (gHook.cursorSaved) {
        QApplication::restoreOverrideCursor();
        gHook.cursorSaved = false;
    }
}
}  // namespace

TCompCtrl::TCompCtrl(QObject* Owner) : QObject(Owner) {
    gHook.receiver = this;
    ++gHook.instances;
    if (qApp) qApp->installEventFilter(this);
}

TCompCtrl::~TCompCtrl() {
    if (qApp) qApp->removeEventFilter(this);
    // An earlier instance does not take over again: once the receiver is gone, the remaining
    // filters do nothing until another component is created.
    if (gHook.receiver == this) {
        gHook.receiver = nullptr;
        gHook.moveMode = gHook.sizeMode = false;
        endMode();
        gHook.current = nullptr;
    }
    --gHook.instances;
}

QWidget* TCompCtrl::CurrentControl() const { return gHook.receiver == this ? gHook.current.data() : nullptr; }
bool TCompCtrl::MoveMode() const { return gHook.moveMode; }
bool TCompCtrl::SizeMode() const { return gHook.sizeMode; }

// childAt skips hidden children and gives null outside the form. From a disabled control the
// search climbs to the nearest enabled ancestor.
QWidget* TCompCtrl::ControlAt(QWidget* Form, const QPoint& GlobalPos) {
    if (!Form) return nullptr;
    QWidget* w = Form->childAt(Form->mapFromGlobal(GlobalPos));
    while (w && w != Form && !w->isEnabled()) w = w->parentWidget();
    return w == Form ? nullptr : w;
}

bool TCompCtrl::eventFilter(QObject* Watched, QEvent* Event) {
    // Every instance filters; only the receiver acts, and only once per event.
    if (gHook.receiver != this) return false;
    try {
        switch (Event->type()) {
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            if (Watched->isWidgetType()) MouseHookProc(Event);
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (Watched->isWidgetType()) KeyboardHookProc(Event);
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
        // the watch never stops an event
    }
    return false;
}

void TCompCtrl::MouseHookProc(QEvent* Event) {
    gHook.activeForm = QApplication::activeWindow();
    const bool move = Event->type() == QEvent::MouseMove;
    QPoint pos = QCursor::pos();
    if (Event->type() == QEvent::Wheel)
        pos = static_cast<QWheelEvent*>(Event)->globalPosition().toPoint();
    else
        pos = static_cast<QMouseEvent*>(Event)->globalPosition().toPoint();
    // One event reaches the filter once per widget it is offered to; act on the first only.
    if (move && pos == gHook.lastPos && !gHook.moveMode && !gHook.sizeMode && gHook.current) return;

    // While a mode is on the search is skipped, so the control being dragged stays the target even
    // when the pointer runs ahead of it.
    if (gHook.activeForm && !gHook.busy && !gHook.moveMode && !gHook.sizeMode) {
        gHook.busy = true;
        QWidget* found = ControlAt(gHook.activeForm, pos);
        if (found != gHook.current) {
            gHook.current = found;
            if (OnChange) OnChange(nullptr, found);
        }
        gHook.busy = false;
    }
    if (gHook.current && move && (gHook.moveMode || gHook.sizeMode) && pos != gHook.lastPos &&
        gHook.current->property("Tag").toInt() == 0) {
        // With the anchor at (100, 100) and the pointer at (110, 95) the control moves 10 right
        // and 5 up; the anchor then follows, so the next event adds only its own step.
        const QPoint d = pos - gHook.anchor;
        QWidget* c = gHook.current;
        if (gHook.moveMode)
            c->move(c->pos() + d);
        else
            c->resize(c->width() + d.x(), c->height() + d.y());
        gHook.anchor = pos;
    }
    gHook.lastPos = pos;
}

void TCompCtrl::KeyboardHookProc(QEvent* Event) {
    if (!gHook.activeForm) return;
    auto* k = static_cast<QKeyEvent*>(Event);
    const bool pressed = Event->type() == QEvent::KeyPress;
    switch (k->key()) {
    case Qt::Key_Shift:
        // A held key repeats its press, but the mode is already on then, so the cursor is pushed
        // once and the anchor stays.
        if (pressed && FEnableMove && !gHook.moveMode && !gHook.sizeMode) {
            gHook.moveMode = true;
            QApplication::setOverrideCursor(Qt::SizeAllCursor);
            gHook.cursorSaved = true;
            gHook.anchor = gHook.lastPos;
        } else if (!pressed && gHook.moveMode) {
            gHook.moveMode = false;
            endMode();
        }
        break;
    case Qt::Key_Control:
        if (pressed && FEnableSize && !gHook.moveMode && !gHook.sizeMode) {
            gHook.sizeMode = true;
            QApplication::setOverrideCursor(Qt::SizeAllCursor);
            gHook.cursorSaved = true;
            gHook.anchor = gHook.lastPos;
        } else if (!pressed && gHook.sizeMode) {
            gHook.sizeMode = false;
            endMode();
        }
        break;
    case Qt::Key_F12:
        if (pressed && FEnableFront && gHook.current && !k->isAutoRepeat()) gHook.current->raise();
        break;
    default:
        break;
    }
}

}  // namespace varkon::controls
