/*
 * Checks the arithmetic behind a printed page: the paper size in pixels, the texts sent for
 * printer settings, the page bitmap's size, edits of the page's image list, the cell grid and the
 * pixel adjustments. The tests share no state, but inside a test the order counts, since the same
 * image array or picture is often changed step by step. Expected numbers are written out as
 * literals, so a change of rounding or clipping shows up as a failure here.
 */
#include <gtest/gtest.h>

#include "exchange/print/print_math.h"

#include <filesystem>

#include "platform/testing/tempdir.h"

using namespace varkon::exchange;
using varkon::view::TProperties;

TEST(PrintMath, PaperFormats) {
    struct Case {
        PaperRequest r;
        bool ok;
        int w, h;
    };
    auto film = [](const char* size, bool res, int dpi, bool landscape) {
        PaperRequest r;
        r.FilmSize = size;
        r.UseResolution = res;
        r.Dpi = dpi;
        r.Landscape = landscape;
        return r;
    };
    PaperRequest windows;
    windows.WindowsPrinter = true;
    windows.PageWidth = 4960, windows.PageHeight = 7016;
    PaperRequest small = windows;
    small.PageWidth = 2480, small.PageHeight = 3508;
    // The film rows give pixels per inch: 600 dpi yields 240 (14 x 240 = 3360, 17 x 240 = 4080),
    // and 0 dpi yields 100. Without UseResolution the result stays in whole inches. A Windows page
    // wider than 3000 is scaled down in proportion, 7016 x 3000 / 4960 = 4243.5, rounded to 4244,
    // while the 2480 wide page keeps its size.
    const Case cases[] = {
        {film("8.5INX11IN", false, 0, false), true, 8, 11},  // 8.5 to the even neighbour
        {film("8.5INX11IN", true, 600, false), true, 2040, 2640},
        {film("8.5INX11IN", true, 0, false), true, 850, 1100},
        {film("14INX17IN", false, 0, true), true, 17, 14},
        {film("14INX17IN", true, 600, false), true, 3360, 4080},
        {film("14inx17in", true, 600, true), true, 4080, 3360},
        {film("14INX14IN", false, 0, true), true, 14, 14},
        {windows, true, 3000, 4244},
        {small, true, 2480, 3508},
        {film("A4", false, 0, false), false, -1, -1},
        {film("14X17", false, 0, false), false, -1, -1},
        {film("INX17IN", false, 0, false), false, -1, -1},
        {film("14INX17.5IN", false, 0, false), false, -1, -1},
        {film("", false, 0, false), false, -1, -1},
    };
    for (const Case& c : cases) {
        // Starting from -1 lets the refused sizes prove that a failed call leaves both outputs
        // untouched.
        int w = -1, h = -1;
        EXPECT_EQ(GetPaperFormat(c.r, w, h), c.ok) << c.r.FilmSize;
        EXPECT_EQ(w, c.w) << c.r.FilmSize;
        EXPECT_EQ(h, c.h) << c.r.FilmSize;
    }
    EXPECT_EQ(ResolutionDpi("600 dpi"), 600);
    // A text without a number gives 0, a value the 0 dpi rows above show to be usable.
    EXPECT_EQ(ResolutionDpi("dpi"), 0);
    EXPECT_EQ(PrinterMagnification("bilinear"), "BILINEAR");
    EXPECT_EQ(PrinterMagnification("Sharp"), "SHARP");
    EXPECT_EQ(PrinterDensity("black"), "BLACK");
    EXPECT_EQ(PrinterDensity("150"), "150");
}

