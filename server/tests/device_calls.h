// What the tests that call the device object as a client share: the
// dispatch ids its interface fixes for the calls they make, the results
// and types they compare with, and the program files they download.
#pragma once

#include <fstream>
#include <string>

#include "device_server_fixture.h"

namespace zimo::server::testing::device_calls {

using automation::S_FALSE;
using automation::S_OK;
using automation::VT_BSTR;

enum : DispId {
  kOpen = 0x1,
  kClose = 0x2,
  kGetResponse = 0x17,
  kLockDevice = 0x18,
  kUnlockDevice = 0x19,
  kLastCommError = 0x1f,
  kGetLastCommErrorStr = 0x20,
  kDownload = 0x3e,
  kDownloadAsynch = 0x3f,
  kGetBuffer = 0x43,
  kSetGather = 0x86,
  kClearGather = 0x8a,
  kInitGather = 0x8b,
  kCollectGatherData = 0x8d,
  kStartGather = 0x90,
  kStopGather = 0x91,
  kInitPlotGather = 0x92,
  kGetResponseBuffered = 0xd8,
};

// Writes a program of `lines` lines "P<100+i>=<i>" to `path`; gives back
// the path.
inline std::string WriteProgram(const std::string& path, int lines) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < lines; ++i) out << "P" << (100 + i) << "=" << i << "\r\n";
  return path;
}

// The same lines stored in PLC 10: "OPEN PLC 10 CLEAR" before them, "CLOSE"
// after them.
inline std::string WritePlcProgram(const std::string& path, int lines) {
  std::ofstream out(path, std::ios::binary);
  out << "OPEN PLC 10 CLEAR\r\n";
  for (int i = 0; i < lines; ++i) out << "P" << 100 + i << "=" << i << "\r\n";
  out << "CLOSE\r\n";
  return path;
}

}  // namespace zimo::server::testing::device_calls
