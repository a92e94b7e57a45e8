#include "index/index_files.h"

#include "dicom/header_tree.h"
#include "index/index_changes.h"
#include "platform/huge_pages.h"
#include "platform/private_files.h"
#include "platform/text1252.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;

namespace varkon::core {

namespace {

std::string errnoText(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Fields of a line rewritten from fields that came out of the index still must not end their
// line early, add a field or carry the mark of a tail: CR and LF and "\xA7" are dropped and ","
// becomes "^".
std::string unchangedField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == kRegisteredMark) continue;
        out += c == ',' ? '^' : c;
    }
    return out;
}

// A header value as the index takes it: cleaned, then without the blanks that pad or surround
// it (in this order, so a value cleaned before, by any writer, comes out the same).
std::string fieldOf(std::string_view raw) {
    std::string out = CleanIndexField(raw);
    size_t b = 0, e = out.size();
    while (b < e && static_cast<unsigned char>(out[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(out[e - 1]) <= ' ') --e;
    return out.substr(b, e - b);
}

// Appends fieldOf(raw) to line without a text of its own.
void appendField(std::string& line, std::string_view raw) {
    const size_t start = line.size();
    for (char ch : raw) {
        const auto u = static_cast<unsigned char>(ch);
        // Dropped as the cleaning drops them; blanks in front of the first kept character go too.
        if (u <= 30 || ch == kRegisteredMark || (u <= ' ' && line.size() == start)) continue;
        line += (ch == ',' || ch == '&') ? '^' : ch;
    }
    while (line.size() > start && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
}

bool writeAllFd(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += size_t(n);
    }
    return true;
}

bool readAllFd(int fd, std::string& out) {
    out.clear();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(size_t(st.st_size));
    char buf[65536];
    off_t pos = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, pos);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, size_t(n));
        pos += n;
    }
}

bool lockFd(int fd, int how) {
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Appends `lines` (whole lines, each ending in CR) at `before` (the file's size) with one write,
// after a CR when the file does not end in a line end (`last` is its last byte). A write that
// stops short is cut off again. The bytes written, or nullopt.
std::optional<std::string> appendLinesAt(int fd, int64_t before, char last, std::string_view lines) {
    std::string data;
    data.reserve(lines.size() + 1);
    if (before > 0 && last != '\r' && last != '\n') data += '\r';
    data.append(lines);
    // Written at the end with one call; the holder of the lock is the only writer.
    ssize_t n;
    do {
        n = ::pwrite(fd, data.data(), data.size(), off_t(before));
    } while (n < 0 && errno == EINTR);
    if (n != ssize_t(data.size())) {
        // A short write sets no error: writing the rest tells the real one (a full disc).
        size_t done = n > 0 ? size_t(n) : 0;
        int why = n < 0 ? errno : 0;
        while (why == 0 && done < data.size()) {
            const ssize_t m = ::pwrite(fd, data.data() + done, data.size() - done, off_t(before + int64_t(done)));
            if (m < 0 && errno == EINTR) continue;
            if (m < 0) why = errno;
            else if (m == 0) why = ENOSPC;
            else done += size_t(m);
        }
        if (why == 0) return data;  // the rest went after all
        if (done > 0 && ::ftruncate(fd, off_t(before)) != 0) { /* nothing more to do */ }
        errno = why;
        return std::nullopt;
    }
    return data;
}

// The same for one line without its CR.
std::optional<std::string> appendAt(int fd, int64_t before, char last, std::string_view line) {
    std::string body;
    body.reserve(line.size() + 1);
    body.append(line);
    body += '\r';
    return appendLinesAt(fd, before, last, body);
}

FileStamp stampOfFd(const struct stat& st) {
    FileStamp stamp;
    stamp.size = int64_t(st.st_size);
    stamp.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.device = uint64_t(st.st_dev);
    stamp.inode = uint64_t(st.st_ino);
    return stamp;
}

}  // namespace

// ---- Field texts ----

std::string CleanIndexField(std::string_view text, char replaceChar) {
    const char rep = replaceChar == '\0' ? '^' : replaceChar;
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) <= 30 || ch == kRegisteredMark) continue;
        out += (ch == ',' || ch == '&') ? rep : ch;
    }
    return out;
}

std::string PadNumber10(std::string_view text) {
    if (text.empty()) return {};
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.size() > 10) return digits.substr(digits.size() - 10);
    return std::string(10 - digits.size(), '0') + digits;
}

bool IsIndexUid(std::string_view uid) {
    if (uid.empty() || uid.size() > 64) return false;
    bool digitBefore = false;
    for (char c : uid) {
        if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else if (c == '.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

std::optional<std::string_view> IndexField(std::string_view line, int fieldNo) {
    if (fieldNo < 1) return std::nullopt;
    size_t start = 0;
    for (int i = 1; i < fieldNo; ++i) {
        size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) return std::nullopt;
        start = comma + 1;
    }
    size_t end = line.find(',', start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::vector<std::string> SplitIndexFields(std::string_view line) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            out.emplace_back(line.substr(start));
            return out;
        }
        out.emplace_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

std::vector<std::string> SplitIndexLines(std::string_view content) {
    std::vector<std::string> lines;
    // Sized once (by its CRs or its LFs), so a large file's lines are not moved again
    // and again as the list grows.
    if (content.size() > 4096)
        lines.reserve(std::max(std::count(content.begin(), content.end(), '\r'),
                               std::count(content.begin(), content.end(), '\n')) +
                      1);
    ForEachIndexLine(content, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

std::string_view StudyLineUid(std::string_view line) {
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos) return {};
    const std::string_view uid = line.substr(0, comma);
    if (!IsIndexUid(uid)) return {};
    // Nine more separators: the ten study fields.
    size_t commas = 1;
    for (size_t i = comma + 1; i < line.size() && commas < kStudyFieldCount - 1; ++i) commas += line[i] == ',';
    return commas >= kStudyFieldCount - 1 ? uid : std::string_view();
}

bool IndexFieldEquals(std::string_view line, int fieldNo, std::string_view value) {
    auto f = IndexField(line, fieldNo);
    return f && *f == value;
}

// ---- Dates ----

std::string ShortDateToday() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::string out;
    FormatShortDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, out);
    return out;
}

// ---- Lines ----

std::string IndexFieldText(std::string_view raw) { return fieldOf(raw); }

// Every writer hands over the header's raw values; the one cleaning is here.
std::string StudyIndexLine(const IndexTexts& t, const std::string& registrationDate) {
    static constexpr IndexText fields[kStudyFieldCount] = {
        kTextStudyInstanceUid, kTextStudyDate,   kTextStudyTime,          kTextPatientId,
        kTextPatientBirthDate, kTextPatientName, kTextReferringPhysician, kTextAccessionNumber,
        kTextModality,         kTextStudyDescription};
    std::string line;
    line.reserve(256);
    for (int i = 0; i < kStudyFieldCount; ++i) {
        if (i) line += ',';
        appendField(line, Text(t, fields[i]));
    }
    line += kRegisteredTail;
    appendField(line, registrationDate);
    return line;
}

std::string SeriesIndexLine(const IndexTexts& t) {
    std::string line = PadNumber10(fieldOf(Text(t, kTextSeriesNumber)));
    for (IndexText pos : {kTextSeriesInstanceUid, kTextModality, kTextSeriesDate, kTextSeriesTime,
                          kTextSeriesDescription, kTextPatientPosition, kTextBodyPartExamined, kTextManufacturer,
                          kTextFrameOfReferenceUid}) {
        line += ',';
        appendField(line, Text(t, pos));
    }
    return line;
}

std::string ImageIndexLine(const IndexTexts& t) {
    std::string line;
    line.reserve(256);
    line += PadNumber10(fieldOf(Text(t, kTextAcquisitionNumber)));
    line += ',';
    line += PadNumber10(fieldOf(Text(t, kTextInstanceNumber)));
    for (int pos = kTextSopInstanceUid; pos <= kTextImageType; ++pos) {
        line += ',';
        appendField(line, Text(t, IndexText(pos)));
    }
    return line;
}

std::string UpdatedStudyLine(const std::array<std::string, kStudyFieldCount>& fields,
                             const std::string& updateDate, bool locked, bool read) {
    std::string line;
    for (int i = 0; i < kStudyFieldCount; ++i) {
        if (i) line += ',';
        line += unchangedField(fields[size_t(i)]);
    }
    line += kUpdatedTail;
    line += unchangedField(updateDate);
    if (locked) line += kLockedFlag;
    if (read) line += kReadFlag;
    return line;
}

StudyOwnTexts OwnTextsOf(const IndexTexts& t) {
    static constexpr IndexText eightBit[kOwnTextCount] = {kTextPatientName, kTextPatientId, kTextReferringPhysician,
                                                          kTextAccessionNumber, kTextStudyDescription};
    StudyOwnTexts own = t.own;
    for (int i = 0; i < kOwnTextCount; ++i)
        if (own[size_t(i)].empty()) own[size_t(i)] = platform::cp1252ToUtf8(Text(t, eightBit[i]));
    return own;
}

std::string StudyTextsLine(std::string_view studyUid, const StudyOwnTexts& own) {
    std::string line(studyUid);
    for (const std::string& text : own) {
        line += '\t';
        // UTF-8 holds no byte below 0x20 inside a character: dropping them keeps every letter.
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x20) line += c;
    }
    return line;
}

bool AppendStudyTexts(const fs::path& databaseRoot, std::string_view studyUid, const StudyOwnTexts& own,
                      std::string* error) {
    LockedIndexFile file;
    return file.open(IndexFilePath(databaseRoot, kStudyTextsName), true, error) &&
           file.appendLine(StudyTextsLine(studyUid, own), error);
}

namespace {

bool wellFormedUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        // Runs of plain ASCII eight bytes at a time.
        for (uint64_t w; end - p >= 8; p += 8) {
            std::memcpy(&w, p, 8);
            if (w & 0x8080808080808080ULL) break;
        }
        if (p == end) break;
        const unsigned char b = *p;
        int more = 0;
        if (b < 0x80) more = 0;
        else if (b >= 0xC2 && b <= 0xDF) more = 1;
        else if (b >= 0xE0 && b <= 0xEF) more = 2;
        else if (b >= 0xF0 && b <= 0xF4) more = 3;
        else return false;
        if (end - p <= more) return more == 0;
        for (int i = 1; i <= more; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0) || (b == 0xF0 && p[1] < 0x90) ||
            (b == 0xF4 && p[1] >= 0x90))
            return false;
        p += more + 1;
    }
    return true;
}

