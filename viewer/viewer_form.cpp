// Creation of the viewer window: its controls, timers, views and the lookups by name.
#include "viewer/viewer_form.h"

#include "platform/text1252.h"

#include <QApplication>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "controls/widgets/compctrl.h"
#include "controls/widgets/foldpanel.h"
#include "controls/widgets/imagelist.h"
#include "controls/widgets/tabcontrol.h"
#include "controls/widgets/toolbutton.h"
#include "core/hanging/hanging_protocols.h"
#include "index/text_numbers.h"
#include "core/processlog/form/process_log_form.h"
#include "view/control/tdview.h"
#include "view/tools/mouse_tools.h"
#include "viewer/overlay_mapping.h"
#include "viewer/series_slot.h"

namespace varkon::viewer {

// ---- the view panel ------------------------------------------------------------------------

TViewPanel::TViewPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TViewPanel::setColor(const QColor& c) {
    // Setting the same colour again costs no repaint.
    if (FColor == c) return;
    FColor = c;
    update();
}

// Insets the view by the border on all four sides: a panel of 100 x 100 with a border of 2 gives
// the view 96 x 96 at (2, 2). The ring left free shows the panel's colour. A panel without a view
// just keeps the width for later.
void TViewPanel::setBorderWidth(int w) {
    FBorder = w;
    if (View) View->setGeometry(rect().adjusted(FBorder, FBorder, -FBorder, -FBorder));
    update();
}

// The whole area has to be filled here, because the opaque-paint attribute set in the constructor
// tells Qt not to clear the background first.
void TViewPanel::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), FColor); }

// No layout manages the view, so the inset of setBorderWidth is applied again at every new size.
void TViewPanel::resizeEvent(QResizeEvent*) {
    if (View) View->setGeometry(rect().adjusted(FBorder, FBorder, -FBorder, -FBorder));
}

// ---- the presentation-mode bar -------------------------------------------------------------

TModeBar::TModeBar(QWidget* parent) : QWidget(parent) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(2, 2, 2, 2);
    static const char* kCaptions[5] = {"Sync", "Bind", "Tile", "Lines", "Off"};
    for (int i = 0; i < 5; ++i) {
        auto* b = new QPushButton(QString::fromLatin1(kCaptions[i]), this);
        b->setObjectName(QStringLiteral("LeftBarItem%1").arg(i));
        b->setCheckable(true);
        // Auto-exclusive buttons of one parent form a group: checking one releases the others, so
        // the bar shows a single mode.
        b->setAutoExclusive(true);
        l->addWidget(b);
        FItems[size_t(i)] = b;
        // The index is stored before OnClick runs, so the handler already reads the new mode. The
        // clicked signal comes from the user and not from setChecked, so setItemIndex changes the
        // mode without calling OnClick.
        connect(b, &QPushButton::clicked, this, [this, i] {
            FIndex = i;
            if (OnClick) OnClick();
        });
    }
    l->addStretch();
    // The bar starts on "Lines", index 3.
    setItemIndex(3);
}

void TModeBar::setItemIndex(int i) {
    // An index outside 0 to 4 is ignored and the present mode stays; FItems has no button for it.
    if (i < 0 || i > 4) return;
    FIndex = i;
    FItems[size_t(i)]->setChecked(true);
}

// ---- the form ------------------------------------------------------------------------------

