#include "link/pending_restore.h"

#include <unistd.h>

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

namespace zimo::corvan {
namespace {

// The file of the device's card; empty when the device has no record.
std::filesystem::path FileOf(int device) {
  if (!IsRealDevice(device)) return {};
  const SharedDeviceBlock* block = App().Block(device);
  if (block == nullptr) return {};
  char name[64];
  std::snprintf(name, sizeof name, "ZimoRestore%u.%u", block->Location, block->Enumeration);
  return platform::RunDir() / name;
}

}  // namespace

bool SavePendingRestore(int device, const std::string& lines) {
  const std::filesystem::path file = FileOf(device);
  if (file.empty()) return false;
  // Written beside and renamed over: a reader never meets half the lines.
  const std::filesystem::path part =
      file.string() + "." + std::to_string(::getpid()) + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << lines;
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
  const std::filesystem::path file = FileOf(device);
  if (file.empty()) return true;
  std::ifstream in(file, std::ios::binary);
  if (!in) return true;  // nothing kept
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    platform::DebugPrintf("Device %d: putting back \"%s\" for a procedure that ended\n", device,
                          line.c_str());
    char reply[80];
    if (!CardAnswered(
            ZimoGetResponseExA(DeviceNumberFromIndex(device), reply, sizeof reply, line.c_str()))) {
      return false;  // kept for the next holder
    }
    App().rings().ChangeStore(static_cast<std::uint32_t>(device), line.c_str());
  }
  DropPendingRestore(device);
  return true;
}

}  // namespace zimo::corvan
