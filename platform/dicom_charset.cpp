#include "platform/dicom_charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/text1252.h"

namespace varkon::platform {

namespace {

// How a set's bytes stand in a value and how they are handed to iconv.
enum class Form {
    Ascii,     // the default repertoire (and JIS X 0201 romaji, read as ASCII: its 0x5C is the
               // value delimiter there too)
    Single,    // one byte 0xA0..0xFF in G1, given to the codec as it is
    Double,    // two bytes 0xA1..0xFE in G1 (EUC form), given to the codec as they are
    Jis0208,   // two bytes 0x21..0x7E in G0, given to EUC-JP with the high bit set
    Jis0212,   // two bytes 0x21..0x7E in G0, given to EUC-JP behind 0x8F with the high bit set
    Whole,     // the set covers the value without code extensions (UTF-8, GB18030, GBK)
};

struct CharsetRow {
    const char* term;      // the defined term without code extensions ("" when there is none)
    const char* term2022;  // the defined term with code extensions ("" when there is none)
    const char* escape;    // the bytes after ESC that call the set ("" when none)
    int slot;              // 0: G0, 1: G1, -1: the whole value
    Form form;
    const char* codec;     // iconv name ("" for ASCII)
};

// Every set a value of (0008,0005) may declare. ISO_IR 13 declares two rows: romaji in G0 and
// katakana in G1. The default repertoire's row comes first: an escape back to it is always
// understood.
constexpr CharsetRow kRows[] = {
    {"ISO_IR 6", "ISO 2022 IR 6", "(B", 0, Form::Ascii, ""},
    {"ISO_IR 100", "ISO 2022 IR 100", "-A", 1, Form::Single, "ISO-8859-1"},
    {"ISO_IR 101", "ISO 2022 IR 101", "-B", 1, Form::Single, "ISO-8859-2"},
    {"ISO_IR 109", "ISO 2022 IR 109", "-C", 1, Form::Single, "ISO-8859-3"},
    {"ISO_IR 110", "ISO 2022 IR 110", "-D", 1, Form::Single, "ISO-8859-4"},
    {"ISO_IR 144", "ISO 2022 IR 144", "-L", 1, Form::Single, "ISO-8859-5"},
    {"ISO_IR 127", "ISO 2022 IR 127", "-G", 1, Form::Single, "ISO-8859-6"},
    {"ISO_IR 126", "ISO 2022 IR 126", "-F", 1, Form::Single, "ISO-8859-7"},
    {"ISO_IR 138", "ISO 2022 IR 138", "-H", 1, Form::Single, "ISO-8859-8"},
    {"ISO_IR 148", "ISO 2022 IR 148", "-M", 1, Form::Single, "ISO-8859-9"},
    {"ISO_IR 203", "ISO 2022 IR 203", "-b", 1, Form::Single, "ISO-8859-15"},
    {"ISO_IR 166", "ISO 2022 IR 166", "-T", 1, Form::Single, "TIS-620"},
    {"ISO_IR 13", "ISO 2022 IR 13", "(J", 0, Form::Ascii, ""},
    {"ISO_IR 13", "ISO 2022 IR 13", ")I", 1, Form::Single, "SHIFT_JIS"},  // its single bytes 0xA1..0xDF
    {"", "ISO 2022 IR 87", "$B", 0, Form::Jis0208, "EUC-JP"},
    {"", "ISO 2022 IR 159", "$(D", 0, Form::Jis0212, "EUC-JP"},
    {"", "ISO 2022 IR 149", "$)C", 1, Form::Double, "EUC-KR"},
    {"", "ISO 2022 IR 58", "$)A", 1, Form::Double, "GB2312"},
    {"ISO_IR 192", "", "", -1, Form::Whole, "UTF-8"},
    {"GB18030", "", "", -1, Form::Whole, "GB18030"},
    {"GBK", "", "", -1, Form::Whole, "GBK"},
};
constexpr int kRowCount = int(std::size(kRows));
static_assert(kRowCount <= 32, "the declared rows are a bit set");

std::string trimmedUpper(std::string_view v) {
    std::string t = trimBlanks(v);
    return asciiUpper(t);
}

// Runs iconv from one set to another; false when a character cannot be converted or the
// input is malformed. With `marked`, each byte that cannot be read becomes "?" and the rest
// is still converted.
bool convert(std::string_view in, const char* from, const char* to, std::string& out, bool marked = false) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) {
        if (marked) out.assign(in.size(), '?');
        return false;
    }
    out.clear();
    std::string buf(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), buf.size() - dstLeft);
        if (r == size_t(-1)) {
            if (errno == E2BIG) continue;
            ok = false;
            if (!marked) break;
            out += '?';
            ++src;
            --srcLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return ok;
}

