// The viewer window driven offscreen: its controls and names, a study sent by storescu to a real
// ZelkServer opened through the standalone host, the strip, the tabs, the thumbnail cache, the
// layouts, the drag of a thumbnail, the series choice and appended studies.
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QScrollBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "controls/widgets/compctrl.h"
#include "controls/widgets/foldpanel.h"
#include "controls/widgets/imagelist.h"
#include "controls/widgets/tabcontrol.h"
#include "core/header/header_class.h"
#include "core/localdb/pacs_database.h"
#include "core/netjobs/net_job.h"
#include <QPushButton>
#include "view/control/tdview.h"
#include "platform/process.h"
#include "platform/testing/person_names.h"
#include "platform/text1252.h"
#include "dorrit/tests/fixtures.h"
#include "viewer/series_slot.h"
#include "viewer/standalone_host.h"
#include "viewer/tests/host_fixture.h"
#include "viewer/tests/viewer_fixture.h"
#include "viewer/viewer_form.h"

using namespace varkon::viewer;
using namespace varkon::viewer::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.9.7433.29.1";

std::string Name(const QString& s) { return s.toStdString(); }
// A program folder with one study filed through the index object, and the host on it.
class ViewerTest : public THostTest {
protected:
    ViewerTest() : THostTest("viewer") {}
    TViewerForm& Open(const std::vector<std::string>& uids) {
        if (!host) MakeHost();
        EXPECT_EQ(host->OpenLocalStudies(uids), int(uids.size()));
        auto& v = host->Viewer();
        EXPECT_TRUE(WaitUntil([&] { return !v.dView(1)->DCMfilename().isEmpty(); }, 10s)) << "no first image";
        return v;
    }
};

}  // namespace

TEST_F(ViewerTest, ControlsTimersAndMenusCarryTheirNames) {
    MakeHost();
    TViewerForm& f = host->Viewer();
    EXPECT_EQ(Name(f.objectName()), "ViewerForm");
    EXPECT_EQ(Name(f.windowTitle()), "Workstation");
    for (const char* n : {"fpSeriesThumb", "SeriesScrollBox", "TabControl1", "Background", "dViewTF", "ScoutPanel",
                          "Scoutpilot", "MenuePanel", "Buttonpanel", "BitBtn1", "BitBtn16", "PostProcBtn", "ToolButton",
                          "CloseBtn", "SBitBtn1", "sBitBtn10", "FastStackPanel", "FastStackBar", "LeftPanel", "LeftBar",
                          "QueryTreePanel", "ViewerQueryTree", "CloseQueryBtn", "NotLoadedImg", "SRPreviewImage",
                          "Panel1", "Label1", "Gauge1", "Messages", "ControlWatch", "MainMenu1", "SplitViewMenue",
                          "SeriesList", "LUTPopup", "ToolPopup", "ZoomPopup", "RotatePopup", "CinePopup", "Windows",
                          "PostProcPopup"})
        EXPECT_NE(f.FindComponentByName(n), nullptr) << n;
    // Panels and views by number, the panels looked up without regard to case.
    for (int n = 1; n <= 36; ++n) {
        auto* pn = f.FindComponentByName(QStringLiteral("PNdView%1").arg(n));
        ASSERT_NE(pn, nullptr) << n;
        EXPECT_EQ(pn, f.PNdView(n));
        EXPECT_EQ(f.FindComponentByName(QStringLiteral("dView%1").arg(n)), f.dView(n));
    }
    EXPECT_EQ(Name(f.PNdView(1)->objectName()), "PndView1");
    EXPECT_EQ(Name(f.PNdView(3)->objectName()), "PNdView3");
    // Timers: interval and whether the form starts them.
    const struct {
        QTimer* t;
        int interval;
        bool on;
    } timers[] = {{f.Refreshtimer, 1000, false}, {f.UpdateTimer, 5000, false}, {f.TabIconTimer, 300, true},
                  {f.DowloadIconTimer, 500, true}, {f.Cursor3DTimer, 100, true}, {f.AutoPlayTimer, 41, false}};
    for (const auto& t : timers) {
        EXPECT_EQ(t.t->interval(), t.interval) << Name(t.t->objectName());
        EXPECT_EQ(t.t->isActive(), t.on) << Name(t.t->objectName());
    }
    // Menu items are actions by name with their captions.
    const struct {
        const char* name;
        const char* caption;
    } items[] = {{"AutoTile1", "Automatic tiling"}, {"N4x41", "4x4"}, {"NextSeries1", "Next Sequence"},
                 {"GanzeStudieabwhlen1", "Aktuelle Auswahl löschen"}, {"N45Drehung1", "90° Drehung im UZS"},
                 {"Storemeasurements1", "Store measurements in database"}, {"Dual1", "Dual"},
                 {"Modify1", "Modify "}, {"CloseViewer1", "Close Viewer"}, {"fixsidebar", "Fixed Sidebar"}};
    for (const auto& i : items) {
        QAction* a = f.Action(i.name);
        ASSERT_NE(a, nullptr) << i.name;
        EXPECT_EQ(a->text().toStdString(), i.caption);
    }
    EXPECT_FALSE(f.ControlWatch->EnableMove() || f.ControlWatch->EnableSize() || f.ControlWatch->EnableFront());
    // The automatic-tiling switch is off at start, whatever the settings said.
    EXPECT_FALSE(host->Settings().AutoTileViews);
    // Every view has its mouse tools.
    EXPECT_NE(f.dView(7)->findChild<QObject*>(), nullptr);
}

