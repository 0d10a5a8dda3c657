// The card table, start-up and shut-down, the last-error words and the card
// settings file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "channels.h"
#include "internal.h"
#include "jux/card_image.h"
#include "platform/clock.h"
#include "platform/message.h"

namespace jux {
namespace {

// The open records, packed at the front in opening order: the first g_count entries are set and
// the rest are null. JUXShutDown shifts later records down to close any gap.
tagMCardInfo* g_cards[kMaxCards] = {};
int g_count = 0;
// Holds the code for failures that have no record to carry it, such as a null image or a start-up
// that stops before a record exists.
long g_last_error = 0;
// Indexed by a record's slot field, not by its position in g_cards, so a record's port, range and
// mapping stay where they are when the table shifts.
SlotResources g_slots[kMaxCards];

// A slot index no open record holds.
int FreeSlot() {
  // Returns the lowest slot no open record holds. For example, with records holding slots 0 and 2
  // it returns 1. It returns -1 only when every slot is held; JUXInit calls it after checking
  // g_count against kMaxCards.
  for (int s = 0; s < kMaxCards; ++s) {
    bool held = false;
    for (int i = 0; i < g_count; ++i) held = held || g_cards[i]->slot == s;
    if (!held) return s;
  }
  return -1;
}

// "<current directory>\<name>.CFG" as a path of this machine; false when
// the current directory cannot be read or the name does not fit. A name is
// a file's name in that folder: one holding a folder separator is refused.
bool SettingsPath(const char* name, std::string* path) {
  // Refusing both separator kinds keeps the file inside the current directory.
  if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) return false;
  char cwd[256];
  // A directory path longer than the 256-byte buffer makes getcwd fail, and the path is refused.
  if (::getcwd(cwd, sizeof(cwd)) == nullptr) return false;
  *path = std::string(cwd) + "/" + name + ".CFG";
  return true;
}

// The settings file opened without waiting (a named pipe under the name
// would wait for its other end) and kept only when it is a plain file; null
// otherwise. `flags` as for open(2).
std::FILE* OpenSettingsFile(const std::string& path, int flags, const char* mode) {
  // Without O_NONBLOCK, opening a FIFO for reading would block until a writer appeared.
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info;
  // Directories, devices and pipes are all refused, not only FIFOs.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, mode);
  // When fdopen fails, no FILE owns the descriptor, so it is closed here.
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace

void SetGlobalError(long code) { g_last_error = code; }
long GlobalError() { return g_last_error; }

// A record takes the code narrowed to int32_t. A null record sends the code to the global word.
void SetError(tagMCardInfo* record, long code) {
  if (record != nullptr) {
    record->last_error = static_cast<int32_t>(code);
  } else {
    g_last_error = code;
  }
}

// Does no bounds check, so the caller must pass a slot from 0 to kMaxCards-1. SlotOf is the
// checked form.
SlotResources& Slot(int slot) { return g_slots[slot]; }

SlotResources* SlotOf(const tagMCardInfo* record) {
  // Returns null for a slot of -1, which is what FreeSlot gives when no slot is free.
  if (record == nullptr || record->slot < 0 || record->slot >= kMaxCards) return nullptr;
  return &g_slots[record->slot];
}

void SetReadEnd(tagMCardInfo* record, int end) {
  if (SlotResources* slot = SlotOf(record)) slot->read_end = end;
}

bool IsOpenRecord(const tagMCardInfo* record) {
  for (int i = 0; i < g_count; ++i) {
    if (g_cards[i] == record) return true;
  }
  return false;
}

// Copies at most capacity-1 characters and always ends them with a terminator. For example,
// "hello" with capacity 4 gives "hel" and returns 3. A null src leaves an empty string.
size_t CopyText(char* dest, size_t capacity, const char* src) {
  if (dest == nullptr || capacity == 0) return 0;
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < capacity && src[n] != '\0') {
      dest[n] = src[n];
      ++n;
    }
  }
  dest[n] = '\0';
  return n;
}

