// The process clock as the simulated card's: a wait runs the card's servo
// cycles for the time waited (the lab card's cycle unless told another), so
// a run's settling pauses pass on the card's own clock in no real time.
#pragma once

#include <cstdint>
#include <stop_token>

#include "cardsim/card.h"
#include "platform/clock.h"

namespace zimo::labprog::testing {

class CardClock : public platform::Clock {
 public:
  explicit CardClock(cardsim::Card& card, uint32_t i10 = 7427414) : card_(card), i10_(i10) {}
  platform::Micros Now() const override { return now_; }
  bool WaitUntil(platform::Micros deadline, std::stop_token) override {
    if (deadline > now_) {
      const double cycle_us = i10_ / 8388608.0 * 1000.0;
      card_.AdvanceServo(static_cast<int>((deadline - now_).count() / cycle_us));
      now_ = deadline;
    }
    return true;
  }
  using Clock::WaitUntil;

 private:
  cardsim::Card& card_;
  uint32_t i10_;
  platform::Micros now_{0};
};

}  // namespace zimo::labprog::testing
