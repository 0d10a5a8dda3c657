// The batch execute window's run against a recorded card (every command of
// the open- and closed-loop shapes, the points sent at load, Esc, the
// time-out) and the batch run's steps around it (the output word, the
// time-out setting, the refusals before anything moves, the export).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <optional>
#include <vector>

#include "cardsim/card.h"
#include "labprog/batch_execute.h"
#include "labprog/batch_run.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/message.h"
#include "run_fixture.h"
#include "temp_home.h"

namespace zimo::labprog {
namespace batch_run_test {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

using testing::Join;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const Texts& kGathering = testing::kGathering0x803;
const Texts kStart = {"endgat", "endgat", "defgat", "M40=1", "M41=0", "M121=0", "P1002=0 P7=0"};
const Texts kPollAndEnd = {"^X", "P7", "P7", "&2Q&1", "M126=0"};
const Texts kCancel = {"&2Q&1Q", "ENDG", "M100=0", "M101=1", "M126=0", "M31=0", "M30=i10"};

class BatchExecuteTest : public ::testing::Test, protected testing::RunFixture {
 protected:
  BatchExecuteTest() : previous_(fs::current_path()) {
    fs::current_path(home_.path());
    auto& c = program_.Config;
    c.ApparatusCode = 3;
    c.DoDataGathering = -1;
  }
  ~BatchExecuteTest() override { fs::current_path(previous_); }

  BatchExecuteRun::Outcome Run(bool load = true) {
    BatchExecuteRun run(program_);
    run.normal_sampling = [] { return true; };
    run.upload = [this] { ++uploads_; };
    run.run_timeout = timeout_;
    int cycle = 0;
    run.pump_events = [&] {
      // Each cycle takes a second of the run's clock.
      clock_.Advance(std::chrono::seconds(1));
      // A run that never ends is cancelled after 100 cycles (fails, never hangs).
      if (++cycle == cancel_at_ || cycle > 100) run.Cancel();
    };
    if (load && !run.Load()) loaded_ = false;
    return run.Run(false);
  }

