// The card's word formats: 24-bit words, and the 48-bit pairs of them that
// hold floating values (L: words, P variables) and fixed values (D: words,
// motor positions), with their hexadecimal text forms.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

namespace zimo::cardsim::word {

inline constexpr uint32_t kMask24 = 0xFFFFFF;
inline constexpr uint64_t kMask48 = 0xFFFFFFFFFFFFull;

// A 24-bit word as a signed number (bit 23 is the sign).
int32_t SignExtend24(uint32_t w);

// The card's 48-bit float, to and from double: signed 36-bit mantissa on
// top, 12-bit exponent biased by 2047 underneath, so that
// value = mantissa / 2^35 * 2^(exponent - 2047). When encoding, magnitudes
// too big for the exponent clamp to the largest value; tiny ones become 0.
uint64_t EncodeFloat48(double value);
double DecodeFloat48(uint64_t w);

// 48-bit two's-complement fixed word; values beyond 48 bits saturate.
uint64_t EncodeFixed48(double value);
int64_t DecodeFixed48(uint64_t w);

// x * 2^e and the split of x into a fraction in [0.5, 1) and a power of
// two, as std::ldexp and std::frexp give them; done on the bits for the
// normal doubles the card's conversions meet on every routine call.
double Scale2Slow(double x, int e);
double SplitExponentSlow(double x, int* e);
inline double Scale2(double x, int e) {
  if (e >= -1022 && e <= 1023) return x * std::bit_cast<double>(static_cast<uint64_t>(e + 1023) << 52);
  return Scale2Slow(x, e);
}
inline double SplitExponent(double x, int* e) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int field = static_cast<int>((bits >> 52) & 0x7FF);
  if (field == 0 || field == 0x7FF) return SplitExponentSlow(x, e);  // 0, subnormal, inf, NaN
  *e = field - 1022;
  return std::bit_cast<double>((bits & ~(uint64_t{0x7FF} << 52)) | (uint64_t{1022} << 52));
}

// Upper-case hexadecimal: 6 digits for a 24-bit word, 12 for a pair.
std::string Hex24(uint32_t w);
std::string Hex48(uint64_t w);

}  // namespace zimo::cardsim::word
