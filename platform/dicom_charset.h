#pragma once
// Texts of DICOM data sets in the character set their Specific Character Set (0008,0005)
// declares, turned into the 8-bit Windows-1252 text the program holds (and back for writing).
// A data set without a declaration is read as Windows-1252, which is what stations that send
// accented names without declaring a set use in practice.
#include <string>
#include <string_view>

namespace varkon::platform {

struct DicomCharset {
    // The iconv name of the set; empty for the default repertoire and for Latin-1, whose bytes
    // the program keeps as they are; "UTF-8" for ISO_IR 192.
    std::string codec;
    std::string term;  // the declared term as the data set gives it ("" when none)
    bool known = true; // false for a term this program cannot convert
    bool asciiOnly = false;  // ISO_IR 6: the default repertoire holds no other character
    bool extended = false;   // several values: text may switch sets by escape sequences
    bool utf8() const { return codec == "UTF-8"; }
    bool bytesKept() const { return codec.empty(); }
};

// The set a value of (0008,0005) declares. With several values (code extensions) the first
// one is the set of text without escape sequences, and that is the one used; Japanese
// extensions (IR 87, IR 159) over the default repertoire are read with their escapes.
DicomCharset ParseSpecificCharacterSet(std::string_view value);

// A text value in `cs` as Windows-1252; each character that has no byte there becomes "?" and
// sets *lost. A set the program does not know keeps its bytes.
std::string DicomTextToCp1252(std::string_view bytes, const DicomCharset& cs, bool* lost = nullptr);
// A text value in `cs` as UTF-8 (for widgets that can show any character).
std::string DicomTextToUtf8(std::string_view bytes, const DicomCharset& cs);
// UTF-8 text in the bytes of `cs`; false when a character has no place in that set.
bool Utf8ToDicomText(std::string_view utf8, const DicomCharset& cs, std::string& out);

// True when every byte is below 0x80.
bool IsAsciiText(std::string_view text);

}  // namespace varkon::platform