// Decodes UTF-8 into Windows-1252, one "?" for each character without a byte there.
std::string utf8To1252Marked(std::string_view utf8, bool* lost) {
    std::string out = utf8ToCp1252(utf8, '\x01');
    bool any = false;
    for (char& c : out)
        if (c == '\x01') {
            c = '?';
            any = true;
        }
    if (lost && any) *lost = true;
    return out;
}

// The rows a term names (with or without "ISO 2022"; a term with code extensions may also be
// written in the plain form), as a bit set; 0 when the term is unknown.
unsigned rowsOfTerm(const std::string& upper) {
    unsigned bits = 0;
    for (int i = 0; i < kRowCount; ++i) {
        const CharsetRow& r = kRows[i];
        if ((*r.term && upper == r.term) || (*r.term2022 && upper == r.term2022)) bits |= 1u << i;
        // "ISO_IR 87" and friends, written without the "ISO 2022" prefix.
        if (!*r.term && *r.term2022 && upper == "ISO_IR " + std::string(r.term2022 + 12)) bits |= 1u << i;
    }
    return bits;
}

bool twoByte(Form f) { return f == Form::Double || f == Form::Jis0208 || f == Form::Jis0212; }

bool isControlReset(unsigned char c) { return c == '\r' || c == '\n' || c == '\f' || c == '\t'; }
bool isDelimiter(unsigned char c, bool personName) {
    return c == '\\' || (personName && (c == '^' || c == '='));
}

// The escape sequence (after ESC) at the start of `rest`: the row it calls, or -1.
int rowOfEscape(std::string_view rest, size_t* length) {
    for (int i = 0; i < kRowCount; ++i) {
        const size_t n = std::strlen(kRows[i].escape);
        if (n && rest.substr(0, n) == kRows[i].escape) {
            *length = n;
            return i;
        }
    }
    return -1;
}

// Length of an escape sequence this program does not know: intermediate bytes 0x20..0x2F, then
// one final byte 0x30..0x7E (0 when the bytes are no escape sequence).
size_t unknownEscapeLength(std::string_view rest) {
    size_t n = 0;
    while (n < rest.size() && static_cast<unsigned char>(rest[n]) >= 0x20 && static_cast<unsigned char>(rest[n]) <= 0x2F)
        ++n;
    if (n < rest.size() && static_cast<unsigned char>(rest[n]) >= 0x30 && static_cast<unsigned char>(rest[n]) <= 0x7E)
        return n + 1;
    return 0;
}

constexpr int kUnexplained = -2;  // a slot an undeclared escape sequence called

