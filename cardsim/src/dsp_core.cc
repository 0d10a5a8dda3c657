// The processor's registers, addressing and the run loop; the decoding of
// each word is dsp_execute.cc.
#include "cardsim/dsp_core.h"

#include <cstdio>

#include "dsp_exec.h"

namespace zimo::cardsim {

namespace {
// Call pushes this value as the bottom entry of the hardware stack. Every real return address is
// masked to 24 bits and so can never equal it, so a return that pops it ends the run with
// kReturned.
constexpr uint32_t kSentinel = 0xFFFFFFFFu;
// The hardware stack holds 15 levels on the DSP56000 and 16 on the DSP56300.
constexpr size_t kStackLevels = 15;
}  // namespace

// The value is masked to 56 bits and bit 55 is copied into every higher bit, so v always holds the
// sign-extended 56-bit number. For example, bit 55 alone reads back as -2^55.
void Accumulator::Set(int64_t value) {
  // Keep 56 bits, sign-extended.
  uint64_t u = static_cast<uint64_t>(value) & ((uint64_t{1} << 56) - 1);
  v = (u & (uint64_t{1} << 55)) != 0 ? static_cast<int64_t>(u | ~((uint64_t{1} << 56) - 1))
                                      : static_cast<int64_t>(u);
}

// The word goes into A1, is sign-extended into A2, and A0 is cleared. For example, $800000 becomes
// -$800000 x 2^24 = -2^47, and $400000 becomes 2^46.
void Accumulator::SetWord(uint32_t word) {
  int64_t w = static_cast<int64_t>(word & 0xFFFFFF);
  if ((w & 0x800000) != 0) w -= 0x1000000;
  Set(w * (int64_t{1} << 24));
}

// Only the low 24 bits are replaced. A1 and A2 keep their bits, and Set leaves them as they were.
void Accumulator::SetA0(uint32_t word) {
  Set(static_cast<int64_t>((static_cast<uint64_t>(v) & ~uint64_t{0xFFFFFF}) | (word & 0xFFFFFF)));
}

// Only bits 24..47 are replaced. Bits 48..55 stay, so A2 does not change with the new A1's sign.
void Accumulator::SetA1(uint32_t word) {
  uint64_t u = static_cast<uint64_t>(v) & ~(uint64_t{0xFFFFFF} << 24);
  Set(static_cast<int64_t>(u | (static_cast<uint64_t>(word & 0xFFFFFF) << 24)));
}

// The low 48 bits stay and the byte lands in bits 48..55. Set then extends bit 55, which is the
// byte's bit 7, over the rest of the int64.
void Accumulator::SetA2(uint32_t word) {
  uint64_t u = static_cast<uint64_t>(v) & ((uint64_t{1} << 48) - 1);
  Set(static_cast<int64_t>(u | (static_cast<uint64_t>(word & 0xFF) << 48)));
}

bool Accumulator::ExtensionInUse() const {
  // Bits 55..47 are not all the same.
  int64_t top = v >> 47;
  // The arithmetic shift leaves bits 55..47 as the low bits of top. The result is 0 or -1 exactly
  // when all of those bits match the sign.
  return top != 0 && top != -1;
}

uint32_t Accumulator::Limited24() const {
  if (!ExtensionInUse()) return a1();
  // This saturates to the largest 24-bit fraction of the value's sign. For example, v = 2^48 reads
  // as $7FFFFF and v = -2^50 reads as $800000.
  return v < 0 ? 0x800000u : 0x7FFFFFu;
}

uint64_t Accumulator::Limited48() const {
  if (!ExtensionInUse()) return static_cast<uint64_t>(v) & ((uint64_t{1} << 48) - 1);
  // This is the 48-bit counterpart of Limited24. It saturates to $7FFFFFFFFFFF or $800000000000
  // while the extension is in use.
  return v < 0 ? 0x800000000000ull : 0x7FFFFFFFFFFFull;
}

DspCore::DspCore(Memory& memory, bool dsp56300) : memory_(memory), dsp56300_(dsp56300) {
  // Each modifier register starts equal to the address mask, and AddAddress treats that value as
  // linear addressing.
  for (uint32_t& m : regs_.m) m = address_mask();
}

void DspCore::SetCodeArea(uint32_t low, uint32_t high) {
  // Step refuses any pc outside [low, high). An area that is empty, inverted or larger than 2^20
  // words gets no copy arrays, so FetchAgain reads memory directly for every address.
  code_low_ = low, code_high_ = high;
  // Keep copies only for an area of a sensible size (compiled code is at
  // most some tens of thousands of words).
  const size_t words = high > low && high - low <= (1u << 20) ? high - low : 0;
  fetched_.assign(words, 0);
  fetched_stamp_.assign(words, 0);
}

uint32_t DspCore::FetchAgain(uint32_t address, uint64_t generation) {
  const uint32_t i = address - code_low_;
  // The subtraction is unsigned, so an address below code_low_ wraps to a large index and also
  // falls through to a direct read.
  if (i >= fetched_.size()) return ReadData(Space::kP, address);
  // A new program-memory generation starts a new epoch. Every copy stamped under an older epoch
  // then no longer counts as current, without clearing either array.
  if (generation != known_generation_) {
    known_generation_ = generation;
    ++epoch_;
  }
  fetched_[i] = ReadData(Space::kP, address);
  fetched_stamp_[i] = epoch_;
  return fetched_[i];
}

void DspCore::WriteProgram(uint32_t address, uint32_t value) {
  const uint64_t before = memory_.program_generation();
  WriteData(Space::kP, address, value);
  // Only this write moved the generation since the copies were made: they
  // all stand, and the written word's copy is the new value.
  if (before == known_generation_ && memory_.program_generation() == before + 1) {
    known_generation_ = before + 1;
    const uint32_t i = address - code_low_;
    // A copy stamped under an earlier epoch is left alone, because its neighbours' validity is
    // unknown.
    if (i < fetched_.size() && fetched_stamp_[i] == epoch_) fetched_[i] = value & 0xFFFFFF;
  }
}

void DspCore::SetFirmware(std::function<Routine(uint32_t)> routine_at, Firmware run) {
  // routine_at_ maps an address to the kind of firmware routine the card runs there natively.
  // firmware_ runs that routine in place of the processor words.
  routine_at_ = std::move(routine_at);
  firmware_ = std::move(run);
}

uint32_t DspCore::AddAddress(int reg, uint32_t base, int64_t offset) const {
  const uint32_t mask = address_mask();
  const uint32_t m = regs_.m[reg & 7] & mask;
  // A modifier of the full mask, 0 or $8000 and above gives plain addition wrapped to the address
  // width. Any other value m gives a circular buffer of m + 1 words.
  if (m == mask || m == 0 || m >= 0x8000) {
    // Linear (and bit-reversed, which compiled code never selects).
    return static_cast<uint32_t>(static_cast<int64_t>(base) + offset) & mask;
  }
  // Modulo m + 1: the buffer starts at the base with its low bits cleared.
  uint32_t size = m + 1;
  // The span is the smallest power of two not below the buffer size. The buffer starts at the base
  // with the bits below the span cleared. For example, m = 9 gives size 10 and span 16, and base
  // $105 + 7 gives lower $100, pos 12 % 10 = 2, so $102.
  uint32_t span = 1;
  while (span < size) span <<= 1;
  uint32_t lower = base & ~(span - 1);
  int64_t pos = static_cast<int64_t>(base - lower) + offset;
  // The C++ % operator keeps the sign of the dividend, so a negative position is lifted into
  // 0..size-1 on the next line.
  pos %= static_cast<int64_t>(size);
  if (pos < 0) pos += size;
  return (lower + static_cast<uint32_t>(pos)) & mask;
}

void DspCore::SetFlagsFrom(const Accumulator& d, bool logic) {
  uint32_t& sr = regs_.sr;
  // Both forms clear E and U, so a logical operation leaves them cleared. Its Z and N look only at
  // A1.
  sr &= ~(ccr::kZ | ccr::kN | ccr::kU | ccr::kE | ccr::kV);
  if (logic) {
    if (d.a1() == 0) sr |= ccr::kZ;
    if ((d.a1() & 0x800000) != 0) sr |= ccr::kN;
    return;
  }
  if (d.v == 0) sr |= ccr::kZ;
  if (d.v < 0) sr |= ccr::kN;
  if (d.ExtensionInUse()) sr |= ccr::kE;
  bool b47 = ((d.v >> 47) & 1) != 0, b46 = ((d.v >> 46) & 1) != 0;
  // U is set when bits 47 and 46 are equal.
  if (b47 == b46) sr |= ccr::kU;
}

DspStop DspCore::Call(uint32_t address, uint64_t budget) {
  // Each call starts on an empty hardware stack holding only the sentinel, and clears the previous
  // fault.
  stack_.clear();
  stack_.push_back(kSentinel);
  regs_.pc = address & 0xFFFFFF;
  fault_.clear();
  fault_address_ = 0;
  const Routine kind = routine_at_ ? routine_at_(regs_.pc) : Routine::kNone;
  // An entry address that is itself a firmware routine runs natively and returns at once, without
  // stepping any word.
  if (kind != Routine::kNone) {
    std::string why;
    if (tracing_) trace_.push_back({regs_.pc, 0, true});
    if (!RunRoutine(regs_.pc, kind, &why)) {
      fault_ = why;
      fault_address_ = regs_.pc;
      return DspStop::kFirmwareFault;
    }
    return DspStop::kReturned;
  }
  return Resume(budget);
}

bool DspCore::RunRoutine(uint32_t address, Routine kind, std::string* why) {
  // Routines that reach the rest of the card take the memory's lock.
  if (kind == Routine::kCard) ReleaseMemory();
  return firmware_(address, *this, why);
}

DspStop DspCore::Resume(uint64_t budget) {
  // The run holds the memory, giving it back for routines and every few
  // hundred words so that the host side never waits long.
  constexpr uint64_t kHoldWords = 512;
  DspStop stop = DspStop::kBudget;
  bool ended = false;
  uint64_t held_words = 0;
  // The budget is compared with executed_, the count of words stepped, which this function does
  // not reset.
  while (executed_ < budget) {
    // Releasing and retaking the hold every kHoldWords words lets the host side in between words.
    if (!held_ || ++held_words > kHoldWords) {
      ReleaseMemory();
      HoldMemory();
      held_words = 0;
    }
    if (!Step(&stop)) {
      ended = true;
      break;
    }
    ++executed_;
    // The boundary is checked after the word has run, so the run stops with the pc resting at the
    // first word inside [boundary_low_, boundary_high_).
    if (regs_.pc >= boundary_low_ && regs_.pc < boundary_high_) {
      stop = DspStop::kBoundary;
      ended = true;
      break;
    }
  }
  // The hold is always given back before returning, whichever way the loop ended.
  ReleaseMemory();
  if (ended) return stop;
  fault_ = "instruction budget exhausted";
  fault_address_ = regs_.pc;
  return DspStop::kBudget;
}

bool DspCore::Step(DspStop* stop) {
  const uint32_t at = regs_.pc;
  if (at < code_low_ || at >= code_high_) {
    *stop = DspStop::kBadJump;
    char text[48];
    std::snprintf(text, sizeof text, "jump out of the code area to $%04X", static_cast<unsigned>(at));
    fault_ = text;
    // The fault is reported at the word that jumped away, not at the bad target.
    fault_address_ = last_address_;
    return false;
  }
  last_address_ = at;
  const uint32_t word = Fetch(at);
  if (tracing_) trace_.push_back({at, word, false});
  DspExec exec{*this, at, word};
  const DspExec::Flow flow = exec.Run();
  // R7 is checked after every word, so a word that moves the data stack out of [stack_low_,
  // stack_high_] stops the run at that word.
  if (regs_.r[7] < stack_low_ || regs_.r[7] > stack_high_) {
    *stop = DspStop::kStackFault;
    fault_ = "data stack outside its area";
    fault_address_ = at;
    return false;
  }
  switch (flow.kind()) {
    case DspExec::Flow::kNext:
      regs_.pc = (at + flow.length()) & 0xFFFFFF;
      return true;
    case DspExec::Flow::kJump:
      regs_.pc = flow.target();
      return true;
    case DspExec::Flow::kCall: {
      const uint32_t target = flow.target();
      const uint32_t back = (at + flow.length()) & 0xFFFFFF;
      // A call into a firmware routine runs it natively and continues at the return address,
      // without pushing onto the hardware stack.
      const Routine kind = routine_at_ ? routine_at_(target) : Routine::kNone;
      if (kind != Routine::kNone) {
        if (tracing_) trace_.push_back({target, 0, true});
        std::string why;
        if (!RunRoutine(target, kind, &why)) {
          *stop = DspStop::kFirmwareFault;
          fault_ = why;
          fault_address_ = at;
          return false;
        }
        regs_.pc = back;
        return true;
      }
      // The sentinel occupies one entry, and a push is refused once the stack already holds more
      // than kStackLevels entries.
      if (stack_.size() > kStackLevels) {
        *stop = DspStop::kStackFault;
        fault_ = "hardware stack overflow";
        fault_address_ = at;
        return false;
      }
      stack_.push_back(back);
      regs_.pc = target;
      return true;
    }
    case DspExec::Flow::kReturn: {
      if (stack_.empty()) {
        *stop = DspStop::kStackFault;
        fault_ = "return without a call";
        fault_address_ = at;
        return false;
      }
      const uint32_t back = stack_.back();
      stack_.pop_back();
      // Popping the sentinel means the routine entered by Call has returned.
      if (back == kSentinel) {
        *stop = DspStop::kReturned;
        return false;
      }
      regs_.pc = back;
      return true;
    }
    case DspExec::Flow::kUnknown:
      *stop = DspStop::kUnknownWord;
      fault_ = "unknown word";
      fault_address_ = at;
      return false;
  }
  // All five flow kinds return above. This line is reached only by a value outside them.
  return false;
}

}  // namespace zimo::cardsim
