/*
 * Tests the serial port setup against a pseudo-terminal. Each test opens the slave end as the
 * port, registers device 2 as a serial device on enumeration 3, and runs the setup or its helpers
 * on a zeroed shared block. Values written with Store go into the location registry that
 * SetupSerialPort reads. The block, its DCB and timeout records, and the port's own state then
 * show what was read, what was derived from it and what reached the line. The master end plays the
 * card, so a test can read the bytes the port sent.
 */
#include "link/serial_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/device_registry.h"
#include "platform/debug.h"
#include "platform/registry.h"
#include "platform/serial_port.h"
#include "temp_home.h"

namespace zimo::corvan {
namespace serial_setup_test {
namespace {

namespace dcb = platform::dcb;

constexpr int kDevice = 2;
constexpr std::uint32_t kComEnumeration = 3;

class SerialSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pty = platform::OpenPtyPair();
    ASSERT_TRUE(pty.ok()) << pty.status().ToString();
    pty_ = std::move(*pty);
    auto port = platform::SerialPort::Open(pty_.slave_path.string());
    ASSERT_TRUE(port.ok()) << port.status().ToString();
    port_ = std::move(*port);
    block_ = std::make_unique<SharedDeviceBlock>();
    // Zeroing the block lets the failing-call test tell fields the setup wrote from fields it
    // never reached, which stay 0.
    std::memset(block_.get(), 0, sizeof *block_);
    // No shared table is given: every call below is handed block_ directly.
    ASSERT_EQ(RegisterDevice(kDevice, kLocationSerial, kComEnumeration, nullptr), 1);
  }

  // Writes under the same location and enumeration that SetUp registered, so the next
  // SetupSerialPort reads it. An ASSERT here ends only this helper, not the calling test.
  void Store(const char* name, std::uint32_t value) {
    ASSERT_EQ(SetLocationRegDword(kLocationSerial, kComEnumeration, name, value), 1);
  }

