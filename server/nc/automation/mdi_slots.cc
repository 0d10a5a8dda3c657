/*
 * Keeps one process-wide text table keyed by (window, control), with each call holding the same
 * mutex.
 */
#include "nc/automation/mdi_slots.h"

namespace zimo::server {

MdiTextSlots& MdiTextSlots::Get() {
  static MdiTextSlots slots;
  return slots;
}

void MdiTextSlots::Put(int32_t window, int32_t control, std::string text) {
  std::lock_guard hold(mu_);
  slots_[{window, control}] = std::move(text);
}

// Returns a copy and leaves the slot filled, so repeated reads see the same text.
std::optional<std::string> MdiTextSlots::Take(int32_t window, int32_t control) const {
  std::lock_guard hold(mu_);
  auto it = slots_.find({window, control});
  if (it == slots_.end()) return std::nullopt;
  return it->second;
}

void MdiTextSlots::Clear() {
  std::lock_guard hold(mu_);
  slots_.clear();
}

}  // namespace zimo::server
