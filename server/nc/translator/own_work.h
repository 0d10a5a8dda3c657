// Work of the server's own (reading its settings from the registry, its
// program files from disk) on a thread that may be timing a card's silence.
//
// An open counts how long the card has left it without an answer and gives
// up after a while; on a processor the server gets little of, its own reads
// between two exchanges can take longer than that while the card answers
// every exchange at once. The thread that prepares a card names a clock for
// itself (the card side); each such read is a scope, NcOwnWork, which tells
// the clock when the read begins and ends, so that only the time the thread
// spends on the card is counted. On a thread with no clock the scope does
// nothing.
#pragma once

namespace zimo::nc {

class NcOwnWorkClock {
 public:
  virtual void OwnWorkBegins() = 0;
  virtual void OwnWorkEnds() = 0;

 protected:
  ~NcOwnWorkClock() = default;
};

// The calling thread's clock (null: none).
void SetOwnWorkClock(NcOwnWorkClock* clock);
NcOwnWorkClock* OwnWorkClock();

class NcOwnWork {
 public:
  NcOwnWork() : clock_(OwnWorkClock()) {
    if (clock_ != nullptr) clock_->OwnWorkBegins();
  }
  ~NcOwnWork() {
    if (clock_ != nullptr) clock_->OwnWorkEnds();
  }
  NcOwnWork(const NcOwnWork&) = delete;
  NcOwnWork& operator=(const NcOwnWork&) = delete;

 private:
  NcOwnWorkClock* clock_;
};

}  // namespace zimo::nc
