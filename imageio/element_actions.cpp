// What the header reader does with each element it meets: its display name and its action on
// the image description record and on the read itself.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "dicom/value_text.h"
#include "imageio/dicom_header.h"
#include "imageio/element_names.h"
#include "imageio/header_reader.h"
#include "platform/dicom_text.h"

namespace varkon::imageio {

namespace {

constexpr uint32_t key(uint16_t g, uint16_t e) { return (static_cast<uint32_t>(g) << 16) | e; }

bool isListedGroup(uint16_t g) {
    switch (g) {
        case 0x0001: case 0x0002: case 0x0008: case 0x0010: case 0x0018: case 0x0019: case 0x0020:
        case 0x0021: case 0x0028: case 0x0029: case 0x0041: case 0x0054: case 0x2010: case 0x2021:
        case 0x7001: case 0x7FE0: case 0xFFFE:
            return true;
        default:
            return false;
    }
}

// The name table as the header text needs it, worked out once: each name's length and whether
// the value offset follows it, and an open-addressed hash of the keys (a look-up per element of
// every header read with its text).
struct NameTable {
    static constexpr size_t kSlots = 1024;  // a power of two, well above the number of names
    std::vector<uint16_t> lengths;
    std::vector<uint8_t> withOffset;
    std::vector<int16_t> slots = std::vector<int16_t>(kSlots, -1);
    static size_t hash(uint32_t k) { return (k * 0x9E3779B1u) >> 22; }  // 10 bits
    NameTable() {
        static_assert(kSlots == size_t{1} << 10);
        for (size_t i = 0; i < kElementNameCount; ++i) {
            const size_t len = std::strlen(kElementNames[i].name);
            lengths.push_back(static_cast<uint16_t>(len));
            withOffset.push_back(len > 0 && kElementNames[i].name[len - 1] == '[');
            size_t h = hash(kElementNames[i].key);
            while (slots[h] >= 0) h = (h + 1) & (kSlots - 1);
            slots[h] = static_cast<int16_t>(i);
        }
    }
    // The index of key k, or -1.
    ptrdiff_t find(uint32_t k) const {
        for (size_t h = hash(k);; h = (h + 1) & (kSlots - 1)) {
            const int16_t i = slots[h];
            if (i < 0 || kElementNames[i].key == k) return i;
        }
    }
};

// Made on first use (safe from the start-up of other files' statics).
const NameTable& nameTable() {
    static const NameTable t;
    return t;
}

}  // namespace

namespace detail {

void SetElementName(Element& el, bool pixelDataSeen) {
    auto fixed = [&](const char* text, size_t len, bool withOffset) {
        el.NameText = text;
        el.NameLength = len;
        el.NameWithOffset = withOffset;
    };
    const uint16_t group = el.Group, element = el.Elem;
    const uint32_t k = key(group, element);
    if (k == key(0xFFFE, 0xE000)) {
        if (pixelDataSeen) return fixed("Image Fragment [", 16, true);
        return fixed("Sequence Item", 13, false);
    }
    const NameTable& table = nameTable();
    if (const ptrdiff_t i = table.find(k); i >= 0) {
        const auto u = static_cast<size_t>(i);
        return fixed(kElementNames[u].name, table.lengths[u], table.withOffset[u] != 0);
    }
    if (group == 0x4000) return fixed("Text", 4, false);
    if (!isListedGroup(group) && group != 0x0009 && group != 0x0089 && group != 0xDDFF && group != 0xFFFC) {
        if (element == 0x0000) return fixed("Group Length", 12, false);
        if (element == 0x4000) return fixed("Comments", 8, false);
    }
    return fixed("?", 1, false);
}

void AppendElementName(std::string& out, const Element& el) {
    if (!el.NameText) {
        out += el.Name;
        return;
    }
    out.append(el.NameText, el.NameLength);
    if (el.NameWithOffset) {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, el.ValueOffset);
        out.append(digits, r.ptr);
        out += ']';
    }
}

void AppendHeaderLine(HeaderTextBuilder& out, const Element& el, std::string_view value) {
    const size_t nameMax = el.NameText ? el.NameLength + (el.NameWithOffset ? 21 : 0) : el.Name.size();
    char* p = out.room(10 + nameMax + 1 + value.size() + 1);
    static constexpr char kHex[] = "0123456789ABCDEF";
    const uint16_t g = el.Group, e = el.Elem;
    const char tag[10] = {kHex[g >> 12], kHex[(g >> 8) & 15], kHex[(g >> 4) & 15], kHex[g & 15], ',',
                          kHex[e >> 12], kHex[(e >> 8) & 15], kHex[(e >> 4) & 15], kHex[e & 15], ','};
    std::memcpy(p, tag, sizeof tag);
    p += sizeof tag;
    if (el.NameText) {
        std::memcpy(p, el.NameText, el.NameLength);
        p += el.NameLength;
        if (el.NameWithOffset) {
            p = std::to_chars(p, p + 20, el.ValueOffset).ptr;
            *p++ = ']';
        }
    } else {
        std::memcpy(p, el.Name.data(), el.Name.size());
        p += el.Name.size();
    }
    *p++ = '=';
    std::memcpy(p, value.data(), value.size());
    p += value.size();
    *p++ = '\r';
    out.commit(p);
}

}  // namespace detail

std::string DicomElementName(uint16_t group, uint16_t element, int64_t valueOffset, bool pixelDataSeen) {
    detail::Element el;
    el.Group = group;
    el.Elem = element;
    el.ValueOffset = valueOffset;
    detail::SetElementName(el, pixelDataSeen);
    std::string s;
    detail::AppendElementName(s, el);
    return s;
}

