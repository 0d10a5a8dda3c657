// An experiment run against a recorded card: every command in its order for
// the trajectory shapes and order options, the poll of the two completion
// flags, the sine-sweep note, Cancel, and the point files read first.
#include "labprog/experiment_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/message.h"
#include "run_fixture.h"

namespace zimo::labprog {
namespace experiment_run_test {
namespace {

using Texts = std::vector<std::string>;

using FlagPath = testing::CompletionFlagPath;
using testing::Join;
const Texts& kRunGathering = testing::kGathering0x803;

class ExperimentRunTest : public ::testing::Test, protected testing::RunFixture {
 protected:
  ExperimentRunTest() {
    auto& c = program_.Config;
    c.ApparatusCode = 1;
    c.TrajectoryType = 1;
    c.Trajectory1.Step.StepSizeClosed = 2000;
    c.Trajectory1.Step.StepTimeClosed = 500;
    c.Trajectory1.Step.StepReps = 2;
    c.Trajectory2Type = 2;
    c.Trajectory2.Ramp.RampSize = 300;
    c.Trajectory2.Ramp.RampVelocity = 1000.5f;
    c.Trajectory2.Ramp.RampTime = 100;
    c.Trajectory2.Ramp.RampReps = 1;
  }

  ExperimentRun::Outcome Run(int option, const char* delay1 = "0", const char* delay2 = "0",
                             bool normal = true) {
    ExperimentRun run(program_);
    run.normal_sampling = [normal] { return normal; };
    run.upload = [this] { ++uploads_; };
    int cycle = 0;
    run.pump_events = [&] {
      if (++cycle == cancel_at_) run.Cancel();
    };
    return run.Run(option, delay1, delay2, false);
  }

  const Texts kTrajectory2 = {"P312= 300", "P317= 1000.5", "P315= 100", "P308= 1"};
  const Texts kStart = {"endgat", "endgat", "defgat", "M40=1", "M340=1", "M41=0",
                        "M121=0", "M400=0", "M401=0", "P7=1",  "P307=1"};
  const Texts kTrajectory1 = {"P2= 2000", "P5= 500", "P8= 2", "P10= 500", "&1#4->0"};

