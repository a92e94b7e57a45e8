// The image view widget driven offscreen: children and defaults, selection box, double click,
// scale bar, the error drawing of a failed load, colour-table swaps on window changes, turns,
// magnifier, outlined text, pictures and pages; and the small viewer program under Xvfb.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "platform/testing/tempdir.h"
#include "view/control/tdview.h"
#include "view/render/tests/view_fixtures.h"
#include "view/widgets/label3d.h"
#include "view/widgets/ruler.h"

using namespace varkon::view;
using viewfix::Spec;
namespace fs = std::filesystem;

namespace {

fs::path ctFile(const fs::path& dir, int size = 64, bool spacing = false) {
    // Left half air (-1000), right half bone (+1000); stored = display + 1024.
    Spec s;
    s.Rows = size;
    s.Columns = size;
    s.BitsStored = 12;
    s.Extra = {"(0028,1050) DS [40]", "(0028,1051) DS [400]", "(0028,1052) DS [-1024]", "(0028,1053) DS [1]"};
    if (spacing) s.Extra.push_back("(0028,0030) DS [0.5\\0.5]");
    std::vector<int> v;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) v.push_back(x < size / 2 ? 24 : 2024);
    return viewfix::make(dir, spacing ? "ct_sp" : "ct", s, viewfix::words(v));
}

int greyAt(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)); }

}  // namespace

TEST(TdView, ChildrenCarryTheirNamesAndTheDefaultsHold) {
    TdView v;
    for (const char* n : {"ScrollBar", "BgrPanel", "Image", "SecondImage", "SelectBox", "HTMLview", "Ruler",
                          "CursorPositionLabel", "LeftMiddleLabel", "TopOrientationLabel", "LeftOrientationLabel",
                          "LeftTopLabel1", "LeftTopLabel4", "RightTopLabel3", "LeftBottomLabel1", "LeftBottomLabel4",
                          "RightBottomLabel4", "MiddleTopLabel", "MiddleBottomLabel1", "MiddleBottomLabel2"})
        EXPECT_NE(v.findChild<QWidget*>(n), nullptr) << n;
    EXPECT_EQ(v.SlotLabels.size(), 19u);
    EXPECT_TRUE(v.SlotLabel("LeftTopLabel1")->font().bold());
    EXPECT_TRUE(v.CursorPositionLabel->isVisibleTo(&v));
    EXPECT_FALSE(v.ScrollBar->isEnabled());
    EXPECT_EQ(v.size(), QSize(200, 200));
    struct Default {
        const char* name;
        QVariant value;
    } defaults[] = {{"DCMzoomPct", 50},           {"DCMbestFitZoom", true},        {"DCMsmoothOn", true},
                    {"DCMcolorScheme", 1},         {"DCMcustomCenter", -666.0},     {"DCMcustomWidth", -666.0},
                    {"DCMuseRecommendedContrast", true}, {"DCMuseLastWindow", false}, {"DCMoverlayOn", true},
                    {"DCMtool", 0},                {"DCMslice", 0},                 {"DCMfilename", QString()},
                    {"TextOverlayDivider", 65},    {"TextOverlayMaxSize", 14},      {"TextOverlayMinSize", 4},
                    {"ShowSpacingRuler", true},    {"SelectBoxVisible", true},      {"ShowBitmapOverlay", true},
                    {"UseVoiLut", false},          {"Autcontrast", false},          {"DCMimageRotationAngle", 0.0}};
    for (const auto& d : defaults) EXPECT_EQ(v.property(d.name), d.value) << d.name;
    EXPECT_EQ(v.dcmOverlayTextColor, QColor(Qt::lightGray));
    EXPECT_FALSE(v.OnSelectImage);
    EXPECT_FALSE(v.onDblClick);
    // An empty view: no frame name, slices and turns only stored.
    QString name = "x";
    v.getFilenameWithFRMSuffix(name);
    EXPECT_TRUE(name.isEmpty());
    v.setDCMslice(3);
    EXPECT_EQ(v.DCMslice(), 0);
    v.setDCMimageRotationAngle(90);
    EXPECT_EQ(v.DCMimageRotationAngle(), 0);
}