// Decodes a value under a declaration of table rows: each escape switches the slot of its set,
// each byte is read in the set of its slot, and a byte no declared set explains becomes "?".
std::string decodeByTable(std::string_view bytes, const DicomCharset& cs, bool personName, bool* marked = nullptr) {
    std::string out, run;
    int runRow = -1;
    auto flush = [&] {
        if (run.empty()) return;
        const CharsetRow& r = kRows[runRow];
        if (r.form == Form::Ascii) {
            out += run;
        } else {
            std::string u;
            if (!convert(run, r.codec, "UTF-8", u, true) && marked) *marked = true;
            out += u;
        }
        run.clear();
    };
    auto put = [&](int row, std::string_view b) {
        if (row != runRow) {
            flush();
            runRow = row;
        }
        run += b;
    };
    auto mark = [&] {
        flush();
        out += '?';
        if (marked) *marked = true;
    };
    int g0 = cs.initialG0 >= 0 ? cs.initialG0 : 0, g1 = cs.initialG1;
    auto reset = [&] {
        g0 = cs.initialG0 >= 0 ? cs.initialG0 : 0;
        g1 = cs.initialG1;
    };
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B) {
            size_t len = 0;
            const int row = rowOfEscape(bytes.substr(i + 1), &len);
            if (row < 0) {
                // Not a set this program knows: the sequence and the bytes it would explain
                // are marked, the rest of the value is read on.
                mark();
                i += 1 + unknownEscapeLength(bytes.substr(i + 1));
                continue;
            }
            const bool allowed = row == 0 || (cs.declared & (1u << row));
            (kRows[row].slot == 0 ? g0 : g1) = allowed ? row : kUnexplained;
            i += 1 + len;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            if (isControlReset(c)) reset();
            put(0, bytes.substr(i, 1));
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (c == 0x20) {
                put(0, " ");
                ++i;
                continue;
            }
            if (g0 == kUnexplained) {
                mark();
                ++i;
                continue;
            }
            const CharsetRow& r = kRows[g0];
            if (r.form == Form::Jis0208 || r.form == Form::Jis0212) {
                const unsigned char d = i + 1 < n ? static_cast<unsigned char>(bytes[i + 1]) : 0;
                if (d < 0x21 || d > 0x7E) {
                    mark();
                    ++i;
                    continue;
                }
                std::string euc;
                if (r.form == Form::Jis0212) euc += '\x8F';
                euc += char(c | 0x80);
                euc += char(d | 0x80);
                put(g0, euc);
                i += 2;
                continue;
            }
            if (isDelimiter(c, personName)) reset();
            put(0, bytes.substr(i, 1));
            ++i;
            continue;
        }
        if (g1 < 0) {
            mark();
            ++i;
            continue;
        }
        const CharsetRow& r = kRows[g1];
        if (r.form == Form::Double) {
            const unsigned char d = i + 1 < n ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            if (c < 0xA1 || d < 0xA1 || d == 0xFF) {
                mark();
                ++i;
                continue;
            }
            put(g1, bytes.substr(i, 2));
            i += 2;
            continue;
        }
        if (c < 0xA0) mark();  // the control half of G1 holds no text
        else put(g1, bytes.substr(i, 1));
        ++i;
    }
    flush();
    return out;
}

// One character (UTF-8) in the bytes of a row as they stand in a value; false when the row has
// no place for it.
bool encodeInRow(int row, std::string_view ch, std::vector<iconv_t>& cds, std::string& bytes) {
    const CharsetRow& r = kRows[row];
    if (cds[size_t(row)] == iconv_t(0)) cds[size_t(row)] = iconv_open(r.codec, "UTF-8");
    iconv_t cd = cds[size_t(row)];
    if (cd == iconv_t(-1)) return false;
    char buf[16];
    char* src = const_cast<char*>(ch.data());
    size_t srcLeft = ch.size();
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == size_t(-1) || srcLeft) return false;
    const std::string got(buf, sizeof buf - dstLeft);
    auto high = [&](size_t k) { return k < got.size() && static_cast<unsigned char>(got[k]) >= 0xA1; };
    switch (r.form) {
    case Form::Single:
        if (got.size() != 1 || static_cast<unsigned char>(got[0]) < 0xA0) return false;
        bytes = got;
        return true;
    case Form::Double:
        if (got.size() != 2 || !high(0) || !high(1)) return false;
        bytes = got;
        return true;
    case Form::Jis0208:
        if (got.size() != 2 || !high(0) || !high(1) || static_cast<unsigned char>(got[0]) == 0xFF) return false;
        bytes = {char(got[0] & 0x7F), char(got[1] & 0x7F)};
        return true;
    case Form::Jis0212:
        if (got.size() != 3 || static_cast<unsigned char>(got[0]) != 0x8F || !high(1) || !high(2)) return false;
        bytes = {char(got[1] & 0x7F), char(got[2] & 0x7F)};
        return true;
    default:
        return false;
    }
}

