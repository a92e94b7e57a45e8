#pragma once
// The study search of the main window without its widgets: the query record built from the
// filter fields, the local-flag list of a remote search, the local-index and the remote search
// into the study list, the sort with the status filter and the counter line. The form reads its
// controls into TSearchPanel and calls these; tests call them directly.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "core/netclient/node_wait.h"
#include "core/records/study_records.h"
#include "index/index_files.h"
#include "zondra/net/pdu_service.h"

namespace varkon::core {
class TpacsDatabaseClass;
struct StudyIndexFault;
class TdcmNetClass;
}  // namespace varkon::core

namespace varkon::browser {

// Captions of the modality labels Mod4 .. Mod15, in the order of the filter text.
inline constexpr std::array<const char*, 12> kModalityCaptions = {"XA", "MG", "US", "CT", "MR", "DR",
                                                                  "OT", "SC", "SR", "RF", "NM", "CR"};

// What the filter fields hold. Dates are local short-date texts as the pickers show them.
struct TSearchPanel {
    std::string PatientID;           // Edit1
    std::string PatientName;         // Edit2
    std::string ReferringPhysician;  // Edit3
    std::string AccessionNumber;     // Edit4
    std::string StudyDescription;    // Edit5
    std::string StudyUID;            // edStudyUID
    bool BirthDateOn = false;        // CheckBox3
    std::string BirthDate;           // DateTimePicker3
    bool FromOn = false;             // CheckBox1 "Vom:"
    std::string FromDate;            // DateTimePicker1
    bool ToOn = false;               // CheckBox2 "Bis:"
    std::string ToDate;              // DateTimePicker2
    bool ModalityFilterOn = false;   // CheckBox16
    std::array<bool, 12> Modalities{};  // CheckBox4 .. CheckBox15
    // Edit2, Edit1, Edit3, Edit4 and Edit5 as typed (UTF-8, every letter); the texts above are
    // their 8-bit forms. Empty: the 8-bit text is all there is.
    core::TOwnTexts Typed;
    // The patient's ID is asked as the patient list holds it: every letter, no wildcard.
    bool PatientIDExact = false;
};

// The checked modality captions joined with "\" while the filter is on; empty otherwise.
std::string ModalityFilterText(const TSearchPanel& panel);
// The query record of a search (the remote form: description and modalities stay empty).
core::TStudyInfo BuildQueryRecord(const TSearchPanel& panel);
// True when no edit holds text and none of the three date boxes nor the modality filter is
// checked: a remote search then asks first.
bool PanelHasNoFilter(const TSearchPanel& panel);

// One entry per index line: "<Study UID>:local", ":locked" or ":Read" (read wins over locked),
// sorted without regard to letter case.
core::TextList BuildLocalFlagList(const std::vector<std::string>& localIndexLines);

// The local-index search: the matching studies of the index, at most maxStudies of them (all
// when negative), appended after the studies already in list (which keeps its open slot).
// Names are shown with ", " for "^", dates in the local short form; every study is local and
// carries the read and lock flags of its index line. Gives the number of studies added.
size_t SearchLocalIndex(core::TpacsDatabaseClass& db, const TSearchPanel& panel, int maxStudies,
                        core::TarrStudyInfo& list);

// The studies a local search found, as the index lines that describe them (the first line of
// each UID, copied: the index may be reloaded while the list is still being filled). A record
// is made from a line only when the list takes it. The lines are copied one after the other
// into one block.
// A study's own texts as views (empty where it has none), by core::StudyOwnText.
using TOwnTextViews = std::array<std::string_view, core::kOwnTextCount>;
struct TLocalMatches {
    std::string Text;          // the lines, end to end
    std::vector<size_t> Ends;  // where line i ends in Text; the next one starts there
    // Each study's own texts end to end, kOwnTextCount a study, in the order of
    // core::StudyOwnText: thousands of studies found make one buffer, not five texts each.
    std::string OwnText;
    std::vector<size_t> OwnEnds;
    size_t Size() const { return Ends.size(); }
    std::string_view Line(size_t i) const {
        const size_t from = i == 0 ? 0 : Ends[i - 1];
        return std::string_view(Text).substr(from, Ends[i] - from);
    }
    // Study i's own texts (views into OwnText), and a copy of them.
    TOwnTextViews OwnViews(size_t i) const {
        TOwnTextViews v;
        for (size_t k = 0; k < v.size(); ++k) {
            const size_t at = i * v.size() + k;
            const size_t from = at == 0 ? 0 : OwnEnds[at - 1];
            v[k] = std::string_view(OwnText).substr(from, OwnEnds[at] - from);
        }
        return v;
    }
    core::StudyOwnTexts Own(size_t i) const {
        const TOwnTextViews v = OwnViews(i);
        core::StudyOwnTexts own;
        for (size_t k = 0; k < v.size(); ++k) own[k] = v[k];
        return own;
    }
    void Add(std::string_view line, const TOwnTextViews& own) {
        Text.append(line);
        Ends.push_back(Text.size());
        for (const std::string_view t : own) {
            OwnText.append(t);
            OwnEnds.push_back(OwnText.size());
        }
    }
};
// The matching studies of the index, at most maxStudies of them (all when negative).
TLocalMatches FindLocalMatches(core::TpacsDatabaseClass& db, const TSearchPanel& panel, int maxStudies);
// The list's record of a study line: names with ", " for "^", dates in the local short form,
// local, with the line's read and lock flags.
// With `own`, the study's own texts go into the record's Own.
core::TStudyInfo StudyRecordOfLine(std::string_view line, const core::StudyOwnTexts* own = nullptr);
void FillStudyRecord(core::TStudyInfo& record, std::string_view line, const core::StudyOwnTexts* own = nullptr);
void FillStudyRecord(core::TStudyInfo& record, std::string_view line, const TOwnTextViews& own);

// Text folded for a comparison without regard to letter case, as whole characters (code
// points): the same as Qt's string folding gives, every character folded on its own.
std::u32string FoldedText(std::string_view utf8);

// A person name as the lists show it: each "^" as ", ".
std::string ShownPersonName(std::string_view name);
// The text a study row shows in a column (UTF-8): for the name, ID, referring physician,
// description and accession number the study's own text where it has one; otherwise its 8-bit
// text.
std::string ShownStudyText(const core::TStudyInfo& study, int column);
// Text in capitals for sorting, every letter (not only A-Z) upper-cased.
std::string UpperText(std::string_view utf8);

// A node of the node list as the search needs it.
struct TNodeAddress {
    std::string Name, Host, Port, AETitle;
};
// A node the search could not ask, and why its association failed (None: it was accepted, the
// query itself failed).
struct TNodeFailure {
    std::string Name;
    zondra::AssocFault Fault = zondra::AssocFault::Other;
};
// The remote search: one FindStudies per node, appending to list in node order. Several nodes
// are asked at the same time, each on its own association (in turn when the client logs into
// a view). The client afterwards reads as after the last node's query: its Success tells
// whether the last node answered. Gives the number of nodes that failed; failedNodes, when
// given, gets their names and causes in node order.
//
// wait, when given, is how the caller waits for the nodes (the GUI thread keeps answering the
// person meanwhile): every node is then asked on a thread of its own, and wait is handed a test
// whether all have answered and the name of the first node still awaited. When it returns false
// the person has left the wait: the nodes that answered are listed as they are, the others are
// no longer waited for (their threads end with their association) and go to leftNodes.
using core::TNodeWait;
int SearchRemoteNodes(core::TdcmNetClass& client, const std::vector<TNodeAddress>& nodes,
                      const TSearchPanel& panel, const std::string& ownAETitle, const core::TextList& localFlags,
                      core::TarrStudyInfo& list, std::vector<TNodeFailure>* failedNodes = nullptr,
                      const TNodeWait& wait = {}, std::vector<std::string>* leftNodes = nullptr);

// Children of an expanded row. From the index: the study's series ordered by number (one empty
// series when it has none, series left unselected), or a series' images (two empty images when
// it has none). From a node: a series- or image-level query, the open slot dropped, series
// selected when the whole study is, ordered by number. False when the query failed.
void LoadSeriesFromIndex(core::TpacsDatabaseClass& db, core::TStudyInfo& study);
void LoadImagesFromIndex(core::TpacsDatabaseClass& db, core::TStudyInfo& study, size_t series);
bool LoadSeriesFromNode(core::TdcmNetClass& client, const TNodeAddress& node, const std::string& ownAETitle,
                        core::TStudyInfo& study);
bool LoadImagesFromNode(core::TdcmNetClass& client, const TNodeAddress& node, const std::string& ownAETitle,
                        core::TStudyInfo& study, size_t series);

// Status filter values (StatusBox item indexes).
enum TStatusFilter { kStatusAll = 0, kStatusUnread = 1, kStatusRead = 2, kStatusLocked = 3, kStatusLocal = 4 };
// Sorts the studies by the column's key (column < 0 or 1: search order), walks them forward or
// backward and keeps those passing the status filter; the list keeps its open slot.
void SortStudyList(core::TarrStudyInfo& list, int column, bool ascending, int statusFilter);
// The same order as positions: the sort key of a study in a column (empty for the columns
// without one), and the positions of n studies in the order the list shows them, those failing
// the status filter left out. keyOf(i) and flagsOf(i) describe study i.
std::string StudySortKey(const core::TStudyInfo& study, int column);
struct TStatusFlags {
    bool Local = false, Locked = false, Read = false;
};
std::vector<uint32_t> StudyListOrder(size_t n, int column, bool ascending, int statusFilter,
                                     const std::function<std::string(size_t)>& keyOf,
                                     const std::function<TStatusFlags(size_t)>& flagsOf);
// Puts the studies of a list in the given order (positions into it; those not named go).
void ApplyStudyOrder(core::TarrStudyInfo& list, const std::vector<uint32_t>& order);
// The key and the flags of a study line, as StudySortKey and the record of the line give them.
std::string StudyLineSortKey(std::string_view line, int column, const core::StudyOwnTexts* own = nullptr);
std::string StudyLineSortKey(std::string_view line, int column, const TOwnTextViews& own);
TStatusFlags StudyLineFlags(std::string_view line);
// The counter line under the filter fields from the lines of the hidden memo (10, 11, 12).
std::string CounterText(size_t studies, int maxStudies, const std::vector<std::string>& gridLines);
// The files a folder listing could not read, counted (lines 43 and 44 of the grid's texts), and
// the process log's line naming one of them (line 45).
std::string UnreadFilesText(size_t files, const std::vector<std::string>& gridLines);
std::string UnreadFileLine(const std::string& file, const std::vector<std::string>& gridLines);
// The notice for damaged parts of the local index (whole study lines lost, lines of the studies'
// own texts passed over, series or image indexes missing, empty or no file) from the lines of
// the hidden memo (27, 42, 28, 29); "" when nothing is damaged.
std::string DamagedIndexText(size_t studyLines, size_t seriesIndexes, const std::vector<std::string>& gridLines,
                             size_t textLines = 0);
// The damaged lines of the studies' own texts beside the local index (cut, ill-formed), as the
// search reads that file now.
size_t DamagedStudyTextLines(core::TpacsDatabaseClass& db);
// The notice for a study index that cannot be read at all, from the lines of the hidden memo
// (39, 40, 29); the system's words for its error stay as the system gives them.
std::string StudyIndexProblemText(const core::StudyIndexFault& fault, const std::vector<std::string>& gridLines);
// Number of studies of a list with its open slot (the tree's root row count).
inline size_t StudyRowCount(const core::TarrStudyInfo& list) { return list.empty() ? 0 : list.size() - 1; }

}  // namespace varkon::browser
