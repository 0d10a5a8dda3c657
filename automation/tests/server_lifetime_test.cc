#include "automation/server_lifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zimo::automation {
namespace server_lifetime_test {
namespace {

using namespace std::chrono_literals;

// The monitor runs on a fake clock. It sleeps on the clock only during a
// quiet time (the wait without limit needs no clock), so "a quiet time has
// begun" is read from the clock's sleepers and nothing depends on real time.
class ServerLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override { life_.Start(); }
  // Waits (in real time, generously) until a quiet time has begun.
  void QuietTimeBegun() { ASSERT_TRUE(clock_.WaitForPendingSleepers(1, 60s)); }
  bool Quits() {
    for (int i = 0; i < 5000 && quits_ == 0; ++i) std::this_thread::sleep_for(2ms);
    return quits_ == 1;
  }

  platform::FakeClock clock_;
  std::atomic<int> quits_{0};
  ServerLifetime life_{[this] { ++quits_; }, 5000ms, clock_};
};

TEST_F(ServerLifetimeTest, EndsAQuietTimeAfterTheLastReleaseAndEveryReleaseRestartsIt) {
  life_.Lock();
  EXPECT_EQ(life_.Unlock(), 0);
  QuietTimeBegun();
  clock_.Advance(4000ms);
  // Another client comes and goes within the quiet time.
  life_.Lock();
  life_.Unlock();
  clock_.Advance(1500ms);  // 5500 ms after the first release, 1500 after the second
  QuietTimeBegun();        // a quiet time whose end is still ahead: the new one
  EXPECT_EQ(quits_, 0);
  clock_.Advance(5000ms);
  EXPECT_TRUE(Quits());
}

TEST_F(ServerLifetimeTest, AClientStillHoldingAnObjectKeepsTheServer) {
  life_.Lock();
  life_.Unlock();
  QuietTimeBegun();
  life_.Lock();  // a new client arrives during the quiet time and stays
  clock_.Advance(6000ms);
  life_.Unlock();
  // Only a monitor that went back to waiting (and did not end the server)
  // begins another quiet time.
  QuietTimeBegun();
  EXPECT_EQ(quits_, 0);
  clock_.Advance(5000ms);
  EXPECT_TRUE(Quits());
}

TEST_F(ServerLifetimeTest, AServerNobodyUsedRunsOn) {
  // Without a release to 0 the monitor never even looks at the clock.
  clock_.Advance(3h);
  life_.Lock();
  life_.Unlock();
  QuietTimeBegun();
  EXPECT_EQ(quits_, 0);
}

// The end's decision and a new client's object never cross. One asked for
// during the quiet time keeps the server as any lock does; one asked for
// once the monitor has decided (here from the quit itself, the latest
// moment before the server goes) is refused and counts nothing, so no
// client gets an object from a server that then ends under it.
TEST_F(ServerLifetimeTest, AnObjectAskedForOnceTheEndIsDecidedIsRefused) {
  life_.Lock();
  life_.Unlock();
  QuietTimeBegun();
  ASSERT_TRUE(life_.Admit());  // a client arrives during the quiet time
  clock_.Advance(6000ms);
  life_.Unlock();
  QuietTimeBegun();
  EXPECT_EQ(quits_, 0);

  platform::FakeClock clock;
  std::atomic<int> admitted_at_quit{-1};
  ServerLifetime* ending = nullptr;
  ServerLifetime life([&] { admitted_at_quit = ending->Admit() ? 1 : 0; }, 5000ms, clock);
  ending = &life;
  life.Start();
  ASSERT_TRUE(life.Admit());
  EXPECT_EQ(life.Unlock(), 0);
  ASSERT_TRUE(clock.WaitForPendingSleepers(1, 60s));
  clock.Advance(5000ms);
  for (int i = 0; i < 5000 && admitted_at_quit < 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(admitted_at_quit, 0);
  EXPECT_EQ(life.count(), 0);
  EXPECT_FALSE(life.Admit());
  EXPECT_EQ(life.count(), 0);
}

}  // namespace
}  // namespace server_lifetime_test
}  // namespace zimo::automation
