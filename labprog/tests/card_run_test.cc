// An experiment run and its upload against the simulated card with the
// linear plant, in this process: the card runs the motion programs this test
// downloads (the lab's personality programs are not part of this build), so
// the completion flags, the gathering and the listing are the card's own.
// The commands go straight to the card (no serial link, no hosted control):
// what is checked is the host's sequence, the card's answers to it, and the
// uploaded encoder against the plant integrated here from its description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cardsim/card.h"
#include "cardsim/personality.h"
#include "card_clock.h"
#include "card_path.h"
#include "labhelper/qeldll32.h"
#include "temp_home.h"
#include "labprog/command_path.h"
#include "labprog/experiment_run.h"
#include "labprog/lab_program.h"
#include "labprog/status_window.h"
#include "labprog/upload.h"
#include "lab_card_run_fixture.h"
#include "platform/clock.h"
#include "platform/message.h"
#include "recording_fakes.h"
#include "ui/form_language.h"

namespace zimo::labprog {
namespace card_run_test {
namespace {

using Texts = std::vector<std::string>;

using testing::CardClock;
using testing::CardPath;
using testing::kLabI10;
using testing::LinearLabCard;

// The linear plant as its description gives it: three carts of 0.5 kg on
// springs of 200 N/m (wall to cart 1, cart to cart), 1 N s/m to the frame
// each, 2 N per volt on cart 1; 100000 counts per metre. Integrated here
// with classic fourth-order Runge-Kutta in equal steps of at most 0.1 ms
// (nine to the lab card's cycle).
class LinearCarts {
 public:
  // One servo cycle with `volts` on cart 1.
  void Cycle(double volts) {
    const double cycle_s = kLabI10 / 8388608.0 / 1000.0;
    const int steps = static_cast<int>(std::ceil(cycle_s / 0.0001));
    const double h = cycle_s / steps;
    for (int i = 0; i < steps; ++i) Step(h, volts);
  }
  double Counts1() const { return x_[0] * 100000; }

 private:
  using State = std::array<double, 6>;  // positions, then velocities
  static State Derivative(const State& s, double volts) {
    const double m = 0.5, k = 200, c = 1;
    const double f[3] = {-k * s[0] - k * (s[0] - s[1]) + 2 * volts,
                         -k * (s[1] - s[0]) - k * (s[1] - s[2]),
                         -k * (s[2] - s[1])};
    State d{};
    for (int i = 0; i < 3; ++i) {
      d[i] = s[3 + i];
      d[3 + i] = (f[i] - c * s[3 + i]) / m;
    }
    return d;
  }
  void Step(double h, double volts) {
    State s;
    for (int i = 0; i < 3; ++i) {
      s[i] = x_[i];
      s[3 + i] = v_[i];
    }
    auto add = [](const State& a, const State& b, double f) {
      State r;
      for (int i = 0; i < 6; ++i) r[i] = a[i] + f * b[i];
      return r;
    };
    const State k1 = Derivative(s, volts);
    const State k2 = Derivative(add(s, k1, h / 2), volts);
    const State k3 = Derivative(add(s, k2, h / 2), volts);
    const State k4 = Derivative(add(s, k3, h), volts);
    for (int i = 0; i < 6; ++i) s[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    for (int i = 0; i < 3; ++i) {
      x_[i] = s[i];
      v_[i] = s[3 + i];
    }
  }
  std::array<double, 3> x_{};
  std::array<double, 3> v_{};
};

// The example PID (labprog/examples/linear_pid.alg) closing the loop on
// the carts as the lab card runs it, in whole cycles counted from the
// algorithm's enabling. Each cycle the plant first moves under the DAC word
// it holds and encoder 1 reads cart 1 in whole counts; then the algorithm
// frame counts the cycle, and on every second one (R + 1 cycles, R = 1 at
// 1.768 ms) its body takes the command and encoder 1 in 1/32 count (the
// scaling to counts is the magnetic levitation's alone), updates its three
// values (the personality download leaves them at 1230), bounds the effort
// to +-32767 DAC units (+-10 V) and writes it to DAC 1's 16-bit field, cut
// towards zero to a whole number of units, 256 DAC words a unit. The plant
// holds it from the next cycle on.
class LinearLoop {
 public:
  void Cycle(double command) {
    carts_.Cycle(volts_);
    encoder_ = std::round(carts_.Counts1());
    if (++frame_count_ <= 1) return;
    frame_count_ = 0;
    const double err = 32 * (command - encoder_);
    sum_ += err;
    const double effort = std::clamp(0.3 * err + 0.001 * sum_ + 6 * (err - last_), -32767.0, 32767.0);
    last_ = err;
    volts_ = std::trunc(effort) * 256 / 838656.0;
  }
  double Encoder() const { return encoder_; }

