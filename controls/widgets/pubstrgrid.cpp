/*
 * Shows an editable table of strings kept as 8-bit text, with fixed rows and columns that stay in
 * place while the rest scrolls, and loads it from and saves it to a file. Texts and sizes live in
 * the grid itself; the model only passes them on to Qt, so a model index and a grid index are the
 * same. Fixed rows and columns are hidden in the table view and painted by two panes in its
 * margin, through the same DrawCell that the delegate uses. A change of shape runs between the
 * model's begin and end calls, and the sizes, the hiding and the panes are brought into line after
 * it.
 */
#include "controls/widgets/pubstrgrid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/numtext.h"
#include "platform/text_lines.h"
#include "platform/text1252.h"
#include "platform/write_road.h"

namespace varkon::controls {

namespace {

// Cells returns a reference, so the answer for an index outside the grid needs an object that
// outlives the call.
const std::string kEmpty;

// Cell texts are Windows-1252 bytes and Qt's are Unicode; each crossing between them goes through
// UTF-8 in this pair.
QString toQ(const std::string& s) { return QString::fromStdString(platform::cp1252ToUtf8(s)); }
std::string fromQ(const QString& s) { return platform::utf8ToCp1252(s.toStdString()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The model: every cell of the grid, the fixed ones included, so that indexes are grid indexes.

class TPubStrGridModel : public QAbstractTableModel {
public:
    explicit TPubStrGridModel(TPubStrGrid* g) : QAbstractTableModel(g), grid(g) {}
    // A table has no tree below its cells, so a valid parent has no rows; the same holds for the
    // columns.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : grid->RowCount();
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : grid->ColCount();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
        return toQ(grid->Cells(index.column(), index.row()));
    }
    // An edit is stored through SetCellText, which emits dataChanged by way of cellChanged, and
    // only when the text differs.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || role != Qt::EditRole) return false;
        grid->SetCellText(index.column(), index.row(), fromQ(value.toString()));
        return true;
    }
    // Without flags a fixed cell is disabled: the view neither makes it current nor selects or
    // edits it. Editing of the others follows goEditing at the time of the call.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        if (index.row() < grid->FixedRows() || index.column() < grid->FixedCols()) return Qt::NoItemFlags;
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (grid->Options() & goEditing) f |= Qt::ItemIsEditable;
        return f;
    }
    // Takes column before row, as the grid does; Qt's index wants the row first.
    void cellChanged(int col, int row) {
        QModelIndex i = index(row, col);
        emit dataChanged(i, i);
    }
    using QAbstractTableModel::beginInsertColumns;
    using QAbstractTableModel::beginMoveColumns;
    using QAbstractTableModel::beginMoveRows;
    using QAbstractTableModel::endMoveColumns;
    using QAbstractTableModel::endMoveRows;
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::beginRemoveColumns;
    using QAbstractTableModel::beginRemoveRows;
    using QAbstractTableModel::beginResetModel;
    using QAbstractTableModel::endInsertColumns;
    using QAbstractTableModel::endInsertRows;
    using QAbstractTableModel::endRemoveColumns;
    using QAbstractTableModel::endRemoveRows;
    using QAbstractTableModel::endResetModel;

private:
    TPubStrGrid* grid;
};

// The delegate hands every cell to the grid's own drawing and keeps track of the open editor.
class TPubStrGridDelegate : public QStyledItemDelegate {
public:
    explicit TPubStrGridDelegate(TPubStrGrid* g) : QStyledItemDelegate(g), grid(g) {}
    // The focused cell is reported as selected too, and DrawCell decides from the options whether
    // it is highlighted. Save and restore keep what a drawing handler sets on the painter out of
    // the next cell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        TGridDrawState state = 0;
        const int row = index.row(), col = index.column();
        if (row < grid->FixedRows() || col < grid->FixedCols()) state |= gdFixed;
        if (option.state & QStyle::State_Selected) state |= gdSelected;
        if (grid->hasFocus() && index == grid->currentIndex()) state |= gdFocused | gdSelected;
        painter->save();
        grid->DrawCell(*painter, col, row, option.rect, state);
        painter->restore();
    }
    // Remembers the editor the view opens so that setEditorMode can commit and close it later; the
    // frame is dropped so that the line edit fits the cell.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* e = qobject_cast<QLineEdit*>(w)) e->setFrame(false);
        editor = w;
        return w;
    }
    // Mutable because createEditor is const. The QPointer turns null by itself when the view
    // deletes the editor.
    mutable QPointer<QWidget> editor;

private:
    TPubStrGrid* grid;
};

// A strip in the view's margin that draws the fixed cells and sizes columns and rows.
class TPubStrGridFixedPane : public QWidget {
public:
    // Mouse tracking delivers moves with no button held, which paneMouse needs to change the
    // cursor over a sizing line.
    TPubStrGridFixedPane(TPubStrGrid* g, bool top) : QWidget(g), grid(g), isTop(top) {
        setObjectName(top ? "FixedRowsPane" : "FixedColsPane");
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        grid->paintFixedPane(p, isTop);
    }
    void mousePressEvent(QMouseEvent* e) override { grid->paneMouse(e, isTop); }
    void mouseMoveEvent(QMouseEvent* e) override { grid->paneMouse(e, isTop); }
    void mouseReleaseEvent(QMouseEvent* e) override { grid->paneMouse(e, isTop); }

private:
    TPubStrGrid* grid;
    bool isTop;
};

// ---------------------------------------------------------------------------------------------

