// The device list dialog's logic: the line of every kind of device, the
// button states, and what Insert, Remove, Test, Properties, OK and the user
// buttons do to the registry and to the shared device table.
#include "logic/device_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialog_fixture.h"
#include "link/device_registry.h"
#include "link/library_app.h"
#include "platform/file_mapping.h"
#include "platform/process.h"

namespace zimo::corvan::dialogs {
namespace device_list_test {
namespace {

namespace fs = std::filesystem;
using platform::kIdCancel;
using platform::kIdOk;

// The last constructor argument stands in for starting a user program. It records each command
// line and returns start_result_, so tests can read the command and pick the outcome without
// running anything.
class DeviceListTest : public testing::DialogTest {
 protected:
  DeviceListTest() : list_(ui_, probe_, tester_, [this](std::string_view line) {
    started_.emplace_back(line);
    return start_result_;
  }) {}

  // value starts at 0, so a device without a Location value reads as 0, the same as a removed one.
  std::uint32_t RegLocation(int device) {
    std::uint32_t value = 0;
    GetDeviceRegDword(device, kLocationValue, &value, 0);
    return value;
  }

  DeviceTest tester_{ui_};
  std::vector<std::string> started_;
  std::uint32_t start_result_ = platform::kWinExecStarted;
  // list_ is declared after tester_, started_ and start_result_, so they are constructed before it
  // binds tester_ and before the callback can read the others.
  DeviceList list_;
};

TEST_F(DeviceListTest, EveryKindOfDeviceHasItsLine) {
  ASSERT_EQ(RegisterDevice(1, kLocationIsa, 0, nullptr), 1);
  probe_.isa[0] = IsaProbe{true, IsaResources{0x300, 0x25, 0xD0000}};
  // With no SerialPortNumber the line shows COM3, the enumeration itself. Parity 2 appears as
  // Even.
  ASSERT_EQ(RegisterDevice(2, kLocationSerial, 3, nullptr), 1);  // no SerialPortNumber
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 3, "SerialBaudrate", 19200), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 3, "SerialParity", 2), 1);
  ASSERT_EQ(RegisterDevice(3, kLocationEthernet, 1, nullptr), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 1, "IPAddress", 0x0A000005), 1);
  ASSERT_EQ(RegisterDevice(4, kLocationPci, 0, nullptr), 1);
  ASSERT_EQ(RegisterDevice(5, kLocationUsb, 2, nullptr), 1);
  // ISA1 has no probe entry, so its line ends in the fixed text with a trailing space.
  ASSERT_EQ(RegisterDevice(6, kLocationIsa, 1, nullptr), 1);  // resources not reported
  ASSERT_EQ(RegisterDevice(7, kLocationSerial, 4, nullptr), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 4, "SerialPortNumber", 5), 1);
  // This device's line shows COM6 for SerialPortNumber 5. No baud rate is set, so it shows 38400,
  // and the out-of-range parity 7 shows as None.
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 4, "SerialParity", 7), 1);  // out of range

  list_.Start();
  EXPECT_EQ(list_.lines(),
            (std::vector<std::string>{
                "ZIMO 00 - NA",
                "ZIMO 01 - ISA0 - Port:0x300, Intr:5, DPRAM:0xD0000",
                "ZIMO 02 - SER3 - COM3, Baudrate:19200, Parity:Even",
                "ZIMO 03 - ETH1 - IP:10.0.0.5",
                "ZIMO 04 - PCI0 - Plug and play",
                "ZIMO 05 - USB2 - Plug and play",
                "ZIMO 06 - ISA1 - Unable to determine resources ",
                "ZIMO 07 - SER4 - COM6, Baudrate:38400, Parity:None",
            }));
  // configured follows registration: device 0 is not registered, devices 1 to 7 are.
  EXPECT_FALSE(list_.configured(0));
  for (int d = 1; d < 8; ++d) EXPECT_TRUE(list_.configured(d)) << d;
}

