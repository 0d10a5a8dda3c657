#include "link/pending_restore.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string_view>
#include <vector>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "corvan/command_api.h"
#include "link/device_lock.h"
#include "link/library_app.h"
#include "platform/debug.h"
#include "platform/home.h"
#include "platform/process.h"

namespace zimo::corvan {
namespace {

// The file of the card at `location` and `enumeration`.
std::filesystem::path FileOfCard(std::uint32_t location, std::uint32_t enumeration) {
  char name[64];
  std::snprintf(name, sizeof name, "ZimoRestore%u.%u", location, enumeration);
  return platform::RunDir() / name;
}

// The file of the device's card; empty when the device has no record.
std::filesystem::path FileOf(int device) {
  if (!IsRealDevice(device)) return {};
  const SharedDeviceBlock* block = App().Block(device);
  if (block == nullptr) return {};
  return FileOfCard(block->Location, block->Enumeration);
}

// The first line of a kept file names the process whose procedure wrote it
// and the boot it wrote it in: "#writer <pid> table <boot id>" (earlier
// files: "<boot id>/<server pid>", read the same way).
constexpr char kWriterTag[] = "#writer ";
constexpr char kTableTag[] = " table ";

// What tells the cards a kept file was written for from the cards now: the
// boot the machine is in. Within one boot the card at a Location and
// Enumeration is the same card, whichever server made the device table
// (a server killed and started again opens every card afresh and must
// still get the settings back); after a reboot the card may be another.
const std::string& TableStamp() {
  static const std::string boot = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (!in || !std::getline(in, id) || id.empty()) return std::string("-");
    return id;
  }();
  return boot;
}
// A file's stamp, "<boot>" or the earlier "<boot>/<server pid>", names this
// boot.
bool StampOfThisBoot(const char* stamp) {
  const char* slash = std::strchr(stamp, '/');
  const std::size_t length = slash != nullptr ? static_cast<std::size_t>(slash - stamp)
                                               : std::strlen(stamp);
  return std::string_view(stamp, length) == TableStamp();
}
// A kept file's first line, "#writer <pid>" and what follows it (`rest`:
// empty, or " table <stamp>"); its line end is taken off. False when it is
// no such line.
bool ParseWriterLine(std::string& first, long* writer, const char** rest) {
  if (first.rfind(kWriterTag, 0) != 0) return false;
  if (!first.empty() && first.back() == '\r') first.pop_back();
  char* end = nullptr;
  *writer = std::strtol(first.c_str() + sizeof kWriterTag - 1, &end, 10);
  *rest = end;
  return end != nullptr && *writer > 0;
}
// Far more than any procedure keeps (a few dozen settings).
constexpr std::uintmax_t kMaxKeptBytes = 16 * 1024;
constexpr std::size_t kMaxKeptLines = 512;

// "I<number>=<value>", the value decimal or $hex.
bool IsSetting(const std::string& line) {
  static const std::regex setting(R"(I[0-9]{1,4}=[-+]?(\$[0-9A-Fa-f]{1,8}|[0-9]{0,12}\.?[0-9]{1,12}))");
  return std::regex_match(line, setting);
}

struct Kept {
  bool valid = false;              // a writer line, then settings only
  bool running_elsewhere = false;  // its writer is another live process
  bool stale = false;              // kept in an earlier boot, maybe for another card
  std::vector<std::string> lines;
};

Kept ReadKept(int device, const std::filesystem::path& file) {
  Kept kept;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxKeptBytes) return kept;
  std::ifstream in(file, std::ios::binary);
  std::string first;
  long writer = 0;
  const char* end = nullptr;
  if (!in || !std::getline(in, first) || !ParseWriterLine(first, &writer, &end)) return kept;
  const bool marked = CardMarkedBy(device, static_cast<std::uint32_t>(writer));
  if (*end == '\0') {
    // Written before files carried their table: trusted only when this
    // table's mark of the card names its writer (a writer of this table
    // that ended); else it may be from before the table was made afresh.
    kept.stale = !marked;
  } else if (std::strncmp(end, kTableTag, sizeof kTableTag - 1) == 0) {
    kept.stale = !StampOfThisBoot(end + sizeof kTableTag - 1);
  } else {
    return kept;  // not valid
  }
  // Its procedure still runs when its live process has the card marked (a
  // process id used again by another program has not).
  if (!kept.stale && writer != ::getpid() &&
      platform::IsProcessAlive(static_cast<pid_t>(writer)) && marked) {
    kept.running_elsewhere = true;
  }
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!IsSetting(line) || kept.lines.size() >= kMaxKeptLines) {
      kept.lines.clear();
      return kept;  // not valid
    }
    kept.lines.push_back(line);
  }
  kept.valid = true;
  return kept;
}