TPubStrGrid::TPubStrGrid(QWidget* Owner) : QTableView(Owner) {
    FModel = new TPubStrGridModel(this);
    // The storage is filled before setModel, since the view asks the model for its row and column
    // counts as soon as it is attached.
    FCells.assign(5, std::vector<std::string>(size_t(FColCount)));
    FRowHeights.assign(5, FDefaultRowHeight);
    FColWidths.assign(size_t(FColCount), FDefaultColWidth);
    setModel(FModel);
    setItemDelegate(new TPubStrGridDelegate(this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // The grid dictates the section sizes: a minimum of 0 allows a column or row of no size, and a
    // stretched last section would override its stored width.
    for (QHeaderView* h : {horizontalHeader(), verticalHeader()}) {
        h->setMinimumSectionSize(0);
        h->setSectionResizeMode(QHeaderView::Interactive);
        h->setStretchLastSection(false);
    }
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerItem);
    setWordWrap(false);
    FFixedColor = palette().color(QPalette::Button);
    FOptions = goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect | goRowSizing |
               goColSizing | goRowMoving | goColMoving | goEditing | goTabs;
    applyOptions();
    FTopPane = new TPubStrGridFixedPane(this, true);
    FLeftPane = new TPubStrGridFixedPane(this, false);
    // Scrolling moves the viewport's content only; the panes are separate widgets and have to
    // repaint at the new offset.
    for (QScrollBar* b : {horizontalScrollBar(), verticalScrollBar()})
        connect(b, &QScrollBar::valueChanged, this, [this] {
            FTopPane->update();
            FLeftPane->update();
        });
    // A changed fixed cell lies in a hidden row or column of the view, so only the panes can show
    // the new text.
    connect(FModel, &QAbstractItemModel::dataChanged, this, [this] {
        FTopPane->update();
        FLeftPane->update();
    });
    // New or removed rows and columns move the cells the panes draw beside.
    for (auto sig : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved,
                     &QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved})
        connect(FModel, sig, this, [this] { layoutFixed(); });
    // The panes must exist by now, because setColWidths updates one of them. The default comes
    // before the width of column 0, since setting a default overwrites the width of every column:
    // 64 for all, then 21 for the first.
    setDefaultColWidth(64);
    setDefaultRowHeight(21);
    setColWidths(0, 21);
    pushSizes();
    setCurrentIndex(FModel->index(FFixedRows, FFixedCols));
}

// Saving in the destructor's body still finds the model and the delegate alive; as children they
// go later, in the base class. SaveToFile needs both to close an open editor.
TPubStrGrid::~TPubStrGrid() {
    // A destructor cannot report: a grid that saves itself on the way out and fails keeps the
    // previous file (and its backup) as it was.
    if (FAutoSave) {
        try {
            Save();
        } catch (const std::exception&) {
        }
    }
}

// Keeps the texts and sizes of the rows and columns that remain. Columns are settled before rows,
// so that new rows are made with the new FColCount. FCells, FColWidths and FRowHeights must change
// together inside the begin and end calls, as the view may read them as soon as the end call
// signals.
void TPubStrGrid::resizeStorage(int Rows, int Cols) {
    const int oldRows = RowCount(), oldCols = FColCount;
    if (Cols != oldCols) {
        if (Cols > oldCols) {
            FModel->beginInsertColumns({}, oldCols, Cols - 1);
            FColCount = Cols;
            for (auto& r : FCells) r.resize(size_t(Cols));
            FColWidths.resize(size_t(Cols), FDefaultColWidth);
            FModel->endInsertColumns();
            // The header has sections for the new columns only after endInsertColumns. From 5 to 7
            // columns, sections 5 and 6 are sized here.
            for (int c = oldCols; c < Cols; ++c) horizontalHeader()->resizeSection(c, FDefaultColWidth);
        } else {
            FModel->beginRemoveColumns({}, Cols, oldCols - 1);
            FColCount = Cols;
            for (auto& r : FCells) r.resize(size_t(Cols));
            FColWidths.resize(size_t(Cols));
            FModel->endRemoveColumns();
        }
    }
    if (Rows != oldRows) {
        if (Rows > oldRows) {
            FModel->beginInsertRows({}, oldRows, Rows - 1);
            FCells.resize(size_t(Rows), std::vector<std::string>(size_t(FColCount)));
            FRowHeights.resize(size_t(Rows), FDefaultRowHeight);
            FModel->endInsertRows();
            for (int r = oldRows; r < Rows; ++r) verticalHeader()->resizeSection(r, FDefaultRowHeight);
        } else {
            FModel->beginRemoveRows({}, Rows, oldRows - 1);
            FCells.resize(size_t(Rows));
            FRowHeights.resize(size_t(Rows));
            FModel->endRemoveRows();
        }
    }
}

// Keeps at least one row, and at least one that is not fixed: with 2 fixed rows and a Value of 2,
// the fixed rows drop to 1 before the storage shrinks. If no cell is current afterwards, the last
// row gets the cursor.
void TPubStrGrid::setRowCount(int Value) {
    if (Value < 1) Value = 1;
    if (Value == RowCount()) return;
    if (FFixedRows >= Value) setFixedRows(Value - 1);
    resizeStorage(Value, FColCount);
    if (!currentIndex().isValid()) setCurrentIndex(FModel->index(std::max(FFixedRows, Value - 1), Col()));
}

// The same rule for columns: at least one, and the fixed ones are lowered first so that one stays
// free.
void TPubStrGrid::setColCount(int Value) {
    if (Value < 1) Value = 1;
    if (Value == FColCount) return;
    if (FFixedCols >= Value) setFixedCols(Value - 1);
    resizeStorage(RowCount(), Value);
}

// A model reset gives every section its default size again: the sizes are pushed back after it.
void TPubStrGrid::resetKeepingSizes(const std::function<void()>& Change) {
    // Change has to run between the two calls, since the flags the model gives depend on the fixed
    // counts. The reset also drops the current cell and the selection, so callers set a current
    // cell again afterwards.
    FModel->beginResetModel();
    Change();
    FModel->endResetModel();
    pushSizes();
}

// The clamp leaves at least one row that is not fixed: of 5 rows at most 4 can be. The cursor then
// goes to the first free cell, since a fixed one cannot be current.
void TPubStrGrid::setFixedRows(int Value) {
    Value = std::clamp(Value, 0, RowCount() - 1);
    resetKeepingSizes([&] { FFixedRows = Value; });
    setCurrentIndex(FModel->index(std::min(FFixedRows, RowCount() - 1), std::min(FFixedCols, FColCount - 1)));
}

