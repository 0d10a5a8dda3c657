#include "nc/automation/errand.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "automation/serving_wait.h"
#include "core/server_trace.h"
#include "nc/runtime/controller.h"

namespace zimo::nc {

struct DeadlineTimer::Shared {
  std::mutex mu;
  std::condition_variable cv;
  bool left = false;
};

DeadlineTimer::DeadlineTimer(MovingDeadline deadline, std::function<void()> wake)
    : shared_(std::make_shared<Shared>()) {
  try {
    std::thread([shared = shared_, deadline = std::move(deadline), wake = std::move(wake)] {
      std::unique_lock<std::mutex> hold(shared->mu);
      // (The deadline is asked with the lock held and the waiter not yet
      // gone.) Past it the waiter is woken, and again every 20 ms until it
      // leaves: the deadline may have moved again before the waiter looked,
      // and it then waits for the new one, which this thread wakes it at.
      for (;;) {
        const auto at = deadline();
        if (std::chrono::steady_clock::now() >= at) {
          wake();
          if (shared->cv.wait_for(hold, std::chrono::milliseconds(20),
                                  [&] { return shared->left; })) {
            return;
          }
        } else if (shared->cv.wait_until(hold, at, [&] { return shared->left; })) {
          return;
        }
      }
    }).detach();
    running_ = true;
  } catch (const std::system_error&) {
    running_ = false;
  }
}

void DeadlineTimer::Leave() {
  {
    std::lock_guard<std::mutex> hold(shared_->mu);
    shared_->left = true;
  }
  shared_->cv.notify_all();
}

ApartEnd WorkApart(unsigned control_index, const char* what, std::function<int()> work,
                   std::chrono::steady_clock::time_point deadline, int* result) {
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    return WorkApart(control_index, what, std::move(work), MovingDeadline(), result);
  }
  return WorkApart(control_index, what, std::move(work), [deadline] { return deadline; }, result);
}

struct ApartWork::Shared {
  std::mutex mu;
  bool done = false;
  int result = 0;
};

std::shared_ptr<ApartWork> ApartWork::Start(unsigned control_index, const char* what,
                                            std::function<int()> work,
                                            MovingDeadline deadline) {
  auto wait = std::make_shared<ApartWork>();
  wait->shared_ = std::make_shared<Shared>();
  wait->deadline_ = std::move(deadline);
  const automation::Wakeup wake = automation::CurrentWakeup();
  const auto began = std::chrono::steady_clock::now();
  const auto run = [shared = wait->shared_, wake, control_index, what, began,
                    work = std::move(work)] {
    const int r = work();
    server::ServerTrace(
        "NC: controller %u: %s ended apart after %lld ms", control_index, what,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - began)
                                   .count()));
    {
      std::lock_guard<std::mutex> hold(shared->mu);
      shared->result = r;
      shared->done = true;
    }
    wake();
  };
  // Woken at the deadline (none without one, or with no thread for it: the
  // work is then waited for to its end).
  if (wait->deadline_) wait->timer_ = std::make_shared<DeadlineTimer>(wait->deadline_, wake);
  wait->bounded_ = wait->timer_ && wait->timer_->running();
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();  // no thread to be had: the work runs here, as it used to
  }
  return wait;
}

ApartWork::~ApartWork() {
  if (timer_) timer_->Leave();
}

bool ApartWork::Done() const {
  {
    std::lock_guard<std::mutex> hold(shared_->mu);
    if (shared_->done) return true;
  }
  return bounded_ && std::chrono::steady_clock::now() >= deadline_();
}

ApartEnd ApartWork::End(bool served, int* result) const {
  if (timer_) timer_->Leave();
  std::lock_guard<std::mutex> hold(shared_->mu);
  if (shared_->done) {
    *result = shared_->result;
    return ApartEnd::kEnded;
  }
  return served ? ApartEnd::kPastDeadline : ApartEnd::kServerEnding;
}

ApartEnd WorkApart(unsigned control_index, const char* what, std::function<int()> work,
                   MovingDeadline deadline, int* result) {
  const std::shared_ptr<ApartWork> wait =
      ApartWork::Start(control_index, what, std::move(work), std::move(deadline));
  const bool served = automation::WaitServing([&wait] { return wait->Done(); });
  return wait->End(served, result);
}

automation::HRESULT RunErrandThen(NcControl& control, const char* what, std::function<int()> work,
                                  ErrandAnswer then) {
  uint64_t turn = 0;
  if (!control.BeginErrand(&turn)) {
    ErrandEnd refused;
    refused.refused = true;
    return then(refused);
  }
  const unsigned index = control.controlIndex();
  server::ServerTrace("NC: controller %u: %s runs apart from the serving thread", index, what);
  const auto errand = [&control, turn, work = std::move(work)] {
    // An errand of this controller asked earlier works first.
    control.WaitForErrandTurn(turn);
    const int r = work();
    // Counted out before the caller learns of the end: the caller's next
    // call (a start after a load) must not find it still under way.
    control.EndErrand();
    return r;
  };
  const std::shared_ptr<ApartWork> wait =
      ApartWork::Start(index, what, errand, MovingDeadline());
  return automation::WaitServingThen([wait] { return wait->Done(); },
                                     [wait, then = std::move(then)](bool served) {
                                       ErrandEnd end;
                                       end.ended =
                                           wait->End(served, &end.result) == ApartEnd::kEnded;
                                       return then(end);
                                     });
}

bool RunErrand(NcControl& control, const char* what, std::function<int()> work, int* result,
               bool* refused) {
  // The answer is wanted here.
  automation::NestedWaits here;
  ErrandEnd end;
  (void)RunErrandThen(control, what, std::move(work), [&end](const ErrandEnd& e) {
    end = e;
    return automation::S_OK;
  });
  if (refused != nullptr) *refused = end.refused;
  if (end.ended) *result = end.result;
  return end.ended;
}

