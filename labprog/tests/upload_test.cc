// The upload of gathered samples against a recorded card: the commands,
// the sample count from the pointers, every word's conversion into its
// array, the header, Cancel, a card that stops answering, and no data.
#include "labprog/upload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/message.h"
#include "recording_fakes.h"

namespace zimo::labprog {
namespace upload_test {
namespace {

using Texts = std::vector<std::string>;

// Counts the reply lines asked for.
class CountingPath : public testing::RecordingCommandPath {
 public:
  // Counts each reply line read, so a test can tell how much of the listing was taken; the read
  // itself is passed on unchanged.
  int reads = 0;
  int16_t ReadControllerLine(std::string& line) override {
    ++reads;
    return RecordingCommandPath::ReadControllerLine(line);
  }
};

// Twelve hexadecimal digits of a 48-bit word.
std::string Word48(int64_t value) {
  // Sixteen bytes hold the twelve digits and the terminator; masking to 48 bits gives negatives
  // their two's complement, so -32 becomes FFFFFFFFFFE0.
  char text[16];
  std::snprintf(text, sizeof text, "%012llX",
                static_cast<unsigned long long>(value) & 0xFFFFFFFFFFFFull);
  return text;
}
// Six upper-case hexadecimal digits of the low 24 bits, so -1 becomes FFFFFF.
std::string Word24(int32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(value) & 0xFFFFFFu);
  return text;
}

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() {
    platform::SetMessageService(&boxes_);
    link_.OnlineFlag = -1;
    program_.Config.TrajectoryType = 1;
    program_.Config.WhatToGather = 0xC03;
    // Start 1000 and end 1600 give 600 words; with 0xC03 both efforts share one line, so a sample
    // takes three lines and 600 / 3 = 200 samples.
    link_.replies = {{"rx$F20", "1000"}, {"ry$F20", "1600"}, {"i19", "4"}, {"i10", "3713707"}};
  }
  ~UploadTest() override { platform::SetMessageService(nullptr); }

  // The card's words for channels 0x1, 0x2 and the shared efforts: sample k
  // commands k - 100 counts, reads 3k counts, effort 1 holds k x 1000 and
  // effort 2 alternates -1 and 838656 (one whole).
  void ListFourChannels(int samples) {
    for (int k = 0; k < samples; ++k) {
      // Positions are listed at 32 times their count value; the third line holds effort 2's word
      // followed by effort 1's.
      link_.lines.push_back(Word48((k - 100) * 32LL));
      link_.lines.push_back(Word48(3LL * k * 32));
      link_.lines.push_back(Word24(k % 2 == 0 ? -1 : 838656) + Word24(k * 1000));
    }
  }

  Upload::Result Run(int cancel_at = -1) {
    Upload upload(program_, window_);
    upload.on_label = [this](const std::string& text) { labels_.push_back(text); };
    upload.on_progress = [this](double p) { progress_.push_back(p); };
    int k = 0;
    // Cancel is called inside the pump whose index, counting from 0, equals cancel_at, so -1 never
    // cancels; each pump also records whether polling was off.
    upload.pump_events = [&] {
      poll_off_throughout_ = poll_off_throughout_ && !window_.PollEnabled;
      if (k++ == cancel_at) upload.Cancel();
    };
    return upload.Run();
  }

