// Start-up of the workstation under X against a bare Qt program that shows one main window.
// The workstation's time is process start to splash shown, plus splash closed to the command
// line's timer armed (the splash's fixed three seconds are left out); the bare program's is
// process start to its window shown. Both write monotonic time marks into a file; rounds
// alternate, the medians are compared.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void Mark(const char* file, const char* event) {
    std::ofstream(file, std::ios::app) << event << " " << NowNs() << "\n";
}

std::map<std::string, int64_t> ReadMarks(const std::string& file) {
    std::map<std::string, int64_t> m;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t sp = line.rfind(' ');
        if (sp != std::string::npos) m[line.substr(0, sp)] = std::atoll(line.c_str() + sp + 1);
    }
    return m;
}

// Runs a program until its marks hold `last`, then ends it; the marks and the start time.
std::map<std::string, int64_t> Measure(const std::vector<std::string>& argv, const std::string& marks,
                                       const std::string& last, const std::vector<std::string>& env, int64_t& t0) {
    fs::remove(marks);
    t0 = NowNs();
    const int pid = varkon::platform::spawnDetached(argv, {}, env);
    if (pid <= 0) return {};
    std::map<std::string, int64_t> m;
    for (int i = 0; i < 3000 && !m.count(last); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m = ReadMarks(marks);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return m;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--bare") == 0) {
        QApplication app(argc, argv);
        QMainWindow w;
        w.resize(1024, 740);
        w.show();
        const std::string marks = argv[2];
        QTimer::singleShot(0, [&] { Mark(marks.c_str(), "shown"); });
        return app.exec();
    }
    if (!std::getenv("DISPLAY")) {
        // The measurement needs an X server: run again under a virtual one.
        std::vector<std::string> args{"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", argv[0]};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        const auto r = varkon::platform::runProcess(args, std::chrono::minutes(20));
        std::fputs(r.out.c_str(), stdout);
        std::fputs(r.err.c_str(), stderr);
        return r.exitCode;
    }
    int rounds = 7;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(5, std::atoi(argv[i + 1]));

    // A set-up program folder: the workstation, its language files, the server configuration and
    // custom.ini (no first run), and no server program (nothing is left running).
    const fs::path dir = fs::temp_directory_path() / ("bench-startup-" + std::to_string(::getpid()));
    fs::create_directories(dir / "Varkon-Server");
    fs::copy_file(fs::path(VARKON_DIST) / "varkon", dir / "varkon");
    fs::copy(fs::path(VARKON_DIST) / "Lang", dir / "Lang", fs::copy_options::recursive);
    std::ofstream(dir / "Varkon-Server/ZelkServer.txt", std::ios::binary)
        << "#Server Settings\r\n\r\n-aet = BENCH\r\nPort = 1\r\n-od = " << (dir / "Imagebox").string()
        << "/\r\n+x=    # unkomprimiert\r\n";
    fs::copy_file(dir / "Lang/EN.ini", dir / "custom.ini");
    const std::string marks = (dir / "marks.txt").string();
    // A runtime folder of its own, so that a workstation running for this user takes no start over.
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    const std::vector<std::string> env{"VARKON_STARTUP_MARKS=" + marks, "VARKON_IPC_DIR=" + (dir / "ipc").string(),
                                       "XDG_RUNTIME_DIR=" + (dir / "run").string()};

    std::vector<double> ours, bare;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            const bool oursFirst = r % 2 == 0;
            const bool runOurs = (side == 0) == oursFirst;
            int64_t t0 = 0;
            if (runOurs) {
                auto m = Measure({(dir / "varkon").string()}, marks, "ParamTimer armed", env, t0);
                if (!m.count("ParamTimer armed") || !m.count("splash shown") || !m.count("splash closed")) {
                    std::fprintf(stderr, "the workstation did not reach its command-line timer\n");
                    return 1;
                }
                ours.push_back(((m["splash shown"] - t0) + (m["ParamTimer armed"] - m["splash closed"])) / 1e6);
            } else {
                auto m = Measure({argv[0], "--bare", marks}, marks, "shown", {}, t0);
                if (!m.count("shown")) {
                    std::fprintf(stderr, "the bare program did not show its window\n");
                    return 1;
                }
                bare.push_back((m["shown"] - t0) / 1e6);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    const auto range = [](const std::vector<double>& v) {
        return std::to_string(int(*std::min_element(v.begin(), v.end()))) + ".." +
               std::to_string(int(*std::max_element(v.begin(), v.end())));
    };
    std::printf("start-up to splash + splash to ParamTimer armed: workstation median %.1f ms (%s), bare Qt main "
                "window %.1f ms (%s), ratio %.2f over %d rounds\n",
                Median(ours), range(ours).c_str(), Median(bare), range(bare).c_str(), Median(ours) / Median(bare),
                rounds);
    return 0;
}