void TPubStrGrid::setFixedCols(int Value) {
    Value = std::clamp(Value, 0, FColCount - 1);
    resetKeepingSizes([&] { FFixedCols = Value; });
    setCurrentIndex(FModel->index(std::min(FFixedRows, RowCount() - 1), std::min(FFixedCols, FColCount - 1)));
}

// Overwrites the height of every row, also those set one by one, so individual heights have to be
// set after it.
void TPubStrGrid::setDefaultRowHeight(int Value) {
    FDefaultRowHeight = Value;
    verticalHeader()->setDefaultSectionSize(std::max(0, Value));
    FRowHeights.assign(FRowHeights.size(), Value);
    pushSizes();
}

void TPubStrGrid::setDefaultColWidth(int Value) {
    FDefaultColWidth = Value;
    horizontalHeader()->setDefaultSectionSize(std::max(0, Value));
    FColWidths.assign(FColWidths.size(), Value);
    pushSizes();
}

// An index outside the grid gets the default height; setRowHeights ignores such an index.
int TPubStrGrid::RowHeights(int ARow) const {
    if (ARow < 0 || ARow >= RowCount()) return FDefaultRowHeight;
    return FRowHeights[size_t(ARow)];
}

// A negative height becomes 0. A fixed row is hidden in the view, so its height shows only through
// the margin and the panes; any other row is a header section. The left pane repaints in both
// cases, as it draws the fixed cells beside the row.
void TPubStrGrid::setRowHeights(int ARow, int Value) {
    if (ARow < 0 || ARow >= RowCount()) return;
    FRowHeights[size_t(ARow)] = std::max(0, Value);
    if (ARow < FFixedRows)
        layoutFixed();
    else
        verticalHeader()->resizeSection(ARow, FRowHeights[size_t(ARow)]);
    FLeftPane->update();
}

int TPubStrGrid::ColWidths(int ACol) const {
    if (ACol < 0 || ACol >= FColCount) return FDefaultColWidth;
    return FColWidths[size_t(ACol)];
}

// Mirrors setRowHeights: fixed columns act on the margin, the others on the header, and the top
// pane repaints the cells above them.
void TPubStrGrid::setColWidths(int ACol, int Value) {
    if (ACol < 0 || ACol >= FColCount) return;
    FColWidths[size_t(ACol)] = std::max(0, Value);
    if (ACol < FFixedCols)
        layoutFixed();
    else
        horizontalHeader()->resizeSection(ACol, FColWidths[size_t(ACol)]);
    FTopPane->update();
}

// Copies the stored sizes to the headers and hides what is fixed. It goes over all rows and
// columns, because one that is no longer fixed must be shown again, and after a move or an
// insertion the hiding belongs to the position, not to the content. Does nothing before the panes
// exist.
void TPubStrGrid::pushSizes() {
    if (!FTopPane) return;
    for (int r = 0; r < RowCount(); ++r) {
        setRowHidden(r, r < FFixedRows);
        if (r >= FFixedRows) verticalHeader()->resizeSection(r, FRowHeights[size_t(r)]);
    }
    for (int c = 0; c < FColCount; ++c) {
        setColumnHidden(c, c < FFixedCols);
        if (c >= FFixedCols) horizontalHeader()->resizeSection(c, FColWidths[size_t(c)]);
    }
    layoutFixed();
}

// Height of the fixed rows together, which is also the view's top margin: two of 21 give 42.
int TPubStrGrid::fixedTop() const {
    int t = 0;
    for (int r = 0; r < FFixedRows && r < RowCount(); ++r) t += FRowHeights[size_t(r)];
    return t;
}

int TPubStrGrid::fixedLeft() const {
    int l = 0;
    for (int c = 0; c < FFixedCols && c < FColCount; ++c) l += FColWidths[size_t(c)];
    return l;
}

// The margins are set first, since the viewport's geometry, read after them, depends on them. The
// top pane spans the corner and the fixed rows; the left pane starts below it. With no fixed rows
// or columns the pane in question is hidden.
void TPubStrGrid::layoutFixed() {
    if (!FTopPane) return;
    const int top = fixedTop(), left = fixedLeft();
    setViewportMargins(left, top, 0, 0);
    const QRect cr = contentsRect();
    const QRect vp = viewport()->geometry();
    FTopPane->setGeometry(cr.x(), cr.y(), left + vp.width(), top);
    FLeftPane->setGeometry(cr.x(), cr.y() + top, left, vp.height());
    FTopPane->setVisible(top > 0);
    FLeftPane->setVisible(left > 0);
    FTopPane->raise();
    FLeftPane->raise();
    FTopPane->update();
    FLeftPane->update();
}

// QTableView places its viewport first; the panes are then fitted to the result.
void TPubStrGrid::resizeEvent(QResizeEvent* Event) {
    QTableView::resizeEvent(Event);
    layoutFixed();
}

// Left edge of a column, counted from the left of the top pane. A scrolled column can lie left of
// fixedLeft or below 0: with a fixed column of 21 and a view scrolled by 64, column 1 is at 21 -
// 64 = -43. Callers have to cut off what passes under the fixed columns.
int TPubStrGrid::colX(int ACol) const {
    if (ACol < FFixedCols) {
        int x = 0;
        for (int c = 0; c < ACol; ++c) x += FColWidths[size_t(c)];
        return x;
    }
    return fixedLeft() + horizontalHeader()->sectionViewportPosition(ACol);
}

// The same for rows, counted from the top of the corner. The left pane begins fixedTop lower, so
// painting there subtracts it and mouse points from there add it.
int TPubStrGrid::rowY(int ARow) const {
    if (ARow < FFixedRows) {
        int y = 0;
        for (int r = 0; r < ARow; ++r) y += FRowHeights[size_t(r)];
        return y;
    }
    return fixedTop() + verticalHeader()->sectionViewportPosition(ARow);
}

