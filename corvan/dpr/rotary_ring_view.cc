#include "dpr/rotary_ring_view.h"

#include <array>
#include <atomic>
#include <chrono>

#include "corvan/internal/shared_table.h"
#include "dpr/dpr_map.h"
#include "link/library_app.h"
#include "platform/process.h"

namespace zimo::corvan {
namespace {

constexpr std::uint32_t kDescriptorBytes = sizeof(RotBufDescriptor);

struct Reading {
  const SharedDeviceBlock* block = nullptr;  // the table it was read under
  RotBufDescriptor descriptor{};
  std::uint32_t stamp = 0;  // the stamp before it was read
  int puts = 0;             // puts made on it since
  bool known = false;
};
std::array<std::array<Reading, kRotaryDescriptors>, kRealDevices> g_readings;

SharedDeviceBlock* BlockOf(int device) {
  return IsRealDevice(device) ? App().Block(device) : nullptr;
}

Reading* ReadingOf(int device, int n) {
  if (!IsRealDevice(device) || n < 0 || n >= kRotaryDescriptors) return nullptr;
  return &g_readings[static_cast<std::size_t>(device)][static_cast<std::size_t>(n)];
}

std::atomic_ref<std::uint32_t> StampOf(SharedDeviceBlock& block) {
  return std::atomic_ref<std::uint32_t>(block.RotaryDescriptorStamp);
}

// The stamp after `stamp`. A table's first stamp comes from this process
// and the time rather than from 1, so that a reading kept from an earlier
// table of the same name cannot meet its old stamp again by counting.
std::uint32_t NextStamp(std::uint32_t stamp) {
  if (stamp == 0) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    stamp = static_cast<std::uint32_t>(platform::CurrentProcessId()) * 2654435761u ^
            static_cast<std::uint32_t>(now) ^ static_cast<std::uint32_t>(now >> 32);
    return stamp != 0 ? stamp : 1;
  }
  return stamp + 1 != 0 ? stamp + 1 : 1;
}

bool MeetsADescriptor(bool spran, std::uint32_t offset, std::uint64_t length) {
  const std::uint64_t first = RotaryDescriptorOffset(spran, 0);
  const std::uint64_t end = RotaryDescriptorOffset(spran, kRotaryDescriptors - 1) + kDescriptorBytes;
  if (length == 0 || offset >= end || offset + length <= first) return false;
  for (int n = 0; n < kRotaryDescriptors; ++n) {
    const std::uint64_t at = RotaryDescriptorOffset(spran, n);
    if (offset < at + kDescriptorBytes && offset + length > at) return true;
  }
  return false;
}

}  // namespace

std::uint32_t RotaryDescriptorStamp(int device) {
  SharedDeviceBlock* block = BlockOf(device);
  return block != nullptr ? StampOf(*block).load() : 0;
}

void NoteDprWrite(int device, std::uint32_t offset, std::uint64_t length) {
  SharedDeviceBlock* block = BlockOf(device);
  if (block == nullptr || !MeetsADescriptor(block->SpranFlag != 0, offset, length)) return;
  std::atomic_ref<std::uint32_t> stamp = StampOf(*block);
  std::uint32_t seen = stamp.load();
  while (!stamp.compare_exchange_weak(seen, NextStamp(seen))) {
  }
}

bool TrustedRingReading(int device, int n, int count, RotBufDescriptor* descriptor) {
  const Reading* r = ReadingOf(device, n);
  SharedDeviceBlock* block = BlockOf(device);
  if (r == nullptr || !r->known || block == nullptr || r->block != block ||
      r->puts >= kPutsBetweenReads || StampOf(*block).load() != r->stamp) {
    return false;
  }
  const RotBufDescriptor& d = r->descriptor;
  if (d.Size == 0) return false;
  std::int64_t room = std::int64_t{d.CardIndex} - (std::int64_t{d.HostIndex} + 4) % d.Size;
  if (room < 0) room += d.Size;
  if (room < count) return false;  // the card may have made room since: read again
  *descriptor = d;
  return true;
}

void KeepRingReading(int device, int n, const RotBufDescriptor& descriptor, std::uint32_t stamp) {
  Reading* r = ReadingOf(device, n);
  if (r == nullptr) return;
  r->block = BlockOf(device);
  r->descriptor = descriptor;
  r->stamp = stamp;
  r->puts = 0;
  r->known = r->block != nullptr;
}

void RingPutWritten(int device, int n, std::uint16_t host_index) {
  Reading* r = ReadingOf(device, n);
  if (r == nullptr || !r->known) return;
  // The put's own write moved the stamp on once; any other move means
  // another write may have changed the descriptor.
  if (r->stamp == 0 || RotaryDescriptorStamp(device) != NextStamp(r->stamp)) {
    r->known = false;
    return;
  }
  r->stamp = NextStamp(r->stamp);
  r->descriptor.HostIndex = host_index;
  ++r->puts;
}

void ForgetRingReading(int device, int n) {
  if (Reading* r = ReadingOf(device, n)) r->known = false;
}

}  // namespace zimo::corvan
