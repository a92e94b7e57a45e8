/*
 * Keeps a log beside an index file that records how its lines changed, so a reader can follow a
 * change from the log. The describe functions compare old and new lines and fill an IndexChange;
 * AppendIndexChange turns it into one record with a mark, length and checksum and adds it to the
 * log. ReadIndexChanges opens the log for each call, while IndexChangesFollower keeps its
 * descriptor and buffer between calls. Both parse with the same code, which drops records that are
 * cut or damaged. Writer and parser must agree on field order and width.
 */
#include "index/index_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace varkon::core {

namespace {

constexpr char kMagic[8] = {'V', 'K', 'I', 'X', 'C', 'H', 'G', '1'};

// The FNV-1a step. The running hash is passed in, so data can be hashed in pieces with the same
// result as in one go.
uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

template <class T>
void put(std::string& out, T v) {
    // Copies the value's memory as it is, so the field's type and the machine's byte order are
    // part of the record format.
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void putStamp(std::string& out, const FileStamp& s) {
    // Same order as Reader::getStamp; change both together.
    put(out, s.size);
    put(out, s.mtimeNs);
    put(out, s.device);
    put(out, s.inode);
}

// Walks a record's bytes. pos never passes data.size(), which keeps the subtraction in get from
// wrapping round. A failed get leaves pos where it was.
struct Reader {
    std::string_view data;
    size_t pos = 0;
    template <class T>
    bool get(T& v) {
        if (data.size() - pos < sizeof v) return false;
        // Fields follow lines of arbitrary length and may be unaligned, hence memcpy and not a
        // cast.
        std::memcpy(&v, data.data() + pos, sizeof v);
        pos += sizeof v;
        return true;
    }
    bool getStamp(FileStamp& s) { return get(s.size) && get(s.mtimeNs) && get(s.device) && get(s.inode); }
};

// One record from the start of `data`; false when it is not a whole record.
bool parseRecord(std::string_view data, IndexChange& c, size_t& length) {
    // The smallest record is 20 bytes: mark 8, length 4, checksum 8.
    if (data.size() < sizeof kMagic + 4 + 8 || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0) return false;
    uint32_t len = 0;
    std::memcpy(&len, data.data() + sizeof kMagic, 4);
    // The length counts the whole record, mark and checksum included. It is bounded here because
    // the reads below rely on it.
    if (len < sizeof kMagic + 4 + 8 || len > data.size()) return false;
    uint64_t sum = 0;
    std::memcpy(&sum, data.data() + len - 8, 8);
    // Checked before any field is used. The sum covers everything before it, so a damaged length
    // fails here as well.
    if (fnv(kIndexLinesHashSeed, data.data(), len - 8) != sum) return false;
    Reader r{data.substr(0, len - 8), sizeof kMagic + 4};
    uint32_t count = 0;
    if (!r.getStamp(c.before) || !r.getStamp(c.after) || !r.get(c.linesBefore) || !r.get(c.linesAfter) ||
        !r.get(c.at) || !r.get(c.removed) || !r.get(c.removedHash) || !r.get(count))
        return false;
    auto getLines = [&](std::vector<std::string>& lines, uint32_t count) {
        lines.clear();
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t n = 0;
            // The line's length is compared with what is left before the text is taken; a count
            // that is too high ends at the first failed read.
            if (!r.get(n) || r.data.size() - r.pos < n) return false;
            lines.emplace_back(r.data.substr(r.pos, n));
            r.pos += n;
        }
        return true;
    };
    if (!getLines(c.inserted, count) || !r.getStamp(c.written) || !r.get(count) || !getLines(c.appended, count))
        return false;
    // Bytes left over mean that the fields do not fit the length, so the record is refused. c may
    // be half filled by then, and the caller must drop it.
    if (r.pos != r.data.size()) return false;
    length = len;
    return true;
}

}  // namespace

