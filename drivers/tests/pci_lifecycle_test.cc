// The device life cycle: numbering and names, failed starts, removal with
// open handles, stop, surprise removal, power, and requests the driver does
// not serve.
#include <chrono>
#include <future>
#include <thread>

#include "platform/debug.h"
#include "pci_fixture.h"

namespace zimo::drivers::testing {
namespace pci_lifecycle_test {
namespace {

using namespace std::chrono_literals;
using PciLifecycleTest = PciTest;

// The card kind does not affect numbering: an older card and a SPRAN card added one after the
// other are named ZimoPCI0 and ZimoPCI1, and the second name also appears as a DosDevices symbolic
// link.
TEST_F(PciLifecycleTest, CardsAreNumberedInOrderOfArrival) {
  const int a = AddCard();
  const int b = AddSpran();
  host::CardInfo first, second;
  host_->GetCard(a, &first);
  host_->GetCard(b, &second);
  EXPECT_EQ(first.device_name, "ZimoPCI0");
  EXPECT_EQ(second.device_name, "ZimoPCI1");
  const auto links = host_->kernel().SymbolicLinks();
  EXPECT_NE(std::find(links.begin(), links.end(), "\\DosDevices\\ZimoPCI1"), links.end());
  // Names compare without regard to case.
  std::shared_ptr<kernel::FileObject> file;
  // The lowercase name still opens the second card, and the handle is closed at once because this
  // test has no further use for it.
  EXPECT_EQ(host_->kernel().OpenFile("\\\\.\\zimopci1", &file), kernel::kStatusSuccess);
  host_->kernel().CloseFile(file);
}

// Creating the symbolic link is made to fail, so the first add returns that status and leaves no
// card. The next card is still named ZimoPCI1, which shows the failed add kept number 0.
TEST_F(PciLifecycleTest, AFailedAddUsesUpItsNumber) {
  host_->kernel().InjectFault(kernel::FaultPoint::kCreateSymbolicLink,
                              kernel::kStatusInsufficientResources);
  int card = -1;
  EXPECT_EQ(host_->AddCard({}, &card), kernel::kStatusInsufficientResources);
  EXPECT_TRUE(host_->Cards().empty());
  AddCard();
  EXPECT_EQ(host_->Cards()[0].device_name, "ZimoPCI1");
}

TEST_F(PciLifecycleTest, MissingResourcesFailTheStart) {
  // The first pass gives the card a DPR but no interrupt, the second an interrupt but no DPR. Each
  // pass alone must fail the start with a configuration error.
  for (bool irq : {false, true}) {
    host::CardConfig config;
    config.interrupt = irq;
    config.dpr = !irq;  // one of the two missing
    int card = -1;
    EXPECT_EQ(host_->AddCard(config, &card), kernel::kStatusDeviceConfigurationError);
  }
  EXPECT_TRUE(host_->Cards().empty());
  EXPECT_TRUE(host_->kernel().SymbolicLinks().empty());  // the failed devices were removed
}

// A card marked absent never answers on its port. The start fails, and exactly one error log entry
// records the error code, unique value 1003, an unsuccessful final status, and the driver name
// followed by the message.
TEST_F(PciLifecycleTest, ACardThatDoesNotAnswerIsNotStartedAndLogged) {
  host::CardConfig config;
  config.absent = true;
  int card = -1;
  EXPECT_EQ(host_->AddCard(config, &card), kernel::kStatusDeviceConfigurationError);
  const auto log = host_->kernel().ErrorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].error_code, 0xC0040003u);
  EXPECT_EQ(log[0].unique_value, 1003u);
  EXPECT_EQ(log[0].final_status, kernel::kStatusUnsuccessful);
  EXPECT_EQ(log[0].strings, (std::vector<std::string>{"ZIMOPCI", "Unable to detect device on port."}));
}

TEST_F(PciLifecycleTest, RemovalWaitsForTheOpenHandleAndRefusesNewRequests) {
  const int card = AddCard();
  // The removal runs on its own thread because it blocks while the fixture's handle in files_[0]
  // is open. The 100 ms timeout shows it is still waiting.
  auto removal = std::async(std::launch::async, [&] { return host_->RemoveCard(card); });
  EXPECT_EQ(removal.wait_for(100ms), std::future_status::timeout);
  // While the removal waits, the device refuses requests and opens.
  Reply refused;
  // The loop polls for up to 60 s, 2 ms apart, because the removal thread may not yet have marked
  // the device pending when the loop starts.
  for (const auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    refused = Query(IOCTL_ZIMO_BUS_READ_READY);
    if (refused.status == kernel::kStatusDeletePending) break;
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(refused.status, kernel::kStatusDeletePending);
  std::shared_ptr<kernel::FileObject> second;
  EXPECT_EQ(host_->kernel().OpenFile("\\\\.\\ZimoPCI0", &second), kernel::kStatusDeletePending);
  // Closing the last open handle is what lets the removal finish. files_ is emptied because that
  // handle is now closed.
  host_->kernel().CloseFile(files_[0]);
  files_.clear();
  ASSERT_EQ(removal.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(removal.get(), kernel::kStatusSuccess);
  EXPECT_TRUE(host_->kernel().SymbolicLinks().empty());
  // Once the removal completes, the symbolic link is gone and opening the name fails with object
  // name not found.
  EXPECT_EQ(host_->kernel().OpenFile("\\\\.\\ZimoPCI0", &second), kernel::kStatusObjectNameNotFound);
}

TEST_F(PciLifecycleTest, StopReleasesTheCardAndStartTakesItAgain) {
  const int card = AddCard();
  // After the stop, the DPR reports unavailable and a sent line times out. Starting the card again
  // brings both back, and I10 gives the same reply as in the other tests.
  ASSERT_EQ(host_->StopCard(card), kernel::kStatusSuccess);
  EXPECT_EQ(Query(IOCTL_ZIMO_DPR_AVAILABLE).count, 0u);
  EXPECT_EQ(SendLine("I10"), kLineTimeout);  // no port any more
  ASSERT_EQ(host_->StartCard(card), kernel::kStatusSuccess);
  EXPECT_EQ(Query(IOCTL_ZIMO_DPR_AVAILABLE).count, 1u);
  EXPECT_STREQ(PortExchange("I10")[0].text, "3713707\r");
}

// The stop is sent directly, without a QUERY_STOP first. The driver prints a debug notice but
// still succeeds and releases the DPR.
TEST_F(PciLifecycleTest, StopWithoutQueryStopStillStops) {
  const int card = AddCard();
  platform::DebugCapture debug;
  EXPECT_EQ(host_->kernel().SendPnp(host_->PhysicalDevice(card), kernel::pnp::kStopDevice),
            kernel::kStatusSuccess);
  EXPECT_TRUE(debug.Contains("ZIMOPCI: STOP with no previous QUERY_STOP!\n"));
  EXPECT_EQ(Query(IOCTL_ZIMO_DPR_AVAILABLE).count, 0u);
}

// A removal that is queried and then cancelled must leave the port answering as before.
TEST_F(PciLifecycleTest, CancelledRemovalKeepsTheDeviceWorking) {
  const int card = AddCard();
  kernel::DeviceObject* pdo = host_->PhysicalDevice(card);
  EXPECT_EQ(host_->kernel().SendPnp(pdo, kernel::pnp::kQueryRemoveDevice), kernel::kStatusSuccess);
  EXPECT_EQ(host_->kernel().SendPnp(pdo, kernel::pnp::kCancelRemoveDevice), kernel::kStatusSuccess);
  EXPECT_STREQ(PortExchange("I10")[0].text, "3713707\r");
}

// Like a normal removal, surprise removal blocks until the last handle closes, and only then is
// the card gone from the list.
TEST_F(PciLifecycleTest, SurpriseRemovalEndsWithTheLastHandle) {
  const int card = AddCard();
  auto removal = std::async(std::launch::async, [&] { return host_->SurpriseRemoveCard(card); });
  EXPECT_EQ(removal.wait_for(100ms), std::future_status::timeout);
  host_->kernel().CloseFile(files_[0]);
  files_.clear();
  ASSERT_EQ(removal.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(host_->Cards().empty());
}

// Sleeping3 moves the device to D3 and Working moves it back to D0. The port answering afterwards
// shows the card was left as it was.
TEST_F(PciLifecycleTest, PowerFollowsTheSystemStateAndLeavesTheCardAlone) {
  const int card = AddCard();
  kernel::DeviceObject* fdo = host_->kernel().GetAttachedDevice(host_->PhysicalDevice(card));
  EXPECT_EQ(host_->SetSystemPower(card, kernel::SystemPowerState::kSleeping3), kernel::kStatusSuccess);
  EXPECT_EQ(fdo->device_power_state(), kernel::DevicePowerState::kD3);
  EXPECT_EQ(fdo->system_power_state(), kernel::SystemPowerState::kSleeping3);
  EXPECT_EQ(host_->SetSystemPower(card, kernel::SystemPowerState::kWorking), kernel::kStatusSuccess);
  EXPECT_EQ(fdo->device_power_state(), kernel::DevicePowerState::kD0);
  EXPECT_EQ(fdo->system_power_state(), kernel::SystemPowerState::kWorking);
  EXPECT_STREQ(PortExchange("I10")[0].text, "3713707\r");
}

// Each code is sent with eight input bytes of 1 and room for eight output bytes. The request is
// refused with a count of 0, and the output comes back as eight 0xEE bytes, so none of the input
// was copied into it.
TEST_F(PciLifecycleTest, CodesTheDriverDoesNotServe) {
  AddCard();
  for (uint32_t code : {0x1D0800u, IOCTL_ZIMO_ADD_EVENT, IOCTL_ZIMO_RESET_CARD,
                        IOCTL_ZIMO_ROT_PUT, IOCTL_ZIMO_HOSTROT_PUT, 0x1D095Cu}) {
    SCOPED_TRACE(code);
    Reply r = Ioctl(code, std::vector<uint8_t>(8, 1), 8);
    EXPECT_EQ(r.status, kernel::kStatusInvalidDeviceRequest);
    EXPECT_EQ(r.count, 0u);
    EXPECT_EQ(r.out, std::vector<uint8_t>(8, 0xEE));
  }
  // The reserved codes succeed and hand the buffer back as it came.
  Reply reserved = Ioctl(IOCTL_ZIMO_RESERVED_8DC, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}, 8);
  EXPECT_EQ(reserved.status, kernel::kStatusSuccess);
  EXPECT_EQ(reserved.count, 8u);
  EXPECT_EQ(reserved.out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace pci_lifecycle_test
}  // namespace zimo::drivers::testing
