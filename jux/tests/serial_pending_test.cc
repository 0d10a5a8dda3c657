// A read that ends by running out of input against the simulated serial
// card. Each waits the record's whole time-out at least once, which is set
// for a card that must answer on a loaded machine: these cases take long.
#include <cstring>

#include "gtest/gtest.h"
#include "jux/jux170.h"
#include "serial_fixture.h"

namespace {

using jux_testing::Serial;

// What came behind the end of a read stays queued input: it is reported as
// waiting and read away as a pending response before the next command.
TEST_F(Serial, TextAfterTheEndOfAReadStaysQueued) {
  Attach();
  tagMCardInfo* r = Open();
  ASSERT_EQ(r->connected, 1);
  WaitForAnswers(r);
  card_.SetIVar(10, 3713707);
  card_.SetIVar(11, 42);
  ASSERT_EQ(SERSendLine(r, "I10..11"), 1);
  char buffer[64];
  ASSERT_EQ(SERGetLineCR(r, buffer, 63), 1);
  EXPECT_STREQ(buffer, "3713707");
  EXPECT_EQ(SERIsLineWaiting(r), 1);
  ASSERT_EQ(PGetResponse(r, buffer, 63, "I10"), 1);
  EXPECT_STREQ(buffer, "3713707");
  EXPECT_EQ(SERIsLineWaiting(r), 0);
}

}  // namespace
