#pragma once
// Modality worklist identifiers: a TWorklistItem of keys turned into a C-FIND identifier with
// one Scheduled Procedure Step item, and response identifiers read back into new records.
#include "zondra/query_records.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

// Appends the worklist identifier built from the key record. Allergies, Scheduled Station AE
// Title, Requested Contrast Agent, Requested Procedure ID and Priority always go as zero-length
// return keys; the scheduled step attributes travel in an undefined-length (0040,0100) with one
// undefined-length item. Keys with accented letters or marked as UTF-8 travel in the set
// TKeySet picks for them, declared first. False when memory ran out.
bool BuildWorklistIdentifier(const TWorklistItem* keys, TList* identifier);

// Fills the record from a response identifier. The Scheduled Procedure Step Sequence may come
// in either form: undefined length (its content follows in the list) or defined length (its
// value holds the encoded items, decoded in the given VR encoding, little endian). With several
// steps the last one's values remain.
void ReadWorklistIdentifier(const TList* identifier, TWorklistItem* record, bool explicitVR);

// Releases every record of the list and empties it: the library's answers whole, a caller's key
// record (its own, which it may keep in the list) by the worklist record's key fields.
void ClearWorklistList(TList* list);

}  // namespace varkon::zondra
