// The command ids and the events of a controller open on a simulated PCI
// card, the host playing the panel: what the card receives, and what a sink
// of the hub hears of the controller's errors and questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/event_sink.h"
#include "nc/automation/nc_events.h"
#include "nc/automation/operator_commands.h"
#include "nc/automation/zimo_nc_object.h"
#include "nc/runtime/control_actions.h"
#include "nc/translator/tools.h"
#include "nc_card_fixture.h"

namespace zimo::nc::testing {
namespace commands_card_test {
namespace {

class CommandsCardTest : public NcCardTest {
 protected:
  void TearDown() override {
    if (opened_ != nullptr) {
      opened_->Close();
      ForgetControlActions(*opened_);
    }
    NcCardTest::TearDown();
    hub_.Stop();
  }
  // Opens controller 0 on `device` as the NC object does: its events through
  // the hub, its actions with their hooks, then the open.
  NcControl& Open(uint32_t device) {
    NcControl& c = Control(0);
    hub_.Attach(c);
    ControlActions(c);
    opened_ = &c;
    EXPECT_TRUE(c.Open(device));
    return c;
  }
  // What the card received after the first `from` entries, without the
  // library's flush before each command.
  std::vector<std::string> LogSince(int card, std::size_t from) {
    const std::vector<std::string> log = Log(card);
    std::vector<std::string> since;
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i] != "^X") since.push_back(log[i]);
    }
    return since;
  }

  // Bits of card 0's DPR as the card holds them.
  static uint32_t CardBits(uint32_t offset, uint16_t first, uint16_t count) {
    uint32_t value = ~0u;
    EXPECT_NE(ZimoDPRGetMemBits(0, offset, first, count, &value), 0);
    return value;
  }

  // A client whose handler answers every search question "go on", first
  // calling `at` with the question's number (from 0).
  void AnswerSearches(std::function<void(int)> at) {
    auto asked = std::make_shared<int>(0);
    auto sink = automation::MakeEventSink(
        server::k_IZimoNCEvents,
        [asked, at = std::move(at)](automation::DispId id, std::span<automation::Variant>,
                                    automation::Variant* r) {
          if (id == server::kNcEventSearchProgress) at((*asked)++);
          if (r != nullptr) *r = automation::Variant(int32_t{1});
          return automation::S_OK;
        });
    hub_.Add(this, sink, 1);
    hub_.SetClientCounter([](unsigned c) { return c == 0 ? size_t{1} : size_t{0}; });
  }
  // How many starts `c` refused for a search under way.
  static size_t SearchRefusals(NcControl& c) {
    size_t n = 0;
    for (const NcErrorReport& r : c.ErrorRecords()) {
      n += r.id == 0x40110012 &&
           r.text == "Program cycle start refused: a search of the program is under way";
    }
    return n;
  }

  server::NcEventHub hub_;
  NcControl* opened_ = nullptr;
};

