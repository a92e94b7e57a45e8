/*
 * Scrambles texts and whole files and turns them back, and packs scrambled passwords into text
 * that one INI line can carry. Strings and files both end in transform, which combines the
 * caller's key with a shared multiplier and addend. Passwords are scrambled first and escaped
 * second, and reading undoes the steps in the opposite order. The shared constants have to be
 * loaded before the first stored value is read, since a value made with other constants does not
 * come back.
 */
#include "core/scrambler/scrambler.h"

#include "platform/ini.h"
#include "platform/write_road.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace varkon::core {

const char* const kScramblerHint =
    "Scrambles the objects with a key that every station of this kind carries: anyone holding such a "
    "program can undo it, and an empty password is taken. It hides the data from casual view; it is not "
    "encryption.";

namespace {

std::mutex g_lock;
ScramblerSettings g_settings;

const char* kMarker = "<ENC>";

// One loop serves both directions, because XOR undoes itself as long as the key takes the same
// path. Traced for "secret" with key 0xC2A9 and the default constants: 0x73 ^ 0xC2 gives 0xB1, the
// key becomes (0xB1 + 0xC2A9) * 52845 + 22719 = 0xF211 in 16 bits, and 0x65 ^ 0xF2 gives 0x97.
std::string transform(const std::string& text, uint16_t key, bool scramble) {
    // One copy serves the whole text; a change of settings by another thread could otherwise mix
    // two sets of constants in it.
    const ScramblerSettings s = CurrentScramblerSettings();
    std::string out(text.size(), '\0');
    uint16_t k = key;
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t in = static_cast<uint8_t>(text[i]);
        const uint8_t o = static_cast<uint8_t>(in ^ (k >> 8));
        const uint8_t moved = scramble ? o : in;  // the key always moves on with the scrambled byte
        // In unsigned 32 bits: the sum times the multiplier passes the range of int.
        k = static_cast<uint16_t>((uint32_t{moved} + k) * uint32_t{s.Multiplier} + s.Addend);
        out[i] = static_cast<char>(o);
    }
    return out;
}

bool transformFile(const std::string& source, const std::string& dest, uint16_t key, bool scramble) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return false;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    in.close();
    const std::string out = transform(data, key, scramble);
    return platform::WriteWhole(dest, out) == 0;
}

// 0x0D becomes %0D, while 0x2B stays "+". The "%" sign itself turns into %25; without that, a
// scrambled text that happens to hold "%41" would read back as "A".
std::string escapeLine(const std::string& s) {
    static const char* hexd = "0123456789ABCDEF";
    std::string out;
    for (char c : s) {
        const uint8_t b = static_cast<uint8_t>(c);
        // The INI class trims blanks and control bytes at both ends of a value, so a scrambled
        // text ending in such a byte came back cut; bytes above 0x7E are escaped as well so
        // the line stays plain ASCII.
        if (b <= 0x20 || b > 0x7E || b == '%') {
            out += '%';
            out += hexd[b >> 4];
            out += hexd[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string unescapeLine(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The bound lets an escape end exactly at the last character. A "%" without two hex digits
        // behind it is kept, so "50%" stays "50%".
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Gives def for a missing key, a stray character, a prefix without digits or a number above
// 0xFFFF: "$1234" gives 0x1234, "$" and "65536" give def. The range is checked after each digit,
// so a long number cannot overflow n.
uint16_t readKey(const platform::IniFile& ini, const char* name, uint16_t def) {
    std::string v = ini.readString("Scrambler", name);
    if (v.empty()) return def;
    int base = 10;
    size_t start = 0;
    if (v[0] == '$') { base = 16; start = 1; }
    else if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) { base = 16; start = 2; }
    unsigned long n = 0;
    size_t digits = 0;
    for (size_t i = start; i < v.size(); ++i) {
        int d = base == 16 ? hexValue(v[i]) : (v[i] >= '0' && v[i] <= '9' ? v[i] - '0' : -1);
        if (d < 0) return def;
        n = n * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
        if (n > 0xFFFF) return def;
        ++digits;
    }
    return digits ? static_cast<uint16_t>(n) : def;
}

}  // namespace

ScramblerSettings CurrentScramblerSettings() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_settings;
}

void SetScramblerSettings(const ScramblerSettings& s) {
    std::lock_guard<std::mutex> g(g_lock);
    g_settings = s;
}

void LoadScramblerSettings(const platform::IniFile& ini) {
    // The fallbacks are the built-in values, so a key missing from the INI returns to its default
    // and not to the value in use before.
    ScramblerSettings d;
    ScramblerSettings s;
    s.FileKey = readKey(ini, "FileKey", d.FileKey);
    s.LoginKey = readKey(ini, "LoginKey", d.LoginKey);
    s.ExportKey = readKey(ini, "ExportKey", d.ExportKey);
    s.MailKey = readKey(ini, "MailKey", d.MailKey);
    s.Multiplier = readKey(ini, "Multiplier", d.Multiplier);
    s.Addend = readKey(ini, "Addend", d.Addend);
    SetScramblerSettings(s);
}

std::string ScrambleString(const std::string& text, uint16_t key) { return transform(text, key, true); }
std::string UnscrambleString(const std::string& text, uint16_t key) { return transform(text, key, false); }

bool ScrambleFile(const std::string& source, const std::string& dest, uint16_t key) {
    return transformFile(source, dest, key, true);
}
bool UnscrambleFile(const std::string& source, const std::string& dest, uint16_t key) {
    return transformFile(source, dest, key, false);
}

std::string EncodeStoredPassword(const std::string& password, uint16_t key) {
    return kMarker + escapeLine(ScrambleString(password, key));
}

std::string DecodeStoredPassword(const std::string& stored, uint16_t key) {
    if (stored.compare(0, 5, kMarker) != 0) return stored;
    return UnscrambleString(unescapeLine(stored.substr(5)), key);
}

std::string EncodeLoginPassword(const std::string& password, uint16_t key) {
    return escapeLine(ScrambleString(password, key));
}

// With no marker to test, whatever is stored gets unscrambled; plain text is not recognised as
// such.
std::string DecodeLoginPassword(const std::string& stored, uint16_t key) {
    return UnscrambleString(unescapeLine(stored), key);
}

}  // namespace varkon::core
