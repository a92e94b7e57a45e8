#pragma once
// What the DICOM node settings dialog does with its grids: the "ECHO" test cells and header
// row, adding, changing and deleting node rows (the grid always ends with one empty row), the
// echo of a row, and the lookups by list name.
#include <array>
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

// The echo of a node row with our AE title as caller, both titles blank-padded to 16. The log
// lines go to log (level 2: the "initiated" line; above 0: the result line). Gives the text the
// dialog shows: "Success!" or "Failed!".
std::string EchoNodeRow(core::TdcmBaseClass& lib, const controls::TPubStrGrid& grid, int row,
                        const std::string& ownAETitle, int logLevel,
                        const std::function<void(const std::string& line)>& log);
// The same of a node given by its called AE title, host and port.
std::string EchoNode(core::TdcmBaseClass& lib, const std::string& called, const std::string& host,
                     const std::string& port, const std::string& ownAETitle, int logLevel,
                     const std::function<void(const std::string& line)>& log);

// Lookups by list name in column 1: the last matching row wins; value unchanged when none.
void LookUpNode(const controls::TPubStrGrid& grid, const std::string& name, int column, std::string& value);

}  // namespace varkon::browser
