// Decoding and running one program word: the data ALU operations with their
// parallel moves, and the instructions without one (jumps, calls, MOVEM,
// MOVEC, NORM, the DSP56300 shifts, EXTRACTU and long immediates). Words
// outside what the card decodes report kUnknown; the run stops there.
#include <cstdint>

#include "dsp_exec.h"

namespace zimo::cardsim {

namespace {

constexpr uint32_t kMask24 = 0xFFFFFF;

int64_t SignExtend24(uint32_t w) {
  int64_t v = static_cast<int64_t>(w & kMask24);
  // For example, $FFFFFF gives -1 and $800000 gives -$800000. Bits above 23 of the argument are
  // ignored.
  return (v & 0x800000) != 0 ? v - 0x1000000 : v;
}

int64_t SignExtend48(uint64_t w) {
  w &= (uint64_t{1} << 48) - 1;
  int64_t v = static_cast<int64_t>(w);
  // Bits above 47 are dropped first, and bit 47 is then taken as the sign.
  return (w & (uint64_t{1} << 47)) != 0 ? v - (int64_t{1} << 48) : v;
}

// One Executor is built for each word. It works directly on the core's register set, so every
// change it makes is final even when the word later turns out unknown.
class Executor {
 public:
  Executor(DspCore& core, uint32_t at, uint32_t word)
      : core_(core), r_(core.regs()), at_(at), w_(word) {}

  DspExec::Flow Run() {
    // A word with any of bits 20..23 set carries a parallel move. All other words take the
    // instruction forms without one.
    if ((w_ & 0xF00000) != 0) return Parallel();
    return Special();
  }

 private:
  using Flow = DspExec::Flow;

  // An unknown word still reports length 1, but Step stops on kUnknown before using it.
  static Flow Unknown() { return Flow::Make(Flow::kUnknown, 1, 0); }
  static Flow Next(uint32_t length = 1) { return Flow::Make(Flow::kNext, length, 0); }
  Flow Jump(uint32_t target, uint32_t length) { return Flow::Make(Flow::kJump, length, target); }
  Flow Call(uint32_t target, uint32_t length) { return Flow::Make(Flow::kCall, length, target); }
  // This is the extension word after the current one. Any caller that takes it must report length
  // 2.
  uint32_t Ext() { return core_.Fetch((at_ + 1) & kMask24); }

  Accumulator& Acc(int d) { return d == 0 ? r_.a : r_.b; }

  // Registers by their move code (X0 = 4 ... B = 0xF, R 0x10, N 0x18, M
  // 0x20, SR 0x39). Reading A or B as a word is limited.
  bool ReadReg(int code, uint32_t* out) {
    switch (code) {
      case 0x04: *out = r_.x0; return true;
      case 0x05: *out = r_.x1; return true;
      case 0x06: *out = r_.y0; return true;
      case 0x07: *out = r_.y1; return true;
      case 0x08: *out = r_.a.a0(); return true;
      case 0x09: *out = r_.b.a0(); return true;
      // A2 is read as a 24-bit word by spreading its bit 7 over bits 8..23. For example, A2 = $FF
      // reads $FFFFFF and A2 = $12 reads $000012.
      case 0x0A: *out = static_cast<uint32_t>(SignExtend24(r_.a.a2() | ((r_.a.a2() & 0x80) ? 0xFFFF00u : 0))) & kMask24; return true;
      case 0x0B: *out = static_cast<uint32_t>(SignExtend24(r_.b.a2() | ((r_.b.a2() & 0x80) ? 0xFFFF00u : 0))) & kMask24; return true;
      case 0x0C: *out = r_.a.a1(); return true;
      case 0x0D: *out = r_.b.a1(); return true;
      case 0x0E: *out = Limited(r_.a); return true;
      case 0x0F: *out = Limited(r_.b); return true;
      case 0x39: *out = r_.sr; return true;
      default: break;
    }
    // Codes $10..$27 are R0..R7, N0..N7 and M0..M7 in groups of eight. Codes 0..3 and the
    // remaining codes are refused.
    if (code >= 0x10 && code < 0x18) { *out = r_.r[code - 0x10]; return true; }
    if (code >= 0x18 && code < 0x20) { *out = r_.n[code - 0x18]; return true; }
    if (code >= 0x20 && code < 0x28) { *out = r_.m[code - 0x20]; return true; }
    return false;
  }

  // An accumulator read as a 24-bit word: limited while its extension is in
  // use, and a limited move sets L.
  uint32_t Limited(const Accumulator& acc) {
    // L is sticky and is only ever set here, never cleared.
    if (acc.ExtensionInUse()) r_.sr |= ccr::kL;
    return acc.Limited24();
  }
  uint64_t Limited48(const Accumulator& acc) {
    if (acc.ExtensionInUse()) r_.sr |= ccr::kL;
    return acc.Limited48();
  }

