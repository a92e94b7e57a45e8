// The viewer's main menu and popups: every item is a QAction named and captioned as the form
// declares it, so that shortcuts, translations and the later parts find it by name. Handlers
// of this part are bound here; other parts bind theirs to the same actions.
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>

#include "controls/widgets/foldpanel.h"
#include "controls/widgets/toolbutton.h"
#include "core/localdb/pacs_database.h"
#include "view/control/tdview.h"
#include "viewer/export/export_part.h"
#include "viewer/viewer_form.h"
#include <QPushButton>

namespace varkon::viewer {
namespace {

// One row of a menu table, read in order by add in createMenus, which builds nested menus from the
// flat list. A row with flag 4 opens a submenu that takes the rows after it, until a row with flag
// 8 has been added as its last entry. A null name adds nothing and only closes a submenu. Names
// are the keys by which Action finds the finished items, so a changed name loses its handler
// without any message.
struct Item {
    const char* name;  // empty: separator
    const char* caption;
    int flags;         // 1 checkable, 2 checked, 4 submenu begins (caption is the submenu), 8 submenu ends
};
// kChecked includes the checkable bit, so a ticked item needs no second flag. The flags combine
// with kEnd: kCheck | kEnd is 9, an unticked last entry, and kChecked | kEnd is 11, a ticked last
// entry.
constexpr int kCheck = 1, kChecked = 3, kSub = 4, kEnd = 8;

// The main menu, top items first.
const Item kWerkzeuge[] = {
    {"CineModus1", "Cine-Modus", kSub},
    {"Startautoplay1", "Start autoplay", 0},
    {"Stopautoplay1", "Stop autoplay", 0},
    {"Direction1", "Direction", kSub},
    {"forwards1", "Forward", kChecked},
    {"Backwards1", "Backward", kCheck | kEnd},
    {"Framerate1", "Frame rate", kSub},
    {"N6fps", "6   fps", kCheck},
    {"N12fps", "12 fps", kCheck},
    {"N24fps", "24 fps", kCheck},
    {"N32fps", "32 fps", kCheck},
    {"Default1", "Default", kChecked | kEnd},
    {nullptr, nullptr, kEnd},
    {"Fenstern1", "Fenstern", kCheck},
    {"WindowPresets1", "Window Presets", 0},
    {"Lupe1", "Lupe", kCheck},
    {"ZoomPan1", "Zoom/Pan", kCheck},
    {"Farbschemata1", "Farbschemata", 0},
    {"SpiegelnDrehen1", "Spiegeln/Drehen", 0},
    {"ToolPopup1", "Tool Popupmenu", 0},
    {"", "", 0},
    {"Distanzmessung1", "Distance", kCheck},
    {"Angle1", "Angle", kCheck},
    {"ROIDichtemessung1", "Rectangular ROI", kCheck},
    {"Shutter", "Shutter", kCheck},
    {"Annotation2", "Annotation", kCheck},
    {"CobbsAngle2", "Cobb's Angle", kCheck},
    {"Erase1", "Erase", kCheck},
    {"Modify2", "Modify", kCheck},
    {"RoundROI2", "Round ROI", kCheck},
    {"", "", 0},
    {"Overlay1", "Text Overlay", kChecked},
    {"BitmapOverlay1", "Bitmap Overlay", kCheck},
    {"VOILUT1", "VOI LUT", kCheck},
    {"Rcksetzen1", "Rücksetzen", 0},
    {"ClearView1", "Clear current View", 0},
    {"Aufteilung1", "Aufteilung", 0},
    {"Scoutpilot1", "Scoutpilot", 0},
    {"N3DLocalizerpressALTkey1", "3D Localizer (press ALT key)", 0},
    {"", "", 0},
    {"Calibrate1", "Calibrate", 0},
    {"Storemeasurements1", "Store measurements in database", 0},
    {"Clearlastmeassurement1", "Clear last measurement", 0},
    {"Clearallmeassurements1", "Clear all measurements", 0},
};
// Both submenus here close on their own last entry, Takeoverasdefault1 and gro1, so no bare end
// row is needed. The three sort items start unticked; createMenus puts them in one group.
const Item kAnsicht[] = {
    {"Autokontrast1", "Autokontrast", kCheck},
    {"Seriessortorder1", "Image sort order", kSub},
    {"Instancenumber1", "Instance number", kCheck},
    {"Instancetime1", "Instance time", kCheck},
    {"Sliceposition1", "Slice position", kCheck},
    {"Takeoverasdefault1", "Take over as default", kEnd},
    {"AutoLoading1", "Auto Loading", kCheck},
    {"AutoTile1", "Automatic tiling", kCheck},
    {"FixSidebar", "Fixed Sidebar", kCheck},
    {"FixBottombar", "Fixed Bottombar", kCheck},
    {"Serienvorschauleiste1", "Serienvorschauleiste", kSub},
    {"ShowPrvPanel", "Show", 0},
    {"HidePrvPanel", "Hide", 0},
    {"", "", 0},
    {"AlleSerienAnzeigen1", "klein", 0},
    {"KeineSerien4Bilder1", "mittel", 0},
    {"gro1", "groß", kEnd},
    {"HangingProtocolls1", "Hanging Protocols", 0},
};
// NextImage1 and PreviousImage1 get their handlers in bindHandsMenu, as do the first and last
// image; createMenus binds the sequence, study and popup list items.
const Item kNavigation[] = {
    {"NextImage1", "Next Image", 0},
    {"PreviousImage1", "Previous Image", 0},
    {"FirstImageinseries1", "First Image in Sequence", 0},
    {"LastImageinseries1", "Last Image in Sequence", 0},
    {"", "", 0},
    {"NextSeries1", "Next Sequence", 0},
    {"PreviousSequence1", "Previous Sequence", 0},
    {"FirstSequence1", "First Sequence in Study", 0},
    {"LastSequence1", "Last Sequence in Study", 0},
    {"", "", 0},
    {"NextStudy1", "Next Study", 0},
    {"PreviousStudy1", "Previous Study", 0},
    {"SeriesPopupList1", "Series Popup List", 0},
};
// The digit at the end of the SelectSeries and SelectStudy names matters: createMenus builds the
// names from 1 to 4 and passes the same number to SelectImages, so SelectSeries3 is "every third
// image".
const Item kBildauswahl[] = {
    {"Selectactiveimage1", "Select active image", 0},
    {"Series1", "Series", kSub},
    {"SelectSeries1", "Select whole series", 0},
    {"SelectSeries2", "Select every second image", 0},
    {"SelectSeries3", "Select every third image", 0},
    {"SelectSeries4", "Select every fourth image", kEnd},
    {"Study1", "Study", kSub},
    {"SelectStudy1", "Select whole series", 0},
    {"SelectStudy2", "Select every second image", 0},
    {"SelectStudy3", "Select every third image", 0},
    {"SelectStudy4", "Select every fourth image", kEnd},
    {"GanzeStudieabwhlen1", "Aktuelle Auswahl löschen", 0},
};
const Item kExport[] = {
    {"CreateSecondaryCaptureImage1", "Create Secondary Capture Image", 0},
    {"Report1", "Create Short Report", 0},
    {"DICOMHeaderDump1", "DICOM Header Dump", 0},
    {"ExportasAVI1", "Export as AVI", 0},
    {"Postprocessing1", "Postprocessing", 0},
};
const Item kMonitor[] = {
    {"Single1", "Single", 0},
    {"Dual1", "Dual", 0},
};
// The last two items do different things: StudyBrowserFront1 clicks CloseBtn, while CloseViewer1
// calls close() on the form.
const Item kViewer[] = {
    {"ShortCuts1", "ShortCuts", 0},
    {"Manual1", "Manual", 0},
    {"About1", "About", 0},
    {"", "", 0},
    {"StudyBrowserFront1", "Bring Study Browser to Front", 0},
    {"CloseViewer1", "Close Viewer", 0},
};

// Popups.
const Item kSplitViewMenue[] = {
    {"SVMenuItem1", "1X1", 0}, {"SVMenuItem2", "2X1", 0}, {"N1x21", "1X2", 0},  {"SVMenuItem3", "2X2", 0},
    {"N3x11", "3X1", 0},       {"N131", "1X3", 0},        {"SVMenuItem4", "3X2", 0}, {"MenuItem5", "2X3", 0},
    {"N3x33", "3x3", 0},       {"N4X1", "4X1", 0},        {"N4x41", "4x4", 0},
};
// These names must differ from those of the main menu, because Action returns the first match over
// both. Hence Annotation1 here beside Annotation2 there, and RoundROI1 beside RoundROI2.
const Item kToolPopup[] = {
    {"Distanz1", "Distance", 0}, {"Dichte1", "Angle", 0},      {"ROI1", "Rectangle ROI", 0},
    {"Shutter1", "Shutter", 0},  {"Annotation1", "Annotation", 0}, {"CobbsAngle1", "Cobb's Angle", 0},
    {"Erasemeasurement1", "Erase", 0}, {"Modify1", "Modify ", 0}, {"RoundROI1", "Round ROI", 0},
};
const Item kZoomPopup[] = {
    {"Optimal1", "Optimal einpassen", 0}, {"N1X1", "1X (original)", 0}, {"N15X1", "1.5X", 0},
    {"N2X1", "2X", 0}, {"N25X1", "2.5X", 0}, {"N31", "3X", 0},
};
const Item kLUTPopup[] = {
    {"SchwarzWei1", "SW", 0}, {"Negativ1", "SW Negativ", 0}, {"Hot1", "Hot", 0}, {"HotNegativ1", "Hot Negativ", 0},
};
// Go by the captions, not by the numbers in the names: N45Drehung1 is shown as 90°, N90Drehung1 as
// 180° and N135Drehung1 as 270°.
const Item kRotatePopup[] = {
    {"Original1", "Zurücksetzen", 0},           {"Horizontalspiegeln1", "Horizontal spiegeln", 0},
    {"Vertikalspiegel1", "Vertikal spiegel", 0}, {"N45Drehung1", "90° Drehung im UZS", 0},
    {"N90Drehung1", "180° Drehung im UZS", 0},   {"N135Drehung1", "270° Drehung im UZS", 0},
    {"Winkelangeben1", "Winkel angeben", 0},
};
// Repeats the cine entries of the main menu as separate actions with their own names and ticks, so
// a tick set on one set does not by itself appear on the other.
const Item kCinePopup[] = {
    {"Startautoplay2", "Start autoplay", 0}, {"Stopautoplay2", "Stop autoplay", 0},
    {"Direction2", "Direction", kSub},       {"forwards2", "Forward", kChecked},
    {"backwards2", "Backward", kCheck | kEnd}, {"Framerate2", "Framerate", kSub},
    {"N6fp1", "6   fps", kCheck},            {"N12fps1", "12 fps", kCheck},
    {"N24fps1", "24 fps", kCheck},           {"N32fps1", "32 fps", kCheck},
    {"Default2", "Default", kChecked | kEnd},
};

}  // namespace

// Works in a fixed order: first the menus are built, which fills actions_ and popups_, then
// members and buttons are given menus and actions looked up by name, and last the handlers are
// connected. A lookup made before its table has been added would return null.
void TViewerForm::createMenus() {
    // Walks a table with a stack of open menus, the innermost at the back. New entries go to the
    // back menu, a submenu row pushes, an end flag pops.
    auto add = [this](QMenu* menu, const Item* items, size_t n) {
        // The menu passed in is the bottom of the stack. Both pops test for a size above 1, so a
        // surplus end row cannot remove it.
        std::vector<QMenu*> stack{menu};
        for (size_t i = 0; i < n; ++i) {
            const Item& it = items[i];
            // Needed where two submenus end at the same place, since one row can close only one
            // level. In kWerkzeuge the end flag of Default1 closes Framerate1, and the null row
            // after it closes CineModus1, so that Fenstern1 lands in the top menu again.
            if (!it.name) {  // bare end of a submenu
                if (stack.size() > 1) stack.pop_back();
                continue;
            }
            // A separator is not entered in actions_, so it cannot be looked up. The null test
            // must come before this one, which reads the first character of the name.
            if (!*it.name) {
                stack.back()->addSeparator();
            } else if (it.flags & kSub) {
                QMenu* sub = stack.back()->addMenu(QString::fromUtf8(it.caption));
                // The submenu and the action that opens it get different names: for Direction1 the
                // menu is Direction1Menu and the action Direction1. Only the action is recorded,
                // so Action finds it, while Popup does not know the submenu.
                sub->setObjectName(QString::fromUtf8(it.name) + "Menu");
                sub->menuAction()->setObjectName(QString::fromUtf8(it.name));
                actions_.push_back(sub->menuAction());
                stack.push_back(sub);
                // Skips the end test below, so an end flag on a row that opens a submenu would
                // have no effect.
                continue;
            } else {
                QAction* a = stack.back()->addAction(QString::fromUtf8(it.caption));
                a->setObjectName(QString::fromUtf8(it.name));
                a->setCheckable(it.flags & kCheck);
                // Compared with the whole mask, because a plain test for non-zero would also tick
                // items that are merely checkable: for kCheck, 1 & 3 is 1 and not 3, so the item
                // stays unticked.
                a->setChecked((it.flags & kChecked) == kChecked);
                actions_.push_back(a);
            }
            // Popped after the item was added, so the row carrying the end flag is still the last
            // entry of the submenu it closes.
            if ((it.flags & kEnd) && stack.size() > 1) stack.pop_back();
        }
    };
    // Builds one menu of the menu bar. Its menu goes into popups_ and can be fetched with Popup,
    // but its bar entry, named for example Viewer1Item, is not in actions_ and Action does not
    // find it.
    auto top = [&](const char* name, const char* caption, const Item* items, size_t n) {
        QMenu* m = menuBar()->addMenu(QString::fromUtf8(caption));
        m->setObjectName(name);
        m->menuAction()->setObjectName(QString::fromUtf8(name) + "Item");
        add(m, items, n);
        popups_.push_back(m);
        return m;
    };
    menuBar()->setObjectName("MainMenu1");
    // The order of these calls is the order of the menus in the bar.
    top("Viewer1", "Viewer", kViewer, std::size(kViewer));
    top("Werkzeuge1", "Werkzeuge", kWerkzeuge, std::size(kWerkzeuge));
    top("Ansicht1", "Ansicht", kAnsicht, std::size(kAnsicht));
    top("Navigation1", "Navigation", kNavigation, std::size(kNavigation));
    top("Bildauswahl1", "Bildauswahl", kBildauswahl, std::size(kBildauswahl));
    top("Export1", "Export", kExport, std::size(kExport));
    top("Monitor1", "Monitor", kMonitor, std::size(kMonitor));

    // Builds a menu that hangs on the form and not on the menu bar, so MainMenuPopup does not find
    // it. With a null table and size 0 the loop does not run and the menu starts empty.
    auto popup = [&](const char* name, const Item* items, size_t n) {
        auto* m = new QMenu(this);
        m->setObjectName(name);
        add(m, items, n);
        popups_.push_back(m);
        return m;
    };
    SplitViewMenue = popup("SplitViewMenue", kSplitViewMenue, std::size(kSplitViewMenue));
    popup("ToolPopup", kToolPopup, std::size(kToolPopup));
    popup("ZoomPopup", kZoomPopup, std::size(kZoomPopup));
    LUTPopup = popup("LUTPopup", kLUTPopup, std::size(kLUTPopup));
    popup("RotatePopup", kRotatePopup, std::size(kRotatePopup));
    popup("CinePopup", kCinePopup, std::size(kCinePopup));
    popup("Windows", nullptr, 0);  // the window presets, built at every show
    popup("PostProcPopup", nullptr, 0);
    // Left empty here and filled by SeriesListPopup, either from the menu item SeriesPopupList1 or
    // from the aboutToShow handler below.
    SeriesList = popup("SeriesList", nullptr, 0);
    // The buttons take their menus by name, so this must follow the popup calls above.
    ToolButton->setPopupMenu(Popup("ToolPopup"));
    PostProcBtn->setPopupMenu(Popup("PostProcPopup"));

    FixSidebar = Action("FixSidebar");
    FixBottombar = Action("FixBottombar");
    HangingProtocolls1 = Action("HangingProtocolls1");
    AutoTile1 = Action("AutoTile1");
    AutoLoading1 = Action("AutoLoading1");
    // An action group is exclusive by default: ticking one of the three sort orders unticks the
    // other two.
    auto* sortGroup = new QActionGroup(this);
    for (const char* n : {"Instancenumber1", "Instancetime1", "Sliceposition1"}) sortGroup->addAction(Action(n));

    // ---- handlers of this part
    auto on = [this](const char* name, auto fn) {
        // An unknown name is skipped without a message. The signal is triggered and not toggled,
        // so a tick set by code with setChecked does not run the handler. Standard exceptions are
        // caught and logged here, because Qt does not support exceptions that leave a slot.
        if (QAction* a = Action(name)) connect(a, &QAction::triggered, this, [this, fn] {
            try {
                fn();
            } catch (const std::exception& e) {
                LogDebugLines("OnMenu", e);
            }
        });
    };
    // Layout menu: every item tiles the monitor under the mouse, then refills in Tile mode.
    static const struct { const char* name; int tag, c, r; } kSplits[] = {
        {"SVMenuItem1", 1, 1, 1}, {"SVMenuItem2", 2, 2, 1}, {"N1x21", 7, 1, 2}, {"SVMenuItem3", 3, 2, 2},
        {"N3x11", 8, 3, 1},       {"N131", 9, 1, 3},        {"SVMenuItem4", 4, 3, 2}, {"MenuItem5", 5, 2, 3},
        {"N3x33", 6, 3, 3},       {"N4X1", 11, 4, 1},       {"N4x41", 10, 4, 4},
    };
    // c and r follow the two figures of the caption: "3X2" is SVMenuItem4 and calls
    // dViewTileScreen(3, 2, ...). The tag is a number of its own and follows neither the menu
    // order nor the figures.
    for (const auto& s : kSplits) {
        // Unlike on, this uses the action without a null test, so every name in kSplits must also
        // stand in kSplitViewMenue.
        Action(s.name)->setProperty("Tag", s.tag);
        on(s.name, [this, c = s.c, r = s.r] {
            dViewTileScreen(c, r, getCurrentMonitor());
            if (TileMode) StackImages();
        });
    }
    // Goes through the button's click, so menu item and button run the same code.
    on("Aufteilung1", [this] { BitBtn[4]->click(); });
    on("Single1", [this] { Single1Click(); });
    on("Dual1", [this] { Dual1Click(); });
    // When triggered arrives, Qt has already switched the tick, so isChecked gives the new state.
    // The setting is stored before FormResize lays the form out again.
    on("FixBottombar", [this] {
        Settings().FixedBottomToolBar = FixBottombar->isChecked();
        FormResize();
    });
    on("FixSidebar", [this] {
        Settings().FixedSideBar = FixSidebar->isChecked();
        FormResize();
    });
    // Only the setting is stored here; unlike the two bar items, this one starts no new layout.
    on("AutoTile1", [this] { Settings().AutoTileViews = AutoTile1->isChecked(); });
    on("AutoLoading1", [this] { Settings().AutoLoadSeries = AutoLoading1->isChecked(); });
    on("AlleSerienAnzeigen1", [this] { SetThumbnailSize(70); });
    on("KeineSerien4Bilder1", [this] { SetThumbnailSize(90); });
    on("gro1", [this] { SetThumbnailSize(110); });
    on("HidePrvPanel", [this] { fpSeriesThumb->Collapse(); });
    on("ShowPrvPanel", [this] { fpSeriesThumb->Expand(); });
    // The mode is stored before the load, so that the study of the active view is read again under
    // the new order. With no active view only the mode is stored. The result in r is not used.
    auto sortMode = [this](uint8_t mode) {
        host_.ViewerDatabase().SetImageSortMode(mode);
        if (auto* v = getActViewer()) {
            bool r = false;
            LoadLocalStudy(v->ZelkactStdNb(), r);
        }
    };
    // The numbers go to SetImageSortMode as they are and are not consecutive: 1, 3 and 4. They
    // must agree with what the database expects, not with the position in the menu.
    on("Instancenumber1", [sortMode] { sortMode(1); });
    on("Instancetime1", [sortMode] { sortMode(3); });
    on("Sliceposition1", [sortMode] { sortMode(4); });
    on("NextSeries1", [this] { NextSeries1Click(); });
    on("PreviousSequence1", [this] { PreviousSequence1Click(); });
    on("FirstSequence1", [this] { FirstSequence1Click(); });
    on("LastSequence1", [this] { LastSequence1Click(); });
    on("NextStudy1", [this] { NextStudy1Click(); });
    on("PreviousStudy1", [this] { PreviousStudy1Click(); });
    // seriesPopupPos_ is set before SeriesListPopup runs, and the menu opens at the position it
    // holds afterwards. A list that was filled here is not built again by the aboutToShow handler,
    // which acts only on an empty one.
    on("SeriesPopupList1", [this] {
        seriesPopupPos_ = CursorPos();
        SeriesListPopup();
        SeriesList->popup(seriesPopupPos_);
    });
    // Binds eight items in four rounds. The temporary name string needs to live only during the
    // call, because on does not keep the name; k is captured by value, so each handler has its own
    // step.
    for (int k = 1; k <= 4; ++k) {
        on(("SelectSeries" + std::to_string(k)).c_str(), [this, k] { SelectImages(false, k); });
        on(("SelectStudy" + std::to_string(k)).c_str(), [this, k] { SelectImages(true, k); });
    }
    // Resets the boxes of all views, not only the tiled ones, since the whole list is emptied. The
    // colour equals Qt::lightGray, which the handlers of single images use.
    on("GanzeStudieabwhlen1", [this] {
        SelectionList.clear();
        for (int n = 1; n <= kViewCount; ++n)
            if (auto* v = dView(n)) v->SelectBox->setBrushColor(QColor(0xC0, 0xC0, 0xC0));
    });
    on("StudyBrowserFront1", [this] { CloseBtn->click(); });
    on("CloseViewer1", [this] { close(); });
    // Covers the ways of opening the list that do not go through SeriesPopupList1.
    connect(SeriesList, &QMenu::aboutToShow, this, [this] {
        if (SeriesList->isEmpty()) SeriesListPopup();
    });
    // Created last, when the menus and actions it may look up on the form already exist.
    ExportPart = new TViewerExportPart(*this);
}

// Searches all levels below the menu bar, so submenus are found as well, under names such as
// Direction1Menu. Case is ignored, and an unknown name gives null.
QMenu* TViewerForm::MainMenuPopup(const char* name) const {
    for (QMenu* m : menuBar()->findChildren<QMenu*>())
        if (m->objectName().compare(QString::fromUtf8(name), Qt::CaseInsensitive) == 0) return m;
    return nullptr;
}

// Finds items and the openers of submenus, ignoring case; the first match in building order wins.
// Returns null for an unknown name, which callers must test.
QAction* TViewerForm::Action(const std::string& name) const {
    const QString n = QString::fromStdString(name);
    for (QAction* a : actions_)
        if (a->objectName().compare(n, Qt::CaseInsensitive) == 0) return a;
    return nullptr;
}

// Finds the top menus of the bar and the free popups, but no submenus. A menu and an action are
// separate lookups: ToolPopup is a menu here, ToolPopup1 an item for Action.
QMenu* TViewerForm::Popup(const std::string& name) const {
    const QString n = QString::fromStdString(name);
    for (QMenu* m : popups_)
        if (m->objectName().compare(n, Qt::CaseInsensitive) == 0) return m;
    return nullptr;
}

}  // namespace varkon::viewer
