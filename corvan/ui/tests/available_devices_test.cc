// The device selection dialog's logic: which interfaces it lists and in
// which words, how a refresh keeps the selection, and what a chosen line
// gives back (the whole number, never just its first digit).
#include "logic/available_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "link/device_registry.h"
#include "platform/serial_port.h"

namespace zimo::corvan::dialogs {
namespace available_devices_test {
namespace {

// Each test sets what probe_ reports and registers devices before calling Fill, so the listed
// lines come only from that prepared state.
class AvailableDevicesTest : public testing::DialogTest {
 protected:
  AvailableDevices dialog_{probe_, ui_};
};

// Lines come out grouped USB, PCI, ISA, COM, then ETH. Every interface already registered (PCI0,
// COM1, ETH0, ISA4) is left out, and the first line is selected.
TEST_F(AvailableDevicesTest, ListsEveryUnregisteredInterfaceInItsOwnWords) {
  // The presence list alone decides which USB and PCI lines appear. PCI0 is present but still
  // dropped, because device 3 registers it below.
  probe_.present = {"\\\\.\\ZIMOUSB1", "\\\\.\\ZIMOPCI0", "\\\\.\\ZIMOPCI1"};
  probe_.isa[0] = IsaProbe{true, IsaResources{0x300, 0x25, 0xD0000}};
  // ISA2 reports a zero interrupt and DPRAM, and its line shows both as N/A.
  probe_.isa[2] = IsaProbe{true, IsaResources{0x210, 0, 0}};
  // ISA3 is present but reports no resources, so its line is the bare name with nothing after it.
  probe_.isa[3] = IsaProbe{true, std::nullopt};  // cannot report its resources
  probe_.isa[4] = IsaProbe{true, IsaResources{0x200, 3, 0}};
  // COM12 is listed whole, so a two-digit port is not cut to its first digit. COM1 is registered
  // as device 0 below and so is hidden.
  ASSERT_TRUE(platform::RegisterComPort(1, "/dev/pts/101").ok());
  ASSERT_TRUE(platform::RegisterComPort(2, "/dev/pts/102").ok());
  ASSERT_TRUE(platform::RegisterComPort(12, "/dev/pts/112").ok());
  // ETH1's stored address shows in its line as 192.168.1.100. ETH0 also has an address but is
  // registered below, so it gets no line.
  ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 1, "IPAddress", 0xC0A80164), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 0, "IPAddress", 0x0A000001), 1);
  // Registered interfaces are not offered again.
  ASSERT_EQ(RegisterDevice(3, kLocationPci, 0, nullptr), 1);
  // Device number 0 registers like any other, and its COM1 is kept off the list.
  ASSERT_EQ(RegisterDevice(0, kLocationSerial, 1, nullptr), 1);
  ASSERT_EQ(RegisterDevice(5, kLocationEthernet, 0, nullptr), 1);
  ASSERT_EQ(RegisterDevice(6, kLocationIsa, 4, nullptr), 1);

  dialog_.Fill();
  EXPECT_EQ(dialog_.lines(), (std::vector<std::string>{
                                 "Zimo USB1",
                                 "Zimo PCI1",
                                 "Zimo ISA0, Port:0x300, Intr:5, DPRAM:0xD0000",
                                 "Zimo ISA2, Port:0x210, Intr:N/A, DPRAM:N/A",
                                 "Zimo ISA3",
                                 "COM2",
                                 "COM12",
                                 "Zimo ETH1, IP 192.168.1.100",
                             }));
  // A fill that produces lines starts the selection at index 0.
  EXPECT_EQ(dialog_.selection(), 0);
}

TEST_F(AvailableDevicesTest, ARefreshKeepsTheSelectedLineAndSeesNewCards) {
  dialog_.Fill();
  EXPECT_TRUE(dialog_.lines().empty());
  // With nothing present and nothing registered there are no lines, and the selection is -1
  // (none).
  EXPECT_EQ(dialog_.selection(), -1);

  // A card plugged in while the dialog is open shows at the next tick.
  probe_.present = {"\\\\.\\ZIMOPCI0", "\\\\.\\ZIMOPCI1", "\\\\.\\ZIMOPCI2"};
  dialog_.Fill();
  ASSERT_EQ(dialog_.lines().size(), 3u);
  EXPECT_EQ(dialog_.selection(), 0);
  // Index 2 is still inside the three new lines, so the next refill keeps it.
  dialog_.Select(2);
  dialog_.Fill();
  EXPECT_EQ(dialog_.selection(), 2);

  // With fewer lines than the kept index the first line is selected.
  probe_.present = {"\\\\.\\ZIMOPCI0"};
  // Only one line is left, so the kept index 2 is past the end and the selection falls back to 0.
  dialog_.Fill();
  EXPECT_EQ(dialog_.selection(), 0);
}