TEST_F(CommandsCardTest, CommandIdsReachTheCardAndErrorsTheSinks) {
  // The sink owns what it records: the close in TearDown may still raise an
  // error to it once this body has ended.
  struct Record {
    std::mutex mu;
    std::vector<std::string> heard;
  };
  auto record = std::make_shared<Record>();
  auto sink = automation::MakeEventSink(
      server::k_IZimoNCEvents,
      [record](automation::DispId id, std::span<automation::Variant> args, automation::Variant* r) {
        std::string line = std::to_string(id);
        for (const automation::Variant& a : args) {
          automation::Bstr b;
          int32_t n = 0;
          line += ' ';
          line += a.vt() == automation::VT_BSTR && automation::Succeeded(a.To(&b))
                      ? b.ToAnsi()
                      : (automation::Succeeded(a.To(&n)) ? std::to_string(n) : "?");
        }
        std::lock_guard lock(record->mu);
        record->heard.push_back(line);
        if (r != nullptr) *r = automation::Variant(int32_t{1});
        return automation::S_OK;
      });
  hub_.Add(this, sink, 1);
  hub_.SetClientCounter([](unsigned control) { return control == 0 ? size_t{1} : size_t{0}; });

  NcControl& c = Open(0);
  std::size_t mark = Log(0).size();
  EXPECT_TRUE(ExecuteOperatorCommand(c, 5090, 0, 150.0, nullptr));
  EXPECT_FALSE(ExecuteOperatorCommand(c, 5002, 0, 150.0, nullptr));
  EXPECT_FALSE(ExecuteOperatorCommand(c, 5116, 0, 150.0, nullptr));
  EXPECT_EQ(LogSince(0, mark), std::vector<std::string>{"&1%150.0"});

  // The card's panel PLC takes the panel: nothing is sent.
  mark = Log(0).size();
  EXPECT_TRUE(ExecuteOperatorCommand(c, 5000, 0, 0.0, nullptr));
  EXPECT_EQ(c.settings().operationMode, 0u);
  EXPECT_TRUE(ExecuteOperatorCommand(c, 5001, 0, 0.0, nullptr));
  EXPECT_EQ(c.settings().operationMode, 1u);
  EXPECT_TRUE(LogSince(0, mark).empty());

  // Y selected and single block toggled on: host and panel words on the card.
  EXPECT_TRUE(ExecuteOperatorCommand(c, 5058, 0, 0.0, nullptr));
  EXPECT_EQ(CardBits(14272, 8, 4), 2u);
  EXPECT_EQ(CardBits(14208, 8, 4), 2u);
  EXPECT_TRUE(ExecuteOperatorCommand(c, 5025, 0, 0.0, nullptr));
  EXPECT_EQ(CardBits(14216, 2, 1), 1u);

  // An error the controller records reaches the sink with Control 0; a
  // question is answered by it.
  c.AddError(0xC0110031u, NcErrorMode::kWarning, NcErrorType::kCode, 7, 'Y', "Bad feed");
  EXPECT_EQ(c.events().ask(0x40110026u, "Set the offset?"), 1);
  hub_.Flush();
  std::lock_guard lock(record->mu);
  const std::vector<std::string>& heard = record->heard;
  EXPECT_TRUE(InOrder(heard, {"4 0 1074855974 Set the offset?"})) << ::testing::PrintToString(heard);
  EXPECT_TRUE(InOrder(heard, {"1 0 1 2 " + std::to_string(static_cast<int32_t>(0xC0110031u)) +
                                  " 7 89 Bad feed"}))
      << ::testing::PrintToString(heard);
}

// A fatal error kills the motors. The error reaches the clients at once, the
// kill comes with the monitor's next pass: a controller closed in between
// (its client left as soon as it heard) must still send the kill.
TEST_F(CommandsCardTest, AFatalErrorHeardJustBeforeTheCloseStillKillsTheMotors) {
  NcControl& c = Open(0);
  // The monitor stopped between two passes, as a close finds it.
  c.StopMonitorThread();
  const std::size_t from = Log(0).size();
  c.AddError(0xC0110031u, NcErrorMode::kFatal, NcErrorType::kCode, 3, ' ', "Syntax error");
  c.Close();
  const std::vector<std::string> sent = LogSince(0, from);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "^K"), 1) << ::testing::PrintToString(sent);
}

// The monitor's passes have killed the motors for the fatal error already:
// its stop and the close send no further kill.
TEST_F(CommandsCardTest, AFatalErrorTheMonitorReactedToIsNotKilledAgainAtTheClose) {
  NcControl& c = Open(0);
  const std::size_t from = Log(0).size();
  c.AddError(0xC0110031u, NcErrorMode::kFatal, NcErrorType::kCode, 3, ' ', "Syntax error");
  const auto kills = [&] {
    const std::vector<std::string> sent = LogSince(0, from);
    return std::count(sent.begin(), sent.end(), "^K");
  };
  // The monitor's passes run every few milliseconds; only a hang reaches
  // the limit.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (kills() == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(kills(), 0);
  // The monitor stopped (after its passes' kills), then the close.
  c.StopMonitorThread();
  const auto before = kills();
  c.Close();
  EXPECT_EQ(kills(), before) << ::testing::PrintToString(LogSince(0, from));
}