// Paints either pane from the same sizes and positions that the mouse handling uses, so that what
// is drawn and what is hit agree. Line colour and visibility are taken from the table's style, to
// continue the view's own grid.
void TPubStrGrid::paintFixedPane(QPainter& P, bool Top) {
    const int top = fixedTop(), left = fixedLeft();
    const int gridSize = showGrid() ? 1 : 0;
    QStyleOptionViewItem opt;
    opt.initFrom(this);
    const QColor gridColor(QRgb(style()->styleHint(QStyle::SH_Table_GridLineColor, &opt, this)));
    const int paneW = Top ? FTopPane->width() : FLeftPane->width();
    const int paneH = Top ? FTopPane->height() : FLeftPane->height();
    P.fillRect(QRect(0, 0, paneW, paneH), palette().color(QPalette::Base));  // beyond the last cell
    // Cells of no size or wholly outside the pane are skipped. The grid line takes the last pixel
    // of the cell at the right and the bottom: a column of 64 at x = 21 is drawn 63 wide, with its
    // line at x = 84.
    auto cell = [&](int c, int r, int x, int y) {
        const int w = FColWidths[size_t(c)], h = FRowHeights[size_t(r)];
        if (w <= 0 || h <= 0 || x >= paneW || y >= paneH || x + w <= 0 || y + h <= 0) return;
        P.save();
        DrawCell(P, c, r, QRect(x, y, w - gridSize, h - gridSize), gdFixed);
        P.restore();
        if (gridSize) {
            P.setPen(gridColor);
            P.drawLine(x + w - 1, y, x + w - 1, y + h - 1);
            P.drawLine(x, y + h - 1, x + w - 1, y + h - 1);
        }
    };
    if (Top) {
        // Fixed rows over the scrolling columns, clipped so they do not pass under the corner.
        P.save();
        P.setClipRect(QRect(left, 0, std::max(0, paneW - left), top));
        for (int r = 0; r < FFixedRows; ++r)
            for (int c = FFixedCols; c < FColCount; ++c) cell(c, r, colX(c), rowY(r));
        P.restore();
        // The corner is drawn with the clip lifted; its cells do not scroll.
        for (int r = 0; r < FFixedRows; ++r)
            for (int c = 0; c < FFixedCols; ++c) cell(c, r, colX(c), rowY(r));
    } else {
        for (int r = FFixedRows; r < RowCount(); ++r)
            for (int c = 0; c < FFixedCols; ++c) cell(c, r, colX(c), rowY(r) - top);
    }
}

// The column (or row) whose right (or bottom) line lies within 3 pixels of the point; -1 when
// none. Columns are sized in the top pane, rows in the fixed columns of either pane.
int TPubStrGrid::sizingLineAt(const QPoint& P, bool Top, bool Columns) const {
    // Brings a point of the left pane to the coordinates of rowY, which start at the top of the
    // corner. When several lines lie within reach, the lowest index wins. With columns of 21 and
    // 64, x = 83 is 2 pixels from the line at 85 and gives column 1.
    const QPoint at = Top ? P : P + QPoint(0, fixedTop());
    if (Columns) {
        if (!Top) return -1;
        for (int c = 0; c < FColCount; ++c)
            if (std::abs(at.x() - (colX(c) + FColWidths[size_t(c)])) <= 3) return c;
        return -1;
    }
    if (at.x() >= fixedLeft()) return -1;
    // The top pane holds only the fixed rows and the left pane only the others, so each looks for
    // its own.
    for (int r = Top ? 0 : FFixedRows; r < (Top ? FFixedRows : RowCount()); ++r)
        if (std::abs(at.y() - (rowY(r) + FRowHeights[size_t(r)])) <= 3) return r;
    return -1;
}

// The non-fixed column (top pane) or row (left pane) under the point; -1 when none.
int TPubStrGrid::cellAt(const QPoint& P, bool Top, bool Columns) const {
    // Columns are dragged in the top pane and rows in the left one; the other two combinations
    // have no answer.
    if (Columns != Top) return -1;
    const QPoint at = Top ? P : P + QPoint(0, fixedTop());
    if (Columns) {
        // The last condition leaves out the corner, under which a scrolled column may lie at the
        // same x.
        for (int c = FFixedCols; c < FColCount; ++c)
            if (at.x() >= colX(c) && at.x() < colX(c) + FColWidths[size_t(c)] && at.x() >= fixedLeft()) return c;
        return -1;
    }
    for (int r = FFixedRows; r < RowCount(); ++r)
        if (at.y() >= rowY(r) && at.y() < rowY(r) + FRowHeights[size_t(r)]) return r;
    return -1;
}

// An index outside the grid, or a move onto itself, changes nothing. An open editor is committed
// first, while its cell still has the old index.
void TPubStrGrid::MoveRow(int FromIndex, int ToIndex) {
    const int n = RowCount();
    if (FromIndex < 0 || FromIndex >= n || ToIndex < 0 || ToIndex >= n || FromIndex == ToIndex) return;
    setEditorMode(false);
    // Qt names the row before which the moved one lands, counted before the move, hence the 1
    // added when moving down. From 1 to 3 the destination is 4, and the rotation turns A B C D E
    // into A C D B E.
    FModel->beginMoveRows({}, FromIndex, FromIndex, {}, ToIndex > FromIndex ? ToIndex + 1 : ToIndex);
    auto rotate = [&](auto& v) {
        if (FromIndex < ToIndex)
            std::rotate(v.begin() + FromIndex, v.begin() + FromIndex + 1, v.begin() + ToIndex + 1);
        else
            std::rotate(v.begin() + ToIndex, v.begin() + FromIndex, v.begin() + FromIndex + 1);
    };
    rotate(FCells);
    rotate(FRowHeights);
    FModel->endMoveRows();
    // The headers get the heights in their new order, and a row that crossed the edge of the fixed
    // rows is hidden or shown accordingly.
    pushSizes();
}

