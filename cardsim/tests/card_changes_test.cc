// Test access to the card: the change log with its writers, snapshots and
// their compare, and scripted silence.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "card_typing.h"
#include "cardsim/card.h"

namespace zimo::cardsim {
namespace card_changes_test {
namespace {

using Entry = std::tuple<std::string, std::string, double, double>;  // writer, what, old, new

// Flattens the change log into tuples, in log order, so a whole expected sequence can be checked
// in one comparison.
std::vector<Entry> Entries(const Card& card) {
  std::vector<Entry> out;
  for (const Card::Change& c : card.Changes()) {
    out.emplace_back(c.writer, c.what, c.old_value, c.new_value);
  }
  return out;
}

TEST(ChangeLog, TheRoughPhasePlcWritesAndRestoresItsOffsets) {
  Card card(CardModel::Older());
  Type(card, {"I129=11 I179=22 I172=200"});
  Type(card, RoughPhasePlc());
  // The snapshot is taken after the offsets are typed and before logging starts, so the log shows
  // only the PLC run and the snapshot holds the values the PLC must restore.
  Card::Snapshot before = card.TakeSnapshot();
  card.SetChangeLogging(true);
  Type(card, {"I5=2 ENA PLC 31"});
  // 10001 cycles cover the PLC's hold: its restoring writes come 5000 servo cycles after the first
  // ones, which is 5000 x 3713707 / 8388608, about 2213.6 ms, as checked below.
  card.AdvanceServo(10001);
  EXPECT_EQ(Entries(card), (std::vector<Entry>{{"host", "I5", 0, 2},
                                               {"PLC 31", "I129", 11, 3000},
                                               {"PLC 31", "I179", 22, -3000},
                                               {"PLC 31", "I129", 3000, 11},
                                               {"PLC 31", "I179", -3000, 22}}));
  std::vector<Card::Change> changes = card.Changes();
  EXPECT_NEAR(changes[3].ms - changes[1].ms, 5000.0 * 3713707 / 8388608.0, 1e-6);
  // Resetting I5 to its snapshot value leaves no difference, so the PLC has put I129 and I179 back
  // exactly.
  Type(card, {"I5=0"});
  EXPECT_EQ(Card::Compare(before, card.TakeSnapshot()), Lines{});
  card.Execute("I130=7");
  // A single differing I-variable is reported as its name with old and new values.
  EXPECT_EQ(Card::Compare(before, card.TakeSnapshot()), Lines{"I130: 2048 -> 7"});
}

TEST(ChangeLog, WatchedWordsNameTheirWriter) {
  Card card(CardModel::Older());
  // Only watched words are logged as addresses; each entry names who wrote it: the host, the
  // coordinate system, the PLC, a CMD line from that PLC, or the servo.
  card.WatchWord(Space::kX, 3);
  card.WatchWord(Space::kY, 0x700);
  card.SetChangeLogging(true);
  Type(card, {"M1019->X:$3,19 M1020->X:$3,18 M90->Y:$700,0,24,S", "M1019=1", "&1#1->X",
              "OPEN PROG 1 CLR", "M1020=1", "CLOSE", "OPEN PLC 2 CLR", "CMD\"M1019=0\"", "M90=2",
              "DIS PLC 2", "CLOSE", "I5=2 ENA PLC 2 B1R"});
  card.AdvanceServo(4);
  EXPECT_EQ(Entries(card), (std::vector<Entry>{{"host", "X:$3", 0, 0x80000},
                                               {"host", "I5", 0, 2},
                                               {"&1", "X:$3", 0x80000, 0xC0000},
                                               {"PLC 2", "Y:$700", 0, 2},
                                               {"CMD PLC 2", "X:$3", 0xC0000, 0x40000},
                                               {"servo", "Y:$700", 2, 1},
                                               {"servo", "Y:$700", 1, 0}}));
  card.ClearChanges();
  card.SetChangeLogging(false);
  // With the log cleared and logging off, a write to a watched word leaves no entry.
  card.Execute("M1019=1");
  EXPECT_TRUE(card.Changes().empty());
}

TEST(Silence, AfterSomeLinesOrAtATextThenAnswersAgain) {
  Card card(CardModel::Older());
  // Two lines answer, then one line is silent and not run, after which the card answers again.
  card.script().SilenceAfter(2, 1);
  EXPECT_FALSE(card.Execute("P1=1").silent);
  EXPECT_FALSE(card.Execute("P2=1").silent);
  EXPECT_TRUE(card.Execute("P3=1").silent);  // silent and not run
  EXPECT_FALSE(card.Execute("P4=1").silent);
  EXPECT_EQ(card.PVar(3), 0);
  EXPECT_EQ(card.PVar(4), 1);

  EXPECT_EQ(card.script().SilencedLines(), Lines{"P3=1"});

  // The lowercase text matches the line P6=1, so matching ignores case; two lines from the match
  // on are silent.
  card.script().SilenceAt("p6", 2);
  EXPECT_TRUE(card.script().SilencedLines().empty());  // a new silence keeps its own
  EXPECT_FALSE(card.Execute("P5=1").silent);
  EXPECT_TRUE(card.Execute("P6=1").silent);
  EXPECT_TRUE(card.Execute("P7=1").silent);
  EXPECT_EQ(card.Execute("P8").lines, Lines{"0"});
  EXPECT_EQ(card.script().SilencedLines(), (Lines{"P6=1", "P7=1"}));

  card.script().SilenceAfter(0);  // from now on, until cleared
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(card.Execute("P9").silent);
  card.script().ClearSilence();
  EXPECT_EQ(card.Execute("P9").lines, Lines{"0"});

  // At a whole line only: the query, not the assignment that opens with it.
  card.script().SilenceAtLine("p7", -1);
  // This assignment runs, so P7 reads 2 once the silence is cleared.
  EXPECT_FALSE(card.Execute("P7=2").silent);
  // P17 contains the text but is not the whole line, so it still answers.
  EXPECT_FALSE(card.Execute("P17").silent);
  EXPECT_TRUE(card.Execute("P7").silent);
  // A count of -1 keeps every later line silent until cleared.
  EXPECT_TRUE(card.Execute("P8").silent);
  card.script().ClearSilence();
  EXPECT_EQ(card.Execute("P7").lines, Lines{"2"});
  // A plain text silence after it matches inside lines again.
  card.script().SilenceAt("p7", 1);
  EXPECT_TRUE(card.Execute("P7=3").silent);
}

}  // namespace
}  // namespace card_changes_test
}  // namespace zimo::cardsim