// The evidence road: a CT study of three series sent by storescu to a running ZelkServer, opened
// with OpenLocalStudies.
TEST_F(ViewerTest, StudySentToZelkServerOpensWithStripTabsAndFirstImage) {
    const auto files = prog.MakeStudy(kStudy, "A100", CtThreeSeries(kStudy));
    {
        auto server = prog.StartServer();
        ASSERT_TRUE(prog.Send(server->port(), files));
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(prog.Database() / kStudy / (kStudy + ".3") / "Image.dir"); }, 20s));
    }
    MakeHost();
    // The accession form of the command line finds it.
    EXPECT_EQ(host->FindByAccessions({"A100"}), std::vector<std::string>{kStudy});
    EXPECT_EQ(host->FindByAccessions({"A101", "A100", "A100"}), std::vector<std::string>{kStudy});
    EXPECT_TRUE(host->FindByAccessions({"A101"}).empty());
    TViewerForm& f = Open({kStudy});
    auto& table = f.ViewerSeriesTable();
    // Series in number order with their images; the strip shows three used slots.
    EXPECT_EQ(table.HighestSeries(0), 2);
    EXPECT_EQ(table.Count(0, 0), 4);
    EXPECT_EQ(table.Count(0, 1), 6);
    EXPECT_EQ(table.Count(0, 2), 1);
    EXPECT_EQ(table.First(0, 0), prog.Box().string() + "/" + kStudy + "/" + kStudy + ".1/" + kStudy + ".1.1.dcm");
    ASSERT_NE(f.SeriesSlot(3), nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(f.SeriesSlot(i)->Used()) << i;
        EXPECT_FALSE(f.SeriesSlot(i)->Picture().isNull()) << i;
    }
    EXPECT_FALSE(f.SeriesSlot(3)->Used());
    EXPECT_EQ(f.SeriesHints, (std::vector<std::string>{": 5 mm 1", ": 2.5 mm 2", ": Scout 3"}));
    EXPECT_EQ(Name(f.SeriesSlot(1)->toolTip()), ": 2.5 mm 2");
    // The count is written yellow on black at the top-left corner.
    const QImage p = f.SeriesSlot(1)->Picture();
    bool yellow = false;
    for (int y = 0; y < p.height() / 6 && !yellow; ++y)
        for (int x = 0; x < p.width() / 4 && !yellow; ++x) yellow = p.pixelColor(x, y) == QColor(Qt::yellow);
    EXPECT_TRUE(yellow);
    // The tab caption, byte for byte, and its icon.
    ASSERT_EQ(f.TabControl1->TabCount(), 1);
    EXPECT_EQ(f.TabControl1->TabCaption(0).toLatin1().toStdString(), "Viewer, Test, 19600101: CT from 20240312");
    EXPECT_EQ(f.TabControl1->GetTabImageIndex(0), 29);
    // The first image of the first series in dView1, the active view; 1x1 without automatic tiling.
    EXPECT_EQ(File(f.dView(1)), table.First(0, 0));
    EXPECT_EQ(f.getActViewer(), f.dView(1));
    EXPECT_EQ(f.CurrentSplit[0], (TViewerForm::TSplit{1, 1}));
    // The program heard of the show and of the current study.
    ASSERT_FALSE(host->Events.empty());
    EXPECT_EQ(host->Events.front(), 6);
    ASSERT_FALSE(host->StudyEvents.empty());
    EXPECT_EQ(host->StudyEvents.back().Text(THisRisStudyEvent::kAccession), "A100");
    // The thumbnail cache lies beside each series' first image.
    for (int s = 0; s < 3; ++s) EXPECT_TRUE(fs::exists(fs::path(table.First(0, s)).replace_extension(".bmp"))) << s;

    // With automatic tiling on, three series give 2x2 and the first three views are filled.
    f.Action("AutoTile1")->trigger();
    EXPECT_TRUE(host->Settings().AutoTileViews);
    f.FormShow();
    ASSERT_TRUE(WaitUntil([&] { return !f.dView(3)->DCMfilename().isEmpty(); }, 10s));
    EXPECT_EQ(f.CurrentSplit[0], (TViewerForm::TSplit{2, 2}));
    for (int v = 1; v <= 3; ++v) EXPECT_EQ(File(f.dView(v)), table.First(0, v - 1)) << v;
    EXPECT_TRUE(f.dView(4)->DCMfilename().isEmpty());
    EXPECT_TRUE(f.PNdView(4)->isVisible());
    EXPECT_FALSE(f.PNdView(5)->isVisible());
    // Closing tells the program and empties the table.
    f.close();
    EXPECT_EQ(host->Events.back(), 4);
    EXPECT_FALSE(table.Exists());
    EXPECT_EQ(host->LocalLinesCleared, 1);
}

TEST_F(ViewerTest, ThumbnailCacheIsWrittenOnTheFirstOpenAndReadOnTheSecond) {
    prog.Register(prog.MakeStudy(kStudy, "A1", {{kStudy + ".1", "1", "Axial", "5", 2}}));
    TViewerForm& f = Open({kStudy});
    const fs::path cache = fs::path(f.ViewerSeriesTable().First(0, 0)).replace_extension(".bmp");
    ASSERT_TRUE(fs::exists(cache));
    // A cache picture of one plain colour shows on the next open instead of a rendering.
    QImage green(50, 50, QImage::Format_RGB32);
    green.fill(QColor(0, 200, 0));
    ASSERT_TRUE(green.save(QString::fromStdString(cache.string()), "BMP"));
    f.FormShow();
    const QImage p = f.SeriesSlot(0)->Picture();
    ASSERT_FALSE(p.isNull());
    EXPECT_EQ(p.pixelColor(p.width() - 1, p.height() - 1), QColor(0, 200, 0));
}

TEST_F(ViewerTest, FullViewAndBackAndSingleModeHidesEveryView) {
    prog.Register(prog.MakeStudy(kStudy, "A1", CtThreeSeries(kStudy)));
    TViewerForm& f = Open({kStudy});
    f.dViewTileScreen(2, 2, 1);
    f.ActivateViewer(f.dView(3));
    f.dView1DblClick(f.dView(3));
    EXPECT_EQ(f.CurrentSplit[0], (TViewerForm::TSplit{1, 1}));
    EXPECT_TRUE(f.PNdView(3)->isVisible());
    for (int n : {1, 2, 4}) EXPECT_FALSE(f.PNdView(n)->isVisible()) << n;
    EXPECT_EQ(f.PNdView(3)->geometry().size(), QSize(f.ViewAreaWidth, f.ViewAreaHeight));
    f.dView1DblClick(f.dView(3));
    EXPECT_EQ(f.CurrentSplit[0], (TViewerForm::TSplit{2, 2}));
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(f.PNdView(n)->isVisible()) << n;
    EXPECT_EQ(f.getActViewer(), f.dView(3));
    // 3x3 with view 9 active, then 2x2: view 9 is hidden and view 1 active.
    f.dViewTileScreen(3, 3, 1);
    f.ActivateViewer(f.dView(9));
    f.dViewTileScreen(2, 2, 1);
    EXPECT_FALSE(f.PNdView(9)->isVisible());
    EXPECT_EQ(f.getActViewer(), f.dView(1));
    // Dual, view 20 active on monitor 2, back to Single: view 20 does not stay over the grid.
    // One offscreen screen: the user is told so in a message box.
    EXPECT_EQ(ShownMessage([&] { f.Dual1Click(); }), "No multi-monitor-system");
    f.dViewTileScreen(2, 1, 2);
    f.ActivateViewer(f.dView(20));
    EXPECT_EQ(f.getActViewer(), f.dView(20));
    f.Single1Click();
    EXPECT_FALSE(host->Settings().DualMonitor);
    f.dViewTileScreen(2, 2, 1);
    for (int n = 5; n <= 36; ++n) EXPECT_FALSE(f.PNdView(n)->isVisible()) << n;
}

TEST_F(ViewerTest, TileModePagesThroughTheSeries) {
    prog.Register(prog.MakeStudy(kStudy, "A1", {{kStudy + ".1", "1", "Axial", "5", 12}}));
    TViewerForm& f = Open({kStudy});
    f.dViewTileScreen(3, 2, 1);
    const auto& files = f.ViewerSeriesTable().Files(0, 0);
    ASSERT_EQ(files.size(), 12u);
    f.LeftBar->Item(2)->click();  // Tile
    EXPECT_TRUE(f.TileMode);
    auto* v4 = f.dView(4);
    f.ActivateViewer(v4);
    v4->setZelkactImgNb(10);
    v4->setDCMfilename(QString::fromLatin1(files[10].c_str()));
    f.StackImages();
    for (int v = 1; v <= 5; ++v) EXPECT_EQ(File(f.dView(v)), files[size_t(v + 6)]) << v;
    EXPECT_TRUE(f.dView(6)->DCMfilename().isEmpty());  // index 12 lies beyond the series
    EXPECT_EQ(f.dView(5)->ZelkactImgNb(), 11);
    // Leaving Tile mode re-creates the views.
    f.LeftBar->Item(4)->click();
    EXPECT_FALSE(f.TileMode);
    EXPECT_EQ(host->Settings().LeftToolBarIndex, 4);
}

