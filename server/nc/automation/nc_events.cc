#include "nc/automation/nc_events.h"

#include <utility>
#include <vector>

#include "nc/runtime/controller.h"
#include "core/server_ids.h"

namespace zimo::server {

using automation::Bstr;
using automation::DispId;
using automation::kMethod;
using automation::Variant;

namespace {

Variant Long(uint32_t v) { return Variant(static_cast<int32_t>(v)); }
Variant Text(std::string_view text) { return Variant(Bstr::FromAnsi(text)); }

}  // namespace

NcEventHub& NcEventHub::Get() {
  static NcEventHub hub;
  return hub;
}

NcEventHub::~NcEventHub() { Stop(); }

void NcEventHub::Add(const void* owner, std::shared_ptr<automation::Dispatch> sink,
                     uint32_t cookie) {
  if (!sink) return;
  std::shared_ptr<automation::Dispatch> replaced;  // let go outside the lock
  std::lock_guard lock(sinks_mu_);
  for (auto& [order, s] : sinks_) {
    if (s.owner == owner && s.cookie == cookie) {
      replaced = std::exchange(s.sink, std::move(sink));
      return;
    }
  }
  sinks_.emplace(next_order_++, Sink{owner, cookie, std::move(sink)});
}

void NcEventHub::Remove(const void* owner, uint32_t cookie) {
  std::shared_ptr<automation::Dispatch> released;
  std::lock_guard lock(sinks_mu_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->second.owner == owner && it->second.cookie == cookie) {
      released = std::move(it->second.sink);
      sinks_.erase(it);
      return;
    }
  }
}

