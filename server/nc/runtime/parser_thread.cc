#include "nc/runtime/parser_thread.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "nc/dryrun/macros.h"
#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"
#include "nc/language/macro_call.h"
#include "nc/language/messages.h"
#include "nc/runtime/controller.h"
#include "nc/translator/axes.h"
#include "nc/translator/block_reader.h"
#include "nc/translator/handshakes.h"
#include "nc/translator/line_writer.h"

namespace zimo::nc {
namespace {

using namespace std::chrono_literals;
using LineKind = NcDryRunMacros::LineKind;

// Reports of the waiting states (mode message, type operator message).
constexpr uint32_t kMsgM99Return = 0x40110008;
constexpr uint32_t kMsgM99Repeat = 0x40110009;
constexpr uint32_t kMsgM98Called = 0x4011000A;
constexpr uint32_t kMsgG65Called = 0x4011000B;
constexpr uint32_t kMsgEndMain = 0x4011000C;
constexpr uint32_t kMsgM02End = 0x4011000D;
constexpr uint32_t kMsgM30End = 0x4011000E;
constexpr uint32_t kMsgM99End = 0x4011000F;
constexpr uint32_t kMsgM99Missing = 0x40110010;

NcProgramBuffer* Top(NcProgramBuffer* p) {
  while (p != nullptr && p->caller != nullptr) p = p->caller;
  return p;
}

bool HasM(const NcBlockRecord& b, double m) {
  for (uint32_t i = 0; i < b.m_count && i < 100; ++i) {
    if (b.m_value[i] == m) return true;
  }
  return false;
}

bool HasWord(const NcBlockRecord& b, int slot) { return b.addr_count[slot] != 0; }

}  // namespace

// The parser's steps on one controller; friends of NcControl.
struct NcParserSteps {
  static void Report(NcControl& c, uint32_t id, const NcProgramBuffer& p,
                     std::string_view second = {}) {
    c.AddError(id, NcErrorMode::kMessage, NcErrorType::kOperatorMessage, 0, kNoAxis,
               FormatNcMessage(id, {p.path, second}));
  }

  // A lathe's roughing cycle collects the blocks after it up to its Q
  // label: without that label further on, it would take every later block,
  // the program's end included, and nothing would say why. The cycle's
  // block is then a code error naming the label (which stops the parser,
  // as any code error of its level), and nothing of it is sent.
  static bool CycleLabelMissing(NcControl& c, unsigned cs, NcProgramBuffer& program) {
    uint32_t id = kErrLabelMissing;
    const std::string text = MissingCycleLabel(program, c.codes_, &id);
    if (text.empty()) return false;
    c.AddError(id, NcErrorMode::kStop, NcErrorType::kCode, program.parse_line, kNoAxis, text);
    // The card stops there, as at any code error: it runs the lines before
    // the cycle's and ends, instead of waiting for blocks that never come.
    c.EnqueueBlock(cs, kStopBlock);
    return true;
  }

  // The first line after a resume's place, whatever its kind: from here on
  // a later pass, or a loop or jump back (a statement's as well as a
  // block's), sends its lines before that place again.
  static void PassResumePlace(NcCoordSysState& s, NcProgramBuffer& program) {
    // (A resume from the first line takes the rewind's defaults.)
    s.resumeRestate = program.resume_line > 0;
    const bool cut = s.cutLine != 0 && program.parse_line == s.cutLine &&
                     program.resume_line + 1 == s.cutLine;
    s.resumeCutLine = cut ? s.cutLine : 0;
    s.resumeCutProgram = program.program_id;
    s.cutLine = 0;
    program.resume_line = 0;
  }

  // Why the card's line (the resume's place) may have been run more than
  // once, or null. Inside a WHILE or DO loop of the program being read:
  // known once the reading passes the place with the loop still open, or
  // once the loop's END was read and the place lies between its DO and its
  // END. Between the target and the line of a jump back the card has run
  // (a GOTO's, in this pass of the program): the card went round at least
  // once. Either way the pass the card was in is not known, and the lines
  // read again would go on in the first (its rest cut again, then every
  // later pass). A loop the card had left, or not yet gone round, resumes.
  static const char* ResumePlaceRepeated(const NcCoordSysState& s,
                                         const NcProgramBuffer& program) {
    if (program.resume_line == 0 && s.cutLine == 0) return nullptr;
    static constexpr char kInLoop[] =
        "the card's line is inside a WHILE or DO loop, and which pass of it the card was in is "
        "not known";
    const uint32_t place = s.cutLine != 0 ? s.cutLine : program.resume_line;
    for (const NcLoopSlot& loop : program.macro.loops) {
      if (!loop.InUse()) continue;
      if (program.parse_line > program.resume_line) return kInLoop;
      if (loop.end_line != 0 && loop.do_line <= place && place <= loop.end_line) return kInLoop;
    }
    for (const auto& [target, from] : program.jumped_back) {
      if (target <= place && place <= from) {
        return "the card's line lies between a jump back (a GOTO, or an M99 P return) and its "
               "label, and which time round the card was is not known";
      }
    }
    return nullptr;
  }

