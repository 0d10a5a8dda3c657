/*
 * Keeps the two hooks as function-local statics behind one shared mutex, so they may be set and
 * run from any thread in any order. Each runner copies its hook under the lock and calls the copy
 * outside it. A hook may therefore set hooks itself, and a hook replaced in the meantime still
 * finishes the run it began.
 */
#include "core/nc_hooks.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zimo::server {
namespace {

// Built on first use, so the hooks also work when called during static initialization.
std::mutex& HooksMutex() {
  static std::mutex mu;
  return mu;
}
std::function<void()>& Shutdown() {
  static std::function<void()> hook;
  return hook;
}
std::function<void(int)>& Applier() {
  static std::function<void(int)> hook;
  return hook;
}

}  // namespace

void SetNcShutdown(std::function<void()> stop) {
  std::lock_guard lock(HooksMutex());
  Shutdown() = std::move(stop);
}

void RunNcShutdown() {
  std::function<void()> stop;
  {
    std::lock_guard lock(HooksMutex());
    stop = Shutdown();
  }
  if (stop) stop();
}

bool RunNcShutdownWithin(std::chrono::milliseconds limit) {
  std::function<void()> stop;
  {
    std::lock_guard lock(HooksMutex());
    stop = Shutdown();
  }
  // With no hook registered there is nothing to wait for, and that counts as ending in time.
  if (!stop) return true;
  // Shared with the thread, which may outlive this call.
  struct Ended {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto ended = std::make_shared<Ended>();
  // Detached because nothing joins it after a time-out; it runs to its end on its own.
  std::thread([stop = std::move(stop), ended] {
    stop();
    {
      std::lock_guard lock(ended->mu);
      ended->done = true;
    }
    ended->cv.notify_all();
  }).detach();
  std::unique_lock lock(ended->mu);
  // The predicate covers spurious wakes and a notify that came before the wait. The result is
  // false only when the limit passed and done was still unset, for example a stop that takes
  // longer than a 10000 ms limit.
  return ended->cv.wait_for(lock, limit, [&ended] { return ended->done; });
}

// An empty function clears the applier. The server's shutdown does this before it stops the
// watchdog.
void SetCardDprSettingsApplier(std::function<void(int device)> apply) {
  std::lock_guard lock(HooksMutex());
  Applier() = std::move(apply);
}

void ApplyCardDprSettingsFromNc(int device) {
  std::function<void(int)> apply;
  {
    std::lock_guard lock(HooksMutex());
    apply = Applier();
  }
  if (apply) apply(device);
}

}  // namespace zimo::server