// Works as MoveRow does, except that the texts are stored by row, so the rotation is repeated in
// each row.
void TPubStrGrid::MoveColumn(int FromIndex, int ToIndex) {
    const int n = FColCount;
    if (FromIndex < 0 || FromIndex >= n || ToIndex < 0 || ToIndex >= n || FromIndex == ToIndex) return;
    setEditorMode(false);
    FModel->beginMoveColumns({}, FromIndex, FromIndex, {}, ToIndex > FromIndex ? ToIndex + 1 : ToIndex);
    auto rotate = [&](auto& v) {
        if (FromIndex < ToIndex)
            std::rotate(v.begin() + FromIndex, v.begin() + FromIndex + 1, v.begin() + ToIndex + 1);
        else
            std::rotate(v.begin() + ToIndex, v.begin() + FromIndex, v.begin() + FromIndex + 1);
    };
    for (auto& row : FCells) rotate(row);
    rotate(FColWidths);
    FModel->endMoveColumns();
    pushSizes();
}

// One press starts at most one gesture: sizing a column, else sizing a row, else moving.
// FSizingCol, FSizingRow, FMovingCol and FMovingRow carry it from press to release, with -1 for
// none.
void TPubStrGrid::paneMouse(QMouseEvent* Event, bool Top) {
    const QPoint p = Event->position().toPoint();
    QWidget* pane = Top ? FTopPane : FLeftPane;
    switch (Event->type()) {
    case QEvent::MouseButtonPress:
        // The handler hears of every button, in the grid's coordinates, as MouseToCell expects
        // them; the gestures below are for the left button only.
        if (OnMouseDown) {
            const QPoint at = pane->mapTo(this, p);
            OnMouseDown(this, Event->button(), Event->modifiers(), at.x(), at.y());
        }
        if (Event->button() != Qt::LeftButton) return;
        if (FOptions & goColSizing) FSizingCol = sizingLineAt(p, Top, true);
        if (FSizingCol < 0 && (FOptions & goRowSizing)) FSizingRow = sizingLineAt(p, Top, false);
        if (FSizingCol >= 0 || FSizingRow >= 0) {
            setEditorMode(false);
            // Start and original size are kept, so each move computes the size from the whole
            // distance and no rounding or clamping adds up. A column of 64 pressed at x = 85 and
            // dragged to 95 becomes 74.
            FSizingStart = FSizingCol >= 0 ? p.x() : p.y();
            FSizingOrigin = FSizingCol >= 0 ? ColWidths(FSizingCol) : RowHeights(FSizingRow);
        } else if (Top && (FOptions & goColMoving)) {
            FMovingCol = cellAt(p, Top, true);
        } else if (!Top && (FOptions & goRowMoving)) {
            FMovingRow = cellAt(p, Top, false);
        }
        break;
    case QEvent::MouseMove:
        if (FSizingCol >= 0) {
            setColWidths(FSizingCol, std::max(0, FSizingOrigin + p.x() - FSizingStart));
        } else if (FSizingRow >= 0) {
            setRowHeights(FSizingRow, std::max(0, FSizingOrigin + p.y() - FSizingStart));
        } else {
            // With no sizing under way, the cursor shows what a press here would size, columns
            // before rows as in the press.
            const bool col = (FOptions & goColSizing) && sizingLineAt(p, Top, true) >= 0;
            const bool row = !col && (FOptions & goRowSizing) && sizingLineAt(p, Top, false) >= 0;
            pane->setCursor(col ? Qt::SplitHCursor : row ? Qt::SplitVCursor : Qt::ArrowCursor);
        }
        break;
    case QEvent::MouseButtonRelease:
        // A fixed cell dragged onto another row's (column's) fixed cell moves its row (column).
        if (FMovingRow >= 0) {
            // Released off any free row, cellAt gives -1 and nothing moves; released on its own
            // row, MoveRow ignores it.
            const int to = cellAt(p, Top, false);
            if (to >= 0) MoveRow(FMovingRow, to);
        } else if (FMovingCol >= 0) {
            const int to = cellAt(p, Top, true);
            if (to >= 0) MoveColumn(FMovingCol, to);
        }
        FSizingCol = FSizingRow = FMovingRow = FMovingCol = -1;
        break;
    default:
        break;
    }
}

// The reference points into the storage: a change of the cell or of the grid's shape may alter it
// or leave it dangling, so copy the text to keep it longer.
const std::string& TPubStrGrid::Cells(int ACol, int ARow) const {
    if (ARow < 0 || ARow >= RowCount() || ACol < 0 || ACol >= FColCount) return kEmpty;
    return FCells[size_t(ARow)][size_t(ACol)];
}

// Stores and signals even when the text is the same; SetCellText is the way that spares the signal
// and the repaint.
void TPubStrGrid::setCells(int ACol, int ARow, const std::string& Text) {
    if (ARow < 0 || ARow >= RowCount() || ACol < 0 || ACol >= FColCount) return;
    FCells[size_t(ARow)][size_t(ACol)] = Text;
    FModel->cellChanged(ACol, ARow);
}

void TPubStrGrid::SetCellText(int ACol, int ARow, const std::string& Text) {
    if (Cells(ACol, ARow) != Text) setCells(ACol, ARow, Text);
}

// With no current cell the answer is the first row that is not fixed, and likewise the first free
// column in Col.
int TPubStrGrid::Row() const { return currentIndex().isValid() ? currentIndex().row() : FFixedRows; }
int TPubStrGrid::Col() const { return currentIndex().isValid() ? currentIndex().column() : FFixedCols; }

// Fixed rows and rows outside the grid are ignored. The move passes through currentChanged, so
// OnSelectCell can still refuse it.
void TPubStrGrid::setRow(int ARow) {
    if (ARow < FFixedRows || ARow >= RowCount()) return;
    setCurrentIndex(FModel->index(ARow, Col()));
}

void TPubStrGrid::setCol(int ACol) {
    if (ACol < FFixedCols || ACol >= FColCount) return;
    setCurrentIndex(FModel->index(Row(), ACol));
}

void TPubStrGrid::setOptions(TGridOptions Value) {
    FOptions = Value;
    applyOptions();
}

