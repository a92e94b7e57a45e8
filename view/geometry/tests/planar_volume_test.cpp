// The guards of the plane and volume arithmetic (each path that would divide by zero or meet
// parallel lines reports failure and writes nothing), and the cases the start-up batteries do
// not reach.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "view/geometry/basic_math.h"
#include "view/geometry/volume_math.h"

namespace varkon::view {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double sentinel = 12345.5;

TEST(BasicMath, MinKeepsTheFirstOnATieAndSignOfZeroIsZero) {
    EXPECT_TRUE(std::signbit(BasicMin(-0.0, 0.0)));  // a tie: the first argument comes back
    EXPECT_FALSE(std::signbit(BasicMin(0.0, -0.0)));
    EXPECT_EQ(BasicMin(3, 2), 2);
    EXPECT_EQ(BasicSign(0), 0);
    EXPECT_EQ(BasicSign(-1e-300), -1);
    EXPECT_EQ(BasicSign(7), 1);
}

TEST(PlanarMath, ZeroVectorsAreLeftAloneAndGiveZeroAngle) {
    const TPlanarPoint z{0, 0};
    const TPlanarPoint tiny{1e-9, 0};
    EXPECT_EQ(PlanarNormalize(z).X, 0);
    EXPECT_EQ(PlanarNormalize(tiny).X, 1e-9);
    EXPECT_EQ(PlanarAngle(z, {1, 0}), 0);
    // Antiparallel vectors whose cosine rounds past -1 still give pi, not NaN.
    EXPECT_NEAR(PlanarAngle({0.1, 0.7}, {-0.3, -2.1}), pi, 1e-7);
}

TEST(PlanarMath, TurnDirections) {
    // Counter-clockwise with y up; the start-up checks compare routines with each other and
    // would not see both turned the wrong way.
    const struct {
        const char* what;
        TPlanarPoint got, want;
    } cases[] = {
        {"perpendicular", PlanarPerpendicular({1, 0}), {0, 1}},
        {"rotate a quarter", PlanarRotate({1, 0}, pi / 2), {0, 1}},
        {"turn by i", PlanarTurnBy({3, 4}, {0, 1}), {-4, 3}},
        {"turn by 2i scales", PlanarTurnBy({1, 0}, {0, 2}), {0, 2}},
        {"turn by 1 + i", PlanarTurnBy({3, 4}, {1, 1}), {-1, 7}},
        {"axis crossing", [] {
             TPlanarPoint x;
             PlanarAxisCrossing({0, -1}, {2, 1}, x);
             return x;
         }(), {1, 0}},
    };
    for (const auto& c : cases) EXPECT_NEAR(PlanarDistance(c.got, c.want), 0, 1e-12) << c.what;
    EXPECT_EQ(PlanarTurn({0, 0}, {1, 0}, {1, 1}), 1);
    EXPECT_EQ(PlanarTurn({0, 0}, {1, 0}, {1, -1}), -1);
    EXPECT_EQ(PlanarTurn({0, 0}, {1, 0}, {2, 0}), 0);
}

TEST(PlanarMath, QuickDistanceIsExactOnAxesAndDiagonalsAndNeverShort) {
    struct Case {
        TPlanarPoint d;
        bool exact;
    };
    const Case cases[] = {{{3, 0}, true}, {{0, -4}, true}, {{2, 2}, false}, {{3, 1}, false}, {{-5, 12}, false}};
    for (const Case& c : cases) {
        const double q = PlanarQuickDistance({0, 0}, c.d), t = PlanarDistance({0, 0}, c.d);
        EXPECT_GE(q, t - 1e-12) << c.d.X << "," << c.d.Y;
        if (c.exact) EXPECT_DOUBLE_EQ(q, t);
    }
}

TEST(PlanarMath, ParallelLinesAndDegenerateSegmentsFailWithoutWriting) {
    TPlanarPoint x{sentinel, sentinel};
    double sq = sentinel, sp = sentinel;
    EXPECT_FALSE(PlanarLineIntersection({0, 0}, {1, 1}, {0, 1}, {2, 3}, x));
    EXPECT_FALSE(PlanarLinesMeet({0, 0}, {1, 0}, {5, 0}, {7, 0}, sq, sp, x));  // the same line
    EXPECT_FALSE(PlanarFoot({1, 1}, {1, 1}, {4, 5}, x));
    EXPECT_FALSE(PlanarAxisCrossing({0, 2}, {5, 2}, x));
    EXPECT_EQ(x.X, sentinel);
    EXPECT_EQ(x.Y, sentinel);
    EXPECT_EQ(sq, sentinel);
    EXPECT_EQ(sp, sentinel);

    // A zero-length line divides by sqrt(1e-8), not by zero.
    EXPECT_EQ(PlanarLineDistance({1, 1}, {1, 1}, {4, 5}), 0);
    // A segment of one point: the distance to that point.
    EXPECT_DOUBLE_EQ(PlanarSegmentDistance({1, 1}, {1, 1}, {4, 5}), 5);
}

TEST(PlanarMath, SegmentDistanceBeforeOnAndBeyondTheSegment) {
    const struct {
        TPlanarPoint p;
        double d;
    } cases[] = {{{-3, 4}, 5}, {{2, -7}, 7}, {{13, 0}, 3}, {{10, 3}, 3}, {{0, 0}, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(PlanarSegmentDistance({0, 0}, {10, 0}, c.p), c.d, 1e-9) << c.p.X << "," << c.p.Y;
}

TEST(PlanarMath, PolygonsWithTooFewVerticesAreEmpty) {
    const TPlanarPolygon two{{0, 0}, {4, 4}};
    EXPECT_EQ(PolygonArea(two), 0);
    EXPECT_FALSE(PolygonIsConvex(two));
    EXPECT_FALSE(PolygonContains(two, {1, 1}));
    EXPECT_FALSE(PolygonContains({}, {0, 0}));
    EXPECT_TRUE(PolygonCrossings({}, two).empty());
}

TEST(PlanarMath, ContainsCountsAVertexOnTheRayByTheEdgesOnEitherSide) {
    // The leftmost vertex (2, 0) lies on the rightward ray of (0, 0), its edges leave it upwards
    // and downwards: the ray crosses the boundary twice in all, so (0, 0) is outside and (2.5, 0)
    // inside. A peak at (5, 0) of the second shape touches the ray of (0, 0) without crossing.
    const TPlanarPolygon triangle{{2, 0}, {3, 1}, {3, -1}};
    EXPECT_FALSE(PolygonContains(triangle, {0, 0}));
    EXPECT_TRUE(PolygonContains(triangle, {2.5, 0}));
    EXPECT_FALSE(PolygonContains(triangle, {3.5, 0}));
    const TPlanarPolygon peak{{5, 0}, {6, -2}, {4, -2}};
    EXPECT_FALSE(PolygonContains(peak, {0, 0}));
    EXPECT_TRUE(PolygonContains(peak, {5, -1}));
}

TEST(PlanarMath, ConvexityIgnoresCollinearVerticesAndSeesADent) {
    EXPECT_TRUE(PolygonIsConvex({{0, 0}, {2, 0}, {4, 0}, {4, 4}, {0, 4}}));
    EXPECT_TRUE(PolygonIsConvex({{0, 0}, {0, 4}, {4, 4}, {4, 0}}));  // clockwise as well
    EXPECT_FALSE(PolygonIsConvex({{0, 0}, {4, 0}, {2, 1}, {4, 4}, {0, 4}}));
    EXPECT_DOUBLE_EQ(PolygonArea({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), 16);
}

TEST(PlanarMath, CrossingsOfTwoSquaresInEdgeOrder) {
    const TPlanarPolygon a{{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    const TPlanarPolygon b{{2, 2}, {6, 2}, {6, 6}, {2, 6}};
    const TPlanarPolygon x = PolygonCrossings(a, b);
    ASSERT_EQ(x.size(), 2u);
    EXPECT_NEAR(x[0].X, 4, 1e-12);  // edge 1 of A (the right side) meets edge 0 of B
    EXPECT_NEAR(x[0].Y, 2, 1e-12);
    EXPECT_NEAR(x[1].X, 2, 1e-12);  // edge 2 of A (the top) meets edge 3 of B
    EXPECT_NEAR(x[1].Y, 4, 1e-12);
}

TEST(VolumeMath, ZeroVectorsAndDegeneratePlanes) {
    const TVolumeVector z{0, 0, 0};
    EXPECT_EQ(VolumeLength(VolumeNormalize(z)), 0);
    EXPECT_DOUBLE_EQ(VolumeAngle(z, {1, 2, 3}), pi / 2);
    EXPECT_NEAR(VolumeAngle({1, 1, 1}, {-2, -2, -2}), pi, 1e-7);

    // Three points on one line span no plane: no normal, so no distance (the caller reports
    // "cannot be computed") rather than a division by zero.
    const TVolumePlane flat = PlaneFromPoints({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    EXPECT_EQ(PlaneDistance({5, 0, 0}, flat), std::nullopt);
    const TVolumePlane twice = PlaneFromPoints({3, 3, 3}, {3, 3, 3}, {3, 3, 3});
    EXPECT_EQ(PlaneDistance({5, 0, 0}, twice), std::nullopt);
}

TEST(VolumeMath, PlaneDistanceIsSignedAlongTheNormal) {
    // Normal (0, 0, 2) of the plane z = 3; the length of the normal does not scale the result.
    const TVolumePlane p = PlaneFromVectors({0, 0, 3}, {2, 0, 0}, {0, 1, 0});
    EXPECT_DOUBLE_EQ(*PlaneDistance({7, -4, 5}, p), 2);
    EXPECT_DOUBLE_EQ(*PlaneDistance({7, -4, 1}, p), -2);
    EXPECT_DOUBLE_EQ(*PlaneDistance({1, 1, 3}, p), 0);
}

TEST(VolumeMath, LinesInOrParallelToAPlaneDoNotIntersectIt) {
    const TVolumePlane p = PlaneFromPoints({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    const TVolumeLine inside = LineFromPoints({1, 1, 0}, {2, 3, 0});
    const TVolumeLine above = LineFromPoints({1, 1, 5}, {2, 3, 5});
    for (const TVolumeLine& l : {inside, above}) {
        TVolumeVector x{sentinel, sentinel, sentinel};
        double t = sentinel, s = sentinel, r = sentinel;
        EXPECT_FALSE(PlaneIntersect(l, p, x));
        EXPECT_FALSE(PlaneIntersectAt(l, p, t, s, r));
        EXPECT_EQ(x.X, sentinel);
        EXPECT_EQ(t, sentinel);
        EXPECT_EQ(s, sentinel);
        EXPECT_EQ(r, sentinel);
    }
    // A plane whose spanning vectors are parallel has no coordinates to give.
    const TVolumePlane degenerate = PlaneFromVectors({0, 0, 0}, {1, 0, 0}, {2, 0, 0});
    double t = sentinel, s = sentinel, r = sentinel;
    EXPECT_FALSE(PlaneIntersectAt(LineFromDirection({0, 0, 1}, {0, 0, 1}), degenerate, t, s, r));
    EXPECT_EQ(t, sentinel);
}

TEST(VolumeMath, PlaneCoordinatesOnEachCoordinatePair) {
    // Planes whose first usable coordinate pair is (x, y), (y, z) and (x, z) in turn.
    const struct {
        TVolumePlane plane;
        TVolumeLine line;
        double s, r;
    } cases[] = {
        {PlaneFromVectors({1, 1, 0}, {2, 0, 0}, {0, 4, 0}), LineFromDirection({2, 3, 7}, {0, 0, -1}), 0.5, 0.5},
        {PlaneFromVectors({0, 1, 1}, {0, 2, 0}, {0, 0, 4}), LineFromDirection({9, 2, 3}, {-1, 0, 0}), 0.5, 0.5},
        {PlaneFromVectors({1, 0, 1}, {2, 0, 0}, {0, 0, 4}), LineFromDirection({2, -6, 3}, {0, 2, 0}), 0.5, 0.5},
    };
    for (const auto& c : cases) {
        double t = 0, s = 0, r = 0;
        ASSERT_TRUE(PlaneIntersectAt(c.line, c.plane, t, s, r));
        EXPECT_NEAR(s, c.s, 1e-12);
        EXPECT_NEAR(r, c.r, 1e-12);
        const TVolumeVector a = LinePoint(c.line, t), b = PlanePoint(c.plane, s, r);
        EXPECT_NEAR(VolumeDistance(a, b), 0, 1e-12);
    }
}

TEST(VolumeMath, NearestPointOfParallelLinesFails) {
    TVolumeVector x{sentinel, sentinel, sentinel};
    // Parallel in space: no plane through both directions.
    EXPECT_FALSE(LinesNearestPoint(LineFromPoints({0, 0, 0}, {1, 2, 3}), LineFromPoints({5, 0, 0}, {7, 4, 6}), x));
    // Skew in space, parallel seen from above.
    EXPECT_FALSE(LinesNearestPoint(LineFromDirection({0, 0, 0}, {1, 0, 0}), LineFromDirection({0, 3, 0}, {1, 0, 1}), x));
    EXPECT_EQ(x.X, sentinel);
    // Lines that meet give their meeting point.
    ASSERT_TRUE(LinesNearestPoint(LineFromPoints({0, 0, 0}, {2, 2, 2}), LineFromPoints({2, 0, 0}, {0, 2, 2}), x));
    EXPECT_NEAR(VolumeDistance(x, {1, 1, 1}), 0, 1e-9);
}

TEST(VolumeMath, ReflectionAndMirror) {
    EXPECT_NEAR(VolumeDistance(VolumeReflect({1, -1, 0}, {0, 5, 0}), {1, 1, 0}), 0, 1e-12);
    EXPECT_EQ(VolumeLength(VolumeReflect({0, 0, 0}, {0, 1, 0})), 0);
    const TVolumeVector m = VolumeMirror({1, 2, 3}, {0, 0, 0});
    EXPECT_EQ(m.X, -1);
    EXPECT_EQ(m.Z, -3);
}

TEST(VolumeMath, MatrixOrderAndAffineInverse) {
    // MatrixMultiply(A, B) applies B first: a translation by (1, 0, 0) then a quarter turn
    // about z takes the origin to (0, 1, 0); the other order leaves it at (1, 0, 0).
    TVolumeMatrix t, r;
    MatrixIdentity(t);
    MatrixAddTranslation(t, 1, 0, 0);
    MatrixIdentity(r);
    MatrixRotateZ(r, pi / 2);
    EXPECT_NEAR(VolumeDistance(MatrixTransform({0, 0, 0}, MatrixMultiply(r, t)), {0, 1, 0}), 0, 1e-12);
    EXPECT_NEAR(VolumeDistance(MatrixTransform({0, 0, 0}, MatrixMultiply(t, r)), {1, 0, 0}), 0, 1e-12);

    // A singular linear part has no inverse: the identity comes back.
    TVolumeAffine a;
    AffineIdentity(a);
    AffineAddTranslation(a, {4, 5, 6});
    AffineScale(a, 0);
    const TVolumeAffine inv = AffineInverse(a);
    const TVolumeVector p{3, -2, 9};
    EXPECT_NEAR(VolumeDistance(AffinePoint(inv, p), p), 0, 0);

    // Compose applies B first, then A.
    TVolumeAffine move, turn;
    AffineIdentity(move);
    AffineAddTranslation(move, {1, 0, 0});
    AffineIdentity(turn);
    AffineRotateZ(turn, pi / 2);
    EXPECT_NEAR(VolumeDistance(AffinePoint(AffineCompose(turn, move), {0, 0, 0}), {0, 1, 0}), 0, 1e-12);
}

TEST(VolumeMath, RotationDirections) {
    // Quarter turns of unit vectors, one row per routine; the start-up checks compare
    // transforms with themselves and would not see a turn the wrong way round.
    auto affine = [](void (*rot)(TVolumeAffine&, double), TVolumeVector p) {
        TVolumeAffine a;
        AffineIdentity(a);
        AffineAddTranslation(a, {10, 20, 30});
        rot(a, pi / 2);
        return VolumeSub(AffinePoint(a, p), {10, 20, 30});  // the translation column stays
    };
    auto matrix = [](void (*rot)(TVolumeMatrix&, double), TVolumeVector p) {
        TVolumeMatrix m;
        MatrixIdentity(m);
        rot(m, pi / 2);
        return MatrixTransform(p, m);
    };
    const struct {
        const char* what;
        TVolumeVector got, want;
    } cases[] = {
        {"AffineRotateX: y to z", affine(AffineRotateX, {0, 1, 0}), {0, 0, 1}},
        {"AffineRotateY: x to -z", affine(AffineRotateY, {1, 0, 0}), {0, 0, -1}},
        {"AffineRotateZ: x to y", affine(AffineRotateZ, {1, 0, 0}), {0, 1, 0}},
        {"MatrixRotateY: x to -z", matrix(MatrixRotateY, {1, 0, 0}), {0, 0, -1}},
        {"MatrixRotateZ: x to y", matrix(MatrixRotateZ, {1, 0, 0}), {0, 1, 0}},
    };
    for (const auto& c : cases) EXPECT_NEAR(VolumeDistance(c.got, c.want), 0, 1e-12) << c.what;

    // A later affine rotation acts after the earlier one: z then x takes x to z.
    TVolumeAffine a;
    AffineIdentity(a);
    AffineRotateZ(a, pi / 2);
    AffineRotateX(a, pi / 2);
    EXPECT_NEAR(VolumeDistance(AffinePoint(a, {1, 0, 0}), {0, 0, 1}), 0, 1e-12);
}

TEST(VolumeMath, OrthonormalizeLeavesAZeroColumnAsItIs) {
    TVolumeAffine a;
    AffineIdentity(a);
    a.t[0] = 3;  // column 0 = (3, 0, 0)
    a.t[5] = 0;  // column 1 = (0, 0, 0)
    AffineOrthonormalize(a);
    EXPECT_EQ(a.t[0], 1);
    // column 2 = column 0 x column 1 = 0, and column 1 = column 2 x column 0 = 0: no NaN anywhere.
    for (double v : a.t) EXPECT_FALSE(std::isnan(v));
}

}  // namespace
}  // namespace varkon::view
