#include "nc/runtime/block_queue.h"

#include <cstring>
#include <string>

#include "corvan/rotary_api.h"

namespace zimo::nc {

BinaryRotaryCommand::BinaryRotaryCommand(uint32_t device_number, std::string_view text,
                                         uint32_t id, uint32_t line_index)
    : program_id(id), line(line_index), device(device_number) {
  if (text.empty()) return;
  // The converter upper-cases its text in place: it gets a copy.
  std::string copy(text);
  word_count = ZimoDPRAsciiStrToBinary(device, copy.data(), words);
}

NcPutOutcome ClassifyPut(int result) {
  if (result == 0) return NcPutOutcome::kSent;
  // A full buffer is back-pressure, not a failure: every link answers 1.
  if (result == 1) return NcPutOutcome::kRetry;
  return NcPutOutcome::kRecordAndRetry;  // a refusal (-1), other negatives, 2 (end of input)
}

NcFilePass StreamFilePass(const std::function<int()>& put, const std::function<bool()>& streaming) {
  NcFilePass pass;
  while (pass.result == 0 && streaming()) pass.result = put();
  pass.record = pass.result < 0 && ClassifyPut(pass.result) != NcPutOutcome::kRetry;
  return pass;
}

}  // namespace zimo::nc