  int uploads_ = 0;
  int cancel_at_ = -1;
};

TEST_F(ExperimentRunTest, AStepOfTrajectoryOneOnly) {
  EXPECT_EQ(Run(0), ExperimentRun::Outcome::kFinished);
  EXPECT_EQ(link_.sent, Join({kRunGathering, kStart, kTrajectory1, {"P7=0", "B1R"}, kTrajectory2,
                              {"P1002=0", "^X", "P7", "P307", "P7", "P307", "&2a&1a", "M126=0"}}));
  EXPECT_EQ(program_.ExecutionOrder, 1);
  EXPECT_EQ(uploads_, 1);
  EXPECT_EQ(program_.Config.DoDataGathering, -1);
  EXPECT_EQ(program_.Config.DoExtendedGathering, 0);
  // The two settling waits ran on the clock.
  EXPECT_EQ(clock_.Now(), std::chrono::milliseconds(1000));
}

TEST_F(ExperimentRunTest, OrderOptionsStartTheProgramsWithTheirDelays) {
  struct Case {
    int option;
    Texts start1;  // after trajectory 1's motor line
    Texts start2;  // after trajectory 2's parameters
    int16_t order;
  };
  const Case cases[] = {
      {1, {}, {"P307=0", "&2B32R"}, 2},
      {2, {"P7=0", "B1R"}, {"P307=0", "&2B32R"}, 3},
      {3, {"P7=0", "M401=300", "B1R"}, {"P307=0", "M401=300", "&2B32R"}, 4},
      {4, {"P7=0", "M400=12.5", "B1R"}, {"P307=0", "M400=12.5", "&2B32R"}, 5},
      {-1, {"P7=0", "M400=12.5", "B1R"}, {"P307=0", "M400=12.5", "&2B32R"}, 5},
  };
  for (const Case& c : cases) {
    link_.sent.clear();
    link_.polls = 0;
    EXPECT_EQ(Run(c.option, "300", "12.5abc"), ExperimentRun::Outcome::kFinished);
    EXPECT_EQ(link_.sent, Join({kRunGathering, kStart, kTrajectory1, c.start1, kTrajectory2,
                                c.start2, {"P1002=0", "^X", "P7", "P307", "P7", "P307",
                                           "&2a&1a", "M126=0"}}))
        << c.option;
    EXPECT_EQ(program_.ExecutionOrder, c.order);
    EXPECT_EQ(program_.ExecuteDelay1, 300);
    EXPECT_EQ(program_.ExecuteDelay2, 12);  // halves to even
  }
  EXPECT_EQ(DelayForm("abc"), "0");
  EXPECT_EQ(DelayForm(" 0.5"), ".5");
  EXPECT_EQ(DelayForm("-40"), "-40");
}

TEST_F(ExperimentRunTest, EveryShapeSendsItsParameters) {
  auto& c = program_.Config;
  auto& t1 = c.Trajectory1;
  auto& t2 = c.Trajectory2;
  t1.Impulse = {0, 0, 150, 0, 30, 0, 400, 3};
  t2.Impulse = t1.Impulse;
  t1.Trap = {1000, 2000, 200, 300, 2};
  t2.SCurve = {-500, 2500.25f, 100, 50, 4};
  t1.Sine.SineSizeOpen = 800;
  t1.Sine.SineFrequency = 0.5f;
  t1.Sine.SineReps = 3;
  t2.Sine = t1.Sine;
  t1.SineSweep.SweepMode = 1;
  t1.SineSweep.SineSizeClosed = 100;
  t1.SineSweep.StartFrequency = 1;
  t1.SineSweep.EndFrequency = 20;
  t1.SineSweep.SweepTime = 30;
  t2.SineSweep = t1.SineSweep;
  t2.SineSweep.SweepMode = 2;
  struct Case {
    int16_t type1, type2;
    Texts one;  // parameters, motor line and program of trajectory 1
    Texts two;
  };
  const Case cases[] = {
      {0, 0, {"P2= 150", "P5= 30", "P8= 3", "P10= 400", "&1#4->0", "P7=0", "B1R"},
       {"P302= 150", "P305= 30", "P308= 3", "P310= 400", "P307=0", "&2B31R"}},
      {3, 4, {"P22= 1000", "P27= 2000", "P29= 200", "P25= 300", "P8= 2", "&1#4->X", "P7=0", "B3R"},
       {"P322=-500", "P327= 2500.25", "P329= 100", "P325= 50", "P308= 4", "P307=0", "&2B34R"}},
      {5, 5, {"P50= 800", "P52=2*3.14159* .5", "P51=2*3.14159* 3", "&1#4->X", "P7=0", "B5R"},
       {"P350= 800", "P352=2*3.14159* .5", "P351=2*3.14159* 3", "P307=0", "&2B35R"}},
      {6, 6,
       {"M32=0", "P60= 100", "P67=2*3.14159* 1", "P63=2*3.14159* 20", "P62= 30", "&1#4->X",
        "P7=0", "B6R"},
       {"M332=1", "P360= 100", "P367=2*3.14159* 1", "P363=2*3.14159* 20", "P362= 30",
        "P307=0", "&2B36R"}},
      {9, 9, {}, {}},  // no such shape: nothing for either
  };
  for (const Case& k : cases) {
    link_.sent.clear();
    link_.polls = 0;
    c.TrajectoryType = k.type1;
    c.Trajectory2Type = k.type2;
    boxes_.QueueAnswer(platform::kIdYes);  // the sine sweeps' note
    EXPECT_EQ(Run(2), ExperimentRun::Outcome::kFinished);
    EXPECT_EQ(link_.sent, Join({kRunGathering, kStart, k.one, k.two,
                                {"P1002=0", "^X", "P7", "P307", "P7", "P307", "&2a&1a",
                                 "M126=0"}}))
        << k.type1;
  }
}

TEST_F(ExperimentRunTest, TwoSineSweepsAskTheNoteFirst) {
  auto& c = program_.Config;
  c.TrajectoryType = 6;
  c.Trajectory2Type = 6;
  c.Trajectory1.SineSweep = {2, 1, 100, 0, 45, 0.5f, 40};
  c.Trajectory1.Sine.SineType = 2;
  program_.ExecuteDelay1 = 7;
  boxes_.QueueAnswer(platform::kIdNo);
  EXPECT_EQ(Run(3, "300"), ExperimentRun::Outcome::kSweepNoteDeclined);
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text,
            "NOTE: The start and end frequency specified for Trajctory 1 will be used for "
            "Tranjectory 2.  Do you wish to proceed?");
  EXPECT_EQ(boxes_.last()->caption, "Warning");
  EXPECT_EQ(boxes_.last()->flags & platform::kMbTypeMask, platform::kMbYesNo);
  EXPECT_EQ(link_.sent, Join({kRunGathering, {"endgat", "endgat", "defgat"}}));
  EXPECT_EQ(program_.ExecutionOrder, 4);
  EXPECT_EQ(program_.ExecuteDelay1, 7);
  EXPECT_EQ(c.Trajectory2.SineSweep.EndFrequency, 0);

