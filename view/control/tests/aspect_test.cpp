// Non-square pixels: a disc stays round on screen whatever carries the pixel shape (Pixel
// Spacing either way round, or Pixel Aspect Ratio), at 100 %, at a fit zoom and after quarter
// turns; the scale bar measures the drawn anatomy.
#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/testing/tempdir.h"
#include "view/control/tdview.h"
#include "view/render/tests/view_fixtures.h"
#include "view/widgets/ruler.h"

using namespace varkon::view;
namespace fs = std::filesystem;

namespace {

// The disc's drawn width and height: the largest sum of brightness along a row and along a
// column, in pixels (the smooth edges count by how bright they are).
struct Extent {
    double Width = 0, Height = 0;
};
Extent discExtent(const QImage& picture) {
    const QImage g = picture.convertToFormat(QImage::Format_Grayscale8);
    std::vector<double> cols(size_t(g.width()), 0.0);
    Extent e;
    for (int y = 0; y < g.height(); ++y) {
        const uchar* line = g.constScanLine(y);
        double row = 0;
        for (int x = 0; x < g.width(); ++x) {
            row += line[x] / 255.0;
            cols[size_t(x)] += line[x] / 255.0;
        }
        e.Width = std::max(e.Width, row);
    }
    for (double c : cols) e.Height = std::max(e.Height, c);
    return e;
}

}  // namespace

TEST(TdViewAspect, DiscStaysRoundAndTheScaleBarMeasuresIt) {
    varkon::testing::TempDir dir("v24-aspect");
    struct Shape {
        const char* name;
        viewfix::Disc disc;
        bool ruler;
    };
    viewfix::Disc tallRows;  // rows 0.5 mm apart, columns 0.7 mm
    viewfix::Disc wideRows;
    wideRows.Rows = 144;
    wideRows.Columns = 200;
    wideRows.RowMm = 0.7;
    wideRows.ColumnMm = 0.5;
    viewfix::Disc ratio = tallRows;
    ratio.Size = "ratio";
    viewfix::Disc imager = tallRows;  // a CR's Imager Pixel Spacing carries the shape the same way
    imager.Size = "imager";
    const Shape shapes[] = {{"spacing_05_07", tallRows, true},
                            {"spacing_07_05", wideRows, true},
                            {"ratio_5_7", ratio, false},
                            {"imager_05_07", imager, true}};
    struct Mode {
        const char* name;
        bool fit;
        double angle;
    };
    const Mode modes[] = {{"100%", false, 0}, {"fit", true, 0}, {"fit 90", true, 90}, {"fit 270", true, 270},
                          {"100% 90", false, 90}};
    for (const Shape& s : shapes) {
        const fs::path file = viewfix::makeDisc(dir.path(), s.name, s.disc);
        for (const Mode& m : modes) {
            SCOPED_TRACE(std::string(s.name) + " " + m.name);
            TdView v;
            v.resize(500, 500);
            if (!m.fit) {
                v.setDCMbestFitZoom(false);
                v.setDCMzoomPct(100);
            }
            v.setDCMfilename(QString::fromStdString(file.string()));
            ASSERT_TRUE(v.ImageLoaded());
            if (m.angle != 0) v.setDCMimageRotationAngle(m.angle);
            const Extent e = discExtent(v.Image->Picture);
            ASSERT_GT(e.Height, 50);
            EXPECT_NEAR(e.Width, e.Height, 0.01 * e.Height) << e.Width << " x " << e.Height;
            if (s.ruler) {
                ASSERT_TRUE(v.Ruler->isVisibleTo(&v));
                // 40 mm is half the disc.
                const double bar = 40 / v.Ruler->PixelSpacing();
                EXPECT_NEAR(bar, e.Height / 2, 0.01 * e.Height / 2);
            }
        }
    }
}
