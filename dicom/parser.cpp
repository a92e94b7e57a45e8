// The header file parser: fills a TdcmHdrObj from a DICOM file for display. It does not read
// the transfer syntax; byte order and VR style are guessed from the bytes themselves.
//
// Hostile input: every length is checked against the file size (64-bit positions), nesting is
// capped (deeper content is skipped, not recursed into), and items that stand outside a
// sequence are skipped. Nothing is read outside the window buffer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "dicom/dictionary.h"
#include "dicom/header_tree.h"
#include "dicom/value_text.h"

namespace varkon::dicom {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Copies up to n bytes at pos into dst; gives the number copied, or -1 on an I/O error.
    virtual int64_t ReadAt(uint64_t pos, uint8_t* dst, size_t n) = 0;
    std::string error;
    // The whole content when it is held in memory (read in place, not copied).
    virtual const uint8_t* Direct() const { return nullptr; }
};

namespace {

// The file is read through a window of this size. Tests and the fuzz build set a tiny window
// so that every read crosses window borders.
#ifdef VARKON_DICOM_WINDOW_SIZE
constexpr size_t kWindowSize = VARKON_DICOM_WINDOW_SIZE;
#else
constexpr size_t kWindowSize = 65536;
#endif
// Sequences and items nest at most this deep in the tree; a defined-length item or sequence
// starts a nested level, and at most this many levels run inside each other.
constexpr int kMaxTreeDepth = 64;
constexpr int kMaxLevels = 64;

class FileSource : public ByteSource {
public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const override { return size_; }
    int64_t ReadAt(uint64_t pos, uint8_t* dst, size_t n) override {
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, dst + done, n - done, off_t(pos + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                error = std::strerror(errno);
                return -1;
            }
            if (r == 0) break;
            done += size_t(r);
        }
        return int64_t(done);
    }

private:
    int fd_;
    uint64_t size_;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    uint64_t Size() const override { return bytes_.size(); }
    const uint8_t* Direct() const override { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
    int64_t ReadAt(uint64_t pos, uint8_t* dst, size_t n) override {
        if (pos >= bytes_.size()) return 0;
        n = std::min<uint64_t>(n, bytes_.size() - pos);
        std::memcpy(dst, bytes_.data() + pos, n);
        return int64_t(n);
    }

private:
    std::string_view bytes_;
};

// VRs with a 32-bit length after two reserved bytes. Besides OB, OW, SQ, UN and UT this takes
// the other VRs of that form (OF is in the dictionary itself; OD, OL, OV, SV, UC, UR and UV are
// in today's files): unknown to the detector, their reserved bytes would be taken as the
// length and end the parse there.
constexpr unsigned vrCode(char a, char b) { return unsigned(static_cast<unsigned char>(a)) << 8 | static_cast<unsigned char>(b); }

bool isLongVR(char a, char b) {
    switch (vrCode(a, b)) {
        case vrCode('O', 'B'): case vrCode('O', 'W'): case vrCode('S', 'Q'): case vrCode('U', 'N'):
        case vrCode('U', 'T'): case vrCode('O', 'F'): case vrCode('O', 'D'): case vrCode('O', 'L'):
        case vrCode('O', 'V'): case vrCode('S', 'V'): case vrCode('U', 'C'): case vrCode('U', 'R'):
        case vrCode('U', 'V'):
            return true;
        default:
            return false;
    }
}


// Whether a VR text is the two letters given.
bool isVR(const std::string& vr, char a, char b) { return vr.size() == 2 && vr[0] == a && vr[1] == b; }

int depthOf(const TdcmHdrObj* o) {
    int d = 0;
    for (; o && o->Parent; o = o->Parent) ++d;
    return d;
}

// The parse fills its nodes through one of these. TreeNodes builds the header tree;
// ValueNodes keeps only what decides the parse (nesting, and which tags of a node were plain
// elements or sequences) and the values of some of the data set's own elements, so that reading
// a few values costs no tree. Both give the same values for the data set's own elements.
struct TreeNodes {
    using Node = TdcmHdrObj*;
    static bool isSequence(Node n) { return n->IsSequence; }
    static bool isRoot(Node n) { return !n->Parent; }
    static Node parent(Node n) { return n->Parent; }
    static int depth(Node n) { return depthOf(n); }
    static Node addItem(Node n) { return n->AddItem(); }
    // explicitLength -1: undefined length.
    static Node addSequence(Node n, uint32_t group, uint32_t element, int64_t explicitLength, const std::string& vr,
                            const std::string& name, const std::string& vm) {
        return n->AddSequence(int(group), int(element),
                              explicitLength < 0 ? std::string("Sequence with undefined length")
                                                 : "Sequence with explicit length " + std::to_string(explicitLength),
                              vr, name, vm);
    }
    static void addTag(Node n, uint32_t group, uint32_t element, const std::string& value, const std::string& vr,
                       const std::string& name, const std::string& vm) {
        n->AddTag(int(group), int(element), value, vr, name, vm);
    }
};

class ValueNodes {
public:
    using Node = int;  // index into nodes_; -1 for none

