#include "core/helpers/processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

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

}  // namespace varkon::core
