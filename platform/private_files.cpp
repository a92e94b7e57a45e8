#include "platform/private_files.h"
#include "platform/write_road.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace varkon::platform {

void keepNewFilesPrivate() {
    ::umask(077);
}

bool createPrivateFolders(const fs::path& folder, std::error_code& ec) {
    ec.clear();
    if (folder.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    const fs::path parent = folder.lexically_normal().parent_path();
    if (!parent.empty() && parent != folder && parent != folder.lexically_normal() &&
        !createPrivateFolders(parent, ec))
        return false;
    // 0700 survives every umask that leaves the owner his own bits.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

namespace {
// Sets the mode `keep(mode)` on a file or folder of this account, reached without following a
// link; false when that could not be done (a link, another account's file).
template <class Keep>
bool narrowMode(const fs::path& path, Keep keep) {
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode);
    const mode_t mode = st.st_mode & 07777;
    if (ok && keep(mode) != mode) {
        // fchmod refuses an O_PATH descriptor; the /proc name of the descriptor reaches the very
        // file that was opened without following a link.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ok = st.st_uid == ::geteuid() && ::chmod(self.c_str(), keep(mode)) == 0;
    }
    ::close(fd);
    return ok;
}
}  // namespace

bool makePrivate(const fs::path& path) {
    return narrowMode(path, [](mode_t m) { return mode_t(m & 0700); });
}


bool makeUnwritableByOthers(const fs::path& path) {
    return narrowMode(path, [](mode_t m) { return mode_t(m & ~mode_t(022)); });
}

bool copyPrivate(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    // Owner-only from its first byte, and whole or not there: a file already there is replaced
    // in one step, never followed.
    if (const int error = CopyWhole(from.string(), to.string(), 0600)) {
        ec.assign(error, std::generic_category());
        return false;
    }
    return true;
}

}  // namespace varkon::platform
