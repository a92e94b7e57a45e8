/*
 * Turns numbers into text and back without consulting the locale, by way of std::to_chars and
 * std::from_chars. Conversions from double to int64_t saturate instead of overflowing, and NaN or
 * infinity becomes 0 there. The parsers must consume the whole text left after trimming, and the
 * variants with a default are built on them. No state is kept between calls.
 */
#include "platform/numtext.h"

#include "platform/text1252.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace varkon::platform {

int64_t delphiRound(double v) {
    if (!std::isfinite(v)) return 0;
    double r = std::nearbyint(v);  // the default rounding mode is to nearest, ties to even
    if (std::fabs(r - v) == 0.5) {
        // nearbyint already ties to even under FE_TONEAREST; guard against a changed mode.
        double f = std::floor(v);
        // Picks the even neighbour: for -2.5 the floor is -3, fmod gives -1, so the result is -3 +
        // 1 = -2.
        r = (std::fmod(f, 2.0) == 0.0) ? f : f + 1.0;
    }
    // The limit lies just under 2^63 (about 9.223e18), because casting a double outside the
    // int64_t range is undefined; values between the two saturate as well.
    if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return (int64_t)r;
}

int64_t delphiTrunc(double v) {
    if (!std::isfinite(v)) return 0;
    double t = std::trunc(v);
    if (t >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (t <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return (int64_t)t;
}

std::string intToStr(int64_t v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string formatFixed(double v, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 30) decimals = 30;
    // Room for the largest double: a sign, 309 digits, the point and 30 decimals make 341
    // characters.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    std::string s(buf, r.ptr);
    // A negative value that rounds to zero loses its sign: -0.001 with 2 decimals gives "-0.00",
    // returned as "0.00".
    if (s.rfind("-", 0) == 0 && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::string floatToStr(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    if (v == 0) return "0";
    char buf[64];
    // One digit before the point and 14 after it make the 15 significant digits.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    std::string sci(buf, r.ptr);  // d.dddddddddddddde±XX
    size_t e = sci.find('e');
    int exp = std::atoi(sci.c_str() + e + 1);
    std::string mant = sci.substr(0, e);
    bool neg = mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits = mant.substr(0, 1) + mant.substr(2);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out;
    // 1e15 becomes "1E15" and 0.00001 becomes "1E-5", while 0.0001 (exponent -4) stays in plain
    // notation.
    if (exp >= 15 || exp < -4) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out.append(".").append(digits, 1);
        out.append("E").append(std::to_string(exp));
    } else if (exp >= 0) {
        // 1200 has digits "12" and exponent 3, so two zeros are appended; 123.45 has exponent 2
        // and is split after its third digit.
        if ((int)digits.size() <= exp + 1) out = digits + std::string(exp + 1 - digits.size(), '0');
        else out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
    } else {
        out = "0.";
        out.append(-exp - 1, '0').append(digits);
    }
    return neg ? "-" + out : out;
}

std::optional<int64_t> parseInt(std::string_view text) {
    std::string s = trimBlanks(text);
    if (s.empty()) return std::nullopt;
    bool neg = false;
    size_t i = 0;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        i = 1;
    }
    int base = 10;
    // from_chars does not take a hexadecimal prefix itself, so it is skipped here; "-$FF" gives
    // -255.
    if (i < s.size() && s[i] == '$') { base = 16; ++i; }
    else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) { base = 16; i += 2; }
    if (i >= s.size()) return std::nullopt;
    uint64_t mag = 0;
    auto r = std::from_chars(s.data() + i, s.data() + s.size(), mag, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    if (neg) {
        // The negative side reaches one further, to 2^63; the unsigned subtraction then yields the
        // minimum without signed overflow.
        if (mag > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
        return (int64_t)(0 - mag);
    }
    if (mag > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return (int64_t)mag;
}

std::optional<double> parseFloat(std::string_view text) {
    std::string s = trimBlanks(text);
    // from_chars refuses a leading plus, so one is removed; a second one makes the text invalid.
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    if (s.empty() || s[0] == '+') return std::nullopt;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    // from_chars also reads "inf" and "nan", which do not count as numbers here.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

int64_t strToIntDef(std::string_view text, int64_t def) { return parseInt(text).value_or(def); }
double strToFloatDef(std::string_view text, double def) { return parseFloat(text).value_or(def); }

}  // namespace varkon::platform
