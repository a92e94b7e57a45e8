#include "pelmora/core/install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <nettle/sha2.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "dorrit/common/zelk_config.h"
#include "holvane/holvane.h"
#include "pelmora/core/modes.h"
#include "platform/ini.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text1252.h"
#include "platform/write_road.h"

namespace fs = std::filesystem;

namespace varkon::pelmora {

namespace {

// The suffix of a file being written beside its target.
constexpr const char* kNewSuffix = ".pelmora-new";
// A file in P that keeps room on its disc for the list of installed files while the new files
// take their names (the list grows with them), and its size.
constexpr const char* kListRoomName = ".pelmora-room";
constexpr size_t kListRoom = size_t(64) << 10;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeFolder() {
    std::string h = Env("HOME");
    return h.empty() ? std::string("/") : zelk::WithTrailingSlash(h);
}

// The name without a trailing ".exe" (any case).
std::string_view WithoutExe(std::string_view name) {
    if (name.size() > 4 && platform::sameTextAscii(name.substr(name.size() - 4), ".exe"))
        name.remove_suffix(4);
    return name;
}

bool IsRegularFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Writes all of `text` to an open file; false with errno set.
bool WriteAllTo(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Syncs an open file when the writing went well (a full disc may show only when the data reaches
// it). `written` says whether the writing went well, with errno set when not; false with the error
// number in `error`.
bool Synced(int fd, bool written, int& error) {
    error = written ? 0 : errno;
    if (written && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
    return error == 0;
}

// Ends the writing of an open file: synced when the writing went well, then closed (see Synced).
bool EndWriting(int fd, bool written, int& error) {
    bool ok = Synced(fd, written, error);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    return ok;
}

// Writes `text` to `path` (replacing it) with the mode of its kind; false with the system's text
// for the error in `why`.
bool WriteFileBytes(const std::string& path, const std::string& text, Kind kind, std::string& why) {
    const int fd = OpenForWriting(path, kind);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    int error = 0;
    const bool ok = EndWriting(fd, WriteAllTo(fd, text.data(), text.size()), error);
    if (!ok) {
        why = std::strerror(error);
        errno = error;
    }
    return ok;
}

// Writes `text` with the mode of its kind to a new file beside `path` that is then renamed over
// it, so a running program can be replaced and a failed write never leaves half a file.
// Renames the new file `temp` over `path`; when it cannot, the new file goes and `why` says why.
bool TakePlace(const std::string& temp, const std::string& path, std::string& why) {
    if (::rename(temp.c_str(), path.c_str()) == 0) return true;
    why = std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
}

bool WriteOver(const std::string& path, const std::string& text, Kind kind, std::string& why) {
    const std::string temp = path + kNewSuffix;
    ::unlink(temp.c_str());
    if (!WriteFileBytes(temp, text, kind, why)) {
        ::unlink(temp.c_str());
        return false;
    }
    return TakePlace(temp, path, why);
}

// Copies all that is left of `in` to `out`, in the kernel where it can (no copy of the programs
// passes through this process's memory), else through a buffer; false with errno set.
bool CopyRest(int in, int out) {
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno == EINTR) continue;
        // Another file system, an older kernel or a file system that refuses: copy by hand from
        // where the kernel stopped (both offsets have moved together).
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
        return false;
    }
    std::vector<char> buffer(size_t(1) << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAllTo(out, buffer.data(), size_t(n))) return false;
    }
}

// Copies the file `source` into the open file `out`, synced; false with the system's text for the
// error in `why` and errno set.
bool CopyInto(const std::string& source, int out, std::string& why) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not found";
        errno = ENOENT;
        return false;
    }
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        why = std::strerror(errno);
        return false;
    }
    int error = 0;
    const bool ok = Synced(out, CopyRest(in, out), error);
    ::close(in);
    if (!ok) {
        why = std::strerror(error);
        errno = error;
    }
    return ok;
}

// Copies source to `temp`, a new file beside its target. The copy gets the mode of its kind, never
// the source's. `why` names the error as the system does (e.g. "No space left on device"); nothing
// is left at `temp` then.
bool CopyBeside(const std::string& source, const std::string& temp, Kind kind, std::string& why) {
    if (!IsRegularFile(source)) {
        why = "not found";
        return false;
    }
    ::unlink(temp.c_str());
    const int out = OpenForWriting(temp, kind);
    if (out < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = CopyInto(source, out, why);
    int error = errno;
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
        why = std::strerror(error);
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = error;
    }
    return ok;
}

// The new files of an installation, each written before any of them takes its target's place
// (see Install). Each is a file without a name where the file system has such files: a run ended
// half way (killed, or the machine went down) then leaves none of them behind, and an earlier
// release's uninstaller, which knows only its own names, has nothing to leave either. Elsewhere
// each is written beside its target under the target's name with kNewSuffix.
class NewFiles {
public:
    NewFiles() = default;
    NewFiles(const NewFiles&) = delete;
    NewFiles& operator=(const NewFiles&) = delete;
    ~NewFiles() { DropAll(); }

    bool Has(const std::string& target) const { return files_.count(target) > 0; }

    // Writes a copy of `source` for `target`; false with the system's text for the error in `why`
    // and errno set, nothing kept then.
    bool Write(const std::string& source, const std::string& target, Kind kind, std::string& why) {
        Drop(target);
        const int fd = OpenUnnamed(fs::path(target).parent_path().string(), kind);
        if (fd < 0 && errno != EOPNOTSUPP) {
            why = std::strerror(errno);
            return false;
        }
        if (fd < 0) {
            if (!CopyBeside(source, target + kNewSuffix, kind, why)) return false;
        } else if (!CopyInto(source, fd, why)) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        files_[target] = fd;
        return true;
    }

    // The new file takes the place of `target`; false with the system's text for the error in
    // `why`. The new file is gone either way.
    bool Place(const std::string& target, std::string& why) {
        const auto it = files_.find(target);
        if (it == files_.end()) {
            why = "not written";
            return false;
        }
        const int fd = it->second;
        files_.erase(it);
        const std::string temp = target + kNewSuffix;
        if (fd < 0) return TakePlace(temp, target, why);
        // A free name is taken at once; another file's place through a name beside it.
        struct stat st {};
        const bool free = ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
        if (!free) ::unlink(temp.c_str());
        bool ok = GiveName(fd, free ? target : temp);
        if (!ok) why = std::strerror(errno);
        ::close(fd);
        return ok && (free || TakePlace(temp, target, why));
    }

    // The new file for `target` is not wanted after all.
    void Drop(const std::string& target) {
        const auto it = files_.find(target);
        if (it == files_.end()) return;
        if (it->second >= 0) ::close(it->second);
        else ::unlink((target + kNewSuffix).c_str());
        files_.erase(it);
    }

    void DropAll() {
        while (!files_.empty()) Drop(files_.begin()->first);
    }

private:
    std::map<std::string, int> files_;  // target -> the open file without a name, or -1: written beside
};

// Makes sure the disc of `folder` has `size` bytes more room: written to a file without a name
// where the file system has those, else beside and removed. False with the system's text for the
// error in `why` and errno set.
bool HasRoom(const std::string& folder, const std::string& besideName, size_t size, std::string& why) {
    const std::string zeros(size, '\0');
    const int fd = OpenUnnamed(folder, Kind::Private);
    if (fd < 0 && errno != EOPNOTSUPP) {
        why = std::strerror(errno);
        return false;
    }
    if (fd < 0) {
        const std::string path = zelk::WithTrailingSlash(folder) + besideName;
        const bool ok = WriteFileBytes(path, zeros, Kind::Private, why);
        const int error = errno;
        ::unlink(path.c_str());
        errno = error;
        return ok;
    }
    int error = 0;
    if (EndWriting(fd, WriteAllTo(fd, zeros.data(), zeros.size()), error)) return true;
    why = std::strerror(error);
    errno = error;
    return false;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data;
    // Files of /proc say no size: those are read by the stream; the others at once at their size.
    struct stat st {};
    if (in && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data.resize(size_t(st.st_size));
        in.read(data.data(), std::streamsize(data.size()));
        data.resize(size_t(in.gcount()));
        if (in.gcount() < std::streamsize(st.st_size)) return data;
        in.clear();
    }
    std::ostringstream rest;
    rest << in.rdbuf();
    return data + rest.str();
}

// Whether the files at a and b hold the same bytes, compared block by block: the programs are too
// large to hold two whole copies for one comparison. A file that cannot be read is never the same.
bool SameBytes(const std::string& a, const std::string& b) {
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } fa{::open(a.c_str(), O_RDONLY | O_CLOEXEC)}, fb{::open(b.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fa.fd < 0 || fb.fd < 0) return false;
    // Fills `to` from fd as far as the file goes; the count, or -1 on an error.
    const auto fill = [](int fd, char* to, size_t size) -> ssize_t {
        size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, to + got, size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            got += size_t(n);
        }
        return ssize_t(got);
    };
    // One pair of blocks for every comparison of this thread: an installation compares every
    // file of the folder with the setup folder's, and fresh blocks each time cost more than the
    // comparing.
    constexpr size_t kBlock = size_t(1) << 18;
    thread_local std::vector<char> ba(kBlock), bb(kBlock);
    for (;;) {
        const ssize_t na = fill(fa.fd, ba.data(), kBlock), nb = fill(fb.fd, bb.data(), kBlock);
        if (na < 0 || nb < 0 || na != nb || std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return false;
        if (size_t(na) < kBlock) return true;
    }
}

// Something (a file, a link, a folder) stands at the path.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether the regular file at `path` begins with `prefix`.
bool BeginsWith(const std::string& path, std::string_view prefix) {
    if (!IsRegularFile(path)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string head(prefix.size(), '\0');
    const ssize_t n = ::read(fd, head.data(), head.size());
    ::close(fd);
    return n == ssize_t(prefix.size()) && head == prefix;
}

// Whether the file holds one of `marks`, read in blocks (a mark across two blocks is found).
bool HoldsAny(const std::string& path, const std::vector<std::string>& marks) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t longest = 1;
    for (const std::string& m : marks) longest = std::max(longest, m.size());
    std::string window;
    std::vector<char> block(size_t(1) << 18);
    bool found = false;
    while (!found) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (window.size() >= longest) window.erase(0, window.size() - (longest - 1));
        window.append(block.data(), size_t(n));
        for (const std::string& m : marks)
            found = found || ::memmem(window.data(), window.size(), m.data(), m.size()) != nullptr;
    }
    ::close(fd);
    return found;
}

