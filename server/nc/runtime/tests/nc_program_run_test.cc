// Part programs run through an open controller into a running simulated
// card: parsed ahead, queued, put into the card's rotary buffer, run, and
// ended by the handshake blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <tuple>
#include <fstream>
#include <set>

#include "corvan/status_api.h"
#include "corvan/internal/shared_table.h"
#include "link/library_app.h"
#include "nc/runtime/control_actions.h"
#include "nc_eth_card.h"
#include "nc_program_run_fixture.h"

namespace zimo::nc::testing {
namespace nc_program_run_test {
namespace {

constexpr char kSquare[] = "G90 G1 F100\r\nX1\r\nY1\r\nX0\r\nY0\r\nM30\r\n";

std::vector<std::string> RunGolden(const std::string& name) {
  std::ifstream in(std::string(ZIMO_NC_RUNTIME_DATA) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Count(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
}

class NcProgramRunTest : public NcProgramRunFixture {
 protected:
  // The older card with the NC's card programs, feed rates per minute and
  // its motors homed; controller 0 open on it with the square loaded.
  void OpenWithSquare(uint32_t parts_required) {
    NcSettings(0, 0).SetLong("System", "partsRequired", parts_required);
    ASSERT_NO_FATAL_FAILURE(OpenOnCard(0));
    NcControl& c = Control(0);
    ASSERT_TRUE(c.LoadProgram(0, WriteProgram("square.nc", kSquare)));
    // The load parses the program ahead to its end (one handshake) before
    // the mode changes; the mode change parses it again.
    ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.empty() && c.parser_state(0) == 9; }));
  }

  // Auto mode on the panel, then the cycle start once the whole program
  // waits in the card's ring (the operator's actions, driven on the card),
  // then the part's end: the count, and the rewind's abort on the card,
  // after which the card runs nothing more of this pass.
  void RunSquareToEnd() {
    NcControl& c = Control(0);
    SetPanelMode(0, 1);
    // The mode change carried out (its restart reset the ring) and the
    // whole program parsed again and in the card's ring.
    ASSERT_TRUE(Eventually([&] {
      return !c.RotaryResetPending() && c.cs(0).queue.empty() && c.parser_state(0) == 9;
    }));
    const std::size_t aborts = Count(Log(0), "&1 A");
    ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
    ASSERT_TRUE(WhileCardRuns(0, [&] { return c.parts()->counters().PartsTotal() == 1; }))
        << Listing(MotionLog(0));
    ASSERT_TRUE(Eventually([&] { return Count(Log(0), "&1 A") > aborts; }));
  }

  // The commanded position of motor `motor` (0-based) of the older card
  // `device`, in units (a thousand counts each): its commanded-position word
  // read now.
  static double CardAxis(uint32_t device, int motor) {
    char command[24];
    std::snprintf(command, sizeof command, "RL$%x", 0x28 + 0x3C * motor);
    char reply[40] = {};
    EXPECT_GT(ZimoGetResponseA(device, reply, 39, command), 0u) << command;
    const corvan::SharedDeviceBlock* block = corvan::App().Block(static_cast<int>(device));
    return std::atof(reply) * block->MotorPositionFactor[motor] / 1000.0;
  }

  // Records of mode stop or fatal, as "id text", but those of the motors'
  // status words, which the scan takes from the DPR copies whenever they
  // change (not the program's doing).
  static std::set<std::string> StopRecords(NcControl& c) {
    std::set<std::string> out;
    for (const NcErrorReport& r : c.ErrorRecords()) {
      if (r.type == NcErrorType::kMotor) continue;
      if (r.mode == NcErrorMode::kStop || r.mode == NcErrorMode::kFatal) {
        out.insert(std::to_string(r.id) + " " + r.text);
      }
    }
    return out;
  }
};

TEST_F(NcProgramRunTest, TheSquareRunsOnceAndTheLastHandshakeStopsTheCard) {
  OpenWithSquare(5);
  NcControl& c = Control(0);
  // The card's reset PLC took the open's reset request.
  EXPECT_TRUE(Eventually([] {
    uint32_t bit = 1;
    return ZimoDPRGetMemBit(0, 14280, 1, &bit) != 0 && bit == 0;
  }));
  const std::set<std::string> before = StopRecords(c);
  RunSquareToEnd();
  EXPECT_TRUE(RanAsExpected(MotionLog(0), RunGolden("square_older.motion")));
  EXPECT_EQ(c.parts()->counters().PartsTotal(), 1u);
  EXPECT_EQ(c.parts()->counters().PartsCount(), 1u);
  // The card stopped on the last handshake: nothing more runs.
  const std::size_t moves = MotionLog(0).size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(MotionLog(0).size(), moves);
  EXPECT_EQ(StopRecords(c), before);
}

// The operator's cycle start while a restart of the system is still to
// reset its rotary buffer (as after a mode change, an abort or a rewind):
// the ring still holds the blocks the reset drops, so the start is declined
// and sends nothing; once the reset is done a start runs the program whole.
TEST_F(NcProgramRunTest, ACycleStartBeforeTheRestartsResetIsDeclined) {
  // The server's mirror of the card's DPR: the library sees the ring open.
  cards_[0].server_opened = true;
  OpenWithSquare(0);
  NcControl& c = Control(0);
  NcControlActions actions(c);
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] {
    return !c.RotaryResetPending() && c.cs(0).queue.empty() && c.parser_state(0) == 9 &&
           ZimoDPRRotBufOpen(0) != 0;
  }));
  {
    // The parser cannot take its restart step while the test holds the
    // system's buffer lock: the restart stays pending.
    NcHold buffer(c.locks().buffer(0));
    c.SetParserState(0, kStateRestart);
    const std::size_t starts = Count(Log(0), "&1 R");
    EXPECT_EQ(actions.actions().ProgramActionAll('R'), 0);
    EXPECT_EQ(Count(Log(0), "&1 R"), starts);
  }
  // The restart's reset done and the program queued again, a start runs it.
  ASSERT_TRUE(Eventually([&] {
    return c.parser_state(0) == 9 && c.cs(0).queue.empty() &&
           c.cs(0).fill.mode() == kFillParsedToBinary;
  }));
  ASSERT_TRUE(Eventually([&] { return actions.actions().ProgramActionAll('R') == 1; }));
  ASSERT_TRUE(WhileCardRuns(0, [&] { return c.parts()->counters().PartsTotal() == 1; }))
      << Listing(MotionLog(0));
  // The restart parsed the program once more: its end's handshake has the
  // next sequence number.
  std::vector<std::string> expected = RunGolden("square_older.motion");
  std::replace(expected.begin(), expected.end(), std::string("&1 M24==2"),
               std::string("&1 M24==3"));
  EXPECT_TRUE(RanAsExpected(MotionLog(0), expected));
}

TEST_F(NcProgramRunTest, WithoutARequiredCountThePartCountStartsAgain) {
  OpenWithSquare(0);
  RunSquareToEnd();
  EXPECT_EQ(Control(0).parts()->counters().PartsTotal(), 1u);
  EXPECT_EQ(Control(0).parts()->counters().PartsCount(), 0u);
}