TEST(TdView, SelectBoxDoubleClickAndEvents) {
    varkon::testing::TempDir dir("vc-sel");
    TdView v;
    v.resize(256, 256);
    v.show();
    int selected = 0, deselected = 0, dbl = 0, dirChanges = 0;
    v.OnSelectImage = [&](QObject*) { ++selected; };
    v.OnDeselectImage = [&](QObject*) { ++deselected; };
    v.onDblClick = [&](QObject*) { ++dbl; };
    v.OnDirContentChange = [&](QObject*) { ++dirChanges; };
    QTest::mouseClick(v.SelectBox, Qt::LeftButton);
    EXPECT_EQ(selected + deselected, 0);  // nothing loaded: nothing happens
    v.setDCMfilename(QString::fromStdString(ctFile(dir.path()).string()));
    QTest::mouseClick(v.SelectBox, Qt::LeftButton);
    EXPECT_EQ(v.SelectBox->BrushColor(), QColor(Qt::red));
    QTest::mouseClick(v.SelectBox, Qt::LeftButton);
    EXPECT_EQ(v.SelectBox->BrushColor(), QColor(Qt::lightGray));
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(deselected, 1);
    // Two double clicks reported by children without a release in between fire once.
    QMouseEvent d(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.Image, &d);
    QMouseEvent d2(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.BgrPanel, &d2);
    EXPECT_EQ(dbl, 1);
    QTest::mouseRelease(v.Image, Qt::LeftButton);
    QMouseEvent d3(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.Image, &d3);
    EXPECT_EQ(dbl, 2);
    // A handler that throws does not take the view down.
    v.onDblClick = [&](QObject*) { throw std::runtime_error("owner failed"); };
    QTest::mouseRelease(v.Image, Qt::LeftButton);
    QMouseEvent d4(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.Image, &d4);
    EXPECT_EQ(dirChanges, 0);
}

TEST(TdView, ScaleBarFollowsThePixelSpacing) {
    varkon::testing::TempDir dir("vc-ruler");
    TdView v;
    v.resize(300, 300);
    v.show();
    v.setDCMfilename(QString::fromStdString(ctFile(dir.path()).string()));
    EXPECT_FALSE(v.Ruler->isVisible());
    v.setDCMfilename(QString::fromStdString(ctFile(dir.path(), 64, true).string()));
    ASSERT_TRUE(v.Ruler->isVisible());
    EXPECT_EQ(v.Ruler->width(), 10);
    // 40 mm at 0.5 mm a pixel and the best fit zoom of 468 %: 0.5 / 4.68 mm a screen pixel.
    EXPECT_NEAR(v.Ruler->PixelSpacing(), 0.5 / (v.DCMzoomPct() / 100.0), 1e-9);
    EXPECT_EQ(v.Ruler->x(), v.BgrPanel->width() - v.Ruler->width() - 10);
    // A report page shown after it has no pixels to measure: the scale bar goes, and stays gone
    // through a render (what an export of the page takes).
    const fs::path page = dir.path() / "report.htm";
    std::ofstream(page) << "<html><body><p>Findings</p></body></html>";
    v.setDCMfilename(QString::fromStdString(page.string()));
    EXPECT_TRUE(v.HTMLview->isVisible());
    EXPECT_FALSE(v.Ruler->isVisible());
    v.Rerender();
    EXPECT_FALSE(v.Ruler->isVisible());
}

TEST(TdView, AFailedLoadShowsTheErrorDrawingNotThePreviousImage) {
    varkon::testing::TempDir dir("vc-err");
    TdView v;
    v.resize(256, 256);
    v.show();
    QStringList messages;
    v.OnMessage = [&](const QString& m) { messages << m; };
    v.setDCMfilename(QString::fromStdString(ctFile(dir.path()).string()));
    ASSERT_FALSE(v.Image->Picture.isNull());
    const QString missing = QString::fromStdString((dir.path() / "gone.dcm").string());
    v.setDCMfilename(missing);
    const QImage& img = v.Image->Picture;
    ASSERT_EQ(img.size(), QSize(256, 256));
    EXPECT_EQ(img.pixel(128, 200), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));  // the rectangle's edge
    int dark = 0;
    for (int y = 20; y < 36; ++y)
        for (int x = 0; x < 120; ++x) dark += qGray(img.pixel(x, y)) < 128;
    EXPECT_GT(dark, 30);  // "Error reading image." is written at (0, 20)
    EXPECT_EQ(v.Image->pos(), QPoint(0, 0));
    EXPECT_EQ(v.DCMfilename(), missing);
    EXPECT_EQ(v.DicomInfo().PatientName, "NO NAME");
    EXPECT_TRUE(v.DCMgetHeaderString().isEmpty());
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.last().contains("gone.dcm"));
    EXPECT_FALSE(v.Ruler->isVisible());
    // An empty name empties the view without drawing.
    v.setDCMfilename(QString());
    EXPECT_TRUE(v.Image->Picture.isNull());
    EXPECT_FALSE(v.SelectBox->isVisible());
}

