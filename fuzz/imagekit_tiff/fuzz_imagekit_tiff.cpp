// Loads arbitrary bytes as a TIFF file, every page, as the picture of the program would; a file
// that loads is written back with its own compression setting. Only the kit's own errors may end
// a load.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "controls/imagekit/tiff_graphic.h"

using namespace varkon::imagekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream in(std::vector<uint8_t>(data, data + size));
    TTiffGraphic g;
    g.LoadAllPages = true;
    try {
        (void)g.IsValidFormat(in);
        g.LoadFromStream(in);
        if (!g.Empty() && uint64_t(g.Width()) * uint64_t(g.Height()) <= (1u << 20)) {
            TMemoryStream out;
            g.SaveToStream(out);
        }
    } catch (const ETiffError&) {
    } catch (const EPravaneError&) {
    } catch (const EOutOfResources&) {
    }
    return 0;
}
