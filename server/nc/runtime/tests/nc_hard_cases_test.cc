// Hard cases of running controllers: clients that call back from an event,
// resets and closes while programs run, both controllers at once. Every wait
// is bounded; a wait that does not end fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "corvan/status_api.h"
#include "dpr/rotary_reset.h"
#include "nc/runtime/library_words.h"
#include "nc/runtime/locks.h"
#include "nc_card_fixture.h"

namespace zimo::nc {

// Holds a controller's buffer lock as its parser and operator calls do.
class NcControlTestAccess {
 public:
  static platform::NamedMutex& BufferLock(NcControl& c, unsigned cs) { return c.locks_.buffer(cs); }
  // The lock that keeps each rotary-buffer command sequence whole.
  static std::recursive_mutex& RotaryLock(NcControl& c) { return c.rotaryMutex_; }
};

}  // namespace zimo::nc

namespace zimo::nc::testing {
namespace nc_hard_cases_test {
namespace {

std::string Moves(int count) {
  std::string text = "G91 G1 F100\r\n";
  for (int i = 0; i < count; ++i) text += i % 2 == 0 ? "X0.2\r\n" : "X-0.2\r\n";
  return text + "M30\r\n";
}

class NcHardCasesTest : public NcCardTest {
 protected:
  // Card `device` with the NC's programs, feeds per minute and three homed
  // motors.
  // Sends the run until `running` holds: the controller takes up auto mode
  // at the monitor's next pass, and its restart undoes a run sent before.
  template <typename F>
  static bool RunUntil(uint32_t device, F running) {
    return Eventually(
        [&] {
          if (running()) return true;
          (void)ZimoSendCommandA(device, "&1 R");
          return Eventually(running, 500ms);
        },
        90s);
  }

  void PrepareCard(uint32_t device, bool spran) {
    LoadCardPrograms(device, spran);
    ASSERT_NE(ZimoSendCommandA(device, "I190=60000"), 0);
    ASSERT_TRUE(HomeMotors(device, 3));
  }
};

// A client whose search progress handler loads another program: the search
// must not go on in the program that was replaced under it (the buffer
// lock is let go around the question).
TEST_F(NcHardCasesTest, ASearchSurvivesAHandlerThatLoadsAnotherProgram) {
  std::string text = "G91\r\n";
  for (int i = 1; i < 120; ++i) text += "X1\r\n";
  const std::string first = WriteProgram("first.nc", text);
  const std::string second = WriteProgram("second.nc", "X1\r\nX2 (here)\r\n");
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  ASSERT_TRUE(c.LoadProgram(0, first));
  int calls = 0;
  c.events().search_progress = [&](unsigned, uint32_t) {
    if (++calls == 2) c.LoadProgram(0, second);
    return 1L;
  };
  EXPECT_FALSE(c.SearchText(0, "HERE", false, true));
  ASSERT_NE(c.cs(0).mainProgram, nullptr);
  EXPECT_EQ(c.cs(0).mainProgram->path, second);

  // The same by line: the first program again, searched to its line 110.
  ASSERT_TRUE(c.LoadProgram(0, first));
  calls = 0;
  EXPECT_FALSE(c.SearchLine(0, 110, true));
  ASSERT_NE(c.cs(0).mainProgram, nullptr);
  EXPECT_EQ(c.cs(0).mainProgram->path, second);
}

// While a search asks the client how it goes on, its buffer lock is let
// go. The rewind it began with left the parser parsing and the ring's reset
// done soon after: a cycle start let through then ran the program from its
// first line while the search was still reading it. Until the search ends
// nothing is read ahead and a start is declined.
TEST_F(NcHardCasesTest, NothingIsReadOrStartedWhileASearchAsksTheClient) {
  std::string text = "G91\r\n";
  for (int i = 1; i < 120; ++i) text += "X1\r\n";
  text += "X2 (here)\r\nM30\r\n";
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("search.nc", text)));
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending(); }));
  struct Seen {
    uint32_t line;
    bool pending;
    uint32_t state;
    std::size_t queued;
  };
  std::vector<Seen> seen;
  c.events().search_progress = [&](unsigned, uint32_t line) {
    // The fill thread has carried out the rewind's reset of the ring.
    EXPECT_TRUE(Eventually([&] { return c.cs(0).fill.mode() != kFillResetBuffer; }));
    // Time for a parser that was let run to read ahead.
    std::this_thread::sleep_for(150ms);
    seen.push_back({line, c.RotaryResetPending(), c.parser_state(0), c.cs(0).queue.size()});
    return 1L;
  };
  ASSERT_TRUE(c.SearchText(0, "HERE", false, true));
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& s : seen) {
    EXPECT_TRUE(s.pending) << "a cycle start was let through at line " << s.line;
    EXPECT_EQ(s.state, static_cast<uint32_t>(kStateIdle)) << "at line " << s.line;
    EXPECT_EQ(s.queued, 0u) << "at line " << s.line;
  }
  // The search found its line: the parser reads on from there.
  NcHold buffer(NcControlTestAccess::BufferLock(c, 0));
  EXPECT_GE(c.cs(0).currentProgram->parse_line, 120u);
}