// The UID a line of the study texts is for; empty for a line that is not whole (a usable UID,
// a field for every text, UTF-8 throughout): a line cut short or garbage is passed over, as the
// study index passes over its damaged lines.
std::string_view studyTextsUid(std::string_view line) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return {};
    const std::string_view uid = line.substr(0, tab);
    if (!IsIndexUid(uid) || size_t(std::count(line.begin(), line.end(), '\t')) < size_t(kOwnTextCount) ||
        !wellFormedUtf8(line))
        return {};
    return uid;
}

// The content up to its last line end: a last line without its end is one a writer has not
// finished (or one cut off), not yet a line.
std::string_view endedLines(std::string_view content) {
    const size_t end = content.find_last_of("\r\n");
    return end == std::string_view::npos ? std::string_view() : content.substr(0, end + 1);
}

// Room for a study a line: a table of studies is then not rebuilt as it fills.
size_t lineEnds(std::string_view content) {
    size_t n = 0;
    for (const char c : content) n += c == '\r' || c == '\n';
    return n;
}

// The texts of such a line into `own` (those the line lacks empty).
void takeStudyTexts(std::string_view line, StudyOwnTexts& own) {
    size_t tab = line.find('\t');
    for (std::string& text : own) {
        if (tab == std::string_view::npos) {
            text.clear();
            continue;
        }
        const size_t next = line.find('\t', tab + 1);
        text.assign(line.substr(tab + 1, next == std::string_view::npos ? std::string_view::npos : next - tab - 1));
        tab = next;
    }
}

}  // namespace

void ReadStudyTexts(std::string_view content, std::unordered_map<std::string, StudyOwnTexts>& out) {
    out.reserve(out.size() + lineEnds(content));
    ForEachIndexLine(endedLines(content), [&](std::string_view line) {
        const std::string_view uid = studyTextsUid(line);
        // The texts go straight into the study's entry; a later line of a UID replaces them all.
        if (!uid.empty()) takeStudyTexts(line, out[std::string(uid)]);
    });
}

void StudyTextsTable::clear() {
    parts_.clear();
    lines_.clear();
    buckets_.clear();
    unended_.clear();
    passedOver_ = 0;
}

size_t StudyTextsTable::bucketOf(std::string_view uid, uint64_t hash) const {
    const size_t mask = buckets_.size() - 1;
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        const uint64_t e = buckets_[i];
        if (e == 0 || ((e ^ hash) >> 32 == 0 && Uid(uint32_t(e) - 1) == uid)) return i;
    }
}

void StudyTextsTable::rehash(size_t buckets) {
    buckets_.assign(buckets, 0);
    for (uint32_t slot = 0; slot < lines_.size(); ++slot) {
        const std::string_view uid = Uid(slot);
        const uint64_t hash = std::hash<std::string_view>{}(uid);
        buckets_[bucketOf(uid, hash)] = (hash & ~uint64_t(0xFFFFFFFF)) | (uint64_t(slot) + 1);
    }
}

int64_t StudyTextsTable::Find(std::string_view uid) const {
    if (buckets_.empty()) return -1;
    const uint64_t e = buckets_[bucketOf(uid, std::hash<std::string_view>{}(uid))];
    return e == 0 ? -1 : int64_t(uint32_t(e) - 1);
}

void StudyTextsTable::Update(const fs::path& databaseRoot, bool& whole, std::vector<uint32_t>& changed) {
    changed.clear();
    std::string content;
    bool appendedOnly = false;
    const ReadResult r = follower_.updateContent(IndexFilePath(databaseRoot, kStudyTextsName), content, appendedOnly);
    whole = !appendedOnly;
    if (whole) clear();
    if (r != ReadResult::Ok) return;
    // A last line without its end waits for the rest of it.
    if (!unended_.empty()) content.insert(0, unended_);
    const size_t endedSize = endedLines(content).size();
    unended_.assign(content, endedSize);
    if (endedSize == 0) return;
    // The lines stay where they were read: the table points into them.
    content.resize(endedSize);
    parts_.push_back(std::move(content));
    const std::string_view ended = parts_.back();
    if (whole) {
        // Room for a study a line, made once: the table is not moved as it fills.
        const size_t lines = lineEnds(ended);
        lines_.reserve(lines);
        size_t buckets = 64;
        while (buckets < 2 * lines) buckets *= 2;
        rehash(buckets);
    }
    ForEachIndexLine(ended, [&](std::string_view line) {
        const std::string_view uid = studyTextsUid(line);
        if (uid.empty()) {
            ++passedOver_;
            return;
        }
        // At most half the buckets taken: a probe ends soon.
        if (2 * (lines_.size() + 1) > buckets_.size()) rehash(std::max<size_t>(64, 2 * buckets_.size()));
        const uint64_t hash = std::hash<std::string_view>{}(uid);
        uint64_t& bucket = buckets_[bucketOf(uid, hash)];
        // The texts lie between the tabs; the last one ends at a further tab or the line's end.
        Line taken{line.data(), {}};
        size_t tab = uid.size();
        for (size_t k = 0; k < taken.tab.size(); ++k) {
            taken.tab[k] = uint32_t(tab);
            if (tab < line.size()) tab = std::min(line.find('\t', tab + 1), line.size());
        }
        uint32_t slot;
        if (bucket == 0) {
            slot = uint32_t(lines_.size());
            bucket = (hash & ~uint64_t(0xFFFFFFFF)) | (uint64_t(slot) + 1);
            lines_.push_back(taken);
        } else {
            // A later line of a UID replaces all its texts.
            slot = uint32_t(bucket) - 1;
            lines_[slot] = taken;
        }
        if (!whole) changed.push_back(slot);
    });
}

namespace {
bool preadAll(int fd, char* to, size_t n, int64_t at);
}  // namespace

std::vector<std::string> StudiesWithoutOwnTexts(const fs::path& databaseRoot) {
    std::vector<std::string> missing;
    std::string texts, studies;
    if (ReadIndexContent(IndexFilePath(databaseRoot, kStudyIndexName), studies) != ReadResult::Ok) return missing;
    if (ReadIndexContent(IndexFilePath(databaseRoot, kStudyTextsName), texts) == ReadResult::Missing) texts.clear();
    std::unordered_set<std::string_view> with;
    ForEachIndexLine(endedLines(texts), [&](std::string_view line) {
        if (const std::string_view uid = studyTextsUid(line); !uid.empty()) with.insert(uid);
    });
    std::unordered_set<std::string_view> listed;
    ForEachIndexLine(studies, [&](std::string_view line) {
        const std::string_view uid = StudyLineUid(line);
        if (!uid.empty() && !with.count(uid) && listed.insert(uid).second) missing.emplace_back(uid);
    });
    return missing;
}

long StudyTextsFiller::AppendMissing(const fs::path& databaseRoot,
                                     const std::vector<std::pair<std::string, StudyOwnTexts>>& batch,
                                     std::string* error) {
    LockedIndexFile file;
    if (!file.open(IndexFilePath(databaseRoot, kStudyTextsName), true, error)) return -1;
    const FileStamp now = file.stamp();
    // Only appended to since the last batch: what came since is read; else the whole file.
    const bool grown = !known_.missing() && now.device == known_.device && now.inode == known_.inode &&
                       now.size >= known_.size;
    if (!grown) {
        withTexts_.clear();
        unended_.clear();
    }
    const int64_t from = grown ? known_.size : 0;
    std::string content(size_t(now.size - from), '\0');
    if (!content.empty() && !preadAll(file.fd(), content.data(), content.size(), from)) {
        setError(error, errnoText("cannot read", file.path()));
        known_ = FileStamp{};
        return -1;
    }
    content.insert(0, unended_);
    const std::string_view ended = endedLines(content);
    ForEachIndexLine(ended, [&](std::string_view line) {
        if (const std::string_view uid = studyTextsUid(line); !uid.empty()) withTexts_.emplace(uid);
    });
    unended_.assign(content, ended.size());
    std::string lines;
    long added = 0;
    for (const auto& [uid, own] : batch) {
        if (!IsIndexUid(uid) || withTexts_.count(uid)) continue;
        if (!lines.empty()) lines += '\r';
        lines += StudyTextsLine(uid, own);
        withTexts_.insert(uid);
        ++added;
    }
    if (added > 0 && !file.appendLine(lines, error)) {
        known_ = FileStamp{};
        return -1;
    }
    // What this writer appended is known as it wrote it (a cut line before it was ended first).
    known_ = file.stamp();
    if (added > 0) unended_.clear();
    return added;
}

bool LineHasFlag(std::string_view line, std::string_view flag) {
    return line.find(flag) != std::string_view::npos;
}

// ---- Paths ----

std::optional<fs::path> FindIndexFile(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    fs::path exact = dir / std::string(name);
    if (fs::is_regular_file(exact, ec)) return exact;
    auto lower = [](std::string_view s) {
        std::string r(s);
        for (char& c : r)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return r;
    };
    const std::string want = lower(name);
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        const std::string fn = it->path().filename().string();
        if (fn.size() == want.size() && lower(fn) == want && it->is_regular_file(ec)) return it->path();
    }
    return std::nullopt;
}

fs::path IndexFilePath(const fs::path& dir, std::string_view name) {
    if (auto p = FindIndexFile(dir, name)) return *p;
    return dir / std::string(name);
}

fs::path StudyIndexPath(const fs::path& databaseRoot) { return IndexFilePath(databaseRoot, kStudyIndexName); }

fs::path SeriesIndexPath(const fs::path& databaseRoot, std::string_view study) {
    return IndexFilePath(databaseRoot / std::string(study), kSeriesIndexName);
}

fs::path ImageIndexPath(const fs::path& databaseRoot, std::string_view study, std::string_view series) {
    return IndexFilePath(databaseRoot / std::string(study) / std::string(series), kImageIndexName);
}

fs::path StoredObjectPath(const fs::path& imageRoot, std::string_view study, std::string_view series,
                          std::string_view sop, std::string_view extension) {
    return imageRoot / std::string(study) / std::string(series) / (std::string(sop) + std::string(extension));
}

// ---- Reading ----

FileStamp StampOf(const fs::path& path) {
    struct stat st {};
    FileStamp s;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
    s.size = int64_t(st.st_size);
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.device = uint64_t(st.st_dev);
    s.inode = uint64_t(st.st_ino);
    return s;
}