TViewerForm::TViewerForm(TViewerHost& host, QWidget* parent) : QMainWindow(parent), host_(host) {
    setObjectName("ViewerForm");
    setWindowTitle("Workstation");
    QFont f("Liberation Sans");
    f.setPixelSize(13);
    f.setBold(true);
    setFont(f);
    // The automatic-tiling switch is off at every program start.
    Settings().AutoTileViews = false;
    // The cursor position is asked for through this replaceable function, which the popup menus of
    // the tool bar use for their place.
    CursorPos = [] { return QCursor::pos(); };

    // The controls come first, because the later steps work on them: createTimers connects
    // handlers that use them, and the binding steps attach menus and tools. Moving a step above
    // createControls would let it meet null pointers.
    createControls();
    createTimers();
    createMenus();
    bindHandsMenu();
    bindMeasureMenu();
    createTools();
    bindProtocolMenus();
    RestartalldView();
    viewsAsNew_ = true;

    // Creation steps, in order.
    HangingProtocol = std::make_unique<core::THangingProtocolClass>();
    CurrentSplit = {};
    PreviousSplit = {};
    // The settings give each monitor's layout at start, as the current and the previous one.
    auto valid = [](int c, int r) { return c >= 1 && r >= 1 && c * r <= kViewsPerMonitor; };
    // A layout is taken when it has at least one column and one row and its views fit on one
    // monitor. A stored 0 x 2 fails the test and leaves the default entry from the reset above.
    if (valid(Settings().Monitor1SplitX, Settings().Monitor1SplitY))
        CurrentSplit[0] = {Settings().Monitor1SplitX, Settings().Monitor1SplitY};
    if (valid(Settings().Monitor2SplitX, Settings().Monitor2SplitY))
        CurrentSplit[1] = {Settings().Monitor2SplitX, Settings().Monitor2SplitY};
    // Copied after both monitors are read, so that going back to the previous layout before any
    // change leads to the same one.
    PreviousSplit = CurrentSplit;
    ThumbnailsCreated = false;
    dViewTF->setDCMzoomPct(1);
    TabControl1->update();
    ReadOverlayMapping();
    // The lite viewer fills the screen; the workstation's comes where the person left it (its
    // show places it), and a window made maximised would be mapped so by the desktop.
    if (host_.LiteMode()) setWindowState(Qt::WindowMaximized);
}

// The watcher is a child too and is deleted after this body has run; cutting its signals first
// keeps a late file change from calling into a form that is already being taken down.
TViewerForm::~TViewerForm() {
    // Views are children; the timers are children. Nothing else to free.
    if (watcher_) watcher_->disconnect();
}