// An exclusive hold on the program folder while an installer works in it, so that two
// installers never work on one installation at once. Nothing is written for it.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // A folder that does not exist yet cannot be held, nor be worked on by another installer.
    bool busy() const { return fd_ >= 0 && !held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

std::string BusyMessage(const std::string& programFolder) {
    return "Another installer or uninstaller is working on " + programFolder +
           " right now. Please wait until it has finished, then start this one again.";
}

enum class Source { Required, Optional, Tool };

struct CopyRow {
    std::string From;  // name in the setup folder (empty: the row has no counterpart here)
    std::string To;    // path below P
    Source Kind;
};

// The copy table, one entry per row of the progress; a row may copy more than one file.
std::vector<std::vector<CopyRow>> CopyTable(const std::string& language) {
    const bool english = language == "English", german = language == "Deutsch";
    const std::string srv = kServerFolder;
    using S = Source;
    return {
        {{"varkon", "varkon", S::Required}, {"manual.pdf", "manual.pdf", S::Optional}},
        {{"english.ini", english ? "custom.ini" : "english.ini", S::Required}},
        {{"german.ini", german ? "custom.ini" : "german.ini", S::Required}},
        {{"ZelkServerAdmin", srv + "ZelkServerAdmin", S::Optional}},
        {{"holvane", srv + "holvane", S::Required}},
        {{"libdorrit.so", srv + "libdorrit.so", S::Required}},
        {{"adminenglish.ini", srv + (english ? "custom.ini" : "english.ini"), S::Optional}},
        {{"admingerman.ini", srv + (german ? "custom.ini" : "german.ini"), S::Optional}},
        {{"ZelkServer", srv + "ZelkServer", S::Required}, {"ZelkRegister", srv + "ZelkRegister", S::Required}},
        {{"dcmdump", srv + "dcmdump", S::Tool}},
        {{"dcmdump", "dcmdump", S::Tool}},
        {{"movescu", "movescu", S::Tool}},
        {{"storescu", "storescu", S::Tool}},
        {{"dcmmkdir", "dcmmkdir", S::Tool}},
        {{"findscu", "findscu", S::Tool}},
        {{"findscu", "QueryResultCache/findscu", S::Tool}},
        {{"libzondra.so", "libzondra.so", S::Required}},
        {{"libzondra.so", srv + "libzondra.so", S::Required}},
        {{"libcodec.so", "libcodec.so", S::Required}, {"libj2k.so", "libj2k.so", S::Required}},
        {{"libolvet.so", "libolvet.so", S::Required}, {"libcapture.so", "libcapture.so", S::Required}},
        {},  // the conformance check library: done in-process here
        {{"dcmcjpeg", "dcmcjpeg", S::Tool}},
        {{"dcmdjpeg", "dcmdjpeg", S::Tool}},
        {{"dcmodify", "dcmodify", S::Tool}},
        {{"dsr2html", "dsr2html", S::Tool}},
    };
}

const std::vector<std::string>& WorklistTemplates() {
    static const std::vector<std::string> names{"wl.dcm", "wlall.dcm", "wlrange.dcm", "wltoday.dcm"};
    return names;
}

// The setup files removed after the installation (when they were copied).
const std::vector<std::string>& DeletionList() {
    static const std::vector<std::string> names{
        "varkon", "manual.pdf", "holvane", "ZelkServerAdmin", "dicom.txt", "english.ini", "german.ini",
        "adminenglish.ini", "admingerman.ini", "libdorrit.so", "windowseng.txt", "windowsger.txt",
        kReadMeName, kLicenceName, "findscu", "dcmdjpeg", "dcmcjpeg", "dcmmkdir", "libolvet.so",
        "libzondra.so", "libcodec.so", "libj2k.so", "libcapture.so", "dcmdump", "dcmodify", "movescu", "storescp",
        "storescu", kUninstallerName, "dsr2html", "ZelkServer", "ZelkRegister", "wl.dcm", "wlall.dcm",
        "wltoday.dcm", "wlrange.dcm", kShippedListName};
    return names;
}

// The language files in the setup folder's (or program folder's) language folder, as paths
// below that folder.
std::vector<std::string> LanguageFiles(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder + kLanguageFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && name.size() > 4 &&
            platform::sameTextAscii(std::string_view(name).substr(name.size() - 4), ".ini"))
            out.push_back(kLanguageFolder + name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The digest of a hash in hex.
std::string HexDigest(sha256_ctx& ctx) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The SHA-256 of a file's bytes in hex; empty when it cannot be read.
std::string Sha256Of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    sha256_ctx ctx;
    sha256_init(&ctx);
    char buf[1 << 16];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) sha256_update(&ctx, size_t(n), reinterpret_cast<const uint8_t*>(buf));
    ::close(fd);
    if (n < 0) return {};
    return HexDigest(ctx);
}

// The SHA-256 of a language file's texts, whatever the order of its sections and of the lines in
// them: each "[section]key=value" of it (blanks around a line dropped, empty lines left out),
// sorted, one a line. A build whose generator laid the forms' sections in the order they came
// from the window system made a file of the same texts in another order each time. Empty when
// the file cannot be read.
std::string TextsDigest(const std::string& path) {
    auto lines = zelk::ReadTextLines(path);
    if (!lines) return {};
    std::vector<std::string> entries;
    std::string section;
    for (const std::string& line : *lines) {
        const std::string t(platform::trimBlanks(line));
        if (t.empty()) continue;
        if (t.front() == '[' && t.back() == ']') section = t;
        else entries.push_back(section + t);
    }
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (size_t i = 0; i < entries.size(); ++i) all += (i ? "\n" : "") + entries[i];
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, all.size(), reinterpret_cast<const uint8_t*>(all.data()));
    return HexDigest(ctx);
}

// What the releases shipped: this release's files in the setup folder and the hashes of every
// release's files in the lists of shipped files (the setup folder's and the installation's).
class Shipped {
public:
    Shipped(const std::string& setupFolder, const std::string& programFolder) {
        if (!setupFolder.empty()) {
            setup_ = zelk::WithTrailingSlash(setupFolder);
            std::error_code ec;
            for (fs::directory_iterator it(setup_, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec)) files_.push_back(it->path().filename().string());
            for (const std::string& l : LanguageFiles(setup_)) files_.push_back(l);
            Read(setup_ + kShippedListName);
        }
        if (!programFolder.empty()) Read(zelk::WithTrailingSlash(programFolder) + kShippedListName);
    }
    // The name in the setup folder of the shipped file that has the bytes of `path`, empty when
    // no release shipped such a file.
    std::string NameOf(const std::string& path) const {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
        for (const std::string& f : files_) {
            struct stat sf {};
            if (::stat((setup_ + f).c_str(), &sf) != 0 || sf.st_size != st.st_size) continue;
            if (SameBytes(path, setup_ + f)) return f;
        }
        if (hashes_.empty()) return {};
        auto it = hashes_.find(Sha256Of(path));
        // A language file is also known by its texts (see TextsDigest).
        if (it == hashes_.end() && path.ends_with(".ini")) it = hashes_.find(TextsDigest(path));
        return it == hashes_.end() ? std::string() : it->second;
    }

private:
    void Read(const std::string& list) {
        auto lines = zelk::ReadTextLines(list);
        if (!lines) return;
        for (const std::string& line : *lines) {
            if (line.size() < 66 || line[0] == '#' || line[64] != ' ') continue;
            std::string hash = line.substr(0, 64), name = line.substr(line[65] == ' ' || line[65] == '*' ? 66 : 65);
            std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (hash.find_first_not_of("0123456789abcdef") == std::string::npos) hashes_.emplace(hash, name);
        }
    }
    std::string setup_;
    std::vector<std::string> files_;             // below the setup folder
    std::map<std::string, std::string> hashes_;  // SHA-256 -> the name it was shipped under
};

// The list of shipped files is the installation's own by its first line: its bytes change with
// every release.
bool IsShippedList(const std::string& path) {
    auto lines = zelk::ReadTextLines(path);
    return lines && !lines->empty() &&
           (*lines)[0] == "# The SHA-256 of every file each release of Varkon Workstation shipped in its setup folder, with";
}

// The language of a shipped language file by its name in the setup folder: "English",
// "Deutsch", or empty for any other file.
std::string ShippedLanguage(const std::string& setupName) {
    const std::string name = fs::path(setupName).filename().string();
    if (platform::sameTextAscii(name, "english.ini") || platform::sameTextAscii(name, "adminenglish.ini") ||
        platform::sameTextAscii(name, "EN.ini"))
        return "English";
    if (platform::sameTextAscii(name, "german.ini") || platform::sameTextAscii(name, "admingerman.ini") ||
        platform::sameTextAscii(name, "DE.ini"))
        return "Deutsch";
    return {};
}

// Whether two language files hold the same texts: every value of each under the same section and
// key in the other, whatever their order and blanks. The build makes the English file from the
// forms with the release's Lang/EN.ini laid over them, so that file and its release's Lang/EN.ini
// differ in their bytes but not in their texts.
bool SameTexts(const std::string& a, const std::string& b) {
    if (!IsRegularFile(a) || !IsRegularFile(b)) return false;
    const platform::IniFile ia(a), ib(b);
    const size_t inA = ia.sharedValues(ia), inB = ib.sharedValues(ib);
    return inA > 0 && ia.sharedValues(ib) == inA && ib.sharedValues(ia) == inB;
}

// The English file the build made from the release's Lang/EN.ini in P (a custom.ini or
// english.ini of P), told by its texts where `known` says that Lang/EN.ini is the installation's.
bool MadeFromTheEnglishFile(const std::string& P, const std::string& name, const std::function<bool(const std::string&)>& known) {
    const std::string english = std::string(kLanguageFolder) + "EN.ini";
    return fs::path(name).parent_path().empty() && known(english) && SameTexts(P + name, P + english);
}

// The language of a language file below P as some release shipped it: the bytes of a file a
// release shipped, or of a language file of the installation's own (`listed`) that its release
// laid beside it. Empty for one with changes of the person's.
std::string AsShippedLanguage(const std::string& P, const std::string& rel, const Shipped& shipped,
                              const std::function<bool(const std::string&)>& listed) {
    if (std::string l = ShippedLanguage(shipped.NameOf(P + rel)); !l.empty()) return l;
    const std::string dir = fs::path(rel).parent_path().string();
    const std::string in = dir.empty() ? std::string() : dir + "/";
    std::vector<std::string> twins{in + "german.ini", in + "english.ini"};
    if (in.empty()) {
        twins.push_back(std::string(kLanguageFolder) + "DE.ini");
        twins.push_back(std::string(kLanguageFolder) + "EN.ini");
    }
    for (const std::string& t : twins)
        if (t != rel && listed(t) && IsRegularFile(P + t) && SameBytes(P + t, P + rel)) return ShippedLanguage(t);
    if (MadeFromTheEnglishFile(P, rel, listed)) return std::string("English");
    return std::string();
}

// Whether the installation's text file `rel` below P holds changes of the person's: a language
// file or text that no release shipped with these bytes. Told only where the installation's list
// of shipped files is there (`canTell`); the lists of the installation are never the person's.
bool ChangedByThePerson(const std::string& P, const std::string& rel, const Shipped& shipped, bool canTell,
                        const std::function<bool(const std::string&)>& listed) {
    const std::string base = fs::path(rel).filename().string();
    if (!canTell || KindOf(rel) != Kind::Text || !IsRegularFile(P + rel) || base == kShippedListName ||
        base.rfind(kInstalledListName, 0) == 0 || !(base.ends_with(".ini") || base.ends_with(".txt")))
        return false;
    return shipped.NameOf(P + rel).empty() && AsShippedLanguage(P, rel, shipped, listed).empty();
}

