// The block translator of two coordinate systems over fake tables, for the
// translator's tests: the code table, axes given by letter and motor (four
// decimals), both systems' offsets, a tool table of 30 tools, and a block and
// previous record for each system. Translate reads a line into the record
// of its system and returns the card line it makes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "nc/language/block_record.h"
#include "nc/translator/axes.h"
#include "nc/translator/block_reader.h"
#include "nc/translator/line_writer.h"
#include "nc/translator/offsets.h"
#include "nc/translator/tools.h"
#include "nc/translator/translator.h"
#include "nc_fakes.h"

namespace zimo::nc::testing {

// An axis of the fixture: its coordinate system, letter and motor index.
struct FixtureAxis {
  unsigned cs;
  char letter;
  uint32_t motor;
};

class NcTranslatorFixture : public ::testing::Test {
 protected:
  NcTranslatorFixture(NcGroupTable table, std::initializer_list<FixtureAxis> axes)
      : table_(std::move(table)) {
    for (unsigned cs = 0; cs < 2; ++cs) ResetOffsetTables(offsets_[cs]);
    for (const FixtureAxis& axis : axes) AddAxis(axis);
    for (unsigned cs = 0; cs < 2; ++cs) UpdateOffsetTotals(offsets_[cs]);
    tools_.numOfTools = 30;
    tables_.card = &card_;
    tables_.axes = &axes_;
    tables_.offsets = &offsets_;
    tables_.tools = &tools_;
    tables_.codes = &table_;
    translator_.tables = &tables_;
    translator_.num_coord_sys = 2;
    for (unsigned cs = 0; cs < 2; ++cs) {
      InitBlockRecord(block_[cs], table_);
      InitBlockRecord(previous_[cs], table_);
      translator_.cs[cs].block = &block_[cs];
      translator_.cs[cs].previous = &previous_[cs];
      translator_.cs[cs].program_id = 1;
    }
  }

  // Reads line into the record of cs and translates it; the card line.
  std::string Translate(const std::string& line, unsigned cs = 0) {
    NcBlockContext context;
    context.cs = cs;
    context.table = &table_;
    context.card = &card_;
    context.env = &vars_;
    StartBlock(block_[cs], &previous_[cs]);
    ParseWords(context, block_[cs], line.c_str());
    translator_.cs[cs].line = ++line_[cs];
    const std::size_t n = TranslateBlock(translator_, cs, text_, sizeof text_);
    return std::string(text_, n);
  }

  NcGroupTable table_;
  FakeCardSide card_;
  FakeVariables vars_;
  NcAxisTable axes_;
  std::array<CoordSysOffsets, 2> offsets_{};
  NcToolTable tools_;
  NcControlTables tables_;
  NcTranslator translator_;
  NcBlockRecord block_[2];
  NcBlockRecord previous_[2];
  uint32_t line_[2] = {0, 0};
  char text_[kNcLineCapacity];

 private:
  void AddAxis(const FixtureAxis& axis) {
    NcAxis& a = axes_.axes[static_cast<std::size_t>(axes_.count)];
    a.letter = axis.letter;
    a.addressCode = AxisAddressCode(axis.letter);
    a.motorIndex = axis.motor;
    a.coordSys = axis.cs;
    a.precision = 4;
    axes_.slot[axis.cs][a.addressCode] = axes_.count++;
    RecordAxisLetter(offsets_[axis.cs], a);
  }
};

}  // namespace zimo::nc::testing
