// Corner texts in the image view: a file with known tags, template records as the overlay
// mapping file gives them, texts and places of the labels, showing and hiding, orientation
// labels after a flip; and the labels as drawn on a real X server.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "index/dates.h"
#include "platform/testing/ocr.h"
#include "platform/testing/tempdir.h"
#include "view/control/tdview.h"
#include "view/labels/corner_texts.h"
#include "view/render/tests/view_fixtures.h"
#include "view/widgets/label3d.h"

using namespace varkon::view;
using viewfix::Spec;
namespace fs = std::filesystem;

namespace {

fs::path taggedFile(const fs::path& dir) {
    Spec s;
    s.Rows = s.Columns = 32;
    s.BitsStored = 12;
    s.Extra = {"(0008,0020) DA [20071231]", "(0008,0030) TM [093015.25]", "(0008,0033) TM [093020]",
               "(0008,0050) SH [ACC9]",     "(0008,103e) LO [HEAD]",      "(0010,0020) LO [PID-77]",
               "(0010,0030) DA [19700102]", "(0010,0040) CS [F]",         "(0020,0020) CS [L\\P]",
               "(0028,1050) DS [2048]",     "(0028,1051) DS [4096]"};
    std::vector<int> v(32 * 32, 0);
    for (int i = 0; i < 32 * 32; ++i) v[i] = (i * 37) % 4096;
    return viewfix::make(dir, "tagged", s, viewfix::words(v));
}

QString caption(TdView& v, const char* name) { return v.SlotLabel(name)->Caption(); }

labels::TdcmOverlay record(const std::string& sop) {
    labels::TdcmOverlay r;
    r.SOPClassUID = sop;
    for (auto& t : r.Labels) t = "[EMPTY]";
    return r;
}

}  // namespace