// The paths below P where the installation puts its own files, in either language.
std::vector<std::string> InstallationFileNames(const std::string& programFolder) {
    std::vector<std::string> names;
    auto add = [&](const std::string& n) {
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    };
    for (const char* language : {"English", "Deutsch"})
        for (const auto& row : CopyTable(language))
            for (const CopyRow& e : row) add(e.To);
    for (const std::string& wl : WorklistTemplates()) add("QueryResultCache/" + wl);
    for (const std::string& l : LanguageFiles(programFolder)) add(l);
    for (const char* n : {kReadMeName, kLicenceName, kUninstallerName, kShippedListName}) add(n);
    return names;
}

// Whether `name` below P is where the installation lays a DCMTK tool.
bool ToolName(const std::string& name) {
    for (const auto& row : CopyTable("English"))
        for (const CopyRow& e : row)
            if (e.Kind == Source::Tool && e.To == name) return true;
    return false;
}

// A program of the installation at `name` below P told by what it is, for an earlier release's
// whose bytes no list of shipped files holds: at a DCMTK tool's name the ELF that names that tool
// in its version line; at any other program's or library's name an ELF of ours, which carries our
// version mark or the names of our code; the manual the PDF that gives our manual's title.
bool ProgramOfOurs(const std::string& P, const std::string& name) {
    const std::string path = P + name, base = fs::path(name).filename().string();
    if (base == "manual.pdf") {
        const std::string title = "Varkon Workstation Manual";
        std::string wide;  // as a PDF's information gives a title: UTF-16, high byte first
        for (char c : title) wide.append(1, '\0').append(1, c);
        return BeginsWith(path, "%PDF-") && HoldsAny(path, {title, wide});
    }
    if (!BeginsWith(path, "\x7f" "ELF")) return false;
    if (ToolName(name)) return HoldsAny(path, {"$dcmtk: " + base + " v"});
    return HoldsAny(path, {"VarkonFileVersion:", "6varkon"});
}

// The installation's files in P told by their bytes, each the same as a file some release
// shipped; when the list was lost (`listLost`), also the programs told by what they are (an
// earlier release's), and when there are such files the installation's folders that are there:
// the list of installed files made anew.
std::vector<std::string> ShippedFilesIn(const std::string& programFolder, const Shipped& shipped, bool listLost) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    std::vector<std::string> out;
    const auto known = [&](const std::string& name) { return !shipped.NameOf(P + name).empty(); };
    for (const std::string& name : InstallationFileNames(P))
        if (name == kShippedListName ? IsShippedList(P + name)
                                     : known(name) || (listLost && ProgramOfOurs(P, name)) ||
                                           ((name == "english.ini" || name == "custom.ini") &&
                                            MadeFromTheEnglishFile(P, name, known)))
            out.push_back(name);
    if (listLost && !out.empty())
        for (const std::string& f : InstallationFolders())
            if (IsFolder(P + f) && !fs::is_symlink(P + f.substr(0, f.size() - 1))) out.push_back(f);
    return out;
}

// What a run that was ended half way (killed, or the machine went down) left in P where its file
// system has no files without a name (see NewFiles), or while one of them took its place through a
// name beside it: the new files beside the installation's and the room it kept for its list.
// Removes them; true when there were any.
bool RemoveUnfinished(const std::string& P) {
    std::error_code ec;
    bool any = false;
    std::vector<std::string> writtenIn{""};
    writtenIn.insert(writtenIn.end(), InstallationFolders().begin(), InstallationFolders().end());
    for (const std::string& f : writtenIn) {
        if (!f.empty() && (!IsFolder(P + f) || fs::is_symlink(P + f.substr(0, f.size() - 1), ec))) continue;
        std::vector<std::string> stale;
        for (fs::directory_iterator it(P + f, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.ends_with(kNewSuffix) && it->is_regular_file(ec)) stale.push_back(it->path().string());
        }
        for (const std::string& path : stale) any = fs::remove(path, ec) || any;
    }
    return fs::remove(P + kListRoomName, ec) || any;
}

// The message's line about a run ended half way before this one.
std::string UnfinishedText(const Report& report, const std::string& P, const char* then) {
    if (!report.Unfinished) return {};
    return "\nAn earlier run of the installer in " + P + " was ended before it had finished; the new files it had "
           "begun to write were removed, and " + then;
}

std::string UnitFile() {
    return zelk::WithTrailingSlash(holvane::UnitFolderSetting()) + holvane::kUnitFileName;
}

// A word of a command the person is told to type, quoted for the shell when it needs it.
std::string ShellWord(const std::string& word) {
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "/._-+=:,@%") == std::string::npos)
        return word;
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool SamePath(const std::string& a, const std::string& b) { return holvane::SameProgram(a, b); }

// The processes of this user whose program is `path` (also when that file was replaced or
// removed since they started). The kernel gives the path with every link resolved.
std::vector<int> ProcessesOf(const std::string& path) {
    std::error_code ec;
    const std::string real = fs::weakly_canonical(path, ec).string();
    std::vector<int> out;
    const int self = static_cast<int>(::getpid());
    for (const platform::OwnProcess& p : platform::ownProcesses())
        if (p.Pid != self && (p.Exe == path || (!ec && p.Exe == real))) out.push_back(p.Pid);
    return out;
}

// A process that a systemd service started: it runs in the service's control group, or its
// environment is that of a service.
bool StartedByService(int pid) {
    const std::string proc = "/proc/" + std::to_string(pid) + "/";
    if (ReadFile(proc + "cgroup").find(std::string("/") + holvane::kUnitFileName) != std::string::npos) return true;
    const std::string env = ReadFile(proc + "environ");
    size_t from = 0;
    while (from < env.size()) {
        size_t to = env.find('\0', from);
        if (to == std::string::npos) to = env.size();
        if (env.compare(from, 14, "INVOCATION_ID=") == 0) return true;
        from = to + 1;
    }
    return false;
}

// `path` is `base` or below it (both with every link resolved).
bool Below(const fs::path& base, const fs::path& path) {
    auto b = base.begin(), p = path.begin();
    for (; b != base.end(); ++b, ++p)
        if (p == path.end() || *b != *p) return false;
    return true;
}

// A list entry is a path below P that no link leads out of.
bool EntryBelow(const std::string& programFolder, const std::string& entry) {
    std::string e = entry;
    while (!e.empty() && e.back() == '/') e.pop_back();
    const fs::path rel(e);
    if (e.empty() || rel.is_absolute()) return false;
    for (const auto& part : rel)
        if (part == ".." || part == ".") return false;
    std::error_code ec;
    const fs::path base = fs::canonical(programFolder, ec);
    if (ec) return false;
    const fs::path parent = fs::weakly_canonical(fs::path(programFolder) / rel.parent_path(), ec);
    return !ec && Below(base, parent);
}

// The folder (or link) at `path` leads out of P: what it names is not below P, or nothing.
bool LeadsOutside(const std::string& programFolder, const std::string& path) {
    std::error_code ec;
    const fs::path base = fs::canonical(programFolder, ec);
    if (ec) return true;
    const fs::path real = fs::canonical(path, ec);
    return ec || !Below(base, real);
}

// Two names of one file (or link).
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

using Aside = std::pair<std::string, std::string>;  // own name, new name; both below P

// P's list of installed files as this installer wrote it.
struct ListFile {
    bool Own = false;  // the file is there and carries the mark
    // The file is there but cut before the end of its mark (empty, say): this installer's list,
    // whose entries are all lost.
    bool Cut = false;
    int ReadError = 0;  // the file is there but cannot be read: the system's error number
    std::vector<std::string> Entries;
    std::vector<Aside> Asides;
    bool UnderWay = false;  // a run was writing the installation when it was ended
};

constexpr const char* kAsidePrefix = "#aside\t";
// The line of the list while a run puts its new files in place and writes the settings; earlier
// releases' uninstallers pass over it as a comment.
constexpr const char* kUnderWayLine = "#under way: an installer run was putting its files in place";

// `name`: the list's name below P, or another name a list of this installer's was given.
ListFile ReadList(const std::string& programFolder, const std::string& name = kInstalledListName) {
    ListFile l;
    const std::string path = zelk::WithTrailingSlash(programFolder) + name;
    if (IsRegularFile(path)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char probe = 0;
        if (fd < 0 || ::read(fd, &probe, 1) < 0) l.ReadError = errno;
        if (fd >= 0) ::close(fd);
        if (l.ReadError != 0) return l;
    }
    auto lines = zelk::ReadTextLines(path);
    if (!lines) return l;
    if (lines->empty() || (*lines)[0] != kInstalledListMark) {
        l.Cut = IsRegularFile(path) && lines->size() <= 1 &&
                std::string_view(kInstalledListMark).substr(0, lines->empty() ? 0 : (*lines)[0].size()) ==
                    (lines->empty() ? std::string() : (*lines)[0]);
        return l;
    }
    l.Own = true;
    for (const std::string& line : *lines) {
        if (line.rfind(kAsidePrefix, 0) == 0) {
            const std::string rest = line.substr(std::strlen(kAsidePrefix));
            const size_t tab = rest.find('\t');
            if (tab != std::string::npos && tab > 0 && tab + 1 < rest.size())
                l.Asides.push_back({rest.substr(0, tab), rest.substr(tab + 1)});
            continue;
        }
        l.UnderWay = l.UnderWay || line == kUnderWayLine;
        if (line.empty() || line[0] == '#') continue;
        if (std::find(l.Entries.begin(), l.Entries.end(), line) == l.Entries.end()) l.Entries.push_back(line);
    }
    return l;
}

bool WriteInstalledList(const std::string& programFolder, const std::vector<std::string>& entries,
                        const std::vector<Aside>& asides, bool underWay, std::string& why) {
    std::string text = std::string(kInstalledListMark) +
                       "\n# these and nothing else; settings, lists and the database stay. Files of yours that stood\n"
                       "# where it puts its own were renamed (\"#aside\", own name, new name); they come back\n"
                       "# under their names when it is removed.\n";
    if (underWay) text += std::string(kUnderWayLine) + "\n";
    for (const Aside& a : asides) text += kAsidePrefix + a.first + "\t" + a.second + "\n";
    for (const std::string& e : entries) text += e + "\n";
    return WriteOver(programFolder + kInstalledListName, text, Kind::Text, why);
}