  zimo::testing::TempHome home_;
  fs::path previous_;
  int uploads_ = 0;
  int cancel_at_ = -1;
  bool loaded_ = true;
  platform::Micros timeout_{0};
};

TEST_F(BatchExecuteTest, AnImpulseRunsOpenLoopUntilItsDialogChoseTheClosedLoop) {
  auto& t = program_.Config.Trajectory1;
  program_.Config.TrajectoryType = 0;
  t.Impulse = {0, 10, 150, 30, 40, 400, 500, 3};
  EXPECT_EQ(Run(), BatchExecuteRun::Outcome::kFinished);
  EXPECT_EQ(link_.sent, Join({kGathering, kStart,
                              {"P72= 32767", "P75= 30", "P10= 400", "P8= 3", "&1#4->0", "B10R"},
                              kPollAndEnd}));
  EXPECT_EQ(uploads_, 1);
  EXPECT_EQ(program_.Config.DoDataGathering, -1);

  link_.sent.clear();
  link_.polls = 0;
  t.Impulse.ImpulseType = 2;
  EXPECT_EQ(Run(), BatchExecuteRun::Outcome::kFinished);
  EXPECT_EQ(link_.sent, Join({kGathering, kStart,
                              {"P2= 150", "P5= 40", "P8= 3", "P10= 500", "&1#4->0", "B1R"},
                              kPollAndEnd}));
}

TEST_F(BatchExecuteTest, EveryShapeInEitherLoop) {
  auto& c = program_.Config;
  auto& t = c.Trajectory1;
  t.Step = {1, 1, 2000, 250, 1500, 2};
  t.Ramp = {300, 1000.5f, 100, 1};
  t.Sine = {1, 800, 2.5f, 0.5f, 3};
  t.SineSweep = {1, 1, 100, 0.5f, 30, 1, 20};
  t.User = {1, 10, 0};
  struct Case {
    int16_t type;
    int16_t loop;  // written into the shape's loop choice
    Texts commands;
  };
  const Case cases[] = {
      {1, 1, {"P72= 3276.7", "P75= 250", "P8= 2", "P10= 250", "&1#4->0", "B10R"}},
      {1, 2, {"P2= 2000", "P5= 1500", "P8= 2", "P10= 1500", "&1#4->0", "B1R"}},
      {2, 1, {"P12= 300", "P17= 1000.5", "P15= 100", "P8= 1", "&1#4->X", "B2R"}},
      {5, 1, {"P80= 8191.75", "P82=2*3.14159* .5", "P81=2*3.14159* 3", "&1#4->0", "B11R"}},
      {5, 2, {"P50= 800", "P52=2*3.14159* .5", "P51=2*3.14159* 3", "&1#4->X", "B5R"}},
      {6, 0,
       {"M32=0", "P90= 1638.35", "P97=2*3.14159* 1", "P93=2*3.14159* 20", "P92= 30", "&1#4->0",
        "B12R"}},
      {6, 2,
       {"M32=0", "M32=0", "P60= 100", "P67=2*3.14159* 1", "P63=2*3.14159* 20", "P62= 30",
        "&1#4->X", "B6R"}},
      {9, 2, {}},  // no such shape: nothing, no program
  };
  for (const Case& k : cases) {
    link_.sent.clear();
    link_.polls = 0;
    c.TrajectoryType = k.type;
    t.Step.StepType = t.Sine.SineType = t.SineSweep.SineType = k.loop;
    EXPECT_EQ(Run(), BatchExecuteRun::Outcome::kFinished);
    EXPECT_EQ(link_.sent, Join({kGathering, kStart, k.commands, kPollAndEnd}))
        << k.type << " loop " << k.loop;
  }
}

TEST_F(BatchExecuteTest, UserPointsGoOutWhenTheWindowLoads) {
  auto& c = program_.Config;
  c.TrajectoryType = 7;
  c.Trajectory1.User = {2, 20, 1};
  c.DisturbanceType = 5;
  c.Disturbance.UserFilename = "bump.trj";
  c.Disturbance.UserSegmentTime = 4;
  c.UserTrajectoryFilename = "wave.trj";
  std::ofstream("bump.trj") << "2\r\n10\r\n-10\r\n";
  std::ofstream("wave.trj") << "3,0,500,0\r\n";
  BatchExecuteRun run(program_);
  ASSERT_TRUE(run.Load());
  const Texts at_load = {"P400=10", "P401=-10", "P501= 4",  "P502= 2", "Q100=0",
                         "Q101=500", "Q102=0",  "P201= 20", "P202= 3"};
  EXPECT_EQ(link_.sent, at_load);
  link_.sent.clear();
  run.normal_sampling = [] { return false; };
  EXPECT_EQ(run.Run(false), BatchExecuteRun::Outcome::kFinished);
  EXPECT_EQ(link_.sent,
            Join({kGathering, kStart, {"M42=1", "&1#4->X", "B7R"}, kPollAndEnd}));
  EXPECT_EQ(c.DoDataGathering, 0);

  // A point file that cannot be read: a box, nothing sent, no run.
  link_.sent.clear();
  c.UserTrajectoryFilename = "gone.trj";
  EXPECT_EQ(Run(), BatchExecuteRun::Outcome::kPointFileMissing);
  EXPECT_TRUE(link_.sent.empty());
  ASSERT_EQ(boxes_.boxes().size(), 1u);
  EXPECT_EQ(boxes_.boxes()[0].text, "User Defined Trajectory file could not be found");
}

TEST_F(BatchExecuteTest, EscAndTheTimeOutStopTheRunWithoutUpload) {
  program_.Config.TrajectoryType = 2;
  const Texts ramp = {"P12= 0", "P17= 0", "P15= 0", "P8= 0", "&1#4->X", "B2R"};
  link_.ends_at = 0;  // the program never ends
  cancel_at_ = 2;
  EXPECT_EQ(Run(), BatchExecuteRun::Outcome::kCancelled);
  EXPECT_EQ(link_.sent,
            Join({kGathering, kStart, ramp, {"^X", "P7", "P7"}, kCancel, {"&2Q&1", "M126=0"}}));
  EXPECT_EQ(uploads_, 0);
  EXPECT_EQ(program_.Config.DoDataGathering, -1);  // unchanged

  // Three one-second cycles fit the time-out of 2.5 s after the two
  // settling pauses of 0.5 s: the run stops at the fourth look.
  link_.sent.clear();
  cancel_at_ = -1;
  timeout_ = std::chrono::milliseconds(2500);
  EXPECT_EQ(Run(), BatchExecuteRun::Outcome::kTimedOut);
  EXPECT_EQ(link_.sent,
            Join({kGathering, kStart, ramp, {"^X", "P7", "P7"}, kCancel, {"&2Q&1", "M126=0"}}));
  EXPECT_EQ(uploads_, 0);
}

// A card that misses polls: given up after three in a row without an
// answer, long before any time-out (the stop goes out as lines, a box says
// why, nothing is uploaded); missed polls with answers between them do not
// end the run.
TEST(BatchExecuteSilentCardTest, ThreeUnansweredPollsInARowEndTheRun) {
  struct Case {
    const char* polls_heard;
    BatchExecuteRun::Outcome outcome;
    int polls;
  };
  const Case cases[] = {
      {"s", BatchExecuteRun::Outcome::kCardSilent, 3},
      {"00s", BatchExecuteRun::Outcome::kCardSilent, 5},
      {"ss0ss1", BatchExecuteRun::Outcome::kFinished, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.polls_heard);
    platform::FakeClock clock;
    clock.set_auto_advance(true);
    platform::ScopedClock scoped(clock);
    platform::MessageRecorder boxes;
    platform::ScopedMessageService scoped_boxes(boxes);
    testing::SpottyFlagPath link(c.polls_heard);
    testing::RecordingShellWindows windows;
    LabProgram program(link, windows);
    program.Config.TrajectoryType = 2;
    program.Config.DoDataGathering = 0;
    BatchExecuteRun run(program);
    run.run_timeout = std::chrono::hours(1);
    int uploads = 0;
    int cycle = 0;
    run.pump_events = [&] {
      clock.Advance(std::chrono::seconds(1));
      if (++cycle == 50) run.Cancel();  // fails, never hangs
    };
    run.normal_sampling = [] { return true; };
    run.upload = [&] { ++uploads; };
    ASSERT_TRUE(run.Load());
    EXPECT_EQ(run.Run(false), c.outcome);
    EXPECT_EQ(link.polls, c.polls);
    if (c.outcome == BatchExecuteRun::Outcome::kFinished) {
      EXPECT_TRUE(boxes.boxes().empty());
      EXPECT_EQ(uploads, 1);
      continue;
    }
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "The controller stopped answering.");
    EXPECT_EQ(windows.beeps, 1);
    EXPECT_EQ(uploads, 0);
    EXPECT_EQ(program.Config.DoDataGathering, 0);
    const Texts tail(link.sent.end() - 10, link.sent.end());
    EXPECT_EQ(tail, (Texts{"P7", "&2Q&1Q", "ENDG", "M100=0", "M101=1", "M126=0", "M31=0",
                           "M30=i10", "&2Q&1", "M126=0"}));
  }
}

TEST(BatchRunWords, TheSecondWordIsTheOutputAndTheTimeOutIsSettable) {
  // Each argument is one word, whole: blanks and length stay in it.
  const std::string long_name = std::string(150, 'd') + "/" + std::string(150, 'o') + ".txt";
  struct Case {
    std::vector<const char*> argv;
    const char* settings;
    std::string output;
  };
  const Case cases[] = {
      {{"kabrun32", "step.cfg", "out.txt"}, "step.cfg", "out.txt"},
      {{"kabrun32", "step.cfg", "out.txt", "extra"}, "step.cfg", "out.txt"},
      {{"kabrun32", "my step.cfg", "out dir.txt"}, "my step.cfg", "out dir.txt"},
      {{"kabrun32", " step.cfg", long_name.c_str()}, " step.cfg", long_name},
      {{"kabrun32", "step.cfg"}, "step.cfg", ""},
      {{"kabrun32"}, "", ""},
  };
  for (const Case& c : cases) {
    const CommandLine words = ReadCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(words.settings_file, c.settings);
    EXPECT_EQ(words.output_file, c.output);
  }
  EXPECT_EQ(BatchRunTimeout(nullptr), std::chrono::seconds(600));
  EXPECT_EQ(BatchRunTimeout("2.5"), std::chrono::milliseconds(2500));
  // A set time-out too short to count in milliseconds is still one (0 is
  // the execute window's "none").
  EXPECT_EQ(BatchRunTimeout("0.0001"), std::chrono::milliseconds(1));
  for (const char* bad : {"", "abc", "0", "-3"}) {
    EXPECT_EQ(BatchRunTimeout(bad), std::chrono::seconds(600)) << bad;
  }
}

// A name given empty names no file: refused with one line, whether or not
// a batch run was asked for, before anything is read or written. Arguments
// after the output are ignored, and a note names them.
TEST(CommandLineTest, EmptyNamesAreRefusedAndFurtherArgumentsNamed) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<std::string> failure;
    std::string note;
  };
  const Case cases[] = {
      {{"kabrun32", "step.cfg", ""},
       "kabrun32: no batch run: the output '' cannot be used: the name is empty", ""},
      {{"kabrun32", "", "out.txt"},
       "kabrun32: no batch run: the settings file '' cannot be used: the name is empty", ""},
      {{"kabrun32", "", ""},
       "kabrun32: no batch run: the settings file '' cannot be used: the name is empty", ""},
      {{"kabrun32", ""}, "kabrun32: the settings file '' cannot be used: the name is empty", ""},
      {{"kabrun32", "step.cfg", "out", "dir.txt"},
       std::nullopt,
       "kabrun32: note: the arguments after the output are ignored: 'dir.txt'"},
      {{"kabrun32", "step.cfg", "out.txt", "", "b c"},
       std::nullopt,
       "kabrun32: note: the arguments after the output are ignored: '' 'b c'"},
      {{"kabrun32", "step.cfg"}, std::nullopt, ""},
      {{"kabrun32"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? std::string("'") + c.argv[1] + "'" : "no argument");
    const CommandLine words = ReadCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    const std::optional<BatchResult> refused = CheckBatchNames(words);
    EXPECT_EQ(refused.has_value(), c.failure.has_value());
    if (refused && c.failure) {
      EXPECT_EQ(refused->exit_status, 2);
      EXPECT_EQ(refused->failure, *c.failure);
    }
    EXPECT_EQ(IgnoredArgumentsNote(words), c.note);
  }
}

