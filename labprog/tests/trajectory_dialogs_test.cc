// The trajectory windows' rules: the shape choice of either trajectory,
// what each parameter dialog shows, checks and writes, and the loop choices
// set when a dialog opens.
#include "labprog/trajectory_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/message.h"
#include "recording_fakes.h"

namespace zimo::labprog {
namespace trajectory_dialogs_test {
namespace {

using Texts = std::vector<std::string>;

// Each test gets a fresh program whose message boxes land in boxes_ and whose card link records
// every command; units start as counts at scale 1, so shown numbers equal stored ones until a test
// calls Units.
class TrajectoryDialogsTest : public ::testing::Test {
 protected:
  TrajectoryDialogsTest() {
    platform::SetMessageService(&boxes_);
    // OnlineFlag -1 is the state these tests run under; the upload tests set 0 to take the link
    // offline.
    link_.OnlineFlag = -1;
    program_.Config.UserUnits = "counts";
    program_.Config.UnitsScaleFactor = 1;
  }
  // Clearing the service on teardown keeps a later dialog from posting into this test's destroyed
  // recorder.
  ~TrajectoryDialogsTest() override { platform::SetMessageService(nullptr); }

  // Labels come in the dialog's own field order, so comparing them also checks that order.
  static Texts Labels(const ParameterDialog& dialog) {
    Texts labels;
    for (const auto& field : dialog.fields()) labels.push_back(field.label);
    return labels;
  }
  // Edit box names, in the same field order as Labels.
  static Texts Boxes(const ParameterDialog& dialog) {
    Texts boxes;
    for (const auto& field : dialog.fields()) boxes.push_back(field.box);
    return boxes;
  }
  // Sets the unit name and the counts per unit together: Units("inches", 4000) shows 2000 stored
  // counts as "0.500" in a distance field labelled "(inches)".
  void Units(const char* name, float k) {
    program_.Config.UserUnits = name;
    program_.Config.UnitsScaleFactor = k;
  }

