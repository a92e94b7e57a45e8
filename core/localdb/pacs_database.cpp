#include "core/localdb/pacs_database.h"
#include "platform/process.h"
#include "imageio/dicom_header.h"
#include "imageio/header_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <variant>

#include "core/header/header_class.h"
#include "index/index_changes.h"
#include "core/helpers/dicom_classes.h"
#include "index/text_numbers.h"
#include "core/srpages/sr_pages.h"
#include "dicom/header_tree.h"
#include "platform/dicom_text.h"
#include "platform/numtext.h"
#include "platform/text1252.h"

namespace fs = std::filesystem;

namespace varkon::core {

namespace {

// The objects of a series tried for its own texts when the first cannot be read.
constexpr size_t kOwnTextTries = 3;

std::string withSlash(const std::string& root) {
    if (root.empty() || root.back() == '/') return root;
    return root + '/';
}

std::string fieldText(const std::string& line, int fieldNo) {
    auto f = IndexField(line, fieldNo);
    return f ? std::string(*f) : std::string();
}

// More entries than this for one object would only come from a broken Number of Frames.
constexpr int64_t kMaxListedFrames = 100000;

// Drops the lines of an index file whose field `fieldNo` is `uid`. `found` says whether any was
// there, `empty` whether the file is left without lines; false when the rewrite failed.
bool removeIndexLines(const fs::path& path, int fieldNo, const std::string& uid, const fs::path* backup,
                      bool& found, bool& empty, std::string& error) {
    found = false;
    empty = false;
    return RewriteIndexFile(
        path,
        [&](std::vector<std::string>& lines) {
            auto end = std::remove_if(lines.begin(), lines.end(),
                                      [&](const std::string& l) { return IndexFieldEquals(l, fieldNo, uid); });
            found = end != lines.end();
            lines.erase(end, lines.end());
            empty = lines.empty();
            return found;
        },
        backup, &error);
}

}  // namespace

// ---- TCacheList ----

bool TCacheList::Put(const std::string& key, const FileStamp& stamp, const std::vector<std::string>& lines) {
    TCacheItem& item = Items[key];
    item.SetLines(lines);
    item.Stamp = stamp;
    return true;
}

bool TCacheList::Get(const std::string& key, std::vector<std::string>& lines, FileStamp& stamp) const {
    auto it = Items.find(key);
    if (it == Items.end()) return false;
    it->second.CopyLinesTo(lines);
    stamp = it->second.Stamp;
    return true;
}

FileStamp TCacheList::GetStamp(const std::string& key) const {
    auto it = Items.find(key);
    return it == Items.end() ? FileStamp{} : it->second.Stamp;
}

bool TCacheList::Remove(const std::string& key) { return Items.erase(key) > 0; }

// ---- construction and roots ----

TpacsDatabaseClass::TpacsDatabaseClass(const std::string& databaseRoot, const std::string& imageRoot) {
    LoadJ2KLibrary(VARKON_J2K_LIBRARY);
    LoadCodecLibrary(VARKON_CODEC_LIBRARY);
    OpenDatabaseFiles(databaseRoot);
    SetImageRoot(imageRoot);
    Decompress = true;
}

void TpacsDatabaseClass::OpenDatabaseFiles(const std::string& root) {
    // The viewer opens them at every show: files opened before from the same folder that stand
    // as they were are kept open as they are.
    if (withSlash(root) == DatabaseRoot && IndexDatabasesStand(DatabaseRoot, Databases)) return;
    DatabaseRoot = withSlash(root);
    Databases.reset();
    std::error_code ec;
    if (DatabaseRoot.empty() || !fs::is_directory(DatabaseRoot, ec)) return;
    std::string error;
    if (!OpenIndexDatabases(DatabaseRoot, Databases, &error)) {
        Databases.reset();
        logException("EXCEPTION caught in OpenDatabaseFiles method", error);
    }
}

void TpacsDatabaseClass::SetImageRoot(const std::string& root) { ImageRoot = withSlash(root); }

std::string TpacsDatabaseClass::StudyIndexFile() const { return StudyIndexPath(DatabaseRoot).string(); }

std::string TpacsDatabaseClass::ObjectFile(const std::string& study, const std::string& series,
                                           const std::string& sop, const char* extension) const {
    return ImageRoot + study + "/" + series + "/" + sop + extension;
}

// ---- log ----

void TpacsDatabaseClass::Log(const std::string& text) const {
    if (!LogControl) return;
    LogColour colour = LogColour::Black;
    if (text.find("successful") != std::string::npos)
        colour = LogColour::Green;
    else if (text.find("Error") != std::string::npos)
        colour = LogColour::Red;
    LogControl("[DATABASE CLASS]        >> : " + text, colour);
}

void TpacsDatabaseClass::logException(const char* operation, const std::string& message) const {
    if (LogLevel < 3) return;
    Log(operation);
    Log("Class name: EInOutError message: " + message);
}

// ---- tables ----

bool TpacsDatabaseClass::readTable(const fs::path& path, std::vector<std::string>& lines, FileStamp& stamp) {
    const int tries = std::max(1, LoadRetries);
    for (int i = 0; i < tries; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(LoadRetryWaitMs));
        std::string error;
        ReadResult r = ReadIndexFile(path, lines, &stamp, &error);
        if (r == ReadResult::Ok) return true;
        if (r == ReadResult::Missing) return false;
        logException("EXCEPTION in LoadTable method", error);
    }
    if (LogLevel > 2) Log("LoadTable method failed. Maximal retry count reached.");
    return false;
}