// The cast is needed because iscntrl on a negative char value is undefined.
bool IsCtrl(char c) { return std::iscntrl(static_cast<unsigned char>(c)) != 0; }

// Resets every resource whether or not its channel was marked open, so it also cleans up after a
// half-finished open.
void ReleaseSlot(int slot) {
  if (slot < 0 || slot >= kMaxCards) return;
  SlotResources& s = g_slots[slot];
  s.serial.reset();
  s.serial_errors = 0;
  s.serial_input.clear();
  if (s.bus_range != nullptr) HwDeletePort(static_cast<HwPortRange>(s.bus_range));
  s.bus_range = nullptr;
  HwUnmapMemory(&s.dpr_mapping);
  s.dpr_window = nullptr;
}

void PollPause() { zimo::platform::CurrentClock().Sleep(kPollPause); }

// General fields fail with 1005. The COM port (3001) and baud rate (3002) are checked only for
// method 2. A passing image gives a default ImageFault.
ImageFault CheckCardImage(const tagMCardInfo& image) {
  auto flag = [](int32_t v) { return v == 0 || v == 1; };
  if (image.method < 0 || image.method > 3) return {1005, "method"};
  if (!flag(image.simulated)) return {1005, "simulated flag"};
  if (!flag(image.connected)) return {1005, "connected flag"};
  if (!flag(image.bootstrap)) return {1005, "bootstrap flag"};
  if (!flag(image.bus_open)) return {1005, "bus open flag"};
  if (!flag(image.dpr_open)) return {1005, "DPR open flag"};
  if (!flag(image.serial_open)) return {1005, "serial open flag"};
  if (image.bus_type < 0 || image.bus_type > 2) return {1005, "bus type"};
  if (image.method == 2) {
    if (image.com_port < 1 || image.com_port > 16) return {3001, "COM port"};
    if (!AcceptedBaudRate(image.baud_rate)) return {3002, "baud rate"};
  }
  return {};
}

}  // namespace jux

using namespace jux;

