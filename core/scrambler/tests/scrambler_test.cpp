#include "core/scrambler/scrambler.h"

#include "platform/ini.h"
#include "platform/testing/tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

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
    // The stored form is printable ASCII without blanks; values stored before, with the raw
    // scrambled bytes above 0x20, still read back.
    EXPECT_EQ(EncodeStoredPassword("secret", 0xC2A9), "<ENC>%B1%97%B9%E5+%B7");
    EXPECT_EQ(DecodeStoredPassword("<ENC>" + ScrambleString("secret", 0xC2A9), 0xC2A9), "secret");
    EXPECT_EQ(DecodeLoginPassword(ScrambleString("Password1", 0xE2B7), 0xE2B7), "Password1");
}

// Every password of every length, through a settings save and reload, comes back as it was:
// the INI class trims bytes up to 0x20 at both ends of a value, and one scrambled text in
// eight or so ends in such a byte ("admin" read back "admi").
TEST(Scrambler, ThousandsOfRandomPasswordsSurviveASaveAndReload) {
    const auto& keys = CurrentScramblerSettings();
    std::mt19937 rng(26);
    std::vector<std::string> passwords;
    passwords.push_back("admin");
    // Every length 0..40 about fifty times; one text in eight or so ends in a trimmed byte.
    while (passwords.size() < 2000) {
        std::string pw(passwords.size() % 41, '\0');
        for (char& c : pw) c = static_cast<char>(rng() % 256);
        passwords.push_back(pw);
    }
    // A hundred passwords to a section.
    auto place = [](const char* section, size_t i) { return section + std::to_string(i / 100); };
    TempDir dir;
    const std::string file = (dir / "Varkon.INI").string();
    {
        varkon::platform::IniFile ini(file);
        for (size_t i = 0; i < passwords.size(); ++i) {
            const std::string n = std::to_string(i % 100);  // the INI class looks keys up one by one
            ini.writeString(place("ExportSettings", i), "EncryptionPassword" + n, EncodeStoredPassword(passwords[i], keys.ExportKey));
            ini.writeString(place("MailSettings", i), "SMTPPassword" + n, EncodeStoredPassword(passwords[i], keys.MailKey));
            ini.writeString(place("CustomSettings", i), "LoginPwd" + n, EncodeLoginPassword(passwords[i], keys.LoginKey));
        }
        ASSERT_TRUE(ini.save());
    }
    varkon::platform::IniFile again(file);
    int wrong = 0;
    for (size_t i = 0; i < passwords.size(); ++i) {
        const std::string n = std::to_string(i % 100);
        const std::string& pw = passwords[i];
        wrong += DecodeStoredPassword(again.readString(place("ExportSettings", i), "EncryptionPassword" + n), keys.ExportKey) != pw;
        wrong += DecodeStoredPassword(again.readString(place("MailSettings", i), "SMTPPassword" + n), keys.MailKey) != pw;
        wrong += DecodeLoginPassword(again.readString(place("CustomSettings", i), "LoginPwd" + n), keys.LoginKey) != pw;
    }
    EXPECT_EQ(wrong, 0);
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