bool TpacsDatabaseClass::LoadTable(int level, bool& reloaded) {
    reloaded = false;
    if (level < 1 || level > 3) return true;
    if (DatabaseRoot.empty()) return false;
    std::optional<fs::path> path;
    std::string key;
    FileStamp stamp;
    if (level == 1) {
        if (!studyPath_.empty() && studyPathRoot_ == DatabaseRoot) {
            stamp = StampOf(studyPath_);
            // The common case, the file as it was: nothing to read, and the path not copied.
            if (!stamp.missing() && stamp == StudyStamp) return true;
            if (!stamp.missing()) path = studyPath_;
        }
        if (!path) {
            path = FindIndexFile(DatabaseRoot, kStudyIndexName);
            if (path) stamp = StampOf(*path);
            studyPath_ = path ? *path : std::filesystem::path();
            studyPathRoot_ = DatabaseRoot;
        }
    } else if (level == 2) {
        if (!IsIndexUid(CurrentStudyUID)) return false;
        key = CurrentStudyUID;
        path = FindIndexFile(DatabaseRoot + CurrentStudyUID, kSeriesIndexName);
    } else {
        if (!IsIndexUid(CurrentStudyUID) || !IsIndexUid(CurrentSeriesUID)) return false;
        key = CurrentSeriesUID;
        path = FindIndexFile(DatabaseRoot + CurrentStudyUID + "/" + CurrentSeriesUID, kImageIndexName);
    }
    if (!path) return false;
    if (level != 1) stamp = StampOf(*path);
    if (stamp.missing()) return false;

    if (level == 1) {
        if (stamp == StudyStamp) return true;
        // Another process's rewrites are taken from their change log where it leads from this
        // table's file to the one there now; then only lines appended since are read.
        if (!StudyStamp.missing() && (stamp.inode != StudyStamp.inode || stamp.device != StudyStamp.device) &&
            followStudyChanges(*path) && studyFollower_.stamp() == followedTo_) {
            reloaded = true;  // nothing appended since the rewrite: nothing to read
            return true;
        }
        // Lines appended since the last read are all that is read and indexed; a rewrite (a new
        // file) or a file cut shorter is read whole.
        const int tries = std::max(1, LoadRetries);
        for (int i = 0; i < tries; ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(LoadRetryWaitMs));
            std::string content;
            bool appendedOnly = false;
            std::string error;
            const ReadResult r = studyFollower_.updateContent(*path, content, appendedOnly, &error);
            if (r == ReadResult::Missing) return false;
            if (r != ReadResult::Ok) {
                logException("EXCEPTION in LoadTable method", error);
                continue;
            }
            StudyStamp = studyFollower_.stamp();
            if (!appendedOnly) ++studyFileReads_;
            if (appendedOnly) {
                const size_t from = StudyLines.size();
                std::vector<std::string> added = SplitIndexLines(content);
                StudyLines.insert(StudyLines.end(), std::make_move_iterator(added.begin()),
                                  std::make_move_iterator(added.end()));
                extendStudyMap(from);
            } else if (!spliceStudyLines(content)) {
                // A rewrite that changed much (or a first read): everything anew.
                StudyLines = SplitIndexLines(content);
                extendStudyMap(0);
            }
            reloaded = true;
            return true;
        }
        if (LogLevel > 2) Log("LoadTable method failed. Maximal retry count reached.");
        return false;
    }
    TCacheList& cache = level == 2 ? SeriesCache : ImageCache;
    std::vector<std::string>& table = level == 2 ? SeriesLines : ImageLines;
    FileStamp& tableStamp = level == 2 ? SeriesStamp : ImageStamp;
    if (cache.GetStamp(key) == stamp) {
        cache.Get(key, table, tableStamp);
        return true;
    }
    std::vector<std::string> lines;
    FileStamp read;
    if (!readTable(*path, lines, read)) return false;
    table = std::move(lines);
    tableStamp = read;
    cache.Put(key, read, table);
    if (LogLevel == 3) Log(key + (level == 2 ? ": series table load from database" : ": image table load from database"));
    reloaded = true;
    return true;
}

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

// A rewrite changes a few lines (a flag, a record, a study removed) and keeps the others as
// they were, though their line ends may change. The lines kept in front and behind are matched
// against the new content as bytes, and only the lines between are taken anew; the in-memory
// keys of every other line stay, renumbered. False (nothing changed) when too much changed or a
// changed line shares its UID with a line kept: the caller reads the file whole then.
bool TpacsDatabaseClass::spliceStudyLines(std::string_view content) {
    const size_t n = StudyLines.size();
    if (n == 0 || studySearch_.Size() != n || studyFirstLine_.size() != n) return false;
    // Lines kept in front.
    size_t pos = 0, front = 0;
    while (pos < content.size() && isLineEnd(content[pos])) ++pos;
    while (front < n) {
        const std::string& l = StudyLines[front];
        if (content.size() - pos < l.size() || content.compare(pos, l.size(), l) != 0 ||
            (pos + l.size() < content.size() && !isLineEnd(content[pos + l.size()])))
            break;
        pos += l.size();
        while (pos < content.size() && isLineEnd(content[pos])) ++pos;
        ++front;
    }
    // Lines kept behind.
    size_t end = content.size(), back = 0;
    while (end > pos && isLineEnd(content[end - 1])) --end;
    while (front + back < n) {
        const std::string& l = StudyLines[n - 1 - back];
        if (end - pos < l.size() || content.compare(end - l.size(), l.size(), l) != 0 ||
            (end - l.size() > pos && !isLineEnd(content[end - l.size() - 1])))
            break;
        end -= l.size();
        while (end > pos && isLineEnd(content[end - 1])) --end;
        ++back;
    }
    std::vector<std::string> middle = SplitIndexLines(content.substr(pos, end - pos));
    if (n - front - back + middle.size() > 4096) return false;
    return spliceStudyRows(front, n - front - back, middle);
}

bool TpacsDatabaseClass::spliceStudyRows(size_t at, size_t removed, std::vector<std::string>& middle) {
    const size_t n = StudyLines.size(), inserted = middle.size();
    if (at + removed > n || studySearch_.Size() != n || studyFirstLine_.size() != n) return false;
    // Lines replaced by lines with the same keys (a flag, a description): nothing moves.
    if (removed == inserted) {
        bool same = true;
        for (size_t i = 0; same && i < removed; ++i) same = StudySearchIndex::SameKeys(StudyLines[at + i], middle[i]);
        if (same) {
            for (size_t i = 0; i < removed; ++i) StudyLines[at + i] = std::move(middle[i]);
            studySearch_.Replaced(StudyLines, at, removed);
            return true;
        }
    }
    const auto changed = [&](size_t row) { return row >= at && row < at + removed; };
    // Each UID that went or came lies only in the changed lines.
    for (size_t r = at; r < n; ++r)
        if (changed(r) ? studyFirstLine_[r] < at : changed(studyFirstLine_[r])) return false;
    for (size_t r = at; r < at + removed; ++r)
        if (StudyLineUid(StudyLines[r]).empty()) return false;
    for (const std::string& l : middle) {
        const std::string_view uid = StudyLineUid(l);
        if (uid.empty()) return false;
        auto it = studyLineOf_.find(std::string(uid));
        if (it != studyLineOf_.end() && !changed(it->second)) return false;
    }

    const int64_t delta = int64_t(inserted) - int64_t(removed);
    for (size_t r = at; r < at + removed; ++r)
        if (studyFirstLine_[r] == r) studyLineOf_.erase(std::string(StudyLineUid(StudyLines[r])));
    if (delta != 0) {
        for (auto& [uid, row] : studyLineOf_)
            if (row >= at + removed) row = size_t(int64_t(row) + delta);
        for (size_t r = at + removed; r < n; ++r)
            if (studyFirstLine_[r] >= at + removed) studyFirstLine_[r] = uint32_t(int64_t(studyFirstLine_[r]) + delta);
    }
    StudyLines.erase(StudyLines.begin() + std::ptrdiff_t(at), StudyLines.begin() + std::ptrdiff_t(at + removed));
    StudyLines.insert(StudyLines.begin() + std::ptrdiff_t(at), std::make_move_iterator(middle.begin()),
                      std::make_move_iterator(middle.end()));
    studyFirstLine_.erase(studyFirstLine_.begin() + std::ptrdiff_t(at),
                          studyFirstLine_.begin() + std::ptrdiff_t(at + removed));
    studyFirstLine_.insert(studyFirstLine_.begin() + std::ptrdiff_t(at), inserted, 0);
    for (size_t i = at; i < at + inserted; ++i) {
        auto [it, added] = studyLineOf_.emplace(std::string(StudyLineUid(StudyLines[i])), i);
        studyFirstLine_[i] = uint32_t(it->second);
    }
    studySearch_.Splice(StudyLines, studyFirstLine_, at, removed, inserted);
    return true;
}

