/*
 * Starts a Python script in a child process to write the object, and turns each line the script
 * prints into one entry of `frames`.
 */
#include "platform/testing/enhanced_ct.h"

#include <chrono>
#include <sstream>

#include "platform/process.h"

namespace varkon::testing {

bool makeEnhancedCt(const std::filesystem::path& out, const EnhancedCtSpec& spec, std::vector<std::string>* frames,
                    std::string* error) {
    std::vector<std::string> argv{"/usr/bin/python3", VARKON_SOURCE_DIR_TS "/platform/testing/enhanced_ct.py",
                                  out.string(), std::to_string(spec.Rows), std::to_string(spec.Columns),
                                  spec.ImplicitVR ? "1" : "0", spec.UndefinedLengths ? "1" : "0", spec.Pixels,
                                  spec.Top, spec.Shared};
    // The arguments before these have no option names, so their order matters; the per-frame
    // groups vary in number and therefore go last.
    argv.insert(argv.end(), spec.Own.begin(), spec.Own.end());
    const auto r = varkon::platform::runProcess(argv, std::chrono::seconds(60));
    if (r.exitCode != 0) {
        if (error) *error = r.err + r.out;
        return false;
    }
    if (frames) {
        frames->clear();
        std::istringstream lines(r.out);
        // Output "a\nb\n" gives two entries: the final line end adds no empty one.
        for (std::string line; std::getline(lines, line);) frames->push_back(line);
    }
    return true;
}

}  // namespace varkon::testing