    ValueNodes(const std::vector<uint32_t>& only, HeaderValues& out) : only_(only), out_(out) {
        out_.values.assign(only.size(), std::string());
        out_.present.assign(only.size(), 0);
        nodes_.emplace_back();
        nodes_.back().plain.reserve(128);
    }
    Node root() const { return 0; }
    bool isSequence(Node n) const { return nodes_[size_t(n)].isSequence; }
    bool isRoot(Node n) const { return n == 0; }
    Node parent(Node n) const { return nodes_[size_t(n)].parent; }
    int depth(Node n) const { return nodes_[size_t(n)].depth; }
    Node addItem(Node n) {
        if (!nodes_[size_t(n)].isSequence) return -1;
        return add(n, false);
    }
    // As TdcmHdrObj::AddSequence: none when the tag is a plain element of n, the sequence made
    // before under that tag when there is one.
    Node addSequence(Node n, uint32_t group, uint32_t element, int64_t, const std::string&, const std::string&,
                     const std::string&) {
        const uint32_t tag = group << 16 | element;
        const Entry& e = nodes_[size_t(n)];
        if (std::find(e.plain.begin(), e.plain.end(), tag) != e.plain.end()) return -1;
        for (const auto& [t, seq] : e.seqs)
            if (t == tag) return seq;
        const Node seq = add(n, true);
        nodes_[size_t(n)].seqs.emplace_back(tag, seq);
        return seq;
    }
    // As TdcmHdrObj::AddTag: a tag that is a sequence of n stays one.
    void addTag(Node n, uint32_t group, uint32_t element, const std::string& value, const std::string&,
                const std::string&, const std::string&) {
        const uint32_t tag = group << 16 | element;
        Entry& e = nodes_[size_t(n)];
        for (const auto& s : e.seqs)
            if (s.first == tag) return;
        e.plain.push_back(tag);
        if (n != 0) return;
        const auto it = std::lower_bound(only_.begin(), only_.end(), tag);
        if (it == only_.end() || *it != tag) return;
        const size_t i = size_t(it - only_.begin());
        out_.values[i] = value;
        out_.present[i] = 1;
    }

private:
    struct Entry {
        int parent = -1;
        int depth = 0;
        bool isSequence = false;
        std::vector<uint32_t> plain;                    // tags added as plain elements
        std::vector<std::pair<uint32_t, int>> seqs;     // tags added as sequences, with their node
    };
    Node add(Node parent, bool sequence) {
        Entry e;
        e.parent = parent;
        e.depth = nodes_[size_t(parent)].depth + 1;
        e.isSequence = sequence;
        nodes_.push_back(std::move(e));
        return Node(nodes_.size() - 1);
    }
    const std::vector<uint32_t>& only_;
    HeaderValues& out_;
    std::vector<Entry> nodes_;
};

}  // namespace

bool IsLongLengthVR(char a, char b) { return isLongVR(a, b); }

