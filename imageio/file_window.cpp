#include "imageio/file_window.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varkon::imageio {

namespace {

// The window of the last file a thread closed, handed to the next one it reads: a stack of a
// thousand headers read one after another allocates a window once, not a thousand times.
struct SpareWindow {
    std::unique_ptr<uint8_t[]> buffer;
    size_t capacity = 0;
};
SpareWindow& spareWindow() {
    thread_local SpareWindow s;
    return s;
}

}  // namespace

FileWindow::~FileWindow() { close(); }

bool FileWindow::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    fd_ = fd;
    // Every reader looks at the first block, so it is read at once; a read that comes back short
    // is the whole file and gives its size, and only a larger (or empty) file is asked for it: a
    // stack of small objects costs a system call less per file. A directory or a pipe cannot be
    // read at an offset and is refused here.
    int64_t got = 0;
    if (!readInto(0, kFirstBlock, got, true)) {
        close();
        return false;
    }
    if (got > 0 && got < kFirstBlock) {
        size_ = got;
    } else {  // a larger file, or nothing read: an empty file, or a device that is not one
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close();
            return false;
        }
        size_ = st.st_size;
    }
    windowStart_ = 0;
    windowLen_ = std::min(got, size_);
    nextBlock_ = std::min(kFirstBlock * 4, kWindowSize);
    pos_ = 0;
    hold();
    return true;
}

void FileWindow::openMemory(const uint8_t* data, size_t size) {
    close();
    mem_ = data;
    size_ = static_cast<int64_t>(size);
    pos_ = 0;
    hold();
}

void FileWindow::replaceTail(int64_t start, std::string tail) {
    start = std::clamp<int64_t>(start, 0, size_);
    std::string all(static_cast<size_t>(start), '\0');
    const int64_t keep = pos_;
    pos_ = 0;
    if (start > 0) read(all.data(), static_cast<size_t>(start));
    all += tail;
    close();
    own_ = std::move(all);
    mem_ = reinterpret_cast<const uint8_t*>(own_.data());
    size_ = static_cast<int64_t>(own_.size());
    pos_ = keep;
    hold();
}

void FileWindow::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    mem_ = nullptr;
    own_.clear();
    own_.shrink_to_fit();
    if (SpareWindow& spare = spareWindow(); window_ && windowCapacity_ > spare.capacity) {
        spare.buffer = std::move(window_);
        spare.capacity = windowCapacity_;
    }
    window_.reset();
    windowCapacity_ = 0;
    windowStart_ = windowLen_ = 0;
    nextBlock_ = kFirstBlock;
    size_ = pos_ = 0;
    hold();
}

void FileWindow::hold() {
    if (mem_) {
        held_ = mem_;
        heldStart_ = 0;
        heldEnd_ = size_;
    } else if (window_ && windowLen_ > 0) {
        held_ = window_.get();
        heldStart_ = windowStart_;
        heldEnd_ = std::min(windowStart_ + windowLen_, size_);
    } else {
        held_ = nullptr;
        heldStart_ = heldEnd_ = 0;
    }
}

bool FileWindow::fill(int64_t at) {
    windowStart_ = at;
    windowLen_ = 0;
    if (at < 0 || at >= size_) {
        hold();
        return false;
    }
    // The reader looks at a file's first bytes several times (the preamble, other formats' magic
    // numbers, the meta group) in no particular order: a position inside the first block reads
    // that block from the file's start, so all those looks cost one read instead of one each,
    // growing ever larger.
    if (at < kFirstBlock) at = windowStart_ = 0;
    // Most headers fit in a few KB: the first block is small, later ones grow to the full window.
    const int64_t want = std::min(size_ - at, nextBlock_);
    nextBlock_ = std::min(nextBlock_ * 4, kWindowSize);
    int64_t got = 0;
    readInto(at, want, got, false);
    windowLen_ = got;
    hold();
    return got > 0;
}

bool FileWindow::readInto(int64_t at, int64_t want, int64_t& got, bool shortReadEnds) {
    if (windowCapacity_ < static_cast<size_t>(want)) {
        window_.reset();  // the old window's bytes are not kept
        if (SpareWindow& spare = spareWindow(); spare.capacity >= static_cast<size_t>(want)) {
            window_ = std::move(spare.buffer);
            windowCapacity_ = spare.capacity;
            spare.capacity = 0;
        } else {
            window_.reset(new uint8_t[static_cast<size_t>(want)]);
            windowCapacity_ = static_cast<size_t>(want);
        }
    }
    got = 0;
    while (got < want) {
        const ssize_t r = ::pread(fd_, window_.get() + got, static_cast<size_t>(want - got), at + got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return got > 0;
        if (r == 0) break;
        got += r;
        // A regular file's read comes back short only at its end.
        if (shortReadEnds) break;
    }
    return true;
}

size_t FileWindow::read(void* dst, size_t n) {
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    if (pos_ < 0) return 0;
    if (mem_) {
        const int64_t avail = remaining();
        const size_t take = static_cast<size_t>(std::min<int64_t>(avail, static_cast<int64_t>(n)));
        if (take) std::memcpy(out, mem_ + pos_, take);
        pos_ += static_cast<int64_t>(take);
        return take;
    }
    if (fd_ < 0) return 0;
    while (done < n && pos_ < size_) {
        if (pos_ < windowStart_ || pos_ >= windowStart_ + windowLen_) {
            if (!fill(pos_)) break;
        }
        const int64_t inWin = windowStart_ + windowLen_ - pos_;
        const size_t take = static_cast<size_t>(std::min<int64_t>(inWin, static_cast<int64_t>(n - done)));
        std::memcpy(out + done, window_.get() + (pos_ - windowStart_), take);
        done += take;
        pos_ += static_cast<int64_t>(take);
    }
    return done;
}

std::string FileWindow::readText(size_t n) {
    std::string s;
    readText(s, n);
    return s;
}

void FileWindow::readText(std::string& out, size_t n) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining(), static_cast<int64_t>(n)));
    if (const uint8_t* b = inWindow(static_cast<int64_t>(want))) {
        out.assign(reinterpret_cast<const char*>(b), want);
        pos_ += static_cast<int64_t>(want);
        return;
    }
    out.resize(want);
    out.resize(read(out.data(), want));
}

bool FileWindow::readU16Slow(uint16_t& v, bool littleEndian) {
    uint8_t b[2];
    v = 0;
    if (remaining() < 2) return false;
    read(b, 2);
    v = littleEndian ? static_cast<uint16_t>(b[0] | (b[1] << 8)) : static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool FileWindow::readU32Slow(uint32_t& v, bool littleEndian) {
    uint8_t b[4];
    v = 0;
    if (remaining() < 4) return false;
    read(b, 4);
    if (littleEndian)
        v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
            (static_cast<uint32_t>(b[3]) << 24);
    else
        v = static_cast<uint32_t>(b[3]) | (static_cast<uint32_t>(b[2]) << 8) | (static_cast<uint32_t>(b[1]) << 16) |
            (static_cast<uint32_t>(b[0]) << 24);
    return true;
}

bool FileWindow::readF64BigEndian(double& v) {
    uint8_t b[8];
    v = 0;
    if (remaining() < 8) return false;
    read(b, 8);
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | b[i];
    std::memcpy(&v, &u, 8);
    return true;
}

}  // namespace varkon::imageio
