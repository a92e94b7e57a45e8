#pragma once
// Keeping windows whole on their screen. A placement is kept as the settings keep it: the
// position of the frame's top-left corner (QWidget::pos) and the size of the client area
// (QWidget::size). Under a window manager the frame adds a title bar and borders; the fit
// counts them, so that the whole frame, title bar included, lies inside the screen's available
// area, and a placement saved from pos() comes back at the same place instead of moving by the
// title bar's height each time.
#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace varkon::controls {

// The placement for a wanted one (both as above): with the frame the result lies inside
// available wherever the window's minimum allows: a window larger than the area is cut to it,
// one beyond an edge moved back.
QRect FitOnScreen(const QRect& wanted, const QRect& available, const QMargins& frame, const QSize& minimum);

// Places a top-level window (shown or not yet shown) at the wanted placement, fitted on the
// screen that holds the wanted place's centre (else the window's own screen). Moves the frame,
// not the client area.
void PlaceOnScreen(QWidget& window, const QRect& wanted);
// True once the window manager has framed the window and the placement asked before that (if
// any) has been applied with the frame: the window stands where it was placed.
bool PlacedWithFrame(const QWidget& window);

// The margins the window manager adds to a top-level window: its own once it is framed; before
// that those of another framed top-level window of the program (one window manager frames them
// alike); none without a window manager.
QMargins FrameMargins(const QWidget& window);

// From now on every top-level window and dialog of the program is fitted whole on its screen
// when it is shown, and once more when the window manager has put its frame around it (the
// frame is known only some moments after the show). Windows a person moves later are left
// where they are put. Calling it again does nothing.
void KeepWindowsOnScreen();

}  // namespace varkon::controls