TEST_F(ViewerTest, ThumbnailDraggedOntoAViewAndDoubleClicked) {
    prog.Register(prog.MakeStudy(kStudy, "A1", CtThreeSeries(kStudy)));
    TViewerForm& f = Open({kStudy});
    f.dViewTileScreen(2, 1, 1);
    auto& table = f.ViewerSeriesTable();
    QWidget* img = f.SeriesSlot(1)->Image;
    const QPoint start = img->rect().center();
    const QPoint target = img->mapFromGlobal(f.PNdView(2)->mapToGlobal(f.PNdView(2)->rect().center()));
    QTest::mousePress(img, Qt::LeftButton, {}, start);
    QTest::mouseMove(img, start + QPoint(2, 0));  // below the start distance: no drag yet
    QTest::mouseMove(img, target);
    QTest::mouseRelease(img, Qt::LeftButton, {}, target);
    EXPECT_EQ(File(f.dView(2)), table.First(0, 1));
    EXPECT_EQ(f.dView(2)->ZelkactSrNb(), 1);
    EXPECT_EQ(f.getActViewer(), f.dView(2));
    EXPECT_TRUE(f.SeriesSlot(1)->Raised());
    // A release over no view changes nothing.
    QTest::mousePress(img, Qt::LeftButton, {}, start);
    QTest::mouseMove(img, start + QPoint(0, -40));
    QTest::mouseRelease(img, Qt::LeftButton, {}, start + QPoint(0, -40));
    EXPECT_EQ(File(f.dView(2)), table.First(0, 1));
    // A double click shows the series in the active view and resets its flips.
    f.dView(2)->setDCMflipImageRight(true);
    QTest::mouseDClick(f.SeriesSlot(2)->Image, Qt::LeftButton);
    EXPECT_EQ(File(f.dView(2)), table.First(0, 2));
    EXPECT_FALSE(f.dView(2)->DCMflipImageRight());
    // Series navigation on the active view.
    f.PreviousSequence1Click();
    EXPECT_EQ(f.dView(2)->ZelkactSrNb(), 1);
    f.LastSequence1Click();
    EXPECT_EQ(f.dView(2)->ZelkactSrNb(), 2);
    f.FirstSequence1Click();
    EXPECT_EQ(f.dView(2)->ZelkactSrNb(), 0);
    EXPECT_EQ(File(f.dView(2)), table.First(0, 0));
    // Every third image of the 6-image series: 0 and 3; twice gives them twice.
    f.NextSeries1Click();
    f.SelectImages(false, 3);
    f.SelectImages(false, 3);
    const auto& s = table.Files(0, 1);
    EXPECT_EQ(f.SelectionList, (std::vector<std::string>{s[0], s[3], s[0], s[3]}));
}

TEST_F(ViewerTest, ChosenSeriesAreComparedExactly) {
    // "X.1" must not be kept when only "X.10" was chosen.
    prog.Register(prog.MakeStudy(kStudy, "A1",
                                 {{kStudy + ".1", "1", "One", "5", 1}, {kStudy + ".10", "2", "Ten", "5", 2}}));
    MakeHost();
    auto& db = host->ViewerDatabase();
    ASSERT_TRUE(db.SetStudyInstanceUID(kStudy));
    varkon::core::TStudyInfo s = db.CurrentStudy;
    s.Local = true;
    s.Selection = varkon::core::kSelectSeries;
    varkon::core::TSeriesInfo one, ten;
    one.SeriesInstanceUID = kStudy + ".1";
    ten.SeriesInstanceUID = kStudy + ".10";
    ten.Selected = true;
    s.Series = {one, ten, {}};
    host->ViewerStudies()->assign({s});
    host->ViewerTabs() = {"0"};
    auto& f = host->Viewer();
    f.show();
    ASSERT_TRUE(WaitUntil([&] { return !f.dView(1)->DCMfilename().isEmpty(); }, 10s));
    EXPECT_EQ(f.ViewerSeriesTable().HighestSeries(0), 0);
    EXPECT_EQ(f.ViewerSeriesTable().Count(0, 0), 2);
    EXPECT_NE(f.ViewerSeriesTable().First(0, 0).find(kStudy + ".10/"), std::string::npos);
}

TEST_F(ViewerTest, HostileStudyUidLoadsNothing) {
    MakeHost();
    varkon::core::TStudyInfo s;
    s.StudyInstanceUID = "../../etc";
    s.Local = true;
    s.Selection = 1;
    varkon::core::TSeriesInfo se;
    se.SeriesInstanceUID = "1.2";
    s.Series = {se, {}};
    host->ViewerStudies()->assign({s});
    host->ViewerTabs() = {"0"};
    auto& f = host->Viewer();
    f.show();
    QTest::qWait(300);
    EXPECT_EQ(f.ViewerSeriesTable().HighestSeries(0), 0);  // untouched
    EXPECT_TRUE(f.ViewerSeriesTable().Empty(0, 0));
    EXPECT_EQ(f.TabControl1->TabCount(), 1);
}

TEST_F(ViewerTest, AppendedStudyOfAnUnknownNodeStillGetsItsTab) {
    prog.Register(prog.MakeStudy(kStudy, "A1", CtThreeSeries(kStudy)));
    TViewerForm& f = Open({kStudy});
    varkon::core::TStudyInfo other;
    other.StudyInstanceUID = "1.2.3.4.5";
    other.PatientName = "Other, Pat";
    other.Source = "NOWHERE";  // the node list does not know it
    host->AppendStudy(other);
    ASSERT_TRUE(WaitUntil([&] { return f.TabControl1->TabCount() == 2; }, 5s));
    EXPECT_EQ(f.LastTabHandled, 1);
    // Nothing but the name is known of it yet: no separators of empty parts.
    EXPECT_EQ(f.TabControl1->TabCaption(1).toStdString(), "Other, Pat");
    ASSERT_TRUE(WaitUntil([&] { return !host->FinishedJobs.empty(); }, 20s));
    EXPECT_EQ(host->FinishedJobs[0], "1.2.3.4.5 failed");
    EXPECT_EQ(host->CurrentOpenJob(), nullptr);
    // The first tab kept its study.
    EXPECT_EQ(f.ViewerSeriesTable().HighestSeries(0), 2);
}

TEST_F(ViewerTest, DownloadIconSwapsPictures17And18WhileAJobRuns) {
    MakeHost();
    auto* images = host->SmallImages();
    const QImage p17 = images->GetBitmap(17), p18 = images->GetBitmap(18);
    images->Move(17, 18);
    EXPECT_EQ(images->GetBitmap(17), p18);
    EXPECT_EQ(images->GetBitmap(18), p17);
    images->Move(17, 18);
    EXPECT_EQ(images->GetBitmap(17), p17);
    images->Move(17, 40);  // outside: nothing
    EXPECT_EQ(images->Count(), 37);
}

