// Showing and closing the viewer, the study event for outside clients and the timer switch.
#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QLayout>
#include <QFileSystemWatcher>
#include <QPushButton>
#include <QScrollArea>
#include "controls/widgets/foldpanel.h"

#include "controls/widgets/tabcontrol.h"
#include "controls/widgets/toolbutton.h"
#include "core/hanging/hanging_protocols.h"
#include "core/localdb/pacs_database.h"
#include "core/processlog/form/process_log_form.h"
#include "dicom/uid.h"
#include "imageio/object_texts.h"
#include "index/dates.h"
#include "platform/text1252.h"
#include "platform/uid_root.h"
#include "view/control/tdview.h"
#include "viewer/study_event.h"
#include "viewer/viewer_form.h"
#include "controls/widgets/window_fit.h"

namespace varkon::viewer {

namespace {
// The index in the shared study list that a tab's entry of ViewerTabs names, or -1.
int tabEntry(TViewerHost& host, int tab) {
    // The entry is a number kept as text. std::stoi throws on an empty or non-numeric text, which
    // ends as -1 here, the same answer as for a tab out of range; callers test for a negative
    // index.
    const auto& tabs = host.ViewerTabs();
    if (tab < 0 || size_t(tab) >= tabs.size()) return -1;
    try {
        return std::stoi(tabs[size_t(tab)]);
    } catch (...) {
        return -1;
    }
}
}  // namespace

// Copies the tab's whole study record, image lists included, while the shared list is locked. On
// false the caller's record is left as it was. Where the images are not needed, TabStudyHeader
// does the same lookup with far less to copy.
bool TViewerForm::TabStudy(int tab, core::TStudyInfo& study) const {
    auto& host = const_cast<TViewerHost&>(host_);
    const int index = tabEntry(host, tab);
    if (index < 0) return false;
    return host.ViewerStudies()->with([&](core::TarrStudyInfo& s) {
        if (size_t(index) >= s.size()) return false;
        study = s[size_t(index)];
        return true;
    });
}

// The copy has one entry for each series, but their Images are empty; code that needs the images
// must call TabStudy.
bool TViewerForm::TabStudyHeader(int tab, core::TStudyInfo& study) const {
    auto& host = const_cast<TViewerHost&>(host_);
    const int index = tabEntry(host, tab);
    if (index < 0) return false;
    return host.ViewerStudies()->with([&](core::TarrStudyInfo& s) {
        if (size_t(index) >= s.size()) return false;
        // The image lists step aside while the record is copied (under the list's lock) and
        // come back whatever happens.
        auto& source = s[size_t(index)];
        std::vector<std::vector<core::TImageInfo>> images(source.Series.size());
        // The guard is built before the first swap and after the vector it refers to, so its
        // destructor still finds the lists if the copy throws. Without it a failed copy would
        // leave the shared study with no images.
        struct Back {
            core::TStudyInfo& source;
            std::vector<std::vector<core::TImageInfo>>& images;
            ~Back() {
                for (size_t i = 0; i < images.size() && i < source.Series.size(); ++i)
                    source.Series[i].Images.swap(images[i]);
            }
        } back{source, images};
        for (size_t i = 0; i < images.size(); ++i) images[i].swap(source.Series[i].Images);
        study = source;
        return true;
    });
}

namespace {
// "Name, birth date: modalities from study date". A part the study record leaves empty is left
// out with its separator, so a study without a birth date reads "Name: CT from ..." and not
// "Name, : CT from ...".
std::string joinCaption(const std::string& name, const std::string& birth, const std::string& modalities,
                        const std::string& from, const std::string& date) {
    const auto join = [](const std::string& a, const char* sep, const std::string& b) {
        return a.empty() ? b : b.empty() ? a : a + sep + b;
    };
    // The linking word belongs to the date: without a date both go, and a study with only a name
    // and "CT" reads "Name: CT".
    const std::string when = date.empty() ? std::string() : join(from, " ", date);
    return join(join(name, ", ", birth), ": ", join(modalities, " ", when));
}
}  // namespace

// This form of the caption stays in the 8-bit text of the study record; ShownTabCaption makes the
// Unicode one for the screen.
std::string TViewerForm::TabCaption(const core::TStudyInfo& s) const {
    return joinCaption(s.PatientName, s.PatientBirthDate, s.ModalitiesInStudy, host_.StudyTableHeaderLine(32),
                       s.StudyDate);
}

QString TViewerForm::ShownTabCaption(const core::TStudyInfo& s, int tab) const {
    // The record's name is the lists' 8-bit text, "?" for every letter that lacks (Hangul, Greek,
    // ...); the objects of the tab hold the name whole.
    std::string name = tab >= 0 ? TabObjectName(tab) : std::string();
    // With a negative tab, or when no object of the tab gives a name, the record's own name is
    // converted instead.
    if (name.empty()) name = platform::cp1252ToUtf8(s.PatientName);
    const auto shown = [](const std::string& text) { return platform::cp1252ToUtf8(text); };
    return QString::fromStdString(joinCaption(name, shown(s.PatientBirthDate), shown(s.ModalitiesInStudy),
                                              shown(host_.StudyTableHeaderLine(32)), shown(s.StudyDate)));
}

// Goes through the tab's series in order and reads the first file of each until one can be read.
// That file decides, even if its name is empty; later series are not tried. An empty result sends
// ShownTabCaption back to the study record.
std::string TViewerForm::TabObjectName(int tab) const {
    const auto& table = ViewerSeriesTable();
    for (int series = 0; series <= table.HighestSeries(tab); ++series) {
        std::string file = table.First(tab, series);
        // A frame of a multi-frame object names its file with the frame's number after it.
        if (const size_t frame = file.rfind("#FRM"); frame != std::string::npos) file.resize(frame);
        std::vector<imageio::ObjectText> texts;
        // A series without files, or one whose first file cannot be read, is passed over, so one
        // bad series does not cost the tab its full name.
        if (file.empty() || !imageio::ReadSourceTexts(file, texts)) continue;
        return core::FormatPersonName(imageio::ObjectTextValue(texts, 0x0010, 0x0010));
    }
    return {};
}

// TabIconTimer is not among the timers switched here and keeps its state.
void TViewerForm::SetTimerStatus(bool value) {
    for (QTimer* t : {UpdateTimer, Refreshtimer, Cursor3DTimer, DowloadIconTimer}) {
        if (value) t->start();
        else t->stop();
    }
}

// With no tab selected the first one is taken. If that tab names no study, nothing is sent.
void TViewerForm::SendCurrentStudyEvent() {
    core::TStudyInfo s;
    if (!TabStudyHeader(SelectedTab() < 0 ? 0 : SelectedTab(), s)) return;
    host_.SendStudyInfo(MakeStudyEvent(s, host_.UserName()));
}

// Prepares the window for a new set of studies. The order matters: the timers rest while the
// tables and tabs are emptied, the window gets its final size before the view area is measured,
// and the studies are loaded before the strip is drawn and the timers start again.
void TViewerForm::FormShow() {
    showing_ = true;
    // Clears showing_ on every way out, an exception included.
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{showing_};
    shownOnce_ = true;
    auto& st = Settings();
    auto& db = host_.ViewerDatabase();
    const bool lite = host_.LiteMode();
    try {
        // 1
        for (const char* n : {"N3DLocalizerpressALTkey1", "Postprocessing1", "ShortCuts1", "Storemeasurements1",
                              "HangingProtocolls1"})
            Action(n)->setEnabled(true);
        for (const char* n : {"Calibrate1", "Report1", "SeriesPopupList1"}) Action(n)->setEnabled(!lite);
        // 2
        if (auto* log = host_.ProcessLog())
            db.LogControl = [log](const std::string& line, core::LogColour) {
                // The colour handed over by the database is dropped; its lines go into the log in
                // black.
                log->AddLine(line, core::LineColour::Black);
            };
        // 3
        LoadInProgress = false;
        host_.SendEvent(6);
        // 4
        for (int n = 1; n <= kViewCount; ++n)
            if (auto* v = dView(n)) v->OverlayFormats(OverlayTemplates);
        // 5
        Background->setUpdatesEnabled(false);
        // 6
        const std::string dbFolder = host_.DatabaseFolder();
        // The folder text "direct" stands for work without database files, so none are opened; the
        // image root is set in both cases.
        if (dbFolder != "direct") db.OpenDatabaseFiles(dbFolder);
        db.SetImageRoot(host_.ImageBoxFolder());
        // 7
        if (st.ImageSortOrder == "stInstanceTime") {
            db.SetImageSortMode(3);
            Action("Instancetime1")->setChecked(true);
        } else if (st.ImageSortOrder == "stSlicePos") {
            db.SetImageSortMode(4);
            Action("Sliceposition1")->setChecked(true);
        } else if (st.ImageSortOrder == "stNone") {
            db.SetImageSortMode(0);
        } else {
            // "stInstanceNo" ends here, and so does any text not known above, so a mistyped
            // setting sorts by instance number.
            db.SetImageSortMode(1);
            Action("Instancenumber1")->setChecked(true);
        }
        // 8
        PlacementInProgress = true;
        if (lite) PostProcBtn->setGrayed(true);
        else setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
        QRect place(st.ViewerFormLeft, st.ViewerFormTop, st.ViewerFormWidth, st.ViewerFormHeight);
        // A stored size of zero, the default before the first close, gives no usable rectangle, so
        // the window takes the first monitor's area.
        if (place.width() <= 0 || place.height() <= 0) place = MonitorGeometry(1);
        // Kept from pos(): the frame's corner, which move() restores; the whole frame on the screen.
        controls::PlaceOnScreen(*this, place);
        // Lay the window out now, so that the view area below has its final size.
        if (layout()) layout()->activate();
        if (centralWidget()->layout()) centralWidget()->layout()->activate();
        PlacementInProgress = false;
        // 9
        for (QTimer* t : {UpdateTimer, Refreshtimer, TabIconTimer, DowloadIconTimer}) t->stop();
        QueryTreePanel->hide();
        // 10
        Action("BitmapOverlay1")->setChecked(st.ShowBitmapOverlays);
        // What was selected or stored in an earlier show must not carry over to the studies opened
        // now.
        SelectionList.clear();
        StoredMeasurements.clear();
        FiledMeasurements.clear();
        toldRefusal_.clear();
        SeriesList->clear();
        // 11
        createpreviews();
        // 12
        ViewerSeriesTable().Create();
        // 13
        TabControl1->ClearTabs();
        fpSeriesThumb->setFixedHeight(std::max(st.ThumbnailsSizeInPxl, 70));
        // 14
        SeriesScrollBox->show();
        // 15
        ScoutPanel->hide();
        // 16
        ViewAreaHeight = Background->height() - (st.FixedBottomToolBar ? MenuePanel->height() : 0);
        // A fixed bar takes its room away from the views, a bar that is not fixed takes none. The
        // sizes are right only because the layouts were activated above.
        ViewAreaWidth = Background->width() - (st.FixedSideBar ? LeftPanel->width() : 0);
        if (st.FixedSideBar) LeftPanel->show();
        // 17
        AutoTile1->setChecked(st.AutoTileViews);
        // This has to follow the enabling at the top, which it partly takes back, and precede the
        // check marks below, which show the forced automatic loading. The change is made in the
        // shared settings record itself.
        if (lite) {
            st.AutoLoadSeries = true;
            for (const char* n : {"Seriessortorder1", "ShortCuts1", "Postprocessing1", "N3DLocalizerpressALTkey1",
                                  "CreateSecondaryCaptureImage1"})
                Action(n)->setEnabled(false);
        }
        AutoLoading1->setChecked(st.AutoLoadSeries);
        FixSidebar->setChecked(st.FixedSideBar);
        FixBottombar->setChecked(st.FixedBottomToolBar);
        LeftBar->setItemIndex(st.LeftToolBarIndex);
        // The mode flags are derived from the stored index here: 2 sets TileMode, 3 sets
        // LinesMode, and other values leave both off.
        TileMode = st.LeftToolBarIndex == 2;
        LinesMode = st.LeftToolBarIndex == 3;
        // 18
        BitBtn[4]->setProperty("Tag", 0);
        RestartalldView();
        // 19
        LastTabHandled = 0;
        StudyChosenByUser = false;
        LayoutApplied = false;
        PNdView(1)->setColor(Qt::blue);
        // 20
        SCSeries = {};
        SCNextInstance = 1;
        // Each show starts a series UID of its own, with instance numbers from 1 again.
        SCSeriesUID = dicom::MakeUID(platform::UidRoot(), 2, host_.UidSeed());
        // 21
        if (auto* v = dView(1)) v->SelectTool(0);
        dViewTileScreen(CurrentSplit[0].Columns, CurrentSplit[0].Rows, 1);
        if (st.DualMonitor) dViewTileScreen(CurrentSplit[1].Columns, CurrentSplit[1].Rows, 2);
        Refreshtimer->setInterval(1000);
        showTools();
        showMenuePanel();
        Background->setUpdatesEnabled(true);
        Background->update();
        // 22
        TabControl1->ClearTabs();
        const size_t tabCount = host_.ViewerTabs().size();
        for (size_t t = 0; t < tabCount; ++t) {
            // Tabs 0 to kTabs - 1 are loaded. The first one past the limit is logged and ends the
            // loop, so the message appears once however many studies are left over.
            if (t >= size_t(TViewerSeriesTable::kTabs)) {
                if (auto* log = host_.ProcessLog())
                    log->LogMessage("ViewerForm", "Study tab " + std::to_string(t + 1) +
                                                      " refused: the viewer holds at most 101 studies.");
                break;
            }
            bool r = false;
            LoadLocalStudy(int(t), r);
            core::TStudyInfo s;
            TabStudyHeader(int(t), s);
            // The caption comes after LoadLocalStudy because it looks for the patient's name in
            // the files of the series table. The tab is added even if its study was not found, so
            // that tab t goes on naming entry t of ViewerTabs.
            TabControl1->AddTab(ShownTabCaption(s, int(t)));
            if (t == 0) TabControl1->setTabIndex(0);
        }
        listedAtShow_ = true;
        // 23
        LastTabHandled = int(std::min<size_t>(tabCount, TViewerSeriesTable::kTabs)) - 1;
        // 24
        Refreshtimer->start();
        // Drawn for the selected tab and without keeping the view, so the active view is set to
        // the first series unless automatic tiling is on.
        RefreshSeriesThumbnails(false, -1);
        UpdateTimer->setInterval(100);
        UpdateTimer->start();
        TabIconTimer->start();
        DowloadIconTimer->start();
        watchSelectedStudy();
        // 25
        host_.HideProcessPanel();
        SendCurrentStudyEvent();
        // A window manager may still change the size once the window maps; lay out again then.
        QTimer::singleShot(0, this, [this] { FormResize(); });
    } catch (const std::exception& e) {
        // The exception may have come while painting was switched off or a placement was under
        // way; both are undone here, or the view area would stay unpainted.
        Background->setUpdatesEnabled(true);
        PlacementInProgress = false;
        LogDebugLines("OnShow", e);
    }
}

// The work is split into guarded parts so that a failure in one does not keep the window placement
// and layouts from being stored or the closing event from being sent.
void TViewerForm::FormClose() {
    // 2-4 under one guard.
    try {
        if (CloseHistogram) CloseHistogram();
        // The timers stop before the series table is freed below.
        UpdateTimer->stop();
        Refreshtimer->stop();
        ClearSfiles();
        SeriesScrollBox->hide();
        host_.ClearLocalIndexLines();
    } catch (const std::exception& e) {
        LogDebugLines("OnClose", e);
    }
    pendingEntry_ = -1;
    // Qt warns when removePaths gets an empty list, hence the test.
    if (!watcher_->files().isEmpty()) watcher_->removePaths(watcher_->files());
    try {
        RestartalldView();
        viewsAsNew_ = true;  // the window goes: nobody uses them before the next show
    } catch (...) {
    }
    auto& st = Settings();
    // x() and y() give the corner of the window frame, width() and height() the size inside it.
    st.ViewerFormLeft = x();
    st.ViewerFormTop = y();
    st.ViewerFormWidth = width();
    st.ViewerFormHeight = height();
    // Both monitors' layouts are stored, whether or not DualMonitor is on.
    st.Monitor1SplitX = CurrentSplit[0].Columns;
    st.Monitor1SplitY = CurrentSplit[0].Rows;
    st.Monitor2SplitX = CurrentSplit[1].Columns;
    st.Monitor2SplitY = CurrentSplit[1].Rows;
    try {
        host_.ClearSelection();
        host_.XPTreeUpdateLocalFlag();
        host_.XPTreeUpdateCheckState();
    } catch (...) {
    }
    // Sent last, after the selection and the tree have been brought up to date, and also when that
    // failed.
    host_.SendEvent(4);
}

// Frees the series lists of all tabs and puts the active view and LastTabHandled back to 0, since
// the numbers they held referred to those lists.
void TViewerForm::ClearSfiles() {
    ViewerSeriesTable().Free();
    if (auto* v = getActViewer()) v->setZelkactSrNb(0);
    LastTabHandled = 0;
}

// Stand-ins of the public surface that later parts fill.

}  // namespace varkon::viewer
