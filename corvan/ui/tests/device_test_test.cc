// The device test against a simulated card on a pseudo-terminal: a card
// that answers, a card in bootstrap mode with each way out, a caller's own
// open that the test must leave alone, and devices that cannot be tested.
#include "logic/device_test.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corvan/command_api.h"
#include "corvan/device_api.h"
#include "dialog_fixture.h"
#include "link/device_registry.h"
#include "link/library_app.h"
#include "logic/dialog_messages.h"
#include "platform/serial_port.h"
#include "serial_card_fixture.h"

namespace zimo::corvan::dialogs {
namespace device_test_test {
namespace {

using corvan::testing::LibraryClock;
using corvan::testing::RegisterSerialDevice;
using corvan::testing::SerialCard;
using corvan::testing::StandInServer;
using platform::kIdCancel;
using platform::kIdOk;

constexpr int kDevice = 2;
constexpr std::uint32_t kCom = 3;

// Members are built in declaration order, so clock_ exists before the card and server, and tester_
// is bound to the base fixture's ui_ fake.
class DeviceTestTest : public testing::DialogTest {
 protected:
  void SetUp() override {
    // Binds device kDevice to serial port kCom so TestDevice can resolve its location; the
    // SerialCard then serves that same port.
    RegisterSerialDevice(kDevice, kCom);
    card_ = std::make_unique<SerialCard>(kCom);
    server_ = std::make_unique<StandInServer>();
  }
  void TearDown() override {
    ShutdownZimoDevice(kDevice, 1);
    App().End();
  }

  // True while the library holds a transport for the device, that is, while it is open in this
  // process; used to check that TestDevice closes only an open it made itself.
  bool OpenHere() const { return App().User(kDevice)->Transport != nullptr; }
  SharedDeviceBlock& block() { return server_->table()->Devices[kDevice]; }

  LibraryClock clock_;
  std::unique_ptr<SerialCard> card_;
  std::unique_ptr<StandInServer> server_;
  DeviceTest tester_{ui_};
};

// A card that answers: TestDevice returns 1, shows one detection box, and closes the open it made
// for the test.
TEST_F(DeviceTestTest, ACardThatAnswersIsOpenedReportedAndClosedAgain) {
  std::int32_t result = -1;
  EXPECT_EQ(tester_.TestDevice(kDevice, &result), 1);
  EXPECT_EQ(result, kTestDetected);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The ZIMO was sucessfully detected."});
  EXPECT_FALSE(OpenHere());
}

// In bootstrap mode the first box offers OK and Cancel; Cancel sends "^R" to the card, which
// leaves its loader, the shared BootstrapFlag drops to 0, and the card is then detected.
TEST_F(DeviceTestTest, BootstrapCancelStartsTheFirmwareAndReportsTheCard) {
  card_->card().EnterBootstrap();
  recorder_.QueueAnswers({kIdCancel});
  std::int32_t result = -1;
  EXPECT_EQ(tester_.TestDevice(kDevice, &result), 1);
  EXPECT_EQ(result, kTestDetected);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"The ZIMO is in Bootstrap Mode.",
                                                  kLeavingBootstrapText,
                                                  "The ZIMO was sucessfully detected."}));
  // Only the box type bits are compared, so other flags in the box do not matter.
  EXPECT_EQ(recorder_.boxes()[0].flags & platform::kMbTypeMask, platform::kMbOkCancel);
  EXPECT_TRUE(card_->Received("^R"));
  EXPECT_FALSE(card_->card().InBootstrap());
  EXPECT_EQ(block().BootstrapFlag, 0u);
  EXPECT_FALSE(OpenHere());
  // Cancel never opens the file chooser.
  EXPECT_TRUE(ui_.file_requests.empty());
}

// OK with the chooser giving back no file counts as a failed download: return 0,
// kTestFirmwareFailed, and no firmware run.
TEST_F(DeviceTestTest, BootstrapOkWithACancelledFileChoiceIsAFailedDownload) {
  card_->card().EnterBootstrap();
  recorder_.QueueAnswers({kIdOk});
  std::int32_t result = -1;
  EXPECT_EQ(tester_.TestDevice(kDevice, &result), 0);
  EXPECT_EQ(result, kTestFirmwareFailed);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"The ZIMO is in Bootstrap Mode.",
                                                  "Firmware Download failed.  Please try again"}));
  ASSERT_EQ(ui_.file_requests.size(), 1u);
  // The chooser request is checked field by field: filter, default extension, initial name and the
  // must-exist flag.
  EXPECT_EQ(ui_.file_requests[0].filter, "Firmware Files (*.bin)|*.bin;*.BIN |All Files(*.*)|*.*|");
  EXPECT_EQ(ui_.file_requests[0].default_extension, "bin");
  EXPECT_EQ(ui_.file_requests[0].initial_name, "*.bin");
  EXPECT_TRUE(ui_.file_requests[0].file_must_exist);
  EXPECT_TRUE(ui_.firmware_runs.empty());
  EXPECT_FALSE(OpenHere());
}