namespace detail {

int32_t RoundHalfEven(double v) {
    if (!std::isfinite(v)) return 0;
    const double r = std::nearbyint(v);  // the default rounding mode rounds halves to even
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

std::string Hex4(uint16_t v) {
    static const char* hex = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = hex[(v >> (12 - 4 * i)) & 0xF];
    return s;
}

bool ParseDecimal(std::string_view s, double& out) {
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (*b == '+') {
        ++b;
        if (b == e || *b == '-' || *b == '+') return false;
    }
    // A header's decimals are short plain numbers ("0.9765625", "-1024"): digits with at most
    // one point, of at most 15 digits, are exact as an integer and a power of ten, and one
    // division rounds them as the full conversion does. Anything else takes the full conversion.
    {
        const char* p = b;
        const bool negative = p != e && *p == '-';
        if (negative) ++p;
        uint64_t digits = 0;  // wraps past 19 digits, which the fast road does not take
        const char* const whole = p;
        for (; p != e && static_cast<unsigned char>(*p - '0') < 10; ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
        const ptrdiff_t wholeDigits = p - whole;
        ptrdiff_t fraction = -1;  // none: no point
        if (p != e && *p == '.' && wholeDigits > 0) {
            const char* const after = ++p;
            for (; p != e && static_cast<unsigned char>(*p - '0') < 10; ++p) digits = digits * 10 + static_cast<unsigned>(*p - '0');
            fraction = p - after;
        }
        if (p == e && wholeDigits > 0 && fraction != 0 && wholeDigits + std::max<ptrdiff_t>(fraction, 0) <= 15) {
            static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            const double m = static_cast<double>(digits);
            const double v = fraction > 0 ? m / kPowers[fraction] : m;
            out = negative ? -v : v;
            return true;
        }
    }
    double v = 0;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return false;
    out = v;
    return true;
}

namespace {

float toSingle(double v) {
    constexpr double m = std::numeric_limits<float>::max();
    if (std::isnan(v)) return 0.0f;
    return static_cast<float>(std::clamp(v, -m, m));
}

bool isUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Strict signed 32-bit integer: optional sign, then digits only. With keptOnly, every character
// other than a sign or a digit is passed over first (as though the text held only those).
bool parseInt32(std::string_view s, int32_t& out, bool keptOnly = false) {
    bool signAllowed = true, digits = false, neg = false;
    int64_t v = 0;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (isDigit(c)) {
            v = v * 10 + (c - '0');
            if (v > 2147483648LL) return false;
            digits = true;
        } else if ((c == '+' || c == '-') && signAllowed) {
            neg = c == '-';
        } else if (!keptOnly || c == '+' || c == '-') {
            return false;
        } else {
            continue;
        }
        signAllowed = false;
    }
    if (!digits) return false;
    if (neg) v = -v;
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return false;
    out = static_cast<int32_t>(v);
    return true;
}

int32_t digitsToInt(const std::string& s) {
    int32_t v = 0;
    return parseInt32(s, v, true) ? v : 0;
}

std::string trimBlanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return s.substr(b, e - b);
}

bool valueInside(const ReadState& st, const Element& el) {
    return el.ValueOffset >= 0 && el.ValueOffset + el.Length <= st.fileSize();
}

bool readU16(ReadState& st, uint16_t& v) { return st.W.readU16(v, st.le()); }

// 32-bit when the value is 4 bytes long, else 16-bit.
bool readSized(ReadState& st, const Element& el, int64_t& v) {
    if (el.Length == 4) {
        uint32_t u = 0;
        if (!st.W.readU32(u, st.le())) return false;
        v = u;
        return true;
    }
    uint16_t u = 0;
    if (!readU16(st, u)) return false;
    v = u;
    return true;
}

// The value text is its length, for the header text and the tree alone.
void skipValue(ReadState& st, Element& el) {
    st.W.seek(el.ValueOffset + el.Length);
    if (st.ValueTextsWanted) el.ActionText = std::to_string(el.Length);
    el.Consumed = true;
}

void setNumber(Element& el, int64_t n) {
    el.Consumed = true;
    el.HasNumber = true;
    el.Number = n;
}

struct NumberPair {
    double first = 1.0;
    double second = 2.0;
    bool both = false;  // two numbers were read
};

// Two decimal numbers from a value: every byte other than + - . 0-9 E e counts as a blank; the
// first run of kept characters through its first digit and up to the next blank is the first
// number, the same on the rest gives the second. With keepText the value with those blanks put
// in is left in `raw` (the element's value text); without it the value is read where it lies
// in the window when it lies there, and `raw` is then left empty.
bool readNumberPair(ReadState& st, int64_t L, NumberPair& np, std::string& raw, bool keepText) {
    raw.clear();
    if (L == 0) return true;
    if (L < 1 || st.W.remaining() < L) return false;
    const int64_t end = st.W.pos() + L;
    const size_t n = static_cast<size_t>(std::min(L, kValueTextLimit));
    // A header holds a dozen such values, each read byte by byte: one look-up per byte.
    static constexpr std::array<bool, 256> kNumberByte = [] {
        std::array<bool, 256> t{};
        for (unsigned c = 0; c < 256; ++c)
            t[c] = c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 'E' || c == 'e';
        return t;
    }();
    auto kept = [](char c) { return kNumberByte[static_cast<unsigned char>(c)]; };
    std::string_view value;
    if (keepText || !st.W.peek(n, value)) {
        st.W.readText(raw, n);
        char* const text = raw.data();  // its size is not read again after each byte written
        for (size_t k = 0, size = raw.size(); k < size; ++k)
            if (!kept(text[k])) text[k] = ' ';
        value = raw;
    }
    st.W.seek(end);
    size_t i = 0;
    // The next run: where no blank stands inside it before its first digit (every number a file
    // spells as it should), it is the value's own bytes; else its kept characters put together.
    auto takeRun = [&](std::string& spill) -> std::string_view {
        while (i < value.size() && !kept(value[i])) ++i;
        const size_t b = i;
        bool digit = false;
        for (; i < value.size() && kept(value[i]); ++i)
            if (isDigit(static_cast<unsigned char>(value[i]))) digit = true;
        if (digit || i == value.size()) return value.substr(b, i - b);
        spill.assign(value, b, i - b);
        for (; i < value.size(); ++i) {
            const char c = value[i];
            if (digit && !kept(c)) break;
            if (kept(c)) spill += c;
            if (isDigit(static_cast<unsigned char>(c))) digit = true;
        }
        return spill;
    };
    std::string spill1, spill2;
    const std::string_view run1 = takeRun(spill1);
    double v = 0;
    if (!ParseDecimal(run1, v)) {
        st.notify("Unable to convert the string " + std::string(run1) + " with Length " + std::to_string(run1.size()) +
                  " to a real number");
        np.first = 1.0;
        return true;
    }
    np.first = v;
    const std::string_view run2 = takeRun(spill2);
    if (run2.empty()) return true;  // no second number: keep its default
    if (ParseDecimal(run2, v)) {
        np.second = v;
        np.both = true;
    } else
        st.notify("Unable to convert the string " + std::string(run2) + " to a real number");
    return true;
}

// The value with every byte outside the allowed set replaced, into `out` (whose buffer a record
// read again reuses); the position returns to the value.
void readFilteredText(ReadState& st, const Element& el, bool timeSet, std::string& out) {
    if (el.Length <= 0) {
        out.clear();
        return;
    }
    const size_t n = static_cast<size_t>(std::min(el.Length, kValueTextLimit));
    const int64_t start = st.W.pos();
    if (!timeSet) {
        // Names keep every letter of the 8-bit code page, not only the German ones.
        std::string_view v;
        std::string copy;
        if (!st.W.peek(n, v)) {
            copy = st.W.readText(n);
            st.W.seek(start);
            v = copy;
        }
        platform::DicomTextToCp1252(v, st.Charset, out);
        platform::CleanDicomTextInPlace(out);
        return;
    }
    st.W.readText(out, n);
    st.W.seek(start);
    char* const text = out.data();  // its size is not read again after each byte written
    for (size_t i = 0, size = out.size(); i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool keep = c == ' ' || c == '+' || c == '-' || c == '/' || isDigit(c) || isUpper(c) || c == '\\' || isLower(c);
        if (!keep) text[i] = i + 1 == size ? ' ' : ':';
    }
}

void readCleanText(ReadState& st, const Element& el, std::string& out) { readFilteredText(st, el, false, out); }
std::string readCleanText(ReadState& st, const Element& el) {
    std::string s;
    readCleanText(st, el, s);
    return s;
}
// A text a corner or a print shows (the place `index` among kOwnTextTags): its bytes as the
// object holds them, with the set declared before it, put in the record's one buffer of such
// bytes (ShownText makes what a person reads of them when that is asked for). An element met
// again (in a sequence) takes the place of the one before, in its bytes where it fits. The
// position returns to the value.
void keepOwnText(ReadState& st, const Element& el, int index) {
    DICOMdata& info = st.Info;
    std::string& all = info.OwnTextBytes;
    DICOMdata::OwnTextPlace& t = info.OwnTextPlaces[size_t(index)];
    const size_t n = el.Length > 0 ? static_cast<size_t>(std::min(el.Length, kValueTextLimit)) : 0;
    // Offsets are 32-bit: a header whose texts went beyond 4 GB keeps no more of them.
    auto fits = [&all](size_t more) { return all.size() + more <= UINT32_MAX; };
    if (st.CharsetDeclared && !st.DeclarationKept) {
        if (!fits(st.CharsetDeclaration.size() + n)) return;
        st.DeclarationStart = static_cast<uint32_t>(all.size());
        st.DeclarationKept = true;
        all += st.CharsetDeclaration;
    }
    const bool inPlace = t.Held && n <= t.Length;
    if (!inPlace && !fits(n)) return;
    const size_t at = inPlace ? t.Start : all.size();
    size_t got = 0;
    if (std::string_view v; st.W.peek(n, v)) {  // copied from where it lies
        if (inPlace) std::memcpy(all.data() + at, v.data(), v.size());
        else all.append(v);
        got = v.size();
    } else {
        if (!inPlace) all.resize(at + n);
        const int64_t start = st.W.pos();
        got = st.W.read(all.data() + at, n);
        st.W.seek(start);
        if (!inPlace) all.resize(at + got);
    }
    t.Start = static_cast<uint32_t>(at);
    t.Length = static_cast<uint32_t>(got);
    t.Declared = st.CharsetDeclared;
    t.DeclarationStart = t.Declared ? st.DeclarationStart : 0;
    t.DeclarationLength = t.Declared ? static_cast<uint32_t>(st.CharsetDeclaration.size()) : 0;
    t.Held = true;
}
void readTimeText(ReadState& st, const Element& el, std::string& out) { readFilteredText(st, el, true, out); }

// Integer value text into target; the value counts as consumed when it lies inside the file.
void readIntegerText(ReadState& st, Element& el, int32_t& target) {
    if (!valueInside(st, el)) return;
    const size_t n = static_cast<size_t>(std::min(el.Length, kValueTextLimit));
    std::string_view s;
    std::string copy;
    if (!st.W.peek(n, s)) {
        copy = st.W.readText(n);
        s = copy;
    }
    st.W.seek(el.ValueOffset + el.Length);
    int32_t v = 0;
    if (parseInt32(s, v, true)) target = v;
    setNumber(el, target);
}

bool readU16List(ReadState& st, Element& el, bool asTags) {
    if (el.Length < 0 || st.W.remaining() < el.Length) return false;
    const int64_t n = el.Length / 2;
    std::string text;
    int64_t largest = 0;
    for (int64_t i = 0; i < n; ++i) {
        uint16_t v = 0;
        if (!readU16(st, v)) return false;
        if (i) text += ", ";
        if (asTags) {
            text += 'x';
            text += Hex4(v);
        } else {
            text += std::to_string(v);
        }
        largest = std::max<int64_t>(largest, v);
    }
    if (el.Length % 2) st.W.skip(1);
    el.ActionText = std::move(text);
    el.Consumed = true;
    return true;
}

// Reads the whole value as text; false when it runs past the end of the file.
bool readWholeValue(ReadState& st, const Element& el, std::string& s) {
    if (!valueInside(st, el)) return false;
    st.W.readText(s, static_cast<size_t>(std::min(el.Length, kValueTextLimit)));
    st.W.seek(el.ValueOffset + el.Length);
    return true;
}

void exitRead(ReadState& st) { st.ExitNow = true; }

// ---- transfer syntax

// Pixel data that no decoder here understands: the header is still read, the image is refused.
// The transfer syntax is named without its pad byte.
// The compression a transfer syntax names, for the user's message; empty for any other.
std::string compressionName(const std::string& uid) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"1.2.840.10008.1.2.1.99", "deflated"},   {"1.2.840.10008.1.2.4.80", "JPEG-LS"},
        {"1.2.840.10008.1.2.4.81", "JPEG-LS"},    {"1.2.840.10008.1.2.4.90", "JPEG 2000"},
        {"1.2.840.10008.1.2.4.91", "JPEG 2000"},  {"1.2.840.10008.1.2.4.92", "JPEG 2000"},
        {"1.2.840.10008.1.2.4.93", "JPEG 2000"},  {"1.2.840.10008.1.2.4.94", "JPIP"},
        {"1.2.840.10008.1.2.4.95", "JPIP"},       {"1.2.840.10008.1.2.4.100", "MPEG2"},
        {"1.2.840.10008.1.2.4.101", "MPEG2"},     {"1.2.840.10008.1.2.4.102", "MPEG-4"},
        {"1.2.840.10008.1.2.4.103", "MPEG-4"},    {"1.2.840.10008.1.2.4.104", "MPEG-4"},
        {"1.2.840.10008.1.2.4.105", "MPEG-4"},    {"1.2.840.10008.1.2.4.106", "MPEG-4"},
        {"1.2.840.10008.1.2.4.107", "HEVC"},      {"1.2.840.10008.1.2.4.108", "HEVC"}};
    for (const auto& [u, name] : kNames)
        if (uid == u) return name;
    return {};
}

