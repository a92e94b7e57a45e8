#pragma once
// Windowed read access to an image file (or to bytes held in memory): a 64 KB window over the
// file, so the thousands of small reads of a header cost one block read per 64 KB. Reads stop
// early at the end of the data; nothing is ever read outside it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varkon::imageio {

class FileWindow {
public:
    static constexpr int64_t kWindowSize = 65536;
    static constexpr int64_t kFirstBlock = 4096;

    FileWindow() = default;
    ~FileWindow();
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    // Opens a file read-only; false when it cannot be opened.
    bool open(const std::string& path);
    // Reads from bytes held by the caller (they must outlive the window).
    void openMemory(const uint8_t* data, size_t size);
    // Replaces everything from `start` on by `tail` (e.g. an inflated data set); the bytes
    // before `start` stay as they are. Afterwards size() is start + tail.size().
    void replaceTail(int64_t start, std::string tail);
    void close();

    int64_t size() const { return size_; }
    int64_t pos() const { return pos_; }
    int64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
    // Any position may be set; reads beyond the end give nothing.
    void seek(int64_t p) { pos_ = p; }
    void skip(int64_t n) { pos_ += n; }

    // Copies up to n bytes; gives the number copied (fewer at the end of the data).
    size_t read(void* dst, size_t n);
    // n bytes as text (fewer at the end of the data).
    std::string readText(size_t n);
    // The same into `out`, whose buffer is reused.
    void readText(std::string& out, size_t n);
    // The up to n bytes at the position (fewer at the end of the data) where they lie, when they
    // all lie in memory already; false (nothing read) otherwise. The view lasts until the next read.
    bool peek(size_t n, std::string_view& out) const {
        const int64_t want = std::min(remaining(), static_cast<int64_t>(std::min<size_t>(n, INT64_MAX)));
        const uint8_t* b = inWindow(want);
        if (!b) return false;
        out = std::string_view(reinterpret_cast<const char*>(b), static_cast<size_t>(want));
        return true;
    }

    // The n bytes at the position where they lie in memory, when all n do; else null (nothing
    // read). The pointer lasts until the next read.
    const uint8_t* look(int64_t n) const { return inWindow(n); }

    // Fixed-size values; false (value 0, position unchanged) when too few bytes remain.
    bool readU16(uint16_t& v, bool littleEndian) {
        // The header's thousands of small reads mostly lie inside the window.
        if (const uint8_t* b = inWindow(2)) {
            pos_ += 2;
            v = littleEndian ? static_cast<uint16_t>(b[0] | (b[1] << 8)) : static_cast<uint16_t>((b[0] << 8) | b[1]);
            return true;
        }
        return readU16Slow(v, littleEndian);
    }
    bool readU32(uint32_t& v, bool littleEndian) {
        if (const uint8_t* b = inWindow(4)) {
            pos_ += 4;
            v = littleEndian ? static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                   (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24)
                             : static_cast<uint32_t>(b[3]) | (static_cast<uint32_t>(b[2]) << 8) |
                                   (static_cast<uint32_t>(b[1]) << 16) | (static_cast<uint32_t>(b[0]) << 24);
            return true;
        }
        return readU32Slow(v, littleEndian);
    }
    bool readF64BigEndian(double& v);

private:
    bool fill(int64_t at);
    // Reads up to `want` bytes at `at` into the window's buffer (taking a buffer as needed); false
    // when the file cannot be read there at all. With shortReadEnds, one read that gives fewer
    // bytes than asked is taken as the end of the file instead of asking again.
    bool readInto(int64_t at, int64_t want, int64_t& got, bool shortReadEnds);
    bool readU16Slow(uint16_t& v, bool littleEndian);
    bool readU32Slow(uint32_t& v, bool littleEndian);
    // The n bytes at the position when they all lie in memory already, else null.
    // Two comparisons: this runs for every value of every header read.
    const uint8_t* inWindow(int64_t n) const {
        if (pos_ < heldStart_ || n > heldEnd_ - pos_) return nullptr;
        return held_ + (pos_ - heldStart_);
    }
    // Sets the bytes inWindow answers from: the memory source, or the window within the data.
    void hold();

    int fd_ = -1;
    const uint8_t* mem_ = nullptr;  // memory source (caller's bytes or own_)
    std::string own_;               // own bytes after replaceTail
    int64_t size_ = 0;
    int64_t pos_ = 0;
    // Filled by reads only: not cleared first (a header read opens a window per file).
    std::unique_ptr<uint8_t[]> window_;
    size_t windowCapacity_ = 0;
    int64_t windowStart_ = 0;
    int64_t windowLen_ = 0;
    int64_t nextBlock_ = kFirstBlock;
    // The data's bytes [heldStart_, heldEnd_) lie in memory from held_ on.
    const uint8_t* held_ = nullptr;
    int64_t heldStart_ = 0;
    int64_t heldEnd_ = 0;
};

}  // namespace varkon::imageio
