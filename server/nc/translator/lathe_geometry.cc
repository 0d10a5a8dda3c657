/*
 * Provides small vector operations on three-component points and the arc-centre construction built
 * on them. The centre lies on the chord's perpendicular bisector, at the distance the radius
 * leaves from the midpoint, on the side chosen by the normal and the direction.
 */
#include "nc/translator/lathe_geometry.h"

#include <cmath>

namespace zimo::nc {

namespace {
constexpr double kTolerance = 1e-6;
}

Vec3 SubtractVectors(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 AddVectors(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 ScaleVector(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
double VectorLength(const Vec3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

Vec3 NormaliseVector(const Vec3& a) {
  const double l = VectorLength(a);
  // A zero-length vector is returned unchanged rather than divided by zero.
  if (l == 0.0) return a;
  return {a.x / l, a.y / l, a.z / l};
}

Vec3 CrossProduct(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double PointDistance(const Vec3& a, const Vec3& b) { return VectorLength(SubtractVectors(a, b)); }

bool CircleCentreFromRadius(const Vec3& s, const Vec3& e, double r, const Vec3& n, bool clockwise,
                            Vec3* centre) {
  const Vec3 d = SubtractVectors(e, s);
  const double chord = VectorLength(d);
  // A closed arc has no chord to put the centre beside.
  if (!(chord > 0.0)) return false;
  const double h = chord / 2.0;
  const Vec3 m = AddVectors(s, ScaleVector(0.5, d));
  // q is the squared distance from the chord midpoint to the centre. For example, r = 5 and chord
  // 8 give h = 4, q = 9 and t = 3. A q slightly below zero within tolerance is clamped to 0, which
  // puts the centre at the midpoint.
  const double q = r * r - h * h;
  if (!(q >= -kTolerance)) return false;
  const double t = q > 0.0 ? std::sqrt(q) : 0.0;
  // p is perpendicular to the chord and is flipped for counter-clockwise, so the centre's side
  // also depends on the sign of n.
  Vec3 p = NormaliseVector(CrossProduct(n, d));
  if (!clockwise) p = ScaleVector(-1.0, p);
  *centre = AddVectors(m, ScaleVector(t, p));
  return true;
}

bool ArcCentreFits(const Vec3& s, const Vec3& e, const Vec3& centre) {
  return std::fabs(PointDistance(centre, s) - PointDistance(centre, e)) <= kTolerance;
}

}  // namespace zimo::nc
