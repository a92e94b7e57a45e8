// An enhanced CT made for a test by pydicom (platform/testing/enhanced_ct.py), its rescale and
// window at the top, in the shared functional groups and in each frame's own, as a case puts them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace varkon::testing {

struct EnhancedCtSpec {
    int Rows = 4, Columns = 8;
    bool ImplicitVR = false, UndefinedLengths = false;
    std::string Pixels = "steps";  // "steps" ((i * 61) % 4096) or "ramp" (each row 0, 10, 20, ...)
    // "intercept,slope,centre,width", or "-" for none; one Own per frame.
    std::string Top = "-", Shared = "-";
    std::vector<std::string> Own;
};

// Writes the object; gives, per frame, what pydicom reads back ("centre width value..." or
// "none" where a frame has no rescale or window anywhere). False with the script's words in
// `error` when it failed.
bool makeEnhancedCt(const std::filesystem::path& out, const EnhancedCtSpec& spec, std::vector<std::string>* frames,
                    std::string* error);

}  // namespace varkon::testing
