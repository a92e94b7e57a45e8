#pragma once
// 2D points, vectors, lines, segments and polygons in Double. Angles are radians. One tolerance,
// GeometryEpsilon, serves every guard. Routines that can fail return false and leave their
// out-parameters untouched.
#include <vector>

namespace varkon::view {

inline constexpr double GeometryEpsilon = 1e-8;

// A 2D point or vector.
struct TPlanarPoint {
    double X = 0;
    double Y = 0;
};

// Vertices in order; the edge from the last vertex back to the first closes the polygon.
using TPlanarPolygon = std::vector<TPlanarPoint>;

TPlanarPoint PlanarPoint(double X, double Y);
TPlanarPoint PlanarSet(TPlanarPoint& P, double X, double Y);
TPlanarPoint PlanarMove(const TPlanarPoint& P, const TPlanarPoint& V);
TPlanarPoint PlanarAdd(const TPlanarPoint& A, const TPlanarPoint& B);
TPlanarPoint PlanarSub(const TPlanarPoint& A, const TPlanarPoint& B);
TPlanarPoint PlanarNeg(const TPlanarPoint& A);
TPlanarPoint PlanarScale(const TPlanarPoint& A, double K);
double PlanarLength(const TPlanarPoint& A);
// A / Length(A); A unchanged when its length is below the tolerance.
TPlanarPoint PlanarNormalize(const TPlanarPoint& A);
// A turned a quarter turn counter-clockwise: (-Y, X).
TPlanarPoint PlanarPerpendicular(const TPlanarPoint& A);
TPlanarPoint PlanarRotate(const TPlanarPoint& A, double Angle);
// The complex product: A turned by B's direction and scaled by B's length.
TPlanarPoint PlanarTurnBy(const TPlanarPoint& A, const TPlanarPoint& B);
double PlanarDot(const TPlanarPoint& A, const TPlanarPoint& B);
// The angle between A and B in 0..pi; 0 when either is (nearly) zero.
double PlanarAngle(const TPlanarPoint& A, const TPlanarPoint& B);
bool PlanarIsPerpendicular(const TPlanarPoint& A, const TPlanarPoint& B);
bool PlanarIsParallel(const TPlanarPoint& A, const TPlanarPoint& B);
double PlanarDistance(const TPlanarPoint& P, const TPlanarPoint& Q);
// A cheap estimate, exact on the axes and diagonals and never below the true distance.
double PlanarQuickDistance(const TPlanarPoint& P, const TPlanarPoint& Q);
TPlanarPoint PlanarInterpolate(const TPlanarPoint& P, const TPlanarPoint& Q, double T);
// Where the line PQ crosses y = 0; false when PQ is (nearly) horizontal.
bool PlanarAxisCrossing(const TPlanarPoint& P, const TPlanarPoint& Q, TPlanarPoint& X);
// Intersection of the unbounded lines P1P2 and Q1Q2; false when they are parallel.
bool PlanarLineIntersection(const TPlanarPoint& P1, const TPlanarPoint& P2, const TPlanarPoint& Q1,
                            const TPlanarPoint& Q2, TPlanarPoint& X);
// As PlanarLineIntersection, also giving the parameters along Q1Q2 (SQ) and along P1P2 (SP).
bool PlanarLinesMeet(const TPlanarPoint& P1, const TPlanarPoint& P2, const TPlanarPoint& Q1, const TPlanarPoint& Q2,
                     double& SQ, double& SP, TPlanarPoint& X);
// Foot of the perpendicular from P onto the line AB; false when A = B.
bool PlanarFoot(const TPlanarPoint& A, const TPlanarPoint& B, const TPlanarPoint& P, TPlanarPoint& X);
// Distance of P from the line AB; a zero-length line divides by sqrt(1e-8), not by zero.
double PlanarLineDistance(const TPlanarPoint& A, const TPlanarPoint& B, const TPlanarPoint& P);
// Distance of P from the segment AB; a segment of one point gives the distance to that point.
double PlanarSegmentDistance(const TPlanarPoint& A, const TPlanarPoint& B, const TPlanarPoint& P);
// 1 for a counter-clockwise turn at B (y up), -1 clockwise, 0 collinear.
int PlanarTurn(const TPlanarPoint& A, const TPlanarPoint& B, const TPlanarPoint& C);

double PolygonArea(const TPlanarPolygon& Poly);
// Even-odd test along the rightward ray from P; false for fewer than three vertices.
bool PolygonContains(const TPlanarPolygon& Poly, const TPlanarPoint& P);
bool PolygonIsConvex(const TPlanarPolygon& Poly);
// Every point where an edge of A meets an edge of B (both parameters within 0..1), edges of A
// in the outer loop.
TPlanarPolygon PolygonCrossings(const TPlanarPolygon& PolyA, const TPlanarPolygon& PolyB);

}  // namespace varkon::view
