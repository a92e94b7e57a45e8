#include "zondra/services/query.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "zondra/files/elements.h"
#include "platform/dicom_charset.h"
#include "platform/text1252.h"

namespace varkon::zondra {

namespace {

// One key of an identifier: the tag, the VR it is sent with and the record field it comes
// from (-1: the Query/Retrieve Level, whose value is the level's name).
struct KeySpec {
    uint16_t group;
    uint16_t element;
    char vr[3];
    int field;
};

// Keys in the order in which the identifier carries them (ascending tags).
const KeySpec kStudyKeys[] = {
    {0x0008, 0x0020, "DA", 5},  {0x0008, 0x0030, "TM", 6},  {0x0008, 0x0050, "SH", 13},
    {0x0008, 0x0052, "CS", -1}, {0x0008, 0x0061, "CS", 12}, {0x0008, 0x0080, "LO", 10},
    {0x0008, 0x0090, "PN", 11}, {0x0008, 0x1030, "LO", 8},  {0x0010, 0x0010, "PN", 0},
    {0x0010, 0x0020, "LO", 1},  {0x0010, 0x0030, "DA", 4},  {0x0010, 0x0040, "CS", 3},
    {0x0010, 0x1010, "AS", 2},  {0x0020, 0x000D, "UI", 9},
    // Study ID is a short string: blank padding, so that peers match it as text.
    {0x0020, 0x0010, "SH", 7},
    // Asked of a find only, never taken from a key record: the node's count of the study's
    // objects, so that a study the local store holds only in part can be told from a whole one.
    {0x0020, 0x1208, "IS", 14},
};

const KeySpec kSeriesKeys[] = {
    {0x0008, 0x0021, "DA", 0}, {0x0008, 0x0031, "TM", 1}, {0x0008, 0x0052, "CS", -1},
    {0x0008, 0x0060, "CS", 6}, {0x0008, 0x103E, "LO", 2}, {0x0018, 0x0015, "CS", 3},
    {0x0018, 0x1030, "LO", 8}, {0x0018, 0x5100, "CS", 9}, {0x0020, 0x000D, "UI", 7},
    {0x0020, 0x000E, "UI", 4}, {0x0020, 0x0011, "IS", 5},
};

const KeySpec kImageKeys[] = {
    {0x0008, 0x0008, "CS", 12}, {0x0008, 0x0016, "UI", 7},  {0x0008, 0x0018, "UI", 6},
    {0x0008, 0x0022, "DA", 3},  {0x0008, 0x0023, "DA", 0},  {0x0008, 0x0032, "TM", 4},
    {0x0008, 0x0033, "TM", 1},  {0x0008, 0x0052, "CS", -1}, {0x0020, 0x000D, "UI", 10},
    {0x0020, 0x000E, "UI", 9},  {0x0020, 0x0011, "IS", 8},  {0x0020, 0x0012, "IS", 5},
    {0x0020, 0x0013, "IS", 2},  {0x0020, 0x0030, "DS", 14}, {0x0020, 0x0032, "DS", 16},
    {0x0020, 0x0037, "DS", 15}, {0x0020, 0x0052, "UI", 17}, {0x0020, 0x1041, "DS", 11},
    {0x0028, 0x0008, "IS", 13},
};

struct LevelSpec {
    const KeySpec* keys;
    size_t count;
    int fields;        // of an answer record
    int keyFields;     // of a key record: keys of later fields are return keys of a find only
    const char* name;
    int utf8At = -1;   // the answer record's first UTF-8 text of the key fields (-1: none)
};

LevelSpec SpecOf(QueryLevel level) {
    switch (level) {
        case QueryLevel::Study:
            return {kStudyKeys, std::size(kStudyKeys), ZONDRA_STUDYINFO_ANSWER_FIELDS, ZONDRA_STUDYINFO_FIELDS,
                    "STUDY", ZONDRA_STUDYINFO_FIELDS + 1};
        case QueryLevel::Series:
            return {kSeriesKeys, std::size(kSeriesKeys), ZONDRA_SERIESINFO_ANSWER_FIELDS, ZONDRA_SERIESINFO_FIELDS,
                    "SERIES", ZONDRA_SERIESINFO_FIELDS};
        case QueryLevel::Image:
            return {kImageKeys, std::size(kImageKeys), ZONDRA_IMAGEINFO_FIELDS, ZONDRA_IMAGEINFO_FIELDS, "IMAGE"};
        case QueryLevel::None:
            break;
    }
    return {nullptr, 0, 0, 0, ""};
}

}  // namespace

bool AddKeyText(TList* list, uint16_t group, uint16_t element, const char* vr, const char* text) {
    std::string v = text ? text : "";
    if (v.size() % 2) v.push_back(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
    return AddTag(list, group, element, static_cast<uint32_t>(v.size()),
                  v.empty() ? nullptr : v.data(), vr) != nullptr;
}

QueryLevel ParseQueryLevel(const char* level) {
    if (!level) return QueryLevel::None;
    if (std::strcmp(level, "STUDY") == 0) return QueryLevel::Study;
    if (std::strcmp(level, "SERIES") == 0) return QueryLevel::Series;
    if (std::strcmp(level, "IMAGE") == 0) return QueryLevel::Image;
    return QueryLevel::None;
}

int QueryRecordFields(QueryLevel level) { return SpecOf(level).fields; }

bool RecordKindOf(QueryLevel level, RecordKind* kind) {
    switch (level) {
        case QueryLevel::Study:
            *kind = RecordKind::Study;
            return true;
        case QueryLevel::Series:
            *kind = RecordKind::Series;
            return true;
        case QueryLevel::Image:
            *kind = RecordKind::Image;
            return true;
        case QueryLevel::None:
            break;
    }
    return false;
}

void* NewQueryRecord(QueryLevel level) {
    RecordKind kind;
    return RecordKindOf(level, &kind) ? NewAnswerRecord(kind) : nullptr;
}

void ReleaseQueryRecord(void* record, QueryLevel level) {
    if (RecordKind kind; RecordKindOf(level, &kind)) ReleaseRecord(record, kind);
}

namespace {
constexpr std::string_view kUtf8Mark = ZONDRA_UTF8_KEY;
bool MarkedUtf8(const char* t) { return t && std::string_view(t).starts_with(kUtf8Mark); }
}  // namespace

void TKeySet::Look(const char* text) {
    if (MarkedUtf8(text)) accented_ = utf8_ = true;
    for (; text && *text; ++text) {
        const auto c = static_cast<unsigned char>(*text);
        if (c >= 0x80) accented_ = true;
        if (c >= 0x80 && c < 0xA0) utf8_ = true;
    }
}

bool TKeySet::AddDeclaration(TList* identifier) const {
    return !accented_ || AddKeyText(identifier, 0x0008, 0x0005, "CS", utf8_ ? "ISO_IR 192" : "ISO_IR 100");
}

bool TKeySet::Add(TList* identifier, uint16_t group, uint16_t element, const char* vr, const char* text) const {
    if (MarkedUtf8(text)) return AddKeyText(identifier, group, element, vr, text + kUtf8Mark.size());
    if (utf8_ && text) return AddKeyText(identifier, group, element, vr, platform::cp1252ToUtf8(text).c_str());
    return AddKeyText(identifier, group, element, vr, text);
}

bool BuildQueryIdentifier(QueryLevel level, const void* record, TList* identifier, bool find) {
    const LevelSpec spec = SpecOf(level);
    if (!spec.keys || !identifier) return true;
    char* const* fields = static_cast<char* const*>(record);
    // A key record ends with its key fields: what lies behind them is not the library's to read.
    auto keyText = [&](const KeySpec& k) -> const char* {
        return k.field < 0 || k.field >= spec.keyFields || !fields ? nullptr : fields[k.field];
    };
    TKeySet set;
    for (size_t i = 0; i < spec.count && fields; ++i) set.Look(keyText(spec.keys[i]));
    if (!set.AddDeclaration(identifier)) return false;
    for (size_t i = 0; i < spec.count; ++i) {
        const KeySpec& k = spec.keys[i];
        if (k.field >= spec.keyFields && !find) continue;  // a move names the objects, it asks nothing
        if (!set.Add(identifier, k.group, k.element, k.vr, k.field < 0 ? spec.name : keyText(k))) return false;
    }
    return true;
}

platform::DicomCharset AnswerCharset(const TList* identifier) {
    platform::DicomCharset cs;
    for (int i = 0; identifier && i < identifier->Count; ++i) {
        const DataElement* e = static_cast<const DataElement*>(identifier->Items[i]);
        if (e->Group == 0x0008 && e->Element == 0x0005 && HasValue(e))
            return platform::ParseSpecificCharacterSet(ValueText(e));
    }
    return cs;
}

void ReadQueryIdentifier(QueryLevel level, const TList* identifier, void* record) {
    const LevelSpec spec = SpecOf(level);
    if (!spec.keys || !record || !identifier) return;
    char** fields = static_cast<char**>(record);
    // The answer's texts come in the set it declares; the records hold the 8-bit text and the
    // decoded one.
    const platform::DicomCharset cs = AnswerCharset(identifier);
    for (int i = 0; i < identifier->Count; ++i) {
        const DataElement* e = static_cast<const DataElement*>(identifier->Items[i]);
        if (!HasValue(e)) continue;
        for (size_t k = 0; k < spec.count; ++k) {
            const KeySpec& key = spec.keys[k];
            if (key.field < 0 || key.group != e->Group || key.element != e->Element) continue;
            const std::string bytes = ValueText(e);
            ZRecord_SetText(&fields[key.field], platform::DicomTextToCp1252(bytes, cs).c_str());
            // The text as the answer wrote it, every letter; a name's "^" and "=" in the first set.
            if (spec.utf8At >= 0 && key.field < spec.keyFields)
                ZRecord_SetText(&fields[spec.utf8At + key.field],
                                platform::DicomTextToUtf8(bytes, cs, std::string_view(key.vr) == "PN").c_str());
            break;
        }
    }
}

void ClearQueryList(TList* list, QueryLevel level) {
    if (RecordKind kind; RecordKindOf(level, &kind)) ReleaseRecords(list, kind);
    TList_Clear(list);
}

}  // namespace varkon::zondra