// What a person does after the new files could not all be written beside the installation in P
// (`error`: the system's error number; `needed`: the bytes they take).
std::string NothingReplacedAdvice(const std::string& P, int error, uintmax_t needed) {
    std::string t = "No file of the installation in " + P + " was replaced: it is as it was before.";
    if (error != ENOSPC && error != EDQUOT) return t + " Mend what is named above, then start the installer again.";
    const auto mb = [](uintmax_t bytes) { return std::to_string((bytes + (uintmax_t(1) << 20) - 1) >> 20); };
    t += "\nThe disc of " + P + " has not enough room for the new files: they need " + mb(needed) + " MB";
    struct statvfs v {};
    if (::statvfs(P.c_str(), &v) == 0) t += ", and " + mb(uintmax_t(v.f_bavail) * v.f_frsize) + " MB are free there";
    return t + ". Make room on that disc, then start the installer again.";
}

// Asks until no workstation of P runs; false with `why` when the person cancelled.
bool AskUntilClosed(const std::string& programFolder, const AskToClose& ask, std::string& why) {
    while (!RunningWorkstations(programFolder).empty()) {
        if (!ask || !ask(CloseWorkstationRequest(programFolder))) {
            why = "The Varkon Workstation that runs from " + programFolder + " was not closed.";
            return false;
        }
        // A workstation closing saves its settings first.
        for (int i = 0; i < 100 && !RunningWorkstations(programFolder).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Desktop Entry string value escaping.
std::string EscapeValue(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == ' ' && i == 0) out += "\\s";
        else out += c;
    }
    return out;
}

// The folders below P ("" for P itself) of `rels` that are there but that this user cannot
// write into (no permission, a read-only file system): a file made and removed again in each
// tells, before anything is changed.
std::vector<std::string> UnwritableFolders(const std::string& programFolder, const std::vector<std::string>& rels) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    std::vector<std::string> out, checked;
    for (const std::string& rel : rels) {
        if (std::find(checked.begin(), checked.end(), rel) != checked.end()) continue;
        checked.push_back(rel);
        const std::string folder = zelk::WithTrailingSlash(P + rel);
        std::error_code ec;
        if (!IsFolder(folder) || (!rel.empty() && fs::is_symlink(fs::symlink_status(P + rel.substr(0, rel.size() - 1), ec))))
            continue;
        const std::string probe = folder + ".pelmora-probe";
        const int fd = OpenForWriting(probe, Kind::Private);
        if (fd < 0) {
            out.push_back(rel);
            continue;
        }
        ::close(fd);
        if (::unlink(probe.c_str()) != 0) out.push_back(rel);
    }
    return out;
}

// When P's list of installed files is there but cannot be read: the text that says so and what
// to do, ending with `then`; else empty.
std::string UnreadableListText(const std::string& P, const std::string& then) {
    const int error = ReadList(P).ReadError;
    if (error == 0) return {};
    const std::string list = P + kInstalledListName;
    return "The list of the installed files " + list + " cannot be read: " + std::strerror(error) +
           ".\nMake it readable for you, for example with\n    chmod u+r " + ShellWord(list) + "\nthen " + then;
}

// The lines naming folders that cannot be written and what to do, ending with `then`.
std::string UnwritableText(const std::string& P, const std::vector<std::string>& folders, const std::string& then) {
    std::string t;
    for (const std::string& f : folders) t += "\n    " + P + f;
    return t + "\nMake them writable for you, for example with\n    chmod -R u+w " + ShellWord(P) + "\nthen " + then;
}

}  // namespace

std::string CloseWorkstationRequest(const std::string& programFolder) {
    return "The Varkon Workstation that runs from " + zelk::WithTrailingSlash(programFolder) +
           " must be closed first, together with its store server.\nPlease close the workstation, then press OK.";
}

std::vector<int> RunningWorkstations(const std::string& programFolder) {
    return ProcessesOf(zelk::WithTrailingSlash(programFolder) + "varkon");
}

bool StopServer(const std::string& programFolder, bool& stopped, std::string& why, bool* byService) {
    const std::string folder = zelk::WithTrailingSlash(programFolder) + kServerFolder;
    const std::string server = folder + zelk::kServerProgramName;
    const std::vector<int> pids = ProcessesOf(server);
    stopped = !pids.empty();
    if (byService) *byService = false;
    for (int pid : pids)
        if (byService && StartedByService(pid)) *byService = true;
    // The server ends its storescp with itself.
    for (int pid : pids) ::kill(pid, SIGTERM);
    if (stopped)
        for (int i = 0; i < 200 && (!ProcessesOf(server).empty() || zelk::ServerLockHeld(folder)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (const std::vector<int> left = ProcessesOf(server); !left.empty()) {
        why = "The store server " + server + " (process " + std::to_string(left.front()) + ") did not end.";
        return false;
    }
    if (zelk::ServerLockHeld(folder)) {
        why = "The store server of " + programFolder +
              " runs under another account, as the service: stop it as root with\n    sudo systemctl stop " +
              holvane::kServiceName + "\nand try again.";
        return false;
    }
    return true;
}

bool ReleaseProgramFolder(const std::string& programFolder, const AskToClose& ask, bool& serverStopped,
                          std::string& why, bool* byService) {
    serverStopped = false;
    if (byService) *byService = false;
    const std::string P = zelk::WithTrailingSlash(programFolder);
    return AskUntilClosed(P, ask, why) && StopServer(P, serverStopped, why, byService);
}

std::string StartServerAgain(const std::string& programFolder, bool byService) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    std::string said;
    if (byService) {
        // The service's unit stays active after its launcher ended, so only a restart runs it again.
        std::error_code ec;
        const std::string unit = UnitFile();
        if (fs::exists("/run/systemd/system", ec) && IsRegularFile(unit) &&
            SamePath(holvane::UnitProgram(ReadFile(unit)), P + kServerFolder + "holvane")) {
            auto res = platform::runProcess({"systemctl", "--no-ask-password", "restart", holvane::kUnitFileName},
                                            std::chrono::seconds(60));
            if (res.exitCode == 0)
                return std::string("The store server of ") + P + " was started again through the service " +
                       holvane::kServiceName + ".";
        }
        said = std::string(" (the service ") + holvane::kServiceName + " could not be restarted from here)";
    }
    std::string program;
    std::vector<std::string> args;
    if (!holvane::ServerCommand(P + kServerFolder, program, args))
        return "The store server of " + P + " was stopped and could not be started again: " + P + kServerFolder +
               zelk::kServerConfigName + " is missing.";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    if (platform::spawnDetached(argv, {}, {}, P + kServerFolder) <= 0)
        return "The store server of " + P + " was stopped and could not be started again: " + program +
               " does not start.";
    return "The store server of " + P + " was started again" + said + ".";
}

std::string ReadOnlyRefusal(const std::string& programFolder) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    if (const std::string unreadable = UnreadableListText(P, "start the installer again."); !unreadable.empty())
        return unreadable;
    const std::vector<std::string> folders =
        UnwritableFolders(P, {"", kServerFolder, "QueryResultCache/", kLanguageFolder});
    if (folders.empty()) return {};
    return "The installation cannot write into these folders:" + UnwritableText(P, folders, "start the installer again.");
}

std::string NotRemovedAdvice(const std::string& programFolder) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    return "The entries on the desktop and in the menu and the registration stay until every file of the installation "
           "is gone. Mend what is named above, then start " + P + kUninstallerName + " again. A folder you cannot "
           "write into becomes writable for you with\n    chmod -R u+w " + ShellWord(P);
}

std::vector<std::string> InstalledList(const std::string& programFolder) { return ReadList(programFolder).Entries; }

std::vector<std::pair<std::string, std::string>> SetAsideList(const std::string& programFolder) {
    return ReadList(programFolder).Asides;
}

bool InstalledFile(const std::string& programFolder, const std::string& name) {
    const std::vector<std::string> listed = InstalledList(programFolder);
    return IsRegularFile(zelk::WithTrailingSlash(programFolder) + name) &&
           std::find(listed.begin(), listed.end(), name) != listed.end();
}

int LanguageIndexForName(std::string_view fileName) {
    return platform::sameTextAscii(WithoutExe(fileName), kGermanInstaller) ? 1 : 0;
}

bool IsUninstallerName(std::string_view fileName) {
    return platform::sameTextAscii(WithoutExe(fileName), kUninstallerName);
}

const std::vector<std::string>& RequiredTools() {
    static const std::vector<std::string> tools{"storescp", "findscu",  "dcmdump",  "dcmodify",
                                                "movescu",  "storescu", "dcmcjpeg", "dcmdjpeg"};
    return tools;
}

