#pragma once
// The settings scrambler: a keyed byte stream transform that keeps stored passwords and the
// files of exported media out of plain sight. It is NOT encryption: anyone holding the program
// can undo it, and nothing scrambled by it is protected.
//
// Each output byte is the input byte XOR the high byte of a 16-bit running key; the key then
// moves on with the scrambled byte: k := (scrambled + k) * Multiplier + Addend (16 bits).
#include <cstdint>
#include <string>

namespace varkon::platform {
class IniFile;
}

namespace varkon::core {

struct ScramblerSettings {
    uint16_t FileKey = 0xE815;    // key.enc and the ".ENC" files of media and mail
    uint16_t LoginKey = 0xE2B7;   // [CustomSettings] LoginPwd
    uint16_t ExportKey = 0xC2A9;  // [ExportSettings] EncryptionPassword
    uint16_t MailKey = 0xB47E;    // [MailSettings] PopServerPassword and SMTPPassword
    uint16_t Multiplier = 52845;
    uint16_t Addend = 22719;
};

// The values in use, process-wide. Defaults as above; a settings file can replace them
// (section "Scrambler": FileKey, LoginKey, ExportKey, MailKey, Multiplier, Addend, decimal or
// with a "$" or "0x" prefix for hexadecimal). Values written with other constants can only be
// read back with the same ones.
ScramblerSettings CurrentScramblerSettings();

// The hint wherever the user can switch "encryption" of mail or media on.
extern const char* const kScramblerHint;
void SetScramblerSettings(const ScramblerSettings& s);
void LoadScramblerSettings(const platform::IniFile& ini);

std::string ScrambleString(const std::string& text, uint16_t key);
std::string UnscrambleString(const std::string& text, uint16_t key);
// Dest may be Source. The whole source is read before the destination is written (through a
// temporary file renamed over it). False when the source cannot be read or the result written.
bool ScrambleFile(const std::string& source, const std::string& dest, uint16_t key);
bool UnscrambleFile(const std::string& source, const std::string& dest, uint16_t key);

// A stored password: "<ENC>" + the scrambled text. A scrambled text can hold bytes that one
// line of a settings file cannot carry or that the INI class trims at the ends (every byte up to
// 0x20); those, every byte above 0x7E and "%" itself are written as "%" and two hexadecimal
// digits. The reader undoes "%XX" and takes every other byte as it stands, so values stored
// before (raw bytes above 0x20) read as they always did.
std::string EncodeStoredPassword(const std::string& password, uint16_t key);
// A text beginning with "<ENC>" is unscrambled from its sixth character; any other text is the
// plain password.
std::string DecodeStoredPassword(const std::string& stored, uint16_t key);
// The login password is stored scrambled without the marker, with the same line escaping.
std::string EncodeLoginPassword(const std::string& password, uint16_t key);
std::string DecodeLoginPassword(const std::string& stored, uint16_t key);

}  // namespace varkon::core
