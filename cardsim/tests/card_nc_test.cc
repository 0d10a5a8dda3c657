// What a CNC controller needs of the card: the commands it sends (program
// actions, the rotary and look-ahead buffers of a system, the feed-rate
// axes, the control characters that act on every system), M-variables on
// DPR dwords and bits, G and M words that call card routines, and the NC
// test tree's card programs loaded onto a card.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card_fixture.h"
#include "card_typing.h"
#include "cardsim/card.h"
#include "cardsim/framing.h"
#include "rotary_typing.h"

namespace zimo::cardsim {
namespace card_nc_test {
namespace {

CardModel Generation(bool spran) { return spran ? CardModel::Spran() : CardModel::Older(); }

// Servo cycles for `ms` of the card's time.
void RunMs(Card& card, double ms) {
  card.AdvanceServo(static_cast<int>(std::ceil(ms / (card.IVarValue(10) / 8388608.0))));
}

// The bits of a system's two status words.
bool Running(Card& card, int coord) {
  return (std::stoul(card.CoordStatusText(coord).substr(0, 6), nullptr, 16) & 1) != 0;
}
bool Stepping(Card& card, int coord) {
  return (std::stoul(card.CoordStatusText(coord).substr(0, 6), nullptr, 16) & 2) != 0;
}
bool Held(Card& card, int coord) {
  return (std::stoul(card.CoordStatusText(coord).substr(6), nullptr, 16) & (1u << 23)) != 0;
}

// Motor `motor`'s commanded position, checked to stand still for `ms` more.
double StandsStill(Card& card, int motor, double ms) {
  const double at = card.MotorCommandedPosition(motor);
  RunMs(card, ms);
  EXPECT_DOUBLE_EQ(card.MotorCommandedPosition(motor), at) << "motor " << motor << " moved";
  return at;
}

class NcCardTest : public ::testing::TestWithParam<bool> {
 protected:
  NcCardTest() : card_(Generation(GetParam())) {}
  Card card_;
};

TEST_P(NcCardTest, RotaryAndLookaheadBuffersOfASystem) {
  // At open nothing is defined: deleting the rotary buffer is harmless,
  // deleting a look-ahead that is not there answers an error.
  Type(card_, {"#1->X", "&1 DEL ROT", "Del rot"});
  EXPECT_EQ(card_.Execute("Del look").error, card_error::kBadCommand);
  EXPECT_EQ(card_.RotaryBufferSize(1), std::nullopt);
  // "&2 DEF ROT 500 B0" defines system 2's buffer and points it at it.
  Type(card_, {"&2 DEF ROT 500 B0", "&1 DEFINE LOOKAHEAD 100,10"});
  EXPECT_EQ(card_.RotaryBufferSize(2), 500u);
  EXPECT_EQ(card_.RotaryBufferSize(1), std::nullopt);
  EXPECT_EQ(card_.LookaheadBuffer(1), (std::pair<uint32_t, uint32_t>{100, 10}));
  // The "Del" commands act on the addressed system (&1 still).
  Type(card_, {"Del look"});
  EXPECT_EQ(card_.LookaheadBuffer(1), std::nullopt);
  EXPECT_EQ(card_.Execute("Del look").error, card_error::kBadCommand);
  Type(card_, {"&2 Del rot"});
  EXPECT_EQ(card_.RotaryBufferSize(2), std::nullopt);
  for (const char* bad :
       {"&1 DEF ROT 0", "&1 DEF ROT", "&1 DEFINE LOOKAHEAD 5", "&1 DEF LOOK 0,3"}) {
    EXPECT_EQ(card_.Execute(bad).error, card_error::kBadCommand) << bad;
  }
  // A system running its rotary buffer keeps it.
  Type(card_, {"&1 DEF ROT 100 B0 R"});
  EXPECT_EQ(card_.Execute("&1 DEL ROT").error, card_error::kRunning);
  EXPECT_EQ(card_.Execute("&1 DEF ROT 200").error, card_error::kRunning);
  EXPECT_EQ(card_.RotaryBufferSize(1), 100u);
  Type(card_, {"&1 A", "&1 DEL ROT"});
  EXPECT_EQ(card_.RotaryBufferSize(1), std::nullopt);
}

TEST_P(NcCardTest, UndefineAllAndFeedRateAxes) {
  Type(card_, {"&1#1->1000.000000X", "&2#2->Y", "UNDEFINE ALL"});
  EXPECT_EQ(Ask(card_, "&1#1->"), Lines{"0"});
  EXPECT_EQ(Ask(card_, "&2#2->"), Lines{"0"});
  // X, Y and Z are bits 13, 15 and 17; FRAX alone names all nine axes.
  Type(card_, {"&1 FRAX(X,Y,Z)"});
  EXPECT_EQ(card_.FeedRateAxes(1), 0x2A000u);
  Type(card_, {"&2 FRAX"});
  EXPECT_EQ(card_.FeedRateAxes(2), 0x2AAAAu);
  EXPECT_EQ(card_.Execute("&1 FRAX(X,Q)").error, card_error::kBadCommand);
  EXPECT_EQ(card_.Execute("&1 FRAX(X").error, card_error::kBadCommand);
  EXPECT_EQ(card_.FeedRateAxes(1), 0x2A000u);
  // F is the speed along the feed-rate axes' vector: X30 Y40 at F100 takes
  // 500 ms with X and Y (400 ms by the longest axis), 300 ms with X alone.
  Type(card_, {"UNDEFINE ALL", "&1#1->X", "&1#2->Y", "OPEN PROG 3 CLEAR", "LINEAR TA1 F100",
               "X30Y40", "DWELL 1000", "X0Y0", "CLOSE", "&1 FRAX(X,Y) B3R"});
  RunMs(card_, 450);
  EXPECT_LT(card_.MotorCommandedPosition(2), 39);
  RunMs(card_, 150);
  EXPECT_NEAR(card_.MotorCommandedPosition(2), 40, 1e-6);
  Type(card_, {"&1 A", "#1J=0", "#2J=0"});
  RunMs(card_, 500);
  Type(card_, {"&1 FRAX(X) B3R"});
  RunMs(card_, 360);
  EXPECT_NEAR(card_.MotorCommandedPosition(1), 30, 1e-6);
  EXPECT_NEAR(card_.MotorCommandedPosition(2), 40, 1e-6);
}

// Program 1 moves X to 100 in 100 ms, dwells 200 ms and moves back in 100 ms.
void TwoMoves(Card& card, int coord, int motor) {
  const std::string m = std::to_string(motor), c = std::to_string(coord);
  Type(card, {"&" + c + "#" + m + "->X", "OPEN PROG 1 CLEAR", "LINEAR TA10 TM100", "X100",
              "DWELL 200", "X0", "CLOSE", "&" + c + "B1"});
}

TEST_P(NcCardTest, HoldStepAndStopAtTheMoveEnd) {
  TwoMoves(card_, 1, 1);
  // "H" holds: program time stands still until "R".
  Type(card_, {"&1R"});
  RunMs(card_, 50);
  Type(card_, {"&1 H"});
  EXPECT_TRUE(Held(card_, 1));
  const double at = card_.MotorCommandedPosition(1);
  EXPECT_GT(at, 10);
  EXPECT_LT(at, 90);
  RunMs(card_, 300);
  EXPECT_DOUBLE_EQ(card_.MotorCommandedPosition(1), at);
  EXPECT_TRUE(Running(card_, 1));
  Type(card_, {"&1 R"});
  RunMs(card_, 100);
  EXPECT_NEAR(card_.MotorCommandedPosition(1), 100, 1e-6);
  // "/" lets the dwell in progress end, then stops; "R" runs on from there.
  Type(card_, {"&1 /"});
  EXPECT_TRUE(Running(card_, 1));
  RunMs(card_, 400);
  EXPECT_FALSE(Running(card_, 1));
  EXPECT_NEAR(card_.MotorCommandedPosition(1), 100, 1e-6);
  Type(card_, {"&1 R"});
  RunMs(card_, 150);
  EXPECT_NEAR(card_.MotorCommandedPosition(1), 0, 1e-6);

  // "S" starts in single step: one move or dwell, then it waits for the
  // next "S".
  Type(card_, {"&1B1", "&1 S"});
  EXPECT_TRUE(Stepping(card_, 1));
  RunMs(card_, 500);
  EXPECT_NEAR(card_.MotorCommandedPosition(1), 100, 1e-6);
  EXPECT_TRUE(Running(card_, 1));
  Type(card_, {"&1 S"});  // the dwell
  RunMs(card_, 500);
  EXPECT_NEAR(card_.MotorCommandedPosition(1), 100, 1e-6);
  Type(card_, {"&1 S"});
  RunMs(card_, 150);
  EXPECT_NEAR(card_.MotorCommandedPosition(1), 0, 1e-6);
  // "S" on a system that cannot run answers the run's error.
  EXPECT_EQ(card_.Execute("&3 S").error, card_error::kNoProgram);
}

TEST_P(NcCardTest, ControlCharactersActOnEverySystem) {
  TwoMoves(card_, 1, 1);
  TwoMoves(card_, 2, 2);
  Type(card_, {"&1R", "&2R"});
  RunMs(card_, 30);
  // ^O holds both; "R" runs each on.
  EXPECT_TRUE(card_.Control(ctrl::kCtrlO).ack);
  EXPECT_TRUE(Held(card_, 1));
  EXPECT_TRUE(Held(card_, 2));
  const double at = StandsStill(card_, 2, 100);
  Type(card_, {"&1R", "&2R"});
  EXPECT_FALSE(Held(card_, 1));
  RunMs(card_, 30);
  EXPECT_GT(card_.MotorCommandedPosition(2), at);
  // ^A aborts every program at once.
  EXPECT_TRUE(card_.Control(ctrl::kCtrlA).ack);
  EXPECT_FALSE(Running(card_, 1));
  EXPECT_FALSE(Running(card_, 2));
  StandsStill(card_, 1, 200);
}

// "$hex" of the card word at host byte `offset` of the DPR.
std::string DprWordAddress(Card& card, size_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "$%X",
                card.memory().dpr_card_base() + static_cast<uint32_t>(offset / 4));
  return text;
}

TEST_P(NcCardTest, MVariablesOnDprDwordsAndBits) {
  Memory& m = card_.memory();
  const std::string a15232 = DprWordAddress(card_, 15232), a14280 = DprWordAddress(card_, 14280);
  Type(card_, {"M20->DP:" + a15232, "M5->DP:" + a14280 + ",1", "M6->DP:" + a14280 + ",16,8",
               "M7->DP:" + a14280 + ",24,8,S", "M8->Y:" + a14280 + ",1"});
  EXPECT_EQ(Ask(card_, "M20-> M5-> M6-> M7->"),
            (Lines{"DP:" + a15232, "DP:" + a14280 + ",1,1,U", "DP:" + a14280 + ",16,8,U",
                   "DP:" + a14280 + ",24,8,S"}));
  // The whole dword, as the host reads it, signed.
  Type(card_, {"M20=70000"});
  EXPECT_EQ(m.DprDword(15232), 70000u);
  Type(card_, {"M20=-2"});
  EXPECT_EQ(m.DprDword(15232), 0xFFFFFFFEu);
  EXPECT_EQ(Ask(card_, "M20"), Lines{"-2"});
  m.SetDprDword(15232, 0x12345678);
  EXPECT_EQ(Ask(card_, "M20"), Lines{"305419896"});
  // Bits and fields leave the rest of the dword alone.
  m.SetDprDword(14280, 0x00020003);
  EXPECT_EQ(Ask(card_, "M5 M8 M6"), (Lines{"1", "1", "2"}));
  Type(card_, {"M5=0", "M6=$1AB", "M7=-1"});
  EXPECT_EQ(m.DprDword(14280), 0xFFAB0001u);
  EXPECT_EQ(Ask(card_, "M5 M6 M7"), (Lines{"0", "171", "-1"}));
  for (const std::string& bad : {"M9->DP:" + a14280 + ",32", "M9->DP:" + a14280 + ",30,4",
                                "M9->DP:" + a14280 + ",0,0", "M9->DP:" + a14280 + ",0,8,X"}) {
    EXPECT_EQ(card_.Execute(bad).error, card_error::kBadCommand) << bad;
  }
  // Off the window the dword is made of the two halves' low 16 bits.
  Type(card_, {"M10->DP:$10", "M10=$12345678"});
  EXPECT_EQ(m.Read(Space::kX, 0x10), 0x1234u);
  EXPECT_EQ(m.Read(Space::kY, 0x10), 0x5678u);
}

// G routines in program 1000, M routines in 1001, labelled by the word's
// value times 1000.
void Routines(Card& card) {
  Type(card, {"OPEN PROG 1000 CLEAR", "N0 RAPID RETURN", "N1000 TM200 P1=P1+1 RETURN",
              "N1001 P9=1001 RETURN", "N2000 G1.0", "P5=P1", "RETURN", "N3000 G3.0 RETURN",
              "N91000 INC RETURN", "N92100 P2=7 RETURN", "CLOSE", "OPEN PROG 1001 CLEAR",
              "N30000 P3=30 RETURN", "N5000 P4=P4+1 RETURN", "CLOSE"});
}

TEST_P(NcCardTest, GAndMWordsOfAProgramCallRoutines) {
  Routines(card_);
  // G1.0 sets a 200 ms move time before the move of its line; G2.0 calls
  // G1.0 and goes on; G77 has no routine and does nothing; M20==5 is still
  // a variable; RETURN ends a program nothing called.
  Type(card_, {"#1->X", "M20->*", "OPEN PROG 1 CLEAR", "G1.0 X10", "M5M5 G92.1 G77 M20==5", "G2.0",
               "M30.000", "P6=1", "RETURN", "P7=1", "CLOSE", "&1B1R"});
  RunMs(card_, 100);
  EXPECT_GT(card_.MotorCommandedPosition(1), 1);
  EXPECT_LT(card_.MotorCommandedPosition(1), 9);
  RunMs(card_, 200);
  EXPECT_NEAR(card_.MotorCommandedPosition(1), 10, 1e-6);
  EXPECT_FALSE(Running(card_, 1));
  const std::vector<std::pair<int, double>> expected = {{1, 2}, {2, 7}, {3, 30}, {4, 2},
                                                        {5, 2}, {6, 1}, {7, 0},  {9, 0}};
  for (const auto& [p, v] : expected) EXPECT_EQ(card_.PVar(p), v) << "P" << p;
  EXPECT_EQ(card_.MVar(20), 5);
  // A routine that calls itself stops the system.
  Type(card_, {"OPEN PROG 2 CLEAR", "G3.0", "P8=1", "CLOSE", "&1B2R"});
  card_.AdvanceServo(2);
  EXPECT_FALSE(Running(card_, 1));
  EXPECT_EQ(card_.PVar(8), 0);
}

TEST_P(NcCardTest, GAndMWordsOfTheRotaryBufferCallRoutines) {
  Routines(card_);
  DprRing ring(card_, 0, 200);
  Type(card_, {GetParam() ? "CLOSE OPEN BIN ROT" : "I57=1", "#1->X", "&1B0R"});
  // "G1.0 X10 M30.000", "G1.001", "G91.0 X5", "G0.0".
  ASSERT_TRUE(ring.Put({Word(7, 1.0, true), Word(24, 10), Word(13, 30), Word(7, 1.001, true),
                        Word(7, 91, true), Word(24, 5), Word(7, 0, true)}));
  RunMs(card_, 100);
  EXPECT_GT(card_.MotorCommandedPosition(1), 1);
  EXPECT_LT(card_.MotorCommandedPosition(1), 9);
  RunMs(card_, 600);
  EXPECT_NEAR(card_.MotorCommandedPosition(1), 15, 1e-6);
  EXPECT_EQ(card_.PVar(1), 1);
  EXPECT_EQ(card_.PVar(3), 30);
  EXPECT_EQ(card_.PVar(9), 1001);
  EXPECT_EQ(card_.MotionLog(),
            (Lines{"&1 G1", "&1 X10", "&1 M30", "&1 G1.001", "&1 G91", "&1 X5", "&1 G0"}));
  // G0.0's routine left the system in rapid mode (second word bit 1).
  EXPECT_EQ(std::stoul(card_.CoordStatusText(1).substr(6), nullptr, 16) & 3u, 2u);
}

// The NC's handshake block "BSTARTM20==idM22==lineM24==seqDWE10BSTOP" of
// coordinate system `cs` (0 or 1), with STOP before BSTOP for `stop`.
std::vector<uint64_t> HandshakeBlock(int cs, double id, double line, double seq, bool stop,
                                     bool spran) {
  std::vector<uint64_t> units = {U(0x0F80, 6)};  // BLOCK START, first of its line
  for (const auto& [m, v] : {std::pair{20 + cs, id}, {22 + cs, line}, {24 + cs, seq}}) {
    auto st = MSync(m, v, spran);
    units.insert(units.end(), st.begin(), st.end());
  }
  units.push_back(TimeWord(68, 10));
  if (stop) units.push_back(U(0x0780, 5));
  units.push_back(U(0x0780, 7));  // BLOCK STOP
  return units;
}

TEST_P(NcCardTest, NcCardProgramsClearTheResetBitAndAnswerHandshakes) {
  for (const std::string& line :
       nc::testing::NcCardFixture(NC_CARD_FIXTURE_DIR, GetParam(), true)) {
    ASSERT_EQ(card_.Execute(line).error, 0) << line;
  }
  Memory& m = card_.memory();
  // The reset request: bit 1 of host word 2; the reset PLC clears it alone.
  m.SetDprBits(14280, 0, 2, 3);
  card_.AdvanceServo(2);
  EXPECT_EQ(m.DprDword(14280), 1u);

  // Coordinate system 1 (buffer 0) runs "G90.0 G1.0 X10" and a handshake
  // block, system 2 (buffer 1) a handshake block with STOP.
  DprRing ring0(card_, 0, 200, 0x1200), ring1(card_, 1, 200, 0x1600);
  Type(card_, {GetParam() ? "CLOSE OPEN BIN ROT" : "I57=1", "&1#1->1000X", "&2#2->1000X",
               "&1 DEF ROT 1000 B0 R", "&2 DEF ROT 1000 B0 R"});
  std::vector<uint64_t> block = {Word(7, 90, true), Word(7, 1), Word(6, 100), Word(24, 1)};
  auto handshake = HandshakeBlock(0, 7, 12, 3, false, GetParam());
  block.insert(block.end(), handshake.begin(), handshake.end());
  ASSERT_TRUE(ring0.Put(block));
  ASSERT_TRUE(ring1.Put(HandshakeBlock(1, 8, 4, 9, true, GetParam())));
  RunMs(card_, 1200);
  EXPECT_EQ(m.DprDword(15232), 7u);
  EXPECT_EQ(m.DprDword(15240), 12u);
  EXPECT_EQ(m.DprDword(15248), 3u);
  EXPECT_EQ(m.DprDword(15236), 8u);
  EXPECT_EQ(m.DprDword(15244), 4u);
  EXPECT_EQ(m.DprDword(15252), 9u);
  // X moved 1 unit (1000 counts) at F100 as a LINEAR move; system 1 waits for
  // more, system 2 stopped at its STOP.
  EXPECT_NEAR(card_.MotorCommandedPosition(1), 1000, 1e-6);
  EXPECT_TRUE(Running(card_, 1));
  EXPECT_FALSE(Running(card_, 2));

  // M2 carries the optional stop (8) and block skip (16) switches of panel
  // word 2, beside its machine lock (1), which the panel PLC mirrored from
  // host word 2 bit 0.
  m.SetDprBits(14216, 3, 2, 3);
  EXPECT_EQ(card_.MVar(2), 25);
  // The panel PLC: a switch request becomes the panel's state and is
  // cleared; the selections of host word 0 show in panel word 0.
  m.SetDprDword(14272, 0x00201234);
  m.SetDprBits(14288, 16, 1, 1);  // single block on
  m.SetDprBits(14288, 27, 1, 1);  // dry run off
  m.SetDprBits(14216, 15, 1, 1);
  card_.AdvanceServo(2);
  EXPECT_EQ(m.DprDword(14288), 0u);
  EXPECT_EQ(m.DprDword(14216) & ((1u << 2) | (1u << 15)), 1u << 2);
  EXPECT_EQ(m.DprDword(14208), 0x00201234u);
}

TEST_P(NcCardTest, TheNcsRotaryResetOpenAndCloseSequences) {
  const bool spran = GetParam();
  DprRing ring(card_, 0, 100);
  Type(card_, {"&1#1->X", "&1 DEF ROT 100 B0"});
  // ^G's second word bit 18: a rotary buffer is open.
  auto open = [&] {
    return (std::stoul(card_.Control(ctrl::kCtrlG).lines.at(0).substr(6, 6), nullptr, 16) >> 18 &
            1u) != 0;
  };
  // A reset that clears the program leaves the buffer closed; the mode
  // change opens it again; a reset of an open buffer keeps it open.
  if (spran) {
    Type(card_, {"&1 A", "&1 OPEN BIN ROT", "CLR CLS"});
    EXPECT_FALSE(open());
    Type(card_, {"&1 OPEN BIN ROT"});
    EXPECT_TRUE(open());
    Type(card_, {"&1 A", "CLS", "&1 OPEN BIN ROT", "CLR"});
  } else {
    Type(card_, {"&1 A", "OPEN ROT &1CLR CLS I57=0", "CLS I57=1"});
    EXPECT_FALSE(open());
    EXPECT_EQ(Ask(card_, "I57"), Lines{"1"});
    Type(card_, {"&1 OPEN ROT"});
    EXPECT_TRUE(open());
    Type(card_, {"&1 A", "&1CLR CLS I57=0", "I57=1 OPEN ROT"});
  }
  EXPECT_TRUE(open());
  Type(card_, {"&1 R"});
  ASSERT_TRUE(ring.Put({U(0x0F80, 1)}));
  card_.AdvanceServo(1);
  EXPECT_EQ(card_.MotionLog(), Lines{"&1 LINEAR"});
  // Closing for manual mode: ^A, then "&1 CLS".
  card_.Control(ctrl::kCtrlA);
  Type(card_, {"&1 CLS"});
  EXPECT_FALSE(open());
  EXPECT_FALSE(Running(card_, 1));
}

// What the NC's monitor reads of a system running its rotary buffer: the
// background buffer's program status and hold bits, and the global words'
// "rotary buffer open" (first word bit 18; older cards carry the global
// words in the real-time buffer).
TEST_P(NcCardTest, BackgroundCopyShowsProgramModesAndTheOpenRotaryBuffer) {
  const bool spran = GetParam();
  Memory& m = card_.memory();
  const size_t background = spran ? 0x674 : 0x228;
  const size_t status = spran ? background + 40 + 20 : background + 36 + 24;
  const size_t hold = spran ? background + 40 + 14 : background + 18;
  const size_t global = spran ? background + 20 : 0x028;
  if (spran) m.WriteDpr(background, "\x01", 1);  // one record
  Type(card_, {"I49=1 I50=1 I59=1 I48=1 I19=1 GAT", "#1->X",
               spran ? "CLOSE OPEN BIN ROT" : "I57=1 OPEN ROT", "&1 DEF ROT 100 B0 R", "&1 H"});
  auto refresh = [&] {  // the host has copied both buffers
    if (spran) {
      m.WriteDpr(background + 7, "\0", 1);
    } else {
      m.SetDprWord(background, 0);
      m.SetDprWord(0x026, 0);  // the real-time buffer's ready bit
    }
    card_.AdvanceServo(2);
  };
  refresh();
  EXPECT_EQ(m.DprWord(status) & 1u, 1u);   // running
  EXPECT_NE(m.DprWord(hold) & 0x40u, 0u);  // held: program mode 3
  EXPECT_NE(m.DprDword(global) & (1u << 18), 0u);
  Type(card_, {"&1 R"});
  refresh();
  EXPECT_EQ(m.DprWord(hold) & 0x40u, 0u);  // running: mode 1
  card_.Control(ctrl::kCtrlA);
  Type(card_, {"CLOSE"});
  refresh();
  EXPECT_EQ(m.DprWord(status) & 1u, 0u);  // stopped: mode 0
  EXPECT_EQ(m.DprDword(global) & (1u << 18), 0u);
}

INSTANTIATE_TEST_SUITE_P(Generations, NcCardTest, ::testing::Bool());

}  // namespace
}  // namespace card_nc_test
}  // namespace zimo::cardsim