class BatchRunTest : public BatchExecuteTest {
 protected:
  BatchResult Batch(const std::string& settings_file = "step.cfg",
                    const std::string& output_file = "out.txt") {
    BatchSteps steps;
    steps.show_download = [this] { ++downloads_; return true; };
    steps.execute = [this] {
      ++executes_;
      auto& d = program_.Data;
      d.SampleCount = samples_;
      d.GatherPeriodCycles = 2;
      d.ServoPeriodWord = 7427414;
      for (int i = 0; i < 3; ++i) {
        d.Arrays[0][i] = 1000.0 * i;
        d.Arrays[1][i] = 990.0 * i;
        d.Arrays[4][i] = -12.5 * i;
      }
      return execute_result_;
    };
    return RunBatch(program_, settings_file, output_file, steps);
  }

  int downloads_ = 0;
  int executes_ = 0;
  BatchExecuteRun::Outcome execute_result_ = BatchExecuteRun::Outcome::kFinished;
  int32_t samples_ = 3;
};

TEST_F(BatchRunTest, EachRefusalStopsBeforeAnythingMovesAndWritesNothing) {
  auto& c = program_.Config;
  c.USRAlgorithmFilename = "pid.alg";
  std::ofstream("pid.alg") << "#define KP 0.3\nBEGIN\nP110 = KP\n";  // no END
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Texts boxes;
  };
  const Case cases[] = {
      {"offline", [this] { link_.OnlineFlag = 0; }, {}},
      {"no file", [&c] { c.USRAlgorithmFilename = "(no file selected)"; },
       {"No user code filename selected."}},
      {"Ts 0", [&c] { c.Ts = 0.0000004; }, {"Sample period must be larger than .000884"}},
      {"no END", [] {}, {"Missing 'begin' and/or 'end'"}},
  };
  for (const Case& k : cases) {
    link_.OnlineFlag = -1;
    c.USRAlgorithmFilename = "pid.alg";
    c.Ts = 0.001768;
    link_.sent.clear();
    boxes_.Clear();
    k.arrange();
    const BatchResult result = Batch();
    EXPECT_EQ(result.exit_status, 2) << k.name;
    EXPECT_NE(result.failure.find("kabrun32: "), std::string::npos) << k.name;
    EXPECT_EQ(result.failure.find('\n'), std::string::npos) << k.name;
    Texts shown;
    for (const auto& box : boxes_.boxes()) shown.push_back(box.text);
    EXPECT_EQ(shown, k.boxes) << k.name;
    EXPECT_EQ(executes_, 0) << k.name;
    EXPECT_EQ(downloads_, 0) << k.name;
    EXPECT_FALSE(fs::exists("out.txt")) << k.name;
    // Nothing that starts a program reached the card.
    for (const std::string& sent : link_.sent) {
      EXPECT_NE(sent, "enaplcc0") << k.name;
      EXPECT_NE(sent.back(), 'R') << k.name << ": " << sent;
    }
  }
  EXPECT_EQ(program_.BatchModeFlag, -1);
}

