/*
 * Turns host text into interpreter lines and holds the card's formatted replies until a transport
 * reads them. Characters build a line until CR, and whole strings are split at CR. Each reply is
 * appended to pending_, and ready_at_ marks when it may be read. Unsolicited messages are pulled
 * from the card into a queue and moved into pending_ one at a time as an STX line, only while
 * pending_ is empty.
 */
#include "cardsim/attach_text.h"

#include <optional>

#include "cardsim/card.h"
#include "cardsim/stream.h"

namespace zimo::cardsim {

void TextPort::TakeText(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  size_t start = 0;
  // Only the first segment may be empty: "A\rB\r" runs "A" then "B", and the trailing CR adds
  // nothing. An empty text still runs one empty line.
  while (start <= text.size()) {
    size_t cr = text.find(ctrl::kCr, start);
    if (cr == std::string_view::npos) cr = text.size();
    if (cr > start || start == 0) ExecuteLine(text.substr(start, cr - start));
    start = cr + 1;
  }
}

void TextPort::TakeCharacter(char c) {
  if (c == ctrl::kCr) {
    const std::string line = std::move(line_);
    line_.clear();
    ExecuteLine(line);
  } else if (c == ctrl::kCtrlX) {
    // Flush: the card drops its pending output and the partial line.
    Flush();
    card_.Control(c);
  } else if (c == ctrl::kLf) {
    // Line feeds between commands mean nothing to the interpreter.
  } else if (static_cast<unsigned char>(c) < 0x20) {
    AppendReply(card_.Control(c));
  } else if (line_.size() < max_line_) {
    line_ += c;
  }
}

void TextPort::ExecuteLine(std::string_view line) {
  // The mode is read before Execute, so the reply keeps the form of the line that caused it.
  const FrameMode mode = card_.Mode();
  const Reply reply = card_.Execute(line);
  AppendReply(reply, &mode);
}

void TextPort::AppendReply(const Reply& reply, const FrameMode* mode) {
  if (reply.silent) return;
  const std::string bytes = mode != nullptr ? FormatReply(reply, *mode) : card_.Format(reply);
  if (bytes.empty()) return;
  const Clock::time_point ready = Clock::now() + reply.delay;
  // While output is pending, ready_at_ only moves later; on an empty buffer it starts afresh.
  if (pending_.empty() || ready > ready_at_) ready_at_ = ready;
  pending_ += bytes;
}

void TextPort::Flush() {
  pending_.clear();
  line_.clear();
}

bool TextPort::OutputReady() {
  if (!pending_.empty()) return Clock::now() >= ready_at_;
  return !unsolicited_.empty() || PullUnsolicited();
}

bool TextPort::StartUnsolicited() {
  if (!pending_.empty()) return false;
  if (unsolicited_.empty() && !PullUnsolicited()) return false;
  pending_ = std::string(1, ctrl::kStx) + unsolicited_.front() + std::string(1, ctrl::kCr);
  unsolicited_.pop_front();
  ready_at_ = Clock::now();
  return true;
}

std::chrono::microseconds TextPort::Delay() const {
  const Clock::time_point now = Clock::now();
  if (pending_.empty() || ready_at_ <= now) return std::chrono::microseconds(0);
  return std::chrono::duration_cast<std::chrono::microseconds>(ready_at_ - now);
}

bool TextPort::PullUnsolicited() {
  if (card_.script().muted()) return false;
  std::optional<std::string> line = card_.TakeUnsolicited();
  if (!line) return false;
  unsolicited_.push_back(std::move(*line));
  return true;
}

}  // namespace zimo::cardsim
