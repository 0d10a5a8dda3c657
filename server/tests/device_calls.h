// What the tests that call the device object as a client share: the
// dispatch ids its interface fixes (every one a test of the server calls by
// number), the results and types they compare with, and the program files
// they download.
#pragma once

#include <fstream>
#include <string>

#include "device_server_fixture.h"

namespace zimo::server::testing::device_calls {

using automation::S_FALSE;
using automation::S_OK;
using automation::VT_BSTR;

// The dispatch ids of IZimoDevice, in the order of their numbers.
enum : DispId {
  // Each value is the number a test hands to Call as the method id, and kOpen takes just the card
  // number. The numbers skip values that have no name here, so the enumerators are not a dense
  // index and each must keep the number the interface fixes.
  kOpen = 0x1,
  kClose = 0x2,
  kReadReady = 0x4,
  kSendLine = 0x5,
  kGetLine = 0x7,
  kDprBackGroundVar = 0x8,
  kDprAddressRange = 0x9,
  kGetZimoType = 0xa,
  kDprVarBufRemove = 0xb,
  kDprVarBufRead = 0xc,
  kDprGetFloat = 0xd,
  kDprGetLong = 0xe,
  kDprVarBufInit = 0xf,
  kDprSetFloat = 0x10,
  kDprSetLong = 0x11,
  kDprVarBufWrite = 0x12,
  kGetRomVersion = 0x14,
  kGetRomDate = 0x15,
  kGetZimoLocation = 0x16,
  // Called with three arguments: the card number, the command text, and a by-reference string that
  // receives the reply. The server tests send "I10" and expect "3713707\r", with the carriage
  // return included.
  kGetResponse = 0x17,
  kLockDevice = 0x18,
  kUnlockDevice = 0x19,
  kSelectDevice = 0x1a,
  kFlush = 0x1b,
  kDprAvailable = 0x1c,
  kSetChecksums = 0x1d,
  kGetControlResponse = 0x1e,
  kLastCommError = 0x1f,
  kGetLastCommErrorStr = 0x20,
  kGetVarloIVariableLong = 0x21,
  kChangeStore = 0x22,
  kChangeGet = 0x24,
  kDoChecksums = 0x25,
  kGetIVariableLong = 0x26,
  kGetIVariableDouble = 0x27,
  kSetIVariableLong = 0x28,
  kSetIVariableDouble = 0x29,
  kGetVariableLong = 0x2c,
  kGetVariableDouble = 0x2d,
  kSetVariableLong = 0x2e,
  kSetVariableDouble = 0x2f,
  kIsSpran = 0x33,
  kGetLocAndEnum = 0x39,
  kGetProgramInfo = 0x3a,
  kDownloadFile = 0x3b,
  kDownloadFirmwareFile = 0x3d,
  kDownload = 0x3e,
  kDownloadAsynch = 0x3f,
  kCompilePlcc = 0x41,
  kSendCommand = 0x42,
  kGetBuffer = 0x43,
  kGetPlcStatus = 0x44,
  kGetFirstPlcc = 0x45,
  kGetNextPlcc = 0x46,
  kGetFirstPlc = 0x47,
  kGetNextPlc = 0x48,
  kIsAnyPlcRunning = 0x49,
  kGetMotorStatus = 0x4c,
  kGetCommandedPos = 0x57,
  kGetPosition = 0x58,
  kGetVelocity = 0x5b,
  kMotorInPosition = 0x70,
  kMotorOnPosLimit = 0x79,
  kGetWhyMotorNotMoving = 0x7b,
  kGetWhyMotorNotMovingStr = 0x7c,
  kGetWhyCSNotMoving = 0x7d,
  kGetWhyCSNotMovingStr = 0x7e,
  kBufferOpen = 0x7f,
  kGatherPeriod = 0x80,
  kGatherEnabled = 0x81,
  kGatherSampleTime = 0x83,
  kGetNumGatherSources = 0x84,
  kGetNumGatherSamples = 0x85,
  kSetGather = 0x86,
  kGetGather = 0x89,
  kClearGather = 0x8a,
  kInitGather = 0x8b,
  kClearGatherData = 0x8c,
  kCollectGatherData = 0x8d,
  kGetGatherSamples = 0x8e,
  kGetGatherPoint = 0x8f,
  kStartGather = 0x90,
  kStopGather = 0x91,
  kInitPlotGather = 0x92,
  kReadGatherFile = 0x93,
  kWriteGatherFile = 0x94,
  kDownloadCurrentFeedbackTest = 0x9b,
  kReadResultsFromCurrentFeedbackTest = 0x9c,
  kReadResultsFromSixStepTest = 0x9e,
  kDownloadOpenLoopTest = 0xa0,
  kDownloadOpenLoopTest1 = 0xa1,
  kDownloadVelLimitPlc = 0xa2,
  kDownloadUVWSixStepTest = 0xa4,
  kReadResultsFromUVWSixStepTest = 0xa5,
  kSetIVarForFeedback = 0xa6,
  kDoACurrentLoopStep = 0xa9,
  kDoACurrentLoopStepBrush = 0xaa,
  kDoAPositionLoopStep = 0xab,
  kConvertWordToStringFloat = 0xb0,
  kConvertWordToShort = 0xb1,
  kConvertWordToLong = 0xb2,
  kRestoreModifiedIVars = 0xb3,
  kCalculateStepStatistics = 0xb4,
  kLowPassFilterTheData = 0xb5,
  kDifferentiateTheData = 0xb6,
  kDownloadAutoTuningPlc = 0xb7,
  kDownloadGantryAutoTuningPlcP1 = 0xb8,
  kDownloadGantryAutoTuningPlc = 0xb9,
  kMagEstimation = 0xba,
  kSetCurrentGather = 0xbc,
  kDownloadOpenLoopTestForZimo1 = 0xbd,
  kGetVarloNodes = 0xbe,
  kGetVarloNodeInfo = 0xbf,
  kSetVarloIVariableString = 0xc0,
  kGetVarloIVariableString = 0xc1,
  kGetEnumeration = 0xc4,
  kGetControlValues = 0xc5,
  kMultiDownload = 0xc6,
  kAddDownloadFile = 0xc7,
  kRemoveDownloadFile = 0xc8,
  kGetVariableStr = 0xca,
  kDprVarBufReadAll = 0xcb,
  kAerivoAnalyze = 0xcc,
  kGetPlcStatusStructure = 0xcd,
  kGetNumDeviceKeys = 0xcf,
  kDprGetLongDouble = 0xd0,
  kDprGetFixedDouble = 0xd1,
  kDprGetShort = 0xd2,
  kDprSetShort = 0xd3,
  kDprDWordBitSet = 0xd4,
  kDprResetDWordBit = 0xd5,
  kDprSetDWordBit = 0xd6,
  kGetFirmwareType = 0xd7,
  kGetResponseBuffered = 0xd8,
  kDprVarBufWriteEx = 0xd9,
};

// Writes a program of `lines` lines "P<100+i>=<i>" to `path`; gives back
// the path.
inline std::string WriteProgram(const std::string& path, int lines) {
  // Binary mode keeps each "\r\n" exactly as written, so the file holds carriage returns on every
  // platform. A file already at `path` is truncated.
  std::ofstream out(path, std::ios::binary);
  // For example, lines = 3 writes "P100=0", "P101=1" and "P102=2", each ended by "\r\n". A count
  // of zero or less leaves the file empty.
  for (int i = 0; i < lines; ++i) out << "P" << (100 + i) << "=" << i << "\r\n";
  // The path comes back unchanged. `out` is closed as the function returns, so a caller that opens
  // the file next sees every line.
  return path;
}

// The same lines stored in PLC 10: "OPEN PLC 10 CLEAR" before them, "CLOSE"
// after them.
inline std::string WritePlcProgram(const std::string& path, int lines) {
  // The file is handled as in WriteProgram: binary, truncated, and closed on return.
  std::ofstream out(path, std::ios::binary);
  out << "OPEN PLC 10 CLEAR\r\n";
  // Without parentheses, 100 + i still binds before <<, so the numbers match WriteProgram's. For
  // example, lines = 2 puts P100=0 and P101=1 between the header and CLOSE.
  for (int i = 0; i < lines; ++i) out << "P" << 100 + i << "=" << i << "\r\n";
  // With lines = 0 the file holds only the opening line and this closing line.
  out << "CLOSE\r\n";
  return path;
}

}  // namespace zimo::server::testing::device_calls
