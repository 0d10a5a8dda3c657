// The texts shown for codes: apparatus captions (and the plant they record),
// trajectory titles by type and loop choice, and the plot signal names with
// their way back to a code.
#include "labprog/names.h"

#include <gtest/gtest.h>

#include <string>

#include "labprog/units.h"
#include "recording_fakes.h"

namespace zimo::labprog {
namespace names_test {
namespace {

// Each test gets a fresh LabProgram whose command path and shell windows are recording fakes, so
// nothing reaches a real controller or screen.
class NamesTest : public ::testing::Test {
 protected:
  testing::RecordingCommandPath link_;
  testing::RecordingShellWindows windows_;
  // Members are built in declaration order, so link_ and windows_ must stay above program_, which
  // takes references to both in its constructor.
  LabProgram program_{link_, windows_};
};

TEST_F(NamesTest, ApparatusCaptionsByPlantAndAccessoryRecordThePlant) {
  struct Case {
    int16_t code, accessory;
    const char* caption;
  };
  const Case cases[] = {
      {1, 0, " Apparatus:  Torsion Bar Model R-31 (3 disk)"},
      {1, 1, " Apparatus:  Model R-31 (3 disk) with K88"},
      {2, 2, " Apparatus:  Torsion Bar Model R-31 (2 disk)"},
      {2, 1, " Apparatus:  Model R-31 (2 disk) with K88"},
      {3, -1, " Apparatus:  Linear Inertia Model R-32"},
      {3, 1, " Apparatus:  Model R-32 with K88"},
      {4, 1, " Apparatus:  Pendulum Model R-34"},
      {4, 0, " Apparatus:  Pendulum Model R-34"},
      {6, 0, " Apparatus:  Industrial Emulator Model R-33"},
      {6, 1, " Apparatus:  Model R-33 with K88"},
      {10, 0, " Apparatus:  C. M. G. Model R-36"},
      {10, 1, " Apparatus:  Model R-36 with K88"},
      {11, 1, " Apparatus:  Magnetic Levitation Model R-35"},
      {11, 0, " Apparatus:  Magnetic Levitation Model R-35"},
      {5, 0, " Apparatus:  ???"},
      {0, 1, " Apparatus:  ???"},
      {-3, 1, " Apparatus:  ???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The code is set to 99 before each call, so the check that follows proves the caption call
    // stored the code itself, unknown codes included.
    program_.Config.ApparatusCode = 99;
    EXPECT_EQ(ApparatusCaption(program_, c.code, c.accessory), c.caption);
    EXPECT_EQ(program_.Config.ApparatusCode, c.code);
  }
}

// A loop value of 1 gives "Open Loop" only for impulse, step, sine and sine sweep. Ramp, parabolic
// and cubic are "Closed Loop" even with 1, and any other value (0, 2, -1) gives "Closed Loop".
// Types outside 0..7 give an empty title.
TEST_F(NamesTest, TrajectoryTitlesByTypeAndLoopChoice) {
  struct Case {
    int16_t type;
    int16_t loop;  // written into every loop choice of trajectory 1
    const char* title;
  };
  const Case cases[] = {
      {0, 1, "Open Loop Impulse"},
      {0, 0, "Closed Loop Impulse"},
      {1, 1, "Open Loop Step"},
      {1, 2, "Closed Loop Step"},
      {2, 1, "Closed Loop Ramp"},
      {3, 1, "Closed Loop Parabolic"},
      {4, 1, "Closed Loop Cubic"},
      {5, 1, "Open Loop Sinusoidal"},
      {5, 2, "Closed Loop Sinusoidal"},
      {6, 1, "Open Loop Sine Sweep"},
      {6, -1, "Closed Loop Sine Sweep"},
      {7, 1, "User Defined"},
      {8, 1, ""},
      {-1, 1, ""},
  };
  ExperimentConfiguration& c = program_.Config;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    c.TrajectoryType = k.type;
    // The same value goes into all four loop fields, so each case holds whichever field its type
    // reads.
    c.Trajectory1.Impulse.ImpulseType = c.Trajectory1.Step.StepType = k.loop;
    c.Trajectory1.Sine.SineType = c.Trajectory1.SineSweep.SineType = k.loop;
    EXPECT_EQ(TrajectoryTitle(c), k.title);
  }
  // Each type reads its own loop choice.
  c.TrajectoryType = 6;
  // Sine and sine sweep now disagree: type 6 must read the sweep field to be open, and type 5 must
  // read the sine field to be closed.
  c.Trajectory1.Sine.SineType = 2;
  c.Trajectory1.SineSweep.SineType = 1;
  EXPECT_EQ(TrajectoryTitle(c), "Open Loop Sine Sweep");
  c.TrajectoryType = 5;
  EXPECT_EQ(TrajectoryTitle(c), "Closed Loop Sinusoidal");

  // Trajectory 2 is always closed loop.
  const char* const titles2[] = {"Closed Loop Impulse",    "Closed Loop Step",
                                 "Closed Loop Ramp",       "Closed Loop Parabolic",
                                 "Closed Loop Cubic",      "Closed Loop Sinusoidal",
                                 "Closed Loop Sine Sweep", "User Defined"};
  // A loop value of 1 would make trajectory 1 open loop, so closed titles here show that
  // trajectory 2 ignores these fields.
  c.Trajectory2.Step.StepType = c.Trajectory2.Sine.SineType = 1;
  c.Trajectory2.SineSweep.SineType = 1;
  // titles2 is indexed by the type itself, 0..7.
  for (int16_t type = 0; type <= 7; ++type) {
    c.Trajectory2Type = type;
    EXPECT_EQ(Trajectory2Title(c), titles2[type]) << type;
  }
  // Trajectory 2 has the same bounds as trajectory 1: 8 and -1 both give an empty title.
  c.Trajectory2Type = 8;
  EXPECT_EQ(Trajectory2Title(c), "");
  c.Trajectory2Type = -1;
  EXPECT_EQ(Trajectory2Title(c), "");
}

// Tag "3" gives encoder names. Tag "11" renames encoders 1 and 2 as sensors and drops some codes
// (0x20, 0x2000000), but keeps encoder 3 acceleration and encoder 4 velocity. The tag is a string,
// so "abc" and "" are accepted and still name nothing for the codes below.
TEST_F(NamesTest, SignalNamesDependOnThePlantOfTheLastConnection) {
  program_.ApparatusTag = "3";
  EXPECT_EQ(GatherSourceName(program_, 0x20), "Encoder 3 Position");
  EXPECT_EQ(GatherSourceName(program_, 0x8), "Encoder 1 Position");
  EXPECT_EQ(GatherSourceName(program_, 0x4000000), "Encoder 4 Velocity");
  program_.ApparatusTag = "11";
  EXPECT_EQ(GatherSourceName(program_, 0x20), "");
  EXPECT_EQ(GatherSourceName(program_, 0x8), "Sensor 1 Position");
  EXPECT_EQ(GatherSourceName(program_, 0x2000), "Sensor 2 Acceleration");
  EXPECT_EQ(GatherSourceName(program_, 0x4000), "Encoder 3 Acceleration");
  EXPECT_EQ(GatherSourceName(program_, 0x2000000), "");
  EXPECT_EQ(GatherSourceName(program_, 0x4000000), "Encoder 4 Velocity");
  for (const char* tag : {"", "3", "11", "abc"}) {
    program_.ApparatusTag = tag;
    // These codes have no name under any tag. Among them are zero and 0x3, a code with two bits
    // set.
    for (int32_t code : {0, 0x3, 0x40, 0x80, 0x100, 0x1000000, 0x10000000}) {
      EXPECT_EQ(GatherSourceName(program_, code), "") << tag << " " << code;
    }
  }
  program_.ApparatusTag = "";  // before any connection: the encoder names
  EXPECT_EQ(GatherSourceName(program_, 0x10), "Encoder 2 Position");
}

// For each single-bit code that has a name under tags "1" and "11", the reverse lookup must return
// exactly that bit.
TEST_F(NamesTest, EveryListedNameLeadsBackToItsCode) {
  for (const char* tag : {"1", "11"}) {
    program_.ApparatusTag = tag;
    for (int bit = 0; bit < 32; ++bit) {
      const int32_t code = static_cast<int32_t>(1u << bit);
      const std::string name = GatherSourceName(program_, code);
      if (!name.empty()) {
        EXPECT_EQ(GatherSourceMask(name), code) << name;
      }
    }
  }
  // GatherSourceMask takes no program and therefore no tag. Both the sensor and the encoder
  // spelling of a signal map to the same code, whichever plant was last connected.
  EXPECT_EQ(GatherSourceMask("Sensor 2 Velocity"), 0x400);
  EXPECT_EQ(GatherSourceMask("Encoder 2 Velocity"), 0x400);
  EXPECT_EQ(GatherSourceMask("Control Effort 2"), 0x100000);
  EXPECT_EQ(GatherSourceMask("Encoder 2 Following Error"), 0x80);
  EXPECT_EQ(GatherSourceMask("Encoder 4 Acceleration"), 0x8000000);
}

// A known name is looked up first, so the zero results after it show that no earlier match is
// carried over.
TEST_F(NamesTest, AnUnknownSignalNameGivesNoCodeWhateverCameBefore) {
  EXPECT_EQ(GatherSourceMask("Encoder 2 Velocity"), 0x400);
  // A plot dialog adds or removes this code: an old one would change the
  // wrong signal.
  EXPECT_EQ(GatherSourceMask("Encoder 9 Velocity"), 0);
  // The lookup is case-sensitive: the lowercase spelling of a known name gives 0.
  EXPECT_EQ(GatherSourceMask("encoder 2 velocity"), 0);
  EXPECT_EQ(GatherSourceMask(""), 0);
}

}  // namespace
}  // namespace names_test
}  // namespace zimo::labprog
