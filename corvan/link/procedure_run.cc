#include "link/procedure_run.h"

#include "corvan/command_api.h"
#include "link/ascii_channel.h"
#include "link/device_lock.h"
#include "link/library_app.h"

namespace zimo::corvan {
namespace {

// The innermost run of the thread, and its innermost span that awaits no
// answer.
thread_local ProcedureRun* t_innermost = nullptr;
thread_local ProcedureRun::AnswerNotAwaited* t_not_awaited = nullptr;

// Whether an exchange that ended with `word` got no answer from the card.
bool Unanswered(std::uint32_t word) {
  const std::uint32_t status = word & kStatusMask;
  return status == kStatusTimeout || status == kStatusBadAck || status == kStatusFailure;
}

}  // namespace

ProcedureRun::ProcedureRun(int device) : device_(device), outer_(t_innermost) {
  t_innermost = this;
}

ProcedureRun::~ProcedureRun() {
  t_innermost = outer_;
  if (!lost_ || !IsRealDevice(device_)) return;
  // The first cause becomes the device's last error again, under its lock
  // as every exchange sets it.
  DeviceLock lock(device_);
  if (AsciiChannel* channel = ChannelOfDevice(device_)) {
    channel->SetLastError(device_, error_);
  } else {
    SetLinkError(device_, error_);
  }
}

ProcedureRun::Apart::Apart() : runs_(t_innermost), not_awaited_(t_not_awaited) {
  t_innermost = nullptr;
  t_not_awaited = nullptr;
}

ProcedureRun::Apart::~Apart() {
  t_innermost = runs_;
  t_not_awaited = not_awaited_;
}

ProcedureRun::AnswerNotAwaited::AnswerNotAwaited() : outer_(t_not_awaited) { t_not_awaited = this; }

ProcedureRun::AnswerNotAwaited::~AnswerNotAwaited() { t_not_awaited = outer_; }

void ProcedureRun::AnswerNotAwaited::CountTimeout() {
  if (!timed_out_) return;
  AnswerNotAwaited* const saved = t_not_awaited;
  t_not_awaited = nullptr;
  NoteRunExchange(device_, word_, error_);
  t_not_awaited = saved;
}

bool CardAnswersWithoutAck() { return t_not_awaited != nullptr; }

bool RunLostCard(int device) {
  for (const ProcedureRun* run = t_innermost; run != nullptr; run = run->outer_) {
    if (run->device_ == device && run->lost()) return true;
  }
  return false;
}

void NoteRunExchange(int device, std::uint32_t word, std::int32_t error) {
  if (t_innermost == nullptr || !Unanswered(word)) return;
  const bool timeout = (word & kStatusMask) == kStatusTimeout;
  if (error <= 0) error = timeout ? kLinkErrTimeout : kLinkErrUnknown;
  if (timeout && t_not_awaited != nullptr) {
    // Expected; kept for CountTimeout.
    ProcedureRun::AnswerNotAwaited& span = *t_not_awaited;
    if (!span.timed_out_) {
      span.timed_out_ = true;
      span.device_ = device;
      span.word_ = word;
      span.error_ = error;
    }
    return;
  }
  for (ProcedureRun* run = t_innermost; run != nullptr; run = run->outer_) {
    if (run->device_ != device || run->lost_) continue;
    run->lost_ = true;
    run->error_ = error;
  }
}

}  // namespace zimo::corvan
