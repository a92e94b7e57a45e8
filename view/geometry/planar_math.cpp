/*
 * Computes with 2D points, vectors, lines and polygons as free functions over plain values, with
 * no shared state. PlanarLinesMeet is the core: it solves two unbounded lines for their crossing
 * and the parameter along each, and line intersection, perpendicular feet, segment distance and
 * polygon crossings all come down to it. The polygon routines walk the edges and close the last
 * vertex to the first. Tolerance tests use absolute values, so what counts as zero depends on the
 * scale of the coordinates.
 */
#include "view/geometry/planar_math.h"

#include <algorithm>
#include <cmath>

#include "platform/numtext.h"
#include "view/geometry/basic_math.h"

namespace varkon::view {

TPlanarPoint PlanarPoint(double X, double Y) { return {X, Y}; }

TPlanarPoint PlanarSet(TPlanarPoint& P, double X, double Y) {
    P = {X, Y};
    return P;
}

TPlanarPoint PlanarMove(const TPlanarPoint& P, const TPlanarPoint& V) { return {P.X + V.X, P.Y + V.Y}; }
TPlanarPoint PlanarAdd(const TPlanarPoint& A, const TPlanarPoint& B) { return {A.X + B.X, A.Y + B.Y}; }
TPlanarPoint PlanarSub(const TPlanarPoint& A, const TPlanarPoint& B) { return {A.X - B.X, A.Y - B.Y}; }
TPlanarPoint PlanarNeg(const TPlanarPoint& A) { return {-A.X, -A.Y}; }
TPlanarPoint PlanarScale(const TPlanarPoint& A, double K) { return {A.X * K, A.Y * K}; }
double PlanarLength(const TPlanarPoint& A) { return std::sqrt(A.X * A.X + A.Y * A.Y); }

TPlanarPoint PlanarNormalize(const TPlanarPoint& A) {
    const double l = PlanarLength(A);
    if (l < GeometryEpsilon) return A;
    return {A.X / l, A.Y / l};
}

TPlanarPoint PlanarPerpendicular(const TPlanarPoint& A) { return {-A.Y, A.X}; }

TPlanarPoint PlanarRotate(const TPlanarPoint& A, double Angle) {
    const double c = std::cos(Angle), s = std::sin(Angle);
    return {c * A.X - s * A.Y, s * A.X + c * A.Y};
}

TPlanarPoint PlanarTurnBy(const TPlanarPoint& A, const TPlanarPoint& B) {
    return {A.X * B.X - A.Y * B.Y, A.X * B.Y + A.Y * B.X};
}

double PlanarDot(const TPlanarPoint& A, const TPlanarPoint& B) { return A.X * B.X + A.Y * B.Y; }

double PlanarAngle(const TPlanarPoint& A, const TPlanarPoint& B) {
    const double l = PlanarLength(A) * PlanarLength(B);
    if (l < GeometryEpsilon) return 0;
    // Rounding can carry the cosine of (anti)parallel vectors just past +-1.
    return std::acos(std::clamp(PlanarDot(A, B) / l, -1.0, 1.0));
}

bool PlanarIsPerpendicular(const TPlanarPoint& A, const TPlanarPoint& B) {
    return std::fabs(PlanarDot(A, B)) < GeometryEpsilon;
}

// Tests the cross product without dividing by the lengths, so a zero vector is parallel to
// everything, and by the dot product above also perpendicular to everything.
bool PlanarIsParallel(const TPlanarPoint& A, const TPlanarPoint& B) {
    return std::fabs(A.X * B.Y - B.X * A.Y) < GeometryEpsilon;
}

double PlanarDistance(const TPlanarPoint& P, const TPlanarPoint& Q) { return PlanarLength(PlanarSub(P, Q)); }

// Averages the larger axis difference with the sum of both, avoiding the square root: differences
// of 3 and 4 give (4 + 7) / 2 = 5.5 against a true 5.
double PlanarQuickDistance(const TPlanarPoint& P, const TPlanarPoint& Q) {
    const double a = std::fabs(P.X - Q.X), b = std::fabs(P.Y - Q.Y);
    return (std::max(a, b) + a + b) / 2;
}

TPlanarPoint PlanarInterpolate(const TPlanarPoint& P, const TPlanarPoint& Q, double T) {
    return {P.X + (Q.X - P.X) * T, P.Y + (Q.Y - P.Y) * T};
}

bool PlanarAxisCrossing(const TPlanarPoint& P, const TPlanarPoint& Q, TPlanarPoint& X) {
    if (std::fabs(P.Y - Q.Y) < GeometryEpsilon) return false;
    // Walks from Q back along the slope until y is 0: P = (0, -1), Q = (2, 1) gives 2 - 1 * 2 / 2
    // = 1.
    X = {Q.X - Q.Y * (Q.X - P.X) / (Q.Y - P.Y), 0};
    return true;
}

bool PlanarLineIntersection(const TPlanarPoint& P1, const TPlanarPoint& P2, const TPlanarPoint& Q1,
                            const TPlanarPoint& Q2, TPlanarPoint& X) {
    double sq = 0, sp = 0;
    return PlanarLinesMeet(P1, P2, Q1, Q2, sq, sp, X);
}

bool PlanarLinesMeet(const TPlanarPoint& P1, const TPlanarPoint& P2, const TPlanarPoint& Q1, const TPlanarPoint& Q2,
                     double& SQ, double& SP, TPlanarPoint& X) {
    // The cross product of the two directions, up to sign. It grows with both lengths, so the
    // tolerance bounds an area, not an angle.
    const double det = (P2.Y - P1.Y) * (Q2.X - Q1.X) - (Q2.Y - Q1.Y) * (P2.X - P1.X);
    if (std::fabs(det) < GeometryEpsilon) return false;
    // For P1P2 = (0, 0)-(2, 2) and Q1Q2 = (0, 2)-(2, 0), det is 8 and both parameters are 4 / 8 =
    // 0.5, so X is (1, 1).
    SQ = ((P2.Y - P1.Y) * (P1.X - Q1.X) - (P2.X - P1.X) * (P1.Y - Q1.Y)) / det;
    SP = ((Q2.Y - Q1.Y) * (P1.X - Q1.X) - (Q2.X - Q1.X) * (P1.Y - Q1.Y)) / det;
    X = PlanarInterpolate(Q1, Q2, SQ);
    return true;
}

bool PlanarFoot(const TPlanarPoint& A, const TPlanarPoint& B, const TPlanarPoint& P, TPlanarPoint& X) {
    const TPlanarPoint n = PlanarPerpendicular(PlanarSub(B, A));
    return PlanarLineIntersection(A, B, PlanarAdd(P, n), P, X);
}

double PlanarLineDistance(const TPlanarPoint& A, const TPlanarPoint& B, const TPlanarPoint& P) {
    const TPlanarPoint n{B.Y - A.Y, A.X - B.X};
    // The difference of the dot products is the distance times the length of n, which the division
    // removes.
    return std::fabs(PlanarDot(n, P) - PlanarDot(n, A)) / std::sqrt(n.X * n.X + n.Y * n.Y + 1e-8);
}

double PlanarSegmentDistance(const TPlanarPoint& A, const TPlanarPoint& B, const TPlanarPoint& P) {
    const TPlanarPoint n = PlanarPerpendicular(PlanarSub(B, A));
    double sq = 0, sp = 0;
    TPlanarPoint x;
    // A segment of (nearly) one point has no direction to project on: the distance is to A.
    if (!PlanarLinesMeet(A, B, PlanarAdd(P, n), P, sq, sp, x)) return PlanarDistance(P, A);
    // sp is the foot's position along AB, 0 at A and 1 at B. For A = (1, 1), B = (3, 3), P = (1,
    // 0) it is -0.25: the foot lies before A, so the distance is to A, 1.
    if (sp < 0) return PlanarDistance(P, A);
    if (sp > 1) return PlanarDistance(P, B);
    return PlanarLineDistance(A, B, P);
}

int PlanarTurn(const TPlanarPoint& A, const TPlanarPoint& B, const TPlanarPoint& C) {
    return static_cast<int>(
        platform::delphiRound(BasicSign((B.X - A.X) * (C.Y - B.Y) - (C.X - B.X) * (B.Y - A.Y))));
}

// Sums signed trapezoids between each edge and the x axis, which gives twice the area; fabs makes
// the direction of the vertices irrelevant. (3, 5), (5, 3), (5, 1), (3, 1) gives 16 + 0 - 4 + 0 =
// 12, so 6.
double PolygonArea(const TPlanarPolygon& Poly) {
    const int high = static_cast<int>(Poly.size()) - 1;
    if (high < 2) return 0;
    double sum = 0;
    for (int i = 0; i < high; ++i) sum += (Poly[i + 1].X - Poly[i].X) * (Poly[i + 1].Y + Poly[i].Y);
    sum += (Poly[0].X - Poly[high].X) * (Poly[high].Y + Poly[0].Y);
    return std::fabs(sum) / 2;
}

// Moves P to the origin so that the ray is the positive x axis. A crossing exactly at P counts, so
// for an upright square a point on the right side is inside and one on the left side is outside.
bool PolygonContains(const TPlanarPolygon& Poly, const TPlanarPoint& P) {
    const int high = static_cast<int>(Poly.size()) - 1;
    if (high <= 1) return false;
    int count = 0;
    for (int i = 0; i <= high; ++i) {
        const int prev = i == 0 ? high : i - 1;
        const TPlanarPoint a = PlanarSub(Poly[i], P);
        const TPlanarPoint b = PlanarSub(Poly[prev], P);
        TPlanarPoint x;
        // Half-open in y: a vertex on the rightward ray belongs to the edge above it only, so
        // an edge passing through it is counted once and a peak or valley twice or not at all.
        if ((a.Y > 0) != (b.Y > 0) && PlanarAxisCrossing(a, b, x) && x.X >= 0) ++count;
    }
    return count % 2 == 1;
}

bool PolygonIsConvex(const TPlanarPolygon& Poly) {
    const int high = static_cast<int>(Poly.size()) - 1;
    if (high < 2) return false;
    // s holds the first non-zero turn, starting at vertex 0; the loop covers the vertices between
    // and c the last one. Only 1 against -1 differs by 2, so straight corners (0) agree with
    // either direction.
    int s = PlanarTurn(Poly[high], Poly[0], Poly[1]);
    for (int i = 0; i <= high - 2; ++i) {
        const int d = PlanarTurn(Poly[i], Poly[i + 1], Poly[i + 2]);
        if (s == 0) s = d;
        if (std::abs(d - s) > 1) return false;
    }
    const int c = PlanarTurn(Poly[high - 1], Poly[high], Poly[0]);
    return std::abs(s - c) < 2;
}

TPlanarPolygon PolygonCrossings(const TPlanarPolygon& PolyA, const TPlanarPolygon& PolyB) {
    TPlanarPolygon out;
    const size_t n = PolyA.size(), m = PolyB.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < m; ++j) {
            double sq = 0, sp = 0;
            TPlanarPoint x;
            // sp runs along the edge of PolyA and sq along that of PolyB. Both ends are included,
            // so a crossing at a vertex can be added once for each edge that meets there; parallel
            // edges add nothing, even when they overlap.
            if (PlanarLinesMeet(PolyA[i], PolyA[(i + 1) % n], PolyB[j], PolyB[(j + 1) % m], sq, sp, x) && sq >= 0 &&
                sq <= 1 && sp >= 0 && sp <= 1)
                out.push_back(x);
        }
    }
    return out;
}

}  // namespace varkon::view
