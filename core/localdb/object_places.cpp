#include "core/localdb/object_places.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <map>
#include <mutex>
#include <unordered_set>

#include "index/index_files.h"

namespace varkon::core {

namespace {

using FileState = ObjectPlaceBook::FileState;

// A process that lists a large store keeps no more states than this in memory (the records keep
// them all).
constexpr size_t kMaxKnown = 400000;
// A record larger than this is not read (no series lists that many objects).
constexpr int64_t kMaxRecord = int64_t{256} << 20;

int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec; }

FileState stateOf(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
}

int64_t nowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

// A file's times move in steps (a clock tick, or whole seconds on some file systems): a file
// changed in the step in which it was read could be changed again without its times showing it.
// So a state is kept only when its change time lies clearly before the read; a newer file is read
// again at the next listing.
bool settled(const FileState& s, int64_t readAt) {
    const int64_t step = s.ctimeNs % 1000000000LL == 0 ? 2000000000LL : 100000000LL;
    return s.ctimeNs <= readAt - step;
}

// The check of a record line: FNV-1a over the study, the series and the line's text.
uint64_t lineCheck(std::string_view study, std::string_view series, std::string_view text) {
    uint64_t h = 1469598103934665603ULL;
    for (std::string_view part : {study, series, text}) {
        for (const char c : part) {
            h ^= static_cast<unsigned char>(c);
            h *= 1099511628211ULL;
        }
        h ^= 0x1F;  // between the parts
        h *= 1099511628211ULL;
    }
    return h;
}

void appendNumber(std::string& out, uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::string recordLine(std::string_view study, std::string_view series, std::string_view sop, const FileState& s) {
    std::string line(sop);
    for (const uint64_t v : {s.device, s.inode, uint64_t(s.size), uint64_t(s.mtimeNs), uint64_t(s.ctimeNs)}) {
        line += '\t';
        appendNumber(line, v);
    }
    char hex[17];
    const uint64_t check = lineCheck(study, series, line);
    for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(check >> (60 - 4 * i)) & 0xF];
    line += '\t';
    line.append(hex, 16);
    line += '\n';
    return line;
}

// One record line (without its LF); false unless it is whole and its check holds.
bool parseLine(std::string_view line, std::string_view study, std::string_view series, std::string& sop,
               FileState& s) {
    const size_t lastTab = line.rfind('\t');
    if (lastTab == std::string_view::npos || line.size() - lastTab != 17) return false;
    const std::string_view text = line.substr(0, lastTab), hex = line.substr(lastTab + 1);
    uint64_t check = 0;
    if (const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), check, 16);
        r.ec != std::errc() || r.ptr != hex.data() + hex.size() || check != lineCheck(study, series, text))
        return false;
    uint64_t v[5];
    size_t at = text.find('\t');
    if (at == std::string_view::npos || !IsIndexUid(text.substr(0, at))) return false;
    sop.assign(text.substr(0, at));
    for (uint64_t& n : v) {
        const char* p = text.data() + at + 1;
        const char* end = text.data() + text.size();
        const auto r = std::from_chars(p, end, n);
        if (r.ec != std::errc() || r.ptr == p || (r.ptr != end && *r.ptr != '\t')) return false;
        at = size_t(r.ptr - text.data());
    }
    if (at != text.size()) return false;
    s = {v[0], v[1], int64_t(v[2]), int64_t(v[3]), int64_t(v[4])};
    return true;
}

std::string withSlash(const std::string& root) { return root.empty() || root.back() == '/' ? root : root + '/'; }