int OpenIndexForReading(const fs::path& path) {
    // O_NOATIME is refused (EPERM) for a file this process does not own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

fs::path IndexChangesPath(const fs::path& index) { return fs::path(index.string() + kStudyIndexChangesSuffix); }

bool IsLoggedIndex(const fs::path& index) {
    const std::string name = index.filename().string();
    const std::string_view want = kStudyIndexName;
    if (name.size() != want.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        // Folds ASCII letters by hand, so the comparison does not depend on the locale.
        char a = name[i], b = want[i];
        if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = char(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

uint64_t IndexLinesHash(uint64_t hash, std::string_view line) {
    hash = fnv(hash, line.data(), line.size());
    // The line end is hashed too, so the lines "ab", "c" differ from "a", "bc".
    return fnv(hash, "\n", 1);
}

// The views point into content, which must outlive them.
std::vector<std::string_view> SplitIndexLineViews(std::string_view content) {
    std::vector<std::string_view> lines;
    ForEachIndexLine(content, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

// Strips the lines both versions share at the front and back and records what lies between as one
// replaced block. From A B C D to A X C D, front is 1 and back is 2, so one line is removed and
// one inserted at 1. Two distant edits therefore count every line between them as changed.
bool DescribeIndexChange(const std::vector<std::string_view>& before, const std::vector<std::string>& after,
                         IndexChange& c) {
    const size_t n = before.size(), m = after.size();
    // back is limited to what front has left, so no line is counted twice: from A A to A, front is
    // 1, back is 0 and one line is removed.
    size_t front = 0, back = 0;
    while (front < n && front < m && before[front] == after[front]) ++front;
    while (back < n - front && back < m - front && before[n - 1 - back] == after[m - 1 - back]) ++back;
    const size_t removed = n - front - back, inserted = m - front - back;
    // Refused before c is touched.
    if (removed + inserted > kIndexChangeMaxLines) return false;
    c.linesBefore = n;
    c.linesAfter = m;
    c.at = front;
    c.removed = removed;
    c.removedHash = kIndexLinesHashSeed;
    for (size_t i = front; i < front + removed; ++i) c.removedHash = IndexLinesHash(c.removedHash, before[i]);
    c.inserted.assign(after.begin() + std::ptrdiff_t(front), after.begin() + std::ptrdiff_t(front + inserted));
    return true;
}

namespace {
// The old file's lines come as views (a reader's table) or as strings (a writer's own lines).
template <typename Lines>
void describeAppended(const fs::path& index, const Lines& before, IndexChange& c) {
    // c.before must be filled in by now. Without a usable last record, the answer stays "nothing
    // appended".
    c.written = c.before;
    c.appended.clear();
    const std::vector<IndexChange> log = ReadIndexChanges(index);
    if (log.empty()) return;
    const IndexChange& last = log.back();
    const size_t from = size_t(last.linesAfter);
    // The last record is used only if it describes this same file, which has not shrunk since.
    // Lines past its count were then appended later: with 100 lines recorded and 103 now, the last
    // three go into c.appended.
    if (last.after.device != c.before.device || last.after.inode != c.before.inode ||
        last.after.size > c.before.size || from > before.size() || before.size() - from > kIndexChangeMaxLines)
        return;
    c.written = last.after;
    c.appended.assign(before.begin() + std::ptrdiff_t(from), before.end());
}
}  // namespace

void DescribeAppendedLines(const fs::path& index, const std::vector<std::string_view>& before, IndexChange& c) {
    describeAppended(index, before, c);
}

void DescribeAppendedLines(const fs::path& index, const std::vector<std::string>& before, IndexChange& c) {
    describeAppended(index, before, c);
}

bool AppendIndexChange(const fs::path& index, const IndexChange& c) {
    std::string rec(kMagic, sizeof kMagic);
    put(rec, uint32_t(0));  // length, set below
    putStamp(rec, c.before);
    putStamp(rec, c.after);
    put(rec, c.linesBefore);
    put(rec, c.linesAfter);
    put(rec, c.at);
    put(rec, c.removed);
    put(rec, c.removedHash);
    put(rec, uint32_t(c.inserted.size()));
    for (const auto& l : c.inserted) {
        put(rec, uint32_t(l.size()));
        rec += l;
    }
    putStamp(rec, c.written);
    put(rec, uint32_t(c.appended.size()));
    for (const auto& l : c.appended) {
        put(rec, uint32_t(l.size()));
        rec += l;
    }
    // Includes the 8 checksum bytes that are added next. The length must be in place before the
    // sum is taken, since the sum covers it.
    const auto len = uint32_t(rec.size() + 8);
    std::memcpy(rec.data() + sizeof kMagic, &len, 4);
    put(rec, fnv(kIndexLinesHashSeed, rec.data(), rec.size()));

    const fs::path path = IndexChangesPath(index);
    // With O_APPEND each write lands at the current end of the log, also after the truncation
    // below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st {}, idx {};
    bool ok = ::fstat(fd, &st) == 0;
    // A new log takes the index's group and its owner's bits: it is as private as the index.
    if (ok && st.st_size == 0 && ::stat(index.c_str(), &idx) == 0) {
        // A uid of -1 leaves the owner unchanged.
        if (::fchown(fd, uid_t(-1), idx.st_gid) != 0) { /* the mode still says what it can */ }
        if (::fchmod(fd, idx.st_mode & 0600) != 0) { /* left as it was made */ }
    }
    // When this record would take the log past its limit, the log is emptied and starts again with
    // this record alone. Positions readers kept from before may then lie past its end.
    if (ok && int64_t(st.st_size) + int64_t(rec.size()) > kIndexChangesLimit) ok = ::ftruncate(fd, 0) == 0;
    size_t done = 0;
    // write may take only part of the record, so the loop continues from there. On failure a
    // partial record can remain, which parseRecords passes over.
    while (ok && done < rec.size()) {
        const ssize_t w = ::write(fd, rec.data() + done, rec.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else done += size_t(w);
    }
    ::close(fd);
    return ok;
}

namespace {

std::vector<IndexChange> parseRecords(std::string_view data, int64_t from) {
    std::vector<IndexChange> out;
    // A damaged or cut record is passed over up to the next record's mark.
    size_t pos = 0;
    while (pos < data.size()) {
        IndexChange c;
        size_t len = 0;
        if (parseRecord(data.substr(pos), c, len)) {
            pos += len;
            // An offset in the log file rather than in data: with from = 500 and a first record of
            // 120 bytes, end is 620.
            c.end = from + int64_t(pos);
            out.push_back(std::move(c));
            continue;
        }
        // Starting one byte further guarantees progress. A mark that merely occurs inside a line's
        // text is still put through parseRecord's checks.
        const size_t next = data.find(std::string_view(kMagic, sizeof kMagic), pos + 1);
        if (next == std::string::npos) break;
        pos = next;
    }
    return out;
}

}  // namespace

// The next read opens the log by its path again and starts at its beginning.
void IndexChangesFollower::restart() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    from_ = 0;
}

std::vector<IndexChange> IndexChangesFollower::read(const fs::path& index) {
    if (fd_ < 0) {
        from_ = 0;
        // A failed open leaves fd_ negative, so the next call tries again.
        fd_ = OpenIndexForReading(IndexChangesPath(index));
        if (fd_ < 0) return {};
    }
    // One read into a buffer kept between calls (made once: no allocation or clearing per read).
    constexpr size_t kChunk = 16384;
    size_t have = 0;
    for (;;) {
        // The buffer only grows; bytes past `have` may be left from an earlier call and are not
        // parsed.
        if (buffer_.size() < have + kChunk) buffer_.resize(have + kChunk);
        // pread takes its own offset. from_ is not moved here, so calling again with the same
        // from_ gives the same records and any newer ones.
        const ssize_t n = ::pread(fd_, buffer_.data() + have, kChunk, off_t(from_ + int64_t(have)));
        if (n < 0 && errno == EINTR) continue;
        have += size_t(std::max<ssize_t>(n, 0));
        // A short read, an end of file or an error ends the loop, and so does reaching the size
        // cap.
        if (n < ssize_t(kChunk) || have > size_t(4 * kIndexChangesLimit)) break;
    }
    return parseRecords(std::string_view(buffer_.data(), have), from_);
}

// `log` works both ways: it brings the identity of the log that `from` belongs to and takes back
// that of the log now open. Without it, `from` is trusted as long as it lies within the file.
std::vector<IndexChange> ReadIndexChanges(const fs::path& index, int64_t from, FileStamp* log) {
    std::vector<IndexChange> out;
    const int fd = OpenIndexForReading(IndexChangesPath(index));
    if (fd < 0) {
        if (log) *log = FileStamp{};
        return out;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0 && (!log || (log->device == uint64_t(st.st_dev) &&
                                                          log->inode == uint64_t(st.st_ino)));
    // A replaced log, or one now shorter than `from`, is read from the start, since the old offset
    // means nothing in it.
    if (!known || from < 0 || from > int64_t(st.st_size)) from = 0;
    if (log) {
        log->size = int64_t(st.st_size);
        log->device = uint64_t(st.st_dev);
        log->inode = uint64_t(st.st_ino);
    }
    std::string data;
    char buf[65536];
    // Reads until nothing more comes, not up to the size noted above, so records appended
    // meanwhile are included.
    for (off_t at = off_t(from);;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, size_t(n));
        at += n;
        if (data.size() > size_t(4 * kIndexChangesLimit)) break;
    }
    ::close(fd);
    return parseRecords(data, from);
}

}  // namespace varkon::core
