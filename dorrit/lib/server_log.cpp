/*
 * Builds the time stamp of the server log, appends stamped lines to the log file and sends short
 * notices over the inter-process channel. AppendServerLog takes its stamp from LogStampNow, which
 * hands the local time to LogStamp. Each append opens and closes the file itself, so nothing is
 * kept between calls.
 */
#include "dorrit/lib/server_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "index/dates.h"
#include "platform/ipc.h"

namespace varkon::dorrit {

std::string LogStamp(const std::tm& t, int milliseconds) {
    std::string s;
    core::FormatShortDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, s);
    // The milliseconds are never printed and only decide this case: 00:00:00.000 gives the bare
    // date, while 00:00:00.250 gives the date and " 00:00:00".
    if (t.tm_hour == 0 && t.tm_min == 0 && t.tm_sec == 0 && milliseconds == 0) return s;
    char buf[16];
    std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return s + buf;
}

std::string LogStampNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t tt = std::chrono::system_clock::to_time_t(now);
    int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return LogStamp(tm, ms);
}

bool AppendServerLog(const std::string& folder, const std::string& text) {
    const std::string path = folder + kServerLogName;
    const std::string line = LogStampNow() + text + "\r\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // O_APPEND puts the whole line at the end in one step, so concurrent hosts never mix lines.
    size_t done = 0;
    bool ok = true;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    ::close(fd);
    return ok;
}

bool SendImageNotice(const std::string& text) {
    platform::ipc::Message m;
    m.msg = WM_IMAGENOTICE;
    // Cut before the length is taken, so wParam is the number of bytes sent: a 300-byte text gives
    // 255.
    m.data = text.substr(0, 255);
    m.wParam = m.data.size();
    return platform::ipc::sendMessage(kNoticeClassName, m, std::chrono::milliseconds(200)).has_value();
}

}  // namespace varkon::dorrit
