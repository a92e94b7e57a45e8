#pragma once
// What the program's start and end need besides the main window itself: the word about a socket
// folder that cannot be trusted, and the termination signal taken as a close of the main window.
#include <QStringList>

#include <functional>
#include <string>

#include "platform/ipc.h"

class QWidget;

namespace varkon::browser {

// Set by the single-instance check when the per-user socket folder cannot be used (its cause
// and facts); the program then starts without the check. Fault None otherwise.
const platform::ipc::FolderCheck& SocketFolderProblem();
void SetSocketFolderProblem(platform::ipc::FolderCheck check);

// The main window's notices of the start, in English: the lines of its hidden memo
// "StartNotices", which a language file replaces. StartNotice(i) is line i as written here.
enum StartNoticeLine {
    kFolderCannotBeMade,
    kFolderCannotBeOpened,
    kFolderIsALink,
    kFolderIsNoFolder,
    kFolderOfAnotherAccount,
    kFolderOpenToOthers,
    kStartsWithoutTheCheck,
    kRemoveOrMakePrivate,
    kMakeTheParentYours,
    kNoPermission,
    kParentMissing,
    kDiscReadOnly,
    kDiscFull,
    kSystemError,
    kInitializationFailed,
    kScreenTooSmall,
    kTooFewColours,
    kHardwareRequirements,
    kServerIniMissing,
    kEarlierRunEnding,
    kEarlierRunStarting,
    kStartNoticeCount
};
const char* StartNotice(int line);

// The text shown for a socket folder problem, worded from `lines` (StartNotices as the installed
// language has them, UTF-8): the cause with its folder and facts, what it means, what to do.
std::string SocketFolderNotice(const platform::ipc::FolderCheck& check, const QStringList& lines);
// Shows that text beside the main window (not modal: the start goes on). Nothing without a problem.
void ShowSocketFolderNotice(QWidget& mainWindow, const QStringList& lines);

// Line `line` of StartNotices as the installation's language file in `programFolder` has it
// (English without one), UTF-8: for notices that may come before the forms are translated, or
// when no form could be made to hold them.
std::string StartNoticeText(const std::string& programFolder, int line);
// The message of a start that failed before the main window could come. Modal: the program
// ends when it is answered.
void ShowStartFailure(const std::string& programFolder);

// Opens a help file or web address through the desktop (xdg-open). When nothing can open it,
// `notice` (in the installed language, "%s" standing for the file or address) is shown beside
// the window, and `log` gets the opener's own reason (English, for the process log).
void OpenForUser(QWidget& window, const std::string& target, const std::string& notice,
                 std::function<void(const std::string& reason)> log = {});
// The text of that message.
std::string OpenFailedNotice(const std::string& notice, const std::string& target);
// A message box beside the window that does not stop it (the start, a click) from going on; over
// the modal form that blocks the window, where one does. `text` is UTF-8.
void ShowNoticeBeside(QWidget& window, const std::string& text, const char* objectName);

// SIGTERM closes the main window as a person would, so the ordered shutdown runs (the settings
// are written). The signal only wakes the GUI thread, which does the closing.
void CloseOnTerminationSignal(QWidget& mainWindow);
// The window manager's close of the main window (its close button, Alt+F4) reaches the window
// also while a modal form blocks it, which Qt would drop; CloseOnTerminationSignal calls it.
void WindowManagerCloseUnderModalForms(QWidget& mainWindow);

}  // namespace varkon::browser
