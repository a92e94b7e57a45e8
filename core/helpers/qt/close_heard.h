#pragma once
// Work done on the window's thread, step by step (an export of many images, say), lets the
// program's close in between its steps: a SIGTERM and the window manager's close of the main
// window both reach the main window through the event loop, which such work would otherwise keep
// shut until its end.

class QWidget;

namespace varkon::core {

// The window whose close ends the program (the main window, which the signal's and the window
// manager's watches close).
void SetProgramWindow(QWidget* window);

// Handles the events that wait now, but not the person's: clicks, keys, the wheel, a drop and the
// close of any window but the program's are let go unhandled, so that no other work starts in the
// middle of this one and no window it uses goes. The program's close goes through, and so do
// paints and timers. Call it between two steps, then ask the work's record whether it was cut.
void HearCloseBetweenSteps();

}  // namespace varkon::core
