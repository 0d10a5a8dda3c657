/*
 * Records fatal code errors of a line on the card's error list. CodeError fills a report with the
 * id's formatted message, UnknownGCodeError passes "G" plus the digits as that message's insert,
 * and CodeErrorWithBlock either defers to CodeError or reports the line's own text; in both cases
 * it then queues the stop block.
 */
#include "nc/language/code_error.h"

#include <string>

#include "nc/language/block_record.h"
#include "nc/language/error_ids.h"

namespace zimo::nc {

void CodeError(NcCardSide& card, unsigned cs, uint32_t line, uint32_t id,
               const NcInserts& inserts) {
  NcErrorReport report;
  report.id = id;
  report.mode = NcErrorMode::kFatal;
  report.type = NcErrorType::kCode;
  report.line = line;
  report.axis = kNoAxis;
  report.text = FormatNcMessage(id, inserts);
  card.RecordError(cs, report);
}

void UnknownGCodeError(NcCardSide& card, unsigned cs, uint32_t line, std::string_view number) {
  const std::string name = "G" + std::string(number);
  CodeError(card, cs, line, kErrLetterCodeInvalid, {name});
}

void CodeErrorWithBlock(NcCardSide& card, unsigned cs, uint32_t line, uint32_t id,
                        std::string_view line_text, bool without_text, NcBlockRecord* block) {
  if (without_text) {
    CodeError(card, cs, line, id);
  } else {
    NcErrorReport report;
    report.id = id;
    report.line = line;
    std::string_view text = line_text;
    // Trailing blanks, tabs and line ends are trimmed before the text becomes both the report and
    // the block's comment.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
      text.remove_suffix(1);
    }
    report.text.assign(text);
    if (block != nullptr) SetComment(*block, text);
    card.RecordError(cs, report);
  }
  card.QueueCardLine(cs, kStopBlock);
}

}  // namespace zimo::nc
