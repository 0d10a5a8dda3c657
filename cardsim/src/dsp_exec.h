// One instruction word of the card's processor, decoded and run.
#pragma once

#include <cstdint>

#include "cardsim/dsp_core.h"

namespace zimo::cardsim {

struct DspExec {
  // What control does after a word: kind, the instruction's length in
  // words and a jump or call target, packed in one 64-bit value so that it
  // passes between the decoder and the run loop in a register.
  struct Flow {
    enum Kind : uint64_t { kNext, kJump, kCall, kReturn, kUnknown };
    uint64_t bits = kNext | (uint64_t{1} << 8);
    static Flow Make(Kind kind, uint32_t length, uint32_t target) {
      return Flow{kind | (uint64_t{length & 0xFF} << 8) | (uint64_t{target & 0xFFFFFF} << 16)};
    }
    Kind kind() const { return static_cast<Kind>(bits & 0xFF); }
    uint32_t length() const { return static_cast<uint32_t>(bits >> 8) & 0xFF; }
    uint32_t target() const { return static_cast<uint32_t>(bits >> 16) & 0xFFFFFF; }
  };

  DspCore& core;
  uint32_t at;
  uint32_t word;

  Flow Run();
};

}  // namespace zimo::cardsim
