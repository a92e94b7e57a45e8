#include "zondra/server/storethread.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"
#include "zondra/server/filing.h"

namespace fs = std::filesystem;

namespace varkon::zondra {

namespace {
bool appendBytes(const std::string& file, const std::vector<uint8_t>& bytes) {
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= size_t(w);
    }
    return ::close(fd) == 0 && ok;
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
    bool ok;
    if (encoded_) {
        // The data set as the sender encoded it follows the meta group unchanged: nothing is
        // re-encoded, and the object is stored bit for bit as it was sent.
        TList none{};
        ok = WriteDicomFile(written, meta, &none, explicitVR) && appendBytes(written, *encoded_);
    } else {
        ok = WriteDicomFile(written, meta, dataSet_, explicitVR);
    }
    ClearTags(meta);
    TList_Free(meta);
    if (!ok) {
        fs::remove(written, ec);
        return kStoreOutOfResources;
    }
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
