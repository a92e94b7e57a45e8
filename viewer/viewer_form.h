#pragma once
// The image viewer window: one tab per opened study, a strip of series thumbnails above up to 36
// image views laid out in grids on one or two monitors, the bottom tool bar and the side bar of
// the presentation mode. It is created once and kept for the whole run; the program around it
// (TViewerHost) fills its study list and shows it.
//
// The form's own code is split by topic: viewer_form.cpp (creation, controls, timers),
// viewer_menus.cpp (the main menu and the popups as named actions), viewer_show.cpp (showing,
// closing, the study event, the timer switch), viewer_loading.cpp (study loading and arriving
// images), viewer_strip.cpp (thumbnails, tabs, navigation, selection) and viewer_layout.cpp
// (tiling, the active view, full view, monitors, bars, presentation mode, restarts). Later parts
// add their own files and bind their handlers to the actions created here.
#include <QColor>
#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/records/study_records.h"
#include "view/labels/corner_texts.h"
#include "viewer/series_table.h"
#include "viewer/viewer_host.h"
#include "viewer/viewer_settings.h"

class QAction;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QDialog;
class QTreeView;

namespace varkon::controls {
class TCEOTabControl;
class TCompCtrl;
class TExtTrackBar;
class TFoldPanel;
class TImageList;
class TOlvetToolButton;
}  // namespace varkon::controls
namespace varkon::core {
class TdcmNetThrdClass;
class THangingProtocolClass;
}  // namespace varkon::core
namespace varkon::view {
class TdView;
class TImage;
}  // namespace varkon::view

namespace varkon::viewer {

class TSeriesSlot;
class TModeBar;
class TWinSettingsDialog;
class TSelectRotationDialog;
class THangingProtocolForm;
class TKeyboardForm;
class TOtherStudies;
class TViewerExportPart;
class TViewPanel;

// A panel that holds one image view. Its colour is the view's state: blue active, yellow added to
// synchronisation, button face tiled, black reset or hidden. The colour is kept here and painted
// from here, so reading it back is exact.
class TViewPanel : public QWidget {
    Q_OBJECT
public:
    explicit TViewPanel(QWidget* parent = nullptr);
    QColor Color() const { return FColor; }
    void setColor(const QColor& c);
    int BorderWidth() const { return FBorder; }
    void setBorderWidth(int w);
    view::TdView* View = nullptr;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QColor FColor = Qt::black;
    int FBorder = 0;
};

// The presentation-mode bar: five stacked choices "Sync", "Bind", "Tile", "Lines", "Off".
class TModeBar : public QWidget {
    Q_OBJECT
public:
    explicit TModeBar(QWidget* parent = nullptr);
    int ItemIndex() const { return FIndex; }
    // Sets the choice without running OnClick (as the form's own code does).
    void setItemIndex(int i);
    // Run when the user picks a choice (after ItemIndex changed).
    std::function<void()> OnClick;
    QPushButton* Item(int i) const { return FItems[size_t(i)]; }

private:
    std::array<QPushButton*, 5> FItems{};
    int FIndex = 3;
};

class TViewerForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kViewCount = 36;
    static constexpr int kViewsPerMonitor = kViewCount / 2;
    static constexpr int kSlotCount = 101;

    explicit TViewerForm(TViewerHost& host, QWidget* parent = nullptr);
    ~TViewerForm() override;

    TViewerHost& Host() { return host_; }
    TViewerSettings& Settings() { return host_.Settings(); }
    const TViewerSettings& Settings() const { return host_.Settings(); }

