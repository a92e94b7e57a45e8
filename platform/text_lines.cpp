#include "platform/text_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace varkon::platform {

std::vector<std::string> splitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(cur));
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) lines.push_back(std::move(cur));
    return lines;
}

bool readFileBytes(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    bytes = std::move(ss).str();
    return true;
}

bool readTextLines(const std::string& path, std::vector<std::string>& lines) {
    std::string text;
    if (!readFileBytes(path, text)) return false;
    lines = splitTextLines(text);
    return true;
}

bool writeTextLines(const std::string& path, const std::vector<std::string>& lines, std::string_view lineEnd) {
    std::string text;
    for (const auto& l : lines) {
        text += l;
        text += lineEnd;
    }
    return replaceFile(path, text);
}

bool replaceFile(const std::string& path, std::string_view bytes, int mode, std::string* why) {
    int error = 0;
    auto failed = [&](int e) {
        error = e;
        return false;
    };
    if (path.empty()) return false;
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode >= 0 ? 0600 : 0666);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    bool ok = true;
    struct stat was {};
    if (mode >= 0) ok = ::fchmod(fd, mode_t(mode)) == 0 || failed(errno);
    else if (::stat(path.c_str(), &was) == 0) ok = ::fchmod(fd, was.st_mode & 07777) == 0 || failed(errno);
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = failed(n < 0 ? errno : ENOSPC);
        else done += size_t(n);
    }
    // On the disc before it replaces the old file: a crash right after the rename must not leave
    // an empty file where the old one was.
    if (ok && ::fsync(fd) != 0) ok = failed(errno);
    if (::close(fd) != 0 && ok) ok = failed(errno);
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = failed(errno);
    if (!ok) {
        ::unlink(tmp.c_str());
        if (why) *why = std::strerror(error ? error : EIO);
        return false;
    }
    return true;
}

}  // namespace varkon::platform
