#include "zondra/files/dicomfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace varkon::zondra {

namespace {

constexpr uint64_t kPrefixOffset = 128;
constexpr uint64_t kDataStart = 132;

bool hasPrefix(const uint8_t* data, uint64_t size) {
    return size >= kDataStart && std::memcmp(data + kPrefixOffset, "DICM", 4) == 0;
}

// The characters of a value up to its length or first zero byte.
std::string uidOf(const uint8_t* v, uint32_t len) {
    if (!v) return {};
    size_t n = strnlen(reinterpret_cast<const char*>(v), len);
    return std::string(reinterpret_cast<const char*>(v), n);
}

void applySyntax(ReaderState& st, const uint8_t* v, uint32_t len) {
    std::string ts = uidOf(v, len);
    if (st.ImplicitMeta) {
        // Read inside a meta group written in implicit VR: the data set after the group is in
        // this syntax (ReadTagHeader switches to it when the group ends).
        st.DataSetExplicitVR = ts != kImplicitVRLittleEndian;
        st.DataSetBigEndian = ts == kExplicitVRBigEndian;
        return;
    }
    if (ts == kImplicitVRLittleEndian) {
        st.ExplicitVR = 0;
    } else if (ts == kExplicitVRBigEndian) {
        st.ExplicitVR = 1;
        st.BigEndian = 1;
    }
}

uint32_t le32(const uint8_t* v) {
    return uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24;
}

// Reads a value of len bytes at the reader's position. A value one byte short at the end of
// the data is taken with its last byte zero; anything shorter is refused (false) before any
// memory is set aside for it.
enum class ValueRead { Ok, Truncated, NoMemory };
ValueRead readValue(MemReader& in, uint32_t len, uint8_t*& out) {
    out = nullptr;
    if (len == 0 || len == kUndefinedLength) return ValueRead::Ok;
    uint64_t avail = in.Remaining();
    if (avail + 1 < uint64_t(len)) {
        in.pos = in.size;
        return ValueRead::Truncated;
    }
    out = static_cast<uint8_t*>(std::malloc(len));
    if (!out) return ValueRead::NoMemory;
    uint64_t take = avail < len ? avail : len;
    std::memcpy(out, in.data + in.pos, size_t(take));
    if (take < len) std::memset(out + take, 0, size_t(len - take));
    in.pos += take;
    return ValueRead::Ok;
}

bool appendOwned(TList* list, uint16_t g, uint16_t e, uint32_t len, uint8_t* value,
                 const char* vr) {
    auto* el = static_cast<DataElement*>(std::calloc(1, sizeof(DataElement)));
    if (!el) {
        std::free(value);
        return false;
    }
    el->Group = g;
    el->Element = e;
    el->Length = len;
    el->Value = value;
    el->VR[0] = vr[0];
    el->VR[1] = vr[1];
    if (TList_Add(list, el) < 0) {
        FreeTag(el);
        return false;
    }
    return true;
}

const char* standardMetaVR(uint16_t element) {
    switch (element) {
        case 0x0000: return "UL";
        case 0x0001: return "OB";
        case 0x0002: return "UI";
        case 0x0003: return "UI";
        case 0x0010: return "UI";
        case 0x0012: return "UI";
        case 0x0013: return "SH";
        case 0x0016: return "AE";
        case 0x0100: return "UI";
        case 0x0102: return "OB";
        default: return nullptr;
    }
}

// The element sources the readers run on. Both give the element header at the reading
// position (ReadTagHeader's rules, the stream ending where the data ends) and the value that
// follows it as a new block of its own.

// Bytes that are all in memory already.
class BufferSource {
public:
    BufferSource(const uint8_t* data, uint64_t size) : in_(data, data ? size : 0) {}
    uint64_t pos() const { return in_.pos; }
    uint64_t size() const { return in_.size; }
    bool atEnd() const { return in_.pos >= in_.size; }
    bool failed() const { return false; }
    bool prefix() {
        if (!in_.data || !hasPrefix(in_.data, in_.size)) return false;
        in_.pos = kDataStart;
        return true;
    }
    bool header(ReaderState& st, uint16_t& g, uint16_t& e, uint32_t& len, char* vr) {
        return ReadTagHeader(st, in_, g, e, len, vr);
    }
    ValueRead value(uint32_t len, uint8_t*& out) { return readValue(in_, len, out); }

private:
    MemReader in_;
};

// The read block of a thread, kept from one file to the next so that reading a series maps and
// faults in no fresh memory for it. It is small: values longer than half of it are read from
// the file straight into their own block.
// A build can choose another size: the file readers' fuzz target takes a small one so that
// short inputs cross many block ends.
#ifndef ZONDRA_READ_BLOCK_SIZE
#define ZONDRA_READ_BLOCK_SIZE (64 * 1024)
#endif
constexpr size_t kBlockSize = ZONDRA_READ_BLOCK_SIZE;
static_assert(kBlockSize >= 2 * kDataStart, "the block holds at least the file's prefix");
// The first read of a file is shorter: it holds the whole header of a usual image, and the
// pixel data after it then goes mostly straight into its own block instead of through this one.
constexpr size_t kFirstRead = kBlockSize / 8;
// An element header takes at most 12 bytes.
constexpr size_t kMaxTagHeader = 12;

// The thread's block while one reader or writer uses it; a private block when it is taken.
class Block {
public:
    Block() {
        thread_local std::unique_ptr<uint8_t[]> kept;
        thread_local bool busy = false;
        if (!busy) {
            if (!kept) kept.reset(new (std::nothrow) uint8_t[kBlockSize]);
            if (kept) {
                busy = true;
                busy_ = &busy;
                bytes_ = kept.get();
                return;
            }
        }
        own_.reset(new (std::nothrow) uint8_t[kBlockSize]);
        bytes_ = own_.get();
    }
    ~Block() {
        if (busy_) *busy_ = false;
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    // nullptr when no memory could be had.
    uint8_t* get() const { return bytes_; }

private:
    uint8_t* bytes_ = nullptr;
    bool* busy_ = nullptr;
    std::unique_ptr<uint8_t[]> own_;
};

// A file read front to back in blocks, never more of it at once than one block plus the value
// being read.
class FileSource {
public:
    explicit FileSource(const std::string& name) {
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        struct stat sb{};
        if (::fstat(fd_, &sb) != 0 || !S_ISREG(sb.st_mode)) return;
        end_ = uint64_t(sb.st_size);
        block_ = blockLease_.get();
        ok_ = block_ != nullptr;
    }
    ~FileSource() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool ok() const { return ok_; }
    uint64_t pos() const { return pos_; }
    uint64_t size() const { return end_; }
    bool atEnd() const { return pos_ >= end_; }
    // A read failed (other than at the end of the file): what was read is not the file.
    bool failed() const { return failed_; }

