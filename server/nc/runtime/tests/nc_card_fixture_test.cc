// The card tests' hang guard: a test whose work never ends fails at once,
// and the driver host it started does not outlive it (left running, the
// host kept the test's output open and the test runner waiting for it).
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <string>

#include "nc_card_fixture.h"

namespace zimo::nc::testing {
namespace nc_card_fixture_test {
namespace {

TEST(NcCardFixtureTest, AHangGuardThatEndsTheProcessTakesTheStartedHostAlong) {
  const std::string pid_file = ::testing::TempDir() + "nc_card_fixture_test_host.pid";
  EXPECT_EXIT(
      {
        // A stand-in for the driver host: a child that never ends itself
        // (its output apart, so that one left running does not keep this
        // check waiting too).
        platform::SpawnOptions options;
        options.quiet = true;
        auto host = platform::Spawn({"sleep", "1000"}, options);
        if (!host.ok()) std::_Exit(7);
        started_driver_host = host->pid();
        std::ofstream(pid_file) << host->pid() << '\n';
        std::promise<void> never;
        std::future<void> hangs = never.get_future();
        EndsWithin([&] { hangs.wait(); }, 1s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  pid_t pid = -1;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Gone (killed and reaped), not orphaned and still running.
  errno = 0;
  const int alive = ::kill(pid, 0);
  const int error = errno;
  if (alive == 0) (void)::kill(pid, SIGKILL);
  EXPECT_EQ(alive, -1);
  EXPECT_EQ(error, ESRCH);
}

}  // namespace
}  // namespace nc_card_fixture_test
}  // namespace zimo::nc::testing
