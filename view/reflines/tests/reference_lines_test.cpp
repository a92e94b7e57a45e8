/*
 * Checks the projection, distance and text functions on slices cut through one imaginary volume,
 * so that the expected pixels can be worked out by hand. The helpers build axial, coronal and
 * sagittal records that share a frame of reference; ReferenceFromRecord turns one into the
 * reference and another acts as the view. No image file is read. Refused input is tested next to
 * the good cases, by an empty result, -1 or false depending on the function.
 */
#include "view/reflines/reference_lines.h"

#include <gtest/gtest.h>

using namespace varkon;
using namespace varkon::view;
using namespace varkon::view::reflines;

namespace {

// A generated 100 x 100 x 100 mm volume around the origin, sliced three ways, 1 mm pixels
// unless told otherwise.
imageio::DICOMdata Slice(const char* orientation, const char* position, int size = 100, double spacing = 1.0) {
    imageio::DICOMdata d;
    // Both pairs are set because a slice serves in either role: as reference it is read through
    // RowsRead and ColumnsRead, as view through Rows and Columns.
    d.Rows = d.Columns = d.RowsRead = d.ColumnsRead = size;
    d.PixelSpacingX = d.PixelSpacingY = spacing;
    d.ImageOrientationPatient = orientation;
    d.ImagePositionPatient = position;
    d.FrameOfReferenceUID = "1.2.826.0.1.99";
    return d;
}
// Rows run along +x and columns along +y, from the corner (-50, -50, z).
imageio::DICOMdata Axial(double z) {
    const std::string pos = "-50\\-50\\" + std::to_string(z);
    return Slice("1\\0\\0\\0\\1\\0", pos.c_str());
}
// Rows run along +x and columns down -z from z = 50, so a point at height z falls in row 50 - z.
imageio::DICOMdata Coronal(const char* pos = "-50\\0\\50") { return Slice("1\\0\\0\\0\\0\\-1", pos); }
// Rows run along +y here, again with z falling from 50 down the columns.
imageio::DICOMdata Sagittal() { return Slice("0\\1\\0\\0\\0\\-1", "0\\-50\\50"); }

std::array<ImagePoint, 4> Corners(const ReferenceProjection& p) { return {p.Points[0], p.Points[1], p.Points[2], p.Points[3]}; }

}  // namespace

TEST(ReferenceLines, AxialPlaneCollapsesToALineInCoronalAndSagittalViews) {
    const ReferenceState ref = ReferenceFromRecord(Axial(10));
    EXPECT_EQ(ref.Source, "fn");
    EXPECT_EQ(ref.Spacing, "1\\1");
    auto p = ProjectReference(ref, Coronal(), 100, false);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->SameViewPort);
    using A = std::array<ImagePoint, 4>;
    // The corner (-50, -50, 10) lies at offset (0, -50, -40) from the view's origin, which gives
    // column 0 and row 40. Corners 1 and 2 differ only in y, the direction dropped here, so they
    // coincide.
    EXPECT_EQ(Corners(*p), (A{{{0, 40}, {100, 40}, {100, 40}, {0, 40}}}));
    p = ProjectReference(ref, Sagittal(), 100, false);
    ASSERT_TRUE(p);
    // Seen along x, corners 0 and 1 coincide instead, and the columns come from y: -50 gives 0 and
    // 50 gives 100.
    EXPECT_EQ(Corners(*p), (A{{{0, 40}, {0, 40}, {100, 40}, {100, 40}}}));
    // Zoomed rendering: the points scale with the zoom.
    p = ProjectReference(ref, Coronal(), 200, false);
    EXPECT_EQ(Corners(*p), (A{{{0, 80}, {200, 80}, {200, 80}, {0, 80}}}));
    // Half-millimetre pixels in the view: twice the pixels.
    p = ProjectReference(ref, Slice("1\\0\\0\\0\\0\\-1", "-50\\0\\50", 200, 0.5), 100, false);
    // The view still covers 100 mm, now with 200 pixels: 40 mm / 0.5 = row 80.
    EXPECT_EQ(Corners(*p), (A{{{0, 80}, {200, 80}, {200, 80}, {0, 80}}}));
}