  bool WriteReg(int code, uint32_t v) {
    v &= kMask24;
    switch (code) {
      case 0x04: r_.x0 = v; return true;
      case 0x05: r_.x1 = v; return true;
      case 0x06: r_.y0 = v; return true;
      case 0x07: r_.y1 = v; return true;
      case 0x08: r_.a.SetA0(v); return true;
      case 0x09: r_.b.SetA0(v); return true;
      case 0x0A: r_.a.SetA2(v); return true;
      case 0x0B: r_.b.SetA2(v); return true;
      case 0x0C: r_.a.SetA1(v); return true;
      case 0x0D: r_.b.SetA1(v); return true;
      case 0x0E: r_.a.SetWord(v); return true;
      case 0x0F: r_.b.SetWord(v); return true;
      // SR keeps its low 16 bits.
      case 0x39: r_.sr = v & 0xFFFF; return true;
      default: break;
    }
    // Address registers are cut to the core's address width, unlike the 24-bit data registers.
    const uint32_t am = core_.address_mask();
    if (code >= 0x10 && code < 0x18) { r_.r[code - 0x10] = v & am; return true; }
    if (code >= 0x18 && code < 0x20) { r_.n[code - 0x18] = v & am; return true; }
    if (code >= 0x20 && code < 0x28) { r_.m[code - 0x20] = v & am; return true; }
    return false;
  }