// The window on a real X server: the first image of the study in dView1, taken from the screen and
// compared with DCMTK's rendering of the same file. Runs only on the xcb platform (under
// xvfb-run); the picture is left in the build folder for a person to look at.
TEST_F(ViewerTest, ScreenshotFirstImageAgainstDcm2pnm) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    prog.Register(prog.MakeStudy(kStudy, "A100", CtThreeSeries(kStudy)));
    MakeHost();
    host->Settings().ViewerFormLeft = 0;
    host->Settings().ViewerFormTop = 0;
    host->Settings().ViewerFormWidth = 1280;
    host->Settings().ViewerFormHeight = 1024;
    TViewerForm& f = Open({kStudy});
    f.dViewTileScreen(2, 2, 1);
    f.LoadSeriesIntoView(2, 0, 1);
    f.LoadSeriesIntoView(3, 0, 2);
    QTest::qWait(800);
    if (getenv("VIEWER_DEBUG")) {
        auto g = [](const QWidget* w) { auto r = w->geometry(); return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" + std::to_string(r.height()) + (w->isVisible() ? " vis" : " hid"); };
        std::cerr << "fp " << g(f.fpSeriesThumb) << " client " << g(f.fpSeriesThumb->Client()) << " box " << g(static_cast<QWidget*>(f.SeriesScrollBox))
                  << " strip " << g(f.SeriesStrip) << " slot1 " << g(f.SeriesSlot(0)) << " img1 " << g(f.SeriesSlot(0)->Image)
                  << " slot2 " << g(f.SeriesSlot(1)) << " pic " << f.SeriesSlot(0)->Picture().width() << std::endl;
        for (QWidget* w = QApplication::widgetAt(f.Background->mapToGlobal(QPoint(50, 8))); w; w = w->parentWidget())
            std::cerr << "  at: " << w->metaObject()->className() << " " << w->objectName().toStdString() << " " << g(w) << std::endl;
    }
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(screen.isNull());
    screen.save(QString::fromStdString((fs::path(VARKON_BINARY_DIR) / "viewer" / "tests" / "viewer_screenshot.png").string()));

    // DCMTK's rendering of the same file with the same window (the view's current one).
    auto* v1 = f.dView(1);
    const std::string file = v1->DCMfilename().toStdString();
    const fs::path pgm = prog.Objects() / "first.pgm";
    const double c = v1->DCMwinCenter(), w = v1->DCMwinWidth();
    auto r = varkon::platform::runProcess({"dcm2pnm", "+Ww", std::to_string(c), std::to_string(w), "+op", file,
                                           pgm.string()},
                                          std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QImage ref;
    ASSERT_TRUE(ref.load(QString::fromStdString(pgm.string())));
    ref = ref.convertToFormat(QImage::Format_RGB32);
    // On the screen: sample the centres of a 8x8 grid of image cells inside dView1's picture and
    // compare with DCMTK's pixel there (the picture is scaled, smoothing allowed for).
    const QRect img(v1->Image->mapToGlobal(QPoint(0, 0)), v1->Image->size());
    ASSERT_GT(img.width(), 100);
    ASSERT_TRUE(QRect(0, 0, screen.width(), screen.height()).contains(img));
    int bad = 0, total = 0;
    for (int gy = 0; gy < 8; ++gy)
        for (int gx = 0; gx < 8; ++gx) {
            const int sx = img.left() + (2 * gx + 1) * img.width() / 16, sy = img.top() + (2 * gy + 1) * img.height() / 16;
            const int rx = (2 * gx + 1) * ref.width() / 16, ry = (2 * gy + 1) * ref.height() / 16;
            ++total;
            if (std::abs(qGray(screen.pixel(sx, sy)) - qGray(ref.pixel(rx, ry))) > 24) ++bad;
        }
    EXPECT_LE(bad, total / 8) << bad << " of " << total << " places differ";
    // The active view's frame is blue, the other tiled panels grey, the strip black around slots.
    const QPoint frame = f.PNdView(1)->mapToGlobal(QPoint(0, f.PNdView(1)->height() / 2));
    EXPECT_EQ(QColor(screen.pixel(frame)), QColor(Qt::blue));
    const QPoint frame4 = f.PNdView(4)->mapToGlobal(QPoint(0, f.PNdView(4)->height() / 2));
    EXPECT_NE(QColor(screen.pixel(frame4)), QColor(Qt::blue));
}

// Images that arrive at the store server while the viewer shows the study: the new series gets
// its thumbnail and goes into the empty view, a series that grows shows its new count.
TEST_F(ViewerTest, ArrivingImagesShowWhileTheViewerShows) {
    const auto specs = CtThreeSeries(kStudy);
    const auto files = prog.MakeStudy(kStudy, "A100", specs);  // 4 + 6 + 1
    auto server = prog.StartServer();
    // First the first three images of series 1.
    ASSERT_TRUE(prog.Send(server->port(), {files[0], files[1], files[2]}));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(prog.Database() / kStudy / (kStudy + ".1") / "Image.dir"); }, 20s));
    MakeHost();
    host->Settings().Monitor1SplitX = 2;  // 2x1: view 2 waits empty
    TViewerForm& f = Open({kStudy});
    auto& table = f.ViewerSeriesTable();
    EXPECT_EQ(f.CurrentSplit[0], (TViewerForm::TSplit{2, 1}));
    ASSERT_TRUE(WaitUntil([&] { return table.Count(0, 0) == 3; }, 10s));
    EXPECT_TRUE(f.dView(2)->DCMfilename().isEmpty());
    // The rest of series 1 and series 2 arrive.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(prog.Send(server->port(), {files[3], files[4], files[5], files[6], files[7], files[8], files[9]}));
    ASSERT_TRUE(WaitUntil([&] { return !f.dView(2)->DCMfilename().isEmpty() && table.Count(0, 1) == 6 && table.Count(0, 0) == 4; }, 15s))
        << table.Count(0, 0) << " " << table.Count(0, 1);
    std::cerr << "arrival to shown: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()
              << " ms\n";
    EXPECT_EQ(File(f.dView(2)), table.First(0, 1));
    EXPECT_EQ(table.HighestSeries(0), 1);
    EXPECT_TRUE(f.SeriesSlot(1)->Used());
    EXPECT_FALSE(f.SeriesSlot(2)->Used());
    // dView1 kept its image.
    EXPECT_EQ(File(f.dView(1)), table.First(0, 0));
}

// Studies appended to a showing viewer: each gets its tab and a move of the whole study from the
// node named in its record; the second waits until the first move has ended.
TEST_F(ViewerTest, AppendedStudiesAreMovedOneAfterTheOther) {
    const std::string b = kStudy + "2", c = kStudy + "3";
    prog.Register(prog.MakeStudy(kStudy, "A1", {{kStudy + ".1", "1", "Local", "5", 1}}));
    auto bFiles = prog.MakeStudy(b, "B1", {{b + ".1", "1", "B one", "5", 2}, {b + ".2", "2", "B two", "5", 2}}, "Bee^Pat");
    auto cFiles = prog.MakeStudy(c, "C1", {{c + ".1", "1", "C one", "5", 3}}, "Cee^Pat");
    auto server = prog.StartServer();
    std::vector<fs::path> all = bFiles;
    all.insert(all.end(), cFiles.begin(), cFiles.end());
    TQrArchive pacs(server->port(), all);
    ASSERT_TRUE(pacs.ok());
    TViewerForm& f = Open({kStudy});
    host->SetNodes({{"PACS", "127.0.0.1", std::to_string(pacs.port()), "QRSCP"}});
    for (const auto& [uid, name] : {std::pair{b, "Bee, Pat"}, std::pair{c, "Cee, Pat"}}) {
        varkon::core::TStudyInfo s;
        s.StudyInstanceUID = uid;
        s.PatientName = name;
        s.Source = "PACS";
        // The series as the browser's series query listed them.
        for (const char* n : {".1", ".2"}) {
            varkon::core::TSeriesInfo se;
            se.SeriesInstanceUID = uid + n;
            s.Series.push_back(se);
        }
        s.Series.emplace_back();
        host->AppendStudy(s);
    }
    // The second appended study gets its tab only after the first move ended.
    ASSERT_TRUE(WaitUntil([&] { return f.TabControl1->TabCount() == 3; }, 60s)) << f.TabControl1->TabCount();
    ASSERT_FALSE(host->FinishedJobs.empty());
    EXPECT_EQ(host->FinishedJobs[0], b + " finished successfully");
    ASSERT_TRUE(WaitUntil([&] { return host->FinishedJobs.size() == 2; }, 60s));
    EXPECT_EQ(host->FinishedJobs[1], c + " finished successfully");
    // The moved study is local now: picking its tab loads its two series (once the store server
    // has filed the last object, a moment after the move's end).
    ASSERT_TRUE(WaitUntil([&] {
        varkon::core::TpacsDatabaseClass db;
        db.OpenDatabaseFiles(prog.Database().string() + "/");
        db.SetImageRoot(prog.Box().string() + "/");
        return db.SetStudyInstanceUID(b) && db.SetSeriesInstanceUID(b + ".2") && db.SeriesFiles.size() == 2;
    }, 20s));
    f.TabControl1->setTabIndex(1);
    f.TabControl1MouseDown(Qt::LeftButton, f.TabControl1->TabRect(1).left() + 50, 5);
    EXPECT_EQ(f.ViewerSeriesTable().HighestSeries(1), 1);
    EXPECT_EQ(f.ViewerSeriesTable().Count(1, 1), 2);
    // A study the user picked is not loaded into the views by itself; the strip shows its series
    // and a double click puts one into the active view.
    EXPECT_TRUE(WaitUntil([&] { return f.SeriesSlot(1)->Used(); }, 10s));
    QTest::qWait(200);
    EXPECT_TRUE(f.dView(1)->DCMfilename().isEmpty());
    EXPECT_FALSE(f.SeriesSlot(2)->Used());
    QTest::mouseDClick(f.SeriesSlot(1)->Image, Qt::LeftButton);
    EXPECT_EQ(File(f.dView(1)), f.ViewerSeriesTable().First(1, 1));
    EXPECT_EQ(f.dView(1)->ZelkactStdNb(), 1);
    // "No images" (19) turns into the study icon at the tab timer's next tick once the tab has series.
    EXPECT_TRUE(WaitUntil([&] { return f.TabControl1->GetTabImageIndex(1) == 29; }, 5s))
        << f.TabControl1->GetTabImageIndex(1);
}

