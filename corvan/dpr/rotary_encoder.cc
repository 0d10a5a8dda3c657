/*
 * Encodes one line of tokens into a block of 48-bit units, each stored as eight bytes with the
 * least significant byte first. RotaryConvertLine lexes text into a token array, and
 * RotaryEncodeLine clears the block and runs an Encoder over the tokens up to the one with code 0.
 * Statement tokens 320..327 become one unit each. Other statement tokens open a statement whose
 * expression tokens are appended as bit fields that spill across units; the statement closes when
 * the next statement or the line end arrives, and its packed constants follow it. An IF or WHILE
 * statement reserves one unit that Finish fills in last, so the units are final only after Finish.
 */
#include "dpr/rotary_encoder.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace zimo::corvan {
namespace {

// Mantissa width: a negative value's field is complemented within this mask.
constexpr std::uint64_t kMask36 = (std::uint64_t{1} << 36) - 1;
// Width of a unit. Put clips every emitted unit to these 48 bits; SetUnit writes without clipping.
constexpr std::uint64_t kMask48 = (std::uint64_t{1} << 48) - 1;
// Marks the last unit of a multi-unit statement. It sits just above the kind field, and every kind
// value from Open is at most 31.
constexpr std::uint64_t kLastUnitBit = 1u << 5;

// A unit is stored as eight bytes, least significant first.
void StoreUnit(std::uint8_t* at, std::uint64_t unit) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &unit, sizeof unit);
  } else {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(unit >> (8 * i));
  }
}
// Inverse of StoreUnit: it reassembles the eight bytes least significant first, so the block's
// byte order does not depend on the host.
std::uint64_t LoadUnit(const std::uint8_t* at) {
  std::uint64_t unit = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&unit, at, sizeof unit);
  } else {
    for (int i = 0; i < 8; ++i) unit |= std::uint64_t{at[i]} << (8 * i);
  }
  return unit;
}

constexpr int kOpTimeWord = 28;
constexpr int kOpCommand = 30;
constexpr int kOpConstant = 31;

// Builds a unit header: the opcode from bit 6 and the token's block-start flag at bit 11, leaving
// bits 0..5 free. For opcode 28 with the flag set this gives (28<<6)|(1<<11) = 3840.
std::uint64_t Code(int opcode, const RotaryToken& t) {
  const std::uint64_t start = (t.word & kRotaryBlockStart) != 0 ? 1u : 0u;
  return (static_cast<std::uint64_t>(opcode) << 6) | (start << 11);
}

// In Run, tokens in these ranges close any open statement. Codes 320..327 go to Single and the
// rest go to Open.
bool IsStatement(int code) { return (code >= 256 && code <= 383) || (code >= 770 && code <= 773); }
// The odd code of each pair is the same statement with Open's low sign bit set.
bool IsIf(int code) { return code == 292 || code == 293; }
bool IsWhile(int code) { return code == 296 || code == 297; }

// Holds the write position in the caller's block and the state of the one statement being
// assembled. Run drives it token by token and calls Finish last.
class Encoder {
 public:
  Encoder(const RotaryDialect& dialect, std::uint8_t* block) : dialect_(dialect), block_(block) {}

  int Run(const RotaryToken* tokens);

 private:
  enum class Frame { kNone, kIf, kWhile };

  // Refuses to write past kRotaryBlockUnits, returning kRotaryTooLong without touching the block.
  int Put(std::uint64_t unit) {
    if (units_ >= kRotaryBlockUnits) return kRotaryTooLong;
    StoreUnit(block_ + 8 * units_, unit & kMask48);
    ++units_;
    return 0;
  }
  std::uint64_t Unit(std::size_t index) const { return LoadUnit(block_ + 8 * index); }
  void SetUnit(std::size_t index, std::uint64_t unit) { StoreUnit(block_ + 8 * index, unit); }

  int Single(const RotaryToken& t);
  int Open(const RotaryToken& t);
  int Append(std::uint64_t bits, int width);
  int Flush();
  int Expression(const RotaryToken& t);
  int Close(int next_code);
  int Finish();

  const RotaryDialect& dialect_;
  std::uint8_t* block_;
  std::size_t units_ = 0;

