#include "pelmora/core/modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "dorrit/common/zelk_config.h"
#include "pelmora/core/install.h"
#include "platform/registry.h"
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
        // The study index is the patients' data; the query cache and the converter's folder hold
        // pictures and answers of patients.
        return rel == std::string(kServerFolder) + "Database/" || rel == "QueryResultCache/" || rel == "Converter/"
                   ? Kind::PrivateFolder
                   : Kind::Folder;
    const std::string base = fs::path(rel).filename().string();
    if (platform::sameTextAscii(base, zelk::kServerConfigName)) return Kind::Private;
    if (base.find('.') == std::string::npos || base.ends_with(".so")) return Kind::Program;
    return Kind::Text;
}

namespace {

// A file opened owner-only from its first byte gets the kind's mode once it is ours; -1 with errno
// set (the file closed) when it cannot.
int WithModeOf(int fd, Kind kind) {
    if (fd < 0 || ::fchmod(fd, ModeOf(kind)) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

int OpenForWriting(const std::string& path, Kind kind) {
    return WithModeOf(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600), kind);
}

int OpenUnnamed(const std::string& folder, Kind kind) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // A kernel that knows no such files takes the flag for a folder opened for writing.
    if (fd < 0 && errno == EISDIR) errno = EOPNOTSUPP;
    return WithModeOf(fd, kind);
}

bool GiveName(int fd, const std::string& path) {
    // The descriptor's /proc name reaches the file that has no name of its own.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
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

void MakeFolders(const std::string& folder, Kind kind, std::vector<std::string>* created) {
    std::vector<std::string> missing;
    for (fs::path p = fs::path(folder).lexically_normal(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        std::string s = p.string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        struct stat st {};
        if (::lstat(s.c_str(), &st) == 0) break;
        missing.push_back(s);
        if (p.filename().empty()) p = p.parent_path();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!MakeFolder(*it, it == missing.rend() - 1 ? kind : Kind::Folder)) return;
        if (created) created->push_back(*it);
    }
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

void CloseSettingsStore() {
    if (const std::string folder = platform::registryOwnFolder(); !folder.empty()) Close(folder, Kind::PrivateFolder);
    if (const std::string store = platform::registryFilePath(); !store.empty()) Close(store, Kind::Private);
}

void CloseInstallation(const std::string& programFolder) {
    CloseSettingsStore();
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

void CloseAtStart(const std::string& programFolder, const std::string& imageBox, const std::string& database) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    for (const std::string& folder : {imageBox, database, P + kSpoolFolder})
        if (!folder.empty()) Close(folder, Kind::PrivateFolder);
    CloseInstallation(P);
}

}  // namespace varkon::pelmora
