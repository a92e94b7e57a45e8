#pragma once
// Per-user inter-process endpoints: the stand-in for window messages between the workstation,
// the libraries and helper programs. One Unix-domain socket per endpoint class name in a
// per-user folder; a frame carries message number, wParam, code and bytes, and the reply carries
// the handler's result. Only processes of the same user are served.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varkon::platform::ipc {

constexpr uint32_t WM_COPYDATA = 0x004A;
// Largest payload accepted in one frame.
constexpr uint32_t kMaxPayload = 16u * 1024u * 1024u;

struct Message {
    uint32_t msg = 0;
    uint64_t wParam = 0;
    uint64_t code = 0;
    std::string data;
};

using Handler = std::function<int64_t(const Message&)>;

// Listens for the class name until destroyed. Each connection is served on a thread of its own,
// so handlers may run side by side (a send from inside the same process runs the handler on the
// sender's thread). The destructor waits for the handlers still running: their owner tells them
// to let go first.
class Endpoint {
public:
    Endpoint(const std::string& className, Handler h);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
    bool listening() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sends to the endpoint of that class name. nullopt: nobody listens, the peer is not ours, or the
// time-out passed.
std::optional<int64_t> sendMessage(const std::string& className, const Message& m,
                                   std::chrono::milliseconds timeout);

// $VARKON_IPC_DIR when set, else $XDG_RUNTIME_DIR/varkon/, else /tmp/varkon-<uid>/. Created with
// mode 0700; empty when the folder exists but belongs to another user or is open to others.
std::string socketFolder();
// The same with the cause when the folder cannot be used; folder is then empty. The cause comes
// with its facts (the folder's path, the system's error number, the owner's user id, the
// permission bits) and no words: the program words it in the installed language.
enum class FolderFault : int8_t {
    None,
    CannotMake,    // mkdir failed: error
    CannotOpen,    // it exists but cannot be looked at: error
    SymbolicLink,  // the name is a symbolic link
    NotAFolder,    // the name is a file (or anything but a folder)
    OtherOwner,    // another account owns it: owner
    OpenToOthers,  // others may use it: mode
};
struct FolderCheck {
    std::string folder;  // with its trailing '/', when the folder can be used
    FolderFault fault = FolderFault::None;
    std::string path;    // the folder looked at
    int error = 0;
    unsigned owner = 0;
    unsigned mode = 0;   // permission bits (07777)
};
FolderCheck socketFolderCheck();
// The cause in English for the process log and standard error ("The folder ... is not private:
// ..."); empty for None.
std::string describe(const FolderCheck& check);

// A class name becomes a file name: only letters, digits, '-', '_' and '.' survive.
std::string socketPath(const std::string& className);

// Held while the object lives: an exclusive flock on a lock file in the socket folder (the
// stand-in for a named mutex). acquired() is false when another process holds it.
class NamedLock {
public:
    explicit NamedLock(const std::string& name);
    ~NamedLock();
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    bool acquired() const { return fd_ >= 0; }
    // A short word of the holder's state kept in the lock file ("starting", "ending"), for the
    // processes that find the lock held.
    void Note(const std::string& word);

private:
    int fd_ = -1;
};
// The word the holder of the named lock last noted; empty when none.
std::string namedLockNote(const std::string& name);

}  // namespace varkon::platform::ipc
