#include "browser/nodes/admin_password.h"

namespace varkon::browser {

bool AdminPasswordMatches(const std::string& setting, const std::string& typed) {
    if (setting.empty()) return true;
    if (core::IsPasswordHash(setting)) return core::PasswordHashMatches(setting, typed);
    // An older plain value: every byte is looked at whatever the first difference.
    unsigned char diff = setting.size() == typed.size() ? 0 : 1;
    const size_t n = setting.size() < typed.size() ? setting.size() : typed.size();
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(setting[i] ^ typed[i]);
    return diff == 0;
}

}  // namespace varkon::browser
