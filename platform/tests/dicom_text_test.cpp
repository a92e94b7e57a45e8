#include "platform/dicom_text.h"

#include <gtest/gtest.h>

#include "platform/testing/person_names.h"

using namespace varkon::platform;

namespace {
// "Müller^Jürgen" and friends in the bytes each declaration calls for.
const std::string kMuellerUtf8 = "M\xC3\xBCller^J\xC3\xBCrgen";
const std::string kGoncalvesUtf8 = "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois";
const std::string kLukaszUtf8 = "\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87";
const std::string kIvanovUtf8 = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80";
const std::string kYamadaIr87 = "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B";
const std::string kYamadaUtf8 = "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E";
}  // namespace

// Every road decodes a value by the object's declaration: the form text (UTF-8) and the
// 8-bit text, where a letter that code page lacks is "?".
TEST(DicomText, ValuesDecodeByTheirDeclaration) {
    struct Case {
        const char* what;
        std::string declaration, bytes, shown, text1252;
    } cases[] = {
        {"Latin-1", "ISO_IR 100", "M\xFCller^J\xFCrgen", kMuellerUtf8, "M\xFCller^J\xFCrgen"},
        {"UTF-8", "ISO_IR 192", kMuellerUtf8, kMuellerUtf8, "M\xFCller^J\xFCrgen"},
        {"UTF-8 Portuguese", "ISO_IR 192", kGoncalvesUtf8, kGoncalvesUtf8, "Gon\xE7" "alves^Fran\xE7ois"},
        {"UTF-8 Polish", "ISO_IR 192", kLukaszUtf8, kLukaszUtf8, "?ukasz^?\xF3??"},
        {"UTF-8 Cyrillic", "ISO_IR 192", kIvanovUtf8, kIvanovUtf8, "??????^????"},
        {"ASCII", "ISO_IR 6", "Smith^John", "Smith^John", "Smith^John"},
        {"undeclared", "", "Andr\xE9^Zo\xEB", "Andr\xC3\xA9^Zo\xC3\xAB", "Andr\xE9^Zo\xEB"},
        {"Japanese extensions", "\\ISO 2022 IR 87", kYamadaIr87, kYamadaUtf8, "Yamada^Tarou=??^??"},
        {"Japanese extensions after IR 6", "ISO 2022 IR 6\\ISO 2022 IR 87", kYamadaIr87, kYamadaUtf8,
         "Yamada^Tarou=??^??"},
        // IR 13 first: katakana in G1 from the start, kanji called into G0.
        {"Japanese extensions after IR 13", "ISO 2022 IR 13\\ISO 2022 IR 87", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=" + kYamadaIr87.substr(13),
         "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E",
         "????^??\?=?\?^??"},
        // Raw Latin-1 under a UTF-8 declaration: the letters are marked, not dropped.
        {"Latin-1 bytes under ISO_IR 192", "ISO_IR 192", "M\xFCller", "M?ller", "M?ller"},
        {"katakana", "ISO_IR 13", "\xD4\xCF\xC0\xDE", "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E", "????"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DicomValueToShow(c.bytes, c.declaration), c.shown);
        EXPECT_EQ(DicomValueTo1252(c.bytes, c.declaration), c.text1252);
    }
}