TEST(CornerLabels, DefaultsTemplatesAndPlaces) {
    varkon::core::SetShortDateFormat("dd.MM.yyyy");
    varkon::testing::TempDir dir;
    TdView v;
    v.resize(400, 300);
    v.show();
    v.setDCMfilename(QString::fromStdString(taggedFile(dir.path()).string()));
    ASSERT_TRUE(v.ImageLoaded());
    // Names and codes come as the header reader gives them (padding included).
    const auto& d = v.DicomInfo();
    EXPECT_EQ(caption(v, "LeftTopLabel1"), QString::fromStdString(d.PatientName));
    EXPECT_EQ(caption(v, "LeftTopLabel2"), QString::fromStdString(d.PatientSex + " 02.01.1970"));
    EXPECT_EQ(caption(v, "LeftTopLabel4"), "Acc: ACC9");
    EXPECT_EQ(caption(v, "RightTopLabel3"), "Study date: 31.12.2007");
    EXPECT_EQ(caption(v, "RightTopLabel4"), "Study time: 09:30:15");
    EXPECT_EQ(caption(v, "MiddleTopLabel"), "HEAD");
    EXPECT_EQ(caption(v, "LeftBottomLabel4"), "W4096 / C2048");
    EXPECT_EQ(v.LeftOrientationLabel->Caption(), "R");
    EXPECT_EQ(v.TopOrientationLabel->Caption(), "A");
    EXPECT_TRUE(v.SlotLabel("LeftTopLabel1")->isVisible());
    EXPECT_FALSE(v.SlotLabel("MiddleBottomLabel1")->isVisible());  // no comments: empty

    // Places: s = 400 div 65 = 6; the panel is the whole view.
    const int s = 6, W = v.BgrPanel->width(), H = v.BgrPanel->height();
    EXPECT_EQ(v.SlotLabel("LeftTopLabel1")->pos(), QPoint(8, 8));
    EXPECT_EQ(v.SlotLabel("LeftTopLabel3")->pos(), QPoint(8, 2 * s + 20));
    const auto* rt1 = v.SlotLabel("RightTopLabel1");
    EXPECT_EQ(v.SlotLabel("RightTopLabel3")->pos(),
              QPoint(W - v.SlotLabel("RightTopLabel3")->width() - 8, 2 * s + 20));
    EXPECT_EQ(rt1->x(), W - rt1->width() - 15 - 8);
    EXPECT_EQ(v.SlotLabel("LeftBottomLabel4")->pos(), QPoint(8, H - 4 * s - 32));
    EXPECT_EQ(v.CursorPositionLabel->pos(), QPoint(8, H - 5 * s - 38));
    EXPECT_EQ(v.SlotLabel("LeftTopLabel1")->font().pixelSize(), s);
    EXPECT_TRUE(v.SlotLabel("LeftTopLabel1")->font().bold());

    // Template records: one for every class, one for another class that must not apply.
    auto all = record("{ALL}");
    all.Labels[labels::LeftTopLabel1] = "$IF(TAGCONTAINS [0008,0060]ot)Other: [0010,0020]";
    all.Labels[labels::LeftTopLabel4] = "";
    all.Labels[labels::RightTopLabel1] = "$IF(TAGEXISTS [0008,0050])[0008,0050];plain";
    all.Labels[labels::RightBottomLabel1] = "{WINWIDTH}/{WINCEN}";
    all.Labels[labels::MiddleBottomLabel1] = "Born [0010,0030] at [0008,0030]";
    auto ct = record("1.2.840.10008.5.1.4.1.1.2");
    ct.Labels[labels::LeftTopLabel1] = "CT only";
    v.OverlayFormats({all, ct});
    v.Rerender();
    EXPECT_EQ(caption(v, "LeftTopLabel1"), "Other: PID-77");
    EXPECT_EQ(caption(v, "LeftTopLabel4"), "");
    EXPECT_EQ(caption(v, "RightTopLabel1"), "plain");
    EXPECT_EQ(caption(v, "RightBottomLabel1"), "4096/2048");
    EXPECT_EQ(caption(v, "MiddleBottomLabel1"), "Born 02.01.1970 at 09:30:15");
    EXPECT_EQ(caption(v, "LeftTopLabel2"), QString::fromStdString(d.PatientSex + " 02.01.1970"));  // [EMPTY]
    // The shared date setting reaches the labels.
    varkon::core::SetShortDateFormat("yyyy-MM-dd");
    v.Rerender();
    EXPECT_EQ(caption(v, "MiddleBottomLabel1"), "Born 1970-01-02 at 09:30:15");
    varkon::core::SetShortDateFormat("dd.MM.yyyy");
    // A flip moves the left letters and notes it.
    v.setDCMflipImageRight(true);
    EXPECT_EQ(v.LeftOrientationLabel->Caption(), "L\nFlipped hor.");

    // Overlay off: everything hidden; with the window tool the window readout stays.
    v.setDCMoverlayOn(false);
    for (auto* l : v.SlotLabels) EXPECT_FALSE(l->isVisible()) << l->objectName().toStdString();
    v.setDCMtool(1);
    v.setDCMoverlayOn(true);
    v.setDCMoverlayOn(false);
    EXPECT_TRUE(v.SlotLabel("LeftBottomLabel4")->isVisible());
    EXPECT_FALSE(v.SlotLabel("LeftTopLabel1")->isVisible());
    v.setDCMoverlayOn(true);
    EXPECT_TRUE(v.SlotLabel("LeftTopLabel1")->isVisible());
}

// Run by the next test under Xvfb: shows the view on the X server and writes a screenshot.
TEST(CornerLabels, XvfbChild) {
    const char* out = std::getenv("VARKON_LABELS_SHOT");
    if (!out) GTEST_SKIP() << "run by CornerLabels.ScreenshotUnderXvfb";
    varkon::testing::TempDir dir;
    TdView v;
    v.setGeometry(0, 0, 400, 300);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    v.setDCMfilename(QString::fromStdString(taggedFile(dir.path()).string()));
    auto all = record("{ALL}");
    all.Labels[labels::LeftTopLabel1] = "WWWWWWWWWWWW";
    v.OverlayFormats({all});
    v.Rerender();
    QTest::qWait(300);
    const QPoint at = v.SlotLabel("LeftTopLabel1")->mapTo(&v, QPoint(0, 0));
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(v.winId()).toImage();
    ASSERT_TRUE(shot.save(QString::fromUtf8(out)));
    printf("label %d %d %d %d\n", at.x(), at.y(), v.SlotLabel("LeftTopLabel1")->width(),
           v.SlotLabel("LeftTopLabel1")->height());
}

