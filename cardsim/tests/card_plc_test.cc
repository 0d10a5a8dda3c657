// Programs that run: the card's PLC language (statements, comparisons,
// keyword short forms), scans in simulated time, the programs the tuning
// and set-up code downloads, typed into the card line by line, and what the
// card answers to broken programs.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "card_typing.h"
#include "cardsim/card.h"
#include "cardsim/expression.h"

namespace zimo::cardsim {
namespace card_plc_test {
namespace {

// Formats a word as six upper-case, zero-padded hex digits, as RHL addresses and replies are
// written; for example 0xE00 becomes "000E00" and 0x800000 | 0x1805 becomes "801805".
std::string Hex6(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%06X", v);
  return text;
}

// Reads I10 live, so the result changes as soon as a test or a PLC writes I10. At the factory
// 3713707 it is about 0.4427 ms per cycle; at 928426 it is about 0.1107 ms.
double CycleMs(Card& card) { return card.IVarValue(10) / 8388608.0; }

// Each line runs on both card generations in one card, so the cases share state: PLCs enabled by
// an earlier line stay enabled, and P1 stays at 3.
TEST(PlcLanguage, LinesOfTheSetUpProgramsAnswerAsTheCardDoes) {
  struct Case {
    const char* line;
    int error;
    Lines reply;
  };
  const Case cases[] = {
      {"I162=0.25/4 I162", 0, {"0.0625"}},
      {"#1O0ENA PLC 31 ENA PLC29 #", 0, {"#1"}},
      {"M166->X:$3C,24,1 M166->", 0, {"X:$3C,0,24,U"}},
      {"M1015->X:$33,24,S M1015->", 0, {"X:$33,0,24,S"}},
      {"M90->Y:$700,0,24,S M90=-5 M90", 0, {"-5"}},
      {"P1=3 ; a comment with I10=5 in it", 0, {}},
      {"CLS I10", 0, {"3713707"}},  // nothing open: closes nothing
      {"M1->X:$3,24,Q", card_error::kBadCommand, {}},
      {"IF(P1=1)", card_error::kBadCommand, {}},  // program statements only
  };
  for (bool spran : {false, true}) {
    Card card(spran ? CardModel::Spran() : CardModel::Older());
    for (const Case& c : cases) {
      // The reply lines are compared only when no error is expected, because an error case's lines
      // are not checked.
      Reply reply = card.Execute(c.line);
      EXPECT_EQ(reply.error, c.error) << c.line;
      if (reply.error == 0) {
        EXPECT_EQ(reply.lines, c.reply) << c.line;
      }
    }
    // Both spellings, "ENA PLC 31" with a space and "ENA PLC29" without, set their bit, and no
    // other PLC bit is set.
    EXPECT_EQ(card.PlcEnabled(), (1u << 31) | (1u << 29));
    EXPECT_EQ(card.IVar(10), 3713707);  // the commented-out assignment did not run
  }
}

TEST(PlcLanguage, ComparisonsAndConnectives) {
  // P1 = 5, P2 = 7, M1022 = 3, P1021 = 4.
  ExpressionContext context;
  // Every variable other than the four listed reads as 0, so a condition naming another variable
  // still gets a value rather than failing.
  context.read = [](char letter, int n) -> std::optional<double> {
    if (letter == 'P' && n == 1) return 5;
    if (letter == 'P' && n == 2) return 7;
    if (letter == 'P' && n == 1021) return 4;
    if (letter == 'M' && n == 1022) return 3;
    return 0.0;
  };
  // With P1 = 5, "~" holds against 6 and against 4 ("!~4" is false) but not against 7, so it
  // accepts a difference of one and rejects a difference of two. The last two cases also check
  // that AND parses with no spaces around it.
  const std::pair<const char*, bool> cases[] = {
      {"P1=5", true},
      {"P1!=5", false},
      {"P1>P2", false},
      {"P1<P2", true},
      {"P1!>P2", true},
      {"P1!<P2", false},
      {"P1~6", true},
      {"P1~7", false},
      {"P1!~4", false},
      {"P1 = -(-5)", true},
      {"P1<P2ANDP2<P1", false},
      {"P1<P2 OR P2<P1", true},
      {"P1>P2 OR P1=5 AND P2=7", true},  // AND binds tighter
      {"(P1>P2 OR P1=5) AND P2=6", false},
      {"ABS(P1-P2)>(P1021/4)ANDM1022<P1021", true},
      {"(P1=5)ANDM1022<P1021", true},
  };
  for (const auto& [text, expected] : cases) {
    Scanner s(text);
    auto v = EvaluateCondition(s, context);
    // Both checks are needed: a condition must evaluate and must also use up the whole text, so
    // trailing input makes a case fail.
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_TRUE(s.AtEnd()) << text;
    EXPECT_EQ(*v, expected) << text;
  }
  // A value alone is no condition.
  for (const char* text : {"P1023andM1022<P1021", "P1", "P1<", "(P1<P2"}) {
    // Each text lacks a comparison or is cut short: a bare P1023 before "and", a bare P1, a "<"
    // with no right side, or an unclosed parenthesis.
    Scanner s(text);
    EXPECT_FALSE(EvaluateCondition(s, context).has_value()) << text;
  }
}

TEST(PlcLanguage, ShortFormsCommentsAndStructureInStoredPrograms) {
  Card card(CardModel::Older());
  // The lines use short forms (OPN, CLR, END I, END WHI, CLOS, ENA), and two of them carry ";"
  // comments. I5=2 lets PLC 3 run, and P1=2 takes the ELSE branch, whose nested IF adds 20.
  Type(card, {"OPN PLC 3 CLR", "P10=0", "IF (P1 = 1)   ; first", "P10=P10+1", "ELSE",
              "IF(P1=2)P10=P10+20", "END I", "WHILE (P11 < 3)   ; do a delay", "P11=P11+1",
              "END WHI", "P12=1", "CLOS", "I5=2 P1=2 ENA PLC 3"});
  // Buffer index 1 is the IF line, since "P10=0" is index 0. The stored text stops at the ";" but
  // keeps the spaces in front of it.
  EXPECT_EQ(card.ProgramBuffer("PLC 3")->at(1), "IF (P1 = 1)   ");
  // Each pass through the WHILE body ends the scan. P11 goes from 0 to 1, and P12 is not reached.
  card.AdvanceServo(1);  // the WHILE body runs once, then the scan ends
  EXPECT_DOUBLE_EQ(card.PVar(10), 20.0);
  EXPECT_DOUBLE_EQ(card.PVar(11), 1.0);
  EXPECT_DOUBLE_EQ(card.PVar(12), 0.0);
  // The scan resumes at the WHILE, not at the top, so P10=0 does not run again. On the fourth
  // cycle P11 is 3, the loop exits, and P12=1 runs.
  card.AdvanceServo(3);  // two more passes, then the WHILE ends and the scan runs through
  EXPECT_DOUBLE_EQ(card.PVar(11), 3.0);
  EXPECT_DOUBLE_EQ(card.PVar(12), 1.0);
  EXPECT_DOUBLE_EQ(card.PVar(10), 20.0);
  card.Execute("P1=1");
  // This scan starts from the top: P10 is reset to 0 and, with P1 = 1, becomes 1. P11 is already
  // 3, so the WHILE exits at once.
  card.AdvanceServo(1);  // a fresh scan from the top
  EXPECT_DOUBLE_EQ(card.PVar(10), 1.0);
}

TEST(PlcScans, I5GatesPlcZeroAndTheOthersSeparately) {
  Card card(CardModel::Older());
  Type(card, {"OPEN PLC 0 CLEAR", "P1=P1+1", "CLOSE", "OPEN PLC 7 CLEAR", "P2=P2+1", "CLOSE",
              "ENA PLC 0,7"});
  // Each case pairs an I5 value with the expected counts: bit 0 of I5 runs PLC 0 (which counts in
  // P1) and bit 1 runs PLC 7 (which counts in P2).
  const std::pair<int, std::pair<double, double>> cases[] = {
      {0, {0, 0}}, {1, {1, 0}}, {2, {0, 1}}, {3, {1, 1}}};
  for (const auto& [i5, counts] : cases) {
    // Both counters are cleared before each single cycle, so each count shows whether that PLC ran
    // exactly once.
    card.Execute("P1..2=0 I5=" + std::to_string(i5));
    card.AdvanceServo(1);
    EXPECT_DOUBLE_EQ(card.PVar(1), counts.first) << i5;
    EXPECT_DOUBLE_EQ(card.PVar(2), counts.second) << i5;
  }
}

TEST(PlcScans, CycleCounterAndCountdownTimerFollowTheServoClock) {
  Card older(CardModel::Older());
  // M0 is the 24-bit servo-cycle counter at X:0 and M90 a signed countdown at Y:$700. Both start
  // near an edge: M0 two below the wrap point and M90 at 2.
  Type(older, {"M0->X:0,24", "M90->Y:$700,0,24,S", "M0=$FFFFFE", "M90=2"});
  older.AdvanceServo(3);
  // $FFFFFE + 3 is $1000001, whose low 24 bits read 1. M90 reaches 0 after two cycles and stays at
  // 0 on the third.
  EXPECT_EQ(Ask(older, "M0 M90"), (Lines{"1", "0"}));  // wrapped at 24 bits; stops at 0
  Card spran(CardModel::Spran());
  spran.AdvanceServo(5);
  // The SPRAN card's counter starts at 0, so five cycles read 5.
  EXPECT_EQ(Ask(spran, "M0->X:0,24 M0"), Lines{"5"});
}

// The brushless current-loop step program for motor 1 and the limit
// watchdog it enables, as the tuning code types them.
Lines BrushlessStepProgram() {
  // PLC 30 kills motor 1 once either limit bit of X:$3D (bits 21 and 22) is set, then disables
  // itself. PLC 31 saves I179 and raises it, waits out the M90 countdown of 1000 ms in cycles,
  // zeroes M171 and restores I179. It then sets bits 18 and 19 of X:$3 with I177 = P1018 for P1022
  // ms, measured on M0 against a start copy in M1023. It clears bit 19 and I177, sets P1019 = 1,
  // and disables itself.
  return {"M0->x:0,24",
          "M90->Y:$700,0,24,S",
          "M171->X:$40,0,24,S",
          "M1023->x:$07F0,24",
          "M1022->x:$07F1,24",
          "M1020->X:$0003,18",
          "M1019->X:$0003,19",
          "P1022=10",
          "ENDG I48=0",
          "ENDG I48=0",
          "DEL GAT",
          "DELETE TRACE",
          "M1000->X:$3d,21,1",
          "M1001->X:$3d,22,1",
          "OPEN PLC 30 CLR",
          "IF(M1000=1 OR M1001=1)",
          "CMD\"#1K\"",
          "DIS PLC 30",
          "ENDIF",
          "CLS",
          "OPEN PLC 31 CLEAR",
          "P179=I179",
          "I179=3276.700000",
          "M90=1000*8388608/I10",
          "WHILE (M90>0 and P996=-1)",
          "ENDWHILE",
          "M171=0",
          "I179=P179",
          "P1021=P1022*8388608/I10",
          "M1020=1",
          "M1019=1",
          "I177=P1018",
          "M1023=M0",
          "M1022=M0-M1023",
          "WHILE(M1022<P1021)",
          "M1022=M0-M1023",
          "ENDWHILE",
          "M1019=0",
          "P1019=1",
          "I177=0",
          "DIS PLC 31",
          "CLS"};
}

TEST(PlcPrograms, BrushlessStepEndsAfterTheDwellAndRestoresIn79) {
  Card card(CardModel::Older());
  // At I10 = 928426 a cycle is about 0.1107 ms, so the 1000 ms wait is about 9035 cycles and P1022
  // = 10 ms is about 90 cycles. P996 = -1 keeps the wait loop's second condition true.
  Type(card, {"I10=928426", "I179=17", "P996=-1"});
  Type(card, BrushlessStepProgram());
  // Only PLC 31 is enabled after all PLCs are disabled, so the PLC 30 watchdog does not run here.
  // "I63=1I64=1" also checks that assignments need no space between them.
  Type(card, {"#1K I100=1 I101=1", "#1O0 I8=15", "I177=0 I171=1", "P1018=100", "P1019=0",
              "DISABLE PLC 0..31", "I3=0 I5=2 I6=1 I19=1 I63=1I64=1", "#1O0", "ENA PLC 31"});
  int cycles = 0;
  // The bound of 20000 cycles, about 2.2 s at this I10, ends the loop even if P1019 is never set.
  while (card.PVar(1019) != 1 && cycles < 20000) {
    card.AdvanceServo(1);
    ++cycles;
  }
  double ms = cycles * CycleMs(card);
  // The 1000 ms dwell plus the 10 ms step give about 1010 ms, allowed to differ by three cycles.
  EXPECT_NEAR(ms, 1010.0, 3 * CycleMs(card));
  EXPECT_EQ(card.IVar(179), 17);
  EXPECT_EQ(card.IVar(177), 0);
  EXPECT_EQ(card.PlcEnabled(), 0u);                                    // disabled itself
  EXPECT_EQ(card.memory().Read(Space::kX, 3) & (3u << 18), 1u << 18);  // M1020 set, M1019 cleared
}

TEST(PlcPrograms, RoughPhaseTakesTwoCountedDelaysAndPutsTheOffsetsBack) {
  for (bool spran : {false, true}) {
    Card card(spran ? CardModel::Spran() : CardModel::Older());
    Type(card, {"I129=11 I179=22 I172=200"});
    Type(card, {"DELETE GATHER", "DELETE TRACE"});
    Type(card, RoughPhasePlc());
    Type(card, {"I5=2 ENA PLC 31"});
    // One scan is enough for the program's first lines: the offsets are moved to 3000 and -3000,
    // and motor 1's open-loop bit (bit 18) is set.
    card.AdvanceServo(1);
    EXPECT_EQ(card.IVar(129), 3000);
    EXPECT_EQ(card.IVar(179), -3000);
    EXPECT_NE(card.MotorServoStatus(1) & (1u << 18), 0u);  // the command opened the loop
    card.AdvanceServo(5000);
    EXPECT_EQ(card.IVar(129), 11);  // first offset back after the first delay
    EXPECT_EQ(card.IVar(179), -3000);
    card.AdvanceServo(4999);  // 10000 scans: the second delay's last pass
    EXPECT_DOUBLE_EQ(card.PVar(998), 0.0);
    card.AdvanceServo(1);
    EXPECT_DOUBLE_EQ(card.PVar(998), 10.0);  // written after the PLC disabled itself
    EXPECT_EQ(card.IVar(179), 22);
    EXPECT_EQ(card.PlcEnabled(), 0u);
  }
}

TEST(PlcPrograms, DisabledFromTheHostMidWhileRunsNoneOfItsClosingLines) {
  Card card(CardModel::Older());
  Type(card, {"OPEN PLC 4 CLEAR", "P1=0", "WHILE(P1<100)", "P1=P1+1", "ENDWHILE", "P2=1", "CLOSE",
              "I5=2 ENA PLC 4"});
  // One loop pass runs per scan, so P1 is 10 after ten cycles. The DIS then stops the PLC inside
  // its WHILE, and P2=1 never runs.
  card.AdvanceServo(10);
  card.Execute("DIS PLC 4");
  card.AdvanceServo(200);
  EXPECT_DOUBLE_EQ(card.PVar(1), 10.0);
  EXPECT_DOUBLE_EQ(card.PVar(2), 0.0);
  card.Execute("ENA PLC 4");  // enabled again, it starts from its top
  card.AdvanceServo(1);
  // The restart runs P1=0 and then one pass of the loop, giving 1 rather than 11.
  EXPECT_DOUBLE_EQ(card.PVar(1), 1.0);
}

TEST(PlcPrograms, CommandsWaitForTheSlotAndUseThePlcsOwnAddressing) {
  Card card(CardModel::Older());
  Type(card, {"OPEN PLC 2 CLEAR", "CMD\"#2\"", "COMMAND\"Q1=5 P5=P5+1\"", "CMD^K", "P6=P6+1",
              "DIS PLC 2", "CLOSE", "&3 #1 I5=2 ENA PLC 2"});
  // Only one command slot is shown: the "#2" command goes out on the first scan, and the line with
  // P5 waits in the second scan until the slot frees.
  card.AdvanceServo(1);  // the first command issued; the second waits
  EXPECT_DOUBLE_EQ(card.PVar(5), 0.0);
  card.AdvanceServo(1);
  EXPECT_DOUBLE_EQ(card.PVar(5), 1.0);
  // The PLC's "#2" and the host's "&3 #1" do not change where Q1 goes.
  EXPECT_DOUBLE_EQ(card.QVar(1, 1), 5.0);            // the PLC's own system is &1
  EXPECT_EQ(Ask(card, "# &"), (Lines{"#1", "&3"}));  // the host's addressing is untouched
  card.AdvanceServo(1);
  // The third scan issues the ^K, and P6 counts once before the PLC's DIS runs.
  EXPECT_DOUBLE_EQ(card.PVar(6), 1.0);
  EXPECT_EQ(card.MotorServoStatus(1) & (1u << 18), 1u << 18);  // ^K killed: open loop
  card.AdvanceServo(5);
  EXPECT_DOUBLE_EQ(card.PVar(5), 1.0);  // once: it disabled itself
}

TEST(PlcPrograms, ProgramsSurviveAResetAndRunAsI5Allows) {
  Card card(CardModel::Older());
  Type(card,
       {"OPEN PLC 1 CLEAR", "P1=P1+1", "CLOSE", "OPEN PLC 2 CLEAR", "CLOSE", "I5=2 SAVE", "$$$"});
  EXPECT_EQ(card.PlcEnabled(), 1u << 1);  // PLC 2 holds nothing
  card.AdvanceServo(3);
  // Three cycles give three scans of PLC 1, one per cycle.
  EXPECT_DOUBLE_EQ(card.PVar(1), 3.0);
  // "$$$***" is a reset that, unlike "$$$", leaves no PLC 1 buffer.
  card.Execute("$$$***");
  EXPECT_EQ(card.ProgramBuffer("PLC 1"), std::nullopt);
}

TEST(PlcPrograms, TablesEnableWordAndOpenBufferBits) {
  for (bool spran : {false, true}) {
    Card card(spran ? CardModel::Spran() : CardModel::Older());
    // The table base and buffer start differ by generation: $E00 and $1800 on the older card,
    // $9000 and $9600 on SPRAN.
    uint32_t table = spran ? 0x9000 : 0xE00;
    uint32_t start = spran ? 0x9600 : 0x1800;
    Type(card, {"OPEN PLC 2 CLEAR"});
    // A PLC buffer open shows in the global status.
    EXPECT_EQ(Ask(card, "???").at(0).substr(6), "020000");
    Type(card, {"P1=1", "P2=2", "CLOSE", "OPEN PROG 1 CLEAR", "P3=1", "CLOSE", "I5=3 ENA PLC 2"});
    card.AdvanceServo(1);
    // Program 1: two words from the start; PLC 2: three more; enabled.
    EXPECT_EQ(Ask(card, "RHL$" + Hex6(table) + ",2"),
              Lines{"000000" + Hex6(start) + " 000000" + Hex6(start + 2)});
    EXPECT_EQ(Ask(card, "RHL$" + Hex6(table + 256 + 2)), Lines{"000000" + Hex6(start + 5)});
    // The next word holds the same address with bit 23 set, for example "801805" on the older
    // card.
    EXPECT_EQ(Ask(card, "RHL$" + Hex6(table + 256 + 3)),
              Lines{"000000" + Hex6(0x800000 | (start + 5))});
    // With I5 = 3 the low two bits of this word, X:$1 on older cards and X:$26 on SPRAN, both read
    // as set.
    EXPECT_EQ(card.memory().Read(Space::kX, spran ? 0x26 : 0x1) & 3u, 3u);
  }
}

TEST(PlcBadInput, BrokenStructureFullBufferSelfEnableAndDeepNesting) {
  Card card(CardModel::Older());
  const Lines unmatched[] = {{"IF(P1=1)"},
                             {"WHILE(P1<2)", "ENDIF"},
                             {"ENDWHILE"},
                             {"ELSE"},
                             {"IF(P1=1)", "ELSE", "ELSE", "ENDIF"},
                             {"CMD\"#1J/"},
                             {"WHILE(P1<3"}};
  // The same PLC 5 is cleared and refilled for each body. The checks show that a failed CLOSE both
  // reports a structure error and leaves a buffer that ENA refuses to run.
  for (const Lines& body : unmatched) {
    Type(card, {"OPEN PLC 5 CLEAR"});
    Type(card, body);
    EXPECT_EQ(card.Execute("CLOSE").error, card_error::kStructure) << body[0];
    EXPECT_EQ(card.Execute("ENA PLC 5").error, card_error::kBadStructureRun) << body[0];
    EXPECT_EQ(card.PlcEnabled() & (1u << 5), 0u);
  }

  // A PLC that enables itself keeps running one scan per cycle.
  Type(card, {"OPEN PLC 6 CLEAR", "ENA PLC 6", "P7=P7+1", "CLOSE", "I5=2 ENA PLC 6"});
  // A self-enable inside the scan neither restarts the PLC nor adds an extra scan, so four cycles
  // give exactly 4.
  card.AdvanceServo(4);
  EXPECT_DOUBLE_EQ(card.PVar(7), 4.0);

  // Deep nesting runs; deeper than the card keeps is a structural error.
  Lines deep{"OPEN PLC 8 CLEAR"};
  // Two hundred nested IFs, all closed, are accepted and run: the innermost P10=1 executes with P9
  // at 0.
  for (int i = 0; i < 200; ++i) deep.push_back("IF(P9=0)");
  deep.push_back("P10=1");
  for (int i = 0; i < 200; ++i) deep.push_back("ENDIF");
  deep.push_back("CLOSE");
  Type(card, deep);
  Type(card, {"ENA PLC 8"});
  card.AdvanceServo(1);
  EXPECT_DOUBLE_EQ(card.PVar(10), 1.0);
  Type(card, {"OPEN PLC 9 CLEAR"});
  // The 300 WHILEs are never closed, and CLOSE reports a structure error.
  for (int i = 0; i < 300; ++i) card.Execute("WHILE(P9=0)");
  EXPECT_EQ(card.Execute("CLOSE").error, card_error::kStructure);
}

TEST(PlcBadInput, AFullBufferRefusesTheLineAndKeepsWhatItHas) {
  Card card(CardModel::Older());
  card.Execute("OPEN PLC 1 CLEAR");
  // 65536 one-line statements fill the PLC buffer exactly. The next line is refused, and CLOSE
  // still succeeds with all 65536 lines kept.
  for (int i = 0; i < 65536; ++i) card.Execute("P1=1");
  EXPECT_EQ(card.Execute("P2=2").error, card_error::kBufferFull);
  EXPECT_EQ(card.Execute("CLOSE").error, 0);
  EXPECT_EQ(card.ProgramBuffer("PLC 1")->size(), 65536u);
}

}  // namespace
}  // namespace card_plc_test
}  // namespace zimo::cardsim

