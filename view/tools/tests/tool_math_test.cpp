/*
 * Checks the slider, zoom, frame, click and pointer arithmetic on plain numbers, without a window.
 * The slider cases pass one WindowSliders through several calls, because the conversions clamp it
 * in place and a later step starts from what the last one left. The other cases call stateless
 * functions and probe limits, wraps and a round trip.
 */
#include "view/tools/tool_math.h"

#include <gtest/gtest.h>

using namespace varkon::view;
using namespace varkon::view::tools;

TEST(ToolWindow, SlidersStayInRangeAndMapBackToTheWindow) {
    // CT range -1024..3071, window 40/400.
    WindowSliders s = SlidersFromWindow(40, 400, -1024, 3071);
    EXPECT_EQ(s.Level, 266);  // Round(1064 / 4095 * 1024)
    Window16 w = WindowFromSliders(s, -1024, 3071);
    // One level step is 4095 / 1024, about 4 units, so the centre comes back only to the nearest
    // step. The slope 961.5 rounds up to 962, which gives a width of 396 instead of 400.
    EXPECT_NEAR(w.Centre, 40, 4);
    EXPECT_NEAR(w.Width, 400, 400 * 0.02);
    // Far left: slope 1, the widest window; far up: level 0, centre at the minimum.
    s.Slope -= 5000;
    s.Level -= 5000;
    w = WindowFromSliders(s, -1024, 3071);
    EXPECT_EQ(s.Slope, 1);
    EXPECT_EQ(s.Level, 0);
    EXPECT_EQ(w.Centre, -1024);
    EXPECT_GT(w.Width, 4095 * 600);
    // Far right and down: slope 1024, level 1024 (not 1023).
    s.Slope += 99999;
    s.Level += 99999;
    w = WindowFromSliders(s, -1024, 3071);
    EXPECT_EQ(s.Slope, 1024);
    EXPECT_EQ(s.Level, 1024);
    EXPECT_EQ(w.Centre, 3071);
    EXPECT_GE(w.Width, 0);
    // A flat frame and a zero width are no division by zero.
    s = SlidersFromWindow(5, 0, 5, 5);
    EXPECT_EQ(s.Level, 512);
    EXPECT_GE(s.Slope, 1);
}

TEST(ToolWindow, ByteSliders) {
    WindowSliders s{0, 300};
    // The width is computed with slope 1, but the slider itself keeps its 0.
    const int w0 = ByteWindowWidth(s);
    EXPECT_EQ(s.Level, 255);
    EXPECT_GT(w0, 10000);  // slope 0 gives the widest finite window
    s = {255, -3};
    EXPECT_EQ(ByteWindowWidth(s), 2);  // 2 x Round(128 / tan(89.8 degrees))
    EXPECT_EQ(s.Level, 0);
    s = {128, 0};
    EXPECT_EQ(ByteWindowWidth(s), 2 * 128);  // tan(45.06 degrees) ~ 1
}

TEST(ToolZoom, StepsStayWithinBoundsAndGrowWithDistance) {
    EXPECT_EQ(ZoomStep(100, 180, 100), 90);
    EXPECT_EQ(ZoomStep(100, 20, 100), 110);
    EXPECT_EQ(ZoomStep(100, 104, 100), 100);  // under 8 pixels: no step
    int z = 100;
    // The first step would reach -25 and is held at 10; the way back gains 125 a step and meets
    // the limit of 1000 on the eighth.
    for (int i = 0; i < 100; ++i) z = ZoomStep(z, 1000, 0);
    EXPECT_EQ(z, 10);
    for (int i = 0; i < 100; ++i) z = ZoomStep(z, 0, 1000);
    EXPECT_EQ(z, 1000);
    EXPECT_TRUE(InEdgeBand(5, 300, 600, 600));
    EXPECT_TRUE(InEdgeBand(300, 596, 600, 600));
    EXPECT_FALSE(InEdgeBand(300, 300, 600, 600));
}

TEST(ToolFrameScroll, WrapsAtBothEndsOneFrameAtATime) {
    const struct {
        int frame, count, dy, want;
    } cases[] = {{1, 5, -3, 5}, {5, 5, 4, 1}, {3, 5, -40, 2}, {3, 5, 40, 4}, {3, 5, 0, 3}, {1, 1, 1, 1}, {2, 0, 1, 2}};
    for (const auto& c : cases) EXPECT_EQ(ScrollFrame(c.frame, c.count, c.dy), c.want) << c.frame << " " << c.dy;
}

TEST(ToolClick, OnlyShortDragsOfTheDrawingToolsAreClicks) {
    for (int tool : {5, 9, 12, 13, 17}) {
        EXPECT_TRUE(IsClick(tool, {10, 10}, {11, 11}, {11, 11})) << tool;
        EXPECT_FALSE(IsClick(tool, {10, 10}, {12, 10}, {12, 10})) << tool;
        EXPECT_FALSE(IsClick(tool, {10, 10}, {10, 10}, {30, 10})) << tool;  // went away and came back
    }
    // 8 and 14 are image-only tools too, yet even a motionless press is no click for them.
    for (int tool : {1, 8, 14, 2}) EXPECT_FALSE(IsClick(tool, {10, 10}, {10, 10}, {10, 10})) << tool;
}

TEST(ToolPointer, ZoomZeroIsGuardedAndMappingRoundTrips) {
    const DisplayOrientation o{true, false, 90, 40, 30};
    EXPECT_FALSE(DisplayToImage(o, 5, 5, 0));
    for (int zoom : {50, 100, 200}) {
        const ImagePoint img{7, 12};
        const ImagePoint d = ImageToDisplay(o, img, zoom);
        const auto back = DisplayToImage(o, d.X, d.Y, zoom);
        ASSERT_TRUE(back);
        // Below 100 % several image pixels share one display pixel, so at 50 % only a result is
        // required, not the same pixel.
        if (zoom >= 100) EXPECT_EQ(*back, img) << zoom;
    }
}