// A file whose pixel data ends before its first image: the reader names the cause beside its
// English text, and the view paints the program's words for that cause where it has them (the
// person's language), the reader's text where it has none; another refusal keeps its own text.
TEST(TdView, AFileCutInItsPixelsShowsTheProgramsWordsForTheCause) {
    varkon::testing::TempDir dir("vc-cut");
    const std::filesystem::path cut = dir.path() / "cut.dcm";
    std::filesystem::copy_file(viewfix::pydicom("CT_small.dcm"), cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) - 16384);
    const QString english = "The pixel data of this file ends before its first image is complete.";
    const QString german = QString::fromUtf8("Die Pixeldaten dieser Datei enden, bevor ihr erstes Bild vollst\u00e4ndig ist.");
    TdView v;
    v.resize(256, 256);
    v.show();
    QStringList messages;
    v.OnMessage = [&](const QString& m) { messages << m; };
    auto painted = [&](const QStringList& words) {
        TdView::SetCauseTexts(words);
        v.setDCMfilename(QString());
        v.setDCMfilename(QString::fromStdString(cut.string()));
        return v.Image->Picture.copy();
    };
    const QImage asRead = painted({});
    const auto& shown = v.Engine().Shown();
    ASSERT_TRUE(shown.Error);
    EXPECT_EQ(shown.Cause, varkon::imageio::ReadCause::PixelsCut);
    EXPECT_EQ(shown.ErrorReason, english.toStdString());
    EXPECT_EQ(TdView::ReasonText(shown), english);
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last(), english);  // the English text still goes to the log's hook
    const QImage worded = painted({QString(), german});
    EXPECT_EQ(TdView::ReasonText(v.Engine().Shown()), german);
    EXPECT_NE(worded, asRead);  // the German words are what is painted under the error
    EXPECT_EQ(painted({QString(), english}), asRead);
    // A refusal of a cause the program gave no words for keeps the reader's text.
    TdView::SetCauseTexts({QString(), german});
    v.setDCMfilename(QString::fromStdString(viewfix::pydicom("MR_small_jpeg_ls_lossless.dcm").string()));
    EXPECT_EQ(v.Engine().Shown().Cause, varkon::imageio::ReadCause::Compression);
    EXPECT_TRUE(TdView::ReasonText(v.Engine().Shown()).contains("JPEG-LS"));
    TdView::SetCauseTexts({});
}

TEST(TdView, WindowChangeOnAnEightBitImageSwapsOnlyTheColourTable) {
    varkon::testing::TempDir dir("vc-idx");
    Spec s;
    s.Rows = 16;
    s.Columns = 16;
    s.BitsAllocated = s.BitsStored = 8;
    std::vector<uint8_t> px(256);
    for (int i = 0; i < 256; ++i) px[size_t(i)] = static_cast<uint8_t>(i);
    const auto f = viewfix::make(dir.path(), "g8", s, px);
    TdView v;
    v.resize(200, 200);
    v.setDCMzoomPct(100);
    v.setDCMfilename(QString::fromStdString(f.string()));
    QImage before = v.Image->Picture;
    ASSERT_EQ(before.format(), QImage::Format_Indexed8);
    const auto key = v.Engine().Shown().DataVersion;
    v.setDCMwinCenter(64);
    v.setDCMwinWidth(64);
    const QImage& after = v.Image->Picture;
    ASSERT_EQ(after.format(), QImage::Format_Indexed8);
    EXPECT_EQ(v.Engine().Shown().DataVersion, key);
    EXPECT_EQ(after.pixelIndex(5, 5), before.pixelIndex(5, 5));
    EXPECT_EQ(greyAt(after, 0, 2), 0);     // value 32: below the window
    EXPECT_EQ(greyAt(after, 0, 4), 128);   // value 64: the centre
    EXPECT_EQ(greyAt(after, 0, 6), 255);   // value 96: above
    EXPECT_NE(after.colorTable(), before.colorTable());
}

