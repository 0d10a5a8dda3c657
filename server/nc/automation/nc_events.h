// The NC controllers' events to their clients (_IZimoNCEvents): one table
// of sinks for the whole server, shared by every ZimoNC object and both
// controllers, so a client hears both controllers and filters by the
// Control argument.
//
// Error and Message are raised by the controllers' worker threads while
// they hold buffer, control or error locks; they are queued for each sink
// and fired by a thread of that sink's own, outside every NC lock, so a
// handler may call back into the controller, and a handler that does not
// return holds up no other client.
//
// MessageQuery and SearchProgress (questions) come from inside a client's
// own call and want an answer: each sink is asked on a thread of its own
// (the sink's question lane) and the asker takes the first answer a sink
// gives; answers that come later are dropped. The asker waits with
// automation::WaitServing, so on the serving thread every call that
// arrives meanwhile still runs: a handler's calls back into the server (on
// the asker's own thread, so the recursive NC locks the asking operation
// holds are no obstacle) and every other client's. A question goes to a
// sink at once while the sink has no question out or one still waited for
// (its handler may be inside a call back that asks it); a sink still busy
// with a question nobody waits for any more (asleep in its handler) gets
// the next one when it returns, and one answered meanwhile not at all. The
// asker stops waiting once no sink is left to answer, the controller has
// no client any more, or the server ends.
//
// Every firing works on a snapshot of the sinks it holds a reference to, so
// a sink that is unadvised meanwhile stays alive until the firing is done
// with it.
#pragma once

#include <atomic>
#include <chrono>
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
#include <vector>

#include "automation/dispatch.h"
#include "automation/serving_wait.h"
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
  // (queued), questions and search progress (asked on the question lanes).
  // Call before the controller's open; calling again changes nothing.
  void Attach(nc::NcControl& control);

  // --- Firing to every sink on the calling thread, in the order the
  // sinks were added. The long of the last sink's answer, 0 when none
  // answered.
  long FireError(unsigned control, uint32_t mode, uint32_t type, uint32_t id, uint32_t line,
                 int16_t axis, std::string_view text);
  long FireMessage(unsigned control, std::string_view text);
  // --- The questions, each sink on its question lane: the first answer a
  // sink gives, 0 when none answered.
  long FireMessageQuery(unsigned control, uint32_t message_id, std::string_view text);
  long FireSearchProgress(unsigned control, uint32_t line);
  // Questions held for sinks asleep in a handler, not yet handed to them.
  size_t QuestionsWaiting() const;
  // How long an asker waits for a question's first answer: then it goes on
  // as though no client had answered (a tool change is not made, a search
  // goes on), and an answer that comes later is dropped.
  static constexpr std::chrono::milliseconds kQuestionWait{30000};
  void SetQuestionWait(std::chrono::milliseconds wait) { question_wait_ms_ = wait.count(); }

  // --- The controller's side: nothing happens while the controller has
  // no clients.
  // Queued for the event thread.
  void NotifyError(unsigned control, uint32_t mode, uint32_t type, uint32_t id, uint32_t line,
                   char axis, std::string_view text);
  void NotifyMessage(unsigned control, std::string_view text);
  // 1 when the first client to answer answered 1, else 0 (also without
  // clients, or when none answered).
  long AskClient(unsigned control, uint32_t message_id, std::string_view text);
  // 1 without clients or when no sink answers (go on), else the first
  // answer.
  long NotifySearchProgress(unsigned control, uint32_t line);

  // nc::NcClientEvents (the controller's error list and messages).
  void Error(unsigned control, nc::NcErrorMode mode, nc::NcErrorType type, uint32_t id,
             uint32_t line, char axis, std::string_view text) override;
  void Message(unsigned control, std::string_view text) override;

  // Waits until every event and question queued before the call has been
  // fired (or dropped: a sink unadvised meanwhile, a question answered
  // before the sink's turn). Does not wait when called by a handler.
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
  // A question out to the sinks and its first answer.
  struct Question {
    automation::DispId id;
    unsigned control;
    uint32_t number, line;
    std::string text;
    automation::Wakeup wake;  // the asker's
    std::mutex mu;
    size_t pending = 0;     // sinks handed the question and not done with it
    bool answered = false;  // a sink took it: `answer` is the one that counts
    long answer = 0;
    bool left = false;      // the asker stopped waiting
    std::condition_variable ended;  // `left` set
    bool Settled() const { return answered || left; }  // with mu held
  };
  // One sink's queued errors and messages, fired in order by a thread of
  // its own while there are any: a client whose handler does not return
  // holds up only its own events. Its questions go apart, each on a thread
  // of its own while a question out is still waited for (`asking`), else
  // queued for the thread that is done first (`questions`).
  struct Lane {
    explicit Lane(std::shared_ptr<automation::Dispatch> s) : sink(std::move(s)) {}
    const std::shared_ptr<automation::Dispatch> sink;
    std::mutex mu;
    std::deque<std::shared_ptr<const Queued>> queue;
    bool running = false;  // a thread fires the queue
    bool closed = false;   // unadvised: what is still queued is dropped
    std::vector<std::shared_ptr<Question>> asking;     // out to the sink now
    std::deque<std::shared_ptr<Question>> questions;   // to ask next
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
  // Asks every sink on its lane and waits for the first answer; *answered
  // is set when a sink gave one.
  long Ask(unsigned control, automation::DispId id, uint32_t number, uint32_t line,
           std::string_view text, bool* answered);
  // Hands `q` to the lane: true when a thread must start asking it.
  bool HandQuestion(Lane& lane, const std::shared_ptr<Question>& q);
  // A lane's question thread: asks `q`, then whatever was queued meanwhile.
  void AskOnLane(std::shared_ptr<Lane> lane, std::shared_ptr<Question> q);
  // One sink's part of a question done (asked, or dropped unasked).
  static void Done(Question& q, bool took, long answer);
  // Counts one delivery done (fired or dropped).
  void Delivered();
  // The sinks' lanes as they are now, in the order the sinks were added.
  std::vector<std::shared_ptr<Lane>> Lanes() const;
  // Unadvised: nothing queued is fired any more, and the sink's questions
  // count as done.
  void Close(const std::shared_ptr<Lane>& lane);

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
  std::atomic<int64_t> question_wait_ms_{kQuestionWait.count()};
};

}  // namespace zimo::server