// Builds the window as one column: series strip, study tabs and the view area, which takes the
// remaining height. The panels on Background have no layout there and need their geometry set by
// code. Object names matter, since FindComponentByName looks controls up by them and ViewNumber
// reads digits out of them.
void TViewerForm::createControls() {
    auto* central = new QWidget(this);
    central->setObjectName("ViewerClient");
    setCentralWidget(central);
    auto* col = new QVBoxLayout(central);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Series strip.
    fpSeriesThumb = new controls::TFoldPanel(central);
    fpSeriesThumb->setObjectName("fpSeriesThumb");
    fpSeriesThumb->setCaption("Series");
    fpSeriesThumb->setFixedHeight(81);
    SeriesScrollBox = new QScrollArea(fpSeriesThumb->Client());
    SeriesScrollBox->setObjectName("SeriesScrollBox");
    SeriesScrollBox->setStyleSheet("QScrollArea { background: black; border: 0; }");
    SeriesScrollBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip keeps the size it is given instead of being fitted to the scroll box; that is what
    // lets a long row of series scroll sideways.
    SeriesScrollBox->setWidgetResizable(false);
    auto* clientLayout = new QVBoxLayout(fpSeriesThumb->Client());
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->addWidget(SeriesScrollBox);
    // Made without a parent, because setWidget below hands it over to the scroll area, which then
    // owns it.
    SeriesStrip = new QWidget;
    SeriesStrip->setObjectName("SeriesStrip");
    // A plain widget paints no background of its own accord; without this the black palette colour
    // set next would have no effect.
    SeriesStrip->setAutoFillBackground(true);
    QPalette sp = SeriesStrip->palette();
    sp.setColor(QPalette::Window, Qt::black);
    SeriesStrip->setPalette(sp);
    SeriesScrollBox->setWidget(SeriesStrip);
    col->addWidget(fpSeriesThumb);

    // Study tabs.
    TabControl1 = new controls::TCEOTabControl(central);
    TabControl1->setObjectName("TabControl1");
    TabControl1->setFixedHeight(24);
    TabControl1->setStyle(controls::tsOwnerDraw);
    TabControl1->setImages(host_.SmallImages());
    col->addWidget(TabControl1);

    // The view area.
    Background = new QWidget(central);
    Background->setObjectName("Background");
    Background->setAutoFillBackground(true);
    QPalette bp = Background->palette();
    bp.setColor(QPalette::Window, Qt::black);
    Background->setPalette(bp);
    col->addWidget(Background, 1);

    // View numbers start at 1 and array places at 0, so view n sits at n - 1. The panels stay
    // hidden until a layout shows them. The first two names are spelled "PndView", the others
    // "PNdView"; the lookup by name ignores case, so either spelling finds them.
    for (int n = 1; n <= kViewCount; ++n) {
        auto* pn = new TViewPanel(Background);
        pn->setObjectName(n <= 2 ? QStringLiteral("PndView%1").arg(n) : QStringLiteral("PNdView%1").arg(n));
        pn->hide();
        PnViews[size_t(n - 1)] = pn;
    }
    // A child of the form and not of Background, so it takes no part in the view area; it is not
    // one of the numbered panels either.
    dViewTF = new view::TdView(this);
    dViewTF->setObjectName("dViewTF");
    dViewTF->resize(200, 200);
    dViewTF->hide();

    // Scout view.
    ScoutPanel = new QWidget(Background);
    ScoutPanel->setObjectName("ScoutPanel");
    ScoutPanel->setGeometry(10, 10, 220, 240);
    auto* sl = new QVBoxLayout(ScoutPanel);
    sl->setContentsMargins(0, 0, 0, 0);
    Scoutpilot = new QLabel("Scoutpilot", ScoutPanel);
    Scoutpilot->setObjectName("Scoutpilot");
    sl->addWidget(Scoutpilot);
    ScoutAX = new view::TdView(ScoutPanel);
    ScoutAX->setObjectName("scoutAX");
    sl->addWidget(ScoutAX, 1);
    ScoutPanel->hide();

    // Bottom tool bar.
    MenuePanel = new QWidget(Background);
    MenuePanel->setObjectName("MenuePanel");
    MenuePanel->setAutoFillBackground(true);
    MenuePanel->setPalette(bp);
    MenuePanel->setFixedHeight(66);
    CloseBtn = new QPushButton("X", MenuePanel);
    CloseBtn->setObjectName("CloseBtn");
    CloseBtn->setToolTip(QString::fromUtf8("Viewer schließen"));
    CloseBtn->setGeometry(2, 4, 57, 57);
    Buttonpanel = new QWidget(MenuePanel);
    Buttonpanel->setObjectName("Buttonpanel");
    Buttonpanel->setGeometry(60, 0, 873, 65);
    // Tool tips by array place: entry i belongs to BitBtn[i], whose object name counts from 1.
    // Entry 4, "Split-Screen", is therefore the button named BitBtn5. An empty entry gives a
    // button without a tip.
    static const char* kHints[16] = {"Farbschema", "Lupe", "Fenster", "", "Split-Screen", "Textüberlagerung",
                                     "Cine-Modus", "Move&Zoom", "Report", "Spiegeln/Rotieren", "", "Reset",
                                     "", "", "Report", ""};
    int x = 7;
    for (int i = 0; i < 16; ++i) {
        auto* b = new QPushButton(Buttonpanel);
        b->setObjectName(QStringLiteral("BitBtn%1").arg(i + 1));
        b->setToolTip(QString::fromUtf8(kHints[i]));
        b->setGeometry(x, 4, 50, 57);
        // Each button is 50 wide and followed by a gap of 3, so they begin at 7, 60, 113 and so
        // on.
        x += 53;
        BitBtn[size_t(i)] = b;
    }
    ToolButton = new controls::TOlvetToolButton(Buttonpanel);
    ToolButton->setObjectName("ToolButton");
    ToolButton->setGeometry(x, 4, 57, 57);
    PostProcBtn = new controls::TOlvetToolButton(Buttonpanel);
    PostProcBtn->setObjectName("PostProcBtn");
    PostProcBtn->setGeometry(x + 60, 4, 57, 57);
    // Hidden companions to the first ten buttons, paired by array place: SBitBtn[4] goes with
    // BitBtn[4] in the split-screen click below.
    for (int i = 0; i < 10; ++i) {
        auto* s = new QWidget(Buttonpanel);
        s->setObjectName(i == 9 ? QStringLiteral("sBitBtn10") : QStringLiteral("SBitBtn%1").arg(i + 1));
        s->hide();
        SBitBtn[size_t(i)] = s;
    }
    MenuePanel->hide();

    FastStackPanel = new QWidget(Background);
    FastStackPanel->setObjectName("FastStackPanel");
    FastStackBar = new controls::TExtTrackBar(FastStackPanel);
    FastStackBar->setObjectName("FastStackBar");
    FastStackBar->setOrientation(Qt::Vertical);
    FastStackPanel->hide();

    LeftPanel = new QWidget(Background);
    LeftPanel->setObjectName("LeftPanel");
    LeftPanel->setAutoFillBackground(true);
    LeftPanel->setPalette(bp);
    LeftPanel->setFixedWidth(78);
    LeftBar = new TModeBar(LeftPanel);
    LeftBar->setObjectName("LeftBar");
    LeftBar->setGeometry(0, 0, 78, 200);
    // Connected after the bar has set its starting mode, so building the form does not run
    // LeftBarClick.
    LeftBar->OnClick = [this] { LeftBarClick(); };
    LeftPanel->hide();

    QueryTreePanel = new QWidget(Background);
    QueryTreePanel->setObjectName("QueryTreePanel");
    auto* ql = new QVBoxLayout(QueryTreePanel);
    ViewerQueryTree = new QTreeView(QueryTreePanel);
    ViewerQueryTree->setObjectName("ViewerQueryTree");
    ql->addWidget(ViewerQueryTree);
    CloseQueryBtn = new QPushButton(QString::fromUtf8("Schließen"), QueryTreePanel);
    CloseQueryBtn->setObjectName("CloseQueryBtn");
    ql->addWidget(CloseQueryBtn);
    NotLoadedImg = new view::TImage(QueryTreePanel);
    NotLoadedImg->setObjectName("NotLoadedImg");
    NotLoadedImg->hide();
    {
        // The placeholder: a dark tile with an hourglass-like cross.
        QImage p(64, 64, QImage::Format_RGB32);
        p.fill(QColor(40, 40, 40));
        QPainter g(&p);
        g.setPen(QPen(QColor(160, 160, 160), 3));
        g.drawLine(16, 16, 48, 48);
        g.drawLine(48, 16, 16, 48);
        NotLoadedImg->Picture = p;
    }
    QueryTreePanel->hide();

    SRPreviewImage = new view::TImage(this);
    SRPreviewImage->setObjectName("SRPreviewImage");
    SRPreviewImage->resize(200, 200);
    {
        QImage p(200, 200, QImage::Format_RGB32);
        p.fill(Qt::white);
        QPainter g(&p);
        g.setPen(QPen(Qt::darkGray, 4));
        // Seven lines at y 40 to 160 stand for the text of a report.
        for (int y = 40; y < 180; y += 20) g.drawLine(30, y, 170, y);
        g.setFont(QFont("Liberation Sans", 20, QFont::Bold));
        g.drawText(QRect(0, 0, 200, 36), Qt::AlignCenter, "SR");
        SRPreviewImage->Picture = p;
    }
    SRPreviewImage->hide();

    Panel1 = new QWidget(Background);
    Panel1->setObjectName("Panel1");
    auto* pl = new QVBoxLayout(Panel1);
    Label1 = new QLabel("Creating 3D volume from data set ...", Panel1);
    Label1->setObjectName("Label1");
    pl->addWidget(Label1);
    Gauge1 = new QProgressBar(Panel1);
    Gauge1->setObjectName("Gauge1");
    pl->addWidget(Gauge1);
    Panel1->hide();
    Messages = new QPlainTextEdit(this);
    Messages->setObjectName("Messages");
    Messages->setPlainText("The active view shows no image to export (a report, a key object selection or an image "
                           "that could not be read).\n"
                           "The pixel data of this file ends before its first image is complete.\n"
                           "Error reading image.\n"
                           "This object holds no image: it is a key object selection (a list of images chosen in a "
                           "study).\n"
                           "This object holds no image: it is a structured report.\n"
                           "This object holds no image: it is a presentation state.\n"
                           "This object holds no image: it is a PDF document.\n"
                           "This object holds no image: it is a waveform.\n"
                           "The other studies of this patient cannot be asked for: the query cannot carry the "
                           "characters %1 of the patient ID %2.\n"
                           "The other studies of this patient cannot be asked for: the patient ID %1 holds %2, which "
                           "a query takes as a placeholder for any characters.\n"
                           "%1 of %2 frames\n"
                           "The objects of this series name %2 frames, but their pixel data holds %1; only those are "
                           "shown.");
    Messages->hide();
    // Why a file or a frame cannot be shown, one line for each of the reader's causes from the
    // bit depth on (the cut pixel data is line 1 of Messages).
    ReadReasons = new QPlainTextEdit(this);
    ReadReasons->setObjectName("ReadReasons");
    {
        QStringList reasons;
        // TakeReaderCauseTexts puts two entries in front of these, for causes 0 and 1, and then
        // indexes by cause. The list lines up only as long as BitsAllocated is cause 2 and the
        // causes after it run on without a gap.
        for (int c = int(imageio::ReadCause::BitsAllocated); c < imageio::kReadCauseCount; ++c)
            reasons << QString::fromLatin1(imageio::ReadCauseTemplate(imageio::ReadCause(c)));
        ReadReasons->setPlainText(reasons.join('\n'));
    }
    ReadReasons->hide();
    MeasurementNotices = new QPlainTextEdit(this);
    MeasurementNotices->setObjectName("MeasurementNotices");
    // Here %1 is the folder or file concerned and, in the last line, %2 the reason the write
    // failed.
    MeasurementNotices->setPlainText("Measurements not stored: no study is open\n"
                                     "Measurements not stored: the study has no folder in the database\n"
                                     "Measurements not stored: the study folder %1 does not exist\n"
                                     "Measurements not stored: %1 could not be written: %2");
    MeasurementNotices->hide();
    ScreenNotices = new QPlainTextEdit(this);
    ScreenNotices->setObjectName("ScreenNotices");
    ScreenNotices->setPlainText("No multi-monitor-system");
    ScreenNotices->hide();
    CornerWords = new QPlainTextEdit(this);
    CornerWords->setObjectName("CornerWords");
    // Nine words in the same order as the fields array in TakeReaderCauseTexts, which pairs them
    // by position; a change to one needs the same change to the other.
    CornerWords->setPlainText("ID\nAcc\nRef\nPerf\nStudy date\nStudy time\nSlice pos\nZoom factor\nPosition");
    CornerWords->hide();
    WindowMenuTexts = new QPlainTextEdit(this);
    WindowMenuTexts->setObjectName("WindowMenuTexts");
    WindowMenuTexts->setPlainText("Auto Contrast\nCustom Settings\nROI Window");
    WindowMenuTexts->hide();
    ExportNotices = new QPlainTextEdit(this);
    ExportNotices->setObjectName("ExportNotices");
    // Numbered placeholders let a sentence name its values in any order: the files line puts the
    // count, %2, before the place, %1.
    ExportNotices->setPlainText("Sequence could not be sorted to 3D, execution terminated.\n"
                                "Sliced do not have equal distance, compute anyway?\n"
                                "No image is shown: there is nothing to report on.\n"
                                "%2 files written in %1:\n"
                                "Left out (%1):\n"
                                "and %1 more\n"
                                "A report page has no pixel values to write as raw data.\n"
                                "cannot be written: %1\n"
                                "Nothing was written.\n"
                                "The movie %1 was written with %2 frames.\n"
                                "Error\n"
                                "the picture could not be made into a DICOM object\n"
                                "%1 could not be filed in the local database; the secondary capture is not in the "
                                "study.");
    ExportNotices->hide();

    ControlWatch = new controls::TCompCtrl(this);
    ControlWatch->setObjectName("ControlWatch");
    ControlWatch->setEnableMove(false);
    ControlWatch->setEnableSize(false);
    ControlWatch->setEnableFront(false);

    ilThumbnails = new controls::TImageList(47, 47, this);
    ilThumbnails->setObjectName("ilThumbnails");
    ilTools = new controls::TImageList(57, 57, this);
    ilTools->setObjectName("ilTools");
    // Both tool buttons share the one list, so a glyph added to it is there for either of them.
    ToolButton->setGlyphs(ilTools);
    PostProcBtn->setGlyphs(ilTools);

    // Bindings of the strip and the tabs.
    TabControl1->OnDrawTab = [this](controls::TCEOTabControl* tc, QPainter& g, const QRect& fg, const QRect& bg,
                                    int index, bool active) {
        // The selected tab light yellow ($008CFFFF is BGR), the others button face.
        g.setBrush(active ? QColor(0xFF, 0xFF, 0x8C) : palette().color(QPalette::Button));
        tc->DrawTabDefault(g, fg, bg, index, active);
    };
    // The icon tells whether a tab has anything in it: 19 when the first place of its row in the
    // series table is empty, otherwise 29. Both are places in the host's small image list set
    // above.
    TabControl1->OnGetImageIndex = [this](controls::TCEOTabControl*, int tab) {
        return ViewerSeriesTable().Empty(tab, 0) ? 19 : 29;
    };
    TabControl1->OnMouseMove = [this](controls::TCEOTabControl*, Qt::MouseButton, Qt::KeyboardModifiers, int x,
                                      int y) { TabControl1MouseMove(x, y); };
    TabControl1->OnMouseDown = [this](controls::TCEOTabControl*, Qt::MouseButton b, Qt::KeyboardModifiers, int x,
                                      int y) { TabControl1MouseDown(b, x, y); };
    TabControl1->OnEndDrag = [this](controls::TCEOTabControl*, const QPoint& global) { TabControl1EndDrag(global); };
    // Folding the strip changes the height left for the views but not the size of the window, so
    // no resize event reaches the form; the layout of the views has to be asked for here.
    fpSeriesThumb->AfterExpand = [this](controls::TFoldPanel*) { FormResize(); };
    fpSeriesThumb->AfterCollaps = [this](controls::TFoldPanel*) { FormResize(); };
    // Closes the window when it runs modally or as the lite viewer. Otherwise it stays open and
    // the browser is brought in front of it.
    connect(CloseBtn, &QPushButton::clicked, this, [this] {
        if (Settings().ViewerShowModal || host_.LiteMode()) close();
        else host_.BringBrowserToFront();
    });
    connect(BitBtn[4], &QPushButton::clicked, this, [this] {
        // Tag flips between 0 and 1 with each click. The companion is shown on the change to 1,
        // while the menu opens on every click.
        BitBtn[4]->setProperty("Tag", BitBtn[4]->property("Tag").toInt() == 0 ? 1 : 0);
        if (BitBtn[4]->property("Tag").toInt() == 1) SBitBtn[4]->show();
        SplitViewMenue->popup(CursorPos());
    });
    connect(BitBtn[0], &QPushButton::clicked, this, [this] { LUTPopup->popup(CursorPos()); });

    watcher_ = new QFileSystemWatcher(this);
    watchDelay_ = new QTimer(this);
    // Single-shot, so one start leads to one timeout and not to a repeating update beside
    // UpdateTimer.
    watchDelay_->setSingleShot(true);
    // Changes to a file and to a directory are handled alike; both lead to watchedChange.
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { watchedChange(); });
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { watchedChange(); });
    connect(watchDelay_, &QTimer::timeout, this, [this] {
        // The time is noted before the update, and also when the test below lets none run.
        lastWatchTick_ = QDateTime::currentMSecsSinceEpoch();
        // UpdateTimer doubles as the switch: while it is stopped, or the window is hidden, a
        // change on disk triggers no update from here.
        if (isVisible() && UpdateTimer->isActive()) UpdateTimerTimer();
    });
}

