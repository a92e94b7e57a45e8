#pragma once
// Patient names of the sets the workstation meets, as tests send them down every road: the
// bytes an object stores under its declaration, the name as an 8-bit list holds it ("Family,
// Given"; "?" for a letter the code page lacks) and that list text as a person reads it (UTF-8).
// Written out by hand, so that they judge the conversions and do not repeat them.
#include <string>

namespace varkon::testing {

struct PersonNameCase {
    const char* charset;
    std::string stored, listed, listedUtf8;
    // For the cases whose other texts need the set too ("" elsewhere): the Patient ID and the
    // Study Description as the object stores them, and as the 8-bit list holds them.
    std::string storedId = {}, listedId = {}, storedDescription = {}, listedDescription = {};
};

inline const PersonNameCase kPersonNames[] = {
    {"ISO_IR 100", "M\xFCller^J\xFCrgen", "M\xFCller, J\xFCrgen", "M\xC3\xBCller, J\xC3\xBCrgen"},
    {"ISO_IR 192", "M\xC3\xBCller^J\xC3\xBCrgen", "M\xFCller, J\xFCrgen", "M\xC3\xBCller, J\xC3\xBCrgen"},
    {"ISO_IR 192", "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois", "Gon\xE7" "alves, Fran\xE7ois",
     "Gon\xC3\xA7" "alves, Fran\xC3\xA7ois"},
    {"ISO_IR 192", "\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87", "?ukasz, ?\xF3??", "?ukasz, ?\xC3\xB3??"},
    {"ISO_IR 192", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80", "??????, ????",
     "??????, ????"},
    {"ISO_IR 6", "Smith^John", "Smith, John", "Smith, John"},
    // Greek, with a Patient ID whose letters the 8-bit list lacks ("?" there is a wildcard in
    // a query key, so only the stored value may leave the program).
    {"ISO_IR 126", "\xD0\xE1\xF0\xE1\xE4\xFC\xF0\xEF\xF5\xEB\xEF\xF2^\xC3\xE9\xFE\xF1\xE3\xEF\xF2",
     "????????????, ???????", "????????????, ???????", "\xC4\xC9" "1234", "??1234",
     "\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDE \xEC\xE5\xEB\xDD\xF4\xE7", "???????? ??????"},
    // Hebrew.
    {"ISO_IR 138", "\xEB\xE4\xEF^\xE3\xE5\xE3", "???, ???", "???, ???"},
    // Letters Windows-1252 has and Latin-1 lacks (0x8A, 0x8C, 0x8E there are controls in Latin-1).
    {"ISO_IR 192", "\xC5\xA0imek^\xC5\x92" "dipe \xC5\xBD" "ofie", "\x8Aimek, \x8C" "dipe \x8E" "ofie",
     "\xC5\xA0imek, \xC5\x92" "dipe \xC5\xBD" "ofie", "", "", "Kontrolle \xE2\x82\xAC 80", "Kontrolle \x80 80"},
    // Korean with code extensions: alphabetic, ideographic and phonetic groups, each component
    // calling KS X 1001 again after its delimiter.
    {"\\ISO 2022 IR 149",
     "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF",
     "Hong, Gildong=?, ?\?=?, ?\?", "Hong, Gildong=?, ?\?=?, ?\?"},
};

// The Korean case (code extensions, three groups).
inline const PersonNameCase& kKoreanPerson = kPersonNames[std::size(kPersonNames) - 1];

// The Korean case's name as a person reads it (UTF-8): Hong^Gildong=洪^吉洞=홍^길동.
inline const std::string kKoreanNameUtf8 =
    "Hong^Gildong=\xE6\xB4\xAA^\xE5\x90\x89\xE6\xB4\x9E=\xED\x99\x8D^\xEA\xB8\xB8\xEB\x8F\x99";

}  // namespace varkon::testing
