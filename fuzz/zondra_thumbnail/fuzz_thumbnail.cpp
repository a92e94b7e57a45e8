// Drives the thumbnail renderer on whatever the full file reader makes of arbitrary bytes:
// attributes in any order (also after the pixel data), any sizes, any photometric text. The
// picture is rendered in memory at a few widths; nothing is written. The same data set then
// goes through the change of byte order both ways (values swapped by VR, packed sequences
// re-encoded), which reads the same attributes and pixels.
#include <cstddef>
#include <cstdint>

#include "zondra/codecs/convert.h"
#include "zondra/codecs/thumbnail.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

using namespace varkon::zondra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TList* meta = TList_New();
    TList* ds = TList_New();
    ReaderState st;
    if (ReadDicomBuffer(st, data, size, meta, ds)) {
        for (int width : {1, 37, 128}) {
            ThumbPicture pic;
            RenderThumbnail(ds, width, pic);
        }
        TList* copy = TList_New();
        CopyTags(copy, ds);
        if (ConvertListTS(copy, kExplicitVRBigEndian, kExplicitVRLittleEndian))
            ConvertListTS(copy, kImplicitVRLittleEndian, kExplicitVRBigEndian);
        ClearTags(copy);
        TList_Free(copy);
    }
    ClearTags(meta);
    ClearTags(ds);
    TList_Free(meta);
    TList_Free(ds);
    return 0;
}
