// The block queue's commands and what the fill thread makes of a put's
// result.
#include <gtest/gtest.h>

#include "nc/runtime/block_queue.h"

namespace zimo::nc {
namespace {

TEST(NcPutOutcomeTest, AFullBufferIsBackPressureOnEveryLink) {
  struct Case {
    int result;
    bool staged;
    NcPutOutcome want;
  };
  const Case cases[] = {
      {0, false, NcPutOutcome::kSent},
      {0, true, NcPutOutcome::kSent},
      {1, false, NcPutOutcome::kRetry},            // DPR ring full
      {1, true, NcPutOutcome::kRetry},
      {-1, true, NcPutOutcome::kRetry},            // USB/Ethernet: full or busy
      {-1, false, NcPutOutcome::kRecordAndRetry},  // no buffer on a bus card
      {-70, true, NcPutOutcome::kRecordAndRetry},  // size error
      {-70, false, NcPutOutcome::kRecordAndRetry},
      {-61, true, NcPutOutcome::kRecordAndRetry},  // converter error
      {2, false, NcPutOutcome::kRecordAndRetry},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(ClassifyPut(k.result, k.staged), k.want) << k.result << " staged " << k.staged;
  }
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
}  // namespace zimo::nc
