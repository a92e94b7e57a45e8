#include "platform/dicom_text.h"

#include <gtest/gtest.h>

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
        {"Japanese extensions after IR 13", "ISO 2022 IR 13\\ISO 2022 IR 87", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=" + kYamadaIr87.substr(13),
         "????^???=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E", "????^???=??^??"},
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