  // A jump back the card has run (a GOTO's, or an M99 P's to a label at or
  // before the line it left from): the lines from target to from went again.
  static void NoteJumpBack(NcProgramBuffer& program, uint32_t target, uint32_t from) {
    const std::pair<uint32_t, uint32_t> span{target, from};
    for (const auto& known : program.jumped_back) {
      if (known == span) return;  // a loop's later rounds
    }
    program.jumped_back.push_back(span);
  }

  // A line refused for an error (a word that did not read or has no card
  // text, a statement that failed) leaves none of its words in the record
  // the next line starts from: its modal codes and feed never reached the
  // card (nor runs a lathe cycle it belonged to).
  static void UndoRefusedLine(NcControl& c, unsigned cs, NcProgramBuffer& program) {
    RefuseLine(c.translator_, program, c.cs_[cs].previousBlock);
  }

  // Parses the words of an ordinary line, translates the block when the
  // program is past its resume line, and queues its text and its end.
  static void TranslateAndQueue(NcControl& c, unsigned cs, NcProgramBuffer& program,
                                LineKind kind, const char* text) {
    NcCoordSysState& s = c.cs_[cs];
    NcBlockRecord& block = program.block;
    if (kind == LineKind::kBlock) {
      // A word that did not read (its error recorded) refuses the block:
      // nothing of it is sent, the error stops the reading, and the state
      // the next line starts from is that before it.
      if (!c.macros_->ReadWords(program, text)) {
        UndoRefusedLine(c, cs, program);
        return;
      }
    }
    // The lines before a resume's place are read again, not sent (nor
    // collected into a contour): one the translator would refuse leaves the
    // state as the run before left it.
    if (program.parse_line <= program.resume_line) {
      if (WordWithoutCardText(block) != 0) DropBlock(block, s.previousBlock);
      return;
    }
    if (CycleLabelMissing(c, cs, program)) return;
    NcTranslatorCs& t = c.translator_.cs[cs];
    t.block = &block;
    t.previous = &s.previousBlock;
    t.program_id = program.program_id;
    t.line = program.parse_line;
    t.program = &program;
    // A block resumed after an abort (the lines before it parsed again, not
    // sent) goes on in the program's own modal state, restated as after a
    // search; only a start from the first line takes the rewind's defaults,
    // which would cancel a tool length or cutter compensation mid-program.
    const bool reset = c.resetDone_[cs].exchange(false);
    const bool restate = std::exchange(s.resumeRestate, false);
    const bool resumed = reset && restate;
    t.reset_done = reset && !resumed;
    t.searching = c.searching_[cs].exchange(false) || resumed;
    // The block the abort cut short goes on from where the card stopped.
    const bool cut = s.resumeCutLine != 0 && program.parse_line == s.resumeCutLine &&
                     program.program_id == s.resumeCutProgram;
    s.resumeCutLine = 0;
    // (Refused already when the card could not say where it stopped.)
    const bool known = !(cut && s.cut.refused);
    t.resume_cut = cut ? &s.cut : nullptr;
    t.main_program = program.caller == nullptr && kind != LineKind::kCall;
    char out[kNcLineCapacity];
    const std::size_t n = known ? TranslateBlock(c.translator_, cs, out, sizeof out) : 0;
    t.resume_cut = nullptr;
    // A refused block (its error recorded, which stops the reading) is taken
    // back, and has no end: it calls nothing, G66.1's call included.
    if (known && t.refused) {
      UndoRefusedLine(c, cs, program);
      return;
    }
    // A block whose motion is not written by the motion step (a lathe cycle
    // streamed from its file, a return through a reference point, a block
    // whose move is a card routine's) has no rest the resume can write.
    if (cut && !s.cut.reached && !s.cut.refused) {
      s.cut.refused = true;
      s.cut.why = "a block whose move is not a straight move or an arc of its own";
    }
    if (cut && s.cut.refused) {
      // Its rest cannot be written from what the card reported: nothing of
      // it nor of what follows is sent (the next line would start from the
      // stop point), and the card stops there; a search or a rewind goes on.
      c.AddError(kErrResumeRefused, NcErrorMode::kStop, NcErrorType::kCode, program.parse_line,
                 kNoAxis,
                 std::string("The block the abort cut short cannot go on from where the card "
                             "stopped: ") +
                     s.cut.why + "; the card stops before it");
      c.EnqueueBlock(cs, kStopBlock);
      c.SetParserState(cs, kStateIdle);
      return;
    }
    // A lathe cycle wrote its file: it streams before the block's own text.
    if (s.parserFill.mode() == kFillFileToBinary) {
      s.parserFill.SetBufferMode(kFillParsedToBinary);
      c.EnqueueCycleStream(cs);
    } else if (s.parserFill.mode() == kFillResetBuffer) {
      // G10.2 L2: the fill thread closes and resets the card's rotary buffer.
      s.parserFill.SetBufferMode(kFillParsedToBinary);
      c.SetBufferMode(cs, kFillResetBuffer);
    }
    if (n > 0) c.EnqueueBlock(cs, std::string_view(out, n));

    NcBlockEndInput input;
    input.program_at_end = AtProgramEnd(program);
    input.called_program = program.caller != nullptr;
    input.modal_call_a = block.call_modal_a != 0;
    NcBlockEnd end = ChooseBlockEnd(block, c.codes_, input);
    if (kind == LineKind::kCall && end.state == kParserRun &&
        end.action != NcBlockEndAction::kKeepModalCall) {
      end.state = kParserCall;  // an aliased M code calls as G65 does
      end.handshake = true;
    }
    if (end.action == NcBlockEndAction::kKeepModalCall) {
      const std::size_t keep =
          n < sizeof block.modal_call_text ? n : sizeof block.modal_call_text - 1;
      std::memcpy(block.modal_call_text, out, keep);
      block.modal_call_text[keep] = '\0';
    } else if (end.action == NcBlockEndAction::kQueueModalCall) {
      c.EnqueueBlock(cs, block.modal_call_text);
    }
    if (end.handshake) {
      NcLineWriter writer(out, sizeof out);
      const std::size_t m =
          MakeHandshakeBlock(writer, cs, end.state, t.handshake, program.program_id,
                             program.parse_line);
      if (m > 0) c.EnqueueBlock(cs, writer.view());
    }
    c.SetParserState(cs, static_cast<uint32_t>(end.state));
  }

