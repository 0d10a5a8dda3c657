// The error list, the events log, the PLC message texts and the monitor's
// scan of the card's messages, over fakes of the card and the clients.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "nc/runtime/card_messages.h"
#include "nc/runtime/error_list.h"
#include "nc/runtime/plc_messages.h"
#include "platform/named_mutex.h"
#include "temp_home.h"
#include "tests/monitor_fakes.h"

namespace zimo::nc {
namespace errors_test {
namespace {

using testing::EventRecorder;
using testing::FakeMessageCard;
using M = NcErrorMode;
using T = NcErrorType;

// 2026-12-11 23:18:01 UTC, a Friday.
constexpr int64_t kWhen = 1797031081;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    list_.Configure(MakeSetup());
  }

  NcErrorList::Setup MakeSetup() {
    NcErrorList::Setup s;
    s.control = 1;
    s.events = &events_;
    s.now = [this] { return now_; };
    s.parser_state[0] = &state_[0];
    s.parser_state[1] = &state_[1];
    s.log_flag = &log_flag_;
    s.events_log = (home_.path() / "Nc.log").string();
    s.msg_text_file = (testing::RuntimeTestData() / "NcErrors.dat").string();
    return s;
  }

  zimo::testing::TempHome home_;
  EventRecorder events_;
  int64_t now_ = kWhen;
  std::atomic<uint32_t> state_[2] = {0, 0};
  std::atomic<uint32_t> log_flag_{0};
  NcErrorList list_;
};

TEST_F(ErrorsTest, HeadingAndMessageFollowTheRecordType) {
  struct Case {
    uint32_t id;
    M mode;
    T type;
    uint32_t line;
    char axis;
    const char* text;
    const char* heading;
    const char* message;
  };
  const Case cases[] = {
      {0xC0100003, M::kFatal, T::kSystem, 0, ' ', "",
       "System Alarm(Inhibit): 0xC0100003 @ Fri Dec 11 23:18:01 2026", "Servo error"},
      {0xC0100003, M::kWarning, T::kSystem, 7, ' ', "",
       "System Message: 0xC0100003 Ref 7 @ Fri Dec 11 23:18:01 2026", "Servo error"},
      {0xC010000C, M::kFatal, T::kMotor, 0, 'Y', "Motor fatal following error",
       "Axis Alarm(Inhibit)(Y): 0xC010000C @ Fri Dec 11 23:18:01 2026",
       "Motor fatal following error"},
      {0xC011003A, M::kStop, T::kCode, 12, ' ', "Term expected",
       "Syntax Warning: 0xC011003A Line 12 @ Fri Dec 11 23:18:01 2026", "Term expected"},
      {24, M::kMessage, T::kCommon, 0, ' ', "",
       "Communication Message: 0x18 @ Fri Dec 11 23:18:01 2026", "CMD Response"},
      {5, M::kStop, T::kPlc, 0, ' ', "", "PLC Warning: 0x5 @ Fri Dec 11 23:18:01 2026",
       "Guard interlock open: feed stopped"},
      {33, M::kFatal, T::kPlc, 0, ' ', "", "PLC Alarm(Inhibit): 0x21 @ Fri Dec 11 23:18:01 2026",
       "Emergency stop pressed"},
      {9, M::kWarning, T::kPlc, 0, ' ', "", "PLC Message: 0x9 @ Fri Dec 11 23:18:01 2026",
       "Description not found."},
      {0x4011000A, M::kMessage, T::kOperatorMessage, 3, ' ', "M98 - Subroutine O1.NC called",
       "Operator Message: 0x4011000A Ref 3 @ Fri Dec 11 23:18:01 2026",
       "M98 - Subroutine O1.NC called"},
      {0x4011000A, M::kMessage, static_cast<T>(9), 0, ' ', "",
       "Unknown Error: 0x4011000A @ Fri Dec 11 23:18:01 2026", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    list_.ClearErrors();
    ASSERT_TRUE(list_.AddError(c.id, c.mode, c.type, c.line, c.axis, c.text));
    const std::vector<NcErrorRecord> records = list_.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].heading, c.heading);
    EXPECT_EQ(records[0].message, c.message);
    EXPECT_EQ(records[0].time, kWhen);
  }
}

