// The close saves a controller's macro variables and counters before it
// waits for its threads as well: on a card that has stopped answering they
// end only after the link's time-outs, and a process that ends meanwhile
// (the server's bounded end) would otherwise keep nothing of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "nc/dryrun/macros.h"
#include "nc/runtime/locks.h"
#include "nc/runtime/monitor_parts.h"
#include "nc/translator/settings_store.h"
#include "nc_eth_card_fixture.h"

namespace zimo::nc::testing {
namespace nc_close_save_test {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class NcCloseSaveTest : public NcEthCardTest {
 protected:
  static std::string Expected() {
    std::string text = "V:2\nR:500..599\n12.5\n";
    for (int n = 501; n < 599; ++n) text += "#0\n";
    return text + "-7\nE:\n";
  }
};

// Open on the Ethernet card, a common variable set and a part counted, then
// the controller is closed while its threads cannot stop yet: an operator's
// reset is held up (it waits for the buffer lock the test keeps, as a
// thread does that waits across unanswered exchanges), and the close's card
// part waits for it before it stops the threads. The variables file and
// the counters are saved meanwhile; the close's second save, once the
// threads have stopped, leaves the same values.
TEST_F(NcCloseSaveTest, VariablesAndCountersAreSavedBeforeTheCloseWaitsForTheThreads) {
  LoadCardPrograms(kEthDevice, false);
  const std::filesystem::path variables = platform::ZimoHome() / "NcVariables.dat";
  std::filesystem::remove(variables);
  {
    NcSettings s(kEthDevice, 0);
    s.SetLong("System", "partsTotal", 41);
    s.SetLong("System", "partsRequired", 100);
    s.SetLong("System", "partsCount", 6);
    s.SetDouble("System", "HourTimer", 12.25);
  }
  NcControl& c = Control(0);
  ASSERT_TRUE(c.Open(kEthDevice));
  ASSERT_TRUE(Eventually([&] { return !c.RotaryResetPending(); }));
  ASSERT_NE(c.macros(), nullptr);
  ASSERT_NE(c.parts(), nullptr);
  {
    NcCommonVariables& commons = c.macros()->commons();
    std::lock_guard<std::mutex> hold(commons.guard);
    commons.At(500) = 12.5;
    commons.At(599) = -7.0;
  }
  c.parts()->counters().CountPart();
  ASSERT_FALSE(std::filesystem::exists(variables));
  // No reset of the open's still runs: the one asked for below is the one
  // held up.
  ASSERT_TRUE(Eventually([&] { return !c.reset_running(); }));

  {
    NcHold buffer(c.locks().buffer(0));
    ASSERT_TRUE(buffer.held());
    // The reset ends only under the buffer lock (the card answers it).
    c.RequestReset();
    ASSERT_TRUE(c.reset_running());
    (void)c.Close();
    ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(variables); }, 120s))
        << "the variables were not saved while the close waited for the reset";
    EXPECT_TRUE(c.closing());
    EXPECT_TRUE(c.reset_running());
    EXPECT_EQ(ReadAll(variables), Expected());
    NcSettings s(kEthDevice, 0);
    uint32_t total = 0;
    uint32_t count = 0;
    double hours = 0.0;
    s.GetLong("System", "partsTotal", &total, 0);
    s.GetLong("System", "partsCount", &count, 0);
    s.GetDouble("System", "HourTimer", &hours, 0.0);
    EXPECT_EQ(total, 42u);
    EXPECT_EQ(count, 7u);
    EXPECT_GE(hours, 12.25);  // as read at the open (no program ran)
  }
  ASSERT_TRUE(Eventually([&] { return !c.closing(); }, 180s))
      << "the close's card part never ended";
  EXPECT_EQ(ReadAll(variables), Expected());
}

}  // namespace
}  // namespace nc_close_save_test
}  // namespace zimo::nc::testing