TEST(CornerLabels, ScreenshotUnderXvfb) {
    varkon::testing::TempDir dir;
    const fs::path shot = dir.path() / "labels.png";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string out;
    ASSERT_TRUE(viewfix::run({"env", "VARKON_LABELS_SHOT=" + shot.string(), "QT_QPA_PLATFORM=xcb",
                              "ASAN_OPTIONS=detect_leaks=0", "xvfb-run", "-a",
                              "-s", "-screen 0 1280x1024x24", self, "--gtest_filter=CornerLabels.XvfbChild"},
                             &out))
        << out;
    QImage img(QString::fromStdString(shot.string()));
    ASSERT_FALSE(img.isNull()) << out;
    int x = 0, y = 0, w = 0, h = 0;
    const size_t at = out.find("label ");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(sscanf(out.c_str() + at, "label %d %d %d %d", &x, &y, &w, &h), 4);
    EXPECT_EQ(QPoint(x, y), QPoint(8, 8));
    // The label's text is drawn in the overlay colour (light grey) over the black panel: the
    // box holds light pixels; a place beside it, left of the image, stays dark.
    int light = 0;
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx)
            if (qGray(img.pixel(xx, yy)) > 150) ++light;
    EXPECT_GT(light, 20);
    EXPECT_LT(qGray(img.pixel(4, 150)), 40);
}

TEST(CornerLabels, MosaicFrameNumbersArePaintedIntoThePicture) {
    varkon::testing::TempDir dir;
    Spec s;
    s.Rows = s.Columns = 64;
    s.BitsStored = 12;
    s.Frames = 3;
    s.Extra = {"(0028,1050) DS [2048]", "(0028,1051) DS [4096]"};
    TdView v;
    v.resize(400, 400);
    v.show();
    v.setDCMfilename(QString::fromStdString(
        viewfix::make(dir.path(), "frames", s, viewfix::words(std::vector<int>(64 * 64 * 3, 0))).string()));
    ASSERT_TRUE(v.ImageLoaded());
    v.DCMSetMosaic(2, 2);
    const QImage& pic = v.Image->Picture;
    ASSERT_FALSE(pic.isNull());
    const int z = v.DCMsmoothOn() ? v.DCMzoomPct() : 100;
    const int pitch = (64 + 7) * z / 100;
    // White text in the lower right corner of the first three tiles ("1:3" .. "3:3"); the fourth
    // tile would be frame 4 of 3 and stays black.
    auto whiteIn = [&](int r, int c) {
        int n = 0;
        for (int y = pitch * (r + 1) - 30; y < pitch * (r + 1) - 5; ++y)
            for (int x = pitch * (c + 1) - 40; x < pitch * (c + 1) - 4; ++x)
                if (x >= 0 && y >= 0 && x < pic.width() && y < pic.height() && qGray(pic.pixel(x, y)) > 100) ++n;
        return n;
    };
    EXPECT_GT(whiteIn(0, 0), 5);
    EXPECT_GT(whiteIn(0, 1), 5);
    EXPECT_GT(whiteIn(1, 0), 5);
    EXPECT_EQ(whiteIn(1, 1), 0);
    // The bottom slots are hidden while a mosaic is shown.
    EXPECT_FALSE(v.SlotLabel("LeftBottomLabel4")->isVisible());
}

