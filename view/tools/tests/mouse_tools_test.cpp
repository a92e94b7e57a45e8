// The mouse tools on an offscreen view: scripted drags give byte-exact measurement records.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <fstream>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/testing/tempdir.h"
#include "view/control/tdview.h"
#include "view/render/tests/view_fixtures.h"
#include "view/tools/mouse_tools.h"
#include "view/widgets/label3d.h"
#include "view/widgets/ruler.h"

QT_BEGIN_NAMESPACE
// Readable failures for records.
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toLatin1().toStdString(); }
QT_END_NAMESPACE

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
    // The shown 64x64 image as a coronal slice at y = 0 whose top row is z = 32 (1 mm pixels), in
    // frame of reference 1.2.3: an axial plane at z shows as row 32 - z.
    DICOMdata& makeCoronal() {
        DICOMdata& d = v.Engine().DicomInfoRef();
        d.ImageOrientationPatient = "1\\0\\0\\0\\0\\-1";
        d.ImagePositionPatient = "-32\\0\\32";
        d.FrameOfReferenceUID = "1.2.3";
        return d;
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

// A spacing that is not a size is no spacing: the distance is measured in pixels, the label
// says "pxl", no scale bar stands beside the image and its pixels stay square. One rule holds for
// Pixel Spacing and Imager Pixel Spacing: two sane values or none; the label and the scale bar
// always use the same one.
TEST(MouseTools, ASpacingThatIsNoSizeMeasuresInPixels) {
    const struct {
        const char* spacing;
        const char* length;
        bool mm;
        const char* tag = "0028,0030";
        const char* also = nullptr;  // a second element beside it
    } cases[] = {
        {"nan\\nan", "50", false}, {"1e300\\1e300", "50", false}, {"-1\\1", "50", false},
        {"0.5\\-0.5", "50", false}, {"inf\\0.5", "50", false},    {"0\\0", "50", false},
        {"1e-300\\1e-300", "50", false}, {"0.5\\0.5", "25", true},
        {"0.2", "50", false}, {"abc\\def", "50", false},
        // Imager Pixel Spacing alone stands in for Pixel Spacing only when it is a size.
        {"nan\\nan", "50", false, "0018,1164"}, {"-2\\2", "50", false, "0018,1164"},
        {"0.5\\0.5", "25", true, "0018,1164"}, {"0.2", "50", false, "0018,1164"},
        {"0\\0", "50", false, "0018,1164"}, {"abc\\def", "50", false, "0018,1164"},
        // Both: a sane Imager Pixel Spacing is the one; otherwise Pixel Spacing holds.
        {"0.2\\0.2", "10", true, "0018,1164", "(0028,0030) DS [0.5\\0.5]"},
        {"0.2", "25", true, "0018,1164", "(0028,0030) DS [0.5\\0.5]"},
        {"0.2\\0.2", "10", true, "0018,1164", "(0028,0030) DS [-1\\1]"},
        {"0.2", "50", false, "0018,1164", "(0028,0030) DS [0.2]"},
    };
    Rig r;
    r.v.resize(400, 400);
    r.v.ShowSpacingRuler = true;
    r.t->SelectTool(5);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.spacing);
        Spec s;
        s.Rows = 64;
        s.Columns = 32;
        s.Extra = {"(0028,1050) DS [0]", "(0028,1051) DS [2000]", std::string("(") + c.tag + ") DS [" + c.spacing + "]"};
        if (c.also) s.Extra.push_back(c.also);
        const fs::path f = viewfix::make(r.dir.path(), "sp" + std::to_string(n++), s, viewfix::words(std::vector<int>(64 * 32, 500)));
        r.v.setDCMfilename(QString::fromStdString(f.string()));
        ASSERT_TRUE(r.v.ImageLoaded());
        EXPECT_EQ(r.v.DicomInfo().HasPixelSpacing, c.mm);
        // Square pixels: 32 x 64 stays 32 x 64 at 100 %.
        EXPECT_EQ(r.v.Image->Picture.size(), QSize(32, 64));
        EXPECT_EQ(r.v.Ruler->isVisibleTo(&r.v), c.mm);
        r.drag({0, 0}, {30, 40});
        EXPECT_EQ(r.last(), r.key() + "5\\" + c.length + "\\0\\0\\30\\40");
        EXPECT_EQ(varkon::view::measure::DistanceLabel(r.last().split('\\')[2].toDouble(), r.v.DicomInfo().HasPixelSpacing),
                  std::string(c.length) + (c.mm ? ".00mm" : ".00pxl"));
        // The scale bar (at 100 %) shows the millimetres per pixel the label was measured with.
        if (c.mm) EXPECT_DOUBLE_EQ(r.v.Ruler->PixelSpacing(), std::stod(c.length) / 50);
    }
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
    DICOMdata& d = r.makeCoronal();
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

