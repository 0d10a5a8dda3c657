// The device object's methods that run many exchanges when the card stops
// answering part-way: what the client reads afterwards (LastCommError and
// GetLastCommErrorStr) names the exchange the card left unanswered, not
// what a later exchange of the same call left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "device_calls.h"
#include "device_server_fixture.h"

namespace zimo::server::testing {
namespace zimo_device_lost_card_test {
namespace {

using namespace device_calls;

// The result word's time-out bits, and the error texts of a read that timed
// out: a command's, and a block download's on the bus.
constexpr int32_t kTimeoutBits = 0x40000000;
constexpr char kTimeoutText[] = "Timeout during communication read";
constexpr char kBusTimeoutText[] = "Timeout during bus read";

int32_t LastError(Dispatch& o, int32_t device) {
  Variant e;
  EXPECT_EQ(Call(o, kLastCommError, {Variant(device)}, &e, kPropertyGet), S_OK);
  return e.i4();
}

Variant LastErrorText(Dispatch& o, int32_t device) {
  Variant why;
  EXPECT_EQ(Call(o, kGetLastCommErrorStr, {Variant(device), Variant::ByRef(&why, VT_BSTR)}),
            S_OK);
  return why;
}

TEST_F(DeviceServerTest, ClearGatherKeepsWhetherTheCardAnswered) {
  auto a = NewClient();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Call(*a, kOpen, {Variant(0)}), S_OK);

  // A card that answers: nothing kept.
  ASSERT_EQ(Call(*a, kClearGather, {Variant(0)}), S_OK);
  EXPECT_EQ(LastError(*a, 0), 0);

  // A card that does not: the time-out bits, and its text.
  ASSERT_EQ(control_.Command("mute 0 on"), "ok");
  ASSERT_EQ(Call(*a, kClearGather, {Variant(0)}), S_OK);
  EXPECT_EQ(LastError(*a, 0), kTimeoutBits);
  EXPECT_EQ(LastErrorText(*a, 0), Text(kTimeoutText));

  // It answers again: the next clear keeps 0 again.
  ASSERT_EQ(control_.Command("mute 0 off"), "ok");
  ASSERT_EQ(Call(*a, kClearGather, {Variant(0)}), S_OK);
  EXPECT_EQ(LastError(*a, 0), 0);
}

// The gathering's set-up, run and upload on a card that does not answer:
// each call's result says it failed, and what the client reads right after
// it names the time-out; once the card answers again, each keeps 0.
TEST_F(DeviceServerTest, GatherCallsKeepWhetherTheCardAnswered) {
  auto a = NewClient();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Call(*a, kOpen, {Variant(0)}), S_OK);
  const Variant d(0);

  struct Case {
    const char* name;
    DispId id;
    std::vector<Variant> in;  // after the device
    int outs;                 // VT_I4 out values; the last is the result
    // The result with a card that answers (the upload's depends on what the
    // card gathered between the calls before it, so it is not compared).
    std::optional<int32_t> answered;
    int32_t silent;           // and with one that does not
  };
  const std::vector<Case> cases = {
      {"SetGather", kSetGather, {Variant(0), Text("X:$0"), Variant(1)}, 1, 0, -1},
      {"InitGather", kInitGather, {Variant(0), Variant(0.5)}, 1, 1, 0},
      {"InitPlotGather", kInitPlotGather, {Variant(0), Variant(1)}, 1, 1, 0},
      {"StartGather", kStartGather, {}, 1, 1, 0},
      {"StopGather", kStopGather, {}, 0, 0, 0},
      {"CollectGatherData", kCollectGatherData, {}, 3, std::nullopt, 0},
  };
  const auto run = [&](const Case& c) {
    std::vector<Variant> outs(static_cast<size_t>(c.outs));
    std::vector<Variant> args = {d};
    for (const Variant& v : c.in) args.push_back(v);
    for (Variant& v : outs) args.push_back(Variant::ByRef(&v, automation::VT_I4));
    EXPECT_EQ(a->Invoke(c.id, automation::kMethod, args, nullptr, nullptr), S_OK) << c.name;
    return outs.empty() ? int32_t{0} : outs.back().i4();
  };

