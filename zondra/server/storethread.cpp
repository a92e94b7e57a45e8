#include "zondra/server/storethread.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"
#include "zondra/server/filing.h"

namespace fs = std::filesystem;

namespace varkon::zondra {

namespace {

// Where the meta group starts: after the 128-byte preamble and "DICM".
constexpr size_t kFileMetaStart = 132;


// Creates `file` (which must not exist yet) and writes the pieces into it one after another,
// with as few system calls as the system allows. False, with nothing left behind, when the file
// cannot be made or written completely.
bool writeNewFile(const std::string& file, std::vector<iovec> pieces) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The mode the store has always given its objects, whatever the process's umask.
    bool ok = ::fchmod(fd, 0644) == 0;
    size_t first = 0;
    while (ok && first < pieces.size()) {
        const int n = int(std::min<size_t>(pieces.size() - first, IOV_MAX));
        ssize_t w = ::writev(fd, pieces.data() + first, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        size_t done = size_t(w);
        while (first < pieces.size() && done >= pieces[first].iov_len) {
            done -= pieces[first].iov_len;
            ++first;
        }
        if (done > 0) {
            pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + done;
            pieces[first].iov_len -= done;
        }
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(file.c_str());
    return ok;
}

}  // namespace

StoreThread::StoreThread(std::string storageRoot, std::string indexRoot, const TList* dataSet,
                         std::string transferSyntax, std::string commandSopClass,
                         const std::vector<uint8_t>* encoded)
    : storageRoot_(std::move(storageRoot)),
      indexRoot_(std::move(indexRoot)),
      dataSet_(dataSet),
      encoded_(encoded),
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

    // The data set is written in the encoding it arrived in, and the meta group says so: a
    // compressed object keeps its own transfer syntax, explicit VR stays explicit.
    const bool explicitVR = transferSyntax_ != kImplicitVRLittleEndian;
    TList* meta = TList_New();
    if (!meta) return kStoreOutOfResources;
    BuildMetaHeader(meta, sopClass, sopInstance, transferSyntax_, explicitVR);

    const fs::path seriesDir = fs::path(storageRoot_) / study / series;
    objectFile_ = (seriesDir / (sopInstance + ".dcm")).string();
    std::error_code ec;
    fs::create_directories(seriesDir, ec);
    // Written completely under a name of its own first; only a complete file is put in place
    // and filed.
    static std::atomic<unsigned> counter{0};
    const std::string written = (seriesDir / ("." + sopInstance + ".part" + std::to_string(::getpid()) + "-" +
                                              std::to_string(counter++)))
                                    .string();
    bool ok = false;
    try {
        // Preamble, "DICM" and the meta group, then the data set: when it came encoded, as the
        // sender encoded it, unchanged (nothing is re-encoded, the object is stored bit for bit
        // as it was sent). One file, written with one call where the system allows.
        std::vector<uint8_t> head(kFileMetaStart, 0);
        std::memcpy(head.data() + kFileMetaStart - 4, "DICM", 4);
        const std::vector<uint8_t> metaBytes = EncodeFileTags(meta, true, false);
        head.insert(head.end(), metaBytes.begin(), metaBytes.end());
        std::vector<uint8_t> encodedHere;
        if (!encoded_)
            encodedHere = EncodeFileTags(dataSet_, explicitVR, transferSyntax_ == kExplicitVRBigEndian);
        const std::vector<uint8_t>& body = encoded_ ? *encoded_ : encodedHere;
        std::vector<iovec> pieces{{head.data(), head.size()}};
        if (!body.empty()) pieces.push_back({const_cast<uint8_t*>(body.data()), body.size()});
        ok = writeNewFile(written, std::move(pieces));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    ClearTags(meta);
    TList_Free(meta);
    if (!ok) return kStoreOutOfResources;
    switch (CommitReceivedObject(written, objectFile_, indexRoot_, dataSet_)) {
    case FilingOutcome::Filed:
    case FilingOutcome::Duplicate:
        return kStoreSuccess;
    case FilingOutcome::Refused:
        return kStoreCannotUnderstand;
    case FilingOutcome::Failed:
        break;
    }
    return kStoreOutOfResources;
}

}  // namespace varkon::zondra