// With no registrations every line reads NA and only Insert is enabled. Ok and DoubleClick both
// end as cancel.
TEST_F(DeviceListTest, AFirstFillSelectsDevice0AndOffersOnlyInsertWithoutCreatingKeys) {
  list_.Start();
  EXPECT_EQ(list_.current_device(), 0);
  for (const std::string& line : list_.lines()) EXPECT_NE(line.find(" - NA"), std::string::npos);
  EXPECT_TRUE(list_.insert_enabled());
  EXPECT_FALSE(list_.remove_enabled());
  EXPECT_FALSE(list_.ok_enabled());
  EXPECT_FALSE(list_.test_enabled());
  EXPECT_FALSE(list_.properties_enabled());
  // Listing devices registers nothing.
  EXPECT_EQ(CountDeviceKeys(), 0);
  EXPECT_EQ(list_.Ok(), DeviceList::End::kCancel);
  EXPECT_EQ(list_.DoubleClick(), DeviceList::End::kCancel);
}

TEST_F(DeviceListTest, InsertRegistersTheChosenInterfaceUnderTheSelectedNumber) {
  // A number removed earlier (Location 0) takes the new registration.
  ASSERT_EQ(RegisterDevice(2, kLocationUsb, 0, nullptr), 1);
  ASSERT_EQ(UnregisterDevice(2, nullptr), 1);
  list_.Start();
  list_.SelectionChanged(2);
  // selection_answer is what the interface-selection dialog returns to Insert.
  ui_.selection_answer = DeviceChoice{kLocationPci, 1};
  list_.Insert();
  EXPECT_EQ(ui_.selections, 1);
  EXPECT_EQ(RegLocation(2), kLocationPci);
  EXPECT_EQ(list_.lines()[2], "ZIMO 02 - PCI1 - Plug and play");
  EXPECT_TRUE(list_.ok_enabled());
  // Once the number is configured, Insert disables and OK enables. OK then ends with kOk and shows
  // no box.
  EXPECT_FALSE(list_.insert_enabled());
  EXPECT_EQ(list_.Ok(), DeviceList::End::kOk);
  EXPECT_EQ(recorder_.count(), 0u);
}

// Insert on a configured number shows a topmost box and never opens the selection dialog. The
// existing registration stays.
TEST_F(DeviceListTest, InsertOnAConfiguredNumberAsksForItsRemovalFirst) {
  ASSERT_EQ(RegisterDevice(0, kLocationUsb, 0, nullptr), 1);
  list_.Start();
  ui_.selection_answer = DeviceChoice{kLocationPci, 1};
  list_.Insert();
  EXPECT_EQ(ui_.selections, 0);
  ASSERT_EQ(recorder_.count(), 1u);
  EXPECT_EQ(recorder_.last()->text, "You must remove the current device first?");
  EXPECT_NE(recorder_.last()->flags & platform::kMbTopmost, 0u);
  EXPECT_EQ(RegLocation(0), kLocationUsb);
}

TEST_F(DeviceListTest, InsertThatChoosesNothingRegistersNothing) {
  list_.Start();
  ui_.selection_answer.reset();  // Cancel
  list_.Insert();
  // A default DeviceChoice has Location 0, the same as OK on nothing usable. Like Cancel it runs
  // the dialog but creates no key.
  ui_.selection_answer = DeviceChoice{};  // OK on nothing usable: Location 0
  list_.Insert();
  EXPECT_EQ(ui_.selections, 2);
  EXPECT_EQ(CountDeviceKeys(), 0);
}