// A ring close (the monitor's, on manual mode) and a rewind's reopen of the
// ring (its buffer lock held) took the sequence lock and the buffer lock in
// opposite orders and could wait for each other for good. The test holds
// the buffer lock as the rewind does, lets the close begin, then reopens.
TEST_F(NcHardCasesTest, ARingCloseAndARewindsReopenNeverWaitForEachOther) {
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  c.OpenRotary(0);
  std::future<void> closing;
  EXPECT_TRUE(EndsWithin([&] {
    NcHold buffer(NcControlTestAccess::BufferLock(c, 0));
    closing = std::async(std::launch::async, [&] { c.CloseRotary(false); });
    // A close that takes the sequence lock first holds it while it waits
    // for the buffer lock. (On a slow machine the close may not have come
    // so far yet; the test then shows nothing, it cannot fail for that.)
    std::recursive_mutex& sequence = NcControlTestAccess::RotaryLock(c);
    (void)Eventually(
        [&] {
          if (!sequence.try_lock()) return true;
          sequence.unlock();
          return false;
        },
        2s);
    c.OpenRotary(0);
  }));
  EXPECT_TRUE(EndsWithin([&] { closing.wait(); }));
}

// The operator's reset (the reset handshake) again and again while a
// program runs: each ends, and the controller closes afterwards.
TEST_F(NcHardCasesTest, RepeatedResetsWhileAProgramRunsNeverDeadlock) {
  PrepareCard(0, false);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("long.nc", Moves(400))));
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return c.parser_state(0) == 7 || c.cs(0).queue.size() > 0; }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  EXPECT_TRUE(EndsWithin([&] {
    for (int i = 0; i < 5; ++i) {
      c.SyncWithCard();
      c.RewindProgram(0, true);
      (void)ZimoSendCommandA(0, "&1 R");
    }
  }));
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }));
}

// A restart asks for a ring reset and parses on at once; a block queued
// after the request was taken by the fill thread and then dropped with the
// reset, so the card never ran the restart's first block. The test holds
// the buffer lock while the idle fill thread comes for its next block, asks
// for the reset and queues a block as the restart does, and lets go: the
// block must reach the card's ring after the reset.
TEST_F(NcHardCasesTest, ABlockQueuedAfterARingResetGoesToTheCardAfterIt) {
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return c.currentMode() == 1; }));
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending() && c.cs(0).queue.empty(); }));
  auto host_index = [] {
    corvan::RotBufDescriptor d{};
    return corvan::ZimoDPRGetRotBufDescriptor(0, 0, &d) != 0 ? d.HostIndex : -1;
  };
  ASSERT_EQ(host_index(), 0);
  {
    NcHold buffer(NcControlTestAccess::BufferLock(c, 0));
    // The fill thread asks for the lock on every pass; a slow machine may
    // not have it waiting yet, and the test then shows nothing (it cannot
    // fail for that).
    std::this_thread::sleep_for(100ms);
    c.EmptyQueue(0);
    c.SetBufferMode(0, kFillResetBuffer);
    ASSERT_TRUE(c.EnqueueBlock(0, "X1"));
  }
  EXPECT_TRUE(Eventually([&] { return host_index() > 0; }))
      << "the block queued after the reset never reached the ring";
  EXPECT_TRUE(c.cs(0).queue.empty());
}

