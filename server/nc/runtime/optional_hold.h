// Holds one of the controller's named locks for a scope, or nothing when no
// lock is given (components tested on one thread run without one).
#pragma once

#include <chrono>

#include "platform/named_mutex.h"

namespace zimo::nc {

class NcOptionalHold {
 public:
  explicit NcOptionalHold(platform::NamedMutex* mutex) : mutex_(mutex) {
    if (mutex_ == nullptr) return;
    const platform::Status taken = mutex_->Lock();
    held_ = taken.ok() || taken.code() == platform::Code::kAbandoned;
    deadlock_ = taken.code() == platform::Code::kDeadlock;
  }
  // As above, waiting for the lock at most `limit` (timed_out() then).
  NcOptionalHold(platform::NamedMutex* mutex, std::chrono::milliseconds limit) : mutex_(mutex) {
    if (mutex_ == nullptr) return;
    const platform::Status taken = mutex_->Lock(limit);
    held_ = taken.ok() || taken.code() == platform::Code::kAbandoned;
    deadlock_ = taken.code() == platform::Code::kDeadlock;
    timedOut_ = taken.code() == platform::Code::kTimeout;
  }
  ~NcOptionalHold() {
    if (held_) (void)mutex_->Unlock();
  }
  NcOptionalHold(const NcOptionalHold&) = delete;
  NcOptionalHold& operator=(const NcOptionalHold&) = delete;

  // False when a lock was given and refused: a wait that would close a ring
  // of waiting threads (deadlock() then), or a handle with no mutex behind
  // it (the controller's locks closed). The scope then holds nothing and
  // gives nothing back; an operation that must not go on unlocked stops.
  bool held() const { return mutex_ == nullptr || held_; }
  bool deadlock() const { return deadlock_; }
  bool timed_out() const { return timedOut_; }

 private:
  platform::NamedMutex* mutex_;
  bool held_ = false;
  bool deadlock_ = false;
  bool timedOut_ = false;
};

}  // namespace zimo::nc