TEST_F(NcProgramRunTest, AnAbortedProgramGoesOnFromTheLineTheCardReached) {
  // Ten moves of one unit, with cutter compensation on from the first line.
  std::string text = "G91 G1 F100 G41\r\n";
  for (int i = 0; i < 10; ++i) text += i % 2 == 0 ? "X1\r\n" : "X-1\r\n";
  text += "M30\r\n";
  ASSERT_NO_FATAL_FAILURE(OpenOnCard(0));
  NcControl& c = Control(0);
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("moves.nc", text)));
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.empty() && c.parser_state(0) == 9; }));
  const uint32_t first_sequence = c.translator().cs[0].handshake.sequence_sent;
  // Single steps (one move each) up to line 4: the card stands there,
  // whatever the host's speed.
  for (int step = 0; step < 40 && c.CardProgramLine(0) < 4; ++step) {
    const uint32_t before = c.CardProgramLine(0);
    ASSERT_NE(ZimoSendCommandA(0, "&1 S"), 0);
    // The next step goes once this one has moved the card on. A step can
    // leave the card on its line (the one that starts the compensation), so
    // after a wait that a slow card's step does not outlast, the next goes
    // anyway; a shorter wait would step a slow card past line 4.
    Eventually([&] { return c.CardProgramLine(0) != before; }, 10s);
  }
  ASSERT_EQ(c.CardProgramLine(0), 4u);
  // The card sets its line word as line 4 starts: the step's move (X1, from
  // 0 to 1) over, the card stands at the line's end.
  ASSERT_TRUE(Eventually([&] { return std::fabs(CardAxis(0, 0) - 1.0) < 1e-6; }));
  // The abort and restart the monitor asks for (state 1).
  c.SetParserState(0, kStateRestart);
  ASSERT_TRUE(Eventually([&] { return c.parser_state(0) != kStateRestart; }));
  const uint32_t reached = 4;
  const std::size_t mark = MotionLog(0).size();
  ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.empty() && c.parser_state(0) == 9; }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_TRUE(WhileCardRuns(0, [&] { return c.parts()->counters().PartsTotal() == 1; }));
  // Only the lines after the one the card reached were sent again.
  const std::vector<std::string> log = MotionLog(0);
  std::vector<uint32_t> lines;
  for (std::size_t i = mark; i < log.size(); ++i) {
    if (log[i].rfind("&1 M22=", 0) != 0) continue;
    const std::size_t digits = log[i].find_first_not_of('=', 7);
    lines.push_back(static_cast<uint32_t>(std::stoul(log[i].substr(digits))));
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), reached + 1);
  // The resumed block restates the program's compensation, not its cancel.
  const std::vector<std::string> resumed(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end());
  std::printf("RESUMED\n%s\n", Listing(resumed).c_str());
  EXPECT_EQ(Count(resumed, "&1 G41"), 1u) << Listing(resumed);
  EXPECT_EQ(Count(resumed, "&1 G40"), 0u) << Listing(resumed);
  EXPECT_EQ(lines.back(), 12u);  // the end's handshake on the M30 line
  // The handshake's sequence went on from where it was: the card ran the
  // end's handshake of the second parse, numbered after the first.
  EXPECT_EQ(c.CardBlockSequence(0), first_sequence + 1);
}

// Two coordinate systems: the operator aborts the first's program standing
// on its M0 (line 4) and, before its parser reads on, the second's program
// is read again from its start. The abort's restart belongs to the first,
// though the second's parser translated a block in between: the first's
// resumed block restates the program's modal state (its G91 among it).
TEST_F(NcProgramRunTest, AnAbortOfOneCoordinateSystemLeavesTheOthersStartAlone) {
  NcSettings settings(0, 0);
  settings.SetLong("System", "numOfCoordSys", 2);
  settings.SetLong("AxisX1", "Enabled", 1);
  settings.SetLong("AxisX1", "Motor", 3);
  ASSERT_NO_FATAL_FAILURE(OpenOnCard(0));
  NcControl& c = Control(0);
  ASSERT_EQ(c.numCoordSys(), 2u);
  ASSERT_TRUE(c.LoadProgram(
      0, WriteProgram("moves.nc", "G91 G1 F100\r\nX1\r\nX1\r\nM0\r\nX-1\r\nX-1\r\nM30\r\n")));
  ASSERT_TRUE(
      c.LoadProgram(1, WriteProgram("other.nc", "G91 G1 F100\r\nX0.5\r\nX-0.5\r\nM30\r\n")));
  SetPanelMode(0, 1);
  const auto parsed = [&](unsigned cs) {
    return !c.RotaryResetPending() && c.cs(cs).queue.empty() && c.parser_state(cs) == 9;
  };
  ASSERT_TRUE(Eventually([&] { return parsed(0) && parsed(1); }));
  const std::size_t start = MotionLog(0).size();
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_TRUE(Eventually([&] {
    const std::vector<std::string> log = MotionLog(0);
    return std::find(log.begin() + static_cast<std::ptrdiff_t>(start), log.end(), "&1 STOP") !=
           log.end();
  })) << Listing(MotionLog(0));
  ASSERT_TRUE(Eventually([&] { return std::fabs(CardAxis(0, 0) - 2.0) < 1e-6; }));
  {
    // The parser is kept off the first system until the second has read
    // its program again.
    NcHold buffer(c.locks().buffer(0));
    c.AbortProgram(0, false);
    c.SetParserState(0, kStateIdle);
  }
  ASSERT_EQ(c.cs(0).currentProgram->resume_line, 4u);
  c.RewindProgram(1, false);
  ASSERT_TRUE(Eventually([&] { return parsed(1); }));
  const std::size_t mark = MotionLog(0).size();
  c.SetParserState(0, kStateParse);
  ASSERT_TRUE(Eventually([&] { return parsed(0); }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_TRUE(WhileCardRuns(0, [&] { return c.parts()->counters().PartsTotal() == 1; }))
      << Listing(MotionLog(0));
  const std::vector<std::string> log = MotionLog(0);
  const std::vector<std::string> resumed(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end());
  EXPECT_EQ(Count(resumed, "&1 G91"), 1u) << Listing(resumed);
  EXPECT_EQ(Count(resumed, "&1 M22==5"), 1u) << Listing(resumed);
  // Lines 5 and 6 from X2.
  EXPECT_NEAR(CardAxis(0, 0), 0.0, 1e-6) << Listing(resumed);
}

// Aborts of a run on the older card, then its resume (the monitor's abort
// and restart, state 1, and a cycle start): the card stops on the program's
// M0 at the end point the program gives, whatever the abort cut short.
struct ResumeCase {
  const char* name;
  const char* program;
  uint32_t line;        // the line the card runs when the abort comes
  bool stepped;         // single steps up to it: its move is over
  double end_x, end_y;  // where that line's move ends
  double at_m0_x, at_m0_y;
  uint32_t m0_line;
  bool arc;  // the line is an arc about (centre_x, centre_y)
  double centre_x, centre_y;
  bool centre_absolute;  // its I and J are the centre itself (G90.1)
  bool refused;          // its rest cannot go on from the stop point
  // The card does not answer the question where its motors stand (from the
  // abort until the resume's cycle start; Ethernet only): whether the line
  // ended is unknown, so the resume stops before it and says so.
  bool card_silent = false;
  // A part of the reason the refusal gives, when the row names one.
  const char* reason = "";
  // A program run first and cut short by the load of this one, mid-move.
  const char* running_before = nullptr;
  // A whole part made first: the abort comes in the second.
  bool second_part = false;
  // When the abort comes the card's program id word names another program
  // than the one the parser is in, and the parser did not leave that
  // program on that line: the card's line says nothing of where the card
  // stands in the parser's program, so the resume stops there.
  bool card_in_another_program = false;
  // The text of O300.NC, which the program calls: the cut line is its line.
  const char* called = nullptr;
  // The first line run again, when the cut line is no block the second
  // time it is read (0: the cut line).
  uint32_t first_line = 0;
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

// The older card on the driver host's PCI link, or in this process on
// Ethernet.
enum class Link { kPci, kEthernet };
constexpr int kResumeEthDevice = 2;

class NcResumeTest : public NcProgramRunTest,
                     public ::testing::WithParamInterface<std::tuple<ResumeCase, Link>> {
 protected:
  void SetUp() override {
    NcProgramRunTest::SetUp();
    if (HasFatalFailure() || std::get<1>(GetParam()) != Link::kEthernet) return;
    eth_ = std::make_unique<NcEthCard>(kResumeEthDevice, table_->get());
    ASSERT_FALSE(HasFailure());
    WriteMill(kResumeEthDevice, 0);
    eth_->card().StartServoClock();
  }
  void TearDown() override {
    NcProgramRunTest::TearDown();
    eth_.reset();
  }
  uint32_t Device() const { return eth_ != nullptr ? kResumeEthDevice : 0u; }
  std::vector<std::string> Motion() {
    return eth_ != nullptr ? eth_->card().MotionLog() : MotionLog(0);
  }
  double Axis(int motor) { return CardAxis(Device(), motor); }
  // Whether the card stopped (an M0, or its stop before a refused line)
  // since the motion log's entry `mark`. A slow line's move runs on the
  // card's clock, which on a busy machine falls behind the wall's: the wait
  // goes on while the card moves and gives up only once it has stood still
  // for a minute.
  bool StoppedSince(std::size_t mark) {
    const auto stopped = [&] {
      const std::vector<std::string> log = Motion();
      return std::find(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end(), "&1 STOP") !=
             log.end();
    };
    for (;;) {
      const double x = Axis(0);
      const double y = Axis(1);
      if (Eventually(stopped)) return true;
      if (Axis(0) == x && Axis(1) == y) return false;
    }
  }
  std::unique_ptr<NcEthCard> eth_;
  // The value of the first entry `&1 <letter>...` from `from` on.
  static bool WordAfter(const std::vector<std::string>& log, std::size_t from, char letter,
                        double* value) {
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i].size() > 4 && log[i][3] == letter &&
          (std::isdigit(static_cast<unsigned char>(log[i][4])) || log[i][4] == '-')) {
        *value = std::stod(log[i].substr(4));
        return true;
      }
    }
    return false;
  }
};