namespace {

bool sameFile(const FileStamp& a, const FileStamp& b) { return a.device == b.device && a.inode == b.inode; }

// Whether `later` can be the file `earlier` was, with lines appended since (or none).
bool grownFrom(const FileStamp& later, const FileStamp& earlier) {
    return sameFile(later, earlier) && later.size >= earlier.size &&
           (later.size == earlier.size ? later.mtimeNs == earlier.mtimeNs : later.mtimeNs >= earlier.mtimeNs);
}

// Bytes [from, to) of the file open on fd.
bool readRange(int fd, int64_t from, int64_t to, std::string& out) {
    out.resize(size_t(to - from));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, off_t(from + int64_t(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool TpacsDatabaseClass::followStudyChanges(const fs::path& path) {
    const size_t n = StudyLines.size();
    const int held = studyFollower_.fd();
    if (n == 0 || held < 0 || studySearch_.Size() != n || studyFirstLine_.size() != n) return false;
    FileStamp cur = studyFollower_.stamp();
    // The newest record of a rewrite of this table's file (an older one with the same file is a
    // rewrite whose writer died before its rename); looked for in what was appended to the log
    // since the last record taken, then (the log replaced or cut back) in the whole log.
    std::vector<IndexChange> changes;
    size_t j = 0;
    const bool wholeLog = studyChanges_.fresh();
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            if (wholeLog) return false;  // the whole log was read already
            studyChanges_.restart();
        }
        changes = studyChanges_.read(path);
        j = changes.size();
        for (size_t k = changes.size(); k-- > 0;)
            if (grownFrom(changes[k].before, cur)) {
                j = k;
                break;
            }
        if (j < changes.size()) break;
    }
    if (j == changes.size()) return false;
    const int fd = OpenIndexForReading(path);
    if (fd < 0) return false;
    struct stat st {};
    FileStamp named;
    if (::fstat(fd, &st) == 0) {
        named.size = int64_t(st.st_size);
        named.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        named.device = uint64_t(st.st_dev);
        named.inode = uint64_t(st.st_ino);
    }
    // The chain of rewrites from this table's file on, each reading the file the one before
    // wrote (of several records for one file, the last: the others' writers died before their
    // rename). It ends where the file the path names was written; files that came and went
    // between may have left their identity to a later one, so the last such point counts, and a
    // rewrite still under way (its record written, its file not yet in place) is left out.
    std::vector<size_t> chain;
    size_t upTo = 0;  // records of chain to apply
    for (FileStamp at = cur;;) {
        chain.push_back(j);
        at = changes[j].after;
        if (sameFile(at, named) && grownFrom(named, at)) upTo = chain.size();
        size_t k = j + 1;
        if (k >= changes.size() || !grownFrom(changes[k].before, at)) break;
        while (k + 1 < changes.size() && sameFile(changes[k + 1].before, changes[k].before)) ++k;
        j = k;
    }
    int curFd = held;
    bool reached = !named.missing() && upTo > 0;
    for (size_t i = 0; reached && i < upTo; ++i) {
        const IndexChange& c = changes[chain[i]];
        reached = false;
        if (!grownFrom(c.before, cur)) break;
        // Lines appended to the old file before the rewrite read it.
        if (c.before.size > cur.size) {
            std::vector<std::string> added;
            if (curFd >= 0) {
                std::string tail;
                if (!readRange(curFd, cur.size, c.before.size, tail)) break;
                added = SplitIndexLines(tail);
            } else if (c.written == cur && StudyLines.size() + c.appended.size() == c.linesBefore) {
                added = c.appended;  // a file this reader never held: its appended lines as logged
            } else {
                break;
            }
            const size_t from = StudyLines.size();
            StudyLines.insert(StudyLines.end(), std::make_move_iterator(added.begin()),
                              std::make_move_iterator(added.end()));
            extendStudyMap(from);
        }
        if (StudyLines.size() != c.linesBefore || c.at + c.removed > StudyLines.size()) break;
        uint64_t h = kIndexLinesHashSeed;
        for (size_t r = c.at; r < c.at + c.removed; ++r) h = IndexLinesHash(h, StudyLines[r]);
        if (h != c.removedHash) break;
        std::vector<std::string> middle = c.inserted;
        if (!spliceStudyRows(size_t(c.at), size_t(c.removed), middle) || StudyLines.size() != c.linesAfter) break;
        cur = c.after;
        curFd = -1;  // a file replaced again: only its record is known
        reached = true;
    }
    if (!reached) {
        ::close(fd);
        return false;
    }
    studyChanges_.taken(changes[chain[upTo - 1]].end);
    studyFollower_.adopt(fd, cur, true);
    StudyStamp = cur;
    followedTo_ = named;
    return true;
}

bool TpacsDatabaseClass::tableIsLockedFile(const LockedIndexFile& file, const fs::path& path) {
    const size_t n = StudyLines.size();
    if (n == 0 || studySearch_.Size() != n || studyFirstLine_.size() != n || StudyStamp.missing()) return false;
    const FileStamp now = file.stamp();
    if (now.missing() || !sameFile(now, StudyStamp) || now.size < StudyStamp.size) return false;
    // The table's last line ends the part of the file it was read from (a rewrite replaces the
    // file, so the same file, no shorter, holds the table's lines first).
    const std::string& last = StudyLines[n - 1];
    const int64_t known = StudyStamp.size;
    std::string end;
    const int64_t from = std::max<int64_t>(0, known - int64_t(last.size()) - 3);
    if (!readRange(file.fd(), from, known, end)) return false;
    size_t e = end.size();
    while (e > 0 && isLineEnd(end[e - 1])) --e;
    if (e < last.size() || end.compare(e - last.size(), last.size(), last) != 0 ||
        (e > last.size() ? !isLineEnd(end[e - last.size() - 1]) : from != 0))
        return false;
    if (now == StudyStamp) return true;
    // Lines appended since: taken, and the reader follows the file as it is now.
    const int fd = OpenIndexForReading(path);
    struct stat st {};
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_dev) != now.device || uint64_t(st.st_ino) != now.inode) {
        ::close(fd);
        return false;
    }
    std::string tail;
    if (now.size > known && !readRange(file.fd(), known, now.size, tail)) {
        ::close(fd);
        return false;
    }
    if (!tail.empty()) {
        std::vector<std::string> added = SplitIndexLines(tail);
        StudyLines.insert(StudyLines.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        extendStudyMap(n);
    }
    studyFollower_.adopt(fd, now);
    StudyStamp = now;
    return true;
}

bool TpacsDatabaseClass::RewriteStudyIndex(
    const std::function<bool(const std::vector<std::string>& lines, StudyLinesEdit& change)>& edit,
    const fs::path* backup, std::string* error) {
    if (DatabaseRoot.empty()) return false;
    const auto path = FindIndexFile(DatabaseRoot, kStudyIndexName);
    if (!path) return false;
    // A table that was loaded is brought up to date first (another process's rewrites come from
    // their log), so that under the lock it is the file; one never loaded is not built for this.
    bool reloaded = false;
    if (!StudyLines.empty()) LoadTable(1, reloaded);
    if (!StudyLines.empty()) {
        LockedIndexFile file;
        if (!file.open(*path, false, error)) return false;
        if (tableIsLockedFile(file, *path)) {
            StudyLinesEdit change;
            if (!edit(StudyLines, change)) return false;
            const size_t n = StudyLines.size();
            if (change.at <= n && change.removed <= n - change.at &&
                change.removed + change.inserted.size() <= kIndexChangeMaxLines) {
                IndexRewrite done;
                done.after.keepDescriptor = true;
                if (!RewriteIndexLines(file, StudyLines, change.at, change.removed, change.inserted, backup, error, &done))
                    return false;
                if (done.after.fd >= 0 && !done.after.stamp.missing() &&
                    spliceStudyRows(change.at, change.removed, change.inserted)) {
                    // The new file as written is what the table holds now: the next load reads
                    // only what others write from here on.
                    studyFollower_.adopt(done.after.fd, done.after.stamp);
                    StudyStamp = done.after.stamp;
                    studyPath_ = *path;
                    studyPathRoot_ = DatabaseRoot;
                } else if (done.after.fd >= 0) {
                    ::close(done.after.fd);
                }
                return true;
            }
        }
    }
    // The lines as read from the file (the table is not the file, or the change is too large
    // to take): the next load takes the rewrite from its log or reads the file.
    return RewriteIndexFile(
        *path,
        [&](std::vector<std::string>& lines) {
            StudyLinesEdit change;
            if (!edit(lines, change) || change.at > lines.size() || change.removed > lines.size() - change.at)
                return false;
            const auto at = lines.begin() + std::ptrdiff_t(change.at);
            lines.erase(at, at + std::ptrdiff_t(change.removed));
            lines.insert(lines.begin() + std::ptrdiff_t(change.at), std::make_move_iterator(change.inserted.begin()),
                         std::make_move_iterator(change.inserted.end()));
            return true;
        },
        backup, error);
}

void TpacsDatabaseClass::extendStudyMap(size_t from) {
    if (from == 0) {
        studyLineOf_.clear();
        studyLineOf_.reserve(StudyLines.size());
        studySearch_.Clear();
        damagedStudyLines_ = 0;
    }
    studyFirstLine_.resize(StudyLines.size());
    for (size_t i = from; i < StudyLines.size(); ++i) {
        // A damaged line names no study: it is never listed nor taken as a study's line.
        const std::string_view uid = StudyLineUid(StudyLines[i]);
        if (uid.empty()) ++damagedStudyLines_;
        // The first line of a UID wins; a second line of a study is damage too.
        auto [it, added] = studyLineOf_.emplace(std::string(uid), i);
        if (!added && !uid.empty()) ++damagedStudyLines_;
        studyFirstLine_[i] = uint32_t(it->second);
    }
    studySearch_.Add(StudyLines, studyFirstLine_, from);
}

size_t TpacsDatabaseClass::DamagedSeriesIndexes(const std::vector<std::string>& studies, bool readObjects) const {
    if (DatabaseRoot.empty()) return 0;
    // A whole index file: a file with something in it (the usual spelling first; another only
    // when that is not there).
    auto indexFile = [](const fs::path& dir, std::string_view name, fs::path& found) {
        struct stat st {};
        found = dir / std::string(name);
        if (::stat(found.c_str(), &st) != 0 && errno == ENOENT) found = IndexFilePath(dir, name);
        return ::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    };
    size_t damaged = 0;
    // Whether a listed object's file holds another study's or series' object.
    auto hasOtherObject = [](ObjectPlaceBook::Listing& places, const std::string& images) {
        for (const std::string& line : WholeIndexLines(images, IndexLevel::Image))
            if (!places.otherObjectAt(std::string(IndexField(line, 3).value_or(""))).empty()) return true;
        return false;
    };
    // Whether an image index lists an object whose file is not in its series folder. The check
    // before an open (which reads the objects too) asks the book: its watch of the folder knows
    // the files that stand unchanged, and only the others are looked at. A search's check of
    // every study it lists makes no watch of each of their series folders.
    auto withoutFiles = [this](const std::string& images, const std::string& study, const std::string& series,
                               const ObjectPlaceBook::Listing* places) {
        std::function<bool(const std::string&)> known;
        if (places) known = [places](const std::string& sop) { return places->knownThere(sop); };
        return !ListedObjectsWithoutFile(images, fs::path(ImageRoot) / study / series, {}, known).empty();
    };
    // Image indexes listing objects not on disc in their series folder, with what they hold: a
    // writer lists an object before it moves the file in, so they are looked at once more.
    std::vector<std::tuple<std::string, std::string, std::string>> withoutFile;  // study, series, image index
    for (const std::string& study : studies) {
        if (!IsIndexUid(study)) continue;
        const fs::path studyDir = fs::path(DatabaseRoot) / study;
        fs::path seriesIndex;
        if (!indexFile(studyDir, kSeriesIndexName, seriesIndex)) {
            ++damaged;
            continue;
        }
        std::string content;
        if (ReadIndexContent(seriesIndex, content) != ReadResult::Ok) {
            ++damaged;
            continue;
        }
        // Zeroed, garbage, a line cut short, a series twice: damage of the series index. Its
        // whole series are looked at all the same.
        if (IndexContentDamaged(content, IndexLevel::Series)) ++damaged;
        for (const std::string& line : WholeIndexLines(content, IndexLevel::Series)) {
            const auto series = IndexField(line, 2);
            fs::path imageIndex;
            std::string images;
            if (!indexFile(studyDir / std::string(*series), kImageIndexName, imageIndex) ||
                ReadIndexContent(imageIndex, images) != ReadResult::Ok ||
                IndexContentDamaged(images, IndexLevel::Image))
                ++damaged;
            else if (!ImageRoot.empty()) {
                const std::string seriesUid(*series);
                if (!readObjects) {
                    if (withoutFiles(images, study, seriesUid, nullptr)) withoutFile.emplace_back(study, seriesUid, std::move(images));
                    continue;
                }
                ObjectPlaceBook::Listing places = placeBook_.listing(DatabaseRoot, ImageRoot, study, seriesUid);
                if (withoutFiles(images, study, seriesUid, &places))
                    withoutFile.emplace_back(study, seriesUid, std::move(images));
                else if (hasOtherObject(places, images))
                    ++damaged;
            }
        }
    }
    if (!withoutFile.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const auto& [study, series, images] : withoutFile) {
            if (!readObjects) {
                if (withoutFiles(images, study, series, nullptr)) ++damaged;
                continue;
            }
            ObjectPlaceBook::Listing places = placeBook_.listing(DatabaseRoot, ImageRoot, study, series);
            if (withoutFiles(images, study, series, &places)) ++damaged;
        }
    }
    return damaged;
}

