// ZelkServer: the store server. Takes the command line the workstation and the service
// launcher give (extra options, transfer-syntax option, -dw, -od folder, -aet title, port),
// listens on the port itself and hands each connection it accepts to its association worker (this
// program run once more, see store_worker.h), which serves it in a forked process as DCMTK's
// storescp would in its inetd mode, with the options less -dw, receiving into the image box;
// for options the worker does not serve it runs storescp itself for each association. It
// registers every received file itself, in a worker thread: a file is closed once it is
// completely received, and the close, seen through inotify on the image box, hands the file to
// the thread. Passes SIGTERM, SIGINT and SIGHUP on to the association processes and ends, after
// the worker has registered what it was given. Route sends run in a queue of their own; what
// they have not sent a short while after the stop is logged and recorded in this program's
// folder, and the next start on the same port sends it.
//
// The listening socket is either handed on by the starter (--listen-fd N), which keeps its own
// copy open, so that the port stays held while this program is restarted after a kill and a
// connection made meanwhile waits to be served; or bound here (started by the service launcher
// or a shell).
//
// While the workstation rebuilds the index, it pauses the filing through a socket in this
// program's folder instead of stopping the server: the server keeps the port and answers senders,
// the received files wait in the image box root, and they are filed when the pause ends, which
// it does at the latest when the workstation's connection closes.
//
// The association processes run in a process group of their own, which this program records in
// its folder and ends when it is told to stop. After this program was killed outright, an
// association process may still be receiving: it holds no socket of the port, so the next start
// leaves it to finish, and files what it completes.
//
// A workstation of this account can ask, over the control socket, for the listening socket of the
// port: it keeps a copy, so that a kill of this program never frees the port while it runs.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <unordered_set>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "index/index_files.h"
#include "dorrit/common/launch_plan.h"
#include "dorrit/common/zelk_config.h"
#include "dorrit/lib/registration.h"
#include "dorrit/lib/server_log.h"
#include "dorrit/server/register_received.h"
#include "dorrit/server/store_worker.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t gChild = 0;
std::atomic<bool> gStopping{false};

// Wakes the accepting loop: a stop, an association process that ended.
int gWake[2] = {-1, -1};
void Wake(int) {
    const int saved = errno;
    if (gWake[1] >= 0) (void)!::write(gWake[1], "x", 1);
    errno = saved;
}

// The whole group: the association processes.
void Forward(int sig) {
    gStopping = true;
    if (gChild > 0) ::kill(-pid_t(gChild), sig);
    Wake(sig);
}

// In the server folder, followed by the port: storescp's logger configuration.
constexpr const char* kLogConfigName = ".ZelkServer.log.";
// The descriptor on which an association's storescp finds this program's output pipe.
constexpr int kAssociationLogFd = 3;

// A listening socket on every address of the port, as storescp made it.
int ListenOn(const std::string& port, std::string* why) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(std::stoi(port)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 50) != 0) {
        *why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The socket the starter handed on, when it is a listening TCP socket on the port.
int AdoptListener(int fd, const std::string& port, std::string* why) {
    if (!varkon::zelk::ListensOnPort(fd, port)) {
        *why = "descriptor " + std::to_string(fd) + " is no socket listening on port " + port;
        return -1;
    }
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// storescp's lines at `level`, each as "X: text" as it writes them on its own output.
bool WriteLogConfig(const std::string& path, const std::string& level, std::string* why) {
    std::ostringstream out;
    out << "log4cplus.rootLogger = " << level << ", out\n"
        << "log4cplus.appender.out = log4cplus::FileAppender\n"
        << "log4cplus.appender.out.File = /dev/fd/" << kAssociationLogFd << "\n"
        << "log4cplus.appender.out.Append = true\n"
        << "log4cplus.appender.out.ImmediateFlush = true\n"
        << "log4cplus.appender.out.layout = log4cplus::PatternLayout\n"
        << "log4cplus.appender.out.layout.ConversionPattern = %P: %m%n\n";
    if (const int error = varkon::platform::WriteWhole(path, out.str())) {
        *why = varkon::platform::CauseText(error);
        return false;
    }
    return true;
}

// What an association process runs, made before any fork.
struct Exec {
    const char* program;
    char* const* argv;
    char* const* env;
    const char* folder;
};

// Closes every descriptor above `fd`. storescp gets its connection and its output, nothing
// else: the descriptors this program was started with, and those another thread of it had
// open at the fork without close-on-exec (DCMTK opens its sockets and files so, as a route's
// send does), would otherwise stay open, and held, for as long as the association lasts.
// Safe after a fork.
void CloseAbove(int fd) {
    if (::close_range(unsigned(fd) + 1, ~0U, 0) == 0) return;
    rlimit r{};
    const long last = ::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY ? long(r.rlim_cur) : 65536;
    for (long i = fd + 1; i < std::min(last, 1L << 20); ++i) ::close(int(i));
}

// Forks a process that runs storescp with `in` as its standard input (-1: /dev/null) and `out`
// as its standard output and error (-1: this program's output pipe), in the process group
// `group` (0: one of its own); the output pipe, or `out`, is its descriptor kAssociationLogFd.
// The child only makes calls that are safe after a fork of a threaded process.
// `channel` (-1: none) becomes the child's kStoreWorkerChannelFd; the child then ends with this
// program (it is the association worker, which holds no socket of the port).
pid_t ForkStorescp(const Exec& e, int in, int out, pid_t group, int channel = -1) {
    const pid_t parent = ::getpid();
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGIO}) signal(s, SIG_DFL);
        if (group <= 0 || ::setpgid(0, group) != 0) ::setpgid(0, 0);
        // A stop already sent ends the child here, with the default action.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (in < 0) in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0) _exit(1);
        if (out >= 0 && (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)) _exit(1);
        if (::dup2(1, kAssociationLogFd) < 0 || ::chdir(e.folder) != 0) _exit(1);
        if (channel >= 0) {
            if (channel == varkon::zelk::kStoreWorkerChannelFd) ::fcntl(channel, F_SETFD, 0);
            else if (::dup2(channel, varkon::zelk::kStoreWorkerChannelFd) < 0) _exit(1);
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(1);
        }
        CloseAbove(channel >= 0 ? varkon::zelk::kStoreWorkerChannelFd : kAssociationLogFd);
        ::execve(e.program, e.argv, e.env);
        static const char kCannot[] = "E: cannot start storescp\n";
        (void)!::write(2, kCannot, sizeof kCannot - 1);
        _exit(127);
    }
    if (pid > 0 && (group <= 0 || ::setpgid(pid, group) != 0)) ::setpgid(pid, pid);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return pid;
}

