#include "nc/dryrun/macros.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/macro_call.h"
#include "nc/language/macro_line.h"
#include "nc/language/statements.h"
#include "nc/translator/block_reader.h"
#include "nc/translator/program_text.h"
#include "nc/translator/settings_store.h"
#include "nc/translator/subprogram_path.h"
#include "platform/home.h"
#include "platform/win_path.h"

namespace zimo::nc {

namespace {

constexpr std::size_t kPathRoom = 260;

// A program buffer as the statements see it.
class BufferLevel final : public NcProgramLevel {
 public:
  explicit BufferLevel(NcProgramBuffer& b) : b_(b) {}
  NcMacroLevel& Macro() override { return b_.macro; }
  uint32_t CurrentLine() override { return b_.parse_line; }
  void SetCurrentLine(uint32_t line) override { b_.parse_line = line; }
  uint32_t FindNLabel(double value) override {
    uint32_t line = 1;
    return FindLabel(b_, &line, 'N', value, false) ? line : 0;
  }
  uint32_t FindEndLine(uint32_t from, double value) override {
    uint32_t line = from;
    return FindLabel(b_, &line, '>', value, false) ? line : 0;
  }

 private:
  NcProgramBuffer& b_;
};

class BufferCalls final : public NcCallPort {
 public:
  BufferCalls(NcCardSide& card, NcProgramBuffer* top, NcProgramBuffer& level, uint32_t id)
      : card_(card), top_(top), level_(level), id_(id) {}
  bool SubprogramPath(const NcBlockRecord& block, std::string* path) override {
    return BuildSubprogramPath(&level_, block, path, ".NC");
  }
  NcMacroLevel* CallProgram(std::string_view path, uint32_t repeat, bool, uint32_t) override {
    NcProgramOptions options;
    options.cs = level_.cs;
    options.program_id = id_;
    options.repeat = repeat;
    called_ = CallProgramFile(card_, top_, path, options, &too_deep_);
    return called_ != nullptr ? &called_->macro : nullptr;
  }
  bool RefusalRecorded() const override { return too_deep_; }
  NcProgramBuffer* called() const { return called_; }

