/*
 * Fills and edits an NcBlockRecord, the state of one parsed block: a value and a count for each
 * address slot, modal group codes with presence flags, M words and a comment. InitBlockRecord sets
 * the defaults once. ClearForNewBlock then resets only what belongs to one block, so group codes
 * and slot values carry over into the next block. The word handlers record each word and its side
 * effects, and the Mark functions flag words as present for implicit motion, a rewind or a
 * restatement. Separate helpers format one word as card text and rewrite certain dialect lines
 * into G-code text.
 */
#include "nc/language/block_record.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "nc/language/scanner.h"
#include "nc/language/tokens.h"
#include "platform/decimal_text.h"

namespace zimo::nc {

// The memset sets every field not assigned below to zero.
void InitBlockRecord(NcBlockRecord& r, const NcGroupTable& table) {
  std::memset(&r, 0, sizeof r);
  for (int g = 0; g < kGroupCount; ++g) r.group_code[g] = table.group_default[g];
  // Group 0 and the unclassified group start with no code, whatever the table gives as their
  // defaults.
  r.group_code[0] = 0;
  r.group_code[kUnclassifiedGroup] = 0;
  r.addr_value[kSlotF] = table.default_feed;
  r.accel_time = 0.0;
  r.max_spindle_speed = 1000.0;
  r.spindle_speed = 100.0;
  r.surface_speed = 10.0;
}

// Slot values and group codes are left alone, so an F or a motion code given in an earlier block
// still holds in this one.
void ClearForNewBlock(NcBlockRecord& r) {
  std::memset(r.incremental_xyz, 0, sizeof r.incremental_xyz);
  std::memset(r.addr_count, 0, sizeof r.addr_count);
  std::memset(r.group_present, 0, sizeof r.group_present);
  std::memset(r.m_flags, 0, sizeof r.m_flags);
  // A block holds at most kMaxMWords M words: the entries after them are
  // never written, so only those are cleared.
  static_assert(kMaxMWords <= sizeof r.m_kind / sizeof r.m_kind[0]);
  std::memset(r.m_value, 0, kMaxMWords * sizeof r.m_value[0]);
  std::memset(r.m_kind, 0, kMaxMWords * sizeof r.m_kind[0]);
  r.m_count = 0;
  // The synchronous M word is one of the block's M words: a later block with
  // any M word must not become a synchronisation (and lose its move).
  r.synchronous_m = 0;
  r.comment[0] = '\0';
  r.block_delete = 0;
  r.end_of_tape = 0;
  r.motion_block = 0;
}

void SetComment(NcBlockRecord& r, std::string_view text) {
  // Text of kCommentCapacity characters or more is cut to one less, so the NUL always fits.
  const std::size_t n = text.size() < kCommentCapacity ? text.size() : kCommentCapacity - 1;
  std::memcpy(r.comment, text.data(), n);
  r.comment[n] = '\0';
}

// Returns the index in source where the scan stopped, and copies at most size-1 characters. Depth
// starts at 1 because the opening parenthesis has already been passed. For example, "a(b)c)d"
// reaches depth 0 at index 5, copies "a(b)c" and returns 5.
std::size_t CopyComment(const char* source, char* target, std::size_t size, bool parenthesised) {
  std::size_t i = 0;
  std::size_t copied = 0;
  int depth = 1;
  for (; source[i] != '\0' && source[i] != '\n'; ++i) {
    if (parenthesised) {
      if (source[i] == '(') {
        ++depth;
      } else if (source[i] == ')' && --depth == 0) {
        break;
      }
    }
    if (copied + 1 < size) target[copied++] = source[i];
  }
  if (size > 0) target[copied] = '\0';
  return i;
}

// Encodes the code as major + 1000 * minor, with the fraction's digits read as a whole number:
// "54.1" gives 1054, "1.0" gives 1, and "0.5" (major 0) gives -5. Because of this, "54.10" gives
// 10054 and not 1054.
int32_t GCodeOfText(const char* text) {
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int64_t major = 0;
  for (; IsDigit(*p); ++p) {
    // Digits stop adding to the value once it reaches 1e8 (1e5 for the fraction), so the int64
    // cannot overflow before the final clamp.
    if (major < 100000000) major = major * 10 + (*p - '0');
  }
  int64_t minor = 0;
  if (*p == '.') {
    for (++p; IsDigit(*p); ++p) {
      if (minor < 100000) minor = minor * 10 + (*p - '0');
    }
  }
  if (negative) major = -major;
  const int64_t code = major == 0 ? -minor : major + 1000 * minor;
  if (code > INT32_MAX) return INT32_MAX;
  if (code < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(code);
}

// When the table does not classify the code, the record is left untouched and false is returned.
bool ClassifyGWord(NcBlockRecord& r, const NcGroupTable& table, int32_t code) {
  const int group = ClassifyGCode(table, code);
  if (group < 0) return false;
  r.group_code[group] = code;
  r.group_present[group] = 1;
  ++r.addr_count[kSlotG];
  return true;
}

// True only for a second, different group-0 code in the same block; repeating the same code gives
// false.
bool SecondGroupZeroCode(const NcBlockRecord& r, const NcGroupTable& table, int32_t code) {
  return r.group_present[0] != 0 && r.group_code[0] != code && ClassifyGCode(table, code) == 0;
}

// A fraction that is positive but below 0.001 is ignored. A whole number from 0 to 99 is standard.
// A negative value, or one at or above first_synchronous_m, is synchronous. Anything else, such as
// 12.5 below that threshold, is other.
MKind ClassifyMCode(const NcGroupTable& table, double value, double* number, double* fraction) {
  const double n = std::trunc(value);
  const double f = value - n;
  if (number != nullptr) *number = n;
  if (fraction != nullptr) *fraction = f;
  if (f > 0.0 && f < 0.001) return kMIgnored;
  if (f == 0.0 && n >= 0.0 && n < 100.0) return kMStandard;
  if (value <= 0.0 || value >= table.first_synchronous_m) return kMSynchronous;
  return kMOther;
}

bool AddMWord(NcBlockRecord& r, const NcGroupTable& table, double value) {
  if (r.m_count >= kMaxMWords) return false;
  const uint32_t i = r.m_count;
  // After G65 every M word is stored unclassified as an argument.
  if (r.group_present[0] != 0 && r.group_code[0] == 65) {
    r.m_kind[i] = kMArgument;
    r.m_value[i] = value;
    ++r.m_count;
    ++r.addr_count[kSlotM];
    return true;
  }
  double number = 0.0;
  switch (ClassifyMCode(table, value, &number, nullptr)) {
    case kMStandard:
      // Here number is a whole value from 0 to 99.
      r.m_flags[static_cast<int>(number)] = 1;
      r.m_kind[i] = kMStandard;
      r.m_value[i] = number;
      ++r.m_count;
      break;
    // A synchronous word takes no m_kind entry and does not raise m_count, but it is still counted
    // in addr_count[kSlotM].
    case kMSynchronous:
      // (One out of range stays so: a later M word does not hide it.)
      if (r.synchronous_m != kSynchronousMOutOfRange) {
        r.synchronous_m = (value >= 0.0 && number <= 4294967295.0)
                              ? static_cast<int64_t>(number)
                              : kSynchronousMOutOfRange;
      }
      break;
    case kMOther:
      r.m_kind[i] = kMOther;
      r.m_value[i] = value;
      ++r.m_count;
      break;
    default:
      return false;
  }
  ++r.addr_count[kSlotM];
  return true;
}

// A value above 99 splits into a tool number and an offset. For example, 1203 gives T 12 and H = D
// = 3 with length compensation plus, while 1200 gives T 12 and the cancel code. The split also
// counts as a G word in group 8.
void AddTWord(NcBlockRecord& r, const NcGroupTable& table, double value) {
  ++r.addr_count[kSlotT];
  // (A value with no number stays the T word's own, refused as such.)
  if (!(value > 99.0) || !std::isfinite(value)) {
    r.addr_value[kSlotT] = value;
    return;
  }
  // The remainder by 100 is exact in floating point, the quotient of the
  // rest too; (v / 100 - its integer part) * 100 is not (114 gives 13.99...).
  const double remainder = std::fmod(value, 100.0);
  r.addr_value[kSlotT] = std::trunc((value - remainder) / 100.0);
  r.addr_value[kSlotH] = remainder;
  r.addr_value[kSlotD] = remainder;
  ++r.addr_count[kSlotH];
  ++r.addr_count[kSlotD];
  ++r.addr_count[kSlotG];
  r.group_code[8] = remainder > 0.0 ? table.code[kToolLengthCompPlus]
                                    : table.code[kToolLengthCompCancel];
  r.group_present[8] = 1;
}

// Stores and counts the word, then applies its side effects. F also sets accel_time when group 5
// holds the acceleration-time code. The first N of the record is copied to O. S goes to the
// maximum speed, the surface speed or the spindle speed, in that order of precedence. U, V and W
// are copied to X, Y and Z when the table treats them as incremental.
void StoreAddressWord(NcBlockRecord& r, const NcGroupTable& t, int slot, double v) {
  r.addr_value[slot] = v;
  ++r.addr_count[slot];
  switch (slot) {
    case kSlotF:
      if (r.group_code[5] == t[kAccelTimeFeed]) r.accel_time = v;
      break;
    case kSlotN:
      if (r.label_seen == 0) {
        r.label_seen = 1;
        r.addr_value[kSlotO] = v;
      }
      break;
    case kSlotO:
      ++r.label_seen;
      break;
    case kSlotS:
      if (r.group_present[0] != 0 && r.group_code[0] == t[kCoordinateSystemSet]) {
        r.max_spindle_speed = v;
      } else if (r.group_code[13] == t[kConstantSurfaceSpeed]) {
        r.surface_speed = v;
      } else {
        r.spindle_speed = v;
      }
      break;
    case kSlotU:
    case kSlotW:
      // U and W skip the copy when the capture flag is set or group 19 is present; V is not
      // checked for either.
      if (t.uvw_incremental && r.capture_flag == 0 && r.group_present[19] == 0) {
        const int axis = slot == kSlotU ? kSlotX : kSlotZ;
        r.addr_value[axis] = v;
        ++r.addr_count[axis];
      }
      break;
    case kSlotV:
      if (t.uvw_incremental) {
        r.addr_value[kSlotY] = v;
        ++r.addr_count[kSlotY];
      }
      break;
    default:
      break;
  }
}

// A block with axis words and no G word counts as having a group-1 word, so the modal motion code
// left in group_code[1] applies, as with "X2" after G1.
void MarkImplicitMotion(NcBlockRecord& r) {
  if (r.addr_count[kSlotG] != 0) return;
  for (const int slot : {kSlotA, kSlotB, kSlotC, kSlotX, kSlotY, kSlotZ, kSlotU, kSlotV, kSlotW}) {
    if (r.addr_count[slot] != 0) {
      ++r.addr_count[kSlotG];
      r.group_present[1] = 1;
      return;
    }
  }
}

namespace {

// An existing count is kept; only a zero count becomes 1.
void MarkPresent(NcBlockRecord& r, int slot) {
  if (r.addr_count[slot] == 0) r.addr_count[slot] = 1;
}

}  // namespace

// The loop bound excludes the unclassified group, and only groups flagged set_on_rewind go back to
// their defaults.
void MarkModalOnRewind(NcBlockRecord& r, const NcGroupTable& table) {
  for (const int slot : {kSlotF, kSlotG, kSlotH, kSlotD, kSlotS}) MarkPresent(r, slot);
  for (int g = 0; g < kUnclassifiedGroup; ++g) {
    if (!table.set_on_rewind[g]) continue;
    r.group_code[g] = table.group_default[g];
    r.group_present[g] = 1;
  }
}

// While a canned cycle is in force (group 9 is not the cancel code), the cycle group replaces
// group 1, and R, Q and each axis whose bit is set in axis_slots (bit n for slot n) are restated.
void MarkModalRestate(NcBlockRecord& r, const NcGroupTable& table, uint32_t axis_slots) {
  for (const int slot : {kSlotF, kSlotG, kSlotH, kSlotD, kSlotS}) MarkPresent(r, slot);
  for (const int g : {1, 2, 3, 5, 6, 7, 8, 9, 13, 14}) r.group_present[g] = 1;
  if (r.group_code[9] != table[kCannedCycleCancel]) {
    r.group_present[1] = 0;
    r.group_present[9] = 1;
    MarkPresent(r, kSlotR);
    MarkPresent(r, kSlotQ);
    for (int slot = kSlotA; slot <= kSlotW; ++slot) {
      if ((axis_slots & (1u << slot)) != 0) MarkPresent(r, slot);
    }
  }
}

namespace {

// Appends text to out at *n; false when it does not fit.
bool Append(char* out, std::size_t size, std::size_t* n, std::string_view text) {
  // The text must fit together with its NUL; on failure out keeps only what was written before.
  if (*n + text.size() + 1 > size) return false;
  std::memcpy(out + *n, text.data(), text.size());
  *n += text.size();
  out[*n] = '\0';
  return true;
}

bool AppendNumber(char* out, std::size_t size, std::size_t* n, double value) {
  char digits[400];
  const auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  return ec == std::errc() &&
         Append(out, size, n, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The number after the first occurrence of pair in line, 0 without one.
double NumberAfter(const char* line, const char* pair) {
  const char* at = std::strstr(line, pair);
  if (at == nullptr) return 0.0;
  const char* end = nullptr;
  // The number starts two characters after the match, just past the pair; a non-finite number is
  // read as 0.
  const double v = ConvertNumber(at + 2, &end);
  return std::isfinite(v) ? v : 0.0;
}

}  // namespace

// The substring tests run in order. With "TU0", the last word becomes "M98 (word)". With "CQA", it
// becomes "G52 C" followed by the last word. A line with RZ, CX and CY becomes "G68 X<cx> Y<cy>
// Z<cz> R<rz>", or "G69" when all six numbers are near zero. Returns false when no form matches or
// the text does not fit, in which case out may hold part of the rewrite.
bool RewriteDialectLine(const char* line, char* out, std::size_t size) {
  const char* space = std::strrchr(line, ' ');
  const std::string_view last_word = space != nullptr ? space + 1 : line;
  std::size_t n = 0;
  if (size > 0) out[0] = '\0';
  if (std::strstr(line, "TU0") != nullptr) {
    return Append(out, size, &n, "M98 (") && Append(out, size, &n, last_word) &&
           Append(out, size, &n, ")");
  }
  if (std::strstr(line, "CQA") != nullptr) {
    return Append(out, size, &n, "G52 C") && Append(out, size, &n, last_word);
  }
  if (std::strstr(line, "RZ") != nullptr && std::strstr(line, "CX") != nullptr &&
      std::strstr(line, "CY") != nullptr) {
    const double rx = NumberAfter(line, "RX");
    const double ry = NumberAfter(line, "RY");
    const double rz = NumberAfter(line, "RZ");
    const double cx = NumberAfter(line, "CX");
    const double cy = NumberAfter(line, "CY");
    const double cz = NumberAfter(line, "CZ");
    bool none = true;
    // RX and RY only affect the choice of G69; they never appear in the G68 text.
    for (const double v : {rx, ry, rz, cx, cy, cz}) none = none && std::fabs(v) < 1e-5;
    if (none) return Append(out, size, &n, "G69");
    return Append(out, size, &n, "G68 X") && AppendNumber(out, size, &n, cx) &&
           Append(out, size, &n, " Y") && AppendNumber(out, size, &n, cy) &&
           Append(out, size, &n, " Z") && AppendNumber(out, size, &n, cz) &&
           Append(out, size, &n, " R") && AppendNumber(out, size, &n, rz);
  }
  return false;
}

int FormatWord(char* text, std::size_t size, char letter, double value, int decimals) {
  if (decimals < 0 || decimals > 12) decimals = 6;
  // An overflowed value has no card text ("Xinf" would reach the card).
  if (!std::isfinite(value)) {
    if (size > 0) text[0] = '\0';
    return -1;
  }
  char digits[400];
  const double magnitude = std::fabs(value);
  const char* end = digits + platform::FixedDecimalText(magnitude, decimals, digits);
  // A zero length from FixedDecimalText falls back to std::to_chars with the same number of
  // decimals.
  if (end == digits) {
    const auto [stop, ec] = std::to_chars(digits, digits + sizeof digits, magnitude,
                                          std::chars_format::fixed, decimals);
    if (ec != std::errc()) {
      if (size > 0) text[0] = '\0';
      return -1;
    }
    end = stop;
  }
  const char* begin = digits;
  const char* stop = end;
  // Both roads write exactly `decimals` digits after the point, and no point
  // when there are none.
  const char* point = decimals > 0 ? end - decimals - 1 : end;
  // Drop trailing zeros of the fraction, and a lone "0" before the point.
  while (stop > point + 1 && stop[-1] == '0') --stop;
  // The leading digit is dropped only when the integer part is exactly "0".
  if (point - begin == 1 && *begin == '0') ++begin;
  bool zero = true;
  for (const char* p = begin; p < stop && zero; ++p) zero = *p == '0' || *p == '.';
  // The sign is written only when a nonzero digit remains, so -0.0001 with 3 decimals gives "X.0 "
  // and not a negative zero.
  const bool minus = value < 0 && !zero;
  const auto integer = static_cast<std::size_t>(point - begin);
  const std::size_t fraction = stop > point + 1 ? static_cast<std::size_t>(stop - point - 1) : 0;
  // The letter, the sign, the digits, the point, the fraction (at least
  // "0") and a blank.
  const std::size_t n = 1 + (minus ? 1 : 0) + integer + 1 + (fraction > 0 ? fraction : 1) + 1;
  // The buffer must hold the n characters plus the NUL.
  if (n + 1 > size) {
    if (size > 0) text[0] = '\0';
    return -1;
  }
  char* out = text;
  *out++ = letter;
  if (minus) *out++ = '-';
  std::memcpy(out, begin, integer);
  out += integer;
  *out++ = '.';
  if (fraction > 0) {
    std::memcpy(out, point + 1, fraction);
    out += fraction;
  } else {
    *out++ = '0';
  }
  *out++ = ' ';
  *out = '\0';
  return static_cast<int>(n);
}

}  // namespace zimo::nc
