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
};

}  // namespace varkon::testing