void TViewerForm::createTimers() {
    // Makes a named timer owned by the form. The enabled flag decides whether it runs from
    // creation on; the others wait for a start elsewhere. A started timer fires only once the
    // event loop runs, so the connections made further down are in time for the first tick.
    auto make = [this](const char* name, int interval, bool enabled) {
        auto* t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(interval);
        if (enabled) t->start();
        return t;
    };
    Refreshtimer = make("Refreshtimer", 1000, false);
    UpdateTimer = make("UpdateTimer", 5000, false);
    TabIconTimer = make("TabIconTimer", 300, true);
    DowloadIconTimer = make("DowloadIconTimer", 500, true);
    Cursor3DTimer = make("Cursor3DTimer", 100, true);
    AutoPlayTimer = make("AutoPlayTimer", 41, false);
    // An interval of 41 ms gives about 24 ticks a second. Qt's default coarse timer may drift by
    // some 5 percent, which would make playback uneven.
    AutoPlayTimer->setTimerType(Qt::PreciseTimer);
    // Wraps a timer handler so that no exception leaves it, since Qt does not support one passing
    // through its event loop. A standard exception is logged under the name op, anything else is
    // dropped, and the next tick comes as usual. The name is kept as a bare pointer, so it has to
    // be a string literal or live as long as the connection.
    auto guard = [this](const char* op, void (TViewerForm::*fn)()) {
        return [this, op, fn] {
            try {
                (this->*fn)();
            } catch (const std::exception& e) {
                LogDebugLines(op, e);
            } catch (...) {
            }
        };
    };
    connect(Refreshtimer, &QTimer::timeout, this, guard("OnRefreshTimer", &TViewerForm::RefreshTimerTimer));
    connect(UpdateTimer, &QTimer::timeout, this, guard("OnUpdateTimer", &TViewerForm::UpdateTimerTimer));
    connect(TabIconTimer, &QTimer::timeout, this, guard("OnTabIconTimer", &TViewerForm::TabIconTimerTimer));
    connect(DowloadIconTimer, &QTimer::timeout, this,
            guard("OnDowloadIconTimer", &TViewerForm::DowloadIconTimerTimer));
}

