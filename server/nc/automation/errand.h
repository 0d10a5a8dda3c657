// A client's card work run apart from the server's serving thread.
//
// A load or the operator's rewind works with the card under the program and
// control locks: on the serving thread a card that stopped answering held
// every client of both controllers for its link's time-out (and longer,
// while the controller's own threads queue their exchanges with that card
// before it). Run as an errand, the work has a thread of its own and the
// caller waits for it with automation::WaitServing, so the other clients'
// calls are served meanwhile. The calling client still gets the work's
// result when it ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "automation/hresult.h"

namespace zimo::nc {

class NcControl;

// Runs `work` on a thread of its own and waits for it, serving. True with
// the work's result in `*result`; false, with nothing run (and `*refused`
// set, when given), when `control` is closed or closing, and false when the
// server is told to end before the work did (it goes on, and the threads'
// stop waits for it). `work` outlives the call: it must hold nothing of the
// caller's frame. The server's trace tells when the errand (`what`, such as
// "a load") began and how long it took.
bool RunErrand(NcControl& control, const char* what, std::function<int()> work, int* result,
               bool* refused = nullptr);

// How a wait for an errand ended, for the call's answer.
struct ErrandEnd {
  bool ended = false;    // the work ended (its result in `result`)
  bool refused = false;  // nothing ran: the controller is closed or closing
  int result = 0;
};
using ErrandAnswer = std::function<automation::HRESULT(const ErrandEnd&)>;
// RunErrand for a client's call: the call answers `then(end)` once the
// errand has ended. Served for a client over a connection, the call leaves
// its reply for later (automation::WaitServingThen) instead of waiting, so
// it is answered as soon as its work has ended, whatever wait of a later
// call is under way on the serving thread; else it waits here as RunErrand
// does. A refusal is answered at once. `then` must hold nothing of the
// caller's frame but its out arguments, and the caller must return its
// result right away.
automation::HRESULT RunErrandThen(NcControl& control, const char* what, std::function<int()> work,
                                  ErrandAnswer then);

// How a wait for work apart ended.
enum class ApartEnd { kEnded, kPastDeadline, kServerEnding };
// A deadline that may move later while it is waited for (work whose card
// keeps answering): asked again whenever it is reached.
using MovingDeadline = std::function<std::chrono::steady_clock::time_point()>;
// The runner under RunErrand, without the controller's turns: `work` runs on
// a thread of its own (here when none is to be had) and the caller waits
// for it, serving, until it has ended (its result in `*result`) or
// `deadline` has passed (it goes on, and must then see to its own result).
// `work` and `deadline` must hold nothing of the caller's frame.
ApartEnd WorkApart(unsigned control_index, const char* what, std::function<int()> work,
                   MovingDeadline deadline, int* result);
ApartEnd WorkApart(unsigned control_index, const char* what, std::function<int()> work,
                   std::chrono::steady_clock::time_point deadline, int* result);
// Waits on a thread of its own until `deadline` (asked again each time it is
// reached) has passed, then calls `wake`; ends without calling it once
// Leave() has been called. For a caller that waits, serving, and must be
// woken at its bound.
class DeadlineTimer {
 public:
  DeadlineTimer(MovingDeadline deadline, std::function<void()> wake);
  ~DeadlineTimer() { Leave(); }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;
  // False when no thread could be had (nothing will wake the caller).
  bool running() const { return running_; }
  void Leave();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  bool running_ = false;
};

// WorkApart for a caller that does not wait in place (it steps through a
// wait of its own, such as a WaitServingThen's condition): Start begins the
// work and has the calling thread's Wakeup called at its end and at its
// deadline; Done says whether either has come; End, once the wait is over,
// says how it ended (`served` false: the server is told to end).
class ApartWork {
 public:
  static std::shared_ptr<ApartWork> Start(unsigned control_index, const char* what,
                                          std::function<int()> work, MovingDeadline deadline);
  ~ApartWork();
  bool Done() const;
  ApartEnd End(bool served, int* result) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<DeadlineTimer> timer_;
  MovingDeadline deadline_;
  bool bounded_ = false;
};

// Work of a call that waits for the controller's program locks on the
// serving thread (a change of its program text, its variables or its tool
// records). While an errand of the controller is under way, which may hold
// those locks as long as its card keeps it waiting, the work runs as an
// errand too, after that one, and the caller serves meanwhile; on a
// controller closed or closing it waits, serving, until the errands counted
// in before the close have ended, then runs here; with none under way it runs
// here at once (the locks are then held only briefly). True with the work's result in `*result`; false
// when the server is told to end before the work did (it goes on). `work`
// must hold nothing of the caller's frame.
bool AfterErrands(NcControl& control, const char* what, std::function<int()> work, int* result);
// The same for a client's call, answering `then(ended, result)` (`ended`
// false when the server is told to end before the work did) as
// RunErrandThen does: at once when the work runs here.
using WorkAnswer = std::function<automation::HRESULT(bool ended, int result)>;
automation::HRESULT AfterErrandsThen(NcControl& control, const char* what,
                                     std::function<int()> work, WorkAnswer then);

// A client's open of `control` in hand on the serving thread, from its
// call to its answer (waiting for an earlier close or another client's
// open, then opening): the work a closed controller's errands kept waiting
// (AfterErrands) waits for it, as for the close's card part and an open at
// work apart, since the open reads the variables anew and work made before
// it would be lost. Its end wakes the serving thread for that work.
class OpenInHand {
 public:
  explicit OpenInHand(NcControl& control);
  ~OpenInHand();
  OpenInHand(const OpenInHand&) = delete;
  OpenInHand& operator=(const OpenInHand&) = delete;

 private:
  NcControl& control_;
};

// Waits, serving, until no errand of `control` is under way (then the work a
// closed controller's errands kept waiting is made first, as AfterErrands
// would). False when the server is told to end first.
bool WaitOutErrands(NcControl& control);
// The same for a client's call, answering `then(served)` once waited out.
automation::HRESULT WaitOutErrandsThen(NcControl& control,
                                       std::function<automation::HRESULT(bool served)> then);

}  // namespace zimo::nc
