#pragma once
// Starting outside programs: always an argument vector, never a shell, never a command text
// built from data.
#include <chrono>
#include <string>
#include <vector>

namespace varkon::platform {

struct ProcessResult {
    int exitCode = -1;      // the program's exit code; -1 when it could not start or was killed
    bool timedOut = false;  // the time-out ended the wait and the program was killed
    std::string out;        // everything it wrote to standard output
    std::string err;        // everything it wrote to standard error (or why it could not start)
};

// Runs argv[0] (looked up in PATH when it has no "/") with the given arguments, feeds stdinData
// to its standard input, collects its output and waits at most `timeout`. extraEnv entries are
// "NAME=value" and are added to (or replace in) the current environment.
ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& stdinData = {}, const std::vector<std::string>& extraEnv = {},
                         const std::string& workDir = {});

// Starts a program without waiting; its standard input is /dev/null and its output goes to
// outputFile (appended; /dev/null when empty). With passFd, that descriptor of this process is
// the program's descriptor 3. No other descriptor of this process is passed on. Gives the
// process id, or -1.
int spawnDetached(const std::vector<std::string>& argv, const std::string& outputFile = {},
                  const std::vector<std::string>& extraEnv = {}, const std::string& workDir = {},
                  int passFd = -1);

// The environment of this process with extraEnv laid over it, as "NAME=value" texts.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extraEnv);

// True for DCMTK's network tools (storescp, storescu, findscu, movescu, echoscu, ...), named by
// path or plain name.
bool isDcmtkNetworkTool(const std::string& program);

// The environment a started program gets: mergedEnvironment(extraEnv), and for DCMTK's network
// tools TCP_NODELAY=1 unless extraEnv names TCP_NODELAY itself. DCMTK leaves Nagle's algorithm on
// unless that variable is set, and then every message of an association waits for the peer's
// delayed acknowledgement (about 40 ms an object), whatever environment this program was given.
// runProcess and spawnDetached use it; a program that forks and execs by itself uses it too.
std::vector<std::string> environmentFor(const std::string& program, const std::vector<std::string>& extraEnv);

// A process of this user with the full path of its executable. The kernel shows the path for
// one's own processes only; a file replaced or removed since the process started reads as its
// path with `Replaced` set.
struct OwnProcess {
    int Pid = 0;
    std::string Exe;
    bool Replaced = false;
};
// Up to `limit` running processes of this user, this process among them.
std::vector<OwnProcess> ownProcesses(size_t limit = 1024);

// The running executable's full path (/proc/self/exe), empty when it cannot be read.
std::string executablePath();
// The program folder: the folder of the running executable, with a trailing "/"; empty when it
// cannot be read.
std::string programFolder();

}  // namespace varkon::platform
