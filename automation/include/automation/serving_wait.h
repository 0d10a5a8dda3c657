// Waiting for something another thread brings about, on a thread that may
// have to go on serving calls meanwhile.
//
// On an apartment's thread (the server's serving thread) a plain wait would
// stop every call to the server: the calls a client makes back from inside
// the handler being waited for, and every other client's. WaitServing keeps
// executing the calls that arrive while it waits, as a thread waiting for
// the reply to a call it made does. On any other thread it simply waits.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace zimo::automation {

namespace internal {
class WakeFd;
}

// Wakes the thread that took it while that thread waits in WaitServing.
// Any thread may call it, also after the waiter left; an empty one does
// nothing.
class Wakeup {
 public:
  Wakeup() = default;
  void operator()() const;

 private:
  friend Wakeup CurrentWakeup();
  explicit Wakeup(std::shared_ptr<internal::WakeFd> fd) : fd_(std::move(fd)) {}
  std::shared_ptr<internal::WakeFd> fd_;
};

// The calling thread's Wakeup: what ends its next WaitServing early enough
// to look at `done` again.
Wakeup CurrentWakeup();

// Waits until `done()` holds, looking again each time the thread's Wakeup
// is called (and, on an apartment's thread, after each call it executed).
// On an apartment's thread it also gives up once the apartment is told to
// quit (the server's end), with false; true when `done()` held.
bool WaitServing(const std::function<bool()>& done);

}  // namespace zimo::automation
