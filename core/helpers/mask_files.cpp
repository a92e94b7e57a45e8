/*
 * Copies or deletes the entries of one folder whose names fit a shell mask, without descending
 * into subfolders or reporting failures.
 */
#include "core/helpers/mask_files.h"
#include "platform/write_road.h"

#include <fnmatch.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace varkon::browser {

namespace {
bool Matches(const std::string& mask, const std::string& name) {
    // "*.*" also takes in names without a dot or beginning with one. A plain "*" goes through
    // FNM_PERIOD and leaves out ".x".
    if (mask == "*.*") return true;
    return ::fnmatch(mask.c_str(), name.c_str(), FNM_PERIOD) == 0;
}
}  // namespace

void CopyMatchingFiles(const std::string& sourceDir, const std::string& mask, const std::string& targetDir) {
    std::error_code ec;
    for (fs::directory_iterator it(sourceDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        // This test follows links, so a link to a folder is not copied; the deletion below does
        // remove such a link.
        if (it->is_directory(e2)) continue;
        const std::string name = it->path().filename().string();
        if (!Matches(mask, name)) continue;
        platform::CopyWhole(it->path().string(), (fs::path(targetDir) / name).string());
    }
}

void DeleteMatchingFiles(const std::string& dir, const std::string& mask) {
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_directory(e2) && !it->is_symlink(e2)) continue;
        if (Matches(mask, it->path().filename().string())) doomed.push_back(it->path());
    }
    // Deleting waits until the listing has ended, so that it cannot disturb the iterator.
    for (const auto& p : doomed) fs::remove(p, ec);
}

}  // namespace varkon::browser