// Closing a controller (the last client leaving, or the server's shutdown)
// while its threads stream a program into the running card.
TEST_F(NcHardCasesTest, ACloseWhileAProgramRunsStopsEverything) {
  PrepareCard(0, false);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("long.nc", Moves(2000))));
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.size() > 0 || c.parser_state(0) == 7; }));
  ASSERT_TRUE(RunUntil(0, [&] { return c.CardProgramLine(0) > 2; }));
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }));
  EXPECT_FALSE(c.is_open());
  // It opens again on the same card and runs a program to its end.
  ASSERT_TRUE(c.Open(0));
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("short.nc", Moves(4))));
  SetPanelMode(0, 2);
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.empty() && c.parser_state(0) == 9; }));
  EXPECT_TRUE(RunUntil(0, [&] { return c.parts()->counters().PartsTotal() >= 1; }));
}

// While the controller's error state is fatal the parser reads no line of
// a program, so nothing more goes towards the card; once the errors are
// reset it reads on. Two coordinate systems: the parser's drop requests to
// the second, taken twice, each after the test saw the one before, show
// that the parser passed the first system meanwhile.
TEST_F(NcHardCasesTest, TheParserReadsNothingWhileTheErrorStateIsFatal) {
  NcSettings(0, 0).SetLong("System", "numOfCoordSys", 2);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  ASSERT_EQ(c.numCoordSys(), 2u);
  // Not a code error (a code error of this level idles the parser by
  // itself): the kind the card's and the PLC's faults raise.
  c.AddError(0xC0100009u, NcErrorMode::kFatal, NcErrorType::kCommon, 0, kNoAxis,
             "Amplifier fault error");
  ASSERT_EQ(c.parts()->errors().errorLevel(), NcErrorMode::kFatal);
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("moves.nc", Moves(10))));
  for (int round = 0; round < 2; ++round) {
    c.SetParserState(1, kStateDropThenIdle);
    ASSERT_TRUE(Eventually([&] { return c.parser_state(1) == kStateIdle; }));
  }
  {
    NcHold buffer(NcControlTestAccess::BufferLock(c, 0));
    EXPECT_EQ(c.cs(0).currentProgram->parse_line, 0u);
    EXPECT_TRUE(c.cs(0).queue.empty());
  }
  c.parts()->ResetAll();
  EXPECT_TRUE(Eventually([&] { return c.parser_state(0) == kStateEndMain; }));
}

// A line refused for an error is never translated, so nothing of it is
// queued for the card (before, a block went out without the word that did
// not read: the card would move Y alone), and none of its words stay in the
// record the next line starts from once the errors are reset (its G91 never
// reached the card). A block line whose word does not read, and a statement
// line that fails after its words.
TEST_F(NcHardCasesTest, ALineRefusedForAnErrorLeavesNothingBehind) {
  const struct {
    const char* line;
    uint32_t error;
  } cases[] = {{"G91 G1 X$2 Y5.75", 0xC011003A}, {"G91 G1 X1 #1=2$", 0xC011003C}};
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  for (const auto& k : cases) {
    c.parts()->ResetAll();
    ASSERT_TRUE(c.LoadProgram(
        0, WriteProgram("bad.nc", std::string("G90 G1 X1.25 F100\r\n") + k.line +
                                      "\r\nG1 Y9.5\r\nM30\r\n")));
    ASSERT_TRUE(Eventually([&] {
      // A statement line waits until the card reports the line before it
      // (written here as the card would).
      if (c.parser_state(0) == 7) {
        c.SetCardBlockSequence(0, c.translator().cs[0].handshake.sequence_sent);
      }
      NcHold buffer(NcControlTestAccess::BufferLock(c, 0));
      return c.parts()->errors().FindError(k.error, NcErrorMode::kFatal, NcErrorType::kCode, 2,
                                           ' ') &&
             c.cs(0).queue.empty() &&
             c.cs(0).currentProgram->parse_line == 2;
    })) << k.line << ": parser state " << c.parser_state(0) << ", line "
        << c.cs(0).currentProgram->parse_line;
    NcHold buffer(NcControlTestAccess::BufferLock(c, 0));
    // The last line the translator was given is the first.
    EXPECT_EQ(c.translator().cs[0].line, 1u) << k.line;
    EXPECT_EQ(c.cs(0).currentProgram->block.group_code[3], 90) << k.line;
  }
}