StudyIndexFault TpacsDatabaseClass::StudyIndexProblem() const {
    if (DatabaseRoot.empty()) return {};
    const fs::path path = fs::path(DatabaseRoot) / kStudyIndexName;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) return {StudyIndexFaultKind::NotAFile, path.string(), 0};
    if (::access(path.c_str(), R_OK) != 0) return {StudyIndexFaultKind::Unreadable, path.string(), errno};
    return {};
}

int TpacsDatabaseClass::StudyLineIndex(const std::string& studyUID) {
    bool reloaded = false;
    if (!LoadTable(1, reloaded)) {
        if (StudyLines.empty()) return -1;
    }
    auto it = studyLineOf_.find(studyUID);
    return it == studyLineOf_.end() ? -1 : int(it->second);
}

void TpacsDatabaseClass::DecodeStudyDir(const std::string& line, int fieldNo, std::string& value) const {
    if (fieldNo == 11) {
        value = LineHasFlag(line, kReadFlag) ? "true" : "false";
    } else if (fieldNo == 12) {
        value = LineHasFlag(line, kLockedFlag) ? "true" : "false";
    } else if (fieldNo >= 1 && fieldNo <= kStudyFieldCount) {
        if (auto f = IndexField(line, fieldNo)) value = std::string(*f);
    }
}