namespace zimo::cardsim {
namespace card_plc_test {
namespace {

TEST(Ring, StationsAnswerTheirVariablesAndAbsentNodesErr008) {
  struct Case {
    const char* line;
    int error;
    Lines reply;
  };
  for (bool spran : {false, true}) {
    Card card(spran ? CardModel::Spran() : CardModel::Older());
    // The second argument is what the station answers for I3. MS13,I996 answers 13, its node
    // number.
    card.AddRingStation(0, 5);
    card.AddRingStation(13, 7);
    // Spaces inside "MS 0 , I 910" are accepted, and $10 is hexadecimal, read back as 16. With
    // I9=1 the reply repeats the full name. Node 1 has no station, and I1000 and P-variables are
    // refused on the ring.
    const Case cases[] = {
        {"MS0,I3", 0, {"5"}},
        {"MS13,I3 MS13,I996", 0, {"7", "13"}},
        {"MS0,I12=1 MS0,I12", 0, {"1"}},
        {"MS 0 , I 910 = $10 MS0,I910", 0, {"16"}},
        {"I9=1 MS0,I3 I9=0", 0, {"MS0,I3=5"}},
        {"MS1,I3", card_error::kNoRingNode, {}},
        {"MS0,I1000", card_error::kBadCommand, {}},
        {"MS0,P3", card_error::kBadCommand, {}},
    };
    for (const Case& c : cases) {
      Reply reply = card.Execute(c.line);
      EXPECT_EQ(reply.error, c.error) << c.line;
      if (c.error == 0) {
        EXPECT_EQ(reply.lines, c.reply) << c.line;
      }
    }
    // Nodes past the generation's last: older cards have 14, SPRAN cards 64.
    EXPECT_EQ(card.Execute("MS14,I3").error,
              spran ? card_error::kNoRingNode : card_error::kBadCommand);
    // Node 64 is past both generations, so even SPRAN refuses it as a bad command.
    EXPECT_EQ(card.Execute("MS64,I3").error, card_error::kBadCommand);
    card.RemoveRingStation(13);
    // After removal the node answers as absent, not as a bad command.
    EXPECT_EQ(card.Execute("MS13,I3").error, card_error::kNoRingNode);
  }
}

}  // namespace
}  // namespace card_plc_test
}  // namespace zimo::cardsim

