// Drives the DICOMDIR reader (the same code as ReadDCMDIR on a loaded file) on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "zondra/files/dicomdir.h"
#include "zondra/files/elements.h"

using namespace varkon::zondra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TList* list = TList_New();
    ReadDirectoryRecords(data, size, list);
    ClearTags(list);
    TList_Free(list);
    return 0;
}