void TpacsDatabaseClass::DecodeSeriesDir(const std::string& line, int fieldNo, std::string& value) const {
    if (auto f = IndexField(line, fieldNo)) value = std::string(*f);
}

void TpacsDatabaseClass::DecodeImageDir(const std::string& line, int fieldNo, std::string& value) const {
    if (auto f = IndexField(line, fieldNo)) value = std::string(*f);
}

void TpacsDatabaseClass::GetStudyIndexLines(std::vector<std::string>& lines) {
    lines.clear();
    bool reloaded = false;
    LoadTable(1, reloaded);
    lines = StudyLines;
}

// ---- selection ----

void TpacsDatabaseClass::fillStudy(const std::string& line, const std::string& uid) {
    TStudyInfo& s = CurrentStudy;
    DecodeStudyDir(line, 6, s.PatientName);
    DecodeStudyDir(line, 4, s.PatientID);
    DecodeStudyDir(line, 5, s.PatientBirthDate);
    DecodeStudyDir(line, 2, s.StudyDate);
    DecodeStudyDir(line, 3, s.StudyTime);
    DecodeStudyDir(line, 7, s.ReferringPhysicianName);
    DecodeStudyDir(line, 8, s.AccessionNumber);
    DecodeStudyDir(line, 9, s.ModalitiesInStudy);
    DecodeStudyDir(line, 10, s.StudyDescription);
    s.StudyInstanceUID = uid;
    s.Read = LineHasFlag(line, kReadFlag);
    s.Locked = LineHasFlag(line, kLockedFlag);
}

bool TpacsDatabaseClass::SetStudyInstanceUID(const std::string& studyUID) {
    CurrentStudy = TStudyInfo{};
    if (DatabaseRoot.empty()) return false;
    CurrentStudyUID = studyUID;
    const int i = StudyLineIndex(studyUID);
    if (i < 0) return false;
    fillStudy(StudyLines[size_t(i)], studyUID);
    return true;
}

bool TpacsDatabaseClass::SetStudyInstanceUIDLoaded(const std::string& studyUID) {
    CurrentStudy = TStudyInfo{};
    if (DatabaseRoot.empty()) return false;
    CurrentStudyUID = studyUID;
    auto it = studyLineOf_.find(studyUID);
    if (it == studyLineOf_.end() || it->second >= StudyLines.size()) return false;
    fillStudy(StudyLines[it->second], studyUID);
    return true;
}

bool TpacsDatabaseClass::SetSeriesInstanceUID(const std::string& seriesUID, bool listFiles) {
    CurrentSeries = TSeriesInfo{};
    if (CurrentStudyUID.empty() || seriesUID.empty()) return false;
    CurrentSeriesUID = seriesUID;
    bool reloaded = false;
    if (!LoadTable(2, reloaded)) return false;
    auto it = std::find_if(SeriesLines.begin(), SeriesLines.end(),
                           [&](const std::string& l) { return IndexFieldEquals(l, 2, seriesUID); });
    if (it == SeriesLines.end()) return false;
    TSeriesInfo& s = CurrentSeries;
    DecodeSeriesDir(*it, 4, s.SeriesDate);
    DecodeSeriesDir(*it, 5, s.SeriesTime);
    DecodeSeriesDir(*it, 6, s.SeriesDescription);
    DecodeSeriesDir(*it, 8, s.BodyPartExamined);
    DecodeSeriesDir(*it, 1, s.SeriesNumber);
    DecodeSeriesDir(*it, 7, s.PatientPosition);
    DecodeSeriesDir(*it, 10, s.FrameOfReferenceUID);
    DecodeSeriesDir(*it, 3, s.Modality);
    s.SeriesInstanceUID = seriesUID;
    s.StudyInstanceUID = CurrentStudyUID;
    if (listFiles) {
        s.Own = SeriesOwnTexts(buildSeriesFiles(), CurrentStudyUID, seriesUID);
    } else {
        SeriesFiles.clear();
        SeriesOtherFiles.clear();
        SeriesSOPUIDs.clear();
        ListNotices.clear();
        ImageCount = 0;
        ShortFramesNamed = ShortFramesHeld = 0;
    }
    return true;
}

bool TpacsDatabaseClass::objectAtItsPlace(ObjectPlaceBook::Listing& places, const std::string& folder,
                                          const std::string& sop) {
    const std::string other = places.otherObjectAt(sop);
    if (other.empty()) return true;
    ListNotices.push_back("not listed: the file of " + other + " in " + folder +
                          " holds another study's or series' object; run the database regenerator");
    return false;
}

