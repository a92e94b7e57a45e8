/*
 * Checks measurement lines, texts made of a key, a tool number, values and point coordinates
 * joined by backslashes, and what is computed from them: lengths, angles, region statistics,
 * calibrated spacings, pasted copies and handle hits. The key is an image UID with an optional #
 * and frame number, and the tests for matching, deleting and pasting turn on it. Pixels reach the
 * region code through a callback taking column and row, so plain functions stand in for an image.
 * The tests share no changing state and do not depend on their order.
 */
#include "view/measure/measurements.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace varkon::view;
using namespace varkon::view::measure;

// Runs each line through both matchers because they part on the frame: a #2 line asked for frame 1
// fails the frame test but still belongs to the image. A suffix that is no number, or a key with
// no separator after it, fails both.
TEST(MeasureKey, LinesMatchTheirOwnImageAndFrameExactly) {
    struct Case {
        const char* line;
        const char* uid;
        int frame;
        bool frameMatch;
        bool imageMatch;
    };
    const Case cases[] = {
        {"1.2.3.4#1\\5\\3\\0\\0\\3\\0", "1.2.3.4", 1, true, true},
        {"1.2.3.4#2\\5\\3\\0\\0\\3\\0", "1.2.3.4", 1, false, true},
        // A UID that is a prefix of another image's UID matches nothing of it.
        {"1.2.3.45#1\\5\\3\\0\\0\\3\\0", "1.2.3.4", 1, false, false},
        {"9.1.2.3.4#1\\5\\3\\0\\0\\3\\0", "1.2.3.4", 1, false, false},
        // Frame 1 must not match frame 11.
        {"1.2.3.4#11\\5\\3\\0\\0\\3\\0", "1.2.3.4", 1, false, true},
        // A key without frame number belongs to every frame.
        {"1.2.3.4\\5\\3\\0\\0\\3\\0", "1.2.3.4", 7, true, true},
        {"1.2.3.4#x\\5\\3\\0\\0\\3\\0", "1.2.3.4", 1, false, false},
        {"1.2.3.4#1", "1.2.3.4", 1, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LineBelongsToFrame(c.line, c.uid, c.frame), c.frameMatch) << c.line;
        EXPECT_EQ(LineBelongsToImage(c.line, c.uid), c.imageMatch) << c.line;
    }
}

TEST(MeasureRecord, EveryToolRoundTripsByteExact) {
    // The degree sign is the single byte B0, so a conversion to UTF-8 on the way would break the
    // comparison. The hex escape ends at the slash or backslash behind it; a digit placed there
    // would be read as part of the escape.
    const char* lines[] = {
        "1.2#1\\5\\12.5\\10\\20\\30\\40",
        "1.2#1\\8\\35\xB0/145\xB0\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10",
        "1.2#3\\9\\-1000\\-1024\\12\\0\\0\\10\\10",
        "1.2#1\\12\\5\\5\\60\\70",
        "1.2#1\\13\\lesion\\5\\5\\60\\70",
        "1.2#1\\14\\20\xB0/160\xB0\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10\\11\\12\\13\\14\\15\\16\\17\\18\\19\\20\\",
        "1.2#1\\17\\7\\1\\9\\-3\\-4\\5\\6",
    };
    for (const char* l : lines) {
        const auto r = ParseRecord(l);
        ASSERT_TRUE(r) << l;
        // Comparing text with text catches a changed number format as well as a lost field: 12.5
        // must not come back as 12.50.
        EXPECT_EQ(FormatRecord(*r), l);
    }
    const auto cobb = SplitFields(lines[5]);
    EXPECT_EQ(cobb.back(), "");  // the Cobb record's trailing separator
    // Key and tool, one angle text, twenty coordinates and the empty field behind the last
    // separator: 24 in all.
    EXPECT_EQ(cobb.size(), 2u + 1u + 20u + 1u);
}