// A search asks its clients how it goes on from inside a client's own call,
// and in the server the main thread runs other calls while it waits for
// the answers: a client may close or replace the program meanwhile (here
// its handler does, as a CloseFile or OpenFile arriving during the wait).
// The search must then end without result and touch nothing that went.
TEST_F(CommandsCardTest, AProgramClosedWhileASearchAsksEndsTheSearch) {
  std::string text = "G91\r\n";
  for (int i = 1; i < 120; ++i) text += i == 110 ? "X1 (findme)\r\n" : "X1\r\n";
  const std::string first = WriteProgram("long.nc", text);
  const std::string second = WriteProgram("other.nc", "X2\r\nX3 (findme)\r\n");
  std::function<void()> meanwhile;
  int asked = 0;
  auto sink = automation::MakeEventSink(
      server::k_IZimoNCEvents,
      [&](automation::DispId id, std::span<automation::Variant>, automation::Variant* r) {
        if (id == server::kNcEventSearchProgress && asked++ == 0 && meanwhile) meanwhile();
        if (r != nullptr) *r = automation::Variant(int32_t{1});
        return automation::S_OK;
      });
  hub_.Add(this, sink, 1);
  hub_.SetClientCounter([](unsigned control) { return control == 0 ? size_t{1} : size_t{0}; });
  NcControl& c = Open(0);

  // Closed while the search by command id asks.
  ASSERT_TRUE(c.LoadProgram(0, first));
  meanwhile = [&] { c.CloseMainProgram(0); };
  EXPECT_TRUE(ExecuteOperatorCommand(c, 5097, 0, 0.0, "FINDME"));
  EXPECT_GE(asked, 1);
  EXPECT_FALSE(c.HasProgram(0));

  // Replaced while a search for a line asks: the new program stays as
  // loaded, nothing of the old one is searched.
  ASSERT_TRUE(c.LoadProgram(0, first));
  asked = 0;
  meanwhile = [&] { EXPECT_TRUE(c.LoadProgram(0, second)); };
  EXPECT_FALSE(c.SearchLine(0, 100, true));
  EXPECT_GE(asked, 1);
  ASSERT_TRUE(c.HasProgram(0));
  EXPECT_EQ(c.cs(0).mainProgram->line_count, 2u);
}

// A cycle start given while a search asks its client (from the handler, as
// another client's call served during the question) is refused, saying why:
// the ring reset the search asks for made the start refuse itself unseen.
TEST_F(CommandsCardTest, AStartGivenWhileASearchAsksIsRefusedSayingWhy) {
  std::string text = "G91\r\n";
  for (int i = 1; i < 120; ++i) text += i == 110 ? "X1 (findme)\r\n" : "X1\r\n";
  bool started = false;
  int asked = 0;
  NcControl* control = nullptr;
  AnswerSearches([&](int n) {
    ++asked;
    if (n == 0) started = ExecuteOperatorCommand(*control, 5094, 0, 0.0, nullptr);
  });
  NcControl& c = Open(0);
  control = &c;
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("long.nc", text)));
  const size_t before = SearchRefusals(c);
  EXPECT_TRUE(ExecuteOperatorCommand(c, 5097, 0, 0.0, "FINDME"));
  EXPECT_GE(asked, 1);
  EXPECT_TRUE(started);
  EXPECT_EQ(SearchRefusals(c), before + 1);
}

// A search given from inside another search's question leaves the outer
// one under way: a start given at the outer one's next question is still
// refused, saying why (the inner one's end hid the outer, and the start was
// held back for its ring reset, unseen).
TEST_F(CommandsCardTest, AStartDuringASearchThatANestedSearchEndedInIsRefused) {
  NcControl& c = Open(0);
  std::string text = "G90 G1 F10\r\n";
  for (int i = 0; i < 100; ++i) text += i == 90 ? "Y1\r\n" : "X1\r\nX0\r\n";
  text += "M30\r\n";
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("p.nc", text)));
  // The inner search's one question is the second asked (then it finds
  // its text at once), inside the outer one's first; the start comes at
  // the outer one's second (the third asked).
  int asked = 0;
  AnswerSearches([&](int n) {
    asked = n + 1;
    if (n == 0) {
      EXPECT_TRUE(ExecuteOperatorCommand(c, 5097, 0, 0.0, "X1"));
    } else if (n == 2) {
      EXPECT_TRUE(ExecuteOperatorCommand(c, 5094, 0, 0.0, nullptr));
    }
  });
  const size_t before = SearchRefusals(c);
  EXPECT_TRUE(ExecuteOperatorCommand(c, 5097, 0, 0.0, "Y1"));
  EXPECT_GE(asked, 3);
  EXPECT_EQ(SearchRefusals(c), before + 1);
}