TEST_P(NcResumeTest, TheResumeEndsTheCutBlockWhereTheProgramMeantAndRunsNoBlockTwice) {
  const ResumeCase& k = std::get<0>(GetParam());
  if (k.card_silent && eth_ == nullptr) {
    GTEST_SKIP() << "the card in the driver host takes no script from the test";
  }
  const uint32_t card = Device();
  ASSERT_NO_FATAL_FAILURE(OpenOnCard(card));
  NcControl& c = Control(0);
  // Read to its end, or up to the call, the called program's end or the
  // line with a variable that waits for the card.
  const auto read_ahead = [&] {
    const uint32_t state = c.parser_state(0);
    return state == 9 || state == kStateHeldBlock ||
           (k.called != nullptr && (state == kStateCall || state == kStateEndCalled));
  };
  const auto parsed = [&] {
    return !c.RotaryResetPending() && c.cs(0).queue.empty() && read_ahead();
  };
  if (k.called != nullptr) WriteProgram("O300.NC", k.called);
  if (k.running_before != nullptr) {
    ASSERT_TRUE(c.LoadProgram(0, WriteProgram("before.nc", k.running_before)));
    SetPanelMode(card, 1);
    ASSERT_TRUE(Eventually(parsed));
    ASSERT_NE(ZimoSendCommandA(card, "&1 R"), 0);
    // Under way, the run is cut short by the load's rewind.
    ASSERT_TRUE(Eventually([&] { return Axis(0) > 0.3; }));
    ASSERT_TRUE(c.LoadProgram(0, WriteProgram("resume.nc", k.program)));
  } else {
    ASSERT_TRUE(c.LoadProgram(0, WriteProgram("resume.nc", k.program)));
    SetPanelMode(card, 1);
  }
  ASSERT_TRUE(Eventually(parsed));
  if (k.second_part) {
    // The first part to its M0, then to its end, whose rewind reads the
    // program again for the next part.
    const uint32_t sent = c.translator().cs[0].handshake.sequence_sent;
    const std::size_t start = Motion().size();
    ASSERT_NE(ZimoSendCommandA(card, "&1 R"), 0);
    ASSERT_TRUE(StoppedSince(start)) << Listing(Motion());
    ASSERT_NE(ZimoSendCommandA(card, "&1 R"), 0);
    ASSERT_TRUE(Eventually([&] {
      return c.parts()->counters().PartsTotal() == 1 &&
             c.translator().cs[0].handshake.sequence_sent != sent;
    })) << Listing(Motion());
    ASSERT_TRUE(Eventually(parsed));
  }
  if (k.stepped) {
    for (int step = 0; step < 40 && c.CardProgramLine(0) < k.line; ++step) {
      const uint32_t before = c.CardProgramLine(0);
      ASSERT_NE(ZimoSendCommandA(card, "&1 S"), 0);
      Eventually([&] { return c.CardProgramLine(0) != before; }, 10s);
    }
    ASSERT_EQ(c.CardProgramLine(0), k.line);
    // The step's move over: the card waits at the line's end point.
    ASSERT_TRUE(Eventually([&] {
      return std::fabs(Axis(0) - k.end_x) < 1e-6 && std::fabs(Axis(1) - k.end_y) < 1e-6;
    }));
  } else {
    // The cut line runs at a hundredth of the program's feed (some 5 s of
    // the card's time), so the test sees the card on it and aborts it
    // mid-move however busy the machine is: once the card is past 30 % of
    // the way in X (from X1 to the line's end).
    ASSERT_NE(ZimoSendCommandA(card, "&1 R"), 0);
    const double past = 1 + 0.3 * (k.end_x - 1);
    ASSERT_TRUE(Eventually([&] { return c.CardProgramLine(0) == k.line && Axis(0) >= past; }))
        << c.CardProgramLine(0) << " " << Axis(0);
  }
  if (k.card_in_another_program) {
    const uint32_t other = c.cs(0).mainProgram->program_id + 1;
    ASSERT_NE(ZimoSendCommandA(card, ("M20=" + std::to_string(other)).c_str()), 0);
    ASSERT_TRUE(Eventually([&] { return ZimoDPRGetDWord(card, 15232) == other; }));
  }
  // The abort and restart the monitor asks for.
  if (k.card_silent) eth_->card().script().SilenceAt("RL$");
  c.SetParserState(0, kStateRestart);
  ASSERT_TRUE(Eventually([&] { return c.parser_state(0) != kStateRestart; }));
  if (k.card_silent) eth_->card().script().ClearSilence();
  const double stop_x = Axis(0);
  const double stop_y = Axis(1);
  if (!k.stepped) {
    // The abort came while the line's move was under way.
    ASSERT_GT(std::hypot(stop_x - k.end_x, stop_y - k.end_y), 0.01) << stop_x << " " << stop_y;
  }
  const std::size_t mark = Motion().size();
  ASSERT_TRUE(Eventually([&] {
    return !c.RotaryResetPending() && c.cs(0).queue.empty() &&
           (read_ahead() || c.parser_state(0) == kStateIdle);
  })) << "parser state " << c.parser_state(0);
  ASSERT_NE(ZimoSendCommandA(card, "&1 R"), 0);
  // The card stops on the M0 (or, refused, before the cut line), the rest of
  // the cut line at its slow feed.
  ASSERT_TRUE(StoppedSince(mark)) << Listing(Motion());
  const std::vector<std::string> log = Motion();
  const std::vector<std::string> resumed(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end());
  std::vector<uint32_t> lines;
  for (const std::string& entry : resumed) {
    if (entry.rfind("&1 M22=", 0) != 0) continue;
    lines.push_back(static_cast<uint32_t>(std::stoul(entry.substr(entry.find_first_not_of('=', 7)))));
  }
  if (k.refused) {
    bool recorded = false;
    for (const NcErrorReport& r : c.ErrorRecords()) {
      if (r.mode == NcErrorMode::kStop && r.line == k.line &&
          r.text.find(k.card_silent ? "the card did not answer when asked where it stopped"
                                    : "cannot go on from where the card stopped") !=
              std::string::npos &&
          r.text.find(k.reason) != std::string::npos) {
        recorded = true;
      }
    }
    EXPECT_TRUE(recorded) << Listing(resumed);
    // Nothing of the line, nor of the lines after it, ran: the card stands
    // where it stopped.
    EXPECT_TRUE(lines.empty()) << Listing(resumed);
    EXPECT_NEAR(Axis(0), stop_x, 1e-6);
    EXPECT_NEAR(Axis(1), stop_y, 1e-6);
    return;
  }
  // The lines run again: the cut one and those after it; after a step, only
  // those after it.
  ASSERT_FALSE(lines.empty()) << Listing(resumed);
  EXPECT_EQ(lines.front(), k.first_line != 0 ? k.first_line : k.stepped ? k.line + 1 : k.line)
      << Listing(resumed);
  EXPECT_EQ(lines.back(), k.m0_line) << Listing(resumed);
  EXPECT_NEAR(Axis(0), k.at_m0_x, 1e-6) << Listing(resumed);
  EXPECT_NEAR(Axis(1), k.at_m0_y, 1e-6) << Listing(resumed);
  if (k.arc) {
    // The rest of the arc keeps its centre: as written when absolute, else
    // counted from the stop point.
    double i = 0, j = 0;
    ASSERT_TRUE(WordAfter(resumed, 0, 'I', &i)) << Listing(resumed);
    ASSERT_TRUE(WordAfter(resumed, 0, 'J', &j)) << Listing(resumed);
    EXPECT_NEAR(i, k.centre_absolute ? k.centre_x : k.centre_x - stop_x, 1e-3) << Listing(resumed);
    EXPECT_NEAR(j, k.centre_absolute ? k.centre_y : k.centre_y - stop_y, 1e-3) << Listing(resumed);
  }
}

