// Motion lines into binary rotary buffers: through the library
// (ZimoDPRAsciiStrToRotA: upper-casing, parsing, encoding, the room check
// and the put) beside the shortest road for the same line, both timed in
// turns against the same card in the same run.
//  - PCI card behind zimo-drvhost: the library puts into ring 0; the floor
//    puts the already encoded words into ring 1 with the driver's controls
//    on the library's own driver handle (the same connection to the driver
//    host as the library's): it reads the ring's descriptor (the card's
//    error bit and card index: a put into a ring in error must fail, and
//    the room must come from where the card is now), writes the words at
//    the host index, then the new host index. Three driver requests: what
//    any sound put needs. Each ring is emptied, outside the timing, when
//    the next line would not fit without wrapping, as a card that has run
//    everything would leave it.
//  - Ethernet card on a loopback address: the library stages the line and
//    sends the block in one request that the card writes into its ring;
//    the floor is that one staging request made directly with the encoded
//    line (the fewest requests that put the words into the ring and move
//    the host index). Ring 0 is emptied between timed puts.
// Each prints its ratio and its target on one line after the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/paired_times.h"
#include "cardsim/attach_eth.h"
#include "cardsim/card.h"
#include "corvan/device_api.h"
#include "corvan/dpr_api.h"
#include "corvan/internal/shared_table.h"
#include "corvan/eth_api.h"
#include "corvan/rotary_api.h"
#include "dpr/dpr_map.h"
#include "dpr/rotary_reset.h"
#include "drivers/zimo_ioctl.h"
#include "link/driver_device.h"
#include "link/eth_transport.h"
#include "link/library_app.h"
#include "platform/file_mapping.h"

namespace {

using namespace zimo;
using bench::Fail;

constexpr char kLine[] = "LINEAR X10.5 Y-3.25 Z7 F100";
constexpr int kRingWords = 1000;
constexpr double kTarget = 1.2;

// The line's words as the converter makes them, once.
struct Encoded {
  std::uint8_t block[608] = {};
  int words = 0;
};
Encoded EncodeOnce() {
  Encoded e;
  char text[sizeof kLine];
  std::memcpy(text, kLine, sizeof kLine);
  e.words = ZimoDPRAsciiStrToBinary(0, text, e.block);
  if (e.words <= 0) Fail("encoding the line");
  return e;
}

// Empties ring n as a card that has run everything would leave it.
void EmptyRing(int n) {
  corvan::RotBufDescriptor d{};
  corvan::ZimoDPRGetRotBufDescriptor(0, n, &d);
  d.HostIndex = 0;
  d.CardIndex = 0;
  corvan::ZimoDPRSetRotBufDescriptor(0, n, &d);
}

// The library's put of the line into ring 0, timed.
bool TimedLibraryPut(zimo::bench::PairedTimes& times) {
  char text[sizeof kLine];
  std::memcpy(text, kLine, sizeof kLine);
  const auto start = zimo::bench::PairedTimes::Clock::now();
  const int r = ZimoDPRAsciiStrToRotA(0, text, 0);
  times.AddLibrary(zimo::bench::PairedTimes::Clock::now() - start);
  return r == 0;
}

// The converter alone (upper-casing, parsing, encoding) on the same line,
// timed once an iteration: its median goes out as convert_us, the part of
// library_us that is no driver request.
class ConverterTimes {
 public:
  void Time() {
    char text[sizeof kLine];
    std::memcpy(text, kLine, sizeof kLine);
    std::uint8_t block[608];
    const auto start = zimo::bench::PairedTimes::Clock::now();
    benchmark::DoNotOptimize(ZimoDPRAsciiStrToBinary(0, text, block));
    micros_.push_back(std::chrono::duration<double, std::micro>(
                          zimo::bench::PairedTimes::Clock::now() - start)
                          .count());
  }
  void Report(benchmark::State& state) {
    if (micros_.empty()) return;
    std::nth_element(micros_.begin(), micros_.begin() + static_cast<std::ptrdiff_t>(micros_.size() / 2),
                     micros_.end());
    state.counters["convert_us"] = micros_[micros_.size() / 2];
  }