    // ---- the surface the program around the viewer drives
    // The show sequence: reloads the study tabs from ViewerTabs and starts the timers. Showing the
    // window runs it; the browser also calls it directly when studies were added to a showing
    // viewer.
    void FormShow();
    // Set by the first show; the browser's shutdown closes a never-shown viewer.
    bool ShownOnce() const { return shownOnce_; }
    // When set, resizing does nothing (shutdown).
    bool Closing = false;
    void showMenuePanel();
    void HideMenuePanel();
    // One image step forward (up: the next image, or the next page in Tile mode) or back, of the
    // active view or, with ScrollViewUnderMouse, of the view under the mouse.
    void mousewheelup();
    void mousewheeldown();
    void StepImage(bool forward);
    // A wheel turn over `under`: steps when it lies in one of the 36 views (a turn towards the
    // user, delta <= 0, steps forward); false when the wheel is not the viewer's.
    bool WheelAt(QWidget* under, int delta);
    // The active view: the last view whose panel is blue; dView1 when none is.
    view::TdView* getActViewer() const;
    int GetNextSeriesNumber(int studyTab);
    void QueryForOtherStudies(const std::string& nodeName);
    void RestartdViewTF();
    // Renders one image and saves it; the extension of targetFile picks the format.
    bool SaveImageAs(const std::string& dicomFile, const std::string& targetFile, bool keepViewState);
    void BitBtn9Click();
    void SetTimerStatus(bool value);
    void SendCurrentStudyEvent();

    // ---- controls (objectName = member name)
    QWidget* Background = nullptr;
    controls::TFoldPanel* fpSeriesThumb = nullptr;
    QScrollArea* SeriesScrollBox = nullptr;
    QWidget* SeriesStrip = nullptr;  // the row of slots inside SeriesScrollBox
    controls::TCEOTabControl* TabControl1 = nullptr;
    std::array<TViewPanel*, kViewCount> PnViews{};
    view::TdView* dViewTF = nullptr;
    QWidget* ScoutPanel = nullptr;
    QLabel* Scoutpilot = nullptr;
    view::TdView* ScoutAX = nullptr;
    QWidget* MenuePanel = nullptr;
    QWidget* Buttonpanel = nullptr;
    std::array<QPushButton*, 16> BitBtn{};  // BitBtn1 .. BitBtn16 at 0 .. 15
    controls::TOlvetToolButton* PostProcBtn = nullptr;
    controls::TOlvetToolButton* ToolButton = nullptr;
    QPushButton* CloseBtn = nullptr;
    std::array<QWidget*, 10> SBitBtn{};  // red frames SBitBtn1 .. sBitBtn10
    QWidget* FastStackPanel = nullptr;
    controls::TExtTrackBar* FastStackBar = nullptr;
    QWidget* LeftPanel = nullptr;
    TModeBar* LeftBar = nullptr;
    QWidget* QueryTreePanel = nullptr;
    QTreeView* ViewerQueryTree = nullptr;
    QPushButton* CloseQueryBtn = nullptr;
    view::TImage* NotLoadedImg = nullptr;
    view::TImage* SRPreviewImage = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* Gauge1 = nullptr;
    QPlainTextEdit* Messages = nullptr;
    // The words the views' corner texts put before their values, one a line: patient ID,
    // accession number, referring and performing physician, study date and time, slice
    // position, zoom factor, patient position.
    QPlainTextEdit* CornerWords = nullptr;
    // Why a file or a frame cannot be shown: the reader's causes from the bit depth on, in the
    // order of imageio::ReadCause; "%1" and "%2" stand for the values each names.
    QPlainTextEdit* ReadReasons = nullptr;
    // Why measurements were not stored: no study, no study folder in the database, its folder
    // %1 missing, the file %1 not written.
    QPlainTextEdit* MeasurementNotices = nullptr;
    // Said when two monitors are asked for and the machine has one.
    QPlainTextEdit* ScreenNotices = nullptr;
    // Gives every view the words of the messages above for the image reader's causes and the
    // corner words (after the language file has replaced them).
    void TakeReaderCauseTexts();
    // The fixed items of the window presets menu, one a line: auto contrast, the presets'
    // settings, the ROI window.
    QPlainTextEdit* WindowMenuTexts = nullptr;
    // The export's notices and question, one a line: a series that is no volume, slices of
    // unequal distance, nothing to report on.
    QPlainTextEdit* ExportNotices = nullptr;
    controls::TCompCtrl* ControlWatch = nullptr;
    // The series strip's slots, slot n at index n - 1. A slot is made when a series first needs
    // it (until then it shows as a free slot would); asking for one makes it, free. Null beyond
    // kSlotCount.
    TSeriesSlot* SeriesSlot(int index);
    int SeriesSlotCount() const { return int(serPrv_.size()); }
    controls::TImageList* ilThumbnails = nullptr;
    controls::TImageList* ilTools = nullptr;

