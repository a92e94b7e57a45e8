// The mouse tools on an offscreen view: scripted drags give byte-exact measurement records.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/testing/tempdir.h"
#include "view/control/tdview.h"
#include "view/render/tests/view_fixtures.h"
#include "view/tools/mouse_tools.h"

using namespace varkon::view;
using namespace varkon::view::tools;
using viewfix::Spec;
using varkon::imageio::DICOMdata;
namespace fs = std::filesystem;

namespace {

const char* kUid = "1.2.826.0.1.3680043.9.7433.3.1";

// Display value of pixel (x, y) of the 64 x 64 fixture: 10 x column + row - 1000.
int Value(int x, int y) { return 10 * x + y - 1000; }

fs::path ramp(const fs::path& dir, bool spacing, int frames = 1, int instance = 1) {
    Spec s;
    s.Rows = s.Columns = 64;
    s.Frames = frames;
    s.Instance = instance;
    s.Extra = {"(0028,1050) DS [0]", "(0028,1051) DS [2000]", "(0028,1052) DS [-1024]", "(0028,1053) DS [1]"};
    if (spacing) s.Extra.push_back("(0028,0030) DS [0.5\\0.5]");
    std::vector<int> v;
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) v.push_back(Value(x, y) + 1024);
    return viewfix::make(dir, "ramp" + std::to_string(spacing) + std::to_string(frames) + "_" + std::to_string(instance),
                         s, viewfix::words(v));
}

struct Rig {
    varkon::testing::TempDir dir{"v3-tools"};
    TdView v;
    TMouseTools* t = nullptr;
    QStringList answers;  // the prompt's answers in turn; "!" cancels
    int mouseUps = 0, mouseDowns = 0;
    explicit Rig(bool spacing = false, int frames = 1) {
        v.resize(300, 300);
        v.setDCMbestFitZoom(false);
        v.setDCMzoomPct(100);
        v.setDCMfilename(QString::fromStdString(ramp(dir.path(), spacing, frames).string()));
        t = AttachMouseTools(&v);
        t->AskText = [this](const QString&, const QString&, QString& text) {
            if (answers.isEmpty() || answers.front() == "!") {
                if (!answers.isEmpty()) answers.pop_front();
                return false;
            }
            text = answers.front();
            answers.pop_front();
            return true;
        };
        v.onMouseUp = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++mouseUps; };
        v.onMouseDown = [this](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) { ++mouseDowns; };
    }
    void send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), b, held, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
    void drag(QPoint from, QPoint to, Qt::MouseButton b = Qt::LeftButton) {
        QWidget* w = v.Image;
        send(w, QEvent::MouseButtonPress, from, b, b);
        send(w, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, b);
        send(w, QEvent::MouseMove, to, Qt::NoButton, b);
        send(w, QEvent::MouseButtonRelease, to, b, Qt::NoButton);
    }
    QString last() const { return v.MsmtList.empty() ? QString() : v.MsmtList.back(); }
    QString key() const { return QString(kUid) + "#1\\"; }
};

}  // namespace

