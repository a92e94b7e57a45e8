#pragma once
// Text is held as 8-bit Windows-1252 bytes everywhere (files, wire, index); these helpers convert
// at the edges (UTF-8 for the terminal, XML and Qt) and give the byte-wise case rules of the
// original program (ASCII letters only).
#include <string>
#include <string_view>
#include <vector>

namespace varkon::platform {

// Every byte maps to one code point; the five bytes that Windows-1252 leaves unassigned map to
// the C1 control of the same value, so that the conversion round-trips.
std::string cp1252ToUtf8(std::string_view text);
// Code points outside Windows-1252 (and malformed UTF-8) become `replacement`.
std::string utf8ToCp1252(std::string_view text, char replacement = '?');

std::string asciiUpper(std::string_view text);
std::string asciiLower(std::string_view text);
bool sameTextAscii(std::string_view a, std::string_view b);  // case-insensitive for A-Z only
std::string trimBlanks(std::string_view text);  // cuts bytes <= ' ' at both ends, like Trim
// A sentence of a language file with "%1", "%2", ... replaced by values[0], values[1], ... (a
// value missing: nothing), in one pass, so that a value holding "%2" is not filled again.
std::string fillNumberedPlaces(std::string_view sentence, const std::vector<std::string>& values);

}  // namespace varkon::platform
