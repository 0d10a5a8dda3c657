// The send queue of one coordinate system: card text converted at once into
// binary rotary words, waiting for the fill thread. The owner guards a queue
// with the coordinate system's buffer lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>

namespace zimo::nc {

// Room of one command's rotary words.
inline constexpr std::size_t kRotaryCommandBytes = 608;

struct BinaryRotaryCommand {
  // Converts text for `device`; a rejected text keeps the converter's
  // negative result as word_count.
  BinaryRotaryCommand(uint32_t device, std::string_view text, uint32_t program_id, uint32_t line);
  virtual ~BinaryRotaryCommand() = default;

  uint32_t program_id = 0;
  uint32_t line = 0;
  int32_t word_count = 0;  // rotary words, or the converter's error (< 0)
  uint32_t device = 0;
  // A mark in the queue, no words: here the coordinate system's cycle
  // output file streams to the card before the blocks queued after it.
  bool stream_cycle_file = false;
  alignas(4) unsigned char words[kRotaryCommandBytes] = {};

  const uint32_t* Words() const { return reinterpret_cast<const uint32_t*>(words); }
};

// What the fill thread does with a rotary put's result: the block went
// (take the next), it waits for room (send it again on the next pass,
// nothing recorded), or the failure is recorded and the block sent again.
enum class NcPutOutcome { kSent, kRetry, kRecordAndRetry };
// A full buffer answers 1 on every link; -1 is a refusal.
NcPutOutcome ClassifyPut(int result);

// One pass of a cycle file's streaming: `put` sends the file's next line
// (0 sent, 2 end of file; on a refused put the line stays for the next
// pass) while `streaming` holds. `record`: the last result is a failure for
// the error list, not a full or busy buffer.
struct NcFilePass {
  int result = 0;
  bool record = false;
};
NcFilePass StreamFilePass(const std::function<int()>& put, const std::function<bool()>& streaming);

class NcBlockQueue {
 public:
  void Push(std::unique_ptr<BinaryRotaryCommand> command) { items_.push_back(std::move(command)); }
  std::unique_ptr<BinaryRotaryCommand> Pop() {
    if (items_.empty()) return nullptr;
    auto head = std::move(items_.front());
    items_.pop_front();
    return head;
  }
  void Clear() { items_.clear(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

 private:
  std::deque<std::unique_ptr<BinaryRotaryCommand>> items_;
};

}  // namespace zimo::nc