void NcEventHub::RemoveAll(const void* owner) {
  std::vector<std::shared_ptr<automation::Dispatch>> released;
  std::lock_guard lock(sinks_mu_);
  for (auto it = sinks_.begin(); it != sinks_.end();) {
    if (it->second.owner == owner) {
      released.push_back(std::move(it->second.sink));
      it = sinks_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t NcEventHub::SinkCount() const {
  std::lock_guard lock(sinks_mu_);
  return sinks_.size();
}

void NcEventHub::SetClientCounter(std::function<size_t(unsigned control)> count) {
  auto shared = std::make_shared<const std::function<size_t(unsigned)>>(std::move(count));
  std::lock_guard lock(sinks_mu_);
  count_ = std::move(shared);
}

bool NcEventHub::HasClients(unsigned control) const {
  std::shared_ptr<const std::function<size_t(unsigned)>> count;
  {
    std::lock_guard lock(sinks_mu_);
    count = count_;
  }
  // Called outside the table's lock: the counter takes the client lists'.
  return count && *count && (*count)(control) > 0;
}

void NcEventHub::Attach(nc::NcControl& control) {
  const unsigned index = control.controlIndex();
  control.set_client_events(this);
  // Messages reach the clients through set_client_events alone; a message
  // member here would send each one twice.
  control.events().message = nullptr;
  control.events().ask = [this, index](uint32_t id, const std::string& text) {
    return AskClient(index, id, text);
  };
  control.events().search_progress = [this, index](unsigned, uint32_t line) {
    return NotifySearchProgress(index, line);
  };
}

long NcEventHub::Fire(DispId id, std::span<Variant> args, bool* answered) {
  std::vector<std::shared_ptr<automation::Dispatch>> snapshot;
  {
    std::lock_guard lock(sinks_mu_);
    snapshot.reserve(sinks_.size());
    for (const auto& [order, s] : sinks_) snapshot.push_back(s.sink);
  }
  long answer = 0;
  for (const auto& sink : snapshot) {
    if (!sink->Supports(kIid_IZimoNCEvents)) continue;
    // Each sink gets the arguments as raised (a handler may have changed
    // its copy) and a result cleared before the call.
    std::vector<Variant> copy(args.begin(), args.end());
    Variant result;
    if (automation::Failed(sink->Invoke(id, kMethod, copy, &result, nullptr))) continue;
    int32_t value = 0;
    answer = automation::Succeeded(result.To(&value)) ? value : 0;
    if (answered != nullptr) *answered = true;
  }
  return answer;
}

long NcEventHub::FireError(unsigned control, uint32_t mode, uint32_t type, uint32_t id,
                           uint32_t line, int16_t axis, std::string_view text) {
  Variant args[] = {Long(control), Long(mode), Long(type), Long(id),
                    Long(line),    Variant(axis), Text(text)};
  return Fire(kNcEventError, args);
}

long NcEventHub::FireMessage(unsigned control, std::string_view text) {
  Variant args[] = {Long(control), Text(text)};
  return Fire(kNcEventMessage, args);
}

long NcEventHub::FireMessageQuery(unsigned control, uint32_t message_id, std::string_view text) {
  Variant args[] = {Long(control), Long(message_id), Text(text)};
  return Fire(kNcEventMessageQuery, args);
}

long NcEventHub::FireSearchProgress(unsigned control, uint32_t line) {
  Variant args[] = {Long(control), Long(line)};
  return Fire(kNcEventSearchProgress, args);
}

void NcEventHub::NotifyError(unsigned control, uint32_t mode, uint32_t type, uint32_t id,
                             uint32_t line, char axis, std::string_view text) {
  if (!HasClients(control)) return;
  Enqueue(Queued{kNcEventError, control, mode, type, id, line,
                 static_cast<int16_t>(static_cast<unsigned char>(axis)), std::string(text)});
}

void NcEventHub::NotifyMessage(unsigned control, std::string_view text) {
  if (!HasClients(control)) return;
  Enqueue(Queued{kNcEventMessage, control, 0, 0, 0, 0, 0, std::string(text)});
}

long NcEventHub::AskClient(unsigned control, uint32_t message_id, std::string_view text) {
  if (!HasClients(control)) return 0;
  return FireMessageQuery(control, message_id, text) == 1 ? 1 : 0;
}

long NcEventHub::NotifySearchProgress(unsigned control, uint32_t line) {
  if (!HasClients(control)) return 1;
  // Only a client's answer ends a search: with no sink that answers (none
  // advised, or its client gone) the search goes on as without clients.
  Variant args[] = {Long(control), Long(line)};
  bool answered = false;
  const long answer = Fire(kNcEventSearchProgress, args, &answered);
  return answered ? answer : 1;
}

void NcEventHub::Error(unsigned control, nc::NcErrorMode mode, nc::NcErrorType type,
                       uint32_t id, uint32_t line, char axis, std::string_view text) {
  NotifyError(control, static_cast<uint32_t>(mode), static_cast<uint32_t>(type), id, line, axis,
              text);
}

void NcEventHub::Message(unsigned control, std::string_view text) {
  NotifyMessage(control, text);
}

void NcEventHub::Enqueue(Queued event) {
  std::lock_guard lock(queue_mu_);
  queue_.push_back(std::move(event));
  ++queued_;
  // While a stop drains the queue its thread fires this one too.
  if (!thread_.joinable() && !stopping_) thread_ = std::thread([this] { Run(); });
  queue_cv_.notify_all();
}

void NcEventHub::Run() {
  std::unique_lock lock(queue_mu_);
  for (;;) {
    queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything fired
    Queued e = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    if (e.id == kNcEventError) {
      FireError(e.control, e.mode, e.type, e.number, e.line, e.axis, e.text);
    } else {
      FireMessage(e.control, e.text);
    }
    lock.lock();
    ++fired_;
    queue_cv_.notify_all();
  }
}

void NcEventHub::Flush() {
  std::unique_lock lock(queue_mu_);
  const uint64_t target = queued_;
  queue_cv_.wait(lock, [this, target] { return fired_ >= target; });
}

void NcEventHub::Stop() {
  std::thread ending;
  {
    std::lock_guard lock(queue_mu_);
    // A handler cannot wait for its own thread; a second stop finds none.
    if (!thread_.joinable() || stopping_ || thread_.get_id() == std::this_thread::get_id()) return;
    stopping_ = true;
    ending = std::move(thread_);
    queue_cv_.notify_all();
  }
  ending.join();
  std::lock_guard lock(queue_mu_);
  stopping_ = false;
  // Queued between the thread's last look and now.
  if (!queue_.empty()) thread_ = std::thread([this] { Run(); });
}

}  // namespace zimo::server