// Attaches the form's handlers to one view. The double click goes by the sender handed in, so a
// single handler serves whichever view was hit; a view that has not been through here gives the
// form no double clicks.
void TViewerForm::bindView(view::TdView* v) {
    v->onDblClick = [this](QObject* s) { dView1DblClick(qobject_cast<view::TdView*>(s)); };
    bindViewHands(v);
}

// ---- lookups -------------------------------------------------------------------------------

view::TdView* TViewerForm::dView(int n) const {
    // The range is tested before the subtraction, because 0 would otherwise turn into a huge
    // unsigned index.
    if (n < 1 || n > kViewCount) return nullptr;
    return PnViews[size_t(n - 1)]->View;
}

TViewPanel* TViewerForm::PNdView(int n) const {
    if (n < 1 || n > kViewCount) return nullptr;
    return PnViews[size_t(n - 1)];
}

// Searches the children at all depths and compares names without regard to case, so "PNdView1"
// finds the panel named "PndView1". With duplicate names the first one met wins; without a match
// the answer is null.
QObject* TViewerForm::FindComponentByName(const QString& name) const {
    const auto all = findChildren<QObject*>();
    for (QObject* o : all)
        if (o->objectName().compare(name, Qt::CaseInsensitive) == 0) return o;
    return nullptr;
}