 private:
  LinearCarts carts_;
  double encoder_ = 0;
  double volts_ = 0;
  int frame_count_ = 0;
  double sum_ = 1230, last_ = 1230;
};

class CardRunTest : public testing::LabCardRun<CardPath> {
 protected:
  CardRunTest() {
    auto& c = program_.Config;
    c.WhatToGather = 0xC03;
    c.DoDataGathering = -1;
    c.Trajectory1.Step = {2, 0, 2000, 0, 500, 2};
  }
};

TEST_F(CardRunTest, AStepOnTheLinearPlantRunsToItsEndAndUploads) {
  ExperimentRun run(program_);
  // About 9 ms of card time pass between two polls.
  run.pump_events = [this] { card_.AdvanceServo(10); };
  run.normal_sampling = [] { return true; };
  Upload::Result uploaded = Upload::Result::kOffline;
  run.upload = [&] { uploaded = Upload(program_, state_).Run(); };
  EXPECT_EQ(run.Run(0, "0", "0", false), ExperimentRun::Outcome::kFinished);

  const Texts gathering = {"I19= 1",      "I21=$8000DC", "I22=$80002B", "I23=$800067",
                           "I24=$8000A3", "I25=$80140A", "I26=$80140B", "I27=$80140C",
                           "I28=$80140D", "I29=$800064", "I30=$8000df", "I31=$00C003",
                           "I32=$00C002", "I20= 3075"};
  Texts expected = gathering;
  for (const char* command :
       {"endgat", "endgat", "defgat", "M40=1", "M340=1", "M41=0", "M121=0", "M400=0", "M401=0",
        "P7=1", "P307=1", "P2= 2000", "P5= 500", "P8= 2", "P10= 500", "&1#4->0", "P7=0", "B1R",
        "P302= 300", "P305= 100", "P308= 1", "P310= 100", "P1002=0", "^X"}) {
    expected.emplace_back(command);
  }
  ASSERT_GT(link_.sent.size(), expected.size());
  EXPECT_EQ(Texts(link_.sent.begin(), link_.sent.begin() + static_cast<long>(expected.size())),
            expected);
  // Then only the flag polls until the program's end, the stop and the
  // upload's commands.
  size_t at = expected.size();
  int polls = 0;
  while (at + 1 < link_.sent.size() && link_.sent[at] == "P7") {
    EXPECT_EQ(link_.sent[at + 1], "P307");
    at += 2;
    ++polls;
  }
  // The two settling waits before the poll take most of the step's second.
  EXPECT_GE(polls, 1);
  const Texts stop = {"&2a&1a", "M126=0", "^X", "rx$F20", "ry$F20", "i19", "i10", "^X"};
  ASSERT_GE(link_.sent.size(), at + stop.size() + 2);
  EXPECT_EQ(Texts(link_.sent.begin() + static_cast<long>(at),
                  link_.sent.begin() + static_cast<long>(at + stop.size())),
            stop);

  // The upload took every gathered sample: channels 0x1, 0x2 and 0x800 are
  // three words a sample.
  ASSERT_EQ(uploaded, Upload::Result::kDone);
  const int start = static_cast<int>(ui::Val(card_.Execute("RX$F20").lines.at(0)));
  const int end = static_cast<int>(ui::Val(card_.Execute("RY$F20").lines.at(0)));
  const int samples = (end - start) / 3;
  EXPECT_GT(samples, 1000);
  EXPECT_EQ(program_.Data.SampleCount, samples);
  EXPECT_EQ(link_.sent[at + stop.size()], "list gat 0," + std::to_string(samples * 3) + ",1");
  EXPECT_EQ(program_.Data.GatherPeriodCycles, 1);
  EXPECT_EQ(program_.Data.ServoPeriodWord, static_cast<int32_t>(kLabI10));
  const auto& a = program_.Data.Arrays;
  // Control effort 1 is DAC 1: 2 V (2000 counts at 1000 counts per volt)
  // from the first sample for the push's 500 ms, then 0 to the end.
  int pushed = 0;
  while (pushed < samples && a[4][pushed] == 2.0) ++pushed;
  EXPECT_GE(pushed, 564);  // 500 ms of 0.8854 ms cycles
  EXPECT_LE(pushed, 566);
  for (int k = pushed; k < samples; ++k) ASSERT_EQ(a[4][k], 0.0) << k;
  // DAC 2 and the commanded position stayed at 0.
  for (int k = 0; k < samples; ++k) {
    ASSERT_EQ(a[5][k], 0.0) << k;
    ASSERT_EQ(a[0][k], 0.0) << k;
  }
  // 2 V push cart 1 towards 2000 counts (4 N on the 200 N/m spring): in
  // whole counts from rest, past the steady value but not twice beyond it.
  EXPECT_EQ(a[1][0], std::round(a[1][0]));
  EXPECT_LT(std::abs(a[1][0]), 2.0);
  double peak = 0;
  for (int k = 0; k < samples; ++k) peak = std::max(peak, a[1][k]);
  EXPECT_GT(peak, 2000);
  EXPECT_LT(peak, 4000);

  // Encoder 1 is the plant integrated here within a count: the card
  // records its first sample one cycle after the start, with the push on for
  // as many cycles as DAC 1 read 2 V.
  LinearCarts carts;
  for (int k = 0; k < samples; ++k) {
    carts.Cycle(k < pushed ? 2.0 : 0.0);
    ASSERT_NEAR(a[1][k], carts.Counts1(), 1.0) << "sample " << k;
  }
}


// The same run with the lab's own programs: the linear plant's personality
// on the card and the example PID, compiled by qeldll32 for the example's
// sample period, closing the loop on the card.
class LabCardRunTest : public CardRunTest {
 protected:
  LabCardRunTest() : previous_(std::filesystem::current_path()) {
    const std::filesystem::path dir = home_.path() / "work";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~LabCardRunTest() override { std::filesystem::current_path(previous_); }

  static std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void Send(const std::string& line) { EXPECT_EQ(lab_.Execute(line).error, 0) << line; }

  void SetUpCard() {
    for (const std::string& refused : cardsim::DownloadPersonality(
             lab_, ReadBytes(std::filesystem::path(LABPROG_PERSONALITIES) / "linear.zko"))) {
      ADD_FAILURE() << refused;
    }
    std::string text = ReadBytes(std::filesystem::path(LABPROG_EXAMPLES) / "linear_pid.alg");
    text.resize(text.size() + 2, '\0');
    ASSERT_EQ(check_for_BEGIN_and_END(text.data()), 1);
    ASSERT_EQ(demacrotize_the_file(text.data(), "plc0.$$$", 0.001768f), 0);
    std::string links;
    for (const std::string& line : lab_.Execute("list link").lines) links += line + " ";
    std::ofstream("listlink.txt") << links << " ";
    ASSERT_EQ(compile_the_file("plc0.$$$", "plc0.56k"), 0);
    Send("DELETE PLCC 0");
    std::istringstream compiled(ReadBytes("plc0.56k"));
    for (std::string line; std::getline(compiled, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) Send(line);
    }
    Send("I5=3");
    // The frame's cycle counter (L904, X:$771) starts from 0.
    EXPECT_EQ(lab_.memory().Read(cardsim::Space::kX, 0x771), 0u);
    Send("ENAPLCC0");
    commands_.clear();
    first_sample_cycle_ = -1;
  }

  // The lab card's servo, a cycle at a time: the cycles counted from the
  // algorithm's enabling, with the command (motor 4's commanded position,
  // counts) each of them ended with, and the cycle that recorded the first
  // gathered sample (the buffer's end pointer moved).
  void Advance(int cycles) {
    for (int c = 0; c < cycles; ++c) {
      const uint32_t end = lab_.memory().Read(cardsim::Space::kY, 0xF20);
      lab_.AdvanceServo(1);
      commands_.push_back(static_cast<double>(lab_.memory().ReadFixed48(0xDC)) / 32);
      if (first_sample_cycle_ < 0 && lab_.memory().Read(cardsim::Space::kY, 0xF20) != end) {
        first_sample_cycle_ = static_cast<int>(commands_.size());
      }
    }
  }

  zimo::testing::TempHome home_;
  std::filesystem::path previous_;
  cardsim::Card lab_{LinearLabCard()};
  std::vector<double> commands_;  // [n - 1]: cycle n's
  int first_sample_cycle_ = -1;
  CardClock lab_clock_{[this](int cycles) { Advance(cycles); }};
  platform::ScopedClock lab_scoped_{lab_clock_};
  CardPath lab_link_{lab_};
  LabProgram lab_program_{lab_link_, windows_};
};

TEST_F(LabCardRunTest, AClosedLoopStepOfTrajectoryOneSendsTheRunAndUploads) {
  SetUpCard();
  ASSERT_FALSE(HasFatalFailure());
  lab_program_.Config = program_.Config;
  lab_program_.Config.Ts = 0.001768;
  ExperimentRun run(lab_program_);
  run.pump_events = [this] { Advance(10); };
  run.normal_sampling = [] { return true; };
  Upload::Result uploaded = Upload::Result::kOffline;
  run.upload = [&] { uploaded = Upload(lab_program_, state_).Run(); };
  EXPECT_EQ(run.Run(0, "0", "0", false), ExperimentRun::Outcome::kFinished);

  Texts expected = {"I19= 2",      "I21=$8000DC", "I22=$80002B", "I23=$800067",
                    "I24=$8000A3", "I25=$80140A", "I26=$80140B", "I27=$80140C",
                    "I28=$80140D", "I29=$800064", "I30=$8000df", "I31=$00C003",
                    "I32=$00C002", "I20= 3075"};
  for (const char* command :
       {"endgat", "endgat", "defgat", "M40=1", "M340=1", "M41=0", "M121=0", "M400=0", "M401=0",
        "P7=1", "P307=1", "P2= 2000", "P5= 500", "P8= 2", "P10= 500", "&1#4->0", "P7=0", "B1R",
        "P302= 300", "P305= 100", "P308= 1", "P310= 100", "P1002=0", "^X"}) {
    expected.emplace_back(command);
  }
  const Texts& sent = lab_link_.sent;
  ASSERT_GT(sent.size(), expected.size());
  EXPECT_EQ(Texts(sent.begin(), sent.begin() + static_cast<long>(expected.size())), expected);
  size_t at = expected.size();
  int polls = 0;
  while (at + 1 < sent.size() && sent[at] == "P7") {
    EXPECT_EQ(sent[at + 1], "P307");
    at += 2;
    ++polls;
  }
  EXPECT_GE(polls, 1);
  const Texts stop = {"&2a&1a", "M126=0", "^X", "rx$F20", "ry$F20", "i19", "i10", "^X"};
  ASSERT_GE(sent.size(), at + stop.size() + 1);
  EXPECT_EQ(Texts(sent.begin() + static_cast<long>(at),
                  sent.begin() + static_cast<long>(at + stop.size())),
            stop);
  ASSERT_EQ(uploaded, Upload::Result::kDone);

  // Two steps of 2000 counts, out 500 ms and back 500 ms each, in the
  // command; encoder 1 is the closed loop integrated here, within a count,
  // sample for sample over the whole run (one every two cycles from the
  // cycle that recorded the first).
  const auto& a = lab_program_.Data.Arrays;
  const int samples = lab_program_.Data.SampleCount;
  const double sample_ms = 2 * kLabI10 / 8388608.0;
  ASSERT_GT(samples * sample_ms, 1990);
  ASSERT_GT(first_sample_cycle_, 0);
  ASSERT_GE(static_cast<int>(commands_.size()), first_sample_cycle_ + 2 * (samples - 1));
  for (int rep = 0; rep < 2; ++rep) {
    SCOPED_TRACE(rep);
    EXPECT_EQ(a[0][static_cast<int>((rep * 1000 + 500) / sample_ms) - 2], 2000);
    EXPECT_EQ(a[0][static_cast<int>((rep * 1000 + 1000) / sample_ms) - 2], 0);
  }
  LinearLoop loop;
  int moved = 0;
  for (int cycle = 1, k = 0; k < samples; ++cycle) {
    loop.Cycle(commands_[cycle - 1]);
    if (cycle < first_sample_cycle_ || (cycle - first_sample_cycle_) % 2 != 0) continue;
    ASSERT_EQ(a[0][k], commands_[cycle - 1]) << "sample " << k;
    ASSERT_NEAR(a[1][k], loop.Encoder(), 1.0) << "sample " << k << ", cycle " << cycle;
    if (std::abs(a[1][k]) > 1500) ++moved;
    ++k;
  }
  // The loop did carry the cart through the steps.
  EXPECT_GT(moved, 400);
}

// "Execute After Delay": the delay goes to the card before each program, and
// trajectory 2's command leaves its rest that long after trajectory 1's.
TEST_F(LabCardRunTest, TheSecondTrajectoryStartsTheBoxsDelayAfterTheFirst) {
  SetUpCard();
  ASSERT_FALSE(HasFatalFailure());
  lab_program_.Config = program_.Config;
  lab_program_.Config.Ts = 0.001768;
  lab_program_.Config.WhatToGather = 0xC03 | 0x100;  // and trajectory 2's command
  ExperimentRun run(lab_program_);
  run.pump_events = [this] { Advance(10); };
  run.normal_sampling = [] { return true; };
  Upload::Result uploaded = Upload::Result::kOffline;
  run.upload = [&] { uploaded = Upload(lab_program_, state_).Run(); };
  EXPECT_EQ(run.Run(3, "300", "0", false), ExperimentRun::Outcome::kFinished);
  EXPECT_EQ(lab_program_.ExecutionOrder, 4);

  const Texts& sent = lab_link_.sent;
  const auto b1 = std::find(sent.begin(), sent.end(), "B1R");
  const auto b2 = std::find(sent.begin(), sent.end(), "&2B31R");
  ASSERT_NE(b1, sent.end());
  ASSERT_NE(b2, sent.end());
  EXPECT_EQ(*(b1 - 1), "M401=300");
  EXPECT_EQ(*(b2 - 1), "M401=300");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "M401=300"), 2);
  ASSERT_EQ(uploaded, Upload::Result::kDone);

  // The first sample each command leaves 0: trajectory 1's step of 2000
  // counts (array 0) and trajectory 2's of 300 (array 10).
  const auto& a = lab_program_.Data.Arrays;
  const int samples = lab_program_.Data.SampleCount;
  const double sample_ms = 2 * kLabI10 / 8388608.0;
  auto first_move = [&](int array) {
    for (int k = 0; k < samples; ++k) {
      if (a[array][k] != 0) return k;
    }
    return -1;
  };
  const int start1 = first_move(0);
  const int start2 = first_move(10);
  ASSERT_GE(start1, 0);
  ASSERT_GT(start2, start1);
  EXPECT_EQ(a[0][start1], 2000);
  EXPECT_EQ(a[10][start2], 300);
  EXPECT_NEAR((start2 - start1) * sample_ms, 300.0, sample_ms);
}

}  // namespace
}  // namespace card_run_test
}  // namespace zimo::labprog
