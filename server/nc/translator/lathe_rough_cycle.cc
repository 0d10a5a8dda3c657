// The roughing cycles: G71 cuts levels stepping in X ("g71out.nc"), G72 the
// same with the roles of X and Z exchanged ("g72out.nc"); then the contour
// pass, the return to the start point, and the contour kept for G70.
#include <cmath>

#include "nc/language/error_ids.h"
#include "nc/translator/control_tables.h"
#include "nc/language/group_table.h"
#include "nc/translator/lathe_cycle_text.h"
#include "nc/translator/lathe_cycles.h"

namespace zimo::nc {

namespace {

// The cycle seen along its depth axis (X for G71, Z for G72) and the other.
struct Roles {
  bool turn;
  double Depth(const LatheCyclePoint& p) const { return turn ? p.x : p.z; }
  double Other(const LatheCyclePoint& p) const { return turn ? p.z : p.x; }
  double DepthCentre(const LatheCyclePoint& p) const { return turn ? p.centreX : p.centreZ; }
  double OtherCentre(const LatheCyclePoint& p) const { return turn ? p.centreZ : p.centreX; }
};

// Where the level `level` of the depth axis meets segment i (from point
// i − 1 to point i) along the other axis.
double Meet(const NcLatheCycleContext& c, const Roles& r, const LatheCyclePoint& a,
            const LatheCyclePoint& b, double level, double allowance, double t) {
  if (!IsLatheArc(c, b.motionCode)) {
    const double run = r.Depth(b) - r.Depth(a);
    if (std::fabs(run) <= t) return r.Other(b);
    return r.Other(a) + (level - r.Depth(a)) * (r.Other(b) - r.Other(a)) / run;
  }
  const double off = level - r.DepthCentre(b);
  const double h = std::sqrt(std::fmax(0.0, b.radius * b.radius - off * off));
  // The side of the centre the cut meets: for G71 with a positive
  // allowance a clockwise arc lies below the centre in Z, for G72 above it
  // in X; a negative allowance takes the other side.
  double side = IsClockwise(c, b.motionCode) ? (r.turn ? -1.0 : 1.0) : (r.turn ? 1.0 : -1.0);
  if (!(allowance > t)) side = -side;
  return r.OtherCentre(b) + side * h;
}

void Point(LatheCycleText& text, const Roles& r, double depth, double other) {
  if (r.turn) {
    text.X(depth);
    text.Z(other);
  } else {
    text.X(other);
    text.Z(depth);
  }
}

void DepthWord(LatheCycleText& text, const Roles& r, double v) {
  if (r.turn) {
    text.X(v);
  } else {
    text.Z(v);
  }
}

void OtherWord(LatheCycleText& text, const Roles& r, double v) {
  if (r.turn) {
    text.Z(v);
  } else {
    text.X(v);
  }
}

}  // namespace

void WriteRoughingCycle(NcLatheCycleContext& c, NcLatheCycleKind kind, NcLatheCapture& cap) {
  const Roles r{kind == NcLatheCycleKind::kTurn};
  const std::string file_name = LatheCycleFileName(c, r.turn ? 1 : 2);
  const char* name = file_name.c_str();
  std::FILE* file = OpenLatheCycleFile(c, name);
  if (file == nullptr) return;
  const std::vector<LatheCyclePoint>& p = cap.points;
  const uint32_t n = cap.index;
  const double depthAllowance = r.turn ? cap.u : cap.w;
  const double otherAllowance = r.turn ? cap.w : cap.u;
  const double d = r.turn ? c.sets.turnDepth : c.sets.faceDepth;
  const double retract = r.turn ? c.sets.turnRetract : c.sets.faceRetract;
  const double t = cap.tolerance;
  const double first = r.Depth(p[0]);

  LatheCycleText text(c);
  text.Put("BSTARTG18");
  text.End();
  text.Code(text.positioning());
  Point(text, r, r.Depth(p[n]), r.Other(p[0]));
  text.End();
  if (std::fabs(r.Depth(p[n]) - first) / d > static_cast<double>(kMaxLatheCyclePasses)) {
    WriteLatheCycleFile(c, file, name, text.text());
    FailLatheCycle(c, kErrCycleDepth);
    return;
  }
  double level = depthAllowance >= 0.0 ? r.Depth(p[n]) - d : r.Depth(p[n]) + d;
  auto beyond = [&](double v) {
    return depthAllowance > 0.0 ? v > first + t : depthAllowance < 0.0 && v < first - t;
  };
  while (beyond(level)) {
    text.Code(text.positioning());
    DepthWord(text, r, level);
    text.End();
    uint32_t found = 0;
    for (uint32_t i = 1; i <= n && found == 0; ++i) {
      const double a = r.Depth(p[i - 1]), b = r.Depth(p[i]);
      if ((depthAllowance > t && a <= level && level <= b) ||
          (depthAllowance < -t && b <= level && level <= a)) {
        found = i;
      }
    }
    if (found == 0) {
      // The passes so far stay in the file; nothing streams it.
      WriteLatheCycleFile(c, file, name, text.text());
      FailLatheCycle(c, kErrCycleNoIntersection);
      return;
    }
    const double meet = Meet(c, r, p[found - 1], p[found], level, depthAllowance, t);
    text.Marker(p[found].sequence);
    text.Code(text.linear());
    OtherWord(text, r, meet);
    text.End();
    text.Code(text.linear());
    Point(text, r, depthAllowance > 0.0 ? level + retract : level - retract,
          otherAllowance > 0.0 ? meet + retract : meet - retract);
    text.End();
    text.Code(text.positioning());
    OtherWord(text, r, r.Other(p[0]));
    text.Put("BSTOP");
    text.End();
    text.Put("BSTART");
    const double next = depthAllowance > 0.0 ? level - d : level + d;
    if (next == level) {
      // A depth below the resolution of the coordinates would cut the same
      // level for ever: refuse it, keeping what was written.
      WriteLatheCycleFile(c, file, name, text.text());
      FailLatheCycle(c, kErrCycleDepth);
      return;
    }
    level = next;
    if ((depthAllowance > 0.0 && level < first) || (depthAllowance < 0.0 && level > first)) {
      level = first;
    }
  }

  LatheProfile& kept = c.profiles.StoreProfile(c.programId, static_cast<uint32_t>(cap.p),
                                               static_cast<uint32_t>(cap.q), p, n);
  if (kept.points.size() < n + 2u) kept.points.resize(n + 2u);
  for (uint32_t i = 0; i <= n; ++i) {
    const LatheCyclePoint& pt = p[i];
    const bool arc = IsLatheArc(c, pt.motionCode);
    text.Marker(pt.sequence);
    text.Code(pt.motionCode);
    text.X(pt.x);
    text.Z(pt.z);
    if (arc) {
      if (r.turn) {
        text.WordOfZ('R', pt.radius);
      } else {
        text.WordOfX('R', pt.radius);
      }
    }
    text.End();
    LatheCyclePoint& k = kept.points[i];
    k.motionCode = pt.motionCode;
    k.x = pt.x - cap.u;
    k.z = pt.z - cap.w;
    k.centreX = pt.centreX;
    k.centreZ = pt.centreZ;
    k.i = pt.i;
    k.k = pt.k;
    k.radius = pt.radius;
    k.byRadius = arc ? 1 : pt.byRadius;
  }
  text.Code(text.positioning());
  text.X(cap.startX);
  text.Z(cap.startZ);
  text.End();
  EndLatheCycle(c, cap, kept.points[n + 1], text, file, name);
}

}  // namespace zimo::nc