TEST_F(ErrorsTest, HundredAndFirstRecordPushesOutTheOldest) {
  for (uint32_t i = 1; i <= 100; ++i) {
    ASSERT_TRUE(list_.AddError(i, M::kMessage, T::kOperatorMessage, 0, ' ', "note"));
  }
  uint32_t before = 0;
  ASSERT_EQ(list_.ErrorCountAndChanges(&before), 100u);
  EXPECT_EQ(before, 100u);

  ASSERT_TRUE(list_.AddError(101, M::kMessage, T::kOperatorMessage, 0, ' ', "note"));
  uint32_t after = 0;
  EXPECT_EQ(list_.ErrorCountAndChanges(&after), 100u);
  EXPECT_EQ(after, before + 2);
  const std::vector<NcErrorRecord> records = list_.Records();
  EXPECT_EQ(records.front().id, 101u);
  EXPECT_EQ(records.back().id, 2u);
  EXPECT_FALSE(list_.FindError(1, M::kMessage, T::kOperatorMessage, 0, ' '));

  // The index reads count from the newest; past the end gives nothing.
  std::string text;
  ASSERT_TRUE(list_.ErrorHeading(0, &text, 10));
  EXPECT_EQ(text, "Operator ");
  EXPECT_FALSE(list_.ErrorMessage(100, &text, 260));
  EXPECT_EQ(text, "");
  std::vector<std::string> headings, messages;
  uint32_t changes = 0;
  EXPECT_EQ(list_.GetErrorTexts(&headings, &messages, &changes), 100u);
  EXPECT_EQ(changes, after);
  EXPECT_EQ(messages[99], "note");
}

TEST_F(ErrorsTest, SameErrorTwiceKeepsOneRecordAndFiresOneEvent) {
  EXPECT_TRUE(list_.AddError(0xC0100003, M::kFatal, T::kSystem, 0, ' ', "Servo error"));
  EXPECT_FALSE(list_.AddError(0xC0100003, M::kFatal, T::kSystem, 0, ' ', "Servo error"));
  EXPECT_EQ(list_.ErrorCount(), 1u);
  ASSERT_EQ(events_.errors.size(), 1u);
  const EventRecorder::ErrorEvent& e = events_.errors[0];
  EXPECT_EQ(e.control, 1u);
  EXPECT_EQ(e.id, 0xC0100003u);
  EXPECT_EQ(e.mode, M::kFatal);
  EXPECT_EQ(e.type, T::kSystem);
  EXPECT_EQ(e.text, "Servo error");
  EXPECT_EQ(list_.errorLevel(), M::kFatal);

  // Another line, axis or mode is another record.
  EXPECT_TRUE(list_.AddError(0xC0100003, M::kFatal, T::kSystem, 4, ' '));
  EXPECT_TRUE(list_.AddError(0xC0100003, M::kStop, T::kSystem, 0, ' '));
  EXPECT_EQ(list_.ErrorCount(), 3u);
  EXPECT_EQ(list_.RemoveError(0xC0100003, M::kFatal, T::kSystem, 0, ' '), 1u);
  EXPECT_EQ(list_.RemoveErrorsOfType(T::kSystem), 2u);
  uint32_t changes = 0;
  EXPECT_EQ(list_.ErrorCountAndChanges(&changes), 0u);
  EXPECT_EQ(changes, 6u);
}

TEST_F(ErrorsTest, EventsLogTakesRecordsOnlyWhileTheFlagIsOn) {
  const std::filesystem::path log = home_.path() / "Nc.log";
  list_.AddError(0xC0100003, M::kFatal, T::kSystem, 0, ' ');
  EXPECT_FALSE(std::filesystem::exists(log));

  log_flag_ = 1;  // M72
  list_.AddError(0xC0100007, M::kStop, T::kSystem, 0, ' ', "ZIMO runtime error");
  list_.AddError(5, M::kStop, T::kPlc, 0, ' ');
  EXPECT_EQ(ReadFile(log),
            "System Warning: 0xC0100007 @ Fri Dec 11 23:18:01 2026\tZIMO runtime error.\n\n"
            "PLC Warning: 0x5 @ Fri Dec 11 23:18:01 2026\tGuard interlock open: feed stopped."
            "\n\n");

  // A log that cannot be opened is skipped; the record still goes in.
  NcErrorList::Setup s = MakeSetup();
  s.events_log = (home_.path() / "no-such-folder" / "Nc.log").string();
  list_.Configure(s);
  EXPECT_TRUE(list_.AddError(6, M::kStop, T::kPlc, 0, ' '));
  EXPECT_EQ(list_.ErrorCount(), 4u);
}

