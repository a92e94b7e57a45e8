/*
 * Compares DICOM UIDs with short fixed lists and reads a number out of mixed text. The functions
 * hold no changing state, so they need no set order of calls; the UID tests differ only in their
 * list and share one lookup.
 */
#include "core/localdb/class_tests.h"

#include <algorithm>
#include <array>

namespace varkon::core {

int64_t ExtractDigitsToInt(std::string_view text) {
    int64_t v = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9') continue;
        any = true;
        // Tested before the digit is added, so v never passes INT32_MAX: at v = 214748364 a 7
        // still fits and gives 2147483647, while for an 8 the limit is 214748363 and the result is
        // 0.
        if (v > (INT32_MAX - (c - '0')) / 10) return 0;
        v = v * 10 + (c - '0');
    }
    return any ? v : 0;
}

namespace {
template <size_t N>
bool oneOf(std::string_view uid, const std::array<std::string_view, N>& list) {
    // Whole texts are compared, so a UID with padding left on it matches nothing.
    return std::find(list.begin(), list.end(), uid) != list.end();
}
}  // namespace

bool IsNonImageClass(std::string_view uid) {
    static constexpr std::array<std::string_view, 13> k = {
        "1.2.840.10008.5.1.4.1.1.9",       "1.2.840.10008.5.1.4.1.1.9.1.1", "1.2.840.10008.5.1.4.1.1.8",
        "1.2.840.10008.5.1.4.1.1.9.1.2",   "1.2.840.10008.5.1.4.1.1.9.1.3", "1.2.840.10008.5.1.4.1.1.9.2.1",
        "1.2.840.10008.5.1.4.1.1.9.3.1",   "1.2.840.10008.5.1.4.1.1.9.4.1", "1.2.840.10008.5.1.4.1.1.10",
        "1.2.840.10008.5.1.4.1.1.11",      "1.2.840.10008.5.1.4.1.1.11.1",  "1.2.840.10008.5.1.4.1.1.129",
        "1.2.840.10008.5.1.4.1.1.481.2"};
    return oneOf(uid, k);
}

bool IsStructuredReportClass(std::string_view uid) {
    static constexpr std::array<std::string_view, 3> k = {
        "1.2.840.10008.5.1.4.1.1.88.11", "1.2.840.10008.5.1.4.1.1.88.22", "1.2.840.10008.5.1.4.1.1.88.33"};
    return oneOf(uid, k);
}

bool IsCompressedTransferSyntax(std::string_view uid) {
    static constexpr std::array<std::string_view, 6> k = {
        "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.55", "1.2.840.10008.1.2.4.57",
        "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"};
    return oneOf(uid, k);
}

}  // namespace varkon::core
