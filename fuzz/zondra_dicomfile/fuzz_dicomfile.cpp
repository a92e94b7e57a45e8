// Drives the file readers on arbitrary bytes: the full reader (the same code as DICOMFile on a
// loaded file), the header reader, the bare data set reader in the three encodings, then the
// list codec on what came out (file encoding, sequence expansion, re-encoding and the dump).
#include <cstddef>
#include <cstdint>
#include <string>

#include "zondra/files/dicomfile.h"
#include "zondra/files/elements.h"

using namespace varkon::zondra;

namespace {

void exerciseList(TList* list, bool explicitVR) {
    (void)EncodeFileTags(list, explicitVR);
    int n = TList_Count(list);
    for (int i = 0; i < n && i < 64; ++i) {
        auto* e = static_cast<DataElement*>(TList_Get(list, i));
        bool nested = (e->Group == 0xFFFE && e->Element == 0xE000) || VRIs(e, "SQ");
        if (!nested || !HasValue(e)) continue;
        TList* tmp = TList_New();
        ReaderState st;
        st.InMetaGroup = 0;
        st.ExplicitVR = explicitVR;
        ExpandSequence(st, e, tmp);
        ClearTags(tmp);
        DecodeTagValue(e, tmp, explicitVR, false);
        ClearTags(tmp);
        ConvertNestedValue(e, tmp, explicitVR, !explicitVR, false, false);
        ClearTags(tmp);
        ConvertNestedValue(e, tmp, explicitVR, explicitVR, false, true);  // swapped by VR
        ClearTags(tmp);
        // The data set dump decodes nested content too (no log file is set: lines are dropped).
        DumpTag(e, explicitVR, 1);
        TList_Free(tmp);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TList* meta = TList_New();
    TList* ds = TList_New();
    ReaderState st;
    if (ReadDicomBuffer(st, data, size, meta, ds)) exerciseList(ds, st.ExplicitVR);
    ClearTags(meta);
    ClearTags(ds);
    ReaderState hs;
    ReadHeaderBuffer(hs, data, size, ds);
    ClearTags(ds);
    for (const char* ts : {kImplicitVRLittleEndian, kExplicitVRLittleEndian, kExplicitVRBigEndian}) {
        if (ReadRawBuffer(data, size, ds, ts)) exerciseList(ds, std::string(ts) != kImplicitVRLittleEndian);
        ClearTags(ds);
    }
    TList_Free(meta);
    TList_Free(ds);
    return 0;
}