// The number is read from the digits in the object name: "PndView2" gives 2. No view gives 0,
// which dView and PNdView answer with null. Renaming a view therefore changes the number it is
// known by.
int TViewerForm::ViewNumber(const QObject* view) {
    if (!view) return 0;
    return core::ExtractDigitsToInt(view->objectName().toStdString());
}

// The mode is the place of the pressed button in the left bar, 0 for "Sync" through 4 for "Off",
// and so follows the order of its captions.
int TViewerForm::ViewerPresentationMode() const { return LeftBar->ItemIndex(); }

void TViewerForm::LogDebugLines(const std::string& operation, const std::exception& e) {
    auto* log = host_.ProcessLog();
    // Without a process log the exception goes unrecorded; the callers carry on either way.
    if (!log) return;
    log->LogDebug("TViewerForm Class", "EXCEPTION caught in " + operation + " method");
    // For an exception caught by reference typeid gives the actual class and not std::exception;
    // how the name is spelled depends on the compiler.
    log->LogDebug("TViewerForm Class", std::string("Class name: ") + typeid(e).name() + " message: " + e.what());
}

// Hands the words in the hidden text stores to the view class. The setters are static, so the
// texts count for all views at once, and a text replaced later takes effect only after another
// call. A line missing from a store reads as empty instead of failing.
void TViewerForm::TakeReaderCauseTexts() {
    const QStringList lines = Messages->toPlainText().split('\n');
    // Indexed by the reader's cause; line 1 of the messages words a file cut before its first
    // image, ReadReasons the others.
    view::TdView::SetCauseTexts(QStringList{QString(), lines.value(1)} + ReadReasons->toPlainText().split('\n'));
    // Indexed by what a view shows in place of a picture: lines 2 to 7, the read error first,
    // then the objects without pixels.
    view::TdView::SetHeadingTexts(lines.mid(2, 6));
    const QStringList words = CornerWords->toPlainText().split('\n');
    view::labels::CornerWords w;
    // A line the language file leaves empty keeps the English word.
    std::string* const fields[] = {&w.PatientID, &w.Accession,     &w.Referring,  &w.Performing,     &w.StudyDate,
                                   &w.StudyTime, &w.SlicePosition, &w.ZoomFactor, &w.PatientPosition};
    for (int i = 0; i < int(std::size(fields)); ++i)
        if (!words.value(i).trimmed().isEmpty()) *fields[i] = words.value(i).toStdString();
    view::TdView::SetCornerWords(w);
}

