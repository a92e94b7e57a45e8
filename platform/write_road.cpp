#include "platform/write_road.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace varkon::platform {
namespace {

std::mutex wordsLock;
std::vector<std::string>& words() {
    static std::vector<std::string> w = EnglishCauseWords();
    return w;
}

// Unique within the process too: two writes of one file at once must not share a name.
std::string besideName(const std::string& path) {
    static std::atomic<unsigned> next{0};
    return path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(next++);
}

// The process's file creation mask, read once (reading it with umask() would change it for a
// moment under other threads).
unsigned processUmask() {
    static const unsigned mask = [] {
        unsigned m = 0777;  // unknown: every file gets its mode set explicitly
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    m = unsigned(std::strtoul(line + 6, nullptr, 8)) & 0777;
                    break;
                }
            std::fclose(f);
        }
        return m;
    }();
    return mask;
}

// The folder a cause is asked of: a folder held open is named through the process's descriptors.
std::string folderOf(int folder, const std::string& path) {
    if (folder != AT_FDCWD && path.find('/') == std::string::npos) return "/proc/self/fd/" + std::to_string(folder);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A device or a pipe under the name is written as it is: there is no file to keep, and a file
// renamed over it would take the device's place.
bool isSpecial(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int writeSpecial(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = 0;
    for (size_t done = 0; !error && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : ENOSPC;
        else done += size_t(n);
    }
    if (::close(fd) != 0 && !error) error = errno;
    return error;
}

int openBeside(const std::string& name, int mode) {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode >= 0 ? 0600 : 0666);
}

// The permission bits the file takes: mode, or those of the file it replaces.
int takeMode(int fd, const std::string& path, int mode) {
    struct stat was {};
    if (mode >= 0) return ::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno;
    if (::stat(path.c_str(), &was) == 0) return ::fchmod(fd, was.st_mode & 07777) == 0 ? 0 : errno;
    return 0;
}

// On the disc before it replaces the old file: a crash right after the rename must not leave an
// empty file where the old one was.
int syncAndRename(const std::string& beside, const std::string& path) {
    const int fd = ::open(beside.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (!error && std::rename(beside.c_str(), path.c_str()) != 0) error = errno;
    return error;
}

}  // namespace

const std::vector<std::string>& EnglishCauseWords() {
    static const std::vector<std::string> w = {
        "No space left on device", "Read-only file system", "Permission denied", "Disk quota exceeded",
        "Input/output error",      "File name too long",    "No such file or directory", "System error %1",
        "A folder of that name is in the way",
    };
    return w;
}

WriteCause CauseKind(int error) {
    switch (error) {
        case ENOSPC: return WriteCause::NoSpace;
        case EROFS: return WriteCause::ReadOnly;
        case EACCES:
        case EPERM: return WriteCause::Permission;
        case EDQUOT: return WriteCause::Quota;
        case EIO: return WriteCause::IoError;
        case ENAMETOOLONG: return WriteCause::NameTooLong;
        case ENOENT:
        case ENOTDIR: return WriteCause::NoFolder;
        case EISDIR: return WriteCause::IsFolder;
        default: return WriteCause::Other;
    }
}

std::string CauseText(int error) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(wordsLock);
        text = words()[size_t(CauseKind(error))];
    }
    const size_t at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(error));
    return text;
}

void UseCauseWords(const std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> lock(wordsLock);
    std::vector<std::string>& w = words();
    const auto& english = EnglishCauseWords();
    for (size_t i = 0; i < w.size(); ++i) w[i] = i < lines.size() && !lines[i].empty() ? lines[i] : english[i];
}

int WriteWhole(const std::string& path, std::string_view bytes, int mode) {
    if (path.empty()) return ENOENT;
    if (isSpecial(path)) return writeSpecial(path, bytes);
    const std::string tmp = besideName(path);
    const int fd = openBeside(tmp, mode);
    if (fd < 0) return errno;
    int error = takeMode(fd, path, mode);
    for (size_t done = 0; !error && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : ENOSPC;
        else done += size_t(n);
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && std::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
    if (error) ::unlink(tmp.c_str());
    return error;
}

int CopyWhole(const std::string& from, const std::string& to, int mode) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    const std::string tmp = besideName(to);
    const int out = openBeside(tmp, mode);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = takeMode(out, to, mode);
    static thread_local char block[1 << 16];
    while (!error) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        for (ssize_t done = 0; !error && done < n;) {
            const ssize_t w = ::write(out, block + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) error = w < 0 ? errno : ENOSPC;
            else done += w;
        }
    }
    ::close(in);
    if (!error && ::fsync(out) != 0) error = errno;
    if (::close(out) != 0 && !error) error = errno;
    if (!error && std::rename(tmp.c_str(), to.c_str()) != 0) error = errno;
    if (error) ::unlink(tmp.c_str());
    return error;
}

