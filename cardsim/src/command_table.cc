// The card's command words and the commands that need no more than a table
// entry: identification, program buffers, PLC enables, settings.
#include <algorithm>
#include <string>

#include "cardsim/interpreter.h"

namespace zimo::cardsim {

// The table is built on the first call; as a function-local static its initialization happens
// once, even under concurrent first calls. Every later call returns the same vector.
const std::vector<Interpreter::CommandWord>& Interpreter::CommandTable() {
  static const std::vector<CommandWord> table = [] {
    std::vector<CommandWord> t = {
        {"LISTLINK", &Interpreter::ListLink},
        {"LIST", &Interpreter::List},
        {"TYPE", &Interpreter::Type},
        {"VERSION", &Interpreter::Version},
        {"VER", &Interpreter::Version},
        {"DATE", &Interpreter::Date},
        {"CPU", &Interpreter::Cpu},
        {"OPEN", &Interpreter::Open},
        {"CLOSE", &Interpreter::Close},
        {"CLOS", &Interpreter::Close},
        {"OPN", &Interpreter::Open},
        {"CLEAR", &Interpreter::Clear},
        {"CLR", &Interpreter::Clear},
        {"CLS", &Interpreter::Close},
        {"ENABLEPLCC", &Interpreter::EnablePlcc},
        {"ENAPLCC", &Interpreter::EnablePlcc},
        {"DISABLEPLCC", &Interpreter::DisablePlcc},
        {"DISPLCC", &Interpreter::DisablePlcc},
        {"ENABLEPLC", &Interpreter::EnablePlc},
        {"ENAPLC", &Interpreter::EnablePlc},
        {"DISABLEPLC", &Interpreter::DisablePlc},
        {"DISPLC", &Interpreter::DisablePlc},
        {"SAVE", &Interpreter::Save},
        // GAT and ENDGAT start and stop gathering (gather.cc) and, on
        // older cards, the DPR real-time refresh with it.
        {"ENDGATHER", &Interpreter::EndGather},
        {"ENDGAT", &Interpreter::EndGather},
        {"ENDG", &Interpreter::EndGather},
        {"GATHER", &Interpreter::Gather},
        {"GAT", &Interpreter::Gather},
        {"PE", &Interpreter::ExecutionAddress},
        {"PR", &Interpreter::LinesRemaining},
        {"DELETEGATHER", &Interpreter::DeleteGather},
        {"DELETEGAT", &Interpreter::DeleteGather},
        {"DELGATHER", &Interpreter::DeleteGather},
        {"DELGAT", &Interpreter::DeleteGather},
        {"DEFINEGATHER", &Interpreter::DefineGather},
        {"DEFINEGAT", &Interpreter::DefineGather},
        {"DEFGATHER", &Interpreter::DefineGather},
        {"DEFGAT", &Interpreter::DefineGather},
        {"LISTGATHER", &Interpreter::ListGather},
        {"LISTGAT", &Interpreter::ListGather},
        {"DELETETRACE", &Interpreter::Nothing},
        {"DELETEPLCC", &Interpreter::DeletePlcc},
        {"UNDEFINEALL", &Interpreter::UndefineAll},
        {"UNDEFINE", &Interpreter::Undefine},
        {"UNDEFALL", &Interpreter::UndefineAll},
        {"UNDEF", &Interpreter::Undefine},
        {"RHX", &Interpreter::ReadHexX},
        {"RHY", &Interpreter::ReadHexY},
        {"RHP", &Interpreter::ReadHexP},
        {"RHL", &Interpreter::ReadHexL},
        {"RHD", &Interpreter::ReadHexL},
        {"RX", &Interpreter::ReadX},
        {"RY", &Interpreter::ReadY},
        {"RP", &Interpreter::ReadP},
        {"RL", &Interpreter::ReadL},
        {"RD", &Interpreter::ReadL},
        {"WX", &Interpreter::WriteX},
        {"WY", &Interpreter::WriteY},
        {"WP", &Interpreter::WriteP},
        {"WL", &Interpreter::WriteL},
        {"WD", &Interpreter::WriteL},
        {"J+", &Interpreter::JogPlus},
        {"J-", &Interpreter::JogMinus},
        {"J/", &Interpreter::JogStop},
        {"J=", &Interpreter::JogEquals},
        {"J:", &Interpreter::JogRelative},
        {"J^", &Interpreter::JogRelative},
        {"HM", &Interpreter::HomeMotor},
        {"K", &Interpreter::KillMotor},
        {"O", &Interpreter::OpenLoop},
        {"P", &Interpreter::ReportPosition},
        {"V", &Interpreter::ReportVelocity},
        {"F", &Interpreter::ReportFollowingError},
        {"MS", &Interpreter::RingCommand},
        {"B", &Interpreter::Begin},
        {"R", &Interpreter::RunProgram},
        {"A", &Interpreter::Abort},
        {"Q", &Interpreter::Quit},
        {"PMATCH", &Interpreter::PositionMatch},
        {"PC", &Interpreter::ProgramCounter},
        {"\\", &Interpreter::FeedHold},
        {"H", &Interpreter::FeedHold},
        {"S", &Interpreter::Step},
        {"/", &Interpreter::StopAtMoveEnd},
        {"DEFINEROTARY", &Interpreter::DefineRotary},
        {"DEFINEROT", &Interpreter::DefineRotary},
        {"DEFROTARY", &Interpreter::DefineRotary},
        {"DEFROT", &Interpreter::DefineRotary},
        {"DELETEROTARY", &Interpreter::DeleteRotary},
        {"DELETEROT", &Interpreter::DeleteRotary},
        {"DELROTARY", &Interpreter::DeleteRotary},
        {"DELROT", &Interpreter::DeleteRotary},
        {"DEFINELOOKAHEAD", &Interpreter::DefineLookahead},
        {"DEFINELOOK", &Interpreter::DefineLookahead},
        {"DEFLOOKAHEAD", &Interpreter::DefineLookahead},
        {"DEFLOOK", &Interpreter::DefineLookahead},
        {"DELETELOOKAHEAD", &Interpreter::DeleteLookahead},
        {"DELETELOOK", &Interpreter::DeleteLookahead},
        {"DELLOOKAHEAD", &Interpreter::DeleteLookahead},
        {"DELLOOK", &Interpreter::DeleteLookahead},
        {"FRAX", &Interpreter::FeedRateAxes},
    };
    // Longest first, so "VERSION" wins over "VER" and "V".
    std::stable_sort(t.begin(), t.end(), [](const CommandWord& a, const CommandWord& b) {
      // stable_sort keeps words of equal length in their listed order. "LISTLINK" (8 letters)
      // moves ahead of "LIST" (4), so a LISTLINK line is not taken as LIST.
      return a.word.size() > b.word.size();
    });
    return t;
  }();
  return table;
}

// Type, Version, Date and Cpu ignore anything after the word and answer with one line from model_.
// A return of 0 means no error.
int Interpreter::Type(Scanner&, Reply& reply) {
  reply.lines.push_back(model_.type_text);
  return 0;
}

int Interpreter::Version(Scanner&, Reply& reply) {
  reply.lines.push_back(model_.version);
  return 0;
}

int Interpreter::Date(Scanner&, Reply& reply) {
  reply.lines.push_back(model_.date);
  return 0;
}

int Interpreter::Cpu(Scanner&, Reply& reply) {
  reply.lines.push_back(model_.cpu);
  return 0;
}

int Interpreter::ListLink(Scanner&, Reply& reply) {
  // One entry per line: six hex digits and a separator per entry.
  for (const std::string& entry : model_.link_list) reply.lines.push_back(entry);
  return 0;
}

// The names are canonicalised: "PROGRAM 12" becomes "PROG 12", "PLC 3" stays "PLC 3", and ROTARY
// or ROT becomes "ROT" with no number. On failure *name is left as it was.
bool Interpreter::BufferName(Scanner& s, std::string* name) {
  if (s.AcceptWord("ROTARY") || s.AcceptWord("ROT")) {
    *name = "ROT";
    return true;
  }
  const char* kind = nullptr;
  uint64_t limit = 0;
  if (s.AcceptWord("PROGRAM") || s.AcceptWord("PROG")) {
    kind = "PROG ";
    limit = 32767;
  } else if (s.AcceptWord("PLC")) {
    kind = "PLC ";
    limit = 31;
  } else {
    return false;
  }
  auto n = s.Unsigned();
  // The limit is checked after the number is read: "PLC 32" fails and "PROG 32767" passes.
  if (!n || *n > limit) return false;
  *name = kind + std::to_string(*n);
  return true;
}

// With no argument the open buffer is listed. A named buffer with no stored lines (Buffer returns
// null) still succeeds, with no reply lines.
int Interpreter::List(Scanner& s, Reply& reply) {
  std::string name;
  if (s.AtEnd()) {
    if (open_buffer_.empty()) return card_error::kNoBufferOpen;
    name = open_buffer_;
  } else if (!BufferName(s, &name)) {
    return card_error::kBadCommand;
  }
  if (const auto* lines = Buffer(name)) {
    reply.lines.insert(reply.lines.end(), lines->begin(), lines->end());
  }
  return 0;
}

int Interpreter::Open(Scanner& s, Reply&) {
  std::string name;
  // BINARY must come before the buffer name. "OPEN BIN PROG 1" is refused because only ROT may be
  // binary.
  const bool binary = s.AcceptWord("BINARY") || s.AcceptWord("BIN");
  if (!BufferName(s, &name) || (binary && name != "ROT")) return card_error::kBadCommand;
  // Only one buffer may be open at a time, text or binary; a second OPEN fails until CLOSE.
  if (!open_buffer_.empty() || binary_rotary_open_) return card_error::kBufferInUse;
  // "OPEN BIN ROT", and "OPEN ROT" on an older card while I57 = 1, open the
  // binary rotary buffers: their units come through the DPR and the USB and
  // Ethernet ports, so the lines that follow still run.
  if (name == "ROT" && (binary || (!model_.spran && vars_.I(57) != 0))) {
    // A binary open leaves open_buffer_ empty, so a LIST with no argument still reports no buffer
    // open. Clear checks this flag first.
    binary_rotary_open_ = true;
    return 0;
  }
  // A program that a coordinate system is running cannot be opened for editing. For example, "OPEN
  // PROG 5" while a system runs program 5 returns kRunning.
  for (const auto& [coord, state] : cs_) {
    if (state.running && name == "PROG " + std::to_string(state.program)) {
      return card_error::kRunning;
    }
  }
  open_buffer_ = name;
  buffers_[name];  // an opened buffer exists, even while empty
  BufferChanged(name);
  return 0;
}

int Interpreter::CloseBuffer() {
  // Closing checks the program's structure: a block left open or an ELSE,
  // ENDIF or ENDWHILE without its start is a structural error. The lines
  // stay; such a program does not run.
  std::string name = std::move(open_buffer_);
  // A moved-from std::string is left in a valid but unspecified state, so the explicit clear()
  // makes the buffer certainly closed.
  open_buffer_.clear();
  // The binary flag is dropped too, so one CLOSE ends either kind of open.
  binary_rotary_open_ = false;
  // CLOSE with nothing open is not an error.
  if (name.empty()) return 0;
  // The tables are recompiled before Compiled(name) is read below, so the check sees the lines
  // just entered.
  UpdateProgramTables();
  if (name == "ROT") return 0;
  const CompiledProgram* program = Compiled(name);
  // A buffer with no compiled entry counts as a successful close.
  return program != nullptr && !program->well_formed ? card_error::kStructure : 0;
}

int Interpreter::Close(Scanner&, Reply&) { return CloseBuffer(); }

int Interpreter::Clear(Scanner&, Reply&) {
  if (binary_rotary_open_) return 0;  // the host empties the rings itself
  if (open_buffer_.empty()) return card_error::kNoBufferOpen;
  // The lines go but the entry stays, so a later LIST of this buffer succeeds with nothing to
  // show.
  buffers_[open_buffer_].clear();
  BufferChanged(open_buffer_);
  return 0;
}

// Bits are ORed into *mask, which is never zeroed here, so the caller must pass 0. For example,
// "1,3..5" sets bits 1, 3, 4 and 5, giving 0x3A. On an error, bits from the parts read before it
// are already set.
int Interpreter::ProgramNumbers(Scanner& s, uint32_t* mask) {
  // "n", "n,m,...", or "n..m", each from 0 to 31.
  do {
    auto first = s.Unsigned();
    if (!first || *first > 31) return card_error::kBadCommand;
    uint64_t last = *first;
    if (s.AcceptWord("..")) {
      auto end = s.Unsigned();
      // A descending range such as "5..3" is refused; "5..5" gives a single bit.
      if (!end || *end > 31 || *end < *first) return card_error::kBadCommand;
      last = *end;
    }
    // n never exceeds 31, so 1u << n stays within the 32-bit mask.
    for (uint64_t n = *first; n <= last; ++n) *mask |= 1u << n;
  } while (s.Accept(','));
  return 0;
}

// The list is parsed in full before any change. An error leaves plc_enabled_ untouched.
int Interpreter::PlcList(Scanner& s, bool enable) {
  uint32_t mask = 0;
  if (int error = ProgramNumbers(s, &mask); error != 0) return error;
  if (enable) {
    // A program with a broken structure is not started.
    for (int n = 0; n < 32; ++n) {
      if (((mask >> n) & 1u) == 0) continue;
      const CompiledProgram* program = Compiled("PLC " + std::to_string(n));
      // One badly structured PLC refuses the whole list, so none of the listed PLCs is enabled. A
      // PLC with no compiled entry passes the check.
      if (program != nullptr && !program->well_formed) return card_error::kBadStructureRun;
    }
  }
  // Enabling ORs the listed bits in and disabling clears only them; other PLCs keep their state.
  // For example, with 0b0110 enabled, "DISABLE PLC 1" leaves 0b0100.
  SetPlcEnabled(enable ? (plc_enabled_ | mask) : (plc_enabled_ & ~mask));
  return 0;
}

int Interpreter::EnablePlc(Scanner& s, Reply&) { return PlcList(s, true); }

int Interpreter::DisablePlc(Scanner& s, Reply&) { return PlcList(s, false); }

int Interpreter::Save(Scanner&, Reply&) {
  // The current I-variable values are copied into saved_i_, and saved_or_reset_ records that a
  // save happened.
  saved_i_ = vars_.SnapshotI();
  saved_or_reset_.saved = true;
  return 0;
}

int Interpreter::Nothing(Scanner&, Reply&) { return 0; }

int Interpreter::Undefine(Scanner&, Reply&) {
  // Only the axes_ entry keyed by the current coord_ is erased. UndefineAll below clears every
  // entry.
  axes_.erase(coord_);
  return 0;
}

int Interpreter::UndefineAll(Scanner&, Reply&) {
  axes_.clear();
  return 0;
}

}  // namespace zimo::cardsim
