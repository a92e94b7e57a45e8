#pragma once
// The editable table of the program: a string grid that keeps its cells in a plain text file of
// its own (delimiter, sizes, captions, then one "column|row|text" line per non-empty cell), knows
// header texts for its first row and first column, inserts and deletes rows from the keyboard,
// and draws its cells itself with a per-cell colour hook, a per-cell alignment hook and an
// optional raised look. The node lists, the address book, the window presets and the job tables
// are such grids.
//
// Rows and columns count from 0 and include the fixed ones: with one fixed row and one fixed
// column, cell (0, r) is the row header and cell (c, 0) the column header. Cell texts are 8-bit
// (Windows-1252) and become QString only when drawn or edited.
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPlainTextEdit>
#include <QTableView>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "controls/widgets/pubstrgridfile.h"

namespace varkon::controls {

// A file that cannot be opened, read, created or written.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TCaption2Placement { cpTop, cpBottom };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Grid options, one bit each.
enum TGridOption : unsigned {
    goFixedVertLine = 1u << 0,
    goFixedHorzLine = 1u << 1,
    goVertLine = 1u << 2,
    goHorzLine = 1u << 3,
    goRangeSelect = 1u << 4,
    goDrawFocusSelected = 1u << 5,
    goRowSizing = 1u << 6,
    goColSizing = 1u << 7,
    goRowMoving = 1u << 8,
    goColMoving = 1u << 9,
    goEditing = 1u << 10,
    goTabs = 1u << 11,
    goRowSelect = 1u << 12,
    goAlwaysShowEditor = 1u << 13,
    goThumbTracking = 1u << 14,
};
using TGridOptions = unsigned;

// Draw state of one cell, one bit each.
enum TGridDrawStateBit : unsigned { gdSelected = 1u, gdFocused = 2u, gdFixed = 4u };
using TGridDrawState = unsigned;

// The canvas font of one cell: face and text colour.
struct TCellFont {
    QFont Font;
    QColor Color;
};

class TPubStrGrid;
using TGridColorEvent = std::function<void(TPubStrGrid* Sender, int ARow, int ACol, TGridDrawState AState,
                                           QBrush& ABrush, TCellFont& AFont)>;
using TGridAlignEvent = std::function<void(TPubStrGrid* Sender, int ARow, int ACol, TAlignment& AAlignment)>;
using TDrawCellEvent =
    std::function<void(TPubStrGrid* Sender, int ACol, int ARow, const QRect& Rect, TGridDrawState State,
                       QPainter& Canvas)>;

class TPubStrGridModel;

class TPubStrGrid : public QTableView {
    Q_OBJECT

public:
    explicit TPubStrGrid(QWidget* Owner = nullptr);
    ~TPubStrGrid() override;

    // --- the string grid ---
    int RowCount() const { return int(FCells.size()); }
    void setRowCount(int Value);
    int ColCount() const { return FColCount; }
    void setColCount(int Value);
    int FixedRows() const { return FFixedRows; }
    void setFixedRows(int Value);
    int FixedCols() const { return FFixedCols; }
    void setFixedCols(int Value);
    // Setting the default height or width gives every row or column that size again.
    int DefaultRowHeight() const { return FDefaultRowHeight; }
    void setDefaultRowHeight(int Value);
    int DefaultColWidth() const { return FDefaultColWidth; }
    void setDefaultColWidth(int Value);
    int RowHeights(int ARow) const;
    void setRowHeights(int ARow, int Value);
    int ColWidths(int ACol) const;
    void setColWidths(int ACol, int Value);
    // Empty for a cell outside the grid; writing outside the grid does nothing.
    const std::string& Cells(int ACol, int ARow) const;
    void setCells(int ACol, int ARow, const std::string& Text);
    // The current cell.
    int Row() const;
    void setRow(int ARow);
    int Col() const;
    void setCol(int ACol);
    TGridOptions Options() const { return FOptions; }
    void setOptions(TGridOptions Value);
    bool DefaultDrawing() const { return FDefaultDrawing; }
    void setDefaultDrawing(bool Value);
    QColor FixedColor() const { return FFixedColor; }
    void setFixedColor(const QColor& Value);
    bool EditorMode() const;
    void setEditorMode(bool Value);
    // Raised by the inherited drawing when DefaultDrawing is off.
    TDrawCellEvent OnDrawCell;
    // Raised before another cell becomes the current one (by mouse, keys or code); a handler that
    // clears CanSelect keeps the current cell where it was.
    std::function<void(TPubStrGrid* Sender, int ACol, int ARow, bool& CanSelect)> OnSelectCell;
    // Raised when a mouse button goes down anywhere on the grid, the fixed cells included (they
    // are no items of the view, so the view's own press signals never come from them). X and Y
    // are in the grid's coordinates; MouseToCell gives the cell there.
    std::function<void(TPubStrGrid* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y)>
        OnMouseDown;
    // The cell at a point of the grid (its coordinates); -1 for a column or row not there.
    void MouseToCell(int X, int Y, int& ACol, int& ARow) const;