 private:
  std::vector<double> micros_;
};

// Ring 1 of the PCI card written with the driver's controls directly.
class DirectRing {
 public:
  DirectRing() {
    corvan::RotBufDescriptor d{};
    if (corvan::ZimoDPRGetRotBufDescriptor(0, 1, &d) == 0 || d.Size == 0) Fail("ring 1");
    const corvan::SharedDeviceBlock* block = corvan::App().Block(0);
    ring_ = (d.Start - block->DprCardBase) * 4;
    size_ = d.Size;
    descriptor_ = corvan::RotaryDescriptorOffset(false, 1);
    host_index_ = descriptor_ + 4;
  }

  // The descriptor, then the words at its host index when the ring is not
  // in error and has room, then the new host index: false when the driver
  // refused any of them or the ring could not take the words.
  bool Put(const Encoded& e) {
    corvan::RotBufDescriptor d{};
    std::uint32_t offset = descriptor_;
    const platform::IoControlResult read =
        corvan::DriverIoctl(0, drivers::IOCTL_ZIMO_DPR_READ, &offset, sizeof offset, &d, sizeof d);
    if (!read.ok || read.bytes_returned != sizeof d || (d.Status & 0x8000) != 0) return false;
    const std::int64_t words = e.words;
    std::int64_t room = std::int64_t{d.CardIndex} - (std::int64_t{d.HostIndex} + 4) % size_;
    if (room < 0) room += size_;
    if (room < words || d.HostIndex + words >= size_) return false;  // MakeRoom keeps both away
    std::uint32_t at = ring_ + 4u * d.HostIndex;
    if (!Control(drivers::IOCTL_ZIMO_DPR_WRITE, e.block, static_cast<std::uint32_t>(4 * words),
                 &at, sizeof at)) {
      return false;
    }
    host_ = d.HostIndex + static_cast<std::uint32_t>(words);
    std::uint16_t index = static_cast<std::uint16_t>(host_);
    offset = host_index_;
    return Control(drivers::IOCTL_ZIMO_DPR_WRITE_WORD, &index, sizeof index, &offset,
                   sizeof offset);
  }

  // Host and card index back to 0 when the next line would not fit
  // without wrapping.
  bool MakeRoom(int words) {
    if (host_ + static_cast<std::uint32_t>(words) + 4 < size_) return true;
    const std::uint32_t both = 0;  // the host index and, after it, the card index
    std::uint32_t offset = host_index_;
    host_ = 0;
    return Control(drivers::IOCTL_ZIMO_DPR_WRITE, &both, sizeof both, &offset, sizeof offset);
  }

 private:
  // A driver control on the library's own handle (the same connection to
  // the driver host as the library's puts), past the library's DPR layer.
  static bool Control(std::uint32_t code, const void* in, std::uint32_t in_size, void* out,
                      std::uint32_t out_size) {
    return corvan::DriverIoctl(0, code, in, in_size, out, out_size).ok;
  }