void refuseUndecodable(ReadState& st, std::string uid) {
    while (!uid.empty() && (uid.back() == '.' || uid.back() == ' ')) uid.pop_back();
    if (st.AllowJPEG && st.Ok) {
        // The user learns which compression it is, not only its number.
        const std::string name = compressionName(uid);
        if (name.empty()) st.refuse(ReadCause::TransferSyntax, {uid});
        else st.refuse(ReadCause::Compression, {name, uid});
    }
    st.Ok = false;
}

void transferSyntax(ReadState& st, Element& el) {
    if (!readWholeValue(st, el, el.ActionText)) return exitRead(st);
    dicom::TrimUidPadding(el.ActionText);
    const std::string& t = el.ActionText;
    for (auto& ch : el.ActionText) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool keep = c == ' ' || c == '!' || c == '+' || c == '-' || isDigit(c) || c == '?' || isUpper(c) ||
                          isLower(c) || platform::IsLetter1252(c);
        if (!keep) ch = '.';
    }
    el.Consumed = true;
    el.ValueTextTarget = &st.Info.TransferSyntaxUID;

    // The UID itself, without the pad byte (shown as ".") or blanks.
    std::string_view uid = t;
    while (!uid.empty() && (uid.back() == '.' || uid.back() == ' ')) uid.remove_suffix(1);
    auto refuse = [&]() { refuseUndecodable(st, std::string(uid)); };

    if (uid == "1.2.840.113619.5.2") {
        st.GEPrivate = true;
        st.TransferSyntaxSeen = true;
        st.BigEndianTransferSyntax = true;
        return;
    }
    if (t.size() <= 18) return;
    switch (t[18]) {
        case '1':
            st.TransferSyntaxSeen = true;
            st.ExplicitVR = true;
            st.BigEndianTransferSyntax = false;
            if (uid == "1.2.840.10008.1.2.1.99") {
                // Deflated: the data set behind the meta group is inflated to read the header,
                // but its pixel data cannot be shown from file offsets.
                st.Deflated = true;
                refuse();
            }
            break;
        case '2':
            st.TransferSyntaxSeen = true;
            st.ExplicitVR = true;
            st.BigEndianTransferSyntax = true;
            break;
        case '4': {
            if (t.size() < 21) {
                st.refuse(ReadCause::JpegSyntaxUnknown);
                st.Ok = false;
                break;
            }
            if (!st.AllowJPEG) {
                st.Ok = false;
                break;
            }
            // The JPEG processes (.50 to .70) go to the JPEG decoders; JPEG-LS (.80, .81),
            // JPEG 2000 (.90 to .93), JPIP, MPEG and whatever else is refused.
            int num = -1;
            const std::string_view d = std::string_view(t).substr(20, 2);
            if (d.size() == 2 && isDigit(static_cast<unsigned char>(d[0])) && isDigit(static_cast<unsigned char>(d[1])))
                num = (d[0] - '0') * 10 + (d[1] - '0');
            const bool moreDigits = uid.size() > 22;
            if (num < 50 || num > 70 || moreDigits || uid.compare(0, 20, "1.2.840.10008.1.2.4.") != 0) {
                refuse();
                break;
            }
            if (num == 57 || num == 70)
                st.Info.IsLosslessJPEG = true;
            else
                st.Info.IsLossyJPEG = true;
            break;
        }
        case '5':
            st.Info.IsRLE = true;
            break;
        default:
            break;
    }
}

// ---- bit depths

void bitsAllocated(ReadState& st, Element& el) {
    int64_t n = 0;
    if (!readSized(st, el, n)) return exitRead(st);
    setNumber(el, n);
    const int64_t swapped = SwapLow16(n);
    if (n == 1 || n == 8 || n == 12 || n == 16) {
        st.Info.BitsAllocated = static_cast<int32_t>(n);
    } else if (n == 24) {
        st.Info.SamplesPerPixel = 3;
        st.Info.BitsAllocated = 8;
    } else if (swapped == 8 || swapped == 12 || swapped == 16 || swapped == 24) {
        st.Info.BitsAllocated = static_cast<int32_t>(n);
        st.SwapFields = true;
    } else if (st.Ok) {
        st.refuse(ReadCause::BitsAllocated, {std::to_string(n)});
        st.Ok = false;
    }
}

void bitsStored(ReadState& st, Element& el) {
    int64_t n = 0;
    if (!readSized(st, el, n)) return exitRead(st);
    setNumber(el, n);
    st.BitsStoredRead = n;
    if (n <= 8) {
        st.Info.BitsStored = 8;
    } else if (n <= 16) {
        st.Info.BitsStored = static_cast<int32_t>(n);
    } else {
        st.Info.BitsStored = 24;
        st.Info.SamplesPerPixel = 3;
    }
}

// ---- items, fragments, delimiters

bool compressed(const DICOMdata& i) { return i.IsRLE || i.IsLossyJPEG || i.IsLosslessJPEG; }

// One item of encapsulated pixel data: the offset table's entries, or a fragment.
void notePixelItem(ReadState& st, int64_t off, int64_t L) {
    const int64_t index = st.PixelItemCount++;
    const int64_t inFile = std::max<int64_t>(0, std::min(L, st.fileSize() - off));
    if (index == 0) {
        const int64_t n = std::min<int64_t>({inFile / 4, std::max<int64_t>(1, st.Info.FrameCount),
                                             static_cast<int64_t>(kMaxPixelFragments)});
        st.W.seek(off);
        st.OffsetTable.reserve(static_cast<size_t>(n));
        for (int64_t k = 0; k < n; ++k) {
            uint32_t v = 0;
            if (!st.W.readU32(v, true)) break;
            st.OffsetTable.push_back(v);
        }
        return;
    }
    if (st.PixelFragments.size() >= kMaxPixelFragments) return;
    uint8_t soi[2] = {};
    st.W.seek(off);
    const bool startsImage = inFile >= 2 && st.W.read(soi, 2) == 2 && soi[0] == 0xFF && soi[1] == 0xD8;
    st.PixelFragments.push_back({off, inFile, startsImage});
}

