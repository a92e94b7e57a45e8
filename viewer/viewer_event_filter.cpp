#include "viewer/viewer_event_filter.h"

#include <QKeyEvent>
#include <QWheelEvent>

#include "viewer/viewer_form.h"

namespace varkon::viewer {

TViewerEventFilter::TViewerEventFilter(TViewerForm& form, QObject* parent) : QObject(parent), form_(&form) {}

bool TViewerEventFilter::Handle(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type != QEvent::Wheel && type != QEvent::KeyPress) || !form_ || !form_->isVisible()) return false;
    auto* w = qobject_cast<QWidget*>(watched);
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