TEST(MeasureRecord, BrokenLinesAreRefused) {
    // Besides missing fields, these cover a tool that is no number, a coordinate with a letter
    // behind its digits, a tool number the parser does not take, a coordinate too large for a
    // 32-bit int, and tool 8 with nine coordinates where it needs ten.
    const char* bad[] = {
        "", "1.2#1", "1.2#1\\x\\1\\2\\3\\4\\5", "1.2#1\\5\\12\\10\\20\\30",   // too few fields
        "1.2#1\\5\\12\\10\\20\\30\\4a", "1.2#1\\6\\1\\2", "1.2#1\\12\\1\\2\\3\\99999999999",
        "1.2#1\\8\\a\\1\\2\\3\\4\\5\\6\\7\\8\\9",
    };
    for (const char* l : bad) EXPECT_FALSE(ParseRecord(l)) << l;
}

TEST(MeasureText, LengthsLabelsAndAngles) {
    EXPECT_EQ(FormatLength(12.5), "12.5");
    // Root 2 is 1.41421356237309505, so the last digit shown is rounded up. A 14th decimal would
    // round to 0, and trailing zeros are not written.
    EXPECT_EQ(FormatLength(std::sqrt(2.0)), "1.4142135623731");
    EXPECT_EQ(DistanceLabel(12.344, true), "12.34mm");
    EXPECT_EQ(DistanceLabel(57, false), "57.00pxl");
    EXPECT_DOUBLE_EQ(DistanceLength(3, 4, 1, 1), 5);
    // Each axis is scaled by its own spacing before the root is taken: 3 x 0.5 = 1.5 and 4 x 0.25
    // = 1.
    EXPECT_DOUBLE_EQ(DistanceLength(3, 4, 0.5, 0.25), std::hypot(1.5, 1.0));
    struct A {
        double deg;
        const char* text;
    };
    // The smaller angle comes first, so 135 reads like 45. Halves go to the even number, which
    // keeps the pair at 180: 44.5 gives 44 and its supplement 135.5 gives 136.
    const A angles[] = {{35, "35\xB0/145\xB0"}, {0, "0\xB0/180\xB0"}, {90, "90\xB0/90\xB0"},
                        {135, "45\xB0/135\xB0"}, {44.5, "44\xB0/136\xB0"}, {45.5, "46\xB0/134\xB0"}};
    for (const A& a : angles) EXPECT_EQ(AngleText(a.deg), a.text) << a.deg;
}

TEST(MeasureAngle, LegsGiveAngleAndIntersection) {
    // First leg horizontal from (10,10) to (50,10); second leg from (30,40) up to (30,20).
    LinesAngle a = AngleBetweenLines({10, 10}, {50, 10}, {30, 20}, {30, 40});
    EXPECT_FALSE(a.Parallel);
    EXPECT_NEAR(a.Degrees, 90, 1e-9);
    // The second leg stops at y = 20, so the crossing at y = 10 lies on its extension: legs count
    // as endless lines, not as segments.
    EXPECT_EQ(a.Intersection, (ImagePoint{30, 10}));
    // 30 degrees: second leg through the origin-side intersection.
    a = AngleBetweenLines({0, 0}, {100, 0}, {100, 58}, {50, 29});  // slope ~ tan 30
    EXPECT_NEAR(a.Degrees, 30.1, 0.1);
    // Here the origin is a true crossing. Parallel legs report the same point, so only the
    // Parallel flag tells the two cases apart.
    EXPECT_EQ(a.Intersection, (ImagePoint{0, 0}));
    // The first leg's press point lying on the intersection: its other end gives the vector.
    a = AngleBetweenLines({0, 0}, {0, 50}, {40, 40}, {20, 20});
    EXPECT_NEAR(a.Degrees, 45, 1e-9);
    // Parallel legs: 0 degrees, origin intersection; a zero-length leg too.
    for (const auto& p : {AngleBetweenLines({0, 0}, {10, 0}, {0, 5}, {10, 5}),
                          AngleBetweenLines({0, 0}, {10, 10}, {5, 0}, {15, 10}),
                          AngleBetweenLines({3, 3}, {3, 3}, {0, 5}, {10, 9})}) {
        EXPECT_TRUE(p.Parallel);
        EXPECT_EQ(p.Degrees, 0);
        EXPECT_EQ(p.Intersection, (ImagePoint{0, 0}));
        EXPECT_EQ(AngleText(p.Degrees), "0\xB0/180\xB0");
    }
}

