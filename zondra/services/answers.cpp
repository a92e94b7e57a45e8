#include "zondra/services/answers.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "zondra/query_records.h"

namespace varkon::zondra {

namespace {

// Every answer made and not yet released, with its kind. Lists and records are used from any
// thread (a query per association), so the registry is shared under a lock. It is never
// destroyed: a list may still be cleared while the process ends.
struct Answers {
    std::mutex mutex;
    std::unordered_map<const void*, RecordKind> kinds;
};

Answers& Registry() {
    static Answers* answers = new Answers;
    return *answers;
}

}  // namespace

namespace {

// Text fields of a key record and of an answer, by RecordKind.
struct Layout {
    int key, answer;
};
constexpr Layout kLayouts[] = {
    {ZONDRA_STUDYINFO_FIELDS, ZONDRA_STUDYINFO_ANSWER_FIELDS},
    {ZONDRA_SERIESINFO_FIELDS, ZONDRA_SERIESINFO_ANSWER_FIELDS},
    {ZONDRA_IMAGEINFO_FIELDS, ZONDRA_IMAGEINFO_FIELDS},
    {ZONDRA_WORKLISTITEM_FIELDS, ZONDRA_WORKLISTITEM_ANSWER_FIELDS},
};

}  // namespace

int KeyRecordFields(RecordKind kind) { return kLayouts[static_cast<int>(kind)].key; }

int AnswerRecordFields(RecordKind kind) { return kLayouts[static_cast<int>(kind)].answer; }

void* NewAnswerRecord(RecordKind kind) {
    void* record = std::calloc(static_cast<size_t>(AnswerRecordFields(kind)), sizeof(char*));
    if (!record) return nullptr;
    try {
        Answers& a = Registry();
        std::lock_guard<std::mutex> lock(a.mutex);
        a.kinds.emplace(record, kind);
    } catch (const std::bad_alloc&) {
        std::free(record);
        return nullptr;
    }
    return record;
}

void ReleaseRecord(void* record, RecordKind asKey) {
    if (!record) return;
    int fields = KeyRecordFields(asKey);
    {
        // Forgotten before its memory goes back: once freed, the address may be the caller's next
        // key record.
        Answers& a = Registry();
        std::lock_guard<std::mutex> lock(a.mutex);
        if (auto it = a.kinds.find(record); it != a.kinds.end()) {
            fields = AnswerRecordFields(it->second);
            a.kinds.erase(it);
        }
    }
    ZRecord_Free(record, fields);
}

void ReleaseRecords(TList* list, RecordKind asKey) {
    if (!list) return;
    for (int i = 0; i < list->Count; ++i) ReleaseRecord(list->Items[i], asKey);
    TList_Clear(list);
}

}  // namespace varkon::zondra
