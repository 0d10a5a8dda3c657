// The tuning procedures over every link that carries commands: the serial
// line, Ethernet over UDP and TCP, and through the drivers the PCI bus
// port, the PCI DPR mailbox and USB. A procedure that works on one link
// works on all of them: the card under it is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/tuning_api.h"
#include "gather_card_fixture.h"
#include "link/eth_transport.h"
#include "platform/message.h"
#include "tuning/tuning.h"

namespace zimo::corvan {
namespace tuning_every_link_test {
namespace {

using namespace zimo::corvan::testing;

class TuningEveryLinkTest : public ::testing::TestWithParam<GatherRigCase> {
 protected:
  void SetUp() override {
    tuning::ForgetCurrentLoopTest();
    rig_ = std::make_unique<GatherRig>(GetParam());
    ASSERT_TRUE(rig_->Open());
    // The clocks of a standard card.
    for (const char* line : {"I900=6527", "I901=0", "I902=3", "I10=3713707"}) {
      rig_->Command(line);
    }
    rig_->RunServoClock();
  }
  void TearDown() override { rig_.reset(); }

  // The library's error text after a failed procedure.
  static std::string Why() {
    char text[128] = {};
    const std::int32_t code = ZimoGetErrorStrA(0, text, sizeof text);
    return "error " + std::to_string(code) + ": " + text;
  }