TEST_F(BatchRunTest, AnOutputThatNamesAnInputIsRefusedBeforeAnythingMoves) {
  auto& c = program_.Config;
  c.USRAlgorithmFilename = "pid.alg";
  c.UserTrajectoryFilename = "wave.trj";
  c.Disturbance.UserFilename = "push.dst";
  fs::create_directory("sub");
  for (const char* name : {"step.cfg", "pid.alg", "wave.trj", "push.dst"}) {
    std::ofstream(name) << "kept " << name;
  }
  // The same file under another spelling too.
  for (const char* output : {"step.cfg", "./pid.alg", "sub/../wave.trj", "push.dst"}) {
    link_.sent.clear();
    const BatchResult result = Batch("step.cfg", output);
    EXPECT_EQ(result.exit_status, 2) << output;
    EXPECT_NE(result.failure.find(output), std::string::npos) << result.failure;
    EXPECT_TRUE(link_.sent.empty()) << output;
    EXPECT_EQ(executes_, 0) << output;
  }
  for (const char* name : {"step.cfg", "pid.alg", "wave.trj", "push.dst"}) {
    EXPECT_EQ(ReadFile(name), std::string("kept ") + name);
  }
}

// A name the system cannot use is refused, whole, before anything moves;
// a long name it can use is kept whole.
TEST_F(BatchRunTest, NamesTheSystemCannotUseAreRefusedBeforeAnythingMoves) {
  fs::create_directory("results");
  const std::string too_long_part = "results/" + std::string(300, 'x') + ".txt";
  const std::string too_long = std::string(4100, 'y');
  struct Case {
    std::string settings;
    std::string output;
    std::string failure;
  };
  const Case cases[] = {
      {"step.cfg", too_long_part,
       "kabrun32: no batch run: the output '" + too_long_part +
           "' cannot be used: a part of the name is too long"},
      {"step.cfg", "no such folder/out.txt",
       "kabrun32: no batch run: the output 'no such folder/out.txt' cannot be used: its folder "
       "does not exist"},
      {"step.cfg", "results",
       "kabrun32: no batch run: the output 'results' cannot be used: a folder has that name"},
      {too_long, "out.txt",
       "kabrun32: no batch run: the settings file '" + too_long +
           "' cannot be used: the name is too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    link_.sent.clear();
    const BatchResult result = Batch(c.settings, c.output);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_TRUE(link_.sent.empty());
    EXPECT_EQ(executes_, 0);
    EXPECT_EQ(CheckBatchNames({c.settings, c.output, 0, {}})->failure, c.failure);
  }
  EXPECT_EQ(fs::directory_entry("results").is_directory(), true);
  EXPECT_TRUE(fs::is_empty("results"));
  EXPECT_FALSE(fs::exists("out.txt"));
  // Names it can use, however long, pass whole.
  const std::string deep = "results/" + std::string(200, 'a') + "/" + std::string(90, 'b') + ".txt";
  fs::create_directory("results/" + std::string(200, 'a'));
  EXPECT_EQ(CheckBatchNames({"step.cfg", deep, 0, {}}), std::nullopt);
  EXPECT_EQ(CheckBatchNames({"my step.cfg", "out dir.txt", 0, {}}), std::nullopt);
  EXPECT_EQ(CheckBatchNames({"step.cfg", "", 0, {}}), std::nullopt);  // interactive
}

// Files the program read at start are inputs too, whatever name or link
// the output reaches them by; a file whose name differs only in letter case
// is another file.
TEST_F(BatchRunTest, AnOutputThatNamesAFileReadAtStartIsRefused) {
  fs::create_directory("sub");
  std::ofstream("VoctoKS.INI") << "[Communication]\r\nDeviceNumber=0\r\n";
  std::ofstream("step.cfg") << "kept";
  fs::create_hard_link("VoctoKS.INI", "sub/linked.ini");
  fs::create_symlink("../VoctoKS.INI", "sub/pointing.ini");
  const std::vector<StartFile> read_at_start = FilesReadAtStart(fs::current_path().string(), "step.cfg");
  std::ofstream(platform::SystemDir() / "DOVIZE32.INI") << "[General]\r\nAppsRunning=1\r\n";
  BatchSteps steps;
  steps.show_download = [this] { ++downloads_; return true; };
  steps.execute = [this] {
    ++executes_;
    return BatchExecuteRun::Outcome::kCancelled;
  };
  for (const std::string& output :
       {std::string("VoctoKS.INI"), std::string("sub/linked.ini"), std::string("sub/pointing.ini"),
        (platform::SystemDir() / "DOVIZE32.INI").string()}) {
    SCOPED_TRACE(output);
    link_.sent.clear();
    const BatchResult result = RunBatch(program_, "step.cfg", output, steps, read_at_start);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.failure.find("is the input"), std::string::npos) << result.failure;
    EXPECT_TRUE(link_.sent.empty());
  }
  EXPECT_EQ(ReadFile("VoctoKS.INI"), "[Communication]\r\nDeviceNumber=0\r\n");
  EXPECT_EQ(executes_, 0);
  // "voctoks.ini" is not VoctoKS.INI here: the run goes on past the guard.
  const BatchResult other = RunBatch(program_, "step.cfg", "voctoks.ini", steps, read_at_start);
  EXPECT_EQ(other.failure.find("is the input"), std::string::npos) << other.failure;
  EXPECT_EQ(ReadFile("VoctoKS.INI"), "[Communication]\r\nDeviceNumber=0\r\n");
}

