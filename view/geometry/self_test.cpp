/*
 * Checks the plane and volume arithmetic against cases whose answers are known by hand. Each
 * battery is a list of numbered closures, built on first use and kept for the life of the process;
 * RunGeometryChecks walks a list and turns the first failure into a message. GeometrySelfTest
 * chains the planar and volume batteries and remembers the outcome. The closures capture their
 * fixtures by value, because they run after the function that built them has returned.
 */
#include "view/geometry/self_test.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include "view/geometry/volume_math.h"

namespace varkon::view {
namespace {

constexpr double pi = std::numbers::pi;

bool near(double a, double b, double tol = GeometryEpsilon) { return std::fabs(a - b) <= tol; }
bool near(const TPlanarPoint& a, const TPlanarPoint& b) { return PlanarLength(PlanarSub(a, b)) <= GeometryEpsilon; }
bool near(const TVolumeVector& a, const TVolumeVector& b, double tol = GeometryEpsilon) {
    return VolumeLength(VolumeSub(a, b)) <= tol;
}

// Shared by checks 9 to 12: the pentagon has an inward corner at (1, 2), the quadrilateral is
// convex with area 6. The closures read these globals when they run, so the batteries must not be
// run from another unit's static initialisation, where they may still be empty.
const TPlanarPolygon pentagon{{0, 0}, {0, 3}, {2, 4}, {4, 3}, {1, 2}};
const TPlanarPolygon quadrilateral{{3, 5}, {5, 3}, {5, 1}, {3, 1}};

std::vector<GeometryCheck> makePlanarChecks() {
    // Both lines pass through the origin (y = 4x and y = 1.1x / 3), which check 6 relies on.
    auto intersection = [](TPlanarPoint& x) {
        return PlanarLineIntersection({1, 4}, {5, 20}, {18, 6.6}, {3, 1.1}, x);
    };
    return {
        {666, [] { return near(PlanarQuickDistance({1, 0}, {0, 0}), PlanarDistance({1, 0}, {0, 0})); }},
        {0,
         [] {
             // Both chains must end at (0, -2): here (1, 0) turns to (0, -1), scales to (0, 2) and
             // is negated; below, (1, 0) turns to (0, 1) and scales to (0, -2).
             const TPlanarPoint a = PlanarNeg(PlanarScale(PlanarRotate(PlanarNormalize({1.1, 0}), -pi / 2), -2));
             const TPlanarPoint b = PlanarScale(PlanarNormalize(PlanarRotate(PlanarNeg({-1, 0}), pi / 2)), -2);
             return near(a, b);
         }},
        {1,
         [] {
             const TPlanarPoint a{-89.22, 65.44};
             return PlanarIsParallel(a, PlanarScale(a, -12.4));
         }},
        {2,
         [] {
             const TPlanarPoint a{89.22, -65.44};
             return PlanarIsPerpendicular(a, PlanarPerpendicular(a));
         }},
        {3,
         [] {
             const TPlanarPoint a{89.22, -65.44};
             return near(PlanarAngle(a, PlanarPerpendicular(a)), pi / 2);
         }},
        {4,
         [] {
             // The quick distance is never below the true one, so this bound is at least as strict
             // as one on the real distance.
             return PlanarQuickDistance(PlanarTurnBy({1, 0}, PlanarNormalize({1, 1})), PlanarRotate({1, 0}, pi / 4)) <=
                    GeometryEpsilon;
         }},
        {5,
         [=] {
             TPlanarPoint x;
             return intersection(x);
         }},
        {6,
         [=] {
             // The start value is far from any answer, because a failed intersection leaves x
             // untouched. A default x would be (0, 0), the expected result, and would hide the
             // failure.
             TPlanarPoint x{1e9, 1e9};
             intersection(x);
             return PlanarLength(x) <= GeometryEpsilon;
         }},
        {7,
         [] {
             TPlanarPoint x{1e9, 1e9};
             return PlanarFoot({0, 0}, {2, 2}, {2, 0}, x) && near(x, {1, 1});
         }},
        {8, [] { return near(PlanarLineDistance({0, 0}, {2, 2}, {2, 0}), std::sqrt(2.0)); }},
        {9, [] { return near(PolygonArea(quadrilateral), 6); }},
        {10, [] { return PolygonCrossings(pentagon, quadrilateral).size() == 2; }},
        {11, [] { return !PolygonIsConvex(pentagon) && PolygonIsConvex(quadrilateral); }},
        {12, [] { return !PolygonContains(pentagon, {3.1, 2.1}) && PolygonContains(pentagon, {2.1, 3.1}); }},
        {13, [] { return near(PlanarSegmentDistance({1, 1}, {3, 3}, {1, 0}), 1); }},
        {14, [] { return near(PlanarSegmentDistance({3, 3}, {1, 1}, {1, 0}), 1); }},
    };
}

std::vector<GeometryCheck> makeVolumeChecks() {
    // The plane z = 0 spanned by (2, 0, 0) and (0, 1, 0), and the line through (1, 1, 4) and (1, 1, 8).
    const TVolumePlane flat = PlaneFromPoints({0, 0, 0}, {2, 0, 0}, {0, 1, 0});
    // The plane is met at (1, 1, 0), outside the stretch between the two points, so checks 2 to 7
    // need the line treated as unbounded.
    const TVolumeLine down = LineFromPoints({1, 1, 4}, {1, 1, 8});
    const TVolumeLine diagonal = LineFromPoints({0, 0, 0}, {1, 1, 1});
    // The plane x + y + z = 1; the diagonal meets it at (1/3, 1/3, 1/3), so checks 9 to 11 compare
    // three times each coordinate with 1.
    const TVolumePlane slanted = PlaneFromPoints({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    auto slantedPoint = [=] {
        TVolumeVector x{1e9, 1e9, 1e9};
        PlaneIntersect(diagonal, slanted, x);
        return x;
    };
    auto nearestOk = [](const TVolumeLine& a, const TVolumeLine& b, TVolumeVector& x) {
        return LinesNearestPoint(a, b, x);
    };
    // The lines of each pair cross at right angles when seen along z, one at height 0 and one at
    // height 1. Their closest points are (0.5, 0.5, 0) and (0.5, 0.5, 1), and the expected answer
    // is the midpoint. The second pair swaps the heights.
    const TVolumeLine skewA1 = LineFromPoints({0, 0, 1}, {1, 1, 1});
    const TVolumeLine skewA2 = LineFromPoints({1, 0, 0}, {0, 1, 0});
    const TVolumeLine skewB1 = LineFromPoints({0, 0, 0}, {1, 1, 0});
    const TVolumeLine skewB2 = LineFromPoints({1, 0, 1}, {0, 1, 1});
    const TVolumeVector half{0.5, 0.5, 0.5};
    return {
        {666, [] { return near(VolumeLength(VolumeMove({5, 5, 5}, VolumeNeg({4, 4, 4}))), std::sqrt(3.0)); }},
        {0, [=] { return std::fabs(flat.D) <= GeometryEpsilon; }},
        {1, [=] { return VolumeAngle(down.Direction, flat.Normal) <= GeometryEpsilon; }},
        {2,
         [=] {
             TVolumeVector x;
             return PlaneIntersect(down, flat, x);
         }},
        {3,
         [=] {
             TVolumeVector x{1e9, 1e9, 1e9};
             PlaneIntersect(down, flat, x);
             return near(x, {1, 1, 0});
         }},
        {4,
         [=] {
             // Left unset because only the return value is read; the checks that read the
             // parameters preset them to 1e9.
             double t, s, r;
             return PlaneIntersectAt(down, flat, t, s, r);
         }},
        {5,
         [=] {
             double t = 1e9, s = 1e9, r = 1e9;
             PlaneIntersectAt(down, flat, t, s, r);
             return near(LinePoint(down, t), {1, 1, 0});
         }},
        {6,
         [=] {
             double t = 1e9, s = 1e9, r = 1e9;
             PlaneIntersectAt(down, flat, t, s, r);
             return near(PlanePoint(flat, s, r), {1, 1, 0});
         }},
        {7,
         [=] {
             double t = 1e9, s = 1e9, r = 1e9;
             PlaneIntersectAt(down, flat, t, s, r);
             // The plane's first spanning vector is (2, 0, 0), so reaching x = 1 takes half of it.
             return near(s, 0.5);
         }},
        {8,
         [=] {
             TVolumeVector x;
             return PlaneIntersect(diagonal, slanted, x);
         }},
        {9, [=] { return near(3 * slantedPoint().X, 1); }},
        {10, [=] { return near(3 * slantedPoint().Y, 1); }},
        {11, [=] { return near(3 * slantedPoint().Z, 1); }},
        {12, [] { return near(VolumeTriple({1, 0, 0}, {0, 2, 0}, {0, 0, 3}), 6); }},
        {13,
         [] {
             // The plane contains the x axis and the line y = z, so mirroring in it swaps y and z:
             // (0, -1, 0) becomes (0, 0, -1). The sign of the normal does not matter.
             const TVolumePlane p = PlaneFromPoints({0, 0, 0}, {0, 1, 1}, {1, 1, 1});
             return near(VolumeReflect(VolumeNormalize({0, -1, 0}), p.Normal), {0, 0, -1});
         }},
        {14,
         [] {
             TVolumeMatrix z, y;
             MatrixIdentity(z);
             MatrixRotateZ(z, pi / 4);
             MatrixIdentity(y);
             MatrixRotateY(y, pi / 4);
             // Each eighth turn shrinks x by cos(pi / 4), so x ends at 0.5 whichever turn is
             // applied first; check 23 is the one that depends on order.
             return near(VolumeNormalize(MatrixTransform({1, 0, 0}, MatrixMultiply(z, y))).X, 0.5);
         }},
        {15,
         [] {
             const TVolumeLine l = LineFromDirection({0, 0, 0}, {2, 0, 0});
             const TVolumePlane p = PlaneFromVectors({5, -1, -1}, {0, 0, 2}, {2, 2, 0});
             double t, s, r;
             return PlaneIntersectAt(l, p, t, s, r);
         }},
        {16,
         [] {
             TVolumeAffine a, id;
             AffineIdentity(a);
             AffineRotateX(a, 0.8726646259971648);
             AffineRotateY(a, 0.7662421106316569);
             AffineRotateZ(a, 1.4959965017094254);
             AffineAddTranslation(a, {34, -32, 4});
             AffineIdentity(id);
             const TVolumeVector p{4, 7, -8};
             // Compares where a point lands rather than the stored entries: composing with the
             // identity must not move it.
             return near(AffinePoint(a, p), AffinePoint(AffineCompose(a, id), p));
         }},
        {17,
         [] {
             TVolumeAffine a;
             AffineIdentity(a);
             AffineScale(a, 12);
             AffineRotateX(a, 4);
             AffineRotateZ(a, 4.65);
             AffineAddTranslation(a, {2, 5, -7});
             const TVolumeVector p{23.4, -3.4, 5.6};
             // The scale of 12 means the inverse has to undo a change of size as well as the turns
             // and the shift.
             return near(AffinePoint(AffineInverse(a), AffinePoint(a, p)), p);
         }},
        {18,
         [] {
             TVolumeAffine a;
             AffineIdentity(a);
             AffineRotateX(a, 4);
             AffineRotateY(a, 4.123);
             AffineRotateZ(a, -4.65);
             TVolumeAffine o = a;
             // Turns alone are already orthonormal apart from rounding, so this must leave the
             // mapping as it was, within the wider tolerance of 1e-7.
             AffineOrthonormalize(o);
             const TVolumeVector p{11, -3, 5.3848753495};
             return near(AffinePoint(a, p), AffinePoint(o, p), 1e-7);
         }},
        {19,
         [=] {
             TVolumeVector x;
             return nearestOk(skewA1, skewA2, x);
         }},
        {20,
         [=] {
             TVolumeVector x{1e9, 1e9, 1e9};
             nearestOk(skewA1, skewA2, x);
             return near(x, half);
         }},
        {21,
         [=] {
             TVolumeVector x;
             return nearestOk(skewB1, skewB2, x);
         }},
        {22,
         [=] {
             TVolumeVector x{1e9, 1e9, 1e9};
             nearestOk(skewB1, skewB2, x);
             return near(x, half);
         }},
        {23,
         [] {
             TVolumeMatrix m;
             MatrixIdentity(m);
             MatrixRotateZ(m, pi / 2);
             MatrixTranslate(m, 1, 0, 0);
             // The translation added last acts on the point first: (0, 0, 0) moves to (1, 0, 0)
             // and then turns to (0, 1, 0). The opposite order would give (1, 0, 0).
             return near(MatrixTransform({0, 0, 0}, m), {0, 1, 0});
         }},
    };
}

}  // namespace

const std::vector<GeometryCheck>& PlanarChecks() {
    static const std::vector<GeometryCheck> checks = makePlanarChecks();
    return checks;
}

const std::vector<GeometryCheck>& VolumeChecks() {
    static const std::vector<GeometryCheck> checks = makeVolumeChecks();
    return checks;
}

std::optional<std::string> RunGeometryChecks(const std::vector<GeometryCheck>& checks, const std::string& unitName) {
    // A check without a function counts as failed and is tested before the call, since calling an
    // empty std::function throws. An empty list passes.
    for (const GeometryCheck& c : checks)
        if (!c.Passes || !c.Passes())
            return "Ошибка " + std::to_string(c.Number) + " при самотестировании " + unitName;
    return std::nullopt;
}

std::optional<std::string> GeometrySelfTest() {
    static std::once_flag once;
    static std::optional<std::string> outcome;
    // Concurrent first callers wait here until the outcome is stored. If a check throws, the flag
    // stays unset and the next call runs the batteries again.
    std::call_once(once, [] {
        // Both batteries use the same numbers, such as 0 and 666, so the unit name is what tells
        // their messages apart.
        outcome = RunGeometryChecks(PlanarChecks(), "PlanarMath");
        // Runs only after a planar pass; otherwise a volume pass would overwrite the planar
        // failure with an empty outcome.
        if (!outcome) outcome = RunGeometryChecks(VolumeChecks(), "VolumeMath");
    });
    return outcome;
}

}  // namespace varkon::view
