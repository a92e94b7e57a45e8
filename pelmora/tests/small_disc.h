#pragma once
// A small file system of the test's own (root only): a tmpfs that the test mounts, resizes and
// unmounts, to fill a disc while the installer writes.
#include <sys/statvfs.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/process.h"

namespace varkon::pelmora::tests {

struct SmallDisc {
    std::filesystem::path at;
    bool mounted = false;
    SmallDisc(const std::filesystem::path& folder, const std::string& options) : at(folder) {
        std::filesystem::create_directories(at);
        mounted = platform::runProcess({"mount", "-t", "tmpfs", "-o", options, "tmpfs", at.string()},
                                       std::chrono::seconds(20)).exitCode == 0;
    }
    // `size` as mount takes it ("8m") or in bytes.
    bool Resize(const std::string& size) {
        return platform::runProcess({"mount", "-o", "remount,size=" + size, at.string()}, std::chrono::seconds(20))
                   .exitCode == 0;
    }
    uintmax_t Used() const {
        struct statvfs v {};
        return ::statvfs(at.c_str(), &v) == 0 ? uintmax_t(v.f_blocks - v.f_bfree) * v.f_frsize : 0;
    }
    ~SmallDisc() {
        if (mounted) platform::runProcess({"umount", at.string()}, std::chrono::seconds(20));
    }
};

}  // namespace varkon::pelmora::tests
