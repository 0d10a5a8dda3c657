#include "nc/automation/nc_events.h"

#include <algorithm>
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
  auto lane = std::make_shared<Lane>(std::move(sink));
  std::shared_ptr<Lane> replaced;  // let go outside the lock
  {
    std::lock_guard lock(sinks_mu_);
    bool found = false;
    for (auto& [order, s] : sinks_) {
      if (s.owner == owner && s.cookie == cookie) {
        replaced = std::exchange(s.lane, std::move(lane));
        found = true;
        break;
      }
    }
    if (!found) sinks_.emplace(next_order_++, Sink{owner, cookie, std::move(lane)});
  }
  if (replaced) Close(replaced);
}

void NcEventHub::Remove(const void* owner, uint32_t cookie) {
  std::shared_ptr<Lane> released;
  {
    std::lock_guard lock(sinks_mu_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->second.owner == owner && it->second.cookie == cookie) {
        released = std::move(it->second.lane);
        sinks_.erase(it);
        break;
      }
    }
  }
  if (released) Close(released);
}

void NcEventHub::RemoveAll(const void* owner) {
  std::vector<std::shared_ptr<Lane>> released;
  {
    std::lock_guard lock(sinks_mu_);
    for (auto it = sinks_.begin(); it != sinks_.end();) {
      if (it->second.owner == owner) {
        released.push_back(std::move(it->second.lane));
        it = sinks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& lane : released) Close(lane);
}

void NcEventHub::Close(const std::shared_ptr<Lane>& lane) {
  std::vector<std::shared_ptr<Question>> dropped;
  {
    std::lock_guard lock(lane->mu);
    lane->closed = true;
    // The sink answers none of its questions any more: the askers stop
    // counting on it, also for a question its handler still holds.
    dropped.assign(lane->asking.begin(), lane->asking.end());
    dropped.insert(dropped.end(), lane->questions.begin(), lane->questions.end());
    lane->asking.clear();
    lane->questions.clear();
  }
  for (const auto& q : dropped) {
    Done(*q, false, 0);
    Delivered();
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

bool NcEventHub::FireTo(automation::Dispatch& sink, DispId id, std::span<const Variant> args,
                        long* answer) {
  if (!sink.Supports(kIid_IZimoNCEvents)) return false;
  // Each sink gets the arguments as raised (a handler may have changed its
  // copy) and a result cleared before the call.
  std::vector<Variant> copy(args.begin(), args.end());
  Variant result;
  if (automation::Failed(sink.Invoke(id, kMethod, copy, &result, nullptr))) return false;
  int32_t value = 0;
  *answer = automation::Succeeded(result.To(&value)) ? value : 0;
  return true;
}

long NcEventHub::Fire(DispId id, std::span<Variant> args, bool* answered) {
  std::vector<std::shared_ptr<automation::Dispatch>> snapshot;
  {
    std::lock_guard lock(sinks_mu_);
    snapshot.reserve(sinks_.size());
    for (const auto& [order, s] : sinks_) snapshot.push_back(s.lane->sink);
  }
  long answer = 0;
  for (const auto& sink : snapshot) {
    long a = 0;
    if (!FireTo(*sink, id, args, &a)) continue;
    answer = a;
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
  bool answered = false;
  return Ask(control, kNcEventMessageQuery, message_id, 0, text, &answered);
}

long NcEventHub::FireSearchProgress(unsigned control, uint32_t line) {
  bool answered = false;
  return Ask(control, kNcEventSearchProgress, 0, line, {}, &answered);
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
  bool answered = false;
  const long answer = Ask(control, kNcEventSearchProgress, 0, line, {}, &answered);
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

namespace {
// Set on a lane's thread: a handler there must not wait for the lanes.
thread_local bool on_lane_thread = false;
}  // namespace

std::vector<std::shared_ptr<NcEventHub::Lane>> NcEventHub::Lanes() const {
  std::lock_guard lock(sinks_mu_);
  std::vector<std::shared_ptr<Lane>> lanes;
  lanes.reserve(sinks_.size());
  for (const auto& [order, s] : sinks_) lanes.push_back(s.lane);
  return lanes;
}

void NcEventHub::Enqueue(Queued event) {
  auto shared = std::make_shared<const Queued>(std::move(event));
  for (const auto& lane : Lanes()) {
    bool start = false;
    {
      std::lock_guard lock(lane->mu);
      if (lane->closed) continue;
      start = !std::exchange(lane->running, true);
      {
        std::lock_guard count(queue_mu_);
        ++queued_;
        if (start) ++running_;
      }
      lane->queue.push_back(shared);
    }
    // The thread ends by itself once the lane's queue is empty; Stop waits
    // for it through running_. It holds the lane only inside RunLane.
    if (start) std::thread([this, held = lane]() mutable { RunLane(std::move(held)); }).detach();
  }
}

long NcEventHub::Ask(unsigned control, DispId id, uint32_t number, uint32_t line,
                     std::string_view text, bool* answered) {
  if (!HasClients(control)) return 0;
  auto q = std::make_shared<Question>();
  q->id = id;
  q->control = control;
  q->number = number;
  q->line = line;
  q->text = std::string(text);
  q->wake = automation::CurrentWakeup();
  for (const auto& lane : Lanes()) {
    bool start = false;
    {
      std::lock_guard lock(lane->mu);
      if (lane->closed) continue;
      {
        std::lock_guard count(q->mu);
        ++q->pending;
      }
      start = HandQuestion(*lane, q);
      std::lock_guard count(queue_mu_);
      ++queued_;
      if (start) ++running_;
    }
    if (start) std::thread([this, lane, q] { AskOnLane(lane, q); }).detach();
  }
  // On the serving thread the calls that come meanwhile run: a handler's
  // calls back, other clients'. The question ends with the first answer,
  // once every sink is done with it, when the controller's last client
  // has left, when the server ends, or at the wait's bound: a client asleep
  // in a handler (of this question or of an earlier one, which this wait
  // may be nested in) holds up no caller longer.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(question_wait_ms_.load());
  std::thread([q, deadline] {
    std::unique_lock lock(q->mu);
    if (!q->ended.wait_until(lock, deadline, [&] { return q->left; })) q->wake();
  }).detach();
  (void)automation::WaitServing([&] {
    {
      std::lock_guard lock(q->mu);
      if (q->answered || q->pending == 0) return true;
    }
    return !HasClients(control) || std::chrono::steady_clock::now() >= deadline;
  });
  std::lock_guard lock(q->mu);
  q->left = true;  // later answers are dropped, sinks not yet asked are not
  q->ended.notify_all();
  *answered = q->answered;
  return q->answered ? q->answer : 0;
}

bool NcEventHub::HandQuestion(Lane& lane, const std::shared_ptr<Question>& q) {
  // Asked at once unless every question out to the sink is one nobody
  // waits for: then the sink is asleep in a handler, and the question
  // waits for the first of those calls to return. A question still waited
  // for may be the one whose handler is calling back and asking this one.
  bool now = lane.asking.empty();
  for (const auto& out : lane.asking) {
    std::lock_guard lock(out->mu);
    if (!out->Settled()) now = true;
  }
  if (now) {
    lane.asking.push_back(q);
    return true;
  }
  // Those waiting for the same sleeping handler that were settled meanwhile
  // (another sink answered, or their asker left) go now: a sink asleep
  // through a long search holds no pile of them.
  for (auto it = lane.questions.begin(); it != lane.questions.end();) {
    bool settled = false;
    {
      std::lock_guard lock((*it)->mu);
      settled = (*it)->Settled();
    }
    if (!settled) {
      ++it;
      continue;
    }
    Done(**it, false, 0);
    Delivered();
    it = lane.questions.erase(it);
  }
  lane.questions.push_back(q);
  return false;
}

size_t NcEventHub::QuestionsWaiting() const {
  size_t n = 0;
  for (const auto& lane : Lanes()) {
    std::lock_guard lock(lane->mu);
    n += lane->questions.size();
  }
  return n;
}

void NcEventHub::Done(Question& q, bool took, long answer) {
  automation::Wakeup wake;
  {
    std::lock_guard lock(q.mu);
    if (took && !q.Settled()) {
      q.answered = true;
      q.answer = answer;
    }
    --q.pending;
    wake = q.wake;
  }
  wake();
}

void NcEventHub::AskOnLane(std::shared_ptr<Lane> lane, std::shared_ptr<Question> q) {
  on_lane_thread = true;
  for (;;) {
    bool ask = false;
    {
      std::lock_guard lock(q->mu);
      ask = !q->Settled();  // answered by another sink meanwhile: not asked
    }
    long answer = 0;
    bool took = false;
    if (ask) {
      if (q->id == kNcEventMessageQuery) {
        Variant args[] = {Long(q->control), Long(q->number), Text(q->text)};
        took = FireTo(*lane->sink, q->id, args, &answer);
      } else {
        Variant args[] = {Long(q->control), Long(q->line)};
        took = FireTo(*lane->sink, q->id, args, &answer);
      }
    }
    std::shared_ptr<Question> next;
    bool mine = false;  // else the lane's closing counted it
    {
      std::lock_guard lock(lane->mu);
      auto it = std::find(lane->asking.begin(), lane->asking.end(), q);
      if (it != lane->asking.end()) {
        lane->asking.erase(it);
        mine = true;
      }
      if (!lane->questions.empty()) {
        next = std::move(lane->questions.front());
        lane->questions.pop_front();
        lane->asking.push_back(next);
      }
    }
    if (mine) {
      Done(*q, took, answer);
      Delivered();
    }
    if (next == nullptr) break;
    q = std::move(next);
  }
  q.reset();
  lane.reset();
  std::lock_guard lock(queue_mu_);
  --running_;
  queue_cv_.notify_all();
}

void NcEventHub::RunLane(std::shared_ptr<Lane> lane) {
  on_lane_thread = true;
  for (;;) {
    std::shared_ptr<const Queued> e;
    bool closed = false;
    {
      std::lock_guard lock(lane->mu);
      if (lane->queue.empty()) {
        lane->running = false;
        break;
      }
      e = std::move(lane->queue.front());
      lane->queue.pop_front();
      closed = lane->closed;
    }
    if (!closed) {
      long ignored = 0;
      if (e->id == kNcEventError) {
        Variant args[] = {Long(e->control), Long(e->mode), Long(e->type), Long(e->number),
                          Long(e->line),    Variant(e->axis), Text(e->text)};
        (void)FireTo(*lane->sink, e->id, args, &ignored);
      } else {
        Variant args[] = {Long(e->control), Text(e->text)};
        (void)FireTo(*lane->sink, e->id, args, &ignored);
      }
    }
    Delivered();
  }
  // The sink goes (when nothing else holds it) before the hub hears that
  // this thread is done with it.
  lane.reset();
  std::lock_guard lock(queue_mu_);
  --running_;
  queue_cv_.notify_all();
}

void NcEventHub::Delivered() {
  std::lock_guard lock(queue_mu_);
  ++fired_;
  queue_cv_.notify_all();
}

void NcEventHub::Flush() {
  if (on_lane_thread) return;  // a handler cannot wait for its own thread
  std::unique_lock lock(queue_mu_);
  const uint64_t target = queued_;
  queue_cv_.wait(lock, [this, target] { return fired_ >= target; });
}

void NcEventHub::Stop() {
  if (on_lane_thread) return;
  std::unique_lock lock(queue_mu_);
  queue_cv_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace zimo::server