TEST_F(DeviceListTest, RemoveAsksAndOnlyOkUnregisters) {
  ASSERT_EQ(RegisterDevice(3, kLocationPci, 0, nullptr), 1);
  list_.Start();
  list_.SelectionChanged(3);
  // The two confirmations are answered Cancel, then OK. Only the second removes the device,
  // resetting Location to unknown and the enumeration to kNoEnumeration.
  recorder_.QueueAnswers({kIdCancel, kIdOk});
  list_.Remove();
  EXPECT_EQ(RegLocation(3), kLocationPci);
  list_.Remove();
  EXPECT_EQ(RegLocation(3), kLocationUnknown);
  std::uint32_t enumeration = 0;
  GetDeviceRegDword(3, kEnumerationValue, &enumeration, 0);
  EXPECT_EQ(enumeration, kNoEnumeration);
  EXPECT_EQ(list_.lines()[3], "ZIMO 03 - NA");
  ASSERT_EQ(recorder_.count(), 2u);
  EXPECT_EQ(recorder_.last()->text, "Are you sure you want to remove the device?");
  EXPECT_EQ(recorder_.last()->flags, platform::kMbOkCancel | platform::kMbTopmost);

  // A key without a valid Location goes without asking; no key, nothing.
  recorder_.Clear();
  // Device 3 is still selected and now has Location 0. Remove takes it without a confirmation box.
  list_.Remove();
  list_.SelectionChanged(6);
  list_.Remove();
  EXPECT_EQ(recorder_.count(), 0u);
  // Device 6 never had a key, and Remove does not create one.
  EXPECT_EQ(DeviceKeyExists(6), 0);
}

// The shared device table of a running server, mapped by this process.
class DeviceListWithTableTest : public DeviceListTest {
 protected:
  // Acts as a running server: creates the named mapping and writes a table header before
  // App().MapTable maps it. mapping_ keeps the mapping alive until TearDown's App().End().
  void SetUp() override {
    auto created = platform::FileMapping::Create(kSharedTableName, kSharedTableSize);
    ASSERT_TRUE(created.ok()) << created.status().ToString();
    mapping_ = std::move(created.value());
    InitializeTableHeader(*SharedTableAt(mapping_.data()), 0);
    ASSERT_TRUE(App().MapTable());
  }
  void TearDown() override { App().End(); }

  SharedDeviceBlock& block(int device) { return App().table()->Devices[device]; }

  platform::FileMapping mapping_;
};

TEST_F(DeviceListWithTableTest, RemoveIsRefusedForADeviceThatWasSetUp) {
  // Passing the table makes the registration also fill device 1's shared block.
  ASSERT_EQ(RegisterDevice(1, kLocationSerial, 2, App().table()), 1);
  // FirstOpenDone marks device 1 as set up, and that makes Remove refuse it with a message and
  // leave the registry alone.
  block(1).FirstOpenDone = 1;
  list_.Start();
  list_.SelectionChanged(1);
  list_.Remove();
  ASSERT_EQ(recorder_.count(), 1u);
  EXPECT_EQ(recorder_.last()->text,
            "Unable to remove device. First close all applications (including the ZIMOSERVER) "
            "communicating to this device.");
  EXPECT_EQ(RegLocation(1), kLocationSerial);

  // Registering through the dialog also tells the shared table.
  list_.SelectionChanged(4);
  // With the table mapped, Insert also writes the chosen Location and Enumeration into block 4.
  ui_.selection_answer = DeviceChoice{kLocationEthernet, 2};
  list_.Insert();
  EXPECT_EQ(block(4).Location, kLocationEthernet);
  EXPECT_EQ(block(4).Enumeration, 2u);
}

TEST_F(DeviceListTest, TestRunsTheDeviceTestOfTheSelectedDevice) {
  // A PCI card with no driver device behind it cannot be opened.
  ASSERT_EQ(RegisterDevice(4, kLocationPci, 0, nullptr), 1);
  list_.Start();
  list_.TakeSelection(4);
  list_.Test();
  ASSERT_EQ(recorder_.count(), 1u);
  EXPECT_EQ(recorder_.last()->text, "The ZIMO could not be detected.");
  EXPECT_EQ(list_.current_device(), 4);
}

TEST_F(DeviceListTest, PropertiesRunTheSettingsDialogOfTheLocation) {
  ASSERT_EQ(RegisterDevice(1, kLocationSerial, 2, nullptr), 1);
  ASSERT_EQ(RegisterDevice(2, kLocationUsb, 0, nullptr), 1);
  list_.Start();
  // Device 0 is not configured, so neither dialog runs. A serial device then gets the serial
  // dialog, and the USB device the properties dialog.
  list_.Properties();  // device 0 is not configured: nothing
  list_.TakeSelection(1);
  list_.Properties();
  list_.TakeSelection(2);
  list_.Properties();
  EXPECT_EQ(ui_.serial_devices, std::vector<int>{1});
  EXPECT_EQ(ui_.properties_devices, std::vector<int>{2});
}