  // The open expression statement.
  int statement_ = 0;               // 0: none open
  std::uint64_t header_ = 0;        // the current unit's header bits
  std::uint64_t continuation_ = 0;  // header of its further units
  int payload_ = 0;                 // payload bits of the current unit
  std::uint64_t pending_ = 0;       // bits gathered for the current unit
  int pending_bits_ = 0;
  std::size_t first_unit_ = 0;        // index of the statement's first unit
  std::size_t last_full_ = SIZE_MAX;  // index of its last unit emitted full
  std::array<std::uint64_t, kRotaryStatementConstants> constants_{};
  std::size_t constant_count_ = 0;

  // IF and WHILE framing of the line.
  Frame frame_ = Frame::kNone;
  // Set once per line, so at most one unit is reserved for framing.
  bool reserved_ = false;
  // Index of the reserved unit that Finish overwrites.
  std::size_t frame_unit_ = 0;
  // First unit of the latest WHILE statement, the target of Finish's backward offset.
  std::size_t while_start_ = 0;
};

// Encodes a whole statement as one unit. Codes 320 and 321 carry a packed number; 322..327 are
// command forms whose fields are masked to fixed widths, so the high bits of larger counts or
// subcodes are dropped.
int Encoder::Single(const RotaryToken& t) {
  std::uint64_t unit = 0;
  switch (t.code) {
    case 320:
    case 321: {
      std::uint32_t e = 0;
      std::uint64_t m = 0;
      if (!RotaryPackValue(t.value, &e, &m)) return kRotaryCannotPack;
      if (t.code == 320) {
        // The opcode comes from the word's low 5 bits. e fills bits 0..5 and the 36-bit mantissa
        // fills bits 12..47.
        unit = Code(t.word & 31, t) | e | (m << 12);
      } else {
        const std::uint64_t time_code = static_cast<std::uint64_t>(t.sub) & 0x7F;
        // Only the mantissa's top 24 bits fit above the 7-bit time code at bits 17..23; its low 12
        // bits are dropped.
        unit = Code(kOpTimeWord, t) | e | (time_code << 17) | ((m >> 12) << 24);
      }
      break;
    }
    case 322:
      unit = Code(kOpCommand, t) | 1 | ((static_cast<std::uint64_t>(t.sub) & 0xF) << 12) |
             (std::uint64_t{static_cast<std::uint32_t>(t.count)} << 16);
      break;
    case 323:
      unit = Code(kOpCommand, t) | 2 | ((static_cast<std::uint64_t>(t.sub) & 0x1FFF) << 16) |
             ((std::uint64_t{static_cast<std::uint32_t>(t.count)} & 0x7FFFF) << 29);
      break;
    case 324:
      unit = Code(kOpCommand, t) | 2 | (std::uint64_t{2} << 16) |
             ((std::uint64_t{static_cast<std::uint32_t>(t.count)} & 0x1FFFF) << 31);
      break;
    case 325: {
      const std::uint64_t mask = static_cast<std::uint32_t>(t.count);
      unit = Code(kOpCommand, t) | (static_cast<std::uint64_t>(t.sub) & 0x3F) |
             (dialect_.spran ? mask << 16 : (mask & 0xFF) << 24);
      break;
    }
    case 326: {
      std::uint64_t count = static_cast<std::uint32_t>(t.count);
      // A zero count means the dialect's default: 8192 for spran, else 1024.
      if (count == 0) count = dialect_.spran ? 8192 : 1024;
      unit = Code(kOpCommand, t) | ((static_cast<std::uint64_t>(t.sub) & 0xFF) << 16) |
             ((count & 0xFFFFFF) << 24);
      break;
    }
    default:  // 327
      unit = Code(kOpCommand, t) | ((static_cast<std::uint64_t>(t.sub) & 0xFFFF) << 16);
      break;
  }
  return Put(unit);
}

