#pragma once
// Texts of DICOM data sets in the character sets their Specific Character Set (0008,0005)
// declares, turned into the 8-bit Windows-1252 text the program holds, into UTF-8 for widgets,
// and back for writing. One table holds every declared set with the escape sequence that calls
// it and the code element (G0 or G1) it occupies; code extensions are decoded by following the
// escapes byte by byte. A data set without a declaration is read as Windows-1252, which is what
// stations that send accented names without declaring a set use in practice.
#include <string>
#include <string_view>

namespace varkon::platform {

struct DicomCharset {
    // The iconv name of a set that covers the whole value (ISO_IR 192, GB18030, GBK); empty for
    // the sets decoded through the table.
    std::string codec;
    std::string term;  // the first declared term as the data set gives it ("" when none)
    bool known = true; // false for a term this program cannot convert
    bool asciiOnly = false;  // ISO_IR 6 alone: the default repertoire holds no other character
    bool extended = false;   // several values: text may switch sets by escape sequences
    // The default repertoire, or Latin-1, without extensions: the program keeps these bytes as
    // they are (read as Windows-1252, as stations that write 0x80..0x9F letters mean them).
    bool latin = true;
    unsigned declared = 0;  // the table rows the declaration allows, one bit each
    int initialG0 = -1, initialG1 = -1;  // the rows in force at the start of a value (-1: none)
    bool utf8() const { return codec == "UTF-8"; }
    bool bytesKept() const { return latin; }
};

// The sets a value of (0008,0005) declares: the first value is in force at the start of every
// text value (and after each delimiter); the others may be called by their escape sequences.
DicomCharset ParseSpecificCharacterSet(std::string_view value);

// A text value in `cs` as Windows-1252; each character that has no byte there becomes "?" and
// sets *lost. A set the program does not know keeps its bytes. `personName`: the value is of a
// person name, whose "^" and "=" return to the first set as "\" and line ends do in every value.
std::string DicomTextToCp1252(std::string_view bytes, const DicomCharset& cs, bool* lost = nullptr,
                              bool personName = false);
// The same into `out`, whose buffer is reused (a header read fills the same record fields file
// after file).
void DicomTextToCp1252(std::string_view bytes, const DicomCharset& cs, std::string& out);
// A text value in `cs` as UTF-8 (for widgets that can show any character); each byte that no
// declared set explains becomes "?".
std::string DicomTextToUtf8(std::string_view bytes, const DicomCharset& cs, bool personName = false);
// True when every byte of the value is explained by `cs` (no "?" stands for a lost byte).
bool DicomTextDecodes(std::string_view bytes, const DicomCharset& cs, bool personName = false);
// UTF-8 text in the bytes of `cs`, with the escape sequences code extensions need; false when a
// character has no place in any declared set.
bool Utf8ToDicomText(std::string_view utf8, const DicomCharset& cs, std::string& out, bool personName = false);

// Text in the set an iconv name gives (a page's declared charset, say) as UTF-8; each byte that
// set cannot read becomes "?". An unknown name is read as Windows-1252.
std::string TextInSetToUtf8(std::string_view bytes, const std::string& setName);

// True when every byte is below 0x80.
bool IsAsciiText(std::string_view text);

}  // namespace varkon::platform