  boxes_.QueueAnswer(platform::kIdYes);
  EXPECT_EQ(Run(2), ExperimentRun::Outcome::kFinished);
  EXPECT_EQ(c.Trajectory2.SineSweep.StartFrequency, 0.5f);
  EXPECT_EQ(c.Trajectory2.SineSweep.EndFrequency, 40);
  EXPECT_EQ(c.Trajectory2.SineSweep.SweepTime, 45);
  EXPECT_EQ(c.Trajectory2.Sine.SineType, 2);

  // One trajectory only asks nothing.
  boxes_.Clear();
  EXPECT_EQ(Run(0), ExperimentRun::Outcome::kFinished);
  EXPECT_EQ(boxes_.count(), 0u);
}

TEST_F(ExperimentRunTest, CancelStopsBothAndUploadsNothing) {
  link_.ends_at = 100;
  cancel_at_ = 2;
  program_.Config.DoDataGathering = 5;
  EXPECT_EQ(Run(0), ExperimentRun::Outcome::kCancelled);
  const Texts tail(link_.sent.end() - 15, link_.sent.end());
  EXPECT_EQ(tail, (Texts{"P1002=0", "^X", "P7", "P307", "P7", "P307", "&2A&1A", "ENDG", "M126=0",
                         "M31=0", "M331=0", "M330=I10", "M30=I10", "&2a&1a", "M126=0"}));
  EXPECT_EQ(uploads_, 0);
  EXPECT_EQ(program_.Config.DoDataGathering, 5);

  // Without Normal Data Sampling a finished run uploads nothing either.
  link_.ends_at = 1;
  link_.polls = 0;
  cancel_at_ = -1;
  EXPECT_EQ(Run(0, "0", "0", false), ExperimentRun::Outcome::kFinished);
  EXPECT_EQ(uploads_, 0);
  EXPECT_EQ(program_.Config.DoDataGathering, 0);

  // A Cancel before the run sends nothing.
  link_.sent.clear();
  ExperimentRun idle(program_);
  idle.Cancel();
  EXPECT_TRUE(link_.sent.empty());
}

TEST_F(ExperimentRunTest, PointFilesAreReadBeforeAnythingIsSent) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) /
      ("run_points_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  auto& c = program_.Config;
  c.TrajectoryType = 7;
  c.Trajectory2Type = 7;
  c.Trajectory1.User.SegmentTime = 20;
  c.Trajectory1.User.DataSplined = -1;
  c.Trajectory2.User.SegmentTime = 10;
  c.UserTrajectoryFilename = (dir / "one.trj").string();
  c.UserTrajectory2Filename = (dir / "two.trj").string();
  std::ofstream(c.UserTrajectoryFilename) << "3\n1,2\n4\n";

  // Trajectory 2's file is not needed for trajectory 1 alone.
  EXPECT_EQ(Run(0), ExperimentRun::Outcome::kFinished);
  EXPECT_EQ(link_.sent, Join({kRunGathering, kStart,
                              {"Q100=1", "Q101=2", "Q102=4", "P201= 20", "P202= 3", "M42=1",
                               "&1#4->X", "P7=0", "B7R", "P1002=0", "^X", "P7", "P307", "P7", "P307",
                               "&2a&1a", "M126=0"}}));

  // Needed and missing, or refused: a box and nothing sent; a refused
  // file is named with the line and the reason.
  const std::pair<const char*, std::string> needed[] = {
      {"", "User Defined Trajectory file could not be found"},
      {"1\n5 $$$***\n", "The User Defined Trajectory file \"" + c.UserTrajectory2Filename +
                             "\" cannot be used: line 2: the point \"5 $$$***\" is not a plain "
                             "number."},
  };
  for (const auto& [two, box] : needed) {
    link_.sent.clear();
    boxes_.Clear();
    if (*two != '\0') std::ofstream(c.UserTrajectory2Filename) << two;
    EXPECT_EQ(Run(2), ExperimentRun::Outcome::kPointFileMissing);
    EXPECT_TRUE(link_.sent.empty());
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_EQ(boxes_.last()->text, box);
  }

  std::ofstream(c.UserTrajectory2Filename) << "2000\n";
  link_.sent.clear();
  link_.polls = 0;
  EXPECT_EQ(Run(1), ExperimentRun::Outcome::kFinished);
  const Texts two = {"P501= 10", "P502= 0", "M342=0", "P307=0", "&2B37R"};
  const auto at = std::find(link_.sent.begin(), link_.sent.end(), "P501= 10");
  ASSERT_LE(at + 5, link_.sent.end());
  EXPECT_EQ(Texts(at, at + 5), two);
  EXPECT_EQ(*(at - 1), "&1#4->X");  // trajectory 1 without its program
  std::filesystem::remove_all(dir);
}

// A point the card refuses (here one of 256 characters that passed as a
// number, as a card's line cannot take it; in the file it is refused
// before anything is sent) or answers with an error: no program starts,
// the run is stopped and a box names the point and the file.
TEST_F(ExperimentRunTest, APointTheCardRefusesStopsTheRunBeforeItStarts) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) /
      ("run_refused_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  auto& c = program_.Config;
  c.TrajectoryType = 7;
  c.Trajectory1.User.SegmentTime = 20;
  c.UserTrajectoryFilename = (dir / "one.trj").string();
  std::ofstream(c.UserTrajectoryFilename) << "3\n1\n2." << std::string(254, '5') << "\n3\n";
  EXPECT_EQ(Run(0), ExperimentRun::Outcome::kPointFileMissing);
  EXPECT_TRUE(link_.sent.empty());

  std::ofstream(c.UserTrajectoryFilename) << "3\n1\n2\n3\n";
  link_.replies["Q101=2"] = "\aERR003";
  boxes_.Clear();
  EXPECT_EQ(Run(0), ExperimentRun::Outcome::kPointRefused);
  EXPECT_EQ(link_.sent,
            Join({kRunGathering, kStart,
                  {"Q100=1", "Q101=2", "&2A&1A", "ENDG", "M126=0", "M31=0", "M331=0",
                   "M330=I10", "M30=I10", "&2a&1a", "M126=0"}}));
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text, "The controller did not take point 2 of the User Defined "
                                 "Trajectory file \"" + c.UserTrajectoryFilename +
                                     "\". The run was stopped.");
  EXPECT_EQ(uploads_, 0);
  std::filesystem::remove_all(dir);
}

