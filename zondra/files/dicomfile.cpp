#include "zondra/files/dicomfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The bytes of a file, loaded as far as a reader needs them: the header reader stops before the
// pixel data and so never reads it.
class PartialFile {
public:
    explicit PartialFile(const std::string& name) {
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return;
        struct stat sb{};
        if (::fstat(fd_, &sb) != 0 || !S_ISREG(sb.st_mode)) return;
        size_ = uint64_t(sb.st_size);
        ok_ = true;
    }
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    uint64_t size() const { return size_; }
    const uint8_t* data() const { return bytes_.data(); }
    uint64_t loaded() const { return bytes_.size(); }
    // Loads at least up to upTo (or the end of the file); false when reading failed. A file that
    // is shorter now than it was when opened ends where reading ended.
    bool ensure(uint64_t upTo) {
        if (upTo > size_) upTo = size_;
        if (bytes_.size() >= upTo) return true;
        uint64_t want = bytes_.size() * 2 > upTo ? bytes_.size() * 2 : upTo;
        if (want < 65536) want = 65536;
        if (want > size_) want = size_;
        size_t have = bytes_.size();
        try {
            bytes_.resize(size_t(want));
        } catch (...) {
            bytes_.resize(have);
            return false;
        }
        while (have < bytes_.size()) {
            ssize_t r = ::pread(fd_, bytes_.data() + have, bytes_.size() - have, off_t(have));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            have += size_t(r);
        }
        if (have < bytes_.size()) {
            bytes_.resize(have);
            size_ = have;
        }
        return true;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    bool ok_ = false;
    std::vector<uint8_t> bytes_;
};

// Bytes that are all in memory already.
struct WholeBuffer {
    const uint8_t* bytes;
    uint64_t n;
    uint64_t size() const { return n; }
    const uint8_t* data() const { return bytes; }
    uint64_t loaded() const { return n; }
    bool ensure(uint64_t) { return true; }
};

// The header reader on either source: every element before the first of group 7FE0.
template <class Source>
bool readHeader(ReaderState& st, Source& src, TList* list) {
    if (!list || !src.ensure(kDataStart) || !src.data() || !hasPrefix(src.data(), src.loaded()))
        return false;
    st = ReaderState{};
    uint64_t metaEnd = src.size();
    uint64_t pos = kDataStart;
    while (pos < src.size()) {
        // An element header takes at most 12 bytes.
        if (!src.ensure(pos + 12)) return false;
        MemReader in(src.data(), src.loaded());
        in.pos = pos;
        uint16_t g = 0, e = 0;
        uint32_t len = 0;
        char vr[2] = {0, 0};
        if (!ReadTagHeader(st, in, g, e, len, vr)) break;  // a cut header at the end: done
        if (g == 0x7FE0) break;
        if (in.pos + uint64_t(len) >= metaEnd) st.InMetaGroup = 0;
        uint64_t valueAt = in.pos;
        if (len != 0 && len != kUndefinedLength) {
            // A value that runs past the end of the file makes the header unreadable: taking
            // it would hand out bytes the file does not hold. Checked before loading anything.
            if (uint64_t(len) > src.size() - valueAt + 1) return false;
            if (!src.ensure(valueAt + len)) return false;
        }
        MemReader vin(src.data(), src.loaded());
        vin.pos = valueAt;
        uint8_t* value = nullptr;
        if (readValue(vin, len, value) != ValueRead::Ok) return false;
        pos = vin.pos;
        if (g == 0x0002 && e == 0x0010) applySyntax(st, value, len);
        if (g == 0x0002 && e == 0x0000 && value && len >= 4) metaEnd = le32(value) + pos;
        if (!appendOwned(list, g, e, len, value, vr)) return false;
    }
    return true;
}

}  // namespace

bool ReadHeaderBuffer(ReaderState& st, const uint8_t* data, uint64_t size, TList* list) {
    WholeBuffer src{data, size};
    return readHeader(st, src, list);
}

bool ReadHeaderFile(ReaderState& st, const std::string& fileName, TList* list) {
    PartialFile f(fileName);
    if (!f.ok()) return false;
    return readHeader(st, f, list);
}

