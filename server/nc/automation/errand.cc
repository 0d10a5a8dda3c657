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

ApartEnd WorkApart(unsigned control_index, const char* what, std::function<int()> work,
                   MovingDeadline deadline, int* result) {
  struct Apart {
    std::mutex mu;
    bool done = false;
    int result = 0;
  };
  const auto apart = std::make_shared<Apart>();
  const automation::Wakeup wake = automation::CurrentWakeup();
  const auto began = std::chrono::steady_clock::now();
  const auto run = [apart, wake, control_index, what, began, work = std::move(work)] {
    const int r = work();
    server::ServerTrace(
        "NC: controller %u: %s ended apart after %lld ms", control_index, what,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - began)
                                   .count()));
    {
      std::lock_guard<std::mutex> hold(apart->mu);
      apart->result = r;
      apart->done = true;
    }
    wake();
  };
  // Wakes the caller at the deadline; with no thread for it the work is
  // waited for to its end.
  std::unique_ptr<DeadlineTimer> timer;
  if (deadline) timer = std::make_unique<DeadlineTimer>(deadline, wake);
  const bool bounded = timer && timer->running();
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run();  // no thread to be had: the work runs here, as it used to
  }
  const bool served = automation::WaitServing([&apart, bounded, &deadline] {
    {
      std::lock_guard<std::mutex> hold(apart->mu);
      if (apart->done) return true;
    }
    return bounded && std::chrono::steady_clock::now() >= deadline();
  });
  if (timer) timer->Leave();
  std::lock_guard<std::mutex> hold(apart->mu);
  if (apart->done) {
    *result = apart->result;
    return ApartEnd::kEnded;
  }
  return served ? ApartEnd::kPastDeadline : ApartEnd::kServerEnding;
}

bool RunErrand(NcControl& control, const char* what, std::function<int()> work, int* result,
               bool* refused) {
  if (refused != nullptr) *refused = false;
  uint64_t turn = 0;
  if (!control.BeginErrand(&turn)) {
    if (refused != nullptr) *refused = true;
    return false;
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
  return WorkApart(index, what, errand, std::chrono::steady_clock::time_point::max(), result) ==
         ApartEnd::kEnded;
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
void RunWaitingWork(const NcControl& control) {
  auto& queue = WaitingQueue(control);
  while (!queue.empty()) {
    const std::shared_ptr<WaitingWork> item = queue.front();
    queue.pop_front();
    item->result = item->work();
    item->done = true;
  }
}

// Serves until `done()` holds, or until no errand of `control` is under way:
// then the waiting work is made first. One wake asked at a time: asked again
// only once it came (an errand begun meanwhile by a reopened controller is
// then waited for too).
bool ServeUntilErrandsEnd(NcControl& control, const std::function<bool()>& done) {
  const automation::Wakeup wake = automation::CurrentWakeup();
  const auto woken = std::make_shared<std::atomic<bool>>(true);
  return automation::WaitServing([&control, &done, &wake, &woken] {
    if (done()) return true;
    if (!control.ErrandUnderWay()) {
      RunWaitingWork(control);
      return true;
    }
    if (woken->exchange(false)) {
      control.WakeWhenErrandsEnd([wake, woken] {
        woken->store(true);
        wake();
      });
    }
    return false;
  });
}

}  // namespace

bool AfterErrands(NcControl& control, const char* what, std::function<int()> work, int* result) {
  // Only the serving thread starts errands: none begins while the work
  // runs here.
  while (control.ErrandUnderWay()) {
    // (Behind work still waiting from a close, even once the controller is
    // open again.)
    if (WaitingQueue(control).empty()) {
      bool refused = false;
      if (RunErrand(control, what, work, result, &refused)) return true;
      if (!refused) return false;
    }
    // The controller is closed or closing, so no errand of its own is to
    // be had, but one counted in before the close may still hold the
    // locks: the work waits for it, serving, and runs here after it, after
    // the work asked before it.
    server::ServerTrace("NC: controller %u: %s waits for the errands of the closed controller",
                        control.controlIndex(), what);
    const auto item = std::make_shared<WaitingWork>();
    item->work = work;
    WaitingQueue(control).push_back(item);
    if (!ServeUntilErrandsEnd(control, [&item] { return item->done; })) return false;
    *result = item->result;
    return true;
  }
  // Work still waiting from before runs first.
  RunWaitingWork(control);
  *result = work();
  return true;
}

bool WaitOutErrands(NcControl& control) {
  return ServeUntilErrandsEnd(control, [] { return false; });
}

}  // namespace zimo::nc
