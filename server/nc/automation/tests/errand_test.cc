// Work apart against a bound that moves while the work makes progress (an
// open whose card keeps answering): the wait goes on past the first bound
// for as long as progress keeps moving it, and ends at the bound once
// progress stops.
#include "nc/automation/errand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zimo::nc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Work that notes progress every 20 ms for `progress_for`, then notes none
// until it ends at `ends_after`; the bound is `span` from the start or from
// the last progress, whichever is later.
struct ProgressingWork {
  Clock::duration progress_for;
  Clock::duration ends_after;
  Clock::duration span;
};

struct Outcome {
  ApartEnd end;
  int result;
  Clock::duration waited;
};

Outcome RunAgainstMovingBound(const ProgressingWork& w) {
  const auto began = Clock::now();
  const auto last = std::make_shared<std::atomic<Clock::rep>>(began.time_since_epoch().count());
  int result = 0;
  const ApartEnd end = WorkApart(
      0, "a test's work",
      [w, began, last] {
        while (Clock::now() - began < w.ends_after) {
          if (Clock::now() - began < w.progress_for) *last = Clock::now().time_since_epoch().count();
          std::this_thread::sleep_for(20ms);
        }
        return 7;
      },
      MovingDeadline([last, span = w.span] {
        return Clock::time_point(Clock::duration(last->load())) + span;
      }),
      &result);
  return {end, result, Clock::now() - began};
}

TEST(WorkApartTest, AMovingBoundWaitsForWorkThatKeepsProgressingAndNotForWorkThatStopped) {
  // Progressing for its whole 5 s, the work outlasts the 3 s span many times
  // over and is waited for to its end.
  const Outcome kept = RunAgainstMovingBound({10s, 5s, 3s});
  EXPECT_EQ(kept.end, ApartEnd::kEnded);
  EXPECT_EQ(kept.result, 7);
  EXPECT_GE(kept.waited, 5s);

  // Progress stops after 1 s; the work would run 30 s: the wait ends at the
  // span after the last progress, long before the work.
  const Outcome stalled = RunAgainstMovingBound({1s, 30s, 3s});
  EXPECT_EQ(stalled.end, ApartEnd::kPastDeadline);
  EXPECT_GE(stalled.waited, 3s);  // never before the span from the start
  EXPECT_LT(stalled.waited, 30s);
}

// The bound moves in the moment it is reached: the first look past it sees
// it passed (and wakes the waiter), every later look finds it 300 ms on.
// The waiter, which then finds it not passed, is woken at the moved bound,
// not left to wait for the work's end.
TEST(WorkApartTest, ABoundThatMovesAsItIsReachedStillEndsTheWait) {
  const auto began = Clock::now();
  const auto first = began + 300ms;
  const auto looks_past = std::make_shared<std::atomic<int>>(0);
  int result = 0;
  const ApartEnd end = WorkApart(
      0, "a test's work",
      [] {
        std::this_thread::sleep_for(10s);
        return 7;
      },
      MovingDeadline([first, looks_past] {
        if (Clock::now() < first) return first;
        return ++*looks_past == 1 ? first : first + 300ms;
      }),
      &result);
  EXPECT_EQ(end, ApartEnd::kPastDeadline);
  EXPECT_LT(Clock::now() - began, 9s);
}

}  // namespace
}  // namespace zimo::nc