  zimo::testing::TempHome home_;
  platform::PtyPair pty_;
  platform::SerialPort port_;
  std::unique_ptr<SharedDeviceBlock> block_;
};

TEST_F(SerialSetup, DefaultsGiveEightDataBitsOneStopBitAndHandshakeLines) {
  ASSERT_EQ(SetupSerialPort(kDevice, *block_, port_), 1);
  const SharedDeviceBlock& b = *block_;
  EXPECT_EQ(b.SerialPortNumber, 0u);
  EXPECT_EQ(b.SerialBaudrate, 38400u);
  EXPECT_EQ(b.SerialParity, 0u);
  EXPECT_EQ(b.SerialRTSControl, 1u);
  EXPECT_EQ(b.SerialCTSOutput, 1u);
  EXPECT_EQ(b.SerCharTimeout, 2000u);
  EXPECT_EQ(b.SerFlushTimeout, 30u);

  const SerialDcbRecord& d = b.SerialDcb;
  EXPECT_EQ(d.DCBlength, 28u);
  EXPECT_EQ(d.BaudRate, 38400u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, dcb::kNoParity);
  EXPECT_EQ(d.StopBits, dcb::kOneStopBit);
  EXPECT_NE(d.Flags & kDcbBinary, 0u);
  EXPECT_NE(d.Flags & kDcbOutxCtsFlow, 0u);
  EXPECT_EQ((d.Flags & kDcbRtsControlMask) >> kDcbRtsControlShift, dcb::kRtsControlEnable);
  EXPECT_EQ(
      d.Flags & (kDcbOutxDsrFlow | kDcbDtrControlMask | kDcbDsrSensitivity | kDcbOutX | kDcbInX),
      0u);
  // CR is the stored event character, for the next apply; the port has the
  // settings as they were applied before.
  EXPECT_EQ(d.EvtChar, '\r');
  auto on_port = port_.GetCommState();
  ASSERT_TRUE(on_port.ok());
  EXPECT_EQ(on_port->baud_rate, 38400u);
  EXPECT_EQ(on_port->evt_char, 0);

  const SerialTimeoutsRecord& t = b.SerialTimeouts;
  EXPECT_EQ(t.ReadIntervalTimeout, 1000u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 2000u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
  EXPECT_EQ(port_.GetCommTimeouts().read_total_timeout_constant, 2000u);
  EXPECT_EQ(port_.GetCommTimeouts().write_total_timeout_constant, 1000u);
}

TEST_F(SerialSetup, StoredSettingsShapeTheLine) {
  struct Case {
    std::uint32_t baud, parity, rts, cts;
    std::uint8_t byte_size, stop_bits;
    std::uint32_t rts_control;
    bool cts_flow;
  };
  // All rows share one block and one registry, and each row stores all four values, so nothing
  // carries over from the row before. Per the rows, parity 0 gives 8 data bits and parity 1 or 2
  // gives 7. RTS values 0, 2 and 3 give disable, handshake and toggle, while 7 gives enable.
  const Case cases[] = {
      {115200, 2, 7, 0, 7, dcb::kTwoStopBits, dcb::kRtsControlEnable, false},
      {57600, 0, 2, 3, 8, dcb::kOneStopBit, dcb::kRtsControlHandshake, true},
      {9600, 1, 0, 2, 7, dcb::kOneStopBit, dcb::kRtsControlDisable, false},
      {230400, 0, 3, 1, 8, dcb::kTwoStopBits, dcb::kRtsControlToggle, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    Store("SerialBaudrate", c.baud);
    Store("SerialParity", c.parity);
    Store("SerialRTSControl", c.rts);
    Store("SerialCTSOutput", c.cts);
    ASSERT_EQ(SetupSerialPort(kDevice, *block_, port_), 1);
    const SerialDcbRecord& d = block_->SerialDcb;
    EXPECT_EQ(d.BaudRate, c.baud);
    EXPECT_EQ(d.Parity, c.parity);
    EXPECT_EQ(d.ByteSize, c.byte_size);
    EXPECT_EQ(d.StopBits, c.stop_bits);
    EXPECT_EQ((d.Flags & kDcbRtsControlMask) >> kDcbRtsControlShift, c.rts_control);
    EXPECT_EQ((d.Flags & kDcbOutxCtsFlow) != 0, c.cts_flow);
    EXPECT_EQ(block_->SerialRTSControl, c.rts);  // the stored copy is as read
  }
}

TEST_F(SerialSetup, FailingPortCallStopsWithZeroAndSaysWhich) {
  // With the port closed, SetupComm fails, and the debug text must name that call.
  port_.Close();
  Store("SerialBaudrate", 19200);
  platform::DebugCapture debug;
  EXPECT_EQ(SetupSerialPort(kDevice, *block_, port_), 0);
  EXPECT_TRUE(debug.Contains("SetupComm() API  failed"));
  // What was read before the failing call stays stored; nothing after it.
  EXPECT_EQ(block_->SerialBaudrate, 19200u);
  EXPECT_EQ(block_->SerCharTimeout, 2000u);
  // This 0 is the memset from SetUp, which shows the DCB was never read into the block.
  EXPECT_EQ(block_->SerialDcb.BaudRate, 0u);
  EXPECT_EQ(block_->SerialTimeouts.ReadTotalTimeoutConstant, 0u);
}

TEST_F(SerialSetup, StateRoundTripsAndPortHelpersWork) {
  ASSERT_EQ(ReadSerialState(*block_, port_), 1);
  block_->SerialDcb.BaudRate = 4800;
  ASSERT_EQ(ApplySerialState(*block_, port_), 1);
  EXPECT_EQ(port_.GetCommState()->baud_rate, 4800u);

  block_->SerialDcb.Parity = 9;  // no such parity: refused, port unchanged
  EXPECT_EQ(ApplySerialState(*block_, port_), 0);
  // The port still has the 4800 from the last apply that succeeded.
  EXPECT_EQ(port_.GetCommState()->baud_rate, 4800u);

  // Ctrl-X goes out as a single byte and arrives unchanged at the master end, read here as the
  // card would read it.
  EXPECT_EQ(TransmitSerialChar(port_, 0x18), 1);
  char c = 0;
  ASSERT_EQ(::read(pty_.master.get(), &c, 1), 1);
  EXPECT_EQ(c, 0x18);
  EXPECT_EQ(PurgeSerialPort(port_), 1);

  // Once the port is closed, both reading the state and transmitting report failure with 0.
  port_.Close();
  EXPECT_EQ(ReadSerialState(*block_, port_), 0);
  EXPECT_EQ(TransmitSerialChar(port_, 'x'), 0);
}

}  // namespace
}  // namespace serial_setup_test
}  // namespace zimo::corvan
