// The program buffers of a coordinate system: creating, rewinding and
// aborting, searching, loading and closing the main program, and keeping
// the last block.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "nc/dryrun/macros.h"
#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"
#include "nc/language/messages.h"
#include "nc/runtime/card_side.h"
#include "nc/runtime/controller.h"
#include "nc/translator/block_reader.h"
#include "nc/translator/program_text.h"
#include "nc/translator/translator.h"

namespace zimo::nc {
namespace {

// A search asks the client about its progress every this many lines.
constexpr uint32_t kSearchReportEvery = 50;
// The string shown when a search is asked of a called program.
constexpr uint32_t kStrSearchInCalled = 6014;
// The panel's mode: bits 4 to 7 of the panel's first word.
constexpr uint32_t kPanelWord0 = 14208;
constexpr uint32_t kPanelManual = 2;
constexpr uint32_t kPanelMdi = 3;
constexpr uint32_t kHostSwitches = 14324;

NcProgramBuffer* Top(NcProgramBuffer* p) {
  while (p != nullptr && p->caller != nullptr) p = p->caller;
  return p;
}

// A dword or word of the NC data block as a rewind writes it: to the card
// through its card side (which the rewind's watch leaves out once the card
// fell silent) and to the controller's copy, under the control lock as the
// controller's own setters write them.
void SetRewoundDword(NcControl& c, uint32_t offset, uint32_t value) {
  NcHold control(c.locks().control());
  c.card().WriteDprDword(offset, value);
  c.dpr().SetShared<uint32_t>(offset, value);
}
void SetRewoundWord(NcControl& c, uint32_t offset, uint16_t value) {
  NcHold control(c.locks().control());
  c.card().WriteSharedWord(offset, value);
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

}  // namespace

struct NcProgramOps {
  // Parses one line of program as the parser would (statements run, words
  // read) without translating it: the modal state moves on.
  static void ParseOnly(NcControl& c, unsigned cs, NcProgramBuffer& program, const char* line) {
    NcCoordSysState& s = c.cs_[cs];
    char rewritten[kParserLineRoom];
    const char* text = StartBlock(program.block, &s.previousBlock, line, c.settings_.doFidiaCode,
                                  rewritten, sizeof rewritten);
    if (text == nullptr || c.macros_ == nullptr) return;
    const NcDryRunMacros::LineKind kind = c.macros_->RunLine(program, &s.previousBlock, text);
    // A line a run would refuse (its error recorded) moves the modal state
    // no more than it would in a run: the lines after it start from the
    // state before it.
    using LineKind = NcDryRunMacros::LineKind;
    bool refused = kind == LineKind::kFailed;
    if (kind == LineKind::kBlock) refused = !c.macros_->ReadWords(program, text);
    if (!refused && (kind == LineKind::kBlock || kind == LineKind::kMacroBlock)) {
      refused = RefuseWordWithoutCardText(&c.card_, cs, program.parse_line, program.block);
    }
    if (refused) DropBlock(program.block, s.previousBlock);
  }

  // A line a search goes past: parsed as a run would parse it, or, when a
  // run would refuse it whole for a NUL inside it, its error recorded and
  // the modal state left as it was.
  static void PassLine(NcControl& c, unsigned cs, NcProgramBuffer& program, uint32_t index,
                       const char* line) {
    if (HasTextAfterNul(program.Line(index))) {
      CodeError(c.card_, cs, index + 1, kErrAddressValue);
      return;
    }
    ParseOnly(c, cs, program, line);
  }

  // What a successful search leaves: the found line comes next, sent from
  // there on.
  static void Found(NcControl& c, unsigned cs, NcProgramBuffer& program, uint32_t line) {
    NcCoordSysState& s = c.cs_[cs];
    program.parse_line = line;
    c.EmptyQueue(cs);
    c.SetBufferMode(cs, kFillResetBuffer);
    program.resume_line = line;
    program.jumped_back.clear();
    s.cutLine = 0;
    s.resumeRestate = false;
    s.resumeCutLine = 0;
    // The card's words name the found line of this program, as a rewind's
    // name its first.
    c.SetCardProgramId(cs, program.program_id);
    c.SetCardProgramLine(cs, line);
    c.searching_[cs & 1u] = true;
    char text[kParserLineRoom];
    // A found line a run will refuse (the run records its error) moves
    // nothing.
    if (CopyLine(program, line, text, sizeof text) && !HasTextAfterNul(program.Line(line))) {
      program.parse_line = line + 1;
      ParseOnly(c, cs, program, text);
      program.parse_line = line;
    }
    s.lastBlock = program.block;
    c.SetParserState(cs, kStateParse);
  }