// A code error that stops the program idles both coordinate systems. Its
// callers hold one buffer lock (here the calling thread holds cs 0's) while
// the other coordinate system's parser holds its own: the record must go in
// without waiting for either.
TEST_F(ErrorsTest, CodeStopErrorIdlesBothCoordinateSystemsWithoutWaitingForBufferLocks) {
  auto lock0 = platform::NamedMutex::Create("ZimoNCBuffer10");
  auto lock1 = platform::NamedMutex::Create("ZimoNCBuffer11");
  ASSERT_TRUE(lock0.ok() && lock1.ok());
  state_[0] = 0;
  state_[1] = 5;

  std::promise<void> held, release;
  std::thread other([&] {
    ASSERT_TRUE(lock1->Lock().ok());
    held.set_value();
    release.get_future().wait();
    (void)lock1->Unlock();
  });
  held.get_future().wait();

  auto added = std::async(std::launch::async, [&] {
    EXPECT_TRUE(lock0->Lock().ok());
    const bool ok = list_.AddError(0xC011003A, M::kStop, T::kCode, 3, ' ', "Term expected");
    (void)lock0->Unlock();
    return ok;
  });
  const bool finished = added.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  other.join();
  EXPECT_TRUE(finished) << "AddError waited for the other coordinate system's buffer lock";
  EXPECT_TRUE(added.get());
  EXPECT_EQ(state_[0].load(), kParserIdle);
  EXPECT_EQ(state_[1].load(), kParserIdle);

  // A warning, or a stop that is no code error, leaves the parser alone.
  state_[0] = 0;
  list_.AddError(0xC011003B, M::kWarning, T::kCode, 3, ' ');
  list_.AddError(0xC0100007, M::kStop, T::kSystem, 0, ' ');
  EXPECT_EQ(state_[0].load(), 0u);
}

// A code stop on one coordinate system while the other waits for its
// restart (a mode change: its card program aborted, its ring reset, its
// program read again to the card's line): idling that one outright dropped
// the ring's reset, and the next cycle start ran the blocks the ring still
// held. The restart stays, and ends idle.
TEST_F(ErrorsTest, CodeStopKeepsThePendingRestartOfEitherSystemEndingIdle) {
  struct Case {
    uint32_t before[2];
    uint32_t after[2];
  };
  const Case cases[] = {
      {{0, 1}, {2, 10}},   // the other system's restart is pending
      {{1, 7}, {10, 2}},   // the reporting system's own
      {{1, 1}, {10, 10}},  // both
      {{10, 0}, {10, 2}},  // a restart already ending idle stays so
      {{5, 9}, {2, 2}},    // waiting states idle as before
  };
  uint32_t line = 10;
  for (const Case& k : cases) {
    state_[0] = k.before[0];
    state_[1] = k.before[1];
    ASSERT_TRUE(list_.AddError(0xC011003A, M::kStop, T::kCode, ++line, ' ', "Term expected"));
    EXPECT_EQ(state_[0].load(), k.after[0]) << "before " << k.before[0] << "," << k.before[1];
    EXPECT_EQ(state_[1].load(), k.after[1]) << "before " << k.before[0] << "," << k.before[1];
  }
}

class ScanTest : public ErrorsTest {
 protected:
  bool Scan() { return ScanCardMessages(card_, axes_, list_, scan_, setup_); }
  uint32_t Level() { return (card_.Dword(kDprErrorLevelWord) >> 16) & 0xF; }

  FakeMessageCard card_;
  NcAxisTable axes_ = testing::ThreeAxes();
  NcCardMessageState scan_;
  NcScanSetup setup_{1, false, &events_};
};