// The control and the program read their own settings in any letter case
// ("voctoks.ini" when there is no "VoctoKS.INI"): an output naming the file
// they open in another spelling is refused, and so is a new file they
// would open in its place at the next start. Other files pass.
TEST_F(BatchRunTest, AFileReadAtStartInAnotherLetterCaseIsRefused) {
  fs::create_directory("sub");
  const std::string control = "[Communication]\r\nDeviceNumber=0\r\n";
  const std::string count = "[General]\r\nAppsRunning=1\r\n";
  std::ofstream("voctoks.ini") << control;
  std::ofstream(platform::SystemDir() / "dovize32.ini") << count;
  std::ofstream("step.cfg") << "kept";
  const std::vector<StartFile> read_at_start = FilesReadAtStart(fs::current_path().string(), "step.cfg");
  BatchSteps steps;
  steps.show_download = [this] { ++downloads_; return true; };
  steps.execute = [this] {
    ++executes_;
    return BatchExecuteRun::Outcome::kCancelled;
  };
  const std::string system = platform::SystemDir().string();
  for (const std::string& output :
       {std::string("voctoks.ini"), std::string("VOCTOKS.INI"), std::string("VoctoKS.INI"),
        std::string("sub/../Voctoks.Ini"), system + "/dovize32.ini", system + "/DOVIZE32.INI"}) {
    SCOPED_TRACE(output);
    link_.sent.clear();
    const BatchResult result = RunBatch(program_, "step.cfg", output, steps, read_at_start);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.failure.find("is the input"), std::string::npos) << result.failure;
    EXPECT_TRUE(link_.sent.empty());
  }
  EXPECT_EQ(executes_, 0);
  EXPECT_EQ(ReadFile("voctoks.ini"), control);
  EXPECT_EQ(ReadFile(platform::SystemDir() / "dovize32.ini"), count);
  EXPECT_FALSE(fs::exists("VoctoKS.INI"));
  EXPECT_FALSE(fs::exists(platform::SystemDir() / "DOVIZE32.INI"));
  // The settings file is read under its name alone; other folders and
  // names are other files.
  for (const std::string& output : {std::string("Step.cfg"), std::string("sub/voctoks.ini"),
                                   std::string("voctoks.txt")}) {
    const BatchResult other = RunBatch(program_, "step.cfg", output, steps, read_at_start);
    EXPECT_EQ(other.failure.find("is the input"), std::string::npos) << other.failure;
  }
}

