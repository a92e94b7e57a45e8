// C-FIND, C-MOVE and worklist response identifiers from arbitrary bytes. The first byte picks
// the encoding of the identifier (bit 0: explicit VR) and of a defined-length Scheduled
// Procedure Step Sequence (bit 1: explicit VR); the rest is decoded element by element as the
// association decodes a received data set, then read into a study, a series, an image and a
// worklist record. Every field that comes back must be a text no longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zondra/files/bufdata.h"
#include "zondra/files/elements.h"
#include "zondra/services/query.h"
#include "zondra/services/worklist.h"

using namespace varkon::zondra;

namespace {

void CheckFields(void* record, int fields, size_t limit) {
    char** f = static_cast<char**>(record);
    for (int i = 0; i < fields; ++i) {
        if (f[i] && std::strlen(f[i]) > limit) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool explicitVR = data[0] & 1;
    const bool explicitSteps = data[0] & 2;
    BufData in(false, data + 1, size - 1);
    TList identifier{};
    while (in.Remaining() > 0) {
        DataElement* e = NewTag(0, 0, 0, nullptr, nullptr);
        if (!e) break;
        if (!ReadTag(in, e, explicitVR)) {
            FreeTag(e);
            break;
        }
        if (!explicitVR || e->Group == 0x0000 || e->Group == 0xFFFE) LookupVR(e);
        if (TList_Add(&identifier, e) < 0) {
            FreeTag(e);
            break;
        }
    }

    for (QueryLevel level : {QueryLevel::Study, QueryLevel::Series, QueryLevel::Image}) {
        void* rec = NewQueryRecord(level);
        if (!rec) continue;
        ReadQueryIdentifier(level, &identifier, rec);
        // The 8-bit texts, then (study and series answers) the UTF-8 ones: a byte is at most 4 there.
        const int eightBit = level == QueryLevel::Study    ? ZONDRA_STUDYINFO_FIELDS + 1
                             : level == QueryLevel::Series ? ZONDRA_SERIESINFO_FIELDS
                                                           : QueryRecordFields(level);
        CheckFields(rec, eightBit, size);
        CheckFields(static_cast<char**>(rec) + eightBit, QueryRecordFields(level) - eightBit, 4 * size);
        ReleaseQueryRecord(rec, level);
    }

    TList results{};
    auto* item = static_cast<TWorklistItem*>(NewAnswerRecord(RecordKind::Worklist));
    if (item) {
        ReadWorklistIdentifier(&identifier, item, explicitSteps);
        CheckFields(item, ZONDRA_WORKLISTITEM_FIELDS, size);
        CheckFields(item->Utf8, ZONDRA_WORKLISTITEM_FIELDS, 4 * size);  // a byte is at most 4 in UTF-8
        if (item->Reserved) __builtin_trap();  // field 6 is never filled
        if (TList_Add(&results, item) < 0) ReleaseRecord(item, RecordKind::Worklist);
    }
    ClearWorklistList(&results);
    std::free(results.Items);

    ClearTags(&identifier);
    std::free(identifier.Items);
    return 0;
}