TEST(TdView, TurnsFlipsBestFitAndTheMagnifier) {
    varkon::testing::TempDir dir("vc-turns");
    Spec s;
    s.Rows = 2;
    s.Columns = 3;
    const auto f = viewfix::make(dir.path(), "abc", s, viewfix::words({0, 50, 100, 150, 200, 250}));
    TdView v;
    v.resize(200, 200);
    v.setDCMzoomPct(100);
    v.setDCMfilename(QString::fromStdString(f.string()));
    ASSERT_EQ(v.Image->Picture.size(), QSize(3, 2));
    const int topLeft = greyAt(v.Image->Picture, 0, 0);
    const int bottomLeft = greyAt(v.Image->Picture, 0, 1);
    v.setDCMimageRotationAngle(90);
    ASSERT_EQ(v.Image->Picture.size(), QSize(2, 3));
    EXPECT_EQ(v.DicomInfo().Columns, 2);
    EXPECT_EQ(greyAt(v.Image->Picture, 1, 0), topLeft);  // the top-left corner went to the top right
    EXPECT_EQ(greyAt(v.Image->Picture, 0, 0), bottomLeft);
    v.setDCMimageRotationAngle(0);
    v.setDCMflipImageDown(true);
    EXPECT_EQ(greyAt(v.Image->Picture, 0, 0), bottomLeft);

    // Best fit of a 512 x 512 image into a 300 x 200 client.
    Spec big;
    big.Rows = 512;
    big.Columns = 512;
    big.BitsAllocated = big.BitsStored = 8;
    std::vector<uint8_t> ramp(512 * 512);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>((i % 512) / 2);
    const auto bf = viewfix::make(dir.path(), "big", big, ramp);
    TdView w;
    w.resize(300, 200);
    w.setDCMfilename(QString::fromStdString(bf.string()));
    EXPECT_EQ(w.DCMzoomPct(), 39);
    EXPECT_EQ(w.Image->size(), QSize(200, 200));
    EXPECT_EQ(w.Image->pos(), QPoint(50, 0));
    // Zoom 0 is a size no picture has: the zoom stays in 5..500.
    w.setDCMzoomPct(0);
    EXPECT_EQ(w.DCMzoomPct(), 5);
    EXPECT_FALSE(w.DCMbestFitZoom());
    w.setDCMzoomPct(100);
    // Magnifier: the 100 x 100 square around the point shown twice as large.
    w.EnsureBackup();
    ASSERT_FALSE(w.BackupBitmap.isNull());
    w.DrawMagnifier(256, 256);
    const QImage& m = w.Image->Picture;
    EXPECT_EQ(greyAt(m, 256, 256), greyAt(w.BackupBitmap, 256, 256));
    EXPECT_EQ(greyAt(m, 256 + 60, 256), greyAt(w.BackupBitmap, 256 + 30, 256));
    EXPECT_EQ(w.MagnifierRect(), QRect(156, 156, 200, 200));
    w.DrawMagnifier(5000, 5000);  // outside: ignored
    EXPECT_EQ(w.MagnifierRect(), QRect(156, 156, 200, 200));
    EXPECT_EQ(w.DrawOutlinedText(0, 0, "12.5 mm"), QPoint(3, 3));
    const QPoint far = w.DrawOutlinedText(510, 510, "12.5 mm");
    EXPECT_LT(far.x(), 510);
    EXPECT_LT(far.y(), 510);
}

TEST(TdView, PicturesPagesAndSnapshots) {
    varkon::testing::TempDir dir("vc-pict");
    QImage pic(40, 30, QImage::Format_RGB32);
    pic.fill(qRgb(10, 200, 30));
    const QString jpg = QString::fromStdString((dir.path() / "photo.JPG").string());
    ASSERT_TRUE(pic.save(jpg, "JPG", 100));
    TdView v;
    v.resize(200, 200);
    v.setDCMzoomPct(100);
    v.setDCMfilename(jpg);
    EXPECT_EQ(v.DicomInfo().Columns, 40);
    EXPECT_EQ(v.DicomInfo().Rows, 30);
    EXPECT_EQ(v.DicomInfo().FrameCount, 1);
    EXPECT_EQ(v.Image->Picture.size(), QSize(40, 30));
    EXPECT_NEAR(qGreen(v.Image->Picture.pixel(20, 15)), 200, 3);
    const QString page = QString::fromStdString((dir.path() / "page.html").string());
    {
        std::ofstream o(page.toStdString());
        o << "<html><body><p>Report</p></body></html>";
    }
    v.setDCMfilename(page);
    EXPECT_TRUE(v.HTMLview->isVisible() || v.HTMLview->isVisibleTo(&v));
    EXPECT_TRUE(v.HTMLview->toPlainText().contains("Report"));
    EXPECT_EQ(v.DCMfilename(), page);
    EXPECT_EQ(v.DicomInfo().Columns, 40);  // the page leaves the image as it was
    // A report page in Latin-1 that says so reads as its letters, not as broken UTF-8.
    const QString latin1 = QString::fromStdString((dir.path() / "latin1.htm").string());
    {
        std::ofstream o(latin1.toStdString(), std::ios::binary);
        o << "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"/></head>"
             "<body><p>M\xFCller J\xF6rg</p></body></html>";
    }
    v.setDCMfilename(latin1);
    EXPECT_TRUE(v.HTMLview->toPlainText().contains(QString::fromUtf8("M\xC3\xBCller J\xC3\xB6rg"))) << v.HTMLview->toPlainText().toStdString();
    v.setDCMfilename(page);

    const auto ct = ctFile(dir.path());
    v.setDCMfilename(QString::fromStdString(ct.string()));
    EXPECT_FALSE(v.HTMLview->isVisibleTo(&v));
    v.setDCMwinCenter(100);
    const TProperties p = v.ImageProperties();
    EXPECT_EQ(p.FileName.toStdString(), ct.string());
    EXPECT_EQ(p.WindowCenter, 100);
    EXPECT_EQ(p.ViewWidth, 200);
    TdView w;
    w.setImageProperties(p);
    EXPECT_EQ(w.size(), QSize(200, 200));
    EXPECT_EQ(w.DCMwinCenter(), 100);
    EXPECT_EQ(w.DCMzoomPct(), p.ZoomPct);
    EXPECT_EQ(w.Image->pos(), QPoint(p.ImageLeft, p.ImageTop));
    // Unloading leaves no picture.
    w.setDCMunloadImages(0);
    EXPECT_TRUE(w.Image->Picture.isNull());
    EXPECT_TRUE(w.DCMfilename().isEmpty());
}

