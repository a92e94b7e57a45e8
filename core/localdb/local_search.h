#pragma once
// Search of the local study index with a study query record, the text matchers it shares with
// the filtering of remote results, and the read and lock flags of a study.
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/localdb/pacs_database.h"

namespace varkon::core {

// "*" matches any run of characters (also none), "?" exactly one; everything else itself.
// Case-sensitive unless ignoreCase.
bool MatchWildcard(std::string_view pattern, std::string_view text, bool ignoreCase = false);
// Query values, letter case aside: an empty pattern matches; equal texts match; a pattern
// (trailing blanks removed) matches when it matches the whole value with wildcards, so
// "*pelvis*" finds "Abdomen^Pelvis" (a stored "^" may stand for "," or "&"). Besides, person
// names (personName; there a pattern without "^" stands for "<pattern>^*") and every pattern that
// holds "^" are matched component-wise: pattern and value split at their first "^", both parts
// matched with wildcards.
bool MatchQueryValue(std::string_view pattern, std::string_view value, bool personName = false);
// The same on texts of whole characters (code points), as own texts are matched once both sides
// were case-folded.
bool MatchQueryValue(std::u32string_view pattern, std::u32string_view value, bool personName = false);
// True when query is empty or equal to value (every character counts).
bool MatchExactOrEmpty(std::string_view query, std::string_view value);
// True when query is empty or a non-empty part of query split at "\" occurs in value.
bool MatchModalityList(std::string_view query, std::string_view value);
// "from-to", "from-", "-to" or a single date; texts compare byte-wise. A "to" of one character
// is taken as no upper bound.
bool MatchDateRange(std::string_view query, std::string_view value);

// True when the ten fields of a study line match the query (every condition of the local
// search: names, IDs and descriptions with wildcards, the UID exactly, the modality list, the
// date or date range).
bool MatchStudyFields(const TStudyInfo& query, const std::array<std::string_view, kStudyFieldCount>& fields);

// Appends the UIDs of the indexed studies matching query, in index order. The database's current
// study is the last study of the index afterwards.
void FindLocalStudies(TpacsDatabaseClass& db, const TStudyInfo& query, std::vector<std::string>& uids);

// Set or clear one flag of the study; nothing changes unless the study has exactly one line.
// True when the line was rewritten.
bool MarkStudyRead(TpacsDatabaseClass& db, const std::string& studyUID, bool read);
bool LockStudy(TpacsDatabaseClass& db, const std::string& studyUID, bool lock);

// The number of objects the node's study answer reported ((0020,1208)), or -1 when it reported
// none or no whole number.
long ReportedInstanceCount(const TStudyInfo& study);

// Takes the local mark off every study of the list that is marked local but of which the index
// lists fewer objects than its node reported, or whose last retrieve did not finish (a retrieve
// cut off part way leaves such a study): opening it then fetches the study again, and its row
// does not pass it off as whole. Gives the number of studies unmarked.
size_t UnmarkPartialStudies(TpacsDatabaseClass& db, TarrStudyInfo& studies);

// The studies whose retrieve into this index began and has not finished successfully, kept in
// the database folder (kUnfinishedRetrievesName, one Study Instance UID a line, followed by a
// tab and the name of the node it is fetched from when that is known) so that a retrieve cut off
// by the end of the program, of its server or of the node is still known at the next start.
// Started adds the UIDs (a node named before is kept when none is given now), Finished takes
// them off; UIDs that are no valid UID are never written.
inline constexpr const char* kUnfinishedRetrievesName = "UnfinishedRetrieves.txt";
void NoteRetrieveStarted(const std::string& databaseRoot, const std::vector<std::string>& studyUIDs,
                         const std::string& node = {});
void NoteRetrieveFinished(const std::string& databaseRoot, const std::vector<std::string>& studyUIDs);
std::vector<std::string> UnfinishedRetrieves(const std::string& databaseRoot);
// The same list with the node of each study ("" where none was named).
std::map<std::string, std::string> UnfinishedRetrieveNodes(const std::string& databaseRoot);

// Rewrites the study's line from the record, with the update tail and the flags of the record,
// under the lock of the study index (lines appended meanwhile are kept); the file before the
// change is kept as ZelkStudy.dir.bak. False when the study has no line or the write fails.
bool UpdateStudyRecord(TpacsDatabaseClass& db, const std::string& studyUID, const TStudyInfo& study);

}  // namespace varkon::core
