/*
 * Scans one command line for the card's parser. The constructor upper-cases the text once, and
 * each reader then skips blanks, looks at or takes characters, and moves pos_ forward. The number
 * readers take a word, hex after '$', or a decimal with an optional fraction and exponent. When a
 * reader fails it puts pos_ back where the number began, so the caller can try another reading
 * from the same place.
 */
#include "cardsim/lexer.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace zimo::cardsim {

Scanner::Scanner(std::string_view line) : text_(line) {
  for (char& c : text_) {
    // Only capitals need matching later, in AcceptWord, the hex digits A-F and the exponent 'E'.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void Scanner::SkipBlanks() {
  // spaced_ says whether blanks lay just before the current position; each call resets it.
  spaced_ = false;
  while (pos_ < text_.size() && IsBlank(text_[pos_])) {
    ++pos_;
    spaced_ = true;
  }
}

bool Scanner::AtEnd() {
  SkipBlanks();
  return pos_ >= text_.size();
}

char Scanner::Peek() {
  SkipBlanks();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

// Looks ahead without skipping blanks and gives '\0' past the end.
char Scanner::PeekRaw(size_t ahead) const {
  size_t at = pos_ + ahead;
  return at < text_.size() ? text_[at] : '\0';
}

char Scanner::Take() {
  SkipBlanks();
  return pos_ < text_.size() ? text_[pos_++] : '\0';
}

bool Scanner::Accept(char c) {
  // Peek gives '\0' at the end, so without this check Accept('\0') would step pos_ past the text.
  if (Peek() != c || c == '\0') return false;
  ++pos_;
  return true;
}

// Blanks may sit between the word's letters, since each letter skips them first: "G O" matches
// "GO". On a mismatch pos_ goes back to where it started. In both cases spaced_ reports the blanks
// before the first letter.
bool Scanner::AcceptWord(std::string_view word) {
  size_t start = pos_;
  bool spaced_first = false;
  for (size_t i = 0; i < word.size(); ++i) {
    SkipBlanks();
    if (i == 0) spaced_first = spaced_;
    if (pos_ >= text_.size() || text_[pos_] != word[i]) {
      pos_ = start;
      spaced_ = spaced_first;
      return false;
    }
    ++pos_;
  }
  spaced_ = spaced_first;
  return true;
}

std::optional<uint64_t> Scanner::Unsigned() {
  SkipBlanks();
  size_t start = pos_;
  uint64_t value = 0;
  if (pos_ < text_.size() && text_[pos_] == '$') {
    ++pos_;
    size_t digits = 0;
    while (pos_ < text_.size() && IsHexDigit(text_[pos_])) {
      char c = text_[pos_++];
      // Sixteen hex digits fill 64 bits, so a seventeenth would overflow value.
      if (++digits > 16) {  // more than 64 bits: not a number the card takes
        pos_ = start;
        return std::nullopt;
      }
      value = value * 16 + static_cast<uint64_t>(IsDigit(c) ? c - '0' : c - 'A' + 10);
    }
    if (digits == 0) {
      pos_ = start;
      return std::nullopt;
    }
    return value;
  }
  size_t digits = 0;
  while (pos_ < text_.size() && IsDigit(text_[pos_])) {
    // Up to 18 decimal digits stay below 10^18, which fits in 64 bits; a nineteenth could
    // overflow, so it is refused.
    if (++digits > 18) {
      pos_ = start;
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(text_[pos_++] - '0');
  }
  if (digits == 0) return std::nullopt;
  return value;
}

std::optional<double> Scanner::Number() {
  SkipBlanks();
  if (pos_ < text_.size() && text_[pos_] == '$') {
    auto v = Unsigned();
    if (!v) return std::nullopt;
    return static_cast<double>(*v);
  }
  size_t start = pos_;
  size_t digits = 0;
  while (pos_ < text_.size() && IsDigit(text_[pos_])) {
    ++pos_;
    ++digits;
  }
  // A point starts a fraction, but ".." is a range and belongs to the caller.
  if (pos_ < text_.size() && text_[pos_] == '.' && PeekRaw(1) != '.') {
    ++pos_;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      ++pos_;
      ++digits;
    }
  }
  if (digits == 0) {
    pos_ = start;
    return std::nullopt;
  }
  // An exponent: E, an optional sign and at least one digit ("1E-05").
  // An E without them is not part of the number.
  if (pos_ < text_.size() && text_[pos_] == 'E') {
    size_t at = pos_ + 1;
    if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
    if (at < text_.size() && IsDigit(text_[at])) {
      pos_ = at;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
    }
  }
  double value = 0;
  // from_chars takes no "+" in the exponent; the digits go through without it.
  std::string plain(text_.data() + start, pos_ - start);
  // "1E+05" becomes "1E05" here.
  if (auto plus = plain.find("E+"); plus != std::string::npos) plain.erase(plus + 1, 1);
  auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) {
    // Beyond what a double holds ("1E999"): no number the card can take.
    pos_ = start;
    return std::nullopt;
  }
  return value;
}

// Number skips blanks, so "- 3" reads as -3. On failure pos_ goes back to before the sign as well.
std::optional<double> Scanner::SignedNumber() {
  size_t start = pos_;
  double sign = 1;
  if (Accept('-')) {
    sign = -1;
  } else {
    Accept('+');
  }
  auto v = Number();
  if (!v) {
    pos_ = start;
    return std::nullopt;
  }
  return sign * *v;
}

}  // namespace zimo::cardsim
