// The NC event hub in one process: sinks of two objects, clients counted
// per controller, the queued events' thread and the questions' lanes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/event_sink.h"
#include "nc/automation/nc_events.h"
#include "nc/runtime/controller.h"

namespace zimo::server {
namespace nc_events_test {
namespace {

using namespace std::chrono_literals;

using automation::DispId;
using automation::HRESULT;
using automation::S_OK;
using automation::Variant;

// One event as a sink received it: DISPID and the arguments as text.
struct Received {
  DispId id;
  std::vector<std::string> args;
  std::thread::id thread{};
  bool operator==(const Received& o) const { return id == o.id && args == o.args; }
};

Received R(DispId id, std::vector<std::string> args) { return {id, std::move(args), {}}; }

std::string Show(const Variant& v) {
  automation::Bstr b;
  if (v.vt() == automation::VT_BSTR && automation::Succeeded(v.To(&b))) return b.ToAnsi();
  int32_t n = 0;
  return automation::Succeeded(v.To(&n)) ? std::to_string(n) : "?";
}

// A client's sink: keeps what it got and answers `answer`.
class Client {
 public:
  explicit Client(int32_t answer = 0) : answer_(answer) {
    sink = automation::MakeEventSink(k_IZimoNCEvents, [this](DispId id, std::span<Variant> args,
                                                             Variant* result) -> HRESULT {
      Received r{id, {}, std::this_thread::get_id()};
      for (const Variant& a : args) r.args.push_back(Show(a));
      {
        std::lock_guard lock(mu_);
        got_.push_back(std::move(r));
      }
      if (on_event) on_event(id);
      if (result != nullptr) *result = Variant(answer_.load());
      return S_OK;
    });
  }
  std::vector<Received> got() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  void set_answer(int32_t a) { answer_ = a; }

  std::shared_ptr<automation::EventSink> sink;
  std::function<void(DispId)> on_event;

 private:
  std::atomic<int32_t> answer_;
  mutable std::mutex mu_;
  std::vector<Received> got_;
};

// A sink that implements some other event interface.
const automation::InterfaceInfo kOtherEvents{"_IOther", automation::MakeGuid(1, 2, 3, {4}), {}};

class NcEventsTest : public ::testing::Test {
 protected:
  NcEventsTest() {
    hub_.SetClientCounter([this](unsigned control) { return clients_[control & 1].load(); });
  }
  ~NcEventsTest() override { hub_.Stop(); }