    // ---- timers
    QTimer* Refreshtimer = nullptr;
    QTimer* UpdateTimer = nullptr;
    QTimer* TabIconTimer = nullptr;
    QTimer* DowloadIconTimer = nullptr;
    QTimer* Cursor3DTimer = nullptr;
    QTimer* AutoPlayTimer = nullptr;

    // ---- menus: every item is a named action (objectName = the item's name); Action(name)
    // finds one without regard to case.
    QMenu* MainMenuPopup(const char* name) const;
    QAction* Action(const std::string& name) const;
    QMenu* Popup(const std::string& name) const;
    QAction* FixSidebar = nullptr;
    QAction* FixBottombar = nullptr;
    QAction* HangingProtocolls1 = nullptr;
    QAction* AutoTile1 = nullptr;
    QAction* AutoLoading1 = nullptr;
    QMenu* SeriesList = nullptr;
    QMenu* SplitViewMenue = nullptr;
    QMenu* LUTPopup = nullptr;

    // ---- views and panels by number (1..36) and by name without regard to case
    view::TdView* dView(int n) const;
    TViewPanel* PNdView(int n) const;
    QObject* FindComponentByName(const QString& name) const;
    static int ViewNumber(const QObject* view);

    // ---- study and series state
    TViewerSeriesTable& ViewerSeriesTable() { return seriesTable_; }
    const TViewerSeriesTable& ViewerSeriesTable() const { return seriesTable_; }
    int MaxSeriesIndex = 0;
    int LastTabHandled = 0;
    std::vector<std::string> SeriesHints;  // UTF-8: each series' description as its objects spell it
    std::vector<std::string> SelectionList;
    // The one measurement list of all views (each view's MsmtList is shared with it).
    std::vector<QString> StoredMeasurements;
    // The lines read from or written to a study's measurements file since the show: a line of
    // StoredMeasurements that is none of them was drawn and not stored yet.
    std::vector<QString> FiledMeasurements;
    // The study's measurements file read into StoredMeasurements: its lines less those the
    // person erased or moved since they were filed, then the lines drawn and not stored (a
    // reload after a secondary capture or a refresh keeps the list as the person left it).
    void TakeMeasurementsFile(const std::vector<std::string>& lines);
    std::vector<view::labels::TdcmOverlay> OverlayTemplates;
    bool LoadInProgress = false;
    bool LayoutApplied = false;
    bool StudyChosenByUser = false;
    bool ThumbnailsCreated = false;
    bool PlacementInProgress = false;
    bool StackingInProgress = false;
    bool TileMode = false;
    bool LinesMode = false;
    bool OtherStudiesRequest = false;
    // Secondary-capture series state, reset at every show and tab change.
    core::TSeriesInfo SCSeries;
    int SCNextInstance = 1;
    std::string SCSeriesUID;
    std::unique_ptr<core::THangingProtocolClass> HangingProtocol;

    // ---- layout state
    struct TSplit {
        int Columns = 1, Rows = 1;
        bool operator==(const TSplit&) const = default;
    };
    std::array<TSplit, 2> CurrentSplit{};   // monitor 1 at 0, monitor 2 at 1
    std::array<TSplit, 2> PreviousSplit{};
    int TiledViewCount = 1;
    int ViewAreaWidth = 0;
    int ViewAreaHeight = 0;
    int ViewerPresentationMode() const;