// The levitation plant: the settings' sensor calibration goes to the card
// before the algorithm, as the sensor dialog's OK sends it; settings
// without one run nothing.
TEST_F(BatchRunTest, TheLevitationPlantGetsItsCalibrationOrNoRun) {
  auto& c = program_.Config;
  c.ApparatusCode = 11;
  c.USRAlgorithmFilename = "missing.alg";  // the implement stops the run after
  c.SensorMode = 1;
  for (int i = 1; i <= 4; ++i) {
    c.LowerCoeff[i] = i;
    c.UpperCoeff[i] = -0.5 * i;
  }
  c.ThermalCompensation = 1;
  link_.sent.clear();
  BatchResult result = Batch();
  EXPECT_EQ(result.exit_status, 2);
  ASSERT_GE(link_.sent.size(), 10u);
  EXPECT_EQ(Texts(link_.sent.begin(), link_.sent.begin() + 10),
            (Texts{"M906=1", "P750=1", "P751=2", "P752=3", "P753=4", "P754=-.5", "P755=-1",
                   "P756=-1.5", "P757=-2", "M777=1"}));

  c.SensorMode = 0;
  link_.sent.clear();
  result = Batch();
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.failure,
            "kabrun32: no batch run: the magnetic levitation plant needs the sensor calibration, "
            "and the settings have none (SensorMode 0)");
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_EQ(executes_, 0);
  EXPECT_FALSE(fs::exists("out.txt"));

  // Another plant gets none of it.
  c.ApparatusCode = 1;
  c.SensorMode = 1;
  link_.sent.clear();
  (void)Batch();
  EXPECT_EQ(std::find(link_.sent.begin(), link_.sent.end(), "M906=1"), link_.sent.end());
}