// Passes on the options that QTableView has a setting for; those for sizing and moving are read by
// paneMouse when they are needed. The view has one switch for its grid, so either line option
// shows the lines in both directions.
void TPubStrGrid::applyOptions() {
    setEditTriggers((FOptions & goEditing) ? (DoubleClicked | EditKeyPressed | AnyKeyPressed) : NoEditTriggers);
    setSelectionBehavior((FOptions & goRowSelect) ? SelectRows : SelectItems);
    setSelectionMode((FOptions & goRangeSelect) ? ContiguousSelection : SingleSelection);
    setShowGrid(FOptions & (goVertLine | goHorzLine));
    setTabKeyNavigation(FOptions & goTabs);
    viewport()->update();
}

void TPubStrGrid::setDefaultDrawing(bool Value) {
    FDefaultDrawing = Value;
    viewport()->update();
}

void TPubStrGrid::setFixedColor(const QColor& Value) {
    FFixedColor = Value;
    viewport()->update();
}

bool TPubStrGrid::EditorMode() const { return state() == EditingState; }

// The cast relies on the delegate set in the constructor; another kind of delegate would break it.
// Closing commits first, so the typed text reaches the cell through setData, and NoHint keeps the
// view from opening a neighbouring cell. Code that moves rows or saves calls this beforehand.
void TPubStrGrid::setEditorMode(bool Value) {
    auto* d = static_cast<TPubStrGridDelegate*>(itemDelegate());
    if (Value) {
        if (!EditorMode()) edit(currentIndex());
    } else if (EditorMode() && d->editor) {
        QWidget* e = d->editor;
        commitData(e);
        closeEditor(e, QAbstractItemDelegate::NoHint);
    }
}

// Header texts are ordinary cells of row 0, so setting them overwrites what is there.
void TPubStrGrid::setHCol(const std::vector<std::string>& Value) {
    FHCol = Value;
    ApplyColumnHeaders();
    viewport()->update();
}

void TPubStrGrid::setHRow(const std::vector<std::string>& Value) {
    FHRow = Value;
    ApplyRowHeaders();
    viewport()->update();
}

void TPubStrGrid::setGrid3D(bool Value) {
    if (Value == FGrid3D) return;
    FGrid3D = Value;
    viewport()->update();
}

void TPubStrGrid::setAlignment(TAlignment Value) {
    if (Value == FAlignment) return;
    FAlignment = Value;
    viewport()->update();
}

// Columns beyond the list are emptied: with 5 columns and 2 texts, cells 2 to 4 of row 0 become
// blank.
void TPubStrGrid::ApplyColumnHeaders() {
    for (int i = 0; i < FColCount; ++i) SetCellText(i, 0, size_t(i) < FHCol.size() ? FHCol[size_t(i)] : kEmpty);
}

// Row 0 belongs to the column headers, so row r takes entry r - 1: row 1 gets the first text. Rows
// beyond the list are blanked in column 0.
void TPubStrGrid::ApplyRowHeaders() {
    for (int r = 1; r < RowCount(); ++r)
        SetCellText(0, r, size_t(r - 1) < FHRow.size() ? FHRow[size_t(r - 1)] : kEmpty);
}

// The headers come after the file, so in row 0 and column 0 they replace what the file held. An
// error thrown by Load leaves them unapplied.
void TPubStrGrid::Loaded() {
    Load();
    ApplyColumnHeaders();
    ApplyRowHeaders();
}

// ---------------------------------------------------------------------------------------------
// The file

void TPubStrGrid::setFileName(const std::string& Value) {
    // Stored before loading, because Load takes the name from this field.
    FFileName = Value;
    Load();
}

void TPubStrGrid::Load() {
    if (!FFileName.empty()) LoadFromFile(FFileName);
}

void TPubStrGrid::Save() {
    if (!FFileName.empty()) SaveToFile(FFileName);
}

// A file that does not exist is no error and leaves the grid as it is. The whole file is read and
// parsed before the grid is touched, so a failed read changes nothing either.
void TPubStrGrid::LoadFromFile(const std::string& Name) {
    std::error_code ec;
    if (!std::filesystem::exists(Name, ec)) return;
    std::ifstream in(Name, std::ios::binary);
    if (!in) throw EInOutError("Cannot open file \"" + Name + "\"");
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw EInOutError("Cannot read file \"" + Name + "\"");
    const TPubStrGridFile f = ReadPubStrGridFile(buf.str());

    // What the file held up to a line that could not be read is applied; then the error is raised.
    setEditorMode(false);
    // HeaderLines tells how far the header could be read; a setting is taken over only when its
    // line was reached, and otherwise keeps its present value.
    if (f.HeaderLines >= 1) FCellDelimiter = f.Delimiter;
    if (f.HeaderLines >= 2) {
        // The size comes before the heights, widths and texts below, since the setters ignore an
        // index outside the grid.
        setRowCount(f.RowCount);
        setColCount(f.ColCount);
    }
    // Has to precede the individual row heights, because it resets them all.
    if (f.HeaderLines >= 3) setDefaultRowHeight(f.DefaultRowHeight);
    if (f.HeaderLines >= 6) {
        FCaption1 = f.Caption1;
        FCaption2 = f.Caption2;
        FCaption2Placement = f.Caption2Top ? cpTop : cpBottom;
    }
    for (const auto& r : f.RowHeights) setRowHeights(r.Index, r.Value);
    for (const auto& c : f.ColWidths) setColWidths(c.Index, c.Value);
    for (const auto& c : f.Cells) SetCellText(c.Col, c.Row, c.Text);
    if (!f.Error.empty()) throw EConvertError(f.Error);
}

