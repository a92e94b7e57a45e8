#pragma once
// The viewer's part of the application-wide event hook: while the viewer shows, a wheel turn over
// one of its image views steps that view's images instead of reaching the control under the mouse,
// and the form sees every key pressed in it before the focused control does. Mouse moves show and
// hide the bottom button bar and the side bar as the mouse nears the window's edges.
#include <QObject>
#include <QPoint>
#include <QPointer>

namespace varkon::viewer {

class TViewerForm;

class TViewerEventFilter : public QObject {
public:
    explicit TViewerEventFilter(TViewerForm& form, QObject* parent = nullptr);
    // The filter's work, for a host whose own filter runs it: true when the event was consumed.
    bool Handle(QObject* watched, QEvent* event);
    // The bars that follow the mouse (screen position).
    void FollowMouse(const QPoint& globalPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<TViewerForm> form_;
};

}  // namespace varkon::viewer