  platform::MessageRecorder boxes_;
  testing::RecordingCommandPath link_;
  testing::RecordingShellWindows windows_;
  // Declared after link_ and windows_ because members are built in declaration order and the
  // program is handed references to both.
  LabProgram program_{link_, windows_};
};

TEST_F(TrajectoryDialogsTest, ShapeChoiceReadsAndWritesItsOwnTrajectory) {
  struct Case {
    int trajectory;
    int16_t unidirectional;  // of that trajectory
    bool ticked;
  };
  // Only -1 ticks the box; 1 and 0 both leave it clear.
  const Case cases[] = {{1, -1, true}, {1, 1, false}, {2, -1, true}, {2, 0, false}};
  for (const Case& c : cases) {
    // Both shapes are reset each round and the other trajectory's flag is 0, so a tick can only
    // come from the dialog's own trajectory.
    program_.Config.TrajectoryType = 2;
    program_.Config.Trajectory2Type = 4;
    program_.Config.Unidirectional = c.trajectory == 1 ? c.unidirectional : 0;
    program_.Config.Unidirectional2 = c.trajectory == 2 ? c.unidirectional : 0;
    ShapeSelection dialog(program_, c.trajectory);
    EXPECT_EQ(dialog.caption(), "Trajectory " + std::to_string(c.trajectory) + " Configuration");
    // Trajectory 1 reads TrajectoryType (2) and trajectory 2 reads Trajectory2Type (4), never the
    // other's.
    EXPECT_EQ(dialog.shape(), c.trajectory == 1 ? 2 : 4);
    EXPECT_EQ(dialog.unidirectional_ticked(), c.ticked);
    EXPECT_TRUE(dialog.unidirectional_shown());
  }

  // Sinusoidal hides the box; OK writes the flag as the box stood.
  program_.Config.Unidirectional2 = -1;
  // Select(5) hides the box but keeps its tick, so passing the tick state back to Ok writes -1
  // again.
  ShapeSelection second(program_, 2);
  second.Select(5);
  EXPECT_FALSE(second.unidirectional_shown());
  second.Ok(second.unidirectional_ticked());
  EXPECT_EQ(program_.Config.Trajectory2Type, 5);
  EXPECT_EQ(program_.Config.Unidirectional2, -1);
  // Trajectory 1's shape is untouched by trajectory 2's Ok.
  EXPECT_EQ(program_.Config.TrajectoryType, 2);
  ShapeSelection first(program_, 1);
  first.Select(7);
  // An unticked Ok writes 0, not 1, into trajectory 1's flag.
  first.Ok(false);
  EXPECT_EQ(program_.Config.TrajectoryType, 7);
  EXPECT_EQ(program_.Config.Unidirectional, 0);

  // A stored code without an option is kept until one is picked.
  program_.Config.TrajectoryType = 9;
  // 9 has no option: the dialog still reports it and hides the box.
  ShapeSelection odd(program_, 1);
  EXPECT_EQ(odd.shape(), 9);
  EXPECT_FALSE(odd.unidirectional_shown());
  // Selecting 8 does not replace it either, so Ok leaves 9 stored.
  odd.Select(8);
  odd.Ok(false);
  EXPECT_EQ(program_.Config.TrajectoryType, 9);
  // The ampersand marks the access key, as in the label "&Trajectory filename:".
  EXPECT_EQ(std::string(ShapeCaption(6)), "Sine S&weep");
}

TEST_F(TrajectoryDialogsTest, EachDialogShowsItsFieldsWithTheirLabels) {
  // Every dialog below opens on trajectory 1 at 4000 counts per inch; fields not set here are 0
  // and show "0.000" or "0" by kind.
  Units("inches", 4000);
  auto& t = program_.Config.Trajectory1;
  t.Impulse.ImpulseSizeClosed = 4000;
  t.Impulse.ImpulseTimeClosed = 50;
  t.Impulse.ImpulseReps = 3;
  t.Impulse.ImpulseTime2Closed = 500;
  t.Ramp.RampSize = 2000;
  t.Ramp.RampVelocity = 8000;
  t.Trap.TrapAccelTime = 200;
  t.Sine.SineSizeOpen = 6000;
  t.Sine.SineFrequency = 0.5f;
  t.SineSweep.SweepTime = 12.5f;
  t.SineSweep.SweepMode = 1;
  t.User.SegmentTime = 20;
  t.User.DataSplined = -1;
  program_.Config.UserTrajectoryFilename = "path.trj";
  struct Case {
    int shape;
    const char* name;
    const char* caption;
    Texts labels;
    Texts shown;
  };
  // Worked values: ramp 2000 / 4000 shows "0.500", velocity 8000 / 4000 "2.000", sine 6000 / 4000
  // "1.500" and the impulse amplitude 4000 / 4000 "1.000" despite its "(counts)" label; msec times
  // and reps show as whole numbers, the accel time with three decimals, and frequency and sweep
  // time as stored (0.5 as ".5").
  const Case cases[] = {
      {0, "CfgImpForm", "Configure Impulse",
       {"Amplitude (counts):", "Pulse Width (msec):", "Number of reps:", "Dwell Time (msec):"},
       {"1.000", "50", "3", "500"}},
      {1, "CfgStepForm", "Configure Step",
       {"Step Size (counts):", "Dwell Time (msec):", "Number of reps:"}, {"0.000", "0", "0"}},
      {2, "CfgRampForm", "Configure Ramp Tajectory",
       {"Distance (inches):", "Velocity (inches/sec):", "Dwell Time (msec):", "Number of reps:"},
       {"0.500", "2.000", "0", "0"}},
      {3, "CfgParaForm", "Configure Parabolic Trajectory",
       {"Distance (inches):", "Velocity (inches/sec):", "Accel Time (msec):",
        "Dwell Time (msec):", "Number of reps:"},
       {"0.000", "0.000", "200.000", "0", "0"}},
      {4, "CfgCubicForm", "Configure Cubic Trajectory",
       {"Distance (inches):", "Velocity (inches/sec):", "Accel Time (msec):",
        "Dwell Time (msec):", "Number of reps:"},
       {"0.000", "0.000", "0.000", "0", "0"}},
      {5, "CfgSinForm", "Configure Sinusoidal",
       {"Amplitude (inches):", "Frequency (Hz):", "Number of reps:"}, {"1.500", ".5", "0"}},
      {6, "CfgSineSweepForm", "Configure Sine Sweep",
       {"Amplitude (inches):", "Start Frequency (Hz):", "End Frequency (Hz):",
        "Sweep Time (sec):"},
       {"0.000", "0", "0", "12.5"}},
      {7, "CfgUserForm", "User Defined Input Shape",
       {"&Trajectory filename:", "Se&gment time (msec):"}, {"path.trj", "20"}},
  };
  for (const Case& c : cases) {
    ParameterDialog dialog(program_, c.shape, 1);
    EXPECT_EQ(dialog.name(), c.name);
    EXPECT_EQ(dialog.caption(), c.caption);
    EXPECT_EQ(Labels(dialog), c.labels) << c.name;
    EXPECT_EQ(dialog.shown(), c.shown) << c.name;
  }
  // SweepMode 1 leaves the logarithmic box clear; the sweep test below shows a ticked Ok storing
  // mode 2.
  EXPECT_FALSE(ParameterDialog(program_, 6, 1).logarithmic());
  // DataSplined -1 ticks the splined box.
  EXPECT_TRUE(ParameterDialog(program_, 7, 1).splined());
  // The step dialog's tab order differs from its label order: reps come first and OK last.
  EXPECT_EQ(ParameterDialog(program_, 1, 1).focus_order(),
            (Texts{"RepText", "StepText", "PulseText", "CancelButton", "OKButton"}));
  EXPECT_EQ(Boxes(ParameterDialog(program_, 6, 1)),
            (Texts{"AmplText", "StartFreqText", "EndFreqText", "SweepTimeText"}));
}

// Ok gets an edited flag per field, so a field left alone keeps its stored value exactly instead
// of being parsed back from its rounded text.
TEST_F(TrajectoryDialogsTest, AnUneditedOkKeepsTheStoredValues) {
  struct Case {
    int shape;
    const char* units;
    float k;
    float stored;
    Texts edit;  // "" keeps the shown text untouched
    float written;
  };
  auto& ramp = program_.Config.Trajectory1.Ramp.RampSize;
  // At 3000 counts per inch, 2000 stored shows "0.667"; left alone it stays 2000, typed in it
  // becomes 0.667 × 3000 = 2001.
  const Case cases[] = {
      {2, "inches", 4000, 2000, {"", "", "", ""}, 2000},
      {2, "inches", 3000, 2000, {"", "", "", ""}, 2000},
      // Typed in, the shown rounding is what the student asked for.
      {2, "inches", 3000, 2000, {"0.667", "", "", ""}, 2001},
      {2, "counts", 1, 1234, {"", "", "", ""}, 1234},
      {2, "counts", 1, 1234, {"1235", "", "", ""}, 1235},
  };
  for (const Case& c : cases) {
    Units(c.units, c.k);
    ramp = c.stored;
    ParameterDialog dialog(program_, c.shape, 1);
    Texts texts = dialog.shown();
    // Only fields given text in the case are marked edited; the rest still carry the shown text.
    std::vector<bool> edited(texts.size(), false);
    for (size_t i = 0; i < texts.size(); ++i) {
      if (!c.edit[i].empty()) {
        texts[i] = c.edit[i];
        edited[i] = true;
      }
    }
    // The two flags after the texts, log sweep and splined data, are left off.
    EXPECT_TRUE(dialog.Ok(texts, false, false, edited));
    EXPECT_EQ(ramp, c.written) << c.units << " " << c.k << " " << c.edit[0];
  }
  // The sine amplitude at 1000 counts per inch: 5000 counts open as 5.000.
  Units("inches", 1000);
  program_.Config.Trajectory1.Sine.SineSizeOpen = 5000;
  ParameterDialog sine(program_, 5, 1);
  EXPECT_EQ(sine.shown()[0], "5.000");
  // Without edited flags every text is parsed: "5" × 1000 gives back 5000, ".5" the frequency and
  // "2" the reps.
  EXPECT_TRUE(sine.Ok({"5", ".5", "2"}));
  EXPECT_EQ(program_.Config.Trajectory1.Sine.SineSizeOpen, 5000);
  EXPECT_EQ(program_.Config.Trajectory1.Sine.SineFrequency, 0.5f);
  EXPECT_EQ(program_.Config.Trajectory1.Sine.SineReps, 2);
  // The accel time shows the unit's decimals and is written whole.
  program_.Config.Trajectory1.Trap.TrapAccelTime = 200;
  ParameterDialog trap(program_, 3, 1);
  Texts texts = trap.shown();
  // The third field is the accel time; "250.4" is stored as the whole number 250.
  texts[2] = "250.4";
  EXPECT_TRUE(trap.Ok(texts));
  EXPECT_EQ(program_.Config.Trajectory1.Trap.TrapAccelTime, 250);
}

TEST_F(TrajectoryDialogsTest, LeavingAFieldChecksItsRange) {
  // The card's replies set limits: the ramp's dwell field refuses above 30000, the reply to P14.
  link_.replies = {{"P14", "30000"}, {"P4", "50000"}, {"P57", "800"}, {"P21", "100000"}};
  struct Case {
    int shape;
    int field;
    const char* text;
    bool accepted;
    const char* message;  // of a refusal
  };
  // Fields count from 0 in label order, so ramp field 2 is the dwell time and field 3 the reps;
  // fractional text meets the same bound, as 800.5 is refused, and an empty frequency passes.
  const Case cases[] = {
      {2, 2, "300", true, ""},
      {2, 2, "-1", false, "This value must be between 0 and 30000"},
      {2, 2, "30001", false, "This value must be between 0 and 30000"},
      {2, 3, "32767", true, ""},
      {2, 3, "32768", false, "This value must be between 0 and 32767"},
      {2, 1, "160000", true, ""},
      {2, 1, "160001", false, "This value must be between 0 and 160000"},
      // Whole numbers stop at 32767 whatever their own limit admits.
      {3, 2, "32767", true, ""},
      {3, 2, "40000", false, "This value must be between 0 and 32767"},
      {0, 1, "40000", false, "This value must be between 0 and 32767"},
      {0, 1, "32000", true, ""},
      {5, 0, "800", true, ""},
      {5, 0, "800.5", false, "This value must be between 0 and 800"},
      {5, 1, "200", true, ""},
      {5, 1, "200.01", false, "This value must be between 0 and 200"},
      {5, 1, "", true, ""},
      {6, 3, "600", true, ""},
      {6, 3, "600.01", false, "This value must be between 0 and 600"},
      {3, 0, "100000", true, ""},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    ParameterDialog dialog(program_, c.shape, 1);
    EXPECT_EQ(dialog.Check(c.field, c.text), c.accepted) << c.shape << " " << c.text;
    if (!c.accepted) {
      // Each refusal posts exactly one box, the limit sentence with a full stop added, under
      // "Invalid Number"; boxes_ is cleared per case so the count is per check.
      ASSERT_EQ(boxes_.count(), 1u) << c.text;
      EXPECT_EQ(boxes_.last()->text, std::string(c.message) + ".") << c.text;
      EXPECT_EQ(boxes_.last()->caption, "Invalid Number");
    }
  }
  // Each leaving of the ramp's dwell field asks the card for P14.
  link_.sent.clear();
  ParameterDialog ramp(program_, 2, 1);
  ramp.Check(2, "10");
  ramp.Check(2, "20");
  EXPECT_EQ(link_.sent, (Texts{"P14", "P14"}));
  // The sweep time is checked as it is typed: 601 fails at the third key.
  boxes_.Clear();
  ParameterDialog sweep(program_, 6, 1);
  EXPECT_TRUE(sweep.Check(3, "6"));
  EXPECT_TRUE(sweep.Check(3, "60"));
  EXPECT_FALSE(sweep.Check(3, "601"));
  EXPECT_EQ(boxes_.count(), 1u);
}

TEST_F(TrajectoryDialogsTest, OpeningSetsTheLoopChoiceOfItsOwnTrajectory) {
  auto& c = program_.Config;
  // Each call builds a temporary dropped without Ok, yet trajectory 1's impulse choice still goes
  // from 0 to 2.
  ParameterDialog(program_, 0, 1);  // opened and cancelled
  EXPECT_EQ(c.Trajectory1.Impulse.ImpulseType, 2);
  c.Trajectory1.Impulse.ImpulseType = 1;
  // A choice already made (1) is kept, and opening trajectory 2's impulse dialog leaves its choice
  // at 0.
  ParameterDialog(program_, 0, 2);
  EXPECT_EQ(c.Trajectory1.Impulse.ImpulseType, 1);
  EXPECT_EQ(c.Trajectory2.Impulse.ImpulseType, 0);
  // The step, sine, sweep and user dialogs set 2 only on the trajectory they were opened for.
  ParameterDialog(program_, 1, 2);
  EXPECT_EQ(c.Trajectory2.Step.StepType, 2);
  EXPECT_EQ(c.Trajectory1.Step.StepType, 0);
  ParameterDialog(program_, 5, 1);
  EXPECT_EQ(c.Trajectory1.Sine.SineType, 2);
  ParameterDialog(program_, 6, 2);
  EXPECT_EQ(c.Trajectory2.SineSweep.SineType, 2);
  ParameterDialog(program_, 7, 2);
  EXPECT_EQ(c.Trajectory2.User.Type, 2);

  // Trajectory 2's ramp leaves trajectory 1's alone.
  c.Trajectory1.Ramp.RampSize = 7;
  // At counts scale 1 the typed numbers are stored as they stand, all into Trajectory2.Ramp.
  ParameterDialog ramp(program_, 2, 2);
  EXPECT_TRUE(ramp.Ok({"500", "1000", "100", "3"}));
  EXPECT_EQ(c.Trajectory2.Ramp.RampSize, 500);
  EXPECT_EQ(c.Trajectory2.Ramp.RampVelocity, 1000);
  EXPECT_EQ(c.Trajectory2.Ramp.RampTime, 100);
  EXPECT_EQ(c.Trajectory2.Ramp.RampReps, 3);
  EXPECT_EQ(c.Trajectory1.Ramp.RampSize, 7);
}

TEST_F(TrajectoryDialogsTest, SineSweepOkStoresTheModeAndForgetsTheSamples) {
  program_.Data.SampleCount = 500;
  ParameterDialog sweep(program_, 6, 2);
  // The ticked logarithmic flag stores SweepMode 2, and this Ok drops the 500 gathered samples.
  EXPECT_TRUE(sweep.Ok({"100", "1", "50", "20"}, true));
  const auto& s = program_.Config.Trajectory2.SineSweep;
  EXPECT_EQ(s.SweepMode, 2);
  EXPECT_EQ(s.SineSizeClosed, 100);
  EXPECT_EQ(s.StartFrequency, 1);
  EXPECT_EQ(s.EndFrequency, 50);
  EXPECT_EQ(s.SweepTime, 20);
  EXPECT_EQ(program_.Data.SampleCount, 0);
  ParameterDialog linear(program_, 6, 2);
  // An Ok with the box clear stores mode 1 again, even with the texts unchanged.
  EXPECT_TRUE(linear.Ok(linear.shown(), false));
  EXPECT_EQ(s.SweepMode, 1);
}

TEST_F(TrajectoryDialogsTest, UserShapeNeedsAnExistingFileAndASegmentTimeInBounds) {
  // Each run gets its own folder under the gtest temp directory, named by the random seed, holding
  // a two-line points file.
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) /
      ("user_shape_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "points.trj").string();
  std::ofstream(file) << "1\n5\n";
  auto& c = program_.Config;
  c.Trajectory1.User.SegmentTime = 20;

  ParameterDialog missing(program_, 7, 1);
  // The file is checked first: a missing path, a folder and an empty name are each refused with a
  // box and a beep, and nothing is stored, not even the ticked splined flag.
  EXPECT_FALSE(missing.Ok({(dir / "absent.trj").string(), "20"}, false, true));
  EXPECT_FALSE(missing.Ok({dir.string(), "20"}, false, true));  // a folder is no file
  EXPECT_FALSE(missing.Ok({"", "20"}, false, true));
  ASSERT_EQ(boxes_.count(), 3u);
  EXPECT_EQ(boxes_.last()->text, "User Defined Trajectory file could not be found");
  EXPECT_EQ(boxes_.last()->caption, program_.ProgramTitle);
  EXPECT_EQ(boxes_.last()->flags, platform::kMbOk | platform::kMbIconError);
  EXPECT_EQ(windows_.beeps, 3);
  EXPECT_EQ(c.UserTrajectoryFilename, "");
  EXPECT_EQ(c.Trajectory1.User.DataSplined, 0);

  boxes_.Clear();
  ParameterDialog bad_time(program_, 7, 1);
  // With the file found, its name and the ticked splined flag (-1) are stored before the segment
  // time is checked; 5 is refused and the old 20 kept.
  EXPECT_FALSE(bad_time.Ok({file, "5"}, false, true));
  EXPECT_EQ(boxes_.last()->text, "Segment time must be larger than 10");
  EXPECT_EQ(boxes_.last()->caption, "Bad Value");
  EXPECT_EQ(c.UserTrajectoryFilename, file);  // already stored
  EXPECT_EQ(c.Trajectory1.User.DataSplined, -1);
  EXPECT_EQ(c.Trajectory1.User.SegmentTime, 20);
  // The upper bound is 1000 itself: 1000.5 is refused, while 1000 passes on trajectory 2 below.
  EXPECT_FALSE(bad_time.Ok({file, "1000.5"}, false, true));
  EXPECT_EQ(boxes_.last()->text, "Segment time must be smaller than 1000");

  // Trajectory 2 writes its own filename field, and an unticked splined box stores 0.
  ParameterDialog good(program_, 7, 2);
  EXPECT_TRUE(good.Ok({file, "1000"}, false, false));
  EXPECT_EQ(c.UserTrajectory2Filename, file);
  EXPECT_EQ(c.Trajectory2.User.SegmentTime, 1000);
  EXPECT_EQ(c.Trajectory2.User.DataSplined, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace trajectory_dialogs_test
}  // namespace zimo::labprog