TEST(MouseTools, DragsGiveByteExactRecords) {
    Rig r;
    ASSERT_TRUE(r.v.ImageLoaded());
    ASSERT_EQ(r.v.Image->Picture.width(), 64);
    r.t->SelectTool(5);
    r.drag({10, 10}, {40, 50});
    EXPECT_EQ(r.last(), r.key() + "5\\50\\10\\10\\40\\50");
    r.t->SelectTool(12);
    r.drag({5, 6}, {50, 40});
    EXPECT_EQ(r.last(), r.key() + "12\\5\\6\\50\\40");
    r.t->SelectTool(13);
    r.answers = {"lesion"};
    r.drag({20, 20}, {30, 35});
    EXPECT_EQ(r.last(), r.key() + "13\\lesion\\20\\20\\30\\35");
    // A cancelled or empty annotation stores nothing.
    const size_t n = r.v.MsmtList.size();
    r.answers = {"!"};
    r.drag({20, 20}, {30, 35});
    r.answers = {""};
    r.drag({20, 20}, {30, 35});
    EXPECT_EQ(r.v.MsmtList.size(), n);
    // Angle: a first leg, then a second leg; a right angle.
    r.t->SelectTool(8);
    r.drag({10, 10}, {50, 10});
    EXPECT_EQ(r.v.MsmtList.size(), n);
    r.drag({30, 40}, {30, 20});
    EXPECT_EQ(r.last().toStdString(),
              (r.key() + QString::fromLatin1("8\\90\xB0/90\xB0\\10\\10\\50\\10\\30\\40\\30\\20\\30\\10")).toStdString());
    // Cobb's angle: ten points and the trailing separator.
    r.t->SelectTool(14);
    r.drag({5, 30}, {60, 30});
    r.drag({10, 5}, {60, 55});
    const auto f = r.last().split('\\');
    EXPECT_EQ(f.size(), 2 + 1 + 20 + 1);
    EXPECT_EQ(f[1], "14");
    EXPECT_TRUE(f[2] == QString::fromLatin1("45\xB0/135\xB0") || f[2] == QString::fromLatin1("44\xB0/136\xB0") ||
                f[2] == QString::fromLatin1("46\xB0/134\xB0"))
        << f[2].toStdString();
    EXPECT_EQ(f.back(), "");
}

TEST(MouseTools, DistanceWithPixelSpacing) {
    Rig r(true);
    r.t->SelectTool(5);
    r.drag({10, 10}, {40, 50});
    EXPECT_EQ(r.last(), r.key() + "5\\25\\10\\10\\40\\50");
}

TEST(MouseTools, RegionStatisticsAgainstADirectLoop) {
    Rig r;
    r.t->SelectTool(9);
    r.drag({8, 4}, {24, 20});
    double sum = 0;
    int mn = 1 << 30, mx = -(1 << 30), n = 0;
    for (int y = 4; y < 20; ++y)
        for (int x = 8; x < 24; ++x) sum += Value(x, y), mn = std::min(mn, Value(x, y)), mx = std::max(mx, Value(x, y)), ++n;
    const long mean = std::lround(sum / n);
    EXPECT_EQ(r.last(), r.key() + QString("9\\%1\\%2\\%3\\8\\4\\24\\20").arg(mean).arg(mn).arg(mx));
    // The round region leaves the corners out: its minimum is above the rectangle's.
    r.t->SelectTool(17);
    r.drag({8, 4}, {24, 20});
    const auto f = r.last().split('\\');
    EXPECT_EQ(f[1], "17");
    EXPECT_GT(f[3].toInt(), mn);
    EXPECT_LT(f[4].toInt(), mx);
    EXPECT_EQ(f[2].toInt(), mean);  // symmetric ramp: same mean
}