std::vector<std::string> TpacsDatabaseClass::buildSeriesFiles() {
    std::vector<std::string> lines;
    FileStamp stamp;
    if (auto path = FindIndexFile(DatabaseRoot + CurrentStudyUID + "/" + CurrentSeriesUID, kImageIndexName))
        readTable(*path, lines, stamp);
    SortImageDirList(lines);
    ImageCount = int(lines.size());
    SeriesFiles.clear();
    SeriesOtherFiles.clear();
    SeriesSOPUIDs.clear();
    ListNotices.clear();
    ShortFramesNamed = ShortFramesHeld = 0;
    const std::string folder = ImageRoot + CurrentStudyUID + "/" + CurrentSeriesUID + "/";
    std::vector<std::string> firstObjects;
    ObjectPlaceBook::Listing places = placeBook_.listing(DatabaseRoot, ImageRoot, CurrentStudyUID, CurrentSeriesUID);
    for (const auto& line : lines) {
        const std::string sop = fieldText(line, 3);
        if (!IsIndexUid(sop)) continue;  // a line that cannot name a file
        if (firstObjects.size() < kOwnTextTries) firstObjects.push_back(folder + sop + ".dcm");
        const int64_t frames = ExtractDigitsToInt(fieldText(line, 7));
        const std::string cls = fieldText(line, 9);
        const std::string path = folder + sop + ".dcm";
        // Another patient's object put into this series folder with its line is never shown,
        // sent or exported as this series' object.
        if (IsNonImageClass(cls)) {
            if (objectAtItsPlace(places, folder, sop)) SeriesOtherFiles.push_back(FullPaths ? path : sop + ".dcm");
            continue;
        }
        if (!objectAtItsPlace(places, folder, sop)) continue;
        if (IsStructuredReportClass(cls)) {
            std::string page;
            if (ReportPageMaker) {
                page = ReportPageMaker(folder, path);
            } else {
                TdcmSRClass().ConvertToHtml(platform::programFolder(), folder, path, true, page);
            }
            if (!page.empty()) SeriesFiles.push_back(FullPaths ? folder + sop + ".HTM" : sop + ".HTM");
            SeriesSOPUIDs.push_back(sop);
            continue;
        }
        const std::string name = FullPaths ? path : sop + ".dcm";
        // The index keeps the frames the object names; a file that holds fewer lists only those
        // it holds (said once, here), so that no list, print or step goes past its end.
        const int held1 = frames < 2 ? 0 : imageio::FramesHeld(path);
        const int64_t held = held1 > 0 ? std::min<int64_t>(frames, held1) : frames;
        if (held < frames) {
            ListNotices.push_back(sop + ": " + imageio::detail::FewerFramesMessage(int32_t(std::min<int64_t>(frames, INT32_MAX)), int32_t(held)));
            ShortFramesNamed += frames;
            ShortFramesHeld += held;
        }
        if (held < 2) {
            SeriesFiles.push_back(name);
        } else {
            const int64_t n = std::min(held, kMaxListedFrames);
            for (int64_t f = 1; f <= n; ++f) SeriesFiles.push_back(name + "#FRM" + std::to_string(f));
        }
        SeriesSOPUIDs.push_back(sop);
    }
    return firstObjects;
}

bool TpacsDatabaseClass::SetSOPInstUID(const std::string& sopInstanceUID) {
    CurrentImage = TImageInfo{};
    if (CurrentStudyUID.empty() || CurrentSeriesUID.empty() || sopInstanceUID.empty()) return false;
    CurrentSOPUID = sopInstanceUID;
    bool reloaded = false;
    LoadTable(3, reloaded);
    if (ImageLines.empty()) return false;
    auto it = std::find_if(ImageLines.begin(), ImageLines.end(),
                           [&](const std::string& l) { return IndexFieldEquals(l, 3, sopInstanceUID); });
    if (it == ImageLines.end()) return false;
    TImageInfo& im = CurrentImage;
    DecodeImageDir(*it, 2, im.InstanceNumber);
    DecodeImageDir(*it, 3, im.SOPInstanceUID);
    DecodeImageDir(*it, 7, im.NumberOfFrames);
    DecodeImageDir(*it, 8, im.SliceLocation);
    DecodeImageDir(*it, 9, im.SOPClassUID);
    DecodeImageDir(*it, 11, im.ImageOrientationPatient);
    DecodeImageDir(*it, 12, im.ImagePositionPatient);
    DecodeImageDir(*it, 13, im.ImageType);
    im.FileName = ObjectFile(CurrentStudyUID, CurrentSeriesUID, im.SOPInstanceUID);
    return true;
}

void TpacsDatabaseClass::SetImageSortMode(uint8_t mode) {
    ImageSortMode = mode;
    if (!CurrentStudyUID.empty() && !CurrentSeriesUID.empty()) SetSeriesInstanceUID(CurrentSeriesUID);
}

void TpacsDatabaseClass::SetSeriesSorted(bool flag) {
    SortSeries = flag;
    if (!CurrentStudyUID.empty() && !CurrentSeriesUID.empty()) SetSeriesInstanceUID(CurrentSeriesUID);
}

// ---- lists ----

void TpacsDatabaseClass::GetAllSUIDSInDB(std::vector<std::string>& list) {
    if (DatabaseRoot.empty()) return;
    auto path = FindIndexFile(DatabaseRoot, kStudyIndexName);
    if (!path) return;
    std::vector<std::string> lines;
    FileStamp stamp;
    if (!readTable(*path, lines, stamp)) return;
    list.clear();
    list.reserve(lines.size());
    for (const auto& l : lines) list.push_back(fieldText(l, 1));
}

void TpacsDatabaseClass::GetAllSerInstUIDs(const std::string& studyUID, std::vector<std::string>& list) {
    if (DatabaseRoot.empty() || !IsIndexUid(studyUID)) return;
    auto path = FindIndexFile(DatabaseRoot + studyUID, kSeriesIndexName);
    if (!path) return;
    std::vector<std::string> lines;
    FileStamp stamp;
    if (!readTable(*path, lines, stamp)) return;
    if (SortSeries) SortSeriesDirList(lines);
    list.clear();
    for (const auto& l : lines) list.push_back(fieldText(l, 2));
}

bool TpacsDatabaseClass::GetStudyImageFiles() {
    if (DatabaseRoot.empty() || !IsIndexUid(CurrentStudyUID)) return false;
    std::vector<std::string> seriesLines;
    FileStamp stamp;
    auto seriesPath = FindIndexFile(DatabaseRoot + CurrentStudyUID, kSeriesIndexName);
    if (!seriesPath || !readTable(*seriesPath, seriesLines, stamp)) return false;
    SeriesCount = int(seriesLines.size());
    std::vector<std::string> files;
    ListNotices.clear();
    for (const auto& sl : seriesLines) {
        const std::string series = fieldText(sl, 2);
        if (!IsIndexUid(series)) continue;
        auto imagePath = FindIndexFile(DatabaseRoot + CurrentStudyUID + "/" + series, kImageIndexName);
        std::vector<std::string> imageLines;
        if (!imagePath || !readTable(*imagePath, imageLines, stamp)) return false;
        ObjectPlaceBook::Listing places = placeBook_.listing(DatabaseRoot, ImageRoot, CurrentStudyUID, series);
        const std::string folder = ImageRoot + CurrentStudyUID + "/" + series + "/";
        for (const auto& il : imageLines) {
            const std::string sop = fieldText(il, 3);
            if (!IsIndexUid(sop) || !objectAtItsPlace(places, folder, sop)) continue;
            files.push_back(FullPaths ? ObjectFile(CurrentStudyUID, series, sop) : sop + ".dcm");
        }
    }
    StudyFiles = std::move(files);
    return true;
}

