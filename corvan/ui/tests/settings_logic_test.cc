// The serial port dialog's and the device properties dialog's logic: what
// they read with which defaults and ranges, their enable rules, and exactly
// what OK writes.
#include <gtest/gtest.h>

#include <string>

#include "dialog_fixture.h"
#include "link/device_registry.h"
#include "link/location_settings.h"
#include "logic/device_properties.h"
#include "logic/dialog_messages.h"
#include "logic/serial_port_settings.h"

namespace zimo::corvan::dialogs {
namespace settings_logic_test {
namespace {

// 0xDEADBEEF is both the start value and the fallback, so a value that was never written comes
// back as that sentinel.
std::uint32_t Read(std::uint32_t location, std::uint32_t enumeration, const char* name) {
  std::uint32_t value = 0xDEADBEEF;
  GetLocationRegDword(location, enumeration, name, &value, 0xDEADBEEF);
  return value;
}

class SerialPortSettingsTest : public testing::DialogTest {
 protected:
  // Each test starts with device 4 registered as serial port enumeration 3, which is the key
  // Stored reads.
  void SetUp() override { ASSERT_EQ(RegisterDevice(4, kLocationSerial, 3, nullptr), 1); }
  std::uint32_t Stored(const char* name) { return Read(kLocationSerial, 3, name); }
};

TEST(BaudRateListTest, StoredRatesMapToTheListAndBack) {
  struct Case {
    std::uint32_t stored;
    int index;
  };
  // The nine listed rates map to indices 0 to 8; any other stored rate, zero included, maps to 5,
  // the 38400 entry.
  const Case cases[] = {{1200, 0},  {2400, 1},  {4800, 2},   {9600, 3}, {19200, 4},
                        {38400, 5}, {57600, 6}, {76800, 7},  {115200, 8},
                        {500, 5},   {14400, 5}, {230400, 5}, {0, 5}};
  for (const Case& c : cases) EXPECT_EQ(BaudIndexOf(c.stored), c.index) << c.stored;
  EXPECT_EQ(BaudOfIndex(6), 57600u);
  EXPECT_EQ(BaudOfIndex(5), 38400u);
  // Indices outside 0 to 8 fall back to 38400 as well.
  EXPECT_EQ(BaudOfIndex(-1), 38400u);
  EXPECT_EQ(BaudOfIndex(9), 38400u);
}

TEST_F(SerialPortSettingsTest, AnEmptyKeyOpensWithTheDefaults) {
  SerialPortSettings settings(4);
  // The caption uses the device number 4, and the enumeration 3 comes from the registration in
  // SetUp.
  EXPECT_EQ(settings.caption(), "ZIMO Device number 4");
  EXPECT_EQ(settings.enumeration(), 3u);
  // The fields only hold stored values or defaults after Load().
  settings.Load();
  EXPECT_EQ(settings.port_index, 0);
  EXPECT_EQ(settings.baud_index, 5);
  EXPECT_EQ(settings.parity_index, 0);
  EXPECT_EQ(settings.char_timeout_ms, 2000u);
  EXPECT_EQ(settings.flush_timeout_ms, 30u);
  EXPECT_TRUE(settings.cts_output);
  EXPECT_EQ(settings.rts_control, 1u);
}

TEST_F(SerialPortSettingsTest, StoredValuesOutOfRangeOpenAsTheirDefaultsAndSaveCleaned) {
  // 500 is no listed rate, and port 9, parity 3 and RTS control 7 lie outside their choices.
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 3, "SerialBaudrate", 500), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 3, "SerialPortNumber", 9), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 3, "SerialParity", 3), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationSerial, 3, "SerialRTSControl", 7), 1);
  SerialPortSettings settings(4);
  settings.Load();
  // 500 loads as index 5, which saves back as 38400.
  EXPECT_EQ(BaudOfIndex(settings.baud_index), 38400u);
  EXPECT_EQ(settings.port_index, 0);
  EXPECT_EQ(settings.parity_index, 0);
  // Save writes the cleaned values, not the original ones.
  ASSERT_TRUE(settings.Save());
  EXPECT_EQ(Stored("SerialBaudrate"), 38400u);
  EXPECT_EQ(Stored("SerialPortNumber"), 0u);
  EXPECT_EQ(Stored("SerialParity"), 0u);
  EXPECT_EQ(Stored("SerialRTSControl"), 7u);  // no radio button for it: kept as stored
}

