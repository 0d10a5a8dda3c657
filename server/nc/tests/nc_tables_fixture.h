// A controller's tables for the offset, axis-word and tool tests: settings in
// a temporary registry, the fake card side, axes added by letter and motor,
// both coordinate systems' offsets, the tool table and the default codes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "nc/language/block_record.h"
#include "nc/language/group_table.h"
#include "nc/translator/axes.h"
#include "nc/translator/control_tables.h"
#include "nc/translator/offsets.h"
#include "nc/translator/settings_store.h"
#include "nc/translator/tools.h"
#include "nc_fakes.h"
#include "temp_home.h"

namespace zimo::nc::testing {

class NcTablesTest : public ::testing::Test {
 protected:
  NcTablesTest() : settings_(0, 0, "C:\\ZIMO\\ZIMOSERVER.EXE"), codes_(DefaultGroupTable(1)) {
    tables_.card = &card_;
    tables_.axes = &axes_;
    tables_.offsets = &offsets_;
    tables_.tools = &tools_;
    tables_.codes = &codes_;
    tables_.settings = &settings_;
    for (auto& o : offsets_) {
      ResetOffsetTables(o);
      UpdateOffsetTotals(o);
    }
    InitBlockRecord(block_, codes_);
  }

  // Configures axis `letter` of cs on motor index `motor`, as the open does.
  NcAxis& AddAxis(unsigned cs, char letter, uint32_t motor, bool metric = false) {
    const std::string section = std::string("Axis") + letter + std::to_string(cs);
    EXPECT_EQ(settings_.SetLong(section, "Enabled", 1), 0);
    EXPECT_EQ(settings_.SetLong(section, "Motor", motor), 0);
    EXPECT_EQ(settings_.SetLong(section, "metricUnits", metric ? 1 : 0), 0);
    NcAxis& a = axes_.axes[static_cast<std::size_t>(axes_.count)];
    EXPECT_TRUE(InitAxis(card_, settings_, &a, cs, letter));
    axes_.slot[cs][AxisAddressCode(letter)] = axes_.count++;
    RecordAxisLetter(offsets_[cs], a);
    return a;
  }
  // A word of the block.
  void Word(int slot, double value) {
    block_.addr_count[slot] = 1;
    block_.addr_value[slot] = value;
  }
  void Group(int group, GFunction f) {
    block_.group_present[group] = 1;
    block_.group_code[group] = codes_[f];
  }
  double& Entry(unsigned cs, int row, int kind) {
    return offsets_[cs].entry[static_cast<std::size_t>(row)][static_cast<std::size_t>(kind)];
  }
  std::string Stored(const std::string& section, const std::string& name) {
    std::string text;
    settings_.GetText(section, name, &text, 400, "<none>");
    return text;
  }

  zimo::testing::TempHome home_;
  NcSettings settings_;
  FakeCardSide card_;
  NcAxisTable axes_;
  std::array<CoordSysOffsets, 2> offsets_{};
  NcToolTable tools_;
  NcGroupTable codes_;
  NcControlTables tables_;
  NcBlockRecord block_{};
};

}  // namespace zimo::nc::testing