// The series folders this process listed, watched through one inotify instance: each keeps a
// count of the changes the kernel reported to its object files, and the objects found to be
// themselves since the count last moved. Shared by every book of the process (the viewer, the
// browser and their workers each hold index objects of their own).
class FolderWatch {
public:
    // The watch of the folder at `path`, whose identity `st` gives, made when there is none: true
    // and its count of changes when it is watched. Every change reported since the last call is
    // taken first.
    bool begin(const std::string& path, const struct stat& st, uint64_t& changes) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!ready()) return false;
        drain();
        const Key key{uint64_t(st.st_dev), uint64_t(st.st_ino)};
        auto it = folders_.find(key);
        if (it == folders_.end()) {
            const int wd = add(path, key);
            if (wd < 0) return false;
            it = folders_.try_emplace(key).first;
            it->second.wd = wd;
            byWatch_[wd] = key;
        }
        Folder& f = it->second;
        f.used = ++uses_;
        if (f.goodAt != f.changes) {
            good_ -= f.good.size();
            f.good.clear();
            f.goodAt = f.changes;
        }
        changes = f.changes;
        return true;
    }

    // Whether `sop` was found to be itself in the folder and nothing changed there since.
    bool good(uint64_t device, uint64_t inode, uint64_t changes, const std::string& sop) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = folders_.find({device, inode});
        return it != folders_.end() && it->second.changes == changes && it->second.goodAt == changes &&
               it->second.good.count(sop) != 0;
    }

    // `sop` found to be itself, by a look that began after the count stood at `changes`.
    void found(uint64_t device, uint64_t inode, uint64_t changes, const std::string& sop) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = folders_.find({device, inode});
        if (it == folders_.end() || it->second.changes != changes || it->second.goodAt != changes) return;
        if (it->second.good.insert(sop).second) ++good_;
        while (good_ > kMaxGood && folders_.size() > 1) dropLeastUsed();
    }

private:
    using Key = std::pair<uint64_t, uint64_t>;  // device, inode
    struct Folder {
        int wd = -1;
        uint64_t changes = 0, goodAt = 0, used = 0;
        std::unordered_set<std::string> good;
    };
    static constexpr size_t kMaxFolders = 2048;
    static constexpr size_t kMaxGood = 400000;
    // A file removed or moved away counts too: a file known good is then known to be there.
    static constexpr uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE |
                                      IN_MOVED_FROM | IN_DELETE_SELF | IN_ONLYDIR;

    // The instance of this process (a child made by fork would take its parent's reports).
    bool ready() {
        if (fd_ >= 0 && owner_ == ::getpid()) return true;
        if (fd_ >= 0) ::close(fd_);
        folders_.clear();
        byWatch_.clear();
        good_ = 0;
        owner_ = ::getpid();
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return fd_ >= 0;
    }

    // A watch reports what is done through this machine's kernel: not a change made by another
    // machine to a folder it shares.
    static bool local(const std::string& path) {
        struct statfs fs {};
        if (::statfs(path.c_str(), &fs) != 0) return false;
        switch (static_cast<unsigned long>(fs.f_type)) {
            case EXT4_SUPER_MAGIC:
            case XFS_SUPER_MAGIC:
            case BTRFS_SUPER_MAGIC:
            case TMPFS_MAGIC:
            case F2FS_SUPER_MAGIC:
                return true;
            default:
                return false;
        }
    }

    // A watch of the folder with identity `key` that `path` names (-1 when it cannot be made).
    // It is made through the folder opened (its link in /proc, which the watch follows), so that
    // it is the folder whose identity was taken.
    int add(const std::string& path, const Key& key) {
        if (!local(path)) return -1;
        const int dir = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) return -1;
        struct stat st {};
        int wd = -1;
        if (::fstat(dir, &st) == 0 && Key{uint64_t(st.st_dev), uint64_t(st.st_ino)} == key) {
            if (folders_.size() >= kMaxFolders) dropLeastUsed();
            wd = ::inotify_add_watch(fd_, ("/proc/self/fd/" + std::to_string(dir)).c_str(), kMask);
        }
        ::close(dir);
        // A watch of the same number left from a folder gone: it is this folder's now.
        if (wd >= 0)
            if (const auto old = byWatch_.find(wd); old != byWatch_.end() && old->second != key) forget(old->second);
        return wd;
    }

    void forget(const Key& key) {
        const auto it = folders_.find(key);
        if (it == folders_.end()) return;
        good_ -= it->second.good.size();
        byWatch_.erase(it->second.wd);
        folders_.erase(it);
    }

    void dropLeastUsed() {
        auto least = folders_.begin();
        for (auto it = folders_.begin(); it != folders_.end(); ++it)
            if (it->second.used < least->second.used) least = it;
        if (least == folders_.end()) return;
        ::inotify_rm_watch(fd_, least->second.wd);
        forget(least->first);
    }

    void drain() {
        alignas(inotify_event) char buf[16384];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            for (const char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + e->len;
                if (e->mask & IN_Q_OVERFLOW) {
                    for (auto& [key, f] : folders_) ++f.changes;
                    continue;
                }
                const auto w = byWatch_.find(e->wd);
                if (w == byWatch_.end()) continue;
                if (e->mask & IN_IGNORED) {
                    forget(w->second);
                    continue;
                }
                // A folder removed: its identity may be given to a new one.
                if (e->mask & IN_DELETE_SELF) {
                    ::inotify_rm_watch(fd_, e->wd);
                    forget(w->second);
                    continue;
                }
                // Object files only: the thumbnails and the files being written beside under
                // hidden names change nothing listed; an event of the folder itself counts.
                const std::string_view name = e->len ? std::string_view(e->name) : std::string_view();
                if (name.empty() || name.ends_with(".dcm")) ++folders_[w->second].changes;
            }
        }
    }

    std::mutex lock_;
    int fd_ = -1;
    pid_t owner_ = 0;
    uint64_t uses_ = 0;
    size_t good_ = 0;  // objects known good, over all folders
    std::map<Key, Folder> folders_;
    std::unordered_map<int, Key> byWatch_;
};