// Hands `conn` to the association worker over `channel`; false when the worker is gone.
bool HandToWorker(int channel, int conn) { return varkon::zelk::SendWithDescriptor(channel, "c", conn); }

// A process that runs storescp on `conn`, in the process group `group`.
pid_t StartAssociation(const Exec& e, int conn, pid_t group) { return ForkStorescp(e, conn, -1, group); }

// Runs storescp once on a connection closed at once: its exit code (what it refuses it says
// on this program's output).
int CheckOptions(const Exec& e) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    const pid_t pid = StartAssociation(e, pair[0], 0);
    ::close(pair[0]);
    ::close(pair[1]);
    if (pid < 0) return 0;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return 0;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

// storescp says nothing of a value or a combination it refuses when its own output already goes
// nowhere (its inetd mode) or a logger configuration is given (as the check's is): the check
// ends without a word. The options as given run once more as a listening storescp, on the port
// this program holds (so that it cannot listen, whatever it accepts), and say why; only the
// lines in which it refuses something are passed on to this program's output.
void SayWhyRefused(const Exec& e) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t pid = ForkStorescp(e, -1, out[1], 0);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return;
    }
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (text.size() < 65536) text.append(buf, size_t(n));
    }
    ::close(out[0]);
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("error: ", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
}

void ReapAssociations(std::vector<pid_t>& pids) {
    for (auto it = pids.begin(); it != pids.end();) {
        int status = 0;
        const pid_t r = ::waitpid(*it, &status, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD)) it = pids.erase(it);
        else ++it;
    }
}

// In the server folder, followed by the port the group's storescp listens on.
constexpr const char* kGroupRecordName = ".ZelkServer.group.";
constexpr const char* kRefusedFolderName = "refused";
// In the server folder, followed by the port: the routes a stopped run had not sent.
constexpr const char* kRouteRecordName = ".ZelkServer.routes.";
// How long routes may still send after the server was told to stop.
constexpr auto kRouteGrace = std::chrono::seconds(2);

// The program's full path as PATH finds it (the executable a process group record names).
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return name;
}

std::string Canonical(const std::string& p) {
    std::error_code ec;
    auto c = fs::canonical(p, ec);
    return ec ? p : c.string();
}

std::string ExeOf(pid_t pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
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

// This program's and storescp's output (standard output and error of both) goes through a
// pipe into ZelkServer.log in the server folder, each line with its time, and on to the output
// this program was given (a terminal, the service's journal). The file is kept below a bounded
// size: past the limit it becomes the ".1" file and a new one begins.
class OutputLog {
public:
    bool Start(const std::string& folder) {
        path_ = folder + varkon::zelk::kServerOutputName;
        if (::pipe2(pipe_, O_CLOEXEC) != 0) return false;
        passOn_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
        ::dup2(pipe_[1], 1);
        ::dup2(pipe_[1], 2);
        ::close(pipe_[1]);
        pipe_[1] = -1;
        // Unbuffered lines: the last line before an early end is the one that tells why.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        reader_ = std::thread([this] { Run(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return true;
    }
    // Writes what is still in the pipe and ends the reader: this program's own ends of the pipe
    // are closed; a left-over association process that still holds one is not waited for.
    void Finish() {
        if (!reader_.joinable()) return;
        std::fflush(nullptr);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(null);
        }
        done_ = true;
        reader_.join();
    }
    // After Finish: one more line, to the file and on.
    void Final(const std::string& line) {
        Write(line);
        if (passOn_ >= 0) (void)!::write(passOn_, (line + "\n").data(), line.size() + 1);
    }
    // The last error line storescp (or this program) wrote: what tells why a start failed.
    std::string LastError() const { return lastError_; }

private:
    void Run() {
        char buf[4096];
        for (;;) {
            pollfd p{pipe_[0], POLLIN, 0};
            const int r = ::poll(&p, 1, 100);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) {
                if (done_) break;
                continue;
            }
            const ssize_t n = ::read(pipe_[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (passOn_ >= 0) (void)!::write(passOn_, buf, size_t(n));
            pending_.append(buf, size_t(n));
            size_t nl;
            while ((nl = pending_.find('\n')) != std::string::npos) {
                Write(pending_.substr(0, nl));
                pending_.erase(0, nl + 1);
            }
            if (pending_.size() > 8192) {
                Write(pending_);
                pending_.clear();
            }
        }
        if (!pending_.empty()) Write(pending_);
        ::close(pipe_[0]);
    }
    void Write(std::string line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) return;
        if (line.rfind("E: ", 0) == 0 || line.rfind("F: ", 0) == 0) lastError_ = line.substr(3);
        else if (line.rfind("error: ", 0) == 0) lastError_ = line.substr(7);  // a refused option
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0 && st.st_size + long(line.size()) > varkon::zelk::kServerOutputLimit)
            std::rename(path_.c_str(), (path_ + ".1").c_str());
        const std::string text = varkon::dorrit::LogStampNow() + "  " + line + "\n";
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }

    std::string path_;
    int pipe_[2] = {-1, -1};
    int passOn_ = -1;
    std::atomic<bool> done_{false};
    std::string pending_;
    std::string lastError_;  // written by the reader, read after it ended
    std::thread reader_;
};

