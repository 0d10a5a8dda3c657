// Opening an NC controller on a simulated PCI card and closing it again.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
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

// What the open reports before its own resets of the errors (the card's
// preparation ends with one) stays in the error list, where the first
// client reads it: a variables file that did not read, kept aside with the
// line that did not, and a reset program that did not answer. Both used to
// reach only the events of the moment, when no client listens yet.
TEST_F(NcCardTest, WhatTheOpenReportsStaysInTheErrorList) {
  const std::filesystem::path variables = platform::ZimoHome() / "NcVariables.dat";
  {
    std::ofstream out(variables, std::ios::binary);
    out << "R:500..501\n1.5\n2.5\nnot a value\n";
  }
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(0));
  EXPECT_TRUE(std::filesystem::exists(variables.string() + ".bad"));
  const std::vector<NcErrorReport> records = c.ErrorRecords();
  const auto find = [&](uint32_t line, const std::string& part) {
    for (const NcErrorReport& r : records) {
      if (r.line == line && r.text.find(part) != std::string::npos) return &r;
    }
    return static_cast<const NcErrorReport*>(nullptr);
  };
  const NcErrorReport* variables_report =
      find(4, "NcVariables.dat line 4 does not read as a range or a value; the file is kept as ");
  ASSERT_NE(variables_report, nullptr) << [&] {
    std::string listed;
    for (const NcErrorReport& r : records) listed += "\n" + std::to_string(r.line) + " " + r.text;
    return listed;
  }();
  EXPECT_EQ(variables_report->mode, NcErrorMode::kMessage);
  EXPECT_NE(variables_report->text.find("NcVariables.dat.bad"), std::string::npos)
      << variables_report->text;
  const NcErrorReport* reset_report = find(
      0, "Reset function did not occur in time or failed. Check reset program (reset.zko) as "
         "functional. ");
  ASSERT_NE(reset_report, nullptr);
  EXPECT_EQ(reset_report->id, 0x40110007u);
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

// The axes' positions a client is shown (the refresh of every axis, then
// its machine position), with the motors standing away from zero: on the
// older card, whose DPR keeps no net position of its own, as on SPRAN.
TEST_F(NcCardTest, TheRefreshedPositionsAreWhereTheMotorsStandOnBothCardGenerations) {
  struct Case {
    const char* card;
    uint32_t device;
    unsigned control;
  };
  const Case cases[] = {{"older", 0, 0}, {"SPRAN", 1, 1}};
  // Counts each motor is jogged to; the axes have 1000 counts a unit.
  const int counts[3] = {691, 760, 1000};
  const double units[3] = {0.691, 0.760, 1.000};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.card);
    WriteMill(static_cast<int>(k.device), static_cast<int>(k.control));
    NcControl& c = Control(k.control);
    ASSERT_TRUE(c.Open(k.device));
    for (int m = 1; m <= 3; ++m) {
      const std::string jog = "#" + std::to_string(m) + "J/#" + std::to_string(m) + "J=" +
                              std::to_string(counts[m - 1]);
      ASSERT_NE(ZimoSendCommandA(k.device, jog.c_str()), 0) << jog;
    }
    double seen[3] = {};
    const bool there = Eventually([&] {
      UpdateAllAxisPositions(c.card(), c.axes());
      for (int i = 0; i < 3; ++i) {
        const NcAxis* a = c.axes().FindAt(0, c.axes().axes[static_cast<std::size_t>(i)].addressCode);
        if (a == nullptr) return false;
        seen[a->motorIndex] = a->position[kPosMachine];
      }
      for (int i = 0; i < 3; ++i) {
        if (std::abs(seen[i] - units[i]) > 0.0005) return false;
      }
      return true;
    });
    EXPECT_TRUE(there) << "X " << seen[0] << " Y " << seen[1] << " Z " << seen[2];
    c.Close();
  }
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
