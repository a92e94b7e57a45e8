#include "zondra/files/dicomdir.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "zondra/files/dicomfile.h"

namespace varkon::zondra {

bool RecordTypeIs(const uint8_t* value, uint32_t length, const char* typeName) {
    if (!value || length == 0 || length == kUndefinedLength || !typeName) return false;
    size_t n = length - 1;
    return std::strlen(typeName) == n && std::memcmp(value, typeName, n) == 0;
}

namespace {

enum class Level { Patient, Study, Series, Lowest };

struct Header {
    uint16_t group = 0;
    uint16_t element = 0;
    uint32_t length = 0;
    char vr[2] = {0, 0};
    bool is(uint16_t g, uint16_t e) const { return group == g && element == e; }
    bool hasValue() const { return length != 0 && length != kUndefinedLength; }
};

class Walker {
public:
    Walker(const uint8_t* data, uint64_t size, TList* list) : in_(data, size), list_(list) {}

    bool run() {
        if (in_.size < 132 || std::memcmp(in_.data + 128, "DICM", 4) != 0) return false;
        in_.pos = 132;
        uint32_t root = 0;
        for (;;) {
            Header h;
            if (!readHeader(h)) return false;
            if (h.is(0x0004, 0x1200)) {
                if (!readOffset(h, root)) return false;
                break;
            }
            if (!skip(h)) return false;
        }
        walk(Level::Patient, root);
        return true;
    }

private:
    bool readHeader(Header& h) {
        h = Header{};
        return ReadTagHeader(state_, in_, h.group, h.element, h.length, h.vr);
    }
    // Moves past the value; an undefined length has no value to pass (its content follows).
    bool skip(const Header& h) { return !h.hasValue() || in_.Skip(h.length); }
    // An offset value: its first four bytes, little endian (fewer bytes count as zeros above).
    bool readOffset(const Header& h, uint32_t& out) {
        out = 0;
        if (!h.hasValue()) return true;
        if (in_.Remaining() < h.length) return false;
        uint32_t n = h.length < 4 ? h.length : 4;
        for (uint32_t i = 0; i < n; ++i) out |= uint32_t(in_.data[in_.pos + i]) << (8 * i);
        in_.pos += h.length;
        return true;
    }
    // Seeks to a record; false for an offset past the end or one already walked.
    bool seekRecord(uint32_t offset) {
        if (offset == 0 || offset >= in_.size) return false;
        if (!visited_.insert(offset).second) return false;
        return in_.Seek(offset);
    }
    // Appends an element as read (with its value); false when the value runs past the end.
    bool appendAsRead(const Header& h, const uint8_t* replace = nullptr, uint32_t replaceLen = 0) {
        const uint8_t* value = nullptr;
        uint32_t len = h.length;
        if (h.hasValue()) {
            if (in_.Remaining() < h.length) return false;
            value = in_.data + in_.pos;
            in_.pos += h.length;
        }
        if (replace) {
            value = replace;
            len = replaceLen;
        }
        AddTag(list_, h.group, h.element, len, value, h.vr);
        return true;
    }
    // States 1 and 2 of every level: find the record's item start, then note its next-record
    // offset; anything else is passed over. False when a value cannot be passed or read.
    bool findRecord(int& state, const Header& h, uint32_t& next) {
        if (state == 1) {
            if (h.group == 0xFFFE) {
                state = 2;  // step into the record's item
                return true;
            }
            return skip(h);
        }
        if (!h.is(0x0004, 0x1400)) return skip(h);
        if (!readOffset(h, next)) return false;
        state = 3;
        return true;
    }
    void track(const Header& h, int& nesting) {
        if (h.vr[0] == 'S' && h.vr[1] == 'Q' && h.length == kUndefinedLength) ++nesting;
        if (h.is(0xFFFE, 0xE0DD) && nesting > 0) --nesting;
    }

