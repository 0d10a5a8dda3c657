// A card that leaves a line unanswered around a run. A line of the
// gathering set-up (or a gathering command after it): the set-up stops at
// that line, and both runs (the interactive and the batch one) end before
// they start with the box of a card that stopped answering, so no upload
// reports a success over samples gathered with sources the run never set.
// A trajectory line or a program start: the run ends there the same way. A
// read of the upload (the buffer's pointers, i19, i10): the upload fails
// naming the card. First against a recorded card (which line, error
// replies, the link lost), then against the simulated card, muted for one
// line and answering again after it, and the whole batch run's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "card_clock.h"
#include "card_path.h"
#include "cardsim/card.h"
#include "labprog/batch_execute.h"
#include "labprog/batch_run.h"
#include "labprog/data_gathering.h"
#include "labprog/experiment_run.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"
#include "labprog/upload.h"
#include "lab_card_run_fixture.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "run_fixture.h"
#include "temp_home.h"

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

// The path to the simulated card that mutes it for the first line sent that
// is exactly `miss` (the card's own silence matches any line containing a
// text: "i19" would hit the set-up's "I19= 1").
class MissingPath : public testing::CardPath {
 public:
  explicit MissingPath(cardsim::Card& card) : CardPath(card), card_(card) {}
  std::string miss;
  void SendControllerCommand(std::string& reply, std::string_view command) override {
    if (!miss.empty() && command == miss) {
      card_.script().SilenceAt(miss, 1);
      miss.clear();
    }
    CardPath::SendControllerCommand(reply, command);
  }

 private:
  cardsim::Card& card_;
};

// The simulated card with the test's programs, a lab program gathering the
// commanded position, encoder 1 and control effort 1 every servo cycle, and
// the runs' pauses on the card's clock.
class GatheringUnansweredCardTest : public testing::LabCardRun<MissingPath> {
 protected:
  GatheringUnansweredCardTest() {
    auto& c = program_.Config;
    c.WhatToGather = 0x403;
    c.DoDataGathering = 0;
    c.Trajectory1.Step = {2, 0, 2000, 0, 500, 1};
  }

