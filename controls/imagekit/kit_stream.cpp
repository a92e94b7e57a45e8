/*
 * Supplies the block copy shared by the streams and the reading, writing and sizing of the memory
 * and file streams. Each stream keeps its own position, which reads and writes advance; the file
 * stream passes it to pread and pwrite, so the descriptor's own offset plays no part. A read may
 * come back short at the end of the data, while a write finishes or throws.
 */
#include "controls/imagekit/kit_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace varkon::imagekit {

void TStream::CopyFrom(TStream& source, uint64_t count) {
    if (count == 0) {
        // A position at or past the end gives 0, so nothing is copied and the unsigned subtraction
        // cannot wrap.
        const uint64_t size = source.Size(), pos = source.Position();
        count = size > pos ? size - pos : 0;
    }
    std::vector<uint8_t> buf(64 * 1024);
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count, buf.size()));
        const size_t got = source.Read(buf.data(), want);
        // The source ended before count bytes arrived; blocks already written stay in the
        // destination.
        if (got == 0) throw std::runtime_error("Stream read error");
        Write(buf.data(), got);
        count -= got;
    }
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
    if (pos_ >= data_.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, data_.size() - pos_));
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0) return;
    // resize fills new bytes with zeros: with 4 bytes held and the position at 10, writing 2 gives
    // 12, of which 4 to 9 are zero.
    if (pos_ + count > data_.size()) data_.resize(static_cast<size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ += count;
}

TFileStream::TFileStream(const std::string& fileName, Mode mode) {
    int flags = O_RDONLY;
    if (mode == fmCreate) flags = O_RDWR | O_CREAT | O_TRUNC;
    if (mode == fmOpenReadWrite) flags = O_RDWR;
    fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream::Read(void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, count - done, static_cast<off_t>(pos_));
        // A signal interrupted the call before anything was transferred, so the same range is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
        pos_ += static_cast<uint64_t>(n);
    }
    return done;
}

void TFileStream::Write(const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::pwrite(fd_, static_cast<const char*>(buffer) + done, count - done, static_cast<off_t>(pos_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("Stream write error. ") + std::strerror(errno));
        done += static_cast<size_t>(n);
        pos_ += static_cast<uint64_t>(n);
    }
}

uint64_t TFileStream::Size() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

}  // namespace varkon::imagekit
