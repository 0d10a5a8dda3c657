// The gathering set-up that reaches the card before a run, and the rules of
// the dialog that picks the channels and the period.
#include "labprog/data_gathering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/message.h"
#include "recording_fakes.h"

namespace zimo::labprog {
namespace data_gathering_test {
namespace {

using Texts = std::vector<std::string>;

// The twelve source lines the set-up sends after any period line and before the mask, in this
// order. The cases below change only the second and third, so a plant with other sensors differs
// there alone.
const Texts kSources = {"I21=$8000DC", "I22=$80002B", "I23=$800067", "I24=$8000A3",
                        "I25=$80140A", "I26=$80140B", "I27=$80140C", "I28=$80140D",
                        "I29=$800064", "I30=$8000df", "I31=$00C003", "I32=$00C002"};

class DataGatheringTest : public ::testing::Test {
 protected:
  // Boxes raised by the code under test land in boxes_. The destructor clears the service so it
  // never points at a recorder destroyed with the fixture.
  DataGatheringTest() { platform::SetMessageService(&boxes_); }
  ~DataGatheringTest() override { platform::SetMessageService(nullptr); }

  static Texts Names(const std::vector<GatherSelection::Item>& items) {
    Texts names;
    for (const auto& item : items) names.push_back(item.name);
    return names;
  }

