#include "link/device_lock.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "corvan/command_api.h"
#include "link/ascii_channel.h"
#include "link/library_app.h"
#include "link/pending_restore.h"
#include "platform/debug.h"
#include "platform/process.h"

namespace zimo::corvan {
namespace {

// What the calling thread holds of each device: the very handles it took
// (a close may drop the record's handles meanwhile; they stay alive here
// until this thread lets go), how often it took the device lock, and how
// many of its exchanges on the device are running. The link lock is taken
// by each exchange and let go at its end, so that a thread holding a
// device's lock between its exchanges keeps no other device number of the
// link waiting: only while the card still owes the answer to what the
// thread sent (a line sent, or part of a reply read, by one call and the
// rest read by the next) is it kept from one exchange to the next, and an
// open keeps it for its whole hold. A link kept between exchanges is let
// go before this thread waits for any other lock (the next exchange takes
// it again): a caller who waits for a device lock never holds a lock it
// cannot see.
struct Hold {
  std::shared_ptr<platform::NamedMutex> device;
  std::shared_ptr<platform::NamedMutex> link;
  bool link_held = false;
  bool pinned = false;         // the link kept for the whole hold (an open)
  bool reply_pending = false;  // the card still owes the answer to a call
  int depth = 0;
  int exchanges = 0;
};

Hold& HoldOf(int device) {
  thread_local Hold holds[kDeviceSlots];
  return holds[device];
}

// Whether this thread's writer has the device's card buffer open (its mark
// is set): while it also holds the device's lock, the link stays with it
// between its exchanges, so that no line of another device number of the
// card lands in its buffer.
bool& WritingOn(int device) {
  thread_local bool writing[kDeviceSlots] = {};
  return writing[device];
}

// Lets go of the link locks that this thread keeps only between
// exchanges; an exchange that is running keeps its own. A reply the card
// still owes the thread is given up with the link: keeping the link while
// waiting could wait for ever on a holder of the awaited lock that waits
// for the link, and another device number's exchange must not read that
// reply as its own. The link is marked unsettled, so that the next
// exchange on it clears the reply first; the thread's later read of it
// fails.
void DropIdleLinks() {
  for (int d = 0; d < kDeviceSlots; ++d) {
    Hold& hold = HoldOf(d);
    if (hold.depth > 0 && hold.link_held && hold.exchanges == 0) {
      if (hold.reply_pending) {
        MarkLinkUnsettled(d);
        hold.reply_pending = false;
      }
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

namespace {

int WaitOutWriterGaps(int device, platform::NamedMutex& mutex, int taken);

// Takes the device's lock; with `pin` also its link's, kept until the hold
// ends.
std::uint32_t LockDeviceHold(int device, std::shared_ptr<platform::NamedMutex> mutex,
                             std::shared_ptr<platform::NamedMutex> link, bool pin) {
  if (device < 0 || device >= kDeviceSlots || mutex == nullptr) return kWaitFailed;
  Hold& hold = HoldOf(device);
  if (hold.depth > 0) {
    ++hold.depth;
    return kWaitObject0;
  }
  int taken = Take(*mutex, device);
  if (taken < 0) return kWaitFailed;
  taken = WaitOutWriterGaps(device, *mutex, taken);
  if (taken < 0) return kWaitFailed;
  hold.device = std::move(mutex);
  hold.link = std::move(link);
  hold.link_held = false;
  hold.pinned = pin;
  hold.reply_pending = false;
  hold.exchanges = 0;
  hold.depth = 1;
  const bool link_abandoned = pin && TakeLink(device, hold);
  if (taken == 0 && !link_abandoned) {
    // A writer killed while it had let the lock go.
    CloseAbandonedDownload(device);
    return kWaitObject0;
  }
  // Its last holder ended in the middle of an exchange, or between two of
  // them: the answer to its command may still be coming. The next exchange
  // settles the link first.
  MarkLinkUnsettled(device);
  CloseAbandonedDownload(device);
  return taken > 0 ? kWaitAbandoned : kWaitObject0;
}

}  // namespace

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
  return LockDeviceHold(device, std::move(mutex), user->LinkMutex.Share(), false);
}

std::uint32_t LockDeviceWith(int device, std::shared_ptr<platform::NamedMutex> mutex,
                             std::shared_ptr<platform::NamedMutex> link) {
  return LockDeviceHold(device, std::move(mutex), std::move(link), true);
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

void NoteExchangeEnd(int device, std::uint32_t word) {
  if (device < 0 || device >= kDeviceSlots) return;
  Hold& hold = HoldOf(device);
  // Every end of a response (its acknowledge, an error, a time-out or a
  // failure) has the top status bit; a line or a sent text without it
  // leaves the rest of the answer to come.
  if (hold.depth > 0) hold.reply_pending = (word & kStatusAck) == 0;
}

void NoteResponseDropped(int device) {
  if (device < 0 || device >= kDeviceSlots) return;
  Hold& hold = HoldOf(device);
  if (hold.depth == 0 || !hold.reply_pending) return;
  // The reply may still be on its way: the link is settled (its clearing
  // waits for the card's own mark of the end of its output), not only
  // emptied of what has arrived.
  MarkLinkUnsettled(device);
  hold.reply_pending = false;
}

void EndExchangeHold(int device) {
  if (device < 0 || device >= kDeviceSlots) return;
  Hold& hold = HoldOf(device);
  if (hold.depth == 0 || hold.exchanges == 0) return;
  if (--hold.exchanges > 0) return;
  if (hold.link_held && !hold.pinned && !hold.reply_pending && !WritingOn(device)) {
    (void)hold.link->Unlock();
    hold.link_held = false;
  }
}

namespace {

// This process's id as the cards' marks hold it. Every first take of a
// device lock compares the marks with it, so it is asked of the system once
// (and again in a child after a fork), not at each take.
std::atomic<std::uint32_t> g_own_pid{0};

std::uint32_t OwnPid() {
  static const bool forget_in_child = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_own_pid.store(0, std::memory_order_relaxed); });
    return true;
  }();
  (void)forget_in_child;
  std::uint32_t pid = g_own_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<std::uint32_t>(::getpid());
    g_own_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// Whether a writer recorded as `owner` (a process id) left the card's buffer
// by ending. While that process lives, its writer goes on (between two of
// its exchanges or reports it lets the lock go, and a client that dies
// holding the lock then is not the writer). A process that ended and that
// its parent has not reaped yet (a zombie) has ended: it writes no more.
bool WriterEnded(std::uint32_t owner) {
  if (owner == 0 || owner == kBufferLeftOpen) return false;
  return owner != OwnPid() && !platform::IsProcessAlive(static_cast<pid_t>(owner));
}

// Whether a buffer recorded as `owner` is to be closed by the next holder.
bool LeftOpen(std::uint32_t owner) { return owner == kBufferLeftOpen || WriterEnded(owner); }

std::uint32_t LoadMark(const SharedDeviceBlock& block) {
  return __atomic_load_n(&block.DownloadBusy, __ATOMIC_SEQ_CST);
}

// Replaces `expected` by `value`, unless another writer marked meanwhile.
void SwapMark(SharedDeviceBlock& block, std::uint32_t expected, std::uint32_t value) {
  (void)__atomic_compare_exchange_n(&block.DownloadBusy, &expected, value, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

bool SameCard(const SharedDeviceBlock& a, const SharedDeviceBlock& b) {
  return a.Location == b.Location && a.Enumeration == b.Enumeration;
}

// The device's last error as ZimoGetError reads it, and putting one back.
std::int32_t DeviceLastError(int device) {
  AsciiChannel* channel = ChannelOfDevice(device);
  return channel != nullptr ? channel->LastError(device) : LinkErrorOf(device);
}

void PutBackLastError(int device, std::int32_t code) {
  if (AsciiChannel* channel = ChannelOfDevice(device)) {
    channel->SetLastError(device, code);
  } else {
    SetLinkError(device, code);
  }
}

}  // namespace

bool CardAnswered(std::uint32_t word) {
  const std::uint32_t status = word & kStatusMask;
  return status == kStatusAck || status == kStatusCardError;
}

bool SendBufferClose(int device) {
  if (!IsRealDevice(device)) return false;
  char reply[80];
  return CardAnswered(
      ZimoGetResponseExA(DeviceNumberFromIndex(device), reply, sizeof reply, "CLOSE"));
}

void CloseAbandonedDownload(int device) {
  thread_local bool closing = false;
  if (closing || !IsRealDevice(device)) return;
  SharedDeviceBlock* block = App().Block(device);
  const DeviceUserHandle* user = App().User(device);
  if (block == nullptr || user == nullptr || user->Transport == nullptr) return;
  // A writer on any device number of this link (the same card) left the
  // card's buffer open: everything sent now would be stored in it instead
  // of run.
  std::uint32_t seen[kRealDevices] = {};
  bool open = false;
  for (int d = 0; d < kRealDevices; ++d) {
    const SharedDeviceBlock* other = App().Block(d);
    if (other == nullptr || !SameCard(*other, *block)) continue;
    seen[d] = LoadMark(*other);
    if (LeftOpen(seen[d])) {
      open = true;
    } else {
      seen[d] = 0;
    }
  }
  if (!open) return;
  // Close it as the writer would have, once for the card, and put back
  // what a procedure that ended had changed for its run (pending_restore.h).
  // These exchanges are the lock's, not its holder's: the device's last
  // error stays what the holder's (or the writer's procedure's) last
  // exchange left, so that a caller who takes the lock only to ask why its
  // procedure failed still reads the cause, not the answered close's 0.
  closing = true;
  const std::int32_t kept_error = DeviceLastError(device);
  platform::DebugPrintf("Device %d: closing the buffer a writer left open\n", device);
  const bool closed = SendBufferClose(device) && SendPendingRestore(device);
  if (!closed) {
    platform::DebugPrintf("Device %d: the card did not answer the buffer close\n", device);
  }
  PutBackLastError(device, kept_error);
  for (int d = 0; d < kRealDevices; ++d) {
    SharedDeviceBlock* other = App().Block(d);
    if (other == nullptr || seen[d] == 0) continue;
    if (closed) {
      SwapMark(*other, seen[d], 0);
    } else if (seen[d] != kBufferLeftOpen) {
      SwapMark(*other, seen[d], kBufferLeftOpen);
    }
  }
  closing = false;
}

namespace {

// The writers of this process that have marked a device's card, and whether
// one of them ended with its close unanswered. The card's mark holds only
// the process id, so it is this process's last writer that takes it away
// (or leaves it as kBufferLeftOpen when any of them could not close): one
// thread's writer ending never clears the mark of another's that still
// writes, or that still has to close.
//
// `buffers` counts those of them whose lines go into a buffer they opened
// (MarkWriterBufferOpen: a download, a program writer); a procedure's mark
// of settings to put back (kept_put_back.h) opens none.
struct ProcessWriters {
  std::mutex mutex;
  int count[kDeviceSlots] = {};
  bool unclosed[kDeviceSlots] = {};
  int buffers[kDeviceSlots] = {};
  // Writers of this process that have let the card's lock go for a report
  // (BeginReportGap), per device number.
  int gaps[kDeviceSlots] = {};
};

ProcessWriters& Writers() {
  static ProcessWriters writers;
  return writers;
}

// Whether a writer of another process that still runs has the card's buffer
// open (its mark on any device number of the card): it has let the lock go
// only for a report, and every line sent now would be stored in its buffer.
// False while a writer of this process has a buffer of the card open: its
// own lines go where it sends them, and two writers never wait on each
// other.
bool ForeignWriterOpen(int device) {
  if (!IsRealDevice(device)) return false;
  const SharedDeviceBlock* block = App().Block(device);
  if (block == nullptr) return false;
  const std::uint32_t self = OwnPid();
  bool foreign = false;
  ProcessWriters& writers = Writers();
  std::lock_guard<std::mutex> lock(writers.mutex);
  for (int d = 0; d < kRealDevices; ++d) {
    const SharedDeviceBlock* other = App().Block(d);
    if (other == nullptr || !SameCard(*other, *block)) continue;
    if (writers.count[d] > 0) return false;
    const std::uint32_t owner = LoadMark(*other);
    if (owner == 0 || owner == kBufferLeftOpen || owner == self) continue;
    if (platform::IsProcessAlive(static_cast<pid_t>(owner))) foreign = true;
  }
  return foreign;
}

// A holder of the device's lock that finds another process's writer in a
// report gap gives the lock back until the writer has taken it again, and
// so on for each of its gaps, until the writer's buffer is closed (its mark
// gone) or its process ended (the buffer is then closed as one left open).
// One gap is waited for at most kWriterGapWait: a writer that does not take
// the lock back within it is not waited for longer (its buffer may then
// store the holder's lines, as before). `taken` is Take's result; the
// result is Take's for the last take (an abandoned take is kept).
int WaitOutWriterGaps(int device, platform::NamedMutex& mutex, int taken) {
  constexpr auto kWriterGapWait = std::chrono::seconds(45);
  auto gap_start = std::chrono::steady_clock::now();
  bool abandoned = taken > 0;
  while (ForeignWriterOpen(device)) {
    if (std::chrono::steady_clock::now() - gap_start > kWriterGapWait) {
      platform::DebugPrintf("Device %d: a writer of another process kept its buffer open "
                            "without the lock for too long\n", device);
      break;
    }
    (void)mutex.Unlock();
    DropIdleLinks();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    platform::Status s = mutex.Lock(std::chrono::milliseconds(0));
    if (s.code() == platform::Code::kTimeout) {
      // The writer has the lock again: its gap ended. Wait for its next
      // one, or its end.
      const int again = Take(mutex, device);
      if (again < 0) return -1;
      if (again > 0) abandoned = true;
      gap_start = std::chrono::steady_clock::now();
    } else if (s.code() == platform::Code::kAbandoned) {
      abandoned = true;
    } else if (!s.ok()) {
      platform::DebugPrintf("MutexZimo%d: %s\n", device, s.ToString().c_str());
      return -1;
    }
  }
  return abandoned ? 1 : 0;
}

}  // namespace

bool CardMarkedBy(int device, std::uint32_t pid) {
  if (!IsRealDevice(device) || pid == 0) return false;
  const SharedDeviceBlock* block = App().Block(device);
  if (block == nullptr) return false;
  for (int d = 0; d < kRealDevices; ++d) {
    const SharedDeviceBlock* other = App().Block(d);
    if (other != nullptr && SameCard(*other, *block) && LoadMark(*other) == pid) return true;
  }
  return false;
}

namespace {

bool MarkOpen(int device, bool buffer) {
  if (!IsRealDevice(device)) return false;
  SharedDeviceBlock* block = App().Block(device);
  const DeviceUserHandle* user = App().User(device);
  if (block == nullptr || user == nullptr || user->Transport == nullptr) return false;
  ProcessWriters& writers = Writers();
  std::lock_guard<std::mutex> lock(writers.mutex);
  if (writers.count[device]++ == 0) writers.unclosed[device] = false;
  if (buffer) ++writers.buffers[device];
  __atomic_store_n(&block->DownloadBusy, OwnPid(), __ATOMIC_SEQ_CST);
  WritingOn(device) = true;
  return true;
}

void EndMark(int device, bool closed, bool buffer) {
  if (!IsRealDevice(device)) return;
  WritingOn(device) = false;
  SharedDeviceBlock* block = App().Block(device);
  if (block == nullptr) return;
  ProcessWriters& writers = Writers();
  std::lock_guard<std::mutex> lock(writers.mutex);
  if (buffer && writers.buffers[device] > 0) --writers.buffers[device];
  if (!closed) writers.unclosed[device] = true;
  if (writers.count[device] > 0 && --writers.count[device] > 0) return;
  const bool left_open = writers.unclosed[device];
  writers.unclosed[device] = false;
  SwapMark(*block, OwnPid(), left_open ? kBufferLeftOpen : 0);
}

}  // namespace

bool MarkBufferOpen(int device) { return MarkOpen(device, false); }

bool MarkWriterBufferOpen(int device) { return MarkOpen(device, true); }

void EndBufferMark(int device, bool closed) { EndMark(device, closed, false); }

void EndWriterBufferMark(int device, bool closed) { EndMark(device, closed, true); }

void BeginReportGap(int device) {
  if (!IsRealDevice(device)) return;
  ProcessWriters& writers = Writers();
  std::lock_guard<std::mutex> lock(writers.mutex);
  ++writers.gaps[device];
}

void EndReportGap(int device) {
  if (!IsRealDevice(device)) return;
  ProcessWriters& writers = Writers();
  std::lock_guard<std::mutex> lock(writers.mutex);
  if (writers.gaps[device] > 0) --writers.gaps[device];
}

bool ProcessReportGapOpen(int device) {
  if (!IsRealDevice(device)) return false;
  const SharedDeviceBlock* block = App().Block(device);
  if (block == nullptr) return false;
  ProcessWriters& writers = Writers();
  std::lock_guard<std::mutex> lock(writers.mutex);
  bool gap = false;
  bool buffer = false;
  for (int d = 0; d < kRealDevices; ++d) {
    const SharedDeviceBlock* other = App().Block(d);
    if (other == nullptr || !SameCard(*other, *block)) continue;
    if (writers.gaps[d] > 0) gap = true;
    if (writers.buffers[d] > 0) buffer = true;
  }
  return gap && buffer;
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
  hold.pinned = false;
  hold.reply_pending = false;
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