// The last client leaves (its object closes the controller) while a tool
// value change waits for the operator's answer: the answer that comes then
// changes nothing and starts no parser thread on the closed controller.
TEST_F(CommandsCardTest, AToolChangeAnsweredAfterTheControllerClosedChangesNothing) {
  // Shared with the handler's thread, which may outlive this call's wait.
  struct Leaving {
    std::atomic<size_t> clients{1};
    std::atomic<NcControl*> closing{nullptr};
    std::atomic<bool> closed{false};
  };
  auto leaving = std::make_shared<Leaving>();
  auto sink = automation::MakeEventSink(
      server::k_IZimoNCEvents,
      [leaving](automation::DispId id, std::span<automation::Variant>, automation::Variant* r) {
        NcControl* closing = leaving->closing.load();
        if (id == server::kNcEventMessageQuery && closing != nullptr) {
          leaving->clients = 0;
          closing->Close();
          leaving->closed = true;
        }
        if (r != nullptr) *r = automation::Variant(int32_t{1});
        return automation::S_OK;
      });
  hub_.Add(this, sink, 1);
  hub_.SetClientCounter(
      [leaving](unsigned control) { return control == 0 ? leaving->clients.load() : size_t{0}; });
  NcControl& c = Open(0);
  NcControlTables& tables = *c.translator().tables;
  const double before = GetToolGeometryOffset(tables, 0, 0, 'X', false);
  leaving->closing = &c;
  EXPECT_EQ(SetTypeToolOffset(tables, 0, 0, 'X', kToolGeometry, before + 2.5, 0, false), 0);
  // The question ends as the client count drops, maybe before the close
  // that follows it is over.
  ASSERT_TRUE(Eventually([&] { return leaving->closed.load(); }));
  EXPECT_EQ(GetToolGeometryOffset(tables, 0, 0, 'X', false), before);
  EXPECT_FALSE(c.threads_running());
}

// A tool value a client sets, one by one or all of a kind at once, changes
// only while no parser translates with the tool records: after the
// operator's yes it waits for the coordinate system's buffer lock.
TEST_F(CommandsCardTest, AToolValueSetByAClientWaitsForTheBufferLock) {
  auto asked = std::make_shared<std::atomic<bool>>(false);
  auto sink = automation::MakeEventSink(
      server::k_IZimoNCEvents,
      [asked](automation::DispId id, std::span<automation::Variant>, automation::Variant* r) {
        if (id == server::kNcEventMessageQuery) *asked = true;
        if (r != nullptr) *r = automation::Variant(int32_t{1});
        return automation::S_OK;
      });
  hub_.Add(this, sink, 1);
  hub_.SetClientCounter([](unsigned control) { return control == 0 ? size_t{1} : size_t{0}; });
  NcControl& c = NcControllers(0);  // the controller the object reaches
  hub_.Attach(c);
  ControlActions(c);
  opened_ = &c;
  ASSERT_TRUE(c.Open(0));
  // A touch-off asks only about a homed axis (Z is motor 3).
  ASSERT_TRUE(HomeMotors(0, 3));
  auto object = std::make_shared<server::ZimoNC>(nullptr);
  NcControlTables& tables = *c.translator().tables;
  // Four tools: the zero-all methods write each value to the settings, and
  // the machine's hundred (about 2000 writes) take minutes on a busy machine.
  tables.tools->numOfTools = 4;
  // Each case's first change: the zero-all methods start at tool 1's A; a
  // touch-off of the homed Z (at machine zero, no gauge block) proposes 0.
  const struct {
    const char* name;
    int tool;
    char letter;
    double set;  // the value it leaves, in millimetres
    std::function<automation::HRESULT()> call;
  } cases[] = {
      {"SetTypeToolOffset", 2, 'Z', 12.5,
       [&] {
         return object->SetTypeToolOffset(0, 0, 2, automation::Bstr(u"Z"), kToolGeometry, 1, 12.5);
       }},
      {"ZeroAllTypeToolOffsets", 0, 'A', 0.0,
       [&] { return object->ZeroAllTypeToolOffsets(0, 0, kToolGeometry); }},
      {"ZeroAllToolOffsets", 0, 'A', 0.0, [&] { return object->ZeroAllToolOffsets(0, 0); }},
      {"AutoSetToolOffset", 3, 'Z', 0.0, [&] { return object->AutoSetToolOffset(0, 0, 3, 'Z'); }},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ApplyTypeToolOffset(tables, 0, t.tool, t.letter, kToolGeometry, 7.0, t.tool, true);
    const auto value = [&] { return GetToolGeometryOffset(tables, 0, t.tool, t.letter, true); };
    ASSERT_DOUBLE_EQ(value(), 7.0);
    *asked = false;
    std::future<automation::HRESULT> set;
    {
      NcHold parser_translates(c.locks().buffer(0));
      set = std::async(std::launch::async, t.call);
      ASSERT_TRUE(Eventually([&] { return asked->load(); }));
      // Time for a change made without the lock to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_DOUBLE_EQ(value(), 7.0);
    }
    EXPECT_EQ(set.get(), automation::S_OK);
    EXPECT_DOUBLE_EQ(value(), t.set);
  }
}