// Tells the user once why an image is refused. Only the last reason told is remembered, so the
// reasons A, A, B, A in turn give three notices: A, B and A again. Errors that are not marked
// unsupported, or carry no reason, stay silent here.
void TViewerForm::tellRefusal(view::TdView* v) {
    const auto& shown = v->Engine().Shown();
    if (!shown.Error || !shown.Unsupported || shown.ErrorReason.empty() || shown.ErrorReason == toldRefusal_) return;
    // Remembered before the notice is out, so a second call ahead of the timer does not queue the
    // same text again.
    toldRefusal_ = shown.ErrorReason;
    // After the load that found it, not inside it; in the person's words where the program has them.
    const std::string text = platform::utf8ToCp1252(view::TdView::ReasonText(shown).toStdString());
    // A zero delay runs the notice when control is back in the event loop. The text is captured by
    // value because the view may show something else by then, and with the form as context the
    // call lapses if the form is gone.
    QTimer::singleShot(0, this, [this, text] { notice(text); });
}

// What the user must learn now (a failed store, a missing second monitor) is shown, not only logged.
void TViewerForm::notice(const std::string& text) {
    // Kept even when no ShowMessage is set, so the last text can still be read. The text arrives
    // in code page 1252 and is converted for display.
    LastNotice = text;
    if (ShowMessage) ShowMessage(QString::fromStdString(platform::cp1252ToUtf8(text)));
}

