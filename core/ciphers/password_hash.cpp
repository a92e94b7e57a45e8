/*
 * Turns a password into one line of text that carries all that is needed to check it again, and
 * checks a typed password against such a line. Both directions run through derive: hashing feeds
 * it a fresh salt, matching feeds it the salt, iteration count and key length read back from the
 * value. The password itself is not recovered; only derived keys are compared.
 */
#include "core/ciphers/password_hash.h"

#include <sys/random.h>

#include <charconv>
#include <cstdint>
#include <vector>

#include <nettle/pbkdf2.h>

namespace varkon::core {

namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr unsigned kMaxIterations = 10'000'000;

std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Reads pairs of hex digits in either case: "4f" gives 4 * 16 + 15 = 79. Refusing an odd length up
// front keeps s[i + 1] in range. After a bad digit, out holds the bytes read so far.
bool unhex(const std::string& s, std::vector<uint8_t>& out) {
    if (s.empty() || s.size() % 2) return false;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        const int h = val(s[i]), l = val(s[i + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(uint8_t(h * 16 + l));
    }
    return true;
}

std::vector<uint8_t> derive(const std::string& password, const std::vector<uint8_t>& salt, unsigned iterations,
                            size_t length) {
    std::vector<uint8_t> key(length);
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()), iterations, salt.size(),
                       salt.data(), key.size(), key.data());
    return key;
}

}  // namespace

std::string HashPassword(const std::string& password, unsigned iterations) {
    if (iterations == 0 || iterations > kMaxIterations) return {};
    std::vector<uint8_t> salt(kSaltBytes);
    // A short read counts as a failure too, since the rest of the salt would stay at the zeros the
    // vector was made with.
    if (getrandom(salt.data(), salt.size(), 0) != ssize_t(salt.size())) return {};
    const auto key = derive(password, salt, iterations, kKeyBytes);
    // With 200000 iterations this makes 14 + 6 + 1 + 32 + 1 + 64 = 118 characters.
    return std::string(kPasswordHashMark) + std::to_string(iterations) + "$" + hex(salt.data(), salt.size()) + "$" +
           hex(key.data(), key.size());
}

bool IsPasswordHash(const std::string& value) {
    const std::string mark = kPasswordHashMark;
    return value.compare(0, mark.size(), mark) == 0;
}

bool PasswordHashMatches(const std::string& value, const std::string& typed) {
    if (!IsPasswordHash(value)) return false;
    const std::string rest = value.substr(std::string(kPasswordHashMark).size());
    const size_t d1 = rest.find('$');
    const size_t d2 = d1 == std::string::npos ? d1 : rest.find('$', d1 + 1);
    if (d2 == std::string::npos) return false;
    unsigned iterations = 0;
    // The whole field must be digits: "1000x" stops before d1 and is refused. The upper limit
    // bounds the work a stored value can ask for.
    const auto r = std::from_chars(rest.data(), rest.data() + d1, iterations);
    if (r.ec != std::errc() || r.ptr != rest.data() + d1 || iterations == 0 || iterations > kMaxIterations)
        return false;
    std::vector<uint8_t> salt, key;
    if (!unhex(rest.substr(d1 + 1, d2 - d1 - 1), salt) || !unhex(rest.substr(d2 + 1), key) || key.size() < 16)
        return false;
    // Deriving as many bytes as the stored key has keeps got and key equally long for the loop
    // below.
    const auto got = derive(typed, salt, iterations, key.size());
    uint8_t diff = 0;
    for (size_t i = 0; i < key.size(); ++i) diff |= uint8_t(got[i] ^ key[i]);
    return diff == 0;
}

}  // namespace varkon::core
