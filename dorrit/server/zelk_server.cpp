// ZelkServer: the store server. Takes the command line the workstation and the service
// launcher give (extra options, transfer-syntax option, -dw, -od folder, -aet title, port) and
// runs DCMTK's storescp with it, less -dw, writing into the image box and calling the
// registration program ZelkRegister (beside this program) for every received file. Stays the
// parent of storescp, so that the server is seen running under this program's name; passes
// SIGTERM, SIGINT and SIGHUP on and ends with storescp.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dorrit/common/launch_plan.h"
#include "dorrit/common/zelk_config.h"

namespace {

volatile sig_atomic_t gChild = 0;

void Forward(int sig) {
    if (gChild > 0) ::kill(pid_t(gChild), sig);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("ZelkServer %s\n", VARKON_VERSION);
        return 0;
    }
    std::string error;
    const std::string reg = varkon::zelk::ExecutableFolder() + varkon::zelk::kRegisterProgramName;
    auto plan = varkon::zelk::PlanStoreServer(args, reg, &error);
    if (!plan) {
        std::fprintf(stderr, "ZelkServer: %s\n", error.c_str());
        return 2;
    }
    for (const auto& d : plan->Dropped) std::fprintf(stderr, "ZelkServer: option left out: %s\n", d.c_str());

    struct sigaction sa {};
    sa.sa_handler = Forward;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("ZelkServer: fork");
        return 1;
    }
    if (pid == 0) {
        // storescp ends with this program, even when it is killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) _exit(1);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) signal(s, SIG_DFL);
        if (::chdir(plan->ImageBox.c_str()) != 0) {
            std::perror("ZelkServer: image box");
            _exit(1);
        }
        std::vector<char*> cargv;
        for (auto& a : plan->Argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execvp(cargv[0], cargv.data());
        std::fprintf(stderr, "ZelkServer: cannot start %s: %s\n", cargv[0], std::strerror(errno));
        _exit(127);
    }
    gChild = pid;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
