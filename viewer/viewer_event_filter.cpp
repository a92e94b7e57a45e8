/*
 * Sorts application events for the viewer form, which it holds through a guarded pointer. Handle
 * passes mouse moves to FollowMouse without consuming them, and lets the form's WheelAt and
 * FormKeyDown decide whether a wheel turn or key press ends here. Without a visible form nothing
 * happens and the event goes on.
 */
#include "viewer/viewer_event_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "viewer/viewer_form.h"

namespace varkon::viewer {

TViewerEventFilter::TViewerEventFilter(TViewerForm& form, QObject* parent) : QObject(parent), form_(&form) {}

void TViewerEventFilter::FollowMouse(const QPoint& p) {
    TViewerForm* v = form_;
    if (!v || !v->isVisible()) return;
    const QRect g = v->frameGeometry();
    const TViewerSettings& st = v->Settings();
    QWidget* under = QApplication::widgetAt(p);
    // With the frame top at 0 and a height of 1000, the bar appears below y 960. Over a scroll bar
    // it is not called up, as it would cover it.
    if (p.y() > g.top() + g.height() - 40 && !qobject_cast<QScrollBar*>(under)) v->showMenuePanel();
    if (!v->MenuePanel->isHidden() && p.y() < g.top() + g.height() - v->MenuePanel->height() - 10 &&
        !st.FixedBottomToolBar)
        v->HideMenuePanel();
    const int strip = v->SeriesScrollBox ? v->SeriesScrollBox->height() : 0;
    // Showing below 20 pixels but hiding beyond 90 leaves a gap in which the panel keeps its state
    // and does not flicker.
    if (v->LeftPanel->isHidden() && p.x() < g.left() + 20 && p.y() > g.top() + strip + 80) v->LeftPanel->show();
    else if (!v->LeftPanel->isHidden() && p.x() > g.left() + 90 && p.y() > g.top() + strip + 80 && !st.FixedSideBar)
        v->LeftPanel->hide();
}

bool TViewerEventFilter::Handle(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::MouseMove && form_ && form_->isVisible() && watched->isWidgetType()) {
        try {
            FollowMouse(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
        } catch (...) {
        }
        return false;
    }
    if ((type != QEvent::Wheel && type != QEvent::KeyPress) || !form_ || !form_->isVisible()) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    // Wheel turns and keys in other windows, such as dialogs, pass untouched.
    if (!w || w->window() != form_) return false;
    try {
        if (type == QEvent::Wheel) return form_->WheelAt(w, static_cast<QWheelEvent*>(event)->angleDelta().y());
        // A key the form does not consume did nothing there, so meeting it again on its way up
        // the parents is harmless.
        auto* ke = static_cast<QKeyEvent*>(event);
        return form_->FormKeyDown(ke->key(), ke->modifiers());
    } catch (...) {
        return false;
    }
}

bool TViewerEventFilter::eventFilter(QObject* watched, QEvent* event) {
    return Handle(watched, event) || QObject::eventFilter(watched, event);
}

}  // namespace varkon::viewer