bool IsShortLengthVR(char a, char b) {
    switch (vrCode(a, b)) {
        case vrCode('A', 'E'): case vrCode('A', 'S'): case vrCode('A', 'T'): case vrCode('C', 'S'):
        case vrCode('D', 'A'): case vrCode('D', 'S'): case vrCode('D', 'T'): case vrCode('F', 'D'):
        case vrCode('F', 'L'): case vrCode('I', 'S'): case vrCode('L', 'O'): case vrCode('L', 'T'):
        case vrCode('P', 'N'): case vrCode('S', 'H'): case vrCode('S', 'L'): case vrCode('S', 'S'):
        case vrCode('S', 'T'): case vrCode('T', 'M'): case vrCode('U', 'I'): case vrCode('U', 'L'):
        case vrCode('U', 'S'):
            return true;
        default:
            return false;
    }
}

template <class Nodes>
class HeaderParser {
public:
    using Node = typename Nodes::Node;
    // names: look up each element's name and multiplicity (for showing the header); without,
    // the elements carry their VR and value only.
    // only: the tags (group << 16 | element, sorted) of the data set's own elements whose values
    // are read; null: all.
    HeaderParser(Nodes& nodes, ByteSource& src, bool names = true, const std::vector<uint32_t>* only = nullptr)
        : nodes_(nodes), src_(src), fileSize_(src.Size()), direct_(src.Direct()), names_(names), only_(only) {}

    bool failed() const { return failed_; }

    void run(Node root) {
        if (fileSize_ < 1) return;
        uint64_t start = 0;
        uint8_t magic[4];
        if (fileSize_ >= 132 && readAt(128, magic, 4) && std::memcmp(magic, "DICM", 4) == 0) {
            start = 132;
        } else if (failed_) {
            return;
        } else if (fileSize_ >= 4 && readAt(0, magic, 4) && std::memcmp(magic, "DICM", 4) == 0) {
            start = 4;
        } else {
            if (failed_ || fileSize_ < 2 || !readAt(0, magic, 2)) return;
            unsigned w = magic[0] | unsigned(magic[1]) << 8;
            if (w > 8) w = ((w & 0xFF) << 8) | (w >> 8);
            if (!(w <= 4 || w == 8)) return;
            start = 0;
        }
        littleEndian_ = true;
        explicitVR_ = false;
        probeVR_ = true;
        seekTo(start);
        parseElements(fileSize_, root, 0);
    }

private:
    // ---- window reader

    bool readAt(uint64_t pos, uint8_t* dst, size_t n) {
        int64_t r = src_.ReadAt(pos, dst, n);
        if (r < 0) {
            failed_ = true;
            return false;
        }
        return size_t(r) == n;
    }

    void loadWindow(uint64_t p) {
        winStart_ = p;
        winPos_ = 0;
        winSize_ = 0;
        if (p >= fileSize_) return;
        size_t n = size_t(std::min<uint64_t>(fileSize_ - p, kWindowSize));
        if (direct_) {
            // Bytes in memory are read where they are, through the same window borders.
            win_ = direct_ + p;
            winSize_ = n;
            return;
        }
        if (!window_) {
            // Not zeroed: only what a read filled is looked at.
            windowSize_ = size_t(std::min<uint64_t>(fileSize_, kWindowSize));
            window_.reset(new uint8_t[windowSize_]);
        }
        win_ = window_.get();
        int64_t r = src_.ReadAt(p, window_.get(), std::min(n, windowSize_));
        if (r < 0) {
            failed_ = true;
            return;
        }
        winSize_ = size_t(r);
    }

    uint64_t pos() const { return winStart_ + winPos_; }

    void seekTo(uint64_t p) {
        if (p >= winStart_ && p < winStart_ + winSize_) winPos_ = size_t(p - winStart_);
        else loadWindow(p);
    }