namespace zimo::cardsim {
namespace card_plc_test {
namespace {

TEST(PlcPrograms, AutotuningHandshakeJogsBackOnceThroughTheCommandSlot) {
  Card card(CardModel::Older());
  // The single-motor autotuning program for motor 1, older-card words.
  Type(card, {"M0->x:0,24",
              "M1023->x:$07F0,24",
              "M1022->x:$07F1,24",
              "M1021->x:$3d,13,1",
              "M1020->X:$0003,18",
              "M1019->X:$0003,19",
              "M1018->X:$3a,4,20",
              "M1017->d:$2b",
              "M1016->d:$80b",
              "M1015->X:$33,24,S",
              "M1014->Y:$814,2,1",
              "OPEN PLC 31 CLEAR",
              "P996=-1",
              "P1021=P1022*8388608/I10",
              "M1020=1",
              "M1019=1",
              "M1016=M1017",
              "M1018=P1020",
              "M1023=M0",
              "M1022=M0-M1023",
              "WHILE(abs(M1017-M1016)<P1023andM1022<P1021)",
              "M1022=M0-M1023",
              "ENDWHILE",
              "M1019=0",
              "M1018=0",
              "M1023=M0",
              "M1022=M0-M1023",
              "WHILE(ABS(M1015)>(I109*32*2)ANDM1022<P1021)",
              "M1022=M0-M1023",
              "ENDWHILE",
              "IF(M1014=0)",
              "CMD\"#1J= p996=-123\"",
              "WHILE(P996!=-123)",
              "ENDWHILE",
              "WHILE(M1021=1)",
              "ENDWHILE",
              "WHILE(M1021=0)",
              "ENDWHILE",
              "ELSE",
              "CMD\"#1J/\"",
              "ENDIF",
              "P1019=0",
              "P996=123",
              "DIS PLC 31",
              "CLS"});
  // 50 output units (800 in the 20-bit field) for at most 300 ms or 200 counts of
  // travel, in the position word's units.
  Type(card, {"P1020=800", "P1022=300", "P1023=200*96*32", "P1019=1", "#1O0", "I5=2 ENA PLC 31"});
  // P996 is recorded only when it changes, so the vector lists its distinct values in order.
  std::vector<double> p996;
  for (int c = 0; c < 4000 && card.PlcEnabled() != 0; ++c) {
    card.AdvanceServo(1);
    if (p996.empty() || p996.back() != card.PVar(996)) p996.push_back(card.PVar(996));
  }
  // -123 appears, so the jog branch (M1014 = 0) ran. The wait for P996 to turn -123 is what
  // confirms that command finished before the PLC waited on X:$3D bit 13 to clear and set again.
  EXPECT_EQ(p996, (std::vector<double>{-1, -123, 123}));  // the command ran once
  EXPECT_EQ(card.PVar(1019), 0);
  EXPECT_EQ(card.PlcEnabled(), 0u);
  card.AdvanceServo(100);
  EXPECT_EQ(card.MotorPosition(1), 0);                   // jogged back to where it started
  EXPECT_EQ(card.MotorServoStatus(1) & (1u << 18), 0u);  // closed loop again
}

}  // namespace
}  // namespace card_plc_test
}  // namespace zimo::cardsim

