#pragma once
// Keeping the main window on its screen: the stored placement (or the screen-sized default of a
// first start) is moved and shrunk so that the window with its frame lies inside the screen's
// available area, and the tool row and search panel are laid out so that the window's minimum
// width stays below the narrowest screen the program accepts.
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace varkon::browser {

// The placement for a wanted one, both as the settings keep it: the position of the frame's
// top-left corner (QWidget::pos) and the size of the client area (QWidget::size). With the frame
// (the margins the window manager adds) the result lies inside available wherever the window's
// minimum allows: a window larger than the area is cut to it, one beyond an edge moved back.
QRect FitOnScreen(const QRect& wanted, const QRect& available, const QMargins& frame, const QSize& minimum);

// Places a shown top-level window at the wanted placement (kept as above), fitted on its screen.
void PlaceOnScreen(QWidget& window, const QRect& wanted);

// The margins the window manager adds to a shown top-level window (none before it is shown or
// without a window manager).
QMargins FrameMargins(const QWidget& window);

}  // namespace varkon::browser