// A printer row keeps its choices by value; rows of earlier releases hold the lists' shown texts
// (the magnification's own "BILINIAR", "Black" in any case, or a text a language file of the
// program folder shows, such as the German "Schwarz"): each goes out as the value it stands for.
TEST(PrintMath, PrinterChoicesGoOutByTheirValues) {
    varkon::testing::TempDir dir("prchoice");
    // The slash has to be there because the file name is appended directly.
    const std::string folder = dir.str() + "/";
    std::filesystem::copy_file(VARKON_SOURCE_DIR "/Lang/DE.ini", folder + "custom.ini");
    const struct {
        PrinterChoice list;
        const char* cell;
        int index;
        const char* sent;
    } cases[] = {
        {PrinterChoice::Magnification, "BILINEAR", 1, "BILINEAR"}, {PrinterChoice::Magnification, "BILINIAR", 1, "BILINEAR"},
        {PrinterChoice::Magnification, "bicubic", 2, "BICUBIC"},   {PrinterChoice::Magnification, "NONE", 4, "NONE"},
        {PrinterChoice::Magnification, "SHARP", -1, "SHARP"},      {PrinterChoice::Density, "Black", 2, "BLACK"},
        {PrinterChoice::Density, "WHITE", 3, "WHITE"},             {PrinterChoice::Density, "Schwarz", 2, "BLACK"},
        {PrinterChoice::Density, "Wei\xDF", 3, "WHITE"},          {PrinterChoice::Density, "20", 1, "20"},
        {PrinterChoice::Resolution, "1200 dpi", 4, "1200 dpi"},    {PrinterChoice::Resolution, "", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        // An index of -1 means the text is not in the list, yet it is not lost: "SHARP" has no
        // index and is still sent.
        EXPECT_EQ(PrinterChoiceIndex(c.list, c.cell, folder), c.index);
        if (c.list == PrinterChoice::Magnification) EXPECT_EQ(PrinterMagnification(c.cell, folder), c.sent);
        if (c.list == PrinterChoice::Density) EXPECT_EQ(PrinterDensity(c.cell, folder), c.sent);
    }
}

TEST(PrintMath, PageBitmapSizeLimitAndFactor) {
    std::vector<TProperties> a(60);
    for (auto& p : a) ClearViewArrayValue(p);
    for (auto& p : a) p.ZoomPct = 0;  // no zoom from the screen (ClearViewArrayValue's 666 has no view width)
    // Film 14 x 17 at 600 dpi: limited to 2500 wide.
    PageBitmapSize s = ComputePageBitmapSize(a, 3360, 4080, 1, 2500);
    EXPECT_EQ(s.CorrectedW, 2500);
    EXPECT_EQ(s.CorrectedH, 3036);
    EXPECT_EQ(s.Width, 2500);
    EXPECT_EQ(s.Height, 3036);
    EXPECT_DOUBLE_EQ(s.Factor, 1);
    // The Windows page of 3000 x 4244 becomes 2500 x 3537.
    s = ComputePageBitmapSize(a, 3000, 4244, 2, 2500);
    EXPECT_EQ(s.CorrectedH, 3537);
    EXPECT_TRUE(s.Limited);
    // An image zoomed on screen: W x zoom / view width = 3000 x 800 / 300 = 8000; k = 80 / 1 column;
    // avg 1000: f = 80 x 1000 / 5000 = 16.
    a[3].ZoomPct = 800, a[3].ViewWidth = 300, a[3].ImageColumns = 1200, a[3].ImageRows = 800;
    s = ComputePageBitmapSize(a, 3000, 4244, 1, 2500);
    EXPECT_DOUBLE_EQ(s.Factor, 16);
    EXPECT_EQ(s.Width, 156);  // 2500 / 16 = 156.25
    EXPECT_EQ(s.Height, 221);
    // 100 %: k = 10, f = 10 x 1000 / 5000 = 2; below twice the limit the factor stays 1.
    a[3].ZoomPct = 100;
    EXPECT_DOUBLE_EQ(ComputePageBitmapSize(a, 3000, 4244, 1, 2500).Factor, 2);
    a[3].ZoomPct = 40;
    // Here k = 3000 x 40 / 300 / 100 = 4, so f = 4 x 1000 / 5000 = 0.8, which is raised to 1.
    EXPECT_DOUBLE_EQ(ComputePageBitmapSize(a, 3000, 4244, 1, 2500).Factor, 1);
}

TEST(PrintMath, PageModelEdits) {
    auto model = [](int n) {
        // Images are numbered from 1, so entry 0 stays unused. The spare entries behind the last
        // image keep an empty FileName, which marks the end of the list.
        std::vector<TProperties> a(n + 49);
        for (int i = 1; i <= n; ++i) {
            ClearViewArrayValue(a[i]);
            a[i].FileName = QString("f%1").arg(i);
            a[i].SeriesIndex = i <= 3 ? 0 : 1;
        }
        return a;
    };
    auto names = [](const std::vector<TProperties>& a) {
        std::string s;
        for (size_t i = 1; i < a.size() && !a[i].FileName.isEmpty(); ++i) s += a[i].FileName.toStdString() + " ";
        return s;
    };
    auto a = model(7);
    RemoveViewArrayEntry(a, 5);
    EXPECT_EQ(names(a), "f1 f2 f3 f4 f6 f7 ");
    EXPECT_EQ(LastViewArrayImage(a), 6);
    a = model(7);
    RemoveViewArraySeries(a, 0);
    EXPECT_EQ(names(a), "f4 f5 f6 f7 ");
    EXPECT_EQ(LastViewArrayImage(a), 4);
    RemoveViewArraySeries(a, 1);
    // With no image left the result is 0, which cannot be mistaken for an image because numbering
    // starts at 1.
    EXPECT_EQ(LastViewArrayImage(a), 0);
    // Cell 1 dragged onto cell 4: entries 2..4 move to 1..3, the dragged image to 4.
    a = model(7);
    TProperties dragged = a[1];
    // Only the copy gets the new window, so finding 400 in entry 4 afterwards proves that the
    // passed image is stored, not the old entry 1.
    dragged.WindowCenter = 40, dragged.WindowWidth = 400;
    MoveViewArrayEntry(a, 1, 4, dragged);
    EXPECT_EQ(names(a), "f2 f3 f4 f1 f5 f6 f7 ");
    EXPECT_EQ(a[4].WindowWidth, 400);
    // Moving up shifts entries 1..3 down to 2..4. The image passed is itself an element of the
    // array, so its value must survive that shift.
    MoveViewArrayEntry(a, 4, 1, a[4]);
    EXPECT_EQ(names(a), "f1 f2 f3 f4 f5 f6 f7 ");
}

TEST(PrintMath, GridZoomAndAdjustments) {
    const PageGrid g = ComputePageGrid(1000, 1400, 3, 3, 5, false);
    EXPECT_EQ(g.Margin, 50);
    EXPECT_EQ(g.HalfMargin, 25);
    EXPECT_EQ(g.CellWidth, 317);  // Round(950 / 3)
    // Cells are placed from the right edge, so rounding goes to the left: three cells take 951 of
    // the 950 available and the first starts at 24, not 25.
    EXPECT_EQ(g.CellLeft(1, 3, 1000), 1000 - 3 * 317 - 25);
    EXPECT_EQ(g.CellLeft(3, 3, 1000), 1000 - 317 - 25);
    EXPECT_EQ(g.CellTop(1, 3, 3, 1400), 1400 - 3 * g.CellHeight - 25);
    EXPECT_EQ(g.CellTop(9, 3, 3, 1400), 1400 - g.CellHeight - 25);
    const PageGrid h = ComputePageGrid(1000, 1400, 2, 3, 0, true);
    // The header is taken off before the rows are divided: (1400 - 140) / 3 = 420, so the first
    // row starts right below it at 140.
    EXPECT_EQ(h.Header, 140);
    EXPECT_EQ(h.CellHeight, 420);
    EXPECT_EQ(h.CellTop(1, 2, 3, 1400), 140);
    // 600 x 200 / 300 = 400; a zero divisor must give a result that tests false.
    EXPECT_EQ(ScaledZoom(600, 300, 200), 400);
    EXPECT_FALSE(ScaledZoom(600, 0, 200));

    QImage img(3, 1, QImage::Format_RGB888);
    img.setPixel(0, 0, qRgb(200, 50, 127));
    img.setPixel(1, 0, qRgb(0, 255, 128));
    img.setPixel(2, 0, qRgb(100, 100, 100));
    // The adjustments work in place, so each check starts from a fresh copy of img.
    QImage c = img;
    AdjustContrast(c, 255);
    // Full contrast doubles the distance from 127 and clips: 200 becomes 273, cut to 255; 50
    // becomes -27, cut to 0; 128 becomes 129. At -255 the distance shrinks to nothing and leaves
    // 127 everywhere.
    EXPECT_EQ(c.pixel(0, 0), qRgb(255, 0, 127));
    EXPECT_EQ(c.pixel(1, 0), qRgb(0, 255, 129));
    c = img;
    AdjustContrast(c, -255);
    EXPECT_EQ(c.pixel(0, 0), qRgb(127, 127, 127));
    QImage b = img;
    AdjustBrightness(b, -255);
    EXPECT_EQ(b.pixel(0, 0), qRgb(0, 0, 0));
    b = img;
    AdjustBrightness(b, 255);
    EXPECT_EQ(b.pixel(2, 0), qRgb(255, 255, 255));
    b = img;
    AdjustBrightness(b, 51);  // 100 + 155 x 51 / 255 = 131
    EXPECT_EQ(b.pixel(2, 0), qRgb(131, 131, 131));
}