namespace {
// A 64 x 48 fixture with varied values.
int Fixture(int x, int y) { return (x * 37 + y * 101) % 251 - 100 + (x == 3 && y == 4 ? 5000 : 0); }
}  // namespace

TEST(MeasureRegion, RectangleStatisticsMatchADirectLoop) {
    // The drag runs from right to left, so the result shows that the edges are sorted.
    const auto r = RegionFromDrag({10, 2}, {2, 30}, 100, 64, 48);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Left, 2);
    EXPECT_EQ(r->Right, 10);
    EXPECT_EQ(r->Top, 2);
    EXPECT_EQ(r->Bottom, 30);
    const auto s = RegionStatistics(*r, false, Fixture);
    ASSERT_TRUE(s);
    double sum = 0, sq = 0;
    // Start values far outside what Fixture returns (-100 to 150, and 4913 at the hot pixel), so
    // the first pixel replaces both.
    int mn = 1 << 30, mx = -(1 << 30), n = 0;
    // Right and Bottom are exclusive: columns 2 to 9 and rows 2 to 29 make 8 x 28 = 224 pixels.
    for (int y = 2; y < 30; ++y)
        for (int x = 2; x < 10; ++x) {
            const int v = Fixture(x, y);
            sum += v;
            sq += double(v) * v;
            mn = std::min(mn, v);
            mx = std::max(mx, v);
            ++n;
        }
    EXPECT_EQ(s->Count, 8 * 28);
    EXPECT_EQ(s->Count, n);
    EXPECT_DOUBLE_EQ(s->Mean, sum / n);
    // Deviation of the whole population: mean of the squares less the square of the mean, divided
    // by n and not n - 1. The tolerance allows for another order of summation.
    EXPECT_NEAR(s->StdDev, std::sqrt(sq / n - (sum / n) * (sum / n)), 1e-9);
    EXPECT_EQ(s->Minimum, mn);
    // Fixture(3, 4) is 515 % 251 - 100 + 5000 = 4913, well above the 150 the other pixels can
    // reach.
    EXPECT_EQ(s->Maximum, Fixture(3, 4));  // the hot pixel at (3,4) is inside
    EXPECT_EQ(s->Maximum, mx);
}

TEST(MeasureRegion, ZoomClampAndEmptyRegions) {
    // At 200 % the drag (20,10)-(60,50) covers image pixels 10..30 x 5..25.
    auto r = RegionFromDrag({20, 10}, {60, 50}, 200, 64, 48);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Left, 10);
    EXPECT_EQ(r->Right, 30);
    EXPECT_EQ(r->Top, 5);
    EXPECT_EQ(r->Bottom, 25);
    // Dragging past the frame clamps to the last column and row.
    r = RegionFromDrag({-20, -5}, {500, 500}, 100, 64, 48);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Left, 0);
    EXPECT_EQ(r->Right, 63);
    EXPECT_EQ(r->Bottom, 47);
    EXPECT_FALSE(RegionFromDrag({0, 0}, {10, 10}, 0, 64, 48));  // zoom 0 guarded
    // A region of zero width counts no pixel: no statistics.
    EXPECT_FALSE(RegionStatistics({5, 5, 5, 20}, false, Fixture));
    // The ellipse refuses it like the rectangle, so a caller has to test the result before reading
    // a mean.
    EXPECT_FALSE(RegionStatistics({5, 5, 5, 20}, true, Fixture));
}

