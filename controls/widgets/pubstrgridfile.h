#pragma once
// The text file of the persistent string grid, without the widget: reading it into a plain record
// and writing a record back, byte for byte. Lines end with CR LF on writing; CR, LF and CR LF are
// all read.
//
//   |                         the delimiter alone
//   3|2                       row count, delimiter, column count
//   21                        default row height
//   caption 1                 (may be empty)
//   caption 2                 (may be empty)
//   Top                       or "Bottom": where caption 2 goes
//   Row 2 Height: 40          one line per row whose height is not the default
//   Column 0 Width: 21        one line per column whose width is not the default
//   1|0|Name                  column, row, text: one line per non-empty cell; the text may hold
//                             the delimiter
//   (an empty line)
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varkon::controls {

// A number in a grid file that cannot be converted, or counts no grid can hold.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TPubStrGridFile {
    struct Size {
        int Index, Value;
    };
    struct Cell {
        int Col, Row;
        std::string Text;
    };
    char Delimiter = '|';
    int RowCount = 0, ColCount = 0, DefaultRowHeight = 0;
    std::string Caption1, Caption2;
    bool Caption2Top = true;
    std::vector<Size> RowHeights, ColWidths;
    std::vector<Cell> Cells;

    // How many of the six header lines were read and are valid (a partial read stops early).
    int HeaderLines = 0;
    // Set when reading stopped at a line it could not convert; everything before it is kept.
    std::string Error;
};

// Counts beyond these mark a damaged file; they are checked before anything is sized by them.
inline constexpr int kGridMaxRows = 1000000;
inline constexpr int kGridMaxCols = 10000;
inline constexpr long long kGridMaxCells = 2000000;

// Reads as far as the data allows; never throws. Empty data gives HeaderLines 0.
TPubStrGridFile ReadPubStrGridFile(std::string_view Data);
// The file's bytes. Line breaks inside captions and cell texts become blanks: a break would cut
// the line in two and the rest would be read as a line of its own.
std::string WritePubStrGridFile(const TPubStrGridFile& File);

}  // namespace varkon::controls
