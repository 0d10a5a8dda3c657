/*
 * Holds a card's scripted test behaviour behind one mutex and answers per-line questions about it:
 * whether a received line is silenced, which error to inject, how long to delay a reply, and
 * whether replies are held. The setters arm counters; Log and the Take methods consume them.
 * Counts work the same way throughout: a positive count runs down to zero, a negative one never
 * ends, and zero turns the behaviour off. ShapeAnswer then splits, repeats, delays, garbles or
 * drops the reply bytes according to an armed answer fault.
 */
#include "cardsim/script.h"

#include <algorithm>
#include <cctype>

#include "cardsim/memory.h"

namespace zimo::cardsim {

namespace {
// The unsigned char cast keeps bytes above 127 from reaching toupper as negative values, which
// would be undefined.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

void Script::SetMuted(bool muted) {
  std::lock_guard<std::mutex> lock(mu_);
  muted_ = muted;
}

// Re-arms silencing by count: for example, after 2 and count 3 lets two lines through and silences
// the next three. Any text match is dropped.
void Script::SilenceAfter(int after, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  stop_ = false;
  silence_after_ = std::max(after, 0);
  silence_text_.clear();
  silence_count_ = count;
  silent_ = false;
  silenced_.clear();
}

// The text is stored upper-cased because TakeSilence upper-cases each line before comparing. An
// after of -1 means only a match can start silencing, so empty text never starts it.
void Script::SilenceAt(std::string text, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  silence_text_ = std::move(text);
  silence_whole_line_ = false;
  stop_ = false;
  silence_after_ = -1;
  silence_count_ = count;
  silent_ = false;
  silenced_.clear();
}

// SilenceAt resets the whole-line flag, so it must be set after that call.
void Script::SilenceAtLine(std::string line, int count) {
  SilenceAt(std::move(line), count);
  std::lock_guard<std::mutex> lock(mu_);
  silence_whole_line_ = true;
}

void Script::ClearSilence() {
  std::lock_guard<std::mutex> lock(mu_);
  silence_after_ = -1;
  silence_text_.clear();
  silent_ = false;
  stop_ = false;
}

// A count of -1 makes the silence endless, and stop_ is set after SilenceAfter because that call
// clears it.
void Script::StopAfter(int after) {
  SilenceAfter(after, -1);
  std::lock_guard<std::mutex> lock(mu_);
  stop_ = true;
}

// True only once the stop has actually begun, not merely when it has been armed.
bool Script::stopped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_ && silent_;
}

// Returns true when the line is swallowed, and keeps it in silenced_. Tracing after 2, count 3:
// calls one and two only count down, call three starts silence, calls three to five are silenced,
// and call six passes again.
bool Script::TakeSilence(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!silent_) {
    if (silence_after_ > 0) {
      --silence_after_;
      return false;
    }
    std::string upper = line;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const bool matched = silence_whole_line_ ? upper == silence_text_
                                             : upper.find(silence_text_) != std::string::npos;
    // A match starts silence only when there is text to match, so a cleared silence_text_ with
    // after -1 never fires.
    bool start = silence_after_ == 0 || (!silence_text_.empty() && matched);
    if (!start) return false;
    silent_ = true;
    silence_after_ = -1;
    silence_text_.clear();
  }
  // A count of zero ends silence on its first line, so nothing is swallowed.
  if (silence_count_ == 0) {
    silent_ = false;
    return false;
  }
  if (silence_count_ > 0 && --silence_count_ == 0) silent_ = false;
  silenced_.push_back(line);
  return true;
}

std::vector<std::string> Script::SilencedLines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return silenced_;
}

bool Script::muted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return muted_;
}

// An error of 0 also zeroes the count, which disables injection.
void Script::InjectError(int error, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  inject_error_ = error;
  inject_count_ = error == 0 ? 0 : count;
}

void Script::FailLinesMatching(std::string pattern, int error) {
  std::lock_guard<std::mutex> lock(mu_);
  match_pattern_ = Upper(std::move(pattern));
  match_error_ = match_pattern_.empty() ? 0 : error;
}

