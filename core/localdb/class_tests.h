#pragma once
// The few file-and-class helpers the index access object needs, by their shared names. They
// forward to the shared helpers once those are part of the build.
#include <cstdint>
#include <string>
#include <string_view>

namespace varkon::core {

// The integer made of the text's decimal digits; 0 when there are none or it does not fit.
int64_t ExtractDigitsToInt(std::string_view text);
// Waveforms, stand-alone overlays, curves and LUTs, presentation states, RT dose.
bool IsNonImageClass(std::string_view sopClassUid);
// Basic Text, Enhanced and Comprehensive SR.
bool IsStructuredReportClass(std::string_view sopClassUid);
// JPEG extended and lossless, JPEG 2000 (baseline JPEG and RLE are not counted).
bool IsCompressedTransferSyntax(std::string_view transferSyntaxUid);

}  // namespace varkon::core