namespace {

// The lines of index files read lately, with the stamp they were read at: an open of a study
// reads its series and image indexes more than once (the lists, then each series' files), and
// opening it again reads them again, unchanged. A file whose stamp is the one kept gives the
// lines kept without a read. A stamp is kept only when its modification time lies clearly
// before the read: a write in the same tick of the file's clock as the read, of the same length,
// would leave the stamp as it was; a later one moves the time.
class ReadLines {
public:
    bool find(const fs::path& path, const FileStamp& now, std::vector<std::string>& lines) {
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = kept_.find(path.native());
        if (it == kept_.end() || !(it->second.stamp == now)) return false;
        lines = it->second.lines;
        return true;
    }

    void keep(const fs::path& path, const FileStamp& stamp, int64_t readAtNs, const std::vector<std::string>& lines,
              size_t bytes) {
        const int64_t step = stamp.mtimeNs % 1000000000LL == 0 ? 2000000000LL : 100000000LL;
        if (stamp.missing() || bytes > kMaxFileBytes || stamp.mtimeNs > readAtNs - step) return;
        std::lock_guard<std::mutex> hold(lock_);
        if (bytes_ + bytes > kMaxBytes) {
            kept_.clear();
            bytes_ = 0;
        }
        auto& k = kept_[path.native()];
        bytes_ = bytes_ - k.bytes + bytes;
        k = Kept{stamp, lines, bytes};
    }

private:
    static constexpr size_t kMaxFileBytes = size_t(4) << 20;
    static constexpr size_t kMaxBytes = size_t(32) << 20;
    struct Kept {
        FileStamp stamp;
        std::vector<std::string> lines;
        size_t bytes = 0;
    };
    std::mutex lock_;
    std::unordered_map<std::string, Kept> kept_;
    size_t bytes_ = 0;
};

ReadLines& readLines() {
    static ReadLines* kept = new ReadLines;  // lives as long as the process
    return *kept;
}

}  // namespace

ReadResult ReadIndexFile(const fs::path& path, std::vector<std::string>& lines, FileStamp* stamp,
                         std::string* error) {
    const FileStamp now = StampOf(path);
    if (!now.missing() && readLines().find(path, now, lines)) {
        if (stamp) *stamp = now;
        return ReadResult::Ok;
    }
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    const int64_t readAt = int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec;
    std::string content;
    FileStamp read;
    const ReadResult r = ReadIndexContent(path, content, &read, error);
    if (r == ReadResult::Ok) {
        if (stamp) *stamp = read;
        lines = SplitIndexLines(content);
        readLines().keep(path, read, readAt, lines, content.size());
    }
    return r;
}

ReadResult ReadIndexContent(const fs::path& path, std::string& content, FileStamp* stamp, std::string* error) {
    content.clear();
    // Without waiting: a FIFO or device in an index file's place must never hold a reader up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        setError(error, errnoText("cannot open", path));
        return missing ? ReadResult::Missing : ReadResult::Error;
    }
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, "not a regular file: " + path.string());
        ::close(fd);
        return ReadResult::Error;
    }
    bool ok = lockFd(fd, LOCK_SH) && readAllFd(fd, content);
    if (ok && stamp) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            stamp->size = int64_t(st.st_size);
            stamp->mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
            stamp->device = uint64_t(st.st_dev);
            stamp->inode = uint64_t(st.st_ino);
        }
    }
    if (!ok) setError(error, errnoText("cannot read", path));
    ::close(fd);
    return ok ? ReadResult::Ok : ReadResult::Error;
}

namespace {

// Closes descriptors on a thread of its own (started once, kept for the process's life), a
// moment after they were handed over, so that freeing a replaced file's pages does not compete
// with the search that just took its successor.
void closeBeside(int fd) {
    using Clock = std::chrono::steady_clock;
    struct Closer {
        std::mutex mutex;
        std::condition_variable wake;
        std::vector<std::pair<int, Clock::time_point>> fds;
        bool running = false;
    };
    static Closer* closer = new Closer;  // never destroyed: the thread may outlive static teardown
    std::unique_lock lock(closer->mutex);
    if (!closer->running) {
        try {
            std::thread([c = closer] {
                std::unique_lock l(c->mutex);
                // Not woken for each descriptor (that would cost the reader a system call): it
                // looks every quarter second.
                for (;;) {
                    if (c->fds.empty() || Clock::now() < c->fds.front().second) {
                        c->wake.wait_for(l, std::chrono::milliseconds(250));
                        continue;
                    }
                    const int f = c->fds.front().first;
                    c->fds.erase(c->fds.begin());
                    l.unlock();
                    ::close(f);
                    l.lock();
                }
            }).detach();
            closer->running = true;
        } catch (const std::system_error&) {
            lock.unlock();
            ::close(fd);
            return;
        }
    }
    closer->fds.emplace_back(fd, Clock::now() + std::chrono::milliseconds(250));
}

}  // namespace

IndexFileFollower::~IndexFileFollower() { reset(); }

namespace {

// The bytes of the content kept at each end to tell a file written anew in place (its inode kept)
// from one only appended to.
constexpr size_t kFollowedEdgeBytes = 256;
// The content read is known by the hash of each block of these many bytes from its start: a file
// that grew is taken as appended to only when every block read before still has its hash.
constexpr size_t kFollowedBlockBytes = 64 * 1024;

// A block's hash: four lanes of 8-byte words, each word taken in by an xor and a multiply with
// an odd number (so one word changed always changes its lane), the lanes then mixed together. It
// is made for every block of the file each time the file grew, so it keeps to a few cycles a word.
uint64_t blockHash(std::string_view block) {
    constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
    uint64_t lane[4] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL, 0x082EFA98EC4E6C89ULL};
    const char* p = block.data();
    size_t n = block.size();
    for (; n >= 32; p += 32, n -= 32)
        for (int k = 0; k < 4; ++k) {
            uint64_t w;
            std::memcpy(&w, p + 8 * k, 8);
            lane[k] = (lane[k] ^ w) * kOdd;
        }
    for (int k = 0; n > 0; k = (k + 1) % 4) {
        uint64_t w = 0;
        const size_t take = std::min<size_t>(n, 8);
        std::memcpy(&w, p, take);
        lane[k] = (lane[k] ^ w ^ (uint64_t(take) << 56)) * kOdd;
        p += take;
        n -= take;
    }
    uint64_t h = uint64_t(block.size()) * kOdd;
    for (const uint64_t l : lane) {
        h = (h ^ (l ^ (l >> 31))) * kOdd;
        h ^= h >> 29;
    }
    return h;
}

bool preadAll(int fd, char* to, size_t n, int64_t at) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, to + done, n - done, off_t(at + int64_t(done)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += size_t(r);
    }
    return true;
}

}  // namespace

void IndexFileFollower::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    stamp_ = FileStamp{};
    head_.clear();
    tail_.clear();
    blockHashes_.clear();
    lastBlock_.clear();
    hashed_ = false;
}

bool IndexFileFollower::edgesStand() const {
    if (int64_t(head_.size()) > stamp_.size || int64_t(tail_.size()) > stamp_.size) return false;
    std::string now(std::max(head_.size(), tail_.size()), '\0');
    if (!preadAll(fd_, now.data(), head_.size(), 0) || now.compare(0, head_.size(), head_) != 0) return false;
    return preadAll(fd_, now.data(), tail_.size(), stamp_.size - int64_t(tail_.size())) &&
           now.compare(0, tail_.size(), tail_) == 0;
}

bool IndexFileFollower::contentStands() const {
    if (!hashed_ || int64_t(blockHashes_.size() * kFollowedBlockBytes + lastBlock_.size()) != stamp_.size) return false;
    // A few blocks a read, into one buffer.
    constexpr size_t kBlocksARead = 4;
    std::string now(kBlocksARead * kFollowedBlockBytes, '\0');
    for (size_t b = 0; b < blockHashes_.size(); b += kBlocksARead) {
        const size_t n = std::min(kBlocksARead, blockHashes_.size() - b);
        if (!preadAll(fd_, now.data(), n * kFollowedBlockBytes, int64_t(b * kFollowedBlockBytes))) return false;
        for (size_t k = 0; k < n; ++k)
            if (blockHash(std::string_view(now).substr(k * kFollowedBlockBytes, kFollowedBlockBytes)) !=
                blockHashes_[b + k])
                return false;
    }
    return preadAll(fd_, now.data(), lastBlock_.size(), int64_t(blockHashes_.size() * kFollowedBlockBytes)) &&
           now.compare(0, lastBlock_.size(), lastBlock_) == 0;
}

void IndexFileFollower::keepEdges(std::string_view added, bool appended) {
    if (!appended) {
        head_.clear();
        tail_.clear();
        blockHashes_.clear();
        lastBlock_.clear();
        hashed_ = true;
    }
    if (head_.size() < kFollowedEdgeBytes) head_.append(added.substr(0, kFollowedEdgeBytes - head_.size()));
    if (added.size() >= kFollowedEdgeBytes) {
        tail_.assign(added.substr(added.size() - kFollowedEdgeBytes));
    } else {
        tail_.append(added);
        if (tail_.size() > kFollowedEdgeBytes) tail_.erase(0, tail_.size() - kFollowedEdgeBytes);
    }
    if (!hashed_) return;
    // The last block filled up, whole blocks hashed, the rest kept as it is.
    if (!lastBlock_.empty()) {
        const size_t take = std::min(added.size(), kFollowedBlockBytes - lastBlock_.size());
        lastBlock_.append(added.substr(0, take));
        added.remove_prefix(take);
        if (lastBlock_.size() < kFollowedBlockBytes) return;
        blockHashes_.push_back(blockHash(lastBlock_));
        lastBlock_.clear();
    }
    for (; added.size() >= kFollowedBlockBytes; added.remove_prefix(kFollowedBlockBytes))
        blockHashes_.push_back(blockHash(added.substr(0, kFollowedBlockBytes)));
    lastBlock_.assign(added);
}

void IndexFileFollower::adopt(int fd, const FileStamp& stamp, bool closeLater) {
    if (closeLater && fd_ >= 0 && stamp_.size > (1 << 20)) {
        closeBeside(fd_);
        fd_ = -1;
    }
    reset();
    fd_ = fd;
    stamp_ = fd >= 0 ? stamp : FileStamp{};
    // The content the writer handed over, as it stands now (just written, so read from the page
    // cache): its edges and block hashes, so that a later growth is judged as after a read.
    if (fd_ >= 0 && stamp_.size > 0) {
        constexpr size_t kBlocksARead = 16;
        std::string chunk;
        for (int64_t at = 0; at < stamp_.size; at += int64_t(chunk.size())) {
            chunk.resize(size_t(std::min<int64_t>(stamp_.size - at, int64_t(kBlocksARead * kFollowedBlockBytes))));
            if (!preadAll(fd_, chunk.data(), chunk.size(), at)) {
                // Without what it holds the next update reads the file whole.
                stamp_.size = -1;
                hashed_ = false;
                return;
            }
            keepEdges(chunk, at > 0);
        }
    }
}

