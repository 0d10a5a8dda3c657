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

}  // namespace zimo::nc
