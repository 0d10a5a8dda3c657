// Tuning, set-up and gather procedures over a card that falls silent at one
// of their lines and answers again right after: the procedure reports
// failure, sends nothing of its program after the lost line, and the
// device's last error at its end is the time-out of that line, not what a
// later, answered exchange (a buffer close, a restore, a line the card
// refuses out of its program's context) left there. A card error reply is
// an answer: a procedure whose lines the card refuses still reports what it
// did. Over the simulated serial card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#if __has_include("cardsim/attach_pty.h")
#define LOST_CARD_TEST_WITH_CARD 1
#include "corvan/command_api.h"
#include "corvan/gather_api.h"
#include "corvan/tuning_api.h"
#include "corvan/variables_api.h"
#include "tuning_serial_card.h"
#endif

namespace zimo::corvan {
namespace tuning_lost_card_test {
namespace {

#ifdef LOST_CARD_TEST_WITH_CARD

using namespace zimo::corvan::testing;

// The serial link's error for a read that timed out, and its text.
constexpr std::int32_t kSerialTimeout = 1008;
constexpr char kSerialTimeoutText[] = "Timeout during serial ascii read";

struct Procedure {
  const char* name;
  // Runs it on device 0: its result, and the result that means success.
  std::function<std::int32_t()> run;
  std::int32_t success;
  // A line of the procedure's program that the card must not get once the
  // card was lost earlier in the run (empty: none checked).
  const char* not_after_loss;
};

const std::vector<Procedure>& Procedures() {
  static const std::vector<Procedure> procedures = {
      {"rough phasing", [] { return DownloadAndRunRoughPhasePLC(0, 1); }, 1, "I5=2 ENA PLC 31"},
      {"position step", [] { return DoAPositionLoopStep(0, 1, 1000, 500, 1); }, 1, "ENA PLC 31"},
      {"autotuning download", [] { return DownloadAutoTuningPLC(0, 1, 1, 0); }, 1,
       "OPEN PLC 31 CLEAR"},
      {"open-loop test", [] { return DownloadOpenLoopTestProgram(0, 1, 10, 100, 2, 0, 0); }, 1,
       "DEFGAT I5=2 ENA PLC 31"},
      {"current gather", [] { return ZimoSetCurrentGather(0, 0x3, 1); }, 1, ""},
      {"gather set-up", [] { return ZimoInitPlotGather(0, 0, 5); }, 1, ""},
      // No result: a caller learns of the card from the device's last error.
      {"gather clear",
       [] {
         ZimoClearGather(0);
         return ZimoGetError(0) > 0 ? 0 : 1;
       },
       1, ""},
  };
  return procedures;
}

const Procedure& Named(const std::string& name) {
  for (const Procedure& p : Procedures()) {
    if (name == p.name) return p;
  }
  ADD_FAILURE() << "no procedure " << name;
  return Procedures().front();
}

class TuningLostCard : public SerialCardTest<> {
 protected:
  void SetUp() override {
    SerialCardTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* line : {"I900=6527", "I901=0", "I902=3", "I10=3713707", "I183=$C001", "I904=0",
                             "P999=100", "WY:$721,0"}) {
      ASSERT_EQ(card().Execute(line).error, 0) << line;
    }
    card().script().ClearLog();
  }

  cardsim::Card& card() { return card_->card(); }

  // The device's last error as a caller reads it.
  std::pair<std::int32_t, std::string> LastError() {
    char text[256] = {};
    const std::int32_t code = ZimoGetErrorStrA(0, text, sizeof text);
    return {code, code > 0 ? std::string(text) : std::string()};
  }

