// The example experiments shipped with the lab program, on the simulated
// card with their plant and its personality: each settings file loads with
// the lab program's reader and names its algorithm and point file; the PID
// algorithm, demacrotized and compiled by qeldll32 for the settings' sample
// period, holds a closed-loop step on the plant's model; the point file,
// read by the point-file rule, runs as trajectory 1. All on the card's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "cardsim/personality.h"
#include "card_path.h"
#include "labprog/card_actions.h"
#include "labprog/hardware_dialogs.h"
#include "labprog/status_window.h"
#include "labprog/user_algorithm.h"
#include "labhelper/qeldll32.h"
#include "labprog/configuration_file.h"
#include "labprog/experiment_configuration.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "temp_home.h"

namespace zimo::labprog {
namespace lab_examples_test {
namespace {

namespace fs = std::filesystem;
using cardsim::Card;
using cardsim::CardModel;

const fs::path kExamples = LABPROG_EXAMPLES;
const fs::path kPersonalities = LABPROG_PERSONALITIES;
constexpr double kCycleMs = 7427414 / 8388608.0;

std::string ReadExample(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

void Send(Card& card, const std::string& line) {
  EXPECT_EQ(card.Execute(line).error, 0) << line;
}

class LabExamplesTest : public ::testing::Test {
 protected:
  LabExamplesTest() : previous_(fs::current_path()) {
    dir_ = home_.path() / "work";
    fs::create_directories(dir_);
    fs::current_path(dir_);
    platform::SetMessageService(&boxes_);
  }
  ~LabExamplesTest() override {
    platform::SetMessageService(nullptr);
    fs::current_path(previous_);
  }

  // A card with the plant, onto which the apparatus's personality went.
  Card& LabCard(const std::string& plant, const std::string& personality) {
    CardModel model = CardModel::Older();
    model.i10 = 7427414;
    model.plant = plant;
    card_ = std::make_unique<Card>(model);
    for (const std::string& refused :
         cardsim::DownloadPersonality(*card_, ReadExample(kPersonalities / (personality + ".zko")))) {
      ADD_FAILURE() << refused;
    }
    return *card_;
  }

  // The algorithm download: BEGIN/END check, demacrotize for Ts, the card's
  // link list saved, compile, and the compiled lines sent and enabled.
  void DownloadAlgorithm(Card& card, const fs::path& file, double ts) {
    std::string text = ReadExample(file);
    text.resize(text.size() + 2, '\0');
    ASSERT_EQ(check_for_BEGIN_and_END(text.data()), 1);
    ASSERT_EQ(demacrotize_the_file(text.data(), "plc0.$$$", static_cast<float>(ts)), 0);
    std::string links;
    for (const std::string& line : card.Execute("list link").lines) links += line + " ";
    std::ofstream("listlink.txt") << links << " ";
    ASSERT_EQ(compile_the_file("plc0.$$$", "plc0.56k"), 0);
    Send(card, "DELETE PLCC 0");
    for (const std::string& line : TextLines(ReadExample("plc0.56k"))) {
      if (!line.empty()) Send(card, line);
    }
    Send(card, "I5=3");
    Send(card, "ENAPLCC0");
  }

  // Runs until P7 reads 1 (at most `limit_ms`); encoder 1 and the command
  // every cycle, from the start.
  struct Trace {
    std::vector<double> enc, cmd;
  };
  Trace RunProgram(Card& card, const std::string& start, double limit_ms, int motor) {
    Send(card, "P7=1 P307=1 M400=0 M401=0 M40=1");
    Send(card, start);
    Trace t;
    for (int c = 0; c < limit_ms / kCycleMs; ++c) {
      card.AdvanceServo(1);
      t.enc.push_back(card.MotorPosition(motor));
      t.cmd.push_back(card.MVar(10) / 32);
      if (card.PVar(7) == 1) break;
    }
    return t;
  }

  zimo::testing::TempHome home_;
  fs::path previous_, dir_;
  platform::MessageRecorder boxes_;
  testing::RecordingCommandPath link_;
  testing::RecordingShellWindows windows_;
  LabProgram program_{link_, windows_};
  std::unique_ptr<Card> card_;
};

TEST_F(LabExamplesTest, StepSettingsAlgorithmAndPointsRunStablyOnTheirPlant) {
  // Example stem, the card's plant, the motor whose encoder the loop
  // closes on, the closed step, the point file's peak and the position the
  // loop holds with the command at 0 (counts). The pendulum steps less:
  // away from hanging the integral carries its weight. The levitation loop
  // closes on calibrated sensor 1 (motor 5, 10 um counts) and holds the
  // lower magnet 5 mm (500 counts) above its stop; it steps 3 mm, within
  // the height where the upper magnet stays on its stop.
  struct Example {
    std::string plant, card_plant;
    int motor;
    double step, peak, hold;
  };
  const Example examples[] = {
      {"torsion3", "torsion3", 1, 2000, 1500, 0}, {"torsion2", "torsion2", 1, 2000, 1500, 0},
      {"linear", "linear", 1, 2000, 1500, 0},     {"pendulum", "pendulum", 1, 1000, 750, 0},
      {"emulator", "emulator", 1, 2000, 1500, 0}, {"gyroscope", "cmg", 2, 2000, 1500, 0},
      {"maglev", "maglev", 5, 300, 300, 500},
  };
  for (const Example& e : examples) {
    const std::string& plant = e.plant;
    SCOPED_TRACE(plant);
    SetDefaultConfiguration(program_);
    LoadConfiguration(program_, (kExamples / (plant + "_step.cfg")).string());
    const ExperimentConfiguration& c = program_.Config;
    EXPECT_EQ(boxes_.count(), 0u);
    EXPECT_DOUBLE_EQ(c.Ts, 0.001768);
    EXPECT_EQ(c.TrajectoryType, 1);
    EXPECT_EQ(c.Trajectory1.Step.StepType, 2);
    EXPECT_EQ(c.Trajectory1.Step.StepSizeClosed, static_cast<float>(e.step));
    EXPECT_EQ(c.Trajectory1.Step.StepTimeClosed, 1500);
    EXPECT_EQ(c.Trajectory1.Step.StepReps, 1);
    EXPECT_EQ(c.WhatToGather, 0x40F);
    EXPECT_EQ(c.USRAlgorithmFilename, plant + "_pid.alg");
    EXPECT_EQ(c.UserTrajectoryFilename, plant + "_wave.trj");

    Card& card = LabCard(e.card_plant, plant);
    if (c.SensorMode == 1) {
      // The settings' sensor calibration, sent as the dialog's OK sends it.
      testing::CardPath path(card);
      LabProgram lab(path, windows_);
      lab.Config = c;
      SensorCalibrationOk(lab, SensorCalibrationOnLoad(c));
      EXPECT_EQ(path.sent.size(), 10u);
    }
    DownloadAlgorithm(card, kExamples / c.USRAlgorithmFilename, c.Ts);
    ASSERT_FALSE(HasFatalFailure());
    // The loop takes the plant to its hold position before the step.
    for (int i = 0; i < static_cast<int>(1500 / kCycleMs); ++i) card.AdvanceServo(1);
    EXPECT_NEAR(card.MotorPosition(e.motor), e.hold, e.step * 0.02);

    // The closed-loop step as the run sends it: out for the step time,
    // back for the same time.
    const auto& step = c.Trajectory1.Step;
    Send(card, "P2=" + std::to_string(step.StepSizeClosed) + " P5=" +
                   std::to_string(step.StepTimeClosed) + " P8=" + std::to_string(step.StepReps) +
                   " P10=" + std::to_string(step.StepTimeClosed));
    Send(card, "&1#4->0");
    const Trace run = RunProgram(card, "B1R", 5000, e.motor);
    ASSERT_NEAR(run.enc.size() * kCycleMs, 3000, 2 * kCycleMs);
    const size_t out_end = static_cast<size_t>(1500 / kCycleMs) - 1;
    double peak = e.hold;
    for (size_t i = 0; i <= out_end; ++i) peak = std::max(peak, run.enc[i]);
    EXPECT_LT(peak - e.hold, e.step * 1.5);  // overshoot below half the step
    // Settled within 2 % at the end of each half.
    EXPECT_NEAR(run.enc[out_end], e.hold + e.step, e.step * 0.02);
    EXPECT_NEAR(run.enc.back(), e.hold, e.step * 0.02);

    // The point file by the point-file rule: its count, then the points.
    const std::vector<std::string> points = TextLines(ReadExample(kExamples / c.UserTrajectoryFilename));
    ASSERT_GT(points.size(), 1u);
    const int count = std::atoi(points[0].c_str());
    ASSERT_EQ(static_cast<size_t>(count), points.size() - 1);
    for (int i = 0; i < count; ++i) {
      Send(card, "Q" + std::to_string(100 + i) + "=" + points[static_cast<size_t>(i) + 1]);
    }
    Send(card, "P201= " + std::to_string(c.Trajectory1.User.SegmentTime) + " P202= " +
                   std::to_string(count) + " M42=" + (c.Trajectory1.User.DataSplined == -1 ? "1" : "0"));
    Send(card, "&1#4->X");
    const Trace wave = RunProgram(card, "B7R", 10000, e.motor);
    const double amplitude = e.peak;
    // One segment to each point, the first one segment after the start.
    EXPECT_NEAR(wave.enc.size() * kCycleMs, count * c.Trajectory1.User.SegmentTime, 2 * kCycleMs);
    double worst = 0;
    for (size_t i = 0; i < wave.enc.size(); ++i) {
      worst = std::max(worst, std::fabs(wave.enc[i] - e.hold - wave.cmd[i]));
    }
    EXPECT_LT(worst, amplitude * 0.25);  // follows the wave
    EXPECT_NEAR(wave.cmd.back(), std::atof(points.back().c_str()), 1e-6);
  }
}

// The linear example's first frame after a step of 2500 counts: its effort,
// unbounded, is about 201.6 x 2500 = 504000 DAC units, whose low 16 bits
// (all that DAC 1's field keeps) read -20208, a push the wrong way (+20208
// for -2500). Bounded, the frame puts the full +-10 V on DAC 1, the step's
// way.
TEST_F(LabExamplesTest, TheLinearExampleMeetsALargeStepWithItsFullEffortTheStepsWay) {
  for (const double step : {2500.0, -2500.0}) {
    SCOPED_TRACE(step);
    Card& card = LabCard("linear", "linear");
    DownloadAlgorithm(card, kExamples / "linear_pid.alg", 0.001768);
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < static_cast<int>(1500 / kCycleMs); ++i) card.AdvanceServo(1);
    Send(card, "P2=" + std::to_string(step) + " P5=1500 P8=1 P10=1500");
    Send(card, "&1#4->0");
    Send(card, "P7=1 P307=1 M400=0 M401=0 M40=1");
    Send(card, "B1R");
    // Cycle by cycle until a frame takes the step (P900, the command in
    // 1/32 count), with the frame's previous error kept.
    double last = 0;
    for (int c = 0; c < 200 && card.PVar(900) == 0; ++c) {
      last = card.PVar(112);
      card.AdvanceServo(1);
    }
    ASSERT_EQ(card.PVar(900), 32 * step);
    // The example's gains on the frame's own values: unbounded, the effort
    // would wrap to the other sign.
    const double err = card.PVar(110);
    const double unbounded = 0.3 * err + 0.001 * card.PVar(111) + 6 * (err - last);
    const int64_t low16 = static_cast<int64_t>(std::trunc(unbounded)) & 0xFFFF;
    EXPECT_EQ(low16 >= 0x8000, step > 0) << unbounded;
    const int32_t bound = step > 0 ? 32767 : -32767;
    EXPECT_EQ(card.MVar(100), bound);
    EXPECT_EQ(card.memory().Read(cardsim::Space::kY, 0xC003),
              static_cast<uint32_t>(bound * 256) & 0xFFFFFFu);
  }
}

// The lab's own implement of the example PID on the linear plant: the card
// gets the stop, the link listing, the compiled lines and the start, and
// then holds the commanded position with the algorithm.
TEST_F(LabExamplesTest, ExamplePidImplementedOnTheLinearPlantHoldsItsCommand) {
  Card& card = LabCard("linear", "linear");
  testing::CardPath path(card);
  LabProgram program(path, windows_);
  program.Config.Ts = 0.001768;
  StatusWindow state;
  const bool implemented =
      DownloadUserAlgorithm(program, ReadExample(kExamples / "linear_pid.alg"), [&] {
        return Download(program, state).Run(kCompiledAlgorithmFile);
      });
  ASSERT_TRUE(implemented);
  EXPECT_EQ(boxes_.count(), 0u);

  std::string links;
  for (const std::string& line : card.Execute("list link").lines) links += line + " ";
  EXPECT_EQ(ReadExample("listlink.txt"), links + " \r\n");
  std::vector<std::string> expected = {
      "I5=0",    "DELETE PLCC 0", "M104=1",   "M101=1", "M100=0",    "P1002=0", "P1012=0",
      "P999=0",  "M500..645=0",   "P1000",    "M9..14=0", "M103=0",  "M109=0",  "^X",
      "list link", "^X",          "i3=2"};
  for (const std::string& line : TextLines(ReadExample("plc0.56k"))) {
    if (!line.empty()) expected.push_back(line);
  }
  for (const char* command : {"cls", "M110=1", "M111=0", "displc0 displcc0", "I5=3",
                              "enaplcc0", "enaplc0", "#4J/"})
    expected.emplace_back(command);
  EXPECT_EQ(path.sent, expected);

  // A command 2000 counts away: the algorithm brings the cart there.
  Send(card, "#4J=2000");
  for (int c = 0; c < static_cast<int>(3000 / kCycleMs); ++c) card.AdvanceServo(1);
  EXPECT_NEAR(card.MotorPosition(1), 2000, 2000 * 0.02);
}

// The student turns the disk of the torsional plant by hand (a push on
// DAC 1 with no algorithm running), presses Zero Position and implements
// the example PID, whose download zeroes the positions once more: encoder
// 1 then counts from where the disk rests, the algorithm's command is 0
// there, and the disk stays put until a trajectory moves the command.
TEST_F(LabExamplesTest, AZeroedPlantStaysWhereItIsUntilATrajectoryStarts) {
  CardModel model = CardModel::Older();
  model.i10 = 7427414;
  model.plant = "torsion3";
  model.plant_damping = 5;  // so that the pushed disk comes to rest soon
  Card card(model);
  for (const std::string& refused : cardsim::DownloadPersonality(
           card, ReadExample(kPersonalities / "torsion3.zko"))) {
    ADD_FAILURE() << refused;
  }
  auto encoder1 = [&card] { return card.MVar(11) / 32; };
  card.Execute("WY$C003," + std::to_string(std::lround(5.0 * 838656)));
  card.AdvanceServo(200);
  card.Execute("WY$C003,0");
  double last = encoder1();
  for (int still = 0, cycles = 0; still < 300; ++cycles) {
    ASSERT_LT(cycles, 200000) << "the disk never came to rest";
    card.AdvanceServo(1);
    still = encoder1() == last ? still + 1 : 0;
    last = encoder1();
  }
  ASSERT_GT(std::fabs(last), 100);

  testing::CardPath path(card);
  LabProgram program(path, windows_);
  program.Config.Ts = 0.001768;
  StatusWindow state;
  ZeroPosition(program);
  EXPECT_EQ(path.sent.back(), "M9..14=0");
  EXPECT_EQ(encoder1(), 0);
  ASSERT_TRUE(DownloadUserAlgorithm(program, ReadExample(kExamples / "torsion3_pid.alg"), [&] {
    return Download(program, state).Run(kCompiledAlgorithmFile);
  }));
  EXPECT_EQ(boxes_.count(), 0u);
  // Two seconds with the algorithm running and no trajectory: the disk
  // stays within 1 % of the turn it was given (only the first frame after
  // the enabling, whose values start at the personality's 1230, nudges it
  // by a few counts); were the old zero back, it would be driven the whole
  // turn home.
  double farthest = 0;
  for (int c = 0; c < static_cast<int>(2000 / kCycleMs); ++c) {
    card.AdvanceServo(1);
    farthest = std::max(farthest, std::fabs(encoder1()));
  }
  EXPECT_LT(farthest, 0.01 * std::fabs(last)) << "the disk moved from where it was zeroed";
}

}  // namespace
}  // namespace lab_examples_test
}  // namespace zimo::labprog
