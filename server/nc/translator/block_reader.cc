/*
 * Turns one program line into the block record. StartBlock copies the record into the previous
 * block before clearing its per-block parts, and can first rewrite the line from the other
 * dialect. ParseWords then walks the line character by character, reads each word's value through
 * the line cursor and sends it, by address slot, to the G, M, Q, T or general store. DropBlock
 * puts the saved previous record back when a line is refused, so none of that line's words or
 * modal codes stay.
 */
#include "nc/translator/block_reader.h"

#include <string>

#include "nc/language/code_error.h"
#include "nc/language/error_ids.h"
#include "nc/language/expression.h"
#include "nc/language/tokens.h"

namespace zimo::nc {

void StartBlock(NcBlockRecord& record, NcBlockRecord* previous) {
  // The copy is taken before the clearing, so previous holds the record as the last block left it,
  // modal codes included.
  if (previous != nullptr) *previous = record;
  ClearForNewBlock(record);
}

void DropBlock(NcBlockRecord& record, const NcBlockRecord& previous) {
  record = previous;
  ClearForNewBlock(record);
}

const char* StartBlock(NcBlockRecord& record, NcBlockRecord* previous, const char* line,
                       bool dialect, char* buffer, std::size_t size) {
  StartBlock(record, previous);
  // With the rewrite done the returned pointer is buffer, so buffer must outlive the reading of
  // the line; when RewriteDialectLine reports false the line is read as given.
  if (dialect && RewriteDialectLine(line, buffer, size)) return buffer;
  return line;
}

bool ParseWords(const NcBlockContext& ctx, NcBlockRecord& r, const char* line) {
  NcLineCursor cursor;
  cursor.cs = ctx.cs;
  cursor.card = ctx.card;
  cursor.env = ctx.env;
  cursor.line_number = ctx.line_number;
  cursor.Reset(line);
  const char* p = line;
  bool all_read = true;
  for (;;) {
    char c = Upper(*p);
    // A colon is read as the O address.
    if (c == ':') c = 'O';
    if (ClassOf(c) != kClassLetter) {
      if (c == '\0' || c == '\n') return all_read;
      if (c == '%') {
        r.end_of_tape = 1;
        return all_read;
      }
      if (c == '(') {
        // CopyComment returns how many characters it took; the closing parenthesis is skipped only
        // when it is there, so an unclosed comment ends wherever CopyComment stopped.
        p += 1 + CopyComment(p + 1, r.comment, kCommentCapacity, true);
        if (*p == ')') ++p;
        continue;
      }
      if (c == '*') {
        // An asterisk takes the rest of the line as the comment and ends the block.
        CopyComment(p + 1, r.comment, kCommentCapacity, false);
        return all_read;
      }
      // The block-delete mark is set wherever the slash stands, and reading goes on past it.
      if (c == '/') r.block_delete = 1;
      // A character no word holds ("X2,5", "X2$+3"): what follows it would
      // be dropped from the block without a word.
      if (IsStrayCharacter(c) && ctx.card != nullptr) {
        CodeError(*ctx.card, ctx.cs, ctx.line_number, kErrAddressValue);
        return false;
      }
      ++p;
      continue;
    }
    const int slot = AddressSlot(c);
    const char* value_text = p + 1;
    // Each word resets the cursor to the whole line, so its errors refer to the line, then places
    // it just after the letter.
    cursor.Reset(line);
    cursor.pos = value_text;
    cursor.word_slot = slot;
    // G, N and O values are read as code numbers; every other address is read as a word value.
    const bool code = slot == kSlotG || slot == kSlotN || slot == kSlotO;
    const bool read = code ? CodeNumber(cursor) : WordValue(cursor);
    // The reader always moves forward by at least one character, so a value read that consumes
    // nothing cannot loop on the same letter.
    p = cursor.pos > p ? cursor.pos : p + 1;
    if (!read) all_read = false;
    // A failed word is left out but the rest of the line is still read; a vacant value stores
    // nothing.
    if (!read || cursor.value == kVacant) continue;
    const double v = cursor.value;
    switch (slot) {
      case kSlotG:
        // A second group-0 code (G92 X0 G28 Z0) refuses the block, naming
        // it as written: the record keeps one, the other would be dropped.
        if (SecondGroupZeroCode(r, *ctx.table, GCodeOfText(value_text))) {
          if (ctx.card != nullptr) {
            // The name is the text between the letter and where the reader stopped, for example
            // "G28".
            const std::string name =
                "G" + std::string(value_text, static_cast<std::size_t>(cursor.pos - value_text));
            CodeError(*ctx.card, ctx.cs, ctx.line_number, kErrLetterCodeInvalid, {name});
          }
          return false;
        }
        // A code the table does not hold refuses the block: its axis words
        // would otherwise run with the modal motion.
        if (!ClassifyGWord(r, *ctx.table, GCodeOfText(value_text))) {
          if (ctx.card != nullptr) {
            UnknownGCodeError(*ctx.card, ctx.cs, ctx.line_number,
                              std::string_view(value_text,
                                               static_cast<std::size_t>(cursor.pos - value_text)));
          }
          return false;
        }
        break;
      case kSlotM:
        AddMWord(r, *ctx.table, v);
        break;
      case kSlotQ:
        // Only the last Q value is kept, but every Q word is counted.
        r.addr_value[kSlotQ] = v;
        ++r.addr_count[kSlotQ];
        break;
      case kSlotT:
        AddTWord(r, *ctx.table, v);
        break;
      default:
        StoreAddressWord(r, *ctx.table, slot, v);
        break;
    }
  }
}

}  // namespace zimo::nc
