// A call that waits for work apart (WaitServingThen) leaves its reply for
// later: whichever serving loop sees its wait end sends it, also inside a
// later call's wait that the serving thread is still in. In-process calls
// wait where they are.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "automation/activation.h"
#include "automation/dispatch_table.h"
#include "automation/local_server.h"
#include "automation/serving_wait.h"
#include "temp_home.h"

namespace zimo::automation {
namespace later_reply_test {
namespace {

using namespace std::chrono_literals;

constexpr Guid kGateIid = MakeGuid(0x5A1D0001, 0x0011, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x11});
constexpr Guid kGateClsid = MakeGuid(0x5A1D0001, 0x0012, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x12});

constexpr DispId kWaitLater = 1, kWaitHere = 2;
constexpr ParamInfo kWaitParams[] = {{"gate", VT_I4}, {"seen", VT_I4, ParamDir::kOut}};
constexpr MemberInfo kGateMembers[] = {{kWaitLater, "WaitLater", kMethod, kWaitParams},
                                       {kWaitHere, "WaitHere", kMethod, kWaitParams}};
constexpr InterfaceInfo kGateInterface{"IGate", kGateIid, kGateMembers};

// Numbered gates the test opens, each with a value the call that waited
// for it hands back; the calls under way say so.
class Gates {
 public:
  void Began(int32_t gate) {
    std::lock_guard<std::mutex> hold(mu_);
    began_.insert(gate);
    wakes_.push_back(CurrentWakeup());
  }
  bool HasBegun(int32_t gate) {
    std::lock_guard<std::mutex> hold(mu_);
    return began_.count(gate) != 0;
  }
  void Open(int32_t gate, int32_t value) {
    std::vector<Wakeup> wakes;
    {
      std::lock_guard<std::mutex> hold(mu_);
      open_[gate] = value;
      wakes = wakes_;
    }
    for (const Wakeup& wake : wakes) wake();
  }
  bool IsOpen(int32_t gate) {
    std::lock_guard<std::mutex> hold(mu_);
    return open_.count(gate) != 0;
  }
  int32_t Value(int32_t gate) {
    std::lock_guard<std::mutex> hold(mu_);
    return open_[gate];
  }

 private:
  std::mutex mu_;
  std::set<int32_t> began_;
  std::map<int32_t, int32_t> open_;
  std::vector<Wakeup> wakes_;
};

class GateObject : public DispatchImpl<GateObject> {
 public:
  explicit GateObject(std::shared_ptr<Gates> gates) : gates_(std::move(gates)) {}

  // Waits for the gate; its reply may be left for later. Answers the
  // gate's value, S_FALSE when the server is told to end first.
  HRESULT WaitLater(int32_t gate, int32_t* seen) {
    gates_->Began(gate);
    return WaitServingThen([gates = gates_, gate] { return gates->IsOpen(gate); },
                           [gates = gates_, gate, seen](bool served) {
                             if (!served) return S_FALSE;
                             *seen = gates->Value(gate);
                             return S_OK;
                           });
  }
  // The same, waiting where it is (as a call that needs its answer in its
  // own frame does): the serving thread stays in its wait until it ends.
  HRESULT WaitHere(int32_t gate, int32_t* seen) {
    NestedWaits here;
    return WaitLater(gate, seen);
  }

  static const DispatchTable<GateObject>& Table() {
    using T = DispatchTable<GateObject>;
    static const T table(kGateInterface, {T::Bind<&GateObject::WaitLater>(kWaitLater),
                                          T::Bind<&GateObject::WaitHere>(kWaitHere)});
    return table;
  }

 private:
  std::shared_ptr<Gates> gates_;
};

// Polls `done` for up to ten minutes: for things that must happen (only a hang
// runs it out, however busy the machine).
template <typename F>
bool Eventually(F done) {
  for (auto end = std::chrono::steady_clock::now() + 600s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

struct Reply {
  HRESULT hr = E_FAIL;
  int32_t seen = -1;
};

class LaterReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Listen("later").ok());
    ASSERT_TRUE(server_
                    .RegisterClassObject(kGateClsid,
                                         [this](std::shared_ptr<Dispatch>* out) {
                                           *out = std::make_shared<GateObject>(gates_);
                                           return S_OK;
                                         })
                    .ok());
    serving_ = std::thread([this] { server_.Run(); });
  }
  void TearDown() override {
    // No call is left waiting for a gate.
    for (int32_t gate = 1; gate <= 9; ++gate) {
      if (!gates_->IsOpen(gate)) gates_->Open(gate, 0);
    }
    server_.Quit();
    serving_.join();
    // (A reply never given fails its call here: the connections end.)
    server_.Shutdown();
    for (auto& call : calls_) call.wait();
  }