TEST(TdView, HeaderShuttersAreBlackenedAfterEachRender) {
    varkon::testing::TempDir dir("vc-shutter");
    Spec s;
    s.Rows = 16;
    s.Columns = 16;
    s.BitsAllocated = s.BitsStored = 8;
    s.Extra = {"(0018,1600) CS [RECTANGULAR]", "(0018,1602) IS [4]", "(0018,1604) IS [11]", "(0018,1606) IS [2]",
               "(0018,1608) IS [13]", "(0028,1050) DS [100]", "(0028,1051) DS [100]"};
    const auto rect = viewfix::make(dir.path(), "rect", s, std::vector<uint8_t>(256, 200));
    TdView v;
    v.setDCMzoomPct(100);
    v.setDCMfilename(QString::fromStdString(rect.string()));
    const QImage& a = v.Image->Picture;
    ASSERT_EQ(a.size(), QSize(16, 16));
    EXPECT_EQ(greyAt(a, 3, 8), 0);     // left of the rectangle
    EXPECT_EQ(greyAt(a, 4, 8), 255);   // inside
    EXPECT_EQ(greyAt(a, 11, 8), 255);
    EXPECT_EQ(greyAt(a, 12, 8), 0);    // right of it
    EXPECT_EQ(greyAt(a, 8, 1), 0);     // above
    EXPECT_EQ(greyAt(a, 8, 14), 0);    // below
    // A window change renders again: the shutter stays.
    v.setDCMwinWidth(400);
    EXPECT_EQ(greyAt(v.Image->Picture, 3, 8), 0);
    EXPECT_GT(greyAt(v.Image->Picture, 8, 8), 0);

    // Circular: centre at row 8, column 4, radius 3.
    s.Extra = {"(0018,1600) CS [CIRCULAR]", "(0018,1610) IS [8\\4]", "(0018,1612) IS [3]"};
    const auto circ = viewfix::make(dir.path(), "circ", s, std::vector<uint8_t>(256, 200));
    v.setDCMfilename(QString::fromStdString(circ.string()));
    const QImage& c = v.Image->Picture;
    EXPECT_GT(greyAt(c, 4, 8), 0);
    EXPECT_EQ(greyAt(c, 12, 8), 0);
    EXPECT_EQ(greyAt(c, 4, 1), 0);
}

// Lossy JPEG of 12 bits (the extended process) shows what DCMTK decodes from the same stream.
TEST(TdView, TwelveBitLossyJpegShowsLikeItsDecompressedCopy) {
    varkon::testing::TempDir dir("vc-jpeg12");
    const auto src = viewfix::pydicom("JPEG-lossy.dcm");
    const auto dec = dir.path() / "dec.dcm";
    ASSERT_TRUE(viewfix::run({"dcmdjpeg", src.string(), dec.string()}));
    TdView a, b;
    for (auto* v : {&a, &b}) {
        v->resize(300, 300);
        v->setDCMzoomPct(100);
    }
    a.setDCMfilename(QString::fromStdString(src.string()));
    b.setDCMfilename(QString::fromStdString(dec.string()));
    ASSERT_FALSE(a.Engine().Failed());
    ASSERT_FALSE(b.Engine().Failed());
    const QImage& x = a.Image->Picture;
    const QImage& y = b.Image->Picture;
    ASSERT_EQ(x.size(), y.size());
    int worst = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) worst = std::max(worst, std::abs(greyAt(x, c, r) - greyAt(y, c, r)));
    EXPECT_LE(worst, 2);
    EXPECT_EQ(a.DCMwinWidth(), b.DCMwinWidth());
}

