/*
 * Computes with vectors, lines, planes and transforms in space; the small vector helpers at the
 * top carry the line and plane routines. A plane keeps a normal and offset derived from its origin
 * and spanning vectors, and the distance and intersection routines read those stored values
 * instead of the spanning vectors. The 4x4 matrices treat a point as a row, with the translation
 * in elements 12 to 14, while the 3x4 affine transforms treat it as a column, with the translation
 * in elements 3, 7 and 11. Routines that return false do so before touching their output
 * arguments.
 */
#include "view/geometry/volume_math.h"

#include <algorithm>
#include <cmath>

namespace varkon::view {

TVolumeVector VolumeVector(double X, double Y, double Z) { return {X, Y, Z}; }

TVolumeVector VolumeSet(TVolumeVector& V, double X, double Y, double Z) {
    V = {X, Y, Z};
    return V;
}

TVolumeVector VolumeMove(const TVolumeVector& P, const TVolumeVector& V) { return {P.X + V.X, P.Y + V.Y, P.Z + V.Z}; }
TVolumeVector VolumeSub(const TVolumeVector& A, const TVolumeVector& B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }
TVolumeVector VolumeNeg(const TVolumeVector& A) { return {-A.X, -A.Y, -A.Z}; }
TVolumeVector VolumeScale(const TVolumeVector& A, double K) { return {A.X * K, A.Y * K, A.Z * K}; }
double VolumeDot(const TVolumeVector& A, const TVolumeVector& B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }

// Right-handed product: x cross y gives z. Swapping the arguments flips the sign, which also flips
// the side a plane built from them counts as positive.
TVolumeVector VolumeCross(const TVolumeVector& A, const TVolumeVector& B) {
    return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
}

double VolumeLength(const TVolumeVector& A) { return std::sqrt(VolumeDot(A, A)); }
double VolumeLengthSqr(const TVolumeVector& A) { return VolumeDot(A, A); }

TVolumeVector VolumeNormalize(const TVolumeVector& A) {
    const double l = VolumeLength(A);
    // A vector this short comes back unchanged, so callers can't assume the result has length 1.
    if (l <= GeometryEpsilon) return A;
    return VolumeScale(A, 1 / l);
}

double VolumeDistance(const TVolumeVector& P, const TVolumeVector& Q) { return VolumeLength(VolumeSub(P, Q)); }

// T = 0 gives P and T = 1 gives Q; T is not clamped, so other values continue along the same line.
TVolumeVector VolumeInterpolate(const TVolumeVector& P, const TVolumeVector& Q, double T) {
    return VolumeMove(P, VolumeScale(VolumeSub(Q, P), T));
}

// Goes from P through C and as far again, which is 2C - P: (1, 2, 3) mirrored in the origin
// becomes (-1, -2, -3).
TVolumeVector VolumeMirror(const TVolumeVector& P, const TVolumeVector& C) {
    return VolumeMove(P, VolumeScale(VolumeSub(C, P), 2));
}

// Signed volume of the box spanned by the three vectors: zero when they lie in one plane, negative
// when they form a left-handed set.
double VolumeTriple(const TVolumeVector& A, const TVolumeVector& B, const TVolumeVector& C) {
    return VolumeDot(VolumeCross(A, B), C);
}

namespace {
// sqrt(|A|^2 |B|^2), or 1 when that is (nearly) zero so that a zero vector divides by 1.
double lengthProduct(const TVolumeVector& A, const TVolumeVector& B) {
    const double s = std::sqrt(VolumeLengthSqr(A) * VolumeLengthSqr(B));
    return s < GeometryEpsilon ? 1.0 : s;
}
}  // namespace

// The result is in radians from 0 to pi. With a zero vector the dot product is 0 and the divisor
// 1, so the angle comes out as pi / 2.
double VolumeAngle(const TVolumeVector& A, const TVolumeVector& B) {
    // Rounding can carry the cosine of (anti)parallel vectors just past +-1.
    return std::acos(std::clamp(VolumeDot(A, B) / lengthProduct(A, B), -1.0, 1.0));
}

// Treats A as a direction arriving at a surface with normal N, which may have any length. p is the
// projection of -A onto the normal, and 2p + A is the bounced direction. For A = (1, -1, 0) and N
// = (0, 5, 0), p is (0, 1, 0) and the result (1, 1, 0).
TVolumeVector VolumeReflect(const TVolumeVector& A, const TVolumeVector& N) {
    const TVolumeVector minusA = VolumeNeg(A);
    const TVolumeVector n = VolumeNormalize(N);
    const TVolumeVector p = VolumeScale(n, VolumeLength(A) * VolumeDot(minusA, N) / lengthProduct(A, N));
    return VolumeSub(VolumeScale(p, 2), minusA);
}

// The direction is not normalized, so LinePoint gives P at T = 0 and Q at T = 1.
TVolumeLine LineFromPoints(const TVolumeVector& P, const TVolumeVector& Q) { return {P, VolumeSub(Q, P)}; }
TVolumeLine LineFromDirection(const TVolumeVector& P, const TVolumeVector& D) { return {P, D}; }
TVolumeVector LinePoint(const TVolumeLine& L, double T) { return VolumeMove(L.Origin, VolumeScale(L.Direction, T)); }

// Finds the point midway between the lines at their closest approach, which is the meeting point
// if they cross. Both lines are shifted into the plane halfway between them and intersected there
// through flat projections. It also fails when the lines look parallel in the XY projection, even
// if their directions differ in space.
bool LinesNearestPoint(const TVolumeLine& L1, const TVolumeLine& L2, TVolumeVector& X) {
    const TVolumeVector m = VolumeInterpolate(L1.Origin, L2.Origin, 0.5);
    const TVolumePlane plane = PlaneFromVectors(m, L1.Direction, L2.Direction);
    // Parallel directions span no plane: there is no single nearest point.
    const std::optional<double> d = PlaneDistance(L1.Origin, plane);
    if (!d) return false;
    // The plane passes through the midpoint of the two origins, so they lie at equal distances on
    // opposite sides: subtracting n brings the first line into it and adding n the second. For the
    // x axis and a line along y through (0, 0, 4), d is -2 and both shifted origins are (0, 0, 2).
    const TVolumeVector n = VolumeScale(VolumeNormalize(VolumeCross(L1.Direction, L2.Direction)), *d);
    const TVolumeVector o1 = VolumeSub(L1.Origin, n);
    const TVolumeVector o2 = VolumeMove(L2.Origin, n);

    const TPlanarPoint a1{o1.X, o1.Y}, a2{o1.X + L1.Direction.X, o1.Y + L1.Direction.Y};
    const TPlanarPoint b1{o2.X, o2.Y}, b2{o2.X + L2.Direction.X, o2.Y + L2.Direction.Y};
    double sq = 0, sp = 0;
    TPlanarPoint xy;
    if (!PlanarLinesMeet(a1, a2, b1, b2, sq, sp, xy)) return false;

    // Here the planar Y holds the space Z, so the crossing in this projection supplies the missing
    // height.
    const TPlanarPoint c1{o1.X, o1.Z}, c2{o1.X + L1.Direction.X, o1.Z + L1.Direction.Z};
    const TPlanarPoint e1{o2.X, o2.Z}, e2{o2.X + L2.Direction.X, o2.Z + L2.Direction.Z};
    TPlanarPoint xz;
    double z = 0;
    if (PlanarLineIntersection(c1, c2, e1, e2, xz))
        z = xz.Y;
    else
        z = PlanarInterpolate(e1, e2, sq).Y;
    X = {xy.X, xy.Y, z};
    return true;
}

TVolumePlane PlaneFromPoints(const TVolumeVector& P0, const TVolumeVector& P1, const TVolumeVector& P2) {
    return PlaneFromVectors(P0, VolumeSub(P1, P0), VolumeSub(P2, P0));
}

TVolumePlane PlaneFromVectors(const TVolumeVector& P0, const TVolumeVector& U, const TVolumeVector& V) {
    TVolumePlane p;
    p.Origin = P0;
    p.U = U;
    p.V = V;
    PlaneUpdate(p);
    return p;
}

// Must be called again after Origin, U or V changes, because the distance and intersection
// routines trust the stored Normal and D. The normal keeps the length of U cross V and is not a
// unit vector.
TVolumeVector PlaneUpdate(TVolumePlane& Plane) {
    Plane.Normal = VolumeCross(Plane.U, Plane.V);
    Plane.D = -VolumeDot(Plane.Origin, Plane.Normal);
    return Plane.Normal;
}

TVolumeVector PlanePoint(const TVolumePlane& Plane, double S, double T) {
    return VolumeMove(VolumeMove(Plane.Origin, VolumeScale(Plane.U, S)), VolumeScale(Plane.V, T));
}

// Positive on the side the normal points to. Dividing by its length makes the result a true
// distance: with normal (0, 0, 2) and D = -6, a point at z = 5 gives (10 - 6) / 2 = 2.
std::optional<double> PlaneDistance(const TVolumeVector& P, const TVolumePlane& Plane) {
    const double l = VolumeLength(Plane.Normal);
    if (l < GeometryEpsilon) return std::nullopt;
    return (VolumeDot(Plane.Normal, P) + Plane.D) / l;
}

bool PlaneIntersect(const TVolumeLine& L, const TVolumePlane& Plane, TVolumeVector& X) {
    const double den = VolumeDot(Plane.Normal, L.Direction);
    if (std::fabs(den) < GeometryEpsilon) return false;
    // Solves Normal · (Origin + t Direction) + D = 0 for t; t may be negative, since the line
    // extends both ways.
    const double t = -(VolumeDot(Plane.Normal, L.Origin) + Plane.D) / den;
    X = LinePoint(L, t);
    return true;
}

// Returns the hit as T along the line and as S along U and R along V, so that LinePoint and
// PlanePoint lead to the same point.
bool PlaneIntersectAt(const TVolumeLine& L, const TVolumePlane& Plane, double& T, double& S, double& R) {
    const double den = VolumeDot(Plane.Normal, L.Direction);
    if (std::fabs(den) < GeometryEpsilon) return false;
    const double t = -(VolumeDot(Plane.Normal, L.Origin) + Plane.D) / den;
    const TVolumeVector x = LinePoint(L, t);
    const TVolumeVector w = VolumeSub(x, Plane.Origin);
    auto at = [](const TVolumeVector& v, int k) { return k == 0 ? v.X : (k == 1 ? v.Y : v.Z); };
    static constexpr int pairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    int i = 0, j = 0;
    double det = 0;
    // Two coordinates are enough to solve w = s U + r V, provided U and V are not parallel in that
    // pair. With U = (2, 0, 0) and V = (0, 0, 4), the pairs xy and yz give 0 and xz gives 8, so xz
    // is used.
    for (int k = 0; k < 3; ++k) {
        i = pairs[k][0];
        j = pairs[k][1];
        det = at(Plane.U, i) * at(Plane.V, j) - at(Plane.U, j) * at(Plane.V, i);
        if (std::fabs(det) > GeometryEpsilon) break;
    }
    if (std::fabs(det) < GeometryEpsilon) return false;
    const double s = (at(Plane.V, j) * at(w, i) - at(Plane.V, i) * at(w, j)) / det;
    const double vi = at(Plane.V, i), vj = at(Plane.V, j);
    if (std::fabs(vi) + std::fabs(vj) < GeometryEpsilon) return false;
    // Back-substitutes s in the coordinate where V is larger, because the other component of V may
    // be zero.
    const double r = std::fabs(vi) >= std::fabs(vj) ? (at(w, i) - s * at(Plane.U, i)) / vi
                                                    : (at(w, j) - s * at(Plane.U, j)) / vj;
    T = t;
    S = s;
    R = r;
    return true;
}

void MatrixIdentity(TVolumeMatrix& M) {
    M.m.fill(0);
    M.m[0] = M.m[5] = M.m[10] = M.m[15] = 1;
}

// Points are rows, so applying B first means the stored product is B times A. The result is built
// in a separate matrix, so it may be assigned back to either argument.
TVolumeMatrix MatrixMultiply(const TVolumeMatrix& A, const TVolumeMatrix& B) {
    TVolumeMatrix c;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += B.m[i * 4 + k] * A.m[k * 4 + j];
            c.m[i * 4 + j] = s;
        }
    return c;
}