namespace {

const QRgb kYellow = 0xFFFF00, kWhite = 0xFFFFFF, kRed = 0xFF0000;
QRgb rgbAt(const QImage& i, int x, int y) { return i.pixel(x, y) & 0xFFFFFF; }

void press(Rig& r, QPoint p) { r.send(r.v.Image, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
void moveTo(Rig& r, QPoint p) { r.send(r.v.Image, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
void releaseAt(Rig& r, QPoint p) { r.send(r.v.Image, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }

// The record's fields after the key and the tool.
QStringList fieldsOf(const QString& line) { return line.split('\\').mid(2); }

}  // namespace

TEST(MouseTools, SelectToolSetsEachToolsCursor) {
    Rig r;
    struct Case {
        int tool;
        Qt::CursorShape shape;
    };
    const Case cases[] = {{0, Qt::ArrowCursor},
                          {1, TdView::ToolCursor(3).shape()},  // window
                          {2, TdView::ToolCursor(5).shape()},  // measure
                          {3, TdView::ToolCursor(2).shape()},  // zoom
                          {5, TdView::ToolCursor(5).shape()},
                          {7, Qt::PointingHandCursor},
                          {11, TdView::ToolCursor(1).shape()},  // up and down
                          {12, TdView::ToolCursor(5).shape()},
                          {15, TdView::ToolCursor(6).shape()},  // erase
                          {17, TdView::ToolCursor(5).shape()}};
    for (const Case& c : cases) {
        r.t->SelectTool(c.tool);
        EXPECT_EQ(r.v.Image->cursor().shape(), c.shape) << c.tool;
        EXPECT_EQ(r.v.BgrPanel->cursor().shape(), c.shape) << c.tool;
    }
    // Zoom and pan, no button held: the magnifying cursor over the edge band, the hand elsewhere.
    r.t->SelectTool(7);
    r.send(r.v.BgrPanel, QEvent::MouseMove, {150, 10}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(r.v.BgrPanel->cursor().shape(), TdView::ToolCursor(4).shape());
    r.send(r.v.BgrPanel, QEvent::MouseMove, {150, 150}, Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(r.v.BgrPanel->cursor().shape(), Qt::PointingHandCursor);
    // The hand tool and tool 10 keep the cursor that is shown.
    r.t->SelectTool(11);
    for (int tool : {4, 10}) {
        r.t->SelectTool(tool);
        EXPECT_EQ(r.v.Image->cursor().shape(), TdView::ToolCursor(1).shape()) << tool;
    }
    // Without an image every tool shows the default cursor.
    r.v.setDCMfilename("");
    r.t->SelectTool(7);
    EXPECT_EQ(r.v.Image->cursor().shape(), Qt::ArrowCursor);
}

TEST(MouseTools, HandToolShowsThePointingHandWhileHeldAndTracksThePointer) {
    Rig r;
    r.t->SelectTool(11);
    r.t->SelectTool(4);
    const Qt::CursorShape before = r.v.Image->cursor().shape();
    const QImage picture = r.v.Image->Picture;
    press(r, {10, 10});
    EXPECT_EQ(r.v.Image->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(r.v.BgrPanel->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(r.t->LastPointer(), r.v.Image->mapToGlobal(QPoint(10, 10)));
    moveTo(r, {20, 25});
    moveTo(r, {33, 41});
    EXPECT_EQ(r.t->LastPointer(), r.v.Image->mapToGlobal(QPoint(33, 41)));
    EXPECT_EQ(r.v.Image->cursor().shape(), Qt::PointingHandCursor);
    releaseAt(r, {33, 41});
    EXPECT_EQ(r.v.Image->cursor().shape(), before);
    EXPECT_EQ(r.v.BgrPanel->cursor().shape(), before);
    // Nothing else happens: no record, the picture as it was, the tool kept.
    EXPECT_TRUE(r.v.MsmtList.empty());
    EXPECT_EQ(r.v.Image->Picture.convertToFormat(QImage::Format_RGB32), picture.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(r.v.DCMtool(), 4);
}

// Grabbing a measurement's centre handle with the modify tool moves the whole figure; it keeps its
// size and stays inside the image.
TEST(MouseTools, ModifyMovesAWholeFigureByItsCentre) {
    struct Case {
        const char* name;
        int tool;
        QPoint from, to;       // the drag that makes the measurement
        QPoint centre, drop;   // the centre handle and where it is dropped
        QString expected;      // the fields after the key and tool; empty: checked below
    };
    const Case cases[] = {
        {"distance", 5, {10, 10}, {40, 50}, {25, 30}, {30, 30}, "50\\15\\10\\45\\50"},
        {"annotation", 13, {10, 10}, {40, 40}, {25, 25}, {30, 35}, "lesion\\15\\20\\45\\50"},
        {"shutter", 12, {5, 6}, {50, 40}, {28, 23}, {30, 30}, "7\\13\\52\\47"},  // centre rounded
        // Against the right edge: the figure stops with its far end on column 63.
        {"clamped", 5, {10, 10}, {40, 50}, {25, 30}, {200, 30}, "50\\33\\10\\63\\50"},
        {"region", 9, {8, 4}, {24, 20}, {16, 12}, {26, 22}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.t->SelectTool(c.tool);
        r.answers = {"lesion", "!"};  // the annotation's text, then a cancel that keeps it
        r.drag(c.from, c.to);
        ASSERT_EQ(r.v.MsmtList.size(), 1u);
        const QString made = r.last();
        r.t->SelectTool(16);
        r.drag(c.centre, c.drop);
        ASSERT_EQ(r.v.MsmtList.size(), 1u);
        EXPECT_EQ(r.v.DCMtool(), 16);
        const QStringList f = fieldsOf(r.last());
        EXPECT_EQ(r.last().split('\\')[1].toInt(), c.tool);
        if (!QString(c.expected).isEmpty()) {
            EXPECT_EQ(f.join('\\'), c.expected);
            continue;
        }
        // The region moved by (10, 10): its statistics are those of the new place.
        EXPECT_EQ(f.mid(3).join('\\'), "18\\14\\34\\30");
        const QStringList old = fieldsOf(made);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f[k].toInt(), old[k].toInt() + 10 * 10 + 10) << k;
    }
}

TEST(MouseTools, ModifyMovesAWholeAngleAndCobbsAngle) {
    Rig r;
    r.t->SelectTool(8);
    r.drag({10, 10}, {50, 10});
    r.drag({30, 40}, {30, 20});
    ASSERT_EQ(r.last(), r.key() + QString::fromLatin1("8\\90\xB0/90\xB0\\10\\10\\50\\10\\30\\40\\30\\20\\30\\10"));
    // The centre handle sits on the legs' intersection (30, 10); both legs follow it.
    r.t->SelectTool(16);
    r.drag({30, 10}, {35, 25});
    ASSERT_EQ(r.v.MsmtList.size(), 1u);
    EXPECT_EQ(r.last(), r.key() + QString::fromLatin1("8\\90\xB0/90\xB0\\15\\25\\55\\25\\35\\55\\35\\35\\35\\25"));
    EXPECT_EQ(r.v.DCMtool(), 16);
    // An end handle moves that end only: the second leg's start (35, 55) goes to (63, 55); the
    // other end of that leg stays and becomes its start.
    r.drag({35, 55}, {63, 55});
    ASSERT_EQ(r.v.MsmtList.size(), 1u);
    EXPECT_EQ(r.last(), r.key() + QString::fromLatin1("8\\36\xB0/144\xB0\\15\\25\\55\\25\\35\\35\\63\\55\\21\\25"));

    // Cobb's angle: all ten points move together and the angle stays.
    Rig c;
    c.t->SelectTool(14);
    c.drag({5, 30}, {60, 30});
    c.drag({10, 5}, {60, 55});
    const QStringList before = fieldsOf(c.last());
    ASSERT_EQ(before.size(), 22);
    c.t->SelectTool(16);
    c.drag({35, 30}, {30, 32});  // the legs cross at (35, 30)
    ASSERT_EQ(c.v.MsmtList.size(), 1u);
    const QStringList after = fieldsOf(c.last());
    ASSERT_EQ(after.size(), 22);
    EXPECT_EQ(after[0], before[0]);
    for (int k = 1; k <= 20; ++k) {
        const int shift = k % 2 ? -5 : 2;
        // The crossbars' meeting point is computed afresh and may round the other way.
        const int slack = k >= 19 ? 1 : 0;
        EXPECT_NEAR(after[k].toInt(), before[k].toInt() + shift, slack) << k;
    }
    EXPECT_EQ(after[21], "");
}

TEST(MouseTools, ModifyClickOnAHandleKeepsTheMeasurement) {
    Rig r;
    r.t->SelectTool(5);
    r.drag({10, 10}, {40, 50});
    const QString line = r.last();
    r.t->SelectTool(16);
    for (QPoint at : {QPoint(40, 50), QPoint(25, 30)}) {  // an end, then the centre
        r.drag(at, at);
        ASSERT_EQ(r.v.MsmtList.size(), 1u);
        EXPECT_EQ(r.last(), line);
    }
}

TEST(MouseTools, DCMDrawLineDrawsAtTheZoomAndStoresNothing) {
    Rig r;
    r.v.setDCMzoomPct(200);
    ASSERT_EQ(r.v.Image->Picture.width(), 128);
    r.t->SelectTool(9);
    r.t->DCMDrawLine(10, 10, 40, 10);  // display row 20, columns 20..80
    const QImage& pic = r.v.Image->Picture;
    EXPECT_EQ(rgbAt(pic, 20, 20), kYellow);
    EXPECT_EQ(rgbAt(pic, 50, 20), kYellow);
    EXPECT_EQ(rgbAt(pic, 80, 20), kYellow);
    EXPECT_NE(rgbAt(pic, 90, 20), kYellow);
    EXPECT_NE(rgbAt(pic, 50, 30), kYellow);
    EXPECT_TRUE(r.v.MsmtList.empty());
    EXPECT_EQ(r.v.DCMtool(), 9);
    // The line lasts until the next rendering.
    r.v.Rerender();
    EXPECT_NE(rgbAt(r.v.Image->Picture, 50, 20), kYellow);
}

TEST(MouseTools, AFixedReferenceOutlineTurnsTheLastOneRed) {
    Rig r;
    DICOMdata& d = r.makeCoronal();
    r.v.Rerender();
    DICOMdata axial = d;
    axial.ImageOrientationPatient = "1\\0\\0\\0\\1\\0";
    axial.RowsRead = axial.ColumnsRead = 64;
    for (const char* z : {"12", "2", "-8"}) {  // rows 20, 30 and 40 of the coronal image
        axial.ImagePositionPatient = std::string("-32\\-32\\") + z;
        r.t->setZelkscanLineFilename(axial);
        r.t->setZelkdrawFixScanLine(true);
    }
    const QImage& pic = r.v.Image->Picture;
    EXPECT_EQ(rgbAt(pic, 30, 20), kRed);
    EXPECT_EQ(rgbAt(pic, 30, 30), kRed);
    EXPECT_EQ(rgbAt(pic, 30, 40), kWhite);
    EXPECT_NE(rgbAt(pic, 30, 50), kWhite);
    EXPECT_NE(rgbAt(pic, 30, 50), kRed);
    // A dynamic draw neither turns the fixed outline red nor becomes the one turned red next.
    axial.ImagePositionPatient = "-32\\-32\\-18";  // row 50
    r.t->setZelkscanLineFilename(axial);
    r.t->setZelkdrawDynScanLine(true);
    EXPECT_EQ(rgbAt(r.v.Image->Picture, 30, 50), kYellow);
    axial.ImagePositionPatient = "-32\\-32\\-28";  // row 60
    r.t->setZelkscanLineFilename(axial);
    r.t->setZelkdrawFixScanLine(true);
    EXPECT_EQ(rgbAt(r.v.Image->Picture, 30, 40), kRed);
    EXPECT_EQ(rgbAt(r.v.Image->Picture, 30, 50), kYellow);
    EXPECT_EQ(rgbAt(r.v.Image->Picture, 30, 60), kWhite);
}

TEST(MouseTools, ReferenceFromAFileName) {
    Rig r;
    DICOMdata& d = r.makeCoronal();
    r.v.Rerender();
    Spec s;
    s.Rows = s.Columns = 64;
    s.Instance = 7;
    s.Extra = {"(0020,0037) DS [1\\0\\0\\0\\1\\0]", "(0020,0032) DS [-32\\-32\\12]", "(0020,0052) UI [1.2.3]",
               "(0028,0030) DS [1\\1]"};
    const fs::path file = viewfix::make(r.dir.path(), "axial", s, viewfix::words(std::vector<int>(64 * 64, 0)));
    // The record carries other geometry: the file's header wins.
    DICOMdata ref = d;
    ref.ImagePositionPatient = "-32\\-32\\2";
    ref.SourceFile = file.string();
    r.t->setZelkscanLineFilename(ref);
    const QImage clean = r.v.Image->Picture.convertToFormat(QImage::Format_RGB32);
    r.t->setZelkdrawDynScanLine(true);
    EXPECT_EQ(rgbAt(r.v.Image->Picture, 30, 20), kYellow);
    EXPECT_NE(rgbAt(r.v.Image->Picture, 30, 30), kYellow);
    // A missing or unreadable file leaves no reference: the previous one is not drawn under its name.
    const fs::path junk = r.dir.path() / "junk.dcm";
    std::ofstream(junk) << "not an image";
    for (const fs::path& bad : {r.dir.path() / "missing.dcm", junk}) {
        r.v.Rerender();
        ref.SourceFile = bad.string();
        r.t->setZelkscanLineFilename(ref);
        r.t->setZelkdrawDynScanLine(true);
        EXPECT_EQ(r.v.Image->Picture.convertToFormat(QImage::Format_RGB32), clean) << bad;
    }
}

TEST(MouseTools, LabelsAndScaleBarHiddenWhileDragging) {
    Rig r(true);
    ASSERT_FALSE(r.v.Ruler->isHidden());
    std::vector<QWidget*> shown;
    for (QWidget* w : r.v.SlotLabels)
        if (!w->isHidden()) shown.push_back(w);
    for (QWidget* w : {static_cast<QWidget*>(r.v.CursorPositionLabel), static_cast<QWidget*>(r.v.LeftMiddleLabel)})
        if (!w->isHidden()) shown.push_back(w);
    ASSERT_FALSE(shown.empty());
    auto allHidden = [&] {
        for (QWidget* w : shown)
            if (!w->isHidden()) return false;
        return r.v.Ruler->isHidden();
    };
    auto allBack = [&] {
        for (QWidget* w : shown)
            if (w->isHidden()) return false;
        return !r.v.Ruler->isHidden();
    };
    for (int tool : {5, 9, 12}) {
        r.t->SelectTool(tool);
        press(r, {10, 10});
        EXPECT_TRUE(allHidden()) << tool;
        moveTo(r, {30, 40});
        EXPECT_TRUE(allHidden()) << tool;
        releaseAt(r, {30, 40});
        EXPECT_TRUE(allBack()) << tool;
    }
    // A click brings them back too.
    r.t->SelectTool(5);
    r.drag({10, 10}, {10, 10});
    EXPECT_TRUE(allBack());
    // The window tool renders at every move: the scale bar stays hidden all the same, and the
    // window text stays.
    r.t->SelectTool(1);
    TLabel3D* windowText = r.v.SlotLabels[labels::LeftBottomLabel4];
    press(r, {30, 30});
    moveTo(r, {10, 50});
    EXPECT_TRUE(r.v.Ruler->isHidden());
    EXPECT_EQ(windowText->isHidden(), windowText->Caption().isEmpty());
    releaseAt(r, {10, 50});
    EXPECT_TRUE(allBack());
    // With the overlay off nothing is shown again.
    r.t->SelectTool(5);
    r.v.setDCMoverlayOn(false);
    r.drag({10, 10}, {40, 40});
    for (QWidget* w : shown) EXPECT_TRUE(w->isHidden());
}

// Each redraw of a rubber band restores only the last figure's box and margin; after any path
// the picture is the one a single move to the final point gives.
TEST(MouseTools, RubberBandRestoresOnlyTheDirtyRectangle) {
    struct Case {
        int tool;
        bool secondLeg;  // an angle's second leg, drawn against a first one
    };
    const std::vector<QPoint> path = {{60, 70}, {200, 220}, {250, 10}, {5, 250}, {120, 90}};
    for (const Case& c : {Case{5, false}, Case{9, false}, Case{12, false}, Case{13, false}, Case{17, false},
                          Case{8, true}, Case{14, true}}) {
        SCOPED_TRACE(c.tool);
        Rig zigzag, straight;
        for (Rig* r : {&zigzag, &straight}) {
            r->v.setDCMzoomPct(400);
            ASSERT_EQ(r->v.Image->Picture.width(), 256);
            r->t->SelectTool(c.tool);
            if (c.secondLeg) r->drag({20, 200}, {230, 180});
            press(*r, {40, 50});
        }
        for (QPoint p : path) moveTo(zigzag, p);
        moveTo(straight, path.back());
        EXPECT_EQ(zigzag.v.Image->Picture, straight.v.Image->Picture);
        for (Rig* r : {&zigzag, &straight}) {
            r->answers = {"note"};
            releaseAt(*r, path.back());
        }
        EXPECT_EQ(zigzag.v.MsmtList, straight.v.MsmtList);
        EXPECT_EQ(zigzag.v.Image->Picture, straight.v.Image->Picture);
    }
    // What was restored: the previous figure's box widened by 50 pixels, and nothing outside it.
    Rig r;
    r.v.setDCMzoomPct(400);
    r.t->SelectTool(5);
    press(r, {20, 20});
    moveTo(r, {40, 30});
    QImage& pic = r.v.Image->Picture;
    pic.setPixel(250, 250, 0xFF00FF);  // outside the box
    pic.setPixel(85, 75, 0xFF00FF);    // inside it, off both lines
    moveTo(r, {60, 40});
    EXPECT_EQ(r.t->LastRestored(), QRect(QPoint(0, 0), QPoint(40 + 1 + 50, 30 + 1 + 50)));
    EXPECT_EQ(rgbAt(pic, 250, 250), 0xFF00FFu);
    EXPECT_EQ(rgbAt(pic, 85, 75), rgbAt(r.v.BackupBitmap, 85, 75));
    releaseAt(r, {60, 40});
}

TEST(MouseTools, DensityProbeWritesTheValueBesideThePointer) {
    struct Case {
        int overlayColor;
        QColor text, background;
    };
    for (const Case& c : {Case{0, Qt::white, Qt::black}, Case{1, Qt::black, Qt::white}}) {
        Rig r;
        r.v.setDCMoverlayColor(c.overlayColor);
        r.t->SelectTool(6);
        press(r, {20, 30});
        moveTo(r, {40, 50});  // an earlier value, overwritten by the next one
        moveTo(r, {24, 34});
        // What the probe shows: the pixel's value at the pointer + (10, -10), on an opaque box.
        QImage expected = r.v.BackupBitmap.copy();
        QPainter g(&expected);
        QFont f("Liberation Sans");
        f.setPixelSize(12);
        f.setStyleStrategy(QFont::NoAntialias);
        g.setFont(f);
        g.setPen(c.text);
        g.setBackground(c.background);
        g.setBackgroundMode(Qt::OpaqueMode);
        const QString text = QString::number(Value(24, 34));
        ASSERT_EQ(text, "-726");
        g.drawText(QPoint(34, 24), text);
        const QRect box = g.fontMetrics().boundingRect(text).translated(34, 24);
        g.end();
        EXPECT_EQ(r.v.Image->Picture, expected) << c.overlayColor;
        // The text's box starts right of and above the pointer and holds both colours.
        EXPECT_GE(box.left(), 34);
        EXPECT_LE(box.bottom(), 24 + 4);
        int textPixels = 0, backPixels = 0;
        for (int y = std::max(0, box.top()); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const QRgb p = rgbAt(r.v.Image->Picture, x, y);
                textPixels += p == (c.text.rgb() & 0xFFFFFF);
                backPixels += p == (c.background.rgb() & 0xFFFFFF);
            }
        EXPECT_GT(textPixels, 10);
        EXPECT_GT(backPixels, 10);
        releaseAt(r, {24, 34});
    }
    // On a mirrored image nothing is written.
    Rig r;
    r.v.setDCMflipImageRight(true);
    r.t->SelectTool(6);
    const QImage before = r.v.Image->Picture.convertToFormat(QImage::Format_RGB32);
    press(r, {20, 30});
    moveTo(r, {24, 34});
    EXPECT_EQ(r.v.Image->Picture.convertToFormat(QImage::Format_RGB32), before);
    releaseAt(r, {24, 34});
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

// A drag in progress under a real X server: the round region's rubber band over the image, the
// labels and the scale bar out of the way. The grab is kept as mouse_tools_drag_<platform>.png.
TEST(Screenshot, ARoundRegionBeingDragged) {
    Rig r(true);
    r.v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&r.v));
    r.v.setDCMzoomPct(300);
    r.t->SelectTool(17);
    press(r, {30, 30});
    moveTo(r, {100, 90});
    moveTo(r, {150, 150});
    QApplication::processEvents();
    const QImage shot = r.v.grab().toImage();
    shot.save("mouse_tools_drag_" + QGuiApplication::platformName() + ".png");
    const QPoint at = r.v.Image->mapTo(&r.v, QPoint(0, 0));
    auto rgb = [&](int x, int y) { return shot.pixel(at.x() + x, at.y() + y) & 0xFFFFFF; };
    EXPECT_EQ(rgb(30, 90), kYellow);   // the ellipse's left end
    bool bottom = false;  // its bottom, on the rectangle's lower edge or the row below it
    for (int y = 149; y <= 151; ++y) bottom = bottom || rgb(90, y) == kYellow;
    EXPECT_TRUE(bottom);
    const QRgb inside = rgb(90, 90);   // the image inside: grey
    EXPECT_EQ(qRed(inside), qBlue(inside));
    EXPECT_NE(inside, kYellow);
    EXPECT_NE(rgb(100, 90), kYellow);  // the earlier ellipse is gone
    EXPECT_TRUE(r.v.Ruler->isHidden());
    releaseAt(r, {150, 150});
    EXPECT_FALSE(r.v.Ruler->isHidden());
}

// A letterboxed picture (non-square pixels drawn square): the frame lies in a band of the
// rendering, so every screen point goes through that band's place and scale. A distance and a
// rectangle drawn with the mouse store the image points under the pointer, and the rectangle's
// statistics are those of the file's pixels there (computed by numpy from the file).
TEST(MouseTools, LetterboxedPictureStoresTheImagePointsUnderThePointer) {
    varkon::testing::TempDir dir("v24-letterbox");
    viewfix::Disc disc;  // 144 columns 0.7 mm apart, 200 rows 0.5 mm apart: drawn wider than high
    const fs::path file = viewfix::makeDisc(dir.path(), "disc", disc);
    TdView v;
    v.resize(420, 420);
    v.setDCMbestFitZoom(false);
    v.setDCMzoomPct(200);
    v.setDCMfilename(QString::fromStdString(file.string()));
    ASSERT_TRUE(v.ImageLoaded());
    // A window that leaves the background grey, so the frame's band shows against the black bands.
    v.setDCMwinWidth(1400);
    v.setDCMwinCenter(600);
    TMouseTools* t = AttachMouseTools(&v);
    const QImage pic = v.Image->Picture.convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(pic.width(), 288);
    int top = -1, bottom = -1;
    for (int y = 0; y < pic.height(); ++y)
        if (qGray(pic.pixel(10, y)) > 0) {
            if (top < 0) top = y;
            bottom = y;
        }
    ASSERT_GT(top, 20) << "the frame fills the picture: no letterbox";
    const double perRow = double(bottom - top + 1) / disc.Rows;  // drawn pixels per image row
    auto imageY = [&](int y) { return int(std::floor((y - top) / perRow + 0.5)); };
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(p), QPointF(v.Image->mapToGlobal(p)), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(v.Image, &e);
    };
    auto drag = [&](QPoint a, QPoint b) {
        send(QEvent::MouseButtonPress, a, Qt::LeftButton);
        send(QEvent::MouseMove, (a + b) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, b, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, b, Qt::NoButton);
    };
    const QString key = QString(kUid) + "#1\\";

    t->SelectTool(5);
    const QPoint a(40, top + 60), b(250, top + 230);
    drag(a, b);
    const int ax = a.x() / 2, ay = imageY(a.y()), bx = b.x() / 2, by = imageY(b.y());
    const std::string mm = varkon::view::measure::FormatLength(
        varkon::view::measure::DistanceLength(bx - ax, by - ay, disc.ColumnMm, disc.RowMm));
    EXPECT_EQ(v.MsmtList.back(),
              key + QString("5\\%1\\%2\\%3\\%4\\%5").arg(QString::fromStdString(mm)).arg(ax).arg(ay).arg(bx).arg(by));

    // Over the background just above the disc: without the band's offset these rows would be
    // read from inside the disc.
    t->SelectTool(9);
    const QPoint c(120, top + 3), d(170, top + 20);
    drag(c, d);
    const int cx = c.x() / 2, cy = imageY(c.y()), dx = d.x() / 2, dy = imageY(d.y());
    std::string out;
    // Debian's interpreter, which carries the packaged pydicom and numpy.
    ASSERT_TRUE(viewfix::run({"/usr/bin/python3", "-c",
                              "import sys, pydicom\n"
                              "a = pydicom.dcmread(sys.argv[1]).pixel_array.astype('int64')\n"
                              "x1, y1, x2, y2 = map(int, sys.argv[2:6])\n"
                              "r = a[y1:y2, x1:x2]\n"
                              "print(int((r.sum() * 2 + r.size) // (2 * r.size)), r.min(), r.max())\n",
                              file.string(), std::to_string(cx), std::to_string(cy), std::to_string(dx),
                              std::to_string(dy)},
                             &out));
    const QStringList numpy = QString::fromStdString(out).trimmed().split(' ');
    ASSERT_EQ(numpy.size(), 3) << out;
    EXPECT_LT(numpy[2].toInt(), 800) << "the rectangle must lie on the background";
    EXPECT_EQ(v.MsmtList.back(), key + QString("9\\%1\\%2\\%3\\%4\\%5\\%6\\%7")
                                           .arg(numpy[0], numpy[1], numpy[2])
                                           .arg(cx)
                                           .arg(cy)
                                           .arg(dx)
                                           .arg(dy));
}

// Under a real X server: an image of non-square pixels (0.5 mm rows, 0.7 mm columns) drawn
// square, with a distance across the disc's middle and a round region inside it, drawn with the
// mouse. The disc is round on screen, the distance across it measures its 80 mm, the region's
// pixels all lie on the disc. The grab is kept as mouse_tools_aspect_<platform>.png.
TEST(Screenshot, AnisotropicImageWithADistanceAndARoundRegion) {
    varkon::testing::TempDir dir("v24-aspect-shot");
    viewfix::Disc disc;
    const fs::path file = viewfix::makeDisc(dir.path(), "disc", disc);
    TdView v;
    v.resize(480, 420);
    v.setDCMfilename(QString::fromStdString(file.string()));
    ASSERT_TRUE(v.ImageLoaded());
    TMouseTools* t = AttachMouseTools(&v);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    // The drawn disc's box (white on black in the file's window).
    const QImage pic = v.Image->Picture.convertToFormat(QImage::Format_Grayscale8);
    int left = pic.width(), right = -1, top = pic.height(), bottom = -1;
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x)
            if (qGray(pic.pixel(x, y)) > 128) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GT(right, left);
    const int w = right - left + 1, h = bottom - top + 1;
    EXPECT_NEAR(w, h, 0.02 * h) << "the disc is drawn " << w << " x " << h;
    const QPoint c((left + right) / 2, (top + bottom) / 2);
    auto send = [&](QEvent::Type type, QPoint p, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(p), QPointF(v.Image->mapToGlobal(p)), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(v.Image, &e);
    };
    auto drag = [&](QPoint a, QPoint b) {
        send(QEvent::MouseButtonPress, a, Qt::LeftButton);
        send(QEvent::MouseMove, (a + b) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, b, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, b, Qt::NoButton);
    };
    t->SelectTool(5);
    drag({left, c.y()}, {right + 1, c.y()});
    const QStringList dist = v.MsmtList.back().split('\\');
    ASSERT_EQ(dist[1], "5");
    EXPECT_NEAR(dist[2].toDouble(), disc.Diameter, 2.0) << v.MsmtList.back().toStdString();
    t->SelectTool(17);
    const int r = w / 4;
    drag(c - QPoint(r, r), c + QPoint(r, r));
    const QStringList region = v.MsmtList.back().split('\\');
    ASSERT_EQ(region[1], "17");
    EXPECT_GE(region[3].toInt(), 800) << "the region's smallest value lies on the disc";
    QApplication::processEvents();
    const QImage shot = v.grab().toImage();
    shot.save("mouse_tools_aspect_" + QGuiApplication::platformName() + ".png");
    const QPoint at = v.Image->mapTo(&v, QPoint(0, 0));
    auto rgb = [&](QPoint p) { return shot.pixel(at + p) & 0xFFFFFF; };
    EXPECT_EQ(rgb({(left + c.x()) / 2, c.y()}), kYellow);  // on the distance line, left of the region
    bool outline = false;  // the region's ellipse at its top
    for (int y = c.y() - r - 1; y <= c.y() - r + 1; ++y) outline = outline || rgb({c.x(), y}) == kYellow;
    EXPECT_TRUE(outline);
    EXPECT_EQ(rgb({c.x() + r / 2, c.y() + r / 2}) & 0xFF, 0xFFu);  // the disc inside the region: white
}

// The reference outline on a letterboxed picture lands on the image row it stands for: the
// rows are drawn in the frame's band, not at their unzoomed places.
TEST(MouseTools, ReferenceLineOnALetterboxedPicture) {
    Rig r;
    DICOMdata& d = r.makeCoronal();
    d.PixelAspectRatio = {5, 7};  // pixels wider than high: the frame is drawn in a lower band
    r.v.Rerender();
    const QImage plain = r.v.Image->Picture.convertToFormat(QImage::Format_RGB32);
    int top = -1, bottom = -1;
    for (int y = 0; y < plain.height(); ++y)
        if (qGray(plain.pixel(30, y)) > 0) {
            if (top < 0) top = y;
            bottom = y;
        }
    ASSERT_GT(top, 3) << "no letterbox";
    const double perRow = double(bottom - top + 1) / 64;
    DICOMdata axial = d;
    axial.ImageOrientationPatient = "1\\0\\0\\0\\1\\0";
    axial.RowsRead = axial.ColumnsRead = 64;
    for (const auto& [z, row] : {std::pair{"12", 20}, std::pair{"-8", 40}}) {
        SCOPED_TRACE(row);
        r.v.Rerender();
        axial.ImagePositionPatient = std::string("-32\\-32\\") + z;
        r.t->setZelkscanLineFilename(axial);
        r.t->setZelkdrawFixScanLine(true);
        const QImage& pic = r.v.Image->Picture;
        const int y = top + int(std::floor(row * perRow + 0.5));
        bool white = false;  // a 2-pixel pen: the row or its neighbour
        for (int k = y - 1; k <= y + 1; ++k) white = white || rgbAt(pic, 30, k) == kWhite;
        EXPECT_TRUE(white) << "expected near display row " << y;
        EXPECT_NE(rgbAt(pic, 30, row), kWhite) << "drawn at the unzoomed row";
    }
}