    bool prefix() {
        const uint8_t* p = nullptr;
        size_t n = window(kDataStart, p);
        if (failed_ || !hasPrefix(p, n)) return false;
        pos_ = kDataStart;
        return true;
    }

    bool header(ReaderState& st, uint16_t& g, uint16_t& e, uint32_t& len, char* vr) {
        const uint8_t* p = nullptr;
        size_t n = window(kMaxTagHeader, p);
        if (failed_) return false;
        MemReader in(p, n);
        bool ok = ReadTagHeader(st, in, g, e, len, vr);
        pos_ += in.pos;
        return ok;
    }

    // readValue's rules on the file: a value one byte short at its end is taken with its last
    // byte zero, anything shorter is refused before memory is set aside for it.
    ValueRead value(uint32_t len, uint8_t*& out) {
        out = nullptr;
        if (len == 0 || len == kUndefinedLength) return ValueRead::Ok;
        if (end_ - pos_ + 1 < uint64_t(len)) return cut();
        if (len <= kBlockSize / 2) {
            const uint8_t* p = nullptr;
            size_t n = window(len, p);
            if (failed_ || uint64_t(n) + 1 < len) return cut();
            out = static_cast<uint8_t*>(std::malloc(len));
            if (!out) return ValueRead::NoMemory;
            size_t take = n < len ? n : len;
            std::memcpy(out, p, take);
            if (take < len) out[len - 1] = 0;
            pos_ += take;
            return ValueRead::Ok;
        }
        out = static_cast<uint8_t*>(std::malloc(len));
        if (!out) return ValueRead::NoMemory;
        uint64_t buffered = blockAt_ + blockLen_ - pos_;
        uint64_t got = buffered < len ? buffered : len;
        std::memcpy(out, block_ + (pos_ - blockAt_), size_t(got));
        uint64_t want = uint64_t(len) - got;
        if (want > end_ - (pos_ + got)) want = end_ - (pos_ + got);
        got += readAt(out + got, pos_ + got, want);
        if (failed_ || got + 1 < len) {
            std::free(out);
            out = nullptr;
            return cut();
        }
        if (got < len) {
            out[len - 1] = 0;
            end_ = pos_ + got;
        }
        pos_ += got;
        blockAt_ = pos_;
        blockLen_ = 0;
        return ValueRead::Ok;
    }

private:
    ValueRead cut() {
        pos_ = end_;
        return ValueRead::Truncated;
    }