BesideFile::BesideFile(std::string path, int mode) : path_(std::move(path)), beside_(besideName(path_)) {
    if (isSpecial(path_)) {
        special_ = true;
        beside_ = path_;
        return;
    }
    const int fd = path_.empty() ? -1 : openBeside(beside_, mode);
    if (fd < 0) {
        error_ = path_.empty() ? ENOENT : errno;
        return;
    }
    open_ = true;
    error_ = takeMode(fd, path_, mode);
    ::close(fd);
    if (error_) Abandon();
}

BesideFile::BesideFile(Filing filing, std::string path, int mode)
    : path_(std::move(path)), beside_(FilingName(path_)), folder_(filing.folder), filing_(true) {
    fd_ = path_.empty() ? -1
                        : ::openat(folder_, beside_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                   mode >= 0 ? mode_t(mode & 0777) : 0666);
    if (fd_ < 0) {
        error_ = path_.empty() ? ENOENT : errno;
        return;
    }
    open_ = true;
    // The mode asked for at creation loses the bits the mask takes away; only then is it set.
    if (mode >= 0 && (unsigned(mode) & (processUmask() | 07000)) != 0 && ::fchmod(fd_, mode_t(mode)) != 0) {
        error_ = errno;
        Abandon();
    }
}

BesideFile::~BesideFile() { Abandon(); }

void BesideFile::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (open_) ::unlinkat(folder_, beside_.c_str(), 0);
    open_ = false;
}

std::string FilingName(const std::string& path) {
    static std::atomic<unsigned> next{0};
    // The process id, asked once (a forked child asks again).
    static std::atomic<pid_t> pid{0};
    static std::once_flag hook;
    std::call_once(hook, [] { ::pthread_atfork(nullptr, nullptr, [] { pid.store(0); }); });
    pid_t id = pid.load(std::memory_order_relaxed);
    if (id == 0) pid.store(id = ::getpid());
    const size_t slash = path.rfind('/');
    const size_t at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, at) + "." + path.substr(at) + "." + std::to_string(id) + "." +
           std::to_string(next++) + ".part";
}

namespace {

// Into place without a flush when no file stands there; an earlier file is replaced only once
// the new one is on the disc.
int fileInPlace(int folder, const std::string& beside, const std::string& path) {
    if (::renameat2(folder, beside.c_str(), folder, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return errno;
    const int fd = ::openat(folder, beside.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (!error && ::renameat(folder, beside.c_str(), folder, path.c_str()) != 0) error = errno;
    return error;
}

}  // namespace

int BesideFile::Commit(bool writerOk, const std::function<bool(const std::string& name)>& whole) {
    if (special_) return writerOk && (!whole || whole(path_)) ? 0 : EIO;
    if (!open_) return error_ ? error_ : ENOENT;
    int error = 0;
    // A disc that takes the bytes only when the file is closed (a network disc) says so here.
    if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
    fd_ = -1;
    // (A filing that wrote by its descriptor knows its file is there: the rename would say otherwise.)
    struct stat st {};
    if (!error && !(filing_ && writerOk && !whole) && ::fstatat(folder_, beside_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        error = errno;
    if (!error && (!writerOk || (whole && !whole(beside_)))) error = CauseInFolder(folderOf(folder_, beside_));
    if (!error) error = filing_ ? fileInPlace(folder_, beside_, path_) : syncAndRename(beside_, path_);
    if (error) Abandon();
    else open_ = false;
    return error;
}

int CauseInFolder(const std::string& folder) {
    struct statvfs v {};
    if (::statvfs(folder.c_str(), &v) == 0) {
        if (v.f_flag & ST_RDONLY) return EROFS;
        if (v.f_bavail == 0) return ENOSPC;
    }
    if (::access(folder.c_str(), W_OK) != 0) return errno;
    // Room by the numbers, yet the writer failed: a block written shows what the disc says.
    const std::string probe = besideName(folder + "/.probe");
    const int fd = openBeside(probe, 0600);
    if (fd < 0) return errno;
    static const char block[64 * 1024] = {};
    int error = EIO;
    const ssize_t n = ::write(fd, block, sizeof block);
    if (n < 0) error = errno;
    else if (n < ssize_t(sizeof block)) error = ENOSPC;
    ::close(fd);
    ::unlink(probe.c_str());
    return error;
}

}  // namespace varkon::platform