  zimo::testing::TempHome home_;
  std::unique_ptr<GatherRig> rig_;
};

// Both current-loop steps run to their end and their changes go back.
TEST_P(TuningEveryLinkTest, TheCurrentLoopStepsRunAndAreRestored) {
  char text[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
  ASSERT_EQ(DoACurrentLoopStep(0, 1, 10, 1000, 1, text, 50, 4, 0), 1) << Why();
  EXPECT_STREQ(text, "0.000111");
  EXPECT_EQ(RestoreModifiedIvars(0, 1), 1) << Why();
  EXPECT_EQ(rig_->Command("I10"), "3713707\r");

  char brush_text[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
  ASSERT_EQ(DoACurrentLoopStepBrush(0, 1, 10, 1000, 1, brush_text, 50, 4, 0), 1) << Why();
  EXPECT_STREQ(brush_text, "0.000111");
  EXPECT_EQ(RestoreModifiedIvars(0, 1), 1) << Why();
  EXPECT_EQ(rig_->Command("I3"), "2\r");
}

// Every other procedure of the tuning and motor set-up code, as a client
// calls it, on a card set up for it: each reports what it did on every
// link. The set-up tests send control characters (kill all, disable the
// PLCs), which each link carries its own way; the velocity watchdog's PLC 32
// is refused by a card whose PLCs are 0 to 31, with the card's error.
TEST_P(TuningEveryLinkTest, EveryOtherProcedureGivesTheSameResultOnEveryLink) {
  using Lines = std::vector<const char*>;
  const Lines motor = {"I183=$C001", "I904=0", "P999=100", "WY:$721,0"};
  const Lines table = {"I282=49174", "I202=$C00C", "I904=261", "I900=6525",
                       "I902=3",     "WY:$721,0",  "I183=$C001", "P999=100"};
  const std::string fine_file = (home_.path() / "fine.pmc").string();
  const std::string slope_file = (home_.path() / "slope.txt").string();
  {
    std::ofstream out(slope_file);
    for (int i = 0; i < tuning::kSlopeInputs; ++i) out << (i * 7) % 50 << "\n";
  }
  struct Procedure {
    const char* name;
    Lines setup;
    std::function<std::int32_t()> run;
    std::int32_t result;
    std::int32_t error;  // the device's error after a failure
  };
  const Procedure procedures[] = {
      {"position step", motor, [] { return DoAPositionLoopStep(0, 1, 1000, 500, 1); }, 1, 0},
      {"parabolic move", motor, [] { return DoAParabolicMove(0, 1, 1000, 500, 1); }, 1, 0},
      {"gantry position step", motor,
       [] { return DoAGantryPositionLoopStep(0, 1, 2, 1000, 500, 1); }, 1, 0},
      {"gantry parabolic move", motor,
       [] { return DoAGantryParabolicMove(0, 1, 2, 1000, 500, 1); }, 1, 0},
      {"gantry parabolic", motor, [] { return DoAGantryParabolic(0, 1, 2); }, 1, 0},
      {"autotuning", motor, [] { return DownloadAutoTuningPLC(0, 1, 1, 0); }, 1, 0},
      {"gantry autotuning, first part", motor,
       [] { return DownloadGantryAutoTuningPLCP1(0, 1, 2, 1, 0); }, 1, 0},
      {"gantry autotuning", motor,
       [] { return DownloadGantryAutoTuningPLC(0, 1, 2, 1, 0, 1000.0f, 500); }, 1, 0},
      {"position watchdog", motor, [] { return DownloadPosLimitPLC(0, 1); }, 1, 0},
      {"velocity watchdog", motor, [] { return DownloadVelLimitPLC(0, 1, 100); }, 0, 3},
      {"rough phasing", motor, [] { return DownloadAndRunRoughPhasePLC(0, 1); }, 1, 0},
      {"fine phasing file", motor,
       [&] { return CreateIncrementalFinePhasePLC(0, fine_file.c_str(), 5, 1, 0, 0); }, 1, 0},
      {"slope estimate", motor, [&] { return Slope(0, slope_file.c_str()); }, 1, 0},
      {"current gather", motor, [] { return ZimoSetCurrentGather(0, 0x3, 1); }, 1, 0},
      {"current feedback test", table,
       [] { return DownloadCurrentFeedbackTestProgram(0, 2, 10.0f, 1500, 0, 0); }, 1, 0},
      {"voltage six-step test", table,
       [] { return DownloadVoltageSixStepTestProgram(0, 1, 20.0f, 0, 0); }, 1, 0},
      {"current six-step test", table,
       [] { return DownloadCurrentSixStepTestProgram(0, 1, 20.0f, 0, 0); }, 1, 0},
      {"UVW six-step test", table, [] { return DownloadUVWSixStepTestProgram(0, 1, 20.0f); }, 1,
       0},
      {"open-loop test", table,
       [] { return DownloadOpenLoopTestProgram(0, 1, 10, 100, 2, 0, 0); }, 1, 0},
  };
  for (const Procedure& p : procedures) {
    SCOPED_TRACE(p.name);
    for (const char* line : p.setup) rig_->Command(line);
    EXPECT_EQ(p.run(), p.result) << Why();
    // A USB card's driver keeps the card's last error number past later
    // answered exchanges: only a failure's own error is compared.
    if (p.error != 0) {
      EXPECT_EQ(ZimoGetError(0), p.error) << Why();
    }
  }
  // The card still runs a client's line.
  rig_->Command("P77=5");
  EXPECT_EQ(rig_->Command("P77"), "5\r");
}

std::vector<GatherRigCase> OlderCards() {
  std::vector<GatherRigCase> cases;
  for (const GatherRigCase& c : AllGatherRigs()) {
    if (!c.spran) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, TuningEveryLinkTest, ::testing::ValuesIn(OlderCards()),
                         [](const auto& info) { return GatherRigName(info.param); });

// A card on an Ethernet link that falls silent inside a current-loop step.
// Every line it leaves unanswered costs the link's time-out (10 s, capped
// here) while the step holds the device's lock: once one went unanswered,
// the step sends nothing more of its gather set-up or program and fails with
// that line's time-out. What it changed before the card fell silent goes
// back once the card answers again.
class TuningSilentEthernetTest : public TuningEveryLinkTest {
 protected:
  void TearDown() override {
    SetEthTimeoutCapForTesting(0);
    TuningEveryLinkTest::TearDown();
  }
  platform::MessageRecorder boxes_;
  platform::ScopedMessageService scoped_{boxes_};
};

TEST_P(TuningSilentEthernetTest, AStepStopsAtTheFirstLineTheCardLeftUnanswered) {
  using Step = std::int32_t (*)(std::uint32_t, std::int16_t, std::int16_t, std::int32_t,
                                std::int16_t, char*, float, std::int16_t, std::int16_t);
  struct Case {
    const char* kind;
    Step run;
    const char* silent_at;  // the first line that contains it
  };
  const Case cases[] = {
      // The first gather source cleared, and the brush test's own sources.
      {"brushless", DoACurrentLoopStep, "I21=0"},
      {"brush", DoACurrentLoopStepBrush, "I21=0"},
      {"brushless", DoACurrentLoopStep, "I23="},
      // Inside the kills of the other motors: settings already changed.
      {"brushless", DoACurrentLoopStep, "#5K I500=0 I501=0"},
  };
  cardsim::Card& card = rig_->card();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ", silent at " + c.silent_at);
    tuning::ForgetCurrentLoopTest();
    const auto before = card.TakeSnapshot();
    card.script().ClearLog();
    card.script().SilenceAt(c.silent_at, -1);
    SetEthTimeoutCapForTesting(300);
    char text[ZIMO_SAMPLE_TIME_TEXT_SIZE] = {};
    EXPECT_EQ(c.run(0, 1, 10, 1000, 1, text, 50, 4, 0), 0);
    EXPECT_EQ(ZimoGetError(0), 1021) << Why();
    SetEthTimeoutCapForTesting(0);
    card.script().ClearSilence();

    // The lines the card got from the silent one on: that line alone.
    const std::vector<std::string> got = card.script().received();
    const auto silent = std::find_if(got.begin(), got.end(), [&](const std::string& line) {
      return line.find(c.silent_at) != std::string::npos;
    });
    ASSERT_NE(silent, got.end());
    const std::vector<std::string> after(silent + 1, got.end());
    EXPECT_TRUE(after.empty()) << after.size() << " lines after the silent one, the first "
                               << after.front();

    // The card answers again: the restore puts back what the step changed.
    EXPECT_EQ(RestoreModifiedIvars(0, 1), 1) << Why();
    for (const auto& line : cardsim::Card::Compare(before, card.TakeSnapshot())) {
      const std::string name = line.substr(0, line.find(':'));
      EXPECT_TRUE(name == "I20" || name == "I21" || name == "I22" || name == "I23" ||
                  name == "I101" || name == "I5" || name == "I19")
          << line;
    }
    EXPECT_EQ(rig_->Command("I10"), "3713707\r");
  }
}

INSTANTIATE_TEST_SUITE_P(Links, TuningSilentEthernetTest,
                         ::testing::Values(GatherRigCase{GatherLink::kUdp, false},
                                           GatherRigCase{GatherLink::kTcp, false}),
                         [](const auto& info) { return GatherRigName(info.param); });

}  // namespace
}  // namespace tuning_every_link_test
}  // namespace zimo::corvan