// The digits after the prefix are read as one number (COM12 gives 12). A line with no digits has
// no number. An unknown prefix still yields its number, with kLocationUnknown.
TEST(ParseSelectionLineTest, TheWholeNumberAndTheKindOfEveryLine) {
  struct Case {
    const char* line;
    bool has_number;
    std::uint32_t location;
    std::uint64_t number;
  };
  const Case cases[] = {
      {"Zimo USB3", true, kLocationUsb, 3},
      {"Zimo PCI0", true, kLocationPci, 0},
      {"Zimo ISA1, Port:0x300, Intr:5, DPRAM:0xD0000", true, kLocationIsa, 1},
      {"COM7", true, kLocationSerial, 7},
      {"COM12", true, kLocationSerial, 12},
      {"Zimo ETH2, IP 10.0.0.1", true, kLocationEthernet, 2},
      {"ttyS", false, kLocationUnknown, 0},
      {"Port 4", true, kLocationUnknown, 4},
  };
  // Each failure is labelled with its input line, so a failing row can be identified.
  for (const Case& c : cases) {
    const LineChoice choice = ParseSelectionLine(c.line);
    EXPECT_EQ(choice.has_number, c.has_number) << c.line;
    EXPECT_EQ(choice.location, c.location) << c.line;
    EXPECT_EQ(choice.number, c.number) << c.line;
  }
}

TEST_F(AvailableDevicesTest, APortBeyondTheEnumerationsIsRefusedAndTheDialogStays) {
  ASSERT_TRUE(platform::RegisterComPort(7, "/dev/pts/107").ok());
  ASSERT_TRUE(platform::RegisterComPort(12, "/dev/pts/112").ok());
  dialog_.Fill();
  ASSERT_EQ(dialog_.lines(), (std::vector<std::string>{"COM7", "COM12"}));

  // COM12 is listed but neither Ok nor DoubleClick accepts it. The dialog stays, location stays 0,
  // and each refusal shows one box, which makes two.
  dialog_.Select(1);
  EXPECT_EQ(dialog_.Ok(), AvailableDevices::Outcome::kStay);
  EXPECT_EQ(dialog_.DoubleClick(), AvailableDevices::Outcome::kStay);
  EXPECT_EQ(dialog_.location(), 0u);
  ASSERT_EQ(recorder_.count(), 2u);
  // The refusal text quotes the chosen line, here "COM12".
  EXPECT_NE(recorder_.last()->text.find("\"COM12\""), std::string::npos);

  // COM7 is accepted and gives the serial location with enumeration 7.
  dialog_.Select(0);
  EXPECT_EQ(dialog_.Ok(), AvailableDevices::Outcome::kEndOk);
  EXPECT_EQ(dialog_.location(), kLocationSerial);
  EXPECT_EQ(dialog_.enumeration(), 7u);
}

TEST_F(AvailableDevicesTest, OkAlwaysEndsADoubleClickOnlyOnANumberedLine) {
  ASSERT_TRUE(platform::RegisterComPort(3, "/dev/pts/103").ok());
  auto key = platform::RegistryKey::Create(platform::kHkeyLocalMachine,
                                           "HARDWARE\\DEVICEMAP\\SERIALCOMM");
  ASSERT_TRUE(key.ok());
  // The value data "PORTX" becomes the line, not the value name. Because it has no digits, the
  // line carries no number.
  ASSERT_TRUE(key->SetString("/dev/odd", "PORTX").ok());
  dialog_.Fill();
  ASSERT_EQ(dialog_.lines(), (std::vector<std::string>{"COM3", "PORTX"}));

  dialog_.Select(1);
  // On the unnumbered line DoubleClick stays while Ok ends anyway. It ends with location 0, so the
  // caller has nothing to register.
  EXPECT_EQ(dialog_.DoubleClick(), AvailableDevices::Outcome::kStay);
  EXPECT_EQ(dialog_.Ok(), AvailableDevices::Outcome::kEndOk);
  EXPECT_EQ(dialog_.location(), 0u);  // nothing usable: the caller registers nothing

  dialog_.Select(0);
  EXPECT_EQ(dialog_.DoubleClick(), AvailableDevices::Outcome::kEndOk);
  EXPECT_EQ(dialog_.location(), kLocationSerial);
  EXPECT_EQ(dialog_.enumeration(), 3u);
  // Neither the unnumbered line nor the refused DoubleClick showed a box.
  EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(AvailableDevicesTest, NewTakesTheLocationFromTheCommTypeDialog) {
  // The comm-type dialog's default answer counts as cancelled, so the dialog stays. Answer 1 gives
  // the Ethernet location, and each New call runs that dialog again.
  EXPECT_EQ(dialog_.New(), AvailableDevices::Outcome::kStay);  // cancelled
  ui_.comm_type_answer = 1;
  EXPECT_EQ(dialog_.New(), AvailableDevices::Outcome::kEndOk);
  EXPECT_EQ(dialog_.location(), kLocationEthernet);
  EXPECT_EQ(ui_.comm_type_runs, 2);
}

}  // namespace
}  // namespace available_devices_test
}  // namespace zimo::corvan::dialogs
