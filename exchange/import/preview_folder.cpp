/*
 * Chooses, for each added picture, between a private folder in RAM and the caller's fallback
 * folder. The RAM folder is made on first need, after clearing those of ended processes, and is
 * kept until Remove or destruction. Free space and memory are measured anew on each request, so
 * one picture may go to the fallback and a later one to RAM again.
 */
#include "exchange/import/preview_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace varkon::exchange {

namespace fs = std::filesystem;

namespace {

// Folder names are this prefix, the process number, a dash and six random characters; make writes
// that form and removeLeftOvers parses it, so they must change together.
const char* const kPrefix = "varkon-import-";

// "MemTotal" and "MemAvailable" in bytes; false when they cannot be read.
bool memory(uint64_t& total, uint64_t& available) {
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    uint64_t kb = 0;
    int found = 0;
    while (found < 2 && in >> key >> kb) {
        std::getline(in, unit);
        if (key == "MemTotal:") total = kb * 1024, ++found;
        else if (key == "MemAvailable:") available = kb * 1024, ++found;
    }
    return found == 2;
}

// Folders of this kind left by processes that have ended (a crash leaves its folder, and a
// RAM file system keeps it until the machine restarts).
void removeLeftOvers(const std::string& root) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kPrefix, 0) != 0) continue;
        const std::string rest = name.substr(std::string(kPrefix).size());
        const size_t dash = rest.find('-');
        // Only digits may stand before the dash: "4711-a1B2c3" belongs to process 4711, while
        // "-a1B2c3" or "47x-a1" is left alone.
        if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) continue;
        struct stat st {};
        // lstat does not follow links, so a link with a fitting name is skipped, as is another
        // user's folder.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        // A process with that number still runs, perhaps another program that received it since;
        // the folder then stays.
        if (fs::exists("/proc/" + rest.substr(0, dash), ec)) continue;
        std::error_code rm;
        fs::remove_all(it->path(), rm);
    }
}

}  // namespace

bool IsRamFileSystem(const std::string& folder) {
    struct statfs s {};
    if (::statfs(folder.c_str(), &s) != 0) return false;
    const auto type = static_cast<unsigned long>(s.f_type);
    return type == 0x01021994UL /* tmpfs */ || type == 0x858458F6UL /* ramfs */;
}

std::vector<std::string> PreviewFolder::DefaultRoots() {
    std::vector<std::string> roots;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) roots.emplace_back(x);
    roots.emplace_back("/dev/shm");
    return roots;
}

PreviewFolder::PreviewFolder(std::vector<std::string> roots) : roots_(std::move(roots)) {}

PreviewFolder::~PreviewFolder() { Remove(); }

bool PreviewFolder::make() {
    for (const std::string& root : roots_) {
        if (!IsRamFileSystem(root) || ::access(root.c_str(), W_OK | X_OK) != 0) continue;
        removeLeftOvers(root);
        std::string pattern = root + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data())) {  // mode 0700
            folder_ = pattern + "/";
            return true;
        }
    }
    return false;
}

std::string PreviewFolder::For(uint64_t pictureBytes, const std::string& fallback) {
    if (folder_.empty()) {
        // A failed attempt is remembered, so the roots are not searched again for every picture.
        if (tried_) return fallback;
        tried_ = true;
        if (!make()) return fallback;
    }
    std::error_code ec;
    // The folder was deleted from outside: forget it and try once more from the start.
    if (!fs::is_directory(folder_, ec)) {
        folder_.clear();
        tried_ = false;
        return For(pictureBytes, fallback);
    }
    // A decoded picture can be many times its file; a preview is kept for each listed picture.
    const uint64_t need = (uint64_t{64} << 20) + 16 * pictureBytes;
    struct statvfs v {};
    uint64_t total = 0, available = 0;
    if (::statvfs(folder_.c_str(), &v) != 0 || !memory(total, available)) return fallback;
    const uint64_t size = uint64_t(v.f_blocks) * v.f_frsize, free = uint64_t(v.f_bavail) * v.f_frsize;
    // A 10 MiB picture needs 64 + 160 = 224 MiB; with 8 GiB of RAM, 2 GiB more must be available.
    if (free < need + size / 4 || available < need + total / 4) return fallback;
    return folder_;
}

void PreviewFolder::Remove() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
    tried_ = false;
}

}  // namespace varkon::exchange