// The small viewer program shows a CT slice under Xvfb: air black, bone white, by the window
// of the header.
TEST(ShowFile, ScreenshotOfACtSliceUnderXvfb) {
    varkon::testing::TempDir dir("vc-shot");
    const auto ct = ctFile(dir.path(), 128);
    const auto shot = dir.path() / "shot.png";
    const std::string prog = std::string(VARKON_BINARY_DIR) + "/view/showfile/varkon-showfile";
    auto r = varkon::platform::runProcess({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", prog, "--size", "400x400",
                                           "--grab", shot.string(), ct.string()},
                                          std::chrono::seconds(60), {}, {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    QImage img(QString::fromStdString(shot.string()));
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.size(), QSize(400, 400));
    // 128 pixels fit at 312 % into 400 x 400: the picture spans 399 x 399 pixels from the centre.
    EXPECT_LT(greyAt(img, 100, 300), 10);   // air, left half
    EXPECT_GT(greyAt(img, 300, 300), 245);  // bone, right half
    EXPECT_LT(greyAt(img, 150, 100), 10);
    EXPECT_GT(greyAt(img, 250, 100), 245);
}

// The widget shows a palette image in the palette's colours, whether it gets 8-bit indices with
// a colour table or RGB bytes made from 16-bit indices.
TEST(TdView, PaletteImagesShowTheirColours) {
    varkon::testing::TempDir dir("vc-pal");
    Spec s8;
    s8.Rows = s8.Columns = 16;
    s8.BitsAllocated = s8.BitsStored = 8;
    std::vector<uint8_t> idx8;
    std::vector<int> values8;
    for (int i = 0; i < 256; ++i) idx8.push_back(uint8_t(i)), values8.push_back(i);
    const auto from10 = viewfix::palette200From10();
    Spec s16;
    s16.Rows = 16;
    s16.Columns = 20;
    const std::vector<int> idx16 = viewfix::indicesAround40000();
    const auto high = viewfix::palette700From40000();
    const struct {
        fs::path file;
        const viewfix::PaletteFixture& palette;
        const std::vector<int>& indices;
        int columns;
    } table[] = {
        {viewfix::makePaletteFile(dir.path(), "pal8", s8, idx8, from10), from10, values8, 16},
        {viewfix::makePaletteFile(dir.path(), "pal16", s16, viewfix::words(idx16), high), high, idx16, 20},
    };
    for (const auto& t : table) {
        TdView v;
        v.resize(200, 200);
        v.setDCMzoomPct(100);
        v.setDCMfilename(QString::fromStdString(t.file.string()));
        const QImage& img = v.Image->Picture;
        ASSERT_EQ(img.width(), t.columns) << t.file;
        int wrong = 0;
        for (size_t i = 0; i < t.indices.size(); ++i) {
            const int x = int(i) % t.columns, y = int(i) / t.columns, index = t.indices[i];
            const QRgb want = qRgb(t.palette.colour(0, index), t.palette.colour(1, index), t.palette.colour(2, index));
            wrong += (img.pixel(x, y) & 0xFFFFFF) != (want & 0xFFFFFF);
        }
        EXPECT_EQ(wrong, 0) << t.file;
    }
}

// Shutter values from the file at the ends of their range (a hostile or damaged header) are held
// to the picture before any arithmetic: under the sanitizer build nothing overflows, at any zoom,
// turn or pixel shape, and an edge beyond the picture simply leaves no band on that side.
TEST(TdView, ShutterValuesAtTheirExtremesAreHeldToThePicture) {
    varkon::testing::TempDir dir("vc-shutter-extremes");
    const struct {
        const char* name;
        std::vector<std::string> extra;
        bool open;      // the picture's middle shows
        bool leftBand;  // the left edge at column 1 blackens column 0
    } files[] = {
        // Open from column 1 to beyond the picture.
        {"rect", {"(0018,1602) IS [1]", "(0018,1604) IS [2147483647]", "(0018,1606) IS [-2147483648]",
                  "(0018,1608) IS [2147483647]"}, true, true},
        // The open rectangle lies beyond the picture: all of it is shut.
        {"rect_inverted", {"(0018,1602) IS [2147483647]", "(0018,1604) IS [2147483647]", "(0018,1606) IS [2147483647]",
                           "(0018,1608) IS [-2147483648]"}, false, true},
        // A circle far larger than the picture covers it; a small one far away shuts it.
        {"circle", {"(0018,1610) IS [2147483647\\2147483647]", "(0018,1612) IS [2147483647]"}, true, false},
        {"circle_far", {"(0018,1610) DS [1e12\\1e12]", "(0018,1612) IS [1]"}, false, true},
    };
    struct Mode {
        const char* name;
        int zoom;  // 0: best fit
        double angle;
        bool aspect;
    };
    const Mode modes[] = {{"100", 100, 0, false}, {"500", 500, 0, false}, {"fit 90", 0, 90, false},
                          {"fit 30", 0, 30, false}, {"aspect 200", 200, 0, true}, {"aspect 270", 0, 270, true}};
    for (const auto& f : files)
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(f.name) + " " + m.name);
            Spec s;
            s.Rows = 16;
            s.Columns = 24;
            s.BitsAllocated = s.BitsStored = 8;
            s.Extra = f.extra;
            s.Extra.push_back("(0028,1050) DS [100]");
            s.Extra.push_back("(0028,1051) DS [100]");
            if (m.aspect) s.Extra.push_back("(0028,0034) IS [5\\7]");
            const auto file = viewfix::make(dir.path(), std::string(f.name) + (m.aspect ? "_a" : ""), s,
                                            std::vector<uint8_t>(16 * 24, 200));
            TdView v;
            v.resize(300, 300);
            if (m.zoom) {
                v.setDCMbestFitZoom(false);
                v.setDCMzoomPct(m.zoom);
            }
            v.setDCMfilename(QString::fromStdString(file.string()));
            ASSERT_TRUE(v.ImageLoaded());
            if (m.angle != 0) v.setDCMimageRotationAngle(m.angle);
            v.RefreshMeasurements();
            if (m.angle == 0) {
                const QImage& p = v.Image->Picture;
                EXPECT_EQ(greyAt(p, p.width() / 2, p.height() / 2) > 0, f.open);
                if (!m.aspect) EXPECT_EQ(greyAt(p, 0, p.height() / 2) == 0, f.leftBand);
            }
        }
}

