// The System settings the controller reads at open, with their limits.
#include <gtest/gtest.h>

#include "nc/runtime/settings.h"
#include "nc/translator/settings_store.h"
#include "temp_home.h"

namespace zimo::nc {
namespace settings_test {
namespace {

// With an empty temporary home nothing is stored, so ReadSystemSettings fills every field from its
// default; presetting maxParseAhead to 7 shows that a default replaces a value already in the
// struct instead of leaving it.
TEST(NcSystemSettingsTest, DefaultsWhenNothingIsStored) {
  zimo::testing::TempHome home;
  NcSettings store(0, 0);
  NcSystemSettings s;
  s.maxParseAhead = 7;  // overwritten by the default
  ReadSystemSettings(store, &s);
  EXPECT_EQ(s.operationMode, 0u);
  EXPECT_EQ(s.maxParseAhead, 2000u);
  EXPECT_EQ(s.numCoordSys, 1u);
  EXPECT_EQ(s.numTools, 30u);
  EXPECT_EQ(s.axisDisplayMap, "XYZABCUVW");
  EXPECT_EQ(s.title, "ZIMO CNC Controller");
  EXPECT_EQ(s.rotBufSize[0], 1000u);
  EXPECT_EQ(s.rotBufSize[1], 0u);
  EXPECT_TRUE(s.killOnFatalError);
  EXPECT_TRUE(s.abortOnStopError);
  EXPECT_EQ(s.maxFeedOverride, 200u);
  EXPECT_DOUBLE_EQ(s.leastJogIncrement, 0.0001);
  EXPECT_EQ(s.contNMBDelayMs, 10u);
}

// Each case stores one System value and checks the field it lands in through a pointer to member:
// numOfCoordSys of 3 or 0 becomes 1 while 2 stays, numOfTools of 150 becomes 100, and
// ContNMB_ms_Delay of 5000 becomes 1000, while a value equal to its limit is kept.
TEST(NcSystemSettingsTest, ValuesBeyondTheirLimitsAreReplaced) {
  struct Case {
    const char* name;
    uint32_t stored;
    uint32_t NcSystemSettings::*field;
    uint32_t want;
  };
  const Case cases[] = {
      {"numOfCoordSys", 3, &NcSystemSettings::numCoordSys, 1},
      {"numOfCoordSys", 0, &NcSystemSettings::numCoordSys, 1},
      {"numOfCoordSys", 2, &NcSystemSettings::numCoordSys, 2},
      {"numOfTools", 150, &NcSystemSettings::numTools, 100},
      {"numOfTools", 100, &NcSystemSettings::numTools, 100},
      {"ContNMB_ms_Delay", 5000, &NcSystemSettings::contNMBDelayMs, 1000},
      {"ContNMB_ms_Delay", 1000, &NcSystemSettings::contNMBDelayMs, 1000},
  };
  for (const Case& k : cases) {
    // A fresh temporary home for each case keeps a value stored by one case from reaching the
    // next.
    zimo::testing::TempHome home;
    NcSettings store(0, 1);
    store.SetLong("System", k.name, k.stored);
    NcSystemSettings s;
    ReadSystemSettings(store, &s);
    EXPECT_EQ(s.*k.field, k.want) << k.name << " " << k.stored;
  }
}

// SaveSystemCounters writes the counters and run values back into the store and ReadSystemSettings
// reads them into a fresh struct; the fractional values 90061.5 and 1.25 come back exactly, not
// rounded to whole numbers.
TEST(NcSystemSettingsTest, CountersGoBackIntoSystem) {
  zimo::testing::TempHome home;
  NcSettings store(1, 0);
  NcSystemSettings s;
  s.operatingTotal = 90061.5;
  s.partsTotal = 12;
  s.partsRequired = 5;
  s.partsCount = 2;
  s.fiveAxisMode = 3;
  s.gageBlock = 1.25;
  SaveSystemCounters(store, s);
  NcSystemSettings back;
  ReadSystemSettings(store, &back);
  EXPECT_DOUBLE_EQ(back.operatingTotal, 90061.5);
  EXPECT_EQ(back.partsTotal, 12u);
  EXPECT_EQ(back.partsRequired, 5u);
  EXPECT_EQ(back.partsCount, 2u);
  EXPECT_EQ(back.fiveAxisMode, 3u);
  EXPECT_DOUBLE_EQ(back.gageBlock, 1.25);
}

}  // namespace
}  // namespace settings_test
}  // namespace zimo::nc
