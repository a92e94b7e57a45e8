#include "pelmora/core/modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "dorrit/common/zelk_config.h"
#include "pelmora/core/install.h"
#include "platform/text1252.h"

namespace fs = std::filesystem;

namespace varkon::pelmora {

mode_t ModeOf(Kind kind) {
    switch (kind) {
        case Kind::Program:
        case Kind::Folder:
            return 0755;
        case Kind::Text:
            return 0644;
        case Kind::Private:
            return 0600;
        case Kind::PrivateFolder:
            return 0700;
    }
    return 0600;
}

const std::vector<std::string>& InstallationFolders() {
    static const std::vector<std::string> folders{kServerFolder, "QueryResultCache/",
                                                  std::string(kServerFolder) + "Database/", "Converter/",
                                                  kLanguageFolder};
    return folders;
}

Kind KindOf(const std::string& rel) {
    if (!rel.empty() && rel.back() == '/')
        // The study index is the patients' data.
        return rel == std::string(kServerFolder) + "Database/" ? Kind::PrivateFolder : Kind::Folder;
    const std::string base = fs::path(rel).filename().string();
    if (platform::sameTextAscii(base, zelk::kServerConfigName)) return Kind::Private;
    if (base.find('.') == std::string::npos || base.ends_with(".so")) return Kind::Program;
    return Kind::Text;
}

int OpenForWriting(const std::string& path, Kind kind) {
    // Owner-only from its first byte; the kind's mode once it is ours.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (::fchmod(fd, ModeOf(kind)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool MakeFolder(const std::string& path, Kind kind) {
    if (::mkdir(path.c_str(), 0700) != 0) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fchmod(fd, ModeOf(kind)) == 0;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    errno = error;
    return ok;
}

bool Close(const std::string& path, Kind kind) {
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    const mode_t mode = st.st_mode & 07777, closed = mode & ModeOf(kind);
    if (ok && closed != mode) {
        // fchmod refuses an O_PATH descriptor; its /proc name reaches the very file opened
        // without following a link.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ok = st.st_uid == ::geteuid() && ::chmod(self.c_str(), closed) == 0;
    }
    ::close(fd);
    return ok;
}

namespace {

// A path below P that neither climbs out of it nor passes through a link.
bool PlainlyBelow(const std::string& P, const std::string& rel) {
    const fs::path r(rel.ends_with("/") ? rel.substr(0, rel.size() - 1) : rel);
    if (r.empty() || r.is_absolute()) return false;
    fs::path at(P);
    for (const auto& part : r.parent_path()) {
        if (part == ".." || part == ".") return false;
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return r.filename() != ".." && r.filename() != ".";
}

}  // namespace

void CloseInstallation(const std::string& programFolder) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    std::vector<std::string> names{""};
    for (const std::string& f : InstallationFolders()) names.push_back(f);
    // The settings the installation made beside its files; the uninstaller leaves them.
    for (const char* setting : {"dicom.txt", "windows.txt", "windowseng.ini", "windowsger.ini"}) names.push_back(setting);
    names.push_back(kInstalledListName);
    if (const std::string config = zelk::FindInFolder(P + kServerFolder, zelk::kServerConfigName); !config.empty())
        names.push_back(config.substr(P.size()));
    if (auto lines = zelk::ReadTextLines(P + kInstalledListName); lines && !lines->empty() && (*lines)[0] == kInstalledListMark)
        for (const std::string& line : *lines)
            if (!line.empty() && line[0] != '#') names.push_back(line);
    for (const std::string& rel : names) {
        if (rel.empty()) {
            Close(P, Kind::Folder);
        } else if (PlainlyBelow(P, rel)) {
            // A folder's name without its "/": a link there is not followed.
            std::string path = P + rel;
            if (path.back() == '/') path.pop_back();
            Close(path, KindOf(rel));
        }
    }
}

}  // namespace varkon::pelmora
