#include "platform/dicom_text.h"

#include <array>

#include "platform/dicom_charset.h"
#include "platform/text1252.h"

namespace varkon::platform {

std::string DicomValueToShow(std::string_view bytes, std::string_view declaration, bool personName) {
    return DicomTextToUtf8(bytes, ParseSpecificCharacterSet(declaration), personName);
}

std::string DicomValueTo1252(std::string_view bytes, std::string_view declaration, bool personName) {
    return DicomTextToCp1252(bytes, ParseSpecificCharacterSet(declaration), nullptr, personName);
}

bool DicomValueDecodes(std::string_view bytes, std::string_view declaration, bool personName) {
    return DicomTextDecodes(bytes, ParseSpecificCharacterSet(declaration), personName);
}

DicomValueWrite EncodeDicomValue(std::string_view utf8, std::string_view declaration, bool personName) {
    DicomValueWrite w;
    const DicomCharset cs = ParseSpecificCharacterSet(declaration);
    w.declaration = trimBlanks(declaration);
    w.fits = Utf8ToDicomText(utf8, cs, w.bytes, personName);
    if (!w.fits) {
        w.bytes.clear();
        return w;
    }
    // Undeclared bytes are read as Latin-1; the object says so once it holds accented text.
    if (w.declaration.empty() && !IsAsciiText(w.bytes)) w.declaration = "ISO_IR 100";
    return w;
}

namespace {

constexpr bool letter1252(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    switch (c) {
    case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
    case 0xAA: case 0xB5: case 0xBA:
        return true;
    default:
        return c >= 0xC0 && c != 0xD7 && c != 0xF7;
    }
}

// The bytes CleanDicomText keeps, one look-up per byte: it runs over the names of every header
// of a stack as it is filed.
constexpr std::array<bool, 256> kKept = [] {
    std::array<bool, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        const auto c = static_cast<unsigned char>(v);
        t[v] = letter1252(c) || (c >= '0' && c <= '9') || c == ' ' || c == '!' || c == '+' || c == '-' || c == '/' ||
               c == '?' || c == '\\';
    }
    return t;
}();

}  // namespace

bool IsLetter1252(unsigned char c) { return letter1252(c); }

std::string CleanDicomText(std::string_view text1252) {
    std::string s(text1252);
    CleanDicomTextInPlace(s);
    return s;
}

void CleanDicomTextInPlace(std::string& text1252) {
    // Through a plain pointer and a size read once: a byte written through the string could be
    // one of its own fields to the compiler, which would read its size again after each byte.
    char* const text = text1252.data();
    for (size_t i = 0, size = text1252.size(); i < size; ++i)
        if (!kKept[static_cast<unsigned char>(text[i])]) text[i] = ' ';
}

namespace {

// Calls each(character) for every character of a UTF-8 text, by the length its lead byte gives
// (a text cut inside a character ends with the bytes it has).
template <class Each>
void ForEachCharacter(std::string_view utf8, Each each) {
    size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + n > utf8.size()) n = utf8.size() - i;
        each(utf8.substr(i, n));
        i += n;
    }
}

}  // namespace

std::string CleanDicomTextShown(std::string_view utf8) {
    std::string out;
    ForEachCharacter(utf8, [&](std::string_view one) {
        const std::string byte = utf8ToCp1252(one, '\x01');
        if (byte == "\x01" || byte.size() != 1) out += one;  // beyond the code page: a letter of its script
        else if (CleanDicomText(byte) == byte) out += one;
        else out += ' ';
    });
    return out;
}

std::string CharactersBeyond1252(std::string_view utf8) {
    std::string out;
    ForEachCharacter(utf8, [&](std::string_view one) {
        if (one.size() == 1 && static_cast<unsigned char>(one[0]) < 0x80) return;
        if (utf8ToCp1252(one, '\x01') != "\x01") return;
        const std::string shown(one);
        if ((" " + out + " ").find(" " + shown + " ") != std::string::npos) return;
        if (!out.empty()) out += ' ';
        out += shown;
    });
    return out;
}

}  // namespace varkon::platform
