#include "nc/translator/block_starts.h"

namespace zimo::nc {

void NcBlockStarts::Restart() {
  current = NcCardPoint{};
  next_ = 0;
  count_ = 0;
  highest_ = 0;
}

void NcBlockStarts::Record(uint32_t program, uint32_t line, const NcCardPoint& start) {
  if (ring_.empty()) ring_.resize(kWindow);
  const bool other = program != program_;
  if (other) {
    // Nothing of the program before tells where this one's first block
    // starts: the card's place is not known either.
    Restart();
    program_ = program;
  }
  Entry& e = ring_[next_];
  e.line = line;
  e.first = line > highest_;
  e.start = other ? NcCardPoint{} : start;
  if (line > highest_) highest_ = line;
  next_ = (next_ + 1) % kWindow;
  if (count_ < kWindow) ++count_;
}

const NcCardPoint* NcBlockStarts::StartOf(uint32_t program, uint32_t line) const {
  if (program != program_) return nullptr;
  const Entry* found = nullptr;
  for (std::size_t i = 0; i < count_; ++i) {
    const Entry& e = ring_[i];
    if (e.line != line) continue;
    if (found != nullptr || !e.first) return nullptr;
    found = &e;
  }
  return found == nullptr ? nullptr : &found->start;
}

}  // namespace zimo::nc
