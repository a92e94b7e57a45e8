// holvane: the service launcher of the store server (see holvane/holvane.h).
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "dorrit/common/zelk_config.h"
#include "holvane/holvane.h"
#include "platform/process.h"

namespace {

// One key of the console: without line editing or echo when standard input is a terminal.
void WaitForKey() {
    termios old {};
    // Reading the settings must succeed too, because the saved copy is what goes back to the
    // terminal at the end.
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios raw = old;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        // With VMIN 1 and VTIME 0 the read blocks until one byte arrives, with no time limit.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    char ch;
    // Retried only when a signal interrupts the read. End of input gives 0 and ends the loop, so a
    // closed standard input does not hang.
    while (::read(STDIN_FILENO, &ch, 1) < 0 && errno == EINTR) {
    }
    if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
            std::printf("holvane %s\n", VARKON_VERSION);
            return 0;
        }
        using namespace varkon;
        holvane::Setup setup;
        setup.ExePath = zelk::ExecutablePath();
        setup.UnitFolder = holvane::UnitFolderSetting();
        setup.SystemUnitFolders = holvane::SystemUnitFoldersSetting();
        setup.StartedBySystemd = holvane::StartedBySystemd();
        setup.Start = [](const std::string& program, const std::vector<std::string>& args) {
            std::vector<std::string> argv{program};
            argv.insert(argv.end(), args.begin(), args.end());
            // The list starts with the program itself, as an argv does; a positive result counts
            // as started.
            return platform::spawnDetached(argv) > 0;
        };
        // Colours depend on standard output being a terminal, so redirected text carries no escape
        // sequences.
        holvane::Console console{std::cout, ::isatty(STDOUT_FILENO) != 0, WaitForKey};
        return holvane::ProcessCommandLine(std::vector<std::string>(argv + 1, argv + argc), setup, console);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "holvane: %s\n", e.what());
        return 1;
    }
}