ReadResult IndexFileFollower::update(const fs::path& path, std::vector<std::string>& lines, bool& appendedOnly,
                                     std::string* error) {
    lines.clear();
    std::string content;
    const ReadResult r = updateContent(path, content, appendedOnly, error);
    if (r == ReadResult::Ok) lines = SplitIndexLines(content);
    return r;
}

ReadResult IndexFileFollower::updateContent(const fs::path& path, std::string& content, bool& appendedOnly,
                                            std::string* error) {
    appendedOnly = false;
    content.clear();
    // The file held open is still the one the path names (held, its inode cannot be taken by a
    // new file), and not shorter: only lines were appended since.
    struct stat named {}, held {};
    const bool same = fd_ >= 0 && ::stat(path.c_str(), &named) == 0 && ::fstat(fd_, &held) == 0 && held.st_nlink > 0 &&
                      held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    if (!same) {
        reset();
        fd_ = OpenIndexForReading(path);
        if (fd_ < 0) {
            const bool missing = errno == ENOENT || errno == ENOTDIR;
            setError(error, errnoText("cannot open", path));
            return missing ? ReadResult::Missing : ReadResult::Error;
        }
    }
    struct stat st {};
    bool ok = lockFd(fd_, LOCK_SH) && ::fstat(fd_, &st) == 0;
    if (ok) {
        const FileStamp now = stampOfFd(st);
        appendedOnly = same && int64_t(st.st_size) >= stamp_.size && stamp_.size >= 0;
        // A file written to and no longer (its time changed, its size did not) was written anew
        // in place, wherever that was: every byte may differ.
        if (appendedOnly && now.size == stamp_.size && now.mtimeNs != stamp_.mtimeNs) appendedOnly = false;
        // A file written anew in place keeps its inode and may be longer than before (a line
        // edited and one appended): every byte read before must still stand where it was, the
        // edges first (unless nothing was written).
        if (appendedOnly && !(now == stamp_) && !(edgesStand() && contentStands())) appendedOnly = false;
        const int64_t from = appendedOnly ? stamp_.size : 0;
        platform::ReserveFilledAtOnce(content, size_t(int64_t(st.st_size) - from));
        content.resize(size_t(int64_t(st.st_size) - from));
        size_t done = 0;
        while (ok && done < content.size()) {
            const ssize_t n = ::pread(fd_, content.data() + done, content.size() - done, off_t(from + int64_t(done)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += size_t(n);
        }
    }
    ::flock(fd_, LOCK_UN);
    if (!ok) {
        setError(error, errnoText("cannot read", path));
        reset();
        appendedOnly = false;
        return ReadResult::Error;
    }
    stamp_ = stampOfFd(st);
    keepEdges(content, appendedOnly);
    return ReadResult::Ok;
}

// ---- Writing ----

LockedIndexFile::~LockedIndexFile() { close(); }

void LockedIndexFile::close() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {
bool moveAsideWhatIsNoFile(const fs::path& path, std::string* error);
}

bool LockedIndexFile::open(const fs::path& path, bool create, std::string* error) {
    close();
    path_ = path;
    // A writer that may begin the file begins it anew when a special file or a link stands in
    // its place (a FIFO would hold the open or the read for ever, a link would write elsewhere):
    // that is kept aside as damage. A folder there is the image filing's to move.
    if (struct stat st {}; create && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                           !S_ISDIR(st.st_mode) && !moveAsideWhatIsNoFile(path, error))
        return false;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The index names the patients: its files are their owner's alone, whatever the umask.
        // Never through a link, and never waiting on a special file.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
        if (fd < 0) {
            setError(error, errnoText("cannot open", path));
            return false;
        }
        if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            setError(error, "not a regular file: " + path.string());
            ::close(fd);
            return false;
        }
        if (!lockFd(fd, LOCK_EX)) {
            setError(error, errnoText("cannot lock", path));
            ::close(fd);
            return false;
        }
        // The file may have been replaced (or removed) while this writer waited for the lock.
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd_ = fd;
            return true;
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
        if (!create && ::access(path.c_str(), F_OK) != 0) {
            setError(error, "missing: " + path.string());
            return false;
        }
    }
    setError(error, "cannot hold the lock of " + path.string());
    return false;
}

bool LockedIndexFile::readAll(std::string& content, std::string* error) const {
    if (fd_ < 0 || !readAllFd(fd_, content)) {
        setError(error, errnoText("cannot read", path_));
        return false;
    }
    return true;
}

bool LockedIndexFile::readLines(std::vector<std::string>& lines, std::string* error) const {
    std::string content;
    if (!readAll(content, error)) return false;
    lines = SplitIndexLines(content);
    return true;
}

FileStamp LockedIndexFile::stamp() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return FileStamp{};
    return stampOfFd(st);
}

int64_t LockedIndexFile::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return int64_t(st.st_size);
}

bool LockedIndexFile::appendLine(std::string_view line, std::string* error) {
    const int64_t before = size();
    if (before < 0) {
        setError(error, errnoText("cannot append to", path_));
        return false;
    }
    char last = 0;
    if (before > 0 && ::pread(fd_, &last, 1, off_t(before - 1)) != 1) {
        setError(error, errnoText("cannot read", path_));
        return false;
    }
    if (!appendAt(fd_, before, last, line)) {
        setError(error, errnoText("cannot append to", path_));
        return false;
    }
    return true;
}

bool LockedIndexFile::truncate(int64_t size) {
    return fd_ >= 0 && size >= 0 && ::ftruncate(fd_, off_t(size)) == 0;
}

namespace {


// The temporary file beside path, filled by `write`, then renamed over path.
bool replaceFileWith(const fs::path& path, const std::function<bool(int fd)>& write, std::string* error,
                     ReplacedFile* written) {
    if (written) {
        written->stamp = FileStamp{};
        written->fd = -1;
    }
    std::string tmpl = path.string() + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, errnoText("cannot create a temporary file beside", path));
        return false;
    }
    // Held while it is written, so the next rewrite can tell a temporary file whose writer is
    // gone from one still being written.
    lockFd(fd, LOCK_EX);
    // A rewrite keeps the file's group and its owner's bits; a file left open to others by an
    // earlier version becomes private with it.
    struct stat was {};
    const bool existed = ::stat(path.c_str(), &was) == 0;
    if (existed && ::fchown(fd, uid_t(-1), was.st_gid) != 0) {
        // not a member of that group: the mode still says what it can
    }
    bool ok = ::fchmod(fd, existed ? (was.st_mode & 0700) : 0600) == 0 && write(fd) &&
              ::fsync(fd) == 0;
    if (!ok) setError(error, errnoText("cannot write", fs::path(name.data())));
    // What was written, as its writer knows it (a rename keeps size, time and identity).
    struct stat st {};
    if (ok && written && ::fstat(fd, &st) == 0) written->stamp = stampOfFd(st);
    // A descriptor kept for the caller: opened anew (read-only), since the one written through
    // holds the temporary file's lock, which must end with the rename.
    int kept = -1;
    if (ok && written && written->keepDescriptor) kept = ::open(name.data(), O_RDONLY | O_CLOEXEC);
    if (::close(fd) != 0) ok = false;
    if (ok && written && written->beforeRename) written->beforeRename(written->stamp);
    if (ok && ::rename(name.data(), path.c_str()) != 0) {
        setError(error, errnoText("cannot replace", path));
        ok = false;
    }
    if (!ok) {
        ::unlink(name.data());
        if (kept >= 0) ::close(kept);
        if (written) written->stamp = FileStamp{};
        return false;
    }
    if (written) written->fd = kept;
    return true;
}

}  // namespace

bool ReplaceFileContent(const fs::path& path, std::string_view content, std::string* error, ReplacedFile* written) {
    return replaceFileWith(path, [&](int fd) { return writeAllFd(fd, content); }, error, written);
}

