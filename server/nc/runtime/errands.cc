// A client's operations that reach the card (a load, a rewind) on a thread
// of the controller's own, so that a card that stopped answering keeps the
// caller (the server's one serving thread) no longer than a bound.
#include <future>
#include <string>
#include <utility>

#include "core/server_trace.h"
#include "nc/runtime/controller.h"

namespace zimo::nc {

bool NcControl::RunErrand(const std::string& what, std::function<void()> work) {
  std::future<void> done;
  {
    std::lock_guard<std::mutex> hold(errandMutex_);
    // Not open (no card exchange to keep apart), asked by an errand itself,
    // or by a thread holding one of the controller's locks (the errand would
    // wait for it): at once, here.
    const bool here = !open_.load() || closed_.load() ||
                      std::this_thread::get_id() == errandThreadId_ || LockHeldHere();
    if (!here) {
      std::packaged_task<void()> task(std::move(work));
      done = task.get_future();
      errands_.push_back(std::move(task));
      ++errandsAsked_;
      if (!errandThread_.joinable()) {
        const uint64_t generation = errandGeneration_;
        errandThread_ = std::thread([this, generation] { RunErrands(generation); });
        errandThreadId_ = errandThread_.get_id();
      }
    }
  }
  if (!done.valid()) {
    work();
    return true;
  }
  errandChanged_.notify_all();
  if (done.wait_for(kErrandWait) == std::future_status::ready) return true;
  std::string text("The card (device ");
  text.append(std::to_string(deviceNumber_))
      .append(") has not answered ")
      .append(what)
      .append(" within ")
      .append(std::to_string(kErrandWait.count()))
      .append(" ms: it goes on apart.");
  server::ServerTrace("NC: %s", text.c_str());
  AddError(0x40110007, NcErrorMode::kStop, NcErrorType::kCommon, 0, kNoAxis, text);
  return false;
}

bool NcControl::LockHeldHere() {
  if (!locks_.exists()) return false;
  return NcHold::HeldHere(locks_.buffer(0)) || NcHold::HeldHere(locks_.buffer(1)) ||
         NcHold::HeldHere(locks_.control()) || NcHold::HeldHere(locks_.error());
}

void NcControl::RunErrands(uint64_t generation) {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> hold(errandMutex_);
      const auto stopped = [&] { return errandGeneration_ != generation; };
      errandChanged_.wait(hold, [&] { return stopped() || !errands_.empty(); });
      if (stopped()) break;
      task = std::move(errands_.front());
      errands_.pop_front();
    }
    task();
    {
      std::lock_guard<std::mutex> hold(errandMutex_);
      ++errandsDone_;
    }
    errandChanged_.notify_all();
  }
  errandChanged_.notify_all();
}

void NcControl::WaitForErrands() {
  std::unique_lock<std::mutex> hold(errandMutex_);
  const uint64_t asked = errandsAsked_;
  errandChanged_.wait(hold, [&] { return errandsDone_ >= asked; });
}

void NcControl::StopErrands() {
  std::thread ending;
  {
    std::lock_guard<std::mutex> hold(errandMutex_);
    if (std::this_thread::get_id() == errandThreadId_) return;
    ++errandGeneration_;
    // Errands not yet begun are dropped: they were asked of the controller
    // that is going.
    errandsDone_ += errands_.size();
    errands_.clear();
    ending = std::move(errandThread_);
  }
  errandChanged_.notify_all();
  // The errand under way ends first, its card exchanges with it.
  if (ending.joinable()) ending.join();
  std::lock_guard<std::mutex> hold(errandMutex_);
  if (!errandThread_.joinable()) errandThreadId_ = std::thread::id{};
}

}  // namespace zimo::nc