size_t TpacsDatabaseClass::StudyInstanceCount(const std::string& studyUID) {
    if (DatabaseRoot.empty() || !IsIndexUid(studyUID)) return 0;
    std::vector<std::string> seriesLines;
    FileStamp stamp;
    auto seriesPath = FindIndexFile(DatabaseRoot + studyUID, kSeriesIndexName);
    if (!seriesPath || !readTable(*seriesPath, seriesLines, stamp)) return 0;
    std::set<std::string> sops;
    for (const auto& sl : seriesLines) {
        const std::string series = fieldText(sl, 2);
        if (!IsIndexUid(series)) continue;
        auto imagePath = FindIndexFile(DatabaseRoot + studyUID + "/" + series, kImageIndexName);
        std::vector<std::string> imageLines;
        if (!imagePath || !readTable(*imagePath, imageLines, stamp)) continue;
        for (const auto& il : imageLines)
            if (std::string sop = fieldText(il, 3); IsIndexUid(sop)) sops.insert(std::move(sop));
    }
    return sops.size();
}

// ---- sorts ----

void TpacsDatabaseClass::SortImageDirList(std::vector<std::string>& lines) const {
    if (ImageSortMode == 1) {
        std::vector<std::pair<int64_t, std::string>> keyed;
        keyed.reserve(lines.size());
        for (auto& l : lines) keyed.emplace_back(ExtractDigitsToInt(fieldText(l, 2)), std::move(l));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < lines.size(); ++i) lines[i] = std::move(keyed[i].second);
    } else if (ImageSortMode == 3) {
        std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
            return IndexField(a, 5).value_or("") < IndexField(b, 5).value_or("");
        });
    } else if (ImageSortMode == 4) {
        // A slice location that is no number sorts behind every number, in file order.
        auto key = [](const std::string& l) {
            auto v = platform::parseFloat(IndexField(l, 8).value_or(""));
            return v && std::isfinite(*v) ? *v : std::numeric_limits<double>::infinity();
        };
        std::vector<std::pair<double, std::string>> keyed;
        keyed.reserve(lines.size());
        for (auto& l : lines) keyed.emplace_back(key(l), std::move(l));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 0; i < lines.size(); ++i) lines[i] = std::move(keyed[i].second);
    }
}

void TpacsDatabaseClass::SortSeriesDirList(std::vector<std::string>& lines) const {
    std::vector<std::pair<int64_t, std::string>> keyed;
    keyed.reserve(lines.size());
    for (auto& l : lines) keyed.emplace_back(ExtractDigitsToInt(fieldText(l, 1)), std::move(l));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < lines.size(); ++i) lines[i] = std::move(keyed[i].second);
}

// ---- deletion ----

bool TpacsDatabaseClass::removeFolders(const std::string& relative) {
    bool ok = true;
    for (const std::string& root : {DatabaseRoot, ImageRoot}) {
        if (root.empty()) continue;
        std::error_code ec;
        fs::remove_all(fs::path(root + relative), ec);
        if (ec) ok = false;
    }
    return ok;
}

bool TpacsDatabaseClass::DeleteStudy(const std::string& studyUID) {
    if (DatabaseRoot.empty()) return false;
    if (!IsIndexUid(studyUID)) {
        Log("Error: study UID \"" + CleanIndexField(studyUID) + "\" refused, nothing deleted");
        return false;
    }
    CurrentStudyUID = studyUID;
    const fs::path backup = IndexFilePath(DatabaseRoot, kStudyIndexBackupName);
    std::string error;
    bool found = false;
    const bool ok = RewriteStudyIndex(
        [&](const std::vector<std::string>& lines, StudyLinesEdit& change) {
            // The rows from the first to the last line of the study are the ones replaced.
            size_t first = lines.size(), last = 0;
            for (size_t i = 0; i < lines.size(); ++i)
                if (IndexFieldEquals(lines[i], 1, studyUID)) {
                    first = std::min(first, i);
                    last = i;
                }
            if (first == lines.size()) return false;
            found = true;
            change.at = first;
            change.removed = last + 1 - first;
            for (size_t i = first; i <= last; ++i)
                if (!IndexFieldEquals(lines[i], 1, studyUID)) change.inserted.push_back(lines[i]);
            return true;
        },
        &backup, &error);
    if (!found) return false;
    if (!ok) {
        Log("Error: study with UID " + studyUID + " not deleted: " + error);
        return false;
    }
    SeriesCache.Remove(studyUID);
    removeFolders(studyUID);
    Log("Study with UID " + studyUID + " deleted from database");
    return true;
}

bool TpacsDatabaseClass::DeleteSeries(const std::string& studyUID, const std::string& seriesUID) {
    if (DatabaseRoot.empty()) return false;
    if (!IsIndexUid(studyUID) || !IsIndexUid(seriesUID)) {
        Log("Error: series UID \"" + CleanIndexField(seriesUID) + "\" of study \"" + CleanIndexField(studyUID) +
            "\" refused, nothing deleted");
        return false;
    }
    CurrentStudyUID = studyUID;
    CurrentSeriesUID = seriesUID;
    auto path = FindIndexFile(DatabaseRoot + studyUID, kSeriesIndexName);
    if (!path) return false;
    bool found = false, empty = false;
    std::string error;
    bool ok = removeIndexLines(*path, 2, seriesUID, nullptr, found, empty, error);
    if (!found) return false;
    if (!ok) {
        Log("Error: series with UID " + seriesUID + " not deleted: " + error);
        return false;
    }
    ImageCache.Remove(seriesUID);
    SeriesCache.Remove(studyUID);
    removeFolders(studyUID + "/" + seriesUID);
    Log("Series with UID " + seriesUID + " deleted from database");
    if (empty) DeleteStudy(studyUID);
    return true;
}

bool TpacsDatabaseClass::DeleteImageFromDatabase(const std::string& studyUID, const std::string& seriesUID,
                                                 const std::string& sopInstanceUID) {
    if (DatabaseRoot.empty()) return false;
    if (!IsIndexUid(studyUID) || !IsIndexUid(seriesUID) || !IsIndexUid(sopInstanceUID)) {
        Log("Error: image UID \"" + CleanIndexField(sopInstanceUID) + "\" refused, nothing deleted");
        return false;
    }
    SetStudyInstanceUID(studyUID);
    CurrentStudyUID = studyUID;
    CurrentSeriesUID = seriesUID;
    CurrentSOPUID = sopInstanceUID;
    auto path = FindIndexFile(DatabaseRoot + studyUID + "/" + seriesUID, kImageIndexName);
    if (!path) return false;
    bool found = false, empty = false;
    std::string error;
    bool ok = removeIndexLines(*path, 3, sopInstanceUID, nullptr, found, empty, error);
    if (!found || !ok) return false;
    ImageCache.Remove(seriesUID);
    std::error_code ec;
    fs::remove(ObjectFile(studyUID, seriesUID, sopInstanceUID), ec);
    if (empty) DeleteSeries(studyUID, seriesUID);
    return true;
}

// ---- series of a study record ----