// Each way the execute window's run can end short of its end is named in
// the one line, with exit status 2 and no export.
// Settings that could not be loaded name no algorithm: the line says which
// settings file was not found; with the settings there, it does not.
TEST_F(BatchRunTest, NoAlgorithmTextNamesAMissingSettingsFile) {
  program_.Config.USRAlgorithmFilename = "";
  BatchResult result = Batch("absent.cfg");
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.failure,
            "kabrun32: batch run stopped: no algorithm text in '' (the settings file "
            "'absent.cfg' was not found; the defaults were used)");
  // A pipe of that name is there but loads nothing: it is named the same
  // way, as the start-up's box names it.
  ASSERT_EQ(::mkfifo("pipe.cfg", 0600), 0);
  EXPECT_EQ(Batch("pipe.cfg").failure,
            "kabrun32: batch run stopped: no algorithm text in '' (the settings file "
            "'pipe.cfg' was not found; the defaults were used)");
  std::ofstream("step.cfg") << "[General]\r\n";
  result = Batch("step.cfg");
  EXPECT_EQ(result.failure, "kabrun32: batch run stopped: no algorithm text in ''");
  EXPECT_EQ(executes_, 0);
  EXPECT_FALSE(fs::exists("out.txt"));
}

TEST_F(BatchRunTest, AnUnfinishedRunNamesWhyItEnded) {
  auto& c = program_.Config;
  c.USRAlgorithmFilename = "pid.alg";
  c.WhatToGather = 0x403;
  std::ofstream("pid.alg") << "BEGIN\nP110 = P110 + 1\nEND\n";
  cardsim::Card card(cardsim::CardModel::Older());
  const std::vector<std::string> links = card.Execute("list link").lines;
  const std::pair<BatchExecuteRun::Outcome, const char*> cases[] = {
      {BatchExecuteRun::Outcome::kCardSilent,
       "kabrun32: batch run stopped: the card stopped answering during the run"},
      {BatchExecuteRun::Outcome::kTimedOut,
       "kabrun32: batch run stopped: the experiment did not finish within the run's time-out "
       "(KABRUN32_RUN_TIMEOUT)"},
      {BatchExecuteRun::Outcome::kCancelled,
       "kabrun32: batch run stopped: the experiment was cancelled"},
      {BatchExecuteRun::Outcome::kPointFileMissing,
       "kabrun32: batch run stopped: the experiment did not start (its point file was refused)"},
  };
  for (const auto& [outcome, line] : cases) {
    SCOPED_TRACE(line);
    execute_result_ = outcome;
    link_.lines.assign(links.begin(), links.end());
    const BatchResult result = Batch();
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.failure, line);
    EXPECT_FALSE(fs::exists("out.txt"));
  }
}

