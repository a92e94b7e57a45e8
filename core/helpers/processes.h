#pragma once
// Processes of this user, found through /proc: only those whose executable's full path can be
// read (the kernel shows it for one's own processes only) are listed, compared or ended.
#include <functional>
#include <string>
#include <vector>

namespace varkon::core {

using TextList = std::vector<std::string>;

// Appends the executable path of up to 1024 running processes of this user. With
// terminateMatch, ends (SIGTERM) each listed process whose file name equals programName,
// ignoring case; this process itself is never ended.
void ListProcessesNT(TextList& list, bool terminateMatch, const std::string& programName);
void ListRunningProcesses(TextList& list);
// True when a listed process equals name, ignoring case: its whole path with fullPath, else
// its file name.
bool IsProgramRunning(const std::string& name, bool fullPath);
// Opens a file or program with the desktop's opener (xdg-open), started with an argument
// vector and not waited for. False when it could not be started.
bool RunProgram(const std::string& fileOrProgram);
// The same for help pages and web addresses, where the user must learn when nothing opens them:
// failed gets the reason when xdg-open cannot be started (at once) or reports that no program
// opens the target (later, on a thread of its own, once xdg-open ended).
void OpenWithDesktop(const std::string& target, std::function<void(const std::string& reason)> failed);

}  // namespace varkon::core
