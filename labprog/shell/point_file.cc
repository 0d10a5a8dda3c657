#include "labprog/point_file.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <streambuf>
#include <string>

#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

constexpr int kEnd = std::char_traits<char>::eof();

bool IsBlank(int c) { return c == ' ' || c == '\t'; }
bool EndsValue(int c) { return c == ',' || c == '\r' || c == '\n' || c == kEnd; }

// The most characters of one value the reader keeps (blanks that end a
// value, or follow its closing quotation mark, are not kept and not
// counted): well beyond the longest point and count, so a longer value is
// refused without reading the rest of it.
constexpr size_t kValueBound = 4 * kMaxPointLength;

// A read-only buffer over text held in memory.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// Walks the file value by value, reading no further than the value it
// returns (and its separator), and counting lines (a line ends at CR, LF or
// CR LF).
class ValueReader {
 public:
  struct Value {
    std::string text;
    int line = 1;           // where the value starts
    bool too_long = false;  // cut at kValueBound, the rest unread
  };

  explicit ValueReader(std::streambuf& in) : in_(in) {}

  // The next value, or nothing at the end of the file. Empty lines are
  // passed over; an empty value between commas is returned as "".
  std::optional<Value> Next() {
    for (;;) {
      while (IsBlank(Peek())) Advance();
      const int c = Peek();
      if (c == kEnd) {
        if (after_comma_) {
          after_comma_ = false;
          return Value{"", line_, false};
        }
        return std::nullopt;
      }
      if (c == '\r' || c == '\n') {
        const int line = line_;
        SkipLineEnd();
        if (after_comma_) {  // "1,<line end>": the comma opened an empty value
          after_comma_ = false;
          return Value{"", line, false};
        }
        continue;  // an empty line
      }
      break;
    }
    return ReadValue();
  }

  // Reads the value that starts at the next character. The value is built
  // inside the optional that is returned: moving a long string into it
  // makes GCC 12 report an overrun that cannot happen.
  std::optional<Value> ReadValue() {
    std::optional<Value> read(std::in_place);
    Value& value = *read;
    value.line = line_;
    if (Peek() == '"') {
      Advance();
      cut_ = Cut::kInQuotes;
      while (Peek() != kEnd && Peek() != '"') {
        if (!Take(value)) return read;
      }
      if (Peek() == '"') Advance();
      // Whatever follows the closing mark up to the separator is dropped;
      // only what is not a blank counts towards the bound.
      cut_ = Cut::kOutside;
      size_t dropped = 0;
      while (!EndsValue(Peek())) {
        if (!IsBlank(Peek()) && ++dropped > kValueBound) {
          value.too_long = true;
          return read;
        }
        Advance();
      }
    } else {
      // A run of blanks is held apart until a character follows it inside
      // the value; blanks before the separator are dropped unkept.
      cut_ = Cut::kOutside;
      std::string blanks;
      bool blanks_overflow = false;  // the run no longer fits the bound
      while (!EndsValue(Peek())) {
        if (IsBlank(Peek())) {
          if (value.text.size() + blanks.size() < kValueBound) {
            blanks.push_back(static_cast<char>(Peek()));
          } else {
            blanks_overflow = true;
          }
          Advance();
          continue;
        }
        value.text += blanks;
        blanks.clear();
        if (blanks_overflow) {
          value.too_long = true;
          return read;
        }
        if (!Take(value)) return read;
      }
    }
    cut_ = Cut::kNone;
    EndValue();
    return read;
  }

  // After a value returned too long: passes over the rest of it and its
  // separator, keeping nothing.
  void SkipRest() {
    if (cut_ == Cut::kNone) return;
    if (cut_ == Cut::kInQuotes) {
      while (Peek() != kEnd && Peek() != '"') Advance();
      if (Peek() == '"') Advance();
    }
    while (!EndsValue(Peek())) Advance();
    cut_ = Cut::kNone;
    EndValue();
  }

 private:
  int Peek() { return in_.sgetc(); }
  // Consumes one character, counting the line ends.
  void Advance() {
    const int c = in_.sbumpc();
    if (c == '\n' || (c == '\r' && Peek() != '\n')) ++line_;
  }
  // Takes the next character into `value`; false (the value marked too
  // long) when it has reached the bound.
  bool Take(Value& value) {
    if (value.text.size() >= kValueBound) {
      value.too_long = true;
      return false;
    }
    value.text.push_back(static_cast<char>(Peek()));
    Advance();
    return true;
  }
  void SkipLineEnd() {
    if (Peek() == '\r') Advance();
    if (Peek() == '\n') Advance();
  }
  // Consumes the separator that ends a value.
  void EndValue() {
    after_comma_ = false;
    if (Peek() == ',') {
      Advance();
      after_comma_ = true;
    } else if (Peek() != kEnd) {
      SkipLineEnd();
    }
  }

  // Where a value returned too long was cut.
  enum class Cut { kNone, kInQuotes, kOutside };

  std::streambuf& in_;
  int line_ = 1;
  bool after_comma_ = false;
  Cut cut_ = Cut::kNone;
};