// A counted injection takes precedence over a pattern match. A pattern match consumes nothing and
// fails every matching line for as long as it is set.
int Script::TakeInjectedError(const std::string& line) {
  std::lock_guard<std::mutex> lock(mu_);
  if (inject_count_ != 0 && inject_error_ != 0) {
    if (inject_count_ > 0) --inject_count_;
    return inject_error_;
  }
  if (match_error_ != 0 && Upper(line).find(match_pattern_) != std::string::npos) {
    return match_error_;
  }
  return 0;
}

// A delay of zero or less disables delays whatever the count.
void Script::SetReplyDelay(std::chrono::microseconds delay, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  delay_ = delay;
  delay_count_ = delay.count() > 0 ? count : 0;
}

std::chrono::microseconds Script::TakeReplyDelay() {
  std::lock_guard<std::mutex> lock(mu_);
  if (delay_count_ == 0) return std::chrono::microseconds(0);
  if (delay_count_ > 0) --delay_count_;
  return delay_;
}

// Setting the hold directly cancels any pending HoldRepliesAfter countdown.
void Script::HoldReplies(bool held) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_held_ = held;
  hold_after_ = -1;
}

// Log sets the hold when the countdown reaches zero: with after 2, two command lines pass and the
// hold begins as the third is logged.
void Script::HoldRepliesAfter(int after) {
  std::lock_guard<std::mutex> lock(mu_);
  hold_after_ = std::max(after, 0);
}

bool Script::replies_held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return replies_held_;
}

void Script::SetAckOmitted(bool omitted) {
  std::lock_guard<std::mutex> lock(mu_);
  ack_omitted_ = omitted;
}

bool Script::ack_omitted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ack_omitted_;
}

void Script::SetCtrlXEchoOmitted(bool omitted) {
  std::lock_guard<std::mutex> lock(mu_);
  ctrl_x_echo_omitted_ = omitted;
}

bool Script::ctrl_x_echo_omitted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ctrl_x_echo_omitted_;
}

void Script::SetCtrlXEchoDelay(std::chrono::microseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  ctrl_x_echo_delay_ = delay;
}

std::chrono::microseconds Script::ctrl_x_echo_delay() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ctrl_x_echo_delay_;
}

// Only control codes below 32 have a slot, so other characters are ignored here and read back as
// 0.
void Script::SetControlReplyLength(char c, int length) {
  std::lock_guard<std::mutex> lock(mu_);
  auto u = static_cast<unsigned char>(c);
  if (u < 32) control_cut_[u] = std::max(length, 0);
}

int Script::control_reply_length(char c) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto u = static_cast<unsigned char>(c);
  return u < 32 ? control_cut_[u] : 0;
}

void Script::SetDprFrozen(bool frozen) {
  std::lock_guard<std::mutex> lock(mu_);
  dpr_frozen_ = frozen;
}

bool Script::dpr_frozen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dpr_frozen_;
}

void Script::SetGatherFrozen(bool frozen) {
  std::lock_guard<std::mutex> lock(mu_);
  gather_frozen_ = frozen;
}

bool Script::gather_frozen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gather_frozen_;
}

void Script::SetGatherListLimit(int words) {
  std::lock_guard<std::mutex> lock(mu_);
  gather_list_limit_ = std::max(words, 0);
}

int Script::gather_list_limit() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gather_list_limit_;
}

void Script::SetStatusLength(int length) {
  std::lock_guard<std::mutex> lock(mu_);
  status_length_ = std::max(length, 0);
}

int Script::status_length() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_length_;
}

// Forwarded straight to memory_ without taking mu_.
void Script::StickDprBits(size_t offset, uint32_t mask, uint32_t value) {
  memory_->StickDprBits(offset, mask, value);
}

void Script::ClearStuckBits() { memory_->ClearStuckBits(); }

// brushless_version_ counts every change to rotor or phase-current settings.
void Script::SetRotor(int motor, const RotorScript& rotor) {
  std::lock_guard<std::mutex> lock(mu_);
  rotors_[motor] = rotor;
  ++brushless_version_;
}

// A motor with no script gets a default-constructed RotorScript.
RotorScript Script::rotor(int motor) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = rotors_.find(motor);
  return it == rotors_.end() ? RotorScript{} : it->second;
}

void Script::SetPhaseCurrents(int channel, const PhaseCurrentScript& scale) {
  std::lock_guard<std::mutex> lock(mu_);
  phase_currents_[channel] = scale;
  ++brushless_version_;
}

