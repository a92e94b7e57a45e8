#ifndef ZONDRA_EXPORTS_SERVICES_H
#define ZONDRA_EXPORTS_SERVICES_H
/*
 * Exported client services: queries (C-FIND), echo, move, store, series sending and the
 * modality worklist. Texts are zero-terminated 8-bit strings that the library only reads; the
 * port is its decimal text. An association argument is the object NewPDU made (NULL is
 * refused). Boolean results are one byte (1 true, 0 false); flag arguments count by their low
 * byte. No exception leaves these functions.
 *
 * Records: the key record at position 0 of the key list of WriteFindRQ, WriteMoveRQ, FindSCU
 * and MoveSCU is released by the library (malloc'ed record and texts, see query_records.h), and
 * its entry in the list is cleared (set to NULL) so that nobody can release it twice; when the
 * association is refused it stays in the list, still the caller's. The key record of
 * WriteWLFindRQ stays the caller's. Result records are released by ClearQuery and ClearWL; a
 * caller's key record in such a list is released by its key fields alone, never read past them.
 */
#include <stdint.h>

#include "zondra/query_records.h"
#include "zondra/zlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Verification on an association of its own; true when a C-ECHO-RSP with status 0 came. */
uint8_t EchoSCU(const char* host, const char* port, const char* callingAE, const char* calledAE);

/* Sends a C-FIND-RQ whose identifier is built from the StudyInfo, SeriesInfo or ImageInfo at
 * position 0 of keys (level "STUDY", "SERIES" or "IMAGE"); releases that record. Another level
 * sends the request without an identifier and releases nothing. */
uint8_t WriteFindRQ(void* assoc, TList* keys, const char* sopClassUID, const char* level);
/* Reads one C-FIND-RSP: its status (0xFF00/0xFF01 pending, 0 success, others as received) or
 * -1; any status but 0 and -1 appends one record of the level to results. */
int32_t ReadFindRSP(void* assoc, TList* results, const char* level);
/* A whole Study Root query; the list holds the key record on entry and the results after. */
uint8_t FindSCU(const char* host, const char* port, const char* callingAE, const char* calledAE,
                const char* level, TList* list);
/* Frees the records of the level ("STUDY", "SERIES", "IMAGE") and empties the list; another
 * level empties the list and frees nothing. */
void ClearQuery(TList* list, const char* level);

/* Sends a C-MOVE-RQ to moveDestination with the identifier of the key record (see WriteFindRQ). */
uint8_t WriteMoveRQ(void* assoc, TList* keys, const char* sopClassUID, const char* level,
                    const char* moveDestination);
/* Reads one C-MOVE-RSP: status or -1; *remaining gets Number of Remaining Sub-operations (-1
 * when the answer was not a C-MOVE-RSP). */
int32_t ReadMoveRSP(void* assoc, int32_t* remaining);
/* A whole Study Root retrieve; true only when the final status is 0. */
uint8_t MoveSCU(const char* host, const char* port, const char* callingAE, const char* calledAE,
                const char* moveDestination, const char* level, TList* keys);

/* Sends the data set as a C-STORE-RQ on the context of the SOP class, converted to the accepted
 * transfer syntax when it differs and convert is set. The caller's list is not changed. */
uint8_t WriteStoreRQ(void* assoc, TList* dataSet, const char* sopClassUID,
                     const char* transferSyntaxUID, int32_t convert);
/* Reads a C-STORE-RSP: its status, -1 when nothing came, -2 when another command came. */
int32_t ReadStoreRSP(void* assoc);
/* Sends one Part 10 file on an association of its own. */
uint8_t StoreSCU(const char* host, const char* port, const char* callingAE, const char* calledAE,
                 const char* fileName, const char* proposedTransferSyntax, int32_t convert);
/* Sends every object of a series folder (listed by its Image.dir, else every file with "DICM"
 * at offset 128); each object goes under its own SOP class (a new association when the class
 * changes, or when an object's transfer syntax was not accepted and convert is off). True only
 * when every object was stored. */
uint8_t SendSeries(const char* host, const char* port, const char* callingAE, const char* calledAE,
                   const char* seriesFolder, const char* proposedTransferSyntax, int32_t convert);

/* Sends a modality worklist C-FIND-RQ built from the TWorklistItem at position 0 of keys (the
 * record stays the caller's). */
uint8_t WriteWLFindRQ(void* assoc, TList* keys, const char* sopClassUID);
/* Reads one worklist C-FIND-RSP: status or -1; any status but 0 and -1 appends one record. */
int32_t ReadWLFindRSP(void* assoc, TList* results);
/* Frees every TWorklistItem of the list and empties it. */
void ClearWL(TList* list);

#ifdef __cplusplus
}
#endif
#endif
