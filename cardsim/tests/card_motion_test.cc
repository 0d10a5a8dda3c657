// Motion programs in simulated time: pointing and running, LINEAR and PVT
// moves, dwells, the feed-rate override, and the card's refusals.
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "card_typing.h"
#include "cardsim/card.h"

namespace zimo::cardsim {
namespace card_motion_test {
namespace {

double CycleMs(Card& card) { return card.IVarValue(10) / 8388608.0; }

// Runs cycles until `done` holds (at most `limit` ms); the elapsed ms.
template <typename Done>
double RunUntil(Card& card, Done done, double limit_ms) {
  int cycles = 0;
  int limit = static_cast<int>(limit_ms / CycleMs(card)) + 1;
  while (!done() && cycles < limit) {
    card.AdvanceServo(1);
    ++cycles;
  }
  return cycles * CycleMs(card);
}

TEST(MotionPrograms, ParabolicMoveOutAndBackSetsItsFlagAfterTheDwells) {
  for (bool spran : {false, true}) {
    Card card(spran ? CardModel::Spran() : CardModel::Older());
    const std::string cmd_word = spran ? "D:$88" : "D:$0028";
    Type(card, {"UNDEF ALL &1 A",
                "#1->X",
                "%100",
                "M1017->*",
                "M0->X:0,24",
                "M1022->X:$07F0,24",
                "M1021->X:$07F1,24",
                "M1019->X:$0003,19",
                "M1018->" + cmd_word,
                "M1016->L:$081F",
                "M1014->Y:$814,2,1",
                "OPEN PROG 999 CLR",
                "M1019=1",
                "PVT(P1022)",
                "INC",
                "X(P1023):0",
                "X(-P1023):0",
                "DWE2",
                "DWE2",
                "M1019=0",
                "P1021=0",
                "LINEAR",
                "ABS",
                "P996=123",
                "CLS",
                "M1017=12345",
                "#1J/",
                "P1023=1000",
                "P1022=500",
                "PMATCH",
                "P996=-1",
                "#1J/",
                "P1021=1 &1B999R"});
    EXPECT_DOUBLE_EQ(card.PVar(1021), 1.0);
    double half = RunUntil(
        card, [&] { return card.MotorCommandedPosition(1) >= 999.999; }, 600);
    EXPECT_NEAR(half, 500.0, CycleMs(card));  // the end of the first segment
    EXPECT_EQ(card.memory().Read(Space::kX, 3) & (1u << 19), 1u << 19);
    double rest = RunUntil(
        card, [&] { return card.PVar(996) == 123; }, 600);
    EXPECT_NEAR(half + rest, 1004.0, 2 * CycleMs(card));
    EXPECT_DOUBLE_EQ(card.PVar(1021), 0.0);
    EXPECT_EQ(card.memory().Read(Space::kX, 3) & (1u << 19), 0u);
    card.AdvanceServo(200);  // settled at its start
    EXPECT_NEAR(card.MotorPosition(1), 0.0, 0.01);
    EXPECT_EQ(card.MotorStatusWord(1) & 1u, 1u);  // in position
  }
}

TEST(MotionPrograms, PvtSegmentsMeetTheirEndPositionsAndVelocities) {
  Card card(CardModel::Older());
  // 100 ms to 1000 at 15000 units/s, then 100 ms to 2000 at rest.
  Type(card, {"&1 #1->X", "OPEN PROG 1 CLR", "PVT100 ABS X1000:15000 X2000:0", "CLOSE", "&1 B1 R"});
  RunUntil(
      card, [&] { return card.MotorCommandedPosition(1) >= 1000; }, 200);
  EXPECT_NEAR(card.MotorCommandedPosition(1), 1000, 15.0 * CycleMs(card) + 0.01);
  // Halfway through the second segment: p = (p0+p1)/2 + T(v0-v1)/8 = 1500 + 100*15/8.
  double t0 = RunUntil(
      card, [&] { return card.MotorCommandedPosition(1) >= 1687.5; }, 200);
  EXPECT_NEAR(t0, 50.0, 2 * CycleMs(card));
  card.AdvanceServo(static_cast<int>(60 / CycleMs(card)));
  EXPECT_NEAR(card.MotorCommandedPosition(1), 2000, 1e-6);
}

TEST(MotionPrograms, LinearMovesByMoveTimeOrFeedRateWithAcceleration) {
  struct Case {
    Lines setup;
    double end_ms;
  };
  const Case cases[] = {
      {{"LINEAR ABS TA100 TM1000 X2000"}, 1000},
      {{"LINEAR INC TA100 F500 X1000"}, 2000},  // 1000 units at 500 units/s
      {{"LINEAR TA400 TM200 X2000"}, 400},      // never shorter than its acceleration
  };
  for (const Case& c : cases) {
    Card card(CardModel::Older());
    Type(card, {"&1 #1->X", "OPEN PROG 2 CLR"});
    Type(card, c.setup);
    Type(card, {"P1=1", "CLOSE", "B2R"});
    double ms = RunUntil(
        card, [&] { return card.PVar(1) == 1; }, 5000);
    EXPECT_NEAR(ms, c.end_ms, CycleMs(card)) << c.setup[0];
    EXPECT_NEAR(card.MotorCommandedPosition(1),
                c.setup[0].find("INC") != std::string::npos ? 1000 : 2000, 1e-6);
  }
  // Trapezoid halfway: half the distance; the override stretches time.
  Card card(CardModel::Older());
  Type(card, {"&1 #1->2X+10", "OPEN PROG 3 CLR", "TA100 TM1000 X1000", "DWE100", "P1=1", "CLOSE",
              "%50 B3R"});
  double ms = RunUntil(
      card, [&] { return card.MotorCommandedPosition(1) >= 1005; }, 3000);
  EXPECT_NEAR(ms, 1000.0, CycleMs(card));  // 500 program ms at 50 %
  ms += RunUntil(
      card, [&] { return card.PVar(1) == 1; }, 3000);
  EXPECT_NEAR(ms, 2100.0, 2 * CycleMs(card));  // the dwell is not stretched
  EXPECT_NEAR(card.MotorCommandedPosition(1), 2010, 1e-6);
}

TEST(MotionPrograms, RefusalsCarryTheCardsNumbers) {
  for (bool spran : {false, true}) {
    Card card(spran ? CardModel::Spran() : CardModel::Older());
    EXPECT_EQ(card.Execute("&1R").error, card_error::kNoProgram);
    EXPECT_EQ(card.Execute("B5").error, card_error::kNoProgram);
    EXPECT_EQ(card.Execute("PC").error, card_error::kNoProgram);
    Type(card, {"OPEN PROG 5 CLR", "DWE1000", "CLOSE", "OPEN PROG 6 CLR", "WHILE(P1=0)"});
    EXPECT_EQ(card.Execute("CLOSE").error, card_error::kStructure);
    EXPECT_EQ(card.Execute("&3 B5 R").error, card_error::kNoMotors);
    Type(card, {"&1 #1->X #2->Y I200=0"});
    EXPECT_EQ(card.Execute("B5R").error, card_error::kNotActivated);
    Type(card, {"I200=1 #2O0"});
    EXPECT_EQ(card.Execute("B5R").error, card_error::kOpenLoop);
    Type(card, {"#2J/"});
    EXPECT_EQ(card.Execute("B6R").error, card_error::kBadStructureRun);
    Type(card, {"B5R"});
    EXPECT_EQ(card.Execute("PC").lines, Lines{"P5:0"});
    EXPECT_EQ(card.Execute("B6").error, card_error::kRunning);
    EXPECT_EQ(card.Execute("OPEN PROG 5").error, card_error::kRunning);
    card.AdvanceServo(10);
    Type(card, {"A"});
    EXPECT_EQ(card.Execute("B6").error, 0);
    // ^K ends a running program with its motors.
    Type(card, {"B5R"});
    card.Control(ctrl::kCtrlK);
    EXPECT_EQ(card.Execute("#1J/ B5").error, 0);
  }
}

TEST(MotionPrograms, ProgramsAndPlcsMoveMotorsThroughTheCommandedWord) {
  // A PLC step of the commanded-position word moves the motor there.
  Card card(CardModel::Older());
  Type(card, {"M1018->D:$0028", "M0->X:0,24", "OPEN PLC 31 CLEAR", "M1018=M1018+P1023",
              "DIS PLC 31", "CLS", "P1023=1000*I108*32", "I5=2 ENA PLC 31"});
  card.AdvanceServo(1);
  card.AdvanceServo(100);
  EXPECT_NEAR(card.MotorCommandedPosition(1), 1000.0, 1e-9);
  EXPECT_NEAR(card.MotorPosition(1), 1000.0, 0.01);
  // The host writes the word too.
  Type(card, {"WD$28,0"});
  card.AdvanceServo(100);
  EXPECT_NEAR(card.MotorPosition(1), 0.0, 0.01);
}

}  // namespace
}  // namespace card_motion_test
}  // namespace zimo::cardsim