  // State 0: lines until the state changes, the queue is full or the
  // program ends.
  static void Parse(NcControl& c, unsigned cs) {
    NcCoordSysState& s = c.cs_[cs];
    char line[kParserLineRoom];
    char rewritten[kParserLineRoom];
    while (s.parserState.load() == kStateParse && c.parserRunning_.load()) {
      NcHold buffer(c.locks_.buffer(cs));
      if (s.parserState.load() != kStateParse) break;
      // The next cycle would replace the file still streaming.
      if (s.streamPending.load()) break;
      if (c.settings_.maxParseAhead != 0 && s.queue.size() >= c.settings_.maxParseAhead) break;
      if (s.currentProgram == nullptr || c.macros_ == nullptr) break;
      NcProgramBuffer& program = *s.currentProgram;
      // A fatal error stops the reading: nothing more goes to the card
      // until the errors are reset.
      if (c.parts_ != nullptr && c.parts_->errors().errorLevel() == NcErrorMode::kFatal) break;
      if (!ReadNextLine(c.card_, program, line, sizeof line)) {
        // A resume whose place is the last line of what the parser reads
        // (the card on the line that ended the pass before this one) has
        // nothing it can send: it stops there and says so, rather than wait.
        if (AtProgramEnd(program) && program.resume_line > 0) {
          program.resume_line = 0;
          c.AddError(kErrResumeRefused, NcErrorMode::kStop, NcErrorType::kCode,
                     c.CardProgramLine(cs), kNoAxis,
                     "The resume cannot go on from where the card stopped: no line of the "
                     "program being read comes after the card's line; the card stops there");
          c.EnqueueBlock(cs, kStopBlock);
          c.SetParserState(cs, kStateIdle);
        }
        break;
      }
      const char* text = StartBlock(program.block, &s.previousBlock, line,
                                    c.settings_.doFidiaCode, rewritten, sizeof rewritten);
      if (text == nullptr) break;
      // (A search's found line is the operator's choice: it goes on in the
      // pass the search read.)
      const char* repeated = c.searching_[cs].load() ? nullptr : ResumePlaceRepeated(s, program);
      if (repeated != nullptr) {
        program.resume_line = 0;
        s.cutLine = 0;
        c.AddError(kErrResumeRefused, NcErrorMode::kStop, NcErrorType::kCode,
                   c.CardProgramLine(cs), kNoAxis,
                   std::string("The resume cannot go on from where the card stopped: ") +
                       repeated + "; the card stops there (search or rewind instead)");
        c.EnqueueBlock(cs, kStopBlock);
        c.SetParserState(cs, kStateIdle);
        break;
      }
      if ((program.resume_line > 0 || s.cutLine != 0) &&
          program.parse_line > program.resume_line) {
        PassResumePlace(s, program);
      }
      if (c.macros_->IsStatementLine(program, &s.previousBlock, text)) {
        // The statement runs when the card gets here (state 7).
        s.heldLine = text;
        if (program.parse_line > program.resume_line) {
          char out[kNcLineCapacity];
          NcLineWriter writer(out, sizeof out);
          NcTranslatorCs& t = c.translator_.cs[cs];
          if (MakeHandshakeBlock(writer, cs, kStateHeldBlock, t.handshake, program.program_id,
                                 program.parse_line) > 0) {
            c.EnqueueBlock(cs, writer.view());
          }
          c.SetParserState(cs, kStateHeldBlock);
        } else {
          RunHeld(c, cs);
        }
        break;
      }
      const LineKind kind = c.macros_->RunLine(program, &s.previousBlock, text);
      if (kind == LineKind::kFailed) UndoRefusedLine(c, cs, program);
      if (kind == LineKind::kFailed || kind == LineKind::kMacroOnly) continue;
      TranslateAndQueue(c, cs, program, kind, text);
      buffer.Release();
      std::this_thread::yield();
    }
  }

