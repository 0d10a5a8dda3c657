// Records told each time they happen (a client's rewind or load the card
// left unanswered): a repeat is a new record with a new time, counting the
// times, told to the clients again; everything else still merges into the
// first equal record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "nc/runtime/error_list.h"
#include "tests/monitor_fakes.h"

namespace zimo::nc {
namespace error_list_each_time_test {
namespace {

using M = NcErrorMode;
using T = NcErrorType;

// 2026-12-11 23:18:01 UTC, a Friday.
constexpr int64_t kWhen = 1797031081;
constexpr char kLate[] =
    "The card (device 2) did not answer the write of bit 20 of DPR 14280 in time: the rewind "
    "of coordinate system 1 was ended there.";

class ErrorListEachTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    NcErrorList::Setup s;
    s.events = &events_;
    s.now = [this] { return now_; };
    list_.Configure(s);
  }
  // The rewind's stop record as the runtime reports it.
  bool Late(const std::string& text, bool each_time = true) {
    NcErrorReport r;
    r.id = 0x40110007;
    r.mode = M::kStop;
    r.type = T::kCommon;
    r.axis = kNoAxis;
    r.text = text;
    r.each_time = each_time;
    return list_.AddError(r);
  }
  // Heading and message of each record, newest first.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    for (const NcErrorRecord& r : list_.Records()) out.push_back(r.heading + " | " + r.message);
    return out;
  }
  uint32_t Changes() {
    uint32_t changes = 0;
    list_.ErrorCountAndChanges(&changes);
    return changes;
  }

  testing::EventRecorder events_;
  int64_t now_ = kWhen;
  NcErrorList list_;
};

TEST_F(ErrorListEachTimeTest, ARepeatIsToldAgainCountingTheTimes) {
  ASSERT_TRUE(list_.AddError(0xC010000D, M::kWarning, T::kMotor, 0, 'X'));
  ASSERT_TRUE(Late(kLate));
  const uint32_t changes = Changes();
  now_ = kWhen + 7;
  EXPECT_TRUE(Late(kLate));
  // The earlier telling gave way (one removal, one addition); the new one
  // stands first, with its own time, and counts.
  EXPECT_EQ(Changes(), changes + 2);
  EXPECT_EQ(Listed(), (std::vector<std::string>{
                          "Communication Warning: 0x40110007 @ Fri Dec 11 23:18:08 2026 | " +
                              std::string(kLate) + " (2 times)",
                          "Axis Message(X): 0xC010000D @ Fri Dec 11 23:18:01 2026 | Motor not "
                          "home referenced"}));
  // Within the same second the message alone tells the telling apart.
  EXPECT_TRUE(Late(kLate));
  ASSERT_EQ(list_.ErrorCount(), 2u);
  EXPECT_EQ(list_.Records()[0].message, std::string(kLate) + " (3 times)");
  // Each telling reached the clients, the repeats with their count.
  ASSERT_EQ(events_.errors.size(), 4u);
  EXPECT_EQ(events_.errors[1].text, kLate);
  EXPECT_EQ(events_.errors[2].text, std::string(kLate) + " (2 times)");
  EXPECT_EQ(events_.errors[3].text, std::string(kLate) + " (3 times)");
  EXPECT_EQ(events_.errors[3].id, 0x40110007u);
  EXPECT_EQ(events_.errors[3].mode, M::kStop);
}

// A record of the same kind with another text (the reset's, a load's) is
// another failure: it stays beside the rewind's, whichever came first.
// What merges still merges, and a text at the list's length keeps its count.
TEST_F(ErrorListEachTimeTest, OnlyTheSameTextGivesWayAndMergingRecordsStillMerge) {
  const std::string reset = "The card (device 2) did not answer \"$$$\" in time: the reset failed.";
  ASSERT_TRUE(Late(reset, false));
  EXPECT_FALSE(Late(reset, false));
  EXPECT_TRUE(Late(kLate));
  EXPECT_TRUE(Late(kLate));
  const std::vector<NcErrorRecord> records = list_.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, std::string(kLate) + " (2 times)");
  EXPECT_EQ(records[1].message, reset);
  EXPECT_EQ(events_.errors.size(), 3u);

  const std::string longest(300, 'w');
  EXPECT_TRUE(Late(longest));
  EXPECT_TRUE(Late(longest));
  const std::string told = list_.Records()[0].message;
  EXPECT_EQ(told, std::string(259 - 10, 'w') + " (2 times)");
  EXPECT_EQ(list_.ErrorCount(), 3u);
}

}  // namespace
}  // namespace error_list_each_time_test
}  // namespace zimo::nc