TEST_F(DeviceTestTest, BootstrapOkRunsTheFirmwareDialogAndTheCardsAnswerDecides) {
  card_->card().EnterBootstrap();
  ui_.file_answer = "card.bin";
  // The download dialog starts the new firmware.
  ui_.on_firmware = [this] { card_->card().LeaveBootstrap(); };
  recorder_.QueueAnswers({kIdOk});
  std::int32_t result = -1;
  // The outcome rests on the card's answer after the firmware run returns: here the callback took
  // the card out of bootstrap, so it is detected.
  EXPECT_EQ(tester_.TestDevice(kDevice, &result), 1);
  EXPECT_EQ(result, kTestDetected);
  ASSERT_EQ(ui_.firmware_runs.size(), 1u);
  // The firmware run gets the location and port from the device's registration and the chosen file
  // name unchanged.
  EXPECT_EQ(ui_.firmware_runs[0].location, kLocationSerial);
  EXPECT_EQ(ui_.firmware_runs[0].enumeration, kCom);
  EXPECT_EQ(ui_.firmware_runs[0].file_name, "card.bin");

  // A download that leaves the card in its loader is a failure, although
  // the loader's answer to "?" has the length of a status reply.
  card_->card().EnterBootstrap();
  // Without the callback the card stays in its loader after the fake download, so this second run
  // must fail.
  ui_.on_firmware = nullptr;
  // Clearing the recorder before queuing keeps the first run's boxes out of the second run's
  // checks.
  recorder_.Clear();
  recorder_.QueueAnswers({kIdOk});
  EXPECT_EQ(tester_.TestDevice(kDevice, &result), 0);
  EXPECT_EQ(result, kTestFirmwareFailed);
  // The failed run leaves the shared BootstrapFlag at 1.
  EXPECT_EQ(block().BootstrapFlag, 1u);
}

// With the caller's own open in place, TestDevice still sends "^R" in the bootstrap step but
// leaves the device open with an unchanged OpenCount.
TEST_F(DeviceTestTest, ACallersOwnOpenOutlivesTheBootstrapStep) {
  ASSERT_EQ(OpenZimoDevice(kDevice), 1);
  // Sampled after the caller's open, so any extra open or close by TestDevice shows as a
  // difference.
  const std::uint32_t opens = App().User(kDevice)->OpenCount;
  card_->card().EnterBootstrap();
  recorder_.QueueAnswers({kIdCancel});
  std::int32_t result = -1;
  EXPECT_EQ(tester_.TestDevice(kDevice, &result), 1);
  EXPECT_EQ(result, kTestDetected);
  EXPECT_TRUE(card_->Received("^R"));
  EXPECT_TRUE(OpenHere());
  EXPECT_EQ(App().User(kDevice)->OpenCount, opens);
  // And the caller's device still works.
  char reply[64] = {};
  // A command after the test still gets a nonempty reply, so the caller's transport survived the
  // bootstrap step.
  EXPECT_GT(ZimoGetResponseA(kDevice, reply, sizeof reply, "I10"), 0u);
}

// A muted script makes the card stop answering; with the device already open the result is
// kTestSerialHandshakeFailed and the caller's open stays.
TEST_F(DeviceTestTest, AnOpenSerialDeviceWhoseCardIsSilentGives51) {
  ASSERT_EQ(OpenZimoDevice(kDevice), 1);
  card_->card().script().SetMuted(true);
  std::int32_t result = -1;
  EXPECT_EQ(tester_.TestDevice(kDevice, &result), 0);
  EXPECT_EQ(result, kTestSerialHandshakeFailed);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The ZIMO could not be detected."});
  EXPECT_TRUE(OpenHere());
}

TEST_F(DeviceTestTest, DevicesThatCannotBeTested) {
  // No valid Location: message 92 and the out value untouched.
  std::int32_t result = 77;
  // Device 5 is not registered here, so TestDevice returns 0 without writing result, which keeps
  // its 77.
  EXPECT_EQ(tester_.TestDevice(5, &result), 0);
  EXPECT_EQ(result, 77);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{
                            "The selected location is unknown or is not a valid ZIMO location."});

  // A registered device whose port is not there: 1003.
  recorder_.Clear();
  // Device 6 is registered on port 5 and port 5 maps to a path that does not exist, so the open
  // fails and the result is kTestNotDetected.
  ASSERT_EQ(RegisterDevice(6, kLocationSerial, 5, server_->table()), 1);
  ASSERT_TRUE(platform::RegisterComPort(5, home_.path() / "no-such-port").ok());
  EXPECT_EQ(tester_.TestDevice(6, &result), 0);
  EXPECT_EQ(result, kTestNotDetected);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The ZIMO could not be detected."});
}

TEST_F(DeviceTestTest, TestAtLocationFindsTheRegisteredDevice) {
  std::int32_t result = -1;
  // Port 7 matches no registered serial device: 0 is returned and, unlike TestDevice on an unknown
  // device, no box is shown.
  EXPECT_EQ(tester_.TestDeviceAtLocation(kLocationSerial, 7, &result), 0);
  EXPECT_EQ(recorder_.count(), 0u);
  // kCom matches device kDevice from SetUp, so the normal test runs on it.
  EXPECT_EQ(tester_.TestDeviceAtLocation(kLocationSerial, kCom, &result), 1);
  EXPECT_EQ(result, kTestDetected);
}

TEST_F(DeviceTestTest, WithoutADownloadDialogTheChooserReportsNothingRan) {
  ui_.file_answer = "card.bin";
  ui_.firmware_dialog_available = false;
  // With no firmware dialog available the chooser returns 0 even though a file was chosen; with it
  // available, 1.
  EXPECT_EQ(tester_.ChooseFirmwareFile(kLocationSerial, kCom), 0);
  ui_.firmware_dialog_available = true;
  EXPECT_EQ(tester_.ChooseFirmwareFile(kLocationSerial, kCom), 1);
}

}  // namespace
}  // namespace device_test_test
}  // namespace zimo::corvan::dialogs
