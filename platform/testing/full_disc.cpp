/*
 * Mounts a tmpfs in the constructor and detaches it in the destructor, with the size limit passed
 * as a mount option. Both constructors end in Mount, which sets `ok_` on success or `why_` on
 * failure; Resize and ReadOnly refuse to act until `ok_` is set.
 */
#include "platform/testing/full_disc.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace varkon::testing {

FullDisc::FullDisc(const std::string& tag, int kilobytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        why_ = "no temporary folder";
        return;
    }
    path_ = pattern;
    // Set before mounting, so the folder is removed even when the mount fails.
    ownFolder_ = true;
    Mount("size=" + std::to_string(kilobytes) + "k,mode=0700");
}

FullDisc::FullDisc(const std::filesystem::path& at, const std::string& options) : path_(at) {
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    Mount(options);
}

void FullDisc::Mount(const std::string& options) {
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = std::string("cannot mount a small tmpfs (needs root): ") + std::strerror(errno);
        return;
    }
    ok_ = true;
}

FullDisc::~FullDisc() {
    // Detaching comes before the removal below, and works even while a file on the disc is still
    // open.
    if (ok_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    if (ownFolder_) std::filesystem::remove_all(path_, ec);
}

void FullDisc::Fill() {
    const std::string filler = (path_ / ".filler").string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A write that comes short halves the size, from 4096 down to 1, so the remainder is tried in
    // ever smaller pieces.
    std::vector<char> block(4096, 'F');
    // Blocks first, then the last bytes one by one.
    for (size_t size = block.size(); size > 0; size /= 2)
        while (::write(fd, block.data(), size) == ssize_t(size)) {
        }
    ::close(fd);
}

void FullDisc::Free() {
    std::error_code ec;
    std::filesystem::remove(path_ / ".filler", ec);
}

bool FullDisc::Resize(const std::string& size) {
    return ok_ && ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                          ("size=" + size).c_str()) == 0;
}

bool FullDisc::ReadOnly(bool readOnly) {
    // A remount replaces the mount flags, so nosuid and nodev are repeated here or they would be
    // lost.
    return ok_ && ::mount(nullptr, path_.c_str(), nullptr,
                          MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
}

uintmax_t FullDisc::Used() const {
    struct statvfs v {};
    // With 256 blocks of 4096 bytes and 250 free, this gives 6 * 4096 = 24576; a failed query
    // gives 0.
    return ::statvfs(path_.c_str(), &v) == 0 ? uintmax_t(v.f_blocks - v.f_bfree) * v.f_frsize : 0;
}

}  // namespace varkon::testing
