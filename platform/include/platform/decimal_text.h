// Short decimal numbers to and from double without the general library
// routines where a short exact road gives the same result: reading digits
// with an optional point, and writing a value rounded to a fixed number of
// fraction digits. Both give exactly what std::from_chars and
// std::to_chars (fixed, with a precision) give, or tell the caller to use
// those (false), so results never depend on which road was taken.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zimo::platform {

// The decimal number in [first, last): digits with at most one point, no
// sign, no exponent, at least one digit. True with *value the correctly
// rounded double when the digits, leading zeros left out, are at most 15
// significant ones and the fraction at most 22 digits (the number and the
// power of ten are then exact doubles and one division rounds once); false
// for anything else, *value untouched.
inline bool ShortDecimalToDouble(const char* first, const char* last, double* value) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Unsigned wrap-around of a long mantissa is harmless: such a number has
  // more than 15 digits and is declined.
  const auto digit = [](char c) { return static_cast<unsigned>(c - '0') < 10; };
  std::uint64_t mantissa = 0;
  const char* p = first;
  while (p < last && *p == '0') ++p;  // leading zeros
  bool any = p > first;
  const char* digits = p;
  while (p < last && digit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
  std::ptrdiff_t significant = p - digits;
  std::ptrdiff_t fraction = 0;
  if (p < last && *p == '.') {
    const char* point = ++p;
    if (mantissa == 0) {
      while (p < last && *p == '0') ++p;  // zeros before the first digit
    }
    digits = p;
    while (p < last && digit(*p)) mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    significant += p - digits;
    fraction = p - point;
  }
  any = any || significant > 0 || fraction > 0;
  if (p != last || !any || significant > 15 || fraction > 22) return false;
  const double m = static_cast<double>(mantissa);
  *value = fraction > 0 ? m / kPowers[fraction] : m;
  return true;
}

// A run of digits with at most one point read from a NUL-terminated text in
// one pass: where it ends, whether it has a point and a digit, and, when
// ShortDecimalToDouble(first, end) would read it, that value.
struct DecimalRun {
  const char* end = nullptr;
  bool point = false;
  bool digits = false;
  bool exact = false;  // value holds what ShortDecimalToDouble reads
  double value = 0;
};

// The run at first: digits, then a point and digits (either may be
// empty). Reading first..end with ShortDecimalToDouble gives run.exact and
// run.value.
inline DecimalRun ReadDecimalRun(const char* first) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const auto digit = [](char c) { return static_cast<unsigned>(c - '0') < 10; };
  DecimalRun run;
  std::uint64_t mantissa = 0;
  const char* p = first;
  while (*p == '0') ++p;  // leading zeros
  const bool zeros = p > first;
  // Two digits a step where two follow (the second is read only after the
  // first, so never past the text's end), then the last one.
  const auto take_digits = [&digit](const char* at, std::uint64_t* m) {
    while (digit(at[0]) && digit(at[1])) {
      *m = *m * 100 + static_cast<unsigned>(at[0] - '0') * 10 + static_cast<unsigned>(at[1] - '0');
      at += 2;
    }
    if (digit(*at)) *m = *m * 10 + static_cast<unsigned>(*at++ - '0');
    return at;
  };
  const char* digits = p;
  p = take_digits(p, &mantissa);
  std::ptrdiff_t significant = p - digits;
  std::ptrdiff_t fraction = 0;
  if (*p == '.') {
    run.point = true;
    const char* point = ++p;
    if (mantissa == 0) {
      while (*p == '0') ++p;  // zeros before the first digit
    }
    digits = p;
    p = take_digits(p, &mantissa);
    significant += p - digits;
    fraction = p - point;
  }
  run.end = p;
  run.digits = zeros || significant > 0 || fraction > 0;
  run.exact = run.digits && significant <= 15 && fraction <= 22;
  if (run.exact) {
    const double m = static_cast<double>(mantissa);
    run.value = fraction > 0 ? m / kPowers[fraction] : m;
  }
  return run;
}

// value (finite, not negative) rounded to `decimals` fraction digits (0 to
// 12), the halfway case to even, written as digits, a point and exactly
// `decimals` digits ("3.140"; with 0 no point): what std::to_chars gives in
// fixed form with that precision. Works on the value's exact binary form.
// Returns the length written to text (room for 40 characters), or 0 when
// the value is too large or too small for this road.
inline std::size_t FixedDecimalText(double value, int decimals, char* text) {
  static constexpr std::uint64_t kFive[] = {1,      5,       25,       125,       625,
                                            3125,   15625,   78125,    390625,    1953125,
                                            9765625, 48828125, 244140625};
  if (!(value >= 0) || std::signbit(value) || decimals < 0 || decimals > 12 || value >= 1e15) {
    return 0;  // (-0 too: its text keeps the sign)
  }
  if (value == 0) {
    std::size_t n = 0;
    text[n++] = '0';
    if (decimals > 0) {
      text[n++] = '.';
      for (int i = 0; i < decimals; ++i) text[n++] = '0';
    }
    return n;
  }
  // value = m * 2^e exactly, m below 2^53, read from the value's bits.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);  // the sign bit is clear
  std::uint64_t m = bits & ((UINT64_C(1) << 52) - 1);
  int e;
  if (biased == 0) {
    e = -1074;  // subnormal
  } else {
    m |= UINT64_C(1) << 52;
    e = biased - 1075;
  }
  // value * 10^decimals = m * 5^decimals * 2^(e + decimals).
  const unsigned __int128 scaled = static_cast<unsigned __int128>(m) * kFive[decimals];
  const int shift = e + decimals;
  unsigned __int128 whole;
  if (shift >= 0) {
    if (shift > 10) return 0;  // the value is below 1e15: never taken
    whole = scaled << shift;
  } else {
    if (-shift >= 120) return 0;
    const int s = -shift;
    whole = scaled >> s;
    const unsigned __int128 rest = scaled - (whole << s);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (s - 1);
    if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
  }
  if (whole >= static_cast<unsigned __int128>(UINT64_C(10000000000000000000))) return 0;
  // The digits, written from the last, two at a time.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[24];
  char* const last = digits + sizeof digits;
  char* first = last;
  auto w = static_cast<std::uint64_t>(whole);
  while (w >= 100) {
    const auto pair = static_cast<std::size_t>(w % 100);
    w /= 100;
    first -= 2;
    std::memcpy(first, kPairs + 2 * pair, 2);
  }
  if (w >= 10) {
    first -= 2;
    std::memcpy(first, kPairs + 2 * w, 2);
  } else {
    *--first = static_cast<char>('0' + w);
  }
  // At least one digit before the point.
  while (last - first < decimals + 1) *--first = '0';
  const auto count = static_cast<std::size_t>(last - first);
  const std::size_t before = count - static_cast<std::size_t>(decimals);
  std::memcpy(text, first, before);
  std::size_t n = before;
  if (decimals > 0) {
    text[n++] = '.';
    std::memcpy(text + n, first + before, static_cast<std::size_t>(decimals));
    n += static_cast<std::size_t>(decimals);
  }
  return n;
}

}  // namespace zimo::platform