    // ---- operations of the viewer's parts
    // Study loading and arriving images.
    void LoadLocalStudy(int studyTab, bool& result);
    void ClearSfiles();
    void RefreshTimerTimer();
    void UpdateTimerTimer();
    void DowloadIconTimerTimer();
    static void SecondCommaField(const std::string& text, std::string& field);
    // The study of tab t (a copy), and whether tab t has one.
    bool TabStudy(int tab, core::TStudyInfo& study) const;
    // The same record with its series but without their image lists: what the tabs, the strip and
    // the timers read, at a fraction of the copying.
    bool TabStudyHeader(int tab, core::TStudyInfo& study) const;
    std::string TabCaption(const core::TStudyInfo& study) const;
    // The caption as the tab shows it: the 8-bit record text read in its code page, and with
    // `tab` given, the patient's name as that tab's objects spell it once one of them is read.
    QString ShownTabCaption(const core::TStudyInfo& study, int tab = -1) const;
    // The patient's name as the first readable object of tab t spells it ("Family, Given" as
    // the lists write a name, UTF-8); "" while none of its objects can be read.
    std::string TabObjectName(int tab) const;
    // Series strip and tabs.
    void createpreviews();
    void RefreshSeriesThumbnails(bool keepView, int studyTab);
    void ShowSeriesInActiveView(int seriesPosition);
    void DropSeriesOnView(int seriesPosition, QWidget* target);
    void SeriesListPopup();
    void TabControl1MouseMove(int x, int y);
    void TabControl1MouseDown(Qt::MouseButton button, int x, int y);
    void TabControl1EndDrag(const QPoint& globalPos);
    void TabIconTimerTimer();
    // A study appended without its modalities (a prior found on a node) gets them into its
    // record and its tab's caption once the index knows them; the caption takes the name as
    // the tab's objects spell it once they are there.
    void completeTabCaption(int tab);
    void NextSeries1Click();
    void PreviousSequence1Click();
    void FirstSequence1Click();
    void LastSequence1Click();
    void NextStudy1Click();
    void PreviousStudy1Click();
    void SelectImages(bool wholeStudy, int every);
    int SelectedTab() const;
    // Split layouts, monitors and the active view.
    void dViewTileScreen(int columns, int rows, int monitor);
    void ActivateViewer(view::TdView* view);
    int getCurrentMonitor() const;
    void getActSplitViewMode(int monitor, int& columns, int& rows) const;
    int countVisibleViews() const;
    void dView1DblClick(view::TdView* view);
    void StackImages();
    void LeftBarClick();
    void RestartalldView();
    void RestartdView(view::TdView* view);
    void FormResize();
    void MenuePanelResize();
    void Single1Click();
    void Dual1Click();
    void SetThumbnailSize(int pixels);
    // Puts the first image of series `series` of tab `tab` into view v (1..36).
    void LoadSeriesIntoView(int v, int tab, int series, int imagePosition = 0);
    // The screens the viewer uses: monitor 1 and 2 (the same screen when there is one).
    QRect MonitorGeometry(int monitor) const;