TEST(ReferenceLines, CursorPointAndSameViewport) {
    imageio::DICOMdata axial = Axial(10);
    axial.CursorX = 30;
    axial.CursorY = 70;
    axial.Sensitivity = 12.34;
    const ReferenceState ref = ReferenceFromRecord(axial);
    EXPECT_EQ(ref.CursorDistance, 12.34);
    auto p = ProjectReference(ref, Coronal(), 100, true);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->HasCursor);
    EXPECT_EQ(p->Points[4], (ImagePoint{30, 40}));  // (-20, 20, 10) in the coronal plane y = 0
    // A reference cursor at column 0 is a valid point, not a division by zero.
    axial.CursorX = 0;
    p = ProjectReference(ReferenceFromRecord(axial), Coronal(), 100, true);
    // Column 0 lies at x = -50, the view's left edge, and so projects to column 0.
    EXPECT_EQ(p->Points[4], (ImagePoint{0, 40}));

    // The image itself, and a parallel slice of the same series, are the same viewport.
    for (double z : {10.0, 30.0}) {
        // A slice 20 mm deeper differs only along the normal, so its corners project onto the same
        // pixels.
        p = ProjectReference(ReferenceFromRecord(Axial(z)), Axial(10), 100, false);
        ASSERT_TRUE(p);
        EXPECT_TRUE(p->SameViewPort) << z;
    }
    // A transverse plane above a coronal image's top edge, starting at its left edge, is not.
    p = ProjectReference(ReferenceFromRecord(Axial(52)), Coronal(), 100, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Points[0], (ImagePoint{0, -1}));  // Trunc(-2 + 0.5)
    // The corner and edge limits hold here, as each tested coordinate is 0 or -1. Only the
    // perpendicular normals make the answer false.
    EXPECT_FALSE(p->SameViewPort);
}

TEST(ReferenceLines, NothingWithoutACompleteReferenceOrAcrossFramesOfReference) {
    EXPECT_FALSE(ProjectReference(ReferenceState{}, Coronal(), 100, false));
    ReferenceState ref = ReferenceFromRecord(Axial(10));
    imageio::DICOMdata other = Coronal();
    other.FrameOfReferenceUID = "1.2.826.0.1.98";
    EXPECT_FALSE(ProjectReference(ref, other, 100, false));
    EXPECT_FALSE(ProjectReference(ref, Coronal(), 0, false));
    // The geometry is still complete, so this shows that an empty Source alone switches the
    // reference off.
    ref.Source.clear();
    EXPECT_FALSE(ProjectReference(ref, Coronal(), 100, false));
    // Built afresh because Source was cleared above; otherwise the next check would pass for the
    // wrong reason.
    ref = ReferenceFromRecord(Axial(10));
    ref.Orientation = "1,0\\0\\0\\0\\1\\0";  // a comma is not a decimal point
    EXPECT_FALSE(ProjectReference(ref, Coronal(), 100, false));
    // Here the view, not the reference, has zero spacing, which would otherwise be a divisor.
    EXPECT_FALSE(ProjectReference(ReferenceFromRecord(Axial(10)), Slice("1\\0\\0\\0\\0\\-1", "0\\0\\0", 100, 0), 100,
                                  false));
    // Two empty Frame of Reference UIDs are equal.
    imageio::DICOMdata a = Axial(10), c = Coronal();
    a.FrameOfReferenceUID.clear();
    c.FrameOfReferenceUID.clear();
    EXPECT_TRUE(ProjectReference(ReferenceFromRecord(a), c, 100, false));
}

TEST(ReferenceLines, TakeReferenceHeaderKeepsTheCursor) {
    ReferenceState s;
    s.CursorX = 4;
    s.CursorDistance = 2.5;
    // The header has cursor fields of its own, and they must not replace the 4 and 2.5 set before.
    TakeReferenceHeader(s, Sagittal(), "/tmp/x.dcm");
    EXPECT_EQ(s.Source, "/tmp/x.dcm");
    EXPECT_EQ(s.Rows, "100");
    EXPECT_EQ(s.Orientation, "0\\1\\0\\0\\0\\-1");
    EXPECT_EQ(s.CursorX, 4);
    EXPECT_EQ(s.CursorDistance, 2.5);
}