TEST_F(SerialPortSettingsTest, OkRegistersTheDeviceAsSerialAndWritesEverySetting) {
  // The location is set to unknown first, so the check after Ok shows that Ok itself registers the
  // device as serial.
  ASSERT_EQ(SetDeviceRegDword(4, kLocationValue, kLocationUnknown), 1);
  SerialPortSettings settings(4);
  settings.Load();
  // Index 6 is stored as 57600, following the rate table.
  settings.baud_index = 6;
  settings.parity_index = 2;
  settings.cts_output = false;
  settings.rts_control = 3;
  settings.char_timeout_ms = 1500;
  settings.flush_timeout_ms = 45;
  ASSERT_TRUE(settings.Ok());
  std::uint32_t location = 0;
  GetDeviceRegDword(4, kLocationValue, &location, 0);
  EXPECT_EQ(location, kLocationSerial);
  EXPECT_EQ(Stored("SerialBaudrate"), 57600u);
  EXPECT_EQ(Stored("SerialPortNumber"), 0u);
  EXPECT_EQ(Stored("SerialParity"), 2u);
  EXPECT_EQ(Stored("SerialCTSOutput"), 0u);
  EXPECT_EQ(Stored("SerialRTSControl"), 3u);
  EXPECT_EQ(Stored("SerCharTimeout"), 1500u);
  EXPECT_EQ(Stored("SerFlushTimeout"), 45u);
}

TEST_F(SerialPortSettingsTest, ADeviceWithoutAUsableEnumerationCannotSave) {
  // Device 5 only has an enumeration value of 12, and Save refuses to write for it.
  ASSERT_EQ(SetDeviceRegDword(5, kEnumerationValue, 12), 1);
  SerialPortSettings settings(5);
  settings.Load();
  EXPECT_FALSE(settings.Save());
}

TEST(ParseUnsignedTest, OnlyDecimalNumbersThatFit) {
  std::uint32_t v = 0;
  // Accepts decimal digits with surrounding blanks, up to 4294967295, the largest 32-bit value.
  EXPECT_TRUE(ParseUnsigned("2000", &v));
  EXPECT_EQ(v, 2000u);
  EXPECT_TRUE(ParseUnsigned(" 30 ", &v));
  EXPECT_EQ(v, 30u);
  EXPECT_TRUE(ParseUnsigned("4294967295", &v));
  EXPECT_EQ(v, 4294967295u);
  // Rejects empty or blank text, a sign, trailing letters, one past the maximum, inner blanks and
  // a hex prefix.
  for (const char* bad : {"", "  ", "-1", "12a", "4294967296", "1 2", "0x10"}) {
    EXPECT_FALSE(ParseUnsigned(bad, &v)) << bad;
  }
}

class DevicePropertiesTest : public testing::DialogTest {
 protected:
  // Reads at enumeration 1, where the tests below register their devices.
  std::uint32_t Stored(std::uint32_t location, const char* name) { return Read(location, 1, name); }
};

TEST_F(DevicePropertiesTest, WhatShowsFollowsTheLocation) {
  struct Case {
    std::uint32_t location;
    bool interrupts;
    bool ip;
  };
  // Interrupts are only shown for PCI, and the IP address only for Ethernet.
  const Case cases[] = {{kLocationPci, true, false},
                        {kLocationEthernet, false, true},
                        {kLocationUsb, false, false},
                        {kLocationIsa, false, false}};
  for (const Case& c : cases) {
    // Each case registers device 2 again with a new location before building a fresh model.
    ASSERT_EQ(RegisterDevice(2, c.location, 1, nullptr), 1);
    DeviceProperties properties(2);
    properties.Load();
    EXPECT_EQ(properties.interrupts_visible(), c.interrupts) << c.location;
    EXPECT_EQ(properties.ip_address_visible(), c.ip) << c.location;
  }
  ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 1, "IPAddress", 0xC0A80A14), 1);
  ASSERT_EQ(RegisterDevice(2, kLocationEthernet, 1, nullptr), 1);
  DeviceProperties ethernet(2);
  ethernet.Load();
  // The stored IPAddress is shown in dotted decimal form.
  EXPECT_EQ(ethernet.ip_address_text(), "192.168.10.20");
  EXPECT_EQ(ethernet.caption(), "ZIMO Device number 2");
}

TEST_F(DevicePropertiesTest, AnEmptyKeyOpensWithPeriods20Mask1AndFlagsOff) {
  ASSERT_EQ(RegisterDevice(0, kLocationUsb, 1, nullptr), 1);
  DeviceProperties properties(0);
  properties.Load();
  EXPECT_FALSE(properties.auto_active());
  EXPECT_FALSE(properties.realtime_active);
  EXPECT_FALSE(properties.background_active);
  EXPECT_FALSE(properties.enable_interrupts);
  EXPECT_EQ(properties.realtime_period, 20u);
  EXPECT_EQ(properties.background_period, 20u);
  EXPECT_EQ(properties.monitor_period, 20u);
  // Mask 1 means motor 1 only; motor n is bit n-1, so motor(1) is set and motor(2) is not.
  EXPECT_EQ(properties.motor_mask(), 1u);
  EXPECT_TRUE(properties.motor(1));
  EXPECT_FALSE(properties.motor(2));
  // The dependent controls are off because automatic functions are off.
  EXPECT_FALSE(properties.dependents_enabled());
}

