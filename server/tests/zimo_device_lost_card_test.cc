// The device object's methods that run many exchanges when the card stops
// answering part-way: what the client reads afterwards (LastCommError and
// GetLastCommErrorStr) names the exchange the card left unanswered, not
// what a later exchange of the same call left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <fstream>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "device_calls.h"
#include "device_server_fixture.h"

namespace zimo::server::testing {
namespace zimo_device_lost_card_test {
namespace {

using namespace device_calls;
using automation::VT_I4;
using automation::VT_VARIANT;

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

// An array of longs whose upper bound (from 1) names the entry count.
automation::SafeArray Longs(const std::vector<int32_t>& values) {
  automation::SafeArray a =
      automation::SafeArray::Vector(VT_I4, static_cast<uint32_t>(values.size()), 1);
  std::memcpy(a.bytes().data(), values.data(), values.size() * sizeof(int32_t));
  return a;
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

// The calls whose result cannot tell a silent card (the ring scan, which
// would read it as a ring of absent nodes, and the background service's
// switch, which has none) keep whether the card answered, as the
// gathering's clear does.
TEST_F(DeviceServerTest, RingScanAndBackgroundSwitchKeepWhetherTheCardAnswered) {
  auto a = NewClient();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Call(*a, kOpen, {Variant(0)}), S_OK);
  const Variant d(0);
  Variant stations, active, table, handle;
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
      {"GetVarloNodes",
       [&] {
         std::vector<Variant> args = {d, Variant::ByRef(&stations, VT_I4),
                                      Variant::ByRef(&active, VT_I4)};
         return a->Invoke(kGetVarloNodes, automation::kMethod, args, nullptr, nullptr);
       }},
      {"AerivoAnalyze",
       [&] {
         std::vector<Variant> args = {d, Variant::ByRef(&table, VT_VARIANT),
                                      Variant::ByRef(&active, VT_I4)};
         return a->Invoke(kAerivoAnalyze, automation::kMethod, args, nullptr, nullptr);
       }},
      {"DPRBackGroundVar", [&] { return Call(*a, kDprBackGroundVar, {d, Variant(1)}); }},
      {"DPRVarBufInit",
       [&] {
         std::vector<Variant> args = {d, Variant(Longs({0x0, 0x28})), Variant(Longs({0, 0})),
                                      Variant::ByRef(&handle, VT_I4)};
         return a->Invoke(kDprVarBufInit, automation::kMethod, args, nullptr, nullptr);
       }},
  };
  for (const auto& [name, call] : calls) {
    ASSERT_EQ(control_.Command("mute 0 on"), "ok");
    EXPECT_EQ(call(), S_OK) << name;
    EXPECT_EQ(LastError(*a, 0), kTimeoutBits) << name;
    EXPECT_EQ(LastErrorText(*a, 0), Text(kTimeoutText)) << name;
    ASSERT_EQ(control_.Command("mute 0 off"), "ok");
    EXPECT_EQ(call(), S_OK) << name;
    EXPECT_EQ(LastError(*a, 0), 0) << name;
  }
  // The card has no ring stations: a scan it answered finds none, and that
  // is no error.
  EXPECT_EQ(active, Variant(0));
  // A scan the card left unanswered made no table: the next node query
  // scans again (muted: the time-out again); one it answered is kept, and a
  // node query reads it without the card.
  Variant enabled, io_node, id;
  const auto node_info = [&] {
    std::vector<Variant> args = {d, Variant(0), Variant::ByRef(&enabled, VT_I4),
                                 Variant::ByRef(&io_node, VT_I4), Variant::ByRef(&id, VT_I4)};
    return a->Invoke(kGetVarloNodeInfo, automation::kMethod, args, nullptr, nullptr);
  };
  const auto plain_query = [&] {
    Variant answer;
    EXPECT_EQ(Call(*a, kGetResponse, {d, Text("I10"), Variant::ByRef(&answer, VT_BSTR)}), S_OK);
    EXPECT_EQ(LastError(*a, 0), 0);
  };
  ASSERT_EQ(control_.Command("mute 0 on"), "ok");
  EXPECT_EQ(calls[0].second(), S_OK);  // GetVarloNodes
  ASSERT_EQ(control_.Command("mute 0 off"), "ok");
  plain_query();
  ASSERT_EQ(control_.Command("mute 0 on"), "ok");
  EXPECT_EQ(node_info(), S_OK);
  EXPECT_EQ(LastError(*a, 0), kTimeoutBits);
  ASSERT_EQ(control_.Command("mute 0 off"), "ok");
  EXPECT_EQ(calls[0].second(), S_OK);
  EXPECT_EQ(LastError(*a, 0), 0);
  plain_query();
  ASSERT_EQ(control_.Command("mute 0 on"), "ok");
  EXPECT_EQ(node_info(), S_OK);
  EXPECT_EQ(LastError(*a, 0), 0);
  EXPECT_EQ(enabled, Variant(-1));  // no station on node 0
  ASSERT_EQ(control_.Command("mute 0 off"), "ok");
  // Removing a user moves the others' lists as its init did.
  ASSERT_EQ(handle.vt(), VT_I4);
  ASSERT_GT(handle.i4(), 0);
  ASSERT_EQ(control_.Command("mute 0 on"), "ok");
  Call(*a, kDprVarBufRemove, {d, Variant(handle.i4())});
  EXPECT_EQ(LastError(*a, 0), kTimeoutBits);
  ASSERT_EQ(control_.Command("mute 0 off"), "ok");
}

// A single file sent as it stands: S_OK only when the card took every line.
TEST_F(DeviceServerTest, DownloadFileFailsUnlessTheCardTookEveryLine) {
  auto a = NewClient();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(Call(*a, kOpen, {Variant(0)}), S_OK);
  struct Case {
    const char* name;
    std::string text;
    bool silent;
    HRESULT result;
    int32_t kept;
  };
  const std::vector<Case> cases = {
      {"taken", "OPEN PLC 10 CLEAR\r\nP100=1\r\nP101=2\r\nCLOSE\r\n", false, S_OK, 0},
      {"a line refused", "P100=1\r\nNOSUCHWORD\r\nP101=2\r\n", false, S_FALSE, 0},
      {"silent", "OPEN PLC 10 CLEAR\r\nP100=1\r\nP101=2\r\nCLOSE\r\n", true, S_FALSE,
       kTimeoutBits},
  };
  for (const Case& c : cases) {
    const std::string path = Home() + "/single.pmc";
    std::ofstream(path, std::ios::binary) << c.text;
    if (c.silent) {
      ASSERT_EQ(control_.Command("mute 0 on"), "ok");
    }
    EXPECT_EQ(Call(*a, kDownloadFile, {Variant(0), Text(path.c_str())}), c.result) << c.name;
    EXPECT_EQ(LastError(*a, 0), c.kept) << c.name;
    if (c.silent) {
      EXPECT_EQ(LastErrorText(*a, 0), Text(kTimeoutText)) << c.name;
      ASSERT_EQ(control_.Command("mute 0 off"), "ok");
    }
    // No buffer is left open: a plain query gets its answer.
    Variant answer;
    EXPECT_EQ(Call(*a, kGetResponse, {Variant(0), Text("I10"), Variant::ByRef(&answer, VT_BSTR)}),
              S_OK)
        << c.name;
    EXPECT_EQ(answer, Text("3713707\r")) << c.name;
  }
  // A folder is no file: nothing to send, and no success.
  EXPECT_EQ(Call(*a, kDownloadFile, {Variant(0), Text(Home().c_str())}), S_FALSE);
}

// A report's handler that calls the object back and meets a silent card:
// that failure is its own call's; the download, whose lines the card took
// all, succeeds.
TEST_F(DeviceServerTest, AReportHandlersOwnFailedCallIsNotTheDownloadsFailure) {
  auto a = NewClient();
  ASSERT_NE(a, nullptr);
  EventLog events;
  std::atomic<int> step{0};
  std::atomic<HRESULT> inner{S_OK};
  std::atomic<bool> control_ok{true};
  auto sink = events.MakeSink([&](DispId id, std::span<Variant>) {
    if (id != 2 /* Progress */ || step != 0) return;
    step = 1;
    if (control_.Command("mute 0 on") != "ok") control_ok = false;
    Variant answer;
    inner = Call(*a, kGetResponse, {Variant(0), Text("I10"), Variant::ByRef(&answer, VT_BSTR)});
    if (control_.Command("mute 0 off") != "ok") control_ok = false;
    step = 2;
  });
  uint32_t cookie = 0;
  ASSERT_EQ(a->Advise(kIid_IZimoDeviceEvents, sink, &cookie), S_OK);
  ASSERT_EQ(Call(*a, kOpen, {Variant(0)}), S_OK);
  const std::string path = Home() + "/plain.pmc";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 30; ++i) out << "P" << 300 + i << "=" << i + 7 << "\r\n";
  }
  EXPECT_EQ(Call(*a, kDownloadFile, {Variant(0), Text(path.c_str())}), S_OK);
  ASSERT_EQ(step.load(), 2) << "the download reported no progress";
  ASSERT_TRUE(control_ok.load());
  EXPECT_EQ(inner.load(), S_FALSE);
  EXPECT_EQ(LastError(*a, 0), 0);
  Variant answer;
  EXPECT_EQ(Call(*a, kGetResponse, {Variant(0), Text("P329"), Variant::ByRef(&answer, VT_BSTR)}),
            S_OK);
  EXPECT_EQ(answer, Text("36\r"));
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

// While the server's download has PLC 10 open on the card and has let the
// card's lock go to report its progress, a query of this same process (the
// reporting client's own handler, or another client) must not go into the
// open buffer: it is refused, or answered after the buffer's close, never
// stored in the program with an empty answer as a success.
TEST_F(DeviceServerTest, AQueryInADownloadsReportNeverLandsInItsBuffer) {
  struct Case {
    const char* name;
    bool own_handler;  // the reporting client's own call, or a second client's
  };
  // Few enough lines for the listing to fit one reply; a progress report
  // every fifth line.
  constexpr int kLines = 20;
  // A failed exchange's bits (failure, card error and time-out) of the
  // result word, as LastCommError keeps them.
  constexpr int32_t kFailureBits = 0x70000000;
  for (const Case c : {Case{"the reporting client's handler", true},
                       Case{"a second client", false}}) {
    auto a = NewClient();
    ASSERT_NE(a, nullptr) << c.name;
    auto b = NewClient();
    ASSERT_NE(b, nullptr) << c.name;
    Dispatch& asker = c.own_handler ? *a : *b;
    ASSERT_EQ(Call(*a, kOpen, {Variant(0)}), S_OK) << c.name;
    ASSERT_EQ(Call(*b, kOpen, {Variant(0)}), S_OK) << c.name;

    std::atomic<bool> asked{false};
    std::atomic<bool> done{false};
    std::atomic<HRESULT> result{-1};
    Variant answer;
    std::thread query;
    EventLog events;
    auto sink = events.MakeSink([&](DispId id, std::span<Variant> args) {
      if (id != 2 /* Progress */ || args.size() < 2 || args[1].i4() >= 100 ||
          asked.exchange(true)) {
        return;
      }
      if (c.own_handler) {
        result = Call(asker, kGetResponse,
                      {Variant(0), Text("I10"), Variant::ByRef(&answer, VT_BSTR)});
        done = true;
        return;
      }
      query = std::thread([&] {
        result = Call(asker, kGetResponse,
                      {Variant(0), Text("I10"), Variant::ByRef(&answer, VT_BSTR)});
        done = true;
      });
      // The report lasts until the query is done, or a while (a hang guard:
      // a query that is served only after the report is checked after the
      // download).
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    uint32_t cookie = 0;
    ASSERT_EQ(a->Advise(kIid_IZimoDeviceEvents, sink, &cookie), S_OK) << c.name;

    const std::string program = WritePlcProgram(Home() + "/gap.pmc", kLines);
    ASSERT_EQ(control_.Command("clear-log 0"), "ok") << c.name;
    EXPECT_EQ(Call(*a, kDownload,
                   {Variant(0), Text(program.c_str()), Variant(0), Variant(0), Variant(0),
                    Variant(1)}),
              S_OK)
        << c.name;
    if (query.joinable()) query.join();
    ASSERT_TRUE(asked.load()) << c.name << ": the download reported no progress";
    ASSERT_TRUE(done.load()) << c.name;
    if (result.load() == S_OK) {
      EXPECT_EQ(answer, Text("3713707\r")) << c.name;
    } else {
      EXPECT_EQ(result.load(), S_FALSE) << c.name;
      EXPECT_EQ(LastError(asker, 0), kFailureBits) << c.name;
    }
    // Nothing reached the card between the buffer's OPEN and its CLOSE but
    // the file's own lines.
    const std::vector<std::string> log = control_.Log(0);
    const auto open = std::find(log.begin(), log.end(), "OPEN PLC 10 CLEAR");
    ASSERT_NE(open, log.end()) << c.name;
    const auto close = std::find(open, log.end(), "CLOSE");
    ASSERT_NE(close, log.end()) << c.name;
    EXPECT_EQ(std::find(open, close, "I10"), close) << c.name;
    EXPECT_EQ(close - open, kLines + 1) << c.name;
    // The program holds the file's lines only.
    Variant listing;
    ASSERT_EQ(Call(*a, kGetResponse,
                   {Variant(0), Text("LIST PLC 10"), Variant::ByRef(&listing, VT_BSTR)}),
              S_OK)
        << c.name;
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
      expected += "P" + std::to_string(100 + i) + "=" + std::to_string(i) + "\r";
    }
    EXPECT_EQ(listing, Text(expected.c_str())) << c.name;
    EXPECT_EQ(a->Unadvise(kIid_IZimoDeviceEvents, cookie), S_OK) << c.name;
  }
}

}  // namespace
}  // namespace zimo_device_lost_card_test
}  // namespace zimo::server::testing