TEST_F(BatchRunTest, AFinishedRunIsExportedAndAnUnfinishedOneIsNot) {
  auto& c = program_.Config;
  c.USRAlgorithmFilename = "pid.alg";
  c.WhatToGather = 0x403;
  c.UserUnits = "counts";
  std::ofstream("pid.alg") << "BEGIN\nP110 = P110 + 1\nEND\n";
  // The link listing of a lab card, for the compiler.
  cardsim::Card card(cardsim::CardModel::Older());
  const std::vector<std::string> links = card.Execute("list link").lines;
  link_.lines.assign(links.begin(), links.end());
  execute_result_ = BatchExecuteRun::Outcome::kCancelled;
  BatchResult result = Batch();
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(executes_, 1);
  EXPECT_EQ(downloads_, 1);
  EXPECT_FALSE(fs::exists("out.txt"));

  // A finished run whose upload brought nothing back (the card fell
  // silent in it) is no result either.
  execute_result_ = BatchExecuteRun::Outcome::kFinished;
  samples_ = 0;
  link_.lines.assign(links.begin(), links.end());
  result = Batch();
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.failure.find("no samples"), std::string::npos) << result.failure;
  EXPECT_FALSE(fs::exists("out.txt"));

  samples_ = 3;
  link_.lines.assign(links.begin(), links.end());
  result = Batch();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.failure, "");
  const std::string text = ReadFile("out.txt");
  const std::string header =
      " Sample   Time     Commanded Pos   Encoder 1 Pos   Control Effort\r\n\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  EXPECT_NE(text.find("1000"), std::string::npos);
  EXPECT_NE(text.find("-12.5000"), std::string::npos);
  // One row per sample, the last closing the table.
  const std::string rows = text.substr(header.size());
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3);
  EXPECT_EQ(text.substr(text.size() - 3), "]\r\n");
}

}  // namespace
}  // namespace batch_run_test
}  // namespace zimo::labprog