// The value quoted for a message: at most 40 characters of it.
std::string Quoted(const std::string& value) {
  return "\"" + (value.size() > 40 ? value.substr(0, 40) + "..." : value) + "\"";
}

PointFile Parse(std::streambuf& in, int16_t cap) {
  PointFile file;
  ValueReader reader(in);
  std::optional<ValueReader::Value> first = reader.Next();
  if (!first) {
    file.status = PointFileStatus::kEmpty;
    return file;
  }
  // The count is the leading number of the value, which its first
  // characters hold; the rest of a long count is passed over.
  const double leading = ui::Val(first->text);
  if (first->too_long) reader.SkipRest();
  const std::optional<int16_t> declared =
      std::isfinite(leading) ? ui::CInt(leading) : std::optional<int16_t>();
  if (!declared) {
    file.status = PointFileStatus::kBadCount;
    file.bad_value = std::move(first->text);
    file.bad_line = first->line;
    return file;
  }
  const int16_t count = *declared > cap ? cap : *declared;
  for (int16_t i = 0; i < count; ++i) {
    std::optional<ValueReader::Value> value = reader.Next();
    if (!value) break;  // the file ended before its count
    if (value->too_long || !IsPlainNumber(value->text) || value->text.size() > kMaxPointLength) {
      file.status = PointFileStatus::kBadPoint;
      file.bad_value = std::move(value->text);
      file.bad_line = value->line;
      file.bad_too_long = value->too_long;
      file.points.clear();
      return file;
    }
    file.points.push_back(std::move(value->text));
  }
  file.status = PointFileStatus::kRead;
  return file;
}

}  // namespace

bool IsPlainNumber(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits > 0;
}

PointFile ParsePointFile(std::string_view text, int16_t cap) {
  ViewBuffer buffer(text);
  return Parse(buffer, cap);
}

PointFile ReadPointFile(const std::string& path, int16_t cap) {
  std::error_code error;
  const std::filesystem::file_status kind = std::filesystem::status(path, error);
  if (!std::filesystem::exists(kind)) return PointFile{};
  if (!std::filesystem::is_regular_file(kind)) {
    // A folder, pipe or device: opening it could wait for ever or never end.
    PointFile not_a_file;
    not_a_file.status = PointFileStatus::kNotAFile;
    return not_a_file;
  }
  std::filebuf in;
  if (in.open(path, std::ios::in | std::ios::binary) == nullptr) {
    PointFile unreadable;
    unreadable.status = PointFileStatus::kUnreadable;
    return unreadable;
  }
  // Only as much of the file is read as the points used need.
  return Parse(in, cap);
}

std::string PointFileProblem(const PointFile& file) {
  const std::string line = "line " + std::to_string(file.bad_line) + ": ";
  switch (file.status) {
    case PointFileStatus::kRead:
      return "";
    case PointFileStatus::kMissing:
      return "the file could not be found";
    case PointFileStatus::kNotAFile:
      return "it is not a regular file (a folder, a pipe or a device)";
    case PointFileStatus::kUnreadable:
      return "the file could not be read";
    case PointFileStatus::kEmpty:
      return "the file holds no point count (it is empty)";
    case PointFileStatus::kBadCount:
      return line + "the point count " + Quoted(file.bad_value) +
             " is not a whole number from -32768 to 32767";
    case PointFileStatus::kBadPoint:
      if (file.bad_value.empty()) return line + "a point is empty";
      if (file.bad_too_long || file.bad_value.size() > kMaxPointLength) {
        return line + "the point " + Quoted(file.bad_value) + " is longer than " +
               std::to_string(kMaxPointLength) + " characters";
      }
      return line + "the point " + Quoted(file.bad_value) + " is not a plain number";
  }
  return "";
}

std::string PointFileRefusedText(std::string_view use, const std::string& path,
                                 const PointFile& file) {
  if (file.status == PointFileStatus::kMissing) {
    return "User Defined " + std::string(use) + " file could not be found";
  }
  return "The User Defined " + std::string(use) + " file \"" + path +
         "\" cannot be used: " + PointFileProblem(file) + ".";
}

bool CardRefused(const CommandPath& link, std::string_view reply) {
  if (link.OnlineFlag == 0) return false;  // nothing was sent
  if (reply.find('\a') != std::string_view::npos || reply.starts_with("ERR")) return true;
  return link.LastLinkStatus == 0;
}

size_t SendPointFile(CommandPath& link, const PointFileTarget& target, const PointFile& file,
                     int16_t segment_time) {
  if (file.status != PointFileStatus::kRead) return 0;
  std::string reply;
  for (size_t i = 0; i < file.points.size(); ++i) {
    const std::string command = std::string(1, target.letter) +
                                std::to_string(target.base + static_cast<int>(i)) + "=" +
                                file.points[i];
    reply.clear();
    link.SendControllerCommand(reply, command);
    if (CardRefused(link, reply)) return i + 1;
  }
  link.SendControllerCommand(reply,
                             std::string(target.segment_assignment) + ui::Str(segment_time));
  link.SendControllerCommand(
      reply, std::string(target.count_assignment) +
                 ui::Str(static_cast<int16_t>(file.points.size())));
  return 0;
}

}  // namespace zimo::labprog
