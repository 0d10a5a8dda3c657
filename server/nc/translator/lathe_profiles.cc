#include "nc/translator/lathe_profiles.h"

#include <vector>

namespace zimo::nc {

LatheProfile& LatheProfileStore::StoreProfile(uint32_t programId, uint32_t p, uint32_t q,
                                              const std::vector<LatheCyclePoint>& points,
                                              uint32_t lastIndex) {
  if (LatheProfile* found = FindProfile(programId, p, q)) {
    // The same program may capture these P and Q again, along other blocks:
    // the entry then follows the latest contour whole, never a mix of both.
    found->count = lastIndex + 1;
    found->points = points;
    if (found->points.size() < lastIndex + 2u) found->points.resize(lastIndex + 2u);
    return *found;
  }
  LatheProfile entry;
  entry.p = p;
  entry.q = q;
  entry.programId = programId;
  entry.count = lastIndex + 1;
  entry.points = points;
  // Room for the return point after the contour.
  if (entry.points.size() < lastIndex + 2u) entry.points.resize(lastIndex + 2u);
  entries_.push_back(std::move(entry));
  return entries_.back();
}

LatheProfile* LatheProfileStore::FindProfile(uint32_t programId, uint32_t p, uint32_t q) {
  for (LatheProfile& e : entries_) {
    if (e.programId == programId && e.p == p && e.q == q) return &e;
  }
  return nullptr;
}

void LatheProfileStore::EraseProfile(uint32_t programId, std::optional<uint32_t> p,
                                     uint32_t q) {
  std::erase_if(entries_, [&](const LatheProfile& e) {
    return e.programId == programId && (!p.has_value() || e.p == *p) && e.q == q;
  });
}

const LatheProfile* LatheProfileStore::FindProfile(uint32_t programId, uint32_t p,
                                                   uint32_t q) const {
  return const_cast<LatheProfileStore*>(this)->FindProfile(programId, p, q);
}

}  // namespace zimo::nc
