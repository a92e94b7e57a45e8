// Loads arbitrary bytes as a JPEG file; a picture that loads is written again, progressive and
// optimised when the input's length is odd. Only the kit's own errors may end a load.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "controls/imagekit/jpeg_graphic.h"

using namespace varkon::imagekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream in(std::vector<uint8_t>(data, data + size));
    TJpegGraphic g;
    try {
        (void)g.IsValidFormat(in);
        g.LoadFromStream(in);
        if (!g.Empty() && uint64_t(g.Width()) * uint64_t(g.Height()) <= (1u << 20)) {
            g.Progressive = g.OptimizeCoding = (size & 1) != 0;
            TMemoryStream out;
            g.SaveToStream(out);
        }
    } catch (const EJpegError&) {
    } catch (const EPravaneError&) {
    } catch (const EOutOfResources&) {
    }
    return 0;
}