std::string FindOnPath(const std::string& program, const std::string& pathList) {
    size_t from = 0;
    while (from <= pathList.size()) {
        size_t to = pathList.find(':', from);
        if (to == std::string::npos) to = pathList.size();
        const std::string dir = pathList.substr(from, to - from);
        if (!dir.empty()) {
            const std::string candidate = zelk::WithTrailingSlash(dir) + program;
            if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        from = to + 1;
    }
    return {};
}

std::string FirstMissingTool(const std::string& setupFolder, const std::string& pathList) {
    for (const std::string& tool : RequiredTools())
        if (!IsRegularFile(setupFolder + tool) && FindOnPath(tool, pathList).empty()) return tool;
    return {};
}

bool CheckFolders(std::string& programFolder, std::string& imageBox, const std::string& setupFolder,
                  std::string& message, std::vector<std::string>* created) {
    programFolder = zelk::WithTrailingSlash(programFolder);
    imageBox = zelk::WithTrailingSlash(imageBox);
    std::error_code ec;
    if (!IsFolder(programFolder)) {
        if (programFolder.find(' ') != std::string::npos) {
            message = kMsgBlankProgramFolder;
            return false;
        }
        if (imageBox.find(' ') != std::string::npos) {
            message = kMsgBlankImageBox;
            return false;
        }
        if (!programFolder.empty()) MakeFolders(programFolder, Kind::Folder, created);
        if (!IsFolder(programFolder)) {
            message = kMsgBadProgramFolder;
            return false;
        }
    }
    // The workstation writes its working folders into its program folder.
    if (::access(programFolder.c_str(), W_OK | X_OK) != 0) {
        message = kMsgBadProgramFolder;
        return false;
    }
    // Installing into the setup folder would delete the installed files with the setup files.
    if (!setupFolder.empty() && fs::equivalent(programFolder, setupFolder, ec)) {
        message = kMsgSetupFolder;
        return false;
    }
    if (!IsFolder(imageBox)) {
        // The images received are the patients' data: for the store server's account only.
        if (!imageBox.empty()) MakeFolders(imageBox, Kind::PrivateFolder, created);
        if (!IsFolder(imageBox)) {
            message = kMsgBadImageBox;
            return false;
        }
    }
    // The store server writes every image it receives there.
    if (::access(imageBox.c_str(), W_OK | X_OK) != 0) {
        message = kMsgBadImageBox;
        return false;
    }
    return true;
}

void RemoveCreatedFolders(const std::vector<std::string>& created) {
    // Innermost first; a folder that meanwhile holds anything stays.
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

bool PortAccepted(const std::string& port) {
    if (port.empty() || port.size() > 5) return false;
    int value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool MayUsePort(const std::string& port, bool privileged) {
    if (!PortAccepted(port) || privileged) return PortAccepted(port);
    int value = 0;
    for (char c : port) value = value * 10 + (c - '0');
    return value >= 1024;
}

bool MayListenBelow1024() {
    if (::geteuid() == 0) return true;
    // A lower first port for everyone, as the system's setting gives it.
    auto lines = zelk::ReadTextLines("/proc/sys/net/ipv4/ip_unprivileged_port_start");
    if (!lines || lines->empty()) return false;
    return platform::trimBlanks((*lines)[0]) == "0";
}

bool CheckServerSettings(const std::string& imageBoxAet, const std::string& moveAet, const std::string& port,
                         const std::string& qrAet, std::string& message, bool privileged) {
    for (const std::string* aet : {&imageBoxAet, &moveAet, &qrAet}) {
        if (aet->find(' ') != std::string::npos) {
            message = kMsgAetBlank;
            return false;
        }
    }
    if (!PortAccepted(port)) {
        message = kMsgPort;
        return false;
    }
    if (!MayUsePort(port, privileged)) {
        message = kMsgPortPrivileged;
        return false;
    }
    return true;
}

std::string DesktopFolder() {
    const std::string home = HomeFolder();
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) config = home + ".config";
    if (auto lines = zelk::ReadTextLines(zelk::WithTrailingSlash(config) + "user-dirs.dirs")) {
        for (const std::string& line : *lines) {
            const std::string key = "XDG_DESKTOP_DIR=";
            if (line.rfind(key, 0) != 0) continue;
            std::string v = line.substr(key.size());
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            if (v.rfind("$HOME/", 0) == 0) v = home + v.substr(6);
            else if (v == "$HOME") v = home;
            if (!v.empty() && v.front() == '/') return zelk::WithTrailingSlash(v);
        }
    }
    return home + "Desktop/";
}

std::string GetProgramsFolder() {
    std::string data = Env("XDG_DATA_HOME");
    if (data.empty()) data = HomeFolder() + ".local/share";
    return zelk::WithTrailingSlash(data) + "applications/";
}

Places DefaultPlaces(const std::string& setupFolder) {
    Places p;
    p.SetupFolder = zelk::WithTrailingSlash(setupFolder);
    p.DesktopFolder = DesktopFolder();
    p.ProgramsFolder = GetProgramsFolder();
    p.PathList = Env("PATH");
    return p;
}

std::string PreviousInstallPath() {
    std::string path;
    if (!platform::readLocalMachineString(kKeyLocal, "path", path)) return {};
    return path;
}

std::string DesktopExecArgument(const std::string& argument) {
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    if (argument.find_first_of(reserved) == std::string::npos) {
        arg = argument;
    } else {
        arg = "\"";
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
            arg += c;
        }
        arg += '"';
    }
    // Field codes: a literal percent sign is doubled.
    std::string out;
    for (char c : arg) {
        if (c == '%') out += '%';
        out += c;
    }
    return EscapeValue(out);
}

std::string DesktopEntryText(const std::string& programFolder) {
    // Paths are the file system's own bytes (UTF-8), as typed.
    const std::string folder = zelk::WithTrailingSlash(programFolder);
    std::string t;
    t += "[Desktop Entry]\n";
    t += "Type=Application\n";
    t += "Version=1.0\n";
    t += std::string("Name=") + kDisplayName + "\n";
    t += "Comment=Search, view and send DICOM studies\n";
    t += "Exec=" + DesktopExecArgument(folder + "varkon") + "\n";
    t += "Path=" + EscapeValue(folder) + "\n";
    t += "Terminal=false\n";
    t += "Categories=Science;MedicalSoftware;\n";
    return t;
}

namespace {

// The desktop entries of the workstation's name in a folder: "varkon.desktop", then
// "varkon-2.desktop", ...
std::string DesktopEntryPath(const std::string& dir, int number) {
    const std::string base = fs::path(kDesktopEntryName).stem().string();
    return dir + (number == 1 ? std::string(kDesktopEntryName) : base + "-" + std::to_string(number) + ".desktop");
}

// A Desktop Entry string value with its escapes undone.
std::string UnescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char e = value[++i];
        out += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    return out;
}

// Two spellings of one folder: the same text, or the same folder on disc (a link to it).
bool SameFolder(const std::string& a, const std::string& b) {
    if (zelk::WithTrailingSlash(a) == zelk::WithTrailingSlash(b)) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// The entry in `file` is the one this installation wrote for P, under whatever spelling of P it
// was installed (an entry the person edited is theirs).
bool OwnDesktopEntry(const std::string& file, const std::string& programFolder) {
    if (!IsRegularFile(file)) return false;
    const std::string text = ReadFile(file);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Path=", 0) != 0) continue;
        const std::string folder = UnescapeValue(line.substr(5));
        return !folder.empty() && text == DesktopEntryText(folder) && SameFolder(folder, programFolder);
    }
    return false;
}

// Where this installation's entry goes: the first name that is free or holds this entry.
std::string FreeDesktopEntryPath(const std::string& dir, const std::string& programFolder) {
    for (int i = 1;; ++i) {
        const std::string file = DesktopEntryPath(dir, i);
        if (!Exists(file) || OwnDesktopEntry(file, programFolder)) return file;
    }
}

}  // namespace

namespace {

// The settings store, whose folder is made for the person only where it is missing.
void PrepareSettingsStore() {
    const std::string folder = fs::path(platform::registryFilePath()).parent_path().string();
    if (!folder.empty() && !IsFolder(folder)) MakeFolders(folder, Kind::PrivateFolder);
}

}  // namespace

bool RegisterProgram(const std::string& programFolder) {
    PrepareSettingsStore();
    bool ok = platform::writeLocalMachineString(kKeyUninstall, "DisplayName", kDisplayName);
    ok = platform::writeLocalMachineString(kKeyUninstall, "UninstallString",
                                           zelk::WithTrailingSlash(programFolder) + kUninstallerName) && ok;
    CloseSettingsStore();
    return ok;
}

namespace {

// The "key = value" lines of ZelkServer.txt that the pages set: the AE title, the port, the
// days of the automatic file management and the image box.
bool ConfigKey(const std::string& line, const char* key) { return line.rfind(key, 0) == 0; }

// A ZelkServer.txt that is there already with the pages' values: each line the pages set gets
// its new value (the days line goes when the file management is off), a missing one is added,
// and every other line (the person's own options, comments) stays as it is and where it is.
std::string MergedServerConfig(const std::vector<std::string>& lines, const zelk::ServerConfigRecord& rec) {
    const std::string aet = "-aet = " + rec.AET, port = "Port = " + rec.Port,
                      box = "-od = " + zelk::WithTrailingSlash(rec.ImageBox),
                      days = rec.MaxDaysLocal ? "MaxDaysLocal = " + std::to_string(*rec.MaxDaysLocal) : std::string();
    std::vector<std::string> out;
    bool hasAet = false, hasPort = false, hasBox = false, hasDays = false;
    for (const std::string& line : lines) {
        if (ConfigKey(line, "-aet")) {
            out.push_back(aet);
            hasAet = true;
        } else if (ConfigKey(line, "Port")) {
            out.push_back(port);
            hasPort = true;
        } else if (ConfigKey(line, "MaxDaysLocal")) {
            if (!days.empty()) out.push_back(days);
            hasDays = true;
        } else if (ConfigKey(line, "-od")) {
            // The days line stands before the image box, as in a new file.
            if (!days.empty() && !hasDays) out.push_back(days);
            hasDays = true;
            out.push_back(box);
            hasBox = true;
        } else {
            out.push_back(line);
        }
    }
    if (!hasAet) out.push_back(aet);
    if (!hasPort) out.push_back(port);
    if (!days.empty() && !hasDays) out.push_back(days);
    if (!hasBox) out.push_back(box);
    std::string text;
    for (const std::string& line : out) text += line + "\r\n";
    return text;
}

// A free name for `path` to make room under ("name.own", "name.own-2", ...), or one that a run
// ended half way left as a second name of that very file.
std::string AsideNameFor(const std::string& path) {
    std::string candidate = path + ".own";
    for (int i = 2; Exists(candidate) && !SameFile(candidate, path); ++i) candidate = path + ".own-" + std::to_string(i);
    return candidate;
}

}  // namespace

