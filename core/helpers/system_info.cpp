/*
 * Answers questions about the machine and about program files: the system's name, a version
 * embedded in a file, the processor and registry strings. The functions share no state, and
 * missing data comes back as an empty text or false, except for the processor, which falls back to
 * a random number.
 */
#include "core/helpers/system_info.h"
#include "platform/registry.h"

#include <cstdio>
#include <fstream>
#include <random>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace varkon::core {
namespace {

std::string unquote(std::string v) {
    // Strips one pair of equal quotes. A lone quote or an unmatched pair stays as it is.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

bool GetWindowsVersionName(std::string& name) {
    std::ifstream in("/etc/os-release");
    std::string line, pretty, plain, version;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = unquote(line.substr(eq + 1));
        if (key == "PRETTY_NAME") pretty = value;
        else if (key == "NAME") plain = value;
        else if (key == "VERSION") version = value;
    }
    name = !pretty.empty() ? pretty : plain + (version.empty() ? "" : " " + version);
    return !name.empty();
}

std::string GetFileVersionText(const std::string& fileName, const std::string& format) {
    const bool three = format == "%d.%d.%d", four = format == "%d.%d.%d.%d";
    if (!three && !four) return {};
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return {};
    static const std::string marker = "VarkonFileVersion:";
    // Read in blocks, keeping the end of the previous block so that a marker across two
    // blocks is found.
    std::string window, chunk(1 << 16, '\0');
    size_t at = std::string::npos;
    while (in && at == std::string::npos) {
        // The marker has 18 characters, so 82 bytes stay in the window. A marker cut by a block's
        // end needs at most 17 of them.
        if (window.size() > marker.size() + 64) window.erase(0, window.size() - marker.size() - 64);
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        window.append(chunk.data(), static_cast<size_t>(in.gcount()));
        at = window.find(marker);
    }
    if (at == std::string::npos) return {};
    // The numbers may run into the next block.
    in.read(chunk.data(), 64);
    // At the end of the file this read yields a count of 0 and appends nothing.
    window.append(chunk.data(), static_cast<size_t>(in.gcount()));
    int v[4] = {0, 0, 0, 0};
    size_t p = at + marker.size();
    auto digit = [&](size_t i) { return i < window.size() && window[i] >= '0' && window[i] <= '9'; };
    // Numbers that are absent stay 0, so "2.1" formatted with three places gives "2.1.0".
    for (int k = 0; k < 4 && digit(p); ++k) {
        // Reading stops once the number reaches 100000, so it has at most six digits and cannot
        // overflow. A seventh digit is no dot and ends the whole scan.
        long n = 0;
        while (digit(p) && n < 100000) n = n * 10 + (window[p++] - '0');
        v[k] = static_cast<int>(n);
        if (p < window.size() && window[p] == '.') ++p;
        else break;
    }
    char buf[64];
    if (three) std::snprintf(buf, sizeof buf, "%d.%d.%d", v[0], v[1], v[2]);
    else std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    return buf;
}

std::string GetProcessorSignature() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X", a);
        return buf;
    }
#endif
    std::random_device rd;
    // Drawn anew on each call, so a caller that needs the same text twice must keep it.
    return std::to_string(rd() % 9999);
}

void ReadLocalMachineString(const std::string& key, const std::string& valueName, std::string& text) {
    // Clearing on failure keeps the caller's earlier text from passing as the value read.
    if (!platform::readLocalMachineString(key, valueName, text)) text.clear();
}

}  // namespace varkon::core
