// Vendor-request round trips to a simulated USB card: raw on the card's USB
// port, through the kernel and ZimoUSB in process, and through the driver
// host's device socket as user mode makes them. The same exchanges each way.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/paired_times.h"
#include "cardsim/attach_usb.h"
#include "drivers/zimo_ioctl.h"
#include "hosted_card.h"
#include "platform/device_io.h"

namespace {

using namespace zimo;
namespace rq = cardsim::usb_request;

// A hosted card on the USB bus, opened as "ZimoUSB0".
struct Fixture : drivers::bench::HostedCard {
  Fixture() : HostedCard(UsbCard(), "ZimoUSB0") {}
  // Every field except the bus keeps its default.
  static drivers::host::CardConfig UsbCard() {
    drivers::host::CardConfig config;
    config.bus = drivers::host::Bus::kUsb;
    return config;
  }
  // Reaches the simulated card's USB attachment through the host machine, past the kernel and the
  // device socket.
  cardsim::UsbAttachment& port() { return *host.machine().Get(card)->usb; }
};

Fixture& Shared() {
  // Allocated once and never freed, so every benchmark in the run shares one card and nothing is
  // torn down at exit.
  static Fixture* fixture = new Fixture;  // lives for the whole run
  return *fixture;
}

// ---- One vendor request: the 48-byte read-back (0xD5) -----------------------------

void BM_RawReadBack(benchmark::State& state) {
  cardsim::UsbAttachment& port = Shared().port();
  // An IN vendor request for the read-back, with value 0, index 0 and 48 bytes.
  const cardsim::UsbSetup setup{rq::kIn | rq::kVendor, rq::kReadBack, 0, 0, 48};
  for (auto _ : state) benchmark::DoNotOptimize(port.Control(setup, ""));
}
BENCHMARK(BM_RawReadBack);

void BM_KernelReadBack(benchmark::State& state) {
  Fixture& f = Shared();
  // The input is just the request code, and the output buffer holds the 48-byte reply.
  const std::vector<uint8_t> in = {rq::kReadBack};
  std::vector<uint8_t> out(48);
  // One exchange before timing; if it does not return 48 bytes the run is marked as an error and
  // the loop does not run.
  if (f.host.kernel()
          .DeviceIoControl(*f.file, drivers::IOCTL_ZIMO_VENDOR_REQUEST, in, out)
          .information != 48) {
    state.SkipWithError("the read-back did not come");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        f.host.kernel().DeviceIoControl(*f.file, drivers::IOCTL_ZIMO_VENDOR_REQUEST, in, out));
  }
  state.SetLabel("ZimoUSB and the USB bus in process");
}
BENCHMARK(BM_KernelReadBack);

void BM_HostReadBack(benchmark::State& state) {
  platform::DeviceFile& f = Shared().device;
  const uint8_t in = rq::kReadBack;
  uint8_t out[48];
  // The same check made through the socket, where the length arrives as bytes_returned.
  if (f.DeviceIoControl(drivers::IOCTL_ZIMO_VENDOR_REQUEST, &in, 1, out, 48).bytes_returned != 48) {
    state.SkipWithError("the read-back did not come");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        f.DeviceIoControl(drivers::IOCTL_ZIMO_VENDOR_REQUEST, &in, 1, out, 48));
  }
  state.SetLabel("through the driver host's socket");
}
// Real time, because the work happens in the driver host and not on this thread's CPU clock.
BENCHMARK(BM_HostReadBack)->UseRealTime();

// ---- A command and its reply: "I10", read as lines ---------------------------------

void BM_RawCommandExchange(benchmark::State& state) {
  cardsim::UsbAttachment& port = Shared().port();
  for (auto _ : state) {
    // Sends the 3 command bytes, then reads up to 4096 bytes of the reply in one block.
    port.Control(cardsim::UsbSetup{rq::kVendor, rq::kSendLine, 0, 0, 3}, "I10");
    benchmark::DoNotOptimize(
        port.Control(cardsim::UsbSetup{rq::kIn | rq::kVendor, rq::kReadBlock, 0, 0, 4096}, ""));
  }
  state.SetLabel("one send, one block read");
}
BENCHMARK(BM_RawCommandExchange);

void BM_HostCommandExchange(benchmark::State& state) {
  platform::DeviceFile& f = Shared().device;
  drivers::LineIoBlock line{};
  for (auto _ : state) {
    // Sends 4 bytes, the command and its terminating NUL, then reads lines until a read returns a
    // status other than kLineCr.
    f.DeviceIoControl(drivers::IOCTL_ZIMO_BUS_SEND_LINE, "I10", 4, nullptr, 0);
    do {
      // Reset before each read, because the same block carries the reply back.
      line.requested = 256;
      f.DeviceIoControl(drivers::IOCTL_ZIMO_BUS_GET_LINE, &line, sizeof(line), &line, sizeof(line));
    } while (line.status == drivers::kLineCr);
  }
  state.SetLabel("one send and two line reads");
}
BENCHMARK(BM_HostCommandExchange)->UseRealTime();

// ---- DPR: 4096 bytes, one vendor request -------------------------------------------

void BM_RawDprRead4096(benchmark::State& state) {
  cardsim::UsbAttachment& port = Shared().port();
  const cardsim::UsbSetup setup{rq::kIn | rq::kVendor, rq::kReadDpr, 0, 0, 4096};
  for (auto _ : state) benchmark::DoNotOptimize(port.Control(setup, ""));
  // Counting 4096 bytes per iteration makes the report show throughput.
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_RawDprRead4096);

void BM_HostDprRead4096(benchmark::State& state) {
  platform::DeviceFile& f = Shared().device;
  // The DPR offset is passed as the 4-byte input.
  uint32_t offset = 0;
  std::vector<uint8_t> out(4096);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        f.DeviceIoControl(drivers::IOCTL_ZIMO_DPR_READ, &offset, 4, out.data(), 4096));
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_HostDprRead4096)->UseRealTime();

}  // namespace

// Each road over the raw exchange on the card's port, after the table.
int main(int argc, char** argv) {
  // Benchmarks registered with UseRealTime are named with a "/real_time" suffix, so the kernel
  // read-back is paired under its plain name.
  return zimo::bench::PairedMain(
      argc, argv,
      {{"BM_KernelReadBack", "BM_RawReadBack"},
       {"BM_HostReadBack/real_time", "BM_RawReadBack"},
       {"BM_HostCommandExchange/real_time", "BM_RawCommandExchange"},
       {"BM_HostDprRead4096/real_time", "BM_RawDprRead4096"}});
}
