#include "platform/testing/desktop_display.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace varkon::testing {

namespace {

pid_t Spawn(const std::vector<std::string>& args, const std::string& home = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment, with HOME replaced when one is given.
    std::vector<std::string> own;
    std::vector<char*> env;
    if (!home.empty()) {
        own.push_back("HOME=" + home);
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("HOME=", 0) != 0) own.push_back(*e);
        for (auto& e : own) env.push_back(e.data());
        env.push_back(nullptr);
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Quiet: their chatter is no part of the test's output.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), home.empty() ? environ : env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void Stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

bool Runs(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

}  // namespace

DesktopDisplay::DesktopDisplay(int width, int height, const std::string& windowManager) {
    // The server names its free display number on the pipe it is given.
    int fds[2];
    if (::pipe(fds) != 0) {
        why_ = "no pipe";
        return;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    {
        std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                                         "-nolisten", "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&xvfb_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) xvfb_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ::close(fds[1]);
    if (xvfb_ <= 0) {
        ::close(fds[0]);
        why_ = "Xvfb does not start";
        return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until && number.find('\n') == std::string::npos) {
        if (::poll(&p, 1, 200) <= 0) continue;
        char c[16];
        const ssize_t n = ::read(fds[0], c, sizeof c);
        if (n <= 0) break;
        number.append(c, size_t(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        why_ = "Xvfb named no display";
        Stop(xvfb_);
        return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // This desktop has no session bus; without an address the D-Bus library forks to launch one,
    // and that child of a many-threaded program can hang before its exec.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus", 1);
    if (windowManager == "fluxbox") {
        // fluxbox writes its set-up into the home folder at its first start: a folder of its own,
        // gone with the desktop.
        char folder[] = "/tmp/varkon-wm-XXXXXX";
        if (::mkdtemp(folder)) home_ = folder;
        wm_ = home_.empty() ? -1 : Spawn({"fluxbox"}, home_);
    } else {
        wm_ = Spawn({windowManager, "--sm-disable"});
    }
    if (wm_ <= 0) {
        why_ = windowManager + " does not start";
        return;
    }
    // The window manager has taken the screen once it names itself on the root window.
    for (int i = 0; i < 300 && !ok_; ++i) {
        ok_ = Runs("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'");
        if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ok_) why_ = windowManager + " did not take the screen";
}

void DesktopDisplay::HoldWindowManager(bool held) {
    if (wm_ > 0) ::kill(wm_, held ? SIGSTOP : SIGCONT);
}

DesktopDisplay::~DesktopDisplay() {
    if (wm_ > 0) ::kill(wm_, SIGCONT);
    Stop(wm_);
    Stop(xvfb_);
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
}

}  // namespace varkon::testing
