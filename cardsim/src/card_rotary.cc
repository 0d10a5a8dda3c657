// The Card's binary rotary entry points: each takes the card's lock and
// hands over to its rotary buffers (rotary_buffers.h).
#include "cardsim/card.h"
#include "cardsim/interpreter.h"
#include "cardsim/rotary_buffers.h"

namespace zimo::cardsim {

// Every entry point here holds mu_ for the whole call into rotary_, so calls from different
// threads into the rotary buffers run one at a time. Each passes its arguments through unchanged
// and returns what rotary_ returns.
uint32_t Card::RotaryPutStaged(int buffer, std::string_view staged) {
  std::lock_guard<CardMutex> lock(mu_);
  return rotary_->PutStaged(buffer, staged);
}

uint32_t Card::RotaryPutNetwork(int buffer, std::string_view payload) {
  std::lock_guard<CardMutex> lock(mu_);
  return rotary_->PutNetwork(buffer, payload);
}

bool Card::RotaryInit(int buffer) {
  std::lock_guard<CardMutex> lock(mu_);
  return rotary_->Init(buffer);
}

void Card::HostRotaryData(std::string_view bytes) {
  std::lock_guard<CardMutex> lock(mu_);
  rotary_->TakeHostPipe(bytes);
}

bool Card::HostRotaryReady() {
  std::lock_guard<CardMutex> lock(mu_);
  return rotary_->HostReady();
}

void Card::HostRotaryReset() {
  std::lock_guard<CardMutex> lock(mu_);
  rotary_->ResetHostReception();
}

void Card::ScriptRotaryAnswer(uint32_t code, size_t take, int every, int count) {
  std::lock_guard<CardMutex> lock(mu_);
  rotary_->ScriptStagedAnswer(code, take, every, count);
}

// The vector is taken by value and moved into rotary_ while the lock is held, so a caller that
// passes a temporary pays for no copy.
void Card::QueueRotaryAnswers(std::vector<std::pair<uint32_t, size_t>> answers) {
  std::lock_guard<CardMutex> lock(mu_);
  rotary_->QueueStagedAnswers(std::move(answers));
}

// The result is a std::string returned by value and built while the lock is held. The caller's
// string therefore does not change when later pipe bytes arrive.
std::string Card::HostRotaryReceived() const {
  std::lock_guard<CardMutex> lock(mu_);
  return rotary_->host_pipe_bytes();
}

void Card::ScriptHostRotaryRefusal(int every, int count) {
  std::lock_guard<CardMutex> lock(mu_);
  rotary_->ScriptHostRefusal(every, count);
}

void Card::SetHostRotaryCapacity(size_t units) {
  std::lock_guard<CardMutex> lock(mu_);
  rotary_->SetHostCapacity(units);
}

void Card::SetRotaryBufferError(int buffer, bool on) {
  std::lock_guard<CardMutex> lock(mu_);
  rotary_->SetBufferError(buffer, on);
}

size_t Card::HostRotaryErrors() const {
  std::lock_guard<CardMutex> lock(mu_);
  return rotary_->host_errors();
}

// Like HostRotaryReceived, this returns the log by value under the lock. The caller gets a
// snapshot that later motion or ClearMotionLog does not alter.
std::vector<std::string> Card::MotionLog() const {
  std::lock_guard<CardMutex> lock(mu_);
  return rotary_->motion_log();
}

void Card::ClearMotionLog() {
  std::lock_guard<CardMutex> lock(mu_);
  rotary_->ClearMotionLog();
}

}  // namespace zimo::cardsim
