// The scope holds of the controller's named locks.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "nc/runtime/locks.h"
#include "platform/named_mutex.h"
#include "temp_home.h"

namespace zimo::nc {
namespace locks_test {
namespace {

// Whether another thread can take `mutex` at once (and gives it back).
bool FreeForOthers(platform::NamedMutex& mutex) {
  return std::async(std::launch::async, [&] {
           if (!mutex.Lock(std::chrono::milliseconds(0)).ok()) return false;
           (void)mutex.Unlock();
           return true;
         }).get();
}

// A hold whose lock was refused holds nothing, says so, and gives back
// nothing: it used to count itself held, and its release then gave back a
// hold it never had (another scope's on the same thread, or none at all).
TEST(NcHoldTest, AHoldIsKeptOnlyWhenTheLockWasTaken) {
  zimo::testing::TempHome home;
  auto made = platform::NamedMutex::Create("ZimoNCHoldTest");
  ASSERT_TRUE(made.ok());
  platform::NamedMutex& mutex = *made;

  platform::NamedMutex empty;  // no mutex behind it: every lock is refused
  NcHold refused(empty);
  EXPECT_FALSE(refused.held());
  EXPECT_FALSE(refused.Take());
  refused.Release();
  EXPECT_FALSE(refused.held());

  {
    NcHold outer(mutex);
    EXPECT_TRUE(outer.held());
    {
      NcHold inner(mutex);  // the same thread again: recursive
      EXPECT_TRUE(inner.held());
      inner.Release();
      EXPECT_FALSE(inner.held());
      inner.Release();  // a second release gives back nothing more
    }
    // The outer hold is still there.
    EXPECT_FALSE(FreeForOthers(mutex));
    outer.Release();
    EXPECT_TRUE(FreeForOthers(mutex));
    EXPECT_TRUE(outer.Take());
    EXPECT_FALSE(FreeForOthers(mutex));
  }
  EXPECT_TRUE(FreeForOthers(mutex));
}

}  // namespace
}  // namespace locks_test
}  // namespace zimo::nc
