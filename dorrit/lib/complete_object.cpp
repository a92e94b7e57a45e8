#include "dorrit/lib/complete_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace varkon::dorrit {

namespace {

constexpr uint32_t kUndefined = 0xFFFFFFFFu;
constexpr int kMaxDepth = 64;
// A deflated data set larger than this when inflated is not walked (and not taken as whole).
constexpr size_t kMaxInflated = size_t(1) << 30;

// Random access to the file's bytes; Read fails for bytes the file does not have.
class Bytes {
public:
    virtual ~Bytes() = default;
    virtual uint64_t Size() const = 0;
    virtual bool Read(uint64_t pos, void* out, size_t n) = 0;
};

class MemoryBytes final : public Bytes {
public:
    explicit MemoryBytes(std::string_view b) : b_(b) {}
    uint64_t Size() const override { return b_.size(); }
    bool Read(uint64_t pos, void* out, size_t n) override {
        if (pos > b_.size() || n > b_.size() - pos) return false;
        std::memcpy(out, b_.data() + pos, n);
        return true;
    }

private:
    std::string_view b_;
};

// Reads through one block, so walking a header costs a read or two; skipped values are never
// read at all.
class FileBytes final : public Bytes {
public:
    FileBytes(int fd, uint64_t size) : fd_(fd), size_(size), block_(64 * 1024) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t pos, void* out, size_t n) override {
        if (pos > size_ || n > size_ - pos) return false;
        if (pos < start_ || pos + n > start_ + have_) {
            ssize_t got;
            do got = ::pread(fd_, block_.data(), block_.size(), off_t(pos));
            while (got < 0 && errno == EINTR);
            if (got < 0) return false;
            start_ = pos;
            have_ = size_t(got);
            if (n > have_) return false;  // the file shrank under us
        }
        std::memcpy(out, block_.data() + (pos - start_), n);
        return true;
    }

private:
    int fd_;
    uint64_t size_;
    std::vector<char> block_;
    uint64_t start_ = 0;
    size_t have_ = 0;
};

struct Syntax {
    bool explicitVR = true;
    bool bigEndian = false;
};

bool LongForm(char a, char b) {
    static constexpr const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV",
                                            "UC", "UN", "UR", "UT", "UV"};
    for (const char* v : kLong)
        if (v[0] == a && v[1] == b) return true;
    return false;
}

enum class Walk { Ok, Cut };

class Walker {
public:
    explicit Walker(Bytes& in) : in_(in) {}

    uint64_t pos = 0;
    bool sawRows = false, sawPixels = false;

    // Elements up to the end of the bytes (top level) or up to the item's delimiter.
    Walk DataSet(Syntax s, bool nested, int depth) {
        if (depth > kMaxDepth) return Walk::Cut;
        for (;;) {
            if (!nested && pos == in_.Size()) return Walk::Ok;
            uint16_t group, element;
            if (!Tag(s, group, element)) return Walk::Cut;
            if (group == 0xFFFE) {
                uint32_t len;
                if (!U32(s, len)) return Walk::Cut;
                // Only an item's delimiter may stand here; anything else is no data set.
                return nested && element == 0xE00D ? Walk::Ok : Walk::Cut;
            }
            uint32_t len;
            char vr[2] = {0, 0};
            if (s.explicitVR) {
                if (!in_.Read(pos, vr, 2)) return Walk::Cut;
                pos += 2;
                if (LongForm(vr[0], vr[1])) {
                    pos += 2;
                    if (!U32(s, len)) return Walk::Cut;
                } else {
                    uint16_t shortLen;
                    if (!U16(s, shortLen)) return Walk::Cut;
                    len = shortLen;
                }
            } else if (!U32(s, len)) {
                return Walk::Cut;
            }
            if (!nested) {
                if (group == 0x0028 && element == 0x0010) sawRows = true;
                if (group == 0x7FE0 && (element == 0x0010 || element == 0x0008 || element == 0x0009))
                    sawPixels = true;
            }
            if (len == kUndefined) {
                // A sequence, encapsulated pixel data, or an unknown element whose content is
                // implicit little endian.
                Syntax inner = s;
                if (s.explicitVR && vr[0] == 'U' && vr[1] == 'N') inner = Syntax{false, false};
                if (Items(inner, depth + 1) != Walk::Ok) return Walk::Cut;
                continue;
            }
            if (!Skip(len)) return Walk::Cut;
        }
    }

    // Items up to the sequence's delimiter.
    Walk Items(Syntax s, int depth) {
        if (depth > kMaxDepth) return Walk::Cut;
        for (;;) {
            uint16_t group, element;
            uint32_t len;
            if (!Tag(s, group, element) || !U32(s, len)) return Walk::Cut;
            if (group != 0xFFFE) return Walk::Cut;
            if (element == 0xE0DD) return Walk::Ok;
            if (element != 0xE000) return Walk::Cut;
            if (len == kUndefined) {
                if (DataSet(s, true, depth + 1) != Walk::Ok) return Walk::Cut;
            } else if (!Skip(len)) {
                return Walk::Cut;
            }
        }
    }

