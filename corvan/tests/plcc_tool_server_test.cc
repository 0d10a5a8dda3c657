// zimo-plcc -d N opens the device first; when the registration names a
// ZimoServer program that is no longer there, its failed open says so, with
// how to register again, instead of blaming the card.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry.h"
#include "temp_home.h"

namespace plcc_tool_server_test {
namespace {

namespace platform = zimo::platform;

TEST(PlccToolOpenFailure, NamesARegisteredServerThatCannotBeStarted) {
  zimo::testing::TempHome home;
  const std::string clsid = "{5A1C0D3E-27B4-4C61-9E0F-6B2D8A7C1F10}";
  // The path lies under the temporary home and is never created, so starting the registered server
  // fails with "No such file or directory".
  const std::string gone = (home.path() / "removed-build" / "bin" / "zimoserver").string();
  auto prog_id =
      platform::RegistryKey::Create(platform::kHkeyClassesRoot, "ZimoServer.ZimoService\\CLSID");
  ASSERT_TRUE(prog_id.ok());
  ASSERT_TRUE(prog_id->SetString("", clsid).ok());
  auto server = platform::RegistryKey::Create(platform::kHkeyClassesRoot,
                                              "CLSID\\" + clsid + "\\LocalServer32");
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server->SetString("", gone).ok());
  // Device 0's key gives `-d 0` a registered device to open, so the tool reaches the server start.
  auto device = platform::RegistryKey::Create(
      platform::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\Device0");
  ASSERT_TRUE(device.ok());
  ASSERT_TRUE(device->SetDword("Location", 3).ok());
  ASSERT_TRUE(device->SetDword("Enumeration", 0).ok());

  const std::filesystem::path in = home.path() / "plc.pmc";
  const std::filesystem::path out = home.path() / "plc.out";
  { std::ofstream(in) << "OPEN PLCC 1\nP1=2\nCLOSE\n"; }
  // `timeout` bounds a hung tool: it then exits 124, which fails the check for 1. `2>&1` brings
  // stderr into the captured report.
  const std::string command = "timeout 120 '" +
                              (zimo::testing::BinDir() / "zimo-plcc").string() + "' -d 0 '" +
                              in.string() + "' '" + out.string() + "' 2>&1";
  std::string report;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
  // `pclose` returns the shell's wait status, decoded by the `W*` macros below.
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(report,
            "zimo-plcc: device 0 could not be opened: the registered ZimoServer cannot be "
            "started: " +
                gone +
                ": No such file or directory (the registration holds the program's full path); "
                "run `zimoserver -RegServer` again with the zimoserver you use now "
                "(`/usr/bin/zimoserver -RegServer` for the package)\n");
  // The failed open stops the tool before it writes any output.
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace plcc_tool_server_test
