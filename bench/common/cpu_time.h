#pragma once
// CPU time of processes and threads from /proc, for benchmarks whose wall times swing with the
// machine's load: the processor time each side spent on the same work changes much less.
// Header only.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <sstream>
#include <string>

namespace bench {

// User plus system seconds of a /proc stat file; with `reaped`, also those of the children the
// process has waited for (an association process a forking server ended and reaped).
inline double cpuSecondsOfStat(const std::string& statFile, bool reaped) {
    std::ifstream in(statFile);
    std::string line;
    if (!std::getline(in, line)) return 0;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields after the name: state is field 3; utime, stime, cutime, cstime are 14-17.
    for (int i = 3; i <= 17 && rest >> field; ++i)
        if (i == 14 || i == 15 || (reaped && (i == 16 || i == 17))) ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// A whole process (every thread), with its reaped children.
inline double processCpuSeconds(int pid, bool reaped = true) {
    return cpuSecondsOfStat("/proc/" + std::to_string(pid) + "/stat", reaped);
}

// A process with every descendant still there (running, or ended and not yet reaped) and
// everything they reaped: the whole of a server that forks per association, read before it is
// stopped.
inline double processTreeCpuSeconds(int pid) {
    std::multimap<int, int> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(it->path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        int ppid = 0;
        if (rest >> state >> ppid) children.emplace(ppid, std::stoi(name));
    }
    double total = 0;
    std::vector<int> todo{pid};
    while (!todo.empty()) {
        const int p = todo.back();
        todo.pop_back();
        total += processCpuSeconds(p, true);
        for (auto [it, end] = children.equal_range(p); it != end; ++it) todo.push_back(it->second);
    }
    return total;
}

// The thread of this process with the given name (its comm), 0 when there is none.
inline double threadCpuSeconds(const std::string& name) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string n;
        if (std::getline(comm, n) && n == name) return cpuSecondsOfStat((it->path() / "stat").string(), false);
    }
    return 0;
}

}  // namespace bench