  // A search under way: its system's parser stays idle (the search reads
  // the program, and lets its lock go while it asks the client), and a
  // cycle start waits (nothing the card should run is in its ring yet).
  // At the end the parser takes up the state the search found, unless the
  // program was loaded, closed or rewound meanwhile.
  class SearchRun {
   public:
    SearchRun(NcControl& c, unsigned cs) : c_(c), cs_(cs & 1u) {
      ++c_.searchRunning_[cs_];
      after_ = c_.cs_[cs_].parserState.load();
      c_.SetParserState(cs_, kStateIdle);
    }
    ~SearchRun() {
      // Found() set the state the search leaves; otherwise the one before.
      uint32_t idle = kStateIdle;
      if (!found_) c_.cs_[cs_].parserState.compare_exchange_strong(idle, after_);
      --c_.searchRunning_[cs_];
    }
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;
    void Found() { found_ = true; }

   private:
    NcControl& c_;
    unsigned cs_;
    uint32_t after_ = kStateIdle;
    bool found_ = false;
  };

  // Asks the client how a search goes on: true to go on.
  static bool Progress(NcControl& c, unsigned cs, uint32_t line) {
    if (!c.events_.search_progress) return true;
    return c.events_.search_progress(cs, line) == 1;
  }
};

std::unique_ptr<NcProgramBuffer> NcControl::CreateProgram(unsigned cs, std::string_view path,
                                                          uint32_t repeat,
                                                          NcProgramBuffer* caller,
                                                          bool create_when_missing) {
  NcProgramOptions options;
  options.cs = cs;
  options.device = static_cast<int>(deviceNumber_);
  options.control = static_cast<int>(controlIndex_);
  options.program_id = programCounter_++;
  options.repeat = repeat;
  options.create_when_missing = create_when_missing;
  return CreateProgramBuffer(card_, path, options, cs_[cs & 1u].previousBlock, caller);
}

NcProgramBuffer* NcControl::BufferForMode(unsigned cs) {
  // The panel's mode as the monitor carried it out (the buffers follow it
  // there), not read from the card: the program queries run on the
  // serving thread, and a card that stopped answering would keep it.
  NcCoordSysState& s = cs_[cs & 1u];
  return currentMode_.load() == kPanelMdi ? s.mdiProgram.get() : s.mainProgram.get();
}

bool NcControl::ExecutingProgram(unsigned cs, NcProgramBuffer** out) {
  *out = nullptr;
  const uint32_t id = CardProgramId(cs);
  NcProgramBuffer* top = BufferForMode(cs);
  if (top == nullptr) return false;
  NcProgramBuffer* deepest = DeepestProgram(top);
  for (NcProgramBuffer* p = deepest; p != nullptr; p = p->caller) {
    if (p->program_id == id) {
      *out = p;
      return true;
    }
  }
  return false;
}

bool NcControl::HasProgram(unsigned cs) {
  NcHold control(locks_.control());
  return cs_[cs & 1u].currentProgram != nullptr;
}

void NcControl::RewindProgram(unsigned cs, bool abort) {
  // The rewind's card work ends at the card's first unanswered exchange: a
  // card that went silent keeps the caller (a client's rewind or load holds
  // the serving thread and the program and control locks) one time-out of
  // its link, not one per exchange. What is the host's own is done all the
  // same. A reset's preparation watches the card itself.
  NcCardWatch watch(card_.PreparingHere() ? nullptr : &card_);
  const std::string ended =
      "the rewind of coordinate system " + std::to_string((cs & 1u) + 1) + " was ended there.";
  NcHold buffer(locks_.buffer(cs));
  NcCoordSysState& s = cs_[cs & 1u];
  if (s.currentProgram == nullptr) s.currentProgram = BufferForMode(cs);
  if (s.currentProgram == nullptr) {
    SetRewoundDword(*this, kDprProgramLine + 4 * (cs & 1u), 0);
    NcCardWatch::RecordUnanswered(card_, ended);
    return;
  }
  if (abort) {
    char text[32];
    std::snprintf(text, sizeof text, "&%u A", cs + 1);
    card_.SendCommand(text);
  }
  NcProgramBuffer* top = Top(s.currentProgram);
  while (ReturnToCaller(top) != nullptr) {
  }
  for (NcLoopSlot& loop : top->macro.loops) loop = NcLoopSlot{};
  SetRewoundWord(*this, 15324 + 2 * (cs & 1u), 0);
  SetRewoundDword(*this, 15720 + 4 * (cs & 1u), 0);
  const uint32_t mode = card_.GetDprBits(kPanelWord0, 4, 4);
  for (const unsigned bit : {8u, 14u, 13u, 12u}) card_.SetDprBit(kHostSwitches, bit, false);
  top->pass_count = 0;
  top->parse_line = 0;
  top->resume_line = 0;
  top->jumped_back.clear();
  // A roughing cycle's contour left unfinished (an error stopped the reading
  // inside it) does not take the program's first lines when it starts again.
  top->block.capture_flag = 0;
  // Nor does it start with what the lines read before the rewind set in the
  // host's tables for the program's own part (after an end, the next part
  // read ahead sets them again): it starts as after the end of a main
  // program, without scaling, mirror image, local offsets or tool length,
  // until its own lines set them (a program loaded or rewound then went
  // out scaled, mirrored and with the tool's length before them).
  ResetAtMainProgramEnd(tables_, cs & 1u, top->block);
  s.cutLine = 0;
  s.resumeRestate = false;
  s.resumeCutLine = 0;
  // The program starts again from its first line: where the card stands,
  // and where the lines read ahead before started, tell nothing of it.
  translator_.cs[cs & 1u].starts.Restart();
  SetRewoundDword(*this, kDprProgramId + 4 * (cs & 1u), top->program_id);
  s.currentProgram = top;
  translator_.profiles.ClearProfileStore();
  if (parts_ != nullptr) parts_->counters().EndPart();
  EmptyQueue(cs);
  if (abort) SetBufferMode(cs, kFillResetBuffer);
  // A card that did not answer gets no ring opened (its mode is not known
  // either): the stop record says the rewind ended before it.
  if (mode != kPanelManual && !card_.Silenced()) OpenRotary(cs);
  SetParserState(cs, kStateParse);
  SetRewoundDword(*this, kDprProgramLine + 4 * (cs & 1u), 0);
  NcCardWatch::RecordUnanswered(card_, ended);
}

void NcControl::AbortProgram(unsigned cs, bool rewind) {
  NcHold buffer(locks_.buffer(cs));
  NcCoordSysState& s = cs_[cs & 1u];
  if (s.currentProgram == nullptr) return;
  if (rewind) {
    RewindProgram(cs, true);
    return;
  }
  AbortToCardLine(cs);
}

void NcControl::AbortToCardLine(unsigned cs, bool restart) {
  NcHold buffer(locks_.buffer(cs));
  NcCoordSysState& s = cs_[cs & 1u];
  char text[32];
  std::snprintf(text, sizeof text, "&%u A", cs + 1);
  // The abort's answer is read: a card that left it unanswered may not have
  // stopped, so where it stands is not known and nothing of the program is
  // read again for it. A stop record names the line, as a rewind's does.
  bool aborted = true;
  {
    NcCardWatch watch(card_.PreparingHere() ? nullptr : &card_);
    card_.SendCommand(text);
    aborted = !card_.Silenced();
    NcCardWatch::RecordUnanswered(card_, std::string(restart ? "the restart" : "the abort") +
                                             " of coordinate system " +
                                             std::to_string((cs & 1u) + 1) + " was ended there.");
  }
  // The ring's reset is asked for before anything else: until it is done a
  // cycle start is declined. The refusal below records an error, which sets
  // the parser idle; a start let through then ran what the ring held from
  // before the abort, and the reset cut that short.
  resetDone_[cs & 1u] = true;
  SetBufferMode(cs, kFillResetBuffer);
  const bool known = aborted && (s.currentProgram == nullptr || ReadAgainToCardLine(cs));
  EmptyQueue(cs);
  if (!known) {
    // The card stops where it stands; a rewind or a search goes on.
    EnqueueBlock(cs, kStopBlock);
    SetParserState(cs, kStateIdle);
    return;
  }
  if (!restart) {
    SetParserState(cs, kStateParse);
    return;
  }
  // The buffer lock keeps every other state change out; only an error
  // (which idles the parsers without it) turns the restart into one that
  // ends idle.
  std::atomic<uint32_t>& state = s.parserState;
  uint32_t expected = kStateRestart;
  if (!state.compare_exchange_strong(expected, kStateParse) &&
      expected == kStateRestartThenIdle) {
    state = kStateIdle;
  }
}

// A search is asked on the serving thread: while an errand holds the
// program lock past its bound (NcServingHold), the search ends at once,
// finding nothing, as with no program.
bool NcControl::SearchText(unsigned cs, std::string_view text, bool case_sensitive,
                           bool from_start) {
  NcCoordSysState& s = cs_[cs & 1u];
  {
    NcServingHold buffer(*this, cs);
    if (buffer.gave_up()) return false;
    if (s.currentProgram != nullptr && s.currentProgram->caller != nullptr) {
      buffer.Release();
      NotifyMessage(kStrSearchInCalled, NcStringText(kStrSearchInCalled) != nullptr
                                            ? NcStringText(kStrSearchInCalled)
                                            : "");
      return false;
    }
  }
  NcServingHold buffer(*this, cs);
  if (buffer.gave_up() || s.currentProgram == nullptr) return false;
  NcProgramBuffer* const searched = s.currentProgram;
  const uint32_t searched_id = searched->program_id;
  NcProgramBuffer& program = *searched;
  const std::string wanted(text.substr(0, 64));
  if (from_start) {
    s.savedSearchBlock = s.lastBlock;
    s.savedSearchValid = true;
    RewindProgram(cs, true);
    program.search_line = 0;
  } else {
    if (s.savedSearchValid) s.lastBlock = s.savedSearchBlock;
    if (wanted != program.search_text) {
      RewindProgram(cs, true);
      program.search_line = 0;
    }
  }
  program.search_text = wanted;
  NcProgramOps::SearchRun run(*this, cs);
  const std::string needle = case_sensitive ? wanted : Upper(wanted);
  char line[kParserLineRoom];
  for (uint32_t n = 0;; ++n) {
    if (n % kSearchReportEvery == 0) {
      const uint32_t reached = program.search_line;
      buffer.Release();
      const bool go_on = NcProgramOps::Progress(*this, cs, reached);
      if (!go_on) return false;
      if (!buffer.Take()) return false;
      // While the lock was let go the client may have loaded, closed or
      // replaced the program: the search ends with it.
      if (s.currentProgram != searched || searched->program_id != searched_id) return false;
    }
    const uint32_t index = program.search_line;
    if (!ReadLineAt(card_, program, index, line, sizeof line)) break;
    const std::string hay = case_sensitive ? std::string(line) : Upper(line);
    if (hay.find(needle) != std::string::npos) {
      program.search_line = index + 1;
      NcProgramOps::Found(*this, cs, program, index);
      run.Found();
      return true;
    }
    program.parse_line = index + 1;
    NcProgramOps::PassLine(*this, cs, program, index, line);
    program.search_line = index + 1;
  }
  return false;
}

bool NcControl::SearchLine(unsigned cs, uint32_t target, bool from_start) {
  NcServingHold buffer(*this, cs);
  NcCoordSysState& s = cs_[cs & 1u];
  if (buffer.gave_up() || s.currentProgram == nullptr) return false;
  NcProgramBuffer* const searched = s.currentProgram;
  const uint32_t searched_id = searched->program_id;
  NcProgramBuffer& program = *searched;
  if (from_start) program.search_line = 0;
  std::optional<NcProgramOps::SearchRun> run(std::in_place, *this, cs);
  char line[kParserLineRoom];
  uint32_t n = 0;
  bool reached = program.search_line >= target;
  while (!reached) {
    if (n++ % kSearchReportEvery == 0) {
      // The client is asked without the lock; the program it may have
      // loaded, closed or replaced meanwhile ends the search.
      const uint32_t line_reached = program.search_line;
      buffer.Release();
      const bool go_on = NcProgramOps::Progress(*this, cs, line_reached);
      if (!buffer.Take()) return false;
      if (s.currentProgram != searched || searched->program_id != searched_id) return false;
      if (!go_on) break;
    }
    const uint32_t index = program.search_line;
    if (!ReadLineAt(card_, program, index, line, sizeof line)) break;
    program.parse_line = index + 1;
    NcProgramOps::PassLine(*this, cs, program, index, line);
    s.lastBlock = program.block;
    program.search_line = index + 1;
    reached = program.search_line >= target;
  }
  if (reached) NcProgramOps::Found(*this, cs, program, target);
  run.reset();
  SetParserState(cs, kStateParse);
  return reached;
}

void NcControl::KeepLastBlock(unsigned cs) {
  NcHold buffer(locks_.buffer(cs));
  NcCoordSysState& s = cs_[cs & 1u];
  if (!searching_[cs & 1u]) {
    NcHold control(locks_.control());
    const uint32_t n = cs & 1u;
    s.lastBlock.addr_value[kSlotH] = dpr_.Shared<uint16_t>(15572 + 2 * n);
    s.lastBlock.addr_value[kSlotD] = dpr_.Shared<uint16_t>(15684 + 2 * n);
    s.lastBlock.addr_value[kSlotS] = dpr_.Shared<uint32_t>(15268);
    s.lastBlock.addr_value[kSlotT] = dpr_.Shared<uint16_t>(15304 + 2 * n);
  }
  if (s.currentProgram != nullptr) s.currentProgram->block = s.lastBlock;
  translator_.profiles.ClearProfileStore();
}

bool NcControl::LoadProgram(unsigned cs, std::string_view path) {
  // The load's card work (the panel's mode, ^A, the rewind) ends at the
  // card's first unanswered exchange, as the rewind's does.
  NcCardWatch watch(card_.PreparingHere() ? nullptr : &card_);
  const uint32_t mode = card_.GetDprBits(kPanelWord0, 4, 4);
  card_.SendControl(1);
  // A server without windows has no file dialog: no path, nothing loaded.
  if (path.empty()) {
    NcCardWatch::RecordUnanswered(card_, "the load was ended there.");
    return false;
  }
  // Whether the card is in MDI mode is not known: the program loaded
  // stays as it was.
  if (card_.Silenced()) {
    NcCardWatch::RecordUnanswered(card_,
                                  "the load of \"" + std::string(path) +
                                      "\" was ended there; the loaded program is as it was.");
    return false;
  }
  NcHold buffer(locks_.buffer(cs));
  NcCoordSysState& s = cs_[cs & 1u];
  std::unique_ptr<NcProgramBuffer> program = CreateProgram(cs, path, 1, nullptr);
  // A file that cannot be opened leaves the loaded program as it was.
  if (program == nullptr) return false;
  // The record comes from the block parsed last, which may be a roughing
  // cycle's contour still being collected (the parser stops after its last
  // block until the cycle's file has streamed): the new program's blocks
  // are its own, never part of that contour.
  program->block.capture_flag = 0;
  if (mode == kPanelMdi) s.currentProgram = s.mainProgram.get();
  if (s.currentProgram == s.mainProgram.get() || Top(s.currentProgram) == s.mainProgram.get()) {
    s.currentProgram = nullptr;
  }
  s.mainProgram = std::move(program);
  translator_.cs[cs & 1u].starts.Restart();
  s.currentProgram = BufferForMode(cs);
  if (s.currentProgram != nullptr) {
    SetRewoundDword(*this, kDprProgramId + 4 * (cs & 1u), s.currentProgram->program_id);
  }
  store_->SetText("System", cs == 0 ? "LoadedFile0" : "LoadedFile1", path);
  if (mode != kPanelMdi) RewindProgram(cs, true);
  NcCardWatch::RecordUnanswered(card_,
                                "the load of \"" + std::string(path) + "\" was ended there.");
  return true;
}

void NcControl::CloseMainProgram(unsigned cs) {
  NcHold buffer(locks_.buffer(cs));
  NcCoordSysState& s = cs_[cs & 1u];
  if (s.currentProgram != nullptr && Top(s.currentProgram) == s.mainProgram.get()) {
    SetParserState(cs, kStateDropThenIdle);
    s.currentProgram = nullptr;
    SetBufferMode(cs, kFillResetBuffer);
  }
  s.mainProgram.reset();
}

}  // namespace zimo::nc