// Closing the editor first puts a text still being typed into the file.
void TPubStrGrid::SaveToFile(const std::string& Name) {
    setEditorMode(false);
    // The backup is a copy: the file itself stays whole until the new one replaces it.
    if (FAutoBackup) {
        // The extension is replaced, not added to: grid.dat is copied to grid.bak. A first save
        // has no file yet and makes no backup.
        std::error_code ec;
        if (std::filesystem::exists(Name, ec)) {
            std::filesystem::path bak(Name);
            bak.replace_extension(".bak");
            platform::CopyWhole(Name, bak.string());
        }
    }
    TPubStrGridFile f;
    f.Delimiter = FCellDelimiter;
    f.RowCount = RowCount();
    f.ColCount = FColCount;
    f.DefaultRowHeight = FDefaultRowHeight;
    f.Caption1 = FCaption1;
    f.Caption2 = FCaption2;
    f.Caption2Top = FCaption2Placement == cpTop;
    // Only heights that differ from the default are listed: with a default of 21, a row 2 of 40
    // gives the one entry 2, 40. Widths are treated alike, though the default width itself is not
    // put into the record.
    for (int r = 0; r < f.RowCount; ++r)
        if (RowHeights(r) != f.DefaultRowHeight) f.RowHeights.push_back({r, RowHeights(r)});
    for (int c = 0; c < f.ColCount; ++c)
        if (ColWidths(c) != FDefaultColWidth) f.ColWidths.push_back({c, ColWidths(c)});
    // Empty cells are left out; the row and column counts above preserve the shape of the grid
    // without them.
    for (int r = 0; r < f.RowCount; ++r)
        for (int c = 0; c < f.ColCount; ++c)
            if (const std::string& t = Cells(c, r); !t.empty()) f.Cells.push_back({c, r, t});
    const std::string out = WritePubStrGridFile(f);

    // Written beside and renamed over: a failed write (a full disc) keeps the old file whole.
    if (!platform::replaceFile(Name, out)) throw EInOutError("Cannot write file \"" + Name + "\"");
}

// ---------------------------------------------------------------------------------------------
// Rows

void TPubStrGrid::InsertRow(int ARow) {
    // The editor is committed before the indexes shift. An ARow equal to RowCount() appends, and
    // values beyond either end are clamped. The text and height lists must grow at the same place,
    // or heights would belong to the wrong rows.
    setEditorMode(false);
    ARow = std::clamp(ARow, 0, RowCount());
    FModel->beginInsertRows({}, ARow, ARow);
    FCells.insert(FCells.begin() + ARow, std::vector<std::string>(size_t(FColCount)));
    FRowHeights.insert(FRowHeights.begin() + ARow, FDefaultRowHeight);
    FModel->endInsertRows();
    pushSizes();
}

void TPubStrGrid::DeleteRow(int ARow) {
    setEditorMode(false);
    // The last remaining row is never deleted, so the grid keeps at least one.
    if (ARow < 0 || ARow >= RowCount() || RowCount() <= 1) return;
    // Read before the removal, which may itself move or clear the current cell.
    const int keepCol = Col();
    FModel->beginRemoveRows({}, ARow, ARow);
    FCells.erase(FCells.begin() + ARow);
    FRowHeights.erase(FRowHeights.begin() + ARow);
    FModel->endRemoveRows();
    // Keeps one row free. With 1 fixed row and 2 rows, deleting one leaves 1 row and no fixed one.
    // The field is set directly, which spares the model reset of setFixedRows; pushSizes then
    // updates the hiding.
    if (FFixedRows >= RowCount()) FFixedRows = RowCount() - 1;
    pushSizes();
    // The cursor goes to the row that moved into the gap, or to the new last row: deleting row 5
    // of 6 rows leads to row 4.
    const int row = std::clamp(ARow, FFixedRows, RowCount() - 1);
    setCurrentIndex(FModel->index(row, keepCol));
}

void TPubStrGrid::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
    // OnSelectCell may refuse the new cell by clearing its last argument. An exception from it is
    // swallowed, and the argument counts as it stood then, which is true unless the handler had
    // changed it.
    if (OnSelectCell && !FRevertingSelect && Current.isValid() && Current != Previous) {
        bool can = true;
        try {
            OnSelectCell(this, Current.column(), Current.row(), can);
        } catch (const std::exception&) {
        }
        if (!can && Previous.isValid()) {
            // Set until the queued return has run, so that going back to the previous cell does
            // not ask the handler again.
            FRevertingSelect = true;
            // Deferred: the view is still busy moving to the refused cell.
            QMetaObject::invokeMethod(
                this,
                [this, p = QPersistentModelIndex(Previous)] {
                    // The persistent index follows rows that are moved or inserted in the
                    // meantime; if its cell was removed, the cursor stays where it is.
                    if (p.isValid()) setCurrentIndex(p);
                    FRevertingSelect = false;
                },
                Qt::QueuedConnection);
        }
    }
    QTableView::currentChanged(Current, Previous);
}

void TPubStrGrid::mousePressEvent(QMouseEvent* Event) {
    // The handler may show a modal box: the view's own press handling comes first, so that the
    // pressed cell is the current one while the box shows.
    QPointer<TPubStrGrid> self(this);
    QTableView::mousePressEvent(Event);
    // The press can reach OnSelectCell through currentChanged, and a handler might delete the
    // grid; the guarded pointer is checked before a member is touched.
    if (self && OnMouseDown) {
        const QPoint at = viewport()->mapTo(this, Event->position().toPoint());
        OnMouseDown(this, Event->button(), Event->modifiers(), at.x(), at.y());
    }
}

// Takes the coordinates that OnMouseDown reports, and removes the frame to get those of colX and
// rowY. Column and row are found separately, and either is -1 beyond the last cell. Without
// scrolling or a frame, x = 30 over columns of 21 and 64 gives column 1.
void TPubStrGrid::MouseToCell(int X, int Y, int& ACol, int& ARow) const {
    const QPoint at = QPoint(X, Y) - contentsRect().topLeft();
    ACol = ARow = -1;
    const int left = fixedLeft(), top = fixedTop();
    for (int c = 0; c < FColCount && ACol < 0; ++c) {
        const int x = colX(c), w = FColWidths[size_t(c)];
        // A scrolled cell under the fixed pane is not where the mouse is.
        if (at.x() >= x && at.x() < x + w && (c < FFixedCols || at.x() >= left)) ACol = c;
    }
    for (int r = 0; r < RowCount() && ARow < 0; ++r) {
        const int y = rowY(r), h = FRowHeights[size_t(r)];
        if (at.y() >= y && at.y() < y + h && (r < FFixedRows || at.y() >= top)) ARow = r;
    }
}