  platform::MessageRecorder boxes_;
  CountingPath link_;
  testing::RecordingShellWindows windows_;
  // program_ follows link_ and windows_ because members are built in declaration order.
  LabProgram program_{link_, windows_};
  StatusWindow window_;
  Texts labels_;
  std::vector<double> progress_;
  bool poll_off_throughout_ = true;
};

TEST_F(UploadTest, FourChannelsFillTheirArraysWithTheConvertedWords) {
  ListFourChannels(200);
  EXPECT_EQ(Run(), Upload::Result::kDone);
  EXPECT_EQ(link_.sent,
            (Texts{"^X", "rx$F20", "ry$F20", "i19", "i10", "^X", "list gat 0,600,1", "^X"}));
  // 200 samples × 3 lines = 600 reads.
  EXPECT_EQ(link_.reads, 600);
  EXPECT_EQ(program_.Data.SampleCount, 200);
  EXPECT_EQ(program_.Data.GatherPeriodCycles, 4);
  EXPECT_EQ(program_.Data.ServoPeriodWord, 3713707);
  EXPECT_EQ(program_.Data.HeaderTitle, "Closed Loop Step");
  EXPECT_EQ(labels_, (Texts{"Uploading 200 samples..."}));
  EXPECT_EQ(UploadedText(200), " 200 samples uploaded.");
  ASSERT_GE(progress_.size(), 5u);
  EXPECT_EQ(std::vector<double>(progress_.begin(), progress_.begin() + 5),
            (std::vector<double>{0, 0.5, 9.5, 10, 10.5}));
  // Polling stays off through every pump and is switched back on after the run.
  EXPECT_TRUE(poll_off_throughout_);
  EXPECT_TRUE(window_.PollEnabled);

  const auto& a = program_.Data.Arrays;
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(a[0][k], k - 100) << k;
    ASSERT_EQ(a[1][k], 3 * k) << k;
    // Effort words divide by 838656: effort 1 is k × 1000 / 838656 and effort 2 alternates -1 /
    // 838656 and 1.0.
    ASSERT_EQ(a[4][k], k * 1000 / 838656.0) << k;
    ASSERT_EQ(a[5][k], k % 2 == 0 ? -1 / 838656.0 : 1.0) << k;
  }
  // Index N and every array without a channel stay 0.
  for (int i : {2, 3, 6, 7, 8, 9, 10, 11, 12}) {
    for (double v : a[i]) ASSERT_EQ(v, 0.0) << i;
  }
  EXPECT_EQ(a[0][200], 0.0);
  EXPECT_EQ(boxes_.count(), 0u);
}

TEST_F(UploadTest, EachChannelTakesItsWidthAndConversion) {
  struct Case {
    int32_t what;
    const char* end;  // start 1000
    Texts lines;      // one sample
    const char* listing;
    int array;
    double value;
  };
  // Each case gathers one sample; position-type words divide by 32, so 0x20 gives 1.0, 0x40 2.0
  // and FFFFFFFFFFE0 -1.0.
  const Case cases[] = {
      // Control effort 2 alone: its own line, its last six digits.
      {0x800, "1001", {"0000000CCC00"}, "list gat 0,1,1", 5, 1.0},
      {0x400, "1001", {"123456FFFFFF"}, "list gat 0,1,1", 4, -1 / 838656.0},
      {0x10, "1001", {"600000000801"}, "list gat 0,1,1", 6, 3.0},
      {0x80, "1001", {"C00000000800"}, "list gat 0,1,1", 9, -1.0},
      {0x200, "1001", {"000000000020"}, "list gat 0,1,1", 12, 1.0},
      {0x100, "1001", {"FFFFFFFFFFE0"}, "list gat 0,1,1", 10, -1.0},
      {0x8, "1001", {"000000000040"}, "list gat 0,1,1", 3, 2.0},
      // Two positions: two words a sample; 1.5 samples round to 2 (even).
      {0x6, "1003", {"000000000020", "000000000040", "000000000060", "000000000080"},
       "list gat 0,4,1", 2, 2.0},
  };
  for (const Case& c : cases) {
    link_.sent.clear();
    link_.lines.assign(c.lines.begin(), c.lines.end());
    link_.replies["ry$F20"] = c.end;
    program_.Config.WhatToGather = c.what;
    EXPECT_EQ(Run(), Upload::Result::kDone) << c.what;
    // sent[6] follows ^X, the two pointers, i19, i10 and ^X.
    EXPECT_EQ(link_.sent[6], c.listing) << c.what;
    EXPECT_EQ(program_.Data.Arrays[c.array][0], c.value) << c.what;
    // Every line was read, so the listing asked for exactly the words given.
    EXPECT_TRUE(link_.lines.empty()) << c.what;
  }
  // Arrays are not cleared between runs.
  EXPECT_EQ(program_.Data.Arrays[4][0], 0.0);  // effort 2 alone left effort 1 alone
  // In the last case 0x20 / 32 = 1.0 lands in array 1.
  EXPECT_EQ(program_.Data.Arrays[1][0], 1.0);  // the last case's first sample of 0x2
}