  std::atomic<size_t> clients_[2] = {0, 0};
  NcEventHub hub_;
  int object_a_ = 0, object_b_ = 0;  // their addresses stand for two ZimoNC objects
};

TEST_F(NcEventsTest, AnErrorOfOneControllerReachesTheClientsOfBoth) {
  Client on0, on1;
  hub_.Add(&object_a_, on0.sink, 1);
  hub_.Add(&object_b_, on1.sink, 1);  // the same cookie of another object
  clients_[0] = 1;
  clients_[1] = 1;

  hub_.NotifyError(1, 2, 1, 0xC0100004u, 17, 'X', "Motor 2 following error");
  hub_.NotifyMessage(1, "Program feed hold commanded");
  hub_.Flush();

  const std::vector<Received> want = {
      R(1, {"1", "2", "1", std::to_string(static_cast<int32_t>(0xC0100004u)), "17", "88",
            "Motor 2 following error"}),
      R(2, {"1", "Program feed hold commanded"})};
  EXPECT_EQ(on0.got(), want);
  EXPECT_EQ(on1.got(), want);
  // Fired by the event thread, not by the raiser.
  for (const Received& r : on0.got()) EXPECT_NE(r.thread, std::this_thread::get_id());

  // The object that goes takes its sinks along; the other keeps hearing.
  hub_.RemoveAll(&object_a_);
  hub_.NotifyMessage(0, "again");
  hub_.Flush();
  EXPECT_EQ(on0.got().size(), 2u);
  ASSERT_EQ(on1.got().size(), 3u);
  EXPECT_EQ(on1.got()[2], R(2, {"0", "again"}));
}

TEST_F(NcEventsTest, WithoutClientsNothingFiresQuestionsAreNoAndSearchesGoOn) {
  Client c(7);
  hub_.Add(&object_a_, c.sink, 1);
  clients_[1] = 1;  // controller 0 has none

  hub_.NotifyError(0, 2, 2, 5, 0, ' ', "not heard");
  hub_.NotifyMessage(0, "not heard");
  EXPECT_EQ(hub_.AskClient(0, 0x40110026, "Change the offset?"), 0);
  EXPECT_EQ(hub_.NotifySearchProgress(0, 50), 1);
  hub_.Flush();
  EXPECT_TRUE(c.got().empty());

  // With a client the answers are the client's: a question counts as yes
  // only for 1, the search gets the answer as it is.
  clients_[0] = 1;
  EXPECT_EQ(hub_.AskClient(0, 0x40110026, "Change the offset?"), 0);  // answered 7
  c.set_answer(1);
  EXPECT_EQ(hub_.AskClient(0, 0x40110026, "Change the offset?"), 1);
  c.set_answer(0);
  EXPECT_EQ(hub_.NotifySearchProgress(0, 100), 0);
  const std::vector<Received> want = {R(4, {"0", "1074855974", "Change the offset?"}),
                                      R(4, {"0", "1074855974", "Change the offset?"}),
                                      R(5, {"0", "100"})};
  EXPECT_EQ(c.got(), want);
  // Questions are asked on the sink's own lane, not on the caller's thread.
  for (const Received& r : c.got()) EXPECT_NE(r.thread, std::this_thread::get_id());
}

// A handler that waits, in its sink's lane, until the test lets it go.
class Gate {
 public:
  // Blocks until Open(); Entered() counts the handlers that came.
  void Pass() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits (outer limit only a hang reaches) until `n` handlers came.
  bool Entered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 120s, [&] { return entered_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int entered_ = 0;
};

// Runs `ask` on a thread of its own and gives its answer; a question still
// waiting after the outer limit (asleep behind a sleeping handler) fails
// the test, and `unblock` lets it end.
long AnsweredWhile(const std::function<long()>& ask, const std::function<void()>& unblock) {
  auto answer = std::async(std::launch::async, ask);
  if (answer.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "the question waited for a sleeping client";
    unblock();
  }
  return answer.get();
}

TEST_F(NcEventsTest, ASinkWithoutTheEventInterfaceIsNeverAsked) {
  bool other_called = false;
  auto other = automation::MakeEventSink(kOtherEvents, [&](DispId, std::span<Variant>, Variant*) {
    other_called = true;
    return S_OK;
  });
  Client only(2);
  hub_.Add(&object_a_, other, 2);
  hub_.Add(&object_a_, only.sink, 1);
  clients_[0] = 1;

  EXPECT_EQ(hub_.FireMessageQuery(0, 9, "q"), 2);
  EXPECT_EQ(hub_.NotifySearchProgress(0, 50), 2);
  EXPECT_FALSE(other_called);
  EXPECT_EQ(only.got().size(), 2u);
  EXPECT_EQ(hub_.SinkCount(), 2u);
}

// Each sink is asked on its own lane and the first answer is taken: a
// client asleep in its handler (advised first, so an asker going through
// the sinks in turn meets it first) holds up neither a tool-change question
// nor a search that another client answers. What the sleeper answers once
// it wakes counts for nothing, and a question answered before its turn
// never reaches it.
TEST_F(NcEventsTest, TheFirstAnswerIsTakenAndASleepingClientDelaysNoOther) {
  Gate gate;
  Client asleep(9), awake(5);
  asleep.on_event = [&](DispId) { gate.Pass(); };
  // The first question reaches the sleeper before anyone answers it.
  awake.on_event = [&](DispId) { (void)gate.Entered(1); };
  hub_.Add(&object_a_, asleep.sink, 1);
  hub_.Add(&object_b_, awake.sink, 1);
  clients_[0] = 1;
  const auto wake = [&] { gate.Open(); };

  struct Row {
    const char* what;
    int32_t awake_answers;
    std::function<long()> ask;
    long want;
  };
  const Row rows[] = {
      {"question", 5, [&] { return hub_.FireMessageQuery(0, 0x40110026, "Change the offset?"); }, 5},
      {"tool change", 0, [&] { return hub_.AskClient(0, 0x40110026, "Change tool 3?"); }, 0},
      {"tool change yes", 1, [&] { return hub_.AskClient(0, 0x40110026, "Change tool 3?"); }, 1},
      {"search stopped", 0, [&] { return hub_.NotifySearchProgress(0, 50); }, 0},
      {"search goes on", 1, [&] { return hub_.NotifySearchProgress(0, 100); }, 1},
  };
  for (const Row& row : rows) {
    awake.set_answer(row.awake_answers);
    EXPECT_EQ(AnsweredWhile(row.ask, wake), row.want) << row.what;
  }
  // Answered questions do not pile up for the sleeper (a search asks every
  // few lines): at most the last one is held.
  EXPECT_LE(hub_.QuestionsWaiting(), 1u);
  ASSERT_TRUE(gate.Entered(1));
  wake();
  hub_.Flush();
  // The sleeper heard the first question only; the others were answered
  // before its lane was free again.
  ASSERT_EQ(asleep.got().size(), 1u);
  EXPECT_EQ(asleep.got()[0].args[2], "Change the offset?");
  EXPECT_EQ(awake.got().size(), std::size(rows));

  // Awake again, alone: its own answer counts.
  hub_.Remove(&object_b_, 1);
  EXPECT_EQ(hub_.NotifySearchProgress(0, 150), 9);
}

// The only client sleeps in a question's handler (a dialog nobody closes):
// its question, and every question other calls ask on either controller,
// end at the wait's bound as though no client had answered: the tool is
// not changed, the search goes on. Its late answer is dropped.
TEST_F(NcEventsTest, AClientAsleepInAQuestionHoldsUpNoQuestionPastTheBound) {
  hub_.SetQuestionWait(std::chrono::milliseconds(500));
  Gate gate;
  Client asleep(1);
  asleep.on_event = [&](DispId) { gate.Pass(); };
  hub_.Add(&object_a_, asleep.sink, 1);
  clients_[0] = 1;
  clients_[1] = 1;
  const auto wake = [&] { gate.Open(); };
  auto first = std::async(std::launch::async,
                          [&] { return hub_.AskClient(0, 0x40110026, "Change tool 3?"); });
  ASSERT_TRUE(gate.Entered(1));
  const struct {
    const char* what;
    std::function<long()> ask;
    long want;
  } rows[] = {
      {"tool change, same controller", [&] { return hub_.AskClient(0, 0x40110026, "Change tool 4?"); }, 0},
      {"tool change, other controller", [&] { return hub_.AskClient(1, 0x40110026, "Change tool 5?"); }, 0},
      {"search, other controller", [&] { return hub_.NotifySearchProgress(1, 40); }, 1},
      {"question, other controller", [&] { return hub_.FireMessageQuery(1, 0x40110026, "Offset?"); }, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(AnsweredWhile(row.ask, wake), row.want) << row.what;
  EXPECT_EQ(AnsweredWhile([&] { return first.get(); }, wake), 0) << "the sleeper's own question";
  wake();
  hub_.Flush();
}

// A handler that asks a question of its own before it answers (a client
// calling back into the controller from its question's handler): the
// nested question reaches the same sink while it still handles the first,
// and both are answered.
TEST_F(NcEventsTest, AQuestionAskedFromInsideAHandlerIsAnswered) {
  std::atomic<long> inner{-1};
  Client only(4);
  only.on_event = [&](DispId id) {
    if (id == kNcEventSearchProgress) inner = hub_.FireMessageQuery(0, 7, "inner");
  };
  hub_.Add(&object_a_, only.sink, 1);
  clients_[0] = 1;
  EXPECT_EQ(AnsweredWhile([&] { return hub_.NotifySearchProgress(0, 50); }, [] {}), 4);
  EXPECT_EQ(inner.load(), 4);
  const std::vector<Received> want = {R(5, {"0", "50"}), R(4, {"0", "7", "inner"})};
  EXPECT_EQ(only.got(), want);
}

// A sink that goes away while its handler holds a question (its client
// unadvised, or left) no longer counts: the question ends with the answer
// of nobody (no; a search goes on) without waiting for that handler, and
// its late answer is dropped.
TEST_F(NcEventsTest, ASinkThatGoesAwayMidQuestionIsNotWaitedFor) {
  struct Row {
    const char* what;
    std::function<long()> ask;
    long want;
  };
  const Row rows[] = {
      {"tool change", [&] { return hub_.AskClient(0, 0x40110026, "Change tool 3?"); }, 0},
      {"search", [&] { return hub_.NotifySearchProgress(0, 50); }, 1},
  };
  uint32_t cookie = 1;
  for (const Row& row : rows) {
    auto gate = std::make_shared<Gate>();
    Client leaving(1);
    leaving.on_event = [gate](DispId) { gate->Pass(); };
    // A client whose calls fail (its process ended) answers nothing either.
    auto dead = automation::MakeEventSink(k_IZimoNCEvents, [](DispId, std::span<Variant>, Variant*) {
      return automation::E_FAIL;
    });
    hub_.Add(&object_a_, leaving.sink, cookie);
    hub_.Add(&object_b_, dead, cookie);
    clients_[0] = 1;
    auto answer = std::async(std::launch::async, row.ask);
    ASSERT_TRUE(gate->Entered(1)) << row.what;
    hub_.Remove(&object_a_, cookie);
    if (answer.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << row.what << ": the question waited for a sink that went away";
      gate->Open();
    }
    EXPECT_EQ(answer.get(), row.want) << row.what;
    gate->Open();
    hub_.Remove(&object_b_, cookie);
    hub_.Stop();  // the late handler is done with `leaving`
    ++cookie;
  }
  EXPECT_EQ(hub_.SinkCount(), 0u);
}

// A search goes on unless a client answers otherwise: with an object that
// opened the controller but advised no sink, or only sinks that cannot
// answer (another interface, a client gone), nobody asked it to stop.
// Questions stay unanswered, that is no.
TEST_F(NcEventsTest, ASearchNobodyAnswersGoesOn) {
  clients_[0] = 1;
  EXPECT_EQ(hub_.NotifySearchProgress(0, 50), 1);

  auto other = automation::MakeEventSink(
      kOtherEvents, [](DispId, std::span<Variant>, Variant*) { return S_OK; });
  auto gone = automation::MakeEventSink(
      k_IZimoNCEvents, [](DispId, std::span<Variant>, Variant*) { return automation::E_FAIL; });
  hub_.Add(&object_a_, other, 1);
  hub_.Add(&object_a_, gone, 2);
  EXPECT_EQ(hub_.NotifySearchProgress(0, 100), 1);
  EXPECT_EQ(hub_.AskClient(0, 0x40110026, "Change the offset?"), 0);

  // A client that answers is heard, also when it says stop.
  Client stop(0);
  hub_.Add(&object_b_, stop.sink, 1);
  EXPECT_EQ(hub_.NotifySearchProgress(0, 150), 0);
  stop.set_answer(1);
  EXPECT_EQ(hub_.NotifySearchProgress(0, 200), 1);
}

// The raiser holds a lock that the handler needs: the queued error is fired
// on the event thread once the raiser let go, never inside the raise.
TEST_F(NcEventsTest, AnErrorHandlerMayTakeTheLockTheRaiserHeld) {
  Client c;
  std::mutex control_lock;
  std::atomic<bool> raise_returned{false};
  std::atomic<bool> took_lock{false};
  const std::thread::id raiser = std::this_thread::get_id();
  c.on_event = [&](DispId) {
    if (std::this_thread::get_id() == raiser) return;  // fired inside the raise: fails below
    std::lock_guard lock(control_lock);  // as a handler calling back into the controller
    took_lock = raise_returned.load();
  };
  hub_.Add(&object_a_, c.sink, 1);
  clients_[0] = 1;
  {
    std::lock_guard lock(control_lock);
    hub_.Error(0, nc::NcErrorMode::kStop, nc::NcErrorType::kCode, 0xC0110001u, 3, ' ', "held");
    raise_returned = true;
  }
  hub_.Flush();
  ASSERT_EQ(c.got().size(), 1u);
  EXPECT_TRUE(took_lock);
}

// Another client advises and unadvises in a loop while a burst of errors
// fires: the advised clients get every one, in order, and the sinks taken
// out meanwhile stay alive as long as a firing holds them (sanitizer build).
TEST_F(NcEventsTest, AdvisingAndUnadvisingDuringABurstLosesNothing) {
  Client steady;
  hub_.Add(&object_a_, steady.sink, 1);
  clients_[0] = 1;
  std::atomic<bool> done{false};
  std::thread churn([&] {
    uint32_t cookie = 1;
    while (!done) {
      // The sink owns what its handler touches; only the hub keeps it.
      auto passing = automation::MakeEventSink(
          k_IZimoNCEvents, [seen = std::make_shared<std::vector<int32_t>>()](
                               DispId, std::span<Variant> args, Variant*) {
            int32_t id = 0;
            (void)args[3].To(&id);
            seen->push_back(id);
            return S_OK;
          });
      hub_.Add(&object_b_, passing, cookie);
      hub_.Remove(&object_b_, cookie);
      hub_.Add(&object_b_, std::move(passing), cookie + 1);
      hub_.RemoveAll(&object_b_);
      cookie += 2;
    }
  });
  constexpr int kBurst = 500;
  for (int i = 0; i < kBurst; ++i) hub_.NotifyError(0, 1, 3, static_cast<uint32_t>(i), 0, ' ', "e");
  hub_.Flush();
  done = true;
  churn.join();

  const std::vector<Received> got = steady.got();
  ASSERT_EQ(got.size(), static_cast<size_t>(kBurst));
  for (int i = 0; i < kBurst; ++i) EXPECT_EQ(got[i].args[3], std::to_string(i));
  EXPECT_EQ(hub_.SinkCount(), 1u);
}

// A client whose handler does not return (a dialog waiting for its
// operator, a stopped process) holds up nobody else: the other clients
// hear the errors that follow, and the slow one gets them, in order, once
// its handler returns.
TEST_F(NcEventsTest, AClientThatDoesNotReturnHoldsUpNoOtherClient) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  Client slow, quick;
  slow.on_event = [&](DispId) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
  };
  std::atomic<int> heard{0};
  quick.on_event = [&](DispId) { heard.fetch_add(1); };
  hub_.Add(&object_a_, slow.sink, 1);
  hub_.Add(&object_b_, quick.sink, 1);
  clients_[0] = 1;
  for (int i = 0; i < 3; ++i) hub_.NotifyError(0, 1, 3, static_cast<uint32_t>(i), 0, ' ', "e");
  // A generous deadline that fails the test, never hangs it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (heard.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(heard.load(), 3);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  hub_.Flush();
  ASSERT_EQ(slow.got().size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(slow.got()[i].args[3], std::to_string(i));
  EXPECT_EQ(quick.got().size(), 3u);
}

// A sink that unadvises itself inside its first Error: it hears nothing of
// what was queued behind it, the others hear everything, and a Flush or
// Stop from inside a handler returns at once rather than waiting for itself.
TEST_F(NcEventsTest, ASinkThatUnadvisesItselfInItsHandler) {
  Client leaving, staying;
  leaving.on_event = [&](DispId) {
    hub_.Remove(&object_a_, 7);
    hub_.Flush();
    hub_.Stop();
  };
  hub_.Add(&object_a_, leaving.sink, 7);
  hub_.Add(&object_b_, staying.sink, 1);
  clients_[0] = 1;
  for (int i = 0; i < 5; ++i) hub_.NotifyError(0, 1, 3, static_cast<uint32_t>(i), 0, ' ', "e");
  hub_.Flush();
  EXPECT_EQ(leaving.got().size(), 1u);
  EXPECT_EQ(staying.got().size(), 5u);
  EXPECT_EQ(hub_.SinkCount(), 1u);
}

TEST_F(NcEventsTest, AStoppedHubFiresWhatWasQueuedAndStartsAgain) {
  Client c;
  hub_.Add(&object_a_, c.sink, 1);
  clients_[0] = 1;
  for (int i = 0; i < 20; ++i) hub_.NotifyMessage(0, "m");
  hub_.Stop();
  EXPECT_EQ(c.got().size(), 20u);
  hub_.NotifyMessage(0, "after");
  hub_.Flush();
  EXPECT_EQ(c.got().size(), 21u);
}

// The controller reaches its clients through the hub once attached: its
// questions and search progress carry its own index.
TEST_F(NcEventsTest, AnAttachedControllerAsksThroughTheHub) {
  Client c(1);
  hub_.Add(&object_a_, c.sink, 1);
  nc::NcControl control(1);
  hub_.Attach(control);
  EXPECT_EQ(control.events().ask(0x40110026, "Set?"), 0);  // no client on Control 1
  EXPECT_EQ(control.events().search_progress(0, 50), 1);
  clients_[1] = 1;
  EXPECT_EQ(control.events().ask(0x40110026, "Set?"), 1);
  c.set_answer(3);
  EXPECT_EQ(control.events().search_progress(1, 150), 3);
  const std::vector<Received> want = {R(4, {"1", "1074855974", "Set?"}), R(5, {"1", "150"})};
  EXPECT_EQ(c.got(), want);
}

// The controller's error list reports through the hub: a new record is one
// Error event, a repeated one none.
TEST_F(NcEventsTest, RecordsOfTheErrorListBecomeErrorEvents) {
  Client c;
  hub_.Add(&object_a_, c.sink, 1);
  clients_[1] = 1;
  nc::NcErrorList::Setup setup;
  setup.control = 1;
  setup.events = &hub_;
  nc::NcErrorList list(setup);
  EXPECT_TRUE(list.AddError(0xC0110010u, nc::NcErrorMode::kWarning, nc::NcErrorType::kCode, 12,
                            'Z', "Bad word"));
  EXPECT_FALSE(list.AddError(0xC0110010u, nc::NcErrorMode::kWarning, nc::NcErrorType::kCode, 12,
                             'Z', "Bad word"));
  hub_.Flush();
  const std::vector<Received> want = {
      R(1, {"1", "1", "2", std::to_string(static_cast<int32_t>(0xC0110010u)), "12", "90",
            "Bad word"})};
  EXPECT_EQ(c.got(), want);
}

TEST(NcEventsInterface, DescribesTheFiveEvents) {
  ASSERT_EQ(k_IZimoNCEvents.members.size(), 5u);
  const char* names[] = {"Error", "Message", "Progress", "MessageQuery", "SearchProgress"};
  const size_t counts[] = {7, 2, 2, 3, 2};
  for (int i = 0; i < 5; ++i) {
    const automation::MemberInfo* m = k_IZimoNCEvents.Find(i + 1, automation::kMethod);
    ASSERT_NE(m, nullptr) << i + 1;
    EXPECT_EQ(m->name, names[i]);
    EXPECT_EQ(m->params.size(), counts[i]) << names[i];
  }
  EXPECT_EQ(k_IZimoNCEvents.Find(1, automation::kMethod)->params[5].type, automation::VT_I2);
}

}  // namespace
}  // namespace nc_events_test
}  // namespace zimo::server