// Registers the files storescp completes in the image box root (not its sub-folders, where
// registered files go). The inotify watch is set up before storescp starts, so no file is
// missed; files left in the root by an earlier run are registered first.
class Receiver {
public:
    Receiver(std::string box, bool bitPreserving, std::string logFolder, varkon::dorrit::RouteQueue* routes)
        : box_(std::move(box)), logFolder_(std::move(logFolder)) {
        options_.BitPreserving = bitPreserving;
        options_.LogFolder = logFolder_;
        options_.ImageRoot = box_;
        options_.RefusedFolder = box_ + "/" + kRefusedFolderName;
        options_.Routes = routes;
        options_.Stop = &gStopping;
        varkon::core::SetIndexMendedHook([this](const varkon::core::IndexMend& mend) {
            std::lock_guard<std::mutex> g(mendedMutex_);
            mended_.push_back(mend);
        });
    }
    ~Receiver() {
        varkon::core::SetIndexMendedHook(nullptr);
        if (inotify_ >= 0) ::close(inotify_);
        for (int fd : stop_)
            if (fd >= 0) ::close(fd);
        for (int fd : clients_) ::close(fd);
        if (control_ >= 0) ::close(control_);
    }
    // The listening socket through which the workstation pauses the filing (-1: none).
    void SetControl(int fd) { control_ = fd; }
    // The store port's listening socket, handed to a workstation of this account that asks for a
    // hold of the port.
    void SetListener(int fd) { listener_ = fd; }