// SendPendingRestore, also saying whether the lines were left to a procedure
// still running in another process.
bool SendKept(int device, bool* running_elsewhere) {
  const std::filesystem::path file = FileOf(device);
  if (file.empty()) return true;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return true;  // nothing kept
  const Kept kept = ReadKept(device, file);
  *running_elsewhere = kept.running_elsewhere;
  if (kept.running_elsewhere) return true;  // its procedure puts them back
  if (kept.stale) {
    platform::DebugPrintf("Device %d: %s was kept before the machine was started again, "
                          "maybe for another card: forgotten unsent\n",
                          device, file.string().c_str());
    std::filesystem::remove(file, ec);
    return true;
  }
  if (!kept.valid) {
    platform::DebugPrintf("Device %d: %s is not a list of settings to put back: forgotten\n",
                          device, file.string().c_str());
    std::filesystem::remove(file, ec);
    return true;
  }
  for (const std::string& line : kept.lines) {
    platform::DebugPrintf("Device %d: putting back \"%s\" for a procedure that ended\n", device,
                          line.c_str());
    char reply[80];
    if (!CardAnswered(
            ZimoGetResponseExA(DeviceNumberFromIndex(device), reply, sizeof reply, line.c_str()))) {
      return false;  // kept for the next holder
    }
    App().rings().ChangeStore(static_cast<std::uint32_t>(device), line.c_str());
  }
  std::filesystem::remove(file, ec);
  return true;
}

}  // namespace

bool SettlePendingRestore(int device) {
  CloseAbandonedDownload(device);  // tried again at every settle
  bool running_elsewhere = false;
  // Also lines no mark points to (the shared table was made afresh since).
  return SendKept(device, &running_elsewhere) && !running_elsewhere;
}

bool SavePendingRestore(int device, const std::string& lines, bool first) {
  const std::filesystem::path file = FileOf(device);
  if (file.empty()) return false;
  std::error_code exists_ec;
  if (first && std::filesystem::exists(file, exists_ec)) return false;
  // Written beside and renamed over: a reader never meets half the lines.
  const std::filesystem::path part =
      file.string() + "." + std::to_string(::getpid()) + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << kWriterTag << ::getpid() << kTableTag << TableStamp() << "\n" << lines;
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(part, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(part, file, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
}

void DropPendingRestore(int device) {
  const std::filesystem::path file = FileOf(device);
  std::error_code ec;
  if (!file.empty()) std::filesystem::remove(file, ec);
}

bool SendPendingRestore(int device) {
  bool running_elsewhere = false;
  return SendKept(device, &running_elsewhere);
}

std::uint32_t KeptMarkFor(std::uint32_t location, std::uint32_t enumeration) {
  const std::filesystem::path file = FileOfCard(location, enumeration);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return 0;
  std::ifstream in(file, std::ios::binary);
  std::string first;
  long writer = 0;
  const char* end = nullptr;
  // A procedure of this boot whose process still runs keeps its lines: the
  // card is marked as its, as the earlier table had it.
  if (in && std::getline(in, first) && ParseWriterLine(first, &writer, &end) &&
      std::strncmp(end, kTableTag, sizeof kTableTag - 1) == 0 &&
      StampOfThisBoot(end + sizeof kTableTag - 1) &&
      platform::IsProcessAlive(static_cast<pid_t>(writer))) {
    return static_cast<std::uint32_t>(writer);
  }
  return kBufferLeftOpen;
}

}  // namespace zimo::corvan
