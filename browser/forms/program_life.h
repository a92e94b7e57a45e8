#pragma once
// What the program's start and end need besides the main window itself: the word about a socket
// folder that cannot be trusted, and the termination signal taken as a close of the main window.
#include <functional>
#include <string>

class QWidget;

namespace varkon::browser {

// Set by the single-instance check when the per-user socket folder cannot be used (it names the
// folder and why); the program then starts without the check. Empty otherwise.
const std::string& SocketFolderProblem();
void SetSocketFolderProblem(std::string problem);

// The text shown for the problem above.
std::string SocketFolderNotice(const std::string& problem);
// Shows that text beside the main window (not modal: the start goes on). Nothing without a problem.
void ShowSocketFolderNotice(QWidget& mainWindow);

// Opens a help file or web address through the desktop (xdg-open). When nothing can open it,
// `notice` (in the installed language, "%s" standing for the file or address) is shown beside
// the window, and `log` gets the opener's own reason (English, for the process log).
void OpenForUser(QWidget& window, const std::string& target, const std::string& notice,
                 std::function<void(const std::string& reason)> log = {});
// The text of that message.
std::string OpenFailedNotice(const std::string& notice, const std::string& target);
// A message box beside the window that does not stop it (the start, a click) from going on.
void ShowNoticeBeside(QWidget& window, const std::string& text, const char* objectName);

// SIGTERM closes the main window as a person would, so the ordered shutdown runs (the settings
// are written). The signal only wakes the GUI thread, which does the closing.
void CloseOnTerminationSignal(QWidget& mainWindow);

}  // namespace varkon::browser