  std::uint32_t ring_ = 0;
  std::uint32_t size_ = 0;
  std::uint32_t descriptor_ = 0;
  std::uint32_t host_index_ = 0;
  std::uint32_t host_ = 0;
};

void RunPci(benchmark::State& state) {
  const Encoded encoded = EncodeOnce();
  DirectRing direct;
  int library_host = 0;
  zimo::bench::PairedTimes times;
  ConverterTimes converter;
  using Clock = zimo::bench::PairedTimes::Clock;
  for (auto _ : state) {
    if (library_host + encoded.words + 4 >= kRingWords) {
      EmptyRing(0);
      library_host = 0;
    }
    if (!TimedLibraryPut(times)) {
      state.SkipWithError("the library's put failed");
      break;
    }
    library_host += encoded.words;
    if (!direct.MakeRoom(encoded.words)) {
      state.SkipWithError("emptying the direct ring failed");
      break;
    }
    const auto start = Clock::now();
    const bool written = direct.Put(encoded);
    times.AddDirect(Clock::now() - start);
    if (!written) {
      state.SkipWithError("the direct write failed");
      break;
    }
    converter.Time();
  }
  times.Report(state, kTarget);
  converter.Report(state);
  state.SetItemsProcessed(state.iterations());
}

void RunEthernet(benchmark::State& state) {
  const Encoded encoded = EncodeOnce();
  // The staging request's payload: the command's byte count, its words.
  std::uint8_t staged[2 + sizeof encoded.block];
  const std::uint32_t bytes = static_cast<std::uint32_t>(4 * encoded.words);
  staged[0] = static_cast<std::uint8_t>(bytes);
  staged[1] = static_cast<std::uint8_t>(bytes >> 8);
  std::memcpy(staged + 2, encoded.block, bytes);
  zimo::bench::PairedTimes times;
  using Clock = zimo::bench::PairedTimes::Clock;
  for (auto _ : state) {
    EmptyRing(0);
    if (!TimedLibraryPut(times)) {
      state.SkipWithError("the library's put failed");
      break;
    }
    EmptyRing(0);
    std::uint16_t first = 0, second = 0;
    const auto start = Clock::now();
    const std::int32_t got = EthRotBufPut(0, 0, staged, 2 + bytes, &first, &second);
    times.AddDirect(Clock::now() - start);
    if (got != 4 || (second & 0xFF) != 0) {  // the card's code 0: all taken
      state.SkipWithError("the direct staging request failed");
      break;
    }
  }
  times.Report(state, kTarget);
  state.SetItemsProcessed(state.iterations());
}

// A simulated PCI card behind the driver host, device 0 opened through the
// library with a table of this program's own; rings 0 and 1.
class PciBench {
 public:
  PciBench() {
    // The whole variable area for the rings, as a configured
    // "DualPortRamVar" of 0x1000 gives it.
    corvan::App().Block(0)->VbgNextFree = corvan::kDprCardEndOlder;
    if (ZimoDPRRotBufChange(0, 0, kRingWords) != 0) Fail("setting up ring 0");
    if (ZimoDPRRotBufChange(0, 1, kRingWords) != 0) Fail("setting up ring 1");
  }

 private:
  bench::DriverHostDevice device_{"pci older", "ZimoPCI0", corvan::kLocationPci, true};
};

// The simulated card on a loopback address of this program, device 0
// registered as an Ethernet card and its socket opened.
class EthBench {
 public:
  EthBench() {
    std::uint32_t ip = 0;
    auto eth = bench::ServeOnLoopback(card_, 78, &ip);
    if (!eth.ok()) Fail("the card's Ethernet port: " + eth.status().ToString());
    eth_ = std::move(eth.value());
    corvan::SharedDeviceTable* table = bench::CreateSharedTable(mapping_);
    if (table == nullptr) Fail("the device table");
    corvan::RegisterDevice(0, corvan::kLocationEthernet, 0, table);
    if (corvan::EthOpen(0, ip) == nullptr) Fail("the card's socket");
    corvan::SharedDeviceBlock& block = table->Devices[0];
    block.DprCardBase = corvan::kDprCardStartOlder;
    block.VbgNextFree = corvan::kDprCardEndOlder;
    block.CardMotorCount = 8;
    block.CardVariableCount = 1024;
    corvan::App().User(0)->DprAvailable = 1;
    if (ZimoDPRRotBufChange(0, 0, kRingWords) != 0) Fail("setting up ring 0");
  }
  ~EthBench() {
    corvan::EthClose(0);
    corvan::App().End();
    if (eth_) eth_->Stop();
  }

 private:
  zimo::testing::TempHome home_;
  cardsim::Card card_{cardsim::CardModel::Older()};
  std::unique_ptr<cardsim::EthAttachment> eth_;
  platform::FileMapping mapping_;
};

void BM_RotaryLinesPci(benchmark::State& state) {
  PciBench bench;
  RunPci(state);
}

void BM_RotaryLinesEthernet(benchmark::State& state) {
  EthBench bench;
  RunEthernet(state);
}

BENCHMARK(BM_RotaryLinesPci)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_RotaryLinesEthernet)->UseRealTime()->Iterations(2000);

}  // namespace

int main(int argc, char** argv) { return zimo::bench::PairedMain(argc, argv); }