    // Reads up to n bytes at offset into dst; gives how many (fewer where the file ends). A
    // file that is shorter now than when it was opened ends where reading ended.
    uint64_t readAt(uint8_t* dst, uint64_t offset, uint64_t n) {
        uint64_t got = 0;
        while (got < n) {
            uint64_t chunk = n - got;
            if (chunk > (1u << 30)) chunk = 1u << 30;
            ssize_t r = ::pread(fd_, dst + got, size_t(chunk), off_t(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                failed_ = true;
                break;
            }
            if (r == 0) {
                end_ = offset + got;
                break;
            }
            got += uint64_t(r);
        }
        return got;
    }

    // Makes the bytes from the reading position on present in the block, at least `need` of
    // them unless the file ends first, and gives how many there are there.
    size_t window(size_t need, const uint8_t*& p) {
        uint64_t have = blockAt_ + blockLen_ - pos_;
        if (have < need && blockAt_ + blockLen_ < end_) {
            std::memmove(block_, block_ + (pos_ - blockAt_), size_t(have));
            blockAt_ = pos_;
            blockLen_ = size_t(have);
            size_t room = (pos_ == 0 ? kFirstRead : kBlockSize) - blockLen_;
            if (room < need - blockLen_) room = kBlockSize - blockLen_;
            uint64_t left = end_ - (blockAt_ + blockLen_);
            if (room > left) room = size_t(left);
            blockLen_ += size_t(readAt(block_ + blockLen_, blockAt_ + blockLen_, room));
            have = blockLen_;
        }
        p = block_ + (pos_ - blockAt_);
        return size_t(have);
    }

    Block blockLease_;
    int fd_ = -1;
    bool ok_ = false;
    bool failed_ = false;
    uint64_t end_ = 0;       // the file's size when opened, or where reading found its end
    uint64_t pos_ = 0;       // the reading position
    uint64_t blockAt_ = 0;   // the file offset of the block's first byte
    size_t blockLen_ = 0;    // bytes in the block; the reading position lies within them or at their end
    uint8_t* block_ = nullptr;
};

// The header reader: every element before the first of group 7FE0. A header cut short at the
// end of the file ends the list; a value that runs past the end makes the header unreadable,
// since taking it would hand out bytes the file does not hold.
template <class Source>
bool readHeader(ReaderState& st, Source& src, TList* list) {
    if (!list || !src.prefix()) return false;
    st = ReaderState{};
    uint64_t metaEnd = src.size();
    while (!src.atEnd()) {
        uint16_t g = 0, e = 0;
        uint32_t len = 0;
        char vr[2] = {0, 0};
        if (!src.header(st, g, e, len, vr)) break;
        if (g == 0x7FE0) break;
        if (src.pos() + uint64_t(len) >= metaEnd) st.InMetaGroup = 0;
        uint8_t* value = nullptr;
        if (src.value(len, value) != ValueRead::Ok) return false;
        if (g == 0x0002 && e == 0x0010) applySyntax(st, value, len);
        if (g == 0x0002 && e == 0x0000 && value && len >= 4) metaEnd = le32(value) + src.pos();
        if (!appendOwned(list, g, e, len, value, vr)) return false;
    }
    return !src.failed();
}

// The full reader: the meta group into meta, everything after it into dataSet.
template <class Source>
bool readPart10(ReaderState& st, Source& src, TList* meta, TList* dataSet) {
    if (!meta || !dataSet || !src.prefix()) return false;
    st = ReaderState{};
    uint64_t metaEnd = src.size();
    while (!src.atEnd()) {
        uint16_t g = 0, e = 0;
        uint32_t len = 0;
        char vr[2] = {0, 0};
        if (!src.header(st, g, e, len, vr)) return false;
        if (src.pos() + uint64_t(len) >= metaEnd) st.InMetaGroup = 0;
        uint8_t* value = nullptr;
        if (src.value(len, value) != ValueRead::Ok) return false;
        if (g == 0x0002 && e == 0x0010) applySyntax(st, value, len);
        if (g == 0x0002) {
            if (const char* sv = standardMetaVR(e)) {
                vr[0] = sv[0];
                vr[1] = sv[1];
            }
            if (e == 0x0000 && value && len >= 4) metaEnd = le32(value) + src.pos();
            if (!appendOwned(meta, g, e, len, value, vr)) return false;
        } else {
            if (!appendOwned(dataSet, g, e, len, value, vr)) return false;
        }
    }
    if (src.failed()) return false;
    if (st.ImplicitMeta) st.ExplicitVR = st.DataSetExplicitVR;  // a file of its meta group alone
    return true;
}

// A bare data set in the given syntax.
template <class Source>
bool readRaw(Source& src, TList* list, const std::string& ts) {
    if (!list) return false;
    ReaderState st;
    st.ExplicitVR = ts != kImplicitVRLittleEndian;
    st.BigEndian = ts == kExplicitVRBigEndian;
    st.InMetaGroup = 0;
    while (!src.atEnd()) {
        uint16_t g = 0, e = 0;
        uint32_t len = 0;
        char vr[2] = {0, 0};
        if (!src.header(st, g, e, len, vr)) return false;
        uint8_t* value = nullptr;
        if (src.value(len, value) != ValueRead::Ok) return false;
        if (!appendOwned(list, g, e, len, value, vr)) return false;
    }
    return !src.failed();
}

}  // namespace

bool ReadHeaderBuffer(ReaderState& st, const uint8_t* data, uint64_t size, TList* list) {
    BufferSource src(data, size);
    return readHeader(st, src, list);
}

bool ReadHeaderFile(ReaderState& st, const std::string& fileName, TList* list) {
    FileSource src(fileName);
    return src.ok() && readHeader(st, src, list);
}

bool ReadDicomBuffer(ReaderState& st, const uint8_t* data, uint64_t size, TList* meta,
                     TList* dataSet) {
    BufferSource src(data, size);
    return readPart10(st, src, meta, dataSet);
}

bool LoadFile(const std::string& fileName, std::string& bytes) {
    bytes.clear();
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat sb{};
    if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        ::close(fd);
        return false;
    }
    try {
        bytes.resize(size_t(sb.st_size));
    } catch (...) {
        ::close(fd);
        return false;
    }
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    ::close(fd);
    bytes.resize(got);  // a file that shrank meanwhile is read as it is now
    return true;
}

bool ReadDicomFile(ReaderState& st, const std::string& fileName, TList* meta, TList* dataSet) {
    FileSource src(fileName);
    return src.ok() && readPart10(st, src, meta, dataSet);
}

bool ReadFileWithSyntax(const std::string& fileName, TList* dataSet, std::string& ts) {
    ts.clear();
    TList* meta = TList_New();
    if (!meta) return false;
    ReaderState st;
    bool ok = ReadDicomFile(st, fileName, meta, dataSet);
    const DataElement* t = FindTag(meta, 0x0002, 0x0010);
    if (t) ts = uidOf(t->Value, HasValue(t) ? t->Length : 0);
    ClearTags(meta);
    TList_Free(meta);
    return ok && t;
}

bool ReadFileWithSyntax(const std::string& fileName, TList* dataSet, char* ts67) {
    std::string ts;
    bool ok = ReadFileWithSyntax(fileName, dataSet, ts);
    if (ts67) {
        size_t n = ts.size() < 66 ? ts.size() : 66;
        std::memcpy(ts67, ts.data(), n);
        ts67[n] = 0;
    }
    return ok;
}

bool ReadRawBuffer(const uint8_t* data, uint64_t size, TList* list, const std::string& ts) {
    BufferSource src(data, size);
    return readRaw(src, list, ts);
}

bool ReadRawDataSet(const std::string& fileName, TList* list, const std::string& ts) {
    FileSource src(fileName);
    return src.ok() && readRaw(src, list, ts);
}

void BuildMetaHeader(TList* list, const std::string& sopClassUid,
                     const std::string& sopInstanceUid, const std::string& transferSyntax,
                     bool /*explicitVR*/) {
    if (!list) return;
    TList_Clear(list);
    static const uint8_t version[2] = {0x00, 0x01};
    DataElement* len = AddUInt32Tag(list, 0x0002, 0x0000, "UL", 0);
    AddTag(list, 0x0002, 0x0001, 2, version, "OB");
    AddTextTag(list, 0x0002, 0x0002, "UI", sopClassUid);
    AddTextTag(list, 0x0002, 0x0003, "UI", sopInstanceUid);
    AddTextTag(list, 0x0002, 0x0010, "UI", transferSyntax);
    AddTextTag(list, 0x0002, 0x0012, "UI", platform::ImplementationClassUID());
    // A short string is padded with a blank; a zero byte here makes the file non-conforming.
    AddTextTag(list, 0x0002, 0x0013, "SH", platform::kImplementationVersionName);
    if (len && len->Value) {
        uint32_t n = uint32_t(TagListSize(list, true) - 12);
        for (int i = 0; i < 4; ++i) len->Value[i] = uint8_t(n >> (8 * i));
    }
}

namespace {

// A file written under a temporary name in the target's folder, with the mode of the file it
// replaces, and renamed over the target only when complete; removed when not completed.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& target) : target_(target) {
        if (target.empty()) return;
        std::string tmpl = target + ".tmpXXXXXX";
        path_.assign(tmpl.begin(), tmpl.end());
        path_.push_back('\0');
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) {
            path_.clear();  // nothing was made that would need removing
            return;
        }
        struct stat old{};
        // A DICOM file holds a patient's data: its owner's alone, even when it was open before.
        mode_t mode = 0600;
        if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 0700;
        ::fchmod(fd_, mode);
    }
    ~ReplacingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty() && !renamed_) ::unlink(path_.data());
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool ok() const { return fd_ >= 0 && !failed_; }
    bool write(const void* data, uint64_t size) {
        const char* p = static_cast<const char*>(data);
        while (ok() && size > 0) {
            ssize_t w = ::write(fd_, p, size > (1u << 30) ? (1u << 30) : size_t(size));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failed_ = true;
                break;
            }
            p += w;
            size -= uint64_t(w);
        }
        return ok();
    }
    // Closes the file and puts it in the target's place; false when anything failed.
    bool commit() {
        if (!ok()) return false;
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return false;
        renamed_ = ::rename(path_.data(), target_.c_str()) == 0;
        return renamed_;
    }

