#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <memory>
#include <string>

#include "browser/forms/study_browser_form.h"
#include "browser/helpers/command_line.h"
#include "browser/nodes/admin_password.h"
#include "platform/process.h"
#include "view/geometry/self_test.h"
#include "viewer/standalone_host.h"

// The version the program carries in its file, read by the version checks of the deliverables.
[[gnu::used]] static const char kFileVersion[] = "VarkonFileVersion:" VARKON_VERSION;

int main(int argc, char** argv) {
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
    // Before any window: a second start hands its command line to the first and ends.
    if (!varkon::browser::CheckSingleInstance(argc, argv)) return 0;
    varkon::browser::TStartInfo start;
    start.ExecutablePath = varkon::platform::executablePath();
    start.ProgramFolder = varkon::platform::programFolder();
    // The disc viewer is the same program started under another name (a link or a copy): the
    // name it was started by counts, not the file the link points to.
    start.LiteMode = varkon::browser::IsLiteModeName(argc > 0 ? argv[0] : start.ExecutablePath);
    // Until the browser opens studies itself, accession numbers on the command line (" -A100")
    // are looked up in the local index and shown in the viewer.
    std::string command;
    for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
    static std::unique_ptr<varkon::viewer::TStandaloneHost> viewerHost;
    if (command.find(" -") != std::string::npos && command.find(" -g ") == std::string::npos)
        start.OnMainWindowShown = [command, folder = start.ProgramFolder] {
            viewerHost = std::make_unique<varkon::viewer::TStandaloneHost>(folder);
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { viewerHost.reset(); });
            const auto uids = viewerHost->FindByAccessions(varkon::browser::AccessionItems(command));
            if (uids.empty()) std::fprintf(stderr, "varkon: no local study matches%s\n", command.c_str());
            else viewerHost->OpenLocalStudies(uids);
        };
    return varkon::browser::RunProgramMain(argc, argv, start);
}
