#include "zondra/server/filing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "zondra/data_element.h"
#include "zondra/files/elements.h"

namespace fs = std::filesystem;

namespace varkon::zondra {

namespace {

// One line, given as fields joined by ",".
std::string joinFields(std::initializer_list<std::string> fields) {
    std::string line;
    bool first = true;
    for (const auto& f : fields) {
        if (!first) line += ',';
        line += CleanIndexField(f);
        first = false;
    }
    return line;
}

// Appends `line` to `path` with a single write on a file opened for appending. A write that
// stops short is cut back off, so the file never ends in a partial line.
bool appendLine(const fs::path& path, const std::string& line) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    struct stat st {};
    off_t before = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    bool ok = n == static_cast<ssize_t>(line.size());
    if (!ok && n > 0 && before >= 0) {
        if (::ftruncate(fd, before) != 0) { /* nothing more can be done */ }
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Serialises filing: threads of this process through the mutex, other processes through a
// lock file in the index root.
std::mutex g_filingMutex;

class FilingLock {
public:
    explicit FilingLock(const fs::path& indexRoot) : guard_(g_filingMutex) {
        std::error_code ec;
        fs::create_directories(indexRoot, ec);
        fd_ = ::open((indexRoot / ".filing.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FilingLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    FilingLock(const FilingLock&) = delete;
    FilingLock& operator=(const FilingLock&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

}  // namespace

bool IsSafeUid(std::string_view uid) {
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

std::string CleanIndexField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 30) continue;
        out += (ch == ',' || ch == '&') ? '^' : ch;
    }
    return out;
}

std::string IndexValueText(const TList* dataSet, uint16_t group, uint16_t element) {
    return TagText(dataSet, group, element);
}

std::string StudyIndexRecord(const TList* ds, const std::string& registrationDate) {
    auto t = [ds](uint16_t g, uint16_t e) { return IndexValueText(ds, g, e); };
    return joinFields({t(0x0020, 0x000D), t(0x0008, 0x0020), t(0x0008, 0x0030), t(0x0010, 0x0020),
                       t(0x0010, 0x0030), t(0x0010, 0x0010), t(0x0008, 0x0090), t(0x0008, 0x0050),
                       t(0x0008, 0x0061), t(0x0008, 0x1030)}) +
           ",\xA7" + CleanIndexField(registrationDate) + "\r\n";
}

std::string SeriesIndexRecord(const TList* ds) {
    auto t = [ds](uint16_t g, uint16_t e) { return IndexValueText(ds, g, e); };
    return joinFields({t(0x0020, 0x0011), t(0x0020, 0x000E), t(0x0020, 0x0012), t(0x0008, 0x0021),
                       t(0x0008, 0x0031), t(0x0008, 0x103E), t(0x0018, 0x5100), t(0x0018, 0x0015),
                       t(0x0008, 0x0070), t(0x0020, 0x0052)}) +
           "\r\n";
}

std::string ImageIndexRecord(const TList* ds) {
    auto t = [ds](uint16_t g, uint16_t e) { return IndexValueText(ds, g, e); };
    return joinFields({t(0x0020, 0x0012), t(0x0020, 0x0013), t(0x0008, 0x0018), t(0x0008, 0x0023),
                       t(0x0008, 0x0033), t(0x0018, 0x0086), t(0x0028, 0x0008), t(0x0020, 0x1041),
                       t(0x0008, 0x0016), t(0x0028, 0x0010), t(0x0028, 0x0011), t(0x0008, 0x0008)}) +
           "\r\n";
}

std::string ShortDateToday() {
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    localtime_r(&now, &tm);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", tm.tm_mday % 100, (tm.tm_mon + 1) % 100, (tm.tm_year + 1900) % 10000);
    return buf;
}

bool FileReceivedObject(const std::string& objectFile, const std::string& indexRoot,
                        const TList* dataSet) {
    (void)objectFile;  // the index never holds file names; the UIDs name the object
    const std::string study = IndexValueText(dataSet, 0x0020, 0x000D);
    const std::string series = IndexValueText(dataSet, 0x0020, 0x000E);
    if (!IsSafeUid(study) || !IsSafeUid(series) || !IsSafeUid(IndexValueText(dataSet, 0x0008, 0x0018)))
        return false;
    const fs::path root(indexRoot);
    const fs::path studyDir = root / study;
    const fs::path seriesDir = studyDir / series;
    // A study or series is new while its index file is missing: the index files, not the
    // folders, say what the index knows (the folders may hold the objects themselves).
    std::error_code ec;
    const bool studyNew = !fs::exists(studyDir / "Series.dir", ec);
    const bool seriesNew = !fs::exists(seriesDir / "Image.dir", ec);
    fs::create_directories(seriesDir, ec);
    if (studyNew && !appendLine(root / "ZelkStudy.dir", StudyIndexRecord(dataSet, ShortDateToday())))
        return false;
    if (seriesNew && !appendLine(studyDir / "Series.dir", SeriesIndexRecord(dataSet))) return false;
    return appendLine(seriesDir / "Image.dir", ImageIndexRecord(dataSet));
}

FilingOutcome CommitReceivedObject(const std::string& writtenFile, const std::string& objectFile,
                                   const std::string& indexRoot, const TList* dataSet) {
    std::error_code ec;
    if (!IsSafeUid(IndexValueText(dataSet, 0x0020, 0x000D)) ||
        !IsSafeUid(IndexValueText(dataSet, 0x0020, 0x000E)) ||
        !IsSafeUid(IndexValueText(dataSet, 0x0008, 0x0018))) {
        fs::remove(writtenFile, ec);
        return FilingOutcome::Refused;
    }
    FilingLock lock{fs::path(indexRoot)};
    const bool existed = fs::exists(objectFile, ec);
    fs::rename(writtenFile, objectFile, ec);
    if (ec) {
        fs::remove(writtenFile, ec);
        return FilingOutcome::Failed;
    }
    if (existed) return FilingOutcome::Duplicate;
    if (!FileReceivedObject(objectFile, indexRoot, dataSet)) {
        fs::remove(objectFile, ec);
        return FilingOutcome::Failed;
    }
    return FilingOutcome::Filed;
}

}  // namespace varkon::zondra