void sequenceItem(ReadState& st, Element& el) {
    DICOMdata& info = st.Info;
    const int64_t L = el.Length;
    const int64_t off = el.ValueOffset;
    const bool inside = off + L <= st.fileSize();
    // The record and the fragment table keep offsets and lengths as 32-bit numbers: an item that
    // reaches beyond 2 GB cannot be described there, so it is neither recorded nor chosen
    // (a wrapped, negative offset or length would send the decoders astray).
    const bool describable = off + L <= INT32_MAX;
    if (!st.IgnoreNextItem) {
        // Every item of the pixel data counts, whatever its size: a small frame skipped here
        // would shift every later frame onto its neighbour's data.
        if (describable && st.AllowJPEG && compressed(info) && st.PixelDataSeen && !st.FrameTableDone &&
            off < st.fileSize())
            notePixelItem(st, off, L);
        if (describable) {
            if (info.CompressedOffset == 0 && inside && L > 1024) {
                info.CompressedOffset = static_cast<int32_t>(off);
                info.CompressedLength = static_cast<int32_t>(L);
            }
            if (L > 1024 && info.CompressedLength == 0) {
                info.CompressedOffset = static_cast<int32_t>(off);
                info.CompressedLength = static_cast<int32_t>(L);
            }
            if (st.FirstItem || (info.CompressedLength < L && !info.IsRLE))
                info.CompressedOffset = static_cast<int32_t>(off);
            if (info.CompressedLength < L && L > 1024) info.CompressedLength = static_cast<int32_t>(L);
        }
        st.FirstItem = false;
        st.takeSnapshot();
    }
    st.IgnoreNextItem = false;
    if (off + L >= st.fileSize()) st.Stop = true;
    skipValue(st, el);
}

void sequenceDelimiter(ReadState& st, Element& el) {
    DICOMdata& info = st.Info;
    // Columns of 0 name no smaller icon but a broken image: it is refused with its own cause.
    if (st.narrowerThanSnapshot()) {
        st.restoreSnapshot();
    } else {
        FinishFrameTable(st);
        if (info.IsRLE || ((info.IsLossyJPEG || info.IsLosslessJPEG) && st.Tables.FragmentCount >= info.FrameCount))
            st.Stop = true;
    }
    if (el.Length == 0 && info.CompressedLength == 0 && info.IsRLE) {
        st.ExplicitVR = true;
        st.Stop = false;
    }
    skipValue(st, el);
}

// ---- overlays

void overlayElement(ReadState& st, Element& el) {
    DICOMdata& info = st.Info;
    el.NameText = nullptr;  // the names below are composed
    el.Name = "Overlay" + std::to_string(el.ValueOffset) + "x" + std::to_string(el.Length);
    if (el.Elem == 0x0000) el.Name = "Group Length";
    if (el.Elem == 0x4000) el.Name = "Comments";
    if (el.Elem == 0x0010) {
        if (info.LastOverlayIndex >= 15) {
            st.OverlayDropped = true;
            return;
        }
        ++info.LastOverlayIndex;
        const int c = info.LastOverlayIndex;
        el.Name = "Overlay[" + std::to_string(c) + "] Rows";
        int64_t v = 0;
        if (!readSized(st, el, v)) return exitRead(st);
        setNumber(el, v);
        if (v != info.Rows) {
            --info.LastOverlayIndex;
            st.OverlayDropped = true;
        } else {
            info.Overlays.Rows[static_cast<size_t>(c)] = static_cast<int32_t>(v);
            st.OverlayDropped = false;
        }
        return;
    }
    if (info.LastOverlayIndex < 0 || st.OverlayDropped) return;
    const int c = info.LastOverlayIndex;
    const auto slot = static_cast<size_t>(c);
    const std::string prefix = "Overlay[" + std::to_string(c) + "]";
    auto drop = [&]() {
        --info.LastOverlayIndex;
        st.OverlayDropped = true;
    };
    int64_t v = 0;
    switch (el.Elem) {
        case 0x0011:
            el.Name = prefix + " Columns";
            if (!readSized(st, el, v)) return exitRead(st);
            setNumber(el, v);
            if (v != info.Columns)
                drop();
            else
                info.Overlays.Columns[slot] = static_cast<int32_t>(v);
            break;
        case 0x0012:
            el.Name = prefix + " Planes";
            if (!readSized(st, el, v)) return exitRead(st);
            setNumber(el, v);
            break;
        case 0x0040: el.Name = prefix + " Type"; break;
        case 0x0050: el.Name = prefix + " Origin"; break;
        case 0x1500: el.Name = prefix + " Label"; break;
        case 0x0100:
        case 0x0102:
            el.Name = prefix + (el.Elem == 0x0100 ? " Bits Allocated" : " Bit Position");
            if (!readSized(st, el, v)) return exitRead(st);
            setNumber(el, v);
            (el.Elem == 0x0100 ? info.Overlays.BitsAllocated : info.Overlays.BitPosition)[slot] = static_cast<int32_t>(v);
            break;
        case 0x3000: {
            el.Name = prefix + " Data";
            const int64_t size = static_cast<int64_t>(info.Overlays.Rows[slot]) * info.Overlays.Columns[slot] / 8;
            st.W.seek(el.ValueOffset + el.Length);
            setNumber(el, el.ValueOffset + el.Length);
            // An overlay whose bits would run past the end of the file is not kept.
            if (size < 0 || el.ValueOffset + size > st.fileSize() || el.ValueOffset > INT32_MAX) {
                drop();
                break;
            }
            info.Overlays.Offset[slot] = static_cast<int32_t>(el.ValueOffset);
            info.Overlays.Size[slot] = static_cast<int32_t>(size);
            break;
        }
        default:
            break;
    }
}

// ---- palette tables and VOI LUT

void paletteTable(ReadState& st, Element& el, int colour) {
    if (!valueInside(st, el)) return exitRead(st);
    el.ActionText = "Custom";
    el.Consumed = true;
    // A lookup table has at most 65536 entries (its descriptor counts them in 16 bits); a longer
    // value is passed over rather than held.
    if (st.ReadPaletteTables && el.Length >= 1 && el.Length / 2 <= 65536) {
        // The bytes as they stand: how they read depends on the descriptor (8- or 16-bit
        // entries, packed or one per word) and on the pixels (signed first mapped value).
        std::vector<uint8_t> table(static_cast<size_t>(el.Length));
        if (st.W.read(table.data(), table.size()) != table.size()) return exitRead(st);
        st.Tables.PaletteData[static_cast<size_t>(colour)] = std::move(table);
        st.Tables.PaletteBigEndian = !st.le();
        if (!st.Tables.PaletteData[0].empty() && !st.Tables.PaletteData[1].empty() &&
            !st.Tables.PaletteData[2].empty())
            st.ReadPaletteTables = false;
    }
    st.W.seek(el.ValueOffset + el.Length);
}

// Keeps the bytes of a palette descriptor for the table read after it; the value is read on as
// a list of numbers for the header text.
bool paletteDescriptor(ReadState& st, Element& el, int colour) {
    if (st.ReadPaletteTables && el.Length >= 0 && el.Length <= 16 && st.W.remaining() >= el.Length) {
        std::vector<uint8_t> d(static_cast<size_t>(el.Length));
        if (st.W.read(d.data(), d.size()) != d.size()) return false;
        st.Tables.PaletteDescriptor[static_cast<size_t>(colour)] = std::move(d);
        st.W.seek(el.ValueOffset);
    }
    return readU16List(st, el, false);
}

// One element header inside a sequence item, read at the position: its tag and value length.
// The value representation is recognised per element, as the main loop does, so the data set's
// own encoding is followed whatever the meta group said. Items and delimiters carry none.
bool readNestedHeader(ReadState& st, uint16_t& g, uint16_t& e, int64_t& len) {
    uint32_t v = 0;
    if (!readU16(st, g) || !readU16(st, e) || !st.W.readU32(v, st.le())) return false;
    len = v;
    if (g == 0xFFFE) return true;
    // The four bytes after the tag, in the order the file holds them.
    const unsigned c0 = v & 0xFF, c1 = (v >> 8) & 0xFF, c2 = (v >> 16) & 0xFF, c3 = (v >> 24) & 0xFF;
    if (IsLongVR(c0, c1) || IsLongVR(c3, c2)) {
        uint32_t l = 0;
        if (!st.W.readU32(l, st.le())) return false;
        len = l;
    } else if (IsShortVR(c0, c1)) {
        len = c2 | (c3 << 8);
    } else if (IsShortVR(c3, c2)) {
        len = (c1 << 8) | c0;
    }
    return true;
}