 private:
  NcCardSide& card_;
  NcProgramBuffer* top_;
  NcProgramBuffer& level_;
  uint32_t id_;
  NcProgramBuffer* called_ = nullptr;
  bool too_deep_ = false;
};

std::string HostPath(const std::string& path) { return platform::ToHostPath(path).string(); }

}  // namespace

NcDryRunMacros::NcDryRunMacros(NcCardSide& card, NcControlTables& tables, NcSettings& settings,
                               int device, int controller)
    : card_(card), tables_(tables), settings_(settings), machine_(tables) {
  const NcSettings paths(device, controller,
                         platform::FromHostPath(platform::ZimoHome() / "zimoserver"));
  variables_ = std::make_unique<NcVariables>(card, machine_, commons_, *tables.codes);
  double hours = 0.0;
  settings.GetDouble("System", "HourTimer", &hours, 0.0);
  StartMacroState(commons_, hours);
  paths.GetPath("System", "VariablesPath", &variables_shown_, kPathRoom, "NcVariables.dat");
  variables_path_ = HostPath(variables_shown_);
  std::error_code ec;
  if (std::filesystem::is_regular_file(variables_path_, ec)) {
    LoadVariablesFile(card, commons_, variables_path_, variables_shown_);
  }
  std::string alias_path;
  paths.GetPath("System", "MCodeAliasPath", &alias_path, kPathRoom, "NcMCodeAlias.dat");
  ReadAliasFile(aliases_, alias_path);
  std::string report;
  settings.GetText("PROBING", "ReportFile", &report, kPathRoom,
                   "C:\\PROGRAMF\\COMMONF\\NcProbeReport.txt");
  if (!report.empty()) report_path_ = HostPath(report);
}

void NcDryRunMacros::Point(NcProgramBuffer& level) {
  variables_->SetLevel(level.cs, &level.macro.locals, &level.block);
  variables_->SetLine(level.parse_line);
  machine_.SetBlock(level.cs, &level.block);
}

NcMacroEnvironment& NcDryRunMacros::Variables(NcProgramBuffer& level) {
  Point(level);
  return *variables_;
}

bool NcDryRunMacros::ReadWords(NcProgramBuffer& level, const char* text) {
  NcBlockContext context;
  context.cs = level.cs;
  context.line_number = level.parse_line;
  context.table = tables_.codes;
  context.card = &card_;
  context.env = &Variables(level);
  return ParseWords(context, level.block, text);
}

NcDryRunMacros::LineKind NcDryRunMacros::RunLine(NcProgramBuffer& level,
                                                 const NcBlockRecord* previous,
                                                 const char* text) {
  Point(level);
  BufferLevel program(level);
  NcMacroContext ctx;
  ctx.cs = level.cs;
  ctx.line_number = level.parse_line;
  ctx.card = &card_;
  ctx.env = variables_.get();
  ctx.table = tables_.codes;
  ctx.block = &level.block;
  ctx.previous = previous;
  ctx.level = &program;
  ctx.aliases = &aliases_;
  ctx.report_path = report_path_;
  NcLineCursor cursor;
  variables_->SetCursor(&cursor);
  // A G65 or alias call leaves the level's modal call for after its return
  // (saved only when one is on: the state is large and most lines have none).
  std::optional<NcModalCallState> modal;
  if (level.block.call_modal_a != 0 || level.block.call_modal_b != 0) {
    modal = SaveModalCall(level.block, level.macro.locals);
  }
  const bool macro = ClassifyMacroLine(ctx, cursor, text);
  if (macro && cursor.ok) {
    if (cursor.macro_call) {
      // A call line refused part-way (an argument that does not read) leaves
      // the level's locals and modal call as they were: the arguments read
      // before the bad one, or a modal call set aside, would otherwise serve
      // the next call once the errors are reset.
      const NcLocalVariables locals = level.macro.locals;
      NcModalCallState held = level.macro.held_modal_call;
      if (modal.has_value() && modal->active && level.block.call_simple != 0) {
        level.macro.held_modal_call = std::move(*modal);
        std::memset(level.macro.locals.set, 0, sizeof level.macro.locals.set);
      }
      CollectCallArguments(ctx, cursor);
      if (!cursor.ok) {
        level.macro.locals = locals;
        level.macro.held_modal_call = std::move(held);
        // Nor does an aliased M code stay taken by a call that never began:
        // the next M code of that alias calls again.
        if (aliases_.pending >= 0) FreeAlias(aliases_, aliases_.pending);
      }
    } else {
      ExecuteMacroLine(ctx, cursor, text);
    }
  }
  variables_->SetCursor(nullptr);
  if (!cursor.ok) return LineKind::kFailed;
  if (!macro) return LineKind::kBlock;
  if (cursor.macro_call) return LineKind::kCall;
  const NcBlockRecord& b = level.block;
  bool words = b.m_count != 0;
  for (int slot = 0; slot < kSlotNone && !words; ++slot) {
    words = slot != kSlotN && slot != kSlotO && b.addr_count[slot] != 0;
  }
  return words ? LineKind::kMacroBlock : LineKind::kMacroOnly;
}

bool NcDryRunMacros::IsStatementLine(NcProgramBuffer& level, const NcBlockRecord* previous,
                                     const char* text) {
  Point(level);
  BufferLevel program(level);
  // The scan may note words in the record: it works on a copy.
  auto scratch = std::make_unique<NcBlockRecord>(level.block);
  NcMacroContext ctx;
  ctx.cs = level.cs;
  ctx.line_number = level.parse_line;
  ctx.card = &card_;
  ctx.env = variables_.get();
  ctx.table = tables_.codes;
  ctx.block = scratch.get();
  ctx.previous = previous;
  ctx.level = &program;
  ctx.aliases = &aliases_;
  NcLineCursor cursor;
  variables_->SetCursor(&cursor);
  const bool macro = ClassifyMacroLine(ctx, cursor, text);
  variables_->SetCursor(nullptr);
  return macro && cursor.ok && !cursor.macro_call;
}

NcProgramBuffer* NcDryRunMacros::StartCall(NcProgramBuffer* top, NcProgramBuffer& level) {
  Point(level);
  // The caller's modal call: the one a G65 or alias of this block set aside,
  // else the one on in its block.
  NcModalCallState caller_modal = level.macro.held_modal_call.active
                                      ? std::move(level.macro.held_modal_call)
                                      : SaveModalCall(level.block, level.macro.locals);
  level.macro.held_modal_call = NcModalCallState();
  BufferLevel program(level);
  BufferCalls calls(card_, top, level, next_id_ ? next_id_() : next_program_id_++);
  NcMacroContext ctx;
  ctx.cs = level.cs;
  ctx.line_number = level.parse_line;
  ctx.card = &card_;
  ctx.env = variables_.get();
  ctx.table = tables_.codes;
  ctx.block = &level.block;
  ctx.level = &program;
  ctx.aliases = &aliases_;
  if (!StartMacroCall(ctx, calls)) {
    RestoreModalCall(caller_modal, level.block, level.macro.locals);
    return nullptr;
  }
  NcProgramBuffer* called = calls.called();
  called->parse_line = 0;
  called->pass_count = 0;
  // The called level starts from a copy of the caller's block: a modal call
  // left on there would make each of its own moves call it again.
  if (caller_modal.active) {
    called->block.call_modal_a = 0;
    called->block.call_modal_b = 0;
    called->macro.caller_modal_call = std::move(caller_modal);
  }
  return called;
}

NcProgramBuffer* NcDryRunMacros::EndCalledLevel(NcProgramBuffer* top, NcProgramBuffer& level) {
  CheckLoopsAtLevelEnd(card_, level.cs, level.parse_line, level.macro);
  if (++level.pass_count < level.repeat_total) {
    level.parse_line = 0;  // once more from the start, with the same locals
    return &level;
  }
  const int alias = level.macro.alias_index;
  // The caller's modal call (program, arguments and kind) goes on after the
  // level returns, whatever modal call the level itself left on, unless a
  // G67 of the level ended it.
  NcModalCallState caller_modal;
  if (!level.macro.modal_call_cancelled) caller_modal = std::move(level.macro.caller_modal_call);
  NcProgramBuffer* caller = ReturnToCaller(top);
  if (caller == nullptr) return &level;
  BufferLevel program(*caller);
  NcMacroContext ctx;
  ctx.level = &program;
  ctx.aliases = &aliases_;
  EndMacroCall(ctx, alias);
  RestoreModalCall(caller_modal, caller->block, caller->macro.locals);
  return caller;
}

void NcDryRunMacros::EndMainLevel(NcProgramBuffer& level) {
  CheckLoopsAtLevelEnd(card_, level.cs, level.parse_line, level.macro);
}

void NcDryRunMacros::Save() {
  uint32_t save = 1;
  settings_.GetLong("System", "PpSaveVarsExit", &save, 1);
  if (save == 0) return;
  uint32_t from = 500;
  uint32_t to = 599;
  settings_.GetLong("System", "PpVarSaveFrom", &from, 500);
  settings_.GetLong("System", "PpVarSaveTo", &to, 599);
  SaveVariablesFile(card_, commons_, variables_path_, variables_shown_, from, to);
}

}  // namespace zimo::nc
