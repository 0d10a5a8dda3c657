// All attachments share one card: a line runs whole before another thread's
// line starts, while the servo thread and host-side DPR writes go on.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cardsim/card.h"

namespace zimo::cardsim {
namespace card_threads_test {
namespace {

TEST(SharedCard, LinesFromManyThreadsRunWhole) {
  Card card(CardModel::Older());
  card.StartServoThread(std::chrono::microseconds(100));
  card.Execute("#1J+");
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&card, t] {
      for (int i = 0; i < kRounds; ++i) {
        // A read-modify-write of P1 inside one line, through two paths.
        if (t % 2 == 0) {
          card.Execute("P1=P1+1");
        } else {
          card.Feed("P1=P1+1\r");
        }
        card.memory().SetDprDword(static_cast<size_t>(t) * 4, static_cast<uint32_t>(i));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  card.StopServoThread();
  EXPECT_DOUBLE_EQ(card.PVar(1), kThreads * kRounds);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(card.memory().DprDword(static_cast<size_t>(t) * 4), kRounds - 1u);
  }
}

// Keeps the calling thread, and the threads it starts, on one of the
// processors it may use, for a scope.
class OnOneProcessor {
 public:
  OnOneProcessor() {
    had_ = ::pthread_getaffinity_np(::pthread_self(), sizeof saved_, &saved_) == 0;
    if (!had_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    (void)::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
  }
  ~OnOneProcessor() {
    if (had_) (void)::pthread_setaffinity_np(::pthread_self(), sizeof saved_, &saved_);
  }

 private:
  cpu_set_t saved_;
  bool had_ = false;
};

// A servo clock that owes more simulated time than the machine can run
// (here always; on two busy cores, for seconds after a stall) still lets a
// host in between its batches: a line from the serial port waits for the
// batch under way and at most one begun as it asked, never for the clock to
// catch up. The host and the clock share one processor, as they often do
// on a busy machine: a woken host then only runs once the clock lets go.
TEST(SharedCard, AServoClockBehindItsTimeLetsTheHostIn) {
  OnOneProcessor one;
  Card card(CardModel::Older());
  const double cycle_ms = card.ServoCycleMs();
  // The clock runs at most this many cycles per hold of the card's lock.
  constexpr std::int64_t kBatch = 64;
  card.StartServoClock(1e6);
  for (int round = 0; round < 400; ++round) {
    // Come to the card from outside, as the port's thread does after its
    // poll: once the clock has run on by a batch (a clock that stood still
    // reaches the outer limit).
    const std::uint64_t seen = card.ServoCyclesRun();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (card.ServoCyclesRun() < seen + kBatch && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(card.ServoCyclesRun(), seen + kBatch) << round;
    const auto asked = static_cast<std::int64_t>(card.ServoCyclesRun());
    // Read under the card's lock: every cycle run until the host got in.
    const std::int64_t served = std::llround(card.SimulatedMs() / cycle_ms);
    EXPECT_LE(served - asked, 2 * kBatch) << round;
  }
  card.StopServoThread();
}

// The other side: host threads that keep the card's lock busy between them
// (several attachments talking at once) do not stop its clock. Each batch
// waits for one host turn at most, so simulated time goes on, at about the
// pace the clock is set to.
TEST(SharedCard, HostThreadsThatKeepTheCardBusyDoNotStopItsClock) {
  Card card(CardModel::Older());
  card.StartServoClock(1.0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  for (int t = 0; t < 4; ++t) {
    hosts.emplace_back([&card, &stop] {
      while (!stop.load()) card.Execute("P1=P1+1");
    });
  }
  // A second of simulated time (the clock runs at wall speed): reached in
  // about a second, or never when the hosts hold the clock out.
  const std::uint64_t start = card.ServoCyclesRun();
  const auto cycles = static_cast<std::uint64_t>(1000.0 / card.ServoCycleMs());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (card.ServoCyclesRun() < start + cycles && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::uint64_t ran = card.ServoCyclesRun() - start;
  stop = true;
  for (std::thread& th : hosts) th.join();
  card.StopServoThread();
  EXPECT_GE(ran, cycles);
  EXPECT_GT(card.PVar(1), 0.0);
}

}  // namespace
}  // namespace card_threads_test
}  // namespace zimo::cardsim