// The first item of a VOI LUT Sequence: its LUT Descriptor and where its LUT Data lies. The walk
// stays inside the item (or, for an item of undefined length, stops at its delimiter) and the
// file; a nested value of undefined length ends it.
bool findVoiLutData(ReadState& st, int64_t seqEnd, int64_t& count, int64_t& firstMapped, int64_t& bits,
                    int64_t& dataOffset, int64_t& dataLength) {
    uint16_t g = 0, e = 0;
    int64_t len = 0;
    if (st.W.pos() + 8 > seqEnd || !readNestedHeader(st, g, e, len) || g != 0xFFFE || e != 0xE000) return false;
    const int64_t itemEnd = len == 0xFFFFFFFFLL ? seqEnd : std::min(seqEnd, st.W.pos() + len);
    bool haveDescriptor = false;
    dataOffset = -1;
    while (st.W.pos() + 8 <= itemEnd) {
        if (!readNestedHeader(st, g, e, len)) return false;
        if (g == 0xFFFE || len == 0xFFFFFFFFLL) break;
        const int64_t value = st.W.pos();
        if (value + len > itemEnd) return false;
        if (g == 0x0028 && e == 0x3002 && len >= 6) {
            uint16_t a = 0, b = 0, c = 0;
            if (!readU16(st, a) || !readU16(st, b) || !readU16(st, c)) return false;
            count = a;
            firstMapped = b;
            bits = c;
            haveDescriptor = true;
        } else if (g == 0x0028 && e == 0x3006) {
            dataOffset = value;
            dataLength = len;
        }
        if (haveDescriptor && dataOffset >= 0) return true;
        st.W.seek(value + len);
    }
    return haveDescriptor && dataOffset >= 0;
}

// Passes over the rest of a sequence of undefined length from its value's start; false when its
// delimiter is not found inside the file.
bool skipUndefinedSequence(ReadState& st) {
    int depth = 0;
    for (;;) {
        uint16_t g = 0, e = 0;
        int64_t len = 0;
        if (!readNestedHeader(st, g, e, len)) return false;
        if (g == 0xFFFE && e == 0xE0DD) {
            if (depth == 0) return true;
            --depth;
            continue;
        }
        if (len == 0xFFFFFFFFLL) {
            if (g != 0xFFFE) ++depth;  // a nested sequence; an item of undefined length is walked into
            continue;
        }
        if (g == 0xFFFE && e == 0xE00D) continue;
        if (st.W.pos() + len > st.fileSize()) return false;
        st.W.seek(st.W.pos() + len);
    }
}

// Walks one item of a sequence whose value the window stands at an item of (up to `end`),
// handing each element's tag, value start and length to `visit`; a nested value of undefined
// length is handed over with length -1 and passed over to its delimiter. The window is left
// after the item. False when the item cannot be read (or the sequence's delimiter stands there).
bool walkItem(ReadState& st, int64_t end,
              const std::function<void(uint16_t, uint16_t, int64_t, int64_t)>& visit) {
    uint16_t g = 0, e = 0;
    int64_t len = 0;
    if (st.W.pos() + 8 > end || !readNestedHeader(st, g, e, len) || g != 0xFFFE || e != 0xE000) return false;
    const bool undefined = len == 0xFFFFFFFFLL;
    const int64_t itemEnd = undefined ? end : std::min(end, st.W.pos() + len);
    while (st.W.pos() + 8 <= itemEnd) {
        if (!readNestedHeader(st, g, e, len)) return false;
        if (g == 0xFFFE) break;  // the item's delimiter
        const int64_t value = st.W.pos();
        if (len == 0xFFFFFFFFLL) {
            visit(g, e, value, -1);
            st.W.seek(value);
            if (!skipUndefinedSequence(st)) return false;
            continue;
        }
        if (value + len > itemEnd) return false;
        visit(g, e, value, len);
        st.W.seek(value + len);
    }
    if (!undefined) st.W.seek(itemEnd);
    return true;
}

// The rescale (Pixel Value Transformation) and window (Frame VOI LUT) of the functional groups
// item the window stands at; the window is left after the item. False when it cannot be read.
bool readGroupValues(ReadState& st, int64_t end, ReadState::GroupValues& out) {
    const int64_t fileEnd = st.fileSize();
    std::string text;  // the values' texts are not shown
    return walkItem(st, end, [&](uint16_t g, uint16_t e, int64_t value, int64_t len) {
        if (g != 0x0028 || (e != 0x9145 && e != 0x9132)) return;
        st.W.seek(value);
        walkItem(st, len < 0 ? fileEnd : std::min(fileEnd, value + len), [&](uint16_t g2, uint16_t e2, int64_t v2, int64_t l2) {
            if (g2 != 0x0028 || l2 <= 0 || (e2 != 0x1050 && e2 != 0x1051 && e2 != 0x1052 && e2 != 0x1053)) return;
            NumberPair np;
            st.W.seek(v2);
            if (!readNumberPair(st, l2, np, text, false)) return;
            switch (e2) {
                case 0x1052: out.Rescale = true; out.Intercept = np.first; break;
                case 0x1053: out.Rescale = true; out.Slope = np.first; break;
                case 0x1050: out.Window = true; out.Center = np.first; break;
                default: out.Window = true; out.Width = np.first; break;
            }
        });
    });
}

// (5200,9229) Shared and (5200,9230) Per-frame Functional Groups Sequence: the values of the
// shared item and of each frame's item are noted; the walk then goes on as before.
void functionalGroups(ReadState& st, Element& el) {
    const int64_t back = st.W.pos();
    int64_t end = std::min(st.fileSize(), el.ValueOffset + el.Length);
    if (el.UndefinedLength) {
        st.W.seek(el.ValueOffset);
        end = skipUndefinedSequence(st) ? st.W.pos() : st.fileSize();
    }
    st.W.seek(el.ValueOffset);
    if (el.Elem == 0x9229) {
        readGroupValues(st, end, st.SharedGroups);
    } else {
        st.FrameGroups.clear();
        ReadState::GroupValues frame;
        while (st.FrameGroups.size() < ReadState::kMaxFrameGroups && readGroupValues(st, end, frame)) {
            st.FrameGroups.push_back(frame);
            frame = {};
        }
    }
    st.FunctionalGroupsEnd = std::max(st.FunctionalGroupsEnd, end);
    st.W.seek(back);
}

void voiLut(ReadState& st, Element& el) {
    el.ActionText = "[LUT Sequence]";
    el.Consumed = true;
    // A sequence of undefined length is searched up to the end of the file and then passed over
    // up to its delimiter.
    const int64_t end = el.UndefinedLength ? st.fileSize() : std::min(st.fileSize(), el.ValueOffset + el.Length);
    VoiLutTable& lut = st.Tables.VoiLut;
    [&]() {
        int64_t count = 0, firstMapped = 0, bits = 0, dataOffset = -1, dataLength = 0;
        if (!findVoiLutData(st, end, count, firstMapped, bits, dataOffset, dataLength)) {
            lut.BitsPerEntry = 0;
            return;
        }
        if (bits == 12) bits = 16;
        lut.EntryCount = static_cast<int32_t>(count);
        lut.FirstMapped = static_cast<int32_t>(firstMapped);
        lut.BitsPerEntry = static_cast<int32_t>(bits);
        if (bits == 16 && count > 256) {
            // The data must hold every entry the descriptor counts before anything is read.
            if (count * 2 > dataLength) {
                lut.BitsPerEntry = 0;
                return;
            }
            st.W.seek(dataOffset);
            const int64_t size = VoiLutTable::kEntries;
            lut.Entries.assign(static_cast<size_t>(size), 0);
            int64_t largest = 0;
            for (int64_t i = 0; i < count; ++i) {
                uint16_t v = 0;
                if (!readU16(st, v)) return;
                const int64_t idx = firstMapped + i;
                if (idx < size) lut.Entries[static_cast<size_t>(idx)] = v;
                if (i > count / 2) largest = std::max<int64_t>(largest, v);
            }
            if (lut.OutputBits == 0) {
                lut.MaxEntry = static_cast<int32_t>(largest);
                lut.OutputBits = largest <= 1024 ? 10 : largest <= 4096 ? 12 : largest <= 16384 ? 14 : largest <= 32767 ? 15 : 16;
            }
            if (firstMapped + count < 64767) {
                const int32_t top = static_cast<int32_t>((int64_t{1} << lut.OutputBits) - 1);
                for (int64_t i = firstMapped + count; i <= 64767 && i < size; ++i) lut.Entries[static_cast<size_t>(i)] = top;
            }
        } else {
            lut.BitsPerEntry = 0;
        }
    }();
    if (lut.OutputBits < 12) lut.BitsPerEntry = 0;
    if (!el.UndefinedLength) {
        st.W.seek(el.ValueOffset + el.Length);
        return;
    }
    // Where the delimiter cannot be found, the main loop walks the items as it would for any
    // sequence of undefined length.
    st.W.seek(el.ValueOffset);
    if (!skipUndefinedSequence(st)) st.W.seek(el.ValueOffset);
}

}  // namespace

std::string FewerFramesMessage(int32_t named, int32_t held) {
    return "This file names " + std::to_string(named) + " frames (Number of Frames), but its pixel data holds " +
           std::to_string(held) + "; only " + (held == 1 ? "that one is" : "those are") + " shown.";
}

