// Holds one of the controller's named locks for a scope, or nothing when no
// lock is given (components tested on one thread run without one).
#pragma once

#include "platform/named_mutex.h"

namespace zimo::nc {

class NcOptionalHold {
 public:
  explicit NcOptionalHold(platform::NamedMutex* mutex) : mutex_(mutex) {
    if (mutex_ != nullptr) (void)mutex_->Lock();
  }
  ~NcOptionalHold() {
    if (mutex_ != nullptr) (void)mutex_->Unlock();
  }
  NcOptionalHold(const NcOptionalHold&) = delete;
  NcOptionalHold& operator=(const NcOptionalHold&) = delete;

 private:
  platform::NamedMutex* mutex_;
};

}  // namespace zimo::nc
