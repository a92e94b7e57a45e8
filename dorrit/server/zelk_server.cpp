// ZelkServer: the store server. Takes the command line the workstation and the service
// launcher give (extra options, transfer-syntax option, -dw, -od folder, -aet title, port) and
// runs DCMTK's storescp with it, less -dw, receiving into the image box. It registers every
// received file itself, in a worker thread: storescp closes a file once it is completely
// received, and the close, seen through inotify on the image box, hands the file to the
// worker. Stays the parent of storescp, so that the server is seen running under this
// program's name; passes SIGTERM, SIGINT and SIGHUP on and ends with storescp, after the
// worker has registered what it was given.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dorrit/common/launch_plan.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/server/register_received.h"

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t gChild = 0;

void Forward(int sig) {
    if (gChild > 0) ::kill(pid_t(gChild), sig);
}

bool IsReceivedName(std::string_view name) {
    return name.size() > 4 && name.substr(name.size() - 4) == ".dcm" && name[0] != '.';
}

// True when some process still has the file open for writing: a read lease is refused then.
// Used for files found by a scan, whose close may still come; where leases cannot be taken
// (another owner, leases off) the file counts as complete.
bool BeingWritten(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool busy = false;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    else busy = errno == EAGAIN;
    ::close(fd);
    return busy;
}

// Registers the files storescp completes in the image box root (not its sub-folders, where
// registered files go). The inotify watch is set up before storescp starts, so no file is
// missed; files left in the root by an earlier run are registered first.
class Receiver {
public:
    Receiver(std::string box, bool bitPreserving, std::string logFolder)
        : box_(std::move(box)), bitPreserving_(bitPreserving), logFolder_(std::move(logFolder)) {}
    ~Receiver() {
        if (inotify_ >= 0) ::close(inotify_);
        for (int fd : stop_)
            if (fd >= 0) ::close(fd);
    }

    bool Watch(std::string* error) {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0 || ::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) {
            *error = std::strerror(errno);
            return false;
        }
        if (::inotify_add_watch(inotify_, box_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
            *error = std::strerror(errno);
            return false;
        }
        return true;
    }
    void Start() {
        worker_ = std::thread([this] { Run(); });
    }
    // Registers what has arrived so far, then ends the worker.
    void Finish() {
        if (!worker_.joinable()) return;
        (void)!::write(stop_[1], "x", 1);
        worker_.join();
    }

private:
    void Scan() {
        std::error_code ec;
        std::vector<std::string> found;
        for (fs::directory_iterator it(box_, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code fec;
            if (it->is_regular_file(fec) && IsReceivedName(it->path().filename().string()))
                found.push_back(it->path().filename().string());
        }
        std::sort(found.begin(), found.end());
        for (const auto& name : found)
            if (!BeingWritten(box_ + "/" + name)) Queue(name);
    }
    void Queue(const std::string& name) {
        if (queued_.insert(name).second) pending_.push_back(name);
    }
    // Reads what inotify has; false when nothing was there.
    bool ReadEvents() {
        alignas(inotify_event) char buf[64 * 1024];
        bool any = false;
        for (;;) {
            const ssize_t n = ::read(inotify_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return any;
            any = true;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                off += ssize_t(sizeof(inotify_event) + ev->len);
                if (ev->mask & IN_Q_OVERFLOW) {
                    overflow_ = true;
                    continue;
                }
                if (ev->len == 0 || (ev->mask & IN_ISDIR)) continue;
                const std::string name(ev->name);
                if (IsReceivedName(name)) Queue(name);
            }
        }
    }
    void Drain() {
        if (overflow_) {
            overflow_ = false;
            Scan();
        }
        while (!pending_.empty()) {
            const std::string name = pending_.front();
            pending_.pop_front();
            queued_.erase(name);
            const std::string path = box_ + "/" + name;
            std::error_code ec;
            // Already registered (a scan and its event both named it) or removed after a failed
            // store: nothing to do.
            if (!fs::is_regular_file(path, ec)) continue;
            try {
                varkon::dorrit::RegisterReceivedFile(path, bitPreserving_, logFolder_);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "ZelkServer: %s: %s\n", path.c_str(), e.what());
            }
            ReadEvents();  // keep the kernel queue short while files come in
        }
    }
    void Run() {
        Scan();
        Drain();
        for (;;) {
            pollfd p[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
            ReadEvents();
            Drain();
            if (p[1].revents) break;
        }
        // Stopping: what storescp completed before it ended is still registered.
        while (ReadEvents() || !pending_.empty() || overflow_) Drain();
    }

    std::string box_;
    bool bitPreserving_;
    std::string logFolder_;
    int inotify_ = -1;
    int stop_[2] = {-1, -1};
    std::thread worker_;
    std::deque<std::string> pending_;
    std::set<std::string> queued_;
    bool overflow_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("ZelkServer %s\n", VARKON_VERSION);
        return 0;
    }
    std::string error;
    auto plan = varkon::zelk::PlanStoreServer(args, &error);
    if (!plan) {
        std::fprintf(stderr, "ZelkServer: %s\n", error.c_str());
        return 2;
    }
    for (const auto& d : plan->Dropped) std::fprintf(stderr, "ZelkServer: option left out: %s\n", d.c_str());

    // Held for the server's life (not by storescp: the descriptor is not inherited), so that
    // the workstation sees this server running whoever started it.
    const int serverLock = varkon::zelk::HoldServerLock(varkon::zelk::ExecutableFolder());
    (void)serverLock;

    Receiver receiver(plan->ImageBox, plan->BitPreserving, varkon::zelk::ExecutableFolder());
    if (!receiver.Watch(&error)) {
        std::fprintf(stderr, "ZelkServer: cannot watch the image box %s: %s\n", plan->ImageBox.c_str(), error.c_str());
        return 1;
    }

    // The signals are blocked in the worker (started after this), so they reach the main thread.
    struct sigaction sa {};
    sa.sa_handler = Forward;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("ZelkServer: fork");
        return 1;
    }
    if (pid == 0) {
        // storescp ends with this program, even when it is killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) _exit(1);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
        if (::chdir(plan->ImageBox.c_str()) != 0) {
            std::perror("ZelkServer: image box");
            _exit(1);
        }
        std::vector<char*> cargv;
        for (auto& a : plan->Argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execvp(cargv[0], cargv.data());
        std::fprintf(stderr, "ZelkServer: cannot start %s: %s\n", cargv[0], std::strerror(errno));
        _exit(127);
    }
    gChild = pid;

    sigset_t block, old;
    sigemptyset(&block);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    receiver.Start();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    int status = 0;
    int rc = 1;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) {
            rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            break;
        }
        if (errno != EINTR) break;
    }
    receiver.Finish();
    return rc;
}
