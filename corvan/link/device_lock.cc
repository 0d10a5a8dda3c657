#include "link/device_lock.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "corvan/command_api.h"
#include "link/library_app.h"
#include "platform/debug.h"

namespace zimo::corvan {
namespace {

// What the calling thread holds of each device: the very handles it took
// (a close may drop the record's handles meanwhile; they stay alive here
// until this thread lets go), how often it took the device lock, and how
// many of its exchanges on the device are running. The link lock is taken
// with the device lock and kept while that is held, but let go before this
// thread waits for any other lock while none of its exchanges on the
// device runs (the next exchange takes it again): a caller who waits for a
// device lock never holds a lock it cannot see.
struct Hold {
  std::shared_ptr<platform::NamedMutex> device;
  std::shared_ptr<platform::NamedMutex> link;
  bool link_held = false;
  int depth = 0;
  int exchanges = 0;
};

Hold& HoldOf(int device) {
  thread_local Hold holds[kDeviceSlots];
  return holds[device];
}

// Lets go of the link locks that this thread keeps only between
// exchanges; an exchange that is running keeps its own.
void DropIdleLinks() {
  for (int d = 0; d < kDeviceSlots; ++d) {
    Hold& hold = HoldOf(d);
    if (hold.depth > 0 && hold.link_held && hold.exchanges == 0) {
      (void)hold.link->Unlock();
      hold.link_held = false;
    }
  }
}

// 0 taken, 1 abandoned (taken), -1 failed. A lock that is not free at once
// is waited for only after this thread has let go of its idle link locks.
int Take(platform::NamedMutex& mutex, int device) {
  platform::Status s = mutex.Lock(std::chrono::milliseconds(0));
  if (s.code() == platform::Code::kTimeout) {
    DropIdleLinks();
    s = mutex.Lock();
  }
  if (s.ok()) return 0;
  if (s.code() == platform::Code::kAbandoned) return 1;
  platform::DebugPrintf("MutexZimo%d: %s\n", device, s.ToString().c_str());
  return -1;
}

// Takes the link's lock for a hold that does not have it (again); true when
// its last holder ended holding it.
bool TakeLink(int device, Hold& hold) {
  if (hold.link_held || hold.link == nullptr) return false;
  const int taken = Take(*hold.link, device);
  if (taken < 0) return false;  // the exchanges go on under the device lock alone
  hold.link_held = true;
  return taken > 0;
}

}  // namespace

int LinkHomeDevice(int device) {
  if (device < 0 || device >= kDeviceSlots) return device;
  DeviceUserHandle* user = App().User(device);
  if (user == nullptr || user->Transport == nullptr) return device;
  const int home = user->Transport->opener_device;
  return home >= 0 && home < kDeviceSlots ? home : device;
}

void MarkLinkUnsettled(int device) {
  const int home = LinkHomeDevice(device);
  if (!IsRealDevice(home)) return;
  if (SharedDeviceBlock* block = App().Block(home)) block->LinkUnsettled = 1;
}

std::uint32_t LockDevice(int device) {
  DeviceUserHandle* user = App().User(device);
  if (user == nullptr || device < 0 || device >= kDeviceSlots) return kWaitObject0;
  Hold& hold = HoldOf(device);
  if (hold.depth > 0) {
    ++hold.depth;
    return kWaitObject0;
  }
  std::shared_ptr<platform::NamedMutex> mutex = user->CommandMutex.Share();
  if (mutex == nullptr) return kWaitObject0;
  return LockDeviceWith(device, std::move(mutex), user->LinkMutex.Share());
}

std::uint32_t LockDeviceWith(int device, std::shared_ptr<platform::NamedMutex> mutex,
                             std::shared_ptr<platform::NamedMutex> link) {
  if (device < 0 || device >= kDeviceSlots || mutex == nullptr) return kWaitFailed;
  Hold& hold = HoldOf(device);
  if (hold.depth > 0) {
    ++hold.depth;
    return kWaitObject0;
  }
  const int taken = Take(*mutex, device);
  if (taken < 0) return kWaitFailed;
  hold.device = std::move(mutex);
  hold.link = std::move(link);
  hold.link_held = false;
  hold.exchanges = 0;
  hold.depth = 1;
  const bool link_abandoned = TakeLink(device, hold);
  if (taken == 0 && !link_abandoned) {
    // A downloader killed while it had let the lock go for a report.
    CloseAbandonedDownload(device);
    return kWaitObject0;
  }
  // Its last holder ended in the middle of an exchange: the answer to its
  // command may still be coming. The next exchange settles the link first.
  MarkLinkUnsettled(device);
  CloseAbandonedDownload(device);
  return taken > 0 ? kWaitAbandoned : kWaitObject0;
}

void BeginExchangeHold(int device) {
  if (device < 0 || device >= kDeviceSlots) return;
  Hold& hold = HoldOf(device);
  if (hold.depth == 0) return;
  ++hold.exchanges;
  if (TakeLink(device, hold)) {
    MarkLinkUnsettled(device);
    CloseAbandonedDownload(device);
  }
}

void EndExchangeHold(int device) {
  if (device < 0 || device >= kDeviceSlots) return;
  Hold& hold = HoldOf(device);
  if (hold.depth > 0 && hold.exchanges > 0) --hold.exchanges;
}

namespace {

// Whether a download recorded as `owner` (a process id) was left unfinished
// by a process that has ended. While that process lives, its download goes
// on (between two reports it lets the lock go, and a client that dies
// holding the lock then is not the download).
bool DownloadAbandoned(std::uint32_t owner) {
  if (owner == 0) return false;
  const auto pid = static_cast<pid_t>(owner);
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void CloseAbandonedDownload(int device) {
  thread_local bool closing = false;
  if (closing || !IsRealDevice(device)) return;
  SharedDeviceBlock* block = App().Block(device);
  const DeviceUserHandle* user = App().User(device);
  if (block == nullptr || user == nullptr || user->Transport == nullptr) return;
  // A download on any device number of this link (the same Location and
  // Enumeration: the same card) left the card's program buffer open:
  // everything sent now would be stored in it instead of run.
  bool abandoned = false;
  for (int d = 0; d < kRealDevices; ++d) {
    const SharedDeviceBlock* other = App().Block(d);
    if (other != nullptr && other->Location == block->Location &&
        other->Enumeration == block->Enumeration && DownloadAbandoned(other->DownloadBusy)) {
      abandoned = true;
    }
  }
  if (!abandoned) return;
  // Close it as the download would have, once for the card.
  closing = true;
  platform::DebugPrintf("Device %d: closing the buffer of a download that ended unfinished\n",
                        device);
  char reply[80];
  (void)ZimoGetResponseA(DeviceNumberFromIndex(device), reply, sizeof reply, "CLOSE");
  for (int d = 0; d < kRealDevices; ++d) {
    SharedDeviceBlock* other = App().Block(d);
    if (other != nullptr && other->Location == block->Location &&
        other->Enumeration == block->Enumeration && DownloadAbandoned(other->DownloadBusy)) {
      other->DownloadBusy = 0;
    }
  }
  closing = false;
}

int ReleaseDevice(int device) {
  if (device < 0 || device >= kDeviceSlots) return 0;
  Hold& hold = HoldOf(device);
  if (hold.depth == 0) return 0;
  if (--hold.depth > 0) return 1;
  if (hold.link_held) (void)hold.link->Unlock();
  const bool released = hold.device->Unlock().ok();
  hold.device.reset();
  hold.link.reset();
  hold.link_held = false;
  hold.exchanges = 0;
  return released ? 1 : 0;
}

bool HoldsDevice(int device) {
  return device >= 0 && device < kDeviceSlots && HoldOf(device).depth > 0;
}

}  // namespace zimo::corvan

extern "C" {

std::uint32_t LockZimo(std::uint32_t device) {
  return zimo::corvan::LockDevice(zimo::corvan::IndexFromDeviceNumber(device));
}

std::int32_t ReleaseZimo(std::uint32_t device) {
  return zimo::corvan::ReleaseDevice(zimo::corvan::IndexFromDeviceNumber(device));
}

}  // extern "C"