extern "C" {

tagMCardInfo* JUXInit(tagMCardInfo* image) {
  if (image == nullptr) {
    SetGlobalError(1005);
    return nullptr;
  }
  // A field no channel looks at (a flag, the method, the bus type) is
  // refused here; a port or rate out of range the channel's open refuses
  // with its own code, the record kept as for any failed open.
  if (const ImageFault fault = CheckCardImage(*image); fault.code == 1005) {
    SetGlobalError(fault.code);
    return nullptr;
  }
  // Only methods 0 and 1 need the helper driver; serial goes without it.
  if (image->method == 0 || image->method == 1) {
    if (!HwIsDriverConfigured()) {
      HwConfigureDriver();
      zimo::platform::ShowMessageBox(
          "The ZIMO Communications driver has been configured in your registry", "Vocto Info",
          zimo::platform::kMbOk);
      zimo::platform::ShowMessageBox("Please reboot your system", "Vocto Info",
                                     zimo::platform::kMbOk);
      SetGlobalError(1008);
      return nullptr;
    }
    if (!HwIsDriverRunning() && !HwStartDriver()) {
      char text[128];
      std::snprintf(text, sizeof(text),
                    "Unable to start supporting device driver.  Reported Last Error: %ld",
                    HwLastSystemError());
      zimo::platform::ShowMessageBox(text, "Info", zimo::platform::kMbOk);
      SetGlobalError(1009);
      return nullptr;
    }
  }
  if (g_count >= kMaxCards) {
    SetGlobalError(1007);
    return nullptr;
  }
  auto* record = new (std::nothrow) tagMCardInfo;
  if (record == nullptr) {
    SetGlobalError(1001);
    return nullptr;
  }
  // The record starts as a byte copy of the image. The name is then forced to end inside its
  // array.
  std::memcpy(record, image, sizeof(tagMCardInfo));
  record->name[kNameSize - 1] = '\0';
  record->slot = FreeSlot();
  // The record joins the table before any channel opens, so a failed open still returns a listed
  // record that JUXShutDown can release.
  g_cards[g_count++] = record;
  // The handle words of an image (a settings file may hold those of an
  // earlier run) never describe this record's resources.
  record->serial_handle = 0;
  record->dpr_view = 0;
  record->mailbox = 0;
  // A simulated record keeps the image's open and connected flags and opens no channel.
  if (record->simulated) return record;
  record->connected = 0;
  record->bus_open = 0;
  record->dpr_open = 0;
  record->serial_open = 0;
  // Raises the timeout to at least 500. For example, an image timeout of 100 becomes 500.
  if (record->timeout < 500) record->timeout = 500;
  if (!POpenChannel(record)) {
    // Copies the record's code to the global word so PGetLastGlobalError also reports the failed
    // open.
    SetGlobalError(record->last_error);
    record->connected = 0;
    return record;
  }
  if (!record->connected) {
    record->last_error = 1006;
    return record;
  }
  // Switches on the method as POpenChannel left it, which may differ from the image's method.
  switch (record->method) {
    case 0:
      BUSSendCommand(record, "I6=1");
      break;
    case 1:
      DPRSendCommand(record, "I6=1");
      break;
    case 2:
      SERSendCommand(record, "I6=1");
      break;
  }
  return record;
}

// Takes the address of the caller's handle and nulls it on success. A record not in the table
// returns 0 and is left untouched.
int JUXShutDown(tagMCardInfo** record) {
  if (record == nullptr) return 0;
  tagMCardInfo* r = *record;
  int index = -1;
  for (int i = 0; i < g_count; ++i) {
    if (g_cards[i] == r) index = i;
  }
  if (index < 0) return 0;
  if (r->serial_open) SERCloseComm(r);
  if (r->bus_open) BUSCloseComm(r);
  // Runs whatever the DPR flag says, since it only unmaps and clears.
  DPRShutdown(r);
  // Resources a failed open may have left (a port kept, a range claimed).
  ReleaseSlot(r->slot);
  // Runs before the delete, while g_cards still lists r. ForgetOwedReplies skips r itself and
  // keeps the card's owed replies if another open record uses the same card.
  ForgetOwedReplies(r, g_cards, g_count);
  delete r;
  // Shifts later records down so the table stays packed in order.
  for (int i = index; i + 1 < g_count; ++i) g_cards[i] = g_cards[i + 1];
  g_cards[--g_count] = nullptr;
  *record = nullptr;
  return 1;
}

int POpenChannel(tagMCardInfo* record) {
  if (record == nullptr) return 0;
  switch (record->method) {
    case 0:
      // When bus init fails but serial is already open, the record falls back to serial (method 2)
      // and still returns 0.
      if (record->bus_open) return 1;
      if (BUSInit(record)) return 1;
      if (record->serial_open) {
        record->method = 2;
      } else {
        record->connected = 0;
      }
      return 0;
    case 1:
      if (record->dpr_open) return 1;
      // DPR needs the bus open first unless bus_type is 2. The method is set to 0 here, and
      // DPRInit sets it to 1 when it succeeds.
      if (!record->bus_open && record->bus_type != 2) {
        if (!BUSInit(record)) {
          record->connected = 0;
          return 0;
        }
        record->connected = 1;
        record->method = 0;
      }
      DPRInit(record);
      if (record->dpr_open) {
        record->connected = 1;
        return 1;
      }
      record->connected = 0;
      return 0;
    case 2:
      if (!record->serial_open) {
        SERInit(record);
        if (record->serial_open) {
          record->connected = 1;
          return 1;
        }
        return 0;
      }
      if (!record->simulated) {
        if (record->connected) {
          // For an open serial channel, a connected record gets CTRL-X (24) straight onto the
          // line, then CTRL-Z (26) through PSendChar.
          SerialTransmit(record, 24);
        } else {
          record->last_error = 1006;
        }
      }
      PSendChar(record, 26);
      return 1;
    default:
      // For an unknown method, a connected record takes its method from the open flags; a later
      // check overrides an earlier one, so serial wins over DPR and DPR over bus. The call returns
      // 0 either way.
      if (record->connected) {
        if (record->bus_open) record->method = 0;
        if (record->dpr_open) record->method = 1;
        if (record->serial_open) record->method = 2;
      }
      return 0;
  }
}

int PSetTimeout(tagMCardInfo* record, long timeout) {
  if (record == nullptr) return 0;
  record->timeout = static_cast<int32_t>(timeout);
  return 1;
}

long PGetLastError(tagMCardInfo* record) {
  // A send_status of -1234 makes the record report the global code instead of its own.
  if (record == nullptr || record->send_status == -1234) return GlobalError();
  return record->last_error;
}

long PGetLastGlobalError(void) { return GlobalError(); }

int PGetLastErrorString(tagMCardInfo* record, char* buffer, int size) {
  // A null record reads the global code, and "Unknown?" then marks that case apart from "Unknown".
  const long code = record != nullptr ? record->last_error : GlobalError();
  const char* text = ErrorText(code);
  // A size of 0 or less gives capacity 0, and CopyText then writes nothing.
  const size_t capacity = size > 0 ? static_cast<size_t>(size) : 0;
  if (text == nullptr) {
    CopyText(buffer, capacity, record != nullptr ? "Unknown" : "Unknown?");
    return 0;
  }
  CopyText(buffer, capacity, text);
  return 1;
}

int PSetLastError(tagMCardInfo* record, long code) {
  SetError(record, code);
  return 1;
}

int PStoreState(const tagMCardInfo* image, const char* name) {
  if (image == nullptr || name == nullptr || name[0] == '\0') return 0;
  std::string path;
  if (!SettingsPath(name, &path)) return 0;
  // Opens without truncating, so any bytes an existing file has past sizeof(tagMCardInfo) are left
  // as they were.
  std::FILE* f = OpenSettingsFile(path, O_RDWR | O_CREAT, "r+b");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(image, 1, sizeof(tagMCardInfo), f) == sizeof(tagMCardInfo);
  // The close result counts because buffered data is written at fclose and can fail there.
  const bool closed = std::fclose(f) == 0;
  return written && closed ? 1 : 0;
}

int PRestoreState(tagMCardInfo* image, const char* name) {
  if (image == nullptr || name == nullptr || name[0] == '\0') return 0;
  std::string path;
  if (!SettingsPath(name, &path)) return 0;
  std::FILE* f = OpenSettingsFile(path, O_RDONLY, "rb");
  if (f == nullptr) return 0;
  // A short file fills only the bytes it has.
  const size_t got = std::fread(image, 1, sizeof(tagMCardInfo), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return 0;
  (void)got;
  return 1;
}

int PFirstTime(const char* name) {
  if (name == nullptr) return 0;
  std::string path;
  if (!SettingsPath(name, &path)) return 0;
  struct stat st;
  // Returns 1 when stat fails for any reason. Any existing entry, of whatever type, returns 0.
  return ::stat(path.c_str(), &st) == 0 ? 0 : 1;
}

char* szStripControlChar(char* text) {
  if (text == nullptr) return nullptr;
  char* out = text;
  for (char* p = text; *p != '\0'; ++p) {
    // Compacts in place, keeping characters in order. For example, "A\tB\r" becomes "AB".
    if (!IsCtrl(*p)) *out++ = *p;
  }
  *out = '\0';
  return text;
}

char* szStripWhiteSpace(char* text) {
  if (text == nullptr) return nullptr;
  char* out = text;
  for (char* p = text; *p != '\0'; ++p) {
    // Drops white space as well as control characters. For example, "I6 = 1\r" becomes "I6=1".
    if (!IsCtrl(*p) && !std::isspace(static_cast<unsigned char>(*p))) *out++ = *p;
  }
  *out = '\0';
  return text;
}

}  // extern "C"
