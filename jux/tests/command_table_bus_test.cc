// The periodic command table over the bus channel of the legacy card, whose
// flush only reads what has come: the controls' timers tick on while replies
// come late or never, through one record or two records on the same card.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "cardsim/attach_bus.h"
#include "gtest/gtest.h"
#include "jux/jux170.h"
#include "legacy_card_fixture.h"

namespace command_table_bus_test {
namespace {

struct Control {
  JuxControl c{};
  explicit Control(tagMCardInfo* record) { c.record = record; }
  std::string Response() {
    static char buffer[16384];
    return get_ZIMO_response_string(&c, buffer) == 1 ? std::string(buffer) : "<none>";
  }
};

class BusTable : public jux_testing::LegacyCardTest {
 protected:
  void SetUp() override {
    Plug();
    if (HasFatalFailure()) return;
    ASSERT_NE(OpenRecord("ONE", 0, 2, 500), nullptr);
    ASSERT_EQ(record_->bus_open, 1) << record_->last_error;
    card().SetPVar(1, 111);
    card().SetPVar(2, 222);
    card().SetPVar(3, 333);
  }
  void TearDown() override {
    if (second_ != nullptr) JUXShutDown(&second_);
    LegacyCardTest::TearDown();
  }
  // A second record on the same card, as a second control's.
  tagMCardInfo* OpenSecond() {
    second_ = jux_testing::OpenLegacyRecord("TWO", 0, 2, 500);
    return second_;
  }

