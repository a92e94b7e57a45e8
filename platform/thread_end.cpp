#include "platform/thread_end.h"

#if defined(__SANITIZE_ADDRESS__)
#define VARKON_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARKON_LEAK_CHECK 1
#endif
#endif

#ifdef VARKON_LEAK_CHECK
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>
#endif

namespace varkon::platform {

#ifdef VARKON_LEAK_CHECK
namespace {

// True while a thread of this process other than the calling one runs or waits for a processor.
bool AnotherThreadRuns() {
    const std::string self = std::to_string(gettid());
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (e.path().filename() == self) continue;
        std::ifstream f(e.path() / "stat");
        std::string stat;
        std::getline(f, stat);
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'R' || stat[close + 2] == 'D'))
            return true;
    }
    return false;
}

// Whether Qt's D-Bus connection thread is still there.
bool QtsLastThreadRemains() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream f(e.path() / "comm");
        std::string name;
        std::getline(f, name);
        if (name == "QDBusConnection") return true;
    }
    return false;
}

template <class Pred>
void WaitWhile(Pred busy) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (busy() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Runs after the destructors of the global objects made after its registration (Qt's) and
// before the leak check, which was registered before main.
void LetQtsLastThreadsEnd() {
    WaitWhile([] { return QtsLastThreadRemains() || AnotherThreadRuns(); });
}

}  // namespace

void letEndingThreadsEnd() { WaitWhile(AnotherThreadRuns); }

void letQtsLastThreadsEndAtExit() {
    static const bool registered = std::atexit(LetQtsLastThreadsEnd) == 0;
    (void)registered;
}
#else
void letEndingThreadsEnd() {}
void letQtsLastThreadsEndAtExit() {}
#endif

}  // namespace varkon::platform
