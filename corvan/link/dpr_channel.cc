/*
 * Carries ASCII text between the library and a card through the driver's DPR mailbox: each send or
 * read is one driver I/O control, and StoreText turns each record that comes back into a CR-ended
 * line. Lines the card posts on its own go to the ring store instead of to the caller. Collect
 * stacks lines into a caller's buffer until one carries the ack bit, and command replies go
 * through CollectResponseLines. TestDprByCommands probes a card for usable DPR over an ordinary
 * command path, and RefreshDprAvailable stores a transport's verdict per device. The extern "C"
 * exports and DprMailboxChannelImpl offer the same calls in narrow, wide and AsciiChannel forms.
 */
#include "link/dpr_channel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvan/command_api.h"
#include "corvan/dpr_channel_api.h"
#include "drivers/zimo_ioctl.h"
#include "link/card_text.h"
#include "link/device_lock.h"
#include "link/driver_device.h"
#include "link/kept_put_back.h"
#include "link/library_app.h"
#include "link/response_lines.h"
#include "link/transport.h"
#include "platform/codepage.h"

namespace zimo::corvan {
namespace {

constexpr std::uint32_t kLineTextSize = sizeof(drivers::LineIoBlock::text);  // 256
// Longest command text BadCommand accepts; its strnlen bound of 256 keeps the check from reading
// further.
constexpr std::uint32_t kMaxCommand = 255;
// ZimoDPRFlush drains at most this many pending buffers before it asks the driver to flush, so a
// card that keeps posting cannot hold it in the loop.
constexpr int kFlushReads = 5;
constexpr std::uint32_t kFlushScratchMax = 256;
constexpr std::uint32_t kReplyMax = 63;

int Dev(std::uint32_t device) { return IndexFromDeviceNumber(device); }

platform::IoControlResult Ioctl(int device, std::uint32_t code, const void* in,
                                std::uint32_t in_size, void* out, std::uint32_t out_size) {
  return DriverIoctl(device, code, in, in_size, out, out_size);
}

// Outcome of one mailbox read; the defaults (failure, no characters) are what a failed driver call
// returns.
struct Line {
  std::uint32_t status = kStatusFailure;
  std::uint32_t count = 0;
  bool cut = false;  // the text did not fit the caller's buffer
};

// Copies a mailbox text of `n` characters into a buffer of max + 1, with
// the CR the mailbox leaves off when `cr_wanted`: the CR is part of the
// line, so a line whose CR does not fit is cut too (a failure with what
// fitted).
Line StoreText(const char* text, std::uint32_t n, char* buffer, std::uint32_t max,
               std::uint32_t status, bool cr_wanted = true) {
  // Example: with n 10 and max 20 it stores ten characters, the CR and a NUL, count 11. With n 10
  // and max 10 it stores the ten characters without a CR, count 10, status failure and cut. The
  // buffer needs max + 1 bytes.
  Line line;
  line.status = status;
  // An empty text gets no CR, so an empty record stays an empty string with the driver's status.
  const bool with_cr = cr_wanted && n > 0;
  const std::uint32_t length = with_cr ? n + 1 : n;
  const std::uint32_t stored = std::min(length, max);
  std::memcpy(buffer, text, std::min(n, stored));
  if (with_cr && stored == length) buffer[n] = kCr;
  buffer[stored] = 0;
  line.count = stored;
  if (length > max) {
    line.status = kStatusFailure;
    line.cut = true;
  }
  return line;
}

// The characters of a driver record's text.
std::uint32_t TextLength(const drivers::LineIoBlock& block) {
  // The driver's count is used only up to the first NUL in the record, so a count larger than the
  // text that was filled cannot bring in the bytes behind it.
  return std::min<std::uint32_t>(block.count,
                                 static_cast<std::uint32_t>(strnlen(block.text, kLineTextSize)));
}

Line ReadLine(int device, char* buffer, std::uint32_t max) {
  drivers::LineIoBlock block{};
  // The driver is asked for no more than the caller can hold, and never for more than one record's
  // text.
  block.requested = std::min(max, kLineTextSize);
  const platform::IoControlResult r =
      Ioctl(device, drivers::IOCTL_ZIMO_DPR_GET_LINE, &block, sizeof block, &block, sizeof block);
  // A failed call or a short record gives Line{}: failure and no characters, with the caller's
  // buffer left as it was.
  if (!r.ok || r.bytes_returned != sizeof block) return Line{};
  // Forces a NUL at the record's end so strnlen and the ring record stay inside the text.
  block.text[kLineTextSize - 1] = 0;
  const std::uint32_t n = TextLength(block);
  const std::uint32_t status = block.status & kStatusMask;
  if (status == kStatusUnsolicited) {
    // The card's own message, with the CR that ends a ring record.
    std::string record(block.text, n);
    record.push_back(kCr);
    App().rings().StoreUSResponse(static_cast<std::uint32_t>(device), record.data(),
                                  static_cast<std::uint32_t>(record.size()));
    // The caller gets an empty line with the unsolicited status; Collect reads past it without
    // advancing.
    buffer[0] = 0;
    Line line;
    line.status = kStatusUnsolicited;
    return line;
  }
  return StoreText(block.text, n, buffer, max, status);
}

// Lines back to back until one with the top status bit; a max of 0 reads
// nothing and reports failure.
std::uint32_t Collect(int device, char* buffer, std::uint32_t max, std::uint32_t* count) {
  std::uint32_t position = 0;
  std::uint32_t status = kStatusFailure;
  buffer[0] = 0;
  // Each line is read straight into the unused tail of the buffer, so lines join end to end.
  while (position < max) {
    const Line line = ReadLine(device, buffer + position, max - position);
    status = line.status;
    // A cut line keeps what fitted and ends the collection with the failure that StoreText set.
    if (line.cut) {
      position += line.count;
      break;
    }
    if ((status & kStatusAck) != 0) break;
    // An unsolicited line stored nothing here, so the next line goes to the same place.
    if (status != kStatusUnsolicited) position += line.count;
  }
  *count = position;
  return status & kStatusMask;
}

bool BadCommand(const char* text) {
  return text == nullptr || strnlen(text, kMaxCommand + 1) > kMaxCommand;
}

// A reply's text without its line end.
std::string Exchange(CardCommandPath& path, int device, const char* command) {
  char reply[kReplyMax + 1] = {};
  const std::uint32_t word = path.GetResponseEx(device, reply, sizeof reply, command);
  // Any error bit gives an empty string, which is how the probe tells a failed read from a reply.
  if ((word & kErrorBits) != 0) return {};
  std::string text(reply);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// A reply that is one hexadecimal card word ("1A2B3C").
bool IsHexWord(const std::string& text) {
  // Accepts one to twelve hex digits in either case, as many as the pattern TestDprByCommands
  // writes. Anything else means the saved word could not be written back.
  if (text.empty() || text.size() > 12) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

bool HoldsPattern(const std::string& reply) {
  // The search starts at the second character: "0AAAAAA" holds the pattern, but a bare "AAAA" does
  // not.
  return reply.size() > 1 && reply.find("AAAA", 1) != std::string::npos;
}

// Forwards each AsciiChannel call to this file's DPR functions, so code written against
// AsciiChannel can use the mailbox.
class DprMailboxChannelImpl final : public AsciiChannel {
 public:
  std::uint32_t SendChar(int device, char c) override {
    return static_cast<std::uint32_t>(DprSendChar(device, c));
  }
  std::uint32_t SendLine(int device, const char* text) override {
    return static_cast<std::uint32_t>(ZimoDPRSendLineA(static_cast<std::uint32_t>(device), text));
  }
  std::uint32_t GetLine(int device, char* buffer, std::uint32_t max,
                        std::uint32_t* count) override {
    return ZimoDPRGetLineA(static_cast<std::uint32_t>(device), buffer, max, count);
  }
  std::uint32_t GetBuffer(int device, char* buffer, std::uint32_t max,
                          std::uint32_t* count) override {
    return ZimoDPRGetBufferA(static_cast<std::uint32_t>(device), buffer, max, count);
  }
  std::uint32_t GetResponse(int device, char* buffer, std::uint32_t max,
                            const char* command) override {
    return ZimoDPRGetResponseA(static_cast<std::uint32_t>(device), buffer, max, command);
  }
  std::uint32_t GetControlResponse(int device, char* buffer, std::uint32_t max, char c) override {
    return ZimoDPRGetControlResponseA(static_cast<std::uint32_t>(device), buffer, max, c);
  }
  std::uint32_t ReadReady(int device) override { return DprReadReady(device); }
  // Reports success whatever the driver's flush returned.
  bool Flush(int device) override {
    ZimoDPRFlush(static_cast<std::uint32_t>(device));
    return true;
  }
  std::int32_t LastError(int device) override {
    // The link's own error, such as a line refused for its length, wins over the driver's error;
    // the driver is asked only when the link has none.
    const std::int32_t own = LinkErrorOf(device);
    return own != 0 ? own : DprLastError(device);
  }
  void SetLastError(int device, std::int32_t code) override { SetLinkError(device, code); }
};

}  // namespace

std::int32_t DprSendChar(int device, char c) {
  // Without a driver device nothing is sent and 0 is returned. A failed driver call gives
  // kDprSendFailed; otherwise the result is the count the driver took.
  if (!HasDriverDevice(device)) return 0;
  const platform::IoControlResult r =
      Ioctl(device, drivers::IOCTL_ZIMO_DPR_SEND_CHAR, &c, 1, nullptr, 0);
  return r.ok ? static_cast<std::int32_t>(r.bytes_returned) : kDprSendFailed;
}

std::int32_t DprSendCtrlChar(int device, char c) {
  if (!HasDriverDevice(device)) return 0;
  const platform::IoControlResult r =
      Ioctl(device, drivers::IOCTL_ZIMO_DPR_SEND_CONTROL, &c, 1, nullptr, 0);
  return r.ok ? static_cast<std::int32_t>(r.bytes_returned) : kDprSendFailed;
}

std::uint32_t DprReadReady(int device) {
  const platform::IoControlResult r =
      Ioctl(device, drivers::IOCTL_ZIMO_DPR_READ_READY, nullptr, 0, nullptr, 0);
  // Returns 1 when the driver reports pending data, and 0 when it reports none or the call fails.
  return r.ok && r.bytes_returned != 0 ? 1 : 0;
}

std::int32_t DprLastError(int device) {
  const platform::IoControlResult r =
      Ioctl(device, drivers::IOCTL_ZIMO_DPR_GET_ERROR, nullptr, 0, nullptr, 0);
  if (!r.ok) return 0;
  // The driver's error sits in the low 16 bits and is read as signed, so 0xFFFF becomes -1. It is
  // also written to the device's SharedDeviceBlock when there is one.
  const auto code = static_cast<std::int16_t>(r.bytes_returned & 0xFFFF);
  if (SharedDeviceBlock* block = App().Block(device)) block->DprLastError = code;
  return code;
}

int TestDprByCommands(CardCommandPath& path, int device, std::int32_t card_type) {
  // The command path stays locked for the whole probe, so no other command runs while I9 or the
  // borrowed word is changed.
  CommandPathLock lock(path, device);
  // I9 and the borrowed word are changed only when they can be put back.
  // The line that puts I9 back is kept, with the card marked, from just
  // before the change until the card took I9 back (link/kept_put_back.h):
  // an open killed in between leaves them for the next holder of a lock of
  // the card. What an earlier procedure left kept goes before I9 is read.
  KeptPutBack kept(path, device);
  (void)kept.Settle();
  char i9_text[kVariableTextSize] = {};
  // A failed read of I9 returns 0 before anything on the card has changed.
  if (QueryVariableText(path, device, 'I', 9, i9_text) == 0) return 0;
  const std::int32_t old_i9 = VariableTextToLong(i9_text);
  // When the put-back line cannot be kept, the keeping ends at once; marked() below then chooses
  // how I9 goes back.
  if (!kept.Keep("I9=" + std::to_string(old_i9) + "\n")) kept.End(true);
  // All of the probe's reads are taken with I9 at 2; old_i9 holds the value to restore.
  SetVariable32(path, device, 'I', 9, 2, true);
  int available = 0;
  // Card types above 4 are judged by the two words read at $320f and $3210; the others by writing
  // a pattern and reading it back.
  if (card_type > 4) {
    const std::string first = Exchange(path, device, "rhx$320f");
    const std::string second = Exchange(path, device, "rhx$3210");
    if (!first.empty() && !second.empty()) {
      // Example: replies "100" and "180" give (0x180 - 0x100) * 4 = 512, so DPR counts as
      // available; equal words give 0.
      const long size =
          (std::strtol(second.c_str(), nullptr, 16) - std::strtol(first.c_str(), nullptr, 16)) * 4;
      available = size != 0 ? 1 : 0;
    }
  } else {
    char command[64];
    std::snprintf(command, sizeof command, "rhy$%X", kDprPatternAddress);
    const std::string saved_y = Exchange(path, device, command);
    std::snprintf(command, sizeof command, "rhx$%X", kDprPatternAddress);
    const std::string saved_x = Exchange(path, device, command);
    // The word belongs to the card's control panel: it is borrowed only
    // when it can be given back.
    if (IsHexWord(saved_y) && IsHexWord(saved_x)) {
      std::snprintf(command, sizeof command, "wl$%X,$AAAAAAAAAAAA", kDprPatternAddress);
      path.SendCommand(device, command);
      std::snprintf(command, sizeof command, "rhy$%X", kDprPatternAddress);
      const std::string y = Exchange(path, device, command);
      std::snprintf(command, sizeof command, "rhx$%X", kDprPatternAddress);
      const std::string x = Exchange(path, device, command);
      // Both saved halves go back before the read-backs are judged, so the word is restored
      // whatever they held.
      std::snprintf(command, sizeof command, "wy$%X,$%s", kDprPatternAddress, saved_y.c_str());
      path.SendCommand(device, command);
      std::snprintf(command, sizeof command, "wx$%X,$%s", kDprPatternAddress, saved_x.c_str());
      path.SendCommand(device, command);
      // Both the y and the x read-back must show the pattern.
      available = HoldsPattern(y) && HoldsPattern(x) ? 1 : 0;
    }
  }
  // With no kept line the card is not marked, and I9 is simply set back.
  if (!kept.marked()) {
    SetVariable32(path, device, 'I', 9, old_i9, true);
    return available;
  }
  // The kept line goes only once the card took I9 back.
  const std::string put_back = "I9=" + std::to_string(old_i9);
  char answer[kVariableTextSize];
  // Only an answered put-back is recorded with ChangeStore, and End is told whether the card
  // answered.
  const bool answered =
      CardAnswered(path.GetResponseEx(device, answer, sizeof answer, put_back.c_str()));
  if (answered) path.ChangeStore(device, put_back.c_str());
  kept.End(answered);
  return available;
}

AsciiChannel& DprMailboxChannel() {
  // One channel object serves every device and holds no state of its own.
  static DprMailboxChannelImpl channel;
  return channel;
}

int RefreshDprAvailable(int d) {
  if (!IsRealDevice(d)) return 0;
  DeviceUserHandle* user = App().User(d);
  const SharedDeviceBlock* block = App().Block(d);
  // Cleared first, so every early return below leaves the handle saying DPR is unavailable.
  user->DprAvailable = 0;
  Transport* transport = TransportOf(d);
  if (block == nullptr || user->Transport == nullptr || transport == nullptr) return 0;
  // The transport decides from the device's block, and the handle keeps that verdict for later
  // callers.
  user->DprAvailable = static_cast<std::uint32_t>(transport->TestDprAvailable(d, *block));
  return static_cast<int>(user->DprAvailable);
}

}  // namespace zimo::corvan

using zimo::corvan::Dev;

extern "C" {

std::uint32_t LockZimoDPR(std::uint32_t device) {
  using namespace zimo::corvan;
  const int d = Dev(device);
  // Returns 0 for a device that is not real or has no valid DPR data mutex, which callers can tell
  // apart from any wait result.
  if (!IsRealDevice(d)) return 0;
  zimo::platform::NamedMutex& mutex = App().User(d)->DprDataMutex;
  if (!mutex.valid()) return 0;
  const zimo::platform::Status taken = mutex.Lock();
  if (taken.ok()) return kWaitObject0;
  // An abandoned mutex is reported as kWaitAbandoned, separate from other failures.
  return taken.code() == zimo::platform::Code::kAbandoned ? kWaitAbandoned : kWaitFailed;
}

std::int32_t ReleaseZimoDPR(std::uint32_t device) {
  using namespace zimo::corvan;
  const int d = Dev(device);
  if (!IsRealDevice(d)) return 0;
  zimo::platform::NamedMutex& mutex = App().User(d)->DprDataMutex;
  // Returns 1 only when the mutex exists and this unlock succeeds.
  return mutex.valid() && mutex.Unlock().ok() ? 1 : 0;
}

std::int32_t ZimoDPRAvailable(std::uint32_t device) {
  return zimo::corvan::RefreshDprAvailable(Dev(device));
}

std::int32_t ZimoDPRComm(std::uint32_t device, std::int32_t on) {
  using namespace zimo::corvan;
  const int d = Dev(device);
  if (!IsRealDevice(d)) return 0;
  // Availability is tested again before any setting is sent. Without DPR, DPR ASCII is marked off
  // and 0 is returned.
  const int available = RefreshDprAvailable(d);
  SharedDeviceBlock* block = App().Block(d);
  if (block == nullptr) return 0;
  if (available == 0) {
    block->DprAsciiEnabled = 0;
    return 0;
  }
  if (on != 0) {
    // Card types 2 and 3 also get I56=0 before I58=1. Each command is recorded with ChangeStore,
    // so the store holds what was sent.
    if (block->CardType == 2 || block->CardType == 3) {
      ZimoSendCommandA(device, "I56=0");
      App().rings().ChangeStore(device, "I56=0");
    }
    ZimoSendCommandA(device, "I58=1");
    App().rings().ChangeStore(device, "I58=1");
    block->DprAsciiEnabled = 1;
  } else {
    // Turning off sends both settings and records them as one store entry. The function returns 1
    // without checking the card's answers.
    ZimoSendCommandA(device, "i58=0");
    ZimoSendCommandA(device, "i56=0");
    App().rings().ChangeStore(device, "I56=0 I58=0");
    block->DprAsciiEnabled = 0;
  }
  return 1;
}

std::int32_t ZimoDPRFlush(std::uint32_t device) {
  using namespace zimo::corvan;
  const int d = Dev(device);
  char scratch[kFlushScratchMax + 1];
  // Pending data is read and discarded, at most kFlushReads buffers. Lines the card posted on its
  // own still reach the ring store through ReadLine.
  for (int i = 0; i < kFlushReads && DprReadReady(d) != 0; ++i) {
    std::uint32_t n = 0;
    ZimoDPRGetBufferA(device, scratch, kFlushScratchMax, &n);
  }
  const zimo::platform::IoControlResult r =
      Ioctl(d, zimo::drivers::IOCTL_ZIMO_DPR_FLUSH, nullptr, 0, nullptr, 0);
  return r.ok ? 1 : 0;
}

std::int32_t ZimoDPRSendLineA(std::uint32_t device, const char* text) {
  using namespace zimo::corvan;
  const int d = Dev(device);
  if (!HasDriverDevice(d)) return 0;
  // The driver keeps 159 characters; a line that would not even fit the
  // channel's own 255 is refused here, before anything reaches the card.
  if (BadCommand(text)) {
    SetLinkError(d, text != nullptr ? kLinkErrLineTooLong : kLinkErrUnknown);
    return kDprSendFailed;
  }
  const auto length = static_cast<std::uint32_t>(std::strlen(text));
  const zimo::platform::IoControlResult r =
      Ioctl(d, zimo::drivers::IOCTL_ZIMO_DPR_SEND_LINE, text, length + 1, nullptr, 0);
  if (!r.ok) return kDprSendFailed;
  // The USB driver hands every line to the card whole, whatever its length,
  // and counts none of it: a line it took is the card's, all of it.
  const SharedDeviceBlock* block = App().Block(d);
  if (block != nullptr && block->Location == kLocationUsb) return static_cast<std::int32_t>(length);
  // The bus drivers' mailbox holds 159 characters: a longer line they take
  // nothing of was refused for its length (error 27 says so), not lost.
  if (r.bytes_returned == 0 && length > kDprMailboxLineMax) SetLinkError(d, kErrDprLineTooLong);
  return static_cast<std::int32_t>(r.bytes_returned);
}

std::int32_t ZimoDPRSendLineW(std::uint32_t device, const char16_t* text) {
  zimo::platform::NarrowText narrow(text);
  return ZimoDPRSendLineA(device, narrow.c_str());
}

std::int32_t ZimoDPRSendCommandA(std::uint32_t device, const char* text) {
  // Flushing first clears what the card posted earlier, so a reply read after this command belongs
  // to it.
  ZimoDPRFlush(device);
  return ZimoDPRSendLineA(device, text);
}

std::int32_t ZimoDPRSendCommandW(std::uint32_t device, const char16_t* text) {
  zimo::platform::NarrowText narrow(text);
  return ZimoDPRSendCommandA(device, narrow.c_str());
}

std::uint32_t ZimoDPRGetLineA(std::uint32_t device, char* buffer, std::uint32_t max,
                              std::uint32_t* count) {
  using namespace zimo::corvan;
  // The count is zeroed before any check, so every failure reports 0 characters.
  if (count != nullptr) *count = 0;
  if (buffer == nullptr) return kStatusFailure;
  buffer[0] = 0;
  // With no room the posted line would be taken from the card and lost.
  if (max == 0) return kStatusFailure;
  const Line line = ReadLine(Dev(device), buffer, max);
  if (count != nullptr) *count = line.count;
  return line.status;
}

std::uint32_t ZimoDPRGetLineW(std::uint32_t device, char16_t* buffer, std::uint32_t max,
                              std::uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (buffer == nullptr) return zimo::corvan::kStatusFailure;
  // The line is read into a narrow temporary of max + 1 and widened into the caller's buffer. The
  // count is one more than what WidenInto returns, not the narrow count.
  std::string narrow(static_cast<std::size_t>(max) + 1, '\0');
  const std::uint32_t status = ZimoDPRGetLineA(device, narrow.data(), max, nullptr);
  const std::size_t written =
      zimo::platform::WidenInto(narrow.c_str(), buffer, static_cast<std::size_t>(max) + 1);
  if (count != nullptr) *count = static_cast<std::uint32_t>(written + 1);
  return status;
}

std::uint32_t ZimoDPRGetBufferA(std::uint32_t device, char* buffer, std::uint32_t max,
                                std::uint32_t* count) {
  using namespace zimo::corvan;
  std::uint32_t n = 0;
  if (count != nullptr) *count = 0;
  if (buffer == nullptr) return kStatusFailure;
  // The status is Collect's, and the count is how far the buffer was filled.
  const std::uint32_t status = Collect(Dev(device), buffer, max, &n);
  if (count != nullptr) *count = n;
  return status;
}

std::uint32_t ZimoDPRGetBufferW(std::uint32_t device, char16_t* buffer, std::uint32_t max,
                                std::uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (buffer == nullptr) return zimo::corvan::kStatusFailure;
  std::string narrow(static_cast<std::size_t>(max) + 1, '\0');
  // The count reported is ZimoDPRGetBufferA's narrow count, taken before widening.
  const std::uint32_t status = ZimoDPRGetBufferA(device, narrow.data(), max, count);
  zimo::platform::WidenInto(narrow.c_str(), buffer, static_cast<std::size_t>(max) + 1);
  return status;
}

std::uint32_t ZimoDPRGetResponseA(std::uint32_t device, char* buffer, std::uint32_t max,
                                  const char* command) {
  using namespace zimo::corvan;
  const int d = Dev(device);
  // Cleared first, so the LinkErrorOf check after sending sees only an error this call set.
  ClearLinkError(d);
  if (buffer == nullptr || BadCommand(command)) {
    // A null buffer or command is reported as an unknown error, and a command over 255 characters
    // as too long.
    SetLinkError(d, command != nullptr && buffer != nullptr ? kLinkErrLineTooLong : kLinkErrUnknown);
    return kStatusFailure;
  }
  buffer[0] = 0;
  ZimoDPRFlush(device);
  // A line refused for its length gets no answer: waiting for one would
  // end in a time-out that names the wrong cause.
  if (ZimoDPRSendLineA(device, command) == 0 && LinkErrorOf(d) == kErrDprLineTooLong) {
    return kStatusFailure;
  }
  // With max 0 the command has already gone out, but no reply is read.
  if (max == 0) return kStatusFailure;
  // Adapts ReadLine to CollectResponseLines, which places each line and decides when the reply
  // ends.
  const LineReader read = [d](char* at, std::uint32_t room) {
    const Line line = ReadLine(d, at, room);
    LineRead result;
    result.status = line.status;
    result.count = line.count;
    result.cut = line.cut;
    return result;
  };
  const CollectedResponse collected = CollectResponseLines(read, buffer, max);
  // On a time-out, kDprRestoreLine is sent and recorded and the mailbox is flushed. The bare
  // time-out status is returned with no count.
  if (collected.status == kStatusTimeout) {
    ZimoDPRSendLineA(device, kDprRestoreLine);
    App().rings().ChangeStore(device, kDprRestoreLine);
    ZimoDPRFlush(device);
    return kStatusTimeout;
  }
  if (collected.cut) SetLinkError(d, kErrResponseCut);
  // The word is the status ORed with the stored count under kCountMask. A cut reply keeps its
  // status but also sets kErrResponseCut.
  return collected.status | (collected.stored & kCountMask);
}

std::uint32_t ZimoDPRGetResponseW(std::uint32_t device, char16_t* buffer, std::uint32_t max,
                                  const char16_t* command) {
  // Both texts are narrowed, and the caller's buffer gets the widened reply whatever the word
  // says.
  if (buffer == nullptr || command == nullptr) return zimo::corvan::kStatusFailure;
  zimo::platform::NarrowText narrow_command(command);
  std::string narrow(static_cast<std::size_t>(max) + 1, '\0');
  const std::uint32_t word =
      ZimoDPRGetResponseA(device, narrow.data(), max, narrow_command.c_str());
  zimo::platform::WidenInto(narrow.c_str(), buffer, static_cast<std::size_t>(max) + 1);
  return word;
}

std::uint32_t ZimoDPRGetControlResponseA(std::uint32_t device, char* buffer, std::uint32_t max,
                                         char character) {
  using namespace zimo::corvan;
  if (buffer == nullptr) return kStatusFailure;
  buffer[0] = 0;
  const int d = Dev(device);
  if (character == 5 || character == 9) {
    // No direct answer: the character goes into the mailbox and whatever
    // the card posts is collected.
    ZimoDPRFlush(device);
    DprSendCtrlChar(d, character);
    std::uint32_t n = 0;
    ZimoDPRGetBufferA(device, buffer, max, &n);
    // Only the count is returned here, with no status bits.
    return n & kCountMask;
  }
  zimo::drivers::LineIoBlock block{};
  block.text[0] = character;
  const zimo::platform::IoControlResult r =
      Ioctl(d, zimo::drivers::IOCTL_ZIMO_DPR_CONTROL_RESPONSE, &character, 1, &block, sizeof block);
  if (!r.ok || r.bytes_returned != sizeof block) return kStatusFailure;
  block.text[kLineTextSize - 1] = 0;
  // The CR goes on only for a caller whose buffer could have taken the
  // whole driver record; smaller buffers get the answer as the card sent it.
  const bool cr_wanted = max >= r.bytes_returned + 1;
  const Line line =
      StoreText(block.text, TextLength(block), buffer, max, block.status & kStatusMask, cr_wanted);
  return line.status | (line.count & kCountMask);
}

std::uint32_t ZimoDPRGetControlResponseW(std::uint32_t device, char16_t* buffer, std::uint32_t max,
                                         char16_t character) {
  // A null buffer gives 0 here, not kStatusFailure.
  if (buffer == nullptr) return 0;
  std::string narrow(static_cast<std::size_t>(max) + 1, '\0');
  const std::uint32_t word = ZimoDPRGetControlResponseA(
      device, narrow.data(), max, zimo::platform::Utf16ToCp1252Char(character));
  zimo::platform::WidenInto(narrow.c_str(), buffer, static_cast<std::size_t>(max) + 1);
  // The wide form gives the count alone, as its line-reading twin does.
  return word & zimo::corvan::kCountMask;
}

void ZimoDPRStatus(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t, std::uint32_t) {}

}  // extern "C"
