/*
 * Holds the process-wide UID root behind a mutex and derives the implementation class UID from it.
 * SetUidRoot validates before it takes the lock, and UidRoot returns a copy, so callers hold no
 * reference to the guarded string.
 */
#include "platform/uid_root.h"

#include <mutex>

namespace varkon::platform {

namespace {

std::mutex& rootMutex() {
    static std::mutex m;
    return m;
}
std::string& rootSetting() {
    static std::string root = kDefaultUidRoot;
    return root;
}

}  // namespace

bool IsDottedDigits(const std::string& s) {
    if (s.empty() || s.front() == '.' || s.back() == '.') return false;
    // Starts as a dot, as if a component had just begun; two dots in a row are refused.
    char prev = '.';
    for (char c : s) {
        if (c == '.') {
            if (prev == '.') return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
        prev = c;
    }
    return true;
}

std::string UidRoot() {
    std::lock_guard lock(rootMutex());
    return rootSetting();
}

bool SetUidRoot(const std::string& root) {
    if (root.size() > kMaxUidRootLength || !IsDottedDigits(root)) return false;
    std::lock_guard lock(rootMutex());
    rootSetting() = root;
    return true;
}

std::string ImplementationClassUID() { return UidRoot() + kImplementationClassSuffix; }

}  // namespace varkon::platform