  tagMCardInfo* second_ = nullptr;
};

// Each control's timer drives the table with its own record and send flag.
struct Timer {
  Control* control;
  int send = 1;
  int Tick() { return send = update_commands_in_table(control->c.record, send); }
};

struct LateCase {
  int delay_ms;
  bool two_records;
};

class TickingThroughLateReply : public BusTable, public ::testing::WithParamInterface<LateCase> {};

TEST_P(TickingThroughLateReply, EveryEntryShowsItsOwnValueOnceTheCardCaughtUp) {
  const LateCase late = GetParam();
  tagMCardInfo* other = record_;
  if (late.two_records) {
    other = OpenSecond();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->bus_open, 1) << other->last_error;
  }
  Control a(record_), b(other), c(record_);
  char p1[] = "P1", p2[] = "P2", p3[] = "P3";
  add_to_command_table(&a.c, p1, 1, 0);
  add_to_command_table(&b.c, p2, 1, 0);
  add_to_command_table(&c.c, p3, 1, 0);
  std::vector<Timer> timers = {{&a}, {&b}};
  // The first reply comes late; the timers tick on through it and well past
  // its coming, by the card's own clock: each tick lets 2 ms of the card's
  // time pass besides what its accesses take, however slowly this process
  // runs. (The count only stops a table that hangs.)
  card().script().SetReplyDelay(std::chrono::milliseconds(late.delay_ms), 1);
  zimo::cardsim::BusAttachment& bus = *slot_->bus;
  const auto caught_up = bus.now() + std::chrono::milliseconds(late.delay_ms) + std::chrono::seconds(1);
  size_t tick = 0;
  for (; bus.now() < caught_up && tick < 100000; ++tick) {
    timers[tick % 2].Tick();
    bus.Stall(std::chrono::milliseconds(2));
  }
  ASSERT_GE(bus.now(), caught_up) << "the table hung in " << tick << " ticks";
  // From here on every pass that completes shows each command's own value.
  int passes = 0;
  for (size_t tick = 0; tick < 400 && passes < 12; ++tick) {
    if (timers[tick % 2].Tick() != 1) continue;
    ++passes;
    EXPECT_EQ(a.Response(), "111") << "pass " << passes;
    EXPECT_EQ(b.Response(), "222") << "pass " << passes;
    EXPECT_EQ(c.Response(), "333") << "pass " << passes;
  }
  EXPECT_EQ(passes, 12);
  for (Control* x : {&a, &b, &c}) remove_from_command_table(&x->c);
}

INSTANTIATE_TEST_SUITE_P(Delays, TickingThroughLateReply,
                         ::testing::Values(LateCase{400, false}, LateCase{1500, false},
                                           LateCase{3000, false}, LateCase{400, true},
                                           LateCase{1500, true}, LateCase{3000, true}),
                         [](const ::testing::TestParamInfo<LateCase>& info) {
                           return "Late" + std::to_string(info.param.delay_ms) + "ms" +
                                  (info.param.two_records ? "TwoRecords" : "OneRecord");
                         });

// A reply one control's record still owes arrives while the other control's
// timer ticks through its own record on the same card: it is the card that
// owes it, so the other tick reads it away before sending anything.
TEST_F(BusTable, AReplyOwedThroughOneRecordIsNotTakenThroughTheOther) {
  tagMCardInfo* other = OpenSecond();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->bus_open, 1) << other->last_error;
  Control a(record_), b(other), c(record_);
  char p1[] = "P1", p2[] = "P2", p3[] = "P3";
  add_to_command_table(&a.c, p1, 1, 0);
  add_to_command_table(&b.c, p2, 1, 0);
  add_to_command_table(&c.c, p3, 1, 0);
  Timer ta{&a}, tb{&b};
  card().script().SetReplyDelay(std::chrono::milliseconds(1500), 1);
  EXPECT_EQ(ta.Tick(), 0);  // P1 sent through the first record, no reply yet
  EXPECT_EQ(ta.Tick(), 1);  // the retry gives the entry up, its reply still owed
  // The late reply comes in: the card's time passes in steps of 5 ms until
  // the card has it ready (the count only stops a card that never answers).
  for (int step = 0; !PIsLineWaiting(other) && step < 1000; ++step) {
    slot_->bus->Stall(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(PIsLineWaiting(other), 1) << "the late reply never came";
  // The other timer's tick ends the pass the give-up cut short: the entries
  // after the given-up one, read after the late reply was read away.
  EXPECT_EQ(tb.Tick(), 1);
  EXPECT_EQ(b.Response(), "222");
  EXPECT_EQ(c.Response(), "333");
  int passes = 0;
  for (size_t tick = 0; tick < 200 && passes < 6; ++tick) {
    if ((tick % 2 == 0 ? tb : ta).Tick() != 1) continue;
    ++passes;
    EXPECT_EQ(a.Response(), "111") << "pass " << passes;
    EXPECT_EQ(b.Response(), "222") << "pass " << passes;
    EXPECT_EQ(c.Response(), "333") << "pass " << passes;
  }
  EXPECT_EQ(passes, 6);
  for (Control* x : {&a, &b, &c}) remove_from_command_table(&x->c);
}

// A one-shot whose reply never comes (the card loses it here) is sent anew
// in time, and the periodic entries behind it go on being read meanwhile.
TEST_F(BusTable, LostOneShotReplyHoldsUpNeitherItselfNorTheTable) {
  Control periodic(record_), once(record_);
  char p1[] = "P1", p5[] = "P5";
  add_to_command_table(&periodic.c, p1, 1, 0);
  add_to_command_table(&once.c, p5, 1, 4);
  card().SetPVar(5, 555);
  card().script().SilenceAt("P5", 1);
  Timer timer{&periodic};
  EXPECT_EQ(timer.Tick(), 0);  // P1 read, the one-shot sent: its reply is lost
  EXPECT_EQ(periodic.Response(), "111");
  card().SetPVar(1, 112);
  int passes = 0;
  for (int tick = 0; tick < 50 && passes < 3; ++tick) {
    if (timer.Tick() == 1) ++passes;
  }
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(periodic.Response(), "112");
  EXPECT_EQ(once.Response(), "555");
  EXPECT_EQ(once.Response(), "<none>");  // taken once
  const auto log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "P5"), 2);  // lost once, then done
  for (Control* x : {&periodic, &once}) remove_from_command_table(&x->c);
}