private:
    std::string target_;
    std::vector<char> path_;
    int fd_ = -1;
    bool failed_ = false;
    bool renamed_ = false;
};

// Element lists written to a file through the thread's block: headers and short values are
// gathered in the block, long values go to the file straight from the element, so a data set is
// never put together in memory as a whole.
class ElementWriter {
public:
    explicit ElementWriter(ReplacingFile& file) : file_(file), block_(lease_.get()) {}
    bool ok() const { return block_ && file_.ok(); }

    void put(const void* p, uint64_t n) {
        if (n >= kBlockSize / 2) {
            flush();
            file_.write(p, n);
            return;
        }
        if (n > kBlockSize - used_) flush();
        std::memcpy(block_ + used_, p, size_t(n));
        used_ += size_t(n);
    }
    void zeros(uint64_t n) {
        while (n > 0) {
            if (used_ == kBlockSize) flush();
            size_t k = kBlockSize - used_ < n ? kBlockSize - used_ : size_t(n);
            std::memset(block_ + used_, 0, k);
            used_ += k;
            n -= k;
        }
    }
    void list(const TList* l, bool explicitVR, bool bigEndian) {
        int n = TList_Count(l);
        for (int i = 0; i < n && ok(); ++i) {
            auto* e = static_cast<const DataElement*>(TList_Get(l, i));
            if (!e) continue;
            uint8_t header[12];
            put(header, EncodeFileTagHeader(e, explicitVR, bigEndian, header));
            if (!HasValue(e)) continue;
            if (e->Value)
                put(e->Value, e->Length);
            else
                zeros(e->Length);
        }
    }
    bool flush() {
        if (used_ > 0 && block_) file_.write(block_, used_);
        used_ = 0;
        return ok();
    }

private:
    ReplacingFile& file_;
    Block lease_;
    uint8_t* block_;
    size_t used_ = 0;
};

}  // namespace