  for (const Case& c : cases) {
    ASSERT_EQ(control_.Command("mute 0 on"), "ok");
    EXPECT_EQ(run(c), c.silent) << c.name;
    EXPECT_EQ(LastError(*a, 0), kTimeoutBits) << c.name;
    EXPECT_EQ(LastErrorText(*a, 0), Text(kTimeoutText)) << c.name;
    ASSERT_EQ(control_.Command("mute 0 off"), "ok");
    const int32_t answered = run(c);
    if (c.answered) {
      EXPECT_EQ(answered, *c.answered) << c.name;
    }
    EXPECT_EQ(LastError(*a, 0), 0) << c.name;
  }
}

TEST_F(DeviceServerTest, ADownloadThatLostTheCardLeavesThatCauseAsTheDevicesError) {
  auto a = NewClient();
  ASSERT_NE(a, nullptr);
  // The card falls silent at the download's first progress report, inside
  // the program's buffer, and answers again as soon as the run reports the
  // error: the run's later exchanges (the buffer's close) are answered and
  // leave no error of their own.
  EventLog events;
  std::atomic<int> step{0};
  std::atomic<bool> control_ok{true};
  auto sink = events.MakeSink([&](DispId id, std::span<Variant> args) {
    if (id == 2 /* Progress */ && args.size() >= 2 && args[1].i4() < 100 && step == 0) {
      step = 1;
      if (control_.Command("mute 0 on") != "ok") control_ok = false;
    } else if (id == 1 /* Message */ && step == 1 && args.size() >= 2 &&
               args[1].vt() == VT_BSTR && args[1].bstr().ToAnsi().rfind("Error", 0) == 0) {
      step = 2;
      if (control_.Command("mute 0 off") != "ok") control_ok = false;
    }
  });
  uint32_t cookie = 0;
  ASSERT_EQ(a->Advise(kIid_IZimoDeviceEvents, sink, &cookie), S_OK);
  ASSERT_EQ(Call(*a, kOpen, {Variant(0)}), S_OK);

  const std::string program = WritePlcProgram(Home() + "/lost.pmc", 40);
  EXPECT_EQ(Call(*a, kDownload,
                 {Variant(0), Text(program.c_str()), Variant(0), Variant(0), Variant(0),
                  Variant(1)}),
            S_FALSE);
  ASSERT_EQ(step.load(), 2) << "the card was not silenced and heard again inside the run";
  ASSERT_TRUE(control_ok.load());
  EXPECT_EQ(LastErrorText(*a, 0), Text(kBusTimeoutText));

  // The card is usable: a plain query is answered right.
  Variant answer;
  EXPECT_EQ(Call(*a, kGetResponse, {Variant(0), Text("I10"), Variant::ByRef(&answer, VT_BSTR)}),
            S_OK);
  EXPECT_EQ(answer, Text("3713707\r"));
  EXPECT_EQ(a->Unadvise(kIid_IZimoDeviceEvents, cookie), S_OK);
}

// While the server's download has the card's program buffer open and has let
// the card's lock go to report its progress, another process's exchange
// waits for the download: its line is never stored in that buffer.
TEST_F(DeviceServerTest, AnotherProcessWaitsOutADownloadsReports) {
  auto a = NewClient();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Call(*a, kOpen, {Variant(0)}), S_OK);
  ASSERT_EQ(OpenZimoDevice(0), 1);  // this process, beside the server

  std::string reply;
  std::thread query;
  std::atomic<bool> asked{false};
  EventLog events;
  auto sink = events.MakeSink([&](DispId id, std::span<Variant> args) {
    if (id != 2 /* Progress */ || args.size() < 2 || args[1].i4() >= 100 || asked.exchange(true)) {
      return;
    }
    query = std::thread([&reply] {
      char buffer[256] = {};
      ZimoGetResponseExA(0, buffer, sizeof buffer, "I10");
      reply = buffer;
    });
    // The report lasts until the line reached the card (or a while): a
    // line sent in the report's gap would be stored in PLC 10.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<std::string> log = control_.Log(0);
      if (std::find(log.begin(), log.end(), "I10") != log.end()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  uint32_t cookie = 0;
  ASSERT_EQ(a->Advise(kIid_IZimoDeviceEvents, sink, &cookie), S_OK);

  const std::string program = WritePlcProgram(Home() + "/reports.pmc", 40);
  ASSERT_EQ(control_.Command("clear-log 0"), "ok");
  EXPECT_EQ(Call(*a, kDownload,
                 {Variant(0), Text(program.c_str()), Variant(0), Variant(0), Variant(0),
                  Variant(1)}),
            S_OK);
  ASSERT_TRUE(asked.load()) << "the download reported no progress";
  query.join();
  EXPECT_EQ(reply, "3713707\r");
  // The query reached the card after the buffer's close.
  const std::vector<std::string> log = control_.Log(0);
  const auto close = std::find(log.begin(), log.end(), "CLOSE");
  const auto i10 = std::find(log.begin(), log.end(), "I10");
  ASSERT_NE(i10, log.end());
  EXPECT_LT(close, i10);
  CloseZimoDevice(0);
  EXPECT_EQ(a->Unadvise(kIid_IZimoDeviceEvents, cookie), S_OK);
}

}  // namespace
}  // namespace zimo_device_lost_card_test
}  // namespace zimo::server::testing