// Worked from the programs: X1 to (1, 0); line 3 to its end; line 4 on; M0.
INSTANTIATE_TEST_SUITE_P(
    Runs, NcResumeTest,
    ::testing::Combine(::testing::Values(
        ResumeCase{"AbsoluteLineCut", "G90 G1 F100\r\nX1\r\nX4 Y2 F1\r\nY3 F100\r\nM0\r\nM30\r\n", 3,
                   false, 4, 2, 4, 3, 5, false, 0, 0, false, false},
        ResumeCase{"IncrementalLineCut", "G91 G1 F100\r\nX1\r\nX3 Y2 F1\r\nY1 F100\r\nM0\r\nM30\r\n", 3,
                   false, 4, 2, 4, 3, 5, false, 0, 0, false, false},
        ResumeCase{"IncrementalLineStepped", "G91 G1 F100\r\nX1\r\nX3 Y2\r\nY1\r\nM0\r\nM30\r\n",
                   3, true, 4, 2, 4, 3, 5, false, 0, 0, false, false},
        // A quarter circle counter-clockwise about (1, 3) from (1, 0) to
        // (4, 3), then Y1 more to (4, 4); the centre counted from the start
        // (G91.1).
        ResumeCase{"IncrementalArcCut",
                   "G91 G91.1 G1 F100\r\nX1\r\nG3 X3 Y3 I0 J3 F1\r\nG1 Y1 F100\r\nM0\r\nM30\r\n", 3,
                   false, 4, 3, 4, 4, 5, true, 1, 3, false, false},
        // The same arc in absolute mode with its centre where it is (G90.1).
        ResumeCase{"AbsoluteArcCut",
                   "G90 G90.1 G1 F100\r\nX1\r\nG3 X4 Y3 I1 J3 F1\r\nG1 Y4 F100\r\nM0\r\nM30\r\n", 3,
                   false, 4, 3, 4, 4, 5, true, 1, 3, true, false},
        // In absolute mode with the centre counted from the start: the start
        // is where the line before left the card, (1, 0).
        ResumeCase{"AbsoluteArcCentreFromItsStartCut",
                   "G90 G91.1 G1 F100\r\nX1 Y0\r\nG3 X4 Y3 I0 J3 F1\r\nG1 Y4 F100\r\nM0\r\nM30\r\n",
                   3, false, 4, 3, 4, 4, 5, true, 1, 3, false, false},
        // The same arc given by its radius, from (1, 0) to (4, 3) with
        // radius 3: counter-clockwise the short way about (1, 3), the long
        // way about (4, 0); clockwise the short way about (4, 0).
        ResumeCase{"AbsoluteRadiusArcShortWayCut",
                   "G90 G91.1 G1 F100\r\nX1 Y0\r\nG3 X4 Y3 R3 F1\r\nG1 Y4 F100\r\nM0\r\nM30\r\n",
                   3, false, 4, 3, 4, 4, 5, true, 1, 3, false, false},
        ResumeCase{"AbsoluteRadiusArcLongWayCut",
                   "G90 G91.1 G1 F100\r\nX1 Y0\r\nG3 X4 Y3 R-3 F1\r\nG1 Y4 F100\r\nM0\r\nM30\r\n",
                   3, false, 4, 3, 4, 4, 5, true, 4, 0, false, false},
        ResumeCase{"IncrementalRadiusArcShortWayCut",
                   "G91 G91.1 G1 F100\r\nX1\r\nG2 X3 Y3 R3 F1\r\nG1 Y1 F100\r\nM0\r\nM30\r\n", 3,
                   false, 4, 3, 4, 4, 5, true, 4, 0, false, false},
        ResumeCase{"IncrementalRadiusArcLongWayCut",
                   "G91 G91.1 G1 F100\r\nX1\r\nG3 X3 Y3 R-3 F1\r\nG1 Y1 F100\r\nM0\r\nM30\r\n", 3,
                   false, 4, 3, 4, 4, 5, true, 4, 0, false, false},
        // Where the card stands at the arc's start is not known: it was only
        // moved by distances since the program began (Y never named), so the
        // arc's centre, counted from that start, is not known either.
        ResumeCase{"AbsoluteArcFromAnUnknownStartIsRefused",
                   "G91 G1 F100\r\nX1\r\nG90 G91.1 G3 X4 Y3 I0 J3 F1\r\nG1 Y4 F100\r\nM0\r\nM30\r\n",
                   3, false, 4, 3, 4, 4, 5, true, 1, 3, false, true, false,
                   "start point, which is not known"},
        // Right after a reference return the card's place is not followed
        // (the return goes by a card routine).
        ResumeCase{"AbsoluteArcRightAfterAReferenceReturnIsRefused",
                   "G90 G91.1 G1 F100\r\nX1 Y0\r\nG28 X1 Y0\r\nG3 X4 Y3 I0 J3 F1\r\nG1 Y4 "
                   "F100\r\nM0\r\nM30\r\n",
                   4, false, 4, 3, 4, 4, 6, true, 1, 3, false, true, false,
                   "start point, which is not known"},
        // Another program ran and was cut short by this one's load: where
        // the parser had read it to is not where the card stands, and
        // this program never names Y before its arc.
        ResumeCase{"AbsoluteArcAfterALoadCuttingAnotherRunShortIsRefused",
                   "G90 G91.1 G1 X1 F100\r\nG3 X4 Y3 I0 J3 F1\r\nG1 Y4 F100\r\nM0\r\nM30\r\n", 2,
                   false, 4, 3, 4, 4, 4, true, 1, 3, false, true, false,
                   "start point, which is not known", "G90 G1 X3 Y7 F1\r\nM30\r\n"},
        // The lines of the second part are as new as the first's were.
        ResumeCase{"AbsoluteArcCentreFromItsStartCutInTheSecondPart",
                   "G90 G91.1 G1 F100\r\nX1 Y0\r\nG3 X4 Y3 I0 J3 F1\r\nG1 Y4 F100\r\nM0\r\nM30\r\n",
                   3, false, 4, 3, 4, 4, 5, true, 1, 3, false, false, false, "", nullptr, true},
        // The card's line 3 is a line of another program: neither the main
        // program's arc of that number nor anything after it runs (before,
        // the resume took that arc as ended and went on with line 4).
        ResumeCase{"CardInAnotherProgramOnTheLineNumberOfAnAbsoluteArc",
                   "G90 G91.1 G1 F100\r\nX1 Y0\r\nG3 X4 Y3 I0 J3 F1\r\nG1 X4 Y4 F100\r\nM0\r\n"
                   "M30\r\n",
                   3, false, 4, 3, 4, 4, 5, false, 0, 0, false, true, false,
                   "in another program than the one being read", nullptr, false, true},
        // A line of a called program (its line 1) cut: its rest, then its
        // next line, then the caller's M0 (its line 4).
        ResumeCase{"LineOfACalledProgramCut",
                   "G90 G1 F100\r\nX1 Y0\r\nM98 P300\r\nM0\r\nM30\r\n", 1, false, 4, 2, 4, 3,
                   4, false, 0, 0, false, false, false, "", nullptr, false, false,
                   "X4 Y2 F1\r\nY3 F100\r\nM99\r\n"},
        ResumeCase{"IncrementalArcOfACalledProgramCut",
                   "G90 G1 F100\r\nX1 Y0\r\nM98 P300\r\nM0\r\nM30\r\n", 1, false, 4, 3, 4, 4,
                   4, true, 1, 3, false, false, false, "", nullptr, false, false,
                   "G91 G91.1 G3 X3 Y3 I0 J3 F1\r\nG1 Y1 F100\r\nM99\r\n"},
        // The called program's own place is not followed: an arc whose
        // centre counts from its start in absolute mode (the caller's)
        // cannot go on. (Read with the mode the program's later line sets,
        // the arc would count from a start worked out of its words.)
        ResumeCase{"AbsoluteArcOfACalledProgramIsRefused",
                   "G90 G91.1 G1 F100\r\nX1 Y0\r\nM98 P300\r\nM0\r\nM30\r\n", 1, false, 4, 3,
                   4, 4, 4, true, 1, 3, false, true, false, "start point, which is not known",
                   nullptr, false, false, "G3 X4 Y3 I0 J3 F1\r\nG91 G1 Y1 F100\r\nM99\r\n"},
        // A macro's statement before the cut line runs once: its local
        // (the argument A, 2) is 3 when the line after the cut one uses it.
        ResumeCase{"LineOfAMacroAfterAStatementCut",
                   "G90 G1 F100\r\nX1 Y0\r\nG65 P300 A2\r\nM0\r\nM30\r\n", 2, false, 4, 2, 4,
                   3, 4, false, 0, 0, false, false, false, "", nullptr, false, false,
                   "#1 = #1 + 1\r\nX4 Y2 F1\r\nY#1 F100\r\nM99\r\n"},
        ResumeCase{"AbsoluteRadiusArcFromAnUnknownStartIsRefused",
                   "G91 G1 F100\r\nX1\r\nG90 G91.1 G3 X4 Y3 R3 F1\r\nG1 Y4 F100\r\nM0\r\nM30\r\n",
                   3, false, 4, 3, 4, 4, 5, true, 1, 3, false, true, false,
                   "radius whose start point is not known"},
        // The cut line's X comes from #101, which the statements before the
        // resume's place leave vacant when they run again: the line is a
        // statement with no move, and the next line goes from the stop
        // point as written (before, the next line was sent as the rest of
        // the cut move, to X4 Y0, its own words dropped).
        ResumeCase{"CutLineThatSendsNothingTheSecondTime",
                   "G90 G1 F100\r\nIF [#103 NE 1] THEN #102 = 4\r\n#103 = 1\r\n#101 = #102\r\n"
                   "#102 = #0\r\nX1 Y0\r\nF1\r\nX#101\r\nX1 Y3 F100\r\nM0\r\nM30\r\n",
                   8, false, 4, 0, 1, 3, 10, false, 0, 0, false, false, false, "", nullptr, false,
                   false, nullptr, 8},
        // A line cut short, but the card falls silent when asked where its
        // motors stand: nothing of line 3 or after runs (before, the resume
        // took line 3 as ended and went on to line 4 from the stop point).
        ResumeCase{"CardSilentWhenAskedWhereItStopped",
                   "G90 G1 F100\r\nX1\r\nX4 Y2 F1\r\nY3 F100\r\nM0\r\nM30\r\n", 3, false, 4, 2,
                   4, 3, 5, false, 0, 0, false, true, true}),
                       ::testing::Values(Link::kPci, Link::kEthernet)),
    [](const ::testing::TestParamInfo<std::tuple<ResumeCase, Link>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Link::kPci ? "OnPci" : "OnEthernet");
    });