bool WriteFileReplacing(const std::string& fileName, const void* data, uint64_t size) {
    ReplacingFile f(fileName);
    return f.write(data, size) && f.commit();
}

bool WriteDicomFile(const std::string& fileName, const TList* meta, const TList* dataSet,
                    bool explicitVR) {
    bool bigEndian = false;
    if (meta) {
        const DataElement* ts = FindTag(meta, 0x0002, 0x0010);
        if (ts && uidOf(ts->Value, HasValue(ts) ? ts->Length : 0) == kExplicitVRBigEndian)
            bigEndian = true;
    }
    ReplacingFile f(fileName);
    {
        ElementWriter w(f);
        if (!w.ok()) return false;
        if (meta) {
            uint8_t prefix[kDataStart] = {};
            std::memcpy(prefix + kPrefixOffset, "DICM", 4);
            w.put(prefix, kDataStart);
            w.list(meta, true, false);
        }
        w.list(dataSet, explicitVR, bigEndian);
        if (!w.flush()) return false;
    }
    return f.commit();
}

bool AppendMetaHeaderFile(const std::string& fileName, const std::string& ts) {
    TList* ds = TList_New();
    TList* meta = TList_New();
    bool ok = false;
    if (ds && meta && ReadRawDataSet(fileName, ds, ts)) {
        bool explicitVR = ts != kImplicitVRLittleEndian;
        BuildMetaHeader(meta, TagText(ds, 0x0008, 0x0016), TagText(ds, 0x0008, 0x0018), ts,
                        explicitVR);
        ok = WriteDicomFile(fileName, meta, ds, explicitVR);
    }
    ClearTags(ds);
    ClearTags(meta);
    TList_Free(ds);
    TList_Free(meta);
    return ok;
}

}  // namespace varkon::zondra
