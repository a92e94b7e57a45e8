#pragma once
// The client services behind the exports: echo, Study Root find and move, store of one data
// set or file, and the sending of a whole series folder.
#include <functional>
#include <string>
#include <vector>

#include "zondra/services/query.h"
#include "zondra/zlist.h"

namespace varkon::zondra {

class PDU_Service;

inline constexpr const char* kStudyRootFind = "1.2.840.10008.5.1.4.1.2.2.1";
inline constexpr const char* kStudyRootMove = "1.2.840.10008.5.1.4.1.2.2.2";
inline constexpr const char* kWorklistFind = "1.2.840.10008.5.1.4.31";

// Called while a series folder is listed, after each entry, so that a caller on a user
// interface thread can keep its window alive.
using IdleCallback = std::function<void()>;
// The idle callback SendSeries uses (none by default); process-wide.
void SetSendSeriesIdleCallback(IdleCallback cb);
IdleCallback CurrentSendSeriesIdleCallback();

// ---- halves on the caller's association -----------------------------------------------------

// Builds the identifier from the key record at position 0, releases the record and clears its
// entry (the list keeps a NULL entry), then sends the C-FIND-RQ.
bool WriteFind(PDU_Service* assoc, TList* keys, const std::string& sopClass, QueryLevel level);
int ReadFind(PDU_Service* assoc, TList* results, QueryLevel level);
bool WriteMove(PDU_Service* assoc, TList* keys, const std::string& sopClass, QueryLevel level,
               const std::string& moveDestination);
int ReadMove(PDU_Service* assoc, int& remaining);
bool WriteWorklistFind(PDU_Service* assoc, const TList* keys, const std::string& sopClass);
int ReadWorklistFind(PDU_Service* assoc, TList* results);

// Sends a data set as a C-STORE-RQ. The caller's list is left as it is (a copy is sent); with
// mayConsume the list itself is sent and may be changed (its VRs looked up, converted).
bool WriteStore(PDU_Service* assoc, TList* dataSet, const std::string& sopClass,
                const std::string& dataSetTransferSyntax, bool convert, bool mayConsume = false);

// ---- whole services ---------------------------------------------------------------------------

bool Echo(const std::string& host, const std::string& port, const std::string& callingAE,
          const std::string& calledAE);
bool Find(const std::string& host, const std::string& port, const std::string& callingAE,
          const std::string& calledAE, QueryLevel level, TList* list);
bool Move(const std::string& host, const std::string& port, const std::string& callingAE,
          const std::string& calledAE, const std::string& moveDestination, QueryLevel level,
          TList* keys);
bool StoreFile(const std::string& host, const std::string& port, const std::string& callingAE,
               const std::string& calledAE, const std::string& fileName,
               const std::string& proposedTransferSyntax, bool convert);

// The files of a series folder in sending order: from its Image.dir when there is one (each
// line's third field is a SOP Instance UID; the file is <folder><uid>.dcm), else every regular
// file with "DICM" at offset 128, by name. Entries of Image.dir whose UID is not a plain
// dotted number go into `invalid` (they cannot name a file safely).
std::vector<std::string> SeriesFiles(const std::string& folder, const IdleCallback& idle,
                                     std::vector<std::string>* invalid = nullptr);

// Sends every object of a series folder; each object goes under its own SOP class. One
// association serves as long as the class stays the same and the object can go on it (its own
// syntax was accepted, or conversion is allowed); otherwise a new association offers the
// object's class and syntax. True only when every object was stored; each failure is logged.
bool SendSeriesFolder(const std::string& host, const std::string& port,
                      const std::string& callingAE, const std::string& calledAE,
                      const std::string& folder, const std::string& proposedTransferSyntax,
                      bool convert, const IdleCallback& idle);

}  // namespace varkon::zondra
