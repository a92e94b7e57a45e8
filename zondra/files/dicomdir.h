#pragma once
// The DICOMDIR reader: the directory records of a file-set as one flat list that a host walks
// from top to bottom. Each patient record is introduced by a (0004,1430) marker "PATIENT ",
// followed by its elements, then its studies ("STUDY "), each followed by its series
// ("SERIES"), each followed by its lowest-level records (introduced by their own (0004,1430),
// for example "IMAGE " or "SR DOCUMENT "). Only patients, studies and series are walked as
// such; a record of another type at those levels is passed over with its subtree.
#include <cstdint>
#include <string>

#include "zondra/files/elements.h"

namespace varkon::zondra {

// True when the records were walked; false when the data has no "DICM" at offset 128 or no
// (0004,1200). The list is appended to, never cleared; on false nothing was appended.
// Offsets that lead back to a record already walked end that walk, so damaged chains end.
bool ReadDirectoryRecords(const uint8_t* data, uint64_t size, TList* list);
// The same on a file; false also when the file cannot be read.
bool ReadDirectoryFile(const std::string& fileName, TList* list);

// The (0004,1430) value of that length matches the type name: its first length - 1
// characters (the last one is the value's padding) equal the name.
bool RecordTypeIs(const uint8_t* value, uint32_t length, const char* typeName);

}  // namespace varkon::zondra