// Both controllers, each on its own card, run their programs at once.
TEST_F(NcHardCasesTest, TwoControllersOnTwoCardsRunAtOnce) {
  PrepareCard(0, false);
  PrepareCard(1, true);
  WriteMill(1, 1);
  NcControl& a = Control(0);
  NcControl& b = Control(1);
  ASSERT_TRUE(a.Open(0));
  ASSERT_TRUE(b.Open(1));
  ASSERT_TRUE(a.LoadProgram(0, WriteProgram("a.nc", Moves(30))));
  ASSERT_TRUE(b.LoadProgram(0, WriteProgram("b.nc", Moves(30))));
  SetPanelMode(0, 1);
  SetPanelMode(1, 1);
  ASSERT_TRUE(Eventually([&] {
    return a.cs(0).queue.empty() && a.parser_state(0) == 9 && b.cs(0).queue.empty() &&
           b.parser_state(0) == 9;
  }));
  // Both run at once: each card's run goes out before either program ends.
  EXPECT_TRUE(RunUntil(0, [&] { return a.CardProgramLine(0) > 0; }));
  EXPECT_TRUE(RunUntil(1, [&] { return b.CardProgramLine(0) > 0; }));
  EXPECT_TRUE(RunUntil(0, [&] { return a.parts()->counters().PartsTotal() >= 1; }));
  EXPECT_TRUE(RunUntil(1, [&] { return b.parts()->counters().PartsTotal() >= 1; }));
}

// The card stops answering in the middle of a program: the controller's
// threads and its close still end, and once the card answers again the
// controller opens on it anew.
TEST_F(NcHardCasesTest, ACardThatFallsSilentMidProgramDoesNotHangTheController) {
  PrepareCard(0, false);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("long.nc", Moves(2000))));
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.size() > 0 || c.parser_state(0) == 7; }));
  ASSERT_TRUE(RunUntil(0, [&] { return c.CardProgramLine(0) > 2; }));
  ASSERT_EQ(Host("mute 0 on"), "ok");
  EXPECT_TRUE(EndsWithin([&] {
    c.SyncWithCard();
    c.RewindProgram(0, true);
  }));
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }));
  ASSERT_EQ(Host("mute 0 off"), "ok");
  EXPECT_TRUE(c.Open(0));
}

// The server's shutdown stops the threads of a running controller; its
// close afterwards ends too.
TEST_F(NcHardCasesTest, TheShutdownStopsTheThreadsOfARunningController) {
  PrepareCard(0, false);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("long.nc", Moves(2000))));
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.size() > 0 || c.parser_state(0) == 7; }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  EXPECT_TRUE(EndsWithin([&] { c.StopNcThreads(); }));
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }));
}

// The scan of the motors' status: homed, enabled, closed-loop motors at
// rest give no motor record ("not home referenced" 0xC010000D and, on the
// older card, "amplifier not enabled" 0xC0100013 come from the motor's
// status word, which the card side must read, not take as 0).
TEST_F(NcHardCasesTest, HomedMotorsGiveNoMotorRecords) {
  for (const auto& [device, spran] : {std::pair{0u, false}, std::pair{1u, true}}) {
    SCOPED_TRACE(device);
    PrepareCard(device, spran);
    NcControl& c = Control(device);
    if (device == 1) WriteMill(1, 1);
    ASSERT_TRUE(c.Open(device));
    // The mirror has copied the motors once their servo timer moves.
    ASSERT_TRUE(Eventually([&] { return ZimoDPRHomeComplete(device, 0) != 0; }));
    const auto motor_records = [&] {
      std::vector<std::string> out;
      for (const NcErrorReport& r : c.ErrorRecords()) {
        if (r.type == NcErrorType::kMotor) out.push_back(std::string(1, r.axis) + " " + r.text);
      }
      return out;
    };
    // Y's motor killed: its open loop shows the scan has seen the motors.
    ASSERT_NE(ZimoSendCommandA(device, "#2K"), 0);
    ASSERT_TRUE(Eventually([&] {
      const std::vector<std::string> r = motor_records();
      return std::find(r.begin(), r.end(), "Y Motor open loop") != r.end();
    })) << ::testing::PrintToString(motor_records());
    for (const std::string& r : motor_records()) EXPECT_EQ(r[0], 'Y') << r;
  }
}