TEST_F(DeviceListTest, UserButtonsShowTheirNamesAndStartTheirPrograms) {
  // Only button 2 has a name, so only it is visible, with that name as its caption.
  ASSERT_EQ(SetRootRegString("UserApp2Name", "Tuning"), 1);
  ASSERT_EQ(SetRootRegString("UserApp2Path", "/opt/zimo/tune"), 1);
  ASSERT_EQ(RegisterDevice(3, kLocationPci, 0, nullptr), 1);
  list_.Start();
  EXPECT_FALSE(list_.user_button(1).visible);
  EXPECT_TRUE(list_.user_button(2).visible);
  EXPECT_EQ(list_.user_button(2).caption, "Tuning");

  list_.TakeSelection(3);
  // Button 1 has no path, so it returns 0 with no box. Button 2 starts its path plus "/zimo" and
  // the selected device number.
  EXPECT_EQ(list_.UserApp(1), 0);  // no path: nothing started, nothing said
  EXPECT_EQ(list_.UserApp(2), 1);
  EXPECT_EQ(started_, std::vector<std::string>{"/opt/zimo/tune /zimo 3"});
  EXPECT_EQ(recorder_.count(), 0u);
}

TEST_F(DeviceListTest, AUserProgramThatDoesNotStartIsExplained) {
  // Start selects device 0, which is why the command line in the file and path messages ends
  // "/zimo 0".
  ASSERT_EQ(SetRootRegString("UserApp1Path", "/opt/zimo/gone"), 1);
  list_.Start();
  struct Case {
    std::uint32_t result;
    std::string text;
  };
  const Case cases[] = {
      {platform::kWinExecOutOfMemory, "The system is out of memory or resources."},
      {platform::kWinExecFileNotFound, "The specified file: /opt/zimo/gone /zimo 0, was not found."},
      {platform::kWinExecPathNotFound, "The specified path: /opt/zimo/gone /zimo 0, was not found."},
      {platform::kWinExecBadFormat,
       "The .exe file is invalid (non-Win32 .exe or error in .exe image)."},
  };
  // Each start failure code gets its own message, and every case returns 0.
  for (const Case& c : cases) {
    start_result_ = c.result;
    recorder_.Clear();
    EXPECT_EQ(list_.UserApp(1), 0);
    ASSERT_EQ(recorder_.count(), 1u);
    EXPECT_EQ(recorder_.last()->text, c.text);
  }
}

TEST_F(DeviceListTest, AUserProgramReallyStartsWithTheDeviceNumber) {
  const fs::path script = home_.path() / "user app.sh";
  const fs::path out = home_.path() / "args.txt";
  // The script writes its arguments to a .tmp file and then renames it. The poll below can
  // therefore never read a half-written file.
  std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << out.string() << ".tmp' && mv '"
                        << out.string() << ".tmp' '" << out.string() << "'\n";
  // owner_all includes execute, so the script can be run directly.
  fs::permissions(script, fs::perms::owner_all);
  // The path contains a space, so it is stored quoted. The script must then receive exactly
  // "/zimo" and "5" as its arguments.
  ASSERT_EQ(SetRootRegString("UserApp1Path", ("\"" + script.string() + "\"").c_str()), 1);
  ASSERT_EQ(RegisterDevice(5, kLocationUsb, 0, nullptr), 1);
  // This list uses platform::WinExec instead of the recording callback, so the program really
  // starts.
  DeviceList list(ui_, probe_, tester_, [](std::string_view line) {
    return platform::WinExec(line);
  });
  list.Start();
  list.TakeSelection(5);
  EXPECT_EQ(list.UserApp(1), 1);
  // The program runs apart from this process. The file is polled every 5 ms for up to 60 s, and a
  // timeout ends in an empty read and a failed comparison.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(out);
  std::stringstream args;
  args << in.rdbuf();
  // echo appends the newline.
  EXPECT_EQ(args.str(), "/zimo 5\n");
}

}  // namespace
}  // namespace device_list_test
}  // namespace zimo::corvan::dialogs
