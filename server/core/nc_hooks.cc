#include "core/nc_hooks.h"

#include <mutex>

namespace zimo::server {
namespace {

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