namespace {
// Rows r and q of M := (a r + b q, c r + d q), all four columns.
void mixRows(std::array<double, 16>& m, int r, int q, double a, double b, double c, double d) {
    for (int k = 0; k < 4; ++k) {
        // Both old values are read before either row is written, as each new row needs both.
        const double x = m[r * 4 + k], y = m[q * 4 + k];
        m[r * 4 + k] = a * x + b * y;
        m[q * 4 + k] = c * x + d * y;
    }
}
// The same on the 3x4 affine rows, columns 0..2 only.
void mixAffineRows(std::array<double, 12>& t, int r, int q, double a, double b, double c, double d) {
    for (int k = 0; k < 3; ++k) {
        const double x = t[r * 4 + k], y = t[q * 4 + k];
        t[r * 4 + k] = a * x + b * y;
        t[q * 4 + k] = c * x + d * y;
    }
}
}  // namespace

// Turns the rows of M, so the rotation acts on a point before whatever M already does, and the
// translation row stays as it was.
void MatrixRotateY(TVolumeMatrix& M, double Angle) {
    const double c = std::cos(Angle), s = std::sin(Angle);
    mixRows(M.m, 0, 2, c, -s, s, c);
}

void MatrixRotateZ(TVolumeMatrix& M, double Angle) {
    const double c = std::cos(Angle), s = std::sin(Angle);
    mixRows(M.m, 0, 1, c, s, -s, c);
}

