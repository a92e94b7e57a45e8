#include "core/scrambler/scrambler.h"

#include "platform/ini.h"
#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace varkon::core;
using varkon::testing::TempDir;

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const std::filesystem::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

std::string allBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s + s;
}

}  // namespace

TEST(Scrambler, DefaultConstantsGiveStableBytes) {
    // Values stored by earlier runs with the default constants must keep reading back.
    EXPECT_EQ(ScrambleString("secret", 0xC2A9), std::string("\xB1\x97\xB9\xE5\x2B\xB7", 6));
    EXPECT_EQ(UnscrambleString(std::string("\xB2\xCB\x87\xA1\x40\x91\x76\x8E\x7D", 9), 0xE2B7), "Password1");
}

TEST(Scrambler, RoundTripsAndKeyDependence) {
    const std::string data = allBytes();
    for (uint16_t key : {0x0000, 0xE815, 0xE2B7, 0xC2A9, 0xB47E, 0xFFFF}) {
        const std::string s = ScrambleString(data, key);
        EXPECT_EQ(s.size(), data.size());
        EXPECT_EQ(UnscrambleString(s, key), data) << key;
        EXPECT_NE(UnscrambleString(s, static_cast<uint16_t>(key ^ 0x0100)), data) << key;
    }
    EXPECT_EQ(ScrambleString("", 0xE815), "");
}

TEST(Scrambler, ChangesReachOnlyForward) {
    // The first output byte depends only on the first input byte and the key's high byte.
    EXPECT_EQ(ScrambleString("A", 0x4100)[0], '\0');
    const std::string a = ScrambleString("abcdefgh", 0xB47E);
    const std::string b = ScrambleString("abcdefgX", 0xB47E);
    EXPECT_EQ(a.substr(0, 7), b.substr(0, 7));
    EXPECT_NE(a[7], b[7]);
    // A scrambled text tampered with at one byte reads back unchanged before that byte.
    std::string t = ScrambleString("0123456789", 0xC2A9);
    t[5] = static_cast<char>(t[5] ^ 0x55);
    const std::string back = UnscrambleString(t, 0xC2A9);
    EXPECT_EQ(back.substr(0, 5), "01234");
    EXPECT_NE(back.substr(5), "56789");
}

TEST(Scrambler, StoredPasswordsWithAndWithoutMarker) {
    const auto& keys = CurrentScramblerSettings();
    EXPECT_EQ(DecodeStoredPassword("<ENC>", keys.MailKey), "");
    EXPECT_EQ(DecodeStoredPassword("plain text", keys.MailKey), "plain text");
    // Whatever bytes the scrambled text holds, the stored value is one settings line and reads
    // back through the INI file unchanged.
    TempDir dir;
    varkon::platform::IniFile ini((dir / "Varkon.INI").string());
    const std::string hard = allBytes().substr(1, 255) + "%0D";
    for (const std::string& pw : {std::string("secret"), hard, std::string("<ENC>x")}) {
        const std::string stored = EncodeStoredPassword(pw, keys.ExportKey);
        EXPECT_EQ(stored.compare(0, 5, "<ENC>"), 0);
        EXPECT_EQ(stored.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
        ini.writeString("ExportSettings", "EncryptionPassword", stored);
        ASSERT_TRUE(ini.save());
        varkon::platform::IniFile again((dir / "Varkon.INI").string());
        EXPECT_EQ(DecodeStoredPassword(again.readString("ExportSettings", "EncryptionPassword"), keys.ExportKey), pw);
        EXPECT_EQ(DecodeLoginPassword(EncodeLoginPassword(pw, keys.LoginKey), keys.LoginKey), pw);
    }
    // Without bytes that need escaping, the stored form is the plain scrambled text.
    EXPECT_EQ(EncodeStoredPassword("secret", 0xC2A9), "<ENC>" + ScrambleString("secret", 0xC2A9));
}

TEST(Scrambler, FilesInPlaceAndEmpty) {
    TempDir dir;
    const auto src = dir / "key.txt", enc = dir / "key.enc";
    const std::string data = allBytes();
    spit(src, data);
    ASSERT_TRUE(ScrambleFile(src.string(), enc.string(), 0xE815));
    EXPECT_EQ(slurp(enc), ScrambleString(data, 0xE815));
    ASSERT_TRUE(UnscrambleFile(enc.string(), enc.string(), 0xE815));  // onto itself
    EXPECT_EQ(slurp(enc), data);
    spit(src, "");
    ASSERT_TRUE(ScrambleFile(src.string(), enc.string(), 0xE815));
    EXPECT_TRUE(std::filesystem::exists(enc));
    EXPECT_EQ(std::filesystem::file_size(enc), 0u);
    EXPECT_FALSE(ScrambleFile((dir / "missing").string(), enc.string(), 0xE815));
    EXPECT_FALSE(ScrambleFile(src.string(), (dir / "no" / "such" / "dir").string(), 0xE815));
}

TEST(Scrambler, ConstantsComeFromTheSettings) {
    TempDir dir;
    varkon::platform::IniFile ini;
    ini.loadFromText("[Scrambler]\r\nMailKey=$1234\r\nMultiplier=0x0101\r\nAddend=7\r\nLoginKey=not a number\r\n");
    const ScramblerSettings before = CurrentScramblerSettings();
    LoadScramblerSettings(ini);
    const ScramblerSettings s = CurrentScramblerSettings();
    EXPECT_EQ(s.MailKey, 0x1234);
    EXPECT_EQ(s.Multiplier, 0x0101);
    EXPECT_EQ(s.Addend, 7);
    EXPECT_EQ(s.LoginKey, 0xE2B7);  // unreadable values keep the default
    EXPECT_EQ(s.FileKey, 0xE815);
    EXPECT_NE(ScrambleString("secret", 0xC2A9), std::string("\xB1\x97\xB9\xE5\x2B\xB7", 6));
    SetScramblerSettings(before);
    EXPECT_EQ(ScrambleString("secret", 0xC2A9), std::string("\xB1\x97\xB9\xE5\x2B\xB7", 6));
}
