#pragma once
// The offscreen platform's own screen (800 x 800) is below what the workstation accepts; tests
// that show the main window describe a larger screen in a configuration file that the platform
// reads when the application object is made. The file lives in a temporary folder of the test
// process that goes when the process ends.
#include <string>

namespace varkon::testing {

// Writes the one-screen description and returns "offscreen:configfile=<file>", the value for
// QT_QPA_PLATFORM.
std::string OffscreenScreenPlatform(int width, int height);

}  // namespace varkon::testing
