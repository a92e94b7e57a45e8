#pragma once
// Study Root query identifiers: key records (study, series, image) turned into C-FIND and
// C-MOVE identifiers, and response identifiers read back into new records.
#include <cstdint>

#include "platform/dicom_charset.h"
#include "zondra/query_records.h"
#include "zondra/services/answers.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

enum class QueryLevel { None, Study, Series, Image };

// "STUDY", "SERIES" or "IMAGE" (exactly, as the callers pass them); anything else is None.
QueryLevel ParseQueryLevel(const char* level);
// Number of text fields of the level's answer record; 0 for None. A study answer has more fields
// than a study key record (the node's count of the study's objects and the UTF-8 texts), a
// series answer too (the UTF-8 texts).
int QueryRecordFields(QueryLevel level);

// The record kind of a level; false for None.
bool RecordKindOf(QueryLevel level, RecordKind* kind);
// A new answer record of the level's type, every field empty; nullptr for None or out of memory.
void* NewQueryRecord(QueryLevel level);
// Releases a record handed in at that level: an answer of this library as the answer it is, a
// caller's key record by the level's key fields (answers only carry more); nothing for None.
void ReleaseQueryRecord(void* record, QueryLevel level);

// Appends one key of an identifier: an empty or absent text as a zero-length element (a return
// key), a text of odd length padded to even length with a zero byte for UI and a blank for
// every other VR. False when memory ran out.
bool AddKeyText(TList* list, uint16_t group, uint16_t element, const char* vr, const char* text);

// The set in which a request's key texts travel, judged from all of them (8-bit texts, or UTF-8
// ones marked by ZONDRA_UTF8_KEY): keys with accented letters need a declared set, or the peer
// matches them as it guesses. Latin-1 (ISO_IR 100) holds them unless a key uses one of
// Windows-1252's extra characters (0x80..0x9F) or comes in UTF-8; then every key travels in
// UTF-8 (ISO_IR 192). ASCII keys declare nothing.
class TKeySet {
public:
    void Look(const char* text);  // each key text of the request, before anything is added
    // Appends Specific Character Set (0008,0005) when a set is to be declared. False when memory ran out.
    bool AddDeclaration(TList* identifier) const;
    // Appends one key (as AddKeyText) in the set: a marked text without its mark, an 8-bit one
    // turned into UTF-8 when the keys travel in UTF-8.
    bool Add(TList* identifier, uint16_t group, uint16_t element, const char* vr, const char* text) const;

private:
    bool accented_ = false, utf8_ = false;
};

// Appends the identifier built from the key record to `identifier`: every field of the level
// in the level's key order (empty fields as zero-length return keys), plus Query/Retrieve
// Level (0008,0052); a find (`find`) also asks, as an empty return key, for what only answers
// carry (the study's Number of Study Related Instances (0020,1208)), a move does not. Texts of
// odd length get one padding byte: a zero byte for UIDs, a blank for everything else. Nothing
// is appended for None. False when memory ran out.
bool BuildQueryIdentifier(QueryLevel level, const void* record, TList* identifier, bool find = true);

// Stores every element of a response identifier that belongs to the level's record into it:
// the value up to its first zero byte, trailing blanks kept, as 8-bit text and (study and series
// answers) decoded into UTF-8 from the set the answer declares; a later element of the same tag
// overwrites an earlier one; other elements are ignored.
void ReadQueryIdentifier(QueryLevel level, const TList* identifier, void* record);
// The character set an answer's identifier declares in (0008,0005); the default set without one.
platform::DicomCharset AnswerCharset(const TList* identifier);

// Releases every record of the list as ReleaseQueryRecord does and empties the list. For None the
// list is emptied and nothing is freed (the records are not of a known type).
void ClearQueryList(TList* list, QueryLevel level);

}  // namespace varkon::zondra
