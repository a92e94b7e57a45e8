/*
 * Starts other programs, either waiting for their output or leaving them to run, and looks up
 * running processes through /proc. Both ways of starting prepare the child's descriptors as an
 * ordered list of file actions and hand it to one shared spawn helper, which adds the working
 * directory, process group, signal state and environment. The waiting variant feeds input and
 * collects both output streams in a single poll loop under one deadline, then reaps the child. The
 * detached variant returns the process id without waiting.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <climits>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

extern char** environ;

namespace varkon::platform {

namespace {

// A child that ends or closes its input before it has read all of it must not take this process
// down with SIGPIPE: the write fails with EPIPE instead and the rest of the input is dropped.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // SIGPIPE from a write goes to the writing thread, so blocking it in this thread is enough and
    // the process-wide handling stays untouched.
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    const ssize_t w = ::write(fd, data, size);
    const int saved = errno;
    // If the caller already had SIGPIPE blocked, a pending one may be the caller's own and is left
    // alone.
    if (w < 0 && saved == EPIPE && !sigismember(&old, SIGPIPE)) {
        // The write raised SIGPIPE for this thread: take it before the mask opens again.
        const timespec now{0, 0};
        // The zero time-out makes this a check that does not wait; it is repeated only when
        // another signal interrupts it.
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The calls in between may change errno, and runProcess decides by it whether to retry or
    // close the pipe.
    errno = saved;
    return w;
}

// Owns one descriptor and closes it once: reset() sets it to -1, so an early reset followed by the
// destructor does no second close. Copying is barred because two owners would close the same
// number.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Builds the null-terminated char* array that the spawn call expects. The pointers lead into
// store, so the object must stay alive and store unchanged while the array is in use.
struct CStrings {
    std::vector<std::string> store;
    std::vector<char*> ptrs;
    explicit CStrings(std::vector<std::string> v) : store(std::move(v)) {
        for (auto& s : store) ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    char** data() { return ptrs.data(); }
};

// posix_spawn with a working directory: glibc 2.34+ has posix_spawn_file_actions_addchdir_np.
int doSpawn(pid_t* pid, const std::vector<std::string>& argv, posix_spawn_file_actions_t* fa,
            const std::vector<std::string>& extraEnv, const std::string& workDir) {
    // Added after the caller's own actions, which run in order: a relative output file is
    // therefore still opened from this process's current folder, not from workDir.
    if (!workDir.empty()) {
        int rc = posix_spawn_file_actions_addchdir_np(fa, workDir.c_str());
        if (rc != 0) return rc;
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A fresh process group so that a time-out can end the program's own children too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    // A child would otherwise inherit this thread's blocked signals and the process's ignored
    // ones; it starts with nothing blocked and default handling instead.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    CStrings args(argv);
    CStrings env(environmentFor(argv[0], extraEnv));
    // posix_spawnp returns the error number itself, which runProcess passes to strerror.
    int rc = posix_spawnp(pid, argv[0].c_str(), fa, &attr, args.data(), env.data());
    posix_spawnattr_destroy(&attr);
    return rc;
}

}  // namespace

// Copies this process's environment and lays extraEnv over it. The index maps each name to its
// place in the list, so an override replaces the entry there: with HOME=/a inherited, HOME=/b
// takes its slot instead of adding a second HOME. Among repeated names in extraEnv the last wins.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extraEnv) {
    std::vector<std::string> out;
    std::map<std::string, size_t> index;
    for (char** e = environ; e && *e; ++e) {
        std::string s(*e);
        index[s.substr(0, s.find('='))] = out.size();
        out.push_back(std::move(s));
    }
    for (const auto& s : extraEnv) {
        std::string key = s.substr(0, s.find('='));
        auto it = index.find(key);
        if (it != index.end())
            out[it->second] = s;
        else {
            index[key] = out.size();
            out.push_back(s);
        }
    }
    return out;
}

bool isDcmtkNetworkTool(const std::string& program) {
    static const std::set<std::string, std::less<>> kTools{
        "storescp", "storescu", "findscu", "movescu", "getscu",  "echoscu", "dcmsend",  "dcmrecv",
        "dcmqrscp", "wlmscpfs", "dcmprscp", "dcmprscu", "dcmpsrcv", "dcmpssnd", "termscu"};
    // Compares the bare file name, so "/usr/bin/storescu" and "storescu" both match.
    const size_t slash = program.rfind('/');
    return kTools.count(slash == std::string::npos ? program : program.substr(slash + 1)) != 0;
}

std::vector<std::string> environmentFor(const std::string& program, const std::vector<std::string>& extraEnv) {
    if (!isDcmtkNetworkTool(program)) return mergedEnvironment(extraEnv);
    // Placed before the caller's entries, because later ones win in the merge: a TCP_NODELAY given
    // in extraEnv overrides this one.
    std::vector<std::string> withNoDelay{"TCP_NODELAY=1"};
    withNoDelay.insert(withNoDelay.end(), extraEnv.begin(), extraEnv.end());
    return mergedEnvironment(withNoDelay);
}

// Runs a program to its end, or kills it when the time-out passes. The deadline covers both the
// exchange of data and the wait for the exit, and output gathered before a time-out stays in the
// result.
ProcessResult runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const std::string& stdinData, const std::vector<std::string>& extraEnv,
                         const std::string& workDir) {
    ProcessResult r;
    if (argv.empty()) {
        r.err = "no program given";
        return r;
    }
    int inP[2], outP[2], errP[2];
    // With close-on-exec the child keeps just the copies that dup2 puts on 0, 1 and 2. An
    // inherited write end of its own input pipe would keep it from ever seeing end of input.
    if (pipe2(inP, O_CLOEXEC) != 0) return r;
    Fd inR(inP[0]), inW(inP[1]);
    if (pipe2(outP, O_CLOEXEC) != 0) return r;
    Fd outR(outP[0]), outW(outP[1]);
    if (pipe2(errP, O_CLOEXEC) != 0) return r;
    Fd errR(errP[0]), errW(errP[1]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inR.fd, 0);
    posix_spawn_file_actions_adddup2(&fa, outW.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, errW.fd, 2);
    pid_t pid = -1;
    int rc = doSpawn(&pid, argv, &fa, extraEnv, workDir);
    posix_spawn_file_actions_destroy(&fa);
    // The child's ends are closed here too: while this process held a write end of the output
    // pipes, reading them would never report end of file.
    inR.reset();
    outW.reset();
    errW.reset();
    if (rc != 0) {
        r.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return r;
    }

    size_t inPos = 0;
    // Without input the child sees end of file at once. Otherwise writes must not block: a child
    // stuck on a full output pipe would not read, and both sides would wait for each other.
    if (stdinData.empty()) inW.reset();
    else fcntl(inW.fd, F_SETFL, O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (outR.fd >= 0 || errR.fd >= 0) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            r.timedOut = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        int iOut = -1, iErr = -1, iIn = -1;
        if (outR.fd >= 0) { iOut = n; fds[n++] = {outR.fd, POLLIN, 0}; }
        if (errR.fd >= 0) { iErr = n; fds[n++] = {errR.fd, POLLIN, 0}; }
        if (inW.fd >= 0) { iIn = n; fds[n++] = {inW.fd, POLLOUT, 0}; }
        // Rounded up, so that with 0.4 ms left poll waits 1 ms instead of returning at once and
        // spinning until the deadline.
        int ms = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        int pr = ::poll(fds, n, ms);
        if (pr < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Takes at most one buffer per round, which cannot block because poll has reported the
        // descriptor. A hang-up also leads to a read, since data may still be queued; a read of 0
        // bytes then closes the stream and, once both are closed, ends the loop.
        auto drain = [&](int idx, Fd& fd, std::string& into) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(fd.fd, buf, sizeof buf);
            if (got > 0) into.append(buf, (size_t)got);
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
        };
        drain(iOut, outR, r.out);
        drain(iErr, errR, r.err);
        // When the child has closed its input, poll reports an error condition; the write then
        // fails with EPIPE and the rest of the input is dropped.
        if (iIn >= 0 && (fds[iIn].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = writeWithoutSigpipe(inW.fd, stdinData.data() + inPos, stdinData.size() - inPos);
            if (w > 0) inPos += (size_t)w;
            if (w < 0 && errno != EAGAIN && errno != EINTR) inW.reset();
            // Closing after the last byte gives the child its end of input, which many programs
            // wait for before they finish.
            if (inPos >= stdinData.size()) inW.reset();
        }
    }
    // The loop can end with input left over; closing the pipe keeps a child that still reads from
    // waiting forever.
    inW.reset();
    int status = 0;
    // The negative id addresses the whole process group, which doSpawn made the child lead, so its
    // own children end too. The waitpid afterwards collects the killed child and leaves no zombie.
    if (r.timedOut) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        r.exitCode = -1;
        return r;
    }
    // Output is closed; the program may still be running (for example with a child holding
    // nothing open): wait for it within what is left of the time-out.
    for (;;) {
        // Polled without blocking, about once a millisecond, so that the deadline can still be
        // checked.
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            r.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return r;
        }
        ::usleep(1000);
    }
    // A program ended by a signal has no exit code and is reported as -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Starts a program and returns its process id at once, or -1 when argv is empty or the start
// fails. A passFd of 0 or more reaches the program as descriptor 3; a negative one means none.
int spawnDetached(const std::vector<std::string>& argv, const std::string& outputFile,
                  const std::vector<std::string>& extraEnv, const std::string& workDir, int passFd) {
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Moved above the standard descriptors first, so that the opens below cannot take its place.
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&fa, passFd, 100);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::string out = outputFile.empty() ? "/dev/null" : outputFile;
    // Appending keeps what earlier runs wrote; mode 0600 applies when the file is created here.
    // Standard error then shares the same open file, so both streams land in one log.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // Moves the descriptor from its parking place at 100 to 3; dup2 leaves the copy without
    // close-on-exec, so it survives the start of the program.
    if (passFd >= 0) posix_spawn_file_actions_adddup2(&fa, 100, 3);
    // Nothing else: what this process has open without close-on-exec (DCMTK opens its sockets
    // and files so, in threads that run meanwhile) would stay open for as long as the program
    // runs, a server for days.
    posix_spawn_file_actions_addclosefrom_np(&fa, passFd >= 0 ? 4 : 3);
    pid_t pid = -1;
    int rc = doSpawn(&pid, argv, &fa, extraEnv, workDir);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? (int)pid : -1;
}

// Lists up to limit processes of this user with the path of their executable. Processes may end
// during the scan, so an entry that can no longer be read is skipped, and an error in walking
// /proc ends the list with what was found so far.
std::vector<OwnProcess> ownProcesses(size_t limit) {
    namespace fs = std::filesystem;
    std::vector<OwnProcess> out;
    std::error_code ec;
    const uid_t me = ::getuid();
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end && out.size() < limit; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Process folders in /proc have purely numeric names; the other entries are passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
        char buf[PATH_MAX + 1];
        // readlink writes no terminating null, so its return value is the length of the path.
        const ssize_t n = ::readlink((it->path() / "exe").c_str(), buf, PATH_MAX);
        if (n <= 0) continue;
        OwnProcess p;
        p.Pid = std::stoi(name);
        p.Exe.assign(buf, static_cast<size_t>(n));
        static const std::string kGone = " (deleted)";
        // Linux appends this suffix once the running executable's file has been removed or
        // replaced. "/opt/a (deleted)" is stored as "/opt/a" with Replaced set, so the path can
        // still be compared.
        if (p.Exe.size() > kGone.size() && p.Exe.compare(p.Exe.size() - kGone.size(), kGone.size(), kGone) == 0) {
            p.Exe.resize(p.Exe.size() - kGone.size());
            p.Replaced = true;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// Reads the path of the running program from /proc instead of argv[0], which its caller may set
// freely; empty on failure.
std::string executablePath() {
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string programFolder() {
    const std::string exe = executablePath();
    const size_t slash = exe.rfind('/');
    // The trailing slash is kept so that a file name can be appended directly: "/opt/x/prog" gives
    // "/opt/x/". An unknown path gives an empty string.
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

}  // namespace varkon::platform
