/*
 * Exercises the device registry layer: per-device keys named DeviceN, per-location keys such as
 * ZimoPCI1, and values on the driver root itself. Each test expects to start from an empty driver
 * root, held by the fixture's TempHome. The local helpers use the registry directly under
 * kDriverRootKeyPath, so tests can seed keys or check which keys the library created. The tests
 * cover which calls create keys, which value types each reader accepts, and how out-of-range
 * device numbers, locations and enumerations are refused without side effects. They also check how
 * RegisterDevice and UnregisterDevice keep the registry and a SharedDeviceTable in step.
 */
#include "link/device_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "temp_home.h"

namespace zimo::corvan {
namespace device_registry_test {
namespace {

using platform::kHkeyLocalMachine;
using platform::RegistryKey;

// Held as std::string so the helpers can append "\\" and a relative path to it.
const std::string kRoot = kDriverRootKeyPath;

// Read-only check, so a test can prove a key is absent without creating it.
bool KeyExists(const std::string& relative) {
  return RegistryKey::Exists(kHkeyLocalMachine, kRoot + "\\" + relative);
}

// Creates the whole relative path, e.g. "Device3\\Nc0\\Axis" in one call; failure is reported with
// EXPECT_TRUE because ASSERT cannot be used in a function that returns a value.
RegistryKey MakeKey(const std::string& relative) {
  auto key = RegistryKey::Create(kHkeyLocalMachine, kRoot + "\\" + relative);
  EXPECT_TRUE(key.ok()) << key.status().ToString();
  return std::move(key.value());
}

// An absent root gives an empty list, so "nothing was created" checks also hold before the root
// exists.
std::vector<std::string> RootSubkeys() {
  auto root = RegistryKey::Open(kHkeyLocalMachine, kRoot);
  if (!root.ok()) return {};
  return root->SubkeyNames().value();
}

class DeviceRegistry : public ::testing::Test {
 protected:
  zimo::testing::TempHome home_;
};

// Every lookup and existence check on an empty registry answers 0 and must leave no subkey behind.
TEST_F(DeviceRegistry, EmptyRegistryHasNoDevicesAndLookupsCreateNothing) {
  EXPECT_EQ(CountDeviceKeys(), 0);
  // Starts at 5 so the test can see that a miss writes 0 to the output rather than leaving it
  // alone.
  int device = 5;
  EXPECT_EQ(FindDeviceByLocation(kLocationPci, 0, &device), 0);
  EXPECT_EQ(device, 0);
  EXPECT_EQ(DeviceKeyExists(0), 0);
  EXPECT_EQ(LocationKeyExists(kLocationPci, 0), 0);
  EXPECT_EQ(DeleteDeviceKey(0), 0);
  EXPECT_TRUE(RootSubkeys().empty());
}

// Unlike lookups, a device value read creates the DeviceN key when it is missing; the missing
// value then yields return 0 and the default, 0 here in place of 77.
TEST_F(DeviceRegistry, ReadingAMissingDeviceValueCreatesTheEmptyKey) {
  std::uint32_t location = 77;
  EXPECT_EQ(GetDeviceRegDword(3, kLocationValue, &location, 0), 0);
  EXPECT_EQ(location, 0u);

  auto key = RegistryKey::Open(kHkeyLocalMachine, kRoot + "\\Device3");
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(key->Values()->empty());
  // A key made by the library gets kLibraryKeyClass as its class text.
  EXPECT_EQ(key->ClassText().value(), kLibraryKeyClass);
  // Device0 to Device2 are still missing, so no device counts yet.
  EXPECT_EQ(CountDeviceKeys(), 0);
}

// SetCreatedKeyClass chooses the class for keys created after it, so it is set back at once to
// keep the server class off any later key.
TEST_F(DeviceRegistry, ServerBuildCreatesKeysWithItsOwnClass) {
  SetCreatedKeyClass(kServerKeyClass);
  // Writing a value under USB enumeration 1 creates ZimoUSB1 and returns 1.
  EXPECT_EQ(SetLocationRegDword(kLocationUsb, 1, "DPRMonitorPeriod", 20), 1);
  SetCreatedKeyClass(kLibraryKeyClass);
  auto key = RegistryKey::Open(kHkeyLocalMachine, kRoot + "\\ZimoUSB1");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->ClassText().value(), kServerKeyClass);
}

// Each stored value, read as a DWORD and as a text.
struct TypedValue {
  // Case label for SCOPED_TRACE; store writes value "V" into a key, and the four expectation
  // fields follow.
  const char* what;
  std::function<void(RegistryKey&)> store;
  // Expected return and output of the DWORD readers, called with default 99.
  int dword_result;
  std::uint32_t dword;
  // Expected return and output of the string readers, called with default "dflt".
  int text_result;
  std::string text;
};

// Each reader returns 1 only for its own value type and otherwise returns 0 with its default;
// expandable text comes back unexpanded, and text of 254 characters is accepted while 255 is
// refused.
TEST_F(DeviceRegistry, ReadersTakeOnlyTheirOwnTypes) {
  const std::vector<TypedValue> cases = {
      {"dword", [](RegistryKey& k) { ASSERT_TRUE(k.SetDword("V", 4).ok()); }, 1, 4, 0, "dflt"},
      {"text", [](RegistryKey& k) { ASSERT_TRUE(k.SetString("V", "4").ok()); }, 0, 99, 1, "4"},
      {"expandable text",
       [](RegistryKey& k) { ASSERT_TRUE(k.SetExpandString("V", "%SystemRoot%\\x").ok()); }, 0, 99,
       1, "%SystemRoot%\\x"},
      {"binary of 4 bytes",
       [](RegistryKey& k) {
         // Four bytes, the size of a DWORD, are still refused: the value type decides, not the
         // length.
         ASSERT_TRUE(k.SetBinary("V", {4, 0, 0, 0}).ok());
       },
       0, 99, 0, "dflt"},
      {"text of 254 characters",
       [](RegistryKey& k) { ASSERT_TRUE(k.SetString("V", std::string(254, 'a')).ok()); }, 0, 99, 1,
       std::string(254, 'a')},
      {"text of 255 characters",
       [](RegistryKey& k) { ASSERT_TRUE(k.SetString("V", std::string(255, 'a')).ok()); }, 0, 99, 0,
       "dflt"},
      {"Windows-1252 text",
       [](RegistryKey& k) { ASSERT_TRUE(k.SetString("V", "caf\xc3\xa9").ok()); }, 0, 99, 1,
       "caf\xe9"},
  };
  // Every case seeds both Device1 and ZimoETH2, so device and location readers are held to the
  // same rules; each store replaces the previous case's "V".
  for (const TypedValue& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryKey device = MakeKey("Device1");
    RegistryKey location = MakeKey("ZimoETH2");
    c.store(device);
    c.store(location);

    std::uint32_t dword = 0;
    std::string text;
    EXPECT_EQ(GetDeviceRegDword(1, "V", &dword, 99), c.dword_result);
    EXPECT_EQ(dword, c.dword);
    EXPECT_EQ(GetDeviceRegString(1, "V", &text, "dflt"), c.text_result);
    EXPECT_EQ(text, c.text);
    // Ethernet enumeration 2 reaches the ZimoETH2 key seeded above.
    EXPECT_EQ(GetLocationRegDword(kLocationEthernet, 2, "V", &dword, 99), c.dword_result);
    EXPECT_EQ(dword, c.dword);
    EXPECT_EQ(GetLocationRegString(kLocationEthernet, 2, "V", &text, "dflt"), c.text_result);
    EXPECT_EQ(text, c.text);
  }
}

// A Location held as text is not a DWORD, so the reader gives 0 with default 0, the same as an
// unconfigured device.
TEST_F(DeviceRegistry, LocationStoredAsTextCountsAsNotConfigured) {
  ASSERT_TRUE(MakeKey("Device0").SetString(kLocationValue, "4").ok());
  std::uint32_t location = 9;
  EXPECT_EQ(GetDeviceRegDword(0, kLocationValue, &location, 0), 0);
  EXPECT_EQ(location, 0u);
}

// Each writer returns 1, its reader returns the same value, and writing creates the target key
// (ZimoISA0, Device7).
TEST_F(DeviceRegistry, WritersRoundTripThroughEveryKeyKind) {
  std::string text;
  std::uint32_t dword = 0;
  // The single byte \xe9 round-trips through the root key unchanged.
  EXPECT_EQ(SetRootRegString("UserApp1Name", "Tuner \xe9"), 1);
  EXPECT_EQ(GetRootRegString("UserApp1Name", &text, ""), 1);
  EXPECT_EQ(text, "Tuner \xe9");
  // With a null default, a missing value still gives return 0 and an empty string.
  EXPECT_EQ(GetRootRegString("UserApp2Name", &text, nullptr), 0);
  EXPECT_EQ(text, "");

  EXPECT_EQ(SetDeviceRegString(7, kLanguageValue, "German"), 1);
  EXPECT_EQ(GetDeviceRegString(7, kLanguageValue, &text, "English"), 1);
  EXPECT_EQ(text, "German");
  EXPECT_EQ(SetDeviceRegDword(7, "DPRNumCoordSys", 2), 1);
  EXPECT_EQ(GetDeviceRegDword(7, "DPRNumCoordSys", &dword, 1), 1);
  EXPECT_EQ(dword, 2u);

  EXPECT_EQ(SetLocationRegString(kLocationIsa, 0, "Note", "x"), 1);
  EXPECT_EQ(SetLocationRegDword(kLocationIsa, 0, "Port", 0x210), 1);
  EXPECT_EQ(GetLocationRegDword(kLocationIsa, 0, "Port", &dword, 0), 1);
  EXPECT_EQ(dword, 0x210u);
  EXPECT_TRUE(KeyExists("ZimoISA0"));
  EXPECT_TRUE(KeyExists("Device7"));
}

// Device numbers outside 0 to 7 are refused by every call: each returns 0, outputs get the
// default, and no key is made.
TEST_F(DeviceRegistry, NumbersThatNameNoKeyAreRefusedAndCreateNothing) {
  std::uint32_t dword = 0;
  std::string text;
  for (int device : {-1, 8, 100}) {
    SCOPED_TRACE(device);
    EXPECT_EQ(GetDeviceRegDword(device, kLocationValue, &dword, 42), 0);
    EXPECT_EQ(dword, 42u);
    EXPECT_EQ(GetDeviceRegString(device, kLanguageValue, &text, "English"), 0);
    EXPECT_EQ(text, "English");
    EXPECT_EQ(SetDeviceRegDword(device, kLocationValue, 4), 0);
    EXPECT_EQ(SetDeviceRegString(device, kLanguageValue, "x"), 0);
    EXPECT_EQ(GetDeviceLocationDword(device, "DPRRTTimeout", &dword, 2), 0);
    EXPECT_EQ(dword, 2u);
    EXPECT_EQ(SetDeviceLocationDword(device, "DPRRTTimeout", 5), 0);
    EXPECT_EQ(RegisterDevice(device, kLocationPci, 0, nullptr), 0);
    EXPECT_EQ(UnregisterDevice(device, nullptr), 0);
    EXPECT_EQ(DeviceKeyExists(device), 0);
    EXPECT_EQ(DeleteDeviceKey(device), 0);
  }
  // Location 0 "Unknown", 6 "Invalid" and anything above have no settings;
  // neither has an Enumeration outside 0 to 7.
  const std::pair<std::uint32_t, std::uint32_t> no_key[] = {{kLocationUnknown, 0},
                                                            {kLocationInvalid, 0},
                                                            {7, 1},
                                                            {kLocationPci, 8},
                                                            {kLocationSerial, kNoEnumeration}};
  // The same rules apply to location and enumeration pairs that name no key, kNoEnumeration
  // included.
  for (auto [location, enumeration] : no_key) {
    SCOPED_TRACE(::testing::Message() << location << "/" << enumeration);
    EXPECT_EQ(GetLocationRegDword(location, enumeration, "DPRRTTimeout", &dword, 2), 0);
    EXPECT_EQ(dword, 2u);
    EXPECT_EQ(GetLocationRegString(location, enumeration, "X", &text, "d"), 0);
    EXPECT_EQ(text, "d");
    EXPECT_EQ(SetLocationRegDword(location, enumeration, "DPRRTTimeout", 5), 0);
    EXPECT_EQ(SetLocationRegString(location, enumeration, "X", "y"), 0);
    EXPECT_EQ(LocationKeyExists(location, enumeration), 0);
  }
  // Proves no refused call above created any key under the root.
  EXPECT_TRUE(RootSubkeys().empty());
}

// A location key name is "Zimo" plus the short name plus the enumeration; pairs or devices with no
// key give an empty name, and every location number from 6 upward has the short name "Invalid".
TEST_F(DeviceRegistry, KeyNamesFollowLocationShortNames) {
  EXPECT_EQ(LocationKeyName(kLocationIsa, 0), "ZimoISA0");
  EXPECT_EQ(LocationKeyName(kLocationSerial, 2), "ZimoSER2");
  EXPECT_EQ(LocationKeyName(kLocationEthernet, 0), "ZimoETH0");
  EXPECT_EQ(LocationKeyName(kLocationPci, 7), "ZimoPCI7");
  EXPECT_EQ(LocationKeyName(kLocationUsb, 1), "ZimoUSB1");
  EXPECT_EQ(LocationKeyName(kLocationInvalid, 1), "");
  EXPECT_EQ(DeviceKeyName(0), "Device0");
  EXPECT_EQ(DeviceKeyName(8), "");
  EXPECT_STREQ(LocationShortName(0), "Unknown");
  EXPECT_STREQ(LocationShortName(6), "Invalid");
  EXPECT_STREQ(LocationShortName(1000), "Invalid");
}

// Device-location calls go through the Location and Enumeration stored for the device.
TEST_F(DeviceRegistry, DeviceLocationValuesUseTheRegisteredLocationKey) {
  std::uint32_t value = 0;
  // Not registered: Location 0 reaches no per-location key.
  EXPECT_EQ(GetDeviceLocationDword(2, "DPRRTTimeout", &value, 2), 0);
  // Before registration, reading Device2's Location creates Device2, finds Location 0 and so
  // reaches no location key; the default 2 is returned.
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(SetDeviceLocationDword(2, "DPRRTTimeout", 5), 0);
  // Only Device2 was created: the refused write made no location key.
  EXPECT_EQ(RootSubkeys(), std::vector<std::string>{"Device2"});

  // After registration with PCI 1, the same write lands in ZimoPCI1 and reads back through both
  // paths.
  ASSERT_EQ(RegisterDevice(2, kLocationPci, 1, nullptr), 1);
  EXPECT_EQ(SetDeviceLocationDword(2, "DPRRTTimeout", 5), 1);
  EXPECT_EQ(GetLocationRegDword(kLocationPci, 1, "DPRRTTimeout", &value, 2), 1);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(GetDeviceLocationDword(2, "DPRRTTimeout", &value, 2), 1);
  EXPECT_EQ(value, 5u);
}

// Devices are scanned from 0 upward and the first match wins, so device 4 is found before device
// 6.
TEST_F(DeviceRegistry, LookupFindsLowestMatchingDeviceAndSkipsRemovedOnes) {
  ASSERT_EQ(RegisterDevice(1, kLocationUsb, 0, nullptr), 1);
  ASSERT_EQ(RegisterDevice(4, kLocationPci, 1, nullptr), 1);
  ASSERT_EQ(RegisterDevice(6, kLocationPci, 1, nullptr), 1);
  int device = -1;
  EXPECT_EQ(FindDeviceByLocation(kLocationPci, 1, &device), 1);
  EXPECT_EQ(device, 4);
  EXPECT_EQ(FindDeviceByLocation(kLocationUsb, 0, &device), 1);
  EXPECT_EQ(device, 1);

  // Unregistering rewrites device 4 as removed, so the next PCI 1 match is device 6.
  ASSERT_EQ(UnregisterDevice(4, nullptr), 1);
  EXPECT_EQ(FindDeviceByLocation(kLocationPci, 1, &device), 1);
  EXPECT_EQ(device, 6);
  // A removed device (Location 0, Enumeration -1) answers no lookup.
  EXPECT_EQ(FindDeviceByLocation(kLocationUnknown, kNoEnumeration, &device), 0);
  // A failed lookup writes 0 to the output.
  EXPECT_EQ(device, 0);
  EXPECT_EQ(FindDeviceByLocation(kLocationPci, 0, &device), 0);
  // Lookups only read existing keys.
  EXPECT_FALSE(KeyExists("Device0"));
}

// With a table, RegisterDevice writes Location and Enumeration to both the DeviceN key and that
// device's slot.
TEST_F(DeviceRegistry, RegisterAndUnregisterKeepRegistryAndSharedBlockInStep) {
  auto table = std::make_unique<SharedDeviceTable>();
  ASSERT_EQ(RegisterDevice(0, kLocationSerial, 3, table.get()), 1);
  ASSERT_EQ(RegisterDevice(1, kLocationPci, 0, table.get()), 1);
  EXPECT_EQ(table->Devices[0].Location, kLocationSerial);
  EXPECT_EQ(table->Devices[0].Enumeration, 3u);
  // CountDeviceKeys counts DeviceN keys from Device0 up to the first one missing, so Device0 and
  // Device1 give 2.
  EXPECT_EQ(CountDeviceKeys(), 2);

  ASSERT_EQ(UnregisterDevice(0, table.get()), 1);
  EXPECT_EQ(table->Devices[0].Location, kLocationUnknown);
  EXPECT_EQ(table->Devices[0].Enumeration, kNoEnumeration);
  std::uint32_t value = 0;
  // Unregistering keeps the values but rewrites them, so reads return 1 with Location 0 and
  // Enumeration kNoEnumeration.
  EXPECT_EQ(GetDeviceRegDword(0, kLocationValue, &value, 9), 1);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(GetDeviceRegDword(0, kEnumerationValue, &value, 9), 1);
  EXPECT_EQ(value, kNoEnumeration);
  // The removed device keeps its key, so device 1 still counts.
  EXPECT_EQ(CountDeviceKeys(), 2);

  // Unregistering a device without key only clears the shared block.
  table->Devices[5].Location = kLocationUsb;
  // Device 5 has no key: unregistering still returns 1 and resets the slot without creating
  // Device5.
  EXPECT_EQ(UnregisterDevice(5, table.get()), 1);
  EXPECT_EQ(table->Devices[5].Location, kLocationUnknown);
  EXPECT_FALSE(KeyExists("Device5"));
}

// Each refused pair returns 0 and leaves both the table slot and the registry as they were.
TEST_F(DeviceRegistry, RegisterRefusesLocationsAndEnumerationsWithoutKeys) {
  auto table = std::make_unique<SharedDeviceTable>();
  table->Devices[2].Location = kLocationUsb;
  table->Devices[2].Enumeration = 1;
  for (auto [location, enumeration] :
       {std::pair{kLocationUnknown, 0u}, {kLocationInvalid, 0u}, {kLocationPci, 8u}}) {
    EXPECT_EQ(RegisterDevice(2, location, enumeration, table.get()), 0);
  }
  EXPECT_EQ(table->Devices[2].Location, kLocationUsb);
  EXPECT_EQ(table->Devices[2].Enumeration, 1u);
  EXPECT_FALSE(KeyExists("Device2"));
}

// DeleteDeviceKey removes DeviceN with all its nested subkeys, leaves other devices alone, and
// returns 0 once the key is gone.
TEST_F(DeviceRegistry, DeleteRemovesTheDeviceWithItsNcKeysOnly) {
  ASSERT_TRUE(MakeKey("Device3\\Nc0\\Axis").SetDword("X", 1).ok());
  MakeKey("Device4");
  EXPECT_EQ(DeleteDeviceKey(3), 1);
  EXPECT_FALSE(KeyExists("Device3"));
  EXPECT_TRUE(KeyExists("Device4"));
  EXPECT_EQ(DeleteDeviceKey(3), 0);
}

}  // namespace
}  // namespace device_registry_test
}  // namespace zimo::corvan
