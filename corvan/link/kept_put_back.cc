/*
 * Carries out KeptPutBack's steps over the library's own path. Settle sends what an earlier
 * procedure left, Keep marks the card and saves the put-back lines, and End drops both once the
 * card took the values back. Steps that touch the card take its command lock first. Over any other
 * path nothing is marked, and Settle and Keep return true.
 */
#include "link/kept_put_back.h"

#include "link/device_lock.h"
#include "link/pending_restore.h"
#include "platform/debug.h"

namespace zimo::corvan {

bool KeptPutBack::Settle() {
  if (!library_) return true;
  CommandPathLock lock(path_, device_);
  if (SettlePendingRestore(device_)) return true;
  platform::DebugPrintf("Device %d: settings an earlier procedure changed are still to be "
                        "put back\n", device_);
  return false;
}

bool KeptPutBack::Keep(const std::string& lines) {
  if (!library_) return true;
  // Marked under the card's lock, whose first take has put back what an
  // earlier writer left.
  CommandPathLock lock(path_, device_);
  if (!marked_) marked_ = MarkBufferOpen(device_);
  if (!marked_) return true;
  // !kept_ asks for a first save, which fails while any file is kept for the card; later keeps
  // overwrite this procedure's own file.
  if (SavePendingRestore(device_, lines, !kept_)) return kept_ = true;
  platform::DebugPrintf("Device %d: the settings to put back could not be kept\n", device_);
  return false;
}

void KeptPutBack::End(bool restored) {
  if (!marked_) return;
  if (restored && kept_) DropPendingRestore(device_);
  EndBufferMark(device_, restored);
  marked_ = false;
  kept_ = false;
}

}  // namespace zimo::corvan
