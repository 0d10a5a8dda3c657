// The device lock: the named mutex "MutexZimo%d" that keeps every exchange
// with a card together across all processes. Recursive for its owning
// thread, so exported functions may call each other under it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/named_mutex.h"

namespace zimo::corvan {

// Lock order (docs/architecture.md): a device's own lock ("MutexZimo%d",
// CommandMutex); then the lock of the link it is on (LinkMutex, one per
// Location and Enumeration, shared by every device number on that port,
// socket or card); then the transport's own locks; a device lock before any
// process-wide lock of the library (open, handle table); no process-wide
// lock is held while waiting for a device lock. The link lock goes with
// the device lock, but a thread lets go of it before it waits for any lock
// while none of its exchanges on that device runs, and takes it again at
// its next exchange; so a caller's own lock order is the only one that
// counts.
//
// Takes the device's lock; 0 when taken, 0x80 when its previous owner ended
// holding it (the link is then marked unsettled: MarkLinkUnsettled, and a
// download it left unfinished is closed: CloseAbandonedDownload). Does
// nothing (0) when the device has no lock in this process. The thread keeps
// the handles it took until its last release, so a close by another thread
// meanwhile never strands the lock.
std::uint32_t LockDevice(int device);
// As LockDevice with the handles given (the open, before the record has
// them). 0xFFFFFFFF without a handle.
std::uint32_t LockDeviceWith(int device, std::shared_ptr<platform::NamedMutex> mutex,
                             std::shared_ptr<platform::NamedMutex> link);
// An exchange of the calling thread on a device whose lock it holds begins
// (taking the link's lock again when the thread let go of it) and ends.
// DeviceLock calls these.
void BeginExchangeHold(int device);
void EndExchangeHold(int device);
// When the record of any device number on this device's link (the same
// Location and Enumeration: the same card) says a download is under way
// (DownloadBusy, the downloading process's id), that process has ended and
// the device is open here: sends the buffer close that the download would
// have sent, once, and clears those records. Called by the holder of a
// lock whose last owner ended holding it, and by each first take of a
// device lock (a downloader can also end while it has let the lock go for
// a report), whichever device number of the card it is.
void CloseAbandonedDownload(int device);
// Nonzero when a hold was released; 0 when the calling thread holds none.
int ReleaseDevice(int device);
// Whether the calling thread holds the device's lock.
bool HoldsDevice(int device);

// The device whose shared block keeps the link's state (the lowest device
// number on the same Location and Enumeration); `device` itself when it is
// not open here.
int LinkHomeDevice(int device);
// Marks the device's link unsettled: its next exchange first clears what
// the card may still send (the link's LinkUnsettled flag).
void MarkLinkUnsettled(int device);

// Holds the device's lock, and its link's, for the scope of an exchange.
class DeviceLock {
 public:
  explicit DeviceLock(int device) : device_(device) {
    LockDevice(device_);
    BeginExchangeHold(device_);
  }
  ~DeviceLock() {
    EndExchangeHold(device_);
    ReleaseDevice(device_);
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  int device_;
};

}  // namespace zimo::corvan