namespace zimo::cardsim {
namespace card_plc_test {
namespace {

// The readings go through M91, an L-word defined at $1000. M92 writes the low 12 bits of Y:$BC5B,
// which the test at the end shows to be M91's address: P-variable n lies at L:$1000+n.
TEST(PlcPrograms, CurrentFeedbackTestFillsItsSlotsThroughARetargetedMVariable) {
  Card card(CardModel::Older());
  // Motor 1 with its current readings at X:/Y:$710 (channel 0: I182 = 49158).
  Type(card, {"I182=49158",
              "M102->Y:$c002,8,16,S",
              "M104->Y:$c003,8,16,S",
              "M107->Y:$c004,8,16,S",
              "M114->X:$c005,14",
              "WY:$728,$10c005,$10c006,0",
              "M105->X:$710,8,16,S",
              "M106->Y:$710,8,16,S",
              "M90->Y:$700,0,24,S",
              "M91->L:$1000",
              "M92->Y:$BC5B,0,12",
              "P100..104=0",
              "P200..204=0",
              "M114=1",
              "M114=0",
              "M114=1",
              "M114=0",
              "I901=2 I902=0",
              "ENDG I48=0",
              "ENDG I48=0",
              "DEL GAT",
              "DELETE TRACE"});
  // The first line sets I10 to 8388608 and so makes each cycle 1 ms. Each pass of the outer loop
  // then waits 1000 cycles twice and adds 0.5 to P998 after each wait. Pass P999 stores the X and
  // Y readings into P(100+P999) and P(200+P999). From pass 5 on, it also rewrites the slot five
  // below with the new reading minus the stored one: 19 - 7 = 12 and 10 - 3 = 7.
  Type(card, {"OPEN PLC 31 CLEAR",
              "I10=8388608/(2*1.500000)*3",
              "P999=0",
              "P998=0",
              "M114=1",
              "M102=0M104=0M107=0",
              "WHILE (P999 < 10 AND P996=-1)",
              "  M102=0M104=0M107=0",
              "  M90=1000*8388608/I10",
              "  WHILE (M90>0 and P996=-1)",
              "  ENDWHILE",
              "  M92=100+P999",
              "  M91=M105",
              "  M92=200+P999",
              "  M91=M106",
              "M102=I900*0.01*10.000000",
              "M104=-I900*0.01*10.000000",
              "M107=0",
              "  P998=P998+.5",
              "  M90=1000*8388608/I10",
              "  WHILE (M90>0 and P996=-1)",
              "  ENDWHILE",
              "  IF (P999 > 4)",
              "    M92=100+P999-5",
              "    M91=M105-M91",
              "    M92=200+P999-5",
              "    M91=M106-M91",
              "  ENDIF",
              "  P999=P999+1",
              "  P998=P998+.5",
              "ENDWHILE",
              "M102=0M104=0M107=0",
              "DISABLE PLC 31",
              "I10=3713707",
              "cmd\"WY:$728,0\"",
              "CLOSE",
              "P996=-1 I5=2 ENA PLC 31"});
  // Readings 7 (X) and 3 (Y) for the first five passes (1 ms cycles from the
  // PLC's first line on), 19 and 10 after them: the channel's offsets, as
  // the drive lines write 0 (I900 is 0).
  PhaseCurrentScript readings;
  readings.offset_a = 7;
  readings.offset_b = 3;
  card.script().SetPhaseCurrents(0, readings);
  // Five passes take 10000 ms, so P998 is 5. The readings change 500 ms into pass 5, before its
  // first reading.
  card.AdvanceServo(10500);
  EXPECT_EQ(card.IVar(10), 8388608);
  EXPECT_EQ(card.PVar(998), 5);
  readings.offset_a = 19;
  readings.offset_b = 10;
  card.script().SetPhaseCurrents(0, readings);
  // The loop runs until the PLC disables itself. The lines after its DISABLE still run in that
  // last scan, which is why I10 reads 3713707 again.
  for (int c = 0; c < 20000 && card.PlcEnabled() != 0; ++c) card.AdvanceServo(1);
  card.AdvanceServo(1);  // the command slot's write runs after the last scan
  EXPECT_EQ(Ask(card, "P100..109"),
            (Lines{"12", "12", "12", "12", "12", "19", "19", "19", "19", "19"}));
  EXPECT_EQ(Ask(card, "P200..204"), (Lines{"7", "7", "7", "7", "7"}));
  EXPECT_EQ(card.PVar(998), 10);
  EXPECT_EQ(card.IVar(10), 3713707);
  // Y:$728 is where the set-up's WY added an entry, and the PLC's queued "WY:$728,0" clears it
  // once the command slot runs.
  EXPECT_EQ(card.memory().Read(Space::kY, 0x728), 0u);  // the feedback entries dropped
  // The last retargeting is M92 = 200 + 9 - 5 = 204, which is $CC, so M91 points at L:$10CC.
  EXPECT_EQ(Ask(card, "M91->"), Lines{"L:$10CC"});      // left on P204
}

}  // namespace
}  // namespace card_plc_test
}  // namespace zimo::cardsim
