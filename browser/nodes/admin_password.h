#pragma once
// The administrator password of the settings buttons. The setting holds either the password
// itself (older settings files) or a salted PBKDF2-HMAC-SHA256 value made by
// `varkon --hash-password` (core/ciphers/password_hash.h gives its form).
#include <string>

#include "core/ciphers/password_hash.h"

namespace varkon::browser {

// A new value for the setting. Empty when no random bytes could be had.
inline std::string HashAdminPassword(const std::string& password,
                                     unsigned iterations = core::kPasswordHashIterations) {
    return core::HashPassword(password, iterations);
}
// True when typed is the password the setting holds. An empty setting asks for nothing (true).
// A marked value that does not parse never matches. Compares without an early exit.
bool AdminPasswordMatches(const std::string& setting, const std::string& typed);

}  // namespace varkon::browser
