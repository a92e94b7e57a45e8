/*
 * Stateless helpers that leave their input untouched and answer unusable input with a plain value
 * such as 0, not an error.
 */
#include "index/text_numbers.h"

#include <algorithm>
#include <limits>

namespace varkon::core {

int32_t ExtractDigitsToInt(std::string_view text) {
    int64_t v = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        any = true;
        v = v * 10 + (c - '0');
        // Tested after each digit, so the 64-bit v cannot overflow however long the text is.
        if (v > std::numeric_limits<int32_t>::max()) return 0;
    }
    return any ? static_cast<int32_t>(v) : 0;
}

std::string ZeroPad5(int64_t value) {
    // The zeros guarantee more than five characters, so the start position below cannot underflow;
    // 123456 gives "23456".
    std::string s = "00000" + std::to_string(value);
    return s.substr(s.size() - 5);
}

std::string RemoveTrailingBlank(std::string_view text) {
    if (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

std::string PadAETitle(std::string_view text) {
    std::string s(text.substr(0, 16));
    s.resize(16, ' ');
    return s;
}

double MedianOf(const std::vector<double>& values, int high) {
    if (high < 0 || values.empty()) return 0;
    // high is an inclusive index, hence + 1; one past the end is cut to the size.
    const size_t n = std::min(values.size(), static_cast<size_t>(high) + 1);
    std::vector<double> v(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    std::sort(v.begin(), v.end());
    // Four values average v[1] and v[2]; three take v[1].
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::string ReplaceInvalidFileNameChars(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '"' || c == '/' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|') c = '_';
    return s;
}

}  // namespace varkon::core
