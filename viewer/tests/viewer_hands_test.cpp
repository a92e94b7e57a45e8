// The viewer's hands on its views, on the real form with a study filed at test time: the wheel
// through the viewer's event filter, paging in Tile mode, crossing series in Bind mode,
// drag-stepping and the yellow marks of synchronisation.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>
#include <fstream>
#include <gtest/gtest.h>

#include "core/netjobs/net_job.h"
#include "platform/process.h"
#include "view/control/tdview.h"
#include "viewer/standalone_host.h"
#include "viewer/tests/viewer_fixture.h"
#include "viewer/viewer_event_filter.h"
#include "viewer/export/export_part.h"
#include "viewer/viewer_form.h"

using namespace varkon::viewer;
using namespace varkon::viewer::testing;
using namespace std::chrono_literals;

namespace {

const std::string kStudy = "1.2.826.0.1.3680043.9.7433.30.1";

class HandsTest : public ::testing::Test {
protected:
    TProgramFolder prog{"hands"};
    std::unique_ptr<TStandaloneHost> host;
    TViewerForm* f = nullptr;

    // Series 1: 10 images, series 2: 3 images, series 3: 2 images.
    void SetUp() override {
        prog.Register(prog.MakeStudy(kStudy, "A30", {{kStudy + ".1", "1", "Ten", "5", 10},
                                                     {kStudy + ".2", "2", "Three", "5", 3},
                                                     {kStudy + ".3", "3", "Two", "5", 2}}));
        host = std::make_unique<TStandaloneHost>(prog.Root().string() + "/");
        host->Settings().ViewerFormWidth = 1200;
        host->Settings().ViewerFormHeight = 900;
        ASSERT_EQ(host->OpenLocalStudies({kStudy}), 1);
        f = &host->Viewer();
        ASSERT_TRUE(WaitUntil([&] { return !f->dView(1)->DCMfilename().isEmpty(); }, 10s));
        ASSERT_EQ(f->ViewerSeriesTable().Count(0, 0), 10);
    }
    void TearDown() override {
        if (host && host->CurrentOpenJob()) host->CurrentOpenJob()->WaitFor();
        host.reset();
    }
    std::string Shown(int v) const { return f->dView(v)->DCMfilename().toStdString(); }
    std::string FileOf(int series, int image) const { return f->ViewerSeriesTable().Files(0, series)[size_t(image)]; }
    // Puts image `image` of `series` into view v.
    void Put(int v, int series, int image) {
        auto* dv = f->dView(v);
        dv->setZelkactStdNb(0);
        dv->setZelkactSrNb(series);
        dv->setZelkactImgNb(image);
        dv->setDCMfilename(QString::fromLatin1(FileOf(series, image).c_str()));
    }
    static bool Wheel(QWidget* w, int delta) {
        QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        return QApplication::sendEvent(w, &e);
    }
    static void Move(varkon::view::TdView* v, int y) {
        const QPointF local(30, y);
        QMouseEvent e(QEvent::MouseMove, local, v->Image->mapToGlobal(local), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(v->Image, &e);
    }
};

}  // namespace

TEST_F(HandsTest, WheelStepsTheActiveViewOrTheViewUnderTheMouseAndNotOverTheStrip) {
    f->dViewTileScreen(2, 1, 1);
    Put(1, 0, 0);
    Put(2, 1, 0);
    f->ActivateViewer(f->dView(1));
    // The standalone host's event filter routes the wheel.
    struct {
        bool underMouse;
        QWidget* over;
        int delta;
        int img1, img2;
    } steps[] = {
        {false, f->dView(2)->Image, -120, 1, 0},  // towards the user: forward, on the active view
        {false, f->dView(2)->Image, -120, 2, 0},
        {false, f->dView(1)->Image, 120, 1, 0},   // away: back
        {true, f->dView(2)->Image, -120, 1, 1},   // the view under the mouse
        {true, f->dView(1)->Image, 120, 0, 1},
        {true, f->SeriesScrollBox->viewport(), -120, 0, 1},  // over the strip: not the viewer's wheel
    };
    for (size_t k = 0; k < std::size(steps); ++k) {
        const auto& s = steps[k];
        host->Settings().ScrollViewUnderMouse = s.underMouse;
        Wheel(s.over, s.delta);
        EXPECT_EQ(f->dView(1)->ZelkactImgNb(), s.img1) << k;
        EXPECT_EQ(f->dView(2)->ZelkactImgNb(), s.img2) << k;
        EXPECT_EQ(Shown(1), FileOf(0, s.img1)) << k;
        EXPECT_EQ(Shown(2), FileOf(1, s.img2)) << k;
    }
    EXPECT_FALSE(f->WheelAt(f->SeriesScrollBox, -120));
}

TEST_F(HandsTest, TilePagesByTheVisibleViewsAndStopsAtTheEnds) {
    f->dViewTileScreen(2, 2, 1);
    Put(1, 0, 0);
    f->ActivateViewer(f->dView(1));
    f->LeftBar->Item(2)->click();  // Tile
    ASSERT_TRUE(f->TileMode);
    f->ActivateViewer(f->dView(1));
    const struct {
        bool forward;
        int image;
    } steps[] = {{true, 4}, {true, 8}, {true, 8}, {false, 4}, {false, 0}, {false, 0}};
    for (const auto& s : steps) {
        f->StepImage(s.forward);
        EXPECT_EQ(f->dView(1)->ZelkactImgNb(), s.image);
        EXPECT_EQ(Shown(1), FileOf(0, s.image));
        // The grid is refilled from the page's first image.
        if (s.image + 1 < 10) EXPECT_EQ(Shown(2), FileOf(0, s.image + 1));
    }
}

TEST_F(HandsTest, BindCrossesIntoTheNeighbourSeriesOtherModesClamp) {
    f->ActivateViewer(f->dView(1));
    const struct {
        int mode, series, image;
        bool forward;
        int toSeries, toImage;
    } cases[] = {
        {1, 1, 2, true, 2, 0},   // Bind: last image of series 2 -> first of series 3
        {1, 2, 1, true, 2, 1},   // on the last series it stays
        {1, 1, 0, false, 0, 9},  // back from the first image: last image of the previous series
        {1, 0, 0, false, 0, 0},  // no series before the first
        {3, 1, 2, true, 1, 2},   // Lines: clamped
        {3, 1, 0, false, 1, 0},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        f->LeftBar->setItemIndex(c.mode);
        Put(1, c.series, c.image);
        f->StepImage(c.forward);
        EXPECT_EQ(f->dView(1)->ZelkactSrNb(), c.toSeries) << k;
        EXPECT_EQ(f->dView(1)->ZelkactImgNb(), c.toImage) << k;
        EXPECT_EQ(Shown(1), FileOf(c.toSeries, c.toImage)) << k;
    }
    // A crossing moves the scroll bar's range to the new series.
    f->LeftBar->setItemIndex(1);
    Put(1, 1, 2);
    f->StepImage(true);
    EXPECT_EQ(f->dView(1)->ScrollBar->maximum(), 1);
}

TEST_F(HandsTest, DragOfSixPixelsStepsOnceFivePixelsNot) {
    auto* v = f->dView(1);
    Put(1, 0, 3);
    v->setDCMtool(0);
    QTest::mousePress(v->Image, Qt::LeftButton, {}, QPoint(30, 100));
    const int pressY = f->LastPressY;
    ASSERT_NE(pressY, 0);
    Move(v, 100 + 5);
    EXPECT_EQ(v->ZelkactImgNb(), 3);
    Move(v, 100 + 6);  // six pixels below the press: forward
    EXPECT_EQ(v->ZelkactImgNb(), 4);
    EXPECT_EQ(Shown(1), FileOf(0, 4));
    Move(v, 100 + 1);  // five above the new mark: nothing
    EXPECT_EQ(v->ZelkactImgNb(), 4);
    Move(v, 100);      // six above: back
    EXPECT_EQ(v->ZelkactImgNb(), 3);
    QTest::mouseRelease(v->Image, Qt::LeftButton, {}, QPoint(30, 100));
}

TEST_F(HandsTest, CtrlClickMarksYellowExceptOnTheActiveViewOrInSync) {
    f->dViewTileScreen(3, 1, 1);
    Put(2, 1, 0);
    Put(3, 2, 0);
    const QColor blue = f->PNdView(1)->Color();
    f->ActivateViewer(f->dView(1));
    const QColor active = f->PNdView(1)->Color();
    (void)blue;
    int synced = 0;
    f->RenewSync = [&] { ++synced; };
    f->LeftBar->setItemIndex(3);  // Lines
    QTest::mouseClick(f->dView(2)->Image, Qt::LeftButton, Qt::ControlModifier, QPoint(20, 20));
    EXPECT_EQ(f->PNdView(2)->Color(), QColor(Qt::yellow));
    EXPECT_EQ(f->getActViewer(), f->dView(1));
    EXPECT_EQ(synced, 1);
    // On the active view Ctrl+click activates it (stays active, no mark).
    QTest::mouseClick(f->dView(1)->Image, Qt::LeftButton, Qt::ControlModifier, QPoint(20, 20));
    EXPECT_EQ(f->PNdView(1)->Color(), active);
    EXPECT_EQ(synced, 1);
    // In Sync mode Ctrl+click activates the pressed view.
    f->LeftBar->setItemIndex(0);
    QTest::mouseClick(f->dView(3)->Image, Qt::LeftButton, Qt::ControlModifier, QPoint(20, 20));
    EXPECT_EQ(f->getActViewer(), f->dView(3));
    EXPECT_EQ(f->PNdView(3)->Color(), active);
    EXPECT_EQ(synced, 1);
}

TEST_F(HandsTest, KeysGoToTheShortcutTableFirstThenToTheViewersOwnKeys) {
    auto* v = f->dView(1);
    f->ActivateViewer(v);
    QWidget* target = v->Image;
    // Down in Bind mode on the last image of series 2 shows series 3; on the last series it stays.
    f->LeftBar->setItemIndex(1);
    Put(1, 1, 2);
    f->dView1FilenameChange(v);
    QTest::keyClick(target, Qt::Key_Down);
    EXPECT_EQ(v->ZelkactSrNb(), 2);
    EXPECT_EQ(Shown(1), FileOf(2, 0));
    Put(1, 2, 1);
    f->dView1FilenameChange(v);
    QTest::keyClick(target, Qt::Key_Down);
    EXPECT_EQ(v->ZelkactSrNb(), 2);
    EXPECT_EQ(v->ZelkactImgNb(), 1);
    f->LeftBar->setItemIndex(3);
    Put(1, 0, 0);
    // Ctrl+H shows the histogram of a 16-bit image and never falls through to H (header dump).
    int histograms = 0, dumps = 0;
    f->ShowHistogram = [&] { ++histograms; };
    // Only the key's routing is checked here: the header dump window itself is modal.
    f->ExportPart->ExecModal = [&](QDialog&) {
        ++dumps;
        return 0;
    };
    QTest::keyClick(target, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(histograms, 1);
    EXPECT_EQ(dumps, 0);
    QTest::keyClick(target, Qt::Key_H);
    EXPECT_EQ(dumps, 1);
    // S toggles the shown image's mark; Ctrl+S selects the whole study, then on a red box clears.
    QTest::keyClick(target, Qt::Key_S);
    EXPECT_EQ(f->SelectionList, std::vector<std::string>{FileOf(0, 0)});
    EXPECT_EQ(v->SelectBox->BrushColor(), QColor(Qt::red));
    QTest::keyClick(target, Qt::Key_S);
    EXPECT_TRUE(f->SelectionList.empty());
    QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(f->SelectionList.size(), 15u);
    EXPECT_EQ(v->SelectBox->BrushColor(), QColor(Qt::red));
    QTest::keyClick(target, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(f->SelectionList.empty());
}

TEST_F(HandsTest, ShortcutFileBindsCtrlAToTheMagnifier) {
    {
        std::ofstream ini(prog.Root() / "ShortCuts.ini", std::ios::binary);
        ini << "[SHORTCUTS]\r\n65:1=ViewerForm.Lupe1\r\n";
    }
    QAction* lupe = f->Action("Lupe1");
    ASSERT_NE(lupe, nullptr);
    int triggered = 0;
    QObject::connect(lupe, &QAction::triggered, [&] { ++triggered; });
    QTest::keyClick(f->dView(1)->Image, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(triggered, 1);
    // The same key without Ctrl is not bound and does nothing of the viewer's own.
    QTest::keyClick(f->dView(1)->Image, Qt::Key_A);
    EXPECT_EQ(triggered, 1);
}

TEST_F(HandsTest, MeasurementsAreOneSharedListStoredWithTheStudyAndReadBack) {
    // Every view reads and writes the form's one list.
    for (int n : {1, 2, 36}) EXPECT_EQ(&f->dView(n)->MsmtList.get(), &f->StoredMeasurements) << n;
    const QString a = "1.2.3\\1\\9\\10\\10\\110\\10", b = "1.2.4\\1\\9\\5\\5\\5\\50";
    f->dView(2)->MsmtList.push_back(a);
    f->StoredMeasurements.push_back(b);
    EXPECT_EQ(f->dView(1)->MsmtList.size(), 2u);
    const std::filesystem::path folder = std::filesystem::path(host->DatabaseFolder()) / kStudy;
    const auto file = folder / "measurements.cfg";
    auto read = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_TRUE(f->Storemeasurements1Click());
    EXPECT_EQ(read(), a.toStdString() + "\r\n" + b.toStdString() + "\r\n");
    // A study folder that is gone: an error the user sees, the list kept.
    std::filesystem::rename(folder, folder.string() + ".away");
    bool stored = true;
    const std::string shown = ShownMessage([&] { stored = f->Storemeasurements1Click(); });
    EXPECT_FALSE(stored);
    EXPECT_NE(shown.find("Measurements not stored"), std::string::npos) << shown;
    EXPECT_EQ(f->StoredMeasurements.size(), 2u);
    std::filesystem::rename(folder.string() + ".away", folder);
    // A measurements.cfg that cannot be written (a folder holds its name): the box names it.
    std::filesystem::rename(file, file.string() + ".kept");
    std::filesystem::create_directory(file);
    const std::string unwritable = ShownMessage([&] { stored = f->Storemeasurements1Click(); });
    EXPECT_FALSE(stored);
    EXPECT_NE(unwritable.find("measurements.cfg could not be written"), std::string::npos) << unwritable;
    std::filesystem::remove(file);
    std::filesystem::rename(file.string() + ".kept", file);
    // Opened again (a new show empties the list and what it knew of the file), the stored lines
    // come back.
    f->StoredMeasurements.clear();
    f->FiledMeasurements.clear();
    f->RefreshSeriesThumbnails(false, 0);
    ASSERT_EQ(f->StoredMeasurements.size(), 2u);
    EXPECT_EQ(f->StoredMeasurements[0], a);
    // "Clear all" leaves the file; storing then writes it empty.
    f->Action("Clearallmeassurements1")->trigger();
    EXPECT_TRUE(f->dView(1)->MsmtList.empty());
    EXPECT_EQ(read().size(), a.size() + b.size() + 4);
    ASSERT_TRUE(f->Storemeasurements1Click());
    EXPECT_EQ(read(), "");
}

// A calibration of 100 pixels as 50 mm gives 0.5 mm: Pixel Spacing written, Imager Pixel Spacing
// only where the file had it, dcmodify's backup left beside the file.
TEST_F(HandsTest, CalibrationWritesPixelSpacingWithDcmodify) {
    const std::string with = FileOf(0, 1), without = FileOf(0, 2);
    using varkon::platform::runProcess;
    ASSERT_EQ(runProcess({"dcmodify", "-nb", "-i", "(0018,1164)=0.7\\0.7", with}, 30s).exitCode, 0);
    ASSERT_EQ(runProcess({"dcmodify", "-nb", "-imt", "-e", "(0018,1164)", without}, 30s).exitCode, 0);
    auto dump = [](const std::string& file, const char* tag) { return runProcess({"dcmdump", "+P", tag, file}, 30s).out; };
    for (const auto& file : {with, without}) ASSERT_TRUE(f->WriteCalibration(file, 0.5, 0.5)) << file;
    EXPECT_NE(dump(with, "0028,0030").find("[0.5000\\0.5000]"), std::string::npos) << dump(with, "0028,0030");
    EXPECT_NE(dump(with, "0018,1164").find("[0.5000\\0.5000]"), std::string::npos);
    EXPECT_NE(dump(without, "0028,0030").find("[0.5000\\0.5000]"), std::string::npos);
    EXPECT_EQ(dump(without, "0018,1164").find("0018,1164"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(with + ".bak"));
    // A file dcmodify cannot change is reported as a failure.
    EXPECT_FALSE(f->WriteCalibration((prog.Root() / "missing.dcm").string(), 0.5, 0.5));
}

// A right click opens the window presets (tools 0, 1, 2) or the zoom menu (tool 7) where the
// mouse is: on the picture and on the black panel beside it, far right in a wide window.
TEST_F(HandsTest, RightClickPopupsOpenAtTheMouse) {
    f->show();
    f->dViewTileScreen(1, 1, 1);
    Put(1, 0, 0);
    auto* v = f->dView(1);
    f->ActivateViewer(v);
    ASSERT_TRUE(WaitUntil([&] { return v->Image->isVisible() && v->Image->width() > 10; }, 5s));
    const struct {
        int tool;
        const char* menu;
        QWidget* target;
        QPoint at;
    } clicks[] = {
        // Where a menu fits below and right of the mouse on the screen (else the screen moves it).
        {0, "Windows", v->BgrPanel, QPoint(20, v->BgrPanel->height() / 3)},
        {1, "Windows", v->Image, QPoint(5, 5)},
        {7, "ZoomPopup", v->BgrPanel, QPoint(20, v->BgrPanel->height() / 4)},
    };
    // The picture lies away from the view's corner (a mapping from the view would miss by that).
    ASSERT_GT(v->Image->mapTo(v, QPoint(0, 0)).manhattanLength(), 40);
    for (const auto& c : clicks) {
        v->SelectTool(c.tool);
        QMenu* m = f->Popup(c.menu);
        ASSERT_NE(m, nullptr) << c.menu;
        const QPoint global = c.target->mapToGlobal(c.at);
        // The press opens the menu (the release would go to the menu itself).
        QTest::mousePress(c.target, Qt::RightButton, {}, c.at);
        ASSERT_TRUE(WaitUntil([&] { return m->isVisible(); }, 2s)) << c.menu;
        EXPECT_LE((m->geometry().topLeft() - global).manhattanLength(), 5)
            << c.menu << " at " << m->geometry().x() << "," << m->geometry().y() << " for a click at " << global.x()
            << "," << global.y();
        m->hide();
    }
    v->SelectTool(0);
}