namespace {

// True for "<name>.XXXXXX", the temporary files ReplaceFileContent makes beside `name`.
bool isTemporaryOf(const std::string& candidate, const std::string& name) {
    if (candidate.size() != name.size() + 7 || candidate.compare(0, name.size(), name) != 0 ||
        candidate[name.size()] != '.')
        return false;
    for (size_t i = name.size() + 1; i < candidate.size(); ++i) {
        const char c = candidate[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

// Removes the temporary files of `path` whose writer is gone (killed part way through a
// rewrite): a writer holds the lock of its temporary file until it is renamed.
void removeStaleTemporaries(const fs::path& path) {
    const std::string name = path.filename().string();
    std::error_code ec;
    fs::directory_iterator it(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        if (!isTemporaryOf(it->path().filename().string(), name)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat held {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::lstat(it->path().c_str(), &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            ::unlink(it->path().c_str());
        ::close(fd);
    }
}

// Copies the file open on `from`, from its start to its end, to `to` at its position: in the
// kernel where the file system allows, else through a small buffer.
bool copyFileFd(int from, int to) {
    off_t in = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, size_t(1) << 30, 0);
        if (n > 0) continue;
        if (n == 0) return true;
        if (errno != EINTR) break;
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::pread(from, buf, sizeof buf, in);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAllFd(to, std::string_view(buf, size_t(n)))) return false;
        in += n;
    }
}

// Writes `count` lines, line(i) each followed by CR LF, through a buffer of fixed size.
bool writeLinesFd(int fd, size_t count, const std::function<std::string_view(size_t)>& line) {
    constexpr size_t kChunk = 64 * 1024;
    std::string buf;
    buf.reserve(kChunk);
    for (size_t i = 0; i < count; ++i) {
        const std::string_view l = line(i);
        if (buf.size() + l.size() + 2 > kChunk) {
            if (!writeAllFd(fd, buf)) return false;
            buf.clear();
        }
        if (l.size() + 2 > kChunk) {
            if (!writeAllFd(fd, l) || !writeAllFd(fd, "\r\n")) return false;
            continue;
        }
        buf += l;
        buf += "\r\n";
    }
    return writeAllFd(fd, buf);
}

// Replaces the locked file by `count` lines (line(i) each), the old content first copied to
// backup when given. Neither file passes through memory whole: a large index is rewritten
// without allocating (and then freeing) buffers of its size, whose unmapping would make the
// process's next memory accesses slow.
bool rewriteLocked(const LockedIndexFile& file, size_t count, const std::function<std::string_view(size_t)>& line,
                   const fs::path* backup, std::string* error, ReplacedFile* written) {
    if (!file.isOpen()) {
        setError(error, "not open: " + file.path().string());
        return false;
    }
    // Under this file's lock no other rewrite of it is under way.
    removeStaleTemporaries(file.path());
    if (backup) {
        removeStaleTemporaries(*backup);
        if (!replaceFileWith(*backup, [&](int fd) { return copyFileFd(file.fd(), fd); }, error, nullptr)) return false;
    }
    return replaceFileWith(file.path(), [&](int fd) { return writeLinesFd(fd, count, line); }, error, written);
}

}  // namespace

bool LockedIndexFile::rewrite(const std::vector<std::string>& lines, const fs::path* backup, std::string* error,
                              ReplacedFile* written) {
    return rewriteLocked(*this, lines.size(), [&](size_t i) -> std::string_view { return lines[i]; }, backup, error,
                         written);
}

bool RewriteIndexLines(LockedIndexFile& file, const std::vector<std::string>& lines, size_t at, size_t removed,
                       const std::vector<std::string>& inserted, const fs::path* backup, std::string* error,
                       IndexRewrite* done) {
    if (at > lines.size() || removed > lines.size() - at) {
        setError(error, "lines to replace lie outside " + file.path().string());
        return false;
    }
    IndexRewrite local;
    IndexRewrite& d = done ? *done : local;
    d.before = file.stamp();
    const size_t count = lines.size() - removed + inserted.size();
    const auto line = [&](size_t i) -> std::string_view {
        if (i < at) return lines[i];
        if (i < at + inserted.size()) return inserted[i - at];
        return lines[i - inserted.size() + removed];
    };
    IndexChange change;
    const bool described = IsLoggedIndex(file.path()) && !d.before.missing() &&
                           removed + inserted.size() <= kIndexChangeMaxLines;
    if (described) {
        change.before = d.before;
        change.linesBefore = lines.size();
        change.linesAfter = count;
        change.at = at;
        change.removed = removed;
        change.removedHash = kIndexLinesHashSeed;
        for (size_t i = at; i < at + removed; ++i) change.removedHash = IndexLinesHash(change.removedHash, lines[i]);
        change.inserted = inserted;
        DescribeAppendedLines(file.path(), lines, change);
    }
    d.after.beforeRename = [&](const FileStamp& written) {
        if (!described) return;
        change.after = written;
        AppendIndexChange(file.path(), change);
    };
    const bool ok = rewriteLocked(file, count, line, backup, error, &d.after);
    d.after.beforeRename = nullptr;
    return ok;
}

bool RewriteIndexFile(const fs::path& path, const std::function<bool(std::vector<std::string>&)>& edit,
                      const fs::path* backup, std::string* error) {
    return RewriteIndexFile(path, edit, backup, error, nullptr);
}

bool RewriteIndexFile(const fs::path& path, const std::function<bool(std::vector<std::string>&)>& edit,
                      const fs::path* backup, std::string* error, IndexRewrite* done) {
    LockedIndexFile file;
    if (!file.open(path, false, error)) return false;
    IndexRewrite local;
    IndexRewrite& d = done ? *done : local;
    d.before = file.stamp();
    std::string content;
    if (!file.readAll(content, error)) return false;
    std::vector<std::string> lines = SplitIndexLines(content);
    if (!edit(lines)) return false;
    if (!IsLoggedIndex(path)) return file.rewrite(lines, backup, error, &d.after);
    // The study index: the change goes into its log before the new file takes its place, so
    // readers in other processes can take it without reading the file.
    IndexChange change;
    bool described = false;
    if (!d.before.missing()) {
        const std::vector<std::string_view> old = SplitIndexLineViews(content);
        described = DescribeIndexChange(old, lines, change);
        change.before = d.before;
        if (described) DescribeAppendedLines(path, old, change);
    }
    content = std::string();
    d.after.beforeRename = [&](const FileStamp& written) {
        if (!described) return;
        change.after = written;
        AppendIndexChange(path, change);
    };
    const bool ok = file.rewrite(lines, backup, error, &d.after);
    d.after.beforeRename = nullptr;
    return ok;
}

bool SetAsideWhatIsNoFolder(const fs::path& folder, fs::path* aside, std::string* error) {
    if (aside) aside->clear();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return true;
    const bool link = S_ISLNK(st.st_mode);
    for (int n = 1; n < 1000; ++n) {
        const fs::path to = folder.string() + ".damaged" + (n > 1 ? std::to_string(n) : std::string());
        if (::lstat(to.c_str(), &st) == 0) continue;
        if (::rename(folder.c_str(), to.c_str()) == 0) {
            if (aside) *aside = to;
            return true;
        }
        break;
    }
    setError(error, errnoText(link ? "cannot move aside the link" : "cannot move aside what is no folder", folder));
    return false;
}

// ---- Filing one object ----

namespace {

std::function<void(const IndexMend&)>& mendedHook() {
    static std::function<void(const IndexMend&)> hook;
    return hook;
}

void tellMended(const fs::path& path, const std::string& withoutFile = {}, const std::string& otherObjects = {}) {
    if (const auto& hook = mendedHook()) hook(IndexMend{path, withoutFile, otherObjects});
}

// The key of a whole line (the series or SOP Instance UID), empty when the line is damaged.
std::string_view wholeLineKey(std::string_view line, IndexLevel level) {
    if (line.find('\0') != std::string_view::npos) return {};
    const int fields = level == IndexLevel::Image ? kImageFieldCount : kSeriesFieldCount;
    if (!IndexField(line, fields)) return {};
    const auto key = IndexField(line, level == IndexLevel::Image ? 3 : 2);
    return key && IsIndexUid(*key) ? *key : std::string_view();
}

bool endsWithLineEnd(std::string_view content) {
    return content.empty() || content.back() == '\r' || content.back() == '\n';
}

}  // namespace

bool IndexContentDamaged(std::string_view content, IndexLevel level) {
    if (!endsWithLineEnd(content) || content.find('\0') != std::string_view::npos) return true;
    bool damaged = false;
    std::unordered_set<std::string_view> keys;
    ForEachIndexLine(content, [&](std::string_view line) {
        if (damaged) return;
        const std::string_view key = wholeLineKey(line, level);
        damaged = key.empty() || !keys.insert(key).second;
    });
    return damaged;
}

std::vector<std::string> WholeIndexLines(std::string_view content, IndexLevel level) {
    std::vector<std::string> lines;
    std::unordered_set<std::string_view> keys;
    // A last line without its line end was cut.
    size_t end = content.size();
    if (!endsWithLineEnd(content)) {
        const size_t lastEnd = content.find_last_of("\r\n");
        end = lastEnd == std::string_view::npos ? 0 : lastEnd + 1;
    }
    ForEachIndexLine(content.substr(0, end), [&](std::string_view line) {
        const std::string_view key = wholeLineKey(line, level);
        if (!key.empty() && keys.insert(key).second) lines.emplace_back(line);
    });
    return lines;
}

std::vector<std::string> ListedObjectsWithoutFile(std::string_view content, const fs::path& objectsFolder,
                                                  std::chrono::milliseconds settle,
                                                  const std::function<bool(const std::string& sop)>& knownThere) {
    std::vector<std::string> missing;
    for (const std::string& line : WholeIndexLines(content, IndexLevel::Image))
        missing.emplace_back(wholeLineKey(line, IndexLevel::Image));
    const auto until = std::chrono::steady_clock::now() + settle;
    // One name buffer for every look: an index of a damaged series may list hundreds of
    // thousands of objects that are not there.
    const std::string folder = objectsFolder.empty() ? std::string() : objectsFolder.string() + "/";
    std::string file;
    // The objects a writer is moving in arrive within moments; what is still missing is looked
    // at again after waits that double (a few looks in all, not one every 50 ms).
    auto wait = std::chrono::milliseconds(50);
    for (;;) {
        std::erase_if(missing, [&](const std::string& sop) {
            if (knownThere && knownThere(sop)) return true;
            struct stat st {};
            file.assign(folder).append(sop).append(".dcm");
            return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        });
        const auto now = std::chrono::steady_clock::now();
        if (missing.empty() || now >= until) return missing;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(wait, until - now));
        wait *= 2;
    }
}

namespace {

std::string_view withoutPadding(std::string_view t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.remove_suffix(1);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    return t;
}

}  // namespace

PlaceHeld ObjectHeldIn(int fd, uint64_t size, std::string_view study, std::string_view series, std::string_view sop,
                       std::string* other) {
    // Sorted, as the reader wants them.
    static const std::vector<uint32_t> kTags{0x00080018u, 0x00100020u, 0x0020000Du, 0x0020000Eu};
    dicom::HeaderValues v;
    if (!dicom::ReadHeaderValues(fd, size, kTags, v) || v.values.size() != kTags.size()) return PlaceHeld::Unknown;
    auto value = [&](size_t i) { return v.present[i] ? withoutPadding(v.values[i]) : std::string_view(); };
    const std::string_view hasSop = value(0), hasStudy = value(2), hasSeries = value(3);
    // Only UIDs it holds and that differ make it another object.
    if (hasSop.empty() || hasStudy.empty() || hasSeries.empty()) return PlaceHeld::Unknown;
    if (hasSop == sop && hasStudy == study && hasSeries == series) return PlaceHeld::Itself;
    if (other)
        *other = std::string(sop) + " (study " + std::string(hasStudy) + ", series " + std::string(hasSeries) +
                 ", object " + std::string(hasSop) + ", patient ID " + std::string(value(1)) + ")";
    return PlaceHeld::Other;
}

std::string OtherObjectAt(const fs::path& file, std::string_view study, std::string_view series, std::string_view sop) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string other;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ObjectHeldIn(fd, uint64_t(st.st_size), study, series, sop, &other);
    ::close(fd);
    return other;
}

std::vector<std::string> ListedObjectsOfOtherPlaces(std::string_view content, const fs::path& objectsFolder) {
    std::vector<std::string> other;
    if (objectsFolder.empty()) return other;
    const std::string series = objectsFolder.filename().string(),
                      study = objectsFolder.parent_path().filename().string();
    std::string file;
    const std::string folder = objectsFolder.string() + "/";
    for (const std::string& line : WholeIndexLines(content, IndexLevel::Image)) {
        const std::string_view sop = wholeLineKey(line, IndexLevel::Image);
        file.assign(folder).append(sop).append(".dcm");
        if (std::string o = OtherObjectAt(file, study, series, sop); !o.empty()) other.push_back(std::move(o));
    }
    return other;
}

void SetIndexMendedHook(std::function<void(const IndexMend&)> hook) {
    mendedHook() = std::move(hook);
}

namespace {

// Keeps only the whole lines of a damaged index (each series or object once) held locked in
// `file` with `content`; the file is opened again (it was replaced) and `content` read anew.
// Nothing happens to an index that is whole.
bool mendIfDamaged(LockedIndexFile& file, std::string& content, IndexLevel level, std::string* error) {
    if (!IndexContentDamaged(content, level)) return true;
    const fs::path path = file.path();
    if (!file.rewrite(WholeIndexLines(content, level), nullptr, error)) return false;
    file.close();
    if (!file.open(path, true, error) || !file.readAll(content, error)) return false;
    tellMended(path);
    return true;
}

// The first few of a list, for a log line: a folder emptied by hand may leave thousands.
std::string firstFew(const std::vector<std::string>& items) {
    std::string what;
    for (size_t i = 0; i < items.size() && i < 10; ++i) what += (i ? ", " : "") + items[i];
    if (items.size() > 10) what += " and " + std::to_string(items.size() - 10) + " more";
    return what;
}

// Drops the lines of a whole image index held locked in `file` with `content` whose objects are
// not on disc in objectsFolder (gone, or another study's object named), or whose file there holds
// another object (another patient's object linked or copied in with its line: it stays on disc
// for its host to file as its own study's); `content` is read anew. Nothing happens when every
// listed object is there as itself, or objectsFolder is empty.
bool mendObjectsWithoutFile(LockedIndexFile& file, std::string& content, const fs::path& objectsFolder,
                            std::string* error) {
    if (objectsFolder.empty()) return true;
    const std::vector<std::string> missing = ListedObjectsWithoutFile(content, objectsFolder, std::chrono::milliseconds(500));
    const std::vector<std::string> other = ListedObjectsOfOtherPlaces(content, objectsFolder);
    if (missing.empty() && other.empty()) return true;
    std::unordered_set<std::string_view> dropped(missing.begin(), missing.end());
    for (const std::string& o : other) dropped.insert(std::string_view(o).substr(0, o.find(' ')));
    std::vector<std::string> kept = WholeIndexLines(content, IndexLevel::Image);
    std::erase_if(kept, [&](const std::string& line) { return dropped.count(wholeLineKey(line, IndexLevel::Image)) > 0; });
    const fs::path path = file.path();
    if (!file.rewrite(kept, nullptr, error)) return false;
    file.close();
    if (!file.open(path, true, error) || !file.readAll(content, error)) return false;
    tellMended(path, firstFew(missing), firstFew(other));
    return true;
}

// True when a line of content has field 3 equal to sop. Searches the UID text first, then
// checks that the hit is exactly the third field of its line.
bool listsSop(std::string_view content, std::string_view sop) {
    size_t pos = 0;
    while ((pos = content.find(sop, pos)) != std::string_view::npos) {
        size_t lineStart = pos;
        while (lineStart > 0 && content[lineStart - 1] != '\r' && content[lineStart - 1] != '\n') --lineStart;
        size_t lineEnd = content.find_first_of("\r\n", pos);
        if (lineEnd == std::string_view::npos) lineEnd = content.size();
        if (IndexFieldEquals(content.substr(lineStart, lineEnd - lineStart), 3, sop)) return true;
        pos = lineEnd;
    }
    return false;
}

bool hasLine(std::string_view content) {
    return content.find_first_not_of("\r\n") != std::string_view::npos;
}

// Makes sure the study's series index holds a line of the object's series: a series index cut
// short or emptied by damage, whose series still have their image index, gets the line back with
// the series' next object (else the series, and the study's objects in it, could not be seen).
// `stamp` receives the series index's stamp once it holds the line.
bool ensureSeriesLine(const fs::path& studyDir, const IndexTexts& t, FileStamp* stamp, std::string* error) {
    LockedIndexFile file;
    std::string content;
    if (!file.open(IndexFilePath(studyDir, kSeriesIndexName), true, error) || !file.readAll(content, error) ||
        !mendIfDamaged(file, content, IndexLevel::Series, error))
        return false;
    const std::string& series = Text(t, kTextSeriesInstanceUid);
    bool found = false;
    ForEachIndexLine(content, [&](std::string_view line) { found = found || IndexFieldEquals(line, 2, series); });
    if (!found && !file.appendLine(SeriesIndexLine(t), error)) return false;
    if (stamp) *stamp = file.stamp();
    return true;
}

// An index file that is no file (a folder, a FIFO or a link where the file belongs) can never
// safely take a line: it is moved aside under a name of its own, kept for whoever looks into the
// damage, and a new index begins in its place. False when it cannot be moved.
bool moveAsideWhatIsNoFile(const fs::path& path, std::string* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
    for (int n = 1; n < 1000; ++n) {
        const fs::path aside = path.string() + ".damaged" + (n > 1 ? std::to_string(n) : std::string());
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            // The lines it held are lost: the objects on disc are filed again by the host.
            tellMended(path);
            return true;
        }
        break;
    }
    setError(error, errnoText("cannot move aside what is no file:", path));
    return false;
}

}  // namespace

