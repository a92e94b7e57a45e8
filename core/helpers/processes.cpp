/*
 * Lists, matches and ends this user's processes, and opens files through xdg-open. The process
 * functions work on one filtered snapshot, so a program whose executable was replaced while it ran
 * is neither listed, matched nor ended. RunProgram reports only whether the opener started, while
 * OpenWithDesktop also follows it to its exit status.
 */
#include "core/helpers/processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/process.h"
#include "platform/text1252.h"

namespace varkon::core {
namespace fs = std::filesystem;
namespace {

struct Proc {
    pid_t pid;
    std::string exe;
};

std::vector<Proc> ownProcesses() {
    std::vector<Proc> out;
    for (const platform::OwnProcess& p : platform::ownProcesses())
        // A replaced executable's path is no longer known.
        if (!p.Replaced) out.push_back({static_cast<pid_t>(p.Pid), p.Exe});
    return out;
}

}  // namespace

void ListProcessesNT(TextList& list, bool terminateMatch, const std::string& programName) {
    const pid_t self = getpid();
    for (const Proc& p : ownProcesses()) {
        list.push_back(p.exe);
        // Only the file name is compared, so "/usr/bin/Foo" is ended for "foo", while a
        // programName with a path matches nothing.
        if (terminateMatch && p.pid != self &&
            platform::sameTextAscii(fs::path(p.exe).filename().string(), programName))
            kill(p.pid, SIGTERM);
    }
}

void ListRunningProcesses(TextList& list) { ListProcessesNT(list, false, {}); }

bool IsProgramRunning(const std::string& name, bool fullPath) {
    for (const Proc& p : ownProcesses()) {
        const std::string candidate = fullPath ? p.exe : fs::path(p.exe).filename().string();
        if (platform::sameTextAscii(candidate, name)) return true;
    }
    return false;
}

bool RunProgram(const std::string& fileOrProgram) {
    if (fileOrProgram.empty()) return false;
    return platform::spawnDetached({"xdg-open", fileOrProgram}) > 0;
}

void OpenWithDesktop(const std::string& target, std::function<void(const std::string& reason)> failed) {
    // An empty target starts nothing and takes the same path as a failed start.
    const int pid = target.empty() ? -1 : platform::spawnDetached({"xdg-open", target});
    if (pid <= 0) {
        if (failed) failed("xdg-open could not be started (the package xdg-utils is missing)");
        return;
    }
    // Waited for on a thread of its own: the opener may run as long as the program it starts.
    std::thread([pid, failed = std::move(failed)] {
        int status = 0;
        // A signal can interrupt the wait. Without the retry status would stay 0, which reads as
        // success.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!failed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // This runs on the detached thread after the caller has returned, so whatever failed
        // refers to must still exist and allow use from there. An opener ended by a signal has
        // code -1 and gets the general text.
        failed(code == 2   ? "the file does not exist"
               : code == 3 ? "no program is set up to open it"
               : code == 4 ? "the program set up to open it failed"
                           : "xdg-open failed");
    }).detach();
}

}  // namespace varkon::core
