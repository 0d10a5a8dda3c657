#include "nc/dryrun/dry_run.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "corvan/rotary_api.h"
#include "nc/dryrun/macros.h"
#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/macro_call.h"
#include "nc/language/error_ids.h"
#include "nc/language/scanner.h"
#include "nc/translator/axes.h"
#include "nc/translator/block_reader.h"
#include "nc/translator/group_loader.h"
#include "nc/translator/handshakes.h"
#include "nc/translator/line_writer.h"
#include "nc/translator/offsets.h"
#include "nc/translator/program_text.h"
#include "nc/translator/settings_store.h"
#include "nc/translator/subprogram_path.h"
#include "nc/translator/tools.h"
#include "nc/translator/translator.h"

namespace zimo::nc {
namespace {

// The converter's block of binary rotary words.
constexpr std::size_t kRotaryBlockBytes = 608;
// The longest line the card's file feed takes, its line end included.
constexpr std::size_t kFileLineLimit = 255;

// One line of a text file as the card's file feed reads it: up to the line
// end, a carriage return before it dropped. 0 at the end of the file, -1 on
// a read error, else 1.
int ReadFileLine(std::FILE* file, std::string* line) {
  line->clear();
  bool any = false;
  for (;;) {
    const int c = std::getc(file);
    if (c == EOF) {
      if (std::ferror(file) != 0) return -1;
      break;
    }
    any = true;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  if (!any) return 0;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return 1;
}

}  // namespace

// --- The card side ------------------------------------------------------------

void NcDryRunCard::RecordError(unsigned cs, const NcErrorReport& report) {
  errors.emplace_back(cs, report);
}
void NcDryRunCard::QueueCardLine(unsigned cs, std::string_view text) {
  queued.push_back({cs, std::string(text)});
}
void NcDryRunCard::SendCommand(std::string_view line) { commands.emplace_back(line); }
void NcDryRunCard::StoreChange(std::string_view) {}
uint32_t NcDryRunCard::GetDprBits(uint32_t offset, unsigned first, unsigned count) {
  const auto it = dpr.find(offset);
  const uint32_t word = it == dpr.end() ? 0 : it->second;
  const uint32_t mask = count >= 32 ? ~0u : (1u << count) - 1u;
  return first >= 32 ? 0 : (word >> first) & mask;
}
bool NcDryRunCard::GetDprBit(uint32_t offset, unsigned bit) {
  return GetDprBits(offset, bit, 1) != 0;
}
void NcDryRunCard::SetDprBit(uint32_t offset, unsigned bit, bool value) {
  if (bit >= 32) return;
  if (value) {
    dpr[offset] |= 1u << bit;
  } else {
    dpr[offset] &= ~(1u << bit);
  }
}
void NcDryRunCard::MotorStatusWords(unsigned, uint32_t* servo, uint32_t* status, bool* older) {
  *servo = 0;
  *status = 0;
  *older = false;
}
void NcDryRunCard::NotifyMessage(uint32_t id, std::string_view text) {
  NcErrorReport report;
  report.id = id;
  report.mode = NcErrorMode::kMessage;
  report.type = NcErrorType::kSystem;
  report.text = std::string(text);
  errors.emplace_back(0, report);
}
long NcDryRunCard::AskClient(uint32_t, std::string_view) { return 0; }
uint16_t NcDryRunCard::ReadSharedWord(uint32_t offset) {
  const auto it = shared_words.find(offset);
  return it == shared_words.end() ? 0 : it->second;
}
void NcDryRunCard::WriteSharedWord(uint32_t offset, uint16_t value) {
  shared_words[offset] = value;
}
void NcDryRunCard::SetSharedWordCopy(uint32_t offset, uint16_t value) {
  shared_words[offset] = value;
}

std::string ShowCarriageReturns(std::string_view text) {
  std::string shown;
  shown.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else {
      shown += c;
    }
  }
  return shown;
}

void WriteShownLine(std::ostream& out, std::string_view text) {
  // A line without a carriage return goes out with its line end in one write.
  char whole[kNcLineCapacity + 1];
  if (text.size() < sizeof whole && text.find('\r') == std::string_view::npos) {
    std::memcpy(whole, text.data(), text.size());
    whole[text.size()] = '\n';
    out.write(whole, static_cast<std::streamsize>(text.size() + 1));
    return;
  }
  for (;;) {
    const std::size_t cr = text.find('\r');
    if (cr == std::string_view::npos) break;
    out.write(text.data(), static_cast<std::streamsize>(cr));
    out.write("\\r", 2);
    text.remove_prefix(cr + 1);
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.put('\n');
}

// --- The run ------------------------------------------------------------------

struct NcDryRun::Impl {
  explicit Impl(const NcDryRunOptions& o) : options(o), settings(o.device, o.controller) {}

  NcDryRunOptions options;
  NcDryRunCard card;
  NcSettings settings;
  std::unique_ptr<NcDryRunMacros> macros;
  NcGroupTable table{};
  NcAxisTable axes;
  std::array<CoordSysOffsets, 2> offsets{};
  NcToolTable tools;
  NcControlTables tables;
  NcTranslator translator;
  // What the fill thread reads: the coordinate systems' fill modes and the
  // cycle files a lathe cycle hands it.
  std::array<NcFillModeState, 2> fill;
  std::array<NcCycleFiles, 2> cycle_files;
  NcBlockRecord previous{};
  std::unique_ptr<NcProgramBuffer> program;
  bool keep_lines = true;
  std::ostream* output = nullptr;  // where queued lines go at once, if set
  char line[kParserLineRoom];
  char rewritten[kParserLineRoom];
  char text[kNcLineCapacity];

  void Load();
  bool Start(std::unique_ptr<NcProgramBuffer> buffer, NcDryRunResult* result);
  // where: what the line is, for the reason of a stop ("" for the
  // program's parse line).
  bool Queue(std::string_view line_text, NcDryRunResult* result, std::string_view where = {});
  bool StreamCycleFile(NcDryRunResult* result);
  // The end of the main program: its resets, in the record a next run
  // starts from as well (see ResetAtMainProgramEnd).
  void EndMainProgram(NcProgramBuffer& main) {
    RefuseContourAtProgramEnd(translator, options.cs, main.block);
    ResetAtMainProgramEnd(tables, options.cs, main.block);
    ResetAtMainProgramEnd(tables, options.cs, previous);
  }
  // A queued line: written out at once when streaming, else kept.
  void Keep(std::string_view line_text) {
    if (output != nullptr) {
      WriteShownLine(*output, line_text);
    } else {
      card.QueueCardLine(options.cs, line_text);
    }
  }
};

void NcDryRun::Impl::Load() {
  uint32_t machine_type = 1, num_cs = 1, num_tools = 30, five_axis = 0, precision = 9,
           blocks = 10, dwell = 10;
  settings.GetLong("System", "machineType", &machine_type, 1);
  settings.GetLong("System", "numOfCoordSys", &num_cs, 1);
  if (num_cs > 2 || num_cs == 0) num_cs = 1;
  settings.GetLong("System", "numOfTools", &num_tools, 30);
  if (num_tools > 100) num_tools = 100;
  settings.GetLong("System", "nFiveAxisMode", &five_axis, 0);
  settings.GetLong("System", "NonAxisPrecision", &precision, 9);
  settings.GetLong("System", "ContNMBlocks", &blocks, 10);
  settings.GetLong("System", "ContNMB_ms_Delay", &dwell, 10);
  if (dwell > 1000) dwell = 1000;
  double gage = 0.0;
  settings.GetDouble("System", "GageBlock", &gage, 0.0);

  table = LoadGroupTable(settings, machine_type);
  axes.machineType = static_cast<int>(machine_type);
  axes.numCoordSys = num_cs;
  axes.metricInputCode = static_cast<uint32_t>(table[kMetricInput]);
  // The machine's units (group 6's default, the panel's metric switch) until
  // a program's reading sets its own (G20, G21; see NcTablesMacroMachine).
  const bool metric = table.group_default[6] != table[kInchInput];
  for (uint32_t& units : axes.unitsCode) {
    units = static_cast<uint32_t>(metric ? table[kMetricInput] : table[kInchInput]);
  }
  for (unsigned cs = 0; cs < 2; ++cs) {
    ResetOffsetTables(offsets[cs]);
    if (cs >= num_cs) continue;
    for (const char letter : {'A', 'B', 'C', 'X', 'Y', 'Z', 'U', 'V', 'W'}) {
      if (axes.count >= kMaxAxes) break;
      NcAxis& axis = axes.axes[static_cast<std::size_t>(axes.count)];
      if (!InitAxis(card, settings, &axis, cs, letter)) {
        axis = NcAxis{};
        continue;
      }
      axes.slot[cs][AxisAddressCode(letter)] = axes.count++;
      RecordAxisLetter(offsets[cs], axis);
    }
    ReadCoordSysSettings(settings, offsets[cs], cs);
    UpdateOffsetTotals(offsets[cs]);
  }
  tools.numOfTools = num_tools;
  tools.fiveAxisMode = five_axis;
  tools.gageBlock = gage;
  LoadToolTable(settings, tools, static_cast<uint32_t>(options.controller));

  tables.card = &card;
  tables.axes = &axes;
  tables.offsets = &offsets;
  tables.tools = &tools;
  tables.codes = &table;
  tables.settings = &settings;
  translator.tables = &tables;
  translator.num_coord_sys = num_cs;
  translator.non_axis_precision = static_cast<int>(precision);
  translator.handshake_settings.blocks_between_dwells = blocks;
  translator.handshake_settings.dwell_ms = dwell;
  for (unsigned cs = 0; cs < 2; ++cs) {
    translator.cs[cs].fill_mode = &fill[cs];
    translator.cs[cs].cycle_files = &cycle_files[cs];
  }
  InitBlockRecord(previous, table);
  macros = std::make_unique<NcDryRunMacros>(card, tables, settings, options.device,
                                            options.controller);
}

bool NcDryRun::Impl::Start(std::unique_ptr<NcProgramBuffer> buffer, NcDryRunResult* result) {
  program = std::move(buffer);
  if (program == nullptr) {
    result->ok = false;
    result->stopped = "the program could not be opened";
    return false;
  }
  const unsigned cs = options.cs;
  // A coordinate system the machine does not have has no axes: every axis
  // word would vanish from its lines.
  if (cs >= axes.numCoordSys) {
    program.reset();
    result->ok = false;
    result->stopped = "coordinate system " + std::to_string(cs) +
                      " is not configured (numOfCoordSys is " +
                      std::to_string(axes.numCoordSys) + ")";
    return false;
  }
  NcTranslatorCs& state = translator.cs[cs];
  state.block = &program->block;
  state.previous = &previous;
  state.program_id = program->program_id;
  return true;
}

bool NcDryRun::Impl::Queue(std::string_view line_text, NcDryRunResult* result,
                           std::string_view where) {
  // The converter upper-cases its text in place: it gets a copy.
  char copy[kNcLineCapacity];
  const std::size_t n = line_text.size() < sizeof copy ? line_text.size() : sizeof copy - 1;
  std::memcpy(copy, line_text.data(), n);
  copy[n] = '\0';
  alignas(4) unsigned char words[kRotaryBlockBytes];
  const int32_t count = ZimoDPRAsciiStrToBinary(options.converter_device, copy, words);
  if (count < 0) {
    result->ok = false;
    result->stopped = (where.empty() ? "line " + std::to_string(program->parse_line)
                                     : std::string(where)) +
                      ": the card's converter refused the line (error " + std::to_string(count) +
                      "): " + ShowCarriageReturns(line_text);
    Keep(line_text);
    return false;
  }
  if (keep_lines || output != nullptr) Keep(line_text);
  return true;
}

// The fill thread's file mode: once a block has switched the coordinate
// system to stream its cycle file, every line of the file reaches the card
// before anything queued after that block. At the file's end the stream is
// closed and the queued blocks follow again.
bool NcDryRun::Impl::StreamCycleFile(NcDryRunResult* result) {
  const unsigned cs = options.cs;
  if (fill[cs].mode() != kFillFileToBinary) return true;
  NcCycleFiles& files = cycle_files[cs];
  const std::string name = files.cycle_name();
  std::FILE* file = files.cycle_file();
  bool ok = true;
  if (file == nullptr) {
    ok = false;
    result->stopped = "line " + std::to_string(program->parse_line) +
                      ": the fill mode streams a file but no cycle file is open";
  }
  std::string line;
  for (uint32_t number = 1; ok; ++number) {
    const std::string where = name + " line " + std::to_string(number);
    const int read = ReadFileLine(file, &line);
    if (read == 0) break;
    if (read < 0) {
      ok = false;
      result->stopped = where + ": the cycle file could not be read";
    } else if (line.size() + 1 > kFileLineLimit) {
      ok = false;
      result->stopped = where + ": longer than the card's file feed takes (" +
                        std::to_string(kFileLineLimit - 1) + " characters)";
    } else {
      ok = Queue(line, result, where);
    }
  }
  if (!ok) result->ok = false;
  files.CloseCycleOutputFile();
  fill[cs].SetBufferMode(kFillParsedToBinary);
  return ok;
}

NcDryRun::NcDryRun(const NcDryRunOptions& options) : impl_(std::make_unique<Impl>(options)) {
  if (impl_->options.cs > 1) impl_->options.cs = 0;
  impl_->Load();
}

NcDryRun::~NcDryRun() = default;

NcDryRunCard& NcDryRun::card() { return impl_->card; }
void NcDryRun::set_keep_lines(bool keep) {
  impl_->keep_lines = keep;
  if (!keep) {
    impl_->card.queued.clear();
    impl_->card.errors.clear();
  }
}

void NcDryRun::set_output(std::ostream* out) { impl_->output = out; }

NcDryRunResult NcDryRun::RunFile(std::string_view path) {
  NcDryRunResult result;
  NcProgramOptions options;
  options.cs = impl_->options.cs;
  options.device = impl_->options.device;
  options.control = impl_->options.controller;
  options.program_id = 1;
  if (!impl_->Start(CreateProgramBuffer(impl_->card, path, options, impl_->previous, nullptr),
                    &result)) {
    return result;
  }
  while (Step(&result)) {
  }
  impl_->macros->Save();
  return result;
}

NcDryRunResult NcDryRun::RunText(std::string_view text) {
  NcDryRunResult result;
  auto buffer = std::make_unique<NcProgramBuffer>();
  buffer->cs = impl_->options.cs;
  buffer->program_id = 1;
  buffer->block = impl_->previous;
  buffer->text.assign(text);
  BuildLineIndex(*buffer);
  if (!impl_->Start(std::move(buffer), &result)) return result;
  while (Step(&result)) {
  }
  impl_->macros->Save();
  return result;
}

bool NcDryRun::Step(NcDryRunResult* result) {
  Impl& r = *impl_;
  if (r.program == nullptr) return false;
  NcProgramBuffer& program = *DeepestProgram(r.program.get());
  const unsigned cs = r.options.cs;
  if (r.options.step_limit != 0 && result->steps >= r.options.step_limit) {
    result->ok = false;
    result->stopped = "the run reached its limit of " + std::to_string(result->steps) +
                      " steps before the program's end (last line read: " +
                      std::to_string(program.parse_line) + ")";
    return false;
  }
  // Card lines that can no longer be written (a full disk, a closed pipe)
  // end the run: what comes after would be lost too.
  if (r.output != nullptr && !*r.output) {
    result->ok = false;
    result->stopped = "the card lines could not be written (last line read: " +
                      std::to_string(program.parse_line) + ")";
    return false;
  }
  ++result->steps;
  if (AtProgramEnd(program)) {
    if (program.caller != nullptr) {
      r.macros->EndCalledLevel(r.program.get(), program);
      return true;
    }
    r.macros->EndMainLevel(program);
    r.EndMainProgram(program);
    return false;
  }
  if (!ReadNextLine(r.card, program, r.line, sizeof r.line)) {
    result->ok = false;
    result->stopped = "line " + std::to_string(program.parse_line + 1) + " could not be read";
    return false;
  }
  NcBlockRecord& block = program.block;
  // An error that stops the server's parser ends the run at this line.
  const auto error_ended_the_run = [&] {
    result->ok = false;
    result->stopped = "line " + std::to_string(program.parse_line) + ": an error ended the run";
    return false;
  };
  const char* text =
      StartBlock(block, &r.previous, r.line, false, r.rewritten, sizeof r.rewritten);
  // A macro line runs its statements first (the parser's wait for the card
  // is satisfied at once here).
  const NcDryRunMacros::LineKind kind = r.macros->RunLine(program, &r.previous, text);
  if (kind == NcDryRunMacros::LineKind::kFailed) return error_ended_the_run();
  if (kind == NcDryRunMacros::LineKind::kMacroOnly) return true;
  if (kind == NcDryRunMacros::LineKind::kBlock) {
    // A word that did not read refuses the block whole, and its error ends
    // the run as it stops the server's parser.
    if (!r.macros->ReadWords(program, text)) return error_ended_the_run();
  }

  // A roughing cycle whose Q label never comes stops the run there, as it
  // stops the server's parser: nothing of it is sent.
  uint32_t missing_id = kErrLabelMissing;
  if (const std::string missing = MissingCycleLabel(program, r.table, &missing_id);
      !missing.empty()) {
    NcErrorReport report;
    report.id = missing_id;
    report.mode = NcErrorMode::kStop;
    report.type = NcErrorType::kCode;
    report.line = program.parse_line;
    report.axis = kNoAxis;
    report.text = missing;
    r.card.RecordError(cs, report);
    return error_ended_the_run();
  }

  NcTranslatorCs& state = r.translator.cs[cs];
  state.block = &block;
  state.program_id = program.program_id;
  state.line = program.parse_line;
  state.program = &program;
  const std::size_t n = TranslateBlock(r.translator, cs, r.text, sizeof r.text);
  ++result->blocks;
  // A block the translator refused (its error recorded) is taken back and
  // has no end (no call); the run reads on, to list what else is wrong.
  if (state.refused) {
    RefuseLine(r.translator, program, r.previous);
    return true;
  }
  // A cycle file the block handed over reaches the card before anything
  // queued after the switch: the block's own text and its end wait in the
  // send queue while the file streams.
  if (!r.StreamCycleFile(result)) return false;
  // G10.2 L2 resets the card's rotary buffer: the dry run's card keeps none.
  if (r.fill[cs].mode() == kFillResetBuffer) r.fill[cs].SetBufferMode(kFillParsedToBinary);
  if (n > 0 && !r.Queue(std::string_view(r.text, n), result)) return false;

  NcBlockEndInput input;
  input.program_at_end = AtProgramEnd(program);
  input.called_program = program.caller != nullptr;
  input.modal_call_a = block.call_modal_a != 0;
  NcBlockEnd end = ChooseBlockEnd(block, r.table, input);
  if (kind == NcDryRunMacros::LineKind::kCall && end.state == kParserRun &&
      end.action != NcBlockEndAction::kKeepModalCall) {
    end.state = kParserCall;  // an aliased M code calls as G65 does
    end.handshake = true;
  }
  if (end.action == NcBlockEndAction::kKeepModalCall) {
    const std::size_t keep = n < sizeof block.modal_call_text ? n : sizeof block.modal_call_text - 1;
    std::memcpy(block.modal_call_text, r.text, keep);
    block.modal_call_text[keep] = '\0';
  } else if (end.action == NcBlockEndAction::kQueueModalCall) {
    if (!r.Queue(block.modal_call_text, result)) return false;
  }
  if (end.handshake) {
    NcLineWriter out(r.text, sizeof r.text);
    const std::size_t m =
        MakeHandshakeBlock(out, cs, end.state, state.handshake, state.program_id, state.line);
    if (m > 0 && !r.Queue(out.view(), result)) return false;
  }
  // Calls and the ends of called programs; the end of the main program
  // (M02, M30, or its last line) ends the run.
  if (end.state == kParserCall) {
    if (r.macros->StartCall(r.program.get(), program) == nullptr) {
      result->ok = false;
      result->stopped = "line " + std::to_string(program.parse_line) + ": the call failed";
      return false;
    }
    return true;
  }
  if (end.state == kParserCalledEnd && program.caller != nullptr) {
    r.macros->EndCalledLevel(r.program.get(), program);
    return true;
  }
  // The main program's M99 ends the dry run (its passes are the card's to
  // repeat); a pass count the runtime refuses is reported here too.
  if (end.state == kParserCalledEnd && block.addr_count[kSlotL] != 0 &&
      !PassCountFits(block.addr_value[kSlotL])) {
    CodeError(r.card, cs, program.parse_line, kErrLetterCodeInvalid, {"L"});
    return error_ended_the_run();
  }
  if (end.state == kParserProgramEnd) r.macros->EndMainLevel(program);
  if (end.state == kParserProgramEnd || end.state == kParserCalledEnd) {
    r.EndMainProgram(program);
    return false;
  }
  return true;
}

void NcDryRun::Print(std::ostream& out) const {
  for (const NcDryRunCard::Line& line : impl_->card.queued) WriteShownLine(out, line.text);
  for (const auto& [cs, report] : impl_->card.errors) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", report.id);
    out << (report.mode == NcErrorMode::kWarning ? "warning " : "error ") << id << " cs " << cs
        << " line " << report.line << ": " << report.text << '\n';
  }
}

}  // namespace zimo::nc
