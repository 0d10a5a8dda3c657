/*
 * Runs one macro line. LineRun walks the line character by character, handling block delete,
 * comments, end of tape, assignments, bracket conditions, IF/WHILE, GOTO, DO/END and DPRNT, and
 * stores every other letter as an address word in the block record. A false bracket condition
 * stops the line at its next assignment or bracket; at a GOTO it ends the line without a jump, and
 * at a DO it jumps past the loop's END. Loops live in the level's three slots, each with a DO line
 * and an END line. GOTO, DO, END and FindLoopEnd keep those slots consistent and move the level's
 * current line.
 */
#include "nc/language/statements.h"

#include <cmath>
#include <string>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/dprnt.h"
#include "nc/language/error_ids.h"
#include "nc/language/expression.h"
#include "nc/language/group_table.h"
#include "nc/language/tokens.h"

namespace zimo::nc {

namespace {

constexpr uint32_t kErrEndNotFound = 0xC0110032;
constexpr uint32_t kErrLabelNotFound = 0xC0110033;
constexpr uint32_t kErrLoopInUse = 0xC0110034;
constexpr uint32_t kErrLoopNumber = 0xC0110035;
constexpr uint32_t kErrNoDo = 0xC0110036;
constexpr uint32_t kErrTwoConditions = 0xC0110037;
constexpr uint32_t kErrCrossingLoops = 0xC0110058;

// Folds only ASCII lowercase letters.
char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Holds references from the context for one line. condition_ starts true, keyword_seen_ allows one
// IF or WHILE per line, and done_ stops the walk after a DO, an END or a GOTO under a false
// condition.
class LineRun {
 public:
  LineRun(NcMacroContext& ctx, NcLineCursor& c)
      : ctx_(ctx), c_(c), b_(*ctx.block), t_(*ctx.table), level_(*ctx.level) {}
  void Run(const char* line);

 private:
  // A value from the cursor on, with fresh stacks; false on an error.
  bool Evaluate(int slot) {
    // kSlotNone reads a bare expression; any other slot reads the value of that address word. The
    // result is left in c_.value.
    c_.word_slot = slot;
    return slot == kSlotNone ? EvaluateExpression(c_) : WordValue(c_);
  }
  bool LoopNumber(int* slot);
  void Goto();
  void Do();
  void End();
  void Condition(std::size_t keyword_length);
  void Word(char letter);

