#include "nc/dryrun/macros.h"

#include <filesystem>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/macro_call.h"
#include "nc/language/macro_line.h"
#include "nc/language/statements.h"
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
    called_ = CallProgramFile(card_, top_, path, options);
    return called_ != nullptr ? &called_->macro : nullptr;
  }
  NcProgramBuffer* called() const { return called_; }

 private:
  NcCardSide& card_;
  NcProgramBuffer* top_;
  NcProgramBuffer& level_;
  uint32_t id_;
  NcProgramBuffer* called_ = nullptr;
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
  const bool macro = ClassifyMacroLine(ctx, cursor, text);
  if (macro && cursor.ok) {
    if (cursor.macro_call) {
      CollectCallArguments(ctx, cursor);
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
  BufferLevel program(level);
  BufferCalls calls(card_, top, level, next_program_id_++);
  NcMacroContext ctx;
  ctx.cs = level.cs;
  ctx.line_number = level.parse_line;
  ctx.card = &card_;
  ctx.env = variables_.get();
  ctx.table = tables_.codes;
  ctx.block = &level.block;
  ctx.level = &program;
  ctx.aliases = &aliases_;
  if (!StartMacroCall(ctx, calls)) return nullptr;
  NcProgramBuffer* called = calls.called();
  called->parse_line = 0;
  called->pass_count = 0;
  // The called level starts from a copy of the caller's block: a modal call
  // left on there would make each of its own moves call it again.
  const int kind = level.block.call_modal_a != 0 ? 1 : level.block.call_modal_b != 0 ? 2 : 0;
  if (kind != 0) {
    called->macro.modal_call_kind = kind;
    called->block.call_modal_a = 0;
    called->block.call_modal_b = 0;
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
  const int modal_kind = level.macro.modal_call_cancelled ? 0 : level.macro.modal_call_kind;
  NcProgramBuffer* caller = ReturnToCaller(top);
  if (caller == nullptr) return &level;
  // The caller's modal call goes on after the level it started.
  if (modal_kind != 0) {
    caller->block.call_modal_a = modal_kind == 1 ? 1 : 0;
    caller->block.call_modal_b = modal_kind == 2 ? 1 : 0;
  }
  BufferLevel program(*caller);
  NcMacroContext ctx;
  // The arguments of a modal call after each move stay for its next call,
  // up to G67; those of any other call end with it.
  ctx.level = modal_kind == 1 ? nullptr : &program;
  ctx.aliases = &aliases_;
  EndMacroCall(ctx, alias);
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