  platform::MessageRecorder boxes_;
  testing::RecordingCommandPath link_;
  testing::RecordingShellWindows windows_;
  // Built from link_ and windows_, so it must stay declared after them, because members are
  // constructed in declaration order.
  LabProgram program_{link_, windows_};
};

TEST_F(DataGatheringTest, SetUpSendsPeriodSourcesAndMask) {
  struct Case {
    int32_t what;
    int16_t period;
    double ts;
    int16_t apparatus;
    Texts head;  // before the sources
    const char* second;
    const char* third;
    const char* mask;
  };
  // The period line carries period times Ts over 0.000884: 2 at 0.001768 gives 4, and 1 at
  // 0.000442 gives .5 with no leading zero. The mask line is WhatToGather cut to twelve bits, in
  // decimal: 0x7FFFF803 becomes 0x803, sent as 2051.
  const Case cases[] = {
      {0x803, 2, 0.001768, 1, {"I19= 4"}, "I22=$80002B", "I23=$800067", "I20= 2051"},
      {0x803, 10, 0.000884, 1, {"I19= 10"}, "I22=$80002B", "I23=$800067", "I20= 2051"},
      // A period of 0 or less leaves the card's period alone.
      {0x803, 0, 0.001768, 1, {}, "I22=$80002B", "I23=$800067", "I20= 2051"},
      {0x1, -3, 0.001768, 1, {}, "I22=$80002B", "I23=$800067", "I20= 1"},
      // The magnetic levitation plant's sensors.
      {0xFFF, 1, 0.001768, 11, {"I19= 2"}, "I22=$80011B", "I23=$800157", "I20= 4095"},
      // Bits above the twelve channels never reach the mask.
      {0x7FFFF803, 3, 0.000884, 6, {"I19= 3"}, "I22=$80002B", "I23=$800067", "I20= 2051"},
      {0, 1, 0.000442, 1, {"I19= .5"}, "I22=$80002B", "I23=$800067", "I20= 0"},
  };
  for (const Case& c : cases) {
    link_.sent.clear();
    // -1 marks the card online; the last check below shows that 0 sends nothing at all.
    link_.OnlineFlag = -1;
    program_.Config.WhatToGather = c.what;
    program_.Config.GatherPeriod = c.period;
    program_.Config.Ts = c.ts;
    program_.Config.ApparatusCode = c.apparatus;
    SetupDataGathering(program_);
    Texts expected = c.head;
    Texts sources = kSources;
    sources[1] = c.second;
    sources[2] = c.third;
    expected.insert(expected.end(), sources.begin(), sources.end());
    expected.push_back(c.mask);
    EXPECT_EQ(link_.sent, expected) << c.what << " " << c.period;
  }
  link_.sent.clear();
  link_.OnlineFlag = 0;
  SetupDataGathering(program_);
  EXPECT_TRUE(link_.sent.empty());
}

// Both lists keep channel-bit order. With 0x803 the selected set is bits 0x1, 0x2 and 0x800, and
// the choices are the other torsion bits from 0x4 up to 0x400.
TEST_F(DataGatheringTest, ListsFollowThePlantAndTheChannelOrder) {
  program_.ApparatusTag = "1";
  program_.Config.WhatToGather = 0x803;
  GatherSelection torsion(program_);
  EXPECT_EQ(Names(torsion.selected()),
            (Texts{"Commanded Position 1", "Encoder 1 Position", "Control Effort 2"}));
  EXPECT_EQ(torsion.selected().back().bit, 0x800);
  EXPECT_EQ(Names(torsion.choices()),
            (Texts{"Encoder 2 Position", "Encoder 3 Position", "Variable Q10", "Variable Q11",
                   "Variable Q12", "Variable Q13", "Commanded Position 2", "Encoder 4 Position",
                   "Control Effort 1"}));

  // The leading space in the tag still picks the levitation plant, whose lists lack bits 0x8 and
  // 0x200.
  program_.ApparatusTag = " 11";
  program_.Config.WhatToGather = 0;
  GatherSelection levitation(program_);
  EXPECT_TRUE(levitation.selected().empty());
  EXPECT_EQ(Names(levitation.choices()),
            (Texts{"Commanded Position 1", "Sensor 1 Position", "Sensor 2 Position",
                   "Variable Q10", "Variable Q11", "Variable Q12", "Variable Q13",
                   "Commanded Position 2", "Control Effort 1", "Control Effort 2"}));

  EXPECT_EQ(GatherChannelBit("Sensor 2 Position"), 0x4);
  EXPECT_EQ(GatherChannelBit("Encoder 4 Position"), 0x200);
  EXPECT_EQ(GatherChannelBit("Encoder 5 Position"), 0);
  EXPECT_EQ(GatherChannelName(0x8, true), "");
  EXPECT_EQ(GatherChannelName(0x1000, false), "");
}

TEST_F(DataGatheringTest, AddDeleteAndCancelEditOnlyThePendingSet) {
  program_.ApparatusTag = "1";
  program_.Config.WhatToGather = 0x1;
  GatherSelection dialog(program_);
  EXPECT_EQ(dialog.pending_mask(), 0x1);
  const Texts choices = Names(dialog.choices());
  // Index of Q12 among the choices. Add takes an index into choices, and Delete takes an index
  // into selected.
  const int q12 = static_cast<int>(std::find(choices.begin(), choices.end(), "Variable Q12") -
                                   choices.begin());
  dialog.Add(q12);
  EXPECT_EQ(dialog.pending_mask(), 0x41);
  EXPECT_EQ(Names(dialog.selected()), (Texts{"Commanded Position 1", "Variable Q12"}));
  dialog.Delete(1);
  EXPECT_EQ(dialog.pending_mask(), 0x1);
  // Deleting puts the channel back in its bit-ordered place, so the choices match the first list
  // exactly.
  EXPECT_EQ(Names(dialog.choices()), choices);
  // Nothing selected: a beep and no change.
  dialog.Add(-1);
  dialog.Delete(-1);
  // With one item selected, index 1 is past the end, so each of the three calls beeps.
  dialog.Delete(1);
  EXPECT_EQ(windows_.beeps, 3);
  EXPECT_EQ(dialog.pending_mask(), 0x1);
  // Choice 0 is first Encoder 1 Position (0x2), then Encoder 2 Position (0x4) once the first has
  // moved out: 0x1 | 0x2 | 0x4 gives 0x7.
  dialog.Add(0);
  dialog.Add(0);
  // Cancel: the dialog goes without OK and the record keeps its set.
  EXPECT_EQ(dialog.pending_mask(), 0x7);
  EXPECT_EQ(program_.Config.WhatToGather, 0x1);
}

TEST_F(DataGatheringTest, OkStoresChannelsAndPeriodAndForgetsTheSamples) {
  struct Case {
    const char* tag;
    int32_t what;
    const char* period;
    int32_t stored_what;
    int16_t stored_period;
  };
  // Ok rounds half to even (2.5 to 2, 3.5 to 4) and stores text that is no number as 0. It keeps
  // only the bits the plant offers: 0x3FFF becomes 0xFFF, and levitation drops 0x8 and 0x200 from
  // 0x20F. It also clears the samples.
  const Case cases[] = {
      {"1", 0x803, "2.5", 0x803, 2},
      {"1", 0x803, "3.5", 0x803, 4},
      {"1", 0x803, "x7", 0x803, 0},
      {"1", 0, "32767", 0, 32767},
      {"1", 0x3FFF, "-1", 0xFFF, -1},
      // Channels the plant does not offer are dropped.
      {"11", 0x20F, "1", 0x7, 1},
  };
  for (const Case& c : cases) {
    program_.ApparatusTag = c.tag;
    program_.Config.WhatToGather = c.what;
    program_.Data.SampleCount = 200;
    GatherSelection dialog(program_);
    EXPECT_TRUE(dialog.Ok(c.period));
    EXPECT_EQ(program_.Config.WhatToGather, c.stored_what) << c.period;
    EXPECT_EQ(program_.Config.GatherPeriod, c.stored_period) << c.period;
    EXPECT_EQ(program_.Data.SampleCount, 0);
  }
  EXPECT_EQ(boxes_.count(), 0u);

  program_.ApparatusTag = "1";
  program_.Config.WhatToGather = 0x1;
  program_.Config.GatherPeriod = 5;
  program_.Data.SampleCount = 200;
  GatherSelection dialog(program_);
  // The dialog shows the stored period as text before any edit.
  EXPECT_EQ(dialog.period_text(), "5");
  dialog.Add(0);
  // Values outside the 16-bit range, or too large for a double, raise a box and return false.
  // WhatToGather, despite the pending Add, and the sample count stay as they were.
  for (const char* beyond : {"32768", "-32769", "1E400"}) {
    EXPECT_FALSE(dialog.Ok(beyond));
    EXPECT_EQ(boxes_.last()->text, "This value must be between 0 and 32767.");
    EXPECT_EQ(boxes_.last()->caption, "Invalid Number");
  }
  EXPECT_EQ(program_.Config.WhatToGather, 0x1);
  EXPECT_EQ(program_.Config.GatherPeriod, 5);
  EXPECT_EQ(program_.Data.SampleCount, 200);
}

}  // namespace
}  // namespace data_gathering_test
}  // namespace zimo::labprog