void MatrixAddTranslation(TVolumeMatrix& M, double X, double Y, double Z) {
    M.m[12] += X;
    M.m[13] += Y;
    M.m[14] += Z;
}

// Moves along the axes of M, where MatrixAddTranslation moves along the outer axes. After a
// quarter turn about z, (1, 0, 0) here shifts the result along y, there along x.
void MatrixTranslate(TVolumeMatrix& M, double X, double Y, double Z) {
    for (int k = 0; k < 4; ++k) M.m[12 + k] += X * M.m[k] + Y * M.m[4 + k] + Z * M.m[8 + k];
}

TVolumeVector MatrixTransform(const TVolumeVector& P, const TVolumeMatrix& M) {
    const auto& m = M.m;
    return {m[0] * P.X + m[4] * P.Y + m[8] * P.Z + m[12], m[1] * P.X + m[5] * P.Y + m[9] * P.Z + m[13],
            m[2] * P.X + m[6] * P.Y + m[10] * P.Z + m[14]};
}

void AffineIdentity(TVolumeAffine& A) {
    A.t.fill(0);
    A.t[0] = A.t[5] = A.t[10] = 1;
}

void AffineAddTranslation(TVolumeAffine& A, const TVolumeVector& V) {
    A.t[3] += V.X;
    A.t[7] += V.Y;
    A.t[11] += V.Z;
}