    // Copies n bytes from the current position; gives how many could be copied.
    size_t readBytes(uint8_t* dst, size_t n) {
        size_t done = 0;
        while (done < n && !failed_) {
            if (winPos_ >= winSize_) {
                loadWindow(winStart_ + winSize_);
                if (winSize_ == 0) break;
            }
            size_t k = std::min(n - done, winSize_ - winPos_);
            std::memcpy(dst + done, win_ + winPos_, k);
            winPos_ += k;
            done += k;
        }
        return done;
    }

    // The next n bytes where they lie in the window, or copied into `tmp` across its border.
    const uint8_t* take(uint8_t* tmp, size_t n) {
        if (winPos_ + n <= winSize_) {
            const uint8_t* p = win_ + winPos_;
            winPos_ += n;
            return p;
        }
        return readBytes(tmp, n) == n ? tmp : nullptr;
    }

    bool read16(uint32_t& v) {
        if (fileSize_ < 2 || pos() > fileSize_ - 2) return false;
        uint8_t tmp[2];
        const uint8_t* b = take(tmp, 2);
        if (!b) return false;
        v = littleEndian_ ? (b[0] | uint32_t(b[1]) << 8) : (uint32_t(b[0]) << 8 | b[1]);
        return true;
    }

    bool read32(uint32_t& v) {
        if (fileSize_ < 4 || pos() > fileSize_ - 4) return false;
        uint8_t tmp[4];
        const uint8_t* b = take(tmp, 4);
        if (!b) return false;
        v = littleEndian_ ? (b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24)
                          : (b[3] | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24);
        return true;
    }

