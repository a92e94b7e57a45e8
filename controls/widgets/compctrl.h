#pragma once
// Watches the mouse and the keyboard of the whole program (an application-wide event filter) and
// always knows which control of the active form lies under the pointer. Optionally the user moves
// that control while holding Shift, resizes it while holding Ctrl, and brings it to the front
// with F12. The viewer keeps one with the three modes off and reads only CurrentControl, so that
// the mouse wheel goes to the view under the pointer rather than to the focused one.
//
// The watching state is one for the program: the last component created receives the results.
// Controls whose "Tag" property is not 0 are never moved or resized.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace varkon::controls {

class TCompCtrl : public QObject {
    Q_OBJECT
public:
    explicit TCompCtrl(QObject* Owner = nullptr);
    ~TCompCtrl() override;

    bool EnableMove() const { return FEnableMove; }
    void setEnableMove(bool Value) { FEnableMove = Value; }
    bool EnableSize() const { return FEnableSize; }
    void setEnableSize(bool Value) { FEnableSize = Value; }
    bool EnableFront() const { return FEnableFront; }
    void setEnableFront(bool Value) { FEnableFront = Value; }
    QWidget* CurrentControl() const;
    // Sender is always empty; Ctrl is the new control under the pointer (possibly none).
    std::function<void(QObject* Sender, QWidget* Ctrl)> OnChange;

    bool MoveMode() const;
    bool SizeMode() const;

    // The control of `Form` under a point in screen coordinates: the deepest enabled control, or
    // none over the bare form.
    static QWidget* ControlAt(QWidget* Form, const QPoint& GlobalPos);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void MouseHookProc(QEvent* Event);
    void KeyboardHookProc(QEvent* Event);

    bool FEnableMove = true, FEnableSize = true, FEnableFront = true;
};

}  // namespace varkon::controls