// The parser leaves a program (a call, a return) once the card reports
// that line's handshake, and reads on in the other: until the card runs the
// next block it still stands on the line it left. The card's line is then
// no line of the program the parser reads: a resume there stops with an
// error saying so, and nothing more runs. Elsewhere the resume goes on
// after the card's line, and a later pass of the program runs whole.
struct BoundaryCase {
  const char* name;
  const char* program;  // the main program
  const char* called;   // O300.NC
  uint32_t card_line;   // the line the card stands on at the abort
  bool card_in_called;  // that line is one of the called program's
  bool parser_in_called;
  uint32_t parser_pass;  // the pass the parser reads (0: the first)
  const char* refused;  // a part of the refusal's reason, or nullptr
  // The lines the card runs from the resume's cycle start to its M0 (none
  // when refused), and where it stands then.
  std::vector<uint32_t> lines;
  double at_m0_x, at_m0_y;
};

void PrintTo(const BoundaryCase& c, std::ostream* out) { *out << c.name; }

// A client's cycle start given the moment the resume's refusal is recorded
// (the record sets the parser idle): declined, or run once the ring holds
// nothing from before the abort.
struct CycleStartAtTheRefusal : NcClientEvents {
  NcControlActions* actions = nullptr;
  int starts = 0;
  void Error(unsigned, NcErrorMode, NcErrorType, uint32_t id, uint32_t, char,
             std::string_view) override {
    if (id != 0xC0110069u || actions == nullptr) return;
    ++starts;
    actions->actions().ProgramActionAll('R');
  }
  void Message(unsigned, std::string_view) override {}
};

