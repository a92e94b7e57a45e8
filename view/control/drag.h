#pragma once
// Dragging one control onto another inside the program, without the platform's drag and drop:
// a press arms the drag (the owner calls Begin from its mouse-down handler), moving past the
// start distance starts it, every move asks the image view under the pointer whether it takes
// the drag (its OnDragOver), and the release drops it there (OnDragDrop) and tells the source
// where it ended (its OnEndDrag, or the end handler given to Begin). Plain mouse events drive it,
// so tests script it with QTest.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace varkon::view {

class TdView;

// The states of a drag over one target, as OnDragOver reports them.
enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };

class TDragTracker : public QObject {
    Q_OBJECT
public:
    // Called with the target view (null when the drop went nowhere that accepted it) and the
    // release point in the target's coordinates (the source's when there is no target).
    using EndHandler = std::function<void(QObject* Target, int X, int Y)>;

    // Arms a drag of Source. Grabber is the widget that got the press (it keeps receiving the
    // moves and the release); GlobalPress where the press was. Immediate starts the drag at
    // once; otherwise it starts when the pointer is Threshold pixels (below 0: the platform's
    // start distance) away from the press. Any drag already armed ends without a drop.
    static void Begin(QObject* Source, QWidget* Grabber, QPoint GlobalPress, bool Immediate, int Threshold = -1,
                      EndHandler OnEnd = {});
    // The drag in progress (armed or started); null when there is none.
    static TDragTracker* Current();
    bool Started() const { return FStarted; }
    QObject* Source() const { return FSource; }
    // Ends the drag: with Drop the view under GlobalPoint gets it when it accepted it last.
    void End(bool Drop, QPoint GlobalPoint);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    TDragTracker(QObject* Source, QWidget* Grabber, QPoint GlobalPress, bool Immediate, int Threshold, EndHandler OnEnd);
    void moveTo(QPoint GlobalPoint);
    TdView* viewAt(QPoint GlobalPoint) const;

    QPointer<QObject> FSource;
    QPointer<QWidget> FGrabber;
    QPoint FPress;
    int FThreshold = 0;
    bool FStarted = false;
    EndHandler FOnEnd;
    QPointer<TdView> FTarget;  // the view the pointer is over
    bool FAccepted = false;    // what that view answered last
};

}  // namespace varkon::view