namespace {

// Work a closed controller's errands keep waiting (AfterErrands), in the
// order asked. The waits for them nest on the serving thread, the later
// inside the earlier, so the one that sees the errands ended first is the
// last asked: whichever it is runs the whole queue from its front. Only the
// serving thread touches the queues.
struct WaitingWork {
  std::function<int()> work;
  int result = 0;
  bool done = false;
};
std::deque<std::shared_ptr<WaitingWork>>& WaitingQueue(const NcControl& control) {
  static auto* queues = new std::map<const NcControl*, std::deque<std::shared_ptr<WaitingWork>>>;
  return (*queues)[&control];
}
// Opens in hand (OpenInHand) per controller; only the serving thread
// touches them.
int& OpensInHand(const NcControl& control) {
  static auto* counts = new std::map<const NcControl*, int>;
  return (*counts)[&control];
}
// Whether the waiting work may be made now: not while the close's card part
// still runs, nor while an open of the controller is in hand or at work
// apart (the open reads the variables anew: work made before it is lost).
bool WaitingWorkMayRun(NcControl& control) {
  return !control.closing() && !control.OpenApartUnderWay() && OpensInHand(control) == 0;
}
void RunWaitingWork(const NcControl& control) {
  auto& queue = WaitingQueue(control);
  while (!queue.empty()) {
    const std::shared_ptr<WaitingWork> item = queue.front();
    queue.pop_front();
    item->result = item->work();
    item->done = true;
  }
}

// Whether `done()` holds, or no errand of `control` is under way: then the
// waiting work is made first, once it may be (WaitingWorkMayRun). Asked
// while its caller serves; one wake asked at a time: asked again only once
// it came (an errand begun meanwhile by a reopened controller is then
// waited for too).
std::function<bool()> ErrandsEnded(NcControl& control, std::function<bool()> done) {
  const automation::Wakeup wake = automation::CurrentWakeup();
  const auto woken = std::make_shared<std::atomic<bool>>(true);
  return [&control, done = std::move(done), wake, woken] {
    if (done()) return true;
    if (!control.ErrandUnderWay()) {
      if (WaitingQueue(control).empty()) return true;
      if (WaitingWorkMayRun(control)) {
        RunWaitingWork(control);
        return true;
      }
    }
    if (woken->exchange(false)) {
      const auto again = [wake, woken] {
        woken->store(true);
        wake();
      };
      if (control.ErrandUnderWay()) {
        control.WakeWhenErrandsEnd(again);
      } else if (control.closing()) {
        control.WakeWhenCloseEnds(again);
      } else if (control.OpenApartUnderWay()) {
        control.WakeWhenOpenApartEnds(again);
      } else {
        // An open in hand: its end wakes the serving thread.
        woken->store(true);
      }
    }
    return false;
  };
}

}  // namespace

OpenInHand::OpenInHand(NcControl& control) : control_(control) { ++OpensInHand(control_); }

OpenInHand::~OpenInHand() {
  --OpensInHand(control_);
  if (!WaitingQueue(control_).empty()) automation::CurrentWakeup()();
}

automation::HRESULT AfterErrandsThen(NcControl& control, const char* what,
                                     std::function<int()> work, WorkAnswer then) {
  // Only the serving thread starts errands: none begins while the work
  // runs here.
  if (control.ErrandUnderWay()) {
    // (Behind work still waiting from a close, even once the controller is
    // open again.)
    if (WaitingQueue(control).empty()) {
      bool refused = false;
      const automation::HRESULT hr =
          RunErrandThen(control, what, work, [&refused, then](const ErrandEnd& end) {
            if (end.refused) {
              // (Answered at once, before RunErrandThen returns.)
              refused = true;
              return automation::S_OK;
            }
            return then(end.ended, end.result);
          });
      if (!refused) return hr;
    }
  }
  if (control.ErrandUnderWay() ||
      (!WaitingQueue(control).empty() && !WaitingWorkMayRun(control))) {
    // The controller is closed or closing, so no errand of its own is to
    // be had, but one counted in before the close may still hold the
    // locks: the work waits for it, serving, and runs here after it, after
    // the work asked before it (and so behind that work while it waits for
    // the close's card part or an open).
    server::ServerTrace("NC: controller %u: %s waits for the errands of the closed controller",
                        control.controlIndex(), what);
    const auto item = std::make_shared<WaitingWork>();
    item->work = work;
    WaitingQueue(control).push_back(item);
    return automation::WaitServingThen(ErrandsEnded(control, [item] { return item->done; }),
                                       [item, then = std::move(then)](bool served) {
                                         if (!served) return then(false, 0);
                                         return then(true, item->result);
                                       });
  }
  // Work still waiting from before runs first.
  RunWaitingWork(control);
  return then(true, work());
}

bool AfterErrands(NcControl& control, const char* what, std::function<int()> work, int* result) {
  automation::NestedWaits here;
  bool ended = false;
  (void)AfterErrandsThen(control, what, std::move(work), [&ended, result](bool e, int r) {
    ended = e;
    if (e) *result = r;
    return automation::S_OK;
  });
  return ended;
}

automation::HRESULT WaitOutErrandsThen(NcControl& control,
                                       std::function<automation::HRESULT(bool served)> then) {
  return automation::WaitServingThen(ErrandsEnded(control, [] { return false; }), std::move(then));
}

bool WaitOutErrands(NcControl& control) {
  automation::NestedWaits here;
  bool served = false;
  (void)WaitOutErrandsThen(control, [&served](bool s) {
    served = s;
    return automation::S_OK;
  });
  return served;
}

}  // namespace zimo::nc
