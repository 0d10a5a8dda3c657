// One source interface of an object: the sinks advised to it and the firing
// of its events. Safe from any thread: a sink may be advised or unadvised
// (also from inside its own handler) while an event is being fired.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "automation/dispatch.h"

namespace zimo::automation {

class ConnectionPoint {
 public:
  explicit ConnectionPoint(const Guid& iid) : iid_(iid) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  const Guid& iid() const { return iid_; }

  // E_POINTER for a null sink or cookie; CONNECT_E_CANNOTCONNECT when the
  // sink does not implement the interface. Cookies are never 0 and never
  // reused within the connection point's life.
  HRESULT Advise(std::shared_ptr<Dispatch> sink, uint32_t* cookie);
  // CONNECT_E_NOCONNECTION for a cookie that is not advised.
  HRESULT Unadvise(uint32_t cookie);

  // Calls the event on every sink advised when the firing starts, in the
  // order they were advised, on the calling thread. A sink that fails (or
  // whose client has gone) is skipped and the others are still called.
  // `args` go to each sink in turn (a by-reference argument shows each sink
  // what the one before it left there). `result`, when given, receives the
  // result of the last sink that answered. Returns the number of sinks
  // that answered with success.
  int Fire(DispId id, std::span<Variant> args, Variant* result = nullptr);

  // Bounds how long Fire waits for a sink in another process (0, the
  // default: as long as the sink takes). A sink that has not answered
  // within the bound counts as not answering, and it is skipped by every
  // later event until its late answer comes: a client asleep in a handler
  // holds up the firing once, by the bound, and misses the events fired
  // meanwhile.
  void SetReplyWait(std::chrono::milliseconds wait) { reply_wait_ms_ = wait.count(); }

  size_t size() const;
  void Clear();

 private:
  struct Entry {
    uint32_t cookie;
    std::shared_ptr<Dispatch> sink;
    // Set while the sink owes the answer to an event it was given up on.
    std::shared_ptr<std::atomic<bool>> late;
  };
  const Guid iid_;
  mutable std::mutex mu_;
  std::vector<Entry> sinks_;
  uint32_t next_cookie_ = 1;
  std::atomic<int64_t> reply_wait_ms_{0};
};

}  // namespace zimo::automation