void TakeFunctionalGroups(ReadState& st) {
    DICOMdata& info = st.Info;
    // Without functional groups' values the top's stand (most objects).
    if (st.FrameGroups.empty() && !st.SharedGroups.Rescale && !st.SharedGroups.Window) {
        info.PerFrameValues.clear();
        return;
    }
    using Values = DICOMdata::FrameValues;
    // As a window at the top is taken: one beyond twice the value range counts as none.
    const double limit = 2.0 * std::ldexp(1.0, std::clamp(info.BitsAllocated, -64, 1000));
    auto take = [&](const ReadState::GroupValues& g, Values& v) {
        if (g.Rescale) {
            v.RescaleIntercept = toSingle(g.Intercept);
            v.RescaleSlope = g.Slope < 0.00001 ? 1.0f : toSingle(g.Slope);
        }
        if (g.Window && g.Width > 0) {
            v.WindowCenter = std::nearbyint(g.Center) > limit ? -1 : RoundHalfEven(g.Center);
            v.WindowWidth = std::nearbyint(g.Width) > limit ? -1 : RoundHalfEven(g.Width);
        }
    };
    // The object's values: the shared groups' over the top's; the first frame's where neither
    // has them, as a reader that knows nothing of frames shows the object.
    Values object{info.RescaleSlope, info.RescaleIntercept, info.WindowCenter, info.WindowWidth};
    const ReadState::GroupValues none;
    const ReadState::GroupValues& first = st.FrameGroups.empty() ? none : st.FrameGroups.front();
    ReadState::GroupValues firstBelowTop = first;
    firstBelowTop.Rescale = first.Rescale && !st.TopRescale;
    firstBelowTop.Window = first.Window && !st.TopWindow;
    const ReadState::GroupValues fallback = platform::Over(st.SharedGroups, firstBelowTop);
    take(fallback, object);
    // Each frame's own values over the object's.
    std::vector<Values> frames;
    bool differ = false;
    for (const auto& g : st.FrameGroups) {
        Values v = object;
        take(g, v);
        differ = differ || !(v == object);
        frames.push_back(v);
    }
    // Frames named beyond the groups' items take the object's values.
    if (differ && info.FrameCount > 1 && size_t(info.FrameCount) > frames.size())
        frames.resize(std::min(size_t(info.FrameCount), ReadState::kMaxFrameGroups), object);
    if (!differ) frames.clear();
    const Values& shown = frames.empty() ? object : frames.front();
    info.RescaleSlope = shown.RescaleSlope;
    info.RescaleIntercept = shown.RescaleIntercept;
    info.WindowCenter = shown.WindowCenter;
    info.WindowWidth = shown.WindowWidth;
    info.PerFrameValues = std::move(frames);
}

void FinishFrameTable(ReadState& st) {
    if (st.FrameTableDone || !st.PixelDataSeen || st.PixelFragments.empty()) return;
    st.FrameTableDone = true;
    DICOMdata& info = st.Info;
    const auto& fr = st.PixelFragments;
    const size_t frames = static_cast<size_t>(std::max<int32_t>(1, info.FrameCount));
    std::vector<size_t> starts;  // the first fragment of each frame

    // The offset table counts from the first fragment's item tag (8 bytes before its data).
    if (st.OffsetTable.size() == frames && st.OffsetTable[0] == 0) {
        const int64_t base = fr[0].Offset - 8;
        size_t k = 0;
        for (uint32_t o : st.OffsetTable) {
            while (k < fr.size() && fr[k].Offset - 8 - base < static_cast<int64_t>(o)) ++k;
            if (k == fr.size() || fr[k].Offset - 8 - base != static_cast<int64_t>(o) ||
                (!starts.empty() && starts.back() == k)) {
                starts.clear();
                break;
            }
            starts.push_back(k);
        }
    }
    if (starts.empty()) {
        if (fr.size() == frames) {
            for (size_t k = 0; k < fr.size(); ++k) starts.push_back(k);
        } else if (frames == 1) {
            starts.push_back(0);
        } else {
            for (size_t k = 0; k < fr.size() && starts.size() < frames; ++k)
                if (k == 0 || info.IsRLE || fr[k].StartsImage) starts.push_back(k);
        }
    }

    ReaderTables& t = st.Tables;
    const size_t n = starts.size();
    t.FragmentCount = static_cast<int32_t>(n);
    t.FragmentOffsets.assign(n, 0);
    t.FragmentLengths.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const size_t first = starts[i];
        const size_t last = (i + 1 < n ? starts[i + 1] : fr.size()) - 1;
        t.FragmentOffsets[i] = static_cast<int32_t>(fr[first].Offset);
        t.FragmentLengths[i] = static_cast<int32_t>(fr[last].Offset + fr[last].Length - fr[first].Offset);
    }
    // Frames the pixel data does not hold are not offered: scrolling stops at the last one there.
    if (n > 0 && n < frames) {
        st.notify(FewerFramesMessage(info.FrameCount, static_cast<int32_t>(n)));
        info.FrameCount = static_cast<int32_t>(n);
    }
    // Fragments of 1024 bytes or less chose nothing: the first frame is the one to show.
    if (info.CompressedLength <= 0 && n > 0 && t.FragmentLengths[0] > 0) {
        info.CompressedOffset = t.FragmentOffsets[0];
        info.CompressedLength = t.FragmentLengths[0];
        st.takeSnapshot();
    }
}