// Appends `width` bits (most significant first) to the open statement,
// emitting units as they fill.
int Encoder::Append(std::uint64_t bits, int width) {
  // Feeds one bit at a time so a field can straddle units. With payload 36 and 33 bits pending, a
  // 7-bit field emits a unit after its top 3 bits and leaves 4 for the next unit.
  for (int i = width - 1; i >= 0; --i) {
    pending_ = (pending_ << 1) | ((bits >> i) & 1u);
    if (++pending_bits_ == payload_) {
      const std::size_t at = units_;
      // The payload is left-aligned to bit 47, above the header bits.
      if (const int r = Put(header_ | (pending_ << (48 - payload_))); r != 0) return r;
      last_full_ = at;
      // Every unit after the first uses the 12-bit continuation header, hence 36 payload bits.
      header_ = continuation_;
      payload_ = 36;
      pending_ = 0;
      pending_bits_ = 0;
    }
  }
  return 0;
}

// Starts a multi-unit statement. The low code bit is a sign flag and the even code picks the
// header layout. The first payload bits are appended at once, so a unit may already be emitted
// here.
int Encoder::Open(const RotaryToken& t) {
  statement_ = t.code;
  first_unit_ = units_;
  last_full_ = SIZE_MAX;
  pending_ = 0;
  pending_bits_ = 0;
  constant_count_ = 0;
  const std::uint64_t start = (t.word & kRotaryBlockStart) != 0 ? 1u << 11 : 0;
  const int minus = t.code & 1;
  const int even = t.code & ~1;
  // Sets the first unit's header, with the start flag and any extra fields, and the plain kind
  // used by continuation units.
  auto open = [&](std::uint64_t kind, int header_bits, std::uint64_t extra) {
    header_ = kind | start | extra;
    continuation_ = kind;
    payload_ = 48 - header_bits;
  };
  const std::uint64_t n = static_cast<std::uint32_t>(t.count);
  switch (even) {
    case 256:
    case 258:
    case 260:
    case 262:
    case 274: {
      const std::uint64_t kind = even == 274 ? 15 : 14;
      const std::uint64_t type = static_cast<std::uint64_t>(t.sub) & 3;
      // spran puts type, a 13-bit count and the sign into 17 payload bits. The other dialect packs
      // type and a 10-bit count into header bits 12..23 and appends only the sign.
      if (dialect_.spran) {
        open(kind, 12, 0);
        return Append((type << 14) | ((n & 0x1FFF) << 1) | minus, 17);
      }
      open(kind, 24, (type << 12) | ((n & 0x3FF) << 14));
      return Append(minus, 1);
    }
    case 770:
      open(14, 12, 0);
      // Four bits: a leading 1, then sub bits 2..1, then the sign.
      return Append(8 + (static_cast<std::uint64_t>(t.sub) & 6) + minus, 4);
    case 772:
      open(15, 12, 0);
      return Append(8 + (static_cast<std::uint64_t>(t.sub) & 6) + minus, 4);
    case 270:
      open(static_cast<std::uint64_t>(t.sub) & 31, 12, 0);
      return Append(minus, 1);
    case 272:
      open(kOpTimeWord, 24, (static_cast<std::uint64_t>(t.sub) & 0x7F) << 17);
      return Append(minus, 1);
    case 292:
      open(30, 12, 0);
      return Append(minus, 1);
    case 296:
      open(31, 12, 0);
      return Append(minus, 1);
    default:
      // Leaves nothing open, so no later Close acts on a half-built statement.
      statement_ = 0;
      return kRotaryIllegal;
  }
}

