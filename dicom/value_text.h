#pragma once
// How a header listing shows one element's value: the reader's header text, the dump's list and
// tree all show the same text for the same bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace varkon::dicom {

// Bytes of a binary value shown before the rest is cut off with "...".
constexpr size_t kShownBinaryBytes = 32;

// Whether values of this VR are bytes, not text: OB, OW, OF, OD, OL, OV, UN and the dictionary's
// "ox" (OB or OW).
bool IsBinaryVR(std::string_view VR);

// The value text shown for an element's value bytes (or their first part; `Length` is the
// value's whole length, so a cut value still ends in "..."): a binary value as lower-case
// hexadecimal bytes separated by "\"; a UID without its pad (a trailing NUL or blank); any other
// value as it is.
std::string ShownValueText(std::string_view VR, std::string_view Bytes, size_t Length);

}  // namespace varkon::dicom