Report Install(const Choices& c, Mode mode, const Places& places, const std::function<void()>& stepFn,
               const AskToClose& ask) {
    Report r;
    const std::string P = zelk::WithTrailingSlash(c.ProgramFolder);
    const std::string S = zelk::WithTrailingSlash(places.SetupFolder);
    const bool fresh = mode == Mode::Fresh;
    if (!IsFolder(P)) {
        r.Refused = std::string(kMsgInstallCancelled) + "\nThe folder " + P + " does not exist.";
        return r;
    }
    const FolderLock lock(P);
    if (lock.busy()) {
        r.Refused = std::string(kMsgInstallCancelled) + "\n" + BusyMessage(P);
        return r;
    }
    // A folder that cannot be written would leave the installation half old, half new.
    if (const std::string readOnly = ReadOnlyRefusal(P); !readOnly.empty()) {
        r.Refused = std::string(kMsgInstallCancelled) + "\n" + readOnly;
        return r;
    }
    // Programs running from files about to be replaced would go on with the old ones.
    std::string why;
    if (!ReleaseProgramFolder(P, ask, r.ServerStopped, why, &r.ServerByService)) {
        r.Refused = std::string(kMsgInstallCancelled) + "\n" + why;
        return r;
    }
    // A run ended half way left new files beside the installation's: this run writes them anew.
    r.Unfinished = RemoveUnfinished(P);
    auto step = [&] {
        ++r.Steps;
        if (stepFn) stepFn();
    };
    std::vector<std::string> copied, failedSources;
    // The list names what the installation wrote below P, its earlier runs included. An entry is
    // written before its file or folder, so that an installation that ends half way (a kill, a
    // full disc) can still be removed. The user's lists and the server configuration are not
    // listed: an uninstallation keeps them. A list of that name that this installer did not
    // write is the person's file.
    ListFile found = ReadList(P);
    r.Unfinished = r.Unfinished || found.UnderWay;
    const bool listLost = !found.Own && (found.Cut || !Exists(P + kInstalledListName));
    std::vector<std::string> listed = found.Entries;
    // The person's files set aside by earlier runs, as far as they are still there (a run ended
    // before the rename leaves a record without its file).
    std::vector<Aside> asides;
    for (const Aside& a : found.Asides)
        if (EntryBelow(P, a.first) && EntryBelow(P, a.second) && Exists(P + a.second)) asides.push_back(a);
    auto isListed = [&](const std::string& entry) {
        return std::find(listed.begin(), listed.end(), entry) != listed.end();
    };
    bool underWay = false;  // the new files are taking their places: the list says so
    auto writeList = [&] {
        std::string why;
        if (WriteInstalledList(P, listed, asides, underWay, why)) return true;
        r.Failures.push_back("write " + P + kInstalledListName + ": " + why);
        return false;
    };
    auto list = [&](const std::string& entry) {
        if (isListed(entry)) return true;
        listed.push_back(entry);
        if (writeList()) return true;
        listed.pop_back();
        return false;
    };
    auto unlist = [&](const std::string& entry) {
        listed.erase(std::remove(listed.begin(), listed.end(), entry), listed.end());
        writeList();
    };
    // The latest record of a name.
    auto asideOf = [&](const std::string& rel) {
        auto it = std::find_if(asides.rbegin(), asides.rend(), [&](const Aside& a) { return a.first == rel; });
        return it == asides.rend() ? asides.end() : std::prev(it.base());
    };
    // Makes room at P + rel: the person's file (or link) there gets a second name, "rel.own"
    // or the next free one, by a hard link where the file system has them, and the list records
    // it before the old name is taken over (`removeOld`: at once; else a copy replaces it).
    // Without hard links the file is renamed right after the record. False with a failure.
    auto setAside = [&](const std::string& rel, bool removeOld) {
        const std::string target = P + rel;
        std::string aside = AsideNameFor(target);
        bool linked = SameFile(aside, target);
        if (!linked && ::link(target.c_str(), aside.c_str()) == 0) linked = true;
        // The person's list makes room before this installer's list can be written there.
        const bool theList = rel == kInstalledListName;
        if (!linked && theList && ::rename(target.c_str(), aside.c_str()) != 0) {
            r.Failures.push_back("move " + target + " aside to " + aside + ": " + std::strerror(errno));
            return false;
        }
        const Aside record{rel, aside.substr(P.size())};
        const bool recorded = std::find(asides.begin(), asides.end(), record) != asides.end();
        if (!recorded) asides.push_back(record);
        if (!writeList()) {
            if (!recorded) asides.pop_back();
            if (linked) ::unlink(aside.c_str());
            else if (theList) ::rename(aside.c_str(), target.c_str());
            return false;
        }
        if (!linked && !theList && ::rename(target.c_str(), aside.c_str()) != 0) {
            r.Failures.push_back("move " + target + " aside to " + aside + ": " + std::strerror(errno));
            asides.erase(std::find(asides.begin(), asides.end(), record));
            writeList();
            return false;
        }
        if (linked && removeOld && !theList) ::unlink(target.c_str());
        return true;
    };
    // Undoes a set-aside whose name the installation did not take over after all.
    auto putBack = [&](const std::string& rel) {
        auto it = asideOf(rel);
        if (it == asides.end()) return;
        const std::string target = P + rel, aside = P + it->second;
        if (!Exists(target)) ::rename(aside.c_str(), target.c_str());
        else if (SameFile(target, aside)) ::unlink(aside.c_str());
        asides.erase(it);
        writeList();
    };
    auto failed = [&](const std::string& from, const std::string& text) {
        r.Failures.push_back(text);
        failedSources.push_back(from);
    };
    // Folders that lead out of P and stay the person's: nothing is written through them.
    std::vector<std::string> blocked;
    auto throughBlocked = [&](const std::string& to) {
        for (const std::string& b : blocked)
            if (to.rfind(b, 0) == 0) return true;
        return false;
    };

    // This installer's list takes the place of a file of that name of the person's.
    if (!found.Own && !found.Cut && Exists(P + kInstalledListName)) {
        std::string problem;
        if (IsFolder(P + kInstalledListName))
            problem = "The folder " + P + kInstalledListName + " stands where the list of the installed files goes.";
        else if (!setAside(kInstalledListName, true))
            problem = r.Failures.empty() ? std::string() : r.Failures.back();
        if (!problem.empty()) {
            r.Failures.clear();
            r.Refused = std::string(kMsgInstallCancelled) + "\n" + problem;
            return r;
        }
    }

    // The installation's own files that the list does not name (the list was lost, or an
    // earlier installer wrote them): a file byte-identical to one a release shipped. Listed with
    // the next write of the list, before any file takes a new place: until then the installation
    // is as it was, for the uninstaller it holds too.
    const Shipped shipped(S, P);
    for (const std::string& e : ShippedFilesIn(P, shipped, listLost))
        if (!isListed(e)) listed.push_back(e);
    // Files of the person's that an earlier installer set aside where this list has no record
    // of them (its list was lost, or it kept none): "NAME.own", "NAME.own-2", ... beside a name
    // of the installation's, where there is an installation (a first one leaves such a name to
    // the person). They are named and put back like those of this run.
    if (!fresh || found.Own || !listed.empty()) {
        std::vector<std::string> names = InstallationFileNames(P);
        names.push_back(kInstalledListName);
        for (const std::string& f : InstallationFolders()) names.push_back(f.substr(0, f.size() - 1));
        for (const std::string& name : names) {
            for (int i = 1; i < 100; ++i) {
                const std::string aside = name + (i == 1 ? std::string(".own") : ".own-" + std::to_string(i));
                if (!Exists(P + aside)) {
                    if (i > 1) break;
                    continue;
                }
                // A name with a record of its own set-aside file leaves other such names to the person.
                const bool recorded = std::any_of(asides.begin(), asides.end(), [&](const Aside& a) {
                    return a.second == aside || (a.first == name && Exists(P + a.second));
                });
                if (recorded || isListed(aside) || !EntryBelow(P, aside)) continue;
                // A list of this installer's that an earlier run set aside (it could not read it)
                // is no file of the person's: it goes with the installation.
                if (name == kInstalledListName && ReadList(P, aside).Own) {
                    listed.push_back(aside);
                    continue;
                }
                asides.push_back({name, aside});
            }
        }
    }

    // The copies are planned first; then every file is written beside its target, and only when
    // all of them are written do they take their names, so that a disc that fills (or any other
    // write that fails) leaves the installation as it was. `installed`: the file belongs to the
    // installation (else it is a setting of the person's, written only when there is none yet).
    struct Planned {
        std::string From, To;
        Source Kind = Source::Optional;
        bool Installed = true;
        bool Step = false;  // a step of the progress, no copy
    };
    std::vector<Planned> plan;
    auto copy = [&](const std::string& from, const std::string& to, Source kind, bool installed = true) {
        plan.push_back({from, to, kind, installed, false});
    };
    auto planStep = [&] { plan.push_back({{}, {}, Source::Optional, false, true}); };
    // Whether a planned copy writes its file (the others fail or are passed over without a write).
    auto writes = [&](const Planned& e) {
        return !e.Step && IsRegularFile(S + e.From) && !throughBlocked(e.To) && (e.Installed || !Exists(P + e.To));
    };
    NewFiles staged;  // the new files, written before any takes its target's place
    auto commit = [&](const Planned& e) {
        const std::string& from = e.From;
        const std::string& to = e.To;
        const std::string source = S + from, target = P + to;
        if (!IsRegularFile(source)) {
            if (e.Kind == Source::Optional) return;
            if (e.Kind == Source::Tool && !FindOnPath(from, places.PathList).empty()) return;
            failed(from, "missing in the setup folder: " + from);
            return;
        }
        if (throughBlocked(to)) {
            failedSources.push_back(from);
            return;
        }
        if (!e.Installed && Exists(target)) {
            staged.Drop(target);
            r.KeptSettings.push_back(to);
            copied.push_back(from);
            return;
        }
        // A file of the same name that the installation did not write is the person's: it
        // keeps its bytes under another name, and keeps its own when the copy fails.
        const bool folderInTheWay = IsFolder(target) && !fs::is_symlink(target);
        const bool newEntry = e.Installed && !folderInTheWay && !isListed(to);
        const bool makeRoom = newEntry && Exists(target);
        if (makeRoom && !setAside(to, false)) {
            staged.Drop(target);
            failedSources.push_back(from);
            return;
        }
        if (newEntry && !list(to)) {
            staged.Drop(target);
            if (makeRoom) putBack(to);
            failedSources.push_back(from);
            return;
        }
        std::string why;
        if ((staged.Has(target) || staged.Write(source, target, KindOf(to), why)) && staged.Place(target, why)) {
            copied.push_back(from);
            return;
        }
        failed(from, "copy " + from + " to " + target + ": " + why);
        if (newEntry) unlist(to);
        if (makeRoom) putBack(to);
    };
    // What becomes of a link that leads out of P where a folder goes.
    enum class OutsideLink {
        SetAside,  // a folder of the installation's files only: the link is set aside like a file
        Refuse,    // the server's folder, which also holds the person's settings: nothing is written through it
        Keep,      // a folder the installation only makes (the database may live on another disc)
    };
    auto folder = [&](const std::string& rel, OutsideLink outside) {
        const std::string path = P + rel;
        std::string bare = rel;
        bare.pop_back();
        std::error_code lec;
        if (outside != OutsideLink::Keep && fs::is_symlink(fs::symlink_status(P + bare, lec)) &&
            LeadsOutside(P, P + bare)) {
            if (outside == OutsideLink::Refuse) {
                std::error_code ec;
                r.Failures.push_back(P + bare + " is a link to " + fs::read_symlink(P + bare, ec).string() +
                                     ", outside " + P + ": nothing was written there. Make it a folder of " + P +
                                     " and install again.");
                blocked.push_back(rel);
                return;
            }
            if (!setAside(bare, true)) {
                blocked.push_back(rel);
                return;
            }
        }
        if (IsFolder(path)) return;
        if (!list(rel)) {
            blocked.push_back(rel);
            return;
        }
        if (!MakeFolder(path, KindOf(rel)) && !IsFolder(path)) {
            r.Failures.push_back("create folder " + path + ": " + std::strerror(errno));
            blocked.push_back(rel);
        }
    };

    // Folders.
    const std::vector<std::string> languages = LanguageFiles(S);
    folder(kServerFolder, OutsideLink::Refuse);
    folder("QueryResultCache/", OutsideLink::SetAside);
    step();
    if (!throughBlocked(std::string(kServerFolder) + "Database/"))
        folder(std::string(kServerFolder) + "Database/", OutsideLink::Keep);
    folder("Converter/", OutsideLink::Keep);
    // The workstation's language files, which its first run and settings offer.
    if (!languages.empty()) folder(kLanguageFolder, OutsideLink::SetAside);
    step();

    // The copy table. custom.ini holds the language the person chose: an update gives it the
    // release's texts of that language when it is a shipped file the person has not edited, and
    // keeps one with the person's changes; the other language's file is laid where the
    // installation has it.
    // The language of a custom.ini below P as it was shipped: the bytes of a file some release
    // shipped, or of a language file of the installation's own that its release laid beside it.
    // Empty for one with changes of the person's.
    auto uneditedLanguage = [&](const std::string& rel) { return AsShippedLanguage(P, rel, shipped, isListed); };
    std::string language = c.Language;
    if (!fresh) {
        language = uneditedLanguage("custom.ini");
        if (language.empty()) language = InstalledLanguage(P, c.Language, S);
    }
    for (const auto& row : CopyTable(language)) {
        for (const CopyRow& e : row) {
            const bool settings = !fresh && fs::path(e.To).filename() == "custom.ini" && IsRegularFile(P + e.To);
            if (!settings) {
                copy(e.From, e.To, e.Kind);
                continue;
            }
            const std::string asShipped = uneditedLanguage(e.To);
            if (!asShipped.empty() && asShipped == ShippedLanguage(e.From)) {
                copy(e.From, e.To, e.Kind);
                continue;
            }
            copied.push_back(e.From);
            if (asShipped.empty() && IsRegularFile(S + e.From) && !SameBytes(S + e.From, P + e.To))
                r.KeptLanguageFiles.push_back(e.To);
        }
        planStep();
    }
    for (const std::string& wl : WorklistTemplates()) copy(wl, "QueryResultCache/" + wl, Source::Optional);
    for (const std::string& l : languages) copy(l, l, Source::Required);
    if (fresh) {
        copy("windowseng.txt", c.Language == "English" ? "windows.txt" : "windowseng.ini", Source::Required, false);
        planStep();
        copy("windowsger.txt", c.Language == "Deutsch" ? "windows.txt" : "windowsger.ini", Source::Required, false);
        planStep();
    }
    copy(kReadMeName, kReadMeName, Source::Required);
    copy(kLicenceName, kLicenceName, Source::Required);
    copy(kUninstallerName, kUninstallerName, Source::Required);
    copy(kShippedListName, kShippedListName, Source::Optional);
    planStep();
    // The node list of an earlier installation stays.
    if (fresh) copy("dicom.txt", "dicom.txt", Source::Required, false);

    // Every new file beside its target, and room kept for the list's growth while they take their
    // names; when one cannot be written, none is put in place.
    {
        uintmax_t needed = kListRoom;
        for (const Planned& e : plan) {
            std::error_code ec;
            if (writes(e)) needed += fs::file_size(S + e.From, ec);
        }
        std::string failure;
        int error = 0;
        for (const Planned& e : plan) {
            if (!writes(e) || staged.Has(P + e.To)) continue;
            std::string why;
            if (!staged.Write(S + e.From, P + e.To, KindOf(e.To), why)) {
                error = errno;
                failure = "copy " + e.From + " to " + P + e.To + ": " + why;
                break;
            }
        }
        if (std::string why; failure.empty() && !HasRoom(P, kListRoomName, kListRoom, why)) {
            error = errno;
            failure = "write " + P + kListRoomName + ": " + why;
        }
        // Until the end of this run the list says that it is under way: a run ended half way is
        // said by the next.
        if (failure.empty()) {
            underWay = true;
            if (!writeList()) {
                error = errno;
                failure = r.Failures.back();
                r.Failures.pop_back();
            }
        }
        if (!failure.empty()) {
            staged.DropAll();
            underWay = false;
            r.Failures.push_back(failure);
            r.Advice = NothingReplacedAdvice(P, error, needed);
            return r;
        }
    }
    for (const Planned& e : plan) {
        if (e.Step) step();
        else commit(e);
    }

    if (fresh) {
        PrepareSettingsStore();
        struct Value {
            const char* key;
            const char* name;
            std::string data;
            bool fromPages;  // else a default, written only where the person has no value yet
        };
        const Value values[] = {
            {kKeyMendrel, "checkstate", "0\\", false}, {kKeyCompress, "comp", "1", false},
            {kKeyCompress, "jpeg", "ja", false},       {kKeyCrypt, "anonym", "nein", false},
            {kKeyCrypt, "crypt", "nein", false},       {kKeyCrypt, "pw", "", false},
            {kKeyLocal, "path", P, true},              {kKeyLocal, "qraet", c.QrAet, true},
            {kKeyLocal, "maet", c.MoveAet, true},      {kKeyLocal, "ibaet", c.ImageBoxAet, true},
            {kKeyLocal, "imagebox", c.ImageBox, true}, {kKeyViewer, "Localizer", "ja", false},
            {kKeyViewer, "UseExtViewer", "no", false}, {kKeyViewer, "ViewerDir", "", false},
        };
        for (const Value& v : values) {
            std::string present;
            if (!v.fromPages && platform::readLocalMachineString(v.key, v.name, present)) continue;
            if (!platform::writeLocalMachineString(v.key, v.name, v.data))
                r.Failures.push_back(std::string("registry value ") + v.key + "\\" + v.name + " in " +
                                     platform::registryFilePath());
        }
        CloseSettingsStore();

        zelk::ServerConfigRecord config;
        config.Comment = zelk::kInstallerComment;
        config.AET = c.ImageBoxAet;
        config.Port = c.Port;
        if (c.AutoFileManagement) config.MaxDaysLocal = c.Days;
        config.ImageBox = c.ImageBox;
        // The person's own lines in a file that is there already stay; only the pages' values
        // are written into it.
        const std::string serverFolder = P + kServerFolder;
        const std::string there = zelk::FindInFolder(serverFolder, zelk::kServerConfigName);
        if (throughBlocked(kServerFolder)) {
            // Said with the folder.
        } else if (!there.empty() && IsRegularFile(there)) {
            auto lines = zelk::ReadTextLines(there);
            if (!lines)
                r.Failures.push_back("read " + there + ": " + std::strerror(errno));
            else if (!WriteOver(there, MergedServerConfig(*lines, config), Kind::Private, why))
                r.Failures.push_back("write " + there + ": " + why);
            else
                r.UpdatedSettings.push_back(there.substr(P.size()));
        } else if (!WriteOver(serverFolder + zelk::kServerConfigName, zelk::ServerConfigText(config), Kind::Private, why)) {
            r.Failures.push_back("write " + serverFolder + zelk::kServerConfigName + ": " + why);
        }
    }

    underWay = false;
    writeList();

    // What an earlier release (or a looser umask) left open to other accounts is closed: the
    // settings this run kept and the files it did not replace.
    CloseInstallation(P);

    // The setup folder stays whole until the installation has succeeded: a second try needs
    // every file of it.
    if (r.Failures.empty()) {
        for (const std::string& name : DeletionList()) {
            if (std::find(copied.begin(), copied.end(), name) == copied.end()) continue;
            std::error_code ec;
            if (fs::remove(S + name, ec)) r.Deleted.push_back(name);
        }
        for (const std::string& name : languages) {
            std::error_code ec;
            if (fs::remove(S + name, ec)) r.Deleted.push_back(name);
        }
        if (!languages.empty()) ::rmdir((S + kLanguageFolder).c_str());
    }
    for (const auto& n : copied) {
        if (std::find(failedSources.begin(), failedSources.end(), n) != failedSources.end()) continue;
        if (std::find(r.Copied.begin(), r.Copied.end(), n) == r.Copied.end()) r.Copied.push_back(n);
    }
    // Every set-aside file is named, also those of earlier runs.
    for (const Aside& a : asides)
        if (Exists(P + a.second)) r.SetAside.push_back(a);

    // Desktop and menu entries, when the workstation they start is installed; failures here do
    // not stop the installation. An entry of that name that is not this installation's (the
    // person's, another installation's) stays, and this one takes the next free name.
    if (fresh && IsRegularFile(P + "varkon") && isListed("varkon")) {
        const std::string text = DesktopEntryText(P);
        for (const std::string& dir : {places.DesktopFolder, places.ProgramsFolder}) {
            if (dir.empty()) continue;
            // The person's own data folders, made for them only when missing.
            if (!IsFolder(dir)) MakeFolders(dir, Kind::PrivateFolder);
            const std::string file = FreeDesktopEntryPath(zelk::WithTrailingSlash(dir), P);
            // Launchers: a desktop trusts an entry only when it may run it.
            // A half written entry goes; a link there (which is never written through) stays.
            if (std::string why; !WriteFileBytes(file, text, Kind::Program, why) && !fs::is_symlink(file)) ::unlink(file.c_str());
        }
    }
    return r;
}