// Appends one expression token as a bit field whose width is fixed per code range. A constant goes
// to a side list emitted after the statement, and only a 2-bit marker stays inline.
int Encoder::Expression(const RotaryToken& t) {
  const int c = t.code;
  if (c >= 32 && c <= 39) {
    // Codes 32..39 pair up into types 0..3. The field is binary 10, then the type, then a 13-bit
    // (spran) or 10-bit count.
    const std::uint64_t type = static_cast<std::uint64_t>((c - 32) / 2);
    const std::uint64_t n = static_cast<std::uint32_t>(t.count);
    if (dialect_.spran) return Append((std::uint64_t{2} << 15) | (type << 13) | (n & 0x1FFF), 17);
    return Append((std::uint64_t{2} << 12) | (type << 10) | (n & 0x3FF), 14);
  }
  if (c == 40 || c == 41) {
    // Each statement may hold at most kRotaryStatementConstants constants.
    if (constant_count_ >= constants_.size()) return kRotaryTooLong;
    std::uint32_t e = 0;
    std::uint64_t m = 0;
    if (!RotaryPackValue(t.value, &e, &m)) return kRotaryCannotPack;
    constants_[constant_count_++] = (std::uint64_t{kOpConstant} << 6) | e | (m << 12);
    return Append(3, 2);
  }
  if (c >= 64 && c <= 95) return Append(32 + static_cast<std::uint64_t>(c - 64), 7);
  if (c == 96 || c == 97) return Append(static_cast<std::uint64_t>(c - 96), 3);
  if (c == 98) return Append(1, 1);
  if (c == 100 || c == 101) return Append(static_cast<std::uint64_t>(c - 100), 1);
  if (c >= 128 && c <= 135) return Append(static_cast<std::uint64_t>(c - 128), 4);
  if (c >= 168 && c <= 171) return Append(8 + static_cast<std::uint64_t>(c - 168), 4);
  // Takes the field from the token word, not the code: a word of 165 gives 5.
  if (c == 176 || c == 177) return Append(static_cast<std::uint64_t>(t.word - 160) & 31, 5);
  return kRotaryIllegal;
}

// Closes the open statement; `next_code` is the token that closes it (0 at
// the end of the line).
int Encoder::Close(int next_code) {
  // Nothing open, as after a Single statement or on a line with no statements, is not an error.
  if (statement_ == 0) return 0;
  const int even = statement_ & ~1;
  // Forms 270 and 272 get no terminating 1 bit; every other form ends its bit stream with one.
  const bool word_form = even == 270 || even == 272;
  if (!word_form) {
    if (const int r = Append(1, 1); r != 0) return r;
  }
  // A partial unit is left-aligned and flagged last: 10 pending bits sit at bits 38..47, with bit
  // 5 set.
  if (pending_bits_ > 0) {
    if (const int r = Put(header_ | kLastUnitBit | (pending_ << (48 - pending_bits_))); r != 0) {
      return r;
    }
  } else if (last_full_ != SIZE_MAX) {
    // The statement's bits filled its last unit exactly: that unit ends it.
    SetUnit(last_full_, Unit(last_full_) | kLastUnitBit);
  }
  // Constants follow the statement's own units, in token order.
  for (std::size_t i = 0; i < constant_count_; ++i) {
    if (const int r = Put(constants_[i]); r != 0) return r;
  }
  const bool is_if = IsIf(statement_);
  const bool is_while = IsWhile(statement_);
  if (is_if || is_while) {
    frame_ = is_if ? Frame::kIf : Frame::kWhile;
    if (is_while) while_start_ = first_unit_;
    // When the next token is a statement of the same kind, the reservation waits, so it lands
    // after the last statement of the chain. The line end (code 0) never chains.
    const bool chained = (is_if && IsIf(next_code)) || (is_while && IsWhile(next_code));
    if (!reserved_ && !chained) {
      reserved_ = true;
      frame_unit_ = units_;
      // Placeholder for Finish. The block was cleared, so it reads zero until then.
      if (const int r = Put(0); r != 0) return r;
    }
  }
  statement_ = 0;
  return 0;
}

// Runs after the end token. Without a reserved unit, the line's units are already final.
int Encoder::Finish() {
  if (frame_ == Frame::kNone || !reserved_) return 0;
  const std::uint64_t u = units_;
  const std::uint64_t b = frame_unit_;
  if (frame_ == Frame::kIf) {
    // The reserved unit holds the distance to the line end plus 0x200000, from bit 24. Reserved at
    // index 4 with 7 units, it gets (3 + 0x200000) << 24, and a zero unit follows.
    SetUnit(frame_unit_, ((u - b + 0x200000) << 24) & kMask48);
    return Put(0);
  }
  SetUnit(frame_unit_, ((u - b + 0x300000) << 24) & kMask48);
  // Backward offset from the unit about to be written, in two's complement clipped to 20 bits
  // (spran) or 16. With a start of 2 and 7 units this is -6, stored as 0xFFFFA or 0xFFFA at bit
  // 24.
  const std::uint64_t back = static_cast<std::uint64_t>(static_cast<std::int64_t>(while_start_) -
                                                        static_cast<std::int64_t>(u) - 1);
  const std::uint64_t width_mask = dialect_.spran ? 0xFFFFF : 0xFFFF;
  return Put((back & width_mask) << 24);
}