class NcResumeAroundCallsAndPassesTest : public NcProgramRunTest,
                                public ::testing::WithParamInterface<BoundaryCase> {
 protected:
  // Members: the controller still runs until the fixture's tear-down.
  CycleStartAtTheRefusal start_at_refusal_;
  std::unique_ptr<NcControlActions> actions_;
};

TEST_P(NcResumeAroundCallsAndPassesTest, TheResumeRunsWhatTheCardHasNotRun) {
  const BoundaryCase& k = GetParam();
  ASSERT_NO_FATAL_FAILURE(PrepareCard(0));
  NcControl& c = Control(0);
  c.set_client_events(&start_at_refusal_);
  ASSERT_TRUE(c.Open(0));
  actions_ = std::make_unique<NcControlActions>(c);
  WriteProgram("O300.NC", k.called);
  ASSERT_TRUE(c.LoadProgram(0, WriteProgram("boundary.nc", k.program)));
  const uint32_t main_id = c.cs(0).mainProgram->program_id;
  const auto card_words = [&] {
    return std::array<uint32_t, 3>{ZimoDPRGetDWord(0, kDprProgramLine),
                                   ZimoDPRGetDWord(0, kDprProgramId), c.CardBlockSequence(0)};
  };
  // The parser has acted on every handshake the card reported.
  const auto settled = [&] {
    const uint32_t state = c.parser_state(0);
    const bool waits = state == kStateCall || state == kStateEndCalled ||
                       state == kStateHeldBlock || state == kStateEndMain;
    return !(waits && c.CardBlockSequence(0) == c.translator().cs[0].handshake.sequence_sent);
  };
  const auto at_boundary = [&] {
    const std::array<uint32_t, 3> words = card_words();
    const NcProgramBuffer* program = c.cs(0).currentProgram;
    return settled() && program != nullptr && words[0] == k.card_line &&
           (words[1] != main_id) == k.card_in_called &&
           (program->caller != nullptr) == k.parser_in_called &&
           program->pass_count == k.parser_pass;
  };
  const auto stopped_since = [&](std::size_t mark) {
    return Eventually([&] {
      const std::vector<std::string> log = MotionLog(0);
      return std::find(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end(), "&1 STOP") !=
             log.end();
    });
  };
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending() && c.cs(0).queue.empty(); }));
  // X and Y in position (bit 0 of the motor's second status word): a step
  // the card gets while a move still runs is lost.
  const auto at_rest = [&] {
    for (const char* ask : {"#1?", "#2?"}) {
      char reply[40] = {};
      ZimoGetResponseA(0, reply, 39, ask);
      if (std::strlen(reply) < 12) return false;
      if ((std::strtoul(std::string(reply + 6, 6).c_str(), nullptr, 16) & 1u) == 0) return false;
    }
    return true;
  };
  // A single step runs the card up to the end of its next move or dwell.
  // It is over once the card's last entry is that move or dwell, the motors
  // are in position, and a stretch of card time longer than any dwell here
  // adds nothing: the card's clock runs only when this loop runs it. (On
  // the card's own clock a busy machine let a step be judged over while the
  // card was still between a block's words, and the next step released the
  // card past the line the test stops it on.)
  const auto move_or_dwell = [](const std::string& entry) {
    if (entry.size() < 5) return false;
    const std::string word = entry.substr(3);
    return word.rfind("DWELL", 0) == 0 ||
           (std::strchr("XYZ", word[0]) != nullptr && word.size() > 1 &&
            std::strchr("-.0123456789", word[1]) != nullptr);
  };
  const auto run_step = [&]() -> bool {
    std::size_t logged = MotionLog(0).size();
    for (int chunk = 0; chunk < 5000; ++chunk) {  // a bound only a hang reaches
      if (Host("servo 0 100") != "ok") return false;
      const std::vector<std::string> log = MotionLog(0);
      if (log.size() == logged && !log.empty() && move_or_dwell(log.back()) && at_rest()) {
        return true;
      }
      logged = log.size();
    }
    return false;
  };
  // To the main program's first M0 (line 3), then single steps up to the
  // handshake's line, each judged once the parser has acted on it.
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_TRUE(stopped_since(0)) << Listing(MotionLog(0));
  ASSERT_EQ(Host("clock 0 off"), "ok");
  for (int step = 0; step < 60 && !at_boundary(); ++step) {
    ASSERT_NE(ZimoSendCommandA(0, "&1 S"), 0);
    ASSERT_TRUE(run_step()) << Listing(MotionLog(0));
    ASSERT_TRUE(Eventually(settled)) << "parser state " << c.parser_state(0);
  }
  ASSERT_TRUE(at_boundary()) << "card line " << card_words()[0] << ", parser pass "
                             << c.cs(0).currentProgram->pass_count;
  // What the parser read ahead is in the card's ring.
  ASSERT_TRUE(Eventually([&] { return c.cs(0).queue.empty(); }));
  ASSERT_EQ(Host("clock 0 on 1"), "ok");
  // The abort and restart the monitor asks for, then the cycle start. (The
  // card stands still until then: what it runs from here on is the
  // resume's, the start given at a refusal included.)
  const std::size_t mark = MotionLog(0).size();
  start_at_refusal_.actions = actions_.get();
  c.SetParserState(0, kStateRestart);
  ASSERT_TRUE(Eventually([&] { return c.parser_state(0) != kStateRestart; }));
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending() && c.cs(0).queue.empty(); }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_TRUE(stopped_since(mark)) << "the resume's entries from " << mark << "\n"
                                   << Listing(MotionLog(0));
  const std::vector<std::string> log = MotionLog(0);
  const std::vector<std::string> resumed(log.begin() + static_cast<std::ptrdiff_t>(mark), log.end());
  std::vector<uint32_t> lines;
  for (const std::string& entry : resumed) {
    if (entry.rfind("&1 M22=", 0) != 0) continue;
    lines.push_back(static_cast<uint32_t>(std::stoul(entry.substr(entry.find_first_not_of('=', 7)))));
  }
  EXPECT_EQ(lines, k.lines) << Listing(resumed);
  EXPECT_NEAR(CardAxis(0, 0), k.at_m0_x, 1e-6) << Listing(resumed);
  EXPECT_NEAR(CardAxis(0, 1), k.at_m0_y, 1e-6) << Listing(resumed);
  const std::set<std::string> records = StopRecords(c);
  if (k.refused == nullptr) {
    EXPECT_EQ(records, std::set<std::string>{}) << Listing(resumed);
    EXPECT_EQ(start_at_refusal_.starts, 0);
    return;
  }
  EXPECT_EQ(start_at_refusal_.starts, 1);
  ASSERT_EQ(records.size(), 1u) << Listing(resumed);
  EXPECT_NE(records.begin()->find(k.refused), std::string::npos) << *records.begin();
}

