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
// lock is held while waiting for a device lock. The link lock is taken per
// exchange, not for a whole device-lock hold (LockZimo): each exchange
// takes it and lets it go at its end, so a thread that holds a device's
// lock between exchanges (waiting for another thread's exchange on another
// device number of the same link, say) keeps nobody waiting on the link.
// It stays from one exchange to the next only while the card still owes
// the answer to what the thread's last call sent or began to read (the
// rest of the reply belongs to the same caller), while a writer of the
// thread has the card's buffer open (MarkBufferOpen), and for the whole
// hold of an open; even then the thread lets go of it before it waits for any
// other lock, and takes it again at its next exchange; so a caller's own
// lock order is the only one that counts.
//
// Takes the device's lock; 0 when taken, 0x80 when its previous owner ended
// holding it (the link is then marked unsettled: MarkLinkUnsettled, and a
// buffer a writer left open is closed: CloseAbandonedDownload). Does
// nothing (0) when the device has no lock in this process. The thread keeps
// the handles it took until its last release, so a close by another thread
// meanwhile never strands the lock.
std::uint32_t LockDevice(int device);
// As LockDevice with the handles given (the open, before the record has
// them), and the link's lock taken at once and kept until the hold ends
// (the open sets the link up between its exchanges). 0xFFFFFFFF without a
// handle.
std::uint32_t LockDeviceWith(int device, std::shared_ptr<platform::NamedMutex> mutex,
                             std::shared_ptr<platform::NamedMutex> link);
// An exchange of the calling thread on a device whose lock it holds begins
// (taking the link's lock when the thread does not have it) and ends (the
// end of the outermost one lets the link go unless a reply is pending).
// DeviceLock calls these.
void BeginExchangeHold(int device);
void EndExchangeHold(int device);
// The command API's call ended with status word `word`: without an end of
// response in it (a line sent, or a line of a reply read, and more to come)
// the link stays with the thread until a call ends the response or the
// hold ends.
void NoteExchangeEnd(int device, std::uint32_t word);
// The rest of a pending response is to be thrown away (a flush of the
// device's input follows): the link is marked unsettled, so that the
// flush clears also what the card has not sent yet, and the card owes the
// thread nothing more: the link goes at the end of the exchange.
void NoteResponseDropped(int device);
// When the record of any device number on this device's link (the same
// Location and Enumeration: the same card) says a writer may have left the
// card's program or PLC buffer open (DownloadBusy: kBufferLeftOpen, or the
// id of a downloading or writing process that has ended) and the device is
// open here: sends the buffer close that the writer would have sent, once,
// and clears those records when the card answered it (a writer's ended
// process whose close went unanswered becomes kBufferLeftOpen, so that a
// reused process id never hides it). Called by the holder of a lock whose
// last owner ended holding it, and by each first take of a device lock (a
// writer can also end while it has let the lock go), whichever device
// number of the card it is: so every exchange's first lock closes such a
// buffer before the exchange itself.
void CloseAbandonedDownload(int device);
// Whether a device number of the device's card carries a writer's mark of
// the process `pid`.
bool CardMarkedBy(int device, std::uint32_t pid);
// A writer of this process is about to open a program or PLC buffer of the
// device's card: its record says so (DownloadBusy, this process's id).
// False, with nothing marked, when the device is not open here.
bool MarkBufferOpen(int device);
// As MarkBufferOpen, for a writer whose lines go into the buffer it opens
// (a download, a program writer); it ends with EndWriterBufferMark. While
// one has a buffer of the card open and lets the lock go for a report,
// ProcessReportGapOpen says so. A procedure's mark of settings to put back
// (kept_put_back.h) opens no buffer and uses the plain pair.
bool MarkWriterBufferOpen(int device);
// The device's last error for a writer's line that was not sent because a
// writer of this process is in such a gap (ProcessReportGapOpen).
inline constexpr std::int32_t kErrorBufferHeldByWriter = 1023;
// A writer of this process lets the device's lock go for a report while
// its buffer may be open (BeginReportGap), and takes it back (EndReportGap,
// after the lock is its own again). Process-local, per device number.
void BeginReportGap(int device);
void EndReportGap(int device);
// Whether a writer of this process is in such a gap on the device's card
// (any device number of it) with a buffer of the card open: every line any
// thread of this process sent now would be stored in that buffer, so the
// command path refuses it at once (kErrorLineHeldByWriter) rather than wait
// for the writer, which may be waiting for the very caller.
bool ProcessReportGapOpen(int device);
// The device's last error for an exchange of the command path that was not
// sent because of such a gap.
inline constexpr std::int32_t kErrorLineHeldByWriter = 1024;
// The writer's buffer is closed (`closed`: its close was answered), and the
// mark goes; or its close went unanswered, and the mark becomes
// kBufferLeftOpen for the next holder of a lock of the card to close. Only
// this process's own mark is changed.
void EndBufferMark(int device, bool closed);
// The end of a MarkWriterBufferOpen mark, as EndBufferMark.
void EndWriterBufferMark(int device, bool closed);
// Whether an exchange's status word is the card's answer (its acknowledge
// or its error reply), not a time-out or a failure of the link.
bool CardAnswered(std::uint32_t word);
// Sends the buffer close ("CLOSE") a writer that stopped part-way owes the
// card, on the device whose lock the caller holds: true when the card
// answered it.
bool SendBufferClose(int device);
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