    static uint32_t swap16(uint32_t v) { return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

    // ---- elements

    bool canDescend(int level, Node target) const {
        return level + 1 < kMaxLevels && nodes_.depth(target) + 1 < kMaxTreeDepth;
    }

    void parseElements(uint64_t end, Node target, int level) {
        // Open undefined-length content being passed over (beyond the depth cap, items outside
        // a sequence, the items of an element that is no sequence): counted up to the matching
        // delimitation items.
        int skipped = 0;
        std::string name, vr, vm, fileVR, value;
        while (pos() < end && !failed_) {
            const uint64_t elementStart = pos();
            bool flipped = false;
            uint32_t group = 0, element = 0, v = 0, length = 0;
            for (;;) {
                if (!read16(group)) return;
                if (group == 0x0800 && !flipped) {
                    flipped = true;
                    littleEndian_ = !littleEndian_;
                    seekTo(elementStart);
                    if (!read16(group)) return;
                }
                if (!read16(element) || !read32(v)) return;
                length = v;
                fileVR.clear();
                if (explicitVR_ && v == 13) length = 10;
                if (explicitVR_ || probeVR_) {
                    const char p0 = char(v & 0xFF), p1 = char((v >> 8) & 0xFF), p2 = char((v >> 16) & 0xFF),
                               p3 = char(v >> 24);
                    bool matched = true;
                    if (isLongVR(p0, p1)) {
                        fileVR = {p0, p1};
                        if (!read32(length)) return;
                    } else if (isLongVR(p3, p2)) {
                        fileVR = {p3, p2};
                        if (!read32(length)) return;
                    } else if (IsShortLengthVR(p0, p1)) {
                        fileVR = {p0, p1};
                        length = v >> 16;
                        if (!littleEndian_) length = swap16(length);
                    } else if (IsShortLengthVR(p3, p2)) {
                        fileVR = {p3, p2};
                        length = v & 0xFFFF;
                        if (littleEndian_) length = swap16(length);
                    } else {
                        matched = false;
                    }
                    if (matched && probeVR_) explicitVR_ = true;
                }
                if (probeVR_ && length == 0x04000000) {
                    littleEndian_ = !littleEndian_;
                    probeVR_ = false;
                    seekTo(elementStart);
                    continue;
                }
                break;
            }
            const bool undefinedLength = length == 0xFFFFFFFF;
            if (undefinedLength) length = 0;
            probeVR_ = false;
            if (uint64_t(length) > fileSize_ || pos() > fileSize_ - length) return;

            const bool isItem = group == 0xFFFE && element == 0xE000;
            const bool isDelimiter = group == 0xFFFE && (element == 0xE00D || element == 0xE0DD);

            if (skipped > 0) {
                // Inside content beyond the depth cap: count openings and closings only.
                if (length > 0) {
                    seekTo(pos() + length);
                } else if (isDelimiter) {
                    --skipped;
                } else if (isItem) {
                    if (undefinedLength) ++skipped;
                } else if (undefinedLength) {
                    lookup(group, element, fileVR, name, vr, vm);
                    if (itemFollows()) ++skipped;
                    else if (isVR(vr, 'S', 'Q')) skipSequenceDelimiter();
                }
                continue;
            }

            if (length > 0) {
                const uint64_t valueEnd = pos() + length;
                if (isItem) {
                    // An item outside a sequence (such as a fragment of encapsulated pixel data)
                    // gets no object; its content is passed over.
                    const Node item = (nodes_.isSequence(target) && canDescend(level, target)) ? nodes_.addItem(target)
                                                                                                 : none();
                    if (valid(item)) parseElements(valueEnd, item, level + 1);
                    seekTo(valueEnd);
                    continue;
                }
                lookup(group, element, fileVR, name, vr, vm);
                if (isVR(vr, 'S', 'Q')) {
                    if (canDescend(level, target)) {
                        const Node seq = nodes_.addSequence(target, group, element, int64_t(length), vr, name, vm);
                        if (valid(seq)) parseElements(valueEnd, seq, level + 1);
                    }
                    seekTo(valueEnd);
                    continue;
                }
                if (!wanted(group, element, target)) {
                    // Not asked for: the element stays in the tree (so the tree has the same
                    // shape), its value is not read.
                    value.clear();
                    seekTo(valueEnd);
                } else if (group == 0x7FE0 && element == 0x0010) {
                    value = "Pixel data not displayed";
                    seekTo(valueEnd);
                } else if (IsNumberVR(vr) && (length == 2 || length == 4)) {
                    uint8_t number[4];
                    if (readBytes(number, length) != length) return;
                    value = ShownValueText(vr, std::string_view(reinterpret_cast<const char*>(number), length), length,
                                           littleEndian_);
                } else if (IsBinaryVR(vr)) {
                    // Bytes, not text: only the part that is shown is read.
                    char head[kShownBinaryBytes];
                    const size_t n = size_t(std::min<uint64_t>(length, sizeof head));
                    if (readBytes(reinterpret_cast<uint8_t*>(head), n) != n) return;
                    value = ShownValueText(vr, std::string_view(head, n), length);
                    seekTo(valueEnd);
                } else if (!readText(length, value)) {
                    return;
                } else if (isVR(vr, 'U', 'I')) {
                    value = ShownValueText(vr, value, value.size());
                }
                nodes_.addTag(target, group, element, value, vr, name, vm);
                continue;
            }

            // Length 0, or undefined length.
            if (isItem) {
                if (!undefinedLength) {
                    // An empty item: recorded, but it opens nothing, as no delimitation follows.
                    if (nodes_.isSequence(target) && canDescend(level, target)) nodes_.addItem(target);
                } else if (nodes_.isSequence(target) && canDescend(level, target)) {
                    target = nodes_.addItem(target);
                } else {
                    // Outside a sequence, or too deep: passed over up to its own delimitation,
                    // which must not end the data set or item around it.
                    ++skipped;
                }
                continue;
            }
            if (isDelimiter) {
                if (!nodes_.isRoot(target)) target = nodes_.parent(target);
                continue;
            }
            lookup(group, element, fileVR, name, vr, vm);
            if (isVR(vr, 'S', 'Q')) {
                // Only an item inside this level counts: after an empty sequence that ends an
                // item of defined length, the next item of the outer sequence follows.
                if (pos() < end && itemFollows()) {
                    const Node seq = canDescend(level, target)
                                         ? nodes_.addSequence(target, group, element, -1, vr, name, vm)
                                         : none();
                    // Too deep, or a plain element stands under this tag: the content is passed
                    // over with its delimitation items.
                    if (valid(seq)) target = seq;
                    else ++skipped;
                } else {
                    if (canDescend(level, target))
                        nodes_.addSequence(target, group, element, 0, vr, name, vm);
                    // An empty sequence of undefined length ends with its own delimitation tag;
                    // taken as the enclosing item's end it would move what follows out of it.
                    if (undefinedLength) skipSequenceDelimiter();
                }
                continue;
            }
            nodes_.addTag(target, group, element, std::string(), vr, name, vm);
            // Undefined length on an element that is no sequence (encapsulated pixel data, an
            // UN-coded sequence): its items and its closing delimitation tag are its own
            // content. Passed over, they cannot end the item that holds the element.
            if (undefinedLength && itemFollows()) ++skipped;
        }
    }

    // Whether the value of an element is read: every one, unless only some of the data set's
    // own elements were asked for.
    bool wanted(uint32_t group, uint32_t element, Node target) const {
        if (!only_) return true;
        return nodes_.isRoot(target) && std::binary_search(only_->begin(), only_->end(), group << 16 | element);
    }

    // Name, VR and VM of an element: the dictionary's, the VR read from the file winning.
    void lookup(uint32_t group, uint32_t element, const std::string& fileVR, std::string& name, std::string& vr,
                std::string& vm) {
        name.clear();
        if (!names_) {
            vm.clear();
            if (!fileVR.empty()) {
                vr = fileVR;
            } else {
                const TdcmDictEntry* e = FindDictionaryEntry(group, element);
                vr.assign(e ? e->VR : std::string_view("UN"));
            }
            return;
        }
        int n = 1;
        TdcmHdrObj::LookupTag(int(group), int(element), vr, n, name);
        if (!fileVR.empty()) vr = fileVR;
        vm = std::to_string(n);
    }

    // The value's bytes as text up to the first zero byte. Read piece by piece: what follows a
    // zero byte is passed over, not held, so a huge zero-filled value costs no memory.
    bool readText(uint32_t length, std::string& text) {
        text.clear();
        const uint64_t valueEnd = pos() + length;
        uint8_t chunk[4096];
        uint64_t left = length;
        while (left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, sizeof chunk));
            if (readBytes(chunk, n) != n) return false;
            left -= n;
            const void* zero = std::memchr(chunk, 0, n);
            text.append(reinterpret_cast<const char*>(chunk),
                        zero ? size_t(static_cast<const uint8_t*>(zero) - chunk) : n);
            if (zero) {
                seekTo(valueEnd);
                break;
            }
        }
        return true;
    }

    // Passes over a sequence delimitation tag (and its length) when one follows at once.
    void skipSequenceDelimiter() {
        const uint64_t mark = pos();
        uint32_t a = 0, b = 0, len = 0;
        if (read16(a) && read16(b) && a == 0xFFFE && b == 0xE0DD && read32(len)) return;
        seekTo(mark);
    }

    // Whether an item tag follows at the current position; the position is kept.
    bool itemFollows() {
        const uint64_t mark = pos();
        uint32_t a = 0, b = 0;
        const bool yes = read16(a) && read16(b) && a == 0xFFFE && b == 0xE000;
        seekTo(mark);
        return yes;
    }

    // A node the parse can fill (not the none that an add gives when it makes nothing).
    static Node none() {
        if constexpr (std::is_pointer_v<Node>) return nullptr;
        else return -1;
    }
    static bool valid(Node n) {
        if constexpr (std::is_pointer_v<Node>) return n != nullptr;
        else return n >= 0;
    }

    Nodes& nodes_;
    ByteSource& src_;
    const uint64_t fileSize_;
    const uint8_t* direct_ = nullptr;
    bool names_ = true;
    const std::vector<uint32_t>* only_ = nullptr;
    std::unique_ptr<uint8_t[]> window_;
    size_t windowSize_ = 0;
    const uint8_t* win_ = nullptr;
    uint64_t winStart_ = 0;
    size_t winSize_ = 0;
    size_t winPos_ = 0;
    bool littleEndian_ = true;
    bool explicitVR_ = false;
    bool probeVR_ = true;
    bool failed_ = false;
};

