#pragma once
// The administrator password of the settings buttons. The setting holds either the password
// itself (older settings files) or a salted PBKDF2-HMAC-SHA256 value made by
// `varkon --hash-password`:  pbkdf2-sha256$<iterations>$<salt, hex>$<key, hex>.
#include <string>

namespace varkon::browser {

inline constexpr const char* kPasswordHashMark = "pbkdf2-sha256$";
inline constexpr unsigned kPasswordHashIterations = 200000;

// A new value for the setting: a random 16-byte salt and a 32-byte key. Empty when no random
// bytes could be had.
std::string HashAdminPassword(const std::string& password, unsigned iterations = kPasswordHashIterations);
// True when typed is the password the setting holds. An empty setting asks for nothing (true).
// A marked value that does not parse never matches. Compares without an early exit.
bool AdminPasswordMatches(const std::string& setting, const std::string& typed);

}  // namespace varkon::browser
