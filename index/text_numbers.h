#pragma once
// Small text and number conversions shared by the core services.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varkon::core {

// The integer of the text's decimal digits in order ("0000000012" 12, "1.5" 15); 0 when there
// are none or the number does not fit a 32-bit integer.
int32_t ExtractDigitsToInt(std::string_view text);
// "00000" + the decimal text, cut to its last five characters (-12 gives "00-12").
std::string ZeroPad5(int64_t value);
// Drops one trailing blank (the even-length padding of DICOM values).
std::string RemoveTrailingBlank(std::string_view text);
// Padded with blanks to 16 characters, or cut to the first 16.
std::string PadAETitle(std::string_view text);
// The median of values[0..high]: the middle value, or the mean of the two middle ones. 0 for
// an empty range.
double MedianOf(const std::vector<double>& values, int high);
// Double quote, "/", "<", ">", "?", "\" and "|" each become "_" (":" and "*" stay).
std::string ReplaceInvalidFileNameChars(std::string_view text);

}  // namespace varkon::core