// Runs the parse; false when memory ran out (a value too large to hold): the elements read
// before stay, nothing is thrown to the caller.
template <class Parser, class Node>
static bool runParser(Parser& p, Node root) {
    try {
        p.run(root);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void TdcmHdrObj::parseSource(ByteSource& src) {
    TreeNodes nodes;
    HeaderParser<TreeNodes> p(nodes, src);
    runParser(p, this);
}

void TdcmHdrObj::LoadFromMemory(std::string_view Bytes) {
    Clear();
    MemorySource src(Bytes);
    parseSource(src);
}

void TdcmHdrObj::LoadValuesFromMemory(std::string_view Bytes, const std::vector<uint32_t>* Only) {
    Clear();
    MemorySource src(Bytes);
    TreeNodes nodes;
    HeaderParser<TreeNodes> p(nodes, src, false, Only);
    runParser(p, this);
}

bool TdcmHdrObj::LoadFromDescriptor(int Fd, uint64_t Size, std::string* Error, bool Names,
                                    const std::vector<uint32_t>* Only) {
    Clear();
    FileSource src(Fd, Size);
    TreeNodes nodes;
    HeaderParser<TreeNodes> p(nodes, src, Names, Only);
    if (!runParser(p, this)) {
        if (Error) *Error = "Not enough memory to read the file";
        return false;
    }
    if (p.failed()) {
        if (Error) *Error = "Cannot read the file: " + src.error;
        return false;
    }
    return true;
}

bool TdcmHdrObj::LoadFromFile(const std::string& Name, std::string* Error) {
    namespace fs = std::filesystem;
    // Only regular files: opening a named pipe or a device found on some medium would wait
    // for a writer for ever.
    auto isFile = [](const std::string& n) {
        std::error_code ec;
        return !n.empty() && fs::is_regular_file(n, ec);
    };
    std::string chosen;
    if (isFile(Name)) {
        chosen = Name;
    } else {
        std::string stem = fs::path(Name).replace_extension().string();
        if (stem != Name && isFile(stem)) chosen = stem;
    }
    FileName = chosen;
    if (chosen.empty()) return true;
    Clear();

    // O_NONBLOCK: should the name have become a pipe since the check, the open does not wait.
    const int fd = ::open(chosen.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (Error) *Error = "Cannot open file \"" + chosen + "\": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        if (Error)
            *Error = "Cannot read file \"" + chosen + "\": " + (statted ? "not a regular file" : std::strerror(errno));
        ::close(fd);
        return false;
    }
    FileSource src(fd, uint64_t(st.st_size));
    TreeNodes nodes;
    HeaderParser<TreeNodes> p(nodes, src);
    const bool complete = runParser(p, this);
    ::close(fd);
    if (!complete) {
        if (Error) *Error = "Not enough memory to read file \"" + chosen + "\"";
        return false;
    }
    if (p.failed()) {
        if (Error) *Error = "Cannot read file \"" + chosen + "\": " + src.error;
        return false;
    }
    return true;
}

}  // namespace varkon::dicom

namespace varkon::dicom {

bool ReadHeaderValues(std::string_view bytes, const std::vector<uint32_t>& only, HeaderValues& out) {
    MemorySource src(bytes);
    ValueNodes nodes(only, out);
    HeaderParser<ValueNodes> p(nodes, src, false, &only);
    return runParser(p, nodes.root());
}

bool ReadHeaderValues(int fd, uint64_t size, const std::vector<uint32_t>& only, HeaderValues& out,
                      std::string* error) {
    FileSource src(fd, size);
    ValueNodes nodes(only, out);
    HeaderParser<ValueNodes> p(nodes, src, false, &only);
    if (!runParser(p, nodes.root())) {
        if (error) *error = "Not enough memory to read the file";
        return false;
    }
    if (p.failed()) {
        if (error) *error = "Cannot read the file: " + src.error;
        return false;
    }
    return true;
}

}  // namespace varkon::dicom
