#pragma once
// The arithmetic of the viewer's layouts, free of widgets so that tables of cases check it.
#include <vector>

namespace varkon::viewer {

struct TGrid {
    int Columns = 1, Rows = 1;
    bool operator==(const TGrid&) const = default;
};

// The automatic tiling for n series: 1 -> 1x1; 2 -> 2x1 (1x1 with one tab, dual mode and the
// advanced spreading); 3-4 -> 2x2; 5-6 -> 3x2 in a wide window, 2x3 in a high one, 1x1 in a
// square one; 7-9 -> 3x3; 10 and more -> 4x4. n is already halved in dual mode by the caller.
TGrid AutoTileGrid(int n, int tabCount, bool dualMonitor, bool advancedSpreading, int windowWidth, int windowHeight);

// One panel of a tiling.
struct TCell {
    int Number = 0;  // view number
    int Left = 0, Top = 0, Width = 0, Height = 0;
};
// The strip of monitor m (1 or 2): width and left edge.
void MonitorStrip(int viewAreaWidth, bool dual, bool fixedSideBar, int leftPanelWidth, int monitor, int& width,
                  int& left);
// The panels of a C x R tiling starting at view firstNumber, in the given strip.
std::vector<TCell> TileCells(int columns, int rows, int firstNumber, int stripLeft, int stripWidth,
                             int viewAreaHeight);
// The first view of a tiling: 1 (19 on monitor 2 in dual mode); for 1x1 the active view's number,
// raised to 19 on monitor 2.
int FirstTiledView(int columns, int rows, int monitor, bool dual, int activeNumber);

// Tile mode: the image indexes views o+1 .. o+n show when view `activeNumber` (offset o: 18 on
// monitor 2, else 0) shows image `activeImage`; -1 marks a view beyond the series end.
std::vector<int> StackIndexes(int activeNumber, int activeImage, int visibleViews, int seriesCount);

// The hot zone of a tab at x pixels from its left edge: 0 none (30 and more), 1 other studies
// (15..29), 2 refresh (below 15).
int TabHotZone(int x);

}  // namespace varkon::viewer