TEST_F(DevicePropertiesTest, ClearingAutomaticFunctionsClearsBothUpdatesAndOkWritesThem) {
  ASSERT_EQ(RegisterDevice(1, kLocationPci, 1, nullptr), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationPci, 1, "DPRAutoActive", 1), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationPci, 1, "DPRRealTimeActive", 1), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationPci, 1, "DPRBackgroundActive", 1), 1);
  DeviceProperties properties(1);
  properties.Load();
  EXPECT_TRUE(properties.dependents_enabled());
  // Turning automatic functions off also clears both update flags in the model.
  properties.SetAutoActive(false);
  EXPECT_FALSE(properties.dependents_enabled());
  EXPECT_FALSE(properties.realtime_active);
  EXPECT_FALSE(properties.background_active);
  // Ok writes the cleared flags, all three as zero.
  ASSERT_TRUE(properties.Ok());
  EXPECT_EQ(Stored(kLocationPci, "DPRAutoActive"), 0u);
  EXPECT_EQ(Stored(kLocationPci, "DPRRealTimeActive"), 0u);
  EXPECT_EQ(Stored(kLocationPci, "DPRBackgroundActive"), 0u);
  // Checking it again does not bring the updates back.
  properties.SetAutoActive(true);
  EXPECT_FALSE(properties.realtime_active);
}

TEST_F(DevicePropertiesTest, MotorBoxesMakeTheMaskAndOkWritesAllEightValues) {
  ASSERT_EQ(RegisterDevice(1, kLocationEthernet, 1, nullptr), 1);
  ASSERT_EQ(SetLocationRegDword(kLocationEthernet, 1, "IPAddress", 0x0A000001), 1);
  DeviceProperties properties(1);
  properties.Load();
  // Motors 1 and 3 are bits 0 and 2, so the mask is 1 + 4 = 5.
  properties.SetMotor(1, true);
  properties.SetMotor(3, true);
  // Turning automatic functions on does not set the updates; real-time is set by hand, and
  // background stays off and is written as 0.
  properties.SetAutoActive(true);
  properties.realtime_active = true;
  properties.realtime_period = 5;
  properties.background_period = 40;
  properties.monitor_period = 100;
  ASSERT_TRUE(properties.Ok());
  EXPECT_EQ(Stored(kLocationEthernet, "DPRRealTimeMtrMask"), 5u);
  EXPECT_EQ(Stored(kLocationEthernet, "DPRAutoActive"), 1u);
  EXPECT_EQ(Stored(kLocationEthernet, "DPRRealTimeActive"), 1u);
  EXPECT_EQ(Stored(kLocationEthernet, "DPRBackgroundActive"), 0u);
  EXPECT_EQ(Stored(kLocationEthernet, "DPRRealTimePeriod"), 5u);
  EXPECT_EQ(Stored(kLocationEthernet, "DPRBackgroundPeriod"), 40u);
  EXPECT_EQ(Stored(kLocationEthernet, "DPRMonitorPeriod"), 100u);
  EXPECT_EQ(Stored(kLocationEthernet, "EnableInterrupts"), 0u);
  // Ok leaves the IPAddress value as it found it.
  EXPECT_EQ(Stored(kLocationEthernet, "IPAddress"), 0x0A000001u);  // shown, never written

  properties.SetMotor(1, false);
  ASSERT_TRUE(properties.Ok());
  // With motor 1 cleared, only bit 2 remains: 4.
  EXPECT_EQ(Stored(kLocationEthernet, "DPRRealTimeMtrMask"), 4u);
}

TEST_F(DevicePropertiesTest, MaskBitsOfMotorsWithoutABoxAreKept) {
  ASSERT_EQ(RegisterDevice(1, kLocationUsb, 1, nullptr), 1);
  // Bit 0 is motor 1; the bits from 8 upward belong to no box.
  ASSERT_EQ(SetLocationRegDword(kLocationUsb, 1, "DPRRealTimeMtrMask", 0x0001FF01), 1);
  DeviceProperties properties(1);
  properties.Load();
  properties.SetMotor(1, false);
  properties.SetMotor(2, true);
  ASSERT_TRUE(properties.Ok());
  // Only bits 0 and 1 change, from 0x01 to 0x02, and 0x0001FF00 is written back unchanged.
  EXPECT_EQ(Stored(kLocationUsb, "DPRRealTimeMtrMask"), 0x0001FF02u);
}

}  // namespace
}  // namespace settings_logic_test
}  // namespace zimo::corvan::dialogs