// The rotation follows the existing linear part, but the translation column is left out, so the
// turn is about the point to which the origin is mapped. The signs are the transpose of those in
// the matrix routines because points are columns here.
void AffineRotateX(TVolumeAffine& A, double Angle) {
    const double c = std::cos(Angle), s = std::sin(Angle);
    mixAffineRows(A.t, 1, 2, c, -s, s, c);
}

void AffineRotateY(TVolumeAffine& A, double Angle) {
    const double c = std::cos(Angle), s = std::sin(Angle);
    mixAffineRows(A.t, 0, 2, c, s, -s, c);
}

void AffineRotateZ(TVolumeAffine& A, double Angle) {
    const double c = std::cos(Angle), s = std::sin(Angle);
    mixAffineRows(A.t, 0, 1, c, -s, s, c);
}

// Scales the translation too, so the whole result grows or shrinks about the outer origin.
void AffineScale(TVolumeAffine& A, double K) {
    for (double& v : A.t) v *= K;
}

TVolumeAffine AffineCompose(const TVolumeAffine& A, const TVolumeAffine& B) {
    TVolumeAffine c;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += A.t[i * 4 + k] * B.t[k * 4 + j];
            c.t[i * 4 + j] = s;
        }
        // The omitted fourth row counts as (0, 0, 0, 1), so A's own translation is added to B's
        // translation after A's linear part has turned it.
        double s = A.t[i * 4 + 3];
        for (int k = 0; k < 3; ++k) s += A.t[i * 4 + k] * B.t[k * 4 + 3];
        c.t[i * 4 + 3] = s;
    }
    return c;
}