// Names beyond the 8-bit code page (Thai under ISO_IR 166, Greek under ISO_IR 126) stand in the
// corner as the object spells them, in the default slot and through a template's reference;
// the corner as painted is read by OCR with every letter (no "?", no boxes of a missing font).
TEST(CornerLabels, NamesOfEverySetStandWhole) {
    varkon::testing::TempDir dir;
    varkon::testing::ExpectOcrLanguages({"tha", "ell", "eng"});
    if (::testing::Test::HasFatalFailure()) return;
    const struct {
        const char* charset;
        std::string stored, shown;
        const char* langs;
        int least;  // of the name's letters, read in order
    } names[] = {
        {"ISO_IR 166", "\xCA\xC1\xAA\xD2\xC2^\xE3\xA8\xB4\xD5",
         "\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\x8A\xE0\xB8\xB2\xE0\xB8\xA2 \xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5",
         "tha+eng", 8},
        {"ISO_IR 126", "\xD0\xE1\xF0\xE1\xE4\xFC\xF0\xEF\xF5\xEB\xEF\xF2^\xC3\xE9\xFE\xF1\xE3\xEF\xF2",
         "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82 "
         "\xCE\x93\xCE\xB9\xCF\x8E\xCF\x81\xCE\xB3\xCE\xBF\xCF\x82",
         "ell+eng", 17},
    };
    int k = 0;
    for (const auto& n : names) {
        SCOPED_TRACE(n.charset);
        Spec s;
        s.Rows = s.Columns = 16;
        s.PatientName = n.stored;
        s.Extra = {std::string("(0008,0005) CS [") + n.charset + "]", "(0010,0020) LO [ID-" + std::to_string(++k) + "]"};
        const fs::path file = viewfix::make(dir.path(), "name" + std::to_string(k), s, viewfix::words(std::vector<int>(16 * 16, 100)));
        TdView v;
        // A viewer of a desktop's size, whose corner texts take their full size.
        v.resize(1000, 800);
        labels::TdcmOverlay r = record("{ALL}");
        r.Labels[labels::RightTopLabel1] = "Name: [0010,0010]";
        v.show();
        v.setDCMfilename(QString::fromStdString(file.string()));
        ASSERT_TRUE(v.ImageLoaded());
        EXPECT_EQ(caption(v, "LeftTopLabel1").trimmed().toStdString(), n.shown);
        {
            // The view's top left as painted: light letters on the black panel, turned dark on
            // light and enlarged to the size OCR reads best.
            QImage corner = v.grab(QRect(0, 0, v.width() / 2, v.height() / 6)).toImage();
            corner = corner.scaled(corner.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            corner.invertPixels();
            const std::u32string name = QString::fromStdString(n.shown).toStdU32String();
            const auto [line, read] = varkon::testing::BestLine(
                varkon::testing::OcrLines(corner, dir.path() / ("corner" + std::to_string(k)), n.langs), name);
            EXPECT_GE(read, n.least) << varkon::testing::Utf8(line);
            EXPECT_EQ(line.find(U'?'), std::u32string::npos) << varkon::testing::Utf8(line);
        }
        v.OverlayFormats({r});
        v.Rerender();
        EXPECT_EQ(caption(v, "RightTopLabel1").trimmed().toStdString(), "Name: " + n.shown);
    }
}

// The other texts of the corners come from the object as it spells them too: two IDs that differ
// only in letters beyond the 8-bit code page ("Ж123", "Щ123", both "?123" in 8-bit text), the
// accession number, institution, physicians, series description and comments, in the default
// slots and through a template's reference.
TEST(CornerLabels, IdsAndOtherTextsAsTheObjectSpellsThem) {
    varkon::testing::TempDir dir;
    const struct {
        std::string id, shownId;
    } ids[] = {{"\xB6" "123", "Ж123"}, {"\xC9" "123", "Щ123"}};
    int k = 0;
    for (const auto& i : ids) {
        SCOPED_TRACE(i.shownId);
        Spec s;
        s.Rows = s.Columns = 16;
        s.PatientName = "X^Y";
        s.Extra = {"(0008,0005) CS [ISO_IR 144]", "(0010,0020) LO [" + i.id + "]", "(0008,0050) SH [\xB0\xBA" "1]",
                   "(0008,0080) LO [\xBA\xDB\xD8\xDD\xD8\xDA\xD0]", "(0008,0090) PN [\xB8\xD2\xD0\xDD\xDE\xD2^\xBF\xF1\xE2\xE0]",
                   "(0008,103e) LO [\xB3\xDE\xDB\xDE\xD2\xD0]", "(0020,4000) LT [\xBD\xDE\xE0\xDC\xD0]"};
        const fs::path file = viewfix::make(dir.path(), "id" + std::to_string(++k), s, viewfix::words(std::vector<int>(16 * 16, 100)));
        TdView v;
        v.resize(1000, 800);
        v.show();
        v.setDCMfilename(QString::fromStdString(file.string()));
        ASSERT_TRUE(v.ImageLoaded());
        EXPECT_EQ(caption(v, "LeftTopLabel3").trimmed().toStdString(), "ID: " + i.shownId);
        EXPECT_EQ(caption(v, "LeftTopLabel4").trimmed().toStdString(), "Acc: АК1");
        EXPECT_EQ(caption(v, "RightTopLabel1").trimmed().toStdString(), "Клиника");
        EXPECT_EQ(caption(v, "RightTopLabel2").trimmed().toStdString().rfind("Ref: Иванов Пётр", 0), 0u);
        EXPECT_EQ(caption(v, "MiddleTopLabel").trimmed().toStdString(), "Голова");
        EXPECT_EQ(caption(v, "MiddleBottomLabel1").trimmed().toStdString(), "Норма");
        labels::TdcmOverlay r = record("{ALL}");
        r.Labels[labels::RightTopLabel1] = "PID [0010,0020]";
        v.OverlayFormats({r});
        v.Rerender();
        EXPECT_EQ(caption(v, "RightTopLabel1").trimmed().toStdString(), "PID " + i.shownId);
    }
}
