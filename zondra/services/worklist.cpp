#include "zondra/services/worklist.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "zondra/files/elements.h"
#include "zondra/services/answers.h"
#include "zondra/services/query.h"

namespace varkon::zondra {

namespace {

struct WlKey {
    uint16_t group;
    uint16_t element;
    char vr[3];
    int field;  // -1: always sent as a zero-length return key
};

const WlKey kTopKeys[] = {
    {0x0008, 0x0050, "SH", 4}, {0x0010, 0x0010, "PN", 0},  {0x0010, 0x0020, "LO", 1},
    {0x0010, 0x0030, "DA", 2}, {0x0010, 0x0040, "CS", 3},  {0x0010, 0x2110, "LO", -1},
    {0x0020, 0x000D, "UI", 8}, {0x0032, 0x1032, "PN", 5},  {0x0032, 0x1060, "LO", 9},
};

const WlKey kStepKeys[] = {
    {0x0008, 0x0060, "CS", 12}, {0x0032, 0x1070, "LO", -1}, {0x0040, 0x0001, "AE", -1},
    {0x0040, 0x0002, "DA", 11}, {0x0040, 0x0003, "TM", 10}, {0x0040, 0x0006, "PN", 14},
    {0x0040, 0x0007, "LO", 17}, {0x0040, 0x0009, "SH", 16}, {0x0040, 0x0010, "SH", 18},
    {0x0040, 0x0011, "SH", 19}, {0x0040, 0x0012, "LO", 20},
};

const WlKey kTailKeys[] = {
    {0x0040, 0x1001, "SH", -1},
    {0x0040, 0x1003, "SH", -1},
};

// Response attributes read wherever they stand.
struct FieldOf {
    uint16_t group;
    uint16_t element;
    int field;
};
const FieldOf kAnywhere[] = {
    {0x0008, 0x0050, 4},  {0x0010, 0x0010, 0},  {0x0010, 0x0020, 1},  {0x0010, 0x0030, 2},
    {0x0010, 0x0040, 3},  {0x0010, 0x2110, 7},  {0x0020, 0x000D, 8},  {0x0032, 0x1032, 5},
    {0x0032, 0x1060, 9},  {0x0032, 0x1070, 15}, {0x0040, 0x1001, 21}, {0x0040, 0x1003, 22},
};
// Scheduled step attributes: read only inside the Scheduled Procedure Step Sequence.
const FieldOf kStep[] = {
    {0x0008, 0x0060, 12}, {0x0032, 0x1070, 15}, {0x0040, 0x0001, 13}, {0x0040, 0x0002, 11},
    {0x0040, 0x0003, 10}, {0x0040, 0x0006, 14}, {0x0040, 0x0007, 17}, {0x0040, 0x0009, 16},
    {0x0040, 0x0010, 18}, {0x0040, 0x0011, 19}, {0x0040, 0x0012, 20},
};

const char* KeyText(const WlKey& k, const TWorklistItem* keys) {
    const char* const* fields = reinterpret_cast<const char* const*>(keys);
    return (k.field >= 0 && fields) ? fields[k.field] : nullptr;
}

template <size_t N>
int FieldFor(const FieldOf (&table)[N], const DataElement* e) {
    for (const FieldOf& f : table) {
        if (f.group == e->Group && f.element == e->Element) return f.field;
    }
    return -1;
}

// Texts come in the set the answer declares; the records hold the 8-bit text for the lists and
// the decoded text (UTF-8, every letter) for what is written into objects.
void Store(TWorklistItem* record, int field, const DataElement* e, const platform::DicomCharset& cs) {
    char** fields = reinterpret_cast<char**>(record);
    const std::string bytes = ValueText(e);
    // Patient Name, Requesting Physician and Scheduled Performing Physician are names: their
    // "^" and "=" return to the first set (an implicit-VR answer names no VR to tell it by).
    const bool personName = field == 0 || field == 5 || field == 14;
    ZRecord_SetText(&fields[field], platform::DicomTextToCp1252(bytes, cs, nullptr, personName).c_str());
    ZRecord_SetText(&record->Utf8[field], platform::DicomTextToUtf8(bytes, cs, personName).c_str());
}

bool IsStepSequence(const DataElement* e) { return e->Group == 0x0040 && e->Element == 0x0100; }
bool IsItem(const DataElement* e) { return e->Group == 0xFFFE && e->Element == 0xE000; }

// Stores the scheduled step attributes found in the flat form of a packed sequence or item.
void ReadPackedSteps(const DataElement* packed, TWorklistItem* record, bool explicitVR,
                     const platform::DicomCharset& cs) {
    ReaderState state;
    state.ExplicitVR = explicitVR ? 1 : 0;
    state.BigEndian = 0;
    state.InMetaGroup = 0;
    TList flat{};
    ExpandSequence(state, packed, &flat);
    for (int i = 0; i < flat.Count; ++i) {
        const DataElement* e = static_cast<const DataElement*>(flat.Items[i]);
        if (!HasValue(e)) continue;
        int f = FieldFor(kStep, e);
        if (f >= 0) Store(record, f, e, cs);
    }
    ClearTags(&flat);
    std::free(flat.Items);
}

}  // namespace

bool BuildWorklistIdentifier(const TWorklistItem* keys, TList* identifier) {
    if (!identifier) return false;
    // The keys travel in the set they need, declared before them, as those of a study query.
    TKeySet set;
    for (const WlKey& k : kTopKeys) set.Look(KeyText(k, keys));
    for (const WlKey& k : kStepKeys) set.Look(KeyText(k, keys));
    for (const WlKey& k : kTailKeys) set.Look(KeyText(k, keys));
    if (!set.AddDeclaration(identifier)) return false;
    auto add = [&](const WlKey& k) { return set.Add(identifier, k.group, k.element, k.vr, KeyText(k, keys)); };
    for (const WlKey& k : kTopKeys) {
        if (!add(k)) return false;
    }
    if (!AddTag(identifier, 0x0040, 0x0100, kUndefinedLength, nullptr, "SQ")) return false;
    if (!AddTag(identifier, 0xFFFE, 0xE000, kUndefinedLength, nullptr, "DL")) return false;
    for (const WlKey& k : kStepKeys) {
        if (!add(k)) return false;
    }
    if (!AddTag(identifier, 0xFFFE, 0xE00D, 0, nullptr, "DL")) return false;
    if (!AddTag(identifier, 0xFFFE, 0xE0DD, 0, nullptr, "DL")) return false;
    for (const WlKey& k : kTailKeys) {
        if (!add(k)) return false;
    }
    return true;
}

void ReadWorklistIdentifier(const TList* identifier, TWorklistItem* record, bool explicitVR) {
    if (!identifier || !record) return;
    const platform::DicomCharset cs = AnswerCharset(identifier);
    bool inSteps = false;  // set by an undefined-length (0040,0100): its content follows
    for (int i = 0; i < identifier->Count; ++i) {
        const DataElement* e = static_cast<const DataElement*>(identifier->Items[i]);
        if (IsStepSequence(e)) {
            if (e->Length == 0 || e->Length == kUndefinedLength) {
                inSteps = true;
            } else {
                ReadPackedSteps(e, record, explicitVR, cs);
            }
            continue;
        }
        // A defined-length item inside an undefined-length sequence keeps its content packed.
        if (inSteps && IsItem(e) && HasValue(e)) {
            ReadPackedSteps(e, record, explicitVR, cs);
            continue;
        }
        if (!HasValue(e)) continue;
        int f = FieldFor(kAnywhere, e);
        if (f < 0 && inSteps) f = FieldFor(kStep, e);
        if (f >= 0) Store(record, f, e, cs);
    }
}

void ClearWorklistList(TList* list) { ReleaseRecords(list, RecordKind::Worklist); }

}  // namespace varkon::zondra
