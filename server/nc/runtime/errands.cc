// A client's operations that reach the card (a load, a rewind) on a thread
// of the controller's own, so that a card that stopped answering keeps the
// caller (the server's one serving thread) no longer than a bound.
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "core/server_trace.h"
#include "nc/runtime/controller.h"

namespace zimo::nc {
namespace {

constexpr uint32_t kCardLate = 0x40110007;

// What the caller and the errand know of each other: whether the errand
// ended, what it came to, and whether the caller stopped waiting (its record
// then comes first, and the errand records its end after it).
struct ErrandEnd {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::string failure;
  bool givingUp = false;
  bool givenUpRecorded = false;
};

std::string Capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

}  // namespace

bool NcControl::RunErrand(const std::string& what, std::function<std::string()> work) {
  auto end = std::make_shared<ErrandEnd>();
  std::future<void> started;
  {
    std::lock_guard<std::mutex> hold(errandMutex_);
    // Not open (no card exchange to keep apart), asked by an errand itself,
    // or by a thread holding one of the controller's locks (the errand would
    // wait for it): at once, here.
    const bool here = !open_.load() || closed_.load() ||
                      std::this_thread::get_id() == errandThreadId_ || LockHeldHere();
    if (!here) {
      std::packaged_task<void()> task([this, what, work = std::move(work), end] {
        const std::string outcome = work();
        // The first exchange the card left unanswered ended the card work
        // there (nothing after it was sent): one record names it.
        const std::string unanswered = card_.EndWatch();
        std::string failure = outcome;
        if (unanswered.empty() && closed_.load()) {
          // Closed meanwhile: what followed the close reached no card.
          failure = "controller " + std::to_string(controlIndex_) + " was closed meanwhile";
        }
        if (!unanswered.empty()) {
          std::string text("The card (device ");
          text.append(std::to_string(deviceNumber_))
              .append(") did not answer ")
              .append(unanswered)
              .append(" in time: ")
              .append(what)
              .append(" was ended there.");
          server::ServerTrace("NC: %s", text.c_str());
          AddError(kCardLate, NcErrorMode::kStop, NcErrorType::kCommon, 0, kNoAxis, text);
          failure = "the card did not answer " + unanswered + " in time";
        }
        bool late = false;
        {
          std::unique_lock<std::mutex> hold(end->mutex);
          end->done = true;
          end->failure = failure;
          late = end->givingUp;
          // The caller's own record (it stopped waiting) comes first.
          end->changed.wait(hold, [&] { return !late || end->givenUpRecorded; });
        }
        end->changed.notify_all();
        if (!late) return;
        // Its caller has long answered: the end is told to the clients (one
        // Message event per errand) and, when it failed, listed.
        std::string text(Capitalised(what));
        text.append(" on device ").append(std::to_string(deviceNumber_)).append(
            " has ended after its caller stopped waiting: ");
        text.append(failure.empty() ? "it is done." : "it failed, as " + failure + ".");
        server::ServerTrace("NC: %s", text.c_str());
        NotifyMessage(kCardLate, text);
        if (!failure.empty()) {
          AddError(kCardLate, NcErrorMode::kStop, NcErrorType::kCommon, 0, kNoAxis, text);
        }
      });
      started = task.get_future();
      errands_.push_back(std::move(task));
      ++errandsAsked_;
      if (!errandThread_.joinable()) {
        const uint64_t generation = errandGeneration_;
        errandStop_ = std::make_shared<std::atomic<bool>>(false);
        auto stop = errandStop_;
        errandThread_ = std::thread([this, generation, stop] { RunErrands(generation, stop); });
        errandThreadId_ = errandThread_.get_id();
      }
    }
  }
  if (!started.valid()) return work().empty();
  errandChanged_.notify_all();
  {
    std::unique_lock<std::mutex> hold(end->mutex);
    if (end->changed.wait_for(hold, kErrandWait, [&] { return end->done; })) {
      return end->failure.empty();
    }
    end->givingUp = true;
  }
  std::string text("The card (device ");
  text.append(std::to_string(deviceNumber_))
      .append(") has not answered ")
      .append(what)
      .append(" within ")
      .append(std::to_string(kErrandWait.count()))
      .append(" ms: it goes on apart.");
  server::ServerTrace("NC: %s", text.c_str());
  AddError(kCardLate, NcErrorMode::kStop, NcErrorType::kCommon, 0, kNoAxis, text);
  {
    std::lock_guard<std::mutex> hold(end->mutex);
    end->givenUpRecorded = true;
  }
  end->changed.notify_all();
  return false;
}

bool NcControl::LockHeldHere() {
  if (!locks_.exists()) return false;
  return NcHold::HeldHere(locks_.buffer(0)) || NcHold::HeldHere(locks_.buffer(1)) ||
         NcHold::HeldHere(locks_.control()) || NcHold::HeldHere(locks_.error());
}

void NcControl::RunErrands(uint64_t generation, std::shared_ptr<std::atomic<bool>> stop) {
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
    // Each errand's card exchanges are watched: the first one left
    // unanswered, or the controller's close, ends its card work.
    card_.BeginWatch(stop.get());
    task();
    (void)card_.EndWatch();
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
    // The errand under way sends nothing more to the card: its join below
    // waits at most for the exchange it is in (the link's own time-out).
    if (errandStop_ != nullptr) *errandStop_ = true;
    // Errands not yet begun are dropped: they were asked of the controller
    // that is going.
    errandsDone_ += errands_.size();
    errands_.clear();
    ending = std::move(errandThread_);
  }
  errandChanged_.notify_all();
  if (ending.joinable()) ending.join();
  std::lock_guard<std::mutex> hold(errandMutex_);
  if (!errandThread_.joinable()) errandThreadId_ = std::thread::id{};
}

std::string NcControl::BusyText(unsigned cs) const {
  std::string text("Controller ");
  text.append(std::to_string(controlIndex_))
      .append(" is busy with the card (device ")
      .append(std::to_string(deviceNumber_))
      .append("): the program lock of coordinate system ")
      .append(std::to_string((cs & 1u) + 1))
      .append(" was not free within ")
      .append(std::to_string(kBusyLockWait.count()))
      .append(" ms, held by a load, a rewind or a program read that waits for the card to "
              "answer; ask again once it answers.");
  return text;
}

void NcControl::ReportBusy(unsigned cs) {
  const std::string text = BusyText(cs);
  server::ServerTrace("NC: %s", text.c_str());
  NotifyMessage(kCardLate, text);
}

}  // namespace zimo::nc
