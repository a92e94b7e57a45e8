/*
 * Turns an element's raw value bytes into the text shown in listings. The VR picks the form:
 * number, hexadecimal bytes or plain text.
 */
#include "dicom/value_text.h"

#include <algorithm>
#include <cstdint>

namespace varkon::dicom {

bool IsBinaryVR(std::string_view VR) {
    return VR == "OB" || VR == "OW" || VR == "OF" || VR == "OD" || VR == "OL" || VR == "OV" || VR == "UN" ||
           VR == "ox";
}

bool IsNumberVR(std::string_view VR) { return VR == "US" || VR == "SS" || VR == "UL" || VR == "SL"; }

std::string ShownValueText(std::string_view VR, std::string_view Bytes, size_t Length, bool LittleEndian) {
    // All bytes of the number must be there; a cut value or another length falls through to the
    // text form.
    if (IsNumberVR(VR) && (Length == 2 || Length == 4) && Bytes.size() >= Length) {
        uint32_t u = 0;
        // Bytes 34 12 give 0x1234, shown as 4660, in little endian and 0x3412, shown as 13330, in
        // big endian.
        for (size_t k = 0; k < Length; ++k)
            u |= uint32_t(static_cast<unsigned char>(Bytes[k])) << (8 * (LittleEndian ? k : Length - 1 - k));
        return std::to_string(u);
    }
    if (IsBinaryVR(VR)) {
        static constexpr char kHex[] = "0123456789abcdef";
        const size_t n = std::min({Bytes.size(), Length, kShownBinaryBytes});
        std::string out;
        out.reserve(n * 3 + 3);
        for (size_t i = 0; i < n; ++i) {
            if (i) out += '\\';
            const auto b = static_cast<unsigned char>(Bytes[i]);
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
        // Compares with the whole length, so a 40-byte value shows 32 bytes and then the dots,
        // even if the caller passed just those 32.
        if (Length > n) out += "...";
        return out;
    }
    std::string out(Bytes);
    if (VR == "UI") TrimUidPadding(out);
    return out;
}

void TrimUidPadding(std::string& uid) {
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
}

}  // namespace varkon::dicom
