/*
 * Pins the exact results of the Windows-1252 conversions, the ASCII case rules and the number
 * formatting and parsing. Most checks are tables of input and expected output; the formatting test
 * also switches the process's numeric locale and puts it back at the end.
 */
#include "platform/numtext.h"
#include "platform/text1252.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace varkon::platform;

TEST(Text1252, ConvertsBothWaysAndRoundTripsEveryByte) {
    EXPECT_EQ(cp1252ToUtf8("M\xFCller \xA7 \x80"), "M\xC3\xBCller \xC2\xA7 \xE2\x82\xAC");
    EXPECT_EQ(utf8ToCp1252("M\xC3\xBCller \xE2\x82\xAC \xE2\x80\x9C"), "M\xFCller \x80 \x93");
    EXPECT_EQ(utf8ToCp1252("\xE4\xB8\xAD|\xFF|\xC3"), "?|?|?");  // CJK, bad lead byte, cut sequence
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    // Includes the five unassigned bytes, which survive only because each has a code point of its
    // own.
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
}

TEST(Text1252, CaseRulesTouchAsciiLettersOnly) {
    EXPECT_EQ(asciiUpper("abc\xFC\xE4z"), "ABC\xFC\xE4Z");
    EXPECT_EQ(asciiLower("ABC\xDCZ"), "abc\xDCz");
    EXPECT_TRUE(sameTextAscii("LocalVariables", "LOCALvariables"));
    // These bytes are the small and capital u umlaut, which differ here because only ASCII letters
    // fold.
    EXPECT_FALSE(sameTextAscii("\xFC", "\xDC"));
    EXPECT_EQ(trimBlanks(" \t x y \r\n"), "x y");
}

TEST(NumText, DelphiRoundingAndTrunc) {
    // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while trunc cuts toward
    // zero. A value too large for 64 bits, such as 1e30, gives INT64_MAX from both.
    struct { double v; int64_t round, trunc; } cases[] = {
        {2.5, 2, 2}, {3.5, 4, 3}, {-2.5, -2, -2}, {-3.5, -4, -3}, {0.5, 0, 0},
        {1.4999, 1, 1}, {-1.6, -2, -1}, {1e30, INT64_MAX, INT64_MAX},
    };
    for (auto& c : cases) {
        EXPECT_EQ(delphiRound(c.v), c.round) << c.v;
        EXPECT_EQ(delphiTrunc(c.v), c.trunc) << c.v;
    }
}

TEST(NumText, FormattingIgnoresTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may not exist; the result must not depend on it
    EXPECT_EQ(formatFixed(3.14159, 2), "3.14");
    EXPECT_EQ(formatFixed(-0.0001, 2), "0.00");
    EXPECT_EQ(formatFixed(2, 0), "2");
    struct { double v; const char* s; } cases[] = {
        {0, "0"}, {1.5, "1.5"}, {-12.25, "-12.25"}, {100, "100"}, {0.1, "0.1"},
        {1e20, "1E20"}, {1.5e-5, "1.5E-5"}, {0.0001, "0.0001"}, {123456789012345.0, "123456789012345"},
        {1.0 / 3.0, "0.333333333333333"},
    };
    for (auto& c : cases) EXPECT_EQ(floatToStr(c.v), c.s) << c.v;
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumText, ParsingIsStrictAndExplicit) {
    EXPECT_EQ(parseInt(" 42 "), 42);
    EXPECT_EQ(parseInt("-7"), -7);
    EXPECT_EQ(parseInt("$FF"), 255);
    EXPECT_EQ(parseInt("0x10"), 16);
    // The last entry does not fit in 64 bits and must be rejected, not clamped.
    for (const char* bad : {"", " ", "4 2", "12a", "--1", "$", "99999999999999999999"})
        EXPECT_FALSE(parseInt(bad)) << bad;
    EXPECT_EQ(parseFloat("0.5"), 0.5);
    EXPECT_EQ(parseFloat(" -1.25e2 "), -125.0);
    EXPECT_EQ(parseFloat("+3"), 3.0);
    for (const char* bad : {"", "1,5", "1.5x", "nan", "inf", "++1"}) EXPECT_FALSE(parseFloat(bad)) << bad;
    EXPECT_EQ(strToIntDef("x", 9), 9);
    EXPECT_EQ(strToFloatDef("2.5", 0), 2.5);
}
