// Motors on the servo clock: jogs, moves to a position, homing, kill,
// open-loop output, the following-error limit, and what the host sees of
// them (status words, reports, control-character lines, card memory).
#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "cardsim/card.h"
#include "cardsim/motors.h"

namespace zimo::cardsim {
namespace card_motors_test {
namespace {

// Servo cycles in a number of milliseconds at the default I10.
int Cycles(double ms) { return static_cast<int>(std::ceil(ms * 8388608.0 / 3713707.0)); }

double Number(Card& card, std::string_view query) {
  Reply reply = card.Execute(query);
  EXPECT_EQ(reply.lines.size(), 1u) << query;
  return reply.lines.empty() ? NAN : std::stod(reply.lines[0]);
}

TEST(Jogging, RampsToJogSpeedWithAFollowingErrorAndSettlesWhenStopped) {
  Card card(CardModel::Older());
  card.Execute("#1J+");
  EXPECT_FALSE(card.MotorStatusWord(1) & motor_bit::kInPosition);
  card.AdvanceServo(Cycles(300));  // past the 128 ms ramp at 0.25 counts/ms^2
  double cycle_ms = 3713707.0 / 8388608.0;
  EXPECT_NEAR(Number(card, "#1V"), 32 * cycle_ms, 0.01);
  EXPECT_GT(Number(card, "#1P"), 4000);
  EXPECT_NEAR(Number(card, "#1F"), 64, 10);  // about speed x the 2 ms lag
  card.Execute("#1J/");
  card.AdvanceServo(Cycles(400));
  EXPECT_TRUE(card.MotorStatusWord(1) & motor_bit::kInPosition);
  EXPECT_TRUE(card.MotorServoStatus(1) & servo_bit::kVelocityZero);
  EXPECT_EQ(Number(card, "#1F"), 0);
  // J- runs the other way.
  double stopped = card.MotorPosition(1);
  card.Execute("#1J-");
  card.AdvanceServo(Cycles(50));
  EXPECT_LT(card.MotorPosition(1), stopped);
}

TEST(Jogging, MovesToATargetAndBackExactly) {
  Card card(CardModel::Older());
  card.Execute("#2J=1000");
  EXPECT_TRUE(card.MotorServoStatus(2) & servo_bit::kDefiniteMove);
  card.AdvanceServo(Cycles(500));
  EXPECT_DOUBLE_EQ(card.MotorPosition(2), 1000);
  EXPECT_FALSE(card.MotorServoStatus(2) & servo_bit::kDefiniteMove);
  EXPECT_TRUE(card.MotorStatusWord(2) & motor_bit::kInPosition);
  card.Execute("#2J:-250");
  card.AdvanceServo(Cycles(500));
  EXPECT_DOUBLE_EQ(card.MotorPosition(2), 750);
  card.Execute("#2J=");  // back to where the last jog started
  card.AdvanceServo(Cycles(500));
  EXPECT_DOUBLE_EQ(card.MotorPosition(2), 1000);
}

TEST(Homing, ReachesTheSwitchAndMakesItZero) {
  Card card(CardModel::Older());
  card.SetMotorPosition(3, -500);
  card.Execute("#3HM");
  EXPECT_TRUE(card.MotorServoStatus(3) & servo_bit::kHomeSearch);
  card.AdvanceServo(Cycles(600));
  EXPECT_FALSE(card.MotorServoStatus(3) & servo_bit::kHomeSearch);
  EXPECT_TRUE(card.MotorStatusWord(3) & motor_bit::kHomeComplete);
  EXPECT_DOUBLE_EQ(card.MotorPosition(3), 0);
}

// The home switch is a place on the plant: a write into the actual-position
// word (a zero) moves the encoder's zero, never the switch. A search started
// on the same line as the zero, a cycle after it, or zeroed while it runs
// travels the 3000 counts back to the switch, which then reads 0; a second
// search finds the motor on the switch and does not move.
TEST(Homing, AZeroedEncoderStillSearchesToTheSwitch) {
  enum class When { kSameLine, kCycleLater, kDuringSearch };
  const struct {
    const char* what;
    When when;
  } rows[] = {{"same line", When::kSameLine},
              {"a cycle later", When::kCycleLater},
              {"during the search", When::kDuringSearch}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Card card(CardModel::Older());
    ASSERT_EQ(card.Execute("M11->D:$2B").error, 0);
    ASSERT_EQ(card.Execute("I111=0 #1J=3000").error, 0);
    card.AdvanceServo(3000);
    ASSERT_DOUBLE_EQ(card.MotorPosition(1), 3000);
    switch (row.when) {
      case When::kSameLine:
        card.Execute("M11=0 #1HM");
        break;
      case When::kCycleLater:
        card.Execute("M11=0");
        card.AdvanceServo(1);
        card.Execute("#1HM");
        break;
      case When::kDuringSearch:
        card.Execute("#1HM");
        card.AdvanceServo(50);
        card.Execute("M11=0");
        break;
    }
    // Until the switch, the encoder reads the plant's distance from it
    // minus the 3000 counts the zero took away (less what a search zeroed
    // after 50 cycles had already travelled).
    double lowest = 0;
    for (int i = 0; i < 8000; ++i) {
      card.AdvanceServo(1);
      lowest = std::min(lowest, card.MotorPosition(1));
    }
    EXPECT_LT(lowest, row.when == When::kDuringSearch ? -2000 : -2990);
    EXPECT_TRUE(card.MotorStatusWord(1) & motor_bit::kHomeComplete);
    EXPECT_DOUBLE_EQ(card.MotorPosition(1), 0);
    card.Execute("#1HM");
    double low = 0, high = 0;
    for (int i = 0; i < 8000; ++i) {
      card.AdvanceServo(1);
      low = std::min(low, card.MotorPosition(1));
      high = std::max(high, card.MotorPosition(1));
    }
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 0);
    EXPECT_TRUE(card.MotorStatusWord(1) & motor_bit::kHomeComplete);
  }
}

TEST(KillAndOpenLoop, OpenTheLoopAndDropTheAmplifier) {
  Card older(CardModel::Older());
  older.Execute("#1O50");
  EXPECT_TRUE(older.MotorServoStatus(1) & servo_bit::kOpenLoop);
  // Half output: the velocity rises to 819.2 counts/ms with the plant's
  // 5 ms time constant (0.01 counts/ms^2 per output unit, friction 0.2/ms).
  const double cycle_ms = 3713707.0 / 8388608.0;
  const double v_end = 0.01 * 32767 * 0.5 / 0.2;
  older.AdvanceServo(Cycles(5));
  double t = Cycles(5) * cycle_ms;
  EXPECT_NEAR(Number(older, "#1V") / cycle_ms, v_end * (1 - std::exp(-0.2 * t)), 2.0);
  older.AdvanceServo(Cycles(100) - Cycles(5));
  t = Cycles(100) * cycle_ms;
  EXPECT_NEAR(older.MotorPosition(1), v_end * (t - (1 - std::exp(-0.2 * t)) / 0.2), 3.0);
  EXPECT_EQ(older.MotorFollowingError(1), 0);
  older.Control(ctrl::kCtrlK);
  older.AdvanceServo(Cycles(200));  // a killed motor coasts to rest
  for (int m = 1; m <= 8; ++m) {
    EXPECT_TRUE(older.MotorServoStatus(m) & servo_bit::kOpenLoop) << m;
    EXPECT_FALSE(older.MotorStatusWord(m) & motor_bit::kAmpEnabledOlder) << m;
  }
  double at = older.MotorPosition(1);
  older.AdvanceServo(Cycles(100));
  EXPECT_DOUBLE_EQ(older.MotorPosition(1), at);
  // A jog closes the loop again.
  older.Execute("#1J/");
  EXPECT_FALSE(older.MotorServoStatus(1) & servo_bit::kOpenLoop);

  Card spran(CardModel::Spran());
  EXPECT_TRUE(spran.MotorServoStatus(32) & servo_bit::kAmpEnabledSpran);
  spran.Execute("#32K");
  EXPECT_FALSE(spran.MotorServoStatus(32) & servo_bit::kAmpEnabledSpran);
  EXPECT_EQ(spran.Execute("#33K").error, card_error::kBadCommand);
}

TEST(FollowingError, BeyondTheFatalLimitKillsTheMotor) {
  Card card(CardModel::Older());
  card.Execute("I111=320 #1J+");  // fatal at 20 counts
  card.AdvanceServo(Cycles(300));
  EXPECT_TRUE(card.MotorStatusWord(1) & motor_bit::kFatalFollowingError);
  EXPECT_TRUE(card.MotorServoStatus(1) & servo_bit::kOpenLoop);
  // Another motor is untouched.
  EXPECT_FALSE(card.MotorStatusWord(2) & motor_bit::kFatalFollowingError);
}

TEST(Deactivated, MotorsWithIxx00ZeroIgnoreCommands) {
  Card card(CardModel::Older());
  card.Execute("I400=0 #4J=100");
  card.AdvanceServo(Cycles(100));
  EXPECT_EQ(card.MotorPosition(4), 0);
  EXPECT_FALSE(card.MotorServoStatus(4) & servo_bit::kActivated);
}

TEST(Reports, ControlCharactersListTheFirstEightMotors) {
  Card card(CardModel::Spran());
  card.SetMotorPosition(1, 12.4);  // the encoder counts whole counts
  card.SetMotorPosition(8, -3);
  card.SetMotorPosition(9, 99);  // beyond the eight reported
  EXPECT_EQ(card.Control(ctrl::kCtrlP).lines, std::vector<std::string>{"12 0 0 0 0 0 0 -3"});
  card.Execute("#1J+");
  card.AdvanceServo(Cycles(20));
  std::string fe = card.Control(ctrl::kCtrlF).lines.at(0);
  EXPECT_NE(fe.substr(0, 2), "0 ");
  std::string vel = card.Control(ctrl::kCtrlV).lines.at(0);
  EXPECT_NE(vel.substr(0, 2), "0 ");
}

TEST(Memory, MotorsPublishStatusAndPositionsWhereTheHostReadsThem) {
  struct Case {
    CardModel model;
    uint32_t servo, status, commanded, actual;  // motor 2's addresses
  };
  for (const Case& c :
       {Case{CardModel::Older(), 0x3D + 0x3C, 0x814 + 0xC0, 0x28 + 0x3C, 0x2B + 0x3C},
        Case{CardModel::Spran(), 0xB0 + 0x80, 0xC0 + 0x80, 0x88 + 0x80, 0x8B + 0x80}}) {
    Card card(c.model);
    card.Execute("#2J=10");
    card.AdvanceServo(Cycles(200));
    EXPECT_EQ(card.memory().Read(Space::kX, c.servo), card.MotorServoStatus(2));
    EXPECT_EQ(card.memory().Read(Space::kY, c.status), card.MotorStatusWord(2));
    // Positions in units of 1/(Ixx08 x 32) count.
    EXPECT_EQ(card.memory().ReadFixed48(c.actual), 10 * 96 * 32);
    EXPECT_EQ(card.memory().ReadFixed48(c.commanded), 10 * 96 * 32);
    char query[32];
    std::snprintf(query, sizeof query, "RL$%x", c.actual);
    EXPECT_EQ(Number(card, query) / (96 * 32), 10);
  }
}

// A motor standing still costs the card next to nothing, but whatever
// touches it must show at its next cycle as if every cycle had run: a
// write into a word the card owns is overwritten or taken, a setting that
// changes its status shows in the status words.
TEST(Resting, WhatTouchesAMotorAtRestShowsAtItsNextCycle) {
  struct Case {
    const char* name;
    CardModel model;
    void (*touch)(Card&);
    void (*check)(Card&);
  };
  // Motor 2's words on an older card: servo status X:$79, motor status
  // Y:$8D4, actual position $67, the settle word, the direct current Y:$80.
  const Case cases[] = {
      {"the host writes over the servo status word", CardModel::Older(),
       [](Card& card) { card.memory().Write(Space::kX, 0x3D + 0x3C, 0x123456); },
       [](Card& card) {
         EXPECT_EQ(card.memory().Read(Space::kX, 0x3D + 0x3C),
                   servo_bit::kActivated | servo_bit::kVelocityZero);
       }},
      {"the host writes over the motor status word", CardModel::Spran(),
       [](Card& card) { card.memory().Write(Space::kY, 0xC0 + 0x80, 0); },
       [](Card& card) {
         EXPECT_EQ(card.memory().Read(Space::kY, 0xC0 + 0x80), motor_bit::kInPosition);
       }},
      {"the host writes over a current word", CardModel::Older(),
       [](Card& card) { card.memory().Write(Space::kY, 0x44 + 0x3C, 0x03E800); },
       [](Card& card) { EXPECT_EQ(card.memory().Read(Space::kY, 0x44 + 0x3C), 0u); }},
      {"a software limit set below where it stands", CardModel::Older(),
       [](Card& card) { card.Execute("I213=-5"); },
       [](Card& card) {
         EXPECT_TRUE(card.memory().Read(Space::kX, 0x3D + 0x3C) & servo_bit::kPositiveLimit);
         EXPECT_TRUE(card.memory().Read(Space::kY, 0x814 + 0xC0) & motor_bit::kSoftLimit);
       }},
      {"the host writes a new actual position", CardModel::Spran(),
       [](Card& card) { card.memory().WritePair(0x8B + 0x80, 0); },
       [](Card& card) {
         // The encoder counts on from what was written; the command, in
         // the encoder's counts, is now 25 counts ahead: the motor moves.
         EXPECT_LT(card.MotorPosition(2), 5);
         card.AdvanceServo(Cycles(500));
         EXPECT_EQ(card.MotorPosition(2), 25);
       }},
      {"the host writes a new commanded position", CardModel::Older(),
       [](Card& card) { card.memory().WriteFixed48(0x28 + 0x3C, 40.0 * 96 * 32); },
       [](Card& card) {
         card.AdvanceServo(Cycles(500));
         EXPECT_EQ(card.MotorPosition(2), 40);
         EXPECT_EQ(card.memory().ReadFixed48(0x2B + 0x3C), 40 * 96 * 32);
       }},
      {"a load pushes it", CardModel::Spran(),
       [](Card& card) { card.SetPlantFault(2, 2.0, false); },
       [](Card& card) {
         card.AdvanceServo(Cycles(20));
         EXPECT_LT(Number(card, "#2F"), -1);  // pushed ahead of its command
       }},
      {"deactivated", CardModel::Spran(), [](Card& card) { card.Execute("I200=0"); },
       [](Card& card) {
         EXPECT_FALSE(card.memory().Read(Space::kX, 0xB0 + 0x80) & servo_bit::kActivated);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Card card(c.model);
    card.Execute("#2J=25");
    card.AdvanceServo(Cycles(500));  // there, and at rest for a while
    ASSERT_EQ(card.MotorPosition(2), 25);
    card.AdvanceServo(Cycles(10000));  // its currents die away
    c.touch(card);
    card.AdvanceServo(1);
    c.check(card);
  }
}

// A write that lands while the cycle publishes the motors (as the host's
// writes from its own threads meet cycles in flight; here a watch on motor
// 1's commanded word places it there): motor 2's actual-position word is
// set while motor 2, just touched, runs a cycle that leaves it at rest.
// The encoder counts on from the value written and the loop brings the
// motor back to its command, as when the write lands anywhere else.
TEST(Resting, AnActualPositionWrittenWhileTheCyclePublishesMovesTheMotor) {
  Card card(CardModel::Older());
  card.AdvanceServo(Cycles(100));
  card.Execute("#1J=100");  // motor 1's commanded word Y:$28 moves every cycle
  card.Execute("#2J/");     // motor 2 stays where it is
  bool written = false;
  card.memory().Watch(Space::kY, 0x28);
  card.memory().SetWatchHook([&](const WordChange&) {
    if (written) return;
    written = true;
    card.memory().WriteFixed48(0x2B + 0x3C, 10.0 * 96 * 32);  // motor 2 at 10 counts
  });
  card.AdvanceServo(1);
  ASSERT_TRUE(written);
  EXPECT_EQ(card.MotorPosition(2), 10);
  card.AdvanceServo(Cycles(500));
  EXPECT_EQ(card.MotorPosition(2), 0);
  EXPECT_EQ(card.memory().ReadFixed48(0x2B + 0x3C), 0);
  EXPECT_EQ(Number(card, "#2F"), 0);
}

// A card whose DPR window lies over the motors' words: a stuck bit pattern
// there, once cleared, gives way to what the card writes at the next cycle.
TEST(Resting, AStuckBitClearedInAWindowOverTheMotorWordsGoesAtTheNextCycle) {
  CardModel model = CardModel::Older();
  model.dpr_card_base = 0;
  Card card(model);
  card.AdvanceServo(Cycles(100));
  // Motor 1's servo status word X:$3D: the X half of the dword at $3D x 4;
  // the window shows its low 16 bits (at rest: velocity zero, bit 13).
  ASSERT_EQ(card.memory().Read(Space::kX, 0x3D), 0x2000u);
  card.script().StickDprBits(0x3D * 4, 1u << 16, 1u << 16);
  card.AdvanceServo(1);
  EXPECT_EQ(card.memory().Read(Space::kX, 0x3D), 0x2001u);
  card.script().ClearStuckBits();
  card.AdvanceServo(1);
  EXPECT_EQ(card.memory().Read(Space::kX, 0x3D), 0x2000u);
}

// Writes and a stuck bit's clearing that land while a cycle is in flight
// (as the host's writes from its own threads meet it; here a watch on one
// of motor 1's words places them there), over the words of motor 2, which
// has stood still for seconds: what the rest of the cycle writes over them
// shows, as when every cycle runs. The current loops run motor by motor
// (a watch on motor 1's quadrature current, X:$44, lands between motor 1's
// loop and motor 2's), then the motors publish one after the other (a watch
// on motor 1's commanded word, Y:$28, lands between their publishes).
TEST(Resting, WhatLandsWhileACycleIsInFlightGoesAsIfEveryCycleRan) {
  struct Case {
    const char* name;
    bool window_over_motors;  // the DPR window lies over the motors' words
    void (*before)(Card&);    // with motor 2 at rest, before the cycle
    const char* motor1;       // what keeps motor 1's watched word moving
    Space watch_space;
    uint32_t watch_address;
    void (*in_flight)(Card&);
    void (*check)(Card&);
  };
  // Motor 2's words on an older card: servo status X:$79, commanded
  // position $64, actual position $67, direct current Y:$80. In the
  // window only a word's low 16 bits show (at rest: velocity zero, $2000).
  const Case cases[] = {
      {"the host writes over the servo status word", false, nullptr, "#1J=100", Space::kY, 0x28,
       [](Card& card) { card.memory().Write(Space::kX, 0x3D + 0x3C, 0x123456); },
       [](Card& card) {
         EXPECT_EQ(card.memory().Read(Space::kX, 0x3D + 0x3C),
                   servo_bit::kActivated | servo_bit::kVelocityZero);
       }},
      // The publish writes the commanded word over the host's: the motor
      // stays where it is.
      {"the host writes a commanded position", false, nullptr, "#1J=100", Space::kY, 0x28,
       [](Card& card) { card.memory().WriteFixed48(0x28 + 0x3C, 40.0 * 96 * 32); },
       [](Card& card) {
         EXPECT_EQ(card.memory().ReadFixed48(0x28 + 0x3C), 25 * 96 * 32);
         card.AdvanceServo(Cycles(500));
         EXPECT_EQ(card.MotorPosition(2), 25);
         EXPECT_EQ(card.memory().ReadFixed48(0x28 + 0x3C), 25 * 96 * 32);
       }},
      {"the host writes over a current word", false, nullptr, "#1O10", Space::kX, 0x44,
       [](Card& card) { card.memory().Write(Space::kY, 0x44 + 0x3C, 0x03E800); },
       [](Card& card) { EXPECT_EQ(card.memory().Read(Space::kY, 0x44 + 0x3C), 0u); }},
      // Stuck bit 16 of the dword at $79 x 4: bit 0 of the servo status
      // word. The cycle after the stick runs whole, and the next rests.
      {"a stuck bit over the servo status word is cleared", true,
       [](Card& card) {
         card.script().StickDprBits((0x3D + 0x3C) * 4, 1u << 16, 1u << 16);
         card.AdvanceServo(2);
         ASSERT_EQ(card.memory().Read(Space::kX, 0x3D + 0x3C), 0x2001u);
       },
       "#1J=100", Space::kY, 0x28, [](Card& card) { card.script().ClearStuckBits(); },
       [](Card& card) { EXPECT_EQ(card.memory().Read(Space::kX, 0x3D + 0x3C), 0x2000u); }},
      // Stuck bit 8 of the dword at $80 x 4: the lowest bit of the direct
      // current's reading. Cleared after the current loop of the cycle the
      // stick wakes, it goes at the cycle after.
      {"a stuck bit over a current word is cleared in the cycle after the stick", true,
       [](Card& card) {
         card.script().StickDprBits((0x44 + 0x3C) * 4, 1u << 8, 1u << 8);
         ASSERT_EQ(card.memory().Read(Space::kY, 0x44 + 0x3C), 0x100u);
       },
       "#1J=100", Space::kY, 0x28, [](Card& card) { card.script().ClearStuckBits(); },
       [](Card& card) {
         card.AdvanceServo(1);
         EXPECT_EQ(card.memory().Read(Space::kY, 0x44 + 0x3C), 0u);
         card.AdvanceServo(Cycles(100));
         EXPECT_EQ(card.memory().Read(Space::kY, 0x44 + 0x3C), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CardModel model = CardModel::Older();
    if (c.window_over_motors) model.dpr_card_base = 0;
    Card card(model);
    card.Execute("#2J=25");
    card.AdvanceServo(Cycles(500));
    ASSERT_EQ(card.MotorPosition(2), 25);
    card.AdvanceServo(Cycles(10000));  // its currents die away
    if (c.before != nullptr) c.before(card);
    ASSERT_EQ(card.Execute(c.motor1).error, 0);
    bool landed = false;
    card.memory().Watch(c.watch_space, c.watch_address);
    card.memory().SetWatchHook([&](const WordChange&) {
      if (landed) return;
      landed = true;
      c.in_flight(card);
    });
    card.AdvanceServo(1);
    ASSERT_TRUE(landed);
    c.check(card);
  }
}

TEST(ServoThread, AdvancesTheMotorsOnItsOwn) {
  Card card(CardModel::Older());
  card.Execute("#1J=1");
  card.StartServoThread(std::chrono::microseconds(50));
  for (int i = 0; i < 2000 && card.MotorPosition(1) != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  card.StopServoThread();
  EXPECT_DOUBLE_EQ(card.MotorPosition(1), 1);
}

}  // namespace
}  // namespace card_motors_test
}  // namespace zimo::cardsim
