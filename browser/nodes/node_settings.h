#pragma once
// What the DICOM node settings dialog does with its grids: the "ECHO" test cells and header
// row, adding, changing and deleting node rows (the grid always ends with one empty row), the
// echo of a row, and the lookups by list name.
#include <array>
#include <vector>
#include <functional>
#include <string>

namespace varkon::controls {
class TPubStrGrid;
}
namespace varkon::core {
class TdcmBaseClass;
}

namespace varkon::browser {

// Name, AE title, host, port: the four edit fields of the node tab.
using TNodeFields = std::array<std::string, 4>;

// "ECHO" into column 0 of rows 1 to the last-but-one; the header texts into row 0, columns 1 on.
void PrepareNodeGrid(controls::TPubStrGrid& grid, const std::vector<std::string>& headers);
// Adds a row from the fields, each into the first empty cell of its column, and opens a new
// empty last row. False (nothing changed) when a field is empty.
bool AddNodeRow(controls::TPubStrGrid& grid, const TNodeFields& fields);
// Overwrites the current row; on the empty last row the grid grows by one. False with an
// empty field.
bool ChangeNodeRow(controls::TPubStrGrid& grid, const TNodeFields& fields);
// Deletes the current row unless it is the empty last row.
bool DeleteNodeRow(controls::TPubStrGrid& grid);
// The fields of a row (empty when its name cell is empty).
TNodeFields NodeRowFields(const controls::TPubStrGrid& grid, int row);
// True for the test cell of a node row: column 0 of a row from 1 on that holds text.
bool IsEchoCell(const controls::TPubStrGrid& grid, int col, int row);

// How an echo ended: answered with success, or the cause it failed for (the association's
// result and reason, or the echo's own answer).
enum class EchoOutcome {
    Success,
    NothingListening,     // nothing listens on the port
    NoAnswer,             // nothing answered in time
    Refused,              // the association was rejected
    CalledTitleUnknown,   // rejected: the node does not know the AE title it was called by
    CallingTitleUnknown,  // rejected: the node does not know this workstation's AE title
    Unreachable,          // no way leads to the host
    EchoRefused,          // the association was taken, the echo answered with an error status
    Failed,               // any other cause
};
// The worded answers, a line an outcome in the order above: "%s" is the node's name, a second
// "%s" the AE title concerned. A language file replaces them (the settings form's EchoAnswers).
inline constexpr const char* kEchoAnswerTexts[] = {
    "%s answered the echo: the connection works.",
    "Nothing listens on the port of %s. Check the port and whether its DICOM service runs.",
    "%s did not answer in time.",
    "%s refused the association.",
    "%s does not know the AE title it was called by (%s). Check the node's AE title.",
    "%s does not know this workstation's AE title (%s). Enter it in the node's list of callers.",
    "%s cannot be reached: its host is unknown or no way leads to it.",
    "%s took the association but answered the echo with an error.",
    "The echo to %s failed.",
};
// The sentence for an outcome: its line of `lines` (the English above where it has none), filled
// with the node's name and the AE title the outcome concerns.
std::string EchoAnswerText(EchoOutcome outcome, const std::string& node, const std::string& calledAETitle,
                           const std::string& ownAETitle, const std::vector<std::string>& lines);

// The echo of a node row with our AE title as caller, both titles blank-padded to 16. The log
// lines go to log (level 2: the "initiated" line; above 0: the result line).
EchoOutcome EchoNodeRow(core::TdcmBaseClass& lib, const controls::TPubStrGrid& grid, int row,
                        const std::string& ownAETitle, int logLevel,
                        const std::function<void(const std::string& line)>& log);
// The same of a node given by its called AE title, host and port.
EchoOutcome EchoNode(core::TdcmBaseClass& lib, const std::string& called, const std::string& host,
                     const std::string& port, const std::string& ownAETitle, int logLevel,
                     const std::function<void(const std::string& line)>& log);

// Lookups by list name in column 1: the last matching row wins; value unchanged when none.
void LookUpNode(const controls::TPubStrGrid& grid, const std::string& name, int column, std::string& value);

}  // namespace varkon::browser