// Reaches into a cache for the filing below.
struct IndexWriteCacheAccess {
    using Series = IndexWriteCache::Series;

    static void drop(IndexWriteCache& c, Series* s) {
        for (auto it = c.series_.begin(); it != c.series_.end(); ++it) {
            if (it->get() != s) continue;
            if (s->fd >= 0) {
                ::flock(s->fd, LOCK_UN);
                ::close(s->fd);
            }
            c.series_.erase(it);
            return;
        }
    }

    // Adds the SOP Instance UIDs of the lines in content; false when content is damaged (a line
    // that does not parse, one of an object already listed, a last line cut), which only a
    // writer that reads the whole file can mend.
    static bool list(Series& s, std::string_view content) {
        size_t start = 0;
        const size_t n = content.size();
        bool whole = endsWithLineEnd(content);
        while (start < n) {
            size_t end = content.find_first_of("\r\n", start);
            if (end == std::string_view::npos) end = n;
            if (end > start) {
                s.hasLine = true;
                const std::string_view sop = wholeLineKey(content.substr(start, end - start), IndexLevel::Image);
                if (sop.empty() || !s.listed.emplace(sop).second) whole = false;
            }
            start = end + 1;
        }
        return whole;
    }

    // Brings an entry up to the file it holds (locked): nothing to read when the stamp is the
    // one this writer left, the appended tail when the file grew, all of it otherwise.
    static bool refresh(Series& s, const struct stat& st, bool checkFiles = true) {
        const FileStamp now = stampOfFd(st);
        // The same file (its identity checked by the caller) of the size this writer left it:
        // between rewrites, which replace it, an index file only grows.
        // Its last byte is looked at too: the file times tick coarsely, and bytes overwritten in
        // place just after a write (zeroed, as a failing disc leaves them) keep size and time.
        if (now.size == s.stamp.size && now.mtimeNs == s.stamp.mtimeNs && now.inode == s.stamp.inode &&
            now.device == s.stamp.device) {
            char last = 0;
            if (now.size == 0 || (::pread(s.fd, &last, 1, off_t(now.size - 1)) == 1 && last == s.last)) return true;
        }
        std::string tail;
        // A file of the same size changed in place (zeroed, overwritten) is read whole.
        const bool grew = now.size > s.stamp.size && s.stamp.size >= 0;
        const int64_t from = grew ? s.stamp.size : 0;
        if (!grew) {
            s.listed.clear();
            s.hasLine = false;
        }
        tail.resize(size_t(now.size - from));
        size_t done = 0;
        while (done < tail.size()) {
            const ssize_t r = ::pread(s.fd, tail.data() + done, tail.size() - done, off_t(from + int64_t(done)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += size_t(r);
        }
        if (!list(s, tail)) return false;
        // Lines another writer added (or a file replaced) that list an object not on disc: only
        // a writer that reads the whole file mends that.
        // So do lines of objects whose file there holds another object.
        if (checkFiles && !s.objects.empty() &&
            (!ListedObjectsWithoutFile(tail, s.objects, std::chrono::milliseconds(0)).empty() ||
             !ListedObjectsOfOtherPlaces(tail, s.objects).empty()))
            return false;
        if (!tail.empty()) s.last = tail.back();
        else if (from == 0) s.last = 0;
        s.stamp = now;
        return true;
    }

    // The entry of seriesDir's image index, locked and up to date, or nullptr (the entry
    // dropped) when there is none or it no longer holds.
    static Series* lock(IndexWriteCache& c, const std::string& key) {
        Series* s = nullptr;
        for (auto& e : c.series_)
            if (e->key == key) s = e.get();
        if (!s) return nullptr;
        if (!lockFd(s->fd, LOCK_EX)) {
            drop(c, s);
            return nullptr;
        }
        struct stat held {}, named {};
        if (::fstat(s->fd, &held) != 0 || held.st_nlink == 0 || ::stat(s->path.c_str(), &named) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino || !refresh(*s, held)) {
            drop(c, s);  // replaced, removed or moved: opened again by its path
            return nullptr;
        }
        // Someone else changed the series folder (a file removed, say): every listed object is
        // looked for; one missing is mended by a writer that reads the whole file.
        if (!s->objects.empty()) {
            const FileStamp folder = folderStamp(s->objects);
            if (!(folder == s->objectsStamp)) {
                for (const std::string& sop : s->listed) {
                    struct stat st {};
                    const fs::path file = s->objects / (sop + ".dcm");
                    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                        drop(c, s);
                        return nullptr;
                    }
                }
                s->objectsStamp = folder;
            }
        }
        s->used = ++c.clock_;
        return s;
    }

    // What names a series in the cache: the root and both UIDs.
    static std::string key(const fs::path& root, std::string_view study, std::string_view series) {
        std::string k;
        k.reserve(root.native().size() + study.size() + series.size() + 2);
        k += root.native();
        k += '\0';
        k += study;
        k += '/';
        k += series;
        return k;
    }

    static FileStamp folderStamp(const fs::path& folder) {
        struct stat st {};
        return ::stat(folder.c_str(), &st) == 0 ? stampOfFd(st) : FileStamp{};
    }

    // A new entry for the image index locked by `fd` (a descriptor this call does not take),
    // read whole; the least used entry goes when the cache is full. nullptr on failure.
    // `objects`: where the objects lie, when their files are looked at (the caller has looked at
    // those of the file as it stands).
    static Series* adopt(IndexWriteCache& c, int fd, const fs::path& path, const std::string& key,
                         const fs::path& objects) {
        auto s = std::make_unique<Series>();
        s->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        s->path = path;
        s->key = key;
        s->objects = objects;
        if (!objects.empty()) s->objectsStamp = folderStamp(objects);
        s->stamp.size = 0;  // read from the start
        struct stat st {};
        if (s->fd < 0 || ::fstat(fd, &st) != 0 || !refresh(*s, st, false)) {
            if (s->fd >= 0) ::close(s->fd);
            return nullptr;
        }
        if (c.series_.size() >= c.capacity_) {
            auto oldest = std::min_element(c.series_.begin(), c.series_.end(),
                                           [](const auto& a, const auto& b) { return a->used < b->used; });
            drop(c, oldest->get());
        }
        s->used = ++c.clock_;
        c.series_.push_back(std::move(s));
        return c.series_.back().get();
    }

    // After this writer appended `appended` to the entry's file (still locked), the lines of
    // UIDs already taken into its set.
    static void appended(Series& s, const std::string& appended) {
        // Under the lock the file was what this writer knew (refresh), and the append went whole
        // at its end: it is that plus the append now.
        s.stamp.size += int64_t(appended.size());
        // Its time as this append left it: a later change of the same size (bytes overwritten
        // in place) is then seen.
        if (struct stat st {}; ::fstat(s.fd, &st) == 0) s.stamp = stampOfFd(st);
        s.hasLine = true;
        if (!appended.empty()) s.last = appended.back();
    }

    static void unlock(Series& s) { ::flock(s.fd, LOCK_UN); }

    // Whether the whole line of `study` still lies at `where` (offset, length) in the file
    // open on fd, ended by a line end.
    static bool studyLineStands(int fd, const std::pair<int64_t, size_t>& where, const std::string& study) {
        const size_t want = where.second + 1;
        std::string bytes(want, '\0');
        size_t done = 0;
        while (done < want) {
            const ssize_t r = ::pread(fd, bytes.data() + done, want - done, off_t(where.first + int64_t(done)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += size_t(r);
        }
        const std::string_view line(bytes.data(), where.second);
        return (bytes.back() == '\r' || bytes.back() == '\n') && line.find_first_of("\r\n") == std::string_view::npos &&
               StudyLineUid(line) == study;
    }

    // Makes sure the study index holds a whole line of the object's study: a line lost to
    // damage (cut short, overwritten) is appended again. Once a study is known to have its line,
    // its later objects cost one look at the file's stamp while nobody changes it; otherwise the
    // file is read from where this writer's knowledge ends (whole after a rewrite). False (error
    // set) when the line was missing and could not be written.
    static bool ensureStudyLine(IndexWriteCache& c, const fs::path& root, const IndexTexts& t,
                                const std::string& date, std::string* error) {
        const std::string& study = Text(t, kTextStudyInstanceUid);
        if (c.studyRoot_ != root.native()) {
            c.studyRoot_ = root.native();
            c.studyStamp_ = FileStamp{};
            c.wholeStudies_.clear();
        }
        // Known to have its line, and the file as this writer last saw it: one look, no lock.
        // The name is looked up without regard to case only when the file is not there by it.
        fs::path path = root / kStudyIndexName;
        FileStamp seen = StampOf(path);
        if (seen.missing()) {
            path = IndexFilePath(root, kStudyIndexName);
            seen = StampOf(path);
        }
        if (c.wholeStudies_.count(study) && seen == c.studyStamp_) return true;
        LockedIndexFile file;
        if (!file.open(path, true, error)) return false;
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0) {
            setError(error, errnoText("cannot read", file.path()));
            return false;
        }
        const FileStamp now = stampOfFd(st);
        const bool grew = now.inode == c.studyStamp_.inode && now.device == c.studyStamp_.device &&
                          c.studyStamp_.size >= 0 && now.size >= c.studyStamp_.size;
        // Takes the whole lines from `from` to the end into the known studies.
        auto readFrom = [&](int64_t from) {
            std::string tail(size_t(now.size - from), '\0');
            size_t done = 0;
            while (done < tail.size()) {
                const ssize_t r =
                    ::pread(file.fd(), tail.data() + done, tail.size() - done, off_t(from + int64_t(done)));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    setError(error, errnoText("cannot read", file.path()));
                    return false;
                }
                done += size_t(r);
            }
            // A line still being cut at the end (no line end yet) is read again next time.
            size_t whole = tail.find_last_of("\r\n");
            whole = whole == std::string::npos ? 0 : whole + 1;
            ForEachIndexLine(std::string_view(tail).substr(0, whole), [&](std::string_view line) {
                const std::string_view uid = StudyLineUid(line);
                if (!uid.empty())
                    c.wholeStudies_.emplace(std::string(uid),
                                            std::pair{from + int64_t(line.data() - tail.data()), line.size()});
            });
            c.studyStamp_ = now;
            c.studyStamp_.size = from + int64_t(whole);
            return true;
        };
        if (!grew) c.wholeStudies_.clear();
        if (!readFrom(grew ? c.studyStamp_.size : 0)) return false;
        // A file that grew may still have been cut in place before the growth (a line cut short,
        // then other bytes after it): the study's own line, read before, is looked at again where
        // it was (one small read), and the file read whole when it no longer stands there.
        if (grew) {
            auto it = c.wholeStudies_.find(study);
            if (it != c.wholeStudies_.end() && !studyLineStands(file.fd(), it->second, study)) {
                c.wholeStudies_.clear();
                if (!readFrom(0)) return false;
            }
        }
        if (c.wholeStudies_.count(study)) return true;
        const std::string line = StudyIndexLine(t, date);
        // The own texts first: a study line never stands without them (a second line of them,
        // should the study line fail, says the same).
        if (!AppendStudyTexts(root, study, OwnTextsOf(t), error)) return false;
        if (!file.appendLine(line, error)) return false;
        // Everything before this writer's line was read (a cut line at the end names no study);
        // the line is the last one, ended by its CR.
        if (::fstat(file.fd(), &st) == 0) {
            c.studyStamp_ = stampOfFd(st);
            c.wholeStudies_.emplace(study, std::pair{c.studyStamp_.size - int64_t(line.size()) - 1, line.size()});
        }
        return true;
    }
};

void IndexWriteCache::objectMovedIn(const fs::path& databaseRoot, std::string_view study, std::string_view series) {
    const std::string key = IndexWriteCacheAccess::key(databaseRoot, study, series);
    for (auto& e : series_)
        if (e->key == key && !e->objects.empty()) e->objectsStamp = IndexWriteCacheAccess::folderStamp(e->objects);
}

void IndexWriteCache::clear() {
    for (auto& s : series_) {
        if (s->fd >= 0) {
            ::flock(s->fd, LOCK_UN);
            ::close(s->fd);
        }
    }
    series_.clear();
}

namespace {

// Modalities of objects that carry no image of their own: reports, key object selections and
// presentation states. A study whose first object was one of them is shown by the modality of
// its images once they come.
bool modalityWithoutImage(std::string_view modality) {
    return modality == "SR" || modality == "KO" || modality == "PR";
}

// A new series of images in a study whose series so far (their lines in `seriesContent`) are
// all without images: the study line's modality, which its first object gave, becomes that of
// the images. Nothing is done for any other study; a failure leaves the line as it was (the
// object is filed all the same).
void showImagesModality(const fs::path& root, std::string_view seriesContent, const IndexTexts& t) {
    const std::string modality = IndexFieldText(Text(t, kTextModality));
    if (modality.empty() || modalityWithoutImage(modality)) return;
    bool imagesBefore = false;
    ForEachIndexLine(seriesContent, [&](std::string_view line) {
        imagesBefore = imagesBefore || !modalityWithoutImage(IndexField(line, 3).value_or(""));
    });
    if (imagesBefore) return;
    const std::string& study = Text(t, kTextStudyInstanceUid);
    RewriteIndexFile(IndexFilePath(root, kStudyIndexName), [&](std::vector<std::string>& lines) {
        bool changed = false;
        for (std::string& line : lines) {
            if (StudyLineUid(line) != study) continue;
            // Field 9 lies between the eighth and the ninth comma (a whole line has both).
            size_t from = 0;
            for (int commas = 0; commas < 8; ++from) commas += line[from] == ',';
            const size_t to = line.find(',', from);
            const std::string_view field = std::string_view(line).substr(from, to - from);
            if (!modalityWithoutImage(field)) continue;
            line.replace(from, to - from, modality);
            changed = true;
        }
        return changed;
    });
}

// The series and study lines of an object whose image line went into a series index that held
// no line; false (with nothing of theirs left) when either cannot be written. A series index
// that held no line may only have been emptied by damage while the study keeps its line in the
// study index: that line is looked for first (through `cache` when the writer keeps one), so a
// study never gets a second line.
bool writeSeriesAndStudy(const fs::path& root, const fs::path& studyDir, const IndexTexts& t,
                         const std::string& date, IndexWriteCache* cache, std::string* error) {
    LockedIndexFile seriesFile;
    std::string seriesContent;
    if (!seriesFile.open(IndexFilePath(studyDir, kSeriesIndexName), true, error) ||
        !seriesFile.readAll(seriesContent, error) || !mendIfDamaged(seriesFile, seriesContent, IndexLevel::Series, error))
        return false;
    const bool studyNew = !hasLine(seriesContent);
    const int64_t seriesSize = int64_t(seriesContent.size());
    // An image index begun anew (its old one lost to damage) belongs to a series that may still
    // have its line.
    bool listed = false;
    const std::string& series = Text(t, kTextSeriesInstanceUid);
    ForEachIndexLine(seriesContent, [&](std::string_view line) { listed = listed || IndexFieldEquals(line, 2, series); });
    if (!listed && !seriesFile.appendLine(SeriesIndexLine(t), error)) return false;
    if (!studyNew) {
        if (!listed) showImagesModality(root, seriesContent, t);
        return true;
    }

    IndexWriteCache once;
    if (!IndexWriteCacheAccess::ensureStudyLine(cache ? *cache : once, root, t, date, error)) {
        seriesFile.truncate(seriesSize);
        return false;
    }
    return true;
}

// One try at filing objects of one series (`run`, n >= 1, UIDs checked): under the image index's
// lock, the image lines of those not listed yet go with one write, then the series and study
// lines when the series is new. results[i] gets Written or Duplicate; Failed (nothing of this
// try left) when the try failed.
WriteIndexResult writeOnce(const fs::path& root, const IndexTexts* const* run, size_t n, const std::string& date,
                           const fs::path& imageRoot, std::string* error, IndexWriteCache* cache,
                           WriteIndexResult* results) {
    using Access = IndexWriteCacheAccess;
    const IndexTexts& first = *run[0];
    const std::string& study = Text(first, kTextStudyInstanceUid);
    const std::string& series = Text(first, kTextSeriesInstanceUid);
    // What names the series in the cache: the root and both UIDs (the paths are made only when
    // the cache does not hold it or a series is new).
    const std::string key = cache ? Access::key(root, study, series) : std::string();

    // The series' image index, locked: the cached one when it still holds (its listed SOP
    // Instance UIDs known), else opened by its path (its folders made first) and read.
    LockedIndexFile opened;
    Access::Series* entry = cache ? Access::lock(*cache, key) : nullptr;
    std::string content;
    int imageFd = -1;
    fs::path imagePath;
    const fs::path studyDir = entry ? fs::path() : root / study;
    if (entry) {
        imageFd = entry->fd;
    } else {
        const fs::path seriesDir = studyDir / series;
        // Never through a link (its lines would go into another study's index), and never stopped
        // by a file where the folder belongs.
        for (const fs::path& dir : {studyDir, seriesDir}) {
            fs::path aside;
            if (!SetAsideWhatIsNoFolder(dir, &aside, error)) return WriteIndexResult::Failed;
            if (!aside.empty()) tellMended(IndexFilePath(seriesDir, kImageIndexName));
        }
        std::error_code ec;
        platform::createPrivateFolders(seriesDir, ec);
        if (ec) {
            setError(error, "cannot create " + seriesDir.string() + ": " + ec.message());
            return WriteIndexResult::Failed;
        }
        imagePath = IndexFilePath(seriesDir, kImageIndexName);
        const fs::path objects = imageRoot.empty() ? fs::path() : imageRoot / study / series;
        if (!moveAsideWhatIsNoFile(imagePath, error) || !opened.open(imagePath, true, error) ||
            !opened.readAll(content, error) || !mendIfDamaged(opened, content, IndexLevel::Image, error) ||
            !mendObjectsWithoutFile(opened, content, objects, error))
            return WriteIndexResult::Failed;
        imageFd = opened.fd();
        if (cache) entry = Access::adopt(*cache, imageFd, imagePath, key, objects);
    }
    // A cached descriptor is unlocked on every way out (its entry dropped after a failure); an
    // opened one is unlocked and closed by its holder.
    struct CachedHold {
        IndexWriteCache* cache = nullptr;
        IndexWriteCacheAccess::Series* entry = nullptr;
        bool own = false;  // the lock is the entry's own (not the opened holder's)
        bool drop = false;
        ~CachedHold() {
            if (!entry) return;
            if (drop)
                IndexWriteCacheAccess::drop(*cache, entry);
            else if (own)
                IndexWriteCacheAccess::unlock(*entry);
        }
    } hold{cache, entry, !opened.isOpen()};

    // The lines to write: objects not listed, each once (a run may name one object twice).
    std::string lines;
    std::unordered_set<std::string_view> inRun;
    const IndexTexts* firstAdded = nullptr;
    // A cached entry takes the new UIDs at once (one look-up each): until the lines are written,
    // every way out (a failure, an exception) drops it with them.
    hold.drop = entry != nullptr;
    for (size_t i = 0; i < n; ++i) {
        const std::string& sop = Text(*run[i], kTextSopInstanceUid);
        const bool listed = entry ? !entry->listed.insert(sop).second
                                  : listsSop(content, sop) || (n > 1 && !inRun.insert(sop).second);
        results[i] = listed ? WriteIndexResult::Duplicate : WriteIndexResult::Written;
        if (listed) continue;
        if (!firstAdded) firstAdded = run[i];
        lines += ImageIndexLine(*run[i]);
        lines += '\r';
    }
    // A known series: its line must still be in the series index (damage may have taken it). A
    // cached writer looks only when that file changed since it last held the line.
    const auto ensureKnownSeries = [&](const IndexTexts& t) {
        const fs::path studyFolder = entry ? root / study : studyDir;
        FileStamp now;
        if (entry) {
            now = StampOf(studyFolder / kSeriesIndexName);
            if (now.missing()) now = StampOf(IndexFilePath(studyFolder, kSeriesIndexName));
        }
        if (entry && !entry->seriesIndexStamp.missing() && now == entry->seriesIndexStamp) return true;
        FileStamp held;
        if (!ensureSeriesLine(studyFolder, t, &held, error)) return false;
        if (entry) entry->seriesIndexStamp = held;
        return true;
    };
    if (!firstAdded) {
        hold.drop = false;  // nothing taken
        // An object sent again brings back its series' line where damage took it.
        if (entry ? entry->hasLine : hasLine(content)) ensureKnownSeries(*run[0]);
        return WriteIndexResult::Duplicate;
    }
    const bool seriesNew = entry ? !entry->hasLine : !hasLine(content);
    const int64_t imageSize = entry ? entry->stamp.size : int64_t(content.size());
    const char last = entry ? (imageSize > 0 ? entry->last : '\0') : (content.empty() ? '\0' : content.back());
    std::optional<std::string> appended = appendLinesAt(imageFd, imageSize, last, lines);
    if (!appended) {
        setError(error, errnoText("cannot append to", entry ? entry->path : imagePath));
        hold.drop = true;
        return WriteIndexResult::Failed;
    }
    // A new series: its line and, for a study without series, the study line. Should either
    // fail, the image lines go again so the next try starts from the same state.
    if (seriesNew && !writeSeriesAndStudy(root, entry ? root / study : studyDir, *firstAdded, date, cache, error)) {
        if (::ftruncate(imageFd, off_t(imageSize)) != 0) { /* the try failed either way */ }
        hold.drop = true;
        return WriteIndexResult::Failed;
    }
    if (!seriesNew && !ensureKnownSeries(*firstAdded)) {
        if (::ftruncate(imageFd, off_t(imageSize)) != 0) { /* the try failed either way */ }
        hold.drop = true;
        return WriteIndexResult::Failed;
    }
    if (entry) Access::appended(*entry, *appended);
    hold.drop = false;
    // The object is listed; a study line lost to damage comes back with it (should that write
    // fail, the study's next object tries again).
    if (cache) {
        std::string ignored;
        Access::ensureStudyLine(*cache, root, *firstAdded, date, &ignored);
    }
    return WriteIndexResult::Written;
}

bool usableUids(const IndexTexts& texts, std::string* error) {
    for (IndexText pos : {kTextStudyInstanceUid, kTextSeriesInstanceUid, kTextSopInstanceUid}) {
        if (!IsIndexUid(Text(texts, pos))) {
            setError(error, "not a usable UID: \"" + CleanIndexField(Text(texts, pos)) + "\"");
            return false;
        }
    }
    return true;
}

// Files a run of objects of one series (UIDs checked), trying again as the options say.
void writeRun(const fs::path& databaseRoot, const IndexTexts* const* run, size_t n, const std::string& date,
              const WriteIndexOptions& options, std::string* error, IndexWriteCache* cache,
              WriteIndexResult* results) {
    const int tries = std::max(1, options.tries);
    for (int i = 0; i < tries; ++i) {
        if (i > 0) std::this_thread::sleep_for(options.retryWait);
        // (A cached writer makes the folders when it opens a series' index.)
        std::error_code ec;
        if (!cache) platform::createPrivateFolders(databaseRoot, ec);
        if (writeOnce(databaseRoot, run, n, date, options.imageRoot, error, cache, results) != WriteIndexResult::Failed)
            return;
    }
    std::fill(results, results + n, WriteIndexResult::Failed);
}

WriteIndexResult writeIndexRecords(const fs::path& databaseRoot, const IndexTexts& texts,
                                   const WriteIndexOptions& options, std::string* error, IndexWriteCache* cache) {
    if (!usableUids(texts, error)) return WriteIndexResult::Refused;
    if (databaseRoot.empty()) {
        setError(error, "no database folder");
        return WriteIndexResult::Failed;
    }
    const std::string date = options.registrationDate.empty() ? ShortDateToday() : options.registrationDate;
    const IndexTexts* run[1] = {&texts};
    WriteIndexResult result = WriteIndexResult::Failed;
    writeRun(databaseRoot, run, 1, date, options, error, cache, &result);
    return result;
}

}  // namespace

WriteIndexResult WriteIndexRecordsEx(const fs::path& databaseRoot, const IndexTexts& texts,
                                     const WriteIndexOptions& options, std::string* error) {
    return writeIndexRecords(databaseRoot, texts, options, error, nullptr);
}

WriteIndexResult WriteIndexRecordsEx(IndexWriteCache& cache, const fs::path& databaseRoot, const IndexTexts& texts,
                                     const WriteIndexOptions& options, std::string* error) {
    return writeIndexRecords(databaseRoot, texts, options, error, &cache);
}

void WriteIndexRecordsBatch(IndexWriteCache& cache, const fs::path& databaseRoot,
                            const std::vector<const IndexTexts*>& objects, std::vector<WriteIndexResult>& results,
                            const WriteIndexOptions& options, std::string* error) {
    results.assign(objects.size(), WriteIndexResult::Failed);
    if (objects.empty()) return;
    if (databaseRoot.empty()) {
        setError(error, "no database folder");
        return;
    }
    const std::string date = options.registrationDate.empty() ? ShortDateToday() : options.registrationDate;
    std::vector<const IndexTexts*> run;
    size_t runStart = 0;  // position in objects of run[0]
    auto flush = [&] {
        if (!run.empty()) writeRun(databaseRoot, run.data(), run.size(), date, options, error, &cache, &results[runStart]);
        run.clear();
    };
    for (size_t i = 0; i < objects.size(); ++i) {
        const IndexTexts& t = *objects[i];
        if (!usableUids(t, error)) {
            flush();
            results[i] = WriteIndexResult::Refused;
            continue;
        }
        if (!run.empty() && (Text(*run[0], kTextSeriesInstanceUid) != Text(t, kTextSeriesInstanceUid) ||
                             Text(*run[0], kTextStudyInstanceUid) != Text(t, kTextStudyInstanceUid)))
            flush();
        if (run.empty()) runStart = i;
        run.push_back(&t);
    }
    flush();
}

bool WriteIndexRecords(const std::string& databaseRoot, const IndexTexts& texts) {
    WriteIndexResult r = WriteIndexRecordsEx(fs::path(databaseRoot), texts);
    return r == WriteIndexResult::Written || r == WriteIndexResult::Duplicate;
}

}  // namespace varkon::core
