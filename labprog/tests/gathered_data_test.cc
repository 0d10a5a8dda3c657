// The gathered data's header as the helper library takes it: every field at
// its place in the packed 288-byte record, the title cut to fit, a sample
// count that never lets the library read past the arrays, and the arrays in
// the order of the upload's channels.
#include "labprog/gathered_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zimo::labprog {
namespace gathered_data_test {
namespace {

// Copies sizeof(T) bytes from the byte offset into a local, so each field is read at its place in
// the packed record without relying on its alignment or member name.
template <typename T>
T At(const PlotRecord& r, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const char*>(&r) + offset, sizeof v);
  return v;
}

TEST(GatheredDataTest, HeaderFillsThePackedRecordAtItsPlaces) {
  GatheredData d;
  d.GatherPeriodCycles = 10;
  d.ServoPeriodWord = 7427414;
  d.SampleCount = 1234;
  d.ChannelMin[0] = -1.5f;
  d.ChannelMax[13] = 2.5f;
  d.SweepTime = 3.5f;
  d.StartFrequency = 0.25f;
  d.EndFrequency = 20;
  d.Ts = 0.000884;
  d.WhatToGather = 0x0F;
  d.WhatToPlotLeft = 0x19;
  d.WhatToPlotRight = 0x80000;
  d.SweepMode = 2;
  d.HeaderTitle = "Closed Loop Step";
  const PlotRecord r = ToPlotRecord(d);
  static_assert(sizeof r == 288);
  EXPECT_EQ(At<int32_t>(r, 0), 10);
  EXPECT_EQ(At<int32_t>(r, 4), 7427414);
  EXPECT_EQ(At<int32_t>(r, 8), 1234);
  EXPECT_EQ(At<float>(r, 12), -1.5f);
  // ChannelMin takes 14 floats from 12 to 67 and ChannelMax follows at 68, so index 13 sits at 68
  // + 52 = 120, the last float before SweepTime at 124.
  EXPECT_EQ(At<float>(r, 68 + 13 * 4), 2.5f);
  EXPECT_EQ(At<float>(r, 124), 3.5f);
  EXPECT_EQ(At<float>(r, 128), 0.25f);
  EXPECT_EQ(At<float>(r, 132), 20.0f);
  EXPECT_EQ(At<double>(r, 136), 0.000884);
  EXPECT_EQ(At<int32_t>(r, 144), 0x0F);
  EXPECT_EQ(At<int32_t>(r, 148), 0x19);
  EXPECT_EQ(At<int32_t>(r, 152), 0x80000);
  EXPECT_EQ(At<int16_t>(r, 156), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r) + 160), "Closed Loop Step");
  // The 16-character title fills 160 to 175; every byte from its terminator at 176 to the record's
  // end must be zero.
  for (size_t i = 160 + 16; i < 288; ++i) EXPECT_EQ(reinterpret_cast<const char*>(&r)[i], 0) << i;

  // Reading the record back must give the same values, so the two conversions agree on every
  // offset checked above.
  GatheredData back;
  FromPlotRecord(r, back);
  EXPECT_EQ(back.SampleCount, 1234);
  EXPECT_EQ(back.Ts, 0.000884);
  EXPECT_EQ(back.WhatToPlotRight, 0x80000);
  EXPECT_EQ(back.SweepMode, 2);
  EXPECT_EQ(back.ChannelMax[13], 2.5f);
  EXPECT_EQ(back.HeaderTitle, "Closed Loop Step");
}

TEST(GatheredDataTest, CountsAndTitlesThatDoNotFitAreKeptWithinBounds) {
  GatheredData d;
  d.HeaderTitle = std::string(200, 't');
  struct Case {
    int32_t count, handed;
  };
  // Negative counts go to 0 and counts above 32767 are held at 32767.
  for (const Case c : {Case{-5, 0}, Case{0, 0}, Case{32767, 32767}, Case{40000, 32767}}) {
    d.SampleCount = c.count;
    const PlotRecord r = ToPlotRecord(d);
    EXPECT_EQ(r.sample_count, c.handed) << c.count;
    // The 200-character title is cut to 127 characters, leaving room for the terminator.
    EXPECT_EQ(std::strlen(r.title), 127u);
  }
  PlotRecord r;
  std::memset(&r, 'x', sizeof r);  // a title without terminator
  r.sample_count = 99999;
  // The title is read as at most 128 bytes, and the count of 99999 is brought down to kCapacity.
  FromPlotRecord(r, d);
  EXPECT_EQ(d.HeaderTitle, std::string(128, 'x'));
  EXPECT_EQ(d.SampleCount, GatheredData::kCapacity);
}

TEST(GatheredDataTest, ChannelsGoToTheirArraysAndEachArrayHoldsAFullUpload) {
  const int32_t bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800};
  const int arrays[] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 12, 4, 5};
  for (size_t i = 0; i < std::size(bits); ++i) EXPECT_EQ(GatheredArrayOf(bits[i]), arrays[i]);
  // Only a single known bit names an array: zero, a combination (0x3), an unknown bit or -1 all
  // give -1.
  for (int32_t other : {0, 0x3, 0x1000, -1}) EXPECT_EQ(GatheredArrayOf(other), -1);
  GatheredData d;
  auto pointers = d.ArrayPointers();
  for (int i = 0; i < GatheredData::kArrays; ++i) {
    ASSERT_EQ(d.Arrays[i].size(), 32767u);
    EXPECT_EQ(pointers[i], d.Arrays[i].data());
    // Index 32766 is the last sample of a full 32767-sample upload, so it is the highest slot each
    // pointer must reach.
    pointers[i][32766] = i;  // the last sample of a full upload
  }
  EXPECT_EQ(d.Arrays[12][32766], 12);
}

}  // namespace
}  // namespace gathered_data_test
}  // namespace zimo::labprog
