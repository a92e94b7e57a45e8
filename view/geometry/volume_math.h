#pragma once
// 3D points, vectors, lines, planes, a 4x4 matrix (row vectors) and a 3x4 affine transform
// (column vectors), in Double. Angles are radians. Routines that can fail return false (or an
// empty optional) and leave their out-parameters untouched.
#include <array>
#include <optional>

#include "view/geometry/planar_math.h"

namespace varkon::view {

// A 3D point or vector.
struct TVolumeVector {
    double X = 0;
    double Y = 0;
    double Z = 0;
};

// The point at parameter T is Origin + Direction * T; Direction need not be a unit vector.
struct TVolumeLine {
    TVolumeVector Origin;
    TVolumeVector Direction;
};

// U and V span the plane; Normal = U x V (not normalised), D = -(Origin . Normal). A point P lies
// on the plane when Normal . P + D = 0. Plane coordinates (S, T): Origin + U * S + V * T.
struct TVolumePlane {
    TVolumeVector Origin;
    TVolumeVector U;
    TVolumeVector V;
    TVolumeVector Normal;
    double D = 0;
};

// m0..m15 in row order. A point maps as the first three components of (x, y, z, 1) * M; the
// translation lies in m12..m14.
struct TVolumeMatrix {
    std::array<double, 16> m{};
};

// t0..t11 in row order, three rows of four. x' = t0 x + t1 y + t2 z + t3 and so on; the
// translation column is t3, t7, t11.
struct TVolumeAffine {
    std::array<double, 12> t{};
};

TVolumeVector VolumeVector(double X, double Y, double Z);
TVolumeVector VolumeSet(TVolumeVector& V, double X, double Y, double Z);
TVolumeVector VolumeMove(const TVolumeVector& P, const TVolumeVector& V);
TVolumeVector VolumeSub(const TVolumeVector& A, const TVolumeVector& B);
TVolumeVector VolumeNeg(const TVolumeVector& A);
TVolumeVector VolumeScale(const TVolumeVector& A, double K);
double VolumeDot(const TVolumeVector& A, const TVolumeVector& B);
TVolumeVector VolumeCross(const TVolumeVector& A, const TVolumeVector& B);
double VolumeLength(const TVolumeVector& A);
double VolumeLengthSqr(const TVolumeVector& A);
// A / Length(A); A unchanged when its length is at most the tolerance.
TVolumeVector VolumeNormalize(const TVolumeVector& A);
double VolumeDistance(const TVolumeVector& P, const TVolumeVector& Q);
TVolumeVector VolumeInterpolate(const TVolumeVector& P, const TVolumeVector& Q, double T);
// P mirrored through C.
TVolumeVector VolumeMirror(const TVolumeVector& P, const TVolumeVector& C);
// (A x B) . C
double VolumeTriple(const TVolumeVector& A, const TVolumeVector& B, const TVolumeVector& C);
// The angle between A and B in 0..pi; pi/2 when either is (nearly) zero.
double VolumeAngle(const TVolumeVector& A, const TVolumeVector& B);
// A reflected off a plane with normal N.
TVolumeVector VolumeReflect(const TVolumeVector& A, const TVolumeVector& N);

TVolumeLine LineFromPoints(const TVolumeVector& P, const TVolumeVector& Q);
TVolumeLine LineFromDirection(const TVolumeVector& P, const TVolumeVector& D);
TVolumeVector LinePoint(const TVolumeLine& L, double T);
// The point nearest to both lines (for skew lines the midpoint of their common perpendicular);
// false when the lines are parallel or their projections on the XY plane are.
bool LinesNearestPoint(const TVolumeLine& L1, const TVolumeLine& L2, TVolumeVector& X);

TVolumePlane PlaneFromPoints(const TVolumeVector& P0, const TVolumeVector& P1, const TVolumeVector& P2);
TVolumePlane PlaneFromVectors(const TVolumeVector& P0, const TVolumeVector& U, const TVolumeVector& V);
// Normal := U x V, D := -(Origin . Normal); returns the normal.
TVolumeVector PlaneUpdate(TVolumePlane& Plane);
TVolumeVector PlanePoint(const TVolumePlane& Plane, double S, double T);
// Signed distance of P from the plane, positive on the side the normal points to. Empty when the
// plane is degenerate (its spanning vectors are parallel or zero, so it has no normal).
std::optional<double> PlaneDistance(const TVolumeVector& P, const TVolumePlane& Plane);
// Where the line meets the plane; false when the line is parallel to it or lies in it.
bool PlaneIntersect(const TVolumeLine& L, const TVolumePlane& Plane, TVolumeVector& X);
// As PlaneIntersect, giving the line parameter T and the plane coordinates S (along U) and R
// (along V) of the intersection.
bool PlaneIntersectAt(const TVolumeLine& L, const TVolumePlane& Plane, double& T, double& S, double& R);

void MatrixIdentity(TVolumeMatrix& M);
// The product B * A: in row-vector use B is applied first, then A.
TVolumeMatrix MatrixMultiply(const TVolumeMatrix& A, const TVolumeMatrix& B);
void MatrixRotateY(TVolumeMatrix& M, double Angle);
void MatrixRotateZ(TVolumeMatrix& M, double Angle);
void MatrixAddTranslation(TVolumeMatrix& M, double X, double Y, double Z);
// The translation takes effect before the old transform.
void MatrixTranslate(TVolumeMatrix& M, double X, double Y, double Z);
TVolumeVector MatrixTransform(const TVolumeVector& P, const TVolumeMatrix& M);

void AffineIdentity(TVolumeAffine& A);
void AffineAddTranslation(TVolumeAffine& A, const TVolumeVector& V);
void AffineRotateX(TVolumeAffine& A, double Angle);
void AffineRotateY(TVolumeAffine& A, double Angle);
void AffineRotateZ(TVolumeAffine& A, double Angle);
// All twelve entries times K, the translation included.
void AffineScale(TVolumeAffine& A, double K);
// The transform that applies B, then A.
TVolumeAffine AffineCompose(const TVolumeAffine& A, const TVolumeAffine& B);
TVolumeVector AffinePoint(const TVolumeAffine& A, const TVolumeVector& P);
// The inverse; the identity when the linear part is (nearly) singular.
TVolumeAffine AffineInverse(const TVolumeAffine& A);
void AffineOrthonormalize(TVolumeAffine& A);

}  // namespace varkon::view
