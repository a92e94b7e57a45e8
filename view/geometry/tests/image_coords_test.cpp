// Image and display coordinates: the mapping under mirrors and turns, in both directions, and
// the arrow and cross-bar corners.
#include <gtest/gtest.h>

#include <limits>

#include "view/geometry/image_coords.h"

namespace varkon::view {
namespace {

DisplayOrientation orient(bool right, bool down, double angle, int c, int d) { return {right, down, angle, c, d}; }

TEST(MapImagePoint, KnownPointsBothWays) {
    const struct {
        const char* what;
        DisplayOrientation o;
        ImagePoint image, display;
    } cases[] = {
        {"upright", orient(false, false, 0, 512, 512), {10, 20}, {10, 20}},
        {"mirrored left-right, about the edge", orient(true, false, 0, 512, 512), {10, 20}, {502, 20}},
        {"mirrored top-bottom", orient(false, true, 0, 512, 256), {10, 20}, {10, 236}},
        {"both mirrors", orient(true, true, 0, 300, 200), {0, 0}, {300, 200}},
        {"200 x 100 turned 90: top-left to top-right", orient(false, false, 90, 100, 200), {0, 0}, {100, 0}},
        {"200 x 100 turned 270: top-left to bottom-left", orient(false, false, 270, 100, 200), {0, 0}, {0, 200}},
        {"100 x 200 turned 90 (narrower than the working area)", orient(false, false, 90, 200, 100), {0, 0}, {200, 0}},
        {"100 x 200 turned 90, far corner", orient(false, false, 90, 200, 100), {100, 200}, {0, 100}},
        {"100 x 200 turned 270: top-left to bottom-left", orient(false, false, 270, 200, 100), {0, 0}, {0, 100}},
        {"half turn", orient(false, false, 180, 64, 32), {10, 5}, {54, 27}},
        {"half turn of a mirrored image", orient(true, false, 180, 64, 32), {10, 5}, {10, 27}},
        {"quarter turn of a mirrored image", orient(true, false, 90, 100, 200), {0, 0}, {100, 200}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MapImagePoint(c.o, c.image.X, c.image.Y, false), c.display);
        EXPECT_EQ(MapImagePoint(c.o, c.display.X, c.display.Y, true), c.image);
    }
}

TEST(MapImagePoint, RoundTripOverMirrorsAndQuarterTurns) {
    // Images 120 x 80 and 80 x 120; after a quarter turn the working area is the other way.
    for (auto [w, h] : {std::pair{120, 80}, {80, 120}})
    for (double angle : {0.0, 90.0, 180.0, 270.0})
        for (int flips = 0; flips < 4; ++flips) {
            const bool quarter = angle == 90 || angle == 270;
            const DisplayOrientation o = orient(flips & 1, flips & 2, angle, quarter ? h : w, quarter ? w : h);
            for (ImagePoint p : {ImagePoint{0, 0}, ImagePoint{w - 1, 0}, ImagePoint{7, h - 1}, ImagePoint{w / 2, h / 2},
                                 ImagePoint{33, 21}}) {
                const ImagePoint d = MapImagePoint(o, p.X, p.Y, false);
                EXPECT_EQ(MapImagePoint(o, d.X, d.Y, true), p)
                    << "angle " << angle << " flips " << flips << " point " << p.X << "," << p.Y;
                // The shown point lies on the working area (the edge itself included).
                EXPECT_TRUE(d.X >= 0 && d.X <= o.Columns && d.Y >= 0 && d.Y <= o.Rows)
                    << "angle " << angle << " flips " << flips << " -> " << d.X << "," << d.Y;
            }
        }
}

TEST(MapImagePoint, OtherAnglesTurnAboutTheCentreOnly) {
    // 45 degrees clockwise about (50, 50): (100, 50) goes down-right to (85.36, 85.36).
    EXPECT_EQ(MapImagePoint(orient(false, false, 45, 100, 100), 100, 50, false), (ImagePoint{85, 85}));
    // The angle is rounded first: 89.6 counts as 90 for the turn, but only exactly 90 swaps W and H.
    EXPECT_EQ(MapImagePoint(orient(false, false, 89.6, 100, 100), 100, 50, false), (ImagePoint{50, 100}));
    // Half-way pixels round to even: (1, 0) turned 90 about (Round(1.5), Round(0.5)) = (2, 0).
    int x = 1, y = 0;
    RotatePoint(x, y, 90, 1, 3);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, -1);
}

TEST(MapImagePoint, PointsFarOutsideTheImageDoNotOverflow) {
    // A damaged record may hold any integer: the mapping stays defined and within int.
    const int lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    for (double angle : {0.0, 90.0, 270.0, 45.0})
        for (int flips = 0; flips < 4; ++flips)
            for (bool toImage : {false, true}) {
                const DisplayOrientation o = orient(flips & 1, flips & 2, angle, 100, 200);
                const ImagePoint a = MapImagePoint(o, lo, hi, toImage);
                const ImagePoint b = MapImagePoint(o, hi, lo, toImage);
                EXPECT_TRUE(a.X >= lo && b.Y <= hi);  // reached without undefined behaviour
            }
    EXPECT_EQ(MapImagePoint(orient(true, false, 0, 100, 100), lo, 0, false).X, hi);
    EXPECT_EQ(MapImagePointText(orient(false, false, 0, 10, 10), "-2147483648", "2147483647", false),
              (ImagePoint{lo, hi}));
}

TEST(MapImagePoint, TextCoordinates) {
    const DisplayOrientation o = orient(true, false, 90, 100, 200);
    EXPECT_EQ(MapImagePointText(o, "12", "34", false), MapImagePoint(o, 12, 34, false));
    EXPECT_EQ(MapImagePointText(o, "-5", "0", true), MapImagePoint(o, -5, 0, true));
    for (const char* bad : {"", "1.5", "12a", "abc", "99999999999"}) {
        EXPECT_EQ(MapImagePointText(o, bad, "3", false), std::nullopt) << bad;
        EXPECT_EQ(MapImagePointText(o, "3", bad, true), std::nullopt) << bad;
    }
}

TEST(Arrows, DirectionAngleInEveryQuadrant) {
    const struct {
        int dx, dy;
        double angle;
    } cases[] = {{5, 0, 0},      {1, -1, 45},    {0, -3, 90},  {-1, -1, 135}, {-4, 0, 180},
                 {-1, 1, 225},   {0, 2, 270},    {1, 1, 315},  {0, 0, 0},     {2, -1, 26.565051177077994}};
    for (const auto& c : cases)
        EXPECT_NEAR(LineDirectionAngle({10, 10}, {10 + c.dx, 10 + c.dy}), c.angle, 1e-9) << c.dx << "," << c.dy;
}

TEST(Arrows, HeadAndCrossBarCorners) {
    // Rightwards: the head's corners 20 pixels back at 25 degrees either side.
    ArrowHead h = PointerArrowHead({0, 0}, {100, 0});
    EXPECT_EQ(h.A, (ImagePoint{82, -8}));
    EXPECT_EQ(h.B, (ImagePoint{82, 8}));
    // Upwards on screen: mirror images about the line.
    h = PointerArrowHead({0, 100}, {0, 0});
    EXPECT_EQ(h.A, (ImagePoint{-8, 18}));
    EXPECT_EQ(h.B, (ImagePoint{8, 18}));
    // Start = Tip: the head points along angle 0.
    h = PointerArrowHead({50, 50}, {50, 50});
    EXPECT_EQ(h.A, (ImagePoint{32, 42}));
    EXPECT_EQ(h.B, (ImagePoint{32, 58}));

    // The cross bar's ends 40 pixels from Tip at 30 degrees: the bar crosses the line about
    // 34.6 pixels before Tip, at right angles; the t + 30 end comes first.
    const CrossBarEnds b = CrossBar({0, 0}, {100, 0});
    EXPECT_EQ(b.First, (ImagePoint{65, 20}));
    EXPECT_EQ(b.Second, (ImagePoint{65, -20}));
    const CrossBarEnds d = CrossBar({0, 0}, {-70, -70});  // up-left, t = 135
    EXPECT_EQ(d.First, (ImagePoint{-31, -60}));
    EXPECT_EQ(d.Second, (ImagePoint{-60, -31}));
}

}  // namespace
}  // namespace varkon::view
