// The clock an open's bound runs on: the card's silence, not the server's
// own reads of its settings and files, which a starved processor can make
// longer than the bound while the card answers every exchange at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "nc/runtime/card_side.h"
#include "nc/runtime/controller.h"
#include "nc/translator/own_work.h"
#include "nc/translator/program_text.h"
#include "nc/translator/settings_store.h"
#include "temp_home.h"

namespace zimo::nc {
namespace silence_clock_test {
namespace {

using Clock = std::chrono::steady_clock;

class NoOwner : public NcCardOwner {
 public:
  void RecordError(unsigned, const NcErrorReport&) override {}
  void QueueCardLine(unsigned, std::string_view) override {}
  void RequestParserState(unsigned, int) override {}
  void NotifyMessage(uint32_t, std::string_view) override {}
  long AskClient(uint32_t, std::string_view) override { return 0; }
  double AxisCommandedPosition(unsigned, char) override { return 0.0; }
  uint16_t SharedWordCopy(uint32_t) override { return 0; }
  void SetSharedWordCopy(uint32_t, uint16_t) override {}
};

// One read of a setting, as the open makes many between two exchanges.
void ReadASetting() {
  uint32_t value = 0;
  (void)NcSettings(0, 0).GetLong("System", "numOfTools", &value, 30);
}

// Each read of the server's own the open makes between two exchanges.
struct OwnRead {
  const char* what;
  std::function<void(NcLibraryCard&)> read;
};

std::vector<OwnRead> OwnReads(const std::filesystem::path& program) {
  return {
      {"a setting's number", [](NcLibraryCard&) { ReadASetting(); }},
      {"a setting's text",
       [](NcLibraryCard&) {
         NcSettings store(0, 0);
         std::string text;
         (void)store.GetText("System", "Title", &text, 260, "");
       }},
      {"a setting written back",
       [](NcLibraryCard&) { (void)NcSettings(0, 0).SetLong("System", "PartCount", 3); }},
      {"a program file",
       [program](NcLibraryCard& card) {
         NcProgramOptions options;
         (void)CreateProgramBuffer(card, program.string(), options, NcBlockRecord{}, nullptr);
       }},
  };
}

TEST(NcSilenceClockTest, TheOpensOwnReadsRestartItAndNobodyElsesDo) {
  zimo::testing::TempHome home;
  const std::filesystem::path program = home.path() / "PART.NC";
  std::ofstream(program) << "G0 X1\r\nM30\r\n";
  NcSettings(0, 0).SetLong("System", "numOfTools", 40);
  NoOwner owner;
  for (const OwnRead& r : OwnReads(program)) {
    SCOPED_TRACE(r.what);
    NcLibraryCard card(0, owner);
    card.NoteCardReached();
    const Clock::time_point answered = card.LastAnswer();
    ASSERT_EQ(card.SilentSince(), answered);

    // Another thread's reads (a client's, the monitor's) are not the open's.
    std::thread([&] { r.read(card); }).join();
    EXPECT_EQ(card.SilentSince(), answered);

    // The preparing thread's are: the card has not kept it waiting while it
    // read, so its silence counts from the read's end.
    card.BeginPreparation();
    const Clock::time_point before = Clock::now();
    r.read(card);
    const Clock::time_point after = Clock::now();
    EXPECT_GE(card.SilentSince(), before);
    EXPECT_LE(card.SilentSince(), after);

    // A later answer of the card counts as ever.
    card.NoteCardReached();
    EXPECT_EQ(card.SilentSince(), card.LastAnswer());

    // Once the preparation has ended, its thread's reads count no more.
    card.EndPreparation();
    const Clock::time_point last = card.SilentSince();
    r.read(card);
    EXPECT_EQ(card.SilentSince(), last);
  }
}

// The open's bound: 30 s from the call, moved on by the card's answers and
// by the open's own reads, never by anyone else's.
TEST(NcSilenceClockTest, AnOpensOwnSlowReadMovesItsBound) {
  zimo::testing::TempHome home;
  NcControl control(0);
  NcLibraryCard& card = control.card();
  card.NoteCardReached();
  const Clock::time_point called = Clock::now();
  const Clock::time_point deadline = called + std::chrono::seconds(30);
  EXPECT_EQ(control.OpenBound(deadline), deadline);

  std::thread([] { (void)NcSettings(0, 0).SetLong("System", "PartCount", 1); }).join();
  EXPECT_EQ(control.OpenBound(deadline), deadline);

  card.BeginPreparation();
  ReadASetting();
  EXPECT_GT(control.OpenBound(deadline), deadline);
  EXPECT_EQ(control.OpenBound(deadline), card.SilentSince() + std::chrono::seconds(30));
  card.EndPreparation();
}

// The open's bound from its call: 30 s, moved on by the open's own work and
// by the card's answers, but never past 120 s from the call, however long
// the open's own work goes on.
TEST(NcSilenceClockTest, TheBoundStopsAt120SecondsFromTheCall) {
  zimo::testing::TempHome home;
  NcControl control(0);
  NcLibraryCard& card = control.card();
  card.BeginPreparation();
  {
    // An own read under way: the card has not kept the open waiting yet.
    const NcOwnWork reading;
    const Clock::time_point now = Clock::now();
    // Called 10 s ago: 30 s from now.
    Clock::time_point called = now - std::chrono::seconds(10);
    EXPECT_GE(control.OpenBound(called + std::chrono::seconds(30)), now + std::chrono::seconds(30));
    // Called 100 s ago: 120 s from the call, not 30 s from now.
    called = now - std::chrono::seconds(100);
    EXPECT_EQ(control.OpenBound(called + std::chrono::seconds(30)),
              called + std::chrono::seconds(120));
  }
  card.EndPreparation();
}

// A card that left an exchange of the preparation unanswered is known to be
// silent: the open's own reads after that do not move its bound on, which
// runs from the card's last answer.
TEST(NcSilenceClockTest, ACardKnownSilentGetsNoTimeFromTheOpensLaterReads) {
  zimo::testing::TempHome home;
  NoOwner owner;
  NcLibraryCard card(0, owner);
  card.BeginPreparation();
  card.NoteCardReached();
  const Clock::time_point answered = card.LastAnswer();
  card.SendCommand("CLOSE");  // no card behind device 0: unanswered
  ASSERT_TRUE(card.PreparationSilent());
  ASSERT_EQ(card.LastAnswer(), answered);
  ReadASetting();
  EXPECT_EQ(card.SilentSince(), answered);
  card.EndPreparation();
}

// A thread whose preparation another thread took over (a reset's, while the
// open's was under way) still ends its own: its reads after that are no
// longer the card's preparation (the thread may live on, serving clients).
TEST(NcSilenceClockTest, AThreadWhosePreparationWasTakenOverCountsNoMoreOnceItEnds) {
  zimo::testing::TempHome home;
  NoOwner owner;
  NcLibraryCard card(0, owner);
  card.NoteCardReached();
  card.BeginPreparation();
  std::thread([&] {
    card.BeginPreparation();
    card.EndPreparation();
  }).join();
  card.EndPreparation();
  const Clock::time_point last = card.SilentSince();
  ReadASetting();
  EXPECT_EQ(card.SilentSince(), last);
  EXPECT_EQ(OwnWorkClock(), nullptr);
}

}  // namespace
}  // namespace silence_clock_test
}  // namespace zimo::nc
