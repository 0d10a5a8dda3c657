// The small vector geometry of the lathe's repetitive cycles: points of the
// ZX plane are three-component vectors with X first, 0 in the middle and Z
// last, and an arc's centre is found from its end points and radius.
#pragma once

namespace zimo::nc {

struct Vec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

Vec3 SubtractVectors(const Vec3& a, const Vec3& b);
Vec3 AddVectors(const Vec3& a, const Vec3& b);
Vec3 ScaleVector(double s, const Vec3& a);
double VectorLength(const Vec3& a);
// a divided by its length; a zero vector stays zero.
Vec3 NormaliseVector(const Vec3& a);
Vec3 CrossProduct(const Vec3& a, const Vec3& b);
double PointDistance(const Vec3& a, const Vec3& b);

// The centre of the arc of radius r from s to e turning about normal n, on
// the clockwise or counter-clockwise side of the chord. False when the
// radius is short of half the chord (by more than 1e-6 in r² − h²) or when
// start and end coincide (no side to put the centre on).
bool CircleCentreFromRadius(const Vec3& s, const Vec3& e, double r, const Vec3& n, bool clockwise,
                            Vec3* centre);

// True when centre lies at one distance from s and from e (within 1e-6):
// the centre of an arc given by I and K really describes an arc to e.
bool ArcCentreFits(const Vec3& s, const Vec3& e, const Vec3& centre);

}  // namespace zimo::nc
