// The pattern repeating cycle G73 ("g73out.nc"): the contour repeated m
// times, each pass shifted by a relief that shrinks from the whole relief to
// none, then the return to the start point.
#include "nc/translator/control_tables.h"
#include "nc/language/group_table.h"
#include "nc/translator/lathe_cycle_text.h"
#include "nc/translator/lathe_cycles.h"

namespace zimo::nc {

void WritePatternCycle(NcLatheCycleContext& c, NcLatheCapture& cap) {
  const std::string file_name = LatheCycleFileName(c, 3);
  const char* name = file_name.c_str();
  std::FILE* file = OpenLatheCycleFile(c, name);
  if (file == nullptr) return;
  const std::vector<LatheCyclePoint>& p = cap.points;
  const uint32_t n = cap.index;
  const int64_t m = c.sets.divisions;
  const double ui = c.sets.reliefX, wi = c.sets.reliefZ;

  LatheCycleText text(c);
  text.Put("BSTARTG18");
  text.End();
  LatheProfile& kept = c.profiles.StoreProfile(c.programId, static_cast<uint32_t>(cap.p),
                                               static_cast<uint32_t>(cap.q), p, n);
  if (kept.points.size() < n + 2u) kept.points.resize(n + 2u);
  for (int64_t k = 1; k <= m; ++k) {
    double dx = 0.0, dz = 0.0;
    if (m != 1) {
      const double step = static_cast<double>(k - 1) / static_cast<double>(m - 1);
      dx = ui - step * ui;
      dz = wi - step * wi;
    }
    // The points carry the finishing allowance already: a pass adds its
    // relief alone, so the last one leaves the allowance once (it used to
    // be added again: twice the allowance left for the finish). The start
    // point carries none, and gets it with the relief.
    const double sx = cap.u + dx, sz = cap.w + dz;
    text.Code(text.positioning());
    text.X(cap.startX + sx);
    text.Z(cap.startZ + sz);
    text.End();
    for (uint32_t i = 0; i <= n; ++i) {
      const LatheCyclePoint& pt = p[i];
      text.Marker(pt.sequence);
      text.Code(pt.motionCode);
      text.X(pt.x + dx);
      text.Z(pt.z + dz);
      if (IsLatheArc(c, pt.motionCode)) {
        if (pt.byRadius != 0) {
          text.WordOfX('R', pt.radius);
        } else {
          text.WordOfX('I', pt.i);
          text.WordOfZ('K', pt.k);
        }
      }
      text.End();
    }
    text.Marker(cap.sequence);
    text.Code(text.positioning());
    text.X(cap.startX + sx);
    text.Z(cap.startZ + sz);
    text.Put("DWELL0BSTOP");
    text.End();
    text.Put("BSTART");
  }
  text.Code(text.positioning());
  text.X(cap.startX);
  text.Z(cap.startZ);
  text.End();
  for (uint32_t i = 0; i <= n; ++i) {
    const LatheCyclePoint& pt = p[i];
    LatheCyclePoint& k = kept.points[i];
    k.motionCode = pt.motionCode;
    k.x = pt.x - cap.u;
    k.z = pt.z - cap.w;
    k.centreX = pt.centreX;
    k.centreZ = pt.centreZ;
    k.i = pt.i;
    k.k = pt.k;
    k.byRadius = pt.byRadius;
    k.radius = pt.radius;
  }
  EndLatheCycle(c, cap, kept.points[n + 1], text, file, name);
}

}  // namespace zimo::nc