// The main program's call on line 4, its lines 5 to 7 after the return, its
// M0s on lines 3 and 8. (An M99 line is two blocks: the return's and its
// handshake.)
constexpr char kCaller[] =
    "G90 G1 F100\r\nX1 Y0\r\nM0\r\nM98 P300\r\nX1.9\r\nY0.8\r\nX1.7\r\nM0\r\nM30\r\n";
constexpr char kInAnotherProgram[] = "the card stopped in another program than the one being read";
constexpr char kNothingAfter[] = "no line of the program being read comes after the card's line";
constexpr char kBetweenAJumpBackAndItsLabel[] =
    "between a jump back (a GOTO, or an M99 P return) and its label";
INSTANTIATE_TEST_SUITE_P(
    Handshakes, NcResumeAroundCallsAndPassesTest,
    ::testing::Values(
        // The card on the call line, the parser in the called program
        // (before, the called program went on after its own line 4).
        BoundaryCase{"CallersCallLine", kCaller, "X1.002\r\nY0.003\r\nM99\r\n", 4, false, true, 0,
                     kInAnotherProgram, {}, 1, 0},
        // The card on the called program's M99 (line 6), the parser back in
        // the caller (before, the caller went on after its own line 6).
        BoundaryCase{"CalledProgramsReturn", kCaller,
                     "X1.002\r\nY0.003\r\nX1.004\r\nY0.005\r\nX1.006\r\nM99\r\n", 6, true, false, 0,
                     kInAnotherProgram, {}, 1.006, 0.005},
        // The return to the caller's label N7 (before, the caller went on
        // after its line 3, and ran the call again).
        BoundaryCase{"CalledProgramsReturnToALabel",
                     "G90 G1 F100\r\nX1 Y0\r\nM0\r\nM98 P300\r\nX1.9\r\nY0.9\r\nN7 X1.7\r\nY0.8\r\n"
                     "M0\r\nM30\r\n",
                     "X1.002\r\nY0.003\r\nM99 P7\r\n", 3, true, false, 0, kInAnotherProgram, {},
                     1.002, 0.003},
        // The card on the M99 that ended a pass, the parser in the next
        // pass of the same program: the card's line is that pass's last
        // (before, the parser found nothing to send and waited without a
        // word).
        BoundaryCase{"CalledProgramsSecondPass",
                     "G90 G1 F100\r\nX1 Y0\r\nM0\r\nM98 P300 L2\r\nX1.9\r\nY0.8\r\nX1.7\r\nM0\r\n"
                     "M30\r\n",
                     "X1.002\r\nY0.003\r\nM99\r\n", 3, true, true, 1, kNothingAfter, {}, 1.002,
                     0.003},
        BoundaryCase{"MainProgramsSecondPass",
                     "G90 G1 F100\r\nX1 Y0\r\nM0\r\nX1.002\r\nY0.003\r\nM99 L2\r\n", "M99\r\n", 6,
                     false, false, 1, kNothingAfter, {}, 1.002, 0.003},
        // The card on line 4 of the first pass of M99 L2: the resume goes
        // on after it, and the second pass still runs from its first line
        // (before, the resume's place held for that pass too: its lines up
        // to 4 never ran).
        BoundaryCase{"ALineBeforeTheMainProgramsSecondPass",
                     "G90 G1 F100\r\nX1 Y0\r\nM0\r\nX1.002\r\nY0.003\r\nM99 L2\r\n", "M99\r\n", 4,
                     false, false, 0, nullptr, {5, 6, 6, 1, 2, 3}, 1, 0},
        // The card on line 5, whose block ended; a loop made of statement
        // lines alone jumps back to it once: the resume goes on after it,
        // and the jump runs line 5 again (before, only a block sent after
        // the resume ended its place, and the jump skipped line 5).
        BoundaryCase{"AStatementLoopBackToTheResumedLine",
                     "G90 G1 F100\r\n#1 = 0\r\nX1 Y0\r\nM0\r\nN5 X1.002\r\n#1 = #1 + 1\r\n"
                     "IF [#1 LT 2] GOTO 5\r\nY0.003\r\nM0\r\nM30\r\n",
                     "M99\r\n", 5, false, false, 0, nullptr, {6, 7, 5, 6, 7, 8, 9}, 1.002, 0.003},
        // The card on line 7 of a WHILE loop's second pass (the M0 on line
        // 6 is skipped in the first): which pass the card was in is not
        // known from its line, so the resume stops there and says so
        // (before, it went on in the first pass: the rest of that pass,
        // then the second pass once more).
        BoundaryCase{"AWhileLoopsSecondPass",
                     "G90 G1 F100\r\n#1 = 0\r\nX1 Y0\r\nWHILE [#1 LT 2] DO1\r\n"
                     "IF [#1 LT 1] GOTO 7\r\nM0\r\nN7 X1.002\r\nY0.003\r\n#1 = #1 + 1\r\n"
                     "END1\r\nM0\r\nM30\r\n",
                     "M99\r\n", 7, false, false, 0, "inside a WHILE or DO loop", {}, 1.002,
                     0.003},
        // The same with the card on the loop's END line in its first pass:
        // the lines read again would run every pass unsent and go on after
        // the loop.
        BoundaryCase{"AWhileLoopsEndLine",
                     "G90 G1 F100\r\n#1 = 0\r\nX1 Y0\r\nM0\r\nWHILE [#1 LT 2] DO1\r\n"
                     "X1.002\r\n#1 = #1 + 1\r\nEND1\r\nY0.003\r\nM0\r\nM30\r\n",
                     "M99\r\n", 8, false, false, 0, "inside a WHILE or DO loop", {}, 1.002, 0},
        // A loop of IF ... GOTO (no DO slot) of three passes, the card on
        // line 7 of the second (the M0 on line 6 is skipped in the first;
        // the card stands at the first pass's Y): the jump back from line
        // 10 to line 4 says the card has been round, so the resume stops
        // there and says so (before, it went on in the first pass: lines 8
        // to 10, and the second pass once more, its M0 included).
        BoundaryCase{"AGotoLoopsSecondPass",
                     "G90 G1 F100\r\n#1 = 0\r\nX1 Y0\r\nN4 X1.002\r\nIF [#1 LT 1] GOTO 7\r\n"
                     "M0\r\nN7 Y[0.001 + 0.002 * #1]\r\n#1 = #1 + 1\r\nX1\r\n"
                     "IF [#1 LT 3] GOTO 4\r\nM0\r\nM30\r\n",
                     "M99\r\n", 7, false, false, 0, kBetweenAJumpBackAndItsLabel, {}, 1.002,
                     0.001},
        // The same loop gone round by a called program's return to the
        // caller's label N4 (M99 P4) instead of a GOTO (before, the resume
        // went on in the first pass: lines 8 to 10, the call, and the
        // second pass once more).
        BoundaryCase{"ACalledProgramsReturnToAnEarlierLabel",
                     "G90 G1 F100\r\n#1 = 0\r\nX1 Y0\r\nN4 X1.002\r\nIF [#1 LT 1] GOTO 7\r\n"
                     "M0\r\nN7 Y[0.001 + 0.002 * #1]\r\n#1 = #1 + 1\r\nIF [#1 GE 3] GOTO 11\r\n"
                     "M98 P300\r\nN11 M0\r\nM30\r\n",
                     "X1\r\nM99 P4\r\n", 7, false, false, 0, kBetweenAJumpBackAndItsLabel, {},
                     1.002, 0.001},
        // And by the main program's own M99 P4 of a repeat (its second pass
        // starts at N4).
        BoundaryCase{"TheMainProgramsPassFromAnEarlierLabel",
                     "G90 G1 F100\r\n#1 = 0\r\nX1 Y0\r\nN4 X1.002\r\nIF [#1 LT 1] GOTO 7\r\n"
                     "M0\r\nN7 Y[0.001 + 0.002 * #1]\r\n#1 = #1 + 1\r\nX1\r\n"
                     "IF [#1 GE 3] GOTO 12\r\nM99 P4 L9\r\nN12 M0\r\nM30\r\n",
                     "M99\r\n", 7, false, false, 1, kBetweenAJumpBackAndItsLabel, {}, 1.002,
                     0.001},
        // A GOTO loop the card has left: the lines read again run it to its
        // end unsent, and the resume goes on after the card's line.
        BoundaryCase{"AGotoLoopTheCardHasLeft",
                     "G90 G1 F100\r\n#1 = 0\r\nX1 Y0\r\nN4 X1.002\r\n#1 = #1 + 1\r\n"
                     "IF [#1 LT 2] GOTO 4\r\nM0\r\nX1.002\r\nX1.004 Y0.003\r\nM0\r\nM30\r\n",
                     "M99\r\n", 8, false, false, 0, nullptr, {9, 10}, 1.004, 0.003}),
    [](const ::testing::TestParamInfo<BoundaryCase>& info) { return std::string(info.param.name); });