    // False with the errno: no inotify instance left (EMFILE: the account's instances or this
    // process's descriptors used up), no watch left (ENOSPC), or the box not there.
    bool Watch(int* error) {
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0 || ::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0 ||
            ::inotify_add_watch(inotify_, box_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
            *error = errno;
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
    // Files in the study and series folders that their series' Image.dir does not list (a run
    // that ended between the move and the index lines of an older version, an index write that
    // failed): filed where they are.
    void ScanFiled() {
        std::error_code ec;
        std::vector<std::string> found;
        for (fs::directory_iterator st(box_, ec), end; !ec && st != end; st.increment(ec)) {
            std::error_code e1;
            const std::string study = st->path().filename().string();
            // A link is no study folder of this box (it is set aside when an object is filed there).
            if (!st->is_symlink(e1) && st->is_directory(e1) && varkon::core::IsIndexUid(study))
                ScanStudy(study, false, found);
        }
        std::sort(found.begin(), found.end());
        for (const auto& name : found) Queue(name, true);
    }
    // The files of one study folder that their series' Image.dir does not list; with
    // `seriesLines`, also one listed file of each series whose line its study's Series.dir lacks
    // (filed again, it brings that line back).
    void ScanStudy(const std::string& study, bool seriesLines, std::vector<std::string>& found) {
        const std::string db = varkon::dorrit::DatabaseFolderFor(logFolder_);
        std::unordered_set<std::string> seriesListed;
        if (seriesLines) {
            std::string content;
            varkon::core::ReadIndexContent(varkon::core::SeriesIndexPath(db, study), content);
            for (const auto& l : varkon::core::WholeIndexLines(content, varkon::core::IndexLevel::Series))
                seriesListed.insert(std::string(varkon::core::IndexField(l, 2).value_or("")));
        }
        std::error_code e1;
        for (fs::directory_iterator se(fs::path(box_) / study, e1), end; !e1 && se != end; se.increment(e1)) {
            std::error_code e2;
            const std::string series = se->path().filename().string();
            if (se->is_symlink(e2) || !se->is_directory(e2) || !varkon::core::IsIndexUid(series)) continue;
            std::vector<std::string> lines;
            varkon::core::ReadIndexFile(varkon::core::ImageIndexPath(db, study, series), lines);
            std::unordered_set<std::string> listed;
            for (const auto& l : lines) listed.insert(std::string(varkon::core::IndexField(l, 3).value_or("")));
            bool lineWanted = seriesLines && !lines.empty() && !seriesListed.count(series);
            for (fs::directory_iterator f(se->path(), e2); !e2 && f != end; f.increment(e2)) {
                std::error_code e3;
                const std::string name = f->path().filename().string();
                if (!f->is_regular_file(e3) || !IsReceivedName(name)) continue;
                const bool unlisted = !listed.count(f->path().stem().string());
                if (unlisted || lineWanted) found.push_back(study + "/" + series + "/" + name);
                if (!unlisted) lineWanted = false;
            }
        }
    }
    // After a writer mended a damaged series or image index (only its whole lines kept, each
    // once), the study's objects on disc whose lines were lost are filed again.
    // An object of another study found in a series folder is filed as its own study's object
    // this way too: unlisted there, it is moved to its own place (or set aside beside the refused
    // objects when that place holds other content).
    void FileMended() {
        std::vector<varkon::core::IndexMend> mends;
        {
            std::lock_guard<std::mutex> g(mendedMutex_);
            mends.swap(mended_);
        }
        std::set<std::string> studies;
        for (const varkon::core::IndexMend& mend : mends) {
            const fs::path& p = mend.index;
            const bool image = p.filename() == varkon::core::kImageIndexName;
            const std::string study = (image ? p.parent_path().parent_path() : p.parent_path()).filename().string();
            // Lines of objects not on disc are said each time, with the objects they named.
            if (!mend.withoutFile.empty())
                varkon::dorrit::AppendServerLog(logFolder_, ":  Index \"" + p.string() +
                                                                "\" was damaged: it listed objects that are not in "
                                                                "its series folder (gone, or another patient's): " +
                                                                mend.withoutFile + "; their lines are removed");
            if (!mend.otherObjects.empty())
                varkon::dorrit::AppendServerLog(logFolder_, ":  Index \"" + p.string() +
                                                                "\" was damaged: it listed objects whose files in its "
                                                                "series folder hold another study's or series' object "
                                                                "(another patient's, linked or copied there): " +
                                                                mend.otherObjects +
                                                                "; their lines are removed and the files are filed "
                                                                "as the objects they hold");
            if (!varkon::core::IsIndexUid(study) || !studies.insert(study).second) continue;
            if (mend.withoutFile.empty() && mend.otherObjects.empty())
                varkon::dorrit::AppendServerLog(logFolder_, ":  Index \"" + p.string() +
                                                                "\" was damaged: its whole lines are kept, each once, "
                                                                "and the objects of its study on disc are filed again");
            std::vector<std::string> found;
            ScanStudy(study, true, found);
            std::sort(found.begin(), found.end());
            for (const auto& name : found) Queue(name, true);
        }
    }
    void Scan(bool atStart) {
        std::error_code ec;
        std::vector<std::string> found;
        for (fs::directory_iterator it(box_, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code fec;
            if (it->is_regular_file(fec) && IsReceivedName(it->path().filename().string()))
                found.push_back(it->path().filename().string());
        }
        std::sort(found.begin(), found.end());
        for (const auto& name : found)
            if (!BeingWritten(box_ + "/" + name)) Queue(name, atStart);
    }
    // `final`: found at start and not being written, so a cut or unreadable file stays so.
    void Queue(const std::string& name, bool final = false) {
        if (queued_.insert(name).second) pending_.emplace_back(name, final);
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
        if (Paused()) return;
        if (overflow_) {
            overflow_ = false;
            Scan(false);
        }
        while (!pending_.empty() && !Paused()) {
            const auto [name, final] = pending_.front();
            pending_.pop_front();
            queued_.erase(name);
            const std::string path = box_ + "/" + name;
            // Already registered (a scan and its event both named it) or removed after a failed
            // store: nothing to do. The file is opened and read once for all the filing.
            varkon::core::ObjectSource source;
            if (!source.open(path) && (source.gone() || !IsRegularFile(path))) continue;
            File(name, path, source, final);
            FileMended();
            // Keeps the kernel's queue short while files come in, without a read per file.
            if (++sinceRead_ % kEventReadEvery == 0) ReadEvents();
            // A pause asked for meanwhile begins between two files, not after the whole queue.
            if (ControlDue() && ControlWaiting()) HandleControl();
        }
        if (Paused()) return;
        RetryFailed(false);
        FileMended();
        if (!pending_.empty()) Drain();
    }
    // ---- the pause: asked for through the control socket, held as long as the connection that
    // asked is open. While paused nothing is filed and the index and the image box's folders are
    // not touched; inotify is still read, so what arrives meanwhile is queued and filed after.
    bool Paused() const { return !pausing_.empty(); }
    // How long a pause lasts when its holder does not ask for it again: a connection that asked
    // and then stays open without a word (a stray program, a hung workstation) must not stop the
    // filing for ever. The workstation asks again while it rebuilds.
    static std::chrono::milliseconds PauseLease() {
        if (const char* v = std::getenv("VARKON_PAUSE_LEASE_MS")) {
            char* end = nullptr;
            const long ms = std::strtol(v, &end, 10);
            if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(varkon::zelk::kServerPauseLease);
    }
    int PauseTimeoutMs() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pauseUntil_ - std::chrono::steady_clock::now());
        return int(std::max<long long>(0, left.count()));
    }
    // A pause not asked for again within its lease ends with the connections that held it.
    void ExpirePause() {
        if (!Paused() || std::chrono::steady_clock::now() < pauseUntil_) return;
        const std::string why = "nobody asked for it again within " + std::to_string(pauseLease_.count() / 1000) +
                                " s: no regeneration uses it";
        const std::set<int> holders = pausing_;
        for (int fd : holders) Drop(fd, why.c_str());
    }
    // Between two files the control socket is looked at (a system call) at most once a
    // millisecond: a run of small files is not slowed by it, and a pause still waits for no
    // more than a few of them.
    bool ControlDue() {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextControlLook_) return false;
        nextControlLook_ = now + std::chrono::milliseconds(1);
        return true;
    }
    bool ControlWaiting() {
        std::vector<pollfd> p;
        if (control_ >= 0) p.push_back({control_, POLLIN, 0});
        for (int fd : clients_) p.push_back({fd, POLLIN, 0});
        if (p.empty()) return false;
        return ::poll(p.data(), p.size(), 0) > 0;
    }
    void Answer(int fd, const char* text) { (void)!::send(fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT); }
    void Accept() {
        for (;;) {
            const int fd = ::accept4(control_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The socket is the owner's alone; the account is checked all the same.
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
                Answer(fd, "REFUSED\n");
                ::close(fd);
                continue;
            }
            clients_.push_back(fd);
            input_[fd].clear();
        }
    }
    // Ends a connection; a pause it held ends with it.
    void Drop(int fd, const char* why) {
        ::close(fd);
        clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
        input_.erase(fd);
        if (pausing_.erase(fd) && !Paused()) Resume(why);
    }
    void Command(int fd, const std::string& line) {
        if (line == "PAUSE") {
            if (!Paused()) {
                varkon::dorrit::AppendServerLog(logFolder_, ":  Filing paused at the workstation's request: the server "
                                                            "answers senders and keeps what it receives in the image "
                                                            "box until the pause ends");
                pausedSince_ = std::time(nullptr);
            }
            pausing_.insert(fd);
            pauseUntil_ = std::chrono::steady_clock::now() + pauseLease_;
            Answer(fd, "PAUSED\n");
        } else if (line == varkon::zelk::kHoldPortCommand) {
            if (listener_ < 0 || !varkon::zelk::HandOverPort(fd, listener_)) Answer(fd, "NOPORT\n");
        } else if (line == "RESUME") {
            if (pausing_.erase(fd) && !Paused()) Resume("the workstation ended it");
            Answer(fd, "RESUMED\n");
        } else {
            Answer(fd, "UNKNOWN\n");
        }
    }
    void HandleControl() {
        if (control_ >= 0) Accept();
        const std::vector<int> clients = clients_;
        for (int fd : clients) {
            char buf[256];
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (n <= 0) {
                    Drop(fd, "the workstation's connection ended (the workstation ended or was killed)");
                    break;
                }
                std::string& in = input_[fd];
                in.append(buf, size_t(n));
                size_t nl;
                while ((nl = in.find('\n')) != std::string::npos) {
                    const std::string line = in.substr(0, nl);
                    in.erase(0, nl + 1);
                    Command(fd, line);
                }
                if (in.size() > 1024) {  // no command is that long
                    Drop(fd, "the workstation sent no command");
                    break;
                }
            }
        }
    }
    // What arrived during the pause is in the queue (or, after a lost event, in the root): filed
    // now, into whatever index and folders the box has now.
    void Resume(const std::string& why) {
        varkon::dorrit::AppendServerLog(logFolder_, ":  Filing resumed (" + why + ")");
        pausedSince_ = 0;
        Scan(true);
        retryAt_ = std::chrono::steady_clock::now();
    }
    // One try at filing; an object whose index lines cannot be written (a full or failing
    // index disc) stays where it was received and is kept for a later try, so that the objects
    // behind it are filed meanwhile.
    void File(const std::string& name, const std::string& path, varkon::core::ObjectSource& source, bool final) {
        auto failed = failed_.find(name);
        varkon::dorrit::ReceiveOptions o = options_;
        o.Final = final;
        o.MaxPasses = 1;
        o.EarlierFailures = failed == failed_.end() ? 0 : failed->second.tries;
        std::string lastFailure = failed == failed_.end() ? std::string() : failed->second.reason;
        o.LastFailure = &lastFailure;
        varkon::dorrit::ReceivedResult r = varkon::dorrit::ReceivedResult::Failed;
        try {
            r = varkon::dorrit::RegisterReceivedFile(path, source, o);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ZelkServer: %s: %s\n", path.c_str(), e.what());
        }
        if (r == varkon::dorrit::ReceivedResult::Registered || r == varkon::dorrit::ReceivedResult::Unfiled) {
            if (failed != failed_.end()) {
                varkon::dorrit::AppendServerLog(logFolder_, ":  Registration of file \"" + path + "\" succeeded at try " +
                                                                std::to_string(failed->second.tries + 1));
                failed_.erase(failed);
            }
            // The index takes writes again: what waits is tried at once.
            if (!failed_.empty()) {
                retryAt_ = std::chrono::steady_clock::now();
                retryWait_ = kFirstRetry;
            }
            return;
        }
        // Refused or moved away (or gone): nothing to try again.
        if (r != varkon::dorrit::ReceivedResult::Failed || !IsRegularFile(path)) {
            if (failed != failed_.end()) failed_.erase(failed);
            return;
        }
        if (failed == failed_.end()) {
            failed = failed_.emplace(name, Failed{}).first;
            failed->second.order = ++failedOrder_;
            failed->second.final = final;
            // A newly failed object waits for the round of those before it.
            if (failed_.size() == 1) {
                retryWait_ = kFirstRetry;
                retryAt_ = std::chrono::steady_clock::now() + retryWait_;
            }
        }
        ++failed->second.tries;
        failed->second.reason = lastFailure;
    }
    // Tells the workstation's light what waits (only when that changed since the last record).
    // The reason is the oldest waiting object's: that one is tried every round, so the reason
    // stays put while more objects queue behind it, and the workstation tells no change.
    // A pause says so too, with when it began and what it holds back.
    void RecordWaiting() {
        const Failed* oldest = nullptr;
        for (const auto& [name, f] : failed_)
            if (!oldest || f.order < oldest->order) oldest = &f;
        const std::string reason = oldest ? oldest->reason : std::string();
        const varkon::zelk::WaitingObjects w{failed_.size() + (Paused() ? pending_.size() : 0), reason,
                                             Paused() ? (long long)pausedSince_ : 0};
        const std::string text = std::to_string(w.Count) + "\n" + reason + "\n" + std::to_string(w.PausedSince);
        if (text == recorded_) return;
        if (varkon::zelk::WriteWaitingObjects(logFolder_, w)) recorded_ = text;
    }
    // The objects whose filing failed, tried again when their time has come (or `now`): the
    // oldest first, and the others only when it was filed, so a disc that is still full costs
    // one try per round. Each round that fails waits longer, up to kLongestRetry.
    void RetryFailed(bool now) {
        if (failed_.empty()) return;
        const auto t = std::chrono::steady_clock::now();
        if (!now && t < retryAt_) return;
        std::vector<std::pair<uint64_t, std::string>> order;
        for (const auto& [name, f] : failed_) order.emplace_back(f.order, name);
        std::sort(order.begin(), order.end());
        for (size_t i = 0; i < order.size(); ++i) {
            const std::string name = order[i].second;
            auto it = failed_.find(name);
            if (it == failed_.end()) continue;
            const std::string path = box_ + "/" + name;
            varkon::core::ObjectSource source;
            if (!source.open(path) && (source.gone() || !IsRegularFile(path))) {
                failed_.erase(it);
                continue;
            }
            const bool final = it->second.final;
            File(name, path, source, final);
            if (i == 0 && failed_.count(name)) {
                retryWait_ = std::min(retryWait_ * 2, kLongestRetry);
                retryAt_ = std::chrono::steady_clock::now() + retryWait_;
                return;
            }
        }
    }
    // How long the worker may wait for events before a retry is due (-1: no retry waits).
    int RetryTimeoutMs() const {
        if (failed_.empty()) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt_ - std::chrono::steady_clock::now());
        return int(std::max<long long>(0, left.count()));
    }
    void Run() {
        varkon::zelk::WriteWaitingObjects(logFolder_, {});  // a record an earlier run left
        // Closes seen since the watch began are queued first: the scan then finds those files
        // queued already, and no event read later has a file looked at again after a later write.
        ReadEvents();
        Scan(true);
        ScanFiled();
        Drain();
        RecordWaiting();
        for (;;) {
            std::vector<pollfd> p = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (control_ >= 0) p.push_back({control_, POLLIN, 0});
            for (int fd : clients_) p.push_back({fd, POLLIN, 0});
            if (::poll(p.data(), p.size(), Paused() ? PauseTimeoutMs() : RetryTimeoutMs()) < 0 && errno != EINTR) break;
            const bool stop = p[1].revents != 0;
            if (std::any_of(p.begin() + 2, p.end(), [](const pollfd& x) { return x.revents != 0; })) HandleControl();
            ExpirePause();
            // Objects come in runs: a short wait lets the next few closes arrive, so that one
            // wake-up files several of them instead of one (the stop still ends the wait).
            if (!stop && !Paused()) {
                pollfd s{stop_[0], POLLIN, 0};
                ::poll(&s, 1, kGatherMs);
            }
            ReadEvents();
            Drain();
            RecordWaiting();
            if (stop) break;
        }
        // Stopping: what storescp completed before it ended is still registered, unless the
        // filing is paused (the box is being rebuilt): then the next start files it.
        if (Paused()) {
            varkon::dorrit::AppendServerLog(logFolder_, ":  The server stopped while its filing was paused: what it "
                                                        "received meanwhile stays in the image box and is filed at "
                                                        "its next start");
            varkon::zelk::WriteWaitingObjects(logFolder_, {});
            return;
        }
        while (ReadEvents() || !pending_.empty() || overflow_) Drain();
        RetryFailed(true);
        // A stopped server files nothing: the light of a server that is not running says so.
        varkon::zelk::WriteWaitingObjects(logFolder_, {});
        if (!failed_.empty())
            varkon::dorrit::AppendServerLog(logFolder_, ":  Registration: " + std::to_string(failed_.size()) +
                                                            " received file(s) could not be filed before the server "
                                                            "stopped; they are filed at its next start");
    }

    std::string box_;
    std::string logFolder_;
    varkon::dorrit::ReceiveOptions options_;
    int inotify_ = -1;
    int stop_[2] = {-1, -1};
    int control_ = -1;
    int listener_ = -1;
    std::vector<int> clients_;
    std::map<int, std::string> input_;  // what each connection sent that is no whole line yet
    std::set<int> pausing_;             // the connections that hold a pause
    const std::chrono::milliseconds pauseLease_ = PauseLease();
    std::chrono::steady_clock::time_point pauseUntil_{};  // the pause ends then unless asked for again
    std::time_t pausedSince_ = 0;
    std::chrono::steady_clock::time_point nextControlLook_{};
    std::thread worker_;
    std::deque<std::pair<std::string, bool>> pending_;
    std::set<std::string> queued_;
    std::mutex mendedMutex_;
    // Indexes mended since the last look, each with the objects without their file it listed.
    std::vector<varkon::core::IndexMend> mended_;
    bool overflow_ = false;
    unsigned sinceRead_ = 0;
    // Objects whose filing failed, by name in the image box root.
    struct Failed {
        uint64_t order = 0;
        int tries = 0;
        bool final = false;
        std::string reason;  // the last failure as logged
    };
    std::map<std::string, Failed> failed_;
    uint64_t failedOrder_ = 0;
    std::string recorded_;    // what the waiting record says
    std::chrono::steady_clock::time_point retryAt_{};
    std::chrono::milliseconds retryWait_{kFirstRetry};
    static constexpr std::chrono::milliseconds kFirstRetry{500};
    static constexpr std::chrono::milliseconds kLongestRetry{4000};
    static constexpr unsigned kEventReadEvery = 64;
    static constexpr int kGatherMs = 4;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == varkon::zelk::kStoreWorkerOption)
        return varkon::zelk::RunStoreWorker({args.begin() + 1, args.end()});
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("ZelkServer %s\n", VARKON_VERSION);
        return 0;
    }
    // The received objects, the index and the logs are their owner's alone: storescp, started
    // below, inherits the mask.
    varkon::platform::keepNewFilesPrivate();
    const std::string logFolder = varkon::zelk::ExecutableFolder();
    // Before anything can fail: every reason to end early is a line of the server's output.
    static OutputLog output;
    output.Start(logFolder);
    // `failed`: storescp ended by itself with an error (a port taken, an option refused).
    auto end = [](int rc, bool failed = false) {
        std::fflush(nullptr);
        output.Finish();
        if (failed) {
            const std::string why = output.LastError();
            output.Final("ZelkServer: the server ended (exit code " + std::to_string(rc) + ")" +
                         (why.empty() ? std::string() : ": " + why));
        }
        std::_Exit(rc);
    };
    std::string error;
    auto plan = varkon::zelk::PlanStoreServer(args, &error);
    if (!plan) {
        std::fprintf(stderr, "ZelkServer: %s\n", error.c_str());
        end(2);
    }
    for (const auto& d : plan->Dropped) std::fprintf(stderr, "%s%s\n", varkon::zelk::kDroppedOptionNote, d.c_str());

    // Another account that could write into this folder could remove the control socket or the
    // lock, or put a program in the server's place: whatever mask the folder was made under, only
    // its owner writes into it.
    varkon::platform::makeUnwritableByOthers(logFolder);
    // Held for the server's life (not by storescp: the descriptor is not inherited), so that
    // the workstation sees this server running whoever started it.
    const int serverLock = varkon::zelk::HoldServerLock(logFolder);
    (void)serverLock;
    // An earlier run killed outright may have left association processes still receiving: they
    // hold no socket of the port, and what they complete lands in the box, where this run's
    // watch files it. They are left to finish.
    const std::string record = logFolder + kGroupRecordName + plan->Port;
    const std::string storescp = FindProgram(plan->Argv[0]);
    // What an earlier version (or a looser umask) left open to other accounts is closed now.
    for (const std::string& open : {plan->ImageBox, varkon::dorrit::DatabaseFolderFor(logFolder),
                                    logFolder + varkon::dorrit::kServerLogName,
                                    logFolder + varkon::zelk::kServerOutputName})
        if (!open.empty()) varkon::platform::makePrivate(open);

    auto* routes = new varkon::dorrit::RouteQueue();  // left to the end of the process (see below)
    // Routes an earlier run stopped before sending go first; the record is done with once they
    // are queued again (a stop writes what is still unsent anew).
    const std::string routeRecord = logFolder + kRouteRecordName + plan->Port;
    for (auto& r : varkon::dorrit::ReadRouteRecord(routeRecord, plan->ImageBox, logFolder))
        routes->AddRoute(std::move(r.Node), std::move(r.FileName), std::move(r.LogFolder));
    if (std::error_code ec; !fs::remove(routeRecord, ec) && ec)
        varkon::dorrit::AppendServerLog(logFolder, ":  AutoRoute record " + routeRecord + " cannot be removed: " +
                                                       ec.message());
    Receiver receiver(plan->ImageBox, plan->BitPreserving, logFolder, routes);
    if (int watchError = 0; !receiver.Watch(&watchError)) {
        // Without the watch nothing received would be filed: the server does not run, and says
        // why in its log as in its output, whose last line the workstation's light words.
        const std::string why = varkon::zelk::CannotWatchLine(plan->ImageBox, watchError);
        varkon::dorrit::AppendServerLog(logFolder, ":  " + why.substr(std::strlen("ZelkServer: ")));
        std::fprintf(stderr, "%s\n", why.c_str());
        end(1);
    }
    // The workstation pauses the filing through this while it rebuilds the index, instead of
    // stopping the server and leaving the port free. Only the holder of the folder's lock
    // listens: a second server of the folder must not take the first one's socket.
    if (serverLock >= 0) {
        const int control = varkon::zelk::ListenServerControl(logFolder, &error);
        if (control < 0)
            varkon::dorrit::AppendServerLog(logFolder, ":  Store server control socket cannot be made: " + error +
                                                           "; the workstation stops the server to rebuild its index");
        receiver.SetControl(control);
    }

    // The signals are blocked in the worker (started after this), so they reach the main thread.
    struct sigaction sa {};
    sa.sa_handler = Forward;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
    struct sigaction sc {};
    sc.sa_handler = Wake;
    sigemptyset(&sc.sa_mask);
    sc.sa_flags = SA_NOCLDSTOP | SA_RESTART;  // other threads' calls go on; poll still wakes
    sigaction(SIGCHLD, &sc, nullptr);
    // The look whether a file is still being written takes a read lease for a moment; a writer
    // that opens the file in that moment has the kernel send SIGIO, whose default ends the server.
    signal(SIGIO, SIG_IGN);
    if (::pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("ZelkServer: pipe");
        end(1);
    }

    // The port: the socket the starter handed on (kept open by it across restarts of this
    // server), else bound here.
    int listener = -1;
    if (plan->ListenFd >= 0) {
        listener = AdoptListener(plan->ListenFd, plan->Port, &error);
        if (listener < 0) std::fprintf(stderr, "ZelkServer: the handed-on socket is not used: %s\n", error.c_str());
    }
    if (listener < 0) listener = ListenOn(plan->Port, &error);
    if (listener < 0) {
        // Said as storescp says it, so that the workstation's light reads the same.
        std::fprintf(stderr, "E: cannot create network: TCP Initialization Error: %s\n", error.c_str());
        end(1, true);
    }

    // storescp's log lines: in its inetd mode it points its own output at /dev/null, so a
    // logger configuration sends them to the inherited end of this program's output pipe.
    // The option check below logs only what ends storescp (its connection, closed at once, is
    // no association to speak of).
    std::vector<std::string> checkArgs = plan->Argv;
    const std::vector<std::string> givenArgs = plan->Argv;  // without this program's logger configuration
    if (!plan->OwnLogConfig) {
        const std::string config = logFolder + kLogConfigName + plan->Port;
        const std::string checkConfig = config + ".check";
        if (!WriteLogConfig(config, plan->LogLevel, &error) ||
            !WriteLogConfig(checkConfig, "FATAL", &error)) {
            std::fprintf(stderr, "ZelkServer: cannot write %s: %s\n", config.c_str(), error.c_str());
            end(1, true);
        }
        plan->Argv.insert(plan->Argv.begin() + 1, {"-lc", config});
        checkArgs.insert(checkArgs.begin() + 1, {"-lc", checkConfig});
    }

    // Made before any fork: the children only exec. storescp gets TCP_NODELAY=1 whatever this
    // server was started with (the workstation, the service's unit, a shell).
    std::vector<std::string> envText = varkon::platform::environmentFor(storescp, {});
    std::vector<char*> cenv;
    for (auto& e : envText) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    std::vector<char*> cargv;
    for (auto& a : plan->Argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const Exec exec{storescp.c_str(), cargv.data(), cenv.data(), plan->ImageBox.c_str()};

    // The association processes' group: made by the first of them, joined by the ones that
    // start while one of the group is not yet reaped, and recorded for the next start, which
    // ends what a killed run left.
    pid_t group = 0;
    auto recordGroup = [&] {
        std::ostringstream out;
        out << group << "\n" << Canonical(storescp) << "\n" << ::getpid() << "\n" << ExeOf(::getpid()) << "\n";
        if (varkon::platform::WriteWhole(record, out.str()) != 0)
            std::fprintf(stderr, "ZelkServer: cannot write %s\n", record.c_str());
    };

    // The association worker: each association is served by a process forked from it, which
    // has DCMTK's dictionaries loaded already, instead of a storescp started anew, which loads
    // them each time. Options the worker does not serve, one association at a time, or a worker
    // that cannot start or has ended leave each association to a storescp of its own.
    std::vector<pid_t> associations;
    int workerChannel = -1;
    pid_t worker = -1;
    std::vector<std::string> workerArgs;
    for (size_t i = 1; i < plan->Argv.size(); ++i)
        if (plan->Argv[i] != "--inetd") workerArgs.push_back(plan->Argv[i]);
    if (!plan->OneAtATime && varkon::zelk::StoreWorkerServes(workerArgs)) {
        std::vector<std::string> text{"ZelkServer", varkon::zelk::kStoreWorkerOption};
        text.insert(text.end(), workerArgs.begin(), workerArgs.end());
        std::vector<char*> wargv;
        for (auto& a : text) wargv.push_back(a.data());
        wargv.push_back(nullptr);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
            worker = ForkStorescp({"/proc/self/exe", wargv.data(), cenv.data(), plan->ImageBox.c_str()}, -1, -1, 0,
                                  pair[1]);
            ::close(pair[1]);
            if (worker > 0) {
                workerChannel = pair[0];
                associations.push_back(worker);
                group = worker;
                gChild = group;
                recordGroup();
            } else {
                ::close(pair[0]);
            }
        }
        if (worker <= 0)
            std::fprintf(stderr, "ZelkServer: the association worker cannot start (%s); each association runs %s\n",
                         std::strerror(errno), storescp.c_str());
    }

    // The options are storescp's to judge: one run on a connection that is closed at once says
    // whether it takes them, so that a refused option ends the start, as it always did. It runs
    // while the worker started above loads what it needs: a sender that connected meanwhile waits
    // for the longer of the two, not for both one after the other.
    std::vector<char*> checkArgv;
    for (auto& a : checkArgs) checkArgv.push_back(a.data());
    checkArgv.push_back(nullptr);
    if (const int rc = CheckOptions({storescp.c_str(), checkArgv.data(), cenv.data(), plan->ImageBox.c_str()}); rc != 0) {
        std::vector<std::string> listening;
        for (const auto& a : givenArgs)
            if (a != "--inetd") listening.push_back(a);
        listening.push_back(plan->Port);
        std::vector<char*> listeningArgv;
        for (auto& a : listening) listeningArgv.push_back(a.data());
        listeningArgv.push_back(nullptr);
        if (group > 0) ::kill(-group, SIGKILL);
        std::remove(record.c_str());
        SayWhyRefused({storescp.c_str(), listeningArgv.data(), cenv.data(), plan->ImageBox.c_str()});
        end(rc, true);
    }

    receiver.SetListener(listener);
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    receiver.Start();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    // Accepts until told to stop; each connection is served by the worker, or a storescp of its own.
    while (!gStopping) {
        ReapAssociations(associations);
        if (workerChannel >= 0 && std::find(associations.begin(), associations.end(), worker) == associations.end()) {
            std::fprintf(stderr, "ZelkServer: the association worker ended; each association runs %s\n",
                         storescp.c_str());
            ::close(workerChannel);
            workerChannel = -1;
        }
        const bool accepting = !(plan->OneAtATime && !associations.empty());
        pollfd p[2] = {{gWake[0], POLLIN, 0}, {listener, short(accepting ? POLLIN : 0), 0}};
        if (::poll(p, 2, 1000) < 0 && errno != EINTR) break;
        if (p[0].revents) {
            char buf[64];
            while (::read(gWake[0], buf, sizeof buf) > 0) {}
        }
        if (gStopping || !(p[1].revents & POLLIN)) continue;
        const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            // A connection the peer dropped before it was taken, or no descriptor left for a
            // moment: the next one is taken as it comes.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::fprintf(stderr, "ZelkServer: cannot take a connection: %s\n", std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        const int one = 1;
        ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (workerChannel >= 0 && HandToWorker(workerChannel, conn)) {
            ::close(conn);
            continue;
        }
        // Every member of the group reaped: the group is gone, the next process makes a new one.
        if (associations.empty()) {
            group = 0;
            gChild = 0;
        }
        const pid_t pid = StartAssociation(exec, conn, group);
        ::close(conn);
        if (pid < 0) {
            std::fprintf(stderr, "ZelkServer: cannot start %s: %s\n", cargv[0], std::strerror(errno));
            continue;
        }
        associations.push_back(pid);
        if (group == 0) {
            group = ::getpgid(pid) == pid ? pid : ::getpgid(pid);
            gChild = group;
            if (gStopping) ::kill(-group, SIGTERM);  // told to stop before there was a group to tell
            recordGroup();
        }
    }
    ::close(listener);
    if (workerChannel >= 0) ::close(workerChannel);
    gStopping = true;
    // The association processes end with the server.
    if (group > 0) ::kill(-group, SIGTERM);
    ReapAssociations(associations);
    receiver.Finish();
    std::remove(record.c_str());
    // Routes get a short while; a send still waiting for a node that does not answer is not
    // waited for. What is unsent then is recorded for the next start, and logged either way.
    std::vector<varkon::dorrit::PendingRoute> unsent;
    routes->Stop(kRouteGrace, &unsent);
    if (!unsent.empty()) {
        std::vector<bool> kept;
        std::string why;
        if (!varkon::dorrit::WriteRouteRecord(routeRecord, plan->ImageBox, unsent, &kept, &why))
            varkon::dorrit::AppendServerLog(logFolder, ":  AutoRoute record cannot be written: " + why);
        for (size_t i = 0; i < unsent.size(); ++i)
            varkon::dorrit::LogRouteError(unsent[i].LogFolder, unsent[i].Node, unsent[i].FileName,
                                          kept[i] ? "not sent, the server stopped first; sent at the next start"
                                                  : "not sent, the server stopped first");
    }
    end(0);
}