    bool Skip(uint64_t n) {
        if (n > in_.Size() - pos) return false;
        pos += n;
        return true;
    }
    bool U16(Syntax s, uint16_t& v) {
        unsigned char b[2];
        if (!in_.Read(pos, b, 2)) return false;
        pos += 2;
        v = s.bigEndian ? uint16_t(b[0] << 8 | b[1]) : uint16_t(b[1] << 8 | b[0]);
        return true;
    }
    bool U32(Syntax s, uint32_t& v) {
        unsigned char b[4];
        if (!in_.Read(pos, b, 4)) return false;
        pos += 4;
        v = s.bigEndian ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                        : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
        return true;
    }
    bool Tag(Syntax s, uint16_t& group, uint16_t& element) { return U16(s, group) && U16(s, element); }
    bool Peek(void* out, size_t n) { return in_.Read(pos, out, n); }
    Bytes& In() { return in_; }

private:
    Bytes& in_;
};

ObjectState Finish(Walker& w, Walk r) {
    if (r != Walk::Ok) return ObjectState::Cut;
    // Rows without pixel data: the file ends where the pixel data should begin.
    if (w.sawRows && !w.sawPixels) return ObjectState::NoPixelData;
    return ObjectState::Complete;
}

ObjectState Check(Bytes& in) {
    char magic[4];
    if (!in.Read(128, magic, 4) || std::memcmp(magic, "DICM", 4) != 0) return ObjectState::Unreadable;
    Walker w(in);
    w.pos = 132;
    const Syntax meta{true, false};
    std::string syntax;
    bool haveSyntax = false;
    // The meta group: explicit little endian, group 0002 only.
    for (;;) {
        unsigned char t[2];
        if (!w.Peek(t, 2)) return ObjectState::Cut;  // a file that ends with its meta group
        if ((t[0] | t[1] << 8) != 0x0002) break;
        uint16_t group, element, shortLen;
        char vr[2];
        uint32_t len;
        if (!w.Tag(meta, group, element) || !w.Peek(vr, 2)) return ObjectState::Cut;
        w.pos += 2;
        if (LongForm(vr[0], vr[1])) {
            w.pos += 2;
            if (!w.U32(meta, len)) return ObjectState::Cut;
        } else {
            if (!w.U16(meta, shortLen)) return ObjectState::Cut;
            len = shortLen;
        }
        if (len == kUndefined) return ObjectState::Cut;
        if (element == 0x0010 && len <= 64) {
            syntax.resize(len);
            if (!w.Peek(syntax.data(), len)) return ObjectState::Cut;
            while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
            haveSyntax = true;
        }
        if (!w.Skip(len)) return ObjectState::Cut;
    }

    Syntax s;
    if (syntax == "1.2.840.10008.1.2") {
        s = Syntax{false, false};
    } else if (syntax == "1.2.840.10008.1.2.2") {
        s = Syntax{true, true};
    } else if (syntax == "1.2.840.10008.1.2.1.99") {
        // Deflated: the rest is one raw deflate stream, which must end (some writers add a
        // padding byte or a checksum behind it); its content is walked like any explicit
        // little endian data set.
        const uint64_t rest = in.Size() - w.pos;
        std::string packed(size_t(rest), '\0');
        if (!in.Read(w.pos, packed.data(), packed.size())) return ObjectState::Cut;
        z_stream zs{};
        if (inflateInit2(&zs, -15) != Z_OK) return ObjectState::Unreadable;
        std::string out;
        zs.next_in = reinterpret_cast<Bytef*>(packed.data());
        zs.avail_in = uInt(packed.size());
        int rc = Z_OK;
        while (rc == Z_OK) {
            if (out.size() >= kMaxInflated) break;
            const size_t had = out.size();
            out.resize(had + 256 * 1024);
            zs.next_out = reinterpret_cast<Bytef*>(out.data() + had);
            zs.avail_out = uInt(out.size() - had);
            rc = inflate(&zs, Z_NO_FLUSH);
            out.erase(out.size() - zs.avail_out);  // what inflate left unwritten
            if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // the stream stops early
        }
        inflateEnd(&zs);
        if (rc != Z_STREAM_END) return ObjectState::Cut;
        MemoryBytes inflated(out);
        Walker d(inflated);
        return d.pos == inflated.Size() ? ObjectState::Cut : Finish(d, d.DataSet(Syntax{}, false, 0));
    } else if (!haveSyntax) {
        // No transfer syntax named: explicit when a VR follows the first tag.
        char vr[2];
        s.explicitVR = in.Read(w.pos + 4, vr, 2) && vr[0] >= 'A' && vr[0] <= 'Z' && vr[1] >= 'A' && vr[1] <= 'Z';
    }
    if (w.pos == in.Size()) return ObjectState::Cut;  // a meta group without a data set
    const Walk r = w.DataSet(s, false, 0);
    return Finish(w, r);
}

}  // namespace

ObjectState CheckObjectBytes(std::string_view bytes) {
    MemoryBytes in(bytes);
    return Check(in);
}

ObjectState CheckObjectSource(const core::ObjectSource& source) {
    if (!source.isOpen()) return ObjectState::Unreadable;
    if (source.whole()) return CheckObjectBytes(source.bytes());
    FileBytes in(source.fd(), source.size());
    return Check(in);
}

ObjectState CheckReceivedObject(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ObjectState::Unreadable;
    struct stat st {};
    ObjectState state = ObjectState::Unreadable;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        FileBytes in(fd, uint64_t(st.st_size));
        state = Check(in);
    }
    ::close(fd);
    return state;
}

}  // namespace varkon::dorrit