namespace zimo::cardsim {
namespace card_motion_test {
namespace {

TEST(ServoClock, CyclesFollowI10AtOnceAndTheTimeScaleRunsLongProgramsFast) {
  Card card(CardModel::Older());
  card.AdvanceServo(10);
  EXPECT_NEAR(card.SimulatedMs(), 10 * 3713707 / 8388608.0, 1e-9);
  card.Execute("I10=8388608");  // 1 ms cycles from the next one on
  card.AdvanceServo(5);
  EXPECT_NEAR(card.SimulatedMs(), 10 * 3713707 / 8388608.0 + 5, 1e-9);

  // Two simulated seconds through the background clock at 400 times real time.
  Type(card, {"&1 #1->X", "OPEN PROG 4 CLR", "DWE2000", "P1=1", "CLOSE", "B4R"});
  card.StartServoClock(400);
  for (int i = 0; i < 2000 && card.PVar(1) != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  card.StopServoThread();
  EXPECT_DOUBLE_EQ(card.PVar(1), 1.0);
}

// A clock that fell far behind (its process starved for seconds) owes at most
// 100 ms of wall time's worth: run at once, what it missed would hold the
// card's lock batch after batch while every host access waited.
TEST(ServoClock, AClockFarBehindSkipsWhatItMissed) {
  struct Case {
    double owed, elapsed, scale, want;
  };
  const Case cases[] = {
      {0.25, 2.0, 1.0, 2.25},         // a wake on time: the 2 ms since, with what was left
      {0.25, 10000.0, 1.0, 100.0},    // ten seconds starved: 100 ms of it
      {0.0, 2.0, 400.0, 800.0},       // a fast clock owes its scale's worth
      {0.0, 10000.0, 400.0, 40000.0}, // and is capped alike
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Card::ServoClockOwedMs(c.owed, c.elapsed, c.scale), c.want)
        << c.owed << " " << c.elapsed << " " << c.scale;
  }
}

// The servo period is a 24-bit word of whole 1/8388608 ms: a value it cannot
// hold is refused and changes nothing, so a running card keeps its clock
// (its PLCs count on, a jogging motor moves on).
TEST(ServoClock, AnI10TheWordCannotHoldIsRefusedAndTheCardRunsOn) {
  Card card(CardModel::Older());
  Type(card, {"I10=3713707"});
  for (const char* refused : {"I10=1e300", "I10=1E-300", "I10=0.5", "I10=0", "I10=-3713707",
                              "I10=16777216", "I9..10=1E300", "I8,3,2=0"}) {
    EXPECT_EQ(card.Execute(refused).error, card_error::kBadCommand) << refused;
    EXPECT_EQ(card.IVarValue(10), 3713707) << refused;
  }
  EXPECT_EQ(card.Execute("I10=16777215").error, 0);
  EXPECT_EQ(card.IVarValue(10), 16777215);
  EXPECT_EQ(card.Execute("I9,2,2=0").error, 0);  // I9 and I11, not I10
  EXPECT_EQ(card.IVarValue(10), 16777215);
  Type(card, {"I10=3713707"});

  Type(card, {"OPEN PLC 1 CLEAR", "P20=P20+1", "CLOSE", "I5=3", "ENA PLC 1", "#1J+"});
  card.StartServoClock(1.0);
  // Waits (at most 30 s) until P20 has counted `more` past `from`.
  auto counted = [&](double from, double more) {
    for (int i = 0; i < 6000 && card.PVar(20) < from + more; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return card.PVar(20) >= from + more;
  };
  ASSERT_TRUE(counted(0, 5));
  EXPECT_EQ(card.Execute("I10=1e300").error, card_error::kBadCommand);
  EXPECT_EQ(card.IVarValue(10), 3713707);
  const double count = card.PVar(20);
  const double position = card.MotorPosition(1);
  EXPECT_TRUE(counted(count, 20));
  for (int i = 0; i < 6000 && card.MotorPosition(1) == position; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  card.StopServoThread();
  EXPECT_GT(card.MotorPosition(1), position);
}

}  // namespace
}  // namespace card_motion_test
}  // namespace zimo::cardsim

namespace zimo::cardsim {
namespace card_motion_test {
namespace {

TEST(MotionPrograms, BeginTakesTheSystemsDefaultAccelerationAndFeedRate) {
  for (bool spran : {false, true}) {
    Card card(spran ? CardModel::Spran() : CardModel::Older());
    // System 2: TA 100 ms and 250 units per 500 ms (500 units/s).
    const std::string base = spran ? "I52" : "I2";
    Type(card, {base + "87=100 " + base + "89=250 " + base + "90=500", "&2 #3->X",
                "OPEN PROG 8 CLR", "X1000", "P2=1", "CLOSE", "&2B8R"});
    double ms = RunUntil(
        card, [&] { return card.PVar(2) == 1; }, 5000);
    EXPECT_NEAR(ms, 2000.0, CycleMs(card));
  }
}

// Two systems each run a two-move program; "Q" lets the move in progress
// finish and runs nothing after it, "A" stops at once, and a system the
// line does not name runs on.
TEST(MotionPrograms, QuitEndsAtTheEndOfTheMoveAndAbortAtOnce) {
  auto start = [](Card& card) {
    Type(card, {"&1 #1->X", "&2 #2->X"});
    for (int n : {2, 3}) {
      Type(card, {"OPEN PROG " + std::to_string(n) + " CLR", "LINEAR ABS TA100 TM1000 X1000",
                  "X3000", "P" + std::to_string(n) + "=1", "CLOSE"});
    }
    Type(card, {"&1B2R", "&2B3R"});
    RunUntil(card, [] { return false; }, 400);
  };
  auto running = [](Card& card, int coord) {
    return card.Execute("&" + std::to_string(coord) + "B" + std::to_string(coord + 1)).error ==
           card_error::kRunning;
  };
  {
    Card card(CardModel::Older());
    start(card);
    Type(card, {"&2Q&1Q"});
    RunUntil(card, [] { return false; }, 500);
    EXPECT_TRUE(running(card, 1));
    EXPECT_TRUE(running(card, 2));
    double ms = RunUntil(card, [&] { return !running(card, 1) && !running(card, 2); }, 3000);
    EXPECT_NEAR(400 + 500 + ms, 1000, 2 * CycleMs(card));
    RunUntil(card, [] { return false; }, 3000);
    for (int motor : {1, 2}) EXPECT_NEAR(card.MotorCommandedPosition(motor), 1000, 1e-6);
    EXPECT_EQ(card.PVar(2), 0);
    EXPECT_EQ(card.PVar(3), 0);
  }
  {
    Card card(CardModel::Older());
    start(card);
    const double at1 = card.MotorCommandedPosition(1), at2 = card.MotorCommandedPosition(2);
    ASSERT_GT(at1, 0);
    ASSERT_LT(at1, 1000);
    Type(card, {"&2a&1a"});
    EXPECT_FALSE(running(card, 1));
    EXPECT_FALSE(running(card, 2));
    RunUntil(card, [] { return false; }, 3000);
    EXPECT_NEAR(card.MotorCommandedPosition(1), at1, 1e-6);
    EXPECT_NEAR(card.MotorCommandedPosition(2), at2, 1e-6);
  }
  {
    Card card(CardModel::Older());
    start(card);
    Type(card, {"&2Q&1"});
    RunUntil(card, [&] { return card.PVar(2) == 1; }, 5000);
    EXPECT_NEAR(card.MotorCommandedPosition(1), 3000, 1e-6);
    EXPECT_NEAR(card.MotorCommandedPosition(2), 1000, 1e-6);
    EXPECT_EQ(card.PVar(3), 0);
    // A quit with nothing in progress (between moves, or no program) ends at once.
    Type(card, {"&1B2R"});
    EXPECT_TRUE(running(card, 1));
    Type(card, {"&1Q", "&2Q"});
    EXPECT_FALSE(running(card, 1));
  }
}

// CMD"..." in a motion program runs its line when the program reaches it:
// here an assignment and the end of gathering, after the first move.
TEST(MotionPrograms, CommandLinesRunWhereTheProgramReachesThem) {
  Card card(CardModel::Older());
  Type(card, {"&1 #1->X", "OPEN PROG 4 CLR", "LINEAR ABS TA10 TM100 X100", "CMD\"P5=7\"",
              "CMD\"ENDG\"", "DWE200", "CLOSE", "I19=1 I20=1 I21=$800028", "DEFGAT", "GAT",
              "B4R"});
  auto samples = [&] {
    return card.memory().Read(Space::kY, 0xF20) - card.memory().Read(Space::kX, 0xF20);
  };
  RunUntil(card, [&] { return card.PVar(5) == 7; }, 1000);
  const uint32_t at_end = samples();
  EXPECT_NEAR(at_end * CycleMs(card), 100, 2 * CycleMs(card));
  RunUntil(card, [] { return false; }, 300);
  EXPECT_EQ(samples(), at_end);
}

// I10 holds whole 1/8388608 ms: a fraction written is rounded to the nearest,
// halves up (as the gather period is), and the card reads back and runs the
// period it holds.
TEST(ServoClock, AFractionalI10IsStoredAsTheWholeCountsItRuns) {
  const struct {
    const char* line;
    const char* read_back;
    double counts;
  } rows[] = {{"I10=3713707.5", "3713708", 3713708},
              {"I10=3713707.4", "3713707", 3713707},
              {"I10=8388608/(2*9.035)*3", "1392685", 1392685},
              {"I10=1.5", "2", 2},
              {"I10=16777214.5", "16777215", 16777215}};
  for (const auto& row : rows) {
    Card card(CardModel::Older());
    ASSERT_EQ(card.Execute(row.line).error, 0) << row.line;
    EXPECT_EQ(card.Execute("I10").lines, std::vector<std::string>{row.read_back}) << row.line;
    const double before = card.SimulatedMs();
    card.AdvanceServo(1000);
    EXPECT_NEAR(card.SimulatedMs() - before, 1000 * row.counts / 8388608.0, 1e-9) << row.line;
  }
}

}  // namespace
}  // namespace card_motion_test
}  // namespace zimo::cardsim