  // A call of `member` for `gate` by a client of its own connection.
  std::shared_future<Reply> Ask(DispId member, int32_t gate) {
    auto connection = std::make_shared<ServerConnection>();
    auto opened = ServerConnection::Open(server_.socket_path());
    EXPECT_TRUE(opened.ok());
    if (opened.ok()) *connection = std::move(*opened);
    std::shared_future<Reply> call =
        std::async(std::launch::async, [connection, member, gate] {
          Reply reply;
          std::shared_ptr<Dispatch> object;
          if (connection->CreateInstance(kGateClsid, &object) != S_OK) return reply;
          Variant seen(int32_t{-1});
          reply.hr = object->Call(member, kMethod, {Variant(gate), Variant::ByRef(&seen, VT_I4)});
          int32_t value = -1;
          (void)seen.To(&value);
          reply.seen = value;
          return reply;
        }).share();
    calls_.push_back(call);
    EXPECT_TRUE(Eventually([&] { return gates_->HasBegun(gate); })) << "gate " << gate;
    return call;
  }

  zimo::testing::TempHome home_;
  std::shared_ptr<Gates> gates_ = std::make_shared<Gates>();
  LocalServer server_;
  std::thread serving_;
  std::vector<std::shared_future<Reply>> calls_;
};

bool Answered(const std::shared_future<Reply>& call) {
  return call.wait_for(0s) == std::future_status::ready;
}

// Three clients wait, the third where it is (so the serving thread stays in
// its wait, as it does in the open of a card that does not answer). Each
// gets its reply as soon as its own gate opens, in whatever order the gates
// open, while the calls after it still wait; the reply carries the value its
// answer wrote to the out argument.
TEST_F(LaterReplyTest, AReplyGoesOutOnceItsWaitEndsThoughALaterCallStillWaits) {
  const std::shared_future<Reply> first = Ask(kWaitLater, 1);
  const std::shared_future<Reply> second = Ask(kWaitLater, 2);
  const std::shared_future<Reply> nested = Ask(kWaitHere, 3);

  gates_->Open(2, 20);
  ASSERT_EQ(second.wait_for(600s), std::future_status::ready)
      << "the second call's reply waited for the calls served after it";
  EXPECT_EQ(second.get().hr, S_OK);
  EXPECT_EQ(second.get().seen, 20);
  EXPECT_FALSE(Answered(first));
  EXPECT_FALSE(Answered(nested));

  gates_->Open(1, 10);
  ASSERT_EQ(first.wait_for(600s), std::future_status::ready)
      << "the first call's reply waited for the call served after it";
  EXPECT_EQ(first.get().hr, S_OK);
  EXPECT_EQ(first.get().seen, 10);
  EXPECT_FALSE(Answered(nested));

  gates_->Open(3, 30);
  EXPECT_EQ(nested.get().hr, S_OK);
  EXPECT_EQ(nested.get().seen, 30);
}

// A call made in-process (no connection) waits where it is and returns its
// answer: it must not return before its gate opens.
TEST_F(LaterReplyTest, AnInProcessCallWaitsForItsAnswer) {
  auto object = std::make_shared<GateObject>(gates_);
  std::future<Reply> call = std::async(std::launch::async, [object] {
    Reply reply;
    Variant seen(int32_t{-1});
    reply.hr = object->Call(kWaitLater, kMethod, {Variant(4), Variant::ByRef(&seen, VT_I4)});
    (void)seen.To(&reply.seen);
    return reply;
  });
  ASSERT_TRUE(Eventually([&] { return gates_->HasBegun(4); }));
  EXPECT_NE(call.wait_for(0s), std::future_status::ready) << "the call did not wait";
  gates_->Open(4, 40);
  const Reply reply = call.get();
  EXPECT_EQ(reply.hr, S_OK);
  EXPECT_EQ(reply.seen, 40);
}

// The server told to end gives the replies still left as a wait the end
// ended: the client is answered, not left hanging.
TEST_F(LaterReplyTest, RepliesLeftWhenTheServerIsToldToEndAreGiven) {
  const std::shared_future<Reply> call = Ask(kWaitLater, 5);
  server_.Quit();
  ASSERT_EQ(call.wait_for(600s), std::future_status::ready) << "the left reply was never given";
  EXPECT_EQ(call.get().hr, S_FALSE);
  EXPECT_EQ(call.get().seen, -1);
}

}  // namespace
}  // namespace later_reply_test
}  // namespace zimo::automation