// A study of four series retrieved by series from the archive into the store server while its
// tab is the chosen one: the strip's counts only grow, a slot of a series not yet filed shows
// the placeholder, and at the end every slot shows its picture with the full count.
TEST_F(ViewerTest, SeriesRetrievedOneByOneTurnFromPlaceholdersIntoPictures) {
    const std::string b = kStudy + "4";
    prog.Register(prog.MakeStudy(kStudy, "A1", {{kStudy + ".1", "1", "Local", "5", 1}}));
    std::vector<TSeriesSpec> specs;
    for (int k = 1; k <= 4; ++k) specs.push_back({b + "." + std::to_string(k), std::to_string(k), "S" + std::to_string(k), "5", 8});
    auto files = prog.MakeStudy(b, "B4", specs, "Bee^Pat");
    auto server = prog.StartServer();
    TQrArchive pacs(server->port(), files);
    ASSERT_TRUE(pacs.ok());
    TViewerForm& f = Open({kStudy});
    host->SetNodes({{"PACS", "127.0.0.1", std::to_string(pacs.port()), "QRSCP"}});
    varkon::core::TStudyInfo s;
    s.StudyInstanceUID = b;
    s.PatientName = "Bee, Pat";
    s.Source = "PACS";
    for (const auto& spec : specs) {
        varkon::core::TSeriesInfo se;
        se.SeriesInstanceUID = spec.Uid;
        s.Series.push_back(se);
    }
    s.Series.emplace_back();
    host->AppendStudy(s);
    ASSERT_TRUE(WaitUntil([&] { return f.TabControl1->TabCount() == 2; }, 30s));
    f.TabControl1->setTabIndex(1);
    f.TabControl1MouseDown(Qt::LeftButton, f.TabControl1->TabRect(1).left() + 50, 5);
    auto& table = f.ViewerSeriesTable();
    const QSize placeholder = f.NotLoadedImg->Picture.size();
    auto filed = [&] {
        int n = 0;
        for (int i = 0; i <= table.HighestSeries(1); ++i) n += table.Count(1, i);
        return n;
    };
    // Sampled while the move runs: what is filed never shrinks, and a slot beyond the filed
    // series is a placeholder.
    int last = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until && filed() < 32) {
        const int now = filed();
        EXPECT_GE(now, last);
        last = now;
        for (int i = table.HighestSeries(1) + 1; i < 4; ++i)
            if (f.SeriesSlot(i)->Used()) EXPECT_EQ(f.SeriesSlot(i)->Picture().size(), placeholder) << i;
        QTest::qWait(5);
    }
    ASSERT_TRUE(WaitUntil([&] { return filed() == 32 && !host->FinishedJobs.empty(); }, 30s)) << filed();
    EXPECT_EQ(host->FinishedJobs[0], b + " finished successfully");
    // The strip is redrawn on the next tick once the last series is filed.
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < 4; ++i)
            if (!f.SeriesSlot(i)->Used() || f.SeriesSlot(i)->Picture().size() == placeholder) return false;
        return true;
    }, 10s));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(table.Count(1, i), 8) << i;
    EXPECT_FALSE(f.SeriesSlot(4)->Used());
    EXPECT_TRUE(WaitUntil([&] { return f.TabControl1->GetTabImageIndex(1) == 29; }, 5s))
        << f.TabControl1->GetTabImageIndex(1);
}