std::string InstalledLanguage(const std::string& programFolder, const std::string& otherwise,
                              const std::string& setupFolder) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    const std::string custom = zelk::FindInFolder(P, "custom.ini");
    if (custom.empty()) return otherwise;
    const std::string S = zelk::WithTrailingSlash(setupFolder);
    const std::string mine = ReadFile(custom);
    struct Reference {
        const char* language;
        std::string path;
    };
    std::vector<Reference> refs;
    for (const std::string& folder : {S, P}) {
        if (folder.empty()) continue;
        if (folder == S) {
            refs.push_back({"English", S + "english.ini"});
            refs.push_back({"Deutsch", S + "german.ini"});
        }
        refs.push_back({"English", folder + kLanguageFolder + "EN.ini"});
        refs.push_back({"Deutsch", folder + kLanguageFolder + "DE.ini"});
    }
    // The installer lays a language file there as it is.
    for (const Reference& ref : refs)
        if (IsRegularFile(ref.path) && ReadFile(ref.path) == mine) return ref.language;
    // Else the language with the most texts in common (the workstation may have written it).
    platform::IniFile inUse;
    inUse.loadFromText(mine);
    std::string best = otherwise;
    size_t bestShared = 0;
    bool tie = false;
    for (const Reference& ref : refs) {
        if (!IsRegularFile(ref.path)) continue;
        const size_t shared = platform::IniFile(ref.path).sharedValues(inUse);
        if (shared > bestShared) {
            best = ref.language;
            bestShared = shared;
            tie = false;
        } else if (shared == bestShared && shared > 0 && best != ref.language) {
            tie = true;
        }
    }
    return tie || bestShared == 0 ? otherwise : best;
}

std::string KeptFilesText(const Report& report, const std::string& programFolder) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    std::string t = UnfinishedText(report, P, "this run has laid the installation anew.");
    if (!report.SetAside.empty()) {
        t += "\nYour own files of the same names as the installation's are kept under new names (the uninstaller "
             "puts them back):";
        for (const auto& [was, now] : report.SetAside) t += "\n    " + P + was + " -> " + P + now;
    }
    if (!report.KeptSettings.empty()) {
        t += "\nThese settings were kept as they were:";
        for (const std::string& k : report.KeptSettings) t += "\n    " + P + k;
    }
    if (!report.KeptLanguageFiles.empty()) {
        t += "\nThese language files hold changes of your own and were kept as they were, without the new texts of "
             "this release (those are in " + P + kLanguageFolder + "):";
        for (const std::string& k : report.KeptLanguageFiles) t += "\n    " + P + k;
    }
    if (!report.UpdatedSettings.empty()) {
        t += "\nOnly the values of the pages were written into these settings; every other line of them was kept:";
        for (const std::string& k : report.UpdatedSettings) t += "\n    " + P + k;
    }
    return t;
}

