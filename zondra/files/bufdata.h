#pragma once
// The byte streams of the element codec: BufData, a growable in-memory stream whose 16- and
// 32-bit numbers follow a byte order fixed at creation, and MemReader, a read-only view over
// bytes that someone else holds (a loaded file, an element's value).
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varkon::zondra {

class BufData {
public:
    explicit BufData(bool bigEndian = false) : BigEndian(bigEndian) {}
    BufData(bool bigEndian, const uint8_t* data, size_t size)
        : BigEndian(bigEndian), bytes_(data, data + size) {}

    const bool BigEndian;

    void WriteUInt16(uint16_t v);
    void WriteUInt32(uint32_t v);
    void WriteBytes(const void* p, size_t n);
    // Reads fail (false, output untouched) when fewer bytes remain than asked for; the
    // position then moves to the end of the stream.
    bool ReadUInt16(uint16_t& v);
    bool ReadUInt32(uint32_t& v);
    bool ReadBytes(void* p, size_t n);

    size_t Size() const { return bytes_.size(); }
    size_t Position() const { return pos_; }
    void SetPosition(size_t p) { pos_ = p > bytes_.size() ? bytes_.size() : p; }
    void Clear() { bytes_.clear(); pos_ = 0; }
    size_t Remaining() const { return bytes_.size() - pos_; }

    const uint8_t* Data() const { return bytes_.data(); }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

// A read-only stream over borrowed bytes. Numbers are read little endian unless told.
struct MemReader {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;

    MemReader() = default;
    MemReader(const void* d, uint64_t n) : data(static_cast<const uint8_t*>(d)), size(n) {}
    uint64_t Remaining() const { return pos < size ? size - pos : 0; }
    bool ReadUInt16(uint16_t& v, bool bigEndian);
    bool ReadUInt32(uint32_t& v, bool bigEndian);
    bool ReadBytes(void* p, uint64_t n);
    bool Skip(uint64_t n);
    // Moves to an absolute offset; false (position unchanged) when it lies past the end.
    bool Seek(uint64_t offset);
};

}  // namespace varkon::zondra