TEST_F(ScanTest, PlcStopBitAddsItsRecordAndClearingRemovesIt) {
  card_.Put(kDprErrorLevelWord, 0x0000'0F0Fu);  // other bits of the word stay
  EXPECT_FALSE(Scan());
  card_.Put(15756, 1u << 4);
  EXPECT_TRUE(Scan());
  std::vector<NcErrorRecord> records = list_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, 5u);
  EXPECT_EQ(records[0].mode, M::kStop);
  EXPECT_EQ(records[0].type, T::kPlc);
  EXPECT_EQ(records[0].message, "Guard interlock open: feed stopped");
  EXPECT_EQ(card_.Dword(kDprErrorLevelWord), 0x0002'0F0Fu);
  EXPECT_FALSE(Scan());  // nothing new

  // The second dword of a pair counts from 33.
  card_.Put(15752, 1u);
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(list_.FindError(33, M::kFatal, T::kPlc, 0, ' '));
  EXPECT_EQ(Level(), 3u);

  card_.Put(15756, 0);
  card_.Put(15752, 0);
  EXPECT_TRUE(Scan());
  EXPECT_EQ(list_.ErrorCount(), 0u);
  EXPECT_EQ(Level(), 0u);

  // Set again: a new record with the new time.
  now_ = kWhen + 60;
  card_.Put(15756, 1u << 4);
  EXPECT_TRUE(Scan());
  ASSERT_EQ(list_.ErrorCount(), 1u);
  EXPECT_EQ(list_.Records()[0].time, kWhen + 60);
}

TEST_F(ScanTest, MotorErrorsAreRebuiltWhenAnAxisWordChanges) {
  card_.axis_bits['Y'] = 1u << 2;  // fatal following error
  EXPECT_TRUE(Scan());
  std::vector<NcErrorRecord> records = list_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, 0xC010000Cu);
  EXPECT_EQ(records[0].mode, M::kFatal);
  EXPECT_EQ(records[0].type, T::kMotor);
  EXPECT_EQ(records[0].axis, 'Y');
  EXPECT_EQ(records[0].message, "Motor fatal following error");
  EXPECT_EQ(Level(), 3u);

  // Warning plus home not referenced on X; Y cleared.
  card_.axis_bits['Y'] = 0;
  card_.axis_bits['X'] = (1u << 1) | (1u << 3);
  EXPECT_TRUE(Scan());
  records = list_.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, 0xC010000Du);
  EXPECT_EQ(records[1].id, 0xC010000Bu);
  EXPECT_EQ(records[1].axis, 'X');
  EXPECT_EQ(Level(), 1u);
}

TEST_F(ScanTest, SpindleAxisReportsOnlyWithBitTwelve) {
  NcAxis& s = axes_.axes[3];
  s.letter = 'S';
  s.motorIndex = 3;
  axes_.count = 4;
  axes_.spindleAxis = 3;
  card_.axis_bits['S'] = 1u << 0;
  Scan();
  EXPECT_EQ(list_.ErrorCount(), 0u);
  card_.axis_bits['S'] = (1u << 0) | (1u << 12);
  Scan();
  EXPECT_TRUE(list_.FindError(0xC010000A, M::kStop, T::kMotor, 0, 'S'));
  EXPECT_TRUE(list_.FindError(0xC0100016, M::kFatal, T::kMotor, 0, 'S'));
}

TEST_F(ScanTest, GlobalWordFromTheCardStatus) {
  struct Case {
    bool newer;
    std::array<uint8_t, 8> global;
    uint8_t cs;
    uint16_t word;
  };
  const Case cases[] = {
      {true, {0, 0, 0, 0, 0, 0, 0x10, 0}, 0, 1u << 2},           // servo
      {true, {0, 0, 0, 0, 0, 0, 0x40, 0}, 0, 1u << 3},           // re-entry
      {true, {0, 0, 0, 0, 0, 0x20, 0, 0}, 0, 1u << 4},           // memory checksum
      {true, {0, 0, 0, 0, 0, 0x10, 0, 0}, 0, 0},                 // PROM: older cards only
      {false, {0, 0, 0, 0, 0, 0x10, 0, 0}, 0, 1u << 5},
      {true, {0, 0, 0x80, 0, 0x30, 0, 0, 0}, 0, (1u << 9) | (1u << 10)},  // ring errors
      {true, {0, 0, 0, 0, 0x30, 0, 0, 0}, 0, 0},                 // no ring
      {false, {0, 0, 0x80, 0, 0x30, 0, 0, 0}, 0, 0},
      {true, {}, 0x08, 1u << 0},
      {true, {}, 0x04, 1u << 1},
      {true, {}, 0x40, 1u << 6},
      {true, {}, 0x20, 1u << 7},
      {true, {}, 0x10, 1u << 8},
  };
  for (const Case& c : cases) {
    card_.newer = c.newer;
    card_.global = c.global;
    card_.cs_status[0] = c.cs;
    EXPECT_EQ(BuildGlobalErrorWord(card_), c.word);
  }

  card_.newer = true;
  card_.global = {0, 0, 0, 0, 0, 0, 0x50, 0};  // servo and re-entry
  card_.cs_status[0] = 0x04;
  EXPECT_TRUE(Scan());
  std::vector<NcErrorRecord> records = list_.Records();
  ASSERT_EQ(records.size(), 2u);  // no record for re-entry
  EXPECT_EQ(records[0].id, 0xC0100003u);
  EXPECT_EQ(records[0].message, "Servo error");
  EXPECT_EQ(records[1].id, 0xC0100002u);
  card_.global = {};
  card_.cs_status[0] = 0;
  EXPECT_TRUE(Scan());
  EXPECT_EQ(list_.ErrorCount(), 0u);
}

