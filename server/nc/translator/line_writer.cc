/*
 * Appends text to a fixed, caller-owned buffer, keeping it NUL-terminated and setting a sticky
 * overflow flag when an append does not fit. Put, Unsigned and Reserve check first through Room;
 * Printf and Word let the formatter try and then restore the terminator on failure. Reserve and
 * Fill write a field as blanks and fill it later, and Truncate rolls back to an earlier size.
 */
#include "nc/translator/line_writer.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "nc/language/block_record.h"

namespace zimo::nc {

NcLineWriter::NcLineWriter(char* buffer, std::size_t capacity)
    : buffer_(buffer), capacity_(capacity) {
  if (capacity_ > 0) buffer_[0] = '\0';
}

// Capacity 8 with size 5 leaves 2 characters: n = 2 fits, n = 3 is refused.
bool NcLineWriter::Room(std::size_t n) {
  // One character stays for the terminating NUL.
  if (capacity_ == 0 || n > capacity_ - 1 - size_) {
    overflowed_ = true;
    return false;
  }
  return true;
}

bool NcLineWriter::Put(std::string_view text) {
  if (!Room(text.size())) return false;
  std::memcpy(buffer_ + size_, text.data(), text.size());
  size_ += text.size();
  buffer_[size_] = '\0';
  return true;
}

bool NcLineWriter::Put(char c) { return Put(std::string_view(&c, 1)); }

bool NcLineWriter::Printf(const char* format, ...) {
  if (capacity_ == 0) {
    overflowed_ = true;
    return false;
  }
  va_list args;
  va_start(args, format);
  const std::size_t room = capacity_ - size_;
  const int n = std::vsnprintf(buffer_ + size_, room, format, args);
  va_end(args);
  // vsnprintf returns the full length it wanted, and room counts the NUL, so n == room means cut:
  // with room 4, "ABCD" gives 4 and is refused; the NUL goes back at the old end.
  if (n < 0 || static_cast<std::size_t>(n) >= room) {
    buffer_[size_] = '\0';
    overflowed_ = true;
    return false;
  }
  size_ += static_cast<std::size_t>(n);
  return true;
}

bool NcLineWriter::Word(char letter, double value, int decimals) {
  if (!std::isfinite(value)) return false;
  if (capacity_ == 0) {
    overflowed_ = true;
    return false;
  }
  const int n = FormatWord(buffer_ + size_, capacity_ - size_, letter, value, decimals);
  // The partial word is dropped by putting the NUL back at the old end.
  if (n < 0) {
    buffer_[size_] = '\0';
    overflowed_ = true;
    return false;
  }
  size_ += static_cast<std::size_t>(n);
  return true;
}

bool NcLineWriter::Unsigned(uint64_t value) {
  char digits[24];
  std::size_t n = 0;
  // Digits come out lowest first and are copied back reversed: 305 is built as "503". 24 bytes
  // hold the 20 digits of the largest uint64_t.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (!Room(n)) return false;
  for (std::size_t i = 0; i < n; ++i) buffer_[size_ + i] = digits[n - 1 - i];
  size_ += n;
  buffer_[size_] = '\0';
  return true;
}

std::size_t NcLineWriter::Reserve(std::size_t width) {
  const std::size_t position = size_;
  if (Room(width)) {
    std::memset(buffer_ + size_, ' ', width);
    size_ += width;
    buffer_[size_] = '\0';
  }
  // The position is returned even when nothing was reserved; the caller learns of that only from
  // overflowed().
  return position;
}

bool NcLineWriter::Fill(std::size_t position, std::size_t width, std::string_view text) {
  // Fill never sets overflowed_, and the field's blanks after text are kept.
  if (text.size() > width || position + width > size_) return false;
  std::memcpy(buffer_ + position, text.data(), text.size());
  return true;
}

void NcLineWriter::Truncate(std::size_t position) {
  if (position < size_) {
    size_ = position;
    buffer_[size_] = '\0';
  }
}

}  // namespace zimo::nc
