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

#include "index/index_files.h"
#include "platform/dicom_charset.h"
#include "platform/private_files.h"
#include "zondra/data_element.h"
#include "zondra/files/elements.h"

namespace fs = std::filesystem;

namespace varkon::zondra {

namespace {

// A relative index root is taken from the program folder: the current folder of a server
// process says nothing about where the workstation looks for its index.
fs::path indexRootPath(const std::string& indexRoot) {
    fs::path root(indexRoot);
    if (root.empty() || root.is_absolute()) return root;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::absolute(root, ec);
    return exe.parent_path() / root;
}

// Serialises filing: threads of this process through the mutex, other processes through a
// lock file in the index root.
std::mutex g_filingMutex;

int openLockFile(const fs::path& lockFile, const fs::path& indexRoot) {
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        // The index root is made with its first object.
        std::error_code ec;
        platform::createPrivateFolders(indexRoot, ec);
        fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    return fd;
}

void lockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// With a session, the lock file stays open from one object to the next. A lock file removed
// meanwhile (an emptied index) would lock nothing another process can see: once the lock is
// held, a file no longer linked is let go and the lock taken on the file as it now is.
class FilingLock {
public:
    FilingLock(const fs::path& indexRoot, FilingSession* session) : guard_(g_filingMutex), session_(session) {
        const fs::path lockFile = indexRoot / ".filing.lock";
        if (session_ && session_->lockFd >= 0 && session_->lockPath != lockFile.native()) {
            ::close(session_->lockFd);
            session_->lockFd = -1;
        }
        fd_ = session_ ? session_->lockFd : -1;
        if (fd_ >= 0) {
            lockExclusive(fd_);
            struct stat st {};
            if (::fstat(fd_, &st) == 0 && st.st_nlink > 0) return;
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
            session_->lockFd = fd_ = -1;
        }
        fd_ = openLockFile(lockFile, indexRoot);
        if (fd_ >= 0) lockExclusive(fd_);
        if (session_) {
            session_->lockFd = fd_;
            session_->lockPath = lockFile.native();
        }
    }
    ~FilingLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            if (!session_) ::close(fd_);
        }
    }
    FilingLock(const FilingLock&) = delete;
    FilingLock& operator=(const FilingLock&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
    FilingSession* session_;
    int fd_ = -1;
};

}  // namespace

FilingSession::~FilingSession() {
    if (lockFd >= 0) ::close(lockFd);
}

bool IsSafeUid(std::string_view uid) { return core::IsIndexUid(uid); }

std::string CleanIndexField(std::string_view text) { return core::CleanIndexField(text); }

std::string IndexValueText(const TList* dataSet, uint16_t group, uint16_t element) {
    return TagText(dataSet, group, element);
}

core::IndexTexts ReceivedIndexTexts(const TList* ds, const std::string& objectFile) {
    using namespace core;
    IndexTexts t;
    auto set = [&](IndexText pos, uint16_t g, uint16_t e) { Text(t, pos) = IndexValueText(ds, g, e); };
    Text(t, kTextFileName) = objectFile;
    set(kTextAcquisitionNumber, 0x0020, 0x0012);
    set(kTextInstanceNumber, 0x0020, 0x0013);
    set(kTextSopInstanceUid, 0x0008, 0x0018);
    set(kTextImageDate, 0x0008, 0x0023);
    set(kTextImageTime, 0x0008, 0x0033);
    set(kTextEchoNumbers, 0x0018, 0x0086);
    set(kTextNumberOfFrames, 0x0028, 0x0008);
    set(kTextSliceLocation, 0x0020, 0x1041);
    set(kTextSopClassUid, 0x0008, 0x0016);
    set(kTextImagePosition, 0x0020, 0x0030);
    set(kTextImageOrientation, 0x0020, 0x0037);
    set(kTextImagePositionPatient, 0x0020, 0x0032);
    set(kTextImageType, 0x0008, 0x0008);
    set(kTextSeriesNumber, 0x0020, 0x0011);
    set(kTextSeriesInstanceUid, 0x0020, 0x000E);
    set(kTextModality, 0x0008, 0x0060);
    set(kTextSeriesDate, 0x0008, 0x0021);
    set(kTextSeriesTime, 0x0008, 0x0031);
    set(kTextSeriesDescription, 0x0008, 0x103E);
    set(kTextPatientPosition, 0x0018, 0x5100);
    set(kTextBodyPartExamined, 0x0018, 0x0015);
    set(kTextManufacturer, 0x0008, 0x0070);
    set(kTextFrameOfReferenceUid, 0x0020, 0x0052);
    set(kTextStudyInstanceUid, 0x0020, 0x000D);
    set(kTextStudyDate, 0x0008, 0x0020);
    set(kTextStudyTime, 0x0008, 0x0030);
    set(kTextPatientId, 0x0010, 0x0020);
    set(kTextPatientBirthDate, 0x0010, 0x0030);
    set(kTextPatientName, 0x0010, 0x0010);
    set(kTextReferringPhysician, 0x0008, 0x0090);
    set(kTextAccessionNumber, 0x0008, 0x0050);
    set(kTextModalitiesInStudy, 0x0008, 0x0061);
    set(kTextStudyDescription, 0x0008, 0x1030);
    const platform::DicomCharset cs = platform::ParseSpecificCharacterSet(IndexValueText(ds, 0x0008, 0x0005));
    auto own = [&](uint16_t g, uint16_t e, bool personName) {
        return platform::DicomTextToUtf8(IndexValueText(ds, g, e), cs, personName);
    };
    t.own = {own(0x0010, 0x0010, true), own(0x0010, 0x0020, false), own(0x0008, 0x0090, true),
             own(0x0008, 0x0050, false), own(0x0008, 0x1030, false)};
    return t;
}

