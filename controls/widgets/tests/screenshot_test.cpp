// The controls in a window on a real X server, taken from the screen and checked at known places:
// a string grid with coloured rows and the raised look, a tool button marked active, and a folded
// panel with its glyph. Runs only on the xcb platform (under xvfb-run); the picture is also left
// in the build folder for a person to look at.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "controls/widgets/foldpanel.h"
#include "controls/widgets/pubstrgrid.h"
#include "controls/widgets/toolbutton.h"

namespace varkon::controls {
namespace {

TEST(Screenshot, ControlsOnScreen) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    QWidget form;
    form.setObjectName("ProcessLogForm");
    form.setWindowFlags(Qt::FramelessWindowHint);
    form.setGeometry(50, 50, 700, 400);

    auto* grid = new TPubStrGrid(&form);
    grid->setObjectName("ActiveThreads");
    grid->setAutoSave(false);
    grid->setGeometry(10, 10, 420, 150);
    grid->setFrameStyle(QFrame::NoFrame);
    grid->setColCount(3);
    grid->setRowCount(4);
    grid->setFixedCols(0);
    grid->setDefaultColWidth(120);
    grid->setHCol({"ThreadID", "Process type", "Status"});
    grid->ApplyColumnHeaders();
    grid->setCells(0, 1, "140");
    grid->setCells(1, 1, "C-MOVE");
    grid->setCells(2, 1, "running");
    grid->setCells(2, 2, "failed");
    grid->setGrid3D(true);
    // The job monitor's way: the row's colour from its state.
    grid->OnGetCellColor = [](TPubStrGrid* g, int row, int, TGridDrawState st, QBrush& b, TCellFont&) {
        if (st & gdFixed) return;
        if (g->Cells(2, row) == "running") b = QBrush(QColor(0, 200, 0));
        if (g->Cells(2, row) == "failed") b = QBrush(QColor(220, 0, 0));
    };

    TImageList tools(47, 47);
    QImage pic(47, 47, QImage::Format_RGB32);
    pic.fill(QColor(0, 0, 200));
    tools.Add(pic);
    auto* button = new TOlvetToolButton(&form);
    button->setObjectName("ToolButton");
    button->move(450, 10);
    button->setGlyphs(&tools);
    button->setActive(true);

    auto* fold = new TFoldPanel(&form);
    fold->setObjectName("fpSeriesThumb");
    fold->setGeometry(10, 200, 600, 161);
    fold->setCaption("Series");
    fold->Collapse();

    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QTest::qWait(300);
    const QImage shot = form.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    shot.save(QStringLiteral(VARKON_BINARY_DIR "/controls_widgets_screenshot.png"));
    const QPoint o = form.mapToGlobal(QPoint(0, 0)) - form.screen()->geometry().topLeft();
    auto at = [&](int x, int y) { return QColor(shot.pixel(o.x() + x, o.y() + y)); };

    // Grid: rows 1 and 2 in their state colours near the right end of each cell, the raised
    // highlight line along the top of row 2, the header row in the fixed colour.
    const QRect r1 = grid->visualRect(grid->model()->index(1, 1)).translated(grid->viewport()->mapTo(&form, QPoint()));
    const QRect r2 = grid->visualRect(grid->model()->index(2, 1)).translated(grid->viewport()->mapTo(&form, QPoint()));
    EXPECT_EQ(at(r1.right() - 3, r1.bottom() - 2), QColor(0, 200, 0));
    EXPECT_EQ(at(r2.right() - 3, r2.bottom() - 2), QColor(220, 0, 0));
    EXPECT_EQ(at(r2.left() + 40, r2.top()), grid->palette().color(QPalette::HighlightedText));
    EXPECT_EQ(at(r2.left(), r2.top() + 10), grid->palette().color(QPalette::HighlightedText));
    EXPECT_EQ(at(r1.left() + 40, r1.top() - 5), grid->FixedColor());

    // Tool button: face at (2, 2) of the button, the red frame at (1, 20) of the face, the blue
    // picture in the middle and the black marker in the corner.
    const QPoint b = button->pos() + QPoint(2, 2);
    EXPECT_EQ(at(b.x() + 1, b.y() + 20), QColor(Qt::red));
    EXPECT_EQ(at(b.x() + 26, b.y() + 26), QColor(0, 0, 200));
    EXPECT_EQ(at(b.x() + 51, b.y() + 51), QColor(Qt::black));

    // Folded panel: 14 high, its expand glyph (41 x 12, with the red arrow) in the top left
    // corner inside the bevel.
    EXPECT_EQ(fold->height(), 14);
    int red = 0;
    for (int y = 201; y < 213; ++y)
        for (int x = 11; x < 52; ++x) red += at(x, y) == QColor(255, 0, 0);
    EXPECT_GT(red, 3);
}

}  // namespace
}  // namespace varkon::controls
