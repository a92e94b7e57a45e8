#pragma once
// Tests of SOP classes and transfer syntaxes (exact comparison of the whole UID text).
#include <string>
#include <string_view>

namespace varkon::core {

bool IsMultiFrameImageClass(std::string_view sopClassUID);
// Curves, waveforms, overlays, LUTs, presentation states and RT dose: objects that never
// appear in a series' image list.
bool IsNonImageClass(std::string_view sopClassUID);
// What an object of a class IsNonImageClass names is, for a person ("a presentation state", "a
// waveform", "an RT dose", ...).
std::string NonImageClassKind(std::string_view sopClassUID);
bool IsStructuredReportClass(std::string_view sopClassUID);
// JPEG extended and lossless processes and JPEG 2000. JPEG baseline and RLE do not count.
bool IsCompressedTransferSyntax(std::string_view transferSyntaxUID);

}  // namespace varkon::core