// Reading a disc without a local copy (lite mode): the series come from the study records; a
// multi-frame object lists each frame, a report is listed by the page made from it, and no
// thumbnail is written beside the disc's files.
TEST_F(ViewerTest, DirectModeListsFramesAndReportPagesInLiteMode) {
    const fs::path disc = prog.Objects() / "disc";
    fs::create_directories(disc);
    // A multi-frame object of three 4x4 16-bit frames, written by DCMTK's dump2dcm.
    const fs::path mf = disc / "MF0001";
    {
        std::string dump = "(0002,0010) UI [1.2.840.10008.1.2.1]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7.3]\n"
                           "(0008,0018) UI [1.2.3.4.1.1]\n(0008,0060) CS [OT]\n(0020,000d) UI [1.2.3.4]\n"
                           "(0020,000e) UI [1.2.3.4.1]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
                           "(0028,0008) IS [3]\n(0028,0010) US 4\n(0028,0011) US 4\n(0028,0100) US 16\n"
                           "(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n(7fe0,0010) OW ";
        for (int i = 0; i < 48; ++i) dump += (i ? "\\" : "") + std::to_string(i * 80);
        dump += "\n";
        const fs::path txt = prog.Objects() / "mf.txt";
        varkon::dorrit::testing::WriteAll(txt, dump);
        auto r = varkon::platform::runProcess({"dump2dcm", "+te", "-g", txt.string(), mf.string()}, std::chrono::seconds(30));
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const fs::path sr = disc / "SR0001";
    fs::copy_file(varkon::testing::pydicomTestFiles() / "test-SR.dcm", sr);
    MakeHost();
    host->SetFolders(disc.string(), "direct");
    host->SetLiteMode(true);
    host->Settings().AutoLoadSeries = false;  // lite mode forces it on
    auto image = [](const fs::path& f, const char* cls) {
        varkon::core::TImageInfo i;
        i.FileName = f.string();
        i.SOPClassUID = cls;
        return i;
    };
    varkon::core::TStudyInfo s;
    s.StudyInstanceUID = "1.2.3.4";
    s.PatientName = "Disc, Pat";
    s.Source = "Filesystem";
    s.Selection = varkon::core::kSelectSeries;
    varkon::core::TSeriesInfo a, r, skipped;
    a.SeriesInstanceUID = "1.2.3.4.1";
    a.Selected = true;
    a.Images = {image(mf, "1.2.840.10008.5.1.4.1.1.7.3"), {}};
    r.SeriesInstanceUID = "1.2.3.4.2";
    r.Selected = true;
    r.Images = {image(sr, "1.2.840.10008.5.1.4.1.1.88.33"), {}};
    skipped.SeriesInstanceUID = "1.2.3.4.3";
    skipped.Images = {image(disc / "NONE", "1.2.840.10008.5.1.4.1.1.2"), {}};
    varkon::core::TStudyInfo none = s;
    none.StudyInstanceUID = "1.2.3.5";
    for (auto& se : none.Series) se.Selected = false;
    s.Series = {a, r, skipped, {}};
    none.Series = {skipped, {}};
    host->ViewerStudies()->assign({s, none});
    host->ViewerTabs() = {"0", "1"};
    auto& f = host->Viewer();
    f.show();
    auto& table = f.ViewerSeriesTable();
    ASSERT_TRUE(WaitUntil([&] { return !f.dView(1)->DCMfilename().isEmpty(); }, 10s))
        << table.Count(0, 0) << " " << table.Count(0, 1) << " " << table.First(0, 0);
    EXPECT_TRUE(host->Settings().AutoLoadSeries);
    EXPECT_EQ(table.HighestSeries(0), 1);
    ASSERT_EQ(table.Count(0, 0), 3);
    EXPECT_EQ(table.Files(0, 0)[0], mf.string() + "#FRM1");
    EXPECT_EQ(table.Files(0, 0)[2], mf.string() + "#FRM3");
    ASSERT_EQ(table.Count(0, 1), 1);
    EXPECT_TRUE(fs::exists(table.First(0, 1))) << table.First(0, 1);
    EXPECT_EQ(fs::path(table.First(0, 1)).extension().string().size(), 4u);  // ".HTM"/".htm"
    // The report's slot shows the report picture; nothing was written to the disc's folder.
    EXPECT_EQ(f.SeriesSlot(1)->Picture().pixelColor(10, 190), f.SRPreviewImage->Picture.pixelColor(10, 190));
    EXPECT_FALSE(fs::exists(disc / "MF0001.bmp"));
    // A study with no chosen series shows nothing.
    EXPECT_EQ(table.HighestSeries(1), -1);
    EXPECT_FALSE(f.Action("Seriessortorder1")->isEnabled());
    EXPECT_FALSE(f.Action("Calibrate1")->isEnabled());
}

// A real medium: a multi-frame object (dump2dcm) and pydicom's report in one study, indexed by
// DCMTK's dcmmkdir, read by the workstation's DICOMDIR reader into the study records the browser
// hands over. The viewer lists the frames and the report page and shows the first frame.
TEST_F(ViewerTest, DirectModeFromADcmmkdirMedium) {
    const fs::path disc = prog.Objects() / "medium";
    fs::create_directories(disc);
    const std::string study = "1.2.276.0.7230010.3.1.4.2139363186.7819.982086466.2";  // the report's study
    const fs::path mf = disc / "MF0001";
    {
        std::string dump = "(0002,0010) UI [1.2.840.10008.1.2.1]\n(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7.3]\n"
                           "(0008,0018) UI [1.2.3.4.1.1]\n(0008,0060) CS [OT]\n(0010,0010) PN [Test^S R]\n"
                           "(0020,000d) UI [" + study + "]\n(0020,000e) UI [1.2.3.4.1]\n(0020,0011) IS [2]\n"
                           "(0020,0013) IS [1]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
                           "(0028,0008) IS [3]\n(0028,0010) US 4\n(0028,0011) US 4\n(0028,0100) US 16\n"
                           "(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n(7fe0,0010) OW ";
        for (int i = 0; i < 48; ++i) dump += (i ? "\\" : "") + std::to_string(i * 80);
        dump += "\n";
        const fs::path txt = prog.Objects() / "medium-mf.txt";
        varkon::dorrit::testing::WriteAll(txt, dump);
        auto r = varkon::platform::runProcess({"dump2dcm", "+te", "-g", txt.string(), mf.string()}, std::chrono::seconds(30));
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const fs::path sr = disc / "SR0001";
    fs::copy_file(varkon::testing::pydicomTestFiles() / "test-SR.dcm", sr);
    {
        // +I: the report has no patient ID and the object no study date; dcmmkdir invents them.
        auto r = varkon::platform::runProcess({"dcmmkdir", "+I", "+D", (disc / "DICOMDIR").string(), "+id",
                                               disc.string(), "MF0001", "SR0001"},
                                              std::chrono::seconds(30));
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    varkon::core::THeaderClass header;
    ASSERT_EQ(header.BoundZondraEntries(), 31);
    varkon::core::TarrStudyInfo records;
    ASSERT_TRUE(header.ReadDicomDir((disc / "DICOMDIR").string(), records));
    ASSERT_EQ(records.size(), 2u);  // the study and the open slot
    varkon::core::TStudyInfo& s = records[0];
    ASSERT_EQ(s.StudyInstanceUID, study);
    // The whole study is chosen, as a double click on it in the browser does.
    s.Selection = varkon::core::kSelectStudy;
    varkon::core::SetSeriesSelection(s);
    int mfSeries = -1, srSeries = -1, used = 0;
    for (size_t k = 0; k < s.Series.size(); ++k) {
        if (varkon::core::IsEmptyRecord(s.Series[k])) continue;
        if (s.Series[k].SeriesInstanceUID == "1.2.3.4.1") mfSeries = used;
        else srSeries = used;
        ++used;
    }
    ASSERT_EQ(used, 2);
    ASSERT_GE(mfSeries, 0);
    ASSERT_GE(srSeries, 0);

    MakeHost();
    host->SetFolders(disc.string(), "direct");
    host->ViewerStudies()->assign({s});
    host->ViewerTabs() = {"0"};
    auto& f = host->Viewer();
    f.show();
    auto& table = f.ViewerSeriesTable();
    ASSERT_TRUE(WaitUntil([&] { return !f.dView(1)->DCMfilename().isEmpty(); }, 10s))
        << table.Count(0, 0) << " " << table.Count(0, 1);
    EXPECT_EQ(table.HighestSeries(0), 1);
    ASSERT_EQ(table.Count(0, mfSeries), 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(table.Files(0, mfSeries)[size_t(k)], mf.string() + "#FRM" + std::to_string(k + 1));
    ASSERT_EQ(table.Count(0, srSeries), 1);
    EXPECT_TRUE(fs::exists(table.First(0, srSeries))) << table.First(0, srSeries);
    // The first view shows the first series of the strip, the first frame when it is the object.
    EXPECT_EQ(File(f.dView(1)), table.First(0, 0));
    // The object's thumbnail is its first frame; a double click shows it in the active view.
    EXPECT_NE(f.SeriesSlot(mfSeries)->Picture().pixelColor(10, 190), f.SRPreviewImage->Picture.pixelColor(10, 190));
    QTest::mouseDClick(f.SeriesSlot(mfSeries)->Image, Qt::LeftButton);
    EXPECT_EQ(File(f.getActViewer()), mf.string());  // the view keeps the frame apart from the name
    EXPECT_TRUE(f.getActViewer()->ImageLoaded());
    EXPECT_EQ(f.getActViewer()->DCMgetZDim(), 3);
    EXPECT_EQ(f.getActViewer()->ZelkactSrNb(), mfSeries);
    EXPECT_EQ(f.SeriesSlot(srSeries)->Picture().pixelColor(10, 190), f.SRPreviewImage->Picture.pixelColor(10, 190));
    EXPECT_EQ(Name(f.TabControl1->TabCaption(0)).rfind("Test, S R", 0), 0u) << Name(f.TabControl1->TabCaption(0));
}

// Hot zones of a tab: the icon under the pointer, and a click in the refresh zone that only
// redraws the strip.
TEST_F(ViewerTest, TabHotZonesShowTheirIconsAndTheRefreshZoneKeepsTheViews) {
    prog.Register(prog.MakeStudy(kStudy, "A1", CtThreeSeries(kStudy)));
    TViewerForm& f = Open({kStudy});
    auto* tabs = f.TabControl1;
    const QRect r = tabs->TabRect(0);
    const struct {
        int x, icon;
    } cases[] = {{10, 15}, {20, 14}, {35, 29}, {14, 15}, {15, 14}};
    for (const auto& c : cases) {
        QTest::mouseMove(tabs, QPoint(r.left() + c.x, r.center().y()));
        EXPECT_EQ(tabs->GetTabImageIndex(0), c.icon) << c.x;
    }
    // A click in the refresh zone keeps the views and their images.
    f.dViewTileScreen(2, 1, 1);
    f.LoadSeriesIntoView(2, 0, 2);
    // Marked, not compared by address: a view made afresh may take the freed one's memory.
    f.dView(2)->setProperty("keptView", true);
    QTest::mouseMove(tabs, QPoint(r.left() + 5, r.center().y()));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(r.left() + 5, r.center().y()));
    EXPECT_TRUE(f.dView(2)->property("keptView").isValid());
    EXPECT_EQ(File(f.dView(2)), f.ViewerSeriesTable().First(0, 2));
    EXPECT_TRUE(f.StudyChosenByUser);
    // A click beyond the zone starts the study afresh: views re-created.
    QTest::mouseMove(tabs, QPoint(r.left() + 60, r.center().y()));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(r.left() + 60, r.center().y()));
    EXPECT_FALSE(f.dView(2)->property("keptView").isValid());
    EXPECT_FALSE(f.LayoutApplied);
    EXPECT_EQ(f.UpdateTimer->interval(), 50);
}

// Two screens (the offscreen platform's configuration): a tab dragged with the right button and
// dropped on screen 2 fills views 19 to 21 with its three series and empties 22 to 36.
TEST_F(ViewerTest, TwoScreensTabDroppedOnScreenTwo) {
    if (QGuiApplication::screens().size() < 2) GTEST_SKIP() << "needs two screens";
    prog.Register(prog.MakeStudy(kStudy, "A1", CtThreeSeries(kStudy)));
    TViewerForm& f = Open({kStudy});
    EXPECT_EQ(ShownMessage([&] { f.Dual1Click(); }), "");
    EXPECT_TRUE(host->Settings().DualMonitor);
    f.dViewTileScreen(4, 4, 2);
    for (int n : {22, 30}) f.LoadSeriesIntoView(n, 0, 1);
    ASSERT_FALSE(f.dView(22)->DCMfilename().isEmpty());
    auto* tabs = f.TabControl1;
    const QPoint press = tabs->TabRect(0).center();
    const QPoint drop = tabs->mapFromGlobal(QPoint(f.x() + f.width() * 3 / 4, f.y() + f.height() / 2));
    QTest::mousePress(tabs, Qt::RightButton, {}, press);
    EXPECT_TRUE(tabs->Dragging());
    QTest::mouseMove(tabs, drop);
    QTest::mouseRelease(tabs, Qt::RightButton, {}, drop);
    EXPECT_FALSE(tabs->Dragging());
    auto& table = f.ViewerSeriesTable();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(File(f.dView(19 + k)), table.First(0, k)) << 19 + k;
    for (int n = 22; n <= 36; ++n) EXPECT_TRUE(f.dView(n)->DCMfilename().isEmpty()) << n;
    EXPECT_TRUE(host->Settings().AutoLoadSeries);  // back to what it was
    // Back to one monitor: the second strip's views go.
    f.Single1Click();
    for (int n = 19; n <= 36; ++n) EXPECT_FALSE(f.PNdView(n)->isVisible()) << n;
}

// A JPEG 2000 study sent by storescu to a store server that accepts it is filed
// decompressed and shown like its uncompressed source by dcm2pnm; a JPEG-LS study, which nothing
// here decodes, is refused with a message that names the compression, in the view and in the strip.
TEST_F(ViewerTest, Jpeg2000FromTheServerIsShownAndJpegLsIsRefusedByName) {
    const fs::path pd = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
    fs::copy_file(CODEC_LIBRARY, prog.Root() / "libcodec.so");
    const std::string j2kStudy = "1.2.826.0.1.3680043.9.7433.52.1", lsStudy = "1.2.826.0.1.3680043.9.7433.52.2";
    auto copyAs = [&](const std::string& name, const std::string& study) {
        const fs::path f = prog.Objects() / name;
        fs::copy_file(pd / name, f);
        auto r = varkon::platform::runProcess({"dcmodify", "-nb", "-m", "(0020,000D)=" + study, "-m",
                                               "(0020,000E)=" + study + ".1", "-m", "(0008,0018)=" + study + ".1.1",
                                               f.string()},
                                              30s);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return f;
    };
    const fs::path j2k = copyAs("MR_small_jp2klossless.dcm", j2kStudy);
    const fs::path ls = copyAs("MR_small_jpeg_ls_lossless.dcm", lsStudy);
    {
        // The server prefers JPEG 2000 lossless, so the object travels and arrives compressed.
        varkon::testing::DcmtkPeer server({(prog.Server() / "ZelkServer").string(), "+xv", "-dw", "-od",
                                           prog.Box().string(), "-aet", "ZELK", "{port}"});
        ASSERT_TRUE(server.running()) << server.output();
        const auto sent = varkon::platform::runProcess({"storescu", "-xv", "-aet", "SENDER", "-aec", "ZELK", "127.0.0.1",
                                                        std::to_string(server.port()), j2k.string()},
                                                       120s);
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(prog.Database() / j2kStudy / (j2kStudy + ".1") / "Image.dir"); }, 20s));
    }
    // The JPEG-LS object is imported (the codec cannot decompress it: it is filed as it came).
    prog.Register({ls});
    const fs::path stored = prog.Box() / j2kStudy / (j2kStudy + ".1") / (j2kStudy + ".1.1.dcm");
    const auto dump = varkon::platform::runProcess({"dcmdump", "-M", "+P", "0002,0010", stored.string()}, 10s);
    EXPECT_NE(dump.out.find("LittleEndianExplicit"), std::string::npos)
        << dump.out << varkon::dorrit::testing::ReadAll(prog.Server() / "ServerLog.log");

    // Shown within 2 grey levels of dcm2pnm's rendering of the uncompressed source.
    MakeHost();
    TViewerForm& f = Open({j2kStudy});
    auto* v = f.dView(1);
    ASSERT_FALSE(v->Engine().Failed());
    v->setDCMbestFitZoom(false);
    v->setDCMzoomPct(100);
    v->setDCMwinCenter(600);
    v->setDCMwinWidth(1200);
    const fs::path pgm = prog.Objects() / "ref.pgm";
    auto r = varkon::platform::runProcess({"dcm2pnm", "+Ww", "600", "1200", (pd / "MR_small.dcm").string(), pgm.string()}, 30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(pgm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    std::vector<unsigned char> ref(size_t(w) * size_t(h));
    in.read(reinterpret_cast<char*>(ref.data()), std::streamsize(ref.size()));
    const auto& shown = v->Engine().Shown();
    ASSERT_EQ(shown.Width, w);
    ASSERT_EQ(shown.Height, h);
    ASSERT_EQ(shown.Bits, 8);
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(shown.Colors[shown.Data[i]] & 0xFF) - int(ref[i])));
    EXPECT_LE(worst, 2);
    host.reset();

    // JPEG-LS: the box the user reads, and the strip's slot.
    MakeHost();
    const std::string said = ShownMessage([&] { Open({lsStudy}); }, 10s);
    EXPECT_NE(said.find("JPEG-LS"), std::string::npos) << said;
    TViewerForm& g = host->Viewer();
    EXPECT_TRUE(g.dView(1)->Engine().Failed());
    ASSERT_GT(g.SeriesSlotCount(), 0);
    // (The strip is drawn again by the timers after the first image's load.)
    EXPECT_TRUE(WaitUntil([&] { return g.SeriesSlot(0)->toolTip().contains("JPEG-LS"); }, 5s))
        << g.SeriesSlot(0)->toolTip().toStdString();
    // The refresh timer's ticks set the series' hint again and keep the reason beside it.
    ASSERT_TRUE(g.Refreshtimer->isActive());
    QSignalSpy tick(g.Refreshtimer, &QTimer::timeout);
    ASSERT_TRUE(tick.wait(10000));
    EXPECT_TRUE(g.SeriesSlot(0)->toolTip().contains("JPEG-LS")) << g.SeriesSlot(0)->toolTip().toStdString();
    // The slot's picture is the refusal's (white text on black), not a grey rendering.
    const QImage slotPicture = g.SeriesSlot(0)->Picture().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(slotPicture.isNull());
    int white = 0, black = 0;
    for (int y = 0; y < slotPicture.height(); ++y)
        for (int x = 0; x < slotPicture.width(); ++x) {
            const int grey = qGray(slotPicture.pixel(x, y));
            white += grey > 230;
            black += grey < 25;
        }
    EXPECT_GT(white, 50);
    EXPECT_GT(black, slotPicture.width() * slotPicture.height() / 2);
    // No picture of the refusal is kept beside the file.
    EXPECT_FALSE(fs::exists(prog.Box() / lsStudy / (lsStudy + ".1") / (lsStudy + ".1.1.bmp")));
}