// Program files of every shape load, and a search past their end ends
// without a result: empty (loaded as one empty line), binary bytes, a last
// line without its line end, the same file twice, a line far longer than a
// parser line.
TEST_F(NcHardCasesTest, OddProgramFilesLoadAndSearchesPastTheirEndEnd) {
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  struct Case {
    const char* name;
    std::string text;
    uint32_t lines;
  };
  const Case cases[] = {
      {"empty.nc", "", 1},
      {"binary.nc", std::string("X1\0\xff\x01\r\n\x80\x90Y2\r\n", 12), 2},
      {"nolf.nc", "X1\r\nY2", 2},
      {"long.nc", "X1\r\n" + std::string(5000, 'Y') + "\r\nZ1\r\n", 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = WriteProgram(k.name, k.text);
    for (int twice = 0; twice < 2; ++twice) {
      ASSERT_TRUE(EndsWithin([&] { EXPECT_TRUE(c.LoadProgram(0, path)); }));
      EXPECT_EQ(c.cs(0).mainProgram->line_count, k.lines);
    }
    bool found = true;
    ASSERT_TRUE(EndsWithin([&] { found = c.SearchLine(0, k.lines + 100, true); }));
    EXPECT_FALSE(found);
    ASSERT_TRUE(EndsWithin([&] { found = c.SearchText(0, "NOWHERE", false, true); }));
    EXPECT_FALSE(found);
  }
}

// A client whose Error handler calls straight back into the controller
// (reads the list, adds a record of its own) while the monitor's scan
// reports a PLC message, and whose Message handler answers the card's
// message box at once.
TEST_F(NcHardCasesTest, EventHandlersThatCallBackDoNotDeadlock) {
  struct CallingBack : NcClientEvents {
    NcControl* control = nullptr;
    std::atomic<int> errors{0}, messages{0};
    void Error(unsigned, NcErrorMode, NcErrorType type, uint32_t, uint32_t, char,
               std::string_view) override {
      ++errors;
      (void)control->ErrorRecords();
      if (type == NcErrorType::kPlc) {
        control->AddError(0x40110001, NcErrorMode::kMessage, NcErrorType::kOperatorMessage, 0,
                          kNoAxis, "seen");
      }
    }
    void Message(unsigned, std::string_view) override {
      ++messages;
      NcLibraryWords(control->deviceNumber(), control->card()).WriteDword(15780, 0);
    }
  } events;
  NcControl& c = Control(0);
  events.control = &c;
  c.set_client_events(&events);
  ASSERT_TRUE(c.Open(0));
  NcLibraryWords words(0, c.card());
  words.WriteDword(15756, 1u << 4);  // stop message 5
  words.WriteDword(15780, 7);        // a message box
  EXPECT_TRUE(Eventually([&] {
    bool plc = false, seen = false;
    for (const NcErrorReport& r : c.ErrorRecords()) {
      plc |= r.type == NcErrorType::kPlc && r.id == 5;
      seen |= r.text == "seen";
    }
    return plc && seen && events.messages.load() == 1;
  }));
  EXPECT_TRUE(Eventually([&] { return words.ReadDword(15780) == 0; }));
  EXPECT_TRUE(EndsWithin([&] { c.Close(); }));
  c.set_client_events(nullptr);
}

}  // namespace
}  // namespace nc_hard_cases_test
}  // namespace zimo::nc::testing
