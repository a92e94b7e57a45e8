// The scale bar's height, lines and placement, and the rotated label text's offset and box.
#include <gtest/gtest.h>

#include <cmath>

#include "view/geometry/image_coords.h"
#include "view/geometry/label_geometry.h"
#include "view/geometry/ruler_geometry.h"

namespace varkon::view {
namespace {

TEST(RulerGeometry, HeightForValue) {
    const struct {
        double value, spacing;
        int width, height;
    } cases[] = {
        {40, 0.25, 20, 180},          // 160 pixels of bar plus the caption room
        {40, 0, 10, 50},              // a spacing of 0 counts as 1.0
        {2.5, 1, 4, 6},               // halves round to even
        {3.5, 1, 4, 8},
        {40, 1e-300, 10, 16777215},   // kept within what a widget can be
        {-40, 1, 10, 0},
        {NAN, 1, 10, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RulerHeightForValue(c.value, c.spacing, c.width), c.height) << c.value << " / " << c.spacing;
}

TEST(RulerGeometry, LinesAndTicksForEachPenWidth) {
    const struct {
        int w, h, pen;
        int a, x, d, m, half, upper, lower;
    } cases[] = {
        {20, 180, 1, 0, 19, 159, 79, 9, 39, 120},
        {20, 180, 0, 0, 19, 159, 79, 9, 39, 120},  // a zero pen draws one pixel wide as well
        {20, 180, 3, 1, 18, 157, 79, 9, 40, 118},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pen);
        const RulerDrawing r = RulerLines(c.w, c.h, c.pen);
        EXPECT_EQ(r.Top.X1, c.a);
        EXPECT_EQ(r.Top.Y1, c.a);
        EXPECT_EQ(r.Top.X2, c.x);
        EXPECT_EQ(r.Right.X1, c.x);
        EXPECT_EQ(r.Right.Y2, c.a + c.d);
        EXPECT_EQ(r.Bottom.Y1, c.a + c.d);
        EXPECT_EQ(r.Bottom.X2, c.a);
        EXPECT_EQ(r.MiddleTick.Y1, c.m);
        EXPECT_EQ(r.MiddleTick.X1, c.x);
        EXPECT_EQ(r.MiddleTick.X2, c.a);
        EXPECT_EQ(r.UpperTick.Y1, c.upper);
        EXPECT_EQ(r.UpperTick.X2, c.half);
        EXPECT_EQ(r.LowerTick.Y1, c.lower);
        EXPECT_EQ(r.LowerTick.X2, c.half);
        EXPECT_EQ(r.CaptionY, c.d + 2);
        EXPECT_EQ(r.CaptionPointSize, c.w / 3);
    }
    // A bar of 160 pixels between its top and bottom lines: the ticks fall 40 pixels apart.
    const RulerDrawing r = RulerLines(20, 160 + 20 + 1, 1);
    EXPECT_EQ(r.UpperTick.Y1 - r.Top.Y1, 40);
    EXPECT_EQ(r.MiddleTick.Y1 - r.UpperTick.Y1, 40);
    EXPECT_EQ(r.LowerTick.Y1 - r.MiddleTick.Y1, 40);
    EXPECT_EQ(r.Bottom.Y1 - r.LowerTick.Y1, 40);
}

TEST(RulerGeometry, PlacementByTheView) {
    // 200 % zoom with 0.5 mm per image pixel: 0.25 mm per screen pixel, 160 pixels plus the width.
    RulerPlacement p = PlaceRulerGeometry(true, true, 0.5, 200, 600, 601, 620);
    EXPECT_TRUE(p.Visible);
    EXPECT_DOUBLE_EQ(p.PixelSpacing, 0.25);
    EXPECT_EQ(p.Value, 40);
    EXPECT_EQ(p.Width, 20);
    EXPECT_EQ(p.Height, 180);
    EXPECT_EQ(p.Left, 590);
    EXPECT_EQ(p.Top, 300 - 90);

    const struct {
        bool show, known;
        double spacing, zoom;
    } hidden[] = {{false, true, 0.5, 100}, {true, false, 0.5, 100}, {true, true, 0, 100},
                  {true, true, 0.5, 0},    {true, true, -1, 100},    {true, true, NAN, 100}};
    for (const auto& h : hidden) {
        p = PlaceRulerGeometry(h.show, h.known, h.spacing, h.zoom, 600, 600, 600);
        EXPECT_FALSE(p.Visible) << h.show << h.known << " " << h.spacing << " " << h.zoom;
    }
}

TEST(LabelGeometry, EscapementIsKeptWithin0To360) {
    const int cases[][2] = {{-90, 270}, {450, 90}, {360, 360}, {0, 0},       {-360, 0},
                            {720, 360}, {-450, 270}, {1000, 280}, {2147483647, 127}, {-2147483647 - 1, 232}};
    for (const auto& c : cases) EXPECT_EQ(NormalizeEscapement(c[0]), c[1]) << c[0];
}

TEST(LabelGeometry, TurnedTextStaysInsideItsBox) {
    // For a 40 x 10 text at every angle: place its four corners by the offset and the turn
    // (counter-clockwise on screen) and check they lie within the box, which they span.
    const int w = 40, h = 10;
    for (int t = 1; t <= 360; ++t) {
        const TextOffset o = RotatedTextOffset(t, w, h);
        const TextBox b = RotatedTextBox(t, w, h);
        const double r = DegToRad(t);
        const double ux = std::cos(r), uy = -std::sin(r);  // along the text
        const double vx = std::sin(r), vy = std::cos(r);   // down the text
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        for (int i = 0; i < 4; ++i) {
            const double s = (i & 1) ? w : 0, q = (i & 2) ? h : 0;
            const double x = o.Dx + ux * s + vx * q, y = o.Dy + uy * s + vy * q;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        SCOPED_TRACE(t);
        EXPECT_GE(minX, -2);
        EXPECT_GE(minY, -2);
        EXPECT_LE(maxX, b.W + 2);
        EXPECT_LE(maxY, b.H + 2);
        EXPECT_NEAR(maxX - minX, b.W, 2.5);
        EXPECT_NEAR(maxY - minY, b.H, 2.5);
    }
    // The quarter turns exactly.
    EXPECT_EQ(RotatedTextOffset(90, w, h).Dy, 40);
    EXPECT_EQ(RotatedTextBox(90, w, h).W, 10);
    EXPECT_EQ(RotatedTextBox(90, w, h).H, 40);
    EXPECT_EQ(RotatedTextOffset(180, w, h).Dx, 40);
    EXPECT_EQ(RotatedTextOffset(180, w, h).Dy, 10);
    EXPECT_EQ(RotatedTextOffset(270, w, h).Dx, 10);
    EXPECT_EQ(RotatedTextOffset(270, w, h).Dy, 0);
}

}  // namespace
}  // namespace varkon::view