std::string StudyIndexRecord(const TList* ds, const std::string& registrationDate) {
    return core::StudyIndexLine(ReceivedIndexTexts(ds, {}), registrationDate) + "\r";
}

std::string SeriesIndexRecord(const TList* ds) { return core::SeriesIndexLine(ReceivedIndexTexts(ds, {})) + "\r"; }

std::string ImageIndexRecord(const TList* ds) { return core::ImageIndexLine(ReceivedIndexTexts(ds, {})) + "\r"; }

std::string ShortDateToday() { return core::ShortDateToday(); }

namespace {

core::WriteIndexResult fileIntoIndex(const std::string& objectFile, const std::string& indexRoot,
                                     const TList* dataSet, FilingSession* session = nullptr) {
    // One try: the sender is told of a failure and may send again.
    core::WriteIndexOptions options;
    options.tries = 1;
    if (session)
        return core::WriteIndexRecordsEx(session->IndexCache(), indexRootPath(indexRoot),
                                         ReceivedIndexTexts(dataSet, objectFile), options);
    return core::WriteIndexRecordsEx(indexRootPath(indexRoot), ReceivedIndexTexts(dataSet, objectFile), options);
}

// Renames `from` to `to`. `existed` tells whether `to` was there before (and is replaced).
bool putInPlace(const std::string& from, const std::string& to, bool& existed) {
    // One call where the file system can refuse to replace; a look first where it cannot.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        existed = false;
        return true;
    }
    if (errno == EEXIST) {
        existed = true;
    } else if (errno == EINVAL || errno == ENOSYS) {
        struct stat st {};
        existed = ::lstat(to.c_str(), &st) == 0;
    } else {
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

bool FileReceivedObject(const std::string& objectFile, const std::string& indexRoot, const TList* dataSet) {
    const core::WriteIndexResult r = fileIntoIndex(objectFile, indexRoot, dataSet);
    return r == core::WriteIndexResult::Written || r == core::WriteIndexResult::Duplicate;
}

FilingOutcome CommitReceivedObject(const std::string& writtenFile, const std::string& objectFile,
                                   const std::string& indexRoot, const TList* dataSet, FilingSession* session) {
    std::error_code ec;
    if (!IsSafeUid(IndexValueText(dataSet, 0x0020, 0x000D)) ||
        !IsSafeUid(IndexValueText(dataSet, 0x0020, 0x000E)) ||
        !IsSafeUid(IndexValueText(dataSet, 0x0008, 0x0018))) {
        fs::remove(writtenFile, ec);
        return FilingOutcome::Refused;
    }
    FilingLock lock{indexRootPath(indexRoot), session};
    bool existed = false;
    if (!putInPlace(writtenFile, objectFile, existed)) {
        fs::remove(writtenFile, ec);
        return FilingOutcome::Failed;
    }
    // A file that was there already is filed all the same: it may be one whose filing never
    // happened (the process ended between putting it in place and writing its lines, and the
    // sender, never answered, sends it again). The index itself tells a true duplicate.
    switch (fileIntoIndex(objectFile, indexRoot, dataSet, session)) {
    case core::WriteIndexResult::Written:
        return FilingOutcome::Filed;
    case core::WriteIndexResult::Duplicate:
        return existed ? FilingOutcome::Duplicate : FilingOutcome::Filed;
    case core::WriteIndexResult::Refused:
    case core::WriteIndexResult::Failed:
        break;
    }
    // A new file goes again, so nothing unlisted stays behind; a replaced one stays, as the
    // object it replaced was on disc before.
    if (!existed) fs::remove(objectFile, ec);
    return FilingOutcome::Failed;
}

}  // namespace varkon::zondra
