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

#include "automation/hresult.h"

namespace zimo::automation {

namespace internal {
class WakeFd;
struct LaterAnswer;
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

// A call's answer once the wait it made has ended: `served` is false when
// the server was told to end first (WaitServing's result).
using ServedAnswer = std::function<HRESULT(bool served)>;

// Waits until `done()` holds, serving, then answers the call being executed
// with `answer(served)`. A client's call that came over a connection and
// executes on the apartment's thread does not wait here: its method returns
// at once (what this returns is then not used), leaving its reply for
// later, and whichever serving loop first sees `done()` hold, at any depth
// (inside a later call's wait too), runs `answer` and sends the reply it
// gives, with the method's out arguments as they are then. So a call whose
// own wait has ended is answered at once, whatever wait is under way above
// it. Elsewhere (a call made in-process or off the apartment's thread, or
// inside a NestedWaits scope) it waits here and returns answer's result.
// `done` and `answer` must hold nothing of the caller's frame but the
// method's out arguments; the method must return right after, and only one
// such wait per call leaves its reply (a second one waits here).
HRESULT WaitServingThen(std::function<bool()> done, ServedAnswer answer);

// While one lives, WaitServingThen on this thread waits where it is called
// (a caller that needs the answer in its own frame).
class NestedWaits {
 public:
  NestedWaits();
  ~NestedWaits();
  NestedWaits(const NestedWaits&) = delete;
  NestedWaits& operator=(const NestedWaits&) = delete;

 private:
  std::shared_ptr<internal::LaterAnswer> saved_;
};

namespace internal {

// The reply to a client's call its method may leave for later
// (WaitServingThen). The connection offers one to the method it executes;
// the dispatch table takes it at the method's start.
struct LaterAnswer {
  // Set by WaitServingThen: the method left its reply for later.
  bool left = false;
  // Set by the connection once the method has returned.
  bool ready = false;
  // Set by the dispatch table when the method left its reply: turns the
  // answer into the call's result (its out arguments, its result value).
  std::function<HRESULT(HRESULT)> complete;
  // Set by the connection: sends the reply.
  std::function<void(HRESULT)> send;
};

// The connection's offer to the next method the dispatch table calls on
// this thread (null: none); Take gives it once and clears it.
void OfferLaterAnswer(std::shared_ptr<LaterAnswer> answer);
std::shared_ptr<LaterAnswer> TakeOfferedAnswer();

// The answer of the method executing on this thread, for its scope (null
// for a method that got none: nested in-process calls).
class ActiveAnswer {
 public:
  explicit ActiveAnswer(std::shared_ptr<LaterAnswer> answer);
  ~ActiveAnswer();
  ActiveAnswer(const ActiveAnswer&) = delete;
  ActiveAnswer& operator=(const ActiveAnswer&) = delete;

 private:
  std::shared_ptr<LaterAnswer> saved_;
};

}  // namespace internal

}  // namespace zimo::automation