    // --- the persistent grid ---
    // Setting the name stores it and loads the file at once.
    const std::string& FileName() const { return FFileName; }
    void setFileName(const std::string& Value);
    bool AutoSave() const { return FAutoSave; }
    void setAutoSave(bool Value) { FAutoSave = Value; }
    bool AutoBackup() const { return FAutoBackup; }
    void setAutoBackup(bool Value) { FAutoBackup = Value; }
    char CellDelimiter() const { return FCellDelimiter; }
    void setCellDelimiter(char Value) { FCellDelimiter = Value; }
    const std::string& Caption1() const { return FCaption1; }
    void setCaption1(const std::string& Value) { FCaption1 = Value; }
    const std::string& Caption2() const { return FCaption2; }
    void setCaption2(const std::string& Value) { FCaption2 = Value; }
    TCaption2Placement Caption2Placement() const { return FCaption2Placement; }
    void setCaption2Placement(TCaption2Placement Value) { FCaption2Placement = Value; }
    // Assigning a header list copies it, applies it and repaints.
    const std::vector<std::string>& HCol() const { return FHCol; }
    void setHCol(const std::vector<std::string>& Value);
    const std::vector<std::string>& HRow() const { return FHRow; }
    void setHRow(const std::vector<std::string>& Value);
    bool Grid3D() const { return FGrid3D; }
    void setGrid3D(bool Value);
    TAlignment Alignment() const { return FAlignment; }
    void setAlignment(TAlignment Value);
    TGridColorEvent OnGetCellColor;
    TGridAlignEvent OnGetAlignment;
    // Asks DeleteQuestion() before Ctrl+Delete removes a row; true for OK. Empty: a modal OK/Cancel
    // box. Tests and scripted forms put their own answer here.
    std::function<bool(TPubStrGrid* Sender, const QString& Question)> OnConfirmDelete;
    // The question Ctrl+Delete asks; the owning form gives it in the installed language. The
    // grid's own "Are you sure you want to delete this row?" stands until it does.
    const QString& DeleteQuestion() const { return FDeleteQuestion; }
    void setDeleteQuestion(const QString& Question) { FDeleteQuestion = Question; }

    void Load();
    void Save();
    // Both raise EInOutError for a file that cannot be read or written; loading raises
    // EConvertError for a number it cannot convert. A missing file loads nothing.
    void LoadFromFile(const std::string& Name);
    void SaveToFile(const std::string& Name);
    void InsertRow(int ARow);
    void DeleteRow(int ARow);
    // Moves a row (or column) with its texts and size to another index; the ones between shift
    // by one. Dragging a fixed cell does this when goRowMoving (goColMoving) is set.
    void MoveRow(int FromIndex, int ToIndex);
    void MoveColumn(int FromIndex, int ToIndex);
    // Writes only when the text differs, so unchanged cells cause no repaint.
    void SetCellText(int ACol, int ARow, const std::string& Text);
    void ApplyColumnHeaders();
    void ApplyRowHeaders();
    // Once the owning form has set all its properties: loads the file again (it wins over the
    // form's sizes) and applies both header lists.
    void Loaded();

    // Draws one cell the way the grid does on screen, into any painter (cell rectangle in the
    // painter's coordinates). Used by the view's delegate and by printing.
    void DrawCell(QPainter& Canvas, int ACol, int ARow, const QRect& ARect, TGridDrawState AState);

protected:
    void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    friend class TPubStrGridModel;
    friend class TPubStrGridDelegate;
    void DrawCellText(QPainter& Canvas, int ACol, int ARow, const QRect& ARect, const QBrush& Brush,
                      const TCellFont& Font);
    void applyOptions();
    void resizeStorage(int Rows, int Cols);
    void resetKeepingSizes(const std::function<void()>& Change);

    TPubStrGridModel* FModel = nullptr;
    std::vector<std::vector<std::string>> FCells;  // [row][col]
    int FColCount = 5;
    int FFixedRows = 1;
    int FFixedCols = 1;
    int FDefaultRowHeight = 24;
    int FDefaultColWidth = 64;
    TGridOptions FOptions = 0;
    bool FDefaultDrawing = true;
    QColor FFixedColor;

    std::string FFileName;
    bool FAutoSave = true;
    bool FAutoBackup = true;
    char FCellDelimiter = '|';
    std::string FCaption1, FCaption2;
    TCaption2Placement FCaption2Placement = cpTop;
    std::vector<std::string> FHCol, FHRow;
    bool FGrid3D = false;
    TAlignment FAlignment = taLeftJustify;
    QString FDeleteQuestion = QStringLiteral("Are you sure you want to delete this row?");
    bool FRevertingSelect = false;
    // The fixed rows and columns stay in place while the cells scroll: the view shows only the
    // other cells, and two panes in its margins draw the fixed ones (top: the fixed rows with the
    // corner, left: the fixed columns). Dragging a line between fixed cells there sizes the column
    // or row (goColSizing, goRowSizing).
    friend class TPubStrGridFixedPane;
    void pushSizes();
    void layoutFixed();
    int fixedTop() const;
    int fixedLeft() const;
    int colX(int ACol) const;  // in the coordinates of the area inside the frame
    int rowY(int ARow) const;
    void paintFixedPane(QPainter& P, bool Top);
    void paneMouse(QMouseEvent* Event, bool Top);
    int sizingLineAt(const QPoint& P, bool Top, bool Columns) const;
    QWidget* FTopPane = nullptr;
    QWidget* FLeftPane = nullptr;
    std::vector<int> FRowHeights, FColWidths;  // every row and column, the fixed ones included
    int FSizingCol = -1, FSizingRow = -1;
    int FSizingStart = 0, FSizingOrigin = 0;
    int FMovingRow = -1, FMovingCol = -1;
    int cellAt(const QPoint& P, bool Top, bool Columns) const;
};

// Gives the grid line `Line` of a form's hidden text list as its delete question, now and each
// time a language file replaces the list's lines.
void TakeDeleteQuestion(TPubStrGrid& Grid, QPlainTextEdit& Lines, int Line);

}  // namespace varkon::controls
