/*
 * Appends text lines and hex dumps of network traffic to one process-wide log file, and passes
 * text lines on to a log window where the platform's messaging is available. SetLog must supply a
 * file name first; until then both writers do nothing. The file is opened and closed for each
 * write, so a new name takes effect at the next one. The level is only stored and handed out; the
 * writers do not test it.
 */
#include "zondra/files/netlog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#if __has_include("platform/ipc.h")
#include "platform/ipc.h"
#define ZONDRA_HAVE_IPC 1
#endif

namespace varkon::zondra {

namespace {

struct LogState {
    std::mutex settings;      // guards the file name against a SetLog on another thread
    std::string fileName;
    std::atomic<int> level{0};
    // Taken before the other two locks. Traffic records do not take it, so they need not wait
    // while a line is being forwarded.
    std::mutex busy;          // one writer at a time writes and forwards
    std::mutex fileWrite;     // keeps a traffic record and a line from interleaving in the file
};

LogState& state() {
    static LogState s;
    return s;
}

bool appendToFile(const std::string& name, const std::string& bytes) {
    if (name.empty()) return false;
    std::lock_guard<std::mutex> g(state().fileWrite);
    FILE* f = std::fopen(name.c_str(), "ab");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may only reach the file then.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

void forward(const std::string& text) {
#ifdef ZONDRA_HAVE_IPC
    namespace ipc = varkon::platform::ipc;
    ipc::Message m;
    m.msg = ipc::WM_COPYDATA;
    m.wParam = 0;
    m.code = COPYDATA_LOGLINE;
    m.data = text;
    m.data.push_back('\0');  // the receiver takes the data as a zero-terminated text
    try {
        (void)ipc::sendMessage(kLogWindowClass, m, std::chrono::milliseconds(kLogForwardTimeoutMs));
    } catch (...) {
        // Nobody listening, or the window not answering, leaves the line in the file only.
    }
#else
    (void)text;
#endif
}

}  // namespace

void SetLog(const std::string& fileName, int level) {
    LogState& s = state();
    s.level.store(level);
    if (!fileName.empty()) {
        std::lock_guard<std::mutex> g(s.settings);
        s.fileName = fileName;
    }
}

int LogLevel() { return state().level.load(); }

std::string LogFileName() {
    std::lock_guard<std::mutex> g(state().settings);
    return state().fileName;
}

std::string LogTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

void WriteLogLine(const std::string& text) {
    try {
        std::lock_guard<std::mutex> busy(state().busy);
        std::string line = LogTimeText() + ", " + text + "\r\n";
        // A line that could not be written to the file is not forwarded either.
        if (!appendToFile(LogFileName(), line)) return;
        forward(text);
    } catch (...) {
        // Logging never takes the caller down.
    }
}

std::string TrafficRecord(const uint8_t* data, size_t count, bool sent) {
    std::string out;
    char head[32];
    std::snprintf(head, sizeof head, sent ? "%6d >> " : "%6d << ", int(count));
    out += head;
    // Both rows stop at 256 bytes, but the head gives the full count: 300 bytes show "300", 256
    // values and the marker.
    size_t shown = count > 256 ? 256 : count;
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < shown; ++i) {
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
        out += ' ';
    }
    if (count > 256) out += " [MORE DATA...]";
    out += "\r\n";
    for (size_t i = 0; i < shown; ++i) {
        uint8_t b = data[i];
        // Only codes 32 to 122 appear as characters, so 0x41 gives "A", while 0x00 and "{" (123)
        // give a dot.
        out += (b < 32 || b > 122) ? '.' : char(b);
    }
    if (count > 256) out += " [MORE DATA...]";
    out += "\r\n\r\n";
    return out;
}

void WriteTrafficRecord(const uint8_t* data, size_t count, bool sent) {
    try {
        std::string name = LogFileName();
        if (name.empty()) return;
        appendToFile(name, TrafficRecord(data, count, sent));
    } catch (...) {
    }
}

}  // namespace varkon::zondra
