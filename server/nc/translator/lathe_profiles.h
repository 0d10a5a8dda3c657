// The contour points of the lathe's repetitive cycles and the store of
// finished contours a finishing cycle takes its path from.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zimo::nc {

// One contour point: the block that ends there.
struct LatheCyclePoint {
  int32_t motionCode = 0;
  int32_t byRadius = 0;  // arcs: 1 given by R, 0 by I and K
  uint32_t sequence = 0;
  int32_t hasT = 0, hasS = 0, hasH = 0, hasF = 0;
  int32_t toolNumber = 0, spindleSpeed = 0, offsetNumber = 0;
  double x = 0.0, z = 0.0;  // end point (with the finishing allowance while captured)
  double radius = 0.0;
  double feed = 0.0;
  double centreX = 0.0, centreZ = 0.0;
  double i = 0.0, k = 0.0;  // centre relative to the point before
};

struct LatheProfile {
  uint32_t p = 0, q = 0;
  uint32_t count = 0;  // the contour's points and the return point
  uint32_t programId = 0;
  std::vector<LatheCyclePoint> points;
};

// The finished contours of one controller, found by program, P and Q; one
// entry per (program, P, Q), holding the contour captured last.
class LatheProfileStore {
 public:
  // Adds (programId, p, q) with points[0..lastIndex + 1], or refreshes the
  // entry that is there with them; returns the entry.
  LatheProfile& StoreProfile(uint32_t programId, uint32_t p, uint32_t q,
                             const std::vector<LatheCyclePoint>& points, uint32_t lastIndex);
  const LatheProfile* FindProfile(uint32_t programId, uint32_t p, uint32_t q) const;
  LatheProfile* FindProfile(uint32_t programId, uint32_t p, uint32_t q);
  // Forgets the contour of P-Q (a cycle that did not run leaves none), or
  // with no P known every contour of the program ending at Q.
  void EraseProfile(uint32_t programId, std::optional<uint32_t> p, uint32_t q);
  void ClearProfileStore() { entries_.clear(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<LatheProfile> entries_;
};

}  // namespace zimo::nc