  NcMacroContext& ctx_;
  NcLineCursor& c_;
  NcBlockRecord& b_;
  const NcGroupTable& t_;
  NcProgramLevel& level_;
  bool condition_ = true;
  bool keyword_seen_ = false;
  bool done_ = false;
};

bool LineRun::LoopNumber(int* slot) {
  if (!Evaluate(kSlotNone)) return false;
  const double n = c_.value - 1.0;
  // Loop numbers 1..3 become slots 0..2; a fraction is truncated, so 2.5 gives slot 1. Zero,
  // negatives and anything from 4 up fail.
  const int s = n >= 0.0 && n < 3.0 ? static_cast<int>(n) : -1;
  if (s < 0) {
    c_.Fail(kErrLoopNumber);
    return false;
  }
  *slot = s;
  return true;
}

void LineRun::Goto() {
  if (!condition_) {
    done_ = true;
    return;
  }
  // The label is looked up by its absolute value, so "GOTO-10" finds N10.
  c_.pos += 4;
  if (!Evaluate(kSlotNone)) return;
  const uint32_t target = level_.FindNLabel(std::fabs(c_.value));
  if (target == 0) {
    c_.Fail(kErrLabelNotFound);
    return;
  }
  NcMacroLevel& m = level_.Macro();
  for (int i = 0; i < NcMacroLevel::kLoops; ++i) {
    NcLoopSlot& slot = m.loops[i];
    if (!slot.InUse()) continue;
    // A loop whose END is still unknown has it searched first, without a jump, so the range test
    // has both ends; if the search fails, the jump is dropped.
    if (slot.end_line == 0 && !FindLoopEnd(ctx_, c_, i, false)) return;
    // A jump to a line outside the loop leaves it (to the line after END
    // too: that line is the loop's exit).
    if (target < slot.do_line || target > slot.end_line) slot = NcLoopSlot{};
  }
  // Like End, this sets the line one before the line to run.
  level_.SetCurrentLine(target - 1);
}

void LineRun::Do() {
  c_.pos += 2;
  int s = 0;
  if (!LoopNumber(&s)) return;
  NcMacroLevel& m = level_.Macro();
  NcLoopSlot& slot = m.loops[s];
  const uint32_t line = level_.CurrentLine();
  // The first DO of a slot records its line. Returning to the same DO after END is allowed, but
  // another DO line with a number already in use fails.
  if (slot.do_line == 0) {
    slot.do_line = line;
  } else if (slot.do_line != line) {
    c_.Fail(kErrLoopInUse);
    return;
  }
  done_ = true;
  if (condition_) return;  // the body follows
  // Under a false condition the current line is set to the END line itself (not one before), so
  // the line after END runs next.
  if (slot.end_line == 0) {
    if (!FindLoopEnd(ctx_, c_, s, true)) return;
  } else {
    level_.SetCurrentLine(slot.end_line);
  }
  for (int i = 0; i < NcMacroLevel::kLoops; ++i) {
    const NcLoopSlot& other = m.loops[i];
    if (i == s || !other.InUse()) continue;
    // A loop still in use that began after this DO, or that ends before this END, crosses this
    // one; one error is reported.
    if (other.do_line > slot.do_line || (other.end_line != 0 && other.end_line < slot.end_line)) {
      c_.Fail(kErrCrossingLoops);
      break;
    }
  }
  // The slot is freed so the number can be used again.
  slot = NcLoopSlot{};
}

void LineRun::End() {
  c_.pos += 3;
  int s = 0;
  if (!LoopNumber(&s)) return;
  NcLoopSlot& slot = level_.Macro().loops[s];
  if (slot.do_line == 0) {
    c_.Fail(kErrNoDo);
    return;
  }
  // Jumping to one before the DO line runs the DO line again, so a WHILE condition is evaluated
  // anew on each pass.
  slot.end_line = level_.CurrentLine();
  level_.SetCurrentLine(slot.do_line - 1);
  done_ = true;
}

void LineRun::Condition(std::size_t keyword_length) {
  // A second IF or WHILE on one line fails. The bracket that follows is evaluated by the "["
  // branch of Run, which sets condition_.
  if (keyword_seen_) {
    c_.Fail(kErrTwoConditions);
    return;
  }
  keyword_seen_ = true;
  c_.pos += keyword_length;
  c_.bracket_condition = true;
}

void LineRun::Word(char letter) {
  const int slot = AddressSlot(letter);
  const char* value_text = ++c_.pos;
  // G, N and O take code numbers, not expressions.
  if (slot == kSlotG || slot == kSlotN || slot == kSlotO) {
    c_.word_slot = slot;
    if (!CodeNumber(c_)) return;
    if (slot == kSlotG) {
      // A second group-0 code refuses the line, named as written: the
      // record keeps one, the other would be dropped.
      if (SecondGroupZeroCode(b_, t_, GCodeOfText(value_text))) {
        if (c_.card != nullptr) {
          // The error names the code as written, e.g. "G04.0", and the line is refused.
          const auto digits = static_cast<std::size_t>(c_.pos - value_text);
          CodeError(*c_.card, c_.cs, c_.line_number, kErrLetterCodeInvalid,
                    {"G" + std::string(value_text, digits)});
        }
        c_.ok = false;
        return;
      }
      // A code the table does not hold is no block of ours: its words would
      // run with the modal motion.
      if (!ClassifyGWord(b_, t_, GCodeOfText(value_text))) {
        c_.ok = false;
        if (c_.card != nullptr) {
          const auto digits = static_cast<std::size_t>(c_.pos - value_text);
          UnknownGCodeError(*c_.card, c_.cs, c_.line_number,
                            std::string_view(value_text, digits));
        }
      }
    } else {
      StoreAddressWord(b_, t_, slot, c_.value);
    }
    return;
  }
  if (!Evaluate(slot)) return;
  const double v = c_.value;
  // A vacant value drops the word, as if it had not been written.
  if (v == kVacant) return;
  switch (slot) {
    case kSlotM: AddMWord(b_, t_, v); return;
    case kSlotT: AddTWord(b_, t_, v); return;
    case kSlotQ:
      b_.addr_value[kSlotQ] = v;
      // Q counts each occurrence as well as storing the last value.
      ++b_.addr_count[kSlotQ];
      return;
    default: break;
  }
  StoreAddressWord(b_, t_, slot, v);
  // U and W count as incremental only when the table enables it, no capture flag is set and group
  // 19 is absent. V needs only the table flag.
  const bool uvw = t_.uvw_incremental && b_.capture_flag == 0 && b_.group_present[19] == 0;
  const NcBlockRecord* prev = ctx_.previous;
  switch (slot) {
    case kSlotX:
    case kSlotY:
    case kSlotZ:
      // Example: a previous block with X10 followed by X12.5 stores 2.5. With no previous block,
      // the value itself is stored.
      b_.incremental_xyz[slot - kSlotX] =
          static_cast<float>(v - (prev != nullptr ? prev->addr_value[slot] : 0.0));
      break;
    case kSlotU:
      if (uvw) b_.incremental_xyz[0] = static_cast<float>(v);
      break;
    case kSlotV:
      if (t_.uvw_incremental) b_.incremental_xyz[1] = static_cast<float>(v);
      break;
    case kSlotW:
      if (uvw) b_.incremental_xyz[2] = static_cast<float>(v);
      break;
    default: break;
  }
}

void LineRun::Run(const char* line) {
  // The cursor is reset and given the context's card, coordinate system and line number, so errors
  // name this line.
  c_.Reset(line);
  c_.cs = ctx_.cs;
  c_.card = ctx_.card;
  c_.env = ctx_.env;
  c_.line_number = ctx_.line_number;
  while (c_.ok && !done_) {
    const char* p = c_.pos;
    char ch = Up(*p);
    // ":" is read as the O address.
    if (ch == ':') ch = 'O';
    if (ch == '\0') return;
    if (ch == '\n') {
      // A newline is consumed before stopping, so the cursor is left on the following text.
      ++c_.pos;
      return;
    }
    if (ch == '%') {
      b_.end_of_tape = 1;
      return;
    }
    if (ch == '/') {
      b_.block_delete = 1;
      ++c_.pos;
      continue;
    }
    if (ch == '*') {
      CopyComment(p + 1, b_.comment, kCommentCapacity, false);
      return;
    }
    if (ch == '(') {
      // CopyComment returns the characters it took; the closing ")" is skipped when present, and
      // the scan goes on after the comment.
      c_.pos += 1 + CopyComment(p + 1, b_.comment, kCommentCapacity, true);
      if (*c_.pos == ')') ++c_.pos;
      continue;
    }
    if (ch == '#') {
      // Under a false condition the assignment and the rest of the line are skipped.
      if (!condition_) return;
      c_.word_slot = kSlotNone;
      AssignmentStatement(c_);
      continue;
    }
    if (ch == '[') {
      if (!condition_) return;
      c_.bracket_condition = true;
      if (!Evaluate(kSlotNone)) return;
      // A vacant result counts as false, like zero.
      condition_ = c_.value != 0.0 && c_.value != kVacant;
      continue;
    }
    // A character no word or statement holds ("X[2]$+3", "X2,5"): what
    // follows it would be dropped from the line without a word.
    if (IsStrayCharacter(ch)) {
      if (!condition_) return;
      c_.Fail(kErrAddressValue);
      return;
    }
    // Other characters, such as blanks, are stepped over one by one.
    if (ch < 'A' || ch > 'Z') {
      ++c_.pos;
      continue;
    }
    switch (ch) {
      case 'G':
        if (IsGotoWord(p)) {
          Goto();
          continue;
        }
        break;
      case 'T':
        if (IsThenWord(p)) {
          c_.pos += 4;
          continue;
        }
        break;
      case 'D':
        if (IsDoWord(p)) {
          Do();
          continue;
        }
        if (IsDprntWord(p)) {
          DprntStatement(c_, ctx_.report_path);
          return;
        }
        break;
      case 'E':
        if (IsEndWord(p)) {
          End();
          continue;
        }
        break;
      case 'I':
        if (IsIfWord(p)) {
          Condition(2);
          continue;
        }
        break;
      case 'P':
        // POPEN and PCLOS end the line here with no other effect.
        if (IsPopenWord(p) || IsPclosWord(p)) return;
        break;
      case 'W':
        if (const int n = WhileWordLength(p); n != 0) {
          Condition(static_cast<std::size_t>(n));
          continue;
        }
        break;
      default:
        break;
    }
    // Any letter that starts no statement becomes an address word.
    Word(ch);
  }
}

}  // namespace

void ExecuteMacroLine(NcMacroContext& context, NcLineCursor& cursor, const char* line) {
  LineRun run(context, cursor);
  run.Run(line);
}

bool FindLoopEnd(NcMacroContext& context, NcLineCursor& cursor, int slot, bool jump) {
  NcProgramLevel& level = *context.level;
  const uint32_t current = level.CurrentLine();
  // The search starts on the line after the current one and looks for END with the loop's number
  // (slot + 1). A result at or before the current line counts as not found.
  const uint32_t end = level.FindEndLine(current + 1, slot + 1);
  if (end == 0 || end <= current) {
    cursor.Fail(kErrEndNotFound);
    return false;
  }
  level.Macro().loops[slot].end_line = end;
  // GOTO passes jump false; a DO with a false condition passes true, landing on the END line so
  // the line after it runs next.
  if (jump) level.SetCurrentLine(end);
  return true;
}

bool CheckLoopsAtLevelEnd(NcCardSide& card, unsigned cs, uint32_t line, NcMacroLevel& level) {
  bool clear = true;
  // Each loop still in use when the level ends gets its own crossing-loops error and is cleared;
  // true means none were left.
  for (NcLoopSlot& slot : level.loops) {
    if (!slot.InUse()) continue;
    CodeError(card, cs, line, kErrCrossingLoops);
    slot = NcLoopSlot{};
    clear = false;
  }
  return clear;
}

}  // namespace zimo::nc
