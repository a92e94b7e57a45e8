/*
 * Answers yes/no questions about DICOM UIDs by searching fixed tables, and words the kind of a
 * non-image object for a person. The tables are compile-time constants, so the tests need no
 * set-up and share no changing state. A UID must equal a table entry character for character: one
 * that still carries its padding byte is found in no table.
 */
#include "core/helpers/dicom_classes.h"

#include <algorithm>
#include <array>

namespace varkon::core {
namespace {

template <size_t N>
bool oneOf(std::string_view uid, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), uid) != set.end();
}

// The declared size must equal the number of entries, here and in the tables below. A larger one
// compiles, but fills the rest with empty views, and an empty uid would then match.
constexpr std::array<std::string_view, 13> kMultiFrame{
    "1.2.840.10008.5.1.4.1.1.3",   "1.2.840.10008.5.1.4.1.1.5",    "1.2.840.10008.5.1.4.1.1.2.1",
    "1.2.840.10008.5.1.4.1.1.3.1", "1.2.840.10008.5.1.4.1.1.4.1",  "1.2.840.10008.5.1.4.1.1.7.1",
    "1.2.840.10008.5.1.4.1.1.7.2", "1.2.840.10008.5.1.4.1.1.7.3",  "1.2.840.10008.5.1.4.1.1.7.4",
    "1.2.840.10008.5.1.4.1.1.20",  "1.2.840.10008.5.1.4.1.1.12.1", "1.2.840.10008.5.1.4.1.1.12.2",
    "1.2.840.10008.5.1.4.1.1.128"};

constexpr std::array<std::string_view, 13> kNonImage{
    "1.2.840.10008.5.1.4.1.1.9",     "1.2.840.10008.5.1.4.1.1.9.1.1", "1.2.840.10008.5.1.4.1.1.8",
    "1.2.840.10008.5.1.4.1.1.9.1.2", "1.2.840.10008.5.1.4.1.1.9.1.3", "1.2.840.10008.5.1.4.1.1.9.2.1",
    "1.2.840.10008.5.1.4.1.1.9.3.1", "1.2.840.10008.5.1.4.1.1.9.4.1", "1.2.840.10008.5.1.4.1.1.10",
    "1.2.840.10008.5.1.4.1.1.11",    "1.2.840.10008.5.1.4.1.1.11.1",  "1.2.840.10008.5.1.4.1.1.129",
    "1.2.840.10008.5.1.4.1.1.481.2"};

constexpr std::array<std::string_view, 3> kStructuredReport{
    "1.2.840.10008.5.1.4.1.1.88.11", "1.2.840.10008.5.1.4.1.1.88.22", "1.2.840.10008.5.1.4.1.1.88.33"};

constexpr std::array<std::string_view, 6> kCompressed{
    "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.55", "1.2.840.10008.1.2.4.57",
    "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"};

}  // namespace

bool IsMultiFrameImageClass(std::string_view uid) { return oneOf(uid, kMultiFrame); }
bool IsNonImageClass(std::string_view uid) { return oneOf(uid, kNonImage); }
std::string NonImageClassKind(std::string_view uid) {
    const auto starts = [&](std::string_view p) { return uid.substr(0, p.size()) == p; };
    // Prefixes take in whole families: both ...1.1.11 and ...1.1.11.1 give "a presentation state".
    // ...1.1.10 fits neither prefix and ends in the general text with its UID.
    if (starts("1.2.840.10008.5.1.4.1.1.11")) return "a presentation state";
    if (starts("1.2.840.10008.5.1.4.1.1.9")) return "a waveform";
    if (uid == "1.2.840.10008.5.1.4.1.1.481.2") return "an RT dose";
    return "an object without an image (SOP class " + std::string(uid) + ")";
}
bool IsStructuredReportClass(std::string_view uid) { return oneOf(uid, kStructuredReport); }
bool IsCompressedTransferSyntax(std::string_view uid) { return oneOf(uid, kCompressed); }

}  // namespace varkon::core