void TViewerForm::ReadOverlayMapping() {
    // Emptied first, so that reading again replaces the templates instead of adding to those of
    // the earlier read.
    OverlayTemplates.clear();
    ReadOverlayMappingFile(host_.ProgramFolder(), OverlayTemplates);
}

// ---- window events -------------------------------------------------------------------------

void TViewerForm::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored, and must not run the start-up work again. The showing_ test does the same for a
    // show that happens while one is under way.
    if (e->spontaneous() || showing_) return;
    try {
        FormShow();
    } catch (const std::exception& ex) {
        LogDebugLines("OnShow", ex);
    }
}

void TViewerForm::closeEvent(QCloseEvent* e) {
    // The form's own closing work runs first, while the window is still visible, and for every way
    // of closing it, be it the button or the window frame.
    FormClose();
    QMainWindow::closeEvent(e);
}

void TViewerForm::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    // Resizing goes on whatever FormResize throws; unlike in showEvent, nothing is logged.
    try {
        FormResize();
    } catch (...) {
    }
}

void TViewerForm::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    // Qt sends this event both when the window gains and when it loses activation; the second test
    // keeps the gain only.
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

bool TViewerForm::eventFilter(QObject* watched, QEvent* event) {
    // A true answer ends the event here, so the watched control does not receive it.
    if (viewHandsFilter(watched, event)) return true;
    return QMainWindow::eventFilter(watched, event);
}

// Run at each activation. The lite viewer goes back to full size if it was made smaller; the test
// spares a window that is already maximised another show. In the workstation the second of the two
// "Report" buttons, place 14, is hidden.
void TViewerForm::FormActivate() {
    if (host_.LiteMode()) {
        if (!isMaximized()) showMaximized();
    } else {
        BitBtn[14]->hide();
    }
}

}  // namespace varkon::viewer
