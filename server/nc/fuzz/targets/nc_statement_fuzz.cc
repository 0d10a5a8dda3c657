// Fuzz target: one macro line classified and run (its call's arguments
// collected, or its statements executed) over the controller's variable map
// with a scripted machine, in a small program whose lines hold labels and
// loop ends. The scan ends inside the line, the current line stays inside
// the program, and every recorded error but a user alarm is in the message
// table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_replay.h"
#include "nc/language/block_record.h"
#include "nc/language/group_table.h"
#include "nc/language/macro_line.h"
#include "nc/language/messages.h"
#include "nc/language/statements.h"
#include "nc_fakes.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Lines 1..6: N10, END1, N20, END2, END3, N30.
class Level final : public zimo::nc::NcProgramLevel {
 public:
  zimo::nc::NcMacroLevel& Macro() override { return macro; }
  uint32_t CurrentLine() override { return current; }
  void SetCurrentLine(uint32_t line) override { current = line; }
  uint32_t FindNLabel(double value) override {
    return value == 10 ? 1 : value == 20 ? 3 : value == 30 ? 6 : 0;
  }
  uint32_t FindEndLine(uint32_t from, double value) override {
    const uint32_t line = value == 1 ? 2 : value == 2 ? 4 : value == 3 ? 5 : 0;
    return line >= from ? line : 0;
  }
  zimo::nc::NcMacroLevel macro;
  uint32_t current = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zimo::nc;
  if (size < 1) return 0;
  const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* text = line.c_str();
  const char* end_of_text = text + std::char_traits<char>::length(text);
  static const NcGroupTable table = [] {
    NcGroupTable t = DefaultGroupTable(1);
    t.uvw_incremental = true;
    return t;
  }();
  testing::FakeCardSide card;
  testing::FakeMachine machine;
  machine.replies = {"1.5"};
  NcCommonVariables commons;
  NcVariables variables(card, machine, commons, table);
  NcBlockRecord block;
  NcBlockRecord previous;
  InitBlockRecord(block, table);
  InitBlockRecord(previous, table);
  Level level;
  level.current = 1 + data[0] % 6;
  level.macro.locals.value[0] = data[0] % 4;
  NcAliasTable aliases;
  ParseAliasSection(aliases, std::string("M50=9100\0M51.5=SUB.NC\0\0", 24));
  variables.SetLevel(0, &level.macro.locals, &block);
  NcMacroContext ctx;
  ctx.card = &card;
  ctx.env = &variables;
  ctx.table = &table;
  ctx.block = &block;
  ctx.previous = &previous;
  ctx.level = &level;
  ctx.aliases = &aliases;
  NcLineCursor cursor;
  variables.SetCursor(&cursor);
  const bool macro = ClassifyMacroLine(ctx, cursor, text);
  Check(cursor.pos >= text && cursor.pos <= end_of_text);
  if (macro && cursor.ok) {
    if (cursor.macro_call) {
      CollectCallArguments(ctx, cursor);
    } else {
      ExecuteMacroLine(ctx, cursor, text);
    }
    Check(cursor.pos >= text && cursor.pos <= end_of_text);
  }
  Check(level.current <= 6);
  Check(block.m_count <= static_cast<uint32_t>(kMaxMWords));
  for (const auto& e : card.errors) {
    Check(e.type != NcErrorType::kCode || NcMessageText(e.id) != nullptr ||
          card.lines.size() == 1);  // a user alarm carries its own number
  }
  return 0;
}