// A typed value goes into an object in the set it declares, or the caller learns that it cannot.
TEST(DicomText, TypedValuesEncodeForTheObjectOrAreRefused) {
    struct Case {
        const char* what;
        std::string declaration, typed;
        bool fits;
        std::string bytes, declarationAfter;
    } cases[] = {
        {"Latin-1", "ISO_IR 100", kMuellerUtf8, true, "M\xFCller^J\xFCrgen", "ISO_IR 100"},
        {"Latin-1 lacks Polish", "ISO_IR 100", kLukaszUtf8, false, "", "ISO_IR 100"},
        {"UTF-8", "ISO_IR 192", kIvanovUtf8, true, kIvanovUtf8, "ISO_IR 192"},
        {"undeclared takes Latin-1 and says so", "", kGoncalvesUtf8, true, "Gon\xE7" "alves^Fran\xE7ois", "ISO_IR 100"},
        {"undeclared ASCII stays undeclared", "", "Smith^John", true, "Smith^John", ""},
        // ISO_IR 6 is ASCII alone: an accented letter needs another set for the whole object.
        {"ISO_IR 6 refuses accents", "ISO_IR 6", kMuellerUtf8, false, "", "ISO_IR 6"},
        {"ISO_IR 6 takes ASCII", "ISO_IR 6", "Smith^John", true, "Smith^John", "ISO_IR 6"},
        // The code-extension declaration stays; text beyond ASCII would need escapes per component.
        {"extensions keep their declaration", "\\ISO 2022 IR 87", "ACC-2", true, "ACC-2", "\\ISO 2022 IR 87"},
        {"extensions refuse accents", "\\ISO 2022 IR 87", kMuellerUtf8, false, "", "\\ISO 2022 IR 87"},
        {"Cyrillic set", "ISO_IR 144", kIvanovUtf8, true,
         "\xB8\xD2\xD0\xDD\xDE\xD2^\xBF\xF1\xE2\xE0", "ISO_IR 144"},
        {"Windows-1252 extras are no Latin-1", "ISO_IR 100", "\xE2\x82\xAC", false, "", "ISO_IR 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DicomValueWrite w = EncodeDicomValue(c.typed, c.declaration);
        EXPECT_EQ(w.fits, c.fits);
        EXPECT_EQ(w.bytes, c.bytes);
        EXPECT_EQ(w.declaration, c.declarationAfter);
    }
}

// Corner texts and the index keep every letter of the 8-bit code page; the characters a search
// key cannot carry are named.
TEST(DicomText, CleaningKeepsEveryLetterAndNamesWhatCannotTravel) {
    EXPECT_EQ(CleanDicomText("Gon\xE7" "alves^Fran\xE7ois"), "Gon\xE7" "alves Fran\xE7ois");
    EXPECT_EQ(CleanDicomText("Andr\xE9^Zo\xEB"), "Andr\xE9 Zo\xEB");
    EXPECT_EQ(CleanDicomText("\x8A" "elik^\xDCnal \xC9tude"), "\x8A" "elik \xDCnal \xC9tude");
    EXPECT_EQ(CleanDicomText("a\xD7" "b\xF7" "c:d=e\x80"), "a b c d e ");  // signs are no letters
    EXPECT_EQ(CleanDicomText(" !+-/?\\09AZaz"), " !+-/?\\09AZaz");
    EXPECT_EQ(CharactersBeyond1252(kIvanovUtf8),
              "\xD0\x98 \xD0\xB2 \xD0\xB0 \xD0\xBD \xD0\xBE \xD0\x9F \xD1\x91 \xD1\x82 \xD1\x80");
    EXPECT_EQ(CharactersBeyond1252(kMuellerUtf8 + "\xE2\x82\xAC"), "");
    EXPECT_EQ(CharactersBeyond1252(kLukaszUtf8), "\xC5\x81 \xC5\xBB \xC5\x82 \xC4\x87");
}

// One table of declared sets: each row is a declaration, the bytes an object holds, the text a
// person reads, the 8-bit list text and whether every byte was explained. Escapes switch the set
// of the bytes that follow; person names return to the first set after "^" and "=", every value
// after "\" and line ends; a byte no declaration explains is "?".
TEST(DicomText, DeclaredSetsAndTheirEscapesDecodeByOneTable) {
    const std::string korean = varkon::testing::kKoreanPerson.stored;
    const std::string koreanUtf8 = varkon::testing::kKoreanNameUtf8;
    struct Case {
        const char* what;
        std::string declaration, bytes;
        bool personName;
        std::string shown, text1252;
        bool decodes;
    } cases[] = {
        {"Greek ID", "ISO_IR 126", "\xC4\xC9" "1234", false, "\xCE\x94\xCE\x99" "1234", "??1234", true},
        {"Greek gap 0xAE", "ISO_IR 126", "A\xAE", false, "A?", "A?", false},
        {"Hebrew", "ISO_IR 138", "\xEB\xE4\xEF^\xE3\xE5\xE3", true, "\xD7\x9B\xD7\x94\xD7\x9F^\xD7\x93\xD7\x95\xD7\x93",
         "???^???", true},
        {"Hebrew gap 0xA1", "ISO_IR 138", "\xA1", false, "?", "?", false},
        {"Latin-2 has what the code page has", "ISO_IR 101", "\xA9" "imek", true, "\xC5\xA0imek", "\x8Aimek", true},
        {"Latin-3", "ISO_IR 109", "\xA6", false, "\xC4\xA4", "?", true},
        {"Latin-4", "ISO_IR 110", "\xA7", false, "\xC2\xA7", "\xA7", true},
        {"Cyrillic", "ISO_IR 144", "\xB8\xD2", false, "\xD0\x98\xD0\xB2", "??", true},
        {"Turkish", "ISO_IR 148", "\xDE", false, "\xC5\x9E", "?", true},
        {"Thai", "ISO_IR 166", "\xA1", false, "\xE0\xB8\x81", "?", true},
        {"Latin-1 control half", "ISO 2022 IR 100", "\x8A", false, "?", "?", false},
        {"UTF-8 broken", "ISO_IR 192", "a\xFC", false, "a?", "a?", false},
        {"GB18030", "GB18030", "\xCD\xF5", false, "\xE7\x8E\x8B", "?", true},
        {"Korean three groups", "\\ISO 2022 IR 149", korean, true, koreanUtf8, "Hong^Gildong=?^?\?=?^??", true},
        {"Korean after IR 6", "ISO 2022 IR 6\\ISO 2022 IR 149", korean, true, koreanUtf8, "Hong^Gildong=?^?\?=?^??", true},
        {"Chinese IR 58", "\\ISO 2022 IR 58", "Wang^XiaoDong=\x1B$)A\xCD\xF5^\x1B$)A\xD0\xA1\xB6\xAB", true,
         "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE4\xB8\x9C", "Wang^XiaoDong=?^??", true},
        {"JIS X 0212", "\\ISO 2022 IR 87\\ISO 2022 IR 159", "\x1B$(D0!\x1B(B", false, "\xE4\xB8\x82", "?", true},
        {"Latin-1 first, Korean called", "ISO 2022 IR 100\\ISO 2022 IR 149", "M\xFCller=\x1B$)C\xFB\xF3", true,
         "M\xC3\xBCller=\xE6\xB4\xAA", "M\xFCller=?", true},
        // After a delimiter of a name the first set's G1 (Latin-1) is in force again.
        {"name delimiter returns to Latin-1", "ISO 2022 IR 100\\ISO 2022 IR 149", "\x1B$)C\xFB\xF3^\xFC", true,
         "\xE6\xB4\xAA^\xC3\xBC", "?^\xFC", true},
        // Outside names "^" is a character like any other.
        {"not a name: no return", "\\ISO 2022 IR 149", "\x1B$)C\xFB\xF3^\xD1\xCE", false, "\xE6\xB4\xAA^\xE5\x90\x89",
         "?^?", true},
        {"name: bytes after the delimiter unexplained", "\\ISO 2022 IR 149", "\x1B$)C\xFB\xF3^\xD1\xCE", true,
         "\xE6\xB4\xAA^??", "?^??", false},
        {"line end returns", "\\ISO 2022 IR 149", "\x1B$)C\xFB\xF3\r\n\xFB\xF3", false, "\xE6\xB4\xAA\r\n??", "?\r\n??",
         false},
        {"value delimiter returns", "\\ISO 2022 IR 149", "\x1B$)C\xFB\xF3\\\xFB\xF3", false, "\xE6\xB4\xAA\\??", "?\\??",
         false},
        {"G1 bytes before any escape", "\\ISO 2022 IR 149", "Hong\xFB\xF3", true, "Hong??", "Hong??", false},
        {"escape of an undeclared set", "\\ISO 2022 IR 149", "\x1B-A\xFCx", false, "?x", "?x", false},
        {"escape this program does not know", "ISO 2022 IR 6\\ISO 2022 IR 100", "a\x1B$)Zb", false, "a?b", "a?b", false},
        {"half a Korean character", "\\ISO 2022 IR 149", "\x1B$)C\xFB", false, "?", "?", false},
        // One value with code extensions, as some archives write it: read as though the value
        // were "\\term": ASCII (romaji) first, the escapes followed wherever ESC stands, never a
        // start in a two-byte set.
        {"lone IR 87", "ISO 2022 IR 87", kYamadaIr87, true, kYamadaUtf8, "Yamada^Tarou=??^??", true},
        {"lone IR 87 without the prefix", "ISO_IR 87", kYamadaIr87, true, kYamadaUtf8, "Yamada^Tarou=??^??", true},
        {"lone IR 87: kanji bytes before any escape", "ISO 2022 IR 87", ";3ED", true, ";3ED", ";3ED", true},
        {"lone IR 87 and IR 159", "ISO 2022 IR 87\\ISO 2022 IR 159", "\x1B$(D0!\x1B(B=" + kYamadaIr87.substr(13, 10),
         true, "\xE4\xB8\x82=\xE5\xB1\xB1\xE7\x94\xB0", "?=??", true},
        {"lone IR 159", "ISO 2022 IR 159", "\x1B$(D0!\x1B(B", false, "\xE4\xB8\x82", "?", true},
        {"lone IR 149", "ISO 2022 IR 149", korean, true, koreanUtf8, "Hong^Gildong=?^?\?=?^??", true},
        {"lone IR 149: G1 bytes before any escape", "ISO 2022 IR 149", "Hong\xFB\xF3", true, "Hong??", "Hong??", false},
        {"lone IR 58", "ISO 2022 IR 58", "Wang^XiaoDong=\x1B$)A\xCD\xF5^\x1B$)A\xD0\xA1\xB6\xAB", true,
         "Wang^XiaoDong=\xE7\x8E\x8B^\xE5\xB0\x8F\xE4\xB8\x9C", "Wang^XiaoDong=?^??", true},
        // Sets of one byte per character named alone are in force from the start, escapes still followed.
        {"lone IR 13", "ISO 2022 IR 13", "\xD4\xCF\xC0\xDE", true, "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E",
         "????", true},
        {"lone IR 13 with an undeclared kanji escape", "ISO 2022 IR 13", "\xD4=" + kYamadaIr87.substr(13, 10), true,
         "\xEF\xBE\x94=????", "?=????", false},
        {"lone IR 100 follows its escapes", "ISO 2022 IR 100", "M\xFCller\x1B(B^J", true, "M\xC3\xBCller^J", "M\xFCller^J",
         true},
        {"lone IR 6: escapes are not left in the text", "ISO 2022 IR 6", "a\x1B(Bb", false, "ab", "ab", true},
        {"unknown set keeps its bytes", "ISO_IR 999", "\xE9", false, "\xC3\xA9", "\xE9", false},
        {"undeclared Windows-1252", "", "\x8A" "imek", true, "\xC5\xA0imek", "\x8Aimek", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DicomValueToShow(c.bytes, c.declaration, c.personName), c.shown);
        EXPECT_EQ(DicomValueTo1252(c.bytes, c.declaration, c.personName), c.text1252);
        EXPECT_EQ(DicomValueDecodes(c.bytes, c.declaration, c.personName), c.decodes);
    }
    // The Korean patient found on a PACS that answers in UTF-8 lists under the same 8-bit text.
    EXPECT_EQ(DicomValueTo1252(koreanUtf8, "ISO_IR 192", true), DicomValueTo1252(korean, "\\ISO 2022 IR 149", true));
}

// Typed text goes into a declaration with code extensions with the escapes each component
// needs, as other stations write it, or is refused when no declared set holds a character.
TEST(DicomText, CodeExtensionsEncodeWithTheirEscapes) {
    const std::string korean = varkon::testing::kKoreanPerson.stored;
    const std::string koreanUtf8 = varkon::testing::kKoreanNameUtf8;
    struct Case {
        const char* what;
        std::string declaration, typed;
        bool personName, fits;
        std::string bytes;
    } cases[] = {
        {"Korean name", "\\ISO 2022 IR 149", koreanUtf8, true, true, korean},
        {"Korean name in capitals", "\\ISO 2022 IR 149", "HONG" + koreanUtf8.substr(4), true, true, "HONG" + korean.substr(4)},
        {"Korean text keeps its set across ^", "\\ISO 2022 IR 149", "\xE6\xB4\xAA^\xE5\x90\x89", false, true,
         "\x1B$)C\xFB\xF3^\xD1\xCE"},
        {"Japanese returns to ASCII before delimiters", "ISO 2022 IR 6\\ISO 2022 IR 87", kYamadaUtf8, true, true, kYamadaIr87},
        {"Latin-1 first, Korean called, Latin-1 called back", "ISO 2022 IR 100\\ISO 2022 IR 149",
         "M\xC3\xBCller=\xE6\xB4\xAA\xC3\xBC", true, true, "M\xFCller=\x1B$)C\xFB\xF3\x1B-A\xFC"},
        {"Hebrew has no place in Korean", "\\ISO 2022 IR 149", "\xD7\x9B", true, false, ""},
        // A lone declaration with code extensions writes the escapes each component needs.
        {"lone IR 87 writes its escapes", "ISO 2022 IR 87", kYamadaUtf8, true, true, kYamadaIr87},
        {"lone IR 149 writes its escapes", "ISO 2022 IR 149", koreanUtf8, true, true, korean},
        {"lone IR 87 refuses accents", "ISO 2022 IR 87", kMuellerUtf8, true, false, ""},
        {"Greek set", "ISO_IR 126", "\xCE\x94\xCE\x99" "1234", false, true, "\xC4\xC9" "1234"},
        {"unknown set takes ASCII only", "ISO_IR 999", "\xC3\xA9", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DicomValueWrite w = EncodeDicomValue(c.typed, c.declaration, c.personName);
        EXPECT_EQ(w.fits, c.fits);
        EXPECT_EQ(w.bytes, c.bytes);
        if (w.fits) EXPECT_EQ(DicomValueToShow(w.bytes, c.declaration, c.personName), c.typed);
    }
}
