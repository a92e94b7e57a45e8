#pragma once
// The byte streams the image-format kit reads from and writes to: a position, a size, reads,
// writes and seeks. A write past the end grows the stream (a gap left by a seek reads as zeros).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace varkon::imagekit {

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes at the position and moves past them; gives the number read.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes count bytes at the position; throws std::runtime_error when that fails.
    virtual void Write(const void* buffer, size_t count) = 0;
    virtual uint64_t Size() const = 0;
    virtual uint64_t Position() const = 0;
    virtual void SetPosition(uint64_t position) = 0;
    // Copies count bytes (or all up to the end, when count is 0) from source's position on.
    void CopyFrom(TStream& source, uint64_t count = 0);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    uint64_t Size() const override { return data_.size(); }
    uint64_t Position() const override { return pos_; }
    void SetPosition(uint64_t position) override { pos_ = position; }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    void Clear() { data_.clear(), pos_ = 0; }

private:
    std::vector<uint8_t> data_;
    uint64_t pos_ = 0;
};

// A file opened for reading (fmOpenRead), or created or opened for reading and writing.
class TFileStream : public TStream {
public:
    enum Mode { fmOpenRead, fmCreate, fmOpenReadWrite };
    // Throws std::runtime_error naming the file when it cannot be opened.
    TFileStream(const std::string& fileName, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    uint64_t Size() const override;
    uint64_t Position() const override { return pos_; }
    void SetPosition(uint64_t position) override { pos_ = position; }

private:
    int fd_ = -1;
    uint64_t pos_ = 0;
};

}  // namespace varkon::imagekit
