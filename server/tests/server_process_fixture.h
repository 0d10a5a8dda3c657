// What the tests that start zimoserver by hand share: the server registered
// in the test's own home and run as a process of its own, its standard
// output and errors appended to a file of the home (read back whole or line
// by line), the driver host with the cards a test names, its clocks stepped
// only when the test says, and the registry keys of the devices.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_server_fixture.h"
#include "platform/home.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zimo::server::testing {

inline constexpr char kZimoKey[] = "SYSTEM\\CurrentControlSet\\Services\\ZIMO\\";

// Writes the value `name` of the driver's key `key` (below the ZIMO key).
inline void SetDword(const std::string& key, const char* name, uint32_t value) {
  auto k = platform::RegistryKey::Create(platform::kHkeyLocalMachine, kZimoKey + key);
  ASSERT_TRUE(k.ok());
  ASSERT_TRUE(k->SetDword(name, value).ok());
}

// Device `device` at `location`, enumeration `enumeration`.
inline void RegisterDevice(int device, uint32_t location, uint32_t enumeration) {
  ASSERT_NO_FATAL_FAILURE(SetDword("Device" + std::to_string(device), "Location", location));
  ASSERT_NO_FATAL_FAILURE(SetDword("Device" + std::to_string(device), "Enumeration", enumeration));
}

class ServerProcessTest : public ::testing::Test {
 protected:
  // The driver host with `cards`, once each of `devices` is there.
  void StartHost(const std::vector<std::string>& cards, const std::vector<std::string>& devices) {
    std::vector<std::string> argv = {(zimo::testing::BinDir() / "zimo-drvhost").string(),
                                     "--no-registry", "--manual-clock"};
    for (const std::string& c : cards) {
      argv.push_back("--card");
      argv.push_back(c);
    }
    auto host = platform::Spawn(argv);
    ASSERT_TRUE(host.ok()) << host.status().ToString();
    host_ = std::move(*host);
    ASSERT_TRUE(control_.Connect());
    for (const std::string& dev : devices) {
      ASSERT_TRUE(
          Eventually([&] { return std::filesystem::exists(platform::DeviceSocketPath(dev)); }));
    }
  }
  // Asks the driver host to quit; kills it when it does not.
  void StopHost() {
    if (control_.connected()) control_.Command("quit");
    if (host_.valid() && !host_.Wait(20s).ok()) {
      (void)host_.Signal(SIGKILL);
      (void)host_.Wait();
    }
  }

  // The server's registration in the home (to its end), and the file its
  // processes write to.
  void Register() {
    auto reg = platform::Spawn({(zimo::testing::BinDir() / "zimoserver").string(), "-RegServer"});
    ASSERT_TRUE(reg.ok());
    // A loaded machine may take its time; a registration that never ends
    // fails here rather than reading a missing exit code.
    auto reg_code = reg->Wait(120s);
    ASSERT_TRUE(reg_code.ok()) << reg_code.status().ToString();
    ASSERT_EQ(*reg_code, 0);
    out_ = home_.path() / "server.out";
  }
  // One more server process by hand, its output appended to the file.
  platform::Process SpawnServer() {
    const std::string server = (zimo::testing::BinDir() / "zimoserver").string();
    auto p =
        platform::Spawn({"/bin/sh", "-c", "exec \"$0\" >> \"$1\" 2>&1", server, out_.string()});
    EXPECT_TRUE(p.ok()) << p.status().ToString();
    return p.ok() ? std::move(*p) : platform::Process();
  }
  bool ServiceUp() const {
    return std::filesystem::exists(platform::RunDir() / "ZimoServer.sock");
  }
  // The server registered and started (`server_`), once it serves.
  void StartServer() {
    ASSERT_NO_FATAL_FAILURE(Register());
    server_ = SpawnServer();
    ASSERT_TRUE(server_.valid());
    ASSERT_TRUE(Eventually([&] { return ServiceUp(); })) << Output();
  }

  // What the server processes wrote so far.
  std::string Output() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // How many of their lines are `line`.
  int Lines(const std::string& line) const {
    std::istringstream in(Output());
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l == line ? 1 : 0;
    return n;
  }
  bool Has(const std::string& text) const { return Output().find(text) != std::string::npos; }

  zimo::testing::TempHome home_;
  platform::Process host_;
  HostControl control_;
  platform::Process server_;
  std::filesystem::path out_;
};

}  // namespace zimo::server::testing