TEST(MeasureRegion, EllipseMaskLeavesTheCornersOut) {
    // Corners of a 40 x 20 box are hot; the inscribed ellipse must not see them.
    auto pix = [](int x, int y) {
        // Each hot corner is 3 x 3 pixels. Its innermost pixel has its centre at (2.5, 2.5), where
        // (17.5/20)² + (7.5/10)² is about 1.33, above 1 and therefore outside the ellipse.
        const bool corner = (x < 3 || x >= 37) && (y < 3 || y >= 17);
        return corner ? 1000 : 7;
    };
    const auto s = RegionStatistics({0, 0, 40, 20}, true, pix);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Maximum, 7);
    EXPECT_EQ(s->Minimum, 7);
    // Area close to pi * 20 * 10 and symmetric.
    EXPECT_NEAR(double(s->Count), M_PI * 20 * 10, 0.03 * M_PI * 200);
    // Pixel (0,0) must answer like (39,19). This holds when pixel centres are tested; testing
    // their top left corners would shift the mask by half a pixel.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) EXPECT_EQ(InsideEllipse(x, y, 40, 20), InsideEllipse(39 - x, 19 - y, 40, 20));
    const auto rect = RegionStatistics({0, 0, 40, 20}, false, pix);
    // The plain rectangle does see the hot corners, which proves that the mask, not the pixel
    // source, kept the maximum at 7 above.
    EXPECT_EQ(rect->Maximum, 1000);
    EXPECT_EQ(rect->Count, 800);
}

TEST(MeasureRegion, ValuesAndLabels) {
    RegionStats s;
    s.Mean = 2.5;
    s.Minimum = -3;
    s.Maximum = 9;
    EXPECT_EQ(RegionValues(s), (std::vector<std::string>{"2", "-3", "9"}));  // halves to even
    s.Mean = -1.5;
    // Rounding halves toward zero would also turn 2.5 into 2 but would give -1 here, so the two
    // cases together pin down rounding to even.
    EXPECT_EQ(RegionValues(s)[0], "-2");
    // The unit hangs on the UID passed in: the ones ending in .2 and .2.1 give HU, the one ending
    // in .4 gives INT.
    EXPECT_EQ(RegionMeanLabel("40", "1.2.840.10008.5.1.4.1.1.2"), "mean: 40 HU");
    EXPECT_EQ(RegionMeanLabel("40", "1.2.840.10008.5.1.4.1.1.2.1"), "mean: 40 HU");
    EXPECT_EQ(RegionMeanLabel("40", "1.2.840.10008.5.1.4.1.1.4"), "mean: 40 INT");
    EXPECT_EQ(RegionMinMaxLabel("1", "2"), "min: 1 max: 2");
}

TEST(MeasureCalibration, OnlyAPositiveAnswerOnANonZeroLineChangesTheSpacing) {
    // The spacing is the typed length divided by the line's length in pixels: 40 / 80 = 0.5.
    // Blanks around the number are accepted.
    EXPECT_DOUBLE_EQ(*CalibratedSpacing("40", 80), 0.5);
    EXPECT_DOUBLE_EQ(*CalibratedSpacing(" 12.5 ", 25), 0.5);
    struct Bad {
        const char* answer;
        double length;
    };
    // Finite input is not enough: 1e308 / 1e-10 overflows to infinity, so the quotient must be
    // checked as well as the answer.
    const Bad bad[] = {{"", 80}, {"abc", 80}, {"0", 80}, {"-5", 80}, {"12,5", 80},
                       {"inf", 80}, {"nan", 80}, {"40", 0}, {"40", -1}, {"1e308", 1e-10},
                       // Spacings a file read back would take for none: 10 m and a picometre a pixel.
                       {"10000", 1}, {"1e-9", 1}};
    for (const Bad& b : bad) EXPECT_FALSE(CalibratedSpacing(b.answer, b.length)) << b.answer << " " << b.length;
}

TEST(MeasureList, DeleteLastAndDeleteAllOfOneImageLeaveOthersAlone) {
    std::vector<std::string> list = {
        "1.2.3.4#1\\12\\0\\0\\5\\5", "1.2.3.45#1\\12\\0\\0\\5\\5", "1.2.3.4#2\\12\\0\\0\\5\\5",
        "1.2.3.45#2\\12\\0\\0\\5\\5", "1.2.3.4\\12\\0\\0\\5\\5",
    };
    EXPECT_EQ(LastLineOfImage(list, "1.2.3.4"), 4);
    EXPECT_EQ(LastLineOfImage(list, "1.2.3.45"), 3);
    EXPECT_EQ(LastLineOfImage(list, "1.2.3"), -1);
    // Returns how many lines went: both frames and the line without a frame. The remaining lines
    // keep their order.
    EXPECT_EQ(DeleteImageLines(list, "1.2.3.4"), 3);
    EXPECT_EQ(list, (std::vector<std::string>{"1.2.3.45#1\\12\\0\\0\\5\\5", "1.2.3.45#2\\12\\0\\0\\5\\5"}));
}

