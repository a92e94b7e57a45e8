#pragma once
// Processes of this user, found through /proc: only those whose executable's full path can be
// read (the kernel shows it for one's own processes only) are listed, compared or ended.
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

}  // namespace varkon::core
