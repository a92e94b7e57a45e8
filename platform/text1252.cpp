/*
 * Converts between Windows-1252 bytes and UTF-8, and offers ASCII-only case, trimming and
 * placeholder helpers. Both directions share the table for 0x80 to 0x9F: encoding indexes it by
 * byte, decoding searches it for the code point. Other byte values equal their code points.
 */
#include "platform/text1252.h"

#include <array>
#include <cstdint>

namespace varkon::platform {

namespace {
// Code points of 0x80..0x9F.
constexpr std::array<uint16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Three bytes are enough, as the largest code point passed in is 0x2122 from the table. For
// example, 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Gives -1 when no byte stands for the code point. 0x201C sits at index 19 of the table, so it
// gives 0x93.
int toByte(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return int(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp) return 0x80 + i;
    return -1;
}
}  // namespace

std::string cp1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) out += char(c);
        else if (c < 0xA0) appendUtf8(out, kHigh[c - 0x80]);
        else appendUtf8(out, c);
    }
    return out;
}

std::string utf8ToCp1252(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = (unsigned char)text[i];
        uint32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else { out += replacement; ++i; continue; }
        // A sequence that would run past the end counts as malformed, and the loop below then
        // reads nothing.
        bool ok = i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char cc = (unsigned char)text[i + k];
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        // Skips just one byte, so decoding resumes at the next one. A text cut to E4 B8 therefore
        // gives two replacements, whereas a complete character outside the code page gives one.
        if (!ok) { out += replacement; ++i; continue; }
        int b = toByte(cp);
        out += b < 0 ? replacement : char(b);
        i += len;
    }
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

std::string asciiLower(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

bool sameTextAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiUpper(a) == asciiUpper(b);
}

std::string trimBlanks(std::string_view text) {
    // The casts to unsigned matter: where char is signed, bytes from 0x80 up would be negative and
    // be trimmed as blanks.
    size_t b = 0, e = text.size();
    while (b < e && (unsigned char)text[b] <= ' ') ++b;
    while (e > b && (unsigned char)text[e - 1] <= ' ') --e;
    return std::string(text.substr(b, e - b));
}

std::string fillNumberedPlaces(std::string_view sentence, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(sentence.size());
    for (size_t i = 0; i < sentence.size(); ++i) {
        // Just one digit is read, so "%10" is place 1 followed by a 0. A percent sign without a
        // digit from 1 to 9 is copied as it is.
        if (sentence[i] == '%' && i + 1 < sentence.size() && sentence[i + 1] >= '1' && sentence[i + 1] <= '9') {
            const size_t k = static_cast<size_t>(sentence[i + 1] - '1');
            if (k < values.size()) out += values[k];
            ++i;
        } else {
            out += sentence[i];
        }
    }
    return out;
}

}  // namespace varkon::platform