    void walk(Level level, uint32_t offset) {
        if (level == Level::Lowest) {
            walkLowest(offset);
            return;
        }
        if (!seekRecord(offset)) return;
        const char* type = level == Level::Patient ? "PATIENT"
                           : level == Level::Study ? "STUDY"
                                                   : "SERIE";
        const char* marker = level == Level::Patient ? "PATIENT "
                             : level == Level::Study ? "STUDY "
                                                     : "SERIES";
        Level lower = level == Level::Patient ? Level::Study
                      : level == Level::Study ? Level::Series
                                              : Level::Lowest;
        int state = 1, nesting = 0;
        uint32_t next = 0, lowerOffset = 0;
        for (;;) {
            Header h;
            if ((level == Level::Patient && in_.pos >= in_.size) || !readHeader(h)) {
                if (state != 5) return;
                // The record is the last item of the file: its elements end with the file, and
                // its lower level, which lies earlier in the file, is still walked.
                walk(lower, lowerOffset);
                if (!seekRecord(next)) return;
                state = 1;
                nesting = 0;
                next = lowerOffset = 0;
                continue;
            }
            bool toNext = false;
            switch (state) {
                case 1:
                case 2:
                    if (!findRecord(state, h, next)) return;
                    break;
                case 3:
                    if (h.is(0x0004, 0x1420)) {
                        if (!readOffset(h, lowerOffset)) return;
                        state = 4;
                    } else if (!skip(h)) {
                        return;
                    }
                    break;
                case 4:
                    if (h.is(0x0004, 0x1430)) {
                        if (h.hasValue() && in_.Remaining() < h.length) return;
                        const uint8_t* v = h.hasValue() ? in_.data + in_.pos : nullptr;
                        // An empty record type is a type of its own, passed over like any other.
                        if (RecordTypeIs(v, h.length, type)) {
                            if (!appendAsRead(h, reinterpret_cast<const uint8_t*>(marker),
                                              uint32_t(std::strlen(marker))))
                                return;
                            state = 5;
                        } else {
                            if (h.hasValue()) in_.pos += h.length;
                            toNext = true;  // passed over with its whole subtree
                        }
                    } else if (!skip(h)) {
                        return;
                    }
                    break;
                case 5:
                    if (h.is(0xFFFE, 0xE000) && (level != Level::Study || nesting == 0)) {
                        walk(lower, lowerOffset);
                        // On to the next record whatever position the lower walk left: a
                        // subtree that ends the file must not hide the records after it in
                        // the chain.
                        toNext = true;
                    } else {
                        if (!appendAsRead(h)) return;
                        if (level == Level::Study) track(h, nesting);
                    }
                    break;
            }
            if (toNext) {
                if (!seekRecord(next)) return;
                state = 1;
                nesting = 0;
                next = lowerOffset = 0;
            }
        }
    }

    void walkLowest(uint32_t offset) {
        if (!seekRecord(offset)) return;
        int state = 1, nesting = 0;
        uint32_t next = 0;
        for (;;) {
            Header h;
            bool got = readHeader(h);
            if (!got && state != 4) return;
            if (!got) {
                // The end of the file ends this record; the chain may still go on.
                if (!seekRecord(next)) return;
                state = 1;
                nesting = 0;
                next = 0;
                continue;
            }
            bool toNext = false;
            switch (state) {
                case 1:
                case 2:
                    if (!findRecord(state, h, next)) return;
                    break;
                case 3:
                    if (h.is(0x0004, 0x1430)) {
                        if (!appendAsRead(h)) return;
                        state = 4;
                    } else if (!skip(h)) {
                        return;
                    }
                    break;
                case 4:
                    if (h.is(0xFFFE, 0xE000) && nesting == 0) {
                        toNext = true;
                    } else {
                        if (!appendAsRead(h)) return;
                        track(h, nesting);
                    }
                    break;
            }
            if (toNext) {
                if (!seekRecord(next)) return;
                state = 1;
                nesting = 0;
                next = 0;
            }
        }
    }

    MemReader in_;
    TList* list_;
    ReaderState state_{};
    std::unordered_set<uint32_t> visited_;
};

}  // namespace

bool ReadDirectoryRecords(const uint8_t* data, uint64_t size, TList* list) {
    if (!data || !list) return false;
    Walker w(data, size, list);
    return w.run();
}

bool ReadDirectoryFile(const std::string& fileName, TList* list) {
    std::string bytes;
    if (!LoadFile(fileName, bytes)) return false;
    return ReadDirectoryRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                list);
}

}  // namespace varkon::zondra
