#include "zondra/server/storethread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

#include "platform/private_files.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"
#include "zondra/server/filing.h"

namespace fs = std::filesystem;

namespace varkon::zondra {

namespace {

// Where the meta group starts: after the 128-byte preamble and "DICM".
constexpr size_t kFileMetaStart = 132;

// Names of the files objects are written into while they arrive: .incoming<pid>-<n>.
constexpr std::string_view kIncomingPrefix = ".incoming";

// Writes the pieces (count of them; they are used up) one after another at the file's
// position, with as few system calls as the system allows. False when they could not all be
// written.
bool writeAll(int fd, iovec* pieces, size_t count) {
    size_t first = 0;
    while (first < count) {
        const int n = int(std::min<size_t>(count - first, IOV_MAX));
        ssize_t w = ::writev(fd, pieces + first, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        size_t done = size_t(w);
        while (first < count && done >= pieces[first].iov_len) {
            done -= pieces[first].iov_len;
            ++first;
        }
        if (done > 0) {
            pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + done;
            pieces[first].iov_len -= done;
        }
    }
    return true;
}

// Creates `file` (which must not exist yet) and writes the pieces into it. False, with nothing
// left behind, when the file cannot be made or written completely.
bool writeNewFile(const std::string& file, std::vector<iovec> pieces) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The patient's object is its owner's alone, whatever the process's umask.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, pieces.data(), pieces.size());
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(file.c_str());
    return ok;
}

// Bytes gathered before they are written while an object arrives. Writes made while the sender
// is still sending cost it no time; whatever is left after the last PDV delays the answer, so
// that part is kept to about two PDUs of the usual size.
constexpr size_t kIncomingBlock = 16 * 1024;

}  // namespace

std::vector<uint8_t> ObjectFileHeader(const std::string& sopClass, const std::string& sopInstance,
                                      const std::string& transferSyntax) {
    std::vector<uint8_t> head(kFileMetaStart, 0);
    std::memcpy(head.data() + kFileMetaStart - 4, "DICM", 4);
    TList* meta = TList_New();
    if (!meta) throw std::bad_alloc();
    BuildMetaHeader(meta, sopClass, sopInstance, transferSyntax, transferSyntax != kImplicitVRLittleEndian);
    std::vector<uint8_t> metaBytes;
    try {
        metaBytes = EncodeFileTags(meta, true, false);
    } catch (...) {
        ClearTags(meta);
        TList_Free(meta);
        throw;
    }
    ClearTags(meta);
    TList_Free(meta);
    head.insert(head.end(), metaBytes.begin(), metaBytes.end());
    return head;
}

IncomingObjectFile::IncomingObjectFile(const std::string& storageRoot, std::string sopClass, std::string sopInstance,
                                       std::string transferSyntax)
    : sopClass_(std::move(sopClass)),
      sopInstance_(std::move(sopInstance)),
      transferSyntax_(std::move(transferSyntax)),
      header_(ObjectFileHeader(sopClass_, sopInstance_, transferSyntax_)) {
    static std::atomic<unsigned> counter{0};
    std::string root = storageRoot;
    if (!root.empty() && root.back() != '/') root += '/';
    path_ = root + std::string(kIncomingPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        path_.clear();
        failed_ = true;
        return;
    }
    // The patient's object is its owner's alone, whatever the process's umask.
    if (::fchmod(fd_, 0600) != 0) failed_ = true;
}

IncomingObjectFile::~IncomingObjectFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

void IncomingObjectFile::writeFrom(const uint8_t* gathered, size_t size) {
    if (failed_ || size < dataWritten_) {
        failed_ = true;
        return;
    }
    std::array<iovec, 2> pieces;
    size_t count = 0;
    if (!headerWritten_) pieces[count++] = {header_.data(), header_.size()};
    if (size > dataWritten_) pieces[count++] = {const_cast<uint8_t*>(gathered) + dataWritten_, size - dataWritten_};
    if (count == 0) return;
    failed_ = !writeAll(fd_, pieces.data(), count);
    headerWritten_ = true;
    dataWritten_ = size;
}

void IncomingObjectFile::Received(const uint8_t* gathered, size_t size) {
    if (!failed_ && size >= dataWritten_ + kIncomingBlock) writeFrom(gathered, size);
}

bool IncomingObjectFile::Finish(const std::vector<uint8_t>& dataSet) {
    if (fd_ < 0) return false;
    writeFrom(dataSet.data(), dataSet.size());
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    return !failed_;
}

void RemoveAbandonedIncomingFiles(const std::string& storageRoot) {
    std::error_code ec;
    for (fs::directory_iterator it(storageRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, kIncomingPrefix.size(), kIncomingPrefix) != 0) continue;
        // .incoming<pid>-<n>: only a file whose process is gone is abandoned.
        long pid = 0;
        const char* first = name.c_str() + kIncomingPrefix.size();
        const auto [next, err] = std::from_chars(first, name.c_str() + name.size(), pid);
        if (err != std::errc() || next == first || *next != '-' || pid <= 0) continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

StoreThread::StoreThread(std::string storageRoot, std::string indexRoot, const TList* dataSet,
                         std::string transferSyntax, std::string commandSopClass,
                         const std::vector<uint8_t>* encoded, IncomingObjectFile* incoming,
                         FilingSession* filing)
    : storageRoot_(std::move(storageRoot)),
      indexRoot_(std::move(indexRoot)),
      dataSet_(dataSet),
      encoded_(encoded),
      incoming_(incoming),
      filing_(filing),
      transferSyntax_(std::move(transferSyntax)),
      commandSopClass_(std::move(commandSopClass)) {}

uint16_t StoreThread::Execute() {
    const std::string sopInstance = IndexValueText(dataSet_, 0x0008, 0x0018);
    const std::string study = IndexValueText(dataSet_, 0x0020, 0x000D);
    const std::string series = IndexValueText(dataSet_, 0x0020, 0x000E);
    // The three UIDs become folder and file names: anything but digits and dots is refused
    // before a path is built from it.
    if (!IsSafeUid(study) || !IsSafeUid(series) || !IsSafeUid(sopInstance))
        return kStoreCannotUnderstand;
    std::string sopClass = IndexValueText(dataSet_, 0x0008, 0x0016);
    if (sopClass.empty()) sopClass = commandSopClass_;

    const fs::path seriesDir = fs::path(storageRoot_) / study / series;
    objectFile_ = (seriesDir / (sopInstance + ".dcm")).string();
    std::error_code ec;
    // The folder the association's last object went into is taken to be there still: the
    // objects of a series mostly follow one another. Should it have gone meanwhile, putting the
    // object in place fails and the object is written again below, after the folder is made.
    const bool folderKnown = filing_ && filing_->KnownFolder() == seriesDir.native();
    if (!folderKnown) {
        platform::createPrivateFolders(seriesDir, ec);
        if (filing_) filing_->SetKnownFolder(ec ? std::string() : seriesDir.native());
    }
    auto answer = [](FilingOutcome o) {
        switch (o) {
        case FilingOutcome::Filed:
        case FilingOutcome::Duplicate:
            return kStoreSuccess;
        case FilingOutcome::Refused:
            return kStoreCannotUnderstand;
        case FilingOutcome::Failed:
            break;
        }
        return kStoreOutOfResources;
    };
    try {
        // The data set is written in the encoding it arrived in, and the meta group says so: a
        // compressed object keeps its own transfer syntax, explicit VR stays explicit.
        // Made only when needed: a header made from the same texts is the same header.
        std::vector<uint8_t> head;
        auto header = [&]() -> const std::vector<uint8_t>& {
            if (head.empty()) head = ObjectFileHeader(sopClass, sopInstance, transferSyntax_);
            return head;
        };

        // Written while it arrived: put in place as it is when it holds exactly this object.
        // Anything else (its header made from a command that named other UIDs, a write that
        // failed, a storage folder whose subfolders lie on another file system) leaves it to
        // be written again below.
        if (incoming_ && encoded_) {
            const bool sameHeader = incoming_->HeaderMadeFrom(sopClass, sopInstance, transferSyntax_) ||
                                    incoming_->Header() == header();
            const bool complete = sameHeader && incoming_->Finish(*encoded_);
            if (complete) {
                const std::string written = incoming_->Path();
                const FilingOutcome o = CommitReceivedObject(written, objectFile_, indexRoot_, dataSet_, filing_);
                incoming_->Release();  // put in place, or removed by the filing
                if (o != FilingOutcome::Failed) return answer(o);
            }
        }

        // Written completely under a name of its own first; only a complete file is put in
        // place and filed. Preamble, "DICM" and the meta group, then the data set: when it came
        // encoded, as the sender encoded it, unchanged (nothing is re-encoded, the object is
        // stored bit for bit as it was sent). One file, written with one call where the system
        // allows.
        if (folderKnown) {
            filing_->SetKnownFolder({});
            platform::createPrivateFolders(seriesDir, ec);
        }
        static std::atomic<unsigned> counter{0};
        const std::string written = (seriesDir / ("." + sopInstance + ".part" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(counter++)))
                                        .string();
        std::vector<uint8_t> encodedHere;
        if (!encoded_)
            encodedHere = EncodeFileTags(dataSet_, transferSyntax_ != kImplicitVRLittleEndian,
                                         transferSyntax_ == kExplicitVRBigEndian);
        const std::vector<uint8_t>& body = encoded_ ? *encoded_ : encodedHere;
        std::vector<iovec> pieces{{const_cast<uint8_t*>(header().data()), header().size()}};
        if (!body.empty()) pieces.push_back({const_cast<uint8_t*>(body.data()), body.size()});
        if (!writeNewFile(written, std::move(pieces))) return kStoreOutOfResources;
        return answer(CommitReceivedObject(written, objectFile_, indexRoot_, dataSet_, filing_));
    } catch (const std::bad_alloc&) {
        return kStoreOutOfResources;
    }
}

}  // namespace varkon::zondra
