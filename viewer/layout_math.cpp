/*
 * Works out tile grids, monitor strips, panel rectangles and view or image numbers from plain
 * integers, with views from 19 upward counted to monitor 2.
 */
#include "viewer/layout_math.h"

namespace varkon::viewer {

TGrid AutoTileGrid(int n, int tabCount, bool dual, bool advanced, int w, int h) {
    if (n <= 1) return {1, 1};
    if (n == 2) return tabCount == 1 && dual && advanced ? TGrid{1, 1} : TGrid{2, 1};
    if (n <= 4) return {2, 2};
    if (n <= 6) {
        if (w > h) return {3, 2};
        if (h > w) return {2, 3};
        return {1, 1};
    }
    if (n <= 9) return {3, 3};
    return {4, 4};
}

// In dual mode with an area of 2000 and a fixed panel of 200, monitor 1 gets width 800 from 202
// and monitor 2 width 1200 from 1000.
void MonitorStrip(int viewAreaWidth, bool dual, bool fixedSideBar, int leftPanelWidth, int monitor, int& width,
                  int& left) {
    width = dual ? viewAreaWidth / 2 : viewAreaWidth;
    left = 0;
    if (dual && fixedSideBar && monitor == 1) width -= leftPanelWidth;
    if (dual && monitor == 2) {
        left = viewAreaWidth / 2;
        if (fixedSideBar) width += leftPanelWidth;
    }
    if (fixedSideBar && monitor == 1) left += leftPanelWidth + 2;
}

std::vector<TCell> TileCells(int columns, int rows, int first, int stripLeft, int stripWidth, int viewAreaHeight) {
    std::vector<TCell> cells;
    if (columns < 1 || rows < 1) return cells;
    // Whole-number division: a strip of 1000 in three columns gives 333 each and leaves one pixel
    // over at the right.
    const int h = viewAreaHeight / rows, w = stripWidth / columns;
    int n = first;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) cells.push_back({n++, stripLeft + w * j, h * i, w, h});
    return cells;
}

int FirstTiledView(int columns, int rows, int monitor, bool dual, int activeNumber) {
    int n = monitor == 2 && dual ? 19 : 1;
    if (columns == 1 && rows == 1) {
        n = activeNumber;
        if (monitor == 2 && n < 19) n = 19;
    }
    return n;
}

std::vector<int> StackIndexes(int activeNumber, int activeImage, int visible, int seriesCount) {
    const int o = activeNumber > 18 ? 18 : 0;
    // View 3 showing image 10 starts the stack at 8; view 20 counts as place 2 of its monitor.
    int d = activeImage - (activeNumber - o) + 1;
    // Near the series start the stack begins at 0: view 5 with image 1 would give -3.
    if (d < 0) d = 0;
    std::vector<int> out;
    for (int k = 0; k < visible; ++k) out.push_back(d + k < seriesCount ? d + k : -1);
    return out;
}

int TabHotZone(int x) {
    if (x >= 30) return 0;
    if (x >= 15) return 1;
    return 2;
}

}  // namespace varkon::viewer