TEST_F(ScanTest, MessageBoxRequestOfEachControllerFiresItsMessage) {
  FakeMessageCard card1;
  NcCardMessageState scan1;
  NcScanSetup setup1{0, false, &events_};
  NcErrorList list1;
  // Both controllers' cards ask for the same message box.
  card_.Put(kDprMessageBox, 24);
  card1.Put(kDprMessageBox, 24);
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(ScanCardMessages(card1, axes_, list1, scan1, setup1));
  ASSERT_EQ(events_.messages.size(), 2u);
  EXPECT_EQ(events_.messages[0].control, 1u);
  EXPECT_EQ(events_.messages[0].text, "CMD Response");
  EXPECT_EQ(events_.messages[1].control, 0u);
  EXPECT_EQ(events_.messages[1].text, "CMD Response");
  // The same value again is no new request.
  EXPECT_FALSE(Scan());
  EXPECT_EQ(events_.messages.size(), 2u);

  std::string text;
  const std::string file = (testing::RuntimeTestData() / "NcErrors.dat").string();
  card_.Put(kDprMessageBox, 0x70007);
  EXPECT_EQ(MessageBoxText(card_, file, &text), 7u);
  EXPECT_EQ(text, "Check the coolant level");
  card_.Put(kDprMessageBox, 3);
  MessageBoxText(card_, file, &text);
  EXPECT_EQ(text, "Unknown error supplied by application");
  AcknowledgeMessageBox(card_, 0);
  EXPECT_EQ(card_.Dword(kDprMessageBox), 0u);
}

// The card's PLC asks for the same message box again after the host
// answered the first request (the word back at 0): a new request.
TEST_F(ScanTest, TheSameMessageBoxAfterItsAnswerIsANewRequest) {
  card_.Put(kDprMessageBox, 24);
  EXPECT_TRUE(Scan());
  AcknowledgeMessageBox(card_, 0);
  Scan();
  card_.Put(kDprMessageBox, 24);
  EXPECT_TRUE(Scan());
  ASSERT_EQ(events_.messages.size(), 2u);
  EXPECT_EQ(events_.messages[1].text, "CMD Response");
}

TEST_F(ScanTest, TrappedUnsolicitedResponsesBecomeCommunicationRecords) {
  card_.unsolicited_code = 0x810D;
  card_.unsolicited = "P1=5\r";
  EXPECT_FALSE(Scan());  // not trapped
  setup_.trapUnsolicited = true;
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(list_.FindError(24, M::kMessage, T::kCommon, 0, ' '));
  EXPECT_EQ(list_.Records()[0].message, "CMD Response P1=5");

  card_.unsolicited_code = 0x8003;
  card_.unsolicited = "\aERR003";
  EXPECT_TRUE(Scan());
  ASSERT_TRUE(list_.FindError(3, M::kStop, T::kCommon, 0, ' '));
  EXPECT_EQ(list_.Records()[0].message.rfind("ERR003003 ", 0), 0u);
}

TEST_F(ScanTest, ResetClearsTheCardWordsAndTheList) {
  card_.Put(15756, 1u << 4);
  card_.Put(15776, 1u);
  card_.axis_bits['X'] = 1u << 2;
  Scan();
  EXPECT_EQ(list_.ErrorCount(), 3u);
  ResetErrors(card_, list_, scan_);
  EXPECT_EQ(list_.ErrorCount(), 0u);
  EXPECT_EQ(Level(), 0u);
  for (uint32_t offset = 15748; offset <= 15776; offset += 4) {
    EXPECT_EQ(card_.Dword(offset), 0u) << offset;
  }
  // The axis still reports: the next scan brings its record back.
  EXPECT_TRUE(Scan());
  EXPECT_TRUE(list_.FindError(0xC010000C, M::kFatal, T::kMotor, 0, 'X'));
}

}  // namespace
}  // namespace errors_test
}  // namespace zimo::nc