TEST(MeasureList, PasteRewritesTheKeyAndRecomputesRegions) {
    // An empty std::function throws when called, so the next two pastes also prove that these
    // tools ask for no statistics.
    const auto none = RegionStatsFn();
    // Only the key changes. The stored 12.5 is copied as it is, not measured again for the target
    // image.
    EXPECT_EQ(*PasteLine("1.1#3\\5\\12.5\\10\\20\\30\\40", "2.2", 1, none), "2.2#1\\5\\12.5\\10\\20\\30\\40");
    EXPECT_EQ(*PasteLine("1.1#3\\13\\a b\\1\\2\\3\\4", "2.2", 4, none), "2.2#4\\13\\a b\\1\\2\\3\\4");
    // A region takes its statistics from the target's pixels.
    RegionStatsFn stats = [](int tool, ImagePoint p1, ImagePoint p2) -> std::optional<RegionStats> {
        // Expectations inside the callback check what PasteLine hands over: the tool and the two
        // corners as they stand in the line.
        EXPECT_EQ(tool, ToolRoundRegion);
        EXPECT_EQ(p1, (ImagePoint{1, 2}));
        EXPECT_EQ(p2, (ImagePoint{30, 40}));
        RegionStats s;
        s.Mean = 99.6;
        s.Minimum = 50;
        s.Maximum = 150;
        s.Count = 10;
        return s;
    };
    // The three old values give way to mean, minimum and maximum in that order, with 99.6 rounded
    // to 100. The pixel count is not stored.
    EXPECT_EQ(*PasteLine("1.1#1\\17\\-1000\\-1024\\0\\1\\2\\30\\40", "2.2", 2, stats),
              "2.2#2\\17\\100\\50\\150\\1\\2\\30\\40");
    // No pixel of the target under the region: nothing is pasted.
    RegionStatsFn empty = [](int, ImagePoint, ImagePoint) { return std::optional<RegionStats>(); };
    EXPECT_FALSE(PasteLine("1.1#1\\9\\1\\1\\1\\1\\2\\30\\40", "2.2", 2, empty));
    EXPECT_FALSE(PasteLine("garbage", "2.2", 1, none));
}

TEST(MeasureHandles, FirstHandleWithinReachWins) {
    const std::vector<Handle> h = {{10, 10, 0, false}, {14, 10, 1, true}, {100, 100, 2, false}};
    // Both of the first two handles are 2 pixels away on each axis, so their order in the list
    // decides.
    EXPECT_EQ(HitTestHandles(h, 12, 12), 0);
    EXPECT_EQ(HitTestHandles(h, 17, 10), 0);  // |10 - 17| = 7 still in reach
    // The first handle is now 8 away and out of reach, so the second, 4 away, is found.
    EXPECT_EQ(HitTestHandles(h, 18, 10), 1);
    // Reach is measured per axis: 7 across and 7 up still hits, though the straight distance is
    // about 9.9.
    EXPECT_EQ(HitTestHandles(h, 107, 93), 2);
    EXPECT_EQ(HitTestHandles(h, 108, 100), -1);
    EXPECT_EQ(HitTestHandles({}, 0, 0), -1);
}

TEST(MeasureText, AnnotationTextCannotBreakTheRecord) {
    // A backslash would split the text into two fields and a line feed would break the line, so
    // both are replaced.
    EXPECT_EQ(SanitizeAnnotation("a\\b\nc"), "a/b c");
    EXPECT_EQ(SanitizeAnnotation(std::string(300, 'x')).size(), 255u);
    MeasurementRecord r{"1.2#1", ToolAnnotation, {SanitizeAnnotation("x\\y")}, {{1, 2}, {3, 4}}};
    const auto back = ParseRecord(FormatRecord(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Values[0], "x/y");
    EXPECT_EQ(back->Points[1], (ImagePoint{3, 4}));
}
