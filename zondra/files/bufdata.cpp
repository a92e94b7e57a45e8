/*
 * Moves 16- and 32-bit numbers and raw bytes in and out of memory in either byte order. The number
 * methods only arrange bytes; WriteBytes and the two ReadBytes check bounds and advance the
 * position. BufData reads and writes at one shared position, so reading back what was just written
 * needs SetPosition first.
 */
#include "zondra/files/bufdata.h"

#include <cstring>

namespace varkon::zondra {

void BufData::WriteUInt16(uint16_t v) {
    uint8_t b[2];
    if (BigEndian) {
        b[0] = uint8_t(v >> 8);
        b[1] = uint8_t(v);
    } else {
        b[0] = uint8_t(v);
        b[1] = uint8_t(v >> 8);
    }
    WriteBytes(b, 2);
}

void BufData::WriteUInt32(uint32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) {
        // For 0x11223344, big endian shifts by 24, 16, 8, 0 and stores 11 22 33 44; little endian
        // stores 44 33 22 11.
        int shift = BigEndian ? 24 - 8 * i : 8 * i;
        b[i] = uint8_t(v >> shift);
    }
    WriteBytes(b, 4);
}

void BufData::WriteBytes(const void* p, size_t n) {
    // An empty write may bring a null pointer, which memcpy must not get even for zero bytes.
    if (n == 0) return;
    // Writing happens at the position, overwriting and growing as a memory stream does.
    if (pos_ + n > bytes_.size()) bytes_.resize(pos_ + n);
    std::memcpy(bytes_.data() + pos_, p, n);
    pos_ += n;
}

bool BufData::ReadUInt16(uint16_t& v) {
    uint8_t b[2];
    if (!ReadBytes(b, 2)) return false;
    v = BigEndian ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
    return true;
}

bool BufData::ReadUInt32(uint32_t& v) {
    uint8_t b[4];
    if (!ReadBytes(b, 4)) return false;
    v = BigEndian ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                  : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
    return true;
}

bool BufData::ReadBytes(void* p, size_t n) {
    if (n > Remaining()) {
        pos_ = bytes_.size();
        return false;
    }
    if (n) std::memcpy(p, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
}

bool MemReader::ReadBytes(void* p, uint64_t n) {
    // Testing n against what remains, not pos + n against size, keeps a huge n from wrapping. With
    // size 10 and pos 8, n = 3 fails and leaves pos at 10.
    if (n > Remaining()) {
        pos = size;
        return false;
    }
    if (n) std::memcpy(p, data + pos, size_t(n));
    pos += n;
    return true;
}

bool MemReader::ReadUInt16(uint16_t& v, bool bigEndian) {
    uint8_t b[2];
    if (!ReadBytes(b, 2)) return false;
    v = bigEndian ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
    return true;
}

bool MemReader::ReadUInt32(uint32_t& v, bool bigEndian) {
    uint8_t b[4];
    if (!ReadBytes(b, 4)) return false;
    v = bigEndian ? (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                  : (uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
    return true;
}

bool MemReader::Skip(uint64_t n) {
    if (n > Remaining()) {
        pos = size;
        return false;
    }
    pos += n;
    return true;
}

bool MemReader::Seek(uint64_t offset) {
    // An offset equal to size is accepted and leaves nothing to read.
    if (offset > size) return false;
    pos = offset;
    return true;
}

}  // namespace varkon::zondra
