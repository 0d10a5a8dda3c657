// A program that opens its card and ends without closing it, as most
// programs do: the library's own end at process exit closes the device, on
// every link, and the program still exits with its own code. A PCI card
// with interrupts on and an ISA card hand interrupt events to their driver,
// which that end gives back.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "eth_test_fixture.h"
#include "pci_card_fixture.h"
#include "platform/process.h"
#include "serial_card_fixture.h"
#include "temp_home.h"

namespace zimo::corvan {
namespace exit_without_close_test {
namespace {

using namespace std::chrono_literals;
using namespace zimo::corvan::testing;

// The program's own exit code, which the end must leave as it is.
constexpr int kProgramExitCode = 7;

// The program: opens device 0, asks its card one thing and ends without a
// close (exit codes below 7 say where it stopped).
TEST(ExitWithoutCloseChild, DISABLED_OpensAsksAndEnds) {
  if (OpenZimoDevice(0) != 1) std::_Exit(3);
  char reply[64] = {};
  ZimoGetResponseA(0, reply, sizeof reply, "I10");
  if (std::strncmp(reply, "3713707", 7) != 0) std::_Exit(4);
  std::exit(kProgramExitCode);
}

// The same program as an outside client is (a Python or C program that
// loads libcorvan32.so): the library and the platform code under it come from
// the shared library, whose statics end in their own order at exit.
TEST(ExitWithoutCloseChild, DISABLED_OpensAsksAndEndsThroughTheSharedLibrary) {
  const std::string path = (zimo::testing::BinDir() / "libcorvan32.so").string();
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) std::_Exit(2);
  using Open = std::int32_t (*)(std::uint32_t);
  using Ask = std::uint32_t (*)(std::uint32_t, char*, std::uint32_t, const char*);
  auto open = reinterpret_cast<Open>(::dlsym(library, "OpenZimoDevice"));
  auto ask = reinterpret_cast<Ask>(::dlsym(library, "ZimoGetResponseA"));
  if (open == nullptr || ask == nullptr) std::_Exit(2);
  if (open(0) != 1) std::_Exit(3);
  char reply[64] = {};
  ask(0, reply, sizeof reply, "I10");
  if (std::strncmp(reply, "3713707", 7) != 0) std::_Exit(4);
  std::exit(kProgramExitCode);
}

int RunProgram(const char* program = "OpensAsksAndEnds") {
  const std::string filter = std::string("--gtest_filter=ExitWithoutCloseChild.DISABLED_") + program;
  auto child = platform::Spawn({SelfPath(), filter, "--gtest_also_run_disabled_tests"},
                               platform::SpawnOptions{});
  EXPECT_TRUE(child.ok()) << child.status().ToString();
  if (!child.ok()) return -1;
  auto code = child->Wait(120s);
  EXPECT_TRUE(code.ok()) << "the program did not end";
  return code.ok() ? *code : -1;
}

TEST(ExitWithoutClose, BusCardsWithTheirInterruptEvents) {
  struct Case {
    const char* what;
    std::uint32_t location;
    const char* card;
    const char* driver_device;
    std::uint32_t interrupts;
  };
  const Case cases[] = {
      {"PCI, interrupts on", kLocationPci, "pci older", "ZimoPCI0", 1},
      {"PCI, interrupts off", kLocationPci, "pci older", "ZimoPCI0", 0},
      {"ISA", kLocationIsa, "isa older", "ZimoISA0", 0},
      {"USB", kLocationUsb, "usb older", "ZimoUSB0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zimo::testing::TempHome home;
    ASSERT_EQ(RegisterDevice(0, c.location, 0, nullptr), 1);
    ASSERT_EQ(SetLocationRegDword(c.location, 0, "EnableInterrupts", c.interrupts), 1);
    StandInServer server;
    DriverHostProcess host({c.card});
    ASSERT_TRUE(WaitForDriverDevice(c.driver_device));
    EXPECT_EQ(RunProgram(), kProgramExitCode);
    EXPECT_EQ(RunProgram("OpensAsksAndEndsThroughTheSharedLibrary"), kProgramExitCode)
        << "through libcorvan32.so";
  }
}

TEST(ExitWithoutClose, SerialAndEthernetCards) {
  {
    SCOPED_TRACE("serial");
    zimo::testing::TempHome home;
    SerialCard card(1);
    RegisterSerialDevice(0, 1);
    StandInServer server;
    EXPECT_EQ(RunProgram(), kProgramExitCode);
  }
  for (bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "TCP" : "UDP");
    zimo::testing::TempHome home;
    const std::string address = UniqueLoopbackAddress();
    EthCard card(address);
    ASSERT_EQ(RegisterDevice(0, kLocationEthernet, 0, nullptr), 1);
    ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 0, "IPAddress", AddressNumber(address)), 1);
    ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 0, "TCPMode", tcp ? 1 : 0), 1);
    StandInServer server;
    EXPECT_EQ(RunProgram(), kProgramExitCode);
  }
}

}  // namespace
}  // namespace exit_without_close_test
}  // namespace zimo::corvan