TEST_F(UploadTest, NoSamplesSayThereIsNoDataAndKeepTheArrays) {
  struct Case {
    const char* start;
    const char* end;
    int32_t what;
    int32_t count;
  };
  // Equal pointers give 0; end before start gives (1000 - 1600) / 3 = -200; empty replies, no
  // channel and 0x1000 alone give 0.
  const Case cases[] = {
      {"1000", "1000", 0xC03, 0},
      {"1600", "1000", 0xC03, -200},  // the negative count is kept
      {"", "", 0xC03, 0},
      {"1000", "1600", 0, 0},  // no channel chosen
      {"1000", "1600", 0x1000, 0},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    link_.sent.clear();
    program_.Data.Arrays[0][0] = 7;
    program_.Config.WhatToGather = c.what;
    link_.replies["rx$F20"] = c.start;
    link_.replies["ry$F20"] = c.end;
    EXPECT_EQ(Run(), Upload::Result::kNoData);
    EXPECT_EQ(program_.Data.SampleCount, c.count) << c.start << " " << c.end;
    ASSERT_EQ(boxes_.count(), 1u);
    EXPECT_EQ(boxes_.last()->text, "There is no data to upload!");
    EXPECT_EQ(boxes_.last()->caption, "Error");
    EXPECT_EQ(boxes_.last()->flags, platform::kMbOk | platform::kMbIconError);
    // The upload stops after the pointers, sending no listing and leaving the arrays (7) as they
    // were.
    EXPECT_EQ(link_.sent, (Texts{"^X", "rx$F20", "ry$F20"}));
    EXPECT_EQ(program_.Data.Arrays[0][0], 7);
    EXPECT_TRUE(window_.PollEnabled);
  }
}

TEST_F(UploadTest, CancelDropsTheSamplesAndTheRestOfTheListing) {
  ListFourChannels(200);
  // By the cancel 50 samples (150 lines) were read; the count is reset but their values stay in
  // the arrays.
  EXPECT_EQ(Run(50), Upload::Result::kCancelled);
  EXPECT_EQ(program_.Data.SampleCount, 0);
  EXPECT_EQ(link_.reads, 150);
  // A final ^X ends the card's listing.
  EXPECT_EQ(link_.sent.back(), "^X");
  EXPECT_EQ(program_.Data.Arrays[0][49], -51);  // what was read stays
  EXPECT_TRUE(window_.PollEnabled);
  EXPECT_EQ(boxes_.count(), 0u);
}

TEST_F(UploadTest, ACardThatStopsAnsweringCostsOneEmptyRead) {
  // 120 samples give 360 lines; the pointers still expect 200, which costs one more, empty read
  // before the upload gives up and keeps none.
  ListFourChannels(120);
  EXPECT_EQ(Run(), Upload::Result::kCardStopped);
  EXPECT_EQ(link_.reads, 361);
  EXPECT_EQ(program_.Data.SampleCount, 0);
  EXPECT_EQ(link_.sent.back(), "^X");
  EXPECT_TRUE(window_.PollEnabled);
  ASSERT_EQ(boxes_.count(), 1u);
  EXPECT_EQ(boxes_.last()->text,
            "The controller stopped answering after 120 of 200 samples. No samples were kept.");
  EXPECT_EQ(boxes_.last()->caption, "Error");
}

TEST_F(UploadTest, OfflineNothingIsSentOrRead) {
  // OnlineFlag 0 takes the link offline: no command goes out and the earlier sample count of 33 is
  // kept.
  link_.OnlineFlag = 0;
  program_.Data.SampleCount = 33;
  EXPECT_EQ(Run(), Upload::Result::kOffline);
  EXPECT_TRUE(link_.sent.empty());
  EXPECT_EQ(link_.reads, 0);
  EXPECT_EQ(program_.Data.SampleCount, 33);
  EXPECT_TRUE(window_.PollEnabled);
}

}  // namespace
}  // namespace upload_test
}  // namespace zimo::labprog
