#include "platform/testing/offscreen_screen.h"

#include <fstream>

#include "platform/testing/tempdir.h"

namespace varkon::testing {

std::string OffscreenScreenPlatform(int width, int height) {
    // Made at the first call, removed with the process's other static objects.
    static TempDir folder("screen");
    const std::string file = (folder / "screen.json").string();
    std::ofstream(file, std::ios::trunc) << R"({"screens": [{"name": "s1", "x": 0, "y": 0, "width": )" << width
                                         << R"(, "height": )" << height
                                         << R"(, "logicalDpi": 96, "logicalDpiScaleFactor": 1.0, "dpr": 1}]})";
    return "offscreen:configfile=" + file;
}

}  // namespace varkon::testing