// Writes UTF-8 text under a declaration with code extensions: each character goes into the
// first declared set that holds it, with the escape that calls the set where it is not in
// force; before each delimiter and at the end G0 returns to the first set, and after a
// delimiter the first set's G1 is in force again, as readers expect.
bool encodeByTable(std::string_view utf8, const DicomCharset& cs, std::string& out, bool personName) {
    std::vector<iconv_t> cds(kRowCount, iconv_t(0));
    struct Closer {
        std::vector<iconv_t>& c;
        ~Closer() {
            for (iconv_t cd : c)
                if (cd != iconv_t(0) && cd != iconv_t(-1)) iconv_close(cd);
        }
    } closer{cds};
    const int g0Start = cs.initialG0 >= 0 ? cs.initialG0 : 0;
    int g0 = g0Start, g1 = cs.initialG1;
    out.clear();
    auto call = [&](int row) {
        out += '\x1B';
        out += kRows[row].escape;
        (kRows[row].slot == 0 ? g0 : g1) = row;
    };
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            if (kRows[g0].form != Form::Ascii) call(g0Start);
            out += char(c);
            if (isControlReset(c) || isDelimiter(c, personName)) g1 = cs.initialG1;
            ++i;
            continue;
        }
        const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (!len || i + len > utf8.size()) return false;
        const std::string_view ch = utf8.substr(i, len);
        i += len;
        // The set in force first, then the declared ones in table order.
        std::string bytes;
        int chosen = -1;
        for (int row : {g1, g0})
            if (row >= 0 && kRows[row].form != Form::Ascii && encodeInRow(row, ch, cds, bytes)) {
                chosen = row;
                break;
            }
        for (int row = 0; chosen < 0 && row < kRowCount; ++row)
            if ((cs.declared & (1u << row)) && kRows[row].form != Form::Ascii && kRows[row].form != Form::Whole &&
                encodeInRow(row, ch, cds, bytes))
                chosen = row;
        if (chosen < 0) return false;
        if ((kRows[chosen].slot == 0 ? g0 : g1) != chosen) call(chosen);
        out += bytes;
    }
    if (g0 != g0Start) call(g0Start);
    return true;
}

}  // namespace

std::string TextInSetToUtf8(std::string_view bytes, const std::string& setName) {
    if (IsAsciiText(bytes)) return std::string(bytes);
    iconv_t probe = iconv_open("UTF-8", setName.c_str());
    if (probe == iconv_t(-1)) return cp1252ToUtf8(bytes);
    iconv_close(probe);
    std::string out;
    convert(bytes, setName.c_str(), "UTF-8", out, true);
    return out;
}