  // Runs the interactive run (trajectory 1 only) or the batch run, with the
  // upload window's upload at the end; the upload's result, when it ran.
  struct Ran {
    bool finished = false;
    bool card_silent = false;
    // The batch run said the card went silent before its start.
    bool before_start = false;
    BatchExecuteRun::Outcome batch_outcome = BatchExecuteRun::Outcome::kCancelled;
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
      ran.batch_outcome = outcome;
      ran.finished = outcome == BatchExecuteRun::Outcome::kFinished;
      ran.before_start = outcome == BatchExecuteRun::Outcome::kCardSilentBeforeStart;
      ran.card_silent = outcome == BatchExecuteRun::Outcome::kCardSilent || ran.before_start;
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
  for (const char* line :
       {"I21=$8000DC", "I22=$80002B", "I19= 1", "I20= 1027", "endgat", "defgat"}) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(std::string(line) + (batch ? ", batch run" : ", interactive run"));
      boxes_.Clear();
      link_.sent.clear();
      program_.Data.SampleCount = 0;
      // The card misses this one line and answers the next again.
      card_.script().SilenceAt(line, 1);
      const Ran ran = RunOnce(batch);
      EXPECT_TRUE(ran.card_silent);
      EXPECT_EQ(ran.before_start, batch);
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

// The lines a run sends after its gathering set-up, and the upload's reads:
// the card misses one of them (and answers the next again). A missed
// trajectory line or program start ends the run there with the box of a
// card that stopped answering; a missed upload read ends the upload as
// failed with a box naming the card; either way no samples are kept (so no
// "Upload Successful", no export) and nothing goes out after the missed
// line but the stop of a program the card had already started. The same
// card then runs again as if nothing had happened.
TEST_F(GatheringUnansweredCardTest, ALineTheCardMissesAfterTheSetUpEndsTheRunNamingTheCard) {
  const Texts none;
  // Trajectory 1 started, then a line of trajectory 2's parameters missed:
  // the cancel sequence and the stop, as lines.
  const Texts stop = {"&2A&1A",   "ENDG",    "M126=0", "M31=0", "M331=0",
                      "M330=I10", "M30=I10", "&2a&1a", "M126=0"};
  enum Road { kRun, kCount, kPeriod };
  struct Case {
    const char* line;
    bool interactive;
    bool batch;
    Road road;
    Texts after;  // what is sent after the missed line
  };
  const Case cases[] = {
      {"M40=1", true, true, kRun, none},    {"M121=0", true, true, kRun, none},
      {"P2= 2000", true, true, kRun, none}, {"P5= 500", true, true, kRun, none},
      {"P10= 500", true, true, kRun, none}, {"&1#4->0", true, true, kRun, none},
      {"B1R", true, true, kRun, none},      {"P1002=0 P7=0", false, true, kRun, none},
      {"P307=1", true, false, kRun, none},  {"P7=0", true, false, kRun, none},
      {"P302= 300", true, false, kRun, stop},
      {"P1002=0", true, false, kRun, stop}, {"rx$F20", true, true, kCount, none},
      {"ry$F20", true, true, kCount, none}, {"i19", true, true, kPeriod, none},
      {"i10", true, true, kPeriod, none},
  };
  for (const Case& c : cases) {
    for (const bool batch : {false, true}) {
      if (!(batch ? c.batch : c.interactive)) continue;
      SCOPED_TRACE(std::string(c.line) + (batch ? ", batch run" : ", interactive run"));
      boxes_.Clear();
      link_.sent.clear();
      program_.Data.SampleCount = 0;
      link_.miss = c.line;
      const Ran ran = RunOnce(batch);
      link_.miss.clear();
      card_.script().ClearSilence();
      const auto boxes = boxes_.boxes();
      EXPECT_EQ(boxes.size(), 1u);
      if (c.road == kRun) {
        EXPECT_TRUE(ran.card_silent);
        // The batch run tells a missed start (the run may have begun) from
        // a line before it.
        EXPECT_EQ(ran.before_start, batch && std::string(c.line) != "B1R");
        EXPECT_FALSE(ran.finished);
        EXPECT_FALSE(ran.uploaded);
        if (!boxes.empty()) {
          EXPECT_EQ(boxes[0].text, "The controller stopped answering.");
          EXPECT_EQ(boxes[0].caption, program_.ProgramTitle);
        }
      } else {
        // The run ended; its upload failed, naming the card.
        EXPECT_TRUE(ran.finished);
        EXPECT_TRUE(ran.uploaded);
        EXPECT_EQ(ran.upload, Upload::Result::kCardStopped);
        if (!boxes.empty()) {
          EXPECT_EQ(boxes[0].caption, "Error");
          const std::string& text = boxes[0].text;
          if (c.road == kCount) {
            EXPECT_EQ(text,
                      "The controller stopped answering before the samples were counted. "
                      "No samples were kept.");
          } else {
            const std::string head = "The controller stopped answering after 0 of ";
            const std::string tail = " samples. No samples were kept.";
            EXPECT_EQ(text.substr(0, head.size()), head) << text;
            EXPECT_GT(text.size(), head.size() + tail.size()) << text;
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << text;
          }
        }
      }
      EXPECT_EQ(program_.Data.SampleCount, 0);
      // The missed line went out once, and after it only `after`.
      const auto missed = std::find(link_.sent.begin(), link_.sent.end(), c.line);
      ASSERT_NE(missed, link_.sent.end());
      EXPECT_EQ(Texts(missed + 1, link_.sent.end()), c.after);

      // The same card, answering again: a whole run and upload.
      boxes_.Clear();
      program_.Data.SampleCount = 0;
      const Ran again = RunOnce(batch);
      EXPECT_TRUE(again.finished);
      EXPECT_EQ(again.upload, Upload::Result::kDone);
      EXPECT_GT(program_.Data.SampleCount, 1100);
      EXPECT_TRUE(boxes_.boxes().empty());
    }
  }
}

// The whole batch run, its execute step the batch run against the card
// that misses one line: the process ends with status 2, the reason named,
// and no export is written.
TEST_F(GatheringUnansweredCardTest, TheBatchRunSaysWhenTheCardStoppedAnswering) {
  namespace fs = std::filesystem;
  zimo::testing::TempHome home;
  const fs::path previous = fs::current_path();
  fs::current_path(home.path());
  program_.Config.USRAlgorithmFilename = "pid.alg";
  std::ofstream("pid.alg") << "BEGIN\nP110 = P110 + 1\nEND\n";
  const std::pair<const char*, const char*> cases[] = {
      {"I21=$8000DC",
       "kabrun32: batch run stopped: the card stopped answering before the run started"},
      {"P5= 500", "kabrun32: batch run stopped: the card stopped answering before the run started"},
      // The start reached the card, which may be running it.
      {"B1R", "kabrun32: batch run stopped: the card stopped answering during the run"},
      {"i10", "kabrun32: batch run stopped: no samples came back from the card"},
      {"rx$F20", "kabrun32: batch run stopped: no samples came back from the card"},
      {"", ""},  // every line answered: the export
  };
  for (const auto& [line, failure] : cases) {
    SCOPED_TRACE(*line != 0 ? line : "every line answered");
    fs::remove("out.txt");
    program_.Data.SampleCount = 0;
    link_.miss = line;
    BatchSteps steps;
    steps.show_download = [] { return true; };
    steps.execute = [&] {
      const Ran ran = RunOnce(true);
      link_.miss.clear();
      card_.script().ClearSilence();
      return ran.batch_outcome;
    };
    const BatchResult result = RunBatch(program_, "step.cfg", "out.txt", steps);
    EXPECT_EQ(result.failure, failure);
    EXPECT_EQ(result.exit_status, *line == 0 ? 0 : 2);
    EXPECT_EQ(fs::exists("out.txt"), *line == 0);
  }
  fs::current_path(previous);
}

}  // namespace
}  // namespace gathering_unanswered_test
}  // namespace zimo::labprog
