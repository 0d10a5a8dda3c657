/*
 * Holds the process-wide table of library entry points and fills it. BindCorvanLibrary loads the
 * module under the name CorvanLibraryName holds, then looks up each name in kCorvanFunctionNames
 * and writes its address into the matching slot of the table Corvan() returns.
 * SetCorvanLibraryName changes that name under a mutex and takes effect at the next bind; the
 * table itself has no lock.
 */
#include "corvan_binding.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/message.h"

namespace zimo::voctoks {

// A name's position is its slot in CorvanFunctions: the bind writes name i's address into the i-th
// pointer, so adding or reordering a function means changing both lists in the same way.
const char* const kCorvanFunctionNames[kCorvanFunctionCount] = {
    "DrvNumberOfDevices",
    "OpenZimoDevice",
    "CloseZimoDevice",
    "ZimoGetDpramAvailable",
    "ZimoGetError",
    "ZimoGetErrorStrA",
    "ZimoAbortDownload",
    "ZimoDownloadA",
    "ZimoFlush",
    "LockZimo",
    "ReleaseZimo",
    "ZimoReadReady",
    "ZimoSendLineA",
    "ZimoGetLineA",
    "ZimoSetMaxDownloadErrors",
    "ZimoGetControlResponseExA",
    "ZimoGetBufferA",
    "ZimoGetResponseExA",
    "ZimoSendCharA",
    "ZimoSelect",
    "GetUSResponse",
    "USReadReady",
    "ZimoDPRFloat",
    "ZimoDPRLFixed",
    "ZimoDPRGetWord",
    "ZimoDPRSetWord",
    "ZimoDPRGetDWord",
    "ZimoDPRSetDWord",
    "ZimoDPRGetFloat",
    "ZimoDPRSetFloat",
    "ZimoDPRDWordBitSet",
    "ZimoDPRResetDWordBit",
    "ZimoDPRSetDWordBit",
    "ZimoDPRAsciiStrToRotA",
    "ZimoDPRRotBufClr",
    "ZimoDPRRotBuf",
    "ZimoDPRRotBufChange",
    "ZimoDPRRotBufInit",
    "ZimoDPRBufLast",
    "ZimoDPRRotBufRemove",
    "ZimoGetLineExA",
};

namespace {
std::mutex name_mu;
std::string& LibraryName() {
  static std::string name = "Corvan32.dll";
  return name;
}
}  // namespace

// Value-initialized, so every pointer is null until a bind fills it; one table serves every
// control in the process.
CorvanFunctions& Corvan() {
  static CorvanFunctions table{};
  return table;
}

std::string CorvanLibraryName() {
  std::lock_guard lock(name_mu);
  return LibraryName();
}

void SetCorvanLibraryName(std::string name) {
  std::lock_guard lock(name_mu);
  LibraryName() = std::move(name);
}

platform::Module BindCorvanLibrary() {
  auto module = platform::Module::Load(CorvanLibraryName());
  if (!module.ok()) {
    platform::ShowMessageBox("Error in loading ZIMO library.", "ZIMO",
                             platform::kMbOk | platform::kMbIconError | platform::kMbTopmost);
    return {};
  }
  // The table's members are function pointers in the order of the names.
  static_assert(sizeof(CorvanFunctions) == kCorvanFunctionCount * sizeof(void*));
  // Slots are written by byte offset i × sizeof(void*): name 17, ZimoGetResponseExA, lands at byte
  // 136 on a 64-bit build, which is the eighteenth member.
  char* slots = reinterpret_cast<char*>(&Corvan());
  for (int i = 0; i < kCorvanFunctionCount; ++i) {
    auto address = module->Symbol(kCorvanFunctionNames[i]);
    if (!address.ok()) {
      char text[128];
      std::snprintf(text, sizeof text, "Error in loading library function: %s",
                    kCorvanFunctionNames[i]);
      platform::ShowMessageBox(text, "", platform::kMbOk | platform::kMbIconError);
      (void)module->Free();
      // The first missing name ends the bind: the module is freed, an unloaded one is returned,
      // and the slots already written are not cleared.
      return {};
    }
    void* function = *address;
    std::memcpy(slots + i * sizeof(void*), &function, sizeof function);
  }
  return std::move(*module);
}

}  // namespace zimo::voctoks