// The program queries answer for the program the card executes: its name
// (the MDI buffer's as "MDI"), its status with the pass under way counted
// from 1, its label; "NO BUFFER" and -1 when the card runs none of the
// controller's programs, and the path "NO BUFFER" without a program.
TEST_F(CommandsCardTest, TheProgramQueriesAnswerForTheProgramTheCardRuns) {
  using automation::Bstr;
  NcControl& c = NcControllers(0);  // the controller the object reaches
  hub_.Attach(c);
  ControlActions(c);
  opened_ = &c;
  ASSERT_TRUE(c.Open(0));
  auto object = std::make_shared<server::ZimoNC>(nullptr);
  const std::string path = WriteProgram("part.nc", "O1234\r\nG1 X1 F100\r\nX2\r\nM30\r\n");
  ASSERT_TRUE(c.LoadProgram(0, path));
  ASSERT_TRUE(Eventually([&] { return c.parser_state(0) == kStateEndMain; }));
  const auto name = [&](int32_t main) {
    Bstr text;
    EXPECT_EQ(object->GetProgramName(0, 0, main, &text), automation::S_OK);
    return text.ToAnsi();
  };
  const auto program_path = [&](int32_t main) {
    Bstr text;
    EXPECT_EQ(object->GetProgramPath(0, 0, main, &text), automation::S_OK);
    return text.ToAnsi();
  };
  const auto number = [&] {
    int32_t n = 0;
    EXPECT_EQ(object->GetProgramNumber(0, 0, &n), automation::S_OK);
    return n;
  };
  EXPECT_EQ(name(0), "part.nc");
  EXPECT_EQ(name(1), "part.nc");
  EXPECT_EQ(program_path(0), path);
  EXPECT_EQ(number(), 1234);
  int32_t id = -1, lines = -1, line = -1, parse = -1, repeat = -1, count = -1;
  ASSERT_EQ(object->GetProgramStatus(0, 0, &id, &lines, &line, &parse, &repeat, &count),
            automation::S_OK);
  EXPECT_EQ(id, static_cast<int32_t>(c.cs(0).mainProgram->program_id));
  EXPECT_EQ(lines, 4);
  EXPECT_EQ(repeat, 1);
  EXPECT_EQ(count, 1);

  // The card reports a program id of none of the controller's programs.
  c.SetCardProgramId(0, 0x7FFFFFF0u);
  EXPECT_EQ(name(0), "");
  EXPECT_EQ(name(1), "NO BUFFER");
  EXPECT_EQ(number(), -1);
  EXPECT_EQ(object->GetProgramStatus(0, 0, &id, &lines, &line, &parse, &repeat, &count),
            automation::S_FALSE);

  // MDI mode: the card runs the MDI buffer.
  SetPanelMode(0, 3);
  ASSERT_TRUE(Eventually([&] { return c.currentMode() == 3 && !c.RotaryResetPending(); }));
  EXPECT_EQ(name(0), "MDI");

  // Without a program the path says so.
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return c.currentMode() == 1 && !c.RotaryResetPending(); }));
  c.CloseMainProgram(0);
  EXPECT_EQ(program_path(0), "NO BUFFER");
}

}  // namespace
}  // namespace commands_card_test
}  // namespace zimo::nc::testing
