// Drives the character-set decoding on arbitrary values: the input's first line is the value of
// (0008,0005), the rest the value's bytes. Whatever a value decodes to must write back under the
// same declaration (when its sets hold it) and read again as the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dicom_text.h"

using namespace varkon::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t eol = in.find('\n');
    const std::string_view declaration = eol == std::string_view::npos ? std::string_view() : in.substr(0, eol);
    const std::string_view bytes = eol == std::string_view::npos ? in : in.substr(eol + 1);
    for (const bool personName : {false, true}) {
        const std::string shown = DicomValueToShow(bytes, declaration, personName);
        DicomValueTo1252(bytes, declaration, personName);
        DicomValueDecodes(bytes, declaration, personName);
        const DicomValueWrite w = EncodeDicomValue(shown, declaration, personName);
        if (w.fits && DicomValueToShow(w.bytes, w.declaration, personName) != shown) __builtin_trap();
    }
    return 0;
}
