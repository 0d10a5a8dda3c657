/*
 * Keeps two process-wide lists of client objects, one per controller, under one mutex; each member
 * picks its list by the control number's low bit, so 3 reaches list 1 and 2 reaches list 0.
 * Snapshot turns the plain pointers into owning ones for callers working outside the lock.
 */
#include "nc/automation/nc_client_lists.h"

#include <algorithm>

#include "nc/automation/zimo_nc_object.h"

namespace zimo::server {

NcClientLists& NcClientLists::Get() {
  static NcClientLists lists;
  return lists;
}

bool NcClientLists::Listed(unsigned control, const ZimoNC* object) const {
  std::lock_guard hold(mu_);
  const std::vector<ZimoNC*>& list = lists_[control & 1u];
  return std::find(list.begin(), list.end(), object) != list.end();
}

void NcClientLists::Add(unsigned control, ZimoNC* object) {
  std::lock_guard hold(mu_);
  std::vector<ZimoNC*>& list = lists_[control & 1u];
  // Newest first: a second Add of the same object changes neither its place nor the count.
  if (std::find(list.begin(), list.end(), object) == list.end()) list.insert(list.begin(), object);
}

bool NcClientLists::Remove(unsigned control, const ZimoNC* object, bool* emptied) {
  std::lock_guard hold(mu_);
  std::vector<ZimoNC*>& list = lists_[control & 1u];
  auto it = std::find(list.begin(), list.end(), object);
  if (it == list.end()) {
    *emptied = false;
    return false;
  }
  list.erase(it);
  *emptied = list.empty();
  return true;
}

std::size_t NcClientLists::Count(unsigned control) const {
  std::lock_guard hold(mu_);
  return lists_[control & 1u].size();
}

std::vector<std::shared_ptr<ZimoNC>> NcClientLists::Snapshot(unsigned control) const {
  std::lock_guard hold(mu_);
  std::vector<std::shared_ptr<ZimoNC>> out;
  for (ZimoNC* object : lists_[control & 1u]) {
    // An object whose last owner is gone yields an empty lock here and is skipped.
    if (std::shared_ptr<ZimoNC> held = object->weak_from_this().lock()) out.push_back(std::move(held));
  }
  return out;
}

}  // namespace zimo::server