// A study appended without its modalities (a prior found on a node, not yet retrieved) shows
// them in its tab's caption once its images are in the index, and the name as its objects
// spell it (the node's answer is the lists' 8-bit text: "?" for Hanja and Hangul).
TEST_F(ViewerTest, PriorTabCaptionTakesItsModalityFromTheIndex) {
    const auto& korean = varkon::testing::kPersonNames[std::size(varkon::testing::kPersonNames) - 1];
    prog.Register(prog.MakeStudy(kStudy, "A1", CtThreeSeries(kStudy), korean.stored, {{"(0008,0005)", korean.charset}}));
    TViewerForm& f = Open({kStudy});
    ASSERT_NE(f.TabControl1->TabCaption(0).toStdString().find(": CT "), std::string::npos);
    // As a node's answer leaves it: no modalities in the record, the tab not loaded yet.
    host->ViewerStudies()->with([](varkon::core::TarrStudyInfo& s) { s[0].ModalitiesInStudy.clear(); });
    varkon::core::TStudyInfo record;
    ASSERT_TRUE(f.TabStudyHeader(0, record));
    f.TabControl1->SetTabCaption(0, f.ShownTabCaption(record));
    ASSERT_EQ(f.TabControl1->TabCaption(0).toStdString().find("CT"), std::string::npos);
    ASSERT_EQ(f.TabControl1->TabCaption(0).toStdString().rfind(korean.listedUtf8, 0), 0u);
    f.TabControl1->SetTabImageIndex(0, 19);
    f.show();
    ASSERT_TRUE(WaitUntil([&] { return f.TabControl1->GetTabImageIndex(0) == 29; }, 5s));
    EXPECT_NE(f.TabControl1->TabCaption(0).toStdString().find(": CT "), std::string::npos)
        << f.TabControl1->TabCaption(0).toStdString();
    // Hong^Gildong=洪^吉洞=홍^길동 as the lists write a name.
    EXPECT_EQ(f.TabControl1->TabCaption(0).toStdString().rfind(
                  "Hong, Gildong=\xE6\xB4\xAA, \xE5\x90\x89\xE6\xB4\x9E=\xED\x99\x8D, \xEA\xB8\xB8\xEB\x8F\x99, ", 0),
              0u)
        << f.TabControl1->TabCaption(0).toStdString();
    ASSERT_TRUE(f.TabStudyHeader(0, record));
    EXPECT_EQ(record.ModalitiesInStudy, "CT");
}