void TPubStrGrid::keyPressEvent(QKeyEvent* Event) {
    try {
        const bool ctrl = Event->modifiers() & Qt::ControlModifier;
        // The row is added before the view's own handling at the end, which then moves the cursor
        // down onto it.
        if (Event->key() == Qt::Key_Down && Row() == RowCount() - 1) {
            setRowCount(RowCount() + 1);
        } else if (Event->key() == Qt::Key_Insert) {
            InsertRow(Row());
        } else if (Event->key() == Qt::Key_Delete && ctrl && RowCount() > 2) {
            // A copy, so the question stays the same while the box is open, even if
            // TakeDeleteQuestion sets another in the meantime. OnConfirmDelete, when set, answers
            // in place of the box.
            const QString q = FDeleteQuestion;
            bool ok;
            if (OnConfirmDelete)
                ok = OnConfirmDelete(this, q);
            else
                ok = QMessageBox::question(this, QApplication::applicationName(), q,
                                           QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
            if (ok) DeleteRow(Row());
        }
    } catch (const std::exception&) {
        // nothing of a key press may escape into the event loop
    }
    QTableView::keyPressEvent(Event);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void TPubStrGrid::DrawCell(QPainter& Canvas, int ACol, int ARow, const QRect& ARect, TGridDrawState AState) {
    // Draws a cell for the delegate and for the panes alike; ARect is in the coordinates of
    // whichever widget is painted. Colours are chosen first, then offered to the handler, then
    // used.
    const QPalette& pal = palette();
    QBrush brush;
    TCellFont font{this->font(), pal.color(QPalette::Text)};
    if (AState & gdFixed) {
        brush = QBrush(FFixedColor);
        font.Color = pal.color(QPalette::ButtonText);
    } else if ((AState & gdSelected) &&
               (!(AState & gdFocused) || (FOptions & (goDrawFocusSelected | goRowSelect)))) {
        // The focused cell is left out of the highlight unless goDrawFocusSelected or goRowSelect
        // is set. With the options of the constructor, a selected range is highlighted while the
        // cell with the focus keeps the plain background.
        brush = QBrush(pal.color(QPalette::Highlight));
        font.Color = pal.color(QPalette::HighlightedText);
    } else {
        brush = QBrush(pal.color(QPalette::Base));
    }
    // Called after the standard choice, so the handler's brush and font win. It gets the row
    // before the column, the reverse of OnDrawCell.
    if (OnGetCellColor) OnGetCellColor(this, ARow, ACol, AState, brush, font);

    if (FDefaultDrawing) {
        DrawCellText(Canvas, ACol, ARow, ARect, brush, font);
    } else if (OnDrawCell) {
        // With default drawing off, nothing is filled here: the handler finds the colours set on
        // the painter and has to paint the background itself.
        Canvas.setBrush(brush);
        Canvas.setFont(font.Font);
        Canvas.setPen(font.Color);
        OnDrawCell(this, ACol, ARow, ARect, AState, Canvas);
    }

    if (FGrid3D && (FOptions & goVertLine) && (FOptions & goHorzLine)) {
        const int l = ARect.left(), t = ARect.top();
        // Right and bottom are computed from the size, one pixel past the cell: left 21 and width
        // 63 give 84, and the line ends at 83. The edge is drawn last, over text and handler
        // drawing.
        const int r = ARect.left() + ARect.width(), b = ARect.top() + ARect.height();
        Canvas.setRenderHint(QPainter::Antialiasing, false);
        Canvas.setPen(QPen(pal.color(QPalette::HighlightedText), 0));
        Canvas.drawLine(l, t, l, b - 1);
        Canvas.drawLine(l, t, r - 1, t);
    }
}

void TPubStrGrid::DrawCellText(QPainter& Canvas, int ACol, int ARow, const QRect& ARect, const QBrush& Brush,
                               const TCellFont& Font) {
    // The grid's alignment is the starting value; the handler may change it for this one cell.
    TAlignment align = FAlignment;
    if (OnGetAlignment) OnGetAlignment(this, ARow, ACol, align);
    Canvas.fillRect(ARect, Brush);
    // The whole text is drawn, however long: it is clipped by the cell, not by a buffer.
    const QFontMetrics fm(Font.Font);
    const int h = fm.height();
    // Centres the line vertically: top 42, height 20 and a font of 16 give (84 + 20 - 16) / 2 =
    // 44. A font taller than the cell starts above it and is cut evenly at both edges.
    const int top = (ARect.top() + ARect.top() + ARect.height() - h) / 2;
    const QRect textRect(ARect.left() + 2, top, ARect.width() - 4, h);
    int flags = Qt::AlignTop | Qt::TextExpandTabs;
    flags |= align == taRightJustify ? Qt::AlignRight : align == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
    Canvas.save();
    Canvas.setFont(Font.Font);
    Canvas.setPen(Font.Color);
    // Intersecting keeps a clip that is already set, such as the one in paintFixedPane that stops
    // scrolled headers at the corner; replacing it would let them paint over the corner cells.
    Canvas.setClipRect(ARect, Qt::IntersectClip);
    Canvas.drawText(textRect, flags, toQ(Cells(ACol, ARow)));
    Canvas.restore();
}

// Takes the delete question from one line of a text box, now and after each change of that text.
// Line counts from 0; a missing or empty line leaves the question as it was.
void TakeDeleteQuestion(TPubStrGrid& Grid, QPlainTextEdit& Lines, int Line) {
    auto take = [&Grid, &Lines, Line] {
        const QString q = Lines.toPlainText().split('\n').value(Line);
        if (!q.isEmpty()) Grid.setDeleteQuestion(q);
    };
    take();
    // With the grid as context, the connection ends when either object is destroyed, so the
    // captured references are not used after that.
    QObject::connect(&Lines, &QPlainTextEdit::textChanged, &Grid, take);
}

}  // namespace varkon::controls
