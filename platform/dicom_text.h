#pragma once
// One way for every form and writer to handle the text of a DICOM object: decode a value's bytes
// by the object's Specific Character Set (0008,0005) into what a form shows, encode a typed
// value for an object (or say that its declared set cannot hold it), and clean a value for the
// index and the image corners. Built on the set conversions of dicom_charset.
#include <string>
#include <string_view>

namespace varkon::platform {

// A value as a form shows it (UTF-8); a byte its declaration cannot explain becomes "?".
// `personName`: the value is a person name, whose "^" and "=" end a switch of character set.
std::string DicomValueToShow(std::string_view bytes, std::string_view declaration, bool personName = false);
// A value as the program's 8-bit text; each character that code page lacks becomes "?".
std::string DicomValueTo1252(std::string_view bytes, std::string_view declaration, bool personName = false);
// True when every byte of the value is explained by its declaration (a value holding a byte
// that decodes to no character cannot be edited and written back without losing it).
bool DicomValueDecodes(std::string_view bytes, std::string_view declaration, bool personName = false);

// A typed value (UTF-8) written into an object that declares `declaration`.
struct DicomValueWrite {
    bool fits = false;        // false: the declared set cannot hold the value
    std::string bytes;        // the value's bytes in that set
    std::string declaration;  // the declaration the object carries with it ("ISO_IR 100" for an
                              // undeclared object that gets accented Latin-1 text)
};
// With code extensions the value carries the escape sequences its characters need.
DicomValueWrite EncodeDicomValue(std::string_view utf8, std::string_view declaration, bool personName = false);

// The value with every byte that is neither a letter of the 8-bit code page, a digit nor one of
// space ! + - / ? \ turned into a blank.
std::string CleanDicomText(std::string_view text1252);
// The same cleaning of a text in place.
void CleanDicomTextInPlace(std::string& text1252);
// The same cleaning for a value as a person reads it (UTF-8): a character the 8-bit code page
// holds is kept or blanked as above, one beyond it (a Thai or Greek letter) is kept.
std::string CleanDicomTextShown(std::string_view utf8);
// True for a byte that is a letter in the 8-bit code page (A-Z, a-z and the accented ones).
bool IsLetter1252(unsigned char c);

// The distinct characters of a UTF-8 text that the 8-bit code page cannot hold, in order,
// separated by blanks ("" when there are none).
std::string CharactersBeyond1252(std::string_view utf8);

}  // namespace varkon::platform