// A main program that calls a subprogram twice (M98 ... L2) and once more
// with a return to a label of its own (M99 P7): each call's moves reach the
// card in order, the return goes on after the call or at the label, and
// the part is made.
TEST_F(NcProgramRunTest, SubprogramCallsReturnToTheCallerOrItsLabel) {
  ASSERT_NO_FATAL_FAILURE(OpenOnCard(0));
  NcControl& c = Control(0);
  WriteProgram("O100.NC", "X1\r\nY1\r\nM99\r\n");
  WriteProgram("O200.NC", "X2\r\nM99 P7\r\n");
  ASSERT_TRUE(c.LoadProgram(
      0, WriteProgram("calls.nc",
                      "G90 G1 F100\r\nM98 P100 L2\r\nY0\r\nM98 P200\r\nX5\r\nN7 X0\r\nM30\r\n")));
  // The parser stops ahead of each call until the card has reached it, so
  // the run starts once the mode change is carried out and the blocks up to
  // the first call are in the card's ring.
  SetPanelMode(0, 1);
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending() && c.cs(0).queue.empty(); }));
  ASSERT_NE(ZimoSendCommandA(0, "&1 R"), 0);
  ASSERT_TRUE(WhileCardRuns(0, [&] { return c.parts()->counters().PartsTotal() == 1; }))
      << Listing(MotionLog(0));
  std::vector<std::string> moves;
  for (const std::string& entry : MotionLog(0)) {
    if (entry.size() > 3 && (entry[3] == 'X' || entry[3] == 'Y')) moves.push_back(entry.substr(3));
  }
  // From the first move on: the subprogram's two passes, the caller's next
  // line, the second subprogram, and the caller's label (X5 between is
  // skipped); the end's resets (X0 Y0 of G49 and G52) follow.
  const auto first = std::find(moves.begin(), moves.end(), "X1");
  ASSERT_LE(first - moves.begin() + 7, moves.end() - moves.begin()) << Listing(MotionLog(0));
  EXPECT_EQ(std::vector<std::string>(first, first + 7),
            (std::vector<std::string>{"X1", "Y1", "X1", "Y1", "Y0", "X2", "X0"}))
      << Listing(MotionLog(0));
  EXPECT_EQ(std::count(moves.begin(), moves.end(), "X5"), 0);
  EXPECT_EQ(StopRecords(c), std::set<std::string>{});
}

}  // namespace
}  // namespace nc_program_run_test
}  // namespace zimo::nc::testing