TEST(CalculateDistance, MousePointFromOtherPlanes) {
    imageio::DICOMdata me = Coronal();
    me.CursorX = 30;
    me.CursorY = 40;  // (-20, 0, 10)
    struct Case {
        imageio::DICOMdata other;
        double mm;
    };
    // The point lies at x = -50 + 30 = -20 and z = 50 - 40 = 10. The planes at z = 25 and z = -5
    // lie on opposite sides of it and both give 15, so the distance carries no sign.
    const Case cases[] = {
        {Axial(10), 0},   {Axial(25), 15},        {Axial(-5), 15},
        {Coronal("-50\\7\\50"), 7},                 {Sagittal(), 20},
        {me, 0},  // against itself
        {Slice("1\\0\\0\\0\\1\\0", "-50\\-50\\0", 100, 0.5), 10},  // spacing of the other does not move its plane
    };
    for (const Case& c : cases) EXPECT_NEAR(CalculateDistance(me, c.other), c.mm, 1e-9) << c.other.ImagePositionPatient;

    imageio::DICOMdata edge = me;
    edge.CursorX = 0;
    EXPECT_EQ(CalculateDistance(edge, Axial(10)), -1);
    // Restores CursorX, so that the zero CursorY alone causes the next -1.
    edge = me;
    edge.CursorY = 0;
    EXPECT_EQ(CalculateDistance(edge, Axial(10)), -1);
    // Row and column both run along x, so the three corners lie in one line and fix no plane.
    EXPECT_EQ(CalculateDistance(me, Slice("1\\0\\0\\1\\0\\0", "0\\0\\0")), -1);  // degenerate plane
    EXPECT_EQ(CalculateDistance(me, Slice("a\\0\\0\\0\\1\\0", "0\\0\\0")), -1);
    EXPECT_EQ(CalculateDistance(me, Slice("1\\0\\0\\0\\1\\0", "0\\0")), -1);
}

TEST(PatOrientation, LettersFromCosinesAndFromPatientOrientation) {
    struct Case {
        const char* text;
        const char* row;
        const char* col;
    };
    const Case cases[] = {
        {"1\\0\\0\\0\\1\\0", "L", "P"},
        {"-1\\0\\0\\0\\-1\\0", "R", "A"},
        {"1\\0\\0\\0\\0\\-1", "L", "F"},
        {"0\\1\\0\\0\\0\\-1", "P", "F"},
        {"0.7071\\0.7071\\0\\0\\0\\1", "", "H"},  // a tie ends the letters
        {"0.8\\0.6\\0\\0\\0\\1", "LP", "H"},
        {"0.8\\-0.5\\0.3\\0\\0\\1", "LAH", "H"},
        {"0.00001\\0\\0\\0\\0\\1", "", "H"},      // below the threshold
        {"A\\F", "A", "F"},
    };
    for (const Case& c : cases) {
        // Start texts that no case expects: where the expected letters are empty, they prove that
        // the output was really written.
        std::string r = "x", col = "y";
        EXPECT_TRUE(PatOrientation(c.text, r, col));
        EXPECT_EQ(r, c.row) << c.text;
        EXPECT_EQ(col, c.col) << c.text;
    }
    std::string r = "x", col = "y";
    EXPECT_TRUE(PatOrientation("1\\0\\0", r, col));  // three parts: untouched
    EXPECT_EQ(r, "x");
    // Only the fifth part is bad, and the row's three numbers are fine, yet nothing may be
    // written.
    EXPECT_FALSE(PatOrientation("1\\0\\0\\0\\b\\0", r, col));
    EXPECT_EQ(col, "y");
}

TEST(ReferenceLines, CursorDistanceText) {
    // The cases cover both carries: 9.96 rounds to 10 and keeps the plain form, while 99.6 rounds
    // to 100 and changes to the exponent form.
    const std::pair<double, const char*> cases[] = {
        {12.34, "12.0 mm"}, {5.67, "5.7 mm"}, {0, "0.0 mm"}, {0.456, "0.5 mm"},
        {9.96, "10.0 mm"},  {123.4, "1.2E2 mm"}, {99.6, "1E2 mm"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(CursorDistanceText(v), text) << v;
}