    // ---- the hands on the views (viewer_mouse.cpp)
    int LastPressY = 0;
    bool Localizer3DActive = false;
    void dView1MouseDown(view::TdView* v, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void dView1MouseMove(view::TdView* v, Qt::MouseButtons buttons, int x, int y);
    void dView1ScrollbarChange(view::TdView* v);
    void dView1FilenameChange(view::TdView* v);
    void dView1SelectImage(view::TdView* v);
    void dView1DeselectImage(view::TdView* v);
    void setImageFrame();
    void Selectactiveimage1Click();
    void FirstImageinseries1Click();
    void LastImageinseries1Click();
    // The one of the 36 views that holds o (null for any other control).
    view::TdView* OwnView(QObject* o) const;
    // Measurements (viewer_measure.cpp): false with a logged error and a notice when the file
    // could not be written; the list stays in memory.
    bool Storemeasurements1Click();
    void Clearallmeassurements1Click();
    void Clearlastmeassurement1Click();
    // Writes a calibrated pixel spacing (mm, four decimals) into a file with dcmodify: Pixel
    // Spacing inserted or replaced, Imager Pixel Spacing changed where present. False (logged)
    // when a run failed.
    bool WriteCalibration(const std::string& file, double x, double y);
    // A view's calibration ended: its file (a frame's without the "#FRM" suffix) gets the new
    // spacing and is shown again; a stack of files is refused.
    void dView9CalibrationEnds(view::TdView* v);
    // The form's keys, seen before the focused control: true when consumed (viewer_keys.cpp).
    bool FormKeyDown(int key, Qt::KeyboardModifiers shift);
    QString CopiedMeasurement;
    // Shows the histogram of the active image (the host's tool); unset: Ctrl+H does nothing.
    std::function<void()> ShowHistogram;
    // Closes a shown histogram: it belongs to the image it was drawn for and to the open viewer.
    std::function<void()> CloseHistogram;
    // Recomputes synchronisation after a yellow mark (set by the synchronisation part).
    std::function<void()> RenewSync;

    // ---- display and tool menus, the button row (viewer_toolbar.cpp)
    // The measurement tool of a glyph of ToolButton; any other glyph selects tool 0.
    static int ToolOfGlyph(int glyph);
    void ShowShape(QWidget* button);
    void ToolButtonClick();
    void BuildWindowPresetsMenu();
    // The window presets menu's items carry what they do as their data: a preset its row of the
    // presets' grid (1 and up), the fixed items these.
    enum WindowMenuItem { kAutoContrastItem = -1, kCustomSettingsItem = -2, kRoiWindowItem = -3 };
    void WindowPopupClick(QAction* item);
    void BitBtn12Click();  // Reset
    void Calibrate1Click();
    // The end of a tool action in view v.
    void dViewNewMouseUp(view::TdView* v);
    TWinSettingsDialog* WinSettingsDialog = nullptr;
    TSelectRotationDialog* SelectRotationDialog = nullptr;
    // ---- synchronisation, scout view, 3D localizer (viewer_sync.cpp), cine (viewer_cine.cpp)
    void RenewSyncViews();
    bool isYellowPlane() const;
    void FollowActiveView(view::TdView* active);
    void SetWindow2allViews(view::TdView* source);
    void SetZoom2allViews(view::TdView* source);
    bool CineBackward = false;
    bool CineRunning() const { return cineRunning_; }
    void StartAutoplay();
    void StopAutoplay();
    void SetCineInterval(int ms);
    void AutoPlayTimerTimer();
    void Scoutpilot1Click();
    void ScoutFollow(view::TdView* v);
    QLabel* ScoutImage1 = nullptr;  // "Image1": hides the scout
    QLabel* ScoutImage2 = nullptr;  // "Image2": the scout takes dView1's image
    void Localizer3D(view::TdView* s, int x, int y);
    void Cursor3DTimerTimer();
    // Whether Alt is held now (the keyboard's state); tests replace it.
    std::function<bool()> AltHeld;

    // ---- hooks for tests and later parts
    // Where "mouse position" is asked (getCurrentMonitor, popups); tests set it.
    std::function<QPoint()> CursorPos;
    // The last notice the viewer showed the user ("No multi-monitor-system").
    std::string LastNotice;
    void LogDebugLines(const std::string& operation, const std::exception& e);
    // Export, capture, hand-offs, header dump and movie (viewer/export/); a child of the form.
    TViewerExportPart* ExportPart = nullptr;

    // ---- hanging protocols, the two editors, other studies (viewer_hanging.cpp, hanging_form.cpp,
    // keyboard_form.cpp, other_studies.cpp)
    bool ApplyHangingProtocol(const std::string& fileName);
    void PlaceHangingSeries(int tab);
    void ApplyModalityDefaults(view::TdView* v);
    void HangingProtocolls1Click();
    void ShortCuts1Click();
    void SelectStartTool(int tool);
    THangingProtocolForm* HangingProtocolForm();
    TKeyboardForm* KeyboardForm();
    TOtherStudies* OtherStudiesPart();
    // Every line the viewer logs also goes here (tests); the process log gets it as well.
    std::function<void(const std::string& source, const std::string& text)> OnLogLine;
    void LogLine(const std::string& source, const std::string& text, int level = 0);
    // The system-modal dialogs: a Yes/No question (true: Yes), a message, and a modal form.
    std::function<bool(const QString& question)> AskYesNo;
    std::function<void(const QString& text)> ShowMessage;
    std::function<void(QDialog& form)> ShowModal;

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TSeriesSlot;
    friend class TViewerExportPart;
    void createControls();
    void layoutStrip();
    // The slot at index when it is made, else null.
    TSeriesSlot* madeSlot(int index) const;
    std::vector<TSeriesSlot*> serPrv_;
    void createMenus();
    void createTimers();
    void bindView(view::TdView* v);
    void bindViewHands(view::TdView* v);
    void bindHandsMenu();
    void bindMeasureMenu();
    void createTools();  // viewer_toolbar.cpp: the button row, tool menus, sync, cine, scout
    void createToolbar();
    void bindToolMenus();
    void bindSyncMenus();
    void bindCineMenus();
    void showTools();  // run by every show
    bool cineRunning_ = false;
    bool localizerBusy_ = false;
    QPoint scoutDragPos_;
    bool viewHandsFilter(QObject* watched, QEvent* event);
    view::TdView* stepTarget();
    QPointer<QWidget> WheelWidget;
    void FormClose();
    void FormActivate();
    void ReadOverlayMapping();
    void watchSelectedStudy();
    void watchedChange();
    void addTabForEntry(size_t entry);
    void startStudyMove(const core::TStudyInfo& study, bool registered);
    void refitView(view::TdView* v);
    void notice(const std::string& text);
    // A view that cannot show its file's form (a compression or colour depth it does not decode)
    // says why in a message, once per kind of refusal until the next show.
    void tellRefusal(view::TdView* v);
    std::string toldRefusal_;

    TViewerHost& host_;
    TViewerSeriesTable seriesTable_;
    bool shownOnce_ = false;
    bool showing_ = false;  // FormShow runs
    bool viewsAsNew_ = false;  // the views were made while hidden or closing and are unused
    // Tab strip mouse state.
    int tabAtPress_ = -1;
    QRect tabAtMove_;
    bool mouseOverTabs_ = false;
    QPoint seriesPopupPos_;
    // Drag state of thumbnails and tabs (press, move past the start distance, release).
    int dragSlot_ = -1;
    bool dragTab_ = false;
    QPoint dragStart_;
    bool dragging_ = false;
    // Appended studies wait here until the current open job ended.
    int pendingEntry_ = -1;
    // Change watch of the selected study's index files.
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* watchDelay_ = nullptr;
    qint64 lastWatchTick_ = 0;
    std::string watchedStudy_;
    // The show listed every tab's series and no index change was reported since: the update
    // timer's next tick has nothing to list again.
    bool listedAtShow_ = false;
    std::vector<QAction*> actions_;
    std::vector<QMenu*> popups_;
    bool autoTiledOneByOne_ = false;
    THangingProtocolForm* hangingForm_ = nullptr;
    TKeyboardForm* keyboardForm_ = nullptr;
    TOtherStudies* otherStudies_ = nullptr;
    void hangingLayoutStep(const core::TStudyInfo& study);
    void bindProtocolMenus();
};

}  // namespace varkon::viewer