TEST(MouseTools, ClicksRightAndMiddleButtonsAndTheDoubleClickGuard) {
    Rig r;
    r.t->SelectTool(5);
    for (int tool : {5, 9, 12, 13, 17}) {
        r.t->SelectTool(tool);
        r.drag({10, 10}, {11, 11});
    }
    EXPECT_TRUE(r.v.MsmtList.empty());
    EXPECT_EQ(r.mouseUps, 0);
    // Right button: onMouseDown only.
    r.mouseDowns = 0;
    r.drag({10, 10}, {40, 40}, Qt::RightButton);
    EXPECT_EQ(r.mouseDowns, 1);
    EXPECT_EQ(r.mouseUps, 0);
    EXPECT_TRUE(r.v.MsmtList.empty());
    // Middle button: windows the image and gives the tool back.
    r.t->SelectTool(9);
    const double w0 = r.v.DCMwinWidth(), c0 = r.v.DCMwinCenter();
    r.drag({30, 30}, {10, 50}, Qt::MiddleButton);
    EXPECT_EQ(r.v.DCMtool(), 9);
    EXPECT_TRUE(r.v.DCMwinWidth() != w0 || r.v.DCMwinCenter() != c0);
    EXPECT_TRUE(r.v.MsmtList.empty());
    // A double click guards the next press and move; the release clears the guard.
    int dbl = 0;
    r.v.onDblClick = [&](QObject*) { ++dbl; };
    r.t->SelectTool(5);
    r.send(r.v.Image, QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    r.drag({10, 10}, {40, 40});
    EXPECT_EQ(dbl, 1);
    EXPECT_TRUE(r.v.MsmtList.empty());
    r.drag({10, 10}, {40, 40});
    EXPECT_EQ(r.v.MsmtList.size(), 1u);
}

TEST(MouseTools, DragsAreClippedToTheImage) {
    Rig r;
    r.t->SelectTool(12);
    r.drag({10, 10}, {500, 400});
    EXPECT_EQ(r.last(), r.key() + "12\\10\\10\\63\\63");
}

TEST(MouseTools, EraseThroughHandlesAndExactKeys) {
    Rig r;
    // Another image whose UID starts with this one's: never shown, never deleted here.
    const QString other = QString(kUid) + "5#1\\12\\1\\1\\60\\60";
    r.v.MsmtList.push_back(other);
    r.t->SelectTool(5);
    r.drag({10, 10}, {40, 50});
    r.t->SelectTool(15);
    ASSERT_FALSE(r.t->Handles().empty());
    for (const auto& h : r.t->Handles()) EXPECT_EQ(h.Index, 1);
    r.drag({40, 50}, {40, 50});  // first press selects
    EXPECT_EQ(r.t->SelectedIndex(), 1);
    EXPECT_EQ(r.v.MsmtList.size(), 2u);
    r.drag({41, 49}, {41, 49});  // second press on the same measurement deletes it
    EXPECT_EQ(r.v.MsmtList.size(), 1u);
    EXPECT_EQ(r.v.MsmtList[0], other);
    r.t->DeleteLastMeassurement();  // nothing of this image left: only re-renders
    EXPECT_EQ(r.v.MsmtList.size(), 1u);
}

TEST(MouseTools, ModifyMovesAnEndThroughItsHandle) {
    Rig r;
    r.t->SelectTool(5);
    r.drag({10, 10}, {40, 10});
    r.t->SelectTool(16);
    r.drag({40, 10}, {40, 50});
    ASSERT_EQ(r.v.MsmtList.size(), 1u);
    EXPECT_EQ(r.last(), r.key() + "5\\50\\10\\10\\40\\50");
    EXPECT_EQ(r.v.DCMtool(), 16);
}

TEST(MouseTools, CalibrationOnlyWithAUsableAnswer) {
    struct Case {
        QString answer;
        bool takes;
    };
    for (const Case& c : {Case{"40", true}, Case{"!", false}, Case{"0", false}, Case{"abc", false}}) {
        Rig r;
        r.t->SelectTool(9);
        bool ended = false;
        r.v.OnCalibrationEnds = [&](QObject*) { ended = true; };
        r.t->StartCalibration();
        EXPECT_EQ(r.v.DCMtool(), 5);
        r.answers = {c.answer};
        r.drag({10, 10}, {10, 90});  // clipped to row 63: 53 pixels
        EXPECT_TRUE(ended);
        const auto& d = r.v.DicomInfo();
        EXPECT_FALSE(r.t->CalibrationMode());
        if (c.takes) {
            EXPECT_DOUBLE_EQ(d.PixelSpacingX, 40.0 / 53);
            EXPECT_TRUE(d.HasPixelSpacing);
            EXPECT_EQ(r.last(), r.key() + "5\\40\\10\\10\\10\\63");
            EXPECT_EQ(r.v.DCMtool(), 9);
        } else {
            EXPECT_DOUBLE_EQ(d.PixelSpacingX, 1.0) << c.answer.toStdString();
            EXPECT_FALSE(d.HasPixelSpacing);
            EXPECT_EQ(r.last(), r.key() + "5\\53\\10\\10\\10\\63");
        }
    }
}

TEST(MouseTools, CopyAndPasteIntoAnotherImageRecomputesRegions) {
    Rig r;
    r.t->SelectTool(9);
    r.drag({8, 4}, {24, 20});
    QString line;
    r.t->CopyMeasurement(line);
    EXPECT_EQ(line, r.last());
    // The same figure on a second image, whose pixels are 1000 higher.
    Spec s;
    s.Rows = s.Columns = 64;
    s.Instance = 2;
    s.Extra = {"(0028,1052) DS [-1024]", "(0028,1053) DS [1]"};
    std::vector<int> v;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) v.push_back(Value(x, y) + 2024);
    r.v.setDCMfilename(QString::fromStdString(viewfix::make(r.dir.path(), "plus", s, viewfix::words(v)).string()));
    r.t->PasteMeasurement(line);
    const auto a = line.split('\\'), b = r.last().split('\\');
    EXPECT_EQ(b[0], "1.2.826.0.1.3680043.9.7433.3.2#1");
    EXPECT_EQ(b[2].toInt(), a[2].toInt() + 1000);
    EXPECT_EQ(b[3].toInt(), a[3].toInt() + 1000);
    EXPECT_EQ(b.mid(5), a.mid(5));
}

