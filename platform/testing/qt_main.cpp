// main() for tests that need a QApplication (run with QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include "platform/write_road.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VARKON_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARKON_LEAK_CHECK 1
#endif
#endif

namespace {

#ifdef VARKON_LEAK_CHECK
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

// Taking the application down ends Qt's pool workers, and each frees its thread data (a
// QThreadData, 152 bytes allocated inside QtCore) in its last steps, after the sanitizer has
// stopped counting the thread. The leak check at exit must not overtake them: wait until no
// other thread is still running (idle workers of the program's own pools sleep), at most 5 s.
void LetEndingThreadsEnd() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (AnotherThreadRuns() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Whether a thread that Qt ends only when its global objects are destroyed, after main returns,
// is still there: the D-Bus connection's thread (started by the X11 platform's accessibility
// bridge), which frees its thread data in its last steps as the pool workers do.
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

// Registered before Qt makes its global objects, so that it runs after their destructors and
// before the leak check, which was registered before main: lets Qt's last threads end first.
void LetQtsLastThreadsEnd() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((QtsLastThreadRemains() || AnotherThreadRuns()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}
#endif

}  // namespace

namespace {

// Every case starts as a fresh program does: a case that chose a language (and with it the words
// for the system's causes) does not speak it into the next case of its process.
class FreshLanguage : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { varkon::platform::UseCauseWords({}); }
};

}  // namespace

int main(int argc, char** argv) {
#ifdef VARKON_LEAK_CHECK
    std::atexit(LetQtsLastThreadsEnd);
#endif
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    int rc = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append(new FreshLanguage);
        rc = RUN_ALL_TESTS();
        QThreadPool::globalInstance()->waitForDone();  // its workers are ended here, not at exit
    }
#ifdef VARKON_LEAK_CHECK
    LetEndingThreadsEnd();
#endif
    return rc;
}
