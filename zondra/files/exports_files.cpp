// Exported C functions of the element, log, file and DICOMDIR area. No exception leaves them.
#include <string>

#include "zondra/files/dicomdir.h"
#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"
#include "zondra/files/netlog.h"
#include "zondra/zondra_exports.h"

using namespace varkon::zondra;

extern "C" {

// Group and element are narrowed to 16 bits, so higher bits are dropped: 0x10008 becomes 0x0008.
// The caller owns the result and releases it through ClearTags.
DataElement* GenerateTag(uint32_t group, uint32_t element, uint32_t length, const void* value,
                         const char* vr) {
    return NewTag(uint16_t(group), uint16_t(element), length, value, vr);
}

// The elements must be freed before the list is cleared, since the list then no longer holds their
// pointers. The list object itself is kept and can be filled again.
void ClearTags(TList* list) {
    if (!list) return;
    for (int i = 0; i < list->Count; ++i) FreeTag(static_cast<DataElement*>(list->Items[i]));
    TList_Clear(list);
}

void SetLOG(const char* fileName, int32_t level) {
    try {
        // A null name becomes an empty one, which SetLog takes as "keep the current file"; the
        // level changes either way.
        SetLog(fileName ? std::string(fileName) : std::string(), level);
    } catch (...) {
    }
}

uint8_t DICOMHeader(const char* fileName, TList* list) {
    if (!fileName || !list) return 0;
    try {
        // Reader state is made anew for each call, so an encoding found in one file cannot carry
        // over to the next.
        ReaderState st;
        return ReadHeaderFile(st, fileName, list) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

uint8_t DICOMFile(const char* fileName, TList* meta, TList* dataSet, uint8_t* explicitVR) {
    if (!fileName || !meta || !dataSet) return 0;
    try {
        ReaderState st;
        if (!ReadDicomFile(st, fileName, meta, dataSet)) return 0;
        // Written only after a successful read, so on failure the caller's variable keeps its old
        // value.
        if (explicitVR) *explicitVR = st.ExplicitVR ? 1 : 0;
        return 1;
    } catch (...) {
        return 0;
    }
}

uint8_t AppendMetaHeader(const char* fileName, const char* transferSyntax) {
    if (!fileName || !transferSyntax) return 0;
    try {
        return AppendMetaHeaderFile(fileName, transferSyntax) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

uint8_t ReadDCMDIR(const char* fileName, TList* list) {
    if (!fileName || !list) return 0;
    try {
        return ReadDirectoryFile(fileName, list) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
