#pragma once
// A desktop of its own for a test that places or stacks windows: an X server (Xvfb) with one
// screen of the given size and a window manager on it (openbox, or fluxbox), as a person's
// desktop frames windows with a title bar and borders. Started before the application object is made (DISPLAY
// and QT_QPA_PLATFORM=xcb are set for this process and its children); both programs end with
// the object.
#include <string>
#include <sys/types.h>

namespace varkon::testing {

class DesktopDisplay {
public:
    DesktopDisplay(int width, int height, const std::string& windowManager = "openbox");
    ~DesktopDisplay();
    DesktopDisplay(const DesktopDisplay&) = delete;
    DesktopDisplay& operator=(const DesktopDisplay&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }  // why not, when not ok
    const std::string& display() const { return display_; }
    // Stops (true) or lets go on (false) the window manager: a held one maps and frames nothing,
    // as a busy desktop frames a new window late.
    void HoldWindowManager(bool held);

private:
    pid_t xvfb_ = -1, wm_ = -1;
    bool ok_ = false;
    std::string why_, display_, home_;  // home_: the window manager's own (fluxbox writes its set-up there)
};

}  // namespace varkon::testing
