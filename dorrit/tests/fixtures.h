#pragma once
// Helpers of the store-server road tests: small files and folders, DICOM objects made with
// DCMTK from pydicom's samples, and waiting for what another process writes.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/full_disc.h"

namespace varkon::dorrit::testing {

std::string ReadAll(const std::filesystem::path& p);
void WriteAll(const std::filesystem::path& p, const std::string& content);
// Lines split at CR (the appended index lines); a last part without CR is returned as well.
std::vector<std::string> CrLines(const std::string& content);

// pydicom's CT_small.dcm and MR_small.dcm.
std::filesystem::path SampleCT();
std::filesystem::path SampleMR();

// A copy of `source` at `target` with each (tag, value) set as DCMTK's dcmodify sets it
// ("(0008,0018)" style tags or paths), written by DCMTK's library. Fails the test when a value
// cannot be set or the file not read or written.
void MakeObject(const std::filesystem::path& source, const std::filesystem::path& target,
                const std::vector<std::pair<std::string, std::string>>& values);

// Waits until pred() holds or the time is up; gives pred()'s last value.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Every regular file below dir (relative paths, sorted).
std::vector<std::string> FilesBelow(const std::filesystem::path& dir);

// The running children of `parent` whose program file is named `program` (a zombie has none).
std::vector<pid_t> ChildrenRunning(pid_t parent, const std::string& program);

// The store server of a program folder, found by what the server itself records: the lock it
// holds in its folder names its process id (never one of its association processes, which run
// its program too for a moment after each fork). Ended when the object goes, on every road out
// of a test, a failed assertion included.
class FolderServer {
public:
    explicit FolderServer(const std::filesystem::path& serverFolder);
    ~FolderServer() { Stop(); }
    FolderServer(const FolderServer&) = delete;
    FolderServer& operator=(const FolderServer&) = delete;
    // The server's process id, or -1 while none holds the folder's lock.
    pid_t Pid() const;
    // Sends SIGTERM and waits up to `grace` until the lock is let go; then SIGKILL. True when the
    // server ended on SIGTERM within the grace (or none ran).
    bool Stop(std::chrono::milliseconds grace = std::chrono::seconds(15));

private:
    std::string folder_;
};

// A program of the store server's account that asks the server for a pause of its filing over
// the control socket `socket` and then stays connected without a word, as a stray program would.
// Killed (SIGKILL) by Kill() or when the object goes.
class PauseHolder {
public:
    PauseHolder(const std::filesystem::path& socket, const std::filesystem::path& scratch);
    ~PauseHolder() { Kill(); }
    PauseHolder(const PauseHolder&) = delete;
    PauseHolder& operator=(const PauseHolder&) = delete;
    // Waits until the server answered the pause; false when it did not in time.
    bool Paused(std::chrono::milliseconds timeout);
    void Kill();

private:
    int pid_ = -1;
    std::filesystem::path mark_;
};

// A full disc for an index: a 64 kB tmpfs mounted at `at` (needs root) with an empty folder
// "index" (folders take no room) and a filler file that takes all the room there is. Free()
// removes the filler; the end of the object unmounts it. mounted() is false (with why()) where
// no tmpfs can be mounted.
class FullDisc : public varkon::testing::FullDisc {
public:
    explicit FullDisc(const std::filesystem::path& at);
    bool mounted() const { return ok(); }
    std::filesystem::path Index() const { return path() / "index"; }
};

}  // namespace varkon::dorrit::testing
