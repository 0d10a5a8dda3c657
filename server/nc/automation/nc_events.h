// The NC controllers' events to their clients (_IZimoNCEvents): one table
// of sinks for the whole server, shared by every ZimoNC object and both
// controllers, so a client hears both controllers and filters by the
// Control argument.
//
// Error and Message are raised by the controllers' worker threads while
// they hold buffer, control or error locks; they are queued for each sink
// and fired by a thread of that sink's own, outside every NC lock, so a
// handler may call back into the controller, and a handler that does not
// return holds up no other client. MessageQuery and SearchProgress come from
// inside a client's own call and want the answer at once: they fire on the
// calling thread. Every firing works on a snapshot of the sinks it holds a
// reference to, so a sink that is unadvised meanwhile stays alive until
// the firing is done with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "automation/dispatch.h"
#include "nc/automation/nc_event_interface.h"
#include "nc/runtime/error_list.h"

namespace zimo::nc {
class NcControl;
}

namespace zimo::server {

class NcEventHub : public nc::NcClientEvents {
 public:
  // The server's hub.
  static NcEventHub& Get();

  NcEventHub() = default;
  ~NcEventHub() override;
  NcEventHub(const NcEventHub&) = delete;
  NcEventHub& operator=(const NcEventHub&) = delete;

  // --- The sink table. A sink is known by the object it was advised to
  // and that object's cookie. Adding a key twice replaces the sink.
  void Add(const void* owner, std::shared_ptr<automation::Dispatch> sink, uint32_t cookie);
  void Remove(const void* owner, uint32_t cookie);
  // Every sink advised to `owner` (its object goes).
  void RemoveAll(const void* owner);
  size_t SinkCount() const;

  // How many objects have opened Control `control`; the wrappers below
  // fire nothing for a controller without clients. Unset: none.
  void SetClientCounter(std::function<size_t(unsigned control)> count);
  bool HasClients(unsigned control) const;

  // Makes the hub the controller's way to its clients: errors and messages
  // (queued), questions and search progress (at once). Call before the
  // controller's open; calling again changes nothing.
  void Attach(nc::NcControl& control);

  // --- Firing to every sink on the calling thread, in the order the
  // sinks were added. The long of the last sink's answer, 0 when none
  // answered.
  long FireError(unsigned control, uint32_t mode, uint32_t type, uint32_t id, uint32_t line,
                 int16_t axis, std::string_view text);
  long FireMessage(unsigned control, std::string_view text);
  long FireMessageQuery(unsigned control, uint32_t message_id, std::string_view text);
  long FireSearchProgress(unsigned control, uint32_t line);

  // --- The controller's side: nothing happens while the controller has
  // no clients.
  // Queued for the event thread.
  void NotifyError(unsigned control, uint32_t mode, uint32_t type, uint32_t id, uint32_t line,
                   char axis, std::string_view text);
  void NotifyMessage(unsigned control, std::string_view text);
  // At once: 1 when a client answered 1, else 0 (also without clients).
  long AskClient(unsigned control, uint32_t message_id, std::string_view text);
  // At once: 1 without clients or when no sink answers (go on), else the
  // answer.
  long NotifySearchProgress(unsigned control, uint32_t line);

  // nc::NcClientEvents (the controller's error list and messages).
  void Error(unsigned control, nc::NcErrorMode mode, nc::NcErrorType type, uint32_t id,
             uint32_t line, char axis, std::string_view text) override;
  void Message(unsigned control, std::string_view text) override;

  // Waits until every event queued before the call has been fired (or
  // dropped for a sink unadvised meanwhile). Does not wait when called by
  // a handler of a queued event.
  void Flush();
  // Fires what is queued and waits until the sinks' threads have ended
  // (the server's shutdown). Events queued later start them again.
  void Stop();

 private:
  struct Queued {
    automation::DispId id;
    unsigned control;
    uint32_t mode, type, number, line;
    int16_t axis;
    std::string text;
  };
  // One sink's queued errors and messages, fired in order by a thread of
  // its own while there are any: a client whose handler does not return
  // holds up only its own events.
  struct Lane {
    explicit Lane(std::shared_ptr<automation::Dispatch> s) : sink(std::move(s)) {}
    const std::shared_ptr<automation::Dispatch> sink;
    std::mutex mu;
    std::deque<std::shared_ptr<const Queued>> queue;
    bool running = false;  // a thread fires the queue
    bool closed = false;   // unadvised: what is still queued is dropped
  };
  struct Sink {
    const void* owner;
    uint32_t cookie;
    std::shared_ptr<Lane> lane;
  };

  // `answered` (when given) is set once a sink took the call.
  long Fire(automation::DispId id, std::span<automation::Variant> args,
            bool* answered = nullptr);
  // True when the sink took the call; *answer is its long (0 when none).
  static bool FireTo(automation::Dispatch& sink, automation::DispId id,
                     std::span<const automation::Variant> args, long* answer);
  void Enqueue(Queued event);
  void RunLane(std::shared_ptr<Lane> lane);
  // Counts one delivery done (fired or dropped).
  void Delivered();
  static void Close(const std::shared_ptr<Lane>& lane);

  mutable std::mutex sinks_mu_;
  std::map<uint64_t, Sink> sinks_;  // by the order of adding
  uint64_t next_order_ = 0;
  std::shared_ptr<const std::function<size_t(unsigned)>> count_;

  // Deliveries (an event to one sink) queued and done, and the lanes'
  // threads that run.
  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  uint64_t queued_ = 0, fired_ = 0;
  int running_ = 0;
};

}  // namespace zimo::server