bool IsAsciiText(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

DicomCharset ParseSpecificCharacterSet(std::string_view value) {
    DicomCharset cs;
    size_t sep = value.find('\\');
    const std::string first = trimmedUpper(value.substr(0, sep));
    cs.term = trimBlanks(value.substr(0, sep));
    cs.extended = sep != std::string_view::npos;
    if (!cs.extended && (first.empty() || first == "ISO_IR 6" || first == "ISO_IR 100")) {
        cs.asciiOnly = first == "ISO_IR 6";
        return cs;
    }
    cs.latin = false;
    unsigned firstRows = first.empty() ? 1u : rowsOfTerm(first);
    if (!firstRows) {
        cs.known = false;
        cs.latin = true;
        return cs;
    }
    // A term written with "ISO 2022" names code extensions even when it stands alone (some
    // archives write "ISO 2022 IR 87" for Japanese): its escapes are followed wherever ESC
    // appears, as though the value were "\term".
    if (first.rfind("ISO 2022 ", 0) == 0) cs.extended = true;
    for (int i = 0; i < kRowCount; ++i) {
        if (!(firstRows & (1u << i))) continue;
        if (kRows[i].form == Form::Whole) {
            // UTF-8 and the Chinese sets cover the value alone.
            cs.codec = kRows[i].codec;
            cs.extended = false;
            return cs;
        }
        // A value never starts in a two-byte set: G0 holds ASCII (or romaji) until an escape
        // calls the kanji, and G1 no Korean or Chinese before its escape; a set of one byte per
        // character named first is in force from the start.
        if (twoByte(kRows[i].form)) {
            cs.extended = true;  // "ISO_IR 87" alone, say: the kanji come only by escape
            continue;
        }
        (kRows[i].slot == 0 ? cs.initialG0 : cs.initialG1) = i;
    }
    cs.declared = firstRows;
    while (sep != std::string_view::npos) {
        const size_t start = sep + 1;
        sep = value.find('\\', start);
        const std::string term = trimmedUpper(value.substr(start, sep == std::string_view::npos ? sep : sep - start));
        // A term this program does not know declares nothing: the bytes it would explain are
        // marked where they stand.
        if (!term.empty()) cs.declared |= rowsOfTerm(term);
    }
    return cs;
}

namespace {

// The bytes are already the 8-bit text.
bool cp1252AsItStands(std::string_view bytes, const DicomCharset& cs) {
    return cs.bytesKept() || (IsAsciiText(bytes) && !cs.extended);
}

}  // namespace

std::string DicomTextToCp1252(std::string_view bytes, const DicomCharset& cs, bool* lost, bool personName) {
    if (cp1252AsItStands(bytes, cs)) return std::string(bytes);
    if (cs.utf8()) return utf8To1252Marked(bytes, lost);
    return utf8To1252Marked(DicomTextToUtf8(bytes, cs, personName), lost);
}

void DicomTextToCp1252(std::string_view bytes, const DicomCharset& cs, std::string& out) {
    if (cp1252AsItStands(bytes, cs)) out.assign(bytes);
    else out = DicomTextToCp1252(bytes, cs);
}

std::string DicomTextToUtf8(std::string_view bytes, const DicomCharset& cs, bool personName) {
    if (IsAsciiText(bytes) && !cs.extended) return std::string(bytes);
    if (cs.bytesKept()) return cp1252ToUtf8(bytes);
    if (!cs.codec.empty()) {
        // Bytes that do not belong to the declared set (Latin-1 under ISO_IR 192, say) are
        // marked "?" rather than dropped or shown as something else.
        std::string utf8;
        convert(bytes, cs.codec.c_str(), "UTF-8", utf8, true);
        return utf8;
    }
    return decodeByTable(bytes, cs, personName);
}

bool DicomTextDecodes(std::string_view bytes, const DicomCharset& cs, bool personName) {
    if (!cs.known) return IsAsciiText(bytes);
    if (cp1252AsItStands(bytes, cs)) return true;
    std::string utf8;
    if (!cs.codec.empty()) return convert(bytes, cs.codec.c_str(), "UTF-8", utf8);
    bool marked = false;
    decodeByTable(bytes, cs, personName, &marked);
    return !marked;
}

bool Utf8ToDicomText(std::string_view utf8, const DicomCharset& cs, std::string& out, bool personName) {
    if (IsAsciiText(utf8)) {
        out = std::string(utf8);
        return true;
    }
    // ISO_IR 6 is ASCII alone: other text takes another declaration for the whole object.
    if (cs.asciiOnly || !cs.known) return false;
    if (cs.bytesKept()) {
        // Latin-1 (and the default repertoire as stations use it): Windows-1252's extra
        // characters at 0x80..0x9F are controls there, so they are refused too.
        out = utf8ToCp1252(utf8, '\x01');
        for (unsigned char c : out)
            if (c == 0x01 || (c >= 0x80 && c < 0xA0)) return false;
        return true;
    }
    if (!cs.codec.empty()) {
        // Malformed input is refused rather than written into a file.
        return convert(utf8, "UTF-8", cs.codec.c_str(), out);
    }
    return encodeByTable(utf8, cs, out, personName);
}

}  // namespace varkon::platform
