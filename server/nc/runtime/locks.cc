/*
 * Names and creates a controller's four named mutexes: state, errors and two buffers. Create makes
 * all four before keeping any, so a failure keeps none and leaves exists() false. Close swaps in
 * empty handles.
 */
#include "nc/runtime/locks.h"

namespace zimo::nc {

std::string NcLocks::ControlName(unsigned control) { return "ZimoNC" + std::to_string(control); }
std::string NcLocks::ErrorName(unsigned control) {
  return "ZimoNCError" + std::to_string(control);
}
std::string NcLocks::BufferName(unsigned control, unsigned cs) {
  // Control and system numbers are joined as digits, so BufferName(3, 1) gives "ZimoNCBuffer31".
  return "ZimoNCBuffer" + std::to_string(control) + std::to_string(cs);
}

bool NcLocks::Create(unsigned control) {
  // Once the locks exist, a further Create returns true without making any, even for another
  // control number.
  if (exists_) return true;
  auto c = platform::NamedMutex::Create(ControlName(control));
  auto e = platform::NamedMutex::Create(ErrorName(control));
  auto b0 = platform::NamedMutex::Create(BufferName(control, 0));
  auto b1 = platform::NamedMutex::Create(BufferName(control, 1));
  if (!c.ok() || !e.ok() || !b0.ok() || !b1.ok()) return false;
  control_ = std::move(*c);
  error_ = std::move(*e);
  buffer_[0] = std::move(*b0);
  buffer_[1] = std::move(*b1);
  exists_ = true;
  return true;
}

void NcLocks::Close() {
  control_ = platform::NamedMutex();
  error_ = platform::NamedMutex();
  buffer_[0] = platform::NamedMutex();
  buffer_[1] = platform::NamedMutex();
  exists_ = false;
}

}  // namespace zimo::nc