TVolumeVector AffinePoint(const TVolumeAffine& A, const TVolumeVector& P) {
    const auto& t = A.t;
    return {t[0] * P.X + t[1] * P.Y + t[2] * P.Z + t[3], t[4] * P.X + t[5] * P.Y + t[6] * P.Z + t[7],
            t[8] * P.X + t[9] * P.Y + t[10] * P.Z + t[11]};
}

TVolumeAffine AffineInverse(const TVolumeAffine& A) {
    const auto& t = A.t;
    const double a = t[0], b = t[1], c = t[2], d = t[4], e = t[5], f = t[6], g = t[8], h = t[9], k = t[10];
    const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    TVolumeAffine r;
    // The identity returned here looks like any other result, so a caller who must know about a
    // singular transform has to test for it separately.
    if (std::fabs(det) < GeometryEpsilon) {
        AffineIdentity(r);
        return r;
    }
    auto& u = r.t;
    u[0] = (e * k - f * h) / det;
    u[1] = (c * h - b * k) / det;
    u[2] = (b * f - c * e) / det;
    u[4] = (f * g - d * k) / det;
    u[5] = (a * k - c * g) / det;
    u[6] = (c * d - a * f) / det;
    u[8] = (d * h - e * g) / det;
    u[9] = (b * g - a * h) / det;
    u[10] = (a * e - b * d) / det;
    // The inverse shift is the negated translation passed through the inverted linear part, which
    // must therefore be filled in first. For a scale of 2 with shift 4 along x, it is -(0.5 * 4) =
    // -2.
    for (int i = 0; i < 3; ++i)
        u[i * 4 + 3] = -(u[i * 4] * t[3] + u[i * 4 + 1] * t[7] + u[i * 4 + 2] * t[11]);
    return r;
}

// Column 0 keeps its direction, column 2 is replaced by the cross product of the first two
// whatever it held, and column 1 is then rebuilt perpendicular to both. The translation is
// untouched.
void AffineOrthonormalize(TVolumeAffine& A) {
    auto& t = A.t;
    auto column = [&](int j) { return TVolumeVector{t[j], t[4 + j], t[8 + j]}; };
    auto setColumn = [&](int j, const TVolumeVector& v) {
        t[j] = v.X;
        t[4 + j] = v.Y;
        t[8 + j] = v.Z;
    };
    for (int j = 0; j < 2; ++j) {
        const TVolumeVector v = column(j);
        const double sq = VolumeLengthSqr(v);
        if (sq > GeometryEpsilon) setColumn(j, VolumeScale(v, 1 / std::sqrt(sq)));
    }
    const TVolumeVector c2 = VolumeCross(column(0), column(1));
    setColumn(2, c2);
    setColumn(1, VolumeCross(c2, column(0)));
}

}  // namespace varkon::view