FolderWatch& folderWatch() {
    static FolderWatch* watch = new FolderWatch;  // lives as long as the process
    return *watch;
}

}  // namespace

ObjectPlaceBook::Listing::Listing(ObjectPlaceBook& book, const std::string& databaseRoot, const std::string& imageRoot,
                                  const std::string& study, const std::string& series)
    : book_(book), study_(study), series_(series) {
    if (!imageRoot.empty()) {
        objects_ = withSlash(imageRoot) + study + "/" + series + "/";
        struct stat st {};
        if (::stat(objects_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            folderDevice_ = uint64_t(st.st_dev);
            folderInode_ = uint64_t(st.st_ino);
            watched_ = folderWatch().begin(objects_, st, changes_);
        } else {
            folderTried_ = true;  // no series folder: no file to judge
        }
    }
    if (!databaseRoot.empty()) record_ = withSlash(databaseRoot) + study + "/" + series + "/" + kImageChecksName;
    if (book_.listings_ == 0 && book_.knownCount_ > kMaxKnown) {
        book_.records_.clear();
        book_.knownCount_ = 0;
    }
    ++book_.listings_;
}

ObjectPlaceBook::Listing::~Listing() {
    if (folder_ >= 0) ::close(folder_);
    keep();
    --book_.listings_;
}

bool ObjectPlaceBook::Listing::openFolder() {
    if (!folderTried_) {
        folderTried_ = true;
        folder_ = ::open(objects_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Another folder put at the path since the listing began: its files are looked at
        // without the watch of the one before.
        struct stat st {};
        if (folder_ >= 0 && (::fstat(folder_, &st) != 0 || uint64_t(st.st_dev) != folderDevice_ ||
                             uint64_t(st.st_ino) != folderInode_))
            watched_ = false;
    }
    return folder_ >= 0;
}

ObjectPlaceBook::Record& ObjectPlaceBook::Listing::rec() {
    if (!rec_) {
        std::string key = record_;
        if (key.empty()) key.append(1, '\0').append(study_).append(1, '/').append(series_);
        rec_ = &book_.record(key, record_, study_, series_);
    }
    return *rec_;
}

std::string ObjectPlaceBook::Listing::otherObjectAt(const std::string& sop) {
    if (objects_.empty()) return {};
    asked_.push_back(sop);
    if (watched_ && folderWatch().good(folderDevice_, folderInode_, changes_, sop)) return {};
    if (!openFolder()) return {};
    const std::string name = sop + ".dcm";
    struct stat st {};
    if (::fstatat(folder_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return {};
    // A file of one name: every write into it is reported in this folder.
    const bool oneName = st.st_nlink == 1;
    if (const auto it = rec().known.find(sop); it != rec_->known.end() && it->second == stateOf(st)) {
        if (watched_ && oneName) folderWatch().found(folderDevice_, folderInode_, changes_, sop);
        return {};
    }
    const int64_t readAt = nowNs();
    const int fd = ::openat(folder_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat before {}, after {};
    PlaceHeld held = PlaceHeld::Unknown;
    std::string other;
    if (::fstat(fd, &before) == 0 && S_ISREG(before.st_mode)) {
        ++book_.filesRead_;
        held = ObjectHeldIn(fd, uint64_t(before.st_size), study_, series_, sop, &other);
    }
    // The state read is the one kept: unchanged from before the read to after it.
    const bool steady = held == PlaceHeld::Itself && ::fstat(fd, &after) == 0 && stateOf(after) == stateOf(before);
    ::close(fd);
    if (held == PlaceHeld::Other) return other;
    // The watch began before the read: a write since is reported, however soon it came.
    if (steady && watched_ && before.st_nlink == 1) folderWatch().found(folderDevice_, folderInode_, changes_, sop);
    if (steady && settled(stateOf(before), readAt) && book_.know(*rec_, sop, stateOf(before)) && !record_.empty())
        added_ += recordLine(study_, series_, sop, stateOf(before));
    return {};
}

bool ObjectPlaceBook::Listing::knownThere(const std::string& sop) const {
    return watched_ && !objects_.empty() && folderWatch().good(folderDevice_, folderInode_, changes_, sop);
}

void ObjectPlaceBook::Listing::keep() {
    if (added_.empty() || record_.empty() || !rec_) return;
    Record& r = *rec_;
    const size_t added = size_t(std::count(added_.begin(), added_.end(), '\n'));
    if (r.lines + added > 2 * asked_.size() + 64) {
        // Lines of objects no longer listed, and states gone by: the record is written anew with
        // those of the objects this listing asked for.
        std::string content;
        size_t lines = 0;
        std::unordered_set<std::string_view> done;
        for (const std::string& sop : asked_)
            if (const auto it = r.known.find(sop); it != r.known.end() && done.insert(sop).second) {
                content += recordLine(study_, series_, sop, it->second);
                ++lines;
            }
        ReplacedFile written;
        if (!ReplaceFileContent(record_, content, nullptr, &written)) return;
        r.device = written.stamp.device;
        r.inode = written.stamp.inode;
        r.size = r.taken = written.stamp.size;
        r.mtimeNs = written.stamp.mtimeNs;
        r.lines = lines;
        return;
    }
    const int fd = ::open(record_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write: another process appending at the same time puts its lines before or after.
    size_t done = 0;
    while (done < added_.size()) {
        const ssize_t n = ::write(fd, added_.data() + done, added_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    struct stat st {};
    if (done == added_.size() && ::fstat(fd, &st) == 0) {
        const bool followed = uint64_t(st.st_dev) == r.device && uint64_t(st.st_ino) == r.inode &&
                              r.size == r.taken && int64_t(st.st_size) == r.taken + int64_t(done);
        const bool made = int64_t(st.st_size) == int64_t(done);
        // Only these lines were added since the record was taken: nothing to read there next time.
        if (followed || made) {
            r.device = uint64_t(st.st_dev);
            r.inode = uint64_t(st.st_ino);
            r.size = r.taken = int64_t(st.st_size);
            r.mtimeNs = nanoseconds(st.st_mtim);
            r.lines = made ? added : r.lines + added;
        }
    }
    ::close(fd);
}

bool ObjectPlaceBook::know(Record& r, const std::string& sop, const FileState& state) {
    auto [it, inserted] = r.known.try_emplace(sop, state);
    if (inserted) {
        ++knownCount_;
        return true;
    }
    if (it->second == state) return false;
    it->second = state;
    return true;
}

ObjectPlaceBook::Record& ObjectPlaceBook::record(const std::string& key, const std::string& path,
                                                 std::string_view study, std::string_view series) {
    Record& r = records_[key];
    if (path.empty()) return r;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return r;
    if (uint64_t(st.st_dev) == r.device && uint64_t(st.st_ino) == r.inode && int64_t(st.st_size) == r.size &&
        nanoseconds(st.st_mtim) == r.mtimeNs)
        return r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return r;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRecord) {
        ::close(fd);
        return r;
    }
    // The same file grown: only what was appended since; another file (written anew): all of it.
    // The states known stay either way: each says what a file in that state holds.
    const bool same = uint64_t(st.st_dev) == r.device && uint64_t(st.st_ino) == r.inode && int64_t(st.st_size) >= r.taken;
    const int64_t from = same ? r.taken : 0;
    if (!same) r.lines = 0;
    std::string bytes(size_t(int64_t(st.st_size) - from), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(from + int64_t(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    bytes.resize(got);
    // Whole lines only: a line being appended is taken once it is there whole.
    const size_t whole = bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1;
    std::string sop;
    FileState state;
    for (size_t at = 0; at < whole;) {
        const size_t end = bytes.find('\n', at);
        if (parseLine(std::string_view(bytes).substr(at, end - at), study, series, sop, state)) know(r, sop, state);
        ++r.lines;
        at = end + 1;
    }
    r.device = uint64_t(st.st_dev);
    r.inode = uint64_t(st.st_ino);
    r.taken = from + int64_t(whole);
    r.size = from + int64_t(got);
    r.mtimeNs = nanoseconds(st.st_mtim);
    return r;
}

}  // namespace varkon::core