namespace {
// Pixels of the picture that are plainly yellow (the colour the print test gives the texts).
int yellowPixels(const QImage& img, QRect area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            n += qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 80;
        }
    return n;
}
}  // namespace

// DCMprintOverlay draws the corner texts into the picture itself (what printing takes), once:
// the next ordinary render shows the plain image again. DCMoverlayColor and DCMprintOverlay each
// render the frame anew, so nothing drawn on the last rendering survives them.
TEST(TdView, PrintOverlayDrawsTheCornerTextsIntoThePicture) {
    varkon::testing::TempDir dir("vc-print-overlay");
    Spec s;
    s.Rows = s.Columns = 160;
    s.BitsStored = 12;
    s.Extra = {"(0028,1050) DS [1000]", "(0028,1051) DS [4000]"};
    const auto file = viewfix::make(dir.path(), "grey", s, viewfix::words(std::vector<int>(160 * 160, 1000)));
    TdView v;
    v.resize(300, 300);
    v.TextOverlayMinSize = 14;
    v.dcmOverlayTextColor = Qt::yellow;
    TdcmOverlay all;
    all.SOPClassUID = "{ALL}";
    all.Labels[labels::LeftTopLabel1] = "TOP LEFT TEXT";
    all.Labels[labels::RightBottomLabel1] = "{WINWIDTH}/{WINCEN}";
    v.OverlayFormats({all});
    v.setDCMbestFitZoom(false);
    v.setDCMzoomPct(100);
    v.setDCMfilename(QString::fromStdString(file.string()));
    ASSERT_TRUE(v.ImageLoaded());
    ASSERT_EQ(v.SlotLabel("LeftTopLabel1")->Caption(), "TOP LEFT TEXT");
    const QRect topLeft(0, 0, 80, 40), bottomRight(80, 120, 80, 40);
    ASSERT_EQ(v.Image->Picture.size(), QSize(160, 160));
    EXPECT_EQ(yellowPixels(v.Image->Picture, v.Image->Picture.rect()), 0);

    v.setDCMprintOverlay(true);
    const QImage printed = v.Image->Picture;
    EXPECT_GT(yellowPixels(printed, topLeft), 20);
    EXPECT_GT(yellowPixels(printed, bottomRight), 20);
    EXPECT_FALSE(v.DCMprintOverlay());
    EXPECT_TRUE(v.DCMoverlayOn());

    // The texts were one render's: the next render shows the image alone.
    v.setDCMwinWidth(3000);
    EXPECT_EQ(yellowPixels(v.Image->Picture, v.Image->Picture.rect()), 0);

    // A drawing on the rendering (as the density probe leaves one) is gone after either setter.
    for (int which = 0; which < 2; ++which) {
        v.DrawOutlinedText(60, 60, "probe 1234");
        ASSERT_GT(yellowPixels(v.Image->Picture, v.Image->Picture.rect()), 0);
        if (which == 0) v.setDCMoverlayColor(1);
        else v.setDCMprintOverlay(false);
        EXPECT_EQ(yellowPixels(v.Image->Picture, v.Image->Picture.rect()), 0) << which;
    }
}