// An entry whose reply never comes, in the middle of the table, one-shot or
// periodic: once given up the table moves on past it, so the entries on
// either side go on being sent and read, and it is tried again in its turn.
struct SilentCase {
  const char* name;
  short kind;
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentEntryInTheMiddle : public BusTable, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentEntryInTheMiddle, TheEntriesOnEitherSideAreStillServed) {
  Control before(record_), silent(record_), after(record_);
  char p1[] = "P1", p5[] = "P5", p2[] = "P2";
  add_to_command_table(&before.c, p1, 1, 0);
  add_to_command_table(&silent.c, p5, 1, GetParam().kind);
  add_to_command_table(&after.c, p2, 1, 0);
  card().SetPVar(5, 555);
  Timer timer{&before};
  // The card loses every reply to P5 and answers everything else.
  const auto tick_losing_p5 = [&] {
    card().script().SilenceAt("P5", 1);
    timer.Tick();
  };
  for (int tick = 0; tick < 12; ++tick) tick_losing_p5();
  card().SetPVar(1, 112);
  card().SetPVar(2, 223);
  for (int tick = 0; tick < 24; ++tick) tick_losing_p5();
  EXPECT_EQ(before.Response(), "112");
  EXPECT_EQ(after.Response(), "223");
  EXPECT_EQ(silent.Response(), "<none>");
  const auto log = Log();
  const auto sent = [&log](const char* command) { return std::count(log.begin(), log.end(), command); };
  // 36 ticks: every round gives the silent entry up within a few ticks.
  EXPECT_GE(sent("P1"), 5);
  EXPECT_GE(sent("P2"), 5);
  EXPECT_GE(sent("P5"), 5);
  for (Control* x : {&before, &silent, &after}) remove_from_command_table(&x->c);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SilentEntryInTheMiddle,
                         ::testing::Values(SilentCase{"OneShot", 4}, SilentCase{"Periodic", 0}),
                         [](const ::testing::TestParamInfo<SilentCase>& info) {
                           return std::string(info.param.name);
                         });

// A reply longer than the table's buffer (a long PLC listing) is read to
// its end: its entry shows the start that fit, and the entries after it
// keep their own replies on every pass.
TEST_F(BusTable, AnOverlongReplyShowsItsStartAndLeavesTheOthersTheirOwn) {
  ASSERT_EQ(card().Execute("OPEN PLC 1 CLEAR").error, 0);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(card().Execute("P10=" + std::to_string(1000000 + i)).error, 0);
  }
  ASSERT_EQ(card().Execute("CLOSE").error, 0);
  // The listing as the card frames it: each line ended by CR.
  std::string framed;
  for (const std::string& line : card().Execute("LIST PLC 1").lines) framed += line + "\r";
  ASSERT_GT(framed.size(), 16384u);
  // What the table's 16384-character buffer holds, control characters removed.
  std::string shown = framed.substr(0, 16383);
  shown.erase(std::remove(shown.begin(), shown.end(), '\r'), shown.end());
  Control list(record_), a(record_), b(record_);
  char listing[] = "LIST PLC 1", p1[] = "P1", p2[] = "P2";
  add_to_command_table(&list.c, listing, 1, 0);
  add_to_command_table(&a.c, p1, 1, 0);
  add_to_command_table(&b.c, p2, 1, 0);
  Timer timer{&a};
  int passes = 0;
  for (int tick = 0; tick < 60 && passes < 3; ++tick) {
    if (timer.Tick() != 1) continue;
    ++passes;
    EXPECT_EQ(list.Response(), shown) << "pass " << passes;
    EXPECT_EQ(a.Response(), "111") << "pass " << passes;
    EXPECT_EQ(b.Response(), "222") << "pass " << passes;
  }
  EXPECT_EQ(passes, 3);
  for (Control* x : {&list, &a, &b}) remove_from_command_table(&x->c);
}

}  // namespace
}  // namespace command_table_bus_test
