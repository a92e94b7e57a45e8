#pragma once
// The query and worklist records that the library itself made as answers. A record a caller made
// (a key record) has only the fields of its level's key layout: a study key the 14 texts of the
// study, a series key 10, a worklist key 23. An answer has more (the study's count, the texts in
// UTF-8). Lists that callers hand back can hold both kinds (a key record stays in the list when
// the association is refused; a caller may keep its worklist key in the result list), so every
// record is released as what it is: an answer made here as that answer, anything else as a key
// record of the kind the caller named, whose memory ends with its key fields.
#include "zondra/zlist.h"

namespace varkon::zondra {

// The order is that of the layout table in answers.cpp.
enum class RecordKind { Study, Series, Image, Worklist };

// Number of text fields of a key record and of an answer of the kind.
int KeyRecordFields(RecordKind kind);
int AnswerRecordFields(RecordKind kind);

// A new answer, every field empty, known as an answer until it is released; nullptr when memory
// ran out.
void* NewAnswerRecord(RecordKind kind);

// Releases one record: an answer made by NewAnswerRecord as the answer it is (whatever `asKey`
// says), any other record as a key record of kind `asKey`: its key texts and its memory, nothing
// behind them. nullptr is nothing to release.
void ReleaseRecord(void* record, RecordKind asKey);

// Releases every record of the list as ReleaseRecord does and empties the list.
void ReleaseRecords(TList* list, RecordKind asKey);

}  // namespace varkon::zondra
