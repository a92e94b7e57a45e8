#pragma once
// The store server as the workstation starts and watches it: every server process it starts is
// its child and is reaped as soon as it ends, so a start that fails (a port taken, an option the
// server refuses) leaves nothing behind. A start that ends within a short while counts as
// failed; after each failed start the next one waits longer, up to a minute, and the reason (the
// last line of the server's output) is kept for the server light and the process log. No Qt here.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace varkon::browser {

// Why a server process ended, from its wait status and the last line of its output: a signal is
// said as such (what the server wrote before it was killed is no reason); an exit with an error
// gives the server's last line, unless that is only its start note; else the exit code.
std::string ServerEndReason(int status, const std::string& lastLine);

class TServerWatch {
public:
    using Clock = std::chrono::steady_clock;
    // A start that ends sooner than this has failed.
    static constexpr std::chrono::seconds kShortRun{30};
    // The wait after the first failed start; it doubles with each further one up to kLongestWait.
    static constexpr std::chrono::seconds kFirstWait{4};
    static constexpr std::chrono::seconds kLongestWait{60};

    // serverFolder: the server's folder (with "/"), where ZelkServer and its output lie.
    void SetFolder(const std::string& serverFolder) { folder_ = serverFolder; }

    TServerWatch() = default;
    TServerWatch(const TServerWatch&) = delete;
    TServerWatch& operator=(const TServerWatch&) = delete;
    ~TServerWatch() { ReleasePort(); }

    // Starts argv (the server program and its arguments) in the server folder; the process id,
    // or -1 (the reason is kept then). With `port`, this watch listens on it itself (unless it
    // already does) and hands its socket to the server, keeping its own copy: the port stays
    // held while a killed server is started again, and a connection made meanwhile waits for it.
    // When the port cannot be bound here (another program has it), the server binds it itself
    // and says why it cannot.
    pid_t Start(const std::vector<std::string>& argv, const std::string& port = {});
    // The socket held on the port (-1: none); closed by ReleasePort and with the watch.
    int HeldPort() const { return listener_; }
    void ReleasePort();
    // Takes a hold of `port` from this folder's running server, which hands its listening socket
    // over its control socket (a server this watch did not start: another workstation's, the
    // service's): while this watch holds it, a kill of that server leaves the port to nobody, and
    // the next server this watch starts is handed the same socket. True when the port is held
    // (also when it was already); false with the reason.
    bool TakeHold(const std::string& port, std::string* why = nullptr);
    // While no server serves the held port, the connections waiting on it are turned away at once
    // with an association rejection that tells the sender to try again later (transient, the
    // service provider's temporary congestion), instead of waiting for an answer that does not
    // come; the rejection is sent after the sender's request was read, so that it reaches the
    // sender before the connection ends. How many were turned away.
    int RefuseWaiting();
    // Reaps the server processes this watch started that have ended. For each a line for the
    // process log: why it ended.
    std::vector<std::string> Reap();
    // Whether a started server process has not been reaped yet.
    bool HasChildren() const { return !children_.empty(); }
    // Whether one of them was started less than kShortRun ago (its end would be a failed start).
    bool HasYoungChildren(Clock::time_point now = Clock::now()) const {
        for (const Child& c : children_)
            if (now - c.started < kShortRun) return true;
        return false;
    }
    // Whether the back-off allows a start now.
    bool MayStart(Clock::time_point now = Clock::now()) const { return now >= nextStart_; }
    // Whether the back-off allows a start within kStartSoon: senders may wait for it (well within
    // the half minute DCMTK's senders wait for an answer by default). The first two failed starts
    // (a server killed twice in a row) are waited for; a start that keeps failing is not.
    static constexpr std::chrono::seconds kStartSoon{10};
    bool StartsSoon(Clock::time_point now = Clock::now()) const { return nextStart_ - now <= kStartSoon; }
    // Seconds until the next start is allowed (0 when now).
    int SecondsToNextStart(Clock::time_point now = Clock::now()) const;
    // Why the last start failed; empty when the last start did not fail.
    const std::string& Reason() const { return reason_; }
    int FailedStarts() const { return failures_; }

    // Stops this folder's server (the holder of its lock, every process of the full path
    // ZelkServer of the folder, and the servers this watch started): SIGTERM, then waits up to
    // `timeout` for them to end. False (with `why`) when a server still runs then, e.g. one
    // another account runs.
    bool Stop(std::chrono::milliseconds timeout, std::string* why = nullptr);

    // The process ids of this folder's server (the lock's holder and the processes running its
    // program) that this account may see.
    std::vector<pid_t> ServerProcesses() const;

private:
    struct Child {
        pid_t pid;
        Clock::time_point started;
        long outputMark;  // the size of the server's output when it started
    };
    std::string folder_;
    int listener_ = -1;
    std::string listenerPort_;
    std::vector<Child> children_;
    int failures_ = 0;
    Clock::time_point nextStart_{};
    std::string reason_;
};

}  // namespace varkon::browser
