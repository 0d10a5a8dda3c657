// Opening an NC controller on a simulated PCI card and closing it again.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "nc_card_fixture.h"
#include "platform/named_mutex.h"

namespace zimo::nc::testing {
namespace nc_open_close_test {
namespace {

TEST_F(NcCardTest, OpenSendsTheCardItsSetUpAndRecordsWhatItChanged) {
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  const std::vector<std::string> log = Log(0);
  EXPECT_TRUE(InOrder(log, {"CLS DEL GAT", "&1 DEL ROT", "UNDEFINE ALL", "&1#1->1000.000000X",
                            "&1#2->1000.000000Y", "&1#3->1000.000000Z", "FRAX(X,Y,Z)",
                            "Del look", "&1 DEF ROT 1000 B0", "^A", "CLOSE", "i2=1",
                            "i3=2 I63=1 I64=1", "I6=1", "I5=2", "enable plc 1"}))
      << ::testing::PrintToString(log);
  const std::vector<std::string> ring = ChangeRing(0);
  EXPECT_TRUE(InOrder(ring, {"I2=1 I3=2 I63=1 I64=1 I6=1", "I4=0 I14=1 I50=1 I53=0 I57=1",
                             "I5=2"}))
      << ::testing::PrintToString(ring);
  for (const std::string& line : ring) {
    EXPECT_EQ(line.find("I50=0"), std::string::npos) << line;
    EXPECT_EQ(line.find("I14=10"), std::string::npos) << line;
  }
  EXPECT_EQ(c.numCoordSys(), 1u);
  EXPECT_EQ(c.axes().count, 3);
}

TEST_F(NcCardTest, OnASpranCardTheSetUpLeavesOutTheOlderCardsVariables) {
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(1));
  const std::vector<std::string> log = Log(1);
  EXPECT_TRUE(InOrder(log, {"CLS DEL GAT", "&1 DEL ROT", "UNDEFINE ALL", "FRAX(X,Y,Z)",
                            "Del look", "&1 DEF ROT 1000 B0", "^A", "CLOSE", "i2=1",
                            "i3=2 I63=1 I64=1", "I6=1", "i59=0", "I5=2", "enable plc 1"}))
      << ::testing::PrintToString(log);
  // The older cards' I-variables are not theirs.
  EXPECT_FALSE(InOrder(log, {"i57=1"}));
  const std::vector<std::string> ring = ChangeRing(1);
  EXPECT_TRUE(InOrder(ring, {"I2=1 I3=2 I63=1 I64=1 I6=1", "I5=2"}))
      << ::testing::PrintToString(ring);
}

TEST_F(NcCardTest, AResetProgramThatNeverAnswersIsReportedAndTheOpenGoesOn) {
  // The card runs no reset PLC: the reset bit stays set. The open's own
  // reset of the errors follows, so the clients see it as an event.
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  EXPECT_TRUE(events_[0].HasError(0x40110007));
  EXPECT_TRUE(c.is_open());
  EXPECT_TRUE(c.threads_running());
}

TEST_F(NcCardTest, MoreThanTwoCoordinateSystemsRunOne) {
  NcSettings(0, 0).SetLong("System", "numOfCoordSys", 3);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  EXPECT_EQ(c.numCoordSys(), 1u);
  const std::vector<std::string> log = Log(0);
  EXPECT_TRUE(InOrder(log, {"&1 DEL ROT", "&1 DEF ROT 1000 B0"}));
  EXPECT_FALSE(InOrder(log, {"&2 DEL ROT"}));
}

TEST_F(NcCardTest, WithoutAnyEnabledAxisXOfTheFirstSystemIsEnabledOnMotorZero) {
  NcSettings s(0, 0);
  for (const char* axis : {"AxisX0", "AxisY0", "AxisZ0"}) s.SetLong(axis, "Enabled", 0);
  s.SetLong("AxisX0", "Motor", 5);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  uint32_t enabled = 0, motor = 9;
  s.GetLong("AxisX0", "Enabled", &enabled, 0);
  s.GetLong("AxisX0", "Motor", &motor, 9);
  EXPECT_EQ(enabled, 1u);
  EXPECT_EQ(motor, 0u);
  ASSERT_EQ(c.axes().count, 1);
  EXPECT_EQ(c.axes().axes[0].letter, 'X');
  EXPECT_EQ(c.axes().axes[0].motorIndex, 0u);
}

TEST_F(NcCardTest, TwoAxesOnOneMotorFailTheOpenAndLeaveNothingRunning) {
  struct Case {
    const char* axis;  // a second axis of coordinate system 0 on motor 1 (Y's)
  };
  for (const Case& k : {Case{"AxisA0"}, Case{"AxisS0"}}) {
    SCOPED_TRACE(k.axis);
    NcSettings s(0, 0);
    s.SetLong(k.axis, "Enabled", 1);
    s.SetLong(k.axis, "Motor", 1);
    NcControl& c = Control(0);
    EXPECT_FALSE(c.Open(0));
    EXPECT_FALSE(c.is_open());
    EXPECT_FALSE(c.threads_running());
    EXPECT_FALSE(c.locks().exists());
    for (const std::string& name :
         {NcLocks::ControlName(0), NcLocks::ErrorName(0), NcLocks::BufferName(0, 0),
          NcLocks::BufferName(0, 1)}) {
      EXPECT_FALSE(platform::NamedMutex::Open(name).ok()) << name;
    }
    s.SetLong(k.axis, "Enabled", 0);
  }
}

TEST_F(NcCardTest, ASecondOpenWithAnotherCardKeepsTheRunningBinding) {
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  const std::size_t before = Log(1).size();
  EXPECT_FALSE(c.Open(1, /*clients_present=*/true));
  EXPECT_EQ(c.deviceNumber(), 0u);
  EXPECT_EQ(c.card().device(), 0u);
  EXPECT_TRUE(c.Open(0, /*clients_present=*/true));
  EXPECT_EQ(Log(1).size(), before);  // no traffic to the other card
}

TEST_F(NcCardTest, TheResetTakesTheBufferLocksBeforeTheControlLock) {
  LoadCardPrograms(0, false);
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  // A parser that holds its buffer lock and then needs the control lock, as
  // its state actions do, while a client asks for the reset handshake.
  std::promise<void> holding;
  std::atomic<bool> got_control{false};
  std::thread parser([&] {
    NcHold buffer(c.locks().buffer(0));
    holding.set_value();
    std::this_thread::sleep_for(300ms);  // the reset has started meanwhile
    // Tries rather than waits: a waiter that closes a cycle of locks is
    // refused by the kernel; the test wants a plain failure after 10 s.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!got_control && std::chrono::steady_clock::now() < end) {
      if (c.locks().control().Lock(std::chrono::milliseconds(0)).ok()) {
        got_control = true;
        (void)c.locks().control().Unlock();
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
  });
  holding.get_future().wait();
  std::thread reset([&] { c.SyncWithCard(); });
  parser.join();
  reset.join();
  EXPECT_TRUE(got_control);
}

TEST_F(NcCardTest, TheServersShutdownStopsTheControllersThreads) {
  // The process's controllers register the stop with the server core.
  NcControl& c = NcControllers(0);
  ASSERT_TRUE(c.Open(0));
  EXPECT_TRUE(c.threads_running());
  server::RunNcShutdown();
  EXPECT_FALSE(c.threads_running());
  c.Close();
}

}  // namespace
}  // namespace nc_open_close_test
}  // namespace zimo::nc::testing
