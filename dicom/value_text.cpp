#include "dicom/value_text.h"

#include <algorithm>

namespace varkon::dicom {

bool IsBinaryVR(std::string_view VR) {
    return VR == "OB" || VR == "OW" || VR == "OF" || VR == "OD" || VR == "OL" || VR == "OV" || VR == "UN" ||
           VR == "ox";
}

std::string ShownValueText(std::string_view VR, std::string_view Bytes, size_t Length) {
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
        if (Length > n) out += "...";
        return out;
    }
    std::string out(Bytes);
    if (VR == "UI")
        while (!out.empty() && (out.back() == '\0' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace varkon::dicom
