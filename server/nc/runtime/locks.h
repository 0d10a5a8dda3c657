// A controller's three named recursive locks: per coordinate system buffer
// ("ZimoNCBuffer<c><cs>"), state ("ZimoNC<c>"), errors ("ZimoNCError<c>").
// Take them only in that order.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "platform/named_mutex.h"

namespace zimo::nc {

class NcLocks {
 public:
  // Creates (or opens) the four mutexes of controller `control`; false when
  // any cannot be made (then none is kept).
  bool Create(unsigned control);
  // Drops the handles; a later Create makes them again.
  void Close();
  bool exists() const { return exists_; }

  platform::NamedMutex& control() { return control_; }
  platform::NamedMutex& error() { return error_; }
  platform::NamedMutex& buffer(unsigned cs) { return buffer_[cs & 1u]; }

  // The names the locks take.
  static std::string ControlName(unsigned control);
  static std::string ErrorName(unsigned control);
  static std::string BufferName(unsigned control, unsigned cs);

 private:
  bool exists_ = false;
  platform::NamedMutex control_;
  platform::NamedMutex error_;
  std::array<platform::NamedMutex, 2> buffer_;
};

// The longest a call served on the server's serving thread (a program
// query, a cycle start) waits for a program lock while a client's load or
// rewind of the controller works apart, holding it maybe through a silent
// card's time-outs.
inline constexpr std::chrono::milliseconds kServingProgramWait{200};
// The longest a client's cycle start, working apart, waits for a program
// lock another thread or process holds (the parser, a rotary close: briefly
// on a card that answers; through its time-outs on one that does not): the
// operator's commands given after the start wait for it.
inline constexpr std::chrono::milliseconds kStartProgramWait{10000};

// Holds one named mutex for a scope. A mutex whose owner ended holding it is
// taken over like a free one (the state it guards lives in this process).
class NcHold {
 public:
  explicit NcHold(platform::NamedMutex& mutex) : mutex_(&mutex) { Take(); }
  ~NcHold() { Release(); }
  NcHold(const NcHold&) = delete;
  NcHold& operator=(const NcHold&) = delete;
  void Release() {
    if (held_) (void)mutex_->Unlock();
    held_ = false;
  }
  // Whether the mutex is held afterwards. A refused lock (a wait that would
  // close a ring of waiting threads, an empty handle) leaves it unheld, and
  // the release then gives back nothing: never a hold of another scope of
  // this thread, nor one of another thread.
  bool Take() {
    if (!held_) {
      const platform::Status taken = mutex_->Lock();
      held_ = taken.ok() || taken.code() == platform::Code::kAbandoned;
    }
    return held_;
  }
  bool held() const { return held_; }

 private:
  platform::NamedMutex* mutex_;
  bool held_ = false;
};

}  // namespace zimo::nc
