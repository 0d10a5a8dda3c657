// The block queue's commands and what the fill thread makes of a put's
// result.
#include <gtest/gtest.h>

#include <vector>

#include "nc/runtime/block_queue.h"

namespace zimo::nc {
namespace block_queue_test {
namespace {

TEST(NcPutOutcomeTest, AFullBufferIsBackPressureOnEveryLink) {
  struct Case {
    int result;
    NcPutOutcome want;
  };
  const Case cases[] = {
      {0, NcPutOutcome::kSent},
      {1, NcPutOutcome::kRetry},            // ring full, DPR or staged alike
      {-1, NcPutOutcome::kRecordAndRetry},  // refused: no buffer, or the card said no
      {-70, NcPutOutcome::kRecordAndRetry},  // size error
      {-61, NcPutOutcome::kRecordAndRetry},  // converter error
      {2, NcPutOutcome::kRecordAndRetry},
  };
  for (const Case& k : cases) EXPECT_EQ(ClassifyPut(k.result), k.want) << k.result;
}

// A cycle file's streaming against a fake card side that answers the
// given put results in turn; the line a refused put leaves goes again.
TEST(NcPutOutcomeTest, ACycleFileWaitsOnAFullBufferAndRecordsRealFailures) {
  struct Case {
    std::vector<int> answers;        // the card side's put results, in turn
    std::vector<NcFilePass> passes;  // {result, record} of each pass
  };
  const Case cases[] = {
      // Full, then room: the same line goes, nothing recorded.
      {{1, 0, 0, 2}, {{1, false}, {2, false}}},
      {{0, 1, 1, 0, 2}, {{1, false}, {1, false}, {2, false}}},
      {{-1, 0, 2}, {{-1, true}, {2, false}}},   // refused
      {{-70, 0, 2}, {{-70, true}, {2, false}}},  // size error
      {{0, -61, 2}, {{-61, true}, {2, false}}},  // converter error
  };
  for (const Case& k : cases) {
    std::size_t next = 0;
    int puts = 0;
    const auto put = [&] {
      ++puts;
      return k.answers.at(next++);
    };
    for (std::size_t i = 0; i < k.passes.size(); ++i) {
      const NcFilePass got = StreamFilePass(put, [] { return true; });
      EXPECT_EQ(got.result, k.passes[i].result) << "pass " << i << " answers[0] " << k.answers[0];
      EXPECT_EQ(got.record, k.passes[i].record) << "pass " << i << " answers[0] " << k.answers[0];
    }
    EXPECT_EQ(puts, static_cast<int>(k.answers.size()));
  }
  // A stream left (reset or mode change) puts nothing more.
  int puts = 0;
  const NcFilePass idle = StreamFilePass([&] { return ++puts, 0; }, [] { return false; });
  EXPECT_EQ(puts, 0);
  EXPECT_FALSE(idle.record);
}

TEST(BinaryRotaryCommandTest, ARejectedTextKeepsTheConvertersError) {
  const BinaryRotaryCommand empty(0, "", 3, 7);
  EXPECT_EQ(empty.word_count, 0);
  EXPECT_EQ(empty.program_id, 3u);
  EXPECT_EQ(empty.line, 7u);
  const BinaryRotaryCommand bad(0, "X(((", 1, 1);
  EXPECT_LT(bad.word_count, 0);
  const BinaryRotaryCommand good(0, "X1 Y2", 1, 2);
  EXPECT_GT(good.word_count, 0);
}

}  // namespace
}  // namespace block_queue_test
}  // namespace zimo::nc