bool ReadDicomBuffer(ReaderState& st, const uint8_t* data, uint64_t size, TList* meta,
                     TList* dataSet) {
    if (!meta || !dataSet || !data || !hasPrefix(data, size)) return false;
    st = ReaderState{};
    uint64_t metaEnd = size;
    MemReader in(data, size);
    in.pos = kDataStart;
    while (in.pos < size) {
        uint16_t g = 0, e = 0;
        uint32_t len = 0;
        char vr[2] = {0, 0};
        if (!ReadTagHeader(st, in, g, e, len, vr)) return false;
        if (in.pos + uint64_t(len) >= metaEnd) st.InMetaGroup = 0;
        uint8_t* value = nullptr;
        if (readValue(in, len, value) != ValueRead::Ok) return false;
        if (g == 0x0002 && e == 0x0010) applySyntax(st, value, len);
        if (g == 0x0002) {
            if (const char* sv = standardMetaVR(e)) {
                vr[0] = sv[0];
                vr[1] = sv[1];
            }
            if (e == 0x0000 && value && len >= 4) metaEnd = le32(value) + in.pos;
            if (!appendOwned(meta, g, e, len, value, vr)) return false;
        } else {
            if (!appendOwned(dataSet, g, e, len, value, vr)) return false;
        }
    }
    if (st.ImplicitMeta) st.ExplicitVR = st.DataSetExplicitVR;  // a file of its meta group alone
    return true;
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
    std::string bytes;
    if (!LoadFile(fileName, bytes)) return false;
    return ReadDicomBuffer(st, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                           meta, dataSet);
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
    if (!list) return false;
    ReaderState st;
    st.ExplicitVR = ts != kImplicitVRLittleEndian;
    st.BigEndian = ts == kExplicitVRBigEndian;
    st.InMetaGroup = 0;
    MemReader in(data, size);
    while (in.pos < size) {
        uint16_t g = 0, e = 0;
        uint32_t len = 0;
        char vr[2] = {0, 0};
        if (!ReadTagHeader(st, in, g, e, len, vr)) return false;
        uint8_t* value = nullptr;
        if (readValue(in, len, value) != ValueRead::Ok) return false;
        if (!appendOwned(list, g, e, len, value, vr)) return false;
    }
    return true;
}

bool ReadRawDataSet(const std::string& fileName, TList* list, const std::string& ts) {
    std::string bytes;
    if (!LoadFile(fileName, bytes)) return false;
    return ReadRawBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), list, ts);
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

bool WriteFileReplacing(const std::string& fileName, const void* data, uint64_t size) {
    if (fileName.empty()) return false;
    std::string tmpl = fileName + ".tmpXXXXXX";
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    int fd = ::mkstemp(path.data());
    if (fd < 0) return false;
    bool ok = true;
    struct stat old{};
    mode_t mode = 0644;
    if (::stat(fileName.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
    ::fchmod(fd, mode);
    const char* p = static_cast<const char*>(data);
    uint64_t left = size;
    while (ok && left > 0) {
        ssize_t w = ::write(fd, p, left > (1u << 30) ? (1u << 30) : size_t(left));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= uint64_t(w);
    }
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(path.data(), fileName.c_str()) != 0) ok = false;
    if (!ok) ::unlink(path.data());
    return ok;
}

bool WriteDicomFile(const std::string& fileName, const TList* meta, const TList* dataSet,
                    bool explicitVR) {
    try {
        bool bigEndian = false;
        if (meta) {
            const DataElement* ts = FindTag(meta, 0x0002, 0x0010);
            if (ts && uidOf(ts->Value, HasValue(ts) ? ts->Length : 0) == kExplicitVRBigEndian)
                bigEndian = true;
        }
        std::vector<uint8_t> out;
        if (meta) {
            out.assign(kDataStart, 0);
            std::memcpy(out.data() + kPrefixOffset, "DICM", 4);
            std::vector<uint8_t> m = EncodeFileTags(meta, true, false);
            out.insert(out.end(), m.begin(), m.end());
        }
        std::vector<uint8_t> d = EncodeFileTags(dataSet, explicitVR, bigEndian);
        out.insert(out.end(), d.begin(), d.end());
        return WriteFileReplacing(fileName, out.data(), out.size());
    } catch (...) {
        return false;
    }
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