  // State 7: the held statement line runs, and a block it leaves goes on.
  static void RunHeld(NcControl& c, unsigned cs) {
    NcCoordSysState& s = c.cs_[cs];
    if (s.currentProgram == nullptr) return;
    NcProgramBuffer& program = *s.currentProgram;
    const std::string text = std::move(s.heldLine);
    s.heldLine.clear();
    // Past the resume's place the card has reached the line (the lines
    // before it are read again unsent, their jumps the card's earlier ones).
    const uint32_t line = program.parse_line;
    const bool card_ran = line > program.resume_line;
    const LineKind kind = c.macros_->RunLine(program, &s.previousBlock, text.c_str());
    if (card_ran && program.parse_line < line) NoteJumpBack(program, program.parse_line + 1, line);
    if (kind == LineKind::kFailed) UndoRefusedLine(c, cs, program);
    if (kind == LineKind::kMacroBlock || kind == LineKind::kCall) {
      TranslateAndQueue(c, cs, program, kind, text.c_str());
    } else {
      c.SetParserState(cs, kStateParse);
    }
  }

  // State 1: abort the card's program and parse again from the start,
  // sending from the line the card reached: the rest of its block when the
  // abort cut that block short, else the line after it.
  static void Restart(NcControl& c, unsigned cs) { c.AbortToCardLine(cs, true); }

  static bool Skipped(NcControl& c, const NcBlockRecord& b) {
    return b.block_delete != 0 && c.card_.GetDprBit(kDprPanelSwitchWord, kBlockDeleteBit);
  }

  static void EndProgram(NcControl& c, unsigned cs, bool abort) {
    NcCoordSysState& s = c.cs_[cs];
    NcProgramBuffer* program = s.currentProgram;
    if (program == nullptr) return;
    const NcBlockRecord& b = program->block;
    if (c.logFlags_[1] != 0) {
      const uint32_t id = HasM(b, 2)    ? kMsgM02End
                          : HasM(b, 30) ? kMsgM30End
                          : HasM(b, 99) ? kMsgM99End
                                        : kMsgEndMain;
      Report(c, id, *program);
    }
    if (c.parts_ != nullptr) c.parts_->counters().CountPart();
    // A contour still being collected has met no Q label: its cycle is
    // refused (none of it was sent).
    RefuseContourAtProgramEnd(c.translator_, cs, program->block);
    if (abort) c.macros_->EndMainLevel(*program);
    c.RewindProgram(cs, abort);
    c.KeepLastBlock(cs);
    // Scaling, mirror image, local offsets and the tool length end with the
    // program: the next run (or a block given by hand) starts without them.
    // The record the next run starts from and the kept last block alike.
    ResetAtMainProgramEnd(c.tables_, cs, s.lastBlock);
    if (s.currentProgram != nullptr) s.currentProgram->block = s.lastBlock;
  }

