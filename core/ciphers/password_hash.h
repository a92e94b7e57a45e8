#pragma once
// Stored passwords as salted PBKDF2-HMAC-SHA256 values:
//   pbkdf2-sha256$<iterations>$<salt, hex>$<key, hex>
// The marker tells them from the older stored forms (plain or scrambled), which their callers
// still accept once and then replace.
#include <string>

namespace varkon::core {

inline constexpr const char* kPasswordHashMark = "pbkdf2-sha256$";
inline constexpr unsigned kPasswordHashIterations = 200000;

// A new value: a random 16-byte salt and a 32-byte key. Empty when no random bytes could be had
// or the iteration count is out of range.
std::string HashPassword(const std::string& password, unsigned iterations = kPasswordHashIterations);
// True when the value begins with the marker.
bool IsPasswordHash(const std::string& value);
// True when typed gives the value. A marked value that does not parse never matches. The key is
// compared without an early exit.
bool PasswordHashMatches(const std::string& value, const std::string& typed);

}  // namespace varkon::core
