/*
 * Follows one drag at a time from the plain mouse events of the widget that got the press. Begin
 * creates the tracker and stores it in gCurrent; its event filter passes moves to moveTo, which
 * turns pointer positions into enter, move and leave calls on the view beneath. The release
 * reaches End, which drops on the last accepting view or leaves it, tells the source and the end
 * handler, and schedules the tracker's deletion. Source, grabber and target are held by QPointer,
 * so one destroyed during the drag reads as null.
 */
#include "view/control/drag.h"

#include <QApplication>
#include <QMouseEvent>

#include "view/control/tdview.h"

namespace varkon::view {

namespace {
QPointer<TDragTracker> gCurrent;
}

TDragTracker::TDragTracker(QObject* Source, QWidget* Grabber, QPoint GlobalPress, bool Immediate, int Threshold,
                           EndHandler OnEnd)
    : QObject(Grabber),
      FSource(Source),
      FGrabber(Grabber),
      FPress(GlobalPress),
      FThreshold(Threshold < 0 ? QApplication::startDragDistance() : Threshold),
      FStarted(Immediate),
      FOnEnd(std::move(OnEnd)) {
    Grabber->installEventFilter(this);
}

void TDragTracker::Begin(QObject* Source, QWidget* Grabber, QPoint GlobalPress, bool Immediate, int Threshold,
                         EndHandler OnEnd) {
    // The earlier drag ends even when the new arguments are refused below, so after a call with a
    // null source or grabber no drag is armed.
    if (gCurrent) gCurrent->End(false, GlobalPress);
    if (!Source || !Grabber) return;
    gCurrent = new TDragTracker(Source, Grabber, GlobalPress, Immediate, Threshold, std::move(OnEnd));
    if (gCurrent->FStarted) gCurrent->moveTo(GlobalPress);
}

TDragTracker* TDragTracker::Current() { return gCurrent.data(); }

TdView* TDragTracker::viewAt(QPoint GlobalPoint) const {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->geometry().contains(GlobalPoint)) continue;
        QWidget* w = top->childAt(top->mapFromGlobal(GlobalPoint));
        if (!w) w = top;
        for (; w; w = w->parentWidget())
            if (auto* v = qobject_cast<TdView*>(w)) return v;
    }
    return nullptr;
}

void TDragTracker::moveTo(QPoint GlobalPoint) {
    // Crossing into another view sends only leave and enter; a move is sent from the next position
    // inside the same view on. FAccepted is cleared between the two, so one view's yes never
    // counts for the next.
    TdView* over = viewAt(GlobalPoint);
    if (over != FTarget) {
        if (FTarget) FTarget->DragOverFromTracker(FSource, FTarget->mapFromGlobal(GlobalPoint), TDragState::dsDragLeave);
        FTarget = over;
        FAccepted = false;
        if (FTarget)
            FAccepted = FTarget->DragOverFromTracker(FSource, FTarget->mapFromGlobal(GlobalPoint), TDragState::dsDragEnter);
        return;
    }
    if (FTarget) FAccepted = FTarget->DragOverFromTracker(FSource, FTarget->mapFromGlobal(GlobalPoint), TDragState::dsDragMove);
}

void TDragTracker::End(bool Drop, QPoint GlobalPoint) {
    // Cleared before any handler runs: a handler that calls Begin then arms a fresh drag instead
    // of ending this one again.
    if (gCurrent == this) gCurrent = nullptr;
    if (FGrabber) FGrabber->removeEventFilter(this);
    const bool started = FStarted;
    FStarted = false;
    if (started) {
        // The release point counts as a last move, so the answer used for the drop comes from the
        // view under it, not from the one under the previous event.
        if (Drop) moveTo(GlobalPoint);
        QPointer<TdView> target = Drop && FAccepted ? FTarget : nullptr;
        QPoint at;
        if (target) {
            at = target->mapFromGlobal(GlobalPoint);
            target->DragDropFromTracker(FSource, at);
        } else {
            if (FTarget) FTarget->DragOverFromTracker(FSource, FTarget->mapFromGlobal(GlobalPoint), TDragState::dsDragLeave);
            if (auto* w = qobject_cast<QWidget*>(FSource.data())) at = w->mapFromGlobal(GlobalPoint);
        }
        if (auto* source = qobject_cast<TdView*>(FSource.data())) source->EndDragFromTracker(target.data(), at);
        if (FOnEnd) FOnEnd(target.data(), at.x(), at.y());
    }
    // End can run inside this object's own eventFilter, so the object must outlive the call.
    deleteLater();
}

bool TDragTracker::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched != FGrabber) return false;
    switch (Event->type()) {
    case QEvent::MouseMove: {
        const QPoint g = static_cast<QMouseEvent*>(Event)->globalPosition().toPoint();
        if (!FStarted) {
            if ((g - FPress).manhattanLength() < FThreshold) return false;
            FStarted = true;
        }
        moveTo(g);
        Event->accept();
        return true;  // a started drag owns the pointer: no tool acts on these moves
    }
    case QEvent::MouseButtonRelease: {
        const QPoint g = static_cast<QMouseEvent*>(Event)->globalPosition().toPoint();
        const bool started = FStarted;
        End(true, g);
        if (started) Event->accept();
        return started;
    }
    default: return false;
    }
}

}  // namespace varkon::view
