#pragma once
// Transfer-syntax conversion of data sets and files: VR encoding of nested sequences, JPEG
// lossless (process 14, selection value 1) and baseline compression of native pixel data, and
// decompression of those two back to native pixel data; group lengths are recomputed.
#include <string>

#include "zondra/data_element.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

inline constexpr const char* kJpegLosslessSV1 = "1.2.840.10008.1.2.4.70";
inline constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";

// Appends the converted elements of input to output. The input keeps its elements (from an
// implicit-VR source they get their dictionary VRs on the way). On false, output holds what was
// converted until the failure; the caller frees it.
bool ConvertDataSet(TList* output, TList* input, const char* target, const char* source);

// Converts the list in place; on failure it is left as it was.
bool ConvertListTS(TList* dataSet, const char* target, const char* source);

// Writes a copy of a Part 10 file in another transfer syntax (a byte copy when the file already
// is in the target syntax). True only when the new file was completely written; it is written
// beside its final name and renamed into place, so a failure leaves no partial file.
bool ConvertFile(const std::string& newFileName, const std::string& fileName, const char* target);

}  // namespace varkon::zondra
