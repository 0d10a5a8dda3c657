// What zimo-drvhost --help tells a user holds for the host as it runs: the
// reply it quotes for a card added at run time is the running host's reply,
// each device spelling it says the library opens does open, and it names
// the service unit that starts the host at boot.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host_process.h"
#include "platform/device_io.h"

namespace zimo::drivers::testing {
namespace host_help_test {
namespace {

std::string HelpText() {
  const std::string command = "'" + (zimo::testing::BinDir() / "zimo-drvhost").string() +
                              "' --help </dev/null";
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  return text;
}

// The text between `before` and the next `after`; empty when absent.
std::string Between(const std::string& text, const std::string& before, const std::string& after) {
  const std::size_t at = text.find(before);
  if (at == std::string::npos) return {};
  const std::size_t from = at + before.size();
  const std::size_t to = text.find(after, from);
  return to == std::string::npos ? std::string() : text.substr(from, to - from);
}

TEST(DriverHostHelp, TheUsbExampleQuotesTheRunningHostsReplyAndTheNamesThatOpen) {
  zimo::testing::TempHome home;
  const std::string help = HelpText();
  const std::string quoted = Between(help, "the host replies \"", "\"");
  ASSERT_FALSE(quoted.empty()) << help;

  // The example: a PCI card at the start, then "add usb older".
  HostProcess host({"pci older"});
  EXPECT_EQ(host.Command("add usb older"), quoted);

  // Every spelling the help gives after "opens it as" opens the device.
  const std::string spellings = Between(help, "the library opens it as\n", " alike)");
  ASSERT_FALSE(spellings.empty()) << help;
  std::vector<std::string> names;
  for (std::size_t at = spellings.find("\\\\.\\"); at != std::string::npos;
       at = spellings.find("\\\\.\\", at + 1)) {
    const std::size_t end = spellings.find_first_of(" \n", at);
    names.push_back(spellings.substr(at, end == std::string::npos ? end : end - at));
  }
  ASSERT_EQ(names.size(), 2u) << spellings;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto opened = platform::DeviceFile::Open(name, nullptr, std::chrono::seconds(60));
    EXPECT_TRUE(opened.ok()) << opened.status().ToString();
  }
}

TEST(DriverHostHelp, NamesTheServiceUnitThatStartsTheHostAtBoot) {
  const std::string help = HelpText();
  for (const char* words : {"zimo-drvhost@.service",
                            "systemctl enable --now zimo-drvhost@ACCOUNT.service",
                            "journalctl -u zimo-drvhost@ACCOUNT", "docs/running.md"}) {
    EXPECT_NE(help.find(words), std::string::npos) << words << "\n" << help;
  }
}

}  // namespace
}  // namespace host_help_test
}  // namespace zimo::drivers::testing
