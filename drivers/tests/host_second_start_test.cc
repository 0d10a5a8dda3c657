// A home has one driver host: a second zimo-drvhost started for it ends at
// once without plugging in its cards, and says how to add each card to the
// host that runs; added that way, a card takes the next number of its kind.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host_process.h"

namespace zimo::drivers::testing {
namespace host_second_start_test {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DriverHostSecondStart, EndsAtOnceAndSaysHowToAddItsCardsToTheRunningHost) {
  zimo::testing::TempHome home;
  HostProcess running({"pci older"});

  const std::filesystem::path err = home.path() / "second.err";
  const std::string command =
      "timeout 60 '" + (zimo::testing::BinDir() / "zimo-drvhost").string() +
      "' --no-registry --card 'usb older' --card 'pci spran' </dev/null >/dev/null 2>'" +
      err.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string said = ReadAll(err);
  const std::string socket = host::ControlSocketPath().string();
  EXPECT_EQ(said,
            "zimo-drvhost: a driver host already runs for this home\n"
            "zimo-drvhost: the card \"usb older\" was not added; add it to the running host "
            "with the control command \"add usb older\" on " + socket + "\n"
            "zimo-drvhost: the card \"pci spran\" was not added; add it to the running host "
            "with the control command \"add pci spran\" on " + socket + "\n");

  // The second start plugged in nothing; the commands it names add the cards
  // to the running host, each numbered after the cards of its kind there.
  const struct {
    const char* line;
    const char* reply;
  } kAdds[] = {
      {"add usb older", "ok 1 Zimousb0"},
      {"add pci spran", "ok 2 ZimoPCI1"},
  };
  for (const auto& add : kAdds) {
    SCOPED_TRACE(add.line);
    EXPECT_EQ(running.Command(add.line), add.reply);
  }
}

}  // namespace
}  // namespace host_second_start_test
}  // namespace zimo::drivers::testing
