#include "nc/language/macro_line.h"

#include <cmath>
#include <cstring>

#include "nc/language/block_record.h"
#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"
#include "nc/language/expression.h"
#include "nc/language/group_table.h"
#include "nc/language/tokens.h"

namespace zimo::nc {

namespace {

constexpr uint32_t kErrWordsBeforeStatement = 0xC0110047;
constexpr uint32_t kErrWordsBeforeCall = 0xC0110048;
constexpr std::size_t kCallFileNameLimit = 260;
constexpr std::size_t kArgumentCommentLimit = 256;

char Up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Blanks and the digits, points and signs of word values: they start
// nothing in a line's classification.
struct StartsNothingTable {
  bool is[256] = {};
  constexpr StartsNothingTable() {
    for (const char c : {' ', '\t', '.', '-', '+'}) is[static_cast<unsigned char>(c)] = true;
    for (char c = '0'; c <= '9'; ++c) is[static_cast<unsigned char>(c)] = true;
  }
};
constexpr StartsNothingTable kStartsNothing;

bool StartsWith(const char* p, const char* word) {
  for (; *word != '\0'; ++p, ++word) {
    if (Up(*p) != *word) return false;
  }
  return true;
}

// A statement keyword at p ("D" and any "O" is DO).
bool StatementAt(const char* p) {
  return StartsWith(p, "DPRNT") || StartsWith(p, "DO") || StartsWith(p, "END") ||
         StartsWith(p, "GOTO") || StartsWith(p, "POPEN") || StartsWith(p, "PCLOS");
}

// The code after "G" at p: m + 1000 * n for "m.n", -n for "0.n"; p moves
// past it.
// Digits beyond what a code can hold keep the value at its bound (no code
// is that large).
int32_t ReadCallCode(const char*& p) {
  constexpr int32_t kBound = 100000;
  const auto digits = [&p] {
    int32_t v = 0;
    while (Digit(*p)) {
      v = v >= kBound ? kBound : v * 10 + (*p - '0');
      ++p;
    }
    return v;
  };
  const int32_t major = digits();
  int32_t minor = 0;
  if (*p == '.') {
    ++p;
    minor = digits();
  }
  return major == 0 && minor != 0 ? -minor : major + 1000 * minor;
}

struct Scan {
  double n = -1, o = -1, p = -1, l = -1;
  int letters = 0;
};

bool SetUpCall(NcMacroContext& ctx, NcLineCursor& c, const Scan& s, int32_t code) {
  NcBlockRecord& b = *ctx.block;
  const NcGroupTable& t = *ctx.table;
  if (s.letters > 0) {
    c.Fail(kErrWordsBeforeCall);
    return false;
  }
  if (code >= 0 || code < -1) {
    b.group_code[0] = code;
    b.group_present[0] = 1;
    ++b.addr_count[kSlotG];
  }
  b.call_simple = code == t[kMacroCall] || code == -1 ? 1 : 0;
  b.call_modal_a = code == t[kMacroCallA] ? 1 : 0;
  b.call_modal_b = code == t[kMacroCallB] ? 1 : 0;
  if (s.n >= 0) {
    b.addr_value[kSlotN] = s.n;
    ++b.addr_count[kSlotN];
    if (b.label_seen == 0) {
      b.label_seen = 1;
      b.addr_value[kSlotO] = s.n;
    }
  }
  if (s.o >= 0) {
    b.addr_value[kSlotO] = s.o;
    ++b.addr_count[kSlotO];
    ++b.label_seen;
  }
  if (s.l >= 0) {
    b.addr_value[kSlotL] = s.l;
    ++b.addr_count[kSlotL];
    b.repeat_count = static_cast<uint32_t>(s.l);
    b.repeat_count_given = 1;
  } else {
    b.repeat_count_given = 0;
  }
  if (s.p >= 0) {
    b.addr_value[kSlotP] = s.p;
    ++b.addr_count[kSlotP];
    b.program_number = static_cast<uint32_t>(s.p);
    b.program_number_given = 1;
  } else {
    b.program_number_given = 0;
    const std::size_t n = std::min(std::strlen(b.comment), kCallFileNameLimit);
    std::memcpy(b.call_file_name, b.comment, n);
    b.call_file_name[n] = '\0';
  }
  return true;
}

// An aliased M code at p (after "M"): its entry when it is listed and not
// active, else -1. p moves past the number.
int AliasAt(NcMacroContext& ctx, const char*& p) {
  uint32_t number = 0;
  bool any = false;
  while (Digit(*p)) {
    // Past the largest M number the value stays above it (no wrap-around).
    number = number > 999 ? 1000 : number * 10 + static_cast<uint32_t>(*p - '0');
    ++p;
    any = true;
  }
  uint32_t sub = 0;
  if (*p == '.') {
    ++p;
    double fraction = 0.0;
    double scale = 0.1;
    while (Digit(*p)) {
      fraction += (*p++ - '0') * scale;
      scale /= 10.0;
    }
    sub = static_cast<uint32_t>((fraction + 0.0005) * 100.0);
  }
  if (!any || ctx.aliases == nullptr) return -1;
  const int i = FindAlias(*ctx.aliases, number, sub);
  if (i < 0 || ctx.aliases->entry[i].active != 0) return -1;
  return i;
}

}  // namespace

int ArgumentVariable(char letter) {
  static constexpr int kVariable[26] = {1, 2, 3, 7, 8, 9, 0, 11, 4, 5, 6, 0, 13,
                                        0, 0, 0, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26};
  const char c = Up(letter);
  return (c >= 'A' && c <= 'Z') ? kVariable[c - 'A'] : 0;
}

bool ClassifyMacroLine(NcMacroContext& ctx, NcLineCursor& c, const char* line) {
  NcBlockRecord& b = *ctx.block;
  const NcGroupTable& t = *ctx.table;
  c.Reset(line);
  c.cs = ctx.cs;
  c.card = ctx.card;
  c.env = ctx.env;
  c.line_number = ctx.line_number;
  Scan s;
  const char* p = line;
  for (;;) {
    while (kStartsNothing.is[static_cast<unsigned char>(*p)]) ++p;
    const char ch = Up(*p);
    if (ch == '\0' || ch == '\n' || ch == '%' || ch == '*') break;
    if (ch == '(') {
      p += 1 + CopyComment(p + 1, b.comment, kCommentCapacity, true);
      if (*p == ')') ++p;
      continue;
    }
    // "WHILE [" reads as a bracket, never as the words W, H, I, L and E.
    if (ch == '#' || ch == '[' || (ch == 'W' && WhileWordLength(p) != 0)) {
      c.macro_line = true;
      break;
    }
    // Only D, E, G and P begin a statement word.
    if ((ch == 'D' || ch == 'E' || ch == 'G' || ch == 'P') && StatementAt(p)) {
      c.pos = p;
      if (s.letters > 0) {
        c.Fail(kErrWordsBeforeStatement);
        return true;
      }
      c.macro_line = true;
      break;
    }
    double* number = ch == 'N' ? &s.n : (ch == 'O' || ch == ':') ? &s.o : ch == 'P' ? &s.p
                   : ch == 'L' ? &s.l : nullptr;
    if (number != nullptr) {
      // A letter without a number ("N" of "SIN[") ends the scan: the block
      // reader takes the line and reports what it cannot read.
      const char* end = nullptr;
      const double v = ConvertNumber(p + 1, &end);
      if (end == p + 1 || std::isinf(v) || Digit(*end) || *end == '.') {
        c.pos = p;
        return false;
      }
      *number = v;
      p = end;
      continue;
    }
    if (ch == 'G') {
      ++p;
      const int32_t code = ReadCallCode(p);
      if (code == t[kMacroCall] || code == t[kMacroCallA] || code == t[kMacroCallB]) {
        c.pos = p;
        if (!SetUpCall(ctx, c, s, code)) return true;
        c.macro_line = c.macro_call = true;
        return true;
      }
      if (code == t[kMacroCallCancel]) {
        b.call_simple = b.call_modal_a = b.call_modal_b = 0;
        // G67 ends the modal call's arguments; inside a level a modal call
        // started, it ends the caller's modal call too.
        if (ctx.level != nullptr) {
          NcMacroLevel& level = ctx.level->Macro();
          std::memset(level.locals.set, 0, sizeof level.locals.set);
          level.modal_call_cancelled = true;
        }
        c.macro_line = true;
        continue;
      }
      ++s.letters;
      continue;
    }
    if (ch == 'M') {
      ++p;
      const int alias = AliasAt(ctx, p);
      if (alias >= 0) {
        c.pos = p;
        if (!SetUpCall(ctx, c, s, -1)) return true;
        NcMCodeAlias& entry = ctx.aliases->entry[alias];
        if (entry.kind == NcMCodeAlias::kProgram) {
          b.addr_value[kSlotP] = entry.program;
          ++b.addr_count[kSlotP];
          b.program_number = entry.program;
          b.program_number_given = 1;
        } else {
          SetComment(b, entry.file_name);
          std::strcpy(b.call_file_name, entry.file_name);
        }
        entry.active = 1;
        ctx.aliases->pending = alias;
        c.macro_line = c.macro_call = true;
        return true;
      }
      ++s.letters;
      continue;
    }
    if (ch >= 'A' && ch <= 'Z') ++s.letters;
    ++p;
  }
  c.pos = p;
  if (b.call_modal_b != 0 && !c.macro_line) {
    c.macro_line = c.macro_call = true;
    c.pos = line;  // every word of the line is an argument
  }
  return c.macro_line;
}

void CollectCallArguments(NcMacroContext& ctx, NcLineCursor& c) {
  NcBlockRecord& b = *ctx.block;
  NcLocalVariables& locals = ctx.level->Macro().locals;
  while (c.ok) {
    const char ch = Up(*c.pos);
    if (ch == '\0' || ch == '\n') return;
    if (ch == '(') {
      char text[kCommentCapacity];
      const std::size_t used = CopyComment(c.pos + 1, text, sizeof text, true);
      if (std::strlen(text) > kArgumentCommentLimit) {
        c.Fail(kErrLineTooLong);
        return;
      }
      SetComment(b, text);
      // Without P the comment names the program ("G65 (FILE.NC)").
      if (b.program_number_given == 0) std::strcpy(b.call_file_name, b.comment);
      c.pos += 1 + used;
      if (*c.pos == ')') ++c.pos;
      continue;
    }
    // As in a block: an argument must not lose what follows a stray
    // character ("X1,5").
    if (IsStrayCharacter(ch)) {
      c.Fail(kErrAddressValue);
      return;
    }
    if (ch < 'A' || ch > 'Z') {
      ++c.pos;
      continue;
    }
    if (ch == 'G') {
      ++c.pos;
      continue;
    }
    ++c.pos;
    c.word_slot = AddressSlot(ch);
    if (ch == 'N' || ch == 'O') {
      double v = 0.0;
      if (!ReadNumber(c, &v, true)) return;
      StoreAddressWord(b, *ctx.table, c.word_slot, v);
      continue;
    }
    if (!WordValue(c)) return;
    const double v = c.value;
    if (ch == 'L' || ch == 'P') {
      // A program number or count below 0 or beyond 32 bits (or of no
      // finite value) names nothing: taken as 0 or cut to 32 bits it would
      // call another program, or run it another number of times.
      if (!std::isfinite(v) || v < 0.0 || v >= 4294967296.0) {
        const char letter[2] = {ch, '\0'};
        c.ok = false;
        if (c.card != nullptr) {
          CodeError(*c.card, c.cs, c.line_number, kErrLetterCodeInvalid, {letter});
        }
        return;
      }
      b.addr_value[c.word_slot] = v;
      ++b.addr_count[c.word_slot];
      if (ch == 'L') {
        b.repeat_count = v > 0 ? static_cast<uint32_t>(v) : 0;
        b.repeat_count_given = 1;
      } else {
        b.program_number = v > 0 ? static_cast<uint32_t>(v) : 0;
        b.program_number_given = 1;
      }
      continue;
    }
    const int n = ArgumentVariable(ch);
    locals.value[n - 1] = v;
    locals.set[n - 1] = 1;
  }
}

bool ReadsSystemVariables(const char* text) {
  for (const char* p = text; *p != '\0' && *p != '*'; ++p) {
    if (*p == '(') {
      while (*p != '\0' && *p != ')') ++p;
      if (*p == '\0') return false;
      continue;
    }
    if (*p != '#') continue;
    const char* q = p + 1;
    while (*q == ' ' || *q == '\t') ++q;
    long n = 0;
    bool any = false;
    while (Digit(*q) && n < 100000) {
      n = n * 10 + (*q++ - '0');
      any = true;
    }
    if (any && n >= 1000) return true;
  }
  return false;
}

}  // namespace zimo::nc