PhaseCurrentScript Script::phase_currents(int channel) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = phase_currents_.find(channel);
  return it == phase_currents_.end() ? PhaseCurrentScript{} : it->second;
}

// A kNone fault never arms. Any fault armed earlier is dropped so that only the new one can fire.
void Script::FaultAnswerAfter(int after, AnswerFault fault, std::chrono::microseconds time) {
  std::lock_guard<std::mutex> lock(mu_);
  answer_fault_after_ = fault == AnswerFault::kNone ? -1 : std::max(after, 0);
  answer_fault_ = {fault, time};
  armed_fault_ = {};
}

void Script::ClearAnswerFault() {
  std::lock_guard<std::mutex> lock(mu_);
  answer_fault_after_ = -1;
  answer_fault_ = {};
  armed_fault_ = {};
}

// Hands over the armed fault once and clears it, so each fault shapes only one answer.
ArmedAnswerFault Script::TakeAnswerFault() {
  std::lock_guard<std::mutex> lock(mu_);
  ArmedAnswerFault taken = armed_fault_;
  armed_fault_ = {};
  return taken;
}

// Each piece is sent after its delay. An empty result means nothing is sent at all.
std::vector<AnswerPiece> ShapeAnswer(std::string bytes, const ArmedAnswerFault& fault,
                                     bool stream) {
  std::vector<AnswerPiece> pieces;
  switch (fault.fault) {
    case AnswerFault::kNone:
      pieces.push_back({std::move(bytes), {}});
      break;
    case AnswerFault::kLate:
      pieces.push_back({std::move(bytes), fault.time});
      break;
    case AnswerFault::kTwice:
      pieces.push_back({bytes, {}});
      pieces.push_back({std::move(bytes), {}});
      break;
    case AnswerFault::kSplit:
      // With 5 bytes, 2 go out at once and 3 follow after fault.time. With 2 bytes, first is 1, so
      // the end byte comes late.
      if (stream && bytes.size() >= 2) {
        // The first two bytes (one of a one-byte-and-end answer), the rest
        // after the gap.
        const size_t first = std::min<size_t>(2, bytes.size() - 1);
        pieces.push_back({bytes.substr(0, first), {}});
        pieces.push_back({bytes.substr(first), fault.time});
      } else {
        pieces.push_back({std::move(bytes), {}});
      }
      break;
    case AnswerFault::kBrokenOff:
      // Only the first half is sent, for example 3 of 7 bytes. A non-stream answer or one under 2
      // bytes sends nothing.
      if (stream && bytes.size() >= 2) pieces.push_back({bytes.substr(0, bytes.size() / 2), {}});
      break;
    case AnswerFault::kGarbled:
      // Bytes with the top bit set: no text, no acknowledge, no line end.
      for (size_t i = 0; i < bytes.size(); ++i) {
        // The pattern depends only on the byte index, so the same length always garbles the same
        // way.
        bytes[i] = static_cast<char>(0x80 | ((i * 37 + 11) & 0x7F));
      }
      pieces.push_back({std::move(bytes), {}});
      break;
    case AnswerFault::kLost:
      break;
  }
  return pieces;
}

// Both countdowns skip control characters, which are logged as two-character "^X" entries.
void Script::Log(std::string entry) {
  std::lock_guard<std::mutex> lock(mu_);
  // A command line (control characters are logged as "^X") counts towards
  // an answer fault.
  if (answer_fault_after_ >= 0 && !(entry.size() == 2 && entry[0] == '^')) {
    // Reaching zero moves the fault from answer_fault_ to armed_fault_. The decrement then leaves
    // the counter at -1, so the fault fires once.
    if (answer_fault_after_ == 0) {
      armed_fault_ = answer_fault_;
      answer_fault_ = {};
    }
    --answer_fault_after_;
  }
  if (hold_after_ >= 0 && !(entry.size() == 2 && entry[0] == '^')) {
    if (hold_after_ == 0) replies_held_ = true;
    --hold_after_;
  }
  log_.push_back(std::move(entry));
  // The log keeps at most kLogLimit entries, dropping the oldest first.
  if (log_.size() > kLogLimit) log_.pop_front();
}

std::vector<std::string> Script::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {log_.begin(), log_.end()};
}

void Script::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

}  // namespace zimo::cardsim