  static void KeepPassStart(NcProgramBuffer& level) {
    level.pass_block = level.block;
    level.pass_locals = level.macro.locals;
    level.jumped_back.clear();
  }

  static void EndSubprogram(NcControl& c, unsigned cs) {
    NcCoordSysState& s = c.cs_[cs];
    NcProgramBuffer* level = s.currentProgram;
    if (level == nullptr) return;
    const NcBlockRecord& b = level->block;
    // The M99's P (a label to go on from): read now, as the end of a called
    // level frees that level and its record.
    const bool jump = HasWord(b, kSlotP);
    const double label = b.addr_value[kSlotP];
    // The line the M99 leaves from (its own, for a program that goes on in
    // its next pass; the caller's call line, for a return).
    const uint32_t m99_line = level->parse_line;
    bool next_pass = level->caller == nullptr;
    if (level->caller == nullptr) {
      // The main program's M99 (or its end as a called kind): passes.
      const double l = HasWord(b, kSlotL) ? b.addr_value[kSlotL] : 0.0;
      if (!PassCountFits(l)) {
        c.AddError(kErrLetterCodeInvalid, NcErrorMode::kStop, NcErrorType::kCode,
                   level->parse_line, kNoAxis, FormatNcMessage(kErrLetterCodeInvalid, {"L"}));
        return;
      }
      if (HasWord(b, kSlotL) && level->pass_count == 0) {
        level->repeat_total = l > 0.0 ? static_cast<uint32_t>(l) : 1u;
      }
      ++level->pass_count;
      level->parse_line = 0;
      level->jumped_back.clear();
      if (level->pass_count >= level->repeat_total) {
        EndProgram(c, cs, l > 0.0);
        return;
      }
    } else {
      if (c.logFlags_[1] != 0) {
        if (HasM(b, 99) || !c.settings_.warningOnImpliedM99) {
          if (level->pass_count + 1 < level->repeat_total) {
            Report(c, kMsgM99Repeat, *level, std::to_string(level->pass_count + 1));
          } else {
            Report(c, kMsgM99Return, *level);
          }
        } else {
          Report(c, kMsgM99Missing, *level);
        }
      }
      NcProgramBuffer* next = c.macros_->EndCalledLevel(Top(level), *level);
      s.currentProgram = next;
      next_pass = next == level;
      if (next_pass) KeepPassStart(*level);  // its next pass
    }
    if (jump && s.currentProgram != nullptr) {
      NcProgramBuffer& to = *s.currentProgram;
      const uint32_t from = next_pass ? m99_line : to.parse_line;
      uint32_t line = 1;
      if (FindLabel(to, &line, 'N', label, false)) {
        to.parse_line = line - 1;
        // A label at or before the line left from runs those lines again,
        // as a GOTO back does: a resume there would not know which time
        // round the card was (the pass's record, just cleared, starts with
        // this jump).
        if (line <= from) NoteJumpBack(to, line, from);
      } else {
        c.AddError(kErrLabelMissing, NcErrorMode::kStop, NcErrorType::kCode,
                   s.currentProgram->parse_line, kNoAxis, FormatNcMessage(kErrLabelMissing));
      }
    }
    c.SetParserState(cs, kStateParse);
  }

  static void Call(NcControl& c, unsigned cs) {
    NcCoordSysState& s = c.cs_[cs];
    NcProgramBuffer* level = s.currentProgram;
    if (level == nullptr) return;
    const bool g65 = level->block.call_modal_a != 0 || level->block.call_modal_b != 0 ||
                     level->block.group_code[0] == c.codes_.code[kMacroCall];
    NcProgramBuffer* called = c.macros_->StartCall(Top(level), *level);
    if (called != nullptr) {
      KeepPassStart(*called);
      s.currentProgram = called;
      if (c.logFlags_[1] != 0) Report(c, g65 ? kMsgG65Called : kMsgM98Called, *called);
    }
    c.SetParserState(cs, kStateParse);
  }

