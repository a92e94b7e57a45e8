#pragma once
// Study Root query identifiers: key records (study, series, image) turned into C-FIND and
// C-MOVE identifiers, and response identifiers read back into new records.
#include <cstdint>

#include "platform/dicom_charset.h"
#include "zondra/query_records.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

enum class QueryLevel { None, Study, Series, Image };

// "STUDY", "SERIES" or "IMAGE" (exactly, as the callers pass them); anything else is None.
QueryLevel ParseQueryLevel(const char* level);
// Number of text fields of the level's answer record; 0 for None. A study answer has one field
// more than a study key record (the node's count of the study's objects).
int QueryRecordFields(QueryLevel level);

// A new answer record of the level's type, every field empty; nullptr for None or out of memory.
void* NewQueryRecord(QueryLevel level);
// Frees the texts of an answer record and the record itself; nothing for None.
void FreeQueryRecord(void* record, QueryLevel level);
// Frees the texts of a key record (the fields a key record has) and the record; nothing for None.
void FreeKeyRecord(void* record, QueryLevel level);

// Appends one key of an identifier: an empty or absent text as a zero-length element (a return
// key), a text of odd length padded to even length with a zero byte for UI and a blank for
// every other VR. False when memory ran out.
bool AddKeyText(TList* list, uint16_t group, uint16_t element, const char* vr, const char* text);

// Appends the identifier built from the key record to `identifier`: every field of the level
// in the level's key order (empty fields as zero-length return keys), plus Query/Retrieve
// Level (0008,0052); a find (`find`) also asks, as an empty return key, for what only answers
// carry (the study's Number of Study Related Instances (0020,1208)), a move does not. Texts of
// odd length get one padding byte: a zero byte for UIDs, a blank for everything else. Nothing
// is appended for None. False when memory ran out.
bool BuildQueryIdentifier(QueryLevel level, const void* record, TList* identifier, bool find = true);

// Stores every element of a response identifier that belongs to the level's record into it:
// the value up to its first zero byte, trailing blanks kept; a later element of the same tag
// overwrites an earlier one; other elements are ignored.
void ReadQueryIdentifier(QueryLevel level, const TList* identifier, void* record);
// The character set an answer's identifier declares in (0008,0005); the default set without one.
platform::DicomCharset AnswerCharset(const TList* identifier);

// Frees every record of the list as a record of the level and empties the list. For None the
// list is emptied and nothing is freed (the records are not of a known type).
void ClearQueryList(TList* list, QueryLevel level);

}  // namespace varkon::zondra
