#include "platform/dicom_charset.h"

#include <iconv.h>

#include <cerrno>
#include <utility>

#include "platform/text1252.h"

namespace varkon::platform {

namespace {

std::string trimmedUpper(std::string_view v) {
    std::string t = trimBlanks(v);
    return asciiUpper(t);
}

// Runs iconv from one set to another; false when a character cannot be converted or the
// input is malformed. With `marked`, each byte that cannot be read becomes "?" and the rest
// is still converted.
bool convert(std::string_view in, const char* from, const char* to, std::string& out, bool marked = false) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return false;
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
            if (!marked || srcLeft == 0) break;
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

}  // namespace

bool IsAsciiText(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

DicomCharset ParseSpecificCharacterSet(std::string_view value) {
    DicomCharset cs;
    const size_t sep = value.find('\\');
    std::string first = trimmedUpper(value.substr(0, sep));
    cs.term = trimBlanks(value.substr(0, sep));
    cs.extended = sep != std::string_view::npos;
    // With code extensions the first term names the set of the text before any escape.
    if (first.rfind("ISO 2022 ", 0) == 0) first = "ISO_" + first.substr(9);
    // Japanese extensions: the escapes switch between ASCII (or romaji) and the kanji sets;
    // half-width katakana of an IR 13 first set have no place there and are marked.
    if (cs.extended && (first.empty() || first == "ISO_IR 6" || first == "ISO_IR 13")) {
        const std::string rest = asciiUpper(value.substr(sep));
        if (rest.find("IR 87") != std::string::npos || rest.find("IR 159") != std::string::npos) {
            cs.codec = "ISO-2022-JP-2";
            return cs;
        }
    }
    if (first == "ISO_IR 6" && !cs.extended) cs.asciiOnly = true;
    if (first.empty() || first == "ISO_IR 6" || first == "ISO_IR 100") return cs;
    static const std::pair<const char*, const char*> kSets[] = {
        {"ISO_IR 192", "UTF-8"},      {"ISO_IR 101", "ISO-8859-2"}, {"ISO_IR 109", "ISO-8859-3"},
        {"ISO_IR 110", "ISO-8859-4"}, {"ISO_IR 144", "ISO-8859-5"}, {"ISO_IR 127", "ISO-8859-6"},
        {"ISO_IR 126", "ISO-8859-7"}, {"ISO_IR 138", "ISO-8859-8"}, {"ISO_IR 148", "ISO-8859-9"},
        {"ISO_IR 203", "ISO-8859-15"}, {"ISO_IR 166", "TIS-620"},   {"GB18030", "GB18030"},
        {"GBK", "GBK"},               {"ISO_IR 13", "SHIFT_JIS"},
    };
    for (const auto& [term, codec] : kSets)
        if (first == term) {
            cs.codec = codec;
            return cs;
        }
    cs.known = false;
    return cs;
}

std::string DicomTextToCp1252(std::string_view bytes, const DicomCharset& cs, bool* lost) {
    if (cs.bytesKept() || !cs.known || (IsAsciiText(bytes) && !cs.extended)) return std::string(bytes);
    if (cs.utf8()) return utf8To1252Marked(bytes, lost);
    return utf8To1252Marked(DicomTextToUtf8(bytes, cs), lost);
}

std::string DicomTextToUtf8(std::string_view bytes, const DicomCharset& cs) {
    if (IsAsciiText(bytes) && !cs.extended) return std::string(bytes);
    if (cs.bytesKept() || !cs.known) return cp1252ToUtf8(bytes);
    // Bytes that do not belong to the declared set (Latin-1 under ISO_IR 192, say) are marked
    // "?" rather than dropped or shown as something else.
    std::string utf8;
    convert(bytes, cs.codec.c_str(), "UTF-8", utf8, true);
    return utf8;
}

bool Utf8ToDicomText(std::string_view utf8, const DicomCharset& cs, std::string& out) {
    if (IsAsciiText(utf8)) {
        out = std::string(utf8);
        return true;
    }
    // ISO_IR 6 is ASCII alone; a declaration with code extensions would need each value's
    // escapes placed by its components. Either file takes other text only once it is UTF-8.
    if (cs.asciiOnly || cs.extended) return false;
    if (cs.utf8()) {
        // Malformed input is refused rather than written into a file.
        return convert(utf8, "UTF-8", "UTF-8", out);
    }
    if (!cs.known) return false;
    if (cs.bytesKept()) {
        // Latin-1 (and the default repertoire as stations use it): Windows-1252's extra
        // characters at 0x80..0x9F are controls there, so they are refused too.
        out = utf8ToCp1252(utf8, '\x01');
        for (unsigned char c : out)
            if (c == 0x01 || (c >= 0x80 && c < 0xA0)) return false;
        return true;
    }
    return convert(utf8, "UTF-8", cs.codec.c_str(), out);
}

}  // namespace varkon::platform