TEST_F(ExperimentRunTest, OfflineThePollGoesOnUntilCancel) {
  link_.OnlineFlag = 0;
  link_.ReplyText = "1";  // a stale reply is no answer
  cancel_at_ = 5;
  EXPECT_EQ(Run(0), ExperimentRun::Outcome::kCancelled);
  EXPECT_TRUE(link_.sent.empty());
}

// What a run against a path of the test's own needs around it: a fake clock
// its waits advance, and recorded boxes and windows.
struct RunScene {
  platform::FakeClock clock;
  platform::ScopedClock scoped{clock};
  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped_boxes{boxes};
  testing::RecordingShellWindows windows;
  RunScene() { clock.set_auto_advance(true); }
};

// A card whose completion flags are memory: each reads what was last
// written to it, the run's own lines included. A started program begins
// at poll `begins` of P7 (a busy card can begin it seconds after its start
// line), clears its flag, and sets it again at poll `ends`.
class LateBeginningPath : public testing::RecordingCommandPath {
 public:
  struct Program {
    std::string flag;
    int begins, ends;
    bool started = false;
  };
  std::map<std::string, Program> programs;  // start line -> program
  std::string refused;                      // a start line the card refuses
  std::map<std::string, std::string> flags{{"P7", "0"}, {"P307", "0"}};
  int polls = 0;

