// The driver host's device sockets, driven in process: links made and
// removed on the kernel, the sockets that follow them.
#include "host/device_server.h"
#include "kernel/kernel.h"
#include "platform/device_io.h"
#include "temp_home.h"
#include "platform/unix_socket.h"

#include <atomic>
#include <chrono>

namespace zimo::drivers::testing {
namespace device_server_test {
namespace {

constexpr char kLink[] = "\\DosDevices\\ZimoTest0";
constexpr char kTarget[] = "\\Device\\ZimoTest0";

class DeviceServerTest : public ::testing::Test {
 protected:
  zimo::testing::TempHome home_;
  kernel::Kernel kernel_{kernel::HardwareAccess{}};
};

// A card pulled the moment its socket appears (the removal comes in on
// another thread before the one that made the link is done): the listener
// is shut down whole, and the same link made again is served as before.
TEST_F(DeviceServerTest, ALinkRemovedAsItsListenerIsAddedLeavesNothingBehind) {
  host::DeviceServer server(kernel_);
  int removals = 0;
  server.SetListenerAddedHookForTesting([&](const std::string& link) {
    ++removals;
    EXPECT_EQ(kernel_.DeleteSymbolicLink(link), kernel::kStatusSuccess);
  });
  server.Start();

  ASSERT_EQ(kernel_.CreateSymbolicLink(kLink, kTarget), kernel::kStatusSuccess);
  EXPECT_EQ(removals, 1);
  EXPECT_TRUE(server.Served().empty());
  EXPECT_FALSE(std::filesystem::exists(platform::DeviceSocketPath("ZimoTest0")));

  server.SetListenerAddedHookForTesting(nullptr);
  ASSERT_EQ(kernel_.CreateSymbolicLink(kLink, kTarget), kernel::kStatusSuccess);
  EXPECT_EQ(server.Served(), std::vector<std::string>{"ZimoTest0"});
  auto connected = platform::UnixConnection::Connect(platform::DeviceSocketPath("ZimoTest0"));
  EXPECT_TRUE(connected.ok()) << connected.status().ToString();
}

kernel::NTSTATUS Succeed(kernel::DeviceObject* device, kernel::Irp& irp) {
  irp.io_status.status = kernel::kStatusSuccess;
  device->kernel().CompleteRequest(irp);
  return kernel::kStatusSuccess;
}
kernel::NTSTATUS OpenableEntry(kernel::DriverObject* driver, std::string_view) {
  for (kernel::IrpMajor major :
       {kernel::IrpMajor::kCreate, kernel::IrpMajor::kClose, kernel::IrpMajor::kCleanup}) {
    driver->major_function[static_cast<size_t>(major)] = &Succeed;
  }
  return kernel::kStatusSuccess;
}

// A driver makes its device's link while it still adds the device, as the
// card drivers do; the socket appears with the link. A client that opens at
// that moment waits for the driver to finish, rather than being refused --
// also when the driver finishes right after a refused attempt, before the
// server looks again.
TEST_F(DeviceServerTest, AnOpenWhileTheDriverStillAddsTheDeviceWaitsForIt) {
  host::DeviceServer server(kernel_);
  kernel::DriverObject* driver = nullptr;
  ASSERT_EQ(kernel_.LoadDriver("Openable", &OpenableEntry, "", &driver), kernel::kStatusSuccess);
  kernel::DeviceObject* device = nullptr;
  ASSERT_EQ(kernel_.CreateDevice<int>(driver, kTarget, kernel::kFileDeviceUnknown, false, &device),
            kernel::kStatusSuccess);
  std::atomic<int> refused{0};
  server.SetOpenRefusedWhileAddingHookForTesting([&] {
    if (++refused == 3) device->flags &= ~kernel::kDoDeviceInitializing;
  });
  server.Start();
  ASSERT_EQ(kernel_.CreateSymbolicLink(kLink, kTarget), kernel::kStatusSuccess);
  ASSERT_TRUE(std::filesystem::exists(platform::DeviceSocketPath("ZimoTest0")));
  auto opened = platform::DeviceFile::Open("\\\\.\\ZimoTest0", nullptr, std::chrono::seconds(30));
  EXPECT_TRUE(opened.ok()) << opened.status().ToString();
  EXPECT_EQ(refused.load(), 3);
}

}  // namespace
}  // namespace device_server_test
}  // namespace zimo::drivers::testing