// Letters the 8-bit code page holds beyond Latin-1 (Š Œ Ž and the like) show in the tab as
// written, and the caption the print takes from the tab keeps them.
TEST_F(ViewerTest, TabCaptionShowsEveryLetterOfTheCodePage) {
    prog.Register(prog.MakeStudy(kStudy, "A1", CtThreeSeries(kStudy), "\xC5\xA0imek^\xC5\x92" "dile Zo\xC3\xAB",
                                 {{"(0008,0005)", "ISO_IR 192"}, {"(0010,0030)", ""}}));
    TViewerForm& f = Open({kStudy});
    f.show();
    ASSERT_EQ(f.TabControl1->TabCount(), 1);
    EXPECT_EQ(f.TabControl1->TabCaption(0).toStdString(), "\xC5\xA0imek, \xC5\x92" "dile Zo\xC3\xAB: CT from 20240312");
    EXPECT_EQ(varkon::platform::utf8ToCp1252(f.TabControl1->TabCaption(0).toStdString()),
              "\x8Aimek, \x8C" "dile Zo\xEB: CT from 20240312");
}

// A study whose record lacks parts (no birth date, a prior without modalities, a name-less
// patient) shows a tab caption without the separators of the missing parts.
TEST_F(ViewerTest, TabCaptionLeavesOutTheSeparatorsOfEmptyParts) {
    // A Latin-1 name (ISO_IR 100 bytes as the file holds them) and no birth date.
    prog.Register(prog.MakeStudy(kStudy, "A1", CtThreeSeries(kStudy), "Gon\xE7" "alves^Fran\xE7" "ois",
                                 {{"(0008,0005)", "ISO_IR 100"}, {"(0010,0030)", ""}}));
    TViewerForm& f = Open({kStudy});
    f.show();
    ASSERT_EQ(f.TabControl1->TabCount(), 1);
    EXPECT_EQ(f.TabControl1->TabCaption(0), QString::fromUtf8("Gonçalves, François: CT from 20240312"))
        << f.TabControl1->TabCaption(0).toStdString();
    // A picture of the strip for a person to look at.
    const QImage shot = f.TabControl1->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    if (const char* dir = std::getenv("VARKON_SHOTS")) shot.save(QString::fromLocal8Bit(dir) + "/tab_caption.png");

    struct Case {
        const char *name, *birth, *modalities, *date, *want;
    };
    const Case cases[] = {
        {"Viewer, Test", "19600101", "CT", "20240312", "Viewer, Test, 19600101: CT from 20240312"},
        {"Viewer, Test", "", "CT", "20240312", "Viewer, Test: CT from 20240312"},
        {"", "19600101", "CT", "20240312", "19600101: CT from 20240312"},
        {"", "", "CT", "20240312", "CT from 20240312"},
        {"Viewer, Test", "19600101", "", "20240312", "Viewer, Test, 19600101: from 20240312"},
        {"Viewer, Test", "", "CT\\MR", "", "Viewer, Test: CT\\MR"},
        {"Viewer, Test", "", "", "", "Viewer, Test"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        varkon::core::TStudyInfo s;
        s.PatientName = c.name;
        s.PatientBirthDate = c.birth;
        s.ModalitiesInStudy = c.modalities;
        s.StudyDate = c.date;
        EXPECT_EQ(f.TabCaption(s), c.want) << c.name << "|" << c.birth << "|" << c.modalities << "|" << c.date;
    }
}
