// The persistent string grid: its file byte for byte, reading back, the backup, the keys that
// add and remove rows, the header lists and its own cell drawing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "controls/widgets/pubstrgrid.h"
#include "controls/widgets/tests/widget_test_util.h"
#include "platform/testing/tempdir.h"

namespace varkon::controls {
namespace {

using varkon::testing::TempDir;
using test::grabImage;
using test::px;

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

// A grid that never writes on its own, as every grid of the program is set up.
struct Grid : TPubStrGrid {
    Grid() {
        setAutoSave(false);
        setAutoBackup(false);
    }
};

TEST(PubStrGridFile, SavesTheExampleByteForByte) {
    TempDir dir("grid");
    Grid g;
    g.setRowCount(3);
    g.setColCount(2);
    g.setColWidths(0, g.DefaultColWidth());  // "default sizes": column 0 at the default width
    g.setCells(1, 0, "Name");
    g.setCells(1, 1, "Brain");
    g.SaveToFile((dir / "DICOM.txt").string());
    EXPECT_EQ(readFile(dir / "DICOM.txt"), "|\r\n3|2\r\n21\r\n\r\n\r\nTop\r\n1|0|Name\r\n1|1|Brain\r\n\r\n");

    // A fresh grid keeps its narrow column 0 and a taller row adds its line after "Top".
    Grid e;
    e.setRowCount(3);
    e.setColCount(2);
    e.setRowHeights(2, 40);
    e.setCaption1("Nodes");
    e.setCaption2Placement(cpBottom);
    e.SaveToFile((dir / "empty.txt").string());
    EXPECT_EQ(readFile(dir / "empty.txt"),
              "|\r\n3|2\r\n21\r\nNodes\r\n\r\nBottom\r\nRow 2 Height: 40\r\nColumn 0 Width: 21\r\n\r\n");
}

TEST(PubStrGridFile, ReadsBackWhatItWrote) {
    TempDir dir("grid");
    const auto file = (dir / "emails.txt").string();
    {
        Grid g;
        g.setRowCount(4);
        g.setColCount(3);
        g.setDefaultRowHeight(18);
        g.setRowHeights(1, 30);
        g.setColWidths(2, 150);
        g.setCaption1("Address book");
        g.setCaption2("second");
        g.setCaption2Placement(cpBottom);
        g.setCells(1, 1, "a|b||c");  // the delimiter inside a cell
        g.setCells(2, 3, "Dr. M\xFCller");
        g.setCells(0, 2, "\tx ");
        g.SaveToFile(file);
    }
    Grid r;
    r.setDefaultColWidth(80);
    r.LoadFromFile(file);
    EXPECT_EQ(r.RowCount(), 4);
    EXPECT_EQ(r.ColCount(), 3);
    EXPECT_EQ(r.DefaultRowHeight(), 18);
    EXPECT_EQ(r.RowHeights(0), 18);
    EXPECT_EQ(r.RowHeights(1), 30);
    EXPECT_EQ(r.ColWidths(2), 150);
    EXPECT_EQ(r.ColWidths(0), 21);
    EXPECT_EQ(r.ColWidths(1), 80);  // the default column width is not in the file
    EXPECT_EQ(r.DefaultColWidth(), 80);
    EXPECT_EQ(r.Caption1(), "Address book");
    EXPECT_EQ(r.Caption2(), "second");
    EXPECT_EQ(r.Caption2Placement(), cpBottom);
    EXPECT_EQ(r.Cells(1, 1), "a|b||c");
    EXPECT_EQ(r.Cells(2, 3), "Dr. M\xFCller");
    EXPECT_EQ(r.Cells(0, 2), "\tx ");
    EXPECT_EQ(r.Cells(1, 2), "");
}

TEST(PubStrGridFile, LineBreaksInACellDoNotSplitTheFile) {
    TempDir dir("grid");
    const auto file = (dir / "Windows.txt").string();
    Grid g;
    g.setRowCount(3);
    g.setColCount(2);
    g.setCells(1, 1, "two\r\nlines\nhere");
    g.setCells(1, 2, "after");
    g.SaveToFile(file);
    Grid r;
    r.LoadFromFile(file);
    EXPECT_EQ(r.Cells(1, 1), "two  lines here");
    EXPECT_EQ(r.Cells(1, 2), "after");
    EXPECT_EQ(r.RowCount(), 3);
}

TEST(PubStrGridFile, LoadingKeepsWhatTheFileDoesNotName) {
    TempDir dir("grid");
    const auto f = dir / "g.txt";
    // LF and CR alone as line ends, "top" in the wrong case, a cell line without text.
    writeFile(f, "|\n4|3\n25\ncap\n\ntop\nColumn 1 Width: 99\n2|1|new\r1|3\r\n");
    Grid g;
    g.setRowCount(6);
    g.setCells(1, 1, "kept");
    g.setCells(2, 1, "old");
    g.setCells(1, 3, "cleared");
    g.setCells(1, 5, "dropped with its row");
    g.LoadFromFile(f.string());
    EXPECT_EQ(g.RowCount(), 4);
    EXPECT_EQ(g.ColCount(), 3);
    EXPECT_EQ(g.DefaultRowHeight(), 25);
    EXPECT_EQ(g.RowHeights(3), 25);
    EXPECT_EQ(g.ColWidths(1), 99);
    EXPECT_EQ(g.Caption1(), "cap");
    EXPECT_EQ(g.Caption2Placement(), cpBottom);
    EXPECT_EQ(g.Cells(1, 1), "kept");
    EXPECT_EQ(g.Cells(2, 1), "new");
    EXPECT_EQ(g.Cells(1, 3), "");

    // A missing file and an empty file change nothing.
    g.setFileName((dir / "none.txt").string());
    writeFile(dir / "zero.txt", "");
    g.LoadFromFile((dir / "zero.txt").string());
    EXPECT_EQ(g.RowCount(), 4);
    EXPECT_EQ(g.Cells(2, 1), "new");
}

TEST(PubStrGridFile, BadNumbersStopTheLoadAfterTheLinesBefore) {
    TempDir dir("grid");
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"row count", "|\nx|3\n21\n\n\nTop\n"},
        {"height", "|\n3|3\n2l\n\n\nTop\n"},
        {"row line", "|\n3|3\n21\n\n\nTop\nRow 1 Height: tall\n1|1|never\n"},
        {"row line without marker", "|\n3|3\n21\n\n\nTop\nRow 1 40\n"},
        {"column line", "|\n3|3\n21\n\n\nTop\nColumn one Width: 40\n"},
        {"cell column", "|\n3|3\n21\n\n\nTop\n1|1|first\nA|1|x\n"},
        {"cell row", "|\n3|3\n21\n\n\nTop\n1|1|first\n1| |x\n"},
        {"no delimiter line", "\n3|3\n"},
        {"huge counts", "|\n2000000000|2000000000\n21\n\n\nTop\n"},
        {"too many cells", "|\n1000000|1000\n21\n\n\nTop\n"},
        {"no rows", "|\n0|3\n21\n\n\nTop\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "bad.txt", c.data);
        Grid g;
        EXPECT_THROW(g.LoadFromFile((dir / "bad.txt").string()), EConvertError);
        EXPECT_LE(g.RowCount(), 5);
        if (c.data.find("1|1|first") != std::string::npos) EXPECT_EQ(g.Cells(1, 1), "first");
        EXPECT_NE(g.Cells(1, 1), "never");
    }
}

TEST(PubStrGridFile, BackupHoldsThePreviousSave) {
    TempDir dir("grid");
    const auto file = dir / "Printer.txt";
    const auto bak = dir / "Printer.bak";
    Grid g;
    g.setAutoBackup(true);
    g.setCells(1, 1, "first");
    g.SaveToFile(file.string());
    EXPECT_FALSE(std::filesystem::exists(bak));
    const std::string first = readFile(file);
    g.setCells(1, 1, "second");
    g.SaveToFile(file.string());
    EXPECT_EQ(readFile(bak), first);
    EXPECT_NE(readFile(file).find("1|1|second"), std::string::npos);
    g.setCells(1, 1, "third");
    g.SaveToFile(file.string());
    EXPECT_NE(readFile(bak).find("1|1|second"), std::string::npos);

    // Without the backup the old file is simply overwritten; a name without extension gets ".bak".
    Grid n;
    n.SaveToFile((dir / "plain").string());
    n.setAutoBackup(true);
    n.SaveToFile((dir / "plain").string());
    EXPECT_TRUE(std::filesystem::exists(dir / "plain.bak"));
    EXPECT_TRUE(std::filesystem::exists(dir / "plain"));
}

TEST(PubStrGridFile, UnwritableOrUnreadableFilesRaise) {
    TempDir dir("grid");
    Grid g;
    EXPECT_THROW(g.SaveToFile((dir / "no" / "such" / "folder.txt").string()), EInOutError);
    std::filesystem::create_directory(dir / "adir");
    EXPECT_THROW(g.SaveToFile((dir / "adir").string()), EInOutError);
    g.setFileName("");
    g.Save();  // no name: nothing
    g.Load();
}

TEST(PubStrGridFile, AutoSaveWritesOnDestruction) {
    TempDir dir("grid");
    const auto file = dir / "auto.txt";
    {
        TPubStrGrid g;
        g.setFileName(file.string());
        g.setCells(2, 2, "saved on the way out");
    }
    EXPECT_NE(readFile(file).find("2|2|saved on the way out\r\n"), std::string::npos);
    {
        TPubStrGrid g;  // a file it cannot write: the destructor swallows the error
        g.setFileName((dir / "missing" / "x.txt").string());
    }
}

// Rows A, B, C under a header row; returns the texts of column 1 from row 1.
std::vector<std::string> column1(const TPubStrGrid& g) {
    std::vector<std::string> r;
    for (int i = 1; i < g.RowCount(); ++i) r.push_back(g.Cells(1, i));
    return r;
}

void fillABC(TPubStrGrid& g) {
    g.setRowCount(4);
    g.setCells(1, 1, "A");
    g.setCells(1, 2, "B");
    g.setCells(1, 3, "C");
}

TEST(PubStrGridRows, InsertAndDelete) {
    Grid g;
    fillABC(g);
    g.InsertRow(2);
    EXPECT_EQ(column1(g), (std::vector<std::string>{"A", "", "B", "C"}));
    Grid d;
    fillABC(d);
    d.DeleteRow(2);
    EXPECT_EQ(column1(d), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(d.RowCount(), 3);
}

TEST(PubStrGridRows, DraggingAFixedCellMovesItsRowOrColumn) {
    Grid g;
    fillABC(g);
    g.setColWidths(1, 90);
    g.setRowHeights(1, 30);
    g.setCells(2, 1, "a2");
    g.setFrameStyle(QFrame::NoFrame);
    g.resize(500, 300);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    QWidget* top = g.findChild<QWidget*>("FixedRowsPane");
    QWidget* left = g.findChild<QWidget*>("FixedColsPane");
    // Row 1 (A, 30 high) onto row 3: B, C, A.
    QTest::mousePress(left, Qt::LeftButton, {}, {10, 10});
    QTest::mouseRelease(left, Qt::LeftButton, {}, {10, 30 + 21 + 10});
    EXPECT_EQ(column1(g), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(g.RowHeights(3), 30);
    EXPECT_EQ(g.RowHeights(1), 21);
    EXPECT_EQ(g.Cells(2, 3), "a2");
    // Column 1 (90 wide) onto column 2.
    QTest::mousePress(top, Qt::LeftButton, {}, {21 + 40, 10});
    QTest::mouseRelease(top, Qt::LeftButton, {}, {21 + 90 + 20, 10});
    EXPECT_EQ(g.Cells(1, 3), "a2");
    EXPECT_EQ(g.Cells(2, 3), "A");
    EXPECT_EQ(g.ColWidths(2), 90);
    // Code moves the same way; without the option the mouse does not.
    g.MoveRow(3, 1);
    EXPECT_EQ(g.Cells(2, 1), "A");
    g.setOptions(g.Options() & ~goRowMoving);
    QTest::mousePress(left, Qt::LeftButton, {}, {10, 10});
    QTest::mouseRelease(left, Qt::LeftButton, {}, {10, 60});
    EXPECT_EQ(g.Cells(2, 1), "A");
}

TEST(PubStrGridRows, KeysAddAndRemoveRows) {
    Grid g;
    g.setRowCount(3);
    g.show();
    g.setFocus();
    g.setRow(2);
    QTest::keyClick(&g, Qt::Key_Down);
    EXPECT_EQ(g.RowCount(), 4);
    EXPECT_EQ(g.Row(), 3);
    // The cursor stays out of the fixed row and column.
    g.setRow(1);
    g.setCol(1);
    QTest::keyClick(&g, Qt::Key_Up);
    QTest::keyClick(&g, Qt::Key_Left);
    EXPECT_EQ(g.Row(), 1);
    EXPECT_EQ(g.Col(), 1);
    EXPECT_EQ(g.RowCount(), 4);

    // Insert at the current row.
    Grid i;
    fillABC(i);
    i.show();
    i.setRow(2);
    QTest::keyClick(&i, Qt::Key_Insert);
    EXPECT_EQ(column1(i), (std::vector<std::string>{"A", "", "B", "C"}));

    // Ctrl+Delete asks first; Cancel keeps the row, OK removes it.
    Grid d;
    fillABC(d);
    d.show();
    int asked = 0;
    bool answer = false;
    QString question;
    d.OnConfirmDelete = [&](TPubStrGrid*, const QString& q) {
        ++asked;
        question = q;
        return answer;
    };
    d.setRow(2);
    QTest::keyClick(&d, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(question, "Are you sure you want to delete this row?");
    EXPECT_EQ(column1(d), (std::vector<std::string>{"A", "B", "C"}));
    // The owning form's line of its text list is asked, and a language file that replaces the
    // list's lines later reaches the grid; an empty line leaves the question as it was.
    QPlainTextEdit lines("first\nDelete this node?");
    TakeDeleteQuestion(d, lines, 1);
    lines.setPlainText(QString::fromUtf8("erste\nWollen Sie diese Zeile wirklich l\u00f6schen?"));
    answer = true;
    QTest::keyClick(&d, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(question, QString::fromUtf8("Wollen Sie diese Zeile wirklich l\u00f6schen?"));
    EXPECT_EQ(column1(d), (std::vector<std::string>{"A", "C"}));
    lines.setPlainText("only one line");
    QTest::keyClick(&d, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(question, QString::fromUtf8("Wollen Sie diese Zeile wirklich l\u00f6schen?"));
    EXPECT_EQ(column1(d), (std::vector<std::string>{"A"}));
    // Two rows left: nothing happens and nothing is asked.
    QTest::keyClick(&d, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(d.RowCount(), 2);
    // Delete without Ctrl removes nothing.
    fillABC(d);
    QTest::keyClick(&d, Qt::Key_Delete);
    EXPECT_EQ(d.RowCount(), 4);
    EXPECT_EQ(asked, 3);
}

TEST(PubStrGridRows, DraggingTheLinesOfTheFixedCellsSizes) {
    Grid g;
    g.resize(500, 300);
    g.setFrameStyle(QFrame::NoFrame);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    QWidget* top = g.findChild<QWidget*>("FixedRowsPane");
    QWidget* left = g.findChild<QWidget*>("FixedColsPane");
    ASSERT_TRUE(top && left);
    auto drag = [](QWidget* w, QPoint from, QPoint to) {
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        QTest::mouseMove(w, to);
        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
    };
    // The line between columns 1 and 2 in the header row: 21 + 64 = 85.
    const int line = g.ColWidths(0) + g.ColWidths(1) - 1;
    drag(top, {line, 10}, {line + 30, 10});
    EXPECT_EQ(g.ColWidths(1), 94);
    // Row 2's bottom line in the header column (rows 1 and 2 lie in the left pane).
    drag(left, {10, 2 * 21 - 1}, {10, 2 * 21 - 1 + 19});
    EXPECT_EQ(g.RowHeights(2), 40);
    // The header row's own height, in the corner.
    drag(top, {10, 20}, {10, 25});
    EXPECT_EQ(g.RowHeights(0), 26);
    EXPECT_EQ(left->y(), 26);  // the cells start below the taller header row
    // Inside the cells a drag sizes nothing; without the option the header row does not either.
    drag(g.viewport(), {line, 50}, {line + 30, 50});
    EXPECT_EQ(g.ColWidths(1), 94);
    g.setOptions(g.Options() & ~(goColSizing | goColMoving));
    drag(top, {g.ColWidths(0) + g.ColWidths(1) - 1, 10}, {200, 10});
    EXPECT_EQ(g.ColWidths(1), 94);
}

TEST(PubStrGridRows, SelectCellCanRefuse) {
    Grid g;
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    std::vector<std::pair<int, int>> asked;
    g.OnSelectCell = [&](TPubStrGrid*, int c, int r, bool& can) {
        asked.emplace_back(c, r);
        if (r == 3) can = false;
    };
    g.setRow(2);
    QTest::keyClick(&g, Qt::Key_Right);
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    QTest::keyClick(&g, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(asked.back(), std::make_pair(2, 3));
    EXPECT_EQ(g.Row(), 2);  // refused: the cursor stays
    EXPECT_EQ(g.Col(), 2);
}

TEST(PubStrGridRows, TypingEditsTheCurrentCellIn8Bit) {
    Grid g;
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    g.setRow(1);
    g.setCol(2);
    QTest::keyClicks(g.viewport()->focusWidget() ? g.viewport()->focusWidget() : &g, "M");
    ASSERT_TRUE(g.EditorMode());
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, nullptr);
    auto* line = qobject_cast<QLineEdit*>(editor);
    ASSERT_NE(line, nullptr);
    line->insert(QString::fromUtf8("\xC3\xBC" "ller"));
    g.setEditorMode(false);
    EXPECT_FALSE(g.EditorMode());
    EXPECT_EQ(g.Cells(2, 1), "M\xFCller");
}

TEST(PubStrGridHeaders, LoadedAppliesTheHeaderListsOverTheFile) {
    TempDir dir("grid");
    const auto file = dir / "emails.txt";
    writeFile(file, "|\n4|3\n21\n\n\nTop\n0|0|x\n1|0|Old\n2|0|Older\n0|1|r1\n0|3|r3\n1|1|kept\n");
    Grid g;
    g.setColCount(3);
    g.setHCol({"", "Name", "E-mail Adresse"});
    g.setHRow({"first"});
    g.setFileName(file.string());
    EXPECT_EQ(g.Cells(1, 0), "Old");  // the file as set; the lists come with Loaded
    g.Loaded();
    EXPECT_EQ(g.Cells(0, 0), "");
    EXPECT_EQ(g.Cells(1, 0), "Name");
    EXPECT_EQ(g.Cells(2, 0), "E-mail Adresse");
    EXPECT_EQ(g.Cells(0, 1), "first");
    EXPECT_EQ(g.Cells(0, 3), "");
    EXPECT_EQ(g.Cells(1, 1), "kept");
}

TEST(PubStrGridHeaders, FixedCountsKeepSizesAndTexts) {
    Grid g;
    g.setColWidths(2, 150);
    g.setRowHeights(3, 40);
    g.setCells(0, 1, "row header");
    g.setFixedCols(0);
    g.setFixedRows(2);
    EXPECT_EQ(g.ColWidths(0), 21);
    EXPECT_EQ(g.ColWidths(2), 150);
    EXPECT_EQ(g.RowHeights(3), 40);
    EXPECT_EQ(g.Cells(0, 1), "row header");
    EXPECT_EQ(g.Row(), 2);  // the cursor leaves the fixed rows
    // Column 0 is an ordinary cell now: it can be the current one.
    g.setCol(0);
    EXPECT_EQ(g.Col(), 0);
    // Fewer rows than fixed ones: the fixed count follows.
    g.setRowCount(2);
    EXPECT_EQ(g.FixedRows(), 1);
}

TEST(PubStrGridHeaders, SetCellTextWritesOnlyChanges) {
    Grid g;
    QSignalSpy spy(g.model(), &QAbstractItemModel::dataChanged);
    g.SetCellText(1, 1, "x");
    g.SetCellText(1, 1, "x");
    g.SetCellText(1, 1, "x");
    EXPECT_EQ(spy.count(), 1);
    g.SetCellText(99, 1, "outside");  // outside the grid: nothing
    EXPECT_EQ(g.Cells(99, 1), "");
}

// --- drawing ---

struct DrawnGrid : Grid {
    DrawnGrid() {
        setRowCount(3);
        setColCount(3);
        setDefaultColWidth(120);
        setDefaultRowHeight(24);
        QFont f("DejaVu Sans");
        f.setPixelSize(12);
        f.setStyleStrategy(QFont::NoAntialias);
        setFont(f);
        resize(400, 100);
        setFrameStyle(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // Cell rectangle in widget coordinates.
    QRect cell(int col, int row) { return visualRect(model()->index(row, col)).translated(viewport()->pos()); }
};

// Dark pixels of a cell, counted per column of the cell.
int darkIn(const QImage& img, QRect r) {
    r = r.intersected(img.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (px(img, x, y).lightness() < 80) ++n;
    return n;
}

TEST(PubStrGridDrawing, ColourHookAlignmentHookAndRaisedLook) {
    DrawnGrid g;
    g.setCells(1, 1, "ok");
    g.setCells(2, 1, "IIII");
    g.setCells(2, 2, "IIII");
    int calls = 0;
    g.OnGetCellColor = [&](TPubStrGrid* s, int row, int col, TGridDrawState st, QBrush& b, TCellFont&) {
        ++calls;
        EXPECT_EQ(s, &g);
        if (row == 1 && col == 1) b = QBrush(QColor(0, 200, 0));
        if (row == 0) EXPECT_TRUE(st & gdFixed);
    };
    g.OnGetAlignment = [](TPubStrGrid*, int row, int col, TAlignment& a) {
        if (row == 1 && col == 2) a = taRightJustify;
    };
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    const QImage img = grabImage(g);
    EXPECT_GT(calls, 0);
    const QRect c11 = g.cell(1, 1);
    EXPECT_EQ(px(img, c11.right() - 3, c11.bottom() - 2), QColor(0, 200, 0));

    // The right-aligned cell has its text in its right half, the default one in its left half.
    const QRect c21 = g.cell(2, 1), c22 = g.cell(2, 2);
    auto half = [](const QRect& r, bool right) {
        return right ? QRect(r.center().x(), r.top(), r.width() / 2, r.height())
                     : QRect(r.left(), r.top(), r.width() / 2, r.height());
    };
    EXPECT_GT(darkIn(img, half(c21, true)), 10);
    EXPECT_EQ(darkIn(img, half(c21, false)), 0);
    EXPECT_GT(darkIn(img, half(c22, false)), 10);
    EXPECT_EQ(darkIn(img, half(c22, true)), 0);

    // The raised look: a highlight line down the left and along the top of each cell, only with
    // both kinds of inner lines.
    const QColor hl = g.palette().color(QPalette::HighlightedText);
    const QRect c12 = g.cell(1, 2);
    g.setCells(1, 2, "");
    g.OnGetCellColor = [](TPubStrGrid*, int, int, TGridDrawState, QBrush& b, TCellFont&) {
        b = QBrush(QColor(40, 40, 160));
    };
    g.setGrid3D(true);
    QImage raised = grabImage(g);
    EXPECT_EQ(px(raised, c12.left(), c12.top() + 10), hl);
    EXPECT_EQ(px(raised, c12.left() + 30, c12.top()), hl);
    EXPECT_EQ(px(raised, c12.left() + 30, c12.top() + 10), QColor(40, 40, 160));
    g.setOptions(g.Options() & ~goHorzLine);
    raised = grabImage(g);
    EXPECT_EQ(px(raised, c12.left(), c12.top() + 10), QColor(40, 40, 160));
}

TEST(PubStrGridDrawing, TextsLongerThan255CharactersAreDrawnWhole) {
    DrawnGrid g;
    g.setColCount(2);
    g.setColWidths(1, 2800);
    g.resize(3000, 100);
    // 300 blanks and then a mark: a drawing that stopped at 255 characters would leave the cell
    // empty, one that overflowed a buffer would crash under the sanitizer.
    g.setCells(1, 1, std::string(300, ' ') + "WWWW");
    g.setCells(1, 2, std::string(100000, 'x'));
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    const QImage img = grabImage(g);
    EXPECT_GT(darkIn(img, g.cell(1, 1)), 20);
    EXPECT_GT(darkIn(img, g.cell(1, 2)), 100);
}

TEST(PubStrGridDrawing, WithoutDefaultDrawingTheOwnerDraws) {
    DrawnGrid g;
    g.setDefaultDrawing(false);
    int drawn = 0;
    g.OnDrawCell = [&](TPubStrGrid*, int c, int r, const QRect& rect, TGridDrawState, QPainter& p) {
        ++drawn;
        if (c == 1 && r == 1) p.fillRect(rect, QColor(200, 0, 0));
    };
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    const QImage img = grabImage(g);
    EXPECT_GT(drawn, 0);
    EXPECT_EQ(px(img, g.cell(1, 1).center().x(), g.cell(1, 1).center().y()), QColor(200, 0, 0));
}

TEST(PubStrGridDrawing, FixedRowAndColumnStayWhileTheCellsScroll) {
    DrawnGrid g;
    g.setRowCount(60);
    g.setColCount(12);
    g.setHCol({"", "Name", "AE title"});
    for (int r = 1; r < 60; ++r) g.setCells(0, r, std::to_string(r));
    g.OnGetCellColor = [](TPubStrGrid*, int, int, TGridDrawState st, QBrush& b, TCellFont&) {
        if (st & gdFixed) b = QBrush(QColor(0, 0, 160));
    };
    g.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    g.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    g.verticalScrollBar()->setValue(20);
    g.horizontalScrollBar()->setValue(3);
    const QImage img = grabImage(g);
    EXPECT_EQ(px(img, 60, 5), QColor(0, 0, 160));   // header row over a scrolled column
    EXPECT_EQ(px(img, 100, 60), QColor(0, 0, 160));  // header column beside a scrolled row
    EXPECT_EQ(px(img, 300, 60), g.palette().color(QPalette::Base));
    // The first cell below the header row is row 21 now, and the keys never reach row 0.
    EXPECT_EQ(g.rowAt(0), 21);
    g.setRow(1);
    g.setCol(1);
    QTest::keyClick(&g, Qt::Key_Up);
    EXPECT_EQ(g.Row(), 1);
}

// A press anywhere on the grid, the fixed cells too (which are no items of the view), is told
// with its point; MouseToCell names the cell there, also while the cells are scrolled.
TEST(PubStrGridMouse, PressesOnFixedAndScrolledCellsNameTheirCell) {
    DrawnGrid g;
    g.setRowCount(60);
    g.setColCount(12);
    g.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    g.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    g.verticalScrollBar()->setValue(20);
    g.horizontalScrollBar()->setValue(3);
    QApplication::processEvents();
    std::vector<std::array<int, 2>> told;
    g.OnMouseDown = [&](TPubStrGrid* s, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        int c = -1, r = -1;
        s->MouseToCell(x, y, c, r);
        told.push_back({c, r});
    };
    QSignalSpy viewPresses(&g, &QAbstractItemView::pressed);
    QWidget* left = g.findChild<QWidget*>("FixedColsPane");
    QWidget* top = g.findChild<QWidget*>("FixedRowsPane");
    ASSERT_TRUE(left && top);
    // Scrolled cells: the view's own rows and columns at the point.
    const int row = g.rowAt(60 - 24), col = g.columnAt(300 - 120);
    ASSERT_GT(row, 20);
    ASSERT_GT(col, 3);
    struct Case {
        QWidget* on;
        QPoint at;  // in the grid's coordinates
        std::array<int, 2> cell;
    } cases[] = {
        {left, {60, 60}, {0, row}},   // the fixed column beside a scrolled row
        {top, {60, 5}, {0, 0}},       // the corner
        {top, {300, 5}, {col, 0}},    // the header row over a scrolled column
        {g.viewport(), {300, 60}, {col, row}},
    };
    for (const auto& c : cases) {
        told.clear();
        QTest::mousePress(c.on, Qt::LeftButton, {}, c.on->mapFrom(&g, c.at));
        QTest::mouseRelease(c.on, Qt::LeftButton, {}, c.on->mapFrom(&g, c.at));
        ASSERT_EQ(told.size(), 1u) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(told[0], c.cell) << c.at.x() << "," << c.at.y();
    }
    EXPECT_EQ(viewPresses.count(), 1);  // only the scrolled cell is an item of the view
    int c = 0, r = 0;
    g.MouseToCell(5000, 5000, c, r);
    EXPECT_EQ(c, -1);
    EXPECT_EQ(r, -1);
}

}  // namespace
}  // namespace varkon::controls
