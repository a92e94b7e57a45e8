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
// hexadecimal bytes separated by "\"; a US, SS, UL or SL value of 2 or 4 bytes as one unsigned
// number in decimal, read in the given byte order (a 4-byte US thus gives one 32-bit number);
// a UID without its pad (a trailing NUL or blank); any other value as it is.
std::string ShownValueText(std::string_view VR, std::string_view Bytes, size_t Length, bool LittleEndian = true);

// A UID's text without its pad (trailing NULs and blanks), in place: a reader shows a header's
// UIDs file after file in the same buffers.
void TrimUidPadding(std::string& uid);

// Whether a VR is one of the binary integers US, SS, UL and SL.
bool IsNumberVR(std::string_view VR);

}  // namespace varkon::dicom
