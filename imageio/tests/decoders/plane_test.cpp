// Image plane geometry from the orientation, position and spacing texts.
#include <gtest/gtest.h>

#include "imageio/image_plane.h"

using namespace varkon::imageio;

TEST(ImagePlaneGeometry, AxialPlane) {
    ImagePlane p;
    // Each doubled backslash in the literals is one backslash in the text, the separator between
    // values.
    ASSERT_TRUE(ParseImagePlane("1\\0\\0\\0\\1\\0", "-125\\-130\\40", "0.5\\0.5", "512", "512", p));
    EXPECT_DOUBLE_EQ(p.Xn, 0);
    EXPECT_DOUBLE_EQ(p.Yn, 0);
    EXPECT_DOUBLE_EQ(p.Zn, 1);
    EXPECT_DOUBLE_EQ(p.Xp, -125);
    EXPECT_DOUBLE_EQ(p.Yp, -130);
    EXPECT_DOUBLE_EQ(p.Zp, 40);
    // Size is pixel count times spacing, 512 * 0.5; equal sides cannot show a swap of rows and
    // columns, which the oblique case does.
    EXPECT_DOUBLE_EQ(p.Height, 256);
    EXPECT_DOUBLE_EQ(p.Width, 256);
}

TEST(ImagePlaneGeometry, ObliquePlaneSpacingAtABlankAndPaddedNumbers) {
    ImagePlane p;
    // Blanks round a number, a seventh orientation value, an exponent, a plus sign and a blank
    // between the spacings must all be accepted.
    ASSERT_TRUE(ParseImagePlane(" 0.8\\0.6\\0\\0\\0\\-1 \\extra", "1.5e1\\+2\\3", "0.7 0.8", "100", "200", p));
    EXPECT_DOUBLE_EQ(p.Xn, 0.6 * -1 - 0);  // Yr*Zc - Zr*Yc
    EXPECT_DOUBLE_EQ(p.Yn, 0 - 0.8 * -1);  // Zr*Xc - Xr*Zc
    EXPECT_DOUBLE_EQ(p.Zn, 0);
    EXPECT_DOUBLE_EQ(p.Xp, 15);
    EXPECT_DOUBLE_EQ(p.RowSpacing, 0.7);
    EXPECT_DOUBLE_EQ(p.ColumnSpacing, 0.8);
    // 100 rows * 0.7 and 200 columns * 0.8, so exchanging either pair changes the result.
    EXPECT_DOUBLE_EQ(p.Height, 70);
    EXPECT_DOUBLE_EQ(p.Width, 160);
}

TEST(ImagePlaneGeometry, FailuresKeepWhatWasNotReached) {
    ImagePlane sentinel;
    // 99 appears in none of the inputs below, so a field still holding it was not written.
    sentinel.Xr = sentinel.Xp = sentinel.RowSpacing = sentinel.Height = 99;
    // Five orientation numbers: nothing set.
    ImagePlane p = sentinel;
    EXPECT_FALSE(ParseImagePlane("1\\0\\0\\0\\1", "1\\2\\3", "0.5\\0.5", "2", "2", p));
    // The five readable numbers must not be stored in part, or Xr would be 1.
    EXPECT_EQ(p.Xr, 99);
    EXPECT_EQ(p.Xp, 99);
    EXPECT_EQ(p.RowSpacing, 99);
    // Empty spacing: orientation and position set, spacing and size not.
    p = sentinel;
    EXPECT_FALSE(ParseImagePlane("1\\0\\0\\0\\1\\0", "1\\2\\3", "", "2", "2", p));
    EXPECT_EQ(p.Xr, 1);
    EXPECT_EQ(p.Xp, 1);
    EXPECT_EQ(p.RowSpacing, 99);
    EXPECT_EQ(p.Height, 99);
    // Bad numbers anywhere.
    for (auto [o, pos, sp, r] : {std::tuple{"1\\0\\0\\0\\1\\x", "1\\2\\3", "1\\1", "2"},
                                 std::tuple{"1\\0\\0\\0\\1\\0", "1\\2", "1\\1", "2"},
                                 std::tuple{"1\\0\\0\\0\\1\\0", "1\\2\\3", "1,5\\1", "2"},
                                 std::tuple{"1\\0\\0\\0\\1\\0", "1\\2\\3", "1\\1", "2.5"}}) {
        // Start afresh for each case; only the return value is checked here.
        p = sentinel;
        EXPECT_FALSE(ParseImagePlane(o, pos, sp, r, "2", p)) << o << " " << pos << " " << sp << " " << r;
    }
}

TEST(ImagePlaneGeometry, TransformVector) {
    double r1, r2, r3;
    TransformVector(1, 0, 0, 0, 1, 0, 0, 0, 1, 3, -4, 5, r1, r2, r3);
    EXPECT_EQ(r1, 3);
    EXPECT_EQ(r2, -4);
    EXPECT_EQ(r3, 5);
    // Rows times vector: the last is 1*1 + 2*2 + 3*3 = 14. A transposed matrix would give r1 = 1,
    // which the identity above cannot reveal.
    TransformVector(0, 1, 0, -1, 0, 0, 1, 2, 3, 1, 2, 3, r1, r2, r3);
    EXPECT_EQ(r1, 2);
    EXPECT_EQ(r2, -1);
    EXPECT_EQ(r3, 14);
}