// Stops at the first token with code 0, which must be present. Any error returns at once and
// leaves the block partly written.
int Encoder::Run(const RotaryToken* tokens) {
  for (const RotaryToken* t = tokens;; ++t) {
    if (t->code == 0) {
      if (const int r = Close(0); r != 0) return r;
      break;
    }
    if (IsStatement(t->code)) {
      // Most statements follow a word, which leaves nothing open to close.
      if (statement_ != 0) {
        if (const int r = Close(t->code); r != 0) return r;
      }
      if (t->code >= 320 && t->code <= 327) {
        if (const int r = Single(*t); r != 0) return r;
      } else if (const int r = Open(*t); r != 0) {
        return r;
      }
      continue;
    }
    // Expression tokens outside a statement are rejected.
    if (statement_ == 0) return kRotaryIllegal;
    if (const int r = Expression(*t); r != 0) return r;
  }
  if (const int r = Finish(); r != 0) return r;
  // On success the result is twice the unit count.
  return static_cast<int>(2 * units_);
}

}  // namespace

// Fails only for infinities, NaNs, subnormals, and exponents that fall outside 0..63 after adding
// 28. Zero of either sign packs as all zeros.
bool RotaryPackValue(double value, std::uint32_t* exponent, std::uint64_t* mantissa36) {
  *exponent = 0;
  *mantissa36 = 0;
  if (value == 0) return true;
  // Read from the value's bits: a normal value is 1.f * 2^(biased - 1023),
  // that is m * 2^e with 0.5 <= m < 1 and e = biased - 1022; the mantissa
  // field holds the top 35 bits of m below the point (m * 2^35, rounded
  // down), which are the significand's top 35 bits. Infinities and NaNs
  // (biased 2047) and subnormals (biased 0, e far below the field's range)
  // cannot be packed.
  std::uint64_t raw = 0;
  std::memcpy(&raw, &value, sizeof raw);
  const int biased = static_cast<int>((raw >> 52) & 0x7FF);
  if (biased == 0x7FF || biased == 0) return false;
  // field is e + 28: 1.0 has biased 1023, so e = 1 and field = 29; 0.5 gives 28.
  const int field = biased - 1022 + 28;
  if (field < 0 || field > 63) return false;
  const std::uint64_t significand = (raw & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  // Keeps the significand's top 35 bits, with bit 34 holding the implicit 1: for 1.0 that is 2^34.
  std::uint64_t bits = significand >> (53 - 35);
  // Negatives are the 36-bit ones' complement, so bit 35 shows the sign: -1.0 gives 0xBFFFFFFFF.
  if ((raw >> 63) != 0) bits = ~bits & kMask36;
  *exponent = static_cast<std::uint32_t>(field);
  *mantissa36 = bits;
  return true;
}

int RotaryEncodeLine(const RotaryDialect& dialect, const RotaryToken* tokens, std::uint8_t* block) {
  // Null arguments fail before the block is touched.
  if (tokens == nullptr || block == nullptr) return kRotaryIllegal;
  // Clearing the whole block first lets Close OR in the last-unit bit and lets the reserved unit
  // read zero.
  std::memset(block, 0, kRotaryBlockBytes);
  Encoder encoder(dialect, block);
  return encoder.Run(tokens);
}

int RotaryConvertLine(const RotaryDialect& dialect, const char* text, std::uint8_t* block) {
  // Room for the token list, left uncleared (4000 bytes a line): the lexer
  // makes each token before the encoder reads it, up to the closing one.
  union Room {
    Room() {}  // NOLINT(modernize-use-equals-default): clears nothing
    RotaryToken tokens[kRotaryTokenLimit];
  } room;
  // A lexer error is returned as is, and the block is left untouched.
  if (const int r = RotaryParseLine(dialect, text, room.tokens); r != 0) return r;
  return RotaryEncodeLine(dialect, room.tokens, block);
}

}  // namespace zimo::corvan
