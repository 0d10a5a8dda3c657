// A download's progress handler that asks the card for I10 at every
// report, and the check of what it was told: a query asked while the card
// had a buffer open must be refused (it would be stored there), one asked
// while the card had none answered ("3713707": the tests set I10 so).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cardsim/card.h"
#include "corvan/command_api.h"

namespace zimo::corvan::testing {

class ReportQueries {
 public:
  // Asks on every report of downloads run while it lives.
  explicit ReportQueries(cardsim::Card& card) : card_(card) { current_ = this; }
  ~ReportQueries() { current_ = nullptr; }
  ReportQueries(const ReportQueries&) = delete;
  ReportQueries& operator=(const ReportQueries&) = delete;

  static std::int32_t OnProgress(std::int32_t) {
    if (current_ != nullptr) current_->Ask();
    return 1;
  }

  // Every query refused while the card had a buffer open and answered
  // while it had none, and some of both.
  void ExpectRefusedOnlyWhileTheCardHasABufferOpen() const {
    int open = 0;
    int closed = 0;
    for (const Asked& a : asked_) {
      ++(a.card_open ? open : closed);
      EXPECT_EQ(a.word, a.card_open ? kStatusFailure : kStatusAck | 8u)
          << "asked with the card's buffer " << (a.card_open ? "open" : "closed");
    }
    EXPECT_GT(open, 0);
    EXPECT_GT(closed, 0);
  }

 private:
  struct Asked {
    bool card_open = false;
    std::uint32_t word = 0;
  };
  void Ask() {
    char reply[64] = {};
    const bool open = !card_.OpenBuffer().empty();
    asked_.push_back({open, ZimoGetResponseExA(0, reply, sizeof reply, "I10")});
  }

  static inline ReportQueries* current_ = nullptr;
  cardsim::Card& card_;
  std::vector<Asked> asked_;
};

}  // namespace zimo::corvan::testing
