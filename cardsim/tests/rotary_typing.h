// Binary rotary units written by hand for the card's tests (the card shares
// no encoder with the host): words, constants, expression statements bit by
// bit, and a DPR ring that a test fills as the host's put would.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cardsim/card.h"

namespace zimo::cardsim {

inline uint64_t U(uint16_t w0, uint16_t w1 = 0, uint16_t w2 = 0, uint16_t w3 = 0) {
  return uint64_t{w0} | (uint64_t{w1} << 16) | (uint64_t{w2} << 32) | (uint64_t{w3} << 48);
}

// An expression statement written by hand: `header` (12 or 24 bits wide),
// then the stream `bits` ("0101...", blanks ignored) left-aligned from
// bit 47, 36 bits in every further unit behind a 12-bit header of the same
// kind; bit 5 in the last unit.
inline std::vector<uint64_t> Statement(uint32_t header, int width, std::string bits) {
  std::erase(bits, ' ');
  std::vector<uint64_t> units;
  uint64_t unit = header;
  int bit = 47;
  int floor = width;
  for (char b : bits) {
    if (bit < floor) {
      units.push_back(unit);
      unit = header & 0x1F;  // the kind, no block start
      bit = 47;
      floor = 12;
    }
    if (b == '1') unit |= uint64_t{1} << bit;
    --bit;
  }
  units.push_back(unit | (1u << 5));
  return units;
}

inline std::string Bits(uint32_t v, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; --i) s += ((v >> i) & 1u) ? '1' : '0';
  return s;
}

// Constant units (opcode 31): 3 = 0.75 x 2^2, e = 30.
inline uint64_t Constant(double v) {
  if (v == 0) return 31u << 6;
  int e = 0;
  const double m = std::frexp(std::fabs(v), &e);
  uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 35)) & ((uint64_t{1} << 36) - 1);
  if (v < 0) mant = ~mant & ((uint64_t{1} << 36) - 1);
  return (mant << 12) | (31u << 6) | static_cast<uint64_t>(e + 28);
}
// A word unit the same way (opcode = word code).
inline uint64_t Word(int code, double v, bool block_start = false) {
  return (Constant(v) & ~(uint64_t{31} << 6)) | (static_cast<uint64_t>(code) << 6) |
         (block_start ? 1u << 11 : 0u);
}

// A time word unit (opcode 28): the time code in bits 17-23, the top 24
// bits of the mantissa in bits 24-47. DWELL is code 68.
inline uint64_t TimeWord(int code, double v) {
  const uint64_t full = Constant(v);
  return ((full >> 24) << 24) | (uint64_t{2} * static_cast<uint64_t>(code) << 16) | (28u << 6) |
         (full & 0x3F);
}
// "Mn==v" with a constant v: kind 15, operator 3 ("=="), then the constant
// unit. SPRAN cards carry the operator and n in the stream, older cards in
// a 24-bit header.
inline std::vector<uint64_t> MSync(int n, double v, bool spran) {
  auto units =
      spran ? Statement(15, 12,
                        "0" + Bits(3, 2) + Bits(static_cast<uint32_t>(n), 13) + "0" + "11" + "1")
            : Statement(15 | 3u << 12 | static_cast<uint32_t>(n) << 14, 24,
                        "0"
                        "11"
                        "1");
  units.push_back(Constant(v));
  return units;
}

// An expression statement's variable read: 10, the type, the number.
inline std::string Var(int type, int n, bool spran) {
  return "10" + Bits(type, 2) + Bits(n, spran ? 13 : 10);
}
inline const std::string kConst = "11";

// The DPR byte of rotary buffer `buffer`'s descriptor.
inline size_t RingDescriptor(const Card& card, int buffer) {
  if (card.model().spran) return 0x1050 + 12 * static_cast<size_t>(buffer);
  return buffer < 2 ? 0x7DC + 20 * static_cast<size_t>(buffer)
                    : 0x7F0 + 12 * static_cast<size_t>(buffer);
}

// A rotary buffer's DPR descriptor and ring, filled as the host's put does:
// the words, then the host index (four words always stay free).
class DprRing {
 public:
  DprRing(Card& card, int buffer, uint16_t size, size_t ring_byte = 0x1200)
      : card_(card), buffer_(buffer), ring_(ring_byte) {
    Memory& m = card_.memory();
    const size_t d = Descriptor();
    m.SetDprWord(d + 2, static_cast<uint16_t>(buffer + 1));
    m.SetDprWord(d + 4, 0);
    m.SetDprWord(d + 6, 0);
    m.SetDprWord(d + 8, size);
    const uint32_t word = static_cast<uint32_t>(ring_byte / 4);
    m.SetDprWord(d + 10, static_cast<uint16_t>(Spran() ? word - 0x450 : m.dpr_card_base() + word));
  }
  bool Put(const std::vector<uint64_t>& units) {
    Memory& m = card_.memory();
    const size_t d = Descriptor();
    const uint32_t size = m.DprWord(d + 8);
    uint32_t host = m.DprWord(d + 4);
    const uint32_t card = m.DprWord(d + 6);
    int64_t room = static_cast<int64_t>(card) - (host + 4) % size;
    if (room < 0) room += size;
    if (room < static_cast<int64_t>(2 * units.size())) return false;
    for (uint64_t u : units) {
      for (uint32_t half : {static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32)}) {
        m.SetDprDword(ring_ + 4 * host, half);
        host = (host + 1) % size;
      }
    }
    m.SetDprWord(d + 4, static_cast<uint16_t>(host));
    return true;
  }

 private:
  bool Spran() const { return card_.model().spran; }
  size_t Descriptor() const { return RingDescriptor(card_, buffer_); }
  Card& card_;
  int buffer_;
  size_t ring_;
};

}  // namespace zimo::cardsim