bool ReadStudySeriesFromIndex(const std::function<std::string(const std::string&)>& convertDate,
                              const std::string& databaseRoot, const std::string& imageRoot, TarrStudyInfo& studies,
                              size_t index) {
    if (index >= studies.size()) return false;
    TStudyInfo& study = studies[index];
    const std::string root = withSlash(databaseRoot), objects = withSlash(imageRoot);
    if (root.empty() || !IsIndexUid(study.StudyInstanceUID)) return false;
    auto seriesPath = FindIndexFile(root + study.StudyInstanceUID, kSeriesIndexName);
    if (!seriesPath) return true;
    std::vector<std::string> lines;
    if (ReadIndexFile(*seriesPath, lines) != ReadResult::Ok) return false;
    study.Series.resize(lines.size() + 1);
    bool ok = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        TSeriesInfo& s = study.Series[i];
        if (!s.SeriesInstanceUID.empty()) continue;
        const std::string& l = lines[i];
        s.SeriesNumber = fieldText(l, 1);
        s.BodyPartExamined = fieldText(l, 8);
        s.PatientPosition = fieldText(l, 7);
        s.SeriesDescription = fieldText(l, 6);
        s.SeriesTime = fieldText(l, 5);
        s.SeriesDate = convertDate ? convertDate(fieldText(l, 4)) : fieldText(l, 4);
        s.SeriesInstanceUID = fieldText(l, 2);
        s.Selected = false;
        std::vector<std::string> imageLines;
        std::optional<fs::path> imagePath;
        if (IsIndexUid(s.SeriesInstanceUID))
            imagePath = FindIndexFile(root + study.StudyInstanceUID + "/" + s.SeriesInstanceUID, kImageIndexName);
        if (!imagePath || ReadIndexFile(*imagePath, imageLines) != ReadResult::Ok) {
            ok = false;
            s.Images.resize(1);
            continue;
        }
        if (!objects.empty()) {
            std::vector<std::string> first;
            for (size_t k = 0; k < imageLines.size() && first.size() < kOwnTextTries; ++k)
                if (const std::string sop = fieldText(imageLines[k], 3); IsIndexUid(sop))
                    first.push_back(objects + study.StudyInstanceUID + "/" + s.SeriesInstanceUID + "/" + sop + ".dcm");
            s.Own = SeriesOwnTexts(first, study.StudyInstanceUID, s.SeriesInstanceUID);
        }
        s.Images.assign(imageLines.size() + 1, TImageInfo{});
        for (size_t k = 0; k < imageLines.size(); ++k) {
            const std::string& il = imageLines[k];
            TImageInfo& im = s.Images[k];
            im.InstanceNumber = fieldText(il, 2);
            im.NumberOfFrames = fieldText(il, 7);
            im.SliceLocation = fieldText(il, 8);
            im.SOPInstanceUID = fieldText(il, 3);
            // The image type is the last field; a stray comma in it stays part of it.
            size_t pos = 0;
            for (int c = 0; c < 12 && pos != std::string::npos; ++c) {
                pos = il.find(',', pos);
                if (pos != std::string::npos) ++pos;
            }
            im.ImageType = pos == std::string::npos ? std::string() : il.substr(pos);
        }
    }
    return ok;
}

bool ReadStudySeriesFromIndex(THeaderClass& header, const std::string& databaseRoot, const std::string& imageRoot,
                              TarrStudyInfo& studies, size_t index) {
    (void)header;  // its conversion is the shared one
    return ReadStudySeriesFromIndex([](const std::string& d) { return THeaderClass::ConvertDate(d, 2); }, databaseRoot,
                                    imageRoot, studies, index);
}

namespace {

// What one object file gave for its series' own texts, with the file's state then.
struct SeriesTextsRead {
    FileStamp stamp;
    int64_t ctimeNs = 0;
    bool held = false;  // the file held an object of the series asked for
    TSeriesOwnTexts own;
};

std::mutex seriesTextsLock;
// By file name and the series asked for.
std::unordered_map<std::string, SeriesTextsRead> seriesTextsRead;

std::string withoutPadding(std::string_view v) {
    while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.remove_suffix(1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    return std::string(v);
}

// A value as a person reads it: decoded by the object's declaration, control characters dropped.
std::string ownText(std::string_view bytes, std::string_view declaration) {
    std::string t = withoutPadding(platform::DicomValueToShow(withoutPadding(bytes), declaration));
    std::erase_if(t, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    return t;
}

// Reads the texts of the object in `fd` (never its pixel data's bytes); false when it cannot be
// read or is no object of the series (a series UID that another study's objects use too names
// another series there, as the listing of the series takes it).
bool readSeriesOwnTexts(int fd, uint64_t size, std::string_view studyUid, std::string_view seriesUid,
                        TSeriesOwnTexts& own) {
    // Sorted, as the reader wants them.
    static const std::vector<uint32_t> kTags{0x00080005u, 0x0008103Eu, 0x00180015u, 0x0020000Du, 0x0020000Eu};
    dicom::HeaderValues v;
    if (!dicom::ReadHeaderValues(fd, size, kTags, v) || v.values.size() != kTags.size()) return false;
    // An object without its study UID is judged by its series UID alone, as the listing does.
    if (const std::string study = v.present[3] ? withoutPadding(v.values[3]) : std::string();
        !study.empty() && study != studyUid)
        return false;
    if (!v.present[4] || withoutPadding(v.values[4]) != seriesUid) return false;
    const std::string declaration = v.present[0] ? withoutPadding(v.values[0]) : std::string();
    own = {};
    if (v.present[1]) own.SeriesDescription = ownText(v.values[1], declaration);
    if (v.present[2]) own.BodyPartExamined = ownText(v.values[2], declaration);
    return true;
}

}  // namespace

TSeriesOwnTexts SeriesOwnTexts(const std::vector<std::string>& objectFiles, std::string_view studyUid,
                               std::string_view seriesUid) {
    for (const std::string& file : objectFiles) {
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        FileStamp stamp;
        stamp.size = int64_t(st.st_size);
        stamp.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
        stamp.device = uint64_t(st.st_dev);
        stamp.inode = uint64_t(st.st_ino);
        const int64_t ctime = int64_t(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
        std::string key = file;
        key.append(1, '\0').append(studyUid).append(1, '\0').append(seriesUid);
        {
            std::lock_guard<std::mutex> hold(seriesTextsLock);
            if (auto it = seriesTextsRead.find(key);
                it != seriesTextsRead.end() && it->second.stamp == stamp && it->second.ctimeNs == ctime) {
                if (it->second.held) return it->second.own;
                continue;
            }
        }
        SeriesTextsRead read{stamp, ctime, false, {}};
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            struct stat now {};
            if (::fstat(fd, &now) == 0 && S_ISREG(now.st_mode))
                read.held = readSeriesOwnTexts(fd, uint64_t(now.st_size), studyUid, seriesUid, read.own);
            ::close(fd);
        }
        {
            std::lock_guard<std::mutex> hold(seriesTextsLock);
            // A process that lists a large store keeps no more than this.
            if (seriesTextsRead.size() >= 200000) seriesTextsRead.clear();
            seriesTextsRead[std::move(key)] = read;
        }
        if (read.held) return read.own;
    }
    return {};
}

std::string SeriesTextShown(const std::string& own, const std::string& eightBit) {
    return own.empty() ? platform::cp1252ToUtf8(eightBit) : own;
}

}  // namespace varkon::core