void RunElementAction(ReadState& st, Element& el) {
    DICOMdata& info = st.Info;
    const uint16_t g = el.Group;
    const uint16_t e = el.Elem;
    el.ActionText.clear();
    // The name is only shown in the header text.
    if (st.MakeHeaderText) SetElementName(el, st.PixelDataSeen);

    if (g >= 0x6000 && g <= 0x601E && (g % 2) == 0) return overlayElement(st, el);
    if (g == 0xFFFC) return skipValue(st, el);

    NumberPair np;
    // The value's text is made only for a taker: the header text, the tree or a text field.
    auto pair = [&]() -> bool {
        if (!readNumberPair(st, el.Length, np, el.ActionText, st.ValueTextsWanted || el.ValueTextTarget)) {
            exitRead(st);
            return false;
        }
        el.Consumed = true;
        return true;
    };

    if (const int own = OwnTextIndex(key(g, e)); own >= 0) keepOwnText(st, el, own);
    switch (key(g, e)) {
        case key(0x0002, 0x0000): {
            // Where the meta group ends (needed to find a deflated data set).
            if (el.Length == 4) {
                const int64_t p = st.W.pos();
                uint32_t v = 0;
                if (st.W.readU32(v, true)) st.MetaEnd = el.ValueOffset + 4 + v;
                st.W.seek(p);
            }
            break;
        }
        case key(0x0002, 0x0010): return transferSyntax(st, el);
        case key(0x0008, 0x0005):
            if (el.Length > 0 && valueInside(st, el)) {
                const int64_t start = st.W.pos();
                std::string v = st.W.readText(static_cast<size_t>(std::min(el.Length, kValueTextLimit)));
                st.W.seek(start);
                v.erase(std::remove(v.begin(), v.end(), '\0'), v.end());
                st.Charset = platform::ParseSpecificCharacterSet(v);
                st.CharsetDeclared = true;
                st.DeclarationKept = false;
                st.CharsetDeclaration = std::move(v);
            }
            break;
        case key(0x0008, 0x0008): {
            // Read into the record's field, whose buffer a record read again reuses.
            std::string& v = info.ImageTypeValue;
            if (!readWholeValue(st, el, v)) return exitRead(st);
            // The last word, upper-cased, into the record's field: the letters behind the last
            // byte that is neither a letter nor a blank (blanks are passed over).
            size_t start = v.size();
            for (; start > 0; --start) {
                const unsigned char c = static_cast<unsigned char>(v[start - 1]);
                if (c != ' ' && !isUpper(c) && !isLower(c)) break;
            }
            std::string& word = info.ImageType;
            word.assign(v, start);
            std::erase(word, ' ');
            for (char& c : word)
                if (isLower(static_cast<unsigned char>(c))) c = static_cast<char>(c - 32);
            if (st.ValueTextsWanted) el.ActionText = word;
            el.Consumed = true;
            while (!info.ImageTypeValue.empty() &&
                   (info.ImageTypeValue.back() == ' ' || info.ImageTypeValue.back() == '\0'))
                info.ImageTypeValue.pop_back();
            if (word == "MOSAIC") st.MosaicFlag = true;
            break;
        }
        case key(0x0008, 0x0016): el.ValueTextTarget = nullptr; break;  // after the value text
        case key(0x0008, 0x0018): el.ValueTextTarget = &info.SOPInstanceUID; break;
        case key(0x0008, 0x0020):
            info.StudyDateOffset = static_cast<int32_t>(el.ValueOffset);
            readCleanText(st, el, info.StudyDate);
            el.ValueTextTarget = &info.StudyDate;
            break;
        case key(0x0008, 0x0021): el.ValueTextTarget = &info.SeriesDate; break;
        case key(0x0008, 0x0022): el.ValueTextTarget = &info.AcquisitionDate; break;
        case key(0x0008, 0x0030): el.ValueTextTarget = &info.StudyTime; break;
        case key(0x0008, 0x0031): el.ValueTextTarget = &info.SeriesTime; break;
        case key(0x0008, 0x0023): {
            // An Image Date stands in for the Study Date, but one without a date in it must not
            // wipe out the Study Date read before it (the index and reports take the date from
            // here).
            std::string date = readCleanText(st, el);
            if (!trimBlanks(date).empty()) {
                if (info.StudyDate.empty()) info.StudyDateOffset = static_cast<int32_t>(el.ValueOffset);
                info.StudyDate = std::move(date);
            }
            el.ValueTextTarget = &info.ContentDate;
            break;
        }
        case key(0x0008, 0x0032):
            readTimeText(st, el, info.AcquisitionTime);
            el.ValueTextTarget = &info.AcquisitionTime;
            break;
        case key(0x0008, 0x0033):
            readTimeText(st, el, info.ContentTime);
            el.ValueTextTarget = &info.ContentTime;
            break;
        case key(0x0008, 0x0050): readCleanText(st, el, info.AccessionNumber); break;
        case key(0x0008, 0x0070): readCleanText(st, el, info.Manufacturer); break;
        case key(0x0008, 0x0060): el.ValueTextTarget = &info.Modality; break;
        case key(0x0008, 0x0080): el.ValueTextTarget = &info.InstitutionName; break;
        case key(0x0008, 0x0090): el.ValueTextTarget = &info.ReferringPhysicianName; break;
        case key(0x0008, 0x1030): el.ValueTextTarget = &info.StudyDescription; break;
        case key(0x0008, 0x103E): el.ValueTextTarget = &info.SeriesDescription; break;
        case key(0x0008, 0x1050): el.ValueTextTarget = &info.PerformingPhysicianName; break;
        case key(0x0008, 0x1080): el.ValueTextTarget = &info.AdmittingDiagnosesDescription; break;
        case key(0x0008, 0x1090): el.ValueTextTarget = &info.ManufacturerModelName; break;
        case key(0x0010, 0x0010):
            info.PatientNameOffset = static_cast<int32_t>(el.ValueOffset);
            readCleanText(st, el, info.PatientName);
            break;
        case key(0x0010, 0x0020):
            readCleanText(st, el, info.PatientID);
            info.PatientIDNumber = digitsToInt(info.PatientID);
            break;
        case key(0x0010, 0x0030): el.ValueTextTarget = &info.PatientBirthDate; break;
        case key(0x0010, 0x0040): el.ValueTextTarget = &info.PatientSex; break;
        case key(0x0010, 0x1010): el.ValueTextTarget = &info.PatientAge; break;
        case key(0x0018, 0x0010): el.ValueTextTarget = &info.ContrastBolusAgent; break;
        case key(0x0018, 0x0015): el.ValueTextTarget = &info.BodyPartExamined; break;
        case key(0x0018, 0x1030): el.ValueTextTarget = &info.ProtocolName; break;
        case key(0x0018, 0x115E): el.ValueTextTarget = &info.AreaDoseProduct; break;
        case key(0x0018, 0x5100): el.ValueTextTarget = &info.PatientPosition; break;
        case key(0x0018, 0x0050):
            el.ValueTextTarget = &info.SliceThicknessText;
            if (!pair()) return;
            info.SliceSpacing = np.first;
            break;
        case key(0x0018, 0x0060): if (pair()) info.KVP = toSingle(np.first); break;
        case key(0x0018, 0x0080): if (pair()) info.RepetitionTime = toSingle(np.first); break;
        case key(0x0018, 0x0081): if (pair()) info.EchoTime = toSingle(np.first); break;
        case key(0x0018, 0x1151): if (pair()) info.XRayTubeCurrent = toSingle(np.first); break;
        case key(0x0018, 0x1190): if (pair()) info.FocalSpot = toSingle(np.first); break;
        case key(0x0018, 0x0086): readIntegerText(st, el, info.EchoNumber); break;
        case key(0x0018, 0x0088):
            if (!pair()) return;
            if (np.first > info.SliceSpacing || info.SliceSpacing == 1.0) info.SliceSpacing = np.first;
            info.SpacingBetweenSlices = toSingle(np.first);
            break;
        case key(0x0018, 0x0089): if (pair()) st.PhaseEncodingSteps = RoundHalfEven(np.first); break;
        case key(0x0018, 0x1063): if (pair()) info.FrameTime = RoundHalfEven(np.first); break;
        case key(0x0018, 0x1150): readCleanText(st, el, info.ExposureTime); break;
        case key(0x0018, 0x11A0): readCleanText(st, el, info.BodyPartThickness); break;
        case key(0x0018, 0x1600): readCleanText(st, el, info.ShutterShape); break;
        case key(0x0018, 0x5101): readCleanText(st, el, info.ViewPosition); break;
        case key(0x0018, 0x1164):
            info.HasPixelSpacing = true;
            el.ValueTextTarget = &info.ImagerPixelSpacing;
            break;
        case key(0x0028, 0x1101):
        case key(0x0028, 0x1102):
        case key(0x0028, 0x1103):
            if (!paletteDescriptor(st, el, static_cast<int>(el.Elem - 0x1101))) return exitRead(st);
            break;
        case key(0x0018, 0x1310):
        case key(0x0054, 0x0080):
            if (!readU16List(st, el, false)) return exitRead(st);
            break;
        case key(0x0018, 0x1602):
        case key(0x0018, 0x1604):
        case key(0x0018, 0x1606):
        case key(0x0018, 0x1608):
        case key(0x0018, 0x1612): {
            int32_t v = 0;
            if (!parseInt32(trimBlanks(readCleanText(st, el)), v)) break;
            if (e == 0x1602) info.ShutterRect[0] = v;
            else if (e == 0x1606) info.ShutterRect[1] = v;
            else if (e == 0x1604) info.ShutterRect[2] = v;
            else if (e == 0x1608) info.ShutterRect[3] = v;
            else info.ShutterRadius = v;
            break;
        }
        case key(0x0018, 0x1610):
            if (el.Length != 0 && pair()) {
                info.ShutterCentre[0] = RoundHalfEven(np.first);
                info.ShutterCentre[1] = RoundHalfEven(np.second);
            }
            break;
        case key(0x0018, 0x6000): break;  // after the value text
        case key(0x0019, 0x1220):
        case key(0x0019, 0x14D4):
            if (pair()) st.MosaicMatrix = RoundHalfEven(std::max(np.first, np.second));
            break;
        case key(0x0020, 0x000D): el.ValueTextTarget = &info.StudyInstanceUID; break;
        case key(0x0020, 0x0010): el.ValueTextTarget = &info.StudyID; break;
        case key(0x0020, 0x0020): el.ValueTextTarget = &info.PatientOrientation; break;
        case key(0x0020, 0x0060): el.ValueTextTarget = &info.Laterality; break;
        case key(0x0020, 0x0062): el.ValueTextTarget = &info.ImageLaterality; break;
        case key(0x0020, 0x0030): el.ValueTextTarget = &info.ImagePosition; break;
        case key(0x0020, 0x0032): el.ValueTextTarget = &info.ImagePositionPatient; break;
        case key(0x0020, 0x0037): el.ValueTextTarget = &info.ImageOrientationPatient; break;
        case key(0x0020, 0x0052): el.ValueTextTarget = &info.FrameOfReferenceUID; break;
        case key(0x0020, 0x4000): el.ValueTextTarget = &info.ImageComments; break;
        case key(0x0020, 0x000E): el.ValueTextTarget = &info.SeriesInstanceUID; break;
        case key(0x0020, 0x0011): readIntegerText(st, el, info.SeriesNumber); break;
        case key(0x0020, 0x0012): readIntegerText(st, el, info.AcquisitionNumber); break;
        case key(0x0020, 0x0013): readIntegerText(st, el, info.InstanceNumber); break;
        case key(0x0021, 0x1341): readIntegerText(st, el, info.MosaicSliceCount); break;
        case key(0x0020, 0x1041):
            el.ValueTextTarget = &info.SliceLocationText;
            if (!pair()) return;
            info.SliceLocation = toSingle(np.first);
            break;
        case key(0x0021, 0x134F): {
            info.MosaicSliceOrder = 0;
            std::string v;
            if (!readWholeValue(st, el, v)) return exitRead(st);
            std::string kept;
            for (unsigned char c : v)
                if (c == '?' || isUpper(c) || isLower(c)) kept += static_cast<char>(isLower(c) ? c - 32 : c);
            if (!kept.empty() && kept[0] == 'I') info.MosaicSliceOrder = 1;
            el.Consumed = true;
            break;
        }
        case key(0x0028, 0x0002): {
            uint16_t v = 0;
            if (!readU16(st, v)) return exitRead(st);
            info.SamplesPerPixel = v;
            if (el.Length > 255) st.ExplicitVR = true;
            setNumber(el, v);
            break;
        }
        case key(0x0028, 0x0004):
        case key(0x0028, 0x0040): {
            // Its letters and digits, which are also its value text.
            std::string& kept = el.ActionText;
            if (!readWholeValue(st, el, kept)) return exitRead(st);
            std::erase_if(kept, [](unsigned char c) { return !isDigit(c) && !isUpper(c) && !isLower(c); });
            el.Consumed = true;
            if (e == 0x0004) {
                if (kept == "MONOCHROME1") info.Photometric = 1;
                else if (kept == "MONOCHROME2") info.Photometric = 2;
                else if (!kept.empty() && kept[0] == 'Y') info.Photometric = 4;
                else info.Photometric = 3;
                info.Ybr422 = info.Photometric == 4 && kept.ends_with("422");
            }
            break;
        }
        case key(0x0028, 0x0006): {
            uint16_t v = 0;
            if (!readU16(st, v)) return exitRead(st);
            info.PlanarConfiguration = v;
            setNumber(el, v);
            break;
        }
        case key(0x0028, 0x0008):
            readIntegerText(st, el, info.FrameCount);
            if (info.FrameCount < 1) info.FrameCount = 1;
            if (el.HasNumber) el.Number = info.FrameCount;
            el.ValueTextTarget = &info.NumberOfFramesText;
            break;
        case key(0x0028, 0x0009):
            if (!readU16List(st, el, true)) return exitRead(st);
            break;
        case key(0x0028, 0x0010):
        case key(0x0028, 0x0011): {
            uint16_t v = 0;
            if (!readU16(st, v)) return exitRead(st);
            if (e == 0x0010) info.Rows = info.RowsRead = v;
            else info.Columns = info.ColumnsRead = v;
            setNumber(el, v);
            break;
        }
        case key(0x0028, 0x0030):
            el.ValueTextTarget = &info.PixelSpacingText;
            if (!pair()) return;
            // A spacing that is no size ("nan", negative, 1e300) is no spacing: it would give
            // lengths in millimetres that mean nothing and squash the picture.
            if (!np.both || !SaneSpacing(np.first) || !SaneSpacing(np.second)) {
                info.PixelSpacingY = info.PixelSpacingX = 1.0;
                info.HasPixelSpacing = st.PixelSpacingValid = false;
                break;
            }
            info.HasPixelSpacing = st.PixelSpacingValid = true;
            info.PixelSpacingY = np.first;
            info.PixelSpacingX = np.second;
            // Stored as Pixel Aspect Ratio carries it: vertical (row spacing) first.
            if (RoundHalfEven(info.PixelSpacingX * 1000) != RoundHalfEven(info.PixelSpacingY * 1000))
                info.PixelAspectRatio = {RoundHalfEven(info.PixelSpacingY * 100), RoundHalfEven(info.PixelSpacingX * 100)};
            break;
        case key(0x0028, 0x0034):
            if (el.Length >= 3 && pair())
                info.PixelAspectRatio = {RoundHalfEven(np.first * 100), RoundHalfEven(np.second * 100)};
            break;
        case key(0x0028, 0x0100): return bitsAllocated(st, el);
        case key(0x0028, 0x0101): return bitsStored(st, el);
        case key(0x0028, 0x0102):
        case key(0x0028, 0x0103):
        case key(0x0028, 0x0120): {
            int64_t v = 0;
            if (!readSized(st, el, v)) return exitRead(st);
            setNumber(el, v);
            if (e == 0x0103) info.IsSigned = v != 0;
            if (e == 0x0120) info.PixelPaddingValue = static_cast<int32_t>(v);
            break;
        }
        case key(0x0028, 0x0106):
        case key(0x0028, 0x0107): {
            if (e == 0x0106) info.HasSmallestPixel = true;
            if (el.Length != 0) {
                int64_t v = 0;
                if (!readSized(st, el, v)) return exitRead(st);
                (e == 0x0106 ? info.MinPixelValue : info.MaxPixelValue) = static_cast<int32_t>(v);
                el.Consumed = true;
            }
            break;
        }
        case key(0x5200, 0x9229):
        case key(0x5200, 0x9230): functionalGroups(st, el); break;
        // Inside the functional groups (walked into when of undefined length) a window or rescale
        // is a frame's: taken from the groups at the end when the top has none.
        case key(0x0028, 0x1050):
        case key(0x0028, 0x1051):
            if (el.ValueOffset < st.FunctionalGroupsEnd) break;
            st.TopWindow = true;
            if (el.Length != 0 && pair()) {
                const double limit = 2.0 * std::ldexp(1.0, std::clamp(info.BitsAllocated, -64, 1000));
                const double rounded = std::nearbyint(np.first);
                const int32_t v = rounded > limit ? -1 : RoundHalfEven(np.first);
                (e == 0x1050 ? info.WindowCenter : info.WindowWidth) = v;
            }
            break;
        case key(0x0028, 0x1052):
        case key(0x0028, 0x1053):
            if (el.ValueOffset < st.FunctionalGroupsEnd || !pair()) break;
            st.TopRescale = true;
            if (e == 0x1052) info.RescaleIntercept = toSingle(np.first);
            else info.RescaleSlope = np.first < 0.00001 ? 1.0f : toSingle(np.first);
            break;
        case key(0x0028, 0x1201): return paletteTable(st, el, 0);
        case key(0x0028, 0x1202): return paletteTable(st, el, 1);
        case key(0x0028, 0x1203): return paletteTable(st, el, 2);
        case key(0x0028, 0x1221):
        case key(0x0028, 0x1222):
        case key(0x0028, 0x1223): {
            const auto c = static_cast<size_t>(e - 0x1221);
            // The segmented data the palette expansion will read must lie inside the file.
            const int64_t avail = std::max<int64_t>(0, st.fileSize() - el.ValueOffset);
            info.PaletteOffsets[c] = static_cast<int32_t>(std::min<int64_t>(el.ValueOffset, INT32_MAX));
            info.PaletteLengths[c] = static_cast<int32_t>(std::min<int64_t>(el.Length, avail));
            skipValue(st, el);
            break;
        }
        case key(0x0028, 0x2110): el.ValueTextTarget = &info.LossyImageCompression; break;
        case key(0x0028, 0x3010): return voiLut(st, el);
        case key(0x0029, 0x1010):
            if (info.IsRLE || ((info.IsLossyJPEG || info.IsLosslessJPEG) && st.Tables.FragmentCount >= info.FrameCount))
                st.Stop = true;
            skipValue(st, el);
            break;
        case key(0x0041, 0x1010): skipValue(st, el); break;
        case key(0x0041, 0x1050):
            if (el.ValueOffset + el.Length == st.fileSize()) el.Length = 8;
            break;
        case key(0x0089, 0x1010):
            el.Length = 0;
            st.IgnoreNextItem = true;
            break;
        case key(0x0089, 0x1020):
            if (el.Length > 12) el.Length = 0;
            break;
        case key(0x2021, 0x1002):
        case key(0x7001, 0x1021):
        case key(0x7001, 0x1071):
            st.W.seek(el.ValueOffset + el.Length);
            el.ActionText = "[Large Element not displayed]";
            el.Consumed = true;
            break;
        case key(0x7FE0, 0x0000):
            if (!st.Ok) st.Stop = true;
            break;
        case key(0x7FE0, 0x0010):
            st.PixelDataSeen = true;
            if (st.ValueTextsWanted) el.ActionText = std::to_string(el.Length);
            info.IsDeltaRun16 = false;
            if (st.narrowerThanSnapshot()) {
                st.restoreSnapshot();
                st.W.seek(el.ValueOffset + el.Length);
                el.Consumed = true;
            } else if (!compressed(info)) {
                st.Stop = true;
                info.PixelDataLength = static_cast<int32_t>(std::min<int64_t>(el.Length, INT32_MAX));
                // Pixel data of undefined length is encapsulated: with no decoder chosen by the
                // transfer syntax (an unknown or missing one), its item headers and compressed
                // bytes would be shown as pixels. The header stays read; the image is refused.
                if (el.UndefinedLength) refuseUndecodable(st, info.TransferSyntaxUID);
            }
            el.Length = 0;
            break;
        case key(0xDDFF, 0x00E0): st.Stop = true; break;
        case key(0xFFFE, 0xE000): return sequenceItem(st, el);
        case key(0xFFFE, 0xE0DD): return sequenceDelimiter(st, el);
        default:
            break;
    }
}

}  // namespace detail

}  // namespace varkon::imageio