// The name in the image corner keeps every letter the 8-bit code page holds, whatever set the
// file declares; a letter beyond it is "?". The painted corner has the letters' ink, not blanks.
TEST(TdView, CornerTextShowsEveryLetterOfTheName) {
    varkon::testing::TempDir dir("vc-corner-names");
    const struct {
        const char* charset;
        std::string bytes;
        const char* caption;  // UTF-8, "^" shown as a blank
    } cases[] = {
        {"ISO_IR 100", "Gon\xE7" "alves^Fran\xE7ois", "Gon\xC3\xA7" "alves Fran\xC3\xA7ois"},
        {"ISO_IR 192", "Gon\xC3\xA7" "alves^Fran\xC3\xA7ois", "Gon\xC3\xA7" "alves Fran\xC3\xA7ois"},
        {"ISO_IR 100", "Andr\xE9^Zo\xEB", "Andr\xC3\xA9 Zo\xC3\xAB"},
        {"ISO_IR 192", "\xC3\x87" "elik^\xC3\x9Cnal", "\xC3\x87" "elik \xC3\x9Cnal"},
        {"ISO_IR 192", "M\xC3\xBCller^J\xC3\xBCrgen", "M\xC3\xBCller J\xC3\xBCrgen"},
        {"ISO_IR 192", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80",
         "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 \xD0\x9F\xD1\x91\xD1\x82\xD1\x80"},  // every letter of its set
        {"ISO_IR 6", "Smith^John", "Smith John"},
        {"ISO_IR 6", "Gon alves^Fran ois", "Gon alves Fran ois"},  // the blanked letters, for the ink
    };
    TdcmOverlay all;
    all.SOPClassUID = "{ALL}";
    all.Labels[labels::LeftTopLabel1] = "[0010,0010]";
    std::vector<int> ink;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        Spec s;
        s.Rows = s.Columns = 160;
        s.BitsStored = 12;
        s.Extra = {"(0028,1050) DS [1000]", "(0028,1051) DS [4000]"};
        const auto file = viewfix::make(dir.path(), "n" + std::to_string(n++), s,
                                        viewfix::words(std::vector<int>(160 * 160, 1000)));
        const auto r = varkon::platform::runProcess({"dcmodify", "-nb", "-i", std::string("(0008,0005)=") + c.charset,
                                                     "-m", "(0010,0010)=" + c.bytes, file.string()},
                                                    std::chrono::seconds(30));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        TdView v;
        v.resize(300, 300);
        v.TextOverlayMinSize = 14;
        v.dcmOverlayTextColor = Qt::yellow;
        v.OverlayFormats({all});
        v.setDCMbestFitZoom(false);
        v.setDCMzoomPct(100);
        v.setDCMfilename(QString::fromStdString(file.string()));
        ASSERT_TRUE(v.ImageLoaded());
        EXPECT_EQ(v.SlotLabel("LeftTopLabel1")->Caption().trimmed(), QString::fromUtf8(c.caption));  // less the pad
        v.setDCMprintOverlay(true);
        ink.push_back(yellowPixels(v.Image->Picture, QRect(0, 0, 160, 30)));
        if (const char* shots = std::getenv("VARKON_SHOT_DIR"))
            v.Image->Picture.save(QString::fromLocal8Bit(shots) + "/corner_name" + QString::number(n) + ".png");
    }
    // "Gonçalves François" carries more ink than the same name with its "ç" blanked.
    EXPECT_GT(ink[0], ink.back() + 10);
    EXPECT_EQ(ink[0], ink[1]);  // the same letters from either set
}
