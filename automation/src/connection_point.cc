/*
 * Keeps a list of sinks, each under a cookie, and calls a method on every sink when an event is
 * fired. A sink that is a remote proxy can be called with a reply deadline. Its entry's shared
 * late flag then marks a call still waiting past that deadline, and later events skip that sink
 * until the flag is cleared.
 */
#include "automation/connection_point.h"

#include "remote_object.h"

namespace zimo::automation {

HRESULT ConnectionPoint::Advise(std::shared_ptr<Dispatch> sink, uint32_t* cookie) {
  if (!sink || cookie == nullptr) return E_POINTER;
  if (!sink->Supports(iid_)) return CONNECT_E_CANNOTCONNECT;
  std::lock_guard lock(mu_);
  // Cookie 0 is never handed out, so the counter reaching 0 means it has wrapped.
  if (next_cookie_ == 0) return CONNECT_E_ADVISELIMIT;  // all 2^32-1 cookies used
  *cookie = next_cookie_++;
  sinks_.push_back(Entry{*cookie, std::move(sink), std::make_shared<std::atomic<bool>>(false)});
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
  std::shared_ptr<Dispatch> released;  // let go of the sink outside the lock
  {
    std::lock_guard lock(mu_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->cookie == cookie) {
        released = std::move(it->sink);
        sinks_.erase(it);
        return S_OK;
      }
    }
  }
  return CONNECT_E_NOCONNECTION;
}

int ConnectionPoint::Fire(DispId id, std::span<Variant> args, Variant* result) {
  std::vector<Entry> snapshot;
  {
    std::lock_guard lock(mu_);
    // The list is copied, so no lock is held during the calls, and sinks may advise or unadvise
    // from inside a handler.
    snapshot = sinks_;
  }
  const std::chrono::milliseconds wait{reply_wait_ms_.load(std::memory_order_relaxed)};
  int answered = 0;
  for (const Entry& e : snapshot) {
    Variant r;
    HRESULT hr;
    auto* remote = dynamic_cast<internal::RemoteObject*>(e.sink.get());
    if (wait.count() > 0 && remote != nullptr) {
      // Still asleep in an earlier event's handler: not called again.
      if (e.late->load(std::memory_order_acquire)) continue;
      hr = remote->InvokeWithin(id, args, &r, wait, e.late);
    } else {
      hr = e.sink->Invoke(id, kMethod, args, &r, nullptr);
    }
    if (Succeeded(hr)) {
      ++answered;
      // With several sinks answering, result holds the last successful sink's value.
      if (result != nullptr) *result = std::move(r);
    }
  }
  return answered;
}

size_t ConnectionPoint::size() const {
  std::lock_guard lock(mu_);
  return sinks_.size();
}

void ConnectionPoint::Clear() {
  std::vector<Entry> released;
  std::lock_guard lock(mu_);
  // released is declared before the lock, so it is destroyed after the lock is released, and the
  // sinks are freed outside it.
  released.swap(sinks_);
}

}  // namespace zimo::automation