  static void ToggleLogFlags(NcControl& c, unsigned cs) {
    NcProgramBuffer* p = c.cs_[cs].currentProgram;
    if (p != nullptr) {
      const NcBlockRecord& b = p->block;
      if (HasM(b, 71)) c.logFlags_[1] ^= 1u;
      if (HasM(b, 72)) c.logFlags_[0] ^= 1u;
      if (HasM(b, 73)) c.logFlags_[2] ^= 1u;
      if (HasM(b, 70)) {
        for (auto& flag : c.logFlags_) flag = 0;
      }
    }
    c.SetParserState(cs, kStateParse);
  }

  // States 5 to 9 act once the card reports the handshake's sequence.
  static void Wait(NcControl& c, unsigned cs, uint32_t state) {
    if (c.CardBlockSequence(cs) != c.translator_.cs[cs].handshake.sequence_sent) return;
    NcHold buffer(c.locks_.buffer(cs));
    NcCoordSysState& s = c.cs_[cs];
    if (s.parserState.load() != state) return;
    if (state != kStateHeldBlock && s.currentProgram != nullptr &&
        Skipped(c, s.currentProgram->block)) {
      c.SetParserState(cs, kStateParse);
      return;
    }
    switch (state) {
      case kStateEndCalled: EndSubprogram(c, cs); break;
      case kStateCall: Call(c, cs); break;
      case kStateHeldBlock: RunHeld(c, cs); break;
      case kStateLogFlags: ToggleLogFlags(c, cs); break;
      case kStateEndMain:
        EndProgram(c, cs, true);
        break;
      default: break;
    }
  }
};

void NcParser::Pass(NcControl& c, unsigned cs) {
  const uint32_t state = c.parser_state(cs);
  switch (state) {
    case kStateParse: NcParserSteps::Parse(c, cs); break;
    case kStateRestart:
    case kStateRestartThenIdle: NcParserSteps::Restart(c, cs); break;
    case kStateIdle: std::this_thread::sleep_for(100ms); return;
    case kStateDropThenIdle:
      c.EmptyQueue(cs);
      c.SetParserState(cs, kStateIdle);
      return;
    case kStateDropThenParse:
      c.EmptyQueue(cs);
      c.SetParserState(cs, kStateParse);
      break;
    case kStateEndCalled:
    case kStateCall:
    case kStateHeldBlock:
    case kStateLogFlags:
    case kStateEndMain: NcParserSteps::Wait(c, cs, state); break;
    default: return;
  }
  std::this_thread::sleep_for(1ms);
}

void NcParser::Run(NcControl& c) {
  c.EmptyAllQueues();
  while (c.parserRunning_.load()) {
    for (unsigned cs = 0; cs < c.numCoordSys() && c.parserRunning_.load(); ++cs) Pass(c, cs);
  }
}

}  // namespace zimo::nc

namespace zimo::nc {

bool NcControl::StartParserThread() {
  if (closed_.load() || parserRunning_.load() || parserThread_.joinable()) return false;
  parserRunning_ = true;
  parserThread_ = std::thread([this] { NcParser::Run(*this); });
  return true;
}

void NcControl::StopParserThread() {
  parserRunning_ = false;
  if (parserThread_.joinable()) parserThread_.join();
}

void NcControl::SetParserState(unsigned cs, uint32_t state) {
  NcHold buffer(locks_.buffer(cs));
  StartParserThread();
  cs_[cs & 1u].parserState = state;
}

void NcControl::StopNcThreads() {
  {
    // An open at work apart builds what is stopped here (and may close the
    // controller again at its end).
    std::unique_lock<std::mutex> hold(openApartMutex_);
    opensApartEnded_.wait(hold, [this] { return opensApart_.load() == 0; });
  }
  {
    // A close's card part stops them itself.
    std::unique_lock<std::mutex> hold(closeMutex_);
    closeEnded_.wait(hold, [this] { return !closeRunning_.load(); });
    if (closeThread_.joinable()) closeThread_.join();
  }
  StopWorkers();
}

void NcControl::StopWorkers() {
  // A client's errand still running uses the threads' state and the card.
  WaitForErrands();
  // A reset still running would start the parser again.
  WaitForReset();
  StopParserThread();
  StopFillThread();
  StopMonitorThread();
}

}  // namespace zimo::nc