  void SendControllerCommand(std::string& reply, std::string_view command) override {
    RecordingCommandPath::SendControllerCommand(reply, command);
    const std::string line(command);
    if (line == refused) {
      reply = "\aERR001\r";
      return;
    }
    if (auto it = programs.find(line); it != programs.end()) it->second.started = true;
    if (const size_t eq = line.find('='); eq != std::string::npos && flags.count(line.substr(0, eq))) {
      flags[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (line == "P7") {
      ++polls;
      for (auto& [start, program] : programs) {
        if (!program.started) continue;
        if (polls == program.begins) flags[program.flag] = "0";
        if (polls == program.ends) flags[program.flag] = "1";
      }
    }
    if (flags.count(line)) reply = flags[line];
  }
};

TEST(ExperimentRunLateCardTest, TheRunWaitsForTheEndOfProgramsTheCardBeginsLate) {
  struct Case {
    const char* what;
    int option;
    std::vector<std::pair<std::string, LateBeginningPath::Program>> programs;
    int last_poll;  // the poll at which the last started program ended
  };
  const Case cases[] = {
      {"trajectory 1 begins at the third poll", 0, {{"B1R", {"P7", 3, 5}}}, 5},
      {"trajectory 2 alone begins at the fourth poll", 1, {{"&2B31R", {"P307", 4, 6}}}, 6},
      {"both: 1 runs at once, 2 begins late",
       2,
       {{"B1R", {"P7", 1, 2}}, {"&2B31R", {"P307", 4, 7}}},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunScene scene;
    LateBeginningPath link;
    link.OnlineFlag = -1;
    for (const auto& [start, program] : c.programs) link.programs[start] = program;
    LabProgram program(link, scene.windows);
    program.Config.TrajectoryType = 0;
    program.Config.Trajectory2Type = 0;
    ExperimentRun run(program);
    int uploads = 0;
    int cycle = 0;
    run.pump_events = [&] {
      if (++cycle == 50) run.Cancel();  // fails, never hangs
    };
    run.normal_sampling = [] { return true; };
    run.upload = [&] { ++uploads; };
    EXPECT_EQ(run.Run(c.option, "0", "0", false), ExperimentRun::Outcome::kFinished);
    EXPECT_EQ(link.polls, c.last_poll);
    EXPECT_EQ(uploads, 1);
    EXPECT_TRUE(scene.boxes.boxes().empty());
  }
}

// A start line the card refuses (an error reply): that program never
// begins, its flag goes back to 1, and the poll waits only for the other.
TEST(ExperimentRunLateCardTest, AProgramWhoseStartTheCardRefusesIsNotWaitedFor) {
  for (const bool other_runs : {false, true}) {
    SCOPED_TRACE(other_runs ? "trajectory 2 runs" : "alone");
    RunScene scene;
    LateBeginningPath link;
    link.OnlineFlag = -1;
    link.refused = "B1R";
    if (other_runs) link.programs["&2B31R"] = {"P307", 2, 4};
    LabProgram program(link, scene.windows);
    program.Config.TrajectoryType = 0;
    program.Config.Trajectory2Type = 0;
    ExperimentRun run(program);
    int cycle = 0;
    run.pump_events = [&] {
      if (++cycle == 50) run.Cancel();  // fails, never hangs
    };
    run.normal_sampling = [] { return true; };
    EXPECT_EQ(run.Run(other_runs ? 2 : 0, "0", "0", false), ExperimentRun::Outcome::kFinished);
    EXPECT_EQ(link.polls, other_runs ? 4 : 1);
    const auto start = std::find(link.sent.begin(), link.sent.end(), "B1R");
    ASSERT_NE(start, link.sent.end());
    EXPECT_EQ(*(start + 1), "P7=1");
  }
}

// A card that stops answering from poll `mute_at` on: each exchange then
// costs one time-out (counted) and fails with no reply; lines sent without
// a reply cost nothing.
class MutedPath : public FlagPath {
 public:
  int mute_at = 2;
  int timeouts = 0;
  void SendControllerCommand(std::string& reply, std::string_view command) override {
    if (command == "P7" && polls + 1 >= mute_at) muted = true;
    if (!muted) {
      FlagPath::SendControllerCommand(reply, command);
      return;
    }
    sent.emplace_back(command);
    ++timeouts;
    reply.clear();
    LastLinkStatus = 0;
  }
  bool muted = false;
};

TEST(ExperimentRunMutedTest, ACardMutedMidRunCostsOneTimeOutPerPollAndCancelEndsIt) {
  platform::FakeClock clock;
  clock.set_auto_advance(true);
  platform::ScopedClock scoped(clock);
  platform::MessageRecorder boxes;
  platform::ScopedMessageService scoped_boxes(boxes);
  MutedPath link;
  link.OnlineFlag = -1;
  link.ends_at = 100;
  testing::RecordingShellWindows windows;
  LabProgram program(link, windows);
  program.Config.TrajectoryType = 1;
  program.Config.Trajectory2Type = 1;
  ExperimentRun run(program);
  int cycle = 0;
  int timeouts_at_cancel = -1;
  run.pump_events = [&] {
    if (++cycle == 3) {
      timeouts_at_cancel = link.timeouts;
      run.Cancel();
    }
  };
  run.normal_sampling = [] { return true; };
  EXPECT_EQ(run.Run(0, "0", "0", false), ExperimentRun::Outcome::kCancelled);
  // Polls 2 and 3 each timed out once (P7 only); the stop cost nothing more.
  EXPECT_EQ(timeouts_at_cancel, 2);
  EXPECT_EQ(link.timeouts, 2);
  const Texts tail(link.sent.end() - 13, link.sent.end());
  EXPECT_EQ(tail, (Texts{"P7", "P307", "P7", "P7", "&2A&1A", "ENDG", "M126=0", "M31=0", "M331=0",
                         "M330=I10", "M30=I10", "&2a&1a", "M126=0"}));
}

// A card that misses polls: given up after three polls in a row without an
// answer (the stop goes out as lines, a box says why, nothing is
// uploaded); missed polls with answers between them do not end the run.
TEST(ExperimentRunSilentCardTest, ThreeUnansweredPollsInARowEndTheRunAsACancel) {
  struct Case {
    const char* polls_heard;
    ExperimentRun::Outcome outcome;
    int polls;
  };
  const Case cases[] = {
      {"s", ExperimentRun::Outcome::kCardSilent, 3},
      {"000s", ExperimentRun::Outcome::kCardSilent, 6},
      {"ss0ss0ss1", ExperimentRun::Outcome::kFinished, 9},
      {"0s0s0ss0ss1", ExperimentRun::Outcome::kFinished, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.polls_heard);
    RunScene scene;
    testing::SpottyFlagPath link(c.polls_heard);
    LabProgram program(link, scene.windows);
    program.Config.TrajectoryType = 1;
    program.Config.Trajectory2Type = 1;
    program.Config.DoDataGathering = 0;
    ExperimentRun run(program);
    int uploads = 0;
    int cycle = 0;
    // A run that never gives up is cancelled at the 50th cycle (fails,
    // never hangs).
    run.pump_events = [&] {
      if (++cycle == 50) run.Cancel();
    };
    run.normal_sampling = [] { return true; };
    run.upload = [&] { ++uploads; };
    EXPECT_EQ(run.Run(0, "0", "0", false), c.outcome);
    EXPECT_EQ(link.polls, c.polls);
    if (c.outcome == ExperimentRun::Outcome::kFinished) {
      EXPECT_TRUE(scene.boxes.boxes().empty());
      EXPECT_EQ(uploads, 1);
      continue;
    }
    ASSERT_EQ(scene.boxes.boxes().size(), 1u);
    EXPECT_EQ(scene.boxes.boxes()[0].text, "The controller stopped answering.");
    EXPECT_EQ(scene.boxes.boxes()[0].caption, program.ProgramTitle);
    EXPECT_EQ(scene.windows.beeps, 1);
    EXPECT_EQ(uploads, 0);
    EXPECT_EQ(program.Config.DoDataGathering, 0);  // unchanged, as by Cancel
    // The last poll, then the cancel and end sequences, each sent once.
    const Texts tail(link.sent.end() - 10, link.sent.end());
    EXPECT_EQ(tail, (Texts{"P7", "&2A&1A", "ENDG", "M126=0", "M31=0", "M331=0", "M330=I10",
                           "M30=I10", "&2a&1a", "M126=0"}));
    EXPECT_EQ(link.timeouts, 3);
  }
}

}  // namespace
}  // namespace experiment_run_test
}  // namespace zimo::labprog