std::string PutBackText(const Report& report, const std::string& programFolder) {
    const std::string P = zelk::WithTrailingSlash(programFolder);
    std::string t = UnfinishedText(report, P, "they went with the installation.");
    if (!report.KeptChanges.empty()) {
        t += "\nThese files hold changes of your own and were kept where they are:";
        for (const std::string& k : report.KeptChanges) t += "\n    " + P + k;
    }
    if (!report.PutBack.empty()) {
        t += "\nYour own files that the installation had set aside are back under their names:";
        for (const auto& [now, was] : report.PutBack) t += "\n    " + P + now + " -> " + P + was;
    }
    if (!report.LeftAside.empty()) {
        t += "\nThese files of yours keep the names they were given, as a file of their own name is there now:";
        for (const auto& [now, was] : report.LeftAside) t += "\n    " + P + now + " (" + P + was + ")";
    }
    return t;
}

bool SelfDelete(const std::string& installerPath, const std::string& setupFolder) {
    if (::unlink(installerPath.c_str()) != 0) return false;
    if (!setupFolder.empty()) ::rmdir(setupFolder.c_str());
    return true;
}

Report Uninstall(const std::string& programFolder, const Places& places, const std::string& uninstallerPath,
                 const AskToClose& ask) {
    Report r;
    const std::string P = zelk::WithTrailingSlash(programFolder);
    const std::string nothing = "\nNothing has been removed.";
    std::error_code ec;

    const FolderLock lock(P);
    if (lock.busy()) {
        r.Refused = BusyMessage(P) + nothing;
        return r;
    }
    if (const std::string unreadable = UnreadableListText(P, "start " + P + kUninstallerName + " again.");
        !unreadable.empty()) {
        r.Refused = unreadable + nothing;
        return r;
    }
    // Only what the installation wrote goes: without its list nothing is known to be ours.
    ListFile list = ReadList(P);
    // Without its list the installation's files are those byte-identical to shipped ones; with
    // it those are the installation's as well.
    const Shipped shipped({}, P);
    const bool listLost = !list.Own && (list.Cut || !Exists(P + kInstalledListName));
    if (list.Own || listLost) {
        for (const std::string& e : ShippedFilesIn(P, shipped, listLost))
            if (std::find(list.Entries.begin(), list.Entries.end(), e) == list.Entries.end()) {
                list.Entries.push_back(e);
                list.Own = list.Own || e.back() != '/';
            }
    }
    const std::vector<std::string>& entries = list.Entries;
    if (!list.Own) {
        r.Refused = (Exists(P + kInstalledListName) && !list.Cut
                         ? "The file " + P + kInstalledListName + " is not the list this installer writes"
                         : "There is no list of the installed files (" + P + kInstalledListName + ")") +
                    ", so the files of the installation cannot be told from others in the folder." + nothing +
                    "\nTo remove it, install Varkon Workstation into " + P +
                    " again (Re-install the software; your files there are kept, and those of the same names as "
                    "the installation's are set aside), then start " + P + kUninstallerName +
                    " again; or, after saving what you want to keep, remove the folder yourself.";
        return r;
    }
    // A folder that cannot be written would keep part of the installation: nothing goes then.
    {
        std::vector<std::string> folders{""};
        for (const std::string& e : entries) {
            if (!EntryBelow(P, e)) continue;
            std::string parent = fs::path(e.back() == '/' ? e.substr(0, e.size() - 1) : e).parent_path().string();
            folders.push_back(parent.empty() ? parent : parent + "/");
        }
        if (const std::vector<std::string> locked = UnwritableFolders(P, folders); !locked.empty()) {
            r.Refused = "The uninstaller cannot remove files from these folders:" +
                        UnwritableText(P, locked, "start " + P + kUninstallerName + " again.") + nothing;
            return r;
        }
    }
    std::string why;
    if (!AskUntilClosed(P, ask, why)) {
        r.Refused = why + nothing;
        return r;
    }

    // The service's unit, while its launcher is still there; a unit that starts another
    // installation's launcher is not this one's to remove. A unit that stays must keep
    // everything it runs.
    const std::string unit = UnitFile();
    const std::string launcher = P + kServerFolder + "holvane";
    if (IsRegularFile(unit) && SamePath(holvane::UnitProgram(ReadFile(unit)), launcher)) {
        auto res = platform::runProcess({launcher, "/U"}, std::chrono::seconds(30));
        if (res.exitCode != 0 || IsRegularFile(unit)) {
            std::string reason;
            std::istringstream lines(res.out + "\n" + res.err);
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && line != "Error!" && line.find("\x1b") == std::string::npos) reason = line;
            const std::string setting = Env(holvane::kUnitFolderSetting);
            r.Refused = "The service unit " + unit + " starts the store server of this installation and could not be "
                        "removed" + (reason.empty() ? std::string(".") : ": " + reason + ".") +
                        "\nRemove it as root with\n    sudo " +
                        (setting.empty() ? std::string() : ShellWord(std::string(holvane::kUnitFolderSetting) + "=" + setting) + " ") +
                        ShellWord(launcher) + " /U\nand start the uninstaller again." + nothing;
            return r;
        }
    }
    if (!StopServer(P, r.ServerStopped, why)) {
        r.Refused = why + nothing;
        return r;
    }

    // Whether the uninstall entry names this installation, told while its uninstaller is there
    // (through whichever spelling of P); the entry itself goes last.
    std::string uninstallString;
    const bool ownUninstallEntry =
        platform::readLocalMachineString(kKeyUninstall, "UninstallString", uninstallString) &&
        SamePath(uninstallString, P + kUninstallerName);

    // The listed files; the uninstaller that runs goes last, and the folders when empty.
    std::string self;
    if (!uninstallerPath.empty()) {
        const fs::path rel = fs::path(uninstallerPath).lexically_relative(P);
        if (!rel.empty() && *rel.begin() != "..") self = rel.string();
    }
    r.Unfinished = RemoveUnfinished(P) || list.UnderWay;
    // A file of the installation's that holds changes of the person's (a language file edited by
    // hand) stays where it is, and the message names it.
    const bool canTell = IsShippedList(P + kShippedListName);
    const auto isListed = [&](const std::string& n) { return std::find(entries.begin(), entries.end(), n) != entries.end(); };
    std::set<std::string> changed;
    for (const std::string& e : entries)
        if (e.back() != '/' && EntryBelow(P, e) && ChangedByThePerson(P, e, shipped, canTell, isListed)) changed.insert(e);
    std::vector<std::string> left, folders;
    bool selfListed = false;
    for (const std::string& e : entries) {
        if (!EntryBelow(P, e)) {
            r.Failures.push_back("not removed, not a path in " + P + ": " + e);
            continue;
        }
        if (e.back() == '/') {
            folders.push_back(e);
        } else if (changed.count(e)) {
            r.KeptChanges.push_back(e);
        } else if (e == self) {
            selfListed = true;
        } else if (fs::is_directory(fs::symlink_status(P + e, ec))) {
            r.Failures.push_back("not removed, now a folder: " + P + e);
        } else if (!fs::remove(P + e, ec) && ec) {
            r.Failures.push_back("remove " + P + e + ": " + ec.message());
            left.push_back(e);
        } else {
            r.Deleted.push_back(e);
        }
        // What an installation that was ended half way was writing beside a listed file.
        if (e.back() != '/' && EntryBelow(P, e)) fs::remove(P + e + kNewSuffix, ec);
    }
    // A program of ours that stays (the list did not name it) keeps the installation: it is not
    // removed then, and the message names it.
    for (const std::string& name : InstallationFileNames(P))
        if (name != self && std::find(entries.begin(), entries.end(), name) == entries.end() && ProgramOfOurs(P, name))
            r.Failures.push_back("not removed, a program of Varkon Workstation that the list of the installed files "
                                 "does not name: " + P + name);
    // Deepest first; a folder that still holds the user's files stays. So do the installation's
    // folders that the list does not name (a list cut short, or lost) when they are empty.
    for (const std::string& f : InstallationFolders())
        if (std::find(folders.begin(), folders.end(), f) == folders.end() && IsFolder(P + f) &&
            !fs::is_symlink(P + f.substr(0, f.size() - 1), ec))
            folders.push_back(f);
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& f : folders)
        if (::rmdir((P + f).c_str()) != 0 && errno != ENOENT &&
            std::find(entries.begin(), entries.end(), f) != entries.end())
            left.push_back(f);

    // The person's files that the installation set aside take their names again where those
    // are free; the others stay under their new names, still recorded.
    auto putBack = [&] {
        std::vector<Aside> kept;
        for (const Aside& a : list.Asides) {
            if (!EntryBelow(P, a.first) || !EntryBelow(P, a.second)) continue;
            const std::string own = P + a.first, now = P + a.second;
            if (!Exists(now)) continue;
            if (SameFile(own, now)) {
                // A run ended before it took the name over: the file has both names.
                ::unlink(now.c_str());
                r.PutBack.push_back({a.second, a.first});
            } else if (!Exists(own) && ::rename(now.c_str(), own.c_str()) == 0) {
                r.PutBack.push_back({a.second, a.first});
            } else {
                r.LeftAside.push_back({a.second, a.first});
                kept.push_back(a);
            }
        }
        return kept;
    };
    if (r.Failures.empty() && selfListed) {
        if (::unlink(uninstallerPath.c_str()) != 0 && errno != ENOENT)
            r.Failures.push_back("remove " + uninstallerPath + ": " + std::strerror(errno));
        else
            selfListed = false;
    }
    if (!r.Failures.empty()) {
        // The list and the uninstaller stay for another try with what is left, and so do the
        // entries that start the workstation and the registration that offers its removal.
        if (selfListed) left.push_back(self);
        const std::vector<Aside> kept = putBack();
        if (!WriteInstalledList(P, left, kept, false, why)) r.Failures.push_back("write " + P + kInstalledListName + ": " + why);
        return r;
    }
    fs::remove(P + kInstalledListName, ec);
    putBack();

    // Every file of the installation is gone: now the entries that this installation wrote go,
    // whichever spelling of P they name (an entry edited by the user stays).
    for (const std::string& dir : {places.DesktopFolder, places.ProgramsFolder}) {
        if (dir.empty()) continue;
        for (int i = 1; i < 100; ++i) {
            const std::string file = DesktopEntryPath(zelk::WithTrailingSlash(dir), i);
            if (OwnDesktopEntry(file, P)) fs::remove(file, ec);
        }
    }

    // The uninstall key and the value that offers an update, when they name this installation
    // (another one's stay).
    const std::string reg = platform::registryFilePath();
    if (IsRegularFile(reg)) {
        platform::IniFile ini(reg);
        std::string path;
        bool changed = false;
        if (ownUninstallEntry) {
            ini.eraseSection(std::string("HKEY_LOCAL_MACHINE\\") + kKeyUninstall);
            changed = true;
        }
        if (platform::readLocalMachineString(kKeyLocal, "path", path) && SamePath(path, P)) {
            ini.deleteKey(std::string("HKEY_LOCAL_MACHINE") + kKeyLocal, "path");
            changed = true;
        }
        if (changed && !ini.save()) r.Failures.push_back("write " + reg);
    }

    return r;
}

}  // namespace varkon::pelmora
