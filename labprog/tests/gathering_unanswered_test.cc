// A card that leaves a line of the gathering set-up (or one of the gathering
// commands after it) unanswered before a run: the set-up stops at that line,
// and both runs (the interactive and the batch one) end before they start
// with the box of a card that stopped answering, so no upload reports a
// success over samples the card gathered with sources the run never set. First against a recorded card (which line,
// error replies, the link lost), then against the simulated card, muted for
// one line and answering again after it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "card_clock.h"
#include "card_path.h"
#include "cardsim/card.h"
#include "labprog/batch_execute.h"
#include "labprog/data_gathering.h"
#include "labprog/experiment_run.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"
#include "labprog/upload.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "run_fixture.h"

namespace zimo::labprog {
namespace gathering_unanswered_test {
namespace {

using Texts = std::vector<std::string>;

// A recorded card that leaves the line `unanswered` without a reply, as a
// time-out ends (or, with `drops_link`, the link goes offline there), and
// answers `refused` with a card error.
class GapPath : public testing::RecordingCommandPath {
 public:
  std::string unanswered;
  bool drops_link = false;
  std::string refused;
  void SendControllerCommand(std::string& reply, std::string_view command) override {
    RecordingCommandPath::SendControllerCommand(reply, command);
    if (OnlineFlag == 0) return;
    if (command == unanswered) {
      reply.clear();
      LastLinkStatus = 0;
      if (drops_link) OnlineFlag = 0;
    } else if (command == refused) {
      reply = "\aERR003";
      LastLinkStatus = 0;
    }
  }
};

TEST(GatheringSetUpTest, StopsAtTheFirstLineTheCardLeavesUnanswered) {
  const Texts& all = testing::kGathering0x803;
  struct Case {
    const char* name;
    std::string unanswered;
    bool drops_link;
    std::string refused;
    bool taken;
    size_t lines_sent;
  };
  const Case cases[] = {
      {"every line answered", "", false, "", true, 14},
      {"the period unanswered", "I19= 4", false, "", false, 1},
      {"source 1 unanswered", "I21=$8000DC", false, "", false, 2},
      {"source 2 unanswered", "I22=$80002B", false, "", false, 3},
      {"the mask unanswered", "I20= 2051", false, "", false, 14},
      {"the link lost at source 3", "I23=$800067", true, "", false, 4},
      // An error reply is an answer: not examined, the set-up goes on.
      {"source 1 refused", "", false, "I21=$8000DC", true, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GapPath link;
    link.OnlineFlag = -1;
    link.unanswered = c.unanswered;
    link.drops_link = c.drops_link;
    link.refused = c.refused;
    testing::RecordingShellWindows windows;
    LabProgram program(link, windows);
    program.Config.WhatToGather = 0x803;
    program.Config.GatherPeriod = 2;
    program.Config.Ts = 0.001768;
    EXPECT_EQ(SetupDataGathering(program), c.taken);
    EXPECT_EQ(link.sent, Texts(all.begin(), all.begin() + static_cast<long>(c.lines_sent)));
  }
  // Offline nothing is sent and nothing has failed.
  GapPath offline;
  testing::RecordingShellWindows windows;
  LabProgram program(offline, windows);
  EXPECT_TRUE(SetupDataGathering(program));
  EXPECT_TRUE(offline.sent.empty());
}

constexpr uint32_t kLabI10 = 7427414;

// Programs in the roles of the lab's: program 1 holds the gather trigger
// and drives DAC 1 for P5 ms, then waits P10 ms, clearing P7 while it runs;
// program 31 (trajectory 2) only waits.
const Texts kPrograms = {
    "I108=1",
    "M1019->X:$0003,19",
    "M402->Y:$C003,0,24,S",
    "#4J/",
    "OPEN PROG 1 CLEAR",
    "P7=0 M1019=1 M402=P2*838.656 DWELL(P5) M402=0 DWELL(P10) M1019=0 P7=1",
    "CLOSE",
    "OPEN PROG 31 CLEAR",
    "P307=0 DWELL(P310) P307=1",
    "CLOSE",
};

cardsim::CardModel LinearLabCard() {
  cardsim::CardModel model = cardsim::CardModel::Older();
  model.i10 = kLabI10;
  model.plant = "linear";
  return model;
}

// The simulated card with the test's programs, a lab program gathering the
// commanded position, encoder 1 and control effort 1 every servo cycle, and
// the runs' pauses on the card's clock.
class GatheringUnansweredCardTest : public ::testing::Test {
 protected:
  GatheringUnansweredCardTest() {
    platform::SetMessageService(&boxes_);
    for (const std::string& line : kPrograms) {
      EXPECT_EQ(card_.Execute(line).error, 0) << line;
    }
    auto& c = program_.Config;
    c.Ts = 0.000884;
    c.GatherPeriod = 1;
    c.WhatToGather = 0x403;
    c.DoDataGathering = 0;
    c.ApparatusCode = 2;
    c.TrajectoryType = 1;
    c.Trajectory1.Step = {2, 0, 2000, 0, 500, 1};
    c.Trajectory2Type = 1;
    c.Trajectory2.Step = {2, 0, 300, 0, 100, 1};
  }
  ~GatheringUnansweredCardTest() override { platform::SetMessageService(nullptr); }

  // Runs the interactive run (trajectory 1 only) or the batch run, with the
  // upload window's upload at the end; the upload's result, when it ran.
  struct Ran {
    bool finished = false;
    bool card_silent = false;
    bool uploaded = false;
    Upload::Result upload = Upload::Result::kOffline;
  };
  Ran RunOnce(bool batch) {
    Ran ran;
    const auto upload = [&] {
      ran.uploaded = true;
      ran.upload = Upload(program_, state_).Run();
    };
    int cycles = 0;
    if (batch) {
      BatchExecuteRun run(program_);
      run.normal_sampling = [] { return true; };
      run.upload = upload;
      // About 9 ms of card time a poll; a run that never ends is cancelled
      // (fails, never hangs).
      run.pump_events = [&] {
        card_.AdvanceServo(10);
        if (++cycles > 5000) run.Cancel();
      };
      EXPECT_TRUE(run.Load());
      const BatchExecuteRun::Outcome outcome = run.Run(false);
      ran.finished = outcome == BatchExecuteRun::Outcome::kFinished;
      ran.card_silent = outcome == BatchExecuteRun::Outcome::kCardSilent;
    } else {
      ExperimentRun run(program_);
      run.normal_sampling = [] { return true; };
      run.upload = upload;
      run.pump_events = [&] {
        card_.AdvanceServo(10);
        if (++cycles > 5000) run.Cancel();
      };
      const ExperimentRun::Outcome outcome = run.Run(0, "0", "0", false);
      ran.finished = outcome == ExperimentRun::Outcome::kFinished;
      ran.card_silent = outcome == ExperimentRun::Outcome::kCardSilent;
    }
    return ran;
  }

  platform::MessageRecorder boxes_;
  cardsim::Card card_{LinearLabCard()};
  testing::CardClock clock_{card_};
  platform::ScopedClock scoped_{clock_};
  testing::CardPath link_{card_};
  testing::RecordingShellWindows windows_;
  LabProgram program_{link_, windows_};
  StatusWindow state_;
};

// The card answering every line: both runs end and upload every sample
// (what the muted cases below are measured against).
TEST_F(GatheringUnansweredCardTest, AnsweredSetUpRunsAndUploads) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch run" : "interactive run");
    const Ran ran = RunOnce(batch);
    EXPECT_TRUE(ran.finished);
    EXPECT_TRUE(ran.uploaded);
    EXPECT_EQ(ran.upload, Upload::Result::kDone);
    // 500 ms of push and 500 ms of rest at one sample a servo cycle
    // (0.8854 ms): more than a thousand samples.
    EXPECT_GT(program_.Data.SampleCount, 1100);
    EXPECT_TRUE(boxes_.boxes().empty());
  }
}

TEST_F(GatheringUnansweredCardTest, ASetUpLineTheCardMissedEndsTheRunBeforeItStarts) {
  // Two of the sources, the period, the mask and the gathering commands
  // that follow the set-up.
  for (const char* line : {"I21=$8000DC", "I22=$80002B", "I19= 1", "I20= 1027", "endgat",
                           "defgat"}) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(std::string(line) + (batch ? ", batch run" : ", interactive run"));
      boxes_.Clear();
      link_.sent.clear();
      program_.Data.SampleCount = 0;
      // The card misses this one line and answers the next again.
      card_.script().SilenceAt(line, 1);
      const Ran ran = RunOnce(batch);
      EXPECT_TRUE(ran.card_silent);
      EXPECT_FALSE(ran.finished);
      // No upload, so no "Upload Successful".
      EXPECT_FALSE(ran.uploaded);
      EXPECT_EQ(program_.Data.SampleCount, 0);
      // Every case is tried (no early return), each on its own.
      const auto boxes = boxes_.boxes();
      EXPECT_EQ(boxes.size(), 1u);
      if (!boxes.empty()) {
        EXPECT_EQ(boxes[0].text, "The controller stopped answering.");
        EXPECT_EQ(boxes[0].caption, program_.ProgramTitle);
      }
      // Nothing went out after the missed line: no gathering, no program.
      EXPECT_EQ(link_.sent.empty() ? std::string() : link_.sent.back(), line);
      card_.script().ClearSilence();
    }
  }
}

}  // namespace
}  // namespace gathering_unanswered_test
}  // namespace zimo::labprog
