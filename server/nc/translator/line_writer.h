// A bounded writer for one line of card motion text: every append is checked
// against the room left, and an append that does not fit leaves the line as
// it was and marks it overflowed, so that a line is never cut or overrun.
// A field can be reserved and filled later (the line handshake).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zimo::nc {

// Room for the longest line the translator writes (a user G-code with every
// word, a tool-axis block with all offset arguments); a line that still does
// not fit is refused, never cut.
inline constexpr std::size_t kNcLineCapacity = 1024;

class NcLineWriter {
 public:
  NcLineWriter(char* buffer, std::size_t capacity);

  std::size_t size() const { return size_; }
  bool overflowed() const { return overflowed_; }
  std::string_view view() const { return {buffer_, size_}; }

  // Each returns false (and writes nothing) when the text does not fit.
  bool Put(std::string_view text);
  bool Put(char c);
  bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The card word of letter and value (see FormatWord); false and nothing
  // written when it does not fit or the value is not finite.
  bool Word(char letter, double value, int decimals);
  // An unsigned number in decimal.
  bool Unsigned(uint64_t value);

  // Reserves width blanks and returns their position.
  std::size_t Reserve(std::size_t width);
  // Writes text over the reserved field at position; the rest of the field
  // keeps its blanks. False (nothing written) when text is wider than width.
  bool Fill(std::size_t position, std::size_t width, std::string_view text);
  // Drops everything written after position.
  void Truncate(std::size_t position);

 private:
  bool Room(std::size_t n);

  char* buffer_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  bool overflowed_ = false;
};

// A short text put together in place (at most 63 characters; more is
// dropped), for the fixed words of a line that need no format string.
class NcShortText {
 public:
  // What does not fit is dropped.
  NcShortText& Add(std::string_view text) {
    const std::size_t room = sizeof text_ - size_;
    const std::size_t n = text.size() < room ? text.size() : room;
    std::memcpy(text_ + size_, text.data(), n);
    size_ += n;
    return *this;
  }
  // value in decimal, with leading zeros up to `width` digits.
  NcShortText& Add(uint64_t value, int width = 1) {
    char digits[24];
    char* const last = digits + sizeof digits;
    char* first = last;
    do {
      *--first = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (last - first < width && last - first < 20) *--first = '0';
    return Add(std::string_view(first, static_cast<std::size_t>(last - first)));
  }
  std::string_view view() const { return {text_, size_}; }

 private:

  char text_[63];
  std::size_t size_ = 0;
};

}  // namespace zimo::nc
