// A printer's film box answer and a DICOM image to print, from arbitrary bytes: the input is
// read as a bare implicit VR little-endian data set, then the image box UIDs are taken from it
// and it is converted into a grey picture.
#include <cstddef>
#include <cstdint>

#include "zondra/files/dicomfile.h"
#include "zondra/services/print.h"

using namespace varkon::zondra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TList* ds = TList_New();
    ReadRawBuffer(data, size, ds, kImplicitVRLittleEndian);
    PrintState state;
    TakeImageBoxUids(ds, state);
    if (state.ImageBoxClassUID.size() > 64 || state.ImageBoxInstanceUID.size() > 64) __builtin_trap();
    GrayPicture picture;
    if (DataSetToPrintBitmap(ds, picture) &&
        picture.Pixels.size() != size_t(picture.Width) * size_t(picture.Height))
        __builtin_trap();
    ClearTags(ds);
    TList_Free(ds);
    return 0;
}