  // Effective address of MMMRRR; the register update is applied at once
  // (the value read or written uses the address before a post-update).
  // Modes 110 000 (absolute) and 110 100 (immediate) take the extension
  // word. Returns false for modes the card does not decode.
  bool EffectiveAddress(int mode, uint32_t* address, bool* immediate, uint32_t* length) {
    // The mode byte splits into mmm (bits 3..5), which chooses the form, and rrr (bits 0..2),
    // which chooses the register. The same rrr also picks Nn and the Mn that AddAddress uses.
    const int mmm = (mode >> 3) & 7, rrr = mode & 7;
    *immediate = false;
    switch (mmm) {
      case 0:  // (Rn)-Nn
        *address = r_.r[rrr];
        // The operand uses Rn before the update. The offset is Nn taken as a signed 24-bit number.
        r_.r[rrr] = core_.AddAddress(rrr, r_.r[rrr], -SignExtend24(r_.n[rrr]));
        return true;
      case 1:  // (Rn)+Nn
        *address = r_.r[rrr];
        r_.r[rrr] = core_.AddAddress(rrr, r_.r[rrr], SignExtend24(r_.n[rrr]));
        return true;
      case 2:  // (Rn)-
        *address = r_.r[rrr];
        r_.r[rrr] = core_.AddAddress(rrr, r_.r[rrr], -1);
        return true;
      case 3:  // (Rn)+
        *address = r_.r[rrr];
        r_.r[rrr] = core_.AddAddress(rrr, r_.r[rrr], 1);
        return true;
      case 4:  // (Rn)
        *address = r_.r[rrr];
        return true;
      case 5:  // (Rn+Nn)
        *address = core_.AddAddress(rrr, r_.r[rrr], SignExtend24(r_.n[rrr]));
        return true;
      case 7:  // -(Rn)
        // Predecrement is the only form where the operand uses the updated Rn.
        r_.r[rrr] = core_.AddAddress(rrr, r_.r[rrr], -1);
        *address = r_.r[rrr];
        return true;
      case 6:
        // For mode 6, only rrr 0 (absolute) and rrr 4 (immediate) are decoded. The immediate flag
        // lets callers refuse it where a value cannot be written.
        if (rrr == 0) {
          *address = Ext();
          *length = 2;
          return true;
        }
        if (rrr == 4) {
          *address = Ext();
          *immediate = true;
          *length = 2;
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  // ---- data ALU ----------------------------------------------------------

  // The result into d (kept to 56 bits) and the flags: E U N Z from it, C
  // as given, V when the exact result does not fit 56 bits (the family's
  // arithmetic overflow), and L, the sticky limit flag, with V.
  void Arithmetic(Accumulator& d, int64_t result, bool carry) {
    // The range is the 56-bit signed one. Because the int64 holds the exact result, V shows any
    // result that Set would wrap.
    const int64_t lo = -(int64_t{1} << 55), hi = (int64_t{1} << 55) - 1;
    ArithmeticFlags(d, result, carry, result < lo || result > hi);
  }

  void ArithmeticFlags(Accumulator& d, int64_t result, bool carry, bool overflow) {
    // The result is stored first, so E, U, N and Z come from the wrapped 56-bit value. C and V are
    // then replaced, while L only ever gains a bit.
    d.Set(result);
    core_.SetFlagsFrom(d, false);
    r_.sr &= ~(ccr::kC | ccr::kV);
    if (overflow) r_.sr |= ccr::kV | ccr::kL;
    if (carry) r_.sr |= ccr::kC;
  }

  // Convergent rounding at bit 24: to the nearest; a value exactly half way
  // (A0 = $800000) goes to the even neighbour (bit 24 cleared).
  static int64_t Convergent(int64_t v) {
    int64_t r = (v + 0x800000) & ~int64_t{0xFFFFFF};
    // For example, $800000 rounds to 0, not $1000000, and $1800000 rounds to $2000000. $C00000
    // rounds to $1000000 and $3FFFFF rounds to 0.
    if ((v & 0xFFFFFF) == 0x800000) r &= ~(int64_t{1} << 24);
    return r;
  }

  // The 56-bit value v shifted left once: the value kept, and whether the
  // shift changed bit 55 (the sign), which the family counts as overflow.
  static int64_t Doubled(int64_t v, bool* sign_changed) {
    *sign_changed = ((v >> 55) & 1) != ((v >> 54) & 1);
    Accumulator t;
    // The shift goes through Set, so a bit pushed into position 56 is dropped and bit 55 becomes
    // the new sign.
    t.Set(static_cast<int64_t>(static_cast<uint64_t>(v) << 1));
    return t.v;
  }

  static bool AddCarry(int64_t a, int64_t b) {
    const uint64_t m = (uint64_t{1} << 56) - 1;
    // C is the carry out of bit 55 when both values are taken as unsigned 56-bit numbers.
    return ((static_cast<uint64_t>(a) & m) + (static_cast<uint64_t>(b) & m)) > m;
  }
  static bool SubBorrow(int64_t a, int64_t b) {
    const uint64_t m = (uint64_t{1} << 56) - 1;
    // The borrow is set when the subtrahend, as an unsigned 56-bit number, exceeds the minuend.
    return (static_cast<uint64_t>(b) & m) > (static_cast<uint64_t>(a) & m);
  }

  // The 24-bit source JJ of the one-register forms: X0, Y0, X1, Y1.
  uint32_t Jj(int jj) const {
    switch (jj & 3) {
      case 0: return r_.x0;
      case 1: return r_.y0;
      case 2: return r_.x1;
      default: return r_.y1;
    }
  }

  // Multiplier pairs QQQ.
  void Qqq(int q, uint32_t* s1, uint32_t* s2) const {
    switch (q & 7) {
      case 0: *s1 = r_.x0; *s2 = r_.x0; break;
      case 1: *s1 = r_.y0; *s2 = r_.y0; break;
      case 2: *s1 = r_.x1; *s2 = r_.x0; break;
      case 3: *s1 = r_.y1; *s2 = r_.y0; break;
      case 4: *s1 = r_.x0; *s2 = r_.y1; break;
      case 5: *s1 = r_.y0; *s2 = r_.x0; break;
      case 6: *s1 = r_.x1; *s2 = r_.y0; break;
      default: *s1 = r_.y1; *s2 = r_.x1; break;
    }
  }

  // One data ALU operation (low byte of a parallel-move word).
  bool Alu(uint32_t op) {
    // Bit 3 chooses the destination, 0 for A and 1 for B. S is always the other accumulator.
    const int d = (op >> 3) & 1;
    Accumulator& D = Acc(d);
    Accumulator& S = Acc(1 - d);
    if ((op & 0x80) != 0) {  // MPY, MPYR, MAC, MACR
      uint32_t s1 = 0, s2 = 0;
      Qqq(static_cast<int>(op >> 4), &s1, &s2);
      // Doubling keeps the binary point at bit 47 for two 24-bit fractions. For example, $400000 x
      // $400000 (0.5 x 0.5) gives 2^44 x 2 = 2^45, which is 0.25.
      int64_t product = SignExtend24(s1) * SignExtend24(s2) * 2;
      if ((op & 0x04) != 0) product = -product;
      int64_t result = product;
      // Bit 1 of the low two bits adds D (MAC), and bit 0 rounds the result (MPYR, MACR).
      const int kind = op & 3;
      if (kind >= 2) result += D.v;
      if ((kind & 1) != 0) result = Convergent(result);
      Arithmetic(D, result, false);
      return true;
    }
    const int jjj = (op >> 4) & 7, ooo = op & 7;
    if (jjj >= 4) {  // one 24-bit register S = X0, Y0, X1, Y1
      const uint32_t s = Jj(jjj - 4);
      // The register is placed in the A1 position, sign-extended over A2, with A0 zero. For
      // example, X0 = $000001 adds 2^24.
      const int64_t wide = SignExtend24(s) * (int64_t{1} << 24);
      switch (ooo) {
        case 0: Arithmetic(D, D.v + wide, AddCarry(D.v, wide)); return true;
        case 1: D.SetWord(s); return true;  // TFR
        case 2: case 3: case 6: {           // OR, EOR, AND
          uint32_t v = D.a1();
          v = ooo == 2 ? (v | s) : ooo == 3 ? (v ^ s) : (v & s);
          D.SetA1(v);
          r_.sr &= ~ccr::kV;
          core_.SetFlagsFrom(D, true);
          return true;
        }
        case 4: Arithmetic(D, D.v - wide, SubBorrow(D.v, wide)); return true;
        case 5: {  // CMP
          Accumulator t;
          // CMP computes into a scratch accumulator, so only the flags survive and D is unchanged.
          Arithmetic(t, D.v - wide, SubBorrow(D.v, wide));
          return true;
        }
        case 7: {  // CMPM
          Accumulator t;
          // CMPM compares magnitudes: |D| - |S| sets the flags, and D stays unchanged.
          int64_t a = D.v < 0 ? -D.v : D.v, b = wide < 0 ? -wide : wide;
          Arithmetic(t, a - b, SubBorrow(a, b));
          return true;
        }
      }
    }
    if (jjj == 2 || jjj == 3) {
      // For jjj 2 and 3, X1:X0 or Y1:Y0 acts as one signed 48-bit value whose low word lines up
      // with A0.
      const int64_t longs = jjj == 2 ? SignExtend48((uint64_t{r_.x1} << 24) | r_.x0)
                                     : SignExtend48((uint64_t{r_.y1} << 24) | r_.y0);
      switch (ooo) {
        case 0: Arithmetic(D, D.v + longs, AddCarry(D.v, longs)); return true;
        case 4: Arithmetic(D, D.v - longs, SubBorrow(D.v, longs)); return true;
        case 2: {  // ASR / ASL
          // ooo 2 shares one code: jjj 2 is ASR, whose carry is bit 0, and jjj 3 is ASL, whose
          // carry is bit 55.
          const bool out = jjj == 2 ? (D.v & 1) != 0 : ((D.v >> 55) & 1) != 0;
          int64_t v = jjj == 2 ? (D.v >> 1) : static_cast<int64_t>(static_cast<uint64_t>(D.v) << 1);
          Arithmetic(D, v, out);  // ASL: V when the shift changes bit 55
          return true;
        }
        case 3: {  // LSR / LSL on D1
          // Logical shifts work on D1 alone. A2 and A0 keep their bits, and C takes the bit
          // shifted out.
          uint32_t v = D.a1();
          const bool out = jjj == 2 ? (v & 1) != 0 : (v & 0x800000) != 0;
          v = jjj == 2 ? (v >> 1) : ((v << 1) & kMask24);
          D.SetA1(v);
          r_.sr &= ~(ccr::kC | ccr::kV);
          if (out) r_.sr |= ccr::kC;
          core_.SetFlagsFrom(D, true);
          return true;
        }
        case 6:
          if (jjj == 2) Arithmetic(D, D.v < 0 ? -D.v : D.v, false);  // ABS
          else Arithmetic(D, -D.v, D.v != 0);                         // NEG
          return true;
        default: return false;
      }
    }
    if (jjj == 0) {
      switch (ooo) {
        // With jjj 0 and ooo 0, only the all-zero byte is the no-op. A destination bit of 1 in it
        // is refused.
        case 0: return op == 0;  // plain move
        // TFR copies all 56 bits and leaves every flag alone.
        case 1: D.Set(S.v); return true;  // TFR S,D
        case 2: {  // ADDR: D shifted right (arithmetically) plus S
          const int64_t half = D.v >> 1;
          Arithmetic(D, half + S.v, AddCarry(half, S.v));
          return true;
        }
        // TST takes its flags from D unchanged, and C is cleared afterwards.
        case 3: Arithmetic(D, D.v, false); r_.sr &= ~ccr::kC; return true;  // TST
        case 5: { Accumulator t; Arithmetic(t, D.v - S.v, SubBorrow(D.v, S.v)); return true; }
        case 6: {  // SUBR
          const int64_t half = D.v >> 1;
          Arithmetic(D, half - S.v, SubBorrow(half, S.v));
          return true;
        }
        case 7: {
          Accumulator t;
          // This is CMPM S,D: |D| - |S| sets the flags, and neither register changes.
          int64_t a = D.v < 0 ? -D.v : D.v, b = S.v < 0 ? -S.v : S.v;
          Arithmetic(t, a - b, SubBorrow(a, b));
          return true;
        }
        default: return false;
      }
    }
    // jjj == 1
    switch (ooo) {
      case 0: Arithmetic(D, D.v + S.v, AddCarry(D.v, S.v)); return true;
      case 1: Arithmetic(D, Convergent(D.v), false); return true;  // RND
      case 2: {  // ADDL: 2D + S; V also when the shift changes bit 55
        bool changed = false;
        // D is doubled first, so ADDL reports V both for a sign change in the doubling and for a
        // sum outside 56 bits.
        const int64_t twice = Doubled(D.v, &changed);
        const int64_t lo = -(int64_t{1} << 55), hi = (int64_t{1} << 55) - 1;
        const int64_t sum = twice + S.v;
        ArithmeticFlags(D, sum, AddCarry(twice, S.v), changed || sum < lo || sum > hi);
        return true;
      }
      case 3:  // CLR
        // CLR sets Z and U and clears C, V, N and E without touching L, matching the flags of a
        // zero result.
        D.Set(0);
        r_.sr &= ~(ccr::kC | ccr::kV | ccr::kN | ccr::kE);
        r_.sr |= ccr::kZ | ccr::kU;
        return true;
      case 4: Arithmetic(D, D.v - S.v, SubBorrow(D.v, S.v)); return true;
      case 6: {  // SUBL: 2D - S
        bool changed = false;
        const int64_t twice = Doubled(D.v, &changed);
        const int64_t lo = -(int64_t{1} << 55), hi = (int64_t{1} << 55) - 1;
        const int64_t diff = twice - S.v;
        ArithmeticFlags(D, diff, SubBorrow(twice, S.v), changed || diff < lo || diff > hi);
        return true;
      }
      case 7:  // NOT
        // Only D1 is inverted, with flags as for the other logical operations.
        D.SetA1(~D.a1() & kMask24);
        r_.sr &= ~ccr::kV;
        core_.SetFlagsFrom(D, true);
        return true;
      default: return false;
    }
  }

  // ---- parallel moves ----------------------------------------------------

  // What a move does after the ALU has read its operands.
  struct Pending {
    // A move's source is read before Alu runs and its write is done afterwards. A register stored
    // to memory therefore keeps its pre-ALU value, and a register loaded by the move overrides an
    // ALU result in the same register.
    enum { kNone, kReg, kMemX, kMemY, kLong, kLongReg } kind = kNone;
    int reg = 0;
    uint32_t value = 0;
    uint32_t address = 0;
    uint64_t pair = 0;
  };

  // The lll codes are 0 A1:A0, 1 B1:B0, 2 X1:X0, 3 Y1:Y0, 4 A limited to 48 bits, 5 B limited, 6
  // A:B and 7 B:A. Each word in the last two forms is limited on its own.
  bool LongRead(int lll, uint64_t* pair) {
    switch (lll) {
      case 0: *pair = (uint64_t{r_.a.a1()} << 24) | r_.a.a0(); return true;
      case 1: *pair = (uint64_t{r_.b.a1()} << 24) | r_.b.a0(); return true;
      case 2: *pair = (uint64_t{r_.x1} << 24) | r_.x0; return true;
      case 3: *pair = (uint64_t{r_.y1} << 24) | r_.y0; return true;
      case 4: *pair = Limited48(r_.a); return true;
      case 5: *pair = Limited48(r_.b); return true;
      case 6: *pair = (uint64_t{Limited(r_.a)} << 24) | Limited(r_.b); return true;
      default: *pair = (uint64_t{Limited(r_.b)} << 24) | Limited(r_.a); return true;
    }
  }

  // Forms 4 and 5 sign-extend the 48 bits into A2. Forms 6 and 7 load each half as a whole
  // accumulator word with A0 cleared.
  void LongWrite(int lll, uint64_t pair) {
    const uint32_t hi = static_cast<uint32_t>(pair >> 24) & kMask24;
    const uint32_t lo = static_cast<uint32_t>(pair) & kMask24;
    switch (lll) {
      case 0: r_.a.SetA1(hi); r_.a.SetA0(lo); break;
      case 1: r_.b.SetA1(hi); r_.b.SetA0(lo); break;
      case 2: r_.x1 = hi; r_.x0 = lo; break;
      case 3: r_.y1 = hi; r_.y0 = lo; break;
      case 4: r_.a.Set(SignExtend48(pair)); break;
      case 5: r_.b.Set(SignExtend48(pair)); break;
      case 6: r_.a.SetWord(hi); r_.b.SetWord(lo); break;
      default: r_.b.SetWord(hi); r_.a.SetWord(lo); break;
    }
  }

  Flow Parallel() {
    // top is the upper 16 bits of the word. Each branch tests a wider pattern after a narrower
    // one, so the order of the tests decides the decoding.
    const uint32_t top = w_ >> 8;
    uint32_t length = 1;
    Pending p;
    if (top == 0x2000) {
      // no move
    } else if ((top & 0xFFE0) == 0x2040) {  // address register update
      const int mode = static_cast<int>(top & 0x1F);
      uint32_t address = 0;
      bool immediate = false;
      // Only the four update forms (mmm 0..3) are accepted here. The address is discarded, so the
      // word's only effect is the register update.
      if ((mode >> 3) > 3 || !EffectiveAddress(mode, &address, &immediate, &length)) return Unknown();
    } else if ((top & 0xFC00) == 0x2000) {  // register to register
      const int src = static_cast<int>((top >> 5) & 0x1F), dst = static_cast<int>(top & 0x1F);
      uint32_t v = 0;
      // Codes below 4 are refused in either position.
      if (src < 4 || dst < 4 || !ReadReg(src, &v)) return Unknown();
      // MOVE A,B goes over the 24-bit bus like any other move: the
      // limited A1 into B1, sign-extended into B2, B0 cleared.
      p.kind = Pending::kReg;
      p.reg = dst;
      p.value = v;
    } else if ((top & 0xE000) == 0x2000) {  // short immediate
      const int dst = static_cast<int>((top >> 8) & 0x1F);
      const uint32_t imm = top & 0xFF;
      if (dst < 4) return Unknown();
      p.kind = Pending::kReg;
      p.reg = dst;
      // X0..Y1, A and B take the byte in bits 16..23, and other registers take it in bits 0..7.
      // For example, #$40 into X0 gives $400000, and into R1 gives $000040.
      const bool left = (dst >= 4 && dst <= 7) || dst == 0x0E || dst == 0x0F;
      p.value = left ? (imm << 16) : imm;
    } else if ((top & 0xF400) == 0x4000) {  // L: moves
      // lll takes bit 11 of top as its high bit and bits 8..9 as its low bits.
      const int lll = static_cast<int>(((top >> 9) & 4) | ((top >> 8) & 3));
      const bool to_reg = (top & 0x80) != 0;
      uint32_t address = 0;
      bool immediate = false;
      if ((top & 0x40) != 0) {
        if (!EffectiveAddress(static_cast<int>(top & 0x3F), &address, &immediate, &length) || immediate)
          return Unknown();
      } else {
        // Without the effective-address bit, the address is the short absolute $00..$3F.
        address = top & 0x3F;
      }
      if (to_reg) {
        p.kind = Pending::kLongReg;
        p.reg = lll;
        // The pair holds X memory in its high word and Y memory in its low word.
        p.pair = (uint64_t{core_.ReadData(Space::kX, address)} << 24) | core_.ReadData(Space::kY, address);
      } else {
        p.kind = Pending::kLong;
        p.address = address;
        LongRead(lll, &p.pair);
      }
    } else if ((top & 0xC000) == 0x4000) {  // X: or Y: moves
      // The register code combines bits 12..13 of top as its high bits with bits 8..10 as its low
      // bits.
      const int reg = static_cast<int>(((top >> 9) & 0x18) | ((top >> 8) & 7));
      const bool y = (top & 0x800) != 0;
      const bool to_reg = (top & 0x80) != 0;
      uint32_t address = 0;
      bool immediate = false;
      if ((top & 0x40) != 0) {
        if (!EffectiveAddress(static_cast<int>(top & 0x3F), &address, &immediate, &length)) return Unknown();
      } else {
        address = top & 0x3F;
      }
      // An immediate is accepted only as an X-form load into a register.
      if (immediate && (!to_reg || y)) return Unknown();
      if (reg < 4) return Unknown();
      if (to_reg) {
        p.kind = Pending::kReg;
        p.reg = reg;
        p.value = immediate ? address : core_.ReadData(y ? Space::kY : Space::kX, address);
      } else {
        uint32_t v = 0;
        if (!ReadReg(reg, &v)) return Unknown();
        p.kind = y ? Pending::kMemY : Pending::kMemX;
        p.address = address;
        p.value = v;
      }
    } else {
      return Unknown();
    }
    // The ALU runs between the move's read and its write, and an unknown ALU byte makes the whole
    // word unknown.
    if (!Alu(w_ & 0xFF)) return Unknown();
    switch (p.kind) {
      case Pending::kNone: break;
      case Pending::kReg:
        if (!WriteReg(p.reg, p.value)) return Unknown();
        break;
      case Pending::kMemX: core_.WriteData(Space::kX, p.address, p.value); break;
      case Pending::kMemY: core_.WriteData(Space::kY, p.address, p.value); break;
      case Pending::kLong:
        core_.WriteData(Space::kX, p.address, static_cast<uint32_t>(p.pair >> 24) & kMask24);
        core_.WriteData(Space::kY, p.address, static_cast<uint32_t>(p.pair) & kMask24);
        break;
      case Pending::kLongReg: LongWrite(p.reg, p.pair); break;
    }
    // The length is 2 when the effective address took an extension word, so the pc steps over it.
    return Next(length);
  }

  // ---- instructions without a parallel move -------------------------------

  bool Condition(int cc) const {
    const uint32_t sr = r_.sr;
    const bool c = sr & ccr::kC, v = sr & ccr::kV, z = sr & ccr::kZ, n = sr & ccr::kN;
    const bool u = sr & ccr::kU, e = sr & ccr::kE, l = sr & ccr::kL;
    // The low four bits of cc pick the test, and codes eight apart are complements of each other.
    // For example, 0 is carry clear and 8 is carry set, while 2 is not-zero and $A is zero.
    switch (cc & 15) {
      case 0x0: return !c;
      case 0x1: return n == v;
      case 0x2: return !z;
      case 0x3: return !n;
      case 0x4: return !(z || (!u && !e));
      case 0x5: return !e;
      case 0x6: return !l;
      case 0x7: return !(z || (n != v));
      case 0x8: return c;
      case 0x9: return n != v;
      case 0xA: return z;
      case 0xB: return n;
      case 0xC: return z || (!u && !e);
      case 0xD: return e;
      case 0xE: return l;
      default: return z || (n != v);
    }
  }

  // Jump and call targets by effective address (absolute or register).
  bool Target(int mode, uint32_t* target, uint32_t* length) {
    bool immediate = false;
    // An immediate mode cannot name a jump target.
    if (!EffectiveAddress(mode, target, &immediate, length) || immediate) return false;
    return true;
  }

  Flow Shift56300() {
    // ASL/ASR #ii,S,D: low byte S iiiiii D.
    const uint32_t kind = (w_ >> 8) & 0xFF;
    const int s = (w_ >> 7) & 1, d = w_ & 1;
    if (kind == 0x1C || kind == 0x1D) {
      const int ii = static_cast<int>((w_ >> 1) & 0x3F);
      // Shift counts above 55 are refused.
      if (ii > 55) return Unknown();
      const int64_t v = Acc(s).v;
      if (kind == 0x1C) {  // ASR: C the last bit shifted out, no overflow
        // For ASR, C is bit ii-1, the last bit shifted out. A count of 0 gives no carry.
        const bool carry = ii > 0 && ((v >> (ii - 1)) & 1) != 0;
        ArithmeticFlags(Acc(d), v >> ii, carry, false);
      } else {  // ASL: V when bit 55 changes on the way (bits 55..55-ii not all alike)
        // top holds bits 55..55-ii. If they are not all equal, the shift passed a change of sign
        // and V is set. For example, ii = 1 checks bits 55 and 54.
        const int64_t top = v >> (55 - ii);
        const bool carry = ii > 0 && ((v >> (56 - ii)) & 1) != 0;
        ArithmeticFlags(Acc(d), static_cast<int64_t>(static_cast<uint64_t>(v) << ii), carry,
                        top != 0 && top != -1);
      }
      return Next();
    }
    if (kind == 0x1E) {  // LSL (100iiiiiD) / LSR (110iiiiiD) on D1
      const int ii = static_cast<int>((w_ >> 1) & 0x1F);
      const uint32_t sub = (w_ >> 5) & 7;
      if (sub != 4 && sub != 6) return Unknown();
      Accumulator& D = Acc(d);
      uint32_t v = D.a1();
      // Counts of 24 or more clear D1 entirely.
      v = sub == 6 ? (ii >= 24 ? 0 : v >> ii) : (ii >= 24 ? 0 : (v << ii) & kMask24);
      D.SetA1(v);
      r_.sr &= ~(ccr::kV | ccr::kC);
      core_.SetFlagsFrom(D, true);
      return Next();
    }
    return Unknown();
  }

  Flow Special() {
    const uint32_t w = w_;
    if (w == 0x000000) return Next();
    // Word $00000C is the return.
    if (w == 0x00000C) return Flow::Make(Flow::kReturn, 1, 0);
    if ((w & 0xFF00F8) == 0x0000B8 || (w & 0xFF00F8) == 0x0000F8) {  // ANDI / ORI
      if (!core_.dsp56300() && (w & 3) == 3) return Unknown();
      const uint32_t imm = (w >> 8) & 0xFF;
      const int ee = w & 3;
      const bool ori = (w & 0x40) != 0;
      // ee 0 modifies SR bits 8..15 and ee 1 modifies bits 0..7. Other ee values are accepted but
      // change nothing.
      const int shift = ee == 0 ? 8 : ee == 1 ? 0 : -1;
      if (shift < 0) return Next();  // OMR / EOM: nothing the card models
      const uint32_t field = (r_.sr >> shift) & 0xFF;
      const uint32_t v = ori ? (field | imm) : (field & imm);
      r_.sr = (r_.sr & ~(0xFFu << shift)) | (v << shift);
      return Next();
    }
    if ((w & 0xFFF8F7) == 0x01D815) {  // NORM Rn,D
      const int rn = (w >> 8) & 7, d = (w >> 3) & 1;
      Accumulator& D = Acc(d);
      const uint32_t sr = r_.sr;
      const bool e = sr & ccr::kE, u = sr & ccr::kU, z = sr & ccr::kZ;
      // NORM takes one step that depends on the flags left by the previous word. It shifts left
      // and decrements Rn when E is clear, U set and Z clear; it shifts right and increments Rn
      // when E is set; otherwise it does nothing.
      if (!e && u && !z) {
        Arithmetic(D, static_cast<int64_t>(static_cast<uint64_t>(D.v) << 1), false);
        // Rn is kept to 24 bits here rather than to the address mask.
        r_.r[rn] = (r_.r[rn] - 1) & kMask24;
      } else if (e) {
        Arithmetic(D, D.v >> 1, false);
        r_.r[rn] = (r_.r[rn] + 1) & kMask24;
      }
      return Next();
    }
    if ((w & 0xFFC000) == 0x014000 && (w & 0x80) != 0 && core_.dsp56300()) {
      // ADD/SUB/CMP/AND/OR/EOR #xx,D: short (6-bit) or long immediate.
      const bool long_form = (w & 0x40) != 0;
      // Bits 4..5 must be zero; otherwise the word is refused.
      if ((w & 0x30) != 0) return Unknown();
      // The short immediate is bits 8..13, and the long form takes the extension word. Either is
      // placed in the A1 position. For example, #5 adds 5 x 2^24.
      const uint32_t imm = long_form ? Ext() : ((w >> 8) & 0x3F);
      const uint32_t length = long_form ? 2 : 1;
      Accumulator& D = Acc((w >> 3) & 1);
      const int64_t wide = SignExtend24(imm) * (int64_t{1} << 24);
      switch (w & 7) {
        case 0: Arithmetic(D, D.v + wide, AddCarry(D.v, wide)); break;
        case 4: Arithmetic(D, D.v - wide, SubBorrow(D.v, wide)); break;
        case 5: { Accumulator t; Arithmetic(t, D.v - wide, SubBorrow(D.v, wide)); break; }
        case 2: case 3: case 6: {
          uint32_t v = D.a1();
          v = (w & 7) == 2 ? (v | imm) : (w & 7) == 3 ? (v ^ imm) : (v & imm);
          D.SetA1(v);
          r_.sr &= ~ccr::kV;
          core_.SetFlagsFrom(D, true);
          break;
        }
        default: return Unknown();
      }
      return Next(length);
    }
    // The control word holds the width in bits 12..17 and the offset in bits 0..5. For example,
    // $008004 takes 8 bits starting at bit 4 of the 56-bit source and puts them, zero-extended, at
    // bit 0 of D.
    if ((w & 0xFFFFEE) == 0x0C1880 && core_.dsp56300()) {  // EXTRACTU #CO,S,D
      const uint32_t control = Ext();
      const int width = static_cast<int>((control >> 12) & 0x3F), offset = static_cast<int>(control & 0x3F);
      const int64_t src = Acc((w >> 4) & 1).v;
      // An offset of 56 or more leaves no bits.
      uint64_t field = offset >= 56 ? 0 : (static_cast<uint64_t>(src) >> offset);
      if (width < 56) field &= (uint64_t{1} << width) - 1;
      Accumulator& D = Acc(w & 1);
      D.Set(static_cast<int64_t>(field));
      r_.sr &= ~(ccr::kC | ccr::kV);
      core_.SetFlagsFrom(D, false);
      return Next(2);
    }
    if ((w & 0xFFFC00) == 0x0C1C00 && core_.dsp56300()) return Shift56300();
    if ((w & 0xFF40E0) == 0x0440A0) {  // MOVEC register form
      const bool to_control = (w & 0x8000) != 0;
      // The low five bits become a move code from $20 upwards, so $20..$27 reach M0..M7.
      const int reg = static_cast<int>((w >> 8) & 0x3F), control = static_cast<int>(0x20 | (w & 0x1F));
      uint32_t v = 0;
      if (to_control) {
        if (!ReadReg(reg, &v) || !WriteReg(control, v)) return Unknown();
      } else {
        if (!ReadReg(control, &v) || !WriteReg(reg, v)) return Unknown();
      }
      return Next();
    }
    if ((w & 0xFF0C20) == 0x050400 && core_.dsp56300()) {  // Bcc short
      // The 9-bit displacement takes bits 6..9 of the word as its bits 5..8 and bits 0..4 as its
      // low bits. It counts from this word's own address, so $1FF jumps back one word.
      const int64_t disp = ((w >> 1) & 0x1E0) | (w & 0x1F);
      const int64_t rel = (disp & 0x100) != 0 ? disp - 0x200 : disp;
      if (Condition(static_cast<int>((w >> 12) & 15)))
        return Jump(static_cast<uint32_t>(static_cast<int64_t>(at_) + rel), 1);
      return Next();
    }
    if ((w & 0xFFFC20) == 0x050C00 && core_.dsp56300()) {  // BRA short
      const int64_t disp = ((w >> 1) & 0x1E0) | (w & 0x1F);
      const int64_t rel = (disp & 0x100) != 0 ? disp - 0x200 : disp;
      return Jump(static_cast<uint32_t>(static_cast<int64_t>(at_) + rel), 1);
    }
    if ((w & 0xFF40A0) == 0x054020) {  // MOVEC X:/Y:ea or #xxxx
      const bool to_control = (w & 0x8000) != 0;
      const bool y = (w & 0x40) != 0;
      const int control = static_cast<int>(0x20 | (w & 0x1F));
      uint32_t address = 0, length = 1;
      bool immediate = false;
      if (!EffectiveAddress(static_cast<int>((w >> 8) & 0x3F), &address, &immediate, &length))
        return Unknown();
      if (to_control) {
        const uint32_t v = immediate ? address : core_.ReadData(y ? Space::kY : Space::kX, address);
        if (!WriteReg(control, v)) return Unknown();
      } else {
        uint32_t v = 0;
        // A control register cannot be stored into an immediate.
        if (immediate || !ReadReg(control, &v)) return Unknown();
        core_.WriteData(y ? Space::kY : Space::kX, address, v);
      }
      return Next(length);
    }
    // The 8-bit immediate goes in right-aligned.
    if ((w & 0xFF00E0) == 0x0500A0) {  // MOVEC #xx,D1
      if (!WriteReg(static_cast<int>(0x20 | (w & 0x1F)), (w >> 8) & 0xFF)) return Unknown();
      return Next();
    }
    if ((w & 0xFF40C0) == 0x074080) {  // MOVEM P:ea
      const bool to_reg = (w & 0x8000) != 0;
      const int reg = static_cast<int>(w & 0x3F);
      uint32_t address = 0, length = 1;
      bool immediate = false;
      if (!EffectiveAddress(static_cast<int>((w >> 8) & 0x3F), &address, &immediate, &length) || immediate)
        return Unknown();
      if (to_reg) {
        if (!WriteReg(reg, core_.Fetch(address))) return Unknown();
      } else {
        uint32_t v = 0;
        if (!ReadReg(reg, &v)) return Unknown();
        // Program memory is written through WriteProgram so the core's copies of fetched words
        // stay current.
        core_.WriteProgram(address, v);
      }
      return Next(length);
    }
    if ((w & 0xFEC0F0) == 0x0AC080 || (w & 0xFEC0F0) == 0x0AC0A0) {  // JMP/JSR/Jcc/JScc ea
      // Bit 16 makes the word a call and bit 5 makes it conditional, with the condition in bits
      // 0..3. A false condition still steps over any extension word.
      const bool call = (w & 0x010000) != 0;
      const bool conditional = (w & 0x20) != 0;
      if (!conditional && (w & 0x0F) != 0) return Unknown();
      uint32_t target = 0, length = 1;
      if (!Target(static_cast<int>((w >> 8) & 0x3F), &target, &length)) return Unknown();
      if (conditional && !Condition(static_cast<int>(w & 15))) return Next(length);
      return call ? Call(target, length) : Jump(target, length);
    }
    // Ops $C..$F are JMP, JSR, Jcc and JScc to a 12-bit address. Words $0C1xxx are excluded
    // because they are the DSP56300 forms tested above.
    if ((w & 0xFC0000) == 0x0C0000 && (w & 0xFFF000) != 0x0C1000) {
      // JMP / JSR short, Jcc / JScc short: 12-bit address.
      const uint32_t target = w & 0xFFF;
      const uint32_t op = (w >> 16) & 0xF;
      if (op == 0xC) return (w & 0xF000) == 0 ? Jump(target, 1) : Unknown();
      if (op == 0xD) {
        if ((w & 0xF000) == 0) return Call(target, 1);
        if (w == 0x0D10C0 && core_.dsp56300()) {  // BRA long
          // The long branch adds the signed extension word to this word's own address and reports
          // length 2.
          return Jump(static_cast<uint32_t>(static_cast<int64_t>(at_) + SignExtend24(Ext())), 2);
        }
        return Unknown();
      }
      const bool taken = Condition(static_cast<int>((w >> 12) & 15));
      if (!taken) return Next();
      // For Jcc and JScc, op $E jumps and op $F calls.
      return op == 0xE ? Jump(target, 1) : Call(target, 1);
    }
    return Unknown();
  }

  DspCore& core_;
  DspRegisters& r_;
  uint32_t at_;
  uint32_t w_;
};

}  // namespace

// Each word gets a fresh Executor, which holds no state from one word to the next.
DspExec::Flow DspExec::Run() { return Executor(core, at, word).Run(); }

}  // namespace zimo::cardsim
