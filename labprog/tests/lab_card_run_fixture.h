// The simulated lab card with the linear plant, in this process, for the
// tests that run experiments on it: it holds programs of the tests' own in
// the roles of the lab's, and a lab program on it whose runs pause on the
// card's clock and whose message boxes are recorded. The command path is
// the test's choice (the card itself, or one that mutes it for a line).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "card_clock.h"
#include "card_path.h"
#include "cardsim/card.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "recording_fakes.h"

namespace zimo::labprog::testing {

// I10 of the lab's card: a servo cycle of 0.8854 ms.
constexpr uint32_t kLabI10 = 7427414;

inline cardsim::CardModel LinearLabCard() {
  cardsim::CardModel model = cardsim::CardModel::Older();
  model.i10 = kLabI10;
  model.plant = "linear";
  return model;
}

// Programs of the tests' own in the roles of the lab's: program 1 holds the
// gather trigger and drives DAC 1 with the step (P2 counts at 1000 counts
// per volt) for P5 ms, then lets go for P10 ms; program 31 (trajectory 2's
// step) only waits. Each clears its flag while it runs.
inline const std::vector<std::string>& LabCardPrograms() {
  static const std::vector<std::string> programs = {
      "I108=1",  // positions in 1/32 count, as the lab's personality sets them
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
  return programs;
}

// The card with the programs loaded, and a lab program set to gather every
// servo cycle (0.884 ms) on the linear apparatus, with a step on each
// trajectory. What to gather, whether the run gathers, and trajectory 1's
// step are each test's own.
template <class Path>
class LabCardRun : public ::testing::Test {
 protected:
  LabCardRun() {
    platform::SetMessageService(&boxes_);
    for (const std::string& line : LabCardPrograms()) {
      EXPECT_EQ(card_.Execute(line).error, 0) << line;
    }
    auto& c = program_.Config;
    c.Ts = 0.000884;
    c.GatherPeriod = 1;
    c.ApparatusCode = 2;
    c.TrajectoryType = 1;
    c.Trajectory2Type = 1;
    c.Trajectory2.Step = {2, 0, 300, 0, 100, 1};
  }
  ~LabCardRun() override { platform::SetMessageService(nullptr); }

  platform::MessageRecorder boxes_;
  cardsim::Card card_{LinearLabCard()};
  CardClock clock_{card_};
  platform::ScopedClock scoped_{clock_};
  Path link_{card_};
  RecordingShellWindows windows_;
  LabProgram program_{link_, windows_};
  StatusWindow state_;
};

}  // namespace zimo::labprog::testing