TEST(MouseTools, FrameScrollWraps) {
    Rig r(false, 3);
    ASSERT_EQ(r.v.DCMgetZDim(), 3);
    r.t->SelectTool(11);
    QWidget* w = r.v.Image;
    r.send(w, QEvent::MouseButtonPress, {20, 30}, Qt::LeftButton, Qt::LeftButton);
    r.send(w, QEvent::MouseMove, {20, 25}, Qt::NoButton, Qt::LeftButton);  // up on frame 1: last frame
    EXPECT_EQ(r.v.DCMslice(), 3);
    r.send(w, QEvent::MouseMove, {20, 35}, Qt::NoButton, Qt::LeftButton);  // down on the last: frame 1
    EXPECT_EQ(r.v.DCMslice(), 1);
    r.send(w, QEvent::MouseMove, {20, 36}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(r.v.DCMslice(), 2);
    r.send(w, QEvent::MouseButtonRelease, {20, 36}, Qt::LeftButton, Qt::NoButton);
}

TEST(MouseTools, ReferenceOutlineAndCursorInACoronalView) {
    Rig r;
    auto& d = r.v.Engine().DicomInfoRef();
    d.ImageOrientationPatient = "1\\0\\0\\0\\0\\-1";
    d.ImagePositionPatient = "-32\\0\\32";
    d.FrameOfReferenceUID = "1.2.3";
    DICOMdata axial = d;
    axial.ImageOrientationPatient = "1\\0\\0\\0\\1\\0";
    axial.ImagePositionPatient = "-32\\-32\\12";  // z = 12: row 20 of the coronal image
    axial.RowsRead = axial.ColumnsRead = 64;
    r.v.Rerender();
    r.t->setZelkscanLineFilename(axial);
    r.t->setZelkdrawFixScanLine(true);
    EXPECT_FALSE(r.t->DCMSameViewPort());
    const QImage& pic = r.v.Image->Picture;
    EXPECT_EQ(pic.pixel(30, 20) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NE(pic.pixel(30, 40) & 0xFFFFFF, 0xFFFFFFu);
    // The same plane: nothing drawn.
    r.v.Rerender();
    DICOMdata self = d;
    self.RowsRead = self.ColumnsRead = 64;
    r.t->setZelkscanLineFilename(self);
    const QImage before = r.v.Image->Picture;
    r.t->setZelkdrawFixScanLine(true);
    EXPECT_TRUE(r.t->DCMSameViewPort());
    EXPECT_EQ(r.v.Image->Picture, before);
    // 3D cursor: a crosshair with a gap of 10 pixels around the cursor point (30, 20).
    axial.CursorX = 30;
    axial.CursorY = 20;  // the axial pixel (30, 20) lies on row 20 of the coronal image, column 30
    r.v.Rerender();
    r.t->setZelkscanLineFilename(axial);
    r.v.Cursor3D = true;
    r.t->setZelkdrawDynScanLine(true);
    const QImage& c = r.v.Image->Picture;
    EXPECT_EQ(c.pixel(30, 2) & 0xFFFFFF, 0xFFFF00u);   // vertical arm above the gap
    EXPECT_NE(c.pixel(30, 15) & 0xFFFFFF, 0xFFFF00u);  // inside the gap
    EXPECT_EQ(c.pixel(2, 20) & 0xFFFFFF, 0xFFFF00u);   // horizontal arm left of the gap
}

TEST(MouseTools, ZoomDragStaysWithinItsBoundsAndPanMovesTheImage) {
    Rig r;
    r.t->SelectTool(7);
    QWidget* panel = r.v.BgrPanel;
    // A press in the top edge band zooms; a long drag down shrinks to 10 % and no further.
    r.send(panel, QEvent::MouseButtonPress, {150, 10}, Qt::LeftButton, Qt::LeftButton);
    for (int y = 12; y < 1500; y += 40) r.send(panel, QEvent::MouseMove, {150, y}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(r.v.DCMzoomPct(), 10);
    // Turning back up grows from the turning point, up to the view's own limit of 500 % (below
    // the tool's 1000 %).
    for (int y = 1500; y > -3000; y -= 40) r.send(panel, QEvent::MouseMove, {150, y}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(r.v.DCMzoomPct(), 500);
    r.send(panel, QEvent::MouseButtonRelease, {150, -3000}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(r.v.DCMtool(), 7);
    r.v.setDCMzoomPct(100);
    // A press in the middle pans by the pointer's movement.
    const QPoint before = r.v.Image->pos();
    r.send(panel, QEvent::MouseButtonPress, {150, 150}, Qt::LeftButton, Qt::LeftButton);
    r.send(panel, QEvent::MouseMove, {160, 145}, Qt::NoButton, Qt::LeftButton);
    r.send(panel, QEvent::MouseMove, {170, 140}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(r.v.Image->pos(), before + QPoint(20, -10));
    r.send(panel, QEvent::MouseButtonRelease, {170, 140}, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(r.v.DCMzoomPct(), 100);
}

TEST(MouseTools, RegionWindowSpansTheRectanglesValues) {
    Rig r;
    r.t->SelectTool(2);
    r.drag({10, 20}, {30, 40});
    // Columns 10..30 and rows 20..40, both edges included.
    EXPECT_EQ(r.v.DCMwinWidth(), Value(30, 40) - Value(10, 20));
    EXPECT_EQ(r.v.DCMwinCenter(), Value(10, 20) + (Value(30, 40) - Value(10, 20)) / 2);
    EXPECT_TRUE(r.v.MsmtList.empty());
    EXPECT_EQ(r.v.DCMtool(), 2);
}

// Painted measurements as a person sees them: the view shown in a window, grabbed, checked by
// pixels. Runs offscreen in the suite and on a real X server under xvfb-run.
TEST(Screenshot, MeasurementsArePaintedOnTheImage) {
    Rig r;
    r.v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&r.v));
    r.t->SelectTool(5);
    r.drag({10, 30}, {50, 30});
    r.t->SelectTool(12);
    r.drag({4, 4}, {60, 60});
    QApplication::processEvents();
    const QImage shot = r.v.grab().toImage();
    const QPoint at = r.v.Image->mapTo(&r.v, QPoint(0, 0));
    auto rgb = [&](int x, int y) { return shot.pixel(at.x() + x, at.y() + y) & 0xFFFFFF; };
    EXPECT_EQ(rgb(30, 30), 0xFFFF00u);  // on the distance line
    EXPECT_EQ(rgb(2, 30), 0x000000u);   // left of the shutter: black
    EXPECT_EQ(rgb(30, 62), 0x000000u);  // below it
    const QRgb inside = rgb(30, 45);    // the image itself: grey, untouched
    EXPECT_EQ(qRed(inside), qGreen(inside));
    EXPECT_EQ(qGreen(inside), qBlue(inside));
    EXPECT_GT(qGreen(inside), 0);
}
