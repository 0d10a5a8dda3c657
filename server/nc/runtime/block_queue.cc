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

NcPutOutcome ClassifyPut(int result, bool staged_link) {
  if (result == 0) return NcPutOutcome::kSent;
  // A full or busy buffer is back-pressure, not a failure: on a staging
  // link it answers -1, on the others 1.
  if (result == 1 || (result == -1 && staged_link)) return NcPutOutcome::kRetry;
  return NcPutOutcome::kRecordAndRetry;  // other negatives, 2 (end of input)
}

NcFilePass StreamFilePass(const std::function<int()>& put, const std::function<bool()>& streaming,
                          bool staged_link) {
  NcFilePass pass;
  while (pass.result == 0 && streaming()) pass.result = put();
  pass.record = pass.result < 0 && ClassifyPut(pass.result, staged_link) != NcPutOutcome::kRetry;
  return pass;
}

}  // namespace zimo::nc
