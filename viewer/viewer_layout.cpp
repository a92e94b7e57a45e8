// Split layouts on one or two monitors, the active view, full view and back, the Tile mode, the
// presentation-mode bar, the two tool bars and the re-creation of views.
#include <QPlainTextEdit>
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "controls/widgets/foldpanel.h"
#include "core/hanging/hanging_protocols.h"
#include "core/processlog/form/process_log_form.h"
#include "view/control/tdview.h"
#include "view/tools/mouse_tools.h"
#include "viewer/layout_math.h"
#include "viewer/viewer_form.h"

#include "platform/text1252.h"

namespace varkon::viewer {

namespace {
// The panel colour is also the record of which view is active: getActViewer searches for this
// blue, so painting a panel with it changes the active view.
const QColor kActive = Qt::blue;
const QColor kYellow = Qt::yellow;
}  // namespace

// Monitor 2 is the first screen that is not the primary one. With a single screen it gets the
// primary geometry too, and with no screen at all a fixed 1024 by 768 is returned.
QRect TViewerForm::MonitorGeometry(int monitor) const {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return {0, 0, 1024, 768};
    QScreen* first = QGuiApplication::primaryScreen();
    if (monitor == 2 && screens.size() > 1)
        for (QScreen* s : screens)
            if (s != first) return s->geometry();
    return first->geometry();
}

// Searches all panels, hidden ones included, for the active colour. The loop does not stop at a
// hit, so of several blue panels the highest number wins; with none, view 1 is the answer.
view::TdView* TViewerForm::getActViewer() const {
    view::TdView* found = nullptr;
    for (int n = 1; n <= kViewCount; ++n) {
        try {
            if (PnViews[size_t(n - 1)]->Color() == kActive && PnViews[size_t(n - 1)]->View) found = PnViews[size_t(n - 1)]->View;
        } catch (...) {
        }
    }
    return found ? found : dView(1);
}

// Does nothing before the first layout, while TiledViewCount is 0. The count may be one past the
// last view, 37 after view 36 was placed, which is why loops over it are capped at kViewCount.
void TViewerForm::ActivateViewer(view::TdView* v) {
    if (TiledViewCount == 0 || !v) return;
    for (int n = 1; n <= std::min(TiledViewCount, kViewCount); ++n) PNdView(n)->setColor(palette().color(QPalette::Button));
    if (auto* pn = PNdView(ViewNumber(v))) pn->setColor(kActive);
}

// In dual mode the one window spans both monitors and its middle is the border. With the window at
// 0 and 3840 wide, a cursor at 1919 gives 1 and at 1920 gives 2.
int TViewerForm::getCurrentMonitor() const {
    if (!Settings().DualMonitor) return 1;
    return CursorPos().x() >= x() + width() / 2 ? 2 : 1;
}

// Monitor 0 means the one under the cursor, so the answer can change as the mouse moves. Any other
// value except 2 reads the split of monitor 1.
void TViewerForm::getActSplitViewMode(int monitor, int& columns, int& rows) const {
    const int m = monitor == 0 ? getCurrentMonitor() : monitor;
    columns = CurrentSplit[size_t(m == 2 ? 1 : 0)].Columns;
    rows = CurrentSplit[size_t(m == 2 ? 1 : 0)].Rows;
}

// This is the size of the grid under the cursor, not a count of shown panels: a split of 3 columns
// and 2 rows gives 6 even if some views are empty.
int TViewerForm::countVisibleViews() const {
    int c = 1, r = 1;
    getActSplitViewMode(0, c, r);
    return c * r;
}

// Fits the picture to a changed panel size by unloading the file and loading it again. The study,
// series and image numbers and the window are read first and put back, so the user sees the same
// picture with the same contrast.
void TViewerForm::refitView(view::TdView* v) {
    const QString file = v->DCMfilename();
    if (file.isEmpty()) {
        v->setDCMbestFitZoom(true);
        return;
    }
    const int std = v->ZelkactStdNb(), sr = v->ZelkactSrNb(), img = v->ZelkactImgNb();
    // The present centre and width become the custom window, and the flag makes the reload use it.
    // The flag is cleared at the end so that later loads are not forced to this window.
    v->setDCMcustomCenter(v->DCMwinCenter());
    v->setDCMcustomWidth(v->DCMwinWidth());
    v->setDCMloadWithCustomWindow(true);
    v->setDCMimagePosX(0);
    v->setDCMimagePosY(0);
    v->setDCMunloadImages(0);
    v->Image->show();
    v->setDCMbestFitZoom(true);
    v->setZelkactStdNb(std);
    v->setZelkactSrNb(sr);
    v->setDCMfilename(file);
    v->setZelkactImgNb(img);
    v->setDCMcenterImage(true);
    v->setDCMloadWithCustomWindow(false);
}

// Lays out C columns and R rows on monitor M. A split below 1 or above kViewsPerMonitor is refused
// before anything changes. The same split again is valid: it skips the hiding but still places and
// re-fits the views, which FormResize relies on.
void TViewerForm::dViewTileScreen(int C, int R, int M) {
    if (C < 1 || R < 1 || C * R > kViewsPerMonitor) return;
    auto& st = Settings();
    const bool dual = st.DualMonitor;
    const size_t mi = M == 2 ? 1 : 0;
    // Must be read before the placing loop, which repaints the panels and so wipes out the colour
    // that marks the active view.
    view::TdView* active = getActViewer();
    int W = 0, L = 0;
    MonitorStrip(ViewAreaWidth, dual, st.FixedSideBar, LeftPanel->width(), M, W, L);
    const bool unchanged = CurrentSplit[mi] == TSplit{C, R};
    if (!unchanged) setUpdatesEnabled(false);
    PreviousSplit[mi] = CurrentSplit[mi];
    if (!unchanged) {
        // In single mode every view is hidden, so a view of monitor 2 never stays over the grid.
        const int from = dual && M == 2 ? 19 : 1;
        const int to = dual ? (M == 2 ? 36 : 18) : 36;
        // In dual mode just the half of monitor M is hidden, 1 to 18 or 19 to 36, so the grid of
        // the other monitor stays up.
        for (int n = from; n <= to; ++n) {
            PNdView(n)->hide();
            if (auto* v = dView(n)) v->Image->hide();
        }
    }
    const int first = FirstTiledView(C, R, M, dual, ViewNumber(active));
    const auto cells = TileCells(C, R, first, L, W, ViewAreaHeight);
    int next = first;
    for (const auto& c : cells) {
        auto* pn = PNdView(c.Number);
        if (!pn) break;
        pn->setGeometry(c.Left, c.Top, c.Width, c.Height);
        pn->setColor(palette().color(QPalette::Button));
        pn->setBorderWidth(2);
        pn->show();
        pn->raise();
        if (auto* v = dView(c.Number)) v->Image->show();
        next = c.Number + 1;
    }
    // The active view keeps its role only if its panel got a place in the new grid; otherwise view
    // 1 is asked to take over.
    if (active && PNdView(ViewNumber(active))->isVisible()) ActivateViewer(active);
    else ActivateViewer(dView(1));
    // Holds the upper bound for loops from view 1, not the number of cells. A 2 by 2 grid whose
    // last cell is view 22 leaves next at 23, and 23 is stored rather than 4.
    TiledViewCount = std::max(C * R, next);
    const int lo = dual && M == 2 ? 19 : 1, hi = dual && M == 1 ? 18 : 36;
    // Re-fitting comes after all panels have their new size, and only for visible ones. A view
    // that throws is passed over so that the others still get fitted.
    for (int n = hi; n >= lo; --n) {
        try {
            if (PNdView(n)->isVisible() && dView(n)) refitView(dView(n));
        } catch (...) {
        }
    }
    CurrentSplit[mi] = {C, R};
    if (!unchanged) setUpdatesEnabled(true);
    // The placing loop raised each panel, so the bars have to be lifted above them again.
    MenuePanel->raise();
    LeftPanel->raise();
    update();
}

// Switches between one view and the split before it. From 2 by 2 the first double click stores
// that split and shows 1 by 1; the next one, with no tiling in between, brings 2 by 2 back.
// Exceptions are logged and go no further.
void TViewerForm::dView1DblClick(view::TdView* v) {
    try {
        if (v) ActivateViewer(v);
        const int m = getCurrentMonitor();
        if (countVisibleViews() != 1) {
            dViewTileScreen(1, 1, m);
        } else {
            const TSplit prev = PreviousSplit[size_t(m == 2 ? 1 : 0)];
            dViewTileScreen(prev.Columns, prev.Rows, m);
        }
    } catch (const std::exception& e) {
        if (auto* log = host_.ProcessLog()) {
            log->LogDebug("TdView Class", "EXCEPTION caught in OnDblClick method");
            log->LogDebug("TdView Class", std::string("Class name: Exception message: ") + e.what());
        }
    }
}

// Spreads the series of the active view over the grid, one file per view, with the active view as
// the reference for position in the series, zoom and offset. A grid of a single view needs
// nothing.
void TViewerForm::StackImages() {
    auto* act = getActViewer();
    if (!act) return;
    const int an = ViewNumber(act);
    // Offset of the monitor's first view: with view 20 active it is 18, so the loops start at view
    // 19.
    const int o = an > 18 ? 18 : 0;
    const TSplit split = CurrentSplit[o ? 1 : 0];
    if (split.Columns * split.Rows == 1) return;
    // The views ask for their own repaints as their pictures and texts change; nothing else of
    // the window changes, so it is neither frozen nor repainted as a whole (a cine step in Tile
    // mode would repaint the button rows and the strip every page).
    StackingInProgress = true;
    const auto& files = ViewerSeriesTable().Files(act->ZelkactStdNb(), act->ZelkactSrNb());
    const int n = countVisibleViews();
    // While the active view has tool 9 the files stay as they are, and only the last loop runs to
    // carry zoom and position over.
    if (act->DCMtool() != 9) {
        // One file index for each grid cell; a negative one means the series has no file for that
        // cell, and the view is emptied.
        const auto idx = StackIndexes(an, act->ZelkactImgNb(), n, int(files.size()));
        // Three passes: the settings before each view's load, the loads of all views at once
        // (side by side: a cine step loads a file into every view), the settings after.
        std::vector<char> fresh(size_t(n), 0), failed(size_t(n), 0);
        std::vector<std::pair<view::TdView*, QString>> loads;
        auto fail = [](view::TdView* v) {
            v->setDCMunloadImages(0);
            v->setDCMfilename({});
        };
        for (int k = 0; k < n; ++k) {
            auto* v = dView(o + 1 + k);
            if (!v || v == act) continue;
            try {
                // Noted before the loads, because afterwards the file name no longer tells. Only
                // views that were empty take over rotation, flips, colours and window in the last
                // pass; the others keep their own.
                fresh[size_t(k)] = v->DCMfilename().isEmpty();
                if (fresh[size_t(k)]) {
                    v->setDCMuseRecommendedContrast(false);
                    v->setDCMbestFitZoom(true);
                    v->setDCMuseLastWindow(true);
                }
                // Each of these setters renders again: only changes are made.
                if (!v->DCMsmoothOn()) v->setDCMsmoothOn(true);
                const int i = idx[size_t(k)];
                if (i >= 0) {
                    const QString f = QString::fromLatin1(files[size_t(i)].c_str());
                    // Views that already show the right file are left out of the batch and are not
                    // loaded again.
                    if (v->DCMfilename() != f) loads.emplace_back(v, f);
                } else {
                    v->setDCMunloadImages(0);
                    v->setDCMfilename({});
                }
            } catch (...) {
                // The mark keeps the third pass away from a view that has just been emptied after
                // an error.
                failed[size_t(k)] = 1;
                fail(v);
            }
        }
        view::TdView::setDCMfilenames(loads);
        for (int k = 0; k < n; ++k) {
            auto* v = dView(o + 1 + k);
            if (!v || v == act || failed[size_t(k)]) continue;
            try {
                const int i = idx[size_t(k)];
                // Best fit is switched off once the picture is loaded, since the zoom is copied
                // from the active view below.
                if (v->DCMbestFitZoom()) v->setDCMbestFitZoom(false);
                v->setDCMloadWithCustomWindow(false);
                v->setZelkactStdNb(act->ZelkactStdNb());
                v->setZelkactSrNb(act->ZelkactSrNb());
                // An emptied view has index -1 and is stored as image 0.
                v->setZelkactImgNb(std::max(i, 0));
                if (fresh[size_t(k)]) {
                    v->setDCMuseLastWindow(true);
                    if (v->DCMimageRotationAngle() != act->DCMimageRotationAngle())
                        v->setDCMimageRotationAngle(act->DCMimageRotationAngle());
                    if (v->DCMflipImageRight() != act->DCMflipImageRight()) v->setDCMflipImageRight(act->DCMflipImageRight());
                    if (v->DCMflipImageDown() != act->DCMflipImageDown()) v->setDCMflipImageDown(act->DCMflipImageDown());
                    if (v->DCMcolorScheme() != act->DCMcolorScheme()) v->setDCMcolorScheme(act->DCMcolorScheme());
                    if (i >= 0) {
                        v->setDCMwinCenter(act->DCMwinCenter());
                        v->setDCMwinWidth(act->DCMwinWidth());
                    }
                }
            } catch (...) {
                fail(v);
            }
        }
    }
    // Runs for all views with a file, whether or not files were assigned above. The active view
    // passes through too, which changes neither its zoom nor its place but refreshes its
    // measurements.
    for (int k = 0; k < n; ++k) {
        auto* v = dView(o + 1 + k);
        if (!v || v->DCMfilename().isEmpty()) continue;
        if (v->DCMzoomPct() != act->DCMzoomPct()) v->setDCMzoomPct(act->DCMzoomPct());
        v->RefreshMeasurements();
        v->Image->move(act->Image->pos());
    }
    StackingInProgress = false;
}

// Switches the working mode by the bar's item index and stores it. The modes exclude each other:
// any index but 2 leaves Tile mode if it was on, and any index but 3 ends the scan lines. Index 0
// turns the automatic sync off, index 4 turns it on.
void TViewerForm::LeftBarClick() {
    auto& st = Settings();
    const int mode = LeftBar->ItemIndex();
    st.LeftToolBarIndex = mode;
    auto* act = getActViewer();
    if (mode == 0) {
        if (act) act->setFocus();
        st.AutomaticSyncIfSameTablePos = false;
        if (RenewSync) RenewSync();
    }
    if (mode == 2) {
        TileMode = true;
        // Study and series are read before the loop below clears the file of the view they come
        // from.
        const int tab = act ? act->ZelkactStdNb() : 0, series = act ? act->ZelkactSrNb() : 0;
        for (int n = 1; n <= std::min(TiledViewCount, kViewCount); ++n)
            if (auto* v = dView(n)) {
                v->setDCMfilename({});
                v->setDCMuseLastWindow(false);
                v->setDCMuseRecommendedContrast(true);
            }
        LoadSeriesIntoView(1, tab, series, 0);
        ActivateViewer(dView(1));
        StackImages();
    } else if (TileMode) {
        // RestartalldView may delete the view behind act, so its numbers are taken now and the
        // pointer is not used again in this branch.
        const int tab = act ? act->ZelkactStdNb() : 0, series = act ? act->ZelkactSrNb() : 0;
        TileMode = false;
        RestartalldView();
        // RestartalldView hid all panels, so the stored splits must be tiled again even though
        // they have not changed.
        dViewTileScreen(CurrentSplit[0].Columns, CurrentSplit[0].Rows, 1);
        if (st.DualMonitor) dViewTileScreen(CurrentSplit[1].Columns, CurrentSplit[1].Rows, 2);
        // With automatic loading the layout is left marked as not applied; otherwise the series
        // that was tiled goes back into view 1 from its first image.
        if (st.AutoLoadSeries) LayoutApplied = false;
        else LoadSeriesIntoView(1, tab, series, 0);
        RefreshSeriesThumbnails(true, -1);
    }
    if (mode == 3) {
        LinesMode = true;
        dView1FilenameChange(getActViewer());
    } else {
        LinesMode = false;
        for (int n = 1; n <= std::min(TiledViewCount, kViewCount); ++n)
            if (auto* t = dView(n) ? dView(n)->findChild<view::tools::TMouseTools*>() : nullptr) t->setZelkdrawDynScanLine(false);
    }
    if (mode == 4) {
        st.AutomaticSyncIfSameTablePos = true;
        for (int n = 1; n <= std::min(TiledViewCount, kViewCount); ++n)
            if (PNdView(n)->Color() == kYellow) PNdView(n)->setColor(kActive);
    }
}

// Brings all views back to their starting state from the settings and leaves the panels hidden; a
// call of dViewTileScreen has to follow to show a grid. Pointers to views taken before the call
// may be dead after it.
void TViewerForm::RestartalldView() {
    auto& st = Settings();
    Action("VOILUT1")->setChecked(st.ApplyEmbeddedVOILut);
    if (HangingProtocol) HangingProtocol->Clear();
    LayoutApplied = false;
    setUpdatesEnabled(false);
    // Views made while the window was hidden or closing, that have shown no file since, are as
    // good as new ones: they are kept and only set up again. Making 36 views with their labels
    // costs more than the rest of a show.
    bool reuse = viewsAsNew_ && dViewTF && dViewTF->DCMfilename().isEmpty();
    // One missing view or one with a file is enough to make all of them anew.
    for (int n = 1; n <= kViewCount && reuse; ++n) reuse = PNdView(n)->View && PNdView(n)->View->DCMfilename().isEmpty();
    // The permission counts for one call; it must be set again before views can be kept another
    // time.
    viewsAsNew_ = false;
    for (int n = 1; n <= kViewCount; ++n) {
        auto* pn = PNdView(n);
        pn->setColor(Qt::black);
        pn->hide();
        auto* v = pn->View;
        if (!reuse) {
            delete v;
            v = new view::TdView(pn);
            v->setObjectName(QStringLiteral("dView%1").arg(n));
            pn->View = v;
        }
        v->setGeometry(pn->rect());
        if (!reuse) {
            view::tools::AttachMouseTools(v);
            bindView(v);  // after the tools: the form sees moves first
        }
        // From here on kept and new views are treated alike, so a changed setting also reaches the
        // views that were kept.
        v->setDCMoverlayOn(Action("Overlay1")->isChecked());
        v->dcmOverlayTextColor = Qt::white;
        v->InverseMouseWindowing = st.InverseMouseWindowing;
        v->setUseVoiLut(st.ApplyEmbeddedVOILut);
        v->TextOverlayMaxSize = st.OverlayMaxTextSize;
        v->TextOverlayMinSize = st.OverlayMinTextSize;
        v->TextOverlayDivider = st.OverlayTextScaling;
        v->ShowSpacingRuler = st.ShowRuler;
        v->setShowBitmapOverlay(st.ShowBitmapOverlays);
        v->ScrollBar->show();
        v->setProperty("Tag", n);
        v->SelectTool(0);
        v->OverlayFormats(OverlayTemplates);
        v->show();
    }
    if (!reuse) RestartdViewTF();
    // Painted directly because ActivateViewer does nothing as long as no layout has been tiled.
    PNdView(1)->setColor(kActive);
    if (WinSettingsDialog) ShowShape(BitBtn[6]);  // every view has tool 0 again
    setUpdatesEnabled(true);
}

// Replaces a single view within its panel. The old view is deleted, so the caller must fetch the
// new one from the panel. Study, series and image numbers carry over, but no file is loaded here.
void TViewerForm::RestartdView(view::TdView* old) {
    if (!old) return;
    auto* pn = PNdView(ViewNumber(old));
    // Leaves before the delete, so a view that belongs to no panel stays untouched.
    if (!pn) return;
    const int std = old->ZelkactStdNb(), sr = old->ZelkactSrNb(), img = old->ZelkactImgNb();
    const QString name = old->objectName();
    const QVariant tag = old->property("Tag");
    delete old;
    auto& st = Settings();
    auto* v = new view::TdView(pn);
    v->setObjectName(name);
    pn->View = v;
    // The view is inset by the border so that the panel colour, the mark of the active view, stays
    // visible around it. A 400 by 300 panel with border 2 gets a 396 by 296 view.
    v->setGeometry(pn->rect().adjusted(pn->BorderWidth(), pn->BorderWidth(), -pn->BorderWidth(), -pn->BorderWidth()));
    view::tools::AttachMouseTools(v);
    bindView(v);  // after the tools: the form sees moves first
    v->setDCMoverlayOn(Action("Overlay1")->isChecked());
    v->dcmOverlayTextColor = Qt::white;
    v->setZelkactStdNb(std);
    v->setZelkactSrNb(sr);
    v->setZelkactImgNb(img);
    v->setProperty("Tag", tag);
    v->ScrollBar->show();
    v->OverlayFormats(OverlayTemplates);
    v->TextOverlayMaxSize = st.OverlayMaxTextSize;
    v->TextOverlayMinSize = st.OverlayMinTextSize;
    v->TextOverlayDivider = st.OverlayTextScaling;
    v->ShowSpacingRuler = st.ShowRuler;
    v->setShowBitmapOverlay(st.ShowBitmapOverlays);
    v->InverseMouseWindowing = st.InverseMouseWindowing;
    v->show();
}

// This view is a hidden child of the form and sits in none of the panels, so the layout loops
// never touch it. It gets neither mouse tools nor form bindings. Deleting a null pointer is
// harmless, which covers the first call.
void TViewerForm::RestartdViewTF() {
    delete dViewTF;
    dViewTF = new view::TdView(this);
    dViewTF->setObjectName("dViewTF");
    dViewTF->resize(200, 200);
    dViewTF->hide();
    dViewTF->setDCMuseRecommendedContrast(true);
    dViewTF->setDCMuseLastWindow(false);
    dViewTF->setUseVoiLut(true);
}

// Puts the bar at the bottom and its buttons in the middle, in dual mode in the middle of the half
// with the cursor. With a bar of 2000, the cursor on the right, buttons 600 wide and a close
// button of 80, the centre is 1500 and the left edge 80 + 1200 - 5 = 1275.
void TViewerForm::showMenuePanel() {
    MenuePanel->setGeometry(0, Background->height() - MenuePanel->height(), Background->width(), MenuePanel->height());
    const int w = MenuePanel->width();
    double centre = w / 2.0;
    if (Settings().DualMonitor) centre = CursorPos().x() - x() > width() / 2 ? w * 3 / 4.0 : w / 4.0;
    Buttonpanel->move(CloseBtn->width() + int(std::lround(centre - Buttonpanel->width() / 2.0)) - 5, 0);
    MenuePanel->show();
    MenuePanel->raise();
}

void TViewerForm::HideMenuePanel() { MenuePanel->hide(); }

// Ignores the cursor: in dual mode the buttons go to the middle of the left half, until
// showMenuePanel places them by the cursor.
void TViewerForm::MenuePanelResize() {
    const int w = MenuePanel->width();
    const double centre = Settings().DualMonitor ? w / 4.0 : w / 2.0;
    Buttonpanel->move(CloseBtn->width() + int(std::lround(centre - Buttonpanel->width() / 2.0)) - 5, 0);
}

// Works out the space left for the views and tiles both grids into it. It leaves at once during
// placement, closing, or before Background exists. The view area must be set before
// dViewTileScreen, which reads it.
void TViewerForm::FormResize() {
    if (PlacementInProgress || Closing || !Background) return;
    try {
        auto& st = Settings();
        if (width() < 800 || height() < 600) resize(std::max(width(), 800), std::max(height(), 600));
        MenuePanel->setGeometry(0, Background->height() - MenuePanel->height(), Background->width(), MenuePanel->height());
        MenuePanelResize();
        LeftPanel->setGeometry(0, 0, LeftPanel->width(), Background->height());
        if (st.FixedBottomToolBar) {
            showMenuePanel();
            // With a background 1000 high and a bar of 60 the views get 938. Without the fixed bar
            // they get the full height, and the bar covers them when it shows.
            ViewAreaHeight = Background->height() - MenuePanel->height() - 2;
        } else {
            HideMenuePanel();
            ViewAreaHeight = Background->height();
        }
        if (st.FixedSideBar) {
            ViewAreaWidth = Background->width() - LeftPanel->width();
            LeftPanel->show();
        } else {
            ViewAreaWidth = Background->width();
        }
        SeriesScrollBox->show();
        fpSeriesThumb->setFixedHeight(std::max(st.ThumbnailsSizeInPxl, 70));
        // The same layout again still places and re-fits the views.
        dViewTileScreen(CurrentSplit[0].Columns, CurrentSplit[0].Rows, 1);
        if (st.DualMonitor) dViewTileScreen(CurrentSplit[1].Columns, CurrentSplit[1].Rows, 2);
        // A window not yet shown must not overwrite the stored placement.
        if (!host_.DiscFormVisible() && isVisible()) {
            st.ViewerFormLeft = x();
            st.ViewerFormTop = y();
            st.ViewerFormWidth = width();
            st.ViewerFormHeight = height();
        }
    } catch (...) {
    }
}

void TViewerForm::Single1Click() {
    auto& st = Settings();
    if (!st.DualMonitor) return;
    st.DualMonitor = false;
    const QRect screen = MonitorGeometry(1);
    setGeometry(0, 0, screen.width(), screen.height());
    // The panels from 2 up are hidden by hand, since views of the second monitor may still be
    // showing when dual mode ends.
    for (int n = 2; n <= kViewCount; ++n) PNdView(n)->hide();
    FormResize();
    dViewTileScreen(1, 1, 1);
}

void TViewerForm::Dual1Click() {
    auto& st = Settings();
    if (st.DualMonitor) return;
    // With one screen the user gets the notice, but dual mode is still switched on.
    if (QGuiApplication::screens().size() < 2) notice(platform::utf8ToCp1252(ScreenNotices->toPlainText().section('\n', 0, 0).toStdString()));
    // Set before FormResize, which tiles the second monitor only in dual mode. The window is
    // doubled first too, from 1920 to 3840 for example, because the view area is computed from it.
    st.DualMonitor = true;
    setGeometry(0, 0, width() * 2, height());
    FormResize();
    dViewTileScreen(1, 1, 2);
    dViewTileScreen(1, 1, 1);
    MenuePanelResize();
}

// The setting keeps the value as given, while FormResize holds the strip at 70 or more: 50 is
// stored but the strip is 70 high. The call also re-fits the views.
void TViewerForm::SetThumbnailSize(int pixels) {
    Settings().ThumbnailsSizeInPxl = pixels;
    FormResize();
    RefreshSeriesThumbnails(true, -1);
}

}  // namespace varkon::viewer
