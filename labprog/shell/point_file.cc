#include "labprog/point_file.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "ui/form_language.h"

namespace zimo::labprog {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Walks the file value by value.
class ValueReader {
 public:
  explicit ValueReader(std::string_view text) : text_(text) {}

  // The next value, or nothing at the end of the text. Empty lines are
  // passed over; an empty value between commas is returned as "".
  std::optional<std::string> Next() {
    for (;;) {
      while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
      if (pos_ >= text_.size()) {
        if (after_comma_) {
          after_comma_ = false;
          return std::string();
        }
        return std::nullopt;
      }
      const char c = text_[pos_];
      if (c == '\r' || c == '\n') {
        SkipLineEnd();
        if (after_comma_) {  // "1,<line end>": the comma opened an empty value
          after_comma_ = false;
          return std::string();
        }
        continue;  // an empty line
      }
      break;
    }
    std::string value;
    if (text_[pos_] == '"') {
      const size_t close = text_.find('"', pos_ + 1);
      const size_t end = close == std::string_view::npos ? text_.size() : close;
      value.assign(text_.substr(pos_ + 1, end - pos_ - 1));
      pos_ = close == std::string_view::npos ? text_.size() : close + 1;
      // Whatever follows the closing mark up to the separator is dropped.
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\r' &&
             text_[pos_] != '\n') {
        ++pos_;
      }
    } else {
      const size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\r' &&
             text_[pos_] != '\n') {
        ++pos_;
      }
      size_t end = pos_;
      while (end > start && IsBlank(text_[end - 1])) --end;
      value.assign(text_.substr(start, end - start));
    }
    after_comma_ = false;
    if (pos_ < text_.size()) {
      if (text_[pos_] == ',') {
        ++pos_;
        after_comma_ = true;
      } else {
        SkipLineEnd();
      }
    }
    return value;
  }

 private:
  void SkipLineEnd() {
    if (text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  }

  std::string_view text_;
  size_t pos_ = 0;
  bool after_comma_ = false;
};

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
  PointFile file;
  ValueReader reader(text);
  const std::optional<std::string> first = reader.Next();
  if (!first) {
    file.status = PointFileStatus::kEmpty;
    return file;
  }
  const double leading = ui::Val(*first);
  const std::optional<int16_t> declared =
      std::isfinite(leading) ? ui::CInt(leading) : std::optional<int16_t>();
  if (!declared) {
    file.status = PointFileStatus::kBadCount;
    file.bad_value = *first;
    return file;
  }
  const int16_t count = *declared > cap ? cap : *declared;
  for (int16_t i = 0; i < count; ++i) {
    std::optional<std::string> value = reader.Next();
    if (!value) break;  // the file ended before its count
    if (!IsPlainNumber(*value) || value->size() > kMaxPointLength) {
      file.status = PointFileStatus::kBadPoint;
      file.bad_value = std::move(*value);
      file.points.clear();
      return file;
    }
    file.points.push_back(std::move(*value));
  }
  file.status = PointFileStatus::kRead;
  return file;
}

PointFile ReadPointFile(const std::string& path, int16_t cap) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return PointFile{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return PointFile{};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return PointFile{};
  return ParsePointFile(text, cap);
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