  // Whether the card got `line` after it got `first`.
  bool ReceivedAfter(const std::string& first, const std::string& line) {
    const std::vector<std::string> got = card_->received();
    const auto at = std::find(got.begin(), got.end(), first);
    return at != got.end() && std::find(at + 1, got.end(), line) != got.end();
  }
};

// A clean run of each procedure succeeds and leaves no error: the lines the
// procedures send without awaiting an answer do not count as a lost card.
TEST_F(TuningLostCard, EachProcedureSucceedsOnACardThatAnswers) {
  for (const Procedure& p : Procedures()) {
    EXPECT_EQ(p.run(), p.success) << p.name;
    EXPECT_EQ(LastError().first, 0) << p.name;
  }
}

// The card falls silent at one line, for that line only, and answers every
// later one.
TEST_F(TuningLostCard, ACardLostAtOneLineFailsTheProcedureWithThatLinesTimeOut) {
  struct Case {
    const char* procedure;
    const char* silent_line;  // the first line that contains it
    const char* why;
  };
  const Case cases[] = {
      // The card, answering again, refuses the program's close (an IF
      // without its ENDIF): that refusal must not hide the time-out.
      {"rough phasing", "I129=3000", "a line inside the program's IF"},
      {"rough phasing", "OPEN PLC 31", "the program's open"},
      // Lines of the gather set-up inside the procedure, whose results the
      // procedures do not read one by one.
      {"position step", "I21=0", "the first gather source cleared"},
      {"autotuning download", "I22=", "a gather source set"},
      {"open-loop test", "I20", "the gather enable mask"},
      {"current gather", "I23=", "a source of the current gather"},
      {"gather set-up", "def gat", "the gather buffer's definition"},
      {"gather clear", "I21=0", "the first source cleared"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.procedure) + ", silent at " + c.why);
    const Procedure& p = Named(c.procedure);
    card().script().ClearLog();
    card().script().SilenceAt(c.silent_line, 1);
    UseSilentPartWayCharTimeout(0);
    std::int32_t result = 0;
    FinishesWithin(p.name, [&] { result = p.run(); });
    UseMutedCharTimeout(0, false);
    card().script().ClearSilence();

    EXPECT_NE(result, p.success) << "reported success although the card did not answer";
    EXPECT_EQ(LastError(), std::make_pair(kSerialTimeout, std::string(kSerialTimeoutText)));
    // Nothing of the program is started once the card was lost.
    const std::vector<std::string> got = card_->received();
    const auto silent = std::find_if(got.begin(), got.end(), [&](const std::string& line) {
      return line.find(c.silent_line) != std::string::npos;
    });
    ASSERT_NE(silent, got.end()) << "the card never got the line";
    if (p.not_after_loss[0] != '\0') {
      EXPECT_TRUE(std::find(silent, got.end(), p.not_after_loss) == got.end())
          << p.not_after_loss << " went out after the lost line";
    }
    // The card answers the next client's plain query.
    EXPECT_EQ(ZimoGetIVariableLong(0, 10, -1), 3713707);
    EXPECT_EQ(card().OpenBuffer(), "");
  }
}

// A card silent for good from one line of a gather set-up on: the set-up
// fails and sends nothing after that line (on a link whose time-out is long,
// each further line would hold the device's lock for one more time-out).
TEST_F(TuningLostCard, AGatherSetUpSendsNothingAfterALineTheCardLeftUnanswered) {
  struct Case {
    const char* name;
    std::function<std::int32_t()> run;
    const char* silent_line;  // the first line that contains it
  };
  const Case cases[] = {
      {"gather init", [] { return ZimoInitGather(0, 0, 1.0); }, "I48=0"},
      {"gather init", [] { return ZimoInitGather(0, 0, 1.0); }, "def gat"},
      {"plot gather init", [] { return ZimoInitPlotGather(0, 0, 5); }, "I48=0"},
      {"plot gather init", [] { return ZimoInitPlotGather(0, 0, 5); }, "def gat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", silent from " + c.silent_line);
    for (std::uint32_t n = 0; n < 4; ++n) ASSERT_EQ(ZimoSetGather(0, n, "X:$0", 1), 0);
    card().script().ClearLog();
    card().script().SilenceAt(c.silent_line, -1);
    UseSilentPartWayCharTimeout(0);
    std::int32_t result = -1;
    FinishesWithin(c.name, [&] { result = c.run(); });
    UseMutedCharTimeout(0, false);
    card().script().ClearSilence();

    EXPECT_EQ(result, 0) << "reported success although the card did not answer";
    const std::vector<std::string> got = card_->received();
    const auto silent = std::find_if(got.begin(), got.end(), [&](const std::string& line) {
      return line.find(c.silent_line) != std::string::npos;
    });
    ASSERT_NE(silent, got.end()) << "the card never got the line";
    // The serial link's own restore of the card's protocol settings after
    // its time-out is no line of the set-up (it may reach the card's log
    // before or after the call returns).
    std::vector<std::string> after;
    std::copy_if(silent + 1, got.end(), std::back_inserter(after),
                 [](const std::string& line) { return line != "I3=2 I6=1"; });
    EXPECT_TRUE(after.empty()) << after.size() << " lines after the silent one, the first "
                               << after.front();
    EXPECT_EQ(ZimoGetIVariableLong(0, 10, -1), 3713707);
  }
}

// A card error reply answers: the line the card refuses is the procedure's
// own outcome, and the procedure goes on as the card took the rest.
TEST_F(TuningLostCard, ACardErrorReplyIsNoLostCard) {
  card().script().FailLinesMatching("M1000->", 9);
  EXPECT_EQ(DownloadPosLimitPLC(0, 1), 1);
  card().script().FailLinesMatching("", 0);
  EXPECT_TRUE(ReceivedAfter("OPEN PLC 30 CLR", "CLS"));
  EXPECT_EQ(card().OpenBuffer(), "");
}

// The ring upload sets I9 for its run and puts it back at the end. The
// card leaves that restore unanswered once (it fell silent a moment): the
// line is sent again and the card takes it; the upload still reports the
// time-out.
TEST_F(TuningLostCard, TheRingUploadTriesItsI9RestoreAgain) {
  for (int node = 0; node < 2; ++node) card().AddRingStation(node, 1);
  ASSERT_EQ(card().Execute("I9=3").error, 0);
  card().script().ClearLog();
  card().script().SilenceAt("I9=3", 1);
  UseSilentPartWayCharTimeout(0);
  const std::string file = (home_.path() / "ring.cfg").string();
  std::int32_t result = 0;
  FinishesWithin("the ring upload",
                 [&] { result = VARLOUploadConfig(0, nullptr, file.c_str()); });
  UseMutedCharTimeout(0, false);
  card().script().ClearSilence();
  const std::vector<std::string> got = card_->received();
  EXPECT_EQ(std::count(got.begin(), got.end(), "I9=3"), 2);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(LastError(), std::make_pair(kSerialTimeout, std::string(kSerialTimeoutText)));
  EXPECT_EQ(ZimoGetIVariableLong(0, 9, -1), 3);
}

#endif  // LOST_CARD_TEST_WITH_CARD

}  // namespace
}  // namespace tuning_lost_card_test
}  // namespace zimo::corvan
