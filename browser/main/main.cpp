#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "browser/forms/study_browser_form.h"
#include "browser/nodes/admin_password.h"
#include "platform/private_files.h"
#include "platform/process.h"
#include "platform/thread_end.h"
#include "view/geometry/self_test.h"

// The version the program carries in its file, read by the version checks of the deliverables.
[[gnu::used]] static const char kFileVersion[] = "VarkonFileVersion:" VARKON_VERSION;

int main(int argc, char** argv) {
    // Before Qt makes its global objects: in a build with the leak check, the check at exit waits
    // for Qt's last threads (its D-Bus thread ends only with those objects) to free their data.
    varkon::platform::letQtsLastThreadsEndAtExit();
    // The plane and volume arithmetic checks itself before anything else runs; a build in which
    // it is wrong does not start.
    if (const auto failure = varkon::view::GeometrySelfTest()) {
        std::fprintf(stderr, "%s\n", failure->c_str());
        return 1;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("varkon %s\n", VARKON_VERSION);
        return 0;
    }
    // The value for the AdminPassword setting: the password is read from standard input (one
    // line) so that it never stands in a command line or a shell history.
    if (argc > 1 && std::strcmp(argv[1], "--hash-password") == 0) {
        std::string password;
        std::getline(std::cin, password);
        if (!password.empty() && password.back() == '\r') password.pop_back();
        const std::string hash = varkon::browser::HashAdminPassword(password);
        if (hash.empty()) return 1;
        std::printf("%s\n", hash.c_str());
        return 0;
    }
    // Every image, index line, log and cache this program (or a program it starts) writes
    // names a patient: its owner's alone, whatever umask the desktop started it with.
    varkon::platform::keepNewFilesPrivate();
    // Before any window: a second start hands its command line to the first and ends.
    if (!varkon::browser::CheckSingleInstance(argc, argv)) return 0;
    varkon::browser::TStartInfo start;
    start.ExecutablePath = varkon::platform::executablePath();
    start.ProgramFolder = varkon::platform::programFolder();
    // The disc viewer is the same program started under another name (a link or a copy): the
    // name it was started by counts, not the file the link points to.
    start.LiteMode = varkon::browser::IsLiteModeName(argc > 0 ? argv[0] : start.ExecutablePath);
    // Accession numbers and a "-g" file on the command line are handed over by the main
    // window once it is ready (its first activation), and opened there like any later hand-over.
    return varkon::browser::RunProgramMain(argc, argv, start);
}
